// The surroundings of a 2.5D rendering: a background cube of six tiled buffers, one per face,
// and an array of lights. Shared by count among a layer and its objects: each holder adds one
// to m_RefCount when it takes the environment and calls Delete when it lets it go.
#pragma once

#include <cstdint>

#include "VekZColorConvert.h"
#include "VekZGeom.h"
#include "VekZVector3.h"

class VekZTccb;

// One light: kept and copied as it stands; nothing reads its values.
struct _VEKZRAYLIGHT {
  double m_Value[3];
  VekZVector3 m_Vector;
};
static_assert(sizeof(_VEKZRAYLIGHT) == 48);

class VekZRendering25Environment {
 public:
  VekZRendering25Environment() = default;
  VekZRendering25Environment(const VekZRendering25Environment&) = delete;
  VekZRendering25Environment& operator=(const VekZRendering25Environment&) = delete;

  // Disposes of the faces held, then makes each face a private duplicate of the given buffer
  // (null: the face stays empty; a duplicate that cannot be made leaves it empty). The caller
  // keeps its buffers. 0.
  int16_t SetBackGround(VekZTccb* face1, VekZTccb* face2, VekZTccb* face3, VekZTccb* face4, VekZTccb* face5,
                        VekZTccb* face6);
  // Drops the lights held and keeps a copy of count records (count <= 0: none). 0.
  int16_t SetLight(const _VEKZRAYLIGHT* lights, int32_t count);
  // The colour of the background seen in a direction, its first three bytes over 255 (for
  // 4-byte pixels blue, green, red). -1 without face 1 or the face the direction picks; the
  // status of the pixel read. The direction (0, 0, 0) answers the centre of face 3; lookups
  // that land one past the face (diagonals) are clamped to its valid rectangle.
  int16_t GetBackGroundColor(_VEKZPIXEL192F* color, const VekZVector3& direction);

  // Gives one reference back; the last one frees the environment with its faces and lights.
  // -1 (nothing changed) when the count is already 0 or less.
  static int16_t Delete(VekZRendering25Environment* environment);

  int32_t GetLightCount() const { return m_LightCount; }
  const _VEKZRAYLIGHT* GetLights() const { return m_pLights; }
  VekZTccb* GetBackGround(int32_t face) const { return face >= 1 && face <= 6 ? m_pBackGround[face - 1] : nullptr; }

  int32_t m_RefCount = 0;

 private:
  ~VekZRendering25Environment();

  VekZTccb* m_pBackGround[6] = {};
  int32_t m_LightCount = 0;
  _VEKZRAYLIGHT* m_pLights = nullptr;
  VekZColorConvert m_ColorConvert;
};
