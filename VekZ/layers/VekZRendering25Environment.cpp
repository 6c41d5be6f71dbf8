/*
 * Holds six background faces and an array of lights, and answers the colour seen in a direction by
 * projecting it onto the cube face its largest component points at. SetBackGround and SetLight
 * replace all that was held before, and the destructor frees everything through the same two calls
 * with empty arguments. The destructor is private, so holders let go through Delete, which counts
 * references down before it frees.
 */
#include "VekZRendering25Environment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "VekZSemaphore.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

VekZRendering25Environment::~VekZRendering25Environment() {
  SetBackGround(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  SetLight(nullptr, 0);
}

int16_t VekZRendering25Environment::SetBackGround(VekZTccb* face1, VekZTccb* face2, VekZTccb* face3,
                                                  VekZTccb* face4, VekZTccb* face5, VekZTccb* face6) {
  // The old faces go before the new ones are duplicated, so the arguments must not be faces
  // obtained from GetBackGround.
  for (VekZTccb*& face : m_pBackGround) {
    if (!face) continue;
    // Under the section's lock and the buffer's (the buffer's level goes with it).
    face->DisposeMySelf();
    face = nullptr;
  }
  VekZTccb* given[6] = {face1, face2, face3, face4, face5, face6};
  for (int i = 0; i < 6; ++i) {
    VekZTccb* src = given[i];
    if (!src) continue;
    VekZTccbSection* section = src->m_pSection;
    // The section's lock before the buffer's (see VekZTccb.h).
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    VekZStBlock<VekZBlockSemaphore> bufferLock(src->GetLock());
    m_pBackGround[i] = section->DupTccb(src, -1, 0, nullptr);
  }
  return 0;
}

int16_t VekZRendering25Environment::SetLight(const _VEKZRAYLIGHT* lights, int32_t count) {
  delete[] m_pLights;
  m_pLights = nullptr;
  m_LightCount = count;
  if (count <= 0) return 0;
  // The trailing parentheses zero the m_Value numbers, so a positive count with null lights still
  // gives defined records.
  m_pLights = new (std::nothrow) _VEKZRAYLIGHT[static_cast<size_t>(count)]();
  if (!m_pLights) {
    // The count falls back to 0 with the array, so GetLightCount does not promise records that
    // GetLights lacks.
    m_LightCount = 0;
    return 0;
  }
  if (lights) std::memcpy(m_pLights, lights, static_cast<size_t>(count) * sizeof(_VEKZRAYLIGHT));
  return 0;
}

int16_t VekZRendering25Environment::GetBackGroundColor(_VEKZPIXEL192F* color, const VekZVector3& direction) {
  VekZTccb* face1 = m_pBackGround[0];
  if (!face1) return -1;
  const _VEKZRECT r1 = face1->GetValidRect();
  // Half the shorter side of face 1 scales the lookup on whichever face is picked: 100 by 80 gives
  // d = 40. The 64-bit subtraction keeps extreme rectangle edges from overflowing.
  const double d = static_cast<double>(std::min(static_cast<int64_t>(r1.right) - r1.left,
                                                static_cast<int64_t>(r1.bottom) - r1.top)) / 2.0;
  const double x = direction.x, y = direction.y, z = direction.z;
  const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);

  int32_t face;
  double u, v;
  if (ax == 0.0 && ay == 0.0 && az == 0.0) {
    // No direction at all: the centre of face 3, without dividing.
    face = 3;
    u = d;
    v = d;
  } else if ((ay >= ax && az >= ay) || (ay < ax && az >= ax)) {
    // Dividing by the largest component keeps u and v within 0 to 2d. On ties z wins over y, and y
    // over x. With d = 50, direction (1, 0, 2) gives u = 75, v = 50 on face 3.
    u = x * d / az + d;
    v = y * d / az + d;
    face = z > 0 ? 3 : 6;
  } else if (ay >= ax) {
    u = x * d / ay + d;
    // On the four side faces a larger z means a smaller v: with d = 50, direction (0, 2, 1) gives
    // u = 50, v = 25 on face 5.
    v = d - z * d / ay;
    face = y > 0 ? 5 : 1;
  } else {
    u = y * d / ax + d;
    v = d - z * d / ax;
    face = x > 0 ? 4 : 2;
  }
  VekZTccb* tccb = m_pBackGround[face - 1];
  if (!tccb) return -1;
  const _VEKZRECT r = tccb->GetValidRect();
  // Truncated toward zero, then kept inside the face: a diagonal gives u or v = 2d, one past
  // a square face, and a face smaller than face 1 would be read outside its pixels.
  const double maxU = static_cast<double>(std::max<int64_t>(0, static_cast<int64_t>(r.right) - r.left - 1));
  const double maxV = static_cast<double>(std::max<int64_t>(0, static_cast<int64_t>(r.bottom) - r.top - 1));
  const int32_t iu = static_cast<int32_t>(std::clamp(std::trunc(u), 0.0, maxU));
  const int32_t iv = static_cast<int32_t>(std::clamp(std::trunc(v), 0.0, maxV));
  unsigned char pixel[16] = {};
  // A pixel that would not fit the 16-byte local buffer is refused before the read.
  if (tccb->m_BytesPerPixel < 1 || tccb->m_BytesPerPixel > static_cast<int32_t>(sizeof(pixel))) return -1;
  const int16_t st = tccb->GetPixel(r.left + iu, r.top + iv, pixel);
  if (st) return st;
  color->c0 = pixel[0] / 255.0;
  color->c1 = pixel[1] / 255.0;
  color->c2 = pixel[2] / 255.0;
  return 0;
}

int16_t VekZRendering25Environment::Delete(VekZRendering25Environment* environment) {
  // A new environment starts at 0, so this refuses it until a holder has added its reference.
  if (!environment || environment->m_RefCount <= 0) return -1;
  if (environment->m_RefCount >= 2) {
    --environment->m_RefCount;
    return 0;
  }
  delete environment;
  return 0;
}
