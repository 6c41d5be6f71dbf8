// Helpers shared by the colour tests.
#pragma once

#include "VekZMatrix3.h"

namespace colortest {

// Element (r, c) of a plain matrix record.
inline double El(const _VEKZMATRIX3& m, int r, int c) { return static_cast<const VekZMatrix3&>(m)(r, c); }

}  // namespace colortest
