// Sampling one pixel at a real-valued position: a separable pass over a 2 x 2 (bilinear) or
// 6 x 6 (real zoom) neighbourhood, first down each column at the vertical fraction, then
// across the column results at the horizontal fraction. Fractions are 1/1024 of a pixel.
//
// Line rule, for one line v[0..n-1] of one channel at fraction f (w = 1024 - f), the two
// samples around the position being v[k] and v[k + 1] (k = 0 bilinear, 2 real zoom):
//   - the alpha line comes first; its samples decide for the colour lines of the same
//     column (vertical pass) or of the result (horizontal pass): when all are equal, colour
//     takes the value rule; otherwise colour is the straight line between v[k] and v[k + 1]
//     weighted by w x alpha[k] and f x alpha[k + 1] (a transparent sample gives nothing);
//   - value rule: bilinear always, and real zoom when every step and every second
//     difference of the line is at most 32 (512 for 16-bit samples), the straight line
//     (v[k] w + v[k + 1] f) / 1024; otherwise the natural cubic spline through the six
//     samples (VekZAreaBase::CalcPixel, never below 0).
// Only the result is limited, to 255 (8-bit) or 4095 (16-bit samples are 12-bit values).
#include "VekZTccbZoom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VekZAreaBase.h"
#include "VekZMath.h"
#include "VekZTccb.h"

namespace {

// Per sample width: the difference above which a real-zoom line takes the spline, and the
// largest value written out.
struct VekZZoomTraits8 {
  typedef uint8_t Sample;
  static constexpr int32_t kBytesPerPixel = 4;
  static constexpr int64_t kEdge = 32;
  static constexpr int32_t kMax = 255;
};
struct VekZZoomTraits16 {
  typedef uint16_t Sample;
  static constexpr int32_t kBytesPerPixel = 8;
  static constexpr int64_t kEdge = 512;
  static constexpr int32_t kMax = 4095;
};

// The alpha of the line being interpolated: whether all its alpha samples are equal, and the
// two around the position.
struct VekZZoomAlpha {
  bool flat = true;
  int64_t before = 0;
  int64_t after = 0;
};

inline int64_t VekZZoomStraight(int64_t a, int64_t b, int32_t f) {
  if (a == b) return a;
  return (a * (1024 - f) + b * f) / 1024;
}

// The straight line between a and b weighted by their alpha.
inline int64_t VekZZoomWeighted(int64_t a, int64_t b, int32_t f, const VekZZoomAlpha& alpha) {
  if (a == b) return b;
  const int64_t wa = int64_t{1024 - f} * alpha.before, wb = int64_t{f} * alpha.after;
  if (wa == 0) return b;
  if (wb == 0) return a;
  return (wa * a + wb * b) / (wa + wb);
}

// True when no step and no second difference of the six samples exceeds the threshold.
// Samples and column results stay far inside 32 bits (the spline of 16-bit samples
// overshoots by less than their range), so the differences cannot overflow.
template <class Tr>
inline bool VekZZoomSmooth(const int32_t* v) {
  constexpr int32_t T = static_cast<int32_t>(Tr::kEdge);
  // 1 when |a - b| > T; combined without branches, as any one of them decides.
  const auto far = [](int32_t a, int32_t b) -> uint32_t {
    return static_cast<uint32_t>(a) - static_cast<uint32_t>(b) + static_cast<uint32_t>(T) > static_cast<uint32_t>(2 * T)
               ? 1u
               : 0u;
  };
  return (far(v[0], v[1]) | far(v[1], v[2]) | far(v[2], v[3]) | far(v[3], v[4]) | far(v[4], v[5]) |
          far(v[0], v[2]) | far(v[1], v[3]) | far(v[2], v[4]) | far(v[3], v[5])) == 0;
}

// The value rule of a real-zoom line of six samples.
template <class Tr>
inline int64_t VekZZoomSix(const int32_t* v, int32_t f, VekZAreaBase& spline) {
  if (VekZZoomSmooth<Tr>(v)) return VekZZoomStraight(v[2], v[3], f);
  return spline.CalcPixel(v, f);  // never below 0
}

// One real-zoom line of channel `channel` (3: alpha, which sets `alpha`).
template <class Tr>
inline int64_t VekZZoomLine6(const int32_t* v, int32_t f, int32_t channel, VekZZoomAlpha* alpha,
                             VekZAreaBase& spline) {
  if (channel == 3) {
    alpha->flat = v[0] == v[1] && v[1] == v[2] && v[2] == v[3] && v[3] == v[4] && v[4] == v[5];
    alpha->before = v[2];
    alpha->after = v[3];
    return VekZZoomSix<Tr>(v, f, spline);
  }
  if (alpha->flat) return VekZZoomSix<Tr>(v, f, spline);
  return VekZZoomWeighted(v[2], v[3], f, *alpha);
}

// One bilinear line a, b of channel `channel`.
inline int64_t VekZZoomLine2(int64_t a, int64_t b, int32_t f, int32_t channel, VekZZoomAlpha* alpha) {
  if (channel == 3) {
    alpha->flat = a == b;
    alpha->before = a;
    alpha->after = b;
    return VekZZoomStraight(a, b, f);
  }
  if (alpha->flat) return VekZZoomStraight(a, b, f);
  return VekZZoomWeighted(a, b, f, *alpha);
}

constexpr int32_t kZoomOrder[4] = {3, 2, 1, 0};

// Each channel's largest minus smallest sample of a 6 x 6 window.
template <class Sample>
inline void VekZZoomRange(const Sample* window, int32_t* range) {
  constexpr int32_t kLanes = 16 / static_cast<int32_t>(sizeof(Sample));
  Sample low[kLanes], high[kLanes];
  for (int32_t j = 0; j < kLanes; ++j) low[j] = high[j] = window[j];
  for (int32_t k = kLanes; k < 6 * 6 * 4; k += kLanes)
    for (int32_t j = 0; j < kLanes; ++j) {
      low[j] = std::min(low[j], window[k + j]);
      high[j] = std::max(high[j], window[k + j]);
    }
  for (int32_t ch = 0; ch < 4; ++ch) {
    Sample lo = low[ch], hi = high[ch];
    for (int32_t j = ch + 4; j < kLanes; j += 4) {
      lo = std::min(lo, low[j]);
      hi = std::max(hi, high[j]);
    }
    range[ch] = int32_t{hi} - lo;
  }
}

#if defined(__SSE2__)
// The same for 8-bit samples, sixteen at a time: nine loads, then the four pixels of a
// register folded onto one.
template <>
inline void VekZZoomRange<uint8_t>(const uint8_t* window, int32_t* range) {
  __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window)), hi = lo;
  for (int32_t k = 16; k < 6 * 6 * 4; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + k));
    lo = _mm_min_epu8(lo, v);
    hi = _mm_max_epu8(hi, v);
  }
  lo = _mm_min_epu8(lo, _mm_shuffle_epi32(lo, 0x4E));
  hi = _mm_max_epu8(hi, _mm_shuffle_epi32(hi, 0x4E));
  lo = _mm_min_epu8(lo, _mm_shuffle_epi32(lo, 0xB1));
  hi = _mm_max_epu8(hi, _mm_shuffle_epi32(hi, 0xB1));
  const uint32_t l = static_cast<uint32_t>(_mm_cvtsi128_si32(lo)), h = static_cast<uint32_t>(_mm_cvtsi128_si32(hi));
  for (int32_t ch = 0; ch < 4; ++ch)
    range[ch] = static_cast<int32_t>((h >> (8 * ch)) & 0xFF) - static_cast<int32_t>((l >> (8 * ch)) & 0xFF);
}
#endif

// The pixel from a copied neighbourhood (n x n pixels of four channels, row after row).
template <class Tr>
void VekZZoomCompute(const typename Tr::Sample* window, bool real, int32_t fx, int32_t fy, void* out) {
  typedef typename Tr::Sample Sample;
  Sample result[4];
  if (!real) {
    int64_t column[2][4];
    for (int32_t c = 0; c < 2; ++c) {
      VekZZoomAlpha alpha;
      for (const int32_t ch : kZoomOrder)
        column[c][ch] = VekZZoomLine2(window[c * 4 + ch], window[(2 + c) * 4 + ch], fy, ch, &alpha);
    }
    VekZZoomAlpha alpha;
    for (const int32_t ch : kZoomOrder)
      result[ch] = static_cast<Sample>(
          std::clamp<int64_t>(VekZZoomLine2(column[0][ch], column[1][ch], fx, ch, &alpha), 0, Tr::kMax));
  } else {
    VekZAreaBase& spline = g_AreaBase;  // this thread's
    int32_t range[4];
    VekZZoomRange(window, range);
    if (range[3] == 0) {
      // One alpha throughout: colour takes the value rule everywhere. A channel whose samples
      // all lie within the threshold of each other gives column results within the same
      // range, so every one of its lines takes the straight line between its two middle
      // samples: the bilinear value of the middle 2 x 2.
      result[3] = static_cast<Sample>(std::min<int32_t>(window[3], Tr::kMax));
      for (int32_t ch = 0; ch < 3; ++ch) {
        int64_t v;
        if (range[ch] <= Tr::kEdge) {
          const int64_t top = VekZZoomStraight(window[(2 * 6 + 2) * 4 + ch], window[(3 * 6 + 2) * 4 + ch], fy);
          const int64_t bottom = VekZZoomStraight(window[(2 * 6 + 3) * 4 + ch], window[(3 * 6 + 3) * 4 + ch], fy);
          v = VekZZoomStraight(top, bottom, fx);
        } else {
          int32_t columns[6], line[6];
          for (int32_t c = 0; c < 6; ++c) {
            for (int32_t r = 0; r < 6; ++r) line[r] = window[(r * 6 + c) * 4 + ch];
            columns[c] = static_cast<int32_t>(VekZZoomSix<Tr>(line, fy, spline));
          }
          v = VekZZoomSix<Tr>(columns, fx, spline);
        }
        result[ch] = static_cast<Sample>(std::clamp<int64_t>(v, 0, Tr::kMax));
      }
    } else {
      int32_t columns[4][6];  // per channel, the six column results
      int32_t line[6];
      for (int32_t c = 0; c < 6; ++c) {
        VekZZoomAlpha alpha;
        for (const int32_t ch : kZoomOrder) {
          for (int32_t r = 0; r < 6; ++r) line[r] = window[(r * 6 + c) * 4 + ch];
          columns[ch][c] = static_cast<int32_t>(VekZZoomLine6<Tr>(line, fy, ch, &alpha, spline));
        }
      }
      VekZZoomAlpha alpha;
      for (const int32_t ch : kZoomOrder)
        result[ch] = static_cast<Sample>(
            std::clamp<int64_t>(VekZZoomLine6<Tr>(columns[ch], fx, ch, &alpha, spline), 0, Tr::kMax));
    }
  }
  std::memcpy(out, result, sizeof result);
}

// Splits a coordinate into its integer part (the floor, also for negative values) and the
// fraction in 1/1024. Positions beyond the plane are held where the whole neighbourhood
// (two pixels before, four after) still has 32-bit coordinates.
inline void VekZZoomSplit(double v, int32_t* whole, int32_t* fraction) {
  if (v > -2.0e9 && v < 2.0e9) {
    const double fl = std::floor(v);
    *whole = static_cast<int32_t>(fl);
    *fraction = std::min(static_cast<int32_t>((v - fl) * 1024.0), 1023);
    return;
  }
  *whole = std::clamp(VekZMath::ClampToLong(std::floor(v)), INT32_MIN + 2, INT32_MAX - 4);  // NaN: 0
  *fraction = 0;
}

// The neighbourhood's rectangle for a position.
inline _VEKZRECT VekZZoomRect(double x, double y, bool real, int32_t* fx, int32_t* fy) {
  int32_t ix, iy;
  VekZZoomSplit(x, &ix, fx);
  VekZZoomSplit(y, &iy, fy);
  const int32_t back = real ? 2 : 0, n = real ? 6 : 2;
  return _VEKZRECT{ix - back, iy - back, ix - back + n, iy - back + n};
}

// A sample through `fetch`, which copies the neighbourhood into the window: 0 or 1.
template <class Tr, class Fetch>
int16_t VekZZoomSample(double x, double y, void* out, VekZTccb* tccb, VekZTccbZoom::FILTERTYPE type,
                       const Fetch& fetch) {
  if (!tccb || tccb->m_BytesPerPixel != Tr::kBytesPerPixel) return 1;
  const bool real = type == VekZTccbZoom::FILTERTYPE_REALZOOM;
  int32_t fx, fy;
  const _VEKZRECT from = VekZZoomRect(x, y, real, &fx, &fy);
  typename Tr::Sample window[6 * 6 * 4];  // the call's own
  if (fetch(from, real, window) != 0) return 1;
  VekZZoomCompute<Tr>(window, real, fx, fy, out);
  return 0;
}

// The neighbourhood through the buffer's rectangle copy.
int16_t VekZZoomCopy(VekZTccb* tccb, const _VEKZRECT& from, bool real, void* window) {
  const _VEKZRECT& to = real ? g_dstRectRealZoom : g_dstRectBilinear;
  const VekZSize& size = real ? g_dstSizeRealZoom : g_dstSizeBilinear;
  return tccb->GetPixel(from, to, window, _VEKZPOINT{size.cx, size.cy}) == 0 ? 0 : 1;
}

}  // namespace

int16_t VekZTccbZoom::GetPixel(double x, double y, void* out, VekZTccb* tccb, FILTERTYPE type) {
  if (tccb && tccb->m_BytesPerPixel == 8) return GetPixel16(x, y, out, tccb, type);
  return VekZZoomSample<VekZZoomTraits8>(x, y, out, tccb, type, [tccb](const _VEKZRECT& r, bool real, void* w) {
    return VekZZoomCopy(tccb, r, real, w);
  });
}

int16_t VekZTccbZoom::GetPixel16(double x, double y, void* out, VekZTccb* tccb, FILTERTYPE type) {
  return VekZZoomSample<VekZZoomTraits16>(x, y, out, tccb, type, [tccb](const _VEKZRECT& r, bool real, void* w) {
    return VekZZoomCopy(tccb, r, real, w);
  });
}

int32_t VekZTccbZoom::IsEdge(const int32_t* s) { return std::abs(s[2] - s[3]) > 12 ? 1 : 0; }

int32_t VekZTccbZoom::CheckPattern(const int32_t* r) {
  const int32_t d1 = r[1] - r[0], d2 = r[2] - r[1];
  const int32_t a1 = std::abs(d1), a2 = std::abs(d2);
  if (std::abs(a2 - a1) > 32) {
    if (a2 < a1) return d1 < 0 ? 1 : 2;
    return d2 < 0 ? 3 : 6;
  }
  const int32_t first = a1 > 12 ? (d1 < 0 ? 1 : 2) : 0;
  const int32_t second = a2 > 12 ? (d2 < 0 ? 3 : 6) : 0;
  return first + second;
}

// ---- the reader that keeps blocks ----

int16_t VekZTccbZoomReader::GetPixel(double x, double y, void* out, VekZTccbZoom::FILTERTYPE type) {
  const auto fetch = [this](const _VEKZRECT& r, bool, void* w) { return Fetch(r, static_cast<unsigned char*>(w)); };
  if (m_pTccb && m_pTccb->m_BytesPerPixel == 8)
    return VekZZoomSample<VekZZoomTraits16>(x, y, out, m_pTccb, type, fetch);
  return VekZZoomSample<VekZZoomTraits8>(x, y, out, m_pTccb, type, fetch);
}

void VekZTccbZoomReader::End() {
  for (Held& h : m_Held)
    if (h.used) {
      m_pTccb->UnlockPixelBlock(&h.block, 0);
      h.used = false;
    }
}

namespace {

// Copies h rows of a neighbourhood of `rowBytes` a row out of a block: sizes known at
// compile time for the two neighbourhoods of both pixel sizes.
template <size_t kRowBytes>
inline void VekZZoomRows(unsigned char* out, const unsigned char* from, size_t blockRowBytes, int32_t h) {
  for (int32_t r = 0; r < h; ++r) std::memcpy(out + r * kRowBytes, from + r * blockRowBytes, kRowBytes);
}

}  // namespace

VekZTccbZoomReader::Held* VekZTccbZoomReader::Block(int32_t bx, int32_t by) {
  for (Held& h : m_Held)
    if (h.used && h.block.m_BlockX == bx && h.block.m_BlockY == by) return &h;
  // Blocks are copied from as soon as they are locked, so a slot given up here may even be
  // one the same fetch used already.
  Held* held = &m_Held[m_Next];
  m_Next = (m_Next + 1) % kHeld;
  if (held->used) m_pTccb->UnlockPixelBlock(&held->block, 0);
  held->used = m_pTccb->LockPixelBlockForReference(&held->block, bx, by) == 0;
  return held->used ? held : nullptr;
}

int16_t VekZTccbZoomReader::Fetch(const _VEKZRECT& rect, unsigned char* out) {
  const int32_t W = m_pTccb->m_BlockWidth, H = m_pTccb->m_BlockHeight;
  const size_t B = static_cast<size_t>(m_pTccb->m_BytesPerPixel);
  const int32_t bx0 = VekZTccbFloorDiv(rect.left, W), bx1 = VekZTccbFloorDiv(rect.right - 1, W);
  const int32_t by0 = VekZTccbFloorDiv(rect.top, H), by1 = VekZTccbFloorDiv(rect.bottom - 1, H);
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (bx0 == bx1 && by0 == by1) {
    // The usual case: the whole neighbourhood in one block.
    Held* held = Block(bx0, by0);
    if (!held) return 1;
    const size_t blockRow = static_cast<size_t>(W) * B;
    const unsigned char* from = held->block.m_pPixel +
                                static_cast<size_t>(rect.top - int64_t{by0} * H) * blockRow +
                                static_cast<size_t>(rect.left - int64_t{bx0} * W) * B;
    switch (static_cast<size_t>(w) * B) {
      case 8:
        VekZZoomRows<8>(out, from, blockRow, h);
        return 0;
      case 16:
        VekZZoomRows<16>(out, from, blockRow, h);
        return 0;
      case 24:
        VekZZoomRows<24>(out, from, blockRow, h);
        return 0;
      case 48:
        VekZZoomRows<48>(out, from, blockRow, h);
        return 0;
      default:
        break;  // copied part by part below
    }
  }
  // More blocks than can be held (pages smaller than the neighbourhood): the plain copy.
  if ((int64_t{bx1} - bx0 + 1) * (int64_t{by1} - by0 + 1) > kHeld) {
    End();
    return m_pTccb->GetPixel(rect, _VEKZRECT{0, 0, w, h}, out, _VEKZPOINT{w, h}) == 0 ? 0 : 1;
  }
  for (int32_t by = by0; by <= by1; ++by)
    for (int32_t bx = bx0; bx <= bx1; ++bx) {
      Held* held = Block(bx, by);
      if (!held) return 1;
      const int64_t ox = int64_t{bx} * W, oy = int64_t{by} * H;
      const int64_t l = std::max<int64_t>(rect.left, ox), r = std::min<int64_t>(rect.right, ox + W);
      const int64_t t = std::max<int64_t>(rect.top, oy), b = std::min<int64_t>(rect.bottom, oy + H);
      for (int64_t yy = t; yy < b; ++yy)
        std::memcpy(out + (static_cast<size_t>(yy - rect.top) * w + static_cast<size_t>(l - rect.left)) * B,
                    held->block.m_pPixel + (static_cast<size_t>(yy - oy) * W + static_cast<size_t>(l - ox)) * B,
                    static_cast<size_t>(r - l) * B);
    }
  return 0;
}
