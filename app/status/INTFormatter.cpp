/*
 * Turns typed text into a number of at least two digits. While the user types, only the digit test
 * runs; when the text is taken over as a value, IntValueOfText reads it and GetObjectValue writes
 * it back padded.
 */
#include "INTFormatter.h"

#include <cstdio>
#include <limits>

bool INTFormatter::GetObjectValue(std::string& value, const std::string& text, std::string* error) {
  char buffer[16];
  // The longest result, -2147483648, takes 11 characters and the terminator, so it fits the
  // buffer.
  std::snprintf(buffer, sizeof buffer, "%02d", static_cast<int>(IntValueOfText(text)));
  value = buffer;
  return true;
}

bool INTFormatter::IsPartialStringValid(const std::string& partial, std::optional<std::string>& newText,
                                        std::string* error) {
  return IsAllDigits(partial);
}

bool INTFormatter::IsAllDigits(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int32_t INTFormatter::IntValueOfText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated in 64 bits and clamped at every digit, so a long run of digits cannot
  // overflow.
  constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  // The limit is one above the largest int32_t because the negative side reaches -2147483648; the
  // positive side gives that one back below.
  if (negative) return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(magnitude >= kLimit ? kLimit - 1 : magnitude);
}
