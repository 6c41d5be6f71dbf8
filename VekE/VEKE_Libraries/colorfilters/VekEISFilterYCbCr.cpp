/*
 * Adjusts colour by one integer matrix that combines the way to YCbCr, the turn and shift there,
 * and the way back. SetParam builds the matrix; the open allocates a line buffer before it opens
 * the source; GetLine reads a source line into that buffer and converts it into the caller's. The
 * close frees the buffer and empties the rectangle, after which GetLine returns -1.
 */
#include "VekEISFilterYCbCr.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ycbcr_stage {

// Solves m x = b for a 4 x 4 matrix (row by row) by elimination with partial pivoting.
void Solve4(const double m[4][4], const double b[4], double x[4]) {
  // The right-hand side travels as a fifth column, so row swaps and eliminations apply to it as
  // well.
  double a[4][5];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) a[r][c] = m[r][c];
    a[r][4] = b[r];
  }
  for (int c = 0; c < 4; ++c) {
    // Taking the largest remaining entry as pivot avoids dividing by a small one, which would
    // magnify rounding errors.
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (pivot != c)
      for (int k = 0; k < 5; ++k) std::swap(a[c][k], a[pivot][k]);
    // A column without a usable pivot is passed over, and its unknown comes out as 0 at the end.
    if (a[c][c] == 0) continue;
    // Rows above the pivot are cleared as well as those below, so the matrix ends up diagonal and
    // no back substitution is needed.
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 5; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int r = 0; r < 4; ++r) x[r] = a[r][r] != 0 ? a[r][4] / a[r][r] : 0;
}

int32_t RoundToInt32(double v) {
  const double r = std::floor(v + 0.5);
  // The comparison is negated because a NaN fails every ordered comparison; a plain "less than"
  // would let it through to the cast.
  if (!(r >= -2147483648.0)) return INT32_MIN;  // NaN lands here too
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

template <typename Channel, int32_t kMax>
void ConvertLine(const Channel* src, Channel* dst, int64_t count, const int32_t* k) {
  for (int64_t i = 0; i < count; ++i, src += 4, dst += 4) {
    const int32_t b = src[0], g = src[1], r = src[2];
    for (int c = 0; c < 3; ++c) {
      // Each row holds the factors for blue, green and red, then the constant, which is already
      // scaled by 1024 and so is added without a product.
      const int32_t* row = k + 4 * c;
      // The coefficients are bounded by the clamp of the rounding only; sums in 64 bits keep
      // extreme angles and offsets from wrapping.
      const int64_t x = static_cast<int64_t>(b) * row[0] + static_cast<int64_t>(g) * row[1] +
                        static_cast<int64_t>(r) * row[2] + row[3];
      // Division drops the fraction toward zero: x = 205823 gives 200, and -1023 gives 0. Results
      // outside the channel range are then clamped, not wrapped.
      const int64_t v = x / 1024;
      dst[c] = static_cast<Channel>(std::clamp<int64_t>(v, 0, kMax));
    }
    dst[3] = src[3];
  }
}

}  // namespace ycbcr_stage

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterYCbCr::GetPixelFormat() const {
  return VekEImageServerFilter::GetPixelFormat();
}

int16_t VekEISFilterYCbCr::SetParam(double angle, double offsetCb, double offsetCr) {
  m_Angle = angle;
  m_OffsetCb = offsetCb;
  m_OffsetCr = offsetCr;

  // Forward: (B, G, R, 1) -> (Y, Cb, Cr, 1), row by row.
  const double m[4][4] = {{0.098, 0.504, 0.257, 16},
                          {0.439, -0.291, -0.148, 128},
                          {-0.071, -0.368, 0.439, 128},
                          {0, 0, 0, 1}};
  double n[4][4];  // inverse of m, row by row
  for (int i = 0; i < 4; ++i) {
    // Solving against the i-th unit vector yields the i-th column of the inverse; four solves fill
    // n.
    const double e[4] = {i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0, i == 3 ? 1.0 : 0.0};
    double col[4];
    ycbcr_stage::Solve4(m, e, col);
    for (int r = 0; r < 4; ++r) n[r][i] = col[r];
  }
  const double cs = std::cos(angle), sn = std::sin(angle);
  // The first row leaves Y alone; the middle two turn the (Cb, Cr) pair and add the offsets
  // through the constant column.
  const double a[4][4] = {{1, 0, 0, 0}, {0, cs, -sn, offsetCb}, {0, sn, cs, offsetCr}, {0, 0, 0, 1}};
  double am[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[r][k] * m[k][c];
      am[r][c] = s;
    }
  // The full transform is n x a x m, applied from right to left: forward, adjust, back. With angle
  // 0 and no offsets it comes to the identity, so the integer form has 1024 on the diagonal and 0
  // elsewhere, and every channel returns unchanged.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += n[r][k] * am[k][c];
      m_Transform[c * 4 + r] = s;
      m_IntTransform[r * 4 + c] = ycbcr_stage::RoundToInt32(s * 1024);
    }
  return 0;
}

int16_t VekEISFilterYCbCr::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_OpenRect = CalcDefaultRect(rect, 0);
  const int64_t width = static_cast<int64_t>(m_OpenRect.right) - m_OpenRect.left;
  const int64_t bytes = width * GetPixelBytes();
  // The byte count is worked out in 64 bits and checked against INT32_MAX because Alloc is given a
  // 32-bit size.
  if (width <= 0 || bytes <= 0 || bytes > INT32_MAX || m_Line.Alloc(static_cast<int32_t>(bytes)) == nullptr) {
    m_OpenRect = _VEKZRECT{0, 0, 0, 0};
    return -1;
  }
  const int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_OpenRect, progress);
  if (st != 0) {
    m_Line.DeleteFunc();
    m_OpenRect = _VEKZRECT{0, 0, 0, 0};
  }
  return st;
}

int16_t VekEISFilterYCbCr::GetLine(void* dst) {
  const int64_t width = static_cast<int64_t>(m_OpenRect.right) - m_OpenRect.left;
  // A null dst is an error here, not a skip: no source line is consumed.
  if (width <= 0 || m_OpenRect.bottom <= m_OpenRect.top || m_Line.GetPtr() == nullptr || dst == nullptr) return -1;
  const int16_t st = VekEImageServerFilter::GetLine(m_Line.GetPtr());
  if (st != 0) return st;
  switch (GetPixelFormat()) {
    case VekEImageTypeDefine::PF_32:
      ycbcr_stage::ConvertLine<uint8_t, 255>(m_Line.GetPtr(), static_cast<uint8_t*>(dst), width, m_IntTransform);
      break;
    case VekEImageTypeDefine::PF_64:
      ycbcr_stage::ConvertLine<uint16_t, 65535>(reinterpret_cast<const uint16_t*>(m_Line.GetPtr()),
                                                static_cast<uint16_t*>(dst), width, m_IntTransform);
      break;
    default:
      break;
  }
  return 0;
}

int16_t VekEISFilterYCbCr::CloseSequentialRead() {
  m_Line.DeleteFunc();
  m_OpenRect = _VEKZRECT{0, 0, 0, 0};
  return VekEImageServerFilter::CloseSequentialRead();
}
