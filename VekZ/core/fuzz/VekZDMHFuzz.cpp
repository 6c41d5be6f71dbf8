// Fuzz target for the pixel-line decoders. Input: two bytes of pixel count (little-endian,
// taken modulo 4096, plus 1), then an encoded line. Whatever decodes must encode and decode
// back to the same pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "VekZDMH.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t n = ((data[0] | (data[1] << 8)) % 4096) + 1;
  const auto* encoded = data + 2;
  const int32_t length = static_cast<int32_t>(size - 2);

  std::vector<_VEKZPIXEL32> line(static_cast<size_t>(n));
  if (VekZDMH::Decode(line.data(), encoded, length, n) > length) std::abort();
  VekZDMH::DecodeAlpha(line.data(), encoded, length, n);

  std::vector<unsigned char> again(4 * static_cast<size_t>(n) + 1);
  const int32_t written = VekZDMH::Encode(line.data(), again.data(), n);
  std::vector<_VEKZPIXEL32> back(static_cast<size_t>(n));
  if (VekZDMH::Decode(back.data(), again.data(), written, n) != written ||
      std::memcmp(back.data(), line.data(), 4 * static_cast<size_t>(n)) != 0) {
    std::abort();
  }
  return 0;
}
