// A 3D colour mapping: turns a colour of three 16-bit channels into another through a shared
// lattice (VekZColor3DLut) by trilinear interpolation in fixed point, or, when
// VekZGlobalFlags::m_b3DMappingNormalDistribution is set, by a normal-distribution kernel
// over 32 neighbouring nodes.
//
// Scales: pixels run from 0 to m_MaxValue; the lattice nodes hold node-scale values where
// 20000 stands for m_MaxValue. A pixel's channel 2 runs along the lattice's x axis (i),
// channel 1 along y (j), channel 0 along z (k).
//
// Threads: TransForm is const and keeps no state in the object: any number of threads may
// map through one mapping, as long as nobody bakes, reads or composes into its lattice
// meanwhile. The kernel tables are built once, under std::call_once, at their first use.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZColor3DLut.h"
#include "VekZColor3DTransForm.h"
#include "VekZList.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZTypes.h"
#include "VekZVector3.h"

class VekZStorage;
class VekZMatrix3;
class VekZMeshTransform3D;

class VekZColor3DMapping : public VekZObjContents {
 public:
  // The node value that stands for full scale.
  static constexpr int32_t kNodeScale = 20000;

  // Empty transform, the given full-scale value and a new lattice of its own (n = 50, id 0).
  explicit VekZColor3DMapping(uint16_t maxValue);
  // Empty transform; shares the other's lattice and takes its full-scale value.
  VekZColor3DMapping(const VekZColor3DMapping& other);
  VekZColor3DMapping& operator=(const VekZColor3DMapping&) = delete;
  ~VekZColor3DMapping() override;

  // Maps count pixels (source and destination may be the same array). With the node-scale
  // flag the pixels are node values (full scale 20000), otherwise the scale is m_MaxValue;
  // inputs are clamped to the scale, outputs to 0 .. 65535. Always 0. A mapping whose lattice
  // has no nodes maps nothing: the source is copied when the arrays differ.
  int16_t TransForm(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count, uint8_t nodeScale) const;
  // TransForm's trilinear kernel one pixel after the other, without vector lanes (TransForm
  // gives the same pixels, eight at a time where the processor has AVX2).
  int16_t TransFormOneByOne(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count, uint8_t nodeScale) const;
  // The normal-distribution kernel on the scale m_MaxValue. Always 0.
  int16_t TransFormByNormalDistribution(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count) const;

  // Fills this mapping's lattice with b applied to the nodes of a (a first, then b). 0; -1
  // when one of the three lattices has no nodes.
  int16_t Mul(const VekZColor3DMapping& a, const VekZColor3DMapping& b);
  // A new mapping (a's full-scale value, its own lattice, id 0) that maps like this one
  // followed by b.
  VekZColor3DMapping operator*(const VekZColor3DMapping& b) const;

  // The store of the lattice (VekZColor3DLut): 0 or the failing status.
  int16_t SaveMappingData(VekZStorage* storage) const;
  int16_t ReadMappingData(VekZStorage* storage);

  // A text scene for a 3D viewer: camera, light, axes, the images of the edges of a 9 x 9 x 9
  // grid of 12-bit colours and of the grey axis; 2278 lines. -1 for a null storage, else 0
  // (the writes' statuses are not checked).
  int16_t WriteDebugFileFor3DCAD(VekZStorage* storage) const;

  // Bakes the lattice through a mesh transform of sample pairs given as CIE XYZ colours
  // (sources a, destinations b), in the RGB space of xyzToRgb scaled so that the white's
  // second component is 255, or in L*a*b* relative to white (optionally with three derived
  // pairs per chromatic pair). The mesh goes to meshOut when given. 0; -1 for fewer than two
  // pairs, a singular matrix, memory shortage, fewer than three samples or a lattice without
  // nodes (lattice and meshOut unchanged); the mesh's failing status when a conversion fails
  // (part of the lattice rebaked, meshOut unchanged).
  int16_t SetMapping2(const VekZVector3& origin, const VekZListTemplate<VekZVector3>& a,
                      const VekZListTemplate<VekZVector3>& b, const VekZMatrix3& xyzToRgb,
                      const VekZVector3& white, uint8_t lab, VekZObjContainer<VekZMeshTransform3D>* meshOut,
                      uint8_t auxiliaryPoints);

  // Defines the transform from control colours (transform space, 0 .. 255 per component),
  // builds its mesh (searchFlag: the full search over alternative meshes) and, with bake set,
  // bakes the lattice. 0 or the transform's status: -11001 no source colours, -11002 lists of
  // different lengths, -11008 no border, -11003 or -11009 from the mesh (lattice unchanged);
  // CalcMapping's status after a bake.
  int16_t SetMapping(const VekZListTemplate<VekZVector3>& src, const VekZListTemplate<VekZVector3>& dst,
                     uint8_t searchFlag, uint8_t bake);
  // Bakes every node (i, j, k) from the transform's image of (255 i / n, 255 j / n,
  // 255 k / n), in element order: 0; -11010 at the first node the transform cannot map (the
  // nodes before it rebaked); -1 for a lattice without nodes. A copy's transform is empty.
  int16_t CalcMapping();
  // The transform's data file (VekZColor3DTransForm), then a bake when asked.
  int16_t Read3DTransFormData(const char* path, uint8_t bake);
  int16_t Save3DTransFormData(const char* path) const;

  // The lattice (for the store, the registry and tests).
  VekZColor3DLut* GetLut() const { return m_spLut.PeekContents(); }

  // The kernel tables; built at the first use of the normal-distribution kernel.
  static VekZBuffer<int32_t> m_NormalDistributionTable;  // 1500 weights, 1024 e^(-1.5 i / 256)
  static int32_t m_DistanceTable[256][4];                 // (m+256)^2, m^2, (256-m)^2, (512-m)^2

  VekZObjContainer<VekZColor3DLut> m_spLut;
  VekZColor3DTransForm m_TransForm;
  uint16_t m_MaxValue;

 private:
  static void MakeNormalDistributionTables();
  int16_t MapTrilinear(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count, uint8_t nodeScale, bool lanes) const;
  int16_t MapNormalDistribution(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count, uint32_t scale) const;
};
