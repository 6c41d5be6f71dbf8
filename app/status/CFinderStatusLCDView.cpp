// The finder and LCD status view: layouts, redraw and the readouts applied to the frames.
#include "CFinderStatusLCDView.h"

#include <algorithm>

#include "FinderReadouts.h"
#include "UiDraw.h"
#include "UiTimer.h"

// One flat copy of the values the readouts need, so that they work the same for both camera info
// types; z41 is true when they came from mInternalInfo617. The zero defaults count: a readout that
// finds no current block goes on with them.
struct CFinderStatusLCDView::Words {
  bool z41 = false;
  int32_t cpuState = 0, flashStatus = 0, otherInfo = 0, internalFlash = 0, externalFlash = 0;
  int32_t afMode = 0, againstVibration = 0, flashCompNume = 0, imageFormat = 0, focusArea = 0;
  int32_t mode = 0, details = 0, program = 0, ssN = 0, ssD = 0, avN = 0, avD = 0;
  int32_t exposureStep = 0, compN = 0, compD = 0, bracketN = 0, bracketD = 0, bracketMode = 0;
  int32_t bracketCount = 0, aeCompN = 0, aeBracketN = 0, calcISO = 0, meterN = 0, meterD = 0;
};

namespace {

// A template because the two info types are separate structures that share these field names; a
// field added here must exist in both.
template <class Info, class W>
void WordsOf(const Info& info, bool z41, W* w) {
  const auto& ms = info.modeSettingInfo;
  const SAEInfo& ae = info.aeInfo;
  w->z41 = z41;
  w->cpuState = info.cameraStatus.cpuState;
  w->flashStatus = info.flashInfo.status;
  w->internalFlash = info.flashInfo.internalFlashQMV7Mode;
  w->externalFlash = info.flashInfo.externalFlashMode;
  w->otherInfo = ae.calcOtherExposureInfo;
  w->afMode = ms.afMode;
  w->againstVibration = ms.againstVibrationControl;
  w->flashCompNume = ms.flushLightQuantityRevisionValueNume;
  w->imageFormat = ms.imageFormat;
  w->focusArea = info.afFocusArea;
  w->mode = ms.curExposureMode;
  w->details = ms.detailsExposureMode;
  w->program = ae.calcProgramMode;
  w->ssN = ae.calcShutterSpeedNume;
  w->ssD = ae.calcShutterSpeedDeno;
  w->avN = ae.calcApertureNume;
  w->avD = ae.calcApertureDeno;
  w->exposureStep = ms.exposureStep;
  w->compN = ms.exposureCompNume;
  w->compD = ms.exposureCompDeno;
  w->bracketN = ms.expBracketCompNume;
  w->bracketD = ms.expBracketCompDeno;
  w->bracketMode = ms.exposureBracketMode;
  w->bracketCount = ms.exposureBracketCount;
  w->aeCompN = ae.exposureCompNume;
  w->aeBracketN = ae.exposureBracketCompNume;
  w->calcISO = ae.calcISOValue;
  w->meterN = ae.manualMeterNume;
  w->meterD = ae.manualMeterDeno;
}

// Accepts null, because a layout need not create every frame: rawMark and rawPlusMark exist only
// after initView638.
void SetOn(CFinderIconFrame* frame, bool on) {
  if (frame == nullptr) return;
  if (on) {
    frame->On();
  } else {
    frame->Off();
  }
}

// These measure the picture of the current state. In the layouts a frame's own height is as a rule
// read while it is still off, and its right edge after On() or setNumber() has switched the
// picture, so moving those calls can shift the neighbours when the two pictures differ in size.
float W(const CFinderIconFrame& f) { return static_cast<float>(f.bounds().width); }
float Ht(const CFinderIconFrame& f) { return static_cast<float>(f.bounds().height); }
float X(const CFinderIconFrame& f) { return static_cast<float>(f.position().x); }
float Y(const CFinderIconFrame& f) { return static_cast<float>(f.position().y); }
float Right(const CFinderIconFrame& f) { return X(f) + W(f); }

std::unique_ptr<CFinderIconFrame> Plain(const std::string& base) {
  auto frame = std::make_unique<CFinderIconFrame>();
  frame->setImageName(base + "_on", base + "_off");
  return frame;
}

std::unique_ptr<CFinderNumberIconFrame> Number(int set) {
  auto frame = std::make_unique<CFinderNumberIconFrame>();
  switch (set) {
    case 1: frame->init_type1(); break;
    case 2: frame->init_type2(); break;
    case 3: frame->init_type3(); break;
    default: frame->init_type4(); break;
  }
  return frame;
}

}  // namespace

CFinderStatusLCDView::CFinderStatusLCDView(ui::Rect frame) : ui::View(frame) {}

CFinderStatusLCDView::~CFinderStatusLCDView() {
  // Each callback holds a plain this, so every timer has to stop before the view is gone.
  if (m_blinkTimer) m_blinkTimer->Invalidate();
  for (const auto& timer : m_focusTimers) timer->Invalidate();
}

void CFinderStatusLCDView::awakeFromNib() {
  m_fourcusArea = 0;
  m_enabled = true;
  // A repeated call would otherwise leave two timers flipping s_DisplayWink, and the blinking
  // would break up.
  if (m_blinkTimer) m_blinkTimer->Invalidate();
  m_blinkTimer = ui::Timer::Schedule(0.5, true, [this](ui::Timer&) { DisplayWink(); });
}

void CFinderStatusLCDView::setInternalInfo617(const SInternalInfo617& info) {
  mInternalInfo617 = info;
  // The first block to arrive fixes the layout; later ones only replace the stored values. A block
  // of the other type is stored but not shown, since CurrentWords goes by the layout flag.
  if (!isZB617 && !isZB638) {
    isZB617 = true;
    initView617();
  }
}

void CFinderStatusLCDView::setInternalInfo638(const SInternalInfo638& info) {
  mInternalInfo638 = info;
  if (!isZB617 && !isZB638) {
    isZB638 = true;
    initView638();
  }
}

void CFinderStatusLCDView::setEnabled(bool flag) {
  m_enabled = flag;
  Display();
}

void CFinderStatusLCDView::SetEnabled(bool flag) {
  ui::View::SetEnabled(flag);
  setEnabled(flag);
}

void CFinderStatusLCDView::DisplayWink() {
  s_DisplayWink = !s_DisplayWink;
  Display();
}

void CFinderStatusLCDView::GS_MarkOFF(ui::Timer& timer) {
  m_FourcusMarkON = false;
  timer.Invalidate();
  // The list may hold the last reference to the timer, so nothing uses it after this line.
  std::erase_if(m_focusTimers, [&](const std::shared_ptr<ui::Timer>& t) { return t.get() == &timer; });
  SetOn(GS_Mark.get(), false);
  Display();
}

// ---- Layouts ----

void CFinderStatusLCDView::initView617() {
  const float H = static_cast<float>(Bounds().height);
  // Positions are lower-left corners with y growing upwards, so a picture 20 high in a view 60
  // high touches the top edge at y 40.
  auto top = [H](const CFinderIconFrame& f) { return H - Ht(f); };

  // Frames are placed from left to right, and many positions are derived from frames made earlier.
  // The order of creation is therefore fixed: measuring a frame before it is made would
  // dereference null.
  tebure = Plain("tebure");
  tebure->setPositionXY(0, top(*tebure));
  tebure->On();
  Flush1 = Plain("Flush1");
  Flush1->setPositionXY(34, top(*Flush1));
  Flush1->On();
  // Starting values, which setShutterSpeed replaces or hides before anything is drawn. They still
  // matter to the layout, as the width of the chosen picture sets where the next frame begins.
  const int32_t shutterInitial[4] = {1, 2, 3, 10};
  for (int i = 0; i < 4; ++i) {
    SutterSpeed[i] = Number(i == 3 ? 2 : 1);
    const float x = i == 0 ? 52 : Right(*SutterSpeed[i - 1]) + 3;
    SutterSpeed[i]->setPositionXY(x, top(*SutterSpeed[i]));
    SutterSpeed[i]->setNumber(shutterInitial[i]);
  }
  sutterSpeed_dot = Plain("dot");
  sutterSpeed_dot->setPositionXY(Right(*SutterSpeed[1]) - 6, H - Ht(*SutterSpeed[1]) - 2);
  sutterSpeed_dot->On();
  sutterSpeed_UnderBar = Plain("underBar1");
  sutterSpeed_UnderBar->setPositionXY(52, H - Ht(*SutterSpeed[0]) - 10);
  sutterSpeed_UnderBar->On();
  F_Mark = Plain("F");
  // SutterSpeed[3] holds number 10 here, which has no picture in set 2 and so measures 0 wide: the
  // F mark starts 30 points after that frame's left edge.
  F_Mark->setPositionXY(Right(*SutterSpeed[3]) + 30, top(*F_Mark));
  F_Mark->On();
  sibori[0] = Number(1);
  sibori[0]->setPositionXY(Right(*F_Mark) + 3, top(*sibori[0]));
  sibori[0]->setNumber(2);
  sibori[1] = Number(1);
  sibori[1]->setPositionXY(Right(*sibori[0]) + 3, top(*sibori[1]));
  sibori[1]->setNumber(2);
  sibori_dot = Plain("dot");
  sibori_dot->setPositionXY(Right(*sibori[0]) - 6, H - Ht(*sibori[0]) - 2);
  sibori_dot->On();
  sibori_UnderBar = Plain("underBar2");
  sibori_UnderBar->setPositionXY(X(*sibori[0]), H - Ht(*sibori[0]) - 10);
  sibori_UnderBar->On();
  GS_Mark = Plain("goshouji");
  GS_Mark->setPositionXY(Right(*sibori[1]) + 3, top(*GS_Mark));
  GS_Mark->On();
  MF_Mark = Plain("MF");
  MF_Mark->setPositionXY(Right(*sibori[1]) + 3, H - Ht(*GS_Mark) - Ht(*MF_Mark));
  MF_Mark->On();
  for (int i = 0; i < 13; ++i) {
    expParam[i] = Plain("ExpStep1");
    const float x = i == 0 ? Right(*GS_Mark) + 7 : Right(*expParam[i - 1]) + 2;
    const float y = i == 0 ? H - Ht(*expParam[0]) - 5 : Y(*expParam[0]);
    expParam[i]->setPositionXY(x, y);
    expParam[i]->On();
  }
  // Segment under which each of the nine marks stands, symmetric about the middle segment 6. Both
  // mark spacings share the array: setExpStep lights the marks at 0, 3, 6, 9 and 12 for one step
  // and those at 0, 2, 4, 6, 8, 10 and 12 for the other.
  static constexpr int kUnder[9] = {0, 2, 3, 4, 6, 8, 9, 10, 12};
  for (int k = 0; k < 9; ++k) {
    expStep[k] = Plain(k == 4 ? "ExpStepMemory2" : "ExpStepMemory1");
    const CFinderIconFrame& seg = *expParam[kUnder[k]];
    // Centres the mark on its segment: a segment at x 100, 6 wide, puts a mark 2 wide at 102. The
    // two end marks are aligned with the outer edges of the bar instead.
    float x = X(seg) + W(seg) / 2 - W(*expStep[k]) / 2;
    if (k == 0) x = X(*expParam[0]);
    if (k == 8) x = Right(*expParam[12]) - W(*expStep[8]);
    expStep[k]->setPositionXY(x, Y(*expParam[0]) - Ht(*expStep[k]) - 1);
    expStep[k]->On();
  }
  expMinus = Plain("ExpStep-");
  expMinus->setPositionXY(X(*expParam[0]), Y(*expStep[0]) - Ht(*expMinus) - 5);
  expMinus->On();
  expPlus = Plain("ExpStep+");
  expPlus->setPositionXY(Right(*expParam[12]) - W(*expPlus), Y(*expStep[8]) - Ht(*expPlus) - 5);
  expPlus->On();
  expPlusMinus = Plain("Exp+-");
  expPlusMinus->setPositionXY(Right(*expParam[12]) + 5, top(*expPlusMinus));
  expPlusMinus->On();
  Flush2 = Plain("Flush2");
  Flush2->setPositionXY(Right(*expParam[12]) + 5, Y(*expPlusMinus) - Ht(*Flush2) - 5);
  // Off frames still take up room, because Right() then measures the off picture; plusMinus is
  // placed from it.
  Flush2->Off();
  plusMinus = Plain("+-");
  plusMinus->setPositionXY(Right(*Flush2), Y(*Flush2));
  plusMinus->Off();
  AELock_Mark = Plain("AELock");
  AELock_Mark->setPositionXY(Right(*expPlusMinus) + 3, top(*AELock_Mark));
  AELock_Mark->On();
  iso_Mark = Plain("ISO");
  iso_Mark->setPositionXY(Right(*plusMinus) + 3, Y(*Flush2));
  iso_Mark->On();
  const int32_t subInitial[4] = {10, 8, 8, 8};
  for (int i = 0; i < 4; ++i) {
    exNumber[i] = Number(i == 0 ? 3 : 4);
    const float x = i == 0 ? Right(*AELock_Mark) + 3 : Right(*exNumber[i - 1]) + 3;
    exNumber[i]->setPositionXY(x, H - Ht(*exNumber[0]));
    exNumber[i]->setNumber(subInitial[i]);
  }
  exNumber_dot = Plain("dot");
  exNumber_dot->setPositionXY(Right(*exNumber[1]) - 3, H - Ht(*exNumber[0]) - 3);
  exNumber_dot->On();
}

void CFinderStatusLCDView::initView638() {
  const float H = static_cast<float>(Bounds().height);
  auto top = [H](const CFinderIconFrame& f) { return H - Ht(f); };

  // The same kind of chain as in initView617 but in another order: Flush1 comes first, the bar has
  // its minus and plus labels at its two ends, and tebure is placed last, from the final digit.
  Flush1 = Plain("Flush1");
  Flush1->setPositionXY(0, top(*Flush1));
  Flush1->On();
  const int32_t shutterInitial[4] = {1, 2, 3, 10};
  for (int i = 0; i < 4; ++i) {
    SutterSpeed[i] = Number(i == 3 ? 2 : 1);
    const float x = i == 0 ? X(*Flush1) + 15 : Right(*SutterSpeed[i - 1]) + 3;
    SutterSpeed[i]->setPositionXY(x, top(*SutterSpeed[i]));
    SutterSpeed[i]->setNumber(shutterInitial[i]);
  }
  sutterSpeed_dot = Plain("dot");
  sutterSpeed_dot->setPositionXY(Right(*SutterSpeed[1]) - 6, H - Ht(*SutterSpeed[1]) - 2);
  sutterSpeed_dot->On();
  sutterSpeed_UnderBar = Plain("underBar1");
  sutterSpeed_UnderBar->setPositionXY(X(*Flush1) + 15, H - Ht(*SutterSpeed[0]) - 14);
  sutterSpeed_UnderBar->On();
  F_Mark = Plain("F");
  F_Mark->setPositionXY(Right(*SutterSpeed[3]) + 30, top(*F_Mark));
  F_Mark->On();
  sibori[0] = Number(1);
  sibori[0]->setPositionXY(Right(*F_Mark) + 3, top(*sibori[0]));
  sibori[0]->setNumber(2);
  sibori[1] = Number(1);
  sibori[1]->setPositionXY(Right(*sibori[0]) + 3, top(*sibori[1]));
  sibori[1]->setNumber(2);
  sibori_dot = Plain("dot");
  sibori_dot->setPositionXY(Right(*sibori[0]) - 6, H - Ht(*sibori[0]) - 2);
  sibori_dot->On();
  sibori_UnderBar = Plain("underBar2");
  sibori_UnderBar->setPositionXY(X(*sibori[0]), Y(*sutterSpeed_UnderBar));
  sibori_UnderBar->On();
  GS_Mark = Plain("goshouji");
  GS_Mark->setPositionXY(Right(*sibori[1]) + 3, top(*GS_Mark));
  GS_Mark->On();
  MF_Mark = Plain("MF");
  MF_Mark->setPositionXY(Right(*sibori[1]) + 3, H - Ht(*GS_Mark) - Ht(*MF_Mark) - 4);
  MF_Mark->On();
  rawMark = Plain("RAW");
  rawMark->setPositionXY(Right(*MF_Mark) + 5, Y(*MF_Mark));
  rawMark->On();
  rawPlusMark = Plain("RAWPlus");
  rawPlusMark->setPositionXY(Right(*rawMark) + 2, Y(*rawMark));
  rawPlusMark->On();
  expPlusMinus = Plain("Exp+-");
  expPlusMinus->setPositionXY(Right(*rawPlusMark) + 15, H - Ht(*GS_Mark) - Ht(*expPlusMinus) - 4);
  expPlusMinus->On();
  Flush2 = Plain("Flush2");
  Flush2->setPositionXY(Right(*expPlusMinus) + 10, Y(*expPlusMinus));
  Flush2->Off();
  plusMinus = Plain("+-");
  plusMinus->setPositionXY(Right(*Flush2), Y(*expPlusMinus));
  plusMinus->Off();
  AELock_Mark = Plain("AELock");
  AELock_Mark->setPositionXY(Right(*Flush2) + 10, Y(*expPlusMinus));
  AELock_Mark->On();
  expMinus = Plain("ExpStep-");
  expMinus->setPositionXY(Right(*GS_Mark) + 3, H - Ht(*expMinus) - 5);
  expMinus->On();
  for (int i = 0; i < 13; ++i) {
    expParam[i] = Plain("ExpStep1");
    const float x = i == 0 ? Right(*expMinus) + 2 : Right(*expParam[i - 1]) + 2;
    const float y = i == 0 ? H - Ht(*expParam[0]) - 5 : Y(*expParam[0]);
    expParam[i]->setPositionXY(x, y);
    expParam[i]->On();
  }
  static constexpr int kUnder[9] = {0, 2, 3, 4, 6, 8, 9, 10, 12};
  for (int k = 0; k < 9; ++k) {
    expStep[k] = Plain(k == 4 ? "ExpStepMemory2" : "ExpStepMemory1");
    const CFinderIconFrame& seg = *expParam[kUnder[k]];
    float x = X(seg) + W(seg) / 2 - W(*expStep[k]) / 2;
    if (k == 0) x = X(*expParam[0]);
    if (k == 8) x = Right(*expParam[12]) - W(*expStep[8]);
    expStep[k]->setPositionXY(x, Y(*expParam[0]) - Ht(*expStep[k]) - 1);
    expStep[k]->On();
  }
  expPlus = Plain("ExpStep+");
  expPlus->setPositionXY(Right(*expParam[12]) + 2, H - Ht(*expPlus) - 5);
  expPlus->On();
  iso_Mark = Plain("ISO");
  iso_Mark->setPositionXY(Right(*expPlus) + 3, H - Ht(*iso_Mark) - 5);
  iso_Mark->On();
  const int32_t subInitial[4] = {10, 8, 8, 8};
  for (int i = 0; i < 4; ++i) {
    exNumber[i] = Number(i == 0 ? 3 : 4);
    const float x = i == 0 ? Right(*iso_Mark) + 3 : Right(*exNumber[i - 1]) + 3;
    exNumber[i]->setPositionXY(x, H - Ht(*exNumber[0]));
    exNumber[i]->setNumber(subInitial[i]);
  }
  exNumber_dot = Plain("dot");
  exNumber_dot->setPositionXY(Right(*exNumber[1]) - 3, H - Ht(*exNumber[0]) - 3);
  exNumber_dot->On();
  tebure = Plain("tebure");
  tebure->setPositionXY(Right(*exNumber[3]), top(*tebure));
  tebure->On();
}

// ---- Redraw ----

bool CFinderStatusLCDView::CurrentWords(Words* words) const {
  // The block must match the layout that was built. When this returns false, words is untouched,
  // so callers rely on its defaults.
  if (isZB617 && mInternalInfo617) {
    WordsOf(*mInternalInfo617, true, words);
    return true;
  }
  if (isZB638 && mInternalInfo638) {
    WordsOf(*mInternalInfo638, false, words);
    return true;
  }
  return false;
}

// Later frames paint over earlier ones. UpdateFrames uses the same list to switch frames off, so a
// new frame missing here would neither be drawn nor cleared; frames the layout did not create are
// left out.
std::vector<CFinderIconFrame*> CFinderStatusLCDView::FramesInDrawingOrder() const {
  std::vector<CFinderIconFrame*> frames;
  auto add = [&](CFinderIconFrame* f) {
    if (f != nullptr) frames.push_back(f);
  };
  add(tebure.get());
  add(Flush1.get());
  for (const auto& f : SutterSpeed) add(f.get());
  add(sutterSpeed_dot.get());
  add(sutterSpeed_UnderBar.get());
  add(F_Mark.get());
  for (const auto& f : sibori) add(f.get());
  add(sibori_dot.get());
  add(sibori_UnderBar.get());
  add(GS_Mark.get());
  add(MF_Mark.get());
  for (const auto& f : expParam) add(f.get());
  for (const auto& f : expStep) add(f.get());
  add(expMinus.get());
  add(expPlus.get());
  add(expPlusMinus.get());
  add(Flush2.get());
  add(plusMinus.get());
  add(AELock_Mark.get());
  add(iso_Mark.get());
  for (const auto& f : exNumber) add(f.get());
  add(exNumber_dot.get());
  add(rawMark.get());
  add(rawPlusMark.get());
  return frames;
}

int32_t CFinderStatusLCDView::GetFlushStatus(int32_t status, int32_t other, int32_t,
                                             int32_t externalMode, int32_t cpuState) {
  // The result is 0 for off, 1 for lit and 3 for blinking. Bit 28 of cpuState forces blinking;
  // without it, one of the two bits on the next line must be set for anything but 0.
  if ((cpuState & (1 << 28)) != 0) return 3;
  if ((status & 4) == 0 && (other & 16) == 0) return 0;
  // Bit 128 of the external mode chooses which status bit means ready: with it, status 6 gives 1
  // and status 5 gives 3; without it, 5 gives 1 and 6 gives 3.
  const int32_t ready = (externalMode & 128) != 0 ? (status >> 1) & 1 : status & 1;
  return ready != 0 ? 1 : 3;
}

void CFinderStatusLCDView::BlinkFrame(CFinderIconFrame& frame, bool blinking) {
  // Not blinking means steadily lit, not off; a caller that wants the frame dark must call Off()
  // itself.
  SetOn(&frame, blinking ? !s_DisplayWink : true);
}

bool CFinderStatusLCDView::UpdateFrames() {
  Words w;
  const bool haveBlock = mInternalInfo617.has_value() || mInternalInfo638.has_value();
  if (!haveBlock || !m_enabled) {
    for (CFinderIconFrame* f : FramesInDrawingOrder()) {
      if (f != rawMark.get() && f != rawPlusMark.get()) f->Off();
    }
    return false;
  }
  if (CurrentWords(&w)) {
    const int32_t s = GetFlushStatus(w.flashStatus, w.otherInfo, w.internalFlash, w.externalFlash,
                                     w.cpuState);
    if (s == 1) {
      Flush1->On();
    } else if (s == 0) {
      Flush1->Off();
    } else {
      BlinkFrame(*Flush1, true);
    }
    SetOn(MF_Mark.get(), w.afMode == 0);
    SetOn(tebure.get(), w.againstVibration == 1);
    SetOn(AELock_Mark.get(), (w.otherInfo & 8) != 0);
    const bool flashComp = w.z41 && w.flashCompNume != 0;
    SetOn(Flush2.get(), flashComp);
    SetOn(plusMinus.get(), flashComp);
    setShutterSpeed();
    setAvValue();
    const int32_t v = GetFourcus(w.focusArea);
    if (v == m_fourcusArea) {
      GS_Mark->Off();
    } else {
      m_fourcusArea = v;
      m_FourcusMarkON = true;
      if (v != 0) {
        GS_Mark->On();
        // Kept in the list so that GS_MarkOFF can drop it and the destructor can stop it; quick
        // changes may leave several running at once.
        m_focusTimers.push_back(
            ui::Timer::Schedule(1.0, false, [this](ui::Timer& t) { GS_MarkOFF(t); }));
      } else {
        GS_Mark->Off();
      }
    }
    if (!w.z41) {
      SetOn(rawMark.get(), w.imageFormat == 1 || w.imageFormat == 2);
      SetOn(rawPlusMark.get(), w.imageFormat == 2);
    }
  }
  // The order matters: unless it returns early, setExpStep darkens the bar segments, and the
  // bracketing part of setExpValue only switches segments on. setExpValue may also override the
  // plus and minus labels that setExpStep has set.
  setExpStep();
  setExpValue();
  setISOExpValue();
  return true;
}

ui::Point CFinderStatusLCDView::LayoutToView(ui::Point p) const {
  const double B = Bounds().height;
  // Same mapping as the transform in DrawRect; the two must change together. With a kScale of 0.5
  // and a height of 100, the shift would be 25 and the point (40, 60) would land on (20, 55).
  return {kScale * p.x, kScale * p.y + kScale * (1 - kScale) * B};
}

void CFinderStatusLCDView::DrawRect(ui::DrawContext& context, const ui::Rect&) {
  // The frames are brought up to date inside the drawing itself, so a redraw is enough to show new
  // camera values or the next blink phase.
  if (!UpdateFrames()) return;
  const double B = Bounds().height;
  context.SaveState();
  context.ConcatTransform(kScale, 0, 0, kScale, 0, kScale * (1 - kScale) * B);
  for (CFinderIconFrame* f : FramesInDrawingOrder()) f->draw(context);
  context.RestoreState();
}

// ---- Shutter speed and aperture ----

void CFinderStatusLCDView::setShutterSpeed() {
  Words w;
  const bool have = CurrentWords(&w);
  if (!SutterSpeed[0]) return;
  auto allOff = [&] {
    for (const auto& f : SutterSpeed) f->Off();
    sutterSpeed_dot->Off();
    sutterSpeed_UnderBar->Off();
  };
  const int32_t r = have ? GetReleaseStateAtApertureM(w.cpuState, isZB617) : 0;
  if (r == 0) {
    allOff();
    return;
  }
  float value = 0;
  int32_t pos[4] = {0, 0, 0, 0};
  int32_t seconds = 0, point = 0, under = 0, blink = 0;
  if (GetCalcShtterSpeed(w.mode, w.program, w.details, w.otherInfo, w.ssN, w.ssD, value, pos[0],
                         pos[1], pos[2], pos[3], seconds, point, under, blink) == 0) {
    allOff();
    return;
  }
  // In the dark phase the digits and the dot go off, but the underbar keeps its state and does not
  // blink.
  if (blink == 1 && s_DisplayWink) {
    for (const auto& f : SutterSpeed) f->Off();
    sutterSpeed_dot->Off();
    SetOn(sutterSpeed_UnderBar.get(), under == 1);
    return;
  }
  for (int i = 0; i < 4; ++i) SutterSpeed[i]->setNumber(pos[i]);
  SetOn(sutterSpeed_dot.get(), point == 1);
  SetOn(sutterSpeed_UnderBar.get(), under == 1);
}

void CFinderStatusLCDView::setAvValue() {
  Words w;
  const bool have = CurrentWords(&w);
  if (!sibori[0]) return;
  auto allOff = [&] {
    sibori[0]->Off();
    sibori[1]->Off();
    F_Mark->Off();
    sibori_dot->Off();
    sibori_UnderBar->Off();
  };
  const int32_t r = have ? GetReleaseStateAtApertureM(w.cpuState, isZB617) : 0;
  if (r == 0) {
    // Unlike the shutter speed, this shows a dash in both places beside the F mark; 15 is the dash
    // of set 1.
    sibori[0]->setNumber(15);
    sibori[1]->setNumber(15);
    F_Mark->On();
    sibori_dot->Off();
    sibori_UnderBar->Off();
    return;
  }
  float value = 0;
  int32_t fMark = 0, p0 = 0, p1 = 0, point = 0, under = 0, blink = 0;
  const int32_t details = w.z41 ? w.details : 0;
  if (GetCalcAvValue(w.mode, w.program, details, w.otherInfo, w.avN, w.avD, value, fMark, p0, p1,
                     point, under, blink) == 0) {
    allOff();
    return;
  }
  // Here the whole readout blinks, F mark and underbar included.
  if (blink == 1 && s_DisplayWink) {
    allOff();
    return;
  }
  sibori[0]->setNumber(p0);
  sibori[1]->setNumber(p1);
  SetOn(F_Mark.get(), fMark == 1);
  SetOn(sibori_dot.get(), point == 1);
  SetOn(sibori_UnderBar.get(), under == 1);
}

// ---- Exposure bar and sub-display ----

void CFinderStatusLCDView::transSet3ExpValue(int32_t* value) const { ::transSet3ExpValue(value); }

void CFinderStatusLCDView::setExpStep() {
  if (!expParam[0]) return;
  Words w;
  CurrentWords(&w);
  int32_t m = -1;
  const bool modeOk = GetExpMode(w.mode, m) == 1;
  auto labelsAndMarksOff = [&] {
    expPlusMinus->Off();
    expMinus->Off();
    expPlus->Off();
    for (const auto& f : expStep) f->Off();
  };
  if (modeOk) {
    // Only the compensation of a z41 block counts. With neither that nor bracketing set, the marks
    // are hidden in every mode but 8; modes 0, 7 and 255 hide them regardless.
    const int32_t comp = w.z41 ? w.compN : 0;
    const int32_t br = w.bracketN;
    if (m == 0 || m == 7 || m == 255 || (comp == 0 && br == 0 && m != 8)) {
      labelsAndMarksOff();
      return;
    }
  }
  int32_t s = 0;
  if (GetExpStep(w.z41 ? w.exposureStep : 0, s) == 1) {
    // The middle mark belongs to both spacings, so the loop below skips it.
    expStep[4]->On();
    static constexpr bool kThird[9] = {true, false, true, false, true, false, true, false, true};
    static constexpr bool kHalf[9] = {true, true, false, true, true, true, false, true, true};
    for (int k = 0; k < 9; ++k) {
      if (k == 4) continue;
      SetOn(expStep[k].get(), s == 1 ? kThird[k] : kHalf[k]);
    }
    for (const auto& f : expParam) f->Off();
  } else {
    labelsAndMarksOff();
    for (const auto& f : expParam) f->Off();
  }
}

void CFinderStatusLCDView::setExpValue() {
  if (!expParam[0]) return;
  Words w;
  CurrentWords(&w);
  int32_t m = -1;
  const bool modeOk = GetExpMode(w.mode, m) == 1;
  if (modeOk && (m == 0 || m == 7 || m == 255)) {
    for (const auto& f : expParam) f->Off();
    return;
  }
  const int32_t n = w.bracketCount;
  const int32_t cur = w.aeBracketN + (w.z41 ? w.compN : 0);
  int32_t v = 0, negative = 0, integer = 0, tenths = 0, one = 0, width = 0;
  if (GetExpValue(w.mode, w.meterN, w.meterD, w.compN, w.compD, w.bracketN, w.bracketD,
                  w.bracketMode, v, negative, integer, tenths, one, width) == 0) {
    expPlusMinus->Off();
    expMinus->Off();
    expPlus->Off();
    for (const auto& f : expParam) f->Off();
    return;
  }
  int32_t s = 0;
  const bool stepOk = GetExpStep(w.z41 ? w.exposureStep : 0, s) == 1;
  // The table gives the value of each of the 13 segments; s picks it just as it picks the mark
  // spacing in setExpStep, so segments and marks stay in agreement.
  const int32_t* T = s == 1 ? set2Value : set1Value;
  if (modeOk && (m == 6 || m == 8)) {
    expPlusMinus->Off();
    expMinus->On();
    expPlus->On();
    if (!stepOk) return;
    // A label blinks once the value reaches its end of the bar, since the bar cannot show anything
    // beyond.
    BlinkFrame(*expMinus, T[0] >= v);
    BlinkFrame(*expPlus, v >= T[12]);
    for (int i = 0; i < 13; ++i) {
      // The bar fills from the middle towards v: at v 10 a segment of value 5 is lit and one of 15
      // is not; at v -10 a segment of -5 is lit and one of -15 is not.
      const int32_t B = T[i];
      bool on;
      if (s == 0) {
        on = B == 0 || (B > 0 ? B <= v : B >= v);
      } else {
        on = B > 0 ? B <= v : B >= v;
      }
      SetOn(expParam[i].get(), on);
    }
    return;
  }
  // Neither an offset nor a bracket to show, so labels and marks go off as well, undoing what
  // setExpStep lit.
  if (width <= 0 && v == 0) {
    for (const auto& f : expParam) f->Off();
    for (const auto& f : expStep) f->Off();
    expPlusMinus->Off();
    expMinus->Off();
    expPlus->Off();
    return;
  }
  expPlusMinus->On();
  expMinus->On();
  expPlus->On();
  if (!stepOk) return;
  if (width > 0) {
    // Distance from the middle shot to the outermost: with 5 shots and a width of 10 the shots
    // reach 20 to either side. The labels blink only if that passes the end of the bar; a shot
    // exactly on the end segment does not count.
    const int32_t span = n == 3 ? width : n == 5 ? 2 * width : 0;
    BlinkFrame(*expMinus, T[0] > v - span);
    BlinkFrame(*expPlus, T[12] < v + span);
  }
  if (width != 0) {
    std::vector<int32_t> values;
    if (n == 3) {
      values = {v - width, v, v + width};
    } else if (n == 5) {
      values = {v - 2 * width, v - width, v, v + width, v + 2 * width};
    } else {
      values = {v};  // other counts do not occur; the value alone is shown
    }
    for (int32_t& value : values) {
      // Only exact matches with the table light a segment, so for this table the value is first
      // passed through the conversion.
      if (s == 1) transSet3ExpValue(&value);
      for (int i = 0; i < 13; ++i) {
        if (T[i] != value) continue;
        if (T[i] == cur) {
          SetOn(expParam[i].get(), s_DisplayWink);  // opposite phase to the other marks
        } else {
          expParam[i]->On();
        }
      }
    }
    return;
  }
  // Without bracketing only a segment whose value equals v is lit; a value between two table
  // entries lights none.
  for (int i = 0; i < 13; ++i) SetOn(expParam[i].get(), T[i] == v);
}

void CFinderStatusLCDView::setISOExpValue() {
  if (!exNumber[0]) return;
  Words w;
  const bool have = CurrentWords(&w);
  const int32_t m = have ? w.mode : 0;
  const int32_t c = have ? w.aeCompN : 0;
  const int32_t bm = have && w.z41 ? w.bracketMode : 0;
  auto signedReadout = [&](int32_t v) {
    // v is in tenths: -13 gives number 21 for the minus, then 1, the dot and 3. Zero is shown
    // without a sign.
    if (v == 0) {
      exNumber[0]->Off();
    } else if (v > 0) {
      exNumber[0]->setNumber(20);
    } else {
      exNumber[0]->setNumber(21);
      // Negating INT32_MIN would overflow, hence the clamp.
      v = v == INT32_MIN ? INT32_MAX : -v;
    }
    exNumber[1]->setNumber(v / 10);
    exNumber[2]->setNumber(v % 10);
    exNumber[3]->Off();
    exNumber_dot->On();
    iso_Mark->Off();
  };
  // In these modes compensation or bracketing takes the place of the ISO value; with bracketing
  // alone c is 0 and 0.0 is shown.
  if ((m == 0 || m == 1 || m == 3 || m == 4) && (c != 0 || bm != 0)) {
    signedReadout(c);
  } else if (m >= 0 && m <= 5) {
    const int32_t i = have ? w.calcISO : 0;
    // 1600 splits into 1, 6, 0 and 0; 400 leaves the thousands place off instead of showing a
    // leading zero.
    if (i / 1000 == 0) {
      exNumber[0]->Off();
    } else {
      exNumber[0]->setNumber(i / 1000);
    }
    exNumber[1]->setNumber((i % 1000) / 100);
    exNumber[2]->setNumber((i % 100) / 10);
    exNumber[3]->setNumber(i % 10);
    exNumber_dot->Off();
    iso_Mark->On();
  } else if (m == 6 || m == 8) {
    signedReadout(have ? w.meterN : 0);
  } else {
    // Number 21 has a minus picture in both set 3 and set 4, so all four places show a dash.
    for (const auto& f : exNumber) f->setNumber(21);
    exNumber_dot->Off();
    iso_Mark->Off();
  }
}
