// Sampled spectra: storage, evaluation, arithmetic on mixed grids, XYZ and the ini, storage,
// text and graph forms.
#include "VekZColorSpectre.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "VekZBase.h"
#include "VekZColorSpectreInternal.h"
#include "VekZColorSpectreTables.h"
#include "VekZIniFileIO.h"
#include "VekZMath.h"
#include "VekZStorage.h"

// Keeps a spectrum as evenly spaced samples and reads it at any wavelength through Get. Arithmetic
// samples its operands with Get over the given range, collects the results in a zeroed buffer from
// NewValues and hands them to SetFromValues, which ends in Set. Set widens the range by one guard
// step at each end and the first and last wavelength getters take it off again, so mixing stored
// and given limits shifts a grid by a step. The ini forms carry the stored limits, so Read fills
// the fields directly instead of calling Set. Lights become XYZ by averaging against a table
// looked up with TableRow.
std::unique_ptr<double[]> vekzspectre::NewValues(int64_t n) {
  if (n < 0 || n >= std::numeric_limits<int32_t>::max()) return nullptr;
  return std::unique_ptr<double[]>(new (std::nothrow) double[static_cast<size_t>(n) + 1]());
}

using vekzspectre::NewValues;

namespace {

// In CalcSampleCount this is a fraction of a step; in Get and TableRow it is multiplied by the
// wavelength and so acts as a relative tolerance.
constexpr double kSpectreEps = VekZMath::m_allowance;

enum class SpectreOp { Add, Sub, Mul };

// Results are gathered in a work buffer before dest is touched, which is what lets dest be an
// operand. Operands of 400 to 500 by 10 and 450 to 600 by 5 give 400 to 600 by 5, 41 points. At
// 505 the first still contributes half its last sample, because its zero guard sits at 510. The
// name of dest is left as it was.
int16_t CombineSpectra(VekZColorSpectreBase* dest, const VekZColorSpectreBase& a, const VekZColorSpectreBase& b,
                       SpectreOp op) {
  if (!dest) return -1;
  const double start = std::fmin(a.GetFirstWaveLength(), b.GetFirstWaveLength());
  const double end = std::fmax(a.GetLastWaveLength(), b.GetLastWaveLength());
  const double step = std::fmin(a.GetStep(), b.GetStep());
  const int32_t n = VekZColorSpectreBase::CalcSampleCount(start, end, step);
  auto values = NewValues(n);
  if (!values) return -1;
  double w = start;
  for (int32_t i = 0; i < n; ++i, w += step) {
    const double x = a.Get(w), y = b.Get(w);
    values[i] = op == SpectreOp::Add ? x + y : (op == SpectreOp::Sub ? x - y : x * y);
  }
  return vekzspectre::SetFromValues(dest, start, end, step, values.get(), n);
}

void AppendGraphBar(VekZStringEx2* text, double value, double maximum) {
  const double x = std::floor(value * 46.0 / maximum + 0.5);
  int length = 0;
  // A value and maximum of 0 give NaN here, which fails the test and leaves the bar empty. The cap
  // is applied before the cast, so an infinite quotient is not converted to int.
  if (x >= 0.0) length = x > 46.0 ? 46 : static_cast<int>(x);
  char bar[48];
  // Column 23 carries the middle mark, a plus when the bar covers it. A value of half the maximum
  // gives length 23, which fills columns 0 to 22 and stops just short of the mark.
  for (int c = 0; c < 46; ++c) bar[c] = c < length ? (c == 23 ? '+' : '-') : (c == 23 ? '|' : ' ');
  bar[46] = 0;
  *text += bar;
  *text += "|\n";
}

}  // namespace

// Finds the row at or below w in a table with 5 nm spacing, and the distance in nm past that row.
// With first 360, w = 362 gives row 0 and fraction 2. The outputs are left untouched when false is
// returned; NaN fails the range test and ends there.
bool vekzspectre::TableRow(double w, double first, double last, int32_t rows, int32_t* row, double* fraction) {
  if (!(w >= first && w <= last)) return false;
  const double i = std::floor((w - first) / 5.0);
  if (!(i >= 0.0 && i < rows)) return false;
  *row = static_cast<int32_t>(i);
  const double wi = first + 5.0 * i;
  *fraction = std::fabs(wi - w) <= std::fabs(w) * kSpectreEps ? 0.0 : w - wi;
  // The last row has no successor, so its fraction is forced to 0; callers take a nonzero fraction
  // as leave to read row + 1.
  if (*fraction != 0.0 && *row + 1 >= rows) *fraction = 0.0;
  return true;
}

double vekzspectre::TableValue(const double* table, int32_t columns, int32_t column, int32_t row, double fraction) {
  const double a = table[static_cast<int64_t>(row) * columns + column];
  // This exit must come before the next row is read, since a fraction of 0 is also what TableRow
  // reports for the last row.
  if (fraction == 0.0) return a;
  const double b = table[static_cast<int64_t>(row + 1) * columns + column];
  return ((5.0 - fraction) * a + fraction * b) / 5.0;
}

// Set takes no count and works out for itself how many values to read, from the widened range.
// Rounding in start - step and end + step can make that larger than the caller's count, so the
// same computation is repeated here and a short array is copied into a zero-filled one, which
// keeps Set from reading past the end.
int16_t vekzspectre::SetFromValues(VekZColorSpectreBase* spectre, double start, double end, double step,
                                   const double* values, int32_t count) {
  const int32_t full = VekZColorSpectreBase::CalcSampleCount(start - step, end + step, step);
  if (full - 2 <= count) return spectre->Set(start, end, step, values);
  auto padded = NewValues(full);
  if (!padded) return -1;
  for (int32_t i = 0; i < count; ++i) padded[i] = values[i];
  return spectre->Set(start, end, step, padded.get());
}

// ---- VekZColorSpectreBase ----

VekZColorSpectreBase::VekZColorSpectreBase()
    : m_WaveLengthStart(375.0), m_WaveLengthEnd(385.0), m_WaveLengthStep(5.0), m_Spectre(3) {}

VekZColorSpectreBase::~VekZColorSpectreBase() = default;

int32_t VekZColorSpectreBase::CalcSampleCount(double lower, double upper, double step) {
  // The small allowance stops a quotient that rounding left just above a whole number from adding
  // a point. 375 to 385 by 5 gives 2 + 1 = 3 points; 0 to 12 by 5 gives 3 + 1 = 4, the last lying
  // beyond upper.
  const double x = std::ceil((upper - lower) / step - kSpectreEps);
  // Written as a negated test so that NaN is rejected too. A step of 0 yields infinity or NaN and
  // ends here, before a cast that would be undefined.
  if (!(x >= -2147483648.0 && x <= 2147483647.0)) return 0;
  // The addition is done in 64 bits because x may already be the largest 32-bit value.
  const int64_t count = static_cast<int64_t>(x) + 1;
  if (count < 1 || count > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(count);
}

int16_t VekZColorSpectreBase::Set(const double& start, const double& end, const double& step, const double* values) {
  // The arguments may refer to this spectrum's own fields or values: take copies first.
  const double first = start, last = end, by = step;
  // For 380 to 780 by 5 the stored range is 375 to 785 with 83 samples, and values must hold 81.
  const double lower = first - by, upper = last + by;
  const int32_t count = CalcSampleCount(lower, upper, by);
  VekZVectorN samples;
  if (count > 0 && !samples.Resize(count)) return -1;
  if (values)
    for (int32_t i = 1; i + 1 < count; ++i) samples[i] = values[i - 1];
  m_Spectre = samples;
  // The vector assignment returns no status here, so a failed copy is detected by its count. The
  // range fields change only after this check.
  if (m_Spectre.GetCount() != samples.GetCount()) return -1;
  m_WaveLengthStart = lower;
  m_WaveLengthEnd = upper;
  m_WaveLengthStep = by;
  return 0;
}

double VekZColorSpectreBase::Get(double wavelength) const {
  // Both limits are excluded, so the guard positions themselves return 0 without a lookup; NaN
  // returns 0 as well.
  if (!(m_WaveLengthStart < wavelength && wavelength < m_WaveLengthEnd)) return 0.0;
  const double step = m_WaveLengthStep;
  const double fi = std::floor((wavelength - m_WaveLengthStart) / step);
  const int32_t count = m_Spectre.GetCount();
  if (!(fi >= 0.0 && fi < count)) return 0.0;
  const int32_t i = static_cast<int32_t>(fi);
  const double wi = m_WaveLengthStart + fi * step;
  // Callers reach grid points by repeated addition of the step, so a wavelength a rounding error
  // above a point must still yield the sample itself.
  if (std::fabs(wi - wavelength) <= std::fabs(wavelength) * kSpectreEps) return m_Spectre[i];
  const double next = i + 1 < count ? m_Spectre[i + 1] : 0.0;
  const double d = wavelength - wi;
  // Each neighbour is weighted by the distance to the other one. On a grid from 375 by 5, 382
  // gives i = 1, wi = 380, d = 2 and (3 x sample 1 + 2 x sample 2) / 5.
  return ((step - d) * m_Spectre[i] + d * next) / step;
}

int16_t VekZColorSpectreBase::SetName(const char* name) {
  m_Name = name ? name : "";
  return 0;
}

bool VekZColorSpectreBase::Normalize() {
  bool changed = false;
  for (int32_t i = 0; i < m_Spectre.GetCount(); ++i)
    if (m_Spectre[i] < 0.0) {
      m_Spectre[i] = 0.0;
      changed = true;
    }
  return changed;
}

int16_t VekZColorSpectreBase::SetNormalDistribution(const double& centre, double sigma, bool reciprocal, double start,
                                                    double end, double step) {
  // The centre comes by reference and may be one of this spectrum's own fields, which Set
  // overwrites.
  const double c = centre;
  const int16_t status = Set(start, end, step, nullptr);
  if (status != 0) return status;
  const int32_t count = m_Spectre.GetCount();
  // The loop skips the first and last samples so that the guards stay outside the bell.
  for (int32_t i = 1; i + 1 < count; ++i) {
    const double w = m_WaveLengthStart + i * m_WaveLengthStep;
    // The reciprocal distance makes the bell lopsided in wavelength: with c = 500, w = 600 gives g
    // = -111.3 while w = 400 gives 166.95. The plain distances would be 100 and -100.
    const double g = reciprocal ? (1.0 / w - 1.0 / c) * 333900.0 : w - c;
    m_Spectre[i] = std::pow(2.718281828459045, -g * g / (2.0 * sigma * sigma));
  }
  return 0;
}

int16_t VekZColorSpectreBase::Add(VekZColorSpectreBase* dest, const VekZColorSpectreBase& a,
                                  const VekZColorSpectreBase& b) {
  return CombineSpectra(dest, a, b, SpectreOp::Add);
}

int16_t VekZColorSpectreBase::Sub(VekZColorSpectreBase* dest, const VekZColorSpectreBase& a,
                                  const VekZColorSpectreBase& b) {
  return CombineSpectra(dest, a, b, SpectreOp::Sub);
}

int16_t VekZColorSpectreBase::Mul(VekZColorSpectreBase* dest, const VekZColorSpectreBase& a,
                                  const VekZColorSpectreBase& b) {
  return CombineSpectra(dest, a, b, SpectreOp::Mul);
}

int16_t VekZColorSpectreBase::Mul(VekZColorSpectreBase* dest, const VekZColorSpectreBase& source, double factor) {
  if (!dest) return -1;
  const double start = source.GetFirstWaveLength(), end = source.GetLastWaveLength(), step = source.GetStep();
  const int32_t n = CalcSampleCount(start, end, step);
  auto values = NewValues(n);
  if (!values) return -1;
  double w = start;
  for (int32_t i = 0; i < n; ++i, w += step) values[i] = source.Get(w) * factor;
  return vekzspectre::SetFromValues(dest, start, end, step, values.get(), n);
}

// The guards do not enter the mean, as the loop runs over the given range only. A range without
// points gives 0 instead of a division by zero.
double VekZColorSpectreBase::Avg(const VekZColorSpectreBase& spectre) {
  const double step = spectre.GetStep();
  const int32_t n = CalcSampleCount(spectre.GetFirstWaveLength(), spectre.GetLastWaveLength(), step);
  if (n < 1) return 0.0;
  double sum = 0.0, w = spectre.GetFirstWaveLength();
  for (int32_t i = 0; i < n; ++i, w += step) sum += spectre.Get(w);
  return sum / n;
}

// ---- ini, storage and text forms ----

int16_t VekZColorSpectreBase::Read(const VekZIniFileIOSection* section) {
  if (!section) return -1;
  double start = 0.0, end = 0.0, step = 0.0;
  if (section->SearchFLT64("WAVELENGTH_START", &start, 1) < 1) return -1;
  if (section->SearchFLT64("WAVELENGTH_END", &end, 1) < 1) return -1;
  if (section->SearchFLT64("WAVELENGTH_STEP", &step, 1) < 1) return -1;
  // The count of samples must be the range's own before anything is allocated: Get and
  // every operation index the samples through the range.
  if (!std::isfinite(start) || !std::isfinite(end) || !(step > 0.0) || !std::isfinite(step)) return -1;
  // WAVELENGTH_START and WAVELENGTH_END are the stored limits, guards included, so no step is
  // added: a spectrum given as 380 to 780 by 5 is filed as 375 to 785 and must announce 83
  // samples.
  const int32_t expected = CalcSampleCount(start, end, step);
  VekZString text;
  int32_t index = -1;
  if (section->SearchItem("SPECTRE", &text, &index) != 0) return -1;
  const int32_t announced = VekZBase::ParseINT32S(text);
  if (announced != expected) return -1;
  VekZVectorN samples;
  if (!section->SearchVector("SPECTRE", &samples) || samples.GetCount() != expected) return -1;
  VekZString name;
  // The result is ignored because the name is optional.
  section->SearchItem("NAME", &name, &index);
  // Everything is parsed into locals first; the members are assigned only from here on, so a
  // rejected section leaves the spectrum as it was.
  m_WaveLengthStart = start;
  m_WaveLengthEnd = end;
  m_WaveLengthStep = step;
  m_Spectre = samples;
  m_Name = name;
  return m_Spectre.GetCount() == expected ? 0 : -1;
}

int16_t VekZColorSpectreBase::Read(VekZStorage* storage) {
  if (!storage) return -1;
  VekZIniFileIO document;
  const int16_t status = document.Read(storage);
  if (status != 0) return status;
  int32_t index = -1;
  const VekZIniFileIOSection* section = document.SearchSection("SPECTRE", &index, 0, 0);
  if (!section) return -1;
  return Read(section);
}

// Each key is written only while the status is still 0, so the first failure is the one returned,
// and keys set before it remain in the section.
int16_t VekZColorSpectreBase::Write(VekZIniFileIOSection* section) const {
  if (!section) return -1;
  int16_t status = 0;
  if (!m_Name.IsEmpty()) status = section->SetItem("NAME", m_Name, -1, 1);
  if (status == 0) status = section->SetFLT64("WAVELENGTH_START", m_WaveLengthStart, -1);
  if (status == 0) status = section->SetFLT64("WAVELENGTH_END", m_WaveLengthEnd, -1);
  if (status == 0) status = section->SetFLT64("WAVELENGTH_STEP", m_WaveLengthStep, -1);
  if (status == 0) status = section->SetVector("SPECTRE", m_Spectre, -1);
  return status;
}

int16_t VekZColorSpectreBase::Write(VekZStorage* storage) const {
  if (!storage) return -1;
  VekZIniFileIO document;
  VekZIniFileIOSection section;
  int16_t status = section.SetSectionName("SPECTRE");
  if (status == 0) status = Write(&section);
  if (status == 0) status = document.SetSection(&section, -1, 1);
  if (status == 0) status = document.Write(storage);
  return status;
}

VekZStringEx2 VekZColorSpectreBase::FormatStringTabSeparated(const void* format) const {
  const char* valueFormat = format ? static_cast<const char*>(format) : "%.10g";
  VekZStringEx2 text;
  // The header lines show the given range but the sample line includes both guards, so it has two
  // more entries than that range suggests.
  text.Format("Name\t%s\n", static_cast<const char*>(m_Name));
  text.AppendFormat("WaveLengthStart\t%3.0f\n", GetFirstWaveLength());
  text.AppendFormat("WaveLengthEnd\t%3.0f\n", GetLastWaveLength());
  text.AppendFormat("WaveLengthStep\t%5.1f\n", m_WaveLengthStep);
  for (int32_t i = 0; i < m_Spectre.GetCount(); ++i) {
    if (i > 0) text += "\t";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format is chosen at run time, so the compiler cannot check it: a caller's string must
    // consume exactly one double.
    text.AppendFormat(valueFormat, m_Spectre[i]);
#pragma GCC diagnostic pop
  }
  text += "\n";
  return text;
}

VekZStringEx2 VekZColorSpectreBase::MakeUpGraph(double from, double to, double step) const {
  const double f = from > 0.0 ? from : GetFirstWaveLength();
  const double t = to > 0.0 ? to : GetLastWaveLength();
  const double s = step > 0.0 ? step : m_WaveLengthStep;
  const int32_t n = CalcSampleCount(f, t, s);
  // The maximum is needed to scale the bars, so the points are walked twice with the same
  // accumulation of w. Starting at 0 means that negative values never set the scale.
  double maximum = 0.0, w = f;
  for (int32_t k = 0; k < n; ++k, w += s) maximum = std::fmax(maximum, Get(w));
  VekZStringEx2 text;
  text.Format("Name\t%s\n", static_cast<const char*>(m_Name));
  text += "               \tグラフ区間\t定義区間\n";
  text.AppendFormat("WaveLengthStart\t     %3.0f  \t   %3.0f  \n", f, GetFirstWaveLength());
  text.AppendFormat("WaveLengthEnd\t     %3.0f  \t   %3.0f  \n", t, GetLastWaveLength());
  text.AppendFormat("WaveLengthStep\t     %5.1f\t   %5.1f\n", s, m_WaveLengthStep);
  text.AppendFormat("波長 \t値\t                       +               %7.3f|\n", maximum);
  w = f;
  for (int32_t k = 0; k < n; ++k, w += s) {
    const double v = Get(w);
    text.AppendFormat("%5.1f\t%7.3f\t", w, v);
    AppendGraphBar(&text, v, maximum);
  }
  return text;
}

// ---- lights and objects ----

VekZColorSpectreLight::~VekZColorSpectreLight() = default;

VekZColorSpectreLight& VekZColorSpectreLight::operator*=(double factor) {
  VekZColorSpectreLight result;
  // The result starts with an empty name and is assigned only on success, so a failed
  // multiplication leaves both samples and name unchanged.
  if (Mul(&result, *this, factor) == 0) *this = result;
  return *this;
}

// This is a plain mean over the light's own points, with no scaling to a white. Points outside 360
// to 830 nm add nothing to the sums but still count in n, so a wider range lowers the result.
VekZColorSpectreLight::operator VekZVector3() const {
  const double step = m_WaveLengthStep;
  const int32_t n = CalcSampleCount(GetFirstWaveLength(), GetLastWaveLength(), step);
  VekZVector3 xyz;
  if (n < 1) return xyz;
  double w = GetFirstWaveLength();
  for (int32_t i = 0; i < n; ++i, w += step) {
    const double p = Get(w);
    const VekZVector3 cmf = VekZColorSpectreBasicFunctions::GetSpectreXYZ(w);
    xyz.x += p * cmf.x;
    xyz.y += p * cmf.y;
    xyz.z += p * cmf.z;
  }
  xyz.x /= n;
  xyz.y /= n;
  xyz.z /= n;
  return xyz;
}

VekZColorSpectreObject::~VekZColorSpectreObject() = default;

VekZColorSpectreObject VekZColorSpectreObject::operator*=(double factor) {
  VekZColorSpectreObject result;
  if (Mul(&result, *this, factor) == 0) *this = result;
  return *this;
}

// The status is not passed on: if the work buffer cannot be allocated, the caller receives the
// default-constructed spectrum. Where the ranges do not overlap the product is 0, since Get
// returns 0 beyond a stored range.
VekZColorSpectreObject VekZColorSpectreObject::operator*(const VekZColorSpectreObject& other) const {
  VekZColorSpectreObject result;
  Mul(&result, *this, other);
  return result;
}

VekZColorSpectreObject VekZColorSpectreObject::operator+(const VekZColorSpectreObject& other) const {
  VekZColorSpectreObject result;
  Add(&result, *this, other);
  return result;
}

VekZColorSpectreLight VekZColorSpectreObject::operator*(const VekZColorSpectreLight& light) const {
  VekZColorSpectreLight result;
  Mul(&result, *this, light);
  return result;
}

// ---- colour-matching functions and documents of several spectra ----

VekZVector3 VekZColorSpectreBasicFunctions::GetSpectreXYZ(double wavelength) {
  int32_t row = 0;
  double f = 0.0;
  // 95 rows at 5 nm cover 360 to 830 inclusive: 470 / 5 + 1. At 830 the row is 94 with fraction 0,
  // so row + 1 is not touched.
  if (!vekzspectre::TableRow(wavelength, 360.0, 830.0, 95, &row, &f)) return VekZVector3();
  const double* a = vekzspectre::kObserver1931[row];
  if (f == 0.0) return VekZVector3(a[0], a[1], a[2]);
  const double* b = vekzspectre::kObserver1931[row + 1];
  const double d = f;
  return VekZVector3(((5.0 - d) * a[0] + d * b[0]) / 5.0, ((5.0 - d) * a[1] + d * b[1]) / 5.0,
                     ((5.0 - d) * a[2] + d * b[2]) / 5.0);
}

int16_t VekZColorSpectreBasicFunctions::Write(VekZStorage* storage, const VekZColorSpectreBase* spectra, int32_t n) {
  if (!storage || !spectra) return -1;
  VekZIniFileIO document;
  for (int32_t i = 0; i < n; ++i) {
    char name[32];
    // The number is padded to at least three digits, so index 7 gives SPECTRE007 and index 1000
    // gives SPECTRE1000. Read builds its section names with the same format, and the two must stay
    // alike.
    std::snprintf(name, sizeof name, "SPECTRE%03d", static_cast<int>(i));
    VekZIniFileIOSection section;
    if (section.SetSectionName(name) != 0 || spectra[i].Write(&section) != 0 ||
        document.SetSection(&section, -1, 1) != 0)
      break;
  }
  return document.Write(storage);
}

int32_t VekZColorSpectreBasicFunctions::Read(VekZStorage* storage, VekZColorSpectreBase* spectra, int32_t n) {
  if (!storage || !spectra) return 0;
  VekZIniFileIO document;
  if (document.Read(storage) != 0) return 0;
  int32_t count = 0;
  for (; count < n; ++count) {
    char name[32];
    std::snprintf(name, sizeof name, "SPECTRE%03d", static_cast<int>(count));
    int32_t index = -1;
    const VekZIniFileIOSection* section = document.SearchSection(name, &index, 0, 0);
    // The first missing or rejected section ends the reading, even if later numbers exist, so the
    // returned count is also the length of the filled front of the array.
    if (!section || spectra[count].Read(section) != 0) break;
  }
  return count;
}
