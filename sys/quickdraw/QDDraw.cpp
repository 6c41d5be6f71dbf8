/*
 * Draws shapes and copies pixels into 32-bit pixel maps, mostly those of the current port. A shape
 * call builds a region, and the pen painter limits it to the drawable area and turns pattern bit
 * and mode into an effect on each span. Pixel copies take another path: CopyBits scales from
 * rectangle to rectangle, StdMatrixBits works back through a matrix, and both share one routine
 * for the source modes. Regions are bands of rows holding pairs of x edges, so the painting loops
 * go band, row, span. CopyBits also records its pixels when the port has a picture open.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "QDPrivate.h"

namespace {

inline uint8_t High8(uint16_t v) { return uint8_t(v >> 8); }

// What pen drawing does to a pixel: the pattern bit (1 black) chooses by the mode, whose low
// three bits are copy, or, xor, bic and whose bit 2 inverts the pattern.
enum class PenEffect { kNone, kForeground, kBackground, kInvert };

// Bits above the low three are dropped, so mode 8 acts like mode 0. For mode 5 and a white bit,
// the bit flips to black and m becomes 1, which gives the foreground colour.
inline PenEffect PenEffectOf(bool black, int16_t mode) {
  int m = mode & 7;
  if (m >= 4) {
    black = !black;
    m -= 4;
  }
  switch (m) {
    case 0:
      return black ? PenEffect::kForeground : PenEffect::kBackground;
    case 1:
      return black ? PenEffect::kForeground : PenEffect::kNone;
    case 2:
      return black ? PenEffect::kInvert : PenEffect::kNone;
    default:
      return black ? PenEffect::kBackground : PenEffect::kNone;
  }
}

// Applies one effect to count pixels from px on (the alpha byte px[0] is left alone).
inline void ApplyPenEffect(uint8_t* px, int32_t count, PenEffect effect, const RGBColor& fg,
                           const RGBColor& bk) {
  if (effect == PenEffect::kNone) return;
  if (effect == PenEffect::kInvert) {
    for (int32_t k = 0; k < count; ++k, px += 4) {
      px[1] = uint8_t(~px[1]), px[2] = uint8_t(~px[2]), px[3] = uint8_t(~px[3]);
    }
    return;
  }
  const RGBColor& c = effect == PenEffect::kForeground ? fg : bk;
  const uint8_t r = High8(c.red), g = High8(c.green), b = High8(c.blue);
  for (int32_t k = 0; k < count; ++k, px += 4) px[1] = r, px[2] = g, px[3] = b;
}

// Paints a shape with the port's pen pattern, mode and colours. A pattern row that is all
// black or all white (erasing, solid fills) resolves its effect once per span.
void PaintShapeWithPen(CGrafPtr port, const MacRegion& shape, const Pattern& pat, int16_t mode,
                       const RGBColor& fg, const RGBColor& bk) {
  MacRegion area;
  // The loops below write without further bounds tests, so the limits on what may be touched have
  // to come from this call.
  qdi::DrawableRegion(port, shape, &area);
  PixMap& pm = *GetPortPixMap(port);
  for (const QDBand& b : area.bands) {
    for (int32_t v = b.top; v < b.bottom; ++v) {
      // The pattern is tied to the port's coordinates and not to the shape, so neighbouring shapes
      // continue one tiling. It also holds for negative rows: v = -3 takes pattern row 5.
      const uint8_t row = pat.pat[v & 7];
      for (size_t i = 0; i + 1 < b.xs.size(); i += 2) {
        const int32_t left = b.xs[i], right = b.xs[i + 1];
        if (right <= left) continue;
        uint8_t* px = qdi::PixelAt(pm, left, v);
        if (row == 0x00 || row == 0xFF) {
          ApplyPenEffect(px, right - left, PenEffectOf(row != 0, mode), fg, bk);
          continue;
        }
        for (int32_t h = left; h < right; ++h, px += 4) {
          // The high bit is the leftmost pixel of the pattern: h = 10 gives column 2, so the row
          // is shifted right by 5.
          ApplyPenEffect(px, 1, PenEffectOf(((row >> (7 - (h & 7))) & 1) != 0, mode), fg, bk);
        }
      }
    }
  }
}

void PaintShape(const MacRegion& shape) {
  CGrafPtr port = qdi::CurrentPort();
  PaintShapeWithPen(port, shape, port->pnPat, port->pnMode, port->fg, port->bk);
}

MacRegion RectShape(const Rect& r) {
  MacRegion m;
  qdi::SetRectRegion(&m, r.left, r.top, r.right, r.bottom);
  return m;
}

// The rows of a rounded rectangle: corner ovals of ovalWidth × ovalHeight.
MacRegion RoundRectShape(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t ow, int32_t oh) {
  MacRegion m;
  if (right <= left || bottom <= top) return m;
  // Ovals are held between zero and the size of the rectangle. FrameRoundRect can pass negative
  // sizes here when the pen is thicker than the corner.
  ow = std::min(std::max(ow, 0), right - left);
  oh = std::min(std::max(oh, 0), bottom - top);
  // An oval less than two pixels across has no corner worth cutting, so the shape is a plain
  // rectangle.
  if (ow < 2 || oh < 2) {
    qdi::SetRectRegion(&m, left, top, right, bottom);
    return m;
  }
  double a = ow / 2.0, b = oh / 2.0;
  QDSpanBuilder builder;
  for (int32_t y = top; y < bottom; ++y) {
    // The curve is measured at the middle of the row. With an 8 by 8 oval, the first row lies 3.5
    // from the oval's centre line, so the inset is 4 - 4 * sqrt(1 - 0.875 * 0.875), about 2.06,
    // and two pixels go at each end. Rows between the corners keep dy = 0 and their full width.
    double yc = y + 0.5, dy = 0;
    if (yc < top + b) dy = top + b - yc;
    if (yc > bottom - b) dy = yc - (bottom - b);
    double inset = 0;
    if (dy > 0) inset = a - a * std::sqrt(std::max(0.0, 1.0 - (dy / b) * (dy / b)));
    int32_t in = int32_t(std::lround(inset));
    builder.Add(y, left + in, right - in);
  }
  builder.Build(&m);
  return m;
}

// Operation 3 of Combine keeps what is in the first region and not in the second, which leaves the
// ring between the two.
MacRegion FrameShape(const MacRegion& outer, const MacRegion& inner) {
  MacRegion out;
  qdi::Combine(outer, inner, 3, &out);
  return out;
}

}  // namespace

extern "C" {

void LineTo(int16_t h, int16_t v) {
  CGrafPtr port = qdi::CurrentPort();
  int32_t x0 = port->pnLoc.h, y0 = port->pnLoc.v, x1 = h, y1 = v;
  int32_t pw = port->pnSize.h, ph = port->pnSize.v;
  // The start point has been read above, so the pen can move now. Moving it before the size test
  // lets a pen of no size travel without drawing.
  port->pnLoc = Point{v, h};
  if (pw <= 0 || ph <= 0) return;
  // The pen hangs right of and below each point of the line.
  QDSpanBuilder builder;
  // Bresenham's line with dy held negative, so one error term serves both axes. From (0,0) to
  // (3,1), err starts at 2 and the points are (0,0), (1,0), (2,1) and (3,1).
  int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
  int32_t x = x0, y = y0;
  for (;;) {
    for (int32_t r = 0; r < ph; ++r) builder.Add(y + r, x, x + pw);
    if (x == x1 && y == y1) break;
    int32_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  MacRegion shape;
  builder.Build(&shape);
  // The line is gathered first and painted once. Painting at each step would flip a pixel back in
  // an inverting mode wherever two pen positions overlap.
  PaintShape(shape);
}

void FrameRect(const Rect* r) {
  if (!r || EmptyRect(r)) return;
  CGrafPtr port = qdi::CurrentPort();
  int32_t pw = port->pnSize.h, ph = port->pnSize.v;
  if (pw <= 0 || ph <= 0) return;
  MacRegion outer = RectShape(*r), inner;
  // A pen too thick for the rectangle crosses the inner edges: 10 wide with a pen of 6 gives left
  // 6 and right 4. The frame then fills solid only if SetRectRegion takes crossed edges as empty.
  qdi::SetRectRegion(&inner, r->left + pw, r->top + ph, r->right - pw, r->bottom - ph);
  PaintShape(FrameShape(outer, inner));
}

void PaintRect(const Rect* r) {
  if (r && !EmptyRect(r)) PaintShape(RectShape(*r));
}

void EraseRect(const Rect* r) {
  if (!r || EmptyRect(r)) return;
  CGrafPtr port = qdi::CurrentPort();
  Pattern white;
  GetQDGlobalsWhite(&white);
  // White in copy mode resolves to the background colour, whatever pattern and mode the port's pen
  // holds.
  PaintShapeWithPen(port, RectShape(*r), white, patCopy, port->fg, port->bk);
}

void InvertRect(const Rect* r) {
  if (!r || EmptyRect(r)) return;
  CGrafPtr port = qdi::CurrentPort();
  Pattern black;
  GetQDGlobalsBlack(&black);
  // Black in xor mode inverts the pixels and uses neither colour, so a second call on the same
  // rectangle restores them.
  PaintShapeWithPen(port, RectShape(*r), black, patXor, port->fg, port->bk);
}

void FrameRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight) {
  if (!r || EmptyRect(r)) return;
  CGrafPtr port = qdi::CurrentPort();
  int32_t pw = port->pnSize.h, ph = port->pnSize.v;
  if (pw <= 0 || ph <= 0) return;
  MacRegion outer = RoundRectShape(r->left, r->top, r->right, r->bottom, ovalWidth, ovalHeight);
  // The inner ovals lose the pen on both sides, so the frame keeps its thickness round the
  // corners: an oval 16 wide with a pen of 3 leaves 10.
  MacRegion inner = RoundRectShape(r->left + pw, r->top + ph, r->right - pw, r->bottom - ph,
                                   ovalWidth - 2 * pw, ovalHeight - 2 * ph);
  PaintShape(FrameShape(outer, inner));
}

void PaintRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight) {
  if (!r || EmptyRect(r)) return;
  PaintShape(RoundRectShape(r->left, r->top, r->right, r->bottom, ovalWidth, ovalHeight));
}

void PaintRgn(RgnHandle rgn) {
  if (rgn) PaintShape(*rgn);
}

void EraseRgn(RgnHandle rgn) {
  if (!rgn) return;
  CGrafPtr port = qdi::CurrentPort();
  Pattern white;
  GetQDGlobalsWhite(&white);
  PaintShapeWithPen(port, *rgn, white, patCopy, port->fg, port->bk);
}

// Reads the pixel directly, without regard to the clip. A point outside the allocated pixels
// answers black, which a caller can't tell from a black pixel.
void GetCPixel(int16_t h, int16_t v, RGBColor* c) {
  CGrafPtr port = qdi::CurrentPort();
  const PixMap& pm = *GetPortPixMap(port);
  int32_t x = h - pm.bounds.left, y = v - pm.bounds.top;
  if (x < 0 || y < 0 || x >= port->allocWidth || y >= port->allocHeight) {
    *c = RGBColor{0, 0, 0};
    return;
  }
  // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 0xFF becomes
  // the full 0xFFFF.
  const uint8_t* px = qdi::PixelAt(pm, h, v);
  *c = RGBColor{uint16_t(px[1] * 257), uint16_t(px[2] * 257), uint16_t(px[3] * 257)};
}

void SetCPixel(int16_t h, int16_t v, const RGBColor* c) {
  CGrafPtr port = qdi::CurrentPort();
  MacRegion one;
  qdi::SetRectRegion(&one, h, v, h + 1, v + 1);
  Pattern black;
  GetQDGlobalsBlack(&black);
  // The caller's colour stands in for the foreground during this one call, so the port's own
  // colour is unchanged. Going through the pen painter also applies its clipping.
  PaintShapeWithPen(port, one, black, patCopy, *c, port->bk);
}

void ScrollRect(const Rect* r, int16_t dh, int16_t dv, RgnHandle updateRgn) {
  if (!r) return;
  CGrafPtr port = qdi::CurrentPort();
  Rect moved = *r;
  OffsetRect(&moved, dh, dv);
  Rect dst;
  const BitMap* bits = GetPortBitMapForCopyBits(port);
  // dst is the part of the rectangle that moved pixels land on, and src is the same area shifted
  // back. For a rectangle from 0 to 100 and dh = 30, dst is 30 to 100, src is 0 to 70, and 0 to 30
  // is left to erase. A shift beyond the rectangle's size has nothing to copy.
  if (SectRect(&moved, r, &dst)) {
    Rect src = dst;
    OffsetRect(&src, int16_t(-dh), int16_t(-dv));
    CopyBits(bits, bits, &src, &dst, srcCopy, nullptr);
  }
  MacRegion whole = RectShape(*r), kept = RectShape(dst), update;
  qdi::Combine(whole, kept, 3, &update);
  // Erasing follows the port's drawable area, but the region handed back is the whole vacated
  // area, without that limit.
  EraseRgn(&update);
  if (updateRgn) updateRgn->bands = update.bands;
}

}  // extern "C"

namespace {

// Writes a source pixel onto a destination pixel by a copy mode.
inline void ApplySourcePixel(uint8_t* d, const uint8_t* s, int16_t mode) {
  // The or, xor and bic modes treat a black source as ink: it darkens, inverts or whitens the
  // destination, while a white source leaves it alone. They also keep the destination's first
  // byte. Modes not named here fall to the plain copy.
  switch (mode) {
    case srcOr:
      d[1] &= s[1], d[2] &= s[2], d[3] &= s[3];  // black sources (0) darken, white leaves
      break;
    case srcXor:
      d[1] ^= uint8_t(~s[1]), d[2] ^= uint8_t(~s[2]), d[3] ^= uint8_t(~s[3]);
      break;
    case srcBic:
      d[1] |= uint8_t(~s[1]), d[2] |= uint8_t(~s[2]), d[3] |= uint8_t(~s[3]);
      break;
    case notSrcCopy:
      d[0] = s[0], d[1] = uint8_t(~s[1]), d[2] = uint8_t(~s[2]), d[3] = uint8_t(~s[3]);
      break;
    case transparent:
      // Only exact white counts as transparent; the port's background colour plays no part.
      if (!(s[1] == 0xFF && s[2] == 0xFF && s[3] == 0xFF)) std::memcpy(d, s, 4);
      break;
    default:
      std::memcpy(d, s, 4);
      break;
  }
}

// The width comes from the allocated row, at four bytes a pixel, so it can exceed the width of the
// bounds.
int32_t PixMapWidth(const PixMap& pm) { return pm.rowStride / 4; }

}  // namespace

namespace qdi {
void StdMatrixBits(const PixMap* src, const Rect* srcRect, const MatrixRecord* matrix, int16_t mode,
                   RgnHandle mask, const PixMap* matte, const Rect* matteRect, int16_t flags) {
  if (!src || !srcRect || !matrix || !src->baseAddr) return;
  CGrafPtr port = CurrentPort();
  double a = FixedToDouble(matrix->matrix[0][0]), b = FixedToDouble(matrix->matrix[0][1]);
  double c = FixedToDouble(matrix->matrix[1][0]), d = FixedToDouble(matrix->matrix[1][1]);
  double e = FixedToDouble(matrix->matrix[2][0]), f = FixedToDouble(matrix->matrix[2][1]);
  double det = a * d - b * c;
  // A matrix that squashes the image to a line or a point has no inverse, and the division by det
  // below needs one.
  if (std::fabs(det) < 1e-12) return;
  int32_t w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
  if (w <= 0 || h <= 0) return;
  // The matrix works on offsets from the source rectangle's top-left corner, not on the source
  // map's coordinates. All four corners are mapped because rotation or skew can make a different
  // one the outermost.
  double xs[4] = {0, double(w), double(w), 0}, ys[4] = {0, double(h), 0, double(h)};
  double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
  for (int i = 0; i < 4; ++i) {
    double x = xs[i] * a + ys[i] * c + e, y = xs[i] * b + ys[i] * d + f;
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  MacRegion shape, area;
  SetRectRegion(&shape, Clamp16(int32_t(std::floor(minX))), Clamp16(int32_t(std::floor(minY))),
                Clamp16(int32_t(std::ceil(maxX))), Clamp16(int32_t(std::ceil(maxY))));
  // The region is both input and output here, so Combine must finish reading before it stores its
  // result.
  if (mask) Combine(shape, *mask, 0, &shape);
  if (matteRect) {
    MacRegion m;
    SetRectRegion(&m, matteRect->left, matteRect->top, matteRect->right, matteRect->bottom);
    Combine(shape, m, 0, &shape);
  }
  DrawableRegion(port, shape, &area);
  PixMap& pm = *GetPortPixMap(port);
  // Inverse mapping: each destination pixel's centre back into the source.
  double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  for (const QDBand& band : area.bands) {
    for (int32_t y = band.top; y < band.bottom; ++y) {
      for (size_t i = 0; i + 1 < band.xs.size(); i += 2) {
        for (int32_t x = band.xs[i]; x < band.xs[i + 1]; ++x) {
          // Sampling at the pixel's centre picks the source pixel it covers. With a horizontal
          // scale of 2 and no offset, x = 5 gives 5.5 * 0.5 = 2.75, so source column 2 is used.
          double px = x + 0.5 - e, py = y + 0.5 - f;
          double u = px * ia + py * ic, v = px * ib + py * id;
          // The area is an upright box round the mapped image, so a rotated image leaves corners
          // that map outside the source and must be left untouched.
          if (u < 0 || v < 0 || u >= w || v >= h) continue;
          int32_t sx = srcRect->left + int32_t(u), sy = srcRect->top + int32_t(v);
          // The source rectangle may reach past the pixels the map has, so each sample is tested
          // against the map as well.
          if (sx < src->bounds.left || sy < src->bounds.top || sx - src->bounds.left >= PixMapWidth(*src) ||
              sy >= src->bounds.bottom) {
            continue;
          }
          ApplySourcePixel(PixelAt(pm, x, y), PixelAt(*src, sx, sy), mode);
        }
      }
    }
  }
}
}  // namespace qdi

extern "C" {

void CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect, const Rect* dstRect,
              int16_t mode, RgnHandle maskRgn) {
  if (!srcBits || !dstBits || !srcRect || !dstRect || !srcBits->baseAddr || !dstBits->baseAddr) return;
  int32_t sw = srcRect->right - srcRect->left, sh = srcRect->bottom - srcRect->top;
  int32_t dw = dstRect->right - dstRect->left, dh = dstRect->bottom - dstRect->top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  CGrafPtr port = qdi::CurrentPort();
  // The port is recognised by its pixel address too, so a copied BitMap record that points at the
  // port's pixels still gets the port's clip and recording.
  bool toPort = dstBits == &port->pixMap || dstBits->baseAddr == reinterpret_cast<Ptr>(port->pixels.data());
  MacRegion area;
  qdi::SetRectRegion(&area, dstRect->left, dstRect->top, dstRect->right, dstRect->bottom);
  MacRegion extent;
  // The right edge follows the allocated row and not bounds.right, in step with PixMapWidth.
  qdi::SetRectRegion(&extent, dstBits->bounds.left, dstBits->bounds.top,
                     dstBits->bounds.left + PixMapWidth(*dstBits), dstBits->bounds.bottom);
  qdi::Combine(area, extent, 0, &area);
  if (maskRgn) qdi::Combine(area, *maskRgn, 0, &area);
  if (toPort) qdi::Combine(area, port->clip, 0, &area);
  int32_t srcW = PixMapWidth(*srcBits), srcH = srcBits->bounds.bottom - srcBits->bounds.top;
  // A copy within one map reads from a copy of the source rows.
  std::vector<uint8_t> staged;
  const uint8_t* srcBase = reinterpret_cast<const uint8_t*>(srcBits->baseAddr);
  int32_t srcStride = srcBits->rowStride;
  // Rows are written from the top down, so moving an image down within one map would otherwise
  // read rows already overwritten. The memmove below only copes with overlap inside a row.
  if (srcBits->baseAddr == dstBits->baseAddr) {
    staged.assign(reinterpret_cast<const uint8_t*>(srcBits->baseAddr),
                  reinterpret_cast<const uint8_t*>(srcBits->baseAddr) + size_t(srcStride) * size_t(std::max(srcH, 0)));
    srcBase = staged.data();
  }
  const bool unscaled = sw == dw && sh == dh;
  const bool plainCopy = mode == srcCopy || mode == patCopy || mode == ditherCopy;
  for (const QDBand& band : area.bands) {
    for (int32_t y = band.top; y < band.bottom; ++y) {
      // Scaling truncates to the source row: 10 rows spread over 20 take destination row 5 from
      // source row 2. The product is formed in 64 bits because two 16-bit extents can overflow 32.
      int32_t sy = srcRect->top + int32_t(int64_t(y - dstRect->top) * sh / dh) - srcBits->bounds.top;
      if (unscaled && plainCopy && sy >= 0 && sy < srcH) {
        // Same size, plain copy: whole spans at once, clipped to the source's columns.
        for (size_t i = 0; i + 1 < band.xs.size(); i += 2) {
          int32_t x0 = band.xs[i], x1 = band.xs[i + 1];
          int32_t sx0 = srcRect->left + (x0 - dstRect->left) - srcBits->bounds.left;
          // A span starting left of the source loses that many pixels: sx0 = -3 moves x0 right by
          // 3 and starts at source column 0. Pixels without a source keep their old value.
          if (sx0 < 0) x0 -= sx0, sx0 = 0;
          if (sx0 + (x1 - x0) > srcW) x1 = x0 + (srcW - sx0);
          if (x1 > x0) {
            std::memmove(qdi::PixelAt(*dstBits, x0, y), srcBase + int64_t(sy) * srcStride + int64_t(sx0) * 4,
                         size_t(x1 - x0) * 4);
          }
        }
        continue;
      }
      if (sy < 0 || sy >= srcH) continue;
      for (size_t i = 0; i + 1 < band.xs.size(); i += 2) {
        for (int32_t x = band.xs[i]; x < band.xs[i + 1]; ++x) {
          int32_t sx = srcRect->left + int32_t(int64_t(x - dstRect->left) * sw / dw) - srcBits->bounds.left;
          if (sx < 0 || sx >= srcW) continue;
          ApplySourcePixel(qdi::PixelAt(*dstBits, x, y), srcBase + int64_t(sy) * srcStride + int64_t(sx) * 4, mode);
        }
      }
    }
  }
  if (toPort && port->picture) qdi::RecordBits(port, *srcBits, *srcRect, *dstRect, mode);
}

// Gives the address at which a caller may write the pixels itself instead of calling CopyBits. The
// answer is null where direct writing would go wrong: the rectangle leaves the map, the port's
// clip cuts into it, or an open picture has to record the copy. Following rows lie the map's
// rowStride apart.
Ptr CopyBitsTarget(const BitMap* dstBits, const Rect* dstRect) {
  if (!dstBits || !dstRect || !dstBits->baseAddr) return nullptr;
  if (dstRect->right <= dstRect->left || dstRect->bottom <= dstRect->top) return nullptr;
  if (dstRect->left < dstBits->bounds.left || dstRect->top < dstBits->bounds.top ||
      dstRect->right > dstBits->bounds.left + PixMapWidth(*dstBits) || dstRect->bottom > dstBits->bounds.bottom)
    return nullptr;
  CGrafPtr port = qdi::CurrentPort();
  const bool toPort = dstBits == &port->pixMap || dstBits->baseAddr == reinterpret_cast<Ptr>(port->pixels.data());
  if (toPort) {
    if (port->picture) return nullptr;
    MacRegion area, outside;
    qdi::SetRectRegion(&area, dstRect->left, dstRect->top, dstRect->right, dstRect->bottom);
    // What remains of the rectangle after taking away the clip is the part a direct write must not
    // touch, so the remainder has to be empty.
    qdi::Combine(area, port->clip, 3, &outside);
    if (!outside.bands.empty()) return nullptr;
  }
  return reinterpret_cast<Ptr>(qdi::PixelAt(*dstBits, dstRect->left, dstRect->top));
}

void StdBits(const BitMap* srcBits, const Rect* srcRect, const Rect* dstRect, int16_t mode, RgnHandle maskRgn) {
  CopyBits(srcBits, GetPortBitMapForCopyBits(qdi::CurrentPort()), srcRect, dstRect, mode, maskRgn);
}

}  // extern "C"
