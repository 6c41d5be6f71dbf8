/*
 * Does set arithmetic on lists of half-open rectangles by cutting them into pieces that do not
 * overlap. AddRect and ExcludeRect cut with CutPieces and change the list itself, while Unite and
 * IsInsideRect subtract rectangles from a working queue with DifferenceStep. Unite also joins
 * pieces again with Merge, and CalcInsideRect picks from its result. m_lock is taken for single
 * element accesses, not for a whole operation.
 */
#include "VekZRectList.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "VekZRect.h"

namespace {

using Guard = VekZStBlock<VekZSemaphore>;

// Pieces of p outside e (e overlapping p), in the order top, left, right, bottom.
template <class Sink>
void CutPieces(const _VEKZRECT& p, const _VEKZRECT& e, Sink&& put) {
  // The top and bottom pieces span p's full width, the side pieces only the shared rows, so no
  // pixel appears twice. Cutting (4, 4, 6, 6) from (0, 0, 10, 10) gives areas 40, 8, 8 and 40,
  // which is 100 less 4.
  const int32_t top = std::max(p.top, e.top), bottom = std::min(p.bottom, e.bottom);
  if (p.top < e.top) put(_VEKZRECT{p.left, p.top, p.right, e.top});
  if (p.left < e.left && e.left < p.right) put(_VEKZRECT{p.left, top, e.left, bottom});
  if (p.left < e.right && e.right < p.right) put(_VEKZRECT{e.right, top, p.right, bottom});
  if (p.top < e.bottom && e.bottom < p.bottom) put(_VEKZRECT{p.left, e.bottom, p.right, p.bottom});
}

// One difference step of the union: every rectangle of t loses the pixels of s.
void DifferenceStep(std::deque<_VEKZRECT>& t, const _VEKZRECT& s) {
  // The count is fixed first, so each old rectangle is taken from the front once and the pieces
  // pushed behind are not cut again. A rectangle wholly inside s pushes nothing and vanishes.
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    const _VEKZRECT r = t.front();
    t.pop_front();
    const bool apart = VekZRect::IsEmpty(r) || VekZRect::IsEmpty(s) ||
                       !(s.left < r.right && r.left < s.right) || s.top >= r.bottom ||
                       r.top >= s.bottom;
    if (apart) {
      t.push_back(r);
      continue;
    }
    if (r.top < s.top) t.push_back({r.left, r.top, r.right, s.top});
    const int32_t top = std::max(r.top, s.top), bottom = std::min(r.bottom, s.bottom);
    if (r.left < s.left) t.push_back({r.left, top, s.left, bottom});
    if (s.right < r.right) t.push_back({s.right, top, r.right, bottom});
    if (s.bottom < r.bottom) t.push_back({r.left, s.bottom, r.right, r.bottom});
  }
}

_VEKZRECT Bound(const _VEKZRECT& a, const _VEKZRECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// Merges neighbouring rectangles that tile their bounding rectangle exactly. Areas are 64-bit:
// a bounding rectangle of 16-bit edges can exceed 32 bits.
std::vector<_VEKZRECT> Merge(std::vector<_VEKZRECT> r) {
  int32_t n = static_cast<int32_t>(r.size());
  std::vector<uint8_t> flag(r.size(), 0);
  int32_t a = 0;
  while (a < n - 1) {
    // Each a is paired with at most the nine entries after it, and the tiles are sought only from
    // 20 before a to 19 after b. This bounds the work, so some possible merges are not found.
    int32_t limit = std::min(a + 10, n);
    int32_t b = a + 1;
    while (b < limit) {
      const _VEKZRECT u = Bound(r[a], r[b]);
      int64_t remaining = VekZRect::Area(u);
      const int32_t from = std::max(a - 20, 0), to = std::min(b + 20, n);
      std::fill(flag.begin() + from, flag.begin() + to, 0);
      int32_t k = 0;
      for (int32_t j = from; j < to && remaining != 0; ++j) {
        if (VekZRect::Contains(u, r[j])) {
          flag[j] = 1;
          ++k;
          // Since the rectangles do not overlap, reaching 0 means they fill u exactly. (0, 0, 2,
          // 4) and (2, 0, 4, 4) leave 16 - 8 - 8 = 0 and merge; with (2, 0, 4, 2) as the second, 4
          // remains and b moves on.
          remaining -= VekZRect::Area(r[j]);
        }
      }
      if (remaining != 0) {
        ++b;
        continue;
      }
      // Up to k entries at or before a may disappear, so a steps back by k and the pairs there are
      // tried again with the union.
      a = std::max(a - k, 0);
      bool inserted = false;
      // Runs downwards so that erasing does not shift the indices still to be visited. flag is
      // edited in step with r to keep both aligned.
      for (int32_t j = to - 1, left = k; j >= from && left > 0; --j) {
        if (!flag[j]) continue;
        r.erase(r.begin() + j);
        flag.erase(flag.begin() + j);
        --left;
        if (j == b) {
          r.insert(r.begin() + b, u);
          flag.insert(flag.begin() + b, 0);
          inserted = true;
        }
      }
      if (!inserted) {  // b lay beyond the scan's stop; keep the union whole all the same
        const int32_t at = std::min<int32_t>(b, static_cast<int32_t>(r.size()));
        r.insert(r.begin() + at, u);
        flag.insert(flag.begin() + at, 0);
      }
      n = static_cast<int32_t>(r.size());
      limit = std::min(a + 10, n);
      b = a + 1;
    }
    ++a;
  }
  return r;
}

}  // namespace

VekZRectList::VekZRectList(const _VEKZRECT& r) { InsBottom(r); }

VekZRectList::VekZRectList(const VekZRectList& other) {
  const int32_t n = other.GetCount();
  for (int32_t i = 0; i < n; ++i) InsBottom(other.Get(i));
}

VekZRectList& VekZRectList::operator=(const VekZRectList& other) {
  if (this == &other) return *this;
  DelAll();
  const int32_t n = other.GetCount();
  for (int32_t i = 0; i < n; ++i) InsBottom(other.Get(i));
  return *this;
}

VekZRectList::~VekZRectList() { DelAll(); }

int32_t VekZRectList::GetCount() const { return GetNum(); }

_VEKZRECT VekZRectList::Get(int32_t index) const {
  Guard g(&m_lock);
  // The rectangle is copied out while the lock is held. An index without an element gives the
  // all-zero rectangle.
  const auto* e = static_cast<const VekZRectListElement*>(VekZListMT::Get(index));
  return e ? e->m_rect : _VEKZRECT{0, 0, 0, 0};
}

int32_t VekZRectList::InsBottom(const _VEKZRECT& r) {
  auto* e = new VekZRectListElement(r);
  Guard g(&m_lock);
  return VekZListMT::InsBottom(e);
}

_VEKZRECT VekZRectList::DelTop() {
  VekZListElement* top;
  {
    Guard g(&m_lock);
    // Once detached, the element can no longer be reached through the list, so it is read and
    // deleted after the lock is released.
    top = DetachTop();
  }
  if (!top) return {0, 0, 0, 0};
  const _VEKZRECT r = static_cast<VekZRectListElement*>(top)->m_rect;
  delete top;
  return r;
}

void VekZRectList::DelAll() {
  const int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i) DelTop();
}

void VekZRectList::AddRect(const _VEKZRECT& r) {
  // Holds the parts of r not yet covered by the list. With (0, 0, 4, 4) stored, adding (2, 0, 6,
  // 4) appends only (4, 0, 6, 4); a fully covered r appends nothing.
  std::deque<_VEKZRECT> work{r};
  const int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const _VEKZRECT e = Get(i);
    // Pieces cut by e go behind the first m entries and meet only the later rectangles.
    const size_t m = work.size();
    for (size_t k = 0; k < m; ++k) {
      const _VEKZRECT p = work.front();
      work.pop_front();
      if (VekZRect::Overlaps(p, e)) {
        CutPieces(p, e, [&](const _VEKZRECT& piece) { work.push_back(piece); });
      } else {
        work.push_back(p);
      }
    }
  }
  for (const _VEKZRECT& piece : work) InsBottom(piece);
}

void VekZRectList::ExcludeRect(const _VEKZRECT& x) {
  // Takes each original entry off the top once and puts what remains at the bottom, so the order
  // is kept and new pieces are not visited again.
  const int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const _VEKZRECT p = DelTop();
    if (VekZRect::Overlaps(p, x)) {
      CutPieces(p, x, [&](const _VEKZRECT& piece) { InsBottom(piece); });
    } else {
      InsBottom(p);
    }
  }
}

void VekZRectList::ExcludeRect(const VekZRectList& other) {
  const int32_t n = other.GetCount();
  for (int32_t i = 0; i < n; ++i) ExcludeRect(other.Get(i));
}

_VEKZRECT VekZRectList::CalcIncludeRect(const VekZRectList& list) {
  const int32_t n = list.GetCount();
  if (n == 0) return {0, 0, 0, 0};
  _VEKZRECT r = list.Get(0);
  for (int32_t i = 1; i < n; ++i) {
    r = Bound(r, list.Get(i));
    if (VekZRect::IsEmpty(r)) r = {0, 0, 0, 0};
  }
  return r;
}

int16_t VekZRectList::Unite(VekZRectList* dst, const VekZRectList& src) {
  if (!dst) return kVekZFailed;
  const _VEKZRECT bound = CalcIncludeRect(src);
  const int32_t n = src.GetCount();
  std::deque<_VEKZRECT> t{bound};
  // First pass: the bound less every source rectangle leaves the area outside the union. The
  // second pass subtracts that from the bound, which leaves the union without overlaps. For (0, 0,
  // 2, 2) and (2, 2, 4, 4), the outside is (2, 0, 4, 2) and (0, 2, 2, 4).
  for (int32_t i = 0; i < n; ++i) DifferenceStep(t, src.Get(i));
  const std::vector<_VEKZRECT> outside = Merge(std::vector<_VEKZRECT>(t.begin(), t.end()));
  t.assign(1, bound);
  for (const _VEKZRECT& s : outside) DifferenceStep(t, s);
  const std::vector<_VEKZRECT> merged = Merge(std::vector<_VEKZRECT>(t.begin(), t.end()));
  // dst is emptied only after src has been read completely, so both may be the same list.
  dst->DelAll();
  for (const _VEKZRECT& r : merged) dst->InsBottom(r);
  return VEKZ_OK;
}

_VEKZRECT VekZRectList::CalcInsideRect(const VekZRectList& list) {
  VekZRectList u;
  Unite(&u, list);
  _VEKZRECT best{0, 0, 0, 0};
  int64_t bestArea = 0;
  const int32_t n = u.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const _VEKZRECT r = u.Get(i);
    // Compares the rectangles Unite produced, not every rectangle that would fit in the union. On
    // equal areas the first one stays.
    if (VekZRect::Area(r) > bestArea) {
      bestArea = VekZRect::Area(r);
      best = r;
    }
  }
  return best;
}

bool VekZRectList::IsInsideRect(const VekZRectList& list, const _VEKZRECT& r) {
  if (VekZRect::IsEmpty(r)) return false;
  std::deque<_VEKZRECT> t{r};
  const int32_t n = list.GetCount();
  // Several rectangles may cover r together: (0, 0, 4, 4) is inside (0, 0, 2, 4) plus (2, 0, 4,
  // 4), because nothing is left after both steps.
  for (int32_t i = 0; i < n; ++i) DifferenceStep(t, list.Get(i));
  return t.empty();
}
