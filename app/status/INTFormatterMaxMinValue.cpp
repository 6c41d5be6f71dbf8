/*
 * Checks each partial text of a bounded number field, first for digits, then against the maximum,
 * then against the minimum.
 */
#include "INTFormatterMaxMinValue.h"

bool INTFormatterMaxMinValue::IsPartialStringValid(const std::string& partial,
                                                   std::optional<std::string>& newText,
                                                   std::string* error) {
  if (!IsAllDigits(partial)) return false;
  const int32_t v = IntValueOfText(partial);
  if (v > maxValue) return false;
  // The lengths compared are those of the numbers, not of the typed text, so "05" counts as one
  // digit.
  return v >= minValue || std::to_string(v).size() < std::to_string(minValue).size();
}
