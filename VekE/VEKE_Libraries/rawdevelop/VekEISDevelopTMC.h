// VekEISDevelopTMC (object type 4020): the vertical TMC correction of the green samples of a
// Bayer mosaic (format 17, one unsigned 16-bit sample per pixel). Each green sample moves by a
// weighted difference of the sums of its horizontal and vertical neighbours:
//   R line: (H x m_FactGb - V x m_Fact) / 16384;  B line: (H x m_Fact - V x m_FactGb) / 16384
// truncated toward zero and clamped to 0..65535, where H is the sum of the left and right
// neighbours and V of the ones above and below. A green sample or its upper-left green
// neighbour above 4063, or a neighbour sum above 8126, becomes the mean of the two instead.
// Red and blue samples pass unchanged. The products and their difference are formed in 64
// bits, so any pair of factors gives the exact result.
//
// With both factors 0 the stage is transparent (lines, cache keys and rectangle pass on).
// Factors are set before the open. One pull at a time; no locks of its own.
#pragma once

#include <cstdint>

#include "VekEISDevelopBaseT.h"
#include "VekEImageServerFilterBuffer.h"

class VekEISDevelopTMC : public VekEISDevelopBaseT<VekEImageServerFilterBuffer, 17, 17, 2> {
 public:
  int32_t GetObjectType() const override { return 4020; }
  // A source other than 16-bit format 17: -1. Else the window (one sample and one line of
  // margin when active) and the base's open status.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line, corrected when active and dst is not null. The base's status; -1 when the
  // window gives no lines (dst then holds the uncorrected line where m_bFromWindow is false,
  // else it is left as it was). The line count advances
  // after every pulled line.
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  // The source's keys; an active stage folds 4020 and both factors in, and grows the region
  // rectangle by 1 on every side.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // ---- added slot ----
  // m_Fact and m_FactGb. 0.
  virtual int16_t SetVirticalTMC(int32_t fact, int32_t factGb);

  // One line: the green samples of dst (count samples from the rect's left edge, colour
  // address a of the first) from the lines above, at and below (each readable from column -1
  // to count). Addresses outside 0..3 leave dst unchanged.
  static void CorrectLine(uint16_t* dst, const uint16_t* up, const uint16_t* line, const uint16_t* down,
                          int32_t count, int32_t address, int32_t fact, int32_t factGb);
  // CorrectLine with a chosen number of lanes: 32 (AVX-512 F and BW, both factors within
  // -32767..32767), 16 (AVX2, the same factors), 4 (generic vectors, factors within
  // -131071..131071), 1 (CorrectLineGeneral), 0 the best the processor and the factors allow;
  // a form they do not allow falls back to the next. Every form gives the same samples.
  // Returns the lanes used.
  static int32_t CorrectLineLanes(int32_t lanes, uint16_t* dst, const uint16_t* up, const uint16_t* line,
                                  const uint16_t* down, int32_t count, int32_t address, int32_t fact, int32_t factGb);
  // CorrectLineLanes on a dst that held the samples of line: dst (count samples, not
  // overlapping the lines) receives line with its green samples corrected.
  static int32_t CorrectLineInto(int32_t lanes, uint16_t* dst, const uint16_t* up, const uint16_t* line,
                                 const uint16_t* down, int32_t count, int32_t address, int32_t fact, int32_t factGb);
  // The same, one green sample at a time in 64 bits.
  static void CorrectLineGeneral(uint16_t* dst, const uint16_t* up, const uint16_t* line, const uint16_t* down,
                                 int32_t count, int32_t address, int32_t fact, int32_t factGb);

  bool IsActive() const { return m_Fact != 0 || m_FactGb != 0; }

  // The output line written straight from the window's centre line (false: the centre line
  // copied into dst first and corrected there, the former form). The same samples.
  bool m_bFromWindow = true;
  // The widest lanes the processor allows (false: at most sixteen, the former form).
  bool m_bWideLanes = true;

  int32_t m_Fact = 0;    // in 1/16384
  int32_t m_FactGb = 0;  // in 1/16384
  _VEKZRECT m_Rect{0, 0, 0, 0};
  int32_t m_CurrentLine = 0;
};
