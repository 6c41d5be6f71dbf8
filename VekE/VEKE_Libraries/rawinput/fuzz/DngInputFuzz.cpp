// Fuzzes the DNG input on a whole file: the open (layouts, levels, calibrations), the
// lines of the frame, by sequential read and from an odd column, and the embedded images
// of each kind with their lines. Honeycomb data (CFALayout 2) is accepted, as a host that
// allows it has it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekEHostServices.h"
#include "VekEISInputBayerDNG.h"
#include "VekEImageInfo.h"
#include "VekZGlobalFlags.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

void DngFuzzLines(VekEISInputBayerDNG& input, const _VEKZRECT& rect, int channels) {
  if (input.OpenSequentialRead(&rect, nullptr) != 0) return;
  const int64_t width = int64_t{rect.right} - rect.left;
  if (width > 0 && width < (1 << 20)) {
    std::vector<uint16_t> row(static_cast<size_t>(width) * channels);
    for (int32_t y = rect.top; y < rect.bottom && y < rect.top + 512; ++y) {
      if (input.GetLine(row.data()) != 0) break;
    }
  }
  input.CloseSequentialRead();
}

void DngFuzzSubImages(VekEISInputBayerDNG& input, VekZStorage& storage) {
  for (const int32_t kind : {0x1, 0x700, 0x1000}) {
    storage.SetMarker(0, STORAGE_FROM_BEGIN);  // the container is read from where the storage stands
    VekZObjContainer<VekEImageServer> sub =
        input.CreateSubImageIS(&storage, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kind), -1);
    VekEImageServer* server = sub.PeekContents();
    if (!server) continue;
    const VekZRect r = server->GetImageRect();
    const int64_t width = int64_t{r.right} - r.left;
    if (width <= 0 || width > (1 << 16) || server->OpenSequentialRead(nullptr, nullptr) != 0) continue;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 16);
    for (int32_t y = r.top; y < r.bottom && y < r.top + 256; ++y)
      if (server->GetLine(row.data()) != 0) break;
    server->CloseSequentialRead();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VekEImageInfo* prototype = new VekEImageInfo();
  static VekZTiffExif* exif = new VekZTiffExif();
  VekEHostServices::SetImageInfoPrototype(prototype);
  VekEHostServices::SetTiffExifPrototype(exif);
  VekZGlobalFlags::m_bSupportHoneycombDNG = 1;
  std::vector<uint8_t> bytes(data, data + size);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekEISInputBayerDNG input;
  if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) == 0) {
    const VekZRect image = input.GetImageRect();
    const int channels = input.GetPixelFormat() == VekEImageTypeDefine::PF_BAYER ? 1 : 3;
    const _VEKZRECT whole = {0, 0, static_cast<int32_t>(image.Width()), static_cast<int32_t>(image.Height())};
    DngFuzzLines(input, whole, channels);
    if (image.Width() > 3) {
      const _VEKZRECT odd = {1, 0, static_cast<int32_t>(image.Width()) - 1, static_cast<int32_t>(image.Height())};
      DngFuzzLines(input, odd, channels);
    }
    DngFuzzSubImages(input, storage);
    input.Close();
  }
  uint64_t length = 0;
  input.FukkatsuCheckSelf(storage, length);
  return 0;
}
