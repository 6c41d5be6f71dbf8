// The main window's layout, enabling and show/hide operations, and its status bar.
#include "MainWindow.h"

#include <cstdio>

#include "CameraRecords.h"
#include "LensNames.h"
#include "TavrinController.h"
#include "UiDefaults.h"
#include "UiDraw.h"
#include "UiStrings.h"
#include "WindowsController.h"

namespace {

// The layout, in points: status bar at the bottom, the finder area (status readout under
// the preview box), the tool bar on top.
constexpr double kWidth = 520;
constexpr double kStatusBarHeight = 20;
constexpr double kStatusAreaHeight = 150;
constexpr double kPreviewHeight = 230;
constexpr double kFinderHeight = kStatusAreaHeight + kPreviewHeight;
constexpr double kToolBarHeight = 44;
constexpr double kHeight = kStatusBarHeight + kFinderHeight + kToolBarHeight;
constexpr const char* kNibTitle = "VELMOR Tavrin";

// The values the status area shows, from either model's block.
struct Readout {
  int32_t ssN, ssD, avN, avD, ecN, ecD, iso, mode, wb, flags, buffers;
};

template <class Info>
Readout ReadoutOf(const Info& info) {
  const auto& m = info.modeSettingInfo;
  return {m.settingShutterSpeedNume, m.settingShutterSpeedDeno, m.settingApertureValueNume,
          m.settingApertureValueDeno, m.exposureCompNume, m.exposureCompDeno, m.isoValue,
          m.curExposureMode, m.whiteBalanceMode, info.imageBufferFlags, info.effectiveImageFuffer};
}

}  // namespace

// ---- CStatusBarView ---------------------------------------------------------------------

CStatusBarView::CStatusBarView(ui::Rect frame) : ui::View(frame) {}

void CStatusBarView::setLensKind(int32_t kind, int32_t number) {
  lensKind = kind;
  lensNumber = number;
  isDrawSaveFileName = false;
  SetNeedsDisplay();
}

void CStatusBarView::setSaveFileName(const std::string& name) {
  saveFileName = name;
  isDrawSaveFileName = true;
  SetNeedsDisplay();
}

void CStatusBarView::setCameraName(const std::string& name) {
  cameraName = name;
  SetNeedsDisplay();
}

std::string CStatusBarView::Text() const {
  if (isDrawSaveFileName) return saveFileName;
  if (cameraName.empty()) return GetLenzname(lensKind, lensNumber);
  return cameraName + ":" + GetLenzname(lensKind, lensNumber);
}

void CStatusBarView::DrawRect(ui::DrawContext& context, const ui::Rect&) {
  context.SetFillColor({0.9f, 0.9f, 0.9f, 1});
  context.FillRect(Bounds());
  context.DrawText(Text(), {0, 10}, 12);
}

// ---- CFinderPreViewBox -----------------------------------------------------------------

CFinderPreViewBox::CFinderPreViewBox(ui::Rect frame) : ui::Box(frame) {}

void CFinderPreViewBox::DrawRect(ui::DrawContext& context, const ui::Rect& dirty) {
  context.SetFillColor(ui::Color::Black());
  context.FillRect(Bounds());
  ui::Box::DrawRect(context, dirty);
}

// ---- FinderStatusArea ------------------------------------------------------------------

FinderStatusArea::FinderStatusArea(ui::Rect frame, WindowsController* controller)
    : ui::View(frame), controller_(controller) {}

void FinderStatusArea::DrawRect(ui::DrawContext& context, const ui::Rect&) {
  const ui::Rect b = Bounds();
  context.SetFillColor({0.12f, 0.16f, 0.12f, 1});
  context.FillRect(b);
  if (controller_ == nullptr || !controller_->IsCameraConnected()) return;  // blank status

  const Readout r = controller_->isZB617() ? ReadoutOf(controller_->mInternalInfo617())
                                           : ReadoutOf(controller_->mInternalInfo638());
  const ui::Color lcd{0.55f, 0.95f, 0.55f, 1};
  char line[160];
  std::snprintf(line, sizeof line, "%s  #%d", controller_->cameraModelName().c_str(),
                static_cast<int>(controller_->usb_ID()));
  context.DrawText(line, {12, b.height - 28}, 16, lcd, true);
  std::snprintf(line, sizeof line, "Shutter %d/%d   Aperture %d/%d   Comp %d/%d", r.ssN, r.ssD,
                r.avN, r.avD, r.ecN, r.ecD);
  context.DrawText(line, {12, b.height - 56}, 13, lcd);
  std::snprintf(line, sizeof line, "ISO %d   Mode %d   WB %d", r.iso, r.mode, r.wb);
  context.DrawText(line, {12, b.height - 80}, 13, lcd);
  std::snprintf(line, sizeof line, "Buffer %08X   Free %d   Reads %llu", static_cast<unsigned>(r.flags),
                r.buffers, static_cast<unsigned long long>(controller_->PollCount()));
  context.DrawText(line, {12, b.height - 104}, 13, lcd);
}

// ---- MainWindow --------------------------------------------------------------------------

MainWindow::MainWindow(WindowsController* controller)
    : ui::Window({120, 200, kWidth, kHeight}), windowsController_(controller) {
  SetTitle(kNibTitle);
  ui::View& content = ContentView();
  statusBarView = &content.Add<CStatusBarView>(ui::Rect{0, 0, kWidth, kStatusBarHeight});
  finderBox = &content.Add<ui::Box>(ui::Rect{0, kStatusBarHeight, kWidth, kFinderHeight});
  finderBox->SetBordered(false);
  finderBox->SetFillColor(ui::Color::DarkGray());
  finderStatusLCDView =
      &finderBox->Add<FinderStatusArea>(ui::Rect{0, 0, kWidth, kStatusAreaHeight}, controller);
  finderPreViewBox =
      &finderBox->Add<CFinderPreViewBox>(ui::Rect{0, kStatusAreaHeight, kWidth, kPreviewHeight});
  toolBarBox = &content.Add<ui::Box>(
      ui::Rect{0, kStatusBarHeight + kFinderHeight, kWidth, kToolBarHeight});
  toolBarBox->SetBordered(false);
  toolBarBox->SetFillColor(ui::Color{0.85f, 0.85f, 0.87f, 1});

  saveModeButton = &toolBarBox->Add<ui::PopUpButton>(ui::Rect{6, 8, 104, 28});
  double x = 116;
  auto button = [&](const char* key) {
    ui::Button& b = toolBarBox->Add<ui::Button>(ui::Rect{x, 8, 48, 28}, ui::LocalizedString(key));
    x += 50;
    return &b;
  };
  AF_Bt = button("IDS_TB_AF");
  AEL_Bt = button("IDS_TB_AELOCK");
  Green_Bt = button("IDS_TB_GREEN");
  ReleaseRendo_Bt = button("IDS_TB_SYNC_REL");
  ReleaseRendo_Bt->SetTitle(ui::LocalizedString("IDS_TB_SYNC_REL"));
  DetailSetting_Bt = button("IDS_TB_SETUP");
  customFunc_Bt = button("IDS_TB_CUSTOM");
  option_Bt = button("IDS_TB_OPTION");
  help_Bt = button("IDS_TB_HELP");
  saveModeButton->SetAction([this](ui::Control&) { saveModeChange(); });
}

MainWindow::~MainWindow() = default;

bool MainWindow::isBrandNew() const {
  const std::string name = FrameAutosaveName();
  return name.empty() || !HasSavedFrame(name);
}

void MainWindow::MakeKeyAndOrderFront() {
  const std::string name = FrameAutosaveName();
  if (!name.empty() && HasSavedFrame(name)) {
    SetFrameUsingName(name);
  } else {
    SetFrameAutosaveName(Title());
  }
  ui::Window::MakeKeyAndOrderFront();
}

void MainWindow::awakeFromNib() {
  saveMode_ = TavrinController::GetIntValuePreferenceValueOfKey("saveMode");
  saveModeButton->RemoveAllItems();
  saveModeButton->AddItemWithTitle(ui::LocalizedString("IDS_TB_MODE"));
  saveModeButton->AddItemWithTitle(ui::LocalizedString("IDS_TB_SINGLE"));
  saveModeButton->AddItemWithTitle(ui::LocalizedString("IDS_TB_BUFFER"));
  saveModeButton->AddItemWithTitle(ui::LocalizedString("IDS_TB_AUTOSAVE"));
  saveModeButton->SelectItemAtIndex(saveMode_ + 1);
  saveModeButton->SetToolTip(ui::LocalizedString("IDS_TB_MODE"));
  AF_Bt->SetToolTip(ui::LocalizedString("IDS_TB_AF"));
  AEL_Bt->SetToolTip(ui::LocalizedString("IDS_TB_AELOCK"));
  Green_Bt->SetToolTip(ui::LocalizedString("IDS_TB_GREEN"));
  ReleaseRendo_Bt->SetToolTip(ui::LocalizedString("IDS_TB_SYNC_REL"));
  DetailSetting_Bt->SetToolTip(ui::LocalizedString("IDS_TB_SETUP"));
  customFunc_Bt->SetToolTip(ui::LocalizedString("IDS_TB_CUSTOM"));
  option_Bt->SetToolTip(ui::LocalizedString("IDS_TB_OPTION"));
  help_Bt->SetToolTip(ui::LocalizedString("IDS_TB_HELP"));
}

void MainWindow::setSaveMode(int32_t mode) {
  saveMode_ = mode;
  saveModeButton->SelectItemAtIndex(mode + 1);
  ui::UserDefaults::Standard().SetInteger("saveMode", mode);
  ui::UserDefaults::Standard().Synchronize();
}

void MainWindow::saveModeChange() {
  const int i = saveModeButton->IndexOfSelectedItem();
  if (windowsController_ != nullptr && windowsController_->setSaveMode(i - 1)) {
    saveMode_ = i - 1;
    saveModeButton->SelectItemAtIndex(i);
  } else {
    saveModeButton->SelectItemAtIndex(saveMode_ + 1);
  }
}

void MainWindow::setButtonEnabled(bool enabled) {
  for (ui::View* v : {static_cast<ui::View*>(saveModeButton), static_cast<ui::View*>(AF_Bt),
                      static_cast<ui::View*>(AEL_Bt), static_cast<ui::View*>(Green_Bt),
                      static_cast<ui::View*>(ReleaseRendo_Bt), static_cast<ui::View*>(DetailSetting_Bt),
                      static_cast<ui::View*>(customFunc_Bt), static_cast<ui::View*>(finderStatusLCDView)}) {
    v->SetEnabled(enabled);
  }
}

void MainWindow::setCommandEnabled(bool enabled) {
  for (ui::View* v : {static_cast<ui::View*>(saveModeButton), static_cast<ui::View*>(AF_Bt),
                      static_cast<ui::View*>(AEL_Bt), static_cast<ui::View*>(Green_Bt),
                      static_cast<ui::View*>(DetailSetting_Bt), static_cast<ui::View*>(customFunc_Bt)}) {
    v->SetEnabled(enabled);
  }
}

void MainWindow::setDrawplateUsing(bool enabled) {
  AF_Bt->SetEnabled(enabled);
  AEL_Bt->SetEnabled(enabled);
}

bool MainWindow::isToolBarShow() const { return !toolBarBox->IsHidden(); }
bool MainWindow::isStatusBarShow() const { return !statusBarView->IsHidden(); }
bool MainWindow::isFinderPreview() const { return !finderPreViewBox->IsHidden(); }

// The window's origin stays: a change of height moves its top edge.
void MainWindow::ResizeBy(double dh) {
  ui::Rect f = Frame();
  f.height += dh;
  SetFrame(f, true);
}

void MainWindow::MoveBy(ui::View* view, double dy) {
  ui::Rect f = view->Frame();
  view->SetFrameOrigin({f.x, f.y + dy});
}

void MainWindow::toolBar() {
  const double h = toolBarBox->Frame().height;
  if (toolBarBox->IsHidden()) {
    ResizeBy(h);
    toolBarBox->SetHidden(false);
  } else {
    toolBarBox->SetHidden(true);
    ResizeBy(-h);
  }
  Display();
}

void MainWindow::statusBar() {
  const double h = statusBarView->Frame().height;
  if (statusBarView->IsHidden()) {
    MoveBy(finderBox, h);
    MoveBy(toolBarBox, h);
    ResizeBy(h);
    statusBarView->SetHidden(false);
  } else {
    MoveBy(finderBox, -h);
    MoveBy(toolBarBox, -h);
    ResizeBy(-h);
    statusBarView->SetHidden(true);
  }
  Display();
}

void MainWindow::hideFinderPreview() {
  if (!finderPreViewBox->IsHidden()) {
    const double h = finderPreViewBox->Frame().height;
    ui::Rect f = finderBox->Frame();
    finderBox->SetFrameSize({f.width, f.height - h});
    finderPreViewBox->SetHidden(true);
    MoveBy(toolBarBox, -h);
    ResizeBy(-h);
  }
  Display();
}

void MainWindow::showFinderPreview() {
  if (finderPreViewBox->IsHidden()) {
    const double h = finderPreViewBox->Frame().height;
    ui::Rect f = finderBox->Frame();
    finderBox->SetFrameSize({f.width, f.height + h});
    finderPreViewBox->SetHidden(false);
    MoveBy(toolBarBox, h);
    ResizeBy(h);
  }
  Display();
}

void MainWindow::WindowDidMove() {
  if (windowsController_ != nullptr) windowsController_->DoLiningUpOfWindow();
}
