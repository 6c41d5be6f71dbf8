// The colour of what is written or shown: the output colour transform handed to a develop
// manager, the 8- and 16-bit materialisations of a server, and the sRGB / Adobe RGB labels.
#include <new>

#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageInfo.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerTccb.h"
#include "VekZTiffExif.h"
#include "VekZcmsTransform.h"

namespace {

// Colour-space codes of the develop parameters that ask for Adobe RGB output.
bool OutputColorIsAdobeRGBCode(int32_t code) {
  return code == 11 || code == 102 || code == 501 || code == 503 || code == 505;
}

// The source materialised through a conversion stage of the given depth; null on failure.
template <class Stage>
VekEImageServerTccb* OutputColorConvertChannels(VekEImageServer* src, const _VEKZRECT* rect,
                                                VekEImageTypeDefine::_PIXEL_FORMAT format, uint16_t maximum) {
  if (src == nullptr) return nullptr;
  VekEImageServerTccb* result = new (std::nothrow) VekEImageServerTccb();
  if (result == nullptr) return nullptr;
  int16_t status = -1;
  {
    Stage stage;
    stage.SetAutoProfileBySrc(0);
    stage.SetPixelFormat(format);
    stage.SetPixelMaxValue(_VEKZPIXEL64{maximum, maximum, maximum, maximum});
    stage.SetSrc(src);
    status = result->SetIS(&stage, rect, 1, nullptr, 0, 1, 0);
    stage.SetSrc(nullptr);
  }
  if (status != 0) {
    delete result;
    return nullptr;
  }
  return result;
}

// The whole source in a new server labelled with a colour space and its loaded profile;
// the pixels are not converted. Null on failure.
VekEImageServerTccb* OutputColorLabelled(VekEImageServer* src, int32_t colorSpace, int32_t profileKind) {
  VekEImageServerTccb* result = new (std::nothrow) VekEImageServerTccb();
  if (result == nullptr) return nullptr;
  VekEImageInfo* info = nullptr;
  if (result->SetIS(src, nullptr, 1, nullptr, 0, 1, 0) != 0 || (info = result->GetImageInfoPtr()) == nullptr) {
    delete result;
    return nullptr;
  }
  VekZTiffExif* exif = info->GetTiffExif();
  if (exif != nullptr) {
    info->SetColorSpace(colorSpace);
    const VekZBuffer<unsigned char>& bytes = VekE::m_ICCProfileImage[profileKind];
    const VekZBuffer<unsigned char>* profile = bytes.GetCount() > 0 ? &bytes : nullptr;
    info->SetICCProfile(profile);
    exif->SetICCProfile(profile);
  }
  return result;
}

}  // namespace

int16_t VekE::SetCmsTransformFromTargetICCColor(VekEDevelopISManager* manager, const VekBRawReadParam* param) {
  if (manager == nullptr || param == nullptr) return 0;
  const int32_t code = param->GetColorSpace(nullptr, nullptr, nullptr, nullptr);
  // The copy shares the transform under the holders' locks: a concurrent replacement gives
  // either the old or the new transform, each with its own reference.
  VekZObjContainer<VekZcmsTransform> transform =
      OutputColorIsAdobeRGBCode(code) ? m_spTransformAdobeRGB : m_spTransformSRGB;
  if (transform.PeekContents() != nullptr) manager->SetCmsTransform(transform);
  return 0;
}

VekEImageServerTccb* VekE::Convert08Channel(VekEImageServer* src, const _VEKZRECT* rect) {
  return OutputColorConvertChannels<VekEImageServerFilterBackEnd>(src, rect, VekEImageTypeDefine::PF_32, 255);
}

VekEImageServerTccb* VekE::Convert16Channel(VekEImageServer* src, const _VEKZRECT* rect) {
  return OutputColorConvertChannels<VekEImageServerFilterFrontEnd>(src, rect, VekEImageTypeDefine::PF_64, 65535);
}

VekEImageServerTccb* VekE::ConvertColorMatrix_sRGB(VekEImageServer* src) {
  return OutputColorLabelled(src, VekEImageTypeDefine::CS_SRGB, 0);
}

VekEImageServerTccb* VekE::ConvertColorMatrix_adobeRGB(VekEImageServer* src) {
  return OutputColorLabelled(src, VekEImageTypeDefine::CS_ADOBERGB, 1);
}
