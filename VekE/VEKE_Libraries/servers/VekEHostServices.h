// Services the library's facade installs for the engine. The engine reaches nothing above it:
// until the facade installs a service, the engine goes without it.
#pragma once

class VekEHostServices {
 public:
  typedef const char* (*SoftwareNameFunc)();

  // The text written as the Software tag of output files; null when none is installed.
  static void SetSoftwareNameFunc(SoftwareNameFunc func);
  static const char* GetSoftwareName();
};
