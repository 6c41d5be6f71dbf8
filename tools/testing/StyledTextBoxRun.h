// A styled-text run with fixed metrics that draws: every byte is 10 pixels along the line and
// a run is as thick as its point size (ascent alone: four fifths of it), both times the
// scale; into a tiled buffer it draws a solid box of its colour (blue, green, red from the low
// bytes of the style's components) with alpha 255. For tests of objects that rasterise
// documents without a font.
#pragma once

#include <cmath>
#include <cstdint>

#include "VekZStyledText.h"
#include "VekZStyledTextDocument.h"
#include "VekZTccb.h"

namespace styledtext {

class BoxRun : public VekZStyledText {
 public:
  static VekZStyledText* Create() { return new BoxRun(); }
  static VekZStyledText* Copy(const VekZStyledText& source) {
    auto* run = new BoxRun();
    run->CopyFrom(source);
    return run;
  }
  // The creators of a document whose runs are all box runs.
  static void Install(VekZStyledTextDocument& document) { document.SetCreatorFunc(&Create, &Copy); }

  Size GetSize(uint8_t vertical, uint8_t fullHeight, double scale) const override {
    const double point = fullHeight ? GetStyle().GetPoint() : GetStyle().GetPoint() * 4 / 5;
    const int32_t thick = static_cast<int32_t>(std::lround(point * scale));
    const int32_t length = static_cast<int32_t>(std::lround(10.0 * GetByteLength() * scale));
    return vertical ? Size{thick, length} : Size{length, thick};
  }
  int32_t CharOffsetToPixelOffset(int32_t c, uint8_t, double scale) const override {
    return static_cast<int32_t>(std::lround(10.0 * CharToByteLength(c + 1) * scale));
  }
  using VekZStyledText::Draw;
  void Draw(const VekZRect& rect, uint8_t, double, VekZTccb* tccb) const override {
    const VekZTextStyle& s = GetStyle();
    const uint8_t px[4] = {static_cast<uint8_t>(s.GetColor_Blue()), static_cast<uint8_t>(s.GetColor_Green()),
                           static_cast<uint8_t>(s.GetColor_Red()), 255};
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x) tccb->SetPixel(x, y, px);
  }
};

}  // namespace styledtext
