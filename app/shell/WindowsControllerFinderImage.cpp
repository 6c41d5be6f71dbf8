// Showing a fetched finder image in the finder image view.
#include "CFinderPreViewBox.h"
#include "FinderImageView.h"
#include "MainWindow.h"
#include "UiThread.h"
#include "WindowsController.h"

void WindowsController::ShowFinderImage(const std::string& path, int32_t, const std::string&) {
  std::weak_ptr<WindowsController> self = weak_from_this();
  ui::PostToMain([self, path] {
    if (auto wc = self.lock()) wc->SetFinderImage(path);
  });
}

void WindowsController::SetFinderImage(const std::string& path) {
  if (finderImageView_ == nullptr) {
    finderImageOwner_ = std::make_shared<WindowsControllerFinderOwner>(*this);
    CFinderPreViewBox* box = mainWindow_ != nullptr ? mainWindow_->finderPreViewBox : nullptr;
    const ui::Rect frame = box != nullptr ? box->Bounds() : ui::Rect{0, 0, 400, 300};
    auto view = std::make_unique<FinderImageView>(frame, finderImageOwner_.get());
    finderImageView_ = view.get();
    if (box != nullptr) {
      box->AddSubview(std::move(view));
    } else {
      finderImageViewOwned_ = std::move(view);
    }
    finderImageView_->awakeFromNib();
  }
  finderImageView_->setImageFile(path);
}
