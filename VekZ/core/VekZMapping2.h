// Uniform scale plus offset: a point p maps to factor * p + offset. Keeps integer forms
// (rounded offsets, 16.16 factor and inverse factor) for mapping pixel rectangles and building
// coordinate tables. A plain value; no locks.
#pragma once

#include <cstdint>

#include "VekZGeom.h"
#include "VekZVector2.h"

class VekZRecordContainer;
class VekZRecordStream;
template <class T>
class VekZBuffer;

class VekZMapping2 {
 public:
  // The identity mapping.
  VekZMapping2();
  // factor and offset; the identity when factor is not a positive finite number.
  VekZMapping2(double factor, const _VEKZVECTOR2& offset);

  // -10002 (nothing changes) unless factor is a positive finite number; else stores both,
  // recomputes the integer forms and returns 0.
  int16_t SetMapping(double factor, const _VEKZVECTOR2& offset);
  // Recomputes factor16 and inverse16 from the factor.
  void Calc0x10000Fact();

  // The rectangle covering the image of r (half-open in and out).
  _VEKZRECT Convert(const _VEKZRECT& r) const;
  // The rectangle of the backward mapping.
  _VEKZRECT Rconvert(const _VEKZRECT& r) const;
  // This mapping first, then b (the identity when the product factor is refused).
  VekZMapping2 operator*(const VekZMapping2& b) const;

  // Mapping record: version 0, size 32, factor, offset x, offset y (as in memory). 0 or the
  // first failing status.
  int16_t WriteTo(VekZRecordStream* s) const;
  // Reads a mapping record. A record of another version is skipped whole; a factor that is
  // not a positive finite number leaves the mapping unchanged (0). A size that would seek
  // backwards, overrun the data or cut the version-0 body is refused with -10001 (position
  // unchanged past the header).
  int16_t ReadFrom(VekZRecordStream* s);
  // The same in a container file's session.
  int16_t WriteTo(VekZRecordContainer* f) const;
  int16_t ReadFrom(VekZRecordContainer* f);

  static constexpr int32_t kRecordSize = 32;

  // Tables of the integer mapping for coordinates from .. to: forward x, forward y, backward
  // x, backward y, allocated in the buffer through its NewFunc (owned). 0, or -1 for an
  // empty range or when memory is short.
  int16_t MakeLUTConvertX(VekZBuffer<int32_t>* buffer, int32_t from, int32_t to) const;
  int16_t MakeLUTConvertY(VekZBuffer<int32_t>* buffer, int32_t from, int32_t to) const;
  int16_t MakeLUTRconvertX(VekZBuffer<int32_t>* buffer, int32_t from, int32_t to) const;
  int16_t MakeLUTRconvertY(VekZBuffer<int32_t>* buffer, int32_t from, int32_t to) const;

  double GetFactor() const { return m_factor; }
  const _VEKZVECTOR2& GetOffset() const { return m_offset; }
  int32_t GetIntOffsetX() const { return m_intOffsetX; }
  int32_t GetIntOffsetY() const { return m_intOffsetY; }
  int32_t GetFactor16() const { return m_factor16; }
  int32_t GetInverse16() const { return m_inverse16; }

  // v * f >> 16 in 64 bits, rounding towards minus infinity, clamped to 32 bits.
  static int32_t MapFixed(int64_t v, int32_t f);

 private:
  void CalcIntegers();
  int16_t MakeLUT(VekZBuffer<int32_t>* buffer, int32_t from, int32_t to, bool backward,
                  int32_t intOffset) const;

  double m_factor = 1.0;
  _VEKZVECTOR2 m_offset = {0.0, 0.0};
  int32_t m_intOffsetX = 0;
  int32_t m_intOffsetY = 0;
  int32_t m_factor16 = 65536;
  int32_t m_inverse16 = 65536;
};
