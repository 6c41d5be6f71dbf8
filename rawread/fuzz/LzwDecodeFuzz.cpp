// Decodes fuzzed bytes as LZW strips of an image whose shape the first bytes choose, whole
// and in small pieces; nothing may read or write outside the strip and the decode buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZDecompressorLZWTiff.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

namespace {

void LzwFuzzPut(VekZTiffExifIFD* ifd, uint16_t number, uint32_t value) {
  VekZTiffExifTag tag;
  tag.SetLONG(number, value);
  ifd->InsertTag(tag, -2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  VekZTiffExifIFD ifd;
  const uint32_t width = 1 + (data[0] | ((data[1] & 0x0F) << 8));  // 1 .. 4096
  const uint32_t length = 1 + data[2] % 64;
  const uint32_t bits = (data[3] & 1) ? 16 : 8;
  const uint32_t spp = (data[3] & 2) ? 3 : 1;
  const uint32_t rows = data[4] % 9;  // 0: refused
  LzwFuzzPut(&ifd, 256, width);
  LzwFuzzPut(&ifd, 257, length);
  LzwFuzzPut(&ifd, 258, bits);
  LzwFuzzPut(&ifd, 277, spp);
  if (data[3] & 4) LzwFuzzPut(&ifd, 278, rows);
  if (data[3] & 8) LzwFuzzPut(&ifd, 284, 2);
  LzwFuzzPut(&ifd, 317, (data[3] & 16) ? 2 : 1);
  if (data[3] & 32) LzwFuzzPut(&ifd, 322, 16);
  if (data[3] & 64) LzwFuzzPut(&ifd, 323, 16);

  VekZDecompressorLZWTiff lzw;
  lzw.InitData(&ifd);
  lzw.SetIndeanBig(data[5] & 1);
  const std::vector<uint8_t> strip(data + 6, data + size);  // exactly the bytes given
  const int32_t count = static_cast<int32_t>(strip.size());
  const uint8_t* bytes = strip.empty() ? data : strip.data();
  for (int32_t index = -1; index < 4; ++index) lzw.DecodeLzwBuffer(bytes, count, index);

  // Small pieces through the restart path.
  if (lzw.LZWSetupDecode()) {
    lzw.LZWPreDecode(bytes);
    std::vector<uint8_t> out(64);
    const int32_t piece = 1 + data[5] % 7;
    for (int i = 0; i < 2000 && lzw.CallLZWDecode(out.data(), piece); ++i) {
    }
  }
  return 0;
}
