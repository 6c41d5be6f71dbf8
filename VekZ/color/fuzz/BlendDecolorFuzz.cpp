// Hostile bytes as a colour blend's stored session (in a container of either byte order),
// then as the parameters, palette and pixels of a 16 x 16 palette reduction. The blend read
// must be refused or blend rows of every kind; the reduction must stay within its tables.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VekZColorBlend.h"
#include "VekZDecolor.h"
#include "VekZFileFormat.h"
#include "VekZStorageMemory.h"

namespace {

// Appends v as four bytes, the highest first when big is set, else the lowest first: 76 goes in as
// 00 00 00 4C or as 4C 00 00 00.
void FuzzPut32(std::vector<uint8_t>& b, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
}

// Wraps the input in a well-formed container, so that its bytes get past the file header to the
// blend's reader. size must not be 0, since the pixels below take data[i % size].
void FuzzBlendSession(const uint8_t* data, size_t size, bool big) {
  const char start[] = "VEK Multi purpose file format.\x1A";
  std::vector<uint8_t> c(start, start + 31);
  c.push_back(0);
  c.insert(c.end(), 32, 0);
  FuzzPut32(c, big ? 1 : 0, big);
  FuzzPut32(c, 1, big);
  // An offset: 32 bytes of start text, 32 zeros and three words of 4 bytes make 76, where the
  // session's own header begins.
  FuzzPut32(c, 76, big);
  // The length counts the session's five header words, 20 bytes, as well as the data; another word
  // here would change both 20s.
  FuzzPut32(c, static_cast<uint32_t>(20 + size), big);
  FuzzPut32(c, 1, big);
  FuzzPut32(c, 9, big);
  FuzzPut32(c, 1, big);
  FuzzPut32(c, 20, big);
  c.insert(c.end(), data, data + size);
  VekZStorageMemBrowse view(c.data(), static_cast<uint32_t>(c.size()));
  VekZFileFormat_Storage ff(&view);
  if (ff.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) return;
  VekZColorBlend blend;
  blend.ReadFrom(&ff);
  blend.m_trimRect[2] = 8, blend.m_trimRect[3] = 8;
  const uint32_t mode = blend.GetMode();
  _VEKZPIXEL32 src[32], dst[32];
  for (int i = 0; i < 32; ++i) {
    src[i] = {data[i % size], static_cast<uint8_t>(i * 8), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 9)};
    dst[i] = {static_cast<uint8_t>(i), data[(i * 7) % size], 3, static_cast<uint8_t>(i * 5)};
  }
  for (uint32_t kind = 0; kind <= 10; ++kind) {
    // Keeps bits 0 to 11 and bit 16 of the mode that was read and puts kind into bits 12 to 15:
    // 0x13005 with kind 10 becomes 0x1A005.
    blend.SetMode((mode & 0x10FFF) | (kind << 12));
    blend.Blend(src, dst, 32, -3, 4);
    blend.BlendWithAlpha(src, dst, 32);
    blend.BlendZoom(src, dst, 16, 1, 2, 0, 0, 0);
    dst[0] = blend.Blend(src[1], dst[2]);
  }
}

// The read callback has no context argument, so FuzzReduce passes it the pixel bytes through these
// two.
const uint8_t* g_pixels = nullptr;
size_t g_pixelBytes = 0;

int32_t FuzzRead(int32_t x, int32_t y, int32_t* a, int32_t* b, int32_t* c) {
  // Four bytes a pixel, wrapped round when fewer are left: x 3, y 2 is offset 140, which with 100
  // bytes reads byte 40.
  const size_t i = (static_cast<size_t>(y) * 16 + x) * 4;
  auto at = [](size_t k) { return g_pixelBytes ? g_pixels[k % g_pixelBytes] : uint8_t{0}; };
  *a = at(i) * 3 - 200, *b = at(i + 1), *c = at(i + 2);  // also outside a byte
  const uint8_t w = at(i + 3);
  return w == 255 ? 0x7FFF : w == 254 ? 0 : w;
}

int32_t FuzzWrite(int32_t, int32_t, int32_t index) { return index >= 0 && index < 256 ? 0 : 1; }

void FuzzReduce(const uint8_t* data, size_t size) {
  if (size < 12) return;
  VekZDecolor d;
  int32_t p[8];
  for (int k = 0; k < 8; ++k) p[k] = static_cast<int8_t>(data[k]) * 37;
  d.SetGamma(data[0] / 64.0, data[1] / 64.0 - 1.0, data[2] / 16.0, p[3] * 20, p[4] * 20, p[5] * 20);
  d.SetParam(p[6], p[7], data[8] & 7, data[9] & 7);
  const size_t palette = data[10] % 32;
  size_t at = 12;
  // An entry is taken only when all 6 of its bytes are there, so at never passes size and size -
  // at below cannot wrap.
  for (size_t i = 0; i < palette && at + 6 <= size; ++i, at += 6) {
    const _VEKZPIXEL32 c{data[at], data[at + 1], data[at + 2], 0};
    d.SetPalette(static_cast<int8_t>(data[at + 3]) + 128, &c, data[at + 4] % 7);
  }
  g_pixels = data + at;
  g_pixelBytes = size - at;
  d.SetFunc(FuzzRead, FuzzWrite, nullptr);
  d.PreScan();
  d.ScanHist(16, 16);
  d.Scan(16, 16);
  d.Scan(16, 16);
  d.Decolor(16, 16);
  d.DecolorNearest(16, 16);
  _VEKZPIXEL32 out[256];
  d.GetPalette(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  FuzzBlendSession(data, size, false);
  FuzzBlendSession(data, size, true);
  FuzzReduce(data, size);
  return 0;
}
