/*
 * Cuts a run's text at changes of character byte width and keeps the pieces as heap copies that
 * the helper owns. The encode table of the run decides the widths. Old groups are freed first, so
 * one helper can serve several runs in turn.
 */
#include "VekZTategakiHelper.h"

#include <string>

#include "VekZStyledText.h"

VekZTategakiHelper::~VekZTategakiHelper() { RemoveDataAll(); }

void VekZTategakiHelper::Initialize(const VekZStyledText& run) {
  RemoveDataAll();
  m_Style = run.GetStyle();
  const VekZString copy = run.GetString();
  const char* text = copy;
  const int32_t length = copy.GetLength();
  const uint8_t* table = run.GetTextEncode()->GetTableAddress();
  HelperData pending;
  std::string bytes;
  int32_t previous = 0;
  for (int32_t pos = 0; pos < length;) {
    const int32_t width = VekZTextEncode::CharBytes(table, text + pos);
    // Widths 1, 1, 2, 1 flush before the third and fourth characters, and the flush after the loop
    // adds the last group, giving three. The start value 0 keeps the first character from flushing
    // an empty group.
    if (previous != 0 && previous != width) {
      pending.m_bDoubleByte = previous == 2;
      pending.m_Text = bytes.c_str();
      InsertDataAtBottom(pending);
      bytes.clear();
    }
    bytes.append(text + pos, static_cast<size_t>(width));
    previous = width;
    pos += width;
  }
  if (!bytes.empty()) {
    pending.m_bDoubleByte = previous == 2;
    pending.m_Text = bytes.c_str();
    InsertDataAtBottom(pending);
  }
}

void VekZTategakiHelper::InsertDataAtBottom(const HelperData& data) { m_Data.Add(new HelperData(data)); }

void VekZTategakiHelper::RemoveDataByIndex(int32_t index) {
  if (!IsValidDataIndex(index)) return;
  delete static_cast<HelperData*>(m_Data.GetAt(index));
  m_Data.RemoveAt(index);
}

int16_t VekZTategakiHelper::RemoveDataAll() {
  while (CountData() > 0) RemoveDataByIndex(0);
  return 0;
}

const VekZTategakiHelper::HelperData* VekZTategakiHelper::GetData(int32_t index) const {
  return IsValidDataIndex(index) ? static_cast<const HelperData*>(m_Data.GetAt(index)) : nullptr;
}
