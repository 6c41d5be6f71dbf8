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

// The pseudo-inverse of A (VekZMatrixN::CalcPseudoInverse: its status, out untouched on
// failure), refined by one Newton-Schulz step X := 2X - X A X. The normal equations behind
// it lose about the square of A's condition number; the basis matrices of the compositions
// (neighbouring daylights, similar patches) are conditioned badly enough to cost 1e-7 of
// the target without the refinement.
int16_t RefinedPseudoInverse(const VekZMatrixN& A, VekZMatrixN* out);

}  // namespace vekzspectre
