/*
 * Runs the manual white balance dialog: the camera is asked for a test shot, and then for a
 * measurement from the whole frame or from one area of its grid. The window builds the buttons and
 * passes clicks and arrow keys to the image view, which holds the mode, grid, selection and buffer
 * number. A shot's cycle goes from release through startProgress to setBufferNumber, which turns
 * the buttons back on for changeArea and executeWB. Drawing, mouse and arrow keys share one
 * selection, stored as the grid position of the area's first cell and looked up in the list that
 * calcMWBArea builds.
 */
#include "ManualWhiteBalanceWindow.h"

#include <algorithm>

#include "DialogRun.h"
#include "UiDraw.h"
#include "UiModal.h"
#include "UiStrings.h"

namespace {

constexpr double kMwbViewWidth = 480, kMwbViewHeight = 320;
// The preview's top and bottom bands that the view leaves out.
constexpr double kMwbPreviewBand = 30;
constexpr int kKeyLeftArrow = 123, kKeyRightArrow = 124, kKeyDownArrow = 125, kKeyUpArrow = 126;

}  // namespace

// ---- The image view ----

ManualWhiteBalanceImageView::ManualWhiteBalanceImageView(ui::Rect frame) : ui::ImageView(frame) {}

void ManualWhiteBalanceImageView::CentreSelection() {
  // Integer division throughout: 9 divisions with a width of 3 give 4 - 1 + 1 = 4.
  selectAreaX = (areaDivisionX - 1) / 2 - selectWidth / 2 + 1;
  selectAreaY = (areaDivisionY - 1) / 2 - selectHeight / 2 + 1;
  // A grid too small for the rule above keeps the selection on its nearest area.
  selectAreaX = std::clamp(selectAreaX, 0, std::max(areaDivisionX - selectWidth, 0));
  // The inner max keeps the upper bound from going below 0, which std::clamp requires. With no
  // grid read yet, the rule above gives 0 - 0 + 1 = 1 and the clamp brings it to 0.
  selectAreaY = std::clamp(selectAreaY, 0, std::max(areaDivisionY - selectHeight, 0));
}

void ManualWhiteBalanceImageView::InstallCursor() {
  SetCursor(isManualWhiteBalanceSpot != 0 ? ui::CursorKind::kCrossHair : ui::CursorKind::kArrow);
}

void ManualWhiteBalanceImageView::initPreference() {
  isManualWhiteBalanceSpot = 0;
  InstallCursor();
  // Uses the grid fields left from the last successful changeArea; they are not cleared here, and
  // while they are still 0 the list stays empty.
  calcMWBArea();
  CentreSelection();
  if (executeBtn != nullptr) executeBtn->SetEnabled(false);
  if (areaBtn != nullptr) areaBtn->SetEnabled(false);
  getAreaDivisionDone = 0;
  if (progress != nullptr) {
    progress->StopAnimation();
    progress->SetHidden(true);
  }
  m_bufferNumber = -1;
  m_dragging = false;
  SetImage(ui::Image());
  SetNeedsDisplay();
}

void ManualWhiteBalanceImageView::release() {
  // The call needs the old buffer number so that the controller can clear that shot, so it must
  // come before the reset to -1.
  if (ManualWhiteBalanceOwner* wc = windowsController()) wc->DoReleaseManualWhiteBalance(m_bufferNumber);
  m_bufferNumber = -1;
  // All three stay off until setBufferNumber reports the next shot, so no measurement can be asked
  // for with buffer -1 in between.
  for (ui::Button* b : {executeBtn, areaBtn, releaseBtn}) {
    if (b != nullptr) b->SetEnabled(false);
  }
}

void ManualWhiteBalanceImageView::startProgress() {
  if (progress == nullptr) return;
  progress->SetHidden(false);
  progress->StartAnimation();
}

void ManualWhiteBalanceImageView::setBufferNumber(int32_t number) {
  m_bufferNumber = number;
  for (ui::Button* b : {executeBtn, areaBtn, releaseBtn}) {
    if (b != nullptr) b->SetEnabled(true);
  }
  if (progress != nullptr) {
    progress->StopAnimation();
    progress->SetHidden(true);
  }
  SetNeedsDisplay();
}

void ManualWhiteBalanceImageView::changeArea() {
  const bool toSpot = isManualWhiteBalanceSpot == 0;
  // Only the switch to spot mode asks the camera; switching back keeps the grid as it was. Without
  // a controller the zeros fail the check below and the mode does not change.
  if (toSpot) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (ManualWhiteBalanceOwner* wc = windowsController()) wc->GetMWBAreaInfo(&x, &y, &w, &h);
    // Spot mode needs a grid of one cell or more whose areas fit in it.
    if (x < 1 || y < 1 || w < 1 || h < 1 || w > x || h > y) return;
    // The four grid fields must be set before calcMWBArea and CentreSelection, which both work
    // from them. They are written only after the check, so a refused grid leaves the former one
    // whole.
    areaDivisionX = x;
    areaDivisionY = y;
    selectWidth = w;
    selectHeight = h;
    getAreaDivisionDone = 1;
  }
  isManualWhiteBalanceSpot = toSpot ? 1 : 0;
  InstallCursor();
  calcMWBArea();
  CentreSelection();
  SetNeedsDisplay();
}

void ManualWhiteBalanceImageView::executeWB() {
  ManualWhiteBalanceOwner* wc = windowsController();
  // Anything but 1 counts as failure, so a missing controller, or a call that leaves the status
  // alone, ends in the failure alert.
  int32_t status = 0;
  if (wc != nullptr) {
    if (isManualWhiteBalanceSpot != 0) {
      wc->MWBExecuteBufferNo(m_bufferNumber, 1, selectAreaX, selectAreaY, &status);
    } else {
      wc->MWBExecuteBufferNo(m_bufferNumber, 0, 0, 0, &status);
    }
  }
  ui::AlertSpec alert;
  alert.windowTitle = "VELMOR Tavrin";
  alert.buttons = {ui::LocalizedString("OK")};
  if (status == 1) {
    alert.message = ui::LocalizedString("IDS_SUCCESS_MWB");
    alert.style = ui::AlertStyle::kInformational;
  } else {
    alert.message = ui::LocalizedString("IDS_FAIL_MWB");
    alert.style = ui::AlertStyle::kCritical;
  }
  ui::RunAlert(alert);
  // A camera removed while the alert was up ended the alert's run, not the dialog's.
  if (wc != nullptr && !wc->IsCameraConnected()) EndDialogRun(0);
}

void ManualWhiteBalanceImageView::calcMWBArea() {
  mWBArea.clear();
  if (areaDivisionX < 1 || areaDivisionY < 1 || selectWidth < 1 || selectHeight < 1) return;
  const ui::Rect bounds = Bounds();
  const double cellWidth = bounds.width / areaDivisionX;
  const double cellHeight = bounds.height / areaDivisionY;
  // The bound is inclusive because i is an area's first cell. With 6 columns on a 480 wide view
  // and a width of 2, i runs from 0 to 4 and each rectangle is 160 wide, starting 80 after the one
  // before, so neighbours overlap.
  for (int32_t i = 0; i <= areaDivisionX - selectWidth; ++i) {
    for (int32_t j = 0; j <= areaDivisionY - selectHeight; ++j) {
      MWBArea area;
      area.setAreaX(i, j);
      area.setAreaRect({bounds.x + i * cellWidth, bounds.y + j * cellHeight, selectWidth * cellWidth,
                        selectHeight * cellHeight});
      mWBArea.push_back(area);
    }
  }
}

const MWBArea* ManualWhiteBalanceImageView::selectAreaPoint(ui::Point p) const {
  // Areas overlap, so the first hit decides. With 80 wide cells and a width of 2, x = 170 lies in
  // the areas starting at columns 1 and 2, and column 1 is returned. The pointer is good only
  // until calcMWBArea rebuilds the list.
  for (const MWBArea& area : mWBArea) {
    const ui::Rect& r = area.AreaRect();
    if (p.x >= r.x && p.x < r.MaxX() && p.y >= r.y && p.y < r.MaxY()) return &area;
  }
  return nullptr;
}

ui::Rect ManualWhiteBalanceImageView::selectAreaXY(int32_t x, int32_t y) const {
  for (const MWBArea& area : mWBArea) {
    if (area.getAreaX() == x && area.getAreaY() == y) return area.AreaRect();
  }
  return {};
}

void ManualWhiteBalanceImageView::GoToLeftSelectArea() { selectAreaX = std::max(selectAreaX - 1, 0); }
void ManualWhiteBalanceImageView::GoToRightSelectArea() {
  if (selectAreaX < areaDivisionX - selectWidth) ++selectAreaX;
}
void ManualWhiteBalanceImageView::GoToDownSelectArea() { selectAreaY = std::max(selectAreaY - 1, 0); }
void ManualWhiteBalanceImageView::GoToUpSelectArea() {
  // The last valid start is the division count less the selection size; with both at 0 the
  // selection stays at 0.
  if (selectAreaY < areaDivisionY - selectHeight) ++selectAreaY;
}

void ManualWhiteBalanceImageView::SelectAt(ui::Point point) {
  // A point outside the grid keeps the last selection, so dragging past the edge does not lose it.
  if (const MWBArea* area = selectAreaPoint(point)) {
    selectAreaX = area->getAreaX();
    selectAreaY = area->getAreaY();
  }
  SetNeedsDisplay();
}

void ManualWhiteBalanceImageView::MouseDown(const ui::MouseEvent& event) {
  if (isManualWhiteBalanceSpot == 0) {
    SetCursor(ui::CursorKind::kArrow);
    return;
  }
  InstallCursor();
  // Set only in spot mode, so MouseDragged and MouseUp ignore a press made in whole-frame mode.
  m_dragging = true;
  SelectAt(event.location);
}

void ManualWhiteBalanceImageView::MouseDragged(const ui::MouseEvent& event) {
  if (m_dragging) SelectAt(event.location);
}

void ManualWhiteBalanceImageView::MouseUp(const ui::MouseEvent&) {
  if (!m_dragging) return;
  m_dragging = false;
  InstallCursor();
  SetNeedsDisplay();
}

void ManualWhiteBalanceImageView::DrawRect(ui::DrawContext& context, const ui::Rect&) {
  const ui::Rect bounds = Bounds();
  context.SetFillColor(ui::Color::DarkGray());
  context.FillRect(bounds);
  const ui::Image image = GetImage();
  if (!image.IsNull()) {
    const ui::Size size = image.GetSize();
    // The source rectangle drops the bands: a 400 high image is drawn from y = 30 with a height of
    // 340. The max keeps the height at 1 or more for images of 60 or less.
    context.DrawImage(image, bounds,
                      ui::Rect{0, kMwbPreviewBand, size.width, std::max(size.height - 2 * kMwbPreviewBand, 1.0)});
  }
  context.SetStrokeColor(ui::Color::Green());
  context.SetLineWidth(4);
  if (isManualWhiteBalanceSpot != 0) {
    const ui::Rect selected = selectAreaXY(selectAreaX, selectAreaY);
    // No matching area gives an empty rectangle, and then no outline is drawn.
    if (selected.width > 0 && selected.height > 0) context.StrokeRect(selected);
  } else {
    context.StrokeRect(bounds);
  }
}

// ---- The window ----

ManualWhiteBalanceWindow::ManualWhiteBalanceWindow(ManualWhiteBalanceOwner* owner, WindowsController* controller)
    : CWindow(ui::Rect{320, 260, kMwbViewWidth + 140, kMwbViewHeight + 24}, ui::kTitled | ui::kClosable,
              controller) {
  ui::View& content = ContentView();
  manualWhiteBalanceImageView =
      &content.Add<ManualWhiteBalanceImageView>(ui::Rect{12, 12, kMwbViewWidth, kMwbViewHeight});
  ManualWhiteBalanceImageView& view = *manualWhiteBalanceImageView;
  view.setWindowsController(owner);
  const double x = kMwbViewWidth + 24;
  btn01 = &content.Add<ui::Button>(ui::Rect{x, kMwbViewHeight - 30, 104, 30});
  btn02 = &content.Add<ui::Button>(ui::Rect{x, kMwbViewHeight - 70, 104, 30});
  btn03 = &content.Add<ui::Button>(ui::Rect{x, kMwbViewHeight - 110, 104, 30});
  btn04 = &content.Add<ui::Button>(ui::Rect{x, 12, 104, 30});
  view.progress = &content.Add<ui::ProgressIndicator>(
      ui::Rect{12 + kMwbViewWidth / 2 - 16, 12 + kMwbViewHeight / 2 - 16, 32, 32});
  view.progress->SetIndeterminate(true);
  // The view switches these three buttons on and off itself as shots come and go; the close button
  // is not handed to it and so stays out of that cycle.
  view.releaseBtn = btn01;
  view.areaBtn = btn02;
  view.executeBtn = btn03;
  btn01->SetAction([&view](ui::Control&) { view.release(); });
  btn02->SetAction([&view](ui::Control&) { view.changeArea(); });
  btn03->SetAction([&view](ui::Control&) { view.executeWB(); });
  btn04->SetAction([this](ui::Control&) { dialogCancel(); });
  view.awakeFromNib();
  // Sets the titles through btn01 to btn04, so it has to follow their creation.
  awakeFromNib();
}

ManualWhiteBalanceWindow::~ManualWhiteBalanceWindow() = default;

void ManualWhiteBalanceWindow::awakeFromNib() {
  btn01->SetTitle(ui::LocalizedString("IDS_BTN_MWB_RELEASE"));
  btn02->SetTitle(ui::LocalizedString("IDS_BTN_MWB_AREA"));
  btn03->SetTitle(ui::LocalizedString("IDS_BTN_MWB_MEASURE"));
  btn04->SetTitle(ui::LocalizedString("IDS_BTN_MWB_CLOSE"));
}

void ManualWhiteBalanceWindow::KeyDown(const ui::KeyEvent& event) {
  ManualWhiteBalanceImageView& view = *manualWhiteBalanceImageView;
  switch (event.keyCode) {
    // Down and up are crossed on purpose: the view is flipped, so the larger y that
    // GoToUpSelectArea gives lies lower on the screen.
    case kKeyDownArrow: view.GoToUpSelectArea(); break;
    case kKeyUpArrow: view.GoToDownSelectArea(); break;
    case kKeyRightArrow: view.GoToRightSelectArea(); break;
    case kKeyLeftArrow: view.GoToLeftSelectArea(); break;
    default: break;
  }
  view.SetNeedsDisplay();
}

void ManualWhiteBalanceWindow::dialogCancel() { EndDialogRun(0); }

bool ManualWhiteBalanceWindow::WindowShouldClose() {
  // The code differs from the 0 of the close button and of a lost camera in executeWB, so whoever
  // started the run can tell the close box apart.
  EndDialogRun(1);
  return true;
}
