// The list in which a layer keeps its objects, position 0 (the first element) at the bottom.
// With m_bDeleteElements set its destructor deletes the objects still linked, first to last;
// a layer keeps its list without the flag and deletes its objects itself.
#pragma once

#include <cstdint>

#include "VekZBSBase.h"
#include "VekZList.h"

class VekZFileFormat;

// Makes an empty object for a session kind, to be filled by its own ReadFrom; null when the
// creator makes no objects of that kind.
typedef VekZBSBase* (*VekZBSCreatorFunc)(uint32_t sessionKind, VekZFileFormat* file, void* userData);

class VekZBSList : public VekZList {
 public:
  VekZBSList() = default;
  ~VekZBSList() override;

  // The object at the position, or null.
  VekZBSBase* GetBS(int32_t position) const { return static_cast<VekZBSBase*>(VekZList::Get(position)); }

  // The session kind an object of the kind is saved in; 0 for kinds the list does not save.
  static uint32_t SessionKindOf(VekZBSBase::_BSTYPE type);

  // One session (version 0) per savable object, bottom first; the arguments but the file go to
  // each object's WriteTo. -10707 when the list holds fewer objects than its count.
  int16_t WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress, VekZImageFileIOLayerInfo* record,
                  VekZTccbSaveTbl* saveTable, uint8_t saveCreateNo);
  // Reads sessions of objects made by the creator and inserts them from the position on, in
  // file order. Ends at the end of the sessions (0 once an object was read, else -10516), at
  // a session the creator declines (its header given back for the caller to read; the status
  // of that undo, 0 also when no object was read: a layer's reading goes on from there; kind
  // 256 is passed over), or when maxCount (when positive) objects were read. -10202 when the
  // position lies beyond the end.
  int16_t ReadFrom(VekZFileFormat* file, VekZBSCreatorFunc creator, int32_t position, void* userData,
                   VekZProgress* progress, int32_t maxCount, VekZTccbSaveTbl* saveTable, uint8_t readOnMemory,
                   uint8_t restoreCreateNo);
};
