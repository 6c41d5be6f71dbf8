// INTFormatterMaxMinValue: an INTFormatter that also keeps the typed number within bounds.
//
// A number above the maximum is refused at once. A number below the minimum is let through
// while it has fewer digits than the minimum, so that it can be typed digit by digit: with
// the bounds 10 and 59, "5" and "05" are accepted; with 1 and 12, "0" is refused. The empty
// text counts as 0.
#pragma once

#include <cstdint>

#include "INTFormatter.h"

class INTFormatterMaxMinValue : public INTFormatter {
 public:
  void setMinMax(int32_t minimum, int32_t maximum) {
    minValue = minimum;
    maxValue = maximum;
  }
  int32_t MinValue() const { return minValue; }
  int32_t MaxValue() const { return maxValue; }
  bool IsPartialStringValid(const std::string& partial, std::optional<std::string>& newText,
                            std::string* error) override;

 private:
  int32_t maxValue = 0;
  int32_t minValue = 0;
};
