// INTFormatterMaxMinValueWith2columns: the two-digit fields of the date and time (month, day,
// hour, minute). It keeps the bounds it is given, but what may be typed is any run of
// digits, as with INTFormatter: the dialog checks the finished value against its stepper.
#pragma once

#include <cstdint>

#include "INTFormatter.h"

class INTFormatterMaxMinValueWith2columns : public INTFormatter {
 public:
  void setMinMax(int32_t minimum, int32_t maximum) {
    minValue = minimum;
    maxValue = maximum;
  }
  int32_t MinValue() const { return minValue; }
  int32_t MaxValue() const { return maxValue; }

 private:
  int32_t maxValue = 0;
  int32_t minValue = 0;
};
