// The demosaic stages judged by dcraw: RD direction + bilinear fill against dcraw's bilinear on
// a synthetic 12-bit DNG; RD and BV0 against bilinear on scenes made from the two real DNGs;
// contact sheets of the colour chart for a person to look at.
#include <png.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DevelopTestSupport.h"
#include "TestCommands.h"

namespace {

using developtest::Chain;
using developtest::Mosaic;

using Pnm = tavrintest::Pnm16;

bool ReadPnm(const std::string& command, Pnm* out) { return tavrintest::ReadPnm16FromCommand(command, out); }

// Wraps a path in single quotes so that the shell takes it as one word, spaces included. Nothing
// is escaped, so the path must not contain a single quote.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Develops a mosaic through a chain; blue, green, red of each pixel.
std::vector<_VekFDevelopPixel> Develop(const Mosaic& m, const std::string& chain) {
  const std::vector<_VEKZPIXEL48> raw = developtest::RawLines(m);
  Chain c(chain, m.width, m.height);
  int16_t status = 0;
  const std::vector<unsigned char> out = c.Run(raw.data(), &status);
  // EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value; a failed
  // chain is reported and the function goes on.
  EXPECT_EQ(0, status) << chain;
  std::vector<_VekFDevelopPixel> px(static_cast<size_t>(m.width) * m.height);
  // The chain's output is copied at 14 bytes a pixel. With any other size px keeps its
  // value-initialised pixels, so callers can still index a full frame.
  if (out.size() == px.size() * 14) std::memcpy(px.data(), out.data(), out.size());
  return px;
}

// Both developments start from the same samples: dcraw extracts the mosaic from the DNG, our chain
// develops that mosaic, and dcraw's own bilinear result is the reference.
TEST(DevelopDcraw, BilinearInteriorAgreesWithDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw", "/usr/bin/python3");
  const std::string dng = std::string(TAVRIN_BINARY_DIR) + "/develop_model/bilinear12.dng";
  std::filesystem::create_directories(std::string(TAVRIN_BINARY_DIR) + "/develop_model");
  ASSERT_EQ(0, std::system(("/usr/bin/python3 " + Quoted(std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_dng.py") +
                            " --out " + Quoted(dng) + " --bits 12 --width 64 --height 48 --cfa 0,1,1,2 --seed 5")
                               .c_str()));
  Pnm mosaic, rgb;
  ASSERT_TRUE(ReadPnm("dcraw -c -D -4 " + Quoted(dng), &mosaic));
  // The options leave little but the interpolation: no colour conversion, unit multipliers, black
  // at 0 and saturation at 4095, which dcraw stretches to 65535 in its linear 16-bit output.
  ASSERT_TRUE(ReadPnm("dcraw -c -q 0 -o 0 -4 -r 1 1 1 1 -k 0 -S 4095 " + Quoted(dng), &rgb));
  ASSERT_EQ(1, mosaic.channels);
  ASSERT_EQ(3, rgb.channels);
  ASSERT_EQ(mosaic.width, rgb.width);
  ASSERT_EQ(mosaic.height, rgb.height);
  const Mosaic m{"dng", mosaic.width, mosaic.height, mosaic.samples};
  const std::vector<_VekFDevelopPixel> ours = Develop(m, "rddir+bl");
  double worst = 0;
  // The outermost pixels are left out: their 3 x 3 neighbourhood is incomplete, so the two results
  // need not agree there.
  for (int32_t y = 1; y + 1 < m.height; ++y)
    for (int32_t x = 1; x + 1 < m.width; ++x) {
      const _VekFDevelopPixel& p = ours[static_cast<size_t>(y) * m.width + x];
      const uint16_t* d = &rgb.samples[(static_cast<size_t>(y) * m.width + x) * 3];
      const int32_t mine[3] = {p.red, p.green, p.blue};
      for (int32_t c = 0; c < 3; ++c) {
        // Brings dcraw's value back to 12 bits without rounding: 16004 becomes about 1000.02, so
        // our 1000 differs by 0.02. The limit of one step leaves room for rounding on both sides.
        const double diff = std::fabs(d[c] * 4095.0 / 65535.0 - mine[c]);
        worst = std::max(worst, diff);
        ASSERT_LE(diff, 1.0) << "channel " << c << " at " << x << ", " << y << ": dcraw " << d[c] << ", ours " << mine[c];
      }
    }
  RecordProperty("worst", std::to_string(worst));
}

// A full-colour scene from a real DNG: dcraw's half-size linear development in camera colours,
// reduced by 4 in each direction and brought to 12 bits; red, green, blue per pixel.
bool Scene(const std::string& path, Pnm* scene) {
  Pnm half;
  // Half size makes one pixel of each 2 x 2 block of sites, so the colours are measured and not
  // interpolated. That keeps the scene from favouring any demosaic method. On failure the scene is
  // left untouched.
  if (!ReadPnm("dcraw -c -h -o 0 -4 -W " + Quoted(path), &half) || half.channels != 3) return false;
  // The division drops up to three columns and rows at the right and bottom, so the 4 x 4 blocks
  // below stay inside the half-size image.
  scene->width = half.width / 4;
  scene->height = half.height / 4;
  scene->channels = 3;
  scene->samples.assign(static_cast<size_t>(scene->width) * scene->height * 3, 0);
  for (int32_t y = 0; y < scene->height; ++y)
    for (int32_t x = 0; x < scene->width; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        uint32_t sum = 0;
        for (int32_t dy = 0; dy < 4; ++dy)
          for (int32_t dx = 0; dx < 4; ++dx)
            sum += half.samples[((static_cast<size_t>(y) * 4 + dy) * half.width + x * 4 + dx) * 3 + c];
        // The mean of the 16 samples, then 16 bits to 12: a sum of 640000 gives 40000, then 2500.
        scene->samples[(static_cast<size_t>(y) * scene->width + x) * 3 + c] = static_cast<uint16_t>(sum / 16 >> 4);
      }
  return true;
}

// The PSNR of a development against the scene over the pixels two or more inside the border.
double Psnr(const Pnm& scene, const std::vector<_VekFDevelopPixel>& px) {
  double se = 0;
  size_t n = 0;
  for (int32_t y = 2; y + 2 < scene.height; ++y)
    for (int32_t x = 2; x + 2 < scene.width; ++x) {
      const _VekFDevelopPixel& p = px[static_cast<size_t>(y) * scene.width + x];
      const int32_t mine[3] = {p.red, p.green, p.blue};
      for (int32_t c = 0; c < 3; ++c) {
        const double d = mine[c] - scene.samples[(static_cast<size_t>(y) * scene.width + x) * 3 + c];
        se += d * d;
        ++n;
      }
    }
  // The peak is the 12-bit maximum: a mean squared error of 100 gives about 52.2 dB. The floor of
  // 1e-9 keeps the result finite when the frames are identical. The scene must be at least 5 x 5,
  // or no sample is counted.
  return 10 * std::log10(4095.0 * 4095.0 / std::max(se / static_cast<double>(n), 1e-9));
}

// The scene is the known truth: one colour is kept at each site, each chain rebuilds the other
// two, and the PSNR against the scene ranks the chains.
TEST(DevelopDcraw, RDAndBV0ReconstructRealScenesAtLeastAsWellAsBilinear) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  for (const char* name : {"raw/dng-canon-eos-kiss-x4-magiclantern-real.dng", "raw/dng-blackmagic-pocket-4k-ljpeg-real.dng"}) {
    const std::string path = tavrintest::TestDataPath(name);
    TAVRIN_REQUIRE_FILE(path);
    Pnm scene;
    ASSERT_TRUE(Scene(path, &scene)) << name;
    Mosaic m{name, scene.width, scene.height, std::vector<uint16_t>(static_cast<size_t>(scene.width) * scene.height)};
    for (int32_t y = 0; y < m.height; ++y)
      for (int32_t x = 0; x < m.width; ++x) {
        const int32_t c = VekFOwnWord(VekFSiteKind(y, x));  // 0 blue, 1 green, 2 red
        // Scene samples run red, green, blue while c counts from blue, hence 2 - c: a red site has
        // c = 2 and takes sample 0.
        m.samples[static_cast<size_t>(y) * m.width + x] = scene.samples[(static_cast<size_t>(y) * m.width + x) * 3 + (2 - c)];
      }
    const double bl = Psnr(scene, Develop(m, "rddir+bl"));
    const double rd = Psnr(scene, Develop(m, "rddir+rd:100:0"));
    const double bv0 = Psnr(scene, Develop(m, "bv0dir:150+bv0:200:0"));
    // Bilinear on the same scene is the bar, not a fixed number of decibels; a tie passes.
    EXPECT_GE(rd, bl) << name;
    EXPECT_GE(bv0, bl) << name;
    RecordProperty(std::string(name) + " PSNR BL/RD/BV0",
                   std::to_string(bl) + " / " + std::to_string(rd) + " / " + std::to_string(bv0));
    std::printf("%s: PSNR bilinear %.2f dB, RD %.2f dB, BV0 %.2f dB\n", name, bl, rd, bv0);
  }
}

// Writes 8-bit RGB rows as a PNG file.
bool WritePng(const std::string& path, int32_t w, int32_t h, const std::vector<uint8_t>& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // With null handlers libpng reports an error by jumping back here, so a failure in any call
  // below ends in this cleanup. The null test comes first because setjmp needs a valid png.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * w * 3]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered bytes, so a write error such as a full disk may show only here.
  return std::fclose(f) == 0;
}

// Picture quality is not asserted; the test fails only if a step such as reading, developing or
// writing the sheet fails.
TEST(DevelopDcraw, ColourChartContactSheets) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const std::string path = tavrintest::TestDataPath("raw/dng-canon-eos-kiss-x4-magiclantern-real.dng");
  TAVRIN_REQUIRE_FILE(path);
  Pnm raw;
  ASSERT_TRUE(ReadPnm("dcraw -c -D -4 " + Quoted(path), &raw));
  // The chart's black and white levels, to 12 bits; a crop with red at its top-left corner.
  constexpr int32_t kBlack = 2056, kWhite = 15000, kW = 480, kH = 360;
  // Clearing the lowest bit makes both offsets even, which keeps the crop in phase with the colour
  // pattern: 2361 becomes 2360.
  const int32_t left = (raw.width / 2 - kW / 2) & ~1, top = (raw.height / 2 - kH / 2) & ~1;
  // A negative offset means that the frame is smaller than the crop; stopping here keeps the reads
  // below inside raw.samples.
  ASSERT_GE(left, 0);
  ASSERT_GE(top, 0);
  Mosaic m{"chart", kW, kH, std::vector<uint16_t>(static_cast<size_t>(kW) * kH)};
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const int32_t v = raw.samples[static_cast<size_t>(top + y) * raw.width + left + x];
      // Maps black to 0 and white to 4095: 8528 gives 6472 * 4095 / 12944 = 2047. Samples outside
      // the levels are clamped.
      m.samples[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>(std::clamp((v - kBlack) * 4095 / (kWhite - kBlack), 0, 4095));
    }
  // Bilinear must stay first, since the gains are taken from tile 0. The five chains fill tiles 0
  // to 4 and the mosaic takes the sixth, so another chain needs a larger sheet.
  const char* chains[] = {"rddir+bl", "rddir+rd:100:0", "bv0dir:150+bv0:200:0", "rddir+rd:100:0+refine+refine",
                          "rddir+rd:100:0+nr:3:15:15"};
  constexpr int32_t kCols = 3, kRows = 2;
  std::vector<uint8_t> sheet(static_cast<size_t>(kW) * kCols * kH * kRows * 3, 40);
  // For viewing: grey-world gains and an exposure that puts the brightest percent at white,
  // worked out once on the bilinear development, then a 2.2 gamma.
  double gain[3] = {1, 1, 1};
  int32_t tile = 0;
  for (const char* c : chains) {
    const std::vector<_VekFDevelopPixel> px = Develop(m, c);
    // The gains are set once and reused for every tile, so visible differences come from the
    // chains and not from exposure.
    if (tile == 0) {
      double sum[3] = {};
      std::vector<int32_t> greens;
      for (const _VekFDevelopPixel& p : px) {
        sum[0] += p.red;
        sum[1] += p.green;
        sum[2] += p.blue;
        greens.push_back(p.green);
      }
      std::nth_element(greens.begin(), greens.begin() + greens.size() * 99 / 100, greens.end());
      // The green value that about 99 percent of pixels do not exceed; at least 1, so a black
      // frame does not divide by zero.
      const double white = std::max(greens[greens.size() * 99 / 100], 1);
      // If red sums to half of green and white is 2000, red's gain is 0.001 and green's 0.0005:
      // red 500 and green 1000 both become 0.5.
      for (int32_t k = 0; k < 3; ++k) gain[k] = sum[1] / std::max(sum[k], 1.0) / white;
    }
    // Tiles run left to right, then down: tile 4 starts at x 480, y 360.
    const int32_t ox = (tile % kCols) * kW, oy = (tile / kCols) * kH;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const _VekFDevelopPixel& p = px[static_cast<size_t>(y) * kW + x];
        const int32_t words[3] = {p.red, p.green, p.blue};
        for (int32_t k = 0; k < 3; ++k) {
          // Values beyond white are clipped before the gamma; 0.5 becomes about 0.73, stored as
          // 186.
          const double v = std::pow(std::min(words[k] * gain[k], 1.0), 1 / 2.2);
          sheet[((static_cast<size_t>(oy) + y) * kW * kCols + ox + x) * 3 + k] = static_cast<uint8_t>(std::lround(v * 255));
        }
      }
    ++tile;
  }
  // The last tile: the mosaic itself, as grey.
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      // Each site gets the gain of its own colour, turned to the red-first order of gain; without
      // it a neutral area would show as a checker pattern.
      const int32_t k = 2 - VekFOwnWord(VekFSiteKind(y, x));
      const double v = std::pow(std::min(m.At(x, y) * gain[k], 1.0), 1 / 2.2);
      for (int32_t c = 0; c < 3; ++c)
        sheet[((static_cast<size_t>(kH) + y) * kW * kCols + 2 * kW + x) * 3 + c] = static_cast<uint8_t>(std::lround(v * 255));
    }
  const std::string out = std::string(TAVRIN_BINARY_DIR) + "/develop_contact_sheet.png";
  ASSERT_TRUE(WritePng(out, kW * kCols, kH * kRows, sheet));
  std::printf("contact sheet (BL, RD, BV0 / RD + 2 refine, RD + NR, the mosaic): %s\n", out.c_str());
}

}  // namespace
