// The one-call develop entry: a shot of the maker's camera developed as the camera set it up.
#include "DevelopImage.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "CCaptureInfo.h"
#include "CCaptureInfoTexts.h"
#include "CCaptureInfoUtil.h"
#include "CPhotoBrowser.h"
#include "PowerPlant.h"
#include "VekEImageOutputJpeg.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekYPathSpec.h"
#include "VekZString.h"
#include "tOSXFileSpec.h"

namespace {

using Param = VekEVelmorDevelopParameter;

enum class ShotKind { kNone, kVRW, kDNG };

// The steps of saturation, sharpness and contrast that all the camera's develop tables hold
// (beyond them a table falls back to its neutral entry).
constexpr int32_t kLevelLimit = 4;
// The fine adjustment's steps on each axis (SetWBAdjustment refuses anything else).
constexpr int32_t kWBShiftLimit = 7;
// Exposure compensation in EV; the capture record gives an unknown one as a value below -1000.
constexpr double kExposureLimit = 5.0;
constexpr double kExposureUnknownBelow = -1000.0;
// The camera's digital filters (the record's 65535: none read).
constexpr uint32_t kLastFilterCode = 8;
// The capture record's colour-space item.
constexpr int16_t kItemColorSpace = 18;
// The half-resolution factor of the capture-information read, as the record's file entry has it.
constexpr int32_t kCaptureInfoHalfResolution = 8;

// The name part of a path: what follows its last "/".
std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of a name: what follows its last "."; empty without one.
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The whole extension compared without case: "VRW", "DNG", anything else none.
ShotKind KindOf(const std::string& extension) {
  if (strcasecmp(extension.c_str(), "VRW") == 0) return ShotKind::kVRW;
  if (strcasecmp(extension.c_str(), "DNG") == 0) return ShotKind::kDNG;
  return ShotKind::kNone;
}

// The maker's reader of the kind (no thumbnail, no preview, no progress, no calculator).
VekEImageServerTccb* ReadShot(ShotKind kind, VekYPathSpecA* path, const Param& param, unsigned char autoRotate,
                              VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option) {
  if (kind == ShotKind::kVRW)
    return VekEVelmor::ReadVRW2(path, &param, 0, autoRotate, format, option, 0, nullptr, nullptr, 1, nullptr, nullptr,
                                nullptr);
  return CPhotoBrowser::ReadDNGofVELMOR(path, &param, 0, autoRotate, format, option, 0, nullptr, nullptr, 1, nullptr,
                                        nullptr);
}

// The shot's capture information, read as the record's file entry reads a VRW or DNG file (a
// reduced develop at 1/8 size); the placeholder record when the file does not read. The file
// entry itself takes an FSSpec, whose name would be cut to 63 bytes.
std::unique_ptr<CCaptureInfo> ReadCaptureInfo(ShotKind kind, VekYPathSpecA* path, const std::string& extension) {
  Param param(nullptr);
  param.SetHalfResolutionFact(kCaptureInfoHalfResolution);
  std::unique_ptr<VekEImageServerTccb> image(
      ReadShot(kind, path, param, 0, VekEImageTypeDefine::_PIXEL_FORMAT(-2), 0));
  if (!image) return std::unique_ptr<CCaptureInfo>(CCaptureInfoUtil::CreateCaptureInfo());
  // The record's file name (in the system encoding) is not used here.
  return std::unique_ptr<CCaptureInfo>(
      CCaptureInfoUtil::CreateCaptureInfo(1, LStr255(), VekZString(extension.c_str()), image.get()));
}

// The local time now as the Exif date-time "YYYY:MM:DD hh:mm:ss".
VekZString DateTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[80];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return VekZString(text);
}

// The destination as the writers name it: its existing folder and its name (not yet there).
bool DestinationSpec(const std::string& destination, tOSXFileSpec* spec) {
  const size_t slash = destination.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : destination.substr(0, slash));
  const std::string name = NameOf(destination);
  if (name.empty() || !spec->InitializeWithUTF8String(folder.c_str()) || !spec->IsDirectory()) return false;
  spec->SetFileNameUTF8String(name.c_str());
  return true;
}

int DevelopImageInternal(const std::string& source, const std::string& destination, int16_t* writeStatus) {
  const std::string extension = ExtensionOf(NameOf(source));
  const ShotKind kind = KindOf(extension);
  if (kind == ShotKind::kNone) return 0;
  VekYPathSpecA path;
  if (path.Set(source.c_str()) != 0) return 0;
  tOSXFileSpec target;
  if (!DestinationSpec(destination, &target)) return 0;

  Param param(nullptr);
  const std::unique_ptr<CCaptureInfo> info = ReadCaptureInfo(kind, &path, extension);
  DevelopImageAsShotSettings(info.get(), kind == ShotKind::kVRW, &param);

  std::unique_ptr<VekEImageServerTccb> image(ReadShot(kind, &path, param, 1, VekEImageTypeDefine::PF_32, 1));
  if (!image) return 0;
  VekZString date = DateTimeNow();
  const int16_t status = VekEVelmor::Write(&target, image.get(), VekEVelmor::WF_JPEG, VekEImageOutputJpeg::QT_VALUE,
                                           100, &date, 545, VekEVelmorImageInfo::IQ_TIFF,
                                           VekEVelmorImageInfo::IR_FULL);
  *writeStatus = status;
  return status == 0 ? 1 : 0;
}

}  // namespace

void DevelopImageAsShotSettings(CCaptureInfo* info, bool vrw, VekEVelmorDevelopParameter* param) {
  if (param == nullptr) return;
  param->Init(nullptr);
  param->SetExposureBias(Param::EXPOSURE_BIAS_NONE, 0.0);
  param->SetWhiteBalanceCameraDefault();
  param->Saturation(0);
  param->SetContrast(Param::CONTRAST_DEFAULT, 0);
  param->SetSharpness(0);
  param->SetFilterEffect(VekZTiffExifVelmor::VRW_FILTER_EFFECT_NONE);
  param->SetColorSpace(Param::COLORSPACE_SRGB);
  param->SetHalfResolutionFact(1);
  if (info == nullptr) return;

  double ev = info->m_ExposureBias;
  ev = std::isfinite(ev) && ev >= kExposureUnknownBelow ? std::clamp(ev, -kExposureLimit, kExposureLimit) : 0.0;
  param->SetExposureBias(Param::EXPOSURE_BIAS_APPLY, ev);
  param->Saturation(std::clamp(info->m_SaturationLevel, -kLevelLimit, kLevelLimit));
  param->SetSharpness(std::clamp(info->m_SharpnessLevel, -kLevelLimit, kLevelLimit));
  param->SetContrast(static_cast<Param::_CONTRAST>(1), std::clamp(info->m_ContrastLevel, -kLevelLimit, kLevelLimit));
  if (vrw) {
    param->SetFilterEffect(info->m_FilterCode <= kLastFilterCode
                               ? static_cast<VekZTiffExifVelmor::_VRW_FILTER_EFFECT>(info->m_FilterCode)
                               : VekZTiffExifVelmor::VRW_FILTER_EFFECT_NONE);
  }
  param->SetWBAdjustment(std::clamp(info->m_WBShiftAB, -kWBShiftLimit, kWBShiftLimit),
                         std::clamp(info->m_WBShiftMG, -kWBShiftLimit, kWBShiftLimit));
  // The colour-space item as the record shows sRGB: "sRGB" in the application's key table, but
  // whatever text the host's table (or, without one, the key) gives.
  CCaptureInfoUtil::ReadLocalizeString();
  const bool srgb = info->getItemValue(kItemColorSpace) == af10;
  param->SetColorSpace(srgb ? Param::COLORSPACE_SRGB : Param::COLORSPACE_ADOBERGB);
}

extern "C" int DevelopImage(const char* source, const char* destination) {
  return DevelopImageReportingWrite(source, destination, nullptr);
}

int DevelopImageReportingWrite(const char* source, const char* destination, int16_t* writeStatus) {
  int16_t status = 0;
  if (writeStatus != nullptr) *writeStatus = 0;
  if (source == nullptr || destination == nullptr || *source == '\0' || *destination == '\0') return 0;
  int developed = 0;
  try {
    developed = DevelopImageInternal(source, destination, &status);
  } catch (...) {
    // Nothing leaves a plain entry: a failure on the way (memory) is a develop that did not
    // happen.
    return 0;
  }
  if (writeStatus != nullptr) *writeStatus = status;
  return developed;
}
