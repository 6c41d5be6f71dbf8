// ConditionSyncWindow: the dialog in which the user ticks the other connected bodies that
// take over the capture conditions of the body whose window controller opened it.
//
// The dialog only collects the choice; the opening controller lists the bodies, runs the
// window modally and copies the conditions (WindowsController::openConditionSyncWindow).
// OK and the close box end the run with 1, Cancel with 0. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CWindow.h"
#include "UiControls.h"

// One row: a body, its text "#NN model" and whether the user ticked it. The row holds its
// window controller weakly: a body removed while the dialog is open leaves a row whose
// controller is gone, which takes no conditions.
class ConditionSyncTableRecord {
 public:
  void setStatus(bool status) { m_status = status; }
  bool status() const { return m_status; }
  void setTitle(const std::string& title) { m_title = title; }
  const std::string& title() const { return m_title; }
  void setWindowsController(const std::shared_ptr<WindowsController>& controller) { m_controller = controller; }
  // The row's controller, or null once its body has gone.
  std::shared_ptr<WindowsController> windowsController() const { return m_controller.lock(); }

 private:
  bool m_status = false;
  std::string m_title;
  std::weak_ptr<WindowsController> m_controller;
};

class ConditionSyncWindow : public CWindow, public ui::TableDataSource {
 public:
  explicit ConditionSyncWindow(WindowsController* controller);
  ~ConditionSyncWindow() override;

  void awakeFromNib();
  void initPreference();  // no rows
  // Appends an unticked row "#%02d <model>".
  void addObject(int32_t bodyNumber, const std::string& cameraName,
                 const std::shared_ptr<WindowsController>& controller);
  std::vector<ConditionSyncTableRecord>& recoredArray() { return m_records; }

  int NumberOfRows(ui::TableView& table) override;
  std::string TextFor(ui::TableView& table, const std::string& column, int row) override;
  bool CheckFor(ui::TableView& table, const std::string& column, int row) override;
  void SetCheck(ui::TableView& table, const std::string& column, int row, bool on) override;

  void ok();
  void cancel();
  bool WindowShouldClose() override;

  ui::TextField* text01 = nullptr;
  ui::TableView* tableView = nullptr;
  ui::Button* cancelBtn = nullptr;
  ui::Button* okBtn = nullptr;

 private:
  std::vector<ConditionSyncTableRecord> m_records;
};
