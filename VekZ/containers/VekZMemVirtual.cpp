#include "VekZMemVirtual.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "VekZMem.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"
#include "VekZString.h"
#include "VekZTccbSaveTbl.h"

namespace {

// How often AllocRealMem tries again, after a yield, when every candidate victim belonged
// to a store that was busy at the time.
constexpr int kBusyRetries = 64;

constexpr uint32_t kStateVersion = 1;

bool g_LargePageFrames = true;
// Whether the reference lock steps read a page's record once (see SetRecordReadOnce).
bool g_RecordReadOnce = true;

// Victims written back one after another before a write-back takes the owner's next dirty
// pages along: a pool whose tail is all dirty pages then writes them in batches, while a
// single write-back (a pool with clean pages to take) writes its victim alone.
constexpr int32_t kWriteAheadStreak = 2;
// The pages one write-back takes along at most, and how far towards the head it looks for
// them.
constexpr int32_t kWriteAheadPages = 64;
constexpr int32_t kWriteAheadWindow = 128;

void PutLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLE32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The file specification of fileSpec's name without its extension, followed by the suffix.
VekZFileSpecify WithSuffix(const VekZFileSpecify& fileSpec, const char* suffix) {
  VekZString name = fileSpec.GetNameWithoutExtension();
  name += suffix;
  VekZFileSpecify spec(fileSpec);
  spec.SetName(name);
  return spec;
}

}  // namespace

void VekZMemVirtualHandle::Init(VekZMemVirtual* owner) {
  m_RefCount = 0;
  m_pFrame = nullptr;
  m_pOwner = owner;
  m_CheckCode = 0;
  m_LockCount = 0;
  m_State = STATE_NEVER_STORED;
  m_LockMode = LOCK_NONE;
  m_Status = 0;
  m_SlotCurrent = 0;
}

// ======================= manager =======================

VekZMemVirtualManager::~VekZMemVirtualManager() { End(); }

int16_t VekZMemVirtualManager::Init(uint32_t pageBytes, uint32_t pageCount, VekZMemAlloc* allocator) {
  VekZStBlock<VekZBlockSemaphore> config(m_ConfigLock);
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (IsInitialized()) return VEKZ_ERR_ALREADY_INITIALISED;
  int16_t status = m_RealMem.Init(pageBytes, pageCount, allocator, 1);
  if (status != 0) return status;
  m_RealMem.SetLargePages(g_LargePageFrames);
  m_bCleanFirst.store(0, std::memory_order_relaxed);
  m_FrameLimit.store(0, std::memory_order_relaxed);
  m_VictimVisits.store(0, std::memory_order_relaxed);
  m_bInit.store(1, std::memory_order_release);
  return 0;
}

void VekZMemVirtualManager::SetLargePageFrames(bool on) { g_LargePageFrames = on; }

bool VekZMemVirtualManager::GetLargePageFrames() { return g_LargePageFrames; }

int16_t VekZMemVirtualManager::End() {
  VekZStBlock<VekZBlockSemaphore> config(m_ConfigLock);
  if (!IsInitialized()) return VEKZ_ERR_NO_POOL_MEMORY;
  for (int32_t n = m_StoreList.GetNum(); n > 0; --n) {
    VekZMemVirtual* store = m_StoreList.Get(0);
    if (!store) break;
    Dispose(store);
  }
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  int16_t status = m_RealMem.End();
  if (status == 0) m_bInit.store(0, std::memory_order_release);
  return status;
}

VekZMemVirtual* VekZMemVirtualManager::Register(VekZMemVirtual* store, int16_t status) {
  if (status != 0) {
    delete store;
    return nullptr;
  }
  m_StoreList.InsTop(store);
  return store;
}

VekZMemVirtual* VekZMemVirtualManager::Create(int32_t pageCount, const VekZFileSpecify& fileSpec,
                                              VekZMemVirtualFileIO* fileIO, int32_t growthStep, int32_t maxPages) {
  VekZStBlock<VekZBlockSemaphore> config(m_ConfigLock);
  if (!IsInitialized()) return nullptr;
  auto* store = new (std::nothrow) VekZMemVirtual(this);
  if (!store) return nullptr;
  return Register(store, store->Create(pageCount, fileSpec, fileIO, growthStep, maxPages));
}

VekZMemVirtual* VekZMemVirtualManager::Open(const VekZFileSpecify& fileSpec, VekZMemVirtualFileIO* fileIO,
                                            int32_t growthStep, int32_t maxPages) {
  VekZStBlock<VekZBlockSemaphore> config(m_ConfigLock);
  if (!IsInitialized()) return nullptr;
  auto* store = new (std::nothrow) VekZMemVirtual(this);
  if (!store) return nullptr;
  return Register(store, store->Open(fileSpec, fileIO, growthStep, maxPages));
}

int16_t VekZMemVirtualManager::Unregister(VekZMemVirtual* store) {
  // From the tail (the store registered first) to the head, by identity.
  for (int32_t i = m_StoreList.GetNum() - 1; i >= 0; --i) {
    if (m_StoreList.Get(i) == store) {
      m_StoreList.Remove(store);
      return 0;
    }
  }
  return VEKZ_ERR_STORE_NOT_REGISTERED;
}

int16_t VekZMemVirtualManager::Close(VekZMemVirtual* store) {
  VekZStBlock<VekZBlockSemaphore> config(m_ConfigLock);
  if (!IsInitialized()) return VEKZ_ERR_NO_POOL_MEMORY;
  if (Unregister(store) != 0) return VEKZ_ERR_STORE_NOT_REGISTERED;
  int16_t status = store->Close();
  delete store;
  return status;
}

int16_t VekZMemVirtualManager::Dispose(VekZMemVirtual* store) {
  VekZStBlock<VekZBlockSemaphore> config(m_ConfigLock);
  if (!IsInitialized()) return VEKZ_ERR_NO_POOL_MEMORY;
  if (Unregister(store) != 0) return VEKZ_ERR_STORE_NOT_REGISTERED;
  int16_t status = store->Dispose();
  delete store;
  return status;
}

void VekZMemVirtualManager::FreeRealMem(void* frame) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  m_RealMem.Free(frame);
}

int32_t VekZMemVirtualManager::AllocFreeFrames(void** frames, int32_t count) {
  if (!frames || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  int32_t n = 0;
  while (n < count) {
    void* frame = m_RealMem.Alloc();
    if (!frame) break;
    frames[n++] = frame;
  }
  // As AllocRealMem after a free frame: the run of write-backs is over.
  if (n > 0) m_WriteBackStreak = 0;
  return n;
}

void VekZMemVirtualManager::FreeRealMemRun(void* const* frames, int32_t count) {
  if (!frames || count <= 0) return;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  for (int32_t i = 0; i < count; ++i) m_RealMem.Free(frames[i]);
}

int32_t VekZMemVirtualManager::GetRememberedPosition() const {
  VekZStBlock<VekZBlockSemaphore> lock(const_cast<VekZBlockSemaphore&>(m_Lock));
  return m_RememberedPos;
}

void VekZMemVirtualManager::SetRememberedPosition(int32_t position) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  m_RememberedPos = position;
}

void VekZMemVirtualManager::SetGrowthFunc(GrowthFunc func) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  m_Growth = func;
}

uint32_t VekZMemVirtualManager::GetFrameLimit() const {
  const uint32_t frames = m_RealMem.GetBlockNum(), limit = m_FrameLimit.load(std::memory_order_relaxed);
  return limit > frames ? limit : frames;
}

bool VekZMemVirtualManager::GrowInPlace() {
  if (!m_Growth || !IsInitialized() || m_RealMem.IsAddressChangeIfModify()) return false;
  const uint32_t target = m_Growth(this);
  return target > m_RealMem.GetBlockNum() && m_RealMem.ModifyBlockNum(target) == 0;
}

void* VekZMemVirtualManager::AllocRealMem() {
  for (int attempt = 0;; ++attempt) {
    bool skipped = false;
    {
      VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
      if (void* frame = m_RealMem.Alloc()) {
        m_WriteBackStreak = 0;
        return frame;
      }
      if (GrowInPlace()) {
        if (void* frame = m_RealMem.Alloc()) {
          m_WriteBackStreak = 0;
          return frame;
        }
      }
      if (void* frame = FindVictim(&skipped)) return frame;
    }
    // Pages of busy stores were passed over: their stores may be waiting for this lock, so
    // let them go on before looking again.
    if (!skipped || attempt >= kBusyRetries) return nullptr;
    VekZYield();
  }
}

VekZMemVirtualManager::Take VekZMemVirtualManager::TryTake(int32_t position, bool allowWrite, bool* skipped,
                                                           void** frame) {
  VekZMemVirtualHandle* h = m_ResidentList.Get(position);
  if (!h) return Take::None;
  m_VictimVisits.fetch_add(1, std::memory_order_relaxed);
  // The handle stays valid while the manager's lock is held: a store gives its handles up
  // only after unlinking them under this lock.
  VekZMemVirtual* owner = h->m_pOwner;
  if (!owner->m_Lock.LockNoWait()) {
    *skipped = true;
    return Take::None;
  }
  Take taken = Take::None;
  if (h->m_pFrame && h->m_LockMode == VekZMemVirtualHandle::LOCK_NONE) {
    if (h->m_State == VekZMemVirtualHandle::STATE_CLEAN) {
      taken = Take::Clean;
    } else if (allowWrite && WriteBackVictim(owner, h, position)) {
      taken = Take::Written;
    }
    if (taken != Take::None) {
      const bool was = VekZMemVirtual::CleanUnlocked(*h);
      m_ResidentList.Remove(h);
      *frame = h->m_pFrame;
      h->m_pFrame = nullptr;
      owner->Recount(*h, was);
    }
  }
  owner->m_Lock.Unlock();
  return taken;
}

bool VekZMemVirtualManager::WriteBackVictim(VekZMemVirtual* owner, VekZMemVirtualHandle* victim, int32_t position) {
  if (victim->m_State != VekZMemVirtualHandle::STATE_DIRTY) return false;
  // Pages used since the mark sit above every older page: at most that many positions from
  // the head.
  const uint64_t used = m_TopInserts.load(std::memory_order_relaxed) - m_TopInsertsMarked;
  if (m_WriteBackStreak == 0 || used > static_cast<uint64_t>(position)) {
    // A new run of write-backs, or the pages older than the mark are gone: mark again.
    m_TopInsertsMarked = m_TopInserts.load(std::memory_order_relaxed);
  }
  if (m_WriteBackStreak < kWriteAheadStreak || used > static_cast<uint64_t>(position) || victim->m_SlotCurrent) {
    if (owner->WriteBlock(victim) != 0) return false;
  } else {
    // The pages nearest the tail after the victim are the next victims: those of the same
    // store that are dirty and not locked go along, adjacent slots in one transfer.
    const int32_t top = static_cast<int32_t>(used);
    int32_t indices[kWriteAheadPages];
    int32_t n = 0;
    indices[n++] = owner->IndexOf(victim);
    for (int32_t i = position - 1; i >= top && i >= position - kWriteAheadWindow && n < kWriteAheadPages; --i) {
      VekZMemVirtualHandle* h = m_ResidentList.Get(i);
      if (!h) break;
      if (h->m_pOwner != owner || !h->m_pFrame || h->m_LockMode != VekZMemVirtualHandle::LOCK_NONE ||
          h->m_State != VekZMemVirtualHandle::STATE_DIRTY || h->m_SlotCurrent)
        continue;
      indices[n++] = owner->IndexOf(h);
    }
    const int32_t victimIndex = indices[0];
    // Stores link and unlink their pages without the manager's lock, so the list can shift
    // during this walk and show a page twice (the victim too): each is written and marked once.
    std::sort(indices, indices + n);
    n = static_cast<int32_t>(std::unique(indices, indices + n) - indices);
    owner->WriteBackPages(indices, n, victimIndex);
    if (victim->m_State != VekZMemVirtualHandle::STATE_CLEAN) return false;
  }
  ++m_WriteBackStreak;
  return true;
}

void* VekZMemVirtualManager::FindVictim(bool* skipped) {
  const int32_t n = m_ResidentList.GetNum();
  if (n <= 0) return nullptr;
  const bool cleanFirst = IsCleanFirst() != 0;
  int32_t p = m_RememberedPos;
  void* frame = nullptr;
  if (!cleanFirst || p < 0 || p >= n) {
    p = n - 1;
    m_RememberedPos = p;
  } else if (TryTake(n - 1, false, skipped, &frame) == Take::Clean) {
    m_RememberedPos = n - 1;
    return frame;
  }
  bool cleanOnly = cleanFirst;
  // The remembered position counts only while it lies in the least recently used third.
  if (p < (2 * n) / 3) {
    p = n - 1;
    cleanOnly = false;
  }
  // A search for clean pages only, when the pool holds none that could be taken, would look
  // at every resident page and find nothing: with a pool full of dirty pages that is a walk of
  // the whole pool for every frame. It goes straight on to the write-back pass instead.
  const bool cleanScan = !cleanOnly || m_CleanUnlocked.load(std::memory_order_relaxed) > 0;
  for (int32_t i = p; cleanScan && i >= 0; --i) {
    Take t = TryTake(i, !cleanOnly, skipped, &frame);
    if (t == Take::Clean) m_RememberedPos = i;
    if (t != Take::None) return frame;
  }
  if (cleanOnly) {
    for (int32_t i = n - 1; i >= 0; --i) {
      if (TryTake(i, true, skipped, &frame) != Take::None) return frame;
    }
  }
  return nullptr;
}

int16_t VekZMemVirtualManager::ModifyRealMem(uint32_t frameCount) {
  VekZStBlock<VekZBlockSemaphore> config(m_ConfigLock);
  if (!IsInitialized()) return VEKZ_ERR_NO_POOL_MEMORY;
  // Every store's lock before the manager's: no store holds a frame address while frames
  // are cut off or moved.
  std::vector<VekZMemVirtual*> stores;
  for (int32_t i = 0, n = m_StoreList.GetNum(); i < n; ++i) {
    if (VekZMemVirtual* s = m_StoreList.Get(i)) stores.push_back(s);
  }
  for (VekZMemVirtual* s : stores) s->m_Lock.Lock();
  int16_t result;
  {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    const uint32_t current = m_RealMem.GetBlockNum();
    const uint32_t pageSize = m_RealMem.GetBlockSize();
    result = 0;
    if (m_RealMem.IsAddressChangeIfModify() || frameCount < current) {
      for (int32_t i = 0, n = m_ResidentList.GetNum(); i < n; ++i) {
        VekZMemVirtualHandle* h = m_ResidentList.Get(i);
        if (h && h->m_LockMode != VekZMemVirtualHandle::LOCK_NONE) result = VEKZ_ERR_POOL_RESIZE;
      }
    }
    if (result == 0 && frameCount < current) {
      auto* base = static_cast<unsigned char*>(m_RealMem.GetBase());
      for (int32_t i = m_ResidentList.GetNum() - 1; i >= 0 && result == 0; --i) {
        VekZMemVirtualHandle* h = m_ResidentList.Get(i);
        if (!h) continue;
        const uintptr_t offset =
            reinterpret_cast<uintptr_t>(h->m_pFrame) - reinterpret_cast<uintptr_t>(base);
        if (static_cast<unsigned char*>(h->m_pFrame) < base || offset % pageSize != 0) {
          result = VEKZ_ERR_STORE_NOT_REGISTERED;
          break;
        }
        if (offset / pageSize < frameCount) continue;
        if (h->m_State == VekZMemVirtualHandle::STATE_DIRTY) {
          int16_t status = h->m_pOwner->WriteBlock(h);
          if (status != 0) {
            result = status;
            break;
          }
        }
        const bool was = VekZMemVirtual::CleanUnlocked(*h);
        m_ResidentList.Remove(h);
        m_RealMem.Free(h->m_pFrame);
        h->m_pFrame = nullptr;
        h->m_pOwner->Recount(*h, was);
      }
    }
    if (result == 0) {
      result = m_RealMem.ModifyBlockNum(frameCount);
      if (result == 1) {
        for (int32_t i = 0, n = m_ResidentList.GetNum(); i < n; ++i) {
          VekZMemVirtualHandle* h = m_ResidentList.Get(i);
          if (h) h->m_pFrame = m_RealMem.UpdateAddress(h->m_pFrame);
        }
      }
    }
  }
  for (auto it = stores.rbegin(); it != stores.rend(); ++it) (*it)->m_Lock.Unlock();
  return result;
}

// ======================= store =======================

VekZMemVirtual::VekZMemVirtual(VekZMemVirtualManager* manager) : m_pManager(manager) {}

VekZMemVirtual::~VekZMemVirtual() { Dispose(); }

void VekZMemVirtual::SetFileSpecs(const VekZFileSpecify& fileSpec) {
  m_PageFileSpec = WithSuffix(fileSpec, ".vm0");
  m_StateFileSpec = WithSuffix(fileSpec, ".vm1");
}

int16_t VekZMemVirtual::Create(int32_t pageCount, const VekZFileSpecify& fileSpec, VekZMemVirtualFileIO* fileIO,
                               int32_t growthStep, int32_t maxPages) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (pageCount < 0) pageCount = 0;
  const int32_t capacity = maxPages > pageCount ? maxPages : pageCount;
  if (!MakeHandles(capacity, pageCount)) return VEKZ_ERR_NO_MEMORY;
  m_PageCount = pageCount;
  m_HandleCapacity = capacity;
  m_GrowthStep = growthStep;
  m_AllocatedCount = 0;
  m_NextFree = 0;
  m_DirtyCount = 0;
  m_FlushPos = 0;
  m_SwapInPos = 0;
  SetFileSpecs(fileSpec);
  m_pFileIO = fileIO ? fileIO : &m_OwnFileIO;
  int16_t status = m_pFileIO->Create(m_PageFileSpec, uint64_t{GetPageSize()} * static_cast<uint64_t>(pageCount));
  if (status != 0) {
    DestroyHandles();
    m_pFileIO = nullptr;
    m_PageCount = 0;
    m_HandleCapacity = 0;
  }
  return status;
}

int16_t VekZMemVirtual::Open(const VekZFileSpecify& fileSpec, VekZMemVirtualFileIO* fileIO, int32_t growthStep,
                             int32_t maxPages) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  SetFileSpecs(fileSpec);

  // The whole state file is read and checked before anything is allocated or opened.
  std::vector<unsigned char> state;
  {
    VekZMemVirtualFileIO stateFile;
    int16_t status = stateFile.Open(m_StateFileSpec, VekZMemVirtualFileIO::kAnySize);
    if (status != 0) return status;
    const uint64_t length = stateFile.GetSize();
    if (length < 8) return VEKZ_ERR_PAGE_FILE_LENGTH;
    unsigned char header[8];
    status = stateFile.Read(header, 8, 0);
    if (status != 0) return status;
    if (GetLE32(header) != kStateVersion) return VEKZ_ERR_STATE_VERSION;
    const uint32_t count = GetLE32(header + 4);
    if (count > static_cast<uint32_t>(INT32_MAX)) return VEKZ_ERR_STATE_VERSION;
    if (length != 8 + 8 * uint64_t{count}) return VEKZ_ERR_PAGE_FILE_LENGTH;
    try {
      state.resize(8 * size_t{count});
    } catch (const std::bad_alloc&) {
      return VEKZ_ERR_NO_MEMORY;
    }
    if (count > 0) {
      status = stateFile.Read(state.data(), static_cast<uint32_t>(state.size()), 8);
      if (status != 0) return status;
    }
  }
  const int32_t count = static_cast<int32_t>(state.size() / 8);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t s = GetLE32(&state[8 * size_t(i)]);
    const int32_t refs = static_cast<int32_t>(GetLE32(&state[8 * size_t(i) + 4]));
    if ((s & 0xFF) > VekZMemVirtualHandle::STATE_DIRTY || refs < 0) return VEKZ_ERR_STATE_VERSION;
  }

  VekZMemVirtualFileIO* io = fileIO ? fileIO : &m_OwnFileIO;
  int16_t status = io->Open(m_PageFileSpec, uint64_t{GetPageSize()} * static_cast<uint64_t>(count));
  if (status != 0) return status;

  const int32_t capacity = maxPages > count ? maxPages : count;
  if (!MakeHandles(capacity, count)) {
    io->Close();
    return VEKZ_ERR_NO_MEMORY;
  }
  int32_t allocated = 0;
  for (int32_t i = 0; i < count; ++i) {
    VekZMemVirtualHandle& h = m_pHandles[i];
    // A slot left dirty holds older bytes; it is loaded like a clean one, and counting it as
    // clean keeps the dirty count in step with the resident dirty pages.
    const uint8_t s = static_cast<uint8_t>(GetLE32(&state[8 * size_t(i)]) & 0xFF);
    h.m_State = s == VekZMemVirtualHandle::STATE_DIRTY ? uint8_t{VekZMemVirtualHandle::STATE_CLEAN} : s;
    h.m_RefCount = static_cast<int32_t>(GetLE32(&state[8 * size_t(i) + 4]));
    if (h.m_RefCount > 0) ++allocated;
  }
  m_pFileIO = io;
  m_PageCount = count;
  m_HandleCapacity = capacity;
  m_GrowthStep = growthStep;
  m_AllocatedCount = allocated;
  m_NextFree = 0;
  m_DirtyCount = 0;
  m_FlushPos = 0;
  m_SwapInPos = 0;
  return 0;
}

bool VekZMemVirtual::MakeHandles(int32_t capacity, int32_t count) {
  // Room for the whole capacity, untouched: memory is taken from the system as handles are
  // made, so a store that may grow to millions of pages costs what it holds.
  m_pHandles = static_cast<VekZMemVirtualHandle*>(
      ::operator new(sizeof(VekZMemVirtualHandle) * static_cast<size_t>(capacity > 0 ? capacity : 1), std::nothrow));
  if (!m_pHandles) return false;
  m_HandlesMade = 0;
  ConstructHandles(count);
  return true;
}

void VekZMemVirtual::ConstructHandles(int32_t count) {
  for (; m_HandlesMade < count; ++m_HandlesMade) (new (&m_pHandles[m_HandlesMade]) VekZMemVirtualHandle())->Init(this);
}

void VekZMemVirtual::DestroyHandles() {
  if (m_pHandles) {
    for (int32_t i = 0; i < m_HandlesMade; ++i) m_pHandles[i].~VekZMemVirtualHandle();
    ::operator delete(m_pHandles);
  }
  m_pHandles = nullptr;
  m_HandlesMade = 0;
}

void VekZMemVirtual::ReleaseHandles() {
  if (m_pHandles) {
    // Under the manager's lock: a victim search that saw one of these handles has finished
    // before the array goes.
    VekZStBlock<VekZBlockSemaphore> manager(m_pManager->m_Lock);
    const int32_t count = m_PageCount;
    for (int32_t i = 0; i < count; ++i) {
      VekZMemVirtualHandle& h = m_pHandles[i];
      if (h.m_pFrame) {
        const bool was = CleanUnlocked(h);
        m_pManager->ResidentRemove(&h);
        m_pManager->m_RealMem.Free(h.m_pFrame);
        h.m_pFrame = nullptr;
        Recount(h, was);
      }
    }
  }
  DestroyHandles();
  m_PageCount = 0;
  m_HandleCapacity = 0;
  m_AllocatedCount = 0;
  m_DirtyCount = 0;
}

int16_t VekZMemVirtual::Close() {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  int16_t status = FlushAll();
  if (m_pFileIO) {
    m_pFileIO->Close();
    m_pFileIO = nullptr;
  }
  ReleaseHandles();
  return status;
}

int16_t VekZMemVirtual::Dispose() {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (m_pFileIO) {
    if (m_pFileIO->IsOpen()) {
      m_pFileIO->Close();
      m_pFileIO->Delete(m_PageFileSpec);
      m_pFileIO->Delete(m_StateFileSpec);
    }
    m_pFileIO = nullptr;
  }
  ReleaseHandles();
  return 0;
}

// ---- pages ----

int32_t VekZMemVirtual::NextCircular(int32_t position) const {
  return position + 1 < m_PageCount ? position + 1 : 0;
}

int32_t VekZMemVirtual::Grow() {
  const int32_t pageCount = m_PageCount;
  if (m_GrowthStep <= 0 || pageCount >= m_HandleCapacity) return VEKZ_ERR_NO_FREE_PAGE;
  const int32_t newCount = m_HandleCapacity - pageCount < m_GrowthStep ? m_HandleCapacity : pageCount + m_GrowthStep;
  for (;;) {
    int16_t status = m_pFileIO ? m_pFileIO->Expand(uint64_t{GetPageSize()} * static_cast<uint64_t>(newCount))
                               : int16_t{VEKZ_ERR_PAGE_FILE_NOT_OPEN};
    if (status == 0) break;
    if (!m_CannotExpand) return VEKZ_ERR_NO_FREE_PAGE;
    int16_t answer = m_CannotExpand();
    if (answer != 0) return answer;
  }
  ConstructHandles(newCount);
  m_NextFree = pageCount;
  m_PageCount = newCount;
  return 0;
}

int32_t VekZMemVirtual::Alloc() {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return AllocHeld();
}

int32_t VekZMemVirtual::AllocHeld() {
  if (!m_pHandles) return VEKZ_ERR_NO_FREE_PAGE;
  for (;;) {
    const int32_t pageCount = m_PageCount;
    int32_t i = m_NextFree >= 0 && m_NextFree < pageCount ? m_NextFree : 0;
    for (int32_t n = 0; n < pageCount; ++n, i = NextCircular(i)) {
      VekZMemVirtualHandle& h = m_pHandles[i];
      if (h.m_RefCount != 0) continue;
      h.m_RefCount = 1;
      h.m_State = VekZMemVirtualHandle::STATE_NEVER_STORED;
      h.m_LockMode = VekZMemVirtualHandle::LOCK_NONE;
      h.m_LockCount = 0;
      h.m_CheckCode = 0;
      h.m_Status = 0;
      ++m_AllocatedCount;
      m_NextFree = i;
      return i;
    }
    int32_t status = Grow();
    if (status != 0) return status;
  }
}

int32_t VekZMemVirtual::Dup(int32_t index) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!IsValid(index)) return VEKZ_ERR_PAGE_INDEX;
  ++m_pHandles[index].m_RefCount;
  return index;
}

void VekZMemVirtual::DropFrame(VekZMemVirtualHandle* h) {
  if (!h->m_pFrame) return;
  const bool was = CleanUnlocked(*h);
  m_pManager->ResidentRemove(h);
  m_pManager->FreeRealMem(h->m_pFrame);
  h->m_pFrame = nullptr;
  Recount(*h, was);
}

void VekZMemVirtual::Recount(const VekZMemVirtualHandle& h, bool was) {
  const bool now = CleanUnlocked(h);
  if (now != was) m_pManager->m_CleanUnlocked.fetch_add(now ? 1 : -1, std::memory_order_relaxed);
}

void VekZMemVirtual::SetRecordReadOnce(bool on) { g_RecordReadOnce = on; }

bool VekZMemVirtual::GetRecordReadOnce() { return g_RecordReadOnce; }

void VekZMemVirtual::MoveToHead(VekZMemVirtualHandle* h) {
  // A page used again and again stays at the head without relinking.
  if (m_pManager->m_ResidentList.Get(0) == h) return;
  m_pManager->ResidentRemove(h);
  m_pManager->ResidentInsTop(h);
}

int16_t VekZMemVirtual::Free(int32_t index) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return FreeHeld(index, nullptr);
}

int16_t VekZMemVirtual::FreeHeld(int32_t index, void** frame) {
  if (!IsValid(index)) return VEKZ_ERR_PAGE_INDEX;
  VekZMemVirtualHandle* h = &m_pHandles[index];
  if (h->m_RefCount == 1) {
    // The slot becomes free: whatever locks are outstanding go with it, so that the next
    // page in this slot starts unlocked.
    const bool was = CleanUnlocked(*h);
    h->m_LockMode = VekZMemVirtualHandle::LOCK_NONE;
    h->m_LockCount = 0;
    if (h->m_State == VekZMemVirtualHandle::STATE_DIRTY) --m_DirtyCount;
    h->m_State = VekZMemVirtualHandle::STATE_NEVER_STORED;
    h->m_SlotCurrent = 0;
    Recount(*h, was);
    if (frame && h->m_pFrame) {
      // The frame leaves the page as DropFrame takes it; the caller gives it back.
      const bool resident = CleanUnlocked(*h);
      m_pManager->ResidentRemove(h);
      *frame = h->m_pFrame;
      h->m_pFrame = nullptr;
      Recount(*h, resident);
    } else {
      DropFrame(h);
    }
    --m_AllocatedCount;
  }
  --h->m_RefCount;
  return 0;
}

bool VekZMemVirtual::MakeResident(VekZMemVirtualHandle* h, int32_t index) {
  void* frame = m_pManager->AllocRealMem();
  if (!frame) return false;
  if (h->m_State != VekZMemVirtualHandle::STATE_NEVER_STORED && m_pFileIO) {
    // A read error leaves the frame as it is; the page is still handed out.
    ReadSlot(frame, index);
  }
  h->m_pFrame = frame;
  m_pManager->ResidentInsTop(h);
  Recount(*h, false);
  return true;
}

void* VekZMemVirtual::LockForReference(int32_t index) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return LockForReferenceHeld(index);
}

int16_t VekZMemVirtual::UnlockForReference(int32_t index) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return UnlockForReferenceHeld(index);
}

void* VekZMemVirtual::LockForReferenceHeld(int32_t index) {
  if (!IsValid(index)) return nullptr;
  VekZMemVirtualHandle* h = &m_pHandles[index];
  if (h->m_pFrame) {
    MoveToHead(h);
  } else if (!MakeResident(h, index)) {
    return nullptr;
  }
  const int32_t change = AddReference(h);
  if (change != 0) m_pManager->m_CleanUnlocked.fetch_add(change, std::memory_order_relaxed);
  return h->m_pFrame;
}

int32_t VekZMemVirtual::AddReference(VekZMemVirtualHandle* h) {
  if (g_RecordReadOnce) {
    // Read once, before anything is written: reading the lock mode and state back together
    // after the lock mode's byte is written stalls on the store. A locked page never counts.
    const uint8_t mode = h->m_LockMode;
    const bool was = h->m_pFrame && h->m_State == VekZMemVirtualHandle::STATE_CLEAN &&
                     mode == VekZMemVirtualHandle::LOCK_NONE;
    h->m_LockCount = int16_t(h->m_LockCount + 1);
    if (mode == VekZMemVirtualHandle::LOCK_NONE) h->m_LockMode = VekZMemVirtualHandle::LOCK_REFERENCE;
    return was ? -1 : 0;
  }
  const bool was = CleanUnlocked(*h);
  if (h->m_LockMode == VekZMemVirtualHandle::LOCK_NONE) h->m_LockMode = VekZMemVirtualHandle::LOCK_REFERENCE;
  ++h->m_LockCount;
  return int32_t(CleanUnlocked(*h)) - int32_t(was);
}

int16_t VekZMemVirtual::UnlockForReferenceHeld(int32_t index) {
  int32_t change = 0;
  const int16_t status = DropReference(index, &change);
  if (change != 0) m_pManager->m_CleanUnlocked.fetch_add(change, std::memory_order_relaxed);
  return status;
}

int16_t VekZMemVirtual::DropReference(int32_t index, int32_t* change) {
  if (index < 0 || index >= m_PageCount) return VEKZ_ERR_PAGE_INDEX;
  VekZMemVirtualHandle* h = &m_pHandles[index];
  if (h->m_RefCount <= 0 || h->m_LockCount <= 0 || h->m_LockMode == VekZMemVirtualHandle::LOCK_NONE)
    return VEKZ_ERR_PAGE_INDEX;
  // A page that was locked never counted among the clean unlocked ones.
  if (g_RecordReadOnce) {
    const int16_t count = int16_t(h->m_LockCount - 1);
    const bool clean = h->m_pFrame && h->m_State == VekZMemVirtualHandle::STATE_CLEAN;
    h->m_LockCount = count;
    if (count == 0) {
      h->m_LockMode = VekZMemVirtualHandle::LOCK_NONE;
      *change += int32_t(clean);
    }
    return 0;
  }
  if (--h->m_LockCount == 0) h->m_LockMode = VekZMemVirtualHandle::LOCK_NONE;
  *change += int32_t(CleanUnlocked(*h));
  return 0;
}

void* VekZMemVirtual::LockForModify(int32_t index, uint8_t noCopy) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return LockForModifyHeld(index, noCopy, nullptr, nullptr);
}

void* VekZMemVirtual::LockForModifyHeld(int32_t index, uint8_t noCopy, void* spare, bool* spareUsed) {
  if (!IsValid(index)) return nullptr;
  VekZMemVirtualHandle* h = &m_pHandles[index];
  if (!h->m_pFrame && !MakeResident(h, index)) return nullptr;
  // Locked before a frame for the copy is sought, so the page itself cannot be the victim.
  const uint8_t previousMode = h->m_LockMode;
  const bool was = CleanUnlocked(*h);
  h->m_SlotCurrent = 0;  // its bytes may change from now on
  h->m_LockMode = VekZMemVirtualHandle::LOCK_MODIFY;
  ++h->m_LockCount;
  Recount(*h, was);
  if (h->m_RefCount == 1) return h->m_pFrame;
  void* copy = spare;
  if (copy && spareUsed) *spareUsed = true;
  if (!copy) copy = m_pManager->AllocRealMem();
  if (!copy) {
    --h->m_LockCount;
    h->m_LockMode = h->m_LockCount == 0 ? uint8_t{VekZMemVirtualHandle::LOCK_NONE} : previousMode;
    Recount(*h, false);
    return nullptr;
  }
  if (!noCopy) std::memcpy(copy, h->m_pFrame, GetPageSize());
  return copy;
}

int16_t VekZMemVirtual::UnlockForModify(int32_t* index, void* frame, uint8_t modified) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return UnlockForModifyHeld(index, frame, modified);
}

int16_t VekZMemVirtual::UnlockForModifyHeld(int32_t* index, void* frame, uint8_t modified) {
  if (!index) return VEKZ_ERR_PAGE_INDEX;
  const int32_t i = *index;
  if (i < 0 || i >= m_PageCount) return VEKZ_ERR_PAGE_INDEX;
  VekZMemVirtualHandle* h = &m_pHandles[i];
  if (h->m_RefCount <= 0 || h->m_LockCount <= 0 || h->m_LockMode != VekZMemVirtualHandle::LOCK_MODIFY)
    return VEKZ_ERR_PAGE_INDEX;
  if (h->m_RefCount > 1) {
    if (modified) {
      // A shared page is written only through the copy that LockForModify handed out.
      if (!frame) return VEKZ_ERR_PAGE_INDEX;
      const int32_t n = AllocHeld();
      if (n < 0) return static_cast<int16_t>(n);
      h = &m_pHandles[i];
      VekZMemVirtualHandle* hn = &m_pHandles[n];
      --h->m_RefCount;
      DropFrame(hn);
      hn->m_pFrame = frame;
      hn->m_State = VekZMemVirtualHandle::STATE_DIRTY;
      hn->m_SlotCurrent = 0;
      ++m_DirtyCount;
      hn->m_CheckCode = 0;
      hn->m_Status = 0;
      m_pManager->ResidentInsTop(hn);
      *index = n;
    } else if (frame) {
      m_pManager->FreeRealMem(frame);
    }
  } else if (modified) {
    if (h->m_State != VekZMemVirtualHandle::STATE_DIRTY) ++m_DirtyCount;
    h->m_State = VekZMemVirtualHandle::STATE_DIRTY;
    h->m_SlotCurrent = 0;
    h->m_CheckCode = 0;
    h->m_Status = 0;
    MoveToHead(h);
  }
  if (--h->m_LockCount == 0) h->m_LockMode = VekZMemVirtualHandle::LOCK_NONE;
  Recount(*h, false);
  return 0;
}

void VekZMemVirtual::ResetDirtyFlg(int32_t index) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!IsValid(index)) return;
  VekZMemVirtualHandle* h = &m_pHandles[index];
  if (h->m_State != VekZMemVirtualHandle::STATE_DIRTY) return;
  h->m_State = VekZMemVirtualHandle::STATE_CLEAN;
  h->m_SlotCurrent = 0;
  --m_DirtyCount;
  Recount(*h, false);
  m_pManager->ResidentRemove(h);
  m_pManager->ResidentInsBottom(h);
}

// ---- page file traffic ----

int16_t VekZMemVirtual::ReadSlot(void* frame, int32_t index) {
  m_PagesRead.fetch_add(1, std::memory_order_relaxed);
  return m_pFileIO->Read(frame, GetPageSize(), uint64_t{GetPageSize()} * static_cast<uint64_t>(index));
}

int16_t VekZMemVirtual::WriteSlot(const void* frame, int32_t index) {
  m_PagesWritten.fetch_add(1, std::memory_order_relaxed);
  return m_pFileIO->Write(frame, GetPageSize(), uint64_t{GetPageSize()} * static_cast<uint64_t>(index));
}

void VekZMemVirtual::MarkWritten(VekZMemVirtualHandle* h) {
  h->m_State = VekZMemVirtualHandle::STATE_CLEAN;
  h->m_SlotCurrent = 0;
  --m_DirtyCount;
  Recount(*h, false);
}

int16_t VekZMemVirtual::WriteRun(int32_t first, int32_t count, int32_t victim) {
  const void* frames[kWriteBackRun];
  for (int32_t k = 0; k < count; ++k) frames[k] = m_pHandles[first + k].m_pFrame;
  m_PagesWritten.fetch_add(count, std::memory_order_relaxed);
  uint32_t whole = 0;
  const int16_t status = m_pFileIO->WriteGather(frames, static_cast<uint32_t>(count), GetPageSize(),
                                                uint64_t{GetPageSize()} * static_cast<uint64_t>(first), &whole);
  // Only the pages that reached their slots whole count as written: the file may hold part
  // of the next one, which is written again.
  for (int32_t k = 0; k < count && static_cast<uint32_t>(k) < whole; ++k) {
    VekZMemVirtualHandle* h = &m_pHandles[first + k];
    if (victim < 0 || first + k == victim) {
      MarkWritten(h);
    } else {
      h->m_SlotCurrent = 1;
    }
  }
  return status;
}

int16_t VekZMemVirtual::WriteBackPages(const int32_t* indices, int32_t count, int32_t victim) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!m_pFileIO) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  int16_t first = 0;
  for (int32_t k = 0; k < count;) {
    int32_t length = 1;
    while (k + length < count && length < kWriteBackRun && indices[k + length] == indices[k] + length) ++length;
    const int16_t status = WriteRun(indices[k], length, victim);
    if (first == 0) first = status;
    k += length;
  }
  return first;
}

int16_t VekZMemVirtual::WriteBlock(int32_t index) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (index < 0 || index >= m_PageCount) return VEKZ_ERR_PAGE_INDEX;
  VekZMemVirtualHandle* h = &m_pHandles[index];
  if (h->m_State != VekZMemVirtualHandle::STATE_DIRTY) return VEKZ_ERR_PAGE_NOT_DIRTY;
  if (h->m_LockMode != VekZMemVirtualHandle::LOCK_NONE) return VEKZ_ERR_PAGE_LOCKED;
  if (!h->m_pFrame) return VEKZ_ERR_PAGE_NOT_RESIDENT;
  if (!m_pFileIO) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  if (!h->m_SlotCurrent) {
    int16_t status = WriteSlot(h->m_pFrame, index);
    if (status != 0) return status;
  }
  MarkWritten(h);
  return 0;
}

int16_t VekZMemVirtual::ReadBlock(int32_t index) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (index < 0 || index >= m_PageCount) return VEKZ_ERR_PAGE_INDEX;
  VekZMemVirtualHandle* h = &m_pHandles[index];
  if (h->m_LockMode != VekZMemVirtualHandle::LOCK_NONE) return VEKZ_ERR_PAGE_LOCKED;
  if (!h->m_pFrame) return VEKZ_ERR_PAGE_NOT_RESIDENT;
  if (!m_pFileIO) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  return ReadSlot(h->m_pFrame, index);
}

int32_t VekZMemVirtual::FlushDirtyBlock(int32_t count) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (count < 0) count = m_AllocatedCount;
  const int32_t pageCount = m_PageCount;
  if (count <= 0 || pageCount <= 0) return 0;
  int32_t i = m_FlushPos < 0 ? 0 : (m_FlushPos >= pageCount ? pageCount - 1 : m_FlushPos);
  m_FlushPos = i;
  int32_t done = 0;
  // Pages that can be written gather in runs of adjacent slots, each run one transfer.
  int32_t runFirst = 0, runLength = 0;
  for (int32_t n = 0; n < pageCount && done < count; ++n, i = NextCircular(i)) {
    const VekZMemVirtualHandle& h = m_pHandles[i];
    if (h.m_State != VekZMemVirtualHandle::STATE_DIRTY) continue;
    m_FlushPos = i;
    ++done;  // a locked page is counted although it stays dirty
    if (h.m_LockMode != VekZMemVirtualHandle::LOCK_NONE || !h.m_pFrame || !m_pFileIO) continue;
    if (h.m_SlotCurrent) {
      MarkWritten(&m_pHandles[i]);  // written ahead already
      continue;
    }
    if (runLength > 0 && (i != runFirst + runLength || runLength == kWriteBackRun)) {
      WriteRun(runFirst, runLength);
      runLength = 0;
    }
    if (runLength == 0) runFirst = i;
    ++runLength;
  }
  if (runLength > 0) WriteRun(runFirst, runLength);
  return done;
}

int16_t VekZMemVirtual::FlushAll() {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  FlushDirtyBlock(-1);
  int16_t status = WriteVMSFile(nullptr);
  if (status == 0 && m_pFileIO) m_pFileIO->Flush();
  return status;
}

int32_t VekZMemVirtual::SwapInBlock(int32_t count) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const int64_t freeFrames = int64_t{m_pManager->GetFrameCount()} - m_pManager->GetFramesInUse();
  if (count == 0 || freeFrames <= 0) return 0;
  const int64_t limit = count >= 0 ? count : freeFrames;
  const int32_t pageCount = m_PageCount;
  if (pageCount <= 0 || !m_pFileIO) return 0;
  int32_t i = m_SwapInPos < 0 ? 0 : (m_SwapInPos >= pageCount ? pageCount - 1 : m_SwapInPos);
  m_SwapInPos = i;
  int32_t done = 0;
  for (int32_t n = 0; n < pageCount && done < limit; ++n, i = NextCircular(i)) {
    VekZMemVirtualHandle* h = &m_pHandles[i];
    if (h->m_RefCount <= 0 || h->m_LockMode != VekZMemVirtualHandle::LOCK_NONE || h->m_pFrame ||
        h->m_State != VekZMemVirtualHandle::STATE_CLEAN)
      continue;
    m_SwapInPos = i;
    void* frame = m_pManager->AllocRealMem();
    if (!frame) break;
    ReadSlot(frame, i);
    h->m_pFrame = frame;
    // Not used yet: the first to go.
    m_pManager->ResidentInsBottom(h);
    Recount(*h, false);
    ++done;
  }
  return done;
}

// ---- files ----

int16_t VekZMemVirtual::WriteVMSFile(const VekZFileSpecify* fileSpec) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const VekZFileSpecify& spec = fileSpec ? *fileSpec : m_StateFileSpec;
  const int32_t count = m_PageCount;
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(8 + 8 * size_t(count));
  } catch (const std::bad_alloc&) {
    return VEKZ_ERR_NO_MEMORY;
  }
  PutLE32(&bytes[0], kStateVersion);
  PutLE32(&bytes[4], static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    PutLE32(&bytes[8 + 8 * size_t(i)], m_pHandles[i].m_State);
    PutLE32(&bytes[12 + 8 * size_t(i)], static_cast<uint32_t>(m_pHandles[i].m_RefCount));
  }
  VekZMemVirtualFileIO file;
  file.Delete(spec);
  int16_t status = file.Create(spec, 0);
  if (status != 0) return status;
  status = file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  int16_t closed = file.Close();
  return status != 0 ? status : closed;
}

int16_t VekZMemVirtual::FlushFileBuffers() { return m_pFileIO ? m_pFileIO->Flush() : int16_t{VEKZ_ERR_PAGE_FILE_NOT_OPEN}; }

int16_t VekZMemVirtual::RefreshFile() { return m_pFileIO ? m_pFileIO->Refresh() : int16_t{VEKZ_ERR_PAGE_FILE_NOT_OPEN}; }

int16_t VekZMemVirtual::ReadMemory(void* buffer, uint64_t offset) {
  if (!m_pFileIO) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  m_PagesRead.fetch_add(1, std::memory_order_relaxed);
  return m_pFileIO->Read(buffer, GetPageSize(), offset);
}

int16_t VekZMemVirtual::WriteMemory(const void* buffer, uint64_t offset) {
  if (!m_pFileIO) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  m_PagesWritten.fetch_add(1, std::memory_order_relaxed);
  return m_pFileIO->Write(buffer, GetPageSize(), offset);
}

int16_t VekZMemVirtual::CopyToFile(const VekZFileSpecify&) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return VEKZ_ERR_NOT_SUPPORTED;
}

// ---- comparing and merging ----

uint32_t VekZMemVirtual::GetCheckCode(int32_t index, uint8_t compute, uint8_t allowLoad) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!IsValid(index)) return 0;
  VekZMemVirtualHandle* h = &m_pHandles[index];
  if (h->m_CheckCode != 0 || !compute) return h->m_CheckCode;
  uint32_t code;
  if (h->m_pFrame) {
    code = VekZMem::CalcCheckCode(h->m_pFrame, GetPageSize());
  } else if (allowLoad) {
    const void* frame = LockForReference(index);
    if (!frame) return 0;
    code = VekZMem::CalcCheckCode(frame, GetPageSize());
    UnlockForReference(index);
  } else {
    return 0;
  }
  h->m_CheckCode = code != 0 ? code : 1;
  return h->m_CheckCode;
}

int32_t VekZMemVirtual::Optimize(int32_t a, int32_t b, uint8_t allowLoad, VekZTccbSaveTbl* saveTable) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const int32_t pageCount = m_PageCount;
  if (a < 0 || a >= pageCount || b < 0 || b >= pageCount) return VEKZ_ERR_PAGE_INDEX;
  if (a == b) return a;
  VekZMemVirtualHandle* ha = &m_pHandles[a];
  VekZMemVirtualHandle* hb = &m_pHandles[b];
  // Free and never-stored pages are refused before any check code is computed: their bytes
  // are undefined, so their codes could match anything.
  if (ha->m_RefCount <= 0 || hb->m_RefCount <= 0 || ha->m_State == VekZMemVirtualHandle::STATE_NEVER_STORED ||
      hb->m_State == VekZMemVirtualHandle::STATE_NEVER_STORED)
    return VEKZ_ERR_PAGE_INDEX;
  // Codes already cached are read in place (the store's lock is held): merges are asked for
  // page after page, and most pairs part here.
  const uint32_t codeA = ha->m_CheckCode != 0 ? ha->m_CheckCode : GetCheckCode(a, 1, allowLoad);
  const uint32_t codeB = hb->m_CheckCode != 0 ? hb->m_CheckCode : GetCheckCode(b, 1, allowLoad);
  if (codeA != codeB) return VEKZ_ERR_CHECK_CODE;
  if (!allowLoad && (!ha->m_pFrame || !hb->m_pFrame)) return VEKZ_ERR_CHECK_CODE;
  bool equal;
  if (ha->m_pFrame && hb->m_pFrame) {
    // Both resident: under the store's lock no victim search takes either frame.
    equal = std::memcmp(ha->m_pFrame, hb->m_pFrame, GetPageSize()) == 0;
  } else {
    const void* fa = LockForReference(a);
    const void* fb = fa ? LockForReference(b) : nullptr;
    equal = fa && fb && std::memcmp(fa, fb, GetPageSize()) == 0;
    if (fb) UnlockForReference(b);
    if (fa) UnlockForReference(a);
  }
  if (!equal) return VEKZ_ERR_CHECK_CODE;
  int32_t keep = b, drop = a;
  if (hb->m_RefCount < ha->m_RefCount) {
    keep = a;
    drop = b;
  }
  // The page given up goes with its frame when it has no other holder: never one that is
  // locked (its locker would read a frame given to another page), so the locked page is kept
  // and two such pages stay apart.
  const auto lockedAlone = [](const VekZMemVirtualHandle& h) { return h.m_LockCount != 0 && h.m_RefCount == 1; };
  if (lockedAlone(m_pHandles[drop])) {
    if (lockedAlone(m_pHandles[keep])) return VEKZ_ERR_PAGE_LOCKED;
    std::swap(keep, drop);
  }
  int32_t status = Dup(keep);
  if (status < 0) return status;
  Free(drop);
  if (saveTable) saveTable->ModifyHandle(drop, keep);
  return keep;
}

// ---- user status byte ----

uint8_t VekZMemVirtual::GetStatus(int32_t index) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return IsValid(index) ? m_pHandles[index].m_Status : 0;
}

void VekZMemVirtual::SetStatus(int32_t index, uint8_t status) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (IsValid(index)) m_pHandles[index].m_Status = status;
}

void VekZMemVirtual::SetErrFuncCannotExpand(CannotExpandFunc func) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  m_CannotExpand = func;
}

VekZMemVirtualHandle VekZMemVirtual::GetHandleInfo(int32_t index) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  VekZMemVirtualHandle copy;
  if (index >= 0 && index < m_PageCount) {
    const VekZMemVirtualHandle& h = m_pHandles[index];
    copy.m_RefCount = h.m_RefCount;
    copy.m_pFrame = h.m_pFrame;
    copy.m_pOwner = h.m_pOwner;
    copy.m_CheckCode = h.m_CheckCode;
    copy.m_LockCount = h.m_LockCount;
    copy.m_State = h.m_State;
    copy.m_LockMode = h.m_LockMode;
    copy.m_Status = h.m_Status;
    copy.m_SlotCurrent = h.m_SlotCurrent;
  }
  return copy;
}
