// A section: a group of tiled buffers that share one paged store. The section makes,
// duplicates and disposes of its buffers; buffers leave it only through DisposeTccb.
//
// Lock order: the section's lock before any of its buffers' locks (see VekZTccb.h).
#pragma once

#include <cstdint>

#include "VekZBlockSemaphore.h"
#include "VekZList.h"
#include "VekZListMT.h"
#include "VekZTypes.h"

class VekZMemVirtual;
class VekZTccb;
class VekZTccbSaveTbl;

class VekZTccbSection : private VekZListElement {
 public:
  // Over a store that the caller (the manager) owns.
  explicit VekZTccbSection(VekZMemVirtual* store);
  // Disposes of every buffer still in the section.
  ~VekZTccbSection() override;
  VekZTccbSection(const VekZTccbSection&) = delete;
  VekZTccbSection& operator=(const VekZTccbSection&) = delete;

  // One new, uninitialised buffer of this section (not listed).
  virtual VekZTccb* NewTccb(int32_t id, const char* name);

  // NewTccb then Init; the buffer enters the list at the position (negative: the end; past
  // the end: null before anything is made). Null on failure.
  VekZTccb* CreateTccb(int32_t bytesPerPixel, const void* pattern, int32_t patternLength, int32_t position, int32_t id,
                       const char* name, int32_t sharePage = -1);
  // A buffer sharing every page of src (null: the last buffer). id <= 0 or a null name
  // take src's.
  VekZTccb* DupTccb(VekZTccb* src, int32_t position, int32_t id, const char* name);
  // The rectangle copy of src (VekZTccb::Dup with the edge flag).
  VekZTccb* DupTccb(const _VEKZRECT& rect, VekZTccb* src, uint8_t edgeFlag, int32_t position, int32_t id,
                    const char* name);
  // Unlinks and deletes the buffer: 0, or -10401 when it is not in this section.
  int16_t DisposeTccb(VekZTccb* tccb);

  // Announces pages about to be written. 0.
  int16_t PrepareVirtualMemory(int32_t pages);
  // Merges pages of equal content: within tccb's rectangle (null: its valid rectangle),
  // or pairing its blocks with those of second (at place, null: the same coordinates). With
  // load clear only resident pages are compared. Caller holds the section's lock or not
  // (recursive); buffers' locks come after it. 0, or -10003 without working memory.
  int16_t Optimize(VekZTccb* tccb, VekZTccb* second, const _VEKZRECT* rect, uint8_t collect, uint8_t load,
                   const _VEKZPOINT* place, VekZTccbSaveTbl* saveTable);

  VekZTccb* GetTccb(int32_t index) const;
  int32_t GetTccbNum() const;

  VekZMemVirtual* GetStore() const { return m_pStore; }
  // Forgets the store (the manager closed it): buffers deleted later give nothing back.
  void ForgetStore() { m_pStore = nullptr; }
  VekZBlockSemaphore& GetLock() { return m_Lock; }

 private:
  // Lists a buffer that Init or Dup made (or deletes it on failure): the buffer or null.
  VekZTccb* Enter(VekZTccb* tccb, int16_t status, int32_t position);
  bool Contains(const VekZTccb* tccb) const;

  VekZMemVirtual* m_pStore;
  VekZList m_Tccbs;  // guarded by m_Lock; does not delete its elements
  mutable VekZBlockSemaphore m_Lock;
};
