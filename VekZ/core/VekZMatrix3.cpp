/*
 * Implements products, inverses, text output and two matrix builders on column-stored 3x3
 * matrices. Both inverse methods compute the determinant, apply their own singularity test and
 * share RevInternal for the division. Results that depend on existing elements are built in a
 * local matrix and assigned at the end, so an input or output may be the object itself.
 */
#include "VekZMatrix3.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "VekZAlloc.h"
#include "VekZGeom.h"
#include "VekZMath.h"
#include "VekZString.h"
#include "VekZTextFormat.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// constinit forces compile-time initialization, so static objects in other source files can use
// these constants during their own construction.
constinit const VekZMatrix3 VekZMatrix3::m_unit{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constinit const VekZMatrix3 VekZMatrix3::m_zero{};

VekZMatrix3& VekZMatrix3::SetUnit() {
  *this = m_unit;
  return *this;
}

VekZVector3 VekZMatrix3::Mul(const _VEKZVECTOR3& a) const {
  const auto& m = *this;
  return VekZVector3(m.At(0) * a.x + m.At(3) * a.y + m.At(6) * a.z,
                     m.At(1) * a.x + m.At(4) * a.y + m.At(7) * a.z,
                     m.At(2) * a.x + m.At(5) * a.y + m.At(8) * a.z);
}

VekZMatrix3 VekZMatrix3::operator*(const VekZMatrix3& b) const {
  VekZMatrix3 r;
  // Each column of b is transformed by this matrix, so the product applies b first and then this
  // one, the reverse of the order in VekZMapping2.
  for (int c = 0; c < 3; ++c) r.v[c] = Mul(b.v[c]);
  return r;
}

double VekZMatrix3::Det() const {
  const auto m = [this](int k) { return At(k); };
  return m(1) * m(5) * m(6) + (m(2) * m(3) * m(7) + m(0) * m(4) * m(8)) - m(4) * m(2) * m(6) -
         m(8) * (m(3) * m(1)) - m(7) * (m(0) * m(5));
}

int16_t VekZMatrix3::RevInternal(_VEKZMATRIX3* out, double det) const {
  VekZMatrix3 r;
  // inverse(r, c) = cofactor(c, r) / det, written with cyclic indices.
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const int c1 = (col + 1) % 3, c2 = (col + 2) % 3, r1 = (row + 1) % 3, r2 = (row + 2) % 3;
      // The cyclic indices already carry the cofactor's sign. Row 0, column 1 gives (m(2,1) *
      // m(0,2) - m(2,2) * m(0,1)) / det with no separate minus.
      r(row, col) = ((*this)(c1, r1) * (*this)(c2, r2) - (*this)(c1, r2) * (*this)(c2, r1)) / det;
    }
  }
  *out = r;
  return VEKZ_OK;
}

int16_t VekZMatrix3::Rev(_VEKZMATRIX3* out) const {
  const double det = Det();
  if (det == 0.0) return VEKZ_ERR_SINGULAR_MATRIX;
  return RevInternal(out, det);
}

int16_t VekZMatrix3::RevAllowance(_VEKZMATRIX3* out) const {
  const double det = Det();
  // The tolerance is absolute, so scale matters: a diagonal of 0.0001 has determinant 1e-12 and is
  // refused here, though Rev inverts it.
  if (det >= -VekZMath::m_allowance && det <= VekZMath::m_allowance) return VEKZ_ERR_SINGULAR_MATRIX;
  return RevInternal(out, det);
}

int VekZMatrix3::FormatStr(void* buffer, size_t size, const void* format) const {
  static const char kDefault[] =
      "| %8.3f %8.3f %8.3f |\n| %8.3f %8.3f %8.3f |\n| %8.3f %8.3f %8.3f |\n";
  const char* f = format ? static_cast<const char*>(format) : kDefault;
  const auto& m = *this;
  // All nine arguments are doubles, so a caller's format needs conversions for doubles, nine at
  // most.
  return std::snprintf(static_cast<char*>(buffer), size, f, m(0, 0), m(0, 1), m(0, 2), m(1, 0),
                       m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2));
}

VekZString VekZMatrix3::FormatString(const void* format) const {
  return VekZString(VekZFormatToString([&](char* b, size_t n) { return FormatStr(b, n, format); }).c_str());
}

int32_t VekZMatrix3::MakeUpSaturation(double factor) {
  const double t = factor < 0 ? 1.0 : 1.0 - factor;
  const double a = t / 3.0;
  // Positions 0, 4 and 8 are the diagonal. A factor of 0.4 gives 0.6 there and 0.2 elsewhere; each
  // row sums to 1, so a vector with three equal components is kept.
  for (int k = 0; k < 9; ++k) At(k) = (k % 4 == 0) ? 1.0 - 2.0 * a : a;
  return 0;
}

int32_t VekZMatrix3::MakeUpColorMatchingMatrix(const _VEKZVECTOR2& target,
                                               const _VEKZMATRIX3* matrices,
                                               const _VEKZVECTOR2* points, int32_t count) {
  if (count < 1) return -1;
  if (count == 1) {
    *this = matrices[0];
    return 0;
  }
  std::vector<double> weight;
  if (!VekZTryAssign(weight, static_cast<size_t>(count))) return -1;
  double total = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    const double dx = points[i].x - target.x, dy = points[i].y - target.y;
    const double d = dx * dx + dy * dy;
    // This also keeps the division below away from zero. d is a squared distance, so points within
    // about 0.00001 count as the same.
    if (d <= VekZMath::m_allowance) {
      *this = matrices[i];
      return 0;
    }
    weight[i] = 1.0 / d;
    total += weight[i];
  }
  VekZMatrix3 blend;
  for (int k = 0; k < 9; ++k) {
    double s = 0.0;
    for (int32_t i = 0; i < count; ++i) s += weight[i] * VekZMatrix3(matrices[i]).At(k);
    // Dividing by the total makes the weights sum to 1: samples at distances 1 and 2 weigh 1 and
    // 0.25, hence shares of 0.8 and 0.2.
    blend.At(k) = s / total;
  }
  *this = blend;
  return 0;
}
