// What every raw input shares: the file checks it answers through VekZFileFormatChecker (a
// pre-check of the file's first bytes through its container's static test, and a whole check
// through the container's validity call, which also gives the length the file's data take), and
// the sub-images its maker note's JPEG streams give.
#pragma once

#include <cstdint>
#include <cstring>

#include "VekEImageServerInputStorage.h"
#include "VekZBuffer.h"
#include "VekZStorage.h"
#include "VekZTiffExif.h"

namespace vekerawinput {

// 1 when `preCheck` accepts a copy of the first `count` bytes (0 on a null pointer or a failed
// copy).
template <class PreCheck>
inline uint8_t PreCheckFirstBytes(const unsigned char* bytes, int32_t count, PreCheck preCheck) {
  if (!bytes || count <= 0) return 0;
  VekZBuffer<uint8_t> copy;
  if (!copy.Alloc(count)) return 0;
  std::memcpy(copy.GetPtr(), bytes, static_cast<size_t>(count));
  return preCheck(copy) == 0 ? 1 : 0;
}

// 1 when a fresh `Container` finds the storage valid through `isValid`; `value` gets the length
// it reports.
template <class Container, class IsValid>
inline uint8_t CheckWholeFile(VekZStorage& storage, uint64_t& value, IsValid isValid) {
  Container container;
  int32_t length = -1;
  if ((container.*isValid)(&storage, &length) != 0) return 0;
  value = static_cast<uint64_t>(static_cast<int64_t>(length));
  return 1;
}

// The sub-image that a maker note's own JPEG streams give: the thumbnail's stream for the
// thumbnail kinds, the screennail's for the screennail kinds. Empty for other kinds, for a
// container of another object type than `objectType` (whose note is a `Note`), and for a note
// without the stream.
template <class Note>
inline VekZObjContainer<VekEImageServer> NoteJpegSubImage(VekZStorage* storage, const VekZTiffExif* container,
                                                          VekEImageServerInput::_SUBIMAGE_KIND kind, int32_t n,
                                                          int32_t objectType) {
  if (!container || container->GetObjectType() != objectType) return {};
  const auto* note = static_cast<const Note*>(container);
  const uint32_t bits = static_cast<uint32_t>(kind);
  int32_t offset = -1;
  if (bits & 0x000F00F1u) {
    offset = note->GetThumbnailJpegOffset();
  } else if (bits & 0x00F00700u) {
    offset = note->GetScreennailJpegOffset();
  }
  if (offset < 0) return {};
  const auto orientation =
      static_cast<VekEImageServerInput::_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  return VekEImageServerInputStorage::HoldSubImageServer(
      VekEImageServerInputStorage::CreateSubImageISFromJPEG(storage, orientation, offset, n));
}

}  // namespace vekerawinput
