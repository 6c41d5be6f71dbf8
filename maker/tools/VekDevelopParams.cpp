/*
 * Turns NAME=VALUE texts into changes of a develop parameter record or of the develop manager. A
 * static table gives each name its help text, a check and an applier; VekDevelopParamParse finds
 * the row, runs its check and keeps a pointer to the row beside the raw value text. The two apply
 * functions later walk the table, not the settings, and hand each stored text to its row's
 * applier, which parses it again. The appliers ignore the result of that second parse, so a
 * setting must have passed its check first. Checks and appliers report with a string: empty for
 * success, otherwise the reason.
 */
#include "VekDevelopParams.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "VekBRawReadParam.h"
#include "VekEDevelopISManager.h"
#include "VekZBuffer.h"
#include "VekZVector3.h"

namespace {

typedef VekBRawReadParam P;

// Accepts a decimal whole number that fills the text up to its end, after the leading blanks and
// sign strtoll allows: "-12" passes, "12x" and "12 " do not. On failure value is left untouched,
// which ParamsIntegerOf relies on for its 0.
bool ParamsInteger(const std::string& text, long long low, long long high, int32_t* value) {
  // strtoll consumes nothing of an empty text, leaves end on the terminator and returns 0, so
  // without this test "" would pass as the number 0.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise make a good number fail.
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

// The floating-point counterpart of ParamsInteger, with the same treatment of empty text, trailing
// characters and errno. strtod takes its decimal point from the current C locale.
bool ParamsNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // strtod reads words such as "inf" and "nan" as valid numbers without an error; the isfinite
  // test keeps them out, so the range comparisons made later need no NaN case.
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// Held as long long so that they serve as template arguments and compare with strtoll's result
// before anything is narrowed to int32_t.
constexpr long long kInt32Low = std::numeric_limits<int32_t>::min();
constexpr long long kInt32High = std::numeric_limits<int32_t>::max();

// The bounds are template arguments, not parameters, so that each instance is a plain function of
// one string whose address fits the table's check column. ParamsCheckInteger<0, 255> refuses "256"
// and names both bounds in its message.
template <long long Low, long long High>
std::string ParamsCheckInteger(const std::string& value) {
  int32_t parsed = 0;
  return ParamsInteger(value, Low, High, &parsed)
             ? std::string()
             : "\"" + value + "\" is not a whole number from " + std::to_string(Low) + " to " + std::to_string(High);
}

// Tests the form alone. A row with a range of its own, such as zoom, leaves that to its applier,
// so an out-of-range number is refused when it is applied and not when it is parsed.
std::string ParamsCheckNumber(const std::string& value) {
  double parsed = 0;
  return ParamsNumber(value, &parsed) ? std::string() : "\"" + value + "\" is not a number";
}

// For text whose check has already passed: the tighter limits of a row are not tested again here,
// and text that does not parse yields the initial 0.
int32_t ParamsIntegerOf(const std::string& value) {
  int32_t parsed = 0;
  ParamsInteger(value, kInt32Low, kInt32High, &parsed);
  return parsed;
}

// The develop method and its seven levels, as GetDevelopMethod gives them and
// SetDevelopMethod takes them.
struct ParamsMethod {
  // Level numbers are the template index of ParamsApplyLevel in the table, so the order of the
  // array, the two record calls and the table rows must change together.
  P::_DEVELOP_METHOD method;
  int32_t level[7];  // RD use, colour difference, averaging, NR, chroma low-pass, band NR, replicate

  // Takes the record's current state, so that a caller can alter one member and write the whole
  // set back with Set. The colour difference passes through a uint8_t because the record's getter
  // writes that type, while the array holds int32_t.
  explicit ParamsMethod(const P& param) {
    uint8_t colourDiff = 0;
    method = param.GetDevelopMethod(&level[0], &colourDiff, &level[2], &level[3], &level[4], &level[5], &level[6]);
    level[1] = colourDiff;
  }
  // "" or the record's refusal.
  std::string Set(P* param) const {
    // The narrowing loses nothing for a value given by the user, since the colour-diff row admits
    // 0 to 255 only.
    const uint8_t colourDiff = static_cast<uint8_t>(level[1]);
    return param->SetDevelopMethod(method, &level[0], &colourDiff, &level[2], level[3], level[4], level[5],
                                   level[6]) == 0
               ? ""
               : "the record refused it";
  }
};

// Changes the method and hands the levels just read back with it, because the record takes method
// and levels in a single call. Any whole number gets this far; the record's return value decides
// whether the method exists.
std::string ParamsApplyMethod(P* param, const std::string& value) {
  ParamsMethod m(*param);
  m.method = static_cast<P::_DEVELOP_METHOD>(ParamsIntegerOf(value));
  return m.Set(param);
}

// One level of the develop method: kept only by the methods that store it.
template <int Index>
std::string ParamsApplyLevel(P* param, const std::string& value) {
  // Reads the method in force at this moment, so a method named in the same settings must already
  // have been applied; the table order sees to that.
  ParamsMethod m(*param);
  m.level[Index] = ParamsIntegerOf(value);
  const std::string refusal = m.Set(param);
  if (!refusal.empty()) return refusal;
  // The setter can succeed and still drop a level its method has no place for, so the record is
  // read back and compared. With nr-level=3, a read-back of anything but 3 becomes a refusal that
  // names the method. A request equal to what the record reads back anyway passes.
  const ParamsMethod stored(*param);
  if (stored.level[Index] == m.level[Index]) return "";
  return "develop method " + std::to_string(static_cast<int32_t>(stored.method)) +
         " keeps no such level (name a method that keeps it with --param method=...)";
}

// The table's check admits any int32_t for the DC method, so the record itself is the judge of
// which values exist.
std::string ParamsApplyDC(P* param, const std::string& value) {
  return param->SetDCMethod(static_cast<P::_DC_METHOD>(ParamsIntegerOf(value))) == 0 ? "" : "the record refused it";
}

// "METHOD" (0 off, 1 the camera's factors) or "2,DIRECTION,FACTOR,FACTOR_GB" into count
// whole numbers; false for any other form.
bool ParamsTMCValues(const std::string& text, int32_t values[4], int32_t* count) {
  *count = 0;
  // Trace of "2,4,16384,8192": four rounds fill values with 2, 4, 16384 and 8192, the last finds
  // no comma and breaks with count 4, and the leading 2 makes it valid. "1" breaks with count 1.
  // "2,4" ends with count 2 and is refused, as is "2,", whose second part is empty.
  size_t start = 0;
  while (*count < 4) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!ParamsInteger(part, kInt32Low, kInt32High, &values[(*count)++])) return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
    // A comma after the fourth number means a fifth field. Without this line the loop would end
    // with count 4 and the surplus text would be ignored.
    if (*count == 4) return false;
  }
  // A lone number must be 0 or 1: method 2 needs its three further values, and these are accepted
  // with no other method.
  if (*count == 1) return values[0] == 0 || values[0] == 1;
  return *count == 4 && values[0] == 2;
}

std::string ParamsCheckTMC(const std::string& value) {
  int32_t values[4], count = 0;
  return ParamsTMCValues(value, values, &count)
             ? std::string()
             : "\"" + value + "\" is not 0, 1 or 2,DIRECTION,FACTOR,FACTOR_GB (whole numbers)";
}

std::string ParamsApplyTMC(P* param, const std::string& value) {
  // For the short forms "0" and "1" the direction and both factors stay 0, since the setter is
  // given pointers to them in any case.
  int32_t v[4] = {0, 0, 0, 0}, count = 0;
  ParamsTMCValues(value, v, &count);
  return param->SetTMC(static_cast<P::_TMC_METHOD>(v[0]), &v[1], &v[2], &v[3]) == 0 ? "" : "the record refused it";
}

std::string ParamsApplyReduce(P* param, const std::string& value) {
  return param->SetHalfResolutionFact(ParamsIntegerOf(value)) == 0 ? "" : "the record refused it";
}

// The record has no setter for the mapping's identifier: the develop graph reads it directly.
std::string ParamsApply3DId(P* param, const std::string& value) {
  param->m_ID3D = ParamsIntegerOf(value);
  return "";
}

// The lower and upper limits are enforced by SetZoomFact; the message here only words its refusal
// and has to follow if those limits change.
std::string ParamsApplyZoom(P* param, const std::string& value) {
  double factor = 0;
  ParamsNumber(value, &factor);
  return param->SetZoomFact(factor) == 0 ? "" : "the zoom factor must lie from 0.0001 to 40";
}

// "0" or "FIRST,V1,...,Vn" (FIRST a whole number, then n numbers) into first and values;
// false for any other form.
bool ParamsMethodAndNumbers(const std::string& text, size_t n, int32_t* first, std::vector<double>* values) {
  // Cleared first, since an early return for a bare "0" must leave the list empty: the appliers
  // take an empty list as the sign to fill in their neutral values.
  values->clear();
  const size_t comma = text.find(',');
  // Without a comma, substr(0, npos) is the whole text, so one line serves both forms.
  if (!ParamsInteger(text.substr(0, comma), kInt32Low, kInt32High, first)) return false;
  // A method other than 0 cannot stand alone: with n = 3, "3" is refused while "3,0.1,0.5,0" gives
  // first 3 and the values 0.1, 0.5 and 0.
  if (comma == std::string::npos) return *first == 0;
  size_t start = comma + 1;
  while (true) {
    const size_t next = text.find(',', start);
    double v = 0;
    if (!ParamsNumber(text.substr(start, next == std::string::npos ? std::string::npos : next - start), &v))
      return false;
    values->push_back(v);
    if (next == std::string::npos) break;
    start = next + 1;
  }
  // The count is compared after the loop, so too few and too many numbers are refused alike. "0"
  // followed by exactly n numbers is also accepted, and those numbers then reach the setter with
  // method 0.
  return values->size() == n;
}

std::string ParamsCheckDistortion(const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  // The shared parser knows nothing of which methods exist; each check adds its own list, and the
  // count given here must equal the one in the matching applier.
  return ParamsMethodAndNumbers(value, 3, &method, &v) && (method == 0 || method == 3)
             ? std::string()
             : "\"" + value + "\" is not 0 or 3,STRENGTH,POW3,POW5";
}

std::string ParamsApplyDistortion(P* param, const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  ParamsMethodAndNumbers(value, 3, &method, &v);
  // A bare "0" leaves v empty, so neutral values stand in: strength 0, and the exponents' pair 0.5
  // and 0, which the table's help text describes as no polynomial.
  const double strength = v.empty() ? 0.0 : v[0], pow3 = v.empty() ? 0.5 : v[1], pow5 = v.empty() ? 0.0 : v[2];
  const VekZCnvPolyLine none;
  return param->SetDistortion(static_cast<P::_DISTORTION_METHOD>(method), &strength, &none, nullptr, nullptr, &pow3,
                              &pow5) == 0
             ? ""
             : "the record refused it";
}

std::string ParamsCheckRB(const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  return ParamsMethodAndNumbers(value, 4, &method, &v) && (method == 0 || method == 3)
             ? std::string()
             : "\"" + value + "\" is not 0 or 3,ADOPT_R,ADOPT_B,LINEAR_R,LINEAR_B";
}

std::string ParamsApplyRB(P* param, const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  ParamsMethodAndNumbers(value, 4, &method, &v);
  // The setter gets the addresses of v[0] to v[3], so the vector must hold four elements even for
  // a bare "0"; indexing an empty vector is undefined. The appliers below fill theirs for the same
  // reason.
  if (v.empty()) v.assign(4, 0.0);
  return param->SetRBAberration(static_cast<P::_RB_METHOD>(method), &v[0], &v[1], nullptr, nullptr, &v[2], &v[3]) == 0
             ? ""
             : "the record refused it";
}

std::string ParamsCheckHotPixel(const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  // Unlike its neighbours this check takes a continuous range of methods. Method 0 normally comes
  // alone, and 1 to 10 must bring their three thresholds.
  return ParamsMethodAndNumbers(value, 3, &method, &v) && method >= 0 && method <= 10
             ? std::string()
             : "\"" + value + "\" is not 0 or METHOD,BRIGHT,DARK,MARGIN (method 1 to 10)";
}

std::string ParamsApplyHotPixel(P* param, const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  ParamsMethodAndNumbers(value, 3, &method, &v);
  // Values for the bare "0" form, in the order BRIGHT, DARK, MARGIN.
  if (v.empty()) v = {1.0, 0.0, 0.0};
  return param->SetHotPixel(static_cast<P::_HOTPIXEL_METHOD>(method), &v[0], &v[1], &v[2]) == 0
             ? ""
             : "the record refused it";
}

std::string ParamsCheckRotate(const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  return ParamsMethodAndNumbers(value, 3, &method, &v) && (method == 0 || method == 1)
             ? std::string()
             : "\"" + value + "\" is not 0 or 1,ANGLE,VERTICAL,HORIZONTAL (radians, keystone factors)";
}

std::string ParamsApplyRotate(P* param, const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  ParamsMethodAndNumbers(value, 3, &method, &v);
  if (v.empty()) v.assign(3, 0.0);
  // The text has no field for the shift angle, yet the setter takes one, so the record's own value
  // is read and passed back to keep it unchanged.
  const double shift = param->m_RA_ShiftAng;
  return param->SetRotAffine(static_cast<P::_ROTAFFINE_METHOD>(method), &v[0], &v[1], &v[2], &shift) == 0
             ? ""
             : "the record refused it";
}

std::string ParamsCheckDodge(const std::string& value) {
  double parsed = 0;
  return ParamsNumber(value, &parsed) && parsed >= 0.0 && parsed <= 1.0 ? std::string()
                                                                       : "\"" + value + "\" is not a number from 0 to 1";
}

// The gain-map factor of the brightness: a record without a brightness gain takes the gain 1.0
// beside the camera's brightness it kept (none: the gain alone).
std::string ParamsApplyDodge(P* param, const std::string& value) {
  double factor = 0, brightness = 1.0;
  ParamsNumber(value, &factor);
  // The current brightness is needed because SetBrightness takes method, brightness and factor
  // together; the old factor is about to be replaced, so nullptr is passed for it.
  P::_BRIGHTNESS_METHOD method = param->GetBrightness(&brightness, nullptr);
  // Maps NONE to GAIN and CAMERA to BOTH, while GAIN and BOTH stay as they are. A method outside
  // these four is refused instead of being overwritten.
  if (method == P::BRIGHTNESS_NONE) method = P::BRIGHTNESS_GAIN;
  if (method == P::BRIGHTNESS_CAMERA) method = P::BRIGHTNESS_BOTH;
  if (method != P::BRIGHTNESS_GAIN && method != P::BRIGHTNESS_BOTH) return "the record's brightness method keeps no factor";
  return param->SetBrightness(method, &brightness, &factor) == 0 ? "" : "the record refused it";
}

// The fine colour pairs the develop graph remembers at most.
constexpr size_t kParamsFinePairs = 16;

// "0" or pairs "SX,SY,SZ,TX,TY,TZ" separated by '/' (a source colour and its target in the
// record's units) into the two lists; false for any other form.
bool ParamsFinePairs(const std::string& text, std::vector<_VEKZVECTOR3>* src, std::vector<_VEKZVECTOR3>* dst) {
  src->clear();
  dst->clear();
  // "0" succeeds with both lists empty, which ParamsApplyFineColour takes as the request to switch
  // the control off. Any other accepted text leaves at least one pair.
  if (text == "0") return true;
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    const std::string pair = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    double v[6];
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
      const size_t comma = pair.find(',', at);
      // The first five numbers must be followed by a comma and the sixth must not. Five numbers
      // fail at i = 4, where the comma is absent, and seven fail at i = 5, where one is present.
      if ((i < 5) == (comma == std::string::npos)) return false;
      if (!ParamsNumber(pair.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &v[i]))
        return false;
      // After the sixth number comma is npos and the sum wraps to 0; that is harmless because the
      // loop ends before at is used again.
      at = comma + 1;
    }
    src->push_back(_VEKZVECTOR3{v[0], v[1], v[2]});
    dst->push_back(_VEKZVECTOR3{v[3], v[4], v[5]});
    // Tested after the push, so 16 pairs pass and the seventeenth is refused as soon as it is
    // read.
    if (src->size() > kParamsFinePairs) return false;
    if (slash == std::string::npos) return true;
    // A trailing '/' leads to one more round with an empty pair, which fails for want of its first
    // comma.
    start = slash + 1;
  }
}

std::string ParamsCheckFineColour(const std::string& value) {
  std::vector<_VEKZVECTOR3> src, dst;
  return ParamsFinePairs(value, &src, &dst) ? std::string()
                                            : "\"" + value + "\" is not 0 or 1 to 16 pairs SX,SY,SZ,TX,TY,TZ separated by /";
}

std::string ParamsApplyFineColour(P* param, const std::string& value) {
  std::vector<_VEKZVECTOR3> src, dst;
  ParamsFinePairs(value, &src, &dst);
  if (src.empty()) return param->SetFineColorControl(P::FINECOLOR_OFF, nullptr, nullptr) == 0 ? "" : "the record refused it";
  VekZBuffer<_VEKZVECTOR3> first, second;
  // The setter takes VekZBuffer pointers, so the pairs are moved out of the vectors. Both buffers
  // must exist before the copying loop indexes them.
  if (first.Alloc(static_cast<int32_t>(src.size())) == nullptr || second.Alloc(static_cast<int32_t>(dst.size())) == nullptr)
    return "no memory for the pairs";
  // One index serves both lists because ParamsFinePairs appends to them together, which keeps
  // their sizes equal.
  for (size_t i = 0; i < src.size(); ++i) {
    first[static_cast<int32_t>(i)] = src[i];
    second[static_cast<int32_t>(i)] = dst[i];
  }
  return param->SetFineColorControl(static_cast<P::_FINECOLORCONTROL_METHOD>(1), &first, &second) == 0
             ? ""
             : "the record refused it";
}

std::string ParamsCheckSharp(const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  return ParamsMethodAndNumbers(value, 8, &method, &v) && (method == 0 || method == 1 || method == 11 || method == 15)
             ? std::string()
             : "\"" + value + "\" is not 0 or METHOD,FACTOR,MIN,MAX,NR,HIGH,DOT,MINUS,ANTICHROMA (method 1, 11 or 15)";
}

std::string ParamsApplySharp(P* param, const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  ParamsMethodAndNumbers(value, 8, &method, &v);
  if (v.empty()) v.assign(8, 0.0);
  int32_t n[8];
  // The eight values are parsed as doubles, but the setter takes most of them as whole numbers:
  // the cast drops the fraction toward zero, so 2.7 becomes 2 and -2.7 becomes -2.
  for (int32_t i = 0; i < 8; ++i) n[i] = ParamsIntegerOf(std::to_string(static_cast<long long>(v[i])));
  // Filter size and automatic noise flag have no field in the text, so every use of this parameter
  // sets them to these fixed values.
  const int32_t filterSize = 5;
  const uint8_t autoNoise = 0;
  // MIN goes to the setter as a double and so keeps its fraction, unlike the other seven values.
  const double minLevel = v[1];
  return param->SetSharpnessF(static_cast<P::_SHARPNESS_METHOD>(method), &n[0], &filterSize, &minLevel, &n[2], &n[3],
                              &n[4], &n[5], &autoNoise, &n[6], &n[7], nullptr) == 0
             ? ""
             : "the record refused it";
}

std::string ParamsCheckUSM(const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  return ParamsMethodAndNumbers(value, 3, &method, &v) && (method == 0 || method == 1)
             ? std::string()
             : "\"" + value + "\" is not 0 or 1,AMOUNT,RADIUS,THRESHOLD";
}

std::string ParamsApplyUSM(P* param, const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  ParamsMethodAndNumbers(value, 3, &method, &v);
  if (v.empty()) v.assign(3, 0.0);
  // AMOUNT alone is cut to a whole number, 150.9 to 150; radius and threshold are passed on as the
  // doubles that were parsed.
  const int32_t amount = ParamsIntegerOf(std::to_string(static_cast<long long>(v[0])));
  return param->SetUSM(static_cast<P::_USM_METHOD>(method), &amount, &v[1], &v[2]) == 0 ? "" : "the record refused it";
}

std::string ParamsCheckShading(const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  return ParamsMethodAndNumbers(value, 4, &method, &v) && (method == 0 || method == 3 || method == 4)
             ? std::string()
             : "\"" + value + "\" is not 0 or METHOD,FACTOR,ANGLE,CENTRE_X,CENTRE_Y (method 3 or 4)";
}

std::string ParamsApplyShading(P* param, const std::string& value) {
  int32_t method = 0;
  std::vector<double> v;
  ParamsMethodAndNumbers(value, 4, &method, &v);
  // The neutral centre is 0.5, 0.5, the middle of the image in the fractions this parameter uses,
  // not 0, 0.
  if (v.empty()) v = {0.0, 0.0, 0.5, 0.5};
  return param->SetShading(static_cast<P::_SHADING_METHOD>(method), &v[0], nullptr, nullptr, nullptr, &v[1], &v[2],
                           &v[3]) == 0
             ? ""
             : "the record refused it";
}

// "SHADOW,HIGHLIGHT,SATURATION": three numbers into levels; false for any other form.
bool ParamsWarningLevels(const std::string& text, double levels[3]) {
  size_t start = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const size_t comma = text.find(',', start);
    // Same rule as in ParamsFinePairs, for three numbers: a comma must follow the first two and
    // none may follow the third. There is no short form, so a bare "0" is refused.
    if ((i < 2) == (comma == std::string::npos)) return false;
    if (!ParamsNumber(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &levels[i]))
      return false;
    start = comma + 1;
  }
  return true;
}

std::string ParamsCheckWarning(const std::string& value) {
  double levels[3];
  return ParamsWarningLevels(value, levels) ? std::string()
                                            : "\"" + value + "\" is not SHADOW,HIGHLIGHT,SATURATION (three numbers)";
}

// The one applier that works on the develop manager and not on the record, hence its different
// signature and its own column in the table.
std::string ParamsApplyWarning(VekEDevelopISManager* manager, const std::string& value) {
  double levels[3] = {-1.0, -1.0, -1.0};
  ParamsWarningLevels(value, levels);
  return manager->SetWarning(levels[0], levels[1], levels[2]) == 0 ? "" : "the develop manager refused it";
}

}  // namespace

// The rows are built on the first call and not changed afterwards. Settings keep pointers to them
// and the apply functions compare those addresses, so the table must stay one static object and
// not be returned by value.
const std::vector<VekDevelopParamRow>& VekDevelopParamTable() {
  // Row order is the order of application. "method" has to stay ahead of the level rows, since
  // ParamsApplyLevel writes a level under the method the record holds at that time and reads it
  // back.
  static const std::vector<VekDevelopParamRow> rows = {
      {"method", "the develop method (0 to 5 bilinear, 9 none, 10 nearest neighbour, 100/101 BV10, 200/201 BV15, ...)",
       &ParamsCheckInteger<kInt32Low, kInt32High>, &ParamsApplyMethod},
      {"rd-level", "the RD use level (methods 101, 201, 203, 205, 207)", &ParamsCheckInteger<kInt32Low, kInt32High>,
       &ParamsApplyLevel<0>},
      {"colour-diff", "the colour-difference flag, 0 to 255 (method 101)", &ParamsCheckInteger<0, 255>,
       &ParamsApplyLevel<1>},
      {"avg-level", "the averaging level (methods 201, 203, 205, 207)", &ParamsCheckInteger<kInt32Low, kInt32High>,
       &ParamsApplyLevel<2>},
      {"nr-level", "the raw noise-reduction level (methods 201, 203, 205, 207)",
       &ParamsCheckInteger<kInt32Low, kInt32High>, &ParamsApplyLevel<3>},
      {"cnr-level", "the chroma low-pass level (methods 203, 205, 207)", &ParamsCheckInteger<kInt32Low, kInt32High>,
       &ParamsApplyLevel<4>},
      {"band-level", "the band noise-reduction level (methods 203, 205, 207)",
       &ParamsCheckInteger<kInt32Low, kInt32High>, &ParamsApplyLevel<5>},
      {"replicate", "the replicate rate (methods 203, 205, 207)", &ParamsCheckInteger<kInt32Low, kInt32High>,
       &ParamsApplyLevel<6>},
      {"dc", "the DC method (0 none, 1 to 3, 1000)", &ParamsCheckInteger<kInt32Low, kInt32High>, &ParamsApplyDC},
      {"tmc", "the TMC correction: 0 off, 1 the camera's factors, or 2,DIRECTION,FACTOR,FACTOR_GB (direction 4, "
              "factors in 1/16384)",
       &ParamsCheckTMC, &ParamsApplyTMC},
      {"hot-pixel",
       "the hot-pixel removal: 0 off, or METHOD,BRIGHT,DARK,MARGIN (methods 1 to 5: levels 11, 12, 22, 23, 33; 10: the "
       "camera's; thresholds as fractions of the white level, negative: that side off; margin as a fraction of the "
       "neighbours' range)",
       &ParamsCheckHotPixel, &ParamsApplyHotPixel},
      {"reduce", "the reduction factor, 1 (none) or more", &ParamsCheckInteger<1, kInt32High>, &ParamsApplyReduce},
      {"3d-id", "the 3D colour mapping by its lattice's identifier, 0 (none) or one of --3d-lut's stores",
       &ParamsCheckInteger<0, kInt32High>, &ParamsApply3DId},
      {"zoom", "the zoom factor, 0.0001 to 40", &ParamsCheckNumber, &ParamsApplyZoom},
      {"distortion", "the lens distortion: 0 off, or 3,STRENGTH,POW3,POW5 (polynomial; POW3 0.5 and POW5 0: none)",
       &ParamsCheckDistortion, &ParamsApplyDistortion},
      {"rb", "the red/blue aberration: 0 off, or 3,ADOPT_R,ADOPT_B,LINEAR_R,LINEAR_B (linear, 1.0 = 1 % at the corners)",
       &ParamsCheckRB, &ParamsApplyRB},
      {"rotate", "rotation and keystone: 0 off, or 1,ANGLE,VERTICAL,HORIZONTAL (radians, keystone factors)",
       &ParamsCheckRotate, &ParamsApplyRotate},
      {"dodge", "the automatic dodging strength, 0 (off) to 1 (the gain map in full); needs --gain-map",
       &ParamsCheckDodge, &ParamsApplyDodge},
      {"fine-colour",
       "the fine colour control: 0 off, or up to 16 pairs SX,SY,SZ,TX,TY,TZ separated by / (a source colour and its "
       "target: chroma channel 1, chroma channel 2, lightness, in the record's units)",
       &ParamsCheckFineColour, &ParamsApplyFineColour},
      {"sharp", "the sharpness: 0 off, or METHOD,FACTOR,MIN,MAX,NR,HIGH,DOT,MINUS,ANTICHROMA (method 1, 11 or 15; "
                "15 with the inverse Gaussian pair; levels per 4096 of white, gains per 256)",
       &ParamsCheckSharp, &ParamsApplySharp},
      {"usm", "the unsharp mask: 0 off, or 1,AMOUNT,RADIUS,THRESHOLD (amount in %, radius in pixels, threshold 0 to 1)",
       &ParamsCheckUSM, &ParamsApplyUSM},
      {"shading", "the shading: 0 off, or METHOD,FACTOR,ANGLE,CENTRE_X,CENTRE_Y (3: the lens of the image information, "
                  "4: the angle in radians; centre as fractions, 0.5 the middle)",
       &ParamsCheckShading, &ParamsApplyShading},
      {"warning",
       "the exposure warning in the alpha of the developed pixels: SHADOW,HIGHLIGHT,SATURATION (fractions of the "
       "channel maximum; -1 switches a kind off): dark pixels, bright channels, channels clipped to 0 beside a bright "
       "one; the marks are counted on stderr (the files written keep no alpha)",
       &ParamsCheckWarning, nullptr, &ParamsApplyWarning},
  };
  return rows;
}

std::string VekDevelopParamParse(const std::string& text, VekDevelopParamSetting* setting) {
  // Splits at the first '=', so a further one belongs to the value. "reduce=2" gives the name
  // "reduce" and the value "2"; "=2" gives an empty name, which no row has.
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return "\"" + text + "\" is not NAME=VALUE";
  const std::string name = text.substr(0, equals);
  for (const VekDevelopParamRow& row : VekDevelopParamTable()) {
    if (name != row.name) continue;
    const std::string value = text.substr(equals + 1);
    const std::string refusal = row.check(value);
    if (!refusal.empty()) return name + ": " + refusal;
    // Reached only once the check has passed: on a refusal the caller's setting stays as it was.
    setting->row = &row;
    setting->value = value;
    return "";
  }
  return "no develop parameter is named \"" + name + "\"";
}

std::string VekDevelopParamListing() {
  std::string text;
  for (const VekDevelopParamRow& row : VekDevelopParamTable()) {
    std::string name = row.name;
    // Pads to at least 13 columns and at least two blanks. The longest names now have 11
    // characters, so the help texts line up; a longer name would push its own line to the right.
    name.resize(std::max<size_t>(name.size() + 2, 13), ' ');
    text += "  " + name + row.takes + "\n";
  }
  return text;
}

// Applies the record's settings and stops at the first refusal; what was applied before it stays
// in the record, so the caller must not take a refused record as unchanged.
std::string VekDevelopParamApply(VekBRawReadParam* param, const std::vector<VekDevelopParamSetting>& settings) {
  // With the table as the outer loop, nr-level=2 given before method=203 still works: the method
  // is set first. A name given twice is applied twice, in the order given, so the later value
  // overrides.
  for (const VekDevelopParamRow& row : VekDevelopParamTable()) {
    if (row.apply == nullptr) continue;
    for (const VekDevelopParamSetting& setting : settings) {
      if (setting.row != &row) continue;
      const std::string refusal = row.apply(param, setting.value);
      if (!refusal.empty()) return std::string(row.name) + "=" + setting.value + ": " + refusal;
    }
  }
  return "";
}

// Tells the caller whether VekDevelopParamApplyToManager has anything to do. The null test lets a
// setting that was never filled by VekDevelopParamParse count as not for the manager.
bool VekDevelopParamForManager(const std::vector<VekDevelopParamSetting>& settings) {
  return std::any_of(settings.begin(), settings.end(), [](const VekDevelopParamSetting& setting) {
    return setting.row != nullptr && setting.row->applyToManager != nullptr;
  });
}

// The same walk as VekDevelopParamApply over the rows that have a manager applier. Each function
// skips the other's rows without a word, so a full settings list can go to both.
std::string VekDevelopParamApplyToManager(VekEDevelopISManager* manager,
                                          const std::vector<VekDevelopParamSetting>& settings) {
  for (const VekDevelopParamRow& row : VekDevelopParamTable()) {
    if (row.applyToManager == nullptr) continue;
    for (const VekDevelopParamSetting& setting : settings) {
      if (setting.row != &row) continue;
      const std::string refusal = row.applyToManager(manager, setting.value);
      if (!refusal.empty()) return std::string(row.name) + "=" + setting.value + ": " + refusal;
    }
  }
  return "";
}
