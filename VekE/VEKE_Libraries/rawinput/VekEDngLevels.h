// The DNG level and colour tags turned into the input's own values: white levels,
// linearisation tables into the library's 0 .. maximum range, the four black levels of
// the raw information (with the column and row deltas), and one colour calibration as a
// camera-to-linear-sRGB-primaries matrix with its white balance. Channel positions of
// white levels, maxima and tables are the library's blue (0), green (1), red (2).
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "VekZBuffer.h"
#include "VekZMatrix3.h"

class VekEDngLevels {
 public:
  // The pixel formats of the DNG input's open.
  enum : int32_t { kFormat16 = 16, kFormat17 = 17, kFormat47 = 47, kFormat48 = 48 };

  // White levels from WhiteLevel (values, count; null or 0 count: none), defaults
  // 2^bitsPerSample - 1. Counts that do not fit the format leave the defaults.
  static void WhiteLevels(int32_t format, int32_t bitsPerSample, const uint32_t* values, int32_t count,
                          uint32_t white[3]);

  // One channel's table: entry i = L[i] x maximum / white (integer division) for a
  // LinearizationTable L of count > 0 values, else 2^bitsPerSample entries j x maximum /
  // white. -1 for a white level of 0, bits per sample outside 1 .. 16, or a table that
  // cannot be allocated (the table is then empty).
  static int16_t LinearTable(VekZBuffer<uint16_t>* table, uint32_t maximum, uint32_t white, const uint16_t* lin,
                             int32_t count, int32_t bitsPerSample);
  // The same table, shared: tables of equal arguments are built once and handed out again
  // (a camera's files all give the same few), never changed once built. Null on -1.
  using SharedTable = std::shared_ptr<const std::vector<uint16_t>>;
  static int16_t SharedLinearTable(SharedTable* table, uint32_t maximum, uint32_t white, const uint16_t* lin,
                                   int32_t count, int32_t bitsPerSample);

  // The black-level tags of the raw IFD.
  struct BlackTags {
    int32_t repeatRows = 1;  // BlackLevelRepeatDim; 1 x 1 when missing or below 1
    int32_t repeatCols = 1;
    const double* values = nullptr;  // BlackLevel
    int32_t count = 0;
    const double* deltaH = nullptr;  // BlackLevelDeltaH
    int32_t countH = 0;
    const double* deltaV = nullptr;  // BlackLevelDeltaV
    int32_t countV = 0;
  };
  // The four black levels (red, green on the red rows, green on the blue rows, blue) of a
  // colour address 0 .. 11, for an active area of the given size. -1 (levels all 0) when a
  // white level needed for scaling is 0.
  static int16_t BlackLevels(const BlackTags& tags, int32_t format, int32_t colorAddress, const uint32_t maximum[3],
                             const uint32_t white[3], int32_t activeWidth, int32_t activeHeight, uint16_t levels[4]);

  // One calibration, worked out by CalcColorMatrix.
  struct Calibration {
    bool matrixValid = false;
    VekZMatrix3 matrix;  // camera blue, green, red to linear blue, green, red on the sRGB primaries
    bool wbValid = false;
    double gainR = 0;
    double gainB = 0;
    bool kelvinValid = false;
    double kelvin = 0;
    double deviation = 0;
  };
  // The Exif light source as a standard illuminant of the colour core.
  static int32_t IlluminantOf(int32_t lightSource);
  // ColorMatrix, CameraCalibration and AnalogBalance as the container's getters give them
  // (transposed). 0; -1 when the camera matrix cannot be inverted (the white balance is then
  // written, the matrix not); else the colour core's status.
  static int16_t CalcColorMatrix(Calibration* out, const VekZMatrix3& colorMatrix, const VekZMatrix3& calibration,
                                 const VekZMatrix3& analogBalance, int32_t lightSource);
};
