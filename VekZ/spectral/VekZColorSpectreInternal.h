// Helpers shared by the files of the spectral toolbox (not part of its interface).
#pragma once

#include <cstdint>
#include <memory>

class VekZColorSpectreBase;

namespace vekzspectre {

// A zeroed work array of n values (one spare), null when it cannot be had or n is negative.
std::unique_ptr<double[]> NewValues(int64_t n);

// Sets the spectrum from `count` values on the grid start ... end at step; when Set's own
// count comes out longer than the caller's (the ranges rounded apart), the rest stays 0.
int16_t SetFromValues(VekZColorSpectreBase* spectre, double start, double end, double step, const double* values,
                      int32_t count);

// The row of a table on a 5 nm grid from first to last and the distance in nm past it (0 on a
// grid point, within |w| x 1e-10); false outside the table or for NaN.
bool TableRow(double w, double first, double last, int32_t rows, int32_t* row, double* offset);

// Column `column` of a row-major table of `columns` doubles per row, interpolated `offset`
// nm past the row.
double TableValue(const double* table, int32_t columns, int32_t column, int32_t row, double offset);

}  // namespace vekzspectre

class VekZMatrixN;

namespace vekzspectre {

// The pseudo-inverse of A, the same as VekZMatrixN::CalcPseudoInverse gives, computed from a
// Householder QR decomposition of A (of its transpose when A is wide) instead of the normal
// equations. Those square the condition number: the compositions' chromaticity weights (1e10
// for a basis spectrum at the target's chromaticity) leave A^T A singular in double
// precision, and neighbouring daylights cost 1e-7 of the target. -10101 when A has not full
// rank (a diagonal element of R below 1e-13 of the largest); out untouched on failure.
int16_t StablePseudoInverse(const VekZMatrixN& A, VekZMatrixN* out);

}  // namespace vekzspectre
