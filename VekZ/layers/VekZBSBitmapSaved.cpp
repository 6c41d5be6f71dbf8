// The saved form of a bitmap layer object: a 22-byte header, the base record, the image and
// mask elements, then the appendix element. The header's 32-bit values are in the writer's
// byte order; the two mask bytes are single bytes and never reversed.
#include <cstring>

#include "VekZBSBitmap.h"
#include "VekZBlockSemaphore.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZProgress.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbElement.h"
#include "VekZTccbSaveTbl.h"
#include "VekZTccbSection.h"

namespace {

// Byte positions in the header. Five 32-bit words fill bytes 0 to 19 and the two mask bytes sit at
// 20 and 21, which gives the 22 bytes. A version 1 header ends where the element count begins, so
// its size is also 16.
enum : int32_t {
  kHdrVersion = 0,
  kHdrBase = 4,
  kHdrElements = 8,
  kHdrAppendix = 12,
  kHdrCount = 16,
  kHdrMaskDisplay = 20,
  kHdrMaskAlphaBlend = 21,
  kVersion1Size = 16,
};

// Stores the word in the byte order of the running machine; the swapping is left to the reader.
// The copy by bytes needs no alignment of the header array.
void PutBodyWord(unsigned char* header, int32_t at, uint32_t v) { std::memcpy(header + at, &v, 4); }

uint32_t BodyWord(const unsigned char* header, int32_t at, bool swap) {
  uint32_t v;
  std::memcpy(&v, header + at, 4);
  return swap ? __builtin_bswap32(v) : v;
}

// A body offset that lies inside the session (offset 0 is "none" and not asked here).
bool InsideSession(int32_t start, uint32_t offset, int64_t sessionEnd) {
  // The sum is taken in 64 bits so that a large offset cannot wrap round to a small position. The
  // second test keeps the offset non-negative when callers cast it to int32_t. An offset that
  // lands exactly on the session's end still passes.
  return int64_t{start} + int64_t{offset} <= sessionEnd && offset <= 0x7FFFFFFFu;
}

// A new buffer read from the container at its position, made in the section of like.
VekZTccb* ReadBareTccb(VekZTccb* like, VekZFileFormat* file, VekZProgress* progress, VekZTccbSaveTbl* saveTable) {
  VekZTccbSection* section = like->m_pSection;
  if (!section) return nullptr;
  // The section is locked before the buffer, the same order as in ReadFrom and Optimize. Taking
  // the two the other way round in one place could deadlock with these.
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  VekZStBlock<VekZBlockSemaphore> lock(like->GetLock());
  return section->ReadTccb(file, 1, -1, 0, nullptr, progress, saveTable);
}

}  // namespace

// Writes a provisional header, then the base record and the elements, noting where each part
// begins, and at the end goes back to write the header again with the offsets filled in. If a step
// fails in between, the provisional header stays in the container with zero offsets.
int16_t VekZBSBitmap::WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress,
                              VekZImageFileIOLayerInfo* record, VekZTccbSaveTbl* saveTable, uint8_t saveCreateNo) {
  if (!file) return -1;
  // The object's own kind and record (held by the object, not copied).
  const VekZImageFileIOLayerInfo* encodeRecord = record;
  // All ones asks for the encoding kept in the object. The changed kind also goes to the base
  // record, but the object's own encode record goes to the elements only; the base still gets the
  // caller's record.
  if (kind == 0xFFFFFFFFu) {
    kind = m_ImageEncode;
    encodeRecord = GetImageEncodeRecord();
  }
  VekZFileFormatRecordStream stream(file);
  // Offsets in the header count from here, not from the start of the container, so the body can be
  // placed anywhere.
  const int32_t start = stream.GetFilePointer();
  if (start < 0) return static_cast<int16_t>(start);

  unsigned char header[kBodyHeaderSize] = {};
  PutBodyWord(header, kHdrVersion, 2);
  PutBodyWord(header, kHdrBase, kBodyHeaderSize);
  header[kHdrMaskDisplay] = m_bMaskDisplay;
  header[kHdrMaskAlphaBlend] = m_bMaskAlphaBlend;
  int16_t st = file->Write(header, kBodyHeaderSize);
  if (st) return st;
  if ((st = VekZBSBase::WriteTo(file, kind, progress, record, saveTable, saveCreateNo)) != 0) return st;

  const auto writeElement = [&](VekZTccbElement* element) -> int16_t {
    return element->WriteTo(file, kind, progress, encodeRecord, 1, saveTable, GetSaving(), 0);
  };
  uint32_t count = 0;
  // Only the image's offset is stored. The mask must follow it directly, because the reader moves
  // on from one to the next without seeking. A mask is written only together with an image, so a
  // count of 2 means both and 1 means the image alone.
  if (m_pElement[0]) {
    const int32_t at = stream.GetFilePointer();
    if (at < 0) return static_cast<int16_t>(at);
    PutBodyWord(header, kHdrElements, static_cast<uint32_t>(at - start));
    if ((st = writeElement(m_pElement[0])) != 0) return st;
    count = 1;
    if (m_pElement[1]) {
      if ((st = writeElement(m_pElement[1])) != 0) return st;
      count = 2;
    }
  }
  // With no image both the count and the elements offset stay 0, which the reader takes as nothing
  // to read.
  PutBodyWord(header, kHdrCount, count);
  if (m_pAppendixElement) {
    const int32_t at = stream.GetFilePointer();
    if (at < 0) return static_cast<int16_t>(at);
    PutBodyWord(header, kHdrAppendix, static_cast<uint32_t>(at - start));
    if ((st = writeElement(m_pAppendixElement)) != 0) return st;
  }

  const int32_t end = stream.GetFilePointer();
  if (end < 0) return static_cast<int16_t>(end);
  // The finished header has the same size as the provisional one, so it overwrites just that. The
  // position then returns to the end, where the caller goes on writing.
  if ((st = stream.SetFilePointer(start)) != 0) return st;
  if ((st = file->Write(header, kBodyHeaderSize)) != 0) return st;
  return stream.SetFilePointer(end);
}

// Reads both versions of the body. Version 2 reads into the elements the object already has, while
// version 1 makes new buffers and hands them to SetTccb and SetTccbAppendix. A negative status is
// an error and 1 reports a cancel; after either, parts read earlier stay in the object.
int16_t VekZBSBitmap::ReadFrom(VekZFileFormat* file, VekZProgress* progress, VekZTccbSaveTbl* saveTable,
                               uint8_t restoreCreateNo) {
  if (!file) return -1;
  VekZFileFormatRecordStream stream(file);
  const int32_t start = stream.GetFilePointer();
  if (start < 0) return static_cast<int16_t>(start);
  const int64_t sessionEnd = stream.GetFileSize();
  unsigned char header[kBodyHeaderSize] = {};
  // Only the 16 bytes common to both versions are read before the version is known. Version 2
  // seeks back and reads all 22.
  int16_t st = stream.Read(header, kVersion1Size);
  if (st) return st;
  const bool swap = file->IsNeedLBConv();
  const uint32_t version = BodyWord(header, kHdrVersion, swap);
  if (version != 1 && version != 2) return VEKZ_ERR_FF_FORMAT;
  const uint32_t baseAt = BodyWord(header, kHdrBase, swap);
  const uint32_t elementsAt = BodyWord(header, kHdrElements, swap);
  const uint32_t appendixAt = BodyWord(header, kHdrAppendix, swap);
  // All three offsets are checked before the base record or an element is touched, so a bad one
  // leaves the object unchanged. A zero offset passes as the start itself and is tested for
  // separately below.
  if (!InsideSession(start, baseAt, sessionEnd) || !InsideSession(start, elementsAt, sessionEnd) ||
      !InsideSession(start, appendixAt, sessionEnd))
    return VEKZ_ERR_FF_FORMAT;

  if (version == 2) {
    if ((st = stream.SetFilePointer(start)) != 0) return st;
    if ((st = stream.Read(header, kBodyHeaderSize)) != 0) return st;
    const uint32_t count = BodyWord(header, kHdrCount, swap);
    // An appendix that has neither an element to read into nor a current buffer to make one
    // from is refused before anything of the object changes.
    if (appendixAt != 0 && !m_pAppendixElement && !GetTccbForReference(TCCB_ACCESS_CURRENT))
      return VEKZ_ERR_FF_READ;
    if ((st = stream.SetFilePointer(start + static_cast<int32_t>(baseAt))) != 0) return st;
    if ((st = VekZBSBase::ReadFrom(file, progress, saveTable, restoreCreateNo)) != 0) return st;
    m_bMaskDisplay = header[kHdrMaskDisplay];
    m_bMaskAlphaBlend = header[kHdrMaskAlphaBlend];
    if (elementsAt != 0) {
      if ((st = stream.SetFilePointer(start + static_cast<int32_t>(elementsAt))) != 0) return st;
      // Only the image and the mask have places; a larger count names buffers we cannot hold.
      if (count > 2) return VEKZ_ERR_FF_READ;
      for (uint32_t i = 0; i < count; ++i) {
        if (!m_pElement[i]) return VEKZ_ERR_FF_READ;
        // Dispose requests for the zoom cache come under this lock, so it is held while the cache
        // is dropped and the element changes. The cache goes first because its pixels were scaled
        // from the old content.
        SectionHold hold(m_pZoomSection);
        DropZoomCache();
        // The element may hand back another one to be shared in its place. The slot then takes a
        // Dup of it, and the old element is deleted only after the slot has been changed.
        VekZTccbElement* shared = nullptr;
        st = m_pElement[i]->ReadFrom(file, 1, -1, 0, nullptr, progress, saveTable, &shared, 0);
        // Negative results leave before the exchange. A positive one still lets the shared element
        // take its place and is returned afterwards, unless a cancel turns it into 1.
        if (st < 0) return st;
        if (shared && shared != m_pElement[i]) {
          VekZTccbElement* own = m_pElement[i];
          m_pElement[i] = shared->Dup();
          VekZTccbElement::Delete(own);
        }
        if (progress && progress->IsCancel()) return 1;
        if (st) return st;
      }
    }
    if (appendixAt == 0) return 0;
    if (!m_pAppendixElement) {
      // The appendix is made in the current buffer's section with its pixel format; without
      // a current buffer there is nothing to make it from and the object stays as it was.
      VekZTccb* current = GetTccbForReference(TCCB_ACCESS_CURRENT);
      VekZTccbSection* section = current ? current->m_pSection : nullptr;
      if (!section) return VEKZ_ERR_FF_READ;
      VekZTccb* empty = nullptr;
      {
        VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
        VekZStBlock<VekZBlockSemaphore> lock(current->GetLock());
        // The new buffer starts with an empty rectangle; its content comes from the element's
        // ReadFrom below.
        empty = section->DupTccb(_VEKZRECT{0, 0, 0, 0}, current, 0, -1, 0, nullptr);
      }
      if (!empty) return VEKZ_ERR_NO_MEMORY;
      if ((st = SetTccbAppendix(empty)) != 0) return st;
      // The element is dereferenced just below, so a zero status from SetTccbAppendix is not
      // enough by itself.
      if (!m_pAppendixElement) return VEKZ_ERR_FF_READ;
    }
    if ((st = stream.SetFilePointer(start + static_cast<int32_t>(appendixAt))) != 0) return st;
    st = m_pAppendixElement->ReadFrom(file, 1, -1, 0, nullptr, progress, saveTable, nullptr, 0);
    if (st < 0) return st;
    return progress && progress->IsCancel() ? 1 : st;
  }

  // Version 1: bare saved buffers, no mask.
  if ((st = stream.SetFilePointer(start + static_cast<int32_t>(baseAt))) != 0) return st;
  if ((st = VekZBSBase::ReadFrom(file, progress, saveTable, restoreCreateNo)) != 0) return st;
  if (elementsAt != 0) {
    // A bare buffer is made in the section of an existing one, so the object must already have an
    // image buffer before a version 1 body can be read.
    VekZTccb* like = m_pElement[0] ? m_pElement[0]->GetTccbForReference() : nullptr;
    if (!like) return VEKZ_ERR_FF_READ;
    if ((st = stream.SetFilePointer(start + static_cast<int32_t>(elementsAt))) != 0) return st;
    VekZTccb* image = ReadBareTccb(like, file, progress, saveTable);
    if (!image) return VEKZ_ERR_FF_READ;
    if ((st = SetTccb(image, TCCB_ACCESS_CURRENT)) != 0) return st;
    if (progress && progress->IsCancel()) return 1;
  }
  if (appendixAt == 0) return 0;
  // Looked up again, since SetTccb above may have put a new image in place.
  VekZTccb* like = m_pElement[0] ? m_pElement[0]->GetTccbForReference() : nullptr;
  if (!like) return VEKZ_ERR_FF_READ;
  if ((st = stream.SetFilePointer(start + static_cast<int32_t>(appendixAt))) != 0) return st;
  VekZTccb* appendix = ReadBareTccb(like, file, progress, saveTable);
  if (!appendix) return VEKZ_ERR_FF_READ;
  if ((st = SetTccbAppendix(appendix)) != 0) return st;
  return progress && progress->IsCancel() ? 1 : 0;
}

int32_t VekZBSBitmap::GetProgressTotalCountForWriteTo() {
  int32_t total = 0;
  for (VekZTccbElement* e : {m_pElement[0], m_pElement[1], m_pAppendixElement})
    if (e) total += e->GetProgressTotalCountForWriteTo();
  return total;
}

// Optimizes the current buffer first and then the appendix, which is given the current buffer as
// its second argument. A nonzero status from the first ends the work before the appendix is
// reached.
int16_t VekZBSBitmap::Optimize(VekZTccbSaveTbl* saveTable) {
  VekZTccb* current = nullptr;
  if (VekZTccbElement* e = m_pElement[GetAccessTccbNo(TCCB_ACCESS_CURRENT)]) {
    current = e->GetTccbForReference();
    if (current && current->m_pSection) {
      VekZTccbSection* section = current->m_pSection;
      VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
      VekZStBlock<VekZBlockSemaphore> lock(current->GetLock());
      const int16_t st = section->Optimize(current, nullptr, nullptr, 1, 0, nullptr, saveTable);
      if (st) return st;
    }
  }
  if (m_pAppendixElement) {
    VekZTccb* appendix = m_pAppendixElement->GetTccbForReference();
    if (appendix && appendix->m_pSection) {
      VekZTccbSection* section = appendix->m_pSection;
      VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
      VekZStBlock<VekZBlockSemaphore> lock(appendix->GetLock());
      return section->Optimize(appendix, current, nullptr, 1, 0, nullptr, saveTable);
    }
  }
  return 0;
}

// Lets this object share the elements of another bitmap object that prove equal. It returns 0
// whether or not something was shared, so the result does not tell the caller.
int16_t VekZBSBitmap::Optimize(VekZBSBase* other, uint8_t flag, VekZTccbSaveTbl* saveTable) {
  if (!other || other->GetBSType() != GetBSType()) return 0;
  auto* o = dynamic_cast<VekZBSBitmap*>(other);
  if (!o) return 0;
  // The elements change under the lock the zoom cache's dispose requests come with.
  SectionHold hold(m_pZoomSection);
  bool replaced = false;
  const auto share = [&](VekZTccbElement*& mine, VekZTccbElement* theirs, bool retable) {
    if (!mine || mine == theirs) return;
    // The comparison is called even when the other object has no such element; sharing needs both
    // a result of 1 and an element to share.
    if (VekZTccbElement::OptimizeAndJudgeEqual(mine, theirs, flag, saveTable) != 1 || !theirs) return;
    VekZTccbElement* dropped = mine;
    mine = theirs->Dup();
    // The save table is told of the exchange while the dropped element still exists. The appendix
    // is shared without this step.
    if (retable && saveTable) saveTable->ModifyTccbElement(dropped, theirs);
    VekZTccbElement::Delete(dropped);
    replaced = true;
  };
  for (int i = 0; i < 2; ++i) share(m_pElement[i], o->m_pElement[i], true);
  share(m_pAppendixElement, o->m_pAppendixElement, false);
  // The cache was filled from the elements just exchanged. The lock taken above is still held
  // here, as a change of the cache's state requires.
  if (replaced) InvalidateCache();
  return 0;
}

int16_t VekZBSBitmap::BeginSaving(uint8_t flag) {
  for (VekZTccbElement* e : {m_pElement[0], m_pElement[1], m_pAppendixElement})
    if (e) e->ResetMultiWriteShrink();
  return VekZBSBase::BeginSaving(flag);
}

// Combines the results of the elements: 1 if none reports otherwise, 0 if one reports 0, and a
// negative status over both. With 0 from the image and 1 from the mask the result is 0; with -1
// and then 0 it stays -1. A failure does not keep the remaining elements from being asked.
int16_t VekZBSBitmap::ReadImageOnMemory(VekZTccbSaveTbl* /*saveTable*/) {
  int16_t status = 1;
  for (VekZTccbElement* e : {m_pElement[0], m_pElement[1]}) {
    if (!e) continue;
    const int16_t st = e->ReadImageOnMemory();
    if (st < 0)
      status = st;
    else if (st == 0 && status > 0)
      status = 0;
  }
  if (m_pAppendixElement) {
    const int16_t st = m_pAppendixElement->ReadImageOnMemory();
    if (st < 0) return st;
    if (st == 0 && status > 0) status = 0;
  }
  return status;
}

void VekZBSBitmap::DisposeImageOnMemory() {
  for (VekZTccbElement* e : {m_pElement[0], m_pElement[1], m_pAppendixElement})
    if (e) e->DisposeImageOnMemory();
}
