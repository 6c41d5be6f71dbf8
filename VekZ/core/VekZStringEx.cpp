/*
 * Keeps text in one growing char array together with its length, so appends write at a known end
 * instead of searching for it. Assignment builds a new array and adopts it; both += forms go
 * through Append, which writes in place while there is room and otherwise moves to a larger array
 * sized by Round. A new array is filled before the old one is given up.
 */
#include "VekZStringEx.h"

#include <cstring>

#include "VekZString.h"

int32_t VekZStringEx::m_DefaultBufferExpandStepBytes = 256;

namespace {
const char pNULL[] = "";
}

VekZStringEx::VekZStringEx() : m_BufferExpandStepBytes(m_DefaultBufferExpandStepBytes) {}

VekZStringEx::VekZStringEx(const char* s) : VekZStringEx() { *this = s; }

VekZStringEx::VekZStringEx(const VekZString& s) : VekZStringEx() { *this = static_cast<const char*>(s); }

VekZStringEx::VekZStringEx(const VekZStringEx& other)
    : VekZBuffer<char>(other), m_Length(other.m_Length), m_BufferExpandStepBytes(other.m_BufferExpandStepBytes) {
  if (!GetPtr()) m_Length = 0;
}

// Rounds up to a whole number of steps: with a step of 256, need 256 stays 256 and 257 becomes
// 512. The 64-bit arithmetic does not wrap for the sizes passed here, and -1 tells callers the
// result does not fit. The step must be at least 1, which both setters enforce.
int32_t VekZStringEx::Round(int64_t need) const {
  int64_t s = m_BufferExpandStepBytes;
  int64_t r = need % s == 0 ? need : (need / s + 1) * s;
  return r > INT32_MAX ? -1 : static_cast<int32_t>(r);
}

VekZStringEx& VekZStringEx::operator=(const char* s) {
  if (!s) s = "";
  size_t len = strlen(s);
  int32_t capacity = len < static_cast<size_t>(INT32_MAX) ? Round(int64_t(len) + 1) : -1;
  // s may point into the current array: copy it before the array is replaced.
  VekZBuffer<char> fresh;
  if (capacity > 0 && fresh.Alloc(capacity)) memcpy(fresh.GetPtr(), s, len + 1);
  Adopt(fresh);
  m_Length = GetPtr() ? static_cast<int32_t>(len) : 0;
  return *this;
}

VekZStringEx& VekZStringEx::operator=(const VekZStringEx& other) {
  if (this != &other) {
    VekZBuffer<char>::operator=(other);
    m_Length = GetPtr() ? other.m_Length : 0;
  }
  m_BufferExpandStepBytes = other.m_BufferExpandStepBytes;
  return *this;
}

void VekZStringEx::Append(const char* s, int32_t n) {
  int64_t needed = int64_t{m_Length} + n + 1;
  // needed counts the terminator: length 250 plus 10 bytes needs 261, so a count of 256 grows to
  // 512.
  if (GetCount() < needed) {
    int32_t capacity = Round(needed);
    VekZBuffer<char> fresh;
    if (capacity < 0 || !fresh.Alloc(capacity)) {
      Alloc(0, 1);  // no buffer: the builder reads as the empty text
      m_Length = 0;
      return;
    }
    if (GetPtr()) memcpy(fresh.GetPtr(), GetPtr(), static_cast<size_t>(m_Length));
    memcpy(fresh.GetPtr() + m_Length, s, static_cast<size_t>(n));  // s may lie in the old array
    Adopt(fresh);
  } else {
    memmove(GetPtr() + m_Length, s, static_cast<size_t>(n));
  }
  m_Length += n;
  (*this)[m_Length] = 0;
}

VekZStringEx& VekZStringEx::operator+=(const char* s) {
  if (s) {
    size_t len = strlen(s);
    if (len < static_cast<size_t>(INT32_MAX)) Append(s, static_cast<int32_t>(len));
  }
  return *this;
}

VekZStringEx& VekZStringEx::operator+=(char c) {
  Append(&c, 1);
  return *this;
}

VekZStringEx::operator const char*() const { return m_Length > 0 && GetPtr() ? GetPtr() : pNULL; }

int32_t VekZStringEx::SetBufferExpandStepBytes(int32_t step) {
  if (step < 1) return -1;
  m_BufferExpandStepBytes = step;
  return 0;
}

int32_t VekZStringEx::SetDefaultBufferExpandStepBytes(int32_t step) {
  if (step <= 0) return -1;
  m_DefaultBufferExpandStepBytes = step;
  return 0;
}
