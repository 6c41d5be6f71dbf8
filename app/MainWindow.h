// The camera's main window ("MainWindow" layout): tool bar, finder area, status bar.
//
// The window is built by its constructor with the outlets below; its owner is the camera's
// window controller. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "UiControls.h"
#include "UiView.h"
#include "UiWindow.h"

class WindowsController;

// The status bar: the camera name and lens, or the name of the file being saved.
class CStatusBarView : public ui::View {
 public:
  explicit CStatusBarView(ui::Rect frame);
  void setLensKind(int32_t kind, int32_t number);
  void setSaveFileName(const std::string& name);
  void setCameraName(const std::string& name);
  std::string Text() const;  // what the bar shows
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;

 private:
  int32_t lensKind = 0;
  int32_t lensNumber = 0;
  std::string cameraName;
  std::string saveFileName;
  bool isDrawSaveFileName = false;
};

// The black box behind the finder preview.
class CFinderPreViewBox : public ui::Box {
 public:
  explicit CFinderPreViewBox(ui::Rect frame);
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;
};

// The finder area's status readout, drawn from the controller's last status block; blank
// while the controller has no camera.
class FinderStatusArea : public ui::View {
 public:
  FinderStatusArea(ui::Rect frame, WindowsController* controller);
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;

 private:
  WindowsController* controller_;
};

class MainWindow : public ui::Window {
 public:
  explicit MainWindow(WindowsController* controller);
  ~MainWindow() override;

  WindowsController* windowsController() const { return windowsController_; }
  // The window has no saved frame.
  bool isBrandNew() const;
  // Restores the saved frame (or names the autosave after the title), then shows it.
  void MakeKeyAndOrderFront() override;

  void awakeFromNib();
  void setSaveMode(int32_t mode);
  void saveModeChange();
  void setButtonEnabled(bool enabled);
  void setEnabled(bool enabled) { setButtonEnabled(enabled); }
  void setCommandEnabled(bool enabled);
  void setDrawplateUsing(bool enabled);
  bool isToolBarShow() const;
  bool isStatusBarShow() const;
  bool isFinderPreview() const;
  void toolBar();
  void statusBar();
  void hideFinderPreview();
  void showFinderPreview();
  void setInternalInfoNil() {}
  void WindowDidMove() override;
  int32_t saveMode() const { return saveMode_; }

  // Outlets.
  ui::Box* toolBarBox = nullptr;
  ui::PopUpButton* saveModeButton = nullptr;
  ui::Button* AF_Bt = nullptr;
  ui::Button* AEL_Bt = nullptr;
  ui::Button* Green_Bt = nullptr;
  ui::Button* ReleaseRendo_Bt = nullptr;
  ui::Button* DetailSetting_Bt = nullptr;
  ui::Button* customFunc_Bt = nullptr;
  ui::Button* option_Bt = nullptr;
  ui::Button* help_Bt = nullptr;
  ui::Box* finderBox = nullptr;
  CFinderPreViewBox* finderPreViewBox = nullptr;
  CStatusBarView* statusBarView = nullptr;
  FinderStatusArea* finderStatusLCDView = nullptr;

 private:
  void ResizeBy(double dh);
  void MoveBy(ui::View* view, double dy);

  WindowsController* windowsController_;
  int32_t saveMode_ = 0;
};
