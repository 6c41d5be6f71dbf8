// Oriented runs: steps and counts, the eight orientations against their turns and mirrors,
// touched rectangles, whole-block locks and TransferImage both ways.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TccbFixture.h"
#include "VekZTccbPixelsIO.h"
#include "VekZStatus.h"
#include "VekZTccbTools.h"
#include "TestSkip.h"

namespace {

// Where stored pixel (col i, row k) of a w x h picture lands upright for each orientation,
// written out independently of the run steps.
_VEKZPOINT Upright(int32_t o, int32_t i, int32_t k, int32_t w, int32_t h) {
  switch (o) {
    case 1: return {i, k};
    case 2: return {w - 1 - i, k};
    case 3: return {w - 1 - i, h - 1 - k};
    case 4: return {i, h - 1 - k};
    case 5: return {k, i};
    case 6: return {h - 1 - k, i};
    case 7: return {h - 1 - k, w - 1 - i};
    default: return {k, w - 1 - i};
  }
}

TEST_F(TccbTest, PointFormCounts) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  struct Case {
    int32_t x, n, o, blocks, first, middle, last;
  } cases[] = {{30, 40, 1, 3, 2, 32, 6}, {30, 2, 1, 1, 2, 0, 0},  {30, 40, 2, 2, 31, 32, 9},
               {-1, 1, 1, 1, 1, 0, 0},   {-1, 33, 2, 2, 32, 32, 1}, {0, 32, 1, 1, 32, 32, 32}};
  for (const Case& c : cases) {
    VekZTccbPixelsIO io;
    ASSERT_EQ(0, io.BeginAccess(t, c.x, 0, c.n, c.o, 0, 1));
    EXPECT_EQ(c.blocks, io.m_BlocksPerRun) << c.x << " " << c.n << " " << c.o;
    EXPECT_EQ(c.first, io.m_FirstCount) << c.x << " " << c.n << " " << c.o;
    if (c.blocks > 1) {
      EXPECT_EQ(c.last, io.m_LastCount) << c.x << " " << c.n << " " << c.o;
    }
  }
  VekZTccbPixelsIO io;
  EXPECT_EQ(-1, io.BeginAccess(t, 0, 0, 4, 0, 0, 1));
  EXPECT_EQ(-1, io.BeginAccess(t, 0, 0, 4, 9, 0, 1));
  EXPECT_EQ(-1, io.BeginAccess(t, 0, 0, 0, 1, 0, 1));
  EXPECT_EQ(-1, io.BeginAccess(nullptr, 0, 0, 4, 1, 0, 1));
  const _VEKZRECT r{0, 0, 4, 4};
  ASSERT_EQ(0, io.BeginAccess(t, 1, 1, &r, 1));
  uint32_t run[4] = {};
  EXPECT_EQ(-1, io.GetPixels(run));
  io.EndAccess(nullptr);
  ASSERT_EQ(0, io.BeginAccess(t, 1, 0, &r, 1));
  EXPECT_EQ(-1, io.SetPixels(run));
}

TEST_F(TccbTest, EightOrientationsWriteAndReadBack) {
  const int32_t w = 37, h = 23;  // crosses block edges in both directions
  for (int32_t o = 1; o <= 8; ++o) {
    VekZTccb* t = New4();
    ASSERT_NE(nullptr, t);
    const bool turn = o >= 5;
    const _VEKZRECT r{-5, 7, -5 + (turn ? h : w), 7 + (turn ? w : h)};
    VekZTccbPixelsIO io;
    ASSERT_EQ(0, io.BeginAccess(t, o, 1, &r, 1));
    std::vector<uint32_t> run(w);
    for (int32_t k = 0; k < h; ++k) {
      for (int32_t i = 0; i < w; ++i) run[i] = 0xFF000000u | (k << 8) | i;
      ASSERT_EQ(0, io.SetPixels(run.data())) << o;
    }
    _VEKZRECT touched;
    io.EndAccess(&touched);
    EXPECT_EQ(0, std::memcmp(&touched, &r, sizeof r)) << o;
    for (int32_t k = 0; k < h; ++k)
      for (int32_t i = 0; i < w; ++i) {
        const _VEKZPOINT p = Upright(o, i, k, w, h);
        ASSERT_EQ(0xFF000000u | (k << 8) | i, Get(t, r.left + p.x, r.top + p.y)) << "o " << o << " " << i << "," << k;
      }
    ASSERT_EQ(0, io.BeginAccess(t, o, 0, &r, 1));
    for (int32_t k = 0; k < h; ++k) {
      ASSERT_EQ(0, io.GetPixels(run.data()));
      for (int32_t i = 0; i < w; ++i) ASSERT_EQ(0xFF000000u | (k << 8) | i, run[i]) << "o " << o;
    }
    io.EndAccess(&touched);
    EXPECT_EQ(0, touched.left | touched.top | touched.right | touched.bottom);
  }
}

// Column runs are moved a block column at a time: skipped runs, runs only touched and
// blocks released in between must not shift or lose any, for every pixel size.
TEST_F(TccbTest, ColumnRunsWithGapsAndReleases) {
  const int32_t w = 40, h = 75;  // 75 runs cross three block columns
  for (int32_t bytes : {3, 4, 8}) {
    for (int32_t o = 5; o <= 8; ++o) {
      VekZTccb* t = m_pSection->CreateTccb(bytes, nullptr, 0, -1, 1, nullptr);
      ASSERT_NE(nullptr, t);
      const _VEKZRECT r{-20, -9, -20 + h, -9 + w};
      const auto value = [](int32_t i, int32_t k, int32_t b) { return static_cast<unsigned char>(i * 3 + k * 5 + b + 1); };
      VekZTccbPixelsIO io;
      ASSERT_EQ(0, io.BeginAccess(t, o, 1, &r, 0));
      std::vector<unsigned char> run(static_cast<size_t>(w) * bytes);
      for (int32_t k = 0; k < h; ++k) {
        for (int32_t i = 0; i < w; ++i)
          for (int32_t b = 0; b < bytes; ++b) run[static_cast<size_t>(i) * bytes + b] = value(i, k, b);
        ASSERT_EQ(0, io.SetPixels(k % 7 == 3 ? nullptr : run.data()));
        if (k % 11 == 5) {
          ASSERT_EQ(0, io.UnlockPixelBlocks());
        }
      }
      io.EndAccess(nullptr);
      for (int32_t k = 0; k < h; ++k)
        for (int32_t i = 0; i < w; ++i) {
          const _VEKZPOINT p = Upright(o, i, k, w, h);
          unsigned char px[8];
          ASSERT_EQ(0, t->GetPixel(r.left + p.x, r.top + p.y, px));
          for (int32_t b = 0; b < bytes; ++b)
            ASSERT_EQ(k % 7 == 3 ? 0 : value(i, k, b), px[b]) << bytes << " o " << o << " " << i << "," << k;
        }
      ASSERT_EQ(0, io.BeginAccess(t, o, 0, &r, 1));
      for (int32_t k = 0; k < h; ++k) {
        if (k % 5 == 2) {
          ASSERT_EQ(0, io.GetPixels(nullptr));
          continue;
        }
        ASSERT_EQ(0, io.GetPixels(run.data()));
        for (int32_t i = 0; i < w; ++i)
          ASSERT_EQ(k % 7 == 3 ? 0 : value(i, k, 0), run[static_cast<size_t>(i) * bytes]) << bytes << " o " << o << " " << k;
        if (k % 9 == 4) {
          ASSERT_EQ(0, io.UnlockPixelBlocks());
        }
      }
      io.EndAccess(nullptr);
      EXPECT_EQ(0, t->DisposeMySelf());
    }
  }
}

// Column runs so long that a block column of them does not fit the batch: the batch takes
// part of the column at a time, in both directions, for 4- and 8-byte pixels.
TEST_F(TccbTest, LongColumnRunsInPartBatches) {
  VekZMemVirtualManager manager;
  ASSERT_EQ(0, manager.Init(kPage, 2048, nullptr));
  VekZMemVirtual* store = manager.Create(16, VekZFileSpecify((m_Root + "/Long.tmp").c_str()), nullptr, 64, 2048);
  ASSERT_NE(nullptr, store);
  {
    VekZTccbSection section(store);
    const int32_t w = 9001, h = 70;  // runs of 9001 pixels; 70 runs cross three block columns
    for (int32_t bytes : {4, 8}) {
      for (int32_t o : {5, 6, 7, 8}) {
        VekZTccb* t = section.CreateTccb(bytes, nullptr, 0, -1, 1, nullptr);
        ASSERT_NE(nullptr, t);
        const _VEKZRECT r{3, -11, 3 + h, -11 + w};
        const auto value = [](int32_t i, int32_t k, int32_t b) {
          return static_cast<unsigned char>(i * 7 + k * 13 + b * 29 + (i >> 8) + 1);
        };
        std::vector<unsigned char> run(static_cast<size_t>(w) * bytes);
        VekZTccbPixelsIO io;
        ASSERT_EQ(0, io.BeginAccess(t, o, 1, &r, 1));
        for (int32_t k = 0; k < h; ++k) {
          for (int32_t i = 0; i < w; ++i)
            for (int32_t b = 0; b < bytes; ++b) run[static_cast<size_t>(i) * bytes + b] = value(i, k, b);
          ASSERT_EQ(0, io.SetPixels(run.data()));
        }
        io.EndAccess(nullptr);
        for (int32_t k = 0; k < h; ++k)
          for (int32_t i = 0; i < w; i += 1 + (i % 5)) {
            const _VEKZPOINT p = Upright(o, i, k, w, h);
            unsigned char px[8];
            ASSERT_EQ(0, t->GetPixel(r.left + p.x, r.top + p.y, px));
            for (int32_t b = 0; b < bytes; ++b)
              ASSERT_EQ(value(i, k, b), px[b]) << bytes << " o " << o << " " << i << "," << k;
          }
        ASSERT_EQ(0, io.BeginAccess(t, o, 0, &r, 1));
        for (int32_t k = 0; k < h; ++k) {
          ASSERT_EQ(0, io.GetPixels(run.data()));
          for (int32_t i = 0; i < w; ++i)
            for (int32_t b = 0; b < bytes; ++b)
              ASSERT_EQ(value(i, k, b), run[static_cast<size_t>(i) * bytes + b]) << bytes << " o " << o << " " << k;
        }
        io.EndAccess(nullptr);
        EXPECT_EQ(0, section.DisposeTccb(t));
      }
    }
  }
  manager.Dispose(store);
  manager.End();
}

TEST_F(TccbTest, SixAndEightRuns) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) ASSERT_EQ(0, Put(t, x, y, static_cast<uint32_t>(10 * x + y)));
  const _VEKZRECT r{0, 0, 3, 2};
  struct Case {
    int32_t o;
    uint32_t runs[3][2];
  } cases[] = {{6, {{20, 21}, {10, 11}, {0, 1}}}, {8, {{1, 0}, {11, 10}, {21, 20}}}};
  for (const Case& c : cases) {
    VekZTccbPixelsIO io;
    ASSERT_EQ(0, io.BeginAccess(t, c.o, 0, &r, 1));
    for (int k = 0; k < 3; ++k) {
      uint32_t run[2];
      ASSERT_EQ(0, io.GetPixels(run));
      EXPECT_EQ(c.runs[k][0], run[0]) << c.o << " run " << k;
      EXPECT_EQ(c.runs[k][1], run[1]) << c.o << " run " << k;
    }
  }
}

TEST_F(TccbTest, WholeRectangleWritersSkipOldContents) {
  struct Case {
    _VEKZRECT r;
    int32_t noCopy;
  } cases[] = {{{0, 0, 64, 32}, 2}, {{0, 0, 50, 32}, 1}, {{1, 0, 64, 32}, 1}};
  for (const Case& c : cases) {
    VekZTccb* t = New4();
    VekZTccbPixelsIO io;
    ASSERT_EQ(0, io.BeginAccess(t, 1, 1, &c.r, 1));
    std::vector<uint32_t> run(c.r.right - c.r.left, 7);
    for (int32_t k = c.r.top; k < c.r.bottom; ++k) ASSERT_EQ(0, io.SetPixels(run.data()));
    EXPECT_EQ(c.noCopy, io.m_NoCopyLocks) << c.r.right;
    EXPECT_EQ(2, io.m_LocksTaken);  // once per band of blocks, not per run
    _VEKZRECT touched;
    io.EndAccess(&touched);
    EXPECT_EQ(0, std::memcmp(&touched, &c.r, sizeof c.r));
    EXPECT_EQ(7u, Get(t, c.r.right - 1, 31));
  }
}

// Streaming writes, rows read ahead and blocks locked as one run move the same bytes as the
// plain copies and block-by-block locks: every
// orientation, pixel sizes with and without 16-byte runs, rectangles inside one block, across
// several with partial first and last blocks, at negative and odd origins and one pixel wide.
// The streamed writer also skips the old contents of whole blocks; the plain one copies them.
TEST_F(TccbTest, StreamedWritesAndRowsReadAheadMoveTheSameBytes) {
  const _VEKZRECT rects[] = {{0, 0, 64, 42}, {-5, 7, 70, 50}, {3, 2, 4, 45}, {1, 1, 30, 6}, {-33, -20, 38, 3}};
  const unsigned char pattern[3] = {0xA5, 0x3C, 0x0F};
  for (const int32_t bytes : {1, 3, 4, 6, 8}) {
    for (const _VEKZRECT& r : rects) {
      for (int32_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE(::testing::Message() << bytes << " bytes, rect " << r.left << "," << r.top << " o " << o);
        VekZTccb* streamed = m_pSection->CreateTccb(bytes, pattern, 3, -1, 1, nullptr);
        VekZTccb* plain = m_pSection->CreateTccb(bytes, pattern, 3, -1, 1, nullptr);
        ASSERT_TRUE(streamed && plain);
        const bool turn = o >= 5;
        const int32_t w = r.right - r.left, h = r.bottom - r.top;
        const int32_t runLength = turn ? h : w, runs = turn ? w : h;
        std::vector<unsigned char> written(static_cast<size_t>(runLength) * runs * bytes);
        for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<unsigned char>((i * 2654435761u) >> 11);
        VekZTccbPixelsIO a, b;
        ASSERT_EQ(0, a.BeginAccess(streamed, o, 1, &r, 1));
        ASSERT_EQ(0, b.BeginAccess(plain, o, 1, &r, 0));
        a.m_bStreamWrites = 1;
        for (int32_t k = 0; k < runs; ++k) {
          const unsigned char* run = written.data() + static_cast<size_t>(k) * runLength * bytes;
          ASSERT_EQ(0, a.SetPixels(run));
          ASSERT_EQ(0, b.SetPixels(run));
        }
        EXPECT_EQ(0, b.m_NoCopyLocks);
        ASSERT_EQ(0, a.EndAccess(nullptr));
        ASSERT_EQ(0, b.EndAccess(nullptr));
        // Both buffers over every block the rectangle touches, pixel by pixel as stored.
        const int32_t W = plain->m_BlockWidth, H = plain->m_BlockHeight;
        const _VEKZRECT grid{VekZTccbFloorDiv(r.left, W) * W, VekZTccbFloorDiv(r.top, H) * H,
                             VekZTccbCeilDiv(r.right, W) * W, VekZTccbCeilDiv(r.bottom, H) * H};
        std::vector<unsigned char> rowA(static_cast<size_t>(grid.right - grid.left) * bytes), rowB(rowA.size());
        b.m_bBlockByBlock = 1;
        ASSERT_EQ(0, a.BeginAccess(streamed, 1, 0, &grid, 0));
        ASSERT_EQ(0, b.BeginAccess(plain, 1, 0, &grid, 0));
        for (int32_t y = grid.top; y < grid.bottom; ++y) {
          ASSERT_EQ(0, a.GetPixels(rowA.data()));
          ASSERT_EQ(0, b.GetPixels(rowB.data()));
          ASSERT_EQ(rowB, rowA) << "stored row " << y;
        }
        a.EndAccess(nullptr);
        b.EndAccess(nullptr);
        // Read back through the orientation, rows asked for ahead and blocks locked as one run or
        // neither: the runs written.
        std::vector<unsigned char> ahead(written.size()), straight(written.size());
        ASSERT_EQ(0, a.BeginAccess(streamed, o, 0, &r, 0));
        ASSERT_EQ(0, b.BeginAccess(streamed, o, 0, &r, 0));
        a.m_bPrefetchRows = 1;
        for (int32_t k = 0; k < runs; ++k) {
          ASSERT_EQ(0, a.GetPixels(ahead.data() + static_cast<size_t>(k) * runLength * bytes));
          ASSERT_EQ(0, b.GetPixels(straight.data() + static_cast<size_t>(k) * runLength * bytes));
        }
        a.EndAccess(nullptr);
        b.EndAccess(nullptr);
        EXPECT_EQ(written, straight);
        EXPECT_EQ(written, ahead);
        EXPECT_EQ(0, m_pSection->DisposeTccb(streamed));
        EXPECT_EQ(0, m_pSection->DisposeTccb(plain));
      }
    }
  }
}

// A block of a row that cannot be locked fails the reader with the page-lock status, in either
// locking form, and leaves no block of the row locked; begun again, the access reads the row
// and gives every block back at its end.
TEST_F(TccbTest, ReadersGiveBackTheRowWhenABlockCannotBeLocked) {
  for (const uint8_t blockByBlock : {uint8_t{0}, uint8_t{1}}) {
    VekZTccb* t = New4();
    ASSERT_NE(nullptr, t);
    for (int32_t x = 0; x < 96; x += 32) ASSERT_EQ(0, Put(t, x, 0, 0xFF000000u | x));
    const int32_t kept = t->GetBlock(2, 0), lost = t->GetBlock(1, 0);
    ASSERT_EQ(0, t->SetBlock(1, 0, 99999));  // a page the store does not have
    const _VEKZRECT r{0, 0, 96, 2};
    std::vector<uint32_t> run(96);
    VekZTccbPixelsIO io;
    io.m_bBlockByBlock = blockByBlock;
    ASSERT_EQ(0, io.BeginAccess(t, 1, 0, &r, 0));
    EXPECT_EQ(VEKZ_ERR_TCCB_PAGE_LOCK, io.GetPixels(run.data())) << int{blockByBlock};
    EXPECT_EQ(0, io.m_HeldBlocks);
    EXPECT_EQ(0, m_pStore->GetHandleInfo(t->GetBlock(0, 0)).m_LockCount) << int{blockByBlock};
    EXPECT_EQ(0, m_pStore->GetHandleInfo(kept).m_LockCount) << int{blockByBlock};
    io.EndAccess(nullptr);
    ASSERT_EQ(0, t->SetBlock(1, 0, lost));
    ASSERT_EQ(0, io.BeginAccess(t, 1, 0, &r, 0));
    ASSERT_EQ(0, io.GetPixels(run.data()));
    EXPECT_EQ(0xFF000040u, run[64]);
    io.EndAccess(nullptr);
    for (int32_t bx = 0; bx < 3; ++bx)
      EXPECT_EQ(0, m_pStore->GetHandleInfo(t->GetBlock(bx, 0)).m_LockCount) << int{blockByBlock} << " block " << bx;
    EXPECT_EQ(0, m_pSection->DisposeTccb(t));
  }
}

TEST(TccbConvertRect, SizesAndOrigins) {
  const _VEKZRECT r{10, 20, 110, 70};
  struct Case {
    int32_t o, method;
    _VEKZRECT want;
  } cases[] = {{6, 0, {10, 20, 60, 120}}, {6, 1, {0, 0, 50, 100}}, {3, 0, {10, 20, 110, 70}},
               {1, 1, {0, 0, 100, 50}},   {8, 0, {10, 20, 60, 120}}};
  for (const Case& c : cases) {
    const _VEKZRECT got = VekZTccbPixelsIO::ConvertRect(r, c.o, c.method);
    EXPECT_EQ(0, std::memcmp(&got, &c.want, sizeof got)) << c.o << " " << c.method;
  }
}

TEST_F(TccbTest, TransferImageBothWays) {
  for (int32_t o = 1; o <= 8; ++o) {
    VekZTccb* src = New4();
    VekZTccb* stored = New4();
    VekZTccb* back = New4();
    ASSERT_TRUE(src && stored && back);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) ASSERT_EQ(0, Put(src, x, y, static_cast<uint32_t>(0xFF000000u | (10 * x + y))));
    ASSERT_EQ(0, VekZTccbPixelsIO::TransferImage(stored, src, o, nullptr, 1, 1));
    const _VEKZRECT sv = stored->GetValidRect();
    EXPECT_EQ(o >= 5 ? 2 : 3, sv.right);
    EXPECT_EQ(o >= 5 ? 3 : 2, sv.bottom);
    if (o == 6) {  // row k of the stored form is the upright column 2 - k... read top down
      for (int32_t k = 0; k < 3; ++k) {
        for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(0xFF000000u | (10 * (2 - k) + i), Get(stored, i, k)) << k << i;
      }
    }
    ASSERT_EQ(0, VekZTccbPixelsIO::TransferImage(back, stored, o, nullptr, 1, 0));
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(Get(src, x, y), Get(back, x, y)) << "o " << o;
  }
  EXPECT_EQ(-1, VekZTccbPixelsIO::TransferImage(nullptr, nullptr, 1, nullptr, 0, 0));
}

}  // namespace

namespace {

// A P6 picture as read back: width, height and RGB bytes; empty on any fault.
struct Ppm {
  int32_t w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

Ppm ReadPpm(const std::string& path) {
  Ppm p;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return p;
  int w = 0, h = 0, max = 0;
  if (fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && max == 255 && fgetc(f) != EOF && w > 0 && h > 0 && w < 4096 &&
      h < 4096) {
    p.rgb.resize(static_cast<size_t>(w) * h * 3);
    if (fread(p.rgb.data(), 1, p.rgb.size(), f) == p.rgb.size()) {
      p.w = w;
      p.h = h;
    } else {
      p.rgb.clear();
    }
  }
  fclose(f);
  return p;
}

TEST_F(TccbTest, OrientationsMatchAnIndependentTool) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const int32_t w = 37, h = 23;
  const std::string in = m_Root + "/in.ppm";
  {
    FILE* f = fopen(in.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int32_t k = 0; k < h; ++k)
      for (int32_t i = 0; i < w; ++i) {
        const unsigned char px[3] = {static_cast<unsigned char>(i * 5), static_cast<unsigned char>(k * 9),
                                     static_cast<unsigned char>(100 + i + k)};
        fwrite(px, 1, 3, f);
      }
    fclose(f);
  }
  const char* names[9] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                          "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
  for (int32_t o = 1; o <= 8; ++o) {
    const std::string out = m_Root + "/out" + std::to_string(o) + ".ppm";
    const std::string cmd = "convert '" + in + "' -orient " + names[o] + " -auto-orient '" + out + "'";
    ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    const Ppm want = ReadPpm(out);
    ASSERT_FALSE(want.rgb.empty()) << out;

    VekZTccb* t = New4();
    ASSERT_NE(nullptr, t);
    const _VEKZRECT r = VekZTccbPixelsIO::ConvertRect(_VEKZRECT{0, 0, w, h}, o, 1);
    VekZTccbPixelsIO io;
    ASSERT_EQ(0, io.BeginAccess(t, o, 1, &r, 1));
    std::vector<uint32_t> run(w);
    for (int32_t k = 0; k < h; ++k) {
      for (int32_t i = 0; i < w; ++i)
        run[i] = 0xFF000000u | (static_cast<uint32_t>(i * 5) << 16) | (static_cast<uint32_t>(k * 9) << 8) |
                 static_cast<uint32_t>(100 + i + k);
      ASSERT_EQ(0, io.SetPixels(run.data()));
    }
    io.EndAccess(nullptr);
    ASSERT_EQ(r.right, want.w) << names[o];
    ASSERT_EQ(r.bottom, want.h) << names[o];
    int32_t differing = 0;
    for (int32_t y = 0; y < want.h; ++y)
      for (int32_t x = 0; x < want.w; ++x) {
        const unsigned char* p = &want.rgb[(static_cast<size_t>(y) * want.w + x) * 3];
        const uint32_t expect = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        differing += Get(t, x, y) != expect;
      }
    EXPECT_EQ(0, differing) << "orientation " << o << " (" << names[o] << ")";
  }
}

}  // namespace

// A store that runs out of pages cannot keep a written block: the writer hears of it from the
// run that lets the block go or from the end of the access, never a success with the pixels
// gone. Rows of 256 pixels (eight blocks) into a store of at most 64 pages.
TEST_F(TccbTest, WritesAStoreCannotKeepFailTheWriter) {
  VekZMemVirtual* small =
      m_Manager.Create(16, VekZFileSpecify((m_Root + "/Small.tmp").c_str()), nullptr, 16, 64);
  ASSERT_NE(nullptr, small);
  VekZTccbSection section(small);
  for (const int32_t orientation : {1, 6}) {
    VekZTccb* t = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, t);
    VekZTccbPixelsIO io;
    ASSERT_EQ(0, io.BeginAccess(t, 0, 0, 256, orientation, 1, 1));
    std::vector<uint32_t> run(256);
    int16_t status = 0;
    int32_t written = 0;
    for (; written < 32 * 32 && status == 0; ++written) {
      for (int32_t x = 0; x < 256; ++x) run[x] = 0xFF000000u | static_cast<uint32_t>(written * 256 + x);
      status = io.SetPixels(run.data());
    }
    // The access takes no more runs after the loss.
    if (status != 0) {
      EXPECT_NE(0, io.SetPixels(run.data())) << orientation;
    }
    const int16_t end = io.EndAccess(nullptr);
    EXPECT_TRUE(status != 0 || end != 0) << orientation << ": 256 blocks written into 64 pages reported whole";
    section.DisposeTccb(t);
  }
  // What fits is kept and reported as kept.
  VekZTccb* t = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, t);
  VekZTccbPixelsIO io;
  ASSERT_EQ(0, io.BeginAccess(t, 0, 0, 256, 1, 1, 1));
  std::vector<uint32_t> run(256);
  for (int32_t y = 0; y < 96; ++y) {
    for (int32_t x = 0; x < 256; ++x) run[x] = 0xFF000000u | static_cast<uint32_t>(y * 256 + x);
    ASSERT_EQ(0, io.SetPixels(run.data())) << y;
  }
  ASSERT_EQ(0, io.EndAccess(nullptr));
  for (int32_t y = 0; y < 96; y += 7)
    for (int32_t x = 0; x < 256; x += 13) EXPECT_EQ(0xFF000000u | static_cast<uint32_t>(y * 256 + x), Get(t, x, y));
  section.DisposeTccb(t);
  m_Manager.Dispose(small);
}

// Copies whose last blocks are let go only at the end of the access: a store with room for
// half of them fails the copy, not reports it done. The destination store of 64 pages is
// first filled to four pages short of full; a 256 x 32 copy then needs eight.
TEST_F(TccbTest, CopiesAStoreCannotKeepAtTheEndFail) {
  VekZTccb* src = New4();
  ASSERT_NE(nullptr, src);
  for (int32_t x = 0; x < 256; x += 32)
    for (int32_t y = 0; y < 32; ++y) ASSERT_EQ(0, Put(src, x + y % 32, y, 0xFF000000u | static_cast<uint32_t>(x * 64 + y)));
  using Copy = int16_t (*)(VekZTccb* dst, VekZTccb* src, const _VEKZRECT& rect);
  const struct {
    const char* name;
    Copy copy;
  } copies[] = {
      {"TransferImage",
       [](VekZTccb* dst, VekZTccb* from, const _VEKZRECT& r) { return VekZTccbPixelsIO::TransferImage(dst, from, 1, &r, 1, 1); }},
      {"BlockXFer",
       [](VekZTccb* dst, VekZTccb* from, const _VEKZRECT& r) {
         return VekZTccbTools::BlockXFer(from, r, _VEKZPOINT{r.left, r.top}, dst);
       }},
  };
  const _VEKZRECT rect{0, 0, 256, 32};
  for (const auto& c : copies) {
    VekZMemVirtual* small =
        m_Manager.Create(16, VekZFileSpecify((m_Root + "/Small" + c.name + ".tmp").c_str()), nullptr, 16, 64);
    ASSERT_NE(nullptr, small);
    VekZTccbSection section(small);
    // How many blocks the store takes.
    VekZTccb* probe = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, probe);
    int32_t room = 0;
    while (room < 1000 && Put(probe, 0, room * 32, static_cast<uint32_t>(room + 1)) == 0) ++room;
    section.DisposeTccb(probe);
    ASSERT_GT(room, 8) << c.name;
    VekZTccb* filler = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    for (int32_t k = 0; k < room - 4; ++k) ASSERT_EQ(0, Put(filler, 0, k * 32, static_cast<uint32_t>(k + 1))) << c.name;
    VekZTccb* dst = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, dst);
    EXPECT_NE(0, c.copy(dst, src, rect)) << c.name << ": eight blocks copied into room for four reported whole";
    section.DisposeTccb(dst);
    // With the filler gone, the same copy fits and is whole.
    section.DisposeTccb(filler);
    dst = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    EXPECT_EQ(0, c.copy(dst, src, rect)) << c.name;
    for (int32_t x = 0; x < 256; x += 32) EXPECT_EQ(Get(src, x + 5, 5), Get(dst, x + 5, 5)) << c.name << " " << x;
    section.DisposeTccb(dst);
    m_Manager.Dispose(small);
  }
  m_pSection->DisposeTccb(src);
}

// Rows a reader keeps a block row at a time give the rows read run by run: pixels of every
// size, rectangles starting and ending inside block rows, of one and of two rows, reaching
// left of and above the origin, one pixel wide, rows skipped (no destination); the other
// orientations and the run form (no rectangle) leave the flag unused. The kept rows' copies
// with their 16-byte pieces moved in line and by a call each; the next block's rows asked for
// in step with the copy and all at once before it.
TEST_F(TccbTest, BlockRowsKeptForTheAccessReadTheSameRows) {
  std::vector<_VEKZRECT> rects = {{0, 0, 64, 42},  {-5, 7, 70, 50}, {3, 2, 4, 45}, {1, 1, 30, 2},
                                  {-33, -20, 38, 3}, {5, 31, 99, 33}, {0, 0, 130, 97}};
  // Every width from 1 to 17 at an odd origin, so that each part of a row's copy (the 64- and
  // 16-byte pieces and the bytes after them) meets every length.
  for (int32_t w = 1; w <= 17; ++w) rects.push_back(_VEKZRECT{61 - w, 5, 61, 40});
  const unsigned char pattern[3] = {0xA5, 0x3C, 0x0F};
  struct InlineBack {
    uint8_t before = VekZTccbPixelsIO::m_sInlineRunCopies;
    uint8_t inStep = VekZTccbPixelsIO::m_sStagePrefetchInStep;
    ~InlineBack() {
      VekZTccbPixelsIO::m_sInlineRunCopies = before;
      VekZTccbPixelsIO::m_sStagePrefetchInStep = inStep;
    }
  } back;
  for (const uint8_t inStep : {uint8_t{1}, uint8_t{0}})
  for (const uint8_t inlineCopies : {uint8_t{1}, uint8_t{0}}) {
    VekZTccbPixelsIO::m_sInlineRunCopies = inlineCopies;
    VekZTccbPixelsIO::m_sStagePrefetchInStep = inStep;
    for (const int32_t bytes : {1, 2, 3, 4, 6, 8}) {
      for (const _VEKZRECT& r : rects) {
        SCOPED_TRACE(::testing::Message() << bytes << " bytes, rect " << r.left << "," << r.top << "," << r.right << ","
                                          << r.bottom << " inline " << int{inlineCopies} << " in step " << int{inStep});
        VekZTccb* t = m_pSection->CreateTccb(bytes, pattern, 3, -1, 1, nullptr);
        ASSERT_NE(nullptr, t);
        // Written over a rectangle one block larger on every side, so that the reads meet
        // written and unwritten blocks alike.
        const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
        const _VEKZRECT area{r.left - W, r.top - H, r.right + W, r.bottom + H};
        const size_t rowBytes = static_cast<size_t>(area.right - area.left) * bytes;
        std::vector<unsigned char> row(rowBytes);
        VekZTccbPixelsIO writer;
        ASSERT_EQ(0, writer.BeginAccess(t, 1, 1, &area, 0));
        for (int32_t y = area.top; y < area.bottom; ++y) {
          for (size_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<unsigned char>(((i + 977u * y) * 2654435761u) >> 13);
          if (y % 5 != 2) ASSERT_EQ(0, writer.SetPixels(row.data()));
          else ASSERT_EQ(0, writer.SetPixels(nullptr));
        }
        ASSERT_EQ(0, writer.EndAccess(nullptr));
        for (int32_t o = 1; o <= 8; ++o) {
          SCOPED_TRACE(::testing::Message() << "o " << o);
          const bool turn = o >= 5;
          const int32_t runLength = turn ? r.bottom - r.top : r.right - r.left;
          const int32_t runs = turn ? r.right - r.left : r.bottom - r.top;
          std::vector<unsigned char> kept(static_cast<size_t>(runLength) * runs * bytes, 0x5A), plain(kept);
          VekZTccbPixelsIO a, b;
          ASSERT_EQ(0, a.BeginAccess(t, o, 0, &r, 0));
          ASSERT_EQ(0, b.BeginAccess(t, o, 0, &r, 0));
          a.m_bStageBlockRows = 1;
          for (int32_t k = 0; k < runs; ++k) {
            // Every seventh run skipped.
            const bool skip = k % 7 == 5;
            const size_t at = static_cast<size_t>(k) * runLength * bytes;
            ASSERT_EQ(0, a.GetPixels(skip ? nullptr : kept.data() + at));
            ASSERT_EQ(0, b.GetPixels(skip ? nullptr : plain.data() + at));
          }
          if (o == 1) {
            // A row past the rectangle's bottom, read from its blocks as before.
            std::vector<unsigned char> pastA(static_cast<size_t>(runLength) * bytes), pastB(pastA.size());
            ASSERT_EQ(0, a.GetPixels(pastA.data()));
            ASSERT_EQ(0, b.GetPixels(pastB.data()));
            EXPECT_TRUE(pastA == pastB);
          }
          a.EndAccess(nullptr);
          b.EndAccess(nullptr);
          ASSERT_TRUE(kept == plain);
        }
        // The run form: rows of the rectangle's width from its top-left corner.
        std::vector<unsigned char> kept(static_cast<size_t>(r.right - r.left) * bytes), plain(kept);
        VekZTccbPixelsIO a, b;
        ASSERT_EQ(0, a.BeginAccess(t, r.left, r.top, r.right - r.left, 1, 0, 0));
        ASSERT_EQ(0, b.BeginAccess(t, r.left, r.top, r.right - r.left, 1, 0, 0));
        a.m_bStageBlockRows = 1;
        for (int32_t y = r.top; y < r.bottom; ++y) {
          ASSERT_EQ(0, a.GetPixels(kept.data()));
          ASSERT_EQ(0, b.GetPixels(plain.data()));
          ASSERT_TRUE(kept == plain) << "row " << y;
        }
        a.EndAccess(nullptr);
        b.EndAccess(nullptr);
        EXPECT_EQ(0, m_pSection->DisposeTccb(t));
      }
    }
  }
}
