// Decoding of a real photograph, in layouts cjpeg makes, against djpeg.
#include <algorithm>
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

}  // namespace
