// The fast-access table: building from element lists, block records, hashes and key, the
// reduction, comparison and the changed area. Hashes and keys are computed by the model of
// CopyPenModel.h, not taken from the code.
#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CopyPenModel.h"
#include "VekZPixelCopyMgr.h"

using copypen_model::AppendTo;
using copypen_model::Build;
using copypen_model::BlockHash;
using copypen_model::Key;
using copypen_model::Rec;
using Table = VekZPixelCopyMgr::VekZPixelCopyFastAccess;

namespace {

int32_t I32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
int16_t I16(const unsigned char* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint64_t U64(const unsigned char* p) {
  uint32_t lo, hi;
  std::memcpy(&lo, p, 4);
  std::memcpy(&hi, p + 4, 4);
  return uint64_t{lo} | uint64_t{hi} << 32;
}

// The records of the block at the table entry, read from the stream.
std::vector<Rec> BlockRecords(const Table& t, int32_t column, int32_t row) {
  std::vector<Rec> out;
  const int32_t at = t.GetEntry(column, row);
  if (at < 0) return out;
  const unsigned char* s = t.GetStream() + at;
  const int32_t n = I32(s);
  const unsigned char* p = s + 16;
  for (int32_t i = 0; i < n; ++i) {
    Rec r{I16(p), I16(p + 2), {}};
    const int32_t ns = I16(p + 4);
    for (int32_t k = 0; k < ns; ++k) r.sources.push_back({I16(p + 6 + 6 * k), I16(p + 8 + 6 * k), I16(p + 10 + 6 * k)});
    p += 6 + 6 * ns;
    out.push_back(r);
  }
  return out;
}


bool SameRecords(const std::vector<Rec>& a, const std::vector<Rec>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].sources.size() != b[i].sources.size()) return false;
    for (size_t k = 0; k < a[i].sources.size(); ++k) {
      const auto &s = a[i].sources[k], &o = b[i].sources[k];
      if (s.x != o.x || s.y != o.y || s.w != o.w) return false;
    }
  }
  return true;
}

}  // namespace

TEST(CopyPenTable, OneElementTable) {
  const std::vector<Rec> records = {{10, 20, {{5, 6, 4096}}}};
  const Table t = Build(records);
  EXPECT_EQ(28, t.GetStreamSize());
  // The grid rule: (10 + 47) / 48 + 1 columns, (20 + 84) / 85 + 1 rows.
  EXPECT_EQ(2, t.m_Columns);
  EXPECT_EQ(2, t.m_Rows);
  EXPECT_EQ(0, t.m_FirstColumn);
  EXPECT_EQ(0, t.m_FirstRow);
  EXPECT_EQ(1, t.m_BlockRecords);
  EXPECT_EQ(1, t.m_ElmRecords);
  ASSERT_EQ(0, t.GetEntry(0, 0));
  const unsigned char* s = t.GetStream();
  EXPECT_EQ(1, I32(s));
  EXPECT_EQ(28, I32(s + 4));
  EXPECT_EQ(BlockHash(records), U64(s + 8));
  EXPECT_EQ(uint64_t{0xe000000180001001}, U64(s + 8));
  EXPECT_EQ(Key({records}), t.m_Key.m_Key);
  EXPECT_EQ(uint64_t{0x4000080060000001}, t.m_Key.m_Key);
  EXPECT_TRUE(SameRecords(records, BlockRecords(t, 0, 0)));
  EXPECT_TRUE(t.IsNonEmpty());

  // At factor 2: target (5, 10), source (2, 3) of weight 4096.
  const Table half = Build(records, 2);
  const std::vector<Rec> reduced = {{5, 10, {{2, 3, 4096}}}};
  EXPECT_TRUE(SameRecords(reduced, BlockRecords(half, 0, 0)));
  EXPECT_EQ(Key({reduced}), half.m_Key.m_Key);
  EXPECT_EQ(28, half.GetStreamSize());
}

TEST(CopyPenTable, TwoRecordsOfOneTargetShareTheirBlock) {
  const std::vector<Rec> records = {{100, 0, {{1, 1, 2048}}}, {100, 0, {{2, 2, 2048}}}};
  const Table t = Build(records);
  EXPECT_EQ(1, t.m_BlockRecords);
  EXPECT_EQ(2, t.m_ElmRecords);
  const int32_t at = t.GetEntry(2, 0);
  ASSERT_GE(at, 0);
  EXPECT_EQ(40, I32(t.GetStream() + at + 4));
  EXPECT_EQ(Key({records}), t.m_Key.m_Key);
}

TEST(CopyPenTable, GridFromTheLargestTarget) {
  struct Case {
    int32_t x, y, columns, rows;
  } cases[] = {{95, 0, 3, 1}, {96, 0, 3, 1}, {47, 0, 2, 1}, {0, 84, 1, 2}, {0, 85, 1, 2}, {0, 0, 1, 1}};
  for (const Case& c : cases) {
    const Table t = Build({{c.x, c.y, {}}});
    EXPECT_EQ(c.columns, t.m_Columns) << c.x;
    EXPECT_EQ(c.rows, t.m_Rows) << c.y;
    EXPECT_EQ(c.columns * c.rows, t.m_Table.GetCount());
  }
}

TEST(CopyPenTable, BlocksSplitAtTheirBorders) {
  // 47 | 48 and 84 | 85 fall in different blocks: four block records in raster order.
  const std::vector<Rec> b00 = {{47, 84, {{1, 1, 4096}}}}, b10 = {{48, 84, {}}}, b01 = {{47, 85, {}}},
                         b11 = {{48, 85, {{0, 0, 1}}}};
  const Table t = Build({b00[0], b10[0], b01[0], b11[0]});
  EXPECT_EQ(4, t.m_BlockRecords);
  EXPECT_TRUE(SameRecords(b00, BlockRecords(t, 0, 0)));
  EXPECT_TRUE(SameRecords(b10, BlockRecords(t, 1, 0)));
  EXPECT_TRUE(SameRecords(b01, BlockRecords(t, 0, 1)));
  EXPECT_TRUE(SameRecords(b11, BlockRecords(t, 1, 1)));
  EXPECT_EQ(Key({b00, b10, b01, b11}), t.m_Key.m_Key);
  EXPECT_LT(t.GetEntry(0, 0), t.GetEntry(1, 0));
  EXPECT_LT(t.GetEntry(1, 0), t.GetEntry(0, 1));
}

TEST(CopyPenTable, ListOutOfBlockOrderIsSortedStablyByBlock) {
  // Block (1, 0) named before block (0, 0); the two records of (1, 0) keep their order.
  const Rec a{60, 5, {{1, 1, 4096}}}, b{50, 2, {{2, 2, 4096}}}, c{10, 10, {{3, 3, 4096}}};
  const Table t = Build({a, b, c});
  EXPECT_EQ(2, t.m_BlockRecords);
  EXPECT_TRUE(SameRecords({c}, BlockRecords(t, 0, 0)));
  EXPECT_TRUE(SameRecords({a, b}, BlockRecords(t, 1, 0)));
  EXPECT_EQ(Key({{c}, {a, b}}), t.m_Key.m_Key);
  EXPECT_EQ(0, t.Compare(Build({c, a, b})));
}

TEST(CopyPenTable, TargetLeftOfTheGridIsRefused) {
  // Column -1 has no place in the block table; -1 .. -47 lie in column 0.
  VekZPixelCopyElmList list;
  AppendTo(list, {{-48, 0, {}}});
  Table t;
  EXPECT_EQ(-1, t.Import(list, 1));
  EXPECT_EQ(0, t.m_Columns);
  VekZPixelCopyElmList up;
  AppendTo(up, {{0, -85, {}}});
  EXPECT_EQ(-1, t.Import(up, 1));
  const Table ok = Build({{-47, -84, {{0, 0, 4096}}}});
  EXPECT_EQ(0, ok.GetEntry(0, 0));
}

TEST(CopyPenTable, EmptyList) {
  const Table t = Build({});
  EXPECT_EQ(0, t.m_BlockRecords);
  EXPECT_EQ(0, t.m_Key.m_Key);
  EXPECT_EQ(1, t.m_Columns);
  EXPECT_EQ(1, t.m_Rows);
  EXPECT_EQ(-1, t.GetEntry(0, 0));
  EXPECT_EQ(INT_MAX / 48, t.m_FirstColumn);
  EXPECT_EQ(INT_MAX / 85, t.m_FirstRow);
  EXPECT_TRUE(VekZRect::IsEmpty(t.GetUpdateRect(nullptr)));
  EXPECT_FALSE(t.IsNonEmpty());
  EXPECT_EQ(-1, t.Compare(Build({{1, 1, {}}})));
}

TEST(CopyPenTable, ReductionKeepsTheFirstOfTargetsThatMeet) {
  // (3, 10) and (2, 11) both reduce to (1, 5); the first in stream order stays.
  Table t = Build({{3, 10, {{40, 40, 4096}}}, {2, 11, {{60, 60, 4096}}}});
  EXPECT_EQ(0, t.Convert4FastDevelop(2));
  const std::vector<Rec> kept = {{1, 5, {{20, 20, 4096}}}};
  EXPECT_TRUE(SameRecords(kept, BlockRecords(t, 0, 0)));
  EXPECT_EQ(1, t.m_ElmRecords);
  EXPECT_EQ(Key({kept}), t.m_Key.m_Key);
  EXPECT_EQ(16 + 12, t.GetStreamSize());  // shrunk to what it holds
}

TEST(CopyPenTable, ReductionMergesSourcesThatMeet) {
  // (6, 8), (7, 9), (10, 8) reduce to (3, 4), (3, 4), (5, 4).
  Table t = Build({{0, 0, {{6, 8, 1000}, {7, 9, 500}, {10, 8, 100}}}});
  EXPECT_EQ(0, t.Convert4FastDevelop(2));
  const std::vector<Rec> reduced = {{0, 0, {{3, 4, 1500}, {5, 4, 100}}}};
  EXPECT_TRUE(SameRecords(reduced, BlockRecords(t, 0, 0)));
  EXPECT_EQ(Key({reduced}), t.m_Key.m_Key);
  EXPECT_EQ(BlockHash(reduced), t.GetBlockHash(t.GetEntry(0, 0)));
}

TEST(CopyPenTable, ReductionWritesRasterOrderAndKeepsTheRowStride) {
  // Blocks (0, 0), (1, 0) and (0, 1) of a 5 x 3 grid become one block; the grid of
  // ceil(5 / 2) = 3 columns keeps 3 as its row stride though only column 0 has records.
  const Rec a{60, 0, {{0, 0, 4096}}}, b{0, 2, {}}, c{1, 90, {}}, far{4 * 48, 2 * 85, {}};
  Table t = Build({b, a, c, far});
  ASSERT_EQ(5, t.m_Columns);
  ASSERT_EQ(0, t.Convert4FastDevelop(2));
  EXPECT_EQ(3, t.m_Columns);
  EXPECT_EQ(3 * 2, t.m_Table.GetCount());
  EXPECT_EQ(2, t.m_Rows);
  const std::vector<Rec> first = {{30, 0, {{0, 0, 4096}}}, {0, 1, {}}, {0, 45, {}}};
  EXPECT_TRUE(SameRecords(first, BlockRecords(t, 0, 0)));
  EXPECT_TRUE(SameRecords({{96, 85, {}}}, BlockRecords(t, 2, 1)));
  EXPECT_EQ(-1, t.GetEntry(1, 0));
  EXPECT_EQ(Key({first, {{96, 85, {}}}}), t.m_Key.m_Key);
  EXPECT_EQ(-1, Table().Convert4FastDevelop(2));  // no grid
  EXPECT_EQ(-1, t.Convert4FastDevelop(1));
}

TEST(CopyPenTable, UpdateRect) {
  const Rec base{100, 90, {{1, 1, 4096}}}, other{0, 0, {{2, 2, 4096}}};
  const Table t = Build({other, base});
  // The whole grid: first column and row to columns and rows.
  const _VEKZRECT whole = t.GetUpdateRect(nullptr);
  EXPECT_EQ((_VEKZRECT{0, 0, 4 * 48, 3 * 85}), whole);  // columns (100 + 47) / 48 + 1
  // Only the hash of block (2, 1) differs.
  const Table changed = Build({other, {100, 90, {{1, 1, 4095}}}});
  EXPECT_EQ((_VEKZRECT{96, 85, 144, 170}), t.GetUpdateRect(&changed));
  EXPECT_EQ((_VEKZRECT{0, 0, 0, 0}), t.GetUpdateRect(&t));
  // A block only one of them has, joined with another.
  const Table fewer = Build({{100, 90, {{1, 1, 4095}}}});
  EXPECT_EQ((_VEKZRECT{0, 0, 144, 170}), t.GetUpdateRect(&fewer));
  // The recorded changed area answers when the other is the base.
  Table derived = changed;
  derived.m_BaseKey = t.m_Key;
  derived.m_ChangedArea = _VEKZRECT{1, 2, 3, 4};
  EXPECT_EQ((_VEKZRECT{1, 2, 3, 4}), derived.GetUpdateRect(&t));
  EXPECT_EQ((_VEKZRECT{1, 2, 3, 4}), t.GetUpdateRect(&derived));
}

TEST(CopyPenTable, CompareByKeyAndNoExportToList) {
  const std::vector<Rec> records = {{10, 20, {{5, 6, 4096}}}, {200, 300, {{1, 2, 3}}}};
  const Table a = Build(records), b = Build(records);
  EXPECT_EQ(0, a.Compare(b));
  EXPECT_EQ(-1, a.Compare(Table()));
  VekZPixelCopyElmList list;
  EXPECT_EQ(-2, a.Export(&list));
  // A copy shares the stream and keeps every number.
  const Table copy(a);
  EXPECT_EQ(a.GetStream(), copy.GetStream());
  EXPECT_EQ(0, copy.Compare(a));
  EXPECT_EQ(a.m_BlockRecords, copy.m_BlockRecords);
}
