/*
 * Fills a pop-up button with choices and keeps its face under the program's control, apart from
 * the item the user picks in the menu. Adding a choice extends the menu, the titles and, when one
 * is named, the button pictures; the showing calls then turn a 1-based index into the entry at
 * index - 1 of the titles or pictures. The index last shown is remembered, and asking for it again
 * returns without touching the button. Titles and pictures are recorded even while no button is
 * bound, so the button must be bound first or its menu lacks those choices.
 */
#include "CPopUpButtonController.h"

#include "UiControls.h"

CPopUpButtonController::CPopUpButtonController() = default;

CPopUpButtonController::~CPopUpButtonController() {
  // The observer calls back into this object: it must not outlive it.
  if (m_observer != 0) ui::PopUpButton::RemoveWillPopUpObserver(m_observer);
}

void CPopUpButtonController::setPopUpButton(ui::PopUpButton* button) {
  if (button == nullptr) return;
  m_popUpButton = button;
  button->RemoveAllItems();
  button->SetArrowAtBottom(true);
  button->SetUsesItemFromMenu(false);
  button->GetMenu().SetAutoenablesItems(false);  // the enabling set here must hold
  // An id of 0 means no observer yet, so binding a second button adds no second callback.
  if (m_observer == 0)
    m_observer = ui::PopUpButton::AddWillPopUpObserver([this](ui::PopUpButton&) { menuAtrChange(); });
}

void CPopUpButtonController::addItemTitle(const std::string& title, const std::string& imageName,
                                          const std::string& buttonImage) {
  AddItem(title, imageName, buttonImage, "ico");
}

void CPopUpButtonController::addItemTitle2(const std::string& title, const std::string& imageName,
                                           const std::string& buttonImage) {
  AddItem(title, imageName, buttonImage, "png");
}

void CPopUpButtonController::AddItem(const std::string& title, const std::string& imageName,
                                     const std::string& buttonImage, const char* type) {
  // Counted before the placeholder goes in. With an empty menu the first choice sees 0 items and
  // tag index 1, so it is added; the second sees 2 items and tag index 2, and is added too.
  const int itemsBefore = m_popUpButton ? m_popUpButton->NumberOfItems() : 0;
  if (m_tagIndex == 0) {
    if (m_popUpButton) m_popUpButton->AddItemWithTitle("Title");
    m_tagIndex = 1;
    DisableTitleItem();
  }
  // A refilled menu reuses the items it still has.
  if (m_tagIndex >= itemsBefore) {
    if (m_popUpButton) m_popUpButton->AddItemWithTitle(title);
    m_titles.push_back(title);
  }
  if (ui::MenuItem* item = m_popUpButton ? m_popUpButton->ItemAtIndex(m_tagIndex) : nullptr) {
    item->SetTag(m_tagIndex);
    item->SetTitle(title);
    // The picture takes the place of any mark: a chosen item shows no tick.
    if (!imageName.empty()) item->SetImage(ui::Image::Named(imageName, type));
    item->SetState(ui::kOffState);
  }
  ++m_tagIndex;
  if (!buttonImage.empty()) m_itemImageNameArray.push_back(buttonImage);
}

// Callers check a positive index against count() first, so index - 1 stays inside the picture
// list; a negative index takes the blank branch and never reads the list.
void CPopUpButtonController::ShowPicture(int32_t index, const char* type) {
  if (m_popUpButton == nullptr) return;
  // A new face each time: no title, and the picture, or none for a blank face.
  m_popUpButton->SetFace("", index < 0 ? ui::Image() : ui::Image::Named(m_itemImageNameArray[index - 1], type));
}

void CPopUpButtonController::setImageByIndex(int32_t index) {
  if (index == m_selectedindex) return;
  if (index == -1) {
    ShowPicture(-1, "ico");  // blank face; the index shown is kept
    return;
  }
  if (index < 1 || index > count()) return;
  m_selectedindex = index;
  ShowPicture(index, "ico");
}

void CPopUpButtonController::setImageByIndex2(int32_t index) {
  if (index == m_selectedindex || index < 1 || index > count()) return;
  m_selectedindex = index;
  ShowPicture(index, "png");
}

void CPopUpButtonController::selectByIndex(int32_t index) {
  // The limit is the number of titles, not count(), so a choice without a button picture can still
  // be shown by its title.
  if (index == m_selectedindex || index <= 0 || index > static_cast<int32_t>(m_titles.size())) return;
  m_selectedindex = index;
  if (m_popUpButton) m_popUpButton->SetFace(m_titles[index - 1], ui::Image());
}

int32_t CPopUpButtonController::selectedIndex() const {
  ui::MenuItem* item = m_popUpButton ? m_popUpButton->SelectedItem() : nullptr;
  // A pick by the user does not change m_selectedindex, so the item's tag is asked first.
  return item ? item->Tag() : m_selectedindex;
}

void CPopUpButtonController::setMenuImteEnabled(bool flag, int32_t index) {
  // Index 0 is refused, so this call cannot enable the placeholder.
  if (!m_popUpButton || index < 1 || index >= m_popUpButton->NumberOfItems()) return;
  m_popUpButton->ItemAtIndex(index)->SetEnabled(flag);
}

void CPopUpButtonController::setAllItemEnabled(bool flag) {
  if (!m_popUpButton) return;
  for (int i = 0; i < m_popUpButton->NumberOfItems(); ++i) m_popUpButton->ItemAtIndex(i)->SetEnabled(flag);
  // The loop touched item 0 as well, so the placeholder is disabled and hidden again.
  DisableTitleItem();
}

void CPopUpButtonController::DisableTitleItem() {
  // The placeholder stands for no choice: it is never offered.
  if (ui::MenuItem* title = m_popUpButton ? m_popUpButton->ItemAtIndex(0) : nullptr) {
    title->SetEnabled(false);
    title->SetHidden(true);
  }
}

void CPopUpButtonController::removeAllItems() {
  if (m_popUpButton) m_popUpButton->RemoveAllItems();
  m_itemImageNameArray.clear();
  m_titles.clear();
  m_tagIndex = 0;
  // No choice has index 0, so after a refill even the choice shown before can be shown again.
  m_selectedindex = 0;
}
