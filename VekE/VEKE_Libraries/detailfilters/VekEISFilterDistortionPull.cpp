/*
 * Pulls the corrected image row by row: destination pixels are mapped to 16.16 source positions
 * and resampled from a window of source rows. OpenSequentialRead sizes that window from the
 * displacement estimate and opens the base class on it. GetLine then either lets the base class
 * drive FilteringLine for one row, or serves rows that ComputeRows has computed ahead with the
 * worker. Each thread has its own line counters and conversion, and the counters have to advance
 * together for skipped, copied and computed rows alike. A position whose neighbourhood leaves the
 * window fails its row.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekEDetailSimd.h"
#include "VekEDistortionPointRun.h"
#include "VekEDistortionSixTap.h"
#include "VekEISFilterDistortion.h"
#include "VekEImageBasicFunctions.h"
#include "VekERegion.h"
#include "VekYPerformanceProfiler.h"
#include "VekZAreaBase.h"
#include "VekZMath.h"
#include "VekZPolygon2.h"

namespace {

constexpr double kPullTol = VekZMath::m_allowance;

int32_t PullSat(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Enters a profiler section for one call and counts its pixels.
class StDistortionProfile {
 public:
  StDistortionProfile(VekYPerformanceProfiler& section, int32_t count) : m_section(section), m_count(count) {
    m_section.Enter();
  }
  // Runs on every way out of the timed function, so early failures close the section too.
  ~StDistortionProfile() {
    if (m_count > 0) m_section.AddLoopCount(m_count);
    m_section.Exit();
  }

 private:
  VekYPerformanceProfiler& m_section;
  int32_t m_count;
};

// Whether the bilinear lines take their AVX2 form on this processor.
bool BilinearLanesAvailable() {
  return detail_simd::Avx2Available();
}

// CP932 bytes: "... 処理時間" (processing time).
VekYPerformanceProfiler& DistortionLineSection() {
  static VekYPerformanceProfiler s_section("VekEISFilterDistortion::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  return s_section;
}
VekYPerformanceProfiler& DistortionRealZoomSection() {
  static VekYPerformanceProfiler s_section(
      "VekEISFilterDistortion::FilteringLineREALZOOM() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  return s_section;
}

}  // namespace

void VekEISFilterDistortion::CalcSrcBuffering(const VekZDistortionCnv& cnv, const VekZRectW& rect, int32_t* marginX,
                                              int32_t* marginY, _VEKZPOINT* offset) const {
  double minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
  CalcSrcReferenceArea(cnv, rect, &minDx, &maxDx, &minDy, &maxDy);
  const auto margin = [](double lo, double hi) {
    // Half the range of shifts, rounded up, plus 8 spare pixels. Shifts from -10.3 to 5.2 give n =
    // 6 + 11 = 17 and a margin of 18 / 2 + 8 = 17; the offset below becomes floor(-2.55 + 0.5) =
    // -3, so the window reaches shifts of -20 to 14.
    const int64_t n = int64_t{PullSat(std::ceil(hi - kPullTol))} - PullSat(std::floor(lo + kPullTol));
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(n, 0) + 1, INT32_MAX - 16) / 2 + 8);
  };
  *marginX = margin(minDx, maxDx);
  *marginY = margin(minDy, maxDy);
  offset->x = PullSat(std::floor((minDx + maxDx) * 0.5 + 0.5));
  offset->y = PullSat(std::floor((minDy + maxDy) * 0.5 + 0.5));
  // Moving the window by 2 costs 2 of the spare pixels on the left and the kernel's reach there 2
  // more, which the 8 cover. An offset close to INT32_MAX is left as it is rather than overflowed.
  if (m_ZoomQuality == 4 || m_ZoomQuality == 5) {
    offset->x = offset->x < INT32_MAX - 2 ? offset->x + 2 : offset->x;
    offset->y = offset->y < INT32_MAX - 2 ? offset->y + 2 : offset->y;
  }
}

int16_t VekEISFilterDistortion::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (!m_bMadeUp) {
    const int16_t st = MakeUpDistortionCnv();
    // Stricter than the geometry queries: any failure of the set-up refuses the pull, even one
    // that leaves a conversion at zoom 1.
    if (st != 0) return st;
  }
  // In source coordinates, from the base class; this is the rectangle OutsideImage tests positions
  // against.
  m_SrcImageRect = VekEImageServerFilter::GetImageRect();
  m_DstRect = CalcDefaultRect(rect, 0);
  const int64_t width = int64_t{m_DstRect.right} - m_DstRect.left;
  const int64_t height = int64_t{m_DstRect.bottom} - m_DstRect.top;
  if (width <= 0 || height <= 0 || width > INT32_MAX) return -1;
  if (m_SrcPoints.NewFunc(static_cast<int32_t>(width), 1) == nullptr) return -1;
  _VEKZPOINT offset{0, 0};
  // The margins are fixed before the base class is opened, as StartFiltering reports them from
  // these members.
  CalcSrcBuffering(m_Cnv, VekZRectW(m_DstRect.left, m_DstRect.top, m_DstRect.right, m_DstRect.bottom), &m_SrcMarginX,
                   &m_SrcMarginY, &offset);
  const auto shift = [](int32_t v, int32_t by) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + by, INT32_MIN, INT32_MAX));
  };
  // The window keeps the destination's size and only moves: columns 100 to 200 with an offset of
  // -3 read around 97 to 197. The margins come on top on each side.
  m_SrcWindowRect = {shift(m_DstRect.left, offset.x), shift(m_DstRect.top, offset.y), shift(m_DstRect.right, offset.x),
                     shift(m_DstRect.bottom, offset.y)};
  // The Sub counters are the worker's. Both pairs start equal and have to stay in step from row to
  // row.
  m_DstLine = m_DstLineSub = m_DstRect.top;
  m_SrcLine = m_SrcLineSub = m_SrcWindowRect.top;
  // The worker maps with its own copy: the table lookup's search hint is not shared.
  m_pCnvSub.reset();
  if (GetUseThreadNum() == 2) m_pCnvSub = std::make_unique<VekZDistortionCnv>(m_Cnv);
  // Two threads share several rows a hand-off, so that the worker's wake-up is paid once for
  // them all; the held rows must stay addressable.
  m_HandOffRows = 1;
  m_HeldCount = 0;
  m_bComputingRows = 0;
  // The bound on the margin leaves room for the extra rows that StartFiltering adds to it.
  if (GetUseThreadNum() == 2 && m_bMonitoring == 0 && m_RowsPerHandOff > 1 && m_SrcMarginY < (1 << 28)) {
    // INT32_MAX / width keeps rows * width within 32 bits; for a width above half of INT32_MAX it
    // is 1. With one row, or when the buffer cannot be had, the pull goes on with a hand-off a
    // row.
    const int64_t rows = std::min<int64_t>({m_RowsPerHandOff, height, INT32_MAX / width, 256});
    if (rows > 1 && m_HeldPixels.NewFunc(static_cast<int32_t>(rows * width), 1) != nullptr)
      m_HandOffRows = static_cast<int32_t>(rows);
  }

  ProgressStart2(progress, static_cast<int32_t>(height));
  GetProgressDivide(&m_ProgressDivide);
  const int16_t st = VekEISFilterNxNBase::OpenSequentialRead(&m_SrcWindowRect, m_ProgressDivide.PeekContents());
  // A failed open undoes everything taken above, so the stage can be opened again without a close.
  if (st != 0) {
    ProgressEnd2();
    m_ProgressDivide = VekZObjContainer<VekZProgressDivide>();
    m_SrcPoints.DeleteFunc();
    m_HeldPixels.DeleteFunc();
    m_HandOffRows = 1;
    m_pCnvSub.reset();
  }
  return st;
}

int16_t VekEISFilterDistortion::CloseSequentialRead() {
  m_SrcPoints.DeleteFunc();
  m_HeldPixels.DeleteFunc();
  m_HeldCount = 0;
  m_HandOffRows = 1;
  const int16_t st = VekEISFilterNxNBase::CloseSequentialRead();
  ProgressEnd2();
  // Let go only after the base class has closed, since it was handed the contents at the open.
  m_ProgressDivide = VekZObjContainer<VekZProgressDivide>();
  m_pCnvSub.reset();
  return st;
}

int16_t VekEISFilterDistortion::GetLine(void* dst) {
  if (m_HandOffRows > 1) return GetLineFromRows(dst);
  // For a row with a destination, FilteringLine advances the counters itself, each thread its own
  // pair.
  const int16_t st = VekEISFilterNxNBase::GetLine(dst);
  // The frame computes nothing for a skipped row; it still counts on both threads' counters.
  if (st == 0 && dst == nullptr) {
    ++m_DstLine;
    ++m_SrcLine;
    ++m_DstLineSub;
    ++m_SrcLineSub;
  }
  return st;
}

// Held row j reads up to m_SrcMarginY rows below its own window row, which is j below the current
// one. With 16 rows and a margin of 17 the deepest is 15 + 17 = 32, the sum returned here.
int16_t VekEISFilterDistortion::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_SrcMarginX;
  // Rows computed a hand-off read rows below the current one's window.
  *marginY = m_SrcMarginY + m_HandOffRows - 1;
  return 0;
}

int16_t VekEISFilterDistortion::SetAccessRegionToSrc(int32_t /*marginX*/, int32_t /*marginY*/) {
  VekEImageServer* src = GetSrc();
  if (src == nullptr) return -1;
  VekERegion r;
  if (HasValidAccessRegion()) {
    r = GetAccessRegion();
  } else {
    // Pulls the right and bottom sides back inside the last pixel: a right edge of 200 becomes
    // 199.00000001, so the outline covers pixel positions and not the excluded edge.
    constexpr double kEdge = 0.99999999;
    VekZPolygon2 outline;
    outline.InsBottom(_VEKZVECTOR2{static_cast<double>(m_DstRect.left), static_cast<double>(m_DstRect.top)});
    outline.InsBottom(_VEKZVECTOR2{m_DstRect.right - kEdge, static_cast<double>(m_DstRect.top)});
    outline.InsBottom(_VEKZVECTOR2{m_DstRect.right - kEdge, m_DstRect.bottom - kEdge});
    outline.InsBottom(_VEKZVECTOR2{static_cast<double>(m_DstRect.left), m_DstRect.bottom - kEdge});
    r.Set(&outline);
  }
  VekERegion mapped;
  bool ok = r.Interpolate(&r, 3) == 0 && r.CnvDistortionDst2Src(&mapped, &m_Cnv) == 0;
  if (ok) {
    // A static local: the first region mapped in the process fixes the value for every later stage
    // and image. A mapped region of 3000 x 2000 sets it to 300; small ones get at least 10.
    static const int32_t c_ReferenceDelta = [&mapped] {
      const _VEKZRECT b = mapped.GetIncludeRect();
      const int64_t w = int64_t{b.right} - b.left, h = int64_t{b.bottom} - b.top;
      return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>({10, w / 10, h / 10}), INT32_MAX));
    }();
    ok = mapped.Inflate(&mapped, c_ReferenceDelta, c_ReferenceDelta) == 0 && src->SetAccessRegion(&mapped) == 0;
  }
  // When mapping or handing over fails, the source gets a null region and its status is the
  // result.
  return ok ? int16_t{0} : src->SetAccessRegion(nullptr);
}

// ---- lines ----

bool VekEISFilterDistortion::OutsideImage(int32_t X, int32_t Y, _VEKZPIXEL48* out) const {
  // Floor: positions between -1 and 0 lie left of (above) the first column (row).
  const int32_t gx = X >> 16, gy = Y >> 16;
  // The shift rounds down: -0.5 is -32768 in 16.16 and gives -1, which is outside. out is written
  // only when the answer is true.
  if (gx >= m_SrcImageRect.left && gx < m_SrcImageRect.right && gy >= m_SrcImageRect.top && gy < m_SrcImageRect.bottom)
    return false;
  const void* fill = GetOutOfPixelValue();
  if (fill != nullptr) {
    std::memcpy(out, fill, sizeof(_VEKZPIXEL48));
  } else {
    *out = _VEKZPIXEL48{0, 0, 0};
  }
  return true;
}

bool VekEISFilterDistortion::NearestPixel(_VEKZPIXEL48* out, unsigned char** rows, int32_t count, int32_t X, int32_t Y,
                                          int32_t ys) const {
  // Rounded to the nearest pixel with floor, so that (-1.5, -0.5) is column -1 (the window's
  // border), not column 0.
  const int64_t sx = (int64_t{X} + 32768) >> 16, sy = (int64_t{Y} + 32768) >> 16;
  // Columns count from the window's left edge, rows from the window row of the current line, so
  // both may be negative within the margins; rows has to point at the middle of its table. 64 bits
  // keep the differences from overflowing.
  const int64_t rx = sx - m_SrcWindowRect.left, ry = sy - ys;
  if (rx < -m_SrcMarginX || rx >= int64_t{count} + m_SrcMarginX || ry < -m_SrcMarginY || ry > m_SrcMarginY) return false;
  std::memcpy(out, rows[ry] + rx * 6, sizeof(_VEKZPIXEL48));
  return true;
}

bool VekEISFilterDistortion::BilinearPixel(_VEKZPIXEL48* out, unsigned char** rows, int32_t count, int32_t X,
                                           int32_t Y, int32_t ys) const {
  if (OutsideImage(X, Y, out)) return true;
  const int64_t gx = X >> 16, gy = Y >> 16;
  // The 16-bit fraction is cut to 8 bits: x.5 is 0x8000 and becomes a weight of 128 out of 256.
  const uint32_t fx = (static_cast<uint32_t>(X) & 0xFFFF) >> 8, fy = (static_cast<uint32_t>(Y) & 0xFFFF) >> 8;
  const int64_t rx = gx - m_SrcWindowRect.left, ry = gy - ys;
  // The pixel to the right and the row below are read as well, hence the + 1 on the far sides.
  if (rx < -m_SrcMarginX || rx + 1 >= int64_t{count} + m_SrcMarginX || ry < -m_SrcMarginY || ry + 1 > m_SrcMarginY)
    return false;
  const uint16_t* p0 = reinterpret_cast<const uint16_t*>(rows[ry] + rx * 6);
  const uint16_t* p1 = reinterpret_cast<const uint16_t*>(rows[ry + 1] + rx * 6);
  uint16_t* o = reinterpret_cast<uint16_t*>(out);
  for (int ch = 0; ch < 3; ++ch) {
    // Weights add up to 256 in each direction, so the largest sum is 65535 * 65536, which still
    // fits 32 unsigned bits. Samples 1000 and 2000 with fx = 64 and fy = 0 give 320000, then
    // 320000 * 256 >> 16 = 1250.
    const uint32_t top = p0[ch] * (256 - fx) + p0[3 + ch] * fx;
    const uint32_t bottom = p1[ch] * (256 - fx) + p1[3 + ch] * fx;
    o[ch] = static_cast<uint16_t>((top * (256 - fy) + bottom * fy) >> 16);
  }
  return true;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) int32_t VekEISFilterDistortion::BilinearRunLanes(_VEKZPIXEL48* out,
                                                                                 unsigned char** rows, int32_t count,
                                                                                 const _VEKZPOINT* points, int32_t n,
                                                                                 int32_t ys) const {
  const _VEKZRECT image = m_SrcImageRect;
  const int64_t windowLeft = m_SrcWindowRect.left, marginX = m_SrcMarginX, marginY = m_SrcMarginY;
  const int64_t columns = int64_t{count} + marginX;
  const auto load = [](const unsigned char* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  for (int32_t k = 0; k < n; ++k) {
    const int32_t X = points[k].x, Y = points[k].y;
    unsigned char* o = reinterpret_cast<unsigned char*>(out + k);
    // Floor: positions between -1 and 0 lie left of (above) the first column (row).
    const int32_t gx = X >> 16, gy = Y >> 16;
    // The test stands here again so that only points outside the image pay for the call to
    // OutsideImage.
    if (gx < image.left || gx >= image.right || gy < image.top || gy >= image.bottom) {
      OutsideImage(X, Y, out + k);
      continue;
    }
    const int64_t rx = gx - windowLeft, ry = int64_t{gy} - ys;
    // Returning k rather than n is how the caller learns of a failure; the pixels before k are
    // written.
    if (rx < -marginX || rx + 1 >= columns || ry < -marginY || ry + 1 > marginY) return k;
    const int32_t fx = static_cast<int32_t>((static_cast<uint32_t>(X) & 0xFFFF) >> 8);
    const int32_t fy = static_cast<int32_t>((static_cast<uint32_t>(Y) & 0xFFFF) >> 8);
    const unsigned char* p0 = rows[ry] + rx * 6;
    const unsigned char* p1 = rows[ry + 1] + rx * 6;
    // Each row's 12 bytes as two 8-byte loads: samples 0..3 and 2..5; the upper half of the
    // register holds the lower row.
    const __m256i left = _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(load(p0), load(p1)));
    // This load starts at sample 2, and the shift drops one 32-bit value in each half, leaving
    // samples 3 to 5 opposite 0 to 2. Loading at sample 3 would read 2 bytes beyond the two
    // pixels.
    const __m256i right =
        _mm256_srli_si256(_mm256_cvtepu16_epi32(_mm_unpacklo_epi64(load(p0 + 4), load(p1 + 4))), 4);
    const __m256i across = _mm256_add_epi32(_mm256_mullo_epi32(left, _mm256_set1_epi32(256 - fx)),
                                            _mm256_mullo_epi32(right, _mm256_set1_epi32(fx)));
    // At most 256 x 256 x 65535 < 2^32: the unsigned 32-bit sum of the one-channel form.
    const __m256i weighted = _mm256_mullo_epi32(
        across, _mm256_setr_epi32(256 - fy, 256 - fy, 256 - fy, 256 - fy, fy, fy, fy, fy));
    const __m128i sum = _mm_srli_epi32(
        _mm_add_epi32(_mm256_castsi256_si128(weighted), _mm256_extracti128_si256(weighted, 1)), 16);
    // The shifted sums are at most 65535, so the saturating pack changes nothing.
    const __m128i packed = _mm_packus_epi32(sum, sum);
    const uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
    const uint16_t third = static_cast<uint16_t>(_mm_extract_epi16(packed, 2));
    // Exactly 6 bytes are stored, in two pieces: an 8-byte store would spill into the next pixel,
    // which the other thread may already have written.
    std::memcpy(o, &first, 4);
    std::memcpy(o + 4, &third, 2);
  }
  return n;
}
#else
int32_t VekEISFilterDistortion::BilinearRunLanes(_VEKZPIXEL48* out, unsigned char** rows, int32_t count,
                                                 const _VEKZPOINT* points, int32_t n, int32_t ys) const {
  for (int32_t k = 0; k < n; ++k)
    if (!BilinearPixel(out + k, rows, count, points[k].x, points[k].y, ys)) return k;
  return n;
}
#endif

// In line in both six-tap forms: a call a pixel costs about a tenth of the groups' time.
__attribute__((always_inline)) inline int32_t VekEISFilterDistortion::SixTapPixel(
    int32_t X, int32_t Y, unsigned char** rows, int32_t count, int32_t ys, _VEKZPIXEL48* out, VekZAreaBase& work,
    distortion_sixtap::SixTapRowGroup* group, int32_t lane) const {
  // Points inside the image skip the call that fills the outside ones.
  const int32_t gx = X >> 16, gy = Y >> 16;
  if ((gx < m_SrcImageRect.left || gx >= m_SrcImageRect.right || gy < m_SrcImageRect.top ||
       gy >= m_SrcImageRect.bottom) &&
      OutsideImage(X, Y, out))
    return 0;
  const int64_t rx = int64_t{gx} - m_SrcWindowRect.left, ry = int64_t{gy} - ys;
  // The kernel covers columns and rows from 2 before to 3 after the position. All 36 samples have
  // to lie in the window, or the pixel is refused.
  if (rx - 2 < -m_SrcMarginX || rx + 3 >= int64_t{count} + m_SrcMarginX || ry - 2 < -m_SrcMarginY ||
      ry + 3 > m_SrcMarginY)
    return -1;
  const int32_t fx = static_cast<int32_t>((static_cast<uint32_t>(X) & 0xFFFF) >> 8);
  const int32_t fy = static_cast<int32_t>((static_cast<uint32_t>(Y) & 0xFFFF) >> 8);
  if (group != nullptr) {
#pragma GCC unroll 6
    // The lane holds pointers into the window and no samples, so the group has to be resampled
    // before the window's rows are given back.
    for (int32_t r = 0; r < 6; ++r) group->at[r][lane] = rows[ry + r - 2] + (rx - 2) * 6;
    group->fx[lane] = fx;
    group->fy[lane] = fy;
    return 1;
  }
  uint16_t* o = reinterpret_cast<uint16_t*>(out);
  // Without a group the three channels are resampled at once, each reading its samples through the
  // callback.
  for (int ch = 0; ch < 3; ++ch)
    o[ch] = distortion_sixtap::SixTapChannel(work, fx, fy, [&](int dx, int dy) {
      return int32_t{reinterpret_cast<const uint16_t*>(rows[ry + dy] + (rx + dx) * 6)[ch]};
    });
  return 0;
}

int16_t VekEISFilterDistortion::FilteringLineREALZOOM(_VEKZPIXEL48* dst, unsigned char** rows, int32_t count,
                                                      int32_t threadIndex, const VekZDistortionCnv* cnv, int32_t y,
                                                      int32_t ys) {
  StDistortionProfile timing(DistortionRealZoomSection(), count);
  VekZAreaBase scratch[2];
  VekZAreaBase& work = scratch[threadIndex == 1 ? 1 : 0];
  bool failed = false;
  // The last argument tells the point run that its indices go downwards, which holds for the
  // worker of a left-right split.
  VekEDistortionPointRun run(cnv, m_DstRect.left, y, count, threadIndex == 1 && m_DivAlgolithm == LEFT_RIGHT);
  if (!m_bNoVectorPixels && distortion_sixtap::SixTapEightAvailable()) {
    // Eight pixels at a time: each pixel's rows go to a lane of the group (read where they lie),
    // the group is resampled when full and at the end of the thread's share.
    distortion_sixtap::SixTapRowGroup group;
    // Pixels filled as outside take no lane, so the lanes of a group need not be neighbours; the
    // index says where each result goes.
    int32_t index[8];
    int32_t lanes = 0;
    const auto flush = [&] {
      uint16_t values[8][3];
      distortion_sixtap::SixTapEightRows(group, lanes, values, m_bSixTapWideCubics == 0, m_bSixTapRowLoads == 0);
      for (int32_t l = 0; l < lanes; ++l) std::memcpy(dst + index[l], values[l], sizeof(_VEKZPIXEL48));
      lanes = 0;
    };
    ForEachItem(threadIndex, GetUseThreadNum(), [&](int32_t i) {
      // ForEachItem is not broken off; after a failure the remaining items just do nothing.
      if (failed) return;
      const _VEKZPOINT at = run.At(i);
      const int32_t placed = SixTapPixel(at.x, at.y, rows, count, ys, dst + i, work, &group, lanes);
      if (placed < 0) failed = true;
      // 0 means the pixel is already written with the out-of-pixel value; only 1 has filled a
      // lane.
      if (placed <= 0) return;
      index[lanes++] = i;
      if (lanes == 8) flush();
    });
    // The last group is usually not full, so it is resampled here with the lanes it has.
    if (!failed && lanes > 0) flush();
    return failed ? int16_t{-1} : int16_t{0};
  }
  ForEachItem(threadIndex, GetUseThreadNum(), [&](int32_t i) {
    if (failed) return;
    const _VEKZPOINT at = run.At(i);
    if (SixTapPixel(at.x, at.y, rows, count, ys, dst + i, work, nullptr, 0) < 0) failed = true;
  });
  return failed ? int16_t{-1} : int16_t{0};
}

int16_t VekEISFilterDistortion::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* /*monitor*/,
                                              int32_t threadFlag, int32_t threadNum) {
  StDistortionProfile timing(DistortionLineSection(), count);
  const bool worker = threadFlag == 1;
  // Both threads work on the same row but read their own counters, since either one may finish and
  // advance first.
  const int32_t y = worker ? m_DstLineSub : m_DstLine;
  const int32_t ys = worker ? m_SrcLineSub : m_SrcLine;
  if (static_cast<int32_t>(GetPixelFormat()) != 48) return -1;
  // These refusals come before the counters move, so a failed row leaves them where they were.
  if (m_ZoomQuality < 2 || m_ZoomQuality > 5) return -1;
  _VEKZPIXEL48* out = static_cast<_VEKZPIXEL48*>(dst);
  const VekZDistortionCnv* cnv = worker && m_pCnvSub ? m_pCnvSub.get() : &m_Cnv;
  int16_t st = 0;
  if (m_ZoomQuality >= 4) {
    st = FilteringLineREALZOOM(out, rows, count, threadFlag, cnv, y, ys);
  } else {
    // One thread maps the whole row at once; two map their own pixels each, with their own
    // conversions.
    const bool whole = threadNum < 2;
    _VEKZPOINT* points = m_SrcPoints.GetPtr();
    if (whole) {
      if (points == nullptr) return -1;
      // Fills points for the whole row, so the loops below can index it directly; with two threads
      // this buffer is not touched.
      cnv->CnvDst2SrcINT(points, m_DstRect.left, y, count, 0);
    }
    const bool nearest = m_ZoomQuality == 2;
    const bool lanes = !nearest && !m_bNoVectorPixels && BilinearLanesAvailable();
    bool failed = false;
    VekEDistortionPointRun run(cnv, m_DstRect.left, y, count, threadFlag == 1 && m_DivAlgolithm == LEFT_RIGHT);
    if (lanes) {
      // The thread's share a run of points at a time.
      ForEachRange(threadFlag, threadNum, [&](int32_t begin, int32_t end) {
        for (int32_t b = begin; b < end && !failed;) {
          const int32_t e = std::min(end, b + VekEDistortionPointRun::kRun);
          // A run is limited to kRun points, the most that is asked of the point run at a time.
          const _VEKZPOINT* p = whole ? points + b : run.Range(b, e);
          // A shorter count than asked for means a position outside the window.
          if (BilinearRunLanes(out + b, rows, count, p, e - b, ys) != e - b) failed = true;
          b = e;
        }
      });
    } else {
      ForEachItem(threadFlag, threadNum, [&](int32_t i) {
        if (failed) return;
        const _VEKZPOINT p = whole ? points[i] : run.At(i);
        const bool ok = nearest ? NearestPixel(out + i, rows, count, p.x, p.y, ys)
                                : BilinearPixel(out + i, rows, count, p.x, p.y, ys);
        if (!ok) failed = true;
      });
    }
    st = failed ? int16_t{-1} : int16_t{0};
  }
  if (st != 0) return st;
  if (worker) {
    ++m_DstLineSub;
    ++m_SrcLineSub;
    return 0;
  }
  // Only the pulling thread reports progress, so the callback is not entered from the worker. The
  // count is of rows done since the top of the rectangle.
  ++m_DstLine;
  ++m_SrcLine;
  return Progress2(m_DstLine - m_DstRect.top);
}

// ---- several rows a hand-off ----

namespace {

// Pixels the two threads claim at a time: each claim publishes a position the other thread
// reads, so claims of single pixels would cost more than the bilinear pixels themselves.
constexpr int32_t kClaimPixels = 8;
// Rounded up, so the last unit of a row may be short: 20 pixels make 3 units of 8, 8 and 4.
int32_t UnitsARow(int32_t width) { return width / kClaimPixels + (width % kClaimPixels != 0 ? 1 : 0); }

}  // namespace

// Lives on the stack of the thread that runs the share, so lanes and point run need no locking.
// The held pixel buffer is shared, but each thread writes only the units it claimed.
struct VekEISFilterDistortion::RowsShare {
  const VekZDistortionCnv* cnv = nullptr;
  bool down = false;  // the worker of a left-right split walks its runs downwards
  // Bound to one destination row, so it is built anew whenever the row changes; runRow says which
  // row it belongs to.
  std::optional<VekEDistortionPointRun> run;
  int32_t runRow = -1;
  VekZAreaBase work;
  // The six-tap groups: lanes gathered across the share's rows, resampled when eight are
  // there and at the end of the share.
  distortion_sixtap::SixTapRowGroup group;
  _VEKZPIXEL48* laneOut[8] = {};
  int32_t lanes = 0;
  bool narrow = false;   // the groups' cubics eight lanes a register
  bool gathers = false;  // the groups' samples read by gathers
  int32_t failedRow = INT32_MAX;
  // Also called with a partly filled group, and does nothing when it is empty. It has to run
  // before the window is released, as the lanes point into it.
  void Flush() {
    if (lanes == 0) return;
    uint16_t values[8][3];
    distortion_sixtap::SixTapEightRows(group, lanes, values, narrow, gathers);
    for (int32_t l = 0; l < lanes; ++l) std::memcpy(laneOut[l], values[l], sizeof(_VEKZPIXEL48));
    lanes = 0;
  }
};

bool VekEISFilterDistortion::RowSegment(RowsShare& share, int32_t j, int32_t begin, int32_t end) {
  const int32_t count = m_HeldWidth;
  _VEKZPIXEL48* out = m_HeldPixels.GetPtr() + static_cast<size_t>(j) * count;
  // Moves the centre of the row table down by j, so the pixel functions can index it as if row j
  // were the current one.
  unsigned char** rows = m_HeldWindow + j;
  const int32_t y = m_HeldFirst + j, ys = m_HeldSrcFirst + j;
  // Consecutive claims in one row keep the same point run; only a change of row pays for a new
  // one.
  if (share.runRow != j) {
    share.run.emplace(share.cnv, m_DstRect.left, y, count, share.down);
    share.runRow = j;
  }
  VekEDistortionPointRun& run = *share.run;
  // Each pixel in the thread's walking order, as the one-row forms take them.
  const auto each = [&](auto&& pixel) {
    if (share.down) {
      for (int32_t i = end - 1; i >= begin; --i)
        if (!pixel(i)) return false;
    } else {
      for (int32_t i = begin; i < end; ++i)
        if (!pixel(i)) return false;
    }
    return true;
  };
  if (m_ZoomQuality >= 4) {
    const bool groups = !m_bNoVectorPixels && distortion_sixtap::SixTapEightAvailable();
    return each([&](int32_t i) __attribute__((always_inline)) {
      const _VEKZPOINT at = run.At(i);
      const int32_t placed =
          SixTapPixel(at.x, at.y, rows, count, ys, out + i, share.work, groups ? &share.group : nullptr, share.lanes);
      // 0 is a pixel already written and lets the walk go on; -1 stops it as a failure.
      if (placed <= 0) return placed == 0;
      // The group carries over from row to row, so a lane remembers its full output address and
      // not a column.
      share.laneOut[share.lanes] = out + i;
      if (++share.lanes == 8) share.Flush();
      return true;
    });
  }
  if (m_ZoomQuality == 3 && !m_bNoVectorPixels && BilinearLanesAvailable()) {
    for (int32_t b = begin; b < end;) {
      const int32_t e = std::min(end, b + VekEDistortionPointRun::kRun);
      // A short run fails the whole segment.
      if (BilinearRunLanes(out + b, rows, count, run.Range(b, e), e - b, ys) != e - b) return false;
      b = e;
    }
    return true;
  }
  const bool nearest = m_ZoomQuality == 2;
  return each([&](int32_t i) {
    const _VEKZPOINT p = run.At(i);
    return nearest ? NearestPixel(out + i, rows, count, p.x, p.y, ys)
                   : BilinearPixel(out + i, rows, count, p.x, p.y, ys);
  });
}

void VekEISFilterDistortion::RowsShareRun(int32_t threadIndex) {
  const int32_t threads = GetUseThreadNum();
  RowsShare share;
  // The pulling thread uses m_Cnv and the worker its copy, as the table lookup's search hint must
  // not be shared.
  share.cnv = threadIndex == 1 && m_pCnvSub ? m_pCnvSub.get() : &m_Cnv;
  share.down = threadIndex == 1 && threads >= 2 && m_DivAlgolithm == LEFT_RIGHT;
  share.narrow = m_bSixTapWideCubics == 0;
  share.gathers = m_bSixTapRowLoads == 0;
  const int32_t width = m_HeldWidth;
  if (m_RowsShareHook) m_RowsShareHook(threadIndex, false);
  StDistortionProfile timing(m_ZoomQuality >= 4 ? DistortionRealZoomSection() : DistortionLineSection(),
                             m_HeldCount * width);
  // The items are runs of kClaimPixels pixels of a row (the last of a row may be shorter), the
  // held rows' one after another; a range of them may end a row and begin the next.
  const int32_t units = UnitsARow(width);
  ForEachRange(threadIndex, threads, [&](int32_t begin, int32_t end) {
    const auto piece = [&](int32_t j) {
      // Turns a range of units into pixels of row j. With a width of 20 (3 units a row), units 2
      // to 4 give pixels 16 to 19 of row 0 and pixels 0 to 15 of row 1; the min cuts the short
      // last unit.
      const int32_t from = (std::max(begin, j * units) - j * units) * kClaimPixels;
      const int32_t to = std::min(width, (std::min(end, (j + 1) * units) - j * units) * kClaimPixels);
      // A failure does not end the share: only the lowest failed row matters, and rows above it
      // still have to be finished.
      if (!RowSegment(share, j, from, to)) share.failedRow = std::min(share.failedRow, j);
    };
    const int32_t first = begin / units, last = (end - 1) / units;
    // The worker of a left-right split receives its units from the end, so it takes the rows from
    // last to first as well.
    if (share.down) {
      for (int32_t j = last; j >= first; --j) piece(j);
    } else {
      for (int32_t j = first; j <= last; ++j) piece(j);
    }
  });
  // Lanes left over from the last rows are written here; without this up to seven pixels would be
  // missing from rows reported as whole.
  share.Flush();
  // Each thread writes its own slot, and ComputeRows reads both only after waiting for the worker.
  m_FailedRow[threadIndex == 1 ? 1 : 0] = share.failedRow;
  if (m_RowsShareHook) m_RowsShareHook(threadIndex, true);
}

int16_t VekEISFilterDistortion::FilteringThread() {
  // The same worker serves both ways of computing; the flag, set before the trigger, tells which
  // one this wake-up is for.
  if (m_bComputingRows == 0) return VekEISFilterNxNBase::FilteringThread();
  RowsShareRun(1);
  return 0;
}

int16_t VekEISFilterDistortion::ComputeRows() {
  const int32_t width = static_cast<int32_t>(VekZRect::Width(m_DstRect));
  const int64_t left = int64_t{m_DstRect.bottom} - m_DstLine;
  // Near the bottom fewer rows are left than a hand-off takes: with 5 to go, a hand-off of 16
  // computes 5.
  const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(left, 1, m_HandOffRows));
  int16_t st = StartReference();
  if (st != 0) return st;
  m_HeldWindow = ReferenceLine(0);
  if (m_HeldWindow == nullptr) {
    // Every path after a successful StartReference has to reach EndReference.
    EndReference();
    return -1;
  }
  // Everything the worker reads has to be in place before the trigger below; nothing here may
  // change until it has finished.
  m_HeldFirst = m_DstLine;
  m_HeldSrcFirst = m_SrcLine;
  m_HeldWidth = width;
  m_HeldCount = n;
  m_FailedRow[0] = m_FailedRow[1] = INT32_MAX;
  m_bComputingRows = 1;
  // The work is counted in units over all rows: 16 rows of 20 pixels are 16 * 3 = 48.
  const int16_t trigger = TriggerFilteringThread(n * UnitsARow(width));
  st = trigger;
  // 0 and 1 both mean that the share can run; other values are failures and skip the wait.
  if (trigger == 0 || trigger == 1) {
    RowsShareRun(0);
    // The window and the flag may be given up only after this wait, because the worker reads both.
    const int16_t worker = WaitFilteringThreadDone();
    st = worker != 0 && worker != 1 ? worker : int16_t{0};
    if (st != 0) RequestFilteringThreadDie();
  }
  m_bComputingRows = 0;
  EndReference();
  m_HeldWindow = nullptr;
  if (st != 0) {
    m_HeldCount = 0;
    return st;
  }
  // Rows before the first failed one are complete. If one thread failed at held row 5 and the
  // other nowhere, rows 0 to 4 are kept; row 5 then starts a hand-off of its own, and a count of 0
  // sends it to the one-row path.
  m_HeldCount = std::min({n, m_FailedRow[0], m_FailedRow[1]});
  return 0;
}

int16_t VekEISFilterDistortion::GetLineFromRows(void* dst) {
  int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
  if (st != 0) return st;
  if (dst != nullptr) {
    // Also true before the first hand-off, when the count is 0, and after skipped rows have moved
    // past the held ones. Held rows that were skipped are simply not copied.
    if (m_DstLine < m_HeldFirst || int64_t{m_DstLine} >= int64_t{m_HeldFirst} + m_HeldCount) {
      st = ComputeRows();
      if (st != 0) return st;
    }
    if (m_HeldCount == 0) {
      // The row holds a position outside the window: it fails as a row computed alone does,
      // with the pixels before that position written.
      st = StartReference();
      if (st != 0) return st;
      // Sets by hand what CallFilteringLine needs for a single row, and uses the same window row
      // as the hand-off that has just failed.
      m_CallDst = static_cast<unsigned char*>(dst);
      m_CallOffsetX = 0;
      m_CallWidth = static_cast<int32_t>(VekZRect::Width(m_DstRect));
      m_CallMonitoring = nullptr;
      m_CallLines = ReferenceLine(0);
      st = m_CallLines != nullptr ? CallFilteringLine() : int16_t{-1};
      EndReference();
      if (st != 0) return st;
      // A row the window holds after all (the line counters moved): the held rows start anew.
      ++m_CurrentLine;
      // FilteringLine has already advanced the destination and source counters, so only the
      // frame's own line moves here.
      return 0;
    }
    // Held rows lie one after another: destination row 105 with m_HeldFirst = 100 is held row 5,
    // starting 5 * m_HeldWidth pixels in.
    std::memcpy(dst, m_HeldPixels.GetPtr() + static_cast<size_t>(m_DstLine - m_HeldFirst) * m_HeldWidth,
                static_cast<size_t>(m_HeldWidth) * sizeof(_VEKZPIXEL48));
    // RowsShareRun counts no lines, so the worker's pair is advanced here too. Otherwise a later
    // row computed through FilteringLine would be mapped with two different row numbers.
    ++m_DstLine;
    ++m_SrcLine;
    ++m_DstLineSub;
    ++m_SrcLineSub;
    st = Progress2(m_DstLine - m_DstRect.top);
    // A non-zero status from the progress ends the pull: the held rows are dropped and the worker
    // is told to stop.
    if (st != 0) {
      m_HeldCount = 0;
      RequestFilteringThreadDie();
      return st;
    }
  } else {
    // A skipped row is neither computed nor copied but still counts, so the next row asked for is
    // mapped at its right place.
    ++m_DstLine;
    ++m_SrcLine;
    ++m_DstLineSub;
    ++m_SrcLineSub;
  }
  ++m_CurrentLine;
  return 0;
}
