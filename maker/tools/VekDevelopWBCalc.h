// The white-balance calculator vek-develop makes for a DNG of a camera without the maker's
// note, from the file's colour matrix; the tests make their scenes with the same calculator.
#pragma once

#include <cstdint>

class VekZTiffExifDNG;
class VekZWBCalc;

// A white-balance calculator for a DNG of any camera: the camera primaries are the columns of
// the inverse of its first colour matrix (XYZ to camera), the reference the gains that balance
// its first calibration illuminant (none or one without a temperature: D65). 0, or -1 without
// a usable matrix.
int16_t VekDevelopWBCalcFromDng(const VekZTiffExifDNG& exif, VekZWBCalc* calc);
