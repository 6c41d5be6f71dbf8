// The servers the default sub-image search opens: a TIFF input over one IFD, a JPEG input
// over a stream inside the storage, and a TIFF input over an uncompressed RGB thumbnail.
// They are made by the TIFF and JPEG input bases; until those are part of this library the
// makers find nothing, and the search moves on as it does for any failing step.
#include "VekEImageServerInputStorage.h"
#include "VekZStorage.h"

VekEImageServerInput* VekEImageServerInputStorage::CreateSubImageISFromIFD(VekZStorage* storage, _ORIENTATION,
                                                                           const VekZTiffExifIFD* ifd, int32_t,
                                                                           uint8_t, int32_t, _PIXEL_FORMAT) {
  if (storage == nullptr || ifd == nullptr) return nullptr;
  return nullptr;
}

VekEImageServerInput* VekEImageServerInputStorage::CreateSubImageISFromJPEG(VekZStorage* storage, _ORIENTATION,
                                                                            int32_t offset, int32_t) {
  if (storage == nullptr) return nullptr;
  if (storage->SetMarker(offset, STORAGE_FROM_BEGIN) != 0) return nullptr;
  return nullptr;
}

VekEImageServerInput* VekEImageServerInputStorage::CreateSubImageISFromUncompressed(VekZStorage* storage,
                                                                                    _ORIENTATION, int32_t width,
                                                                                    int32_t height, uint8_t,
                                                                                    int32_t) {
  if (storage == nullptr || width <= 0 || height <= 0) return nullptr;
  return nullptr;
}
