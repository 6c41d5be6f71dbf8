#include "VekZPolygon2.h"

#include <vector>

#include "VekZAlloc.h"
#include "VekZRecordStream.h"
#include "VekZRectW.h"

int32_t VekZPolygon2::InsBottom(const _VEKZVECTOR2& p) { return m_vertices.InsBottom(p); }

_VEKZVECTOR2 VekZPolygon2::Get(int32_t i) const {
  const _VEKZVECTOR2* v = m_vertices.GetValue(i);
  return v ? *v : _VEKZVECTOR2{0, 0};
}

_VEKZRECTW VekZPolygon2::GetIncludeRectW() const {
  const int32_t n = GetCount();
  std::vector<_VEKZVECTOR2> points;
  if (n <= 0 || !VekZTryAssign(points, static_cast<size_t>(n))) return {0, 0, 0, 0};
  for (int32_t i = 0; i < n; ++i) points[i] = Get(i);
  _VEKZRECTW r{0, 0, 0, 0};
  if (VekZRectW::CalcIncludeRect(&r, points.data(), n) != VEKZ_OK) return {0, 0, 0, 0};
  return r;
}

_VEKZRECT VekZPolygon2::GetIncludeRect() const {
  return VekZRectW::CalcVekZRectInclude(GetIncludeRectW());
}

void VekZPolygon2::OffsetPolygon(int32_t dx, int32_t dy) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    _VEKZVECTOR2* v = m_vertices.GetValue(i);
    v->x += dx;
    v->y += dy;
  }
}

int16_t VekZPolygon2::WriteTo(VekZRecordStream* s) const {
  const int32_t n = GetCount();
  int16_t st = VekZWriteRaw(s, n);
  for (int32_t i = 0; i < n && st == VEKZ_OK; ++i) st = VekZVector2(Get(i)).WriteTo(s);
  return st;
}

int16_t VekZPolygon2::ReadFrom(VekZRecordStream* s) {
  m_vertices.DelAll();
  int32_t n = 0;
  int16_t st = VekZReadRaw(s, &n);
  if (st != VEKZ_OK || n <= 0) return st;
  if (int64_t{n} * 16 > VekZRecordRemaining(s)) return VEKZ_ERR_FAILED;
  for (int32_t i = 0; i < n; ++i) {
    VekZVector2 v;
    if ((st = v.ReadFrom(s)) != VEKZ_OK) return st;
    m_vertices.InsBottom(v);
  }
  return VEKZ_OK;
}

