/*
 * Builds the main window as a vertical stack of views and keeps the stack closed when a part is
 * shown or hidden, by shifting the views above that part and changing the window height by the
 * same amount. A save mode picked by the user goes to the owner first and is kept only if
 * accepted, while setSaveMode takes a mode without asking and stores it in the user defaults. The
 * pop-up has a title item at index 0, so a mode is always one less than its item index.
 */
#include "MainWindow.h"

#include "CFinderBox.h"
#include "CFinderPreViewBox.h"
#include "CPopUpButtonController.h"
#include "CStatusBarView.h"
#include "CToolBarBox.h"
#include "UiControls.h"
#include "UiDefaults.h"
#include "UiStrings.h"

namespace {

// The height with every part shown: 26 + 150 + 180 + 44 = 400 points.
constexpr double kContentHeight = MainWindow::kStatusBarHeight + MainWindow::kStatusViewHeight +
                                  MainWindow::kPreviewHeight + MainWindow::kToolBarHeight;

// The command buttons of the tool bar, left to right, by their tool-tip key; the tool tip's
// short text is also the button's title.
struct ToolButton {
  // A pointer to member lets the constructor's loop create each button and fill its outlet from
  // one table.
  ui::Button* MainWindow::*outlet;
  const char* key;
};

}  // namespace

MainWindow::MainWindow(WindowsController* controller, MainWindowOwner* owner)
    : CWindow({60, 200, kWidth, kContentHeight}, ui::kTitled | ui::kClosable | ui::kMiniaturizable, controller),
      m_owner(owner) {
  ui::View& content = ContentView();
  m_statusBar = &content.Add<CStatusBarView>(ui::Rect{0, 0, kWidth, kStatusBarHeight});
  // One box of 330 points holds both the status view, at its bottom, and the preview, from y 150
  // up. Hiding the preview can therefore simply cut the box from above.
  m_finderBox = &content.Add<CFinderBox>(
      ui::Rect{0, kStatusBarHeight, kWidth, kStatusViewHeight + kPreviewHeight});
  m_finderBox->SetBordered(false);
  m_finderStatusLCDView = &m_finderBox->Add<ui::View>(ui::Rect{0, 0, kWidth, kStatusViewHeight});
  m_finderPreViewBox = &m_finderBox->Add<CFinderPreViewBox>(ui::Rect{0, kStatusViewHeight, kWidth, kPreviewHeight});
  m_toolBar = &content.Add<CToolBarBox>(
      ui::Rect{0, kStatusBarHeight + kStatusViewHeight + kPreviewHeight, kWidth, kToolBarHeight});

  m_saveModeButton = &m_toolBar->Add<ui::PopUpButton>(ui::Rect{6, 6, 56, 32});
  m_saveModeButton->SetAction([this](ui::Control&) { saveModeChange(); });
  static const ToolButton kButtons[] = {
      {&MainWindow::m_AF_Bt, "IDS_TB_AF"},           {&MainWindow::m_AEL_Bt, "IDS_TB_AELOCK"},
      {&MainWindow::m_Green_Bt, "IDS_TB_GREEN"},     {&MainWindow::m_ReleaseRendo_Bt, "IDS_TB_SYNC_REL"},
      {&MainWindow::m_DetailSetting_Bt, "IDS_TB_SETUP"}, {&MainWindow::m_customFunc_Bt, "IDS_TB_CUSTOM"},
      {&MainWindow::m_option_Bt, "IDS_TB_OPTION"},   {&MainWindow::m_help_Bt, "IDS_TB_HELP"},
  };
  // Buttons are 48 wide at steps of 50: the eighth starts at 420 and ends at 468, inside the width
  // of 480.
  double x = 70;
  for (const ToolButton& b : kButtons) {
    const std::string text = ui::LocalizedString(b.key);
    this->*b.outlet = &m_toolBar->Add<ui::Button>(ui::Rect{x, 8, 48, 28}, text);
    (this->*b.outlet)->SetToolTip(text);
    x += 50;
  }
  // Comes last because it fills the pop-up created above.
  awakeFromNib();
}

MainWindow::~MainWindow() = default;

void MainWindow::awakeFromNib() {
  saveMode = ui::UserDefaults::Standard().IntegerForKey("saveMode");
  m_saveModeButtonCont = std::make_unique<CPopUpButtonController>();
  m_saveModeButtonCont->setPopUpButton(m_saveModeButton);
  m_saveModeButtonCont->addItemTitle(ui::LocalizedString("IDS_TB_SINGLE"), "A1001", "A2001");
  m_saveModeButtonCont->addItemTitle(ui::LocalizedString("IDS_TB_BUFFER"), "A1002", "A2002");
  m_saveModeButtonCont->addItemTitle(ui::LocalizedString("IDS_TB_AUTOSAVE"), "A1003", "A2003");
  // The items were added in the order of modes 0, 1 and 2, so a stored mode of 2 shows item 3.
  m_saveModeButtonCont->setImageByIndex(saveMode + 1);

  m_saveModeButton->SetToolTip(ui::LocalizedString("IDS_TB_MODE"));
}

void MainWindow::setSaveMode(int32_t mode) {
  saveMode = mode;
  m_saveModeButtonCont->setImageByIndex(mode + 1);
  ui::UserDefaults& defaults = ui::UserDefaults::Standard();
  defaults.SetInteger("saveMode", mode);
  defaults.Synchronize();
}

void MainWindow::saveModeChange() {
  const int32_t index = m_saveModeButtonCont->selectedIndex();  // item 0 is the title item
  // Without an owner the pick counts as refused. An accepted mode is not written to the user
  // defaults here; setSaveMode does that.
  if (m_owner != nullptr && m_owner->setSaveMode(index - 1)) {
    saveMode = index - 1;
    m_saveModeButtonCont->setImageByIndex(index);
    return;
  }
  // Refused: the pop-up keeps answering the mode still in force.
  m_saveModeButton->SelectItemAtIndex(saveMode + 1);
}

void MainWindow::setButtonEnabled(bool flag) {
  // The option and help buttons are in neither method, so they keep their state.
  setCommandEnabled(flag);
  m_ReleaseRendo_Bt->SetEnabled(flag);
  m_finderStatusLCDView->SetEnabled(flag);
}

void MainWindow::setCommandEnabled(bool flag) {
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (ui::View* view : {static_cast<ui::View*>(m_saveModeButton), static_cast<ui::View*>(m_AF_Bt),
                         static_cast<ui::View*>(m_AEL_Bt), static_cast<ui::View*>(m_Green_Bt),
                         static_cast<ui::View*>(m_DetailSetting_Bt), static_cast<ui::View*>(m_customFunc_Bt)})
    view->SetEnabled(flag);
}

void MainWindow::setDrawplateUsing(bool flag) {
  m_AF_Bt->SetEnabled(flag);
  m_AEL_Bt->SetEnabled(flag);
}

bool MainWindow::isToolBarShow() const { return !m_toolBar->IsHidden(); }
bool MainWindow::isStatusBarShow() const { return !m_statusBar->IsHidden(); }
bool MainWindow::isFinderPreview() const { return !m_finderPreViewBox->IsHidden(); }

void MainWindow::GrowBy(double height) {
  ui::Rect frame = Frame();
  frame.height += height;
  SetFrame(frame, true);
}

void MainWindow::MoveUp(ui::View* view, double dy) {
  const ui::Rect frame = view->Frame();
  view->SetFrameOrigin({frame.x, frame.y + dy});
}

void MainWindow::toolBar() {
  const double height = m_toolBar->Frame().height;
  if (m_toolBar->IsHidden()) {
    // The tool bar is the topmost part, so no other view has to move. The window grows before the
    // bar appears and shrinks after it is gone.
    GrowBy(height);
    m_toolBar->SetHidden(false);
  } else {
    m_toolBar->SetHidden(true);
    GrowBy(-height);
  }
  Display();
}

void MainWindow::statusBar() {
  const double height = m_statusBar->Frame().height;
  if (m_statusBar->IsHidden()) {
    // Everything above the status bar shifts by its height: hiding it takes the finder box from y
    // 26 to 0 and, with the preview shown, the tool bar from 356 to 330. The tool bar is moved
    // even while hidden, so it is in the right place when shown again.
    MoveUp(m_finderBox, height);
    MoveUp(m_toolBar, height);
    GrowBy(height);
    m_statusBar->SetHidden(false);
  } else {
    MoveUp(m_finderBox, -height);
    MoveUp(m_toolBar, -height);
    GrowBy(-height);
    m_statusBar->SetHidden(true);
  }
  Display();
}

void MainWindow::hideFinderPreview() {
  if (!m_finderPreViewBox->IsHidden()) {
    const double height = m_finderPreViewBox->Frame().height;
    ui::Rect finder = m_finderBox->Frame();
    // With the standard sizes the box shrinks from 330 to 150 and keeps its origin, and the tool
    // bar then moves down by 180 to close the gap.
    finder.height -= height;
    m_finderBox->SetFrame(finder);
    m_finderPreViewBox->SetHidden(true);
    MoveUp(m_toolBar, -height);
    GrowBy(-height);
  }
  Display();
}

void MainWindow::showFinderPreview() {
  if (m_finderPreViewBox->IsHidden()) {
    // Takes the height from the hidden box's own frame, so that frame must keep its size while
    // hidden for this to undo hideFinderPreview exactly.
    const double height = m_finderPreViewBox->Frame().height;
    ui::Rect finder = m_finderBox->Frame();
    finder.height += height;
    m_finderBox->SetFrame(finder);
    m_finderPreViewBox->SetHidden(false);
    MoveUp(m_toolBar, height);
    GrowBy(height);
  }
  Display();
}

ui::Rect MainWindow::windowWillPositionSheet() const {
  ui::Rect frame = m_finderPreViewBox->Frame();
  // The frame is relative to the finder box, where the preview starts at y 150, so the result
  // starts at 300.
  frame.y += 150;
  return frame;
}

void MainWindow::WindowDidMove() {
  if (m_owner != nullptr) m_owner->DoLiningUpOfWindow();
}
