// ReleaseButton: the shutter-release button of a camera's windows.
//
// It draws itself from two pictures (up, and down while pressed or held on), starts a
// release when the mouse button goes down and ends continuous or bulb release when it comes
// up. With the preference "releaseLock" on, continuous and bulb release become
// press-to-start, press-again-to-stop: the button stays on (its down picture shown) in
// between. A change of "releaseLock", of continuous drive or of bulb mode between two presses
// drops such a lock at the next press. It talks only to its camera's window controller,
// through ReleaseController. Main thread only.
#pragma once

#include <cstdint>

#include "UiControls.h"

// The release operations of a camera's window controller that the button uses.
class ReleaseController {
 public:
  virtual ~ReleaseController() = default;
  virtual bool isContiDrive() const = 0;  // the camera is in continuous drive
  virtual bool isBubleMode() const = 0;   // the camera is in bulb mode
  virtual bool releaseRendo() const = 0;  // the camera takes part in linked release
  virtual void DoReleasLockON() = 0;
  virtual void DoReleasLockOFF() = 0;
  virtual void DoReleasLockOFFWithOutSelf() = 0;
  virtual void DoReleaseMode(int32_t mode) = 0;         // 2 without, 3 with autofocus
  virtual void DoReleaseNOCheckMode(int32_t mode) = 0;  // the same in bulb mode
  virtual void DoContiReleasOFF() = 0;
  virtual void DoBubleReleasOFF() = 0;
};

class ReleaseButton : public ui::Button {
 public:
  // The up and down pictures; the controller is not owned and may be null (the button then
  // draws and tracks the mouse but releases nothing).
  ReleaseButton(ui::Rect frame, const ui::Image& upImage, const ui::Image& downImage,
                ReleaseController* controller);
  ~ReleaseButton() override;

  void setWindowsController(ReleaseController* controller) { windowsController = controller; }
  void setToggle(bool toggle) { mToggle = toggle; }
  bool IsDrawnPressed() const;

  // A press: the release starts on the way down, the click completes and the release ends
  // on the way up.
  void MouseDown(const ui::MouseEvent& event) override;
  void MouseUp(const ui::MouseEvent& event) override;
  void mouseDownAction();
  void mouseUpAction();
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;

 private:
  ui::Image mButtonUpImage;
  ui::Image mButtonDownImade;
  ReleaseController* windowsController;  // not owned
  bool mMouseDown = false;
  bool mToggle = false;
  // What held at the last press; -1 before the first, so that it is always taken afresh.
  int32_t m_ReleaseLock = -1;
  int32_t m_isContiDrive = -1;
  int32_t m_isBubleMode = -1;
};
