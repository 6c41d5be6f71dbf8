// The per-camera window controller: the camera's access object, windows, status polling.
//
// One WindowsController exists for every registered camera body, and one without a camera
// owns the placeholder main window. The controller shares ownership of its camera access
// object, so a command or status read already running when the camera goes away finishes
// on a live object. Its status-polling thread reads the camera's status block every 0.25 s
// into one state record (CameraState) that the views and the main thread only ever get
// copies of (never the block by address); everything that touches a window runs on the
// main thread (the polling thread posts that work there).
//
// Methods run on the main thread unless they say "any thread".
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BodyNumberSettingDialog.h"
#include "CCustomFuncWindow.h"
#include "CameraRecords.h"
#include "CaptureConditionWindow.h"
#include "DetailSettingWindow.h"
#include "FinderImageView.h"
#include "IOKitStandIn.h"
#include "MainWindow.h"
#include "ManualWhiteBalanceWindow.h"
#include "ReleaseButton.h"
#include "TimeSettingWindow.h"
#include "TimerWindow.h"
#include "UserModeSettingWindow.h"

class BubleTimerWindow;
class BufferThumbnailOwner;
class CBufferThumbnailView;
class ConditionSyncWindow;
class CVelmorCameraAccess;
class CWindow;
class SettingDialogWindow;
class CFinderStatusLCDView;

namespace ui {
struct PanelResult;
struct SavePanelSpec;
class Timer;
class Window;
}  // namespace ui

// The views and dialogs reach their controller only through the narrow interfaces below,
// each declared beside the view or dialog that uses it.
class WindowsController : public MainWindowOwner,
                          public ReleaseController,
                          public FinderImageViewOwner,
                          public CaptureConditionOwner,
                          public BodyNumberOwner,
                          public CustomFuncOwner,
                          public DetailSettingOwner,
                          public TimeSettingOwner,
                          public UserModeSettingOwner,
                          public ManualWhiteBalanceOwner,
                          public TimerDialogOwner,
                          public std::enable_shared_from_this<WindowsController> {
 public:
  WindowsController();  // the defaults of a new controller (init)
  // Stops and joins the polling thread.
  ~WindowsController() override;
  WindowsController(const WindowsController&) = delete;
  WindowsController& operator=(const WindowsController&) = delete;

  // ---- Windows ----
  // Builds the main window (the "MainWindow" layout) with this controller as owner, then
  // finishes the defaults (awakeFromNib).
  void LoadMainWindowNib();
  void awakeFromNib();
  // Starts the polling thread, then loads the main window; nothing when it exists.
  void openBundle();
  void openMainWindow();
  void openCaptureConditionWindow();
  void openBufferWindow();
  void openScreenWindow();
  void renameWindowTitle();
  void displayTimer();
  // Hands the status view a copy of the last status block of the camera's model and asks
  // for a redraw (nothing without a camera: the view stays blank).
  void RefreshStatusView();
  CFinderStatusLCDView* statusView() const { return statusView_; }
  void LiningUpOfWindow(int32_t flag);
  // With lining up on: the capture-condition window under the main window and the
  // image-buffer window to its left, each moved to another side of it (or onto the screen)
  // where the screen has no room there.
  void DoLiningUpOfWindow() override;
  // Brings the camera's windows to the front and makes its main window the main window,
  // showing it again when the user had closed it.
  void makeMainWindow();
  // Shows the main window again (closed by the user) in front, as the main window.
  void showMainWindow();
  // The names under which the frames of the camera's windows are kept in the preferences:
  // one per window and body number, so that each body's windows come back where they were.
  enum class WindowKind { kMain, kCaptureCondition, kBuffer, kScreen };
  static std::string WindowFrameName(WindowKind kind, int32_t bodyNumber);
  MainWindow* mainWindow() const { return mainWindow_; }
  void setMainWindow(MainWindow* window) { mainWindow_ = window; }
  ui::Window* captureConditionWindow() const { return captureConditionWindow_; }
  // The capture-condition panel, made when it is first opened with a camera; null before.
  CaptureConditionWindow* captureConditionPanel() const { return captureConditionOwned_.get(); }
  ui::Window* bufferWindow() const { return buffer_Window_; }
  CBufferThumbnailView* bufferThumbnailView() const { return bufferThumbnailView_; }
  ui::Window* screenWindow() const { return screenWindow_; }
  // The main window's title as the open operation set it, e.g. "VELMOR Tavrin:#7".
  std::string MainWindowTitle() const;

  // ---- Save mode ----
  // False when the user refused to delete the images kept in the camera.
  bool setSaveMode(int32_t mode) override;
  void setSingleMode() { setSaveMode(0); }
  void setBufferMode() { setSaveMode(1); }
  void setAutoMode() { setSaveMode(2); }
  int32_t saveMode() const { return saveMode_; }

  // ---- Session end, sleep, wake ----
  void threadOFF();  // any thread: the polling thread ends after its current cycle
  void CameraControllThread_ON() override { m_CameraControllThread_ON = 1; }
  void CameraControllThread_OFF() override { m_CameraControllThread_ON = 0; }
  // threadOFF, then waits (the main loop turning) until the polling thread has ended.
  void StopPolling();
  bool IsPolling() const;  // the polling thread runs
  // Asks the user; when confirmed turns metering and the connection off. True: confirmed.
  bool disconnectCamera();
  // Metering off, then the result of DisConnect; 0 without a camera.
  int32_t closeCameraWithNoMessage();
  void closeAllWindow() override;
  // Shows the camera-removed alert once the current main-loop work is done; cameras that
  // arrive while it is up are registered when it is dismissed.
  void alertCloseCamera() override;
  void systemWillSleep();
  void systemDidWakeup();

  // ---- Camera ----
  // Stores the access object (or none) and enables the main window's buttons to match.
  void setCVelmorCameraAccess(std::shared_ptr<CVelmorCameraAccess> access);
  std::shared_ptr<CVelmorCameraAccess> mCameraAccess() const override;  // any thread
  bool IsCameraConnected() const override { return mCameraAccess() != nullptr; }
  io_service_t IO_object() const;
  int32_t usb_ID() const override { return usb_ID_; }  // any thread
  void setUSB_ID(int32_t number) override { usb_ID_ = number; }
  std::string cameraModelName() const override;
  void setCameraModelName(const std::string& name);
  // Writes the body number into the camera, polling paused meanwhile: 0 when the camera
  // took it, its status otherwise (-1 without a camera).
  int32_t changeUSBID(int32_t number) override;
  bool isZB617() const override;  // both true without a camera
  bool isZB638() const;
  int32_t ClearImageBuffer(int32_t index);  // 254: every image; -1 without a camera

  // ---- Status (any thread) ----
  // The camera's state as one status read left it: the block of the model read and what was
  // derived from that block. The controller changes it only as a whole, under one mutex;
  // everyone else works on copies, so the fields of a copy always belong to one read.
  struct CameraState {
    uint64_t reads = 0;           // status reads taken into the record; 0 before the first
    uint64_t polls = 0;           // polling cycles whose read and checks are done
    SInternalInfo617 info617{};   // last block read from a Z41R
    SInternalInfo638 info638{};   // last block read from a Z63R
    int32_t NRProcessing = 0;     // 1: noise reduction runs (or a bulb exposure is open)
    int32_t SelfTimerProcessing = 0;  // 1: the self-timer runs
    int32_t afMode = 0;           // 0: manual focus
    // The lens as last taken from a block (not while an image is fetched) or read from the
    // camera; kind and number both 0: no lens.
    int32_t lenzShubetu = 0;
    int32_t lenzNo = 0;
  };
  CameraState Snapshot() const;
  SInternalInfo617 mInternalInfo617() const override;  // copies of the last status blocks
  SInternalInfo638 mInternalInfo638() const override;
  int32_t WhiteBalanceMode() const;
  int32_t imageBufferFlags() const;  // of the cached block
  int32_t IsImageBuffer() const { return imageBufferFlags_; }  // images kept in the camera
  void setImageBufferFlags(int32_t flags) { imageBufferFlags_ = flags; }
  uint64_t PollCount() const { return Snapshot().polls; }  // completed polling cycles
  bool m_BulbOpen() const { return m_BulbOpen_ != 0; }
  bool m_IsImageGettingProcess() const { return m_IsImageGettingProcess_ != 0; }
  bool isCameraDateSettingMenuEnabled() const { return isCameraDateSettingMenuEnabled_ != 0; }
  bool isBodyNumberSettingMenuEnabled() const { return isBodyNumberSettingMenuEnabled_ != 0; }
  bool isManualWhiteBalanceMenuEnabled() const { return isManualWhiteBalanceMenuEnabled_ != 0; }
  bool isUserModeSettingMenuEnabled() const { return isUserModeSettingMenuEnabled_ != 0; }
  bool isAFSelectEnabled() const override { return isAFSelectEnabled_ != 0; }
  int32_t NRProcessing() const { return Snapshot().NRProcessing; }
  int32_t SelfTimerProcessing() const { return Snapshot().SelfTimerProcessing; }
  int32_t lenzShubetu() const { return Snapshot().lenzShubetu; }
  int32_t lenzNo() const { return Snapshot().lenzNo; }
  // YES disables, NO enables, the controls a fetched image must not meet (save mode, AF,
  // AE lock, green, detail and custom-function buttons) and sets the menu flags to the
  // opposite. Any thread: the controls change on the main thread.
  void DisableImageProcessingFunc(bool disable);
  // The status bar names the file being saved and the progress indicator turns (a name);
  // or both return to camera and lens (empty). Any thread; the widgets change on the main one.
  void ShowTransfer(const std::string& fileName);
  void reset_TimerCaptureCount() override { m_timerCaptureCount_ = 0; }
  int32_t m_timerCaptureCount() const override { return m_timerCaptureCount_; }
  // Refreshes the lens fields from the cached block and shows them (posted to the main
  // thread when called elsewhere).
  void GetLenzInfo();

  // The lens's name, reading the lens record first when no lens is known yet.
  std::string lensName() override;

  // ---- Camera buttons, linked release, queries ----
  // One autofocus without exposure on this camera only (release mode 1).
  void DoAF();
  void DoAELock();
  void DoGreen();
  void SetAFArea(int32_t point) override;  // only while the AF point may be chosen
  // Toggles this camera's membership in linked release.
  void addReleaseObject();
  bool releaseRendo() const override { return releaseRendo_; }
  bool isAFBtnEnabled() const;
  bool isAELockBtnEnabled() const;
  bool isGreenBtnEnabled() const;
  bool isDetailSettingBtnEnabled() const;
  bool isCustomFuncBtnEnabled() const;
  bool IsSaveModeBtnEnable() const;
  bool IsAFManual() const;
  bool isBubleMode() const override;
  bool isContiDrive() const override;
  int32_t aeLock() const;
  void setDriveMode(int32_t mode) { driveMode_ = mode; }  // as the condition check saw it
  static int32_t isImageBufferUsed(int32_t bit, int32_t flags) { return (flags >> (bit & 31)) & 1; }
  void test() { systemDidWakeup(); }
  bool IsCaptureConditionWidowVisible() const;
  void DoCaptureConditionWindow();
  void closeCaptureConditionWindow();

  // ---- Shot names and cache files (any thread) ----
  std::string defaultSaveFileName(const std::string& folder, int32_t fileType) const override;
  std::string defaultSaveBufferFileName(const std::string& folder, int32_t fileType) const;
  std::string finderImagePath() const;
  std::string bufferImagePath(int32_t bufferNumber) const;

  // ---- Display settings ----
  bool isFinderDetailedInformation() const { return isFinderDetailedInformation_; }
  bool isFinderSimpleInformation() const { return isFinderSimpleInformation_; }
  void setIsFinderDetailedInformation(bool on) { isFinderDetailedInformation_ = on; }
  void setIsFinderSimpleInformation(bool on) { isFinderSimpleInformation_ = on; }
  bool isSeparationOfScreen() const { return isSeparationOfScreen_; }
  void setIsSeparationOfScreen(bool on) { isSeparationOfScreen_ = on; }
  void closeScreenWindow();
  bool isToolBarShowFlag() const { return isToolBarShow_; }
  // Whether the main window shows its tool bar and its status bar (the flags without one).
  bool isToolBarShow() const;
  bool isStatusBarShow() const;
  void SetIsToolBarShow(bool on) { isToolBarShow_ = on; }
  bool isStatusBarShowFlag() const { return isStatusBarShow_; }
  void SetIsStatusBarShow(bool on) { isStatusBarShow_ = on; }
  void toolBar();
  void statusBar();
  void hideFinderPreview();
  void showFinderPreview();
  bool LiningUpOfWindowFlag() const { return LiningUpOfWindowFlag_; }
  std::string saveFolder() const { return saveFolder_; }

  // ---- Condition check, image-buffer check, transfer and saving ----
  // (WindowsControllerConditions.cpp, WindowsControllerTransfer.cpp)
  // Transfer results besides 0 and the camera's statuses.
  static constexpr int32_t kTransferStopped = -2;    // the polling thread was told to end
  static constexpr int32_t kTransferBadBlock = -3;   // a block the buffer cannot take
  static constexpr int32_t kTransferStalled = -4;    // the camera never finished the file
  static constexpr int32_t kTransferNoFolder = -43;  // the target folder is missing
  // The largest block and file a transfer takes (bytes).
  static constexpr int32_t kBlockBufferBytes = 18874368;
  static constexpr size_t kMaxFileBytes = size_t(256) << 20;
  // Ticks a transfer waits for a camera that reports neither a block nor the end.
  static constexpr uint32_t kTransferStallTicks = 600;
  // Polling thread, after each status read: hands a copy of the block to the main thread,
  // which sends the capture-condition panel the camera's values (one batch pending at most;
  // a newer block replaces a pending one). Nothing without a panel or a camera.
  void conditionWindowCheck();
  // Set: the polling thread skips the condition check.
  void stopConditionWindowCheck(bool stop) { m_stopConditionWindowCheck = stop ? 1 : 0; }
  // Takes the file type, JPEG quality and size of each shot from a status block (any thread).
  void CheckConditions(int32_t imageFormat, int32_t rawFileType, int32_t jpegQuality,
                       int32_t imageSize);
  int32_t imageKindMode() const { return imageKindMode_; }
  int32_t imageQualtyMode() const { return imageQualtyMode_; }
  int32_t imageSizeMode() const { return imageSizeMode_; }
  // The request format and size of a fetch of `fileType` with the cached settings.
  int32_t RequestFormatOf(int32_t fileType) const;
  int32_t RequestSize() const;
  // Polling thread: hands the polled image-buffer flags to the save logic; sets *polled to
  // 0 once the new images of save modes 0 and 2 are handled.
  void cameraImageBufferCheck(int32_t* polledFlags);
  // Treats one new image by the save mode; in save modes 0 and 2 it leaves the camera only
  // when every file of it is whole on disk. 0, or the failure that kept it in the camera.
  // A failure equal to `told` (the one the user heard of when the shot failed before) is
  // not told again.
  int32_t handleNewImage(int32_t bufferNumber, bool* cancelled, int32_t told = 0);
  // A folder as an alert shows it: separators single, no trailing one (but the root).
  static std::string ShownFolder(const std::string& folder);
  // Fetches the small JPEG of an image into the cache files and the finder view.
  bool getFinderImageBufferNumber(int32_t bufferNumber);
  // Fetches one image to `path` (whole or not at all); 0 when the file is whole on disk.
  int32_t getImageAtBufferNumber(int32_t bufferNumber, const std::string& path,
                                 int32_t fileType, int32_t update);
  // The transfer: the bytes of one prepared file, exactly as the camera sent them.
  int32_t getImageBufferIndex(int32_t bufferNumber, std::vector<uint8_t>* bytes,
                              int32_t format, int32_t size, int32_t update);
  // Main thread: saves an image kept in the camera through save panels (a second one for
  // the JPEG of RAW+JPEG); the image stays in the camera.
  void getImage_bufferMode(int32_t bufferNumber);
  // ClearImageBuffer, then the image's bit leaves imageBufferFlags (not for 254, 255).
  void ClearImageBuffer2(int32_t bufferNumber);
  // The folder automatic saving writes into (made when the sub folder is missing).
  std::string autoSaveTargetFolder() const override;
  bool m_cameraImageBufferCheck() const { return m_cameraImageBufferCheck_ != 0; }
  // The view of the latest shot (main thread; made with the first shot).
  FinderImageView* finderImageView() const { return finderImageView_; }
  // The shot view of the separate (floating) screen window, made with that window.
  FinderImageView* finderImageView_screenWindow() const { return finderImageView_screenWindow_; }

  // ---- Setting dialogs (WindowsControllerDialogs.cpp; main thread) ----
  // The openers quiet the camera's controls and polling, run their dialog and restore
  // everything afterwards, whatever the answer. A camera removed while a dialog runs ends
  // the dialog's modal run; nothing is sent to the camera after that.
  void openCustomFuncWindow();
  void DoCustomFuncWindow();
  bool IsCustomFuncWindowVisible() const;
  void closeCustomFuncWindow();
  void openDetailSettingWindow();
  void openTimeSettingWindow();
  void openUserSettingWindow();
  // Only in white-balance mode 9: the manual white-balance dialog on the cached flags.
  void ManualWhiteBalance();
  void DoManualWhiteBalanceInfo(int32_t flags);
  void intervalTimerDialog();
  void bubleTimerDialog();
  void closeTimerWindow() override;
  std::weak_ptr<TimerDialogOwner> weakTimerDialogOwner() override { return weak_from_this(); }
  void closeBubleTimerWindow() override;
  // The bulb timer's composite view (made with the timer's dialog); null before.
  CompositeImageView* compositeImageView() const override;
  // Ends a running timer series of this camera: its progress session and the composite
  // window's, the timers, an open bulb exposure of the present bodies.
  void EndTimerSeries();
  // Polling thread: a failed shot the release-status check found, for both timer windows.
  void TimerFailureFound();
  // Polling thread: one shot of a composite series saved as a JPEG and handed to the view.
  int32_t SaveForComposite(int32_t bufferNumber);
  // Callbacks of the dialogs; each does nothing without a camera.
  void GetCustomFunctionData617(SCustomFunctionData617* data) override;
  void GetCustomFunctionData638(SCustomFunctionData638* data) override;
  void SetCustomFunctionData617(SCustomFunctionData617* data) override;
  void SetCustomFunctionData638(SCustomFunctionData638* data) override;
  void SetCustomDataCom(int32_t item, int32_t value) override;
  void SetUserModeSetting617(int32_t* words) override;
  void SetUserModeSetting638(int32_t* words) override;
  void checkDetailSettingValue();
  // Writes the detail items whose changed flag is set (slot 0 as a 1-based pop-up index).
  void SetMenuData(const int32_t* values, const uint8_t* changed) override;
  void doDustRemove() override;
  void SetFileName(const char* chars) override;
  void ResetFileName() override;
  void GetFileName(char* chars) override;
  void GetMWBAreaInfo(int32_t* x, int32_t* y, int32_t* width, int32_t* height) override;
  void MWBExecuteBufferNo(int32_t bufferNumber, int32_t spot, int32_t xGrid, int32_t yGrid,
                          int32_t* status) override;
  // The menu item of a detail slot for this camera's model.
  int32_t DetailItem(int slot) const;
  // The dialogs (made with the first opening) and the window each runs in.
  CCustomFuncWindow& customFuncWindow();
  DetailSettingWindow& detailSettingWindow();
  TimeSettingWindow& timeSettingWidow();
  UserModeSettingWindow& userModeSettingWindow();
  ManualWhiteBalanceWindow& manualWhiteBalanceWindow();
  ConditionSyncWindow& conditionSyncWindow();
  TimerWindow& timerWindow();
  BubleTimerWindow& bubleTimerWindow();
  // The window of a dialog: "custom", "detail", "time", "user", "mwb", "sync", "interval",
  // "bulb".
  CWindow* dialogWindow(const std::string& which) const;
  // The dialog whose modal run is current, or null.
  CWindow* runningDialog() const { return m_runningDialog; }
  int32_t param[16] = {};
  bool m_detailSettingCheck = false;
  // orders nothing: a lone word, the dialog's flags
  std::atomic<int32_t> imageBufferFlags_ManualWhiteBalance{0};
  std::atomic<int8_t> m_addBubleTimerCompositImage{0};  // orders nothing: a lone flag the bulb timer sets
  bool isManualWhiteBalanceOpen() const { return isManualWhiteBalance != 0; }
  // Polling thread, while the manual white-balance dialog is open: new shots go to its view.
  void cameraImageBufferCheck_ManualWhiteBalance(int32_t flags);
  // The release of a manual white-balance measurement: clears the shot shown (a buffer
  // number of 0 or more) from the camera, then one release without autofocus on this camera
  // only. Nothing while the self-timer runs.
  void DoReleaseManualWhiteBalance(int32_t bufferNumber) override;

  // ---- Capture setters and condition synchronisation (WindowsControllerSetters.cpp) ----
  // Each pauses polling, brackets its command with the DSP task and repeats it while busy.
  void SetExposureMode(int32_t mode) override;
  void SetSaturationValue(int32_t value) override;
  void SetSharpnessValue(int32_t value) override;
  void SetContrastValue(int32_t value) override;
  void SetHueAndTuneColorsValue(int32_t value) override;
  void SetAdvancedSharpness(int32_t value) override;
  void SetDRange(int32_t value);
  void SetExtendBlacketMode(int32_t mode) override;
  void SetExtendBlacketWidth(int32_t width, int32_t mode) override;
  void SetFlashMode(int32_t mode) override;
  void SetDriveMode(int32_t mode) override;
  void SetFinishMode(int32_t mode) override;
  void SetWhiteBalanceMode(int32_t mode) override;
  void SetWhiteBalanceSlightValue(int32_t GM, int32_t BA) override;
  void SetWhiteBalanceAjust(int32_t mode, int32_t GM, int32_t BA);
  void SetColorTemp(int32_t mode, int32_t temperature) override;
  void SetDynamicRangeExpansion(int32_t value) override;
  void setImageQuality(int32_t quality) override;
  void setImageSize(int32_t size) override;
  void setImageFormat(int32_t fileType) override;
  void SetShutterSpeed(int32_t numerator, int32_t denominator) override;
  void SetApertureValue(int32_t numerator, int32_t denominator, int32_t option) override;
  void SetExposureCompensation(int32_t numerator, int32_t denominator) override;
  void SetflushLightQuantity(int32_t numerator, int32_t denominator) override;
  void SetBracketMode(int32_t mode, int32_t numerator, int32_t denominator, int32_t count) override;
  void SetISOValue(int32_t iso, int32_t low, int32_t high) override;
  void SetColorSpace(int32_t space) override;
  // Writes the capture settings of another body's status block to this camera, converting
  // between the models where their ranges differ.
  void copyCameraConditionFromZB638(const SInternalInfo638& source);
  void copyCameraConditionFromZB617(const SInternalInfo617& source);
  // The condition-sync button: lists the other cameras in the sync dialog and, when the user
  // confirms (OK or the close box), copies this camera's settings to the ticked ones in the
  // order of the camera list. Main thread.
  void openConditionSyncWindow() override;
  int32_t extendBlaketMode() const { return extendBlaketMode_; }
  int32_t extendBlaketStep() const { return extendBlaketStep_; }

  // ---- Release sequences (WindowsControllerRelease.cpp; main thread) ----
  // Halves of a split release: the camera's status, -1 without a camera.
  int32_t _DoReleaseModeWriteCommandParamDirect(int32_t mode);
  int32_t _DoReleaseModeExecuteCommandDirect(int32_t mode);
  int32_t _EndCheckDirect(bool clear);
  int32_t _DoBubleReleasONWriteCommandParamDirect();
  int32_t _DoBubleReleasONExecuteCommandDirect();
  int32_t _DoBubleReleasOFFWriteCommandParamDirect();
  int32_t _DoBubleReleasOFFExecuteCommandDirect();
  // One complete release: 1 when the camera took it, 0 when not, -1 without a camera.
  int32_t _DoReleaseMode(int32_t mode);
  void _DoBubleReleasON();
  void _DoBubleReleasOFF();
  void _DoContiReleasON();
  void _DoContiReleasOFF();
  void _tokenOff();
  // Sequences over this camera and, with linked release on, the other linked cameras: all
  // parameter writes, then all executes, then all end checks.
  void DoReleaseMode(int32_t mode) override;
  void DoReleaseNOCheckMode(int32_t mode) override;
  void DoRelease();
  void DoReleasLockON() override;
  void DoReleasLockOFF() override;
  void DoReleasLockOFFWithOutSelf() override;
  void DoBubleReleasON();
  void DoBubleReleasOFF() override;
  void DoContiReleasON();
  void DoContiReleasOFF() override;
  void tokenOFF();  // this camera and every other camera
  // Timer shots: 1 success, 0 failure; with allCameras 1 every other camera shoots too.
  int32_t DoTimerRelease(int32_t allCameras) override;
  int32_t DoTimerReleaseMode(int32_t mode, int32_t allCameras);
  int32_t DoBubleTimerReleaseON(int32_t allCameras) override;
  int32_t DoBubleTimerReleaseOFF(int32_t allCameras) override;
  void m_BulbOpenOFFAll();
  void Set_m_BulbOpen(bool open) { m_BulbOpen_ = open ? 1 : 0; }
  void releaseStatusCheck() { m_ReleaseStatusCheck = 1; }
  void ReleaseAlertOff() { m_releaseAlert = false; }
  bool isReleaseStatusCheckArmed() const { return m_ReleaseStatusCheck != 0; }
  bool m_RapidReleaseOn() const { return m_RapidRelease != 0; }
  // Polling thread: the release-status check with the fresh CPU state and effective buffers.
  void _ReleaseStatusCheck(int32_t cpuState, int32_t effectiveBuffers);

  struct Derived;  // the values of one status read, handed to the main thread

 private:
  void cameraControllThreadMethod();
  bool SleepWhileRunning(double seconds);
  void ApplyCycleToWindows(const Derived& d, const CameraState& state);
  void RefreshStatusView(const CameraState& state);
  void ShowLens(int32_t kind, int32_t number);
  // Names the window's kept frame after this body; a window without a kept frame goes to
  // its place in the cascade of new windows (by body number), one with a kept frame is
  // brought onto the screen when it shows.
  void PlaceWindow(ui::Window& window, WindowKind kind);

  // Camera and status. Locks: m_fetchMutex (held over a whole fetch) may hold any of the
  // others, m_conditionMutex may hold m_stateMutex; no other lock holds another.
  mutable std::mutex m_accessMutex;  // guards mCameraAccess_
  std::shared_ptr<CVelmorCameraAccess> mCameraAccess_;
  // Guards m_state, and is taken last: nothing else is locked while it is held.
  mutable std::mutex m_stateMutex;
  CameraState m_state;
  // Takes a block just read into the record with what derives from it, as one new read;
  // returns the record as it now stands.
  template <class Info>
  CameraState PublishStatusBlock(const Info& info);
  // Changes the record in place (the change belongs to the read the record holds).
  template <class Change>
  void UpdateState(Change change) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    change(m_state);
  }
  std::atomic<int32_t> usb_ID_{0};  // orders nothing: a lone word
  mutable std::mutex m_nameMutex;  // guards cameraModelName_
  std::string cameraModelName_;

  // Windows (main thread).
  MainWindow* mainWindow_ = nullptr;  // owned by mainWindowOwned_
  std::unique_ptr<MainWindow> mainWindowOwned_;
  CFinderStatusLCDView* statusView_ = nullptr;  // the main window's finder and LCD status view
  SCustomFunctionData617 mCustomFunctionData617_{};
  ui::Window* screenWindow_ = nullptr;
  ui::Window* captureConditionWindow_ = nullptr;  // the panel, when there is one
  std::unique_ptr<CaptureConditionWindow> captureConditionOwned_;
  // The condition check's hand-over to the main thread.
  // orders nothing: the panel itself is touched on the main thread only
  std::atomic<bool> m_panelReady{false};
  std::mutex m_conditionMutex;  // guards the three below
  bool m_conditionPosted = false;
  bool m_conditionZ41R = true;
  SInternalInfo617 m_conditionBlock617{};
  SInternalInfo638 m_conditionBlock638{};
  void SendConditionsToPanel();
  template <class Info>
  void ConditionMessages(const Info& info, bool z41);
  ui::Window* buffer_Window_ = nullptr;
  std::shared_ptr<ui::Timer> displayTimer_;
  std::string nibTitle_;

  // Flags shared with the polling thread.
  // orders nothing: a stop request, cleared under m_wakeMutex so that no sleep misses it
  std::atomic<int8_t> threadON{0};
  // orders nothing: a pause request; the access lock keeps commands apart
  std::atomic<int8_t> m_CameraControllThread_ON{1};
  // orders nothing: postpones the status read; the access lock keeps commands apart
  std::atomic<int32_t> m_BulbRelease{0};
  // orders nothing: a status read is on its way (waited for, not locked on)
  std::atomic<int8_t> m_gettingInternalInformation{0};
  std::atomic<int8_t> m_IsImageGettingProcess_{0};  // orders nothing: a lone flag, a fetch runs
  std::atomic<int8_t> m_BulbOpen_{0};  // orders nothing: a lone flag, read by the next cycle
  std::atomic<int8_t> m_RapidRelease{0};  // orders nothing: a lone flag, read by the next cycle
  std::atomic<int8_t> m_stopConditionWindowCheck{0};  // orders nothing: a lone flag, read by the next cycle
  std::atomic<int8_t> isManualWhiteBalance{0};  // orders nothing: a lone flag, read by the next cycle
  std::atomic<int32_t> imageBufferFlags_{0};  // orders nothing: a lone word, the images kept in the camera
  std::atomic<int8_t> isCameraDateSettingMenuEnabled_{0};  // orders nothing: a lone menu flag
  std::atomic<int8_t> isUserModeSettingMenuEnabled_{0};  // orders nothing: a lone menu flag
  std::atomic<int8_t> isBodyNumberSettingMenuEnabled_{0};  // orders nothing: a lone menu flag
  std::atomic<int8_t> isManualWhiteBalanceMenuEnabled_{0};  // orders nothing: a lone menu flag
  std::atomic<int8_t> isAFSelectEnabled_{0};  // orders nothing: a lone flag
  std::atomic<int32_t> m_timerCaptureCount_{0};  // orders nothing: a lone counter
  int rememberedNR_ = -1;  // main thread: noise-reduction state last applied

  // Polling thread.
  std::thread pollThread_;
  std::atomic<bool> pollFinished_{true};  // orders nothing: a lone flag; the join orders the thread's work
  std::mutex m_wakeMutex;  // with m_wake: the thread's sleeps
  std::condition_variable m_wake;  // wakes the thread's sleeps when threadON clears

  // Condition check and transfer.
  std::atomic<int32_t> imageKindMode_{0};  // orders nothing: a lone word
  std::atomic<int32_t> imageQualtyMode_{0};  // orders nothing: a lone word
  std::atomic<int32_t> imageSizeMode_{0};  // orders nothing: a lone word
  std::atomic<int8_t> m_cameraAccessing{0};  // orders nothing: a lone flag the access layer reads
  std::atomic<int32_t> extendBlaketMode_{0};  // orders nothing: a lone word
  std::atomic<int32_t> extendBlaketStep_{0};  // orders nothing: a lone word
  // A setter's camera exchange: polling paused (when `pause`), the DSP task around it
  // (when `dsp`), the command repeated while busy (when `repeat`).
  template <class Command>
  void PausedWrite(Command command, bool pause = true, bool dsp = true, bool repeat = true);
  template <class Info>
  void CopyCommonConditions(const Info& source, bool toZ41R);
  std::atomic<int8_t> m_cameraImageBufferCheck_{0};  // orders nothing: a lone flag
  // Shots that failed to save stay in the camera and wait, in the order they came, with the
  // failure the user was told of and the bytes their files took (polling thread; their bits
  // in m_keptAfterFailure for any thread). A shot the folder or its disk refused is tried
  // again once the folder can take it: looked at whenever new shots come and at most every
  // kRetryProbeTicks while shots wait. A shot the camera failed to deliver is tried again
  // with the next new shot. Waiting shots go before new ones, so serials follow the order
  // of the shots. All are tried again when the save mode changes or the folder they were
  // to go to is no longer the target.
  struct WaitingShot {
    int32_t bufferNumber;
    int32_t result;
    uint64_t bytes;
  };
  std::vector<WaitingShot> m_waitingShots;
  // orders nothing: lone bits (the waiting shots are the polling thread's)
  std::atomic<uint32_t> m_keptAfterFailure{0};
  uint32_t m_lastRoomCheck = 0;  // polling thread: tick of the last look at the folder
  std::atomic<bool> m_retryFailed{false};  // orders nothing: a lone request
  std::string m_failedFolder;  // polling thread: where the failed shots were to go
  bool ShouldRetryFailedShots();
  // The waiting shots to try again in this check, in the order they came.
  std::vector<int32_t> WaitingShotsToTry(bool newShots);
 public:
  static constexpr uint32_t kRetryProbeTicks = 120;
  // True while the camera holds shots: kept in buffer mode, or kept after a failed save.
  bool HoldsShots() const { return imageBufferFlags_ != 0 || m_keptAfterFailure != 0; }
  // True while a save panel of this controller (a shot's or a buffered image's) is open.
  bool isSavePanelOpen() const override { return m_savePanelsOpen.load() > 0; }
 private:
  std::atomic<int32_t> m_savePanelsOpen{0};  // orders nothing: a lone counter
  // Runs a save panel of this controller, counted in m_savePanelsOpen while it is open.
  ui::PanelResult RunCountedSavePanel(const ui::SavePanelSpec& panel);
  std::mutex m_fetchMutex;  // one fetch per controller at a time
  int32_t SaveAutomatically(int32_t bufferNumber);
  // One shot saved three times, a capture parameter changed before each (extended bracket):
  // automatically, or through a save panel per file (`panels`). A panel cancelled before
  // any file was saved sets *cancelled, as a cancelled single save does.
  int32_t SaveBracket(int32_t bufferNumber, bool panels, bool* cancelled);
  // Runs a save panel for a shot on the main thread; a confirmed panel moves saveFolder.
  // A save panel for a shot of this camera ("... #n"), starting in saveFolder_ with the
  // name `propose` gives for that folder (an empty `propose`: `proposed` as it is). The
  // proposed name is held while the panel is open, so that panels of other cameras open
  // at the same time propose other names. *shown receives the name proposed.
  // The panel asks for the proposed name's extension: a name chosen without one gets it.
  ui::PanelResult RunShotSavePanel(const std::string& proposed, bool limitToExtension,
                                   int32_t numberedFileType = -1, std::string* shown = nullptr);
  // The name proposed for a kept image of `fileType` (main thread): the buffer-mode name
  // (the name last chosen) while no file in saveFolder_ and no open panel has it, else the
  // next numbered name, so that confirming a proposal never replaces an earlier shot.
  std::string BufferModeProposal(int32_t fileType) const;
  // Sets the bracketed parameter of extended-bracket mode `mode` to `value`; for the white
  // balance `other` is the value of the axis not bracketed.
  void SetBracketValue(int32_t mode, bool baAxis, int32_t value, int32_t other);
  std::string ProposedName(const std::string& folder, int32_t fileType) const;  // any thread
  // The numbered name for the folder, past the names open save panels propose. Main thread.
  std::string NameOutsidePanels(const std::string& folder, int32_t fileType) const;
  int32_t SaveWithPanel(int32_t bufferNumber, bool* cancelled);
  void TellSaveFailure(const std::string& name, int32_t result);
  // Polling thread, after each status read: the release-status and condition checks on the
  // state that read left.
  void RunChecksOfCycle(const CameraState& state);
  // The image-buffer check of a cycle, on the block of `state`; made only while no noise
  // reduction runs (an open bulb counts as noise reduction). The flags the check leaves go
  // back into the record only while it still holds that read.
  void RunImageBufferCheckOfCycle(const CameraState& state);
  template <class Info>
  void ImageBufferCheckOfCycle(const CameraState& state, Info CameraState::*block);
  // The finder image view in the main window's preview box (or owned here without a main
  // window), wired to the window's histogram and AF-frame switches. Main thread.
  void CreateFinderImageView();
  template <class Info>
  void ChecksOfCycle(const Info& info);
  // Shows a fetched finder image (any thread; the views change on the main thread).
  void ShowFinderImage(const std::string& path, int32_t bufferNumber, const std::string& cachePath);

  // The finder image view: in the main window's preview box, else owned here (main thread).
  FinderImageView* finderImageView_ = nullptr;
  std::shared_ptr<FinderImageView> finderImageViewOwned_;  // shared: its deleter is made where the view is
  void SetFinderImage(const std::string& path);
  // Makes the image-buffer window with its thumbnail view and buttons.
  void CreateBufferWindow();
  std::unique_ptr<CWindow> bufferWindowOwned_;
  CBufferThumbnailView* bufferThumbnailView_ = nullptr;
  std::unique_ptr<BufferThumbnailOwner> bufferThumbnailOwner_;
  // Makes the separate screen window with its shot view, showing the latest shot.
  void CreateScreenWindow();
  std::unique_ptr<CWindow> screenWindowOwned_;
  FinderImageView* finderImageView_screenWindow_ = nullptr;
  std::string lastFinderImagePath_;

  // Settings (main thread; the save mode is read by the polling thread too).
  std::atomic<int32_t> saveMode_{0};  // orders nothing: a lone word
  bool isFinderDetailedInformation_ = true;
  bool isFinderSimpleInformation_ = false;
  bool isSeparationOfScreen_ = false;
  bool isToolBarShow_ = true;
  bool isStatusBarShow_ = true;
  bool LiningUpOfWindowFlag_ = false;
  bool releaseRendo_ = false;
  std::atomic<int32_t> driveMode_{0};  // orders nothing: a lone word
  std::atomic<bool> m_releaseAlert{true};  // orders nothing: a lone flag
  // arming it (a release store) makes the two below, written first, visible to the check
  std::atomic<int8_t> m_ReleaseStatusCheck{0};
  std::atomic<int8_t> m_RapidReleaseStatusCheck{0};  // read by the check once it sees the arming
  std::atomic<int32_t> bufferFullCheck_imageBufferFlags{0};  // read by the check once it sees the arming
  void TakeSnapshot() { bufferFullCheck_imageBufferFlags = imageBufferFlags(); }
  // The other linked cameras of a sequence started here (none when linked release is off).
  std::vector<WindowsController*> LinkedOthers() const;
  void ShowReleaseAlert(const char* key);
  void ReleaseLockOFFPasses(bool withSelf);
  // Every other camera of the application, the list read at each call.
  std::vector<std::shared_ptr<WindowsController>> OtherControllers() const;
  std::string saveFolder_;

  // Setting dialogs (WindowsControllerDialogs.cpp).
  struct Dialogs;
  std::unique_ptr<Dialogs> m_dialogs;
  Dialogs& dialogs();
  CWindow* m_runningDialog = nullptr;
  // Set while a setting dialog has quieted the controls: a poll cycle already on its way
  // to the main thread must not enable them again.
  bool m_controlsQuiet = false;
  // Runs one of the four camera dialogs in the shared frame; `prepare` before the modal
  // run, `finish` after it with its answer (only while the camera is still there).
  void RunCameraDialog(CWindow& window, const char* titleKey, const std::function<void()>& prepare,
                       const std::function<void(int)>& finish);
  void SetDialogTitle(ui::Window& window, const char* key) const;
  void QuietControls(bool quiet);
  // Runs an exchange with the camera that takes long on a thread of its own while the main
  // thread's loop keeps turning, the main window's progress indicator turning meanwhile.
  // Main thread only.
  void RunCameraExchange(const std::function<void()>& exchange);
  // Shows something on the capture-condition panel from any thread (on the main thread).
  void OnPanel(const std::function<void(CaptureConditionWindow&)>& show);
  void OpenTimerDialog(bool bulb);
  void CloseTimerDialog(bool bulb);
  // The save modes to give back when the timer dialog closes, by camera.
  std::vector<std::pair<std::weak_ptr<WindowsController>, int32_t>> bkMode;
  int32_t m_mwbFlagsAtOpening = 0;
  // Reads the camera's status block into the cache; its image-buffer flags (0 without a
  // camera).
  int32_t ReadStatusBlockIntoCache();
  // Polling thread: a fetched preview becomes the manual white-balance view's image.
  void ShowManualWhiteBalanceImage(const std::string& path);
};

// Set while an interval-timer or bulb-timer dialog of any camera is open: every camera is
// then polled once a second. Orders nothing: a lone flag, read at each cycle.
extern std::atomic<int8_t> s_timerCapture;
// Set while a quit ends the panels and alerts that were open when it came: a save panel
// ended that way keeps its shot in the camera without asking about the others. Orders
// nothing: the panel's end hands the polling thread over to it through the main loop.
extern std::atomic<bool> s_quitThroughModal;
// The controllers that take part in linked release, in the order they joined (main thread).
std::vector<WindowsController*>& s_ReleaseTargetController();
