// The lattice of a 3D colour mapping: (n + 2)^3 nodes of three unsigned 16-bit values on the
// node scale (0 .. 20000 stands for 0 .. full scale; values up to 32767 reach beyond it), n
// intervals per axis (always 50: 52 nodes per axis). Node (i, j, k) is the image of the
// transform-space colour (255 i / n, 255 j / n, 255 k / n); i runs along x (pixel channel 2)
// and is the slowest, k along z (channel 0) and is the fastest.
//
// Reference-counted; shared by the copies of a mapping. Nothing here locks: no one may bake,
// read or compose into a lattice while pixels are mapped through it.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"
#include "VekZTypes.h"

class VekZStorage;

struct VekZColor3DTypeDefine {
  // The identifier of a lattice; assigned by whoever writes the stores, 0 for none.
  typedef uint32_t _ID_3DLUT;
};

class VekZColor3DLut : public VekZObjContents {
 public:
  // The session kind of a store and the rebuild period its coder uses.
  static constexpr uint32_t kSessionKind = 302;
  static constexpr int32_t kRebuildPeriod = 32767;

  // n = 50, identifier 0, 52^3 nodes allocated (values undefined). When the 843,648 bytes
  // cannot be had the node buffer stays empty: IsValid answers false, mappings over the
  // lattice map nothing and every store, bake or composition answers -1.
  VekZColor3DLut();
  ~VekZColor3DLut() override;

  bool IsValid() const { return m_Lut.GetPtr() != nullptr && m_Lut.GetCount() == GetLutSize(); }

  // The element index of node (i, j, k). No index is checked: 0 <= i, j, k <= n + 1.
  int32_t SeekLUT(int32_t i, int32_t j, int32_t k) const { return k + (m_Division + 2) * (j + (m_Division + 2) * i); }
  int32_t GetLutSize() const { return (m_Division + 2) * (m_Division + 2) * (m_Division + 2); }
  void SetLutPt(int32_t i, int32_t j, int32_t k, _VEKZPIXEL48 value) { m_Lut[SeekLUT(i, j, k)] = value; }
  _VEKZPIXEL48* GetpLutPt(int32_t i, int32_t j, int32_t k) const { return &m_Lut[SeekLUT(i, j, k)]; }

  // The lattice body at the storage's marker: n + 2 three times (signed 32-bit), then the
  // planes of channels 0, 1 and 2, each node as the 16-bit difference to the node before it
  // in element order; all little-endian. 0, the first failing write's status, or -1 for a
  // lattice without nodes.
  int16_t WriteDlt(VekZStorage* storage) const;
  // Reads a body from the storage's marker (big-endian integers when the flag is set). -1,
  // with no node changed, when fewer than 12 + 6 c bytes remain or the header does not name
  // this lattice's size three times; -1 for a failing read (nodes read so far keep their new
  // values). The storage's marker ends behind the last byte used.
  int16_t ReadDlt(VekZStorage* storage, uint8_t bigEndian);
  // A whole store at the storage's marker: a container file with one session of kind 302
  // whose version is the identifier, the body compressed or stored. 0 or the first failure.
  int16_t SaveMappingData(VekZStorage* storage) const;
  // Reads a store from the storage's marker: the first session of kind 302; the nodes and the
  // identifier (the session's version) come from it. 0 or the first failure; the identifier
  // changes only on success.
  int16_t ReadMappingData(VekZStorage* storage);

  VekZBuffer<_VEKZPIXEL48> m_Lut;
  int32_t m_Division = 50;
  VekZColor3DTypeDefine::_ID_3DLUT m_ID3DLUT = 0;
};
