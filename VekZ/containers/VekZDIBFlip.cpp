// Flips in place and rotation by any angle into a second bitmap (15-bit fixed point,
// nearest pixel).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "VekZDIBTools.h"
#include "VekZStatus.h"

namespace {

// The default covers 32-bit pixels; callers check the bit count with FlipBitsOk first, so 1- and
// 4-bit data do not reach it.
int32_t FlipPixelBytes(int32_t bits) {
  switch (bits) {
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    default: return 4;
  }
}

// Below 5 bits several pixels share a byte, which swapping whole bytes could not reorder.
bool FlipBitsOk(int32_t bits) { return bits >= 5 && bits <= 47; }

}  // namespace

int16_t VekZDIBTools::DoFlipVertical(VekZDIB& dib) {
  if (!FlipBitsOk(dib.GetBitCount())) return VEKZ_ERR_BAD_ARGUMENT;
  const int32_t rows = dib.GetLineCount();
  // Pixel bytes only, so any padding at the end of a row stays where it is.
  const size_t n = static_cast<size_t>(dib.GetWidth()) * FlipPixelBytes(dib.GetBitCount());
  // Half the rows suffice, as each swap settles two: of 5 rows, 0 and 4 then 1 and 3 trade places,
  // and row 2 stays.
  for (int32_t r = 0; r < rows / 2; ++r) {
    std::swap_ranges(dib.GetLineAddress(r), dib.GetLineAddress(r) + n,
                     dib.GetLineAddress(rows - 1 - r));
  }
  return 0;
}

int16_t VekZDIBTools::DoFlipHorizontal(VekZDIB& dib) {
  if (!FlipBitsOk(dib.GetBitCount())) return VEKZ_ERR_BAD_ARGUMENT;
  const int32_t width = dib.GetWidth();
  const int32_t size = FlipPixelBytes(dib.GetBitCount());
  for (int32_t r = 0; r < dib.GetLineCount(); ++r) {
    unsigned char* row = dib.GetLineAddress(r);
    for (int32_t x = 0; x < width / 2; ++x) {
      // A pixel moves as one group of bytes, which keeps its channel order.
      std::swap_ranges(row + int64_t{x} * size, row + int64_t{x + 1} * size,
                       row + int64_t{width - 1 - x} * size);
    }
  }
  return 0;
}

int16_t VekZDIBTools::DoRotate(VekZDIB& dst, const VekZDIB& src, const VekZPixel32& fill,
                               uint16_t angle) {
  if (!src.IsAlive()) return VEKZ_ERR_FAILED;
  const int32_t srcBits = src.GetBitCount();
  if (srcBits > 47) return VEKZ_ERR_BAD_ARGUMENT;
  // A full turn is 65536 units, so 16384 is a right angle and gives C = 0, S = 32768.
  const double radians = angle * M_PI / 32768.0;
  const int64_t C = static_cast<int64_t>(std::trunc(32768.0 * std::cos(radians)));
  const int64_t S = static_cast<int64_t>(std::trunc(32768.0 * std::sin(radians)));
  const int64_t sW = src.GetWidth(), sH = src.GetLineCount();

  if (!dst.IsAlive()) {
    if (srcBits <= 4) return VEKZ_ERR_BAD_ARGUMENT;
    // The new bitmap is sized to the box around the source's turned corners, measured from its
    // centre. A 100 x 50 source at angle 16384 gives 50 x 100.
    const int64_t w2 = sW / 2, h2 = sH / 2;
    const int64_t cx[4] = {-w2, w2, w2, -w2}, cy[4] = {-h2, -h2, h2, h2};
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    for (int k = 0; k < 4; ++k) {
      const int64_t x = C * cx[k] - S * cy[k], y = S * cx[k] + C * cy[k];
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    dst.Create(static_cast<int32_t>((maxX - minX + 0x3FFF) >> 15),
               static_cast<int32_t>((maxY - minY + 0x3FFF) >> 15), srcBits);
    // 8-bit pixels are copied as bare palette indices, so a bitmap created here needs the source's
    // colours. One that already exists keeps its own palette.
    if (srcBits == 8) {
      for (int32_t i = 0; i < src.GetPaletteNum(); ++i) {
        dst.SetPalette(static_cast<uint32_t>(i), src.GetPalette(static_cast<uint32_t>(i)));
      }
    }
  }
  const int32_t dstBits = dst.GetBitCount();
  if (dstBits != 8 && dstBits != 16 && dstBits != 24 && dstBits != 32) {
    return VEKZ_ERR_BAD_ARGUMENT;
  }
  const int64_t dW = dst.GetWidth(), dH = dst.GetLineCount();
  const int32_t ds = dstBits / 8;
  for (int64_t y = 0; y < dH; ++y) {
    unsigned char* d = dst.GetLineAddress(static_cast<int32_t>(y));
    const int64_t v = y - dH / 2;
    // Works backwards from each destination pixel to a source position, so the result has no
    // holes. sW * 16384 is half the source width in 15-bit fixed point, which lines up the two
    // centres.
    int64_t X = C * (0 - dW / 2) - S * v + sW * 16384;
    int64_t Y = S * (0 - dW / 2) + C * v + sH * 16384;
    // One column to the right adds C to X and S to Y. d advances here too, so the continue below
    // still moves on to the next pixel.
    for (int64_t x = 0; x < dW; ++x, X += C, Y += S, d += ds) {
      const int64_t px = X / 32768, py = Y / 32768;
      const unsigned char* s = nullptr;
      if (px >= 0 && py >= 0 && px < sW && py < sH) {
        s = src.GetLineAddress(static_cast<int32_t>(py));
      }
      if (!s) {
        switch (dstBits) {
          // For 8-bit output the alpha member of fill serves as the palette index.
          case 8: d[0] = fill.a; break;
          case 16: d[0] = fill.g, d[1] = fill.b; break;  // the word blue * 256 + green
          case 24: d[0] = fill.b, d[1] = fill.g, d[2] = fill.r; break;
          default: d[0] = fill.b, d[1] = fill.g, d[2] = fill.r, d[3] = fill.a; break;
        }
        continue;
      }
      const unsigned char* p = s + px * srcBits / 8;
      switch (dstBits) {
        case 8: d[0] = p[0]; break;
        case 16: d[0] = p[0], d[1] = srcBits >= 16 ? p[1] : 0; break;
        default:
          // Palette and 16-bit sources need GetPixel to turn them into separate colour bytes.
          if (srcBits <= 16) {
            const tagVEK_WRGBQUAD q =
                src.GetPixel(static_cast<int32_t>(px), static_cast<int32_t>(py));
            d[0] = q.rgbBlue, d[1] = q.rgbGreen, d[2] = q.rgbRed;
          } else if (srcBits == 24 || srcBits == 32) {
            d[0] = p[0], d[1] = p[1], d[2] = p[2];
            // Without alpha in the source, the destination's fourth byte is left as it was.
            if (dstBits == 32 && srcBits == 32) d[3] = p[3];
          }
          break;
      }
    }
  }
  return 0;
}
