// The setting dialogs a window controller owns, with the windows they run in.
#pragma once

#include <memory>

#include "SettingDialogServices.h"
#include "SettingDialogWindow.h"
#include "WindowsController.h"

struct WindowsController::Dialogs {
  CCustomFuncWindow customFunc;
  DetailSettingWindow detail;
  TimeSettingWindow time;
  UserModeSettingWindow user;
  ManualWhiteBalanceWindow mwb;
  TimerWindow timer;
  BubleTimerWindow bulb;
  std::unique_ptr<SettingDialogWindow> customFuncWindow, detailWindow, timeWindow, userWindow,
      mwbWindow, timerWindow, bulbWindow;
};
