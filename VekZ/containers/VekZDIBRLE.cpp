// Expanding BI_RLE8 and BI_RLE4 streams into an uncompressed bottom-up block.
#include <cstring>

#include "VekZDIB.h"

namespace {

// Palette count of a run-length header: biClrUsed, or the maximum when it is 0; -1 above it.
int32_t RlePaletteNum(const tagVEK_WBITMAPINFOHEADER* h) {
  return VekZDIB::CheckPaletteNum(h->biBitCount, h->biClrUsed);
}

bool RleDecodable(const tagVEK_WBITMAPINFOHEADER* h) {
  return h && h->biHeight >= 0 && (h->biCompression == VEK_BI_RLE8 || h->biCompression == VEK_BI_RLE4) &&
         (h->biBitCount == 4 || h->biBitCount == 8) && RlePaletteNum(h) >= 0;
}

// Writes one 4-bit pixel: an even column starts its byte afresh, an odd one fills the low half.
void RleSetNibble(unsigned char* row, int64_t column, unsigned value) {
  unsigned char& b = row[column >> 1];
  if (column & 1) b = static_cast<unsigned char>(b | (value & 0x0Fu));
  else b = static_cast<unsigned char>((value & 0x0Fu) << 4);
}

}  // namespace

bool VekZDIB::IsRLECompression(const tagVEK_WBITMAPINFOHEADER* h) {
  return h && (h->biCompression == VEK_BI_RLE8 || h->biCompression == VEK_BI_RLE4);
}

uint32_t VekZDIB::CalcDecodeBufferSize(const tagVEK_WBITMAPINFOHEADER* h) {
  if (!RleDecodable(h)) return 0;
  const int64_t line = CalcLineBytes(h->biWidth, h->biBitCount);
  if (h->biWidth < 0 || (line == 0 && h->biWidth > 0)) return 0;
  const int64_t size = 40 + 4 * int64_t{RlePaletteNum(h)} + int64_t{h->biHeight} * line;
  return size > 0x7FFFFFFF ? 0 : static_cast<uint32_t>(size);
}

bool VekZDIB::DecodeRLE(const tagVEK_WBITMAPINFOHEADER* src, tagVEK_WBITMAPINFOHEADER* dst,
                        const void* data, uint32_t dataBytes) {
  if (!dst || CalcDecodeBufferSize(src) == 0) return false;
  const int32_t palette = RlePaletteNum(src);
  const int64_t line = CalcLineBytes(src->biWidth, src->biBitCount);
  const int64_t height = src->biHeight;
  const bool four = src->biBitCount == 4;
  const auto* paletteBytes = reinterpret_cast<const unsigned char*>(src) + 40;
  const auto* s = data ? static_cast<const unsigned char*>(data) : paletteBytes + 4 * palette;

  std::memmove(dst, src, 40);
  dst->biCompression = VEK_BI_RGB;
  dst->biSizeImage = static_cast<uint32_t>(height * line);
  auto* out = reinterpret_cast<unsigned char*>(dst) + 40;
  std::memmove(out, paletteBytes, static_cast<size_t>(4 * palette));
  unsigned char* pixels = out + 4 * palette;

  // Positions are kept in 64 bits: deltas may push them far outside the image, where
  // nothing is written.
  int64_t x = 0, r = 0;
  uint64_t p = 0;
  const uint64_t n = dataBytes;
  auto rowAt = [&](int64_t row) -> unsigned char* {
    return row < height ? pixels + row * line : nullptr;
  };
  while (p + 2 <= n) {
    const unsigned a = s[p], b = s[p + 1];
    if (a >= 1) {
      p += 2;
      unsigned char* row = rowAt(r);
      if (four) {
        for (unsigned i = 0; i < a; ++i) {
          const int64_t c = x + i;
          if (row && (c >> 1) < line) RleSetNibble(row, c, (i & 1) ? b : (b >> 4));
        }
      } else if (row) {
        for (unsigned i = 0; i < a && x + i < line; ++i) row[x + i] = static_cast<unsigned char>(b);
      }
      x += a;
      continue;
    }
    if (b == 0) {
      ++r;
      if (r >= height) return true;
      x = 0;
      p += 2;
    } else if (b == 1) {
      return true;
    } else if (b == 2) {
      if (p + 4 > n) return false;
      x += s[p + 2];
      r += s[p + 3];
      p += 4;
    } else {
      const uint64_t q = p + 2;
      const uint64_t bytes = four ? (b + 1u) / 2 : b;
      if (q + bytes > n) return false;
      unsigned char* row = rowAt(r);
      for (unsigned i = 0; i < b; ++i) {
        const int64_t c = x + i;
        if (four) {
          const unsigned v = (i & 1) ? (s[q + i / 2] & 0x0Fu) : (s[q + i / 2] >> 4);
          if (row && (c >> 1) < line) RleSetNibble(row, c, v);
        } else if (row && c < line) {
          row[c] = s[q + i];
        }
      }
      x += b;
      p = (q + bytes + 1) & ~uint64_t{1};
    }
  }
  // The stream ended inside a command or before the image was complete.
  return false;
}
