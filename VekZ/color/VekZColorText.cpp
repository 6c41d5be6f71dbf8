/*
 * Appends numbers to a string and scans them back from NUL-terminated text. The scanners share a
 * cursor passed by reference: a success moves it past what was read, so number and separator calls
 * can be chained. A failed number scan leaves the output untouched and the cursor after any
 * leading blanks.
 */
#include "VekZColorText.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace VekZColorText {

void AppendFixed(std::string& out, double v, int width) {
  // The longest finite double takes 317 characters here: sign, 309 digits, point and six decimals.
  char buf[400];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  const size_t len = r.ec == std::errc() ? static_cast<size_t>(r.ptr - buf) : 0;
  if (static_cast<size_t>(width) > len) out.append(static_cast<size_t>(width) - len, ' ');
  out.append(buf, len);
}

void AppendInt(std::string& out, int64_t v) {
  char buf[32];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

static void SkipBlanks(const char*& p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
}

bool ScanDouble(const char*& p, double* out) {
  SkipBlanks(p);
  const char* s = p;
  bool negative = false;
  // from_chars rejects a leading plus, so the sign is consumed here and applied at the end.
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  double v = 0;
  const char* end = s + std::strlen(s);
  std::from_chars_result r = std::from_chars(s, end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: an infinity, or 0 for a value too small (as strtod).
    v = HUGE_VAL;
    for (const char* e = s; e + 1 < r.ptr; ++e) {
      if ((*e == 'e' || *e == 'E') && e[1] == '-') v = 0;
    }
  } else if (r.ec != std::errc()) {
    return false;
  }
  *out = negative ? -v : v;
  p = r.ptr;
  return true;
}

bool ScanInt(const char*& p, int32_t* out) {
  SkipBlanks(p);
  const char* s = p;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  int64_t v = 0;
  while (*s >= '0' && *s <= '9') {
    // Digits are dropped once v reaches 100000000000, preventing overflow while staying beyond 32
    // bits: 9999999999999 stops at 999999999999, then clamps to 2147483647.
    if (v < 100000000000LL) v = v * 10 + (*s - '0');
    ++s;
  }
  if (negative) v = -v;
  if (v > 2147483647) v = 2147483647;
  if (v < -2147483647 - 1) v = -2147483647 - 1;
  *out = static_cast<int32_t>(v);
  p = s;
  return true;
}

bool SkipSeparators(const char*& p, const char* separators) {
  // strchr also matches the terminator, so the loop must test *s first or it would run past the
  // end.
  const char* s = p;
  while (*s && std::strchr(separators, *s)) ++s;
  if (s == p) return false;
  p = s;
  return true;
}

}  // namespace VekZColorText
