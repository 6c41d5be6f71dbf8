// The colour-matching tables of the tabulated under-water reports (generated into
// VekZColorSpectreUnderWaterTables.cpp by tools/make_underwater_tables.py). Matrices are in
// the conventional form: rows are the outputs red, green, blue, columns the inputs red, green,
// blue. Read-only.
#pragma once

#include <cstdint>

namespace vekzspectre {

struct UnderWaterStep {
  double depth;  // cm
  double wbr, wbb;
  double matrix[3][3];
};

struct UnderWaterTable {
  const char* name;
  double wbr, wbb;
  double surface[3][3];
  const UnderWaterStep* steps;
  int32_t count;
};

// D200_01 ... D200_06, 720SW_01, S2Pro_01, KissX_01, KissX_02.
extern const UnderWaterTable kUnderWaterTables[10];

}  // namespace vekzspectre
