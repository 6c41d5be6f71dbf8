// Converting the maker's raw file into a DNG: the raw samples written through the library's
// develop-and-write path with the colour description the camera's maker note gives, the raw
// file's large JPEG kept as the DNG's screennail.
#include <memory>
#include <new>

#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageInfo.h"
#include "VekEImageServerTccb.h"
#include "VekEImageTypeDefine.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorMessages.h"
#include "VekYPathSpec.h"
#include "VekZMatrix3.h"
#include "VekZObjContainer.h"
#include "VekZRect.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifDNGWriteInfo.h"
#include "VekZTiffExifVelmor.h"
#include "VekZVector2.h"
#include "VekZWBCalc.h"

namespace {

typedef VekEImageTypeDefine TD;

// True when the path's kind is the extension (given without its dot), whatever its case.
bool DngKindIs(VekYPathSpecA* path, const char* extension) {
  const VekZString kind = path->GetKind().GetKindString();
  const char* text = kind;
  if (text == nullptr) return false;
  if (*text == '.') ++text;
  return VekZString(text).CompareNoCase(extension) == 0;
}

// The develop-and-write modifier in the facade's phase type.
int16_t DngModifier(VekE::_ISMODIFIER_PHASE phase, void* context, VekZObjContainer<VekEImageServer>* chain) {
  return VekEVelmor::WriteDevelopedImageISModifier(phase, context, chain);
}

// The camera matrix with its nine elements in reverse order, its first column scaled by the
// red and its third by the blue gain of the illuminant.
VekZMatrix3 DngReversedScaled(const VekZMatrix3& camera, double red, double blue) {
  VekZMatrix3 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out(r, c) = camera(2 - r, 2 - c);
  for (int r = 0; r < 3; ++r) {
    out(r, 0) *= red;
    out(r, 2) *= blue;
  }
  return out;
}

}  // namespace

int16_t VekEVelmor::WriteDNG(VekYPathSpecA* output, VekYPathSpecA* source, VekEVelmorDNGInfo /*options*/) {
  if (output == nullptr || source == nullptr) return -1;
  // A folder is named as the other writers name it, whatever its name's extension.
  if (const int16_t folder = VekEVelmorOutputFolderStatus(output); folder != 0) return folder;
  if (!DngKindIs(output, "dng") || !DngKindIs(source, "vrw")) return -1;
  const VekEVelmorDevelopParameter settings;
  VekZObjContainer<VekEDevelopISManager> manager;
  std::unique_ptr<VekEImageServerTccb> image(ReadVRW2(source, &settings, 0, 0, TD::PF_CHOOSE, 0, 0, nullptr, nullptr,
                                                      1, nullptr, &manager, nullptr));
  if (!image) return -1;
  VekEImageInfo* info = image->GetImageInfoPtr();
  const VekZTiffExif* exif = info != nullptr ? info->GetConstTiffExif() : nullptr;
  if (exif == nullptr || exif->GetObjectType() != VekZTiffExif::OBJTYPE_VELMOR) return -1;
  const auto* note = static_cast<const VekZTiffExifVelmor*>(exif);

  // The camera matrix: the body's own for the first model, else the sensor factor.
  VekZMatrix3 camera = VekZMatrix3::m_unit;
  VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER model = VekZTiffExifVelmor::VRW_KB_NONE;
  if (note->GetKBModelNumber(&model) == 0 && model == VekZTiffExifVelmor::VRW_KB_ZB513) {
    _VEKZMATRIX3 srgb, adobe;
    if (note->GetColorMatrix(&srgb, &adobe) == 0) camera = srgb;
  } else {
    VekZMatrix3 factor;
    if (note->GetCCD2SFactor(&factor) == 0) camera = factor;
  }

  // White balance as shot, and the gains of standard light A and D65.
  double red = 1.0, blue = 1.0, green = 1.0;
  _VEKZVECTOR2 neutral{1.0, 1.0};
  if (note->GetWhiteBalance(&red, &blue, &green) == 0 && red != 0.0 && blue != 0.0) neutral = {1.0 / red, 1.0 / blue};
  _VEKZVECTOR2 gains[2] = {{1.0, 1.0}, {1.0, 1.0}};
  VekZWBCalc calc;
  if (note->GetWBCalc(&calc) == 0) {
    const double kelvins[2] = {2856.0, 6500.0};
    for (int k = 0; k < 2; ++k) {
      double r = 1.0, b = 1.0;
      if (calc.Kelvin2WB(&r, &b, kelvins[k], 0.0) == 0) gains[k] = {r, b};
    }
  }
  _VEKZMATRIX3 matrices[2] = {DngReversedScaled(camera, gains[0].x, gains[0].y),
                              DngReversedScaled(camera, gains[1].x, gains[1].y)};
  const _VEKZVECTOR2 folded[2] = {{1.0, 1.0}, {1.0, 1.0}};

  uint16_t black[4] = {0, 0, 0, 0};
  if (note->GetOBCorrect(black) != 0) black[0] = black[1] = black[2] = black[3] = 0;
  VekEDevelopISManager* developer = manager.PeekContents();
  const _VEKZRECT crop = developer != nullptr ? developer->GetImageValidRect()
                                              : static_cast<_VEKZRECT>(image->GetImageValidRect());

  VekZObjContainer<VekZTiffExifDNGWriteInfo> write(new (std::nothrow) VekZTiffExifDNGWriteInfo());
  if (write.PeekContents() == nullptr) return -1;
  const VekZTiffExifTypeDefine::_EXIF_LIGHTSOURCE lights[2] = {
      static_cast<VekZTiffExifTypeDefine::_EXIF_LIGHTSOURCE>(17),
      static_cast<VekZTiffExifTypeDefine::_EXIF_LIGHTSOURCE>(21)};
  write.PeekContents()->SetTo(&neutral, nullptr, 1.0, lights, matrices, folded, black[0], black[1], black[2], black[3],
                              &crop, static_cast<VekZTiffExifDNGWriteInfo::_TOPLEFTCOLOR>(0),
                              static_cast<VekZTiffExifDNGWriteInfo::_PHOTOMETRICINTERPRETATION>(32803),
                              static_cast<VekZTiffExifDNGWriteInfo::_DNG_CFALAYOUT>(1));

  // The develop record of the default settings; nothing is written when it cannot be made.
  const VekEVelmorDevelopParameter defaults;
  VekBRawReadParam raw;
  if (CnvVRWParam2RawParam(&raw, &defaults, 0, 1, 0, nullptr) != 0) return -1;

  const _VEKZRECT rect{0, 0, exif->GetImageWidth(0), exif->GetImageLength(0)};
  VekE::SetOutputICCMethod(TD::ICC_EXIF);
  int modifierContext = 1;
  return VekE::DevelopAndWrite(source, *output, &raw, 0, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, TD::WF_DNG_CFA,
                               TD::PFII_RAW16, TD::TOM_FOR_WRITE, TD::TM_CALLER, VekEImageOutputJpeg::QT_VALUE, 93, 2,
                               TD::SM_NONE, 545, &rect, nullptr, 0, 1, nullptr, DngModifier, &modifierContext, -1,
                               write.PeekContents(), 0, static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(-1),
                               static_cast<VekEImageOutput::BRENVOSS_INFO_MASK>(0), nullptr, nullptr, nullptr);
}
