// SplashWindow: the borderless start-up window with the product picture ("Splash"),
// shown centred on the first display for 90 ticks while the application starts.
#pragma once

#include <cstdint>

#include "UiWindow.h"

class SplashWindow : public ui::Window {
 public:
  static constexpr uint32_t kShowTicks = 90;  // about 1.5 s

  // Always borderless, clear, at the status-window level, opaque picture with a shadow,
  // whatever the style asked. The window is as large as its picture.
  SplashWindow();
  ~SplashWindow() override;

  // Shows the window centred on the first display, waits (handling events, so that it is
  // painted) until the tick count has passed the start by more than the given ticks, then
  // closes it. Main
  // thread; the tick clock may be sped up (carbon::SetTickSpeedFactor).
  void ShowCentred(uint32_t ticks = kShowTicks);
};
