// The save table of a container file: first matches, growth, element entries.
#include <gtest/gtest.h>

#include "VekZTccbSaveTbl.h"

namespace {

// Fills one table with handle entries and then element entries, and checks that lookups and
// changes act on the first match only. Misses on the empty table come first, because the later
// steps build on the entries left by the earlier ones.
TEST(SaveTable, FirstMatchWinsAndTheTableGrows) {
  VekZTccbSaveTbl table;
  int32_t location = 0, handle = 0;
  EXPECT_EQ(-1, table.ScanLocation(5, &location));
  // Each handle from 0 to 1499 is entered twice: handle 7 at i = 7 with location 700 and at i =
  // 1507 with location 150700.
  EXPECT_EQ(-1, table.ModifyHandle(5, 6));
  // Past the first 1024 entries the array grows.
  for (int32_t i = 0; i < 3000; ++i) ASSERT_EQ(0, table.SetElement(i % 1500, 100 * i));
  EXPECT_EQ(3000, table.GetHandleCount());
  ASSERT_EQ(0, table.ScanLocation(7, &location));
  EXPECT_EQ(700, location) << "the first entry of a handle entered twice";
  ASSERT_EQ(0, table.ScanHandle(100 * 2999, &handle));
  EXPECT_EQ(1499, handle);
  ASSERT_EQ(0, table.ModifyHandle(7, 9999));
  ASSERT_EQ(0, table.ScanLocation(7, &location));
  EXPECT_EQ(100 * 1507, location) << "only the first entry changed";
  ASSERT_EQ(0, table.ScanHandle(700, &handle));
  EXPECT_EQ(9999, handle);

  auto* a = reinterpret_cast<VekZTccbElement*>(0x1000);
  auto* b = reinterpret_cast<VekZTccbElement*>(0x2000);
  VekZTccbElement* found = nullptr;
  EXPECT_EQ(-1, table.ScanTccbElement(1, &found));
  // Entry 150 alone holds b, so changing the first a touches location 0 and leaves location 1 with
  // a.
  for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(0, table.SetElement(i == 150 ? b : a, i));
  ASSERT_EQ(0, table.ScanTccbElement(150, &found));
  EXPECT_EQ(b, found);
  ASSERT_EQ(0, table.ModifyTccbElement(a, b));
  ASSERT_EQ(0, table.ScanTccbElement(0, &found));
  EXPECT_EQ(b, found);
  ASSERT_EQ(0, table.ScanTccbElement(1, &found));
  EXPECT_EQ(a, found);
  EXPECT_EQ(-1, table.ModifyTccbElement(nullptr, a));
}

}  // namespace
