/*
 * Keeps a list of tiled-buffer sections, each backed by a paged store that m_VirtualManager makes.
 * Init has to succeed before Create or Open can return a section; both make the store first, wrap
 * it in a section and enter that in the list. Close and Dispose take the section out of the list,
 * part it from its store and delete it, so the caller's pointer is dead afterwards. The block and
 * file flushes walk the list from its end to its start.
 */
#include "VekZTccbManager.h"

#include <cstring>
#include <string>

#include "VekZMemVirtualFileIO.h"
#include "VekZStatus.h"
#include "VekZString.h"
#include "VekZTccbSection.h"

namespace {

// Rounds up to whole pages: 10000 bytes in 4096-byte pages give 14095 / 4096 = 3. A page size of 0
// gives 0 pages instead of a division by zero.
int32_t PagesFor(uint64_t bytes, uint32_t pageBytes) {
  const uint64_t pages = pageBytes ? (bytes + pageBytes - 1) / pageBytes : 0;
  return static_cast<int32_t>(pages);
}

// The file specification named after the section.
VekZFileSpecify Named(const VekZFileSpecify& spec, const char* name) {
  VekZFileSpecify named(spec);
  named.SetName(name);
  return named;
}

}  // namespace

VekZTccbSection* VekZTccbManager::NewTccbSection(VekZMemVirtual* store) { return new VekZTccbSection(store); }

VekZTccbManager::~VekZTccbManager() { End(); }

int16_t VekZTccbManager::Init(int32_t residentBytes, VekZMemAlloc* allocator, int32_t, int32_t pageBytes) {
  // The page size divides below, so zero and negative sizes are turned away first.
  if (pageBytes <= 0) return VEKZ_ERR_BAD_ARGUMENT;
  // Widened to 64 bits because adding pageBytes - 1 to a size near INT32_MAX would overflow 32
  // bits.
  const int64_t pages = residentBytes >= 0 ? (static_cast<int64_t>(residentBytes) + pageBytes - 1) / pageBytes
                                           : residentBytes / pageBytes;
  return m_VirtualManager.Init(static_cast<uint32_t>(pageBytes), static_cast<uint32_t>(pages), allocator);
}

// One page per 64 reserved, held within 1 to 1024: 6400 reserved pages give 100, 63 give 1 and
// 100000 give 1024.
int32_t VekZTccbManager::GrowthStep(int32_t reservePages) {
  if (reservePages < 0) return 1;
  const int32_t step = reservePages / 64;
  return step < 1 ? 1 : (step > 1024 ? 1024 : step);
}

VekZTccbSection* VekZTccbManager::Enter(VekZTccbSection* section, VekZMemVirtual* store) {
  (void)store;
  m_Sections.InsBottom(section);
  return section;
}

VekZTccbSection* VekZTccbManager::Create(uint64_t initialBytes, const char* name, const VekZFileSpecify& spec,
                                         VekZMemVirtualFileIO* fileIO, uint64_t reserveBytes) {
  if (!m_VirtualManager.IsInitialized() || !VekZTccbSection::IsValidName(name)) return nullptr;
  const VekZFileSpecify named = Named(spec, name);
  const uint32_t page = m_VirtualManager.GetPageSize();
  const int32_t initial = PagesFor(initialBytes, page), reserve = PagesFor(reserveBytes, page);
  VekZMemVirtual* store = m_VirtualManager.Create(initial, named, fileIO, GrowthStep(reserve), reserve);
  if (!store) return nullptr;
  VekZTccbSection* section = NewTccbSection(store);
  if (!section) {
    // The store was created just above and no section holds it, so it is disposed of here, or it
    // would stay behind in m_VirtualManager.
    m_VirtualManager.Dispose(store);
    return nullptr;
  }
  section->Create(name, named);
  return Enter(section, store);
}

VekZTccbSection* VekZTccbManager::Open(const char* name, const VekZFileSpecify& spec, VekZMemVirtualFileIO* fileIO,
                                       uint64_t reserveBytes) {
  if (!m_VirtualManager.IsInitialized() || !VekZTccbSection::IsValidName(name)) return nullptr;
  const VekZFileSpecify named = Named(spec, name);
  const int32_t reserve = PagesFor(reserveBytes, m_VirtualManager.GetPageSize());
  VekZMemVirtual* store = m_VirtualManager.Open(named, fileIO, GrowthStep(reserve), reserve);
  if (!store) return nullptr;
  VekZTccbSection* section = NewTccbSection(store);
  if (!section || section->Open(name, named) != 0) {
    delete section;
    // The files stay as they were: the store is closed, not disposed of.
    m_VirtualManager.Close(store);
    return nullptr;
  }
  return Enter(section, store);
}

// A negative index picks the last section in the list; an empty list or an index past the end
// gives null.
VekZTccbSection* VekZTccbManager::GetSection(int32_t index) const {
  const int32_t n = m_Sections.GetNum();
  if (index < 0) index = n - 1;
  if (index < 0 || index >= n) return nullptr;
  return static_cast<VekZTccbSection*>(m_Sections.Get(index));
}

VekZTccbSection* VekZTccbManager::GetSection(const char* name) const {
  if (!name) return nullptr;
  for (int32_t i = 0; i < m_Sections.GetNum(); ++i) {
    auto* s = static_cast<VekZTccbSection*>(m_Sections.Get(i));
    if (s && std::strcmp(s->GetName(), name) == 0) return s;
  }
  return nullptr;
}

// Compares addresses only, so a pointer that isn't listed is refused before Close or Dispose calls
// anything on it.
bool VekZTccbManager::Unlink(VekZTccbSection* section) {
  for (int32_t i = m_Sections.GetNum() - 1; i >= 0; --i)
    if (m_Sections.Get(i) == static_cast<VekZListElement*>(section)) {
      m_Sections.Remove(section);
      return true;
    }
  return false;
}

int16_t VekZTccbManager::Close(VekZTccbSection* section) {
  if (!section || !Unlink(section)) return VEKZ_ERR_TCCB_NOT_LISTED;
  VekZMemVirtual* store = section->GetStore();
  int16_t closed = store ? m_VirtualManager.Close(store) : 0;
  section->ForgetStore();
  int16_t st = section->FlushAll();
  section->DropAll(false);  // the store is gone: nothing is given back
  section->m_bOpen = 0;
  delete section;
  // A failure to close the store outranks the flush status.
  return closed ? closed : st;
}

// The section disposes of its contents while it still has its store; the pointer is fetched before
// ForgetStore because the store itself goes last. The status returned is the section's.
int16_t VekZTccbManager::Dispose(VekZTccbSection* section) {
  if (!section || !Unlink(section)) return VEKZ_ERR_TCCB_NOT_LISTED;
  int16_t st = section->Dispose();
  VekZMemVirtual* store = section->GetStore();
  section->ForgetStore();
  if (store) m_VirtualManager.Dispose(store);
  delete section;
  return st;
}

// Sections still listed are disposed of, not closed. Dispose unlinks its section first, so index 0
// is a new one on each pass and the loop ends.
int16_t VekZTccbManager::End() {
  while (m_Sections.GetNum() > 0) Dispose(static_cast<VekZTccbSection*>(m_Sections.Get(0)));
  if (!m_VirtualManager.IsInitialized()) return 0;
  return m_VirtualManager.End();
}

// A negative count means no limit. Otherwise count is a budget shared across sections: with 10, if
// the first flushes 4, the next is asked for 6. A negative result from a section is returned at
// once in place of the total.
int32_t VekZTccbManager::FlushDirtyBlock(int32_t count) {
  int32_t total = 0;
  for (int32_t i = m_Sections.GetNum() - 1; i >= 0; --i) {
    if (count >= 0 && total >= count) return total;
    auto* s = static_cast<VekZTccbSection*>(m_Sections.Get(i));
    const int32_t n = s->FlushDirtyBlock(count >= 0 ? count - total : -1);
    if (n < 0) return n;
    total += n;
  }
  return total;
}

// Shares out count as FlushDirtyBlock does; 0 returns before any section is asked.
int32_t VekZTccbManager::SwapInBlock(int32_t count) {
  int32_t total = 0;
  for (int32_t i = m_Sections.GetNum() - 1; i >= 0; --i) {
    if (count >= 0 && total >= count) return total;
    auto* s = static_cast<VekZTccbSection*>(m_Sections.Get(i));
    const int32_t n = s->SwapInBlock(count >= 0 ? count - total : -1);
    if (n < 0) return n;
    total += n;
  }
  return total;
}

// Stops at the first failure, leaving sections nearer the start of the list unflushed.
int16_t VekZTccbManager::FlushFileBuffers() {
  for (int32_t i = m_Sections.GetNum() - 1; i >= 0; --i) {
    int16_t st = static_cast<VekZTccbSection*>(m_Sections.Get(i))->FlushFileBuffers();
    if (st) return st;
  }
  return 0;
}
