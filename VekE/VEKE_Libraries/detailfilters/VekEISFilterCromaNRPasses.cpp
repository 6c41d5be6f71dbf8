// The three passes of the chroma noise reduction that the develop chain uses.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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
  if (m_pFusedSource != nullptr) return FusedLine(out, rows, threadFlag, threadNum);
  const auto* in = reinterpret_cast<const _VEKECROMANRPIXEL*>(rows[0]);
  if (m_bPixelByPixel != 0 || m_bUseAxis != 0)
    cromanr::ForRadius<cromanr::HorizontalRun>(m_Radius, *this, out, in, threadFlag, threadNum);
  else
    cromanr::ForRadius<cromanr::HorizontalFastRun>(m_Radius, *this, out, in, threadFlag, threadNum);
  return 0;
}

namespace cromanr {

// Whether a horizontal pass and its source may take the fused read, before the open.
bool FusedSourceFits(const VekEISFilterCromaNRH& h, const VekEISFilterCromaNRPreprocess* pre) {
  if (pre == nullptr || pre->GetObjectType() != 3410) return false;
  const VekEImageServer* src = pre->GetSrc();
  return src != nullptr && src->GetPixelFormat() == VekEImageTypeDefine::PF_BV1X && h.m_bPixelByPixel == 0 &&
         h.m_bUseAxis == 0 && WordLanes(h) && h.m_Radius >= 3 && h.m_Radius <= 9 && h.m_bMonitoring == 0 &&
         h.GetOutOfPixelValue() == nullptr && !h.HasValidAccessRegion() && pre->m_bPixelByPixel == 0 &&
         pre->m_BoxLanes != 0 && BoxPlanes(*pre) && (pre->m_Radius == 1 || pre->m_Radius == 2) &&
         pre->m_bMonitoring == 0 && !pre->HasValidAccessRegion();
}

// Whether the read as the frame opened it fits: the margins r and 0 (held as 1), the window's
// part inside the image two columns wide at least and holding the whole read, the preprocess
// stage reading exactly that part through a window of its own.
bool FusedReadFits(const VekEISFilterCromaNRH& h, const VekEISFilterCromaNRPreprocess& pre) {
  const _VEKZRECT r = h.m_FilteringRect, c = h.m_ClippedWindow, p = pre.m_FilteringRect;
  return h.m_bOutside == 0 && h.m_MarginX == h.m_Radius && r.right > r.left && r.bottom > r.top &&
         c.right - c.left >= 2 && r.left >= c.left && r.right <= c.right && r.top >= c.top && r.bottom <= c.bottom &&
         h.m_WindowRect.left == r.left - h.m_Radius && h.m_WindowRect.right == r.right + h.m_Radius &&
         pre.m_bWindow != 0 && !pre.HasValidAccessRegion() && pre.m_MarginX >= pre.m_Radius &&
         pre.m_MarginY >= pre.m_Radius && p.left == c.left && p.top == c.top && p.right == c.right &&
         p.bottom == c.bottom && pre.m_CurrentLine == c.top && pre.m_FilterMarginX == pre.m_Radius;
}

}  // namespace cromanr

int16_t VekEISFilterCromaNRH::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_pFusedSource = nullptr;
  auto* const pre = m_bFusedPreprocess != 0 && s_bFusedPreprocess != 0
                        ? dynamic_cast<VekEISFilterCromaNRPreprocess*>(GetSrc())
                        : nullptr;
  if (!cromanr::FusedSourceFits(*this, pre)) return VekEISFilterCromaNR::OpenSequentialRead(rect, progress);
  m_bStageKeepsRows = 1;
  const int16_t st = VekEISFilterCromaNR::OpenSequentialRead(rect, progress);
  if (st != 0) {
    m_bStageKeepsRows = 0;
    return st;
  }
  if (cromanr::FusedReadFits(*this, *pre)) {
    m_pFusedSource = pre;
    m_FusedNextRow = pre->m_FilteringRect.top;
    return 0;
  }
  // Not this read: the frame's, opened again.
  VekEISFilterCromaNR::CloseSequentialRead();
  m_bStageKeepsRows = 0;
  return VekEISFilterCromaNR::OpenSequentialRead(rect, progress);
}

int16_t VekEISFilterCromaNRH::CloseSequentialRead() {
  const int16_t st = VekEISFilterCromaNR::CloseSequentialRead();
  m_pFusedSource = nullptr;
  m_bStageKeepsRows = 0;
  return st;
}

int16_t VekEISFilterCromaNRH::GetLine(void* dst) {
  if (m_pFusedSource == nullptr) return VekEISFilterCromaNR::GetLine(dst);
  VekEISFilterCromaNRPreprocess& pre = *m_pFusedSource;
  // The preprocess window's rows down to this line (the frame opened it over the rows above
  // and below the read too): the rows above only passed over.
  for (;;) {
    const int16_t st = pre.VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st != 0) return st;
    ++pre.m_CurrentLine;
    if (m_FusedNextRow++ == m_CurrentLine) break;
  }
  if (dst != nullptr) {
    int16_t st = pre.StartReference();
    if (st != 0) return st;
    m_CallDst = static_cast<unsigned char*>(dst);
    m_CallOffsetX = 0;
    m_CallWidth = static_cast<int32_t>(VekZRect::Width(m_FilteringRect));
    m_CallMonitoring = nullptr;
    m_CallLines = pre.ReferenceLine(0);
    st = m_CallLines != nullptr ? CallFilteringLine() : int16_t{-1};
    pre.EndReference();
    if (st != 0) return st;
  }
  ++m_CurrentLine;
  return 0;
}

int16_t VekEISFilterCromaNRH::FusedLine(_VEKECROMANRHPIXEL* out, unsigned char** rows, int32_t threadFlag,
                                        int32_t threadNum) {
  const VekEISFilterCromaNRPreprocess& pre = *m_pFusedSource;
  const int32_t r = m_Radius, rp = pre.m_Radius;
  // Window columns (0: the window's left, r before the read's): the image's a to z - 1; the
  // preprocess window's rows begin at column a.
  const int32_t a = m_ClippedWindow.left - m_WindowRect.left, z = m_ClippedWindow.right - m_WindowRect.left;
  const int32_t baseLevel = std::min(pre.m_LevelBase, 256);
  const cromanr::PreprocessLaneSetting set{14, rp, true, baseLevel, pre.m_LevelSlope, pre.m_LevelBase,
                                           pre.m_MeanMaxValue, cromanr::StraightSteps(pre)};
  const bool straight = cromanr::StraightSteps(*this);
  bool pairs = m_bSharedDistances != 0;
  std::vector<uint16_t>& store = m_FusedPlanes[threadFlag == 1 ? 1 : 0];
  _VEKECROMANRKEPTROWS* kept = threadFlag == 0 || threadFlag == 1
                                   ? (pre.m_bKeptRowPlanes != 0 ? &m_pFusedSource->m_KeptRows[threadFlag] : nullptr)
                                   : nullptr;
  ForEachRange(threadFlag, threadNum, [&](int32_t begin, int32_t end) {
    // The run's window columns: its centres and r a side.
    const int32_t w0 = begin, w1 = end + 2 * r;
    // The image columns preprocessed: the run's, and the two next to an edge the margin past it
    // repeats.
    int32_t cb = std::max(w0, a), ce = std::min(w1, z);
    if (w0 < a) ce = std::max(ce, a + 2);
    if (w1 > z) cb = std::min(cb, z - 2);
    const int32_t lo = std::min(w0, cb), hi = std::max(w1, ce);
    const int32_t stride = (hi - lo + 16 + 15) / 16 * 16;
    if (store.size() < static_cast<size_t>(7 * stride)) store.resize(static_cast<size_t>(7 * stride));
    // Field c of window column w at f[c][w - lo].
    uint16_t* f[7];
    for (int32_t c = 0; c < 7; ++c) f[c] = store.data() + static_cast<size_t>(c) * stride;
    uint16_t* at[7];
    for (int32_t c = 0; c < 7; ++c) at[c] = f[c] + (cb - lo);
    const uint16_t* view[7];  // the pixel r before the run's first centre at 0
    for (int32_t c = 0; c < 7; ++c) view[c] = f[c] + (w0 - lo);
    const bool groups = end - begin >= 16;
    bool leftFilled = w0 >= a;
    int32_t next = begin;  // the first centre the groups have not taken
    // With the window's columns up to done preprocessed: past the image's edges, outwards,
    // alternately its second and first column (left) or its second last and last (right), as
    // the frame fills its window; then the groups over the centres whose neighbours are all
    // there (by sixteen at least; the last ones ending at the run's end, over centres taken
    // before too).
    const auto advance = [&](int32_t done) {
      if (!leftFilled) {
        if (done < a + 2) return;
        for (int32_t w = w0; w < a; ++w)
          for (int32_t c = 0; c < 7; ++c) f[c][w - lo] = f[c][(((a - w) & 1) != 0 ? a + 1 : a) - lo];
        leftFilled = true;
      }
      int32_t ready = std::min(end, done - 2 * r);
      if (done >= ce) {
        for (int32_t w = z; w < w1; ++w)
          for (int32_t c = 0; c < 7; ++c) f[c][w - lo] = f[c][(((w - z) & 1) != 0 ? z - 1 : z - 2) - lo];
        ready = end;
      }
      if (!groups || next >= end || (ready < end && ready - next < 16)) return;
      // Whole groups of sixteen but for the run's last (no group over centres taken before).
      if (ready < end) ready = next + (ready - next) / 16 * 16;
      const int32_t from = ready == end ? std::max(begin, std::min(next, end - 16)) : next;
      const uint16_t* const part[7] = {view[0] + (from - begin), view[1] + (from - begin), view[2] + (from - begin),
                                       view[3] + (from - begin), view[4] + (from - begin), view[5] + (from - begin),
                                       view[6] + (from - begin)};
      cromanr::HorizontalWordsFromPlanesAvx2(out, part, from, ready, r, cromanr::UnrolledRadius(*this), pairs,
                                             straight, cromanr::LeanQuotients(*this), cromanr::MaskSteps(*this));
      next = ready;
    };
    // The preprocess's pixel x is window column x + a.
    auto blockDone = [&](int32_t x) { advance(x + a); };
    using BlockDone = decltype(blockDone);
    void (*const onBlock)(void*, int32_t) = [](void* context, int32_t x) { (*static_cast<BlockDone*>(context))(x); };
    if (!cromanr::PreprocessFieldsAvx2(set, at, rows, cb - a, ce - a, kept, m_CurrentLine, onBlock, &blockDone)) {
      for (int32_t w = cb; w < ce; ++w) {
        _VEKECROMANRPIXEL o{};
        int32_t bgr[3];
        const int32_t level = cromanr::StartPreprocessPixel<14, false>(pre, rows, w - a, true, baseLevel, o, bgr);
        if (level >= 1) {
          uint16_t smoothed[3];
          cromanr::SmoothAt<14, false>(rows, w - a, rp, level, bgr, smoothed);
          o.SB = smoothed[0];
          o.SG = smoothed[1];
          o.SR = smoothed[2];
        }
        const uint16_t v[7] = {o.B, o.G, o.R, o.SB, o.SG, o.SR, o.C};
        for (int32_t c = 0; c < 7; ++c) f[c][w - lo] = v[c];
      }
      advance(ce);
    }
    if (groups) return;
    // A run too short for the groups: pixel by pixel from the planes.
    std::vector<_VEKECROMANRPIXEL> pixels(static_cast<size_t>(w1 - w0));
    for (int32_t w = w0; w < w1; ++w) {
      const uint16_t v[7] = {view[0][w - w0], view[1][w - w0], view[2][w - w0], view[3][w - w0],
                             view[4][w - w0], view[5][w - w0], view[6][w - w0]};
      std::memcpy(&pixels[static_cast<size_t>(w - w0)], v, sizeof(v));
    }
    for (int32_t x = begin; x < end; ++x) cromanr::HorizontalPixel(*this, out[x], pixels.data() + (x - begin + r), r);
  });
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
