/*
 * Adds time budgets to the base section's and manager's flushing and swapping in, measured with a
 * replaceable millisecond clock. A budget counts only when the block count is negative and the
 * budget is not; other calls go straight to the base. Flushing turns the budget into a page count
 * from the last measured speed, while swapping in works in small steps and watches the clock.
 * Create and Open also supply a file I/O object when the caller gives none, and the section then
 * owns it.
 */
#include "VekYTccb.h"

#include <algorithm>

#include "Win32System.h"

namespace {

VekYTccbClockFunc g_Clock = nullptr;

int64_t PlatformMilliseconds() {
  LARGE_INTEGER counter, frequency;
  // Ticks become milliseconds: 25,000,000 ticks at 10,000,000 per second give 2500. Without a
  // usable counter the system tick count serves; callers use only differences between readings.
  if (QueryPerformanceFrequency(&frequency) && QueryPerformanceCounter(&counter)) {
    const int64_t c = (int64_t{counter.HighPart} << 32) | counter.LowPart;
    const int64_t f = (int64_t{frequency.HighPart} << 32) | frequency.LowPart;
    if (f > 0) return c * 1000 / f;
  }
  return GetTickCount();
}

// The flush of one budget: shared by the section and the manager.
template <class Flush, class Sync>
int32_t TimedFlush(int32_t budgetMs, int32_t* speed, int32_t limit, Flush flush, Sync sync) {
  if (budgetMs == 0) return 0;
  // Speed is in pages per second: 50 ms at 400 gives 20 pages. At least one page is asked for, so
  // a tiny budget or a measured speed of 0 still makes progress.
  const int32_t pages = std::max<int32_t>(1, static_cast<int32_t>(int64_t{budgetMs} * std::min(*speed, limit) / 1000));
  const int64_t start = VekYTccbNow();
  const int32_t written = flush(pages);
  if (written <= 0) return written;
  // The sync falls inside the measured time, so the speed includes the cost of the file flush.
  sync();
  const int64_t elapsed = VekYTccbNow() - start;
  // A flush too short to measure keeps the old speed and avoids a division by zero. Writing 20
  // pages in 40 ms stores 500; the limit is applied when the speed is used, not here.
  if (elapsed >= 1) *speed = static_cast<int32_t>(int64_t{written} * 1000 / elapsed);
  return written;
}

}  // namespace

void VekYTccbSetClock(VekYTccbClockFunc clock) { g_Clock = clock; }
int64_t VekYTccbNow() { return g_Clock ? g_Clock() : PlatformMilliseconds(); }

_VEKZRECT VekYTccb::GetValidRect(CRect* rect) const {
  const _VEKZRECT r = VekZTccb::GetValidRect();
  if (rect) {
    rect->left = r.left;
    rect->top = r.top;
    rect->right = r.right;
    rect->bottom = r.bottom;
  }
  return r;
}

VekYTccbSection::~VekYTccbSection() {
  // The buffers go first (the base would do it after this body, with the file I/O gone).
  if (IsOpen())
    Dispose();
  else
    while (GetTccbNum() > 0) DisposeTccb(GetTccb(0));
  delete m_pFileIO;
  m_pFileIO = nullptr;
}

VekZTccb* VekYTccbSection::NewTccb(int32_t id, const char* name) { return new VekYTccb(this, id, name); }

VekYTccbSection* VekYTccbSection::BindFileIO(VekZMemVirtualFileIO* fileIO) {
  // The section deletes the bound object in its destructor, so it must not be deleted elsewhere.
  m_pFileIO = fileIO;
  return this;
}

int32_t VekYTccbSection::FlushDirtyBlock(int32_t count, int32_t budgetMs) {
  if (count >= 0 || budgetMs < 0) return VekZTccbSection::FlushDirtyBlock(count);
  return TimedFlush(
      budgetMs, &m_FlushSpeed, m_SpeedLimit, [&](int32_t pages) { return VekZTccbSection::FlushDirtyBlock(pages); },
      [&] { FlushFileBuffers(); });
}

int32_t VekYTccbSection::SwapInBlock(int32_t count, int32_t budgetMs) {
  if (count >= 0 || budgetMs < 0) return VekZTccbSection::SwapInBlock(count);
  const int64_t start = VekYTccbNow();
  int32_t total = 0;
  for (;;) {
    // The clock is read after each block, so even a budget of 0 swaps in one. An error is returned
    // in place of the total so far.
    const int32_t n = VekZTccbSection::SwapInBlock(1);
    if (n == 0) return total;
    if (n < 0) return n;
    total += n;
    if (VekYTccbNow() - start >= budgetMs) return total;
  }
}

// The casts in Create and Open rely on sections being of this type.
VekZTccbSection* VekYTccbManager::NewTccbSection(VekZMemVirtual* store) { return new VekYTccbSection(store); }

// End runs here while this class's members and overrides still exist; from the base destructor,
// virtual calls would no longer reach them.
VekYTccbManager::~VekYTccbManager() { End(); }

int16_t VekYTccbManager::Init(int32_t residentBytes, VekZMemAlloc* allocator, int32_t, int32_t pageBytes) {
  return VekZTccbManager::Init(residentBytes, allocator ? allocator : &m_Alloc, residentBytes, pageBytes);
}

VekZTccbSection* VekYTccbManager::Create(uint64_t initialBytes, const char* name, const VekZFileSpecify& spec,
                                         VekZMemVirtualFileIO* fileIO, uint64_t reserveBytes) {
  // Only an object made here is bound to the section or deleted on failure; one passed in stays
  // with the caller.
  VekYTccbFileIO* own = fileIO ? nullptr : new VekYTccbFileIO;
  VekZTccbSection* s = VekZTccbManager::Create(initialBytes, name, spec, fileIO ? fileIO : own, reserveBytes);
  if (!s) {
    delete own;
    return nullptr;
  }
  if (own) static_cast<VekYTccbSection*>(s)->BindFileIO(own);
  return s;
}

VekZTccbSection* VekYTccbManager::Open(const char* name, const VekZFileSpecify& spec, VekZMemVirtualFileIO* fileIO,
                                       uint64_t reserveBytes) {
  VekYTccbFileIO* own = fileIO ? nullptr : new VekYTccbFileIO;
  VekZTccbSection* s = VekZTccbManager::Open(name, spec, fileIO ? fileIO : own, reserveBytes);
  if (!s) {
    delete own;
    return nullptr;
  }
  if (own) static_cast<VekYTccbSection*>(s)->BindFileIO(own);
  return s;
}

int32_t VekYTccbManager::FlushDirtyBlock(int32_t count, int32_t budgetMs) {
  if (count >= 0 || budgetMs < 0) return VekZTccbManager::FlushDirtyBlock(count);
  return TimedFlush(
      budgetMs, &m_FlushSpeed, m_SpeedLimit, [&](int32_t pages) { return VekZTccbManager::FlushDirtyBlock(pages); },
      [&] { FlushFileBuffers(); });
}

int32_t VekYTccbManager::SwapInBlock(int32_t count, int32_t budgetMs) {
  if (count >= 0 || budgetMs < 0) return VekZTccbManager::SwapInBlock(count);
  if (budgetMs == 0) return 0;
  // The step is a block count taken from the budget: 50 ms gives 5 blocks between clock readings,
  // 4 ms gives 1. The time can therefore overrun by up to one step.
  const int32_t step = std::max(1, budgetMs / 10);
  const int64_t start = VekYTccbNow();
  int32_t total = 0;
  do {
    const int32_t n = VekZTccbManager::SwapInBlock(step);
    if (n == 0) break;
    if (n < 0) return n;
    total += n;
  } while (VekYTccbNow() - start < budgetMs);
  return total;
}
