// Helpers of the styled-text tests: byte texts, stored forms through memory storages, and a
// run with fixed metrics so that line arithmetic can be checked without a font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VekZStorageMemory.h"
#include "VekZStyledText.h"

namespace styledtext {

using Bytes = std::vector<uint8_t>;

inline std::string Str(const VekZString& s) { return std::string(static_cast<const char*>(s)); }

template <class T>
Bytes Stored(const T& value) {
  VekZStorageMemoryWrite storage;
  if (value.Serialize(storage) != 0) return {};
  const unsigned char* p = storage.GetPointer();
  return p ? Bytes(p, p + storage.GetLength()) : Bytes();
}

// Reads the bytes into target; the status, and in *consumed how many bytes were read.
template <class T>
int16_t Load(T& target, const Bytes& bytes, int32_t* consumed = nullptr) {
  VekZStorageMemBrowse view(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const int16_t status = target.Reconstruction(view);
  if (consumed) *consumed = view.GetMarker();
  return status;
}

inline VekZTextStyle Style(const char* font, uint32_t point, uint32_t bits = 0) {
  VekZTextStyle style;
  style.SetFontName(font).SetPoint(point).SetStyleBits(bits);
  return style;
}

// Fixed metrics: every byte of a character is 10 pixels along the line; across it a run is
// as thick as its point size (ascent alone: four fifths of it). Vertical extents use the same
// advance, so a turned run is as long as it is wide horizontally.
class MetricRun : public VekZStyledText {
 public:
  static VekZStyledText* Create() { return new MetricRun(); }
  static VekZStyledText* Copy(const VekZStyledText& source) {
    auto* run = new MetricRun();
    run->CopyFrom(source);
    return run;
  }

  Size GetSize(uint8_t vertical, uint8_t fullHeight, double) const override {
    const int32_t thick = static_cast<int32_t>(fullHeight ? GetStyle().GetPoint() : GetStyle().GetPoint() * 4 / 5);
    const int32_t length = 10 * GetByteLength();
    return vertical ? Size{thick, length} : Size{length, thick};
  }
  int32_t CharOffsetToPixelOffset(int32_t c, uint8_t, double) const override { return 10 * CharToByteLength(c + 1); }
  int32_t PixelOffsetToCharOffset(int32_t p, uint8_t, double, uint8_t* leadingEdge) const override {
    const int32_t c = ByteToCharLength(p / 10);
    const int32_t start = 10 * CharToByteLength(c);
    const int32_t width = 10 * CharToByteLength(c + 1) - start;
    if (leadingEdge) *leadingEdge = (p - start) * 2 < width;
    return c;
  }
};

// Text and style of one run a test builds a line from.
struct Piece {
  std::string text;
  VekZTextStyle style;
};

}  // namespace styledtext
