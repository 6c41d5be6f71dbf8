// The application controller: launch, camera arrival and removal, body numbers, sleep,
// wake, quit, and the preferences layer (its class methods).
//
// One TavrinController exists per run (s_TavrinController). It owns the window controllers
// of the registered cameras and keeps every controller it ever made alive until it is
// itself destroyed, so work that a polling thread posted for a controller never finds it
// gone. Everything runs on the main thread unless a method says otherwise.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IOKitStandIn.h"
#include "UiApplication.h"
#include "UiDefaults.h"

class BodyNumberSettingDialogController;
struct BodyNumberItem;
class CMenu;
class CMenuItem;
class CVelmorCameraAccess;
class WindowsController;

namespace ui {
class Menu;
class MenuItem;
class Window;
}

class TavrinController : public ui::AppDelegate {
 public:
  TavrinController();
  ~TavrinController() override;
  TavrinController(const TavrinController&) = delete;
  TavrinController& operator=(const TavrinController&) = delete;

  // ---- Launch, notifications, quit ----
  // Start-up: becomes s_TavrinController and the application's delegate, observes sleep
  // and wake. Call once, after the ui::Application exists.
  void awakeFromNib();
  // Installs the service notifications, registers the bodies present and opens their
  // windows (or the placeholder main window when there is none).
  void ApplicationDidFinishLaunching() override;
  // The quit sequence: kTerminateCancel when the user keeps images in a buffer.
  int ApplicationShouldTerminate() override;
  void systemWillSleep();
  void systemDidWake();
  void InstallUSBNotification();

  // ---- Cameras ----
  // Registers the camera of a service and opens its windows; null when it is refused.
  WindowsController* InitializeCameraAccessWithOpenMainWindow(io_service_t service);
  // Records a service that arrived while the camera-removed alert is shown.
  void InitializeCameraAccessWithDelay(io_service_t service);
  // Opens the recorded services (each at most once) and forgets them.
  void InitializeCameraAccessWithDelayOpenMainWindow();
  void ServiceObjectsRemoveAll();
  // Registers one camera without opening windows; null when it cannot be used.
  WindowsController* InitializeCameraAccess(io_service_t service);
  void OpenDummyWindow();
  // The disconnect command on the current camera.
  void disconnect();
  // The registered controllers, in order of registration: a copy, safe on any thread.
  std::vector<std::shared_ptr<WindowsController>> windowsControllers() const;
  int windowsControllersCount() const;  // any thread
  WindowsController* getCurrentMainWindowController() const;
  // The registered controller whose camera was opened on the service, or null.
  static WindowsController* MatchIOObject(io_service_t service);
  // Tears down the camera of a terminated service (see WindowsController::ReleaseCamera).
  static void RemoveCameraObject(io_service_t service);
  ui::Window* DummyFirstWindow() const;  // the placeholder main window, or null
  bool isDisconnectEnabled() const { return m_disconnectEnabled; }

  // ---- Body numbers ----
  struct BodyNumberItem {
    std::string text;
    int32_t bodyNumber = 0;
    WindowsController* windowsController = nullptr;  // null for a free number
  };
  int32_t getMaxNumber() const;
  void addWindowsControllerAndCheck(const std::shared_ptr<WindowsController>& wc);
  void bodyNumberAlert();
  // Runs the body-number dialog modally; afterwards the windows are renamed and the
  // camera-change submenu rebuilt.
  void openBodyNumberDialog();
  // The body-number dialog while it runs, else null.
  BodyNumberSettingDialogController* bodyNumberDialog() const { return m_bodyNumberDialog; }
  void reBuildFixedBodyNumberArray();
  bool isOpenBodyNumberSettingDialog() const;  // any thread
  static size_t minBodyNumberItem(const std::vector<BodyNumberItem>& items);  // non-empty
  static const BodyNumberItem* getMatchBodyNumber(int32_t number,
                                                  const std::vector<BodyNumberItem>& items);
  // The list that the body-number dialog shows: entry k-1 describes number k.
  std::vector<BodyNumberItem> BuildFixedBodyNumberArray() const;
  const std::vector<BodyNumberItem>& fixedBodyNumberArray() const { return m_fixedBodyNumberArray; }

  // ---- Menus and window arrangement (TavrinMenus.cpp) ----
  // Builds the menu bar with its items' pictures and actions and makes it the
  // application's main menu; then localize. Sent once by awakeFromNib.
  void MakeMenuBar();
  void localize();
  // Enabling and marks for the current camera; every CMenu sends it before it opens.
  void UpdateMenuStatus();
  void reMakeCameraChangeMenu();
  // The end of the display menu: each camera's windows (main window, capture conditions,
  // and the image buffer and separate screen while the camera has them), each item ticked
  // while its window is on screen; choosing one shows that window. Rebuilt before a menu opens.
  void reMakeWindowList();
  // The registered controllers sorted by body number (of equal numbers the earlier first).
  std::vector<WindowsController*> ControllersByBodyNumber() const;
  // The first controller with the smallest body number (the list is not empty).
  static WindowsController* getMinWindowsController(const std::vector<WindowsController*>& list);
  // Actions of the menu items (the sender is not looked at).
  void singleMode();
  void bufferMode();
  void autoMode();
  void showFinderDetailedInformation();
  void showFinderSimpleInformation();
  void SeparationOfScreen();
  void toolBar();
  void statusBar();
  void conditionPanel();
  // Shows the current camera's main window again (the user may have closed it).
  void showMainWindow();
  void LiningUpOfWindow();
  void release();
  void AFPractice();
  void AELock();
  void greenButton();
  void manualWhiteBalance();
  void DetailedSetting();
  void CameraDateAndTimeSetting();
  void USERModeRegistration();
  void customFunction();
  void intervalTimerDialog();
  void bubleTimerDialog();
  void releaseInterlockingMovement();
  void optionDialog();
  void aboutPanel();
  void hideApplication();
  void displayAll();
  bool liningUpOfWindowFlag() const { return LiningUpOfWindowFlag; }
  // Runs a menu command on the current camera's controller, holding it meanwhile.
  void OnCurrent(const std::function<void(WindowsController&)>& command);
  static void HoldUntilLater(std::shared_ptr<WindowsController> wc);
  // Where each main window goes when the windows are arranged in rows on a screen of the
  // given size: rows fill from the right edge leftwards, each 40 points below the one before.
  static std::vector<ui::Point> ArrangedTopLeftPoints(const std::vector<double>& widths, double screenWidth,
                                                      double screenHeight);

  // The menu outlets (owned by the menu bar; null before MakeMenuBar).
  ui::Menu* appMenu = nullptr;
  CMenu* fileMenu = nullptr;
  CMenuItem* singleMode_ = nullptr;
  CMenuItem* bufferMode_ = nullptr;
  CMenuItem* autoMode_ = nullptr;
  CMenuItem* disconnect_ = nullptr;
  CMenu* displayMenu = nullptr;
  CMenuItem* showFinderDetailedInformation_ = nullptr;
  CMenuItem* showFinderSimpleInformation_ = nullptr;
  CMenuItem* SeparationOfScreen_ = nullptr;
  CMenuItem* toolBar_ = nullptr;
  CMenuItem* statusBar_ = nullptr;
  CMenuItem* mainWindowItem_ = nullptr;
  CMenuItem* conditionPanel_ = nullptr;
  CMenuItem* bodyChangePanel = nullptr;
  CMenuItem* LiningUpOfWindow_ = nullptr;
  CMenu* cameraMenu = nullptr;
  CMenuItem* release_ = nullptr;
  CMenuItem* AFPractice_ = nullptr;
  CMenuItem* AELock_ = nullptr;
  CMenuItem* greenButton_ = nullptr;
  CMenuItem* manualWhiteBalance_ = nullptr;
  CMenuItem* DetailedSetting_ = nullptr;
  CMenuItem* CameraDateAndTimeSetting_ = nullptr;
  CMenuItem* USERModeRegistration_ = nullptr;
  CMenuItem* customFunction_ = nullptr;
  CMenu* toolMenu = nullptr;
  CMenuItem* ExpansionPhotography = nullptr;
  CMenuItem* intervalTimerDialog_ = nullptr;
  CMenuItem* ExpansionBracketDialog = nullptr;
  CMenuItem* bubleTimerDialog_ = nullptr;
  CMenuItem* releaseInterlockingMovement_ = nullptr;
  CMenuItem* BodyNumberSettingDialog = nullptr;
  CMenu* helpMenu = nullptr;
  ui::MenuItem* aboutItem = nullptr;
  ui::MenuItem* optionItem = nullptr;
  ui::MenuItem* hideItem = nullptr;
  ui::MenuItem* quitItem = nullptr;
  ui::MenuItem* displayAllItem = nullptr;

  // ---- Preferences (class methods; any thread) ----
  // The stored value of a known key, or its default after writing it; null for any other key.
  static ui::PrefValue GetPreferenceValueOfKey(const std::string& key);
  static int32_t GetIntValuePreferenceValueOfKey(const std::string& key);  // 0 when null
  static void SetPreferenceValueOfKey(const std::string& key, const ui::PrefValue& object);
  static void SetPreferenceValueOfKey(const std::string& key, int32_t value);
  // Width and height of the first display.
  static std::pair<float, float> GetScreenSize();
  // The keys the layer answers, in table order.
  static std::vector<std::string> PreferenceKeys();

 private:
  WindowsController* MakePlaceholder();
  void RemoveCamera(io_service_t service);
  std::shared_ptr<WindowsController> Find(WindowsController* wc) const;
  // Lets go of a removed camera's controller once its removal has finished.
  void ReleaseController(std::shared_ptr<WindowsController> wc);
  void RemoveFromList(WindowsController* wc);

  mutable std::mutex m_listMutex;  // guards windowsControllers_ (read by polling threads)
  std::vector<std::shared_ptr<WindowsController>> windowsControllers_;
  // Every controller made and not yet released (placeholders, cameras present).
  std::vector<std::shared_ptr<WindowsController>> m_allControllers;
  IONotificationPortRef m_notePort = nullptr;
  io_iterator_t m_addedIterator = 0;
  io_iterator_t m_removedIterator = 0;
  ui::Window* _DummyFirstWindow = nullptr;
  bool isReNumber = false;
  bool isNumberConflict = false;
  bool LiningUpOfWindowFlag = false;
  bool m_reMakeCameraChangeMenu = false;
  bool m_disconnectEnabled = false;
  // The controller of each item of the display menu's window list, in item order.
  std::vector<std::weak_ptr<WindowsController>> m_windowListOwners;
  std::vector<io_service_t> ServiceObjects;
  std::vector<BodyNumberItem> m_fixedBodyNumberArray;
  std::atomic<bool> m_isOpenBodyNumberSettingDialog{false};
  std::vector<int> m_observers;
  BodyNumberSettingDialogController* m_bodyNumberDialog = nullptr;
  std::vector<::BodyNumberItem> DialogRows() const;
};

// The application controller of the run (null before awakeFromNib and after its end).
extern std::atomic<TavrinController*> s_TavrinController;
// Set while the camera-removed alert is on screen; arrivals are deferred meanwhile.
extern std::atomic<bool> s_ShowCloaseCameraAlertBox;
// Body number of the camera whose removal stopped a timer series (s_DisconnectCamera).
extern std::atomic<int32_t> s_DisconnectCameraUSBNumber;
