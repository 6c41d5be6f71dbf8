// Showing a fetched finder image in the finder image view.
#include "CFinderPreViewBox.h"
#include "FinderImageView.h"
#include "MainWindow.h"
#include "CWindow.h"
#include "UiThread.h"
#include "UiWindow.h"
#include "WindowsController.h"

// Brings a fetched image file onto the screen, in the main window's preview box and in a floating
// window. ShowFinderImage may run off the main thread: it posts the path there, and the post does
// nothing if the controller is gone by then. SetFinderImage builds the view on first use, loads
// the file and remembers the path, which CreateScreenWindow reads if it opens later.
void WindowsController::ShowFinderImage(const std::string& path, int32_t, const std::string&) {
  std::weak_ptr<WindowsController> self = weak_from_this();
  ui::PostToMain([self, path] {
    if (auto wc = self.lock()) wc->SetFinderImage(path);
  });
}

void WindowsController::CreateFinderImageView() {
  if (finderImageView_ != nullptr) return;
  CFinderPreViewBox* box = mainWindow_ != nullptr ? mainWindow_->finderPreViewBox : nullptr;
  // Without a preview box the view gets a 400 by 300 frame and stays owned by
  // finderImageViewOwned_.
  const ui::Rect frame = box != nullptr ? mainWindow_->imageViewFrame() : ui::Rect{0, 0, 400, 300};
  auto view = std::make_unique<FinderImageView>(frame, this);
  finderImageView_ = view.get();
  if (box != nullptr) {
    box->AddSubview(std::move(view));
    // The main window's switches show the histogram and the AF frames of the shown shot.
    FinderImageView* shown = finderImageView_;
    shown->histgramON_OFF_Btn = mainWindow_->histgramON_OFF_Btn;
    shown->afAreaON_OFF_Btn = mainWindow_->afAreaON_OFF_Btn;
    // Both actions keep a raw pointer, so they must not fire once the view is destroyed.
    shown->histgramON_OFF_Btn->SetAction([shown](ui::Control& sender) { shown->histgramON_OFF(sender); });
    shown->afAreaON_OFF_Btn->SetAction([shown](ui::Control& sender) { shown->AFAreaDrawON_OFF(sender); });
  } else {
    finderImageViewOwned_ = std::move(view);
  }
  // Called by hand, after the view has an owner and any switches.
  finderImageView_->awakeFromNib();
}

void WindowsController::SetFinderImage(const std::string& path) {
  CreateFinderImageView();
  finderImageView_->setImageFile(path);
  // Kept even while no floating window exists, so that CreateScreenWindow can load it.
  lastFinderImagePath_ = path;
  if (finderImageView_screenWindow_ != nullptr) finderImageView_screenWindow_->setImageFile(path);
}

void WindowsController::CreateScreenWindow() {
  if (screenWindow_ != nullptr || !ui::IsMainThread()) return;
  // A floating window of the finder image alone, 640 by 480 at most of the first display.
  screenWindowOwned_ = std::make_unique<CWindow>(ui::Rect{120, 120, 640, 480},
                                                 ui::kTitled | ui::kClosable | ui::kResizable);
  screenWindowOwned_->SetLevel(ui::kFloatingLevel);
  screenWindowOwned_->setWindowsController(this);
  screenWindow_ = screenWindowOwned_.get();
  finderImageView_screenWindow_ = &screenWindow_->ContentView().Add<FinderImageView>(
      ui::Rect{0, 0, 640, 480}, this);
  finderImageView_screenWindow_->awakeFromNib();
  if (!lastFinderImagePath_.empty()) finderImageView_screenWindow_->setImageFile(lastFinderImagePath_);
}
