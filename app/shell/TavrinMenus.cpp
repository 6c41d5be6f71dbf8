// The application's menu bar: titles and pictures, enabling and marks before a menu opens,
// the camera-change submenu, the menu commands on the current camera and the arrangement
// of the main windows in rows.
#include <cstdio>

#include "CMenu.h"
#include "CMenuItem.h"
#include "MainWindow.h"
#include "OptionController.h"
#include "TavrinController.h"
#include "TavrinSettings.h"
#include "UiApplication.h"
#include "UiModal.h"
#include "UiStrings.h"
#include "UiThread.h"
#include "UiWindow.h"
#include "WindowPlacement.h"
#include "WindowsController.h"

namespace {

// Pads the number to at least two digits, so 3 with model "M" gives "#03 M" and 120 gives "#120
// M". UpdateMenuStatus finds the current camera's item by comparing this exact text, so item
// titles and the text compared with them must both come from here.
std::string CameraItemTitle(int32_t number, const std::string& model) {
  char text[32];
  std::snprintf(text, sizeof text, "#%02d ", static_cast<int>(number));
  return text + model;
}

// A CMenuItem of a menu, with its action; kept by the menu, handed back for the outlet.
CMenuItem* AddItem(ui::Menu& menu, std::function<void()> action, const std::string& key = "") {
  // An empty function becomes an empty Action rather than a wrapper round nothing; bodyChangePanel
  // and ExpansionPhotography use this because they only hold a submenu. Otherwise the wrapper
  // drops the MenuItem argument, which these commands do not need.
  auto item = std::make_unique<CMenuItem>("", action ? ui::MenuItem::Action([action](ui::MenuItem&) { action(); })
                                                     : ui::MenuItem::Action{},
                                          key);
  // The downcast holds because the object moved into the menu was created as a CMenuItem just
  // above.
  return static_cast<CMenuItem*>(&menu.AddItem(std::move(item)));
}

// Adds an untitled holding item to the bar and hangs a new CMenu under it. The raw pointer is
// taken before the move, since the unique_ptr is empty afterwards. Both titles stay blank until
// localize() finds the holding item by its submenu and names the two together.
CMenu* AddMenu(ui::Menu& bar) {
  auto menu = std::make_unique<CMenu>();
  CMenu* raw = menu.get();
  ui::MenuItem& holder = bar.AddItemWithTitle("");
  holder.SetSubmenu(std::move(menu));
  return raw;
}

}  // namespace

// Builds the whole tree once and keeps plain pointers to the menus and items in members, which
// localize(), UpdateMenuStatus() and the command methods then use. The bar owns everything, so
// those pointers are good only while this bar exists. Most items start with an empty title, and
// localize() fills them in at the end.
void TavrinController::MakeMenuBar() {
  auto bar = std::make_unique<ui::Menu>();
  // The application menu, titled with the product.
  {
    auto menu = std::make_unique<ui::Menu>(tavrin::kProductName);
    appMenu = menu.get();
    optionItem = &menu->AddItemWithTitle("", [this](ui::MenuItem&) { optionDialog(); }, ",");
    menu->AddItem(ui::MenuItem::Separator());
    hideItem = &menu->AddItemWithTitle("", [this](ui::MenuItem&) { hideApplication(); }, "h");
    displayAllItem = &menu->AddItemWithTitle("", [this](ui::MenuItem&) { displayAll(); });
    menu->AddItem(ui::MenuItem::Separator());
    quitItem = &menu->AddItemWithTitle("", [](ui::MenuItem&) {
      if (ui::Application* app = ui::Application::Shared()) app->Terminate();
    }, "q");
    bar->AddItemWithTitle(tavrin::kProductName).SetSubmenu(std::move(menu));
  }
  fileMenu = AddMenu(*bar);
  singleMode_ = AddItem(*fileMenu, [this] { singleMode(); });
  bufferMode_ = AddItem(*fileMenu, [this] { bufferMode(); });
  autoMode_ = AddItem(*fileMenu, [this] { autoMode(); });
  fileMenu->AddItem(ui::MenuItem::Separator());
  disconnect_ = AddItem(*fileMenu, [this] { disconnect(); });

  displayMenu = AddMenu(*bar);
  showFinderDetailedInformation_ = AddItem(*displayMenu, [this] { showFinderDetailedInformation(); });
  showFinderSimpleInformation_ = AddItem(*displayMenu, [this] { showFinderSimpleInformation(); });
  SeparationOfScreen_ = AddItem(*displayMenu, [this] { SeparationOfScreen(); });
  displayMenu->AddItem(ui::MenuItem::Separator());
  toolBar_ = AddItem(*displayMenu, [this] { toolBar(); });
  statusBar_ = AddItem(*displayMenu, [this] { statusBar(); });
  mainWindowItem_ = AddItem(*displayMenu, [this] { showMainWindow(); });
  conditionPanel_ = AddItem(*displayMenu, [this] { conditionPanel(); });
  displayMenu->AddItem(ui::MenuItem::Separator());
  bodyChangePanel = AddItem(*displayMenu, {});
  // The submenu starts empty and reMakeCameraChangeMenu() fills it. It has to be attached here,
  // because UpdateMenuStatus() dereferences it without a check.
  bodyChangePanel->SetSubmenu(std::make_unique<CMenu>());
  // This must stay the last fixed item of the display menu. reMakeWindowList() counts from its
  // position and treats everything after it as its own, removing those items on a rebuild.
  LiningUpOfWindow_ = AddItem(*displayMenu, [this] { LiningUpOfWindow(); });

  cameraMenu = AddMenu(*bar);
  release_ = AddItem(*cameraMenu, [this] { release(); });
  AFPractice_ = AddItem(*cameraMenu, [this] { AFPractice(); });
  AELock_ = AddItem(*cameraMenu, [this] { AELock(); });
  greenButton_ = AddItem(*cameraMenu, [this] { greenButton(); });
  manualWhiteBalance_ = AddItem(*cameraMenu, [this] { manualWhiteBalance(); });
  cameraMenu->AddItem(ui::MenuItem::Separator());
  DetailedSetting_ = AddItem(*cameraMenu, [this] { DetailedSetting(); });
  CameraDateAndTimeSetting_ = AddItem(*cameraMenu, [this] { CameraDateAndTimeSetting(); });
  USERModeRegistration_ = AddItem(*cameraMenu, [this] { USERModeRegistration(); });
  customFunction_ = AddItem(*cameraMenu, [this] { customFunction(); });

  toolMenu = AddMenu(*bar);
  ExpansionPhotography = AddItem(*toolMenu, {});
  {
    auto sub = std::make_unique<CMenu>();
    intervalTimerDialog_ = AddItem(*sub, [this] { intervalTimerDialog(); });
    ExpansionBracketDialog = AddItem(*sub, [] {});
    bubleTimerDialog_ = AddItem(*sub, [this] { bubleTimerDialog(); });
    ExpansionPhotography->SetSubmenu(std::move(sub));
  }
  releaseInterlockingMovement_ = AddItem(*toolMenu, [this] { releaseInterlockingMovement(); });
  toolMenu->AddItem(ui::MenuItem::Separator());
  BodyNumberSettingDialog = AddItem(*toolMenu, [this] { openBodyNumberDialog(); });

  helpMenu = AddMenu(*bar);
  aboutItem = &helpMenu->AddItemWithTitle("", [this](ui::MenuItem&) { aboutPanel(); });

  // The pictures given at start-up (the marks of the save-mode and linked-release items
  // take their place once a menu has opened).
  singleMode_->setImageName("A1001");
  bufferMode_->setImageName("A1002");
  autoMode_->setImageName("A1003");
  release_->setImageName("B1001");
  AFPractice_->setImageName("A1004");
  AELock_->setImageName("A1005");
  greenButton_->setImageName("A1006");
  releaseInterlockingMovement_->setImageName("A1007");
  DetailedSetting_->setImageName("A1008");
  customFunction_->setImageName("A1009");

  // The callback captures this controller, so it must not be called after the controller is gone.
  CMenu::SetMenuStatusUpdater([this] { UpdateMenuStatus(); });
  if (ui::Application* app = ui::Application::Shared()) app->SetMainMenu(std::move(bar));
  // Comes after SetMainMenu because localize() reaches the bar through the application's
  // MainMenu(). Called earlier, it would not find the new holding items and the bar would show
  // blank titles.
  localize();
}

// Only sets titles on existing menus and items, so it can be run again at any time. A null
// fileMenu means that the bar has not been built yet, and the call then does nothing.
void TavrinController::localize() {
  if (fileMenu == nullptr) return;
  auto L = [](const char* key) { return ui::LocalizedString(key); };
  // Each row sets exactly one of menu and item. A null item tells the loop below that the row
  // names a menu, so a row with both null would dereference a null menu.
  struct Titled {
    ui::Menu* menu;
    ui::MenuItem* item;
    const char* key;
  };
  const Titled titles[] = {
      {fileMenu, nullptr, "IDS_MENU_FILE"},
      {nullptr, singleMode_, "IDS_FILE_SINGLE"},
      {nullptr, bufferMode_, "IDS_FILE_BUF"},
      {nullptr, autoMode_, "IDS_FILE_AUTO"},
      {nullptr, disconnect_, "IDS_FILE_DISCONNECT"},
      {displayMenu, nullptr, "IDS_MENU_DISP"},
      {nullptr, showFinderDetailedInformation_, "IDS_DISP_F_DETAIL"},
      {nullptr, showFinderSimpleInformation_, "IDS_DISP_F_EASY"},
      {nullptr, SeparationOfScreen_, "IDS_DISP_FLOAT_SCREEN"},
      {nullptr, toolBar_, "IDS_DISP_TOOLBAR"},
      {nullptr, statusBar_, "IDS_DISP_STATUSBAR"},
      {nullptr, mainWindowItem_, "IDS_DISP_MAIN_WINDOW"},
      {nullptr, conditionPanel_, "IDS_DISP_CONTROL"},
      {nullptr, bodyChangePanel, "IDS_DISP_CHANGEBODY"},
      {nullptr, LiningUpOfWindow_, "IDS_DISP_ORDER"},
      {cameraMenu, nullptr, "IDS_MENU_CAMERA"},
      {nullptr, release_, "IDS_CAMERA_RELEASE"},
      {nullptr, AFPractice_, "IDS_CAMERA_AF"},
      {nullptr, AELock_, "IDS_CAMERA_AELOCK"},
      {nullptr, greenButton_, "IDS_CAMERA_GREEN"},
      {nullptr, manualWhiteBalance_, "IDS_CAMERA_MWB"},
      {nullptr, DetailedSetting_, "IDS_CAMERA_SETUP"},
      {nullptr, CameraDateAndTimeSetting_, "IDS_CAMERA_SETUP_TIME"},
      {nullptr, USERModeRegistration_, "IDS_CAMERA_USER"},
      {nullptr, customFunction_, "IDS_CAMERA_CUSTOM"},
      {toolMenu, nullptr, "IDS_MENU_TOOL"},
      {nullptr, ExpansionPhotography, "IDS_TOOL_EXT"},
      {nullptr, intervalTimerDialog_, "IDS_TOOL_EXT_INTERVAL"},
      {nullptr, ExpansionBracketDialog, "IDS_TOOL_EXT_BRACKET"},
      {nullptr, bubleTimerDialog_, "IDS_TOOL_EXT_BULB"},
      {nullptr, releaseInterlockingMovement_, "IDS_TOOL_RELEASE_ALL"},
      {nullptr, BodyNumberSettingDialog, "IDS_TOOL_SET_BODYNUM"},
      {helpMenu, nullptr, "IDS_MENU_HELP"},
      {nullptr, aboutItem, "IDS_HELP_ABOUT_TVN"},
      {nullptr, optionItem, "IDS_TOOL_OPTION"},
  };
  ui::Menu* bar = ui::Application::Shared() != nullptr ? ui::Application::Shared()->MainMenu() : nullptr;
  for (const Titled& t : titles) {
    const std::string text = L(t.key);
    if (t.item != nullptr) {
      t.item->SetTitle(text);
    } else {
      t.menu->SetTitle(text);
      // The bar shows a menu by its holding item's title.
      for (int i = 0; bar != nullptr && i < bar->NumberOfItems(); ++i) {
        if (bar->ItemAtIndex(i)->Submenu() == t.menu) bar->ItemAtIndex(i)->SetTitle(text);
      }
    }
  }
  const std::string product = tavrin::kProductVersionName;
  // The localized text is a pattern into which FormatText puts the product name, unlike the
  // displayAll title, which is used as it stands.
  hideItem->SetTitle(ui::FormatText(L("Hide"), {product}));
  quitItem->SetTitle(ui::FormatText(L("Quit"), {product}));
  displayAllItem->SetTitle(L("displayAll"));
}

// The list must not be empty, as the search starts from front(). The strict comparison keeps the
// earliest of equal numbers: for 3, 1, 1 the second element is returned.
WindowsController* TavrinController::getMinWindowsController(const std::vector<WindowsController*>& list) {
  WindowsController* best = list.front();
  for (WindowsController* wc : list) {
    if (wc->usb_ID() < best->usb_ID()) best = wc;
  }
  return best;
}

// Empties the submenu and fills it again with one item for each controller, lowest number first.
// Marks are all cleared here; UpdateMenuStatus() calls this before it ticks the current camera, so
// the tick lands on the new items.
void TavrinController::reMakeCameraChangeMenu() {
  if (bodyChangePanel == nullptr || bodyChangePanel->Submenu() == nullptr) return;
  ui::Menu& sub = *bodyChangePanel->Submenu();
  while (sub.NumberOfItems() > 0) sub.RemoveItemAtIndex(0);
  for (WindowsController* wc : ControllersByBodyNumber()) {
    // The item keeps the controller weakly: a camera that left meanwhile is not reached.
    std::weak_ptr<WindowsController> weak = Find(wc);
    CMenuItem* item = AddItem(sub, [weak] {
      if (auto live = weak.lock()) live->makeMainWindow();
    });
    item->setTitle(CameraItemTitle(wc->usb_ID(), wc->cameraModelName()));
    item->noMark();
    item->setEnabled(true);
  }
}

// Sorts by repeatedly moving the lowest-numbered controller from working to sorted: 4, 1, 3
// becomes 1, 3, 4, and equal numbers keep their order. The result holds raw pointers that own
// nothing, so callers that keep a controller for later go through Find() to a weak pointer.
std::vector<WindowsController*> TavrinController::ControllersByBodyNumber() const {
  std::vector<WindowsController*> working;
  for (const auto& wc : windowsControllers()) working.push_back(wc.get());
  std::vector<WindowsController*> sorted;
  while (!working.empty()) {
    WindowsController* min = getMinWindowsController(working);
    sorted.push_back(min);
    // Removes by pointer, not by number, so another controller with the same number stays for a
    // later pass. As min came from working, each pass shortens it and the loop ends.
    std::erase(working, min);
  }
  return sorted;
}

// Works in three steps: collect the entries the menu should show, rebuild the items if they differ
// from those present, then set the ticks. m_windowListOwners runs parallel to the items and
// remembers whose window each one shows.
void TavrinController::reMakeWindowList() {
  if (displayMenu == nullptr || LiningUpOfWindow_ == nullptr) return;
  // onScreen is left out of the comparison below, so showing or hiding a window changes only a
  // tick and does not cause a rebuild.
  struct Entry {
    std::string title;
    bool onScreen;
    std::weak_ptr<WindowsController> wc;
    void (WindowsController::*show)();
  };
  std::vector<Entry> entries;
  for (WindowsController* wc : ControllersByBodyNumber()) {
    const std::string camera = CameraItemTitle(wc->usb_ID(), wc->cameraModelName());
    auto add = [&](const char* key, const ui::Window* window, void (WindowsController::*show)()) {
      entries.push_back({ui::FormatText(ui::LocalizedString("IDS_DISP_WINDOW_OF"), {camera, ui::LocalizedString(key)}),
                         window != nullptr && window->IsVisible(), Find(wc), show});
    };
    // The main window is listed even when the pointer is null; the item is then unticked and still
    // calls showMainWindow. The same goes for the buffer window, which depends on save mode 1 and
    // a connected camera, while the other two entries need an existing window.
    add("IDS_DISP_MAIN_WINDOW", wc->mainWindow(), &WindowsController::showMainWindow);
    if (wc->captureConditionWindow() != nullptr) {
      add("IDS_DISP_CONTROL", wc->captureConditionWindow(), &WindowsController::openCaptureConditionWindow);
    }
    if (wc->saveMode() == 1 && wc->IsCameraConnected()) {
      add("IDS_DISP_BUFFER_WINDOW", wc->bufferWindow(), &WindowsController::openBufferWindow);
    }
    if (wc->isSeparationOfScreen() && wc->screenWindow() != nullptr) {
      add("IDS_DISP_FLOAT_SCREEN", wc->screenWindow(), &WindowsController::openScreenWindow);
    }
  }
  // The items after the separator that follows the arrangement item.
  const int first = displayMenu->IndexOfItem(LiningUpOfWindow_) + 2;
  // With no entries and no separator the difference is 11 - 12 = -1, which is why the count is
  // compared as a signed int. An empty list is never taken as the same, so leftover items and
  // owners are cleared.
  bool same = displayMenu->NumberOfItems() - first == static_cast<int>(entries.size()) && !entries.empty();
  // Checked before the loop, which indexes m_windowListOwners with the same i as entries.
  same = same && m_windowListOwners.size() == entries.size();
  for (size_t i = 0; same && i < entries.size(); ++i) {
    // Equal titles are not enough. A camera that left and came back can have the same number and
    // model under a new controller, while the old item's action still holds the weak pointer to
    // the former one and would do nothing.
    same = displayMenu->ItemAtIndex(first + static_cast<int>(i))->Title() == entries[i].title &&
           m_windowListOwners[i].lock() == entries[i].wc.lock();
  }
  if (!same) {
    // Rebuilt only when the cameras or their windows changed: the display menu may be open
    // while a submenu of it asks for this update.
    while (displayMenu->NumberOfItems() > first - 1) displayMenu->RemoveItemAtIndex(first - 1);
    m_windowListOwners.clear();
    for (const Entry& e : entries) m_windowListOwners.push_back(e.wc);
    // The menu then ends at the arrangement item, without a trailing separator. The owners are
    // already cleared, so they agree with the empty list.
    if (entries.empty()) return;
    displayMenu->AddItem(ui::MenuItem::Separator());
    for (const Entry& e : entries) {
      CMenuItem* item = AddItem(*displayMenu, [weak = e.wc, show = e.show] {
        if (auto live = weak.lock()) ((*live).*show)();
      });
      item->setTitle(e.title);
      item->setEnabled(true);
    }
  }
  // Each item is ticked while its window is on screen; choosing it shows the window.
  for (size_t i = 0; i < entries.size(); ++i) {
    // The cast is valid because the items from first onwards were all made by AddItem() in this
    // method. The position still fits after a rebuild, as the items before it are not touched.
    auto* item = static_cast<CMenuItem*>(displayMenu->ItemAtIndex(first + static_cast<int>(i)));
    if (entries[i].onScreen) {
      item->CheckMark();
    } else {
      item->noMark();
    }
  }
}

// Brings the enabled states and marks in line with the current controller. Enabling is worked out
// even without a camera, but the marks in the connected block are left as they were when none is
// connected. The camera submenu, the arrangement mark and the window list are updated in either
// case.
void TavrinController::UpdateMenuStatus() {
  if (fileMenu == nullptr) return;
  WindowsController* wc = getCurrentMainWindowController();
  const bool connected = wc != nullptr && wc->IsCameraConnected();
  // Calls a yes/no query on the current controller and gives false when there is none. It does not
  // look at the connection, so the answer for a disconnected camera is the controller's own.
  auto ask = [wc](bool (WindowsController::*q)() const) { return wc != nullptr && (wc->*q)(); };
  fileMenu->SetAutoenablesItems(false);
  cameraMenu->SetAutoenablesItems(false);
  toolMenu->SetAutoenablesItems(false);

  const bool saveModes = connected && wc->IsSaveModeBtnEnable();
  singleMode_->setEnabled(saveModes);
  bufferMode_->setEnabled(saveModes);
  autoMode_->setEnabled(saveModes);
  // Depends on the number of controllers, not on the current camera: with one the item is
  // disabled, with two it is enabled.
  disconnect_->setEnabled(windowsControllersCount() > 1);
  for (CMenuItem* item : {conditionPanel_, bodyChangePanel, release_, ExpansionPhotography,
                          ExpansionBracketDialog, releaseInterlockingMovement_}) {
    item->setEnabled(connected);
  }
  if (connected) LiningUpOfWindow_->setEnabled(true);
  mainWindowItem_->setEnabled(connected);
  AFPractice_->setEnabled(ask(&WindowsController::isAFBtnEnabled));
  AELock_->setEnabled(ask(&WindowsController::isAELockBtnEnabled));
  greenButton_->setEnabled(ask(&WindowsController::isGreenBtnEnabled));
  manualWhiteBalance_->setEnabled(wc != nullptr && wc->WhiteBalanceMode() == 9 &&
                                  wc->isManualWhiteBalanceMenuEnabled());
  DetailedSetting_->setEnabled(ask(&WindowsController::isDetailSettingBtnEnabled));
  CameraDateAndTimeSetting_->setEnabled(ask(&WindowsController::isCameraDateSettingMenuEnabled));
  USERModeRegistration_->setEnabled(ask(&WindowsController::isUserModeSettingMenuEnabled));
  customFunction_->setEnabled(ask(&WindowsController::isCustomFuncBtnEnabled));
  // The two timer items exclude each other. Without a connected camera bulb is false, so the
  // interval item itself is enabled, but its parent ExpansionPhotography was disabled above.
  const bool bulb = connected && wc->isBubleMode();
  intervalTimerDialog_->setEnabled(!bulb);
  bubleTimerDialog_->setEnabled(bulb);
  BodyNumberSettingDialog->setEnabled(ask(&WindowsController::isBodyNumberSettingMenuEnabled));

  if (connected) {
    if (wc->IsCaptureConditionWidowVisible()) {
      conditionPanel_->CheckMark();
    } else {
      conditionPanel_->noMark();
    }
    if (wc->releaseRendo()) {
      releaseInterlockingMovement_->CheckMark();
    } else {
      releaseInterlockingMovement_->noMark();
    }
    // The array order must match the values of saveMode(): 0 single, 1 buffer, 2 auto. Mode 1 puts
    // the circle on bufferMode_ and clears the other two; a value outside 0 to 2 leaves all three
    // marks alone.
    CMenuItem* modes[3] = {singleMode_, bufferMode_, autoMode_};
    const int32_t mode = wc->saveMode();
    if (mode >= 0 && mode <= 2) {
      for (int i = 0; i < 3; ++i) {
        if (i == mode) {
          modes[i]->circleMark();
        } else {
          modes[i]->noMark();
        }
      }
    }
    if (wc->mainWindow() != nullptr && wc->mainWindow()->IsVisible()) {
      mainWindowItem_->CheckMark();
    } else {
      mainWindowItem_->noMark();
    }
    if (wc->isToolBarShow()) {
      toolBar_->CheckMark();
    } else {
      toolBar_->noMark();
    }
    if (wc->isStatusBarShow()) {
      statusBar_->CheckMark();
    } else {
      statusBar_->noMark();
    }
    if (wc->isFinderDetailedInformation()) {
      showFinderDetailedInformation_->circleMark();
      // The menu item is shared by all cameras, and showFinderSimpleInformation() empties its
      // action. It is put back here because the current camera may be in the detailed view after
      // the simple one was chosen for another.
      SeparationOfScreen_->SetAction([this](ui::MenuItem&) { SeparationOfScreen(); });
    } else {
      showFinderDetailedInformation_->noMark();
    }
    if (wc->isFinderSimpleInformation()) {
      showFinderSimpleInformation_->circleMark();
    } else {
      showFinderSimpleInformation_->noMark();
    }
    if (wc->isSeparationOfScreen()) {
      SeparationOfScreen_->CheckMark();
    } else {
      SeparationOfScreen_->noMark();
    }
  }

  ui::Menu& sub = *bodyChangePanel->Submenu();
  // Has to come before the ticks are set, since a refill replaces the items. With two controllers
  // and one item the counts differ and the submenu is refilled, provided m_reMakeCameraChangeMenu
  // allows it.
  if (sub.NumberOfItems() != windowsControllersCount() && m_reMakeCameraChangeMenu) {
    reMakeCameraChangeMenu();
  }
  // Without a current controller the text stays empty, and the null check in the loop makes sure
  // that no item is ticked.
  const std::string current = wc != nullptr ? CameraItemTitle(wc->usb_ID(), wc->cameraModelName()) : "";
  for (int i = 0; i < sub.NumberOfItems(); ++i) {
    auto* item = static_cast<CMenuItem*>(sub.ItemAtIndex(i));
    if (wc != nullptr && item->Title() == current) {
      item->CheckMark();
    } else {
      item->noMark();
    }
  }
  if (LiningUpOfWindowFlag) {
    LiningUpOfWindow_->CheckMark();
  } else {
    LiningUpOfWindow_->noMark();
  }
  reMakeWindowList();
}

// ---- Commands ----

// A command holds the current camera's controller while it runs (it may wait for the user
// while the camera leaves); the last reference goes at a later turn of the loop.
void TavrinController::HoldUntilLater(std::shared_ptr<WindowsController> wc) {
  // The lambda is mutable so that it can reset its own captured reference when it runs.
  ui::PostToMain([wc = std::move(wc)]() mutable { wc.reset(); });
}

// Find() turns the raw current pointer into a shared one, and an empty result ends the command
// quietly. The later release is posted only after the command returns, so a command that runs its
// own event loop cannot use it up early.
void TavrinController::OnCurrent(const std::function<void(WindowsController&)>& command) {
  const std::shared_ptr<WindowsController> wc = Find(getCurrentMainWindowController());
  if (!wc) return;
  command(*wc);
  HoldUntilLater(wc);
}

// The mark does not move here; UpdateMenuStatus() reads saveMode() the next time it runs. The
// toolbar, status bar and condition panel commands get their marks in the same way.
void TavrinController::singleMode() {
  OnCurrent([](WindowsController& wc) { wc.setSingleMode(); });
}
void TavrinController::bufferMode() {
  OnCurrent([](WindowsController& wc) { wc.setBufferMode(); });
}
void TavrinController::autoMode() {
  OnCurrent([](WindowsController& wc) { wc.setAutoMode(); });
}

// The detailed and simple flags are set as a pair so that only one is on. Choosing this view also
// ends a separated screen: its flag is cleared and its window closed, with the preview shown
// again.
void TavrinController::showFinderDetailedInformation() {
  const std::shared_ptr<WindowsController> hold = Find(getCurrentMainWindowController());
  if (!hold) return;
  HoldUntilLater(hold);
  WindowsController* wc = hold.get();
  wc->setIsFinderDetailedInformation(true);
  wc->setIsFinderSimpleInformation(false);
  wc->setIsSeparationOfScreen(false);
  wc->showFinderPreview();
  // Undoes what showFinderSimpleInformation() did to the shared item, which needs both its enabled
  // state and its action back.
  SeparationOfScreen_->setEnabled(true);
  SeparationOfScreen_->SetAction([this](ui::MenuItem&) { SeparationOfScreen(); });
  wc->setIsSeparationOfScreen(false);
  wc->closeScreenWindow();
}

void TavrinController::showFinderSimpleInformation() {
  const std::shared_ptr<WindowsController> hold = Find(getCurrentMainWindowController());
  if (!hold) return;
  HoldUntilLater(hold);
  WindowsController* wc = hold.get();
  wc->setIsFinderDetailedInformation(false);
  wc->setIsFinderSimpleInformation(true);
  wc->setIsSeparationOfScreen(false);
  wc->hideFinderPreview();
  wc->closeScreenWindow();
  // Separating the screen is not offered in the simple view, so the item loses its action as well
  // as its enabled state. showFinderDetailedInformation() restores both, and UpdateMenuStatus()
  // restores the action.
  SeparationOfScreen_->setEnabled(false);
  SeparationOfScreen_->SetAction({});
}

// Switches between the preview and a screen window of its own: each call hides or closes one and
// shows the other. The flag is changed before the window is opened or closed, so code run by that
// call already sees the new state.
void TavrinController::SeparationOfScreen() {
  const std::shared_ptr<WindowsController> hold = Find(getCurrentMainWindowController());
  if (!hold) return;
  HoldUntilLater(hold);
  WindowsController* wc = hold.get();
  if (wc->isSeparationOfScreen()) {
    wc->showFinderPreview();
    wc->setIsSeparationOfScreen(false);
    wc->closeScreenWindow();
  } else {
    wc->hideFinderPreview();
    wc->setIsSeparationOfScreen(true);
    wc->openScreenWindow();
  }
}

void TavrinController::toolBar() {
  OnCurrent([](WindowsController& wc) { wc.toolBar(); });
}
void TavrinController::statusBar() {
  OnCurrent([](WindowsController& wc) { wc.statusBar(); });
}
void TavrinController::conditionPanel() {
  OnCurrent([](WindowsController& wc) { wc.DoCaptureConditionWindow(); });
}
void TavrinController::showMainWindow() {
  OnCurrent([](WindowsController& wc) { wc.showMainWindow(); });
}

// Fills rows from the right edge leftwards and returns one point for each width, in the same
// order. On a 1280 by 800 screen, widths 600, 500 and 400 give (680, 800) and (180, 800); the
// third would start at -220, so it opens row 1 at (880, 760).
std::vector<ui::Point> TavrinController::ArrangedTopLeftPoints(const std::vector<double>& widths,
                                                               double screenWidth, double screenHeight) {
  std::vector<ui::Point> points;
  int row = 0;
  double right = screenWidth;  // the left edge of the row's last window
  bool rowEmpty = true;
  for (double width : widths) {
    double left = right - width;
    // A left edge of exactly 0 also counts as no room: after a 780 wide window on a 1280 screen,
    // one of 500 moves to the next row. The rowEmpty test keeps a window too wide for any row from
    // being moved on again.
    if (left <= 0 && !rowEmpty) {
      // The window starts the next row.
      ++row;
      right = screenWidth;
      left = right - width;
    }
    // Heights count upwards from the bottom of the screen, so each row starts 40 lower than the
    // one before. Rows are stepped by this fixed amount whatever the windows' heights, so they
    // overlap.
    points.push_back({left, screenHeight - 40.0 * row});
    right = left;
    rowEmpty = false;
    // On a 1280 wide screen a window of 1300 is placed at -20 and closes its row; one of 400 after
    // it starts at 880 in the next. The negative edge is returned as it is, and LiningUpOfWindow()
    // passes the frame through KeepOnScreen.
    if (left <= 0) {
      // A window as wide as the screen or wider has its row to itself.
      ++row;
      right = screenWidth;
      rowEmpty = true;
    }
  }
  return points;
}

// Each choice flips the flag, stores it and tells every controller. Switching it off stops there
// and leaves the windows where they are; only switching it on moves them.
void TavrinController::LiningUpOfWindow() {
  LiningUpOfWindowFlag = !LiningUpOfWindowFlag;
  SetPreferenceValueOfKey("LiningUpOfWindowFlag", LiningUpOfWindowFlag ? 1 : 0);
  const auto controllers = windowsControllers();
  for (const auto& wc : controllers) wc->LiningUpOfWindow(LiningUpOfWindowFlag ? 1 : 0);
  if (!LiningUpOfWindowFlag) return;
  const auto [W, H] = GetScreenSize();
  std::vector<MainWindow*> windows;
  std::vector<double> widths;
  for (const auto& wc : controllers) {
    // Controllers without a main window are skipped. Windows and widths are filled together, so
    // points[i] below belongs to windows[i].
    if (MainWindow* w = wc->mainWindow()) {
      windows.push_back(w);
      widths.push_back(w->Frame().width);
    }
  }
  const std::vector<ui::Point> points = ArrangedTopLeftPoints(widths, W, H);
  for (size_t i = 0; i < windows.size(); ++i) {
    windows[i]->SetFrameTopLeftPoint(points[i]);
    // Rows beyond the bottom of the screen stay on it; a main window the user closed comes
    // back in its place.
    const ui::Rect f = windows[i]->Frame();
    const ui::Rect shown = placement::KeepOnScreen(f, {W, H});
    if (shown != f) windows[i]->SetFrame(shown, false);
    if (!windows[i]->IsVisible()) windows[i]->OrderFront();
  }
  // Runs once all main windows have their final frames, so a controller that places something by
  // its main window does not work from an old position.
  for (const auto& wc : controllers) wc->DoLiningUpOfWindow();
}

void TavrinController::release() {
  OnCurrent([](WindowsController& wc) { wc.DoRelease(); });
}
void TavrinController::AFPractice() {
  OnCurrent([](WindowsController& wc) { wc.DoAF(); });
}
void TavrinController::AELock() {
  OnCurrent([](WindowsController& wc) { wc.DoAELock(); });
}
void TavrinController::greenButton() {
  OnCurrent([](WindowsController& wc) { wc.DoGreen(); });
}
void TavrinController::manualWhiteBalance() {
  OnCurrent([](WindowsController& wc) { wc.ManualWhiteBalance(); });
}
void TavrinController::DetailedSetting() {
  OnCurrent([](WindowsController& wc) { wc.openDetailSettingWindow(); });
}
void TavrinController::CameraDateAndTimeSetting() {
  OnCurrent([](WindowsController& wc) { wc.openTimeSettingWindow(); });
}
void TavrinController::USERModeRegistration() {
  OnCurrent([](WindowsController& wc) { wc.openUserSettingWindow(); });
}
void TavrinController::customFunction() {
  OnCurrent([](WindowsController& wc) { wc.DoCustomFuncWindow(); });
}
void TavrinController::intervalTimerDialog() {
  OnCurrent([](WindowsController& wc) { wc.intervalTimerDialog(); });
}
void TavrinController::bubleTimerDialog() {
  OnCurrent([](WindowsController& wc) { wc.bubleTimerDialog(); });
}
void TavrinController::releaseInterlockingMovement() {
  OnCurrent([](WindowsController& wc) { wc.addReleaseObject(); });
}

// The window is reached by reference through the local controller, which therefore has to live
// until the modal run has returned and the window has been ordered out.
void TavrinController::optionDialog() {
  OptionController controller;
  ui::Window& window = controller.optionWindow();
  window.SetAcceptsMouseMovedEvents(true);
  if (ui::Application* app = ui::Application::Shared()) app->RunModalForWindow(window);
  window.OrderOut();
}

void TavrinController::aboutPanel() {
  ui::AlertSpec about;
  about.style = ui::AlertStyle::kInformational;
  about.message = tavrin::kProductVersionName;
  about.buttons = {ui::LocalizedString("IDS_BTN_OK")};
  ui::RunAlert(about);
}

// Takes the windows off the screen while the application keeps running. displayAll() brings back
// only main windows or the placeholder; the others listed by reMakeWindowList() can be shown again
// from their items.
void TavrinController::hideApplication() {
  ui::Application* app = ui::Application::Shared();
  if (app == nullptr) return;
  for (ui::Window* w : app->OrderedWindows()) w->OrderOut();
}

void TavrinController::displayAll() {
  // The cameras' main windows come back (and the placeholder, when it is the only one).
  for (const auto& wc : windowsControllers()) {
    if (MainWindow* w = wc->mainWindow()) w->OrderFront();
  }
  if (_DummyFirstWindow != nullptr && windowsControllersCount() == 0) _DummyFirstWindow->OrderFront();
}
