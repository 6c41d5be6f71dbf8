// A CRW file's records as TIFF and Exif tags, so that the container's shared getters work for
// CRW files too.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "VekZTiffExifCanon.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffTagNumbers.h"

namespace {

// Seconds from 1970-01-01 00:00 on the camera's own clock as calendar text, by date
// arithmetic alone (no time zone, no daylight saving).
void FormatCameraTime(uint32_t seconds, char (&text)[32]) {
  using namespace std::chrono;
  // Whole days give the date and the remainder gives the time. 1000000000 seconds are 11574 days
  // and 6400 seconds, which prints as 2001:09:09 01:46:40.
  const sys_days day{days{seconds / 86400}};
  const year_month_day ymd{day};
  const uint32_t rest = seconds % 86400;
  std::snprintf(text, sizeof text, "%04d:%02u:%02u %02u:%02u:%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rest / 3600, rest / 60 % 60,
                rest % 60);
}

// 160 stands for ISO 100 and each 32 steps double the speed, so 192 gives 200. The three special
// speeds come first because rounding to fives would spoil them: 139 gives about 63.4, returned as
// 64 rather than 65.
uint16_t IsoSpeed(int16_t e1) {
  const double v = 100.0 * std::pow(2.0, (e1 - 160) / 32.0);
  if (std::fabs(v - 64) < 1) return 64;
  if (std::fabs(v - 32) < 1) return 32;
  if (std::fabs(v - 24) < 1) return 24;
  // Rounded to a multiple of 5; a speed beyond the SHORT's range is held at its top.
  if (v >= 65535) return 65535;
  // Adding 5 to twice the speed and dividing by 10 rounds to the nearest multiple of 5: 171 gives
  // about 126.9, then 258, then 125.
  const int64_t twice = static_cast<int64_t>(2 * v + 5);
  return static_cast<uint16_t>(twice / 10 * 5);
}

// Translates the record's mode into the Exif numbering: 1 manual, 2 normal program, 3 aperture
// priority, 4 shutter priority, 5 creative. Unlisted modes become 0, not defined.
uint16_t ExposureProgram(int16_t mode) {
  switch (mode) {
    case 0:
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    case 4: return 1;
    case 5: return 5;
    default: return 0;
  }
}
}  // namespace

int32_t VekZTiffExifCanon::ConvR32toR72(int32_t value) {
  // The magnitude is taken in 64 bits, since the most negative int32_t has no positive
  // counterpart. The sign returns at the end, so 43 and -43 give 96 and -96.
  const int64_t n = std::llabs(int64_t{value});
  int64_t whole = n / 32 * 72;
  const int32_t f = static_cast<int32_t>(n % 32);
  int32_t part = 0;
  // The remainder snaps to an eighth, quarter, third or half step and their counterparts. For 43,
  // one whole step gives 72 and remainder 11 gives 24; remainder 31 rounds up to a full step.
  if (f <= 1)
    part = 0;
  else if (f <= 6)
    part = 9;
  else if (f <= 9)
    part = 18;
  else if (f <= 13)
    part = 24;
  else if (f <= 18)
    part = 36;
  else if (f <= 22)
    part = 48;
  else if (f <= 25)
    part = 54;
  else if (f <= 30)
    part = 63;
  else
    whole += 72;
  const int64_t result = whole + part;
  return static_cast<int32_t>(value < 0 ? -result : result);
}

// Missing exposure, shot, focal or image records merely leave out their tags, but a missing date
// stops the conversion. Tags inserted before a failure stay in the container.
int16_t VekZTiffExifCanon::ConvertCRW2TiffExif(VekZTiffExifCanon* container, const VekZCRW* crw) {
  if (!container || !crw) return -1;
  int16_t result = 0;
  // The inserts below address IFD 0 and Exif IFD 0, so each must exist first. Existing ones are
  // kept.
  if (container->GetIFDCount() == 0 && container->InsertIFD(VekZTiffExifIFD(), -1) != 0) return -1;
  const VekZString make = crw->GetMake();
  if (make.IsEmpty()) {
    result = -1;
  } else if (int16_t status = container->InsertOrReplaceMake(make, 0); status != 0) {
    return status;
  }
  const VekZString model = crw->GetModel();
  if (!model.IsEmpty()) result = container->InsertOrReplaceModel(model, 0);
  if (container->GetExifIFDCount() == 0 && container->InsertExifIFD(VekZTiffExifIFD(), -1) != 0) return -1;

  VekZTiffExifTag tag;
  // The argument, which fills the shared tag, is evaluated before the body inserts it. One tag
  // object can therefore serve each step in turn.
  auto exif = [&](int16_t made) -> int16_t { return made != 0 ? made : container->InsertOrReplaceExifTag(tag, 0); };
  _VEKCIFF_EXPOSURE_INFO exposure;
  if (crw->GetExposureInfo(&exposure) == 0) {
    const int16_t* e = exposure.value;
    if ((result = exif(tag.SetSHORT(vekzcanontags::kISOSpeedRatings, IsoSpeed(e[1])))) != 0) return result;
    if ((result = exif(tag.SetSRATIONAL(vekzcanontags::kShutterSpeedValue, ConvR32toR72(e[4]), 72))) != 0) return result;
    int32_t aperture = ConvR32toR72(e[3]);
    // 360/72 is an aperture value of 5, which works out as f/5.66 and would display as 5.7. 357/72
    // gives about f/5.57, shown as the customary 5.6.
    if (aperture == 360) aperture = 357;
    if ((result = exif(tag.SetRATIONAL(vekzcanontags::kApertureValue, static_cast<uint32_t>(aperture), 72))) != 0) return result;
    if ((result = exif(tag.SetSRATIONAL(vekzcanontags::kExposureBiasValue, ConvR32toR72(e[5]), 72))) != 0) return result;
    // The smaller distance is used, in hundredths: 250 is written as 250/100. Zero or negative
    // values write no tag.
    const int16_t distance = std::min(e[18], e[19]);
    if (distance > 0 &&
        (result = exif(tag.SetRATIONAL(vekzcanontags::kSubjectDistance, static_cast<uint32_t>(distance), 100))) != 0)
      return result;
  }
  if (result != 0) return result;

  uint32_t seconds = 0;
  if ((result = crw->GetDateTime(&seconds)) != 0) return result;
  char text[32];
  FormatCameraTime(seconds, text);
  if ((result = exif(tag.SetASCII(vekzcanontags::kDateTimeOriginal, text))) != 0) return result;
  if ((result = exif(tag.SetASCII(vekzcanontags::kDateTimeDigitized, text))) != 0) return result;
  // This date belongs to IFD 0, so it bypasses the Exif helper.
  if ((result = tag.SetASCII(kTagDateTime, text)) != 0 || (result = container->InsertOrReplaceTag(tag, 0)) != 0)
    return result;

  _VEKCIFF_SHOT_INFO shot;
  if (crw->GetShotInfo(&shot) == 0) {
    if ((result = exif(tag.SetSHORT(vekzcanontags::kExposureProgram, ExposureProgram(shot.value[19])))) != 0) return result;
    if ((result = exif(tag.SetSHORT(vekzcanontags::kFlash, shot.value[28] != 0 ? 1 : 0))) != 0) return result;
  }
  _VEKCIFF_FOCAL_INFO focal;
  if (crw->GetFocalInfo(&focal) == 0) {
    // When value[0] is 2 the focal length is in 1/32 units, so 1600 becomes 1600/32, or 50 mm.
    const uint32_t denominator = focal.value[0] == 2 ? 32 : 1;
    if ((result = exif(tag.SetRATIONAL(vekzcanontags::kFocalLength, focal.value[1], denominator))) != 0) return result;
  }
  _VEKCIFF_IMAGE_SPEC spec;
  // Without an image record the conversion still succeeds, with no size, depth or orientation tags
  // written.
  if (crw->GetImageSpec(&spec) != 0) return 0;
  auto ifd0 = [&](uint16_t number, uint32_t value) -> int16_t {
    int16_t status = tag.SetSHORT(number, static_cast<uint16_t>(value & 0xFFFF));
    return status != 0 ? status : container->InsertOrReplaceTag(tag, 0);
  };
  if ((result = ifd0(vekzcanontags::kImageWidth, spec.value[0])) != 0) return result;
  if ((result = ifd0(vekzcanontags::kImageLength, spec.value[1])) != 0) return result;
  if ((result = ifd0(vekzcanontags::kBitsPerSample, spec.value[4])) != 0) return result;
  const int32_t orientation = CalcOrientation(static_cast<int32_t>(spec.value[3]), 0);
  return ifd0(kTagOrientation, static_cast<uint32_t>(orientation));
}
