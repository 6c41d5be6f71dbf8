// The four line kernels of the rotate filter. Each output pixel is mapped back into the
// source (fixed point up to a side of 65535, double precision beyond), its neighbourhood is
// gathered from the copy (neighbours outside the source read the blank samples), and each
// channel is interpolated. The kernels are templates over the sample type, the channel count
// and the way the copy is read: straight from the in-memory lines, or pixel by pixel through
// GetBufferedPixel for a tiled buffer. Both readers give the same samples.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekFRotate.h"
#include "VekFToneLanes.h"

// The kernels' view of the filter's members.
struct VekFRotateKernelAccess {
  static const VekFRotate& Of(const VekFRotate& r) { return r; }
  static unsigned char* const* Lines(const VekFRotate& r) { return r.m_ppSrcLines; }
  static VekZTccb* Tccb(const VekFRotate& r) { return r.m_pTccb; }
  static int32_t Width(const VekFRotate& r) { return r.m_nSrcWidth; }
  static int32_t Height(const VekFRotate& r) { return r.m_nSrcHeight; }
  static int32_t PixelBytes(const VekFRotate& r) { return r.m_nSrcPixelBytes; }
  static const int32_t* Blank(const VekFRotate& r) { return r.m_nBlank; }
  static const double* BlankD(const VekFRotate& r) { return r.m_dBlank; }
  // The in-memory copy's lines lie in one block, one line every LineBytes.
  static const unsigned char* Copy(const VekFRotate& r) { return r.m_pCopy; }
  static int32_t LineBytes(const VekFRotate& r) { return r.m_nLineBytes; }
  static bool Vector(const VekFRotate& r) { return r.m_bVectorKernels; }
};

namespace vekf_rotate_kernels {

#define VEKF_ROTATE_INLINE inline __attribute__((always_inline))

template <typename T>
inline int32_t Load(const unsigned char* p, int32_t c) {
  T v;
  std::memcpy(&v, p + sizeof(T) * static_cast<size_t>(c), sizeof(T));
  return v;
}

template <typename T>
inline void Store(unsigned char* line, size_t index, int32_t value) {
  if (value < 0) value = 0;
  if constexpr (sizeof(T) == 1) {
    line[index] = static_cast<unsigned char>(value > 255 ? 255 : value);
  } else {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(line + 2 * index, &v, 2);
  }
}

// Reads the in-memory copy.
template <typename T, int CH>
struct MemReader {
  unsigned char* const* lines;
  int32_t w, h, pb;
  const int32_t* blank;
  // All samples of pixel (x, y), or the blank samples outside the source.
  inline void Pixel(int64_t x, int64_t y, int32_t* out) const {
    if (x < 0 || y < 0 || x >= w || y >= h) {
      for (int c = 0; c < CH; ++c) out[c] = blank[c];
      return;
    }
    const unsigned char* p = lines[y] + static_cast<size_t>(x) * static_cast<size_t>(pb);
    for (int c = 0; c < CH; ++c) out[c] = Load<T>(p, c);
  }
  // Whether the block x .. x + n - 1, y .. y + m - 1 lies inside the source.
  inline bool Inside(int64_t x, int64_t y, int n, int m) const { return x >= 0 && y >= 0 && x + n <= w && y + m <= h; }
  // Pixel (x, y) known to be inside.
  inline const unsigned char* At(int64_t x, int64_t y) const {
    return lines[y] + static_cast<size_t>(x) * static_cast<size_t>(pb);
  }
  // The lines' block and its line step (null when the lines are not one block).
  const unsigned char* copy;
  int64_t lineBytes;
  static constexpr bool kDirect = true;
};

// Reads through the filter's GetBufferedPixel (the tiled buffer); a failed read gives blank.
template <typename T, int CH>
struct PixelReader {
  const VekFRotate* self;
  int32_t w, h;
  const int32_t* blank;
  inline void Pixel(int64_t x, int64_t y, int32_t* out) const {
    const unsigned char* p = (x < 0 || y < 0 || x >= w || y >= h)
                                 ? nullptr
                                 : self->GetBufferedPixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
    if (p == nullptr) {
      for (int c = 0; c < CH; ++c) out[c] = blank[c];
      return;
    }
    for (int c = 0; c < CH; ++c) out[c] = Load<T>(p, c);
  }
  inline bool Inside(int64_t, int64_t, int, int) const { return false; }
  inline const unsigned char* At(int64_t, int64_t) const { return nullptr; }
  const unsigned char* copy = nullptr;
  int64_t lineBytes = 0;
  static constexpr bool kDirect = false;
};

// ---- reductions ----

inline bool Smooth(const int32_t* p, int32_t t) {
  for (int k = 0; k < 5; ++k) {
    const int32_t d = p[k] - p[k + 1];
    if (d > t || d < -t) return false;
  }
  for (int k = 0; k < 4; ++k) {
    const int32_t d = p[k] - p[k + 2];
    if (d > t || d < -t) return false;
  }
  return true;
}

// Plain linear between a and b at t / 1024.
inline int32_t Pair(int32_t a, int32_t b, int32_t t) {
  if (a == b) return b;
  return static_cast<int32_t>((int64_t{a} * (1024 - t) + int64_t{b} * t) / 1024);
}

// Linear between a and b at t / 1024, each weighted by its alpha (plain when the alphas are
// equal); the weights of 16-bit samples are brought down by 4096 first.
template <bool kWide>
inline int32_t AlphaPair(int32_t a, int32_t b, int32_t alphaA, int32_t alphaB, int32_t t) {
  if (alphaA == alphaB) return Pair(a, b, t);
  int64_t wa = int64_t{1024 - t} * alphaA, wb = int64_t{t} * alphaB;
  if constexpr (kWide) {
    wa /= 4096;
    wb /= 4096;
  }
  if (a == b) return a;
  if (wa == 0) return b;
  if (wb == 0) return a;
  return static_cast<int32_t>((int64_t{a} * wa + int64_t{b} * wb) / (wa + wb));
}

template <bool kWide>
inline int32_t Cubic(VekZAreaBase& area, const int32_t* p, int32_t f) {
  return kWide ? area.CalcPixel16(p, f) : area.CalcPixel(p, f);
}

// Six values reduced to one at f / 1024: linear between the middle two on smooth data, else
// the six-tap cubic.
template <bool kWide>
inline int32_t Reduce(VekZAreaBase& area, const int32_t* p, int32_t f) {
  constexpr int32_t kThreshold = kWide ? 512 : 32;
  if (Smooth(p, kThreshold)) return Pair(p[2], p[3], f);
  return Cubic<kWide>(area, p, f);
}

// ---- positions ----

// The source position of output pixel i of a line, and its step, in fixed point or double.
struct FixedLine {
  int64_t u, v, du, dv;
};

inline FixedLine FixedStart(int64_t D, int64_t line, int32_t sin10, int32_t cos10, int32_t cx15, int32_t cy15) {
  const int64_t dy = 32 * line - 16 * D;
  const int64_t dx = -16 * D;
  FixedLine f;
  f.u = dx * cos10 + dy * sin10 + cx15;
  f.v = dy * cos10 - dx * sin10 + cy15;
  f.du = 32 * int64_t{cos10};
  f.dv = -32 * int64_t{sin10};
  return f;
}

// One sampled pixel position: the top-left neighbour and the fractions.
struct Where {
  int64_t x0, y0;
  int32_t fx, fy;
};

// ---- the kernels, per pixel ----

// Two neighbouring four-channel pixels spread into 64-bit words of two 32-bit lanes: lo holds
// channels 0 and 2, hi channels 1 and 3.
template <typename T>
VEKF_ROTATE_INLINE void SpreadRow(const unsigned char* p, uint64_t* lo, uint64_t* hi) {
  if constexpr (sizeof(T) == 1) {
    uint32_t px[2];
    std::memcpy(px, p, 8);
    for (int i = 0; i < 2; ++i) {
      lo[i] = uint64_t{px[i] & 0xFFu} | (uint64_t{px[i] & 0xFF0000u} << 16);
      hi[i] = uint64_t{(px[i] >> 8) & 0xFFu} | (uint64_t{px[i] >> 24} << 32);
    }
  } else {
    uint64_t px[2];
    std::memcpy(px, p, 16);
    for (int i = 0; i < 2; ++i) {
      lo[i] = px[i] & 0x0000FFFF0000FFFFull;
      hi[i] = (px[i] >> 16) & 0x0000FFFF0000FFFFull;
    }
  }
}

template <typename T>
VEKF_ROTATE_INLINE void StoreFour(unsigned char* out, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
  if constexpr (sizeof(T) == 1) {
    out[0] = static_cast<unsigned char>(c0);
    out[1] = static_cast<unsigned char>(c1);
    out[2] = static_cast<unsigned char>(c2);
    out[3] = static_cast<unsigned char>(c3);
  } else {
    const uint16_t v[4] = {static_cast<uint16_t>(c0), static_cast<uint16_t>(c1), static_cast<uint16_t>(c2),
                           static_cast<uint16_t>(c3)};
    std::memcpy(out, v, 8);
  }
}

// The plain pairs of four channels in 1/1024 (vertically, then horizontally) over the spread
// 2 x 2 neighbourhood, two channels per 64-bit word: lanes stay below 2^27 and are brought
// back to 16 bits after each step. Samples are not negative, so the shift is the truncating
// division, and a pair of equal samples gives that sample.
template <typename T>
VEKF_ROTATE_INLINE void PlainPairs(const uint64_t* lo, const uint64_t* hi, int32_t fx32, int32_t fy32, unsigned char* out) {
  constexpr uint64_t kLanes = 0x0000FFFF0000FFFFull;
  const uint64_t fx = static_cast<uint64_t>(fx32), fy = static_cast<uint64_t>(fy32);
  const uint64_t la = ((lo[0] * (1024 - fy) + lo[2] * fy) >> 10) & kLanes;
  const uint64_t ra = ((lo[1] * (1024 - fy) + lo[3] * fy) >> 10) & kLanes;
  const uint64_t lb = ((hi[0] * (1024 - fy) + hi[2] * fy) >> 10) & kLanes;
  const uint64_t rb = ((hi[1] * (1024 - fy) + hi[3] * fy) >> 10) & kLanes;
  const uint64_t a = ((la * (1024 - fx) + ra * fx) >> 10) & kLanes;
  const uint64_t b = ((lb * (1024 - fx) + rb * fx) >> 10) & kLanes;
  StoreFour<T>(out, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(a >> 32),
               static_cast<uint32_t>(b >> 32));
}

// Whether each of the four channels of the 6 x 6 block from (x, y) (inside the copy) spans at
// most `threshold` (then every six-tap reduction of it takes the smooth path, and so does the
// reduction of the column results, which lie in the same span), and whether alpha is the same
// everywhere.
template <typename T, class R>
VEKF_ROTATE_INLINE bool BlockSmooth(const R& r, int64_t x, int64_t y, int32_t threshold, bool* alphaConstant) {
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 1) {
    __m128i mn0 = _mm_set1_epi8(-1), mx0 = _mm_setzero_si128(), mn1 = mn0, mx1 = mx0;
    for (int j = 0; j < 6; ++j) {
      const unsigned char* p = r.At(x, y + j);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
      mn0 = _mm_min_epu8(mn0, a);
      mx0 = _mm_max_epu8(mx0, a);
      mn1 = _mm_min_epu8(mn1, b);
      mx1 = _mm_max_epu8(mx1, b);
    }
    // Fold the six pixels onto the first: pixels 0..3 of the first register, 4..5 of the second.
    mn0 = _mm_min_epu8(mn0, _mm_srli_si128(mn0, 8));
    mn0 = _mm_min_epu8(mn0, _mm_srli_si128(mn0, 4));
    mn1 = _mm_min_epu8(mn1, _mm_srli_si128(mn1, 4));
    mx0 = _mm_max_epu8(mx0, _mm_srli_si128(mx0, 8));
    mx0 = _mm_max_epu8(mx0, _mm_srli_si128(mx0, 4));
    mx1 = _mm_max_epu8(mx1, _mm_srli_si128(mx1, 4));
    const __m128i range = _mm_subs_epu8(_mm_max_epu8(mx0, mx1), _mm_min_epu8(mn0, mn1));
    const uint32_t spans = static_cast<uint32_t>(_mm_cvtsi128_si32(range));
    *alphaConstant = (spans >> 24) == 0;
    for (int c = 0; c < 4; ++c)
      if (static_cast<int32_t>((spans >> (8 * c)) & 0xFF) > threshold) return false;
    return true;
  } else {
    // Unsigned 16-bit minima and maxima through the signed ones, the sign bit flipped.
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    __m128i mn = _mm_set1_epi16(0x7FFF), mx = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (int j = 0; j < 6; ++j) {
      const unsigned char* p = r.At(x, y + j);
      for (int k = 0; k < 3; ++k) {
        const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), flip);
        mn = _mm_min_epi16(mn, a);
        mx = _mm_max_epi16(mx, a);
      }
    }
    mn = _mm_min_epi16(mn, _mm_srli_si128(mn, 8));
    mx = _mm_max_epi16(mx, _mm_srli_si128(mx, 8));
    const __m128i range = _mm_sub_epi16(mx, mn);  // mx >= mn: the unsigned span
    uint16_t spans[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(spans), range);
    *alphaConstant = spans[3] == 0;
    for (int c = 0; c < 4; ++c)
      if (static_cast<int32_t>(spans[c]) > threshold) return false;
    return true;
  }
#else
  int32_t mn[4], mx[4];
  for (int c = 0; c < 4; ++c) {
    mn[c] = Load<T>(r.At(x, y), c);
    mx[c] = mn[c];
  }
  for (int j = 0; j < 6; ++j)
    for (int k = 0; k < 6; ++k) {
      const unsigned char* p = r.At(x + k, y + j);
      for (int c = 0; c < 4; ++c) {
        const int32_t v = Load<T>(p, c);
        mn[c] = v < mn[c] ? v : mn[c];
        mx[c] = v > mx[c] ? v : mx[c];
      }
    }
  *alphaConstant = mx[3] == mn[3];
  for (int c = 0; c < 4; ++c)
    if (mx[c] - mn[c] > threshold) return false;
  return true;
#endif
}

// Bilinear, all channels alike, weights in 1/32768.
template <typename T, int CH, class R>
VEKF_ROTATE_INLINE void Linear32768(const R& r, const Where& w, unsigned char* out) {
  const uint32_t fx = static_cast<uint32_t>(w.fx), fy = static_cast<uint32_t>(w.fy);
  const uint32_t w00 = (32768 - fx) * (32768 - fy) / 32768, w10 = fx * (32768 - fy) / 32768;
  const uint32_t w11 = fx * fy / 32768, w01 = (32768 - fx) * fy / 32768;
  if constexpr (CH == 4 && R::kDirect) {
    if (r.Inside(w.x0, w.y0, 2, 2)) {
      // Two channels per 64-bit product: each lane's sum stays below 2^31.
      uint64_t lo[4], hi[4];
      SpreadRow<T>(r.At(w.x0, w.y0), lo, hi);
      SpreadRow<T>(r.At(w.x0, w.y0 + 1), lo + 2, hi + 2);
      // lo / hi [0] = (x0, y0), [1] = (x0 + 1, y0), [2] = (x0, y0 + 1), [3] = (x0 + 1, y0 + 1)
      const uint64_t a = w00 * lo[0] + w10 * lo[1] + w11 * lo[3] + w01 * lo[2];
      const uint64_t b = w00 * hi[0] + w10 * hi[1] + w11 * hi[3] + w01 * hi[2];
      StoreFour<T>(out, static_cast<uint32_t>(a) >> 15, static_cast<uint32_t>(b) >> 15, static_cast<uint32_t>(a >> 47),
                   static_cast<uint32_t>(b >> 47));
      return;
    }
  }
  int32_t s00[CH], s10[CH], s11[CH], s01[CH];
  if (R::kDirect && r.Inside(w.x0, w.y0, 2, 2)) {
    const unsigned char* a = r.At(w.x0, w.y0);
    const unsigned char* b = r.At(w.x0, w.y0 + 1);
    for (int c = 0; c < CH; ++c) {
      s00[c] = Load<T>(a, c);
      s10[c] = Load<T>(a + sizeof(T) * CH, c);
      s01[c] = Load<T>(b, c);
      s11[c] = Load<T>(b + sizeof(T) * CH, c);
    }
  } else {
    r.Pixel(w.x0, w.y0, s00);
    r.Pixel(w.x0 + 1, w.y0, s10);
    r.Pixel(w.x0 + 1, w.y0 + 1, s11);
    r.Pixel(w.x0, w.y0 + 1, s01);
  }
  for (int c = 0; c < CH; ++c) {
    const uint32_t sum = w00 * static_cast<uint32_t>(s00[c]) + w10 * static_cast<uint32_t>(s10[c]) +
                         w11 * static_cast<uint32_t>(s11[c]) + w01 * static_cast<uint32_t>(s01[c]);
    const uint32_t v = sum >> 15;
    if constexpr (sizeof(T) == 1) {
      out[c] = static_cast<unsigned char>(v);
    } else {
      const uint16_t v16 = static_cast<uint16_t>(v);
      std::memcpy(out + 2 * c, &v16, 2);
    }
  }
}

// Bilinear in double precision (sides beyond 65535).
template <typename T, int CH, class R>
inline void LinearDouble(const R& r, int64_t x0, int64_t y0, double fx, double fy, unsigned char* out) {
  const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w11 = fx * fy, w01 = (1 - fx) * fy;
  int32_t s00[CH], s10[CH], s11[CH], s01[CH];
  r.Pixel(x0, y0, s00);
  r.Pixel(x0 + 1, y0, s10);
  r.Pixel(x0 + 1, y0 + 1, s11);
  r.Pixel(x0, y0 + 1, s01);
  for (int c = 0; c < CH; ++c) {
    const double s = w00 * s00[c] + w10 * s10[c] + w11 * s11[c] + w01 * s01[c];
    const uint32_t v = static_cast<uint32_t>(static_cast<int64_t>(s));
    if constexpr (sizeof(T) == 1) {
      out[c] = static_cast<unsigned char>(v);
    } else {
      const uint16_t v16 = static_cast<uint16_t>(v);
      std::memcpy(out + 2 * c, &v16, 2);
    }
  }
}

// The 6 x 6 neighbourhood around (x0, y0): block[row][column][channel], rows y0 - 2 .. y0 + 3,
// columns x0 - 2 .. x0 + 3.
template <typename T, int CH, class R>
inline void Gather6(const R& r, int64_t x0, int64_t y0, int32_t (*block)[6][4]) {
  if (R::kDirect && r.Inside(x0 - 2, y0 - 2, 6, 6)) {
    for (int j = 0; j < 6; ++j) {
      const unsigned char* p = r.At(x0 - 2, y0 - 2 + j);
      for (int k = 0; k < 6; ++k)
        for (int c = 0; c < CH; ++c) block[j][k][c] = Load<T>(p + sizeof(T) * CH * k, c);
    }
    return;
  }
  for (int j = 0; j < 6; ++j)
    for (int k = 0; k < 6; ++k) r.Pixel(x0 - 2 + k, y0 - 2 + j, block[j][k]);
}

// Six-tap cubic with the linear fallback, all channels alike.
template <typename T, int CH, class R>
inline void Cubic6(const R& r, VekZAreaBase& area, const Where& w, unsigned char* out, size_t index) {
  constexpr bool kWide = sizeof(T) == 2;
  if constexpr (CH == 4 && R::kDirect) {
    bool alphaConstant;
    if (r.Inside(w.x0 - 2, w.y0 - 2, 6, 6) && BlockSmooth<T>(r, w.x0 - 2, w.y0 - 2, kWide ? 512 : 32, &alphaConstant)) {
      uint64_t lo[4], hi[4];
      SpreadRow<T>(r.At(w.x0, w.y0), lo, hi);
      SpreadRow<T>(r.At(w.x0, w.y0 + 1), lo + 2, hi + 2);
      PlainPairs<T>(lo, hi, w.fx, w.fy, out + index * sizeof(T));
      return;
    }
  }
  int32_t block[6][6][4];
  Gather6<T, CH>(r, w.x0, w.y0, block);
  for (int c = 0; c < CH; ++c) {
    int32_t cols[6];
    for (int k = 0; k < 6; ++k) {
      const int32_t p[6] = {block[0][k][c], block[1][k][c], block[2][k][c],
                            block[3][k][c], block[4][k][c], block[5][k][c]};
      cols[k] = Reduce<kWide>(area, p, w.fy);
    }
    Store<T>(out, index + static_cast<size_t>(c), Reduce<kWide>(area, cols, w.fx));
  }
}

// Bilinear with colours weighted by the neighbours' alpha (four channels).
template <typename T, class R>
VEKF_ROTATE_INLINE void AlphaLinear(const R& r, const Where& w, unsigned char* out, size_t index) {
  constexpr bool kWide = sizeof(T) == 2;
  if constexpr (R::kDirect) {
    if (r.Inside(w.x0, w.y0, 2, 2)) {
      uint64_t lo[4], hi[4];
      SpreadRow<T>(r.At(w.x0, w.y0), lo, hi);
      SpreadRow<T>(r.At(w.x0, w.y0 + 1), lo + 2, hi + 2);
      // hi's upper lane is alpha: with four equal alphas every step is the plain pair.
      const uint64_t alpha = hi[0] >> 32;
      if ((hi[1] >> 32) == alpha && (hi[2] >> 32) == alpha && (hi[3] >> 32) == alpha) {
        PlainPairs<T>(lo, hi, w.fx, w.fy, out + index * sizeof(T));
        return;
      }
    }
  }
  int32_t d[4], e[4], f[4], g[4];
  r.Pixel(w.x0, w.y0, d);
  r.Pixel(w.x0, w.y0 + 1, f);
  r.Pixel(w.x0 + 1, w.y0, e);
  r.Pixel(w.x0 + 1, w.y0 + 1, g);
  const int32_t fx = w.fx, fy = w.fy;
  const int32_t left = Pair(d[3], f[3], fy), right = Pair(e[3], g[3], fy);
  Store<T>(out, index + 3, Pair(left, right, fx));
  for (int c = 2; c >= 0; --c) {
    const int32_t l = AlphaPair<kWide>(d[c], f[c], d[3], f[3], fy);
    const int32_t rr = AlphaPair<kWide>(e[c], g[c], e[3], g[3], fy);
    Store<T>(out, index + static_cast<size_t>(c), AlphaPair<kWide>(l, rr, left, right, fx));
  }
}

// Six-tap cubic, alpha-aware (four channels).
template <typename T, class R>
inline void AlphaCubic6(const R& r, VekZAreaBase& area, const Where& w, unsigned char* out, size_t index) {
  constexpr bool kWide = sizeof(T) == 2;
  constexpr int32_t kThreshold = kWide ? 512 : 32;
  if constexpr (R::kDirect) {
    // Alpha the same everywhere and every channel smooth: each alpha-weighted step is the
    // plain pair, as in the six-tap kernel.
    bool alphaConstant;
    if (r.Inside(w.x0 - 2, w.y0 - 2, 6, 6) && BlockSmooth<T>(r, w.x0 - 2, w.y0 - 2, kThreshold, &alphaConstant) &&
        alphaConstant) {
      uint64_t lo[4], hi[4];
      SpreadRow<T>(r.At(w.x0, w.y0), lo, hi);
      SpreadRow<T>(r.At(w.x0, w.y0 + 1), lo + 2, hi + 2);
      PlainPairs<T>(lo, hi, w.fx, w.fy, out + index * sizeof(T));
      return;
    }
  }
  int32_t block[6][6][4];
  Gather6<T, 4>(r, w.x0, w.y0, block);
  int32_t a2[6], a3[6], reduced[6];
  bool alphaConstant = false;
  for (int k = 0; k < 6; ++k) {
    const int32_t p[6] = {block[0][k][3], block[1][k][3], block[2][k][3],
                          block[3][k][3], block[4][k][3], block[5][k][3]};
    a2[k] = p[2];
    a3[k] = p[3];
    alphaConstant = p[0] == p[1] && p[1] == p[2] && p[2] == p[3] && p[3] == p[4] && p[4] == p[5];
    reduced[k] = Reduce<kWide>(area, p, w.fy);
  }
  Store<T>(out, index + 3, Reduce<kWide>(area, reduced, w.fx));
  for (int c = 2; c >= 0; --c) {
    int32_t cols[6];
    for (int k = 0; k < 6; ++k) {
      const int32_t p[6] = {block[0][k][c], block[1][k][c], block[2][k][c],
                            block[3][k][c], block[4][k][c], block[5][k][c]};
      if (!Smooth(p, kThreshold) && alphaConstant)
        cols[k] = Cubic<kWide>(area, p, w.fy);
      else
        cols[k] = AlphaPair<kWide>(p[2], p[3], a2[k], a3[k], w.fy);
    }
    int32_t v;
    if (!Smooth(cols, kThreshold) && alphaConstant)
      v = Cubic<kWide>(area, cols, w.fx);
    else
      v = AlphaPair<kWide>(cols[2], cols[3], reduced[2], reduced[3], w.fx);
    Store<T>(out, index + static_cast<size_t>(c), v);
  }
}

// ---- eight output pixels at a time (AVX2), 8-bit four-channel sources in memory ----
//
// Runs of the linear kernel (K 1) and of the alpha-weighted linear kernel (K 3) whose 2 x 2
// neighbourhoods lie inside the source; the results are those of Linear32768 and of the
// equal-alpha PlainPairs, byte for byte. A run stops before the first block of eight that
// leaves the source (or, for K 3, has a pixel whose four neighbours differ in alpha); the
// caller handles such pixels one by one.

#if defined(__x86_64__)

// Whether the 2 x 2 neighbourhood of the position (u, v) in 1/32768 pixel lies inside.
inline bool RotateVecInside(int64_t u, int64_t v, int64_t w, int64_t h) {
  const int64_t x0 = u >> 15, y0 = v >> 15;
  return x0 >= 0 && y0 >= 0 && x0 + 2 <= w && y0 + 2 <= h;
}

// Four 8-byte loads (pixel x0 and x0 + 1 of a line): [a b | c d] in 64-bit units.
__attribute__((target("avx2"))) inline __m256i RotateVecLoad4(const unsigned char* p, const int32_t* o) {
  const auto pair = [p](int32_t a, int32_t b) {
    const __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + a)));
    return _mm_castpd_si128(_mm_loadh_pd(low, reinterpret_cast<const double*>(p + b)));
  };
  const __m128i ab = pair(o[0], o[1]);
  const __m128i cd = pair(o[2], o[3]);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(ab), cd, 1);
}

// Whether each pixel's four neighbours (two 8-byte pairs, top and bottom) share one alpha.
__attribute__((target("avx2"))) inline bool RotateVecAlphaEqual(__m256i top, __m256i bottom) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<int64_t>(0xFF000000FF000000ull));
  const __m256i at = _mm256_and_si256(top, mask), ab = _mm256_and_si256(bottom, mask);
  const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi64(at, ab),
                                        _mm256_cmpeq_epi32(at, _mm256_shuffle_epi32(at, _MM_SHUFFLE(2, 3, 0, 1))));
  return _mm256_movemask_epi8(same) == -1;
}

// Four 32-bit results of pixels [p | q] (two 128-bit lanes) from the 8-byte pairs `top` and
// `bottom` of those pixels (the low or high 64 bits of each lane, by `high`).
template <int K>
__attribute__((target("avx2"))) inline __m256i RotateVecPair(__m256i top, __m256i bottom, __m256i wA, __m256i wB,
                                                             bool high) {
  if constexpr (K == 1) {
    // Samples of x0 and x0 + 1 side by side as 16-bit pairs; weights (w00, w10) and (w01, w11).
    const __m256i pick =
        high ? _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,  //
                                8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1)
             : _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(top, pick), wA),
                                         _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, pick), wB));
    // A weight of 32768 (both fractions 0, the other weights 0) entered the product as
    // -32768: the sum's magnitude is the unsigned sum.
    return _mm256_srli_epi32(_mm256_abs_epi32(sum), 15);
  } else {
    // Top and bottom samples side by side: the left column's pairs, then the right column's.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i both = high ? _mm256_unpackhi_epi8(top, bottom) : _mm256_unpacklo_epi8(top, bottom);
    const __m256i left = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(both, zero), wA), 10);
    const __m256i right = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi8(both, zero), wA), 10);
    return _mm256_srli_epi32(_mm256_madd_epi16(_mm256_or_si256(left, _mm256_slli_epi32(right, 16)), wB), 10);
  }
}

// Output pixels from (u, v), stepping (du, dv), at most `count`: the number done (a multiple
// of eight).
template <int K>
__attribute__((target("avx2"))) int32_t RotateVecRun(const unsigned char* copy, int64_t lineBytes, int64_t w, int64_t h,
                                                     int64_t u, int64_t v, int64_t du, int64_t dv, int32_t count,
                                                     unsigned char* out) {
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i stepU = _mm256_mullo_epi32(steps, _mm256_set1_epi32(static_cast<int32_t>(du)));
  const __m256i stepV = _mm256_mullo_epi32(steps, _mm256_set1_epi32(static_cast<int32_t>(dv)));
  const __m256i line = _mm256_set1_epi32(static_cast<int32_t>(lineBytes));
  const __m256i fraction = _mm256_set1_epi32(K == 1 ? 32767 : 1023);
  const __m256i one = _mm256_set1_epi32(K == 1 ? 32768 : 1024);
  const __m256i lane02 = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2), lane13 = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const __m256i lane46 = _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6), lane57 = _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7);
  const unsigned char* below = copy + lineBytes;
  int32_t done = 0;
  for (; done + 8 <= count; done += 8, u += 8 * du, v += 8 * dv) {
    if (!RotateVecInside(u, v, w, h) || !RotateVecInside(u + 7 * du, v + 7 * dv, w, h)) break;
    // Every position of the block lies in 0 .. 2^31 - 1: 32-bit lanes hold them exactly.
    const __m256i U = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(u)), stepU);
    const __m256i V = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(v)), stepV);
    const __m256i x0 = _mm256_srli_epi32(U, 15), y0 = _mm256_srli_epi32(V, 15);
    alignas(32) int32_t offsets[8];
    // The copy holds at most 2^31 - 1 bytes.
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets),
                       _mm256_add_epi32(_mm256_mullo_epi32(y0, line), _mm256_slli_epi32(x0, 2)));
    const __m256i top0 = RotateVecLoad4(copy, offsets), top1 = RotateVecLoad4(copy, offsets + 4);
    const __m256i bottom0 = RotateVecLoad4(below, offsets), bottom1 = RotateVecLoad4(below, offsets + 4);
    __m256i wA, wB;
    if constexpr (K == 1) {
      const __m256i fx = _mm256_and_si256(U, fraction), fy = _mm256_and_si256(V, fraction);
      const __m256i gx = _mm256_sub_epi32(one, fx), gy = _mm256_sub_epi32(one, fy);
      const __m256i w00 = _mm256_srli_epi32(_mm256_mullo_epi32(gx, gy), 15);
      const __m256i w10 = _mm256_srli_epi32(_mm256_mullo_epi32(fx, gy), 15);
      const __m256i w11 = _mm256_srli_epi32(_mm256_mullo_epi32(fx, fy), 15);
      const __m256i w01 = _mm256_srli_epi32(_mm256_mullo_epi32(gx, fy), 15);
      wA = _mm256_or_si256(w00, _mm256_slli_epi32(w10, 16));
      wB = _mm256_or_si256(w01, _mm256_slli_epi32(w11, 16));
    } else {
      if (!RotateVecAlphaEqual(top0, bottom0) || !RotateVecAlphaEqual(top1, bottom1)) break;
      const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(U, 5), fraction);
      const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(V, 5), fraction);
      wA = _mm256_or_si256(_mm256_sub_epi32(one, fy), _mm256_slli_epi32(fy, 16));
      wB = _mm256_or_si256(_mm256_sub_epi32(one, fx), _mm256_slli_epi32(fx, 16));
    }
    const __m256i r02 = RotateVecPair<K>(top0, bottom0, _mm256_permutevar8x32_epi32(wA, lane02),
                                         _mm256_permutevar8x32_epi32(wB, lane02), false);
    const __m256i r13 = RotateVecPair<K>(top0, bottom0, _mm256_permutevar8x32_epi32(wA, lane13),
                                         _mm256_permutevar8x32_epi32(wB, lane13), true);
    const __m256i r46 = RotateVecPair<K>(top1, bottom1, _mm256_permutevar8x32_epi32(wA, lane46),
                                         _mm256_permutevar8x32_epi32(wB, lane46), false);
    const __m256i r57 = RotateVecPair<K>(top1, bottom1, _mm256_permutevar8x32_epi32(wA, lane57),
                                         _mm256_permutevar8x32_epi32(wB, lane57), true);
    // Bytes of pixels 0 1 4 5 | 2 3 6 7, put in order.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(r02, r13), _mm256_packus_epi32(r46, r57));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * static_cast<size_t>(done)),
                        _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return done;
}

// The linear kernels on 16-bit four-channel sources: the same runs, a pixel's four channels
// of its left and right neighbours in the two halves of a register, 32-bit products (a sum
// stays below 32768 x 65536). K 1: the four weighted samples, to be added across the halves
// and brought down by 2^15; K 3 (equal alphas, else *unequal is set): the two columns'
// vertical pairs, weighted across, to be added and brought down by 2^10.
template <int K>
__attribute__((target("avx2"))) inline __m256i RotateVec16Pixel(const unsigned char* copy, int64_t lineBytes, int64_t u,
                                                                 int64_t v, uint32_t* unequal) {
  const unsigned char* p = copy + (v >> 15) * lineBytes + (u >> 15) * 8;
  const __m256i top = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i bottom = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lineBytes)));
  if constexpr (K == 1) {
    const int32_t fx = static_cast<int32_t>(u & 32767), fy = static_cast<int32_t>(v & 32767);
    // (32768 - fx) for the left neighbour, fx for the right.
    const __m256i across = _mm256_blend_epi32(_mm256_set1_epi32(32768 - fx), _mm256_set1_epi32(fx), 0xF0);
    const __m256i wTop = _mm256_srli_epi32(_mm256_mullo_epi32(across, _mm256_set1_epi32(32768 - fy)), 15);
    const __m256i wBottom = _mm256_srli_epi32(_mm256_mullo_epi32(across, _mm256_set1_epi32(fy)), 15);
    return _mm256_add_epi32(_mm256_mullo_epi32(top, wTop), _mm256_mullo_epi32(bottom, wBottom));
  } else {
    uint16_t alpha[4];
    std::memcpy(alpha, p + 6, 2);
    std::memcpy(alpha + 1, p + 14, 2);
    std::memcpy(alpha + 2, p + lineBytes + 6, 2);
    std::memcpy(alpha + 3, p + lineBytes + 14, 2);
    *unequal |= static_cast<uint32_t>((alpha[0] ^ alpha[1]) | (alpha[0] ^ alpha[2]) | (alpha[0] ^ alpha[3]));
    const int32_t fx = static_cast<int32_t>((u >> 5) & 1023), fy = static_cast<int32_t>((v >> 5) & 1023);
    const __m256i columns = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(top, _mm256_set1_epi32(1024 - fy)),
                                                               _mm256_mullo_epi32(bottom, _mm256_set1_epi32(fy))),
                                              10);
    return _mm256_mullo_epi32(columns,
                              _mm256_blend_epi32(_mm256_set1_epi32(1024 - fx), _mm256_set1_epi32(fx), 0xF0));
  }
}

template <int K>
__attribute__((target("avx2"))) int32_t RotateVecRun16(const unsigned char* copy, int64_t lineBytes, int64_t w,
                                                       int64_t h, int64_t u, int64_t v, int64_t du, int64_t dv,
                                                       int32_t count, unsigned char* out) {
  int32_t done = 0;
  for (; done + 8 <= count; done += 8, u += 8 * du, v += 8 * dv) {
    if (!RotateVecInside(u, v, w, h) || !RotateVecInside(u + 7 * du, v + 7 * dv, w, h)) break;
    __m256i pairs[4];
    uint32_t unequal = 0;
    for (int k = 0; k < 4; ++k) {
      const __m256i a = RotateVec16Pixel<K>(copy, lineBytes, u + 2 * k * du, v + 2 * k * dv, &unequal);
      const __m256i b = RotateVec16Pixel<K>(copy, lineBytes, u + (2 * k + 1) * du, v + (2 * k + 1) * dv, &unequal);
      // Left plus right halves: pixels [2k | 2k + 1].
      pairs[k] = _mm256_srli_epi32(
          _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31)),
          K == 1 ? 15 : 10);
    }
    if (unequal != 0) break;
    // Pixels 0 2 | 1 3 and 4 6 | 5 7, put in order.
    unsigned char* o = out + 8 * static_cast<size_t>(done);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(pairs[0], pairs[1]), _MM_SHUFFLE(3, 1, 2, 0)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(pairs[2], pairs[3]), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return done;
}

#endif

// Narrows [*first, *last) to the indices of 0 .. D - 1 where `holds` is true, `holds` being
// monotone along the line (true on a prefix, a suffix, everywhere or nowhere).
template <class P>
inline void RotateNarrowRun(int32_t D, const P& holds, int32_t* first, int32_t* last) {
  const bool head = holds(0), tail = holds(D - 1);
  if (head && tail) return;
  if (!head && !tail) {
    *first = *last = 0;
    return;
  }
  // holds(lo) == head, holds(hi) == tail
  int32_t lo = 0, hi = D - 1;
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    (holds(mid) == head ? lo : hi) = mid;
  }
  if (head)
    *last = std::min(*last, hi);
  else
    *first = std::max(*first, hi);
}

// n copies of one pixel of `bytes` bytes from out on.
inline void RotateFillPixel(unsigned char* out, const unsigned char* pixel, size_t bytes, size_t n) {
  if (n == 0) return;
  std::memcpy(out, pixel, bytes);
  const size_t total = n * bytes;
  for (size_t done = bytes; done < total;) {
    const size_t step = std::min(done, total - done);
    std::memcpy(out + done, out, step);
    done += step;
  }
}

// One output line through kernel K (1 to 4) with reader R.
template <int K, typename T, int CH, class R>
void RotateLine(const VekFRotate& self, VekZAreaBase& area, const R& r, bool fixedPoint, int32_t D, int32_t line,
                int32_t sin10, int32_t cos10, int32_t cx15, int32_t cy15, double dSin, double dCos, double cx,
                double cy, double half, unsigned char* dst) {
  const int32_t W = VekFRotateKernelAccess::Width(self), H = VekFRotateKernelAccess::Height(self);
  constexpr size_t kPixelBytes = sizeof(T) * CH;
  unsigned char blankPixel[8];
  self.SetBlank(blankPixel);
  const auto blank = [&blankPixel](unsigned char* px) { std::memcpy(px, blankPixel, kPixelBytes); };
  if (fixedPoint) {
    const FixedLine start = FixedStart(D, line, sin10, cos10, cx15, cy15);
    // The neighbourhood of output pixel i, from its position (in 1/32768 pixel).
    const auto where = [](int64_t u, int64_t v) {
      Where w;
      if constexpr (K == 1) {
        w.x0 = u >> 15;
        w.y0 = v >> 15;
        w.fx = static_cast<int32_t>(u & 32767);
        w.fy = static_cast<int32_t>(v & 32767);
      } else {
        u /= 32;  // truncation toward zero, to 1/1024
        v /= 32;
        w.x0 = u >> 10;
        w.y0 = v >> 10;
        w.fx = static_cast<int32_t>(u & 1023);
        w.fy = static_cast<int32_t>(v & 1023);
      }
      return w;
    };
    // Whole-pixel blank: the linear kernel still blends pixels whose x0 or y0 is the size.
    // Each of the four bounds holds on a prefix or a suffix of the line (x0 and y0 follow the
    // linearly stepping positions monotonically), so the covered pixels are one run: the
    // intersection of the four, each found by bisection. Blank before and after the run, no
    // test inside it.
    const auto at = [&](int32_t i) { return where(start.u + i * start.du, start.v + i * start.dv); };
    constexpr int64_t kFar = K == 1 ? 1 : 0;
    int32_t first = 0, last = D;
    RotateNarrowRun(D, [&](int32_t i) { return at(i).x0 + 1 >= 0; }, &first, &last);
    RotateNarrowRun(D, [&](int32_t i) { return at(i).y0 + 1 >= 0; }, &first, &last);
    RotateNarrowRun(D, [&](int32_t i) { return at(i).x0 < W + kFar; }, &first, &last);
    RotateNarrowRun(D, [&](int32_t i) { return at(i).y0 < H + kFar; }, &first, &last);
    if (first >= last) first = last = D;
    RotateFillPixel(dst, blankPixel, kPixelBytes, static_cast<size_t>(first));
    RotateFillPixel(dst + kPixelBytes * static_cast<size_t>(last), blankPixel, kPixelBytes,
                    static_cast<size_t>(D - last));
    int64_t u = start.u + first * start.du, v = start.v + first * start.dv;
#if defined(__x86_64__)
    if constexpr ((K == 1 || K == 3) && CH == 4 && R::kDirect) {
      if (r.copy != nullptr && VekFRotateKernelAccess::Vector(self) && vekftone::HasEight()) {
        // Runs of eight inside the source, each stretch between them (at most eight pixels
        // at a time) one by one.
        for (int32_t i = first; i < last;) {
          unsigned char* at = dst + kPixelBytes * static_cast<size_t>(i);
          int32_t done;
          if constexpr (sizeof(T) == 2)
            done = RotateVecRun16<K>(r.copy, r.lineBytes, W, H, u, v, start.du, start.dv, last - i, at);
          else
            done = RotateVecRun<K>(r.copy, r.lineBytes, W, H, u, v, start.du, start.dv, last - i, at);
          i += done;
          u += done * start.du;
          v += done * start.dv;
          for (const int32_t end = std::min(i + 8, last); i < end; ++i, u += start.du, v += start.dv) {
            const Where w = where(u, v);
            const size_t index = static_cast<size_t>(i) * CH;
            if constexpr (K == 1) Linear32768<T, CH>(r, w, dst + index * sizeof(T));
            if constexpr (K == 3) AlphaLinear<T>(r, w, dst, index);
          }
        }
        return;
      }
    }
#endif
    for (int32_t i = first; i < last; ++i, u += start.du, v += start.dv) {
      const Where w = where(u, v);
      const size_t index = static_cast<size_t>(i) * CH;
      if constexpr (K == 1) Linear32768<T, CH>(r, w, dst + index * sizeof(T));
      if constexpr (K == 2) Cubic6<T, CH>(r, area, w, dst, index);
      if constexpr (K == 3) AlphaLinear<T>(r, w, dst, index);
      if constexpr (K == 4) AlphaCubic6<T>(r, area, w, dst, index);
    }
    return;
  }
  const double ly = line - half;
  const double far = K == 1 ? 1.0 : 0.0;  // the linear kernel also samples one pixel past the edge
  for (int32_t i = 0; i < D; ++i) {
    unsigned char* px = dst + kPixelBytes * static_cast<size_t>(i);
    const double dx = i - half;
    const double u = ly * dSin + cx + dx * dCos;
    const double v = ly * dCos + cy - dx * dSin;
    // Not a number, or a neighbourhood wholly outside the source: blank.
    if (!(u >= -1.0 && v >= -1.0 && u < W + far && v < H + far)) {
      blank(px);
      continue;
    }
    const double fu = std::floor(u), fv = std::floor(v);
    Where w;
    w.x0 = static_cast<int64_t>(fu);
    w.y0 = static_cast<int64_t>(fv);
    if constexpr (K == 1) {
      LinearDouble<T, CH>(r, w.x0, w.y0, u - fu, v - fv, px);
    } else {
      w.fx = static_cast<int32_t>((u - fu) * 1024);
      w.fy = static_cast<int32_t>((v - fv) * 1024);
      const size_t index = static_cast<size_t>(i) * CH;
      if constexpr (K == 2) Cubic6<T, CH>(r, area, w, dst, index);
      if constexpr (K == 3) AlphaLinear<T>(r, w, dst, index);
      if constexpr (K == 4) AlphaCubic6<T>(r, area, w, dst, index);
    }
  }
}

}  // namespace vekf_rotate_kernels

int16_t VekFRotate::GetLine1(void*, void* dst) { return RunKernel(1, dst); }
int16_t VekFRotate::GetLine2(void*, void* dst) { return RunKernel(2, dst); }
int16_t VekFRotate::GetLine3(void*, void* dst) { return RunKernel(3, dst); }
int16_t VekFRotate::GetLine4(void*, void* dst) { return RunKernel(4, dst); }

namespace vekf_rotate_kernels {

template <int K, typename T, int CH>
void RotateDispatchReader(VekFRotate& self, bool fixedPoint, int32_t D, int32_t line, int32_t sin10, int32_t cos10,
                          int32_t cx15, int32_t cy15, double dSin, double dCos, double cx, double cy, double half,
                          unsigned char* dst) {
  const int32_t W = VekFRotateKernelAccess::Width(self), H = VekFRotateKernelAccess::Height(self);
  const int32_t* blank = VekFRotateKernelAccess::Blank(self);
  if (VekFRotateKernelAccess::Tccb(self) == nullptr) {
    const MemReader<T, CH> r{VekFRotateKernelAccess::Lines(self), W, H, VekFRotateKernelAccess::PixelBytes(self), blank,
                             VekFRotateKernelAccess::Copy(self), VekFRotateKernelAccess::LineBytes(self)};
    RotateLine<K, T, CH>(self, self, r, fixedPoint, D, line, sin10, cos10, cx15, cy15, dSin, dCos, cx, cy, half, dst);
  } else {
    const PixelReader<T, CH> r{&self, W, H, blank};
    RotateLine<K, T, CH>(self, self, r, fixedPoint, D, line, sin10, cos10, cx15, cy15, dSin, dCos, cx, cy, half, dst);
  }
}

template <int K>
void RotateDispatch(VekFRotate& self, bool wide, int32_t channels, bool fixedPoint, int32_t D, int32_t line,
                    int32_t sin10, int32_t cos10, int32_t cx15, int32_t cy15, double dSin, double dCos, double cx,
                    double cy, double half, unsigned char* dst) {
#define VEKF_ROTATE_CALL(T, CH) \
  RotateDispatchReader<K, T, CH>(self, fixedPoint, D, line, sin10, cos10, cx15, cy15, dSin, dCos, cx, cy, half, dst)
  if constexpr (K == 3 || K == 4) {
    if (wide)
      VEKF_ROTATE_CALL(uint16_t, 4);
    else
      VEKF_ROTATE_CALL(uint8_t, 4);
  } else {
    switch (channels) {
      case 1: if (!wide) VEKF_ROTATE_CALL(uint8_t, 1); break;
      case 3: if (wide) VEKF_ROTATE_CALL(uint16_t, 3); else VEKF_ROTATE_CALL(uint8_t, 3); break;
      case 4: if (wide) VEKF_ROTATE_CALL(uint16_t, 4); else VEKF_ROTATE_CALL(uint8_t, 4); break;
      default: break;
    }
  }
#undef VEKF_ROTATE_CALL
}

}  // namespace vekf_rotate_kernels

int16_t VekFRotate::RunKernel(int kernel, void* dst) {
  if (!PreRead()) return VEKF_ERR_ROTATE_COPY;
  if (dst == nullptr) {
    ++m_nDstLine;
    return 0;
  }
  unsigned char* out = static_cast<unsigned char*>(dst);
  const bool wide = !m_bSrc8Bit;
  // The alpha kernels need four channels; with fewer they fall back to their plain forms.
  if ((kernel == 3 || kernel == 4) && m_nChannels != 4) kernel -= 2;
  switch (kernel) {
    case 1:
      vekf_rotate_kernels::RotateDispatch<1>(*this, wide, m_nChannels, m_bFixedPoint, m_nDiameter, m_nDstLine, m_nSin10, m_nCos10,
                        m_nCenterX15, m_nCenterY15, m_dSin, m_dCos, m_dCenterX, m_dCenterY, m_dHalfDiameter, out);
      break;
    case 2:
      vekf_rotate_kernels::RotateDispatch<2>(*this, wide, m_nChannels, m_bFixedPoint, m_nDiameter, m_nDstLine, m_nSin10, m_nCos10,
                        m_nCenterX15, m_nCenterY15, m_dSin, m_dCos, m_dCenterX, m_dCenterY, m_dHalfDiameter, out);
      break;
    case 3:
      vekf_rotate_kernels::RotateDispatch<3>(*this, wide, m_nChannels, m_bFixedPoint, m_nDiameter, m_nDstLine, m_nSin10, m_nCos10,
                        m_nCenterX15, m_nCenterY15, m_dSin, m_dCos, m_dCenterX, m_dCenterY, m_dHalfDiameter, out);
      break;
    default:
      vekf_rotate_kernels::RotateDispatch<4>(*this, wide, m_nChannels, m_bFixedPoint, m_nDiameter, m_nDstLine, m_nSin10, m_nCos10,
                        m_nCenterX15, m_nCenterY15, m_dSin, m_dCos, m_dCenterX, m_dCenterY, m_dHalfDiameter, out);
      break;
  }
  ++m_nDstLine;
  return 0;
}
