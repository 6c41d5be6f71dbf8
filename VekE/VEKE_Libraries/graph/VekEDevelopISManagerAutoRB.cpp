// The entries of the automatic red/blue shift search: the chromatic-aberration scans of the
// detail filters drive this manager (as their VekEISScanCAManager) to develop trial images.
#include "VekEDevelopISManager.h"
#include "VekEISScanCA.h"
#include "VekEISScanNxNBaseCAArea.h"

int16_t VekEDevelopISManager::CalcAutoRB(VekBRawReadParam* param, _ORIENTATION orientation, const _VEKZRECT* rect) {
  if (rect == nullptr) return -1;
  if (rect->left == -1000) return CalcAutoRBArea(param, orientation);
  VekZListTemplate<_VEKZRECT> rects;
  rects.InsBottom(*rect);
  VekZObjContainer<VekEISScanHistForCA> scan(new VekEISScanHistForCA());
  return scan.PeekContents()->CalcAutoRBTest(this, param, orientation, rects);
}

int16_t VekEDevelopISManager::CalcAutoRBArea(VekBRawReadParam* param, _ORIENTATION orientation) {
  VekZObjContainer<VekEISScanNxNBaseCAArea> scan(new VekEISScanNxNBaseCAArea());
  return scan.PeekContents()->CalcAutoRBTest(this, param, orientation);
}
