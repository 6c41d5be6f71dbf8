// Transfers between two bitmaps: exact copies with bit-count conversion, nearest-neighbour
// stretches (optionally mirrored) and rotations. This bitmap is always the destination.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "VekZDIB.h"

namespace {

// Copies pixel rectangles from a source bitmap into this one, either one to one, scaled by nearest
// neighbour, or rotated. The entry points turn their rectangles into boxes clipped to both bitmaps
// and then walk destination rows, fetching source and destination addresses through
// GetLineAddress. BitBlt also converts between bit counts, while the stretches and the rotation
// write 24- and 32-bit pixels only, through BltCopyPixel. RotateBltR hands an angle of exactly 0
// to StretchBltR. Coordinates are widened to 64 bits or double before they are added, so extreme
// rectangles do not overflow.
uint16_t BltWord(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void BltSetWord(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Reduces a 12-bit sample to 8 bits by dropping its low four bits: 4095 gives 255 and 2048 gives
// 128. The 16-bit storage can hold more than 4095, and such values saturate instead of wrapping.
uint8_t BltSample8(uint16_t s) { return s > 4095 ? 255 : static_cast<uint8_t>(s >> 4); }

// Packs blue into bits 0-4, green into 5-10 and red into 11-15, dropping the low bits of each
// channel. For example b = 8, g = 4, r = 8 gives 1 + 32 + 2048 = 2081.
uint32_t Blt565(uint32_t b, uint32_t g, uint32_t r) {
  return (b >> 3) | ((g >> 2) << 5) | ((r >> 3) << 11);
}

// Index of a 1- or 4-bit pixel of a row, and its store.
unsigned BltSubPixel(const unsigned char* row, int64_t x, int bits) {
  // The leftmost pixel sits in the highest bit: x = 10 reads byte 1, shifted right by 5. With 4
  // bits, even columns are the high nibble.
  if (bits == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1u;
  return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
}

// Rewrites only the bits of pixel x, since the same byte also holds its neighbours. For 1 bit, any
// nonzero v sets the pixel.
void BltSetSubPixel(unsigned char* row, int64_t x, int bits, unsigned v) {
  if (bits == 1) {
    const unsigned bit = 1u << (7 - (x & 7));
    row[x >> 3] = static_cast<unsigned char>(v ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
  } else if (x & 1) {
    row[x >> 1] = static_cast<unsigned char>((row[x >> 1] & 0xF0u) | (v & 0x0Fu));
  } else {
    row[x >> 1] = static_cast<unsigned char>((row[x >> 1] & 0x0Fu) | ((v & 0x0Fu) << 4));
  }
}

// Clipped rectangle in 64 bits, right and bottom exclusive.
struct BltBox {
  int64_t left, top, right, bottom;
  int64_t Width() const { return right - left; }
  int64_t Height() const { return bottom - top; }
};

// A rectangle that misses the bitmap, or one given reversed, comes out with a zero or negative
// width or height; callers must test for that before using the box.
BltBox BltClip(const VekZRect& r, int64_t width, int64_t height) {
  return {std::max<int64_t>(r.left, 0), std::max<int64_t>(r.top, 0),
          std::min<int64_t>(r.right, width), std::min<int64_t>(r.bottom, height)};
}

// Orders the edges of a reversed rectangle. Callers have to note the reversal beforehand, because
// it can't be recovered from the result.
VekZRect BltNormal(const VekZRect& r) {
  return VekZRect(std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                  std::max(r.top, r.bottom));
}

// One pixel of a stretch or rotation: 24 and 32 bits only. keepFourth: a 32-bit destination
// fed from 24 bits keeps its fourth byte (rotation) instead of taking 0 (stretches).
void BltCopyPixel(unsigned char* d, int dstBits, const unsigned char* s, int srcBits,
                  bool keepFourth) {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  if (dstBits == 32) {
    if (srcBits == 32) d[3] = s[3];
    else if (!keepFourth) d[3] = 0;
  }
}

// Truncation goes toward zero, so the fraction keeps the sign of v: 1.5 gives 0.5 and -1.5 gives
// -0.5. Mirrored stretches rely on the negative phase to walk backwards.
double BltFraction(double v) { return v - std::trunc(v); }

}  // namespace

bool VekZDIB::BitBlt(const VekZDIB& src, const VekZRect& r, const VekZPoint& p) {
  // The difference is taken in 64 bits because two int32 edges can lie almost 2^32 apart; the
  // result is then capped to fit the int32 parameters.
  const int64_t w = std::llabs(int64_t{r.right} - r.left);
  const int64_t h = std::llabs(int64_t{r.bottom} - r.top);
  return BitBlt(src, r.left, r.top, static_cast<int32_t>(std::min<int64_t>(w, 0x7FFFFFFF)),
                static_cast<int32_t>(std::min<int64_t>(h, 0x7FFFFFFF)), p.x, p.y);
}

bool VekZDIB::BitBlt(const VekZDIB& src, int32_t srcX, int32_t srcY, int32_t width,
                     int32_t height, int32_t dstX, int32_t dstY) {
  if (!IsAlive()) return false;
  const int32_t dstBits = GetBitCount();
  const int32_t srcBits = src.GetBitCount();
  if (dstBits != srcBits) {
    // Conversion exists only towards these four depths. Any other destination needs a source of
    // the same bit count.
    const bool directDst = dstBits == 16 || dstBits == 24 || dstBits == 32 || dstBits == 48;
    if (!directDst) return false;
  }
  if (!src.IsAlive()) return false;
  // Clip the source rectangle to the source and to the destination shifted onto it.
  const int64_t offX = int64_t{srcX} - dstX, offY = int64_t{srcY} - dstY;
  // offX is the source column that lands on destination column 0. With srcX = 5 and dstX = -3 it
  // is 8, so copying starts at source column 8 and destination column 0, and the three columns
  // left of the destination are dropped.
  const int64_t x0 = std::max({int64_t{srcX}, int64_t{0}, offX});
  const int64_t y0 = std::max({int64_t{srcY}, int64_t{0}, offY});
  // The right end is cut by the request, the source width and the destination width, all in source
  // columns. Continuing with offX = 8, a width of 10 and a destination 4 wide, it is min(15,
  // source width, 12).
  const int64_t x1 = std::min({int64_t{srcX} + width, int64_t{src.GetWidth()}, offX + GetWidth()});
  const int64_t y1 =
      std::min({int64_t{srcY} + height, int64_t{src.GetLineCount()}, offY + GetLineCount()});
  // Nothing left after clipping counts as success; a zero or negative width or height ends here
  // too.
  if (x0 >= x1 || y0 >= y1) return true;
  const int64_t count = x1 - x0;

  for (int64_t y = y0; y < y1; ++y) {
    const unsigned char* s = src.GetLineAddress(static_cast<int32_t>(y));
    unsigned char* d = GetLineAddress(static_cast<int32_t>(y - offY));
    if (!s || !d) continue;
    const int64_t dx0 = x0 - offX;
    // Equal bit counts move stored values as they are: palette indices and 16-bit words are copied
    // without looking at either bitmap's palette or masks.
    if (dstBits == srcBits) {
      if (dstBits >= 8) {
        // memmove rather than memcpy, because source and destination can be overlapping parts of
        // one row when a bitmap is copied onto itself.
        std::memmove(d + dx0 * (dstBits / 8), s + x0 * (dstBits / 8),
                     static_cast<size_t>(count * (dstBits / 8)));
      } else {
        // Pixel by pixel: the two rows may start at different bit positions.
        for (int64_t i = 0; i < count; ++i) {
          BltSetSubPixel(d, dx0 + i, dstBits, BltSubPixel(s, x0 + i, srcBits));
        }
      }
      continue;
    }
    // These pairs have no conversion. The call ends before any pixel is written, and the result is
    // still true.
    if (srcBits == 64 || (srcBits == 48 && dstBits == 16)) return true;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t sx = x0 + i, dx = dx0 + i;
      uint8_t b, g, r, a = 0;
      if (srcBits == 24 || srcBits == 32) {
        const unsigned char* p = s + sx * (srcBits / 8);
        b = p[0], g = p[1], r = p[2];
        if (srcBits == 32 && dstBits == 32) a = p[3];
      } else if (srcBits == 48) {
        const unsigned char* p = s + sx * 6;
        b = BltSample8(BltWord(p)), g = BltSample8(BltWord(p + 2)), r = BltSample8(BltWord(p + 4));
      } else {
        // The remaining depths, 1, 4, 8 and 16 bits, go through GetPixel to obtain a colour, so
        // they cost a call per pixel. The quad's reserved byte becomes the fourth byte of a 32-bit
        // destination.
        const tagVEK_WRGBQUAD q = src.GetPixel(static_cast<int32_t>(sx), static_cast<int32_t>(y));
        b = q.rgbBlue, g = q.rgbGreen, r = q.rgbRed, a = q.rgbReserved;
      }
      switch (dstBits) {
        case 16:
          BltSetWord(d + dx * 2, Blt565(b, g, r));
          break;
        case 24: {
          unsigned char* p = d + dx * 3;
          p[0] = b, p[1] = g, p[2] = r;
          break;
        }
        case 32: {
          unsigned char* p = d + dx * 4;
          p[0] = b, p[1] = g, p[2] = r, p[3] = (srcBits == 24 || srcBits == 48) ? 0 : a;
          break;
        }
        case 48: {
          unsigned char* p = d + dx * 6;
          // Scales 8 bits up to the 12-bit range: 255 becomes 4080, which BltSample8 turns back
          // into exactly 255.
          BltSetWord(p, uint32_t{b} << 4);
          BltSetWord(p + 2, uint32_t{g} << 4);
          BltSetWord(p + 4, uint32_t{r} << 4);
          break;
        }
      }
    }
  }
  return true;
}

bool VekZDIB::StretchBlt(const VekZDIB& src, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                         int32_t dx, int32_t dy, int32_t dw, int32_t dh) {
  // Adds start and extent in 64 bits and saturates to the int32 range. A negative extent yields a
  // reversed rectangle, which the rectangle overload refuses as empty; mirroring is left to
  // StretchBltR.
  auto edge = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
  };
  return StretchBlt(src, VekZRect(sx, sy, edge(sx, sw), edge(sy, sh)),
                    VekZRect(dx, dy, edge(dx, dw), edge(dy, dh)));
}

bool VekZDIB::StretchBlt(const VekZDIB& src, const VekZRect& srcRect, const VekZRect& dstRect) {
  if (!IsAlive() || !src.IsAlive()) return false;
  const BltBox s = BltClip(srcRect, src.GetWidth(), src.GetLineCount());
  const BltBox d = BltClip(dstRect, GetWidth(), GetLineCount());
  if (s.Width() <= 0 || s.Height() <= 0 || d.Width() <= 0 || d.Height() <= 0) return false;
  const int32_t dstBits = GetBitCount(), srcBits = src.GetBitCount();
  if (dstBits != 24 && dstBits != 32) return false;
  // An unsupported source returns true without writing, whereas an unsupported destination returns
  // false.
  if (srcBits != 24 && srcBits != 32) return true;
  // Source pixels per destination pixel, taken from the clipped boxes. Clipping either rectangle
  // therefore changes the scale: a 100-wide source aimed at 200 columns, of which 100 exist, is
  // copied at scale 1.
  const double scaleX = static_cast<double>(s.Width()) / static_cast<double>(d.Width());
  const double scaleY = static_cast<double>(s.Height()) / static_cast<double>(d.Height());
  // The walk starts at the fractional phase of left * scale, not at 0. With left = 3 and scale 0.5
  // the phase is 0.5, so the source columns run 3, 4, 4, 5, 5 and the first one is used once.
  const double fx0 = BltFraction(static_cast<double>(s.left) * scaleX);
  double fy = BltFraction(static_cast<double>(s.top) * scaleY);
  const int64_t srcWidth = src.GetWidth();
  for (int64_t i = d.top; i < d.bottom; ++i, fy += scaleY) {
    const unsigned char* sr = src.GetLineAddress(static_cast<int32_t>(s.top + std::trunc(fy)));
    unsigned char* dr = GetLineAddress(static_cast<int32_t>(i));
    if (!sr || !dr) continue;
    double fx = fx0;
    for (int64_t j = d.left; j < d.right; ++j, fx += scaleX) {
      const int64_t col = s.left + static_cast<int64_t>(std::trunc(fx));
      // The accumulated phase can reach one column past the source's last.
      if (col < 0 || col >= srcWidth) continue;
      BltCopyPixel(dr + j * (dstBits / 8), dstBits, sr + col * (srcBits / 8), srcBits, false);
    }
  }
  return true;
}

bool VekZDIB::StretchBltR(const VekZDIB& src, const VekZRect& srcRect, const VekZRect& dstRect,
                          unsigned char strict) {
  const bool srcRevX = srcRect.right < srcRect.left, srcRevY = srcRect.bottom < srcRect.top;
  const bool dstRevX = dstRect.right < dstRect.left, dstRevY = dstRect.bottom < dstRect.top;
  if (strict && (srcRevX || srcRevY || dstRevX || dstRevY)) return false;
  if (!IsAlive() || !src.IsAlive()) return false;
  // Reversing both rectangles on an axis cancels out; only a difference between them mirrors the
  // image.
  const bool mirrorX = srcRevX != dstRevX, mirrorY = srcRevY != dstRevY;
  const BltBox s = BltClip(BltNormal(srcRect), src.GetWidth(), src.GetLineCount());
  const BltBox d = BltClip(BltNormal(dstRect), GetWidth(), GetLineCount());
  if (s.Width() <= 0 || s.Height() <= 0 || d.Width() <= 0 || d.Height() <= 0) return false;
  const int32_t dstBits = GetBitCount(), srcBits = src.GetBitCount();
  if (dstBits != 24 && dstBits != 32) return false;
  if (srcBits != 24 && srcBits != 32) return true;
  double scaleX = static_cast<double>(s.Width()) / static_cast<double>(d.Width());
  double scaleY = static_cast<double>(s.Height()) / static_cast<double>(d.Height());
  if (mirrorX) scaleX = -scaleX;
  if (mirrorY) scaleY = -scaleY;
  // A mirrored axis starts on the last source pixel of the box and steps with a negative scale.
  const int64_t originX = mirrorX ? s.right - 1 : s.left;
  const int64_t originY = mirrorY ? s.bottom - 1 : s.top;
  const double fx0 = BltFraction(static_cast<double>(originX) * scaleX);
  double fy = BltFraction(static_cast<double>(originY) * scaleY);
  const int64_t srcWidth = src.GetWidth();
  for (int64_t i = d.top; i < d.bottom; ++i, fy += scaleY) {
    const double row = static_cast<double>(originY) + std::trunc(fy);
    if (row < 0 || row >= src.GetLineCount()) continue;
    const unsigned char* sr = src.GetLineAddress(static_cast<int32_t>(row));
    unsigned char* dr = GetLineAddress(static_cast<int32_t>(i));
    if (!sr || !dr) continue;
    double fx = fx0;
    for (int64_t j = d.left; j < d.right; ++j, fx += scaleX) {
      // For source columns 0-3 mirrored onto 8 destination columns, the origin is 3, the scale
      // -0.5 and the phase -0.5, giving 3, 2, 2, 1, 1, 0, 0, -1. The final -1 fails the test
      // below, so that destination pixel keeps its value.
      const int64_t col = originX + static_cast<int64_t>(std::trunc(fx));
      if (col < 0 || col >= srcWidth) continue;
      BltCopyPixel(dr + j * (dstBits / 8), dstBits, sr + col * (srcBits / 8), srcBits, false);
    }
  }
  return true;
}

bool VekZDIB::RotateBltR(const VekZDIB& src, const VekZRect& srcRect, const VekZRect& dstRect,
                         double angle, unsigned char strict) {
  if (angle == 0.0) return StretchBltR(src, srcRect, dstRect, strict);
  const bool srcRevX = srcRect.right < srcRect.left, srcRevY = srcRect.bottom < srcRect.top;
  const bool dstRevX = dstRect.right < dstRect.left, dstRevY = dstRect.bottom < dstRect.top;
  if (strict && (srcRevX || srcRevY || dstRevX || dstRevY)) return false;
  if (!IsAlive() || !src.IsAlive()) return false;
  const bool mirrorX = srcRevX != dstRevX, mirrorY = srcRevY != dstRevY;
  const BltBox s = BltClip(BltNormal(srcRect), src.GetWidth(), src.GetLineCount());
  const BltBox d = BltClip(BltNormal(dstRect), GetWidth(), GetLineCount());
  if (s.Width() <= 0 || s.Height() <= 0 || d.Width() <= 0 || d.Height() <= 0) return false;
  double scaleX = static_cast<double>(s.Width()) / static_cast<double>(d.Width());
  double scaleY = static_cast<double>(s.Height()) / static_cast<double>(d.Height());
  if (mirrorX) scaleX = -scaleX;
  if (mirrorY) scaleY = -scaleY;
  // Source position that corresponds to the left and top of the clipped destination box before
  // rotation. Unlike the stretches, no fractional phase is added.
  const double P = static_cast<double>(mirrorX ? s.right - 1 : s.left);
  const double S = static_cast<double>(mirrorY ? s.bottom - 1 : s.top);

  const double theta = angle * M_PI / 180.0;
  const double c = std::cos(theta), sn = std::sin(theta);
  // Centre of the destination rectangle as it was given.
  const double A = (double{1} * dstRect.left + dstRect.right - 1) * 0.5;
  // Right and bottom are exclusive, hence the -1: edges 0 and 10 give a centre of 4.5, midway
  // between pixels 4 and 5. Swapping the edges gives the same centre.
  const double T = (double{1} * dstRect.top + dstRect.bottom - 1) * 0.5;
  const VekZRect n = BltNormal(dstRect);
  const double cx[4] = {double(n.left), double(n.right) - 1, double(n.left), double(n.right) - 1};
  const double cy[4] = {double(n.top), double(n.top), double(n.bottom) - 1, double(n.bottom) - 1};
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  for (int k = 0; k < 4; ++k) {
    // Rotates the corner pixels forward to find which destination area can be touched. As y grows
    // downward, a positive angle turns clockwise on screen.
    const double X = A + (cx[k] - A) * c - (cy[k] - T) * sn;
    const double Y = T + (cx[k] - A) * sn + (cy[k] - T) * c;
    minX = std::min(minX, X), maxX = std::max(maxX, X);
    minY = std::min(minY, Y), maxY = std::max(maxY, Y);
  }
  // The rotated bounds are rounded outward and cut to the bitmap, not to dstRect, so rotated
  // corners may be drawn outside the given rectangle. The loop bounds are inclusive.
  const int64_t j0 = std::max<int64_t>(static_cast<int64_t>(std::trunc(minX)), 0);
  const int64_t j1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(maxX)), GetWidth() - 1);
  const int64_t i0 = std::max<int64_t>(static_cast<int64_t>(std::trunc(minY)), 0);
  const int64_t i1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(maxY)), GetLineCount() - 1);
  const double W = static_cast<double>(d.left), Z = static_cast<double>(d.top);
  const int32_t dstBits = GetBitCount(), srcBits = src.GetBitCount();
  const bool supported = (dstBits == 24 || dstBits == 32) && (srcBits == 24 || srcBits == 32);
  const double srcWidth = src.GetWidth(), srcRows = src.GetLineCount();

  for (int64_t i = i0; i <= i1; ++i) {
    unsigned char* dr = GetLineAddress(static_cast<int32_t>(i));
    for (int64_t j = j0; j <= j1; ++j) {
      // Applies the inverse rotation to each destination pixel, so no holes appear. For a 3 by 3
      // rectangle at 0, an angle of 90 and scale 1, pixel (2, 1) has centre offset (1, 0) and
      // yields u = 1, v = 0: the top middle pixel moves to the right middle.
      const double u = (double(j) - A) * c + (double(i) - T) * sn + A - W;
      const double v = -(double(j) - A) * sn + (double(i) - T) * c + T - Z;
      const double col = std::trunc(u * scaleX + P), row = std::trunc(v * scaleY + S);
      // Destination pixels whose position falls outside the source bitmap keep what they had.
      if (!(col >= 0 && col < srcWidth && row >= 0 && row < srcRows)) continue;
      // Bit counts are judged only once a pixel would be written, so an unsupported pair whose
      // pixels all miss the source still returns true.
      if (!supported) return false;
      const unsigned char* sr = src.GetLineAddress(static_cast<int32_t>(row));
      BltCopyPixel(dr + j * (dstBits / 8), dstBits,
                   sr + static_cast<int64_t>(col) * (srcBits / 8), srcBits, true);
    }
  }
  return true;
}
