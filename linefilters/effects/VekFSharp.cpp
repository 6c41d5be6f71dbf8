/*
 * Turns a small radius and strength record into an integer kernel and leaves the pixel work to the
 * base NxN filter. KernelSize picks the side and radius from the image size, BuildKernel fills the
 * cells within that radius and balances the centre against them, and Open passes the result to the
 * base. GetFilterEffectPixelArea uses the same KernelSize, so the margin it reports follows the
 * kernel that Open builds.
 */
#include "VekFSharp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "VekZColor.h"

VekFSharp::VekFSharp() { MakeDefaultParam(&m_SharpParam); }

VekFSharp::~VekFSharp() = default;

int16_t VekFSharp::Init(_VekFInfo* info) {
  if (info != nullptr) {
    info->scan = 0;
    info->param_bytes = kParamBytes;
  }
  VekZColor::Init();
  // The base gets null in place of info, so the two fields set above stay as they are.
  return VekFNxN::Init(nullptr);
}

int16_t VekFSharp::MakeDefaultParam(void* param) {
  if (param == nullptr) return -1;
  _VekFSharpParam* p = static_cast<_VekFSharpParam*>(param);
  std::memset(p, 0, sizeof *p);
  p->radius = 96;
  p->strength = 85;
  p->sharpen = 1;
  p->thin_blur = 1;
  p->thin_sharpen = 0;
  p->thin_blur_size = 7;
  p->thin_sharpen_size = 7;
  p->max_size = 21;
  p->fixed_size = 0;
  p->alpha_rule = 0;
  return 0;
}

int32_t VekFSharp::KernelSize(const _VekFSharpParam& p, const _VekFImageInfo* src, double* radius) {
  int32_t maxSize = p.max_size;
  // The limit is held to 3 to 63; the later | 1 makes an even limit odd, so 20 allows a size of
  // 21.
  if (maxSize <= 2) maxSize = 3;
  if (maxSize >= 64) maxSize = 63;
  const int32_t side = src == nullptr ? 0 : (src->image_width > src->image_height ? src->image_width : src->image_height);
  // For a longer side of 4000 and radius 96, h is 4000 * 96 / 16384 = 23.44. Sharpening then takes
  // trunc(12.72) = 12, made odd as 13; blurring takes 47, cut to a max_size of 21.
  double h = double(side) * double(p.radius) * 0.5 * 0.0001220703125;
  // A null source or a small image ends here at radius 1, which gives a 3 by 3 kernel.
  if (h < 1.0) h = 1.0;
  int32_t n = 3;
  if (p.fixed_size <= 0) {
    const double m = p.sharpen != 0 ? std::trunc(0.5 * h + 1.0) : std::trunc(2.0 * h + 1.0);
    // m beyond the largest size is the largest size: no conversion of a huge double.
    n = m <= 2.0 ? 3 : ((m < double(maxSize) ? static_cast<int32_t>(m) : maxSize) | 1);
    // The slight widening keeps cells that lie on the circle inside it. At h = 1 the four direct
    // neighbours count, while the diagonals at 1.414 do not.
    h *= 1.001;
  } else {
    n = p.fixed_size <= 2 ? 3 : ((p.fixed_size < maxSize ? p.fixed_size : maxSize) | 1);
    h = double(n - 1) * 0.5;
  }
  if (radius != nullptr) *radius = h;
  return n;
}

void VekFSharp::BuildKernel(const _VekFSharpParam& p, const _VekFImageInfo* src, _VekFNxNParam* nxn) {
  int32_t maxSize = p.max_size;
  if (maxSize <= 2) maxSize = 3;
  if (maxSize >= 64) maxSize = 63;
  nxn->max_size = maxSize;
  double h = 0.0;
  const int32_t n = KernelSize(p, src, &h);
  nxn->size = n;
  std::memset(nxn->coef, 0, sizeof nxn->coef);
  const int32_t c = n / 2;
  int32_t count = 0;
  for (int32_t r = 0; r < n; ++r)
    for (int32_t k = 0; k < n; ++k) {
      if (r == c && k == c) continue;
      const double distance = std::sqrt(double(k - c) * double(k - c) + double(r - c) * double(r - c));
      // Where the size is cut well below what the radius asks for, even the corners are inside h
      // and the whole square is used.
      if (distance > h) continue;
      if (p.sharpen != 0) {
        // Thinning drops even rows, which can include the centre row (row 10 of 21); the centre
        // cell itself is set after the loop.
        if (p.thin_sharpen != 0 && n >= p.thin_sharpen_size && r % 2 == 0) continue;
        nxn->coef[r][k] = -1;
        --count;
      } else {
        if (p.thin_blur != 0 && n >= p.thin_blur_size && r % 2 == 0) continue;
        nxn->coef[r][k] = 1;
        ++count;
      }
    }
  // Four sharpen neighbours at strength 85 give count -4, centre 4 * 256 / 85 = 12 and divisor 12
  // - 4 = 8, so a flat area keeps its level. A negative strength takes centre 1.
  const int32_t centre = p.strength > 0 ? std::abs(count) * 256 / p.strength : 1;
  nxn->coef[c][c] = centre;
  const int32_t divisor = std::abs(centre + count);
  // Sharpening at strength 256 makes the centre equal the ring, so the sum is 0 and 1 stands in to
  // avoid dividing by zero.
  nxn->divisor = divisor == 0 ? 1 : divisor;
  nxn->alpha_rule = p.alpha_rule;
}

int16_t VekFSharp::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (param != nullptr)
    std::memcpy(&m_SharpParam, param, sizeof m_SharpParam);
  else
    MakeDefaultParam(&m_SharpParam);
  if (m_SharpParam.strength == 0 || m_SharpParam.radius < 0) return VekFNxN::Open(src, dst, func, nullptr);
  std::unique_ptr<_VekFNxNParam> nxn(new (std::nothrow) _VekFNxNParam);
  if (!nxn) return -1;
  // The call is qualified because the override in this class would write a sharpen record into the
  // NxN one.
  VekFNxN::MakeDefaultParam(nxn.get());
  BuildKernel(m_SharpParam, src, nxn.get());
  return VekFNxN::Open(src, dst, func, nxn.get());
}

_VEKZRECT VekFSharp::GetFilterEffectPixelArea(const _VekFImageInfo* src, const void* param) {
  // Works on a local record, so asking for the area does not disturb the settings of an open pass.
  // A size of 21 gives {-10, -10, 11, 11}.
  _VekFSharpParam p;
  if (param != nullptr)
    std::memcpy(&p, param, sizeof p);
  else
    MakeDefaultParam(&p);
  const int32_t n = KernelSize(p, src, nullptr);
  return _VEKZRECT{-(n / 2), -(n / 2), n - n / 2, n - n / 2};
}
