/*
 * Holds a lit and an unlit picture and, through CurrentImage, both draws and measures the one the
 * state selects, so turning a frame on or off can change its bounds.
 */
#include "CFinderIconFrame.h"

#include "UiDraw.h"

CFinderIconFrame::CFinderIconFrame() = default;
CFinderIconFrame::~CFinderIconFrame() = default;

void CFinderIconFrame::setImageName(const std::string& onName, const std::string& offName) {
  if (!onName.empty()) on_image = ui::Image::Named(onName, "png");
  if (!offName.empty()) off_image = ui::Image::Named(offName, "png");
}

void CFinderIconFrame::setPositionXY(float x, float y) {
  m_position.x = x;
  m_position.y = y;
}

void CFinderIconFrame::draw(ui::DrawContext& context) const {
  const ui::Image& picture = CurrentImage();
  if (picture.IsNull()) return;
  const ui::Size size = picture.GetSize();
  // Source and target have the same size, so any scaling comes from the context's transform.
  context.DrawImage(picture, {m_position.x, m_position.y, size.width, size.height},
                    {0, 0, size.width, size.height}, 1.0);
}

ui::Rect CFinderIconFrame::bounds() const {
  const ui::Image& picture = CurrentImage();
  if (picture.IsNull()) return {};
  return {0, 0, picture.Width(), picture.Height()};
}
