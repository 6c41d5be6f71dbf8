/*
 * Turns mouse presses into release commands for the camera's controller and draws the matching
 * picture. MouseDown decides whether this press locks, redraws, then starts a release or ends a
 * locked one; MouseUp completes the click, redraws, then ends an unlocked continuous or bulb
 * release. The button's on/off state carries a lock from one press to the next. The lock
 * preference and the drive mode are read again on the way down and on the way up.
 */
#include "ReleaseButton.h"

#include "UiDefaults.h"
#include "UiDraw.h"

namespace {
int32_t Preference(const char* key) { return ui::UserDefaults::Standard().IntegerForKey(key); }
}  // namespace

ReleaseButton::ReleaseButton(ui::Rect frame, const ui::Image& upImage, const ui::Image& downImage,
                             ReleaseController* controller)
    : ui::Button(frame, "", ui::ButtonType::kPushOnPushOff),
      mButtonUpImage(upImage),
      mButtonDownImade(downImage),
      windowsController(controller) {
  SetState(ui::kOffState);
}

ReleaseButton::~ReleaseButton() = default;

bool ReleaseButton::IsDrawnPressed() const { return (mToggle && State() == ui::kOnState) || mMouseDown; }

void ReleaseButton::MouseDown(const ui::MouseEvent& event) {
  const bool locking = Preference("releaseLock") != 0 && windowsController &&
                       (windowsController->isContiDrive() || windowsController->isBubleMode());
  setToggle(locking);
  mMouseDown = true;
  Display();
  mouseDownAction();
}

void ReleaseButton::MouseUp(const ui::MouseEvent& event) {
  // The click completes as the platform completes it: released inside, the state flips.
  const ui::Rect b = Bounds();
  const ui::Point p = event.location;
  // The bounds are half open: on a button 48 points wide, x 47 counts as inside and 48 as outside.
  // The flip comes before mMouseDown is cleared, so a locking button goes from pressed to held on
  // without showing its up picture.
  if (p.x >= 0 && p.y >= 0 && p.x < b.width && p.y < b.height) CompleteClickState();
  mMouseDown = false;
  Display();
  mouseUpAction();
}

void ReleaseButton::mouseDownAction() {
  if (windowsController == nullptr) return;
  const int32_t lock = Preference("releaseLock");
  const int32_t conti = windowsController->isContiDrive() ? 1 : 0;
  const int32_t bulb = windowsController->isBubleMode() ? 1 : 0;
  if (lock != m_ReleaseLock || conti != m_isContiDrive || bulb != m_isBubleMode) {
    SetState(ui::kOffState);  // a lock never survives a change of these
    m_ReleaseLock = lock;
    m_isContiDrive = conti;
    m_isBubleMode = bulb;
  }
  // The state is still what the previous click left, since the flip happens in MouseUp: off at the
  // first press starts the release, on at the second ends it.
  if (State() == ui::kOnState && lock != 0 && (conti || bulb)) {
    windowsController->DoReleasLockOFF();  // this press ends a locked release
    return;
  }
  windowsController->DoReleasLockON();
  const int32_t mode = Preference("releaseWithAF") != 0 ? 3 : 2;
  if (bulb) windowsController->DoReleaseNOCheckMode(mode);
  else windowsController->DoReleaseMode(mode);
}

void ReleaseButton::mouseUpAction() {
  if (windowsController == nullptr) return;
  const int32_t lock = Preference("releaseLock");
  const bool conti = windowsController->isContiDrive();
  const bool bulb = windowsController->isBubleMode();
  if (lock == 0) {
    if (conti) windowsController->DoContiReleasOFF();
    else if (bulb) windowsController->DoBubleReleasOFF();
  }
  if (windowsController->releaseRendo() && !conti && !bulb) windowsController->DoReleasLockOFFWithOutSelf();
}

void ReleaseButton::DrawRect(ui::DrawContext& context, const ui::Rect& dirty) {
  const ui::Image& picture = IsDrawnPressed() ? mButtonDownImade : mButtonUpImage;
  if (picture.IsNull()) return;
  const ui::Rect frame = Frame();
  const ui::Size size = picture.GetSize();
  // Centres the picture unscaled: one of 40 by 30 in a 48 by 36 frame is drawn at (4, 3).
  context.DrawImage(picture,
                    {(frame.width - size.width) / 2, (frame.height - size.height) / 2, size.width, size.height},
                    {0, 0, size.width, size.height}, 1.0);
}
