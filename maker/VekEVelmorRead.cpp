// Reading the maker's files developed with the maker's settings, and recording the settings
// in the image's record so that a writer can put them into the file.
#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekZRect.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"

namespace {

typedef VekEImageTypeDefine TD;

// The thumbnail kinds win over the preview kinds; otherwise the main image.
TD::_SUBIMAGE_KIND ReadSubImageKind(unsigned char thumbnail, unsigned char preview) {
  if (thumbnail) return static_cast<TD::_SUBIMAGE_KIND>(0xF00F1);
  if (preview) return static_cast<TD::_SUBIMAGE_KIND>(0xF00700);
  return TD::SIK_NONE;
}

VekEVelmorImageInfo* ReadMakersRecord(VekEImageServerTccb* image) {
  VekEImageInfo* info = image != nullptr ? image->GetImageInfoPtr() : nullptr;
  if (info == nullptr || info->GetObjectType() != VekEVelmorImageInfo::kObjectType) return nullptr;
  return static_cast<VekEVelmorImageInfo*>(info);
}

VekZSize ReadValidSize(VekEImageServerTccb* image) {
  const VekZRect valid(image->GetImageValidRect());
  return VekZSize(valid.Width(), valid.Height());
}

// The mode-parameter number the camera's portrait completion and exposure program stand for.
VekZTiffExifVelmor::_VRW_MODEPRM_NO ReadModeFromMakerNote(const VekZTiffExifVelmor& note) {
  VekZTiffExifVelmor::_VRW_COMPLETION_PORTRAIT portrait = VekZTiffExifVelmor::VRW_COMPLETION_PORTRAIT_NONE;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_PROG program = VekZTiffExifVelmor::VRW_EXPOSURESET_PROG_NONE;
  note.GetCompletionPortrait(&portrait);
  note.GetExposureSetting(nullptr, &program, nullptr);
  if (portrait == 0) return 0;
  if (program >= 5 && program <= 9) return static_cast<VekZTiffExifVelmor::_VRW_MODEPRM_NO>(program - 3);
  return 1;
}

}  // namespace

VekEImageServerTccb* VekEVelmor::Read(const void* file, const VekBRawReadParam* param, unsigned char thumbnail,
                                      unsigned char autoRotate, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                      unsigned char option, unsigned char preview, VekZProgress* progress,
                                      unsigned char openOption) {
  VekEImageServerTccb* image = VekE::Read(file, param, ReadSubImageKind(thumbnail, preview), autoRotate, format, option,
                                          progress, nullptr, openOption ? 1 : 0);
  if (VekEVelmorImageInfo* record = ReadMakersRecord(image)) record->SetImageSize(ReadValidSize(image));
  return image;
}

VekEImageServerTccb* VekEVelmor::ReadVRW(const void* file, const VekEVelmorDevelopParameter* settings,
                                         unsigned char thumbnail, unsigned char autoRotate,
                                         VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                         unsigned char preview, VekZProgress* progress, unsigned char developMethod,
                                         VekZWBCalc* calculator, unsigned char openOption) {
  VekBRawReadParam param;
  if (CnvVRWParam2RawParam(&param, settings, developMethod, 0, 0, nullptr) != 0) return nullptr;
  VekEImageServerTccb* image = VekE::Read(file, &param, ReadSubImageKind(thumbnail, preview), autoRotate, format,
                                          option, progress, nullptr, openOption);
  if (image == nullptr) return nullptr;
  SetImageInfo(image, settings);
  if (calculator != nullptr) {
    const VekEImageInfo* info = image->GetImageInfoPtr();
    const VekZTiffExif* exif = info != nullptr ? info->GetConstTiffExif() : nullptr;
    if (exif != nullptr && exif->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR)
      static_cast<const VekZTiffExifVelmor*>(exif)->GetWBCalc(calculator);
  }
  return image;
}

int16_t VekEVelmor::SetImageInfo(VekEImageServerTccb* image, const VekEVelmorDevelopParameter* settings) {
  VekEVelmorImageInfo* record = ReadMakersRecord(image);
  if (record == nullptr || settings == nullptr) return 0;
  record->SetDevelopFromVRW(1);
  record->SetDevelopSaturation(settings->GetSaturation());
  record->SetDevelopContrast(settings->GetContrast());
  record->SetDevelopSharpness(settings->GetSharpness());
  record->SetDevelopWhiteBalance(settings->GetWhiteBalance());
  if (settings->GetExposureBiasMode() == VekEVelmorDevelopParameter::EXPOSURE_BIAS_NONE) {
    record->SetDevelopExposureBiasEV(0.0);
  } else if (settings->GetExposureBiasMode() == VekEVelmorDevelopParameter::EXPOSURE_BIAS_APPLY) {
    record->SetDevelopExposureBiasEV(settings->GetExposureBias());
  }
  record->SetDevelopWBColorTemp(settings->GetWBColorTemp());
  record->SetDevelopWBCTShift(settings->GetWBCTShift());
  record->SetDevelopWBCCShift(settings->GetWBCCShift());
  if (settings->GetModePrmNo() != -1) {
    record->SetDevelopModePrmNo(settings->GetModePrmNo());
  } else {
    const VekZTiffExif* exif = record->GetConstTiffExif();
    if (exif != nullptr && exif->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR)
      record->SetDevelopModePrmNo(ReadModeFromMakerNote(*static_cast<const VekZTiffExifVelmor*>(exif)));
  }
  record->SetImageSize(ReadValidSize(image));
  record->SetWBAdjustment(settings->GetWBAdjustmentAB(), settings->GetWBAdjustmentMG());
  return 0;
}
