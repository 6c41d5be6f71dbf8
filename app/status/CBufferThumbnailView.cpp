/*
 * Keeps a list of thumbnails, draws them in a grid, turns clicks into check marks and hands the
 * checked buffer numbers to the owner for saving or deleting. Drawing and hit testing walk the
 * list the same way and ask SlotRect for each place, so both must skip the same items. After a
 * click or a delete, the save and delete buttons are set from the checks. The owner and the button
 * pointers may be null.
 */
#include "CBufferThumbnailView.h"

#include <algorithm>
#include <cmath>

#include "UiControls.h"
#include "UiDraw.h"
#include "UiModal.h"
#include "UiStrings.h"

// ---- CThumbnailItem ----

CThumbnailItem::CThumbnailItem()
    : checkOffImage(ui::Image::Named("C2001", "ico")), checkOnImage(ui::Image::Named("C2002", "ico")) {}

// Also used by clearImage with an empty picture: the item then fails IsEffective, and dropping the
// check here keeps the rule that a checked item has a picture.
void CThumbnailItem::setImage(const ui::Image& picture) {
  image = picture;
  m_checkStatus = false;
}

void CThumbnailItem::clickCheck() {
  if (!IsEffective()) {
    m_checkStatus = false;
    return;
  }
  m_checkStatus = !m_checkStatus;
}

void CThumbnailItem::setCheckStatus(bool checked) {
  if (IsEffective()) m_checkStatus = checked;
}

void CThumbnailItem::drawRect(ui::DrawContext& context, const ui::Rect& slot) const {
  context.DrawImage(image, slot);
  // The mark goes over the picture and the frame last; a slot at x 10, 160 wide, ends at 170, so
  // the mark starts at 140 and leaves 6 points free on its right.
  const ui::Image& mark = m_checkStatus ? checkOnImage : checkOffImage;
  // 24 by 24, 30 points left of the slot's right edge and 5 below its top edge.
  context.DrawImage(mark, ui::Rect{slot.MaxX() - 30, slot.y + 5, 24, 24});
  context.SetStrokeColor(ui::Color::Black());
  context.StrokeRect(slot);
}

// ---- CBufferThumbnailView ----

CBufferThumbnailView::CBufferThumbnailView(ui::Rect frame, BufferThumbnailOwner* owner)
    : ui::View(frame), m_owner(owner) {}

CBufferThumbnailView::~CBufferThumbnailView() = default;

void CBufferThumbnailView::awakeFromNib() {
  m_items.clear();
  for (ui::Button* b : {allCheckBt, saveBt, deleteBt}) {
    if (b != nullptr) b->SetEnabled(false);
  }
  if (allCheckBt != nullptr) allCheckBt->SetToolTip(ui::LocalizedString("IDS_BTB_CHECKALL"));
  if (saveBt != nullptr) saveBt->SetToolTip(ui::LocalizedString("IDS_BTB_SAVEBUFF"));
  if (deleteBt != nullptr) deleteBt->SetToolTip(ui::LocalizedString("IDS_BTB_DELBUFF"));
}

int CBufferThumbnailView::Columns() const {
  // One margin is taken off first, since n cells need n + 1 margins: a width of 700 gives 690 /
  // 170, so 4 columns. The lower bound of 1 keeps the divisions by the column count in SlotRect
  // and setImagePath off zero.
  const int columns = static_cast<int>((Bounds().width - kMargin) / (kMargin + kCellWidth));
  return std::max(columns, 1);
}

ui::Rect CBufferThumbnailView::SlotRect(int k) const {
  const int columns = Columns();
  // With 4 columns, slot 5 is column 1 of row 1, at x 180 and y 140.
  const int column = k % columns;
  const int row = k / columns;
  return {column * (kCellWidth + kMargin) + kMargin, row * (kCellHeight + kMargin) + kMargin,
          kCellWidth, kCellHeight};
}

void CBufferThumbnailView::setImagePath(const std::string& path, int32_t bufferNumber) {
  auto item = std::make_unique<CThumbnailItem>();
  item->setImage(ui::Image::FromFile(path));
  item->setBufferNumber(bufferNumber);
  m_items.push_back(std::move(item));
  if (allCheckBt != nullptr && !m_items.empty()) allCheckBt->SetEnabled(true);
  const int columns = Columns();
  // Rounds up: 9 items in 4 columns need 3 rows, or 400 points. Items without a picture count here
  // too, and the maximum below means the view grows but does not shrink.
  const int rows = (static_cast<int>(m_items.size()) + columns - 1) / columns;
  const ui::Rect b = Bounds();
  const double height = std::max(b.height, rows * (kCellHeight + kMargin) + kMargin);
  SetFrameSize({b.width, height});
  SetNeedsDisplay();
}

void CBufferThumbnailView::clearAllImage() {
  m_items.clear();
  if (m_owner != nullptr && m_owner->IsImageBuffer() != 0) m_owner->ClearImageBuffer(254);
  SetNeedsDisplay();
}

void CBufferThumbnailView::disableButton() {
  // The states are recorded before the buttons go off, for enableButton to put back. A second call
  // before enableButton would record them as disabled.
  _isAllcheckBtEnable = allCheckBt != nullptr && allCheckBt->IsEnabled();
  _isSaveBtEnable = saveBt != nullptr && saveBt->IsEnabled();
  _isdeleteBtEnable = deleteBt != nullptr && deleteBt->IsEnabled();
  for (ui::Button* b : {allCheckBt, saveBt, deleteBt}) {
    if (b != nullptr) b->SetEnabled(false);
  }
}

void CBufferThumbnailView::enableButton() {
  if (allCheckBt != nullptr) allCheckBt->SetEnabled(_isAllcheckBtEnable);
  if (saveBt != nullptr) saveBt->SetEnabled(_isSaveBtEnable);
  if (deleteBt != nullptr) deleteBt->SetEnabled(_isdeleteBtEnable);
}

bool CBufferThumbnailView::AnyChecked() const {
  return std::any_of(m_items.begin(), m_items.end(), [](const auto& i) { return i->checkStatus(); });
}

void CBufferThumbnailView::SetSaveAndDeleteFromChecks() {
  const bool any = AnyChecked();
  if (saveBt != nullptr) saveBt->SetEnabled(any);
  if (deleteBt != nullptr) deleteBt->SetEnabled(any);
}

void CBufferThumbnailView::DrawRect(ui::DrawContext& context, const ui::Rect& dirty) {
  context.SetFillColor(ui::Color::Gray());
  context.FillRect(dirty.width > 0 ? dirty : Bounds());
  int slot = 0;
  for (const auto& item : m_items) {
    if (!item->IsEffective()) continue;  // no picture, no slot
    item->drawRect(context, SlotRect(slot++));
  }
}

void CBufferThumbnailView::MouseDown(const ui::MouseEvent& event) {
  // The slots as drawn: only items with a picture take one.
  int slot = 0;
  for (const auto& item : m_items) {
    if (!item->IsEffective()) continue;
    const ui::Rect r = SlotRect(slot++);
    const ui::Point p = event.location;
    // The right and bottom edges are excluded. A click in a margin hits no slot, changes no check
    // and only refreshes the buttons.
    if (p.x >= r.x && p.x < r.MaxX() && p.y >= r.y && p.y < r.MaxY()) {
      item->clickCheck();
      SetNeedsDisplay();
      break;
    }
  }
  SetSaveAndDeleteFromChecks();
}

void CBufferThumbnailView::allCheck() {
  for (const auto& item : m_items) item->setCheckStatus(true);
  if (AnyChecked()) {
    if (saveBt != nullptr) saveBt->SetEnabled(true);
    if (deleteBt != nullptr) deleteBt->SetEnabled(true);
  }
  SetNeedsDisplay();
}

void CBufferThumbnailView::saveImage() {
  if (allCheckBt != nullptr) allCheckBt->SetEnabled(false);
  if (deleteBt != nullptr) deleteBt->SetEnabled(false);
  // The list is read by index: a camera removed during a save may clear it meanwhile.
  for (size_t i = 0; i < m_items.size(); ++i) {
    // Tested again before each item, because the owner can be reset or the camera go away while
    // the loop runs.
    if (m_owner == nullptr || !m_owner->IsCameraConnected()) break;
    if (!m_items[i]->checkStatus()) continue;
    const int32_t number = m_items[i]->getBufferNumber();
    m_owner->getImage_bufferMode(number);
  }
  if (allCheckBt != nullptr) allCheckBt->SetEnabled(true);
  if (deleteBt != nullptr) deleteBt->SetEnabled(true);
}

void CBufferThumbnailView::clearImage() {
  if (saveBt != nullptr) saveBt->SetEnabled(false);
  ui::AlertSpec alert;
  alert.windowTitle = "VELMOR Tavrin";
  alert.message = ui::LocalizedString("IDS_ASK_SELECTEDBUFFER_DELETE");
  alert.style = ui::AlertStyle::kCritical;
  alert.buttons = {ui::LocalizedString("IDS_BTN_OK"), ui::LocalizedString("IDS_BTN_CANCEL")};
  if (ui::RunAlert(alert) == ui::kAlertFirstButton) {
    std::vector<int32_t> numbers;
    std::vector<const CThumbnailItem*> deleted;
    for (const auto& item : m_items) {
      if (!item->checkStatus()) continue;
      // This clears the check, so the items to erase are remembered by address in deleted; the
      // buffer number is left intact for the next line.
      item->setImage(ui::Image());
      numbers.push_back(item->getBufferNumber());
      deleted.push_back(item.get());
    }
    std::erase_if(m_items, [&](const auto& item) {
      return std::find(deleted.begin(), deleted.end(), item.get()) != deleted.end();
    });
    for (int32_t n : numbers) {
      if (m_owner != nullptr) m_owner->ClearImageBuffer2(n);
    }
  }
  // Runs after a cancel too, which gives back the save button disabled at the start if something
  // is still checked.
  if (allCheckBt != nullptr) allCheckBt->SetEnabled(!m_items.empty());
  SetSaveAndDeleteFromChecks();
  SetNeedsDisplay();
}
