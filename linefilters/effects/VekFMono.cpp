#include "VekFMono.h"

#include <cstring>

#include "VekZColor.h"

int16_t VekFMono::Init(_VekFInfo* info) {
  if (info) {
    info->scan = 0;
    info->param_bytes = kParamBytes;
  }
  VekZColor::Init();
  return 0;
}

int16_t VekFMono::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) { return VEKF_ERR_NOT_SUPPORTED; }

int16_t VekFMono::MakeDefaultParam(void* param) {
  if (param) std::memset(param, 0, sizeof(_VekFMonoParam));
  return 0;
}

int16_t VekFMono::IsSupportedPixelBits(int32_t bits) {
  return (bits == 24 || bits == 32 || bits == 48 || bits == 64) ? 0 : VEKF_ERR_PIXEL_BITS;
}

int16_t VekFMono::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (!src) return VEKF_ERR_PIXEL_BITS;
  if (src->kind != 0) return VEKF_ERR_RECORD_KIND;
  const int16_t st = IsSupportedPixelBits(src->bits);
  if (st != 0) return st;
  if (param) {
    std::memcpy(&m_Param, param, sizeof m_Param);
  } else {
    MakeDefaultParam(&m_Param);
  }
  m_SrcInfo = *src;
  m_SrcFunc = func;
  if (dst) *dst = *src;
  return 0;
}

int16_t VekFMono::GetLine(void* context, void* dst) {
  if (m_SrcFunc) m_SrcFunc(context, dst);
  return FilteringLine(dst, m_SrcInfo.width);
}

int16_t VekFMono::PixelConvert(void* pixels, int32_t count) { return FilteringLine(pixels, count); }

int16_t VekFMono::FilteringLine(void* pixels, int32_t count) {
  if (!pixels || count <= 0) return 0;
  const int32_t bits = m_SrcInfo.bits;
  const int32_t mode = m_Param.mode;
  if ((bits == 24 || bits == 32) && mode == 0) {
    // The weighted grey inline: (B + 3R + 6G + 9) / 10, as the colour tables' quotient.
    auto* p = static_cast<unsigned char*>(pixels);
    const int32_t step = bits / 8;
    for (int32_t i = 0; i < count; ++i, p += step) {
      const unsigned char grey = static_cast<unsigned char>((p[0] + 3u * p[2] + 6u * p[1] + 9u) / 10u);
      p[0] = p[1] = p[2] = grey;
    }
  } else if (bits == 24 || bits == 32) {
    auto* p = static_cast<unsigned char*>(pixels);
    const int32_t step = bits / 8;
    if (mode == 0) VekZColor::BGR2MONO(p, count, step);
    else if (mode == 1) VekZColor::BGR2MONO_AVG(p, count, step);
    else if (mode == 2) VekZColor::BGR2MONO_MAX(p, count, step);
  } else if (bits == 48 || bits == 64) {
    auto* p = static_cast<uint16_t*>(pixels);
    const int32_t step = bits / 8;
    if (mode == 0) VekZColor::BGR2MONO16(p, count, step);
    else if (mode == 1) VekZColor::BGR2MONO_AVG16(p, count, step);
    else if (mode == 2) VekZColor::BGR2MONO_MAX16(p, count, step);
  }
  return 0;
}
