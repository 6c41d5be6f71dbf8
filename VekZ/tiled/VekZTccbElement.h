// The reference-counted holder of one tiled buffer inside a layered document, with copy on
// modify, an optional conversion with a cache of converted rectangles, and its saved form
// in the library's container file.
//
// Saved form of an element (in the current session; four words in the writer's byte
// order, swapped by a reader whose container asks for it): version 1; offset of the
// buffer's saved form from the record's start (16 as written, 0 without buffer; an offset
// outside the record names a buffer saved earlier in the same file, found through the
// save table); total length of the record; length of the buffer's saved form; then the
// buffer's saved form (VekZTccbSection::WriteTccb).
//
// Threads: the element's lock is the lock of its buffer's section (taken before any buffer's,
// the library's order). The share count is atomic; the lend count, the conversion, the
// converted image and its region change under that lock, so objects sharing the element may
// convert, lend and invalidate on several threads. Reading, writing and loading an element
// is one thread's at a time. Buffers are held under their locks (after their section's)
// while they are duplicated, written, read or optimised.
//
// Lending: a rendering pass that hands the converted image to a result lends it
// (LendConvertedTccb) until the pass ends (ReturnConvertedTccb). While it is lent, an
// invalidation that would free the converted image only retires it: the element makes a new
// one when asked, and the retired images are freed with the last return. An element whose
// last sharer lets it go while it is lent lives on until that return.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "VekZDateTime.h"
#include "VekZRectList.h"
#include "VekZString.h"
#include "VekZTypes.h"

class VekZFileFormat;
class VekZImageFileIOLayerInfo;
class VekZProgress;
class VekZTccb;
class VekZTccbConvertBase;
class VekZTccbConvertElement;
class VekZTccbSaveTbl;
class VekZTccbSection;

class VekZTccbElement {
 public:
  // Holds tccb (owned from now on; may be null): count 1, dirty, nothing on file.
  explicit VekZTccbElement(VekZTccb* tccb);
  // The same, clean, for an image that belongs to the file at path (its time is taken).
  VekZTccbElement(VekZTccb* tccb, const char* path);
  // Disposes of the buffer and the converted buffer through their sections.
  ~VekZTccbElement();
  VekZTccbElement(const VekZTccbElement&) = delete;
  VekZTccbElement& operator=(const VekZTccbElement&) = delete;

  // Every field to its construction value; releases nothing held before.
  void Init(VekZTccb* tccb);
  // One more sharer; the same element.
  VekZTccbElement* Dup() const;
  // Drops one sharer, destroying the element with the last (with a lend out, at its return):
  // 0, or -1 for a count of 0 or less (nothing done).
  static int16_t Delete(VekZTccbElement* element);

  VekZTccb* GetTccbForReference() const { return m_pTccb; }
  // The buffer for writing. A shared element at *holder loses one sharer and *holder
  // becomes a new element over a page-sharing duplicate (no pixels copied); when that
  // duplicate cannot be made the new element holds no buffer and null is answered. Null
  // without buffer or for a count of 0 or less. Marks the element dirty.
  static VekZTccb* GetTccbForModify(VekZTccbElement** holder);

  uint8_t GetDirtyFlg() const { return m_bDirty; }
  int16_t SetDirtyFlg(uint8_t dirty) {
    m_bDirty = dirty;
    return 0;
  }
  bool IsExistOnMemory() const { return !(m_bOnFile && !m_bLoaded); }
  // Deferred images are never brought in: -10006.
  int16_t ReadTccbIfNot() { return -10006; }
  int16_t ReadImageOnMemory() { return -10006; }
  int16_t ReadImageOnMemory(const char*, int32_t, int32_t, const VekZDateTime&) { return -10006; }
  void DisposeImageOnMemory();
  int16_t ResetMultiWriteShrink() {
    m_bMultiWriteShrink = 0;
    return 0;
  }

  // ---- conversion ----
  // Holds a new holder of a duplicate of convert (null: none). The converted image is left
  // as it is (callers invalidate it). 0.
  int16_t SetTccbConvert(const VekZTccbConvertBase* convert);
  VekZTccbConvertBase* GetTccbConvertForReference() const;
  // The converter private to the element now at *holder (after GetTccbForModify), or null.
  static VekZTccbConvertBase* GetTccbConvertForModify(VekZTccbElement** holder);
  // The converted image, up to date over want (null: the buffer's valid area); only the
  // parts not yet in the converted region are converted. Without conversion, the buffer
  // itself. Null when the target cannot be made or a conversion fails (what was converted
  // before stays recorded). Owned by the element.
  VekZTccb* GetConvertedTccbForReferece(const _VEKZRECT* want);
  // Takes rect (null: everything) out of the converted region: 0 when the converted buffer
  // was discarded (nothing left), 1 otherwise.
  int16_t InvalidateConvertedTccb(const _VEKZRECT* rect);
  // Replaces an image read from its file (clean) by an empty buffer of its kind: 0, else 1.
  int16_t InvalidateCache();
  const VekZRectList& GetConvertedRegion() const { return m_ConvertedRegion; }
  VekZTccb* GetConvertedTccb() const { return m_pConvertedTccb; }

  // ---- lending (a rendering pass) ----
  // One more lend of the converted image, present and to come, until ReturnConvertedTccb.
  void LendConvertedTccb();
  // Ends one lend: with the last, the retired converted images are freed, and an element
  // no sharer holds any more is destroyed. 0, or -1 without a lend out (nothing done).
  static int16_t ReturnConvertedTccb(VekZTccbElement* element);
  int32_t GetLendCount() const;
  // Converted images an invalidation let go while they were lent.
  int32_t GetRetiredCount() const;

  // ---- saving ----
  // Writes the element record. encodeType, progress, layerInfo and saveTable go to the
  // section's WriteTccb; the one-byte arguments have no effect. -1 without buffer (the bare
  // header written), a WriteTccb or container status.
  int16_t WriteTo(VekZFileFormat* file, uint32_t encodeType, VekZProgress* progress,
                  const VekZImageFileIOLayerInfo* layerInfo, uint8_t unused1, VekZTccbSaveTbl* saveTable,
                  uint8_t unused2, uint8_t unused3);
  // Reads an element record into this element (replacing its buffer by the one read, in the
  // held buffer's section). optimize, position, id and name go to the section's ReadTccb. A
  // record naming a buffer saved earlier is found through saveTable: with shared given it
  // receives that element (no reference added) and this one is unchanged, else this one
  // holds a page-sharing duplicate. 0, 1 when cancelled, -10708 for another version, -1,
  // or a container status.
  int16_t ReadFrom(VekZFileFormat* file, uint8_t optimize, int32_t position, int32_t id, const char* name,
                   VekZProgress* progress, VekZTccbSaveTbl* saveTable, VekZTccbElement** shared, uint8_t deferred);
  int32_t GetProgressTotalCountForWriteTo() const;
  // Prepares a and b for saving (identical pages merged) and answers 1 when they hold the
  // same image, else 0.
  static int16_t OptimizeAndJudgeEqual(VekZTccbElement* a, VekZTccbElement* b, uint8_t mode, VekZTccbSaveTbl* saveTable);
  // Copies length bytes at offset of the file at path into the container, when the file
  // has not changed since time (-1: any time). 0 or -1.
  static int16_t CopyImageFile(const char* path, int32_t offset, int32_t length, VekZFileFormat* file,
                               const VekZDateTime& time);
  // The file to save for a temporary file's path: without a ".tmp" ending.
  static VekZString MakeTempFileToSaveFile(const char* path);

  // ---- state ----
  int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_acquire); }
  const VekZString& GetPath() const { return m_Path; }
  const VekZDateTime& GetFileTime() const { return m_FileTime; }
  uint32_t GetDataPosition() const { return m_DataPosition; }
  int32_t GetStoredSize() const { return m_StoredSize; }
  uint32_t GetSavedEncoding() const { return m_SavedEncoding; }
  const _VEKZRECT& GetSavedArea() const { return m_SavedArea; }
  uint8_t IsOnFile() const { return m_bOnFile; }
  uint8_t IsLoaded() const { return m_bLoaded; }

 private:
  // A page-sharing duplicate of t in its section (null when it cannot be made).
  static VekZTccb* DuplicateTccb(VekZTccb* t);
  static void DisposeTccb(VekZTccb* t);
  // Takes done away from the converted region's complement and records what remains.
  void RecordConverted(const _VEKZRECT& done);
  // The section whose lock is the element's (null without buffer).
  VekZTccbSection* LockSection() const;
  VekZTccb* GetConvertedTccbForRefereceLocked(const _VEKZRECT* want);

  mutable std::atomic<int32_t> m_RefCount{1};
  // Under the element's lock: lends out, and converted images let go while lent.
  int32_t m_LendCount = 0;
  std::vector<VekZTccb*> m_Retired;
  VekZTccb* m_pTccb = nullptr;
  VekZString m_Path;
  VekZDateTime m_FileTime;
  uint32_t m_DataPosition = 0;
  int32_t m_StoredSize = 0;
  uint32_t m_SavedEncoding = 1;
  unsigned char* m_pImageOnMemory = nullptr;  // never filled here; freed
  uint8_t m_bMultiWriteShrink = 0;
  uint8_t m_bDirty = 1;
  uint8_t m_bOnFile = 0;
  uint8_t m_bLoaded = 0;
  _VEKZRECT m_SavedArea{0, 0, 0, 0};
  VekZTccbConvertElement* m_pConvert = nullptr;
  VekZTccb* m_pConvertedTccb = nullptr;
  VekZRectList m_ConvertedRegion;
};
