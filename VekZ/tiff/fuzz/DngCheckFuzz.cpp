// Checks hostile bytes as a DNG file, repairs and derives a DNG tag set from what was read:
// statuses only, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "VekZStorageMemory.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifDNGWriteInfo.h"
#include "VekZTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZBuffer<uint8_t> head;
  if (size > 0 && head.Alloc(static_cast<int32_t>(size < 16 ? size : 16)))
    for (int32_t i = 0; i < head.GetCount(); ++i) head[i] = data[i];
  VekZTiffExifDNG::PreCheckDNG(head);
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VekZTiffExifDNG dng;
  int32_t length = 0;
  if (dng.IsValidDNG(&storage, &length) != 0) return 0;
  dng.ValidateTiffExif();
  dng.GetColorSpace4Develop();
  // A small derivation from the file's own size, capped so that one input stays cheap.
  int32_t width = dng.GetSubImageWidth(0), height = dng.GetSubImageLength(0);
  if (width <= 0 || width > 256) width = 16;
  if (height <= 0 || height > 256) height = 16;
  VekZTiffExifDNGWriteInfo info;
  info.m_TopLeftColor = static_cast<VekZTiffExifDNGWriteInfo::_TOPLEFTCOLOR>(size % 13);
  VekZBuffer<uint8_t> thumb;
  if (uint8_t* p = thumb.Alloc(4 * 3 * 3))
    for (int i = 0; i < 36; ++i) p[i] = static_cast<uint8_t>(i);
  const _VEKZPIXEL64 black = {1, 2, 3, 0}, white = {4000, 4001, 4002, 0};
  VekZTiffExif::VekZTiffExifTagList list;
  list.Create4DNG();
  std::unique_ptr<VekZTiffExif> derived(
      dng.DupForDNG(width, height, 16, 1, &black, &white, 72, 72, 4, 3, &thumb, 0, 0, 0x0221, &info, &list));
  if (derived) {
    VekZBuffer<uint8_t> out;
    derived->Write(&out);
  }
  return 0;
}
