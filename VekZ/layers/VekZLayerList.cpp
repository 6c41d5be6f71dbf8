/*
 * Keeps an ordered, owning list of layers and saves, loads and deduplicates it as a whole. Saving
 * writes a small header session and then hands over to each layer in index order; loading checks
 * that header, builds and links the layers one at a time, and renumbers their objects once the
 * last is in. Inserting can first let the new layer share identical data with those already
 * linked. Operations over the whole list stop at the first failing status and do not undo what was
 * done before it.
 */
#include "VekZLayerList.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "VekZBlockSemaphore.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZLayer.h"
#include "VekZLayerSavedAccess.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// ReadFrom accepts exactly this number, so changing it makes lists saved earlier unreadable.
constexpr int32_t kListRecordVersion = 1;

}  // namespace

// Each layer is detached before it is deleted, so the base destructor finds the list empty.
VekZLayerList::~VekZLayerList() {
  // The layers are the list's whatever the base's own setting says.
  while (VekZListElement* e = DetachTop()) delete static_cast<VekZLayer*>(e);
}

VekZLayer* VekZLayerList::NewLayer(const char* name) { return new (std::nothrow) VekZLayer(name); }

// The unchecked cast relies on every linked element being a VekZLayer.
VekZLayer* VekZLayerList::Get(int32_t index) const { return static_cast<VekZLayer*>(VekZList::Get(index)); }

int16_t VekZLayerList::Ins(VekZLayer* layer, int32_t index, uint8_t optimize, VekZTccbSaveTbl* saveTable) {
  if (layer == nullptr) return -1;
  if (optimize) {
    // Runs before linking, so the layer is never compared with itself. A failure only ends the
    // sharing; the layer is still inserted.
    for (int32_t i = 0; i < GetNum(); ++i)
      if (layer->Optimize(Get(i), saveTable) != 0) break;
  }
  return VekZList::Ins(layer, index);
}

int16_t VekZLayerList::InsTop(VekZLayer* layer, uint8_t optimize, VekZTccbSaveTbl* saveTable) {
  return Ins(layer, 0, optimize, saveTable);
}

int16_t VekZLayerList::InsBottom(VekZLayer* layer, uint8_t optimize, VekZTccbSaveTbl* saveTable) {
  return Ins(layer, GetNum(), optimize, saveTable);
}

int16_t VekZLayerList::Remove(VekZLayer* layer) {
  for (int32_t i = 0; i < GetNum(); ++i) {
    if (Get(i) == layer) {
      // Detaching shifts the later indices, so the loop must end here.
      Detach(i);
      return 0;
    }
  }
  return -1;
}

int16_t VekZLayerList::BeginSaving(uint8_t flag) {
  for (int32_t i = 0; i < GetNum(); ++i) {
    VekZLayer* layer = Get(i);
    for (int32_t k = 0; k < layer->GetNum(); ++k)
      if (const int16_t st = layer->Get(k)->BeginSaving(flag); st != 0) return st;
  }
  return 0;
}

int16_t VekZLayerList::EndSaving() {
  for (int32_t i = 0; i < GetNum(); ++i) {
    VekZLayer* layer = Get(i);
    for (int32_t k = 0; k < layer->GetNum(); ++k)
      if (const int16_t st = layer->Get(k)->EndSaving(); st != 0) return st;
  }
  return 0;
}

int16_t VekZLayerList::WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress, uint8_t withBackground,
                               VekZImageFileIOLayerInfo* record, VekZTccbSaveTbl* saveTable) {
  if (file == nullptr) return -1;
  int16_t st = file->BeginSession(kSession, 0);
  if (st != 0) return st;
  // Zero-filled so that the bytes no field covers (9 and 12 to 19) are written as zeros.
  unsigned char header[kHeaderRecordSize] = {};
  const int32_t version = kListRecordVersion, count = GetNum();
  std::memcpy(header, &version, 4);
  std::memcpy(header + 4, &count, 4);
  header[8] = m_ReservedByte;
  std::memcpy(header + 10, &m_ReservedWord, 2);
  st = file->Write(header, kHeaderRecordSize);
  // The session is closed even after a failed write, whose status then takes precedence over this
  // one.
  const int16_t end = file->EndSession();
  if (st == 0) st = end;
  if (st != 0) return st;
  for (int32_t i = 0; i < GetNum(); ++i)
    if ((st = Get(i)->WriteTo(file, kind, progress, withBackground, record, saveTable, 1)) != 0) return st;
  return 0;
}

int16_t VekZLayerList::ReadFrom(VekZFileFormat* file, VekZBSCreatorFunc creator, int32_t index, void* userData,
                                VekZProgress* progress, VekZTccb* templateTccb, VekZTccbSaveTbl* saveTable,
                                uint8_t readOnMemory) {
  if (file == nullptr || creator == nullptr) return -1;
  // Resolved once, before anything is linked: with 3 layers present, two layers read go to 3 and
  // 4.
  if (index == -2) index = GetNum();
  uint32_t kind = 0;
  int16_t st = file->ReadSessionHeader(&kind, nullptr, nullptr);
  if (st != 0) return st;
  if (kind != kSession) return -1;
  unsigned char header[kHeaderRecordSize];
  VekZFileFormatRecordStream stream(file);
  if ((st = stream.Read(header, kHeaderRecordSize)) != 0) return st;
  // Must precede the version test: unswapped, a version of 1 would read as 16777216. The single
  // byte at 8 needs no swap.
  if (file->IsNeedLBConv()) {
    VekZFileFormat::SwapWords(reinterpret_cast<uint32_t*>(header), 2);
    std::swap(header[10], header[11]);
  }
  int32_t version, count;
  std::memcpy(&version, header, 4);
  std::memcpy(&count, header + 4, 4);
  if (version != kListRecordVersion) return VEKZ_ERR_FF_FORMAT;
  m_ReservedByte = header[8];
  std::memcpy(&m_ReservedWord, header + 10, 2);
  // Every written layer takes at least its header session: a count the rest of the container
  // cannot hold is damage, refused before a layer is made.
  const int64_t remaining = VekZLayerSavedAccess::RemainingBytes(file);
  if (count < 0 || (remaining >= 0 && count > remaining / VekZFileFormat::kSessionHeaderSize))
    return VEKZ_ERR_FF_FORMAT;

  // Borrowed pointers for the renumbering below; the list owns these layers once Ins succeeds.
  std::vector<VekZLayer*> read;
  for (int32_t k = 0; k < count; ++k) {
    VekZLayer* layer = NewLayer(nullptr);
    if (layer == nullptr) return -1;
    if (templateTccb != nullptr && templateTccb->m_pSection != nullptr) {
      VekZTccb* empty;
      {
        // Section first, then buffer, the same order the layer code uses when it takes both locks.
        VekZStBlock<VekZBlockSemaphore> sectionLock(templateTccb->m_pSection->GetLock());
        VekZStBlock<VekZBlockSemaphore> lock(templateTccb->GetLock());
        empty = templateTccb->m_pSection->DupTccb(_VEKZRECT{0, 0, 0, 0}, templateTccb, 0, -1, 0, nullptr);
      }
      if (layer->m_pBackground != nullptr) layer->m_pBackground->DisposeMySelf();
      layer->m_pBackground = empty;
    }
    // The final 1 restores the saved create numbers, which the renumbering depends on. The layer
    // is not linked yet, so a failure must delete it here.
    st = layer->ReadFrom(file, creator, 0, userData, progress, templateTccb != nullptr, saveTable, readOnMemory, 1);
    if (st != 0) {
      delete layer;
      return st;
    }
    // A background whose valid rectangle is still empty after reading is dropped, leaving the
    // layer with none.
    if (templateTccb != nullptr && layer->m_pBackground != nullptr) {
      const _VEKZRECT v = layer->m_pBackground->GetValidRect();
      if (v.right - v.left <= 0 || v.bottom - v.top <= 0) {
        layer->m_pBackground->DisposeMySelf();
        layer->m_pBackground = nullptr;
      }
    }
    // Optimising here also shares data with the layers read just before this one.
    if ((st = Ins(layer, index + k, 1, saveTable)) != 0) {
      delete layer;
      return st;
    }
    read.push_back(layer);
  }

  if (!read.empty()) {
    // The numbers read move above every number in use, keeping their order. Worked in 64
    // bits: a result past INT32_MAX is refused with nothing renumbered.
    int64_t smallest = INT64_MAX, largest = INT64_MIN;
    for (VekZLayer* layer : read) {
      if (layer->GetNum() == 0) return -1;
      for (int32_t i = 0; i < layer->GetNum(); ++i) {
        const int64_t c = layer->Get(i)->GetCreateNo();
        smallest = std::min(smallest, c);
        largest = std::max(largest, c);
      }
    }
    // With the counter at 100 and numbers 7, 9 and 12 read, next is 106 and the objects become
    // 100, 102 and 105: gaps survive and the counter ends past the largest.
    const int64_t base = VekZBSBase::m_CreateCnt.load();
    const int64_t next = base + (largest - smallest + 1);
    if (next > INT32_MAX) return -1;
    for (VekZLayer* layer : read)
      for (int32_t i = 0; i < layer->GetNum(); ++i) {
        VekZBSBase* bs = layer->Get(i);
        bs->SetCreateNo(static_cast<int32_t>(bs->GetCreateNo() - smallest + base));
      }
    VekZBSBase::m_CreateCnt.store(static_cast<int32_t>(next));
  }
  // The header's two values stay in the list only while its layers are being read; success clears
  // them.
  m_ReservedByte = 0;
  m_ReservedWord = 0;
  return 0;
}

// Visits each pair once: for three layers (0,1), (0,2), (1,2). Unlike in Ins, a failure is
// returned.
int16_t VekZLayerList::Optimize(VekZTccbSaveTbl* saveTable) {
  for (int32_t i = 0; i < GetNum(); ++i)
    for (int32_t j = i + 1; j < GetNum(); ++j)
      if (const int16_t st = Get(i)->Optimize(Get(j), saveTable); st != 0) return st;
  return 0;
}

// Summed in 64 bits and capped at INT32_MAX, so large lists cannot wrap to a negative count, which
// would look like the -1 error.
int32_t VekZLayerList::GetProgressTotalCountForWriteTo(uint8_t withBackground) {
  int64_t total = 0;
  for (int32_t i = 0; i < GetNum(); ++i) {
    VekZLayer* layer = Get(i);
    if (layer == nullptr) return -1;
    const int32_t t = layer->GetProgressTotalCountForWriteTo(withBackground);
    if (t < 0) return -1;
    total += t;
  }
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

int16_t VekZLayerList::ReadImageOnMemory() {
  for (int32_t i = 0; i < GetNum(); ++i)
    if (const int16_t st = Get(i)->ReadImageOnMemory(); st != 0) return st;
  return 0;
}
