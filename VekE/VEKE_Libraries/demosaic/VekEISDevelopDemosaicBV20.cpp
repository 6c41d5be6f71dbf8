/*
 * Develops Bayer lines through a shared pattern developer, bracketed by its Begin and End. Each
 * line is developed into a private 64-bit line and then narrowed to 48-bit pixels.
 */
#include "VekEISDevelopDemosaicBV20.h"

VekEISDevelopDemosaicBV20::~VekEISDevelopDemosaicBV20() {
  m_spDeveloper.ReleaseAndSet(static_cast<VekZBV2*>(nullptr));
}

int16_t VekEISDevelopDemosaicBV20::SetDeveloper(VekZObjContainer<VekZBV2> developer) {
  m_spDeveloper = developer;
  return 0;
}

int16_t VekEISDevelopDemosaicBV20::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t) {
  VekZBV2* developer = m_spDeveloper.PeekContents();
  if (!developer) return -1;
  *columnMargin = 3;
  *lineMargin = 3;
  return developer->m_Develop.Begin();
}

_VEKZPIXEL64* VekEISDevelopDemosaicBV20::TemporaryLine(int32_t count) {
  // The buffer only grows, so shorter runs reuse it; the count is tested again because Alloc can
  // fail.
  if (m_Line.GetCount() < count) m_Line.Alloc(count);
  return m_Line.GetCount() >= count ? m_Line.GetPtr() : nullptr;
}

int16_t VekEISDevelopDemosaicBV20::DemosaicLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t count,
                                                VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32*,
                                                int32_t, int32_t) {
  VekZBV2* developer = m_spDeveloper.PeekContents();
  if (!developer) return -1;
  if (count <= 0) return 0;
  _VEKZPIXEL64* line = TemporaryLine(count);
  if (!line) return -1;
  const _VEKZBV2_RAWPIXEL* window[7];
  // Row k starts three samples left of the run: window[0] is rows[-3] - 3 and window[3] the
  // current line's rows[0] - 3. The margins of 3 make these samples readable.
  for (int32_t k = 0; k < 7; ++k) window[k] = rows[k - 3] - 3;
  const int16_t status = developer->m_Develop.DevelopLine(line, window, colourAddress, count, 1);
  if (status == 0)
    for (int32_t i = 0; i < count; ++i) dst[i] = _VEKZPIXEL48{line[i].b, line[i].g, line[i].r};
  return status;
}

int16_t VekEISDevelopDemosaicBV20::EndDemosaic() {
  VekZBV2* developer = m_spDeveloper.PeekContents();
  // Freed before the developer is tested, so the line goes even when -1 is returned.
  m_Line.DeleteFunc();
  return developer ? developer->m_Develop.End() : -1;
}
