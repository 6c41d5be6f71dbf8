// Services the library's facade installs for the engine. The engine reaches nothing above it:
// until the facade installs a service, the engine goes without it (factories answer null).
// Installing is meant for start-up; each service is read atomically, so a later install is
// seen by the next call.
#pragma once

#include <cstdint>

#include "VekEActiveSleep.h"
#include "VekZObjContainer.h"

class VekEImageInfo;
class VekZBSBase;
class VekZTccb;
class VekZTiffExif;

class VekEHostServices {
 public:
  typedef const char* (*SoftwareNameFunc)();
  // A new empty tiled buffer of bytesPerPixel (pattern repeated as its default colour; null:
  // zeros), or null.
  typedef VekZTccb* (*CreateTccbFunc)(int32_t bytesPerPixel, const void* pattern, int32_t patternLength);
  // A new layer bitmap that takes the buffer over, or null (the buffer stays the caller's).
  typedef VekZBSBase* (*CreateBSBitmapFunc)(VekZTccb* tccb);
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

  static void SetCreateTccbFunc(CreateTccbFunc func);
  // The installed factory's buffer (dispose of it through its section), or null.
  static VekZTccb* CreateTccb(int32_t bytesPerPixel, const void* pattern, int32_t patternLength);

  static void SetCreateBSBitmapFunc(CreateBSBitmapFunc func);
  // The installed factory's layer bitmap (owned by the caller), or null.
  static VekZBSBase* CreateBSBitmap(VekZTccb* tccb);

  static void SetGetActiveSleepObjectFunc(GetActiveSleepObjectFunc func);
  // The installed service's answer; without one the holder is emptied and -1 answered.
  static int16_t GetActiveSleepObject(VekZObjContainer<VekEActiveSleep>* holder);
};
