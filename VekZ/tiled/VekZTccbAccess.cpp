/*
 * Blends 32-bit pixels, singly, in runs or into the blocks of a tiled buffer, by lookup tables
 * that an earlier set-up prepared. Set-up fills the tables of the private base and decides whether
 * the alpha channel borrows the blue table or owns one. A table blend first collects raw table
 * pointers through BlendTables, then picks one of four formulas by the mode and applies it channel
 * by channel. BlendWithAlpha with a mask skips the channel tables and needs only the opacity table
 * and the channel mask. The buffer form cuts its rectangle at block borders and sends each part
 * through the row blitter. The last functions mix by a mask without any object state.
 */
#include "VekZTccbAccess.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekZFileFormat.h"
#include "VekZStatus.h"
#include "VekZTccb.h"

namespace {

// Weights are fixed point with 23 fraction bits. The extra 127 does not disturb a byte: 255 * 127
// = 32385 is below 2^23, so (v * kAccessFull) >> 23 gives v back for 0 to 255.
constexpr uint32_t kAccessFull = VekZColorBlend::kAlphaFull;  // 2^23 + 127
// 256 destination rows of 256 source entries: the result for source s over destination d lies at d
// * 256 + s, so s = 10, d = 20 is entry 5130.
constexpr uint32_t kAccessTableSize = 65536;
constexpr int32_t kAccessRangeSize = 256;
constexpr uint32_t kAccessDefaultMode = 0x1001;
constexpr _VEKZPIXEL32 kAccessFullMask{255, 255, 255, 255};

inline uint8_t AccessByte(_VEKZPIXEL32 p, int32_t c) { return reinterpret_cast<const uint8_t*>(&p)[c]; }
inline void AccessSetByte(_VEKZPIXEL32* p, int32_t c, uint32_t v) {
  reinterpret_cast<uint8_t*>(p)[c] = static_cast<uint8_t>(v);
}
// Channel 0 is the lowest byte of the mask, channel 3 (alpha) the highest.
inline uint32_t AccessMaskByte(uint32_t channelMask, int32_t c) { return (channelMask >> (8 * c)) & 0xFF; }

// 0..hi for the signed and unsigned products of the blends.
template <class T>
inline T AccessLimit(T v, T hi) {
  return v < 0 ? 0 : (v > hi ? hi : v);
}

// The tables of one blend, looked up once per run.
struct AccessTables {
  // Borrowed pointers into the access's tables: they hold only until the next set-up or End, so a
  // value of this type must not outlive the call that filled it.
  const unsigned char* T[4];
  const uint32_t* A;
  uint32_t channelMask;
};

// One pixel of mask family F (0x1000 to 0x4000).
template <uint32_t F>
inline _VEKZPIXEL32 AccessBlendOne(const AccessTables& t, _VEKZPIXEL32 S, _VEKZPIXEL32 D, _VEKZPIXEL32 M) {
  _VEKZPIXEL32 out = D;
  for (int32_t c = 0; c < 4; ++c) {
    const uint32_t s = AccessByte(S, c), d = AccessByte(D, c);
    // The channel mask cuts bits and does not scale: a byte of 255 passes the mask value, 0 clears
    // it, and 0x0F turns 200 into 8.
    const uint32_t m = AccessByte(M, c) & AccessMaskByte(t.channelMask, c);
    // The cap keeps kAccessFull - a from wrapping below zero in unsigned arithmetic.
    const uint32_t a = std::min(t.A[m], kAccessFull);
    const unsigned char* row = t.T[c] + d * 256;
    uint32_t v;
    if constexpr (F == 0x1000) {
      // The table result and the old destination are mixed by weights that add up to kAccessFull.
      // Weight 0 gives d exactly and full weight gives row[s]; the largest sum, 255 * kAccessFull,
      // still fits 32 bits.
      v = (row[s] * a + (kAccessFull - a) * d) >> 23;
    } else if constexpr (F == 0x2000) {
      // Here the weight acts on the source before the lookup: weight 0 reads row[0], full weight
      // row[s].
      v = row[(s * a) >> 23];
    } else if constexpr (F == 0x3000) {
      // As above with the inverted source: full weight reads row[255 - s], weight 0 row[0].
      v = row[((255 - s) * a) >> 23];
    } else {
      // A falling weight lifts the source toward 255. For s = 100, full weight reads row[100],
      // half weight (2^22) adds 77 and reads row[177], and weight 0 reads row[255].
      v = row[std::min<uint32_t>(255, s + (((kAccessFull - a) * (255 - s)) >> 23))];
    }
    AccessSetByte(&out, c, v);
  }
  return out;
}

// Blends a run: source and mask pixels come from the functions of the index, in order.
template <uint32_t F, class Src, class Mask>
void AccessRunOf(const AccessTables& t, _VEKZPIXEL32* dst, int32_t count, Src&& src, Mask&& mask) {
  for (int32_t i = 0; i < count; ++i) dst[i] = AccessBlendOne<F>(t, src(i), dst[i], mask(i));
}

// Chooses the formula once per run, so the pixel loop has no branch on the family. The default
// case stands for 0x4000 only because BlendTables has refused other families before.
template <class Src, class Mask>
void AccessRun(const AccessTables& t, uint32_t family, _VEKZPIXEL32* dst, int32_t count, Src&& src, Mask&& mask) {
  switch (family) {
    case 0x1000: AccessRunOf<0x1000>(t, dst, count, src, mask); break;
    case 0x2000: AccessRunOf<0x2000>(t, dst, count, src, mask); break;
    case 0x3000: AccessRunOf<0x3000>(t, dst, count, src, mask); break;
    default: AccessRunOf<0x4000>(t, dst, count, src, mask); break;
  }
}

// One pixel composed by the source alpha through the mask. The reciprocal of the last
// denominator is kept: runs of equal alphas divide once.
inline _VEKZPIXEL32 AccessComposeOne(const uint32_t* A, uint32_t channelMask, _VEKZPIXEL32 S, _VEKZPIXEL32 D,
                                     _VEKZPIXEL32 M, uint32_t* lastDen, uint64_t* lastRecip) {
  uint32_t mk;
  std::memcpy(&mk, &M, 4);
  mk &= channelMask;
  _VEKZPIXEL32 Mp;
  std::memcpy(&Mp, &mk, 4);
  // The opacity table turns the source alpha into a weight, which is brought back to 0..255 here.
  const uint32_t sa = (std::min(A[S.a], kAccessFull) * 255u) >> 23;
  const uint32_t t = sa * Mp.a;
  const uint32_t ea = t / 255;
  // Besides leaving invisible pixels alone, this return protects the division below: past it t is
  // at least 255, so den is at least 255 whatever the destination alpha.
  if (ea == 0) return D;
  const uint32_t da = D.a;
  // 255 times the joint coverage of source and destination. Over an opaque destination the t terms
  // cancel and den is 65025 for any source alpha, so such a run divides once.
  const uint32_t den = 255 * da + t - t * da / 255;
  if (den != *lastDen) {
    *lastDen = den;
    *lastRecip = (uint64_t{1} << 31) / den;
  }
  // Multiplying by 2^31 / den and shifting replaces a division per channel. With da = 255, ea =
  // 128 and a full mask, ws = 32640 and wd = 32385; source 200 over 0 gives sum 6528000, recip
  // 33025 and the result 100.
  const uint64_t recip = *lastRecip;
  _VEKZPIXEL32 out = D;
  for (int32_t c = 0; c < 3; ++c) {
    const uint32_t ws = AccessByte(Mp, c) * ea;
    const int64_t wd = AccessLimit<int64_t>(int64_t{da} * (255 - int64_t{ws / 255}), 65535);
    const uint64_t sum = uint64_t{AccessByte(D, c)} * static_cast<uint64_t>(wd) + uint64_t{AccessByte(S, c)} * ws;
    AccessSetByte(&out, c, std::min<uint64_t>((sum * recip) >> 31, 255));
  }
  // Alpha moves from the destination's toward the source's by ea / 255 of the gap, rounded up.
  // From 100 to 200 with ea = 128 the step is 13054 / 255 = 51, giving 151. Rounding up makes any
  // gap close by at least 1, and ea = 255 lands exactly on the source alpha.
  const uint32_t sA = S.a;
  if (sA > da)
    out.a = static_cast<uint8_t>(da + (ea * (sA - da) + 254) / 255);
  else if (sA < da)
    out.a = static_cast<uint8_t>(da - (ea * (da - sA) + 254) / 255);
  return out;
}

}  // namespace

// The base constructor cannot reach this class's Init, so it is called here to connect the alpha
// tables as well.
VekZTccbAccess::VekZTccbAccess() : VekZColorBlend(kAccessDefaultMode) {
  Init(kAccessDefaultMode);
  InitAlphaLUT(static_cast<uint8_t>(255));
}

VekZTccbAccess::VekZTccbAccess(const VekZTccbAccess& other) : VekZColorBlend(other.m_mode) {
  Init(other.m_mode);
  // Table 0 is copied first because the green, red and alpha tables below may borrow it and must
  // point at this object's copy.
  m_lut[0].Copy(other.m_lut[0]);
  m_lut[3].Copy(other.m_lut[3]);
  for (int32_t c = 1; c < 3; ++c) {
    // Equal data addresses mean the table was shared in the other object; the sharing is rebuilt
    // on this object's table rather than on the other's memory.
    if (other.m_lut[c].GetData() == other.m_lut[0].GetData())
      m_lut[c].Handle(m_lut[0]);
    else
      m_lut[c].Copy(other.m_lut[c]);
  }
  m_ChannelMask = other.m_ChannelMask;
  if (other.m_AlphaTable.GetData() == other.m_lut[0].GetData())
    m_AlphaTable.Handle(m_lut[0]);
  else
    m_AlphaTable.Copy(other.m_AlphaTable);
  m_AlphaSrcRange.Copy(other.m_AlphaSrcRange);
  m_AlphaDstRange.Copy(other.m_AlphaDstRange);
}

VekZTccbAccess::~VekZTccbAccess() {
  // Borrowers go before the tables they borrow from.
  m_AlphaTable.End();
  m_AlphaSrcRange.End();
  m_AlphaDstRange.End();
}

VekZTccbAccess* VekZTccbAccess::Dup() const { return new (std::nothrow) VekZTccbAccess(*this); }

// The base is private, so these forwarders are how callers reach the opacity set-up.
bool VekZTccbAccess::InitAlphaLUT(uint8_t opacity) { return VekZColorBlend::InitAlphaLUT(opacity); }
bool VekZTccbAccess::InitAlphaLUT(int32_t kind, int32_t threshold, int32_t value) {
  return VekZColorBlend::InitAlphaLUT(kind, threshold, value);
}
bool VekZTccbAccess::InitAlphaLUT(const VekZLookUpTable* table) { return VekZColorBlend::InitAlphaLUT(table); }

bool VekZTccbAccess::Init(uint32_t mode) {
  if (!VekZColorBlend::Init(mode)) return false;
  // The alpha table borrows only after the base set-up succeeded, so it refers to the blue table
  // as that set-up left it. On failure the alpha tables are not touched.
  m_AlphaTable.Handle(m_lut[0]);
  m_AlphaSrcRange.Handle(m_srcRange[0]);
  m_AlphaDstRange.Handle(m_srcRange[0]);
  return true;
}

bool VekZTccbAccess::InitIndividualRange(uint32_t mode, const unsigned char* srcB, const unsigned char* srcG,
                                         const unsigned char* srcR, const unsigned char* srcA,
                                         const unsigned char* dstB, const unsigned char* dstG,
                                         const unsigned char* dstR, const unsigned char* dstA) {
  if (!VekZColorBlend::InitIndividualRange(mode, srcB, srcG, srcR, dstB, dstG, dstR)) return false;
  // After Init the alpha table is a view of the blue one. The view is dropped first, so that the
  // table filled below is the alpha channel's own and the blue table keeps its contents.
  if (!m_AlphaTable.IsOwner()) m_AlphaTable.End();
  if (!m_AlphaTable.Init(kAccessTableSize)) return false;
  // A missing range empties the table, so SetTable receives its null pointer. A given one is
  // copied, and the caller may free its array afterwards.
  auto range = [](VekZLookUpTable* t, const unsigned char* given) {
    if (!given) {
      t->End();
      return true;
    }
    if (!t->IsOwner()) t->End();
    if (!t->Init(kAccessRangeSize)) return false;
    std::memcpy(t->GetData(), given, kAccessRangeSize);
    return true;
  };
  if (!range(&m_AlphaSrcRange, srcA) || !range(&m_AlphaDstRange, dstA)) return false;
  SetTable(m_AlphaTable.GetData(), mode, m_AlphaSrcRange.GetData(), m_AlphaDstRange.GetData());
  return true;
}

bool VekZTccbAccess::End() {
  VekZColorBlend::End();
  m_AlphaTable.End();
  return true;
}

bool VekZTccbAccess::Tables(const unsigned char* t[4]) const {
  for (int32_t c = 0; c < 3; ++c) t[c] = m_lut[c].GetData();
  t[3] = m_AlphaTable.GetData();
  // The opacity table is not handed out here but must exist too, since BlendTables passes it on
  // without another check.
  return t[0] && t[1] && t[2] && t[3] && m_lut[3].GetData();
}

bool VekZTccbAccess::BlendTables(void* out) const {
  auto* t = static_cast<AccessTables*>(out);
  // The gate for the table blends: bit 0x800, a family outside the four, or a missing table leaves
  // the destination as it is. Mode 0x1001 passes with family 0x1000; 0x1801 does not.
  if (m_mode & kNoBlend) return false;
  const uint32_t family = m_mode & 0xF000;
  if (family < 0x1000 || family > 0x4000) return false;
  if (!Tables(t->T)) return false;
  t->A = GetAlphaLUT();
  t->channelMask = m_ChannelMask;
  return true;
}

_VEKZPIXEL32 VekZTccbAccess::Blend(_VEKZPIXEL32 S, _VEKZPIXEL32 D, _VEKZPIXEL32 M) const {
  AccessTables t;
  if (!BlendTables(&t)) return D;
  switch (m_mode & 0xF000) {
    case 0x1000: return AccessBlendOne<0x1000>(t, S, D, M);
    case 0x2000: return AccessBlendOne<0x2000>(t, S, D, M);
    case 0x3000: return AccessBlendOne<0x3000>(t, S, D, M);
    default: return AccessBlendOne<0x4000>(t, S, D, M);
  }
}

_VEKZPIXEL32 VekZTccbAccess::BlendWithAlpha(_VEKZPIXEL32 S, _VEKZPIXEL32 D, _VEKZPIXEL32 M) const {
  if (m_mode & kNoBlend) return D;
  const uint32_t* A = GetAlphaLUT();
  if (!A) return D;
  // A real denominator is never 0 here, so 0 marks the kept reciprocal as not yet computed.
  uint32_t den = 0;
  uint64_t recip = 0;
  return AccessComposeOne(A, m_ChannelMask, S, D, M, &den, &recip);
}

int32_t VekZTccbAccess::Blend(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, const _VEKZPIXEL32* mask,
                              int32_t count) const {
  if (count <= 0 || !src || !dst) return 0;
  // This copy comes before the mode is looked at, so neither mode nor opacity plays a part in it.
  // memmove allows source and destination to overlap.
  if (!mask && IsChannelMaskFull()) {
    std::memmove(dst, src, static_cast<size_t>(count) * 4);
    return 0;
  }
  AccessTables t;
  if (!BlendTables(&t)) return 0;  // every pixel stays the destination
  auto s = [src](int32_t i) { return src[i]; };
  if (mask)
    AccessRun(t, m_mode & 0xF000, dst, count, s, [mask](int32_t i) { return mask[i]; });
  else
    AccessRun(t, m_mode & 0xF000, dst, count, s, [](int32_t) { return kAccessFullMask; });
  return 0;
}

int32_t VekZTccbAccess::Blend(_VEKZPIXEL32 src, _VEKZPIXEL32* dst, const _VEKZPIXEL32* mask, int32_t count) const {
  if (count <= 0 || !dst) return 0;
  AccessTables t;
  // The result 1 tells that the run was valid, not that pixels changed.
  if (!BlendTables(&t)) return 1;
  auto s = [src](int32_t) { return src; };
  if (mask)
    AccessRun(t, m_mode & 0xF000, dst, count, s, [mask](int32_t i) { return mask[i]; });
  else
    AccessRun(t, m_mode & 0xF000, dst, count, s, [](int32_t) { return kAccessFullMask; });
  return 1;
}

int32_t VekZTccbAccess::Blend(const _VEKZPIXEL32* pattern, _VEKZPOINT pp, _VEKZPIXEL32* dst, int32_t count,
                              const _VEKZPIXEL32* mask) const {
  if (pp.y <= 0 || count <= 0 || !pattern || !dst) return 0;
  AccessTables t;
  if (!BlendTables(&t)) return 1;
  // A phase outside -period .. period - 1 is taken modulo the period rather than read
  // outside the pattern.
  int32_t k = pp.x % pp.y;
  // The remainder takes the sign of the phase: phase -1 with period 4 gives -1, then 3, so the run
  // reads pattern entries 3, 0, 1, 2.
  if (k < 0) k += pp.y;
  const int32_t period = pp.y;
  // The source ignores the index and steps k itself. This relies on AccessRunOf asking once per
  // pixel, in ascending order.
  auto s = [pattern, &k, period](int32_t) {
    const _VEKZPIXEL32 p = pattern[k];
    if (++k == period) k = 0;
    return p;
  };
  if (mask)
    AccessRun(t, m_mode & 0xF000, dst, count, s, [mask](int32_t i) { return mask[i]; });
  else
    AccessRun(t, m_mode & 0xF000, dst, count, s, [](int32_t) { return kAccessFullMask; });
  return 1;
}

int32_t VekZTccbAccess::BlendWithAlpha(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, const _VEKZPIXEL32* mask,
                                       int32_t count) const {
  if (count <= 0 || !src || !dst) return 0;
  if (!mask) {
    // Without mask: the plain blend of every pixel with a full mask (not the run copy).
    AccessTables t;
    if (BlendTables(&t))
      AccessRun(t, m_mode & 0xF000, dst, count, [src](int32_t i) { return src[i]; },
                [](int32_t) { return kAccessFullMask; });
    return 0;
  }
  const uint32_t* A = GetAlphaLUT();
  if ((m_mode & kNoBlend) || !A) return 1;
  // Kept across the whole run, so neighbouring pixels with the same denominator share one
  // division.
  uint32_t den = 0;
  uint64_t recip = 0;
  for (int32_t i = 0; i < count; ++i) dst[i] = AccessComposeOne(A, m_ChannelMask, src[i], dst[i], mask[i], &den, &recip);
  return 1;
}

int32_t VekZTccbAccess::BlendWithAlpha(_VEKZPIXEL32 src, _VEKZPIXEL32* dst, const _VEKZPIXEL32* mask,
                                       int32_t count) const {
  if (count <= 0 || !dst) return 0;
  for (int32_t i = 0; i < count; ++i)
    dst[i] = mask ? BlendWithAlpha(src, dst[i], mask[i]) : Blend(src, dst[i], kAccessFullMask);
  return 1;
}

int32_t VekZTccbAccess::BlendWithAlpha(const _VEKZPIXEL32* pattern, _VEKZPOINT pp, _VEKZPIXEL32* dst, int32_t count,
                                       const _VEKZPIXEL32* mask) const {
  if (pp.y <= 0 || count <= 0 || !pattern || !dst) return 0;
  int32_t k = pp.x % pp.y;
  if (k < 0) k += pp.y;
  for (int32_t i = 0; i < count; ++i) {
    dst[i] = mask ? BlendWithAlpha(pattern[k], dst[i], mask[i]) : Blend(pattern[k], dst[i], kAccessFullMask);
    if (++k == pp.y) k = 0;
  }
  return 1;
}

int32_t VekZTccbAccess::BlockBitBltWithMask(const _VEKZPIXEL32* src, const _VEKZPOINT& srcSize,
                                            const _VEKZRECT& srcRect, const _VEKZPIXEL32* mask,
                                            const _VEKZPOINT& maskSize, const _VEKZPOINT& maskPoint,
                                            _VEKZPIXEL32* dst, const _VEKZPOINT& dstSize,
                                            const _VEKZPOINT& dstPoint) const {
  const int32_t w = srcRect.right - srcRect.left, h = srcRect.bottom - srcRect.top;
  if (!src || !dst || w <= 0 || h <= 0) return 0;
  const uint32_t keep = ~m_ChannelMask;
  for (int32_t y = 0; y < h; ++y) {
    // Row offsets are computed in 64 bits, since row times row length can exceed 32. Nothing is
    // clipped here: the caller's rectangles must already fit.
    const _VEKZPIXEL32* s = src + static_cast<int64_t>(srcRect.top + y) * srcSize.x + srcRect.left;
    _VEKZPIXEL32* d = dst + static_cast<int64_t>(dstPoint.y + y) * dstSize.x + dstPoint.x;
    if (mask) {
      const _VEKZPIXEL32* m = mask + static_cast<int64_t>(maskPoint.y + y) * maskSize.x + maskPoint.x;
      // The mask is not null here, so the run form cannot take its plain copy.
      Blend(s, d, m, w);
    } else {
      for (int32_t x = 0; x < w; ++x) {
        uint32_t sv, dv;
        std::memcpy(&sv, s + x, 4);
        std::memcpy(&dv, d + x, 4);
        // Takes the channel mask's bits from the source and the rest from the destination, without
        // tables or opacity. Mask 0x00FF0000 with source 0xAABBCCDD over 0x11223344 gives
        // 0x11BB3344.
        dv = (sv & m_ChannelMask) | (dv & keep);
        std::memcpy(d + x, &dv, 4);
      }
    }
  }
  return h;
}

int16_t VekZTccbAccess::SetPixel(VekZTccb* tccb, const _VEKZRECT& rect, const _VEKZRECT& srcRect,
                                 const _VEKZPIXEL32* src, const _VEKZPOINT& srcSize, const _VEKZRECT& maskRect,
                                 const _VEKZPIXEL32* mask, const _VEKZPOINT& maskSize) {
  if (!tccb || !src) return -1;
  // The block memory is addressed as 32-bit pixels below, so other pixel sizes are refused first.
  if (tccb->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  if (!mask && IsChannelMaskFull()) return tccb->SetPixel(rect, srcRect, src, srcSize);
  // Widths are taken in 64 bits so that far-apart edges do not overflow.
  const int64_t w = int64_t{rect.right} - rect.left, h = int64_t{rect.bottom} - rect.top;
  if (int64_t{srcRect.right} - srcRect.left != w || int64_t{srcRect.bottom} - srcRect.top != h)
    return VEKZ_ERR_TCCB_RECT_SIZE;
  if (mask && (int64_t{maskRect.right} - maskRect.left != w || int64_t{maskRect.bottom} - maskRect.top != h))
    return VEKZ_ERR_TCCB_RECT_SIZE;
  if (w <= 0 || h <= 0) return 0;
  const int32_t W = tccb->m_BlockWidth, H = tccb->m_BlockHeight;
  // Block numbers must round down, as coordinates may be negative: x = -1 belongs to block -1. The
  // right edge is exclusive, hence the - 1: with W = 256, right = 512 ends in block 1, not 2.
  const int32_t c0 = VekZTccbFloorDiv(rect.left, W), c1 = VekZTccbFloorDiv(rect.right - 1, W);
  const int32_t r0 = VekZTccbFloorDiv(rect.top, H), r1 = VekZTccbFloorDiv(rect.bottom - 1, H);
  // Offsets from buffer to source and mask coordinates. With W = 256, rect.left = 200 and
  // srcRect.left = 10, dxs is -190, so block 1 starts reading at source column 66 and writes at
  // its own column 0.
  const int32_t dxs = srcRect.left - rect.left, dys = srcRect.top - rect.top;
  const int32_t dxm = maskRect.left - rect.left, dym = maskRect.top - rect.top;
  const _VEKZPOINT blockSize{W, H};
  for (int32_t by = r0; by <= r1; ++by)
    for (int32_t bx = c0; bx <= c1; ++bx) {
      const int32_t bl = bx * W, bt = by * H;
      const _VEKZRECT part{std::max(rect.left, bl), std::max(rect.top, bt), std::min(rect.right, bl + W),
                           std::min(rect.bottom, bt + H)};
      VekZTccbPixelBlock pb;
      // Each turn locks one block and unlocks it before the next; no return may be added between
      // the two.
      const int16_t st = tccb->LockPixelBlockForModify(&pb, bx, by, 0);
      if (st) return st;
      const _VEKZRECT s{part.left + dxs, part.top + dys, part.right + dxs, part.bottom + dys};
      BlockBitBltWithMask(src, srcSize, s, mask, maskSize, _VEKZPOINT{part.left + dxm, part.top + dym},
                          reinterpret_cast<_VEKZPIXEL32*>(pb.m_pPixel), blockSize,
                          _VEKZPOINT{part.left - bl, part.top - bt});
      const int16_t ust = tccb->UnlockPixelBlock(&pb, 1);
      if (ust) return ust;
    }
  tccb->UpdateValidRect(rect);
  return 0;
}

// ---- saved form ----

int16_t VekZTccbAccess::WriteTo(VekZFileFormat* file) const {
  if (!file) return -1;
  // Mode and channel mask go out in the machine's own byte order. The opacity table is not part of
  // the form.
  const uint32_t words[2] = {m_mode, m_ChannelMask};
  int16_t st = file->Write(words, 8);
  unsigned char none[kAccessRangeSize];
  std::memset(none, 255, sizeof none);
  const unsigned char* ranges[8] = {m_srcRange[0].GetData(), m_dstRange[0].GetData(), m_srcRange[1].GetData(),
                                    m_dstRange[1].GetData(), m_srcRange[2].GetData(), m_dstRange[2].GetData(),
                                    m_AlphaSrcRange.GetData(), m_AlphaDstRange.GetData()};
  // The first failure is kept in st and stops further writes.
  for (const unsigned char* r : ranges)
    if (st == 0) st = file->Write(r ? r : none, kAccessRangeSize);
  return st;
}

int16_t VekZTccbAccess::ReadFrom(VekZFileFormat* file) {
  if (!file) return -1;
  uint32_t words[2];
  int16_t st = file->Read(words, 8);
  if (st) return st;
  // Only the two words depend on byte order; the ranges are single bytes.
  if (file->IsNeedLBConv()) VekZFileFormat::SwapWords(words, 2);
  unsigned char r[8][kAccessRangeSize];
  // The ranges are read completely before the set-up, so a failed read leaves the access as it
  // was.
  for (auto& range : r)
    if ((st = file->Read(range, kAccessRangeSize)) != 0) return st;
  // Order of the form: blue, green, red, alpha, each source then destination.
  if (!InitIndividualRange(words[0], r[0], r[2], r[4], r[6], r[1], r[3], r[5], r[7])) return -1;
  m_ChannelMask = words[1];
  return 0;
}

// ---- functions without object ----

_VEKZPIXEL32 VekZTccbAccess::FilterMaskBlend(_VEKZPIXEL32 F, _VEKZPIXEL32 O, _VEKZPIXEL32 M, uint32_t k) {
  const uint32_t e = M.a;
  _VEKZPIXEL32 out = O;
  for (int32_t c = 0; c < 3; ++c) {
    if (!AccessMaskByte(k, c)) continue;
    // The colour weight is the channel's mask byte scaled by the mask alpha: 128 and 128 give 64,
    // so 255 over 0 becomes 64. A channel mask byte only switches here; any nonzero value counts
    // as on.
    const uint32_t w = AccessByte(M, c) * e / 255;
    AccessSetByte(&out, c, (AccessByte(F, c) * w + AccessByte(O, c) * (255 - w)) / 255);
  }
  // Alpha is weighted by the mask alpha alone.
  if (AccessMaskByte(k, 3)) out.a = static_cast<uint8_t>((F.a * e + O.a * (255 - e)) / 255);
  return out;
}

bool VekZTccbAccess::FilterMaskBlend(const _VEKZPIXEL32* filtered, _VEKZPIXEL32* original, const _VEKZPIXEL32* mask,
                                     int32_t count, uint32_t channelMask) {
  if (count <= 0 || !filtered || !original || !mask) return false;
  for (int32_t i = 0; i < count; ++i) original[i] = FilterMaskBlend(filtered[i], original[i], mask[i], channelMask);
  return true;
}

bool VekZTccbAccess::IsEffectiveMaskBlend(_VEKZPIXEL32 M, uint32_t k) {
  if (M.a == 0) return false;
  if (AccessMaskByte(k, 3)) return true;
  // Matches the rounding of FilterMaskBlend: the weight is at least 1 only from a product of 255
  // up. Mask byte 1 with alpha 254 has no effect, with alpha 255 it has.
  for (int32_t c = 0; c < 3; ++c)
    if (AccessMaskByte(k, c) && uint32_t{AccessByte(M, c)} * M.a >= 255) return true;
  return false;
}

bool VekZTccbAccess::IsEffectiveMaskBlend(const _VEKZPIXEL32* mask, int32_t count, uint32_t channelMask) {
  // The count is tested before the pointer, so an empty run is effective even with a null mask.
  if (count <= 0) return true;
  if (!mask) return false;
  for (int32_t i = 0; i < count; ++i)
    if (!IsEffectiveMaskBlend(mask[i], channelMask)) return false;
  return true;
}
