// The fast curves' set-up from a tone curve, defined with the tone curve it reads.
#include "VekZCnvPolyLine.h"
#include "VekZCnvPolyLineHS.h"
#include "VekZCnvPolyLineHSI.h"

int16_t VekZCnvPolyLineHS::Set(const VekZCnvPolyLine& curve) {
  return SetPoints(curve.GetCount(), curve.GetPoints());
}

int16_t VekZCnvPolyLineHSI::Set(const VekZCnvPolyLine& curve, double scale) {
  return SetPoints(curve.GetCount(), curve.GetPoints(), scale);
}
