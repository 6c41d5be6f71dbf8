// Polygon of double vertices kept in order as a list, closed implicitly (the last vertex
// joins the first). Not locked: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include "VekZGeom.h"
#include "VekZList.h"
#include "VekZVector2.h"

class VekZRecordContainer;
class VekZRecordStream;

// One vertex of a polygon.
class VekZPolygon2Element : public VekZListElement {
 public:
  VekZPolygon2Element() = default;
  explicit VekZPolygon2Element(const _VEKZVECTOR2& v) : m_Vertex(v) {}
  ~VekZPolygon2Element() override = default;

  _VEKZVECTOR2 m_Vertex{0, 0};
};

// A list of VekZPolygon2Element that owns its elements: they are deleted with the polygon
// (first to last) and by DelAll. Only VekZPolygon2Element objects may be linked into it.
class VekZPolygon2 : public VekZList {
 public:
  VekZPolygon2() { m_bDeleteElements = 1; }
  // Copies of the other's vertices, in order.
  VekZPolygon2(const VekZPolygon2& other);
  VekZPolygon2& operator=(const VekZPolygon2& other);
  ~VekZPolygon2() override;

  // Appends a new element holding a copy of p; returns the new vertex count.
  int32_t InsBottom(const _VEKZVECTOR2& p);
  int32_t GetCount() const { return GetNum(); }
  // The element at index i through the list's cursor, or null outside 0 .. count - 1.
  VekZPolygon2Element* Get(int32_t i) const {
    return static_cast<VekZPolygon2Element*>(VekZList::Get(i));
  }
  // Vertex i; (0, 0) outside 0 .. count - 1.
  _VEKZVECTOR2 GetVertex(int32_t i) const {
    const VekZPolygon2Element* e = Get(i);
    return e ? e->m_Vertex : _VEKZVECTOR2{0, 0};
  }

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
  int16_t WriteTo(VekZRecordContainer* f) const;
  int16_t ReadFrom(VekZRecordContainer* f);
};
