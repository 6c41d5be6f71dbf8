// Prepares one run for vertical setting: cuts its text into maximal groups of characters of
// the same byte width (double-byte groups and single-byte groups), in text order. A line
// measures and draws each group as a run of its own down the column.
#pragma once

#include <cstdint>

#include "VekZPtrArray.h"
#include "VekZString.h"
#include "VekZTextStyle.h"

class VekZStyledText;

class VekZTategakiHelper {
 public:
  struct HelperData {
    uint8_t m_bDoubleByte = 0;
    VekZString m_Text;
  };

  VekZTategakiHelper() = default;
  VekZTategakiHelper(const VekZTategakiHelper&) = delete;
  VekZTategakiHelper& operator=(const VekZTategakiHelper&) = delete;
  ~VekZTategakiHelper();

  // Rebuilds the groups from the run and keeps a copy of its style.
  void Initialize(const VekZStyledText& run);
  // Appends a copy of the group.
  void InsertDataAtBottom(const HelperData& data);
  // An index outside the groups is ignored.
  void RemoveDataByIndex(int32_t index);
  int16_t RemoveDataAll();
  int32_t CountData() const { return m_Data.GetSize(); }
  bool IsValidDataIndex(int32_t index) const { return index >= 0 && index < CountData(); }
  // Owned by the helper; null outside the groups.
  const HelperData* GetData(int32_t index) const;
  const VekZTextStyle& GetStyle() const { return m_Style; }

 private:
  VekZPtrArray m_Data;
  VekZTextStyle m_Style;
};
