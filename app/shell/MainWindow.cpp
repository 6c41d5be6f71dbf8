/*
 * Builds the camera window from nested views, wires its controls and rearranges the bands when one
 * is shown or hidden. The constructor creates the views and fills the outlets, partly by walking
 * two tables; awakeFromNib then adds the texts and the stored save mode, so it must run after
 * construction. A pick in the save-mode pop-up goes to the owner first and is kept when accepted,
 * while a colour-space pick goes to the window controller. Positions count upwards from the bottom
 * left, so hiding a band lowers what lies above it and shortens the window.
 */
#include "MainWindow.h"

#include "CFinderBox.h"
#include "CFinderPreViewBox.h"
#include "CPopUpButtonController.h"
#include "CStatusBarView.h"
#include "CToolBarBox.h"
#include "CaptureValueTables.h"
#include "ReleaseButton.h"
#include "UiControls.h"
#include "UiDefaults.h"
#include "UiStrings.h"
#include "WindowsController.h"

namespace {

constexpr double kContentHeight = MainWindow::kStatusBarHeight + MainWindow::kStatusViewHeight +
                                  MainWindow::kPreviewHeight + MainWindow::kToolBarHeight;

// The command buttons of the tool bar, left to right, by their tool-tip key; the tool tip's
// short text is also the button's title.
struct ToolButton {
  // A pointer to member lets one static table serve any window: the constructor stores each new
  // button through it, and awakeFromNib reads it back to set the texts.
  ui::Button* MainWindow::*outlet;
  const char* key;
};
// The order of the rows sets the x position, 45 points apart from 66. The ninth button thus ends
// at 66 + 8 * 45 + 43 = 469, nine points short of the release button at 478; a tenth row would
// overlap it.
const ToolButton kButtons[] = {
    {&MainWindow::AF_Bt, "IDS_TB_AF"},
    {&MainWindow::AEL_Bt, "IDS_TB_AELOCK"},
    {&MainWindow::Green_Bt, "IDS_TB_GREEN"},
    {&MainWindow::ReleaseRendo_Bt, "IDS_TB_SYNC_REL"},
    {&MainWindow::DetailSetting_Bt, "IDS_TB_SETUP"},
    {&MainWindow::customFunc_Bt, "IDS_TB_CUSTOM"},
    {&MainWindow::option_Bt, "IDS_TB_OPTION"},
    {&MainWindow::help_Bt, "IDS_TB_HELP"},
    {&MainWindow::conditionSyncBtn, "IDS_TB_SYNC_COND"},
};

// The column of the finder image view's switches at the right of the preview box.
constexpr double kSwitchColumnWidth = 100;

// The switches of the preview box, top to bottom, by their title key.
struct PreviewSwitch {
  ui::Button* MainWindow::*outlet;
  const char* key;
};
const PreviewSwitch kSwitches[] = {
    {&MainWindow::histgramON_OFF_Btn, "IDS_FINDER_HISTOGRAM"},
    {&MainWindow::afAreaON_OFF_Btn, "IDS_FINDER_AFAREA"},
};

}  // namespace

MainWindow::MainWindow(WindowsController* controller, MainWindowOwner* owner)
    : CWindow({120, 200, kWidth, kContentHeight}, ui::kTitled | ui::kClosable | ui::kMiniaturizable, controller),
      m_owner(owner),
      m_saveModeButtonCont(std::make_unique<CPopUpButtonController>()) {
  SetTitle("VELMOR Tavrin");
  ui::View& content = ContentView();
  statusBarView = &content.Add<CStatusBarView>(ui::Rect{0, 0, kWidth, kStatusBarHeight});
  progressIndicator = &statusBarView->Add<ui::ProgressIndicator>(
      ui::Rect{kWidth - 22, (kStatusBarHeight - 16) / 2, 16, 16});
  progressIndicator->SetIndeterminate(true);
  progressIndicator->SetHidden(true);
  finderBox = &content.Add<CFinderBox>(ui::Rect{0, kStatusBarHeight, kWidth, kStatusViewHeight + kPreviewHeight});
  finderBox->SetBordered(false);
  finderStatusLCDView = &finderBox->Add<ui::View>(ui::Rect{0, 0, kWidth, kStatusViewHeight});
  finderPreViewBox = &finderBox->Add<CFinderPreViewBox>(ui::Rect{0, kStatusViewHeight, kWidth, kPreviewHeight});
  toolBarBox = &content.Add<CToolBarBox>(
      ui::Rect{0, kStatusBarHeight + kStatusViewHeight + kPreviewHeight, kWidth, kToolBarHeight});

  saveModeButton = &toolBarBox->Add<ui::PopUpButton>(ui::Rect{6, 6, 56, 32});
  saveModeButton->SetAction([this](ui::Control&) { saveModeChange(); });
  double x = 66;
  for (const ToolButton& b : kButtons) {
    this->*b.outlet = &toolBarBox->Add<ui::Button>(ui::Rect{x, 8, 43, 28});
    x += 45;
  }
  // The switches sit on a light column: their titles are dark.
  ui::Box& column = finderPreViewBox->Add<ui::Box>(
      ui::Rect{kWidth - kSwitchColumnWidth, 0, kSwitchColumnWidth, kPreviewHeight});
  column.SetBordered(false);
  column.SetFillColor(ui::Color{0.85f, 0.85f, 0.85f, 1.0f});
  // The switches land at y 154 and 130, which leaves y at 106; the combo box then takes 102 to
  // 126, four points under the lower switch.
  double y = kPreviewHeight - 26;
  for (const PreviewSwitch& s : kSwitches) {
    this->*s.outlet = &column.Add<ui::Button>(ui::Rect{4, y, kSwitchColumnWidth - 8, 20}, "",
                                              ui::ButtonType::kSwitch);
    y -= 24;
  }
  colorSpaceCombo = &column.Add<ui::ComboBox>(ui::Rect{4, y - 4, kSwitchColumnWidth - 8, 24});
  colorSpaceCombo->SetEditable(false);
  for (const char* label : s_ColorSpaceLabels) colorSpaceCombo->AddItemWithObjectValue(label);
  colorSpaceCombo->SetAction([this](ui::Control&) { colorSpaceChange(); });
  colorSpaceCombo->SetEnabled(false);
  histgramON_OFF_Btn->SetEnabled(false);
  conditionSyncBtn->SetEnabled(false);  // one camera until the polling says otherwise
  // Built with a null controller, so presses release nothing until setWindowsController is called
  // on it.
  releaseButton = &toolBarBox->Add<ReleaseButton>(
      ui::Rect{kWidth - 54, 4, 48, 36}, ui::Image::NamedOrPlaceholder("ReleaseUp", "png"),
      ui::Image::NamedOrPlaceholder("ReleaseDown", "png"), nullptr);
  m_saveModeButtonCont->setPopUpButton(saveModeButton);
}

MainWindow::~MainWindow() = default;

void MainWindow::awakeFromNib() {
  saveMode_ = StoredSaveMode();
  // Binding again empties the pop-up, so a second set-up does not add the modes twice.
  m_saveModeButtonCont->removeAllItems();
  m_saveModeButtonCont->setPopUpButton(saveModeButton);
  // The order of these three calls is the mode numbering: with the title item at index 0, modes 0,
  // 1 and 2 sit at items 1, 2 and 3. That is why the code adds 1 to go from mode to item and
  // subtracts 1 to go back.
  m_saveModeButtonCont->addItemTitle(ui::LocalizedString("IDS_TB_SINGLE"), "A1001", "A2001");
  m_saveModeButtonCont->addItemTitle(ui::LocalizedString("IDS_TB_BUFFER"), "A1002", "A2002");
  m_saveModeButtonCont->addItemTitle(ui::LocalizedString("IDS_TB_AUTOSAVE"), "A1003", "A2003");
  m_saveModeButtonCont->setImageByIndex(saveMode_ + 1);

  for (const PreviewSwitch& s : kSwitches) (this->*s.outlet)->SetTitle(ui::LocalizedString(s.key));
  saveModeButton->SetToolTip(ui::LocalizedString("IDS_TB_MODE"));
  for (const ToolButton& b : kButtons) {
    // The tool tip's short text is also the button's title.
    const std::string text = ui::LocalizedString(b.key);
    (this->*b.outlet)->SetTitle(text);
    (this->*b.outlet)->SetToolTip(text);
  }
}

ui::Rect MainWindow::imageViewFrame() const {
  return {0, 0, kWidth - kSwitchColumnWidth, kPreviewHeight};
}

ui::View& MainWindow::setFinderStatusView(std::unique_ptr<ui::View> view) {
  // Frame and enabled state are copied before the old view is removed, because it must not be used
  // after that. The new view must not be null.
  view->SetFrame(finderStatusLCDView->Frame());
  view->SetEnabled(finderStatusLCDView->IsEnabled());
  finderStatusLCDView->RemoveFromSuperview();  // the placeholder goes
  finderStatusLCDView = &finderBox->AddSubview(std::move(view));
  return *finderStatusLCDView;
}

int32_t MainWindow::StoredSaveMode() {
  const int32_t mode = ui::UserDefaults::Standard().IntegerForKey("saveMode");
  return mode >= 0 && mode <= 2 ? mode : 0;
}

void MainWindow::setSaveMode(int32_t mode) {
  saveMode_ = mode;
  m_saveModeButtonCont->setImageByIndex(mode + 1);
  ui::UserDefaults& defaults = ui::UserDefaults::Standard();
  defaults.SetInteger("saveMode", mode);
  defaults.Synchronize();
}

void MainWindow::saveModeChange() {
  const int32_t index = m_saveModeButtonCont->selectedIndex();  // item 0 is the title item
  const bool aMode = index >= 1 && index <= 3;
  // The range test comes first, so picking the title item never reaches the owner. Item 3 asks for
  // mode 2, and saveMode_ changes once the owner agrees; a null owner counts as a refusal.
  if (aMode && m_owner != nullptr && m_owner->setSaveMode(index - 1)) {
    saveMode_ = index - 1;
    m_saveModeButtonCont->setImageByIndex(index);
    return;
  }
  // Refused: the pop-up keeps answering the mode still in force.
  saveModeButton->SelectItemAtIndex(saveMode_ + 1);
}

void MainWindow::setColorSpace(int32_t space, int32_t customFunc) {
  // Set before the range check, so an unknown colour space still updates whether the box can be
  // used. The mask looks at the low byte alone: 0x0100 disables the box, 0x0101 enables it.
  colorSpaceCombo->SetEnabled((customFunc & 0xFF) != 0);
  if (space < 0 || space >= s_ColorSpaceCount) return;
  // Repeated condition checks with the same space leave the box alone. The text is compared too,
  // so one that differs from the label is put right.
  if (colorSpaceCombo->IndexOfSelectedItem() != space || colorSpaceCombo->StringValue() != s_ColorSpaceLabels[space]) {
    colorSpaceCombo->SelectItemAtIndex(space);
  }
}

void MainWindow::colorSpaceChange() {
  const int index = colorSpaceCombo->IndexOfSelectedItem();
  WindowsController* controller = windowsController();
  if (controller == nullptr || index < 0 || index >= s_ColorSpaceCount) return;
  controller->SetColorSpace(index);
}

void MainWindow::setButtonEnabled(bool flag) {
  setCommandEnabled(flag);
  ReleaseRendo_Bt->SetEnabled(flag);
  finderStatusLCDView->SetEnabled(flag);
}

void MainWindow::setCommandEnabled(bool flag) {
  // The casts give the braced list one element type, without which the loop could not deduce it.
  // The option, help, linked-release, condition-sync and shutter-release buttons are left out and
  // keep their state.
  for (ui::View* view : {static_cast<ui::View*>(saveModeButton), static_cast<ui::View*>(AF_Bt),
                         static_cast<ui::View*>(AEL_Bt), static_cast<ui::View*>(Green_Bt),
                         static_cast<ui::View*>(DetailSetting_Bt), static_cast<ui::View*>(customFunc_Bt)})
    view->SetEnabled(flag);
}

void MainWindow::setDrawplateUsing(bool flag) {
  AF_Bt->SetEnabled(flag);
  AEL_Bt->SetEnabled(flag);
}

bool MainWindow::isToolBarShow() const { return !toolBarBox->IsHidden(); }
bool MainWindow::isStatusBarShow() const { return !statusBarView->IsHidden(); }
bool MainWindow::isFinderPreview() const { return !finderPreViewBox->IsHidden(); }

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
  const double height = toolBarBox->Frame().height;
  // The tool bar is the topmost band, so nothing else has to move. The window grows before the bar
  // appears, and the bar is hidden before the window shrinks, so the bar is not shown outside the
  // window.
  if (toolBarBox->IsHidden()) {
    GrowBy(height);
    toolBarBox->SetHidden(false);
  } else {
    toolBarBox->SetHidden(true);
    GrowBy(-height);
  }
  Display();
}

void MainWindow::statusBar() {
  const double height = statusBarView->Frame().height;
  if (statusBarView->IsHidden()) {
    // The finder area and the tool bar lie above the status bar and shift by its 20 points, the
    // finder area for example between y 0 and y 20. The same height serves both directions because
    // hiding leaves the bar's frame alone.
    MoveUp(finderBox, height);
    MoveUp(toolBarBox, height);
    GrowBy(height);
    statusBarView->SetHidden(false);
  } else {
    MoveUp(finderBox, -height);
    MoveUp(toolBarBox, -height);
    GrowBy(-height);
    statusBarView->SetHidden(true);
  }
  Display();
}

void MainWindow::hideFinderPreview() {
  if (!finderPreViewBox->IsHidden()) {
    const double height = finderPreViewBox->Frame().height;
    ui::Rect finder = finderBox->Frame();
    // The finder area shrinks from 330 to 150 points and keeps the status view, the tool bar comes
    // down by 180 and the window loses the same 180.
    finder.height -= height;
    finderBox->SetFrame(finder);
    finderPreViewBox->SetHidden(true);
    MoveUp(toolBarBox, -height);
    GrowBy(-height);
  }
  Display();
}

void MainWindow::showFinderPreview() {
  // Reverses hideFinderPreview with the same height. The test keeps a repeated call from adding
  // that height twice.
  if (finderPreViewBox->IsHidden()) {
    const double height = finderPreViewBox->Frame().height;
    ui::Rect finder = finderBox->Frame();
    finder.height += height;
    finderBox->SetFrame(finder);
    finderPreViewBox->SetHidden(false);
    MoveUp(toolBarBox, height);
    GrowBy(height);
  }
  Display();
}

ui::Rect MainWindow::windowWillPositionSheet() const {
  ui::Rect frame = finderPreViewBox->Frame();
  frame.y += 150;
  return frame;
}

void MainWindow::WindowDidMove() {
  if (m_owner != nullptr) m_owner->DoLiningUpOfWindow();
}
