// VekEISDevelopDefects (object type 4010): the first repair of a Bayer mosaic (format 17, one
// unsigned 16-bit sample per pixel), two corrections on every line, in this order:
//  1. listed defects: the samples a VekZPixelDefects table lists (image coordinates) become
//     the mean of usable samples of their colour around them (VekZPixelDefects::CorrectDefects);
//  2. hot and cold samples: with a removal level set, a sample at or below the dark threshold
//     or at or above the bright threshold is compared with its eight nearest samples of the
//     same colour (read from the uncorrected source lines) and clamped to [lo - m, hi + m],
//     lo and hi the rank-th smallest and largest of them, m = floor((hi - lo) x MarginK / 256).
// The level's first digit is the rank at red and blue sites, the second at green sites.
//
// With an empty table and level 0 the stage passes lines through without a line window.
// Settings are made before the open. One pull at a time; no locks of its own.
#pragma once

#include <cstdint>

#include "VekEISDevelopBaseT.h"
#include "VekEImageServerFilterBuffer.h"
#include "VekZPixelDefects.h"

class VekEISDevelopDefects : public VekEISDevelopBaseT<VekEImageServerFilterBuffer, 17, 17, 2> {
 public:
  typedef int32_t _REMOVE_LEVEL;  // 0, 11, 12, 22, 23 or 33

  int32_t GetObjectType() const override { return 4010; }
  // A source other than 16-bit format 17 (or none): -1. Else the window (two samples and two
  // lines of margin when active), the base's open status, and the thresholds.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line, repaired when dst is not null. The base's status (the line count then
  // stays); else 0, a failed reference's status, or -1 when the window gave no lines (dst
  // then holds the uncorrected line). The line count advances after every pulled line.
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  // The source's keys with 4010 folded in; the region rectangle grows by 2 on every side.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // The filter's source; in automatic mode the defect table of the source's raw information
  // (none when the record holds none). The pixel format is tested at the open.
  int16_t SetSrc(VekEImageServer* src) override;

  // ---- added slots ----
  // A deep copy of a table with defects (its line index rebuilt); null or empty empties the
  // stage's table. Either way the automatic mode goes off. 0.
  virtual int16_t SetPixelDefects(const VekZPixelDefects* defects);
  virtual int16_t SetAutoDefectsBySrc(unsigned char on);
  virtual unsigned char GetAutoDefectsBySrc() const { return m_bAutoDefectsBySrc; }
  // Level and the fractions of the pixel maximum for the dark and bright thresholds (negative:
  // no candidates on that side; both negative: level 0), and the margin factor. 0.
  virtual int16_t SetRemoveHotPixel(_REMOVE_LEVEL level, double dark, double bright, double margin);

  // The hot-pixel pass over dst (count samples from image column left of image line line);
  // rows points at the centre entry of five line pointers (-2..+2), each at column left with
  // two samples readable on either side. 0 when a sample changed, 1 when none did or the
  // colour layout is not a Bayer one, -1 for a level outside the table.
  int16_t RemoveHotPixelLine(uint16_t* dst, const uint16_t* const* rows, int32_t left, int32_t count,
                             int32_t line) const;
  // The line kernels: the line's first sample is a red or blue (RB) or a green (G) site; the
  // digits are the ranks at red/blue and at green sites. 0 when a sample changed, else 1.
  int16_t RemoveHotPixelLineRB11(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;
  int16_t RemoveHotPixelLineG11(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;
  int16_t RemoveHotPixelLineRB12(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;
  int16_t RemoveHotPixelLineG12(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;
  int16_t RemoveHotPixelLineRB22(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;
  int16_t RemoveHotPixelLineG22(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;
  int16_t RemoveHotPixelLineRB23(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;
  int16_t RemoveHotPixelLineG23(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;
  int16_t RemoveHotPixelLineRB33(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;
  int16_t RemoveHotPixelLineG33(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;

  bool IsActive() const { return m_PixelDefects.GetCount() > 0 || m_RemoveLevel != 0; }

  // The hot-pixel kernels' form: 16 samples at a time (AVX2), 8 (SSE4.1), 1 (one at a time), 0
  // the widest this processor has; every form gives the same samples. HotPixelLanes answers the
  // form a setting uses here (a wider one the processor lacks falls to the next narrower one).
  // A margin factor outside 0..32767 is always worked one sample at a time.
  static int32_t HotPixelLanes(int32_t asked);
  int32_t m_HotPixelLanes = 0;

  VekZPixelDefects m_PixelDefects;
  unsigned char m_bAutoDefectsBySrc = 1;
  _REMOVE_LEVEL m_RemoveLevel = 0;
  double m_DarkFact = -1.0;
  double m_BrightFact = -1.0;
  double m_MarginFact = 0.5;
  int32_t m_DarkThreshold = -1;
  int32_t m_BrightThreshold = -1;
  int32_t m_MarginK = 128;  // m_MarginFact in 1/256, 0..32767
  _VEKZRECT m_Rect{0, 0, 0, 0};
  int32_t m_CurrentLine = 0;

 private:
  template <int32_t kRankRB, int32_t kRankG, bool kFirstRB>
  int16_t RemoveHotPixelKernel(uint16_t* dst, const uint16_t* const* rows, int32_t count) const;
};
