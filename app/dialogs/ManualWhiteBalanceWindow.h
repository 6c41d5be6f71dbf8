// Manual white balance: the camera takes a test shot, its preview is shown, and the camera
// measures its white balance from the whole frame or from one area of the grid it reports.
//
// ManualWhiteBalanceWindow is the modal dialog with the release, area, measure and close
// buttons; ManualWhiteBalanceImageView shows the shot with the chosen area and the progress
// of a fetch; MWBArea is one selectable area of the grid. Every camera command goes through
// the window controller (DoReleaseManualWhiteBalance, GetMWBAreaInfo, MWBExecuteBufferNo).
//
// Threads: everything on the main thread, except that the controller's polling thread hands
// a new shot over through the main thread (startProgress, the image, setBufferNumber).
#pragma once

#include <cstdint>
#include <vector>

#include "CWindow.h"
#include "UiControls.h"

// One selectable area: its first cell on the grid and its rectangle in the view (flipped:
// y grows downwards).
class MWBArea {
 public:
  void setAreaX(int32_t x, int32_t y) {
    areaX = x;
    areaY = y;
  }
  int32_t getAreaX() const { return areaX; }
  int32_t getAreaY() const { return areaY; }
  void setAreaRect(const ui::Rect& rect) { areaRect = rect; }
  const ui::Rect& AreaRect() const { return areaRect; }

 private:
  int32_t areaX = 0;
  int32_t areaY = 0;
  ui::Rect areaRect;
};

// What the dialog asks of its camera's window controller.
class ManualWhiteBalanceOwner {
 public:
  virtual ~ManualWhiteBalanceOwner() = default;
  virtual bool IsCameraConnected() const = 0;
  // Clears the shot shown (a buffer number of 0 or more), then one release without
  // autofocus on this camera only.
  virtual void DoReleaseManualWhiteBalance(int32_t bufferNumber) = 0;
  virtual void GetMWBAreaInfo(int32_t* x, int32_t* y, int32_t* width, int32_t* height) = 0;
  virtual void MWBExecuteBufferNo(int32_t bufferNumber, int32_t spot, int32_t xGrid, int32_t yGrid,
                                  int32_t* status) = 0;
};

class ManualWhiteBalanceImageView : public ui::ImageView {
 public:
  explicit ManualWhiteBalanceImageView(ui::Rect frame);

  void awakeFromNib() { mWBArea.clear(); }
  // Whole frame, areas rebuilt, selection centred, measure and area buttons off, no shot.
  void initPreference();
  // Release button: the camera clears the shown shot and takes a new one.
  void release();
  // A new shot is being fetched.
  void startProgress();
  // The fetched shot (already the view's image) is camera buffer `number`.
  void setBufferNumber(int32_t number);
  int32_t bufferNumber() const { return m_bufferNumber; }
  // Area button: spot mode on or off. Spot mode needs a grid of one cell or more from the
  // camera; without one the view stays on the whole frame.
  void changeArea();
  // Measure button: the camera measures; the result is told in an alert.
  void executeWB();
  void calcMWBArea();
  // The first area (column by column) whose rectangle holds the point, or null.
  const MWBArea* selectAreaPoint(ui::Point point) const;
  // The rectangle of the area at the grid position (empty when there is none).
  ui::Rect selectAreaXY(int32_t x, int32_t y) const;
  void GoToLeftSelectArea();
  void GoToRightSelectArea();
  void GoToDownSelectArea();
  void GoToUpSelectArea();

  bool IsFlipped() const override { return true; }
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;
  // A press selects the area under it in spot mode; dragging follows the pointer until
  // the button comes up.
  void MouseDown(const ui::MouseEvent& event) override;
  void MouseDragged(const ui::MouseEvent& event) override;
  void MouseUp(const ui::MouseEvent& event) override;

  int32_t isManualWhiteBalanceSpot = 0;
  int32_t areaDivisionX = 0, areaDivisionY = 0;
  int32_t selectWidth = 0, selectHeight = 0;
  int32_t selectAreaX = 0, selectAreaY = 0;  // the selected area's grid position
  std::vector<MWBArea> mWBArea;
  ui::Button* releaseBtn = nullptr;
  ui::Button* executeBtn = nullptr;
  ui::Button* areaBtn = nullptr;
  ui::ProgressIndicator* progress = nullptr;
  uint8_t getAreaDivisionDone = 0;
  // What the view asks of the window controller; null when the view stands alone.
  ManualWhiteBalanceOwner* windowsController() const { return m_controller; }
  void setWindowsController(ManualWhiteBalanceOwner* controller) { m_controller = controller; }

 private:
  void CentreSelection();
  void SelectAt(ui::Point point);
  void InstallCursor();
  int32_t m_bufferNumber = -1;
  bool m_dragging = false;
  ManualWhiteBalanceOwner* m_controller = nullptr;  // outlet, not owned
};

class ManualWhiteBalanceWindow : public CWindow {
 public:
  // `owner` is what the dialog asks of its window controller, `controller` the window's
  // outlet to it (both null for a dialog of no camera).
  explicit ManualWhiteBalanceWindow(ManualWhiteBalanceOwner* owner, WindowsController* controller = nullptr);
  ~ManualWhiteBalanceWindow() override;

  void awakeFromNib();
  void initPreference() { manualWhiteBalanceImageView->initPreference(); }
  // Arrow keys move the selected area one cell; the view is redrawn after any key.
  void KeyDown(const ui::KeyEvent& event) override;
  void dialogCancel();               // ends the modal run with 0
  bool WindowShouldClose() override;  // ends it with 1

  ManualWhiteBalanceImageView* manualWhiteBalanceImageView = nullptr;
  ui::Button* btn01 = nullptr;  // release
  ui::Button* btn02 = nullptr;  // area
  ui::Button* btn03 = nullptr;  // measure
  ui::Button* btn04 = nullptr;  // close
};
