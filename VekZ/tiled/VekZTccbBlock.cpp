/*
 * Keeps the sparse map from block coordinates to page handles: a contiguous range of rows, each
 * with its own contiguous range of handles, where -1 marks a place without a page. Setting a
 * handle outside the ranges widens them, and rows move into a larger array without copying their
 * handles. Duplicating a map builds new arrays and shares each page through the store. Nothing
 * here takes a lock; WriteBand holds the buffer's m_Lock around its SetBlock call.
 */
#include "VekZTccbBlock.h"

#include <algorithm>
#include <new>

#include "VekZMemVirtual.h"
#include "VekZStatus.h"
#include "VekZTccb.h"

namespace {

// A count out of range gives null just as a failed allocation does, so callers report both as
// VEKZ_ERR_NO_MEMORY.
int32_t* NewHandles(int64_t count) {
  if (count <= 0 || count > INT32_MAX) return nullptr;
  int32_t* p = new (std::nothrow) int32_t[static_cast<size_t>(count)];
  if (p) std::fill(p, p + count, -1);
  return p;
}

VekZTccbBlockLine* NewLines(int64_t count) {
  if (count <= 0 || count > INT32_MAX) return nullptr;
  return new (std::nothrow) VekZTccbBlockLine[static_cast<size_t>(count)];
}

}  // namespace

// A handle already at x is overwritten, not freed in the store. On failure the row is unchanged.
int16_t VekZTccbBlockLine::SetBlock(int32_t x, int32_t handle) {
  if (m_Count == 0) {
    int32_t* p = NewHandles(1);
    if (!p) return VEKZ_ERR_NO_MEMORY;
    delete[] m_pHandles;
    p[0] = handle;
    m_pHandles = p;
    m_First = x;
    m_Count = 1;
    m_Capacity = 1;
    return 0;
  }
  const int64_t first = m_First;
  const int64_t end = first + m_Count;
  if (x < first) {
    // Growth to the left is exact. With handles at 5 to 7 and x = 2, count is 6, the old handles
    // move to index 3, and indexes 1 and 2 stay -1.
    const int64_t count = end - x;
    int32_t* p = NewHandles(count);
    if (!p) return VEKZ_ERR_NO_MEMORY;
    std::copy(m_pHandles, m_pHandles + m_Count, p + (first - x));
    p[0] = handle;
    delete[] m_pHandles;
    m_pHandles = p;
    m_First = x;
    m_Count = static_cast<int32_t>(count);
    m_Capacity = m_Count;
  } else if (x >= end) {
    const int64_t count = static_cast<int64_t>(x) - first + 1;
    if (count <= m_Capacity) {
      // Entries past the count are -1 already (see NewHandles).
      m_pHandles[count - 1] = handle;
      m_Count = static_cast<int32_t>(count);
      return 0;
    }
    // Needed because room is capped at INT32_MAX: a larger count would pass the allocation and
    // p[count - 1] would lie beyond the array.
    if (count > INT32_MAX) return VEKZ_ERR_NO_MEMORY;
    // Doubling keeps left-to-right filling cheap: a full row of 4 asked for a fifth gets room for
    // 8. If that much cannot be had, the exact count is tried.
    int64_t room = std::min<int64_t>(std::max<int64_t>(count, int64_t{m_Count} * 2), INT32_MAX);
    int32_t* p = NewHandles(room);
    if (!p && room > count) p = NewHandles(room = count);
    if (!p) return VEKZ_ERR_NO_MEMORY;
    std::copy(m_pHandles, m_pHandles + m_Count, p);
    p[count - 1] = handle;
    delete[] m_pHandles;
    m_pHandles = p;
    m_Count = static_cast<int32_t>(count);
    m_Capacity = static_cast<int32_t>(room);
  } else {
    m_pHandles[x - first] = handle;
  }
  return 0;
}

// Moves the array and leaves other empty, so that just one line owns it.
void VekZTccbBlockLine::Take(VekZTccbBlockLine& other) {
  delete[] m_pHandles;
  m_pHandles = other.m_pHandles;
  m_First = other.m_First;
  m_Count = other.m_Count;
  m_Capacity = other.m_Capacity;
  other.m_Capacity = 0;
  other.m_pHandles = nullptr;
  other.m_First = 0;
  other.m_Count = 0;
}

int16_t VekZTccbBlockLine::Dup(VekZMemVirtual* store, const VekZTccbBlockLine& src) {
  if (src.m_Count <= 0) return 0;
  return Dup(store, src, src.m_First, static_cast<int32_t>(static_cast<int64_t>(src.m_First) + src.m_Count - 1));
}

// Here last is inclusive, and the range is cut to what src holds: 12 to 20 of a row holding 10 to
// 14 gives 12 to 14. Handles this line held before are dropped without being freed in the store.
int16_t VekZTccbBlockLine::Dup(VekZMemVirtual* store, const VekZTccbBlockLine& src, int32_t first, int32_t last) {
  const int64_t from = std::max<int64_t>(first, src.m_First);
  const int64_t to = std::min<int64_t>(last, static_cast<int64_t>(src.m_First) + src.m_Count - 1);
  if (src.m_Count <= 0 || from > to) return 0;
  int32_t* p = NewHandles(to - from + 1);
  if (!p) return VEKZ_ERR_NO_MEMORY;
  delete[] m_pHandles;
  m_pHandles = p;
  // The range is set before any page is shared, so after a failure the line holds the shares
  // already made and -1 for the rest.
  m_First = static_cast<int32_t>(from);
  m_Count = static_cast<int32_t>(to - from + 1);
  m_Capacity = m_Count;
  if (VekZTccb::s_bPageRuns.load(std::memory_order_relaxed)) {
    // The row's pages shared as one run; the entries up to a page that cannot be shared
    // are kept, as one share at a time would leave them.
    const int32_t* run = src.m_pHandles + (from - src.m_First);
    const int32_t passed = store->DupRun(run, m_Count);
    std::copy(run, run + passed, p);
    return passed < m_Count ? int16_t{VEKZ_ERR_PAGE_INDEX} : int16_t{0};
  }
  for (int32_t i = 0; i < m_Count; ++i) {
    const int32_t h = src.m_pHandles[from - src.m_First + i];
    if (h < 0) continue;
    const int32_t shared = store->Dup(h);
    if (shared < 0) return static_cast<int16_t>(shared);
    p[i] = shared;
  }
  return 0;
}

int16_t VekZTccbBlock::SetBlock(int32_t x, int32_t y, int32_t handle) {
  if (m_LineCount == 0) {
    VekZTccbBlockLine* lines = NewLines(1);
    if (!lines) return VEKZ_ERR_NO_MEMORY;
    int16_t st = lines[0].SetBlock(x, handle);
    if (st) {
      delete[] lines;
      return st;
    }
    delete[] m_pLines;
    m_pLines = lines;
    m_FirstLine = y;
    m_LineCount = 1;
    return 0;
  }
  const int64_t first = m_FirstLine;
  const int64_t end = first + m_LineCount;
  if (y >= first && y < end) return m_pLines[y - first].SetBlock(x, handle);

  // Grow the rows: the new row is filled first, so a failure leaves the map unchanged.
  const int64_t count = y < first ? end - y : static_cast<int64_t>(y) - first + 1;
  // Rows 4 to 6 with y = 2 give count 5, at 0 and shift 2; row 3 stays empty.
  VekZTccbBlockLine* lines = NewLines(count);
  if (!lines) return VEKZ_ERR_NO_MEMORY;
  const int64_t at = y < first ? 0 : count - 1;
  const int64_t shift = y < first ? first - y : 0;
  int16_t st = lines[at].SetBlock(x, handle);
  if (st) {
    delete[] lines;
    return st;
  }
  // Nothing from here on can fail.
  for (int32_t i = 0; i < m_LineCount; ++i) lines[shift + i].Take(m_pLines[i]);
  delete[] m_pLines;
  m_pLines = lines;
  if (y < first) m_FirstLine = y;
  m_LineCount = static_cast<int32_t>(count);
  return 0;
}

// An empty src returns 0 and leaves this map as it was. A row that fails leaves the rows before it
// duplicated.
int16_t VekZTccbBlock::Dup(VekZMemVirtual* store, const VekZTccbBlock& src) {
  if (src.m_LineCount <= 0) return 0;
  VekZTccbBlockLine* lines = NewLines(src.m_LineCount);
  if (!lines) return VEKZ_ERR_NO_MEMORY;
  Clear();
  m_pLines = lines;
  m_FirstLine = src.m_FirstLine;
  m_LineCount = src.m_LineCount;
  for (int32_t i = 0; i < m_LineCount; ++i) {
    int16_t st = m_pLines[i].Dup(store, src.m_pLines[i]);
    if (st) return st;
  }
  return 0;
}

// c1 and r1 are exclusive. Blocks keep their coordinates: the copy starts at row from, not at 0.
int16_t VekZTccbBlock::Dup(VekZMemVirtual* store, const VekZTccbBlock& src, int32_t c0, int32_t r0, int32_t c1,
                           int32_t r1) {
  const int64_t from = std::max<int64_t>(r0, src.m_FirstLine);
  const int64_t to = std::min<int64_t>(static_cast<int64_t>(r1) - 1, static_cast<int64_t>(src.m_FirstLine) + src.m_LineCount - 1);
  if (src.m_LineCount <= 0 || from > to || c1 <= c0) return 0;
  VekZTccbBlockLine* lines = NewLines(to - from + 1);
  if (!lines) return VEKZ_ERR_NO_MEMORY;
  Clear();
  m_pLines = lines;
  m_FirstLine = static_cast<int32_t>(from);
  m_LineCount = static_cast<int32_t>(to - from + 1);
  for (int32_t i = 0; i < m_LineCount; ++i) {
    int16_t st = m_pLines[i].Dup(store, src.m_pLines[from - src.m_FirstLine + i], c0, c1 - 1);
    if (st) return st;
  }
  return 0;
}
