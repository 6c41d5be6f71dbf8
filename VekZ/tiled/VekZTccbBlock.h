// The block map of a tiled buffer: rows of page handles, each row a run of block columns.
// A negative handle (always -1) stands for a block without a page of its own, and so does
// every block outside the rows or outside its row's run. The map only grows.
//
// Not thread-safe: the owning buffer changes it only under its lock.
#pragma once

#include <cstdint>

class VekZMemVirtual;

class VekZTccbBlockLine {
 public:
  VekZTccbBlockLine() = default;
  ~VekZTccbBlockLine() { delete[] m_pHandles; }
  VekZTccbBlockLine(const VekZTccbBlockLine&) = delete;
  VekZTccbBlockLine& operator=(const VekZTccbBlockLine&) = delete;

  // The handle of block column x, or -1.
  int32_t GetBlock(int32_t x) const {
    int64_t i = static_cast<int64_t>(x) - m_First;
    if (i < 0 || i >= m_Count) return -1;
    return m_pHandles[i] < 0 ? -1 : m_pHandles[i];
  }
  // Enters the handle, growing the run: 0, or -10003 when the run cannot grow (the row is
  // unchanged).
  int16_t SetBlock(int32_t x, int32_t handle);
  // This (empty) row becomes a copy of the source with every page shared (the store's Dup).
  // The store's status on a failing Dup, -10003 without memory.
  int16_t Dup(VekZMemVirtual* store, const VekZTccbBlockLine& src);
  // The same for the columns first to last (inclusive) of the source.
  int16_t Dup(VekZMemVirtual* store, const VekZTccbBlockLine& src, int32_t first, int32_t last);

  // Moves the entries of another row into this one (the other becomes empty).
  void Take(VekZTccbBlockLine& other);

  int32_t m_First = 0;
  int32_t m_Count = 0;
  int32_t* m_pHandles = nullptr;  // owned, m_Count entries (room for m_Capacity)
  // Entries allocated: a run growing to the right, as rows are written left to right, takes
  // room for twice its entries instead of one more at a time.
  int32_t m_Capacity = 0;
};

class VekZTccbBlock {
 public:
  VekZTccbBlock() = default;
  ~VekZTccbBlock() { delete[] m_pLines; }
  VekZTccbBlock(const VekZTccbBlock&) = delete;
  VekZTccbBlock& operator=(const VekZTccbBlock&) = delete;

  // The handle of block (x, y), or -1.
  int32_t GetBlock(int32_t x, int32_t y) const {
    int64_t i = static_cast<int64_t>(y) - m_FirstLine;
    if (i < 0 || i >= m_LineCount) return -1;
    return m_pLines[i].GetBlock(x);
  }
  // Enters the handle, growing the map: 0, or -10003 when it cannot grow (map unchanged).
  int16_t SetBlock(int32_t x, int32_t y, int32_t handle);
  // This (empty) map becomes a copy of the source with every page shared.
  int16_t Dup(VekZMemVirtual* store, const VekZTccbBlock& src);
  // The same for the blocks of columns [c0, c1) and rows [r0, r1) of the source.
  int16_t Dup(VekZMemVirtual* store, const VekZTccbBlock& src, int32_t c0, int32_t r0, int32_t c1, int32_t r1);
  // Forgets every row (nothing is given back to the store).
  void Clear() {
    delete[] m_pLines;
    m_pLines = nullptr;
    m_FirstLine = 0;
    m_LineCount = 0;
  }

  int32_t m_FirstLine = 0;
  int32_t m_LineCount = 0;
  VekZTccbBlockLine* m_pLines = nullptr;  // owned, m_LineCount rows
};
