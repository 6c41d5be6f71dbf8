#include "SplashWindow.h"

#include "CarbonStandIn.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiImage.h"
#include "UiThread.h"

namespace {
ui::Size PictureSize() {
  const ui::Image picture = ui::Image::Named("Splash", "png");
  return picture.IsNull() ? ui::Size{320, 160} : picture.GetSize();
}
}  // namespace

SplashWindow::SplashWindow() : ui::Window({0, 0, PictureSize().width, PictureSize().height}, ui::kBorderless) {
  SetBackgroundColor(ui::Color::Clear());
  SetLevel(ui::kStatusLevel);
  SetAlphaValue(1.0);
  SetOpaque(false);
  SetHasShadow(true);
  const ui::Size size = PictureSize();
  auto& picture = ContentView().Add<ui::ImageView>(ui::Rect{0, 0, size.width, size.height});
  picture.SetImage(ui::Image::Named("Splash", "png"));
}

SplashWindow::~SplashWindow() = default;

void SplashWindow::ShowCentred(uint32_t ticks) {
  const ui::Size screen = ui::FirstDisplaySize();
  MakeKeyAndOrderFront();
  ui::Rect frame = Frame();
  frame.x = screen.width / 2 - frame.width / 2;
  frame.y = screen.height / 2 - frame.height / 2;
  SetFrame(frame, true);
  Display();
  // The event loop turns while the splash is up, so the window is mapped and painted before
  // the set-up that follows it. Unsigned difference: a wrapping tick count still ends the wait.
  const uint32_t start = TickCount();
  ui::WaitWhilePumping([&] { return TickCount() - start > ticks; });
  Close();
}
