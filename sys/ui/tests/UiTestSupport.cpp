// The leak checker of the address-sanitizer build: fontconfig, which Qt's text drawing loads,
// keeps a cache of its own until the process ends and never frees it. Nothing of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
