/*
 * Replaces the alpha byte of 8-bit BGRA pixels with exposure marks while lines pass through.
 * SetWarning only stores the levels; the open reads the source's channel maxima and turns levels
 * into integer limits, and GetLine picks one of eight loops and runs it over the line the source
 * has just written. The read rectangle is kept from open to close because GetLine takes its pixel
 * count from it.
 */
#include "VekEISFilterWarning.h"

#include <cmath>
#include <limits>

#include "VekZCacheManKey.h"
#include "VekZMath.h"

namespace warning_stage {

// v saturated to the signed 32-bit range; a value that is not a number gives ifNaN.
int32_t SaturateLimit(double v, int32_t ifNaN) {
  // This test has to come first: a NaN fails both range comparisons and would reach the cast,
  // whose result is then undefined.
  if (std::isnan(v)) return ifNaN;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

struct Limits {
  int32_t dark[3];
  int32_t bright[3];
  int32_t saturation[3];
};

// Marks count BGRA pixels in place. The kinds are template switches, so that each combination
// runs its own loop of integer comparisons.
template <bool kDark, bool kBright, bool kSaturation>
void MarkLine(uint8_t* p, int64_t count, const Limits& k) {
  for (int64_t i = 0; i < count; ++i, p += 4) {
    // A pixel with alpha 0 keeps it, so a 0 in the output still tells "not examined" from
    // "examined without a finding", which is 0x01.
    if (p[3] == 0) continue;
    const int32_t b = p[0], g = p[1], r = p[2];
    uint8_t mark = 0x01;
    // Dark needs all three channels low, while the bright marks below are set for each channel by
    // itself. The k* switches are compile-time constants, so a kind that is off costs nothing in
    // the loop.
    if (kDark && b <= k.dark[0] && g <= k.dark[1] && r <= k.dark[2]) mark |= 0x80;
    if (kBright) {
      if (b >= k.bright[0]) mark |= 0x40;
      if (g >= k.bright[1]) mark |= 0x20;
      if (r >= k.bright[2]) mark |= 0x10;
    }
    if (kSaturation) {
      // With all saturation limits at 250 and the other kinds off, the pixel b 0, g 255, r 0 gets
      // 0x08 and 0x02 from the high green, so its mark is 0x0B.
      const bool bHigh = b >= k.saturation[0], gHigh = g >= k.saturation[1], rHigh = r >= k.saturation[2];
      if (b == 0 && (gHigh || rHigh)) mark |= 0x08;
      if (g == 0 && (bHigh || rHigh)) mark |= 0x04;
      if (r == 0 && (bHigh || gHigh)) mark |= 0x02;
    }
    p[3] = mark;
  }
}

typedef void (*MarkFunc)(uint8_t*, int64_t, const Limits&);

// The loop for the kinds that are on: index dark x 4 + bright x 2 + saturation.
constexpr MarkFunc kMarkLoops[8] = {
    &MarkLine<false, false, false>, &MarkLine<false, false, true>, &MarkLine<false, true, false>,
    &MarkLine<false, true, true>,   &MarkLine<true, false, false>, &MarkLine<true, false, true>,
    &MarkLine<true, true, false>,   &MarkLine<true, true, true>};

// Only exactly -1 switches a kind off.
bool IsOn(double level) { return level != -1.0; }

}  // namespace warning_stage

int16_t VekEISFilterWarning::SetSrc(VekEImageServer* src) {
  if (src != nullptr && src->GetPixelFormat() != VekEImageTypeDefine::PF_32) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilterWarning::SetWarning(double shadow, double highlight, double saturation) {
  m_ShadowLevel = shadow;
  m_HighlightLevel = highlight;
  m_SaturationLevel = saturation;
  return 0;
}

int16_t VekEISFilterWarning::MakeUpWarningLevel() {
  const _VEKZPIXEL64 max = VekEImageServerFilter::GetPixelMaxValue();
  const double channelMax[3] = {static_cast<double>(max.b), static_cast<double>(max.g), static_cast<double>(max.r)};
  // The allowance absorbs floating-point error, so that a product meant to be a whole number is
  // not pushed to the next one. With a maximum of 255, a level of 0.02 gives 5.1 and a dark limit
  // of 6; 0.98 gives 249.9, a bright limit of 249 and a saturation limit of 250.
  const double e = VekZMath::m_allowance;
  constexpr int32_t kNever = std::numeric_limits<int32_t>::max();  // no channel reaches it
  for (int c = 0; c < 3; ++c) {
    // A level that is not a number marks nothing of its kind.
    m_DarkLimit[c] = warning_stage::SaturateLimit(std::ceil(channelMax[c] * m_ShadowLevel - e),
                                                  std::numeric_limits<int32_t>::min());
    m_BrightLimit[c] = warning_stage::SaturateLimit(std::floor(channelMax[c] * m_HighlightLevel + e), kNever);
    m_SaturationLimit[c] = warning_stage::SaturateLimit(std::ceil(channelMax[c] * m_SaturationLevel - e), kNever);
  }
  return 0;
}

int16_t VekEISFilterWarning::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (VekEImageServerFilter::GetPixelFormat() != VekEImageTypeDefine::PF_32) return -1;
  m_ReadRect = CalcDefaultRect(rect, 0);
  const int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_ReadRect, progress);
  if (st != 0) {
    m_ReadRect = _VEKZRECT{0, 0, 0, 0};
    return st;
  }
  // The limits are made after the source has opened, from the maxima it reports then.
  return MakeUpWarningLevel();
}

int16_t VekEISFilterWarning::GetLine(void* dst) {
  // Skipping still consumes a source line, which keeps later lines in step.
  if (dst == nullptr) return VekEImageServerFilter::GetLine(nullptr);
  const int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  // The subtraction is done in 64 bits, as the difference of two 32-bit edges may not fit in 32.
  const int64_t width = static_cast<int64_t>(m_ReadRect.right) - m_ReadRect.left;
  if (width <= 0) return 0;
  const warning_stage::Limits limits{{m_DarkLimit[0], m_DarkLimit[1], m_DarkLimit[2]},
                                     {m_BrightLimit[0], m_BrightLimit[1], m_BrightLimit[2]},
                                     {m_SaturationLimit[0], m_SaturationLimit[1], m_SaturationLimit[2]}};
  // The default levels 0, 1 and -1 give 4 + 2 + 0 = 6, the loop with dark and bright marks but no
  // saturation marks.
  const int kinds = (warning_stage::IsOn(m_ShadowLevel) ? 4 : 0) + (warning_stage::IsOn(m_HighlightLevel) ? 2 : 0) +
                    (warning_stage::IsOn(m_SaturationLevel) ? 1 : 0);
  warning_stage::kMarkLoops[kinds](static_cast<uint8_t*>(dst), width, limits);
  return 0;
}

int16_t VekEISFilterWarning::CloseSequentialRead() {
  // The read rectangle goes with the read: a line asked for after the close writes no marks.
  m_ReadRect = _VEKZRECT{0, 0, 0, 0};
  return VekEImageServerFilter::CloseSequentialRead();
}

int16_t VekEISFilterWarning::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetFLT64(m_ShadowLevel);
  own.SetFLT64(m_HighlightLevel);
  own.SetFLT64(m_SaturationLevel);
  // The type and levels go in after the source's key, so a changed level gives a changed key
  // although the source is the same.
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return st;
}
