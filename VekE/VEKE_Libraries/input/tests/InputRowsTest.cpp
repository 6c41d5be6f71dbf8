// Rows of 3-byte pixels widened to 4 bytes, against a plain per-pixel model: every length up
// to a few shuffle steps (so that the shuffled part and the tail meet at every place), in
// the order kept and exchanged, from a row start that is not aligned, and with nothing
// written past the row.
#include <cstdint>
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

}  // namespace
