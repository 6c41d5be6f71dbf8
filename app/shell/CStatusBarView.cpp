/*
 * Stores the parts of the status line under one lock and joins them only when the text is asked
 * for. The setters pick what is shown through isDrawSaveFileName and ask for no redraw. DrawRect
 * takes its own copy from Text, so it measures and draws without holding the lock.
 */
#include "CStatusBarView.h"

#include <algorithm>

#include "CCaptureInfoUtil.h"
#include "UiDraw.h"

CStatusBarView::CStatusBarView(ui::Rect frame) : ui::View(frame) {}

CStatusBarView::~CStatusBarView() = default;

void CStatusBarView::setLensKind(int32_t kind, int32_t number) {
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

void CStatusBarView::clearSaveFileName() {
  std::lock_guard<std::mutex> lock(m_lock);
  saveFileName.clear();
  isDrawSaveFileName = false;
}

void CStatusBarView::setCameraName(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_lock);
  cameraName = name;
}

std::string CStatusBarView::Text() const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (isDrawSaveFileName) return saveFileName;
  const std::string lens = GetLenzname(lensKind, lensNumber);
  // Without a camera name the lens stands alone, with no leading colon.
  return cameraName.empty() ? lens : cameraName + ":" + lens;
}

void CStatusBarView::DrawRect(ui::DrawContext& context, const ui::Rect& dirty) {
  const std::string text = Text();
  // 10 points up, or lower when the bar is too low for the line to fit whole.
  const double lineHeight = ui::DrawContext::MeasureText(text, 12).height;
  const double y = std::max(0.0, std::min(10.0, Bounds().height - lineHeight));
  context.DrawText(text, {0, y}, 12);
}
