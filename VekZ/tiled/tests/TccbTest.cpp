// The tiled buffer: geometry, block map, default page, pixel blocks, copies and alpha status.
#include <array>
#include <cstring>
#include <tuple>
#include <vector>

#include "TccbFixture.h"
#include "VekZStatus.h"

namespace {

// Checks the tiled buffer from its geometry up: block sizes and divisions, then the block map
// alone, then whole buffers made through the fixture's section. The buffer tests write through a
// lock and unlock pair or Put, read back with Get, and compare page handles, reference counts and
// the store's allocated count. A block whose handle is -1 has no page of its own and reads from
// the buffer's default page, and duplicates share pages until one of them writes. Counts are
// therefore taken just before the step they judge.
struct GeometryCase {
  int32_t bytes, width, height;
};

// In each row of the table the width is a power of two and the height is the number of whole pixel
// rows that still fit the 4096-byte page. With 3 bytes per pixel a row of 64 takes 192 bytes, and
// 4096 / 192 gives 21 rows with 64 bytes left over.
TEST(TccbGeometry, BlockSizeForEachPixelSize) {
  const GeometryCase cases[] = {{1, 64, 64},  {2, 64, 32},  {3, 64, 21},  {4, 32, 32},  {6, 32, 21},
                                {8, 32, 16},  {10, 32, 12}, {12, 32, 10}, {14, 32, 9},  {16, 16, 16},
                                {18, 16, 14}, {20, 16, 12}, {22, 16, 11}, {26, 16, 9}};
  for (const GeometryCase& c : cases) {
    int32_t w = 0, h = 0;
    VekZTccb::CalcBlockSize(4096, c.bytes, &w, &h);
    EXPECT_EQ(c.width, w) << c.bytes << " bytes per pixel";
    EXPECT_EQ(c.height, h) << c.bytes << " bytes per pixel";
  }
}

// C++ division rounds towards zero, so -1 / 32 would give 0 and put pixel -1 into block 0; the
// floor has to be -1. The ends of the range are here because rounding up by adding 31 first would
// overflow at INT32_MAX.
TEST(TccbGeometry, FloorAndCeilingAtNegativeCoordinates) {
  struct Case {
    int32_t a, b, floor, ceil;
  } cases[] = {{-1, 32, -1, 0},   {0, 32, 0, 0},     {31, 32, 0, 1},           {32, 32, 1, 1},
               {-32, 32, -1, -1}, {-33, 32, -2, -1}, {INT32_MIN, 32, -67108864, -67108864},
               {INT32_MAX, 32, 67108863, 67108864}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.floor, VekZTccbFloorDiv(c.a, c.b)) << c.a;
    EXPECT_EQ(c.ceil, VekZTccbCeilDiv(c.a, c.b)) << c.a;
  }
}

// The rows and runs of a map as text: "row:first[h h h] ..." for comparing growth steps.
std::string Dump(const VekZTccbBlock& map) {
  std::string s;
  for (int32_t i = 0; i < map.m_LineCount; ++i) {
    // Line i is row m_FirstLine + i, and handle j of a line belongs to column m_First + j. In
    // "7:2[20 -1 -1 50] " the 50 is therefore in column 5 of row 7.
    const VekZTccbBlockLine& l = map.m_pLines[i];
    s += std::to_string(map.m_FirstLine + i) + ":" + std::to_string(l.m_First) + "[";
    for (int32_t j = 0; j < l.m_Count; ++j) s += (j ? " " : "") + std::to_string(l.m_pHandles[j]);
    s += "] ";
  }
  return s;
}

TEST(TccbBlockMap, GrowthSteps) {
  // One map goes through all the steps, so each text builds on the ones before it. Column 2 after
  // column 5 moves the start of the run to the left and fills columns 3 and 4 with -1. Row 5 after
  // row 7 brings in row 6 without entries, and row 9 later does the same for row 8.
  struct Step {
    int32_t x, y, h;
    const char* map;
  } steps[] = {
      {5, 7, 50, "7:5[50] "},
      {2, 7, 20, "7:2[20 -1 -1 50] "},
      {9, 7, 90, "7:2[20 -1 -1 50 -1 -1 -1 90] "},
      {3, 7, 30, "7:2[20 30 -1 50 -1 -1 -1 90] "},
      {0, 5, 1, "5:0[1] 6:0[] 7:2[20 30 -1 50 -1 -1 -1 90] "},
      {-1, 9, 2, "5:0[1] 6:0[] 7:2[20 30 -1 50 -1 -1 -1 90] 8:0[] 9:-1[2] "},
      // Runs growing to the right keep room to spare: columns passed over still read -1.
      {10, 7, 100, "5:0[1] 6:0[] 7:2[20 30 -1 50 -1 -1 -1 90 100] 8:0[] 9:-1[2] "},
      {12, 7, 120, "5:0[1] 6:0[] 7:2[20 30 -1 50 -1 -1 -1 90 100 -1 120] 8:0[] 9:-1[2] "},
  };
  VekZTccbBlock map;
  for (const Step& s : steps) {
    ASSERT_EQ(0, map.SetBlock(s.x, s.y, s.h));
    EXPECT_EQ(s.map, Dump(map)) << "after " << s.x << "," << s.y;
  }
  // Row 7 now covers columns 2 to 12, and the map rows 5 to 9. A gap inside a run and an address
  // outside the map both give -1, so a caller cannot tell them apart and need not check the bounds
  // first.
  EXPECT_EQ(50, map.GetBlock(5, 7));
  EXPECT_EQ(-1, map.GetBlock(4, 7));   // inside the run, no page
  EXPECT_EQ(-1, map.GetBlock(1, 7));   // left of the run
  EXPECT_EQ(-1, map.GetBlock(11, 7));  // inside the run past its old end, no page
  EXPECT_EQ(-1, map.GetBlock(13, 7));  // right of the run
  EXPECT_EQ(-1, map.GetBlock(0, 6));   // empty row
  EXPECT_EQ(-1, map.GetBlock(0, 4));   // above every row
  EXPECT_EQ(-1, map.GetBlock(0, 10));  // below every row
}

TEST(TccbBlockMap, RunThatCannotGrowFailsAndKeepsTheMap) {
  VekZTccbBlock map;
  ASSERT_EQ(0, map.SetBlock(INT32_MIN, 0, 1));
  // 2^32 entries cannot be held: a status, not an exception, and the map is unchanged.
  EXPECT_EQ(VEKZ_ERR_NO_MEMORY, map.SetBlock(INT32_MAX, 0, 2));
  EXPECT_EQ("0:-2147483648[1] ", Dump(map));
  // The same limit for rows: with one at INT32_MIN, reaching INT32_MAX takes 2^32 rows, and even
  // row 0 needs more than a signed 32-bit count can hold.
  VekZTccbBlock rows;
  ASSERT_EQ(0, rows.SetBlock(0, INT32_MIN, 3));
  EXPECT_EQ(VEKZ_ERR_NO_MEMORY, rows.SetBlock(0, INT32_MAX, 4));
  EXPECT_EQ(VEKZ_ERR_NO_MEMORY, rows.SetBlock(0, 0, 4));  // 2^31 + 1 rows
  // What was set before the refused calls must still be found by lookup, not only in the dump.
  EXPECT_EQ(1, map.GetBlock(INT32_MIN, 0));
  EXPECT_EQ(3, rows.GetBlock(0, INT32_MIN));
  EXPECT_EQ("-2147483648:0[3] ", Dump(rows));
}

TEST_F(TccbTest, InitFillsTheDefaultPageWithThePattern) {
  // Patterns are given in memory order, lowest byte first, so {1, 2, 3, 255} reads back as the
  // value 0xFF030201.
  const unsigned char bgra[4] = {1, 2, 3, 255};
  VekZTccb* t = New4(bgra, 4);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(32, t->m_BlockWidth);
  EXPECT_EQ(32, t->m_BlockHeight);
  EXPECT_EQ(0, t->GetBlockMap().m_LineCount);
  const _VEKZRECT v = t->GetValidRect();
  // The OR of the four sides is 0 only when each of them is 0.
  EXPECT_EQ(0, v.left | v.top | v.right | v.bottom);
  EXPECT_EQ(0xFF030201u, Get(t, 0, 0));
  // No block has a page yet, so any coordinate, negative or far off, reads the default page.
  EXPECT_EQ(0xFF030201u, Get(t, -1000, 77777));

  // A 3-byte pattern repeats over the page's bytes, across pixel boundaries.
  const unsigned char rgb[3] = {10, 20, 30};
  // Pixel 0 takes the bytes 10, 20, 30, 10 and pixel 1 goes on with 20, 30, 10, 20, which reads
  // 0x140A1E14. The pattern does not start again at each pixel.
  VekZTccb* u = New4(rgb, 3);
  ASSERT_NE(nullptr, u);
  EXPECT_EQ(0x0A1E140Au, Get(u, 0, 0));
  EXPECT_EQ(0x140A1E14u, Get(u, 1, 0));
  EXPECT_EQ(0x1E140A1Eu, Get(u, 2, 0));
  // To the page's last byte, for patterns that do not divide the page.
  const unsigned char seven[7] = {1, 2, 3, 4, 5, 6, 7};
  // 4096 leaves a remainder of 1 when divided by 3 and by 7, so the last byte of the page is the
  // first byte of one more repetition. A fill that copied only whole patterns would miss it.
  VekZTccb* w = New4(seven, 7);
  ASSERT_NE(nullptr, w);
  for (const auto& [tccb, pattern, length] :
       {std::tuple{u, rgb, 3u}, std::tuple{w, static_cast<const unsigned char*>(seven), 7u}}) {
    for (int32_t y = 0; y < tccb->m_BlockHeight; ++y) {
      for (int32_t x = 0; x < tccb->m_BlockWidth; ++x) {
        // The byte offset of the pixel in its page, whose rows follow each other without padding:
        // pixel (1, 2) is at (2 * 32 + 1) * 4 = 260.
        const uint32_t at = static_cast<uint32_t>(y * tccb->m_BlockWidth + x) * 4;
        uint32_t want = 0;
        for (uint32_t k = 0; k < 4; ++k) want |= uint32_t{pattern[(at + k) % length]} << (8 * k);
        ASSERT_EQ(want, Get(tccb, x, y)) << length << "-byte pattern at " << x << "," << y;
      }
    }
  }

  VekZTccb* three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, three);
  EXPECT_EQ(64, three->m_BlockWidth);
  EXPECT_EQ(21, three->m_BlockHeight);
}

TEST_F(TccbTest, WritingABlockGivesItAPageAndLeavesTheDefaultPage) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  const int32_t def = t->m_DefaultPage;
  // Taken before any lock, this is the count to which both halves of the test must return, whether
  // the block was modified or not.
  const int32_t defRefs = RefCount(def);

  VekZTccbPixelBlock pb;
  // Block (3, -2) begins at pixel (3 * 32, -2 * 32) = (96, -64), where the 9 is read back below.
  ASSERT_EQ(0, t->LockPixelBlockForModify(&pb, 3, -2, 0));
  pb.m_pPixel[0] = 9;
  ASSERT_EQ(0, t->UnlockPixelBlock(&pb, 1));
  const int32_t h = t->GetBlock(3, -2);
  EXPECT_GE(h, 0);
  EXPECT_NE(def, h);
  // The unlock empties pb, so that a second unlock through it can be refused instead of dropping
  // another reference.
  EXPECT_EQ(-1, pb.m_Handle);
  EXPECT_EQ(nullptr, pb.m_pPixel);
  EXPECT_EQ(defRefs, RefCount(def));
  EXPECT_EQ(9u, Get(t, 96, -64));
  EXPECT_EQ(0u, Get(t, 0, 0));

  // Locked and left unmodified: the block stays without a page, its reference on the
  // default page given back.
  ASSERT_EQ(0, t->LockPixelBlockForModify(&pb, 0, 0, 0));
  // The 7 goes into the locked memory but must not show afterwards: pixel (0, 0) still reads 0, so
  // it reached neither the block nor the default page.
  pb.m_pPixel[0] = 7;
  ASSERT_EQ(0, t->UnlockPixelBlock(&pb, 0));
  EXPECT_EQ(-1, t->GetBlock(0, 0));
  EXPECT_EQ(defRefs, RefCount(def));
  EXPECT_EQ(0u, Get(t, 0, 0));
}

TEST_F(TccbTest, DefaultPagePairAndEmptyUnlock) {
  const unsigned char bgra[4] = {4, 5, 6, 7};
  VekZTccb* t = New4(bgra, 4);
  ASSERT_NE(nullptr, t);
  VekZTccbPixelBlock pb;
  // The address pair (INT32_MIN, INT32_MIN) is refused for writing and leaves pb empty, while a
  // reference lock on it hands out the default page itself.
  EXPECT_EQ(-1, t->LockPixelBlockForModify(&pb, INT32_MIN, INT32_MIN, 0));
  EXPECT_EQ(-1, pb.m_Handle);
  ASSERT_EQ(0, t->LockPixelBlockForReference(&pb, INT32_MIN, INT32_MIN));
  EXPECT_EQ(t->m_DefaultPage, pb.m_Handle);
  EXPECT_EQ(4, pb.m_pPixel[0]);
  EXPECT_EQ(0, t->UnlockPixelBlock(&pb, 0));
  // The first unlock emptied pb, and fresh was not locked at all: both get the same status,
  // whatever the modified flag says.
  EXPECT_EQ(VEKZ_ERR_TCCB_NOT_LOCKED, t->UnlockPixelBlock(&pb, 0));
  VekZTccbPixelBlock fresh;
  EXPECT_EQ(VEKZ_ERR_TCCB_NOT_LOCKED, t->UnlockPixelBlock(&fresh, 1));
}

TEST_F(TccbTest, UnlockThatCannotEnterTheBlockFailsWithoutLosingPages) {
  // One pixel per page: block columns span the whole coordinate range.
  VekZTccb* t = m_pSection->CreateTccb(kPage, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(1, t->m_BlockWidth);
  ASSERT_EQ(1, t->m_BlockHeight);
  VekZTccbPixelBlock pb;
  ASSERT_EQ(0, t->LockPixelBlockForModify(&pb, INT32_MIN, 0, 0));
  pb.m_pPixel[0] = 1;
  ASSERT_EQ(0, t->UnlockPixelBlock(&pb, 1));
  // Counted with the first page in place and before the second lock, so the failed unlock has to
  // bring both numbers back to these values.
  const int32_t allocated = m_pStore->GetAllocatedCount();
  const int32_t defRefs = RefCount(t->m_DefaultPage);
  // The lock still succeeds; it is the unlock that enters the page in the map. There row 0 would
  // have to run from INT32_MIN to INT32_MAX, so the unlock must give up the new page as well as
  // report the status.
  ASSERT_EQ(0, t->LockPixelBlockForModify(&pb, INT32_MAX, 0, 0));
  EXPECT_EQ(VEKZ_ERR_NO_MEMORY, t->UnlockPixelBlock(&pb, 1));
  EXPECT_EQ(allocated, m_pStore->GetAllocatedCount());
  EXPECT_EQ(defRefs, RefCount(t->m_DefaultPage));
  EXPECT_EQ(-1, t->GetBlock(INT32_MAX, 0));
  ASSERT_EQ(0, t->LockPixelBlockForReference(&pb, INT32_MIN, 0));
  EXPECT_EQ(1, pb.m_pPixel[0]);
  EXPECT_EQ(0, t->UnlockPixelBlock(&pb, 0));
}

TEST_F(TccbTest, DuplicateCopiesOnWrite) {
  VekZTccb* a = New4();
  ASSERT_NE(nullptr, a);
  ASSERT_EQ(0, Put(a, 5, 5, 0x11111111));
  const int32_t h = a->GetBlock(0, 0);
  // The -1 leaves the duplicate with the ID of its source. No page is copied: both maps hold the
  // same handle, hence the count of 2.
  VekZTccb* b = a->DupTccb(-1, 0, nullptr);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(2, m_pSection->GetTccbNum());
  EXPECT_EQ(a->m_ID, b->m_ID);
  EXPECT_EQ(h, b->GetBlock(0, 0));
  EXPECT_EQ(2, RefCount(h));
  // Pixel (6, 5) lies in the same block as (5, 5), so this write meets the shared page. The
  // duplicate moves to a page of its own that still has 0x11111111 at (5, 5), and the source is
  // again the only holder of the old one.
  ASSERT_EQ(0, Put(b, 6, 5, 0x22222222));
  EXPECT_NE(h, b->GetBlock(0, 0));
  EXPECT_EQ(h, a->GetBlock(0, 0));
  EXPECT_EQ(0x11111111u, Get(b, 5, 5));
  EXPECT_EQ(0x22222222u, Get(b, 6, 5));
  EXPECT_EQ(0u, Get(a, 6, 5));
  EXPECT_EQ(1, RefCount(h));

  // Disposal gives every page back.
  const int32_t before = m_pStore->GetAllocatedCount();
  EXPECT_EQ(0, b->DisposeMySelf());
  EXPECT_EQ(before - 1, m_pStore->GetAllocatedCount());  // its written page; the default page stays
  EXPECT_EQ(1, m_pSection->GetTccbNum());
}

TEST_F(TccbTest, CompatibleBufferHasNoBlocks) {
  VekZTccb* a = New4();
  ASSERT_NE(nullptr, a);
  ASSERT_EQ(0, Put(a, 0, 0, 5));
  // The new buffer takes over the default page by its handle, but neither the written block nor
  // the valid rectangle; ID and name come from the arguments.
  VekZTccb* c = a->CreateCompatibleTccb(-1, 3, "c");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(a->m_DefaultPage, c->m_DefaultPage);
  EXPECT_EQ(0, c->GetBlockMap().m_LineCount);
  EXPECT_EQ(3, c->m_ID);
  EXPECT_STREQ("c", c->m_pName);
  const _VEKZRECT v = c->GetValidRect();
  EXPECT_EQ(0, v.left | v.top | v.right | v.bottom);
}

TEST_F(TccbTest, RectangleDuplicateWithAndWithoutEdges) {
  const unsigned char bgra[4] = {0, 0, 0, 0};
  VekZTccb* a = New4(bgra, 4);
  ASSERT_NE(nullptr, a);
  // Each value carries its own coordinates and a top byte of 1, so a misplaced pixel shows up and
  // no written pixel equals the default 0.
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(0, Put(a, x, y, 0x01000000u | (y << 8) | x));
  ASSERT_EQ(0, Put(a, 100, 100, 1));  // a block outside the rectangle

  // This rectangle lies in blocks 6 to 9, where the source has no page.
  const _VEKZRECT far{200, 200, 300, 300};
  VekZTccb* none = m_pSection->DupTccb(far, a, 1, -1, 0, nullptr);
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(0, none->GetBlockMap().m_LineCount);
  EXPECT_EQ(a->m_DefaultPage, none->m_DefaultPage);
  _VEKZRECT v = none->GetValidRect();
  EXPECT_EQ(0, v.left | v.top | v.right | v.bottom);

  const _VEKZRECT r{10, 10, 50, 50};
  // With edge 0 the copied blocks keep their pixels outside the rectangle, with 1 these go back to
  // the default colour. Pixel (5, 5) reads 0x01000505 in the first case and 0 in the second; the
  // valid rectangle is r in both.
  for (uint8_t edge : {0, 1}) {
    VekZTccb* d = m_pSection->DupTccb(r, a, edge, -1, 0, nullptr);
    ASSERT_NE(nullptr, d);
    v = d->GetValidRect();
    EXPECT_EQ(10, v.left);
    EXPECT_EQ(10, v.top);
    EXPECT_EQ(50, v.right);
    EXPECT_EQ(50, v.bottom);
    EXPECT_EQ(-1, d->GetBlock(3, 3));
    for (int32_t by = 0; by < 2; ++by)
      for (int32_t bx = 0; bx < 2; ++bx) EXPECT_GE(d->GetBlock(bx, by), 0);
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const bool inside = x >= 10 && x < 50 && y >= 10 && y < 50;
        const uint32_t want = (inside || !edge) ? (0x01000000u | (y << 8) | x) : 0u;
        ASSERT_EQ(want, Get(d, x, y)) << "edge " << int(edge) << " at " << x << "," << y;
      }
  }
  // The source is untouched by the edge clearing.
  EXPECT_EQ(0x01000000u, Get(a, 0, 0));
}

// A copy's edge clearing compares the runs outside the rectangle with the default colour a run
// at a time or byte by byte (VekZTccb::s_bCompareWholeRuns on and off): the same pixels, the
// same blocks left shared with the source, whether the source's pixels outside differ at the
// first byte of a run, only at its last byte, or nowhere.
TEST_F(TccbTest, EdgeClearingComparesRunsAsByteByByte) {
  struct Case {
    const char* name;
    std::vector<std::array<int32_t, 3>> outside;  // x, y, value
  };
  const Case cases[] = {
      {"nothing outside", {}},
      {"first byte of the first run", {{0, 0, 1}}},
      {"last byte of the last run", {{63, 63, 0x01000000}}},
      {"the row above only", {{20, 9, 0x00010000}}},
      {"the column left only", {{9, 20, 0x00000100}}},
      {"the row below and the column right", {{30, 50, 7}, {50, 30, 0x7F000000}}},
  };
  // The switch is static and so shared with the other tests of the program; its value is kept here
  // and put back once both copies are made.
  const bool former = VekZTccb::s_bCompareWholeRuns.load();
  const _VEKZRECT r{10, 10, 50, 50};
  for (const Case& c : cases) {
    const unsigned char bgra[4] = {0, 0, 0, 0};
    VekZTccb* a = New4(bgra, 4);
    ASSERT_NE(nullptr, a);
    for (int32_t y = 10; y < 50; ++y)
      for (int32_t x = 10; x < 50; ++x) ASSERT_EQ(0, Put(a, x, y, 0x01000000u | (y << 8) | x));
    // Byte order gives the cases their names: 1 at (0, 0) changes the first byte of block (0, 0),
    // and 0x01000000 at (63, 63) the last byte of block (1, 1).
    for (const auto& [x, y, value] : c.outside) ASSERT_EQ(0, Put(a, x, y, static_cast<uint32_t>(value)));
    std::vector<uint32_t> pixels[2];
    // For each block, whether the copy still holds the source's page. The rectangle reaches into
    // all four blocks, so each has a page in the source and no -1 is compared with another.
    std::vector<int> shared[2];
    for (int fast = 0; fast < 2; ++fast) {
      VekZTccb::s_bCompareWholeRuns = fast != 0;
      VekZTccb* d = m_pSection->DupTccb(r, a, 1, -1, 0, nullptr);
      ASSERT_NE(nullptr, d) << c.name;
      for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) pixels[fast].push_back(Get(d, x, y));
      for (int32_t by = 0; by < 2; ++by)
        for (int32_t bx = 0; bx < 2; ++bx) shared[fast].push_back(d->GetBlock(bx, by) == a->GetBlock(bx, by));
    }
    VekZTccb::s_bCompareWholeRuns = former;
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const bool inside = x >= 10 && x < 50 && y >= 10 && y < 50;
        ASSERT_EQ(inside ? (0x01000000u | (y << 8) | x) : 0u, pixels[0][static_cast<size_t>(y * 64 + x)])
            << c.name << " byte by byte at " << x << "," << y;
      }
    // Entry 0 has just been held against the expected pixels, so equality proves the whole-run
    // form right as well.
    EXPECT_EQ(pixels[0], pixels[1]) << c.name;
    EXPECT_EQ(shared[0], shared[1]) << c.name;
  }
}

TEST_F(TccbTest, AlphaStatus) {
  VekZTccb* three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, three);
  // Pixels of 3 bytes have no alpha and give 0. For 4 bytes the results below are 2 where every
  // alpha is 0, 3 where every alpha is 255 and 1 for a mix.
  EXPECT_EQ(0, three->GetPixelBlockStatus(0, 0));

  VekZTccb* t = New4();  // default colour with alpha 0
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(2, t->GetPixelBlockStatus(0, 0));
  VekZTccbPixelBlock pb;
  ASSERT_EQ(0, t->LockPixelBlockForModify(&pb, 1, 0, 1));
  std::memset(pb.m_pPixel, 0xFF, 32 * 32 * 4);
  ASSERT_EQ(0, t->UnlockPixelBlock(&pb, 1));
  EXPECT_EQ(3, t->GetPixelBlockStatus(1, 0));
  ASSERT_EQ(0, Put(t, 32, 0, 0x00FFFFFF));
  EXPECT_EQ(1, t->GetPixelBlockStatus(1, 0));  // the write cleared the cached status
  // Block (5, 5) has no page, so its status is that of the default page.
  EXPECT_EQ(2, t->GetPixelBlockStatus(5, 5));
}

TEST_F(TccbTest, BlocksInsideARectangleAndDirtyReset) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  // Only blocks wholly inside count: left and top round up, right and bottom round down, and the
  // far sides are exclusive. So 10 becomes 1 and 100 becomes 3. In the second rectangle -33 rounds
  // up to -1 and -1 rounds down to -1, which leaves no column.
  _VEKZRECT in = t->CalcBlockAddressInsideRect(_VEKZRECT{10, 0, 100, 64});
  EXPECT_EQ(1, in.left);
  EXPECT_EQ(0, in.top);
  EXPECT_EQ(3, in.right);
  EXPECT_EQ(2, in.bottom);
  in = t->CalcBlockAddressInsideRect(_VEKZRECT{-33, -64, -1, -31});
  EXPECT_EQ(-1, in.left);
  EXPECT_EQ(-2, in.top);
  EXPECT_EQ(-1, in.right);
  EXPECT_EQ(-1, in.bottom);

  // With all at 0 only blocks wholly inside are cleaned, so a left side of 1 leaves out column 0.
  // With 1 each block touched is cleaned: {1, 1, 65, 33} reaches columns 0 to 2 and rows 0 and 1.
  struct Case {
    _VEKZRECT r;
    uint8_t all;
    bool reset[3][3];  // blocks (0..2, 0..2) cleaned, [by][bx]
  } cases[] = {
      {{0, 0, 64, 64}, 0, {{1, 1, 0}, {1, 1, 0}, {0, 0, 0}}},
      {{1, 0, 64, 64}, 0, {{0, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
      {{1, 1, 65, 33}, 1, {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    // A new buffer for each case, because the blocks cleaned by one case would otherwise start the
    // next one clean.
    VekZTccb* d = New4();
    ASSERT_NE(nullptr, d);
    for (int32_t by = 0; by < 3; ++by)
      for (int32_t bx = 0; bx < 3; ++bx) ASSERT_EQ(0, Put(d, bx * 32, by * 32, 1));
    ASSERT_EQ(0, d->ResetDirtyFlg(&c.r, c.all));
    for (int32_t by = 0; by < 3; ++by)
      for (int32_t bx = 0; bx < 3; ++bx) {
        const bool dirty = m_pStore->GetHandleInfo(d->GetBlock(bx, by)).m_State == VekZMemVirtualHandle::STATE_DIRTY;
        EXPECT_EQ(c.reset[by][bx], !dirty) << c.r.left << "," << c.r.top << " block " << bx << "," << by;
      }
  }
}

TEST_F(TccbTest, ValidRectangleAndDisposePriority) {
  VekZTccb* a = New4();
  VekZTccb* b = New4();
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_LT(a->m_DisposePriority, b->m_DisposePriority);
  // The first point replaces the empty rectangle instead of being joined with its zeros, which
  // would pull the top to 0. One pixel gives right and bottom one past it.
  a->UpdateValidRect(-5, 7);
  _VEKZRECT v = a->GetValidRect();
  EXPECT_EQ(-5, v.left);
  EXPECT_EQ(7, v.top);
  EXPECT_EQ(-4, v.right);
  EXPECT_EQ(8, v.bottom);
  a->UpdateValidRect(_VEKZRECT{0, 0, 10, 10});
  v = a->GetValidRect();
  EXPECT_EQ(-5, v.left);
  EXPECT_EQ(0, v.top);
  EXPECT_EQ(10, v.right);
  EXPECT_EQ(10, v.bottom);
}

TEST_F(TccbTest, HolderReleaseDisposesThroughTheSection) {
  VekZTccb* a = New4();
  ASSERT_NE(nullptr, a);
  ASSERT_EQ(0, Put(a, 0, 0, 1));
  const int32_t before = m_pStore->GetAllocatedCount();
  VekZObjContents::AddRef(a, VekZObjContents::LockUse::Take);
  EXPECT_FALSE(VekZObjContents::Release(a, VekZObjContents::LockUse::Take));
  EXPECT_EQ(0, m_pSection->GetTccbNum());
  // Two pages go: the written one and the default page, which no other buffer shared.
  EXPECT_EQ(before - 2, m_pStore->GetAllocatedCount());
}

}  // namespace
