#include "VekZTblConvert.h"

#include <cmath>
#include <cstring>
#include <new>

#include "VekZStatus.h"

namespace {

// The library's comparison tolerance.
constexpr double kAllowance = 1e-10;

bool IsOne(double g) { return g >= 1.0 - kAllowance && g <= 1.0 + kAllowance; }

// Truncates towards zero into a byte. Exponents of 0 or below, or not numbers at all, give
// values outside 0..255 that a plain conversion would leave undefined; they are limited.
unsigned char ToByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<unsigned char>(v);
}

}  // namespace

VekZTblConvert::~VekZTblConvert() { delete[] m_pTable; }

int16_t VekZTblConvert::SetGammaConvert(double gamma, double gamma2, unsigned char level) {
  const bool gammaOne = IsOne(gamma);
  const bool contrastOne = IsOne(gamma2);
  if (gammaOne && contrastOne) {
    delete[] m_pTable;
    m_pTable = nullptr;
    return VEKZ_OK;
  }
  if (!m_pTable) {
    m_pTable = new (std::nothrow) unsigned char[256];
    if (!m_pTable) return VEKZ_ERR_NO_MEMORY;
  }
  unsigned char* t = m_pTable;
  const double l = level;
  const double c = 255.0 - l;
  // The contrast curve: levels below L move towards L from 0, levels above from 255.
  auto contrast = [&](int j) {
    if (j < level) return l - std::pow((l - j) / l, gamma2) * l;
    if (j == level) return l;
    return std::pow((j - l) / c, gamma2) * c + l;
  };
  auto applyGamma = [&](double v) { return std::pow(v / 255.0, gamma) * 255.0; };

  t[0] = 0;
  for (int j = 1; j <= 254; ++j) {
    if (gammaOne) {
      t[j] = ToByte(contrast(j));
    } else if (contrastOne) {
      t[j] = ToByte(applyGamma(j));
    } else {
      t[j] = ToByte(applyGamma(contrast(j)));
    }
  }
  t[255] = 255;

  bool identity = true;
  for (int j = 0; j < 256 && identity; ++j) identity = t[j] == j;
  if (identity) {
    delete[] m_pTable;
    m_pTable = nullptr;
  }
  return VEKZ_OK;
}
