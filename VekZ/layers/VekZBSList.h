// The list in which a layer keeps its objects, position 0 (the first element) at the bottom.
// With m_bDeleteElements set its destructor deletes the objects still linked, first to last;
// a layer keeps its list without the flag and deletes its objects itself.
#pragma once

#include <cstdint>

#include "VekZBSBase.h"
#include "VekZList.h"

class VekZBSList : public VekZList {
 public:
  VekZBSList() = default;
  ~VekZBSList() override;

  // The object at the position, or null.
  VekZBSBase* GetBS(int32_t position) const { return static_cast<VekZBSBase*>(VekZList::Get(position)); }
};
