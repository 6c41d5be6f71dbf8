/*
 * Turns 16-bit or double pixels into byte pixels by running the components through range
 * converters. Colours pass the front stage, then the matrix, then the after stage, while alpha
 * takes only its own stage. ConvertTo256F does this work in doubles, and the ConvertTo32 overloads
 * end in it and cut its result to bytes. A stage has an effect only when its flag is set and its
 * converter object exists. Copies duplicate the converters and their tables, so setting up one
 * object leaves its copies unchanged.
 */
#include "VekZColorConvert.h"

#include <cmath>
#include <cstring>
#include <new>

#include "VekZStatus.h"

VekZGammaScaleConvert::VekZGammaScaleConvert(const VekZGammaScaleConvert& other)
    : m_active(other.m_active),
      m_tableCount(0),
      m_table(nullptr),
      m_ownsTable(0),
      m_gamma(other.m_gamma),
      m_inLow(other.m_inLow),
      m_inHigh(other.m_inHigh),
      m_outLow(other.m_outLow),
      m_outHigh(other.m_outHigh),
      m_inSpan(other.m_inSpan),
      m_outSpan(other.m_outSpan),
      m_tableStep(other.m_tableStep),
      m_tableUnit(other.m_tableUnit),
      m_slope(other.m_slope) {
  if (other.m_table && other.m_tableCount > 0) {
    m_table = new uint16_t[static_cast<size_t>(other.m_tableCount)];
    std::memcpy(m_table, other.m_table, sizeof(uint16_t) * static_cast<size_t>(other.m_tableCount));
    m_tableCount = other.m_tableCount;
    m_ownsTable = 1;
  }
}

VekZGammaScaleConvert::~VekZGammaScaleConvert() {
  if (m_ownsTable) delete[] m_table;
}

int16_t VekZGammaScaleConvert::SetGammaScale(double gamma, double a, double b, double c, double d, int32_t tableCount) {
  m_inLow = a;
  m_inHigh = b;
  m_outLow = c;
  m_outHigh = d;
  m_inSpan = b - a;
  m_outSpan = d - c;
  // A zero input span makes this quotient infinite or not-a-number, but Convert never uses it
  // then: an offset is either not above 0 or already at least the span.
  m_slope = m_outSpan / m_inSpan;
  // With equal input and output ranges and gamma 1, Convert only has to clamp.
  m_active = (a != c || b != d) ? 1 : 0;
  m_gamma = gamma;
  if (gamma == 1) {
    if (m_ownsTable) delete[] m_table;
    m_table = nullptr;
    m_ownsTable = 0;
    m_tableCount = 0;
    return 0;
  }
  m_active = 1;
  if (tableCount < 2) return VEKZ_ERR_NO_MEMORY;
  uint16_t* table = new (std::nothrow) uint16_t[static_cast<size_t>(tableCount)];
  if (!table) return VEKZ_ERR_NO_MEMORY;
  if (m_ownsTable) delete[] m_table;
  for (int32_t i = 0; i < tableCount; ++i) {
    // Fractions are rounded down: with gamma 2 and 65536 entries, entry 32768 is 16384.25, stored
    // as 16384. The clamp below also catches the infinity that a negative gamma gives for entry 0.
    const double v = std::floor(std::pow(static_cast<double>(i) / (tableCount - 1), gamma) * 65535);
    table[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
  }
  m_table = table;
  m_tableCount = tableCount;
  m_ownsTable = 1;
  // The step turns an input offset into a table index, the unit turns a stored fraction into an
  // output offset.
  m_tableStep = (tableCount - 1) / m_inSpan;
  m_tableUnit = m_outSpan / 65535;
  return 0;
}

double VekZGammaScaleConvert::Convert(double x) const {
  if (!m_active) return x < m_outLow ? m_outLow : (x > m_outHigh ? m_outHigh : x);
  const double t = x - m_inLow;
  // The negated test also sends not-a-number to the low end, so it never reaches the integer cast
  // below.
  if (!(t > 0)) return m_outLow;
  if (t >= m_inSpan) return m_outHigh;
  if (m_table) {
    // The index is cut, not interpolated; the bound below guards against the product rounding up
    // past the last entry.
    int64_t i = static_cast<int64_t>(t * m_tableStep);
    if (i >= m_tableCount) i = m_tableCount - 1;
    return m_outLow + m_table[i] * m_tableUnit;
  }
  return m_outLow + t * m_slope;
}

VekZColorConvert::VekZColorConvert() : m_matrix(VekZMatrix3::m_unit) {}

VekZColorConvert::VekZColorConvert(const VekZColorConvert& other)
    : m_frontEnabled(other.m_frontEnabled),
      m_frontShared(other.m_frontShared),
      m_afterEnabled(other.m_afterEnabled),
      m_afterShared(other.m_afterShared),
      m_alphaEnabled(other.m_alphaEnabled),
      m_matrixEnabled(other.m_matrixEnabled),
      m_matrix(other.m_matrix) {
  for (int i = 0; i < 3; ++i) {
    if (other.m_front[i]) m_front[i] = new VekZGammaScaleConvert(*other.m_front[i]);
    if (other.m_after[i]) m_after[i] = new VekZGammaScaleConvert(*other.m_after[i]);
  }
  if (other.m_alpha) m_alpha = new VekZGammaScaleConvert(*other.m_alpha);
}

VekZColorConvert::~VekZColorConvert() {
  for (int i = 0; i < 3; ++i) {
    delete m_front[i];
    delete m_after[i];
  }
  delete m_alpha;
}

VekZGammaScaleConvert* VekZColorConvert::MakeIdentity() {
  VekZGammaScaleConvert* c = new (std::nothrow) VekZGammaScaleConvert;
  if (c) c->SetGammaScale(1, 0, 65535, 0, 65535, 65536);
  return c;
}

int16_t VekZColorConvert::SetFrontGammaScale(double gamma, double a, double b, double c, double d) {
  m_frontEnabled = 1;
  m_frontShared = 1;
  // Slot 0 serves all three colours while the shared flag is set. It is created once and set up
  // anew by later calls.
  if (!m_front[0] && !(m_front[0] = MakeIdentity())) return VEKZ_ERR_NO_MEMORY;
  return m_front[0]->SetGammaScale(gamma, a, b, c, d, 65536);
}

int16_t VekZColorConvert::SetScaleA(double a, double b, double c, double d) {
  m_alphaEnabled = 1;
  if (!m_alpha && !(m_alpha = MakeIdentity())) return VEKZ_ERR_NO_MEMORY;
  return m_alpha->SetGammaScale(1, a, b, c, d, 65536);
}

static void Stage(double* v, VekZGammaScaleConvert* const* conv, uint8_t shared) {
  for (int i = 0; i < 3; ++i) {
    const VekZGammaScaleConvert* c = conv[shared ? 0 : i];
    // An empty slot passes its component through unchanged, as after a failed allocation in a
    // setter.
    if (c) v[i] = c->Convert(v[i]);
  }
}

_VEKZPIXEL256F VekZColorConvert::ConvertTo256F(const _VEKZPIXEL256F& p) const {
  double v[3] = {p.b, p.g, p.r};
  double alpha = p.a;
  if (m_frontEnabled) Stage(v, m_front, m_frontShared);
  if (m_matrixEnabled) {
    const VekZVector3 m = VekZMatrix3(m_matrix).Mul({v[0], v[1], v[2]});
    v[0] = m.x;
    v[1] = m.y;
    v[2] = m.z;
  }
  // The matrix can push components out of range; this stage, when on, brings them back into its
  // output range.
  if (m_afterEnabled) Stage(v, m_after, m_afterShared);
  if (m_alphaEnabled && m_alpha) alpha = m_alpha->Convert(alpha);
  return {v[0], v[1], v[2], alpha};
}

static uint8_t ToByte(double v) {
  // Written so that not-a-number gives 0 as well. Fractions are cut, not rounded.
  if (!(v >= 0)) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

_VEKZPIXEL32 VekZColorConvert::ConvertTo32(const _VEKZPIXEL256F& p) const {
  const _VEKZPIXEL256F c = ConvertTo256F(p);
  return {ToByte(c.b), ToByte(c.g), ToByte(c.r), ToByte(c.a)};
}

_VEKZPIXEL32 VekZColorConvert::ConvertTo32(const _VEKZPIXEL64& p) const {
  // Values enter unscaled, so without a stage that maps them down everything above 255 ends as
  // 255. With a front range of 0..65535 to 0..255 and gamma 1, 32768 becomes 127.5 and is stored
  // as 127.
  return ConvertTo32(_VEKZPIXEL256F{double(p.b), double(p.g), double(p.r), double(p.a)});
}

int16_t VekZColorConvert::ConvertTo32(_VEKZPIXEL32* out, const _VEKZPIXEL64* in, int32_t count) const {
  for (int32_t i = 0; i < count; ++i) out[i] = ConvertTo32(in[i]);
  return 0;
}

_VEKZPIXEL64 VekZColorConvert::ConvertTo64(const _VEKZPIXEL32&) const { return {0, 0, 0, 0}; }

VekZColorConvert* VekZColorConvert::Dup() const { return new (std::nothrow) VekZColorConvert(*this); }

int16_t VekZColorConvert::WriteTo(VekZFileFormat*) const { return -1; }
int16_t VekZColorConvert::ReadFrom(VekZFileFormat*) { return -1; }
