// Static operations on bitmaps (VekZDIB): BMP files, channel tools, flips and rotation, and
// 3 x 3 neighbourhood filters. Never instantiated; no locks (the caller owns the bitmaps).
//
// Statuses: 0 success; -10001 a (source) bitmap that is not alive; -10002 a bad bit count,
// unequal sizes or a run-length stream that cannot be decoded; -10005 a BMP file that is not
// one or is cut short; -10316 memory for the file or the bitmap cannot be had; storage
// statuses pass through unchanged.
//
// Channel masks select blue 0x000000FF, green 0x0000FF00, red 0x00FF0000 and alpha
// 0xFF000000 (alpha only where both bitmaps are 32-bit). Two-image forms take the
// destination first; a destination that is not alive is created from the source's size.
#pragma once

#include <cstdint>

#include "VekZDIB.h"
#include "VekZPixel32.h"
#include "VekZRect.h"

class VekZStorage;

class VekZDIBTools {
 public:
  VekZDIBTools() = delete;

  // "BM": the first two bytes of every BMP file.
  static const unsigned char bmpHeader[2];

  // ---- BMP files --------------------------------------------------------------------------
  // Appends the BMP file of the bitmap at the storage's position.
  static int16_t WriteBMP(const VekZDIB& dib, VekZStorage& storage);
  // Reads a whole BMP file from the storage's position (40-, 108-, 124- and 12-byte info
  // headers; uncompressed, bit-field and run-length data) into the bitmap.
  static int16_t ReadBMP(VekZDIB& dib, VekZStorage& storage);
  // Converts the eleven fields of a 40-byte info header between host and file (little-endian)
  // order; nothing on a little-endian host. Null is ignored.
  static void ConvertEndian(tagVEK_WBITMAPINFOHEADER* header);

  // ---- Channel tools (24- and 32-bit bitmaps) --------------------------------------------------
  static int16_t DoFill(VekZDIB& dib, const VekZPixel32& colour, uint32_t mask);
  static int16_t DoFill(VekZDIB& dib, const VekZRect& rect, const VekZPixel32& colour,
                        uint32_t mask);
  static int16_t DoCopy(VekZDIB& dst, const VekZDIB& src, uint32_t mask);
  static int16_t DoReverse(VekZDIB& dst, const VekZDIB& src, uint32_t mask);
  static int16_t DoReverse(VekZDIB& dib, uint32_t mask);
  // Each channel whose table is not null becomes table[value]; alpha is never touched.
  static int16_t DoTableConvertBGR(VekZDIB& dib, const unsigned char* blue,
                                   const unsigned char* green, const unsigned char* red);
  static int16_t DoTableConvertBGR(VekZDIB& dib, const unsigned char* table, uint32_t mask);
  // table[i] = trunc(255 * (i / 256)^gamma), clamped to 0..255.
  static void MakeGammaTable(double gamma, unsigned char* table);
  static int16_t DoGammaBGR(VekZDIB& dst, const VekZDIB& src, double blue, double green,
                            double red);
  static int16_t DoGammaBGR(VekZDIB& dib, double blue, double green, double red);
  static int16_t DoGammaBGR(VekZDIB& dst, const VekZDIB& src, double gamma, uint32_t mask);
  static int16_t DoGammaBGR(VekZDIB& dib, double gamma, uint32_t mask);
  // Gamma on the byte HSV form of each pixel (hue, saturation, value).
  static int16_t DoGammaHSV(VekZDIB& dst, const VekZDIB& src, double hue, double saturation,
                            double value);
  static int16_t DoGammaHSV(VekZDIB& dib, double hue, double saturation, double value);
  static int16_t DoGammaHSV(VekZDIB& dst, const VekZDIB& src, double gamma, uint32_t mask);
  static int16_t DoGammaHSV(VekZDIB& dib, double gamma, uint32_t mask);

  // ---- Flips and rotation ----------------------------------------------------------------------
  static int16_t DoFlipVertical(VekZDIB& dib);
  static int16_t DoFlipHorizontal(VekZDIB& dib);
  // Angle in units of pi / 32768 (0x4000 a quarter turn, counter-clockwise as displayed).
  static int16_t DoRotate(VekZDIB& dst, const VekZDIB& src, const VekZPixel32& fill,
                          uint16_t angle);

  // ---- 3 x 3 filters (destination and source must be different bitmaps) ------------------------
  static int16_t DoAverage(VekZDIB& dst, const VekZDIB& src, uint32_t mask);
  static int16_t DoAverage(VekZDIB& dib, uint32_t mask);
  static int16_t DoSharp(VekZDIB& dst, const VekZDIB& src, uint32_t mask);
  static int16_t DoSharp(VekZDIB& dib, uint32_t mask);
  static int16_t DoEmboss(VekZDIB& dib, uint32_t mask);
};
