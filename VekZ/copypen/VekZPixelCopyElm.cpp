/*
 * Orders, merges and scales down target pixels that carry weighted source pixels. The two
 * comparison functions define the orders: SortElm arranges the elements by CompareElmData and has
 * ValidateSrcElm sort each copy's sources by CompareSrcData. Prepare4FastDevelop divides all
 * coordinates first and sorts afterwards, because its final pass compares only neighbours when it
 * looks for equal targets and sources.
 */
#include "VekZPixelCopyElm.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Keeps the sign of a difference that does not fit 32 bits: 2000000000 minus -2000000000 is
// 4000000000 and becomes 2147483647, where a plain cut would turn negative and reverse the order.
int32_t Saturate(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

int16_t VekZPixelCopyElm::DelSrcElm(int32_t index) {
  if (index < 0 || index >= m_Src.GetNum()) return -1;
  return m_Src.Del(index) ? 0 : -10203;
}

void VekZPixelCopyElm::CopyInternal(const VekZPixelCopyElm& other) {
  // Without this test DelAll would empty the very list that is to be copied.
  if (this == &other) return;
  m_x = other.m_x;
  m_y = other.m_y;
  m_Src.DelAll();
  m_Src.InsBottom(other.m_Src);
}

int16_t VekZPixelCopyElm::ValidateSrcElm() {
  const int32_t n = m_Src.GetNum();
  if (n < 2) return 0;
  std::vector<_VEKZPIXELCOPY_SOURCE> sources;
  sources.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) sources.push_back(*m_Src.GetValue(i));
  // The sort is stable, so sources at the same position but with different weights keep their
  // order.
  std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
    return CompareSrcData(&a, &b, 0) < 0;
  });
  for (int32_t i = 0; i < n; ++i) *m_Src.GetValue(i) = sources[static_cast<size_t>(i)];
  return 0;
}

int32_t VekZPixelCopyElm::CompareElmData(const void* pa, const void* pb, int32_t) {
  const auto& a = *static_cast<const VekZPixelCopyElm*>(pa);
  const auto& b = *static_cast<const VekZPixelCopyElm*>(pb);
  // Blocks decide before pixels: (10, 5) comes before (50, 0), although its y is greater, because
  // both are in block row 0 and their columns are 0 and 1.
  if (BlockRow(a.m_y) != BlockRow(b.m_y)) return Saturate(int64_t{BlockRow(a.m_y)} - BlockRow(b.m_y));
  if (BlockColumn(a.m_x) != BlockColumn(b.m_x)) return Saturate(int64_t{BlockColumn(a.m_x)} - BlockColumn(b.m_x));
  if (a.m_y != b.m_y) return Saturate(int64_t{a.m_y} - b.m_y);
  return Saturate(int64_t{a.m_x} - b.m_x);
}

int32_t VekZPixelCopyElm::CompareSrcData(const void* pa, const void* pb, int32_t) {
  const auto& a = *static_cast<const _VEKZPIXELCOPY_SOURCE*>(pa);
  const auto& b = *static_cast<const _VEKZPIXELCOPY_SOURCE*>(pb);
  if (a.x != b.x) return Saturate(int64_t{a.x} - b.x);
  return Saturate(int64_t{a.y} - b.y);
}

int16_t VekZPixelCopyElmList::SortElm() {
  const int32_t n = GetNum();
  // These pointers lead into this list's own entries, so the list must stay unchanged until all
  // copies are made.
  std::vector<const VekZPixelCopyElm*> order;
  order.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const VekZPixelCopyElm* e = GetElm(i);
    if (!e) return -1;
    order.push_back(e);
  }
  std::sort(order.begin(), order.end(), [](const VekZPixelCopyElm* a, const VekZPixelCopyElm* b) {
    return VekZPixelCopyElm::CompareElmData(a, b, 0) < 0;
  });
  // Copies in the new order, sources sorted; the old entries then go.
  VekZListTemplate<VekZPixelCopyElm> sorted;
  for (const VekZPixelCopyElm* e : order) {
    sorted.InsBottom(*e);
    sorted.GetValue(sorted.GetNum() - 1)->ValidateSrcElm();
  }
  VekZListTemplate<VekZPixelCopyElm>::operator=(sorted);
  return 0;
}

int16_t VekZPixelCopyElmList::Prepare4FastDevelop(int32_t factor) {
  if (factor < 2) return -2;
  const int32_t n = GetNum();
  for (int32_t i = 0; i < n; ++i) {
    VekZPixelCopyElm* e = GetElm(i);
    if (!e) return -1;
    e->m_x /= factor;
    e->m_y /= factor;
    for (int32_t s = 0; s < e->GetSrcNum(); ++s) {
      VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE* src = e->GetSrc(s);
      if (!src) return -1;
      src->x /= factor;
      src->y /= factor;
    }
  }
  // Division makes different targets equal, such as (10, 4) and (11, 5) with factor 2, both (5,
  // 2), and moves them to other blocks, so the old order no longer holds.
  SortElm();
  const VekZPixelCopyElm* kept = nullptr;
  for (int32_t i = 0; i < GetNum();) {
    VekZPixelCopyElm* e = GetElm(i);
    if (!e) return -1;
    if (kept && kept->m_x == e->m_x && kept->m_y == e->m_y) {
      // The next element now stands at i, so i does not advance.
      Del(i);
      continue;
    }
    for (int32_t s = 1; s < e->GetSrcNum();) {
      VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE* prev = e->GetSrc(s - 1);
      VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE* cur = e->GetSrc(s);
      if (!prev || !cur) return -1;
      if (prev->x == cur->x && prev->y == cur->y) {
        // Adding as unsigned makes the wrap explicit: 30000 + 10000 gives 40000, stored as -25536.
        // The index s stays, so a third equal source is added to the same entry.
        prev->weight = static_cast<int16_t>(static_cast<uint16_t>(prev->weight) + static_cast<uint16_t>(cur->weight));
        e->DelSrcElm(s);
        continue;
      }
      ++s;
    }
    kept = e;
    ++i;
  }
  return 0;
}
