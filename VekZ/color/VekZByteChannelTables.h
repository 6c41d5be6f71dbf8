// VekZByteChannelTables: byte tables that map the channels of 48-bit pixels to 32-bit ones.
#pragma once

#include <cstdint>

// One byte table a channel for 48-bit blue-green-red pixels, each channel held to last before
// its lookup, and the alpha byte: the 32-bit pixel's bytes from the low one up are blue's,
// green's and red's entries and alpha.
struct VekZByteChannelTables {
  const uint8_t* b = nullptr;
  const uint8_t* g = nullptr;
  const uint8_t* r = nullptr;
  uint32_t last = 0;  // each table's last index
  uint8_t alpha = 0;
};
