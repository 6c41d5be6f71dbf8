/*
 * Provides storage, arithmetic and inversion for matrices sized at run time. SetDimension and
 * assignment replace the row array after Free, so references to rows or elements do not outlast
 * them. Rev eliminates on a working copy while repeating each row step on a unit matrix, which
 * thereby turns into the inverse. The pseudo-inverses combine Transpose, the product and Rev, and
 * pass on Rev's status.
 */
#include "VekZMatrixN.h"

#include <cmath>
#include <new>
#include <utility>

#include "VekZGeom.h"
#include "VekZMath.h"

namespace {
bool IsZero(double v) { return v >= -VekZMath::m_allowance && v <= VekZMath::m_allowance; }
}  // namespace

VekZMatrixN::VekZMatrixN(int32_t rows, int32_t columns) { SetDimension(rows, columns); }

// The default member values (no rows, null array) are already in place here, so the assignment has
// a valid empty matrix to start from.
VekZMatrixN::VekZMatrixN(const VekZMatrixN& other) { *this = other; }

VekZMatrixN::~VekZMatrixN() { Free(); }

void VekZMatrixN::Free() {
  delete[] m_rows;
  m_rows = nullptr;
  m_rowCount = 0;
}

VekZMatrixN& VekZMatrixN::operator=(const VekZMatrixN& other) {
  if (this == &other) return *this;
  // With equal row counts the array is kept and only the rows are assigned; otherwise it is
  // replaced.
  if (m_rowCount != other.m_rowCount) {
    Free();
    if (other.m_rowCount > 0) {
      m_rows = new (std::nothrow) VekZVectorN[static_cast<size_t>(other.m_rowCount)];
      // Free has already run, so a failed allocation leaves an empty matrix, not the old contents.
      if (!m_rows) return *this;
      m_rowCount = other.m_rowCount;
    }
  }
  for (int32_t r = 0; r < m_rowCount; ++r) m_rows[r] = other.m_rows[r];
  return *this;
}

double& VekZMatrixN::operator()(int32_t r, int32_t c) {
  if (m_rowCount <= 0) {
    thread_local double scratch;
    scratch = 0.0;
    return scratch;
  }
  return Row(r)[c];
}

double VekZMatrixN::operator()(int32_t r, int32_t c) const {
  if (m_rowCount <= 0) return 0.0;
  return m_rows[(r >= 0 && r < m_rowCount) ? r : 0][c];
}

int16_t VekZMatrixN::SetDimension(int32_t rows, int32_t columns) {
  Free();
  if (rows < 0) rows = 0;
  // The row count is clamped first, so (3, -1) gives 3x3 and (-2, -1) gives no rows.
  if (columns < 0) columns = rows;
  if (rows == 0) return VEKZ_OK;
  m_rows = new (std::nothrow) VekZVectorN[static_cast<size_t>(rows)];
  if (!m_rows) return kVekZFailed;
  m_rowCount = rows;
  for (int32_t r = 0; r < rows; ++r) m_rows[r].Resize(columns);
  return VEKZ_OK;
}

void VekZMatrixN::SetUnit() {
  const int32_t n = m_rowCount;
  if (n != GetColumns()) return;
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c) m_rows[r][c] = (r == c) ? 1.0 : 0.0;
}

VekZMatrixN VekZMatrixN::Transpose() const {
  const int32_t rows = m_rowCount, cols = GetColumns();
  VekZMatrixN t(cols, rows);
  for (int32_t i = 0; i < cols; ++i)
    for (int32_t m = 0; m < rows; ++m) t.m_rows[i][m] = m_rows[m][i];
  return t;
}

VekZMatrixN VekZMatrixN::operator*(const VekZMatrixN& b) const {
  const int32_t bCols = b.GetColumns();
  VekZMatrixN p(m_rowCount, bCols);
  for (int32_t i = 0; i < m_rowCount; ++i) {
    if (m_rows[i].GetCount() != b.m_rowCount) continue;
    for (int32_t j = 0; j < bCols; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < b.m_rowCount; ++k) s += m_rows[i][k] * b.m_rows[k][j];
      p.m_rows[i][j] = s;
    }
  }
  return p;
}

int16_t VekZMatrixN::Rev(VekZMatrixN* out) const {
  const int32_t n = m_rowCount;
  if (n != GetColumns()) return kVekZFailed;
  // Copying before out is resized allows out to be this matrix.
  VekZMatrixN w(*this);
  if (out->SetDimension(n, n) != VEKZ_OK) return kVekZFailed;
  out->SetUnit();
  VekZMatrixN& o = *out;
  for (int32_t v = 0; v < n; ++v) {
    int32_t p = v;
    double q = w(v, v);
    for (int32_t k = v + 1; k < n; ++k) {
      // The largest magnitude becomes the pivot, which limits rounding errors, and q keeps its
      // sign: from 1, -4, 3 the pivot is -4.
      if (std::fabs(w(k, v)) > std::fabs(q)) {
        p = k;
        q = w(k, v);
      }
    }
    if (p != v) {
      // Both matrices swap the same rows; otherwise the steps recorded in o would no longer match
      // w.
      std::swap(w.m_rows[v], w.m_rows[p]);
      std::swap(o.m_rows[v], o.m_rows[p]);
    }
    if (IsZero(q)) return VEKZ_ERR_SINGULAR_MATRIX;
    w(v, v) = 1.0;
    // Columns left of v are already zero in w and can be skipped, but o needs its full width.
    for (int32_t c = v + 1; c < n; ++c) w(v, c) /= q;
    for (int32_t c = 0; c < n; ++c) o(v, c) /= q;
    for (int32_t j = v + 1; j < n; ++j) {
      const double h = w(j, v);
      w(j, v) = 0.0;
      for (int32_t c = v + 1; c < n; ++c) w(j, c) -= h * w(v, c);
      for (int32_t c = 0; c < n; ++c) o(j, c) -= h * o(v, c);
    }
  }
  // w now has ones on the diagonal and zeros below it. Going from the last column to the first
  // clears what is above, leaving the inverse in o.
  for (int32_t j = n - 1; j >= 1; --j) {
    for (int32_t k = j - 1; k >= 0; --k) {
      const double h = w(k, j);
      w(k, j) = 0.0;
      for (int32_t c = j + 1; c < n; ++c) w(k, c) -= h * w(j, c);
      for (int32_t c = 0; c < n; ++c) o(k, c) -= h * o(j, c);
    }
  }
  return VEKZ_OK;
}

int16_t VekZMatrixN::CalcPseudoInverse(VekZMatrixN* out) const {
  const int32_t r = m_rowCount, c = GetColumns();
  if (c == r) {
    // Inverting into a local keeps a partial result of Rev away from out.
    VekZMatrixN inv;
    const int16_t st = Rev(&inv);
    if (st == VEKZ_OK) *out = inv;
    return st;
  }
  const VekZMatrixN t = Transpose();
  // The smaller of the two products is inverted: a 3x2 matrix gives a 2x2 product and a 2x3
  // result.
  const VekZMatrixN m = (c < r) ? t * *this : *this * t;
  VekZMatrixN minv;
  const int16_t st = m.Rev(&minv);
  if (st == VEKZ_OK) *out = (c < r) ? minv * t : t * minv;
  return st;
}

int16_t VekZMatrixN::CalcRightPseudoInverse(VekZMatrixN* out) const {
  const VekZMatrixN t = Transpose();
  VekZMatrixN minv;
  const int16_t st = (t * *this).Rev(&minv);
  if (st == VEKZ_OK) *out = minv * t;
  return st;
}
