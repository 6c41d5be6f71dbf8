// Start-up of the image library's base and the small text parsers many parts share
// (comma-separated numbers, rectangles and points from ini files, settings and debug
// input). Numbers are always read in the C locale, whatever the process's locale: the
// parsers never depend on, or change, the locale.
#pragma once

#include <cstdint>

#include "VekZList.h"
#include "VekZTypes.h"

class VekZBase {
 public:
  // Builds the base's tables (speed tables, the shared empty strings), seeds the C
  // library's random generator with the time, and returns InitLocale's status. Run once on
  // the thread that starts the library, before other threads use it.
  static int16_t Init();
  // Registers a table builder of a higher library folder (which the base cannot call
  // directly) for Init to run after the base's own tables, in registration order. Meant for
  // static initialisers; answers true so that it can initialise a constant. Init answers the
  // first failing builder's status.
  static bool AddStartUpHook(int16_t (*hook)());
  // The library formats and reads numbers in the C locale itself, so no process locale is
  // chosen here: 0.
  static int16_t InitLocale();
  // A random value from min to max (min when max - min is not above 0).
  static double GetRandFLT64(double min, double max);

  // Comma-separated decimal integers (each as atol reads it: an empty or non-numeric field
  // gives 0); at most n values; the number stored.
  static int32_t Str2INT32SArray(const char* text, int32_t* out, int32_t n);
  // Comma-separated hexadecimal values ("%x"); a field without a hexadecimal number ends
  // the parse. The number stored.
  static int32_t Str2INT32UArray(const char* text, uint32_t* out, int32_t n);
  // Comma-separated decimal fractions (as atof reads them, in the C locale).
  static int32_t Str2FLT64Array(const char* text, double* out, int32_t n);
  // Up to digits (at most 8) hexadecimal digits: 0, or -1 for another character (out not
  // written).
  static int16_t StrHex2INT32U(uint32_t* out, const char* text, int32_t digits);
  // Appends the comma-separated values to the list (an empty text appends one 0).
  static int32_t Str2INT32SList(const char* text, VekZListTemplate<int32_t>* list);
  // Comma-separated values, token by token; n for n <= 0 (nothing stored).
  static int32_t Str2IntArray(const char* text, int* out, int32_t n);
  // Exactly four values left, top, right, bottom; else the default (or zeros).
  static _VEKZRECT Str2Rect(const char* text, const _VEKZRECT* defaultRect);
  // Exactly two values x, y; else the default (or zeros).
  static _VEKZPOINT Str2Point(const char* text, const _VEKZPOINT* defaultPoint);

  // One field as atol reads it (saturated to 32 bits), in the C locale.
  static int32_t ParseINT32S(const char* text);
  // One field as atof reads it, in the C locale.
  static double ParseFLT64(const char* text);
  // One field as "%x" reads it; false when it does not start with a hexadecimal number.
  static bool ParseHex(const char* text, uint32_t* value);
};
