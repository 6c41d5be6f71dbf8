// VekEISDevelopNR (object type 4060): the sigma-filter noise reduction of a raw mosaic, in
// front of the high-quality demosaics. Each sample is averaged with those of its eight
// same-colour neighbours that lie strictly within the strength of it, and that average is
// blended with the plain mean of all nine samples:
//   mean9 = (c + sum of the eight) / 9;  c2 = (c + S) / (k + 1)  (c when no neighbour is taken)
//   result = (c2 x (512 - s) + s x mean9) / 512
// Strength 512 or more gives mean9 alone; 0 or less passes every line on unchanged.
//
// R/B sites take the eight samples two columns or rows away; G sites the four diagonal
// neighbours and the four samples two away along the line and the column. Format 17 holds one
// unsigned 16-bit sample per pixel; format 47 three values per pixel, of which only the first
// (the colour sample) is filtered and the other two pass on. Lines of a mosaic without a
// Bayer colour address (4..11 or none) pass unchanged.
//
// The strength is set before the open (the open asks for the 5-line window only when it is
// above 0). One pull at a time; no locks of its own.
#pragma once

#include <cstdint>

#include "VekEImageServerFilterBuffer.h"

class VekEISDevelopNR : public VekEImageServerFilterBuffer {
 public:
  int32_t GetObjectType() const override { return 4060; }
  // A source of format 17 or 47 through the filter's SetSrc (its status); null detaches (0);
  // any other format: -1, the stage keeps the source it had.
  int16_t SetSrc(VekEImageServer* src) override;
  // A source of another format: -1. Else the window (two pixels and two lines of margin when
  // active) and the base's open status.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line, filtered when active and dst is not null. The base's status; a failure
  // leaves the line count where it was.
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  // The source's keys; an active stage folds 4060 and the strength in, and grows the region
  // rectangle by 2 on every side.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // ---- added slot ----
  // m_Level. 0.
  virtual int16_t Set(int32_t level);

  // One line of count pixels from the five lines rows[-2..2] (each readable two pixels
  // beyond either end), pixel stride `stride` values (1: format 17, 3: format 47; only the
  // first value of a pixel is filtered, the others are copied from rows[0]). Colour address a
  // of the first pixel; addresses outside 0..3 copy rows[0] unchanged. level >= 1.
  static void FilterLine(uint16_t* dst, const uint16_t* const* rows, int32_t count, int32_t stride, int32_t address,
                         int32_t level);
  // One sample c with its eight same-colour neighbours n.
  static uint16_t FilterSample(int32_t c, const int32_t n[8], int32_t level);
  // FilterLine on format 17 lines takes eight samples at a time where the processor has AVX2
  // (GCC builds), the same results; false: one sample at a time. Set it before reads start.
  static inline bool s_bEightSamples = true;

  int32_t m_Level = 0;
  _VEKZRECT m_Rect{0, 0, 0, 0};
  int32_t m_CurrentLine = 0;

 private:
  bool IsKnownFormat() const;
};
