// Line access: readers, writers with their fast path, compare and fill, transfer modes and
// page merging after each row of blocks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "TccbFixture.h"
#include "VekZColorBlend.h"
#include "VekZStatus.h"
#include "VekZTccbSequential.h"

namespace {

uint32_t Pixel(int32_t x, int32_t y) { return 0xFF000000u | ((static_cast<uint32_t>(y) & 0xFFF) << 12) | (x & 0xFFF); }

// Writes Pixel(x, y) over rect through a plain writer.
void Fill(VekZTccb* t, const _VEKZRECT& r) {
  VekZTccbSequential* w = t->BeginSequentialAccess(r, 1);
  ASSERT_NE(nullptr, w);
  std::vector<uint32_t> line(r.right - r.left);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t x = r.left; x < r.right; ++x) line[x - r.left] = Pixel(x, y);
    ASSERT_EQ(0, w->SetLine(line.data()));
  }
  ASSERT_EQ(0, t->EndSequentialAccess(w));
}

TEST_F(TccbTest, ReaderGeometryAndDefaultColour) {
  const unsigned char bgra[4] = {1, 2, 3, 4};
  VekZTccb* t = New4(bgra, 4);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(nullptr, t->BeginSequentialAccess(_VEKZRECT{5, 5, 5, 9}, 0));
  EXPECT_EQ(nullptr, t->BeginSequentialAccess(_VEKZRECT{5, 5, 9, 5}, 0));

  VekZTccbSequential* r = t->BeginSequentialAccess(_VEKZRECT{10, 5, 20, 8}, 0);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0, r->m_BlockLeft);
  EXPECT_EQ(0, r->m_BlockTop);
  EXPECT_EQ(1, r->m_BlockRight);
  EXPECT_EQ(1, r->m_BlockBottom);
  EXPECT_EQ(32, r->m_RowWidth);
  EXPECT_EQ(10, r->m_XOffset);
  for (int i = 0; i < 3; ++i) {
    const unsigned char* p = r->GetLine();
    ASSERT_NE(nullptr, p);
    for (int x = 0; x < 10; ++x) ASSERT_EQ(0, std::memcmp(p + 4 * x, bgra, 4));
  }
  EXPECT_EQ(VEKZ_ERR_TCCB_WRITE_TO_READER, r->SetLine(bgra));
  EXPECT_EQ(0, t->EndSequentialAccess(r));
  EXPECT_EQ(0, t->EndSequentialAccess(nullptr));
}

TEST_F(TccbTest, ReaderCrossesBlockRowsAndSkips) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  Fill(t, _VEKZRECT{-40, -40, 40, 80});
  VekZTccbSequential* r = t->BeginSequentialAccess(_VEKZRECT{-3, 30, 8, 40}, 0);
  ASSERT_NE(nullptr, r);
  for (int32_t y = 30; y < 33; ++y) {
    const auto* p = reinterpret_cast<const uint32_t*>(r->GetLine());
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(y < 32 ? 0 : 32, r->m_BufferedRow);
    for (int32_t x = -3; x < 8; ++x) ASSERT_EQ(Pixel(x, y), p[x + 3]) << x << "," << y;
  }
  EXPECT_EQ(7, r->SkipLine(100));
  EXPECT_EQ(0, r->SkipLine(1));
  t->EndSequentialAccess(r);

  r = t->BeginSequentialAccess(_VEKZRECT{-3, -33, 8, 40}, 0);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(40, r->SkipLine(40));
  const auto* p = reinterpret_cast<const uint32_t*>(r->GetLine());
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(Pixel(-3, 7), p[0]);
  t->EndSequentialAccess(r);

  VekZTccbSequential* w = t->BeginSequentialAccess(_VEKZRECT{0, 0, 4, 4}, 1);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(nullptr, w->GetLine());
  EXPECT_EQ(0, w->SkipLine(3));
  t->EndSequentialAccess(w);
}

TEST_F(TccbTest, WriterRowsFastPathAndCompare) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  // Block row 0 reaches the blocks when the 33rd line is set, row 1 at the end.
  VekZTccbSequential* w = t->BeginSequentialAccess(_VEKZRECT{0, 0, 64, 40}, 1);
  ASSERT_NE(nullptr, w);
  std::vector<uint32_t> line(64);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 64; ++x) line[x] = Pixel(x, y);
    ASSERT_EQ(0, w->SetLine(line.data()));
    EXPECT_EQ(y >= 32, t->GetBlock(1, 0) >= 0) << y;
  }
  EXPECT_EQ(-1, t->GetBlock(0, 1));
  ASSERT_EQ(0, t->EndSequentialAccess(w));
  EXPECT_GE(t->GetBlock(0, 1), 0);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(Pixel(x, y), Get(t, x, y));
  EXPECT_EQ(0u, Get(t, 0, 40));

  // The same pixels again with the compare flag: nothing changes hands.
  VekZTccb* d = t->DupTccb(-1, 0, nullptr);
  ASSERT_NE(nullptr, d);
  const int32_t shared = d->GetBlock(0, 0);
  w = d->BeginSequentialAccess(_VEKZRECT{0, 0, 32, 32}, 1, 0, 1);
  ASSERT_NE(nullptr, w);
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 32; ++x) line[x] = Pixel(x, y);
    ASSERT_EQ(0, w->SetLine(line.data()));
  }
  ASSERT_EQ(0, d->EndSequentialAccess(w));
  EXPECT_EQ(shared, d->GetBlock(0, 0));
  EXPECT_EQ(shared, t->GetBlock(0, 0));

  // Default-coloured lines with compare leave a block without a page.
  w = d->BeginSequentialAccess(_VEKZRECT{200, 200, 232, 232}, 1, 0, 1);
  ASSERT_NE(nullptr, w);
  std::fill(line.begin(), line.end(), 0u);
  for (int32_t y = 0; y < 32; ++y) ASSERT_EQ(0, w->SetLine(line.data()));
  ASSERT_EQ(0, d->EndSequentialAccess(w));
  EXPECT_EQ(-1, d->GetBlock(200 / 32, 200 / 32));

  // Without compare the whole block is written (a fresh page of its own).
  w = d->BeginSequentialAccess(_VEKZRECT{0, 0, 32, 32}, 1);
  ASSERT_NE(nullptr, w);
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 32; ++x) line[x] = Pixel(x, y);
    ASSERT_EQ(0, w->SetLine(line.data()));
  }
  ASSERT_EQ(0, d->EndSequentialAccess(w));
  EXPECT_NE(shared, d->GetBlock(0, 0));
}

// Lines made in place: a rectangle that starts and ends inside blocks (rows of blocks 32
// high) gets places for the lines of the next line's row of blocks only; the buffered row
// reaches the blocks when the first place of the next row is asked for, lines taken with
// SetLine(nullptr) land where SetLine would put them, and the valid rectangle grows only as
// lines are taken. A reader gets no place.
TEST_F(TccbTest, WriterLinesInPlace) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  const _VEKZRECT r{5, 20, 70, 75};  // lines 20-31, 32-63 and 64-74
  VekZTccbSequential* w = t->BeginSequentialAccess(r, 1);
  ASSERT_NE(nullptr, w);
  int32_t y = r.top;
  while (y < r.bottom) {
    // Every place of this row of blocks, and none past it.
    std::vector<unsigned char*> places;
    for (;;) {
      unsigned char* place = nullptr;
      ASSERT_EQ(0, w->LinePlace(int32_t(places.size()), &place));
      if (!place) break;
      places.push_back(place);
    }
    const int32_t rowEnd = std::min(r.bottom, (y / 32 + 1) * 32);
    ASSERT_EQ(size_t(rowEnd - y), places.size()) << y;
    // The row above is in the blocks by now; the valid rectangle ends with the lines taken.
    if (y > r.top) {
      EXPECT_EQ(Pixel(6, y - 1), Get(t, 6, y - 1)) << y;
      EXPECT_EQ(y, t->GetValidRect().bottom) << y;
    } else {
      EXPECT_TRUE(VekZTccb::IsEmptyValidRect(t->GetValidRect()));
    }
    for (size_t k = 0; k < places.size(); ++k)
      for (int32_t x = r.left; x < r.right; ++x) {
        const uint32_t v = Pixel(x, y + int32_t(k));
        std::memcpy(places[k] + size_t(x - r.left) * 4, &v, 4);
      }
    for (size_t k = 0; k < places.size(); ++k) ASSERT_EQ(0, w->SetLine(nullptr));
    EXPECT_EQ(rowEnd, t->GetValidRect().bottom);
    y = rowEnd;
  }
  unsigned char* place = nullptr;
  EXPECT_EQ(0, w->LinePlace(0, &place));
  EXPECT_EQ(nullptr, place) << "below the rectangle";
  ASSERT_EQ(0, t->EndSequentialAccess(w));
  for (int32_t yy = r.top; yy < r.bottom; ++yy)
    for (int32_t x = r.left; x < r.right; ++x) ASSERT_EQ(Pixel(x, yy), Get(t, x, yy)) << x << "," << yy;
  EXPECT_EQ(0u, Get(t, r.left - 1, r.top));
  EXPECT_EQ(0u, Get(t, r.right, r.top));

  VekZTccbSequential* reader = t->BeginSequentialAccess(r, 0);
  ASSERT_NE(nullptr, reader);
  place = reinterpret_cast<unsigned char*>(&place);
  EXPECT_EQ(VEKZ_ERR_TCCB_WRITE_TO_READER, reader->LinePlace(0, &place));
  EXPECT_EQ(nullptr, place);
  t->EndSequentialAccess(reader);
}

TEST_F(TccbTest, WriterValidRectangleAndFill) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  Fill(t, _VEKZRECT{0, 0, 32, 32});
  VekZTccbSequential* w = t->BeginSequentialAccess(_VEKZRECT{3, 4, 9, 6}, 1, 0, 1, 0x44,
                                                    reinterpret_cast<const unsigned char*>("\x01\x02\x03\xff"));
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(0, w->SetLine(nullptr));
  ASSERT_EQ(0, w->SetLine(nullptr));
  _VEKZRECT v = t->GetValidRect();
  EXPECT_EQ(0, v.left);
  EXPECT_EQ(32, v.right);
  ASSERT_EQ(0, t->EndSequentialAccess(w));
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      const bool in = x >= 3 && x < 9 && y >= 4 && y < 6;
      ASSERT_EQ(in ? 0xFF030201u : Pixel(x, y), Get(t, x, y)) << x << "," << y;
    }

  VekZTccb* u = New4();
  w = u->BeginSequentialAccess(_VEKZRECT{3, 4, 9, 6}, 1);
  ASSERT_EQ(0, w->SetLine(nullptr));
  ASSERT_EQ(0, w->SetLine(nullptr));
  v = u->GetValidRect();
  EXPECT_EQ(3, v.left);
  EXPECT_EQ(4, v.top);
  EXPECT_EQ(9, v.right);
  EXPECT_EQ(6, v.bottom);
  u->EndSequentialAccess(w);
}

TEST_F(TccbTest, EndReportsTheLastRowsStatus) {
  // One pixel per page: a block map spanning the whole range cannot be held.
  VekZTccb* t = m_pSection->CreateTccb(kPage, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, t);
  VekZTccbPixelBlock pb;
  ASSERT_EQ(0, t->LockPixelBlockForModify(&pb, INT32_MIN, 0, 0));
  ASSERT_EQ(0, t->UnlockPixelBlock(&pb, 1));
  std::vector<unsigned char> line(kPage, 7);
  VekZTccbSequential* w = t->BeginSequentialAccess(_VEKZRECT{INT32_MAX - 1, 0, INT32_MAX, 1}, 1);
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(0, w->SetLine(line.data()));
  EXPECT_EQ(VEKZ_ERR_NO_MEMORY, t->EndSequentialAccess(w));
}

struct ModeCase {
  uint32_t mode;
  uint32_t src, dst, fill;
  uint32_t want;
  uint8_t changed;
};

TEST(TccbTransfer, ModesOnOnePixel) {
  const ModeCase cases[] = {
      {0x11, 0x80102030, 0xFF000000, 0, 0x80102030, 1},
      {0x11, 0x80102030, 0x80102030, 0, 0x80102030, 0},
      {0x00, 0x80102030, 0xFF000000, 0, 0x80102030, 1},
      {0x01, 0x80102030, 0xFF000000, 0, 0xFF102030, 1},
      {0x01, 0x80102030, 0xFF102030, 0, 0xFF102030, 0},
      {0x10, 0x80102030, 0xFF000000, 0, 0x80000000, 1},
      {0x10, 0x80102030, 0x80000000, 0, 0x80000000, 0},
      {0x04, 0, 0x7F000000, 0x01020304, 0x7F020304, 1},
      {0x40, 0, 0x7F112233, 0x01020304, 0x01112233, 1},
      {0x44, 0, 0x7F112233, 0x01020304, 0x01020304, 1},
      // Source over: alpha 128 over opaque, alpha 0 (nothing), opaque source, transparent
      // destination, and both partly transparent.
      {0x33, 0x80FF0000, 0xFF0000FF, 0, 0xFF800080 - 0x1, 1},
      {0x33, 0x00FFFFFF, 0xFF123456, 0, 0xFF123456, 1},
      {0x33, 0xFF123456, 0x10FFFFFF, 0, 0xFF123456, 1},
      {0x33, 0x40123456, 0x00FFFFFF, 0, 0x40123456, 1},
      {0x60, 0xFF000000, 0x80000000, 0, 0x80000000, 0},
      {0x60, 0x80000000, 0x80000000, 0, 0x40000000, 1},
  };
  for (const ModeCase& c : cases) {
    uint32_t d = c.dst;
    const uint8_t changed = VekZTccb::TransferPixelBlock(&d, &c.src, 1, c.mode, 4, &c.fill, nullptr);
    EXPECT_EQ(c.want, d) << std::hex << "mode " << c.mode;
    EXPECT_EQ(c.changed, changed) << std::hex << "mode " << c.mode;
  }
}

TEST(TccbTransfer, CompositionOfPartlyTransparentPixelsIsExact) {
  // sa 100, da 50: ra = 150 * 255 - 5000 = 33250; alpha 130; blue (200*50*155 + 10*100*255) / 33250.
  uint32_t s = 0x64000A0A, d = 0x3200C8C8;
  VekZTccb::TransferPixelBlock(&d, &s, 1, 0x33, 4, nullptr, nullptr);
  const uint32_t c = (200 * 50 * 155 + 10 * 100 * 255) / 33250;
  EXPECT_EQ((130u << 24) | (c << 8) | c, d);
}

TEST(TccbTransfer, OtherPixelSizes) {
  unsigned char d[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, s[9] = {1, 2, 3, 9, 9, 9, 9, 9, 9};
  const unsigned char fill[4] = {0, 0, 0, 0};
  EXPECT_EQ(0, VekZTccb::TransferPixelBlock(d, s, 3, 0x44, 3, fill, nullptr));
  EXPECT_EQ(4, d[3]);
  EXPECT_EQ(1, VekZTccb::TransferPixelBlock(d, s, 3, 0x11, 3, nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(d, s, 9));
  EXPECT_EQ(0, VekZTccb::TransferPixelBlock(d, s, 3, 0x11, 3, nullptr, nullptr));
  EXPECT_EQ(1, VekZTccb::TransferPixelBlock(d, s, 0, 0x44, 4, nullptr, nullptr));
}

TEST(TccbTransfer, BlendModeCallsTheBlend) {
  VekZColorBlend blend;
  blend.Init(0x1001);
  uint32_t s[2] = {0xFF112233, 0x00FFFFFF}, d[2] = {0xFF000000, 0xFF445566};
  EXPECT_EQ(1, VekZTccb::TransferPixelBlock(d, s, 2, 0x55, 4, nullptr, &blend));
  EXPECT_EQ(0xFF102132u, d[0]);  // opaque: each channel one below through the fast divider
  EXPECT_EQ(0xFF445566u, d[1]);
}

// Equal blocks written with merging end on one page; different ones keep their own.
TEST_F(TccbTest, WriterMergesEqualPages) {
  for (int32_t blocks : {29, 30, 40}) {
    VekZTccb* t = New4();
    ASSERT_NE(nullptr, t);
    const int32_t width = blocks * 32;
    VekZTccbSequential* w = t->BeginSequentialAccess(_VEKZRECT{0, 0, width, 32}, 1, 1);
    ASSERT_NE(nullptr, w);
    std::vector<uint32_t> line(width);
    for (int32_t y = 0; y < 32; ++y) {
      // Every block alike except the last, which differs in one pixel of its first line.
      for (int32_t x = 0; x < width; ++x) line[x] = 0xFF000000u | (x % 32) | (y << 8);
      if (y == 0) line[width - 1] ^= 1;
      ASSERT_EQ(0, w->SetLine(line.data()));
    }
    ASSERT_EQ(0, t->EndSequentialAccess(w));
    const int32_t first = t->GetBlock(0, 0);
    for (int32_t bx = 1; bx < blocks - 1; ++bx) EXPECT_EQ(first, t->GetBlock(bx, 0)) << blocks << " block " << bx;
    EXPECT_NE(first, t->GetBlock(blocks - 1, 0));
    EXPECT_EQ(blocks - 1, RefCount(first));
    for (int32_t x = 0; x < width; x += 7) ASSERT_EQ(0xFF000000u | (x % 32), Get(t, x, 0) ^ (x == width - 1));
    EXPECT_EQ(0, t->DisposeMySelf());
  }
}

// Many blocks of two alternating contents, some sharing a check code bucket: each content
// ends up on one page.
TEST_F(TccbTest, WriterMergesTwoInterleavedContents) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  constexpr int32_t kBlocks = 36, kSide = 32;
  VekZTccbSequential* w = t->BeginSequentialAccess(_VEKZRECT{0, 0, kBlocks * kSide, kSide}, 1, 1);
  ASSERT_NE(nullptr, w);
  std::vector<uint32_t> line(kBlocks * kSide);
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kBlocks * kSide; ++x) line[x] = 0xFF000000u | ((x / kSide) % 2 ? 0x10000u : 0u) | (x % kSide) | (y << 8);
    ASSERT_EQ(0, w->SetLine(line.data()));
  }
  ASSERT_EQ(0, t->EndSequentialAccess(w));
  const int32_t even = t->GetBlock(0, 0), odd = t->GetBlock(1, 0);
  EXPECT_NE(even, odd);
  for (int32_t bx = 0; bx < kBlocks; ++bx) EXPECT_EQ(bx % 2 ? odd : even, t->GetBlock(bx, 0)) << bx;
  EXPECT_EQ(kBlocks / 2, RefCount(even));
  EXPECT_EQ(kBlocks / 2, RefCount(odd));
  EXPECT_EQ(0xFF010000u | 5u | (7u << 8), Get(t, kSide + 5, 7));
  EXPECT_EQ(0, t->DisposeMySelf());
}

// The blocks of rect as the writer left them: pixels, and pages named by the first block
// that holds each (so that two buffers' sharings compare), with each page's references.
struct WrittenBlocks {
  std::vector<uint32_t> pixels;
  std::vector<int32_t> page;  // per block, row after row: the index of the first block on its page
  std::vector<int32_t> refs;  // per block: its page's reference count
  int32_t allocated = 0;      // the store's pages in use
};

// Writes lines made by pixel over rect (optimise mode optimize) into t, as often as passes
// says, with repeated blocks shared or not, and reads back what it left.
template <class PixelOf>
void WriteAndRead(VekZTccb* t, VekZMemVirtual* store, const _VEKZRECT& r, uint8_t optimize,
                  int passes, bool share, PixelOf pixel, WrittenBlocks* out) {
  VekZTccbSequential::SetShareRepeatedBlocks(share);
  std::vector<uint32_t> line(size_t(r.right - r.left));
  for (int pass = 0; pass < passes; ++pass) {
    VekZTccbSequential* w = t->BeginSequentialAccess(r, 1, optimize);
    ASSERT_NE(nullptr, w);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      for (int32_t x = r.left; x < r.right; ++x) line[size_t(x - r.left)] = pixel(x, y, pass);
      ASSERT_EQ(0, w->SetLine(line.data()));
    }
    ASSERT_EQ(0, t->EndSequentialAccess(w));
  }
  VekZTccbSequential::SetShareRepeatedBlocks(true);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  out->pixels.assign(size_t(w) * size_t(h), 0);
  ASSERT_EQ(0, t->GetPixel(r, _VEKZRECT{0, 0, w, h}, out->pixels.data(), _VEKZPOINT{w, h}));
  const int32_t c0 = VekZTccbFloorDiv(r.left, 32), c1 = VekZTccbFloorDiv(r.right - 1, 32) + 1;
  const int32_t r0 = VekZTccbFloorDiv(r.top, 32), r1 = VekZTccbFloorDiv(r.bottom - 1, 32) + 1;
  std::vector<int32_t> handles;
  for (int32_t by = r0; by < r1; ++by)
    for (int32_t bx = c0; bx < c1; ++bx) {
      const int32_t h = t->GetBlock(bx, by);
      handles.push_back(h);
      out->page.push_back(int32_t(std::find(handles.begin(), handles.end(), h) - handles.begin()));
      out->refs.push_back(h >= 0 ? store->GetHandleInfo(h).m_RefCount : 0);
    }
  out->allocated = store->GetAllocatedCount();
}

// A writer that merges pages lets a whole block that repeats the block before it take that
// block's page: the pixels are those of the writer that gives every block a page of its own
// and leaves the repeats to the merging, with no more pages in use; where the merging of
// the rows is whole (sameSharing), the sharing of pages among the blocks and their reference
// counts are the same too. Cases: repeats broken and resumed (a page met again after
// another), no two neighbours alike, blocks that differ only in their last byte, rectangles
// that start and end inside blocks (their part blocks are not whole), several rows, both
// merging modes, a buffer written twice (its blocks already on one shared page) and a
// rewrite that changes the repeats; the last three near the store's 64 frames.
TEST_F(TccbTest, WriterSharesRepeatedBlocksAsTheMergingWould) {
  const auto flat = [](int32_t x, int32_t y, int) { return 0xFF000000u | uint32_t(x % 32) | uint32_t(y % 32) << 8; };
  const auto broken = [](int32_t x, int32_t y, int) {
    return 0xFF000000u | uint32_t(x % 32) | uint32_t(y % 32) << 8 | (x / 32 == 3 ? 0x10000u : 0u);
  };
  const auto alternate = [](int32_t x, int32_t y, int) { return 0xFF000000u | uint32_t((x / 32) % 2) << 16 | uint32_t(y % 32); };
  const auto lastByte = [](int32_t x, int32_t y, int) {
    // The alpha of a block's last pixel, the last byte of its page.
    return (x / 32) % 2 && x % 32 == 31 && y % 32 == 31 ? 0xFE000000u : 0xFF000000u;
  };
  const auto changes = [](int32_t x, int32_t y, int pass) {
    return 0xFF000000u | uint32_t(pass == 0 ? 7 : (x / 64) % 3) | uint32_t(y % 32) << 8;
  };
  struct Case {
    const char* name;
    _VEKZRECT rect;
    uint8_t optimize;
    int passes;
    uint32_t (*pixel)(int32_t, int32_t, int);
    bool sameSharing;
  };
  const Case cases[] = {
      {"one row alike", {0, 0, 40 * 32, 32}, 1, 1, flat, true},
      {"a repeat broken and resumed", {0, 0, 12 * 32, 64}, 1, 1, broken, true},
      {"no neighbours alike", {0, 0, 36 * 32, 32}, 1, 1, alternate, true},
      {"differing in the last byte", {0, 0, 10 * 32, 32}, 1, 1, lastByte, true},
      {"inside blocks", {5, 3, 9 * 32 + 7, 70}, 1, 1, flat, true},
      {"at negative coordinates", {-96, -64, 96, 32}, 1, 1, broken, true},
      {"loading mode", {0, 0, 10 * 32, 64}, 2, 1, flat, true},
      {"loading mode, three rows", {0, 0, 20 * 32, 96}, 2, 1, flat, false},
      {"written twice", {0, 0, 33 * 32, 64}, 1, 2, flat, false},
      {"rewritten with other repeats", {0, 0, 31 * 32, 64}, 1, 2, changes, false},
  };
  for (const Case& c : cases) {
    WrittenBlocks got[2];
    for (const bool share : {false, true}) {
      VekZTccb* t = New4();
      ASSERT_NE(nullptr, t);
      WriteAndRead(t, m_pStore, c.rect, c.optimize, c.passes, share, c.pixel, &got[share]);
      EXPECT_EQ(0, t->DisposeMySelf());
    }
    EXPECT_TRUE(got[0].pixels == got[1].pixels) << c.name;
    EXPECT_LE(got[1].allocated, got[0].allocated) << c.name;
    if (c.sameSharing) {
      EXPECT_EQ(got[0].page, got[1].page) << c.name;
      EXPECT_EQ(got[0].refs, got[1].refs) << c.name;
      EXPECT_EQ(got[0].allocated, got[1].allocated) << c.name;
    }
    for (size_t i = 0; i < got[1].pixels.size(); ++i)
      ASSERT_EQ(got[1].pixels[i], c.pixel(c.rect.left + int32_t(i % size_t(c.rect.right - c.rect.left)),
                                           c.rect.top + int32_t(i / size_t(c.rect.right - c.rect.left)), c.passes - 1))
          << c.name << " pixel " << i;
  }
}

// Block columns marked to hold a fill pixel, their parts of the lines left unmade (holding
// other bytes), are written as though those lines held the pixel: the pixels, the sharing of
// pages among the blocks, their reference counts and the pages in use of the writer that is
// given whole lines. Cases: marked runs after unmarked blocks and the reverse, unmarked
// blocks that happen to hold the fill pixel beside marked ones, rectangles that start and
// end inside blocks (their part blocks and part rows are not whole), negative coordinates,
// each optimise mode, and a mark set while the row above is still buffered.
TEST_F(TccbTest, WriterFillBlocksEqualLinesHoldingTheFill) {
  const uint32_t kFill = 0x80102030u;
  // Marked columns (from the rectangle's first block) by row of blocks; blocks 2 and 7 of
  // each row hold the fill without being marked.
  const auto marked = [](int32_t row, int32_t b) { return (b + row) % 4 == 0 || (b >= 9 && row % 2 == 0); };
  const auto pixel = [&](int32_t bx, int32_t by, int32_t x, int32_t y, int32_t c0, int32_t r0) {
    const int32_t b = bx - c0;
    if (marked(by - r0, b) || b == 2 || b == 7) return kFill;
    return Pixel(x, y);
  };
  // sameSharing: as in the test above, the merging of three rows near the store's 64 frames
  // is not whole (which pages it meets depends on the store's handles), so there the pixels
  // compare and the marked form keeps no more pages in use.
  struct Case {
    const char* name;
    _VEKZRECT rect;
    uint8_t optimize;
    bool sameSharing;
  };
  const Case cases[] = {
      {"whole blocks, merging", {0, 0, 12 * 32, 64}, 1, true},
      {"whole blocks, loading mode", {0, 0, 12 * 32, 64}, 2, true},
      {"loading mode, three rows", {0, 0, 12 * 32, 96}, 2, false},
      {"whole blocks, no merging", {0, 0, 12 * 32, 64}, 0, true},
      {"inside blocks", {5, 3, 11 * 32 + 7, 70}, 1, true},
      {"at negative coordinates, three rows", {-96, -61, 7 * 32 + 1, 32}, 1, false},
      {"at negative coordinates", {-96, -29, 7 * 32 + 1, 32}, 1, true},
      {"one line", {3, 40, 10 * 32, 41}, 1, true},
  };
  for (const Case& c : cases) {
    WrittenBlocks got[2];
    const int32_t c0 = VekZTccbFloorDiv(c.rect.left, 32), r0 = VekZTccbFloorDiv(c.rect.top, 32);
    const int32_t columns = VekZTccbFloorDiv(c.rect.right - 1, 32) + 1 - c0;
    for (const bool marks : {false, true}) {
      VekZTccb* t = New4();
      ASSERT_NE(nullptr, t);
      VekZTccbSequential* w = t->BeginSequentialAccess(c.rect, 1, c.optimize);
      ASSERT_NE(nullptr, w);
      int32_t markedRow = INT32_MIN;
      for (int32_t y = c.rect.top; y < c.rect.bottom; ++y) {
        const int32_t by = VekZTccbFloorDiv(y, 32);
        if (marks && by != markedRow) {
          // Marked at the row's first line, before its first place is asked for: the row
          // above is written first.
          for (int32_t b = 0; b < columns; ++b) {
            if (!marked(by - r0, b)) continue;
            ASSERT_EQ(0, w->SetFillBlocks(b, b + 1, &kFill)) << c.name << " " << y;
          }
          markedRow = by;
        }
        unsigned char* place = nullptr;
        ASSERT_EQ(0, w->LinePlace(0, &place));
        ASSERT_NE(nullptr, place);
        for (int32_t x = c.rect.left; x < c.rect.right; ++x) {
          const int32_t bx = VekZTccbFloorDiv(x, 32);
          const uint32_t v = marks && marked(by - r0, bx - c0) ? 0xDEADBEEFu : pixel(bx, by, x, y, c0, r0);
          std::memcpy(place + size_t(x - c.rect.left) * 4, &v, 4);
        }
        ASSERT_EQ(0, w->SetLine(nullptr));
      }
      ASSERT_EQ(0, t->EndSequentialAccess(w));
      const int32_t width = c.rect.right - c.rect.left, height = c.rect.bottom - c.rect.top;
      got[marks].pixels.assign(size_t(width) * size_t(height), 0);
      ASSERT_EQ(0, t->GetPixel(c.rect, _VEKZRECT{0, 0, width, height}, got[marks].pixels.data(),
                               _VEKZPOINT{width, height}));
      std::vector<int32_t> handles;
      for (int32_t by = r0; by <= VekZTccbFloorDiv(c.rect.bottom - 1, 32); ++by)
        for (int32_t bx = c0; bx < c0 + columns; ++bx) {
          const int32_t h = t->GetBlock(bx, by);
          handles.push_back(h);
          got[marks].page.push_back(int32_t(std::find(handles.begin(), handles.end(), h) - handles.begin()));
          got[marks].refs.push_back(h >= 0 ? RefCount(h) : 0);
        }
      got[marks].allocated = m_pStore->GetAllocatedCount();
      EXPECT_EQ(0, t->DisposeMySelf());
    }
    EXPECT_TRUE(got[0].pixels == got[1].pixels) << c.name;
    if (c.sameSharing) {
      EXPECT_EQ(got[0].page, got[1].page) << c.name;
      EXPECT_EQ(got[0].refs, got[1].refs) << c.name;
      EXPECT_EQ(got[0].allocated, got[1].allocated) << c.name;
    } else {
      EXPECT_LE(got[1].allocated, got[0].allocated) << c.name;
    }
  }
  // Refused: a reader, a column range outside the row or turned round, no pixel, and a mark
  // below the rectangle's last line.
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  const _VEKZRECT r{0, 0, 64, 2};
  VekZTccbSequential* reader = t->BeginSequentialAccess(r, 0);
  ASSERT_NE(nullptr, reader);
  EXPECT_EQ(VEKZ_ERR_TCCB_WRITE_TO_READER, reader->SetFillBlocks(0, 1, &kFill));
  t->EndSequentialAccess(reader);
  VekZTccbSequential* w = t->BeginSequentialAccess(r, 1, 1);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, w->SetFillBlocks(0, 3, &kFill));
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, w->SetFillBlocks(-1, 1, &kFill));
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, w->SetFillBlocks(2, 1, &kFill));
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, w->SetFillBlocks(0, 1, nullptr));
  EXPECT_EQ(0, w->SetFillBlocks(1, 1, &kFill)) << "an empty range";
  const std::vector<uint32_t> line(64, 5u);
  ASSERT_EQ(0, w->SetLine(line.data()));
  ASSERT_EQ(0, w->SetLine(line.data()));
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, w->SetFillBlocks(0, 1, &kFill));
  ASSERT_EQ(0, t->EndSequentialAccess(w));
  EXPECT_EQ(5u, Get(t, 40, 1));
  EXPECT_EQ(0, t->DisposeMySelf());
}

// Without merging every block keeps a page of its own; a shared page written through one
// of its blocks leaves the others as they were; and a block whose page another holder has
// locked is written in place as before, its page not taken away under the lock.
TEST_F(TccbTest, WriterSharesOnlyWithMergingAndNeverALockedPage) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  const _VEKZRECT row{0, 0, 8 * 32, 32};
  const auto flat = [](int32_t x, int32_t y, int) { return 0xFF000000u | uint32_t(x % 32) | uint32_t(y) << 8; };
  WrittenBlocks plain;
  WriteAndRead(t, m_pStore, row, 0, 1, true, flat, &plain);
  for (int32_t bx = 0; bx < 8; ++bx) EXPECT_EQ(bx, plain.page[size_t(bx)]) << bx;

  WrittenBlocks merged;
  WriteAndRead(t, m_pStore, row, 1, 1, true, flat, &merged);
  for (int32_t bx = 0; bx < 8; ++bx) EXPECT_EQ(0, merged.page[size_t(bx)]) << bx;
  ASSERT_EQ(0, Put(t, 32 * 5 + 1, 2, 0x12345678));
  for (int32_t bx = 0; bx < 8; ++bx)
    EXPECT_EQ(bx == 5 ? 0x12345678u : flat(1, 2, 0), Get(t, 32 * bx + 1, 2)) << bx;
  ASSERT_EQ(0, t->DisposeMySelf());

  for (const bool share : {false, true}) {
    VekZTccb* u = New4();
    ASSERT_NE(nullptr, u);
    const auto distinct = [](int32_t x, int32_t y, int) { return 0xFF000000u | uint32_t(x) | uint32_t(y) << 12; };
    WrittenBlocks first;
    WriteAndRead(u, m_pStore, row, 0, 1, true, distinct, &first);
    VekZTccbPixelBlock held;
    ASSERT_EQ(0, u->LockPixelBlockForReference(&held, 3, 0));
    const int32_t page = held.m_Handle;
    WrittenBlocks second;
    WriteAndRead(u, m_pStore, row, 1, 1, share, flat, &second);
    EXPECT_GE(m_pStore->GetHandleInfo(page).m_RefCount, 1) << share;
    uint32_t seen;
    std::memcpy(&seen, held.m_pPixel + 4, 4);
    EXPECT_EQ(flat(1, 0, 0), seen) << share;
    EXPECT_EQ(0, u->UnlockPixelBlock(&held, 0)) << share;
    for (int32_t bx = 0; bx < 8; ++bx) EXPECT_EQ(flat(7, 9, 0), Get(u, 32 * bx + 7, 9)) << share << " " << bx;
    ASSERT_EQ(0, u->DisposeMySelf());
  }
}

// One merging pass over blocks of three contents that share one check code (pixels of a
// block swapped), in an order that interleaves them: each content ends up on one page.
TEST_F(TccbTest, OptimizeSeparatesPagesOfOneCheckCode) {
  constexpr int32_t kBlocks = 36, kSide = 32;
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  VekZTccbSequential* w = t->BeginSequentialAccess(_VEKZRECT{0, 0, kBlocks * kSide, kSide}, 1);
  ASSERT_NE(nullptr, w);
  std::vector<uint32_t> line(kBlocks * kSide);
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kBlocks * kSide; ++x) {
      const int32_t content = (x / kSide) % 3;
      int32_t sx = x % kSide;
      if (y == 0 && content > 0 && sx < 2 * content) sx ^= content;  // 0 <-> 1, or 0 <-> 2 and 1 <-> 3
      line[x] = 0xFF000000u | sx | (y << 8);
    }
    ASSERT_EQ(0, w->SetLine(line.data()));
  }
  ASSERT_EQ(0, t->EndSequentialAccess(w));
  ASSERT_NE(t->GetBlock(0, 0), t->GetBlock(3, 0)) << "written without merging";
  const _VEKZRECT all{0, 0, kBlocks * kSide, kSide};
  ASSERT_EQ(0, m_pSection->Optimize(t, nullptr, &all, 1, 1, nullptr, nullptr));
  const int32_t first[3] = {t->GetBlock(0, 0), t->GetBlock(1, 0), t->GetBlock(2, 0)};
  EXPECT_EQ(m_pStore->GetCheckCode(first[0], 1, 1), m_pStore->GetCheckCode(first[1], 1, 1));
  EXPECT_EQ(m_pStore->GetCheckCode(first[0], 1, 1), m_pStore->GetCheckCode(first[2], 1, 1));
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[1], first[2]);
  EXPECT_NE(first[0], first[2]);
  for (int32_t bx = 0; bx < kBlocks; ++bx) EXPECT_EQ(first[bx % 3], t->GetBlock(bx, 0)) << bx;
  for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(kBlocks / 3, RefCount(first[c])) << c;
  EXPECT_EQ(0xFF000001u, Get(t, kSide, 0));
  EXPECT_EQ(0xFF000003u, Get(t, 2 * kSide + 1, 0));
  EXPECT_EQ(0xFF000705u, Get(t, 4 * kSide + 5, 7));
  EXPECT_EQ(0, t->DisposeMySelf());
}

TEST_F(TccbTest, OptimizePairsTwoBuffers) {
  VekZTccb* a = New4();
  VekZTccb* b = New4();
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  Fill(a, _VEKZRECT{0, 0, 64, 32});
  Fill(b, _VEKZRECT{0, 0, 64, 32});
  ASSERT_EQ(0, Put(b, 40, 0, 5));  // block 1 differs
  ASSERT_NE(a->GetBlock(0, 0), b->GetBlock(0, 0));
  ASSERT_NE(a->m_DefaultPage, b->m_DefaultPage);
  ASSERT_EQ(0, m_pSection->Optimize(a, b, nullptr, 0, 1, nullptr, nullptr));
  EXPECT_EQ(a->GetBlock(0, 0), b->GetBlock(0, 0));
  EXPECT_NE(a->GetBlock(1, 0), b->GetBlock(1, 0));
  EXPECT_EQ(a->m_DefaultPage, b->m_DefaultPage);
  EXPECT_EQ(Pixel(3, 3), Get(b, 3, 3));
  EXPECT_EQ(5u, Get(b, 40, 0));
}

}  // namespace
