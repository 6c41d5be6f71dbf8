// The file-backed paged store.
//
// A paged store (VekZMemVirtual) is a growable array of equal-size pages kept in a page file
// (".vm0") with a state file (".vm1") beside it; only pages in use hold a frame of memory.
// All stores of a process take their frames from one pool owned by the manager
// (VekZMemVirtualManager), which also keeps every resident page of every store in one list,
// most recently used first, and picks a victim from its tail when the pool is exhausted
// (writing a dirty victim back through its store first).
//
// Callers name a page by its handle index. Pages are reference-counted: Dup shares a page,
// and a holder that locks a shared page for writing gets a private copy which becomes a page
// of its own (a new index) when it unlocks with modified true.
//
// Locks, in the order they may be taken:
//   1. the manager's configuration lock (Create, Open, Close, Dispose, ModifyRealMem, End);
//   2. a store's lock (every store operation, for its whole duration);
//   3. the manager's lock (AllocRealMem, FreeRealMem, and a store's teardown of its
//      resident pages);
//   4. the spin locks of the resident list, the store list and the frame pool (one step each).
// A store's lock is taken before the manager's, never after, with one exception that cannot
// wait: the victim search, which holds the manager's lock, only tries each owner's lock and
// passes over a page whose store is busy. A store checks and changes its pages' residency
// only under its own lock, and the victim search takes a page only under its owner's lock,
// so a page its store is locking is never taken and a taken page is seen as not resident.
// ModifyRealMem takes every store's lock (after the configuration lock) before the
// manager's, so no store holds a frame address while frames move. Hence a thread that holds a
// store's lock (GetLock, or a cannot-expand handler) must not call the manager's Create,
// Open, Close, Dispose, ModifyRealMem or End.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZBlockSemaphore.h"
#include "VekZFile.h"
#include "VekZList.h"
#include "VekZListMT.h"
#include "VekZMemFix.h"
#include "VekZMemVirtualFileIO.h"

class VekZMemVirtual;
class VekZMemVirtualManager;
class VekZTccbSaveTbl;

// The record of one page slot. Its fields belong to its store and are read and written only
// under the store's lock.
class VekZMemVirtualHandle : public VekZListElement {
 public:
  enum : uint8_t { STATE_NEVER_STORED = 0, STATE_CLEAN = 1, STATE_DIRTY = 2 };
  enum : uint8_t { LOCK_NONE = 0, LOCK_REFERENCE = 1, LOCK_MODIFY = 2 };

  // Everything zero or null; the owner recorded.
  void Init(VekZMemVirtual* owner);

  int32_t m_RefCount = 0;           // 0: the slot is free
  void* m_pFrame = nullptr;         // the resident copy; null when not resident
  VekZMemVirtual* m_pOwner = nullptr;
  uint32_t m_CheckCode = 0;         // 0: not computed
  int16_t m_LockCount = 0;
  uint8_t m_State = STATE_NEVER_STORED;
  uint8_t m_LockMode = LOCK_NONE;
  uint8_t m_Status = 0;             // kept for the store's user; reset on every modification
  // A dirty page whose slot already holds its bytes: written ahead with an earlier victim, it
  // counts as dirty until it is taken or flushed, which then needs no transfer. Cleared
  // whenever the page may change.
  uint8_t m_SlotCurrent = 0;
};

class VekZMemVirtualManager {
 public:
  VekZMemVirtualManager() = default;
  // End (its result ignored).
  ~VekZMemVirtualManager();
  VekZMemVirtualManager(const VekZMemVirtualManager&) = delete;
  VekZMemVirtualManager& operator=(const VekZMemVirtualManager&) = delete;

  // Sets up the frame pool: pageCount frames of pageBytes (rounded up to a multiple of 4),
  // aligned to the page size, over the allocator (null: the pool's own). Clears clean-first
  // and the frame limit.
  // -10305 when initialised; the pool's -10301.
  int16_t Init(uint32_t pageBytes, uint32_t pageCount, VekZMemAlloc* allocator);
  // Whether pools set up from now on ask for large pages (VekZMemFix::SetLargePages; the
  // default): the stores' pages are read a few lines each by reductions, whose address
  // translations then cost far less. Same frames and bytes either way. For tests and
  // measurements; set before Init.
  static void SetLargePageFrames(bool on);
  static bool GetLargePageFrames();
  // Disposes of every registered store (files deleted), then ends the pool. -10306 when
  // not initialised.
  int16_t End();

  // A new store of pageCount pages with a new page file named after fileSpec (extension
  // replaced by ".vm0"), registered; null when not initialised or the store fails.
  VekZMemVirtual* Create(int32_t pageCount, const VekZFileSpecify& fileSpec, VekZMemVirtualFileIO* fileIO,
                         int32_t growthStep, int32_t maxPages);
  // Reopens the files of an earlier run; null when not initialised or the store fails.
  VekZMemVirtual* Open(const VekZFileSpecify& fileSpec, VekZMemVirtualFileIO* fileIO, int32_t growthStep,
                       int32_t maxPages);
  // Unregisters, closes (dirty pages and the state file written, both files kept) and
  // destroys the store. -10306 when not initialised, -10307 when the store is not registered
  // here; else the store's Close result.
  int16_t Close(VekZMemVirtual* store);
  // As Close, deleting both files without writing anything.
  int16_t Dispose(VekZMemVirtual* store);

  // A frame for a page that is to become resident: a free one, else a victim's. Null when
  // none can be had. The caller owns the frame until it links it to a handle or gives it
  // back with FreeRealMem. Thread-safe.
  void* AllocRealMem();
  void FreeRealMem(void* frame);
  // Up to count frames from the pool's free ones under one taking of the lock (no victim is
  // sought, the pool does not grow): how many, in frames[0 ..]. FreeRealMemRun gives count
  // frames back under one taking of the lock.
  int32_t AllocFreeFrames(void** frames, int32_t count);
  void FreeRealMemRun(void* const* frames, int32_t count);
  // Resizes the pool to frameCount frames: 1 when the frames moved (every resident page
  // re-addressed), 0 when not; -10306 when not initialised, -10323 while a resident page is
  // locked (when the pool must shrink or may move) or when the pool refuses, -10307 for a
  // frame outside the pool, or a write-back error.
  int16_t ModifyRealMem(uint32_t frameCount);

  // Growth on demand. When no frame is free, AllocRealMem asks the growth function how many
  // frames the pool is to have; when that is more, the pool grows to it before a victim is
  // sought, but only in place (an allocator whose blocks do not move), as stores and their
  // callers hold frame addresses. The function is called under the manager's lock and must
  // take no store's lock. Null (the default) turns growth off.
  typedef uint32_t (*GrowthFunc)(VekZMemVirtualManager* manager);
  void SetGrowthFunc(GrowthFunc func);
  // The most frames the pool may still grow to, as the growth function judges it (it sets
  // the limit); users count it as room. The frame count when no limit was set or it is
  // smaller.
  void SetFrameLimit(uint32_t frames) { m_FrameLimit.store(frames, std::memory_order_relaxed); }
  uint32_t GetFrameLimit() const;

  // Clean-first replacement: victims are taken among clean pages while there are any, so
  // that dirty pages are not written back. Only Init clears it.
  void SetCleanFirst(uint8_t on) { m_bCleanFirst.store(on ? 1 : 0, std::memory_order_relaxed); }
  uint8_t IsCleanFirst() const { return m_bCleanFirst.load(std::memory_order_relaxed); }
  bool IsInitialized() const { return m_bInit.load(std::memory_order_acquire) != 0; }

  uint32_t GetPageSize() const { return m_RealMem.GetBlockSize(); }
  uint32_t GetFrameCount() const { return m_RealMem.GetBlockNum(); }
  uint32_t GetFramesInUse() const { return m_RealMem.GetUseNum(); }
  int32_t GetResidentCount() const { return m_ResidentList.GetNum(); }
  int32_t GetStoreCount() const { return m_StoreList.GetNum(); }
  // The first frame of the pool (frames are page-size blocks from there).
  void* GetFrameBase() const { return m_RealMem.GetBase(); }
  // The resident page at a position (0: most recently used); null outside. For tests and
  // tools: the handle may change as soon as it is returned.
  VekZMemVirtualHandle* GetResident(int32_t position) const { return m_ResidentList.Get(position); }
  int32_t GetRememberedPosition() const;
  // Places the remembered position (tools and tests that replay a replacement history).
  void SetRememberedPosition(int32_t position);
  // Resident pages that are clean and unlocked: the pages a search for a clean victim can
  // take. Kept by the stores under their own locks as their pages change.
  int32_t GetCleanUnlockedCount() const { return m_CleanUnlocked.load(std::memory_order_relaxed); }
  // Resident-list positions the victim search has looked at since Init (for tests and tools).
  int64_t GetVictimVisits() const { return m_VictimVisits.load(std::memory_order_relaxed); }

 private:
  friend class VekZMemVirtual;
  enum class Take { None, Clean, Written };

  VekZMemVirtual* Register(VekZMemVirtual* store, int16_t status);
  int16_t Unregister(VekZMemVirtual* store);
  // Under the manager's lock: a victim's frame, or null. *skipped is set when a page was
  // passed over because its store was busy.
  void* FindVictim(bool* skipped);
  // Under the manager's lock: grows the pool in place as the growth function asks; true
  // when it grew.
  bool GrowInPlace();
  Take TryTake(int32_t position, bool allowWrite, bool* skipped, void** frame);
  // Under the manager's lock and the owner's: writes the dirty victim at the position back;
  // when victims have needed writing back one after another, with the owner's next dirty
  // pages towards the head that were resident before the run of write-backs began (pages
  // used since are left to be written when their turn comes), which stay dirty with their
  // slots current until they are taken. True when the victim is clean now.
  bool WriteBackVictim(VekZMemVirtual* owner, VekZMemVirtualHandle* victim, int32_t position);
  // Links, unlinks and moves a handle in the resident list (the caller holds its store).
  void ResidentInsTop(VekZMemVirtualHandle* h) {
    m_ResidentList.InsTop(h);
    m_TopInserts.fetch_add(1, std::memory_order_relaxed);
  }
  // Brings count resident handles (handle(i) for i = 0 .. count - 1) to the head one after
  // another under one taking of the list's lock, as that many MoveToHead calls would.
  template <class HandleAt>
  void ResidentMoveEachToHead(int32_t count, HandleAt handle) {
    const int32_t inserted = m_ResidentList.MoveEachToTop(count, handle);
    if (inserted > 0) m_TopInserts.fetch_add(uint64_t(inserted), std::memory_order_relaxed);
  }
  void ResidentInsBottom(VekZMemVirtualHandle* h) { m_ResidentList.InsBottom(h); }
  void ResidentRemove(VekZMemVirtualHandle* h) { m_ResidentList.Remove(h); }

  VekZMemFix m_RealMem;
  VekZListPtrMT<VekZMemVirtual> m_StoreList;          // newest first; not owned
  VekZListPtrMT<VekZMemVirtualHandle> m_ResidentList; // most recently used first; not owned
  int32_t m_RememberedPos = 0;                        // guarded by m_Lock
  std::atomic<uint8_t> m_bInit{0};
  std::atomic<uint8_t> m_bCleanFirst{0};
  GrowthFunc m_Growth = nullptr;                      // guarded by m_Lock
  std::atomic<uint32_t> m_FrameLimit{0};
  std::atomic<int32_t> m_CleanUnlocked{0};
  std::atomic<int64_t> m_VictimVisits{0};
  // Victims written back since a frame last came free without a victim, and the count of
  // insertions at the head when the pages that may be written ahead were last marked (those
  // below the head's newer pages); guarded by m_Lock.
  int32_t m_WriteBackStreak = 0;
  uint64_t m_TopInsertsMarked = 0;
  // Insertions at the head of the resident list: pages made resident or used.
  std::atomic<uint64_t> m_TopInserts{0};
  VekZBlockSemaphore m_Lock;
  VekZBlockSemaphore m_ConfigLock;
};

class VekZMemVirtual : public VekZListElement {
 public:
  // The most pages written back in one transfer.
  static constexpr int32_t kWriteBackRun = 64;
  // A function the store calls when its page file cannot grow: 0 asks it to try again, any
  // other value is returned by Alloc.
  typedef int16_t (*CannotExpandFunc)();

  // Bound to its manager; nothing open. Stores are made by the manager.
  explicit VekZMemVirtual(VekZMemVirtualManager* manager);
  // Dispose: a store neither closed nor disposed loses its files.
  ~VekZMemVirtual() override;
  VekZMemVirtual(const VekZMemVirtual&) = delete;
  VekZMemVirtual& operator=(const VekZMemVirtual&) = delete;

  // ---- life (called by the manager) ----
  // -10003 without the handle array; the page file's Create errors (-10322 when it exists).
  int16_t Create(int32_t pageCount, const VekZFileSpecify& fileSpec, VekZMemVirtualFileIO* fileIO, int32_t growthStep,
                 int32_t maxPages);
  // Reopens an earlier run's files. The state file is checked whole before anything is
  // allocated: -10318 when it is missing, -10321 for another version or a state or reference
  // count out of range, -10319 when its length is not 8 + 8 N or the page file is not N pages
  // long. Nothing stays open on failure.
  int16_t Open(const VekZFileSpecify& fileSpec, VekZMemVirtualFileIO* fileIO, int32_t growthStep, int32_t maxPages);
  // FlushAll, close the page file, give back every frame, drop the handles.
  int16_t Close();
  // Delete both files, give back every frame, drop the handles; nothing written. 0.
  int16_t Dispose();

  // ---- pages (valid index: 0 <= index < page count with a reference count above 0) ----
  // A new page (one holder, never stored): its index, or -10316 (or the cannot-expand
  // handler's code) when no slot is free and the page file cannot grow.
  int32_t Alloc();
  // One more holder: the same index, or -10302.
  int32_t Dup(int32_t index);
  // One holder less (the last one frees the slot, its lock and frame): 0 or -10302.
  int16_t Free(int32_t index);
  // The page's frame for reading, made resident when needed; null for an invalid index or
  // when no frame can be had. Pair with UnlockForReference.
  void* LockForReference(int32_t index);
  int16_t UnlockForReference(int32_t index);
  // ---- runs of pages (VekZMemVirtualRun.cpp) ----
  // LockForReference of count pages under one taking of the store's lock, their handles
  // asked for from memory first: frames[i] for indices[i], up to the first page that cannot
  // be locked (its frame null). Returns how many were locked.
  int32_t LockForReferenceRun(const int32_t* indices, int32_t count, void** frames);
  // UnlockForReference of count pages under one taking of the store's lock: 0, or the
  // first failing page's status (the others are still unlocked).
  int16_t UnlockForReferenceRun(const int32_t* indices, int32_t count);
  // Dup of each index of the run that is not negative (negative ones are passed over), under
  // one taking of the store's lock. Returns how many of the run were passed: count, or the
  // position of the first invalid page, which was not shared (Dup's -10302).
  int32_t DupRun(const int32_t* indices, int32_t count);
  // Free of each index of the run that is not negative, under one taking of the store's lock;
  // the frames of the slots that come free go back to the pool together, under one taking of
  // the manager's lock per stretch of pages. 0, or the first invalid page's status (the
  // others are still freed).
  int16_t FreeRun(const int32_t* indices, int32_t count);
  // LockForModify of count pages under one taking of the store's lock (noCopy[i] for
  // indices[i]; null: every copy made): frames[i] for indices[i], up to the first page that
  // cannot be locked (its frame null). Where a stretch's pages are all resident, the frames of
  // its shared pages' private copies are taken from the pool's free frames together, in the
  // order the pages take them; pages beyond the free frames seek theirs in their turn, as
  // LockForModify does. Returns how many were locked.
  int32_t LockForModifyRun(const int32_t* indices, int32_t count, const uint8_t* noCopy, void** frames);
  // UnlockForModify of count pages locked for writing, each with modified, under one taking
  // of the store's lock: a private copy that becomes a page replaces indices[i]; a page whose
  // unlock fails is unlocked again unmodified at once (the lock and any copy dropped, the
  // index kept), as a single writer does. statuses[i] (may be null) is the first unlock's
  // status; returns the first failure's status, or 0.
  int16_t UnlockForModifyRun(int32_t* indices, void* const* frames, int32_t count, uint8_t modified,
                             int16_t* statuses);
  // Whether the runs relink their resident pages and bring the clean-unlocked count in step
  // for a stretch of pages at once (the default) or page by page as LockForReference and
  // UnlockForReference do; both leave the same resident order, counts and locks. For tests
  // and measurements; set before work starts.
  static void SetRunsTogether(bool on);
  static bool GetRunsTogether();
  // Whether a reference lock taken or given back reads the page's record once and works out
  // the change of the clean-unlocked count from what it read (the default) or reads the
  // record again after changing it; both leave the same locks and counts. For tests and
  // measurements; set before work starts.
  static void SetRecordReadOnce(bool on);
  static bool GetRecordReadOnce();
  // Memory to write the page into: its own frame when it has one holder, else a private
  // copy (its bytes copied unless noCopy). Null for an invalid index or without a frame.
  void* LockForModify(int32_t index, uint8_t noCopy);
  // Releases a write lock. modified true makes the page dirty; for a private copy it makes
  // the copy a new page whose index replaces *index. -10302 when not locked for writing;
  // Alloc's error when the copy cannot become a page (the lock and the copy stay: call
  // again with modified false to drop the copy).
  int16_t UnlockForModify(int32_t* index, void* frame, uint8_t modified);
  // A dirty page becomes clean without being written and the first to go.
  void ResetDirtyFlg(int32_t index);

  // ---- page file traffic ----
  // -10302 index outside the pages, -10303 not dirty, -10304 locked, -10317 not resident;
  // else the file's result (0: the page is clean now).
  int16_t WriteBlock(int32_t index);
  int16_t WriteBlock(const VekZMemVirtualHandle* handle) { return WriteBlock(IndexOf(handle)); }
  // Reads the slot into the page's frame: -10302, -10304, -10317, or the file's result.
  int16_t ReadBlock(int32_t index);
  int16_t ReadBlock(const VekZMemVirtualHandle* handle) { return ReadBlock(IndexOf(handle)); }
  // Writes up to count dirty pages (count < 0: the allocated count), resuming where the
  // last call stopped, adjacent pages in one transfer; returns how many it tried.
  int32_t FlushDirtyBlock(int32_t count);
  // All dirty pages, then the state file, then the page file's data to disk. The state
  // file's result.
  int16_t FlushAll();
  // Reads up to count clean, unlocked, non-resident pages into free frames ahead of use
  // (count < 0: as many as there are free frames), resuming where the last call stopped;
  // they go to the tail of the resident list. Returns how many.
  int32_t SwapInBlock(int32_t count);

  // ---- files ----
  // Writes the state file (null: the store's own). 0 or the first error.
  int16_t WriteVMSFile(const VekZFileSpecify* fileSpec);
  // Without the store's lock: the caller serialises.
  int16_t FlushFileBuffers();
  int16_t RefreshFile();
  int16_t ReadMemory(void* buffer, uint64_t offset);
  int16_t WriteMemory(const void* buffer, uint64_t offset);
  // A store is never copied: -10006.
  int16_t CopyToFile(const VekZFileSpecify& fileSpec);

  // ---- comparing and merging ----
  // The page's check code (exclusive-or of its 32-bit words, 0 replaced by 1), cached; 0
  // for an invalid index, or when not cached and compute is false, or when the page is not
  // resident and allowLoad is false.
  uint32_t GetCheckCode(int32_t index, uint8_t compute, uint8_t allowLoad);
  // Caches the check code of a page whose bytes the caller has just written whole (worked
  // out while writing, so that no merge reads the page for it; 0 replaced by 1). Ignored for
  // an invalid page or one locked for modify. Merges still compare the bytes of pages whose
  // codes agree: a wrong code can only keep two pages apart.
  void SetCheckCode(int32_t index, uint32_t code);
  // Merges two equal pages into one shared page: the caller's holder moves to the kept page
  // (the one with more holders; the second on a tie), whose index is returned; the save
  // table's entry of the dropped page names the kept one. -10302 for an invalid or
  // never-stored page, -10324 when the pages differ (or one is not resident and loading is
  // not allowed).
  int32_t Optimize(int32_t indexA, int32_t indexB, uint8_t allowLoad, VekZTccbSaveTbl* saveTable);

  // ---- user status byte and counters ----
  uint8_t GetStatus(int32_t index);
  void SetStatus(int32_t index, uint8_t status);
  void SetErrFuncCannotExpand(CannotExpandFunc func);

  int32_t GetPageCount() const { return m_PageCount.load(std::memory_order_relaxed); }
  int32_t GetAllocatedCount() const { return m_AllocatedCount.load(std::memory_order_relaxed); }
  int32_t GetDirtyCount() const { return m_DirtyCount.load(std::memory_order_relaxed); }
  // Pages' worth of reads from and writes to the page file since the store was made (slots
  // read into frames or written back, and ReadMemory / WriteMemory), successful or not.
  int64_t GetPagesRead() const { return m_PagesRead.load(std::memory_order_relaxed); }
  int64_t GetPagesWritten() const { return m_PagesWritten.load(std::memory_order_relaxed); }
  int32_t GetHandleCapacity() const { return m_HandleCapacity; }
  uint32_t GetPageSize() const { return m_pManager->GetPageSize(); }
  VekZMemVirtualManager* GetManager() const { return m_pManager; }
  const VekZFileSpecify& GetPageFileSpec() const { return m_PageFileSpec; }
  const VekZFileSpecify& GetStateFileSpec() const { return m_StateFileSpec; }
  // A snapshot of one handle under the store's lock (for tests and tools).
  VekZMemVirtualHandle GetHandleInfo(int32_t index);
  // The store's lock: held around a sequence of calls that must not be interleaved.
  VekZBlockSemaphore& GetLock() { return m_Lock; }

 private:
  friend class VekZMemVirtualManager;

  // The names of both files from the store's file specification.
  void SetFileSpecs(const VekZFileSpecify& fileSpec);
  bool IsValid(int32_t index) const {
    return index >= 0 && index < m_PageCount.load(std::memory_order_relaxed) && m_pHandles[index].m_RefCount > 0;
  }
  int32_t IndexOf(const VekZMemVirtualHandle* h) const {
    return h && m_pHandles ? static_cast<int32_t>(h - m_pHandles) : -1;
  }
  // Gives a frame to a page that is not resident (reading its slot when it was stored) and
  // links it at the head; false without a frame.
  bool MakeResident(VekZMemVirtualHandle* h, int32_t index);
  // Unlinks a resident page and gives its frame back.
  void DropFrame(VekZMemVirtualHandle* h);
  void MoveToHead(VekZMemVirtualHandle* h);
  // Whether a page counts among the manager's clean unlocked pages; Recount brings the count
  // in step after a change of the page that counted as was before it.
  static bool CleanUnlocked(const VekZMemVirtualHandle& h) {
    return h.m_pFrame && h.m_State == VekZMemVirtualHandle::STATE_CLEAN &&
           h.m_LockMode == VekZMemVirtualHandle::LOCK_NONE;
  }
  void Recount(const VekZMemVirtualHandle& h, bool was);
  // Alloc, Free, LockForModify and UnlockForModify with the store's lock held. FreeHeld's
  // frame, when the slot comes free, goes to *frame when frame is given (the caller gives it
  // back to the pool) instead of straight back; LockForModifyHeld takes spare (when not null)
  // for a private copy instead of asking the pool, and sets *spareUsed when it did.
  int32_t AllocHeld();
  // The runs: the handles of indices[from .. to) that lie below pages asked for from memory.
  void PrefetchHandles(const int32_t* indices, int32_t from, int32_t to, int32_t pages) const;
  int16_t FreeHeld(int32_t index, void** frame);
  void* LockForModifyHeld(int32_t index, uint8_t noCopy, void* spare, bool* spareUsed);
  int16_t UnlockForModifyHeld(int32_t* index, void* frame, uint8_t modified);
  // LockForReference and UnlockForReference with the store's lock held.
  void* LockForReferenceHeld(int32_t index);
  int16_t UnlockForReferenceHeld(int32_t index);
  // Their steps on the page's own record, the store's lock held: one reference lock more on
  // a resident page, or one less on a valid index (-10302 as UnlockForReference). Each gives
  // the change of the manager's clean-unlocked count, which the caller applies (the drop adds
  // it to *change).
  int32_t AddReference(VekZMemVirtualHandle* h);
  int16_t DropReference(int32_t index, int32_t* change);
  // One page between a frame and its slot of the page file, counted; the file is open.
  int16_t ReadSlot(void* frame, int32_t index);
  int16_t WriteSlot(const void* frame, int32_t index);
  // Writes count pages from first (adjacent slots; each dirty, unlocked and resident; at most
  // kWriteBackRun) in one transfer. Each page that reached its slot whole becomes clean, or,
  // when a victim index is given, the victim becomes clean and the others keep their state
  // with their slots marked current; pages not written whole stay as they were. Under the
  // store's lock; the file is open. 0 or the file's error.
  int16_t WriteRun(int32_t first, int32_t count, int32_t victim = -1);
  // Writes back the pages of ascending indices, adjacent ones in one transfer each; as
  // WriteRun with the victim. 0 or the first error.
  int16_t WriteBackPages(const int32_t* indices, int32_t count, int32_t victim);
  // A dirty page whose slot is current becomes clean without a transfer.
  void MarkWritten(VekZMemVirtualHandle* h);
  // Close and Dispose's common end: every frame back (under the manager's lock), handles
  // gone.
  void ReleaseHandles();
  // The handle array: room for capacity handles, the first count made (Init); false without
  // memory. Handles are made as the page count grows and stay where they are.
  bool MakeHandles(int32_t capacity, int32_t count);
  void ConstructHandles(int32_t count);
  void DestroyHandles();
  // Adds slots to a full store: 0 when it grew, else Alloc's error.
  int32_t Grow();
  int32_t NextCircular(int32_t position) const;

  VekZMemVirtualFileIO* m_pFileIO = nullptr;
  VekZMemVirtualManager* m_pManager;
  VekZMemVirtualHandle* m_pHandles = nullptr;
  std::atomic<int32_t> m_PageCount{0};
  int32_t m_HandleCapacity = 0;
  int32_t m_HandlesMade = 0;  // handles constructed: the page count, which never shrinks
  std::atomic<int32_t> m_AllocatedCount{0};
  int32_t m_NextFree = 0;
  std::atomic<int32_t> m_DirtyCount{0};
  std::atomic<int64_t> m_PagesRead{0};
  std::atomic<int64_t> m_PagesWritten{0};
  VekZMemVirtualFileIO m_OwnFileIO;
  int32_t m_FlushPos = 0;
  int32_t m_SwapInPos = 0;
  int32_t m_GrowthStep = 0;
  CannotExpandFunc m_CannotExpand = nullptr;
  VekZBlockSemaphore m_Lock;
  VekZFileSpecify m_PageFileSpec;
  VekZFileSpecify m_StateFileSpec;
};
