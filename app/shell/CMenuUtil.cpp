/*
 * Leaves the menu as it is; CMenu calls it before its updater.
 */
#include "CMenuUtil.h"

#include "UiMenu.h"

void CMenuUtil::ChangeMenuAttributes(ui::Menu& menu) {}
