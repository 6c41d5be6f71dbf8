// Release sequences and the release-status check.
//
// A linked release reaches every camera in three passes: all parameter writes (each takes
// and keeps its camera's access lock), all executes, all end checks (each frees its lock).
// A sequence that stops early frees the locks it left taken with tokenOFF.
#include <algorithm>
#include <memory>
#include <vector>

#include "BusyRepeat.h"
#include "TavrinController.h"
#include "UiModal.h"
#include "UiStrings.h"
#include "VelmorCameraAccess.h"
#include "WindowsController.h"

namespace {

// Fires the cameras, singly or together, and judges afterwards whether a release went wrong.
// Methods with a leading underscore act on one camera; the sequences call them pass by pass on
// this camera and then on the others. Manual releases reach the linked cameras, while timer shots
// can reach all controllers of the application. While m_BulbRelease is nonzero the polling thread
// holds back its next status read, so each path has to clear it in the end. The release mode used
// here is 3 when the releaseWithAF preference is nonzero, otherwise 2.
int32_t ReleaseModeOfPreference() {
  return TavrinController::GetIntValuePreferenceValueOfKey("releaseWithAF") != 0 ? 3 : 2;
}

}  // namespace

// Empty unless releaseRendo_ is set. The list is built anew on each call and holds raw pointers,
// so it must not outlive the controllers.
std::vector<WindowsController*> WindowsController::LinkedOthers() const {
  std::vector<WindowsController*> others;
  if (!releaseRendo_) return others;
  for (WindowsController* wc : s_ReleaseTargetController()) {
    if (wc != this) others.push_back(wc);
  }
  return others;
}

// ---- Halves and single steps -------------------------------------------------------------

int32_t WindowsController::_DoReleaseModeWriteCommandParamDirect(int32_t mode) {
  // Refused before anything is sent, so no access lock is taken on this path.
  if (SelfTimerProcessing() == 1) return -1;
  auto access = mCameraAccess();
  if (!access) return -1;
  m_BulbRelease = 0;
  return access->DoReleaseWriteCommandParamDirect(mode);
}

int32_t WindowsController::_DoReleaseModeExecuteCommandDirect(int32_t mode) {
  auto access = mCameraAccess();
  if (!access) return -1;
  const int32_t result = access->DoReleaseExecuteCommandDirect(mode);
  // Nonzero means the camera refused, so neither bulb flag may stay up.
  if (result != 0) {
    m_BulbRelease = 0;
    m_BulbOpen_ = 0;
  }
  return result;
}

// With clear false the bulb flags survive the end check, because the shutter stays open after a
// bulb-on sequence. With clear true they drop whatever the camera answered.
int32_t WindowsController::_EndCheckDirect(bool clear) {
  auto access = mCameraAccess();
  if (!access) return -1;
  const int32_t result = access->EndCheckDirect();
  if (clear) {
    m_BulbRelease = 0;
    m_BulbOpen_ = 0;
  }
  return result;
}

int32_t WindowsController::_DoBubleReleasONWriteCommandParamDirect() {
  auto access = mCameraAccess();
  if (!access) return -1;
  // Raised before the command goes out, so that a poll about to start waits; taken back if the
  // write fails.
  m_BulbRelease = 1;
  const int32_t result = access->SetBulbReleaseModeWriteCommandParamDirect(1);
  if (result != 0) m_BulbRelease = 0;
  return result;
}

int32_t WindowsController::_DoBubleReleasONExecuteCommandDirect() {
  auto access = mCameraAccess();
  if (!access) return -1;
  // While this is set the polling thread reports noise reduction as running, which disables the
  // window's commands. A refused execute takes it back.
  m_BulbOpen_ = 1;
  const int32_t result = access->SetBulbReleaseModeExecuteCommandDirect(1);
  if (result != 0) m_BulbOpen_ = 0;
  return result;
}

int32_t WindowsController::_DoBubleReleasOFFWriteCommandParamDirect() {
  auto access = mCameraAccess();
  if (!access) return -1;
  // Stays up even if the write fails; the end check of the sequence clears it.
  m_BulbRelease = 1;
  return access->SetBulbReleaseModeWriteCommandParamDirect(0);
}

int32_t WindowsController::_DoBubleReleasOFFExecuteCommandDirect() {
  auto access = mCameraAccess();
  if (!access) {
    m_BulbRelease = 0;
    return -1;
  }
  const int32_t result = access->SetBulbReleaseModeExecuteCommandDirect(0);
  // The exposure counts as closed whatever the camera answered; m_BulbRelease stays up for the end
  // check.
  m_BulbOpen_ = 0;
  return result;
}

// Complete release in one call. The result differs from that of the halves: 1 is success, 0 a
// refusal by the camera and -1 a release never tried, whereas a half returns 0 for success.
int32_t WindowsController::_DoReleaseMode(int32_t mode) {
  if (SelfTimerProcessing() == 1) return -1;
  auto access = mCameraAccess();
  if (!access) return -1;
  const int32_t result = access->DoRelease(mode);
  m_RapidRelease = 0;
  return result == 0 ? 1 : 0;
}

// Leaves m_BulbRelease up on return; _DoBubleReleasOFF is the counterpart that clears it.
void WindowsController::_DoBubleReleasON() {
  if (SelfTimerProcessing() == 1) return;
  auto access = mCameraAccess();
  if (!access) return;
  m_BulbRelease = 1;
  RepeatWhileBusy([&] { return access->SetBulbReleaseMode(1); });
}

void WindowsController::_DoBubleReleasOFF() {
  auto access = mCameraAccess();
  if (!access) return;
  m_BulbRelease = 1;
  RepeatWhileBusy([&] { return access->SetBulbReleaseMode(0); });
  m_BulbOpen_ = 0;
  m_BulbRelease = 0;
}

void WindowsController::_DoContiReleasON() {
  if (SelfTimerProcessing() == 1 || !isContiDrive()) return;
  auto access = mCameraAccess();
  if (!access) return;
  m_RapidRelease = 1;
  // Makes _ReleaseStatusCheck end without an alert when the buffers are full, as that is a normal
  // end for a continuous run.
  m_RapidReleaseStatusCheck = 1;
  m_BulbRelease = 1;
  access->SetRapidReleaseMode(1);
}

void WindowsController::_DoContiReleasOFF() {
  if (!isContiDrive()) return;
  auto access = mCameraAccess();
  if (!access) {
    // The camera is gone, but the flags must still drop, or the polling thread would go on
    // waiting.
    m_RapidRelease = 0;
    m_BulbRelease = 0;
    return;
  }
  m_BulbRelease = 1;
  RepeatWhileBusy([&] { return access->SetRapidReleaseMode(0); });
  m_RapidRelease = 0;
  m_BulbRelease = 0;
  // Drops the buffer snapshot that _ReleaseStatusCheck compares with.
  bufferFullCheck_imageBufferFlags = 0;
}

void WindowsController::_tokenOff() {
  if (auto access = mCameraAccess()) access->tokenOFF();
}

// ---- Sequences -----------------------------------------------------------------------------

void WindowsController::DoReleaseMode(int32_t mode) {
  if (SelfTimerProcessing() == 1) return;
  m_BulbRelease = 1;
  m_releaseAlert = true;
  // Fixed once for the three passes, so that each camera whose lock the write took also gets its
  // end check.
  const std::vector<WindowsController*> others = LinkedOthers();
  _DoReleaseModeWriteCommandParamDirect(mode);
  for (WindowsController* wc : others) wc->_DoReleaseModeWriteCommandParamDirect(mode);
  _DoReleaseModeExecuteCommandDirect(mode);
  for (WindowsController* wc : others) wc->_DoReleaseModeExecuteCommandDirect(mode);
  // Runs even if a half failed, since the results are not looked at here and one camera's failure
  // does not hold up the rest.
  _EndCheckDirect(true);
  for (WindowsController* wc : others) wc->_EndCheckDirect(true);
  // Mode 1 gets no status check.
  if (mode != 1) {
    releaseStatusCheck();
    for (WindowsController* wc : LinkedOthers()) wc->releaseStatusCheck();
  }
  m_BulbRelease = 0;
}

// Same three passes as DoReleaseMode, but without the status check, and m_releaseAlert keeps its
// value.
void WindowsController::DoReleaseNOCheckMode(int32_t mode) {
  if (SelfTimerProcessing() == 1) return;
  m_BulbRelease = 1;
  const std::vector<WindowsController*> others = LinkedOthers();
  _DoReleaseModeWriteCommandParamDirect(mode);
  for (WindowsController* wc : others) wc->_DoReleaseModeWriteCommandParamDirect(mode);
  _DoReleaseModeExecuteCommandDirect(mode);
  for (WindowsController* wc : others) wc->_DoReleaseModeExecuteCommandDirect(mode);
  _EndCheckDirect(true);
  for (WindowsController* wc : others) wc->_EndCheckDirect(true);
  m_BulbRelease = 0;
}

void WindowsController::DoRelease() {
  m_releaseAlert = true;
  TakeSnapshot();
  DoReleaseMode(ReleaseModeOfPreference());
}

void WindowsController::DoReleasLockON() {
  if (SelfTimerProcessing() == 1 || !mCameraAccess()) return;
  m_releaseAlert = true;
  TakeSnapshot();
  const std::vector<WindowsController*> others = LinkedOthers();
  const bool bulb = isBubleMode();
  // Execute, end check and early stop go only to the others found in bulb mode here.
  std::vector<WindowsController*> othersInBulb;
  for (WindowsController* wc : others) {
    if (wc->isBubleMode()) othersInBulb.push_back(wc);
  }
  // A sequence that stops early frees the access locks its parameter writes took.
  auto stop = [&](bool withOthers) {
    _tokenOff();
    if (withOthers) {
      for (WindowsController* wc : othersInBulb) wc->_tokenOff();
    }
  };
  if (bulb) {
    // The others have not been written to yet, so only this camera's lock is given back.
    if (_DoBubleReleasONWriteCommandParamDirect() != 0) return stop(false);
  } else {
    // Does nothing unless the drive is continuous.
    _DoContiReleasON();
  }
  for (WindowsController* wc : others) {
    if (wc->isBubleMode()) {
      wc->releaseStatusCheck();
      wc->_DoBubleReleasONWriteCommandParamDirect();
    } else {
      wc->_DoContiReleasON();
    }
  }
  // From here on the others in bulb have had their parameter write too, so a stop must free their
  // locks as well.
  if (bulb && _DoBubleReleasONExecuteCommandDirect() != 0) {
    m_BulbRelease = 0;
    return stop(true);
  }
  for (WindowsController* wc : othersInBulb) wc->_DoBubleReleasONExecuteCommandDirect();
  if (bulb && _EndCheckDirect(false) != 0) {
    m_BulbRelease = 0;
    return stop(true);
  }
  for (WindowsController* wc : othersInBulb) wc->_EndCheckDirect(false);
}

void WindowsController::DoReleasLockOFF() { ReleaseLockOFFPasses(true); }

void WindowsController::DoReleasLockOFFWithOutSelf() { ReleaseLockOFFPasses(false); }

void WindowsController::ReleaseLockOFFPasses(bool withSelf) {
  // Built anew for each use. With withSelf false this camera is left alone and only the linked
  // ones are stopped.
  auto cameras = [&] {
    std::vector<WindowsController*> list;
    if (withSelf) list.push_back(this);
    for (WindowsController* wc : LinkedOthers()) list.push_back(wc);
    return list;
  };
  // A camera in bulb gets only the first half here, while any other is stopped completely by
  // _DoContiReleasOFF. For example, with this camera in bulb and a linked one in continuous drive,
  // the linked one is finished after this loop and inBulb then holds this camera alone.
  for (WindowsController* wc : cameras()) {
    if (wc->isBubleMode()) {
      wc->_DoBubleReleasOFFWriteCommandParamDirect();
    } else {
      wc->_DoContiReleasOFF();
    }
  }
  // Bulb is judged once: the bulb-off halves of a camera belong together.
  std::vector<WindowsController*> inBulb;
  for (WindowsController* wc : cameras()) {
    if (wc->isBubleMode()) inBulb.push_back(wc);
  }
  for (WindowsController* wc : inBulb) wc->_DoBubleReleasOFFExecuteCommandDirect();
  for (WindowsController* wc : inBulb) wc->_EndCheckDirect(true);
  for (WindowsController* wc : inBulb) wc->releaseStatusCheck();
}

void WindowsController::DoBubleReleasON() {
  if (SelfTimerProcessing() == 1 || !mCameraAccess()) return;
  m_releaseAlert = true;
  TakeSnapshot();
  const std::vector<WindowsController*> others = LinkedOthers();
  // No other camera has been addressed yet, so freeing this one's lock is enough.
  if (_DoBubleReleasONWriteCommandParamDirect() != 0) return _tokenOff();
  for (WindowsController* wc : others) {
    wc->releaseStatusCheck();
    wc->_DoBubleReleasONWriteCommandParamDirect();
  }
  // Used once the others have been written to: lets polling go on and frees all the locks.
  auto stop = [&] {
    m_BulbRelease = 0;
    _tokenOff();
    for (WindowsController* wc : others) wc->_tokenOff();
  };
  if (_DoBubleReleasONExecuteCommandDirect() != 0) return stop();
  for (WindowsController* wc : others) wc->_DoBubleReleasONExecuteCommandDirect();
  if (_EndCheckDirect(false) != 0) return stop();
  for (WindowsController* wc : others) wc->_EndCheckDirect(false);
}

// No step is skipped on failure, so that each camera still reaches the end check, which clears
// both bulb flags. The status check follows only after that.
void WindowsController::DoBubleReleasOFF() {
  _DoBubleReleasOFFWriteCommandParamDirect();
  for (WindowsController* wc : LinkedOthers()) wc->_DoBubleReleasOFFWriteCommandParamDirect();
  _DoBubleReleasOFFExecuteCommandDirect();
  for (WindowsController* wc : LinkedOthers()) wc->_DoBubleReleasOFFExecuteCommandDirect();
  _EndCheckDirect(true);
  for (WindowsController* wc : LinkedOthers()) wc->_EndCheckDirect(true);
  releaseStatusCheck();
  for (WindowsController* wc : LinkedOthers()) wc->releaseStatusCheck();
}

// Needs no passes: the continuous start is a single call for each camera, with no lock kept
// between halves.
void WindowsController::DoContiReleasON() {
  if (SelfTimerProcessing() == 1) return;
  _DoContiReleasON();
  for (WindowsController* wc : LinkedOthers()) wc->_DoContiReleasON();
}

void WindowsController::DoContiReleasOFF() {
  _DoContiReleasOFF();
  for (WindowsController* wc : LinkedOthers()) wc->_DoContiReleasOFF();
}

// Unlike LinkedOthers this ignores releaseRendo_ and takes every other controller of the
// application. The shared pointers keep them alive while a sequence runs.
std::vector<std::shared_ptr<WindowsController>> WindowsController::OtherControllers() const {
  std::vector<std::shared_ptr<WindowsController>> others;
  if (TavrinController* app = s_TavrinController.load()) {
    for (const auto& wc : app->windowsControllers()) {
      if (wc.get() != this) others.push_back(wc);
    }
  }
  return others;
}

void WindowsController::tokenOFF() {
  _tokenOff();
  for (const auto& wc : OtherControllers()) wc->_tokenOff();
}

// Leaves this controller out, so a caller has to clear its own m_BulbOpen_.
void WindowsController::m_BulbOpenOFFAll() {
  for (const auto& wc : OtherControllers()) wc->Set_m_BulbOpen(false);
}

// ---- Timer shots ----------------------------------------------------------------------------

int32_t WindowsController::DoTimerRelease(int32_t allCameras) {
  if (SelfTimerProcessing() == 1) return 0;
  const int32_t mode = ReleaseModeOfPreference();
  m_releaseAlert = false;
  return DoTimerReleaseMode(mode, allCameras);
}

int32_t WindowsController::DoTimerReleaseMode(int32_t mode, int32_t allCameras) {
  if (SelfTimerProcessing() == 1) return 0;
  m_BulbRelease = 1;
  m_ReleaseStatusCheck = 0;
  m_releaseAlert = false;
  releaseStatusCheck();
  const bool all = allCameras == 1;
  // The others get every step whatever this camera answered; a failed step of this camera
  // then frees the locks the sequence took.
  auto fail = [&] {
    m_BulbRelease = 0;
    _tokenOff();
    if (all) {
      for (const auto& wc : OtherControllers()) wc->_tokenOff();
    }
    return 0;
  };
  // Only this camera's answer decides the outcome; those of the others are dropped. If the execute
  // below returns 5 here, say, the others still execute, then fail() frees the locks and the shot
  // returns 0.
  int32_t r = _DoReleaseModeWriteCommandParamDirect(mode);
  if (all) {
    for (const auto& wc : OtherControllers()) {
      wc->ReleaseAlertOff();
      wc->_DoReleaseModeWriteCommandParamDirect(mode);
    }
  }
  if (r != 0) return fail();
  r = _DoReleaseModeExecuteCommandDirect(mode);
  if (all) {
    for (const auto& wc : OtherControllers()) wc->_DoReleaseModeExecuteCommandDirect(mode);
  }
  if (r != 0) return fail();
  r = _EndCheckDirect(true);
  if (all) {
    for (const auto& wc : OtherControllers()) wc->_EndCheckDirect(true);
  }
  // No tokenOFF on this path, because the end check has already freed the locks.
  if (r != 0) {
    m_BulbRelease = 0;
    return 0;
  }
  if (all) {
    for (const auto& wc : OtherControllers()) wc->releaseStatusCheck();
  }
  m_BulbRelease = 0;
  return 1;
}

int32_t WindowsController::DoBubleTimerReleaseON(int32_t allCameras) {
  if (SelfTimerProcessing() == 1) return 0;
  m_releaseAlert = false;
  m_ReleaseStatusCheck = 0;
  TakeSnapshot();
  const int32_t mode = ReleaseModeOfPreference();
  releaseStatusCheck();
  const bool all = allCameras == 1;
  const bool bulb = isBubleMode();
  using Step = int32_t (*)(WindowsController&, int32_t);
  // Two groups of three, each made of write, execute and end check: steps 0 to 2 switch bulb on,
  // steps 3 to 5 run an ordinary release in the preferred mode.
  const Step steps[6] = {
      [](WindowsController& wc, int32_t) { return wc._DoBubleReleasONWriteCommandParamDirect(); },
      [](WindowsController& wc, int32_t) { return wc._DoBubleReleasONExecuteCommandDirect(); },
      [](WindowsController& wc, int32_t) { return wc._EndCheckDirect(false); },
      [](WindowsController& wc, int32_t m) { return wc._DoReleaseModeWriteCommandParamDirect(m); },
      [](WindowsController& wc, int32_t m) { return wc._DoReleaseModeExecuteCommandDirect(m); },
      [](WindowsController& wc, int32_t) { return wc._EndCheckDirect(true); },
  };
  // Steps 0, 1, 3 and 4 leave a camera's access lock taken (a first half keeps it whatever
  // it answers) until the end check of their pair.
  auto holdsLock = [](int step) { return step == 0 || step == 1 || step == 3 || step == 4; };
  std::vector<std::shared_ptr<WindowsController>> holding;  // others whose pair is open
  // One step goes to this camera and then to the others before the next step starts, which keeps
  // the cameras close together in time.
  for (int i = 0; i < 6; ++i) {
    // Outside bulb mode this camera is skipped and cannot fail the sequence, while others in bulb
    // still get their steps.
    if (bulb && steps[i](*this, mode) != 0) {
      // The sequence gives back the locks it took, and no other: this camera's when its
      // pair is open, and those of the others that received the pair's first half.
      if (holdsLock(i)) _tokenOff();
      // At steps 0 and 3 this camera fails before the others get their first half, so nothing of
      // theirs is open; at step 3 holding still lists cameras whose pair closed at step 2. A
      // failure at step 5 is the reverse case: this camera's lock is already free, but the others
      // wait for their end check and must be freed here.
      if (i != 0 && i != 3) {
        for (const auto& wc : holding) wc->_tokenOff();
      }
      m_BulbRelease = 0;
      m_BulbOpen_ = 0;
      m_BulbOpenOFFAll();
      return 0;
    }
    if (!all) continue;
    // A new pair begins, and the previous one has been closed by its end check.
    if (i == 0 || i == 3) holding.clear();
    for (const auto& wc : OtherControllers()) {
      if (!wc->isBubleMode()) continue;
      if (i == 0) {
        wc->ReleaseAlertOff();
        wc->releaseStatusCheck();
      }
      steps[i](*wc, mode);
      // Recorded whatever the step answered, since even a failed first half keeps the lock.
      if (i == 0 || i == 3) holding.push_back(wc);
    }
  }
  return 1;
}

// Each step goes to all cameras concerned before the next one, and those outside bulb mode are
// skipped. The answers are ignored, so the result is 1 in every case.
int32_t WindowsController::DoBubleTimerReleaseOFF(int32_t allCameras) {
  using Step = int32_t (*)(WindowsController&);
  const Step steps[3] = {
      [](WindowsController& wc) { return wc._DoBubleReleasOFFWriteCommandParamDirect(); },
      [](WindowsController& wc) { return wc._DoBubleReleasOFFExecuteCommandDirect(); },
      [](WindowsController& wc) { return wc._EndCheckDirect(true); },
  };
  for (const Step step : steps) {
    if (isBubleMode()) step(*this);
    if (allCameras != 1) continue;
    for (const auto& wc : OtherControllers()) {
      if (wc->isBubleMode()) step(*wc);
    }
  }
  return 1;
}

// ---- The release-status check (polling thread) ---------------------------------------------

void WindowsController::ShowReleaseAlert(const char* key) {
  // Read once, so that both comparisons see the same value.
  const int32_t drive = driveMode_;
  if (!m_releaseAlert || drive == 1 || drive == 6) return;
  ui::AlertSpec alert;
  alert.message = ui::LocalizedString(key);
  alert.buttons = {ui::LocalizedString("OK")};
  ui::RunAlert(alert);
}

// Judges one polled status after a release. Full buffers come first, then the camera's state; an
// undecided state 0 returns early and leaves the check for the next cycle.
void WindowsController::_ReleaseStatusCheck(int32_t cpuState, int32_t effectiveBuffers) {
  if (m_ReleaseStatusCheck == 0) return;
  // Bits 8 to 10 of the CPU state: 0x0400 gives 4, for example.
  const int32_t state = (cpuState >> 8) & 7;
  bool full = true;
  const int32_t snapshot = bufferFullCheck_imageBufferFlags;
  for (int32_t bit = 0; bit < 32; ++bit) {
    // One effective buffer that the snapshot shows as free is enough to clear full. With buffers 0
    // to 2 effective and only 0 and 1 used, buffer 2 clears it. If no buffer is effective, full
    // stays true.
    if (isImageBufferUsed(bit, effectiveBuffers) && !isImageBufferUsed(bit, snapshot)) full = false;
  }
  if (full) {
    if (m_RapidReleaseStatusCheck != 0) {
      m_ReleaseStatusCheck = 0;
      TimerFailureFound();
      m_RapidReleaseStatusCheck = 0;
      return;
    }
    ShowReleaseAlert("IDS_ERR_RELEASE_6");
  } else if (state == 0) {
    return;  // nothing to report yet: the check stays armed
  } else if (state == 4) {
    // The continuous run is stopped before the alert goes up, so the camera does not wait for the
    // user's answer.
    if (m_RapidRelease != 0) _DoContiReleasOFF();
    ShowReleaseAlert("IDS_ERR_RELEASE_4");
  } else if (state == 3) {
    // During a continuous run this state ends the check without an alert.
    if (m_RapidRelease == 0) ShowReleaseAlert("IDS_ERR_RELEASE_3");
  } else if (m_RapidRelease == 0) {
    ShowReleaseAlert("IDS_ERR_RELEASE_0");
  }
  // Reached for full buffers and for every nonzero state, so TimerFailureFound is called even when
  // no alert was shown.
  m_ReleaseStatusCheck = 0;
  TimerFailureFound();
}
