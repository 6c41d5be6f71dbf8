// CFinderNumberIconFrame: a digit position of the status view, showing one picture of a
// fixed set chosen by a number (setNumber); off, it shows the set's blank picture.
//
// The four sets (index = the number; "blank" is the set's off picture, "-" no picture):
//   set 1  0-9 "num_p1_0".."num_p1_9", 10 the 0 picture, 11 blank, 12 "num_p1_b",
//          13 "num_p1_u", 14 "num_p1_F", 15 "num_p1_-"; blank "num_p1_none"
//   set 2  0, 1, 7 "num_p2_<n>", the other digits blank, 11 blank, 12 "num_p2_inch";
//          blank "num_p2_none"
//   set 3  0-9 "num_p3_+<n>", 10-19 "num_p3_-<n-10>", 20 "num_p3_+", 21 "num_p3_-";
//          blank "num_p3_none"
//   set 4  0-9 "num_p4_<n>", 21 "num_p4_-"; blank "num_p4_none"
// A number outside 0 to 21, or an index without a picture, shows nothing while on.
#pragma once

#include <array>
#include <cstdint>

#include "CFinderIconFrame.h"

class CFinderNumberIconFrame : public CFinderIconFrame {
 public:
  static constexpr int kSetSize = 25;  // entries 22 to 24 are never filled

  // Set the frame up with one of the four picture sets (off, at (0, 0)).
  void init_type1() { LoadSet(1); }
  void init_type2() { LoadSet(2); }
  void init_type3() { LoadSet(3); }
  void init_type4() { LoadSet(4); }

  // Stores n, turns the frame on and shows entry n of the set (nothing outside 0 to 21).
  void setNumber(int32_t n);
  int32_t Number() const { return number; }
  const ui::Image& SetImage(int index) const { return image[index]; }

 private:
  void LoadSet(int set);

  std::array<ui::Image, kSetSize> image;
  int32_t number = 0;
};
