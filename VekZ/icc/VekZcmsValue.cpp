/*
 * Converts between doubles and the fixed-point and date numbers that ICC profiles store
 * big-endian. On the way in, a double is split by floor into integer and fraction bits, given its
 * sign, and put into profile byte order as the last step; reading undoes the byte order first and
 * then scales. The XYZ and date classes hold nothing but stored words, so their accessors convert
 * on every call and no machine-order copy can go stale. The Direct accessors skip the scaling but
 * still reorder the bytes.
 */
#include "VekZcmsValue.h"

#include <cmath>
#include <ctime>

#include "VekZEndian.h"

namespace {

// floor(x) limited to 0 .. 4294967295 (a NaN gives 0), as an unsigned 32-bit number.
uint32_t LimitedFloor(double x) {
  double f = std::floor(x);
  // Written as a negated comparison because a NaN fails every comparison and so ends here too.
  // Both limits must be tested before the cast, since casting a NaN or an out-of-range double to
  // uint32_t is undefined.
  if (!(f >= 0.0)) return 0;
  if (f >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(f);
}

// The stored word of a magnitude: (integer part << 16) | fraction, bits above 31 dropped.
uint32_t FixedMagnitude(double x) {
  uint32_t i = LimitedFloor(x);
  // For 1.5, i is 1 and the remaining 0.5 * 65536 gives 32768, so the word is 0x00018000. A
  // negative x gives 0 for both parts. For 65537.0 the shift drops the high bit and leaves
  // 0x00010000.
  uint32_t f = LimitedFloor((x - static_cast<double>(i)) * 65536.0);
  return (i << 16) | f;
}

// The result is meant to be stored, not calculated with: its bytes in memory are in profile order,
// so its numeric value depends on the machine.
uint32_t Stored32(uint32_t raw) {
  uint32_t out;
  VekZEndianBig::Set(&out, raw);
  return out;
}

}  // namespace

double VekZcmsValueS15Fixed16::ToFLT64(uint32_t stored) {
  uint32_t raw = VekZEndianBig::GetDWORD(&stored);
  double sign = 1.0;
  uint32_t m = raw;
  if (static_cast<int32_t>(raw) < 0) {
    sign = -1.0;
    // Unsigned negation gives the magnitude without signed overflow, even for 0x80000000, which
    // reads as -32768.0. Example: 0xFFFF8000 becomes 0x8000, hence -0.5.
    m = 0u - raw;
  }
  return sign * (static_cast<double>(m >> 16) + static_cast<double>(m & 0xFFFF) / 65536.0);
}

uint32_t VekZcmsValueS15Fixed16::FromFLT64(double x) {
  bool negative = x < 0.0;
  // Splitting the magnitude and negating afterwards makes the truncation go toward zero; flooring
  // a negative x directly would go away from it. -0.5 gives m = 0x8000 and the word 0xFFFF8000.
  uint32_t m = FixedMagnitude(negative ? -x : x);
  return Stored32(negative ? 0u - m : m);
}

double VekZcmsValueS15Fixed16::operator=(double x) {
  m_value = FromFLT64(x);
  // Reads the word back, so the caller sees the truncated number: 0.1 is stored as 6553 / 65536,
  // about 0.09999.
  return ToFLT64(m_value);
}

double VekZcmsValueU16Fixed16::ToFLT64(uint32_t stored) {
  uint32_t raw = VekZEndianBig::GetDWORD(&stored);
  return static_cast<double>(raw >> 16) + static_cast<double>(raw & 0xFFFF) / 65536.0;
}

uint32_t VekZcmsValueU16Fixed16::FromFLT64(double x) { return Stored32(FixedMagnitude(x)); }

double VekZcmsValueU16Fixed16::operator=(double x) {
  m_value = FromFLT64(x);
  return ToFLT64(m_value);
}

double VekZcmsValueU8Fixed8::ToFLT64(uint16_t stored) {
  uint16_t raw = VekZEndianBig::GetWORD(&stored);
  return static_cast<double>(raw >> 8) + static_cast<double>(raw & 0xFF) / 256.0;
}

uint16_t VekZcmsValueU8Fixed8::FromFLT64(double x) {
  uint16_t raw;
  // 255.99609375 is 255 + 255/256, the largest value the format holds. A NaN fails both range
  // tests and becomes 0 in the last branch, through LimitedFloor.
  if (x > 255.99609375) {
    raw = 0xFFFF;
  } else if (x < 0.0) {
    raw = 0;
  } else {
    uint32_t ib = LimitedFloor(x) & 0xFF;
    // For 2.2, ib is 2 and 0.2 * 256 = 51.2 is cut to 51, which makes 0x0233; read back, that is
    // 2.19921875.
    uint32_t fb = LimitedFloor((x - static_cast<double>(ib)) * 256.0) & 0xFF;
    raw = static_cast<uint16_t>((ib << 8) | fb);
  }
  uint16_t out;
  VekZEndianBig::Set(&out, raw);
  return out;
}

double VekZcmsValueU8Fixed8::operator=(double x) {
  m_value = FromFLT64(x);
  return ToFLT64(m_value);
}

VekZcmsXYZNumber::VekZcmsXYZNumber() : m_X(0), m_Y(0), m_Z(0) {}

VekZcmsXYZNumber::VekZcmsXYZNumber(uint32_t x, uint32_t y, uint32_t z) {
  SetXDirect(x);
  SetYDirect(y);
  SetZDirect(z);
}

double VekZcmsXYZNumber::GetX() const { return VekZcmsValueS15Fixed16::ToFLT64(m_X); }
double VekZcmsXYZNumber::GetY() const { return VekZcmsValueS15Fixed16::ToFLT64(m_Y); }
double VekZcmsXYZNumber::GetZ() const { return VekZcmsValueS15Fixed16::ToFLT64(m_Z); }
uint32_t VekZcmsXYZNumber::GetXDirect() const { return VekZEndianBig::GetDWORD(&m_X); }
uint32_t VekZcmsXYZNumber::GetYDirect() const { return VekZEndianBig::GetDWORD(&m_Y); }
uint32_t VekZcmsXYZNumber::GetZDirect() const { return VekZEndianBig::GetDWORD(&m_Z); }
void VekZcmsXYZNumber::SetX(double v) { m_X = VekZcmsValueS15Fixed16::FromFLT64(v); }
void VekZcmsXYZNumber::SetY(double v) { m_Y = VekZcmsValueS15Fixed16::FromFLT64(v); }
void VekZcmsXYZNumber::SetZ(double v) { m_Z = VekZcmsValueS15Fixed16::FromFLT64(v); }
void VekZcmsXYZNumber::SetXDirect(uint32_t raw) { VekZEndianBig::Set(&m_X, raw); }
void VekZcmsXYZNumber::SetYDirect(uint32_t raw) { VekZEndianBig::Set(&m_Y, raw); }
void VekZcmsXYZNumber::SetZDirect(uint32_t raw) { VekZEndianBig::Set(&m_Z, raw); }

VekZVector3 VekZcmsXYZNumber::GetXYZ() const { return VekZVector3(GetX(), GetY(), GetZ()); }

// Each coordinate is truncated on its own, so GetXYZ may return values up to one step of 1/65536
// nearer to zero than v.
void VekZcmsXYZNumber::SetXYZ(const VekZVector3& v) {
  SetX(v.x);
  SetY(v.y);
  SetZ(v.z);
}

VekZVector3 VekZcmsXYZNumber::GetXYZD50() { return VekZVector3(0.964294, 1.0, 0.825104); }

// Zero has the same bytes in either order, so no conversion is needed. Month 0 and day 0 are not a
// calendar date until the setters run.
VekZcmsValueDateTime::VekZcmsValueDateTime()
    : m_year(0), m_month(0), m_day(0), m_hours(0), m_minutes(0), m_seconds(0) {}

uint16_t VekZcmsValueDateTime::Year() const { return VekZEndianBig::GetWORD(&m_year); }
uint16_t VekZcmsValueDateTime::Month() const { return VekZEndianBig::GetWORD(&m_month); }
uint16_t VekZcmsValueDateTime::Day() const { return VekZEndianBig::GetWORD(&m_day); }
uint16_t VekZcmsValueDateTime::Hours() const { return VekZEndianBig::GetWORD(&m_hours); }
uint16_t VekZcmsValueDateTime::Minutes() const { return VekZEndianBig::GetWORD(&m_minutes); }
uint16_t VekZcmsValueDateTime::Seconds() const { return VekZEndianBig::GetWORD(&m_seconds); }
void VekZcmsValueDateTime::Year(uint16_t v) { VekZEndianBig::Set(&m_year, v); }
void VekZcmsValueDateTime::Month(uint16_t v) { VekZEndianBig::Set(&m_month, v); }
void VekZcmsValueDateTime::Day(uint16_t v) { VekZEndianBig::Set(&m_day, v); }
void VekZcmsValueDateTime::Hours(uint16_t v) { VekZEndianBig::Set(&m_hours, v); }
void VekZcmsValueDateTime::Minutes(uint16_t v) { VekZEndianBig::Set(&m_minutes, v); }
void VekZcmsValueDateTime::Seconds(uint16_t v) { VekZEndianBig::Set(&m_seconds, v); }

void VekZcmsValueDateTime::MakeCurrentLocalTime() {
  time_t now = time(nullptr);
  struct tm local {};
  // localtime_r fills the caller's struct instead of the shared static one that localtime uses.
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions: 126 becomes 2026, and
  // January becomes 1.
  Year(static_cast<uint16_t>(local.tm_year + 1900));
  Month(static_cast<uint16_t>(local.tm_mon + 1));
  Day(static_cast<uint16_t>(local.tm_mday));
  Hours(static_cast<uint16_t>(local.tm_hour));
  Minutes(static_cast<uint16_t>(local.tm_min));
  Seconds(static_cast<uint16_t>(local.tm_sec));
}
