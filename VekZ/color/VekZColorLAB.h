// VekZColorLAB: 48-bit blue-green-red pixels of one RGB space to CIE 1976 L*a*b*
// (_VEKZPIXEL48LAB) and back, with integer arithmetic and eight tables; the sibling of
// VekZColorUCS, configured and shared the same way. VekZColorLABServer hands out shared,
// configured converters from a keyed cache.
//
// Internally f(t) (the cube root of L*a*b*) is carried as f x 64000, the reverse Z table
// indexed by fZ x 25600. A configured converter is only read: threads share it freely.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZCacheMan.h"
#include "VekZMatrix3.h"
#include "VekZMatrix3INT32S.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZTypes.h"
#include "VekZVector2.h"
#include "VekZVector3.h"

// L* x 256, a* x 128 and b* x 128 (the last two saturated to 16 bits).
struct _VEKZPIXEL48LAB {
  uint16_t L;
  int16_t a;
  int16_t b;
};
static_assert(sizeof(_VEKZPIXEL48LAB) == 6);

class VekZColorLAB : public VekZObjContents {
 public:
  VekZColorLAB();
  // Deep copy; a table that cannot be allocated is left empty (see HasTables).
  VekZColorLAB(const VekZColorLAB& other) = default;
  VekZColorLAB& operator=(const VekZColorLAB&) = delete;
  ~VekZColorLAB() override = default;

  // As VekZColorUCS::Set.
  int16_t Set(const _VEKZVECTOR2 prims[3], int32_t whiteY);
  int16_t Set(const _VEKZMATRIX3& metrics, int32_t whiteY);

  int16_t Convert(const _VEKZPIXEL48* src, _VEKZPIXEL48LAB* dst, int32_t count) const;
  int16_t Rconvert(const _VEKZPIXEL48LAB* src, _VEKZPIXEL48* dst, int32_t count) const;

  int16_t MakeUpLUT();
  int16_t MakeUpRLUT();
  int16_t MakeUpIntegerMatrix();

  bool HasTables() const;

  _VEKZMATRIX3 m_RGB2XYZ{};
  _VEKZVECTOR3 m_WhitexyY{};
  _VEKZMATRIX3 m_XYZ2RGB{};
  _VEKZVECTOR3 m_WhiteXYZ{};
  int32_t m_LUTLast = -1;
  VekZBuffer<uint16_t> m_LUT;
  VekZBuffer<int32_t> m_FXLUT;
  VekZBuffer<int32_t> m_FYLUT;
  VekZBuffer<int32_t> m_FZLUT;
  int32_t m_RLUTLast = -1;
  VekZBuffer<uint32_t> m_RFYLUT;
  VekZBuffer<uint16_t> m_RXLUT;
  VekZBuffer<uint16_t> m_RYLUT;
  VekZBuffer<uint16_t> m_RZLUT;
  VekZMatrix3INT32S m_RGB2XYZInt;
  VekZMatrix3INT32S m_XYZ2RGBInt;
};

class VekZColorLABServer {
 public:
  VekZColorLABServer() = delete;
  static int16_t GetLABConv(VekZObjContainer<VekZColorLAB>* out, const _VEKZMATRIX3& metrics, int32_t whiteY);

  static VekZCacheMan<VekZColorLAB> m_CacheMan;
};
