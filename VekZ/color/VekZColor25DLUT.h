// The 2.5-D chroma-plane table of the L*a*b* converter: a grid of (N1 + 1) x (N2 + 1) nodes of
// three values (row index along chroma channel 2, node index along chroma channel 1), then
// the minimum, maximum and range of chroma channel 1 and of chroma channel 2. The table data
// is part of the object; its users write and read the contents directly. Reference-counted
// through the object base; nothing of its own to release.
//
// Instances: VekZColor25DLUT<short, 128, 128, 16384, 32767> and VekZColorLABLUT<128, 128>
// (129 x 129 nodes of three signed 16-bit values and two axis triples).
#pragma once

#include <cstdint>

#include "VekZObjContents.h"

template <typename T, int N1, int N2, int Scale, int Limit>
class VekZColor25DLUT : public VekZObjContents {
 public:
  static constexpr int kNodes1 = N1 + 1;  // along chroma channel 1
  static constexpr int kNodes2 = N2 + 1;  // along chroma channel 2
  static constexpr int kScale = Scale;
  static constexpr int kLimit = Limit;

  struct Node {
    T v[3];
  };
  // Minimum, maximum and range of one chroma axis.
  struct Axis {
    int32_t min, max, range;
  };

  VekZColor25DLUT() = default;
  ~VekZColor25DLUT() override = default;

  Node m_node[kNodes2][kNodes1];
  Axis m_axis1;
  Axis m_axis2;
};

template <int N1, int N2>
class VekZColorLABLUT : public VekZColor25DLUT<short, N1, N2, 16384, 32767> {
 public:
  VekZColorLABLUT() = default;
  ~VekZColorLABLUT() override = default;
};
