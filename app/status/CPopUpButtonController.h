// CPopUpButtonController: a pop-up button whose face shows a picture or a title chosen by the
// program, while its menu lists the choices as pictures.
//
// Choices are addressed by pop-up index (1 for the first choice; index 0 is the placeholder
// item "Title", hidden and never enabled, so the user cannot pick it) or by value (the index less 1, as the camera numbers its settings). Each
// choice has a title, a menu picture and a button picture; the plain calls use "ico"
// pictures, the calls ending in 2 "png" ones. An empty picture name means none.
//
// Calling order: setPopUpButton with the window's button, one addItemTitle per choice in
// value order, then setImageByIndex (or selectByValue) with the camera's value; in the
// button's action read selectedIndex, send the value to the camera, show it again.
// Main thread only, except isMenuPopUp, which any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ui {
class PopUpButton;
}

class CPopUpButtonController {
 public:
  CPopUpButtonController();
  ~CPopUpButtonController();
  CPopUpButtonController(const CPopUpButtonController&) = delete;
  CPopUpButtonController& operator=(const CPopUpButtonController&) = delete;

  // Binds the button (not owned; it must outlive the controller or be bound once only):
  // empties it, puts the arrow at the bottom and makes its face the program's. A null
  // button is ignored.
  void setPopUpButton(ui::PopUpButton* button);
  ui::PopUpButton* popUpButton() const { return m_popUpButton; }

  // Appends one choice: its menu item gets the next pop-up index as its tag.
  void addItemTitle(const std::string& title, const std::string& imageName, const std::string& buttonImage);
  void addItemTitle2(const std::string& title, const std::string& imageName, const std::string& buttonImage);

  // Shows the choice's button picture on the face. -1 blanks the face (the index shown is
  // still remembered); an index outside 1 to count(), or the index already shown, does
  // nothing.
  void setImageByIndex(int32_t index);
  void setImageByValue(int32_t value) { setImageByIndex(value + 1); }
  // The same with "png" pictures; no blank face.
  void setImageByIndex2(int32_t index);
  void setImageByValue2(int32_t value) { setImageByIndex2(value + 1); }
  // Shows the choice's title on the face; out of range, or already shown, does nothing.
  void selectByIndex(int32_t index);
  void selectByValue(int32_t value) { selectByIndex(value + 1); }

  // The tag (pop-up index) of the button's selected item; the index last shown when the
  // button has no selected item.
  int32_t selectedIndex() const;
  int32_t selectedValue() const { return selectedIndex() - 1; }

  // Enables one menu item by pop-up index; indices outside the button's items are ignored.
  void setMenuImteEnabled(bool flag, int32_t index);
  void setAllItemEnabled(bool flag);
  // The number of button pictures held.
  int32_t count() const { return static_cast<int32_t>(m_itemImageNameArray.size()); }
  // Empties the button and the controller; the next add starts again at index 1.
  void removeAllItems();

  // Set when any pop-up menu of the application is about to open.
  void menuAtrChange() { m_MenuPopUp = true; }
  void MenuPopUpOFF() { m_MenuPopUp = false; }
  bool isMenuPopUp() const { return m_MenuPopUp; }

  int32_t shownIndex() const { return m_selectedindex; }

 private:
  void DisableTitleItem();
  void AddItem(const std::string& title, const std::string& imageName, const std::string& buttonImage,
               const char* type);
  void ShowPicture(int32_t index, const char* type);

  int32_t m_tagIndex = 0;                         // pop-up index of the next choice
  std::vector<std::string> m_itemImageNameArray;  // button pictures, choice i at i - 1
  std::vector<std::string> m_titles;              // titles, in the order added
  ui::PopUpButton* m_popUpButton = nullptr;       // not owned
  int32_t m_selectedindex = -1;                   // pop-up index shown on the face
  std::atomic<bool> m_MenuPopUp{false};
  int m_observer = 0;  // will-pop-up observer, 0 when none
};
