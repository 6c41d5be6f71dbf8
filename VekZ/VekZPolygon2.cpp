/*
 * Keeps a polygon's vertices in order, computes their bounding rectangle, shifts them and stores
 * them in a record stream. The record is an int32_t count followed by the vertices, and ReadFrom
 * must mirror WriteTo.
 */
#include "VekZPolygon2.h"

#include "VekZRecordStream.h"
#include "VekZRectW.h"

int32_t VekZPolygon2::InsBottom(const _VEKZVECTOR2& p) {
  m_vertices.push_back(p);
  return GetCount();
}

_VEKZRECTW VekZPolygon2::GetIncludeRectW() const {
  _VEKZRECTW r{0, 0, 0, 0};
  if (m_vertices.empty() ||
      VekZRectW::CalcIncludeRect(&r, m_vertices.data(), GetCount()) != VEKZ_OK)
    return {0, 0, 0, 0};
  return r;
}

_VEKZRECT VekZPolygon2::GetIncludeRect() const {
  return VekZRectW::CalcVekZRectInclude(GetIncludeRectW());
}

void VekZPolygon2::OffsetPolygon(int32_t dx, int32_t dy) {
  for (_VEKZVECTOR2& v : m_vertices) {
    v.x += dx;
    v.y += dy;
  }
}

int16_t VekZPolygon2::WriteTo(VekZRecordStream* s) const {
  const int32_t n = GetCount();
  int16_t st = VekZWriteRaw(s, n);
  for (int32_t i = 0; i < n && st == VEKZ_OK; ++i) st = VekZVector2(m_vertices[i]).WriteTo(s);
  return st;
}

int16_t VekZPolygon2::ReadFrom(VekZRecordStream* s) {
  m_vertices.clear();
  int32_t n = 0;
  int16_t st = VekZReadRaw(s, &n);
  // A count of 0 or less succeeds and leaves the polygon empty.
  if (st != VEKZ_OK || n <= 0) return st;
  // A vertex takes 16 bytes, two doubles. Checking before reserve keeps a damaged count from
  // causing a huge allocation.
  if (int64_t{n} * 16 > VekZRecordRemaining(s)) return VEKZ_ERR_FAILED;
  m_vertices.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    VekZVector2 v;
    // The vertices read before a failure stay in the polygon.
    if ((st = v.ReadFrom(s)) != VEKZ_OK) return st;
    m_vertices.push_back(v);
  }
  return VEKZ_OK;
}
