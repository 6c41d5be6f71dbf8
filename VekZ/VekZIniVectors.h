// The vector records the ini documents read and write. They belong to the library's
// vectors and matrices (VekZVector2.h, VekZVector3.h, VekZVectorN.h); until those are in
// the tree, the least that the ini code needs stands here in the same form.
#pragma once

#if __has_include("VekZVector2.h") && __has_include("VekZVector3.h") && __has_include("VekZVectorN.h")
#include "VekZVector2.h"
#include "VekZVector3.h"
#include "VekZVectorN.h"
#else
#include <cstdint>
#include <new>

struct _VEKZVECTOR2 {
  double x, y;
};

struct _VEKZVECTOR3 {
  double x, y, z;
};

// A vector of doubles of run-time size; owns its values.
class VekZVectorN {
 public:
  explicit VekZVectorN(int32_t count = 0) { Resize(count); }
  VekZVectorN(const VekZVectorN&) = delete;
  VekZVectorN& operator=(const VekZVectorN&) = delete;
  ~VekZVectorN() { delete[] m_values; }

  int32_t GetCount() const { return m_count; }
  // Element i; an index at or beyond the count gives element 0.
  double& operator[](int32_t i) { return (i >= 0 && i < m_count) ? m_values[i] : m_values[0]; }
  double operator[](int32_t i) const { return m_count <= 0 ? 0.0 : (i >= 0 && i < m_count) ? m_values[i] : m_values[0]; }
  // Frees the values and makes count zeros; false (and empty) when memory is short.
  bool Resize(int32_t count) {
    delete[] m_values;
    m_values = nullptr;
    m_count = 0;
    if (count <= 0) return true;
    m_values = new (std::nothrow) double[static_cast<size_t>(count)]();
    if (!m_values) return false;
    m_count = count;
    return true;
  }

 private:
  int32_t m_count = 0;
  double* m_values = nullptr;
};
#endif
