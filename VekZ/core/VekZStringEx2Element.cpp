/*
 * Holds one text in a char array with spare room and keeps the length beside it. Edits check the
 * capacity with the terminator counted in, write in place when the text fits, and otherwise fill a
 * new array before swapping it in. Reference counts are not looked at here, so callers must make
 * sure they are the only holder. When a constructor gets no array, the length stays 0.
 */
#include "VekZStringEx2Element.h"

#include <cstring>

int32_t VekZStringEx2Element::m_DefaultBufferExpandStepBytes = 64;

// With a step of 64, need 64 stays 64 and 65 becomes 128. A step of 0 or less counts as 1, which
// avoids a division by zero.
int32_t VekZStringEx2Element::RoundCapacity(int64_t need) {
  int64_t step = m_DefaultBufferExpandStepBytes > 0 ? m_DefaultBufferExpandStepBytes : 1;
  if (need < 0) return -1;
  int64_t rounded = need % step == 0 ? need : (need / step + 1) * step;
  return rounded > INT32_MAX ? -1 : static_cast<int32_t>(rounded);
}

// capacity must exceed n: the zero fill then supplies the terminator that strncpy leaves out when
// s has n bytes or more. The length is measured afterwards, so the bytes a, b, zero, c with n = 4
// give length 2.
void VekZStringEx2Element::InitFrom(const char* s, int32_t n, int32_t capacity) {
  char* p = capacity > 0 ? m_Buffer.Alloc(capacity) : nullptr;
  if (!p) return;  // no array: reads as the empty text
  memset(p, 0, static_cast<size_t>(capacity));
  if (s && n > 0) strncpy(p, s, static_cast<size_t>(n));
  m_Length = static_cast<int32_t>(strlen(p));
}

VekZStringEx2Element::VekZStringEx2Element(const char* s) {
  if (!s) s = "";
  size_t len = strlen(s);
  if (len < static_cast<size_t>(INT32_MAX)) {
    int32_t n = static_cast<int32_t>(len);
    InitFrom(s, n, RoundCapacity(int64_t{n} + 1));
  }
}

VekZStringEx2Element::VekZStringEx2Element(const char* s, int32_t n) {
  if (n < 0) n = 0;
  InitFrom(s, n, RoundCapacity(int64_t{n} + 1));
}

VekZStringEx2Element::VekZStringEx2Element(const VekZStringEx2Element& other, int32_t minimum)
    : VekZObjContents() {
  int32_t capacity = other.GetCapacity() > minimum ? other.GetCapacity() : minimum;
  if (capacity < other.m_Length + 1) capacity = other.m_Length + 1;
  if (char* p = m_Buffer.Alloc(capacity)) {
    memcpy(p, other.GetText(), static_cast<size_t>(other.m_Length));
    p[other.m_Length] = 0;
    m_Length = other.m_Length;
  }
}

VekZStringEx2Element::~VekZStringEx2Element() {
  m_Buffer.DeleteFunc();
  m_Length = 0;
}

int32_t VekZStringEx2Element::ReplaceString(const char* s, int32_t n) {
  if (!s) s = "";
  if (n < 0) {
    size_t len = strlen(s);
    if (len >= static_cast<size_t>(INT32_MAX)) return -1;
    n = static_cast<int32_t>(len);
  }
  if (GetCapacity() < int64_t{n} + 1) {
    VekZBuffer<char> fresh;
    int32_t capacity = RoundCapacity(int64_t{n} + 1);
    if (capacity < 0 || !fresh.Alloc(capacity)) return -1;
    memcpy(fresh.GetPtr(), s, static_cast<size_t>(n));  // s may lie in the old array
    m_Buffer.Swap(fresh);
  } else {
    memmove(m_Buffer.GetPtr(), s, static_cast<size_t>(n));
  }
  m_Buffer[n] = 0;
  m_Length = n;
  return 0;
}

int32_t VekZStringEx2Element::AppendString(const char* s, int32_t n) {
  if (!s) return 0;
  if (n < 0) {
    size_t len = strlen(s);
    if (len >= static_cast<size_t>(INT32_MAX)) return -1;
    n = static_cast<int32_t>(len);
  }
  int64_t need = int64_t{m_Length} + n + 1;
  if (need <= GetCapacity()) {
    memmove(m_Buffer.GetPtr() + m_Length, s, static_cast<size_t>(n));
  } else {
    // An element without an array refuses to grow here, while ReplaceString can give it one.
    if (!m_Buffer.GetOwn() || !m_Buffer.GetPtr()) return -1;
    VekZBuffer<char> fresh;
    int32_t capacity = RoundCapacity(need);
    if (capacity < 0 || !fresh.Alloc(capacity)) return -1;
    memcpy(fresh.GetPtr(), m_Buffer.GetPtr(), static_cast<size_t>(m_Length));
    memcpy(fresh.GetPtr() + m_Length, s, static_cast<size_t>(n));  // s may lie in the old array
    m_Buffer.Swap(fresh);
  }
  m_Length += n;
  m_Buffer[m_Length] = 0;
  return 0;
}

void VekZStringEx2Element::SetLength(int32_t n) {
  char* p = m_Buffer.GetPtr();
  if (!p) return;
  if (n < 0) {
    // A terminator in the last byte keeps strlen inside the array when the caller wrote none.
    p[GetCapacity() - 1] = 0;
    m_Length = static_cast<int32_t>(strlen(p));
    return;
  }
  if (n >= GetCapacity()) n = GetCapacity() - 1;
  p[n] = 0;
  m_Length = n;
}
