#include "VekEImageInfo.h"

#include <cstring>
#include <new>

#include "VekEHostServices.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"

namespace {

constexpr uint16_t kInfoTagSoftware = 305;

void InfoDefaultQuality(VEKBHJQUALITY* quality) {
  std::memset(quality, 0, sizeof(*quality));
  quality->mode = 1;
  quality->quality = 95;
}

void InfoCopyCurve(VekZCnvPolyLine* to, const VekZCnvPolyLine& from) {
  if (to == &from) return;
  to->Share(from);
}

// The bytes of from in a fresh owned buffer; -1 (to emptied) when it cannot be made.
int16_t InfoCopyBytes(VekZBuffer<unsigned char>* to, const VekZBuffer<unsigned char>& from) {
  if (to == &from) return 0;
  const int32_t n = from.GetCount();
  if (n <= 0 || from.GetPtr() == nullptr) {
    to->Alloc(0);
    return 0;
  }
  unsigned char* p = to->Alloc(n, to->GetOwn() ? to->GetOwn() : 1);
  if (p == nullptr) {
    to->Alloc(0);
    return -1;
  }
  std::memcpy(p, from.GetPtr(), static_cast<size_t>(n));
  return 0;
}

}  // namespace

VekEImageInfo::VekEImageInfo() {
  InfoDefaultQuality(&m_JpegQuality);
  m_Profile.Init();
  m_Profile.SetEnvironment(2.2, 255.0, nullptr, 100.0, 1.0, 1.0, 1.0);
  m_Distortion.SetPoint(nullptr, 0, 1);
  m_DistortionWork.SetPoint(nullptr, 0, 1);
  m_Software = VekEHostServices::GetSoftwareName();
  m_OrientationForWrite = 1;
}

VekEImageInfo::VekEImageInfo(const VekEImageInfo& other)
    : VekZObjContents(),
      VekEImageTypeDefine(),
      m_PixelFormatII(other.m_PixelFormatII),
      m_JpegQuality(other.m_JpegQuality),
      m_Orientation(other.m_Orientation),
      m_ThumbnailOrientation(other.m_ThumbnailOrientation),
      m_RawOrientation(other.m_RawOrientation),
      m_DevelopWB{other.m_DevelopWB[0], other.m_DevelopWB[1]},
      m_DevelopGain(other.m_DevelopGain),
      m_Profile(other.m_Profile),
      m_Distortion(other.m_Distortion),
      m_DistortionWork(other.m_DistortionWork),
      m_ShadingB(other.m_ShadingB),
      m_ShadingG(other.m_ShadingG),
      m_ShadingR(other.m_ShadingR),
      m_SensorSize(other.m_SensorSize),
      m_FocalLength(other.m_FocalLength),
      m_FocalLength35(other.m_FocalLength35),
      m_ColorSpace(other.m_ColorSpace),
      m_OutputDpi(other.m_OutputDpi),
      m_FilteredRotate(other.m_FilteredRotate),
      m_FilteredShading(other.m_FilteredShading),
      m_FilteredDistortion(other.m_FilteredDistortion),
      m_FilteredNoiseCut(other.m_FilteredNoiseCut),
      m_Software(other.m_Software),
      m_DateTimeOriginal(other.m_DateTimeOriginal),
      m_OrientationForWrite(other.m_OrientationForWrite) {
  InfoCopyBytes(&m_ICCProfile, other.m_ICCProfile);
  m_RawInfo.ReleaseAndSet(other.m_RawInfo);
  if (other.m_pExif != nullptr) m_pExif = other.m_pExif->Dup();
}

VekEImageInfo::~VekEImageInfo() { delete m_pExif; }

VekEImageInfo& VekEImageInfo::operator=(const VekEImageInfo& other) {
  if (this == &other) return *this;
  SetTiffExif(other.m_pExif);
  CopyValues(other);
  return *this;
}

void VekEImageInfo::CopyValues(const VekEImageInfo& other) {
  m_JpegQuality = other.m_JpegQuality;
  m_Orientation = other.m_Orientation;
  m_ThumbnailOrientation = other.m_ThumbnailOrientation;
  m_RawOrientation = other.m_RawOrientation;
  m_PixelFormatII = other.m_PixelFormatII;
  m_DevelopWB[0] = other.m_DevelopWB[0];
  m_DevelopWB[1] = other.m_DevelopWB[1];
  m_DevelopGain = other.m_DevelopGain;
  m_Profile = other.m_Profile;
  InfoCopyCurve(&m_Distortion, other.m_Distortion);
  InfoCopyCurve(&m_DistortionWork, other.m_DistortionWork);
  InfoCopyCurve(&m_ShadingB, other.m_ShadingB);
  InfoCopyCurve(&m_ShadingG, other.m_ShadingG);
  InfoCopyCurve(&m_ShadingR, other.m_ShadingR);
  m_SensorSize = other.m_SensorSize;
  m_FocalLength = other.m_FocalLength;
  m_FocalLength35 = other.m_FocalLength35;
  m_ColorSpace = other.m_ColorSpace;
  m_OutputDpi = other.m_OutputDpi;
  InfoCopyBytes(&m_ICCProfile, other.m_ICCProfile);
  // Both holders are locked together, backing off when the other is busy.
  m_RawInfo.ReleaseAndSet(other.m_RawInfo);
  m_Software = other.m_Software;
  m_DateTimeOriginal = other.m_DateTimeOriginal;
  m_OrientationForWrite = other.m_OrientationForWrite;
  m_FilteredRotate = other.m_FilteredRotate;
  m_FilteredShading = other.m_FilteredShading;
  m_FilteredDistortion = other.m_FilteredDistortion;
  m_FilteredNoiseCut = other.m_FilteredNoiseCut;
}

VekEImageInfo* VekEImageInfo::Dup() const { return new (std::nothrow) VekEImageInfo(*this); }
int32_t VekEImageInfo::GetObjectType() const { return 0; }

VekZTiffExif* VekEImageInfo::GetTiffExif() { return m_pExif; }
const VekZTiffExif* VekEImageInfo::GetConstTiffExif() const { return m_pExif; }
int16_t VekEImageInfo::SetTiffExif(const VekZTiffExif* exif) {
  VekZTiffExif* copy = exif != nullptr ? exif->Dup() : nullptr;
  delete m_pExif;
  m_pExif = copy;
  return 0;
}

int32_t VekEImageInfo::GetPixelFormatII() const { return m_PixelFormatII; }
int16_t VekEImageInfo::SetPixelFormatII(int32_t format) {
  m_PixelFormatII = format;
  return 0;
}
int16_t VekEImageInfo::SetJpegQualityValue(int32_t quality) {
  if (static_cast<uint32_t>(quality) > 100u) return -1;
  m_JpegQuality.mode = 1;
  m_JpegQuality.quality = quality;
  return 0;
}
int16_t VekEImageInfo::SetJpegQuality(const VEKBHJQUALITY& quality) {
  m_JpegQuality = quality;
  return 0;
}
const VEKBHJQUALITY* VekEImageInfo::GetJpegQuality() const { return &m_JpegQuality; }
int32_t VekEImageInfo::GetJpegQualityType() const { return m_JpegQuality.mode; }
int32_t VekEImageInfo::GetJpegQualityValue() const { return m_JpegQuality.quality; }

int16_t VekEImageInfo::GetDevelopWB(double* first, double* second) const {
  if (first != nullptr) *first = m_DevelopWB[0];
  if (second != nullptr) *second = m_DevelopWB[1];
  return 0;
}
int16_t VekEImageInfo::SetDevelopWB(const double& first, const double& second) {
  m_DevelopWB[0] = first;
  m_DevelopWB[1] = second;
  return 0;
}
double VekEImageInfo::GetDevelopGain() const { return m_DevelopGain; }
int16_t VekEImageInfo::SetDevelopGain(double gain) {
  m_DevelopGain = gain;
  return 0;
}

int32_t VekEImageInfo::GetOrientation() const { return m_Orientation; }
int16_t VekEImageInfo::SetOrientation(int32_t orientation) {
  m_Orientation = orientation;
  return 0;
}
int32_t VekEImageInfo::GetThumbnailOrientation() const { return m_ThumbnailOrientation; }
int16_t VekEImageInfo::SetThumbnailOrientation(int32_t orientation) {
  m_ThumbnailOrientation = orientation;
  return 0;
}
int32_t VekEImageInfo::GetRawOrientation() const { return m_RawOrientation; }
int16_t VekEImageInfo::SetRawOrientation(int32_t orientation) {
  m_RawOrientation = orientation;
  return 0;
}

const VekZColorProfile* VekEImageInfo::GetProfile() const { return &m_Profile; }
int16_t VekEImageInfo::SetProfile(const VekZColorProfile* profile) {
  if (profile == nullptr) {
    m_Profile.Init();
  } else if (profile != &m_Profile) {
    m_Profile = *profile;
  }
  return 0;
}

const VekZCnvPolyLine* VekEImageInfo::GetDistortion(double x) {
  if (x < 0) return &m_Distortion;
  const double k = (x - 0.5) * 0.4;
  _VEKZVECTOR2 points[10];
  for (int i = 1; i <= 10; ++i) {
    const double t = i / 10.0;
    points[i - 1] = {t, k * t * t * t / t};
  }
  if (m_DistortionWork.SetPoint(points, 10, 1) != 0) m_DistortionWork.SetPoint(nullptr, 0, 1);
  return &m_DistortionWork;
}
int16_t VekEImageInfo::SetDistortion(const VekZCnvPolyLine* curve) {
  if (curve == nullptr) {
    m_Distortion.SetPoint(nullptr, 0, 0);
  } else {
    InfoCopyCurve(&m_Distortion, *curve);
  }
  return 0;
}
const VekZCnvPolyLine* VekEImageInfo::GetShadingB() const { return &m_ShadingB; }
const VekZCnvPolyLine* VekEImageInfo::GetShadingG() const { return &m_ShadingG; }
const VekZCnvPolyLine* VekEImageInfo::GetShadingR() const { return &m_ShadingR; }
int16_t VekEImageInfo::SetShading(const VekZCnvPolyLine* b, const VekZCnvPolyLine* g, const VekZCnvPolyLine* r) {
  const VekZCnvPolyLine* from[3] = {b, g, r};
  VekZCnvPolyLine* to[3] = {&m_ShadingB, &m_ShadingG, &m_ShadingR};
  for (int i = 0; i < 3; ++i) {
    if (from[i] == nullptr) {
      to[i]->SetPoint(nullptr, 0, 0);
    } else {
      InfoCopyCurve(to[i], *from[i]);
    }
  }
  return 0;
}
double VekEImageInfo::GetSensorSize() const { return m_SensorSize; }
double VekEImageInfo::GetFocalLength() const { return m_FocalLength; }
double VekEImageInfo::GetFocalLength35() const { return m_FocalLength35; }
int16_t VekEImageInfo::SetShadingCos4(double sensorSize, double focalLength, double focalLength35) {
  m_SensorSize = sensorSize;
  m_FocalLength = focalLength;
  m_FocalLength35 = focalLength35;
  return 0;
}

int32_t VekEImageInfo::GetColorSpace() const { return m_ColorSpace; }
int16_t VekEImageInfo::SetColorSpace(int32_t colorSpace) {
  m_ColorSpace = colorSpace;
  return 0;
}
int32_t VekEImageInfo::GetOutputDpi() const { return m_OutputDpi; }
void VekEImageInfo::SetOutputDpi(int32_t dpi) { m_OutputDpi = dpi; }

const VekZBuffer<unsigned char>* VekEImageInfo::GetICCProfile() const {
  return m_ICCProfile.GetCount() > 0 && m_ICCProfile.GetPtr() != nullptr ? &m_ICCProfile : nullptr;
}
int16_t VekEImageInfo::SetICCProfile(const VekZBuffer<unsigned char>* profile) {
  if (profile == nullptr) {
    m_ICCProfile.Alloc(0);
    return 0;
  }
  return InfoCopyBytes(&m_ICCProfile, *profile);
}

int16_t VekEImageInfo::Reset() {
  SetTiffExif(nullptr);
  SetPixelFormatII(-2);
  SetJpegQualityValue(95);
  SetSoftwareName(VekEHostServices::GetSoftwareName());
  return 0;
}

int32_t VekEImageInfo::GetFilteredRotate() const { return m_FilteredRotate; }
int16_t VekEImageInfo::SetFilteredRotate(int32_t orientation) {
  m_FilteredRotate = orientation;
  return 0;
}
uint8_t VekEImageInfo::IsFilteredShading() const { return m_FilteredShading; }
int16_t VekEImageInfo::SetFilteredShading(uint8_t flag) {
  m_FilteredShading = flag;
  return 0;
}
uint8_t VekEImageInfo::IsFilteredDistortion() const { return m_FilteredDistortion; }
int16_t VekEImageInfo::SetFilteredDistortion(uint8_t flag) {
  m_FilteredDistortion = flag;
  return 0;
}
uint8_t VekEImageInfo::IsFilteredNoiseCut() const { return m_FilteredNoiseCut; }
int16_t VekEImageInfo::SetFilteredNoiseCut(uint8_t flag) {
  m_FilteredNoiseCut = flag;
  return 0;
}

const char* VekEImageInfo::GetSoftwareName() const {
  return m_Software.IsEmpty() ? nullptr : static_cast<const char*>(m_Software);
}
int16_t VekEImageInfo::SetSoftwareName(const char* text) {
  m_Software = text != nullptr ? text : "";
  return 0;
}
const char* VekEImageInfo::GetDateTimeOriginal() const {
  return m_DateTimeOriginal.IsEmpty() ? nullptr : static_cast<const char*>(m_DateTimeOriginal);
}
int16_t VekEImageInfo::SetDateTimeOriginal(const char* text) {
  m_DateTimeOriginal = text != nullptr ? text : "";
  return 0;
}
int32_t VekEImageInfo::GetOrientationForWrite() const { return m_OrientationForWrite; }
int16_t VekEImageInfo::SetOrientationForWrite(int32_t orientation) {
  m_OrientationForWrite = orientation;
  return 0;
}

int16_t VekEImageInfo::ReadAdditionalInfo(void* data) { return 0; }

int16_t VekEImageInfo::MakeUpImageInfo() {
  VekZTiffExif* exif = GetTiffExif();
  if (exif == nullptr) return 0;
  const int32_t orientation = exif->GetOrientation(0);
  if (VekZTiffExif::IsValidOrientation(orientation)) {
    SetOrientation(orientation);
    SetThumbnailOrientation(orientation);
  }
  SetProfile(&exif->GetProfile());
  SetICCProfile(exif->GetICCProfile());
  if (GetColorSpace() == CS_UNKNOWN) {
    const int32_t judged = exif->JudgeColorSpace();
    SetColorSpace(judged == 1 ? CS_SRGB : judged == 2 ? CS_ADOBERGB : CS_UNKNOWN);
  }
  if (exif->GetObjectType() == VekZTiffExif::OBJTYPE_OLYMPUS) {
    VekZCnvPolyLine curve;
    if (exif->GetDistortion(&curve) == 0) SetDistortion(&curve);
  }
  return 0;
}

int16_t VekEImageInfo::ModifyTiffExifForWrite(VekZTiffExif* exif) {
  if (exif == nullptr) return -1;
  if (exif->GetIFDCount() == 0) exif->InsertIFD(VekZTiffExifIFD(), -1);
  const char* software = GetSoftwareName();
  if (software != nullptr) {
    exif->InsertOrReplaceSoftware(software, 0);
  } else {
    exif->SearchAndDeleteTag(0, kInfoTagSoftware);
  }
  exif->InsertOrReplaceDateTime(GetDateTimeOriginal(), 0);
  exif->InsertOrReplaceOrientation(GetOrientationForWrite(), 0);
  exif->SetICCProfile(GetICCProfile());
  return 0;
}

int16_t VekEImageInfo::CreateTiffExifForWrite(VekZObjContainer<VekZTiffExif>* holder) {
  const VekZTiffExif* exif = GetConstTiffExif();
  if (exif == nullptr || holder == nullptr) return -1;
  VekZObjContainer<VekZTiffExif> copy(exif->Dup());
  VekZTiffExif* made = static_cast<VekZTiffExif*>(copy.PeekContents());
  if (made == nullptr) return -1;
  const int16_t st = ModifyTiffExifForWrite(made);
  if (st != 0) return st;
  holder->ReleaseAndSet(made);
  return 0;
}

int16_t VekEImageInfo::SetRawInfo(const VekERawInfo* info) {
  if (info == nullptr) {
    m_RawInfo.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    return 0;
  }
  VekERawInfo* copy = info->Clone();
  if (copy == nullptr) return -1;
  m_RawInfo.ReleaseAndSet(copy);
  return 0;
}

VekERawInfo* VekEImageInfo::GetRawInfo() const {
  auto ref = m_RawInfo.LockForReference(0);
  return ref.Get();
}
