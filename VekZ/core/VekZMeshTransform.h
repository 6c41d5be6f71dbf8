// Transform of three-dimensional points defined only by sample pairs (source -> destination).
// For each converted point it fits the linear map that best carries the sample sources onto
// their destinations, each pair weighted by the inverse squared distance of its source from
// the point; a point on a sample source goes exactly to that sample's destination.
// Reference-counted: its users keep it in a VekZObjContainer.
#pragma once

#include <cstdint>
#include "VekZBuffer.h"
#include "VekZObjContents.h"
#include "VekZVector3.h"

template <class V, int N>
class VekZMeshTransformBase : public VekZObjContents {
 public:
  VekZMeshTransformBase() = default;
  ~VekZMeshTransformBase() override = default;

  // Copies count pairs into the buffers, relative to centre. 0 pairs: no transform (centre 0,
  // no samples); 1 or 2 pairs: -1 and nothing changes; -1 when memory is short; otherwise 0.
  int16_t SetSamples(const V& centre, const V* sources, const V* destinations, int32_t count);

  // Weight of a sample at b for a point at a: 1 / squared distance, 1e10 when they coincide
  // within the tolerance.
  virtual double CalcWeight(const V& a, const V& b) const;

  // 0; -1 when the sample arrays are missing or differ in count; -10101 when the weighted fit
  // is singular (out untouched). With fewer than 3 pairs out is the input. Writes no member:
  // threads may convert through one object.
  int16_t Convert(const V& in, V* out) const;

  V m_centre;
  VekZBuffer<V> m_sources;       // relative to the centre
  VekZBuffer<V> m_destinations;  // relative to the centre, one per source
};

class VekZMeshTransform3D : public VekZMeshTransformBase<VekZVector3, 3> {};

extern template class VekZMeshTransformBase<VekZVector3, 3>;
