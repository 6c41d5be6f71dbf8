#include "VekFDevelopTMC.h"


namespace {

// Products of 16-bit samples and factors from the record are formed in 64 bits; division
// truncates toward zero as the 32-bit form does.
inline uint16_t Limited(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

inline void Put(_VEKZPIXEL48& p, uint16_t v) { p.b = p.g = p.r = v; }

// Sample v leaked from sample n with factor k in 1/256.
inline uint16_t Unleak(int64_t v, int64_t n, int64_t k) { return Limited((v * (256 + k) - n * k) / 256); }

}  // namespace

int16_t VekFDevelopTMC::Init(_VekFInfo* info) {
  return VekFDevelopInitInfo(info, 1, static_cast<int32_t>(sizeof(_VekFDevelopTMCParam)));
}

int16_t VekFDevelopTMC::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFDevelopTMC::MakeDefaultParam(void* param) {
  return MakeDefaultParamStatic(static_cast<_VekFDevelopTMCParam*>(param));
}

int16_t VekFDevelopTMC::MakeDefaultParamStatic(_VekFDevelopTMCParam* param) {
  if (param == nullptr) return 0;
  *param = _VekFDevelopTMCParam{};
  param->method = 3;
  return 0;
}

int16_t VekFDevelopTMC::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

uint8_t VekFDevelopTMC::IsPixelConvert() { return 0; }

int16_t VekFDevelopTMC::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  const int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  if (param != nullptr)
    m_param = *static_cast<const _VekFDevelopTMCParam*>(param);
  else
    MakeDefaultParamStatic(&m_param);
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_LineCount = 0;
  return VekFBuffer::Open(src, func, 3);
}

bool VekFDevelopTMC::CorrectLine(const _VekFDevelopTMCParam& param, int32_t y, _VEKZPIXEL48* dst,
                                 const _VEKZPIXEL48* above, const _VEKZPIXEL48* centre, const _VEKZPIXEL48* below,
                                 int32_t width) {
  const int64_t k = param.fact;
  switch (param.method) {
    case 0:
    case 1: {
      const _VEKZPIXEL48* other = param.method == 0 ? above : below;
      for (int32_t x = 0; x < width; ++x) Put(dst[x], Unleak(centre[x].b, other[x].b, k));
      return true;
    }
    case 2:
      if (width > 0) dst[0] = centre[0];
      for (int32_t x = 1; x < width; ++x) Put(dst[x], Unleak(centre[x].b, centre[x - 1].b, k));
      return true;
    case 3:
      for (int32_t x = 0; x + 1 < width; ++x) Put(dst[x], Unleak(centre[x].b, centre[x + 1].b, k));
      if (width > 0) dst[width - 1] = centre[width - 1];
      return true;
    case 4:
      if (width > 0) {
        Put(dst[0], centre[0].b);
        Put(dst[width - 1], centre[width - 1].b);
      }
      for (int32_t x = 1; x + 1 < width; ++x) {
        const int32_t site = VekFSiteKind(y, x);
        const int64_t v = centre[x].b;
        if (site == 3 || site == 0) {
          Put(dst[x], static_cast<uint16_t>(v));
          continue;
        }
        const int64_t h = static_cast<int64_t>(centre[x - 1].b) + centre[x + 1].b;
        const int64_t vert = static_cast<int64_t>(above[x].b) + below[x].b;
        if (v > 4055 || above[x - 1].b > 4055 || h > 8110 || vert > 8110) {
          Put(dst[x], static_cast<uint16_t>((v + above[x - 1].b) >> 1));
        } else if (site == 1) {
          Put(dst[x], Limited(v + (param.fact_gb * h - param.fact2 * vert) / 16384));
        } else {
          Put(dst[x], Limited(v + (param.fact2 * h - param.fact_gb * vert) / 16384));
        }
      }
      return true;
    default:
      return false;
  }
}

int16_t VekFDevelopTMC::GetLine(void* context, void* dst) {
  unsigned char* rows[3] = {};
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  VekFDevelopStage::MirrorRows(rows, 3, m_LineCount, m_imageInfo.height);
  const bool known = CorrectLine(m_param, m_LineCount, static_cast<_VEKZPIXEL48*>(dst),
                                 reinterpret_cast<const _VEKZPIXEL48*>(rows[0]),
                                 reinterpret_cast<const _VEKZPIXEL48*>(rows[1]),
                                 reinterpret_cast<const _VEKZPIXEL48*>(rows[2]), m_imageInfo.width);
  ++m_LineCount;
  return known ? 0 : -1;
}

int16_t VekFDevelopTMC::Close() { return VekFBuffer::Close(); }

int16_t VekFDevelopTMC::End() { return 0; }
