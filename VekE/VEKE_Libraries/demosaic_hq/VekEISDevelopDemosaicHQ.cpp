#include "VekEISDevelopDemosaicHQ.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "VekEDemosaicLanes.h"
#if VEKE_LANES_EIGHT
#include <immintrin.h>
#endif

#include "VekEDemosaicHQFlatSixteen.h"
#include "VekEDemosaicHQProfile.h"
#include "VekEDemosaicHQSiteEight.h"
#include "VekEDemosaicHQSiteFast.h"
#include "VekEDemosaicHandOver.h"
#include "VekZCacheManKey.h"

namespace {

using vekehq::Generation;
constexpr int32_t kColumnFieldCount = vekehq::kColumnFields;

// The column statistics of columns -2..columns-3 of a run into the planes.
template <class Src>
void FillColumns(const Src* const* rows, int32_t columns, int32_t* planes, size_t stride);

// The pixels of a line that are not flat (only those need block statistics and estimates).
template <class Src>
int32_t Detailed(const Src* line, int32_t count) {
  int32_t flat = 0;
  for (int32_t x = 0; x < count; ++x) flat += line[x].N != 0 ? 1 : 0;
  return count - flat;
}
// The same, sixteen pixels a step where sixteen is set (12-byte preprocess pixels only).
template <class Src>
int32_t DetailedOf(const Src* line, int32_t count, bool sixteen) {
  if constexpr (std::is_same_v<Src, _VEKEBV16PPIXEL>) {
    if (sixteen) return vekehq::DetailedSixteen(line, count);
  }
  (void)sixteen;
  return Detailed(line, count);
}

// The raw samples (the value field) of count pixels of a row into a plane, one at a time.
template <class Src>
void CopyRawSamples(uint16_t* plane, const Src* row, size_t count) {
  for (size_t i = 0; i < count; ++i) plane[i] = row[i].value;
}

#if VEKE_LANES_EIGHT
// The same for 12-byte preprocess pixels, eight at a time: four 16-byte loads, each starting at
// a pixel's sample so that it holds that pixel's and the next one's (bytes 0 and 12), shuffled
// into their places of the eight samples; the loads stay inside the eight pixels. The rest one
// at a time. AVX2 processors only (the caller checks).
__attribute__((target("avx2"))) void CopyRawSamplesEight(uint16_t* plane, const _VEKEBV16PPIXEL* row, size_t count) {
  static_assert(sizeof(_VEKEBV16PPIXEL) == 12 && offsetof(_VEKEBV16PPIXEL, value) == 6, "the pixel's layout");
  const __m128i pair0 = _mm_setr_epi8(0, 1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i pair1 = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i pair2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 12, 13, -1, -1, -1, -1);
  const __m128i pair3 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 12, 13);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const unsigned char* const at = reinterpret_cast<const unsigned char*>(row + i) + 6;
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), pair0);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 24)), pair1);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48)), pair2);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 72)), pair3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + i), _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
  }
  CopyRawSamples(plane + i, row + i, count - i);
}
#endif

// The raw samples of a row into a plane; eight: eight at a time where that form exists.
template <class Src>
void RawPlane(uint16_t* plane, const Src* row, size_t count, bool eight) {
#if VEKE_LANES_EIGHT
  if constexpr (std::is_same_v<Src, _VEKEBV16PPIXEL>) {
    if (eight && vekelanes::HasEight()) {
      CopyRawSamplesEight(plane, row, count);
      return;
    }
  }
#endif
  (void)eight;
  CopyRawSamples(plane, row, count);
}

// The dual-sample fields of a BV18SR pixel; a plain BV1x pixel has none.
inline void MainDualSample(_VEKEBV1xSRPIXEL* dst, const _VEKEBV16SRPPIXEL* const* rows, int32_t x) {
  dst[x].V3 = rows[0][x].RawR;
  const uint32_t sum = uint32_t{rows[0][x].RawF} + rows[0][x + 1].RawF + rows[1][x].RawF + rows[1][x + 1].RawF;
  dst[x].F = static_cast<uint16_t>(sum >> 2);
}
inline void MainDualSample(_VEKEBV1xPIXEL* /*dst*/, const _VEKEBV16PPIXEL* const* /*rows*/, int32_t /*x*/) {}

// The flat pixels from x on, up to the first pixel that is not flat (or count), their fields
// copied as the run's own loop copies them: the index of that pixel. Source and destination are
// apart, so the loop keeps both in registers.
// sixteen: whole steps of sixteen flat pixels first (12-byte preprocess pixels into BV1x pixels
// only), the rest a pixel at a time.
template <class Src, class Dst>
int32_t CopyFlatRun(Dst* __restrict dst, const Src* const* rows, int32_t x, int32_t count, bool sixteen) {
  const Src* __restrict const line = rows[0];
  if constexpr (std::is_same_v<Src, _VEKEBV16PPIXEL> && std::is_same_v<Dst, _VEKEBV1xPIXEL>) {
    if (sixteen) x = vekehq::CopyFlatSixteen(dst, line, x, count);
  }
  (void)sixteen;
  for (; x < count && line[x].N != 0; ++x) {
    vekehq::CopyFlatFields(dst[x], line[x]);
    MainDualSample(dst, rows, x);
  }
  return x;
}

[[maybe_unused]] const char* MainLabel(Generation g) {
  // CP932 bytes: "... 処理時間" (processing time).
  switch (g) {
    case Generation::BV16: return "VekEISDevelopDemosaicBV16::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    case Generation::BV17: return "VekEISDevelopDemosaicBV17::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    case Generation::BV18: return "VekEISDevelopDemosaicBV18::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    default: return "VekEISDevelopDemosaicBV18SR::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
  }
}

#if VEKE_LANES_EIGHT
using vekelanes::Hi;
using vekelanes::Lo;
using vekelanes::V8;

// The column statistics of eight columns from x on at a time (the N, C, V, S bytes of each
// row loaded as one word per column); the columns from the returned one on are left.
template <class Src>
__attribute__((target("avx2"))) int32_t FillColumnsEight(const Src* const* rows, int32_t from, int32_t to,
                                                         int32_t* planes, size_t stride) {
  static_assert(sizeof(Src) % 4 == 0 && offsetof(Src, N) % 4 == 0 && offsetof(Src, C) == offsetof(Src, N) + 1 &&
                    offsetof(Src, V) == offsetof(Src, N) + 2 && offsetof(Src, S) == offsetof(Src, N) + 3,
                "N, C, V and S make one aligned word");
  const V8 byte = V8{} + 255, forty = V8{} + 40;
  int32_t x = from;
  for (; x + 8 <= to; x += 8) {
    V8 w[5];
    for (int32_t r = 0; r < 5; ++r) {
      const Src* const p = rows[r - 2] + x;
      for (int32_t i = 0; i < 8; ++i) std::memcpy(&w[r][i], &p[i].N, 4);
    }
    V8 v[4], s[4];
    for (int32_t r = 0; r < 4; ++r) {
      v[r] = (w[r + 1] >> 16) & byte;
      s[r] = (w[r + 1] >> 24) & byte;
    }
    V8 all = V8{}, high = V8{}, count = V8{};
    for (int32_t r = 0; r < 5; ++r) {
      const V8 c = (w[r] >> 8) & byte;
      const V8 above = c > forty;  // -1 or 0
      all += c;
      count -= above;
      high += c & above;
    }
    const V8 fields[kColumnFieldCount] = {v[0] + v[1] + v[2] + v[3], Hi(Hi(v[0], v[1]), Hi(v[2], v[3])),
                                          Lo(Lo(v[0], v[1]), Lo(v[2], v[3])), s[0] + s[1] + s[2] + s[3],
                                          Hi(Hi(s[0], s[1]), Hi(s[2], s[3])), Lo(Lo(s[0], s[1]), Lo(s[2], s[3])),
                                          all, high, count};
    for (int32_t k = 0; k < kColumnFieldCount; ++k)
      std::memcpy(planes + k * stride + static_cast<size_t>(x - from), &fields[k], sizeof(V8));
  }
  return x;
}

// The measures C, V and S of the pixels of a run from its column planes (pixel x's column at
// index x + 2) eight pixels at a time, into three planes of count values; the pixels from the
// returned one on are left. The quotients by 14, 25 and the count of C values above 40 are
// exact in doubles (numerators below 2^31, divisors below 2^21).
__attribute__((target("avx2"))) int32_t MeasuresEight(const int32_t* planes, size_t stride, int32_t count,
                                                      int32_t* measures) {
  using vekelanes::DivTrunc;
  using vekelanes::Load8;
  auto plane = [&](int32_t field, size_t k) { return Load8(planes + static_cast<size_t>(field) * stride + k); };
  auto abs8 = [](V8 a) { return a < 0 ? -a : a; };
  const V8 zero = V8{}, one = zero + 1, neutral = zero + 128, fourteen = zero + 14, twentyFive = zero + 25;
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const size_t i = static_cast<size_t>(x) + 2;
    V8 vSum = zero, vMax = zero, vMin = zero + 255, sSum = zero, sMax = zero, sMin = zero + 255;
    for (size_t k = i - 1; k <= i + 2; ++k) {
      vSum += plane(vekehq::kVSum, k);
      vMax = Hi(vMax, plane(vekehq::kVMax, k));
      vMin = Lo(vMin, plane(vekehq::kVMin, k));
      sSum += plane(vekehq::kSSum, k);
      sMax = Hi(sMax, plane(vekehq::kSMax, k));
      sMin = Lo(sMin, plane(vekehq::kSMin, k));
    }
    V8 all = zero, high = zero, n = zero;
    for (size_t k = i - 2; k <= i + 2; ++k) {
      all += plane(vekehq::kCAll, k);
      high += plane(vekehq::kCHigh, k);
      n += plane(vekehq::kCCount, k);
    }
    V8 v = DivTrunc(vSum - vMax - vMin, fourteen);
    V8 s = DivTrunc(sSum - sMax - sMin, fourteen);
    const V8 vNearer = abs8(v - 128) < abs8(s - 128);
    v = vNearer ? neutral : v;
    s = vNearer ? s : neutral;
    const V8 perHigh = DivTrunc(high, Hi(n, one));
    const V8 mixed = (DivTrunc(all * (9 - n), twentyFive) + perHigh * (n - 5)) >> 2;
    const V8 cross = n < 6 ? DivTrunc(all, twentyFive) : (n > 8 ? perHigh : mixed);
    std::memcpy(measures + x, &cross, sizeof(V8));
    std::memcpy(measures + count + x, &v, sizeof(V8));
    std::memcpy(measures + 2 * static_cast<size_t>(count) + x, &s, sizeof(V8));
  }
  return x;
}
#endif

// The measures of the pixels of a run from its column planes into three planes of count values.
void FillMeasures(const int32_t* planes, size_t stride, int32_t count, int32_t* measures) {
  int32_t x = 0;
#if VEKE_LANES_EIGHT
  if (vekelanes::HasEight()) x = MeasuresEight(planes, stride, count, measures);
#endif
  for (; x < count; ++x) {
    const vekehq::Measures m = vekehq::MeasuresOf(vekehq::StatsOfColumns(planes, stride, static_cast<size_t>(x) + 2));
    measures[x] = m.c;
    measures[count + x] = m.v;
    measures[2 * static_cast<size_t>(count) + x] = m.s;
  }
}

// The directional estimates of a run of count pixels (first address 0..3; rows -3..3, columns
// -3..count + 2) eight sites at a time; buffer holds the planes.
template <class Src>
vekehq::EightEstimates EstimatesEight(const Src* const* rows, int32_t count, int32_t first, int32_t gradient,
                                      std::vector<int32_t>* buffer) {
  // Sites of one parity, rounded up to eight; the raw planes of each row and parity hold
  // columns from -4 on (index -2), two more sites' columns past the lanes and zeros beyond the run.
  const int32_t sites = ((count + 1) / 2 + 7) / 8 * 8;
  const size_t width = static_cast<size_t>(sites) + 6;
  buffer->resize(width * 7 * 2 + static_cast<size_t>(sites) * 16);
  int32_t* const raw = buffer->data();
  auto column = [&](int32_t r, int32_t parity) { return raw + (static_cast<size_t>(r + 3) * 2 + parity) * width + 2; };
  for (int32_t r = -3; r <= 3; ++r) {
    for (int32_t parity = 0; parity < 2; ++parity) {
      // Index i holds column 2i + parity, read from -3 to count + 2.
      int32_t* const plane = column(r, parity);
      const int32_t lo = parity == 0 ? -1 : -2, hi = (count + 2 - parity) / 2;
      const Src* p = rows[r] + 2 * lo + parity;
      for (int32_t i = -2; i < lo; ++i) plane[i] = 0;
      for (int32_t i = lo; i <= hi; ++i, p += 2) plane[i] = p->value;
      for (int32_t i = hi + 1; i < sites + 4; ++i) plane[i] = 0;
    }
  }
  vekehq::EightEstimates estimates{};
  int32_t* out = raw + width * 14;
  for (int32_t parity = 0; parity < 2; ++parity) {
    vekehq::EightRows in{};
    for (int32_t r = -3; r <= 3; ++r) {
      // Site j of parity 1 at column 2j + 1: its right neighbour is the even column 2j + 2.
      in.same[r + 3] = column(r, parity);
      in.other[r + 3] = parity == 0 ? column(r, 1) : column(r, 0) + 1;
    }
    in.sites = sites;
    in.gradient = gradient;
    int32_t* const planes[8] = {out,             out + sites,     out + 2 * sites, out + 3 * sites,
                                out + 4 * sites, out + 5 * sites, out + 6 * sites, out + 7 * sites};
    out += 8 * sites;
    // Addresses 0 and 3 are red and blue sites, 1 and 2 green ones.
    const int32_t address = vekehq::AddressAt(first, parity);
    if (address == 0 || address == 3) {
      vekehq::RedBlueSitesEight(in, planes);
    } else {
      vekehq::GreenSitesEight(in, planes);
    }
    for (int32_t k = 0; k < 8; ++k) estimates.plane[parity][k] = planes[k];
  }
  return estimates;
}

template <class Src>
void FillColumns(const Src* const* rows, int32_t columns, int32_t* planes, size_t stride) {
  int32_t x = -2;
#if VEKE_LANES_EIGHT
  if (vekelanes::HasEight()) x = FillColumnsEight(rows, -2, columns - 2, planes, stride);
#endif
  vekehq::FillColumnStats(rows, x, columns - 2, planes + (x + 2), stride);
}

}  // namespace

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                                      VekZRect* rect) const {
  return vekehq::FoldStageKey(*this, key, rectKey, rect,
                              {GetObjectType(), static_cast<int32_t>(Gen), m_RangeThreshold, m_GradientThreshold}, 3);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                                     int32_t width) {
  *columnMargin = 3;
  *lineMargin = 3;
  // Both threads' column statistics of a whole run (band mode gives each thread whole lines).
  for (std::vector<int32_t>& columns : m_Columns)
    columns.resize((static_cast<size_t>(std::max(width, 0)) + 4) * vekehq::kColumnFields);
  for (std::vector<int32_t>& measures : m_Measures) measures.reserve(3 * static_cast<size_t>(std::max(width, 0)));
  for (std::vector<uint16_t>& raw : m_Raw) raw.reserve(7 * (static_cast<size_t>(std::max(width, 0)) + 6));
  return 0;
}

// Starts on a 64-byte boundary: with the default 16 the time of its inner loop moved by half
// (about a tenth of a second of a 24-Mpixel develop on one core) with the size of the code
// linked before it.
template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
template <class Site>
__attribute__((aligned(64))) void VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::DemosaicRun(
    DP* dst, const SP* const* rows, int32_t count, VekZBV2TypeDefine::_COLORADDRESS colourAddress,
    _VEKZPIXEL32* monitor, int32_t threadIndex, int32_t threadCount) {
  const vekehq::MainThresholds th = Thresholds();
  const int32_t first = static_cast<int32_t>(colourAddress);
  // The fast estimates read the raw samples of rows -3..3, columns -3..count + 2 from planes.
  const uint16_t* rawRows[7] = {};
  const bool sixteen = m_bFlatSixteen && vekehq::HasFlatSixteen();
  // With m_bCountWithCopy the count copies the whole steps of sixteen flat pixels as it goes
  // (the run's flat stretches then pass over them; any other form writes every pixel again).
  uint8_t* detailedSteps = nullptr;
  int32_t detailed = 0;
  if constexpr (std::is_same_v<SP, _VEKEBV16PPIXEL> && std::is_same_v<DP, _VEKEBV1xPIXEL>) {
    if (sixteen && m_bCountWithCopy && threadCount < 2 && m_bFlatInline && m_bFlatRuns && monitor == nullptr) {
      std::vector<uint8_t>& steps = m_DetailedSteps[threadIndex == 0 ? 0 : 1];
      steps.resize(static_cast<size_t>(count / 16) + 1);
      detailedSteps = steps.data();
      // Once a quarter of the run is not flat the run takes another form where it can (the
      // copies would be written again): the rest counted only.
      detailed = vekehq::CountCopyFlatSixteen(dst, rows[0], count, detailedSteps, (count + 3) / 4);
    }
  }
  if (detailedSteps == nullptr && threadCount < 2) detailed = DetailedOf(rows[0], count, sixteen);
  const bool wholeRun = threadCount < 2 && m_bColumns &&
                        static_cast<size_t>(count) + 4 <=
                            m_Columns[threadIndex == 0 ? 0 : 1].size() / vekehq::kColumnFields &&
                        4 * detailed >= count;
  // A whole run on this thread, a quarter or more of it not flat: its directional estimates
  // eight sites at a time, from planes of their own.
  const bool eightSites = std::is_same_v<Site, vekehq::FastSite<SP>> && threadCount < 2 && 4 * detailed >= count &&
                          m_bEightSites && vekelanes::HasEight() && first >= 0 && first <= 3;
  vekehq::EightEstimates estimates{};
  if (eightSites) estimates = EstimatesEight(rows, count, first, th.gradient, &m_Eight[threadIndex == 0 ? 0 : 1]);
  if constexpr (!std::is_same_v<Site, vekehq::MainSite<SP>>) {
    // With m_bFastPlanes, a run on one thread whose pixels are all flat reads no raw sample
    // (only a pixel that is not flat takes estimates): its planes are left out.
    const bool planesRead = !m_bFastPlanes || threadCount >= 2 || detailed > 0;
    if (!eightSites && planesRead) {
      std::vector<uint16_t>& raw = m_Raw[threadIndex == 0 ? 0 : 1];
      const size_t width = static_cast<size_t>(count) + 6;
      raw.resize(7 * width);
      for (int32_t r = -3; r <= 3; ++r) {
        uint16_t* const plane = raw.data() + static_cast<size_t>(r + 3) * width;
        RawPlane(plane, rows[r] - 3, width, m_bFastPlanes);
        rawRows[r + 3] = plane + 3;
      }
    }
  }
  const uint16_t* const* const raw = rawRows + 3;
  // With m_bFlatInline and no monitor line, a flat pixel's fields are copied here rather than
  // through the pixel's call (its whole result).
  const bool flatInline = m_bFlatInline && monitor == nullptr;
  auto flatDone = [&](int32_t x) {
    if (!flatInline || rows[0][x].N == 0) return false;
    vekehq::CopyFlatFields(dst[x], rows[0][x]);
    MainDualSample(dst, rows, x);
    return true;
  };
  auto pixel = [&](int32_t x) {
    if (flatDone(x)) return;
    vekehq::MainPixelBy<Site>(dst, rows, x, first, th, monitor, [&] { return vekehq::StatsOfBlock(rows, x); },
                              raw);
    MainDualSample(dst, rows, x);
  };
  std::vector<int32_t>& columns = m_Columns[threadIndex == 0 ? 0 : 1];
  const size_t stride = columns.size() / vekehq::kColumnFields;
  if (wholeRun) {
    // A whole run on this thread, a quarter or more of its pixels not flat: each column's
    // statistics once (eight columns at a time), each pixel's from five columns.
    FillColumns(rows, count + 4, columns.data(), stride);
    if (m_bFastSites) {
      // The measures of the whole run first (from the columns, eight pixels at a time).
      std::vector<int32_t>& measures = m_Measures[threadIndex == 0 ? 0 : 1];
      measures.resize(3 * static_cast<size_t>(count));
      int32_t* const m = measures.data();
      FillMeasures(columns.data(), stride, count, m);
      if (eightSites) {
        for (int32_t x = 0; x < count; ++x) {
          if (flatDone(x)) continue;
          vekehq::MainPixelBy<vekehq::PlaneSite<SP>>(
              dst, rows, x, first, th, monitor,
              [&] {
                return vekehq::Measures{m[x], m[count + x], m[2 * count + x]};
              },
              estimates);
          MainDualSample(dst, rows, x);
        }
        return;
      }
      for (int32_t x = 0; x < count; ++x) {
        if (flatDone(x)) continue;
        vekehq::MainPixelBy<Site>(
            dst, rows, x, first, th, monitor, [&] { return vekehq::Measures{m[x], m[count + x], m[2 * count + x]}; },
            raw);
        MainDualSample(dst, rows, x);
      }
      return;
    }
    for (int32_t x = 0; x < count; ++x) {
      if (flatDone(x)) continue;
      vekehq::MainPixelBy<Site>(
          dst, rows, x, first, th, monitor,
          [&] { return vekehq::StatsOfColumns(columns.data(), stride, static_cast<size_t>(x) + 2); }, raw);
      MainDualSample(dst, rows, x);
    }
  } else if (eightSites) {
    for (int32_t x = 0; x < count; ++x) {
      if (flatDone(x)) continue;
      vekehq::MainPixelBy<vekehq::PlaneSite<SP>>(dst, rows, x, first, th, monitor,
                                                 [&] { return vekehq::StatsOfBlock(rows, x); }, estimates);
      MainDualSample(dst, rows, x);
    }
  } else if (threadCount < 2) {
    if (flatInline && m_bFlatRuns) {
      // Each stretch of flat pixels in a loop of its own, the pixel between two stretches through
      // the pixel's routine.
      if (detailedSteps != nullptr) {
        // The steps the count copied passed over; the others (and the last pixels) as the
        // stretches below go.
        for (int32_t x = 0; x < count;) {
          if (x + 16 <= count && detailedSteps[x / 16] == 0) {
            x += 16;
            continue;
          }
          // Within the step, each stretch of flat pixels in the stretches' own loop.
          const int32_t end = std::min(x + 16, count);
          while (x < end) {
            x = CopyFlatRun(dst, rows, x, end, false);
            if (x < end) pixel(x++);
          }
        }
        return;
      }
      for (int32_t x = 0; x < count; ++x) {
        x = CopyFlatRun(dst, rows, x, count, sixteen);
        if (x < count) pixel(x);
      }
    } else {
      for (int32_t x = 0; x < count; ++x) pixel(x);
    }
  } else {
    this->ForEachItem(threadIndex, threadCount, pixel);
  }
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::DemosaicLine(DP* dst, const SP* const* rows, int32_t count,
                                                                    VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                                    _VEKZPIXEL32* monitor, int32_t threadIndex,
                                                                    int32_t threadCount) {
#ifndef NDEBUG
  static VekYPerformanceProfiler s_profile(MainLabel(Gen));
  const vekehq::LineProfile profile(s_profile, count);
#endif
  const vekehq::MainThresholds th = Thresholds();
  // The fast estimates need a positive gradient threshold (SetParam keeps it at 16 or above).
  if (m_bFastSites && th.gradient >= 16) {
    DemosaicRun<vekehq::FastSite<SP>>(dst, rows, count, colourAddress, monitor, threadIndex, threadCount);
  } else {
    DemosaicRun<vekehq::MainSite<SP>>(dst, rows, count, colourAddress, monitor, threadIndex, threadCount);
  }
  return 0;
}

// ---- the own-rows read ----

namespace {

using vekehandover::ThreadSeconds;

}  // namespace

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
bool VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::OpenOwnRows(const _VEKZRECT* rect, VekZProgress* progress,
                                                                int16_t* status) {
  Preprocess* const pre = m_bOwnRows ? dynamic_cast<Preprocess*>(this->GetSrc()) : nullptr;
  const int32_t address = static_cast<int32_t>(VekEImageServerFilter::GetColorAddress());
  if (m_BandLinesWanted < 2 || !vekeowncolumns::SourceFits(*this, pre, address)) return false;
  this->m_bStageKeepsRows = 1;
  *status = Frame::OpenSequentialRead(rect, progress);
  if (*status != 0) {
    this->m_bStageKeepsRows = 0;
    return true;
  }
  // The read as the frame opened it.
  const _VEKZRECT r = this->m_DemosaicRect;
  const int32_t width = r.right - r.left;
  bool fits = vekeowncolumns::ReadFits<3>(*this, *pre);
  if (fits) {
    OwnRows own;
    // A band's rows and the next band's, pulled while the band is computed (streaming: the
    // rows of the band handed out and of the bands handed to the worker beyond it).
    own.direct = m_bRunAhead && m_bDirectLines;
    own.stream = own.direct && StreamWanted();
    own.place = own.stream && m_bStreamWorkerLines && m_bPlaceWorkerLines && this->m_BandHandOverSpin > 0;
    const int32_t slots = kStreamBandsAhead + 1;
    own.band.out = this->m_BandOut.GetPtr();
    try {
      vekeowncolumns::Open(own, pre, r, this->m_ClippedWindow, address, this->m_BandLines, own.stream ? slots : 2);
      const size_t bandPixels = static_cast<size_t>(this->m_BandLines) * static_cast<size_t>(width);
      if (own.stream) {
        vekeowncolumns::OpenStream(own, (r.bottom - r.top + this->m_BandLines - 1) / this->m_BandLines, slots,
                                   bandPixels);
      } else if (m_bRunAhead) {
        own.out.resize(bandPixels);
      }
    } catch (const std::bad_alloc&) {
      fits = false;
    }
    if (fits) {
      if (own.stream && m_bCallerLines && m_LineBlock != nullptr)
        vekeowncolumns::TakeBlock(own, m_LineBlock, m_LineBlockRowBytes, m_LineBlockLines, width);
      m_Own = std::move(own);
      return true;
    }
  }
  // Not this read: the frame's, opened again.
  Frame::CloseSequentialRead();
  this->m_bStageKeepsRows = 0;
  return false;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::OpenSequentialRead(const _VEKZRECT* rect,
                                                                          VekZProgress* progress) {
  AwaitAhead();
  m_Own = OwnRows{};
  int16_t st = 0;
  const bool own = OpenOwnRows(rect, progress, &st);
  // The caller's block is this open's alone.
  m_LineBlock = nullptr;
  m_LineBlockRowBytes = 0;
  m_LineBlockLines = 0;
  if (own) return st;
  return Frame::OpenSequentialRead(rect, progress);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::CloseSequentialRead() {
  AwaitAhead();
  const int16_t st = Frame::CloseSequentialRead();
  m_Own = OwnRows{};
  this->m_bStageKeepsRows = 0;
  return st;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::AwaitAhead() {
  StreamStop();
  if (!m_Own.ahead) return 0;
  m_Own.ahead = false;
  const int16_t w = this->WaitFilteringThreadDone();
  return static_cast<uint16_t>(w) >= 2 ? w : 0;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::FilteringThread() {
  if (m_Own.pre == nullptr) return Frame::FilteringThread();
  if (m_Own.stream) return StreamShares();
  const double start = ThreadSeconds();
  const int16_t st = ComputeOwnShare(1, m_Own.worker);
  m_Own.workerSeconds = ThreadSeconds() - start;
  return st;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::GetLine(void* dst) {
  if (m_Own.pre == nullptr) return Frame::GetLine(dst);
  return OwnLine(static_cast<DP*>(dst), nullptr);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::OwnLine(DP* out, unsigned char** traded) {
  const int32_t y = this->m_CurrentLine;
  if (y < this->m_DemosaicRect.top || y >= this->m_DemosaicRect.bottom || m_Own.returned) return -1;
  if (out != nullptr || traded != nullptr) {
    if (m_Own.stream) {
      const int32_t i = (y - this->m_DemosaicRect.top) / this->m_BandLines;
      if (i != m_Own.current) {
        const int16_t st = StreamAdvanceTo(i);
        if (st != 0) return st;
      }
    } else if (y < this->m_BandTop || y >= this->m_BandTop + this->m_BandCount) {
      const int16_t st = ComputeOwnBand();
      if (st != 0) return st;
    }
    const int32_t w = this->m_DemosaicRect.right - this->m_DemosaicRect.left;
    const size_t width = static_cast<size_t>(w);
    const int32_t j = y - this->m_BandTop;
    DP* const line = vekeowncolumns::LineAt(m_Own.band, j, w);
    // A band in lent lines (streaming only) hands its line out by trade.
    const bool trade = traded != nullptr && m_Own.stream && m_Own.band.lines != nullptr;
    if (traded != nullptr) out = trade ? line : reinterpret_cast<DP*>(*traded + m_Own.lentOffset);
    if (m_Own.direct) {
      // This thread's columns straight into the caller's line, the worker's from the band (none
      // where the band is the caller's block and the line is asked into its place there, or the
      // band's lent line is handed out).
      const int16_t st = ComputeOwnLine(0, m_Own.band, j, out);
      if (st != 0) return st;
      const size_t split = static_cast<size_t>(m_Own.band.split);
      if (line != out) std::memcpy(out + split, line + split, (width - split) * sizeof(DP));
    } else if (line != out) {
      std::memcpy(out, line, width * sizeof(DP));
    }
    if (trade) vekeowncolumns::TradeLine(m_Own, m_Own.current, j, traded);
  }
  ++this->m_CurrentLine;
  return 0;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int32_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::TradedLinesWanted(int32_t rowBytes, int32_t offset) const {
  if (m_Own.pre == nullptr) return Frame::TradedLinesWanted(rowBytes, offset);
  if (!m_Own.stream) return 0;
  return vekeowncolumns::LentWanted(m_Own, kStreamBandsAhead + 1, this->m_BandLines,
                                    this->m_DemosaicRect.right - this->m_DemosaicRect.left, rowBytes, offset);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
bool VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::TakeTradedLines(unsigned char* const* buffers, int32_t count,
                                                                    int32_t rowBytes, int32_t offset) {
  if (m_Own.pre == nullptr) return Frame::TakeTradedLines(buffers, count, rowBytes, offset);
  if (!m_Own.stream) return false;
  return vekeowncolumns::TakeLent(m_Own, buffers, count, kStreamBandsAhead + 1, this->m_BandLines,
                                  this->m_DemosaicRect.right - this->m_DemosaicRect.left, rowBytes, offset);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::GetLineTradedOut(unsigned char** row) {
  if (m_Own.pre == nullptr) return Frame::GetLineTradedOut(row);
  if (row == nullptr || *row == nullptr || m_Own.lent.empty()) return -1;
  return OwnLine(nullptr, row);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
void VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::ReturnTradedLines() {
  if (m_Own.pre == nullptr || m_Own.lent.empty()) return;
  AwaitAhead();
  m_Own.returned = true;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::PullOwnRows(int32_t to) {
  return vekeowncolumns::PullRows(m_Own, to);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
typename VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::OwnBand
VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::OwnBandAt(int32_t t, int32_t count, int32_t split, DP* out) const {
  // Those of the band's window rows below m_Own.rowsTo are still in both threads' rows. Where
  // the boundary moves, each thread computes the columns it gains of those carried rows
  // (m_bKeepRowsOnMove), or all their rows afresh.
  return vekeowncolumns::BandAt(m_Own, t, count, split, out, split == m_Own.split || m_bKeepRowsOnMove);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::ComputeOwnBand() {
  const int32_t t = this->m_CurrentLine;
  const int32_t bottom = this->m_DemosaicRect.bottom;
  const int32_t n = std::min(this->m_BandLines, bottom - t);
  this->m_BandCount = 0;
  OwnBand band;
  int16_t trigger = 0;
  if (m_Own.ahead && m_Own.worker.top == t && m_Own.worker.count == n) {
    // The worker started on this band when the last one ended.
    band = m_Own.worker;
    m_Own.ahead = false;
  } else {
    // A band started ahead that is not this one (lines were skipped): its rows are in the
    // worker's ring only, so this band's rows are computed afresh on both threads.
    const bool discarded = m_Own.ahead;
    const int16_t w = AwaitAhead();
    if (w != 0) return w;
    if (discarded) m_Own.rowsTo = t - 3;
    if (n < 1) return -1;
    // Running ahead, the band buffers take turns.
    DP* const out = m_bRunAhead && !m_Own.out.empty() && m_Own.band.out == this->m_BandOut.GetPtr()
                        ? m_Own.out.data()
                        : this->m_BandOut.GetPtr();
    band = OwnBandAt(t, n, m_Own.nextSplit, out);
    const int16_t pulled = PullOwnRows(std::min(m_Own.clipped.bottom, band.rowsTo));
    if (pulled != 0) return pulled;
    m_Own.worker = band;
    trigger = this->TriggerFilteringThread(n);
    if (static_cast<uint16_t>(trigger) >= 2) return trigger;
    m_Own.split = band.split;
    m_Own.rowsTo = band.rowsTo;
  }
  m_Own.band = band;
  this->m_BandTop = t;
  this->m_BandCount = n;
  // The next band's rows while the worker computes (the source's work beside the worker's share).
  PullOwnRows(std::min(m_Own.clipped.bottom, band.rowsTo + this->m_BandLines));
  // With direct lines this thread's columns of each line wait for the line to be asked.
  int16_t s = m_Own.direct ? ComputeOwnRows(0, band) : ComputeOwnShare(0, band);
  const double reading = ThreadSeconds();
  // Without a worker this thread computes its half too.
  if (trigger == 1 && s == 0) s = ComputeOwnShare(1, band);
  const int16_t w = this->WaitFilteringThreadDone();
  if (static_cast<uint16_t>(w) >= 2) s = w;
  if (s != 0) {
    this->m_BandCount = 0;
    this->RequestFilteringThreadDie();
    return s;
  }
  if (trigger == 0) FollowThreadTimes(m_Own.split, reading, m_Own.workerSeconds);
  m_Own.readingSince = ThreadSeconds();
  // Running ahead: the worker's share of the next band into the other buffer while this thread
  // hands out this band's lines (its rows were pulled above).
  if (m_bRunAhead && trigger == 0 && !m_Own.out.empty() && t + n < bottom) {
    const int32_t next = t + n;
    DP* const other = band.out == this->m_BandOut.GetPtr() ? m_Own.out.data() : this->m_BandOut.GetPtr();
    const OwnBand following = OwnBandAt(next, std::min(this->m_BandLines, bottom - next), m_Own.nextSplit, other);
    if (PullOwnRows(std::min(m_Own.clipped.bottom, following.rowsTo)) == 0) {
      m_Own.worker = following;
      if (this->TriggerFilteringThread(following.count) == 0) {
        m_Own.ahead = true;
        m_Own.split = following.split;
        m_Own.rowsTo = following.rowsTo;
      }
    }
  }
  return 0;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
void VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::FollowThreadTimes(int32_t split, double reading,
                                                                     double workerSeconds) {
  if (!m_bBalanceColumns || m_Own.readingSince < 0) return;
  m_Own.readingSum += reading - m_Own.readingSince;
  m_Own.workerSum += workerSeconds;
  // With the carried rows kept a move costs only the columns gained: the boundary follows
  // every band.
  if (++m_Own.bandsSummed >= (m_bKeepRowsOnMove ? 1 : m_BalanceBands)) {
    const int32_t width = this->m_DemosaicRect.right - this->m_DemosaicRect.left;
    const int32_t next = NextOwnSplit(split, width, m_Own.readingSum, m_Own.workerSum);
    if (next >= 8 && next <= width - 8) m_Own.nextSplit = next;
    m_Own.readingSum = m_Own.workerSum = 0;
    m_Own.bandsSummed = 0;
  }
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int32_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::NextOwnSplit(int32_t split, int32_t width,
                                                                    double readingSeconds, double workerSeconds) const {
  // Only a move of eight columns or more where a move computes only the columns each thread
  // gains of the rows it carries (m_bKeepRowsOnMove), else of a 32nd of the line or more (each
  // move then computes the carried rows again).
  const int32_t least = m_bKeepRowsOnMove ? 8 : std::max(32, width / 32);
  return vekeowncolumns::NextSplit(split, width, readingSeconds, workerSeconds, least);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::ComputeOwnShare(int32_t threadIndex, const OwnBand& band,
                                                                      bool onWorker) {
  const int32_t width = this->m_DemosaicRect.right - this->m_DemosaicRect.left;
  const int32_t c0 = threadIndex == 0 ? 0 : band.split, c1 = threadIndex == 0 ? band.split : width;
  // In strips (m_StripColumns, at least eight columns each): the carried rows' gained columns
  // first, then each strip's new rows and lines.
  // The worker's lines go into the band buffer past its caches (m_bStreamWorkerLines); those of
  // a worker share the reading thread took are made in place, the reading thread's to copy.
  bool stream = threadIndex == 1 && onWorker && m_bStreamWorkerLines;
  if (stream && m_Own.place) {
    // As the reading thread set the band's slot when it handed the band.
    const int32_t b = (band.top - this->m_DemosaicRect.top) / this->m_BandLines;
    stream = !m_Own.inPlaceSlot[b % (kStreamBandsAhead + 1)];
    if (!stream) ++m_Own.inPlaceShares;
  }
  return vekeowncolumns::ComputeBandShare(
      c0, c1, band.count, m_StripColumns, width, band.out, vekeowncolumns::LineStride(band, width), stream,
      &m_Own.workerLine,
      [&](int32_t from, int32_t to, bool carried) { return ComputeOwnRows(threadIndex, band, from, to, carried); },
      [&](int32_t j, DP* line, int32_t from, int32_t to) { return ComputeOwnLine(threadIndex, band, j, line, from, to); },
      band.lines);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::ComputeOwnRows(int32_t threadIndex, const OwnBand& band,
                                                                      int32_t from, int32_t to, bool carried) {
  const int32_t part = threadIndex == 0 ? 0 : 1;
  // This thread's rows hold its columns and three beyond each side: row indexes c0 .. c1 + 5.
  // The band's new rows of columns from .. to - 1 and three beyond each side; of the rows
  // carried from the last band under another boundary, the columns this thread gains (those it
  // kept are still in its rows).
  OwnColumns parts[3];
  const int32_t count = vekeowncolumns::RowsParts<3>(
      band, part, this->m_DemosaicRect.right - this->m_DemosaicRect.left, from, to, carried, parts);
  return ComputeOwnColumns(part, parts, count);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::ComputeOwnColumns(int32_t part, const OwnColumns* parts,
                                                                         int32_t count) {
  return vekeowncolumns::ComputeColumns(m_Own, this->m_DemosaicRect, part, parts, count);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::ComputeOwnLine(int32_t threadIndex, const OwnBand& band,
                                                                      int32_t j, DP* out, int32_t from,
                                                                      int32_t to) {
  const int32_t width = this->m_DemosaicRect.right - this->m_DemosaicRect.left;
  const int32_t part = threadIndex == 0 ? 0 : 1;
  const int32_t c0 = from >= 0 ? from : part == 0 ? 0 : band.split;
  const int32_t c1 = to >= 0 ? to : part == 0 ? band.split : width;
  // This thread's columns of the line from its own rows.
  const vekeowncolumns::LineRows<OwnRows> lr =
      vekeowncolumns::LineRowsAt(m_Own, this->m_DemosaicRect, part, band.top + j, c0);
  return DemosaicLine(out + c0, lr.centre(), c1 - c0, lr.address, nullptr, threadIndex, 1);
}

// ---- the streaming worker ----

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
void VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::StreamStop() {
  // A worker waiting for the probe goes on at once.
  if (m_Own.running) vekeowncolumns::EndProbe(&m_PlaceProbe);
  if (vekeowncolumns::AskStop(m_Own, &m_StreamWords)) this->WaitFilteringThreadDone();
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
void VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::StreamHandTo(int32_t to) {
  const int32_t from = m_Own.handed;
  const bool handed = vekeowncolumns::HandBands(
      m_Own, this->m_DemosaicRect, this->m_BandLines, kStreamBandsAhead + 1, to,
      [&](int32_t t, int32_t count, int32_t split, DP* out) { return OwnBandAt(t, count, split, out); });
  // Each band's lines as the placement decided so far, set before the worker may see the band.
  for (int32_t j = from; m_Own.place && j < m_Own.handed; ++j)
    m_Own.inPlaceSlot[j % (kStreamBandsAhead + 1)] = m_Own.inPlace;
  if (handed) vekeowncolumns::PublishHanded(m_Own, &m_StreamWords);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::StreamAdvanceTo(int32_t i) {
  const int32_t slots = kStreamBandsAhead + 1;
  if (m_Own.current < 0 && !m_Own.running) {
    // The read's first band: the worker is started once, then handed its first bands.
    vekeowncolumns::ResetWords(&m_StreamWords);
    vekeowncolumns::ResetProbe(&m_PlaceProbe);
    const int16_t trigger = this->TriggerFilteringThread(1);
    if (trigger == 1) {
      // One thread after all: the band form computes both shares on this thread.
      m_Own.stream = false;
      m_Own.band.out = this->m_BandOut.GetPtr();
      return ComputeOwnBand();
    }
    if (trigger != 0) return trigger;
    m_Own.running = true;
    StreamHandTo(slots);
  }
  for (int32_t b = m_Own.current + 1; b <= i; ++b) {
    // Every band in order, those whose lines were all skipped too: each thread's rows carry.
    if (b >= m_Own.handed) return m_Own.handStatus != 0 ? m_Own.handStatus : -1;
    const OwnBand& band = m_Own.records[static_cast<size_t>(b % slots)];
    int16_t st = ComputeOwnRows(0, band);
    const double reading = ThreadSeconds();
    // Where the worker has not started on the band's share (m_bTakeLateShares), this thread
    // computes it rather than wait for the worker; else the wait goes into the thread record as
    // a hand-over's would.
    const bool taken = m_bTakeLateShares && vekeowncolumns::ClaimShare(&m_StreamWords, b);
    if (taken) {
      if (st == 0) st = ComputeOwnShare(1, band, false);
      vekeowncolumns::PublishTaken(&m_StreamWords, b, st);
      ++m_Own.taken;
    } else {
      // The first band whose share this thread awaits: the worker answers the probe before it
      // computes its first share, and the round trip decides its lines of the bands handed from
      // now on.
      if (m_Own.place && m_Own.roundTrip < 0 && !vekeowncolumns::ProbeEnded(&m_PlaceProbe)) {
        m_Own.roundTrip = vekeowncolumns::ProbeRoundTrip(&m_PlaceProbe, &m_StreamWords, b, m_PlaceProbeSpin);
        m_Own.inPlace = vekeowncolumns::LinesInPlace(m_PlacementForTests, m_Own.roundTrip, m_OneDieRoundTrip);
      }
      const int16_t worker =
          vekeowncolumns::AwaitShare(&m_StreamWords, b, this->m_BandHandOverSpin, &this->m_ThreadHistData);
      if (worker != 0) st = worker;
    }
    if (st != 0) return st;
    m_Own.current = b;
    m_Own.band = band;
    this->m_BandTop = band.top;
    this->m_BandCount = band.count;
    // A share this thread took tells nothing of either thread's pace: the band adds no time.
    if (taken)
      FollowThreadTimes(band.split, m_Own.readingSince, 0);
    else
      FollowThreadTimes(band.split, reading, m_Own.seconds[static_cast<size_t>(b % slots)]);
    m_Own.readingSince = ThreadSeconds();
    // Band b's buffer is in use now: the worker may be handed bands up to b + kStreamBandsAhead.
    StreamHandTo(b + slots);
  }
  return 0;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::StreamShares() {
  bool answered = false;
  return vekeowncolumns::WorkerShares(
      m_Own, &m_StreamWords, kStreamBandsAhead + 1, this->m_BandHandOverSpin,
      [&](const OwnBand& band) {
        // The reading thread's probe of the placement, before the first share computed here.
        if (m_Own.place && !answered) {
          answered = true;
          vekeowncolumns::AnswerRoundTrips(&m_PlaceProbe, m_PlaceProbeSpin);
        }
        return ComputeOwnShare(1, band);
      },
      m_bTakeLateShares && m_bLeaveEvenBands);
}

template class VekEISDevelopDemosaicHQT<Generation::BV16, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDemosaicHQT<Generation::BV17, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDemosaicHQT<Generation::BV18, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDemosaicHQT<Generation::BV18SR, _VEKEBV16SRPPIXEL, 4003, _VEKEBV1xSRPIXEL, 4011>;
