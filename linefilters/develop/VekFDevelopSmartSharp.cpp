#include "VekFDevelopSmartSharp.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "VekFDevelopPixel.h"

namespace {

// The channels a source record asks to be sharpened: first word and count.
struct SmartSharpChannels {
  int32_t first;  // colour word (0 or 3)
  int32_t count;  // 3 or 1
};

SmartSharpChannels SmartSharpChannelsOf(const _VekFImageInfo& info) {
  if (info.bits == 64 && info.alpha == 5) return {3, 1};
  return {0, 3};
}

inline int32_t SmartSharpSign(int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

int32_t SmartSharpSmooth(const _VekFSmartSharpParam& p, int32_t v) {
  const int32_t a = v < 0 ? -v : v;
  int32_t r = SmartSharpSign(v) * ((a - p.min_level) * p.smooth_gain / 256);
  if (r > a) r = a;
  if (r < -a) r = -a;
  return r;
}

int32_t SmartSharpGain(const _VekFSmartSharpParam& p, int32_t v) {
  const int32_t amount = v < 0 && p.dark_amount >= 0 ? p.dark_amount : p.amount;
  const int32_t a = v < 0 ? -v : v;
  int32_t m;
  if (a <= p.max_level) {
    m = amount * (a - p.min_level) / 256;
  } else {
    m = amount * (p.max_level - p.min_level) / 256 + (a - p.max_level) * p.high_gain / 256;
    if (m <= 0) m = 0;
  }
  return SmartSharpSign(v) * m;
}

}  // namespace

// ---- VekFSmartSharpPreprocess -------------------------------------------------------------

int16_t VekFSmartSharpPreprocess::Init(_VekFInfo* info) { return VekFDevelopInitInfo(info, 0, 36); }

int16_t VekFSmartSharpPreprocess::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFSmartSharpPreprocess::MakeDefaultParam(void*) { return 0; }

int16_t VekFSmartSharpPreprocess::IsSupportedPixelBits(int32_t bits) {
  return bits == 48 || bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS;
}

int16_t VekFSmartSharpPreprocess::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void*) {
  if (src == nullptr) return -1;
  const int16_t status = IsSupportedPixelBits(src->bits);
  if (status != 0) return status;
  if (dst != nullptr) *dst = *src;
  m_imageInfo = *src;
  return VekFBuffer::Open(src, func, 5);
}

int16_t VekFSmartSharpPreprocess::GetLine(void* context, void* dst) {
  unsigned char* rows[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  const int32_t width = m_imageInfo.width;
  const int32_t step = m_imageInfo.bits / 16;
  const SmartSharpChannels ch = SmartSharpChannelsOf(m_imageInfo);
  auto* out = static_cast<_VekFSmartSharpPixel*>(dst);
  const uint16_t* r[5];
  for (int32_t k = 0; k < 5; ++k) r[k] = reinterpret_cast<const uint16_t*>(rows[k]);
  const uint16_t* centre = r[2];
  for (int32_t x = 0; x < width; ++x) {
    const uint16_t* c = centre + static_cast<size_t>(x) * step;
    std::memset(&out[x], 0, sizeof out[x]);
    out[x].w[0] = c[0];
    out[x].w[1] = c[1];
    out[x].w[2] = c[2];
    out[x].w[3] = step == 4 ? c[3] : 4087;
  }
  const int32_t last = width - 1;
  for (int32_t k = 0; k < ch.count; ++k) {
    const int32_t word = ch.first + k;
    const int32_t hpWord = ch.first == 3 ? 7 : 4 + k;
    // Column sums of the five lines, then a sliding sum of five columns.
    auto column = [&](int32_t x) {
      x = x < 0 ? 0 : x > last ? last : x;
      const size_t at = static_cast<size_t>(x) * step + word;
      return int32_t{r[0][at]} + r[1][at] + r[2][at] + r[3][at] + r[4][at];
    };
    int32_t s = 3 * column(0) + column(1) + column(2);
    for (int32_t x = 0; x < width; ++x) {
      if (x > 0) s += column(x + 2) - column(x - 3);
      const int32_t v = centre[static_cast<size_t>(x) * step + word];
      int32_t h = v - (s - v) / 24;
      h = h < -32768 ? -32768 : h > 32767 ? 32767 : h;
      out[x].w[hpWord] = static_cast<uint16_t>(static_cast<int16_t>(h));
    }
  }
  return 0;
}

int16_t VekFSmartSharpPreprocess::Close() {
  VekFBuffer::Close();
  return 0;
}

int16_t VekFSmartSharpPreprocess::End() { return Close(); }

_VEKZRECT VekFSmartSharpPreprocess::GetFilterEffectPixelArea(const _VekFImageInfo*, const void*) {
  return _VEKZRECT{-2, -2, 3, 3};
}

// ---- VekFSmartSharp -----------------------------------------------------------------------

int16_t VekFSmartSharp::Init(_VekFInfo* info) { return VekFDevelopInitInfo(info, 0, 36); }

int16_t VekFSmartSharp::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFSmartSharp::MakeDefaultParam(void* param) {
  return MakeDefaultParamStatic(static_cast<_VekFSmartSharpParam*>(param));
}

int16_t VekFSmartSharp::MakeDefaultParamStatic(_VekFSmartSharpParam* param) {
  if (param == nullptr) return 0;
  *param = _VekFSmartSharpParam{0, 3, 32, 112, 128, 64, 200, -1, 0};
  return 0;
}

int16_t VekFSmartSharp::IsSupportedPixelBits(int32_t bits) {
  return bits == 48 || bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS;
}

int16_t VekFSmartSharp::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (src == nullptr) return -1;
  int16_t status = IsSupportedPixelBits(src->bits);
  if (status != 0) return status;
  if (param != nullptr)
    std::memcpy(&m_Param, param, sizeof m_Param);
  else
    MakeDefaultParamStatic(&m_Param);
  m_SrcInfo = *src;
  if (dst != nullptr) *dst = *src;
  status = m_Preprocess.Open(src, nullptr, func, nullptr);
  if (status != 0) return status;
  _VekFImageInfo pre = *src;
  pre.bits = 128;
  return VekFBuffer::Open(&pre, &VekFSmartSharp::VekFPreprocessGetLineFunc, 3);
}

int16_t VekFSmartSharp::VekFPreprocessGetLineFunc(void* context, void* line) {
  auto* self = static_cast<VekFSmartSharp*>(context);
  return self->m_Preprocess.GetLine(self->m_Context, line);
}

int32_t VekFSmartSharp::Response(const _VekFSmartSharpParam& p, int32_t v, const int32_t* n) {
  const int32_t N = p.min_level;
  if ((v < 0 ? -v : v) <= N) return SmartSharpSmooth(p, v);
  // The second highest (for a positive value) or second lowest (negative) of the eight, without
  // branches on the data: a new value above the highest pushes the highest down to second.
  auto secondHighest = [](const int32_t* a) {
    int32_t first = a[0], second = INT32_MIN;
    for (int32_t k = 1; k < 8; ++k) {
      second = std::max(second, std::min(first, a[k]));
      first = std::max(first, a[k]);
    }
    return second;
  };
  auto secondLowest = [](const int32_t* a) {
    int32_t first = a[0], second = INT32_MAX;
    for (int32_t k = 1; k < 8; ++k) {
      second = std::min(second, std::max(first, a[k]));
      first = std::min(first, a[k]);
    }
    return second;
  };
  int32_t vv;
  if (v > N) {
    const int32_t s = secondHighest(n);
    if (v <= s) return SmartSharpGain(p, v);
    if (v - s < p.peak_range) {
      vv = s;
    } else {
      vv = 2 * s + p.peak_range - v;
      if (vv < -v) vv = -v;
    }
    if (vv <= 0) return vv;
  } else {
    const int32_t s = secondLowest(n);
    if (v >= s) return SmartSharpGain(p, v);
    if (s - v < p.peak_range) {
      vv = s;
    } else {
      vv = 2 * s - p.peak_range - v;
      if (vv > -v) vv = -v;
    }
    if (vv >= 0) return vv;
  }
  if ((vv < 0 ? -vv : vv) <= N) return SmartSharpSmooth(p, vv);
  return SmartSharpGain(p, vv);
}

int16_t VekFSmartSharp::GetLine(void* context, void* dst) {
  m_Context = context;
  unsigned char* rows[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(this, rows);
  if (status != 0) return status;
  const int32_t width = m_SrcInfo.width;
  const int32_t last = width - 1;
  const int32_t step = m_SrcInfo.bits / 16;
  const SmartSharpChannels ch = SmartSharpChannelsOf(m_SrcInfo);
  const auto* up = reinterpret_cast<const _VekFSmartSharpPixel*>(rows[0]);
  const auto* mid = reinterpret_cast<const _VekFSmartSharpPixel*>(rows[1]);
  const auto* down = reinterpret_cast<const _VekFSmartSharpPixel*>(rows[2]);
  uint16_t* out = static_cast<uint16_t*>(dst);
  int32_t mix = m_Param.color_mix;
  mix = mix < 0 ? 0 : mix > 256 ? 256 : mix;
  for (int32_t x = 0; x < width; ++x) {
    const int32_t xl = x > 0 ? x - 1 : 0, xr = x < last ? x + 1 : last;
    const _VekFSmartSharpPixel& c = mid[x];
    uint16_t* o = out + static_cast<size_t>(x) * step;
    for (int32_t k = 0; k < step; ++k) o[k] = c.w[k];
    int32_t r[3] = {0, 0, 0};
    for (int32_t k = 0; k < ch.count; ++k) {
      const int32_t hp = ch.first == 3 ? 7 : 4 + k;
      const int32_t v = static_cast<int16_t>(c.w[hp]);
      if ((v < 0 ? -v : v) <= m_Param.min_level) {
        r[k] = SmartSharpSmooth(m_Param, v);  // noise: the neighbours play no part
        continue;
      }
      const int32_t n[8] = {static_cast<int16_t>(up[xl].w[hp]),  static_cast<int16_t>(up[x].w[hp]),
                            static_cast<int16_t>(up[xr].w[hp]),  static_cast<int16_t>(mid[xl].w[hp]),
                            static_cast<int16_t>(mid[xr].w[hp]), static_cast<int16_t>(down[xl].w[hp]),
                            static_cast<int16_t>(down[x].w[hp]), static_cast<int16_t>(down[xr].w[hp])};
      r[k] = Response(m_Param, v, n);
    }
    if (ch.count == 3 && mix > 0) {
      const int32_t sum = r[0] + r[1] + r[2];
      for (int32_t k = 0; k < 3; ++k) r[k] = (mix * sum + (768 - 3 * mix) * r[k]) / 768;
    }
    for (int32_t k = 0; k < ch.count; ++k) {
      const int32_t word = ch.first + k;
      o[word] = static_cast<uint16_t>(VekFClamp16(c.w[word] + r[k]));
    }
  }
  return 0;
}

int16_t VekFSmartSharp::Close() {
  m_Preprocess.Close();
  VekFBuffer::Close();
  return 0;
}

int16_t VekFSmartSharp::End() { return Close(); }

_VEKZRECT VekFSmartSharp::GetFilterEffectPixelArea(const _VekFImageInfo*, const void*) {
  return _VEKZRECT{-1, -1, 2, 2};
}
