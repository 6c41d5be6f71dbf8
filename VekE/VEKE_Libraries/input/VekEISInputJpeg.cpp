/*
 * Reads the metadata of a JPEG file first and then lets the JPEG input base decode the image from
 * the same storage. Both passes start at the position the storage had on entry, so the marker is
 * saved before the first and restored before the second. Metadata trouble does not change the
 * returned status, which is the base's own once the arguments are accepted.
 */
#include "VekEISInputJpeg.h"

#include <memory>
#include <new>

#include "VekEImageInfo.h"
#include "VekZStorage.h"
#include "VekZTiffExif.h"

VekEImageServerInputJpeg::~VekEImageServerInputJpeg() = default;

int32_t VekEImageServerInputJpeg::GetObjectType() const { return 1210; }

VekEImageServerInput* VekEImageServerInputJpeg::NewMySelf() const { return new (std::nothrow) VekEImageServerInputJpeg; }

int16_t VekEImageServerInputJpeg::OpenInternal(VekZStorage* storage, VekEImageTypeDefine::_PIXEL_FORMAT requested,
                                               VekEImageTypeDefine::_PIXEL_FORMAT* format, _VEKZRECT* rect,
                                               _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) {
  if (requested != -2 && requested != VekEImageTypeDefine::PF_32) return -1;
  if (storage == nullptr) return -1;
  const int32_t marker = storage->GetMarker();

  VekZTiffExif* exif = GetTiffExifPtr();
  if (exif != nullptr) {
    // What the server held before: it comes back when the file's segments cannot be read.
    std::unique_ptr<VekZTiffExif> backup(exif->Dup());
    exif->SetCustomize(1);
    if (exif->Read(storage) != 0) {
      if (backup) {
        SetTiffExif(backup.get());
        if (info != nullptr) info->SetTiffExif(backup.get());
      }
    } else if (info != nullptr) {
      info->SetTiffExif(exif);
    }
  }
  // The metadata read moves the marker, whether it succeeds or fails; without this the base would
  // start in the wrong place.
  VekZStorageTools::SeekStorage(storage, marker, STORAGE_FROM_BEGIN);
  return VekEImageServerInputJpegBase::OpenInternal(storage, requested, format, rect, minimum, maximum, info);
}
