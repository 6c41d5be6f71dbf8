// Services the library's facade installs for the engine. The engine reaches nothing above it:
// until the facade installs a service, the engine goes without it.
#pragma once

#include <cstdint>

#include "VekZObjContainer.h"

class VekEBSPreview;
class VekYPathSpecA;
class VekZBSBase;
class VekZStorage;
class VekZStorageFile;
class VekZTccb;

class VekEHostServices {
 public:
  // The facade's factories. Each entry may be null; files are the engine's file
  // specifications, passed on untyped. Every new object is owned by the caller.
  struct Factories {
    VekZTccb* (*createTccb)(int32_t bytesPerPixel, const void* pattern, int32_t patternLength) = nullptr;
    VekZBSBase* (*createBSBitmap)(VekZTccb* tccb) = nullptr;
    VekEBSPreview* (*createBSPreview)() = nullptr;
    VekZTccb* (*readImageFile)(const void* file, uint8_t flag) = nullptr;
    VekZTccb* (*readJpegFile)(const void* file) = nullptr;
    VekZStorageFile* (*createStorageFile)(const void* file, uint8_t flag) = nullptr;
    VekZStorageFile* (*createStorageFileForPath)(const VekYPathSpecA& path, uint8_t flag) = nullptr;
    int16_t (*createStorageFileInHolder)(VekZObjContainer<VekZStorage>& holder, const VekYPathSpecA& path,
                                         uint8_t flag) = nullptr;
  };
  // Copies the whole table (null entries remove those factories). Thread-safe.
  static void SetFactories(const Factories& factories);
  static Factories GetFactories();

  typedef const char* (*SoftwareNameFunc)();

  // The text written as the Software tag of output files; null when none is installed.
  static void SetSoftwareNameFunc(SoftwareNameFunc func);
  static const char* GetSoftwareName();
};
