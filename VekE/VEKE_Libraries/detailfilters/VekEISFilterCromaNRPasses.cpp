// The three passes of the chroma noise reduction that the develop chain uses.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VekEDevelopPixel.h"
#include "VekEISFilterCromaNR.h"
#include "VekEISFilterCromaNRLines.h"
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
  return cromanr::CnrLevel(c, m_LevelSlope, m_LevelBase);
}

uint16_t VekEISFilterCromaNRPreprocess::CalcCNRLimit(int32_t level) const {
  return cromanr::CnrLimit(level, m_MeanMaxValue);
}

int16_t VekEISFilterCromaNRPreprocess::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_Radius;
  *marginY = m_Radius;
  for (_VEKECROMANRKEPTROWS& kept : m_KeptRows) kept.held = 0;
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


int16_t VekEISFilterCromaNRPreprocess::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                                     _VEKZPIXEL32* /*monitor*/, int32_t threadFlag,
                                                     int32_t threadNum) {
  static VekYPerformanceProfiler section(
      "VekEISFilterCromaNRPreprocess::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  cromanr::PassProfile timing(section, count);
  const VekEImageServer* src = GetSrc();
  if (src == nullptr) return -1;
  auto* out = static_cast<_VEKECROMANRPIXEL*>(dst);
  const int32_t format = src->GetPixelFormat();
  const bool ranged = m_bPixelByPixel == 0;
  const bool boxLanes = m_BoxLanes != 0;
  if (format == VekEImageTypeDefine::PF_BV1X) {
    cromanr::PreprocessSpanOf<static_cast<int>(sizeof(_VEKEBV1xPIXEL)), false>(*this, out, rows, true, threadFlag,
                                                                               threadNum, ranged, boxLanes);
    return 0;
  }
  return cromanr::PreprocessPlain(*this, format, out, rows, threadFlag, threadNum, ranged, boxLanes);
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


int16_t VekEISFilterCromaNRH::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                            _VEKZPIXEL32* /*monitor*/, int32_t threadFlag, int32_t threadNum) {
  static VekYPerformanceProfiler section("VekEISFilterCromaNRH::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  cromanr::PassProfile timing(section, count);
  if (GetSrc() == nullptr || GetSrc()->GetPixelFormat() != VekEImageTypeDefine::PF_CNRP) return -1;
  auto* out = static_cast<_VEKECROMANRHPIXEL*>(dst);
  const auto* in = reinterpret_cast<const _VEKECROMANRPIXEL*>(rows[0]);
  if (m_bPixelByPixel != 0 || m_bUseAxis != 0)
    cromanr::ForRadius<cromanr::HorizontalRun>(m_Radius, *this, out, in, threadFlag, threadNum);
  else
    cromanr::ForRadius<cromanr::HorizontalFastRun>(m_Radius, *this, out, in, threadFlag, threadNum);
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
  auto* out = static_cast<_VEKZPIXEL48*>(dst);
  const auto* kind = static_cast<const _VEKECROMANRHPIXEL*>(nullptr);
  if (m_bPixelByPixel != 0 || m_bUseAxis != 0)
    cromanr::ForRadius<cromanr::VerticalRun>(m_Radius, *this, out, rows, kind, threadFlag, threadNum);
  else
    cromanr::ForRadius<cromanr::VerticalFastRun>(m_Radius, *this, out, rows, kind, threadFlag, threadNum);
  return 0;
}

int16_t VekEISFilterCromaNRV::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  return cromanr::FoldTypeKey(*this, key, rectKey, rect, 0, m_Radius);
}
