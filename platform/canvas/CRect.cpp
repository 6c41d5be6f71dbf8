/*
 * Puts the edges of rectangles in order and computes 32-bit intersections and unions by cutting
 * both operands to 16-bit QuickDraw rectangles and widening the result back.
 */
#include "CRect.h"

#include <utility>

namespace {
Rect CutToMacRect(const tagRECT& r) {
  return Rect{int16_t(r.top), int16_t(r.left), int16_t(r.bottom), int16_t(r.right)};
}
}  // namespace

void CRect::NormalizeRect() {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
}

bool CRect::IntersectRect(const tagRECT* a, const tagRECT* b) {
  // Both operands are copied before SetMacRect writes, so a or b may be this same object, as in
  // operator&=.
  Rect ra = CutToMacRect(*a), rb = CutToMacRect(*b), out;
  bool any = ::SectRect(&ra, &rb, &out);
  SetMacRect(out);
  return any;
}

bool CRect::UnionRect(const tagRECT* a, const tagRECT* b) {
  if (!a || !b) return false;
  Rect ra = CutToMacRect(*a), rb = CutToMacRect(*b), out;
  ::UnionRect(&ra, &rb, &out);
  SetMacRect(out);
  return true;
}

Rect* CRect::GetMacRect() const {
  m_macRect = CutToMacRect(*this);
  return &m_macRect;
}

void CRect16::NormalizeRect() {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
}
