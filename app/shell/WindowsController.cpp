// The window controller: creation, windows and titles, save mode, session end, sleep, wake.
#include "WindowsController.h"

#include "AppAlerts.h"
#include "BusyRepeat.h"
#include "CStatusBarView.h"
#include "CBufferThumbnailView.h"
#include "CaptureConditionWindow.h"
#include "CFinderStatusLCDView.h"
#include "UiScrollView.h"
#include "WindowsControllerDialogs.h"
#include "CCaptureInfoUtil.h"
#include "MainWindow.h"
#include "ShotFileNames.h"
#include "TavrinController.h"
#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiModal.h"
#include "UiStrings.h"
#include "UiThread.h"
#include "UiTimer.h"
#include "UiControls.h"
#include "VelmorCameraAccess.h"
#include "WindowPlacement.h"

std::atomic<int8_t> s_timerCapture{0};
std::atomic<bool> s_quitThroughModal{false};

// The list is built on the first call, so it does not depend on the order in which static objects
// start. It holds plain pointers and owns nothing: a controller must take itself out before it
// dies, as the destructor does.
std::vector<WindowsController*>& s_ReleaseTargetController() {
  static std::vector<WindowsController*> members;
  return members;
}

namespace {

constexpr const char* kProductTitle = "VELMOR Tavrin";


}  // namespace

WindowsController::WindowsController() = default;

// The order matters. The controller first leaves the linked-release list, so nobody finds it there
// while it is being torn down; then the polling thread, which uses this object, is joined before
// any member goes. Destroying a std::thread that is still joinable would end the program.
WindowsController::~WindowsController() {
  std::erase(s_ReleaseTargetController(), this);
  // On the main thread the event loop turns while the thread ends (it may wait for it).
  StopPolling();
  // The timer's callback captures this controller, so it must not fire after the destructor.
  if (displayTimer_) displayTimer_->Invalidate();
}

// ---- Creation and windows ------------------------------------------------------------

void WindowsController::LoadMainWindowNib() {
  // Builds the window and wires its buttons first, then adds the status view and the buffer
  // window, and resets the working state last. The button actions capture this as a plain pointer,
  // which holds because the controller owns the window.
  mainWindowOwned_ = std::make_unique<MainWindow>(this, this);
  mainWindowOwned_->releaseButton->setWindowsController(this);
  // The tool bar's camera buttons act on this controller.
  mainWindowOwned_->AF_Bt->SetAction([this](ui::Control&) { DoAF(); });
  mainWindowOwned_->AEL_Bt->SetAction([this](ui::Control&) { DoAELock(); });
  mainWindowOwned_->Green_Bt->SetAction([this](ui::Control&) { DoGreen(); });
  mainWindowOwned_->ReleaseRendo_Bt->SetAction([this](ui::Control&) { addReleaseObject(); });
  mainWindowOwned_->conditionSyncBtn->SetAction([this](ui::Control&) { openConditionSyncWindow(); });
  mainWindow_ = mainWindowOwned_.get();
  // Kept as the base for MainWindowTitle before openMainWindow replaces the live title; appending
  // the number to the live title on each opening would pile up suffixes.
  nibTitle_ = mainWindow_->Title();
  mainWindow_->awakeFromNib();
  CreateFinderImageView();
  // The window takes the view over; statusView_ is a plain pointer into it and is valid only as
  // long as the window keeps that view.
  statusView_ = static_cast<CFinderStatusLCDView*>(
      &mainWindow_->setFinderStatusView(std::make_unique<CFinderStatusLCDView>(ui::Rect{})));
  statusView_->awakeFromNib();
  RefreshStatusView();
  CreateBufferWindow();
  awakeFromNib();
}

void WindowsController::awakeFromNib() {
  m_CameraControllThread_ON = 1;
  imageBufferFlags_ = 0;
  LiningUpOfWindowFlag_ = TavrinController::GetIntValuePreferenceValueOfKey("LiningUpOfWindowFlag") != 0;
  m_BulbRelease = 0;
  m_RapidRelease = 0;
  m_releaseAlert = true;
  m_BulbOpen_ = 0;
  m_stopConditionWindowCheck = 0;
  // The polling thread is started before the window is built and may already be at work, so these
  // fields are changed through UpdateState.
  UpdateState([](CameraState& state) {
    state.NRProcessing = 0;
    state.SelfTimerProcessing = 0;
  });
  // On a first run this read also creates the default folder and stores its path.
  saveFolder_ = TavrinController::GetPreferenceValueOfKey("saveFolder").StringValue();
  if (mainWindow_ != nullptr) mainWindow_->setButtonEnabled(IsCameraConnected());
}

// Once the main window exists a further call does nothing. This also protects pollThread_, since
// assigning a new thread over one still joinable ends the program.
void WindowsController::openBundle() {
  if (mainWindow_ != nullptr) return;
  // Both flags are set before the thread starts: it must not find the stop value, and StopPolling
  // must not take a thread just started for one that has finished.
  threadON = 1;
  pollFinished_ = false;
  // The thread may run its first cycles before the window exists; the window work it
  // posts runs on the main thread after this call has built it.
  pollThread_ = std::thread([this] { cameraControllThreadMethod(); });
  LoadMainWindowNib();
}

std::string WindowsController::MainWindowTitle() const {
  return nibTitle_ + ":#" + std::to_string(usb_ID());
}

// The result is the name under which a frame is stored, for example "Main window #2". Changing one
// of these texts would cut windows off from the frames already kept under it, so they are not
// localized.
std::string WindowsController::WindowFrameName(WindowKind kind, int32_t bodyNumber) {
  const char* what = kind == WindowKind::kMain               ? "Main window"
                     : kind == WindowKind::kCaptureCondition ? "Capture conditions"
                     : kind == WindowKind::kBuffer           ? "Image buffer"
                                                             : "Screen";
  return std::string(what) + " #" + std::to_string(bodyNumber);
}

// Names the frame store first, then moves the window only if it is a CWindow that still counts as
// brand new; any other window stays where it is.
void WindowsController::PlaceWindow(ui::Window& window, WindowKind kind) {
  window.SetFrameAutosaveName(WindowFrameName(kind, usb_ID()));
  auto* framed = dynamic_cast<CWindow*>(&window);
  if (framed == nullptr || !framed->isBrandNew()) return;
  const auto [W, H] = TavrinController::GetScreenSize();
  // Body number 1 keeps the first place, each further number one step along the cascade.
  window.SetFrame(placement::Cascaded(window.Frame(), std::max(usb_ID() - 1, 0), {W, H}), false);
}

void WindowsController::openMainWindow() {
  if (mainWindow_ == nullptr) return;
  mainWindow_->SetTitle(MainWindowTitle());
  mainWindow_->statusBarView->setCameraName(cameraModelName());
  saveMode_ = MainWindow::StoredSaveMode();
  // The application's menu bar at the top of each main window (the placeholder's too); it
  // is part of the frame that is placed.
  mainWindow_->ShowMainMenu(true);
  PlaceWindow(*mainWindow_, WindowKind::kMain);
  mainWindow_->MakeKeyAndOrderFront();
  // Reopening the window must not start a second timer beside the running one; the destructor
  // stops this one.
  if (!displayTimer_) {
    displayTimer_ = ui::Timer::Schedule(0.6, true, [this](ui::Timer&) { displayTimer(); });
  }
}

// The capture-condition panel belongs to a camera: a controller without one opens none.
void WindowsController::openCaptureConditionWindow() {
  // The panel is built on the first opening and kept, so later openings only run Initialization
  // again and bring it to the front.
  if (!captureConditionOwned_) {
    if (!IsCameraConnected()) return;
    captureConditionOwned_ = std::make_unique<CaptureConditionWindow>(this, this);
    captureConditionWindow_ = captureConditionOwned_.get();
  }
  captureConditionOwned_->Initialization();
  // Applied after Initialization, so that the quiet state has the last word on the controls;
  // renameWindowTitle keeps the same order.
  if (m_controlsQuiet) captureConditionOwned_->DisableAllControll();
  m_panelReady = true;
  std::string title = "#" + std::to_string(usb_ID());
  // The space comes with the model name, so a body without one is titled "#2" with nothing
  // trailing.
  if (!cameraModelName().empty()) title += " " + cameraModelName();
  captureConditionWindow_->SetTitle(title);
  PlaceWindow(*captureConditionWindow_, WindowKind::kCaptureCondition);
  captureConditionWindow_->MakeKeyAndOrderFront();
}

void WindowsController::openBufferWindow() {
  // Only save mode 1 has a buffer window, so setSaveMode must store the new mode before it calls
  // this.
  if (saveMode_ != 1 || buffer_Window_ == nullptr) return;
  buffer_Window_->SetTitle(ui::LocalizedString("IDS_TITLE_BUFFER_PANEL") + "#" + std::to_string(usb_ID()));
  if (bufferThumbnailView_ != nullptr) bufferThumbnailView_->disableButton();
  PlaceWindow(*buffer_Window_, WindowKind::kBuffer);
  buffer_Window_->MakeKeyAndOrderFront();
}

namespace {

// The thumbnail view's way to its controller. Each request holds the controller for its
// duration, so a camera removed during a save panel finishes on a live controller.
class ControllerThumbnailOwner : public BufferThumbnailOwner {
 public:
  // The reference is weak because the controller owns this object; a shared one would form a ring
  // and neither would ever be freed.
  explicit ControllerThumbnailOwner(std::weak_ptr<WindowsController> wc) : wc_(std::move(wc)) {}
  bool IsCameraConnected() const override {
    auto wc = wc_.lock();
    return wc && wc->IsCameraConnected();
  }
  int32_t IsImageBuffer() const override {
    auto wc = wc_.lock();
    // With the controller gone the answer is that nothing is buffered.
    return wc ? wc->IsImageBuffer() : 0;
  }
  void getImage_bufferMode(int32_t n) override {
    if (auto wc = wc_.lock()) wc->getImage_bufferMode(n);
  }
  void ClearImageBuffer2(int32_t n) override {
    if (auto wc = wc_.lock()) wc->ClearImageBuffer2(n);
  }
  int32_t ClearImageBuffer(int32_t n) override {
    auto wc = wc_.lock();
    // The same -1 that the controller itself returns when it has no camera.
    return wc ? wc->ClearImageBuffer(n) : -1;
  }

 private:
  std::weak_ptr<WindowsController> wc_;
};

}  // namespace

void WindowsController::CreateBufferWindow() {
  if (buffer_Window_ != nullptr) return;
  // Three columns of thumbnails in a 520-point document, a scroll bar beside it, and the
  // three buttons under it.
  constexpr double kWidth = 540, kHeight = 330, kButtons = 44;
  bufferWindowOwned_ = std::make_unique<CWindow>(ui::Rect{80, 80, kWidth, kHeight},
                                                 ui::kTitled | ui::kClosable | ui::kMiniaturizable);
  bufferWindowOwned_->setWindowsController(this);  // the menus act on its camera
  buffer_Window_ = bufferWindowOwned_.get();
  // weak_from_this yields an empty pointer unless a shared_ptr already holds the controller, so
  // this cannot run from the constructor: the thumbnail view and the buttons would then reach no
  // controller.
  bufferThumbnailOwner_ = std::make_unique<ControllerThumbnailOwner>(weak_from_this());
  ui::View& content = buffer_Window_->ContentView();
  // With y going up, the buttons take the lowest 44 points and the scroll view the 286 above them.
  auto& scroll = content.Add<ui::ScrollView>(ui::Rect{0, kButtons, kWidth, kHeight - kButtons});
  auto view = std::make_unique<CBufferThumbnailView>(ui::Rect{0, 0, 520, kHeight - kButtons},
                                                     bufferThumbnailOwner_.get());
  // Taken before the move below, which leaves the local pointer empty while the scroll view owns
  // the thumbnails.
  bufferThumbnailView_ = view.get();
  scroll.SetDocumentView(std::move(view));
  CBufferThumbnailView* v = bufferThumbnailView_;
  // The three buttons stand in a row with gaps of 10 points: 10 to 160, 170 to 340 and 350 to 530.
  // They belong to the content view; the thumbnail view only points to them.
  v->allCheckBt = &content.Add<ui::Button>(ui::Rect{10, 8, 150, 28}, ui::LocalizedString("IDS_BTB_CHECKALL"));
  v->saveBt = &content.Add<ui::Button>(ui::Rect{170, 8, 170, 28}, ui::LocalizedString("IDS_BTB_SAVEBUFF"));
  v->deleteBt = &content.Add<ui::Button>(ui::Rect{350, 8, 180, 28}, ui::LocalizedString("IDS_BTB_DELBUFF"));
  // Each action holds the controller while it runs (a save panel turns the event loop).
  std::weak_ptr<WindowsController> self = weak_from_this();
  // The last reference, should the camera have gone meanwhile, is let go at a later turn of
  // the loop, never inside the button's own action.
  auto hold = [self](void (CBufferThumbnailView::*action)(), CBufferThumbnailView* view) {
    return [self, action, view](ui::Control&) {
      if (auto keep = self.lock()) {
        (view->*action)();
        // The reference is moved, not copied, so none is left in this scope and the posted one
        // outlives the action.
        ui::PostToMain([keep = std::move(keep)]() mutable { keep.reset(); });
      }
    };
  };
  v->allCheckBt->SetAction(hold(&CBufferThumbnailView::allCheck, v));
  v->saveBt->SetAction(hold(&CBufferThumbnailView::saveImage, v));
  v->deleteBt->SetAction(hold(&CBufferThumbnailView::clearImage, v));
  // Comes last, when the view's button pointers and their actions are in place.
  v->awakeFromNib();
}

void WindowsController::openScreenWindow() {
  CreateScreenWindow();
  // CreateScreenWindow may leave no window behind, and then there is nothing to title or place.
  if (screenWindow_ == nullptr) return;
  std::string title = ui::LocalizedString("IDS_TITLE_FLOATING_SCREEN") + "#" + std::to_string(usb_ID());
  if (!cameraModelName().empty()) title += " " + cameraModelName();
  screenWindow_->SetTitle(title);
  PlaceWindow(*screenWindow_, WindowKind::kScreen);
  screenWindow_->MakeKeyAndOrderFront();
}

// Called after the body's number has changed. It moves the frame names first, then writes the new
// number into the titles of whichever windows exist.
void WindowsController::renameWindowTitle() {
  const std::string n = std::to_string(usb_ID());
  // The frames are kept under the new number from now on, where the windows are now.
  const std::pair<ui::Window*, WindowKind> framed[] = {{mainWindow_, WindowKind::kMain},
                                                       {captureConditionWindow_, WindowKind::kCaptureCondition},
                                                       {buffer_Window_, WindowKind::kBuffer},
                                                       {screenWindow_, WindowKind::kScreen}};
  for (const auto& [window, kind] : framed) {
    // A window without a frame name has not been through PlaceWindow yet; it gets its name, with
    // the number then current, when it is opened.
    if (window == nullptr || window->FrameAutosaveName().empty()) continue;
    window->SetFrameAutosaveName(WindowFrameName(kind, usb_ID()));
    // Saved at once, so that a frame stored earlier for another body under this number does not
    // stay in force. Going from 1 to 3, the main window's present place is written under "Main
    // window #3".
    window->SaveFrameUsingName(window->FrameAutosaveName());
  }
  if (mainWindow_ != nullptr) mainWindow_->SetTitle(std::string(kProductTitle) + ":#" + n);
  std::string suffix = cameraModelName().empty() ? "" : " " + cameraModelName();
  if (captureConditionOwned_) {
    captureConditionOwned_->SetTitle("#" + n + suffix);
    captureConditionOwned_->Initialization();
    if (m_controlsQuiet) captureConditionOwned_->DisableAllControll();
  }
  if (buffer_Window_ != nullptr)
    buffer_Window_->SetTitle(ui::LocalizedString("IDS_TITLE_BUFFER_PANEL") + "#" + n);
  if (screenWindow_ != nullptr)
    screenWindow_->SetTitle(ui::LocalizedString("IDS_TITLE_FLOATING_SCREEN") + "#" + n + suffix);
}

void WindowsController::RefreshStatusView() { RefreshStatusView(Snapshot()); }

void WindowsController::RefreshStatusView(const CameraState& state) {
  // The connection has to be checked here, because isZB617 answers true without a camera and would
  // pick a block that means nothing.
  if (statusView_ == nullptr || !IsCameraConnected()) return;  // without a model: blank
  if (isZB617()) {
    statusView_->setInternalInfo617(state.info617);
  } else if (isZB638()) {
    statusView_->setInternalInfo638(state.info638);
  }
  statusView_->setSCustomFunctionData617(&mCustomFunctionData617_);
  statusView_->SetNeedsDisplay();
}

void WindowsController::displayTimer() {
  // A braced list in a range loop needs one element type, hence the cast of the main window's more
  // specific pointer.
  for (ui::Window* w : {static_cast<ui::Window*>(mainWindow_), screenWindow_, captureConditionWindow_}) {
    if (w != nullptr) w->Display();
  }
}

void WindowsController::LiningUpOfWindow(int32_t flag) {
  // Clearing the flag only stops later lining up; windows already moved stay where they are.
  LiningUpOfWindowFlag_ = flag != 0;
  DoLiningUpOfWindow();
}

void WindowsController::DoLiningUpOfWindow() {
  if (!LiningUpOfWindowFlag_ || mainWindow_ == nullptr) return;
  const ui::Rect f = mainWindow_->Frame();
  const auto [W, H] = TavrinController::GetScreenSize();
  const ui::Size screen{W, H};
  // Each window's first choice is its own side of the main window; where the screen has no
  // room there it takes another side that is free, and at worst it is moved onto the screen.
  std::vector<ui::Rect> taken{f};
  if (captureConditionWindow_ != nullptr) {
    const ui::Rect p = captureConditionWindow_->Frame();
    // Screen y grows upward, so "under" means subtracting the height. With the main window at
    // (100, 400), 600 by 300, a panel of 300 by 200 is tried at (100, 200), then (700, 500), then
    // (-200, 500), the last of which is off the screen.
    const ui::Rect place = placement::FirstFitting(
        {{f.x, f.y - p.height, p.width, p.height},           // under the main window
         {f.MaxX(), f.MaxY() - p.height, p.width, p.height},  // to its right, tops level
         {f.x - p.width, f.MaxY() - p.height, p.width, p.height}},
        taken, screen);
    captureConditionWindow_->SetFrame(place, false);
    // Added to the main window's frame so that the buffer window avoids the panel as well.
    taken.push_back(place);
  }
  if (buffer_Window_ != nullptr) {
    const ui::Rect b = buffer_Window_->Frame();
    // The left side comes first here and last for the panel, so with enough room the two do not
    // compete for a place.
    const ui::Rect place = placement::FirstFitting(
        {{f.x - b.width, f.MaxY() - b.height, b.width, b.height},  // to the left, tops level
         {f.MaxX(), f.MaxY() - b.height, b.width, b.height},
         {f.x, f.y - b.height, b.width, b.height}},
        taken, screen);
    buffer_Window_->SetFrame(place, false);
  }
}

// The companion windows are raised first and the main window last, so it ends up in front of them.
// Closed companions stay closed.
void WindowsController::makeMainWindow() {
  for (ui::Window* w : {captureConditionWindow_, buffer_Window_}) {
    if (w != nullptr && w->IsVisible()) w->OrderFront();
  }
  showMainWindow();
}

// A visible window is only raised and made main; a closed one is opened again without PlaceWindow,
// which leaves its frame alone.
void WindowsController::showMainWindow() {
  if (mainWindow_ == nullptr) return;
  if (mainWindow_->IsVisible()) {
    mainWindow_->OrderFront();
    mainWindow_->MakeMainWindow();
  } else {
    mainWindow_->MakeKeyAndOrderFront();  // where it was closed
  }
}

// ---- Save mode ---------------------------------------------------------------------------

bool WindowsController::setSaveMode(int32_t mode) {
  // False stands for a mode out of range or a declined question; in both cases the mode, the shots
  // and the windows are left as they were.
  if (mode < 0 || mode > 2) return false;
  // Shots kept in the camera (buffer mode, or a declined panel) go with the change: ask first.
  if (imageBufferFlags_ != 0) {
    // With several bodies the question names the one whose shots would go (a timer dialog
    // opened on one body switches them all).
    const TavrinController* app = s_TavrinController.load();
    const std::string question =
        app != nullptr && app->windowsControllersCount() > 1
            ? ui::FormatText(ui::LocalizedString("IDS_ASK_DELETE_BUFFER_OF"), {usb_ID()})
            : ui::LocalizedString("IDS_ASK_DELETE_BUFFER");
    // Must come before the first change below, since clearing the camera's buffer cannot be taken
    // back.
    if (!AskOkCancel(question)) return false;
  }
  // The camera side is asked separately from imageBufferFlags_, so the clear command goes out only
  // when IsImageBuffer reports something, while the local flags are reset either way.
  if (IsImageBuffer() != 0) ClearImageBuffer(254);
  imageBufferFlags_ = 0;
  if (bufferThumbnailView_ != nullptr) bufferThumbnailView_->clearAllImage();
  if (m_keptAfterFailure != 0) m_retryFailed = true;  // failed shots are tried in the new mode
  saveMode_ = mode;
  // The key carries no body number: the stored mode is one value for the whole application, though
  // each controller has its own saveMode_.
  ui::UserDefaults::Standard().SetInteger("saveMode", mode);
  if (mainWindow_ != nullptr) mainWindow_->setSaveMode(mode);
  if (mode != 1) {
    if (buffer_Window_ != nullptr) buffer_Window_->Close();
  } else if (IsCameraConnected()) {
    // saveMode_ is already 1 here, which openBufferWindow requires.
    openBufferWindow();
  }
  return true;
}

// ---- Session end, sleep and wake ---------------------------------------------------------

void WindowsController::threadOFF() {
  {
    // The flag changes under the mutex that goes with the wake condition. Otherwise a thread that
    // had just read the old value and was about to wait could miss the notification and sleep on.
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    threadON = 0;
  }
  m_wake.notify_all();
}

bool WindowsController::IsPolling() const { return !pollFinished_; }

// Asks the thread to end and returns once it has. A second call finds nothing to join and returns
// early, so the destructor can call this after an earlier stop. It must not run on the polling
// thread, which cannot join itself.
void WindowsController::StopPolling() {
  threadOFF();
  if (!pollThread_.joinable()) return;
  // The thread may be waiting for the main thread (a status read it posted work around);
  // keep the loop turning until it has ended.
  if (ui::IsMainThread()) {
    // Joining straight away on the main thread could lock both up, each waiting for the other. The
    // join afterwards is short, because the thread has already reported its end.
    ui::WaitWhilePumping([this] { return pollFinished_.load(); });
  }
  pollThread_.join();
}

bool WindowsController::disconnectCamera() {
  // False means only that the user declined. True is returned even without a camera, and whatever
  // DisConnect reports.
  if (!AskOkCancel(ui::FormatText(ui::LocalizedString("IDS_ASK_DISCONNECT"), {usb_ID()}))) return false;
  if (auto access = mCameraAccess()) {
    access->SetMeasuringState(0);
    access->DisConnect();
  }
  return true;
}

// Does the same two steps without the question, measuring off before the connection is dropped,
// and hands back the result of DisConnect. No camera counts as 0.
int32_t WindowsController::closeCameraWithNoMessage() {
  auto access = mCameraAccess();
  if (!access) return 0;
  access->SetMeasuringState(0);
  return access->DisConnect();
}

// Dialogs and timer runs are ended before the windows, and the main window goes last. The windows
// are closed, not destroyed, so the pointers stay set.
void WindowsController::closeAllWindow() {
  m_BulbRelease = 0;
  // A setting dialog of this camera ends its modal run; the timer dialogs close and give
  // every camera its save mode back.
  if (m_runningDialog != nullptr) {
    if (ui::Application* app = ui::Application::Shared()) app->AbortModal();
  }
  EndTimerSeries();
  closeTimerWindow();
  closeBubleTimerWindow();
  for (ui::Window* w : {screenWindow_, captureConditionWindow_, buffer_Window_,
                        static_cast<ui::Window*>(mainWindow_)}) {
    if (w != nullptr && w->IsVisible()) w->Close();
  }
}

void WindowsController::alertCloseCamera() {
  const int32_t number = usb_ID();
  // The block captures the number by value and not this, because the controller may be gone by the
  // time the main thread runs it.
  ui::PostToMain([number] {
    ui::AlertSpec alert;
    alert.message = ui::FormatText(ui::LocalizedString("IDS_ERR_CONNECT_STATE"), {number});
    alert.buttons = {ui::LocalizedString("OK")};
    // Set only while the alert is up; the cameras are looked for again after it has been
    // dismissed.
    s_ShowCloaseCameraAlertBox = true;
    ui::RunAlert(alert);
    s_ShowCloaseCameraAlertBox = false;
    if (TavrinController* app = s_TavrinController.load()) {
      app->InitializeCameraAccessWithDelayOpenMainWindow();
    }
  });
}

// The flag is cleared before the camera is touched. The thread itself is not ended: threadON stays
// as it is, and waking needs no new thread.
void WindowsController::systemWillSleep() {
  m_CameraControllThread_ON = 0;
  if (auto access = mCameraAccess()) {
    access->SetMeasuringState(0);
    access->SetCameraConnection(0);
  }
}

// Without a camera the flag is set again at once. With one, access is set up first, then measuring
// is turned on, then the task is started.
void WindowsController::systemDidWakeup() {
  auto access = mCameraAccess();
  if (!access) {
    m_CameraControllThread_ON = 1;
    return;
  }
  access->InitCameraAccess();
  access->SetMeasuringState(1);
  // On any result other than 0 the flag stays 0 until another call sets it, as changeUSBID does
  // when it ends.
  if (access->StartDSPTask(2) == 0) m_CameraControllThread_ON = 1;
}

// ---- Camera --------------------------------------------------------------------------------

void WindowsController::setCVelmorCameraAccess(std::shared_ptr<CVelmorCameraAccess> access) {
  // Read before the move below, after which the parameter is empty.
  const bool connected = access != nullptr;
  {
    std::lock_guard<std::mutex> lock(m_accessMutex);
    mCameraAccess_ = std::move(access);
  }
  // Done after the lock is released: mCameraAccess takes the same mutex, which is not recursive,
  // so a query from inside the window's code would block forever.
  if (mainWindow_ != nullptr) mainWindow_->setButtonEnabled(connected);
}

// Returns a counted copy, so the object outlives the call of whoever asked even if the camera is
// replaced meanwhile. Callers take one copy and work on it throughout; asking twice could give two
// different cameras.
std::shared_ptr<CVelmorCameraAccess> WindowsController::mCameraAccess() const {
  std::lock_guard<std::mutex> lock(m_accessMutex);
  return mCameraAccess_;
}

io_service_t WindowsController::IO_object() const {
  auto access = mCameraAccess();
  return access ? access->GetServiceObject() : 0;
}

// The name is copied under the lock, so a reader on another thread cannot see it half changed.
std::string WindowsController::cameraModelName() const {
  std::lock_guard<std::mutex> lock(m_nameMutex);
  return cameraModelName_;
}

void WindowsController::setCameraModelName(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_nameMutex);
  cameraModelName_ = name;
}

// Returns -1 without a camera, otherwise the result of SetUSBID once the camera is no longer busy.
// The control flag is 0 during the change and goes back to 1 on either path, and task 2 is started
// even when the number was refused. Titles and frame names are not touched; renameWindowTitle does
// that.
int32_t WindowsController::changeUSBID(int32_t number) {
  m_CameraControllThread_ON = 0;
  int32_t result = -1;
  if (auto access = mCameraAccess()) {
    access->StartDSPTask(1);
    result = RepeatWhileBusy([&] { return access->SetUSBID(number); });
    access->StartDSPTask(2);
  }
  m_CameraControllThread_ON = 1;
  return result;
}

// Without a camera both model questions answer true, so code that asks this one first takes the
// ZB617 branch. Callers for whom that would be wrong look at the access object themselves.
bool WindowsController::isZB617() const {
  auto access = mCameraAccess();
  return access ? access->isZB617() : true;
}

bool WindowsController::isZB638() const {
  auto access = mCameraAccess();
  return access ? access->isZB638() : true;
}

int32_t WindowsController::ClearImageBuffer(int32_t index) {
  auto access = mCameraAccess();
  if (!access) return -1;
  return RepeatWhileBusy([&] { return access->ClearImageBuffer(index); });
}

// ---- Shot names and cache files ------------------------------------------------------------

std::string WindowsController::defaultSaveFileName(const std::string& folder, int32_t fileType) const {
  return shotnames::NumberedName(folder, fileType, usb_ID());
}

// The folder is left unnamed because the buffer-mode name depends on the file type alone.
std::string WindowsController::defaultSaveBufferFileName(const std::string&, int32_t fileType) const {
  return shotnames::BufferModeName(fileType);
}

std::string WindowsController::finderImagePath() const { return shotnames::FinderImagePath(usb_ID()); }

std::string WindowsController::bufferImagePath(int32_t bufferNumber) const {
  return shotnames::BufferImagePath(usb_ID(), bufferNumber);
}

// ---- Display settings --------------------------------------------------------------------

void WindowsController::closeScreenWindow() {
  if (screenWindow_ != nullptr) screenWindow_->Close();
}

// Before the window exists the answer comes from the controller's own member.
bool WindowsController::isToolBarShow() const {
  return mainWindow_ != nullptr ? mainWindow_->isToolBarShow() : isToolBarShow_;
}

bool WindowsController::isStatusBarShow() const {
  return mainWindow_ != nullptr ? mainWindow_->isStatusBarShow() : isStatusBarShow_;
}

void WindowsController::toolBar() {
  if (mainWindow_ != nullptr) mainWindow_->toolBar();
}

void WindowsController::statusBar() {
  if (mainWindow_ != nullptr) mainWindow_->statusBar();
}

void WindowsController::hideFinderPreview() {
  if (mainWindow_ != nullptr) mainWindow_->hideFinderPreview();
}

void WindowsController::showFinderPreview() {
  if (mainWindow_ != nullptr) mainWindow_->showFinderPreview();
}

// ---- Camera buttons, linked release, queries ------------------------------------------------

std::string WindowsController::lensName() {
  CameraState state = Snapshot();
  // Neither value above zero means the lens is not known yet, and only then is the camera asked.
  // Later calls answer from the state.
  if (state.lenzShubetu <= 0 && state.lenzNo <= 0) {
    if (auto access = mCameraAccess()) {
      // Starts zeroed, so if the read fills in nothing both values stay 0 and the next call asks
      // again.
      SLensInfo lens{};
      RepeatWhileBusy([&] { return access->GetLensInformation(&lens); });
      // Only the low four bits of the kind and the low eight of the number count: a kind of 53
      // becomes 5, a number of 300 becomes 44.
      state.lenzShubetu = lens.kind & 15;
      state.lenzNo = lens.lensNumber & 255;
      // Writes back these two fields and not the whole snapshot, which would undo changes made to
      // the state since it was taken.
      UpdateState([&state](CameraState& s) {
        s.lenzShubetu = state.lenzShubetu;
        s.lenzNo = state.lenzNo;
      });
    }
  }
  return GetLenzname(state.lenzShubetu, state.lenzNo);
}

void WindowsController::DoAF() { _DoReleaseMode(1); }

void WindowsController::DoAELock() {
  if (auto access = mCameraAccess()) access->DoAELockButton();
}

void WindowsController::DoGreen() {
  if (auto access = mCameraAccess()) access->DoGreenButton();
}

void WindowsController::SetAFArea(int32_t point) {
  if (!isAFSelectEnabled()) return;
  if (auto access = mCameraAccess()) access->SetAFArea(point);
}

// Each call switches membership over. The flag and the list change together, so the controller is
// listed at most once.
void WindowsController::addReleaseObject() {
  releaseRendo_ = !releaseRendo_;
  auto& members = s_ReleaseTargetController();
  if (releaseRendo_) {
    members.push_back(this);
  } else {
    std::erase(members, this);
  }
  // The button is set from the flag, so it shows the right state even when the call did not come
  // from a click on it.
  if (mainWindow_ != nullptr) {
    mainWindow_->ReleaseRendo_Bt->SetIntValue(releaseRendo_ ? 1 : 0);
    mainWindow_->ReleaseRendo_Bt->SetState(releaseRendo_ ? 1 : 0);
  }
}

namespace {

// A button that was never created counts as disabled. The queries below test the window first, so
// they answer false before it is built.
bool Enabled(const ui::View* view) { return view != nullptr && view->IsEnabled(); }

}  // namespace

bool WindowsController::isAFBtnEnabled() const { return mainWindow_ && Enabled(mainWindow_->AF_Bt); }
bool WindowsController::isAELockBtnEnabled() const { return mainWindow_ && Enabled(mainWindow_->AEL_Bt); }
bool WindowsController::isGreenBtnEnabled() const { return mainWindow_ && Enabled(mainWindow_->Green_Bt); }
bool WindowsController::isDetailSettingBtnEnabled() const {
  return mainWindow_ && Enabled(mainWindow_->DetailSetting_Bt);
}
bool WindowsController::isCustomFuncBtnEnabled() const {
  return mainWindow_ && Enabled(mainWindow_->customFunc_Bt);
}
bool WindowsController::IsSaveModeBtnEnable() const {
  return mainWindow_ && Enabled(mainWindow_->saveModeButton);
}

// The model's block decides, the Z63R's also without a camera.
bool WindowsController::IsAFManual() const {
  auto access = mCameraAccess();
  // The && binds tighter than the ?:, so the ZB617 block is read only with a camera of that model;
  // otherwise the other block decides. An afMode of 0 counts as manual.
  return (access && access->isZB617() ? mInternalInfo617().modeSettingInfo.afMode
                                      : mInternalInfo638().modeSettingInfo.afMode) == 0;
}

bool WindowsController::isBubleMode() const {
  auto access = mCameraAccess();
  // Unlike IsAFManual this needs a camera: without one the answer is false, whatever exposure mode
  // was last recorded.
  if (!access) return false;
  return (access->isZB617() ? mInternalInfo617().modeSettingInfo.curExposureMode
                            : mInternalInfo638().modeSettingInfo.curExposureMode) == 7;
}

bool WindowsController::isContiDrive() const {
  const int32_t mode = driveMode_;
  // Without a camera this branch is taken, so only drive mode 1 counts. Mode 6 counts for the
  // ZB638 alone.
  if (isZB617()) return mode == 1;
  if (isZB638()) return mode == 1 || mode == 6;
  return false;
}

int32_t WindowsController::aeLock() const {
  auto access = mCameraAccess();
  if (!access) return 0;
  const int32_t other = access->isZB617() ? mInternalInfo617().aeInfo.calcOtherExposureInfo
                                          : mInternalInfo638().aeInfo.calcOtherExposureInfo;
  // Takes bit 3 as 0 or 1: a value of 10 gives 1, a value of 7 gives 0.
  return (other >> 3) & 1;
}

bool WindowsController::IsCaptureConditionWidowVisible() const {
  return captureConditionWindow_ != nullptr && captureConditionWindow_->IsVisible();
}

void WindowsController::DoCaptureConditionWindow() {
  // Visibility decides and not existence, since a closed panel is kept and can be shown again.
  if (IsCaptureConditionWidowVisible()) {
    closeCaptureConditionWindow();
  } else {
    openCaptureConditionWindow();
  }
}

void WindowsController::closeCaptureConditionWindow() {
  if (captureConditionWindow_ != nullptr) captureConditionWindow_->Close();
}
