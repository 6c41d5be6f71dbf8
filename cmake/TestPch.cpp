// The object that carries the test programs' shared precompiled GoogleTest header.
