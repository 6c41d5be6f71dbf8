/*
 * Checks the run, rectangle and image calls of canvases, and how a paged canvas is laid out,
 * saved, restored and capped. RecordingCanvas supplies small blocks from a plain vector and logs
 * lock, dirty and unlock calls, so a test can compare the walk over blocks with an exact string.
 * FillCanvas gives pixels values that tell their position. The paged tests depend on a
 * process-wide block pool, which has to be installed before a canvas is initialized and is ended
 * after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CanvasTestSupport.h"
#include "VekMCanvas.h"
#include "VekMCanvas_VM.h"

namespace {

// A canvas in memory with small blocks that records every lock and unlock.
class RecordingCanvas : public VekMCanvas {
 public:
  // The block size has to be set before Initialize runs, because the block counts divide by it.
  RecordingCanvas(uint32_t w, uint32_t h, uint32_t bw, uint32_t bh) : m_bw(bw), m_bh(bh) { Initialize(w, h); }
  using VekMCanvas::operator=;
  // The lock is logged before the failure check, so a refused lock still leaves its "L" in the
  // log. Blocks lie one after another: with 4 × 2 blocks of 32 bytes, block 4 starts at byte 128.
  void* LockBlock(uint32_t block) const override {
    log += "L" + std::to_string(block);
    if (block == failBlock) return nullptr;
    return const_cast<uint8_t*>(&blocks[size_t(block) * m_bw * m_bh * 4]);
  }
  void UnlockBlock(uint32_t block) const override { log += "U" + std::to_string(block); }
  void Initialize(uint32_t w, uint32_t h) override {
    m_width = w;
    m_height = h;
    // Whole blocks are allocated even where the canvas covers only part of one: a 2 × 2 canvas
    // with 4 × 2 blocks gets 32 bytes. Width and height must already be set, since the counts
    // derive from them.
    blocks.assign(size_t(GetBlockCount_X()) * GetBlockCount_Y() * m_bw * m_bh * 4, 0);
  }
  void Dispose() override {
    m_width = m_height = 0;
    blocks.clear();
  }
  bool IsEmpty() const override { return blocks.empty(); }
  void Serialize(LStream&) const override {}
  void Realize(LStream&) override {}
  uint32_t GetBlockWidth() const override { return m_bw; }
  uint32_t GetBlockHeight() const override { return m_bh; }
  // Rounds up, so a partly covered last column has its block: 5 pixels in blocks of 2 give (5 + 1)
  // / 2 = 3. A width of zero gives no blocks.
  uint32_t GetBlockCount_X() const override { return (m_width + m_bw - 1) / m_bw; }
  uint32_t GetBlockCount_Y() const override { return (m_height + m_bh - 1) / m_bh; }
  uint32_t GetBlockRowBytes() const override { return m_bw * 4; }
  void DirtyBlock(uint32_t block, bool) override { log += "D" + std::to_string(block); }

  // Mutable because locking and unlocking are const calls but still have to be recorded.
  mutable std::string log;
  // The default matches no real block number, so locks succeed until a test names a block.
  uint32_t failBlock = UINT32_MAX;
  std::vector<uint8_t> blocks;

 private:
  uint32_t m_bw, m_bh;
};

// Differs from pixel to pixel and is nonzero even for index 0 (0x01000000), so a real pixel can't
// be mistaken for the zeros read outside a canvas. Index 5 gives 0x06000005.
uint32_t PixelWord(uint32_t i) { return 0x01000000u * (i + 1) + i; }

void FillCanvas(VekMCanvas& c) {
  std::vector<uint32_t> row(c.GetWidth());
  for (uint32_t y = 0; y < c.GetHeight(); ++y) {
    for (uint32_t x = 0; x < c.GetWidth(); ++x) row[x] = PixelWord(y * c.GetWidth() + x);
    c.SetPixels(0, int32_t(y), int32_t(row.size()), row.data());
  }
}

// Gives each test a fresh pool of 256 blocks of 4096 bytes, enough for 32 × 32 pixels of 4 bytes
// per block. A test's canvases are destroyed before TearDown ends the pool.
class PagedCanvasFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    VekMVirtualMemory::InstallMemoryAllocator(new VekMSimpleAllocator(4096, 256));
  }
  void TearDown() override { VekMCanvas_VM::EndUseCanvas(); }
};

}  // namespace

TEST(CanvasRuns, ClippedRowsReadZeroOutside) {
  RecordingCanvas c(2, 2, 4, 2);
  FillCanvas(c);
  uint32_t out[5];
  // A nonzero fill shows that the zeros outside the canvas are really written, not left over.
  std::memset(out, 0xAB, sizeof out);
  // The run covers x = -2 to 2 of a canvas two pixels wide: two zeros, the two pixels, then one
  // more zero.
  c.GetPixels(-2, 0, 5, out);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(out[2], PixelWord(0));
  EXPECT_EQ(out[3], PixelWord(1));
  EXPECT_EQ(out[4], 0u);
  c.log.clear();
  c.GetPixels(-1, 0, 0, nullptr);  // an empty run touches neither the buffer nor a block
  c.GetPixelsVertical(0, -1, 0, nullptr);
  EXPECT_EQ(c.log, "");
  // The rows just above and just below the canvas.
  for (int row : {-1, 2}) {
    c.log.clear();
    std::memset(out, 0xAB, sizeof out);
    c.GetPixels(0, row, 2, out);
    EXPECT_EQ(out[0] | out[1], 0u);
    EXPECT_EQ(c.log, "") << "row " << row << " locks nothing";
  }
}

TEST(CanvasRuns, RowAndColumnRunsLockEachBlockOnce) {
  RecordingCanvas c(12, 6, 4, 2);  // 3 × 3 blocks
  FillCanvas(c);
  uint32_t row[12];
  c.log.clear();
  // Row 3 lies in the second row of blocks (3 / 2 = 1), so it crosses blocks 3, 4 and 5, each
  // released before the next is locked.
  c.GetPixels(0, 3, 12, row);
  EXPECT_EQ(c.log, "L3U3L4U4L5U5");
  for (uint32_t x = 0; x < 12; ++x) EXPECT_EQ(row[x], PixelWord(3 * 12 + x));
  uint32_t column[6];
  c.log.clear();
  // Column 5 lies in block column 1, so going down it meets blocks 1, 4 and 7, three apart.
  c.GetPixelsVertical(5, 0, 6, column);
  EXPECT_EQ(c.log, "L1U1L4U4L7U7");
  for (uint32_t y = 0; y < 6; ++y) EXPECT_EQ(column[y], PixelWord(y * 12 + 5));
  c.log.clear();
  // x = 2 to 5 straddles blocks 0 and 1. A write marks its block dirty while the lock is still
  // held.
  c.SetPixels(2, 0, 4, row);
  EXPECT_EQ(c.log, "L0D0U0L1D1U1");
  // A failed lock zeroes the read and still unlocks the block.
  c.failBlock = 4;
  c.log.clear();
  std::memset(row, 0xAB, sizeof row);
  c.GetPixels(0, 3, 12, row);
  // The walk stops at the failed block 4 and never asks for block 5. The pixels already copied
  // from block 3 are zeroed as well, so a caller never gets half a row.
  EXPECT_EQ(c.log, "L3U3L4U4");
  for (uint32_t v : row) EXPECT_EQ(v, 0u);
}

TEST(CanvasRuns, RectanglesWithDefaultRowBytes) {
  RecordingCanvas c(5, 4, 2, 2);
  std::vector<uint32_t> src(3 * 2);
  for (uint32_t i = 0; i < src.size(); ++i) src[i] = PixelWord(i);
  // The 3 × 2 rectangle crosses block edges at x = 2 and y = 2. Row bytes of 0 stand for tightly
  // packed rows, here 12 bytes.
  c.SetPixelsRect(CRect16(1, 1, 4, 3), src.data(), 0);
  std::vector<uint32_t> back(6);
  c.GetPixelsRect(CRect16(1, 1, 4, 3), back.data(), 0);
  EXPECT_EQ(back, src);
  uint32_t px;
  c.GetPixels(3, 2, 1, &px);
  // (3, 2) is column 2, row 1 of the rectangle, hence source index 1 × 3 + 2 = 5.
  EXPECT_EQ(px, PixelWord(5));
}

// Drawn at twice its size, each block becomes a piece twice as large; the last column and
// row end exactly at the destination's edges.
TEST(CanvasRuns, CopyImageAtTwiceTheSize) {
  RecordingCanvas c(5, 3, 2, 2);
  std::vector<uint8_t> argb(5 * 3 * 4);
  // Byte 0 of each pixel stays zero, since alpha takes no part in the comparison below.
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint8_t(i % 4 == 0 ? 0 : i * 7);
  for (int y = 0; y < 3; ++y) c.SetPixels(0, y, 5, &argb[size_t(y) * 20]);
  VekMGWorld32 dst(int16_t(10), int16_t(6), keepLocal);
  {
    // CopyImage is given a rectangle but no target, so the world has to be the current port while
    // it draws.
    StGWorldDrawing drawing(dst);
    struct Counter : VekMCallBackReceiver {
      int calls = 0, lastTotal = 0;
      bool ReceiveCallBack(int32_t, int32_t total, int32_t) override {
        ++calls;
        lastTotal = total;
        return true;
      }
    } counter;
    c.CopyImage(nullptr, Rect{0, 0, 6, 10}, srcCopy, nullptr, &counter, 0);
    // One call for each block: 5 × 3 pixels in 2 × 2 blocks make 3 × 2 = 6 pieces.
    EXPECT_EQ(counter.calls, 6);
    EXPECT_EQ(counter.lastTotal, 6);
  }
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x) {
      uint8_t px[4];
      dst.GetPixels(x, y, 1, px, kTransType_ARGB);
      // Halving the coordinates finds the source pixel: (9, 5) comes from (4, 2), the last one.
      const uint8_t* s = &argb[(size_t(y / 2) * 5 + size_t(x / 2)) * 4];
      EXPECT_EQ(std::memcmp(px + 1, s + 1, 3), 0) << x << "," << y;
    }
  }
}

TEST(CanvasRuns, GenericCopyBetweenKinds) {
  VekMVirtualMemory::InstallMemoryAllocator(new VekMSimpleAllocator(4096, 16));
  RecordingCanvas src(40, 3, 8, 2);
  FillCanvas(src);
  VekMCanvas_VM paged;
  // The cast selects the assignment from a general canvas, which has to regroup pixels from 8 × 2
  // blocks into the paged canvas's larger ones.
  paged = static_cast<const VekMCanvas&>(src);
  ASSERT_FALSE(paged.IsEmpty());
  EXPECT_EQ(paged.GetBlockCount_X(), 2u);
  std::vector<uint32_t> a(40), b(40);
  src.GetPixels(0, 2, 40, a.data());
  paged.GetPixels(0, 2, 40, b.data());
  EXPECT_EQ(a, b);
  // The canvas lives until the end of the test, so it gives up its blocks before the pool is
  // ended.
  paged.Dispose();
  VekMCanvas_VM::EndUseCanvas();
}

TEST_F(PagedCanvasFixture, GeometryOfSmallCanvases) {
  VekMCanvas_VM c;
  // One pixel wider than a block, so x = 32 is the first pixel of a second block.
  c.Initialize(33, 1);
  EXPECT_EQ(c.GetBlockCount_X(), 2u);
  EXPECT_EQ(c.GetBlockCount_Y(), 1u);
  EXPECT_EQ(c.PositionToBlockNumber(32, 0), 1u);
  const uint32_t v = 0xA1B2C3D4;
  c.SetPixels(32, 0, 1, &v);
  auto* block = static_cast<const uint8_t*>(c.LockBlock(1));
  EXPECT_EQ(std::memcmp(block, &v, 4), 0);  // offset 0 of block 1
  c.UnlockBlock(1);
  c.Initialize(0, 0);
  EXPECT_EQ(c.GetBlockCount_X() * c.GetBlockCount_Y(), 0u);
  VekMCanvas_VM none;
  // Without a pool, even a 1 × 1 canvas can't be initialized. TearDown ends the pool once more, so
  // a repeated call has to be harmless.
  VekMCanvas_VM::EndUseCanvas();
  EXPECT_THROW(none.Initialize(1, 1), LException);
}

TEST_F(PagedCanvasFixture, SerializeBytesAndRealize) {
  VekMCanvas_VM c;
  c.Initialize(33, 2);
  FillCanvas(c);
  LDataStream stream;
  c.Serialize(stream);
  const std::vector<uint8_t>& bytes = stream.GetBytesVector();
  ASSERT_EQ(bytes.size(), 16u + 8u + 2u * 4096u);
  // Six big-endian 32-bit numbers: width 33, height 2, blocks across 2, blocks down 1, then the
  // block memory's own block size 4096 and count 2.
  const uint8_t head[24] = {0, 0, 0, 33, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0x10, 0, 0, 0, 0, 2};
  EXPECT_EQ(std::memcmp(bytes.data(), head, 24), 0);
  // Pixel (32, 1) is the second row of block 1: 24 + 4096 + 128.
  uint32_t expect = PixelWord(1 * 33 + 32);
  EXPECT_EQ(std::memcmp(&bytes[24 + 4096 + 128], &expect, 4), 0);
  // Writing left the marker at the end; reading has to start from the beginning.
  stream.SetMarker(0, fsFromStart);
  VekMCanvas_VM back;
  back.Realize(stream);
  std::vector<uint32_t> a(33), b(33);
  c.GetPixels(0, 1, 33, a.data());
  back.GetPixels(0, 1, 33, b.data());
  EXPECT_EQ(a, b);
  VekMCanvas_VM dup;
  dup = c;
  dup.GetPixels(0, 1, 33, b.data());
  EXPECT_EQ(a, b);
}

TEST_F(PagedCanvasFixture, ForeignBlockSizeGivesAnEmptyCanvasOfTheSavedSize) {
  LDataStream stream;
  // The counts fit the size, but 2048-byte blocks are not what the pool hands out. This is not an
  // error: the size is kept and the pixels are dropped.
  stream << uint32_t(40) << uint32_t(8) << uint32_t(2) << uint32_t(1) << uint32_t(2048) << uint32_t(2);
  std::vector<uint8_t> blocks(2 * 2048, 7);
  stream.WriteBlock(blocks.data(), int32_t(blocks.size()));
  // A known word after the blocks shows where reading stopped.
  stream << uint32_t(0x5A5A5A5A);
  stream.SetMarker(0, fsFromStart);
  VekMCanvas_VM c;
  c.Realize(stream);
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_EQ(c.GetWidth(), 40u);
  EXPECT_EQ(c.GetHeight(), 8u);
  uint32_t after = 0;
  stream >> after;  // the foreign blocks were stepped over
  EXPECT_EQ(after, 0x5A5A5A5Au);
}

// Counts that do not match the size, or a block memory of another count, are refused: block
// numbers computed from the size would reach past the memory.
TEST_F(PagedCanvasFixture, RealizeRefusesCountsThatDoNotFitTheSize) {
  struct Case {
    const char* why;
    uint32_t width, height, countX, countY, blocks;
  } cases[] = {
      {"too few blocks across", 64, 32, 1, 1, 1},
      {"memory of another count", 64, 32, 2, 1, 1},
      {"too many blocks down", 32, 32, 1, 2, 2},
  };
  for (const Case& c : cases) {
    LDataStream stream;
    stream << c.width << c.height << c.countX << c.countY << uint32_t(4096) << c.blocks;
    // The announced blocks are really in the stream, so the refusal comes from the counts and not
    // from running out of data.
    std::vector<uint8_t> zeros(size_t(c.blocks) * 4096);
    stream.WriteBlock(zeros.data(), int32_t(zeros.size()));
    stream.SetMarker(0, fsFromStart);
    VekMCanvas_VM canvas;
    try {
      canvas.Realize(stream);
      ADD_FAILURE() << c.why;
    } catch (const LException& e) {
      EXPECT_EQ(e.GetErrorCode(), kPPErrAssert) << c.why;
    }
    EXPECT_TRUE(canvas.IsEmpty());
  }
  // Blocks announced but not in the stream: refused before the pool is asked for them.
  LDataStream shortStream;
  shortStream << uint32_t(32) << uint32_t(32) << uint32_t(1) << uint32_t(1) << uint32_t(4096) << uint32_t(1);
  shortStream.SetMarker(0, fsFromStart);
  VekMCanvas_VM canvas;
  EXPECT_THROW(canvas.Realize(shortStream), LException);
}

TEST(CanvasPool, BeginUseCanvasCapsThePool) {
  // Half of the available memory (at least 100 MiB) is more than the 32 MiB cap: 8192 blocks.
  VekMCanvas_VM::SetPoolCapBytes(uint64_t(32) << 20);
  VekMCanvas_VM::BeginUseCanvas(0.5, false);
  EXPECT_EQ(VekMVirtualMemory::GetPoolBlockSize(), 4096u);
  // More blocks than the cap allows: 32 MiB / 4096 = 8192.
  VekMVirtualMemory vm(9000);
  uint32_t got = 0;
  // Nothing is unlocked, so each locked block keeps its place in the pool and the last 808
  // requests get null.
  for (uint32_t i = 0; i < 9000; ++i) got += vm.Lock(i) != nullptr;
  EXPECT_EQ(got, 8192u);
  VekMCanvas_VM::EndUseCanvas();
  // The cap outlives this test, so it is set to 1 GiB for whatever runs next.
  VekMCanvas_VM::SetPoolCapBytes(uint64_t(1) << 30);
}
