// INTFormatterMaxMinValueWith2columns: the two-digit fields of the date and time (month, day,
// hour, minute). It keeps the bounds it is given, but what may be typed is any run of
// digits, as with INTFormatter: the dialog checks the finished value against its stepper.
#pragma once

#include "INTFormatterMaxMinValue.h"

class INTFormatterMaxMinValueWith2columns : public INTFormatterMaxMinValue {
 public:
  bool IsPartialStringValid(const std::string& partial, std::optional<std::string>& newText,
                            std::string* error) override {
    return INTFormatter::IsPartialStringValid(partial, newText, error);
  }
};
