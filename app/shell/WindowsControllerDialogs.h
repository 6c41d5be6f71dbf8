// The setting dialogs a window controller owns, with the windows they run in.
#pragma once

#include <memory>

#include "BubleTimerWindow.h"
#include "CCustomFuncWindow.h"
#include "ConditionSyncWindow.h"
#include "DetailSettingWindow.h"
#include "ManualWhiteBalanceWindow.h"
#include "SettingDialogServices.h"
#include "SettingDialogWindow.h"
#include "TimeSettingWindow.h"
#include "TimerWindow.h"
#include "UserModeSettingWindow.h"
#include "WindowsController.h"

// Holds a window controller's dialogs, each under sole ownership. Every pointer starts null, so
// code that reaches a window through one must check it first. Destroying the struct destroys the
// windows present in reverse order, from bulb back to customFuncWindow.
struct WindowsController::Dialogs {
  std::unique_ptr<CCustomFuncWindow> customFuncWindow;
  std::unique_ptr<DetailSettingWindow> detailWindow;
  std::unique_ptr<TimeSettingWindow> timeWindow;
  std::unique_ptr<UserModeSettingWindow> userWindow;
  std::unique_ptr<ManualWhiteBalanceWindow> mwbWindow;
  std::unique_ptr<ConditionSyncWindow> syncWindow;
  std::unique_ptr<TimerWindow> timer;
  std::unique_ptr<BubleTimerWindow> bulb;
};
