// The application controller: launch, service notifications, registration, removal,
// disconnect, sleep, wake and quit.
#include "TavrinController.h"

#include <algorithm>
#include <cstdio>

#include "AppAlerts.h"
#include "BodyNumberSettingDialog.h"
#include "CMenu.h"
#include "BusyRepeat.h"
#include "CWindow.h"
#include "CCaptureInfoUtil.h"
#include "MainWindow.h"
#include "SettingDialogServices.h"
#include "SplashWindow.h"
#include "TavrinSettings.h"
#include "UiApplication.h"
#include "UiModal.h"
#include "UiStrings.h"
#include "UiThread.h"
#include "VelmorCameraAccess.h"
#include "WindowsController.h"

std::atomic<TavrinController*> s_TavrinController{nullptr};
std::atomic<bool> s_ShowCloaseCameraAlertBox{false};
std::atomic<int32_t> s_DisconnectCameraUSBNumber{0};

namespace {

constexpr const char* kDriverClassName = "com_velmor_VelmorBlockCommandsDevice";

// Arrival notification: registers the services (deferred while the camera-removed alert
// is up) and refreshes a running body-number dialog.
void CameraDeviceAddedCallback(void* refcon, io_iterator_t iterator) {
  auto* self = static_cast<TavrinController*>(refcon);
  while (io_service_t service = IOIteratorNext(iterator)) {
    if (s_ShowCloaseCameraAlertBox) {
      self->InitializeCameraAccessWithDelay(service);  // keeps the reference until opened
      continue;
    }
    self->InitializeCameraAccessWithOpenMainWindow(service);
    IOObjectRelease(service);
  }
  if (!s_ShowCloaseCameraAlertBox && self->isOpenBodyNumberSettingDialog()) {
    self->reBuildFixedBodyNumberArray();
  }
}

// Drains the arrival iterator once at installation: the bodies already attached are
// registered without windows.
void CameraDeviceAdded(void* refcon, io_iterator_t iterator) {
  auto* self = static_cast<TavrinController*>(refcon);
  while (io_service_t service = IOIteratorNext(iterator)) {
    self->InitializeCameraAccess(service);
    IOObjectRelease(service);
  }
}

void CameraDeviceRemovedCallback(void* refcon, io_iterator_t iterator) {
  auto* self = static_cast<TavrinController*>(refcon);
  while (io_service_t service = IOIteratorNext(iterator)) {
    TavrinController::RemoveCameraObject(service);
    IOObjectRelease(service);
  }
  if (self->isOpenBodyNumberSettingDialog()) self->reBuildFixedBodyNumberArray();
}


std::string BodyItemText(int32_t number, const std::string& model) {
  char text[64];
  std::snprintf(text, sizeof text, "#%02d ", static_cast<int>(number));
  return text + model;
}

}  // namespace

TavrinController::TavrinController() { ui::SetAlertTitle(tavrin::kProductName); }

TavrinController::~TavrinController() {
  // Work still queued for the main loop (the removed alert) finds no controller any more.
  TavrinController* expected = this;
  s_TavrinController.compare_exchange_strong(expected, nullptr);
  if (ui::Application* app = ui::Application::Shared()) {
    for (int id : m_observers) app->RemoveObserver(id);
    if (app->Delegate() == this) app->SetDelegate(nullptr);
    // The menu bar's actions and the menus' updater reach this controller: they go with it.
    if (fileMenu != nullptr) {
      CMenu::SetMenuStatusUpdater({});
      app->SetMainMenu(nullptr);
    }
  }
  if (m_notePort != nullptr) IONotificationPortDestroy(m_notePort);
  if (m_addedIterator != 0) IOObjectRelease(m_addedIterator);
  if (m_removedIterator != 0) IOObjectRelease(m_removedIterator);
  for (io_service_t service : ServiceObjects) IOObjectRelease(service);
  for (const auto& wc : m_allControllers) wc->StopPolling();
  {
    std::lock_guard<std::mutex> lock(m_listMutex);
    windowsControllers_.clear();
  }
  m_allControllers.clear();
}

// ---- Launch ----------------------------------------------------------------------------

void TavrinController::awakeFromNib() {
  isNumberConflict = false;
  s_quitThroughModal = false;
  s_TavrinController = this;
  ui::Application* app = ui::Application::Shared();
  if (app != nullptr) {
    app->SetDelegate(this);
    m_observers.push_back(app->AddObserver(ui::Notification::kWillSleep, [this] { systemWillSleep(); }));
    m_observers.push_back(app->AddObserver(ui::Notification::kDidWake, [this] { systemDidWake(); }));
  }
  ReadLenzFile();  // a table that cannot be read leaves every lens unnamed
  {
    SplashWindow splash;
    splash.ShowCentred();
  }
  LiningUpOfWindowFlag = GetIntValuePreferenceValueOfKey("LiningUpOfWindowFlag") != 0;
  m_reMakeCameraChangeMenu = true;
  MakeMenuBar();
  ServiceObjects.clear();
}

void TavrinController::ApplicationDidFinishLaunching() {
  InstallUSBNotification();
  const auto controllers = windowsControllers();
  if (controllers.empty()) {
    OpenDummyWindow();
    return;
  }
  _DummyFirstWindow = nullptr;
  bodyNumberAlert();
  for (const auto& wc : windowsControllers()) {
    wc->openBundle();
    wc->openCaptureConditionWindow();
    wc->openMainWindow();
    wc->openBufferWindow();
  }
}

void TavrinController::InstallUSBNotification() {
  m_notePort = IONotificationPortCreate(kIOMasterPortDefault);
  IOServiceAddMatchingNotification(m_notePort, kIOFirstMatchNotification,
                                   IOServiceMatching(kDriverClassName), CameraDeviceAddedCallback,
                                   this, &m_addedIterator);
  CameraDeviceAdded(this, m_addedIterator);
  IOServiceAddMatchingNotification(m_notePort, kIOTerminatedNotification,
                                   IOServiceMatching(kDriverClassName),
                                   CameraDeviceRemovedCallback, this, &m_removedIterator);
  CameraDeviceRemovedCallback(this, m_removedIterator);
}

// ---- Arrival -----------------------------------------------------------------------------

WindowsController* TavrinController::InitializeCameraAccessWithOpenMainWindow(io_service_t service) {
  WindowsController* wc = InitializeCameraAccess(service);
  if (wc == nullptr) return nullptr;
  bodyNumberAlert();
  wc->openBundle();
  wc->openMainWindow();
  wc->openCaptureConditionWindow();
  wc->openBufferWindow();
  if (wc->isSeparationOfScreen()) {
    wc->hideFinderPreview();
    wc->setIsSeparationOfScreen(true);
    wc->openScreenWindow();
  } else if (wc->isFinderSimpleInformation()) {
    wc->hideFinderPreview();
  }
  if (!wc->isToolBarShowFlag()) wc->toolBar();
  if (!wc->isStatusBarShowFlag()) wc->statusBar();
  return wc;
}

void TavrinController::InitializeCameraAccessWithDelay(io_service_t service) {
  ServiceObjects.push_back(service);
}

void TavrinController::InitializeCameraAccessWithDelayOpenMainWindow() {
  // Each deferred service is taken once: the list is emptied before the cameras open, so a
  // later dismissal cannot register them again.
  std::vector<io_service_t> services;
  services.swap(ServiceObjects);
  for (io_service_t service : services) {
    if (MatchIOObject(service) == nullptr) InitializeCameraAccessWithOpenMainWindow(service);
    IOObjectRelease(service);
  }
  if (isOpenBodyNumberSettingDialog()) reBuildFixedBodyNumberArray();
}

void TavrinController::ServiceObjectsRemoveAll() {
  for (io_service_t service : ServiceObjects) IOObjectRelease(service);
  ServiceObjects.clear();
}

WindowsController* TavrinController::InitializeCameraAccess(io_service_t service) {
  bool separation = false, simple = false, toolBarShow = true, statusBarShow = true;
  if (_DummyFirstWindow != nullptr) {
    auto* placeholder = static_cast<MainWindow*>(_DummyFirstWindow)->windowsController();
    separation = placeholder->isSeparationOfScreen();
    simple = placeholder->isFinderSimpleInformation();
    toolBarShow = placeholder->isToolBarShowFlag();
    statusBarShow = placeholder->isStatusBarShowFlag();
    if (separation) {
      placeholder->setIsSeparationOfScreen(false);
      placeholder->closeScreenWindow();
    }
    _DummyFirstWindow->Close();
    _DummyFirstWindow = nullptr;
  }

  std::shared_ptr<CVelmorCameraAccess> access(CVelmorCameraAccess::GetCameraAccess(service));
  if (!access) return nullptr;
  SCameraModel model{};
  access->GetCameraModel(&model);
  std::string modelName;
  int32_t bodyNumber = 0;
  if (model.modelNum == CVelmorCameraAccess::kModelZ41R) {
    SModeSettingInfo617 info{};
    access->GetModeSettingInformation617(&info);
    modelName = "Z41R";
    bodyNumber = info.usb_ID;
  } else if (model.modelNum == CVelmorCameraAccess::kModelZ63R) {
    SModeSettingInfo638 info{};
    access->GetModeSettingInformation638(&info);
    modelName = "Z63R";
    bodyNumber = info.usb_ID;
  } else {
    access->SetMeasuringState(0);
    access->DisConnect();
    return nullptr;
  }

  auto wc = std::make_shared<WindowsController>();
  m_allControllers.push_back(wc);
  wc->setCVelmorCameraAccess(access);
  if (bodyNumber == 0) {
    const int32_t n = getMaxNumber() + 1;
    RepeatWhileBusy([&] { return access->StartDSPTask(1); });
    RepeatWhileBusy([&] { return access->SetUSBID(n); });
    RepeatWhileBusy([&] { return access->StartDSPTask(2); });
    bodyNumber = n;
    isReNumber = true;
  }
  wc->setUSB_ID(bodyNumber);
  wc->setCameraModelName(modelName);
  addWindowsControllerAndCheck(wc);
  access->SetMeasuringState(1);
  access->StartDSPTask(2);
  if (separation) wc->setIsSeparationOfScreen(true);
  if (simple) wc->setIsFinderSimpleInformation(true);
  wc->SetIsToolBarShow(toolBarShow);
  wc->SetIsStatusBarShow(statusBarShow);
  return wc.get();
}

WindowsController* TavrinController::MakePlaceholder() {
  auto wc = std::make_shared<WindowsController>();
  m_allControllers.push_back(wc);
  wc->setCVelmorCameraAccess(nullptr);
  wc->LoadMainWindowNib();
  return wc.get();
}

void TavrinController::OpenDummyWindow() {
  WindowsController* wc = MakePlaceholder();
  _DummyFirstWindow = wc->mainWindow();
  wc->mainWindow()->setInternalInfoNil();
  wc->mainWindow()->MakeKeyAndOrderFront();
}

ui::Window* TavrinController::DummyFirstWindow() const { return _DummyFirstWindow; }

// ---- Removal and disconnect ---------------------------------------------------------------

WindowsController* TavrinController::MatchIOObject(io_service_t service) {
  TavrinController* self = s_TavrinController.load();
  if (self == nullptr) return nullptr;
  for (const auto& wc : self->windowsControllers()) {
    if (wc->IO_object() == service) return wc.get();
  }
  return nullptr;
}

void TavrinController::RemoveCameraObject(io_service_t service) {
  if (TavrinController* self = s_TavrinController.load()) self->RemoveCamera(service);
}

void TavrinController::RemoveCamera(io_service_t service) {
  std::shared_ptr<WindowsController> wc = Find(MatchIOObject(service));
  if (wc) {
    if (s_TimerProcess && wc->usb_ID() == s_TimerProcessUSBID) {
      s_DisconnectCamera = true;
      s_DisconnectCameraUSBNumber = wc->usb_ID();
    }
    // The thread is stopped and joined before the access object goes: a status read that
    // is running ends on a live object (its calls fail once the service has gone), and
    // nothing reads through the object afterwards.
    std::shared_ptr<CVelmorCameraAccess> access = wc->mCameraAccess();
    wc->threadOFF();
    if (access) access->tokenOFF();
    wc->StopPolling();
    wc->setCVelmorCameraAccess(nullptr);
    access.reset();
    RemoveFromList(wc.get());
    wc->closeAllWindow();
    if (!s_CompositeWindowOpen) wc->alertCloseCamera();
    ReleaseController(std::move(wc));
  }
  if (windowsControllersCount() == 0) {
    m_disconnectEnabled = false;
    // One placeholder at a time: a removal of a refused camera keeps the one shown.
    if (_DummyFirstWindow == nullptr) OpenDummyWindow();
  }
}

void TavrinController::disconnect() {
  std::shared_ptr<WindowsController> wc = Find(getCurrentMainWindowController());
  if (!wc) return;
  // Polling pauses while the user is asked, and resumes when the disconnect is refused.
  wc->CameraControllThread_OFF();
  if (!wc->disconnectCamera()) {
    wc->CameraControllThread_ON();
    return;
  }
  wc->StopPolling();
  std::shared_ptr<CVelmorCameraAccess> access = wc->mCameraAccess();
  wc->setCVelmorCameraAccess(nullptr);
  access.reset();
  MainWindow* main = wc->mainWindow();
  wc->setMainWindow(nullptr);
  for (ui::Window* w : {static_cast<ui::Window*>(main), wc->captureConditionWindow(), wc->bufferWindow()}) {
    if (w != nullptr) w->Close();
  }
  RemoveFromList(wc.get());
  ReleaseController(std::move(wc));
  if (windowsControllersCount() == 0) {
    m_disconnectEnabled = false;
    OpenDummyWindow();
  }
}

void TavrinController::ReleaseController(std::shared_ptr<WindowsController> wc) {
  std::erase(m_allControllers, wc);
  // Freed at a later turn of the event loop, so that no window of it is destroyed under an
  // event it is handling; work already posted for it finds it gone.
  ui::PostToMain([wc = std::move(wc)]() mutable { wc.reset(); });
}

// ---- Sleep, wake, quit -----------------------------------------------------------------------

void TavrinController::systemWillSleep() {
  for (const auto& wc : windowsControllers()) wc->systemWillSleep();
}

void TavrinController::systemDidWake() {
  for (const auto& wc : windowsControllers()) wc->systemDidWakeup();
}

int TavrinController::ApplicationShouldTerminate() {
  // A quit that comes while a panel or an alert is open (Ctrl-C, the quit sequence) would
  // wait for a polling thread that waits for that panel. The open runs end first (a save
  // panel as cancelled: its shot stays in the camera); the quit comes back once they have
  // unwound, and then keeps every shot in the cameras.
  if (ui::Application* app = ui::Application::Shared(); app != nullptr && app->ModalDepth() > 0) {
    s_quitThroughModal = true;
    app->AbortModal();
    ui::PostToMain([] {
      if (ui::Application* again = ui::Application::Shared()) again->Terminate();
    });
    return ui::kTerminateCancel;
  }
  const bool keepShots = s_quitThroughModal.load();
  const auto controllers = windowsControllers();
  // An open bulb exposure ends first, so that its shot is in the buffer before the clear.
  for (const auto& wc : controllers) {
    if (wc->m_BulbOpen()) wc->_DoBubleReleasOFF();
  }
  // Transfers running on the polling threads end next. The longest transfer of a shot over
  // a slow port takes well under two minutes; a transfer still running after that has hung,
  // and the quit goes on without it rather than waiting for ever.
  constexpr double kTransferWaitSeconds = 120.0;
  ui::WaitWhilePumping(
      [&] {
        return std::none_of(controllers.begin(), controllers.end(),
                            [](const auto& wc) { return wc->m_IsImageGettingProcess(); });
      },
      kTransferWaitSeconds);
  // Asked whenever a camera holds shots, in every save mode: kept ones and failed ones.
  const bool imagesKept = std::any_of(controllers.begin(), controllers.end(),
                                      [](const auto& wc) { return wc->HoldsShots(); });
  if (imagesKept && !keepShots && !AskOkCancel(ui::LocalizedString("IDS_ASK_DELETE_BUFFER"))) {
    return ui::kTerminateCancel;
  }
  for (const auto& wc : controllers) {
    if (wc->HoldsShots() && !keepShots) wc->ClearImageBuffer(254);
    wc->threadOFF();
  }
  // Every thread has ended before the connections close.
  for (const auto& wc : controllers) wc->StopPolling();
  for (const auto& wc : controllers) wc->closeCameraWithNoMessage();
  std::lock_guard<std::mutex> lock(m_listMutex);
  windowsControllers_.clear();
  return ui::kTerminateNow;
}

// ---- The list --------------------------------------------------------------------------------

std::vector<std::shared_ptr<WindowsController>> TavrinController::windowsControllers() const {
  std::lock_guard<std::mutex> lock(m_listMutex);
  return windowsControllers_;
}

int TavrinController::windowsControllersCount() const {
  std::lock_guard<std::mutex> lock(m_listMutex);
  return static_cast<int>(windowsControllers_.size());
}

WindowsController* TavrinController::getCurrentMainWindowController() const {
  ui::Application* app = ui::Application::Shared();
  if (app == nullptr) return nullptr;
  auto* window = dynamic_cast<CWindow*>(app->MainWindow());
  return window != nullptr ? window->windowsController() : nullptr;
}

std::shared_ptr<WindowsController> TavrinController::Find(WindowsController* wc) const {
  if (wc == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(m_listMutex);
  for (const auto& entry : windowsControllers_) {
    if (entry.get() == wc) return entry;
  }
  return nullptr;
}

void TavrinController::RemoveFromList(WindowsController* wc) {
  std::lock_guard<std::mutex> lock(m_listMutex);
  std::erase_if(windowsControllers_, [wc](const auto& entry) { return entry.get() == wc; });
}

// ---- Body numbers ------------------------------------------------------------------------------

int32_t TavrinController::getMaxNumber() const {
  int32_t highest = 0;
  for (const auto& wc : windowsControllers()) highest = std::max(highest, wc->usb_ID());
  return highest;
}

void TavrinController::addWindowsControllerAndCheck(const std::shared_ptr<WindowsController>& wc) {
  const int32_t n = wc->usb_ID();
  isNumberConflict = false;
  const auto registered = windowsControllers();
  int32_t highest = 1;
  for (const auto& other : registered) {
    if (other->usb_ID() == n) {
      isNumberConflict = true;
    } else {
      isReNumber = false;
    }
    highest = std::max(highest, other->usb_ID());
  }
  if (!registered.empty() && isNumberConflict) {
    if (auto access = wc->mCameraAccess()) {
      RepeatWhileBusy([&] { return access->StartDSPTask(1); });
      RepeatWhileBusy([&] { return access->SetUSBID(highest + 1); });
      RepeatWhileBusy([&] { return access->StartDSPTask(2); });
    }
    wc->setUSB_ID(highest + 1);
    isReNumber = false;
  }
  {
    std::lock_guard<std::mutex> lock(m_listMutex);
    windowsControllers_.push_back(wc);
  }
  m_disconnectEnabled = true;
}

void TavrinController::bodyNumberAlert() {
  if (isNumberConflict) {
    ui::AlertSpec alert;
    alert.message = ui::LocalizedString("IDS_ERR_BODY_NUMBER");
    alert.buttons = {"OK"};
    ui::RunAlert(alert);
  }
  if (isReNumber) {
    int32_t k = 0;
    for (const auto& wc : windowsControllers()) {
      ++k;
      if (auto access = wc->mCameraAccess()) {
        RepeatWhileBusy([&] { return access->StartDSPTask(1); });
        RepeatWhileBusy([&] { return access->SetUSBID(k); });
        RepeatWhileBusy([&] { return access->StartDSPTask(2); });
      }
      wc->setUSB_ID(k);
    }
    isReNumber = false;
  }
  if (isNumberConflict) {
    if (isOpenBodyNumberSettingDialog()) {
      reBuildFixedBodyNumberArray();
    } else {
      openBodyNumberDialog();
    }
    isNumberConflict = false;
  }
}

size_t TavrinController::minBodyNumberItem(const std::vector<BodyNumberItem>& items) {
  size_t best = 0;
  for (size_t i = 1; i < items.size(); ++i) {
    if (items[i].bodyNumber < items[best].bodyNumber) best = i;
  }
  return best;
}

const TavrinController::BodyNumberItem* TavrinController::getMatchBodyNumber(
    int32_t number, const std::vector<BodyNumberItem>& items) {
  for (const BodyNumberItem& item : items) {
    if (item.bodyNumber == number) return &item;
  }
  return nullptr;
}

std::vector<TavrinController::BodyNumberItem> TavrinController::BuildFixedBodyNumberArray() const {
  std::vector<BodyNumberItem> working;
  for (const auto& wc : windowsControllers()) {
    working.push_back({BodyItemText(wc->usb_ID(), wc->cameraModelName()), wc->usb_ID(), wc.get()});
  }
  std::vector<BodyNumberItem> sorted;
  int32_t highest = 0;
  while (!working.empty()) {
    const size_t i = minBodyNumberItem(working);
    highest = std::max(highest, working[i].bodyNumber);
    sorted.push_back(working[i]);
    working.erase(working.begin() + static_cast<std::ptrdiff_t>(i));
  }
  std::vector<BodyNumberItem> fixed;
  for (int32_t k = 1; k <= highest; ++k) {
    if (const BodyNumberItem* item = getMatchBodyNumber(k, sorted)) {
      fixed.push_back(*item);
    } else {
      fixed.push_back({BodyItemText(k, "-----"), k, nullptr});
    }
  }
  return fixed;
}

void TavrinController::reBuildFixedBodyNumberArray() {
  m_fixedBodyNumberArray = BuildFixedBodyNumberArray();
  if (m_bodyNumberDialog != nullptr) m_bodyNumberDialog->reBuildFixedBodyNumberArray(DialogRows());
}

bool TavrinController::isOpenBodyNumberSettingDialog() const { return m_isOpenBodyNumberSettingDialog; }

std::vector<::BodyNumberItem> TavrinController::DialogRows() const {
  std::vector<::BodyNumberItem> rows;
  for (const BodyNumberItem& item : m_fixedBodyNumberArray) {
    ::BodyNumberItem row;
    row.bodyNumber = item.bodyNumber;
    row.text = item.text;
    row.windowsController = Find(item.windowsController);
    rows.push_back(std::move(row));
  }
  return rows;
}

void TavrinController::openBodyNumberDialog() {
  if (m_bodyNumberDialog != nullptr) return;  // one at a time
  m_reMakeCameraChangeMenu = false;
  m_fixedBodyNumberArray = BuildFixedBodyNumberArray();
  BodyNumberSettingDialogController dialog;
  dialog.setBodyNumberArray(DialogRows());
  m_bodyNumberDialog = &dialog;
  // The polling threads read no camera while the dialog is open.
  m_isOpenBodyNumberSettingDialog = true;
  ui::Application::Shared()->RunModalForWindow(dialog.window());
  m_isOpenBodyNumberSettingDialog = false;
  m_bodyNumberDialog = nullptr;
  dialog.removeObserver();
  dialog.window().OrderOut();
  for (const auto& wc : windowsControllers()) wc->renameWindowTitle();
  m_reMakeCameraChangeMenu = true;
  reMakeCameraChangeMenu();
  m_fixedBodyNumberArray.clear();
}
