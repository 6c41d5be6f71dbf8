/*
 * Convolves 48- and 64-bit lines with an integer kernel by carrying sums along the line instead of
 * adding up the whole kernel for each pixel. Open copies and limits the record, has
 * MakeUpHighSpeedFilterParam turn the kernel into horizontal differences, and opens a line window
 * as high as the kernel. GetLine fetches the window's lines, picks form and alpha mode, and hands
 * them to ComputeLine, which sums pixel 0 in full and updates from there. The differences are
 * derived from m_Param, so they must be built again after its size or coefficients change.
 */
#include "VekFNxN.h"

#include <cmath>
#include <cstring>

#include "VekZCPU.h"
#include "VekZColor.h"

namespace vekfnxn {

// Running sums of one output pixel. Colour sums and the alpha sums wrap as signed 32-bit
// values do (kept unsigned here); the alpha-weighted colour sums are exact in 64 bits, which
// also serves the double-precision case of large divisors.
struct Sums {
  // Held modulo 2^32: a partial sum may overflow during an update and still end at the same value
  // as a fresh sum, which lets the forms agree.
  uint32_t s[3] = {0, 0, 0};
  int64_t sw[3] = {0, 0, 0};
  uint32_t sa = 0;
  uint32_t ws = 0;
};

// Modes of a line: plain colours, colours weighted by alpha (codes 3, 4), alpha alone (5).
enum { kPlain = 0, kWeighted = 1, kAlphaOnly = 2 };

template <int Mode>
inline void Add(Sums& s, const uint16_t* p, int32_t c) {
  // A negative coefficient becomes its value modulo 2^32, so the unsigned product subtracts: -1
  // times 5 adds 2^32 - 5, which takes 5 off the sum.
  const uint32_t uc = static_cast<uint32_t>(c);
  if constexpr (Mode == kPlain) {
    s.s[0] += uc * p[0];
    s.s[1] += uc * p[1];
    s.s[2] += uc * p[2];
  } else if constexpr (Mode == kWeighted) {
    const uint32_t a = p[3];
    // The colour weight is the alpha without its low six bits, times the coefficient: alpha 4095
    // gives 63, and a coefficient of 2 makes w 126. An alpha below 64 gives the colours no weight,
    // though sa still counts the full alpha.
    const int32_t w = static_cast<int32_t>((a >> 6) * uc);
    s.sw[0] += int64_t{w} * p[0];
    s.sw[1] += int64_t{w} * p[1];
    s.sw[2] += int64_t{w} * p[2];
    s.sa += uc * a;
    s.ws += static_cast<uint32_t>(w);
  } else {
    s.sa += uc * p[3];
  }
}

inline uint16_t Clamp16(int32_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }

inline int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t WrapMul(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int32_t WrapAdd(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
// a / b truncating toward zero in 32 bits; a zero divisor gives 0 rather than a trap.
inline int32_t Div32(int32_t a, int32_t b) { return b == 0 ? 0 : static_cast<int32_t>(int64_t{a} / int64_t{b}); }

inline int32_t ClampIndex(int32_t x, int32_t w) { return x < 0 ? 0 : (x >= w ? w - 1 : x); }

}  // namespace vekfnxn

VekFNxN::VekFNxN() {
  // During construction this call reaches VekFNxN's own version, not an override, so m_Param
  // starts with the NxN defaults in derived filters as well.
  MakeDefaultParam(&m_Param);
  std::memset(m_DiffCoef, 0, sizeof m_DiffCoef);
  std::memset(m_List, 0, sizeof m_List);
  std::memset(m_PlusList, 0, sizeof m_PlusList);
  std::memset(m_MinusList, 0, sizeof m_MinusList);
  std::memset(m_OtherList, 0, sizeof m_OtherList);
  m_Div.SetDiv(1);
}

VekFNxN::~VekFNxN() = default;

int16_t VekFNxN::Init(_VekFInfo* info) {
  if (info != nullptr) {
    info->scan = 0;
    info->param_bytes = kParamBytes;
  }
  VekZColor::Init();
  VekZCPU::CheckCPUType();
  return 0;
}

int16_t VekFNxN::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) { return VEKF_ERR_NOT_SUPPORTED; }

int16_t VekFNxN::MakeDefaultParam(void* param) {
  if (param == nullptr) return -1;
  _VekFNxNParam* p = static_cast<_VekFNxNParam*>(param);
  std::memset(p, 0, sizeof *p);
  p->size = 3;
  p->coef[1][1] = 1;
  p->divisor = 1;
  p->offset = 0;
  p->max_size = 21;
  p->multiplier = 1;
  return 0;
}

int16_t VekFNxN::IsSupportedPixelBits(int32_t bits) { return bits == 48 || bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS; }

void VekFNxN::LimitSizes(_VekFNxNParam* p) {
  // max_size is settled first because it then limits size: size 80 with max_size 100 ends as 63
  // for both, and size 0 becomes 3. Even sizes are kept.
  if (p->max_size <= 2) p->max_size = 3;
  if (p->max_size >= 64) p->max_size = 63;
  p->size = p->size <= 2 ? 3 : (p->size < p->max_size ? p->size : p->max_size);
}

int16_t VekFNxN::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (src == nullptr) return -1;
  const int16_t supported = IsSupportedPixelBits(src->bits);
  if (supported != 0) return supported;
  if (param != nullptr)
    std::memcpy(&m_Param, param, sizeof m_Param);
  else
    VekFNxN::MakeDefaultParam(&m_Param);  // the NxN defaults, whatever a derived filter's record is
  if (dst != nullptr) *dst = *src;
  // The limits must come before the two calls below, since size is the loop bound over the 63-row
  // arrays and the height of the window.
  LimitSizes(&m_Param);
  MakeUpHighSpeedFilterParam();
  return VekFBuffer::Open(src, func, m_Param.size);
}

int16_t VekFNxN::Close() { return VekFBuffer::Close(); }

int16_t VekFNxN::End() { return VekFBuffer::Close(); }

_VEKZRECT VekFNxN::GetFilterEffectPixelArea(const _VekFImageInfo*, const void* param) {
  _VekFNxNParam sizes;
  if (param != nullptr) {
    // Only the two sizes are copied out, and LimitSizes uses no other field, so the rest of the
    // local record may stay unset. The far edges are one past the last pixel read: size 5 gives
    // -2, -2, 3, 3.
    std::memcpy(&sizes.size, param, sizeof(int32_t));
    std::memcpy(&sizes.max_size, static_cast<const unsigned char*>(param) + offsetof(_VekFNxNParam, max_size), sizeof(int32_t));
  } else {
    sizes.size = 3;
    sizes.max_size = 21;
  }
  LimitSizes(&sizes);
  const int32_t n = sizes.size;
  return _VEKZRECT{-(n / 2), -(n / 2), n - n / 2, n - n / 2};
}

int16_t VekFNxN::MakeUpHighSpeedFilterParam() {
  const int32_t n = m_Param.size;
  std::memset(m_DiffCoef, 0, sizeof m_DiffCoef);
  for (int32_t r = 0; r < n; ++r) {
    // When the kernel moves one pixel right, the source pixel that had coefficient k gets k - 1,
    // so the sum changes by coef[k - 1] - coef[k] times that pixel. The pixel leaving on the left
    // and the one entering on the right give the two end entries. A row 1 1 1 1 1 becomes -1 0 0 0
    // 0 1.
    m_DiffCoef[r][0] = vekfnxn::WrapMul(-1, m_Param.coef[r][0]);
    for (int32_t k = 1; k < n; ++k)
      m_DiffCoef[r][k] = vekfnxn::Wrap(static_cast<uint32_t>(m_Param.coef[r][k - 1]) - static_cast<uint32_t>(m_Param.coef[r][k]));
    m_DiffCoef[r][n] = m_Param.coef[r][n - 1];
  }
  m_bSuperHighSpeed = 0;
  m_bMostHighSpeed = 0;
  m_nList = m_nPlusCount = m_nMinusCount = m_nOtherCount = 0;
  if (n > 4) {
    bool complete = true;
    for (int32_t r = 0; r < n && complete; ++r)
      for (int32_t k = 0; k <= n; ++k) {
        const int32_t v = m_DiffCoef[r][k];
        if (v == 0) continue;
        // A kernel with more than kMaxList non-zero differences leaves both flags at 0, so the
        // partly filled list is not used.
        if (m_nList == kMaxList) {
          complete = false;
          break;
        }
        m_List[m_nList][0] = k;
        m_List[m_nList][1] = r;
        m_List[m_nList][2] = v;
        ++m_nList;
      }
    if (complete) {
      m_bSuperHighSpeed = 1;
      // Unit entries are sorted out because they need no multiplication: a 5 x 5 kernel of ones
      // gives five of +1, five of -1 and no others.
      bool split = true;
      for (int32_t i = 0; i < m_nList && split; ++i) {
        const int32_t k = m_List[i][0], r = m_List[i][1], v = m_List[i][2];
        if (v == 1 || v == -1) {
          int32_t& count = v == 1 ? m_nPlusCount : m_nMinusCount;
          int32_t(*list)[2] = v == 1 ? m_PlusList : m_MinusList;
          if (count == kMaxList) {
            split = false;
            break;
          }
          list[count][0] = k;
          list[count][1] = r;
          ++count;
        } else {
          if (m_nOtherCount == kMaxList) {
            split = false;
            break;
          }
          m_OtherList[m_nOtherCount][0] = k;
          m_OtherList[m_nOtherCount][1] = r;
          m_OtherList[m_nOtherCount][2] = v;
          ++m_nOtherCount;
        }
      }
      if (split) m_bMostHighSpeed = 1;
    }
  }
  m_Div.SetDiv(m_Param.divisor);
  return 0;
}

VekFNxN::Form VekFNxN::CurrentForm() const {
  if (m_Info.bits == 48) {
    if (m_bMostHighSpeed) return kFormMostHighSpeed;
    if (m_bSuperHighSpeed) return kFormSuperHighSpeed;
    return kFormDifference;
  }
  return m_bSuperHighSpeed || m_bMostHighSpeed ? kFormSuperHighSpeed : kFormDifference;
}

int16_t VekFNxN::GetLine(void* context, void* dst) {
  unsigned char* lines[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(context, lines);
  if (status != 0) return status;
  if (dst == nullptr) return -1;
  uint16_t* out = static_cast<uint16_t*>(dst);
  const Form form = CurrentForm();
  if (m_Info.bits == 48) {
    ComputeLine<vekfnxn::kPlain, 3>(lines, out, form);
  } else if (m_Info.alpha == 3 || m_Info.alpha == 4) {
    ComputeLine<vekfnxn::kWeighted, 4>(lines, out, form);
  } else if (m_Info.alpha == 5) {
    ComputeLine<vekfnxn::kAlphaOnly, 4>(lines, out, form);
  } else {
    ComputeLine<vekfnxn::kPlain, 4>(lines, out, form);
  }
  return 0;
}

template <int Mode, int Words>
void VekFNxN::ComputeLine(unsigned char** lines, uint16_t* out, Form form) const {
  using namespace vekfnxn;
  const int32_t n = m_Param.size;
  const int32_t h = n / 2;
  const int32_t w = m_Info.width;
  const uint16_t* row[kMaxLines];
  for (int32_t r = 0; r < n; ++r) row[r] = reinterpret_cast<const uint16_t*>(lines[r]);
  const int32_t divisor = m_Param.divisor;
  const int32_t multiplier = m_Param.multiplier;
  const int32_t offset = m_Param.offset;
  // K, the sum of the coefficients, for the alpha-weighted divisor.
  uint32_t kSum = 0;
  if constexpr (Mode == kWeighted)
    for (int32_t r = 0; r < n; ++r)
      for (int32_t k = 0; k < n; ++k) kSum += static_cast<uint32_t>(m_Param.coef[r][k]);
  const int32_t kTotal = Wrap(kSum);

  // The list entries of the fast forms as pointers relative to the first pixel read.
  struct Entry {
    const uint16_t* base;
    int32_t column;
    int32_t value;
  };
  Entry plus[kMaxList], minus[kMaxList], other[kMaxList];
  int32_t nPlus = 0, nMinus = 0, nOther = 0;
  if (form == kFormMostHighSpeed) {
    for (int32_t i = 0; i < m_nPlusCount; ++i)
      plus[nPlus++] = Entry{row[m_PlusList[i][1]] + m_PlusList[i][0] * Words, m_PlusList[i][0], 1};
    for (int32_t i = 0; i < m_nMinusCount; ++i)
      minus[nMinus++] = Entry{row[m_MinusList[i][1]] + m_MinusList[i][0] * Words, m_MinusList[i][0], -1};
    for (int32_t i = 0; i < m_nOtherCount; ++i)
      other[nOther++] = Entry{row[m_OtherList[i][1]] + m_OtherList[i][0] * Words, m_OtherList[i][0], m_OtherList[i][2]};
  } else if (form == kFormSuperHighSpeed) {
    for (int32_t i = 0; i < m_nList; ++i)
      other[nOther++] = Entry{row[m_List[i][1]] + m_List[i][0] * Words, m_List[i][0], m_List[i][2]};
  }

  Sums s;
  // Pixel 0: the full sums.
  for (int32_t r = 0; r < n; ++r)
    for (int32_t k = 0; k < n; ++k) {
      const int32_t c = m_Param.coef[r][k];
      if (c != 0) Add<Mode>(s, row[r] + ClampIndex(k - h, w) * Words, c);
    }

  const int32_t reciprocal = Reciprocal(divisor);
  for (int32_t x = 0; x < w; ++x) {
    if (x > 0) {
      // From the sums of x - 1 to those of x: the differences over columns x - 1 - h .. x - 1 - h + N.
      const int32_t from = x - 1 - h;
      // The differences span N + 1 columns, and all must lie in the line before clamping can be
      // left out. With N = 5 and w = 10 that holds for x = 3 to 7.
      const bool inside = from >= 0 && from + n <= w - 1;
      if (form == kFormDifference) {
        for (int32_t r = 0; r < n; ++r) {
          const int32_t* d = m_DiffCoef[r];
          for (int32_t k = 0; k <= n; ++k)
            if (d[k] != 0) Add<Mode>(s, row[r] + (inside ? from + k : ClampIndex(from + k, w)) * Words, d[k]);
        }
      } else if (inside) {
        const ptrdiff_t shift = ptrdiff_t{from} * Words;
        for (int32_t i = 0; i < nPlus; ++i) Add<Mode>(s, plus[i].base + shift, 1);
        for (int32_t i = 0; i < nMinus; ++i) Add<Mode>(s, minus[i].base + shift, -1);
        for (int32_t i = 0; i < nOther; ++i) Add<Mode>(s, other[i].base + shift, other[i].value);
      } else {
        // Near the ends each column is clamped by itself, so it is taken back out of base before
        // the limited one is put in.
        auto at = [&](const Entry& e) { return e.base - e.column * Words + ClampIndex(from + e.column, w) * Words; };
        for (int32_t i = 0; i < nPlus; ++i) Add<Mode>(s, at(plus[i]), 1);
        for (int32_t i = 0; i < nMinus; ++i) Add<Mode>(s, at(minus[i]), -1);
        for (int32_t i = 0; i < nOther; ++i) Add<Mode>(s, at(other[i]), other[i].value);
      }
    }
    const uint16_t* centre = row[h] + ptrdiff_t{x} * Words;
    uint16_t* o = out + ptrdiff_t{x} * Words;
    if constexpr (Mode == kPlain) {
      for (int c = 0; c < 3; ++c) {
        // The reciprocal is rounded down, so an exact quotient can come out one lower: nine pixels
        // of 1000 under ones with divisor 9 sum to 9000, and 9000 * 238609294 >> 31 is 999. The
        // offset is added after that, and the clamp comes last.
        const int32_t t = WrapMul(Wrap(s.s[c]), multiplier);
        o[c] = Clamp16(WrapAdd(static_cast<int32_t>((int64_t{t} * reciprocal) >> 31), offset));
      }
      if constexpr (Words == 4) o[3] = centre[3];
    } else if constexpr (Mode == kAlphaOnly) {
      const uint16_t a = Clamp16(Quotient(WrapMul(Wrap(s.sa), multiplier), divisor));
      o[0] = centre[0];
      o[1] = centre[1];
      o[2] = centre[2];
      const uint8_t rule = m_Param.alpha_rule;
      o[3] = rule == 0 ? a : (rule == 1 ? (a < centre[3] ? a : centre[3]) : (rule == 2 ? (a > centre[3] ? a : centre[3]) : centre[3]));
    } else {
      const int32_t ws = Wrap(s.ws);
      bool centreOnly = false;
      if (divisor <= 512) {
        // d is the divisor scaled by the mean alpha weight ws / K, so that the weights inside sw
        // cancel out. Nine ones over alphas of 4095 give ws = 567; with divisor 9 and multiplier
        // 1, d = 567 * 9 / 1 / 9 = 567, and sw is 567 times a flat colour. A kernel that sums to 0
        // has no such mean, so a fixed weight is used: divisor 1 and multiplier 1 give 4087 / 64 =
        // 63.
        const int32_t d = kTotal != 0 ? Div32(Div32(WrapMul(ws, divisor), multiplier), kTotal)
                                      : Div32(Div32(WrapMul(divisor, 4087), multiplier), 64);
        if (d != 0) {
          for (int c = 0; c < 3; ++c) o[c] = Clamp16(WrapAdd(Quotient(static_cast<int32_t>(static_cast<uint32_t>(s.sw[c])), d), offset));
        } else {
          centreOnly = true;
        }
      } else {
        const double e = kTotal != 0 ? double(divisor) * double(ws) / double(multiplier) / double(kTotal)
                                     : double(divisor) * 4087.0 / double(multiplier) / 64.0;
        if (e != 0.0) {
          for (int c = 0; c < 3; ++c) {
            const double v = std::trunc(double(s.sw[c]) / e) + double(offset);
            // Limited while still a double, since converting an out-of-range value to uint16_t is
            // undefined. The negated test also sends a NaN, which a zero multiplier can cause, to
            // 0.
            o[c] = !(v > 0.0) ? 0 : (v > 65535.0 ? 65535 : static_cast<uint16_t>(v));
          }
        } else {
          centreOnly = true;
        }
      }
      // A zero divisor arises, for example, when K is not 0 and every alpha under the kernel is
      // below 64. The centre pixel is then copied whole, alpha included, instead of dividing.
      if (centreOnly) {
        for (int c = 0; c < 4; ++c) o[c] = centre[c];
      } else {
        o[3] = m_Info.alpha == 3 ? centre[3] : Clamp16(Quotient(WrapMul(Wrap(s.sa), multiplier), divisor));
      }
    }
  }
}
