/*
 * Shares one tiled buffer between several holders and gives a writer its own copy while others
 * still use it. Beside the buffer sits a converted image made on demand: requests convert the
 * rectangles its region lacks, invalidation takes rectangles out, and an image on lend is set
 * aside until the last return. Destruction needs both the share count and the lend count at 0, so
 * the two release functions test both under the section's lock. Saving wraps the section's data in
 * a four-word record; reading loads that data, notes it for later, or follows an offset to a
 * buffer saved earlier.
 */
#include "VekZTccbElement.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZProgress.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbConvert.h"
#include "VekZTccbSaveTbl.h"
#include "VekZTccbSection.h"

namespace {

// Four 32-bit words, so it has to stay equal to kElemWordCount times 4: the head arrays are read
// and written with this size.
constexpr int32_t kElementRecordSize = 16;
constexpr uint32_t kElementVersion = 1;
constexpr int32_t kElementCopyStep = 65536;

// The order is the order of the words in the file, so moving or inserting an entry changes the
// saved form.
enum ElementWord : int { kElemVersion, kElemOffset, kElemTotal, kElemLength, kElemWordCount };

// Right and bottom are exclusive: a rectangle from x 5 to x 5 is empty, one from 5 to 6 is one
// pixel wide.
bool ElementIsEmpty(const _VEKZRECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// The page of block (bx, by) of t, the default page for a block without one; read under
// the buffer's lock.
int32_t ElementBlockPage(VekZTccb* t, int32_t bx, int32_t by) {
  VekZStBlock<VekZBlockSemaphore> lock(t->GetLock());
  // A negative handle means the block has no page of its own.
  const int32_t h = t->GetBlock(bx, by);
  return h >= 0 ? h : t->m_DefaultPage;
}

// The lock of a section, held by a VekZStBlock for a scope (none for null).
VekZBlockSemaphore* SectionLock(VekZTccbSection* section) { return section ? &section->GetLock() : nullptr; }

}  // namespace

VekZTccbElement::VekZTccbElement(VekZTccb* tccb) { Init(tccb); }

VekZTccbElement::VekZTccbElement(VekZTccb* tccb, const char* path) {
  // Has to run first: Init marks the element dirty and clears path and time, which the lines below
  // then set for an image that came from a file.
  Init(tccb);
  m_bDirty = 0;
  m_Path = path ? path : "";
  m_FileTime.SetFileLastModifiedDateTime(m_Path);
}

VekZTccbElement::~VekZTccbElement() {
  DisposeTccb(m_pTccb);
  DisposeTccb(m_pConvertedTccb);
  for (VekZTccb* t : m_Retired) DisposeTccb(t);
  VekZTccbConvertElement::Delete(m_pConvert);
  DisposeImageOnMemory();
}

// Reached through the buffer, so replacing m_pTccb by a buffer of another section would also
// change which lock guards this element.
VekZTccbSection* VekZTccbElement::LockSection() const { return m_pTccb ? m_pTccb->m_pSection : nullptr; }

// The lend count and the retired list are not touched here; their member initialisers set them.
void VekZTccbElement::Init(VekZTccb* tccb) {
  m_RefCount = 1;
  m_pTccb = tccb;
  m_Path.Empty();
  m_FileTime.SetValue(-1);
  m_DataPosition = 0;
  m_StoredSize = 0;
  m_SavedEncoding = 1;
  m_pImageOnMemory = nullptr;
  m_bMultiWriteShrink = 0;
  m_bDirty = 1;
  m_bOnFile = 0;
  m_bLoaded = 0;
  m_SavedArea = _VEKZRECT{0, 0, 0, 0};
  m_pConvert = nullptr;
  m_pConvertedTccb = nullptr;
  m_ConvertedRegion.DelAll();
}

VekZTccbElement* VekZTccbElement::Dup() const {
  // Relaxed order is enough because the caller already holds a share, so the count cannot fall to
  // 0 meanwhile. The count is mutable, which lets a const element gain a sharer.
  m_RefCount.fetch_add(1, std::memory_order_relaxed);
  return const_cast<VekZTccbElement*>(this);
}

int16_t VekZTccbElement::Delete(VekZTccbElement* element) {
  if (!element) return -1;
  bool last = false;
  {
    // The last sharer and the last return decide under the same lock which of them destroys.
    VekZStBlock<VekZBlockSemaphore> lock(SectionLock(element->LockSection()));
    // A failed exchange reloads n, so the test for 0 or less is repeated on the fresh value and
    // the count cannot go below 0.
    int32_t n = element->m_RefCount.load(std::memory_order_acquire);
    do {
      if (n <= 0) return -1;
    } while (!element->m_RefCount.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel));
    // With count 1 and one lend out, the count becomes 0 but last stays false; ReturnConvertedTccb
    // then finds the count at 0 and destroys the element.
    last = n == 1 && element->m_LendCount == 0;
  }
  // Runs after the lock's scope has ended, so the destructor disposes of the buffers without this
  // function holding the section's lock.
  if (last) delete element;
  return 0;
}

void VekZTccbElement::LendConvertedTccb() {
  VekZStBlock<VekZBlockSemaphore> lock(SectionLock(LockSection()));
  ++m_LendCount;
}

int16_t VekZTccbElement::ReturnConvertedTccb(VekZTccbElement* element) {
  if (!element) return -1;
  std::vector<VekZTccb*> retired;
  bool last = false;
  {
    VekZStBlock<VekZBlockSemaphore> lock(SectionLock(element->LockSection()));
    if (element->m_LendCount <= 0) return -1;
    // Of two lends, the first return only lowers the count to 1 and the retired images stay, since
    // the other pass may still point at them.
    if (--element->m_LendCount == 0) {
      // The list is emptied under the lock and its images are disposed of after it, so the lock is
      // not held during the disposal.
      retired.swap(element->m_Retired);
      last = element->m_RefCount.load(std::memory_order_acquire) == 0;
    }
  }
  for (VekZTccb* t : retired) DisposeTccb(t);
  if (last) delete element;
  return 0;
}

int32_t VekZTccbElement::GetLendCount() const {
  VekZStBlock<VekZBlockSemaphore> lock(SectionLock(LockSection()));
  return m_LendCount;
}

int32_t VekZTccbElement::GetRetiredCount() const {
  VekZStBlock<VekZBlockSemaphore> lock(SectionLock(LockSection()));
  // Read under the lock because another thread may be appending to or swapping the vector.
  return static_cast<int32_t>(m_Retired.size());
}

void VekZTccbElement::DisposeImageOnMemory() {
  delete[] m_pImageOnMemory;
  // Cleared so that a second call, such as the destructor's after GetTccbForModify, deletes null,
  // which does nothing.
  m_pImageOnMemory = nullptr;
}

VekZTccb* VekZTccbElement::DuplicateTccb(VekZTccb* t) {
  if (!t || !t->m_pSection) return nullptr;
  // The section takes its own lock, then the buffer's.
  return t->m_pSection->DupTccb(t, -1, 0, nullptr);
}

void VekZTccbElement::DisposeTccb(VekZTccb* t) {
  if (t) t->DisposeMySelf();
}

// Neither path takes anything out of the converted region. After changing pixels the caller has to
// call InvalidateConvertedTccb for that area, or the old conversion is still handed out.
VekZTccb* VekZTccbElement::GetTccbForModify(VekZTccbElement** holder) {
  if (!holder || !*holder) return nullptr;
  VekZTccbElement* e = *holder;
  // Sharers on other threads may convert, lend or let go of e meanwhile.
  VekZStBlock<VekZBlockSemaphore> lock(SectionLock(e->LockSection()));
  const int32_t count = e->m_RefCount.load(std::memory_order_acquire);
  if (!e->m_pTccb || count <= 0) return nullptr;
  // The sole sharer writes in place, with no copy. Because the count is read under the lock, the
  // decision and the copy below see the same converter and converted image.
  if (count == 1) {
    e->m_bDirty = 1;
    e->DisposeImageOnMemory();
    return e->m_pTccb;
  }
  VekZTccb* dup = DuplicateTccb(e->m_pTccb);
  // The new element starts with count 1, dirty, without a path and without lends: lends already
  // out stay with e, whose converted image they refer to. With a count of 3, e keeps 2 sharers.
  auto* mine = new (std::nothrow) VekZTccbElement(dup);
  if (!mine) {
    // Nothing changes: the caller keeps its share of the old element.
    DisposeTccb(dup);
    return nullptr;
  }
  // Not the last sharer (this holder still is one): the count stays above 0.
  e->m_RefCount.fetch_sub(1, std::memory_order_acq_rel);
  if (e->m_pConvert) mine->m_pConvert = e->m_pConvert->Dup();
  if (e->m_pConvertedTccb) mine->m_pConvertedTccb = DuplicateTccb(e->m_pConvertedTccb);
  // The region belongs to the converted buffer: without its duplicate nothing is recorded.
  if (mine->m_pConvertedTccb) {
    // Copying the rectangles along with the converted image spares the new element from converting
    // those areas again.
    const int32_t n = e->m_ConvertedRegion.GetCount();
    for (int32_t i = 0; i < n; ++i) mine->m_ConvertedRegion.InsBottom(e->m_ConvertedRegion.Get(i));
  }
  *holder = mine;
  return dup;
}

// ---- conversion ----

int16_t VekZTccbElement::SetTccbConvert(const VekZTccbConvertBase* convert) {
  VekZStBlock<VekZBlockSemaphore> lock(SectionLock(LockSection()));
  // The old holder goes before convert is read, so convert must not depend on that holder to stay
  // alive.
  VekZTccbConvertElement::Delete(m_pConvert);
  m_pConvert = convert ? new (std::nothrow) VekZTccbConvertElement(convert) : nullptr;
  return 0;
}

VekZTccbConvertBase* VekZTccbElement::GetTccbConvertForReference() const {
  VekZStBlock<VekZBlockSemaphore> lock(SectionLock(LockSection()));
  return m_pConvert ? m_pConvert->GetConvertForReference() : nullptr;
}

VekZTccbConvertBase* VekZTccbElement::GetTccbConvertForModify(VekZTccbElement** holder) {
  // Goes first because it may put a new element into *holder; e has to be read afterwards. It has
  // released its lock on return, so the lock is taken anew below.
  if (!GetTccbForModify(holder)) return nullptr;
  VekZTccbElement* e = *holder;
  // The converter's holder may still be shared with the element e came from.
  VekZStBlock<VekZBlockSemaphore> lock(SectionLock(e->LockSection()));
  // The field's address is passed so that the call can put another holder in its place.
  return e->m_pConvert ? VekZTccbConvertElement::GetConvertForModify(&e->m_pConvert) : nullptr;
}

void VekZTccbElement::RecordConverted(const _VEKZRECT& done) {
  VekZRectList work(done);
  // Only what the region lacks is added. With x 0 to 100 recorded and 50 to 150 done, just 100 to
  // 150 is appended, so no area is listed twice.
  work.ExcludeRect(m_ConvertedRegion);
  const int32_t n = work.GetCount();
  // An empty rectangle converts nothing: it must not keep the region alive.
  for (int32_t i = 0; i < n; ++i) {
    const _VEKZRECT r = work.Get(i);
    if (!ElementIsEmpty(r)) m_ConvertedRegion.InsBottom(r);
  }
}

VekZTccb* VekZTccbElement::GetConvertedTccbForReferece(const _VEKZRECT* want) {
  // The conversion runs under the element's lock: a sharer cannot change the converter or
  // let the converted image go half way.
  VekZStBlock<VekZBlockSemaphore> lock(SectionLock(LockSection()));
  // The private function takes no lock itself and relies on this one being held.
  return GetConvertedTccbForRefereceLocked(want);
}

VekZTccb* VekZTccbElement::GetConvertedTccbForRefereceLocked(const _VEKZRECT* want) {
  if (!m_pConvert) return m_pTccb;
  VekZTccbConvertBase* convert = m_pConvert->GetConvertForReference();
  if (!convert || !m_pTccb) return nullptr;
  const _VEKZRECT W = want ? *want : m_pTccb->GetValidRect();
  // The region is empty whenever there is no converted image, so the whole of W is converted in
  // one call.
  if (!m_pConvertedTccb) {
    m_pConvertedTccb = convert->CreateTccbTarget(m_pTccb);
    if (!m_pConvertedTccb) return nullptr;
    _VEKZRECT done{0, 0, 0, 0};
    // On failure the new target is kept with nothing recorded. The next call skips the creation
    // and converts all of W through the loop below.
    if (convert->ConvertTccb(m_pConvertedTccb, m_pTccb, W, &done) != 0) return nullptr;
    // The region takes the area the converter reports in done, not the area that was asked for.
    RecordConverted(done);
    return m_pConvertedTccb;
  }
  // With x 0 to 100 recorded and W reaching from 0 to 200, only 100 to 200 remains to be
  // converted.
  VekZRectList missing(W);
  missing.ExcludeRect(m_ConvertedRegion);
  const int32_t n = missing.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const _VEKZRECT P = missing.Get(i);
    if (ElementIsEmpty(P)) continue;
    _VEKZRECT done{0, 0, 0, 0};
    if (convert->ConvertTccb(m_pConvertedTccb, m_pTccb, P, &done) != 0) return nullptr;
    // Recorded piece by piece: if the third of four pieces fails, the first two are not converted
    // again on the next call.
    RecordConverted(done);
  }
  return m_pConvertedTccb;
}

int16_t VekZTccbElement::InvalidateConvertedTccb(const _VEKZRECT* rect) {
  VekZTccb* gone = nullptr;
  {
    VekZStBlock<VekZBlockSemaphore> lock(SectionLock(LockSection()));
    if (!m_pConvertedTccb) return 1;
    if (rect) {
      m_ConvertedRegion.ExcludeRect(*rect);
      // Taking x 0 to 40 out of a region from 0 to 100 leaves 40 to 100, so the image is still of
      // use and stays.
      if (m_ConvertedRegion.GetCount() > 0) return 1;
    } else {
      m_ConvertedRegion.DelAll();
    }
    if (m_ConvertedRegion.GetCount() > 0) return 1;
    if (m_LendCount > 0) {
      // A result points at its pixels until the lend comes back: retired, freed then.
      try {
        m_Retired.push_back(m_pConvertedTccb);
      } catch (const std::bad_alloc&) {
        // Kept with nothing recorded converted: the next conversion writes into it again.
        return 1;
      }
    } else {
      gone = m_pConvertedTccb;
    }
    // With the pointer null, the next request creates a new target while a retired image keeps its
    // pixels for the passes that use it.
    m_pConvertedTccb = nullptr;
  }
  DisposeTccb(gone);
  return 0;
}

int16_t VekZTccbElement::InvalidateCache() {
  if (!(m_bOnFile && m_bLoaded) || m_bDirty || !m_pTccb || !m_pTccb->m_pSection) return 1;
  // The empty buffer is made before the old one is disposed of, so a failure leaves the element as
  // it was.
  VekZTccb* empty = m_pTccb->m_pSection->DupTccb(_VEKZRECT{0, 0, 0, 0}, m_pTccb, 0, -1, 0, nullptr);
  if (!empty) return 1;
  DisposeTccb(m_pTccb);
  m_pTccb = empty;
  m_bLoaded = 0;
  return 0;
}

// ---- saving ----

int16_t VekZTccbElement::WriteTo(VekZFileFormat* file, uint32_t encodeType, VekZProgress* progress,
                                 const VekZImageFileIOLayerInfo* layerInfo, uint8_t, VekZTccbSaveTbl* saveTable,
                                 uint8_t, uint8_t) {
  if (!file) return -1;
  VekZFileFormatRecordStream stream(file);
  const int32_t S = stream.GetFilePointer();
  if (S < 0) return static_cast<int16_t>(S);
  // Written first as a placeholder, since the lengths are known only after the data. Until the
  // final header replaces it, its offset of 0 makes ReadFrom treat the record as one without a
  // buffer.
  uint32_t head[kElemWordCount] = {kElementVersion, 0, 0, 0};
  int16_t st = file->Write(head, kElementRecordSize);
  if (st) return st;
  const int32_t P = stream.GetFilePointer();
  if (P < 0) return static_cast<int16_t>(P);
  if ((st = stream.SetFilePointer(P)) != 0) return st;
  if (!m_pTccb) return -1;
  head[kElemOffset] = static_cast<uint32_t>(P - S);
  VekZTccbSection* section = m_pTccb->m_pSection;
  if (!section) return -1;
  {
    // Section before buffer: WriteTccb holds the section's lock while it takes the buffer's.
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    VekZStBlock<VekZBlockSemaphore> lock(m_pTccb->GetLock());
    st = section->WriteTccb(m_pTccb, file, encodeType, progress, layerInfo, saveTable);
  }
  if (st != 0) return st;
  const int32_t E = stream.GetFilePointer();
  if (E < 0) return static_cast<int16_t>(E);
  // With S at 1000, P at 1016 and E at 5016, the header gets offset 16, total 4016 and length
  // 4000.
  head[kElemTotal] = static_cast<uint32_t>(E - S);
  head[kElemLength] = static_cast<uint32_t>(E - P);
  if ((st = stream.SetFilePointer(S)) != 0) return st;
  if ((st = file->Write(head, kElementRecordSize)) != 0) return st;
  // Back behind the data, so that whatever is written next follows this record instead of
  // overwriting it.
  return stream.SetFilePointer(E);
}

int16_t VekZTccbElement::ReadFrom(VekZFileFormat* file, uint8_t optimize, int32_t position, int32_t id,
                                  const char* name, VekZProgress* progress, VekZTccbSaveTbl* saveTable,
                                  VekZTccbElement** shared, uint8_t deferred) {
  // Cleared before any return, so a non-null result tells the caller that the record named an
  // earlier buffer.
  if (shared) *shared = nullptr;
  if (!file) return -1;
  VekZFileFormatRecordStream stream(file);
  const int32_t S = stream.GetFilePointer();
  if (S < 0) return static_cast<int16_t>(S);
  uint32_t head[kElemWordCount];
  int16_t st = stream.Read(head, kElementRecordSize);
  if (st) return st;
  // The words must be swapped before the version is compared, or a record in the other byte order
  // would be refused.
  if (file->IsNeedLBConv()) VekZFileFormat::SwapWords(head, kElemWordCount);
  if (head[kElemVersion] != kElementVersion) return VEKZ_ERR_FF_FORMAT;
  // A record without a buffer: the held buffer stays and the file position is just behind the
  // header.
  if (head[kElemOffset] == 0) return 0;
  m_FileTime.SetValue(-1);
  m_FileTime.SetFileLastModifiedDateTime(m_Path);
  // Offsets and lengths are words of a hostile file: positions are worked out in 64 bits
  // and must lie inside the session before the reader moves there.
  const int64_t sessionEnd = stream.GetFileSize();
  // The offset is signed: a record may name a buffer saved before it.
  const int64_t D64 = int64_t{S} + static_cast<int32_t>(head[kElemOffset]);
  const int64_t end = int64_t{S} + head[kElemTotal];
  const int32_t D = static_cast<int32_t>(D64);
  m_DataPosition = static_cast<uint32_t>(D);
  // A record at 5000 with offset -4000 points to 1000, before its own start, so its buffer was
  // saved with an earlier element.
  const bool outside = D64 < S || D64 >= end;
  bool viaTable = false;
  if (outside && saveTable) {
    VekZTccbElement* found = nullptr;
    // D is a 32-bit cut of D64, so the upper bound is tested before D is used. The lower bound
    // needs no test: S is not negative and the offset is a 32-bit value.
    if (D64 <= INT32_MAX && saveTable->ScanTccbElement(D, &found) == 0 && found && found->m_pTccb &&
        end <= sessionEnd && stream.SetFilePointer(static_cast<int32_t>(end)) == 0) {
      viaTable = true;
      if (shared) {
        *shared = found;
      } else {
        DisposeTccb(m_pTccb);
        m_pTccb = DuplicateTccb(found->m_pTccb);
        if (m_pTccb) {
          m_StoredSize = static_cast<int32_t>(head[kElemLength]);
          m_bDirty = 0;
        }
      }
    }
  }
  // Entered for data to be read here and for a duplicate that failed. The first failing test sets
  // st; the branch with the empty body only ends the chain, its status being already in st. An
  // outside offset that the table could not resolve is still read at D if it lies within the
  // session.
  if (!viaTable || (!shared && !m_pTccb)) {
    if (viaTable) {
      st = -1;  // the duplicate of the shared buffer could not be made
    } else if (D64 < 0 || D64 > sessionEnd) {
      st = VEKZ_ERR_STORAGE_EOD;
    } else if ((st = stream.SetFilePointer(D)) != 0) {
    } else if (!m_pTccb || !m_pTccb->m_pSection) {
      st = -1;
    } else {
      uint32_t encoding = 0;
      _VEKZRECT area{0, 0, 0, 0};
      st = VekZTccbSection::ReadTccbEncodeMethod(file, &encoding, &area);
      if (st == 0) {
        m_SavedEncoding = encoding;
        m_SavedArea = area;
        // Deferring records the encoding, area and size but leaves the held buffer in place.
        // Encoding 3 is read at once even when deferred is set.
        if (deferred && encoding != 3) {
          m_bOnFile = 1;
          m_bLoaded = 0;
          m_StoredSize = static_cast<int32_t>(head[kElemLength]);
          m_bDirty = 0;
        } else {
          m_bOnFile = 0;
          m_bLoaded = 1;
          VekZTccbSection* section = m_pTccb->m_pSection;
          VekZTccb* read;
          {
            VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
            VekZStBlock<VekZBlockSemaphore> lock(m_pTccb->GetLock());
            read = section->ReadTccb(file, optimize, position, id, name, progress, saveTable);
          }
          if (!read) {
            st = -1;
          } else {
            // The position comes from the record's total length, not from where the reader
            // stopped, so the next record is found in either case.
            st = end >= 0 && end <= sessionEnd ? stream.SetFilePointer(static_cast<int32_t>(end))
                                               : static_cast<int16_t>(VEKZ_ERR_STORAGE_EOD);
            if (st == 0) {
              // The old buffer is given up only once the new one is read and the position set;
              // otherwise the new one is disposed of and the old one stays.
              DisposeTccb(m_pTccb);
              m_pTccb = read;
              m_StoredSize = static_cast<int32_t>(head[kElemLength]);
              m_bDirty = 0;
            } else {
              DisposeTccb(read);
            }
          }
        }
      }
    }
    // Lets a later record that points to D find this element through ScanTccbElement. A record
    // resolved through the table itself does not get here.
    if (saveTable) saveTable->SetElement(this, D);
    if (st != 0) return st;
  }
  if (progress) {
    const int32_t at = stream.GetFilePointer();
    progress->Progress(at < 0 ? 0 : at, 0);
    // Checked after the record has been taken in, so the answer 1 does not undo the read.
    if (progress->IsCancel()) return 1;
  }
  return 0;
}

int32_t VekZTccbElement::GetProgressTotalCountForWriteTo() const {
  // One step for each full 4096 bytes stored: 10000 bytes give 2 steps, and fewer than 4096 give
  // 0. Otherwise the steps are the rows of the valid area.
  if (!m_bDirty && m_StoredSize > 0) return m_StoredSize >> 12;
  if (!m_pTccb) return 0;
  const _VEKZRECT v = m_pTccb->GetValidRect();
  const int64_t h = int64_t{v.bottom} - v.top;
  // An empty buffer still writes its header and default part: one step.
  return h > 0 ? static_cast<int32_t>(h) : 1;
}

// Goes from cheap to costly: same element, same place in the same file, then merged pages compared
// by handle. Pixels are not compared here directly.
int16_t VekZTccbElement::OptimizeAndJudgeEqual(VekZTccbElement* a, VekZTccbElement* b, uint8_t mode,
                                               VekZTccbSaveTbl* saveTable) {
  if (a == b) return 1;
  if (!a || !b) return 0;
  const bool aFile = a->m_bOnFile || a->m_bLoaded, bFile = b->m_bOnFile || b->m_bLoaded;
  if (aFile && bFile && !a->m_bDirty && !b->m_bDirty) {
    // Both are clean, so the same path and data position mean the same saved image, even if its
    // pixels are not in memory.
    if (std::strcmp(a->m_Path, b->m_Path) == 0 && a->m_DataPosition == b->m_DataPosition) return 1;
    // At least one image has its pixels only in the file, so there are no pages to compare and the
    // answer is that they differ.
    if ((a->m_bOnFile && !a->m_bLoaded) || (b->m_bOnFile && !b->m_bLoaded)) return 0;
  }
  // Page handles name pages of one store only: buffers of two sections never share a page,
  // and equal handles there say nothing about their pixels.
  if (a->m_pTccb && b->m_pTccb && a->m_pTccb->m_pSection != b->m_pTccb->m_pSection) return 0;
  if (a->m_pTccb && a->m_pTccb->m_pSection) {
    VekZTccbSection* section = a->m_pTccb->m_pSection;
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    VekZStBlock<VekZBlockSemaphore> lock(a->m_pTccb->GetLock());
    // Has to come before the comparison below: handles stand for pixels only after identical pages
    // have been merged.
    section->Optimize(a->m_pTccb, b->m_pTccb, nullptr, mode, 1, nullptr, saveTable);
  }
  // Two elements that both lack a buffer count as different.
  if (a->m_pTccb == b->m_pTccb) return a->m_pTccb ? 1 : 0;
  if (!a->m_pTccb || !b->m_pTccb) return 0;
  VekZTccb* ta = a->m_pTccb;
  VekZTccb* tb = b->m_pTccb;
  const _VEKZRECT va = ta->GetValidRect(), vb = tb->GetValidRect();
  if (va.left != vb.left || va.top != vb.top || va.right != vb.right || va.bottom != vb.bottom) return 0;
  if (ta->m_BytesPerPixel != tb->m_BytesPerPixel) return 0;
  if (ta->m_BlockWidth != tb->m_BlockWidth || ta->m_BlockHeight != tb->m_BlockHeight) return 0;
  const int32_t W = ta->m_BlockWidth, H = ta->m_BlockHeight;
  // Floor division keeps negative coordinates in the right block: with a width of 64, x -1 belongs
  // to block -1, where plain division would give 0.
  const int32_t c0 = VekZTccbFloorDiv(va.left, W), r0 = VekZTccbFloorDiv(va.top, H);
  // The edges are exclusive, hence the -1: an area from x 0 to 128 with width 64 ends in block 1,
  // not 2.
  const int32_t c1 = VekZTccbFloorDiv(va.right - 1, W), r1 = VekZTccbFloorDiv(va.bottom - 1, H);
  for (int32_t by = r0; by <= r1; ++by)
    for (int32_t bx = c0; bx <= c1; ++bx)
      if (ElementBlockPage(ta, bx, by) != ElementBlockPage(tb, bx, by)) return 0;
  // The block past the range: the default pages, unless such a block exists.
  const bool empty = c0 > c1 || r0 > r1;
  // An empty area at 0 with width 64 gives c0 = 0 and c1 = -1; the loops do nothing and block 1 is
  // probed, counted from c0.
  const int32_t px = (empty ? c0 : c1) + 1, py = (empty ? r0 : r1) + 1;
  return ElementBlockPage(ta, px, py) == ElementBlockPage(tb, px, py) ? 1 : 0;
}

int16_t VekZTccbElement::CopyImageFile(const char* path, int32_t offset, int32_t length, VekZFileFormat* file,
                                       const VekZDateTime& time) {
  if (!path || !file || offset < 0 || length < 0) return -1;
  VekZDateTime now;
  if (now.SetFileLastModifiedDateTime(path) != 0) return -1;
  // The time is checked before the file is opened, so a file changed since then adds nothing to
  // the container.
  if (time.GetValue() != -1 && time.GetValue() != now.GetValue()) return -1;
  std::FILE* in = std::fopen(path, "rb");
  if (!in) return -1;
  int16_t st = std::fseek(in, offset, SEEK_SET) == 0 ? 0 : -1;
  // Left null when the seek failed, so the one test below covers both a failed seek and a failed
  // allocation.
  std::unique_ptr<unsigned char[]> buffer(st == 0 ? new (std::nothrow) unsigned char[kElementCopyStep] : nullptr);
  if (!buffer) st = -1;
  for (int32_t left = length; st == 0 && left > 0;) {
    // A length of 150000 is copied as 65536, 65536 and 18928 bytes.
    const int32_t step = left < kElementCopyStep ? left : kElementCopyStep;
    // The step is read as a single item, so a file that ends early counts as a failure instead of
    // giving a short block. Blocks written before that stay in the container.
    if (std::fread(buffer.get(), static_cast<size_t>(step), 1, in) != 1 || file->Write(buffer.get(), step) != 0) {
      st = -1;
      break;
    }
    left -= step;
  }
  std::fclose(in);
  return st;
}

VekZString VekZTccbElement::MakeTempFileToSaveFile(const char* path) {
  if (!path) return VekZString();
  const size_t n = std::strlen(path);
  // Too short to hold the ending, and n - 4 would wrap around in size_t.
  if (n <= 3) return VekZString(path);
  // The match is case-sensitive: "a.psd.tmp" becomes "a.psd", while "a.TMP" is returned unchanged.
  if (std::memcmp(path + n - 4, ".tmp", 4) == 0) return VekZString(path, static_cast<int32_t>(n - 4));
  return VekZString(path);
}
