// The finder image view: AF-point geometry, the histogram, the toggles, and the latest shot
// of a simulated body shown with its AF frames (a screenshot lands in build/screenshots).
#include "FinderImageView.h"

#include <filesystem>

#include "ShotTestFixture.h"
#include "UiImage.h"

namespace {

using namespace shottest;

ui::Image Striped(int width, int height, int whiteFromRow) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      const uint8_t v = y >= whiteFromRow ? 255 : 0;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return ui::Image::FromRgba(width, height, rgba.data(), width * 4);
}

TEST(FinderImageViewGeometry, AFPointsFollowTheBounds) {
  apptest::App();
  FinderImageView view({0, 0, 400, 300}, nullptr);
  view.awakeFromNib();
  EXPECT_EQ(view.AFARect(0), (ui::Rect{130, 189, 13, 13}));
  EXPECT_EQ(view.AFARect(5), (ui::Rect{194, 144, 13, 13}));
  EXPECT_EQ(view.AFARect(7), (ui::Rect{326, 142, 13, 16}));
  EXPECT_EQ(view.AFARect(3), (ui::Rect{62, 142, 13, 16}));
  EXPECT_EQ(view.AFARect(10), (ui::Rect{258, 99, 13, 13}));
  EXPECT_EQ(view.selectAFArea(), -1);
}

TEST(FinderImageViewGeometry, TheLowestFocusedPointIsTheIndex) {
  struct Case {
    int32_t mask;
    int32_t index;
  };
  for (const Case& c : {Case{0, -1}, Case{1, 0}, Case{16, 4}, Case{0x600, 9}, Case{0x800, -1},
                        Case{-1, 0}}) {
    EXPECT_EQ(FinderImageView::getAFAreaIndex(c.mask), c.index) << c.mask;
  }
}

TEST(FinderImageViewHistogram, CountsTheShotBelowItsBannerWithoutOverflow) {
  apptest::App();
  FinderImageView view({0, 0, 400, 300}, nullptr);
  view.awakeFromNib();
  EXPECT_FALSE(view.isHistogramButtonEnabled());
  // 27 black banner rows are skipped; the rest is white: 400 x 273 pixels, far more than a
  // byte counts.
  view.setImage(Striped(400, 300, 27));
  EXPECT_TRUE(view.isHistogramButtonEnabled());
  EXPECT_EQ(view.histogram()[255], 400u * 273u);
  EXPECT_EQ(view.histogram()[0], 0u);
  view.setImage(Striped(400, 300, 100));
  EXPECT_EQ(view.histogram()[0], 400u * 73u);
  view.setImage(ui::Image());
  EXPECT_EQ(view.histogram()[0], 0u);
  EXPECT_FALSE(view.isHistogramButtonEnabled());
}

TEST(FinderImageViewHistogram, TheHistogramAndTheAFFramesExcludeEachOther) {
  apptest::App();
  FinderImageView view({0, 0, 400, 300}, nullptr);
  view.AFAreaDrawON_OFF(true);
  view.histgramON_OFF(true);
  EXPECT_TRUE(view.isDrawHistgram());
  EXPECT_FALSE(view.isAFAreaDraw());
  view.AFAreaDrawON_OFF(true);
  EXPECT_FALSE(view.isDrawHistgram());
  EXPECT_TRUE(view.isAFAreaDraw());
}

TEST_F(SaveShots, TheLatestShotAppearsInTheFinderImageView) {
  auto wc = Plug(Model::Z63R, 1, 2);
  Shoot(*wc, *bodies_[0], 2);
  ASSERT_TRUE(Until([&] { return wc->finderImageView() != nullptr && !wc->finderImageView()->image().IsNull(); }));
  FinderImageView& view = *wc->finderImageView();
  EXPECT_EQ(view.image().Width(), 160);  // the camera's small preview
  uint32_t counted = 0;
  for (uint32_t n : view.histogram()) counted += n;
  EXPECT_EQ(counted, 160u * (120u - 27u));

  ui::Image plain = view.Snapshot();
  view.AFAreaDrawON_OFF(true);
  ui::Image frames = view.Snapshot();
  ASSERT_FALSE(frames.IsNull());
  // The centre point's frame is drawn over the shot.
  const ui::Rect centre = view.AFARect(5);
  const int x = static_cast<int>(centre.x);
  const int y = static_cast<int>(frames.Height() - centre.MaxY()) + 6;  // rows run top down
  EXPECT_FALSE(plain.PixelAt(x, y) == frames.PixelAt(x, y));
  view.histgramON_OFF(true);
  ui::Image histogram = view.Snapshot();
  std::filesystem::create_directories(apptest::ScreenshotFolder());
  EXPECT_TRUE(frames.SavePng(apptest::ScreenshotFolder() + "/finder_image_af_frames.png"));
  EXPECT_TRUE(histogram.SavePng(apptest::ScreenshotFolder() + "/finder_image_histogram.png"));
}

}  // namespace
