/*
 * Turns a status value into its name or text by searching a constant table front to back; the
 * table is expanded from VEKZ_STATUS_LIST with the row for 0 written by hand before it.
 */
#include "VekZStatus.h"

namespace {
struct StatusRow {
  int32_t value;
  const char* name;
  const char* text;
};
constexpr StatusRow kStatusRows[] = {
    {0, "VEKZ_OK", "success"},
#define VEKZ_STATUS_ROW(name, value, text) {value, #name, text},
    VEKZ_STATUS_LIST(VEKZ_STATUS_ROW)
#undef VEKZ_STATUS_ROW
};

const StatusRow* FindRow(int32_t status) {
  for (const StatusRow& row : kStatusRows)
    if (row.value == status) return &row;
  return nullptr;
}
}  // namespace

const char* VekZStatusName(int32_t status) {
  const StatusRow* row = FindRow(status);
  return row ? row->name : nullptr;
}

const char* VekZStatusText(int32_t status) {
  const StatusRow* row = FindRow(status);
  return row ? row->text : "unknown status";
}
