// Decoding of a real photograph, in layouts cjpeg makes, against djpeg.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PhotoFixture.h"
#include "TestSizes.h"

namespace {

using namespace vekbhtest;

// Sizes that are no multiple of any MCU.
const int32_t kPhotoW = tavrintest::FullOrSmall(1437, 229);
const int32_t kPhotoH = tavrintest::FullOrSmall(957, 163);

struct ScanLayout {
  const char* sampling;
  const char* scans;
};

// Sequential frames whose components lie in scans of their own.
const ScanLayout kSeparateScans[] = {
    {"2x2,1x1,1x1", "0;\n1;\n2;\n"}, {"2x2,1x1,1x1", "0;\n1,2;\n"}, {"1x1,1x1,1x1", "0;\n1;\n2;\n"},
    {"1x1,1x1,1x1", "0;\n1,2;\n"},   {"2x1,1x1,1x1", "0;\n2;\n1;\n"},
};

std::string ScriptOnOneLine(std::string script) {
  std::replace(script.begin(), script.end(), '\n', ' ');
  return script;
}

TEST(PhotoDecode, SeparateScansMatchDjpeg) {
  VEKBH_REQUIRE_PHOTO();
  double worst = 99;
  for (const ScanLayout& layout : kSeparateScans) {
    const std::string what = std::string(layout.sampling) + " scans " + layout.scans;
    SCOPED_TRACE(what);
    const std::vector<uint8_t> jpeg =
        PhotoJpeg(kPhotoW, kPhotoH, std::string("-baseline -quality 90 -sample ") + layout.sampling, layout.scans);
    ASSERT_FALSE(jpeg.empty());
    const Picture ref = Djpeg(jpeg, "-nosmooth -dct float -ppm");
    bool ok = false;
    const Picture ours = DecodeLines(jpeg, false, &ok);
    EXPECT_TRUE(ok);
    const Difference d = Compare(ours, ref);
    EXPECT_TRUE(d.sameSize);
    EXPECT_GE(d.psnr, 50.0);
    std::printf("%s scans %s: full size %.2f dB against djpeg, largest difference %d\n", layout.sampling,
                ScriptOnOneLine(layout.scans).c_str(), d.psnr, d.maxDiff);
    worst = std::min(worst, d.psnr);
    // The same coefficients in one interleaved scan decode to the same picture.
    const std::vector<uint8_t> interleaved =
        PhotoJpeg(kPhotoW, kPhotoH, std::string("-baseline -quality 90 -sample ") + layout.sampling);
    const Picture one = DecodeLines(interleaved, false, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(one.pixels == ours.pixels);
  }
  std::printf("separate scans, full size: worst PSNR against djpeg %.2f dB\n", worst);
}

// Every layout of these tests at full size, and samplings where luma is not the finest
// component or the components are subsampled in different directions.
struct PhotoLayout {
  const char* options;
  const char* scans;
};

const PhotoLayout kFullSizeLayouts[] = {
    {"-baseline -quality 90 -sample 2x2,1x1,1x1", ""},
    {"-baseline -quality 90 -sample 2x1,1x1,1x1", ""},
    {"-baseline -quality 90 -sample 1x2,1x1,1x1", ""},
    {"-baseline -quality 90 -sample 1x1,1x1,1x1", ""},
    {"-baseline -quality 90 -sample 1x2,1x2,1x2", ""},
    {"-baseline -quality 90 -rgb", ""},
    {"-progressive -quality 85", ""},
    {"-progressive -quality 85 -grayscale", ""},
    {"-baseline -quality 90 -sample 1x1,2x2,2x2", ""},
    {"-baseline -quality 90 -sample 1x1,2x1,2x1", ""},
    {"-baseline -quality 90 -sample 1x1,1x2,1x2", ""},
    {"-baseline -quality 90 -sample 1x1,2x2,1x1", ""},
    {"-baseline -quality 90 -sample 2x1,1x2,1x1", ""},
    {"-baseline -quality 90 -sample 1x2,2x1,1x1", ""},
    {"-baseline -quality 90 -sample 2x2,1x2,2x1", ""},
    {"-baseline -quality 90 -sample 1x2,2x2,2x1 -restart 1", ""},
    {"-baseline -quality 90 -sample 1x4,1x1,1x1", ""},
    {"-baseline -quality 90 -sample 1x1,4x1,4x1", ""},
    {"-progressive -quality 85 -sample 2x1,1x2,1x1", ""},
    {"-progressive -quality 85 -sample 1x1,2x2,2x2", ""},
    {"-baseline -quality 90 -sample 1x1,2x2,2x2", "0;\n1;\n2;\n"},
    {"-baseline -quality 90 -sample 2x1,1x2,1x1", "0;\n1,2;\n"},
};

TEST(PhotoDecode, FullSizeMatchesDjpeg) {
  VEKBH_REQUIRE_PHOTO();
  for (const PhotoLayout& layout : kFullSizeLayouts) {
    const std::string what = std::string(layout.options) + (*layout.scans ? " scans " : "") +
                             ScriptOnOneLine(layout.scans);
    SCOPED_TRACE(what);
    const std::vector<uint8_t> jpeg = PhotoJpeg(kPhotoW, kPhotoH, layout.options, layout.scans);
    ASSERT_FALSE(jpeg.empty());
    const Picture ref = Djpeg(jpeg, "-nosmooth -dct float -ppm");
    bool ok = false;
    Picture ours = DecodeLines(jpeg, false, &ok);
    if (ref.channels == 1) ours = ToGrey(ours);
    EXPECT_TRUE(ok);
    const Difference d = Compare(ours, ref);
    EXPECT_TRUE(d.sameSize);
    EXPECT_GE(d.psnr, 50.0);
    std::printf("%s: full size %.2f dB against djpeg, largest difference %d\n", what.c_str(), d.psnr, d.maxDiff);
  }
}

// PSNR over the pixels that lie off the edges of the 16 x 16 areas an upsampled block covers,
// and the largest difference on those edges.
struct BlockEdgeSplit {
  double insidePsnr = 0;
  int32_t edgeMax = 0;
};

BlockEdgeSplit CompareOffBlockEdges(const Picture& a, const Picture& b) {
  BlockEdgeSplit s;
  double se = 0;
  size_t n = 0;
  for (int32_t y = 0; y < a.height; ++y) {
    for (int32_t x = 0; x < a.width; ++x) {
      const bool edge = x % 16 == 0 || x % 16 == 15 || y % 16 == 0 || y % 16 == 15;
      for (int32_t c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * a.width + x) * 3 + c;
        const int32_t e = std::abs(a.pixels[i] - b.pixels[i]);
        if (edge) {
          s.edgeMax = std::max(s.edgeMax, e);
        } else {
          se += static_cast<double>(e) * e;
          ++n;
        }
      }
    }
  }
  s.insidePsnr = se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
  return s;
}

// Smoothing filters each upsampled block alone, its edges replicated; djpeg's fancy upsampling
// reads the neighbouring blocks too. Inside the blocks both are the same triangle filter.
TEST(PhotoDecode, SmoothingIsDjpegsFancyUpsamplingInsideBlocks) {
  VEKBH_REQUIRE_PHOTO();
  for (const char* options :
       {"-baseline -quality 90 -sample 2x2,1x1,1x1", "-baseline -quality 90 -sample 2x1,1x1,1x1",
        "-baseline -quality 90 -sample 1x2,1x1,1x1", "-baseline -quality 90 -sample 1x1,2x2,2x2",
        "-baseline -quality 90 -sample 1x1,2x1,2x1", "-baseline -quality 90 -sample 2x1,1x2,1x1",
        "-baseline -quality 90 -sample 1x2,2x1,1x1", "-progressive -quality 85 -sample 2x1,1x2,1x1"}) {
    SCOPED_TRACE(options);
    const std::vector<uint8_t> jpeg = PhotoJpeg(kPhotoW, kPhotoH, options);
    ASSERT_FALSE(jpeg.empty());
    const Picture ref = Djpeg(jpeg, "-dct float -ppm");
    bool ok = false;
    const Picture smooth = DecodeLines(jpeg, true, &ok);
    EXPECT_TRUE(ok);
    const Difference whole = Compare(smooth, ref);
    ASSERT_TRUE(whole.sameSize);
    const BlockEdgeSplit split = CompareOffBlockEdges(smooth, ref);
    EXPECT_GE(split.insidePsnr, 48.0);
    // Smoothing brings the picture nearer djpeg's than replication does.
    const Difference plain = Compare(DecodeLines(jpeg, false), ref);
    EXPECT_GT(whole.psnr, plain.psnr + 1.0);
    std::printf("%s smoothed against djpeg's fancy upsampling: %.2f dB (replicated %.2f dB); off the 16-pixel "
                "block edges %.2f dB, on them up to %d levels\n",
                options, whole.psnr, plain.psnr, split.insidePsnr, split.edgeMax);
  }
}

// Reduced decodes have djpeg -scale's sizes (every pixel that covers a part of the picture,
// none of the encoder's padding), and their last row and column hold picture.
TEST(PhotoDecode, ReducedSizesAreThoseOfDjpegScale) {
  VEKBH_REQUIRE_PHOTO();
  for (const char* sampling : {"2x2,1x1,1x1", "1x2,1x1,1x1", "2x1,1x1,1x1", "1x1,1x1,1x1"}) {
    const std::vector<uint8_t> jpeg =
        PhotoJpeg(kPhotoW, kPhotoH, std::string("-baseline -quality 90 -sample ") + sampling);
    ASSERT_FALSE(jpeg.empty());
    for (int32_t reduction : {2, 4, 8}) {
      SCOPED_TRACE(std::string(sampling) + " 1/" + std::to_string(reduction));
      const Picture ref = Djpeg(jpeg, "-scale 1/" + std::to_string(reduction) + " -nosmooth -ppm");
      bool ok = false;
      const Picture ours = DecodeReduced(jpeg, reduction, &ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(ref.width, ours.width);
      EXPECT_EQ(ref.height, ours.height);
      if (ours.width != ref.width || ours.height != ref.height) continue;
      // The last column and the last row against djpeg's.
      int32_t worst = 0;
      for (int32_t y = 0; y < ours.height; ++y) {
        for (int32_t c = 0; c < 3; ++c) {
          const size_t i = (static_cast<size_t>(y) * ours.width + ours.width - 1) * 3 + c;
          worst = std::max(worst, std::abs(ours.pixels[i] - ref.pixels[i]));
        }
      }
      for (int32_t x = 0; x < ours.width * 3; ++x) {
        const size_t i = static_cast<size_t>(ours.height - 1) * ours.width * 3 + x;
        worst = std::max(worst, std::abs(ours.pixels[i] - ref.pixels[i]));
      }
      EXPECT_LE(worst, 64);
    }
  }
}

// The mean of each n x rows cell of a picture (rows from the top of the cell), rounded;
// cells at the right and bottom edges repeat the last column and row.
Picture CellMeans(const Picture& p, int32_t n, int32_t rows, int32_t w, int32_t h) {
  Picture m;
  m.width = w;
  m.height = h;
  m.channels = p.channels;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t c = 0; c < p.channels; ++c) {
        int32_t sum = 0;
        for (int32_t dy = 0; dy < rows; ++dy) {
          for (int32_t dx = 0; dx < n; ++dx) {
            const int32_t yy = std::min(y * n + dy, p.height - 1), xx = std::min(x * n + dx, p.width - 1);
            sum += p.pixels[(static_cast<size_t>(yy) * p.width + xx) * p.channels + c];
          }
        }
        m.pixels.push_back(static_cast<uint8_t>((sum + n * rows / 2) / (n * rows)));
      }
    }
  }
  return m;
}

// The fast reduced decodes of real photographs (the cameras' own previews and cjpeg of one in
// every layout the fast decoder takes) against djpeg -scale. Their transforms are not djpeg's:
// 1/2 and 1/4 transform 6 x 6 coefficients with 4-bit constants and average the samples; 1/4
// averages only the upper two rows of each 4 x 4 cell, so that it stands a pixel above djpeg's
// (it follows the mean of those rows of the full decode closely instead); 1/8 takes chroma from
// the DC values alone, where djpeg transforms 2 x 2 chroma coefficients of 4:2:0. The bounds
// are what these transforms reach on the photographs.
TEST(PhotoDecode, FastReducedAgainstDjpegScale) {
  VEKBH_REQUIRE_PHOTO();
  struct Source {
    std::string what;
    std::vector<uint8_t> jpeg;
    bool chromaHalvedBothWays;
  };
  std::vector<Source> sources;
  sources.push_back({"the D30's preview", CameraPreviewJpeg("crw-canon-eos-d30-real.crw", "JpgFromRaw"), false});
  sources.push_back(
      {"the Coolscan's preview", CameraPreviewJpeg("nef-nikon-coolscan-iv-ed-scanner-rgb-real.nef", "PreviewImage"), false});
  for (const char* sampling : {"2x2", "2x1", "1x2", "1x1"}) {
    sources.push_back({std::string("cjpeg ") + sampling,
                       PhotoJpeg(1437, 957, std::string("-baseline -quality 90 -sample ") + sampling),
                       std::string(sampling) == "2x2"});
  }
  sources.push_back({"cjpeg grey", PhotoJpeg(1437, 957, "-baseline -quality 90 -grayscale"), false});
  double worst[9] = {99, 99, 99, 99, 99, 99, 99, 99, 99}, worstCells = 99;
  for (const Source& source : sources) {
    ASSERT_FALSE(source.jpeg.empty()) << source.what;
    const Picture full = Djpeg(source.jpeg, "-dct float -nosmooth -ppm");
    for (int32_t reduction : {2, 4, 8}) {
      SCOPED_TRACE(source.what + " 1/" + std::to_string(reduction));
      const Picture ref = Djpeg(source.jpeg, "-scale 1/" + std::to_string(reduction) + " -dct int -nosmooth -ppm");
      bool ok = false;
      Picture ours = DecodeReduced(source.jpeg, reduction, &ok);
      if (ref.channels == 1) ours = ToGrey(ours);
      EXPECT_TRUE(ok);
      ASSERT_EQ(ref.width, ours.width);
      ASSERT_EQ(ref.height, ours.height);
      const Difference d = Compare(ours, ref);
      const double bound =
          reduction == 2 ? 38.5 : reduction == 4 ? 29.0 : (source.chromaHalvedBothWays ? 34.5 : 49.0);
      EXPECT_GE(d.psnr, bound);
      worst[reduction] = std::min(worst[reduction], d.psnr);
      std::printf("%-24s 1/%d: %.2f dB against djpeg -scale (largest difference %d)\n", source.what.c_str(), reduction,
                  d.psnr, d.maxDiff);
      if (reduction == 4) {
        // The whole cells of the full decode, upper halves.
        const int32_t w = full.width / 4, h = full.height / 4;
        const Difference cells = Compare(Crop(ours, w, h), CellMeans(full, 4, 2, w, h));
        EXPECT_GE(cells.psnr, 38.5);
        worstCells = std::min(worstCells, cells.psnr);
      }
    }
  }
  std::printf("fast reduced decodes of photographs against djpeg -scale: 1/2 %.2f dB, 1/4 %.2f dB, 1/8 %.2f dB "
              "(worst); 1/4 against the upper halves of the full decode's cells %.2f dB\n",
              worst[2], worst[4], worst[8], worstCells);
}

// Layouts the fast decoder does not take are reduced through the general decoder, for
// reduced lines and for Decompress2 into tiled buffers and bitmaps alike.
TEST(PhotoDecode, ReducedThroughTheGeneralDecoder) {
  VEKBH_REQUIRE_PHOTO();
  const struct {
    const char* options;
    const char* scans;
  } layouts[] = {
      {"-progressive -quality 85", ""},
      {"-progressive -quality 85 -grayscale", ""},
      {"-baseline -quality 90 -rgb", ""},
      {"-baseline -quality 90 -sample 1x2,1x2,1x2", ""},
      {"-baseline -quality 90 -sample 1x1,2x2,2x2", ""},
      {"-baseline -quality 90 -sample 2x2,1x1,1x1", "0;\n1,2;\n"},
  };
  double worst[9] = {99, 99, 99, 99, 99, 99, 99, 99, 99};
  TiledStore tiles;
  for (const auto& layout : layouts) {
    const std::vector<uint8_t> jpeg = PhotoJpeg(kPhotoW, kPhotoH, layout.options, layout.scans);
    ASSERT_FALSE(jpeg.empty()) << layout.options;
    for (int32_t reduction : {2, 4, 8}) {
      SCOPED_TRACE(std::string(layout.options) + " " + layout.scans + " 1/" + std::to_string(reduction));
      Picture ref = Djpeg(jpeg, "-scale 1/" + std::to_string(reduction) + " -ppm");
      bool ok = false;
      Picture ours = DecodeReduced(jpeg, reduction, &ok);
      if (ref.channels == 1) ours = ToGrey(ours);
      EXPECT_TRUE(ok);
      const Difference d = Compare(ours, ref);
      EXPECT_TRUE(d.sameSize);
      EXPECT_GE(d.psnr, tavrintest::FullOrSmall(45.0, 40.0));  // the edges weigh more in small pictures
      worst[reduction] = std::min(worst[reduction], d.psnr);
      // Decompress2 reduces them the same way into a tiled buffer (the stream read in place)
      // and a bitmap (read from the storage block by block).
      VekZTccb* t = tiles.New();
      VekZDIB bitmap;
      for (bool intoTiles : {true, false}) {
        MemoryStorage memory(jpeg);
        VekZStorageMemBrowse browse(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
        VekBHJpegReadStorage decoder;
        ASSERT_TRUE(decoder.Open(intoTiles ? static_cast<VekZStorage*>(&memory) : &browse, 1));
        EXPECT_TRUE(decoder.Decompress2(reduction == 8 ? 0 : 6, intoTiles ? nullptr : &bitmap,
                                        intoTiles ? t : nullptr, reduction, false));
        EXPECT_EQ(ref.width, decoder.GetInfo().outputWidth);
        EXPECT_EQ(ref.height, decoder.GetInfo().outputHeight);
        // The decoder is as it was opened: whole-size information.
        VEKBHJIMAGEINFO info;
        decoder.Rewind();
        ASSERT_TRUE(decoder.GetImageInfo(&info, false));
        EXPECT_EQ(kPhotoW, info.outputWidth);
      }
      std::vector<uint8_t> alpha;
      Picture tiled = TiledStore::Read(t, ref.width, ref.height, &alpha);
      Picture inBitmap = ReadBitmap(bitmap, ref.width, ref.height);
      if (ref.channels == 1) {
        tiled = ToGrey(tiled);
        inBitmap = ToGrey(inBitmap);
      }
      EXPECT_EQ(ours.pixels, tiled.pixels);
      EXPECT_EQ(ours.pixels, inBitmap.pixels);
      EXPECT_EQ(-ref.height, bitmap.GetHeight());
      EXPECT_EQ(std::vector<uint8_t>(alpha.size(), 255), alpha);
      EXPECT_EQ(ref.width, t->GetValidRect().right);
      EXPECT_EQ(ref.height, t->GetValidRect().bottom);
      tiles.Dispose(t);
    }
  }
  std::printf("general decoder reduced against djpeg -scale: 1/2 %.2f dB, 1/4 %.2f dB, 1/8 %.2f dB (worst)\n", worst[2],
              worst[4], worst[8]);
}

}  // namespace
