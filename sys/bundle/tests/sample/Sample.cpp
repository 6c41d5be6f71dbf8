// The shared object of the bundles that the bundle tests build.
extern "C" __attribute__((visibility("default"))) int SampleAnswer() { return 42; }
