// Under-water images and charts, compared with golden PNG images (tests/golden; written afresh
// with TAVRIN_WRITE_GOLDEN=1 and looked at by the developer), and the two-colour squares.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SpectralTestSupport.h"
#include "TestImages.h"
#include "VekZColorSpectre.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSection.h"

namespace {

// Gives a test its own temporary directory and, built on one another, a memory manager, a store
// with a file in that directory and a section that creates the images. Tests take images from
// NewImage() and hand them back through m_pSection->DisposeTccb().
class SpectreImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vekz-spectral-XXXXXX";
    const char* made = mkdtemp(pattern);
    // Has to precede the assignment, as a std::string must not be built from a null pointer.
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(65536, 64, nullptr));
    m_pStore = m_Manager.Create(16, VekZFileSpecify((m_Root + "/Section.tmp").c_str()), nullptr, 64, 1024);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new VekZTccbSection(m_pStore);
  }
  void TearDown() override {
    // The reverse of SetUp: the section uses the store and so goes before the manager, and the
    // directory with the store's file goes last. TearDown also runs after a failed SetUp;
    // m_pSection is then still null and the delete does nothing.
    delete m_pSection;
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  VekZTccb* NewImage() { return m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr); }

  // The buffer's valid rectangle as RGB rows.
  static std::vector<uint8_t> Rgb(VekZTccb* image, int32_t* w, int32_t* h) {
    const _VEKZRECT rect = image->GetValidRect();
    *w = rect.right - rect.left;
    *h = rect.bottom - rect.top;
    std::vector<uint8_t> rgb;
    std::vector<_VEKZPIXEL32> row(static_cast<size_t>(*w));
    VekZTccbPixelsIO io;
    // A failure to open gives an empty list and a failed row a short one, with w and h already
    // set. Callers can tell by comparing the size with w * h * 3, as ExpectGoldenPng does.
    if (io.BeginAccess(image, 1, 0, &rect, 1) != 0) return rgb;
    for (int32_t y = 0; y < *h; ++y) {
      if (io.GetPixels(row.data()) != 0) break;
      for (const auto& p : row) rgb.insert(rgb.end(), {p.r, p.g, p.b});
    }
    io.EndAccess(nullptr);
    return rgb;
  }

  // With TAVRIN_WRITE_GOLDEN set to exactly 1 the picture is stored and nothing is compared, so
  // such a run proves nothing about the pixels. Otherwise a single differing channel value fails
  // the test. The ASSERT macros leave only this function; the calling test goes on and still
  // disposes of its image.
  static void ExpectGoldenPng(VekZTccb* image, const std::string& name) {
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = Rgb(image, &w, &h);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
    const std::string path = std::string(TAVRIN_SPECTRAL_TESTS_DIR) + "/golden/" + name;
    const char* write = std::getenv("TAVRIN_WRITE_GOLDEN");
    if (write && std::string(write) == "1") {
      ASSERT_TRUE(tavrintest::WritePngRgb8(path, w, h, rgb));
      return;
    }
    int32_t gw = 0, gh = 0;
    const std::vector<uint8_t> golden = tavrintest::ReadPngRgb8(path, &gw, &gh);
    ASSERT_FALSE(golden.empty()) << "missing golden " << path;
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    EXPECT_TRUE(golden == rgb) << name;
  }

  static int64_t CountColour(const std::vector<uint8_t>& rgb, uint8_t r, uint8_t g, uint8_t b) {
    int64_t n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
    return n;
  }

  std::string m_Root;
  VekZMemVirtualManager m_Manager;
  VekZMemVirtual* m_pStore = nullptr;
  VekZTccbSection* m_pSection = nullptr;
};

_VEKZPIXEL32 Px(uint8_t r, uint8_t g, uint8_t b) {
  _VEKZPIXEL32 p{};
  p.r = r;
  p.g = g;
  p.b = b;
  p.a = 255;
  return p;
}

}  // namespace

TEST_F(SpectreImage, DrawTwoColor) {
  // Of the 10000 pixels the fraction 0.5 asks for 5000. The root of that, rounded down, is 70
  // rows, and 5000 / 70 rounded down is 71 pixels a row; 70 * 71 = 4970 leaves 30 for the next
  // row.
  const struct {
    double fraction;
    int64_t first;
  } cases[] = {{0.0, 0}, {1.0, 10000}, {0.5, 5000}, {0.999, 9990}};
  for (const auto& c : cases) {
    VekZTccb* image = NewImage();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(DrawTwoColor(image, VekZRect(0, 0, 100, 100), Px(255, 0, 0), Px(0, 0, 255), c.fraction), 0);
    int32_t w = 0, h = 0;
    const auto rgb = Rgb(image, &w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);
    const int64_t first = CountColour(rgb, 255, 0, 0);
    if (c.fraction == 0.999) {
      // W = 100 rows of floor(9990 / 99) = 100 pixels, limited to the row.
      EXPECT_LE(first, 10000);
      EXPECT_GE(first, 9900);
    } else {
      EXPECT_EQ(first, c.first) << c.fraction;
    }
    EXPECT_EQ(first + CountColour(rgb, 0, 0, 255), 10000);
    if (c.fraction == 0.5) {
      // 70 rows of 71 pixels, then 30 pixels of row 70.
      EXPECT_EQ(rgb[(69 * 100 + 70) * 3], 255);
      // The index points at the red byte, which is 255 in the first colour and 0 in the second, so
      // one byte tells them apart.
      EXPECT_EQ(rgb[(69 * 100 + 71) * 3], 0);
      EXPECT_EQ(rgb[(70 * 100 + 29) * 3], 255);
      EXPECT_EQ(rgb[(70 * 100 + 30) * 3], 0);
      EXPECT_EQ(rgb[(71 * 100 + 0) * 3], 0);
    }
    m_pSection->DisposeTccb(image);
  }
  VekZTccb* image = NewImage();
  // 100 x 80 is not a square and is refused; the still empty valid rectangle shows that nothing
  // was drawn before the refusal.
  EXPECT_EQ(DrawTwoColor(image, VekZRect(0, 0, 100, 80), Px(255, 0, 0), Px(0, 0, 255), 0.5), -1);
  EXPECT_TRUE(VekZRect::IsEmpty(image->GetValidRect()));
  EXPECT_EQ(DrawTwoColor(nullptr, VekZRect(0, 0, 10, 10), Px(255, 0, 0), Px(0, 0, 255), 0.5), -1);
  m_pSection->DisposeTccb(image);
}

TEST_F(SpectreImage, PatchChart) {
  VekZStringEx2 text;
  // Either output may be null: this call makes only the table, the one further down only the
  // picture.
  ASSERT_EQ(VekZColorSpectreBasicFunctions::MakeColorPatchTccb(nullptr, &text, true), 0);
  const std::string table = static_cast<const char*>(text);
  size_t lines = 0;
  for (char c : table) lines += c == '\n';
  EXPECT_EQ(lines, 191u);
  EXPECT_EQ(table.rfind("PathNo\t水深\t  L'   \t  u'   \t  v'   \n", 0), 0u);
  EXPECT_NE(table.find("\n18   \t3000\t"), std::string::npos);

  VekZTccb* image = NewImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(VekZColorSpectreBasicFunctions::MakeColorPatchTccb(image, nullptr, false), 0);
  const _VEKZRECT valid = image->GetValidRect();
  EXPECT_EQ(valid.right - valid.left, 4864);
  EXPECT_EQ(valid.bottom - valid.top, 2560);
  ExpectGoldenPng(image, "patch_chart.png");
  m_pSection->DisposeTccb(image);
}

TEST_F(SpectreImage, WaterColourChart) {
  VekZTccb* image = NewImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(VekZColorSpectreBasicFunctions::MakeWaterColorTccb(image), 0);
  int32_t w = 0, h = 0;
  const auto rgb = Rgb(image, &w, &h);
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 301);
  // The right half of the top row is brought to a largest channel of 255.
  for (int x : {50, 99, 150, 599}) {
    const uint8_t* p = &rgb[static_cast<size_t>(x) * 3];
    EXPECT_EQ(std::max({p[0], p[1], p[2]}), 255) << x;
  }
  ExpectGoldenPng(image, "water_colour_chart.png");
  m_pSection->DisposeTccb(image);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::MakeWaterColorTccb(nullptr), -1);
}

TEST_F(SpectreImage, UnderWaterImage) {
  // A test picture: the 24 chart patches in sRGB under D65, 16 x 16 each, 6 by 4.
  VekZTccb* source = NewImage();
  ASSERT_NE(source, nullptr);
  {
    VekZTccbPixelsIO io;
    ASSERT_EQ(io.BeginAccess(source, 0, 0, 96, 1, 1, 1), 0);
    std::vector<_VEKZPIXEL32> row(96);
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 96; ++x) {
        VekZColorSpectreObject patch;
        // Cells are numbered along the rows: x = 8, y = 50 gives 3 * 6 + 0 = 18. SetPixels is
        // called once per line, 64 times in all, and relies on y rising in step with it.
        patch.SetMacbeth((y / 16) * 6 + x / 16, 380, 780, 5);
        row[x] = VekZColorSpectreBasicFunctions::Spectre2sRGBPixel(patch);
      }
      ASSERT_EQ(io.SetPixels(row.data()), 0);
    }
    io.EndAccess(nullptr);
  }
  VekZTccb* converted = NewImage();
  ASSERT_NE(converted, nullptr);
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcUnderWaterImage(converted, source, 500,
                                                                VekZColorSpectreTypeDefine::WHITEPOINT_CNV_FULL),
            0);
  ExpectGoldenPng(converted, "under_water_500cm.png");
  // Incandescent light through L*a*b*: the white patch stays white.
  VekZTccb* lamp = NewImage();
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcUnderWaterImage(lamp, source, -1,
                                                                VekZColorSpectreTypeDefine::WHITEPOINT_CNV_LAB),
            0);
  int32_t w = 0, h = 0;
  const auto rgb = Rgb(lamp, &w, &h);
  EXPECT_EQ(w, 96);
  EXPECT_EQ(h, 64);
  const auto src = Rgb(source, &w, &h);
  // Pixel (8, 56) is the middle of the first cell in the fourth row, patch 18. Its offset is (56 *
  // 96 + 8) * 3 = 16152 in both pictures, since they have the same size.
  const size_t white = (static_cast<size_t>(3 * 16 + 8) * 96 + 8) * 3;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[white + c], src[white + c], 2) << c;
  VekZTccb* empty = NewImage();
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcUnderWaterImage(lamp, empty, 500,
                                                                VekZColorSpectreTypeDefine::WHITEPOINT_CNV_FULL),
            -1);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcUnderWaterImage(nullptr, source, 500,
                                                                VekZColorSpectreTypeDefine::WHITEPOINT_CNV_FULL),
            -1);
  for (VekZTccb* t : {source, converted, lamp, empty}) m_pSection->DisposeTccb(t);
}

TEST_F(SpectreImage, InkExperiments) {
  VekZTccb* mix = NewImage();
  ASSERT_NE(mix, nullptr);
  ASSERT_EQ(VekZColorSpectreBasicFunctions::TestCodeInkColorMix(mix), 0);
  int32_t w = 0, h = 0;
  const auto rgb = Rgb(mix, &w, &h);
  EXPECT_EQ(w, 960);
  // Needed beside the next check, because a height of 0 would also pass as a multiple of 320.
  EXPECT_GT(h, 0);
  EXPECT_EQ(h % 320, 0);  // bands follow one another without gaps
  ExpectGoldenPng(mix, "ink_mix.png");
  // Unlike the water colour chart, which answers a null image with -1, the two ink routines are
  // expected to return 0.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::TestCodeInkColorMix(nullptr), 0);

  VekZTccb* inks = NewImage();
  ASSERT_EQ(VekZColorSpectreBasicFunctions::TestCodeInkColorPXG5000(inks), 0);
  const auto ink = Rgb(inks, &w, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 5 * 256);
  // The right half shows each ink at full strength: its largest channel is 255.
  for (int band = 0; band < 5; ++band) {
    const uint8_t* p = &ink[(static_cast<size_t>(band) * 256 * 512 + 300) * 3];
    EXPECT_EQ(std::max({p[0], p[1], p[2]}), 255) << band;
  }
  ExpectGoldenPng(inks, "ink_pxg5000.png");
  EXPECT_EQ(VekZColorSpectreBasicFunctions::TestCodeInkColorPXG5000(nullptr), 0);
  m_pSection->DisposeTccb(mix);
  m_pSection->DisposeTccb(inks);
}

TEST(SpectreExperiment, RoutinesRunToTheirEnd) {
  VekZColorSpectreBasicFunctions::TestCodeWaterLight01();
  VekZColorSpectreBasicFunctions::TestCodeWaterLight02();
  VekZColorSpectreBasicFunctions::TestCodeWaterLight04();
  TestCodeWaterLight_wrap();
  EXPECT_EQ(VekZColorSpectreBasicFunctions::TestCodeWaterLight03(), 0);
  // The capture begins only here, so output of the routines above is not judged; for them it is
  // enough to return, and for TestCodeWaterLight03 to return 0. TestCode has to print nothing.
  testing::internal::CaptureStdout();
  VekZColorSpectreBasicFunctions::TestCode();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
