// Decoding cjpeg's files against djpeg's pictures: baseline with every sampling, grey,
// progressive, optimised and restart intervals, at full size and reduced.
#include "JpegFixture.h"

using namespace vekbhtest;

namespace {

struct ToolSize {
  int32_t width, height;
  const char* name;
};

// The encodings of one size: baseline at four qualities in every sampling and grey,
// progressive, optimised and restart intervals.
std::vector<std::string> ToolOptions() {
  std::vector<std::string> options;
  const char* samplings[] = {"1x1", "2x1", "1x2", "2x2", "4x1"};
  for (int q : {5, 50, 90, 100}) {
    for (const char* sm : samplings) options.push_back("-baseline -quality " + std::to_string(q) + " -sample " + sm);
    options.push_back("-baseline -quality " + std::to_string(q) + " -grayscale");
  }
  for (const char* o : {"-quality 90 -progressive", "-quality 90 -progressive -sample 1x1",
                        "-quality 90 -progressive -grayscale", "-quality 75 -optimize", "-quality 75 -restart 1",
                        "-quality 75 -restart 3B", "-quality 75 -restart 1 -progressive"}) {
    options.push_back(o);
  }
  return options;
}

// A case for each size, so that their tool runs spread over the program's shards.
class DecodeTool : public ::testing::TestWithParam<ToolSize> {};

TEST_P(DecodeTool, DecompressMatchesDjpegWithoutSmoothing) {
  VEKBH_REQUIRE_TOOLS();
  const ToolSize& size = GetParam();
  double worstPsnr = 99;
  int32_t worstMax = 0;
  for (const std::string& options : ToolOptions()) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaOrPhotoPPM(7, size.width, size.height), options);
    ASSERT_FALSE(jpeg.empty()) << options;
    // djpeg's accurate integer transform, chroma replicated: ours rounds as it does.
    const Picture ref = Djpeg(jpeg, "-nosmooth -ppm");
    bool ok = false;
    Picture ours = DecodeLines(jpeg, false, &ok);
    if (ref.channels == 1) ours = ToGrey(ours);
    EXPECT_TRUE(ok) << size.width << "x" << size.height << " " << options;
    const Difference d = Compare(ours, ref);
    EXPECT_TRUE(d.sameSize) << size.width << "x" << size.height << " " << options;
    EXPECT_GE(d.psnr, 49.5) << size.width << "x" << size.height << " " << options;
    EXPECT_LE(d.maxDiff, 1) << size.width << "x" << size.height << " " << options;
    worstPsnr = std::min(worstPsnr, d.psnr);
    worstMax = std::max(worstMax, d.maxDiff);
  }
  std::printf("worst PSNR %.2f dB, largest difference %d\n", worstPsnr, worstMax);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodeTool,
                         ::testing::Values(ToolSize{1, 1, "1x1"}, ToolSize{7, 9, "7x9"}, ToolSize{17, 15, "17x15"},
                                           ToolSize{kPhotoWidth, kPhotoHeight, "photo"}),
                         [](const ::testing::TestParamInfo<ToolSize>& info) { return std::string(info.param.name); });

}  // namespace
