/*
 * Keeps the ranges sorted by scanning linearly for the insertion point, and deletes by the same
 * kind of scan.
 */
#include "VekZMapAnalize.h"

int16_t VekZMapAnalize::AddMap(int32_t start, int32_t length, const char* label) {
  const VekZMapAnalizeElement element(start, length, label);
  const int32_t n = GetNum();
  for (int32_t i = 0; i < n; ++i) {
    // With starts 10, 20, 30, a new 20 goes in at index 2, behind its equal.
    if (GetValue(i)->m_Start > start) return Ins(element, i);
  }
  InsBottom(element);
  return 0;
}

int16_t VekZMapAnalize::DelMap(int32_t start, int32_t length) {
  const int32_t n = GetNum();
  for (int32_t i = 0; i < n; ++i) {
    const VekZMapAnalizeElement* e = GetValue(i);
    if (e->m_Start == start && (length < 0 || e->m_Length == length)) {
      Del(i);
      return 0;
    }
  }
  return -1;
}
