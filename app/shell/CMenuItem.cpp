/*
 * Passes titles, marks and pictures on to the base item. Setting a title clears the mark, so a
 * caller that wants both sets the title first.
 */
#include "CMenuItem.h"

CMenuItem::CMenuItem(const std::string& title, Action action, const std::string& keyEquivalent)
    : ui::MenuItem(title, std::move(action), keyEquivalent) {}

CMenuItem::~CMenuItem() = default;

void CMenuItem::setTitle(const std::string& title) {
  SetTitle(title);
  noMark();
}

void CMenuItem::CheckMark() { SetMark(ui::MenuMark::kCheck); }
void CMenuItem::noMark() { SetMark(ui::MenuMark::kNone); }
void CMenuItem::circleMark() { SetMark(ui::MenuMark::kCircle); }

void CMenuItem::setImageName(const std::string& name) { SetImageName(name, "png"); }
