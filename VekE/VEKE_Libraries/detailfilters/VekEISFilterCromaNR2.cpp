/*
 * Runs the chroma noise reduction in stages whose output format follows their source's, so pixels
 * of format 4010 or 4011 leave the vertical stage in the format they entered with. The preprocess
 * stores a smoothed colour and a limit beside each pixel, the horizontal stage works along the
 * line, and the vertical stage works along the column; the base class covers both axes in one
 * pass. In each stage FilteringLine picks the pixel types by SourceFormat, and StartFiltering
 * announces the margin that the line code reads. Parameters must be settled before lines are
 * drawn, because both threads read the same members.
 */
#include "VekEISFilterCromaNR2.h"

#include <algorithm>

#include "VekEDevelopPixel.h"
#include "VekEISFilterCromaNRLines.h"
#include "VekEImageBasicFunctions.h"
#include "VekYPerformanceProfiler.h"

namespace cromanr2 {

using PF = VekEImageTypeDefine;

// Times one line call in a pass's section, counting its pixels.
class Profile {
 public:
  // Enters the section at once, so the object has to be created before the work it times. A count
  // of zero or less still times the call but adds no pixels.
  Profile(VekYPerformanceProfiler& section, int32_t count) : m_Section(section) {
    m_Section.Enter();
    if (count > 0) m_Section.AddLoopCount(count);
  }
  // Leaving in the destructor pairs each Enter with one Exit on whichever return the line function
  // takes.
  ~Profile() { m_Section.Exit(); }
  // A copy would call Exit a second time for a single Enter.
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

 private:
  VekYPerformanceProfiler& m_Section;
};

// The key of a pass that folds only its type.
int16_t FoldTypeKey(const VekEISFilterCromaNR2& stage, VekZCacheManKey* key, VekZCacheManKey* rectKey,
                    VekZRect* rect, int32_t marginX, int32_t marginY) {
  // The source folds its keys first and this pass adds its type on top. When the source fails or
  // the caller wants no key, its status goes back and the region is left without this pass's
  // margin.
  const int16_t st = stage.GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(stage.GetObjectType());
  key->SetKey(own);
  // Negative margins count as 0, so the region can grow here but not shrink.
  VekEImageServerFilter::FoldRegionKey(rectKey, rect, own, std::max(marginX, 0), std::max(marginY, 0));
  return 0;
}

// The preprocess of BV1x pixels (Src 4010 or 4011) into Out (4026 or 4027).
// Starts the preprocess of pixel p into o: its level answered; below 1 the pixel is done
// (limit 0, its own colour as the smoothed one), else its limit is set.
template <class Src, class Out>
inline int32_t StartBV1xPixel(const VekEISFilterCromaNRPreprocess2& stage, const Src& p, Out& o) {
  // The whole source pixel is copied before any test, so its colour and other fields are in the
  // output even when the pixel is not smoothed.
  o.px = p;
  int64_t strength = p.C;
  // Pixels of format 4011 carry a second strength F, which adds to C; the sum is taken in 64 bits.
  // The field exists only in that type, hence the compile-time test.
  if constexpr (sizeof(Src) == sizeof(_VEKEBV1xSRPIXEL)) strength += p.F;
  const int32_t level = cromanr::CnrLevel(strength, stage.m_LevelSlope, stage.m_LevelBase);
  // With limit 0 no neighbour can pass the later test, since a sum of absolute differences is
  // never below 0. The smoothed fields are filled all the same, so the output holds no stale
  // values.
  if (level < 1) {
    o.C = 0;
    o.SB = p.B;
    o.SG = p.G;
    o.SR = p.R;
    return level;
  }
  o.C = cromanr::CnrLimit(level, stage.m_MeanMaxValue);
  return level;
}

template <class Src, class Out>
void PreprocessBV1x(VekEISFilterCromaNRPreprocess2& stage, Out* out, unsigned char** rows, int32_t threadFlag,
                    int32_t threadNum) {
  constexpr bool kSR = sizeof(Src) == sizeof(_VEKEBV1xSRPIXEL);
  stage.ForEachItem(threadFlag, threadNum, [&](int32_t x) {
    const Src& p = reinterpret_cast<const Src*>(rows[0])[x];
    Out& o = out[x];
    int32_t r = stage.m_Radius;
    // F widens the box pixel by pixel: at stage radius 1, an F of 63 leaves 1 and an F of 64 gives
    // 2. The cap of 2 must match the margin that StartFiltering asks for.
    if constexpr (kSR) r = std::min(2, p.F / 64 + r);
    const int32_t level = StartBV1xPixel(stage, p, o);
    // StartBV1xPixel has already completed the pixel here, and the return leaves only this item's
    // lambda, not the line.
    if (level < 1) return;
    const int32_t bgr[3] = {p.B, p.G, p.R};
    uint16_t smoothed[3];
    cromanr::SmoothAt<static_cast<int>(sizeof(Src)), false>(rows, x, r, level, bgr, smoothed);
    o.SB = smoothed[0];
    o.SG = smoothed[1];
    o.SR = smoothed[2];
  });
}

// PreprocessBV1x where every pixel's box has radius R (4010 at the stage's radius R; 4011 at a
// radius of 2 or more, where F cannot change the box): each block's column sums taken once,
// each box from 2R + 1 of them. The same pixels.
template <class Src, class Out, int R>
void PreprocessBV1xColumns(VekEISFilterCromaNRPreprocess2& stage, Out* out, unsigned char** rows, int32_t threadFlag,
                           int32_t threadNum) {
  // The number of pixels in the box, 9 for R = 1 and 25 for R = 2.
  constexpr int32_t kArea = (2 * R + 1) * (2 * R + 1);
  stage.ForEachRange(threadFlag, threadNum, [&](int32_t begin, int32_t end) {
    constexpr int32_t kBlock = 128;
    // Each column takes four values, of which the three channels are read below. Working in blocks
    // of 128 keeps the buffer at a fixed size on each thread's own stack: 132 columns or 2112
    // bytes for R = 2.
    alignas(16) int32_t columns[(kBlock + 2 * R) * 4];
    for (int32_t x0 = begin; x0 < end; x0 += kBlock) {
      // The last block of a run may be shorter; x1 keeps a thread within its own range of the
      // line.
      const int32_t x1 = std::min(end, x0 + kBlock);
      cromanr::BoxColumnSums<static_cast<int>(sizeof(Src)), false, R>(rows, columns, x0, x1, true);
      for (int32_t x = x0; x < x1; ++x) {
        const Src& p = reinterpret_cast<const Src*>(rows[0])[x];
        Out& o = out[x];
        const int32_t level = StartBV1xPixel(stage, p, o);
        // Skipping the pixel costs its neighbours nothing, because their boxes come from the
        // column sums and not from a sum carried along the line.
        if (level < 1) continue;
        // Entry 0 stands for column x0 - R, so the entry at x - x0 is the left edge of the box
        // around x. With R = 2 and x = x0 + 5, the loop reads entries 5 to 9, which are columns x0
        // + 3 to x0 + 7.
        const int32_t* c = &columns[(x - x0) * 4];
        int32_t sums[3] = {0, 0, 0};
        for (int32_t k = 0; k <= 2 * R; ++k)
          for (int32_t ch = 0; ch < 3; ++ch) sums[ch] += c[4 * k + ch];
        // The division truncates. For 16-bit channels the largest sum is 25 x 65535 = 1638375,
        // which fits 32 bits, and the mean fits 16 bits again.
        o.SB = cromanr::BlendSmoothed(static_cast<uint16_t>(sums[0] / kArea), level, p.B);
        o.SG = cromanr::BlendSmoothed(static_cast<uint16_t>(sums[1] / kArea), level, p.G);
        o.SR = cromanr::BlendSmoothed(static_cast<uint16_t>(sums[2] / kArea), level, p.R);
      }
    }
  });
}

// The preprocess of BV1x pixels: the column-sum form where one radius serves every pixel.
template <class Src, class Out>
void PreprocessBV1xAny(VekEISFilterCromaNRPreprocess2& stage, Out* out, unsigned char** rows, int32_t threadFlag,
                       int32_t threadNum) {
  constexpr bool kSR = sizeof(Src) == sizeof(_VEKEBV1xSRPIXEL);
  const int32_t r = stage.m_Radius;
  // Format 4011 at radius 1 has to take the pixel form, since F may widen single boxes to 2. At
  // radius 2 the cap makes all boxes equal, so column sums serve there. Format 4010 has no F and
  // can use them at either radius.
  if (stage.m_bColumnSums && (kSR ? r >= 2 : r == 2)) {
    PreprocessBV1xColumns<Src, Out, 2>(stage, out, rows, threadFlag, threadNum);
  } else if (stage.m_bColumnSums && !kSR && r == 1) {
    PreprocessBV1xColumns<Src, Out, 1>(stage, out, rows, threadFlag, threadNum);
  } else {
    PreprocessBV1x<Src>(stage, out, rows, threadFlag, threadNum);
  }
}

}  // namespace cromanr2

// ---- one-pass base ----

int32_t VekEISFilterCromaNR2::SourceFormat() const {
  // The qualified name calls the base class directly. A virtual call would land in this class's
  // GetPixelFormat, which asks SourceFormat again and would never end.
  return static_cast<int32_t>(VekEImageServerFilter::GetPixelFormat());
}

// The 4021 route ends in plain 48-bit pixels, while the two BV1x routes give back the pixel type
// that their preprocess took in.
VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterCromaNR2::GetPixelFormat() const {
  switch (SourceFormat()) {
    case cromanr2::PF::PF_CNR2P: return cromanr2::PF::PF_BV1X;
    case cromanr2::PF::PF_CNR2SRP: return cromanr2::PF::PF_BV1XSR;
    default: return cromanr2::PF::PF_48;
  }
}

int32_t VekEISFilterCromaNR2::GetPixelBytes() const {
  // Asks the virtual GetPixelFormat, so the size follows the format of the derived stage and of
  // its present source.
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(static_cast<int32_t>(GetPixelFormat()));
}

int16_t VekEISFilterCromaNR2::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    const int32_t f = src->GetPixelFormat();
    // These are the formats FilteringLine has a case for; one added here needs a case there, or
    // its lines end in -1. A null source passes and detaches the stage.
    if (f != cromanr2::PF::PF_CNRP && f != cromanr2::PF::PF_CNR2P && f != cromanr2::PF::PF_CNR2SRP) return -1;
  }
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterCromaNR2::SetParam(int32_t level, int32_t radius, int32_t /*third*/) {
  if (level < 0 || level > 256) return -1;
  // Both tests come before the assignment, so a refused call leaves the old radius in force.
  if (radius != -1 && (radius < 3 || radius > 9)) return -1;
  // Level 100 gives 3 + 728 / 256 = 5. The level itself is not stored.
  m_Radius = radius == -1 ? 3 + (6 * level + 128) / 256 : radius;
  return 0;
}

int16_t VekEISFilterCromaNR2::SetGain(double first, double second) {
  // Uses the first generation's rule on this class's own members, so both generations get the same
  // axes from the same gains. Refused gains show only as -1.0 in the members, not in the status.
  VekEISFilterCromaNR::BuildAxes(first, second, &m_FirstGain, &m_SecondGain, m_AxisMatrix, m_InverseAxisMatrix,
                                 &m_bUseAxis);
  return 0;
}

int16_t VekEISFilterCromaNR2::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_Radius;
  *marginY = m_Radius;
  return 0;
}

int16_t VekEISFilterCromaNR2::FilteringLine(void* dst, unsigned char** rows, int32_t /*count*/,
                                            _VEKZPIXEL32* /*monitor*/, int32_t threadFlag, int32_t threadNum) {
  // Source and output types change together in each case, and dst must have room for pixels of the
  // format GetPixelFormat reports.
  switch (SourceFormat()) {
    case cromanr2::PF::PF_CNRP:
      cromanr::OnePassSpanT<VekEISFilterCromaNR2, _VEKECROMANRPIXEL>(*this, static_cast<_VEKZPIXEL48*>(dst), rows,
                                                                      m_Radius, threadFlag, threadNum);
      return 0;
    case cromanr2::PF::PF_CNR2P:
      cromanr::OnePassSpanT<VekEISFilterCromaNR2, _VEKECROMANRBV1xPIXEL>(*this, static_cast<_VEKEBV1xPIXEL*>(dst),
                                                                          rows, m_Radius, threadFlag, threadNum);
      return 0;
    case cromanr2::PF::PF_CNR2SRP:
      cromanr::OnePassSpanT<VekEISFilterCromaNR2, _VEKECROMANRBV1xSRPIXEL>(
          *this, static_cast<_VEKEBV1xSRPIXEL*>(dst), rows, m_Radius, threadFlag, threadNum);
      return 0;
    default:
      return -1;
  }
}

// ---- preprocess ----

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterCromaNRPreprocess2::GetPixelFormat() const {
  // BV1x sources get the wider output that holds the whole source pixel; the other accepted
  // sources all become 4021.
  switch (SourceFormat()) {
    case cromanr2::PF::PF_BV1X: return cromanr2::PF::PF_CNR2P;
    case cromanr2::PF::PF_BV1XSR: return cromanr2::PF::PF_CNR2SRP;
    default: return cromanr2::PF::PF_CNRP;
  }
}

int16_t VekEISFilterCromaNRPreprocess2::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    switch (static_cast<int32_t>(src->GetPixelFormat())) {
      case cromanr2::PF::PF_24:
      case cromanr2::PF::PF_32:
      case cromanr2::PF::PF_48:
      case cromanr2::PF::PF_64:
      case cromanr2::PF::PF_BV1X:
      case cromanr2::PF::PF_BV1XSR: break;
      default: return -1;
    }
  }
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterCromaNRPreprocess2::SetParam(int32_t level, int32_t radius, int32_t slope) {
  if (level < 0 || level > 256) return -1;
  if (radius != -1 && radius != 1 && radius != 2) return -1;
  // The last of three range tests, all made before the first member is written, so a bad slope
  // cannot leave a new level with an old radius.
  if (slope < -1 || slope > 256) return -1;
  m_LevelBase = level;
  // The automatic radius is 1 up to level 127 (255 / 256 + 1) and 2 from level 128 (256 / 256 +
  // 1).
  m_Radius = radius == -1 ? (level + 128) / 256 + 1 : radius;
  // The automatic slope reaches its ceiling early: level 30 gives 120, while level 64 and above
  // give 256.
  m_LevelSlope = slope == -1 ? std::min(4 * level, 256) : slope;
  return 0;
}

// The margin is 2 even at radius 1, because F can raise the box of a single 4011 pixel to 2. A
// smaller margin would let such a box read past the rows and columns supplied.
int16_t VekEISFilterCromaNRPreprocess2::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = 2;
  *marginY = 2;
  // A negative value means not yet settled. Once set, the mean is kept for later openings, and the
  // line code takes its limits from it.
  if (m_MeanMaxValue < 0) {
    const VekEImageServer* src = GetSrc();
    if (src == nullptr) {
      m_MeanMaxValue = 0;
    } else {
      const _VEKZPIXEL64 m = src->GetPixelMaxValue();
      m_MeanMaxValue = (int32_t{m.b} + m.g + m.r) / 3;
    }
  }
  return 0;
}

int16_t VekEISFilterCromaNRPreprocess2::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                                      _VEKZPIXEL32* /*monitor*/, int32_t threadFlag,
                                                      int32_t threadNum) {
  // The static is built on the first call and then shared by all instances and threads of this
  // stage, so its figures cover them together.
  static VekYPerformanceProfiler section(
      "VekEISFilterCromaNRPreprocess2::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  cromanr2::Profile timing(section, count);
  // The two BV1x formats have their own templates and end with 0; everything else goes to
  // PreprocessPlain, whose status is passed on.
  const int32_t format = SourceFormat();
  if (format == cromanr2::PF::PF_BV1X) {
    cromanr2::PreprocessBV1xAny<_VEKEBV1xPIXEL>(*this, static_cast<_VEKECROMANRBV1xPIXEL*>(dst), rows, threadFlag,
                                                threadNum);
    return 0;
  }
  if (format == cromanr2::PF::PF_BV1XSR) {
    cromanr2::PreprocessBV1xAny<_VEKEBV1xSRPIXEL>(*this, static_cast<_VEKECROMANRBV1xSRPIXEL*>(dst), rows,
                                                  threadFlag, threadNum);
    return 0;
  }
  return cromanr::PreprocessPlain(*this, format, static_cast<_VEKECROMANRPIXEL*>(dst), rows, threadFlag, threadNum);
}

int16_t VekEISFilterCromaNRPreprocess2::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                       VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_Radius);
  // Any non-zero flag is folded as 1, so equal settings give equal keys.
  own.SetINT32(m_bUseAxis != 0 ? 1 : 0);
  // Gains count only in the axis form. Leaving them out otherwise keeps the key independent of
  // values that have no effect.
  if (m_bUseAxis != 0) {
    own.SetFLT64(m_FirstGain);
    own.SetFLT64(m_SecondGain);
  }
  // Level and slope shape both the limit and the smoothed colour, so a change in either has to
  // change the key.
  own.SetINT32(m_LevelBase);
  own.SetINT32(m_LevelSlope);
  key->SetKey(own);
  // The region grows by the margin StartFiltering reports, not by m_Radius; the two must be
  // changed together.
  FoldRegionKey(rectKey, rect, own, 2, 2);
  return 0;
}

// ---- horizontal ----

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterCromaNRH2::GetPixelFormat() const {
  // Keeps the three routes apart, so the vertical stage can tell from the format alone which pixel
  // type to read.
  switch (SourceFormat()) {
    case cromanr2::PF::PF_CNR2P: return cromanr2::PF::PF_CNR2H;
    case cromanr2::PF::PF_CNR2SRP: return cromanr2::PF::PF_CNR2SRH;
    default: return cromanr2::PF::PF_CNRH;
  }
}

// Neighbours lie on the same line only, so no extra rows are needed and FilteringLine uses rows[0]
// alone.
int16_t VekEISFilterCromaNRH2::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_Radius;
  *marginY = 0;
  return 0;
}

int16_t VekEISFilterCromaNRH2::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                             _VEKZPIXEL32* /*monitor*/, int32_t threadFlag, int32_t threadNum) {
  static VekYPerformanceProfiler section("VekEISFilterCromaNRH2::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  cromanr2::Profile timing(section, count);
  switch (SourceFormat()) {
    case cromanr2::PF::PF_CNRP:
      cromanr::ForRadius<cromanr::HorizontalRun>(m_Radius, *this, static_cast<_VEKECROMANRHPIXEL*>(dst),
                                                 reinterpret_cast<const _VEKECROMANRPIXEL*>(rows[0]), threadFlag,
                                                 threadNum);
      return 0;
    case cromanr2::PF::PF_CNR2P:
      cromanr::ForRadius<cromanr::HorizontalRun>(m_Radius, *this, static_cast<_VEKECROMANRHBV1xPIXEL*>(dst),
                                                 reinterpret_cast<const _VEKECROMANRBV1xPIXEL*>(rows[0]), threadFlag,
                                                 threadNum);
      return 0;
    case cromanr2::PF::PF_CNR2SRP:
      cromanr::ForRadius<cromanr::HorizontalRun>(m_Radius, *this, static_cast<_VEKECROMANRHBV1xSRPIXEL*>(dst),
                                                 reinterpret_cast<const _VEKECROMANRBV1xSRPIXEL*>(rows[0]),
                                                 threadFlag, threadNum);
      return 0;
    default:
      return -1;
  }
}

int16_t VekEISFilterCromaNRH2::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  // The same margins as in StartFiltering: the radius to each side, nothing above or below.
  return cromanr2::FoldTypeKey(*this, key, rectKey, rect, m_Radius, 0);
}

// ---- vertical ----

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterCromaNRV2::GetPixelFormat() const {
  // Closes the chain: 4010 went in through PF_CNR2P and PF_CNR2H and comes out as PF_BV1X, and
  // 4011 likewise as PF_BV1XSR.
  switch (SourceFormat()) {
    case cromanr2::PF::PF_CNR2H: return cromanr2::PF::PF_BV1X;
    case cromanr2::PF::PF_CNR2SRH: return cromanr2::PF::PF_BV1XSR;
    default: return cromanr2::PF::PF_48;
  }
}

// Takes only the three formats the horizontal stage puts out, so a preprocess cannot be attached
// here directly.
int16_t VekEISFilterCromaNRV2::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    const int32_t f = src->GetPixelFormat();
    if (f != cromanr2::PF::PF_CNR2H && f != cromanr2::PF::PF_CNR2SRH && f != cromanr2::PF::PF_CNRH) return -1;
  }
  return VekEISFilterNxNBase::SetSrc(src);
}

// Neighbours lie in the same column, so the rows from -m_Radius to m_Radius must be there but no
// extra columns.
int16_t VekEISFilterCromaNRV2::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = 0;
  *marginY = m_Radius;
  return 0;
}

int16_t VekEISFilterCromaNRV2::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                             _VEKZPIXEL32* /*monitor*/, int32_t threadFlag, int32_t threadNum) {
  static VekYPerformanceProfiler section("VekEISFilterCromaNRV2::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  cromanr2::Profile timing(section, count);
  switch (SourceFormat()) {
    case cromanr2::PF::PF_CNRH:
      // The null pointer carries no data. Its type tells the template how to read the untyped
      // rows, which is why each case passes a different one.
      cromanr::ForRadius<cromanr::VerticalRun>(m_Radius, *this, static_cast<_VEKZPIXEL48*>(dst), rows,
                                               static_cast<const _VEKECROMANRHPIXEL*>(nullptr), threadFlag, threadNum);
      return 0;
    case cromanr2::PF::PF_CNR2H:
      cromanr::ForRadius<cromanr::VerticalRun>(m_Radius, *this, static_cast<_VEKEBV1xPIXEL*>(dst), rows,
                                               static_cast<const _VEKECROMANRHBV1xPIXEL*>(nullptr), threadFlag,
                                               threadNum);
      return 0;
    case cromanr2::PF::PF_CNR2SRH:
      cromanr::ForRadius<cromanr::VerticalRun>(m_Radius, *this, static_cast<_VEKEBV1xSRPIXEL*>(dst), rows,
                                               static_cast<const _VEKECROMANRHBV1xSRPIXEL*>(nullptr), threadFlag,
                                               threadNum);
      return 0;
    default:
      return -1;
  }
}

int16_t VekEISFilterCromaNRV2::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  // Mirrors the horizontal stage: the region grows by the radius above and below and keeps its
  // width.
  return cromanr2::FoldTypeKey(*this, key, rectKey, rect, 0, m_Radius);
}
