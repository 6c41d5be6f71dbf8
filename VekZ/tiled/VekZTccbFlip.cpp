// Flips in place and pixel exchange between tiled buffers and bitmaps, packed RGB rows and
// 64-bit buffers converted to 32 bits.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "VekZBuffer.h"
#include "VekZColorConvert.h"
#include "VekZDIB.h"
#include "VekZRect.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbCursor.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"

namespace {

// The rectangle given, else the buffer's valid rectangle.
_VEKZRECT FlipRect(VekZTccb* tccb, const _VEKZRECT* rect) { return rect ? *rect : tccb->GetValidRect(); }

// Rectangles of at least this many pixels convert through channel tables (65536 entries
// each, made once per call).
constexpr int64_t kConvertTableMinPixels = 131072;

// The mirror of [lo, hi) along one axis cut into pairs of pieces that each lie in one block
// of `size` pixels along that axis: visit(a, b, k) swaps position a + i with b - i for
// i < k. 0 or the first status visit returns.
template <class Visit>
int16_t FlipPieces(int32_t lo, int32_t hi, int32_t size, Visit&& visit) {
  const int64_t mid = lo + (int64_t{hi} - lo) / 2, sum = int64_t{lo} + hi - 1;
  for (int64_t a = lo; a < mid;) {
    const int64_t b = sum - a;
    const int64_t aEnd = (int64_t{VekZTccbFloorDiv(static_cast<int32_t>(a), size)} + 1) * size;
    const int64_t bStart = int64_t{VekZTccbFloorDiv(static_cast<int32_t>(b), size)} * size;
    const int64_t k = std::min({aEnd - a, b - bStart + 1, mid - a});
    if (const int16_t st = visit(static_cast<int32_t>(a), static_cast<int32_t>(b), k)) return st;
    a += k;
  }
  return 0;
}

// Swaps the k 4-byte pixels from a with those from b backwards (b, b - 1, ...); non-zero
// when any pair differed.
uint32_t FlipSwapReversed(unsigned char* a, unsigned char* b, int64_t k) {
  uint32_t diff = 0;
  int64_t i = 0;
#if defined(__SSE2__)
  // Four pixels from each end at a time, each group reversed.
  __m128i differs = _mm_setzero_si128();
  for (; i + 4 <= k; i += 4) {
    unsigned char* pa = a + i * 4;
    unsigned char* pb = b - i * 4 - 12;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb));
    const __m128i yr = _mm_shuffle_epi32(y, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pa), yr);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pb), _mm_shuffle_epi32(x, 0x1B));
    differs = _mm_or_si128(differs, _mm_xor_si128(x, yr));
  }
  diff = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(differs, _mm_setzero_si128())) != 0xFFFF);
#endif
  for (; i < k; ++i) {
    uint32_t x, y;
    std::memcpy(&x, a + i * 4, 4);
    std::memcpy(&y, b - i * 4, 4);
    std::memcpy(a + i * 4, &y, 4);
    std::memcpy(b - i * 4, &x, 4);
    diff |= x ^ y;
  }
  return diff;
}

// Swaps n 4-byte pixels between a and b; non-zero when any pair differed.
uint32_t FlipSwapRow(unsigned char* a, unsigned char* b, int64_t n) {
  uint32_t diff = 0;
  int64_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time.
  __m128i differs = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    __m128i* pa = reinterpret_cast<__m128i*>(a + i * 4);
    __m128i* pb = reinterpret_cast<__m128i*>(b + i * 4);
    const __m128i x = _mm_loadu_si128(pa);
    const __m128i y = _mm_loadu_si128(pb);
    _mm_storeu_si128(pa, y);
    _mm_storeu_si128(pb, x);
    differs = _mm_or_si128(differs, _mm_xor_si128(x, y));
  }
  diff = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(differs, _mm_setzero_si128())) != 0xFFFF);
#endif
  for (; i < n; ++i) {
    uint32_t x, y;
    std::memcpy(&x, a + i * 4, 4);
    std::memcpy(&y, b + i * 4, 4);
    std::memcpy(a + i * 4, &y, 4);
    std::memcpy(b + i * 4, &x, 4);
    diff |= x ^ y;
  }
  return diff;
}

// Swaps the rows of a piece pair of the flip: rows pixels from a and b, down the blocks,
// by swap(a, b). The blocks are given back modified only when something moved.
template <class Swap>
int16_t FlipPair(VekZTccbCursor* cursor, int32_t ax, int32_t ay, int32_t bx, int32_t by, int64_t rows,
                 int64_t aStep, int64_t bStep, Swap&& swap) {
  unsigned char *pa, *pb;
  int16_t st = cursor->Reach(ax, ay, &pa);
  if (st == 0) st = cursor->Reach(bx, by, &pb);
  if (st) return st;
  uint32_t diff = 0;
  for (int64_t i = 0; i < rows; ++i, pa += aStep, pb += bStep) diff |= swap(pa, pb);
  if (diff) {
    cursor->Reach(ax, ay, &pa, nullptr, true);
    cursor->Reach(bx, by, &pb, nullptr, true);
  }
  return 0;
}

// Merges equal pages of the buffer's blocks in rect, section before buffer (the one lock
// order).
void FlipMergePages(VekZTccb* tccb, const _VEKZRECT& rect) {
  VekZTccbSection* section = tccb->m_pSection;
  if (!section) return;
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  VekZStBlock<VekZBlockSemaphore> lock(tccb->GetLock());
  section->Optimize(tccb, nullptr, &rect, 1, 0, nullptr, nullptr);
}

}  // namespace

int16_t VekZTccbTools::FlipHorizontal(VekZTccb* tccb, const _VEKZRECT* rect) {
  if (!tccb) return -1;
  const _VEKZRECT r = FlipRect(tccb, rect);
  if (VekZRect::IsEmpty(r)) return -1;
  // Pixels are swapped as 4 bytes: a wider pixel would be torn.
  if (tccb->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  VekZTccbSection* section = tccb->m_pSection;
  if (section) section->PrepareVirtualMemory(r, 4);
  tccb->UpdateValidRect(r);
  // Block row by block row, each piece of a row swapped with its mirror piece over the rows
  // of the block row: every block is locked once per block row. Then, as the line writer
  // with page merging does, equal pages of the block row are merged, and at the end those of
  // the rectangle.
  int16_t st = 0;
  VekZTccbCursor cursor(tccb, true);
  const int32_t W = cursor.BlockWidth(), H = cursor.BlockHeight();
  const int64_t rowBytes = cursor.RowBytes();
  for (int64_t y0 = r.top; st == 0 && y0 < r.bottom;) {
    const int32_t row = VekZTccbFloorDiv(static_cast<int32_t>(y0), H);
    const int64_t y1 = std::min<int64_t>(r.bottom, (int64_t{row} + 1) * H);
    const int32_t y = static_cast<int32_t>(y0);
    st = FlipPieces(r.left, r.right, W, [&](int32_t a, int32_t b, int64_t k) {
      return FlipPair(&cursor, a, y, b, y, y1 - y0, rowBytes, rowBytes,
                      [k](unsigned char* pa, unsigned char* pb) { return FlipSwapReversed(pa, pb, k); });
    });
    const int16_t released = cursor.Release();
    if (st == 0) st = released;
    const int32_t c0 = VekZTccbFloorDiv(r.left, W), c1 = VekZTccbFloorDiv(r.right - 1, W) + 1;
    if (st == 0) FlipMergePages(tccb, _VEKZRECT{c0 * W, row * H, c1 * W, (row + 1) * H});
    y0 = y1;
  }
  FlipMergePages(tccb, r);
  return st;
}

int16_t VekZTccbTools::FlipVertical(VekZTccb* tccb, const _VEKZRECT* rect) {
  if (!tccb) return -1;
  const _VEKZRECT r = FlipRect(tccb, rect);
  if (VekZRect::IsEmpty(r)) return -1;
  if (tccb->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  // Block column by block column, each piece of the column swapped row for row with its
  // mirror piece: every block is locked once per block column.
  VekZTccbCursor cursor(tccb, true);
  const int32_t W = cursor.BlockWidth();
  const int64_t rowBytes = cursor.RowBytes();
  int16_t st = 0;
  for (int64_t x0 = r.left; st == 0 && x0 < r.right;) {
    const int64_t x1 = std::min<int64_t>(r.right, (int64_t{VekZTccbFloorDiv(static_cast<int32_t>(x0), W)} + 1) * W);
    const int32_t x = static_cast<int32_t>(x0);
    const int64_t n = x1 - x0;
    st = FlipPieces(r.top, r.bottom, cursor.BlockHeight(), [&](int32_t a, int32_t b, int64_t k) {
      return FlipPair(&cursor, x, a, x, b, k, rowBytes, -rowBytes,
                      [n](unsigned char* pa, unsigned char* pb) { return FlipSwapRow(pa, pb, n); });
    });
    x0 = x1;
  }
  const int16_t released = cursor.Release();
  if (st == 0) st = released;
  // Every line but the middle one of an odd height is written.
  if (st == 0 && VekZRect::Height(r) > 1) tccb->UpdateValidRect(r);
  return st;
}

int16_t VekZTccbTools::ReadDIB(const VekZDIB* dib, VekZTccb* tccb, uint8_t alpha) {
  if (!tccb) return -1;
  if (tccb->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  if (!dib) return VEKZ_ERR_TCCB_LINE_ACCESS;
  const int32_t width = dib->GetWidth(), height = dib->GetLineCount();
  const _VEKZRECT r{0, 0, width, height};
  VekZTccbSequential* writer = tccb->BeginSequentialAccess(r, 1, 0, 0, 0x11);
  if (!writer) return VEKZ_ERR_TCCB_LINE_ACCESS;
  std::vector<tagVEK_WRGBQUAD> line;
  try {
    line.assign(static_cast<size_t>(width), tagVEK_WRGBQUAD{255, 255, 255, 255});
  } catch (const std::bad_alloc&) {
    tccb->EndSequentialAccess(writer);
    return VEKZ_ERR_TCCB_LINE_ACCESS;
  }
  int16_t st = 0;
  for (int32_t y = 0; st == 0 && y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const tagVEK_WRGBQUAD q = dib->GetPixel(x, y);
      tagVEK_WRGBQUAD& p = line[static_cast<size_t>(x)];
      p.rgbBlue = q.rgbBlue;
      p.rgbGreen = q.rgbGreen;
      p.rgbRed = q.rgbRed;
      if (alpha) p.rgbReserved = q.rgbReserved;
    }
    st = writer->SetLine(line.data());
  }
  const int16_t end = tccb->EndSequentialAccess(writer);
  if (st == 0) st = end;
  if (st) return st;
  tccb->UpdateValidRect(r);
  return 0;
}

int16_t VekZTccbTools::WriteDIB(VekZTccb* tccb, VekZDIB* dib, const _VEKZRECT* rect, const _VEKZPIXEL32* background,
                                uint8_t alpha) {
  if (!tccb || !dib) return -1;
  const _VEKZPIXEL32 bg = background ? *background : _VEKZPIXEL32{255, 255, 255, 255};
  if (tccb->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  const _VEKZRECT r = FlipRect(tccb, rect);
  VekZTccbSequential* reader = tccb->BeginSequentialAccess(r, 0, 0, 0, 0x11);
  if (!reader) return VEKZ_ERR_TCCB_LINE_ACCESS;
  const int64_t width = VekZRect::Width(r), height = VekZRect::Height(r);
  // A bitmap that cannot be made is a failure, not an empty success.
  if (width > INT32_MAX || height > INT32_MAX ||
      !dib->Create(static_cast<int32_t>(width), -static_cast<int32_t>(height), 32 | VekZDIB::kNoMasks)) {
    tccb->EndSequentialAccess(reader);
    return VEKZ_ERR_NO_MEMORY;
  }
  for (int32_t y = 0; y < height; ++y) {
    const unsigned char* in = reader->GetLine();
    if (!in) {
      reader->SkipLine(1);
      continue;
    }
    unsigned char* out = dib->GetLineAddress(y);
    if (!out) continue;
    for (int64_t x = 0; x < width; ++x, in += 4, out += 4) {
      if (alpha) {
        std::memcpy(out, in, 4);
      } else {
        const unsigned char* c = in[3] != 0 ? in : reinterpret_cast<const unsigned char*>(&bg);
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[2];
        out[3] = 255;
      }
    }
  }
  tccb->EndSequentialAccess(reader);
  return 0;
}

std::atomic<bool> VekZTccbTools::s_bPackedRgbLanes{true};

namespace {

// Red, green, blue out of count pixels of blue, green, red, alpha bytes (4) or words (8).
void PackRgbPixels(const unsigned char* in, unsigned char* dst, int64_t count, int32_t bpp) {
  if (bpp == 4) {
    for (int64_t x = 0; x < count; ++x) {
      dst[x * 3] = in[x * 4 + 2];
      dst[x * 3 + 1] = in[x * 4 + 1];
      dst[x * 3 + 2] = in[x * 4];
    }
  } else {
    for (int64_t x = 0; x < count; ++x) {
      std::memcpy(dst + x * 6, in + x * 8 + 4, 2);
      std::memcpy(dst + x * 6 + 2, in + x * 8 + 2, 2);
      std::memcpy(dst + x * 6 + 4, in + x * 8, 2);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same in steps of 32 source bytes: each half's pixels reordered within the half, the two
// halves' 12 bytes joined, 32 bytes stored of which the 24 kept are the step's. Steps run while
// the 8 bytes past them lie in the row; the rest goes pixel by pixel. Returns the pixels done.
__attribute__((target("avx2"))) int64_t PackRgbPixelsAvx2(const unsigned char* in, unsigned char* dst, int64_t count,
                                                          int32_t bpp) {
  const __m256i order =
      bpp == 4 ? _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14,
                                  13, 12, -1, -1, -1, -1)
               : _mm256_setr_epi8(4, 5, 2, 3, 0, 1, 12, 13, 10, 11, 8, 9, -1, -1, -1, -1, 4, 5, 2, 3, 0, 1, 12, 13, 10,
                                  11, 8, 9, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const int64_t step = 32 / bpp;
  // A step's 32-byte store ends 8 bytes past its own 24: it stays inside the row while
  // (x + step) * out + 8 <= count * out.
  const int64_t out = 3 * (bpp / 4);
  int64_t x = 0;
  for (; (x + step) * out + 8 <= count * out; x += step) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x * bpp));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), join);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x * out), packed);
  }
  return x;
}
#endif

}  // namespace

int16_t VekZTccbTools::MakeRGBPixelBuffer(VekZTccb* tccb, VekZBuffer<unsigned char>* bytes, const _VEKZRECT* rect) {
  if (!tccb || !bytes) return -1;
  const _VEKZRECT r = FlipRect(tccb, rect);
  const int32_t bpp = tccb->m_BytesPerPixel;
  const int32_t out = bpp == 4 ? 3 : bpp == 8 ? 6 : 0;
  if (out == 0) return -1;
  // Sizes in 64 bits: a product wrapped past 32 bits would allocate too little.
  const int64_t width = VekZRect::Width(r), height = VekZRect::Height(r);
  if (width <= 0 || height <= 0) return -1;
  const int64_t total = width * height * out;
  if (total > INT32_MAX) return -1;
  unsigned char* dst = bytes->Alloc(static_cast<int32_t>(total), 1);
  if (!dst) return -1;
  VekZTccbSequential* reader = tccb->BeginSequentialAccess(r, 0, 0, 0, 0x11);
  if (!reader) {
    bytes->DeleteFunc();
    return VEKZ_ERR_TCCB_LINE_ACCESS;
  }
#if defined(__x86_64__) || defined(__i386__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  const bool lanes = s_avx2 && s_bPackedRgbLanes.load(std::memory_order_relaxed);
#endif
  for (int64_t y = 0; y < height; ++y, dst += width * out) {
    const unsigned char* in = reader->GetLine();
    if (!in) {
      reader->SkipLine(1);
      continue;
    }
    int64_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (lanes) done = PackRgbPixelsAvx2(in, dst, width, bpp);
#endif
    PackRgbPixels(in + done * bpp, dst + done * out, width - done, bpp);
  }
  tccb->EndSequentialAccess(reader);
  return 0;
}

int16_t VekZTccbTools::TransferRGBPixelBufferToTccb(VekZTccb* tccb, const VekZBuffer<unsigned char>* bytes,
                                                    int32_t width, int32_t height) {
  if (!tccb || !bytes || !bytes->GetPtr()) return -1;
  const int32_t bpp = tccb->m_BytesPerPixel;
  const int32_t in = bpp == 4 ? 3 : bpp == 8 ? 6 : 0;
  if (in == 0) return -1;
  // In 64 bits, so that a wrapped product cannot pass the size check.
  const int64_t total = int64_t{width} * height * in;
  if (width <= 0 || height <= 0 || total <= 0 || bytes->GetCount() < total) return -1;
  std::vector<unsigned char> line;
  try {
    line.resize(static_cast<size_t>(width) * static_cast<size_t>(bpp));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  VekZTccbSequential* writer = tccb->BeginSequentialAccess(_VEKZRECT{0, 0, width, height}, 1, 1, 0, 0x11);
  if (!writer) return VEKZ_ERR_TCCB_LINE_ACCESS;
  const unsigned char* src = bytes->GetPtr();
  for (int64_t y = 0; y < height; ++y, src += int64_t{width} * in) {
    unsigned char* d = line.data();
    if (bpp == 4) {
      for (int64_t x = 0; x < width; ++x, d += 4) {
        d[0] = src[x * 3 + 2];
        d[1] = src[x * 3 + 1];
        d[2] = src[x * 3];
        d[3] = 255;
      }
    } else {
      for (int64_t x = 0; x < width; ++x, d += 8) {
        std::memcpy(d, src + x * 6 + 4, 2);
        std::memcpy(d + 2, src + x * 6 + 2, 2);
        std::memcpy(d + 4, src + x * 6, 2);
        d[6] = 0xFF;
        d[7] = 0xFF;
      }
    }
    writer->SetLine(line.data());
  }
  tccb->EndSequentialAccess(writer);
  return 0;
}

int16_t VekZTccbTools::Convert64to32(VekZTccb* dst, VekZTccb* src, const _VEKZRECT& rect,
                                     const VekZColorConvert* convert, _VEKZRECT* done) {
  if (!dst || !src || !convert || src->m_BytesPerPixel != 8 || dst->m_BytesPerPixel != 4) return -1;
  if (rect.right <= rect.left && rect.bottom <= rect.top) return -1;
  _VEKZRECT r = rect;
  if (done) {
    // Whole blocks of both buffers, so that every block the conversion touches is whole.
    auto down = [](int32_t v, int32_t size) { return int64_t{VekZTccbFloorDiv(v, size)} * size; };
    auto up = [](int32_t v, int32_t size) { return (int64_t{VekZTccbFloorDiv(v - 1, size)} + 1) * size; };
    const int64_t l = std::min(down(rect.left, src->m_BlockWidth), down(rect.left, dst->m_BlockWidth));
    const int64_t t = std::min(down(rect.top, src->m_BlockHeight), down(rect.top, dst->m_BlockHeight));
    const int64_t rr = std::max(up(rect.right, src->m_BlockWidth), up(rect.right, dst->m_BlockWidth));
    const int64_t b = std::max(up(rect.bottom, src->m_BlockHeight), up(rect.bottom, dst->m_BlockHeight));
    if (rr <= l || b <= t || l < INT32_MIN || t < INT32_MIN || rr > INT32_MAX || b > INT32_MAX)
      r = _VEKZRECT{0, 0, 0, 0};
    else
      r = _VEKZRECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(rr), static_cast<int32_t>(b)};
  }
  // Widened to nothing (a rectangle empty one way, or one the widening could not hold):
  // nothing to convert, and done says so.
  if (done && (r.right <= r.left || r.bottom <= r.top)) {
    *done = r;
    return 0;
  }
  if (r.right <= r.left || r.bottom <= r.top) return VEKZ_ERR_TCCB_LINE_ACCESS;
  std::vector<_VEKZPIXEL32> scratch;
  std::vector<uint8_t> tables;
  const int64_t pixels = VekZRect::Width(r) * VekZRect::Height(r);
  try {
    scratch.resize(static_cast<size_t>(std::min(src->m_BlockWidth, dst->m_BlockWidth)));
    // A large rectangle converts its channels through tables of every 16-bit value, made
    // by the converter itself: the same bytes, at a fraction of the cost.
    if (convert->IsPerChannel() && pixels >= kConvertTableMinPixels) tables.resize(4 * size_t{65536});
  } catch (const std::bad_alloc&) {
    return VEKZ_ERR_NO_MEMORY;
  }
  for (uint32_t v = 0; v < 65536 && !tables.empty(); ++v) {
    const uint16_t c = static_cast<uint16_t>(v);
    const _VEKZPIXEL32 p = convert->ConvertTo32(_VEKZPIXEL64{c, c, c, c});
    tables[v] = p.b;
    tables[65536 + v] = p.g;
    tables[2 * 65536 + v] = p.r;
    tables[3 * 65536 + v] = p.a;
  }
  if (dst->m_pSection) dst->m_pSection->PrepareVirtualMemory(r, 4);
  dst->UpdateValidRect(r);
  // Pieces that lie in one block of each buffer, row band by row band: every block is locked
  // once per band, and a band spans one block row of each buffer.
  int16_t st = 0;
  {
    VekZTccbCursor in(src, false), out(dst, true);
    auto next = [](int64_t v, int32_t size) {
      return (int64_t{VekZTccbFloorDiv(static_cast<int32_t>(v), size)} + 1) * size;
    };
    for (int64_t y0 = r.top; st == 0 && y0 < r.bottom;) {
      const int64_t y1 = std::min({int64_t{r.bottom}, next(y0, src->m_BlockHeight), next(y0, dst->m_BlockHeight)});
      for (int64_t x0 = r.left; st == 0 && x0 < r.right;) {
        const int64_t x1 = std::min({int64_t{r.right}, next(x0, src->m_BlockWidth), next(x0, dst->m_BlockWidth)});
        const int32_t n = static_cast<int32_t>(x1 - x0);
        unsigned char *ps, *pd;
        st = in.Reach(static_cast<int32_t>(x0), static_cast<int32_t>(y0), &ps);
        if (st == 0) st = out.Reach(static_cast<int32_t>(x0), static_cast<int32_t>(y0), &pd);
        uint8_t changed = 0;
        for (int64_t y = y0; st == 0 && y < y1; ++y, ps += in.RowBytes(), pd += out.RowBytes()) {
          if (tables.empty()) {
            st = convert->ConvertTo32(scratch.data(), reinterpret_cast<const _VEKZPIXEL64*>(ps), n);
          } else {
            for (int32_t i = 0; i < n; ++i) {
              uint16_t c[4];
              std::memcpy(c, ps + i * 8, 8);
              scratch[static_cast<size_t>(i)] = _VEKZPIXEL32{tables[c[0]], tables[65536 + c[1]],
                                                             tables[2 * 65536 + c[2]], tables[3 * 65536 + c[3]]};
            }
          }
          if (st == 0) changed |= VekZTccb::TransferPixelBlock(pd, scratch.data(), n, 0x11, 4, nullptr, nullptr);
        }
        if (changed) out.Reach(static_cast<int32_t>(x0), static_cast<int32_t>(y0), &pd, nullptr, true);
        x0 = x1;
      }
      y0 = y1;
    }
    const int16_t released = out.Release();
    if (st == 0) st = released;
  }
  // Equal pages of the rectangle merged, as the line writer with page merging does.
  FlipMergePages(dst, r);
  if (st == 0 && done) *done = r;
  return st;
}
