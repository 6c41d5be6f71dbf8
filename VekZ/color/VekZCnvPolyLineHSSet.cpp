// The fast curve's set-up from a tone curve, defined with the tone curve it reads.
#include "VekZCnvPolyLine.h"
#include "VekZCnvPolyLineHS.h"

int16_t VekZCnvPolyLineHS::Set(const VekZCnvPolyLine& curve) {
  return SetPoints(curve.GetCount(), curve.GetPoints());
}
