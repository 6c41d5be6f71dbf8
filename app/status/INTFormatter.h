// INTFormatter: a text field that takes only the digits 0 to 9 and ends as a number of at
// least two digits ("7" becomes "07", the empty text "00").
//
// Its two relatives narrow what may be typed: INTFormatterMaxMinValue (INTFormatterMaxMinValue.h)
// and INTFormatterMaxMinValueWith2columns. Main thread only, as the field that uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "UiControls.h"

class INTFormatter : public ui::Formatter {
 public:
  // The value itself: the field keeps its value as text.
  std::string StringForObjectValue(const std::string& value) override { return value; }
  // The integer value of the text written with "%02d"; never refuses.
  bool GetObjectValue(std::string& value, const std::string& text, std::string* error) override;
  // Accepts the text when every character is a digit (the empty text too).
  bool IsPartialStringValid(const std::string& partial, std::optional<std::string>& newText,
                            std::string* error) override;

  // True when every byte of the text is an ASCII digit (true for the empty text).
  static bool IsAllDigits(const std::string& text);
  // The integer a typed number stands for: leading blanks, an optional sign and the digits
  // that follow; 0 when there are none; clamped to the 32-bit range.
  static int32_t IntValueOfText(const std::string& text);
};
