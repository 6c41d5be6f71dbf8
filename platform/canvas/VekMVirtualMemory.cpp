/*
 * Keeps each object's blocks in its own temporary file and holds in memory only those that fit in
 * one pool shared by all objects. Lock brings a block in, dropping the least recently locked one
 * first when the pool is full. Dirty only marks a block; Flush, Purge or the idle call writes it
 * to the file later. A circular history list over all objects, headed by s_firstHistInfo, supplies
 * the drop order, with one item for each block in memory. A pool must be installed before the
 * first object is made, and the generation counter tells objects that their pool has been
 * replaced.
 */
#include "VekMVirtualMemory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "PosixStandIn.h"
#include "VekMFileUtil.h"
#include "VekYFileGuard.h"
#include "VekYFolderRegistry.h"

namespace {
// s_allocator hands out the blocks and s_allocatorForHist the list items. The two are set and
// deleted together, so testing the first is enough.
VekMSimpleAllocator* s_allocator = nullptr;
VekMSimpleAllocator* s_allocatorForHist = nullptr;
VekMVirtualMemory::SHistInfo* s_firstHistInfo = nullptr;
int16_t s_baseVRefNum = 0;
int32_t s_baseDirID = 0;
uint32_t s_fileSerialNumber = 0;
std::vector<std::string> s_temporaryFiles;
// Advanced by every install and uninstall: an object whose pool is gone leaves its blocks
// and history items alone.
uint64_t s_poolGeneration = 1;

// The list items lie in the history pool, so the list head must be cleared with it. Raising the
// generation makes Lock return null for surviving objects and keeps their destructor from freeing
// into deleted pools.
void DestroyPools() {
  delete s_allocator;
  delete s_allocatorForHist;
  s_allocator = nullptr;
  s_allocatorForHist = nullptr;
  s_firstHistInfo = nullptr;
  ++s_poolGeneration;
}

// The base folder's path; empty when it cannot be had.
std::string VmBaseFolderPath() {
  if (s_baseVRefNum == 0 && s_baseDirID == 0) return vekyplatform::PrivateWorkFolder();
  FSRef folder;
  if (!VekYFolderRegistry::GetFolderRef(s_baseVRefNum, s_baseDirID, &folder) || !folder.isFolder) {
    return std::string();
  }
  return folder.path;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Class-wide

void VekMVirtualMemory::InstallMemoryAllocator(VekMSimpleAllocator* pool) {
  if (s_allocator) DestroyPools();
  RemoveAllTemporaryFile();
  // One history item for every block of the pool. When that cannot be had the pool is
  // deleted (it was handed over) and nothing is installed.
  VekMSimpleAllocator* history = nullptr;
  if (pool) {
    try {
      history = new VekMSimpleAllocator(uint32_t(sizeof(SHistInfo)), pool->GetBlockCount(), false);
    } catch (...) {
      delete pool;
      throw;
    }
  }
  // The globals are set only once both pools exist, so a throw above leaves no pool without its
  // history. A null pool leaves both null.
  s_allocator = pool;
  s_allocatorForHist = history;
  s_firstHistInfo = nullptr;
  ++s_poolGeneration;
}

void VekMVirtualMemory::UninstallMemoryAllocator() {
  if (s_allocator) DestroyPools();
  RemoveAllTemporaryFile();
}

void VekMVirtualMemory::SetBaseFolder(int16_t vRefNum, int32_t dirID) {
  s_baseVRefNum = vRefNum;
  s_baseDirID = dirID;
}

int32_t VekMVirtualMemory::GetMaxBlockSize() { return GetVolumeFreeBytes(s_baseVRefNum); }

void VekMVirtualMemory::RemoveAllTemporaryFile() {
  // An unlinked file that is still open loses only its name; its bytes stay reachable through the
  // descriptor until that is closed.
  for (const std::string& path : s_temporaryFiles) ::unlink(path.c_str());
  s_temporaryFiles.clear();
}

uint32_t VekMVirtualMemory::GetPoolBlockSize() { return s_allocator ? s_allocator->GetBlockSize() : 0; }

bool VekMVirtualMemory::CreateAndGetTemporaryFile(std::string& path, bool /*dataOnly*/, int* fd) {
  // The number is used up even when the call fails later, so a serial is not tried twice in a row.
  const uint32_t serial = s_fileSerialNumber++;
  const std::string folder = VmBaseFolderPath();
  if (folder.empty()) return false;
  // The name keeps its carriage return and number; mkstemp adds a unique ending and makes
  // the file (mode 0600) only where no file of that name is, so nothing there is ever lost.
  char name[48];
  // The longest serial has ten digits, which makes 29 characters and the terminator, well inside
  // the 48 bytes.
  std::snprintf(name, sizeof name, "\rCanvasTemp#%u.XXXXXX", unsigned(serial));
  std::string pattern = sysposix::JoinPath(folder, name);
  // mkstemp overwrites the six X characters in place, so it needs a writable, terminated copy; the
  // final path is read back from this buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int made = ::mkstemp(buffer.data());
  if (made < 0) return false;
  ::fcntl(made, F_SETFD, FD_CLOEXEC);
  path.assign(buffer.data());
  s_temporaryFiles.push_back(path);
  if (fd) {
    *fd = made;
  } else {
    ::close(made);
  }
  return true;
}

VekMVirtualMemory* VekMVirtualMemory::CreateFromStream(LStream& stream) {
  uint32_t size = 0, count = 0;
  stream >> size >> count;
  // The product is taken in 64 bits: 65536 blocks of 65536 bytes would wrap to 0 in 32 bits and
  // pass the length check below.
  const uint64_t bytes = uint64_t(size) * count;
  const uint64_t left = uint64_t(std::max(stream.GetLength() - stream.GetMarker(), 0));
  if (size != GetPoolBlockSize()) {
    // Another block size: stepped over, as far as the stream goes.
    stream.SetMarker(int32_t(std::min<uint64_t>(bytes, left)), fsFromMark);
    return nullptr;
  }
  // The blocks must be in the stream before a file is made for them.
  if (bytes > left) throw LException(eofErr);
  // Until release, the unique_ptr deletes the partly filled object, and with it the file, if a
  // read or write throws.
  std::unique_ptr<VekMVirtualMemory> vm(new VekMVirtualMemory(count));
  std::vector<uint8_t> buffer(size);
  for (uint32_t i = 0; i < count; ++i) {
    stream.ReadBlock(buffer.data(), int32_t(size));
    // A transfer of zero bytes sets no errno, so EIO is used when errno is zero.
    if (!vm->WriteBlockAt(i, buffer.data())) throw LException(sysposix::MacErrorFromErrno(errno ? errno : EIO));
  }
  return vm.release();
}

bool VekMVirtualMemory::AutoPurge() {
  if (!s_firstHistInfo) return false;
  // In the circular list the head's prev is the tail, the least recently locked block. With a
  // single item that is the head itself.
  SHistInfo* last = s_firstHistInfo->prev;
  return last->owner->Purge(last->index);
}

// ---------------------------------------------------------------------------------------
// Construction

VekMVirtualMemory::TemporaryFile VekMVirtualMemory::MakeTemporaryFile() {
  // Checked before the file is made, so a missing pool leaves no file behind. The private
  // constructor also relies on this when it asks s_allocator for the block size.
  if (!s_allocator) throw LException(kPPErrNilP);
  TemporaryFile file{std::string(), -1};
  if (!CreateAndGetTemporaryFile(file.path, true, &file.fd)) throw LException(kPPErrAssert);
  return file;
}

// The file has to exist before the LFile base is given its path, so it is made first and passed on
// to the private constructor.
VekMVirtualMemory::VekMVirtualMemory(uint32_t blockCount) : VekMVirtualMemory(blockCount, MakeTemporaryFile()) {}

VekMVirtualMemory::VekMVirtualMemory(uint32_t blockCount, TemporaryFile file)
    : LFile(file.path.c_str()),
      m_blockCount(blockCount),
      m_blockSize(s_allocator->GetBlockSize()),
      m_fd(file.fd),
      m_poolGeneration(s_poolGeneration) {
  // When this throws only the bases are destroyed: the descriptor is closed here, and the
  // file stays recorded for RemoveAllTemporaryFile.
  try {
    // Lengthening the file makes unwritten blocks read as zeros; without it their first Lock would
    // meet the end of the file and fail. Three blocks of 4096 bytes give 12288.
    if (::ftruncate(m_fd, off_t(uint64_t(blockCount) * m_blockSize)) != 0) {
      throw LException(sysposix::MacErrorFromErrno(errno));
    }
    m_blocks.resize(blockCount);
  } catch (...) {
    ::close(m_fd);
    throw;
  }
  StartIdling();
}

VekMVirtualMemory::~VekMVirtualMemory() {
  StopIdling();
  // Blocks and items go back only to the pool they came from. Dirty blocks are not written, since
  // the file is deleted just below.
  if (m_poolGeneration == s_poolGeneration) {
    RemoveHist();
    for (BlockEntry& e : m_blocks) {
      if (e.memory) s_allocator->Free(e.memory);
      e.memory = nullptr;
    }
  }
  m_blocks.clear();
  if (m_fd >= 0) {
    ::close(m_fd);
    ::unlink(GetPath().c_str());
  }
}

// ---------------------------------------------------------------------------------------
// Blocks

void VekMVirtualMemory::CheckIndex(uint32_t block) const {
  if (block >= m_blockCount) throw LException(kPPErrAssert);
}

bool VekMVirtualMemory::ReadBlockAt(uint32_t block, void* to) const {
  uint8_t* p = static_cast<uint8_t*>(to);
  uint64_t offset = uint64_t(block) * m_blockSize;
  size_t left = m_blockSize;
  // Short transfers are continued: for block 2 of 4096 bytes the offset starts at 8192, and after
  // 1000 bytes the next read asks for 3096 at 9192. An interrupted call is repeated; end of file
  // counts as failure.
  while (left > 0) {
    const ssize_t n = ::pread(m_fd, p, left, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += uint64_t(n);
    left -= size_t(n);
  }
  return true;
}

bool VekMVirtualMemory::WriteBlockAt(uint32_t block, const void* from) const {
  const uint8_t* p = static_cast<const uint8_t*>(from);
  uint64_t offset = uint64_t(block) * m_blockSize;
  size_t left = m_blockSize;
  while (left > 0) {
    const ssize_t n = ::pwrite(m_fd, p, left, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += uint64_t(n);
    left -= size_t(n);
  }
  return true;
}

void* VekMVirtualMemory::Lock(uint32_t block) {
  CheckIndex(block);
  BlockEntry& e = m_blocks[block];
  if (e.memory) {
    // The lock is a flag, not a count: one Unlock ends any number of Lock calls.
    e.locked = 1;
    FrontHistItem(block);
    return e.memory;
  }
  if (!s_allocator || m_poolGeneration != s_poolGeneration) return nullptr;
  if (s_allocator->GetUsedCount() >= s_allocator->GetBlockCount() && s_firstHistInfo) {
    AutoPurge();  // only the least recently locked block is tried
  }
  void* memory = s_allocator->Alloc();
  if (!memory) return nullptr;
  // The entry is filled in only after a good read, so a failure just returns the memory and leaves
  // the block as it was.
  if (!ReadBlockAt(block, memory)) {
    s_allocator->Free(memory);
    return nullptr;
  }
  e.memory = memory;
  e.locked = 1;
  AddHistItem(block);
  return memory;
}

void VekMVirtualMemory::Unlock(uint32_t block) {
  CheckIndex(block);
  // The block stays in memory with its place in the history unchanged, but from now on it may be
  // flushed or purged, after which the pointer from Lock is no longer valid.
  m_blocks[block].locked = 0;
}

void VekMVirtualMemory::Dirty(uint32_t block, bool dirty) {
  CheckIndex(block);
  m_blocks[block].dirty = dirty ? 1 : 0;
}

bool VekMVirtualMemory::Flush(uint32_t block) {
  CheckIndex(block);
  BlockEntry& e = m_blocks[block];
  // A locked block is passed over because its holder may still be changing it.
  if (!e.memory || e.locked || !e.dirty) return false;
  if (!WriteBlockAt(block, e.memory)) return false;
  e.dirty = 0;
  return true;
}

bool VekMVirtualMemory::AutoFlush() {
  for (uint32_t i = 0; i < m_blockCount; ++i) {
    // With blocks 2 and 5 waiting, one call writes 2 and the next writes 5. A block whose write
    // fails does not stop the search.
    if (Flush(i)) return true;
  }
  return false;
}

void VekMVirtualMemory::SpendTime(const EventRecord&) { AutoFlush(); }

bool VekMVirtualMemory::Purge(uint32_t block) {
  CheckIndex(block);
  BlockEntry& e = m_blocks[block];
  if (!e.memory || e.locked) return false;
  // Flush also returns false for a clean block, so dirty is tested first. When the write fails the
  // block stays in memory, as its changes exist nowhere else.
  if (e.dirty && !Flush(block)) return false;
  s_allocator->Free(e.memory);
  e.memory = nullptr;
  DeleteHistItem(block);
  return true;
}

void VekMVirtualMemory::Serialize(LStream& stream) const {
  stream << m_blockSize << m_blockCount;
  std::vector<uint8_t> buffer;
  for (uint32_t i = 0; i < m_blockCount; ++i) {
    const BlockEntry& e = m_blocks[i];
    // The memory copy is preferred because it may hold changes the file does not have yet.
    if (e.memory) {
      stream.WriteBlock(e.memory, int32_t(m_blockSize));
      continue;
    }
    buffer.resize(m_blockSize);
    if (!ReadBlockAt(i, buffer.data())) throw LException(sysposix::MacErrorFromErrno(errno ? errno : EIO));
    stream.WriteBlock(buffer.data(), int32_t(m_blockSize));
  }
}

VekMVirtualMemory* VekMVirtualMemory::Duplicate() const {
  try {
    std::unique_ptr<VekMVirtualMemory> copy(new VekMVirtualMemory(m_blockCount));
    // The copy takes its block size from the pool installed now, which may differ from the one
    // this object was made under.
    if (copy->m_blockSize != m_blockSize) return nullptr;
    std::vector<uint8_t> buffer(m_blockSize);
    for (uint32_t i = 0; i < m_blockCount; ++i) {
      const void* from = m_blocks[i].memory;
      if (!from) {
        if (!ReadBlockAt(i, buffer.data())) return nullptr;
        from = buffer.data();
      }
      if (!copy->WriteBlockAt(i, from)) return nullptr;
    }
    return copy.release();
  } catch (...) {
    return nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// History

void VekMVirtualMemory::AddHistItem(uint32_t block) {
  CheckIndex(block);
  auto* item = static_cast<SHistInfo*>(s_allocatorForHist->Alloc());
  if (!item) throw LException(kPPErrNilP);  // never: the history pool is as large as the block pool
  item->owner = this;
  item->index = block;
  // The new item goes between the tail and the old head, then becomes the head. A first item is
  // linked to itself, so next and prev are never null in the list.
  if (s_firstHistInfo) {
    item->next = s_firstHistInfo;
    item->prev = s_firstHistInfo->prev;
    item->prev->next = item;
    s_firstHistInfo->prev = item;
  } else {
    item->next = item->prev = item;
  }
  s_firstHistInfo = item;
  m_blocks[block].hist = item;
}

void VekMVirtualMemory::DeleteHistItem(SHistInfo* item) {
  if (!item) return;
  if (item->next == item) {
    s_firstHistInfo = nullptr;
  } else {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    if (s_firstHistInfo == item) s_firstHistInfo = item->next;
  }
  // The owner's entry is cleared before the item is freed, so that it does not keep a pointer into
  // released memory.
  if (item->owner && item->index < item->owner->m_blockCount) item->owner->m_blocks[item->index].hist = nullptr;
  s_allocatorForHist->Free(item);
}

void VekMVirtualMemory::DeleteHistItem(uint32_t block) { DeleteHistItem(FindHistIndex(block)); }

VekMVirtualMemory::SHistInfo* VekMVirtualMemory::FindHistIndex(uint32_t block) const {
  CheckIndex(block);
  return m_blocks[block].hist;
}

void VekMVirtualMemory::FrontHistItem(uint32_t block) {
  SHistInfo* item = FindHistIndex(block);
  // A block already at the head needs no relinking. Otherwise the order A, B, C becomes C, A, B
  // when C is locked again.
  if (!item || item == s_firstHistInfo) return;
  // Unlink, then put back before the present head (the list is circular).
  item->prev->next = item->next;
  item->next->prev = item->prev;
  item->next = s_firstHistInfo;
  item->prev = s_firstHistInfo->prev;
  item->prev->next = item;
  s_firstHistInfo->prev = item;
  s_firstHistInfo = item;
}

void VekMVirtualMemory::RemoveHist() {
  // Goes through this object's own blocks rather than the shared list, so the items of other
  // objects stay linked.
  for (uint32_t i = 0; i < m_blockCount; ++i) {
    if (m_blocks[i].hist) DeleteHistItem(m_blocks[i].hist);
  }
}
