// The three passes of the chroma noise reduction that the develop chain uses.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VekEDevelopPixel.h"
#include "VekEISFilterCromaNR.h"
#include "VekYPerformanceProfiler.h"

namespace cromanr {

// Times one line call in a pass's section, counting its pixels.
class PassProfile {
 public:
  PassProfile(VekYPerformanceProfiler& section, int32_t count) : m_Section(section) {
    m_Section.Enter();
    m_Section.AddLoopCount(count);
  }
  ~PassProfile() { m_Section.Exit(); }
  PassProfile(const PassProfile&) = delete;
  PassProfile& operator=(const PassProfile&) = delete;

 private:
  VekYPerformanceProfiler& m_Section;
};

// Where B, G, R of a preprocess source pixel lie: the pixel stride and whether the channels
// are bytes.
struct SourceLayout {
  int32_t stride;
  bool bytes;
};

bool LayoutOf(int32_t format, SourceLayout* layout) {
  switch (format) {
    case VekEImageTypeDefine::PF_24: *layout = {3, true}; return true;
    case VekEImageTypeDefine::PF_32: *layout = {4, true}; return true;
    case VekEImageTypeDefine::PF_48: *layout = {6, false}; return true;
    case VekEImageTypeDefine::PF_64: *layout = {8, false}; return true;
    case VekEImageTypeDefine::PF_BV1X: *layout = {static_cast<int32_t>(sizeof(_VEKEBV1xPIXEL)), false}; return true;
    default: return false;
  }
}

// The key of a pass that folds only its type.
int16_t FoldTypeKey(const VekEISFilterCromaNR& stage, VekZCacheManKey* key, VekZCacheManKey* rectKey,
                    VekZRect* rect, int32_t marginX, int32_t marginY) {
  const int16_t st = stage.GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(stage.GetObjectType());
  key->SetKey(own);
  VekEISFilterCromaNR::FoldRegionKey(rectKey, rect, own, std::max(marginX, 0), std::max(marginY, 0));
  return 0;
}

}  // namespace cromanr

// ---- preprocess ----

int16_t VekEISFilterCromaNRPreprocess::SetSrc(VekEImageServer* src) {
  cromanr::SourceLayout layout{};
  if (src != nullptr && !cromanr::LayoutOf(src->GetPixelFormat(), &layout)) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterCromaNRPreprocess::SetParam(int32_t level, int32_t radius, int32_t slope) {
  if (level < 0 || level > 256) return -1;
  if (radius != -1 && radius != 1 && radius != 2) return -1;
  if (slope < -1 || slope > 256) return -1;
  m_LevelBase = level;
  m_Radius = radius == -1 ? (level + 128) / 256 + 1 : radius;
  m_LevelSlope = slope == -1 ? std::min(4 * level, 256) : slope;
  return 0;
}

int32_t VekEISFilterCromaNRPreprocess::CalcCNRLevel(int32_t c) const {
  return static_cast<int32_t>(std::min<int64_t>(256, int64_t{c} * m_LevelSlope / 256 + m_LevelBase));
}

uint16_t VekEISFilterCromaNRPreprocess::CalcCNRLimit(int32_t level) const {
  return static_cast<uint16_t>(int64_t{level} * m_MeanMaxValue / 4096);
}

int16_t VekEISFilterCromaNRPreprocess::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_Radius;
  *marginY = m_Radius;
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

namespace cromanr {

// B, G, R of pixel x of a source row: Stride bytes a pixel, channels of one byte (Bytes) or
// of 16 bits.
template <int Stride, bool Bytes>
inline void ReadBGRAt(const unsigned char* row, int32_t x, int32_t* bgr) {
  const unsigned char* p = row + static_cast<ptrdiff_t>(x) * Stride;
  if constexpr (Bytes) {
    bgr[0] = p[0];
    bgr[1] = p[1];
    bgr[2] = p[2];
  } else {
    uint16_t v[3];
    std::memcpy(v, p, sizeof(v));
    bgr[0] = v[0];
    bgr[1] = v[1];
    bgr[2] = v[2];
  }
}

// The preprocess pass over this thread's share of a span, for one source layout and radius
// (below 1: the radius given).
template <int Stride, bool Bytes, int R>
void PreprocessSpan(VekEISFilterCromaNRPreprocess& stage, _VEKECROMANRPIXEL* out, unsigned char** rows,
                    bool perPixelLevel, int32_t radius, int32_t threadFlag, int32_t threadNum) {
  const int32_t r = R > 0 ? R : radius;
  const int32_t area = (2 * r + 1) * (2 * r + 1);
  const int32_t baseLevel = std::min(stage.m_LevelBase, 256);
  stage.ForEachItem(threadFlag, threadNum, [&](int32_t x) {
    int32_t bgr[3];
    ReadBGRAt<Stride, Bytes>(rows[0], x, bgr);
    _VEKECROMANRPIXEL& o = out[x];
    o.B = static_cast<uint16_t>(bgr[0]);
    o.G = static_cast<uint16_t>(bgr[1]);
    o.R = static_cast<uint16_t>(bgr[2]);
    const int32_t level =
        perPixelLevel ? stage.CalcCNRLevel(reinterpret_cast<const _VEKEBV1xPIXEL*>(rows[0])[x].C) : baseLevel;
    if (level < 1) {
      o.C = 0;
      o.SB = o.B;
      o.SG = o.G;
      o.SR = o.R;
      return;
    }
    o.C = stage.CalcCNRLimit(level);
    int32_t sums[3] = {0, 0, 0};
    for (int32_t dy = -r; dy <= r; ++dy)
      for (int32_t dx = -r; dx <= r; ++dx) {
        int32_t v[3];
        ReadBGRAt<Stride, Bytes>(rows[dy], x + dx, v);
        sums[0] += v[0];
        sums[1] += v[1];
        sums[2] += v[2];
      }
    uint16_t smoothed[3];
    for (int c = 0; c < 3; ++c) {
      const int32_t mean = static_cast<uint16_t>(sums[c] / area);
      smoothed[c] = static_cast<uint16_t>(level == 256 ? mean : (mean * level + bgr[c] * (256 - level)) / 256);
    }
    o.SB = smoothed[0];
    o.SG = smoothed[1];
    o.SR = smoothed[2];
  });
}

template <int Stride, bool Bytes>
void PreprocessSpanOf(VekEISFilterCromaNRPreprocess& stage, _VEKECROMANRPIXEL* out, unsigned char** rows,
                      bool perPixelLevel, int32_t threadFlag, int32_t threadNum) {
  switch (stage.m_Radius) {
    case 1: PreprocessSpan<Stride, Bytes, 1>(stage, out, rows, perPixelLevel, 1, threadFlag, threadNum); return;
    case 2: PreprocessSpan<Stride, Bytes, 2>(stage, out, rows, perPixelLevel, 2, threadFlag, threadNum); return;
    default:
      PreprocessSpan<Stride, Bytes, 0>(stage, out, rows, perPixelLevel, stage.m_Radius, threadFlag, threadNum);
      return;
  }
}

}  // namespace cromanr

int16_t VekEISFilterCromaNRPreprocess::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                                     _VEKZPIXEL32* /*monitor*/, int32_t threadFlag,
                                                     int32_t threadNum) {
  static VekYPerformanceProfiler section(
      "VekEISFilterCromaNRPreprocess::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  cromanr::PassProfile timing(section, count);
  const VekEImageServer* src = GetSrc();
  if (src == nullptr) return -1;
  auto* out = static_cast<_VEKECROMANRPIXEL*>(dst);
  switch (src->GetPixelFormat()) {
    case VekEImageTypeDefine::PF_24:
      cromanr::PreprocessSpanOf<3, true>(*this, out, rows, false, threadFlag, threadNum);
      return 0;
    case VekEImageTypeDefine::PF_32:
      cromanr::PreprocessSpanOf<4, true>(*this, out, rows, false, threadFlag, threadNum);
      return 0;
    case VekEImageTypeDefine::PF_48:
      cromanr::PreprocessSpanOf<6, false>(*this, out, rows, false, threadFlag, threadNum);
      return 0;
    case VekEImageTypeDefine::PF_64:
      cromanr::PreprocessSpanOf<8, false>(*this, out, rows, false, threadFlag, threadNum);
      return 0;
    case VekEImageTypeDefine::PF_BV1X:
      cromanr::PreprocessSpanOf<static_cast<int>(sizeof(_VEKEBV1xPIXEL)), false>(*this, out, rows, true, threadFlag,
                                                                                 threadNum);
      return 0;
    default:
      return -1;
  }
}

int16_t VekEISFilterCromaNRPreprocess::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                      VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_Radius);
  own.SetINT32(m_bUseAxis != 0 ? 1 : 0);
  if (m_bUseAxis != 0) {
    own.SetFLT64(m_FirstGain);
    own.SetFLT64(m_SecondGain);
  }
  own.SetINT32(m_LevelBase);
  own.SetINT32(m_LevelSlope);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, std::max(m_Radius, 0), std::max(m_Radius, 0));
  return 0;
}

// ---- horizontal ----

int16_t VekEISFilterCromaNRH::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_Radius;
  *marginY = 0;
  return 0;
}

namespace cromanr {

// The horizontal pass over this thread's share of a span, radius R (0: the radius given).
template <int R>
void HorizontalSpan(VekEISFilterCromaNRH& stage, _VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in,
                    int32_t radius, int32_t threadFlag, int32_t threadNum) {
  const int32_t r = R > 0 ? R : radius;
  stage.ForEachItem(threadFlag, threadNum, [&](int32_t x) {
    const _VEKECROMANRPIXEL& centre = in[x];
    _VEKECROMANRHPIXEL& o = out[x];
    o.C = centre.C;
    if (centre.C == 0) {
      o.B = centre.B;
      o.G = centre.G;
      o.R = centre.R;
      return;
    }
    int64_t sums[3] = {centre.SB, centre.SG, centre.SR};
    int32_t n = 1;
    const int32_t limit = centre.C;
    auto take = [&](const _VEKECROMANRPIXEL& p) {
      const int32_t distance = std::abs(p.SB - centre.SB) + std::abs(p.SG - centre.SG) + std::abs(p.SR - centre.SR);
      if (distance >= limit) return;
      sums[0] += p.SB;
      sums[1] += p.SG;
      sums[2] += p.SR;
      ++n;
    };
    for (int32_t k = 1; k <= r; ++k) {
      take(in[x + k]);
      take(in[x - k]);
    }
    const int32_t p0[3] = {centre.B, centre.G, centre.R};
    uint16_t bgr[3];
    stage.Recombine(p0, sums, n, bgr);
    o.B = bgr[0];
    o.G = bgr[1];
    o.R = bgr[2];
  });
}

// The vertical pass over this thread's share of a span, radius R (0: the radius given).
template <int R>
void VerticalSpan(VekEISFilterCromaNRV& stage, uint16_t* out, unsigned char** rows, int32_t radius,
                  int32_t threadFlag, int32_t threadNum) {
  const int32_t r = R > 0 ? R : radius;
  stage.ForEachItem(threadFlag, threadNum, [&](int32_t x) {
    const _VEKECROMANRHPIXEL& centre = reinterpret_cast<const _VEKECROMANRHPIXEL*>(rows[0])[x];
    uint16_t* o = out + 3 * static_cast<size_t>(x);
    o[0] = centre.B;
    o[1] = centre.G;
    o[2] = centre.R;
    if (centre.C == 0 || r < 1) return;
    int64_t sums[3] = {centre.B, centre.G, centre.R};
    int32_t n = 1;
    const int32_t limit = centre.C;
    auto take = [&](const _VEKECROMANRHPIXEL& p) {
      const int32_t distance = std::abs(p.B - centre.B) + std::abs(p.G - centre.G) + std::abs(p.R - centre.R);
      if (distance >= limit) return;
      sums[0] += p.B;
      sums[1] += p.G;
      sums[2] += p.R;
      ++n;
    };
    for (int32_t k = 1; k <= r; ++k) {
      take(reinterpret_cast<const _VEKECROMANRHPIXEL*>(rows[k])[x]);
      take(reinterpret_cast<const _VEKECROMANRHPIXEL*>(rows[-k])[x]);
    }
    if (n == 1) return;
    const int32_t p0[3] = {centre.B, centre.G, centre.R};
    stage.Recombine(p0, sums, n, o);
  });
}

// Calls Span<R>(radius) with R the radius when it is one of the set-up radii, else 0.
template <template <int> class Span, class... Args>
void ForRadius(int32_t radius, Args&&... args) {
  switch (radius) {
    case 3: Span<3>::Run(radius, args...); return;
    case 4: Span<4>::Run(radius, args...); return;
    case 5: Span<5>::Run(radius, args...); return;
    case 6: Span<6>::Run(radius, args...); return;
    case 7: Span<7>::Run(radius, args...); return;
    case 8: Span<8>::Run(radius, args...); return;
    case 9: Span<9>::Run(radius, args...); return;
    default: Span<0>::Run(radius, args...); return;
  }
}
template <int R>
struct HorizontalRun {
  static void Run(int32_t radius, VekEISFilterCromaNRH& stage, _VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in,
                  int32_t threadFlag, int32_t threadNum) {
    HorizontalSpan<R>(stage, out, in, radius, threadFlag, threadNum);
  }
};
template <int R>
struct VerticalRun {
  static void Run(int32_t radius, VekEISFilterCromaNRV& stage, uint16_t* out, unsigned char** rows,
                  int32_t threadFlag, int32_t threadNum) {
    VerticalSpan<R>(stage, out, rows, radius, threadFlag, threadNum);
  }
};

}  // namespace cromanr

int16_t VekEISFilterCromaNRH::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                            _VEKZPIXEL32* /*monitor*/, int32_t threadFlag, int32_t threadNum) {
  static VekYPerformanceProfiler section("VekEISFilterCromaNRH::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  cromanr::PassProfile timing(section, count);
  if (GetSrc() == nullptr || GetSrc()->GetPixelFormat() != VekEImageTypeDefine::PF_CNRP) return -1;
  cromanr::ForRadius<cromanr::HorizontalRun>(m_Radius, *this, static_cast<_VEKECROMANRHPIXEL*>(dst),
                                             reinterpret_cast<const _VEKECROMANRPIXEL*>(rows[0]), threadFlag,
                                             threadNum);
  return 0;
}

int16_t VekEISFilterCromaNRH::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  return cromanr::FoldTypeKey(*this, key, rectKey, rect, m_Radius, 0);
}

// ---- vertical ----

int16_t VekEISFilterCromaNRV::SetSrc(VekEImageServer* src) {
  if (src != nullptr && src->GetPixelFormat() != VekEImageTypeDefine::PF_CNRH) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterCromaNRV::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = 0;
  *marginY = m_Radius;
  return 0;
}

int16_t VekEISFilterCromaNRV::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                            _VEKZPIXEL32* /*monitor*/, int32_t threadFlag, int32_t threadNum) {
  static VekYPerformanceProfiler section("VekEISFilterCromaNRV::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  cromanr::PassProfile timing(section, count);
  if (GetSrc() == nullptr || GetSrc()->GetPixelFormat() != VekEImageTypeDefine::PF_CNRH) return -1;
  cromanr::ForRadius<cromanr::VerticalRun>(m_Radius, *this, static_cast<uint16_t*>(dst), rows, threadFlag, threadNum);
  return 0;
}

int16_t VekEISFilterCromaNRV::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  return cromanr::FoldTypeKey(*this, key, rectKey, rect, 0, m_Radius);
}
