/*
 * Builds a small picker with a tick list and acts as the data source of its own table.
 * initPreference empties the rows and addObject appends one per body. The table then asks this
 * object for row count, text and ticks, and hands a click back through SetCheck, so m_records is
 * the single store of the choice. The end of the run leaves the rows as they are, to be read
 * through recoredArray.
 */
#include "ConditionSyncWindow.h"

#include <cstdio>

#include "DialogRun.h"
#include "UiStrings.h"

ConditionSyncWindow::ConditionSyncWindow(WindowsController* controller)
    : CWindow(ui::Rect{340, 360, 460, 260}, ui::kTitled | ui::kClosable, controller) {
  ui::View& content = ContentView();
  // The explanation is one line: the window is wide enough to show it whole.
  text01 = static_cast<ui::TextField*>(&content.AddSubview(ui::TextField::Label(ui::Rect{16, 210, 428, 36}, "")));
  tableView = &content.Add<ui::TableView>(ui::Rect{16, 56, 428, 146});
  tableView->AddColumn({"checkColumn", "", 28, true});
  tableView->AddColumn({"name", "", 380, false});
  tableView->SetDataSource(this);
  cancelBtn = &content.Add<ui::Button>(ui::Rect{268, 14, 84, 30});
  okBtn = &content.Add<ui::Button>(ui::Rect{360, 14, 84, 30});
  cancelBtn->SetAction([this](ui::Control&) { cancel(); });
  okBtn->SetAction([this](ui::Control&) { ok(); });
  awakeFromNib();
}

// m_records and the data source base are destroyed before the CWindow base, so the table must not
// keep a pointer to this object.
ConditionSyncWindow::~ConditionSyncWindow() { tableView->SetDataSource(nullptr); }

void ConditionSyncWindow::awakeFromNib() {
  text01->SetStringValue(ui::LocalizedString("IDS_STC_SYNC_COPY"));
  cancelBtn->SetTitle(ui::LocalizedString("IDS_BTN_CANCEL"));
  okBtn->SetTitle(ui::LocalizedString("IDS_BTN_OK"));
  m_records.clear();
}

void ConditionSyncWindow::initPreference() {
  m_records.clear();
  tableView->ReloadData();
}

void ConditionSyncWindow::addObject(int32_t bodyNumber, const std::string& cameraName,
                                    const std::shared_ptr<WindowsController>& controller) {
  // The widest int takes 11 characters; with the hash, the blank and the terminator that is 14 of
  // the 24 bytes. Body 3 starts its title with "#03 ".
  char number[24];
  std::snprintf(number, sizeof number, "#%02d ", static_cast<int>(bodyNumber));
  ConditionSyncTableRecord record;
  record.setTitle(number + cameraName);
  record.setWindowsController(controller);
  m_records.push_back(std::move(record));
  tableView->ReloadData();
}

int ConditionSyncWindow::NumberOfRows(ui::TableView&) { return static_cast<int>(m_records.size()); }

std::string ConditionSyncWindow::TextFor(ui::TableView&, const std::string& column, int row) {
  if (row < 0 || row >= NumberOfRows(*tableView) || column != "name") return "";
  return m_records[static_cast<size_t>(row)].title();
}

// A row outside the list reads as unticked, and SetCheck ignores one, so a stale row number does
// no harm to m_records.
bool ConditionSyncWindow::CheckFor(ui::TableView&, const std::string&, int row) {
  return row >= 0 && row < NumberOfRows(*tableView) && m_records[static_cast<size_t>(row)].status();
}

void ConditionSyncWindow::SetCheck(ui::TableView&, const std::string&, int row, bool on) {
  if (row >= 0 && row < NumberOfRows(*tableView)) m_records[static_cast<size_t>(row)].setStatus(on);
}

void ConditionSyncWindow::ok() { EndDialogRun(1); }
void ConditionSyncWindow::cancel() { EndDialogRun(0); }

// Gives the same code as ok(), so ticks made before closing count as chosen.
bool ConditionSyncWindow::WindowShouldClose() {
  EndDialogRun(1);
  return true;
}
