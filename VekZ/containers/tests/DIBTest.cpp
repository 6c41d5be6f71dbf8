// The device-independent bitmap: block layout, attaching, rows, pixels and colours.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "VekZDIB.h"

namespace {

// Blocks from CreateDIB go back through DeleteDIB. unique_ptr skips the deleter for null, so a
// refused creation can be held in a DibBlock too.
struct DibBlockDeleter {
  void operator()(tagVEK_WBITMAPINFOHEADER* h) const { VekZDIB::DeleteDIB(h); }
};
using DibBlock = std::unique_ptr<tagVEK_WBITMAPINFOHEADER, DibBlockDeleter>;

// Reads colour mask i (0 red, 1 green, 2 blue) from the words right behind the 40-byte header. The
// copy through memcpy avoids reading the bytes through a pointer of another type.
uint32_t MaskAt(const tagVEK_WBITMAPINFOHEADER* h, int i) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(h) + 40 + 4 * i, 4);
  return v;
}

TEST(DIBSizes, LineBytesAndPaletteCounts) {
  struct Row {
    int32_t width, bits, bytes;
  } rows[] = {{1, 1, 4}, {5, 24, 16}, {33, 1, 8}, {3, 48, 20}, {0, 24, 0},
              {2, 4, 4}, {1, 64, 8}, {-1, 24, 0}, {10, 12, 0},
              // A row beyond 2^31 - 1 bytes is refused, not wrapped.
              {0x7FFFFFFF, 64, 0}};
  // Rows are rounded up to 4 bytes: 5 pixels of 24 bits take 15 bytes and give 16, 33 pixels of 1
  // bit take 5 and give 8. A negative width or an unsupported depth gives 0.
  for (const Row& r : rows) {
    EXPECT_EQ(r.bytes, VekZDIB::CalcLineBytes(r.width, r.bits)) << r.width << " x " << r.bits;
  }
  // One row of 0x7FFFFFF0 bytes still fits into 31 bits, two do not. Below, the negative height
  // counts by its magnitude: 4 rows of 12 bytes are 48.
  EXPECT_EQ(0, VekZDIB::CalcImageBytes(0x7FFFFFF0, 2, 8));
  EXPECT_EQ(48, VekZDIB::CalcImageBytes(10, -4, 8));
  EXPECT_EQ(2, VekZDIB::CalcPaletteNum(1 | VekZDIB::kNoMasks));
  EXPECT_EQ(-1, VekZDIB::CalcPaletteNum(12));
  // A requested count of 0 means the largest palette of the depth, while -1 reports a count the
  // depth cannot have.
  EXPECT_EQ(256, VekZDIB::CheckPaletteNum(8, 0));
  EXPECT_EQ(-1, VekZDIB::CheckPaletteNum(8, 257));
  EXPECT_EQ(-1, VekZDIB::CheckPaletteNum(24, 1));
  // 96 / 0.0254 is 3779.5 and the fraction is dropped. The other way, 3780 * 0.0254 is 96.01 and
  // 2835 * 0.0254 is 72.01.
  EXPECT_EQ(3779u, VekZDIB::DPItoDPM(96));
  EXPECT_EQ(96u, VekZDIB::DPMtoDPI(3780));
  EXPECT_EQ(72u, VekZDIB::DPMtoDPI(2835));
}

TEST(DIBSizes, CreateDIBLayoutsAndRefusals) {
  int32_t size = -1;
  DibBlock b(VekZDIB::CreateDIB(10, -4, 8, 2, 0, &size, 0));
  ASSERT_TRUE(b);
  // Header, 256 entries of 4 bytes, and 4 rows of 10 pixels padded to 12 bytes.
  EXPECT_EQ(40 + 1024 + 48, size);
  EXPECT_EQ(256u, b->biClrUsed);
  EXPECT_EQ(48u, b->biSizeImage);
  EXPECT_EQ(-4, b->biHeight);
  EXPECT_EQ(0u, b->biCompression);

  // With 1 instead of 2 as the fourth argument the block ends after the palette and has no room
  // for pixels.
  DibBlock noPixels(VekZDIB::CreateDIB(10, -4, 8, 1, 0, &size, 0));
  EXPECT_EQ(40 + 1024, size);
  DibBlock withSpare(VekZDIB::CreateDIB(10, 4, 8, 2, 16, &size, 7));
  // 16 entries take 64 bytes, and the 7 spare bytes are added as they are, without rounding.
  EXPECT_EQ(40 + 64 + 48 + 7, size);

  DibBlock b16(VekZDIB::CreateDIB(3, 3, 16, 2, 0, &size, 0));
  ASSERT_TRUE(b16);
  // Compression 3 is BI_BITFIELDS: three mask words stand where a palette would, here dividing the
  // pixel into 5-6-5.
  EXPECT_EQ(3u, b16->biCompression);
  EXPECT_EQ(0xF800u, MaskAt(b16.get(), 0));
  EXPECT_EQ(0x07E0u, MaskAt(b16.get(), 1));
  EXPECT_EQ(0x001Fu, MaskAt(b16.get(), 2));

  // The 32-bit masks describe the bytes the library stores: blue, green, red, fourth byte.
  DibBlock b32(VekZDIB::CreateDIB(3, 3, 32, 2, 0, &size, 0));
  ASSERT_TRUE(b32);
  EXPECT_EQ(0x00FF0000u, MaskAt(b32.get(), 0));
  EXPECT_EQ(0x0000FF00u, MaskAt(b32.get(), 1));
  EXPECT_EQ(0x000000FFu, MaskAt(b32.get(), 2));
  DibBlock b32plain(VekZDIB::CreateDIB(3, 3, 32 | VekZDIB::kNoMasks, 2, 0, &size, 0));
  ASSERT_TRUE(b32plain);
  EXPECT_EQ(0u, b32plain->biCompression);
  // Without masks the 3 rows of 12 bytes follow the header directly; with masks the block would be
  // 12 bytes longer.
  EXPECT_EQ(40 + 36, size);

  // The last row has the one 32-bit height whose magnitude does not fit into int32_t, so negating
  // it in 32 bits would overflow. The 16-bit row is refused because that depth needs its masks.
  struct Refused {
    int32_t width, height, bits, palette;
  } refused[] = {{10, 4, 8, 300},
                 {3, 3, 16 | VekZDIB::kNoMasks, 0},
                 {3, 3, 12, 0},
                 {3, 3, 65, 0},
                 // Sizes computed in 64 bits: a negative width or a block beyond 2^31 bytes.
                 {-10, 4, 24, 0},
                 {0x10000, 0x10000, 32, 0},
                 {0x7FFFFFFF, 1, 64, 0},
                 {1, -0x7FFFFFFF - 1, 8, 0}};
  for (const Refused& r : refused) {
    // Starting from -1 proves that a refusal itself writes 0 to the size.
    size = -1;
    DibBlock none(VekZDIB::CreateDIB(r.width, r.height, r.bits, 2, r.palette, &size, 0));
    EXPECT_FALSE(none) << r.width << " x " << r.height << " x " << r.bits;
    EXPECT_EQ(0, size);
  }
}

// A block built by hand so that each refusal of Handle shows on one field.
struct HandleCase {
  const char* what;
  uint32_t size, compression, sizeImage, clrUsed;
  int32_t width, height;
  uint16_t bits;
};

TEST(DIBHandle, RefusesWhatItCannotAttach) {
  // The wrong image size is 63 where 4 rows of 16 bytes make 64. The oversized image has rows of
  // 65536 bytes and 65536 of them, exactly 2^32, which would look like 0 in 32 bits.
  const HandleCase cases[] = {
      {"run-length 8", 40, 1, 16, 0, 4, 4, 8},
      {"core header", 12, 0, 0, 0, 4, 4, 8},
      {"16-bit without masks", 40, 0, 0, 0, 4, 4, 16},
      {"257 colours", 40, 0, 0, 257, 4, 4, 8},
      {"bit fields of the wrong image size", 40, 3, 63, 0, 4, 4, 32},
      {"negative width", 40, 0, 0, 0, -4, 4, 24},
      {"image beyond 2^31 bytes", 40, 0, 0, 0, 0x4000, 0x10000, 32},
      {"12 bits", 40, 0, 0, 0, 4, 4, 12},
  };
  for (const HandleCase& c : cases) {
    // 2048 bytes hold the header, a full palette and the small images. The oversized case has no
    // such memory behind it, so Handle has to decide from the header alone.
    std::vector<uint32_t> block(512, 0);
    auto* h = reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(block.data());
    *h = {c.size, c.width, c.height, 1, c.bits, c.compression, c.sizeImage, 0, 0, c.clrUsed, 0};
    // The bitmap starts alive with a block of its own, so the check below can tell a refusal that
    // keeps it from one that drops it.
    VekZDIB dib(2, 2, 24);
    EXPECT_FALSE(dib.Handle(h)) << c.what;
    // A run-length block changes nothing; any other refusal leaves the bitmap not alive.
    EXPECT_EQ(c.compression == 1, dib.IsAlive()) << c.what;
  }
}

TEST(DIBHandle, AttachesAndKeepsTheOutsideBlock) {
  DibBlock b(VekZDIB::CreateDIB(4, 2, 8, 2, 0, nullptr, 0));
  // An attached block may leave biClrUsed at 0, which Handle must read as 256 entries for 8 bits.
  b->biClrUsed = 0;
  VekZDIB dib;
  ASSERT_TRUE(dib.Handle(b.get()));
  EXPECT_EQ(256, dib.GetPaletteNum());
  EXPECT_TRUE(dib.IsHandle());
  EXPECT_EQ(40u + 1024 + 8, dib.GetTotalBytes());
  // The block belongs to b, so Delete must refuse and leave the bitmap attached; b frees the block
  // after dib is gone.
  EXPECT_FALSE(dib.Delete());
  EXPECT_TRUE(dib.IsAlive());
  // A 2 x 2 image of 8 bits needs the same 1072 bytes as this block, so the refusal comes from the
  // foreign ownership and not from lack of room.
  EXPECT_FALSE(dib.ReinitializeDIB(2, 2, 8, 2, 0, 0));
  EXPECT_EQ(reinterpret_cast<tagVEK_WBITMAPINFO*>(b.get()), dib.GetHeader());
}

TEST(DIBRows, BothOrientationsAndTheCursor) {
  for (int32_t height : {3, -3}) {
    VekZDIB dib(2, height, 8);
    ASSERT_TRUE(dib.IsAlive());
    unsigned char* pixels = dib.GetPixelPointer();
    const int32_t line = dib.GetLineBytes();
    EXPECT_EQ(4, line);
    // Row 0 is the last stored row of a bottom-up bitmap and the first of a top-down one.
    EXPECT_EQ(height > 0 ? pixels + 2 * line : pixels, dib.GetLineAddress(0));
    EXPECT_EQ(nullptr, dib.GetLineAddress(3));
    EXPECT_EQ(nullptr, dib.GetLineAddress(-1));
    ASSERT_TRUE(dib.SeqReadInit(0, 3));
    // The step is what leads from one image row to the next in memory: walking down a bottom-up
    // bitmap goes back by 4 bytes, walking up goes forward by 4.
    EXPECT_EQ(height > 0 ? -line : line, dib.m_SeqStep);
    EXPECT_EQ(dib.GetLineAddress(0), dib.m_pSeqAddress);
    ASSERT_TRUE(dib.SeqReadInit(2, 0));
    EXPECT_EQ(height > 0 ? line : -line, dib.m_SeqStep);
    // The start must be an existing row, 0 to 2, while the second argument may also be 3, one past
    // the last row.
    EXPECT_FALSE(dib.SeqReadInit(3, 0));
    EXPECT_FALSE(dib.SeqReadInit(0, 4));
  }
}

TEST(DIBPixels, PaletteAndRawPixels) {
  VekZDIB dib(9, 1, 4);
  ASSERT_TRUE(dib.IsAlive());
  // A 4-bit write changes half a byte, so the other half must have a known value before the whole
  // byte is compared.
  std::memset(dib.GetPixelPointer(), 0, static_cast<size_t>(dib.GetImageBytes()));
  const unsigned char five = 5, ten = 10;
  ASSERT_TRUE(dib.SetPixel(0, 0, &five));
  ASSERT_TRUE(dib.SetPixel(1, 0, &ten));
  // The left pixel of a pair sits in the high four bits: 5 then 10 gives 0x5A.
  EXPECT_EQ(0x5A, dib.GetPixelPointer()[0]);
  ASSERT_TRUE(dib.SetPalette(10, {1, 2, 3, 4}));
  const tagVEK_WRGBQUAD q = dib.GetPixel(1, 0);
  EXPECT_EQ(1, q.rgbBlue);
  EXPECT_EQ(3, q.rgbRed);
  EXPECT_EQ(4, q.rgbReserved);
  EXPECT_FALSE(dib.SetPixel(9, 0, &five));
  // A palette bitmap takes indices only; writing a colour is refused instead of looking for a near
  // entry.
  EXPECT_FALSE(dib.SetPixel(0, 0, tagVEK_WRGBQUAD{1, 2, 3, 4}));
  // Entries run from 0 to 15, and an index beyond them gives an all-zero colour.
  const tagVEK_WRGBQUAD none = dib.GetPalette(16);
  EXPECT_EQ(0, none.rgbBlue | none.rgbGreen | none.rgbRed | none.rgbReserved);

  VekZDIB mono(10, 1, 1);
  std::memset(mono.GetPixelPointer(), 0, 4);
  mono.GetPixelPointer()[1] = 0x40;  // pixel 9
  unsigned char bit = 7;
  ASSERT_TRUE(mono.GetPixel(9, 0, &bit));
  EXPECT_EQ(1, bit);
  // Raw writes are refused at 1 bit, which is why the test set the pixel through the memory above.
  EXPECT_FALSE(mono.SetPixel(9, 0, &bit));
}

TEST(DIBPixels, SixteenAndFortyEightBitColours) {
  VekZDIB d16(2, 1, 16);
  ASSERT_TRUE(d16.SetPixel(0, 0, tagVEK_WRGBQUAD{255, 255, 255, 0}));
  unsigned char raw[8] = {};
  ASSERT_TRUE(d16.GetPixel(0, 0, raw));
  EXPECT_EQ(0xFF, raw[0]);
  EXPECT_EQ(0xFF, raw[1]);
  tagVEK_WRGBQUAD q = d16.GetPixel(0, 0);
  // The stored 5 and 6 bits are shifted up without filling the low bits: 31 << 3 is 248 and 63 <<
  // 2 is 252.
  EXPECT_EQ(248, q.rgbBlue);
  EXPECT_EQ(252, q.rgbGreen);
  EXPECT_EQ(248, q.rgbRed);
  EXPECT_EQ(0, q.rgbReserved);

  // Masks that a bitmap ends up with govern the colours: 5-5-5 after setting them.
  ASSERT_TRUE(d16.SetMask(0, 0x7C00));
  ASSERT_TRUE(d16.SetMask(1, 0x03E0));
  ASSERT_TRUE(d16.SetMask(2, 0x001F));
  // The word is 0x7C00, low byte first. Under the former 5-6-5 masks it would read as red 120 and
  // green 128, so the checks below fail if the old masks are still in use.
  const unsigned char word[2] = {0x00, 0x7C};  // red only
  ASSERT_TRUE(d16.SetPixel(1, 0, word));
  q = d16.GetPixel(1, 0);
  EXPECT_EQ(248, q.rgbRed);
  EXPECT_EQ(0, q.rgbGreen);
  EXPECT_EQ(0, q.rgbReserved);

  VekZDIB d48(3, 1, 48);
  // Samples are 16 bits wide but count in 12: reading divides by 16, so 4095 gives 255 and 16
  // gives 1, and 4096 is held at 255 instead of wrapping to 0. Writing multiplies by 16.
  const uint16_t samples[9] = {4095, 4096, 16, 0, 0, 0, 0, 0, 0};
  std::memcpy(d48.GetPixelPointer(), samples, sizeof samples);
  q = d48.GetPixel(0, 0);
  EXPECT_EQ(255, q.rgbBlue);
  EXPECT_EQ(255, q.rgbGreen);
  EXPECT_EQ(1, q.rgbRed);
  ASSERT_TRUE(d48.SetPixel(1, 0, tagVEK_WRGBQUAD{1, 2, 3, 9}));
  uint16_t back[3];
  std::memcpy(back, d48.GetPixelPointer() + 6, 6);
  EXPECT_EQ(16, back[0]);
  EXPECT_EQ(32, back[1]);
  EXPECT_EQ(48, back[2]);
}

TEST(DIBPixels, ThirtyTwoBitWritesAndRowReadsAgree) {
  // Colour writes store blue, green, red, fourth byte; the default masks must read the same
  // bytes back, so the up-converted row equals what was written.
  VekZDIB dib(2, 1, 32);
  ASSERT_EQ(3u, dib.GetHeader()->bmiHeader.biCompression);
  ASSERT_TRUE(dib.SetPixel(0, 0, tagVEK_WRGBQUAD{10, 20, 30, 40}));
  ASSERT_TRUE(dib.SetPixel(1, 0, tagVEK_WRGBQUAD{50, 60, 70, 80}));
  unsigned char row[8];
  ASSERT_TRUE(dib.GetHLineUpConverting(0, row));
  // No mask covers the fourth byte, so the converted row has 0 there and not the 40 and 80
  // written.
  const unsigned char expected[8] = {10, 20, 30, 0, 50, 60, 70, 0};
  EXPECT_EQ(0, std::memcmp(expected, row, 8));
}

TEST(DIBPixels, MasksWiderThanEightBitsKeepTheirTopBits) {
  VekZDIB dib(1, 1, 32);
  ASSERT_TRUE(dib.SetMask(0, 0x3FF00000));  // 10 bits of red
  ASSERT_TRUE(dib.SetMask(1, 0x000FFC00));  // 10 bits of green
  ASSERT_TRUE(dib.SetMask(2, 0x000003FF));  // 10 bits of blue
  // Two bits are dropped from each 10-bit channel: red 1023 gives 255, green 512 gives 128, blue 4
  // gives 1. The row lists them blue first.
  const uint32_t v = (0x3FFu << 20) | (0x200u << 10) | 0x004u;
  std::memcpy(dib.GetPixelPointer(), &v, 4);
  unsigned char row[4];
  ASSERT_TRUE(dib.GetHLineUpConverting(0, row));
  EXPECT_EQ(1, row[0]);
  EXPECT_EQ(128, row[1]);
  EXPECT_EQ(255, row[2]);
}

TEST(DIBLifecycle, CopiesReinitialisationAndDpi) {
  VekZDIB a(3, -2, 8, 5);
  ASSERT_TRUE(a.IsAlive());
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) {
      const unsigned char v = static_cast<unsigned char>(10 * y + x);
      a.SetPixel(x, y, &v);
    }
  }
  a.SetPalette(11, {9, 8, 7, 0});
  ASSERT_TRUE(a.SetDPI(300, 72));
  uint32_t dx = 0, dy = 0;
  ASSERT_TRUE(a.GetDPI(&dx, &dy));
  EXPECT_EQ(300u, dx);
  EXPECT_EQ(72u, dy);

  VekZDIB b;
  // The copy takes over the top-down height, the spare byte count and the palette along with the
  // pixels.
  ASSERT_TRUE(b.Create(a));
  EXPECT_EQ(-2, b.GetHeight());
  EXPECT_EQ(5, b.GetSpareBytes());
  EXPECT_EQ(8, b.GetPalette(11).rgbGreen);
  unsigned char v = 0;
  ASSERT_TRUE(b.GetPixel(2, 1, &v));
  EXPECT_EQ(12, v);

  VekZDIB c(3, -2, 8);
  // CopyEqual wants the same shape but not the same spare room: a has 5 spare bytes and c has
  // none. The sign of the height counts, so the bottom-up d is refused below.
  ASSERT_TRUE(c.CopyEqual(a));
  ASSERT_TRUE(c.GetPixel(1, 1, &v));
  EXPECT_EQ(11, v);
  VekZDIB d(3, 2, 8);
  EXPECT_FALSE(d.CopyEqual(a));

  // Reinitialisation reuses the block while it and its spare room suffice.
  VekZDIB e(4, 4, 24, 0);
  // 40 header bytes and 4 rows of 12 make 88. Shrinking to 2 x 2 needs 56, and the 32 bytes left
  // become spare, so the original size fits again later.
  const uint32_t capacity = e.GetTotalBytes();
  EXPECT_TRUE(e.ReinitializeDIB(2, 2, 24, 2, 0, 0));
  EXPECT_EQ(capacity - e.GetTotalBytes(), static_cast<uint32_t>(e.GetSpareBytes()));
  EXPECT_TRUE(e.ReinitializeDIB(4, 4, 24, 2, 0, 0));
  EXPECT_EQ(0, e.GetSpareBytes());
  // The full size plus a single spare byte is already one more than the block has.
  EXPECT_FALSE(e.ReinitializeDIB(4, 4, 24, 2, 0, 1));
  EXPECT_FALSE(e.ReinitializeDIB(5, 4, 24, 2, 0, 0));

  // A failed Create leaves an owning bitmap empty.
  EXPECT_FALSE(e.Create(-1, 4, 24));
  EXPECT_FALSE(e.IsAlive());
  // An empty bitmap still gives a rectangle at the asked position, with no width and no height.
  EXPECT_EQ(VekZRect(1, 2, 1, 2), e.GetSizeRect(1, 2));
}

TEST(DIBLifecycle, UnpaddedRowsStayInsideTheBlock) {
  VekZDIB dib(3, 2, 24);
  ASSERT_EQ(12, dib.GetLineBytes());
  EXPECT_EQ(9u, dib.SetLineBytes(9));
  EXPECT_EQ(18, dib.GetImageBytes());
  // The bitmap is bottom-up, so row 0 is the second stored row and now starts after 9 bytes
  // instead of 12.
  EXPECT_EQ(dib.GetPixelPointer() + 9, dib.GetLineAddress(0));
  // Rows longer than the block holds are refused.
  EXPECT_EQ(0u, dib.SetLineBytes(13));
  // The 24 image bytes still hold two rows of 12, so the packed layout can be undone; 13 would
  // have needed 26.
  EXPECT_EQ(12u, dib.SetLineBytes(12));
  // A copy of unpadded rows gets padded rows with the same pixels.
  ASSERT_EQ(9u, dib.SetLineBytes(9));
  const unsigned char px[3] = {1, 2, 3};
  ASSERT_TRUE(dib.SetPixel(2, 0, px));
  VekZDIB copy;
  ASSERT_TRUE(copy.Create(dib));
  EXPECT_EQ(12, copy.GetLineBytes());
  EXPECT_EQ(2, copy.GetPixel(2, 0).rgbGreen);
}

}  // namespace
