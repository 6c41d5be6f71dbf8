// Polygon of double vertices kept in order, closed implicitly (the last vertex joins the
// first). Not locked: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include "VekZGeom.h"
#include "VekZList.h"
#include "VekZVector2.h"

class VekZFileFormat;
class VekZRecordStream;

class VekZPolygon2 {
 public:
  VekZPolygon2() = default;
  virtual ~VekZPolygon2() = default;

  // Appends a vertex; returns the new vertex count.
  int32_t InsBottom(const _VEKZVECTOR2& p);
  int32_t GetCount() const { return m_vertices.GetNum(); }
  // Vertex i (0 .. count - 1); (0, 0) outside.
  _VEKZVECTOR2 Get(int32_t i) const;
  void DelAll() { m_vertices.DelAll(); }

  // Bounding rectangle of the vertices; all zero when it cannot be formed (fewer than two
  // vertices, or a width or height within the tolerance).
  _VEKZRECTW GetIncludeRectW() const;
  // The smallest integer rectangle containing GetIncludeRectW.
  _VEKZRECT GetIncludeRect() const;
  void OffsetPolygon(int32_t dx, int32_t dy);

  // Polygon record: vertex count (signed 32-bit), then x and y of each vertex (doubles).
  int16_t WriteTo(VekZRecordStream* s) const;
  // Replaces the vertices by a record's; a count <= 0 gives an empty polygon. A count larger
  // than the data left is refused (-10001, polygon empty) before anything is allocated; a
  // failed vertex read keeps the vertices read before it.
  int16_t ReadFrom(VekZRecordStream* s);
  // The same in a container file's session.
  int16_t WriteTo(VekZFileFormat* f) const;
  int16_t ReadFrom(VekZFileFormat* f);

 private:
  VekZListTemplate<_VEKZVECTOR2> m_vertices;  // owned, in vertex order
};
