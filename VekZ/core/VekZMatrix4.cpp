/*
 * Computes determinants, solves four linear equations and formats text for a 4x4 matrix, reaching
 * elements through the (row, column) operator so that the column-wise storage stays hidden.
 * SolveInternal rests on Det, which sums signed 3x3 minors. FormatString is a wrapper round
 * FormatStr.
 */
#include "VekZMatrix4.h"

#include <cstdio>

#include "VekZString.h"
#include "VekZTextFormat.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {
constexpr VekZMatrix4 MakeUnit() {
  VekZMatrix4 u;
  // The diagonal lies at 4i + i, positions 0, 5, 10 and 15.
  for (int i = 0; i < 4; ++i) u.m[5 * i] = 1.0;
  return u;
}

// Determinant of the 3x3 minor without row r and column c.
double Minor(const VekZMatrix4& a, int r, int c) {
  int rows[3], cols[3];
  for (int i = 0, k = 0; i < 4; ++i)
    if (i != r) rows[k++] = i;
  for (int i = 0, k = 0; i < 4; ++i)
    if (i != c) cols[k++] = i;
  const auto e = [&](int i, int j) { return a(rows[i], cols[j]); };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
         e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}
}  // namespace

// Constant initialisation lets constructors of other global objects use both matrices.
constinit const VekZMatrix4 VekZMatrix4::m_unit = MakeUnit();
constinit const VekZMatrix4 VekZMatrix4::m_zero{};

double VekZMatrix4::Det() const {
  double d = 0.0;
  // Expands along row 0 with signs +, -, +, -; for a diagonal of 1, 2, 3, 4 only c = 0
  // contributes, 1 * 24.
  for (int c = 0; c < 4; ++c) d += ((c % 2) ? -1.0 : 1.0) * (*this)(0, c) * Minor(*this, 0, c);
  return d;
}

void VekZMatrix4::SolveInternal(_VEKZVECTOR4* out, const _VEKZVECTOR4& b, const double& det) const {
  const double bv[4] = {b.x, b.y, b.z, b.w};
  double x[4];
  for (int i = 0; i < 4; ++i) {
    VekZMatrix4 ai = *this;
    // A fresh copy per unknown keeps earlier column replacements out. With b already in bv and out
    // written last, out may point at b.
    for (int r = 0; r < 4; ++r) ai(r, i) = bv[r];
    x[i] = ai.Det() / det;
  }
  *out = {x[0], x[1], x[2], x[3]};
}

int VekZMatrix4::FormatStr(void* buffer, size_t size, const void* format) const {
  static const char kDefault[] =
      "| %8.3f %8.3f %8.3f %8.3f |\n| %8.3f %8.3f %8.3f %8.3f |\n"
      "| %8.3f %8.3f %8.3f %8.3f |\n| %8.3f %8.3f %8.3f %8.3f |\n";
  const char* f = format ? static_cast<const char*>(format) : kDefault;
  const auto& a = *this;
  return std::snprintf(static_cast<char*>(buffer), size, f, a(0, 0), a(0, 1), a(0, 2), a(0, 3),
                       a(1, 0), a(1, 1), a(1, 2), a(1, 3), a(2, 0), a(2, 1), a(2, 2), a(2, 3),
                       a(3, 0), a(3, 1), a(3, 2), a(3, 3));
}

VekZString VekZMatrix4::FormatString(const void* format) const {
  return VekZString(VekZFormatToString([&](char* b, size_t n) { return FormatStr(b, n, format); }).c_str());
}
