// Rows of 3-byte pixels widened to 4 bytes, against a plain per-pixel model: every length up
// to a few shuffle steps (so that the shuffled part and the tail meet at every place), in
// the order kept and exchanged, from a row start that is not aligned, and with nothing
// written past the row; and 8-bit samples scaled to 16 bits against v x maximum / 255.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekEInputRows.h"

namespace {

TEST(InputRows, WidenRowMatchesThePixelModel) {
  std::vector<uint8_t> source(3 * 40 + 1);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + 11);
  for (const bool swap : {false, true})
    for (int32_t n = 0; n <= 40; ++n) {
      const uint8_t* row = source.data() + 1;
      std::vector<uint8_t> out(4 * static_cast<size_t>(n) + 4, 0xEE), want(out);
      for (int32_t i = 0; i < n; ++i) {
        want[4 * i] = row[3 * i + (swap ? 2 : 0)];
        want[4 * i + 1] = row[3 * i + 1];
        want[4 * i + 2] = row[3 * i + (swap ? 0 : 2)];
        want[4 * i + 3] = 0x7B;
      }
      VekEInputWidenRow(row, n, swap, 0x7B, out.data());
      EXPECT_EQ(want, out) << "swap " << swap << ", " << n << " pixels";
    }
}

// Every byte, at every length around the sixteen-byte steps and from an unaligned start, for
// the maxima at the edges of the multiplications (remainders 0 and 254, quotients 0 and 257)
// and above 16 bits (the table's way, cut to 16 bits as before).
TEST(InputRows, ScaleBytesMatchesTheDivision) {
  std::vector<uint8_t> source(1 + 256 + 40);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 151 + 7);
  for (int v = 0; v < 256; ++v) source[1 + static_cast<size_t>(v)] = static_cast<uint8_t>(v);
  for (const uint32_t maximum : {0u, 1u, 254u, 255u, 256u, 509u, 4095u, 65279u, 65534u, 65535u, 65536u, 100000u}) {
    SCOPED_TRACE("maximum " + std::to_string(maximum));
    for (const size_t n : {0, 1, 15, 16, 17, 31, 33, 296}) {
      const uint8_t* in = source.data() + 1;
      std::vector<uint16_t> want(n + 1, 0xBEEF), got(n + 1, 0xBEEF), reference(n + 1, 0xBEEF);
      for (size_t i = 0; i < n; ++i) want[i] = static_cast<uint16_t>(uint32_t{in[i]} * maximum / 255);
      VekEInputScaleBytes(in, n, maximum, got.data());
      VekEInputScaleBytesReference(in, n, maximum, reference.data());
      EXPECT_EQ(want, got) << n << " bytes";
      EXPECT_EQ(want, reference) << n << " bytes";
    }
  }
}

}  // namespace
