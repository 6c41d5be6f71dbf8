// Status icon frames: which picture each state and number shows, sizes, and drawing at the
// frame's position.
#include <gtest/gtest.h>

#include <string>

#include "AppTestResources.h"
#include "AppTestSupport.h"
#include "CFinderIconFrame.h"
#include "CFinderNumberIconFrame.h"
#include "UiDraw.h"
#include "UiView.h"
#include "UiWindow.h"

namespace {

// Sets number frames and plain on/off frames to a given state and compares their current picture
// with the one loaded by name from the resources, so a wrong choice and an absent file both show.
// The fixture must start the application and point resource lookup at the source folder before a
// test body builds its frame. Two parameterised suites take their rows from tables, while the
// remaining tests cover counts, renaming and drawing. The drawing test puts a frame in a view
// inside a window and reads pixels back from snapshots.
class IconFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::App();
    apptest::UseSourceResources();
  }
};

// Values other than 1 to 3 fall through to set 4. The returned frame has been given no number yet,
// so it still shows its set's blank, which EveryPictureOfEverySetIsAResource checks before
// counting.
CFinderNumberIconFrame MakeSet(int set) {
  CFinderNumberIconFrame frame;
  switch (set) {
    case 1: frame.init_type1(); break;
    case 2: frame.init_type2(); break;
    case 3: frame.init_type3(); break;
    default: frame.init_type4(); break;
  }
  return frame;
}

// A number given to a frame of a set and the picture it shows: a resource name, "blank" for
// the set's off picture, "" for none at all.
struct NumberCase {
  int set;
  int32_t number;
  const char* picture;
};

// IconFrameTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class NumberFrameTest : public IconFrameTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberFrameTest, NumberChoosesThePicture) {
  const NumberCase& c = GetParam();
  CFinderNumberIconFrame frame = MakeSet(c.set);
  const std::string blank = "num_p" + std::to_string(c.set) + "_none";
  // Giving a number also switches the frame on: On() is not called here, yet IsOn() must hold,
  // even for a number without a picture.
  frame.setNumber(c.number);
  EXPECT_TRUE(frame.IsOn());
  // The number is kept as given, not clamped: 1000 or -1 reads back unchanged although nothing is
  // shown for it.
  EXPECT_EQ(frame.Number(), c.number);
  const std::string picture = c.picture;
  if (picture.empty()) {
    EXPECT_TRUE(frame.CurrentImage().IsNull());
    EXPECT_EQ(frame.bounds(), ui::Rect{});
  } else {
    const ui::Image expected = ui::Image::Named(picture == "blank" ? blank : picture, "png");
    // Stops the case if the table names a picture that cannot be loaded, because the size checks
    // below need a real image.
    ASSERT_FALSE(expected.IsNull()) << picture;
    EXPECT_TRUE(frame.CurrentImage().SameAs(expected)) << picture;
    EXPECT_EQ(frame.bounds(), (ui::Rect{0, 0, expected.Width(), expected.Height()}));
  }
  frame.Off();  // off always shows the blank, and the number stays
  EXPECT_TRUE(frame.CurrentImage().SameAs(ui::Image::Named(blank, "png")));
  EXPECT_EQ(frame.Number(), c.number);
}

// The rows sit on the edges of each set's index ranges. In set 3 the numbers 0 to 9 are the plus
// digits and 10 to 19 the minus digits, so 19 gives 19 - 10 = 9, "num_p3_-9", and 20 and 21 are
// the bare signs. In set 1 both 0 and 10 show the zero.
INSTANTIATE_TEST_SUITE_P(
    Sets, NumberFrameTest,
    ::testing::Values(NumberCase{1, 0, "num_p1_0"}, NumberCase{1, 10, "num_p1_0"}, NumberCase{1, 9, "num_p1_9"},
                      NumberCase{1, 11, "blank"}, NumberCase{1, 12, "num_p1_b"}, NumberCase{1, 13, "num_p1_u"},
                      NumberCase{1, 14, "num_p1_F"}, NumberCase{1, 15, "num_p1_-"}, NumberCase{1, 16, ""},
                      NumberCase{1, 21, ""}, NumberCase{1, -1, ""}, NumberCase{1, 22, ""}, NumberCase{1, 1000, ""},
                      NumberCase{2, 0, "num_p2_0"}, NumberCase{2, 1, "num_p2_1"}, NumberCase{2, 7, "num_p2_7"},
                      NumberCase{2, 2, "blank"}, NumberCase{2, 6, "blank"}, NumberCase{2, 9, "blank"},
                      NumberCase{2, 10, ""}, NumberCase{2, 11, "blank"}, NumberCase{2, 12, "num_p2_inch"},
                      NumberCase{2, 13, ""}, NumberCase{2, 21, ""}, NumberCase{3, 0, "num_p3_+0"},
                      NumberCase{3, 9, "num_p3_+9"}, NumberCase{3, 10, "num_p3_-0"}, NumberCase{3, 19, "num_p3_-9"},
                      NumberCase{3, 20, "num_p3_+"}, NumberCase{3, 21, "num_p3_-"}, NumberCase{3, 22, ""},
                      NumberCase{4, 5, "num_p4_5"}, NumberCase{4, 10, ""}, NumberCase{4, 20, ""},
                      NumberCase{4, 21, "num_p4_-"}, NumberCase{4, -5, ""}));

TEST_F(IconFrameTest, EveryPictureOfEverySetIsAResource) {
  for (int set = 1; set <= 4; ++set) {
    CFinderNumberIconFrame frame = MakeSet(set);
    EXPECT_FALSE(frame.CurrentImage().IsNull()) << "blank of set " << set;
    int pictures = 0;
    for (int n = 0; n < CFinderNumberIconFrame::kSetSize; ++n) {
      frame.setNumber(n);
      if (!frame.CurrentImage().IsNull()) ++pictures;
    }
    // Indices with a picture (blank included): 16, 12, 22 and 11 of the four sets.
    const int expected[] = {16, 12, 22, 11};
    // A picture file that fails to load lowers the count. Set 3 reaches 22 only when its ten plus
    // digits, ten minus digits and two signs all load.
    EXPECT_EQ(pictures, expected[set - 1]) << "set " << set;
  }
}

// A plain frame's picture by state.
struct PlainCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // characters GoogleTest accepts there.
  const char* name;
  const char* onName;
  const char* offName;
  bool on;
  const char* shown;  // "" draws nothing
};

class PlainFrameTest : public IconFrameTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainFrameTest, StateChoosesThePicture) {
  const PlainCase& c = GetParam();
  CFinderIconFrame frame;
  frame.setImageName(c.onName, c.offName);
  // A new frame is off, so the off cases run without a call to Off().
  if (c.on) frame.On();
  const std::string shown = c.shown;
  if (shown.empty()) {
    EXPECT_TRUE(frame.CurrentImage().IsNull());
    EXPECT_EQ(frame.bounds(), ui::Rect{});
  } else {
    EXPECT_TRUE(frame.CurrentImage().SameAs(ui::Image::Named(shown, "png")));
    EXPECT_GT(frame.bounds().width, 0);
  }
}

// An on picture that is absent draws nothing; the frame does not fall back to its off picture. A
// name with a path leading out of the resource folder counts as absent too.
INSTANTIATE_TEST_SUITE_P(
    States, PlainFrameTest,
    ::testing::Values(PlainCase{"OffAfterCreation", "tebure_on", "tebure_off", false, "tebure_off"},
                      PlainCase{"On", "tebure_on", "tebure_off", true, "tebure_on"},
                      PlainCase{"OnWithoutOnPicture", "", "tebure_off", true, ""},
                      PlainCase{"OffWithoutOffPicture", "tebure_on", "", false, ""},
                      PlainCase{"MissingFile", "no_such_picture", "tebure_off", true, ""},
                      PlainCase{"NameClimbingOut", "../Resources/tebure_on", "", true, ""}),
    [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

TEST_F(IconFrameTest, EmptyNameKeepsThePicture) {
  CFinderIconFrame frame;
  frame.setImageName("tebure_on", "tebure_off");
  // Only the off name is replaced here: the empty first argument leaves "tebure_on" in place.
  frame.setImageName("", "num_p1_8");
  frame.On();
  EXPECT_TRUE(frame.CurrentImage().SameAs(ui::Image::Named("tebure_on", "png")));
  frame.Off();
  EXPECT_TRUE(frame.CurrentImage().SameAs(ui::Image::Named("num_p1_8", "png")));
  // The bounds follow the picture now shown, so they change with the state and not only when names
  // are set.
  EXPECT_EQ(frame.bounds().height, ui::Image::Named("num_p1_8", "png").Height());
}

// A view that draws one frame, as the status view does.
class FrameView : public ui::View {
 public:
  FrameView(ui::Rect rect, const CFinderIconFrame& frame) : ui::View(rect), frame_(frame) {}
  void DrawRect(ui::DrawContext& context, const ui::Rect&) override {
    // The black ground gives a known colour wherever the frame draws nothing, which the last check
    // of the drawing test relies on.
    context.SetFillColor(ui::Color::Black());
    context.FillRect(Bounds());
    frame_.draw(context);
  }

 private:
  // Held by reference, so a later setNumber() shows in the next snapshot. The frame must outlive
  // the view; the test declares it before the window for that reason.
  const CFinderIconFrame& frame_;
};

TEST_F(IconFrameTest, DrawsAtItsPositionFromTheLowerLeft) {
  CFinderNumberIconFrame frame;
  frame.init_type1();
  frame.setPositionXY(30, 10);
  frame.setNumber(8);  // all seven segments lit
  ASSERT_EQ(frame.position().x, 30);
  ui::Window window({0, 0, 80, 80});
  auto& view = window.ContentView().Add<FrameView>(ui::Rect{0, 0, 80, 80}, frame);
  const ui::Image lit = view.Snapshot();
  // The middle segment of the digit, counted from the picture's top-left corner.
  const ui::Image digit = frame.CurrentImage();
  // The position counts up from the lower left, but pixels count down from the top. A picture 20
  // high at y 10 in the 80 high view would start at row 80 - 10 - 20 = 50, putting the segment at
  // row 56.
  const int segX = 30 + 3, segY = 80 - 10 - static_cast<int>(digit.Height()) + 6;
  EXPECT_EQ(lit.PixelAt(segX, segY), digit.PixelAt(3, 6));
  EXPECT_EQ(lit.PixelAt(10, 10), ui::Color::Black());
  frame.setNumber(-1);  // on with no picture: nothing drawn
  const ui::Image none = view.Snapshot();
  EXPECT_EQ(none.PixelAt(segX, segY), ui::Color::Black());
}

}  // namespace
