// Rows of 3-byte pixels widened to 4 bytes for the inputs that hand out 32-bit lines, and
// 8-bit samples scaled to 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

// n pixels of three bytes into four: the three bytes in their order (swap false) or with
// the first and the third exchanged (red, green, blue into blue, green, red; swap true), then
// the fourth byte. With a byte shuffle where the processor has one, four pixels a step.
void VekEInputWidenRow(const uint8_t* row, int32_t n, bool swap, uint8_t fourth, uint8_t* out);

// n bytes v into 16-bit samples v x maximum / 255 (truncated, then cut to 16 bits): sixteen a
// step by multiplications where the maximum is at most 65535 (v x (maximum / 255) plus
// v x (maximum % 255) / 255, each within 16 bits), else through VekEInputScaleBytesReference.
void VekEInputScaleBytes(const uint8_t* in, size_t n, uint32_t maximum, uint16_t* out);
// The same through a table of the 256 levels, a byte at a time.
void VekEInputScaleBytesReference(const uint8_t* in, size_t n, uint32_t maximum, uint16_t* out);
