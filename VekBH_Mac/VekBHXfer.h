// Block and pixel scrambling behind a password.
//
// VekBHXferTable turns a password into a permutation of the MCUs of an image whose entries
// also give each block a turn by a multiple of 90 degrees; the coefficient write buffer
// undoes it while decoding. VekBHXferPixels builds position and shift tables for 8 x 8 pixel
// blocks and exchanges the blocks of a tiled buffer. Tables are plain data of one owner.
#pragma once

#include <cstdint>

#include "VekBHJpegTypes.h"
#include "VekZRect.h"

class VekZTccb;

class VekBHXferTable {
 public:
  VekBHXferTable() = default;
  virtual ~VekBHXferTable() { delete[] m_items; }
  VekBHXferTable(const VekBHXferTable&) = delete;
  VekBHXferTable& operator=(const VekBHXferTable&) = delete;

  // The table of count MCUs from the password; false when memory is short or count < 1.
  bool Initialize(const char* password, int32_t count);
  // The pattern of the next entry (value & 3), then the next entry; wraps.
  int32_t GetRandBlockPattern();
  // The inverse pattern of the next entry; wraps.
  int32_t GetRandBlockPatternR();
  // Turns a block in place: 1 by 90 degrees clockwise, 2 by 180, 3 by 270; others: nothing.
  static void XferBlockData(int16_t* block, int32_t pattern);

  int32_t* m_items = nullptr;
  int32_t m_size = 0;
  int32_t m_next = 0;
};

class VekBHXferPixels {
 public:
  virtual ~VekBHXferPixels() = default;
  // Owned int32 arrays of w x h entries (free with delete[]); null for an empty grid or
  // when memory is short.
  static int32_t* MakeXferTable(const uint8_t* password, int32_t length, int32_t w, int32_t h);
  static int32_t* MakeXferTableR(const uint8_t* password, int32_t length, int32_t w, int32_t h);
  static int32_t* MakeShiftTable(const uint8_t* password, int32_t length, int32_t w, int32_t h);
  static int32_t* Rotate90(int32_t w, int32_t h);
  static int32_t* Rotate180(int32_t w, int32_t h);
  // x rounded to a multiple of 8: up for x >= 0, down (towards minus infinity) below.
  static int32_t Normalize(int32_t x);
  // A new buffer of image's section holding the scrambled (mode != 0) or unscrambled copy of
  // image's whole 8 x 8 blocks of rect (empty: the valid rectangle); null on failure.
  static VekZTccb* Xfer(uint8_t mode, const uint8_t* password, int32_t length, VekZTccb* image, const VekZRect& rect);
};
