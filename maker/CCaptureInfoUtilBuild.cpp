// The capture-information builders: from an image read with the maker's readers (every item
// from its TIFF/Exif object and maker note), the reduced record, the placeholder and the
// record of a file's TIFF/Exif container alone.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CCaptureInfo.h"
#include "CCaptureInfoFormat.h"
#include "CCaptureInfoTexts.h"
#include "CCaptureInfoUtil.h"
#include "CPhotoBrowser.h"
#include "CarbonStandIn.h"
#include "TfUtils.h"
#include "VekE.h"
#include "VekEImageInfo.h"
#include "VekEImageServerTccb.h"
#include "VekEProgress.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekYPathSpec.h"
#include "VekZFile.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifTag.h"
#include "VekZTiffExifVelmor.h"
#include "tOSXFileSpec.h"

namespace captureinfo {

namespace {

// The attribute makes the compiler check the arguments against the format string, which is
// parameter 1, with the values starting at parameter 2. The unnamed namespace keeps the function
// local to this source file, while the using declaration further down still finds it as
// captureinfo::Format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf never writes past the buffer: a longer result is cut to 255 characters and the
  // closing zero, and 255 is also the most an item's text can hold.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

std::string FocalLengthText(unsigned long numerator, unsigned long denominator) {
  if (numerator == 0 || denominator == 0) return "---";
  const double value = double(numerator) / double(denominator);
  // A whole-number fraction drops the decimals, any other shows one: 50/1 gives "50mm  ", 185/10
  // gives "18.5mm  " and 500/10 gives "50.0mm  ". The choice depends on the denominator alone, not
  // on whether the quotient is whole.
  return (denominator == 1 ? Format("%lg", value) : Format("%.1lf", value)) + "mm  ";
}

std::string ExposureTimeText(double seconds, bool bulb) {
  // Written as a negated comparison so that a NaN is caught along with 0 and negative times; the
  // division below then has a positive divisor.
  if (!(seconds > 0)) return "---";
  std::string text;
  // The bulb test must come first, otherwise a short bulb exposure would be shown as a fraction.
  // Without bulb, 0.008 gives 1/0.008 = 125, left-aligned in five places, hence the two spaces in
  // "1/125  sec". Above 0.25 both cases share the same forms: 0.3 gives "0.3sec", exactly 1 or 2
  // gives "1sec" or "2sec", and 30 gives "30.0sec".
  if (bulb && seconds <= 0.25)
    text = Format("%.1lf", seconds);
  else if (seconds <= 0.25)
    text = Format("1/%-5.0f", 1.0 / seconds);
  else if (seconds == 1 || seconds == 2)
    text = Format("%lg", seconds);
  else
    text = Format("%.1lf", seconds);
  return text + "sec";
}

std::string FNumberText(double number) {
  if (!(number > 0)) return "---";
  // One decimal below 10, the shortest form from 10 on: 2 gives "F2.0", 5.6 gives "F5.6" and 11
  // gives "F11". The test looks at the unrounded number, so 9.96 still takes the first form and
  // shows "F10.0".
  return "F" + (number < 10 ? Format("%.01lf", number) : Format("%lg", number));
}

// The cast cuts toward zero: 12 / 5 = 2.4 shows 2, and -12 shows -2. CCShiftText rounds instead,
// so the two are not interchangeable.
std::string WBShiftText(double shift) { return Format("%ld ", static_cast<long>(shift / 5)); }

std::string CCShiftText(double shift) {
  // The divisor is 0.002 as a float holds it, slightly above the decimal value. This matters at
  // the halves: 0.005 gives a quotient just under 2.5 and shows 2, while 0.0031 gives about 1.55
  // and shows 2, and -0.0031 shows -2.
  const double q = shift / 0.0020000000949949026;
  // Half away from zero; a quotient beyond long's range is clamped rather than undefined.
  const double r = q >= 0 ? std::floor(q + 0.5) : std::ceil(q - 0.5);
  // Just below 2^63, about 9.223e18. The largest 64-bit long has no exact double and would round
  // up to 2^63, which the cast cannot take, so a slightly smaller limit is used.
  const double limit = 9.2e18;
  return Format("%ld ", static_cast<long>(r > limit ? limit : (r < -limit ? -limit : r)));
}

// The result is an index into the kStrobe table of FillShot, so the two must be changed together.
// Code 17 is reduced to 1 and gives index 1; 25 is reduced to 9 and gives 8. 14 is not reduced,
// and 8, 12 to 15 and negative codes end at -1.
int32_t StrobeTextIndex(int32_t code) {
  if (code > 14) code &= 0xF;
  if (code >= 0 && code <= 7) return code;
  // Code 8 has no text, so the codes after it move down one place to keep the table free of a gap.
  if (code >= 9 && code <= 11) return code - 1;  // 8 .. 10: srbm13 .. srbm15
  return -1;
}

int16_t NumberAt(const std::string& text, size_t first, size_t count) {
  // substr throws when the start lies past the end, so a date text that is too short is answered
  // with 0 here. A range that only runs over the end is shortened by substr.
  if (first >= text.size()) return 0;
  const std::string part = text.substr(first, count);
  size_t i = 0;
  bool negative = false;
  if (i < part.size() && (part[i] == '-' || part[i] == '+')) negative = part[i++] == '-';
  long value = 0;
  // Reading stops at the first other character, so "07" gives 7 and "7:" gives 7, while " 7" gives
  // 0. The callers here ask for at most four characters, so the value, 9999 at most, fits the
  // 16-bit result.
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) value = value * 10 + (part[i] - '0');
  return static_cast<int16_t>(negative ? -value : value);
}

}  // namespace captureinfo

namespace {

using captureinfo::Format;
typedef VekZTiffExifVelmor Velmor;

const char kMissing[] = "---";
const char kMissing4[] = "----";
const char kMissing5[] = "-----";
const char kNoLens[] = "-- -- --";

std::string Str(const LStr255& s) { return std::string(s.TextPtr(), s.Length()); }
// The length byte of an LStr255 counts to 255, so the text is cut before it is converted. c_str
// hands over a C string, so the text also ends at its first zero byte.
LStr255 P(const std::string& s) { return LStr255(s.substr(0, 255).c_str()); }

// Gates the settings read only for these two models: D-range expansion, fine sharpness,
// high-sensitivity NR, hue, colour tuning, digital filter, image quality 5 and the level codes
// above 6.
bool IsNewBody(int32_t model) { return model == Velmor::VRW_KB_ZB638 || model == Velmor::VRW_KB_ZB641; }

// The maker's maker note of the block, null for another maker's.
const Velmor* MakerNote(VekZTiffExif* exif) {
  // The object type must be checked before the cast, because static_cast does no check of its own.
  // The result is the same object seen as the maker's type, so it lives as long as exif and must
  // not be deleted.
  return exif && exif->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR ? static_cast<const Velmor*>(exif) : nullptr;
}

// Texts of the shooting modes.
const LStr255* TakeModeText(int32_t mode) {
  // The tables hold addresses of the global texts, so they may be set up before the texts are
  // loaded. A null entry marks a mode without a text (7, 25 and 26), and TextOr turns it into
  // "---" just as it does for a mode outside the three ranges.
  static const LStr255* const kModes0to16[17] = {&sa01,    &sa02,    &sa03,    &sa04,    &sa05,   &sa06,
                                                 &pictr39, nullptr,  &pictr40, &pictr41, &pictr10, &pictr11,
                                                 &pictr12, &pictr13, &pictr14, &pictr15, &pictr16};
  static const LStr255* const kModes20to35[16] = {&pictr17, &pictr18, &pictr19, &pictr20, &pictr21, nullptr,
                                                  nullptr,  &pictr22, &pictr23, &pictr24, &pictr25, &pictr26,
                                                  &pictr27, &pictr28, &pictr29, &pictr42};
  static const LStr255* const kModes100to108[9] = {&pictr30, &pictr31, &pictr32, &pictr33, &pictr34,
                                                   &pictr35, &pictr36, &pictr37, &pictr38};
  if (mode >= 0 && mode <= 16) return kModes0to16[mode];
  // The later tables start at their range's first mode: mode 27 reads entry 7, pictr22, and mode
  // 100 reads entry 0 of the next table, pictr30.
  if (mode >= 20 && mode <= 35) return kModes20to35[mode - 20];
  if (mode >= 100 && mode <= 108) return kModes100to108[mode - 100];
  return nullptr;
}

// The level table of saturation, hue, sharpness and contrast: the text of a value, with
// its level; null for "---".
const LStr255* LevelText(int32_t value, bool newBody, int32_t* level) {
  struct Row {
    const LStr255* text;
    int32_t level;
  };
  // The row number is the setting's code, and the codes do not rise with the level: 0 is level -2,
  // 1 is 0, 2 is 2, 3 is -1 and 4 is 1. Reordering the rows by level would give the wrong text.
  static const Row kRows[13] = {{&dis06, -2}, {&dis04, 0},  {&dis02, 2},  {&dis05, -1}, {&dis03, 1},
                                {&dis07, -3}, {&dis01, 3},  {&dis09, -4}, {&dis10, 4},  {&dis11, -5},
                                {&dis12, 5},  {&dis13, -6}, {&dis14, 6}};
  // Codes 7 to 12, the levels -4 to 6 of the last rows, count only for the new bodies. On a null
  // result *level is not written, so the caller must test the text before it uses the level.
  if (value < 0 || value > 12 || (value > 6 && !newBody)) return nullptr;
  *level = kRows[value].level;
  return kRows[value].text;
}

std::string TextOr(const LStr255* text, const char* missing = kMissing) { return text ? Str(*text) : missing; }

// The file-type code of a kind text.
VekEVelmor::_FILETYPE FileTypeOf(const VekZString& kind) {
  // Both raw kinds share one code. The result serves GetColorSpace only, and a kind that matches
  // none of the four is passed on as unknown.
  if (kind.CompareNoCase("vrw") == 0 || kind.CompareNoCase("dng") == 0) return VekEVelmor::FILETYPE_RAW;
  if (kind.CompareNoCase("jpg") == 0) return VekEVelmor::FILETYPE_JPEG;
  if (kind.CompareNoCase("tif") == 0) return VekEVelmor::FILETYPE_TIFF;
  return VekEVelmor::FILETYPE_UNKNOWN;
}

// Items 0 and the lens number text.
void FillLens(CCaptureInfo* info, VekZTiffExif* exif) {
  Velmor::_VRW_35MM_LENS_KIND kind = Velmor::_VRW_35MM_LENS_KIND(-1);
  unsigned short number = 0;
  const int16_t status = VekEVelmor::Get35mmLensInfo(&kind, &number, exif);
  // Kind 0 is shown as no lens even though the lens store accepts it as a kind. The number text
  // below depends on the status alone, so a lens of kind 0 shows "-- -- --" as its name while its
  // number is still filled in.
  if (status != 0 || kind == -1 || kind == 0)
    info->setItemValue(0, LStr255(kNoLens));
  else
    info->setItemValue(0, CCaptureInfoUtil::GetLenzName(kind, number));
  info->m_LensNumberText = status == 0 ? P(Format("%d", int(number))) : LStr255(kMissing5);
}

// Item 13: the recorded size, else the image's rectangle.
void FillImageSize(CCaptureInfo* info, VekZTiffExif* exif, unsigned char sizeFlag, VekEImageServerTccb* image) {
  unsigned short w = 0, h = 0;
  if (VekEVelmor::GetImageSize(&w, &h, sizeFlag, exif) == 0) {
    info->setItemValue(13, P(Format("%lu x %lu", static_cast<unsigned long>(w), static_cast<unsigned long>(h))));
  } else {
    // The image is not null here: the builders call this only after FindSource has found an Exif
    // object, which it reaches through the image.
    const VekZRect r = image->GetImageRect();
    const long width = long(r.right) - long(r.left), height = long(r.bottom) - long(r.top);
    info->setItemValue(13, P(Format("%ld x %ld", width, height)));
    w = static_cast<unsigned short>(width);
    h = static_cast<unsigned short>(height);
  }
  info->m_ImageSize.v = h;
  info->m_ImageSize.h = w;
}

// Item 34 and the capture date.
void FillCaptureDate(CCaptureInfo* info, VekZTiffExif* exif) {
  DateTimeRec& d = info->m_CaptureDateTime;
  VekZTiffExifTag tag;
  int32_t position = 0;
  // Tag 36867 is Exif's DateTimeOriginal. Looking for the tag first separates two cases: without
  // the tag the item shows "---", while a tag with empty text sets the fields to -1 and leaves the
  // wording to DateTimeToPString.
  if (exif->SearchExifTag(&tag, 0, 36867, &position) != 0) {
    d.year = d.month = d.day = d.hour = d.minute = d.second = -1;
    info->setItemValue(34, LStr255(kMissing));
    return;
  }
  const VekZString original = exif->GetExifDateTimeOriginal();
  const std::string text = static_cast<const char*>(original);
  if (text.empty()) {
    d.year = d.month = d.day = d.hour = d.minute = d.second = -1;
  } else {
    // The offsets follow the fixed Exif layout "YYYY:MM:DD HH:MM:SS": "2023:07:05 14:30:09" gives
    // 2023 at 0, 7 at 5, 5 at 8, 14 at 11, 30 at 14 and 9 at 17. The separators are not checked,
    // and a part beyond the end of a short text becomes 0.
    d.year = captureinfo::NumberAt(text, 0, 4);
    d.month = captureinfo::NumberAt(text, 5, 2);
    d.day = captureinfo::NumberAt(text, 8, 2);
    d.hour = captureinfo::NumberAt(text, 11, 2);
    d.minute = captureinfo::NumberAt(text, 14, 2);
    d.second = captureinfo::NumberAt(text, 17, 2);
  }
  info->setItemValue(34, TfUtils::DateTimeToPString(&d));
}

void FillModel(CCaptureInfo* info, VekZTiffExif* exif) {
  VekZString model;
  if (exif->GetModel(&model, 0) == 0)
    info->setItemValue(35, P(static_cast<const char*>(model)));
  else
    info->setItemValue(35, LStr255(kMissing));
}

void FillOrientation(CCaptureInfo* info, VekZTiffExif* exif) {
  int32_t angle = 0;
  uint8_t flag = 0;
  // The values go through locals, so a failed read leaves the record's orientation and flag at
  // their initial 0.
  if (exif->GetOrientation(&angle, &flag, 0) == 0) {
    info->m_Orientation = angle;
    info->m_OrientationFlag = flag;
  }
}

// Items 8 and 9.
void FillWBShifts(CCaptureInfo* info, VekZTiffExif* exif, bool byColorTemperature) {
  Velmor::_VRW_WB_ADJUSTMENT adjustment{};
  // The adjustment record takes precedence: when it can be read, the items show its steps whatever
  // the white balance is, and the shift values below are not looked at.
  if (VekEVelmor::GetWBAdjustment(&adjustment, exif) == 0) {
    info->m_WBShiftAB = adjustment.step1;
    info->m_WBShiftMG = adjustment.step2;
    // The sign picks the caption and the number is shown without it: for item 8, 3 gives the
    // s_WB_Cap_Bulue text and " 3", -2 gives the s_WB_Cap_Ameber text and " 2", and 0 gives a
    // plain "0".
    auto step = [](int32_t s, const LStr255& plus, const LStr255& minus) {
      if (s >= 1) return Str(plus) + " " + std::to_string(s);
      if (s < 0) return Str(minus) + " " + std::to_string(-s);
      return std::string("0");
    };
    info->setItemValue(8, P(step(adjustment.step1, s_WB_Cap_Bulue, s_WB_Cap_Ameber)));
    info->setItemValue(9, P(step(adjustment.step2, s_WB_Cap_Green, s_WB_Cap_Magenta)));
    return;
  }
  double wb = 0, cc = 0;
  const bool wbRead = VekEVelmor::GetWBShift(&wb, exif) == 0;
  const bool ccRead = VekEVelmor::GetCCShift(&cc, exif) == 0;
  // Here the shifts count only when the white balance is set by colour temperature; otherwise both
  // items show "---" even if the reads succeeded. The numbers m_WBShiftAB and m_WBShiftMG keep 0
  // on this path.
  info->setItemValue(8, P(wbRead && byColorTemperature ? captureinfo::WBShiftText(wb) : kMissing));
  info->setItemValue(9, P(ccRead && byColorTemperature ? captureinfo::CCShiftText(cc) : kMissing));
}

// Item 27.
std::string DriveModeText(VekZTiffExif* exif, int32_t model) {
  // Models below 8 give one drive-mode code through the general reader. From 8 on the mode is put
  // together from separate settings of the maker note, so without a maker note the item shows
  // "---".
  if (model < 8) {
    VekEVelmor::_DRIVEMODE mode = VekEVelmor::DRIVEMODE_UNKNOWN;
    if (VekEVelmor::GetDriveMode(&mode, exif) != 0) return kMissing;
    static const LStr255* const kTexts[4] = {&af12, &af13, &af14, &drm01};
    return mode >= 0 && mode <= 3 ? Str(*kTexts[mode]) : kMissing;
  }
  const Velmor* note = MakerNote(exif);
  Velmor::_VRW_DRIVESET_CONTINUOUS c{};
  Velmor::_VRW_DRIVESET_TIMER t{};
  Velmor::_VRW_DRIVESET_REMOTE r{};
  Velmor::_VRW_DRIVESET_MULTI m{};
  if (!note || note->GetDriveSetting(&c, &t, &r, &m) != 0) return kMissing;
  // The settings are asked in order of precedence: remote, then self-timer, then continuous. 0 and
  // -1 mean that a setting does not decide and the next one is asked. With remote 0, timer 0 and
  // continuous 2 the text is DM_Cont_LO; with timer 1 it would be af14 whatever the continuous
  // setting says.
  if (r >= 1 && r <= 3) return Str(drm01);
  if (r == 4) return Str(DM_Cont_REMOTE);
  if (r != 0 && r != -1) return kMissing;
  if (t != 0 && t != -1) return Str(af14);
  static const LStr255* const kContinuous[4] = {&af12, &DM_Cont_HI, &DM_Cont_LO, &DM_Cont_HISPEED};
  return c >= 0 && c <= 3 ? Str(*kContinuous[c]) : kMissing;
}

// Item 32.
std::string ShakeReductionText(const Velmor* note) {
  VekZBuffer<uint8_t> bytes;
  // The state is in the second byte, so a shorter block cannot be judged and shows "---".
  if (!note || note->GetVibrationInfo(&bytes) != 0 || bytes.GetCount() < 2) return kMissing;
  const uint8_t b = bytes[1];
  // Bit 0 tells whether the function is on, bit 2 whether its activity is recorded, and bit 1 that
  // activity. So 4 shows tebureOFF, 1 shows tebureON, 5 shows tebureInActive and 7 shows
  // tebureActive.
  if (!(b & 1)) return Str(tebureOFF);
  if (!(b & 4)) return Str(tebureON);
  return Str((b & 2) ? tebureActive : tebureInActive);
}

// Items 1 to 33 of the full builder (0, 13, 34 and 35 are shared with the reduced one).
void FillShot(CCaptureInfo* info, VekZTiffExif* exif, const Velmor* note, const VekZString& kind) {
  // The caller must have stored the model number before this point, since the choice of readers
  // and the new-body settings depend on it. Most blocks stand alone, but item 2 needs item 4, and
  // items 7 to 9 need the white balance read for item 6.
  const int32_t model = info->m_ModelNumber;
  const bool newBody = IsNewBody(model);

  // 31 multiple exposure
  {
    std::string text = kMissing;
    Velmor::_VRW_DRIVESET_CONTINUOUS c{};
    Velmor::_VRW_DRIVESET_TIMER t{};
    Velmor::_VRW_DRIVESET_REMOTE r{};
    Velmor::_VRW_DRIVESET_MULTI m{};
    // Only models 1 and 7 show this item; for other models the drive setting is not even read. The
    // call delivers four settings at once, of which only m is used here.
    if ((model == 1 || model == 7) && note && note->GetDriveSetting(&c, &t, &r, &m) == 0)
      text = m == 0 ? Str(multOFF) : (m == 1 ? Str(multON) : kMissing);
    info->setItemValue(31, P(text));
  }
  // 1 focal length
  {
    unsigned long num = 0, den = 0;
    const bool read = VekEVelmor::GetFocalLength(&num, &den, exif) == 0;
    info->setItemValue(1, P(read ? captureinfo::FocalLengthText(num, den) : kMissing));
  }
  // 4 shooting mode, then 2 exposure time (a bulb shows tenths)
  {
    VekEVelmor::_TAKEMODE mode = VekEVelmor::TAKEMODE_UNKNOWN;
    const bool read = CCaptureInfo::GetTakeMode(&mode, exif) == 0;
    info->setItemValue(4, P(read ? TextOr(TakeModeText(mode)) : kMissing));
    double t = 0;
    VekEVelmor::GetExposureTime(&t, exif);
    // Bulb is recognised by comparing the shown mode text with sa06, so item 4 must be set before
    // this line and the texts must be loaded.
    const bool bulb = info->getItemValue(4) == sa06;
    info->setItemValue(2, P(captureinfo::ExposureTimeText(t, bulb)));
  }
  // 3 F-number
  {
    double f = 0;
    VekEVelmor::GetFNumber(&f, exif);
    info->setItemValue(3, P(captureinfo::FNumberText(f)));
  }
  // 32 shake reduction
  info->setItemValue(32, P(ShakeReductionText(note)));
  // 11 dynamic-range expansion, 23 fine sharpness, 12 high-sensitivity NR: new bodies only
  {
    std::string d = kMissing, s = kMissing, n = kMissing;
    if (newBody && note) {
      Velmor::_VRW_DRANGE_EXPANSION dv = Velmor::VRW_DRANGE_EXPANSION_NONE;
      // 0 is off, 1 and above is on, -1 shows "---" and anything lower an empty text. Fine
      // sharpness below uses the same on and off texts but shows "---" for every negative value.
      if (note->GetDRangeExpansion(&dv) == 0) d = dv == 0 ? Str(DRangeOFF) : dv >= 1 ? Str(DRangeON) : dv == -1 ? kMissing : "";
      Velmor::_VRW_SUPER_SHARPNESS sv = Velmor::VRW_SUPER_SHARPNESS_NONE;
      if (note->GetSuperSharpness(&sv) == 0) s = sv == 0 ? Str(DRangeOFF) : sv >= 1 ? Str(DRangeON) : kMissing;
      Velmor::_VRW_HIGHSENS_NR nv = Velmor::VRW_HIGHSENS_NR_NONE;
      if (note->GetHighSensNR(&nv) == 0) {
        static const LStr255* const kNR[4] = {&DRangeOFF, &dis08, &str_Weak, &str_Strong};
        n = nv >= 0 && nv <= 3 ? Str(*kNR[nv]) : kMissing;
      }
    }
    info->setItemValue(11, P(d));
    info->setItemValue(23, P(s));
    info->setItemValue(12, P(n));
  }
  // 5 metering
  {
    int32_t v = -1;
    VekEVelmor::GetMeteringMode(&v, exif);
    static const LStr255* const kMetering[6] = {&soku01, &soku02, &soku03, &soku04, &soku05, &soku06};
    std::string text;
    // Codes 1 to 6 pick a text, and 0, -1 and 255 show "---". Any other code, such as 7, leaves
    // the item empty.
    if (v >= 1 && v <= 6)
      text = Str(*kMetering[v - 1]);
    else if (v == 0 || v == -1 || v == 255)
      text = kMissing;
    info->setItemValue(5, P(text));
  }
  // 6 white balance, then 7 colour temperature and 8, 9 its fine adjustment
  Velmor::_VRW_USERSET_LIGHT light = Velmor::VRW_USERSET_LIGHT_NONE;
  {
    // Resetting after a failure discards whatever the call may have written, so a failed read
    // cannot pick a text or switch on the colour-temperature items below.
    if (VekEVelmor::GetWhiteBalance(&light, exif) != 0) light = Velmor::VRW_USERSET_LIGHT_NONE;
    static const LStr255* const kLights[11] = {&wb16, &wb01, &wb02, &wb03, &wb04, &wb05,
                                               &wb06, &wb07, &wb08, &wb09, &wb10};
    std::string text = kMissing;
    if (light >= 0 && light <= 10) text = Str(*kLights[light]);
    if (light == 16) text = Str(wbGP);
    if (light == 17) text = Str(wb17);
    info->setItemValue(6, P(text));
  }
  const bool byColorTemperature = light == 17;
  {
    info->m_ColorTemperature = 0;
    double v = -1;
    // The temperature is shown only for light code 17, even when a value can be read for another
    // white balance. In the other cases m_ColorTemperature stays 0, which equals none of the
    // white-balance steps, so a later refresh of item 7 keeps "---".
    if (VekEVelmor::GetSettingColorTemp(&v, exif) == 0 && v >= 0 && byColorTemperature) {
      info->setItemValue(7, P(Format("%ld K", static_cast<long>(v))));
      // The text has the fraction cut off (5263.9 shows "5263 K"), but the number is stored whole,
      // because the refresh of item 7 compares it for equality with the stored step values.
      info->m_ColorTemperature = v;
    } else {
      info->setItemValue(7, LStr255(kMissing));
    }
  }
  FillWBShifts(info, exif, byColorTemperature);
  // 10 ISO
  {
    long iso = 0;
    VekEVelmor::GetISOSpeedRatings(&iso, exif);
    // iso starts at 0 and only a negative value counts as missing, so a 0 is shown as "0".
    info->setItemValue(10, P(iso < 0 ? std::string(kMissing) : Format("%ld", iso)));
  }
  // 14 image quality
  {
    Velmor::_VRW_IMAGE_QUALITY q = Velmor::VRW_IMAGE_QUALITY_NONE;
    if (VekEVelmor::GetImageQuality(&q, exif) != 0) q = Velmor::VRW_IMAGE_QUALITY_NONE;
    static const LStr255* const kQuality[5] = {&wb11, &wb12, &wb13, &wb14, &wb15};
    std::string text = kMissing;
    if (q >= 0 && q <= 4) text = Str(*kQuality[q]);
    // Quality 5 exists only for the new bodies; with another model the same code keeps "---".
    if (q == 5 && newBody) text = Str(wb18);
    info->setItemValue(14, P(text));
  }
  // 15 exposure compensation
  {
    double ev = 0;
    if (VekEVelmor::GetExposureBiasValue(&ev, exif) != 0) ev = 0;
    // A failed read counts as no compensation and shows "0.0"; only a value below -1000 shows
    // "---". The number is stored in m_ExposureBias in either case.
    info->setItemValue(15, P(ev >= -1000 ? Format("%.1lf", ev) : std::string(kMissing)));
    info->m_ExposureBias = ev;
  }
  // 16 focus mode
  {
    Velmor::_VRW_AF_SETTING af = Velmor::VRW_AF_SETTING_NONE;
    std::string text = kMissing4;
    // The dashes tell two cases apart: "----" means that the setting could not be read, "---" that
    // it was read but its code has no text. The AF area below does the same with "-----" and
    // "---".
    if (VekEVelmor::GetAutoFocusSetting(&af, exif) == 0) {
      static const LStr255* const kAF[5] = {&af07, &af01, &af02, &af03, &af04};
      text = kMissing;
      if (af >= 0 && af <= 4) text = Str(*kAF[af]);
      if (af == 16) text = Str(af05);
      if (af == 17) text = Str(af06);
    }
    info->setItemValue(16, P(text));
  }
  // 17 AF area
  {
    VekEVelmor::_AF_AREA area = VekEVelmor::AF_AREA_UNKNOWN;
    std::string text = kMissing5;
    if (VekEVelmor::GetAutoFocusArea(&area, exif) == 0) {
      static const LStr255* const kAreas[3] = {&af07, &af08, &af09};
      text = area >= 0 && area <= 2 ? Str(*kAreas[area]) : kMissing;
    }
    info->setItemValue(17, P(text));
  }
  // 18 colour space
  {
    int32_t space = -1;
    std::string text = kMissing5;
    if (VekEVelmor::GetColorSpace(&space, exif, FileTypeOf(kind)) == 0) {
      info->m_ColorSpace = space;
      // 0 shows af10 and 1 or more af11. -1 shows "---" and anything lower "-----", the same as a
      // failed read; m_ColorSpace takes the code as read.
      text = space == 0 ? Str(af10) : space >= 1 ? Str(af11) : space == -1 ? kMissing : kMissing5;
    }
    info->setItemValue(18, P(text));
  }
  // 19 finish
  {
    Velmor::_VRW_COMPLETION_PORTRAIT portrait = Velmor::VRW_COMPLETION_PORTRAIT_NONE;
    std::string text = kMissing5;
    if (VekEVelmor::GetCompletionPortrait(&portrait, exif) == 0) {
      static const LStr255* const kFinish[6] = {&Natyulal, &azayaka, &Person, &Scenery, &Miyabi, &MonoTone};
      if (portrait >= 0 && portrait <= 5) text = Str(*kFinish[portrait]);
      if (portrait == -1) text = kMissing;
    }
    info->setItemValue(19, P(text));
  }
  // 20 saturation, 21 hue (new bodies), 22 sharpness, 24 contrast
  {
    // The stored level changes only when the code has a text. A missing setting therefore leaves
    // the level at 0, the same number as the normal level, and only the item's "---" tells them
    // apart.
    auto level = [&](int16_t item, int32_t value, int32_t* stored) {
      int32_t l = 0;
      const LStr255* text = LevelText(value, newBody, &l);
      if (text) *stored = l;
      info->setItemValue(item, P(TextOr(text)));
    };
    Velmor::_VRW_SATURATION sat = Velmor::VRW_SATURATION_NONE;
    if (VekEVelmor::GetSaturation(&sat, exif) != 0) sat = Velmor::VRW_SATURATION_NONE;
    level(20, sat, &info->m_SaturationLevel);
    Velmor::_VRW_HUE hue = Velmor::VRW_HUE_NONE;
    // The order of the tests matters: hue is asked only of a new body with a maker note, and the
    // null test comes before the call through note.
    if (!newBody || !note || note->GetCameraHue(&hue) != 0) hue = Velmor::VRW_HUE_NONE;
    level(21, hue, &info->m_HueLevel);
    Velmor::_VRW_SHARPNESS sharp = Velmor::VRW_SHARPNESS_NONE;
    if (VekEVelmor::GetSharpness(&sharp, exif) != 0) sharp = Velmor::VRW_SHARPNESS_NONE;
    level(22, sharp, &info->m_SharpnessLevel);
    Velmor::_VRW_CONTRAST contrast = Velmor::VRW_CONTRAST_NONE;
    if (VekEVelmor::GetContrast(&contrast, exif) != 0) contrast = Velmor::VRW_CONTRAST_NONE;
    level(24, contrast, &info->m_ContrastLevel);
  }
  // 26 colour tuning and 25 digital filter (new bodies)
  {
    std::string tune = kMissing, filter = kMissing;
    // Stays in place when no filter code is read, and so differs from code 0, which has a text of
    // its own (filter01).
    info->m_FilterCode = 65535;
    if (newBody && note) {
      Velmor::_VRW_TUNE_COLOR t = Velmor::VRW_TUNE_COLOR_NONE;
      if (note->GetTuneColor(&t) == 0 && t >= 0 && t <= 8) {
        static const char* const kTune[9] = {"-4", "-3", "-2", "-1", " 0", " 1", " 2", " 3", " 4"};
        tune = kTune[t];
        // The codes 0 to 8 stand for -4 to 4: code 6 shows " 2" and stores 2. The leading space
        // lines up the values without a minus sign with the negative ones.
        info->m_TuneColorLevel = t - 4;
      }
      Velmor::_VRW_FILTER_EFFECT f = Velmor::VRW_FILTER_EFFECT_NONE;
      if (note->GetFilterEffect(&f) == 0) {
        // The code is stored before the range check, so one above 8 is kept as a number while the
        // item shows "---".
        info->m_FilterCode = static_cast<uint32_t>(f);
        static const LStr255* const kFilters[9] = {&filter01, &filter02, &filter03, &filter04, &filter05,
                                                   &filter06, &filter07, &filter08, &filter09};
        if (f >= 0 && f <= 8) filter = Str(*kFilters[f]);
      }
    }
    info->setItemValue(26, P(tune));
    info->setItemValue(25, P(filter));
  }
  // 27 drive mode
  info->setItemValue(27, P(DriveModeText(exif, model)));
  // 28 flash mode
  {
    Velmor::_VRW_STROBE_SETTING strobe = Velmor::VRW_STROBE_SETTING_NONE;
    if (VekEVelmor::GetStrobeMode(&strobe, exif) != 0) strobe = Velmor::VRW_STROBE_SETTING_NONE;
    // The order must match StrobeTextIndex: entries 0 to 7 are codes 0 to 7, and entries 8 to 10
    // are codes 9 to 11.
    static const LStr255* const kStrobe[11] = {&srbm01, &srbm02, &srbm03, &srbm04, &srbm05, &srbm06,
                                               &srbm07, &srbm08, &srbm13, &srbm14, &srbm15};
    const int32_t index = captureinfo::StrobeTextIndex(strobe);
    info->setItemValue(28, P(index >= 0 ? Str(*kStrobe[index]) : std::string(kMissing)));
  }
  // 29 bracketing (the Exif exposure mode)
  {
    int32_t mode = -1;
    VekEVelmor::GetExposureMode(&mode, exif);
    static const LStr255* const kModes[4] = {&srbm09, &srbm10, &srbm11, &srbm12};
    info->setItemValue(29, P(mode >= 0 && mode <= 3 ? Str(*kModes[mode]) : std::string(kMissing)));
  }
  // 30 extended bracketing
  {
    short step = 0, value = 0;
    unsigned char on = 0;
    Velmor::_VRW_ENBRACKET_TYPE type = Velmor::VRW_ENBRACKET_TYPE_NONE;
    std::string text = kMissing;
    // All three conditions are needed for a text: a successful read, the on flag and a type other
    // than 0. Types 1 to 5 pick the name, so type 3 with value 2 shows the saturation text and "
    // 2". The step is read but not shown.
    if (VekEVelmor::GetBracket(&step, &on, &type, &value, exif) == 0 && on && type != 0) {
      static const LStr255* const kTypes[5] = {&s_ColorTempratureA_BLocName, &s_ColorTempratureM_GLocName,
                                               &s_SaturationLocName, &s_SharpnessLocName, &s_ContrastLocName};
      text = (type >= 1 && type <= 5 ? Str(*kTypes[type - 1]) : std::string()) + " " + std::to_string(value);
    }
    info->setItemValue(30, P(text));
  }
  // 33 firmware
  {
    VekZString software;
    const bool read = VekEVelmor::GetSoftware(&software, exif) == 0;
    info->setItemValue(33, P(read ? std::string(static_cast<const char*>(software)) : std::string(kMissing)));
  }
}

// The object the builders work on: the image's own, or for a DNG its maker's copy (owned).
struct BuildSource {
  // Points either into the image, which keeps ownership, or at the object held by copy. The struct
  // must therefore live as long as the pointer is used, and so must the image.
  VekZTiffExif* exif = nullptr;
  std::unique_ptr<VekZTiffExif> copy;
};

// Steps 2 and 3 of the builders: false when only the name can be given.
bool FindSource(VekEImageServerTccb* image, const VekZString& kind, BuildSource* source) {
  VekEImageInfo* imageInfo = image ? image->GetImageInfoPtr() : nullptr;
  VekZTiffExif* exif = imageInfo ? imageInfo->GetTiffExif() : nullptr;
  if (!exif) return false;
  if (kind.CompareNoCase("DNG") == 0) {
    // The type check must precede the cast to the DNG class. A file that is named DNG but holds
    // another kind of object ends here, and its record gets no shot data.
    if (exif->GetObjectType() != VekZTiffExif::OBJTYPE_DNG) return false;
    source->copy.reset(Velmor::Dup(*static_cast<const VekZTiffExifDNG*>(exif)));
    if (!source->copy) return false;
    source->exif = source->copy.get();
    return true;
  }
  source->exif = exif;
  return true;
}

// The name an FSSpec holds.
LStr255 NameOf(const FSSpec& file) { return LStr255(static_cast<const unsigned char*>(file.name)); }

std::string ExtensionOf(const FSSpec& file) {
  LStr255 ext;
  TfUtils::GetExtensionName(NameOf(file), ext);
  return Str(ext);
}

bool IsGif(const FSSpec& file) { return strcasecmp(ExtensionOf(file).c_str(), "gif") == 0; }

// The kind text: the extension as the library's strings give it.
VekZString KindOf(const FSSpec& file) {
  const std::string name = Str(NameOf(file));
  return VekZString::GetExtName(name.c_str(), 0);
}

bool SizeOf(const tOSXFileSpec& spec, uint64_t* bytes) { return spec.GetLogicalFileLength(bytes) == noErr; }

// Reads the image of a file entry; the progress bounds only the library's general reader.
VekEImageServerTccb* ReadFor(const FSSpec& file, const tOSXFileSpec& spec, const VekZString& kind, uint64_t size,
                             bool reduced) {
  VekEVelmorDevelopParameter param(nullptr);
  param.Init(nullptr);
  param.SetHalfResolutionFact(8);
  const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::_PIXEL_FORMAT(-2);
  // The raw kinds are read through a path with their own readers, which get no progress object. A
  // path that cannot be set gives null, which the callers answer with the placeholder record.
  if (kind.CompareNoCase("VRW") == 0 || kind.CompareNoCase("DNG") == 0) {
    VekYPathSpecA path;
    if (path.Set(spec.GetFullPathUTF8String().c_str()) != 0) return nullptr;
    if (kind.CompareNoCase("VRW") == 0)
      return VekEVelmor::ReadVRW2(&path, &param, 0, 0, format, 0, 0, nullptr, nullptr, 1, nullptr, nullptr, nullptr);
    return CPhotoBrowser::ReadDNGofVELMOR(&path, &param, 0, 0, format, 0, 0, nullptr, nullptr, 1, nullptr, nullptr);
  }
  unsigned char thumbnail = 0, option = 0;
  // The two options are opposites for PNG: above 1,331,200 bytes the thumbnail flag is set and the
  // option cleared, up to that size the other way round.
  if (kind.CompareNoCase("PNG") == 0) {
    thumbnail = size > 1331200 ? 1 : 0;
    option = size > 1331200 ? 0 : 1;
  } else if (kind.CompareNoCase("PICT") == 0 || kind.CompareNoCase("PCT") == 0 || kind.CompareNoCase("PIC") == 0) {
    thumbnail = 1;
  }
  if (reduced) {
    return CPhotoBrowser::Read(&file, nullptr, 0, 0, format, 0, 0, nullptr, 1);
  }
  VekEProgress progress;
  progress.SetCallBackProgress(CCaptureInfoUtil::CALLBACK_READ_PROGRESS, nullptr, nullptr);
  // Must be set right before the read, because the callback measures from it: an old start would
  // cancel the new read at once. The value is shared by the whole process, so a second read begun
  // meanwhile also moves the limit of the first.
  s_CurTick = TickCount();
  return CPhotoBrowser::Read(&file, nullptr, thumbnail, 0, format, option, 0, &progress, 1);
}

// Leaves items 11, 12, 21, 23, 25 and 26 empty rather than "---"; these are the ones FillShot
// reads only for the new bodies. An item added to the record has to be listed here if its
// placeholder should show dashes.
void Placeholder(CCaptureInfo* info) {
  info->setItemValue(0, LStr255(kNoLens));
  static const int16_t kMissingItems[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 13, 14, 15, 16, 17, 18,
                                          19, 20, 22, 24, 27, 28, 29, 30, 31, 32, 33, 34, 35};
  for (int16_t item : kMissingItems) info->setItemValue(item, LStr255(kMissing));
  info->m_ExposureBias = 0;
}

}  // namespace

LStr255 CCaptureInfoUtil::FileSizeText(uint64_t bytes) {
  char text[64];
  // The limit itself still counts as KB: 1,048,576 bytes give "1024.0KB", and 1,572,864 bytes give
  // "1.5MB". The carriage return at the end is part of the text.
  if (bytes > 1048576) {
    const float count = static_cast<float>(bytes);
    std::snprintf(text, sizeof text, "%.1lfMB\r", static_cast<double>(count * (1.0f / 1024) * (1.0f / 1024)));
  } else {
    std::snprintf(text, sizeof text, "%.1lfKB\r", static_cast<double>(bytes) * (1.0 / 1024));
  }
  return LStr255(text);
}

CCaptureInfo* CCaptureInfoUtil::CreateCaptureInfo() {
  auto* info = new CCaptureInfo();
  Placeholder(info);
  return info;
}

CCaptureInfo* CCaptureInfoUtil::CreateCaptureInfo(unsigned char sizeFlag, LStr255 name, VekZString kind,
                                                  VekEImageServerTccb* image) {
  ReadLocalizeString();
  // The unique_ptr frees the record if one of the calls below throws; release hands it to the
  // caller at the end.
  std::unique_ptr<CCaptureInfo> info(new CCaptureInfo());
  info->m_FileName = name;
  BuildSource source;
  if (!FindSource(image, kind, &source)) return info.release();
  VekZTiffExif* exif = source.exif;
  const Velmor* note = MakerNote(exif);
  if (note) {
    // Has to run before FillShot, which takes the model from the record. The results are not
    // checked, and without a maker note the fields keep their initial values.
    note->GetKBModelNumber(&info->m_ModelNumber);
    note->GetCompletionPortrait(&info->m_CompletionPortrait);
    note->GetExposureSetting(&info->m_ExposureMode, &info->m_ExposureProgram, &info->m_ExposureStep);
  }
  FillLens(info.get(), exif);
  FillShot(info.get(), exif, note, kind);
  FillImageSize(info.get(), exif, sizeFlag, image);
  FillCaptureDate(info.get(), exif);
  FillModel(info.get(), exif);
  FillOrientation(info.get(), exif);
  return info.release();
}

// The name is not used, so m_FileName stays empty in a reduced record. Items outside the five
// shared steps stay empty too, not "---".
CCaptureInfo* CCaptureInfoUtil::CreateCaptureInfo2(unsigned char sizeFlag, LStr255, VekZString kind,
                                                   VekEImageServerTccb* image) {
  ReadLocalizeString();
  std::unique_ptr<CCaptureInfo> info(new CCaptureInfo());
  BuildSource source;
  if (!FindSource(image, kind, &source)) return info.release();
  VekZTiffExif* exif = source.exif;
  FillLens(info.get(), exif);
  FillModel(info.get(), exif);
  FillImageSize(info.get(), exif, sizeFlag, image);
  FillCaptureDate(info.get(), exif);
  FillOrientation(info.get(), exif);
  return info.release();
}

CCaptureInfo* CCaptureInfoUtil::CreateCaptureInfo(FSSpec file, VekEImageServerTccb* image) {
  if (IsGif(file)) return nullptr;
  const tOSXFileSpec spec(file);
  uint64_t size = 0;
  if (!SizeOf(spec, &size)) return nullptr;
  const VekZString kind = KindOf(file);
  // Tested before the full builder is called, which would answer a null image with a record
  // holding only the name.
  if (kind.IsEmpty() || !image) return nullptr;
  CCaptureInfo* info = CreateCaptureInfo(1, NameOf(file), kind, image);
  info->m_FileSizeText = FileSizeText(size);
  return info;
}

CCaptureInfo* CCaptureInfoUtil::CreateCaptureInfo(FSSpec file) {
  if (IsGif(file)) return nullptr;
  const tOSXFileSpec spec(file);
  uint64_t size = 0;
  if (!SizeOf(spec, &size)) return nullptr;
  const VekZString kind = KindOf(file);
  std::unique_ptr<VekEImageServerTccb> image(ReadFor(file, spec, kind, size, false));
  // Comes before the test for a missing extension, so a file that cannot be read gets the
  // placeholder even without an extension. That placeholder carries neither the file name nor the
  // size text. The image is owned here and freed on return.
  if (!image) return CreateCaptureInfo();
  if (kind.IsEmpty()) return nullptr;
  CCaptureInfo* info = CreateCaptureInfo(1, NameOf(file), kind, image.get());
  info->m_FileSizeText = FileSizeText(size);
  return info;
}

CCaptureInfo* CCaptureInfoUtil::CreateCaptureInfo2(FSSpec file) {
  const tOSXFileSpec spec(file);
  const VekZString kind = KindOf(file);
  // These kinds get the placeholder without being read. PNG, the one kind for which ReadFor looks
  // at the size, is thereby excluded, so the 0 passed as size below has no effect.
  for (const char* placeholderKind : {"PICT", "PCT", "PIC", "BMP", "PNG"})
    if (kind.CompareNoCase(placeholderKind) == 0) return CreateCaptureInfo();
  std::unique_ptr<VekEImageServerTccb> image(ReadFor(file, spec, kind, 0, true));
  if (!image) return CreateCaptureInfo();
  if (kind.IsEmpty()) return nullptr;
  return CreateCaptureInfo2(1, NameOf(file), kind, image.get());
}

CCaptureInfo* CCaptureInfoUtil::CreateCaptureInfoTfTagInfo(FSSpec file) {
  std::unique_ptr<CCaptureInfo> info(new CCaptureInfo());
  const tOSXFileSpec spec(file);
  const VekZString kind = KindOf(file);
  VekZTiffExif exif;
  {
    std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(&spec, 1));
    if (storage && storage->Open(VekZFile::OPEN_PERM_READ) == 0) {
      // A failed read may leave the object partly filled, so it is replaced by an empty one and
      // the builder goes on with that.
      if (exif.Read(storage.get()) != 0) exif = VekZTiffExif();
      storage->Close();
    }
  }
  DateTimeRec created, modified;
  const OSErr dates = spec.GetCreateAndModifyDateTime(&created, &modified);
  if (dates != noErr) throw LException(dates);
  info->setItemValue(34, TfUtils::DateTimeToPString(&modified));

  int32_t width = exif.GetExifPixelXDimension(), height = exif.GetExifPixelYDimension();
  // If either Exif dimension is missing, both are taken from IFD 0, so the width and height always
  // come from the same source.
  if (width <= -1 || height <= -1) {
    width = exif.GetImageWidth(0);
    height = exif.GetImageLength(0);
  }
  // The margin is taken off whichever source gave the size: 4032 x 3040 becomes "4000 x 3024".
  if (kind.CompareNoCase("VRW") == 0) {
    width -= 32;
    height -= 16;
  }
  info->setItemValue(13, P(Format("%ld x %ld", long(width), long(height))));

  FSRef ref;
  LStr255 name = NameOf(file);
  // The name from the FSSpec is the starting value and stays when no FSRef can be had.
  if (spec.GetFSRef(&ref)) TfUtils::GetFileNameFromRef(&ref, name);
  info->m_FileName = name;
  uint64_t size = 0;
  if (!SizeOf(spec, &size)) return nullptr;
  info->m_FileSizeText = FileSizeText(size);
  return info.release();
}
