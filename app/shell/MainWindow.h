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

#include "CStatusBarView.h"
#include "CWindow.h"
#include "UiControls.h"  // the outlets' classes: callers use the outlets

class CFinderBox;
class CFinderPreViewBox;
class CPopUpButtonController;
class CToolBarBox;
class ReleaseButton;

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
  static constexpr double kWidth = 532;
  static constexpr double kToolBarHeight = 44;
  static constexpr double kStatusBarHeight = 20;
  static constexpr double kStatusViewHeight = 150;
  static constexpr double kPreviewHeight = 180;

  // Builds the window ("VELMOR Tavrin") with its views and the save-mode pop-up's controller;
  // the owner then sends awakeFromNib. Neither the controller nor the owner is owned; the
  // camera's window controller is both.
  MainWindow(WindowsController* controller, MainWindowOwner* owner);
  ~MainWindow() override;

  // Set-up after the layout: the stored save mode on the pop-up, the tool tips. Sending it
  // again sets the window up afresh.
  void awakeFromNib();

  // The save mode stored under "saveMode"; a stored value outside 0 to 2 reads as 0 (single).
  static int32_t StoredSaveMode();

  // Sent by the window controller after it changed its save mode: shows it on the pop-up and
  // stores it under "saveMode" in the user defaults.
  void setSaveMode(int32_t mode);
  int32_t saveMode() const { return saveMode_; }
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

  // Puts the finder and LCD status view in its place in the finder area (it takes the
  // frame of the view it replaces) and makes it the outlet; returns it.
  ui::View& setFinderStatusView(std::unique_ptr<ui::View> view);

  void WindowDidMove() override;
  void display() { Display(); }
  void setInternalInfoNil() {}

  // Condition check: the camera's colour space (0 sRGB, 1 AdobeRGB) shown on the
  // colour-space box, which is enabled only while the low byte of `customFunc` is non-zero
  // (the camera's custom functions are enabled). Another space leaves the text as it is.
  void setColorSpace(int32_t space, int32_t customFunc);
  // Action of the colour-space box: the chosen space to the camera.
  void colorSpaceChange();

  CPopUpButtonController& saveModeButtonCont() const { return *m_saveModeButtonCont; }

  // Outlets (owned by the window's views).
  CToolBarBox* toolBarBox = nullptr;
  ui::PopUpButton* saveModeButton = nullptr;
  ui::Button* AF_Bt = nullptr;
  ui::Button* AEL_Bt = nullptr;
  ui::Button* Green_Bt = nullptr;
  ui::Button* ReleaseRendo_Bt = nullptr;
  ui::Button* DetailSetting_Bt = nullptr;
  ui::Button* customFunc_Bt = nullptr;
  ui::Button* option_Bt = nullptr;
  ui::Button* help_Bt = nullptr;
  // Copies the capture conditions to the other cameras; enabled from the second camera on.
  ui::Button* conditionSyncBtn = nullptr;
  // The shutter-release button at the right end of the tool bar; its window controller is
  // set by the controller that owns this window.
  ReleaseButton* releaseButton = nullptr;
  CFinderBox* finderBox = nullptr;
  CFinderPreViewBox* finderPreViewBox = nullptr;
  // The finder image view's histogram and AF-frame switches, at the right of the preview
  // box; the view itself takes the rest of the box (imageViewFrame). The histogram switch
  // starts disabled: there is no image yet.
  ui::Button* histgramON_OFF_Btn = nullptr;
  ui::Button* afAreaON_OFF_Btn = nullptr;
  // The colour-space box below the switches; its items are the capture-condition window's
  // colour-space list. Disabled until the condition check says otherwise.
  ui::ComboBox* colorSpaceCombo = nullptr;
  ui::Rect imageViewFrame() const;
  CStatusBarView* statusBarView = nullptr;
  // Turns while a shot is transferred; hidden otherwise. Inside the status bar.
  ui::ProgressIndicator* progressIndicator = nullptr;
  // The finder and LCD status view: a blank view until setFinderStatusView fills the place.
  ui::View* finderStatusLCDView = nullptr;

 private:
  void GrowBy(double height);  // positive grows, negative shrinks; the origin stays
  void MoveUp(ui::View* view, double dy);

  MainWindowOwner* m_owner;
  std::unique_ptr<CPopUpButtonController> m_saveModeButtonCont;
  int32_t saveMode_ = 0;  // 0 single, 1 buffer, 2 auto
};
