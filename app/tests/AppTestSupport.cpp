// Fontconfig's caches, made once by Qt's font database, live until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
