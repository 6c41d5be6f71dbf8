// The canvas over a tiled buffer: runs in the canvas layout to and from the buffer, blocks
// written back opaque and clipped to the canvas, zoomed reads of a resized canvas, the
// sequential writer and its guard, and the host's display.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CDC.h"
#include "PowerPlant.h"
#include "VekMCanvas_Tccb.h"
#include "VekYTccb.h"

namespace {

struct TccbCanvasZoomCall {
  _VEKZRECT src, dst;
};
std::vector<TccbCanvasZoomCall> g_TccbCanvasZooms;
bool g_TccbCanvasZoomFails = false;

// A 2 x 2 box filter (the source twice the target's size), recording its calls.
bool TccbCanvasBoxZoom(VekZTccb* src, const _VEKZRECT& s, VekZTccb* dst, const _VEKZRECT& d, int32_t) {
  g_TccbCanvasZooms.push_back({s, d});
  if (g_TccbCanvasZoomFails) return false;
  for (int32_t y = d.top; y < d.bottom; ++y)
    for (int32_t x = d.left; x < d.right; ++x) {
      uint32_t sum[4] = {};
      for (int32_t k = 0; k < 4; ++k) {
        unsigned char px[4];
        src->GetPixel(s.left + 2 * (x - d.left) + (k & 1), s.top + 2 * (y - d.top) + (k >> 1), px);
        for (int c = 0; c < 4; ++c) sum[c] += px[c];
      }
      const unsigned char out[4] = {static_cast<unsigned char>(sum[0] / 4), static_cast<unsigned char>(sum[1] / 4),
                                    static_cast<unsigned char>(sum[2] / 4), static_cast<unsigned char>(sum[3] / 4)};
      dst->SetPixel(x, y, out);
    }
  return true;
}

CRect g_TccbCanvasDrawRect;
VekZTccb* g_TccbCanvasDrawn = nullptr;
int16_t TccbCanvasDraw(CDC&, const CRect& rect, VekZTccb* tccb) {
  g_TccbCanvasDrawRect = rect;
  g_TccbCanvasDrawn = tccb;
  return 0;
}

// Canvas pixel (A, R, G, B bytes) of a position.
uint32_t TccbCanvasPattern(int32_t x, int32_t y) {
  const unsigned char px[4] = {static_cast<unsigned char>(0x80 + (x & 0x3F)), static_cast<unsigned char>(x * 3),
                               static_cast<unsigned char>(y * 5), static_cast<unsigned char>(x ^ y)};
  uint32_t v;
  std::memcpy(&v, px, 4);
  return v;
}

class TccbCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vekz-tccbcanvas-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(512 * 4096, nullptr, 0, 4096));
    m_pSection = static_cast<VekYTccbSection*>(
        m_Manager.Create(0, "Canvas", VekZFileSpecify((m_Root + "/x").c_str()), nullptr, 4096 * 512));
    ASSERT_NE(nullptr, m_pSection);
    VekMCanvasTccbHost host;
    host.m_pTccbSectionDefault = m_pSection;
    VekMCanvas_Tccb::SetHost(host);
    g_TccbCanvasZooms.clear();
    g_TccbCanvasZoomFails = false;
  }
  void TearDown() override {
    VekMCanvas_Tccb::SetHost(VekMCanvasTccbHost{});
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  // Fills the canvas row by row with the pattern.
  static void Fill(VekMCanvas& canvas) {
    std::vector<uint32_t> row(canvas.GetWidth());
    for (uint32_t y = 0; y < canvas.GetHeight(); ++y) {
      for (uint32_t x = 0; x < canvas.GetWidth(); ++x) row[x] = TccbCanvasPattern(x, y);
      canvas.SetPixels(0, static_cast<int32_t>(y), static_cast<int32_t>(row.size()), row.data());
    }
  }

  std::string m_Root;
  VekYTccbManager m_Manager;
  VekYTccbSection* m_pSection = nullptr;
};

TEST_F(TccbCanvasTest, RunsRoundTripInTheCanvasLayout) {
  VekMCanvas_Tccb canvas;
  EXPECT_TRUE(canvas.IsEmpty());
  canvas.Initialize(300, 90);
  ASSERT_FALSE(canvas.IsEmpty());
  EXPECT_EQ(300u, canvas.GetWidth());
  Fill(canvas);
  std::vector<uint32_t> row(120);
  canvas.GetPixels(150, 77, 120, row.data());
  for (int32_t i = 0; i < 120; ++i) ASSERT_EQ(TccbCanvasPattern(150 + i, 77), row[i]) << i;
  // The buffer holds the bytes in reverse order (B, G, R, A).
  unsigned char px[4];
  ASSERT_EQ(0, canvas.GetTccb()->GetPixel(5, 6, px));
  const uint32_t want = TccbCanvasPattern(5, 6);
  const unsigned char reversed[4] = {static_cast<unsigned char>(want >> 24), static_cast<unsigned char>(want >> 16),
                                     static_cast<unsigned char>(want >> 8), static_cast<unsigned char>(want)};
  EXPECT_EQ(0, std::memcmp(px, reversed, 4));
  // A run longer than a line goes through a temporary line.
  std::vector<uint32_t> wide(400);
  canvas.GetPixels(0, 1, 400, wide.data());
  EXPECT_EQ(TccbCanvasPattern(299, 1), wide[299]);
  // A copy of the canvas into another one.
  VekMCanvas_Tccb copy;
  copy = static_cast<const VekMCanvas&>(canvas);
  EXPECT_EQ(300u, copy.GetWidth());
  copy.GetPixels(150, 77, 120, row.data());
  EXPECT_EQ(TccbCanvasPattern(200, 77), row[50]);
}

TEST_F(TccbCanvasTest, BlocksAreWrittenOpaqueAndClipped) {
  VekMCanvas_Tccb canvas;
  canvas.Initialize(700, 400);
  ASSERT_EQ(320u, canvas.GetBlockWidth());
  ASSERT_EQ(3u, canvas.GetBlockCount_X());
  ASSERT_EQ(2u, canvas.GetBlockCount_Y());
  ASSERT_EQ(1280u, canvas.GetBlockRowBytes());
  // Block column 2 of row 1: canvas columns 640 to 699, rows 320 to 399.
  const uint32_t block = 1 * 3 + 2;
  auto* mem = static_cast<uint32_t*>(canvas.LockBlock(block));
  ASSERT_NE(nullptr, mem);
  for (uint32_t y = 0; y < 320; ++y)
    for (uint32_t x = 0; x < 320; ++x) mem[y * 320 + x] = TccbCanvasPattern(640 + x, 320 + y) & 0xFFFFFF00u;
  canvas.UnlockBlock(block);
  std::vector<uint32_t> row(60);
  canvas.GetPixels(640, 399, 60, row.data());
  for (int32_t i = 0; i < 60; ++i) ASSERT_EQ(TccbCanvasPattern(640 + i, 399) | 0xFFu, row[i]) << i;
  const _VEKZRECT v = canvas.GetTccb()->GetValidRect();
  EXPECT_TRUE(v.left == 640 && v.top == 320 && v.right == 700 && v.bottom == 400);
}

// Importers fill one row of a block per lock: the rows written under earlier locks stay, also
// when another block was locked in between.
TEST_F(TccbCanvasTest, ABlockLockedAgainKeepsItsEarlierRows) {
  VekMCanvas_Tccb canvas;
  canvas.Initialize(700, 400);
  const uint32_t bw = canvas.GetBlockWidth();
  auto writeRow = [&](uint32_t block, uint32_t x0, uint32_t y0, uint32_t row) {
    auto* mem = static_cast<uint32_t*>(canvas.LockBlock(block));
    ASSERT_NE(nullptr, mem);
    for (uint32_t x = 0; x < bw; ++x) mem[row * bw + x] = TccbCanvasPattern(x0 + x, y0 + row) & 0xFFFFFF00u;
    canvas.UnlockBlock(block);
  };
  writeRow(0, 0, 0, 0);
  writeRow(1, bw, 0, 0);
  writeRow(0, 0, 0, 1);
  writeRow(1, bw, 0, 1);
  std::vector<uint32_t> row(bw);
  for (int32_t y = 0; y < 2; ++y) {
    canvas.GetPixels(0, y, int32_t(bw), row.data());
    for (uint32_t i = 0; i < bw; ++i) ASSERT_EQ(TccbCanvasPattern(i, y) | 0xFFu, row[i]) << y << ", " << i;
  }
  // A lock shows the written rows in the canvas layout; the rows written back untouched are
  // opaque black.
  auto* mem = static_cast<const uint32_t*>(canvas.LockBlock(0));
  EXPECT_EQ(TccbCanvasPattern(5, 1) | 0xFFu, mem[bw + 5]);
  EXPECT_EQ(0xFFu, mem[2 * bw + 5]);
  canvas.UnlockBlock(0);
}

TEST_F(TccbCanvasTest, ResizedCanvasReadsZoomedRows) {
  VekMCanvasTccbHost host = VekMCanvas_Tccb::GetHost();
  host.m_pZoom = TccbCanvasBoxZoom;
  VekMCanvas_Tccb::SetHost(host);
  VekMCanvas_Tccb canvas;
  canvas.Initialize(200, 100);
  Fill(canvas);
  canvas.ResizeCanvas(100, 50);
  std::vector<uint32_t> row(40);
  canvas.GetPixels(10, 7, 40, row.data());
  ASSERT_EQ(1u, g_TccbCanvasZooms.size());
  const TccbCanvasZoomCall& call = g_TccbCanvasZooms[0];
  EXPECT_TRUE(call.src.left == 20 && call.src.top == 14 && call.src.right == 100 && call.src.bottom == 16);
  EXPECT_TRUE(call.dst.left == 0 && call.dst.top == 0 && call.dst.right == 40 && call.dst.bottom == 1);
  for (int32_t i = 0; i < 40; ++i) {
    uint32_t want = 0;
    for (int b = 0; b < 4; ++b) {
      uint32_t sum = 0;
      for (int k = 0; k < 4; ++k) sum += (TccbCanvasPattern(2 * (10 + i) + (k & 1), 14 + (k >> 1)) >> (8 * b)) & 0xFF;
      want |= (sum / 4) << (8 * b);
    }
    ASSERT_EQ(want, row[i]) << i;
  }
  // A magnified view: two canvas rows share one source area and one zoom.
  g_TccbCanvasZooms.clear();
  canvas.ResizeCanvas(100, 200);  // twice as high as the buffer, half as wide
  canvas.GetPixels(0, 40, 10, row.data());
  canvas.GetPixels(0, 41, 10, row.data());
  EXPECT_EQ(1u, g_TccbCanvasZooms.size());
  // A failing zoom throws the assertion exception.
  g_TccbCanvasZoomFails = true;
  try {
    canvas.GetPixels(0, 60, 10, row.data());
    ADD_FAILURE() << "no exception";
  } catch (const LException& e) {
    EXPECT_EQ(kPPErrAssert, e.GetErrorCode());
  }
}

TEST_F(TccbCanvasTest, NearestZoomWithoutAHostZoom) {
  VekMCanvas_Tccb canvas;
  canvas.Initialize(64, 64);
  Fill(canvas);
  canvas.ResizeCanvas(32, 32);
  std::vector<uint32_t> row(32);
  canvas.GetPixels(0, 5, 32, row.data());
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(TccbCanvasPattern(2 * i + 1, 11), row[i]) << i;
}

TEST_F(TccbCanvasTest, SequentialWriterAndGuard) {
  VekMCanvas_Tccb empty;
  try {
    empty.BeginSequential();
    ADD_FAILURE() << "no exception";
  } catch (const LException& e) {
    EXPECT_EQ(kPPErrNilP, e.GetErrorCode());
  }
  VekMCanvas_Tccb canvas(true);
  canvas.Initialize(50, 40);
  EXPECT_TRUE(canvas.IsSequential());
  {
    StVekMCanvas_Tccb_SequentialAccesss guard(canvas);  // one is open: left open
  }
  EXPECT_TRUE(canvas.IsSequential());
  // Lines go to the writer in order; x and y are not used.
  std::vector<uint32_t> row(50);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 50; ++x) row[x] = TccbCanvasPattern(x, y);
    canvas.SetPixels(999, 999, 50, row.data());
  }
  canvas.EndSequential();
  EXPECT_FALSE(canvas.IsSequential());
  canvas.GetPixels(0, 39, 50, row.data());
  EXPECT_EQ(TccbCanvasPattern(49, 39), row[49]);
  {
    StVekMCanvas_Tccb_SequentialAccesss guard(canvas);
    EXPECT_TRUE(canvas.IsSequential());
  }
  EXPECT_FALSE(canvas.IsSequential());
}

TEST_F(TccbCanvasTest, BufferHandedInAndDrawnByTheHost) {
  VekZTccb* t = m_pSection->CreateTccb(4, nullptr, 0, -1, 0, nullptr);
  const uint32_t v = 0x11223344u;
  ASSERT_EQ(0, t->SetPixel(0, 0, &v));
  ASSERT_EQ(0, t->SetPixel(79, 29, &v));
  const int32_t before = m_pSection->GetTccbNum();
  {
    VekMCanvas_Tccb canvas;
    canvas.Initialize(t);
    EXPECT_EQ(80u, canvas.GetWidth());
    EXPECT_EQ(30u, canvas.GetHeight());
    uint32_t px;
    canvas.GetPixels(79, 29, 1, &px);
    EXPECT_EQ(0x44332211u, px);
    Rect r{5, 6, 50, 90};  // top, left, bottom, right
    canvas.CopyImage(nullptr, r, 0, nullptr, nullptr, 0);  // no display: nothing
    EXPECT_EQ(nullptr, g_TccbCanvasDrawn);
    VekMCanvasTccbHost host = VekMCanvas_Tccb::GetHost();
    host.m_pDraw = TccbCanvasDraw;
    VekMCanvas_Tccb::SetHost(host);
    canvas.CopyImage(nullptr, r, 0, nullptr, nullptr, 0);
    EXPECT_EQ(t, g_TccbCanvasDrawn);
    EXPECT_TRUE(g_TccbCanvasDrawRect.left == 6 && g_TccbCanvasDrawRect.top == 5 && g_TccbCanvasDrawRect.right == 90 &&
                g_TccbCanvasDrawRect.bottom == 50);
  }
  // The canvas owned the buffer and its zoom buffer.
  EXPECT_EQ(before - 1, m_pSection->GetTccbNum());
  g_TccbCanvasDrawn = nullptr;
}

}  // namespace
