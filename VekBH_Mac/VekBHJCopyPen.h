// The record walk and the difference coding shared by the copy-pen writer and reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "VekZPixelCopyElm.h"
#include "VekZPixelCopyMgr.h"

// The running values of the difference coding: previous x, y, m and the previous sources.
struct VekBHJCopyPenState {
  struct Previous {
    int16_t dx = 0, dy = 0, w = 0;
  };
  int16_t x = 0, y = 0, m = 0;
  std::vector<Previous> sources;
};

// Codes one record's differences: emit(table, difference) for x, y (table 0), m (table 1),
// then per source dx, dy (table 2) and w (table 3). source(k) gives source k's (x, y, w).
template <class Emit, class Source>
void VekBHJCopyPenCode(VekBHJCopyPenState& st, int32_t x32, int32_t y32, int32_t m32, Source source, Emit emit) {
  const int16_t x = static_cast<int16_t>(x32), y = static_cast<int16_t>(y32), m = static_cast<int16_t>(m32);
  emit(0, static_cast<int16_t>(x - st.x));
  emit(0, static_cast<int16_t>(y - st.y));
  emit(1, static_cast<int16_t>(m - st.m));
  st.x = x;
  st.y = y;
  st.m = m;
  if (m <= 0) return;
  if (st.sources.size() < static_cast<size_t>(m)) st.sources.resize(static_cast<size_t>(m));
  for (int32_t k = 0; k < m; ++k) {
    int32_t sx, sy, w;
    source(k, &sx, &sy, &w);
    VekBHJCopyPenState::Previous& p = st.sources[static_cast<size_t>(k)];
    const int16_t dx = static_cast<int16_t>(sx - x32), dy = static_cast<int16_t>(sy - y32);
    emit(2, static_cast<int16_t>(dx - p.dx));
    emit(2, static_cast<int16_t>(dy - p.dy));
    emit(3, static_cast<int16_t>(static_cast<int16_t>(w) - p.w));
    p.dx = dx;
    p.dy = dy;
    p.w = static_cast<int16_t>(w);
  }
}

// The records of a list, in order: visit(x, y, m, source) per element; false when an element
// cannot be reached.
template <class Visit>
bool VekBHJCopyPenWalk(const VekZPixelCopyElmList& list, Visit visit, std::vector<uint16_t>*) {
  for (int32_t i = 0; i < list.GetNum(); ++i) {
    const VekZPixelCopyElm* e = list.GetElm(i);
    if (!e) return false;
    const int32_t m = e->GetSrcNum();
    bool whole = true;
    visit(e->m_x, e->m_y, m, [e, &whole](int32_t k, int32_t* sx, int32_t* sy, int32_t* w) {
      const VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE* s = e->GetSrc(k);
      if (!s) whole = false;
      *sx = s ? s->x : 0;
      *sy = s ? s->y : 0;
      *w = s ? s->weight : 0;
    });
    if (!whole) return false;
  }
  return true;
}

// The records of a fast-access table, blocks row by row, each block's records as packed;
// false for a block or record outside the data. counts (when given) gets each block's
// record count.
template <class Visit>
bool VekBHJCopyPenWalk(const VekZPixelCopyMgr::VekZPixelCopyFastAccess& t, Visit visit, std::vector<uint16_t>* counts) {
  const int64_t blocks = int64_t{t.m_Columns} * t.m_Rows;
  if (t.m_Columns < 0 || t.m_Rows < 0 || blocks > t.m_Table.GetCount()) return false;
  const uint8_t* data = t.GetStream();
  const int64_t size = t.GetStreamSize();
  const int32_t* index = t.m_Table.GetPtr();
  auto i16 = [data](int64_t at) {
    int16_t v;
    std::memcpy(&v, data + at, 2);
    return static_cast<int32_t>(v);
  };
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t offset = index[b];
    if (offset == -1) continue;
    if (offset < 0 || offset + 16 > size) return false;
    int32_t count;
    std::memcpy(&count, data + offset, 4);
    if (count < 0 || count > 65535) return false;
    if (counts) counts->push_back(static_cast<uint16_t>(count));
    int64_t at = offset + 16;
    for (int32_t r = 0; r < count; ++r) {
      if (at + 6 > size) return false;
      const int32_t x = i16(at), y = i16(at + 2), m = i16(at + 4);
      const int64_t sources = at + 6;
      const int64_t used = m > 0 ? 6 * int64_t{m} : 0;
      if (sources + used > size) return false;
      visit(x, y, m, [&](int32_t k, int32_t* sx, int32_t* sy, int32_t* w) {
        *sx = i16(sources + 6 * k);
        *sy = i16(sources + 6 * k + 2);
        *w = i16(sources + 6 * k + 4);
      });
      at = sources + used;
    }
  }
  return true;
}
