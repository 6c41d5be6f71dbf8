// Services the library's facade installs for the engine. The engine reaches nothing above it:
// until the facade installs a service, the engine goes without it (factories answer null).
// Installing is meant for start-up; a later install is seen by the next call.
#pragma once

#include <cstdint>

#include "VekEActiveSleep.h"
#include "VekZObjContainer.h"

class VekEBSPreview;
class VekEImageInfo;
class VekYPathSpecA;
class VekZBSBase;
class VekZStorage;
class VekZStorageFile;
class VekZTccb;
class VekZTiffExif;

class VekEHostServices {
 public:
  // The facade's factories. Each entry may be null; files are the engine's file
  // specifications, passed on untyped. Every new object is owned by the caller.
  struct Factories {
    // A new empty tiled buffer of bytesPerPixel (pattern repeated as its default colour; null:
    // zeros); dispose of it through its section.
    VekZTccb* (*createTccb)(int32_t bytesPerPixel, const void* pattern, int32_t patternLength) = nullptr;
    // A new layer bitmap that takes the buffer over (the buffer stays the caller's on null).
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
  // Puts a new throttle configured with the facade's processor-load settings into the holder
  // and answers 0, or empties the holder and answers -1 when the settings ask for none.
  typedef int16_t (*GetActiveSleepObjectFunc)(VekZObjContainer<VekEActiveSleep>* holder);

  // The text written as the Software tag of output files; null when none is installed.
  static void SetSoftwareNameFunc(SoftwareNameFunc func);
  static const char* GetSoftwareName();

  // Prototypes copied into every new image server. The facade keeps them alive while
  // servers are made; null removes one.
  static void SetImageInfoPrototype(const VekEImageInfo* prototype);
  static void SetTiffExifPrototype(const VekZTiffExif* prototype);
  // A copy (Dup) of the prototype, owned by the caller, or null without a prototype.
  static VekEImageInfo* CreateImageInfo();
  static VekZTiffExif* CreateTiffExif();

  static void SetGetActiveSleepObjectFunc(GetActiveSleepObjectFunc func);
  // The installed service's answer; without one the holder is emptied and -1 answered.
  static int16_t GetActiveSleepObject(VekZObjContainer<VekEActiveSleep>* holder);

  // The priority the engine's worker threads apply during their runs (the facade's thread
  // priority); 0, the start value, applies none.
  static void SetThreadPriority(int32_t priority);
  static int32_t GetThreadPriority();
};
