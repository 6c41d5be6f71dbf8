/*
 * Keeps the maker's development settings, image sizes and screennail data next to what the base
 * image record holds. Copy construction and assignment copy the base part first and then share one
 * routine for the maker's own fields; Dup builds on the copy constructor. The setters store what
 * they are given without checking it, so range checks belong to the callers. A fixed table turns
 * pixel sizes into the maker's size codes, in both orientations. The small DNG record at the end
 * is separate and does check the conversion kind it is given.
 */
#include "VekEVelmorImageInfo.h"

#include <new>

namespace {

// One row per size, stored landscape only; the portrait code is worked out from it at lookup, so a
// portrait row is not needed.
struct VelmorSizeCode {
  int32_t width;
  int32_t height;
  unsigned short code;
};

// The maker's image sizes, landscape, with their codes.
constexpr VelmorSizeCode kVelmorSizeCodes[] = {
    {640, 480, 0x00},    {800, 600, 0x01},    {1024, 768, 0x02},   {1280, 960, 0x03},
    {1600, 1200, 0x04},  {2048, 1536, 0x05},  {2272, 1704, 0x07},  {2560, 1920, 0x08},
    {1600, 1210, 0x10},  {2304, 1712, 0x11},  {2240, 1680, 0x12},  {320, 240, 0x13},
    {2288, 1712, 0x14},  {2592, 1944, 0x15},  {2304, 1728, 0x16},  {3056, 2296, 0x17},
    {160, 120, 0x18},    {960, 640, 0x20},    {1152, 768, 0x21},   {1536, 1024, 0x22},
    {2400, 1600, 0x23},  {3008, 2008, 0x24},  {3008, 2000, 0x25},  {640, 424, 0x40},
    {1024, 680, 0x41},   {1600, 1064, 0x42},  {2048, 1368, 0x43},  {2592, 1728, 0x44},
    {3056, 2040, 0x45},  {320, 212, 0x46},
};

// Copies the bytes into the buffer, which owns its new array afterwards.
void CopyScreennailBytes(VekZBuffer<unsigned char>* to, const VekZBuffer<unsigned char>& from) {
  // The destination gets its new array before the loop reads the source, so copying a buffer onto
  // itself must stop here or its bytes would be lost.
  if (to == &from) return;
  to->NewFunc(from.GetCount(), 1);
  // Bounded by the destination's count, so the loop writes no further than the array the
  // destination reports after the allocation.
  for (int32_t i = 0; i < to->GetCount(); ++i) (*to)[i] = from[i];
}

}  // namespace

VekEVelmorImageInfo::VekEVelmorImageInfo() = default;

// The base is copied by its own constructor; the maker's fields start at their defaults and are
// then overwritten.
VekEVelmorImageInfo::VekEVelmorImageInfo(const VekEVelmorImageInfo& other) : VekEImageInfo(other) {
  CopyVelmorFields(other);
}

VekEVelmorImageInfo::~VekEVelmorImageInfo() = default;

// The caller owns the copy, and gets null when the object itself cannot be allocated.
VekEImageInfo* VekEVelmorImageInfo::Dup() const { return new (std::nothrow) VekEVelmorImageInfo(*this); }

// Filter and the full-size JPEG writers compare this value with kObjectType before they
// static_cast a base record to this class, so a class with another layout must not return the same
// value.
int32_t VekEVelmorImageInfo::GetObjectType() const { return kObjectType; }

int16_t VekEVelmorImageInfo::MakeUpImageInfo() { return VekEImageInfo::MakeUpImageInfo(); }

// There is no self-assignment test here; the screennail copy, the one step that would lose data,
// makes its own.
VekEVelmorImageInfo& VekEVelmorImageInfo::operator=(const VekEVelmorImageInfo& other) {
  VekEImageInfo::operator=(static_cast<const VekEImageInfo&>(other));
  CopyVelmorFields(other);
  return *this;
}

// The single list of fields for both ways of copying. A field left out would be at its default in
// a copy-constructed record and keep its old value in an assigned one.
void VekEVelmorImageInfo::CopyVelmorFields(const VekEVelmorImageInfo& other) {
  m_DevelopFromVRW = other.m_DevelopFromVRW;
  m_DevelopSaturation = other.m_DevelopSaturation;
  m_DevelopContrast = other.m_DevelopContrast;
  m_DevelopSharpness = other.m_DevelopSharpness;
  m_DevelopHue = other.m_DevelopHue;
  m_DevelopTuneColor = other.m_DevelopTuneColor;
  m_DevelopWhiteBalance = other.m_DevelopWhiteBalance;
  m_DevelopExposureBiasEV = other.m_DevelopExposureBiasEV;
  m_DevelopWBColorTemp = other.m_DevelopWBColorTemp;
  m_DevelopWBCTShift = other.m_DevelopWBCTShift;
  m_DevelopWBCCShift = other.m_DevelopWBCCShift;
  m_VERSION = other.m_VERSION;
  m_FilteredAutoCorrect = other.m_FilteredAutoCorrect;
  m_DevelopModePrmNo = other.m_DevelopModePrmNo;
  m_DevelopFilterEffect = other.m_DevelopFilterEffect;
  m_ImageQuality = other.m_ImageQuality;
  m_ImageResolution = other.m_ImageResolution;
  m_ImageSize = other.m_ImageSize;
  m_ImageSizeRotate = other.m_ImageSizeRotate;
  m_Trim = other.m_Trim;
  m_OrgFormat = other.m_OrgFormat;
  m_ScreennailForDNG = other.m_ScreennailForDNG;
  // Goes through the helper so that this record ends up with its own array, independent of the
  // other record's lifetime.
  CopyScreennailBytes(&m_ScreennailBytes, other.m_ScreennailBytes);
  m_ScreennailIFD = other.m_ScreennailIFD;
  m_WBRAdjustment = other.m_WBRAdjustment;
  m_WBBAdjustment = other.m_WBBAdjustment;
}

unsigned char VekEVelmorImageInfo::IsDevelopedFromVRW() const { return m_DevelopFromVRW; }
int16_t VekEVelmorImageInfo::SetDevelopFromVRW(unsigned char flag) {
  m_DevelopFromVRW = flag;
  return 0;
}
int32_t VekEVelmorImageInfo::GetDevelopSaturation() const { return m_DevelopSaturation; }
int16_t VekEVelmorImageInfo::SetDevelopSaturation(int32_t step) {
  m_DevelopSaturation = step;
  return 0;
}
int32_t VekEVelmorImageInfo::GetDevelopContrast() const { return m_DevelopContrast; }
int16_t VekEVelmorImageInfo::SetDevelopContrast(int32_t step) {
  m_DevelopContrast = step;
  return 0;
}
int32_t VekEVelmorImageInfo::GetDevelopSharpness() const { return m_DevelopSharpness; }
int16_t VekEVelmorImageInfo::SetDevelopSharpness(int32_t step) {
  m_DevelopSharpness = step;
  return 0;
}
int32_t VekEVelmorImageInfo::GetDevelopYCbCr_Hue() const { return m_DevelopHue; }
// Holds the step, not the angle: for step 2 Filter stores 2 here while its table gives the tuning
// stage 10 degrees. Filter writes it to the source's record before rendering.
int16_t VekEVelmorImageInfo::SetDevelopYCbCr_Hue(int32_t step) {
  m_DevelopHue = step;
  return 0;
}
int32_t VekEVelmorImageInfo::GetDevelopYCbCr_TuneColor() const { return m_DevelopTuneColor; }
// One step stands for a pair of offsets: in Filter's tables step 1 reads entry 5, which is -10 for
// Cb and 8 for Cr before scaling.
int16_t VekEVelmorImageInfo::SetDevelopYCbCr_TuneColor(int32_t value) {
  m_DevelopTuneColor = value;
  return 0;
}
VekEVelmorDevelopParameter::_WHITE_BALANCE VekEVelmorImageInfo::GetDevelopWhiteBalance() const {
  return m_DevelopWhiteBalance;
}
int16_t VekEVelmorImageInfo::SetDevelopWhiteBalance(VekEVelmorDevelopParameter::_WHITE_BALANCE wb) {
  m_DevelopWhiteBalance = wb;
  return 0;
}
int16_t VekEVelmorImageInfo::SetDevelopExposureBiasEV(double ev) {
  m_DevelopExposureBiasEV = ev;
  return 0;
}
double VekEVelmorImageInfo::GetDevelopExposureBiasEV() const { return m_DevelopExposureBiasEV; }
int16_t VekEVelmorImageInfo::SetDevelopWBColorTemp(double kelvin) {
  m_DevelopWBColorTemp = kelvin;
  return 0;
}
double VekEVelmorImageInfo::GetDevelopWBColorTemp() const { return m_DevelopWBColorTemp; }
int16_t VekEVelmorImageInfo::SetDevelopWBCTShift(double shift) {
  m_DevelopWBCTShift = shift;
  return 0;
}
double VekEVelmorImageInfo::GetDevelopWBCTShift() const { return m_DevelopWBCTShift; }
int16_t VekEVelmorImageInfo::SetDevelopWBCCShift(double shift) {
  m_DevelopWBCCShift = shift;
  return 0;
}
double VekEVelmorImageInfo::GetDevelopWBCCShift() const { return m_DevelopWBCCShift; }
int16_t VekEVelmorImageInfo::SetDevelopModePrmNo(VekZTiffExifVelmor::_VRW_MODEPRM_NO number) {
  m_DevelopModePrmNo = number;
  return 0;
}
VekZTiffExifVelmor::_VRW_MODEPRM_NO VekEVelmorImageInfo::GetDevelopModePrmNo() const { return m_DevelopModePrmNo; }
int16_t VekEVelmorImageInfo::SetImageQuality(_IMAGE_QUALITY quality) {
  m_ImageQuality = quality;
  return 0;
}
VekEVelmorImageInfo::_IMAGE_QUALITY VekEVelmorImageInfo::GetImageQuality() const { return m_ImageQuality; }
int16_t VekEVelmorImageInfo::SetImageResolution(_IMAGE_RESOLUTION resolution) {
  m_ImageResolution = resolution;
  return 0;
}
VekEVelmorImageInfo::_IMAGE_RESOLUTION VekEVelmorImageInfo::GetImageResolution() const { return m_ImageResolution; }
// Filter calls this on the result's record with the width and height of the rendered valid
// rectangle, so after a resize or a quarter turn the record follows the new image. The rotate size
// is a separate field and is not updated along with it.
int16_t VekEVelmorImageInfo::SetImageSize(VekZSize size) {
  m_ImageSize = size;
  return 0;
}
VekZSize VekEVelmorImageInfo::GetImageSize() const { return m_ImageSize; }
int16_t VekEVelmorImageInfo::SetImageSizeRotate(VekZSize size) {
  m_ImageSizeRotate = size;
  return 0;
}
VekZSize VekEVelmorImageInfo::GetImageSizeRotate() const { return m_ImageSizeRotate; }
// Red and blue are set as a pair, so a caller changing one must pass the other's current value as
// well.
int16_t VekEVelmorImageInfo::SetWBAdjustment(int32_t red, int32_t blue) {
  m_WBRAdjustment = red;
  m_WBBAdjustment = blue;
  return 0;
}
int32_t VekEVelmorImageInfo::GetWBRAdjustment() const { return m_WBRAdjustment; }
int32_t VekEVelmorImageInfo::GetWBBAdjustment() const { return m_WBBAdjustment; }
int16_t VekEVelmorImageInfo::SetDevelopFilterEffect(VekZTiffExifVelmor::_VRW_FILTER_EFFECT effect) {
  m_DevelopFilterEffect = effect;
  return 0;
}
VekZTiffExifVelmor::_VRW_FILTER_EFFECT VekEVelmorImageInfo::GetDevelopFilterEffect() const {
  return m_DevelopFilterEffect;
}
int32_t VekEVelmorImageInfo::GetVERSION() const { return m_VERSION; }
void VekEVelmorImageInfo::SetVERSION(int32_t version) { m_VERSION = version; }
unsigned char VekEVelmorImageInfo::GetFilteredAutoCorrect() const { return m_FilteredAutoCorrect; }
// FilterAutoCorrect sets this to 1 on the corrected image before that image goes to the sRGB
// conversion.
void VekEVelmorImageInfo::SetFilteredAutoCorrect(unsigned char flag) { m_FilteredAutoCorrect = flag; }
unsigned char VekEVelmorImageInfo::GetTrim() const { return m_Trim; }
void VekEVelmorImageInfo::SetTrim(unsigned char flag) { m_Trim = flag; }
VekEVelmorImageInfo::_IMAGE_ORG_FORMAT VekEVelmorImageInfo::GetOrgFormat() const { return m_OrgFormat; }
void VekEVelmorImageInfo::SetOrgFormat(_IMAGE_ORG_FORMAT format) { m_OrgFormat = format; }
unsigned char VekEVelmorImageInfo::GetScreennailForDNG() const { return m_ScreennailForDNG; }

// Replaces flag, bytes and directory together. The bytes are copied, so the caller may release its
// buffer afterwards. The flag is stored as given and is not derived from the buffer, so an empty
// buffer with a set flag is accepted.
int16_t VekEVelmorImageInfo::SetScreennailForDNG(unsigned char flag, const VekZBuffer<unsigned char>& bytes,
                                                 const VekZTiffExifIFD& ifd) {
  m_ScreennailForDNG = flag;
  CopyScreennailBytes(&m_ScreennailBytes, bytes);
  m_ScreennailIFD = ifd;
  return 0;
}

// Looks for an exact match in either orientation. 3008 x 2000 gives 0x25, and 2000 x 3008 matches
// the same row with its sides swapped and gives 0x8025.
unsigned short VekEVelmorImageInfo::CONVERT_IMAGESIZE_TO_VALUE(VekZSize size) {
  for (const VelmorSizeCode& s : kVelmorSizeCodes) {
    if (size.cx == s.width && size.cy == s.height) return s.code;
    // The table's codes stay below 0x8000, so the addition just sets the top bit as the portrait
    // mark. The largest result is 0x8046, which cannot be mistaken for the no-match value.
    if (size.cx == s.height && size.cy == s.width) return static_cast<unsigned short>(s.code + 0x8000);
  }
  // No nearest size is tried: 3000 x 2000 ends here although 3008 x 2000 is in the table.
  return 0xFFFF;
}

// Copies field by field, so a field added to the record must be added here too.
VekEVelmorDNGInfo& VekEVelmorDNGInfo::operator=(const VekEVelmorDNGInfo& other) {
  m_Flag1 = other.m_Flag1;
  m_Conv = other.m_Conv;
  m_Flag2 = other.m_Flag2;
  return *this;
}

// The caller owns the copy; null when the allocation fails.
VekEVelmorDNGInfo* VekEVelmorDNGInfo::Dup() const { return new (std::nothrow) VekEVelmorDNGInfo(*this); }

// A kind above 1 is refused with -1 and the stored kind stays as it was.
int16_t VekEVelmorDNGInfo::SetVRWDNGConv(_VRW_DNG_CONV kind) {
  if (kind > 1) return -1;
  m_Conv = kind;
  return 0;
}
