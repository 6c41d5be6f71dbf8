/*
 * Loads one of four tables of picture names into a frame and then picks a picture by number.
 * LoadSet reads the pictures once; setNumber copies the chosen one into on_image, so the drawing
 * and measuring of CFinderIconFrame work unchanged. Before a set is loaded, a number shows
 * nothing.
 */
#include "CFinderNumberIconFrame.h"

#include <string>

namespace {

constexpr int kFilled = 22;  // indices 0 to 21 may hold a picture

// One picture set: its blank picture and the picture of each index ("" none, "*" blank).
struct PictureSet {
  const char* blank;
  const char* names[kFilled];
};

// clang-format off
const PictureSet kSets[4] = {
    {"num_p1_none",
     {"num_p1_0", "num_p1_1", "num_p1_2", "num_p1_3", "num_p1_4", "num_p1_5", "num_p1_6", "num_p1_7",
      "num_p1_8", "num_p1_9", "num_p1_0", "*", "num_p1_b", "num_p1_u", "num_p1_F", "num_p1_-",
      "", "", "", "", "", ""}},
    {"num_p2_none",
     {"num_p2_0", "num_p2_1", "*", "*", "*", "*", "*", "num_p2_7", "*", "*", "", "*", "num_p2_inch",
      "", "", "", "", "", "", "", "", ""}},
    {"num_p3_none",
     {"num_p3_+0", "num_p3_+1", "num_p3_+2", "num_p3_+3", "num_p3_+4", "num_p3_+5", "num_p3_+6",
      "num_p3_+7", "num_p3_+8", "num_p3_+9", "num_p3_-0", "num_p3_-1", "num_p3_-2", "num_p3_-3",
      "num_p3_-4", "num_p3_-5", "num_p3_-6", "num_p3_-7", "num_p3_-8", "num_p3_-9", "num_p3_+",
      "num_p3_-"}},
    {"num_p4_none",
     {"num_p4_0", "num_p4_1", "num_p4_2", "num_p4_3", "num_p4_4", "num_p4_5", "num_p4_6", "num_p4_7",
      "num_p4_8", "num_p4_9", "", "", "", "", "", "", "", "", "", "", "", "num_p4_-"}},
};
// clang-format on

}  // namespace

void CFinderNumberIconFrame::LoadSet(int set) {
  // set must be 1 to 4, as the init functions pass it; it indexes kSets directly.
  const PictureSet& s = kSets[set - 1];
  // Must come before the loop, whose "*" entries copy off_image.
  off_image = ui::Image::Named(s.blank, "png");
  on_image = ui::Image();
  Off();
  setPositionXY(0, 0);
  for (int i = 0; i < kSetSize; ++i) {
    const std::string name = i < kFilled ? s.names[i] : "";
    image[i] = name.empty() ? ui::Image() : name == "*" ? off_image : ui::Image::Named(name, "png");
  }
}

void CFinderNumberIconFrame::setNumber(int32_t n) {
  // Kept as given, so Number() returns n even when it has no picture.
  number = n;
  On();
  on_image = n >= 0 && n < kFilled ? image[n] : ui::Image();
}
