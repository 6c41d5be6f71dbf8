/*
 * Converts one pixel in place through a default profile and expects blue unchanged.
 */
#include <gtest/gtest.h>

#include "VekZColorProfile.h"
#include "VekZColorProfileConvert.h"

TEST(ColorProfileDefaults, NewProfileConvertsGreyToItself) {
  VekZColorProfile p;
  _VEKZPIXEL48 px = {10, 128, 255};
  EXPECT_EQ(p.ConvertFrontInternal(&px, 1, px.b, 0, 0), 0);
  EXPECT_EQ(px.b, 10);
}
