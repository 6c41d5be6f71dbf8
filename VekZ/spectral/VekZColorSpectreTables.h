// The published tables of the spectral toolbox (generated into VekZColorSpectreTables.cpp by
// tools/make_tables.py). Read-only.
#pragma once

namespace vekzspectre {

// CIE 1931 2 degree colour-matching functions, row i at 360 + 5 i nm (x, y, z bar).
extern const double kObserver1931[95][3];
// Six CIE illuminants to two decimals, row i at 380 + 5 i nm; columns D65, C, A, D50, D55, D75.
extern const double kIlluminants[81][6];
// ColorChecker reflectance factors to three decimals, row i at 380 + 5 i nm, patches 0 to 23.
extern const double kMacbeth[81][24];

}  // namespace vekzspectre
