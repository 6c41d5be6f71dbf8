/*
 * Checks a one-character field while the user types and when the text becomes the value; both
 * paths raise a lower-case letter.
 */
#include "AlphabetAndNumberFormatter.h"

namespace {
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
char Upper(char c) { return static_cast<char>(c - 'a' + 'A'); }
}  // namespace

bool AlphabetAndNumberFormatter::GetObjectValue(std::string& value, const std::string& text,
                                                std::string* error) {
  // "abc" becomes "A", while "7" or an empty text passes unchanged.
  value = !text.empty() && IsLower(text[0]) ? std::string(1, Upper(text[0])) : text;
  return true;
}

bool AlphabetAndNumberFormatter::IsPartialStringValid(const std::string& partial,
                                                      std::optional<std::string>& newText,
                                                      std::string* error) {
  // Empty text must pass so that the user can clear the field.
  if (partial.empty()) return true;
  if (partial.size() != 1) return false;
  const char c = partial[0];
  // Tested before IsAccepted, which refuses 'b'; newText hands back 'B' instead.
  if (IsLower(c)) {
    newText = std::string(1, Upper(c));
    return true;
  }
  return IsAccepted(c);
}

bool AlphabetAndNumberFormatter::IsAccepted(char c) const {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
