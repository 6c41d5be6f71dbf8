// The text forms of the capture information's numeric items, shared by the builders (and
// their tests). Every function answers the item's text; "---" where the value is missing.
#pragma once

#include <cstdint>
#include <string>

namespace captureinfo {

// Item 1: "50mm  " for 50/1, "18.5mm  " for 185/10; "---" when either number is 0.
std::string FocalLengthText(unsigned long numerator, unsigned long denominator);
// Item 2: "1/125  sec", "0.3sec", "1sec", "30.0sec"; a bulb exposure up to 0.25 s as "0.2sec";
// "---" for 0 or less.
std::string ExposureTimeText(double seconds, bool bulb);
// Item 3: "F5.6", "F2.0", "F11"; "---" for 0 or less.
std::string FNumberText(double number);
// Items 8 and 9 without the adjustment record: "%ld " of the white-balance shift / 5 cut
// to an integer, and of the CC shift / 0.002 rounded half away from zero.
std::string WBShiftText(double shift);
std::string CCShiftText(double shift);
// Item 28: the strobe code's value text index: codes above 14 reduced to their low four
// bits; -1 where the item shows "---".
int32_t StrobeTextIndex(int32_t code);
// Digits of text[first, first + count) as StringToNum reads them (a sign, then digits up to
// the first other character); 0 when the range lies outside the text.
int16_t NumberAt(const std::string& text, size_t first, size_t count);

}  // namespace captureinfo
