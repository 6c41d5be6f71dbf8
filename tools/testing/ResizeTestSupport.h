// Shared by the tests of the resize stages (here and in detailfilters): the keys a stage must
// make over a source that folds 0x5151 into the key and 0x2727 into a non-zero area key.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VekEImageServer.h"
#include "VekZCacheManKey.h"
#include "VekZRect.h"

// The stage's keys: the source's, then the stage's own key (the values folded in order) into
// both keys; the area grows from area to grown. A zero area key leaves both as they were.
inline void ExpectResizeKeys(const VekEImageServer& stage, const std::vector<int32_t>& own, const VekZRect& area,
                             const VekZRect& grown) {
  VekZCacheManKey ownKey;
  for (const int32_t v : own) ownKey.SetINT32(v);
  VekZCacheManKey want;
  want.SetINT32(0x5151);
  want.SetKey(ownKey);
  VekZCacheManKey wantArea(1);
  wantArea.SetINT32(0x2727);
  wantArea.SetKey(ownKey);

  VekZCacheManKey key, areaKey(1);
  VekZRect rect = area;
  ASSERT_EQ(stage.GetCacheManKey(&key, &areaKey, &rect), 0);
  EXPECT_EQ(key, want);
  EXPECT_EQ(areaKey, wantArea);
  EXPECT_EQ(rect, grown);
  VekZCacheManKey zero;
  VekZRect kept = area;
  ASSERT_EQ(stage.GetCacheManKey(&key, &zero, &kept), 0);
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(kept, area);
}
