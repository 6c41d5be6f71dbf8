// The setting dialogs a window controller owns, with the windows they run in.
#pragma once

#include <memory>

#include "CCustomFuncWindow.h"
#include "ConditionSyncWindow.h"
#include "DetailSettingWindow.h"
#include "ManualWhiteBalanceWindow.h"
#include "SettingDialogServices.h"
#include "SettingDialogWindow.h"
#include "TimeSettingWindow.h"
#include "UserModeSettingWindow.h"
#include "WindowsController.h"

struct WindowsController::Dialogs {
  std::unique_ptr<CCustomFuncWindow> customFuncWindow;
  std::unique_ptr<DetailSettingWindow> detailWindow;
  std::unique_ptr<TimeSettingWindow> timeWindow;
  std::unique_ptr<UserModeSettingWindow> userWindow;
  std::unique_ptr<ManualWhiteBalanceWindow> mwbWindow;
  std::unique_ptr<ConditionSyncWindow> syncWindow;
  TimerWindow timer;
  BubleTimerWindow bulb;
  std::unique_ptr<SettingDialogWindow> timerWindow, bulbWindow;
};
