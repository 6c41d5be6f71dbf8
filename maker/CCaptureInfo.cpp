// The capture-information record: captions, values, the colour-temperature item and the
// shooting mode of a maker note.
#include "CCaptureInfo.h"

#include <cstdio>

#include "TfUtils.h"
#include "VekZTiffExif.h"

namespace {

// The caption keys in item order.
const char* const kCaptionKeys[CCaptureInfo::kItemCount] = {
    "IIP_LenzName",         "IIP_FocusLength",   "IIP_ShutterSpeed",
    "IIP_Aperture",         "IIP_CaptureMode",   "IIP_MeasureLightMode",
    "IIP_WhiteBalance",     "ID_EXIF_COLOR_TEMPER", "ID_EXIF_AB",
    "ID_EXIF_MG",           "IIP_Sensitivity",   "IIP_DYNAMICRANGEEXPANTION",
    "IIP_HIGHTSENSNR",      "IIP_SaveSize",      "IIP_ImageQuality",
    "IIP_ExposureCompensation", "IIP_AFMode",    "IIP_AFFrame",
    "IIP_ColorSpace",       "ID_EXIF_FINISH",    "IIP_Saturation",
    "IIP_HUE",              "IIP_Sharpness",     "IIP_FINESHARPNESS",
    "IIP_Contrast",         "IIP_FILTER",        "IIP_TUNECOLOR",
    "IIP_DriveMode",        "IIP_StrobeMode",    "IIP_Bracket",
    "IIP_ExtendBracket",    "IIP_MultiLatitude", "IIP_TebureHosei",
    "IIP_FWVersion",        "IIP_CaptureDate",   "ID_INFO_CAMERA",
};

// Shared guard of the item accessors. A signed index can be negative, so both ends are checked.
bool InRange(int16_t index) { return index >= 0 && index < CCaptureInfo::kItemCount; }

// The shooting mode of the program alone (bodies whose row names no other rule).
int32_t ByProgram(int32_t p) {
  // Indexed by the program: p = 3 gives 105. Anything outside 0 to 5 gives 1.
  static const int32_t kModes[6] = {106, 103, 104, 105, 107, 108};
  return p >= 0 && p <= 5 ? kModes[p] : 1;
}

// The mode of exposure mode e, body m and program p; -1 where the table names none.
int32_t TakeMode(int32_t e, int32_t m, int32_t p) {
  // Body numbers in neither group, such as 0 or 10, take the ByProgram result for exposure modes 0
  // to 2.
  const bool older = m >= 2 && m <= 6;
  const bool zb = m == 1 || m == 7 || m == 8 || m == 9;
  switch (e) {
    case 0:
      if (m == 1 || m == 7 || m == 8) {
        if (p == 0) return 1;
        // Programs 1 to 3 become modes 100 to 102.
        if (p >= 1 && p <= 3) return 99 + p;
        return -1;
      }
      if (older) {
        // Programs 4 to 10 become 10 to 16, and 11 to 18 become 27 to 34.
        if (p >= 4 && p <= 10) return p + 6;
        if (p >= 11 && p <= 18) return p + 16;
        return -1;
      }
      if (m == 9) {
        if (p == 0) return 1;
        if (p >= 4 && p <= 10) return p + 6;
        if (p == 11 || p == 12) return p + 16;
        // Program 13 has no mode on this body, although the older ones map it to 29.
        if (p >= 14 && p <= 19) return p + 16;
        return -1;
      }
      return ByProgram(p);
    case 1:
      if (older || m == 9) return p >= 4 && p <= 8 ? p + 16 : -1;
      return ByProgram(p);
    case 2:
      // Unlike exposure mode 0, an unlisted program gives 1 here, not -1.
      if (older) return p >= 1 && p <= 3 ? 99 + p : 1;
      return ByProgram(p);
    case 3:
      return 0;
    case 4:
      return 2;
    case 5:
    case 10:
      return 3;
    case 6:
      return zb ? 107 : 2;
    case 7:
      return zb ? 108 : 3;
    case 8:
    case 11:
      return 4;
    case 9:
    case 12:
      return 5;
    case 13:
    case 14:
      return m == 7 || m == 8 ? 6 : -1;
    case 15:
      return m == 7 || m == 8 || m == 9 ? 8 : -1;
    case 16:
    case 17:
      return m == 7 || m == 8 ? 9 : -1;
    default:
      return -1;
  }
}

}  // namespace

// Parallel to s_ColorTempUIValues: the stored value is looked up here and the rounded one at the
// same position is shown, so both need the same length and order.
const double CCaptureInfo::s_ColorTempTagValues[16] = {2500, 2632, 2778, 2941, 3125, 3333, 3571, 3846,
                                                       4167, 4545, 5000, 5556, 6250, 7143, 8333, 10000};
const double CCaptureInfo::s_ColorTempUIValues[16] = {2500, 2630, 2780, 2940, 3130, 3330, 3570, 3850,
                                                      4170, 4550, 5000, 5560, 6250, 7140, 8330, 10000};

CCaptureInfo::CCaptureInfo() {
  m_ModelNumber = VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER(0);
  m_CaptureDateTime = DateTimeRec();
}

void CCaptureInfo::init() {
  // Captions are looked up only here, so getItemName has the localized texts only after init has
  // run.
  for (int16_t i = 0; i < kItemCount; ++i) TfUtils::GetLocalizedString(kCaptionKeys[i], m_ItemName[i]);
}

LStr255 CCaptureInfo::getItemName(int16_t index) const { return InRange(index) ? m_ItemName[index] : LStr255(); }

LStr255 CCaptureInfo::getItemValue(int16_t index) {
  if (!InRange(index)) return LStr255();
  // The text is refreshed on reading, which is why this getter is not const. A value set by hand
  // for this item is replaced when the temperature matches a step.
  if (index == kItemColorTemperature) getColorTemprature();
  return m_ItemValue[index];
}

void CCaptureInfo::setItemValue(int16_t index, LStr255 value) {
  if (InRange(index)) m_ItemValue[index] = value;
}

LStr255 CCaptureInfo::getColorTemprature() {
  for (int step = 0; step < 16; ++step) {
    // Only exact matches count, with no search for the nearest step. 2632 gives "2630 K", but 2630
    // matches nothing and leaves the stored text as it was.
    if (m_ColorTemperature == s_ColorTempTagValues[step]) {
      char text[32];
      std::snprintf(text, sizeof text, "%ld K", static_cast<long>(s_ColorTempUIValues[step]));
      m_ItemValue[kItemColorTemperature] = LStr255(text);
      break;
    }
  }
  return m_ItemValue[kItemColorTemperature];
}

int16_t CCaptureInfo::GetTakeMode(VekEVelmor::_TAKEMODE* mode, VekZTiffExif* exif) {
  // The object type is checked before the cast below, which does no check of its own. On this path
  // *mode is left untouched.
  if (!mode || !exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_VELMOR) return -1;
  const VekZTiffExifVelmor* note = static_cast<const VekZTiffExifVelmor*>(exif);
  *mode = VekEVelmor::TAKEMODE_UNKNOWN;
  VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER model = VekZTiffExifVelmor::VRW_KB_UNKNOWN;
  note->GetKBModelNumber(&model);
  VekZTiffExifVelmor::_VRW_EXPOSURESET_MODE e = VekZTiffExifVelmor::VRW_EXPOSURESET_MODE_NONE;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_PROG p = VekZTiffExifVelmor::VRW_EXPOSURESET_PROG_NONE;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_STEP s = VekZTiffExifVelmor::VRW_EXPOSURESET_STEP_NONE;
  const int16_t status = note->GetExposureSetting(&e, &p, &s);
  // *mode already holds TAKEMODE_UNKNOWN, so a caller that ignores the status still reads a
  // defined value.
  if (status != 0) return status;
  // An exposure mode outside 0 to 17 is not an error: the status is 0 and the mode stays unknown.
  if (e < 0 || e > 17) return 0;
  *mode = static_cast<VekEVelmor::_TAKEMODE>(TakeMode(e, model, p));
  return 0;
}
