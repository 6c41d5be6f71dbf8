#include "VekEISFilterS452S.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekEDetailSimd.h"
#include "VekEDevelopPixel.h"
#include "VekEISFilterH2S45.h"
#include "VekYPerformanceProfiler.h"
#include "VekZCacheManKey.h"
#include "VekZMem.h"
#include "VekZPolygon2.h"

namespace s452s {

inline int32_t Hold32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
inline uint16_t Hold16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

inline bool IsAcceptedFormat(int32_t format) {
  return format == VekEImageTypeDefine::PF_48 || format == VekEImageTypeDefine::PF_BV1X ||
         format == VekEImageTypeDefine::PF_BV1XSR;
}

// Channel k (0 blue, 1 green, 2 red) of a pixel whose first three values are B, G and R.
template <class T>
inline int64_t Channel(const T& p, int32_t k) {
  return k == 0 ? p.B : (k == 1 ? p.G : p.R);
}
inline uint16_t& Channel48(_VEKZPIXEL48& p, int32_t k) { return k == 0 ? p.b : (k == 1 ? p.g : p.r); }

template <class T>
inline const T& At(T const* const* rows, int64_t c, int64_t r) {
  return rows[r][c];
}

// The first 14 bytes of a pixel with its direction vector turned by a quarter turn and the
// second-stage fields cleared.
template <class T>
inline void TurnedCopy(_VEKEBV1xPIXEL* dst, const T& src) {
  std::memcpy(dst, &src, sizeof(_VEKEBV1xPIXEL));
  dst->V = static_cast<uint8_t>((256 - int32_t{src.S}) & 0xff);
  dst->S = src.V;
  dst->H = 0;
  dst->V2 = 0;
  dst->U = 0;
  dst->D = 0;
}

// B, G and R of the pixel between the four sites of A = (c, r): the mean of all four.
template <class T>
inline void FourSiteMean(_VEKZPIXEL48* dst, int64_t c, int64_t r, T const* const* rows) {
  for (int32_t k = 0; k < 3; ++k) {
    const int64_t sum = Channel(At(rows, c, r), k) + Channel(At(rows, c + 1, r), k) + Channel(At(rows, c, r + 1), k) +
                        Channel(At(rows, c + 1, r + 1), k);
    Channel48(*dst, k) = Hold16(sum / 4);
  }
}

// The samples of the photosite (c, r)'s noise reduction, in visiting order: its 3 x 3 grid
// neighbourhood.
struct PhotositeSamples {
  PhotositeSamples(int64_t c, int64_t r, _VEKEBV1xSRPIXEL const* const* rows)
      : at{&rows[r - 1][c], &rows[r - 1][c + 1], &rows[r][c + 1],     &rows[r - 1][c - 1], &rows[r][c],
           &rows[r + 1][c + 1], &rows[r][c - 1], &rows[r + 1][c], &rows[r + 1][c - 1]} {}
  const _VEKEBV1xSRPIXEL* at[9];
};

// The samples of the noise reduction of the pixel between photosites with A = (c, r): its four
// sites and four more in a pinwheel around it.
struct BetweenSamples {
  BetweenSamples(int64_t c, int64_t r, _VEKEBV1xSRPIXEL const* const* rows)
      : at{&rows[r - 1][c + 1], &rows[r][c + 1],     &rows[r + 1][c + 2], &rows[r][c],
           &rows[r + 1][c + 1], &rows[r][c - 1], &rows[r + 1][c],     &rows[r + 2][c]} {}
  const _VEKEBV1xSRPIXEL* at[8];
};

// The robust mean's last steps: each sum of the kept samples over divisor, held to 65535, then
// blended in with weight f (256 or more: the whole photosite with the means as its colour).
inline void ApplyMeanValues(_VEKEBV1xSRPIXEL* dst, const int64_t (&means)[3], const _VEKEBV1xSRPIXEL& whole,
                            unsigned long f) {
  if (f >= 256) {
    *dst = whole;
    dst->B = static_cast<uint16_t>(means[0]);
    dst->G = static_cast<uint16_t>(means[1]);
    dst->R = static_cast<uint16_t>(means[2]);
    return;
  }
  const int64_t w = static_cast<int64_t>(f);
  uint16_t* values[3] = {&dst->B, &dst->G, &dst->R};
  for (int32_t k = 0; k < 3; ++k) *values[k] = Hold16((w * means[k] + (256 - w) * int64_t{*values[k]}) / 256);
}
inline void ApplyMeans(_VEKEBV1xSRPIXEL* dst, const int64_t (&sums)[3], int64_t divisor,
                       const _VEKEBV1xSRPIXEL& whole, unsigned long f) {
  int64_t means[3];
  for (int32_t k = 0; k < 3; ++k) means[k] = std::min<int64_t>(sums[k] / divisor, 65535);
  ApplyMeanValues(dst, means, whole, f);
}

// The robust mean of n samples: the two lowest and the two highest G left out (a sample
// visited earlier ranks lower among equal G), the rest averaged over divisor.
template <int32_t N>
void RobustMean(_VEKEBV1xSRPIXEL* dst, const _VEKEBV1xSRPIXEL* const (&samples)[N], int64_t divisor,
                const _VEKEBV1xSRPIXEL& whole, unsigned long f) {
  int32_t order[N];
  for (int32_t i = 0; i < N; ++i) order[i] = i;
  // A stable insertion sort by G (N is 8 or 9).
  for (int32_t i = 1; i < N; ++i) {
    const int32_t v = order[i];
    int32_t j = i;
    while (j > 0 && samples[order[j - 1]]->G > samples[v]->G) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = v;
  }
  int64_t sums[3] = {0, 0, 0};
  for (int32_t i = 2; i < N - 2; ++i)
    for (int32_t k = 0; k < 3; ++k) sums[k] += Channel(*samples[order[i]], k);
  ApplyMeans(dst, sums, divisor, whole, f);
}

// The robust mean's kept samples found by rank rather than by a sort: sample i ranks above the
// samples of lower G and the earlier samples of equal G, which is where the stable sort puts it,
// and the samples ranked 2 .. N - 3 are kept. No branch depends on the values.
template <int32_t N>
inline void KeptByRank(const _VEKEBV1xSRPIXEL* const (&samples)[N], bool (&kept)[N]) {
  int32_t g[N], rank[N];
  for (int32_t i = 0; i < N; ++i) {
    g[i] = samples[i]->G;
    rank[i] = 0;
  }
  for (int32_t i = 0; i < N; ++i)
    for (int32_t j = i + 1; j < N; ++j) {
      const int32_t below = g[j] < g[i] ? 1 : 0;
      rank[i] += below;
      rank[j] += 1 - below;
    }
  for (int32_t i = 0; i < N; ++i) kept[i] = rank[i] >= 2 && rank[i] <= N - 3;
}

#if defined(__x86_64__)
#define S452S_LANES __attribute__((target("avx2"), always_inline))

// B, G and R of a 14- or 18-byte pixel in lanes 0 .. 2 (lane 3 holds N and C, never used).
S452S_LANES inline __m128i LoadBGR(const void* pixel) {
  return _mm_cvtepu16_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(pixel)));
}

// Lanes 0 .. 2 held to 0 .. 65535 and stored as B, G and R.
S452S_LANES inline void StoreBGR(void* pixel, __m128i v) {
  const uint64_t packed = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi32(v, v)));
  std::memcpy(pixel, &packed, 6);
}

// v / 4 and v / 2, the fraction dropped towards zero as the integer division drops it.
S452S_LANES inline __m128i Quarter(__m128i v) {
  return _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(_mm_srai_epi32(v, 31), 30)), 2);
}
S452S_LANES inline __m128i Half(__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 31)), 1); }

// SixTapMidpoint in each lane; *smooth is all ones in the lanes that took the plain mean. The
// values stay far inside 32 bits: the grid's are 16-bit, the row values at most a few times that.
S452S_LANES inline __m128i MidpointLanes(const __m128i s[6], __m128i* smooth) {
  const __m128i d1 = _mm_sub_epi32(s[1], s[0]), d2 = _mm_sub_epi32(s[2], s[1]), d3 = _mm_sub_epi32(s[3], s[2]);
  const __m128i d4 = _mm_sub_epi32(s[4], s[3]), d5 = _mm_sub_epi32(s[5], s[4]);
  __m128i worst = _mm_max_epi32(_mm_abs_epi32(d1), _mm_abs_epi32(d2));
  worst = _mm_max_epi32(worst, _mm_max_epi32(_mm_abs_epi32(d3), _mm_abs_epi32(d4)));
  worst = _mm_max_epi32(worst, _mm_abs_epi32(d5));
  for (int32_t i = 0; i < 4; ++i) worst = _mm_max_epi32(worst, _mm_abs_epi32(_mm_sub_epi32(s[i + 2], s[i])));
  *smooth = _mm_cmplt_epi32(worst, _mm_set1_epi32(513));
  const __m128i mean = Half(_mm_add_epi32(s[2], s[3]));
  const __m128i e1 = _mm_sub_epi32(d2, d1), e2 = _mm_sub_epi32(d3, d2), e3 = _mm_sub_epi32(d4, d3);
  const __m128i e4 = _mm_sub_epi32(d5, d4);
  const __m128i f2 = _mm_sub_epi32(e2, Quarter(e1));
  const __m128i f3 = _mm_sub_epi32(e3, Quarter(f2));
  const __m128i f4 = _mm_sub_epi32(e4, Quarter(f3));
  const __m128i g3 = _mm_sub_epi32(f3, Quarter(f4));
  const __m128i g2 = _mm_sub_epi32(f2, Quarter(g3));
  const __m128i a = Quarter(g2), b = Quarter(g3);
  const __m128i inner = _mm_add_epi32(_mm_add_epi32(a, _mm_add_epi32(a, a)), Half(_mm_sub_epi32(b, a)));
  const __m128i outer = _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(d3, b), _mm_add_epi32(a, a)), Half(inner));
  const __m128i spline = _mm_add_epi32(s[2], Half(outer));
  return _mm_blendv_epi8(spline, mean, *smooth);
}
// RealZoom's three channels at once in lanes 0 .. 2, before the 16-bit hold.
template <class T>
S452S_LANES inline __m128i RealZoomLanes(int64_t c, int64_t r, T const* const* rows) {
  __m128i column[6], sites[4];
  for (int32_t j = 0; j < 6; ++j) {
    const T* row = rows[r - 2 + j];
    if (j == 2 || j == 3) {
      __m128i s[6], smooth;
      for (int32_t i = 0; i < 6; ++i) s[i] = LoadBGR(&row[c - 2 + i]);
      sites[2 * (j - 2)] = s[2];
      sites[2 * (j - 2) + 1] = s[3];
      column[j] = _mm_max_epi32(MidpointLanes(s, &smooth), _mm_setzero_si128());
    } else {
      column[j] = _mm_srli_epi32(_mm_add_epi32(LoadBGR(&row[c]), LoadBGR(&row[c + 1])), 1);
    }
  }
  __m128i smooth;
  const __m128i value = MidpointLanes(column, &smooth);
  const __m128i lo = _mm_min_epi32(_mm_min_epi32(sites[0], sites[1]), _mm_min_epi32(sites[2], sites[3]));
  const __m128i hi = _mm_max_epi32(_mm_max_epi32(sites[0], sites[1]), _mm_max_epi32(sites[2], sites[3]));
  return _mm_blendv_epi8(_mm_min_epi32(_mm_max_epi32(value, lo), hi), value, smooth);
}

// The mean of the four sites around the pixel of A = (c, r) in lanes 0 .. 2.
template <class T>
S452S_LANES inline __m128i FourSiteLanes(int64_t c, int64_t r, T const* const* rows) {
  const __m128i top = _mm_add_epi32(LoadBGR(&rows[r][c]), LoadBGR(&rows[r][c + 1]));
  const __m128i bottom = _mm_add_epi32(LoadBGR(&rows[r + 1][c]), LoadBGR(&rows[r + 1][c + 1]));
  return _mm_srli_epi32(_mm_add_epi32(top, bottom), 2);
}

// RobustMean with the kept samples by rank and their sums in lanes.
template <int32_t N>
S452S_LANES inline void RobustMeanLanes(_VEKEBV1xSRPIXEL* dst, const _VEKEBV1xSRPIXEL* const (&samples)[N],
                                        int64_t divisor, const _VEKEBV1xSRPIXEL& whole, unsigned long f) {
  bool kept[N];
  KeptByRank(samples, kept);
  __m128i sum = _mm_setzero_si128();
  for (int32_t i = 0; i < N; ++i)
    sum = _mm_add_epi32(sum, _mm_and_si128(LoadBGR(samples[i]), _mm_set1_epi32(kept[i] ? -1 : 0)));
  const int64_t sums[3] = {_mm_extract_epi32(sum, 0), _mm_extract_epi32(sum, 1), _mm_extract_epi32(sum, 2)};
  ApplyMeans(dst, sums, divisor, whole, f);
}
#endif

}  // namespace s452s

VekEISFilterS452S::VekEISFilterS452S() = default;

VekEISFilterS452S::~VekEISFilterS452S() {
  CloseKeptGrid();
  ReleaseKeptBlock();
}

VekEISFilterS452S* VekEISFilterS452S::Cast(VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == kObjectType ? static_cast<VekEISFilterS452S*>(server)
                                                                     : nullptr;
}

const VekEISFilterS452S* VekEISFilterS452S::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == kObjectType ? static_cast<const VekEISFilterS452S*>(server)
                                                                     : nullptr;
}

int16_t VekEISFilterS452S::SetSrc(VekEImageServer* src) {
  if (src != nullptr && !s452s::IsAcceptedFormat(static_cast<int32_t>(src->GetPixelFormat()))) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterS452S::GetPixelFormat() const {
  const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEISFilterNxNBase::GetPixelFormat();
  if (format == VekEImageTypeDefine::PF_BV1XSR && m_SRStrength <= 0) return VekEImageTypeDefine::PF_BV1X;
  return format;
}

int32_t VekEISFilterS452S::GetPixelBits() const {
  if (GetPixelFormat() == VekEImageTypeDefine::PF_BV1X) return 112;
  return VekEISFilterNxNBase::GetPixelBits();
}

int32_t VekEISFilterS452S::GetPixelBytes() const {
  if (GetPixelFormat() == VekEImageTypeDefine::PF_BV1X) return 14;
  return VekEISFilterNxNBase::GetPixelBytes();
}

const VekEISFilterH2S45* VekEISFilterS452S::SearchH2S45() const {
  const VekEImageServer* server = GetSrc();
  while (const VekEImageServerFilter* filter = VekEImageServerFilter::Cast(server)) {
    if (const VekEISFilterH2S45* grid = VekEISFilterH2S45::Cast(filter)) return grid;
    server = filter->GetSrc();
  }
  return nullptr;
}

VekZRect VekEISFilterS452S::OutputRectOf(bool valid) const {
  const VekEISFilterH2S45* grid = SearchH2S45();
  if (grid == nullptr) return VekZRect(0, 0, 0, 0);
  const VekZRect out = valid ? grid->GetImageValidRectInternal() : grid->GetImageRectInternal();
  const VekZRect here = valid ? VekEISFilterNxNBase::GetImageValidRect() : VekEISFilterNxNBase::GetImageRect();
  const VekZRect there = valid ? grid->GetImageValidRect() : grid->GetImageRect();
  if (here.left == there.left && here.top == there.top && here.right == there.right && here.bottom == there.bottom)
    return out;
  // A stage between them scaled the grid image.
  const auto scale = [](int32_t v, int32_t mul, int32_t div) {
    return div == 0 ? v : s452s::Hold32(int64_t{v} * mul / div);
  };
  return VekZRect(scale(out.left, here.left, there.left), scale(out.top, here.top, there.top),
                  scale(out.right, here.right, there.right), scale(out.bottom, here.bottom, there.bottom));
}

VekZRect VekEISFilterS452S::GetImageRect() const { return OutputRectOf(false); }

VekZRect VekEISFilterS452S::GetImageValidRect() const { return OutputRectOf(true); }

VekZBV2TypeDefine::_COLORADDRESS VekEISFilterS452S::GetColorAddress() const {
  const VekEISFilterH2S45* grid = SearchH2S45();
  const VekEImageServer* input = grid != nullptr ? grid->GetSrc() : nullptr;
  if (input == nullptr) return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(-1);
  return input->GetColorAddress();
}

int16_t VekEISFilterS452S::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(kObjectType);
  own.SetINT32(m_SRStrength);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return 0;
}

int16_t VekEISFilterS452S::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_H2S45 = SearchH2S45();
  if (m_H2S45 == nullptr) return -1;
  const VekEImageServer* src = GetSrc();
  if (src == nullptr || !s452s::IsAcceptedFormat(static_cast<int32_t>(src->GetPixelFormat()))) return -1;
  m_ImageRect = GetImageRect();
  m_DstRect = CalcDefaultRect(rect, 0);
  if (m_DstRect.right <= m_DstRect.left || m_DstRect.bottom <= m_DstRect.top) return -1;
  const int64_t eL = int64_t{m_DstRect.left} - 5, eT = int64_t{m_DstRect.top} - 5;
  const int64_t eR = int64_t{m_DstRect.right} + 5, eB = int64_t{m_DstRect.bottom} + 5;
  if (eL < INT32_MIN || eT < INT32_MIN || eR > INT32_MAX || eB > INT32_MAX) return -1;
  const auto grid = [&](int64_t x, int64_t y) {
    return VekEISFilterH2S45::Src2Dst(static_cast<int32_t>(x), static_cast<int32_t>(y), m_ImageRect);
  };
  const int64_t boxL = grid(eL + 1, eB - 1).x, boxT = grid(eL, eT).y;
  const int64_t boxR = int64_t{grid(eR - 1, eT + 1).x} + 1, boxB = int64_t{grid(eR - 1, eB - 1).y} + 1;
  const int64_t w = int64_t{m_DstRect.right} - m_DstRect.left, h = int64_t{m_DstRect.bottom} - m_DstRect.top;
  const int64_t dcx = m_DstRect.left + w / 2, dcy = m_DstRect.top + h / 2;
  const int64_t bcx = boxL + (boxR - boxL) / 2, bcy = boxT + (boxB - boxT) / 2;
  const int64_t sl = m_DstRect.left + (bcx - dcx), st = m_DstRect.top + (bcy - dcy);
  const int64_t sr = sl + w, sb = st + h;
  const int64_t marginX = std::max<int64_t>({sl - boxL, boxR - sr, 0}) + 3;
  const int64_t marginY = std::max<int64_t>({st - grid(eL, eT).y + 1, grid(eR, eT).y - st + 1,
                                             sb - grid(eL, eB).y + 1, grid(eR, eB).y - sb + 1}) +
                          3;
  // The window must stay addressable.
  if (sl < INT32_MIN || sr > INT32_MAX || st < INT32_MIN || sb > INT32_MAX || marginX > INT32_MAX / 4 ||
      marginY > INT32_MAX / 4)
    return -1;
  m_SrcRect = _VEKZRECT{static_cast<int32_t>(sl), static_cast<int32_t>(st), static_cast<int32_t>(sr),
                        static_cast<int32_t>(sb)};
  m_WindowMarginX = static_cast<int32_t>(marginX);
  m_WindowMarginY = static_cast<int32_t>(marginY);
  m_DstLine = m_DstRect.top;
  m_SrcLine = m_SrcRect.top;
  ProgressStart2(progress, static_cast<int32_t>(h));
  GetProgressDivide(&m_ProgressDivide);
  CloseKeptGrid();
  m_bStageKeepsRows = m_bKeptGrid && m_bMonitoring == 0 && GetUseThreadNum() <= 1 ? 1 : 0;
  int16_t status = VekEISFilterNxNBase::OpenSequentialRead(&m_SrcRect, m_ProgressDivide.PeekContents());
  if (status == 0 && m_bStageKeepsRows != 0 && OpenKeptGrid() != 0) {
    VekEISFilterNxNBase::CloseSequentialRead();
    status = -1;
  }
  if (status != 0) ProgressEnd2();
  return status;
}

// ---- the kept window ----

int16_t VekEISFilterS452S::OpenKeptGrid() {
  CloseKeptGrid();
  const int64_t bytes = VekEImageServerFilter::GetPixelBytes();
  const _VEKZRECT window = m_WindowRect;
  const int64_t top = m_ClippedWindow.top, bottom = m_ClippedWindow.bottom;
  const int64_t ww = int64_t{window.right} - window.left, wh = int64_t{window.bottom} - window.top;
  const int64_t kept = m_bOutside != 0 ? 0 : bottom - top;
  // With the out-of-area pixel one row of it follows the kept rows: every window row outside
  // the image is that row.
  const unsigned char* out = m_OutOfPixel.GetPtr();
  const int64_t extra = out != nullptr ? 1 : 0;
  if (bytes <= 0 || ww <= 0 || wh <= 0 || wh > INT32_MAX || ww > INT64_MAX / 64 / bytes || kept + extra <= 0)
    return -1;
  m_KeptStride = (ww * bytes + 63) / 64 * 64;
  if ((kept + extra) > INT64_MAX / m_KeptStride || kept + extra > INT32_MAX) return -1;
  // The kept columns are planned before the block is sized: packed, each row takes only its
  // kept columns' bytes (from a 64-byte boundary), else the window's width.
  m_bKeptSpansPlanned = 0;
  if (m_bKeptSpans && PlanKeptSpans() == 0) m_bKeptSpansPlanned = 1;
  if (m_KeptRowOffsets.NewFunc(static_cast<int32_t>(kept + extra), 1) == nullptr) {
    CloseKeptGrid();
    return -1;
  }
  int64_t total = 0;
  {
    int64_t* offsets = m_KeptRowOffsets.GetPtr();
    const int32_t* spans = m_bKeptPacked && m_bKeptSpansPlanned != 0 ? m_KeptSpans.GetPtr() : nullptr;
    for (int64_t j = 0; j < kept + extra; ++j) {
      if (spans == nullptr || j >= kept) {
        // A whole row (the out-of-area row too).
        offsets[j] = total;
        total += m_KeptStride;
        continue;
      }
      const int64_t from = spans[2 * j], to = spans[2 * j + 1];
      // Column 0 of the row lies from * bytes before its first kept column; the whole rows come
      // first (rows 0 and 1 are kept whole), so that lies inside the block.
      offsets[j] = total - from * bytes;
      if (to >= from) total += ((to - from + 1) * bytes + 63) / 64 * 64;
    }
  }
  // A line reads a few pixels of each of thousands of rows: in large pages, where the system
  // offers them, that costs one address translation per 2 MiB instead of one per row.
  if (m_pKeptBlock == nullptr || m_KeptBlockBytes < total) {
    ReleaseKeptBlock();
    m_pKeptBlock = VekZMem::AllocLargePaged(static_cast<size_t>(total));
    if (m_pKeptBlock == nullptr) return -1;
    m_KeptBlockBytes = total;
  }
  if (m_KeptRowMap.NewFunc(static_cast<int32_t>(wh), 1) == nullptr) {
    CloseKeptGrid();
    return -1;
  }
  auto* rows = static_cast<unsigned char*>(m_pKeptBlock);
  if (extra != 0) {
    unsigned char* row = rows + m_KeptRowOffsets[static_cast<int32_t>(kept)];
    for (int64_t x = 0; x < ww; ++x) std::memcpy(row + x * bytes, out, static_cast<size_t>(bytes));
  }
  // The frame's rows outside the image: outwards from each edge the second and the first image
  // row alternately (a single row repeated), or the out-of-area row.
  for (int64_t y = window.top; y < window.bottom; ++y) {
    int64_t row = kept;
    if (extra != 0) row = y >= top && y < bottom && m_bOutside == 0 ? y - top : kept;
    else if (kept < 2) row = 0;
    else if (y < top) row = (top - y) & 1;
    else if (y >= bottom) row = kept - 2 + ((y - bottom) & 1);
    else row = y - top;
    m_KeptRowMap[static_cast<int32_t>(y - window.top)] =
        rows + m_KeptRowOffsets[static_cast<int32_t>(row)] + int64_t{m_MarginX} * bytes;
  }
  m_KeptPulled = 0;
  m_KeptLines = 0;
  m_KeptStatus = 0;
  m_KeptWindowRows = wh;
  ++m_KeptPulls;
  m_bKeptOpen = 1;
  return 0;
}

int16_t VekEISFilterS452S::PlanKeptSpans() {
  const int64_t top = m_ClippedWindow.top, kept = int64_t{m_ClippedWindow.bottom} - top;
  const int64_t ww = int64_t{m_WindowRect.right} - m_WindowRect.left;
  const int64_t lines = int64_t{m_DstRect.bottom} - m_DstRect.top;
  const int64_t n = int64_t{m_DstRect.right} - m_DstRect.left;
  if (m_bOutside != 0 || kept < 5 || lines <= 0 || n <= 0 || ww <= 0 || ww > INT32_MAX || kept > INT32_MAX / 2)
    return -1;
  // Per line the grid rows its reads may reach and the diagonal (column less row) of its As:
  // every read lies within 3 sites of that diagonal (the interpolation's six taps, the robust
  // means' neighbours) and 3 rows of the As' rows; 8 and 4 here.
  std::unique_ptr<int64_t[]> reach(new (std::nothrow) int64_t[static_cast<size_t>(3 * lines)]);
  if (reach == nullptr) return -1;
  int64_t* rowFrom = reach.get();
  int64_t* rowTo = rowFrom + lines;
  int64_t* diagonal = rowTo + lines;
  for (int64_t l = 0; l < lines; ++l) {
    const int64_t y = m_DstRect.top + l;
    const int32_t p = (int64_t{m_DstRect.left} - m_ImageRect.left + y - m_ImageRect.top) % 2 != 0 ? 1 : 0;
    const _VEKZPOINT g = VekEISFilterH2S45::Src2Dst(m_DstRect.left + p, static_cast<int32_t>(y), m_ImageRect);
    const int64_t lastK = (n - 1 - p) / 2;
    rowFrom[l] = int64_t{g.y} - p - 2 - 4;
    rowTo[l] = int64_t{g.y} + lastK + 3 + 4;
    diagonal[l] = int64_t{g.x} - g.y;
    // The rows of a line's reads move down and its diagonal left from line to line; else keep
    // every row whole.
    if (l > 0 && (rowFrom[l] < rowFrom[l - 1] || rowTo[l] < rowTo[l - 1] || diagonal[l] > diagonal[l - 1]))
      return -1;
  }
  if (m_KeptSpans.NewFunc(static_cast<int32_t>(2 * kept), 1) == nullptr) return -1;
  if (m_KeptStaging.NewFunc(static_cast<int32_t>(std::min<int64_t>(m_KeptStride, INT32_MAX)), 1) == nullptr) {
    m_KeptSpans.DeleteFunc();
    return -1;
  }
  int32_t* spans = m_KeptSpans.GetPtr();
  int64_t first = 0, last = -1;  // the lines whose reads reach the row
  for (int64_t j = 0; j < kept; ++j) {
    const int64_t row = top + j;
    while (first < lines && rowTo[first] < row) ++first;
    while (last + 1 < lines && rowFrom[last + 1] <= row) ++last;
    int64_t from = 0, to = ww - 1;
    if (j >= 2 && j < kept - 2) {
      if (first > last) {
        from = 1;  // no line reads the row
        to = 0;
      } else {
        from = std::max<int64_t>(row + diagonal[last] - 8 - m_WindowRect.left, 0);
        to = std::min<int64_t>(row + diagonal[first] + 8 - m_WindowRect.left, ww - 1);
      }
    }
    spans[2 * j] = static_cast<int32_t>(from);
    spans[2 * j + 1] = static_cast<int32_t>(to);
  }
  return 0;
}

void VekEISFilterS452S::CloseKeptGrid() {
  m_bKeptOpen = 0;
  m_bKeptSpansPlanned = 0;
  m_KeptSpans.DeleteFunc();
  m_KeptStaging.DeleteFunc();
  m_KeptRowMap.DeleteFunc();
  m_KeptRowOffsets.DeleteFunc();
  if (!m_bHoldKeptBlock) ReleaseKeptBlock();
}

void VekEISFilterS452S::ReleaseKeptBlock() {
  VekZMem::FreeLargePaged(m_pKeptBlock);
  m_pKeptBlock = nullptr;
  m_KeptBlockBytes = 0;
}

namespace s452s {
#if defined(__x86_64__)
// n bytes to a destination on a 64-byte boundary: whole 64-byte lines by streaming stores, so
// that the lines are not first fetched from memory, the rest by memcpy.
__attribute__((target("avx2"))) void StreamedCopy(unsigned char* to, const unsigned char* from, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i), a);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
  }
  _mm_sfence();
  if (i < n) std::memcpy(to + i, from + i, n - i);
}
#endif
}  // namespace s452s

int16_t VekEISFilterS452S::PullKeptGrid(int64_t last) {
  if (m_KeptStatus != 0) return m_KeptStatus;
  if (m_bOutside != 0) return 0;
  const int64_t top = m_ClippedWindow.top, height = int64_t{m_ClippedWindow.bottom} - top;
  // The frame reads the first two rows before any other.
  const int64_t want = std::min(std::max(last - top + 1, int64_t{2}), height);
  auto* rows = static_cast<unsigned char*>(m_pKeptBlock);
  const int64_t ww = int64_t{m_WindowRect.right} - m_WindowRect.left;
  const int64_t bytes = VekEImageServerFilter::GetPixelBytes();
  while (m_KeptPulled < want) {
    unsigned char* row = rows + m_KeptRowOffsets[m_KeptPulled];
    int16_t st = 0;
    const int32_t* span = m_bKeptSpansPlanned != 0 ? m_KeptSpans.GetPtr() + 2 * int64_t{m_KeptPulled} : nullptr;
    if (span != nullptr && (span[0] != 0 || span[1] != ww - 1)) {
      // Through the staging row, which stays in the processor's cache, the kept columns alone
      // into the block.
      unsigned char* staging = m_KeptStaging.GetPtr();
      st = GetLineAndFill(staging);
      if (st == 0 && span[1] >= span[0]) {
        unsigned char* to = row + span[0] * bytes;
        const size_t n = static_cast<size_t>(span[1] - span[0] + 1) * bytes;
#if defined(__x86_64__)
        if (m_bKeptStreamed && m_bKeptPacked && reinterpret_cast<uintptr_t>(to) % 64 == 0 &&
            detail_simd::Avx2Available())
          s452s::StreamedCopy(to, staging + span[0] * bytes, n);
        else
#endif
          std::memcpy(to, staging + span[0] * bytes, n);
      }
    } else {
      st = GetLineAndFill(row);
    }
    if (st != 0) {
      m_KeptStatus = VEKZ_ERR_FIFO_ENDED;
      return st;
    }
    ++m_KeptPulled;
  }
  return 0;
}

int16_t VekEISFilterS452S::KeptLine(void* dst) {
  // A line past the pull's last one has no rows in the window's map.
  if (m_KeptLines >= int64_t{m_RequestRect.bottom} - m_RequestRect.top) return -1;
  // The frame's window holds the rows up to its margin below the centre row.
  const int64_t centre = int64_t{m_RequestRect.top} + m_KeptLines;
  const int16_t pulled = PullKeptGrid(centre + m_MarginY);
  if (pulled != 0) return pulled;
  ++m_KeptLines;
  if (dst == nullptr) {
    m_DstLine += 1;
    m_SrcLine += 1;
  } else {
    unsigned char** rows = m_KeptRowMap.GetPtr() + (centre - m_WindowRect.top);
    m_KeptCentreRow = centre - m_WindowRect.top;
    const int16_t status =
        FilteringLine(dst, rows, static_cast<int32_t>(VekZRect::Width(m_FilteringRect)), nullptr, 0, 1);
    m_KeptCentreRow = -1;
    if (status != 0) return status;
  }
  ++m_CurrentLine;
  return 0;
}

int16_t VekEISFilterS452S::CloseSequentialRead() {
  m_H2S45 = nullptr;
  const int16_t status = VekEISFilterNxNBase::CloseSequentialRead();
  CloseKeptGrid();
  ProgressEnd2();
  m_ProgressDivide = VekZObjContainer<VekZProgressDivide>();
  return status;
}

int16_t VekEISFilterS452S::SetAccessRegionToSrc(int32_t /*marginX*/, int32_t /*marginY*/) {
  VekEImageServer* src = GetSrc();
  if (src == nullptr || m_H2S45 == nullptr) return -1;
  VekERegion region;
  if (HasValidAccessRegion()) {
    region = GetAccessRegion();
  } else {
    constexpr double kEdge = 0.99999999;
    VekZPolygon2 polygon;
    polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(m_DstRect.left), static_cast<double>(m_DstRect.top)});
    polygon.InsBottom(_VEKZVECTOR2{m_DstRect.right - kEdge, static_cast<double>(m_DstRect.top)});
    polygon.InsBottom(_VEKZVECTOR2{m_DstRect.right - kEdge, m_DstRect.bottom - kEdge});
    polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(m_DstRect.left), m_DstRect.bottom - kEdge});
    region = VekERegion(polygon);
  }
  const VekERegion mapped = VekEISFilterH2S45::Src2Dst(region, m_ImageRect);
  VekERegion grown;
  if (mapped.Inflate(&grown, 5.0, 5.0) != 0) return src->SetAccessRegion(nullptr);
  return src->SetAccessRegion(&grown);
}

int16_t VekEISFilterS452S::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_WindowMarginX;
  *marginY = m_WindowMarginY;
  return 0;
}

int64_t VekEISFilterS452S::SixTapMidpoint(const int64_t s[6], bool* smooth) {
  bool flat = true;
  for (int32_t i = 0; i < 5 && flat; ++i) flat = std::abs(s[i + 1] - s[i]) <= 512;
  for (int32_t i = 0; i < 4 && flat; ++i) flat = std::abs(s[i + 2] - s[i]) <= 512;
  if (smooth != nullptr) *smooth = flat;
  if (flat) return (s[2] + s[3]) / 2;
  const auto q = [](int64_t v) { return v / 4; };
  const auto half = [](int64_t v) { return v / 2; };
  const int64_t d1 = s[1] - s[0], d2 = s[2] - s[1], d3 = s[3] - s[2], d4 = s[4] - s[3], d5 = s[5] - s[4];
  const int64_t e1 = d2 - d1, e2 = d3 - d2, e3 = d4 - d3, e4 = d5 - d4;
  const int64_t f2 = e2 - q(e1), f3 = e3 - q(f2), f4 = e4 - q(f3);
  const int64_t g3 = f3 - q(f4), g2 = f2 - q(g3);
  const int64_t a = q(g2), b = q(g3);
  return s[2] + half(d3 - b - 2 * a + half(3 * a + half(b - a)));
}

template <class T>
void VekEISFilterS452S::RealZoom(_VEKZPIXEL48* dst, long c, long r, T const* const* rows) {
  for (int32_t k = 0; k < 3; ++k) {
    int64_t column[6];
    for (int32_t j = 0; j < 6; ++j) {
      const long e = r - 2 + j;
      if (j == 2 || j == 3) {
        int64_t row[6];
        for (int32_t i = 0; i < 6; ++i) row[i] = s452s::Channel(s452s::At(rows, c - 2 + i, e), k);
        column[j] = std::max<int64_t>(SixTapMidpoint(row), 0);
      } else {
        column[j] = (s452s::Channel(s452s::At(rows, c, e), k) + s452s::Channel(s452s::At(rows, c + 1, e), k)) / 2;
      }
    }
    bool smooth = false;
    int64_t value = SixTapMidpoint(column, &smooth);
    if (!smooth) {
      const int64_t a = s452s::Channel(s452s::At(rows, c, r), k), b = s452s::Channel(s452s::At(rows, c + 1, r), k);
      const int64_t d = s452s::Channel(s452s::At(rows, c, r + 1), k);
      const int64_t e = s452s::Channel(s452s::At(rows, c + 1, r + 1), k);
      value = std::clamp(value, std::min({a, b, d, e}), std::max({a, b, d, e}));
    }
    // The smooth mean of two overshooting row values may leave the 16-bit range.
    s452s::Channel48(*dst, k) = s452s::Hold16(value);
  }
}

template void VekEISFilterS452S::RealZoom<_VEKEBV1xPIXEL>(_VEKZPIXEL48*, long, long, _VEKEBV1xPIXEL const* const*);
template void VekEISFilterS452S::RealZoom<_VEKEBV1xSRPIXEL>(_VEKZPIXEL48*, long, long,
                                                             _VEKEBV1xSRPIXEL const* const*);

void VekEISFilterS452S::NRPixel(_VEKEBV1xSRPIXEL* dst, long c, long r, _VEKEBV1xSRPIXEL const* const* rows,
                                unsigned long f) {
  const s452s::PhotositeSamples samples(c, r, rows);
  s452s::RobustMean<9>(dst, samples.at, 5, rows[r][c], f);
}

void VekEISFilterS452S::NRPixelOnR(_VEKEBV1xSRPIXEL* dst, long c, long r, _VEKEBV1xSRPIXEL const* const* rows,
                                   unsigned long f) {
  const s452s::BetweenSamples samples(c, r, rows);
  s452s::RobustMean<8>(dst, samples.at, 4, rows[r][c], f);
}

int16_t VekEISFilterS452S::BGRLine(unsigned char* dst, unsigned char** rows, int32_t count, int32_t p, int64_t c0,
                                   int64_t r0, bool middle) const {
  const auto* const* in = reinterpret_cast<const _VEKZPIXEL48* const*>(rows);
  auto* out = reinterpret_cast<_VEKZPIXEL48*>(dst);
  for (int32_t i = 0; i < count; ++i) {
    if ((i - p) % 2 == 0) {
      const int64_t k = (i - p) / 2;
      out[i] = in[r0 + k][c0 + k];
      continue;
    }
    const int64_t k = (i - p - 1) / 2;
    const int64_t c = c0 + k, r = r0 + k;
    const _VEKZPIXEL48* sites[4] = {&in[r][c], &in[r][c + 1], &in[r + 1][c], &in[r + 1][c + 1]};
    for (int32_t ch = 0; ch < 3; ++ch) {
      int64_t v[4];
      for (int32_t j = 0; j < 4; ++j) v[j] = s452s::Channel48(*const_cast<_VEKZPIXEL48*>(sites[j]), ch);
      const int64_t sum = v[0] + v[1] + v[2] + v[3];
      const int64_t value = middle ? (sum - std::min({v[0], v[1], v[2], v[3]}) - std::max({v[0], v[1], v[2], v[3]})) / 2
                                   : sum / 4;
      s452s::Channel48(out[i], ch) = s452s::Hold16(value);
    }
  }
  return 0;
}

namespace s452s {

// The colour steps of a line of format 4010 or 4011 one at a time, each channel on its own.
struct PlainPixels {
  template <class P, class T>
  static void Zoom(P* px, int64_t c, int64_t r, T const* const* in) {
    // Worked out in a colour of its own, then stored: the pixel is not read through two types.
    _VEKZPIXEL48 colour{};
    VekEISFilterS452S::RealZoom<T>(&colour, static_cast<long>(c), static_cast<long>(r), in);
    px->B = colour.b;
    px->G = colour.g;
    px->R = colour.r;
  }
  template <class P, class T>
  static void FourSite(P* px, int64_t c, int64_t r, T const* const* in) {
    _VEKZPIXEL48 colour{};
    FourSiteMean(&colour, c, r, in);
    px->B = colour.b;
    px->G = colour.g;
    px->R = colour.r;
  }
  static void NR(_VEKEBV1xSRPIXEL* px, int64_t c, int64_t r, _VEKEBV1xSRPIXEL const* const* in, unsigned long f) {
    VekEISFilterS452S::NRPixel(px, static_cast<long>(c), static_cast<long>(r), in, f);
  }
  static void NROnR(_VEKEBV1xSRPIXEL* px, int64_t c, int64_t r, _VEKEBV1xSRPIXEL const* const* in, unsigned long f) {
    VekEISFilterS452S::NRPixelOnR(px, static_cast<long>(c), static_cast<long>(r), in, f);
  }
};

#if defined(__x86_64__)
// The same steps with a pixel's three channels in the lanes of one vector and the robust mean's
// samples kept by rank (processors with AVX2).
struct LanePixels {
  template <class P, class T>
  __attribute__((target("avx2"))) static void Zoom(P* px, int64_t c, int64_t r, T const* const* in) {
    StoreBGR(px, RealZoomLanes(c, r, in));
  }
  template <class P, class T>
  __attribute__((target("avx2"))) static void FourSite(P* px, int64_t c, int64_t r, T const* const* in) {
    StoreBGR(px, FourSiteLanes(c, r, in));
  }
  __attribute__((target("avx2"))) static void NR(_VEKEBV1xSRPIXEL* px, int64_t c, int64_t r,
                                                 _VEKEBV1xSRPIXEL const* const* in, unsigned long f) {
    RobustMeanLanes<9>(px, PhotositeSamples(c, r, in).at, 5, in[r][c], f);
  }
  __attribute__((target("avx2"))) static void NROnR(_VEKEBV1xSRPIXEL* px, int64_t c, int64_t r,
                                                    _VEKEBV1xSRPIXEL const* const* in, unsigned long f) {
    RobustMeanLanes<8>(px, BetweenSamples(c, r, in).at, 4, in[r][c], f);
  }
};
#endif

// The pixels of one line of format 4010 (sr false) or 4011 (VekEISFilterS452S::DevelopLine),
// pixels begin .. end - 1, with the colour steps of K.
template <class T, class K>
int16_t DevelopPixels(unsigned char* dst, T const* const* in, int32_t begin, int32_t end, int32_t p, int64_t c0,
                      int64_t r0, bool sr, const K& steps) {
  for (int32_t i = begin; i < end; ++i) {
    const bool site = (i - p) % 2 == 0;
    const int64_t k = site ? (i - p) / 2 : (i - p - 1) / 2;
    const int64_t c = c0 + k, r = r0 + k;
    const T& a = in[r][c];
    if (!sr) {
      auto* px = reinterpret_cast<_VEKEBV1xPIXEL*>(dst) + i;
      TurnedCopy(px, a);
      if (site) continue;
      if (a.N != 0) steps.FourSite(px, c, r, in);
      else steps.Zoom(px, c, r, in);
      continue;
    }
    if constexpr (sizeof(T) == sizeof(_VEKEBV1xSRPIXEL)) {
      auto* px = reinterpret_cast<_VEKEBV1xSRPIXEL*>(dst) + i;
      const uint16_t f = a.F;
      if (f < 256) {
        TurnedCopy(reinterpret_cast<_VEKEBV1xPIXEL*>(px), a);
        px->V3 = 256;
        px->F = f;
        if (!site) {
          if (a.N != 0) {
            steps.FourSite(px, c, r, in);
          } else {
            steps.Zoom(px, c, r, in);
            if (a.V3 != 256) {
              const int64_t s = int64_t{px->B} + 2 * int64_t{px->G} + px->R;
              // The product of a bright A and a large gain needs more than 32 bits.
              px->V3 = s < 16 ? uint16_t{256} : Hold16((int64_t{a.B} + 2 * int64_t{a.G} + a.R) * int64_t{a.V3} / s);
            }
          }
        }
      }
      if (f != 0) {
        if (site) steps.NR(px, c, r, in, f);
        else steps.NROnR(px, c, r, in, f);
      }
    } else {
      return -1;
    }
  }
  return 0;
}

// The diagonal strip form of the 4010 and 4011 lines. Along a line A = (c0 + k, r0 + k) steps
// down the grid's diagonal, so every site the line reads lies on one of the seven diagonals
// beside A's: diagonal d (-3 .. 3) at place t is the window site (c0 + t + d, r0 + t). A chunk
// of the line copies B, G and R of those sites once into planes of 16-bit values, one plane per
// diagonal and channel, where a sample of eight consecutive As is one load; the colour steps
// then run on eight As at once, a lane each, and the line's pixels take their colours from the
// results.
namespace strip {

constexpr int64_t kChunk = 256;              // As of a chunk: the planes stay in the first cache
constexpr int64_t kLength = kChunk + 5 + 8;  // places of a plane: t from the chunk's first A - 2
constexpr int32_t kReach = 3;                // diagonals either side of A's

// The results of a chunk per A, each in 16-bit planes of kChunk: the interpolation, the
// four-site mean, the robust means of the photosite (5 of 9) and of the pixel after it (4 of
// 8), and the colours of the photosite's pixel and of the pixel after it, B, G and R each.
enum Result : int32_t { kZoom = 0, kFour = 1, kNR9 = 2, kNR8 = 3, kSiteColour = 4, kNextColour = 5, kResults = 6 };

constexpr int32_t kPlanes = (2 * kReach + 1) * 3;

struct Chunk {
  uint16_t planes[kPlanes][kLength];
  uint16_t results[kResults * 3][kChunk];
  // Per A: its pixel whole, its N, F and 16-bit V, and the 16-bit V of the pixel after it.
  unsigned char a[kChunk][sizeof(_VEKEBV1xSRPIXEL)];
  uint16_t n[kChunk], f[kChunk], v3[kChunk], nextV3[kChunk];
  // Where the steps and the pixels read each A from (by A from the chunk's first): its pixel
  // whole (records of sizeof(_VEKEBV1xSRPIXEL) bytes, 16 bytes of each always there to read),
  // N, F and 16-bit V; the chunk's own a, n, f and v3, or a Ring's whole pixels and fields.
  const unsigned char* aView = a[0];
  const uint16_t* nView = n;
  const uint16_t* fView = f;
  const uint16_t* v3View = v3;
  const unsigned char* A(int64_t q) const { return aView + q * int64_t{sizeof(_VEKEBV1xSRPIXEL)}; }
  void ViewOwnAs() {
    aView = a[0];
    nView = n;
    fView = f;
    v3View = v3;
  }
  // Where the colour steps read each plane from (kLength places): the chunk's own planes, or
  // the kept diagonals of a Ring.
  const uint16_t* view[kPlanes];
  // With a Ring and the sixteen-lane steps: per channel the row midpoints of the interpolation
  // in A's row as the line before worked them out for the row below its As (from A at q), for
  // the As midFrom .. midTo, else null; and where this line's row midpoints of the row below its
  // As go (from A at q), or null.
  const int32_t* midIn[3];
  int32_t* midOut[3];
  int64_t midFrom, midTo;
  // With woven colours (the sixteen-lane finish with the noise reduction, for AssemblePairs):
  // per A the photosite's and the next pixel's B, G and R as one 8-byte record each (the fourth
  // value 0), the two pixels' V3 and F as one 4-byte record each and 0xFF where A is taken
  // whole (F of 256 or more).
  bool woven = false;
  uint64_t siteBGR[kChunk], nextBGR[kChunk];
  uint32_t siteTail[kChunk], nextTail[kChunk];
  uint8_t whole[kChunk];
  const uint16_t* Plane(int32_t d, int32_t ch) const { return view[(d + kReach) * 3 + ch]; }
  void ViewOwnPlanes() {
    for (int32_t i = 0; i < kPlanes; ++i) view[i] = planes[i];
    NoMidpoints();
  }
  void NoMidpoints() {
    for (int32_t ch = 0; ch < 3; ++ch) {
      midIn[ch] = nullptr;
      midOut[ch] = nullptr;
    }
    midFrom = 0;
    midTo = -1;
  }
};

// The grid's diagonals as a pull's lines on the kept window have read them, kept from line to
// line. Diagonal D holds the sites (D + R, R) by window row R (its column less its row: the
// same for every site of a line's A diagonal). The next line's A diagonal is one less, so its
// seven diagonals are six of the present line's and one more: a line reads one site a row where
// the chunk's fill reads seven. Slot D mod kSlots holds diagonal D over the rows from lo to hi,
// grown as lines need more; a window row's sites never change during a pull.
// Read ahead (FillFromRing's ahead): a line that reads its new diagonal over many rows reads
// the kAhead diagonals after it too, and the whole pixels of the next kAhead lines' A
// diagonals, from the same rows, so that those lines read their sites and As from the ring, not
// from thousands of rows each.
struct Ring {
  // The kept rows' columns reach 8 sites beyond the diagonals of the lines that read them
  // (VekEISFilterS452S::PlanKeptSpans): the sites kReach + kAhead left of A lie in them, and
  // the pixels kAhead left.
  static constexpr int32_t kAhead = 5;
  static constexpr int32_t kSlots = 16;  // a line's seven diagonals and kAhead more
  static_assert(kSlots >= 2 * kReach + 1 + kAhead, "the diagonals read ahead have slots of their own");
  static constexpr int64_t kWholeBytes = sizeof(_VEKEBV1xSRPIXEL);
  int64_t length = 0;  // places of a plane: the window's rows and a chunk's reach past them
  std::unique_ptr<uint16_t[]> values;
  int64_t diagonal[kSlots];
  int64_t lo[kSlots], hi[kSlots];
  // The whole pixels of A diagonals read ahead, kWholeBytes a row: slot D mod kSlots holds
  // diagonal wholeDiagonal over the rows wholeLo .. wholeHi; null without the memory or without
  // reading ahead.
  std::unique_ptr<unsigned char[]> whole;
  int64_t wholeDiagonal[kSlots];
  int64_t wholeLo[kSlots], wholeHi[kSlots];
  // With viewAs (set for a pull when it begins): the N, F and 16-bit V of those pixels, as
  // TakeA takes them, in three planes a slot beside them, so that a chunk whose As the ring
  // holds views them in place instead of copying each; null without the memory.
  std::unique_ptr<uint16_t[]> fields;
  bool viewAs = false;
  // The interpolation's row midpoints between the sites (D + R, R) and (D + 1 + R, R), by row
  // R, of the diagonals D of two lines in a row: the line whose A diagonal is D works out those
  // of the row below each A (diagonal D - 1), which are those of A's row for the next line.
  // Slot D mod 2 holds diagonal midDiagonal over the rows midLo .. midHi, per channel.
  std::unique_ptr<int32_t[]> mids;
  int64_t midDiagonal[2], midLo[2], midHi[2];
  uint64_t pull = 0;  // the pull the slots were filled in
  // Diagonal mod slots, from 0 for negative diagonals too.
  static int32_t SlotOf(int64_t diagonal, int32_t slots) {
    return static_cast<int32_t>(((diagonal % slots) + slots) % slots);
  }
  uint16_t* Plane(int32_t slot, int32_t ch) { return values.get() + (int64_t{slot} * 3 + ch) * length; }
  int32_t* Mids(int32_t slot, int32_t ch) { return mids.get() + (int64_t{slot} * 3 + ch) * length; }
  unsigned char* Whole(int32_t slot, int64_t row) { return whole.get() + (int64_t{slot} * length + row) * kWholeBytes; }
  // Field k (0 N, 1 F, 2 the 16-bit V) of slot's whole pixels.
  uint16_t* Field(int32_t slot, int32_t k) { return fields.get() + (int64_t{slot} * 3 + k) * length; }
  void Forget(uint64_t next) {
    pull = next;
    for (int32_t i = 0; i < kSlots; ++i) {
      diagonal[i] = INT64_MIN;
      lo[i] = 0;
      hi[i] = -1;
      wholeDiagonal[i] = INT64_MIN;
      wholeLo[i] = 0;
      wholeHi[i] = -1;
    }
    for (int32_t i = 0; i < 2; ++i) {
      midDiagonal[i] = INT64_MIN;
      midLo[i] = 0;
      midHi[i] = -1;
    }
  }
};

#if defined(__x86_64__)
// The chunk's A at q: the pixel whole, its N, F and 16-bit V (F 0 and V 256 for a pixel
// without them).
template <class T>
inline void TakeA(Chunk* chunk, int64_t q, const T& a) {
  std::memcpy(chunk->a[q], &a, sizeof(T));
  chunk->n[q] = a.N;
  if constexpr (sizeof(T) == sizeof(_VEKEBV1xSRPIXEL)) {
    chunk->f[q] = a.F;
    chunk->v3[q] = a.V3;
  } else {
    chunk->f[q] = 0;
    chunk->v3[q] = 256;
  }
}

// Copies the sites of the As k0 .. k1 (places k0 - 2 .. k1 + 3) into the planes; only sites
// whose column and row both lie in lo .. hi (the line's reads, relative to c0 and r0) are read,
// the others are 0.
template <class T>
void Fill(Chunk* chunk, T const* const* in, int64_t c0, int64_t r0, int64_t k0, int64_t k1, int64_t lo, int64_t hi) {
  constexpr int64_t kAhead = 64;  // rows: each is a page of its own, far from the last
  chunk->ViewOwnPlanes();
  chunk->ViewOwnAs();
  for (int64_t at = 0; at < kLength; ++at) {
    const int64_t t = k0 - 2 + at;
    const bool inRows = t <= k1 + 3 && t >= lo && t <= hi;
    const T* row = inRows ? in[r0 + t] + c0 : nullptr;
    const int64_t ahead = t + kAhead;
    if (ahead <= hi) {
      const char* first = reinterpret_cast<const char*>(in[r0 + ahead] + c0 + std::max(ahead - kReach, lo));
      __builtin_prefetch(first);
      __builtin_prefetch(first + 64);
      __builtin_prefetch(first + 2 * kReach * static_cast<int64_t>(sizeof(T)));
    }
    if (t >= k0 && t <= k1) {
      // The chunk's A itself.
      TakeA(chunk, t - k0, row[t]);
    }
    if (inRows && t - kReach >= lo && t + kReach <= hi) {
      // The row's seven sites all inside the line's reads: the common case, without tests.
      const T* s = row + t - kReach;
#pragma GCC unroll 7
      for (int32_t d = 0; d < 2 * kReach + 1; ++d) {
        chunk->planes[d * 3][at] = s[d].B;
        chunk->planes[d * 3 + 1][at] = s[d].G;
        chunk->planes[d * 3 + 2][at] = s[d].R;
      }
      continue;
    }
    for (int32_t d = -kReach; d <= kReach; ++d) {
      uint16_t* b = chunk->planes[(d + kReach) * 3];
      const int64_t col = t + d;
      if (row != nullptr && col >= lo && col <= hi) {
        const T& s = row[col];
        b[at] = s.B;
        b[kLength + at] = s.G;
        b[2 * kLength + at] = s.R;
      } else {
        b[at] = 0;
        b[kLength + at] = 0;
        b[2 * kLength + at] = 0;
      }
    }
  }
}

// Fill's work from the ring: the chunk's As k0 .. k1 from the window, the planes as views of
// the ring's diagonals, each first grown by the rows of places k0 - 2 .. k1 + 3 that it lacks
// and the line reads (columns and rows in lo .. hi as for Fill; the other places of a view
// hold sites of the diagonal or zeros, which only results the line never takes read). R0 is
// the window row of place 0. False, nothing changed, when a view would leave the ring.
// With mids (the sixteen-lane steps follow) the chunk also takes the row midpoints that the
// line before left for its As and says where its own go.
// With ahead (and the ring's whole pixels) a long read of the line's new diagonal reads ahead
// (Ring), and the As come from the ring where it holds them.
template <class T>
bool FillFromRing(Chunk* chunk, Ring* ring, T const* const* in, int64_t c0, int64_t r0, int64_t R0, int64_t k0,
                  int64_t k1, int64_t lo, int64_t hi, bool mids, bool readAheadWanted = false, bool fetchSpan = false) {
  const int64_t first = R0 + k0 - 2;
  if (first < 0 || first > ring->length - kLength) return false;
  chunk->NoMidpoints();
  chunk->ViewOwnAs();
  {
    const int64_t dA = c0 - R0;
    const int32_t in2 = Ring::SlotOf(dA, 2), out2 = 1 - in2;
    if (!mids || ring->mids == nullptr) {
      ring->midDiagonal[0] = ring->midDiagonal[1] = INT64_MIN;
    } else {
      if (ring->midDiagonal[in2] == dA) {
        for (int32_t ch = 0; ch < 3; ++ch) chunk->midIn[ch] = ring->Mids(in2, ch) + R0 + k0;
        chunk->midFrom = std::max<int64_t>(ring->midLo[in2] - (R0 + k0), 0);
        chunk->midTo = ring->midHi[in2] - (R0 + k0);
      }
      // This chunk's As (lo + 2 is the line's first) leave the midpoints of the rows below them.
      if (k0 == lo + 2) {
        ring->midDiagonal[out2] = dA - 1;
        ring->midLo[out2] = R0 + k0 + 1;
        ring->midHi[out2] = R0 + k1 + 1;
      } else if (ring->midDiagonal[out2] == dA - 1 && ring->midHi[out2] == R0 + k0) {
        ring->midHi[out2] = R0 + k1 + 1;
      } else {
        ring->midDiagonal[out2] = INT64_MIN;
      }
      if (ring->midDiagonal[out2] == dA - 1)
        for (int32_t ch = 0; ch < 3; ++ch) chunk->midOut[ch] = ring->Mids(out2, ch) + R0 + k0 + 1;
    }
  }
  // The reads the diagonals lack, as (diagonal offset, first place, last place): the views set
  // and the held rows grown first, the sites read after.
  struct Reads {
    int32_t d;
    int64_t t0, t1;
  };
  Reads reads[2 * (2 * kReach + 1)];
  int32_t count = 0;
  uint16_t* planes[kPlanes];  // the ring's planes from row first
  for (int32_t d = -kReach; d <= kReach; ++d) {
    const int64_t diagonal = c0 - R0 + d;
    const int32_t slot = Ring::SlotOf(diagonal, Ring::kSlots);
    // Places whose row and column the line reads.
    const int64_t from = std::max({k0 - 2, lo, lo - d}), to = std::min({k1 + 3, hi, hi - d});
    if (from <= to) {
      const int64_t nl = R0 + from, nh = R0 + to;
      int64_t& heldLo = ring->lo[slot];
      int64_t& heldHi = ring->hi[slot];
      if (ring->diagonal[slot] != diagonal || nh < heldLo - 1 || nl > heldHi + 1) {
        reads[count++] = Reads{d, from, to};
        ring->diagonal[slot] = diagonal;
        heldLo = nl;
        heldHi = nh;
      } else {
        if (nl < heldLo) reads[count++] = Reads{d, from, heldLo - 1 - R0};
        if (nh > heldHi) reads[count++] = Reads{d, heldHi + 1 - R0, to};
        heldLo = std::min(heldLo, nl);
        heldHi = std::max(heldHi, nh);
      }
    }
    for (int32_t ch = 0; ch < 3; ++ch) {
      planes[(d + kReach) * 3 + ch] = ring->Plane(slot, ch) + first;
      chunk->view[(d + kReach) * 3 + ch] = planes[(d + kReach) * 3 + ch];
    }
  }
  const auto site = [&](int32_t d, int64_t t) {
    const T& s = in[r0 + t][c0 + t + d];
    uint16_t* const* to = planes + (d + kReach) * 3;
    to[0][R0 + t - first] = s.B;
    to[1][R0 + t - first] = s.G;
    to[2][R0 + t - first] = s.R;
  };
  // The longest read (the diagonal new to the line) goes with the As, so that each row's sites
  // are read together; the others are a few rows at either end.
  int32_t sweep = -1;
  for (int32_t i = 0; i < count; ++i)
    if (sweep < 0 || reads[i].t1 - reads[i].t0 > reads[sweep].t1 - reads[sweep].t0) sweep = i;
  const Reads along = sweep >= 0 ? reads[sweep] : Reads{0, k0, k0 - 1};
  const int64_t dA = c0 - R0;
  const bool ahead = readAheadWanted && ring->whole != nullptr;
  // The places whose A the ring holds (none: from > to).
  int64_t heldFrom = 0, heldTo = -1;
  // With the fields beside the whole pixels (ring->viewAs): a chunk whose As the ring holds
  // all views them there.
  const bool fields = ahead && ring->viewAs;
  bool viewed = false;
  if (ahead) {
    const int32_t slot = Ring::SlotOf(dA, Ring::kSlots);
    if (ring->wholeDiagonal[slot] == dA) {
      heldFrom = ring->wholeLo[slot] - R0;
      heldTo = ring->wholeHi[slot] - R0;
    }
    if (fields && k0 >= heldFrom && k1 <= heldTo) {
      viewed = true;
      chunk->aView = ring->Whole(slot, R0 + k0);
      chunk->nView = ring->Field(slot, 0) + R0 + k0;
      chunk->fView = ring->Field(slot, 1) + R0 + k0;
      chunk->v3View = ring->Field(slot, 2) + R0 + k0;
    }
  }
  // Reading ahead: the new diagonal read over at least kAheadRows rows. Diagonal j (1 ..
  // kAhead) after it lies kReach + j left of A, the A diagonal of line j after this one j
  // left: each read where its column lies in the line's reads (from lo), kept as the ring's
  // rows from that place to along.t1. Lines to come read their sites there only on their own
  // rows, whose columns the kept rows hold.
  constexpr int64_t kAheadRows = 32;
  const bool readAhead = ahead && along.d == -kReach && along.t1 - along.t0 + 1 >= kAheadRows;
  uint16_t* aheadPlanes[Ring::kAhead][3];
  unsigned char* aheadWhole[Ring::kAhead];
  uint16_t* aheadFields[Ring::kAhead][3];
  if (readAhead) {
    for (int32_t j = 1; j <= Ring::kAhead; ++j) {
      const int64_t siteFrom = std::max(along.t0, lo + kReach + j), wholeFrom = std::max(along.t0, lo + j);
      const auto hold = [&](int64_t diagonal, int64_t from, int64_t* held, int64_t* heldLo, int64_t* heldHi) {
        const int32_t slot = Ring::SlotOf(diagonal, Ring::kSlots);
        const int64_t nl = R0 + from, nh = R0 + along.t1;
        if (held[slot] != diagonal || nh < heldLo[slot] - 1 || nl > heldHi[slot] + 1) {
          held[slot] = diagonal;
          heldLo[slot] = nl;
          heldHi[slot] = nh;
        } else {
          heldLo[slot] = std::min(heldLo[slot], nl);
          heldHi[slot] = std::max(heldHi[slot], nh);
        }
        return slot;
      };
      const int32_t s = hold(dA - kReach - j, siteFrom, ring->diagonal, ring->lo, ring->hi);
      for (int32_t ch = 0; ch < 3; ++ch) aheadPlanes[j - 1][ch] = ring->Plane(s, ch) + first;
      const int32_t w = hold(dA - j, wholeFrom, ring->wholeDiagonal, ring->wholeLo, ring->wholeHi);
      aheadWhole[j - 1] = ring->Whole(w, first);
      for (int32_t k = 0; k < 3; ++k) aheadFields[j - 1][k] = fields ? ring->Field(w, k) + first : nullptr;
    }
  }
  constexpr int64_t kAhead = 64;  // rows, as Fill's
  // A viewed chunk's rows are along's alone.
  const int64_t from = viewed ? along.t0 : std::min(k0, along.t0), to = viewed ? along.t1 : std::max(k1, along.t1);
  for (int64_t t = from; t <= to; ++t) {
    const int64_t ahead = t + kAhead;
    // The row's A and the sites left of it, where they come from the row.
    const bool fromRow = (ahead >= along.t0 && ahead <= along.t1) || ahead < heldFrom || ahead > heldTo;
    if (ahead + kReach <= hi && fromRow && fetchSpan) {
      // Every line of the row's reads, from the leftmost site's first byte to A's last: lines
      // at most 64 bytes apart, none left out between them.
      const char* at = reinterpret_cast<const char*>(in[r0 + ahead] + c0 + ahead);
      const char* last = at + sizeof(T) - 1;
      for (const char* line = at - (readAhead ? kReach + Ring::kAhead : kReach) * static_cast<int64_t>(sizeof(T));
           line < last; line += 64)
        __builtin_prefetch(line);
      __builtin_prefetch(last);
    } else if (ahead + kReach <= hi && fromRow) {
      const char* at = reinterpret_cast<const char*>(in[r0 + ahead] + c0 + ahead);
      __builtin_prefetch(at - kReach * static_cast<int64_t>(sizeof(T)));
      __builtin_prefetch(at + sizeof(T) - 1);
      if (readAhead) __builtin_prefetch(at - (kReach + Ring::kAhead) * static_cast<int64_t>(sizeof(T)));
    }
    if (t >= along.t0 && t <= along.t1) {
      site(along.d, t);
      if (readAhead) {
        const T* row = in[r0 + t] + c0 + t;
#pragma GCC unroll 8
        for (int32_t j = 1; j <= Ring::kAhead; ++j) {
          if (t - kReach - j >= lo) {
            const T& s = row[-kReach - j];
            aheadPlanes[j - 1][0][R0 + t - first] = s.B;
            aheadPlanes[j - 1][1][R0 + t - first] = s.G;
            aheadPlanes[j - 1][2][R0 + t - first] = s.R;
          }
          if (t - j >= lo) {
            std::memcpy(aheadWhole[j - 1] + (R0 + t - first) * Ring::kWholeBytes, row - j, sizeof(T));
            if (fields) {
              // As TakeA takes them.
              const T& a = row[-j];
              aheadFields[j - 1][0][R0 + t - first] = a.N;
              if constexpr (sizeof(T) == sizeof(_VEKEBV1xSRPIXEL)) {
                aheadFields[j - 1][1][R0 + t - first] = a.F;
                aheadFields[j - 1][2][R0 + t - first] = a.V3;
              } else {
                aheadFields[j - 1][1][R0 + t - first] = 0;
                aheadFields[j - 1][2][R0 + t - first] = 256;
              }
            }
          }
        }
      }
    }
    if (t >= k0 && t <= k1 && !viewed) {
      if (t >= heldFrom && t <= heldTo) {
        // Read in place, as the window's rows are: a copy through the stack would wait on
        // its two overlapping stores.
        TakeA(chunk, t - k0, *reinterpret_cast<const T*>(ring->Whole(Ring::SlotOf(dA, Ring::kSlots), R0 + t)));
      } else {
        TakeA(chunk, t - k0, in[r0 + t][c0 + t]);
      }
    }
  }
  for (int32_t i = 0; i < count; ++i)
    if (i != sweep)
      for (int64_t t = reads[i].t0; t <= reads[i].t1; ++t) site(reads[i].d, t);
  return true;
}

// Eight places of plane (d, ch) from the block's first A + dt, in 32-bit lanes.
S452S_LANES inline __m256i Load8(const Chunk& chunk, int32_t d, int32_t ch, int64_t q, int32_t dt) {
  return _mm256_cvtepu16_epi32(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.Plane(d, ch) + q + 2 + dt)));
}

// Eight lanes held to 0 .. 65535 and stored as 16-bit values.
S452S_LANES inline void Store8(uint16_t* to, __m256i v) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(packed));
}

S452S_LANES inline __m256i Quarter8(__m256i v) {
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(_mm256_srai_epi32(v, 31), 30)), 2);
}
S452S_LANES inline __m256i Half8(__m256i v) {
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(v, 31)), 1);
}

// SixTapMidpoint in each lane, as MidpointLanes.
S452S_LANES inline __m256i Midpoint8(const __m256i s[6], __m256i* smooth) {
  const __m256i d1 = _mm256_sub_epi32(s[1], s[0]), d2 = _mm256_sub_epi32(s[2], s[1]);
  const __m256i d3 = _mm256_sub_epi32(s[3], s[2]), d4 = _mm256_sub_epi32(s[4], s[3]);
  const __m256i d5 = _mm256_sub_epi32(s[5], s[4]);
  __m256i worst = _mm256_max_epi32(_mm256_abs_epi32(d1), _mm256_abs_epi32(d2));
  worst = _mm256_max_epi32(worst, _mm256_max_epi32(_mm256_abs_epi32(d3), _mm256_abs_epi32(d4)));
  worst = _mm256_max_epi32(worst, _mm256_abs_epi32(d5));
#pragma GCC unroll 16
  for (int32_t i = 0; i < 4; ++i)
    worst = _mm256_max_epi32(worst, _mm256_abs_epi32(_mm256_sub_epi32(s[i + 2], s[i])));
  *smooth = _mm256_cmpgt_epi32(_mm256_set1_epi32(513), worst);
  const __m256i mean = Half8(_mm256_add_epi32(s[2], s[3]));
  const __m256i e1 = _mm256_sub_epi32(d2, d1), e2 = _mm256_sub_epi32(d3, d2), e3 = _mm256_sub_epi32(d4, d3);
  const __m256i e4 = _mm256_sub_epi32(d5, d4);
  const __m256i f2 = _mm256_sub_epi32(e2, Quarter8(e1));
  const __m256i f3 = _mm256_sub_epi32(e3, Quarter8(f2));
  const __m256i f4 = _mm256_sub_epi32(e4, Quarter8(f3));
  const __m256i g3 = _mm256_sub_epi32(f3, Quarter8(f4));
  const __m256i g2 = _mm256_sub_epi32(f2, Quarter8(g3));
  const __m256i a = Quarter8(g2), b = Quarter8(g3);
  const __m256i inner = _mm256_add_epi32(_mm256_add_epi32(a, _mm256_add_epi32(a, a)), Half8(_mm256_sub_epi32(b, a)));
  const __m256i outer =
      _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(d3, b), _mm256_add_epi32(a, a)), Half8(inner));
  const __m256i spline = _mm256_add_epi32(s[2], Half8(outer));
  return _mm256_blendv_epi8(spline, mean, *smooth);
}

// The interpolation and the four-site mean of channel ch for the block of As from q.
// reuse: A's row midpoints are the line before's (chunk->midIn); with chunk->midOut those of
// the row below are left for the next line (both only in the sixteen-lane steps' forms).
S452S_LANES inline void ZoomBlock(Chunk* chunk, int32_t ch, int64_t q, bool reuse = false) {
  __m256i s[6], column[6], smooth;
  // A's row (places of A) and the row below (places of A + 1).
  const __m256i a = Load8(*chunk, 0, ch, q, 0), b = Load8(*chunk, 1, ch, q, 0);
  if (reuse) {
    column[2] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk->midIn[ch] + q));
  } else {
#pragma GCC unroll 16
    for (int32_t i = 0; i < 6; ++i) s[i] = i == 2 ? a : (i == 3 ? b : Load8(*chunk, i - 2, ch, q, 0));
    column[2] = _mm256_max_epi32(Midpoint8(s, &smooth), _mm256_setzero_si256());
  }
#pragma GCC unroll 16
  for (int32_t i = 0; i < 6; ++i) s[i] = Load8(*chunk, i - 3, ch, q, 1);
  const __m256i d = s[2], e = s[3];
  column[3] = _mm256_max_epi32(Midpoint8(s, &smooth), _mm256_setzero_si256());
  if (chunk->midOut[ch] != nullptr) _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk->midOut[ch] + q), column[3]);
  // The other rows' two sites in A's column and the next: row r - 2 + j lies at place A + j - 2.
  static constexpr int32_t kPairs[4][2] = {{0, 2}, {1, 1}, {4, -2}, {5, -3}};  // (j, first diagonal)
#pragma GCC unroll 16
  for (const auto& pair : kPairs) {
    const int32_t dt = pair[0] - 2;
    column[pair[0]] = _mm256_srli_epi32(
        _mm256_add_epi32(Load8(*chunk, pair[1], ch, q, dt), Load8(*chunk, pair[1] + 1, ch, q, dt)), 1);
  }
  const __m256i value = Midpoint8(column, &smooth);
  const __m256i lo = _mm256_min_epi32(_mm256_min_epi32(a, b), _mm256_min_epi32(d, e));
  const __m256i hi = _mm256_max_epi32(_mm256_max_epi32(a, b), _mm256_max_epi32(d, e));
  Store8(&chunk->results[kZoom * 3 + ch][q],
         _mm256_blendv_epi8(_mm256_min_epi32(_mm256_max_epi32(value, lo), hi), value, smooth));
  Store8(&chunk->results[kFour * 3 + ch][q],
         _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_add_epi32(d, e)), 2));
}

// The robust means of N samples (diagonal, place from A) for the block of As from q: the kept
// samples ranked by G as KeptByRank ranks them, their sums over N - 4 (exact in single
// precision: the sums stay below 2^19, and a fifth of them at least 0.2 from the next integer).
template <int32_t N>
S452S_LANES inline void RobustBlock(Chunk* chunk, const int32_t (&at)[N][2], int32_t result, int64_t q) {
  __m256i g[N], rank[N];
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i) {
    g[i] = Load8(*chunk, at[i][0], 1, q, at[i][1]);
    rank[i] = _mm256_set1_epi32(i);
  }
  // Each pair once: the later sample ranks below when its G is lower, else above.
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i)
#pragma GCC unroll 16
    for (int32_t j = i + 1; j < N; ++j) {
      const __m256i below = _mm256_cmpgt_epi32(g[i], g[j]);
      rank[i] = _mm256_sub_epi32(rank[i], below);
      rank[j] = _mm256_add_epi32(rank[j], below);
    }
  __m256i kept[N];
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i)
    kept[i] = _mm256_and_si256(_mm256_cmpgt_epi32(rank[i], _mm256_set1_epi32(1)),
                               _mm256_cmpgt_epi32(_mm256_set1_epi32(N - 2), rank[i]));
#pragma GCC unroll 16
  for (int32_t ch = 0; ch < 3; ++ch) {
    __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int32_t i = 0; i < N; ++i)
      sum = _mm256_add_epi32(sum, _mm256_and_si256(ch == 1 ? g[i] : Load8(*chunk, at[i][0], ch, q, at[i][1]), kept[i]));
    const __m256i mean =
        N == 8 ? _mm256_srli_epi32(sum, 2)
               : _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(static_cast<float>(N - 4))));
    Store8(&chunk->results[result * 3 + ch][q], mean);
  }
}

// The samples of the robust means as (diagonal, place from A), in the visiting orders of
// PhotositeSamples and BetweenSamples.
constexpr int32_t kPhotosite[9][2] = {{1, -1}, {2, -1}, {1, 0}, {0, -1}, {0, 0}, {0, 1}, {-1, 0}, {-1, 1}, {-2, 1}};
constexpr int32_t kBetween[8][2] = {{2, -1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}, {-1, 0}, {-1, 1}, {-2, 2}};

// The results of the chunk's first count As.
// Eight 16-bit values from q in 32-bit lanes.
S452S_LANES inline __m256i Load8At(const uint16_t* from) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}

// The two pixels' colours of the block of As from q, as DevelopPixels makes them: the pixel
// after the photosite takes the four-site mean when A's N is set, else the interpolation; with
// the noise reduction (sr) each colour is blended with its robust mean by A's F (256 or more:
// the mean), and the pixel after the photosite takes its 16-bit V from the interpolation.
S452S_LANES inline void FinishBlock(Chunk* chunk, int64_t q, bool sr) {
  const __m256i setN = _mm256_cmpgt_epi32(Load8At(chunk->nView + q), _mm256_setzero_si256());
  const __m256i f = Load8At(chunk->fView + q);
  const __m256i full = _mm256_cmpgt_epi32(f, _mm256_set1_epi32(255));
  const __m256i keep = _mm256_sub_epi32(_mm256_set1_epi32(256), f);
  __m256i next[3], a[3], siteColour[3], nextColour[3];
  for (int32_t ch = 0; ch < 3; ++ch) {
    next[ch] = _mm256_blendv_epi8(Load8At(chunk->results[kZoom * 3 + ch] + q),
                                  Load8At(chunk->results[kFour * 3 + ch] + q), setN);
    a[ch] = Load8(*chunk, 0, ch, q, 0);
    if (!sr) {
      Store8(&chunk->results[kNextColour * 3 + ch][q], next[ch]);
      continue;
    }
    // Both values at most 65535 and the weights at most 256: the sums stay inside 32 bits.
    const auto blend = [&](__m256i value, __m256i mean) S452S_LANES {
      const __m256i mixed = _mm256_srli_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(f, mean), _mm256_mullo_epi32(keep, value)), 8);
      return _mm256_blendv_epi8(mixed, mean, full);
    };
    siteColour[ch] = blend(a[ch], Load8At(chunk->results[kNR9 * 3 + ch] + q));
    nextColour[ch] = blend(next[ch], Load8At(chunk->results[kNR8 * 3 + ch] + q));
    Store8(&chunk->results[kSiteColour * 3 + ch][q], siteColour[ch]);
    Store8(&chunk->results[kNextColour * 3 + ch][q], nextColour[ch]);
  }
  if (!sr) return;
  if (chunk->woven) {
    // B | G << 16 and R of each A as its 8-byte record, As 0 .. 3 in the first vector and
    // 4 .. 7 in the second (the colours lie in 0 .. 65535: means of 16-bit values and blends of
    // them with weights summing to 256).
    const auto weave = [&](const __m256i (&colour)[3], uint64_t* to) S452S_LANES {
      const __m256i bg = _mm256_or_si256(colour[0], _mm256_slli_epi32(colour[1], 16));
      const __m256i low = _mm256_unpacklo_epi32(bg, colour[2]), high = _mm256_unpackhi_epi32(bg, colour[2]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + q), _mm256_permute2x128_si256(low, high, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + q + 4), _mm256_permute2x128_si256(low, high, 0x31));
    };
    weave(nextColour, chunk->nextBGR);
    weave(siteColour, chunk->siteBGR);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(full), _mm256_extracti128_si256(full, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(chunk->whole + q), _mm_packs_epi16(words, words));
  }
  // The 16-bit V: 256, or, after an interpolation and a V of A other than 256, A's weighted sum
  // times its V over the interpolation's, held to 16 bits (256 where that sum is below 16). The
  // quotient is exact in double precision: the product is below 2^35, and the true quotient
  // lies at least 1 / 2^18 from the next integer, beyond half a unit of its last place.
  const __m256i v3 = Load8At(chunk->v3View + q);
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(next[0], next[2]), _mm256_add_epi32(next[1], next[1]));
  const __m256i weighted = _mm256_add_epi32(_mm256_add_epi32(a[0], a[2]), _mm256_add_epi32(a[1], a[1]));
  __m128i halves[2];
  for (int32_t h = 0; h < 2; ++h) {
    const __m128i w = h == 0 ? _mm256_castsi256_si128(weighted) : _mm256_extracti128_si256(weighted, 1);
    const __m128i v = h == 0 ? _mm256_castsi256_si128(v3) : _mm256_extracti128_si256(v3, 1);
    const __m128i d = h == 0 ? _mm256_castsi256_si128(sum) : _mm256_extracti128_si256(sum, 1);
    const __m256d quotient = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(w), _mm256_cvtepi32_pd(v)),
                                           _mm256_max_pd(_mm256_cvtepi32_pd(d), _mm256_set1_pd(1.0)));
    halves[h] = _mm256_cvttpd_epi32(_mm256_min_pd(quotient, _mm256_set1_pd(65535.0)));
  }
  const __m256i gain = _mm256_set_m128i(halves[1], halves[0]);
  const __m256i plain = _mm256_or_si256(_mm256_or_si256(setN, _mm256_cmpeq_epi32(v3, _mm256_set1_epi32(256))),
                                        _mm256_cmpgt_epi32(_mm256_set1_epi32(16), sum));
  const __m256i nextV3 = _mm256_blendv_epi8(gain, _mm256_set1_epi32(256), plain);
  Store8(chunk->nextV3 + q, nextV3);
  if (chunk->woven) {
    // V3 and F after each pixel's colour, as FinishBlock16 leaves them.
    const __m256i fHigh = _mm256_slli_epi32(f, 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk->siteTail + q),
                        _mm256_or_si256(_mm256_blendv_epi8(_mm256_set1_epi32(256), v3, full), fHigh));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk->nextTail + q),
                        _mm256_or_si256(_mm256_blendv_epi8(nextV3, v3, full), fHigh));
  }
}

// The results of the chunk's first count As.
__attribute__((target("avx2"))) inline void Compute(Chunk* chunk, int64_t count, bool sr) {
  for (int64_t q = 0; q < count; q += 8) {
    for (int32_t ch = 0; ch < 3; ++ch) ZoomBlock(chunk, ch, q);
    if (sr) {
      RobustBlock<9>(chunk, kPhotosite, kNR9, q);
      RobustBlock<8>(chunk, kBetween, kNR8, q);
    }
    FinishBlock(chunk, q, sr);
  }
}

// The same steps on sixteen As at once (processors with AVX-512 F and BW): ZoomBlock and
// RobustBlock in 32-bit lanes of 512-bit vectors, the choices by masks, the same values.
#define S452S_WIDE __attribute__((target("avx2,avx512f,avx512bw"), always_inline))
// GCC's 512-bit intrinsics start some results from an undefined vector, which it takes for an
// uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Sixteen places of plane (d, ch) from the block's first A + dt, in 32-bit lanes.
S452S_WIDE inline __m512i Load16(const Chunk& chunk, int32_t d, int32_t ch, int64_t q, int32_t dt) {
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk.Plane(d, ch) + q + 2 + dt)));
}

// Sixteen lanes held to 0 .. 65535 and stored as 16-bit values.
S452S_WIDE inline void Store16(uint16_t* to, __m512i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm512_cvtusepi32_epi16(_mm512_max_epi32(v, _mm512_setzero_si512())));
}

S452S_WIDE inline __m512i Quarter16(__m512i v) {
  return _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_srli_epi32(_mm512_srai_epi32(v, 31), 30)), 2);
}
S452S_WIDE inline __m512i Half16(__m512i v) {
  return _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_srli_epi32(v, 31)), 1);
}

// Midpoint8 in sixteen lanes; smooth: the lanes that took the mean.
S452S_WIDE inline __m512i Midpoint16(const __m512i s[6], __mmask16* smooth) {
  const __m512i d1 = _mm512_sub_epi32(s[1], s[0]), d2 = _mm512_sub_epi32(s[2], s[1]);
  const __m512i d3 = _mm512_sub_epi32(s[3], s[2]), d4 = _mm512_sub_epi32(s[4], s[3]);
  const __m512i d5 = _mm512_sub_epi32(s[5], s[4]);
  __m512i worst = _mm512_max_epi32(_mm512_abs_epi32(d1), _mm512_abs_epi32(d2));
  worst = _mm512_max_epi32(worst, _mm512_max_epi32(_mm512_abs_epi32(d3), _mm512_abs_epi32(d4)));
  worst = _mm512_max_epi32(worst, _mm512_abs_epi32(d5));
#pragma GCC unroll 16
  for (int32_t i = 0; i < 4; ++i)
    worst = _mm512_max_epi32(worst, _mm512_abs_epi32(_mm512_sub_epi32(s[i + 2], s[i])));
  *smooth = _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(513), worst);
  const __m512i mean = Half16(_mm512_add_epi32(s[2], s[3]));
  const __m512i e1 = _mm512_sub_epi32(d2, d1), e2 = _mm512_sub_epi32(d3, d2), e3 = _mm512_sub_epi32(d4, d3);
  const __m512i e4 = _mm512_sub_epi32(d5, d4);
  const __m512i f2 = _mm512_sub_epi32(e2, Quarter16(e1));
  const __m512i f3 = _mm512_sub_epi32(e3, Quarter16(f2));
  const __m512i f4 = _mm512_sub_epi32(e4, Quarter16(f3));
  const __m512i g3 = _mm512_sub_epi32(f3, Quarter16(f4));
  const __m512i g2 = _mm512_sub_epi32(f2, Quarter16(g3));
  const __m512i a = Quarter16(g2), b = Quarter16(g3);
  const __m512i inner =
      _mm512_add_epi32(_mm512_add_epi32(a, _mm512_add_epi32(a, a)), Half16(_mm512_sub_epi32(b, a)));
  const __m512i outer =
      _mm512_add_epi32(_mm512_sub_epi32(_mm512_sub_epi32(d3, b), _mm512_add_epi32(a, a)), Half16(inner));
  const __m512i spline = _mm512_add_epi32(s[2], Half16(outer));
  return _mm512_mask_blend_epi32(*smooth, spline, mean);
}

// ZoomBlock for the sixteen As from q.
// reuse: A's row midpoints are the line before's (chunk->midIn).
S452S_WIDE inline void ZoomBlock16(Chunk* chunk, int32_t ch, int64_t q, bool reuse) {
  __m512i s[6], column[6];
  __mmask16 smooth;
  const __m512i zero = _mm512_setzero_si512();
  const __m512i a = Load16(*chunk, 0, ch, q, 0), b = Load16(*chunk, 1, ch, q, 0);
  if (reuse) {
    column[2] = _mm512_loadu_si512(chunk->midIn[ch] + q);
  } else {
#pragma GCC unroll 16
    for (int32_t i = 0; i < 6; ++i) s[i] = i == 2 ? a : (i == 3 ? b : Load16(*chunk, i - 2, ch, q, 0));
    column[2] = _mm512_max_epi32(Midpoint16(s, &smooth), zero);
  }
#pragma GCC unroll 16
  for (int32_t i = 0; i < 6; ++i) s[i] = Load16(*chunk, i - 3, ch, q, 1);
  const __m512i d = s[2], e = s[3];
  column[3] = _mm512_max_epi32(Midpoint16(s, &smooth), zero);
  if (chunk->midOut[ch] != nullptr) _mm512_storeu_si512(chunk->midOut[ch] + q, column[3]);
  static constexpr int32_t kPairs[4][2] = {{0, 2}, {1, 1}, {4, -2}, {5, -3}};  // as ZoomBlock's
#pragma GCC unroll 16
  for (const auto& pair : kPairs) {
    const int32_t dt = pair[0] - 2;
    column[pair[0]] = _mm512_srli_epi32(
        _mm512_add_epi32(Load16(*chunk, pair[1], ch, q, dt), Load16(*chunk, pair[1] + 1, ch, q, dt)), 1);
  }
  const __m512i value = Midpoint16(column, &smooth);
  const __m512i lo = _mm512_min_epi32(_mm512_min_epi32(a, b), _mm512_min_epi32(d, e));
  const __m512i hi = _mm512_max_epi32(_mm512_max_epi32(a, b), _mm512_max_epi32(d, e));
  Store16(&chunk->results[kZoom * 3 + ch][q],
          _mm512_mask_blend_epi32(smooth, _mm512_min_epi32(_mm512_max_epi32(value, lo), hi), value));
  Store16(&chunk->results[kFour * 3 + ch][q],
          _mm512_srli_epi32(_mm512_add_epi32(_mm512_add_epi32(a, b), _mm512_add_epi32(d, e)), 2));
}

// RobustBlock for the sixteen As from q.
template <int32_t N>
S452S_WIDE inline void RobustBlock16(Chunk* chunk, const int32_t (&at)[N][2], int32_t result, int64_t q) {
  __m512i g[N], rank[N];
  const __m512i one = _mm512_set1_epi32(1);
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i) {
    g[i] = Load16(*chunk, at[i][0], 1, q, at[i][1]);
    rank[i] = _mm512_set1_epi32(i);
  }
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i)
#pragma GCC unroll 16
    for (int32_t j = i + 1; j < N; ++j) {
      const __mmask16 below = _mm512_cmpgt_epi32_mask(g[i], g[j]);
      rank[i] = _mm512_mask_add_epi32(rank[i], below, rank[i], one);
      rank[j] = _mm512_mask_sub_epi32(rank[j], below, rank[j], one);
    }
  __mmask16 kept[N];
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i)
    kept[i] = static_cast<__mmask16>(_mm512_cmpgt_epi32_mask(rank[i], one) &
                                     _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(N - 2), rank[i]));
#pragma GCC unroll 16
  for (int32_t ch = 0; ch < 3; ++ch) {
    __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int32_t i = 0; i < N; ++i)
      sum = _mm512_mask_add_epi32(sum, kept[i], sum, ch == 1 ? g[i] : Load16(*chunk, at[i][0], ch, q, at[i][1]));
    const __m512i mean =
        N == 8 ? _mm512_srli_epi32(sum, 2)
               : _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(sum), _mm512_set1_ps(static_cast<float>(N - 4))));
    Store16(&chunk->results[result * 3 + ch][q], mean);
  }
}

// Sixteen 16-bit values from `from` in 32-bit lanes.
S452S_WIDE inline __m512i Load16At(const uint16_t* from) {
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

// FinishBlock for the sixteen As from q, the choices by masks.
S452S_WIDE inline void FinishBlock16(Chunk* chunk, int64_t q, bool sr) {
  const __mmask16 setN = _mm512_cmpgt_epi32_mask(Load16At(chunk->nView + q), _mm512_setzero_si512());
  const __m512i f = Load16At(chunk->fView + q);
  const __mmask16 full = _mm512_cmpgt_epi32_mask(f, _mm512_set1_epi32(255));
  const __m512i keep = _mm512_sub_epi32(_mm512_set1_epi32(256), f);
  __m512i next[3], a[3], siteColour[3], nextColour[3];
  for (int32_t ch = 0; ch < 3; ++ch) {
    next[ch] = _mm512_mask_blend_epi32(setN, Load16At(chunk->results[kZoom * 3 + ch] + q),
                                       Load16At(chunk->results[kFour * 3 + ch] + q));
    a[ch] = Load16(*chunk, 0, ch, q, 0);
    if (!sr) {
      Store16(&chunk->results[kNextColour * 3 + ch][q], next[ch]);
      continue;
    }
    const auto blend = [&](__m512i value, __m512i mean) S452S_WIDE {
      const __m512i mixed = _mm512_srli_epi32(
          _mm512_add_epi32(_mm512_mullo_epi32(f, mean), _mm512_mullo_epi32(keep, value)), 8);
      return _mm512_mask_blend_epi32(full, mixed, mean);
    };
    siteColour[ch] = blend(a[ch], Load16At(chunk->results[kNR9 * 3 + ch] + q));
    nextColour[ch] = blend(next[ch], Load16At(chunk->results[kNR8 * 3 + ch] + q));
    Store16(&chunk->results[kSiteColour * 3 + ch][q], siteColour[ch]);
    Store16(&chunk->results[kNextColour * 3 + ch][q], nextColour[ch]);
  }
  if (!sr) return;
  if (chunk->woven) {
    // B | G << 16 in the low and R in the high half of each A's 8-byte record, As 0 .. 7 in the
    // first vector and 8 .. 15 in the second.
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const auto weave = [&](const __m512i (&colour)[3], uint64_t* to) S452S_WIDE {
      const __m512i bg = _mm512_or_si512(colour[0], _mm512_slli_epi32(colour[1], 16));
      _mm512_storeu_si512(to + q, _mm512_permutex2var_epi32(bg, low, colour[2]));
      _mm512_storeu_si512(to + q + 8, _mm512_permutex2var_epi32(bg, high, colour[2]));
    };
    weave(nextColour, chunk->nextBGR);
    weave(siteColour, chunk->siteBGR);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk->whole + q),
                     _mm512_cvtepi32_epi8(_mm512_maskz_set1_epi32(full, -1)));
  }
  // The 16-bit V as FinishBlock works it out, eight quotients at a time in double precision.
  const __m512i v3 = Load16At(chunk->v3View + q);
  const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(next[0], next[2]), _mm512_add_epi32(next[1], next[1]));
  const __m512i weighted = _mm512_add_epi32(_mm512_add_epi32(a[0], a[2]), _mm512_add_epi32(a[1], a[1]));
  __m256i halves[2];
  for (int32_t h = 0; h < 2; ++h) {
    const __m256i w = h == 0 ? _mm512_castsi512_si256(weighted) : _mm512_extracti64x4_epi64(weighted, 1);
    const __m256i v = h == 0 ? _mm512_castsi512_si256(v3) : _mm512_extracti64x4_epi64(v3, 1);
    const __m256i d = h == 0 ? _mm512_castsi512_si256(sum) : _mm512_extracti64x4_epi64(sum, 1);
    const __m512d quotient = _mm512_div_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(w), _mm512_cvtepi32_pd(v)),
                                           _mm512_max_pd(_mm512_cvtepi32_pd(d), _mm512_set1_pd(1.0)));
    halves[h] = _mm512_cvttpd_epi32(_mm512_min_pd(quotient, _mm512_set1_pd(65535.0)));
  }
  const __m512i gain = _mm512_inserti64x4(_mm512_castsi256_si512(halves[0]), halves[1], 1);
  const __mmask16 plain = static_cast<__mmask16>(setN | _mm512_cmpeq_epi32_mask(v3, _mm512_set1_epi32(256)) |
                                                 _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(16), sum));
  const __m512i nextV3 = _mm512_mask_blend_epi32(plain, gain, _mm512_set1_epi32(256));
  Store16(chunk->nextV3 + q, nextV3);
  if (chunk->woven) {
    // V3 and F after each pixel's colour: A's own V3 when the pixel is taken whole, else 256 for
    // the photosite and the interpolation's V for the pixel after it.
    const __m512i fHigh = _mm512_slli_epi32(f, 16);
    _mm512_storeu_si512(chunk->siteTail + q,
                        _mm512_or_si512(_mm512_mask_blend_epi32(full, _mm512_set1_epi32(256), v3), fHigh));
    _mm512_storeu_si512(chunk->nextTail + q, _mm512_or_si512(_mm512_mask_blend_epi32(full, nextV3, v3), fHigh));
  }
}

// Compute with ZoomBlock16 and RobustBlock16 on sixteen As a step (the places and results past
// count but inside the chunk are made and never used, as Compute's past a multiple of eight).
__attribute__((target("avx2,avx512f,avx512bw"))) inline void ComputeSixteen(Chunk* chunk, int64_t count, bool sr) {
  for (int64_t q = 0; q < count; q += 16) {
    const bool reuse = chunk->midIn[0] != nullptr && q >= chunk->midFrom && std::min(q + 15, count - 1) <= chunk->midTo;
    for (int32_t ch = 0; ch < 3; ++ch) ZoomBlock16(chunk, ch, q, reuse);
    if (sr) {
      RobustBlock16<9>(chunk, kPhotosite, kNR9, q);
      RobustBlock16<8>(chunk, kBetween, kNR8, q);
    }
    FinishBlock16(chunk, q, sr);
  }
}

// The same steps on thirty-two As at once in 16-bit lanes, where the values allow: with every
// value of a six-tap midpoint in 0 .. kNarrowLimit none of its steps leaves the 16-bit range
// (the largest, the spline's last sum before its halving, stays within 5.15 times the largest
// value), the sums of a robust mean's kept samples stay below 2^15, and the steps are those of
// Midpoint16 and RobustBlock16 with the same truncations. A chunk with a site above the limit
// takes ComputeSixteen; a block whose row values (the interpolation's column inputs) exceed it
// takes ZoomBlock16 for that channel.
constexpr int32_t kNarrowLimit = 6143;

// Thirty-two places of plane (d, ch) from the block's first A + dt.
S452S_WIDE inline __m512i Load32(const Chunk& chunk, int32_t d, int32_t ch, int64_t q, int32_t dt) {
  return _mm512_loadu_si512(chunk.Plane(d, ch) + q + 2 + dt);
}

S452S_WIDE inline __m512i Quarter32(__m512i v) {
  return _mm512_srai_epi16(_mm512_add_epi16(v, _mm512_srli_epi16(_mm512_srai_epi16(v, 15), 14)), 2);
}
S452S_WIDE inline __m512i Half32(__m512i v) {
  return _mm512_srai_epi16(_mm512_add_epi16(v, _mm512_srli_epi16(v, 15)), 1);
}

// Midpoint16 in thirty-two 16-bit lanes; smooth: the lanes that took the mean.
S452S_WIDE inline __m512i Midpoint32(const __m512i s[6], __mmask32* smooth) {
  const __m512i d1 = _mm512_sub_epi16(s[1], s[0]), d2 = _mm512_sub_epi16(s[2], s[1]);
  const __m512i d3 = _mm512_sub_epi16(s[3], s[2]), d4 = _mm512_sub_epi16(s[4], s[3]);
  const __m512i d5 = _mm512_sub_epi16(s[5], s[4]);
  __m512i worst = _mm512_max_epi16(_mm512_abs_epi16(d1), _mm512_abs_epi16(d2));
  worst = _mm512_max_epi16(worst, _mm512_max_epi16(_mm512_abs_epi16(d3), _mm512_abs_epi16(d4)));
  worst = _mm512_max_epi16(worst, _mm512_abs_epi16(d5));
#pragma GCC unroll 16
  for (int32_t i = 0; i < 4; ++i)
    worst = _mm512_max_epi16(worst, _mm512_abs_epi16(_mm512_sub_epi16(s[i + 2], s[i])));
  *smooth = _mm512_cmpgt_epi16_mask(_mm512_set1_epi16(513), worst);
  const __m512i mean = Half32(_mm512_add_epi16(s[2], s[3]));
  const __m512i e1 = _mm512_sub_epi16(d2, d1), e2 = _mm512_sub_epi16(d3, d2), e3 = _mm512_sub_epi16(d4, d3);
  const __m512i e4 = _mm512_sub_epi16(d5, d4);
  const __m512i f2 = _mm512_sub_epi16(e2, Quarter32(e1));
  const __m512i f3 = _mm512_sub_epi16(e3, Quarter32(f2));
  const __m512i f4 = _mm512_sub_epi16(e4, Quarter32(f3));
  const __m512i g3 = _mm512_sub_epi16(f3, Quarter32(f4));
  const __m512i g2 = _mm512_sub_epi16(f2, Quarter32(g3));
  const __m512i a = Quarter32(g2), b = Quarter32(g3);
  const __m512i inner =
      _mm512_add_epi16(_mm512_add_epi16(a, _mm512_add_epi16(a, a)), Half32(_mm512_sub_epi16(b, a)));
  const __m512i outer =
      _mm512_add_epi16(_mm512_sub_epi16(_mm512_sub_epi16(d3, b), _mm512_add_epi16(a, a)), Half32(inner));
  const __m512i spline = _mm512_add_epi16(s[2], Half32(outer));
  return _mm512_mask_blend_epi16(*smooth, spline, mean);
}

// Whether every place of the chunk's planes (the views) lies in 0 .. kNarrowLimit.
S452S_WIDE inline bool SitesWithinNarrow(const Chunk& chunk) {
  static_assert(kLength >= 32, "a plane holds a vector");
  // A diagonal's three planes at a time, each its own running maximum; data beyond the limit
  // mostly fail at the first diagonal.
  static_assert(kPlanes % 3 == 0, "planes by channel");
  const __m512i limit = _mm512_set1_epi16(kNarrowLimit);
  for (int32_t i = 0; i < kPlanes; i += 3) {
    __m512i top[3];
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) {
      const uint16_t* plane = chunk.view[i + k];
      top[k] = _mm512_loadu_si512(plane + kLength - 32);
#pragma GCC unroll 16
      for (int64_t at = 0; at + 32 <= kLength; at += 32)
        top[k] = _mm512_max_epu16(top[k], _mm512_loadu_si512(plane + at));
    }
    const __m512i all = _mm512_max_epu16(top[0], _mm512_max_epu16(top[1], top[2]));
    if (_mm512_cmpgt_epu16_mask(all, limit) != 0) return false;
  }
  return true;
}

// ZoomBlock16 for the thirty-two As from q in 16-bit lanes (the chunk's sites within the
// limit). False, no result stored, when a row value exceeds the limit.
S452S_WIDE inline bool ZoomBlock32(Chunk* chunk, int32_t ch, int64_t q, bool reuse) {
  __m512i s[6], column[6];
  __mmask32 smooth;
  const __m512i zero = _mm512_setzero_si512();
  const __m512i a = Load32(*chunk, 0, ch, q, 0), b = Load32(*chunk, 1, ch, q, 0);
  if (reuse) {
    // Held to the 16-bit range: a larger value fails the limit below.
    const __m256i low = _mm512_cvtsepi32_epi16(_mm512_loadu_si512(chunk->midIn[ch] + q));
    const __m256i high = _mm512_cvtsepi32_epi16(_mm512_loadu_si512(chunk->midIn[ch] + q + 16));
    column[2] = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
  } else {
#pragma GCC unroll 16
    for (int32_t i = 0; i < 6; ++i) s[i] = i == 2 ? a : (i == 3 ? b : Load32(*chunk, i - 2, ch, q, 0));
    column[2] = _mm512_max_epi16(Midpoint32(s, &smooth), zero);
  }
#pragma GCC unroll 16
  for (int32_t i = 0; i < 6; ++i) s[i] = Load32(*chunk, i - 3, ch, q, 1);
  const __m512i d = s[2], e = s[3];
  column[3] = _mm512_max_epi16(Midpoint32(s, &smooth), zero);
  if (chunk->midOut[ch] != nullptr) {
    _mm512_storeu_si512(chunk->midOut[ch] + q, _mm512_cvtepi16_epi32(_mm512_castsi512_si256(column[3])));
    _mm512_storeu_si512(chunk->midOut[ch] + q + 16, _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(column[3], 1)));
  }
  static constexpr int32_t kPairs[4][2] = {{0, 2}, {1, 1}, {4, -2}, {5, -3}};  // as ZoomBlock's
#pragma GCC unroll 16
  for (const auto& pair : kPairs) {
    const int32_t dt = pair[0] - 2;
    column[pair[0]] = _mm512_srli_epi16(
        _mm512_add_epi16(Load32(*chunk, pair[1], ch, q, dt), Load32(*chunk, pair[1] + 1, ch, q, dt)), 1);
  }
  __m512i top = column[0];
#pragma GCC unroll 16
  for (int32_t j = 1; j < 6; ++j) top = _mm512_max_epi16(top, column[j]);
  if (_mm512_cmpgt_epi16_mask(top, _mm512_set1_epi16(kNarrowLimit)) != 0) return false;
  const __m512i value = Midpoint32(column, &smooth);
  const __m512i lo = _mm512_min_epi16(_mm512_min_epi16(a, b), _mm512_min_epi16(d, e));
  const __m512i hi = _mm512_max_epi16(_mm512_max_epi16(a, b), _mm512_max_epi16(d, e));
  _mm512_storeu_si512(&chunk->results[kZoom * 3 + ch][q],
                      _mm512_mask_blend_epi16(smooth, _mm512_min_epi16(_mm512_max_epi16(value, lo), hi), value));
  _mm512_storeu_si512(&chunk->results[kFour * 3 + ch][q],
                      _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(a, b), _mm512_add_epi16(d, e)), 2));
  return true;
}

// RobustBlock16 for the thirty-two As from q in 16-bit lanes (the chunk's sites within the
// limit): the ranks by G as there, the kept sums below 2^15, a sum over 5 by the multiply
// that divides every 16-bit value by 5 exactly.
template <int32_t N>
S452S_WIDE inline void RobustBlock32(Chunk* chunk, const int32_t (&at)[N][2], int32_t result, int64_t q) {
  __m512i g[N], rank[N];
  const __m512i one = _mm512_set1_epi16(1);
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i) {
    g[i] = Load32(*chunk, at[i][0], 1, q, at[i][1]);
    rank[i] = _mm512_set1_epi16(static_cast<int16_t>(i));
  }
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i)
#pragma GCC unroll 16
    for (int32_t j = i + 1; j < N; ++j) {
      const __mmask32 below = _mm512_cmpgt_epu16_mask(g[i], g[j]);
      rank[i] = _mm512_mask_add_epi16(rank[i], below, rank[i], one);
      rank[j] = _mm512_mask_sub_epi16(rank[j], below, rank[j], one);
    }
  __mmask32 kept[N];
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i)
    kept[i] = static_cast<__mmask32>(_mm512_cmpgt_epi16_mask(rank[i], one) &
                                     _mm512_cmpgt_epi16_mask(_mm512_set1_epi16(N - 2), rank[i]));
#pragma GCC unroll 16
  for (int32_t ch = 0; ch < 3; ++ch) {
    __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int32_t i = 0; i < N; ++i)
      sum = _mm512_mask_add_epi16(sum, kept[i], sum, ch == 1 ? g[i] : Load32(*chunk, at[i][0], ch, q, at[i][1]));
    static_assert(N == 8 || N == 9, "four or five samples kept");
    // x / 5 = (x * 52429) >> 18 for every 16-bit x.
    const __m512i mean = N == 8 ? _mm512_srli_epi16(sum, 2)
                                : _mm512_srli_epi16(_mm512_mulhi_epu16(sum, _mm512_set1_epi16(-13107)), 2);
    _mm512_storeu_si512(&chunk->results[result * 3 + ch][q], mean);
  }
}

// ComputeSixteen with ZoomBlock32 and RobustBlock32 on thirty-two As a step where the chunk's
// sites allow, the finish sixteen As at a time (the same values).
__attribute__((target("avx2,avx512f,avx512bw"))) inline void ComputeThirtyTwo(Chunk* chunk, int64_t count, bool sr) {
  if (!SitesWithinNarrow(*chunk)) {
    ComputeSixteen(chunk, count, sr);
    return;
  }
  const auto reusable = [&](int64_t q, int64_t lanes) {
    return chunk->midIn[0] != nullptr && q >= chunk->midFrom && std::min(q + lanes - 1, count - 1) <= chunk->midTo;
  };
  for (int64_t q = 0; q < count; q += 32) {
    for (int32_t ch = 0; ch < 3; ++ch)
      if (!ZoomBlock32(chunk, ch, q, reusable(q, 32)))
        for (int64_t h = q; h < std::min(q + 32, count); h += 16) ZoomBlock16(chunk, ch, h, reusable(h, 16));
    if (sr) {
      RobustBlock32<9>(chunk, kPhotosite, kNR9, q);
      RobustBlock32<8>(chunk, kBetween, kNR8, q);
    }
    FinishBlock16(chunk, q, sr);
    if (q + 16 < count) FinishBlock16(chunk, q + 16, sr);
  }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The sixteen-lane steps' forms on processors with AVX2 but without AVX-512 BW, in 256-bit
// vectors: Compute with the row midpoints of A's row from the line before (ComputeKept), and
// where the chunk's sites allow the steps of ComputeThirtyTwo on sixteen As at once in 16-bit
// lanes (ComputeNarrow). The same values.

// Compute with the row midpoints kept from line to line.
__attribute__((target("avx2"))) inline void ComputeKept(Chunk* chunk, int64_t count, bool sr) {
  for (int64_t q = 0; q < count; q += 8) {
    const bool reuse = chunk->midIn[0] != nullptr && q >= chunk->midFrom && std::min(q + 7, count - 1) <= chunk->midTo;
    for (int32_t ch = 0; ch < 3; ++ch) ZoomBlock(chunk, ch, q, reuse);
    if (sr) {
      RobustBlock<9>(chunk, kPhotosite, kNR9, q);
      RobustBlock<8>(chunk, kBetween, kNR8, q);
    }
    FinishBlock(chunk, q, sr);
  }
}

// Sixteen places of plane (d, ch) from the block's first A + dt, in 16-bit lanes.
S452S_LANES inline __m256i LoadHalf(const Chunk& chunk, int32_t d, int32_t ch, int64_t q, int32_t dt) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk.Plane(d, ch) + q + 2 + dt));
}

S452S_LANES inline __m256i QuarterHalf(__m256i v) {
  return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(_mm256_srai_epi16(v, 15), 14)), 2);
}
S452S_LANES inline __m256i HalfHalf(__m256i v) {
  return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 15)), 1);
}

// Midpoint32 in sixteen 16-bit lanes; *smooth is all ones in the lanes that took the mean.
S452S_LANES inline __m256i MidpointHalf(const __m256i s[6], __m256i* smooth) {
  const __m256i d1 = _mm256_sub_epi16(s[1], s[0]), d2 = _mm256_sub_epi16(s[2], s[1]);
  const __m256i d3 = _mm256_sub_epi16(s[3], s[2]), d4 = _mm256_sub_epi16(s[4], s[3]);
  const __m256i d5 = _mm256_sub_epi16(s[5], s[4]);
  __m256i worst = _mm256_max_epi16(_mm256_abs_epi16(d1), _mm256_abs_epi16(d2));
  worst = _mm256_max_epi16(worst, _mm256_max_epi16(_mm256_abs_epi16(d3), _mm256_abs_epi16(d4)));
  worst = _mm256_max_epi16(worst, _mm256_abs_epi16(d5));
#pragma GCC unroll 16
  for (int32_t i = 0; i < 4; ++i)
    worst = _mm256_max_epi16(worst, _mm256_abs_epi16(_mm256_sub_epi16(s[i + 2], s[i])));
  *smooth = _mm256_cmpgt_epi16(_mm256_set1_epi16(513), worst);
  const __m256i mean = HalfHalf(_mm256_add_epi16(s[2], s[3]));
  const __m256i e1 = _mm256_sub_epi16(d2, d1), e2 = _mm256_sub_epi16(d3, d2), e3 = _mm256_sub_epi16(d4, d3);
  const __m256i e4 = _mm256_sub_epi16(d5, d4);
  const __m256i f2 = _mm256_sub_epi16(e2, QuarterHalf(e1));
  const __m256i f3 = _mm256_sub_epi16(e3, QuarterHalf(f2));
  const __m256i f4 = _mm256_sub_epi16(e4, QuarterHalf(f3));
  const __m256i g3 = _mm256_sub_epi16(f3, QuarterHalf(f4));
  const __m256i g2 = _mm256_sub_epi16(f2, QuarterHalf(g3));
  const __m256i a = QuarterHalf(g2), b = QuarterHalf(g3);
  const __m256i inner =
      _mm256_add_epi16(_mm256_add_epi16(a, _mm256_add_epi16(a, a)), HalfHalf(_mm256_sub_epi16(b, a)));
  const __m256i outer =
      _mm256_add_epi16(_mm256_sub_epi16(_mm256_sub_epi16(d3, b), _mm256_add_epi16(a, a)), HalfHalf(inner));
  const __m256i spline = _mm256_add_epi16(s[2], HalfHalf(outer));
  return _mm256_blendv_epi8(spline, mean, *smooth);
}

// SitesWithinNarrow in 256-bit vectors.
S452S_LANES inline bool SitesWithinNarrowHalf(const Chunk& chunk) {
  static_assert(kLength >= 16, "a plane holds a vector");
  const __m256i limit = _mm256_set1_epi16(kNarrowLimit);
  for (int32_t i = 0; i < kPlanes; i += 3) {
    __m256i top[3];
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) {
      const uint16_t* plane = chunk.view[i + k];
      top[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + kLength - 16));
#pragma GCC unroll 32
      for (int64_t at = 0; at + 16 <= kLength; at += 16)
        top[k] = _mm256_max_epu16(top[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + at)));
    }
    // Past the limit where the maximum less the limit (held at 0) is not 0.
    const __m256i over = _mm256_subs_epu16(_mm256_max_epu16(top[0], _mm256_max_epu16(top[1], top[2])), limit);
    if (_mm256_testz_si256(over, over) == 0) return false;
  }
  return true;
}

// ZoomBlock32 for the sixteen As from q in 16-bit lanes (the chunk's sites within the limit).
// False, no result stored, when a row value exceeds the limit.
S452S_LANES inline bool ZoomBlockHalf(Chunk* chunk, int32_t ch, int64_t q, bool reuse) {
  __m256i s[6], column[6], smooth;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = LoadHalf(*chunk, 0, ch, q, 0), b = LoadHalf(*chunk, 1, ch, q, 0);
  if (reuse) {
    // Held to the signed 16-bit range (a larger value fails the limit below), in order again
    // after the pack's halves.
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk->midIn[ch] + q));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk->midIn[ch] + q + 8));
    column[2] = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
  } else {
#pragma GCC unroll 16
    for (int32_t i = 0; i < 6; ++i) s[i] = i == 2 ? a : (i == 3 ? b : LoadHalf(*chunk, i - 2, ch, q, 0));
    column[2] = _mm256_max_epi16(MidpointHalf(s, &smooth), zero);
  }
#pragma GCC unroll 16
  for (int32_t i = 0; i < 6; ++i) s[i] = LoadHalf(*chunk, i - 3, ch, q, 1);
  const __m256i d = s[2], e = s[3];
  column[3] = _mm256_max_epi16(MidpointHalf(s, &smooth), zero);
  if (chunk->midOut[ch] != nullptr) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk->midOut[ch] + q),
                        _mm256_cvtepi16_epi32(_mm256_castsi256_si128(column[3])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk->midOut[ch] + q + 8),
                        _mm256_cvtepi16_epi32(_mm256_extracti128_si256(column[3], 1)));
  }
  static constexpr int32_t kPairs[4][2] = {{0, 2}, {1, 1}, {4, -2}, {5, -3}};  // as ZoomBlock's
#pragma GCC unroll 16
  for (const auto& pair : kPairs) {
    const int32_t dt = pair[0] - 2;
    column[pair[0]] = _mm256_srli_epi16(
        _mm256_add_epi16(LoadHalf(*chunk, pair[1], ch, q, dt), LoadHalf(*chunk, pair[1] + 1, ch, q, dt)), 1);
  }
  // Every column value lies in 0 .. 32767 here: a signed comparison.
  __m256i top = column[0];
#pragma GCC unroll 16
  for (int32_t j = 1; j < 6; ++j) top = _mm256_max_epi16(top, column[j]);
  if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(top, _mm256_set1_epi16(kNarrowLimit))) != 0) return false;
  const __m256i value = MidpointHalf(column, &smooth);
  const __m256i lo = _mm256_min_epi16(_mm256_min_epi16(a, b), _mm256_min_epi16(d, e));
  const __m256i hi = _mm256_max_epi16(_mm256_max_epi16(a, b), _mm256_max_epi16(d, e));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&chunk->results[kZoom * 3 + ch][q]),
                      _mm256_blendv_epi8(_mm256_min_epi16(_mm256_max_epi16(value, lo), hi), value, smooth));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&chunk->results[kFour * 3 + ch][q]),
                      _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(d, e)), 2));
  return true;
}

// RobustBlock32 for the sixteen As from q in 16-bit lanes (the chunk's sites within the limit,
// so that G compares as signed values).
template <int32_t N>
S452S_LANES inline void RobustBlockHalf(Chunk* chunk, const int32_t (&at)[N][2], int32_t result, int64_t q) {
  __m256i g[N], rank[N];
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i) {
    g[i] = LoadHalf(*chunk, at[i][0], 1, q, at[i][1]);
    rank[i] = _mm256_set1_epi16(static_cast<int16_t>(i));
  }
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i)
#pragma GCC unroll 16
    for (int32_t j = i + 1; j < N; ++j) {
      const __m256i below = _mm256_cmpgt_epi16(g[i], g[j]);
      rank[i] = _mm256_sub_epi16(rank[i], below);
      rank[j] = _mm256_add_epi16(rank[j], below);
    }
  __m256i kept[N];
#pragma GCC unroll 16
  for (int32_t i = 0; i < N; ++i)
    kept[i] = _mm256_and_si256(_mm256_cmpgt_epi16(rank[i], _mm256_set1_epi16(1)),
                               _mm256_cmpgt_epi16(_mm256_set1_epi16(N - 2), rank[i]));
#pragma GCC unroll 16
  for (int32_t ch = 0; ch < 3; ++ch) {
    __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int32_t i = 0; i < N; ++i)
      sum = _mm256_add_epi16(sum, _mm256_and_si256(ch == 1 ? g[i] : LoadHalf(*chunk, at[i][0], ch, q, at[i][1]), kept[i]));
    static_assert(N == 8 || N == 9, "four or five samples kept");
    // x / 5 = (x * 52429) >> 18 for every 16-bit x.
    const __m256i mean = N == 8 ? _mm256_srli_epi16(sum, 2)
                                : _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(-13107)), 2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&chunk->results[result * 3 + ch][q]), mean);
  }
}

// Both robust means of the sixteen As from q as RobustBlockHalf makes them, the kept samples
// found from keys instead of ranks: a sample's key is its G times 9 plus its place in the
// visiting order (below 2^16 for G within the limit), so that the keys differ and order the
// samples as the stable sort does; the samples kept are those above the second lowest key and
// below the second highest. The samples the two means share are loaded once.
S452S_LANES inline void RobustPairKeyed(Chunk* chunk, int64_t q) {
  // The distinct samples of kPhotosite and kBetween as (diagonal, place from A), and where each
  // mean's samples lie among them.
  static constexpr int32_t kSamples[11][2] = {{1, -1}, {2, -1}, {1, 0}, {0, -1}, {0, 0}, {0, 1},
                                              {-1, 0}, {-1, 1}, {-2, 1}, {1, 1}, {-2, 2}};
  static constexpr int32_t kOf9[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  static constexpr int32_t kOf8[8] = {1, 2, 9, 4, 5, 6, 7, 10};
  __m256i g[11], times9[11];
#pragma GCC unroll 16
  for (int32_t i = 0; i < 11; ++i) {
    g[i] = LoadHalf(*chunk, kSamples[i][0], 1, q, kSamples[i][1]);
    times9[i] = _mm256_mullo_epi16(g[i], _mm256_set1_epi16(9));
  }
  const auto mean = [&]<int32_t N>(const int32_t (&of)[N], int32_t result) S452S_LANES {
    // Keys less 2^15, so that they compare as signed values in their order.
    __m256i key[N];
#pragma GCC unroll 16
    for (int32_t i = 0; i < N; ++i)
      key[i] = _mm256_add_epi16(times9[of[i]], _mm256_set1_epi16(static_cast<int16_t>(i - 32768)));
    __m256i low1 = _mm256_min_epi16(key[0], key[1]), low2 = _mm256_max_epi16(key[0], key[1]);
    __m256i high1 = low2, high2 = low1;
#pragma GCC unroll 16
    for (int32_t i = 2; i < N; ++i) {
      low2 = _mm256_min_epi16(low2, _mm256_max_epi16(low1, key[i]));
      low1 = _mm256_min_epi16(low1, key[i]);
      high2 = _mm256_max_epi16(high2, _mm256_min_epi16(high1, key[i]));
      high1 = _mm256_max_epi16(high1, key[i]);
    }
    __m256i kept[N];
#pragma GCC unroll 16
    for (int32_t i = 0; i < N; ++i)
      kept[i] = _mm256_and_si256(_mm256_cmpgt_epi16(key[i], low2), _mm256_cmpgt_epi16(high2, key[i]));
#pragma GCC unroll 16
    for (int32_t ch = 0; ch < 3; ++ch) {
      __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 16
      for (int32_t i = 0; i < N; ++i) {
        const __m256i v = ch == 1 ? g[of[i]] : LoadHalf(*chunk, kSamples[of[i]][0], ch, q, kSamples[of[i]][1]);
        sum = _mm256_add_epi16(sum, _mm256_and_si256(v, kept[i]));
      }
      // As RobustBlockHalf's.
      const __m256i value = N == 8 ? _mm256_srli_epi16(sum, 2)
                                   : _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(-13107)), 2);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(&chunk->results[result * 3 + ch][q]), value);
    }
  };
  mean(kOf9, kNR9);
  mean(kOf8, kNR8);
}

// FinishBlock for the sixteen As from q of a chunk whose sites lie within kNarrowLimit, in
// 16-bit lanes. Every colour it blends then lies in 0 .. kNarrowLimit + 512: a site, a mean of
// sites, an interpolation held to its four sites, or a smooth one, the mean of two row values
// each within 512 of a two-site mean (in either lane width). The blend
// (f x mean + (256 - f) x value) / 256 is value + (f x (mean - value)) / 256 rounded down, the
// high half of (4 (mean - value)) x (64 f), both factors within 16 bits; the V gain's quotient
// is taken in single precision and set right by its remainder (the product of the weighted sum
// and V below 2^31).
S452S_LANES inline void FinishHalf(Chunk* chunk, int64_t q, bool sr) {
  const auto load = [&](const uint16_t* from) S452S_LANES {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + q));
  };
  const auto store = [&](uint16_t* to, __m256i v) S452S_LANES {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + q), v);
  };
  const __m256i zero = _mm256_setzero_si256();
  const __m256i setN = _mm256_cmpgt_epi16(load(chunk->nView), zero);
  __m256i next[3], a[3], siteColour[3], nextColour[3];
  for (int32_t ch = 0; ch < 3; ++ch)
    next[ch] = _mm256_blendv_epi8(load(chunk->results[kZoom * 3 + ch]), load(chunk->results[kFour * 3 + ch]), setN);
  if (!sr) {
    for (int32_t ch = 0; ch < 3; ++ch) store(chunk->results[kNextColour * 3 + ch], next[ch]);
    return;
  }
  const __m256i f = load(chunk->fView);
  // F of 256 or more, as an unsigned comparison.
  const __m256i full = _mm256_cmpgt_epi16(_mm256_srli_epi16(f, 8), zero);
  const __m256i f64 = _mm256_slli_epi16(f, 6);
  const auto blend = [&](__m256i value, __m256i mean) S452S_LANES {
    const __m256i step = _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(mean, value), 2), f64);
    return _mm256_blendv_epi8(_mm256_add_epi16(value, step), mean, full);
  };
  for (int32_t ch = 0; ch < 3; ++ch) {
    a[ch] = LoadHalf(*chunk, 0, ch, q, 0);
    siteColour[ch] = blend(a[ch], load(chunk->results[kNR9 * 3 + ch]));
    nextColour[ch] = blend(next[ch], load(chunk->results[kNR8 * 3 + ch]));
    store(chunk->results[kSiteColour * 3 + ch], siteColour[ch]);
    store(chunk->results[kNextColour * 3 + ch], nextColour[ch]);
  }
  if (chunk->woven) {
    // FinishBlock's 8-byte records, As 0 .. 3, 4 .. 7, 8 .. 11 and 12 .. 15 in turn.
    const auto weave = [&](const __m256i (&colour)[3], uint64_t* to) S452S_LANES {
      const __m256i bgLow = _mm256_unpacklo_epi16(colour[0], colour[1]);
      const __m256i bgHigh = _mm256_unpackhi_epi16(colour[0], colour[1]);
      const __m256i rLow = _mm256_unpacklo_epi16(colour[2], zero), rHigh = _mm256_unpackhi_epi16(colour[2], zero);
      const __m256i r01 = _mm256_unpacklo_epi32(bgLow, rLow), r23 = _mm256_unpackhi_epi32(bgLow, rLow);
      const __m256i r45 = _mm256_unpacklo_epi32(bgHigh, rHigh), r67 = _mm256_unpackhi_epi32(bgHigh, rHigh);
      auto* out = reinterpret_cast<__m256i*>(to + q);
      _mm256_storeu_si256(out, _mm256_permute2x128_si256(r01, r23, 0x20));
      _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(r45, r67, 0x20));
      _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(r01, r23, 0x31));
      _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(r45, r67, 0x31));
    };
    weave(nextColour, chunk->nextBGR);
    weave(siteColour, chunk->siteBGR);
    const __m128i bytes = _mm_packs_epi16(_mm256_castsi256_si128(full), _mm256_extracti128_si256(full, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk->whole + q), bytes);
  }
  // FinishBlock's 16-bit V: the sums within 4 x (kNarrowLimit + 512).
  const __m256i v3 = load(chunk->v3View);
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(next[0], next[2]), _mm256_add_epi16(next[1], next[1]));
  const __m256i weighted = _mm256_add_epi16(_mm256_add_epi16(a[0], a[2]), _mm256_add_epi16(a[1], a[1]));
  __m256i halves[2];
  for (int32_t h = 0; h < 2; ++h) {
    const auto widen = [&](__m256i v) S452S_LANES {
      return _mm256_cvtepu16_epi32(h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
    };
    const __m256i divisor = _mm256_max_epi32(widen(sum), _mm256_set1_epi32(1));
    const __m256i product = _mm256_mullo_epi32(widen(weighted), widen(v3));
    // Within one of the quotient (its relative error below 2^-22), held where the hold to 65535
    // follows; the remainder's product stays below 70001 x 4 x (kNarrowLimit + 512) < 2^31.
    const __m256 estimate = _mm256_div_ps(_mm256_cvtepi32_ps(product), _mm256_cvtepi32_ps(divisor));
    __m256i quotient = _mm256_cvttps_epi32(_mm256_min_ps(estimate, _mm256_set1_ps(70000.0f)));
    const __m256i rest = _mm256_sub_epi32(product, _mm256_mullo_epi32(quotient, divisor));
    quotient = _mm256_add_epi32(quotient, _mm256_cmpgt_epi32(zero, rest));
    quotient = _mm256_sub_epi32(quotient, _mm256_cmpgt_epi32(rest, _mm256_sub_epi32(divisor, _mm256_set1_epi32(1))));
    halves[h] = quotient;
  }
  // Held to 65535 by the pack, in order again after its halves.
  const __m256i gain = _mm256_permute4x64_epi64(_mm256_packus_epi32(halves[0], halves[1]), 0xD8);
  const __m256i plain = _mm256_or_si256(_mm256_or_si256(setN, _mm256_cmpeq_epi16(v3, _mm256_set1_epi16(256))),
                                        _mm256_cmpgt_epi16(_mm256_set1_epi16(16), sum));
  const __m256i nextV3 = _mm256_blendv_epi8(gain, _mm256_set1_epi16(256), plain);
  store(chunk->nextV3, nextV3);
  if (chunk->woven) {
    const auto tail = [&](__m256i low, uint32_t* to) S452S_LANES {
      const __m256i first = _mm256_unpacklo_epi16(low, f), second = _mm256_unpackhi_epi16(low, f);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + q), _mm256_permute2x128_si256(first, second, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + q + 8), _mm256_permute2x128_si256(first, second, 0x31));
    };
    tail(_mm256_blendv_epi8(_mm256_set1_epi16(256), v3, full), chunk->siteTail);
    tail(_mm256_blendv_epi8(nextV3, v3, full), chunk->nextTail);
  }
}

// ComputeKept with ZoomBlockHalf and RobustBlockHalf on sixteen As a step where the chunk's
// sites allow, the finish eight As at a time (the same values).
// keyed: the robust means by RobustPairKeyed; half: the finish by FinishHalf.
__attribute__((target("avx2"))) inline void ComputeNarrow(Chunk* chunk, int64_t count, bool sr, bool keyed = false,
                                                          bool half = false) {
  if (!SitesWithinNarrowHalf(*chunk)) {
    ComputeKept(chunk, count, sr);
    return;
  }
  const auto reusable = [&](int64_t q, int64_t lanes) {
    return chunk->midIn[0] != nullptr && q >= chunk->midFrom && std::min(q + lanes - 1, count - 1) <= chunk->midTo;
  };
  for (int64_t q = 0; q < count; q += 16) {
    for (int32_t ch = 0; ch < 3; ++ch)
      if (!ZoomBlockHalf(chunk, ch, q, reusable(q, 16)))
        for (int64_t h = q; h < std::min(q + 16, count); h += 8) ZoomBlock(chunk, ch, h, reusable(h, 8));
    if (sr && keyed) {
      RobustPairKeyed(chunk, q);
    } else if (sr) {
      RobustBlockHalf<9>(chunk, kPhotosite, kNR9, q);
      RobustBlockHalf<8>(chunk, kBetween, kNR8, q);
    }
    if (half) {
      FinishHalf(chunk, q, sr);
      continue;
    }
    FinishBlock(chunk, q, sr);
    if (q + 8 < count) FinishBlock(chunk, q + 8, sr);
  }
}

// Pixels begin .. end - 1 of a line from the results of the chunk whose first A is k0: each
// pixel's bytes as DevelopPixels writes them.
template <class T>
int16_t Assemble(const Chunk& chunk, unsigned char* dst, int32_t begin, int32_t end, int32_t p, int64_t k0, bool sr) {
  for (int32_t i = begin; i < end; ++i) {
    const bool site = (i - p) % 2 == 0;
    const int64_t k = site ? (i - p) / 2 : (i - p - 1) / 2;
    const int64_t q = k - k0;
    T a;
    std::memcpy(&a, chunk.A(q), sizeof(T));
    const int32_t colour = site ? kSiteColour : kNextColour;
    if (!sr) {
      auto* px = reinterpret_cast<_VEKEBV1xPIXEL*>(dst) + i;
      TurnedCopy(px, a);
      if (site) continue;
      px->B = chunk.results[colour * 3][q];
      px->G = chunk.results[colour * 3 + 1][q];
      px->R = chunk.results[colour * 3 + 2][q];
      continue;
    }
    if constexpr (sizeof(T) == sizeof(_VEKEBV1xSRPIXEL)) {
      auto* px = reinterpret_cast<_VEKEBV1xSRPIXEL*>(dst) + i;
      if (a.F < 256) {
        TurnedCopy(reinterpret_cast<_VEKEBV1xPIXEL*>(px), a);
        px->V3 = site ? uint16_t{256} : chunk.nextV3[q];
        px->F = a.F;
      } else {
        *px = a;
      }
      px->B = chunk.results[colour * 3][q];
      px->G = chunk.results[colour * 3 + 1][q];
      px->R = chunk.results[colour * 3 + 2][q];
    } else {
      return -1;
    }
  }
  return 0;
}

// A's first 16 bytes with its header as TurnedCopy leaves it: N and C kept, V the negated S
// (256 - S held to a byte), S the former V, H, V2, U and D cleared; bytes 14 and 15 as A's.
S452S_LANES inline __m128i Turned16(__m128i a) {
  const __m128i order = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 9, 8, -128, -128, -128, -128, 14, 15);
  const __m128i sign = _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, -1, 1, 1, 1, 1, 1, 1, 1);
  return _mm_sign_epi8(_mm_shuffle_epi8(a, order), sign);
}

// The pixel v with B, G and R of result colour for the A at q.
S452S_LANES inline __m128i WithColour(__m128i v, const Chunk& chunk, int32_t colour, int64_t q) {
  v = _mm_insert_epi16(v, chunk.results[colour * 3][q], 0);
  v = _mm_insert_epi16(v, chunk.results[colour * 3 + 1][q], 1);
  return _mm_insert_epi16(v, chunk.results[colour * 3 + 2][q], 2);
}

// A 14-byte pixel's bytes from v, in two stores that stay inside it.
S452S_LANES inline void Store14(unsigned char* to, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 6), _mm_srli_si128(v, 6));
}

// Assemble with each photosite's pixel and the pixel after it made together in a vector: the
// header turned by one shuffle, taken whole (F of 256 or more) by a blend, not a branch. The
// same bytes; a pixel without its pair at either end takes Assemble.
template <class T>
__attribute__((target("avx2"))) int16_t AssemblePairs(const Chunk& chunk, unsigned char* dst, int32_t begin,
                                                      int32_t end, int32_t p, int64_t k0, bool sr,
                                                      bool wideStores, bool wovenFour) {
  if constexpr (sizeof(T) != sizeof(_VEKEBV1xSRPIXEL)) {
    if (sr) return -1;
  }
  int32_t i = begin;
  if (i < end && (i - p) % 2 != 0) {
    const int16_t status = Assemble<T>(chunk, dst, i, i + 1, p, k0, sr);
    if (status != 0) return status;
    ++i;
  }
  if (chunk.woven && sr && wovenFour) {
    // Four pairs at a time on running pointers: each A's mask from one load of four of the
    // whole bytes by a shuffle, no place worked out again from the pixel's index.
    const int64_t q0 = (i - p) / 2 - k0;  // i - p is even here
    const int64_t quads = (int64_t{end} - i) / 8;
    const unsigned char* a = chunk.A(q0);
    unsigned char* px = dst + int64_t{i} * int64_t{sizeof(_VEKEBV1xSRPIXEL)};
    constexpr int64_t kBytes = int64_t{sizeof(_VEKEBV1xSRPIXEL)};
    for (int64_t n = 0; n < quads; ++n) {
      const int64_t q = q0 + 4 * n;
      uint32_t wholeFour;
      std::memcpy(&wholeFour, chunk.whole + q, 4);
      const __m128i masks = _mm_cvtsi32_si128(static_cast<int32_t>(wholeFour));
#pragma GCC unroll 4
      for (int32_t j = 0; j < 4; ++j) {
        const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j * kBytes));
        const __m128i mask = _mm_shuffle_epi8(masks, _mm_set1_epi8(static_cast<char>(j)));
        const __m128i head = _mm_blendv_epi8(Turned16(av), av, mask);
        const __m128i site = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chunk.siteBGR + q + j));
        const __m128i next = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chunk.nextBGR + q + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_blend_epi16(head, site, 0x07));
        std::memcpy(px + 14, chunk.siteTail + q + j, 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + kBytes), _mm_blend_epi16(head, next, 0x07));
        std::memcpy(px + kBytes + 14, chunk.nextTail + q + j, 4);
        px += 2 * kBytes;
      }
      a += 4 * kBytes;
    }
    i += static_cast<int32_t>(8 * quads);
  }
  if (chunk.woven && sr) {
    for (; i + 1 < end; i += 2) {
      const int64_t q = (i - p) / 2 - k0;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.A(q)));
      const __m128i turned = Turned16(a);
      const __m128i next = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chunk.nextBGR + q));
      unsigned char* px = dst + int64_t{i} * int64_t{sizeof(_VEKEBV1xSRPIXEL)};
      const __m128i head = _mm_blendv_epi8(turned, a, _mm_set1_epi8(static_cast<char>(chunk.whole[q])));
      const __m128i site = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chunk.siteBGR + q));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_blend_epi16(head, site, 0x07));
      std::memcpy(px + 14, chunk.siteTail + q, 4);
      px += sizeof(_VEKEBV1xSRPIXEL);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_blend_epi16(head, next, 0x07));
      std::memcpy(px + 14, chunk.nextTail + q, 4);
    }
    if (i < end) return Assemble<T>(chunk, dst, i, i + 1, p, k0, sr);
    return 0;
  }
  if (!sr && wideStores) {
    // Four pairs at a time: the pixels after the photosites take their colours from the
    // planes four at a time by one shuffle each, and every pixel goes out by one 16-byte
    // store, whose last two bytes the next pixel's store writes over. So the loop leaves at
    // least the span's last pixel to the 14-byte stores below, which stay inside it.
    const __m128i low = _mm_setr_epi8(0, 1, 2, 3, 8, 9, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i high = _mm_setr_epi8(4, 5, 6, 7, 10, 11, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const uint16_t* planeB = chunk.results[kNextColour * 3];
    const uint16_t* planeG = chunk.results[kNextColour * 3 + 1];
    const uint16_t* planeR = chunk.results[kNextColour * 3 + 2];
    constexpr int64_t kBytes = int64_t{sizeof(_VEKEBV1xPIXEL)};
    for (; i + 8 < end; i += 8) {
      const int64_t q = (i - p) / 2 - k0;
      // B0 G0 B1 G1 B2 G2 B3 G3, then the pairs' colours two by two: B G B G and R R.
      const __m128i bg = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(planeB + q)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(planeG + q)));
      const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(planeR + q));
      const __m128i first = _mm_unpacklo_epi64(bg, r);                        // B0 G0 B1 G1 R0 R1 R2 R3
      const __m128i second = _mm_unpackhi_epi64(bg, _mm_slli_si128(r, 4));   // B2 G2 B3 G3 R2 R3 ..
      const __m128i colours[4] = {_mm_shuffle_epi8(first, low), _mm_shuffle_epi8(first, high),
                                  _mm_shuffle_epi8(second, low), _mm_shuffle_epi8(second, high)};
      unsigned char* px = dst + int64_t{i} * kBytes;
      for (int32_t n = 0; n < 4; ++n) {
        const __m128i turned = Turned16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.A(q + n))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 2 * n * kBytes), turned);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + (2 * n + 1) * kBytes),
                         _mm_blend_epi16(turned, colours[n], 0x07));
      }
    }
  }
  for (; i + 1 < end; i += 2) {
    const int64_t q = (i - p) / 2 - k0;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.A(q)));
    const __m128i turned = Turned16(a);
    if (!sr) {
      unsigned char* px = dst + int64_t{i} * int64_t{sizeof(_VEKEBV1xPIXEL)};
      Store14(px, turned);
      Store14(px + sizeof(_VEKEBV1xPIXEL), WithColour(turned, chunk, kNextColour, q));
      continue;
    }
    unsigned char* px = dst + int64_t{i} * int64_t{sizeof(_VEKEBV1xSRPIXEL)};
    const uint32_t f = chunk.fView[q];
    const bool full = f >= 256;
    const __m128i head = _mm_blendv_epi8(turned, a, _mm_set1_epi8(full ? -1 : 0));
    // V3 and F after each pixel's colour: A's own when the pixel is taken whole, else 256 for
    // the photosite and the interpolation's V for the pixel after it.
    const uint32_t siteTail = (full ? uint32_t{chunk.v3View[q]} : 256u) | f << 16;
    const uint32_t nextTail = (full ? uint32_t{chunk.v3View[q]} : uint32_t{chunk.nextV3[q]}) | f << 16;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px), WithColour(head, chunk, kSiteColour, q));
    std::memcpy(px + 14, &siteTail, 4);
    px += sizeof(_VEKEBV1xSRPIXEL);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px), WithColour(head, chunk, kNextColour, q));
    std::memcpy(px + 14, &nextTail, 4);
  }
  if (i < end) return Assemble<T>(chunk, dst, i, i + 1, p, k0, sr);
  return 0;
}

// The strip form's faster steps, each on or off: the pixels by AssemblePairs, the colour
// steps by ComputeSixteen, and within it by ComputeThirtyTwo.
// wide: the sixteen-lane steps in 512-bit vectors (AVX-512 F and BW), else in 256-bit ones.
// keyed and half: ComputeNarrow's robust means by RobustPairKeyed and its finish by FinishHalf.
struct Forms {
  bool pairs = true, sixteen = true, narrow = true, woven = true, wide = true, ahead = true, keyed = true,
       half = true, fetchSpan = true, wideStores = true, wovenFour = true;
};

// One line of DevelopPixels in chunks of kChunk As.
// With a ring (the kept window's lines) the planes come from its diagonals; R0 is the window
// row of the line's place 0.
template <class T>
int16_t Line(Chunk* chunk, Ring* ring, unsigned char* dst, T const* const* in, int32_t count, int32_t p, int64_t c0,
             int64_t r0, int64_t R0, bool sr, const Forms& forms) {
  if (count <= 0) return 0;
  // Pixel i belongs to A = floor((i - p) / 2): the photosite i = 2k + p and the pixel after it.
  const int64_t first = -p, last = (int64_t{count} - 1 - p) >= 0 ? (int64_t{count} - 1 - p) / 2 : -1;
  // The line's reads: two sites left and up of its first A to three right and down of its last.
  const int64_t lo = first - 2, hi = last + 3;
  for (int64_t k0 = first; k0 <= last; k0 += kChunk) {
    const int64_t k1 = std::min(k0 + kChunk - 1, last);
    if (ring == nullptr ||
        !FillFromRing(chunk, ring, in, c0, r0, R0, k0, k1, lo, hi, forms.sixteen, forms.ahead, forms.fetchSpan))
      Fill(chunk, in, c0, r0, k0, k1, lo, hi);
    // Woven only with the noise reduction: without it only the pixel after the photosite takes
    // a colour, and weaving cost more than the inserts it saved.
    chunk->woven = sr && forms.pairs && forms.sixteen && forms.woven;
    if (forms.sixteen && forms.wide && forms.narrow) ComputeThirtyTwo(chunk, k1 - k0 + 1, sr);
    else if (forms.sixteen && forms.wide) ComputeSixteen(chunk, k1 - k0 + 1, sr);
    else if (forms.sixteen && forms.narrow) ComputeNarrow(chunk, k1 - k0 + 1, sr, forms.keyed, forms.half);
    else if (forms.sixteen) ComputeKept(chunk, k1 - k0 + 1, sr);
    else Compute(chunk, k1 - k0 + 1, sr);
    const int64_t begin = std::max<int64_t>(2 * k0 + p, 0), end = std::min<int64_t>(2 * k1 + p + 2, count);
    const int16_t status =
        forms.pairs ? AssemblePairs<T>(*chunk, dst, static_cast<int32_t>(begin), static_cast<int32_t>(end), p, k0, sr,
                                       forms.wideStores, forms.wovenFour)
              : Assemble<T>(*chunk, dst, static_cast<int32_t>(begin), static_cast<int32_t>(end), p, k0, sr);
    if (status != 0) return status;
  }
  return 0;
}

#endif
}  // namespace strip

}  // namespace s452s

s452s::strip::Ring* VekEISFilterS452S::KeptRing() {
#if defined(__x86_64__)
  if (!m_bStripRing || m_KeptCentreRow < 0) return nullptr;
  const int64_t length = m_KeptWindowRows + s452s::strip::kLength;
  s452s::strip::Ring* ring = m_pStripRing.get();
  bool fresh = false;
  if (ring == nullptr || ring->length < length) {
    fresh = true;
    m_pStripRing.reset();
    auto made = std::unique_ptr<s452s::strip::Ring>(new (std::nothrow) s452s::strip::Ring());
    // Without the memory the chunks fill their own planes.
    if (made == nullptr) return nullptr;
    made->values.reset(new (std::nothrow) uint16_t[static_cast<size_t>(s452s::strip::Ring::kSlots * 3 * length)]());
    if (made->values == nullptr) return nullptr;
    // Without the midpoints' memory every line works out its own.
    made->mids.reset(new (std::nothrow) int32_t[static_cast<size_t>(2 * 3 * length)]());
    made->length = length;
    made->Forget(m_KeptPulls);
    m_pStripRing = std::move(made);
    ring = m_pStripRing.get();
  }
  // Without the memory for the whole pixels the lines do not read ahead.
  if (m_bStripRingAhead && ring->whole == nullptr)
    ring->whole.reset(new (std::nothrow) unsigned char[static_cast<size_t>(
        s452s::strip::Ring::kSlots * ring->length * s452s::strip::Ring::kWholeBytes)]());
  // Without the memory for their fields the chunks copy their As.
  if (m_bStripRingViews && ring->fields == nullptr)
    ring->fields.reset(new (std::nothrow) uint16_t[static_cast<size_t>(s452s::strip::Ring::kSlots * 3 * ring->length)]());
  if (ring->pull != m_KeptPulls || fresh) {
    ring->Forget(m_KeptPulls);
    // Fixed for the pull: the fields are filled as the whole pixels are, or not at all.
    ring->viewAs = m_bStripRingViews && ring->fields != nullptr;
  }
  return ring;
#else
  return nullptr;
#endif
}

bool VekEISFilterS452S::LanePixelsAvailable() {
  return detail_simd::Avx2Available();
}

template <class T>
int16_t VekEISFilterS452S::DevelopLine(unsigned char* dst, unsigned char** rows, int32_t count, int32_t p, int64_t c0,
                                       int64_t r0, bool sr) {
  const auto* const* in = reinterpret_cast<const T* const*>(rows);
#if defined(__x86_64__)
  if (m_bStripLanes && LanePixelsAvailable()) {
    if (m_pStripChunk == nullptr) m_pStripChunk.reset(new (std::nothrow) s452s::strip::Chunk());
    // Without the chunk's memory the line takes the lane form.
    if (m_pStripChunk != nullptr) {
      s452s::strip::Forms forms;
      forms.pairs = m_bStripPairs;
      forms.wide = detail_simd::Avx512BwAvailable();
      forms.ahead = m_bStripRingAhead;
      forms.fetchSpan = m_bStripFetchSpan;
      forms.wideStores = m_bStripWideStores;
      forms.wovenFour = m_bStripWovenFour;
      forms.sixteen = m_bStripSixteen && (forms.wide || m_bStripSixteenOnAvx2);
      forms.narrow = m_bStripNarrow;
      forms.woven = m_bStripWoven;
      forms.keyed = m_bStripKeyedRanks;
      forms.half = m_bStripNarrowFinish;
      return s452s::strip::Line(m_pStripChunk.get(), KeptRing(), dst, in, count, p, c0, r0, m_KeptCentreRow + r0, sr,
                                forms);
    }
  }
  if (m_bLanePixels && LanePixelsAvailable())
    return s452s::DevelopPixels(dst, in, 0, count, p, c0, r0, sr, s452s::LanePixels{});
#endif
  return s452s::DevelopPixels(dst, in, 0, count, p, c0, r0, sr, s452s::PlainPixels{});
}

int16_t VekEISFilterS452S::GetLine(void* dst) {
  if (m_bKeptOpen != 0) return KeptLine(dst);
  const int16_t status = VekEISFilterNxNBase::GetLine(dst);
  // The frame moves the window past a skipped row without calling the line hook.
  if (status == 0 && dst == nullptr) {
    m_DstLine += 1;
    m_SrcLine += 1;
  }
  return status;
}

int16_t VekEISFilterS452S::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* /*monitor*/,
                                         int32_t /*threadFlag*/, int32_t /*threadNum*/) {
  static VekYPerformanceProfiler s_profile("VekEISFilterS452S::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  s_profile.Enter();
  s_profile.AddLoopCount(count);
  const auto done = [&](int16_t status) {
    s_profile.Exit();
    return status;
  };
  if (m_H2S45 == nullptr) return done(-1);
  const int64_t p64 = (int64_t{m_DstRect.left} - m_ImageRect.left + m_DstLine - m_ImageRect.top) % 2;
  const int32_t p = p64 != 0 ? 1 : 0;
  const _VEKZPOINT g = VekEISFilterH2S45::Src2Dst(m_DstRect.left + p, m_DstLine, m_ImageRect);
  const int64_t c0 = int64_t{g.x} - m_SrcRect.left, r0 = int64_t{g.y} - m_SrcLine;
  const int64_t n = count;
  if (!(c0 - 1 >= -m_WindowMarginX && c0 + n / 2 < n + m_WindowMarginX && r0 - 1 >= -m_WindowMarginY &&
        r0 + n / 2 <= m_WindowMarginY))
    return done(-1);
  // Every read of the line (the interpolation reaches two sites left and up and three right and
  // down of A) stays in the window.
  const int64_t lastK = (n - 1 - p) / 2;
  if (c0 - p - 2 < -m_WindowMarginX || c0 + lastK + 3 > n - 1 + m_WindowMarginX || r0 - p - 2 < -m_WindowMarginY ||
      r0 + lastK + 3 > m_WindowMarginY)
    return done(-1);
  auto* out = static_cast<unsigned char*>(dst);
  int16_t status = out == nullptr ? 0 : -1;
  if (out != nullptr) {
    switch (static_cast<int32_t>(VekEISFilterNxNBase::GetPixelFormat())) {
      case VekEImageTypeDefine::PF_48:
        // The rule follows the row's parity in the image, not the pull's left edge.
        status = BGRLine(out, rows, count, p, c0, r0, (int64_t{m_DstLine} - m_ImageRect.top) % 2 == 0);
        break;
      case VekEImageTypeDefine::PF_BV1X:
        status = DevelopLine<_VEKEBV1xPIXEL>(out, rows, count, p, c0, r0, false);
        break;
      case VekEImageTypeDefine::PF_BV1XSR:
        status = DevelopLine<_VEKEBV1xSRPIXEL>(out, rows, count, p, c0, r0, m_SRStrength > 0);
        break;
      default:
        break;
    }
  }
  if (status != 0) return done(status);
  m_DstLine += 1;
  m_SrcLine += 1;
  return done(0);
}
