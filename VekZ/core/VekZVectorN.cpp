/*
 * Owns a heap array of doubles and renders it as text. Construction and assignment go through
 * Resize, which keeps the count and the pointer in step: a positive count has an array, and zero
 * has null. A failed allocation leaves an empty vector instead of throwing. The text methods share
 * Join and differ in format, separator and brackets.
 */
#include "VekZVectorN.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "VekZString.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

VekZVectorN::VekZVectorN(int32_t count) { Resize(count); }

// The member initialisers have already made this vector empty, so the assignment finds a null
// pointer to free.
VekZVectorN::VekZVectorN(const VekZVectorN& other) { *this = other; }

VekZVectorN::~VekZVectorN() { delete[] m_values; }

bool VekZVectorN::Resize(int32_t count) {
  // The old values go first, so nothing survives a Resize, even to the same count.
  delete[] m_values;
  m_values = nullptr;
  m_count = 0;
  if (count <= 0) return true;
  m_values = new (std::nothrow) double[static_cast<size_t>(count)]();
  if (!m_values) return false;
  m_count = count;
  return true;
}

VekZVectorN& VekZVectorN::operator=(const VekZVectorN& other) {
  if (this == &other) return *this;
  // Equal counts reuse the array; if Resize fails, the target stays empty, which only its count
  // shows.
  if (m_count != other.m_count && !Resize(other.m_count)) return *this;
  if (m_count > 0) std::memcpy(m_values, other.m_values, sizeof(double) * m_count);
  return *this;
}

double& VekZVectorN::operator[](int32_t i) {
  if (m_count <= 0) {
    thread_local double scratch;
    // Cleared at each call, so a value written through an earlier reference is not read back here.
    scratch = 0.0;
    return scratch;
  }
  return (i >= 0 && i < m_count) ? m_values[i] : m_values[0];
}

double VekZVectorN::operator[](int32_t i) const {
  if (m_count <= 0) return 0.0;
  return (i >= 0 && i < m_count) ? m_values[i] : m_values[0];
}

int VekZVectorN::FormatStr(void* buffer, size_t size) const {
  const std::string s = Join("%8.3f", ", ", "(", ")");
  if (buffer && size > 0) {
    // With size 8, the ten characters of "(   1.000)" are cut to seven plus the terminator, and 10
    // is returned.
    const size_t n = s.size() < size ? s.size() : size - 1;
    std::memcpy(buffer, s.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
  }
  return static_cast<int>(s.size());
}

std::string VekZVectorN::Join(const char* format, const char* separator, const char* open,
                              const char* close) const {
  std::string s = open;
  for (int32_t i = 0; i < m_count; ++i) {
    char work[256];
    const int n = std::snprintf(work, sizeof work, format, m_values[i]);
    // snprintf returns the uncut length, so a longer value is limited to the 255 characters that
    // work holds.
    if (n > 0) s.append(work, static_cast<size_t>(n) < sizeof work ? n : sizeof work - 1);
    if (i + 1 < m_count) s += separator;
  }
  s += close;
  return s;
}

VekZString VekZVectorN::FormatString(const void* format) const {
  return VekZString(Join(format ? static_cast<const char*>(format) : "%8.3f", ", ", "(", ")").c_str());
}

VekZString VekZVectorN::FormatStringTabSeparated(const void* format) const {
  return VekZString(Join(format ? static_cast<const char*>(format) : "%.10g", "\t", "", "\n").c_str());
}
