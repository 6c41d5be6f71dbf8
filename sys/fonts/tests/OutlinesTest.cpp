#include <gtest/gtest.h>

#include <cstring>

#include "Fonts.h"
#include "Outlines.h"

namespace {

// Wide letters and a narrow period: a long name whose last character alone does not fit
// leaves room for nearly all of it before the "...".
class OutlinesNarrowDotEngine : public fonts::FixedMetricsEngine {
 public:
  Fixed Advance(const std::string&, int32_t, uint32_t code) override {
    return code == '.' ? Fixed(1 << 16) : Fixed(10 << 16);
  }
};

class OutlinesLongNameItem : public LOutlineItem {
 public:
  void GetDrawContentsSelf(const STableCell&, SOutlineDrawContents& contents) override {
    contents.outTextString[0] = 255;
    std::memset(contents.outTextString + 1, 'W', 255);
  }
};

}  // namespace

TEST(Outlines, CutNameStaysAPascalStringWithItsEllipsis) {
  OutlinesNarrowDotEngine engine;
  fonts::SetEngine(&engine);
  CGrafPtr saved = nullptr;
  GetGWorld(&saved, nullptr);
  GWorldPtr world = nullptr;
  Rect r{0, 0, 20, 40};
  ASSERT_EQ(NewGWorld(&world, 32, &r, nullptr, nullptr, keepLocal), noErr);
  SetGWorld(world, nullptr);
  {
    LOutlineTable table(1, SDimension16{3000, 100}, SPoint32{0, 0}, 0);
    table.InsertCols(1, 0);
    auto* item = new OutlinesLongNameItem;
    table.InsertItem(item, nullptr, nullptr, false);
    // Every width around the one where all but the last letter would fit.
    for (int16_t width = 2520; width <= 2580; ++width) {
      table.SetColWidth(width, 1, 1);
      SOutlineDrawContents contents;
      item->GetDrawContents(STableCell{1, 1}, contents);
      const unsigned char* cut = contents.prTruncatedString;
      if (std::memcmp(cut, contents.outTextString, 256) == 0) continue;
      ASSERT_GE(cut[0], 3) << "width " << width;
      EXPECT_EQ(std::memcmp(cut + cut[0] - 2, "...", 3), 0) << "width " << width;
      EXPECT_LE(StringWidth(cut), width) << "width " << width;
    }
  }
  SetGWorld(saved, nullptr);
  DisposeGWorld(world);
  fonts::SetEngine(nullptr);
}
