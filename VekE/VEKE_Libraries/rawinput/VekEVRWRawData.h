// The three forms of VRW raw data, chosen by the Compression value of IFD 0: one 16-bit
// big-endian word per sample (1), two 12-bit samples packed into three bytes (32773; never
// PackBits in these files) and Huffman-coded differences (any other value; see
// VekEVRWExpander.h). Helpers shared by every reader of the first two forms.
#pragma once

#include <cstdint>

struct VekEVRWRawData {
  enum : int32_t { kCompressionNone = 1, kCompressionPacked = 32773 };

  // Whether a Compression value is read row by row (uncompressed or packed).
  static bool IsRowForm(int32_t compression) {
    return compression == kCompressionNone || compression == kCompressionPacked;
  }
  // Bytes of one packed row of width samples (rows start on byte boundaries).
  static int64_t PackedRowBytes(int64_t width) { return (12 * width + 7) / 8; }
  // Where a run of samples starting at column x begins within a packed row, and how many
  // bytes it spans: an odd x starts at its pair's first byte (the sample is the pair's
  // second).
  static int64_t PackedRunOffset(int64_t x) { return (x & 1) ? (12 * x + 19) / 8 - 3 : (12 * x + 7) / 8; }
  static int64_t PackedRunBytes(int64_t x, int64_t count) {
    return (x & 1) ? (12 * count - 5) / 8 + 3 : (12 * count + 7) / 8;
  }
  // Unpacks count samples from src (PackedRunBytes(x, count) bytes from PackedRunOffset(x));
  // startsOdd: the first sample is the second of the pair at src.
  static void UnpackPacked12(const uint8_t* src, bool startsOdd, uint16_t* dst, int32_t count);
  // Uncompressed samples: count big-endian words into host order.
  static void UnpackWords(const uint8_t* src, uint16_t* dst, int32_t count);
  // The same in place: count big-endian words at words into host order, thirty-two words a step
  // where the processor has AVX2 (x86-64 builds), else (or with lanes false) a word at a time.
  static void WordsToHostOrder(uint16_t* words, int64_t count, bool lanes = true);
};
