/*
 * Turns DNG level and colour tags into numbers for development: white levels, a linearisation
 * table, black levels per Bayer site, and white balance gains with a camera colour matrix. The
 * white and maximum arrays run blue, green, red, while black levels run red, green of the red
 * rows, green of the blue rows, blue. White levels act as divisors, so the table builders refuse a
 * white of 0, and the black levels do so where they scale by it. The functions keep no state
 * between calls except a process-wide cache of linearisation tables.
 */
#include "VekEDngLevels.h"

#include <cmath>
#include <new>

#include "VekZColorCIE.h"
#include "VekZTableCache.h"

namespace {

// Levels from hostile rationals may be infinite or not a number: those give 0.
uint16_t DngLevelClamp16(double v) {
  // Written as a negated test so that NaN, which fails each comparison, gives 0 along with
  // negatives before the cast. The cast drops fractions, so callers round first.
  if (!(v >= 0)) return 0;
  return static_cast<uint16_t>(v > 65535 ? 65535 : v);
}

int16_t DngDeltaClamp(double v) {
  // Halves round upwards: 2.5 gives 3 and -2.5 gives -2. Infinities survive the floor and end at
  // the limits below.
  const double r = std::floor(v + 0.5);
  if (std::isnan(r)) return 0;
  return static_cast<int16_t>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
}

// Means of the values at even and at odd indices (0 without odd indices).
void DngEvenOddMeans(const double* v, int32_t count, double* even, double* odd) {
  double sums[2] = {0, 0};
  int32_t counts[2] = {0, 0};
  for (int32_t i = 0; i < count; ++i) {
    sums[i & 1] += v[i];
    ++counts[i & 1];
  }
  *even = counts[0] ? sums[0] / counts[0] : 0.0;
  *odd = counts[1] ? sums[1] / counts[1] : 0.0;
}

// The entries of a linearisation table (see LinearTable) into out[0, n): v x maximum / white,
// v the table's value or, without one, the index. Without a table the quotient steps by
// maximum / white with the remainder carried, which gives each quotient without a division.
void DngFillLinear(uint16_t* out, int32_t n, uint32_t maximum, uint32_t white, const uint16_t* lin) {
  if (lin) {
    // The product needs 64 bits: a table value of 65535 times a large maximum passes 32 bits.
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(uint64_t{lin[i]} * maximum / white);
    return;
  }
  // With maximum 10 and white 4, step and carry are both 2, and q runs 0, 2, 5, 7, 10, the floors
  // of i x 10 / 4. Both r and carry stay below white, so one subtraction per entry is enough.
  const uint64_t step = maximum / white, carry = maximum % white;
  uint64_t q = 0, r = 0;
  for (int32_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint16_t>(q);
    q += step;
    r += carry;
    if (r >= white) {
      r -= white;
      ++q;
    }
  }
}

VekZTableCache<VekEDngLevels::SharedTable>& DngLinearTables() {
  static VekZTableCache<VekEDngLevels::SharedTable> tables(4);
  return tables;
}

}  // namespace

void VekEDngLevels::WhiteLevels(int32_t format, int32_t bitsPerSample, const uint32_t* values, int32_t count,
                                uint32_t white[3]) {
  // The default is the largest sample value, 16383 for 14 bits. The shift is done in 64 bits so
  // that 32 bits works too; a depth outside 1..32 gives 0.
  const uint32_t def = (bitsPerSample >= 1 && bitsPerSample <= 32) ? static_cast<uint32_t>((uint64_t{1} << bitsPerSample) - 1) : 0;
  white[0] = white[1] = white[2] = def;
  if (!values) return;
  // A count that does not fit the format leaves the default in place. With two values only the
  // first is used.
  if (((format == kFormat16 || format == kFormat17) && count == 1) || (format == kFormat47 && count == 2)) {
    white[0] = white[1] = white[2] = values[0];
  } else if (format == kFormat48 && count == 3) {
    white[0] = values[2];
    white[1] = values[1];
    white[2] = values[0];
  } else if (format == kFormat48 && count == 4) {
    white[0] = values[2];
    white[1] = values[3];
    white[2] = values[1];
  }
}

int16_t VekEDngLevels::LinearTable(VekZBuffer<uint16_t>* table, uint32_t maximum, uint32_t white, const uint16_t* lin,
                                   int32_t count, int32_t bitsPerSample) {
  if (!table) return -1;
  // A white level of 0 would divide by zero.
  if (white == 0 || bitsPerSample < 1 || bitsPerSample > 16) {
    table->Alloc(0);
    return -1;
  }
  const bool linear = lin && count > 0;
  // A given table sets the length itself; otherwise there is one entry for each sample value, 4096
  // for 12 bits.
  const int32_t n = linear ? count : (1 << bitsPerSample);
  if (!table->Alloc(n)) return -1;
  DngFillLinear(table->GetPtr(), n, maximum, white, linear ? lin : nullptr);
  return 0;
}

int16_t VekEDngLevels::SharedLinearTable(SharedTable* table, uint32_t maximum, uint32_t white, const uint16_t* lin,
                                         int32_t count, int32_t bitsPerSample) {
  if (!table) return -1;
  // Cleared first, so the early refusal below cannot leave the caller holding a table from a
  // previous call.
  table->reset();
  if (white == 0 || bitsPerSample < 1 || bitsPerSample > 16) return -1;
  const bool linear = lin && count > 0;
  const int32_t n = linear ? count : (1 << bitsPerSample);
  try {
    VekZTableCacheKey key;
    key.Add(int64_t{maximum});
    key.Add(int64_t{white});
    // The depth does not affect the entries when a table is given, so it is keyed as 0. Without
    // one it is at least 1, which keeps the two cases apart even at equal length.
    key.Add(int64_t{linear ? 0 : bitsPerSample});
    key.Add(int64_t{n});
    if (linear) key.Add(lin, static_cast<size_t>(n));
    return DngLinearTables().FindOrMake(key, table, [&](SharedTable* made) {
             auto entries = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(n));
             DngFillLinear(entries->data(), n, maximum, white, linear ? lin : nullptr);
             *made = std::move(entries);
             return true;
           })
               ? 0
               : -1;
  } catch (const std::bad_alloc&) {
    table->reset();
    return -1;
  }
}

int16_t VekEDngLevels::BlackLevels(const BlackTags& tags, int32_t format, int32_t ca, const uint32_t maximum[3],
                                   const uint32_t white[3], int32_t activeWidth, int32_t activeHeight,
                                   uint16_t levels[4]) {
  levels[0] = levels[1] = levels[2] = levels[3] = 0;
  const int32_t rows = tags.repeatRows < 1 ? 1 : tags.repeatRows;
  const int32_t cols = tags.repeatCols < 1 ? 1 : tags.repeatCols;
  const bool bayer = ca >= 0 && ca <= 3;
  const double* v = tags.values;
  if (v && rows == 2 && cols == 2 && tags.count == 4 && bayer) {
    if (white[0] == 0 || white[1] == 0 || white[2] == 0) return -1;
    // ca is the index of the red site in the 2x2 cell, counted by rows. Flipping bit 0 moves to
    // the other column, bit 1 to the other row: for ca 1, red reads v[1], its row's green v[0],
    // the other green v[3] and blue v[2].
    auto scaled = [&](int32_t index, int32_t position) {
      // Scales to the output range and rounds: black 256 with white 4095 and maximum 65535 gives
      // 4097.
      return DngLevelClamp16(std::floor(double(maximum[position]) * v[index] / white[position] + 0.5));
    };
    levels[0] = scaled(ca, 2);
    levels[1] = scaled(ca ^ 1, 1);
    levels[2] = scaled(ca ^ 2, 1);
    levels[3] = scaled(ca ^ 3, 0);
  } else if (v && rows == 1 && cols == 1) {
    if (((format == kFormat16 || format == kFormat17) && tags.count == 1) || (format == kFormat47 && tags.count == 2)) {
      levels[0] = levels[1] = levels[2] = levels[3] = DngLevelClamp16(std::floor(v[0] + 0.5));
    } else if (format == kFormat48 && tags.count == 3) {
      levels[0] = DngLevelClamp16(std::floor(v[0] + 0.5));
      levels[1] = levels[2] = DngLevelClamp16(std::floor(v[1] + 0.5));
      levels[3] = DngLevelClamp16(std::floor(v[2] + 0.5));
    }
  }
  if (!bayer) return 0;

  // Column and row deltas: means of even and odd indices, scaled to the output range.
  const struct {
    const double* values;
    int32_t count;
    int32_t length;
    bool redFirst;
  } deltas[2] = {{tags.deltaH, tags.countH, activeWidth, (ca & 1) == 0},
                 {tags.deltaV, tags.countV, activeHeight, (ca & 2) == 0}};
  for (int d = 0; d < 2; ++d) {
    // Deltas count only with exactly one value per active column or row; otherwise that direction
    // is skipped.
    if (!deltas[d].values || deltas[d].count != deltas[d].length || deltas[d].count < 1) continue;
    if (white[0] == 0) return -1;
    double even, odd;
    DngEvenOddMeans(deltas[d].values, deltas[d].count, &even, &odd);
    const double scale = double(maximum[0]) / white[0];
    even *= scale;
    odd *= scale;
    // A negative delta is limited to the smallest level so that no sum wraps below 0: with a
    // smallest level of 100, -150 becomes -100. The row pass takes this minimum after the column
    // deltas are added.
    uint16_t smallest = levels[0];
    for (int i = 1; i < 4; ++i)
      if (levels[i] < smallest) smallest = levels[i];
    if (even < -double(smallest)) even = -double(smallest);
    if (odd < -double(smallest)) odd = -double(smallest);
    const int16_t red = DngDeltaClamp(deltas[d].redFirst ? even : odd);
    const int16_t other = DngDeltaClamp(deltas[d].redFirst ? odd : even);
    if (d == 0) {
      // The red column holds the red sites and the greens of the blue rows.
      levels[0] = static_cast<uint16_t>(levels[0] + red);
      levels[2] = static_cast<uint16_t>(levels[2] + red);
      levels[1] = static_cast<uint16_t>(levels[1] + other);
      levels[3] = static_cast<uint16_t>(levels[3] + other);
    } else {
      // Red rows hold the red sites and the first green; blue rows hold the second green and blue.
      levels[0] = static_cast<uint16_t>(levels[0] + red);
      levels[1] = static_cast<uint16_t>(levels[1] + red);
      levels[2] = static_cast<uint16_t>(levels[2] + other);
      levels[3] = static_cast<uint16_t>(levels[3] + other);
    }
  }
  return 0;
}

int32_t VekEDngLevels::IlluminantOf(int32_t lightSource) {
  return VekZColorCIE::StandardIlluminantOfLightSource(lightSource);
}

// The valid flags are set step by step and not cleared here. A failure in the matrix part can
// therefore return nonzero with gains and kelvin already filled in.
int16_t VekEDngLevels::CalcColorMatrix(Calibration* out, const VekZMatrix3& colorMatrix, const VekZMatrix3& calibration,
                                       const VekZMatrix3& analogBalance, int32_t lightSource) {
  if (!out) return -1;
  _VEKZVECTOR2 white;
  if (VekZColorCIE::GetxyStandardIlluminant(&white, IlluminantOf(lightSource)) != 0)
    VekZColorCIE::GetxyStandardIlluminant(&white, STANDARD_ILLUMINANT_D65);

  // The getters' matrices are transposed: their product in this order is the transpose of
  // AnalogBalance x CameraCalibration x ColorMatrix.
  const VekZMatrix3 mt = colorMatrix * calibration * analogBalance;
  VekZMatrix3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = mt(c, r);

  _VEKZVECTOR3 xyz;
  VekZColorCIE::xyY2XYZ(&xyz, {white.x, white.y, 1.0});
  // The camera's response to the illuminant's white; the gains bring red and blue up to green. A
  // response of 0.5, 1, 0.8 gives gainR 2 and gainB 1.25.
  const VekZVector3 n = m.Mul(xyz);
  out->gainR = n.y / n.x;
  out->gainB = n.y / n.z;
  out->wbValid = true;
  double kelvin = 0, deviation = 0;
  if (VekZColorCIE::xy2Kelvin(&kelvin, white, &deviation) == 0) {
    out->kelvin = kelvin;
    out->deviation = deviation;
    out->kelvinValid = true;
  }

  VekZMatrix3 c;
  if (m.RevAllowance(&c) != 0) return -1;
  _VEKZVECTOR2 camera[3];
  for (int i = 0; i < 3; ++i) {
    const _VEKZVECTOR3 column = c.v[i];
    // Chromaticity divides by this sum, so a column summing to almost 0 takes the equal-energy
    // point instead.
    if (std::fabs(column.x + column.y + column.z) <= 1e-10) {
      camera[i] = {1.0 / 3, 1.0 / 3};
    } else {
      VekZColorCIE::XYZ2xy(&camera[i], column);
    }
  }
  _VEKZVECTOR2 srgb[3], srgbWhite;
  VekZColorCIE::GetsRGB(srgb, &srgbWhite);
  _VEKZMATRIX3 r;
  const int16_t status = VekZColorCIE::CalcColorMatrix(&r, camera, white, srgb, white);
  if (status != 0) return status;
  const VekZMatrix3 rm(r);
  // Reverses rows and columns together, turning red, green, blue order into blue, green, red on
  // both sides: rm(0, 2) lands in matrix(2, 0).
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out->matrix(i, j) = rm(2 - i, 2 - j);
  out->matrixValid = true;
  return 0;
}
