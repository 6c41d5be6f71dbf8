// Tone tables that are a straight line in fixed point, and the tone stage's maps that compute
// their entries instead of looking them up.
//
// The tone stage's tables from black offsets and gains (VekEISDevelopNonlinear::Set with values
// and no correction curve) hold floor(a x + b) held to 0..65535 for each index x. Such a table
// is matched by integers (mulHigh, mulLow, addHigh, addLow, shift):
//   entry(x) = clamp((x mulHigh + addHigh + ((x mulLow + addLow) >> 15)) >> shift, 0, 65535),
// x first held to the table's last index, every step in signed 32-bit lanes (shifts
// arithmetic). FitToneAffine finds such integers where they exist and keeps them only after
// the formula has given every entry of the table (no step leaving the 32-bit range), so a map
// through the formula gives the table's own entries for every 16-bit value.
//
// Threads: the functions only read their arguments and write the given samples.
#pragma once

#include <cstdint>

struct ToneAffine {
  int32_t last = -1;    // the table's last index; -1: no formula
  int32_t mulHigh = 0;  // 0..32767
  int32_t mulLow = 0;   // 0..32767 (so x mulLow + addLow stays below 2^31)
  int32_t addHigh = 0;
  int32_t addLow = 0;   // 0..32767
  int32_t shift = 0;    // 0..16
};

// The formula's entry for a 16-bit value (the caller guarantees a fitted formula).
inline uint16_t ToneAffineEntry(const ToneAffine& f, int32_t x) {
  const int32_t held = x < f.last ? x : f.last;
  const int32_t low = (held * f.mulLow + f.addLow) >> 15;
  const int32_t v = (held * f.mulHigh + f.addHigh + low) >> f.shift;
  return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// The formula of table (last + 1 entries, last 0..65535) into *fit and true; false (*fit with
// last -1) where the search finds none that gives every entry (tables of 65536 entries mostly
// need more bits than the formula holds). Under a millisecond for some thousands of entries.
bool FitToneAffine(const uint16_t* table, int32_t last, ToneAffine* fit);

// Whether the processor runs the vector forms below (AVX-512 F and BW).
bool ToneAffineLanesAvailable();

// The pairs of a mosaic line of adjacent samples through two formulas (even for even
// positions, odd for odd ones), 32 samples a step; returns how many it mapped (a multiple of
// 32, 0 without the vector forms); the caller maps the rest.
int32_t ToneAffinePairs(uint16_t* v, int32_t count, const ToneAffine& even, const ToneAffine& odd);

// The blue, green and red fields (the first three 16-bit words) of 14-byte pixels through
// their formulas (bgr: blue, green, red), sixteen pixels a step, every other byte unchanged;
// returns how many pixels it mapped (a multiple of 16, 0 without the vector forms); the
// caller maps the rest.
int32_t ToneAffinePixels14(unsigned char* line, int32_t count, const ToneAffine* bgr);

// The same for 6-byte pixels (blue, green, red and nothing else), sixteen pixels a step.
int32_t ToneAffinePixels6(unsigned char* line, int32_t count, const ToneAffine* bgr);
