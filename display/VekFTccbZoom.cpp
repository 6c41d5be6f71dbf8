/*
 * Scales pixels from one tiled buffer into another a line at a time: m_Filter does the arithmetic,
 * fed by a source callback and emptied into a sequential writer. The Init functions fill m_Record
 * and m_Param, then open the filter, which takes its input through GetLineFunc from a tiled reader
 * or a caller's line source. The static drawing functions build a local zoom, pull one output line
 * per destination row, hand it to the writer and close both ends. End must run before a zoom can
 * be opened again.
 */
#include "VekFTccbZoom.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace {
constexpr int16_t kZoomNoLine = -10409;
constexpr int16_t kZoomPixelSize = -10402;

uint32_t ZoomMethod(uint32_t quality) { return quality == 2 ? 10u : 2u; }
int32_t ZoomMargin(uint32_t quality) { return quality == 2 ? 1 : 3; }

// The destination writer's mode for a method, with and without a colour blend.
uint32_t ZoomWriteCode(int32_t method, bool blend) {
  // With a blend only method 0 is told apart from the rest; without one, methods 1 to 3 have their
  // own codes and other values write as method 0 does.
  if (blend) return method == 0 ? 0x11 : 0x55;
  switch (method) {
    case 2: return 0x33;
    case 3: return 0x60;
    case 1: return 0x02;
    default: return 0x11;
  }
}
}  // namespace

bool VekFTccbZoom::Open(VekZTccb* src, const _VEKZRECT& readRect, uint32_t quality) {
  m_Param.context = this;
  m_Param.flags = ZoomMethod(quality);
  m_pReader = src->BeginSequentialAccess(readRect, 0, 0, 0, 0x11);
  if (!m_pReader) {
    m_Filter.End();
    return false;
  }
  if (m_Filter.Open(&m_Record, nullptr, GetLineFunc, &m_Param) != 0) {
    // The reader is given back here because m_pSource is still null, and End would not release it.
    src->EndSequentialAccess(m_pReader);
    m_pReader = nullptr;
    m_Filter.Close();
    m_Filter.End();
    return false;
  }
  m_bOpen = 1;
  m_pSource = src;
  m_SourceLineBytes = m_Record.bits / 8 * (readRect.right - readRect.left);
  return true;
}

// Inverts the mapping for both corners, rounds outward and adds the margin. With scale 2, offset 0
// and quality 3, dst columns 5 to 20 map to 2.5 to 10, so the result runs from -1 to 13. It is not
// clipped to the source, and the scale must not be 0.
_VEKZRECT VekFTccbZoom::ReadRectOf(const VekZRect& dst, const VekZMapping2& mapping, uint32_t quality) {
  const double s = mapping.GetFactor(), ox = mapping.GetOffset().x, oy = mapping.GetOffset().y;
  const double left = (dst.left - ox) / s, top = (dst.top - oy) / s;
  const double right = (dst.right - ox) / s, bottom = (dst.bottom - oy) / s;
  const int32_t m = ZoomMargin(quality);
  return _VEKZRECT{int32_t(std::floor(left)) - m, int32_t(std::floor(top)) - m, int32_t(std::ceil(right)) + m,
                   int32_t(std::ceil(bottom)) + m};
}

bool VekFTccbZoom::Resamples(const VekZMapping2* mapping, VekZTccbTools::_ZOOMQUALITY quality) {
  // 65536 is scale 1 in 16.16 fixed point. A null mapping gives false, so callers may use *mapping
  // after a true.
  return mapping != nullptr && mapping->GetFactor16() != 65536 && quality != 0 && quality != 1;
}

bool VekFTccbZoom::Prepare(const VekZRect& dst, const VekZMapping2& mapping, uint32_t quality, int32_t bytesPerPixel) {
  const double s = mapping.GetFactor(), ox = mapping.GetOffset().x, oy = mapping.GetOffset().y;
  const double left = (dst.left - ox) / s, top = (dst.top - oy) / s;
  const int32_t m = ZoomMargin(quality);
  const _VEKZRECT readRect = ReadRectOf(dst, mapping, quality);
  VekFBase::VekFImageInfoInit(&m_Record);
  m_Record.width = m_Record.image_width = readRect.right - readRect.left;
  m_Record.height = m_Record.image_height = readRect.bottom - readRect.top;
  m_Record.bits = bytesPerPixel * 8;
  // param_bytes must match because MakeDefaultParam is handed m_Param to fill.
  if (m_Filter.Init(&m_Info) != 0 || m_Info.scan != 0 || m_Info.param_bytes != int32_t(sizeof(_VekFAreaParam))) {
    m_Filter.End();
    return false;
  }
  // The defaults go in first, or they would overwrite the fields set below. The ratio is source
  // pixels per output pixel: scale 0.5 gives 2.
  m_Filter.MakeDefaultParam(&m_Param);
  m_Param.ratioX = m_Param.ratioY = 1.0 / s;
  m_Param.dstWidth = dst.right - dst.left;
  m_Param.dstHeight = dst.bottom - dst.top;
  m_Param.dstBits = m_Record.bits;
  // Where dst's left edge falls inside the read rectangle: a left of 2.5 with margin 3 gives 3.5,
  // as the rectangle starts at column -1. The floor and margin must match ReadRectOf, or the
  // picture shifts.
  m_Param.centerX = left - std::floor(left) + m;
  m_Param.centerY = top - std::floor(top) + m;
  return true;
}

bool VekFTccbZoom::Init(VekZTccb* src, const VekZRect& dst, const VekZMapping2* mapping, uint32_t quality) {
  if (m_pSource || m_pReader || m_pLines || m_bOpen || !src || !mapping) return false;
  if (!Prepare(dst, *mapping, quality, src->m_BytesPerPixel)) return false;
  return Open(src, ReadRectOf(dst, *mapping, quality), quality);
}

bool VekFTccbZoom::InitLines(LineSourceFunc source, void* context, int32_t bytesPerPixel, const VekZRect& dst,
                             const VekZMapping2* mapping, uint32_t quality) {
  if (m_pSource || m_pReader || m_pLines || m_bOpen || !source || !mapping) return false;
  if (!Prepare(dst, *mapping, quality, bytesPerPixel)) return false;
  m_Param.context = this;
  m_Param.flags = ZoomMethod(quality);
  if (m_Filter.Open(&m_Record, nullptr, GetLineFunc, &m_Param) != 0) {
    m_Filter.Close();
    m_Filter.End();
    return false;
  }
  m_bOpen = 1;
  // Set only after the filter has opened, so a failed open leaves no line source behind.
  m_pLines = source;
  m_pLinesContext = context;
  m_LinesLeft = m_Record.height;
  m_SourceLineBytes = bytesPerPixel * m_Record.width;
  return true;
}

bool VekFTccbZoom::Init2(VekZTccb* src, const VekZRect& srcRect, const VekZRect& dstRect, uint32_t quality) {
  if (m_pSource || m_pReader || m_bOpen || !src) return false;
  VekFBase::VekFImageInfoInit(&m_Record);
  m_Record.width = m_Record.image_width = srcRect.right - srcRect.left;
  m_Record.height = m_Record.image_height = srcRect.bottom - srcRect.top;
  m_Record.bits = src->m_BytesPerPixel * 8;
  if (m_Filter.Init(&m_Info) != 0 || m_Info.scan != 0 || m_Info.param_bytes != int32_t(sizeof(_VekFAreaParam))) {
    m_Filter.End();
    return false;
  }
  // Unlike Prepare, this keeps the default ratio and centre and sets only the output size and
  // depth.
  m_Filter.MakeDefaultParam(&m_Param);
  m_Param.dstWidth = dstRect.right - dstRect.left;
  m_Param.dstHeight = dstRect.bottom - dstRect.top;
  m_Param.dstBits = m_Record.bits;
  return Open(src, srcRect, quality);
}

// Any nonzero filter status becomes false, so callers report a failed pull as kZoomNoLine whatever
// its cause.
bool VekFTccbZoom::GetLine(VekFTccbZoom* self, void* out) { return self->m_Filter.GetLine(self, out) == 0; }

int16_t VekFTccbZoom::GetLineFunc(void* self, void* out) {
  auto* z = static_cast<VekFTccbZoom*>(self);
  if (z->m_pLines) {
    // Lines past the read rectangle do not exist, as for the tiled reader.
    if (z->m_LinesLeft <= 0) return kZoomNoLine;
    // Counted before the call, so a skipped or failed line uses up its place too.
    --z->m_LinesLeft;
    return z->m_pLines(z->m_pLinesContext, out);
  }
  if (!z->m_pReader) return kZoomNoLine;
  if (!out) return z->m_pReader->SkipLine(1) == 1 ? 0 : kZoomNoLine;
  const unsigned char* line = z->m_pReader->GetLine();
  if (!line) return kZoomNoLine;
  std::memcpy(out, line, size_t(z->m_SourceLineBytes));
  return 0;
}

int16_t VekFTccbZoom::LendLineFunc(void* self, const unsigned char** line) {
  auto* z = static_cast<VekFTccbZoom*>(self);
  *line = nullptr;
  if (!z->m_pLines || !z->m_pLend) return 0;
  if (z->m_LinesLeft <= 0) return kZoomNoLine;
  const int16_t st = z->m_pLend(z->m_pLinesContext, line);
  // Counted only when a line was really lent; otherwise nothing was read, and GetLineFunc counts
  // the line when it is fetched there.
  if (st == 0 && *line != nullptr) --z->m_LinesLeft;
  return st;
}

void VekFTccbZoom::End() {
  // The reader goes back to its source before m_pSource is cleared. A second call finds nothing
  // open, so the destructor may follow an explicit End.
  if (m_pReader && m_pSource) m_pSource->EndSequentialAccess(m_pReader);
  m_pReader = nullptr;
  m_pLines = nullptr;
  m_pLend = nullptr;
  m_pLinesContext = nullptr;
  m_LinesLeft = 0;
  if (m_bOpen) {
    m_Filter.Close();
    m_Filter.End();
  }
  m_bOpen = 0;
  m_pSource = nullptr;
}

bool VekFTccbZoom::Zoom(VekZTccb* src, const VekZRect* srcRect, VekZTccb* dst, const VekZRect* dstRect,
                        VekZTccbTools::_ZOOMQUALITY quality, void* user, VekFTccbProgressFunc progress,
                        int16_t* status) {
  int16_t result = -1;
  if (!src || !dst || !srcRect || !dstRect || src->m_BytesPerPixel != dst->m_BytesPerPixel) {
    if (status) *status = result;
    return false;
  }
  VekFTccbZoom zoom;
  if (!zoom.Init2(src, *srcRect, *dstRect, uint32_t(quality))) {
    if (status) *status = result;
    return false;
  }
  const _VEKZRECT d = *dstRect;
  VekZTccbSequential* writer = dst->BeginSequentialAccess(d, 1, 1, 0, 0x11);
  result = writer ? 0 : kZoomNoLine;
  std::vector<unsigned char> line(writer ? size_t(d.right - d.left) * size_t(dst->m_BytesPerPixel) : 0);
  int32_t last = d.top;
  for (int32_t i = 0; result == 0 && i < d.bottom - d.top; ++i) {
    if (!GetLine(&zoom, line.data())) {
      result = kZoomNoLine;
      break;
    }
    result = writer->SetLine(line.data());
    if (result != 0) break;
    if (progress && d.top + i - last > 64) {
      result = progress(user, {d.left, last, d.right, last + 32}, d);
      last += 32;
    }
  }
  if (writer) {
    // The writer is ended after a failure too, but its status counts only if nothing failed
    // earlier.
    const int16_t end = dst->EndSequentialAccess(writer);
    if (result == 0) result = end;
  }
  zoom.End();
  if (status) *status = result;
  return result == 0;
}

// Closes the zoom for its callers, opened or not. They have checked for 4-byte pixels, which the
// line buffer relies on. The valid rectangle is updated after a failure as well, when some lines
// may already be written.
int16_t VekFTccbZoom::DrawLines(VekFTccbZoom& zoom, bool opened, VekZTccb* dst, const VekZRect& dstRect,
                                VekZTccbTools::_ALPHABLEND_METHOD method, const VekZColorBlend* blend) {
  VekZTccbSequential* writer = dst->BeginSequentialAccess(dstRect, 1, 1, 0, ZoomWriteCode(method, blend != nullptr),
                                                          nullptr, const_cast<VekZColorBlend*>(blend));
  int16_t result = 0;
  if (!writer || !opened) {
    result = kZoomNoLine;
  } else {
    std::vector<unsigned char> line(size_t(dstRect.Width()) * 4);
    for (int32_t i = 0; i < int32_t(dstRect.Height()); ++i) {
      if (!GetLine(&zoom, line.data())) {
        result = kZoomNoLine;
        break;
      }
      result = writer->SetLine(line.data());
      if (result != 0) break;
    }
  }
  if (writer) {
    const int16_t end = dst->EndSequentialAccess(writer);
    if (result == 0) result = end;
  }
  zoom.End();
  dst->UpdateValidRect(dstRect);
  return result;
}

int16_t VekFTccbZoom::StretchTransferEx(VekZTccb* src, VekZTccb* dst, const VekZRect& dstRect,
                                        const VekZMapping2* mapping, VekZTccbTools::_ALPHABLEND_METHOD method,
                                        VekZTccbTools::_ZOOMQUALITY quality, const VekZColorBlend* blend) {
  if (dstRect.IsEmpty()) return 0;
  // This comes before the null and pixel-size tests, so those limits hold only for the resampled
  // path.
  if (!Resamples(mapping, quality))
    return VekZTccbTools::StretchTransferEx(src, dst, dstRect, mapping, method, quality,
                                            const_cast<VekZColorBlend*>(blend));
  if (!src || !dst || src->m_BytesPerPixel != 4 || dst->m_BytesPerPixel != 4) return kZoomPixelSize;
  VekFTccbZoom zoom;
  const bool opened = zoom.Init(src, dstRect, mapping, uint32_t(quality));
  return DrawLines(zoom, opened, dst, dstRect, method, blend);
}

int16_t VekFTccbZoom::StretchLinesEx(LineSourceFunc source, void* context, VekZTccb* dst, const VekZRect& dstRect,
                                     const VekZMapping2* mapping, VekZTccbTools::_ALPHABLEND_METHOD method,
                                     VekZTccbTools::_ZOOMQUALITY quality, const VekZColorBlend* blend) {
  if (dstRect.IsEmpty()) return 0;
  if (!Resamples(mapping, quality) || !source) return -1;
  if (!dst || dst->m_BytesPerPixel != 4) return kZoomPixelSize;
  VekFTccbZoom zoom;
  const bool opened = zoom.InitLines(source, context, 4, dstRect, mapping, uint32_t(quality));
  return DrawLines(zoom, opened, dst, dstRect, method, blend);
}

int16_t VekFTccbZoom::StretchLinesEx(LineSourceFunc source, LineLendFunc lend, void* context, VekZTccb* dst,
                                     const VekZRect& dstRect, const VekZMapping2* mapping,
                                     VekZTccbTools::_ALPHABLEND_METHOD method, VekZTccbTools::_ZOOMQUALITY quality,
                                     const VekZColorBlend* blend) {
  if (dstRect.IsEmpty()) return 0;
  if (!Resamples(mapping, quality) || !source) return -1;
  if (!dst || dst->m_BytesPerPixel != 4) return kZoomPixelSize;
  VekFTccbZoom zoom;
  const bool opened = zoom.InitLines(source, context, 4, dstRect, mapping, uint32_t(quality));
  if (opened && lend != nullptr) {
    // Set before the filter learns of the lender, because LendLineFunc lends nothing without it.
    // The source from InitLines still serves the lines that are not lent.
    zoom.m_pLend = lend;
    zoom.m_Filter.SetLineLender(&LendLineFunc);
  }
  return DrawLines(zoom, opened, dst, dstRect, method, blend);
}
