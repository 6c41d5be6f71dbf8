// Rows of 3-byte pixels widened to 4 bytes for the inputs that hand out 32-bit lines.
#pragma once

#include <cstdint>

// n pixels of three bytes into four: the three bytes in their order (swap false) or with
// the first and the third exchanged (red, green, blue into blue, green, red; swap true), then
// the fourth byte. With a byte shuffle where the processor has one, four pixels a step.
void VekEInputWidenRow(const uint8_t* row, int32_t n, bool swap, uint8_t fourth, uint8_t* out);
