// The cache key's fold of a per-channel correction, defined with the colour classes it reads.
#include "VekZCacheManKey.h"
#include "VekZColorNonlinear.h"

void VekZCacheManKey::SetNonLinear(const VekZColorNonlinear& nonLinear) {
  if (!nonLinear.HasCurves()) return;
  // Each curve as a tone curve stores it: a copy through SetPoint (a one-point curve, which a
  // curve never holds, would give an empty copy).
  for (const VekZCnvPolyLine* line : {&nonLinear.m_LineB, &nonLinear.m_LineG, &nonLinear.m_LineR}) {
    VekZCnvPolyLine copy;
    copy.SetPoint(line->GetPoints(), line->GetCount(), 0);
    for (int32_t i = 0; i < copy.GetCount(); ++i) {
      SetFLT64(copy.GetPoint(i).x);
      SetFLT64(copy.GetPoint(i).y);
    }
  }
}
