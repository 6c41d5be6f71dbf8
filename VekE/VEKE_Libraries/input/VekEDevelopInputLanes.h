// The develop inputs' per-pixel work in fast forms, each giving exactly the numbers of the
// plain form it stands for (which stays beside it, for processors and values it does not
// take, and for the tests that compare the two):
//  - VekEDevelopConvertTable: the front conversion of the colour profile (the table, then the
//    fixed-point matrix) as three per-channel tables of the matrix columns times the table,
//    so that a pixel costs three lookups and two additions (four pixels a step with AVX2);
//  - VekEDevelopGradationAvx2: the intermediate gradation of unsigned pixels eight pixels at a
//    time (AVX2, chosen at run time), the mean taken through a rounded-up reciprocal instead of
//    a division;
//  - VekEDevelopGradationPlanes: the same gradation on the line window of an input, each window
//    line split into blue, green and red planes once when it enters the window, sixteen pixels
//    at a time in 16-bit lanes (where every sample is at most 4095, so that sums of sixteen
//    stay within 16 bits), the neighbours two at a time and the means by 16-bit integer
//    reciprocals with one correction.
#pragma once

#include <cstdint>
#include <vector>

#include "VekZTypes.h"

class VekEDevelopConvertTable {
 public:
  // The largest table top taken (entries 0..4095): larger tables go the plain way.
  static constexpr int32_t kMaxTop = 4095;

  // The front conversion of count pixels in place, the plain way: T the profile's front table
  // with top t (samples above t take T[t]), K its fixed-point matrix (scaled by 1024).
  static void ConvertReference(const uint16_t* T, int32_t t, const int32_t* K, _VEKZPIXEL48* pixels, int32_t count);

  // Makes the tables ready for T, t and K (rebuilt only when these differ from the last
  // ones): false when the table is too large or a sum of the matrix could leave 32 bits,
  // then the plain form is to be used.
  bool Prepare(const uint16_t* T, int32_t t, const int32_t* K);
  // The conversion of count pixels in place through the prepared tables, four pixels a step
  // where the processor has AVX2.
  void Convert(_VEKZPIXEL48* pixels, int32_t count) const;
  // The same numbers in the former form, one pixel a step.
  void ConvertOneByOne(_VEKZPIXEL48* pixels, int32_t count) const;

  // 8-bit rows converted straight: the prepared conversion of rows first widened through
  // levels (levels[c][v] the 16-bit sample of byte v in channel c: blue, green, red), folded
  // into one table of 256 entries a channel. PrepareBytes after Prepare answered true (the
  // byte tables are rebuilt only when the levels or the prepared tables changed);
  // ConvertBytes writes count pixels from in (three bytes a pixel) to dst, the numbers of
  // widening then Convert.
  void PrepareBytes(const uint16_t (&levels)[3][256]);
  void ConvertBytes(const uint8_t* in, _VEKZPIXEL48* dst, int32_t count) const;
  // The same numbers in the former form, two pixels a step (one at a time without SSE2);
  // ConvertBytes takes four pixels a step where the processor has AVX2.
  void ConvertBytesPairs(const uint8_t* in, _VEKZPIXEL48* dst, int32_t count) const;
  // The 16-bit levels of bytes v x maximum / 255 per channel (the widening of the inputs).
  static void MakeLevels(uint32_t maximumB, uint32_t maximumG, uint32_t maximumR, uint16_t (&levels)[3][256]);
  // PrepareBytes with the levels of these maxima, made only when the maxima or the prepared
  // tables changed since the last call (a decode asks once a line with the same maxima).
  void PrepareBytesForMaxima(uint32_t maximumB, uint32_t maximumG, uint32_t maximumR);

 private:
  struct Entry {
    alignas(16) int32_t v[4];
  };
  bool m_bReady = false;
  int32_t m_Top = -1;
  int32_t m_K[9] = {};
  std::vector<uint16_t> m_Front;  // the table the entries were made from
  std::vector<Entry> m_Entries;   // (t + 1) entries per channel: blue, green, red
  bool m_bBytesReady = false;
  uint16_t m_Levels[3][256] = {};
  bool m_bMaximaKnown = false;  // the byte tables are those of m_Maxima's levels
  uint32_t m_Maxima[3] = {};
  std::vector<Entry> m_ByteEntries;  // 256 entries per channel: blue, green, red
};

// The planes of the window lines of the gradation (radius 7) for one width: a line loaded as
// it enters the window, the gradation of the centre line of rows first .. first + 14 from the
// planes when all of them are held. Only on processors with AVX2 (Reset answers false
// elsewhere).
class VekEDevelopGradationPlanes {
 public:
  static constexpr int32_t kRadius = 7;
  static constexpr int32_t kLines = 2 * kRadius + 1;
  // Room for lines of width pixels (the output width and the radius on either side): false
  // without AVX2, for a width below 2 * kRadius + 1 or a failed allocation.
  bool Reset(int32_t width);
  void Release();
  bool IsReady() const { return m_Width > 0; }
  // Window row row, whose pixels are at line, into its planes.
  void Load(int32_t row, const _VEKZPIXEL48* line);
  // width pixels into blue, green and red planes, eight at a time where the processor has
  // AVX2; the answer is every sample or'ed together. SplitLineReference: one pixel at a time.
  static uint16_t SplitLine(const _VEKZPIXEL48* line, int32_t width, uint16_t* b, uint16_t* g, uint16_t* r);
  static uint16_t SplitLineReference(const _VEKZPIXEL48* line, int32_t width, uint16_t* b, uint16_t* g, uint16_t* r);
  // Whether rows first .. first + 14 are held, each loaded from lines[k] (the window's lines,
  // addressed from their first pixel) and none above 4095.
  bool Holds(int32_t first, _VEKZPIXEL48* const* lines) const;
  // The gradation of the centre row of first .. first + 14 into dst (width - 14 pixels).
  void Interpolate(_VEKZPIXEL48* dst, int32_t first);
  // True (the default): the neighbours are taken two at a time before the test whether any
  // pixel of the sixteen still takes them, the centre of the horizontal pass, taken twice,
  // is read once, and the means are 16-bit integer quotients; false: the former form, one
  // neighbour a step and the means through float reciprocals. The same numbers.
  bool m_bPairs = true;

 private:
  int32_t m_Width = 0;
  int32_t m_Stride = 0;  // samples per plane, with room to read sixteen past the width
  std::vector<uint16_t> m_Planes;  // kLines slots of three planes, then three work planes
  int32_t m_Row[kLines] = {};
  const _VEKZPIXEL48* m_Source[kLines] = {};
  bool m_Small[kLines] = {};
};

namespace VekEDevelopGradationAvx2 {
// Whether the processor runs the eight-pixel form.
bool Available();
// Whether the eight-pixel form takes this radius.
inline bool Takes(int32_t radius) { return radius >= 1 && radius <= 7; }
// The intermediate gradation of unsigned pixels, arguments as InterpolateGradation's;
// only when Available() and Takes(radius).
void Interpolate(_VEKZPIXEL48* dst, _VEKZPIXEL48* const* lines, int32_t count, int32_t radius, _VEKZPIXEL48* work);
}  // namespace VekEDevelopGradationAvx2
