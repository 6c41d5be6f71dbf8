// The body-number dialog: the bodies in the order of their numbers with a row for every
// free number below the highest; the user reorders them and, on OK, each body takes the
// number of its row. Holding the confirm button lights the self-timer lamp of the selected
// body, to tell bodies of one model apart.
//
// Rows keep their camera weakly: a body that leaves while the dialog is open is never
// reached through its row. A number is adopted only when the camera took it; otherwise the
// user is told. Main thread only (inside the dialog's modal run).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UiControls.h"

class CVelmorCameraAccess;

namespace ui {
class Window;
}

// What the dialog asks of a body's window controller.
class BodyNumberOwner {
 public:
  virtual ~BodyNumberOwner() = default;
  virtual std::string cameraModelName() const = 0;
  virtual std::string lensName() = 0;  // may read the lens record from the camera
  virtual std::shared_ptr<CVelmorCameraAccess> mCameraAccess() const = 0;
  virtual bool IsCameraConnected() const = 0;
  virtual void CameraControllThread_ON() = 0;  // polling resumes
  virtual void CameraControllThread_OFF() = 0;  // polling pauses
  // Writes the body number into the camera: 0 when the camera took it.
  virtual int32_t changeUSBID(int32_t number) = 0;
  virtual int32_t usb_ID() const = 0;
  virtual void setUSB_ID(int32_t number) = 0;
};

// One row of the list.
struct BodyNumberItem {
  int32_t bodyNumber = 0;  // the number the row had when the list was built
  std::string text;        // "#%02d <model>" for a body, "#%02d -----" for a free number
  std::weak_ptr<BodyNumberOwner> windowsController;  // the body's controller; empty for a free number
  std::shared_ptr<BodyNumberOwner> live() const { return windowsController.lock(); }
};

// The confirm button: pressing it sends "selfTimmerOn", letting go "selfTimmerOff".
class KakuninPushButton : public ui::Button {
 public:
  using ui::Button::Button;
  void setObserver(std::function<void()> on, std::function<void()> off) {
    m_on = std::move(on);
    m_off = std::move(off);
  }
  void MouseDown(const ui::MouseEvent& event) override;
  void MouseUp(const ui::MouseEvent& event) override;

 private:
  std::function<void()> m_on, m_off;
};

class BodyNumberSettingDialogController : public ui::TableDataSource {
 public:
  BodyNumberSettingDialogController();  // builds the window and sends awakeFromNib
  ~BodyNumberSettingDialogController() override;
  BodyNumberSettingDialogController(const BodyNumberSettingDialogController&) = delete;
  BodyNumberSettingDialogController& operator=(const BodyNumberSettingDialogController&) = delete;

  void setBodyNumberArray(std::vector<BodyNumberItem> rows);
  const std::vector<BodyNumberItem>& bodyNumberArray() const { return m_rows; }
  ui::Window& window() const { return *m_window; }
  void awakeFromNib();

  // The table's rows.
  int NumberOfRows(ui::TableView&) override { return static_cast<int>(m_rows.size()); }
  std::string TextFor(ui::TableView&, const std::string& column, int row) override;

  // A row chosen with the mouse: the names and buttons follow it.
  void rowClicked();
  void upMove();
  void downMove();
  void moveItem(int from, int to);
  void selfTimmerOn();
  void selfTimmerOff();
  void bodyNumberDialogOk();
  void bodyNumberDialogCancel();
  // After the application controller rebuilt the list (a body came or went).
  void reBuildFixedBodyNumberArray(std::vector<BodyNumberItem> rows);
  void removeObserver();

  ui::TableView* bodyNumberList = nullptr;
  ui::Button* bodyNumber_upButton = nullptr;
  ui::Button* bodyNumber_downButton = nullptr;
  KakuninPushButton* bodyNumber_confirmButton = nullptr;
  ui::Button* bodyNumber_OK = nullptr;
  ui::Button* bodyNumber_Cancel = nullptr;
  ui::TextField* bodyNumber_cameraName = nullptr;
  ui::TextField* bodyNumber_lensName = nullptr;

 private:
  void Lamp(int32_t state);
  std::unique_ptr<ui::Window> m_window;
  std::vector<BodyNumberItem> m_rows;
  bool selfTimerPushIn = true;
};
