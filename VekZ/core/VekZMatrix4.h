// 4x4 double matrix stored as four column vectors: row r, column c at position 4c + r.
#pragma once

#include <cstddef>
#include <cstdint>

class VekZString;

struct _VEKZVECTOR4 {
  double x, y, z, w;
};

class VekZMatrix4 {
 public:
  double m[16] = {};

  static const VekZMatrix4 m_unit;
  static const VekZMatrix4 m_zero;

  double& operator()(int r, int c) { return m[4 * c + r]; }
  double operator()(int r, int c) const { return m[4 * c + r]; }

  double Det() const;
  // Solves this * x = b by Cramer's rule with the caller's determinant det of this matrix
  // (not checked; the caller passes a non-zero one).
  void SolveInternal(_VEKZVECTOR4* out, const _VEKZVECTOR4& b, const double& det) const;

  // Sixteen elements row by row into buffer (at most size bytes) with format (null: four
  // lines "| %8.3f %8.3f %8.3f %8.3f |\n"). Returns the full text length like snprintf.
  int FormatStr(void* buffer, size_t size, const void* format) const;
  VekZString FormatString(const void* format) const;
};
