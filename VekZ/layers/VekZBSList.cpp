#include "VekZBSList.h"

VekZBSList::~VekZBSList() {
  if (!m_bDeleteElements) return;
  while (VekZListElement* e = DetachTop()) delete e;
}
