/*
 * Builds and draws one line of status text: a file name or the lens, whichever was set last, with
 * the camera name before the lens when there is one. One mutex guards the fields, and no setter
 * requests a redraw.
 */
#include "CStatusBarView.h"

#include "LensNames.h"
#include "UiDraw.h"

CStatusBarView::CStatusBarView(ui::Rect frame) : ui::View(frame) {}

CStatusBarView::~CStatusBarView() = default;

void CStatusBarView::setLensKindNumber(int32_t kind, int32_t number) {
  std::lock_guard<std::mutex> lock(m_lock);
  lensKind = kind;
  lensNumber = number;
  isDrawSaveFileName = false;
}

void CStatusBarView::setSaveFileName(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_lock);
  saveFileName = name;
  isDrawSaveFileName = true;
}

void CStatusBarView::setCameraName(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_lock);
  cameraName = name;
}

std::string CStatusBarView::StatusText() const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (isDrawSaveFileName) return saveFileName;
  const std::string lens = GetLenzname(lensKind, lensNumber);
  return cameraName.empty() ? lens : cameraName + ":" + lens;
}

void CStatusBarView::DrawRect(ui::DrawContext& context, const ui::Rect& dirty) {
  // StatusText returns a copy and has released the lock before the drawing starts.
  context.DrawText(StatusText(), {0, 10}, 12);
}
