// A region: a set of pixels held as an ordered list of integer rectangles, with its own spin
// lock taken around every single access (count, one rectangle, one insertion or removal).
// Operations made of several accesses are not atomic as a whole: callers serialise changes
// of one region themselves. The list owns its rectangles.
#pragma once

#include <cstdint>
#include "VekZGeom.h"
#include "VekZListMT.h"
#include "VekZSemaphore.h"

// One rectangle of a region.
class VekZRectListElement : public VekZListElement {
 public:
  explicit VekZRectListElement(const _VEKZRECT& r) : m_rect(r) {}
  ~VekZRectListElement() override = default;

  _VEKZRECT m_rect;
};

class VekZRectList : private VekZListMT {
 public:
  VekZRectList() = default;
  // A list holding r (appended even when empty).
  explicit VekZRectList(const _VEKZRECT& r);
  VekZRectList(const VekZRectList& other);
  VekZRectList& operator=(const VekZRectList& other);
  ~VekZRectList() override;

  int32_t GetCount() const;
  // A copy of the rectangle at the index, or (0, 0, 0, 0) when there is none.
  _VEKZRECT Get(int32_t index) const;
  // Appends r; returns the new count.
  int32_t InsBottom(const _VEKZRECT& r);
  // Removes the first rectangle and returns it; (0, 0, 0, 0) when the list is empty.
  _VEKZRECT DelTop();
  void DelAll();

  // Adds the pixels of r not yet covered, as disjoint pieces at the end; the rectangles
  // already there are kept as they are.
  void AddRect(const _VEKZRECT& r);
  // Removes the pixels of x: each rectangle is replaced by its pieces outside x.
  void ExcludeRect(const _VEKZRECT& x);
  void ExcludeRect(const VekZRectList& other);

  // Bounding rectangle of all rectangles ((0, 0, 0, 0) for an empty list; a running bound
  // that turns empty restarts from (0, 0, 0, 0)).
  static _VEKZRECT CalcIncludeRect(const VekZRectList& list);
  // dst becomes a disjoint, merged decomposition of the union of src's rectangles (a single
  // (0, 0, 0, 0) for an empty union). Returns 0, or -1 when dst is null.
  static int16_t Unite(VekZRectList* dst, const VekZRectList& src);
  // The largest rectangle of the union's decomposition (first on ties; (0, 0, 0, 0) if none).
  static _VEKZRECT CalcInsideRect(const VekZRectList& list);
  // True when r lies entirely inside the union of the list's rectangles (false when empty).
  static bool IsInsideRect(const VekZRectList& list, const _VEKZRECT& r);

 private:
  // Held around each single access so that a rectangle is copied before another thread can
  // unlink and delete its element; taken before the list's own lock.
  mutable VekZSemaphore m_lock;
};
