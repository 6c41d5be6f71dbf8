/*
 * Stores and reloads a text position as three typed values in one fixed order, each step running
 * only while the status is 0, so the caller gets the first failure.
 */
#include "VekZTextPosition.h"

#include "VekZStorage.h"

VekZTextPosition::VekZTextPosition(VekZStorage& storage) { Reconstruction(storage); }

VekZTextPosition& VekZTextPosition::Invalidate() {
  m_Line = -1;
  m_CharOffset = 0;
  m_LeadingEdge = 0;
  return *this;
}

int16_t VekZTextPosition::Serialize(VekZStorage& storage) const {
  int16_t status = storage.Write_INT32S(m_Line);
  if (status == 0) status = storage.Write_INT32S(m_CharOffset);
  if (status == 0) status = storage.Write_Boolean(m_LeadingEdge);
  return status;
}

int16_t VekZTextPosition::Reconstruction(VekZStorage& storage) {
  // Reads go into a copy, and *this changes only after all three succeed.
  VekZTextPosition read = *this;
  int16_t status = storage.Read_INT32S(&read.m_Line);
  if (status == 0) status = storage.Read_INT32S(&read.m_CharOffset);
  if (status == 0) status = storage.Read_Boolean(&read.m_LeadingEdge);
  if (status == 0) *this = read;
  return status;
}
