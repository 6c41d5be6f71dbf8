/*
 * Implements a polygon as an owning list of vertex elements, with copying, bounds, shifting and
 * record input and output. Loops follow m_pNext for exactly the counted number of elements and
 * cast each to VekZPolygon2Element, so no other element type may be in the list. The container
 * forms run the stream forms inside the container's session.
 */
#include "VekZPolygon2.h"

#include <vector>

#include "VekZAlloc.h"
#include "VekZRecordStream.h"
#include "VekZRectW.h"

VekZPolygon2::VekZPolygon2(const VekZPolygon2& other) : VekZList() {
  // Set before the assignment below links elements, so the copies are owned like those of a
  // default-constructed polygon.
  m_bDeleteElements = 1;
  *this = other;
}

VekZPolygon2& VekZPolygon2::operator=(const VekZPolygon2& other) {
  if (this == &other) return *this;
  DelAll();
  const int32_t n = other.GetCount();
  const VekZListElement* e = other.GetFirst();
  for (int32_t i = 0; i < n; ++i, e = e->m_pNext) {
    InsBottom(static_cast<const VekZPolygon2Element*>(e)->m_Vertex);
  }
  return *this;
}

VekZPolygon2::~VekZPolygon2() {
  while (DelTop()) {
  }
}

int32_t VekZPolygon2::InsBottom(const _VEKZVECTOR2& p) {
  return VekZList::InsBottom(new VekZPolygon2Element(p));
}

_VEKZRECTW VekZPolygon2::GetIncludeRectW() const {
  const int32_t n = GetCount();
  std::vector<_VEKZVECTOR2> points;
  // The vertices are copied into an array because CalcIncludeRect takes contiguous points. An
  // empty polygon or a failed allocation gives the all-zero rectangle.
  if (n <= 0 || !VekZTryAssign(points, static_cast<size_t>(n))) return {0, 0, 0, 0};
  const VekZListElement* e = GetFirst();
  for (int32_t i = 0; i < n; ++i, e = e->m_pNext) {
    points[i] = static_cast<const VekZPolygon2Element*>(e)->m_Vertex;
  }
  _VEKZRECTW r{0, 0, 0, 0};
  if (VekZRectW::CalcIncludeRect(&r, points.data(), n) != VEKZ_OK) return {0, 0, 0, 0};
  return r;
}

_VEKZRECT VekZPolygon2::GetIncludeRect() const {
  return VekZRectW::CalcVekZRectInclude(GetIncludeRectW());
}

void VekZPolygon2::OffsetPolygon(int32_t dx, int32_t dy) {
  VekZListElement* e = GetFirst();
  for (int32_t i = 0; i < GetCount(); ++i, e = e->m_pNext) {
    _VEKZVECTOR2& v = static_cast<VekZPolygon2Element*>(e)->m_Vertex;
    v.x += dx;
    v.y += dy;
  }
}

int16_t VekZPolygon2::WriteTo(VekZRecordStream* s) const {
  const int32_t n = GetCount();
  // The count is written even when it is 0, so an empty polygon still forms a record. The first
  // failing write ends the loop.
  int16_t st = VekZWriteRaw(s, n);
  const VekZListElement* e = GetFirst();
  for (int32_t i = 0; i < n && st == VEKZ_OK; ++i, e = e->m_pNext) {
    st = VekZVector2(static_cast<const VekZPolygon2Element*>(e)->m_Vertex).WriteTo(s);
  }
  return st;
}

int16_t VekZPolygon2::ReadFrom(VekZRecordStream* s) {
  DelAll();
  int32_t n = 0;
  int16_t st = VekZReadRaw(s, &n);
  if (st != VEKZ_OK || n <= 0) return st;
  // A vertex takes 16 bytes, so a count of 1000 needs 16000 left. The product is formed in 64 bits
  // because a large count would overflow 32.
  if (int64_t{n} * 16 > VekZRecordRemaining(s)) return VEKZ_ERR_FAILED;
  for (int32_t i = 0; i < n; ++i) {
    VekZVector2 v;
    if ((st = v.ReadFrom(s)) != VEKZ_OK) return st;
    InsBottom(v);
  }
  return VEKZ_OK;
}

// The same in a container's session.
int16_t VekZPolygon2::WriteTo(VekZRecordContainer* f) const {
  return VekZInSession(f, [&](VekZRecordStream* s) { return WriteTo(s); });
}

int16_t VekZPolygon2::ReadFrom(VekZRecordContainer* f) {
  return VekZInSession(f, [&](VekZRecordStream* s) { return ReadFrom(s); });
}
