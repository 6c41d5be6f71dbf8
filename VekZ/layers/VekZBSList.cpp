/*
 * Saves a layer's objects as a run of file sessions and rebuilds the list from such a run. Writing
 * maps each object's type to a session kind and lets the object fill its own session. Reading goes
 * the other way: a creator callback turns the session kind into an empty object, which reads
 * itself, joins the list and is compared with the objects read before it. An object that fails to
 * write, read or join ends the run with its status.
 */
#include "VekZBSList.h"

#include "VekZFileFormat.h"
#include "VekZStatus.h"

namespace {

// A read session the creator passes over instead of handing it back to the caller.
constexpr uint32_t kSkippedSessionKind = 256;

}  // namespace

VekZBSList::~VekZBSList() {
  if (!m_bDeleteElements) return;
  while (VekZListElement* e = DetachTop()) delete e;
}

uint32_t VekZBSList::SessionKindOf(VekZBSBase::_BSTYPE type) {
  const int32_t t = type;
  switch (t) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 8;
    case 6: return 5;
    case 7: return 6;
    case 8: return 7;
    case 9: return 9;
    case 10: return 11;
    case 12: return 16;
    case 13: return 17;
    case 14: return 18;
    case 15: return 19;
    case 29: return 31;
    case 31: return 32;
    case 33: return 33;
    case 34: return 34;
    // Types 17 to 26 shift by three, so 17 is saved as 20 and 26 as 29. A type matched nowhere
    // here, such as the mask's 32, gets 0 and WriteTo leaves it out.
    default: return t >= 17 && t <= 26 ? static_cast<uint32_t>(t + 3) : 0;
  }
}

int16_t VekZBSList::WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress,
                            VekZImageFileIOLayerInfo* record, VekZTccbSaveTbl* saveTable, uint8_t saveCreateNo) {
  if (!file) return -1;
  for (int32_t i = 0; i < GetNum(); ++i) {
    VekZBSBase* bs = GetBS(i);
    if (!bs) return VEKZ_ERR_FF_READ;
    const uint32_t session = SessionKindOf(bs->GetBSType());
    if (session == 0) continue;
    int16_t st = file->BeginSession(session, 0);
    if (st == 0) st = bs->WriteTo(file, kind, progress, record, saveTable, saveCreateNo);
    if (st == 0) st = file->EndSession();
    if (st) return st;
  }
  return 0;
}

int16_t VekZBSList::ReadFrom(VekZFileFormat* file, VekZBSCreatorFunc creator, int32_t position, void* userData,
                             VekZProgress* progress, int32_t maxCount, VekZTccbSaveTbl* saveTable,
                             uint8_t readOnMemory, uint8_t restoreCreateNo) {
  if (!file || !creator) return -1;
  int16_t status = VEKZ_ERR_FILE_READ;
  for (int32_t i = position;; ++i) {
    uint32_t session = 0;
    VekZBSBase* bs = nullptr;
    for (;;) {
      const int16_t st = file->ReadSessionHeader(&session, nullptr, nullptr);
      // Running out of sessions after an object is the normal end.
      if (st) return status;
      bs = creator(session, file, userData);
      if (bs) break;
      if (session != kSkippedSessionKind) return file->UndoReadSessionHeader();
    }
    // Until Ins succeeds the object belongs to this call, so both failure paths delete it; objects
    // inserted earlier stay in the list.
    int16_t st = bs->ReadFrom(file, progress, saveTable, restoreCreateNo);
    if (st) {
      delete bs;
      return st;
    }
    bs->SetBSList(this);
    if ((st = Ins(bs, i)) != 0) {
      delete bs;
      return st;
    }
    if (readOnMemory) bs->ReadImageOnMemory(saveTable);
    // The new object may share identical tiles with those read before it in this call.
    status = 0;
    // With position 2, the third object read (i = 4) is compared with those at 2 and 3, not with
    // the ones below the position.
    for (int32_t k = position; k < i && status == 0; ++k) status = bs->Optimize(GetBS(k), 0, saveTable);
    if (maxCount > 0 && --maxCount == 0) return status;
  }
}
