// Decoding cjpeg's files against djpeg's pictures: baseline with every sampling, grey,
// progressive, optimised and restart intervals, at full size and reduced.
#include "JpegFixture.h"

using namespace vekbhtest;

namespace {

struct ToolCase {
  int32_t width, height;
  std::string options;
};

std::vector<ToolCase> FullSizeCases() {
  std::vector<ToolCase> cases;
  const int32_t sizes[][2] = {{1, 1}, {7, 9}, {17, 15}, {kPhotoWidth, kPhotoHeight}};
  const char* samplings[] = {"1x1", "2x1", "1x2", "2x2", "4x1"};
  for (const auto& s : sizes) {
    for (int q : {5, 50, 90, 100}) {
      for (const char* sm : samplings) {
        cases.push_back({s[0], s[1], "-baseline -quality " + std::to_string(q) + " -sample " + sm});
      }
      cases.push_back({s[0], s[1], "-baseline -quality " + std::to_string(q) + " -grayscale"});
    }
    cases.push_back({s[0], s[1], "-quality 90 -progressive"});
    cases.push_back({s[0], s[1], "-quality 90 -progressive -sample 1x1"});
    cases.push_back({s[0], s[1], "-quality 90 -progressive -grayscale"});
    cases.push_back({s[0], s[1], "-quality 75 -optimize"});
    cases.push_back({s[0], s[1], "-quality 75 -restart 1"});
    cases.push_back({s[0], s[1], "-quality 75 -restart 3B"});
    cases.push_back({s[0], s[1], "-quality 75 -restart 1 -progressive"});
  }
  return cases;
}

TEST(DecodeTool, DecompressMatchesDjpegWithoutSmoothing) {
  VEKBH_REQUIRE_TOOLS();
  double worstPsnr = 99;
  int32_t worstMax = 0;
  for (const ToolCase& c : FullSizeCases()) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaOrPhotoPPM(7, c.width, c.height), c.options);
    ASSERT_FALSE(jpeg.empty()) << c.options;
    const Picture ref = Djpeg(jpeg, "-nosmooth -dct float -ppm");
    bool ok = false;
    Picture ours = DecodeLines(jpeg, false, &ok);
    if (ref.channels == 1) ours = ToGrey(ours);
    EXPECT_TRUE(ok) << c.width << "x" << c.height << " " << c.options;
    const Difference d = Compare(ours, ref);
    EXPECT_TRUE(d.sameSize) << c.width << "x" << c.height << " " << c.options;
    EXPECT_GE(d.psnr, 49.5) << c.width << "x" << c.height << " " << c.options;
    EXPECT_LE(d.maxDiff, 2) << c.width << "x" << c.height << " " << c.options;
    worstPsnr = std::min(worstPsnr, d.psnr);
    worstMax = std::max(worstMax, d.maxDiff);
  }
  std::printf("worst PSNR %.2f dB, largest difference %d\n", worstPsnr, worstMax);
}

}  // namespace
