// The readouts of the finder and LCD status view as plain functions: shutter speed and
// aperture into picture indices of the digit sets, the exposure-bar scales and the tests of
// the exposure mode, step and value. No state; any thread.
//
// Picture indices (CFinderNumberIconFrame.h): set 1 digits 0-9, 10 a zero in the last place,
// 11 unlit, 12 and 13 the bulb letters, 15 a dash; set 2 (the fourth shutter position) 0, 1,
// 7, 11 unlit, 12 the seconds mark.
#pragma once

#include <cstdint>

// The exposure bar's segment values in tenths of an EV, minus end first: 1/2-EV steps
// (set1Value) and 1/3-EV steps (set2Value, thirds written as 3 and 7 tenths).
extern const int32_t set1Value[13];
extern const int32_t set2Value[13];

// 0 when the aperture-ring bit of the CPU state is set (bit 13 on a Z41R, bit 12 on a
// Z63R), else 1. 0 makes the shutter readout unlit and the aperture readout two dashes.
int32_t GetReleaseStateAtApertureM(int32_t cpuState, bool isZ41R);

// Shutter speed n/d seconds into four positions and flags. 1 when the outputs are valid;
// 0 for mode 255 (nothing written) or a negative fraction (only position 0, as -1).
// Mode 7 (bulb) writes the bulb letters and leaves `value` alone.
int32_t GetCalcShtterSpeed(int32_t mode, int32_t programMode, int32_t detailsMode, int32_t otherInfo,
                           int32_t n, int32_t d, float& value, int32_t& pos0, int32_t& pos1,
                           int32_t& pos2, int32_t& pos3, int32_t& seconds, int32_t& point,
                           int32_t& underBar, int32_t& blink);

// Aperture n/d into two positions and flags: 1 when valid; 0 for mode 255 (nothing
// written) or a negative fraction (positions and point 11, F mark and underline 0).
int32_t GetCalcAvValue(int32_t mode, int32_t programMode, int32_t detailsMode, int32_t otherInfo,
                       int32_t n, int32_t d, float& value, int32_t& fMark, int32_t& pos0,
                       int32_t& pos1, int32_t& point, int32_t& underBar, int32_t& blink);

// 1 when 10 <= value <= 12; the second value is not used.
int32_t IsSiboriAIgai(int32_t value, int32_t second);
// 0 for a negative mode (out untouched); else the mode goes to out and 1 is returned.
int32_t GetExpMode(int32_t mode, int32_t& out);
// A negative word gives out 0 and 0; else bit 0 of the word (1: 1/3-EV steps) and 1.
int32_t GetExpStep(int32_t word, int32_t& out);
// The value the bar shows: the meter (modes 6 and 8) or the compensation, with its
// negative flag, integer part, tenths, "one" flag and the bracket width (bracket mode 1
// only). 0 for a negative denominator.
int32_t GetExpValue(int32_t mode, int32_t meterN, int32_t meterD, int32_t compN, int32_t compD,
                    int32_t bracketN, int32_t bracketD, int32_t bracketMode, int32_t& value,
                    int32_t& negative, int32_t& integerPart, int32_t& tenths, int32_t& one,
                    int32_t& bracketWidth);
// Rounds a sum of third steps onto the 1/3-EV scale in place (±4 → ±3, ±6 → ±7, ±14 → ±13,
// ±18 → ±17); other values stay.
void transSet3ExpValue(int32_t* value);
