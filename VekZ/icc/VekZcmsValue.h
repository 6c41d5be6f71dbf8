// The numbers of ICC profiles exactly as they lie in a profile: s15Fixed16, u16Fixed16,
// u8Fixed8, the XYZNumber and the dateTimeNumber. Each object is nothing but its stored
// big-endian bytes, so a position inside header or tag bytes may be treated as one of them
// and read or changed in place. The conversions to and from doubles here are the only ones
// the ICC code uses. Not thread-safe: one thread per object.
#pragma once

#include <cstdint>

#include "VekZVector3.h"

class VekZcmsValueS15Fixed16 {
 public:
  // The value of a stored word (bytes in profile order).
  static double ToFLT64(uint32_t stored);
  // The stored word of x: truncated toward zero in steps of 1/65536; a magnitude of 32768
  // or more wraps (no saturation).
  static uint32_t FromFLT64(double x);
  operator double() const { return ToFLT64(m_value); }
  // Stores x and returns the value now stored.
  double operator=(double x);

  uint32_t m_value;  // stored word, profile byte order
};

class VekZcmsValueU16Fixed16 {
 public:
  static double ToFLT64(uint32_t stored);
  // Negative gives 0; the integer part wraps modulo 65536.
  static uint32_t FromFLT64(double x);
  operator double() const { return ToFLT64(m_value); }
  double operator=(double x);

  uint32_t m_value;
};

class VekZcmsValueU8Fixed8 {
 public:
  static double ToFLT64(uint16_t stored);
  // Above 255.99609375 gives FF FF, negative gives 0.
  static uint16_t FromFLT64(double x);
  operator double() const { return ToFLT64(m_value); }
  double operator=(double x);

  uint16_t m_value;
};

class VekZcmsXYZNumber {
 public:
  VekZcmsXYZNumber();
  // The three raw s15Fixed16 words, stored without conversion.
  VekZcmsXYZNumber(uint32_t x, uint32_t y, uint32_t z);
  VekZcmsXYZNumber(const VekZcmsXYZNumber&) = default;
  VekZcmsXYZNumber& operator=(const VekZcmsXYZNumber&) = default;

  double GetX() const;
  double GetY() const;
  double GetZ() const;
  uint32_t GetXDirect() const;
  uint32_t GetYDirect() const;
  uint32_t GetZDirect() const;
  void SetX(double v);
  void SetY(double v);
  void SetZ(double v);
  void SetXDirect(uint32_t raw);
  void SetYDirect(uint32_t raw);
  void SetZDirect(uint32_t raw);
  VekZVector3 GetXYZ() const;
  void SetXYZ(const VekZVector3& v);
  // The D50 white of this code: (0.964294, 1.0, 0.825104).
  static VekZVector3 GetXYZD50();

  uint32_t m_X, m_Y, m_Z;  // stored words, profile byte order
};

class VekZcmsValueDateTime {
 public:
  VekZcmsValueDateTime();
  VekZcmsValueDateTime(const VekZcmsValueDateTime&) = default;
  VekZcmsValueDateTime& operator=(const VekZcmsValueDateTime&) = default;

  uint16_t Year() const;
  uint16_t Month() const;
  uint16_t Day() const;
  uint16_t Hours() const;
  uint16_t Minutes() const;
  uint16_t Seconds() const;
  void Year(uint16_t v);
  void Month(uint16_t v);
  void Day(uint16_t v);
  void Hours(uint16_t v);
  void Minutes(uint16_t v);
  void Seconds(uint16_t v);
  // The current local time; the year in full, the month 1 to 12.
  void MakeCurrentLocalTime();

  uint16_t m_year, m_month, m_day, m_hours, m_minutes, m_seconds;  // profile byte order
};

static_assert(sizeof(VekZcmsValueS15Fixed16) == 4 && sizeof(VekZcmsValueU16Fixed16) == 4 &&
              sizeof(VekZcmsValueU8Fixed8) == 2 && sizeof(VekZcmsXYZNumber) == 12 &&
              sizeof(VekZcmsValueDateTime) == 12);
