/*
 * Start-up of the base layer and number parsing that does not depend on the process's locale. Init
 * builds the base tables, seeds rand and then runs the builders collected by AddStartUpHook, so a
 * builder must be registered before Init runs. The array parsers share EachField, which walks the
 * commas and hands the start of each field to a callback. Str2Rect and Str2Point build on
 * Str2IntArray and fall back to a default when there are too few fields.
 */
#include "VekZBase.h"

#include <locale.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "VekZDateTime.h"
#include "VekZSpeed.h"
#include "VekZStringEx2.h"

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Stops at the terminator, which is not a space; the text must not be null.
const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls parse for each comma-separated field from the start, at most n times; parse
// returns false to end the parse without counting the field.
template <class Parse>
int32_t EachField(const char* text, int32_t n, Parse parse) {
  if (!text || n <= 0) return 0;
  int32_t count = 0;
  const char* p = text;
  while (count < n) {
    // The callback receives the rest of the whole text, not a cut-out field, so each parser has to
    // stop by itself at the comma.
    if (!parse(p, count)) break;
    ++count;
    const char* comma = strchr(p, ',');
    if (!comma) break;
    // After a trailing comma p points at an empty field that is still parsed: "5," gives the two
    // integers 5 and 0.
    p = comma + 1;
  }
  return count;
}
}  // namespace

int32_t VekZBase::ParseINT32S(const char* text) {
  const char* p = SkipSpace(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  for (; IsDigit(*p); ++p) {
    v = v * 10 + (*p - '0');
    // Held at 2147483648, one above INT32_MAX, so a long run of digits cannot overflow v and
    // -2147483648 stays exact; the return cuts the positive case to 2147483647.
    if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
  }
  if (negative) v = -v;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

double VekZBase::ParseFLT64(const char* text) {
  // strtod under a C locale object: atof's rules whatever the process's locale.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // When the locale object cannot be made the answer is 0.0, not a parse under the process's
  // locale.
  return c ? strtod_l(text, nullptr, c) : 0.0;
}

bool VekZBase::ParseHex(const char* text, uint32_t* value) {
  const char* p = SkipSpace(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The prefix is skipped only when a hexadecimal digit follows it, so "0xg" still reads as its
  // leading 0 and succeeds.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  if (HexDigit(*p) < 0) return false;
  uint64_t v = 0;
  for (; HexDigit(*p) >= 0; ++p) {
    v = (v << 4) | static_cast<uint64_t>(HexDigit(*p));
    // Pinned at 2^32 once the value leaves 32 bits: the next shift still fits in 64 bits, and the
    // value stays recognisable as too large, ending as 0xFFFFFFFF.
    if (v > 0xFFFFFFFFu) v = 0x100000000u;
  }
  uint32_t u = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  *value = negative ? 0u - u : u;
  return true;
}

namespace {

// Builders registered by static initialisers of higher folders (constructed on first use, so
// that the order of static initialisation does not matter).
std::vector<int16_t (*)()>& StartUpHooks() {
  static std::vector<int16_t (*)()> hooks;
  return hooks;
}

}  // namespace

bool VekZBase::AddStartUpHook(int16_t (*hook)()) {
  if (hook) StartUpHooks().push_back(hook);
  return true;
}

int16_t VekZBase::Init() {
  VekZSpeed::Init();
  VekZStringEx2::Init();
  VekZStringEx2ST::Init();
  VekZDateTime now;
  now.SetNow();
  srand(static_cast<unsigned>(now.GetValue()));
  int16_t status = 0;
  for (int16_t (*hook)() : StartUpHooks()) {
    const int16_t s = hook();
    // A failing builder does not stop the ones after it; a later failure does not replace the
    // first status.
    if (status == 0) status = s;
  }
  return status != 0 ? status : InitLocale();
}

int16_t VekZBase::InitLocale() { return 0; }

double VekZBase::GetRandFLT64(double min, double max) {
  const double span = max - min;
  // A NaN span passes this test and makes the result NaN, since both clamps below compare false.
  if (!(span > 0.0) && !std::isnan(span)) return min;
  double v = rand() * span / 2147483647.0 + min;
  // Rounding in the scaling can carry the sum slightly past either end.
  if (v < min) v = min;
  if (v > max) v = max;
  return v;
}

int32_t VekZBase::Str2INT32SArray(const char* text, int32_t* out, int32_t n) {
  return EachField(text, n, [out](const char* field, int32_t i) {
    out[i] = ParseINT32S(field);
    return true;
  });
}

int32_t VekZBase::Str2FLT64Array(const char* text, double* out, int32_t n) {
  return EachField(text, n, [out](const char* field, int32_t i) {
    out[i] = ParseFLT64(field);
    return true;
  });
}

int32_t VekZBase::Str2INT32UArray(const char* text, uint32_t* out, int32_t n) {
  // A rejected field leaves its slot in out unwritten, because ParseHex stores only on success.
  return EachField(text, n, [out](const char* field, int32_t i) { return ParseHex(field, &out[i]); });
}

int16_t VekZBase::StrHex2INT32U(uint32_t* out, const char* text, int32_t digits) {
  if (digits > 8 || digits < 0) digits = 8;
  if (digits == 0 || !text) {
    *out = 0;
    return 0;
  }
  uint32_t v = 0;
  // Unlike ParseHex, this accepts no space, sign or prefix. The text may end early: "1F" with 8
  // digits gives 0x1F.
  for (int32_t i = 0; i < digits && text[i]; ++i) {
    int d = HexDigit(text[i]);
    if (d < 0) return -1;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return 0;
}

int32_t VekZBase::Str2INT32SList(const char* text, VekZListTemplate<int32_t>* list) {
  // A null text counts as empty here, so the list gains at least one element, whereas the array
  // parsers store nothing for null.
  if (!text) text = "";
  int32_t count = 0;
  for (const char* p = text;;) {
    list->InsBottom(ParseINT32S(p));
    ++count;
    const char* comma = strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return count;
}

int32_t VekZBase::Str2IntArray(const char* text, int* out, int32_t n) {
  if (n <= 0) return n;
  return EachField(text, n, [out](const char* field, int32_t i) {
    out[i] = ParseINT32S(field);
    return true;
  });
}

_VEKZRECT VekZBase::Str2Rect(const char* text, const _VEKZRECT* defaultRect) {
  int v[4];
  // EachField stops after four fields, so further ones are ignored; "1,2,3" counts 3 and gives the
  // default.
  if (Str2IntArray(text, v, 4) == 4) return _VEKZRECT{v[0], v[1], v[2], v[3]};
  return defaultRect ? *defaultRect : _VEKZRECT{0, 0, 0, 0};
}

_VEKZPOINT VekZBase::Str2Point(const char* text, const _VEKZPOINT* defaultPoint) {
  int v[2];
  if (Str2IntArray(text, v, 2) == 2) return _VEKZPOINT{v[0], v[1]};
  return defaultPoint ? *defaultPoint : _VEKZPOINT{0, 0};
}
