// Vector of doubles whose size is chosen at run time; owns its values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class VekZString;

class VekZVectorN {
 public:
  explicit VekZVectorN(int32_t count = 0);
  VekZVectorN(const VekZVectorN& other);
  VekZVectorN& operator=(const VekZVectorN& other);
  ~VekZVectorN();

  int32_t GetCount() const { return m_count; }
  // Element i; an index at or beyond the count yields element 0 (an empty vector yields a
  // zero scratch value, never a null access).
  double& operator[](int32_t i);
  double operator[](int32_t i) const;

  // Frees the values and makes count zero elements (false when memory is short: then empty).
  bool Resize(int32_t count);

  // "(" + each value as "%8.3f" separated by ", " + ")" into buffer, at most size bytes and
  // always terminated when size > 0. Returns the full text length like snprintf.
  int FormatStr(void* buffer, size_t size) const;
  // The values in parentheses separated by ", " (format null: "%8.3f").
  VekZString FormatString(const void* format) const;
  // The values separated by tabs, ended by a line feed (format null: "%.10g").
  VekZString FormatStringTabSeparated(const void* format) const;

 private:
  std::string Join(const char* format, const char* separator, const char* open,
                   const char* close) const;

  int32_t m_count = 0;
  double* m_values = nullptr;
};
