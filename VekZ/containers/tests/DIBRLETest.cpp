// Run-length decoding of BI_RLE8 and BI_RLE4 streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "VekZDIB.h"

namespace {

// A source header with a palette of `colours` entries (entry i = (i, i, i, 0)).
std::vector<uint32_t> RleSource(int32_t width, int32_t height, uint16_t bits, uint32_t clrUsed) {
  // A clrUsed of 0 stands for the full palette of the depth: 16 entries for 4 bits, 256 for any
  // other value. The block needs room for these entries even though biClrUsed itself stays 0.
  const uint32_t colours = clrUsed ? clrUsed : (bits == 4 ? 16u : 256u);
  // Words instead of bytes keep the header and the palette aligned for the cast below. The first
  // 10 words are the 40-byte header, then comes one word per entry.
  std::vector<uint32_t> block(10 + colours, 0);
  auto* h = reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(block.data());
  *h = {40, width, height, 1, bits, bits == 8 ? 1u : 2u, 0, 0, 0, clrUsed, 0};
  for (uint32_t i = 0; i < colours; ++i) block[10 + i] = i * 0x010101u;
  return block;
}

// The result points into the vector, so it is good only while the vector lives and does not grow.
const tagVEK_WBITMAPINFOHEADER* RleHeader(const std::vector<uint32_t>& b) {
  return reinterpret_cast<const tagVEK_WBITMAPINFOHEADER*>(b.data());
}

// One stream with its outcome. In bottomRow, 0xEE marks bytes the decoder must leave alone,
// because the test fills the output with that value first. For a failing stream bottomRow is not
// looked at.
struct RleCase {
  const char* what;
  int32_t width, height;
  uint16_t bits;
  std::vector<uint8_t> stream;
  bool ok;
  std::vector<uint8_t> bottomRow;  // the first bytes of the bottom row (row bytes at most)
};

TEST(DIBRLE, DecodesTheCommandsOfBothDepths) {
  // Runs are cut at the stored row, not at the width: in the 4-bit absolute case five pixels 1 to
  // 5 are followed by a run of two 6s, and the second 6 lands in the padding of the 4-byte row,
  // giving 0x56, 0x60. Absolute runs are padded to an even byte count, which is why a 0 follows
  // 0x50 and 0xCC.
  const RleCase cases[] = {
      {"8-bit run, padding byte kept", 3, 1, 8, {3, 5, 0, 0, 0, 1}, true, {5, 5, 5, 0xEE}},
      {"8-bit run longer than the row", 4, 1, 8, {6, 7, 0, 1}, true, {7, 7, 7, 7}},
      {"4-bit run", 4, 1, 4, {4, 0x12, 0, 1}, true, {0x12, 0x12}},
      {"4-bit absolute run of 5", 5, 1, 4, {0, 5, 0x12, 0x34, 0x50, 0, 2, 0x66, 0, 1}, true,
       {0x12, 0x34, 0x56, 0x60}},
      {"8-bit absolute run of 3", 5, 1, 8, {0, 3, 0xAA, 0xBB, 0xCC, 0, 2, 9, 0, 1}, true,
       {0xAA, 0xBB, 0xCC, 9, 9}},
      {"delta moves right", 4, 1, 8, {0, 2, 2, 0, 2, 1, 0, 1}, true, {0xEE, 0xEE, 1, 1}},
      {"ends after the last row without end-of-bitmap", 2, 1, 8, {2, 3, 0, 0}, true, {3, 3}},
      {"delta past the top, then more pixels", 2, 1, 8, {0, 2, 0, 5, 2, 4, 0, 1}, true,
       {0xEE, 0xEE}},
      // Commands running past the stream's bytes end decoding with false.
      {"stream ends inside an absolute run", 4, 1, 8, {0, 4, 1, 2}, false, {}},
      {"stream ends inside a delta", 4, 1, 8, {0, 2, 1}, false, {}},
      {"stream ends before the image", 2, 2, 8, {2, 3, 0, 0}, false, {}},
      {"empty stream", 2, 2, 8, {}, false, {}},
  };
  for (const RleCase& c : cases) {
    std::vector<uint32_t> src = RleSource(c.width, c.height, c.bits, 0);
    const uint32_t size = VekZDIB::CalcDecodeBufferSize(RleHeader(src));
    ASSERT_GT(size, 0u) << c.what;
    std::vector<uint32_t> dst((size + 3) / 4, 0xEEEEEEEEu);
    auto* out = reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(dst.data());
    EXPECT_EQ(c.ok, VekZDIB::DecodeRLE(RleHeader(src), out, c.stream.data(),
                                       static_cast<uint32_t>(c.stream.size())))
        << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(0u, out->biCompression);
    // Rows follow the 40 header bytes and the full palette, at byte 104 for 4 bits and 1064 for 8
    // bits. The output is bottom-up, so the first stored row is the bottom one.
    const auto* row = reinterpret_cast<const uint8_t*>(dst.data()) + 40 +
                      4 * (c.bits == 4 ? 16 : 256);
    EXPECT_EQ(c.bottomRow, std::vector<uint8_t>(row, row + c.bottomRow.size())) << c.what;
  }
}

TEST(DIBRLE, RefusalsAndSizes) {
  std::vector<uint32_t> src = RleSource(4, 2, 8, 0);
  EXPECT_EQ(40u + 1024 + 8, VekZDIB::CalcDecodeBufferSize(RleHeader(src)));
  auto* h = reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(src.data());
  EXPECT_TRUE(VekZDIB::IsRLECompression(h));
  // 400 words are more than the 1072 bytes the unchanged header needs, and the pattern shows
  // whether a refused call wrote to the output.
  std::vector<uint32_t> dst(400, 0x12345678u);
  auto* out = reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(dst.data());
  const uint8_t stream[] = {0, 1};
  struct Change {
    const char* what;
    void (*apply)(tagVEK_WBITMAPINFOHEADER*);
  } changes[] = {
      {"top-down", [](tagVEK_WBITMAPINFOHEADER* x) { x->biHeight = -2; }},
      {"not compressed", [](tagVEK_WBITMAPINFOHEADER* x) { x->biCompression = 0; }},
      {"24 bits", [](tagVEK_WBITMAPINFOHEADER* x) { x->biBitCount = 24; }},
      {"257 colours", [](tagVEK_WBITMAPINFOHEADER* x) { x->biClrUsed = 257; }},
      {"negative width", [](tagVEK_WBITMAPINFOHEADER* x) { x->biWidth = -4; }},
      {"block beyond 2^31 bytes", [](tagVEK_WBITMAPINFOHEADER* x) {
         // 65536 x 65536 is 2^32 bytes at 8 bits, which a 32-bit product would turn into 0.
         x->biWidth = 0x10000;
         x->biHeight = 0x10000;
       }},
  };
  for (const Change& c : changes) {
    // Each change starts from a fresh copy, so one altered field alone causes the refusal.
    std::vector<uint32_t> copy = src;
    auto* ch = reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(copy.data());
    c.apply(ch);
    EXPECT_EQ(0u, VekZDIB::CalcDecodeBufferSize(ch)) << c.what;
    EXPECT_FALSE(VekZDIB::DecodeRLE(ch, out, stream, 2)) << c.what;
    EXPECT_EQ(0x12345678u, dst[0]) << c.what;
  }
  EXPECT_FALSE(VekZDIB::EncodeRLE(h, nullptr, out, nullptr, nullptr));
}

TEST(DIBRLE, PaletteBelowTheMaximumAndStreamBehindIt) {
  // Ten colours: the stream follows the ten entries, the rows follow them in the output.
  std::vector<uint32_t> src = RleSource(2, 1, 8, 10);
  const uint8_t stream[] = {2, 9, 0, 1, 0, 0};
  std::vector<uint32_t> block = src;
  block.push_back(0);
  block.push_back(0);
  // Word 20 is the end of the 10 header words and 10 palette entries; with a full palette the
  // stream would start at word 266.
  std::memcpy(block.data() + 20, stream, sizeof stream);
  const uint32_t size = VekZDIB::CalcDecodeBufferSize(RleHeader(block));
  EXPECT_EQ(40u + 40 + 4, size);
  std::vector<uint32_t> dst(size / 4, 0);
  auto* out = reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(dst.data());
  // A null stream pointer makes the decoder take the stream from behind the source's palette; the
  // size must still be passed.
  ASSERT_TRUE(VekZDIB::DecodeRLE(RleHeader(block), out, nullptr, sizeof stream));
  EXPECT_EQ(10u, out->biClrUsed);
  EXPECT_EQ(0x090909u, dst[10 + 9]);
  EXPECT_EQ(0x0909u, dst[20] & 0xFFFFu);
  // The decoded block attaches: its palette has ten entries.
  VekZDIB dib;
  // dib only borrows the memory of dst. It is declared after dst and so is destroyed before it.
  ASSERT_TRUE(dib.Handle(out));
  EXPECT_EQ(9, dib.GetPixel(1, 0).rgbRed);
}

}  // namespace
