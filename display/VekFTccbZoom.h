// The tiled zoom: resamples a rectangle of one tiled buffer into a rectangle of another
// through the zoom line filter. The object form opens the filter over a read access to the
// source and hands out resampled lines; Zoom scales a source rectangle to a destination
// rectangle, and StretchTransferEx draws a source under a scale-and-offset mapping.
// StretchLinesEx draws the same from a source that hands out the read rectangle's lines one
// by one (a server's lines converted as they are pulled), so no whole tiled source is made.
//
// Threads: one object per pass and thread; the static operations make their own.
#pragma once

#include <cstdint>

#include "VekFBase.h"
#include "VekFTccb.h"
#include "VekFZoom.h"
#include "VekZMapping2.h"
#include "VekZRect.h"
#include "VekZTccbTools.h"

class VekZColorBlend;
class VekZTccb;
class VekZTccbSequential;

class VekFTccbZoom {
 public:
  // A source of lines in place of a tiled buffer: out (null: skip the line) receives the next
  // line of the read rectangle, ReadRectOf's width x the pixel size; 0, or a status that
  // ends the pass.
  typedef int16_t (*LineSourceFunc)(void* context, void* out);
  // A source that may lend its next line where it lies instead (VekFLendLineFunc): *line the
  // line, valid until the next read, or null when it lends none (nothing read).
  typedef int16_t (*LineLendFunc)(void* context, const unsigned char** line);

  VekFTccbZoom() = default;
  ~VekFTccbZoom() { End(); }
  VekFTccbZoom(const VekFTccbZoom&) = delete;
  VekFTccbZoom& operator=(const VekFTccbZoom&) = delete;

  // Opens the filter so that each output line is one line of dst, where dst = source x
  // scale + offset. Quality 2 reads 1 source pixel around the mapped rectangle and uses the
  // linear kernels; other qualities 3 pixels and the adaptive ones. False when already open
  // or when the filter or the read access cannot be opened (nothing stays open).
  bool Init(VekZTccb* src, const VekZRect& dst, const VekZMapping2* mapping, uint32_t quality);
  // As Init, over the read rectangle's lines from source (bytesPerPixel bytes a pixel).
  bool InitLines(LineSourceFunc source, void* context, int32_t bytesPerPixel, const VekZRect& dst,
                 const VekZMapping2* mapping, uint32_t quality);
  // The source rectangle Init reads for dst under the mapping (lines from top to bottom).
  static _VEKZRECT ReadRectOf(const VekZRect& dst, const VekZMapping2& mapping, uint32_t quality);
  // True when StretchTransferEx resamples through this zoom (a scale other than 1 at
  // quality 2 or above); the other cases go to the tiled-buffer tools.
  static bool Resamples(const VekZMapping2* mapping, VekZTccbTools::_ZOOMQUALITY quality);
  // Opens the filter to scale the whole source rectangle to the destination's size.
  bool Init2(VekZTccb* src, const VekZRect& srcRect, const VekZRect& dstRect, uint32_t quality);
  // The next output line into out: true when the filter delivered one.
  static bool GetLine(VekFTccbZoom* self, void* out);
  // The filter's source callback: the next source line (-10409 when none is left).
  static int16_t GetLineFunc(void* self, void* out);
  static int16_t GetLineFunc(unsigned char* self, void* out) { return GetLineFunc(static_cast<void*>(self), out); }
  // The filter's lender over the source's (none left: kZoomNoLine; no lender: none lent).
  static int16_t LendLineFunc(void* self, const unsigned char** line);
  // Ends the reader and the filter's pass; safe when not open.
  void End();

  // Scales srcRect of src to dstRect of dst (same pixel size). True on success; *status
  // (may be null) gets 0, -1 (sizes differ or the filter refused), -10409 (no access or no
  // line), a write status, or the callback's stop value.
  static bool Zoom(VekZTccb* src, const VekZRect* srcRect, VekZTccb* dst, const VekZRect* dstRect,
                   VekZTccbTools::_ZOOMQUALITY quality, void* user, VekFTccbProgressFunc progress, int16_t* status);
  // Draws src into dstRect of dst under the mapping; qualities 0 and 1 and unit scales go to
  // the tiled-buffer tools. 0, -10402 (not 32-bit), -10409, or a write status.
  static int16_t StretchTransferEx(VekZTccb* src, VekZTccb* dst, const VekZRect& dstRect, const VekZMapping2* mapping,
                                   VekZTccbTools::_ALPHABLEND_METHOD method, VekZTccbTools::_ZOOMQUALITY quality,
                                   const VekZColorBlend* blend);
  // StretchTransferEx's resampling (Resamples must hold; else -1) from 32-bit lines of
  // ReadRectOf(dstRect, *mapping, quality) handed out by source: the same pixels as
  // StretchTransferEx over a buffer holding those lines. 0, -1, -10409, the source's or a
  // write status.
  static int16_t StretchLinesEx(LineSourceFunc source, void* context, VekZTccb* dst, const VekZRect& dstRect,
                                const VekZMapping2* mapping, VekZTccbTools::_ALPHABLEND_METHOD method,
                                VekZTccbTools::_ZOOMQUALITY quality, const VekZColorBlend* blend);
  // As StretchLinesEx, with a lender beside the source (null: none) for the reductions that
  // take lent lines (VekFZoom::SetLineLender): the same pixels.
  static int16_t StretchLinesEx(LineSourceFunc source, LineLendFunc lend, void* context, VekZTccb* dst,
                                const VekZRect& dstRect, const VekZMapping2* mapping,
                                VekZTccbTools::_ALPHABLEND_METHOD method, VekZTccbTools::_ZOOMQUALITY quality,
                                const VekZColorBlend* blend);

  VekZTccb* m_pSource = nullptr;
  VekZTccbSequential* m_pReader = nullptr;
  VekFZoom m_Filter;
  uint8_t m_bOpen = 0;
  _VekFInfo m_Info{};
  _VekFImageInfo m_Record{};
  _VekFAreaParam m_Param{};
  int32_t m_SourceLineBytes = 0;
  LineSourceFunc m_pLines = nullptr;  // in place of m_pReader
  LineLendFunc m_pLend = nullptr;     // beside m_pLines
  void* m_pLinesContext = nullptr;
  int32_t m_LinesLeft = 0;

 private:
  bool Open(VekZTccb* src, const _VEKZRECT& readRect, uint32_t quality);
  // The filter's record and parameters for dst under the mapping; false when refused.
  bool Prepare(const VekZRect& dst, const VekZMapping2& mapping, uint32_t quality, int32_t bytesPerPixel);
  // Writes dstRect's lines of an opened zoom (opened false: none) into dst.
  static int16_t DrawLines(VekFTccbZoom& zoom, bool opened, VekZTccb* dst, const VekZRect& dstRect,
                           VekZTccbTools::_ALPHABLEND_METHOD method, const VekZColorBlend* blend);
};
