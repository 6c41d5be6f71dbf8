// The fold of a per-channel correction into a cache key.
#include "VekZCacheManKey.h"
#include "VekZColorNonlinear.h"

void VekZColorNonlinear::FoldInto(VekZCacheManKey& key) const {
  if (!HasCurves()) return;
  // Each curve as a tone curve stores it: a copy through SetPoint (a one-point curve, which a
  // curve never holds, would give an empty copy).
  for (const VekZCnvPolyLine* line : {&m_LineB, &m_LineG, &m_LineR}) {
    VekZCnvPolyLine copy;
    copy.SetPoint(line->GetPoints(), line->GetCount(), 0);
    for (int32_t i = 0; i < copy.GetCount(); ++i) {
      key.SetFLT64(copy.GetPoint(i).x);
      key.SetFLT64(copy.GetPoint(i).y);
    }
  }
}
