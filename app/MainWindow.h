// MainWindow: a camera's main window (and, without a camera, the placeholder shown while no
// body is registered).
//
// Layout, bottom to top: the status bar, the finder area (the finder and LCD status view,
// with the finder preview box above it), the tool bar with the save-mode pop-up and the
// command buttons. The window's bottom-left corner stays put when the tool bar, the status
// bar or the finder preview is shown or hidden: the window grows or shrinks at its top.
//
// The window asks its camera's window controller through MainWindowOwner (the controller
// implements it): whether a new save mode may be taken, and to line up the camera's other
// windows after a move. Main thread only, except what CStatusBarView allows.
#pragma once

#include <cstdint>
#include <memory>

#include "CWindow.h"

namespace ui {
class Button;
class PopUpButton;
class View;
}  // namespace ui

class CFinderBox;
class CFinderPreViewBox;
class CPopUpButtonController;
class CStatusBarView;
class CToolBarBox;

// What the main window asks of its camera's window controller.
class MainWindowOwner {
 public:
  virtual ~MainWindowOwner() = default;
  // The user picked a save mode (0 single, 1 buffer, 2 auto). False: the change was
  // refused (the user kept the images in the camera's buffer) and nothing changes.
  virtual bool setSaveMode(int32_t mode) = 0;
  // The main window moved: the camera's other windows follow when lining up is on.
  virtual void DoLiningUpOfWindow() = 0;
};

class MainWindow : public CWindow {
 public:
  // Sizes of the layout, in points.
  static constexpr double kWidth = 480;
  static constexpr double kToolBarHeight = 44;
  static constexpr double kStatusBarHeight = 26;
  static constexpr double kStatusViewHeight = 150;
  static constexpr double kPreviewHeight = 180;

  // Builds the window with its views and runs the set-up (awakeFromNib). Neither the
  // controller nor the owner is owned; both may be null (the placeholder window).
  MainWindow(WindowsController* controller, MainWindowOwner* owner);
  ~MainWindow() override;

  // Sent by the window controller after it changed its save mode: shows it on the pop-up and
  // stores it under "saveMode" in the user defaults.
  void setSaveMode(int32_t mode);
  int32_t SaveMode() const { return saveMode; }
  // Action of the save-mode pop-up.
  void saveModeChange();

  // Enabling. setButtonEnabled (and setEnabled): the pop-up, the command buttons, the
  // linked-release button and the status view; setCommandEnabled leaves the linked-release
  // button and the status view alone; setDrawplateUsing: autofocus and AE lock.
  void setButtonEnabled(bool flag);
  void setEnabled(bool flag) { setButtonEnabled(flag); }
  void setCommandEnabled(bool flag);
  void setDrawplateUsing(bool flag);

  bool isToolBarShow() const;
  bool isStatusBarShow() const;
  bool isFinderPreview() const;
  // Toggle the tool bar or the status bar; hide or show the finder preview.
  void toolBar();
  void statusBar();
  void hideFinderPreview();
  void showFinderPreview();
  // Where sheets of the window attach: the preview box's frame raised by 150 points.
  ui::Rect windowWillPositionSheet() const;

  void WindowDidMove() override;
  void display() { Display(); }
  void setInternalInfoNil() {}

  // Outlets.
  CToolBarBox* toolBarBox() const { return m_toolBar; }
  ui::PopUpButton* saveModeButton() const { return m_saveModeButton; }
  ui::Button* AF_Bt() const { return m_AF_Bt; }
  ui::Button* AEL_Bt() const { return m_AEL_Bt; }
  ui::Button* Green_Bt() const { return m_Green_Bt; }
  ui::Button* ReleaseRendo_Bt() const { return m_ReleaseRendo_Bt; }
  ui::Button* DetailSetting_Bt() const { return m_DetailSetting_Bt; }
  ui::Button* customFunc_Bt() const { return m_customFunc_Bt; }
  ui::Button* option_Bt() const { return m_option_Bt; }
  ui::Button* help_Bt() const { return m_help_Bt; }
  CFinderBox* finderBox() const { return m_finderBox; }
  CFinderPreViewBox* finderPreViewBox() const { return m_finderPreViewBox; }
  CStatusBarView* statusBarView() const { return m_statusBar; }
  // The finder and LCD status view's place: a plain view until the status view fills it.
  ui::View* finderStatusLCDView() const { return m_finderStatusLCDView; }
  CPopUpButtonController& saveModeButtonCont() const { return *m_saveModeButtonCont; }

 private:
  void awakeFromNib();
  void GrowBy(double height);  // positive grows, negative shrinks; the origin stays
  void MoveUp(ui::View* view, double dy);

  MainWindowOwner* m_owner;
  CToolBarBox* m_toolBar = nullptr;
  ui::PopUpButton* m_saveModeButton = nullptr;
  ui::Button* m_AF_Bt = nullptr;
  ui::Button* m_AEL_Bt = nullptr;
  ui::Button* m_Green_Bt = nullptr;
  ui::Button* m_ReleaseRendo_Bt = nullptr;
  ui::Button* m_DetailSetting_Bt = nullptr;
  ui::Button* m_customFunc_Bt = nullptr;
  ui::Button* m_option_Bt = nullptr;
  ui::Button* m_help_Bt = nullptr;
  CFinderBox* m_finderBox = nullptr;
  CFinderPreViewBox* m_finderPreViewBox = nullptr;
  CStatusBarView* m_statusBar = nullptr;
  ui::View* m_finderStatusLCDView = nullptr;
  std::unique_ptr<CPopUpButtonController> m_saveModeButtonCont;
  int32_t saveMode = 0;  // 0 single, 1 buffer, 2 auto
};
