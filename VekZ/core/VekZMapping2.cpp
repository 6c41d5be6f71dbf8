/*
 * Maps points, pixel rectangles and coordinate tables by one scale and offset, and stores that
 * mapping as a sized record. The double factor and offset are the master values; the rounded
 * offsets and 16.16 factors are derived from them by CalcIntegers, which has to run after each
 * change. Rectangles and tables use just the integer forms, while composition and records use the
 * doubles, so rounding does not build up through them.
 */
#include "VekZMapping2.h"

#include <cmath>

#include "VekZBuffer.h"
#include "VekZMath.h"
#include "VekZRecordStream.h"

namespace {
bool IsUsableFactor(double f) { return std::isfinite(f) && f > 0.0; }
}  // namespace

VekZMapping2::VekZMapping2() = default;

VekZMapping2::VekZMapping2(double factor, const _VEKZVECTOR2& offset) { SetMapping(factor, offset); }

// The check comes before the first store, so a refused factor leaves the old mapping whole. The
// constructor and operator* ignore the status and rely on this to end up with the identity.
int16_t VekZMapping2::SetMapping(double factor, const _VEKZVECTOR2& offset) {
  if (!IsUsableFactor(factor)) return VEKZ_ERR_BAD_ARGUMENT;
  m_factor = factor;
  m_offset = offset;
  CalcIntegers();
  return VEKZ_OK;
}

void VekZMapping2::CalcIntegers() {
  m_intOffsetX = VekZMath::RoundToLong(m_offset.x);
  m_intOffsetY = VekZMath::RoundToLong(m_offset.y);
  Calc0x10000Fact();
}

void VekZMapping2::Calc0x10000Fact() {
  // A factor of 0.5 gives 32768 here and 131072 for the inverse; factors of 32768 and above
  // saturate at the 32-bit maximum.
  m_factor16 = VekZMath::RoundToLong(m_factor * 65536.0);
  m_inverse16 = VekZMath::RoundToLong(65536.0 / m_factor);
}

int32_t VekZMapping2::MapFixed(int64_t v, int32_t f) {
  // The product of a 33-bit and a 32-bit value fits 64 bits; >> on a negative value is an
  // arithmetic shift (defined since C++20).
  return VekZMath::ClampToLong((v * f) >> 16);
}

_VEKZRECT VekZMapping2::Convert(const _VEKZRECT& r) const {
  const int64_t ox = m_intOffsetX, oy = m_intOffsetY;
  const int32_t f = m_factor16;
  // When shrinking, the last pixel inside is mapped and 1 added, so its image stays covered. At
  // factor 0.5 a right edge of 5 gives (4 * 0.5) + 1 = 3, where mapping the edge itself would give
  // 2 and lose pixel 4.
  const int64_t last = f <= 65536 ? 1 : 0;  // map the last pixel when not enlarging
  // A second clamp is needed because adding the offset to an already clamped product can leave the
  // 32-bit range again.
  const auto c = [](int64_t v) { return VekZMath::ClampToLong(v); };
  return {c(ox + MapFixed(r.left, f)), c(oy + MapFixed(r.top, f)),
          c(ox + MapFixed(int64_t{r.right} - last, f) + last),
          c(oy + MapFixed(int64_t{r.bottom} - last, f) + last)};
}

_VEKZRECT VekZMapping2::Rconvert(const _VEKZRECT& r) const {
  const int64_t ox = m_intOffsetX, oy = m_intOffsetY;
  const int32_t g = m_inverse16;
  // Judged by the inverse factor, as this direction shrinks when the mapping enlarges. With factor
  // 2 and offset 10, a right edge of 20 becomes ((20 - 10 - 1) >> 1) + 1 = 5.
  const int64_t last = g <= 65536 ? 1 : 0;
  const auto c = [](int64_t v) { return VekZMath::ClampToLong(v); };
  return {MapFixed(r.left - ox, g), MapFixed(r.top - oy, g),
          c(MapFixed(r.right - ox - last, g) + last), c(MapFixed(r.bottom - oy - last, g) + last)};
}

VekZMapping2 VekZMapping2::operator*(const VekZMapping2& b) const {
  VekZMapping2 m;
  // Factor 2, offset 3 followed by factor 5, offset 1 gives factor 10 and offset 5 * 3 + 1 = 16.
  m.SetMapping(m_factor * b.m_factor, {b.m_factor * m_offset.x + b.m_offset.x,
                                       b.m_factor * m_offset.y + b.m_offset.y});
  return m;
}

int16_t VekZMapping2::WriteTo(VekZRecordStream* s) const {
  const int32_t start = s->GetFilePointer();
  if (start < 0) return static_cast<int16_t>(start);
  // The size 8 is provisional; once the body is written, the header is rewritten with the measured
  // length and the position returns to the record's end.
  const int32_t head[2] = {0, 8};
  int16_t st = VekZWriteRaw(s, head);
  const double body[3] = {m_factor, m_offset.x, m_offset.y};
  if (st == VEKZ_OK) st = VekZWriteRaw(s, body);
  if (st != VEKZ_OK) return st;
  const int32_t end = s->GetFilePointer();
  if (end < 0) return static_cast<int16_t>(end);
  const int32_t real[2] = {0, end - start};
  if ((st = s->SetFilePointer(start)) != VEKZ_OK) return st;
  if ((st = VekZWriteRaw(s, real)) != VEKZ_OK) return st;
  return s->SetFilePointer(end);
}

int16_t VekZMapping2::ReadFrom(VekZRecordStream* s) {
  const int32_t start = s->GetFilePointer();
  if (start < 0) return static_cast<int16_t>(start);
  int32_t head[2];
  int16_t st = VekZReadRaw(s, &head);
  if (st != VEKZ_OK) return st;
  const int32_t version = head[0], size = head[1];
  // The size must cover its own header, stay within the data and, for version 0, hold the
  // body: otherwise the skip below would seek backwards or past the end.
  if (size < 8 || size - 8 > VekZRecordRemaining(s) || (version == 0 && size < kRecordSize))
    return VEKZ_ERR_FAILED;
  st = VEKZ_OK;
  if (version == 0) {
    double body[3];
    st = VekZReadRaw(s, &body);
    if (st == VEKZ_OK && IsUsableFactor(body[0])) {
      m_factor = body[0];
      m_offset = {body[1], body[2]};
      CalcIntegers();
    }
  }
  // Seeking by the stored size skips bodies of other versions and extra bytes after a version 0
  // body. It is done even after a failed body read, whose status then takes precedence.
  const int16_t pos = s->SetFilePointer(start + size);
  return st != VEKZ_OK ? st : pos;
}

int16_t VekZMapping2::MakeLUT(VekZBuffer<int32_t>* buffer, int32_t from, int32_t to,
                              bool backward, int32_t intOffset) const {
  const int64_t n = int64_t{to} - from + 1;
  if (n <= 0 || !buffer) return kVekZFailed;
  if (n > INT32_MAX) return kVekZFailed;
  int32_t* table = buffer->NewFunc(static_cast<int32_t>(n), 1);
  if (!table) return kVekZFailed;
  // The 64-bit counter can step past a `to` of INT32_MAX and so end the loop. Entry 0 belongs to
  // `from`: for -2 to 3 the table has 6 entries and coordinate 0 is at index 2.
  for (int64_t i = from; i <= to; ++i) {
    // The low 32 bits are kept, as the integer mapping of one coordinate does.
    const int64_t v = backward ? (((i - intOffset) * m_inverse16) >> 16)
                               : (((i * m_factor16) >> 16) + intOffset);
    table[i - from] = static_cast<int32_t>(v);
  }
  return VEKZ_OK;
}

int16_t VekZMapping2::MakeLUTConvertX(VekZBuffer<int32_t>* b, int32_t from, int32_t to) const {
  return MakeLUT(b, from, to, false, m_intOffsetX);
}
int16_t VekZMapping2::MakeLUTConvertY(VekZBuffer<int32_t>* b, int32_t from, int32_t to) const {
  return MakeLUT(b, from, to, false, m_intOffsetY);
}
int16_t VekZMapping2::MakeLUTRconvertX(VekZBuffer<int32_t>* b, int32_t from, int32_t to) const {
  return MakeLUT(b, from, to, true, m_intOffsetX);
}
int16_t VekZMapping2::MakeLUTRconvertY(VekZBuffer<int32_t>* b, int32_t from, int32_t to) const {
  return MakeLUT(b, from, to, true, m_intOffsetY);
}


// The same in a container's session.
int16_t VekZMapping2::WriteTo(VekZRecordContainer* f) const {
  // The lambda's parameter type selects the stream overload, so this does not call itself and both
  // forms share one record layout.
  return VekZInSession(f, [&](VekZRecordStream* s) { return WriteTo(s); });
}

int16_t VekZMapping2::ReadFrom(VekZRecordContainer* f) {
  return VekZInSession(f, [&](VekZRecordStream* s) { return ReadFrom(s); });
}
