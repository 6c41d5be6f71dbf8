#include "VekEISFilter2xV.h"

#include <algorithm>
#include <cstring>

namespace {

// The lane arithmetic below runs on scalars and on GCC and Clang vector extensions alike:
// comparisons give masks, "c ? a : b" selects by lane, divisions by constants truncate toward
// zero. The helpers are always inlined, so that the AVX2 instance keeps AVX2 registers (the
// compilers' note on 32-byte vector arguments without AVX, -Wpsabi, does not apply: this file is
// built apart with that note off, see CMakeLists.txt).

template <class L>
[[gnu::always_inline]] inline L SplineAbs(L v) {
  return v < 0 ? -v : v;
}

template <class L>
[[gnu::always_inline]] inline L SplineMax(L a, L b) {
  return a > b ? a : b;
}

// The spline value halfway between p2 and p3, held to 0 .. 65535.
template <class L>
[[gnu::always_inline]] inline L SplineOf(L p0, L p1, L p2, L p3, L p4, L p5) {
  const L zero = p0 - p0, one = zero + 1, top = zero + 65535, flatLimit = zero + 32;
  // Flat neighbourhoods (each step and each second neighbour within 32) take the mean.
  L steps = SplineMax(SplineAbs(p0 - p1), SplineAbs(p1 - p2));
  steps = SplineMax(steps, SplineAbs(p2 - p3));
  steps = SplineMax(steps, SplineAbs(p3 - p4));
  steps = SplineMax(steps, SplineAbs(p4 - p5));
  steps = SplineMax(steps, SplineAbs(p0 - p2));
  steps = SplineMax(steps, SplineAbs(p1 - p3));
  steps = SplineMax(steps, SplineAbs(p2 - p4));
  steps = SplineMax(steps, SplineAbs(p3 - p5));
  const L mean = (p2 + p3) >> 1;

  // Second derivatives from the tridiagonal system with constant pivots 4, forward then
  // backward; every division truncates toward zero.
  const L d0 = p1 - p0, d1 = p2 - p1, d2 = p3 - p2, d3 = p4 - p3, d4 = p5 - p4;
  const L e1 = d1 - d0, e2 = d2 - d1, e3 = d3 - d2, e4 = d4 - d3;
  const L f2 = e2 - e1 / 4;
  const L f3 = e3 - f2 / 4;
  const L f4 = e4 - f3 / 4;
  const L h3 = f3 - f4 / 4;
  const L h2 = f2 - h3 / 4;
  const L a = h2 / 4, b = h3 / 4;
  const L t = d2 - (b + 2 * a) + (3 * a + (b - a) / 2) / 2;
  L v = p2 + t / 2;
  // The cubic can overshoot both ends of the sample range: it is held to it.
  v = v < one ? zero : v;
  v = v > top ? top : v;
  return steps <= flatLimit ? mean : v;
}

// out[i] = the spline of the six rows' samples i, for i < count, Lanes at a time (Samples:
// the same number of 16-bit samples).
template <class Lanes, class Samples>
[[gnu::always_inline]] inline void SplineLineOf(const uint16_t* const r[6], uint16_t* out, int64_t count) {
  constexpr int64_t n = sizeof(Samples) / sizeof(uint16_t);
  int64_t i = 0;
  for (; i + n <= count; i += n) {
    Lanes p[6];
    for (int k = 0; k < 6; ++k) {
      Samples u;
      std::memcpy(&u, r[k] + i, sizeof u);
      p[k] = __builtin_convertvector(u, Lanes);
    }
    const Samples u = __builtin_convertvector(SplineOf(p[0], p[1], p[2], p[3], p[4], p[5]), Samples);
    std::memcpy(out + i, &u, sizeof u);
  }
  for (; i < count; ++i)
    out[i] = static_cast<uint16_t>(SplineOf<int32_t>(r[0][i], r[1][i], r[2][i], r[3][i], r[4][i], r[5][i]));
}

typedef int32_t SplineLanes4 __attribute__((vector_size(16)));
typedef uint16_t SplineSamples4 __attribute__((vector_size(8)));
typedef int32_t SplineLanes8 __attribute__((vector_size(32)));
typedef uint16_t SplineSamples8 __attribute__((vector_size(16)));

void SplineLineBase(const uint16_t* const r[6], uint16_t* out, int64_t count) {
  SplineLineOf<SplineLanes4, SplineSamples4>(r, out, count);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void SplineLineAvx2(const uint16_t* const r[6], uint16_t* out, int64_t count) {
  SplineLineOf<SplineLanes8, SplineSamples8>(r, out, count);
}
#endif


// out[i] = (a[i] + b[i]) >> 1, eight samples at a time without leaving 16 bits.
void MeanLine(const uint16_t* a, const uint16_t* b, uint16_t* out, int64_t count) {
  typedef uint16_t Samples8 __attribute__((vector_size(16)));
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    Samples8 x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    const Samples8 m = (x & y) + ((x ^ y) >> 1);
    std::memcpy(out + i, &m, sizeof m);
  }
  for (; i < count; ++i) out[i] = static_cast<uint16_t>((a[i] + b[i]) >> 1);
}

}  // namespace

int16_t VekEISFilter2xV::SetSrc(VekEImageServer* src) {
  if (src != nullptr && SamplesOfFormat(src->GetPixelFormat()) == 0) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilter2xV::SetEnlargeAlgolithm(ENLARGE_ALGOLITHM algorithm) {
  if (static_cast<uint32_t>(algorithm) > 1u) return -1;
  m_EnlargeAlgolithm = algorithm;
  return 0;
}

int16_t VekEISFilter2xV::GetEnlargeAlgolithm(ENLARGE_ALGOLITHM* algorithm) const {
  if (algorithm == nullptr) return -1;
  *algorithm = m_EnlargeAlgolithm;
  return 0;
}

VekZRect VekEISFilter2xV::CalcFilteringDstRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  return VekZRect(r.left, 2 * r.top, r.right, 2 * r.bottom);
}

VekZRect VekEISFilter2xV::CalcFilteringSrcRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  const int32_t top = r.top / 2;
  int32_t bottom = r.bottom / 2;
  // An output rectangle of one odd line still needs the source line below its top.
  if (bottom <= top) bottom = top + 1;
  return VekZRect(r.left, top, r.right, bottom);
}

_VEKZVECTOR2 VekEISFilter2xV::CalcSrc2Dst(const _VEKZVECTOR2& p) const { return _VEKZVECTOR2{p.x, 2.0 * p.y}; }

_VEKZVECTOR2 VekEISFilter2xV::CalcDst2Src(const _VEKZVECTOR2& p) const { return _VEKZVECTOR2{p.x, 0.5 * p.y}; }

int16_t VekEISFilter2xV::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_RequestRect2x = CalcDefaultRect(rect, 0);
  ENLARGE_ALGOLITHM algorithm = ENLARGE_AVERAGE;
  int16_t st = GetEnlargeAlgolithm(&algorithm);
  if (st != 0) return st;
  // The spline reads two lines above and three below the current one.
  st = SetBufferSize(0, algorithm == ENLARGE_SPLINE ? 3 : 1);
  if (st != 0) return st;
  m_OpenAlgolithm = algorithm;
  const VekZRect src = CalcFilteringSrcRect(m_RequestRect2x, GetImageRect(), GetImageValidRect());
  m_NextDstLine = m_RequestRect2x.top;
  st = VekEImageServerFilterBuffer::OpenSequentialRead(&src, progress);
  if (st == 0 && (m_RequestRect2x.top & 1) != 0) {
    // The first output line lies below source line (top - 1) / 2: the window stands there.
    st = VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st != 0) CloseSequentialRead();
  }
  return st;
}

int16_t VekEISFilter2xV::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  m_NextDstLine = 0;
  return st;
}

int16_t VekEISFilter2xV::GetLine(void* dst) {
  int16_t st = 0;
  if ((m_NextDstLine & 1) == 0) {
    st = VekEImageServerFilterBuffer::GetLine(dst);
  } else if (dst != nullptr) {
    st = InterpolateLine(dst);
  }
  if (st != 0) return st;
  ++m_NextDstLine;
  return 0;
}

int16_t VekEISFilter2xV::InterpolateLine(void* dst) {
  int16_t st = StartReference();
  if (st != 0) return st;
  const int32_t samples = SamplesOfFormat(VekEImageServerFilter::GetPixelFormat());
  unsigned char** rows = ReferenceLine(0);
  if (samples == 0 || rows == nullptr) {
    EndReference();
    return -1;
  }
  const int64_t count = VekZRect::Width(m_RequestRect2x) * samples;
  uint16_t* out = static_cast<uint16_t*>(dst);
  const uint16_t* a = reinterpret_cast<const uint16_t*>(rows[0]);
  const uint16_t* b = reinterpret_cast<const uint16_t*>(rows[1]);
  if (m_OpenAlgolithm == ENLARGE_SPLINE) {
    const uint16_t* six[6];
    for (int k = 0; k < 6; ++k) six[k] = reinterpret_cast<const uint16_t*>(rows[k - 2]);
    SplineLine(six, out, count, 0);
  } else {
    MeanLine(a, b, out, count);
  }
  return EndReference();
}

int32_t VekEISFilter2xV::SplineLine(const uint16_t* const rows[6], uint16_t* out, int64_t count, int32_t lanes) {
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  if (lanes == 0) lanes = s_avx2 ? 8 : 4;
  if (lanes == 8 && s_avx2) {
    SplineLineAvx2(rows, out, count);
    return 8;
  }
#else
  if (lanes == 0) lanes = 4;
#endif
  if (lanes == 4) {
    SplineLineBase(rows, out, count);
    return 4;
  }
  for (int64_t i = 0; i < count; ++i) {
    out[i] = static_cast<uint16_t>(
        SplineOf<int32_t>(rows[0][i], rows[1][i], rows[2][i], rows[3][i], rows[4][i], rows[5][i]));
  }
  return 1;
}

uint16_t VekEISFilter2xV::SplineMiddle(const int32_t p[6]) {
  return static_cast<uint16_t>(SplineOf<int32_t>(p[0], p[1], p[2], p[3], p[4], p[5]));
}
