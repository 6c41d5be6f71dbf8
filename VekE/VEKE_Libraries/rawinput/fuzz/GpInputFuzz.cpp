// Fuzzes the general-purpose Bayer input and the input of the library's own raw kind (bit 7
// of byte 11) with random descriptions: the first 32 bytes describe the data (offset, size,
// encoding, colour address, levels, maximum, valid area, stride; the own kind keeps its
// built-in description when bit 6 of byte 11 is set), the rest is the storage. Opens, then
// reads every line and a window from an odd column.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VekEHostServices.h"
#include <memory>

#include "VekEISInputBayerBRENVOSSRAW.h"
#include "VekEISInputBayerGP.h"
#include "VekEImageInfo.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

constexpr size_t kGpFuzzHeader = 32;

int32_t GpFuzzInt(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  if (bytes == 2) return static_cast<int16_t>(v);
  return static_cast<int32_t>(v);
}

void GpFuzzLines(VekEISInputBayerDescribed& input, const _VEKZRECT& rect) {
  if (input.OpenSequentialRead(&rect, nullptr) != 0) return;
  const int64_t width = int64_t{rect.right} - rect.left;
  if (width > 0 && width <= (1 << 16)) {
    std::vector<uint16_t> row(static_cast<size_t>(width));
    for (int32_t y = rect.top; y < rect.bottom && y < rect.top + 256; ++y)
      if (input.GetLine(row.data()) != 0) break;
  }
  input.CloseSequentialRead();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VekEImageInfo* prototype = new VekEImageInfo();
  static VekZTiffExif* exif = new VekZTiffExif();
  VekEHostServices::SetImageInfoPrototype(prototype);
  VekEHostServices::SetTiffExifPrototype(exif);
  if (size < kGpFuzzHeader) return 0;
  static const int32_t kFormats[] = {2048, 3072, 3073, 3074, 3076, 4096, 4097, 1234};
  const int32_t offset = GpFuzzInt(data, 4);
  const int32_t width = GpFuzzInt(data + 4, 2);
  const int32_t height = GpFuzzInt(data + 6, 2);
  const int32_t format = (data[8] & 0x80) ? GpFuzzInt(data + 9, 2) : kFormats[data[8] & 7];
  const auto address = static_cast<VekZBV2TypeDefine::_COLORADDRESS>(data[11] & 0x0F);
  uint16_t levels[4];
  std::memcpy(levels, data + 12, sizeof levels);
  const int32_t maxValue = GpFuzzInt(data + 20, 2);
  const _VEKZRECT valid = {GpFuzzInt(data + 22, 1) - 8, GpFuzzInt(data + 23, 1) - 8, GpFuzzInt(data + 24, 2),
                           GpFuzzInt(data + 26, 2)};
  const int32_t stride = GpFuzzInt(data + 28, 4) % (1 << 20);  // the caller's stride sizes the line buffer

  const size_t stored = size - kGpFuzzHeader;
  std::vector<uint8_t> bytes(stored > 0 ? stored : 1, 0);
  if (stored > 0) std::memcpy(bytes.data(), data + kGpFuzzHeader, stored);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const bool own = (data[11] & 0x80) != 0;
  std::unique_ptr<VekEISInputBayerDescribed> made(own ? static_cast<VekEISInputBayerDescribed*>(new VekEISInputBayerBRENVOSSRAW)
                                                      : new VekEISInputBayerGP);
  VekEISInputBayerDescribed& input = *made;
  if (!own || (data[11] & 0x40) == 0) {
    input.SetFileData(offset, width, height, static_cast<VekEISInputBayerGP::_RAWPIXEL_FORMAT>(format), address,
                      (data[12] & 1) ? levels : nullptr, maxValue, (data[8] & 0x40) ? &valid : nullptr, stride, 1.0,
                      2.0, 3.0);
  }
  if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) == 0) {
    const VekZRect image = input.GetImageRect();
    GpFuzzLines(input, {0, 0, image.right, image.bottom});
    if (image.right > 3) GpFuzzLines(input, {1, image.bottom / 2, image.right - 1, image.bottom});
    input.Close();
  }
  return 0;
}
