// VekZDMH: lossless codec for one line of 32-bit pixels.
//
// Each channel byte is replaced by its difference (modulo 256) to the same channel of the
// previous pixel; the differences are written with one fixed prefix code of 257 symbols
// (the 256 difference bytes and a run marker), and a stretch of 8 to 263 repeats of one
// difference becomes the run marker plus a count. The saved form of the tiled buffers keeps
// its tile lines in this form, so the encoded bytes are a file format:
//
//   byte 0      form: 1 compressed, 0 raw
//   raw         the n pixels as they lie in memory (Encode), or the n alpha bytes (EncodeAlpha)
//   compressed  one stream per channel, red, green, blue, alpha (EncodeAlpha: alpha only);
//               a stream is the channel's value in pixel 0, then the code bits of pixels
//               1 to n-1, most significant bit first, padded with 0 bits to a whole byte.
//
// The encoded line does not record its pixel count; the caller keeps it. A line that would
// not shrink below its raw size is stored raw.
//
// Static class; the tables are constant, every operation is re-entrant and allocates nothing.
#pragma once

#include <array>
#include <cstdint>

#include "VekZTypes.h"

class VekZDMH {
 public:
  VekZDMH() = delete;

  // Number of symbols of the code: the difference bytes 0..255 and the run marker.
  static constexpr int32_t kSymbolCount = 257;
  static constexpr int32_t kRunMarker = 256;
  // Node number of the root of the decoding tree; leaves are the symbols 0..256.
  static constexpr int32_t kRootNode = 512;

  // Encodes n pixels (all four channels) into out, which must hold 4n + 1 bytes. Returns
  // the number of bytes written: the compressed length, or 4n + 1 for the raw form; 0 when
  // n < 1 or an argument is null. Never reads past pixel n-1.
  static int32_t Encode(const _VEKZPIXEL32* pixels, unsigned char* out, int32_t n);

  // Decodes a line written by Encode into n pixels. `encodedLength` is the number of bytes
  // available at `encoded`; nothing beyond them is read. Returns the number of encoded bytes
  // consumed, or -1 when the input is damaged (it ends early, or a run or code leads past
  // pixel n-1); pixels are never written past n-1, but may be partly filled on -1.
  static int32_t Decode(_VEKZPIXEL32* pixels, const unsigned char* encoded,
                        int32_t encodedLength, int32_t n);

  // Encodes the alpha bytes of n pixels only; out must hold n + 1 bytes. Returns the
  // compressed length or n + 1 for the raw form; 0 when n < 1 or an argument is null.
  static int32_t EncodeAlpha(const _VEKZPIXEL32* pixels, unsigned char* out, int32_t n);

  // Decodes an alpha line into the alpha bytes of n pixels, leaving blue, green and red
  // untouched. Same length and damage rules as Decode.
  static int32_t DecodeAlpha(_VEKZPIXEL32* pixels, const unsigned char* encoded,
                             int32_t encodedLength, int32_t n);

  // The code: length in bits (3 to 11) and right-aligned code word of each symbol.
  static const std::array<int32_t, kSymbolCount> m_HuffCodeLength;
  static const std::array<int32_t, kSymbolCount> m_HuffCode;
  // The decoding tree, indexed by node number (257 to 512 are the inner nodes, 512 the
  // root): the node reached by a 0 bit (Child1) and by a 1 bit (Child2). Entries 0 to 256
  // are unused (-1).
  static const std::array<int32_t, kRootNode + 1> m_NodeChild1;
  static const std::array<int32_t, kRootNode + 1> m_NodeChild2;
};
