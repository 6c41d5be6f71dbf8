// A picture reduced to 256 colours through the tiled buffer's palette-reduction methods,
// written as an 8-bit BMP and judged by ImageMagick against its own reduction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TccbFixture.h"
#include "TestSkip.h"
#include "VekZDecolor.h"

namespace {

// Runs the command through the shell and returns what it wrote to standard output, or an empty
// string if the pipe can't be opened. Error output arrives only if the command redirects it, and
// the exit status is dropped, so callers judge success by the text or files produced.
std::string DecolorShell(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// BMP fields are little-endian, so the low byte goes first: 0x0102 is stored as 02 01.
void DecolorPut16(std::vector<unsigned char>& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v)), b.push_back(static_cast<unsigned char>(v >> 8));
}
void DecolorPut32(std::vector<unsigned char>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// An 8-bit BMP: bottom-up rows of indices padded to 4 bytes and a 256-colour table.
void WriteBmp8(const std::string& path, int32_t w, int32_t h, const std::vector<unsigned char>& index,
               const _VEKZPIXEL32* palette) {
  // Rounds a row up to a multiple of 4, so 5 pixels take 8 bytes and 256 stay 256. The indices
  // start at byte 1078, after both headers and the colour table.
  const uint32_t row = (static_cast<uint32_t>(w) + 3) & ~3u, data = row * h, offset = 14 + 40 + 1024;
  std::vector<unsigned char> b;
  b.push_back('B'), b.push_back('M');
  DecolorPut32(b, offset + data), DecolorPut32(b, 0), DecolorPut32(b, offset);
  DecolorPut32(b, 40), DecolorPut32(b, w), DecolorPut32(b, h), DecolorPut16(b, 1), DecolorPut16(b, 8);
  DecolorPut32(b, 0), DecolorPut32(b, data), DecolorPut32(b, 2835), DecolorPut32(b, 2835);
  DecolorPut32(b, 256), DecolorPut32(b, 0);
  for (int i = 0; i < 256; ++i) b.push_back(palette[i].b), b.push_back(palette[i].g), b.push_back(palette[i].r), b.push_back(0);
  // The positive height in the header means bottom-up storage, so the last row is written first.
  for (int32_t y = h - 1; y >= 0; --y) {
    for (int32_t x = 0; x < w; ++x) b.push_back(index[static_cast<size_t>(y) * w + x]);
    for (uint32_t x = w; x < row; ++x) b.push_back(0);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class DecolorImage : public TccbTest {};

TEST_F(DecolorImage, PlasmaReducesLikeImageMagick) {
  TAVRIN_REQUIRE_TOOLS("convert", "compare", "identify");
  constexpr int32_t kW = 256, kH = 256;
  const std::string ppm = m_Root + "/plasma.ppm";
  DecolorShell("convert -size 256x256 -seed 17 plasma:fractal -depth 8 '" + ppm + "' 2>&1");
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // Extraction stops right after the maximum value. The one whitespace byte that follows must be
  // consumed, or every sample would shift by one byte.
  in.get();
  std::vector<unsigned char> rgb(kW * kH * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  ASSERT_TRUE(in && magic == "P6" && w == kW && h == kH && max == 255) << "ImageMagick's plasma picture";

  VekZTccb* src = New4();
  ASSERT_NE(nullptr, src);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const unsigned char* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
      // P6 samples come in the order red, green, blue; they are packed with blue in the lowest
      // byte and an opaque alpha.
      const uint32_t px = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      ASSERT_EQ(0, Put(src, x, y, px));
    }
  VekZTccb* idx = m_pSection->CreateTccb(1, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, idx);
  const unsigned char zero = 0;
  ASSERT_EQ(0, idx->SetPixel(kW - 1, kH - 1, &zero));  // the destination's extent
  ASSERT_EQ(0, idx->SetPixel(0, 0, &zero));

  // The one reducer carries its state through both scans into the mapping, so the indices in idx
  // refer to the palette read from it afterwards.
  VekZDecolor reducer;
  ASSERT_EQ(0, reducer.PreScan());
  ASSERT_EQ(0, src->DecolorScanHist2(&reducer, nullptr, 0, 0, 0, kW, kH, 4, 1));
  ASSERT_EQ(0, src->DecolorScan2(&reducer, nullptr, 0, 0, 0, kW, kH, 4, 1));
  ASSERT_EQ(0, idx->Decolor2(&reducer, src, nullptr, 4, 0, 0, 0, kW, kH, 0, 0, 0, 1));
  std::vector<_VEKZPIXEL32> palette(256);
  ASSERT_EQ(256, reducer.GetPalette(palette.data()));
  std::vector<unsigned char> index(kW * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) ASSERT_EQ(0, idx->GetPixel(x, y, &index[static_cast<size_t>(y) * kW + x]));
  const std::string ours = m_Root + "/ours.bmp", theirs = m_Root + "/theirs.png";
  WriteBmp8(ours, kW, kH, index, palette.data());

  // Error output is discarded because atoi needs the number first. If identify prints nothing, the
  // count is 0 and the lower bound fails.
  const int colours = std::atoi(DecolorShell("identify -format %k '" + ours + "' 2>/dev/null").c_str());
  EXPECT_GT(colours, 16);
  EXPECT_LE(colours, 256);
  DecolorShell("convert '" + ppm + "' +dither -colors 256 '" + theirs + "' 2>&1");
  // compare reports its metric on the error stream, hence the redirection; null: discards the
  // difference image.
  const double psnrOurs = std::atof(DecolorShell("compare -metric PSNR '" + ppm + "' '" + ours + "' null: 2>&1").c_str());
  const double psnrTheirs = std::atof(DecolorShell("compare -metric PSNR '" + ppm + "' '" + theirs + "' null: 2>&1").c_str());
  // Text without a leading number parses as 0, which would lower the bound below to -6 dB and make
  // it meaningless.
  ASSERT_GT(psnrTheirs, 10.0) << "ImageMagick's reduction";
  RecordProperty("psnr_ours", std::to_string(psnrOurs));
  RecordProperty("psnr_imagemagick", std::to_string(psnrTheirs));
  // 6 dB less allows about four times the mean squared error: against 38 dB, 32 still passes.
  EXPECT_GE(psnrOurs, psnrTheirs - 6.0) << "ours " << psnrOurs << " dB, ImageMagick " << psnrTheirs << " dB";
  EXPECT_EQ(0, idx->DisposeMySelf());
  EXPECT_EQ(0, src->DisposeMySelf());
}

}  // namespace
