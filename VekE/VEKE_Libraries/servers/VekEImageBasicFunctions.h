// Static helpers of the engine shared by every image server: the size of each pixel format,
// the conversions of runs of pixels between the 8-bit and 16-bit pixel records with a value
// range on each side, and the class-name text of each object type.
//
// Conversions: source and destination hold at least count pixels (count <= 0 converts
// nothing); the source maximum S and destination maximum D give one limit per channel. No
// conversion fails or allocates. A channel whose source maximum is 0 gives 0.
// ConvertPixelFormat is reentrant; ConvertPixelFormatWithoutLimit serialises its callers
// through the spin lock of its shared table.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekEImageBasicFunctions {
 public:
  // Bytes per pixel of a pixel-format code; 0 for a code without a fixed size.
  static int32_t PixelFormat2PixelBytes(int32_t format);
  // 8 x the bytes of PixelFormat2PixelBytes.
  static int32_t PixelFormat2PixelBits(int32_t format) { return 8 * PixelFormat2PixelBytes(format); }

  // Each channel c becomes min(s, S.c) when S and D agree in the compared channels (the
  // clamp path), else min(s x D.c / S.c, D.c). The overloads differ in their alpha:
  //   24->64, 48->64: D's alpha; 48->32: the low 8 bits of D's alpha;
  //   32->64, 64->64: alpha compared and converted like a colour channel;
  //   64->32: alpha converted like a colour channel but not compared (the clamp path limits
  //   it to D's alpha).
  // 48->32 with S = 4087 and D = 255 and 32->48 with S = 255 and D = 4087 (blue, green, red)
  // take constant-divisor and table paths; their other scaled cases multiply by the
  // reciprocal of VekZDiv, which can come out one below the exact quotient.
  static void ConvertPixelFormat(const _VEKZPIXEL24* src, _VEKZPIXEL48* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL24* src, _VEKZPIXEL64* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL32* src, _VEKZPIXEL48* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL32* src, _VEKZPIXEL64* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL48* src, _VEKZPIXEL64* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL64* src, _VEKZPIXEL32* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL64* src, _VEKZPIXEL48* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL64* src, _VEKZPIXEL64* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);

  // As the 32->48 conversion with exact division, each channel on its own limits, but the
  // destination's three values are written red, green, blue.
  static void ConvertPixelFormat2RGB(const _VEKZPIXEL32* src, _VEKZPIXEL48* dst, int32_t count,
                                     _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax);

  // Rounding 48->32 conversion without clamping the result, for sources whose values do not
  // exceed S: each colour channel becomes ((S.c - 1) / 2 + s x D.c) / S.c, stored as its low
  // 8 bits; alpha is the low 8 bits of D's alpha. With every colour maximum at most 4095 the
  // values come from a table shared by all callers (rebuilt when the maxima change; a source
  // value above S.c is taken as S.c); above that through VekZDiv's reciprocal.
  static void ConvertPixelFormatWithoutLimit(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst, int32_t count,
                                             _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax);

  // The constant, zero-terminated class-name text of an object type (Shift-JIS bytes), or
  // null for a code without an entry.
  static const char* GetClassNameString(int32_t objectType);
  // The number of entries of the class-name table, and the code of entry i (0 <= i < count).
  static int32_t GetClassNameCount();
  static int32_t GetClassNameCode(int32_t index);
};
