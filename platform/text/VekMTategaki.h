// Vertical text: the font's tate shift (the code distance from a character to its vertical
// form), and the helper that cuts a run into upright two-byte segments and rotated (or
// forced upright) single-byte segments, and measures, draws and hit-tests them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "VekMText.h"

class VekMTategaki {
 public:
  // Characters with a vertical form, by second byte, for first bytes 0x81, 0x82 and 0x83.
  static const std::array<uint8_t, 256> _tate_81xx;
  static const std::array<uint8_t, 256> _tate_82xx;
  static const std::array<uint8_t, 256> _tate_83xx;

  explicit VekMTategaki(int16_t fontID);
  explicit VekMTategaki(const unsigned char* fontName);

  void GetTateShiftValue(int16_t fontID);
  // Family resources do not exist on this platform: no handle and resNotFound.
  static OSErr GetFontFamilyResource(int16_t fontID, Handle* family);
  // The shift from a family record's 'tate' extension entry; -1 for none. The record is
  // checked against its size: entries outside it are not read.
  static int32_t GetTateShift(Handle family);
  static int32_t GetTateShift(const uint8_t* record, int32_t size);
  // Whether the two-byte character has a vertical form.
  static bool HasVerticalForm(uint8_t first, uint8_t second);

  int32_t m_tateShift;
};

struct SHelperData {
  bool twoByte;
  char* text;
  uint32_t byteLength;
  uint32_t charCount;
};

class VekMTextTategakiHelper {
 public:
  explicit VekMTextTategakiHelper(const VekMText& run);
  // The same with a given shift (the font's own is taken by the other constructor).
  VekMTextTategakiHelper(const VekMText& run, int32_t tateShift);
  ~VekMTextTategakiHelper();
  VekMTextTategakiHelper(const VekMTextTategakiHelper&) = delete;
  VekMTextTategakiHelper& operator=(const VekMTextTategakiHelper&) = delete;

  int32_t GetCount() const { return int32_t(m_segments.size()); }
  // 1-based.
  const SHelperData& GetSegment(int32_t i) const { return m_segments[size_t(i - 1)]; }

  SDimension32 CalcDrawSizeAndAscent(int32_t i, double zoom, int32_t& ascent);
  SDimension32 CalcDrawSize(int32_t i, double zoom);
  void Draw(int32_t i, int32_t x, int32_t y, double zoom);
  int32_t CharOffsetToPixel(int32_t i, int32_t offset, bool leading, double zoom);
  int32_t PixelToCharOffset(int32_t i, int32_t pixel, bool& leading, double zoom);

  std::vector<SHelperData> m_segments;
  VekMTextStyle m_style;

 private:
  void Build(const VekMText& run, int32_t shift);
};
