// Matrix of doubles whose size is chosen at run time: an array of rows, each a VekZVectorN.
// Inversion is Gauss-Jordan elimination with partial pivoting; pseudo-inverses come from the
// normal equations. Not locked: one object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "VekZVectorN.h"

class VekZMatrixN {
 public:
  VekZMatrixN() = default;
  VekZMatrixN(int32_t rows, int32_t columns);
  VekZMatrixN(const VekZMatrixN& other);
  VekZMatrixN& operator=(const VekZMatrixN& other);
  ~VekZMatrixN();

  int32_t GetRows() const { return m_rowCount; }
  int32_t GetColumns() const { return m_rowCount > 0 ? m_rows[0].GetCount() : 0; }

  // Element (r, c); a row index beyond the row count addresses row 0, a column index beyond
  // that row's count its element 0.
  double& operator()(int32_t r, int32_t c);
  double operator()(int32_t r, int32_t c) const;
  VekZVectorN& Row(int32_t r) { return m_rows[(r >= 0 && r < m_rowCount) ? r : 0]; }

  // A rows x columns matrix of 0.0 (rows < 0: none; columns < 0: square). 0, or -1 when the
  // rows cannot be allocated.
  int16_t SetDimension(int32_t rows, int32_t columns);
  // Square: zero with 1.0 on the diagonal; a non-square matrix is left unchanged.
  void SetUnit();

  VekZMatrixN Transpose() const;
  // Product: row i is computed only when its length equals b's row count (else it stays 0).
  VekZMatrixN operator*(const VekZMatrixN& b) const;

  // out = inverse. 0; -1 when not square (out untouched); -10101 on a pivot within the
  // tolerance (out holds a partial result).
  int16_t Rev(VekZMatrixN* out) const;
  // Inverse, left pseudo-inverse (more rows) or right pseudo-inverse (more columns); out is
  // assigned only on success; the inversion's status otherwise.
  int16_t CalcPseudoInverse(VekZMatrixN* out) const;
  // Always (A^T A)^-1 A^T: result * b is the least-squares x of A x = b. Out assigned only on
  // success.
  int16_t CalcRightPseudoInverse(VekZMatrixN* out) const;

 private:
  void Free();

  int32_t m_rowCount = 0;
  VekZVectorN* m_rows = nullptr;
};
