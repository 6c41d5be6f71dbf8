// The sixteen-pixel form of the PGE7 filter's 48- and 64-bit lines (AVX-512 F and BW, chosen
// at run time by HasSixteen). The whole single-pixel conversion is worked out in 32-bit
// lanes: the channels down to bytes (shift or converter rows), the bytes to 8-bit HSV, the
// equaliser's blended cells, HSV back to bytes and the bytes back to 16 bits. Every step is
// the integer arithmetic of the pixel form; quotients come from single-precision divisions,
// exact here because every dividend and divisor stays below 2^24 (their sum too). So the lanes
// give the bytes of the equaliser's single-pixel Convert, with no colour table to fill. A line
// goes in chunks of 256 pixels, each in three passes (to HSV, the blends, back to pixels).
//
// The equaliser's cells are looked up through packed tables built once per configured
// filter: for each kind in use, word (row << 8 | x) * 17 + cell holds entry x of the cell in
// the row and in the next row (the non-hue next row stops at the last one, the hue rows
// wrap), the 17th word of a group repeating the 16th; so the two words from a cell's on hold
// the four entries a blend reads and one gather serves one blend. 272 KB for each of
// saturation and value, 136 KB for hue.
#pragma once

#include <cstdint>
#include <memory>

#include "VekFPixel.h"
#include "VekZPGEqualizer.h"

namespace vekfpge7 {

class LaneTables {
 public:
  // From a configured equaliser and the converters of OpenNMY (null: the shift forms). False
  // when memory for the tables cannot be had.
  bool Build(const VekZPGEqualizer& equalizer, const VekFPixel24to48* in, const VekFPixel48to24* out);
  // Whether these tables were built with these converters.
  bool Serves(const VekFPixel24to48* in, const VekFPixel48to24* out) const { return in == m_pIn && out == m_pOut; }

  // Packed cells of hue (16 rows), saturation and value (32 rows): null for a kind the
  // equaliser leaves alone.
  std::unique_ptr<uint16_t[]> m_Cells[3];
  // With converters: channel c's byte of v at m_Down[c * 4096 + min(v, 4095)] (255 above
  // 4087), four bytes of padding for the gathers; the 16-bit value of byte x at
  // m_Back[c * 256 + x].
  bool m_bTables = false;
  uint8_t m_Down[3 * 4096 + 4] = {};
  uint32_t m_Back[3 * 256] = {};

 private:
  const VekFPixel24to48* m_pIn = nullptr;
  const VekFPixel48to24* m_pOut = nullptr;
};

// Whether the processor runs the sixteen-pixel form.
bool HasSixteen();

// Filters count pixels of words (3 or 4) 16-bit words in place; a fourth word is never
// written. Only where HasSixteen.
void FilterSixteen(const LaneTables& tables, uint16_t* pixels, int32_t count, int32_t words);

}  // namespace vekfpge7
