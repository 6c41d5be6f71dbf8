// The readouts of the finder and LCD status view.
#include "FinderReadouts.h"

#include <cstdlib>

// Both tables mirror around index 6, the zero mark: entry 12 - i is entry i with its sign turned.
// With the same 13 segments the half steps reach 3 EV to each side and the third steps 2 EV.
const int32_t set1Value[13] = {-30, -25, -20, -15, -10, -5, 0, 5, 10, 15, 20, 25, 30};
const int32_t set2Value[13] = {-20, -17, -13, -10, -7, -3, 0, 3, 7, 10, 13, 17, 20};

int32_t GetReleaseStateAtApertureM(int32_t cpuState, bool isZ41R) {
  const int32_t bit = isZ41R ? 8192 : 4096;
  return (cpuState & bit) != 0 ? 0 : 1;
}

// Mode 255 leaves before anything is written, and bulb is settled before n/d is looked at, so its
// fraction does not matter. Otherwise a numerator of 1 shows the digits of the denominator, and
// times from one second up show the digits of the numerator.
int32_t GetCalcShtterSpeed(int32_t mode, int32_t programMode, int32_t detailsMode, int32_t otherInfo,
                           int32_t n, int32_t d, float& value, int32_t& pos0, int32_t& pos1,
                           int32_t& pos2, int32_t& pos3, int32_t& seconds, int32_t& point,
                           int32_t& underBar, int32_t& blink) {
  if (mode == 255) return 0;
  underBar = (mode == 3 || mode == 5 || mode == 6 || detailsMode == 6 || programMode == 6) ? 1 : 0;
  // Bit 0 makes this readout and the aperture blink together; bit 1 belongs to the shutter alone,
  // as bit 2 does to the aperture in GetCalcAvValue.
  blink = (otherInfo & 0x3) != 0 ? 1 : 0;
  if (mode == 7) {
    pos0 = 11, pos1 = 12, pos2 = 13, pos3 = 11;
    seconds = 0;
    point = 0;
    return 1;
  }
  value = static_cast<float>(n) / static_cast<float>(d);
  // The underline, the blink flag and the quotient are already written when a negative fraction is
  // turned down here.
  if (n < 0 || d < 0) {
    pos0 = -1;
    return 0;
  }
  if (n == 1) {
    // The denominator is split into thousands, hundreds, tens and units, and leading zeros stay
    // unlit: 250 gives 2, 5, 0, unlit, and 60 gives unlit, 6, 0, unlit.
    const int32_t t = d / 1000, h = (d % 1000) / 100, e = (d % 100) / 10, u = d % 10;
    if (t != 0) {
      pos0 = t, pos1 = h, pos2 = e, pos3 = u;
    } else if (h != 0) {
      pos0 = h, pos1 = e, pos2 = u, pos3 = 11;
    } else if (e != 0) {
      pos0 = 11, pos1 = e, pos2 = u, pos3 = 11;
    } else {
      pos0 = 11, pos1 = 11, pos2 = u, pos3 = 11;
    }
    seconds = 0;
    // One second also has the numerator 1, so it arrives here as a lone 1 in the third position;
    // the seconds mark in the fourth tells it from a fraction.
    if (d == 1) {
      pos3 = 12;
      seconds = 1;
    }
    point = 0;
    return 1;
  }
  if (value < 1.0f) {
    const int32_t c = static_cast<int32_t>(value * 10.0f);
    const int32_t m = static_cast<int32_t>((static_cast<float>(c) / -10.0f + value) * 100.0f);
    pos0 = 11, pos1 = m, pos2 = c, pos3 = 12;
    point = 1;
    seconds = 1;
    return 1;
  }
  const int32_t q = n / 10;
  // Two digits of the numerator: 30/1 gives 3 and 0 without a point, 25/10 gives 2 and 5 with the
  // point between them, read as 2.5.
  if (q != 0) {
    pos0 = 11, pos1 = q, pos2 = n - 10 * q, pos3 = 12;
    point = d > 1 ? 1 : 0;
  } else {
    pos0 = 11, pos1 = 11, pos2 = n, pos3 = 12;
    point = 0;
  }
  seconds = 1;
  return 1;
}

int32_t GetCalcAvValue(int32_t mode, int32_t programMode, int32_t detailsMode, int32_t otherInfo,
                       int32_t n, int32_t d, float& value, int32_t& fMark, int32_t& pos0,
                       int32_t& pos1, int32_t& point, int32_t& underBar, int32_t& blink) {
  if (mode == 255) return 0;
  underBar = ((mode >= 4 && mode <= 8) || detailsMode == 7 || detailsMode == 10 ||
              programMode == 7 || programMode == 10)
                 ? 1
                 : 0;
  blink = (otherInfo & 0x5) != 0 ? 1 : 0;
  value = static_cast<float>(n) / static_cast<float>(d);
  if (n < 0 || d < 0) {
    pos0 = pos1 = point = 11;
    fMark = underBar = 0;
    return 0;
  }
  if (d == 1) {
    // Whole f-numbers: 8 gives unlit and 8, 20 gives 2 and picture 10, the zero for the last
    // place.
    const int32_t q = n / 10, r = n % 10;
    pos0 = q == 0 ? 11 : q;
    pos1 = r == 0 ? 10 : r;
    point = 0;
  } else if (d == 10) {
    const float x = static_cast<float>(n) / 10.0f;
    // Above f/10 there is no room for tenths, so they are cut off: 110/10 gives 1 and 1 without a
    // point.
    if (x > 10.0f) {
      const int32_t q = static_cast<int32_t>(x / 10.0f);
      const int32_t r = static_cast<int32_t>(x - 10.0f * static_cast<float>(q));
      pos0 = q == 0 ? 11 : q;
      pos1 = r == 0 ? 10 : r;
      point = 0;
    } else if (x == 10.0f) {
      pos0 = 1, pos1 = 10;
      point = 0;
    } else if (x == 0.0f) {
      pos0 = pos1 = 15;
      point = 0;
    } else {
      // Below f/10 the numerator is already the two digits wanted: 56/10 gives 5 and 6 with the
      // point, 40/10 gives 4 and picture 10.
      const int32_t q = static_cast<int32_t>(static_cast<float>(n) / 10.0f);
      const int32_t r = n - 10 * q;
      pos0 = q == 0 ? 11 : q;
      pos1 = r == 0 ? 10 : r;
      point = 1;
    }
  } else {
    pos0 = pos1 = 0;
    point = 1;
  }
  fMark = 1;
  return 1;
}

int32_t IsSiboriAIgai(int32_t value, int32_t) { return (value >= 10 && value <= 12) ? 1 : 0; }

int32_t GetExpMode(int32_t mode, int32_t& out) {
  if (mode < 0) return 0;
  out = mode;
  return 1;
}

int32_t GetExpStep(int32_t word, int32_t& out) {
  if (word < 0) {
    out = 0;
    return 0;
  }
  out = word & 1;
  return 1;
}

// The sign travels only in the negative flag and in value; the parts come from the absolute
// quotient. A compensation of -25/10 gives value -25, negative 1, integer part 2 and tenths 5.
int32_t GetExpValue(int32_t mode, int32_t meterN, int32_t meterD, int32_t compN, int32_t compD,
                    int32_t bracketN, int32_t bracketD, int32_t bracketMode, int32_t& value,
                    int32_t& negative, int32_t& integerPart, int32_t& tenths, int32_t& one,
                    int32_t& bracketWidth) {
  const bool meter = mode == 6 || mode == 8;
  const int32_t v = meter ? meterN : compN;
  const int32_t d = meter ? meterD : compD;
  negative = v < 0 ? 1 : 0;
  if (d < 0) return 0;
  value = v;
  // A zero denominator has no quotient, and a quotient beyond 32 bits no integer part: the
  // parts then read 0 and the largest value (the value itself still counts).
  const float x = d == 0 ? 0.0f : std::abs(static_cast<float>(v) / static_cast<float>(d));
  // 2147483520 is the largest float below 2^31; converting a larger one to int32_t would be
  // undefined.
  integerPart = x >= 2147483520.0f ? 2147483520 : static_cast<int32_t>(x);
  tenths = static_cast<int32_t>(10.0f * (x - static_cast<float>(integerPart)));
  one = 1;
  bracketWidth = (bracketMode == 1 && bracketD >= 0) ? bracketN : 0;
  return 1;
}

// Adding the rounded thirds drifts off the scale: 7 + 7 is 14, but four thirds are written 13, and
// 3 + 3 is 6, but two thirds are written 7.
void transSet3ExpValue(int32_t* value) {
  switch (*value) {
    case 14: *value = 13; break;
    case 6: *value = 7; break;
    case 4: *value = 3; break;
    case 18: *value = 17; break;
    case -14: *value = -13; break;
    case -6: *value = -7; break;
    case -4: *value = -3; break;
    case -18: *value = -17; break;
    default: break;
  }
}
