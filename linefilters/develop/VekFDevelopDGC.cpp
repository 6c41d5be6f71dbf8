#include "VekFDevelopDGC.h"

#include <cstring>

#include "VekFDevelopPixel.h"

namespace {

inline int32_t DotGainLuma(const _VEKZPIXEL64& p) {
  return static_cast<uint16_t>((uint32_t{p.b} + 6u * p.g + 3u * p.r) / 10u);
}

inline int32_t DotGainRoot(const uint16_t* q, int32_t y) { return y > 4087 ? 4087 : q[y]; }

}  // namespace

const VekFPixel48to48In& pow05conv() {
  static const VekFPixel48to48In* table = [] {
    static VekFPixel48to48In conv;
    conv.Init(0.5, 0.5, 0.5, 255, 255, 255, 0);
    return &conv;
  }();
  return *table;
}

// ---- VekFDevelopDGC -----------------------------------------------------------------------

int16_t VekFDevelopDGC::Init(_VekFInfo* info) { return VekFDevelopInitInfo(info, 0, 0); }

int16_t VekFDevelopDGC::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFDevelopDGC::MakeDefaultParam(void* param) {
  if (param == nullptr) return 0;
  std::memset(param, 0, sizeof(_VekFDevelopDGCParam));
  static_cast<_VekFDevelopDGCParam*>(param)->strength = 255;
  return 0;
}

int16_t VekFDevelopDGC::IsSupportedPixelBits(int32_t bits) { return bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS; }

int16_t VekFDevelopDGC::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  const int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  if (param != nullptr)
    std::memcpy(&m_param, param, sizeof m_param);
  else
    MakeDefaultParam(&m_param);
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_lineCount = 0;
  pow05conv();
  return VekFBuffer::Open(src, func, 3);
}

int16_t VekFDevelopDGC::DevelopDGCLine(int32_t, _VekFDevelopDGCPixel* dst, const _VEKZPIXEL64* p,
                                       const _VEKZPIXEL64* c, const _VEKZPIXEL64* n, int32_t width,
                                       int32_t strength) {
  for (int32_t x = 0; x < width; ++x) {
    dst[x].blue = c[x].b;
    dst[x].green = c[x].g;
    dst[x].red = c[x].r;
    dst[x].luma = c[x].a;
    dst[x].luma_adjusted = strength < 0 ? static_cast<uint16_t>(DotGainLuma(c[x])) : c[x].a;
  }
  if (strength < 0 || width < 3) return 0;
  const uint16_t* q = pow05conv().m_Tbl[0];
  const int32_t a = strength;
  // Column sums of the roots of the three lines, slid along the line.
  auto column = [&](int32_t x) {
    return DotGainRoot(q, DotGainLuma(p[x])) + DotGainRoot(q, DotGainLuma(c[x])) + DotGainRoot(q, DotGainLuma(n[x]));
  };
  int32_t left = column(0), mid = column(1);
  for (int32_t x = 1; x < width - 1; ++x) {
    const int32_t right = column(x + 1);
    const int32_t y = DotGainLuma(c[x]);
    const int32_t f = DotGainRoot(q, y);
    const int32_t s = left + mid + right - f;
    const int32_t t = f * s / 32696;
    dst[x].luma_adjusted = static_cast<uint16_t>(VekFClamp16((t * a + y * (255 - a)) / 255));
    left = mid;
    mid = right;
  }
  return 0;
}

int16_t VekFDevelopDGC::GetLine(void* context, void* dst) {
  unsigned char* rows[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  DevelopDGCLine(m_lineCount, static_cast<_VekFDevelopDGCPixel*>(dst), reinterpret_cast<const _VEKZPIXEL64*>(rows[0]),
                 reinterpret_cast<const _VEKZPIXEL64*>(rows[1]), reinterpret_cast<const _VEKZPIXEL64*>(rows[2]),
                 m_imageInfo.width, m_param.strength);
  ++m_lineCount;
  return 0;
}

int16_t VekFDevelopDGC::Close() { return VekFBuffer::Close(); }

int16_t VekFDevelopDGC::End() { return 0; }

// ---- VekFDevelopAVGC ----------------------------------------------------------------------

int16_t VekFDevelopAVGC::Init(_VekFInfo* info) { return VekFDevelopInitInfo(info, 0, 0); }

int16_t VekFDevelopAVGC::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFDevelopAVGC::MakeDefaultParam(void*) { return 0; }

int16_t VekFDevelopAVGC::IsSupportedPixelBits(int32_t bits) { return bits == 80 ? 0 : VEKF_ERR_PIXEL_BITS; }

int16_t VekFDevelopAVGC::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void*) {
  const int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_lineCount = 0;
  if (src->width < 1 || m_columns.Alloc(src->width) == nullptr) return -10003;
  return VekFBuffer::Open(src, func, 5);
}

int16_t VekFDevelopAVGC::GetLine(void* context, void* dst) {
  unsigned char* rows[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  ++m_lineCount;
  const int32_t width = m_imageInfo.width;
  const int32_t last = width - 1;
  const _VekFDevelopDGCPixel* l[5];
  for (int32_t k = 0; k < 5; ++k) l[k] = reinterpret_cast<const _VekFDevelopDGCPixel*>(rows[k]);
  int32_t* col = m_columns.GetPtr();
  for (int32_t x = 0; x < width; ++x) {
    int32_t d = 0;
    for (int32_t k = 0; k < 5; ++k) d += int32_t{l[k][x].luma} - l[k][x].luma_adjusted;
    col[x] = d;
  }
  auto at = [&](int32_t x) { return col[x < 0 ? 0 : x > last ? last : x]; };
  int32_t sum = 3 * at(0) + at(1) + at(2);
  auto* out = static_cast<_VEKZPIXEL64*>(dst);
  for (int32_t x = 0; x < width; ++x) {
    if (x > 0) sum += at(x + 2) - at(x - 3);
    const int32_t d = sum / 25;
    const _VekFDevelopDGCPixel& c = l[2][x];
    out[x].b = static_cast<uint16_t>(VekFClamp16(c.blue + d));
    out[x].g = static_cast<uint16_t>(VekFClamp16(c.green + d));
    out[x].r = static_cast<uint16_t>(VekFClamp16(c.red + d));
    out[x].a = c.luma_adjusted;
  }
  return 0;
}

int16_t VekFDevelopAVGC::Close() {
  m_columns.DeleteFunc();
  return VekFBuffer::Close();
}

int16_t VekFDevelopAVGC::End() { return 0; }
