// Display texts of Exif fields: F-numbers, exposure times, biases, speeds normalised to a
// camera's scale, GPS positions, programs, metering and flash, in English or in Japanese.
// Japanese texts are Shift-JIS bytes, written here as escapes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "VekZString.h"
#include "VekZTiffExif.h"

// Denominators of the short times: 125 stands for 1/125 second. NormarizeShutterSpeed looks up 1 /
// t here.
const int32_t VekZTiffExif::VEKZ_TE_ExpTime1[47] = {
    4,    5,    6,    8,    10,   13,   15,   20,   25,   30,   40,    45,    50,    60,    80,    90,
    100,  125,  160,  180,  200,  250,  320,  350,  400,  500,  640,   750,   800,   1000,  1250,  1500,
    1600, 2000, 2500, 3000, 3200, 4000, 5000, 6000, 6400, 8000, 10000, 12000, 12800, 16000, 20000};
// Longer times in tenths of a second: 3 is 0.3 s, 25 is 2.5 s. The lookup value is t * 10.
const int32_t VekZTiffExif::VEKZ_TE_ExpTime2[27] = {3,  4,  5,  6,  7,   8,   10,  13,  15,  16,  20,  25,  30, 32,
                                                    40, 50, 60, 80, 100, 130, 150, 200, 250, 300, 380, 470, 600};

namespace {

// Shift-JIS texts.
#define SJ_DEG "\x81\x8B"
// These are string literals, so they join with the neighbouring pieces of the format in Position.
#define SJ_MIN "\x81\x8C"
#define SJ_SEC "\x81\x8D"
const char kUnknownJ[] = "\x95s\x96\xBE";

// One row of a table that turns a field code into its two texts. The strings are literals, so rows
// own nothing.
struct CodeText {
  int32_t code;
  const char* english;
  const char* japanese;
};

// Finds the text for a code; the first matching row wins. count must be the true number of rows,
// and it is written by hand at the calls, so a new row needs the number there raised as well or it
// will not be found.
VekZString Pick(const CodeText* table, int32_t count, int32_t code, uint8_t english, const char* otherE,
                const char* otherJ) {
  // -1 is the getters' sign for a missing field. It must be caught before the search, or a missing
  // field would read as unknown instead of empty.
  if (code == -1) return VekZString();
  for (int32_t i = 0; i < count; ++i)
    if (table[i].code == code) return VekZString(english ? table[i].english : table[i].japanese);
  return VekZString(english ? otherE : otherJ);
}

}  // namespace

// The F-number is 2 to the power apex / 2: 4 gives 4.0 and 6 gives 8.0. For 5 the formula gives
// 5.657, which would print as 5.7, so the customary 5.6 is returned instead.
double VekZTiffExif::Cnv_APEX2FNumber(const double& apex) {
  if (apex == kMissingReal) return kMissingReal;
  if (apex == 5.0) return 5.6;
  return std::pow(2.0, apex * 0.5);
}

// Time in seconds is 2 to the power -apex: 5 gives 1/32 s and -1 gives 2 s.
double VekZTiffExif::Cnv_APEX2ExposureTime(const double& apex) {
  if (apex == kMissingReal) return kMissingReal;
  return std::pow(2.0, -apex);
}

// The two functions are inverses of each other: a gain of 8 is 3 EV, and 3 EV is a gain of 8. The
// gain has to be above 0 for a finite result.
double VekZTiffExif::Cnv_Gain2Ev(const double& gain) { return std::log(gain) / std::log(2.0); }
double VekZTiffExif::Cnv_Ev2Gain(const double& ev) { return std::pow(2.0, ev); }

VekZString VekZTiffExif::Cnv_FNumber2String(const double& v, _FT_MARUME_MODE) {
  VekZString s;
  if (v < 1)
    s.Format("F%-4.2f", v);
  else if (v < 10)
    s.Format("F%-4.1f", v);
  else
    s.Format("F%-4.0f", v);
  return s;
}

// The forms are padded so that usual times come out seven characters wide: 0.008 gives "1/125  ",
// 0.5 gives "1/2.0  ", 2 gives "2.0 sec" and 30 gives "30  sec". The first limit lies just above
// 1/3, so a third of a second prints as 1/3. The value must be above 0, as it is divided into 1.
VekZString VekZTiffExif::Cnv_ExposureTime2String(const double& v, _FT_MARUME_MODE) {
  VekZString s;
  if (v < 0.334)
    s.Format("1/%-5.0f", 1 / v);
  else if (v < 0.999)
    s.Format("1/%-3.1f  ", 1 / v);
  else if (v < 9.99)
    s.Format("%-3.1f sec", v);
  else
    s.Format("%-3.0f sec", v);
  return s;
}

// The sign is written by hand and the magnitude formatted after it. Zero gets a blank in place of
// the sign, so " 0.0EV" is as wide as "+0.3EV".
VekZString VekZTiffExif::Cnv_ExposureBiasValue2String(const double& v, _FT_MARUME_MODE) {
  VekZString s;
  if (v == 0)
    s = " 0.0EV";
  else if (v > 0)
    s.Format("+%3.1fEV", v);
  else
    s.Format("-%3.1fEV", -v);
  return s;
}

// Rounds a time to a customary camera speed, given as a fraction. Short times become 1/d, middle
// ones whole seconds or tenths, and times above 4 s whole seconds. Zero, negative and NaN times
// give 0/0. For example 1/120 s becomes 1/125, 0.5 s becomes 5/10, and 2 s becomes 2/1.
void VekZTiffExif::NormarizeShutterSpeed(const double& t, const _VEKZTIFFEXIFSHUTTERSPEEDTABLE* table,
                                         int32_t* numerator, int32_t* denominator) {
  int32_t n = 0, d = 0;
  const int32_t* fast = VEKZ_TE_ExpTime1;
  int32_t fastCount = 47;
  const int32_t* slow = VEKZ_TE_ExpTime2;
  int32_t slowCount = 27;
  // The caller's tables are taken only as a complete pair; if one of them is missing or empty,
  // both built-in tables stay in use.
  if (table && table->fast && table->fastCount >= 1 && table->slow && table->slowCount >= 1) {
    fast = table->fast;
    fastCount = table->fastCount;
    slow = table->slow;
    slowCount = table->slowCount;
  }
  if (t > 0 && !std::isnan(t)) {
    if (t < 0.275) {
      n = 1;
      // Below 0.275 s the value 1 / t is above 3.6, next to the lowest built-in entry, 4.
      d = fast[SearchNearest(fast, fastCount, 1 / t)];
    } else if (t > 4) {
      // Whole seconds, halves up; times past the range of the pair stay at its end.
      const double tenths = std::min(t * 10, 2147483000.0);
      // Half a second is added in tenths before the division: 4.5 s is 45, then 50 / 10 = 5. The
      // cap on tenths leaves room for adding 5 without overflowing 32 bits.
      n = (static_cast<int32_t>(tenths) + 5) / 10;
      d = 1;
    } else {
      const int32_t b = slow[SearchNearest(slow, slowCount, t * 10)];
      // An entry divisible by 10 is a whole number of seconds: 30 becomes 3/1, while 13 stays
      // 13/10.
      if (b % 10 != 0) {
        n = b;
        d = 10;
      } else {
        n = b / 10;
        d = 1;
      }
    }
  }
  if (numerator) *numerator = n;
  if (denominator) *denominator = d;
}

// Turns the fraction from NormarizeShutterSpeed into text: "2" for 2/1, "1/125" for 1/125, "1,3"
// with a comma for 13/10. With withPrefix set, the given prefix stands in place of "1/". A time
// that could not be normalised gives 0/0 and therefore an empty string.
VekZString VekZTiffExif::NormarizeShutterSpeedString(const double& t, const _VEKZTIFFEXIFSHUTTERSPEEDTABLE* table,
                                                     uint8_t withPrefix, VekZString prefix) {
  int32_t n = 0, d = 0;
  NormarizeShutterSpeed(t, table, &n, &d);
  VekZString s;
  // Tested first because one second is 1/1, which the branches for a numerator of 1 would print as
  // "1/1".
  if (d == 1)
    s.Format("%d", n);
  else if (n == 1 && d == 0)
    s = "Bulb";
  else if (n == 1 && withPrefix)
    s.Format("%s%d", static_cast<const char*>(prefix), d);
  else if (n == 1)
    s.Format("1/%d", d);
  else if (d == 10)
    s.Format("%d,%d", n / 10, n % 10);
  return s;
}

// Times that are not above zero give an empty text, which also keeps a zero out of the division in
// Cnv_ExposureTime2String.
VekZString VekZTiffExif::GetStringExifExposureTime(_FT_MARUME_MODE mode) const {
  const double t = GetExifExposureTime();
  return t > 0 ? Cnv_ExposureTime2String(t, mode) : VekZString();
}

VekZString VekZTiffExif::GetStringExifFNumber(_FT_MARUME_MODE mode) const {
  const double f = GetExifFNumber();
  return f > 0 ? Cnv_FNumber2String(f, mode) : VekZString();
}

VekZString VekZTiffExif::GetStringExifShutterSpeedValue(_FT_MARUME_MODE mode) const {
  const double tv = GetExifShutterSpeedValue();
  // The APEX value may rightly be zero or negative, as -1 means 2 seconds, so only the missing
  // mark is turned away and not the sign.
  return tv != kMissingReal ? Cnv_ExposureTime2String(std::pow(2.0, -tv), mode) : VekZString();
}

VekZString VekZTiffExif::GetStringExifApertureValue(_FT_MARUME_MODE mode) const {
  const double av = GetExifApertureValue();
  return av != kMissingReal ? Cnv_FNumber2String(Cnv_APEX2FNumber(av), mode) : VekZString();
}

VekZString VekZTiffExif::GetStringExifExposureBiasValue(_FT_MARUME_MODE mode) const {
  const double b = GetExifExposureBiasValue();
  // A bias of zero is a real setting and prints as " 0.0EV"; only a missing field gives an empty
  // text.
  return b != kMissingReal ? Cnv_ExposureBiasValue2String(b, mode) : VekZString();
}

VekZString VekZTiffExif::GetStringExif_FNumber(_FT_MARUME_MODE mode) const {
  const double f = GetExif_FNumber();
  return f > 0 ? Cnv_FNumber2String(f, mode) : VekZString();
}

VekZString VekZTiffExif::GetStringExif_ExposureTime(_FT_MARUME_MODE mode) const {
  const double t = GetExif_ExposureTime();
  return t > 0 ? Cnv_ExposureTime2String(t, mode) : VekZString();
}

// --- GPS ---

VekZString VekZTiffExif::GetStringGPSVersionID() const {
  uint8_t v[4];
  VekZString s;
  if (GetGPSVerisonID(v) == 0) s.Format("%c.%c.%c.%c", v[0] + 48, v[1] + 48, v[2] + 48, v[3] + 48);
  return s;
}

namespace {
// Shared by latitude and longitude. An unknown reference or a failed reading gives an empty text.
// Degrees and minutes get at least two digits and seconds two decimals with a leading zero, so
// 5.25 seconds print as 05.25.
VekZString Position(int32_t ref, int16_t status, double d, double m, double sec, const char* name) {
  VekZString s;
  if ((ref == 0 || ref == 1) && status == 0) s.Format("%s %02.0lf" SJ_DEG "%02.0lf" SJ_MIN "%05.2lf" SJ_SEC, name, d, m, sec);
  return s;
}
}  // namespace

VekZString VekZTiffExif::GetStringGPSLatitude(uint8_t english) const {
  const int32_t ref = GetGPSLatitudeRef();
  double d = 0, m = 0, sec = 0;
  const int16_t status = GetGPSLatitude(&d, &m, &sec);
  // Any ref other than 0 picks the second name here, including an invalid one; Position then drops
  // the text, so the wrong name is not shown.
  const char* name = ref == 0 ? (english ? "N.L." : "\x96k\x88\xDC") : (english ? "S.L." : "\x93\xEC\x88\xDC");
  return Position(ref, status, d, m, sec, name);
}

VekZString VekZTiffExif::GetStringGPSLongitude(uint8_t english) const {
  const int32_t ref = GetGPSLongitudeRef();
  double d = 0, m = 0, sec = 0;
  const int16_t status = GetGPSLongitude(&d, &m, &sec);
  const char* name = ref == 0 ? (english ? "E.L." : "\x93\x8C\x8Co") : (english ? "W.L." : "\x90\xBC\x8Co");
  return Position(ref, status, d, m, sec, name);
}

VekZString VekZTiffExif::GetStringGPSAltitude(uint8_t english) const {
  VekZString s;
  const double altitude = GetGPSAltitude();
  // Only reference 0, above sea level, is put into words. Any other reference gives an empty text.
  if (GetGPSAltitudeRef() != 0 || altitude == kMissingReal) return s;
  if (english)
    s.Format("%8.2lfm above sea level", altitude);
  else
    s.Format("\x8A" "C\x94\xB2 %8.2lfm", altitude);
  return s;
}

// --- Exif ---

VekZString VekZTiffExif::GetStringExifExposureProgram(uint8_t english) const {
  // A hex escape takes in the hex digits that follow it. Where the second byte of a character is a
  // plain letter from A to F, the literal is therefore split, as in "\x83" "A"; joining the pieces
  // would change the bytes.
  static const CodeText kPrograms[] = {
      {1, "Manual", "\x83}\x83j\x83\x85\x83" "A\x83\x8B"},
      {2, "Normal program", "\x83m\x81[\x83}\x83\x8B\x83v\x83\x8D\x83O\x83\x89\x83\x80"},
      {3, "Aperture program", "\x8Di\x82\xE8\x97" "D\x90\xE6"},
      {4, "Shutter priority", "\x83V\x83\x83\x83" "b\x83^\x81[\x91\xAC\x93x\x97" "D\x90\xE6"},
      {5, "Creative program", "\x94\xED\x8E\xCA\x8A" "E\x90[\x93x\x97" "D\x90\xE6\x83v\x83\x8D\x83O\x83\x89\x83\x80"},
      {6, "Action program",
       "\x8D\x82\x91\xAC\x83V\x83\x83\x83" "b\x83^\x81[\x97" "D\x90\xE6\x83v\x83\x8D\x83O\x83\x89\x83\x80"},
      {7, "Portrait mode", "\x83|\x81[\x83g\x83\x8C\x83" "C\x83g\x83\x82\x81[\x83h"},
      {8, "Landscape mode", "\x95\x97\x8Ci\x8E\xCA\x90^\x83\x82\x81[\x83h"},
  };
  return Pick(kPrograms, 8, GetExifExposureProgram(), english, "Unknown", kUnknownJ);
}

VekZString VekZTiffExif::GetStringExifISOSpeedRatings() const {
  const double iso = GetExifISOSpeedRatings();
  VekZString s;
  if (iso > 0) s.Format("ISO%-4.0f", iso);
  return s;
}

VekZString VekZTiffExif::GetStringExifSubjectDistance() const {
  const double d = GetExifSubjectDistance();
  VekZString s;
  if (d == kMissingReal) return s;
  // One decimal from 10 m on, two below: 12.34 gives "12.3m" and 1.5 gives "1.50m". NaN is sent to
  // the first format.
  if (d >= 10 || std::isnan(d))
    s.Format("%4.1fm", d);
  else
    s.Format("%4.2fm", d);
  return s;
}

VekZString VekZTiffExif::GetStringExifMeteringMode(uint8_t english) const {
  static const CodeText kModes[] = {
      {1, "Average", "\x95\xBD\x8B\xCF\x91\xAA\x8C\xF5"},
      {2, "Center weighted average", "\x92\x86\x89\x9B\x8F" "d\x93_\x95\xBD\x8B\xCF\x91\xAA\x8C\xF5"},
      {3, "Spot", "\x83X\x83|\x83" "b\x83g\x91\xAA\x8C\xF5"},
      {4, "Multi spot", "\x83}\x83\x8B\x83`\x83X\x83|\x83" "b\x83g\x91\xAA\x8C\xF5"},
      {5, "Pattern", "\x83p\x83^\x81[\x83\x93\x91\xAA\x8C\xF5"},
      {6, "Partial", "\x95\x94\x95\xAA\x91\xAA\x8C\xF5"},
      {255, "Other", "\x93\xC1\x8E\xEA\x91\xAA\x8C\xF5"},
  };
  return Pick(kModes, 7, GetExifMeteringMode(), english, "Unknown", kUnknownJ);
}

VekZString VekZTiffExif::GetStringExifFlash(uint8_t english) const {
  // Codes are compared as whole values, not bit by bit, so a code outside these four, such as 16,
  // reads as unknown.
  static const CodeText kFlash[] = {
      {0, "Not fire", "\x94\xF1\x94\xAD\x8C\xF5"},
      {1, "Fire", "\x94\xAD\x8C\xF5"},
      {5, "Fire/No return", "\x94\xAD\x8C\xF5(\x83\x8A\x83^\x81[\x83\x93\x82\xC8\x82\xB5)"},
      {7, "Fire/Retern", "\x94\xAD\x8C\xF5(\x83\x8A\x83^\x81[\x83\x93\x82\xA0\x82\xE8)"},
  };
  return Pick(kFlash, 4, GetExifFlash(), english, "Unknown", kUnknownJ);
}

VekZString VekZTiffExif::GetStringExifFocalLength() const {
  const double f = GetExifFocalLength();
  VekZString s;
  // Written as a negation so that NaN is turned away together with zero and negative lengths.
  if (!(f > 0)) return s;
  if (f < 10)
    s.Format("%-4.2fmm", f);
  else if (f < 100)
    s.Format("%-4.1fmm", f);
  else
    s.Format("%-4.0fmm", f);
  return s;
}

// Joins aperture and time into one line. A missing part is replaced by blanks, seven for the time
// as in Cnv_ExposureTime2String, so that the line keeps its layout.
VekZString VekZTiffExif::GetStringExifAP_AS(_FT_MARUME_MODE mode) const {
  VekZString f = GetStringExif_FNumber(mode);
  VekZString t = GetStringExif_ExposureTime(mode);
  VekZString s = f.IsEmpty() ? VekZString("      ") : f;
  s += t.IsEmpty() ? VekZString("       ") : t;
  return s;
}

VekZString VekZTiffExif::GetStringExifAP_EP(_FT_MARUME_MODE mode) const {
  static const char* const kShort[] = {"Manual    ", "P  ", "Av ", "Tv ", "Cre", "Act", "Por", "Lan"};
  const int32_t program = GetExifExposureProgram();
  // Program codes 1 to 8 map to entries 0 to 7. The range test must come before the lookup, since
  // a missing program is -1.
  VekZString s(program >= 1 && program <= 8 ? kShort[program - 1] : "   ");
  // In manual mode the bias is left out; the longer "Manual" entry takes its room.
  if (program == 1) return s;
  const double bias = GetExifExposureBiasValue();
  // A bias of zero is left blank here, unlike in GetStringExifExposureBiasValue. Values beyond 9.9
  // would need a second digit and widen the column.
  if (bias == 0 || bias < -9.9 || bias > 9.9 || bias == kMissingReal)
    s += "       ";
  else
    s += Cnv_ExposureBiasValue2String(bias, mode);
  return s;
}

VekZString VekZTiffExif::GetStringExifAP_DT() const { return GetExif_DateTimeOriginal(); }

VekZString VekZTiffExif::GetStringExifAP_CN() const {
  VekZString make, model;
  GetMake(&make, 0);
  GetModel(&model, 0);
  // The empty cases are settled first, so no stray blank appears before or after a lone name.
  if (make.IsEmpty()) return model;
  if (model.IsEmpty()) return make;
  if (make.GetLength() < model.GetLength() && VekZString::strpicmp(model, make, nullptr) == 0) return model;
  VekZString s = make;
  s += " ";
  s += model;
  return s;
}

VekZString VekZTiffExif::GetStringExifAP_FS(uint8_t english) const {
  static const CodeText kFlash[] = {
      {0, "Not fire", "\x94\xF1\x94\xAD\x8C\xF5"},
      {1, "Fire", "\x94\xAD\x8C\xF5  "},
      {5, "Fire/No return", "\x94\xAD\x8C\xF5NG"},
      {7, "Fire/Return", "\x94\xAD\x8C\xF5OK"},
  };
  const int32_t code = GetExifFlash();
  // Pick would return an empty string for a missing field; blanks are given instead to hold the
  // place in a line.
  if (code == -1) return VekZString("      ");
  return Pick(kFlash, 4, code, english, "Unknown", "\x95s\x96\xBE  ");
}

VekZString VekZTiffExif::GetStringExifAP_FL() const { return GetStringExifFocalLength(); }
