#include "VekZTccbTools.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "VekZColorBlend.h"
#include "VekZMapping2.h"
#include "VekZMemVirtual.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbRow.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

_VEKZRECT Clip(const _VEKZRECT& r, int32_t w, int32_t h) {
  _VEKZRECT c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, w), std::min(r.bottom, h)};
  if (c.left >= c.right || c.top >= c.bottom) return _VEKZRECT{0, 0, 0, 0};
  return c;
}

}  // namespace

void VekZTccbTools::BitBlt(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                           const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos, int32_t bytesPerPixel, bool mix) {
  if (!src || !dst || bytesPerPixel <= 0) return;
  const _VEKZRECT s = Clip(srcRect, srcSize.x, srcSize.y);
  const int64_t sw = static_cast<int64_t>(s.right) - s.left, sh = static_cast<int64_t>(s.bottom) - s.top;
  const _VEKZRECT placed{dstPos.x, dstPos.y, static_cast<int32_t>(std::min<int64_t>(dstPos.x + sw, INT32_MAX)),
                         static_cast<int32_t>(std::min<int64_t>(dstPos.y + sh, INT32_MAX))};
  const _VEKZRECT d = Clip(placed, dstSize.x, dstSize.y);
  const int64_t w = std::min<int64_t>(sw, d.right - d.left), h = std::min<int64_t>(sh, d.bottom - d.top);
  if (w <= 0 || h <= 0) return;
  const size_t B = static_cast<size_t>(bytesPerPixel);
  const auto* sp = static_cast<const unsigned char*>(src) + (static_cast<size_t>(s.top) * srcSize.x + s.left) * B;
  auto* dp = static_cast<unsigned char*>(dst) + (static_cast<size_t>(d.top) * dstSize.x + d.left) * B;
  if (!mix && src != dst) {
    // Two arrays never overlap (a block's page is never its own source).
    VekZTccbCopyRows(dp, static_cast<size_t>(dstSize.x) * B, sp, static_cast<size_t>(srcSize.x) * B,
                     static_cast<size_t>(w) * B, static_cast<size_t>(h));
    return;
  }
  for (int64_t y = 0; y < h; ++y) {
    unsigned char* d = dp + static_cast<size_t>(y) * dstSize.x * B;
    const unsigned char* s = sp + static_cast<size_t>(y) * srcSize.x * B;
    if (!mix) {
      std::memmove(d, s, static_cast<size_t>(w) * B);
      continue;
    }
    for (int64_t x = 0; x < w; ++x, d += 4, s += 4) {
      const int32_t a = s[3];
      for (int c = 0; c < 3; ++c) d[c] = static_cast<unsigned char>((d[c] * (255 - a) + s[c] * a) / 255);
    }
  }
}

int16_t VekZTccbTools::BlockBitBltEx(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                                     const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos) {
  BitBlt(src, srcSize, srcRect, dst, dstSize, dstPos, 4, true);
  return 0;
}

void VekZTccbTools::BlockBitBlt(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                                const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos) {
  BitBlt(src, srcSize, srcRect, dst, dstSize, dstPos, 4, false);
}

void VekZTccbTools::BlockBitBlt64(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                                  const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos) {
  BitBlt(src, srcSize, srcRect, dst, dstSize, dstPos, 8, false);
}


namespace {

// Row operations of BlockTransferEx on n pixels; each answers whether the destination changed.
bool TransferRowCopy(unsigned char* d, const unsigned char* s, int64_t n) {
  const size_t bytes = static_cast<size_t>(n) * 4;
  size_t i = 0;
  while (i < bytes && d[i] == s[i]) ++i;
  if (i == bytes) return false;
  std::memcpy(d + i, s + i, bytes - i);
  return true;
}

bool TransferRowColor(unsigned char* dst, const unsigned char* src, int64_t n) {
  auto* d = reinterpret_cast<_VEKZPIXEL32*>(dst);
  const auto* s = reinterpret_cast<const _VEKZPIXEL32*>(src);
  bool changed = false;
  for (int64_t x = 0; x < n; ++x) {
    const int32_t a = s[x].a;
    const _VEKZPIXEL32 was = d[x];
    d[x].b = static_cast<uint8_t>((d[x].b * (255 - a) + s[x].b * a) / 255);
    d[x].g = static_cast<uint8_t>((d[x].g * (255 - a) + s[x].g * a) / 255);
    d[x].r = static_cast<uint8_t>((d[x].r * (255 - a) + s[x].r * a) / 255);
    changed |= was.b != d[x].b || was.g != d[x].g || was.r != d[x].r;
  }
  return changed;
}

bool TransferRowOver(unsigned char* d, const unsigned char* s, int64_t n) {
  return VekZColorBlend::ComposeOverRow(reinterpret_cast<const _VEKZPIXEL32*>(s), reinterpret_cast<_VEKZPIXEL32*>(d), n);
}

// The source's colour with alpha 255.
inline uint32_t OpaquePixel(const unsigned char* s) {
  uint32_t v;
  std::memcpy(&v, s, 4);
  return v | 0xFF000000u;
}

bool TransferRowOpaque(unsigned char* d, const unsigned char* s, int64_t n) {
  bool changed = false;
  for (int64_t x = 0; x < n; ++x, d += 4, s += 4) {
    const uint32_t v = OpaquePixel(s);
    uint32_t was;
    std::memcpy(&was, d, 4);
    if (was == v) continue;
    std::memcpy(d, &v, 4);
    changed = true;
  }
  return changed;
}

void WriteRowsCopy(unsigned char* d, size_t dStride, const unsigned char* s, size_t sStride, int64_t n, int64_t rows) {
  VekZTccbCopyRows(d, dStride, s, sStride, static_cast<size_t>(n) * 4, static_cast<size_t>(rows));
}

void WriteRowsOpaque(unsigned char* d, size_t dStride, const unsigned char* s, size_t sStride, int64_t n, int64_t rows) {
  for (int64_t y = 0; y < rows; ++y, d += dStride, s += sStride) {
    int64_t x = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (; x + 4 <= n; x += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4),
                       _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4)), alpha));
#endif
    for (; x < n; ++x) {
      const uint32_t v = OpaquePixel(s + x * 4);
      std::memcpy(d + x * 4, &v, 4);
    }
  }
}

// The store's check code of what WriteRowsOpaque would write (the exclusive-or of the
// 32-bit words), without writing.
uint32_t CodeRowsOpaque(const unsigned char* s, size_t sStride, int64_t n, int64_t rows) {
  uint32_t code = 0;
#if defined(__SSE2__)
  __m128i lanes = _mm_setzero_si128();
#endif
  for (int64_t y = 0; y < rows; ++y, s += sStride) {
    int64_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= n; x += 4)
      lanes = _mm_xor_si128(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4)));
#endif
    for (; x < n; ++x) code ^= OpaquePixel(s + x * 4);
  }
#if defined(__SSE2__)
  alignas(16) uint32_t words[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), lanes);
  // Each of the 4-pixel steps set four alphas to 255: an even count, which the exclusive-or
  // cancels.
  code ^= (words[0] ^ words[1] ^ words[2] ^ words[3]) & 0x00FFFFFFu;
#endif
  return code;
}

// Whether d already holds what WriteRowsOpaque would write there.
bool EqualRowsOpaque(const unsigned char* d, size_t dStride, const unsigned char* s, size_t sStride, int64_t n,
                     int64_t rows) {
  for (int64_t y = 0; y < rows; ++y, d += dStride, s += sStride) {
    int64_t x = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (; x + 4 <= n; x += 4) {
      const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4)), alpha);
      const __m128i e = _mm_cmpeq_epi32(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x * 4)));
      if (_mm_movemask_epi8(e) != 0xFFFF) return false;
    }
#endif
    for (; x < n; ++x) {
      uint32_t was;
      std::memcpy(&was, d + x * 4, 4);
      if (was != OpaquePixel(s + x * 4)) return false;
    }
  }
  return true;
}

// How a block transfer treats one destination page: `row` works out a row in place and
// answers whether it changed; `rows`, when given, writes rows without reading the page (it is
// used for pages the rectangle covers whole, which are then handed out without their bytes).
// `codeRows` and `equalRows`, when given, answer what `rows` would make of the page without
// writing it: the check code of the rows it would write, and whether d holds them already.
struct TransferBlockOp {
  bool (*row)(unsigned char* d, const unsigned char* s, int64_t n);
  void (*rows)(unsigned char* d, size_t dStride, const unsigned char* s, size_t sStride, int64_t n, int64_t rows);
  uint32_t (*codeRows)(const unsigned char* s, size_t sStride, int64_t n, int64_t rows);
  bool (*equalRows)(const unsigned char* d, size_t dStride, const unsigned char* s, size_t sStride, int64_t n,
                    int64_t rows);
};

const TransferBlockOp kTransferCopy{TransferRowCopy, WriteRowsCopy, nullptr, nullptr};
const TransferBlockOp kTransferColor{TransferRowColor, nullptr, nullptr, nullptr};
const TransferBlockOp kTransferOver{TransferRowOver, nullptr, nullptr, nullptr};
const TransferBlockOp kTransferOpaque{TransferRowOpaque, WriteRowsOpaque, CodeRowsOpaque, EqualRowsOpaque};

// Values of this transfer under 32-bit keys, several under one key: an open table, grown
// at half full. Insert may throw std::bad_alloc.
class TransferTable {
 public:
  // Calls f(value) for the values under key, oldest first, until f answers true: whether one did.
  template <typename F>
  bool Find(uint32_t key, F f) const {
    if (m_Slots.empty()) return false;
    for (size_t i = Home(key);; i = (i + 1) & (m_Slots.size() - 1)) {
      const Slot& slot = m_Slots[i];
      if (!slot.used) return false;
      if (slot.key == key && f(slot.value)) return true;
    }
  }
  void Insert(uint32_t key, int64_t value) {
    if ((m_Count + 1) * 2 > m_Slots.size()) {
      std::vector<Slot> old(std::max<size_t>(64, m_Slots.size() * 2));
      old.swap(m_Slots);
      for (const Slot& slot : old)
        if (slot.used) Place(slot);
    }
    Place(Slot{key, true, value});
    ++m_Count;
  }

 private:
  struct Slot {
    uint32_t key = 0;
    bool used = false;
    int64_t value = 0;
  };
  size_t Home(uint32_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (m_Slots.size() - 1);
  }
  void Place(const Slot& slot) {
    size_t i = Home(slot.key);
    while (m_Slots[i].used) i = (i + 1) & (m_Slots.size() - 1);
    m_Slots[i] = slot;
  }
  std::vector<Slot> m_Slots;
  size_t m_Count = 0;
};

// A transfer whose destination pages are merged afterwards (block-optimisation modes 1
// and 2): a destination block that the rectangle covers whole, and whose page would come
// out equal to one already written by this transfer, takes that page (shared, as the merge
// would leave it) instead of a copy that the merge would compare and drop. Its check code
// comes from the source rows; the page written for it keeps that code, so that the merge
// reads no page for its codes. A block covered whole by one whole source block, whose
// page follows from that source page alone, is matched by the source page without reading.
struct TransferMerge {
  // Pages with one code that differ are compared with this many at most.
  static constexpr int kMaxCompared = 4;
  TransferTable pageOf;   // source page -> destination page
  TransferTable blockOf;  // check code -> destination block (x in the high half) written with it
  static int64_t Pack(int32_t bx, int32_t by) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(bx)) << 32) | static_cast<uint32_t>(by));
  }
};

// Gives dst's block (bx, by) the destination page `page` (one more holder), letting its
// old page go. False when the block map cannot take it: the block is then left as it was.
bool TransferSharePage(VekZTccb* dst, int32_t bx, int32_t by, int32_t page) {
  VekZStBlock<VekZBlockSemaphore> lock(dst->GetLock());
  VekZMemVirtual* store = dst->GetStore();
  if (!store || store->Dup(page) < 0) return false;
  const int32_t old = dst->GetBlock(bx, by);
  if (dst->SetBlock(bx, by, page) != 0) {
    store->Free(page);
    return false;
  }
  if (old >= 0) store->Free(old);
  return true;
}

// The source blocks under one destination block, locked for reading.
struct TransferPieces {
  static constexpr int kMax = 4;
  struct Piece {
    VekZTccbPixelBlock in;
    const unsigned char* from;  // the piece's first pixel in the source page
    size_t to;                  // its offset in the destination page
    int64_t n, rows;
  } piece[kMax];
  int count = 0;
  VekZTccb* src;

  explicit TransferPieces(VekZTccb* s) : src(s) {}
  ~TransferPieces() {
    for (int i = 0; i < count; ++i) src->UnlockPixelBlock(&piece[i].in, 0);
  }
  TransferPieces(const TransferPieces&) = delete;
  TransferPieces& operator=(const TransferPieces&) = delete;
};

// A destination block that the rectangle covers whole, of a transfer followed by a merge:
// shared with an equal page of this transfer when there is one, else written whole and its
// check code kept. The source part (sl, st0)-(sr, sb) lies over at most four source blocks.
int16_t TransferMergedBlock(VekZTccb* src, VekZTccb* dst, const TransferBlockOp& op, TransferMerge& merge,
                            int32_t dbx, int32_t dby, int64_t sl, int64_t st0, int64_t sr, int64_t sb) {
  const int32_t Ws = src->m_BlockWidth, Hs = src->m_BlockHeight, Wd = dst->m_BlockWidth;
  const size_t srcStride = static_cast<size_t>(Ws) * 4, dstStride = static_cast<size_t>(Wd) * 4;
  const int32_t sr0 = VekZTccbFloorDiv(static_cast<int32_t>(st0), Hs);
  const int32_t sr1 = VekZTccbFloorDiv(static_cast<int32_t>(sb - 1), Hs);
  const int32_t sc0 = VekZTccbFloorDiv(static_cast<int32_t>(sl), Ws);
  const int32_t sc1 = VekZTccbFloorDiv(static_cast<int32_t>(sr - 1), Ws);

  // One whole source block: a page already written from the same source page is this one.
  int32_t sourcePage = -1;
  if (sr0 == sr1 && sc0 == sc1 && sr - sl == Ws && sb - st0 == Hs) {
    {
      VekZStBlock<VekZBlockSemaphore> srcLock(src->GetLock());
      sourcePage = src->GetBlock(sc0, sr0);
      if (sourcePage < 0) sourcePage = src->m_DefaultPage;
    }
    int32_t known = -1;
    merge.pageOf.Find(static_cast<uint32_t>(sourcePage), [&](int64_t page) {
      known = static_cast<int32_t>(page);
      return true;
    });
    if (known >= 0 && TransferSharePage(dst, dbx, dby, known)) return 0;
  }

  TransferPieces pieces(src);
  uint32_t code = 0;
  for (int32_t sby = sr0; sby <= sr1; ++sby)
    for (int32_t sbx = sc0; sbx <= sc1; ++sbx) {
      const int64_t pl = std::max<int64_t>(sl, int64_t{sbx} * Ws), pt = std::max<int64_t>(st0, int64_t{sby} * Hs);
      const int64_t pr = std::min<int64_t>(sr, int64_t{sbx} * Ws + Ws);
      const int64_t pb = std::min<int64_t>(sb, int64_t{sby} * Hs + Hs);
      TransferPieces::Piece& p = pieces.piece[pieces.count];
      const int16_t st = src->LockPixelBlockForReference(&p.in, sbx, sby);
      if (st) return st;
      ++pieces.count;
      p.from = p.in.m_pPixel + static_cast<size_t>(pt - int64_t{sby} * Hs) * srcStride +
               static_cast<size_t>(pl - int64_t{sbx} * Ws) * 4;
      p.to = static_cast<size_t>(pt - st0) * dstStride + static_cast<size_t>(pl - sl) * 4;
      p.n = pr - pl;
      p.rows = pb - pt;
      code ^= op.codeRows(p.from, srcStride, p.n, p.rows);
    }

  // A page of this transfer with the same code and the same bytes.
  int compared = 0;
  int32_t page = -1;
  merge.blockOf.Find(code, [&](int64_t block) {
    if (compared++ == TransferMerge::kMaxCompared) return true;
    VekZTccbPixelBlock other;
    if (dst->LockPixelBlockForReference(&other, static_cast<int32_t>(block >> 32), static_cast<int32_t>(block)) != 0)
      return false;
    bool equal = true;
    for (int i = 0; equal && i < pieces.count; ++i) {
      const TransferPieces::Piece& p = pieces.piece[i];
      equal = op.equalRows(other.m_pPixel + p.to, dstStride, p.from, srcStride, p.n, p.rows);
    }
    if (equal && TransferSharePage(dst, dbx, dby, other.m_Handle)) page = other.m_Handle;
    dst->UnlockPixelBlock(&other, 0);
    return page >= 0;
  });
  if (page >= 0) {
    if (sourcePage >= 0) try {
        merge.pageOf.Insert(static_cast<uint32_t>(sourcePage), page);
      } catch (const std::bad_alloc&) {
      }
    return 0;
  }

  VekZTccbPixelBlock out;
  int16_t st = dst->LockPixelBlockForModify(&out, dbx, dby, 1);
  if (st) return st;
  for (int i = 0; i < pieces.count; ++i) {
    const TransferPieces::Piece& p = pieces.piece[i];
    op.rows(out.m_pPixel + p.to, dstStride, p.from, srcStride, p.n, p.rows);
  }
  st = dst->UnlockPixelBlock(&out, 1);
  if (st) return st;
  VekZStBlock<VekZBlockSemaphore> lock(dst->GetLock());
  page = dst->GetBlock(dbx, dby);
  VekZMemVirtual* store = dst->GetStore();
  if (!store || page < 0) return 0;
  store->SetCheckCode(page, code);
  // Without memory to remember the page, later equal blocks are written (and merged after).
  try {
    merge.blockOf.Insert(code, TransferMerge::Pack(dbx, dby));
    if (sourcePage >= 0) merge.pageOf.Insert(static_cast<uint32_t>(sourcePage), page);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

// One destination block that a rectangle meets: its indices, its top-left pixel and the part
// (l, t)-(r, b) of the rectangle inside it.
struct TransferPiece {
  int32_t bx, by;
  int64_t bl, bt, l, t, r, b;
  bool whole;  // the rectangle covers the block
};

// Calls f(piece) for every block of dst that D meets, a row of blocks at a time (the
// section prepared for each row), until f answers a status other than 0: that status, or 0.
template <typename F>
int16_t ForEachTransferPiece(VekZTccb* dst, const _VEKZRECT& D, F f) {
  VekZTccbSection* section = dst->m_pSection;
  const int32_t Wd = dst->m_BlockWidth, Hd = dst->m_BlockHeight;
  const int32_t dr0 = VekZTccbFloorDiv(D.top, Hd), dr1 = VekZTccbFloorDiv(D.bottom - 1, Hd);
  const int32_t dc0 = VekZTccbFloorDiv(D.left, Wd), dc1 = VekZTccbFloorDiv(D.right - 1, Wd);
  for (int32_t dby = dr0; dby <= dr1; ++dby) {
    if (section) section->PrepareVirtualMemory(dc1 - dc0 + 1);
    for (int32_t dbx = dc0; dbx <= dc1; ++dbx) {
      TransferPiece p;
      p.bx = dbx, p.by = dby;
      p.bl = int64_t{dbx} * Wd, p.bt = int64_t{dby} * Hd;
      p.l = std::max<int64_t>(D.left, p.bl), p.t = std::max<int64_t>(D.top, p.bt);
      p.r = std::min<int64_t>(D.right, p.bl + Wd), p.b = std::min<int64_t>(D.bottom, p.bt + Hd);
      p.whole = p.l == p.bl && p.r == p.bl + Wd && p.t == p.bt && p.b == p.bt + Hd;
      const int16_t st = f(p);
      if (st) return st;
    }
  }
  return 0;
}

// src's part under the piece (its pixel `from` on D's top-left corner) worked into the
// locked destination page `out` by op, source block by source block: row by row in place,
// or written without reading when `fresh`. *changed gathers whether a byte changed (in
// place only).
int16_t TransferSourceIntoBlock(VekZTccb* src, const _VEKZPOINT& from, const TransferBlockOp& op, const _VEKZRECT& D,
                                const TransferPiece& p, unsigned char* out, size_t dstStride, bool fresh,
                                bool* changed) {
  const int32_t Ws = src->m_BlockWidth, Hs = src->m_BlockHeight;
  const size_t srcStride = static_cast<size_t>(Ws) * 4;
  const int64_t sl = p.l - D.left + from.x, st0 = p.t - D.top + from.y;
  const int64_t sr = p.r - D.left + from.x, sb = p.b - D.top + from.y;
  const int32_t sr0 = VekZTccbFloorDiv(static_cast<int32_t>(st0), Hs);
  const int32_t sr1 = VekZTccbFloorDiv(static_cast<int32_t>(sb - 1), Hs);
  const int32_t sc0 = VekZTccbFloorDiv(static_cast<int32_t>(sl), Ws);
  const int32_t sc1 = VekZTccbFloorDiv(static_cast<int32_t>(sr - 1), Ws);
  for (int32_t sby = sr0; sby <= sr1; ++sby)
    for (int32_t sbx = sc0; sbx <= sc1; ++sbx) {
      const int64_t pl = std::max<int64_t>(sl, int64_t{sbx} * Ws), pt = std::max<int64_t>(st0, int64_t{sby} * Hs);
      const int64_t pr = std::min<int64_t>(sr, int64_t{sbx} * Ws + Ws);
      const int64_t pb = std::min<int64_t>(sb, int64_t{sby} * Hs + Hs);
      VekZTccbPixelBlock in;
      int16_t st = src->LockPixelBlockForReference(&in, sbx, sby);
      if (st) return st;
      // The piece's first pixel in the source page and in the destination page.
      const unsigned char* fromPixel = in.m_pPixel + static_cast<size_t>(pt - int64_t{sby} * Hs) * srcStride +
                                       static_cast<size_t>(pl - int64_t{sbx} * Ws) * 4;
      unsigned char* to = out + static_cast<size_t>(pt - st0 + p.t - p.bt) * dstStride +
                          static_cast<size_t>(pl - sl + p.l - p.bl) * 4;
      if (fresh) {
        op.rows(to, dstStride, fromPixel, srcStride, pr - pl, pb - pt);
      } else if (static_cast<size_t>(pr - pl) * 4 == srcStride && srcStride == dstStride) {
        // Whole rows of equal pages lie one after the other: one run.
        *changed |= op.row(to, fromPixel, (pr - pl) * (pb - pt));
      } else {
        for (int64_t y = 0; y < pb - pt; ++y)
          *changed |= op.row(to + static_cast<size_t>(y) * dstStride, fromPixel + static_cast<size_t>(y) * srcStride,
                             pr - pl);
      }
      st = src->UnlockPixelBlock(&in, 0);
      if (st) return st;
    }
  return 0;
}

// Block by block: each destination block is locked once and its part of D is worked out
// from the source blocks under it, row by row, in place. A block that D covers whole is
// marked written; a partly covered one only when a byte changed, so that its page may stay
// shared. With a merge to follow, see TransferMerge.
int16_t TransferBlocks(VekZTccb* src, const _VEKZRECT& S, VekZTccb* dst, const _VEKZPOINT& P,
                       const TransferBlockOp& op, TransferMerge* merge = nullptr) {
  if (!src || !dst) return -1;
  const int64_t w = static_cast<int64_t>(S.right) - S.left, h = static_cast<int64_t>(S.bottom) - S.top;
  if (w <= 0 || h <= 0) return 0;
  if (src->m_BytesPerPixel != 4 || dst->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  const _VEKZRECT D{P.x, P.y, static_cast<int32_t>(P.x + w), static_cast<int32_t>(P.y + h)};
  if (src == dst && src->m_pSection && std::min(S.right, D.right) >= std::max(S.left, D.left) &&
      std::min(S.bottom, D.bottom) >= std::max(S.top, D.top)) {
    // Writes would overwrite source pixels yet to be read: read a duplicate.
    VekZTccbSection* section = src->m_pSection;
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    VekZTccb* copy = section->DupTccb(S, src, 0, -1, 0, nullptr);
    if (!copy) return VEKZ_ERR_TCCB_CREATE;
    const int16_t st = TransferBlocks(copy, S, dst, P, op, merge);
    section->DisposeTccb(copy);
    return st;
  }

  VekZTccbSection* section = dst->m_pSection;
  if (section) section->PrepareVirtualMemory(D, 4);
  const int32_t Ws = src->m_BlockWidth, Hs = src->m_BlockHeight, Wd = dst->m_BlockWidth, Hd = dst->m_BlockHeight;
  const size_t dstStride = static_cast<size_t>(Wd) * 4;
  // Merged blocks lie over at most four source blocks and fill their pages (a page's code
  // is that of all its bytes).
  const VekZMemVirtual* store = dst->GetStore();
  const bool merging = merge && op.rows && op.codeRows && op.equalRows && Wd <= Ws + 1 && Hd <= Hs + 1 && store &&
                       store->GetPageSize() == static_cast<uint32_t>(Wd) * static_cast<uint32_t>(Hd) * 4;
  const _VEKZPOINT from{S.left, S.top};
  const int16_t st = ForEachTransferPiece(dst, D, [&](const TransferPiece& p) -> int16_t {
    const bool fresh = p.whole && op.rows;
    if (fresh && merging) {
      // The source rectangle of this block's part.
      const int64_t sl = p.l - P.x + S.left, st0 = p.t - P.y + S.top, sr = p.r - P.x + S.left, sb = p.b - P.y + S.top;
      return TransferMergedBlock(src, dst, op, *merge, p.bx, p.by, sl, st0, sr, sb);
    }
    VekZTccbPixelBlock out;
    int16_t status = dst->LockPixelBlockForModify(&out, p.bx, p.by, fresh ? 1 : 0);
    if (status) return status;
    bool changed = false;
    status = TransferSourceIntoBlock(src, from, op, D, p, out.m_pPixel, dstStride, fresh, &changed);
    // What was written stays marked, even when a later source block failed; but a page
    // handed out without its bytes is dropped unless all of it was written.
    const bool written = fresh ? status == 0 : p.whole || changed;
    const int16_t unlocked = dst->UnlockPixelBlock(&out, written ? 1 : 0);
    return status ? status : unlocked;
  });
  dst->UpdateValidRect(D);
  return st;
}

}  // namespace

int16_t VekZTccbTools::BlockTransfer(VekZTccb* src, const _VEKZRECT& S, VekZTccb* dst, const _VEKZPOINT& P) {
  if (!src || !dst) return -1;
  // 32-bit copies into pages of smaller pixels would run past the page.
  if (src->m_BytesPerPixel != 4 || dst->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  return TransferBlocks(src, S, dst, P, kTransferCopy);
}

int16_t VekZTccbTools::BlockTransferEx(VekZTccb* src, const _VEKZRECT& S, VekZTccb* dst, const _VEKZPOINT& P,
                                       int32_t method, int32_t) {
  return TransferBlocks(src, S, dst, P,
                        method == ALPHABLEND_COPY    ? kTransferCopy
                        : method == ALPHABLEND_COLOR ? kTransferColor
                                                     : kTransferOver);
}

int16_t VekZTccbTools::BlockTransferOpaque(VekZTccb* src, const _VEKZRECT& S, VekZTccb* dst, const _VEKZPOINT& P) {
  return TransferBlocks(src, S, dst, P, kTransferOpaque);
}

int16_t VekZTccbTools::BlockTransferOpaqueOptimize(VekZTccb* src, const _VEKZRECT& S, VekZTccb* dst,
                                                   const _VEKZPOINT& P, uint8_t optimizeMode) {
  if (optimizeMode != 1 && optimizeMode != 2) return BlockTransferOpaque(src, S, dst, P);
  TransferMerge merge;
  const int16_t st = TransferBlocks(src, S, dst, P, kTransferOpaque, &merge);
  const int64_t w = static_cast<int64_t>(S.right) - S.left, h = static_cast<int64_t>(S.bottom) - S.top;
  if (st != 0 || w <= 0 || h <= 0 || !dst->m_pSection) return st;
  // Section, then buffer: the lock order of the tiled buffers. The merge only saves memory:
  // its failure leaves the pixels as written.
  VekZTccbSection* section = dst->m_pSection;
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  VekZStBlock<VekZBlockSemaphore> lock(dst->GetLock());
  const _VEKZRECT D{P.x, P.y, static_cast<int32_t>(P.x + w), static_cast<int32_t>(P.y + h)};
  section->Optimize(dst, nullptr, &D, 1, optimizeMode == 2 ? 1 : 0, nullptr, nullptr);
  return 0;
}

namespace {

const TransferBlockOp& StackOp(int32_t method) {
  return method == VekZTccbTools::kStackOpaque       ? kTransferOpaque
         : method == VekZTccbTools::ALPHABLEND_COPY  ? kTransferCopy
         : method == VekZTccbTools::ALPHABLEND_COLOR ? kTransferColor
                                                     : kTransferOver;
}

}  // namespace

int16_t VekZTccbTools::BlockTransferStack(const StackSource* sources, int32_t count, VekZTccb* dst,
                                          const _VEKZRECT& D) {
  if (count <= 0) return 0;
  if (!sources || !dst) return -1;
  bool throughDst = false;
  for (int32_t i = 0; i < count; ++i) {
    if (!sources[i].src) return -1;
    if (sources[i].src->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
    throughDst |= sources[i].src == dst;
  }
  if (dst->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  const int64_t w = static_cast<int64_t>(D.right) - D.left, h = static_cast<int64_t>(D.bottom) - D.top;
  if (w <= 0 || h <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    // Every source rectangle in 32 bits.
    const int64_t r = int64_t{sources[i].from.x} + w, b = int64_t{sources[i].from.y} + h;
    if (r > INT32_MAX || b > INT32_MAX) return VEKZ_ERR_TCCB_LINE_ACCESS;
  }
  if (throughDst) {
    // Writes would reach pixels of a later source: one transfer after the other.
    for (int32_t i = 0; i < count; ++i) {
      const StackSource& k = sources[i];
      const _VEKZRECT S{k.from.x, k.from.y, static_cast<int32_t>(k.from.x + w), static_cast<int32_t>(k.from.y + h)};
      const int16_t st = k.method == kStackOpaque ? BlockTransferOpaque(k.src, S, dst, _VEKZPOINT{D.left, D.top})
                                                  : BlockTransferEx(k.src, S, dst, _VEKZPOINT{D.left, D.top}, k.method, 0);
      if (st != 0) return st;
    }
    return 0;
  }

  VekZTccbSection* section = dst->m_pSection;
  if (section) section->PrepareVirtualMemory(D, 4);
  const size_t dstStride = static_cast<size_t>(dst->m_BlockWidth) * 4;
  // A whole block is written without being read when the first source replaces it.
  const bool firstWrites = StackOp(sources[0].method).rows != nullptr;
  const int16_t st = ForEachTransferPiece(dst, D, [&](const TransferPiece& p) -> int16_t {
    const bool fresh = p.whole && firstWrites;
    VekZTccbPixelBlock out;
    int16_t status = dst->LockPixelBlockForModify(&out, p.bx, p.by, fresh ? 1 : 0);
    if (status) return status;
    bool changed = false;
    for (int32_t i = 0; status == 0 && i < count; ++i)
      status = TransferSourceIntoBlock(sources[i].src, sources[i].from, StackOp(sources[i].method), D, p,
                                       out.m_pPixel, dstStride, fresh && i == 0, &changed);
    // As each transfer in turn would leave the page: a fresh page only when all of it was written.
    const bool written = fresh ? status == 0 : p.whole || changed;
    const int16_t unlocked = dst->UnlockPixelBlock(&out, written ? 1 : 0);
    return status ? status : unlocked;
  });
  dst->UpdateValidRect(D);
  return st;
}

int16_t VekZTccbTools::BlockXFer(VekZTccb* src, const _VEKZRECT& S, const _VEKZPOINT& P, VekZTccb* dst) {
  if (!src) return -1;
  if (!dst) dst = src;
  const int64_t w = static_cast<int64_t>(S.right) - S.left, h = static_cast<int64_t>(S.bottom) - S.top;
  const _VEKZRECT D{P.x, P.y, static_cast<int32_t>(P.x + w), static_cast<int32_t>(P.y + h)};
  if (src == dst && w > 0 && h > 0 && D.left < S.right && S.left < D.right && D.top < S.bottom &&
      S.top < D.bottom && src->m_pSection) {
    VekZTccbSection* section = src->m_pSection;
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    VekZTccb* copy = section->DupTccb(src, -1, 0, nullptr);
    if (!copy) return VEKZ_ERR_TCCB_CREATE;
    const int16_t st = BlockXFer(copy, S, P, dst);
    section->DisposeTccb(copy);
    return st;
  }
  if (src->m_BytesPerPixel != dst->m_BytesPerPixel) return -1;
  VekZTccbPixelsIO reader, writer;
  int16_t st = reader.BeginAccess(src, 1, 0, &S, 1);
  if (st) return st;
  auto* row = new (std::nothrow) unsigned char[static_cast<size_t>(reader.m_RunLength) * src->m_BytesPerPixel];
  if (!row) return -1;
  st = writer.BeginAccess(dst, 1, 1, &D, 1);
  for (int64_t k = 0; st == 0 && k < h; ++k) {
    st = reader.GetPixels(row);
    if (!st) st = writer.SetPixels(row);
  }
  // The last blocks are let go here: writes the store could not keep fail the transfer.
  const int16_t end = writer.EndAccess(nullptr);
  reader.EndAccess(nullptr);
  delete[] row;
  return st ? st : end;
}

void VekZTccbTools::BlockStretchBlt(VekZTccb* src, const _VEKZRECT& St, void* dst, const _VEKZPOINT& dstSize,
                                    const _VEKZRECT& Dt) {
  if (!src || !dst || src->m_BytesPerPixel != 4) return;
  const int64_t sw = static_cast<int64_t>(St.right) - St.left, sh = static_cast<int64_t>(St.bottom) - St.top;
  const int64_t dw = static_cast<int64_t>(Dt.right) - Dt.left, dh = static_cast<int64_t>(Dt.bottom) - Dt.top;
  if (dw <= 0 || dh <= 0) return;
  const int32_t W = src->m_BlockWidth, H = src->m_BlockHeight;
  auto* out = static_cast<uint32_t*>(dst);
  VekZTccbPixelBlock pb;
  const int32_t rows = std::min<int32_t>(dstSize.y, Dt.bottom), cols = std::min<int32_t>(dstSize.x, Dt.right);
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j) {
      const int32_t x = static_cast<int32_t>(St.left + sw * j / dw), y = static_cast<int32_t>(St.top + sh * i / dh);
      const int32_t bx = VekZTccbFloorDiv(x, W), by = VekZTccbFloorDiv(y, H);
      if (pb.m_Handle < 0 || pb.m_BlockX != bx || pb.m_BlockY != by) {
        if (pb.m_Handle >= 0) src->UnlockPixelBlock(&pb, 0);
        if (src->LockPixelBlockForReference(&pb, bx, by)) continue;
      }
      std::memcpy(&out[static_cast<size_t>(i) * dstSize.x + j],
                  pb.m_pPixel + (static_cast<size_t>(y - by * H) * W + (x - bx * W)) * 4, 4);
    }
  if (pb.m_Handle >= 0) src->UnlockPixelBlock(&pb, 0);
}

int16_t VekZTccbTools::StretchTransfer(VekZTccb* src, const _VEKZRECT& Sr, VekZTccb* dst, const _VEKZRECT& Dr,
                                       uint8_t align) {
  if (!src || !dst) return -1;
  // 32-bit copies into pages of smaller pixels would run past the page.
  if (src->m_BytesPerPixel != 4 || dst->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  if (src == dst && std::min(Sr.right, Dr.right) >= std::max(Sr.left, Dr.left) &&
      std::min(Sr.bottom, Dr.bottom) >= std::max(Sr.top, Dr.top) && src->m_pSection) {
    VekZTccbSection* section = src->m_pSection;
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    VekZTccb* copy = section->DupTccb(Sr, src, 0, -1, 0, nullptr);
    if (!copy) return VEKZ_ERR_TCCB_CREATE;
    const int16_t st = StretchTransfer(copy, Sr, dst, Dr, 0);
    section->DisposeTccb(copy);
    return st;
  }
  const int64_t sw = static_cast<int64_t>(Sr.right) - Sr.left, sh = static_cast<int64_t>(Sr.bottom) - Sr.top;
  const int64_t dw = static_cast<int64_t>(Dr.right) - Dr.left, dh = static_cast<int64_t>(Dr.bottom) - Dr.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return -1;
  const int32_t Wd = dst->m_BlockWidth, Hd = dst->m_BlockHeight;
  const int64_t offY = sh * Dr.top / dh - Sr.top, offX = Dr.left * sw / dw - Sr.left;
  for (int64_t y = Dr.top; y < Dr.bottom;) {
    const int32_t by = VekZTccbFloorDiv(static_cast<int32_t>(y), Hd);
    if (align) y = int64_t{by} * Hd;
    const int64_t sy = y * sh / dh - offY;
    for (int64_t x = Dr.left; x < Dr.right;) {
      const int32_t bx = VekZTccbFloorDiv(static_cast<int32_t>(x), Wd);
      if (align) x = int64_t{bx} * Wd;
      const int64_t sx = x * sw / dw - offX;
      VekZTccbPixelBlock pb;
      int16_t st = dst->LockPixelBlockForModify(&pb, bx, by, 0);
      if (st) return st;
      _VEKZRECT from{static_cast<int32_t>(sx), static_cast<int32_t>(sy), Sr.right, Sr.bottom};
      _VEKZRECT to{0, 0, static_cast<int32_t>(Dr.right - x), static_cast<int32_t>(Dr.bottom - y)};
      if (from.right <= from.left) from.right = from.left + 1;
      if (from.bottom <= from.top) from.bottom = from.top + 1;
      if (to.right <= 0) to.right = 1;
      if (to.bottom <= 0) to.bottom = 1;
      BlockStretchBlt(src, from, pb.m_pPixel, _VEKZPOINT{Wd, Hd}, to);
      st = dst->UnlockPixelBlock(&pb, 1);
      if (st) return st;
      x += Wd;
    }
    y += Hd;
  }
  dst->UpdateValidRect(Dr);
  return 0;
}


namespace {

// The source rectangle whose image through the mapping covers R: first the backward image
// of R, then grown a pixel at a time on each side that still falls short. Kept in 64 bits;
// false when it leaves the 32-bit plane.
bool StretchSourceRect(const _VEKZRECT& R, const VekZMapping2& m, _VEKZRECT* out) {
  const int64_t ox = m.GetIntOffsetX(), oy = m.GetIntOffsetY();
  const int32_t f = m.GetFactor16(), g = m.GetInverse16();
  const auto back = [g](int64_t v) { return static_cast<int64_t>(VekZMapping2::MapFixed(v, g)); };
  const auto fwd = [f](int64_t v) { return static_cast<int64_t>(VekZMapping2::MapFixed(v, f)); };
  int64_t l = back(R.left - ox), t = back(R.top - oy), r, b;
  if (g > 65536) {
    r = back(R.right - ox);
    b = back(R.bottom - oy);
  } else {
    r = back(R.right - ox - 1) + 1;
    b = back(R.bottom - oy - 1) + 1;
  }
  for (;;) {
    if (l < INT32_MIN || t < INT32_MIN || r > INT32_MAX || b > INT32_MAX) return false;
    const int64_t il = fwd(l) + ox, it = fwd(t) + oy;
    const int64_t ir = f > 65536 ? fwd(r) + ox : fwd(r - 1) + ox + 1;
    const int64_t ib = f > 65536 ? fwd(b) + oy : fwd(b - 1) + oy + 1;
    bool moved = false;
    if (R.left < il) --l, moved = true;
    if (R.right > ir) ++r, moved = true;
    if (R.top < it) --t, moved = true;
    if (R.bottom > ib) ++b, moved = true;
    if (!moved) break;
  }
  if (l >= r || t >= b) return false;
  *out = _VEKZRECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
  return true;
}

bool StretchRectsMeet(const _VEKZRECT& a, const _VEKZRECT& b) {
  return std::min(a.right, b.right) >= std::max(a.left, b.left) && std::min(a.bottom, b.bottom) >= std::max(a.top, b.top);
}

}  // namespace

int16_t VekZTccbTools::StretchSample(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& R, const VekZMapping2& m,
                                     uint32_t mode, uint8_t optimize, VekZColorBlend* blend) {
  if (src->m_BytesPerPixel != 4 || dst->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  _VEKZRECT S;
  if (!StretchSourceRect(R, m, &S)) return VEKZ_ERR_TCCB_LINE_ACCESS;
  if (src == dst && StretchRectsMeet(S, R) && src->m_pSection) {
    // Reading and writing one buffer: the source is read from a duplicate of its rectangle.
    VekZTccbSection* section = src->m_pSection;
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    VekZTccb* copy = section->DupTccb(S, src, 0, -1, 0, nullptr);
    if (!copy) return VEKZ_ERR_TCCB_CREATE;
    const int16_t st = StretchSample(copy, dst, R, m, mode, optimize, blend);
    section->DisposeTccb(copy);
    return st;
  }
  const int64_t ox = m.GetIntOffsetX(), oy = m.GetIntOffsetY();
  const int32_t g = m.GetInverse16();
  const int64_t sw = int64_t{S.right} - S.left, sh = int64_t{S.bottom} - S.top;
  const int64_t rw = int64_t{R.right} - R.left;
  const auto clampTo = [](int64_t v, int64_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
  VekZTccbSequential* reader = src->BeginSequentialAccess(S, 0);
  VekZTccbSequential* writer = dst->BeginSequentialAccess(R, 1, optimize, 0, mode, nullptr, blend);
  // Source columns of the destination columns, and the line written.
  auto* columns = new (std::nothrow) int32_t[static_cast<size_t>(rw)];
  auto* line = new (std::nothrow) uint32_t[static_cast<size_t>(rw)];
  int16_t st = (reader && writer) ? 0 : static_cast<int16_t>(VEKZ_ERR_TCCB_LINE_ACCESS);
  if (st == 0 && (!columns || !line)) st = VEKZ_ERR_NO_MEMORY;
  if (st == 0)
    for (int64_t x = 0; x < rw; ++x)
      columns[x] = static_cast<int32_t>(clampTo(VekZMapping2::MapFixed(R.left + x - ox, g) - int64_t{S.left}, sw));
  const uint32_t* current = nullptr;
  int64_t currentLine = -1;
  for (int64_t y = R.top; st == 0 && y < R.bottom; ++y) {
    const int64_t sy = clampTo(VekZMapping2::MapFixed(y - oy, g) - int64_t{S.top}, sh);
    if (sy != currentLine) {
      // The reader only moves forward; lines between are skipped unread.
      if (sy > currentLine + 1) reader->SkipLine(static_cast<int32_t>(sy - currentLine - 1));
      current = reinterpret_cast<const uint32_t*>(reader->GetLine());
      currentLine = sy;
      if (!current) {
        st = VEKZ_ERR_TCCB_LINE_ACCESS;
        break;
      }
    }
    for (int64_t x = 0; x < rw; ++x) line[x] = current[columns[x]];
    st = writer->SetLine(line);
  }
  delete[] columns;
  delete[] line;
  src->EndSequentialAccess(reader);
  const int16_t ended = dst->EndSequentialAccess(writer);
  if (st == 0) st = ended;
  dst->UpdateValidRect(R);
  return st;
}

int16_t VekZTccbTools::StretchTransferExInternal(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& R,
                                                 const VekZMapping2* mapping, int32_t method, int32_t quality) {
  if (!src || !dst) return -1;
  if (int64_t{R.right} - R.left <= 0 || int64_t{R.bottom} - R.top <= 0) return 0;
  if (method != ALPHABLEND_MASK) {
    if (!mapping) return BlockTransferEx(src, R, dst, _VEKZPOINT{R.left, R.top}, method, quality);
    if (mapping->GetFactor16() == 65536) {
      const int64_t ox = mapping->GetIntOffsetX(), oy = mapping->GetIntOffsetY();
      const int64_t l = R.left - ox, t = R.top - oy, r = R.right - ox, b = R.bottom - oy;
      if (l < INT32_MIN || t < INT32_MIN || r > INT32_MAX || b > INT32_MAX) return VEKZ_ERR_TCCB_LINE_ACCESS;
      const _VEKZRECT S{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
      return BlockTransferEx(src, S, dst, _VEKZPOINT{R.left, R.top}, method, quality);
    }
  }
  static const VekZMapping2 identity;
  const uint32_t mode = method == ALPHABLEND_COPY ? 0x11u
                        : method == ALPHABLEND_COLOR ? 0x02u
                        : method == ALPHABLEND_OVER  ? 0x33u
                                                     : 0x60u;
  return StretchSample(src, dst, R, mapping ? *mapping : identity, mode, 0, nullptr);
}

int16_t VekZTccbTools::StretchTransferEx(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& R, const VekZMapping2* mapping,
                                         int32_t method, int32_t quality, VekZColorBlend* blend) {
  if (!src || !dst) return -1;
  if (int64_t{R.right} - R.left <= 0 || int64_t{R.bottom} - R.top <= 0) return 0;
  if ((method != ALPHABLEND_COLOR && method != ALPHABLEND_OVER) || !blend)
    return StretchTransferExInternal(src, dst, R, mapping, method, quality);
  static const VekZMapping2 identity;
  return StretchSample(src, dst, R, mapping ? *mapping : identity, 0x55, 1, blend);
}
