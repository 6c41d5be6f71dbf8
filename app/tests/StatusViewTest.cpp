// The finder and LCD status view: both layouts, the redraw's states from status blocks of
// both models, the blink phase and the focus mark, the exposure bar and the sub-display; and
// the view in the main window fed by real polls of simulated bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "CFinderStatusLCDView.h"
#include "UiImage.h"
#include "UiThread.h"
#include "UiTimer.h"
#include "UiWindow.h"

namespace {

// A Z41R block metering in aperture priority: 1/125 s, F5.6, ISO 200, 1/3-EV steps.
SInternalInfo617 Block617() {
  // The braces zero the whole block, so flash, compensation, bracketing, focus area and AE lock
  // are off unless a test sets them. Values come as numerator and denominator: 56 over 10 is F5.6.
  SInternalInfo617 b{};
  b.modeSettingInfo.curExposureMode = 2;
  b.modeSettingInfo.exposureStep = 1;
  b.modeSettingInfo.exposureCompDeno = 10;
  b.modeSettingInfo.expBracketCompDeno = 10;
  // Must not be 0 here: 0 lights the manual focus mark.
  b.modeSettingInfo.afMode = 1;
  b.aeInfo.calcShutterSpeedNume = 1;
  b.aeInfo.calcShutterSpeedDeno = 125;
  b.aeInfo.calcApertureNume = 56;
  b.aeInfo.calcApertureDeno = 10;
  b.aeInfo.calcISOValue = 200;
  b.aeInfo.manualMeterDeno = 10;
  return b;
}

// The Z63R counterpart: 1/250 s, F8.0, ISO 400. These differ from Block617's values, so a readout
// taken from the other model's block would not match.
SInternalInfo638 Block638() {
  SInternalInfo638 b{};
  b.modeSettingInfo.curExposureMode = 2;
  b.modeSettingInfo.exposureCompDeno = 10;
  b.modeSettingInfo.expBracketCompDeno = 10;
  b.modeSettingInfo.afMode = 1;
  b.aeInfo.calcShutterSpeedNume = 1;
  b.aeInfo.calcShutterSpeedDeno = 250;
  b.aeInfo.calcApertureNume = 80;
  b.aeInfo.calcApertureDeno = 10;
  b.aeInfo.calcISOValue = 400;
  b.aeInfo.manualMeterDeno = 10;
  return b;
}

// Holds one view in a window, with no status block until a test hands one over. A test edits a
// block, passes it with setInternalInfo617 or setInternalInfo638, calls UpdateFrames and then
// reads the frames. The blink phase s_DisplayWink is set by hand, so no test waits for a real
// timer.
class StatusViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::App();
    window_ = std::make_unique<ui::Window>(ui::Rect{100, 100, 532, 150});
    view_ = &window_->ContentView().Add<CFinderStatusLCDView>(ui::Rect{0, 0, 532, 150});
  }

  // An unlit position becomes -99, which keeps it apart from a lit 0. Numbers above 9 are signs
  // and not digits: 20 is the plus and 21 the minus of the sub-display.
  std::vector<int32_t> Numbers(const std::array<std::unique_ptr<CFinderNumberIconFrame>, 4>& f) {
    std::vector<int32_t> out;
    for (const auto& d : f) out.push_back(d->IsOn() ? d->Number() : -99);
    return out;
  }
  // Segment 6 of the 13 is the middle, 0 EV. In half steps the index is 6 + 2 x EV, so +1.0 is
  // segment 8 and the bar spans -3 to +3. In third steps it is 6 + 3 x EV, so +1.0 is segment 9
  // and the bar spans -2 to +2.
  std::vector<int> LitSegments() const {
    std::vector<int> lit;
    for (int i = 0; i < 13; ++i) {
      if (view_->expParam[i]->IsOn()) lit.push_back(i);
    }
    return lit;
  }
  std::vector<int> LitScaleMarks() const {
    std::vector<int> lit;
    for (int i = 0; i < 9; ++i) {
      if (view_->expStep[i]->IsOn()) lit.push_back(i);
    }
    return lit;
  }

  std::unique_ptr<ui::Window> window_;
  // Points at the view inside window_'s content view, so it is good only while window_ lives.
  CFinderStatusLCDView* view_ = nullptr;
};

TEST_F(StatusViewTest, TheLayoutsPlaceTheFramesOfEachModel) {
  // No UpdateFrames follows in this test: the arrival of a block alone must pick the model and
  // place its frames.
  view_->setInternalInfo617(Block617());
  ASSERT_TRUE(view_->isZB617);
  EXPECT_EQ(view_->rawMark, nullptr);  // a Z41R has no RAW marks
  // The height of the layout. Its y grows upward, so a frame at H minus its own height touches the
  // top edge, and the underline 10 lower lies beneath the digit.
  const double H = 150;
  const ui::Rect digit = view_->SutterSpeed[0]->bounds();
  EXPECT_EQ(view_->tebure->position().x, 0);
  EXPECT_EQ(view_->Flush1->position().x, 34);
  EXPECT_EQ(view_->SutterSpeed[0]->position().x, 52);
  EXPECT_EQ(view_->SutterSpeed[0]->position().y, H - digit.height);
  // Positions to the right are derived from the width of the digit image plus a gap of 3, so a
  // change of the images moves what follows.
  EXPECT_EQ(view_->SutterSpeed[1]->position().x, 52 + digit.width + 3);
  EXPECT_EQ(view_->sutterSpeed_UnderBar->position().y, H - digit.height - 10);
  EXPECT_EQ(view_->F_Mark->position().x,
            view_->SutterSpeed[3]->position().x + view_->SutterSpeed[3]->bounds().width + 30);
  // The scale: mark 0 at the bar's left end, mark 8 ending at its right end, mark 4 centred
  // under the middle segment.
  const CFinderIconFrame& seg0 = *view_->expParam[0];
  const CFinderIconFrame& seg12 = *view_->expParam[12];
  EXPECT_EQ(view_->expStep[0]->position().x, seg0.position().x);
  EXPECT_EQ(view_->expStep[8]->position().x + view_->expStep[8]->bounds().width,
            seg12.position().x + seg12.bounds().width);
  const CFinderIconFrame& seg6 = *view_->expParam[6];
  EXPECT_FLOAT_EQ(view_->expStep[4]->position().x + view_->expStep[4]->bounds().width / 2,
                  seg6.position().x + seg6.bounds().width / 2);
  // Everything lies inside the view once drawn at the layout's scale.
  for (CFinderIconFrame* f : view_->FramesInDrawingOrder()) {
    // Positions and bounds are in layout units. LayoutToView converts the point only, so the width
    // has to be multiplied by kScale before it is compared with the view's 532.
    const ui::Point p = view_->LayoutToView(f->position());
    EXPECT_GE(p.x, 0);
    EXPECT_LE(p.x + CFinderStatusLCDView::kScale * f->bounds().width, 532);
  }

  // A view of its own, outside any window, takes the other model's block; placing and updating
  // frames needs no window.
  CFinderStatusLCDView other({0, 0, 532, 150});
  other.setInternalInfo638(Block638());
  ASSERT_TRUE(other.isZB638);
  ASSERT_NE(other.rawMark, nullptr);
  EXPECT_EQ(other.Flush1->position().x, 0);
  EXPECT_EQ(other.SutterSpeed[0]->position().x, 15);
  // On this model the mark follows the last sub-display digit without a gap, while on the Z41R it
  // stands at the far left.
  EXPECT_EQ(other.tebure->position().x,
            other.exNumber[3]->position().x + other.exNumber[3]->bounds().width);
  EXPECT_EQ(other.expParam[0]->position().x,
            other.expMinus->position().x + other.expMinus->bounds().width + 2);
}

TEST_F(StatusViewTest, ReadoutsOfBothModels) {
  view_->setInternalInfo617(Block617());
  ASSERT_TRUE(view_->UpdateFrames());
  // Only the denominator of 1/125 is shown, and the fourth position is lit with number 11 instead
  // of being off.
  EXPECT_EQ(Numbers(view_->SutterSpeed), (std::vector<int32_t>{1, 2, 5, 11}));
  EXPECT_EQ(view_->sibori[0]->Number(), 5);
  EXPECT_EQ(view_->sibori[1]->Number(), 6);
  EXPECT_TRUE(view_->sibori_dot->IsOn());
  EXPECT_TRUE(view_->F_Mark->IsOn());
  // The ISO value is aligned to the right: 200 leaves the first position unlit and does not show a
  // leading 0.
  EXPECT_EQ(Numbers(view_->exNumber), (std::vector<int32_t>{-99, 2, 0, 0}));
  EXPECT_TRUE(view_->iso_Mark->IsOn());
  EXPECT_FALSE(view_->MF_Mark->IsOn());
  EXPECT_TRUE(LitSegments().empty());

  CFinderStatusLCDView z63({0, 0, 532, 150});
  SInternalInfo638 b = Block638();
  b.modeSettingInfo.imageFormat = 2;  // RAW and JPEG
  b.modeSettingInfo.afMode = 0;
  b.modeSettingInfo.againstVibrationControl = 1;
  b.modeSettingInfo.flushLightQuantityRevisionValueNume = 5;  // never shown on a Z63R
  b.aeInfo.calcOtherExposureInfo = 8;                         // AE lock
  z63.setInternalInfo638(b);
  ASSERT_TRUE(z63.UpdateFrames());
  EXPECT_EQ(Numbers(z63.SutterSpeed), (std::vector<int32_t>{2, 5, 0, 11}));
  // 80 over 10 is split into 8 and a tenth of 0, which comes out as number 10, whereas the tenth
  // of 5.6 is a plain 6.
  EXPECT_EQ(z63.sibori[0]->Number(), 8);
  EXPECT_EQ(z63.sibori[1]->Number(), 10);  // 8.0
  EXPECT_TRUE(z63.sibori_dot->IsOn());
  EXPECT_TRUE(z63.rawMark->IsOn());
  EXPECT_TRUE(z63.rawPlusMark->IsOn());
  EXPECT_TRUE(z63.MF_Mark->IsOn());
  EXPECT_TRUE(z63.tebure->IsOn());
  EXPECT_TRUE(z63.AELock_Mark->IsOn());
  // The flash compensation of 5 set above must light neither mark here; the same 5 lights both on
  // the Z41R below.
  EXPECT_FALSE(z63.Flush2->IsOn());
  EXPECT_FALSE(z63.plusMinus->IsOn());
  b.modeSettingInfo.imageFormat = 1;
  z63.setInternalInfo638(b);
  z63.UpdateFrames();
  EXPECT_TRUE(z63.rawMark->IsOn());
  EXPECT_FALSE(z63.rawPlusMark->IsOn());

  // The aperture ring at A (bit 13 on a Z41R): shutter unlit, aperture two dashes.
  SInternalInfo617 ring = Block617();
  // The block still carries 1/125 s and F5.6, so this bit has to override both readouts.
  ring.cameraStatus.cpuState = 8192;
  ring.modeSettingInfo.flushLightQuantityRevisionValueNume = 5;
  view_->setInternalInfo617(ring);
  view_->UpdateFrames();
  EXPECT_EQ(Numbers(view_->SutterSpeed), (std::vector<int32_t>{-99, -99, -99, -99}));
  EXPECT_EQ(view_->sibori[0]->Number(), 15);
  EXPECT_EQ(view_->sibori[1]->Number(), 15);
  EXPECT_FALSE(view_->sibori_dot->IsOn());
  EXPECT_TRUE(view_->Flush2->IsOn());  // flash compensation of a Z41R
  EXPECT_TRUE(view_->plusMinus->IsOn());
}

TEST_F(StatusViewTest, BlinkPhases) {
  struct Case {
    const char* name;
    int32_t cpu, flashStatus, external, other;
    int expected;  // 0 off, 1 on, 3 blinking
  };
  // The built-in flash is ready when bit 0 of its status is set: 4 | 1 is steady, 4 alone blinks.
  // With 128 as the external mode bit 1 decides instead, so 4 | 2 is steady and 4 | 1 blinks. Bit
  // 28 of the cpu word blinks even with a flash status of 0.
  const Case cases[] = {
      {"cpu bit 28", 1 << 28, 0, 0, 0, 3},      {"no flash", 0, 0, 0, 0, 0},
      {"ready", 0, 4 | 1, 0, 0, 1},             {"charging", 0, 4, 0, 0, 3},
      {"external ready", 0, 4 | 2, 128, 0, 1},  {"external charging", 0, 4 | 1, 128, 0, 3},
      {"other bit 4, ready", 0, 1, 0, 16, 1},
  };
  view_->setInternalInfo617(Block617());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments are in another order than the fields of Case. The state is checked here by
    // itself, then again through a block, which also proves that the redraw picks the right
    // fields.
    EXPECT_EQ(CFinderStatusLCDView::GetFlushStatus(c.flashStatus, c.other, 0, c.external, c.cpu),
              c.expected);
    SInternalInfo617 b = Block617();
    b.cameraStatus.cpuState = c.cpu;
    b.flashInfo.status = c.flashStatus;
    b.flashInfo.externalFlashMode = c.external;
    b.aeInfo.calcOtherExposureInfo = c.other;
    view_->setInternalInfo617(b);
    for (bool wink : {false, true}) {
      view_->s_DisplayWink = wink;
      view_->UpdateFrames();
      // A blinking flash mark is lit while the phase is false. The segments of the exposure bar
      // blink the other way round, see ExposureBar.
      const bool lit = c.expected == 1 || (c.expected == 3 && !wink);
      EXPECT_EQ(view_->Flush1->IsOn(), lit) << "phase " << wink;
    }
  }
  // A blinking shutter speed keeps its underline in the unlit phase; a blinking aperture
  // loses it.
  SInternalInfo617 b = Block617();
  b.modeSettingInfo.curExposureMode = 6;
  // In mode 6 this value makes shutter speed and aperture blink together, so one redraw shows how
  // differently their underlines behave.
  b.aeInfo.calcOtherExposureInfo = 1;
  view_->setInternalInfo617(b);
  view_->s_DisplayWink = true;
  view_->UpdateFrames();
  EXPECT_FALSE(view_->SutterSpeed[1]->IsOn());
  EXPECT_TRUE(view_->sutterSpeed_UnderBar->IsOn());
  EXPECT_FALSE(view_->sibori[0]->IsOn());
  EXPECT_FALSE(view_->sibori_UnderBar->IsOn());
  view_->s_DisplayWink = false;
  view_->UpdateFrames();
  EXPECT_TRUE(view_->SutterSpeed[1]->IsOn());
  EXPECT_TRUE(view_->sibori_UnderBar->IsOn());
  // The timer flips the phase.
  const bool before = view_->s_DisplayWink;
  view_->DisplayWink();
  EXPECT_NE(view_->s_DisplayWink, before);
}

TEST_F(StatusViewTest, TheFocusMarkIsLitForOneRedraw) {
  // Made before the redraw that starts the focus timer, so that the timer runs on this clock and
  // time passes only through Advance.
  ui::ManualTimerClock clock;
  SInternalInfo617 b = Block617();
  view_->setInternalInfo617(b);
  view_->UpdateFrames();
  EXPECT_FALSE(view_->GS_Mark->IsOn());
  b.afFocusArea = 3;
  view_->setInternalInfo617(b);
  view_->UpdateFrames();
  EXPECT_TRUE(view_->GS_Mark->IsOn());
  EXPECT_TRUE(view_->m_FourcusMarkON);
  // Lighting the mark starts exactly one timer.
  EXPECT_EQ(view_->PendingFocusTimers(), 1u);
  view_->UpdateFrames();  // the same value: off at the next redraw
  EXPECT_FALSE(view_->GS_Mark->IsOn());
  // A new value lights it again; the timer puts it out a second later.
  b.afFocusArea = 5;
  view_->setInternalInfo617(b);
  view_->UpdateFrames();
  EXPECT_TRUE(view_->GS_Mark->IsOn());
  // The clock has not moved since the test began, so 0.99 stops just short of the full second and
  // the next 0.01 completes it.
  clock.Advance(0.99);
  EXPECT_TRUE(view_->m_FourcusMarkON);
  clock.Advance(0.01);
  EXPECT_FALSE(view_->m_FourcusMarkON);
  // No UpdateFrames comes in between: the timer itself has to put the mark out, not just clear the
  // flag.
  EXPECT_FALSE(view_->GS_Mark->IsOn());
  // Back to an earlier non-zero value lights it once more; a change to 0 puts it out at once.
  b.afFocusArea = 3;
  // The comparison is with the last value, 5, so 3 counts as new although it was shown before.
  view_->setInternalInfo617(b);
  view_->UpdateFrames();
  EXPECT_TRUE(view_->GS_Mark->IsOn());
  b.afFocusArea = 0;
  view_->setInternalInfo617(b);
  view_->UpdateFrames();
  EXPECT_FALSE(view_->GS_Mark->IsOn());
}

TEST_F(StatusViewTest, DisabledOrWithoutABlockTheViewIsBlank) {
  view_->setEnabled(true);
  EXPECT_FALSE(view_->UpdateFrames());  // no block yet
  // Taken before any block arrives, as the picture of an empty view to compare with later.
  const ui::Image blank = view_->Snapshot();
  view_->setInternalInfo638(Block638());
  EXPECT_TRUE(view_->UpdateFrames());
  view_->setEnabled(false);
  EXPECT_FALSE(view_->UpdateFrames());
  for (CFinderIconFrame* f : view_->FramesInDrawingOrder()) {
    // The Z63R block brings the two RAW marks, which this loop leaves out; what the view paints is
    // judged by the pixels below.
    if (f == view_->rawMark.get() || f == view_->rawPlusMark.get()) continue;
    EXPECT_FALSE(f->IsOn());
  }
  const ui::Image off = view_->Snapshot();
  bool same = true;
  // Samples every third pixel both ways, and both loops stop at the first difference.
  for (int y = 0; y < 150 && same; y += 3) {
    for (int x = 0; x < 532 && same; x += 3) same = off.PixelAt(x, y) == blank.PixelAt(x, y);
  }
  EXPECT_TRUE(same) << "a disabled view draws nothing";
  view_->setEnabled(true);
  // No block is handed over again, so the view must have kept the last one while it was disabled.
  EXPECT_TRUE(view_->UpdateFrames());
  EXPECT_TRUE(view_->SutterSpeed[0]->IsOn());
}

// The bar and the scale, from the examples of the rules.
TEST_F(StatusViewTest, ExposureBar) {
  struct Case {
    const char* name;
    // Compensation, bracket width, current bracket offset and meter are numerators in tenths of an
    // EV: 25 is +2.5.
    int32_t mode, step, comp, bracketMode, bracketN, count, aeBracket, meter;
    std::vector<int> lit;
    std::vector<int> blinking;  // lit only in the phase YES
    bool plusBlinks;
  };
  // A bracket of 0.5 around 0 gives -0.5, 0 and +0.5, segments 5, 6 and 7; the offset -5 makes
  // segment 5 the current frame, which blinks. A bracket of 1.0 around +2.5 gives segments 9 and
  // 11, and +3.5 would be 13, past the last segment 12, so the plus label blinks instead. The
  // meter fills the bar from the middle: -1.0 lights 4 to 6.
  const Case cases[] = {
      {"+1.0 in 1/2 steps", 2, 0, 10, 0, 0, 0, 0, 0, {8}, {}, false},
      {"bracket 0.5 x3 around 0", 2, 0, 0, 1, 5, 3, -5, 0, {6, 7}, {5}, false},
      {"meter -1.0 in mode 6", 6, 0, 0, 0, 0, 0, 0, -10, {4, 5, 6}, {}, false},
      {"bracket 1.0 x3 around +2.5", 2, 0, 25, 1, 10, 3, 0, 0, {9}, {11}, true},
      {"bracket 0.3 x3 around +0.3, thirds", 2, 1, 3, 1, 3, 3, 0, 0, {6, 8}, {7}, false},
      {"+1.6 in thirds lights nothing", 2, 1, 16, 0, 0, 0, 0, 0, {}, {}, false},
      {"mode 0 shows no bar", 0, 0, 10, 0, 0, 0, 0, 0, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SInternalInfo617 b = Block617();
    b.modeSettingInfo.curExposureMode = c.mode;
    b.modeSettingInfo.exposureStep = c.step;
    b.modeSettingInfo.exposureCompNume = c.comp;
    b.modeSettingInfo.exposureBracketMode = c.bracketMode;
    b.modeSettingInfo.expBracketCompNume = c.bracketN;
    b.modeSettingInfo.exposureBracketCount = c.count;
    b.aeInfo.exposureBracketCompNume = c.aeBracket;
    b.aeInfo.manualMeterNume = c.meter;
    view_->setInternalInfo617(b);
    view_->s_DisplayWink = true;
    view_->UpdateFrames();
    std::vector<int> withBlink = c.lit;
    withBlink.insert(withBlink.end(), c.blinking.begin(), c.blinking.end());
    // LitSegments returns ascending indexes, so {6, 7} joined with {5} must be sorted before
    // comparing.
    std::sort(withBlink.begin(), withBlink.end());
    EXPECT_EQ(LitSegments(), withBlink);
    view_->s_DisplayWink = false;
    view_->UpdateFrames();
    EXPECT_EQ(LitSegments(), c.lit);
    if (c.plusBlinks) {
      // The label blinks against the segments: lit while the phase is false, unlit while it is
      // true.
      EXPECT_TRUE(view_->expPlus->IsOn());
      view_->s_DisplayWink = true;
      view_->UpdateFrames();
      EXPECT_FALSE(view_->expPlus->IsOn());
    }
  }
}

TEST_F(StatusViewTest, ScaleMarksFollowTheStep) {
  SInternalInfo617 b = Block617();
  // A compensation of +1.0 is needed for the scale to appear at all in this mode.
  b.modeSettingInfo.exposureCompNume = 10;
  b.modeSettingInfo.exposureStep = 0;
  view_->setInternalInfo617(b);
  view_->UpdateFrames();
  // Half steps span six whole EV and need seven marks; third steps span four and need five. Marks
  // 0, 4 and 8 serve both.
  EXPECT_EQ(LitScaleMarks(), (std::vector<int>{0, 1, 3, 4, 5, 7, 8}));
  b.modeSettingInfo.exposureStep = 1;
  view_->setInternalInfo617(b);
  view_->UpdateFrames();
  EXPECT_EQ(LitScaleMarks(), (std::vector<int>{0, 2, 4, 6, 8}));
  // No compensation and no bracketing outside mode 8: the scale and labels go.
  b.modeSettingInfo.exposureCompNume = 0;
  view_->setInternalInfo617(b);
  view_->UpdateFrames();
  EXPECT_TRUE(LitScaleMarks().empty());
  EXPECT_FALSE(view_->expMinus->IsOn());
  // A Z63R with a compensation: no scale (it counts as 0 there), but the segment, the mark
  // and both labels.
  CFinderStatusLCDView z63({0, 0, 532, 150});
  SInternalInfo638 c = Block638();
  c.modeSettingInfo.exposureCompNume = 10;
  z63.setInternalInfo638(c);
  z63.UpdateFrames();
  // LitScaleMarks reads view_, so the marks of this second view are collected here.
  std::vector<int> lit;
  for (int i = 0; i < 9; ++i) {
    if (z63.expStep[i]->IsOn()) lit.push_back(i);
  }
  EXPECT_TRUE(lit.empty());
  EXPECT_TRUE(z63.expParam[8]->IsOn());
  EXPECT_TRUE(z63.expPlusMinus->IsOn());
  EXPECT_TRUE(z63.expMinus->IsOn());
  EXPECT_TRUE(z63.expPlus->IsOn());
}

TEST_F(StatusViewTest, SubDisplay) {
  struct Case {
    const char* name;
    int32_t mode, aeComp, iso, meter;
    std::vector<int32_t> numbers;  // -99: position off
    bool dot, isoMark;
  };
  // The mode and the compensation choose what is shown. Mode 6 shows the meter, so -13 becomes
  // minus, 1, 3 with the dot. Modes 7 and -1 show four dashes. In the other cases a compensation
  // other than 0 takes the place of the ISO value, and -7 keeps its leading 0.
  const Case cases[] = {
      {"+1.5", 3, 15, 200, 0, {20, 1, 5, -99}, true, false},
      {"-0.7", 1, -7, 200, 0, {21, 0, 7, -99}, true, false},
      {"ISO 100", 2, 0, 100, 0, {-99, 1, 0, 0}, false, true},
      {"ISO 1600", 5, 0, 1600, 0, {1, 6, 0, 0}, false, true},
      {"meter -1.3", 6, 0, 0, -13, {21, 1, 3, -99}, true, false},
      {"bulb", 7, 0, 0, 0, {21, 21, 21, 21}, false, false},
      {"negative mode", -1, 0, 0, 0, {21, 21, 21, 21}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SInternalInfo617 b = Block617();
    b.modeSettingInfo.curExposureMode = c.mode;
    // The sub-display takes the compensation from aeInfo, while the bar and the scale take theirs
    // from modeSettingInfo. Setting one does not set the other.
    b.aeInfo.exposureCompNume = c.aeComp;
    b.aeInfo.calcISOValue = c.iso;
    b.aeInfo.manualMeterNume = c.meter;
    view_->setInternalInfo617(b);
    view_->UpdateFrames();
    EXPECT_EQ(Numbers(view_->exNumber), c.numbers);
    EXPECT_EQ(view_->exNumber_dot->IsOn(), c.dot);
    EXPECT_EQ(view_->iso_Mark->IsOn(), c.isoMark);
  }
}

}  // namespace
