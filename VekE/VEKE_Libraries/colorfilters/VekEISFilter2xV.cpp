#include "VekEISFilter2xV.h"

#include <cstdlib>

int16_t VekEISFilter2xV::SetSrc(VekEImageServer* src) {
  if (src != nullptr && SamplesOfFormat(src->GetPixelFormat()) == 0) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilter2xV::SetEnlargeAlgolithm(ENLARGE_ALGOLITHM algorithm) {
  if (static_cast<uint32_t>(algorithm) > 1u) return -1;
  m_EnlargeAlgolithm = algorithm;
  return 0;
}

int16_t VekEISFilter2xV::GetEnlargeAlgolithm(ENLARGE_ALGOLITHM* algorithm) const {
  if (algorithm == nullptr) return -1;
  *algorithm = m_EnlargeAlgolithm;
  return 0;
}

VekZRect VekEISFilter2xV::CalcFilteringDstRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  return VekZRect(r.left, 2 * r.top, r.right, 2 * r.bottom);
}

VekZRect VekEISFilter2xV::CalcFilteringSrcRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  const int32_t top = r.top / 2;
  int32_t bottom = r.bottom / 2;
  // An output rectangle of one odd line still needs the source line below its top.
  if (bottom <= top) bottom = top + 1;
  return VekZRect(r.left, top, r.right, bottom);
}

_VEKZVECTOR2 VekEISFilter2xV::CalcSrc2Dst(const _VEKZVECTOR2& p) const { return _VEKZVECTOR2{p.x, 2.0 * p.y}; }

_VEKZVECTOR2 VekEISFilter2xV::CalcDst2Src(const _VEKZVECTOR2& p) const { return _VEKZVECTOR2{p.x, 0.5 * p.y}; }

int16_t VekEISFilter2xV::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_RequestRect2x = CalcDefaultRect(rect, 0);
  ENLARGE_ALGOLITHM algorithm = ENLARGE_AVERAGE;
  int16_t st = GetEnlargeAlgolithm(&algorithm);
  if (st != 0) return st;
  // The spline reads two lines above and three below the current one.
  st = SetBufferSize(0, algorithm == ENLARGE_SPLINE ? 3 : 1);
  if (st != 0) return st;
  m_OpenAlgolithm = algorithm;
  const VekZRect src = CalcFilteringSrcRect(m_RequestRect2x, GetImageRect(), GetImageValidRect());
  m_NextDstLine = m_RequestRect2x.top;
  st = VekEImageServerFilterBuffer::OpenSequentialRead(&src, progress);
  if (st == 0 && (m_RequestRect2x.top & 1) != 0) {
    // The first output line lies below source line (top - 1) / 2: the window stands there.
    st = VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st != 0) CloseSequentialRead();
  }
  return st;
}

int16_t VekEISFilter2xV::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  m_NextDstLine = 0;
  return st;
}

int16_t VekEISFilter2xV::GetLine(void* dst) {
  int16_t st = 0;
  if ((m_NextDstLine & 1) == 0) {
    st = VekEImageServerFilterBuffer::GetLine(dst);
  } else if (dst != nullptr) {
    st = InterpolateLine(dst);
  }
  if (st != 0) return st;
  ++m_NextDstLine;
  return 0;
}

int16_t VekEISFilter2xV::InterpolateLine(void* dst) {
  int16_t st = StartReference();
  if (st != 0) return st;
  const int32_t samples = SamplesOfFormat(VekEImageServerFilter::GetPixelFormat());
  unsigned char** rows = ReferenceLine(0);
  if (samples == 0 || rows == nullptr) {
    EndReference();
    return -1;
  }
  const int64_t count = VekZRect::Width(m_RequestRect2x) * samples;
  uint16_t* out = static_cast<uint16_t*>(dst);
  const uint16_t* a = reinterpret_cast<const uint16_t*>(rows[0]);
  const uint16_t* b = reinterpret_cast<const uint16_t*>(rows[1]);
  if (m_OpenAlgolithm == ENLARGE_SPLINE) {
    const uint16_t* line[6];
    for (int k = 0; k < 6; ++k) line[k] = reinterpret_cast<const uint16_t*>(rows[k - 2]);
    for (int64_t i = 0; i < count; ++i) {
      const int32_t p[6] = {line[0][i], line[1][i], line[2][i], line[3][i], line[4][i], line[5][i]};
      out[i] = SplineMiddle(p);
    }
  } else {
    for (int64_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>((a[i] + b[i]) >> 1);
  }
  return EndReference();
}

uint16_t VekEISFilter2xV::SplineMiddle(const int32_t p[6]) {
  // Flat neighbourhoods (each step and each second neighbour within 32) take the mean.
  bool flat = true;
  for (int i = 0; i < 5 && flat; ++i) flat = std::abs(p[i] - p[i + 1]) <= 32;
  for (int i = 1; i < 5 && flat; ++i) flat = std::abs(p[i - 1] - p[i + 1]) <= 32;
  if (flat) return static_cast<uint16_t>((p[2] + p[3]) / 2);

  // Second derivatives from the tridiagonal system with constant pivots 4, forward then
  // backward; every division truncates toward zero.
  const int32_t d0 = p[1] - p[0], d1 = p[2] - p[1], d2 = p[3] - p[2], d3 = p[4] - p[3], d4 = p[5] - p[4];
  const int32_t e1 = d1 - d0, e2 = d2 - d1, e3 = d3 - d2, e4 = d4 - d3;
  const int32_t f2 = e2 - e1 / 4;
  const int32_t f3 = e3 - f2 / 4;
  const int32_t f4 = e4 - f3 / 4;
  const int32_t h3 = f3 - f4 / 4;
  const int32_t h2 = f2 - h3 / 4;
  const int32_t a = h2 / 4, b = h3 / 4;
  const int32_t t = d2 - (b + 2 * a) + (3 * a + (b - a) / 2) / 2;
  const int32_t v = p[2] + t / 2;
  // The cubic can overshoot both ends of the sample range: it is held to it.
  if (v < 1) return 0;
  if (v > 65535) return 65535;
  return static_cast<uint16_t>(v);
}
