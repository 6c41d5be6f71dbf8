/*
 * Wraps two lcms2 transforms between the same pair of profiles, one for each source depth. Create
 * builds both or returns null, so the conversion calls can use either handle without a check. The
 * object owns the handles until its destructor. The conversions return 1 when done and 0 when the
 * arguments are refused.
 */
#include "VekZcmsTransformLcms.h"

#include <lcms2.h>

// Without the copy flag lcms2 would leave the destination's alpha bytes as they were.
uint32_t VekZcmsTransformLcms::TransformFlags() { return cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA; }

VekZcmsTransformLcms* VekZcmsTransformLcms::Create(const char* srcProfilePath, const char* dstProfilePath) {
  if (srcProfilePath == nullptr || dstProfilePath == nullptr) return nullptr;
  cmsHPROFILE src = cmsOpenProfileFromFile(srcProfilePath, "r");
  cmsHPROFILE dst = cmsOpenProfileFromFile(dstProfilePath, "r");
  VekZcmsTransformLcms* made = nullptr;
  if (src != nullptr && dst != nullptr) {
    cmsHTRANSFORM h32 = cmsCreateTransform(src, TYPE_BGRA_8, dst, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC,
                                           TransformFlags());
    // The 48-bit source has no alpha: copying it is not asked for (the output's is set here).
    cmsHTRANSFORM h48 = cmsCreateTransform(src, TYPE_BGR_16, dst, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_NOCACHE);
    // Both or neither: if one transform fails, the other is deleted here, since no object will own
    // it.
    if (h32 != nullptr && h48 != nullptr) {
      made = new VekZcmsTransformLcms();
      made->m_h32 = h32;
      made->m_h48 = h48;
    } else {
      if (h32 != nullptr) cmsDeleteTransform(h32);
      if (h48 != nullptr) cmsDeleteTransform(h48);
    }
  }
  // An lcms2 transform does not need its profiles once made, so they are closed on success and
  // failure alike.
  if (src != nullptr) cmsCloseProfile(src);
  if (dst != nullptr) cmsCloseProfile(dst);
  return made;
}

VekZcmsTransformLcms::~VekZcmsTransformLcms() {
  if (m_h32 != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_h32));
  if (m_h48 != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_h48));
}

uint8_t VekZcmsTransformLcms::TransformPixels32(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) {
  // Null pointers are accepted when count is 0; that call succeeds without reaching lcms2.
  if (count < 0 || (count > 0 && (src == nullptr || dst == nullptr))) return 0;
  if (count > 0) cmsDoTransform(static_cast<cmsHTRANSFORM>(m_h32), src, dst, static_cast<cmsUInt32Number>(count));
  return 1;
}

uint8_t VekZcmsTransformLcms::TransformPixels48(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst, int32_t count) {
  if (count < 0 || (count > 0 && (src == nullptr || dst == nullptr))) return 0;
  if (count == 0) return 1;
  // lcms2 leaves the output's extra channel alone when it copies none.
  for (int32_t i = 0; i < count; ++i) dst[i].a = 255;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(m_h48), src, dst, static_cast<cmsUInt32Number>(count));
  return 1;
}
