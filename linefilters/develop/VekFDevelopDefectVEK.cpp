/*
 * Replaces the pixels listed in a defect table by the mean of their good same-colour neighbours,
 * one line at a time. Open sets up a five-line window whose lines come from GetDefectLineH, which
 * pulls a raw line from the source and lets DevelopDefectLineH widen it and mark the listed
 * columns in the fourth word. GetLine takes five marked lines from that window, narrows the middle
 * one into the output and recomputes its marked pixels. All five lines need their marks, because
 * the mean leaves out marked neighbours.
 */
#include "VekFDevelopDefectVEK.h"

#include "VekFDevelopMosaicLanes.h"

VekFDevelopDefectVEK::VekFDevelopDefectVEK() = default;

VekFDevelopDefectVEK::~VekFDevelopDefectVEK() {
  if (m_ownColumns) m_columns.DeleteFunc();
}

int16_t VekFDevelopDefectVEK::Init(_VekFInfo* info) {
  return VekFDevelopInitInfo(info, 0, static_cast<int32_t>(sizeof(_VekFDevelopDefectVEKParam)));
}

int16_t VekFDevelopDefectVEK::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFDevelopDefectVEK::MakeDefaultParam(void*) { return 0; }

int16_t VekFDevelopDefectVEK::MakeDefaultParamStatic(_VekFDevelopDefectVEKParam*) { return 0; }

int16_t VekFDevelopDefectVEK::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

uint8_t VekFDevelopDefectVEK::IsPixelConvert() { return 0; }

int16_t VekFDevelopDefectVEK::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  if (param == nullptr) return -1;
  m_param = static_cast<_VekFDevelopDefectVEKParam*>(param);
  m_imageInfo = *src;
  m_getLineFunc = func;
  if (dst != nullptr) *dst = *src;
  // The window's lines are 64-bit so that each pixel has a word for its mark; the caller is told
  // the source's own format through dst.
  _VekFImageInfo window = *src;
  window.bits = 64;
  m_lineCount = 0;
  status = VekFBuffer::Open(&window, &VekFDevelopDefectVEK::GetDefectLineH, 5);
  if (status != 0) return status;
  if (m_rawLine.NewFunc(src->width, 1) == nullptr || m_columns.NewFunc(src->width, 1) == nullptr) return -1;
  return 0;
}

int16_t VekFDevelopDefectVEK::DevelopDefectLineH(const _VekFDevelopDefectVEKParam* param, int32_t row,
                                                 _VEKZPIXEL64* dst, const _VEKZPIXEL48* src, int32_t width) {
  if (m_columns.GetPtr() == nullptr) return -1;
  int32_t widened = 0;
#if VEKF_MOSAIC_LANES
  if (m_lanes && VekFMosaicHasLanes()) widened = VekFWidenPixelsFour(src, dst, width);
#endif
  for (int32_t x = widened; x < width; ++x) dst[x] = {src[x].b, src[x].g, src[x].r, 0};
  // The table counts in whole-image rows, the stage in rows of the opened area: with top = 10,
  // stage row 0 looks up table row 10.
  const int32_t tableRow = row + m_imageInfo.top;
  // A row may list more defects than the line has pixels (those outside the line's columns): the
  // column store grows to hold them all.
  const int32_t listed = param->defects.GetLineDefectsNum(tableRow);
  if (listed <= 0) return 0;
  if (listed > m_columns.GetCount() && m_columns.NewFunc(listed, 1) == nullptr) return -1;
  const int32_t n = param->defects.GetLineDefects(tableRow, m_columns.GetPtr());
  for (int32_t k = 0; k < n; ++k) {
    // With left = 4, table column 9 marks x = 5. Columns outside the area are dropped here, which
    // also keeps the write inside dst.
    const int32_t x = m_columns[k] - m_imageInfo.left;
    if (x >= 0 && x < width) dst[x].a = 1;
  }
  return 0;
}

int16_t VekFDevelopDefectVEK::GetDefectLineH(void* stage, void* dst, int32_t row) {
  auto* self = static_cast<VekFDevelopDefectVEK*>(stage);
  // The source is called without a row number, so lines must be asked for in source order; row
  // merely picks the table row, and a line taken out of turn would get another line's marks.
  const int16_t status = self->m_getLineFunc(self->m_getLineContext, self->m_rawLine.GetPtr());
  if (status != 0) return status;
  return self->DevelopDefectLineH(self->m_param, row, static_cast<_VEKZPIXEL64*>(dst), self->m_rawLine.GetPtr(),
                                  self->m_imageInfo.width);
}

int16_t VekFDevelopDefectVEK::GetLine(void* context, void* dst) {
  // Stored before the window is asked for lines, because GetDefectLineH hands it to the source.
  m_getLineContext = context;
  unsigned char* window[5] = {};
  const int16_t status = VekFBuffer::GetLine(this, window);
  if (status != 0) return status;
  const _VEKZPIXEL64* rows[5];
  for (int32_t k = 0; k < 5; ++k) rows[k] = reinterpret_cast<const _VEKZPIXEL64*>(window[k]);
  // The window repeats the first and last lines beyond the image.
  const int32_t width = m_imageInfo.width;
  auto* out = static_cast<_VEKZPIXEL48*>(dst);
  // The line copied, then its few marked pixels replaced.
  const _VEKZPIXEL64* centre = rows[2];
  int32_t narrowed = 0;
#if VEKF_MOSAIC_LANES
  const bool four = m_lanes && VekFMosaicHasLanes();
  if (four) narrowed = VekFNarrowPixelsFour(centre, out, width);
#endif
  for (int32_t i = narrowed; i < width; ++i) out[i] = {centre[i].b, centre[i].g, centre[i].r};
#if VEKF_MOSAIC_LANES
  if (four) {
    // The means are taken from the window's rows, not from out, so a replaced pixel does not feed
    // the mean of the next one.
    for (int32_t i = VekFNextMarkFour(centre, 0, width); i < width; i = VekFNextMarkFour(centre, i + 1, width))
      CorrectDefectAvarage(rows, i, width, &out[i]);
    ++m_lineCount;
    return 0;
  }
#endif
  for (int32_t i = 0; i < width; ++i)
    if (centre[i].a != 0) CorrectDefectAvarage(rows, i, width, &out[i]);
  ++m_lineCount;
  return 0;
}

int16_t VekFDevelopDefectVEK::Close() {
  m_rawLine.DeleteFunc();
  m_columns.DeleteFunc();
  return VekFBuffer::Close();
}

int16_t VekFDevelopDefectVEK::End() {
  m_rawLine.DeleteFunc();
  return 0;
}
