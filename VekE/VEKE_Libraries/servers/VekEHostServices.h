// Services the library's facade installs for the engine. The engine reaches nothing above it:
// until the facade installs a service, the engine goes without it (factories answer null).
// Installing is meant for start-up; a later install is seen by the next call.
#pragma once

#include <cstdint>
#include <memory>

#include "VekEActiveSleep.h"
#include "VekZObjContainer.h"
#include "VekZTypes.h"

class VekEBSPreview;
class VekEImageServer;
class VekZMapping2;
class VekEImageInfo;
class VekYPathSpecA;
class VekZBSBase;
class VekZStorage;
class VekZStorageFile;
class VekZTccb;
class VekZTiffExif;
struct _VEKZRECT;

class VekEHostServices {
 public:
  // The facade's factories. Each entry may be null; files are the engine's file
  // file references, passed on untyped. Every new object is owned by the caller.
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
  // One copy of the Exif prototype shared by its callers, made at the first call after the
  // prototype was installed (null without a prototype or when no copy can be made): a copy
  // of it is a copy of the prototype. An installed prototype is not changed in place; after
  // a change it is installed again, which starts a new shared copy. Thread-safe.
  static std::shared_ptr<const VekZTiffExif> GetTiffExifPrototypeCopy();

  // The display's zoom of srcRect of src into dstRect of dst, a buffer of the same pixel
  // layout, at a zoom quality: non-zero on success; *status receives 0 or a negative status
  // (-1 when the layouts differ or the zoom cannot start). Null removes it.
  typedef uint8_t (*ZoomFunc)(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst, const _VEKZRECT& dstRect,
                              int32_t quality, int16_t* status);
  static void SetZoomFunc(ZoomFunc func);
  // The installed zoom's answer; without one 0 and *status -1 (VekEHostServicesZoom.cpp).
  static uint8_t Zoom(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst, const _VEKZRECT& dstRect,
                      int32_t quality, int16_t* status);

  static void SetGetActiveSleepObjectFunc(GetActiveSleepObjectFunc func);
  // The installed service's answer; without one the holder is emptied and -1 answered.
  static int16_t GetActiveSleepObject(VekZObjContainer<VekEActiveSleep>* holder);
  // The reductions behind writers' thumbnails, installed by the subsystems above the engine
  // (the tiled display's zoom, the facade's 8-bit conversion). Each entry may be null; a
  // thumbnail needing a missing one is not made.
  struct Reductions {
    // Draws src into dstRect of dst through the mapping (destination = source x factor +
    // offset) with the alpha-blend method and zoom quality. 0 or a status.
    int16_t (*stretchTransferEx)(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect, const VekZMapping2& mapping,
                                 int32_t method, int32_t quality) = nullptr;
    // A new tiled-buffer server holding rect (null: the valid rectangle) of server converted
    // to 32-bit pixels, 8 bits per channel; null on failure. The caller deletes it.
    VekEImageServer* (*convert08Channel)(VekEImageServer* server, const _VEKZRECT* rect) = nullptr;
    // stretchTransferEx of convert08Channel(server, rect)'s buffer without that buffer: the
    // same pixels into dstRect of dst; a server of 32-bit pixels as it stands (its rendered
    // buffer's pixels). 0 or a status.
    int16_t (*stretchConverted08)(VekEImageServer* server, const _VEKZRECT* rect, VekZTccb* dst,
                                  const _VEKZRECT& dstRect, const VekZMapping2& mapping, int32_t method,
                                  int32_t quality) = nullptr;
  };
  // Copies the whole table. Thread-safe.
  static void SetReductions(const Reductions& reductions);
  static Reductions GetReductions();

  // The priority the engine's worker threads apply during their runs (the facade's thread
  // priority); 0, the start value, applies none.
  static void SetThreadPriority(int32_t priority);
  static int32_t GetThreadPriority();
};
