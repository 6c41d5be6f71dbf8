// The finder image view: AF-point rectangles and hit-testing, the click highlight and its
// one-second timer, which pictures are drawn for the in-focus mask and the toggles, the
// brightness histogram (against djpeg's pixels), damaged cache files, and a screenshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppTestResources.h"
#include "AppTestSupport.h"
#include "FinderImageView.h"
#include "UiThread.h"
#include "UiTimer.h"
#include "UiWindow.h"
#include "WindowsController.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// A window controller's answers, set by the test; the AF points it is sent are recorded.
struct FakeFinderOwner : FinderImageViewOwner {
  bool z617 = true;
  SInternalInfo617 info617{};
  SInternalInfo638 info638{};
  bool selectable = true;
  std::vector<int32_t> sent;

  bool isZB617() const override { return z617; }
  SInternalInfo617 mInternalInfo617() const override { return info617; }
  SInternalInfo638 mInternalInfo638() const override { return info638; }
  bool isAFSelectEnabled() const override { return selectable; }
  void SetAFArea(int32_t mask) override { sent.push_back(mask); }

  void SetWords(int32_t afAreaMode, int32_t afFocusArea) {
    info617.modeSettingInfo.afAreaMode = info638.modeSettingInfo.afAreaMode = afAreaMode;
    info617.afFocusArea = info638.afFocusArea = afFocusArea;
  }
};

std::string Scratch(const std::string& name) { return apptest::TempFolder() + "/finder_" + name; }

std::vector<uint8_t> ReadBytes(const std::string& path) {
  return tavrintest::ReadFileBytes(path);
}
void WriteFinderFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A picture whose pixel (x, y), counted from the top-left corner, has the colour rgb(x, y).
template <class F>
ui::Image Picture(int width, int height, F rgb) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      const std::array<uint8_t, 3> c = rgb(x, y);
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  return ui::Image::FromRgba(width, height, rgba.data(), width * 4);
}

// A picture of one RGB colour.
ui::Image Uniform(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  return Picture(width, height, [&](int, int) { return std::array<uint8_t, 3>{r, g, b}; });
}

// A 96 x 80 PPM of flat 8 x 8 blocks (so a quality-100 JPEG of it decodes almost exactly):
// horizontal bands of four colours, rows of different lengths, plus a gradient of blocks.
std::string FixturePpm() {
  const int w = 96, h = 80;
  std::string ppm = "P6\n96 80\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t r, g, b;
      const int band = y / 16;
      if (band == 0) r = 200, g = 40, b = 40;
      else if (band == 1) r = g = b = 90;
      else if (band == 2) r = 20, g = 160, b = 220;
      else r = g = b = static_cast<uint8_t>(30 + (x / 8) * 18);
      ppm.push_back(static_cast<char>(r));
      ppm.push_back(static_cast<char>(g));
      ppm.push_back(static_cast<char>(b));
    }
  }
  return ppm;
}

// Writes the fixture as a JPEG with cjpeg; "" when cjpeg is missing or fails.
std::string MakeFixtureJpeg() {
  if (!tavrintest::HasTool("cjpeg")) return "";
  const std::string ppm = Scratch("fixture.ppm"), jpg = Scratch("fixture.jpg");
  {
    std::ofstream out(ppm, std::ios::binary | std::ios::trunc);
    out << FixturePpm();
  }
  const std::string cmd = "cjpeg -quality 100 -sample 1x1 -outfile '" + jpg + "' '" + ppm + "'";
  return std::system(cmd.c_str()) == 0 ? jpg : "";
}

class FinderImageViewTest : public ::testing::Test {
 protected:
  static constexpr double kW = 400, kH = 300;
  void SetUp() override {
    apptest::App();
    apptest::UseSourceResources();
    window = std::make_unique<ui::Window>(ui::Rect{0, 0, kW, kH});
    view = &window->ContentView().Add<FinderImageView>(ui::Rect{0, 0, kW, kH}, &owner);
    view->histgramON_OFF_Btn = &window->ContentView().Add<ui::Button>(ui::Rect{0, 0, 1, 1}, "H", ui::ButtonType::kPushOnPushOff);
    view->afAreaON_OFF_Btn = &window->ContentView().Add<ui::Button>(ui::Rect{0, 0, 1, 1}, "AF", ui::ButtonType::kPushOnPushOff);
    view->histgramON_OFF_Btn->SetHidden(true);
    view->afAreaON_OFF_Btn->SetHidden(true);
    view->awakeFromNib();
  }
  void TearDown() override {
    window.reset();
    ui::PumpEvents();
  }
  void Click(ui::Point p) { view->MouseDown({p, 1, false}); }
  // The snapshot's pixel at a point of the view (y up).
  static ui::Color At(const ui::Image& shot, double x, double y) {
    return shot.PixelAt(static_cast<int>(x), static_cast<int>(kH) - 1 - static_cast<int>(y));
  }
  // The highlight pictures are red-edged, the frame pictures white-edged: the colour of the
  // bottom-left edge pixel of point n.
  static ui::Color Edge(const ui::Image& shot, const ui::Rect& r) { return At(shot, r.x, r.y); }
  // Drawn at opacity 0.8 over the dark grey picture.
  static bool IsRedEdge(ui::Color c) { return c.r > 0.75f && c.g < 0.45f && c.b < 0.45f; }
  static bool IsWhiteEdge(ui::Color c) { return c.r > 0.75f && c.g > 0.75f && c.b > 0.75f; }

  FakeFinderOwner owner;
  std::unique_ptr<ui::Window> window;
  FinderImageView* view = nullptr;
};

// ---- AF points ----

TEST_F(FinderImageViewTest, AFRectanglesFollowTheBounds) {
  // 400 x 300: cx 194, cy 144, d1 64, d2 132, dv 45.
  const ui::Rect expected[FinderImageView::kAFPointCount] = {
      {130, 189, 13, 13}, {194, 189, 13, 13}, {258, 189, 13, 13},                   // upper
      {62, 142, 13, 16},  {130, 144, 13, 13}, {194, 144, 13, 13}, {258, 144, 13, 13},
      {326, 142, 13, 16},                                                            // middle
      {130, 99, 13, 13},  {194, 99, 13, 13},  {258, 99, 13, 13}};                    // lower
  for (int n = 0; n < FinderImageView::kAFPointCount; ++n) {
    SCOPED_TRACE(n);
    EXPECT_NEAR(view->AFARect(n).x, expected[n].x, 1e-4);
    EXPECT_NEAR(view->AFARect(n).y, expected[n].y, 1e-4);
    EXPECT_EQ(view->AFARect(n).width, expected[n].width);
    EXPECT_EQ(view->AFARect(n).height, expected[n].height);
  }
}

TEST(FinderImageViewIndex, LowestSetAFBit) {
  const struct {
    int32_t mask, index;
  } cases[] = {{0, -1}, {0x30, 4}, {0x800, -1}, {1, 0}, {0x400, 10}, {0x7FF, 0}, {-1, 0}, {0x7FFFF800, -1}};
  for (const auto& c : cases) EXPECT_EQ(FinderImageView::getAFAreaIndex(c.mask), c.index) << c.mask;
}

TEST_F(FinderImageViewTest, ClickSelectsThePointUnderIt) {
  owner.SetWords(1, 0);
  const struct {
    ui::Point at;
    int32_t point;  // -1: outside every point
  } cases[] = {
      {{136, 195}, 0}, {{130, 189}, 0}, {{142.9, 201.9}, 0}, {{143, 195}, -1},  // edges of 0
      {{200, 195}, 1}, {{264, 195}, 2},  {{68, 150}, 3},     {{68, 157.5}, 3},
      {{136, 150}, 4}, {{200, 150}, 5},  {{264, 150}, 6},    {{332, 157}, 7},
      {{136, 105}, 8}, {{200, 105}, 9},  {{264, 105}, 10},   {{10, 10}, -1},
      {{160, 150}, -1}, {{200, 140}, -1}, {{399, 299}, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
    EXPECT_EQ(view->AFAreaAt(c.at), c.point);
    owner.sent.clear();
    Click(c.at);
    if (c.point < 0) {
      EXPECT_TRUE(owner.sent.empty());
    } else {
      ASSERT_EQ(owner.sent.size(), 1u);
      EXPECT_EQ(owner.sent[0], 1 << c.point);
      EXPECT_EQ(view->selectAFArea(), c.point);
    }
  }
}

TEST_F(FinderImageViewTest, ClickOnlyWhileTheUserChoosesThePoint) {
  for (int32_t mode : {0, 2, -1}) {
    owner.SetWords(mode, 0);
    Click({136, 150});
    EXPECT_TRUE(owner.sent.empty()) << mode;
    EXPECT_EQ(view->selectAFArea(), -1);
    EXPECT_FALSE(view->isHighlightTimerRunning());
  }
  // The Z63R's block is read when the controller says the body is one.
  FinderImageView other({0, 0, kW, kH}, &owner);
  owner.z617 = false;
  other.awakeFromNib();
  owner.info617.modeSettingInfo.afAreaMode = 1;
  owner.info638.modeSettingInfo.afAreaMode = 0;
  other.MouseDown({{136, 150}, 1, false});
  EXPECT_TRUE(owner.sent.empty());
  owner.info638.modeSettingInfo.afAreaMode = 1;
  other.MouseDown({{136, 150}, 1, false});
  EXPECT_EQ(owner.sent, std::vector<int32_t>{16});
}

TEST_F(FinderImageViewTest, HighlightEndsAfterOneSecond) {
  ui::ManualTimerClock clock;
  owner.SetWords(1, 0);
  view->setImage(Uniform(160, 120, 60, 60, 60));
  Click({136, 150});  // point 4: mask 16
  ASSERT_EQ(owner.sent, std::vector<int32_t>{16});
  EXPECT_EQ(view->selectAFArea(), 4);
  EXPECT_TRUE(view->isHighlightTimerRunning());
  EXPECT_TRUE(IsRedEdge(Edge(view->Snapshot(), view->AFARect(4))));

  clock.Advance(0.5);
  EXPECT_EQ(view->selectAFArea(), 4);
  // A second click within the second starts the second afresh.
  Click({136, 150});
  clock.Advance(0.95);
  EXPECT_EQ(view->selectAFArea(), 4);
  EXPECT_TRUE(view->isHighlightTimerRunning());
  clock.Advance(0.05);
  EXPECT_EQ(view->selectAFArea(), -1);
  EXPECT_FALSE(view->isHighlightTimerRunning());
  EXPECT_FALSE(IsRedEdge(Edge(view->Snapshot(), view->AFARect(4))));
}

// ---- What is drawn ----

TEST_F(FinderImageViewTest, InFocusMaskFlashesItsPointsOnce) {
  view->setImage(Uniform(160, 120, 60, 60, 60));
  const int32_t mask = (1 << 1) | (1 << 3) | (1 << 10) | (1 << 11);  // bit 11 is no point
  owner.SetWords(0, mask);
  const ui::Image first = view->Snapshot();
  EXPECT_EQ(view->fourcusArea(), mask);
  EXPECT_TRUE(view->fourcusMarkON());
  for (int n = 0; n < FinderImageView::kAFPointCount; ++n) {
    const bool lit = (mask >> n) & 1;
    EXPECT_EQ(IsRedEdge(Edge(first, view->AFARect(n))), lit) << n;
  }
  // An unchanged mask draws nothing again.
  const ui::Image second = view->Snapshot();
  for (int n = 0; n < FinderImageView::kAFPointCount; ++n) EXPECT_FALSE(IsRedEdge(Edge(second, view->AFARect(n)))) << n;
  // A cleared mask is remembered, and draws nothing.
  owner.SetWords(0, 0);
  const ui::Image cleared = view->Snapshot();
  EXPECT_EQ(view->fourcusArea(), 0);
  for (int n = 0; n < FinderImageView::kAFPointCount; ++n) EXPECT_FALSE(IsRedEdge(Edge(cleared, view->AFARect(n)))) << n;
}

TEST_F(FinderImageViewTest, FramesAndSelectionAsAsked) {
  view->setImage(Uniform(160, 120, 60, 60, 60));
  const ui::Image plain = view->Snapshot();
  for (int n = 0; n < FinderImageView::kAFPointCount; ++n) {
    EXPECT_FALSE(IsWhiteEdge(Edge(plain, view->AFARect(n))));
    EXPECT_FALSE(IsRedEdge(Edge(plain, view->AFARect(n))));
  }
  view->afAreaON_OFF_Btn->SetIntValue(1);
  view->AFAreaDrawON_OFF(*view->afAreaON_OFF_Btn);
  owner.SetWords(1, 0);
  Click({200, 105});  // point 9 selected
  const ui::Image frames = view->Snapshot();
  for (int n = 0; n < FinderImageView::kAFPointCount; ++n) {
    SCOPED_TRACE(n);
    if (n == 9) {
      EXPECT_TRUE(IsRedEdge(Edge(frames, view->AFARect(n))));
    } else {
      EXPECT_TRUE(IsWhiteEdge(Edge(frames, view->AFARect(n))));
    }
  }
  // While the camera refuses a choice the clicked point shows only its frame.
  owner.selectable = false;
  EXPECT_TRUE(IsWhiteEdge(Edge(view->Snapshot(), view->AFARect(9))));
}

TEST_F(FinderImageViewTest, PictureLosesTwentyRowsAtTopAndBottom) {
  // 100 x 340: rows 0-19 red, 20-319 blue, 320-339 green (top first); drawn into 400 x 300.
  view->setImage(Picture(100, 340, [](int, int y) {
    return std::array<uint8_t, 3>{uint8_t(y < 20 ? 255 : 0), uint8_t(y >= 320 ? 255 : 0),
                                  uint8_t(y >= 20 && y < 320 ? 255 : 0)};
  }));
  const ui::Image shot = view->Snapshot();
  for (double y : {0.0, 150.0, 299.0}) EXPECT_EQ(At(shot, 200, y), (ui::Color{0, 0, 1, 1})) << y;
  // The grey bezel keeps 4 points free on every side; the picture is not moved.
  view->setImageFrameStyle(2);
  const ui::Image framed = view->Snapshot();
  EXPECT_NE(At(framed, 2, 150), (ui::Color{0, 0, 1, 1}));
  EXPECT_NE(At(framed, 200, 298), (ui::Color{0, 0, 1, 1}));
  EXPECT_EQ(At(framed, 4, 150), (ui::Color{0, 0, 1, 1}));
  EXPECT_EQ(At(framed, 200, 295), (ui::Color{0, 0, 1, 1}));
}

TEST_F(FinderImageViewTest, WithoutOwnerNoAFPoints) {
  FinderImageView& lone = window->ContentView().Add<FinderImageView>(ui::Rect{0, 0, kW, kH}, nullptr);
  lone.awakeFromNib();
  lone.setImage(Uniform(160, 120, 60, 60, 60));
  lone.MouseDown({{136, 150}, 1, false});
  EXPECT_EQ(lone.selectAFArea(), -1);
  const ui::Image shot = lone.Snapshot();
  for (int n = 0; n < FinderImageView::kAFPointCount; ++n) EXPECT_FALSE(IsRedEdge(Edge(shot, lone.AFARect(n))));
}

TEST_F(FinderImageViewTest, ControllerWithoutCameraRefusesTheChoice) {
  // A controller without a camera has a zero status block and no AF choice.
  WindowsController controller;
  FinderImageViewOwner& owner = controller;  // the controller as the view sees it
  EXPECT_TRUE(owner.isZB617());
  EXPECT_FALSE(owner.isAFSelectEnabled());
  FinderImageView& shown = window->ContentView().Add<FinderImageView>(ui::Rect{0, 0, kW, kH}, &owner);
  shown.awakeFromNib();
  shown.MouseDown({{136, 150}, 1, false});
  EXPECT_EQ(shown.selectAFArea(), -1);
  EXPECT_FALSE(shown.isHighlightTimerRunning());
  owner.SetAFArea(16);  // ignored without a camera
  shown.RemoveFromSuperview();  // gone before its owner
}

TEST_F(FinderImageViewTest, TogglesExcludeEachOther) {
  ui::Button& hist = *view->histgramON_OFF_Btn;
  ui::Button& af = *view->afAreaON_OFF_Btn;
  af.SetIntValue(1);
  view->AFAreaDrawON_OFF(af);
  EXPECT_TRUE(view->isAFAreaDraw());
  hist.SetIntValue(1);
  view->histgramON_OFF(hist);
  EXPECT_TRUE(view->isDawHistgram());
  EXPECT_FALSE(view->isAFAreaDraw());
  EXPECT_EQ(af.IntValue(), 0);
  af.SetIntValue(1);
  view->AFAreaDrawON_OFF(af);
  EXPECT_TRUE(view->isAFAreaDraw());
  EXPECT_FALSE(view->isDawHistgram());
  EXPECT_EQ(hist.IntValue(), 0);
  af.SetIntValue(0);
  view->AFAreaDrawON_OFF(af);
  EXPECT_FALSE(view->isAFAreaDraw());
  EXPECT_FALSE(view->isDawHistgram());
}

TEST_F(FinderImageViewTest, HistogramToggleFollowsTheImage) {
  view->checkHistgramButton();
  EXPECT_FALSE(view->histgramON_OFF_Btn->IsEnabled());
  view->setImage(Uniform(40, 40, 1, 2, 3));
  view->checkHistgramButton();
  EXPECT_TRUE(view->histgramON_OFF_Btn->IsEnabled());
  view->setImage(ui::Image());
  view->checkHistgramButton();
  EXPECT_FALSE(view->histgramON_OFF_Btn->IsEnabled());
  // Without an image the view is white and draws no histogram.
  view->histgramON_OFF_Btn->SetIntValue(1);
  view->histgramON_OFF(*view->histgramON_OFF_Btn);
  const ui::Image blank = view->Snapshot();
  EXPECT_EQ(At(blank, 200, 20), ui::Color::White());
}

TEST_F(FinderImageViewTest, HistogramPanelAndBars) {
  // Top 27 rows white (left out), the rest one grey of mean 100: one full bar at bin 100.
  view->setImage(Picture(64, 90, [](int, int y) {
    return y < 27 ? std::array<uint8_t, 3>{255, 255, 255} : std::array<uint8_t, 3>{90, 100, 112};
  }));
  EXPECT_EQ(view->histGramData()[100], 255);
  EXPECT_EQ(view->histGramData()[255], 0);
  view->histgramON_OFF_Btn->SetIntValue(1);
  view->histgramON_OFF(*view->histgramON_OFF_Btn);
  const ui::Image shot = view->Snapshot();
  // Panel: x 50..350, height 120; bin 100's bar at x = 50 + 100 x 300 / 256.
  const double barX = 50 + 100 * 300.0 / 256;  // 1 point wide: may fall on two pixels
  const ui::Color panel = At(shot, 60, 60), outside = At(shot, 20, 60);
  const float bar = std::max(At(shot, barX, 60).r, At(shot, barX + 1, 60).r);
  EXPECT_GT(bar, panel.r + 0.3f);
  EXPECT_LT(panel.r, outside.r);  // the dark panel over the grey picture
  EXPECT_EQ(At(shot, barX, 125), outside);  // above the panel
}

// ---- Histogram ----

TEST(FinderHistogram, UniformAndShortPictures) {
  apptest::App();
  const struct {
    int width, height;
    uint8_t r, g, b;
    int bin;  // -1: nothing counted
  } cases[] = {{40, 60, 10, 20, 33, 21}, {7, 28, 255, 255, 255, 255}, {5, 100, 0, 0, 2, 0},
               {30, 27, 100, 100, 100, -1}, {1, 1, 9, 9, 9, -1}};
  for (const auto& c : cases) {
    const auto bitmap = BitmapImageRepFromNSImage(Uniform(c.width, c.height, c.r, c.g, c.b));
    ASSERT_TRUE(bitmap);
    const auto counts = FinderBrightnessCounts(*bitmap);
    const auto bins = FinderHistogramBins(counts);
    for (int i = 0; i < 256; ++i) {
      const bool full = i == c.bin;
      EXPECT_EQ(counts[i], full ? static_cast<uint32_t>(c.width * (c.height - 27)) : 0u) << i;
      EXPECT_EQ(bins[i], full ? 255 : 0) << i;
    }
  }
  EXPECT_FALSE(BitmapImageRepFromNSImage(ui::Image()));
  // A bitmap whose buffer is shorter than its size says: only the rows it holds count.
  FinderBitmap lying{4, 100, std::vector<uint8_t>(4 * 30 * 3, 50)};
  EXPECT_EQ(FinderBrightnessCounts(lying)[50], 4u * 3);
}

TEST(FinderHistogram, BinsScaleToTheFullestCount) {
  std::array<uint32_t, 256> counts{};
  counts[3] = 4000000000u;
  counts[7] = 2000000000u;
  counts[9] = 1;
  const auto bins = FinderHistogramBins(counts);
  EXPECT_EQ(bins[3], 255);
  EXPECT_EQ(bins[7], 127);
  EXPECT_EQ(bins[9], 0);
  EXPECT_EQ(FinderHistogramBins({}), (std::array<uint8_t, 256>{}));
}

// Reads a binary PPM as djpeg writes it.
bool ReadPpm(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> *w >> *h >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || *w <= 0 || *h <= 0) return false;
  rgb->resize(static_cast<size_t>(*w) * *h * 3);
  in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size()));
  return static_cast<size_t>(in.gcount()) == rgb->size();
}

TEST(FinderHistogram, MatchesDjpegPixelsOfAGeneratedJpeg) {
  apptest::App();
  TAVRIN_REQUIRE_TOOLS("djpeg");
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string jpg = MakeFixtureJpeg();
  ASSERT_FALSE(jpg.empty()) << "cjpeg failed";
  const std::string ppm = Scratch("djpeg.ppm");
  ASSERT_EQ(std::system(("djpeg -pnm -outfile '" + ppm + "' '" + jpg + "'").c_str()), 0);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(ReadPpm(ppm, &w, &h, &rgb));
  // The independent count: rows 27 to the end, mean of the three samples.
  std::array<uint32_t, 256> expected{};
  for (int y = 27; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      ++expected[(p[0] + p[1] + p[2]) / 3];
    }
  const std::optional<FinderShot> shot = LoadFinderShot(jpg);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->image.Width(), w);
  EXPECT_EQ(shot->image.Height(), h);
  const auto bitmap = BitmapImageRepFromNSImage(shot->image);
  ASSERT_TRUE(bitmap);
  const auto counts = FinderBrightnessCounts(*bitmap);
  // Decoders may round a sample differently by one; compare counts over windows of 3 bins.
  for (int i = 1; i < 255; ++i) {
    EXPECT_EQ(counts[i - 1] + counts[i] + counts[i + 1] > 0, expected[i - 1] + expected[i] + expected[i + 1] > 0) << i;
  }
  uint64_t total = 0, expectedTotal = 0;
  for (int i = 0; i < 256; ++i) total += counts[i], expectedTotal += expected[i];
  EXPECT_EQ(total, expectedTotal);
  const auto bins = FinderHistogramBins(expected);
  for (int i = 0; i < 256; ++i) {
    const int lo = i > 0 ? i - 1 : 0, hi = i < 255 ? i + 1 : 255;
    int best = 0;
    for (int j = lo; j <= hi; ++j) best = std::max<int>(best, shot->histogram[j]);
    if (bins[i] > 0) {
      EXPECT_NEAR(best, bins[i], 3) << "bin " << i;
    }
  }
}

// ---- Damaged cache files ----

TEST_F(FinderImageViewTest, DamagedJpegShowsThePreviousImage) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string jpg = MakeFixtureJpeg();
  ASSERT_FALSE(jpg.empty()) << "cjpeg failed";
  const std::vector<uint8_t> good = ReadBytes(jpg);
  ASSERT_GT(good.size(), 200u);
  ASSERT_TRUE(FinderJpegLooksWhole(good.data(), good.size()));
  ASSERT_TRUE(view->setImageFile(jpg));
  const ui::Image shown = view->GetImage();
  const auto histogram = view->histGramData();

  // The offset of the frame header's height field.
  size_t sof = 0;
  for (size_t i = 2; i + 1 < good.size(); ++i)
    if (good[i] == 0xFF && good[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_GT(sof, 0u);
  auto with = [&](auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    return b;
  };
  const struct {
    const char* fault;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"cut in the middle of the scan", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"end-of-image marker missing", std::vector<uint8_t>(good.begin(), good.end() - 2)},
      {"headers only", std::vector<uint8_t>(good.begin(), good.begin() + sof + 12)},
      {"empty file", {}},
      {"start marker only", {0xFF, 0xD8}},
      {"not a JPEG", std::vector<uint8_t>(300, 0x41)},
      {"segment length past the end", with([&](std::vector<uint8_t>& b) { b[4] = 0xFF, b[5] = 0xF0; })},
      {"segment length below two", with([&](std::vector<uint8_t>& b) { b[4] = 0, b[5] = 1; })},
      {"zero height", with([&](std::vector<uint8_t>& b) { b[sof + 5] = 0, b[sof + 6] = 0; })},
      {"65535 x 65535 pixels", with([&](std::vector<uint8_t>& b) { b[sof + 5] = b[sof + 6] = b[sof + 7] = b[sof + 8] = 0xFF; })},
      // Larger than any finder image a body sends: refused before seconds of decoding.
      {"5700 x 5700 pixels",
       with([&](std::vector<uint8_t>& b) { b[sof + 5] = b[sof + 7] = 0x16, b[sof + 6] = b[sof + 8] = 0x44; })},
      {"2000 x 100 pixels", with([&](std::vector<uint8_t>& b) { b[sof + 5] = 0, b[sof + 6] = 100, b[sof + 7] = 0x07, b[sof + 8] = 0xD0; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string path = Scratch("damaged.jpg");
    WriteFinderFileBytes(path, c.bytes);
    EXPECT_FALSE(LoadFinderShot(path));
    EXPECT_FALSE(view->setImageFile(path));
    EXPECT_FALSE(view->postImageFile(path));
    EXPECT_TRUE(view->GetImage().SameAs(shown));
    EXPECT_EQ(view->histGramData(), histogram);
  }
  EXPECT_FALSE(view->setImageFile(Scratch("no-such-file.jpg")));
  EXPECT_FALSE(view->setImageFile(apptest::TempFolder()));  // a folder
  // Bytes after the end-of-image marker do not matter.
  std::vector<uint8_t> trailing = good;
  trailing.insert(trailing.end(), {0, 0, 0, 0x12});
  EXPECT_TRUE(FinderJpegLooksWhole(trailing.data(), trailing.size()));
}

TEST(FinderJpegCheck, BaselineAndProgressiveFilesPass) {
  const std::string corpus = std::string(TAVRIN_SOURCE_DIR) + "/app/fuzz/corpus/finder_image_fuzzer/";
  const struct {
    const char* file;
    bool whole;
  } cases[] = {{"small.jpg", true}, {"progressive_grey.jpg", true}, {"truncated.jpg", false}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = ReadBytes(corpus + c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    EXPECT_EQ(FinderJpegLooksWhole(bytes.data(), bytes.size()), c.whole) << c.file;
  }
  EXPECT_FALSE(FinderJpegLooksWhole(nullptr, 0));
}

// ---- From the polling thread ----

TEST_F(FinderImageViewTest, PollingThreadHandsOverAShot) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string jpg = MakeFixtureJpeg();
  ASSERT_FALSE(jpg.empty()) << "cjpeg failed";
  std::atomic<bool> posted{false}, answer{false};
  std::thread poller([&] {
    answer = view->postImageFile(jpg);
    view->postCheckHistgramButton();
    posted = true;
  });
  ASSERT_TRUE(apptest::Until([&] { return posted.load(); }));
  poller.join();
  EXPECT_TRUE(answer);
  ui::PumpEvents();
  EXPECT_EQ(view->GetImage().Width(), 96);
  EXPECT_TRUE(view->histgramON_OFF_Btn->IsEnabled());
  EXPECT_NE(view->histGramData(), (std::array<uint8_t, 256>{}));

  // A view gone before the main thread takes the work: the work is dropped.
  std::thread late([&] { view->postImageFile(jpg); });
  late.join();
  window.reset();
  ui::PumpEvents();
}

// ---- Screenshot ----

TEST_F(FinderImageViewTest, Screenshot) {
  // A gradient picture with a bright sky, 320 x 240.
  view->setImage(Picture(320, 240, [](int x, int y) {
    const int v = y < 80 ? 200 + x / 16 : 40 + (x * 120) / 320 + (y % 40);
    return std::array<uint8_t, 3>{uint8_t(v * 0.8), uint8_t(v * 0.9), uint8_t(v)};
  }));
  view->histgramON_OFF_Btn->SetIntValue(1);
  view->histgramON_OFF(*view->histgramON_OFF_Btn);
  owner.SetWords(1, (1 << 5) | (1 << 2));
  Click({68, 150});  // point 3 selected
  const std::string folder = apptest::ScreenshotFolder();
  ASSERT_TRUE(window->SaveSnapshotPng(folder + "/finder_image_view.png"));
  view->afAreaON_OFF_Btn->SetIntValue(1);
  view->AFAreaDrawON_OFF(*view->afAreaON_OFF_Btn);
  ASSERT_TRUE(window->SaveSnapshotPng(folder + "/finder_image_view_af_frames.png"));
  const ui::Image frames = view->Snapshot();
  EXPECT_TRUE(IsWhiteEdge(Edge(frames, view->AFARect(0))));
  EXPECT_TRUE(IsRedEdge(Edge(frames, view->AFARect(3))));
}

}  // namespace
