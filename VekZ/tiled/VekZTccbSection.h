// A section: a group of tiled buffers that share one paged store. The section makes,
// duplicates and disposes of its buffers; buffers leave it only through DisposeTccb.
//
// Lock order: the section's lock before any of its buffers' locks (see VekZTccb.h).
#pragma once

#include <cstdint>

#include "VekZBlockSemaphore.h"
#include "VekZFile.h"
#include "VekZList.h"
#include "VekZListMT.h"
#include "VekZTypes.h"

class VekZMemVirtual;
class VekZTccb;
class VekZTccbSaveTbl;

class VekZTccbSection : private VekZListElement {
  friend class VekZTccbManager;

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

  // ---- temporary buffers ----
  int32_t CountTemporaryTccb() const;
  // Asks temporary buffers, oldest first, each at most once, to go away: 0 when one did,
  // 1 when none did.
  int16_t RequestDisposeTccb();
  // Announces pages about to be written for a rectangle of a pixel size.
  int16_t PrepareVirtualMemory(const _VEKZRECT& rect, int32_t bytesPerPixel);

  // ---- store and files ----
  int32_t FlushDirtyBlock(int32_t count);
  int32_t SwapInBlock(int32_t count);
  int16_t FlushFileBuffers();
  int16_t RefreshFile();
  // The store's FlushAll (when there is a store), then the index file.
  int16_t FlushAll();
  // Writes the index file (null: the section's own): version 1, the buffer count, then per
  // buffer its 40-byte record and block rows, all little-endian 32-bit.
  int16_t WriteTCSFile(const VekZFileSpecify* spec);
  int16_t CopyToFile(const VekZFileSpecify&) { return -10006; }
  // Names the section and its index file ("NAME.tcs" beside spec) and marks it open: 0, or
  // -10002 for a name that cannot name a file (see IsValidName).
  int16_t Create(const char* name, const VekZFileSpecify& spec);
  // As Create, then reads the index file. A file that is not whole and consistent leaves
  // the section empty and not open: -10404 (another version or a bad file), a file status,
  // -10405 or -10003.
  int16_t Open(const char* name, const VekZFileSpecify& spec);
  // FlushAll, then every buffer disposed of: FlushAll's status.
  int16_t Close();
  // Every buffer disposed of, the index file deleted. 0.
  int16_t Dispose();
  VekZFileSpecify* GetTCSPathName(VekZFileSpecify* spec) const;
  const char* GetName() const { return m_Name; }
  uint8_t IsOpen() const { return m_bOpen; }
  // A section name names files: not empty, at most 511 bytes, not "." or "..", no "/".
  static bool IsValidName(const char* name);

  VekZMemVirtual* GetStore() const { return m_pStore; }
  // Forgets the store (the manager closed it): buffers deleted later give nothing back.
  void ForgetStore() { m_pStore = nullptr; }
  VekZBlockSemaphore& GetLock() { return m_Lock; }

 private:
  // Lists a buffer that Init or Dup made (or deletes it on failure): the buffer or null.
  VekZTccb* Enter(VekZTccb* tccb, int16_t status, int32_t position);
  bool Contains(const VekZTccb* tccb) const;

  // Unlinks and deletes every buffer; with keepPages their pages are not given back.
  void DropAll(bool keepPages);
  int16_t ReadTCSFile();
  void SetNames(const char* name, const VekZFileSpecify& spec);

  VekZMemVirtual* m_pStore;
  uint8_t m_bOpen = 0;
  char m_Name[512] = {};
  VekZFileSpecify m_TcsSpec;
  VekZList m_Tccbs;  // guarded by m_Lock; does not delete its elements
  mutable VekZBlockSemaphore m_Lock;
};
