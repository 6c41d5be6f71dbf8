#include "VekEISDevelopSR2Bayer.h"

#include <cmath>

#include "VekEDevelopPixel.h"
#include "VekEImageBasicFunctions.h"
#include "VekYPerformanceProfiler.h"
#include "VekZCacheManKey.h"

namespace vekesr2bayer {

constexpr double kDefaultRatioR = 1.031545014966613;
constexpr double kDefaultRatioB = 0.8853327193184435;

uint16_t LimitProduct(double value) {
  if (!(value > 0.0)) return 0;
  if (value > 65535.0) return 65535;
  return static_cast<uint16_t>(value);
}

// The colour of each kind of site: channel (blue 0, green 1, red 2), own and neighbour R gain,
// neighbour row and column distance, divisor shift.
struct SiteKind {
  int32_t channel;
  uint32_t ownGain;
  uint32_t neighbourGain;
  int32_t reach;
  int32_t shift;
};

}  // namespace vekesr2bayer

VekEISDevelopSR2Bayer::VekEISDevelopSR2Bayer() {
  for (VekZDiv& div : m_Div) div.SetDiv(1);
}

VekEISDevelopSR2Bayer::~VekEISDevelopSR2Bayer() = default;

int32_t VekEISDevelopSR2Bayer::GetPixelBits() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBits(static_cast<int32_t>(m_PixelFormat));
}

int32_t VekEISDevelopSR2Bayer::GetPixelBytes() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(static_cast<int32_t>(m_PixelFormat));
}

uint32_t VekEISDevelopSR2Bayer::ToFixed(double value) {
  const double f = std::floor(value + 0.5);
  if (!(f >= 0.0)) return 0;
  if (f > 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(f);
}

_VEKZPIXEL64 VekEISDevelopSR2Bayer::GetPixelMaxValue() const {
  using vekesr2bayer::LimitProduct;
  const _RGAIN& g = m_RGain;
  _VEKZPIXEL64 out;
  out.b = LimitProduct(static_cast<double>((uint64_t{g.m_RMax.b} * g.m_RGainB) >> 8) * m_GainB);
  out.g = LimitProduct(static_cast<double>((uint64_t{g.m_RMax.g} * g.m_RGainGinR) >> 8) * m_GainG);
  out.r = LimitProduct(static_cast<double>((uint64_t{g.m_RMax.r} * g.m_RGainR) >> 8) * m_GainR);
  out.a = g.m_RMax.a;
  return out;
}

int16_t VekEISDevelopSR2Bayer::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(kObjectType);
  own.SetFLT64(m_GainR);
  own.SetFLT64(m_GainG);
  own.SetFLT64(m_GainB);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 2, 2);
  return st;
}

int16_t VekEISDevelopSR2Bayer::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEISFilterNxNBase::SetSrc(nullptr);
  if (static_cast<int32_t>(src->GetPixelFormat()) != VekEImageTypeDefine::PF_BAYER_SR) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISDevelopSR2Bayer::SetPixelFormat(_PIXEL_FORMAT format) {
  if (format != VekEImageTypeDefine::PF_BAYER && format != VekEImageTypeDefine::PF_BAYER_SR) return -1;
  m_PixelFormat = format;
  return 0;
}

int16_t VekEISDevelopSR2Bayer::SetGain(double gainR, double gainG, double gainB) {
  if (!(gainR > 0.0) || !(gainG > 0.0) || !(gainB > 0.0)) return -1;
  m_GainR = gainR;
  m_GainG = gainG;
  m_GainB = gainB;
  return 0;
}

int16_t VekEISDevelopSR2Bayer::SetHoneycombRGain(double ratioR, double ratioB, double ratioSensitivity) {
  double multiplier = 16.0, green = 4096.0;
  if (ratioSensitivity > 0.0 || std::isnan(ratioSensitivity)) {
    multiplier = ratioSensitivity;
    green = ratioSensitivity * 256.0;
  }
  if (ratioR <= 0.0) ratioR = vekesr2bayer::kDefaultRatioR;
  if (ratioB <= 0.0) ratioB = vekesr2bayer::kDefaultRatioB;
  m_RGain.m_RGainR = ToFixed(ratioR * multiplier * 256.0);
  m_RGain.m_RGainGinR = ToFixed(green);
  m_RGain.m_RGainGinB = ToFixed(green);
  m_RGain.m_RGainB = ToFixed(ratioB * multiplier * 256.0);
  return 0;
}

int16_t VekEISDevelopSR2Bayer::CalcGain(const VekEImageServer* src, double* gainR, double* gainG, double* gainB,
                                        const double& refR, const double& refG, const double& refB) {
  static const _VEKZPIXEL64 s_defaultMax{15553, 15553, 15553, 65535};
  const _VEKZPIXEL64 maximum = src != nullptr ? src->GetPixelMaxValue() : s_defaultMax;
  const auto one = [](double channelMax, double reference) -> double {
    // A reference of 0 or less has no such power of two: 0, which the caller refuses.
    if (reference <= 0.0 && channelMax > 0.0) return 0.0;
    double gain = 1.0;
    while (reference < channelMax / 65535.0 * gain) gain *= 0.5;
    return gain;
  };
  if (gainR != nullptr) *gainR = one(maximum.r, refR);
  if (gainG != nullptr) *gainG = one(maximum.g, refG);
  if (gainB != nullptr) *gainB = one(maximum.b, refB);
  return 0;
}

const VekEHoneycombRGainSource* VekEISDevelopSR2Bayer::SearchScanMax() const {
  const VekEImageServer* server = GetSrc();
  while (const VekEImageServerFilter* filter = VekEImageServerFilter::Cast(server)) {
    if (filter->GetObjectType() == kScanMaxObjectType) return dynamic_cast<const VekEHoneycombRGainSource*>(filter);
    server = filter->GetSrc();
  }
  return nullptr;
}

int16_t VekEISDevelopSR2Bayer::CalcInternalParameters(const _VEKZPIXEL64& maximum) {
  // Without a blend width the blend would divide by zero.
  if (maximum.b < 8 || maximum.g < 8 || maximum.r < 8) return -1;
  m_SrcMax = maximum;
  m_DstMax = GetPixelMaxValue();
  const uint16_t channels[4] = {maximum.b, maximum.g, maximum.r, maximum.a};
  for (int32_t c = 0; c < 4; ++c) {
    m_BlendWidth[c] = channels[c] / 8;
    m_BlendStart[c] = static_cast<uint32_t>(channels[c] - m_BlendWidth[c]);
  }
  for (int32_t c = 0; c < 3; ++c) m_Div[c].SetDiv(m_BlendWidth[c]);
  m_FixedGain[0] = ToFixed(m_GainB * 4096.0);
  m_FixedGain[1] = ToFixed(m_GainG * 4096.0);
  m_FixedGain[2] = ToFixed(m_GainR * 4096.0);
  return 0;
}

int16_t VekEISDevelopSR2Bayer::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  const VekEImageServer* src = GetSrc();
  if (src == nullptr || static_cast<int32_t>(src->GetPixelFormat()) != VekEImageTypeDefine::PF_BAYER_SR) return -1;
  if (CalcInternalParameters(src->GetPixelMaxValue()) != 0) return -1;
  *marginX = 2;
  *marginY = 2;
  m_bRefresh = 1;
  return 0;
}

int16_t VekEISDevelopSR2Bayer::GetLine(void* dst) {
  m_pLineStart = static_cast<unsigned char*>(dst);
  const int16_t st = VekEISFilterNxNBase::GetLine(dst);
  m_pLineStart = nullptr;
  return st;
}

template <class PIXEL>
void VekEISDevelopSR2Bayer::CalcLine(PIXEL* dst, const unsigned char* const* rows, int32_t count, int32_t address) {
  using vekesr2bayer::SiteKind;
  const _RGAIN& g = m_RGain;
  // Kinds: red, green on a red row, green on a blue row, blue.
  const SiteKind kinds[4] = {{2, g.m_RGainR, g.m_RGainR, 2, 2},
                             {1, g.m_RGainGinR, g.m_RGainGinB, 1, 1},
                             {1, g.m_RGainGinB, g.m_RGainGinR, 1, 1},
                             {0, g.m_RGainB, g.m_RGainB, 2, 2}};
  // The kind at even and at odd offsets for each colour address.
  static constexpr int32_t kKindAt[4][2] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}};
  const uint16_t dstMax[3] = {m_DstMax.b, m_DstMax.g, m_DstMax.r};
  const uint16_t srcMax[3] = {m_SrcMax.b, m_SrcMax.g, m_SrcMax.r};
  const auto* line = reinterpret_cast<const _VEKEPIXEL_BAYER_SR*>(rows[0]);
  const auto* up1 = reinterpret_cast<const _VEKEPIXEL_BAYER_SR*>(rows[-1]);
  const auto* up2 = reinterpret_cast<const _VEKEPIXEL_BAYER_SR*>(rows[-2]);
  for (int32_t parity = 0; parity < 2; ++parity) {
    const SiteKind& k = kinds[kKindAt[address][parity]];
    const int32_t c = k.channel;
    const uint64_t start = m_BlendStart[c];
    const int64_t fact = m_Div[c].m_Fact;
    const uint64_t fixedGain = m_FixedGain[c];
    const _VEKEPIXEL_BAYER_SR* near = k.reach == 2 ? up2 : up1;
    for (int32_t i = parity; i < count; i += 2) {
      const uint64_t s = line[i].value;
      const uint64_t ro = (uint64_t{line[i].R} * k.ownGain) >> 8;
      const uint64_t rn = (uint64_t{near[i - k.reach].R} * k.neighbourGain) >> 8;
      const uint64_t sum = k.shift == 2 ? 3 * ro + rn : ro + rn;
      uint64_t m = 0, w = 0, r = 256;
      if (s >= srcMax[c]) {
        m = sum >> k.shift;
        w = 256;
      } else {
        if (s > start) {
          const uint64_t h = static_cast<uint32_t>(static_cast<int64_t>((s - start) * 256) * fact >> 31);
          m = (((sum * h) >> k.shift) + (256 - h) * s) >> 8;
          w = h;
        } else {
          m = s;
        }
        const uint64_t q = ((ro << 8) + 32768) / (m + 128);
        r = q >= 65536 ? 65535 : q;
      }
      uint64_t v = fixedGain == 4096 ? m : (m * fixedGain) >> 12;
      if (v > dstMax[c]) v = dstMax[c];
      if constexpr (sizeof(PIXEL) == sizeof(_VEKEPIXEL_BAYER_SR)) {
        dst[i].value = static_cast<uint16_t>(v);
        dst[i].R = static_cast<uint16_t>(r);
        dst[i].F = static_cast<uint16_t>(w);
      } else {
        dst[i].value = static_cast<uint16_t>(v);
      }
    }
  }
}

int16_t VekEISDevelopSR2Bayer::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor,
                                             int32_t /*threadFlag*/, int32_t threadNum) {
  static VekYPerformanceProfiler s_profile("VekEISDevelopSR2Bayer::CalcLine()");
  if (m_PixelFormat != VekEImageTypeDefine::PF_BAYER && m_PixelFormat != VekEImageTypeDefine::PF_BAYER_SR) return -1;
  if (m_bRefresh != 0) {
    m_bRefresh = 0;
    const VekEHoneycombRGainSource* scan = SearchScanMax();
    double ratioR = 0.0, ratioB = 0.0, ratioG = 0.0;
    if (scan != nullptr && scan->GetHoneycombRGain(&ratioR, &ratioB, &ratioG) == 0) {
      SetHoneycombRGain(ratioR, ratioB, ratioG);
      // A measured limit without a blend width keeps the opened parameters.
      CalcInternalParameters(scan->GetHoneycombLinearLimit());
    }
  }
  const int32_t bytes = GetPixelBytes();
  const int32_t offset =
      m_pLineStart != nullptr ? static_cast<int32_t>((static_cast<unsigned char*>(dst) - m_pLineStart) / bytes) : 0;
  const int32_t x = m_RequestRect.left + offset;
  const int32_t y = m_CurrentLine;
  const int32_t a = static_cast<int32_t>(GetColorAddress());
  const int32_t p = ((y & 1) << 1) | (x & 1);
  int32_t address = -1;
  if (a >= 0 && a < 4) address = a ^ p;
  else if (a >= 4 && a < 8) address = ((a - 4) ^ p) + 4;
  else if (a >= 8 && a < 12) address = ((a - 8) ^ p) + 8;
  const bool monitoring = m_PixelFormat == VekEImageTypeDefine::PF_BAYER_SR && monitor != nullptr && threadNum == 1;
  if (count <= 0) return 0;
  if (address < 0 || address > 3) {
    if (monitoring)
      for (int32_t i = 0; i < count; ++i) monitor[i].a = 255;
    return 0;
  }
  s_profile.Enter();
  if (m_PixelFormat == VekEImageTypeDefine::PF_BAYER_SR) {
    auto* out = static_cast<_VEKEPIXEL_BAYER_SR*>(dst);
    CalcLine(out, rows, count, address);
    if (monitoring) {
      for (int32_t i = 0; i < count; ++i) {
        const int32_t kind = (i & 1) == 0 ? address : (address ^ 1);
        const uint8_t high = static_cast<uint8_t>(out[i].value >> 8);
        monitor[i] = _VEKZPIXEL32{0, 0, 0, 255};
        if (kind == 0) monitor[i].r = high;
        else if (kind == 3) monitor[i].b = high;
        else monitor[i].g = high;
      }
    }
  } else {
    CalcLine(static_cast<_VEKEPIXEL_BAYER*>(dst), rows, count, address);
  }
  s_profile.AddLoopCount(count);
  s_profile.Exit();
  return 0;
}
