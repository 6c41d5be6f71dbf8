// 3x3 double matrix stored as three column vectors: row r, column c at position 3c + r.
// It acts on a vector as v.x * column 0 + v.y * column 1 + v.z * column 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekZVector2.h"
#include "VekZVector3.h"

class VekZString;

struct _VEKZMATRIX3 {
  _VEKZVECTOR3 v[3];  // the first, second and third column
};

class VekZMatrix3 : public _VEKZMATRIX3 {
 public:
  constexpr VekZMatrix3() : _VEKZMATRIX3{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}} {}
  constexpr VekZMatrix3(const _VEKZMATRIX3& m) : _VEKZMATRIX3(m) {}
  constexpr VekZMatrix3(const _VEKZVECTOR3& c0, const _VEKZVECTOR3& c1, const _VEKZVECTOR3& c2)
      : _VEKZMATRIX3{{c0, c1, c2}} {}

  static const VekZMatrix3 m_unit;
  static const VekZMatrix3 m_zero;

  // Element at position k = 3 * column + row (0..8).
  double& At(int k) { return Comp(v[k / 3], k % 3); }
  double At(int k) const { return Comp(const_cast<_VEKZVECTOR3&>(v[k / 3]), k % 3); }
  // Element of row r and column c.
  double& operator()(int r, int c) { return At(3 * c + r); }
  double operator()(int r, int c) const { return At(3 * c + r); }

  VekZMatrix3& SetUnit();
  VekZVector3 Mul(const _VEKZVECTOR3& a) const;
  // Matrix product this * b.
  VekZMatrix3 operator*(const VekZMatrix3& b) const;
  // Inverse by cofactors. -10101 (out untouched) when the determinant is exactly 0.
  int16_t Rev(_VEKZMATRIX3* out) const;
  // The same, refusing a determinant within +-m_allowance.
  int16_t RevAllowance(_VEKZMATRIX3* out) const;
  double Det() const;

  // Nine elements row by row into buffer (at most size bytes) with format (null: three lines
  // "| %8.3f %8.3f %8.3f |\n"). Returns the full text length like snprintf.
  int FormatStr(void* buffer, size_t size, const void* format) const;
  VekZString FormatString(const void* format) const;

  // The saturation matrix of the factor (1: unit; 0 or below: every element 1/3). Returns 0.
  int32_t MakeUpSaturation(double factor);
  // Inverse-squared-distance blend of count matrices, each belonging to a sample point, for
  // the target point; a target on a sample point takes that matrix. -1 for count < 1 or when
  // memory is short (matrix unchanged), else 0.
  int32_t MakeUpColorMatchingMatrix(const _VEKZVECTOR2& target, const _VEKZMATRIX3* matrices,
                                    const _VEKZVECTOR2* points, int32_t count);

 private:
  static double& Comp(_VEKZVECTOR3& c, int i) { return i == 0 ? c.x : (i == 1 ? c.y : c.z); }
  int16_t RevInternal(_VEKZMATRIX3* out, double det) const;
};
