#include "VekZTccbPixelsIO.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekZStatus.h"
#include "VekZStreamCopy.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct Steps {
  int32_t sx, sy, rx, ry;
};

// Pixel and run steps of the orientations 1 to 8.
constexpr Steps kSteps[9] = {{0, 0, 0, 0},  {1, 0, 0, 1},  {-1, 0, 0, 1}, {-1, 0, 0, -1}, {1, 0, 0, -1},
                             {0, 1, 1, 0},  {0, 1, -1, 0}, {0, -1, -1, 0}, {0, -1, 1, 0}};

inline int32_t Mod(int32_t a, int32_t b) { return a - VekZTccbFloorDiv(a, b) * b; }

// count pixels of type T between a block, stepping by `step` bytes, and packed caller pixels.
template <class T, bool kToBlock>
inline void StridedCopy(unsigned char* block, const unsigned char* caller, int32_t count, int32_t step) {
  for (int32_t i = 0; i < count; ++i, block += step, caller += sizeof(T)) {
    T v;
    if (kToBlock) {
      std::memcpy(&v, caller, sizeof(T));
      std::memcpy(block, &v, sizeof(T));
    } else {
      std::memcpy(&v, block, sizeof(T));
      std::memcpy(const_cast<unsigned char*>(caller), &v, sizeof(T));
    }
  }
}

// A transpose between a block column and the batch: pixel (i, p) of the block lies at
// block + i * step + p * shift, and at batch + p * runBytes + i * B in the batch (run p,
// pixel i). Moved in tiles of 4 x 4 (4-byte pixels) or 2 x 2 (8-byte pixels) through
// vector registers where the processor has them, so that each load and store carries a
// whole tile row instead of one pixel; the edges of the rectangle go pixel by pixel.
template <class T, bool kToBlock>
inline void PixelsIOMovePixel(unsigned char* block, unsigned char* batch) {
  T v;
  if (kToBlock) {
    std::memcpy(&v, batch, sizeof(T));
    std::memcpy(block, &v, sizeof(T));
  } else {
    std::memcpy(&v, block, sizeof(T));
    std::memcpy(batch, &v, sizeof(T));
  }
}

template <class T, bool kToBlock>
void PixelsIOTransposeEdges(unsigned char* block, unsigned char* batch, int32_t count, int32_t runs, int32_t step,
                            int32_t shift, size_t runBytes, int32_t doneCount, int32_t doneRuns) {
  // Runs past doneRuns, whole; then pixels past doneCount of the first doneRuns runs.
  for (int32_t p = doneRuns; p < runs; ++p) {
    unsigned char* b = block + static_cast<ptrdiff_t>(p) * shift;
    unsigned char* c = batch + static_cast<size_t>(p) * runBytes;
    for (int32_t i = 0; i < count; ++i, b += step, c += sizeof(T)) PixelsIOMovePixel<T, kToBlock>(b, c);
  }
  for (int32_t p = 0; p < doneRuns; ++p) {
    unsigned char* b = block + static_cast<ptrdiff_t>(p) * shift + static_cast<ptrdiff_t>(doneCount) * step;
    unsigned char* c = batch + static_cast<size_t>(p) * runBytes + static_cast<size_t>(doneCount) * sizeof(T);
    for (int32_t i = doneCount; i < count; ++i, b += step, c += sizeof(T)) PixelsIOMovePixel<T, kToBlock>(b, c);
  }
}

template <class T, bool kToBlock>
void PixelsIOTranspose(unsigned char* block, unsigned char* batch, int32_t count, int32_t runs, int32_t step,
                       int32_t shift, size_t runBytes) {
#if defined(__SSE2__)
  if (shift == static_cast<int32_t>(sizeof(T)) || shift == -static_cast<int32_t>(sizeof(T))) {
    constexpr int32_t N = 16 / sizeof(T);  // tile side
    const bool reversed = shift < 0;
    const int32_t tileCount = count - count % N, tileRuns = runs - runs % N;
    for (int32_t p0 = 0; p0 < tileRuns; p0 += N) {
      // The lowest address of the N runs p0 .. p0 + N - 1 in a block row.
      unsigned char* b = block + static_cast<ptrdiff_t>(reversed ? p0 + N - 1 : p0) * shift;
      unsigned char* c = batch + static_cast<size_t>(p0) * runBytes;
      for (int32_t i0 = 0; i0 < tileCount; i0 += N, b += static_cast<ptrdiff_t>(N) * step, c += 16) {
        __m128i r[N];
        if (!kToBlock) {
          for (int32_t k = 0; k < N; ++k) {
            r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + static_cast<ptrdiff_t>(k) * step));
            if (reversed) r[k] = _mm_shuffle_epi32(r[k], sizeof(T) == 4 ? 0x1B : 0x4E);
          }
        } else {
          for (int32_t k = 0; k < N; ++k)
            r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + static_cast<size_t>(k) * runBytes));
        }
        // Rows become columns.
        if constexpr (sizeof(T) == 4) {
          const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
          const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
          r[0] = _mm_unpacklo_epi64(t0, t1);
          r[1] = _mm_unpackhi_epi64(t0, t1);
          r[2] = _mm_unpacklo_epi64(t2, t3);
          r[3] = _mm_unpackhi_epi64(t2, t3);
        } else {
          const __m128i t0 = _mm_unpacklo_epi64(r[0], r[1]), t1 = _mm_unpackhi_epi64(r[0], r[1]);
          r[0] = t0;
          r[1] = t1;
        }
        if (!kToBlock) {
          for (int32_t k = 0; k < N; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + static_cast<size_t>(k) * runBytes), r[k]);
        } else {
          for (int32_t k = 0; k < N; ++k) {
            if (reversed) r[k] = _mm_shuffle_epi32(r[k], sizeof(T) == 4 ? 0x1B : 0x4E);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + static_cast<ptrdiff_t>(k) * step), r[k]);
          }
        }
      }
    }
    PixelsIOTransposeEdges<T, kToBlock>(block, batch, count, runs, step, shift, runBytes, tileCount, tileRuns);
    return;
  }
#endif
  PixelsIOTransposeEdges<T, kToBlock>(block, batch, count, runs, step, shift, runBytes, 0, 0);
}

// count bytes from src to dst; with inline set, the 16-byte pieces by moves in line instead
// of a call (a block's row is a few cache lines, and the call costs as much as the moves).
inline void PixelsIORunCopy(unsigned char* dst, const unsigned char* src, size_t count, bool inline_) {
#if defined(__SSE2__)
  if (inline_) {
    const size_t moved = VekZCopyPieces<false>(dst, src, count, true);
    if (moved == count) return;
    dst += moved;
    src += moved;
    count -= moved;
  }
#else
  (void)inline_;
#endif
  std::memcpy(dst, src, count);
}

// The bytes at block of the row rowsAhead below `row` (the row a run is copied from) are asked
// for; at a block's first row, those of every row up to it. Nothing past the block's last row.
inline void PixelsIOPrefetchRows(const unsigned char* block, int32_t row, int32_t height, size_t rowBytes,
                                 int32_t rowsAhead, size_t bytes) {
#if defined(__SSE2__)
  const int32_t last = std::min(height - 1, row + rowsAhead);
  for (int32_t y = row == 0 ? 1 : last; y <= last && y > row; ++y) {
    const char* p = reinterpret_cast<const char*>(block) + static_cast<size_t>(y - row) * rowBytes;
    for (size_t off = 0; off < bytes; off += 64) _mm_prefetch(p + off, _MM_HINT_T0);
    _mm_prefetch(p + bytes - 1, _MM_HINT_T0);
  }
#else
  (void)block, (void)row, (void)height, (void)rowBytes, (void)rowsAhead, (void)bytes;
#endif
}

// Rows a reader asks for ahead of the one it copies.
constexpr int32_t kPixelsIORowsAhead = 2;

}  // namespace

std::atomic<uint8_t> VekZTccbPixelsIO::m_sInlineRunCopies{1};
std::atomic<uint8_t> VekZTccbPixelsIO::m_sStagePrefetchInStep{1};

VekZTccbPixelsIO::~VekZTccbPixelsIO() { EndAccess(nullptr); }

int16_t VekZTccbPixelsIO::BeginAccess(VekZTccb* tccb, int32_t x, int32_t y, int32_t n, int32_t orientation,
                                      uint8_t write, uint8_t whole) {
  if (m_pTccb) EndAccess(nullptr);
  m_AccessRect = _VEKZRECT{0, 0, 0, 0};
  if (!tccb || n <= 0) return -1;
  m_pTccb = tccb;
  m_BlockWidth = tccb->m_BlockWidth;
  m_BlockHeight = tccb->m_BlockHeight;
  m_BytesPerPixel = tccb->m_BytesPerPixel;
  m_RunLength = n;
  m_X = x;
  m_Y = y;
  m_bWrite = write;
  m_bWhole = whole;
  m_Touched = _VEKZRECT{0, 0, 0, 0};
  if (orientation < 1 || orientation > 8) {
    EndAccess(nullptr);
    return -1;
  }
  const Steps& s = kSteps[orientation];
  m_StepX = s.sx;
  m_StepY = s.sy;
  m_RunStepX = s.rx;
  m_RunStepY = s.ry;
  m_ByteStep = (s.sy * m_BlockWidth + s.sx) * m_BytesPerPixel;
  const bool horizontal = s.sx != 0;
  const int32_t size = horizontal ? m_BlockWidth : m_BlockHeight;
  const int64_t start = horizontal ? x : y;
  const int32_t step = horizontal ? s.sx : s.sy;
  const int64_t end64 = start + static_cast<int64_t>(n - 1) * step;
  const int32_t end = static_cast<int32_t>(std::clamp<int64_t>(end64, INT32_MIN, INT32_MAX));
  const int32_t o = Mod(static_cast<int32_t>(start), size);
  if (step > 0) {
    m_BlocksPerRun = VekZTccbFloorDiv(end, size) - VekZTccbFloorDiv(static_cast<int32_t>(start), size) + 1;
    m_FirstCount = size - o;
    m_LastCount = Mod(end, size) + 1;
  } else {
    m_BlocksPerRun = VekZTccbFloorDiv(static_cast<int32_t>(start), size) - VekZTccbFloorDiv(end, size) + 1;
    m_FirstCount = o + 1;
    m_LastCount = size - Mod(end, size);
  }
  m_MiddleCount = size;
  if (n < m_FirstCount) {
    m_FirstCount = n;
    m_MiddleCount = 0;
    m_LastCount = 0;
  }
  return 0;
}

int16_t VekZTccbPixelsIO::BeginAccess(VekZTccb* tccb, int32_t orientation, uint8_t write, const _VEKZRECT* rect,
                                      uint8_t whole) {
  m_AccessRect = _VEKZRECT{0, 0, 0, 0};
  if (!tccb) return -1;
  const _VEKZRECT r = rect ? *rect : tccb->GetValidRect();
  if (r.left >= r.right || r.top >= r.bottom) return -1;
  const _VEKZRECT inside = tccb->CalcBlockAddressInsideRect(r);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  int32_t x, y, n;
  switch (orientation) {
    case 1: x = r.left, y = r.top, n = w; break;
    case 2: x = r.right - 1, y = r.top, n = w; break;
    case 3: x = r.right - 1, y = r.bottom - 1, n = w; break;
    case 4: x = r.left, y = r.bottom - 1, n = w; break;
    case 5: x = r.left, y = r.top, n = h; break;
    case 6: x = r.right - 1, y = r.top, n = h; break;
    case 7: x = r.right - 1, y = r.bottom - 1, n = h; break;
    case 8: x = r.left, y = r.bottom - 1, n = h; break;
    default: return -1;
  }
  const bool wasOpen = m_pTccb != nullptr;
  int16_t st = BeginAccess(tccb, x, y, n, orientation, write, whole);
  if (st) return st;
  // An access that ended the previous one cleared the inside blocks: it copies every block.
  m_Inside = wasOpen ? _VEKZRECT{0, 0, 0, 0} : inside;
  m_AccessRect = r;
  return 0;
}

bool VekZTccbPixelsIO::BatchReady() {
  if (m_pBatch) return true;
  if (m_bBatchTried) return false;
  m_bBatchTried = true;
  // Column runs only, and a batch of reasonable size.
  if (m_StepY == 0 || m_RunStepX == 0 || m_RunStepY != 0 || m_BlockWidth < 2) return false;
  // A block column's runs, or as many of them as fit in a MiB (kept within a second-level
  // cache) in multiples of 4; runs too long for 4 of them go pixel by pixel.
  const int64_t runBytes = int64_t{m_RunLength} * m_BytesPerPixel;
  const int64_t fit = (int64_t{1} << 20) / runBytes;
  const int32_t runs = fit >= m_BlockWidth ? m_BlockWidth : static_cast<int32_t>(fit - fit % 4);
  if (runs < 4) return false;
  m_pBatch = new (std::nothrow) unsigned char[static_cast<size_t>(runs * runBytes)];
  if (!m_pBatch) return false;
  m_BatchCapacity = runs;
  return true;
}

template <bool kToBlock>
void VekZTccbPixelsIO::MoveBatch(int32_t runs) {
  const size_t B = static_cast<size_t>(m_BytesPerPixel), runBytes = static_cast<size_t>(m_RunLength) * B;
  const int32_t step = m_ByteStep, shift = m_RunStepX * m_BytesPerPixel;
  int32_t start = 0;
  for (int32_t j = 0; j < m_BlocksPerRun; ++j) {
    const int32_t count = j == 0 ? m_FirstCount : (j + 1 < m_BlocksPerRun ? m_MiddleCount : m_LastCount);
    unsigned char* block = m_pBlocks[j].m_pPixel + (j == 0 ? m_BatchFirst : m_BatchEntry);
    unsigned char* batch = m_pBatch + static_cast<size_t>(start) * B;
#if defined(__SSE2__)
    if (j + 1 < m_BlocksPerRun) {
      // The next block's page is asked for while this one moves: pages lie anywhere in the
      // pool, where the processor's own prefetching does not follow.
      const char* next = reinterpret_cast<const char*>(m_pBlocks[j + 1].m_pPixel);
      const size_t pageBytes = static_cast<size_t>(m_BlockWidth) * m_BlockHeight * B;
      for (size_t off = 0; off < pageBytes; off += 64) _mm_prefetch(next + off, _MM_HINT_T0);
    }
#endif
    if (B == 4) {
      PixelsIOTranspose<uint32_t, kToBlock>(block, batch, count, runs, step, shift, runBytes);
    } else if (B == 8) {
      PixelsIOTranspose<uint64_t, kToBlock>(block, batch, count, runs, step, shift, runBytes);
    } else {
      for (int32_t p = 0; p < runs; ++p, block += shift, batch += runBytes) {
        unsigned char* b = block;
        unsigned char* c = batch;
        for (int32_t i = 0; i < count; ++i, b += step, c += B) kToBlock ? std::memcpy(b, c, B) : std::memcpy(c, b, B);
      }
    }
    start += count;
  }
}

int16_t VekZTccbPixelsIO::ReleaseHeld(uint8_t modified) {
  // A writer's waiting runs go into the blocks before these are let go; a reader's read-ahead
  // belongs to these blocks.
  if (m_bWrite && m_BatchRuns > 0 && m_HeldBlocks == m_BlocksPerRun) MoveBatch<true>(m_BatchRuns);
  if (m_bWrite && m_bStreamWrites) VekZStreamFence();
  m_BatchRuns = m_BatchNext = 0;
  if (!m_bWrite && m_bBlockByBlock == 0) {
    // A reader's blocks go back as one run (their statuses are not a writer's concern).
    m_pTccb->UnlockPixelBlocksForReference(m_pBlocks, m_HeldBlocks);
    m_HeldBlocks = 0;
    return 0;
  }
  int16_t lost = 0;
  if (m_bWrite && VekZTccb::s_bPageRuns.load(std::memory_order_relaxed)) {
    // A writer's blocks go back as one run; the first lost write is the writer's to hear of.
    const int16_t st = m_pTccb->UnlockPixelBlocksForModify(m_pBlocks, m_HeldBlocks, modified);
    if (modified) lost = st;
    m_HeldBlocks = 0;
    if (lost && !m_LostWrites) m_LostWrites = lost;
    return lost;
  }
  for (int32_t j = 0; j < m_HeldBlocks; ++j) {
    // A written block that had to become a page of its own fails when the store has none left:
    // its writes are gone, which the writer must hear of.
    const int16_t st = m_pTccb->UnlockPixelBlock(&m_pBlocks[j], modified);
    if (st && modified && !lost) lost = st;
  }
  m_HeldBlocks = 0;
  if (lost && !m_LostWrites) m_LostWrites = lost;
  return lost;
}

int16_t VekZTccbPixelsIO::LockPixelBlocks(int32_t* firstOffset, int32_t* entryOffset) {
  if (m_BlocksPerRun <= 0 || !m_pTccb) return -1;
  const int32_t W = m_BlockWidth, H = m_BlockHeight, B = m_BytesPerPixel;
  const int32_t bx = VekZTccbFloorDiv(m_X, W), by = VekZTccbFloorDiv(m_Y, H);
  const int32_t ox = m_X - bx * W, oy = m_Y - by * H;
  *firstOffset = (ox + oy * W) * B;
  if (m_StepX == 1)
    *entryOffset = oy * W * B;
  else if (m_StepX == -1)
    *entryOffset = (oy * W + W - 1) * B;
  else if (m_StepY == 1)
    *entryOffset = ox * B;
  else
    *entryOffset = ((H - 1) * W + ox) * B;
  if (m_HeldBlocks > 0 && m_pBlocks[0].m_BlockX == bx && m_pBlocks[0].m_BlockY == by) return 0;
  if (m_HeldBlocks > 0) {
    const int16_t lost = ReleaseHeld(m_bWrite);
    if (lost) {
      delete[] m_pBlocks;
      m_pBlocks = nullptr;
      m_BlocksPerRun = 0;
      return lost;
    }
  }
  if (!m_pBlocks) {
    m_pBlocks = new (std::nothrow) VekZTccbPixelBlock[static_cast<size_t>(m_BlocksPerRun)];
    if (!m_pBlocks) {
      m_BlocksPerRun = 0;
      return VEKZ_ERR_NO_MEMORY;
    }
  }
  if (!m_bWrite && m_bBlockByBlock == 0) {
    // A reader locks the run's blocks as one run: one taking of the buffer's and the store's
    // locks for many blocks.
    for (int32_t j = 0; j < m_BlocksPerRun; ++j) {
      m_pBlocks[j].m_BlockX = bx + j * m_StepX;
      m_pBlocks[j].m_BlockY = by + j * m_StepY;
    }
    const int32_t locked = m_pTccb->LockPixelBlocksForReference(m_pBlocks, m_BlocksPerRun);
    m_LocksTaken += locked;
    m_HeldBlocks = locked;
    if (locked == m_BlocksPerRun) return 0;
    ReleaseHeld(0);
    delete[] m_pBlocks;
    m_pBlocks = nullptr;
    m_BlocksPerRun = 0;
    return VEKZ_ERR_TCCB_PAGE_LOCK;
  }
  if (m_bWrite && VekZTccb::s_bPageRuns.load(std::memory_order_relaxed)) {
    // A writer locks the run's blocks as one run too, those inside the whole-block area
    // without their old contents.
    for (int32_t j = 0; j < m_BlocksPerRun; ++j) {
      m_pBlocks[j].m_BlockX = bx + j * m_StepX;
      m_pBlocks[j].m_BlockY = by + j * m_StepY;
    }
    int16_t st = 0;
    const int32_t locked =
        m_pTccb->LockPixelBlocksForModify(m_pBlocks, m_BlocksPerRun, m_bWhole ? &m_Inside : nullptr, &st);
    m_LocksTaken += locked;
    m_HeldBlocks = locked;
    if (m_bWhole)
      for (int32_t j = 0; j < locked; ++j) {
        const int32_t cx = m_pBlocks[j].m_BlockX, cy = m_pBlocks[j].m_BlockY;
        if (cx >= m_Inside.left && cx < m_Inside.right && cy >= m_Inside.top && cy < m_Inside.bottom) ++m_NoCopyLocks;
      }
    if (locked == m_BlocksPerRun) return 0;
    ReleaseHeld(0);
    delete[] m_pBlocks;
    m_pBlocks = nullptr;
    m_BlocksPerRun = 0;
    return st != 0 ? st : int16_t{VEKZ_ERR_TCCB_PAGE_LOCK};
  }
  for (int32_t j = 0; j < m_BlocksPerRun; ++j) {
    const int32_t cx = bx + j * m_StepX, cy = by + j * m_StepY;
    int16_t st;
    if (m_bWrite) {
      const bool inside = m_bWhole && cx >= m_Inside.left && cx < m_Inside.right && cy >= m_Inside.top &&
                          cy < m_Inside.bottom;
      st = m_pTccb->LockPixelBlockForModify(&m_pBlocks[j], cx, cy, inside ? 1 : 0);
      if (st == 0 && inside) ++m_NoCopyLocks;
    } else {
      st = m_pTccb->LockPixelBlockForReference(&m_pBlocks[j], cx, cy);
    }
    if (st) {
      ReleaseHeld(0);
      delete[] m_pBlocks;
      m_pBlocks = nullptr;
      m_BlocksPerRun = 0;
      return st;
    }
    ++m_LocksTaken;
    m_HeldBlocks = j + 1;
  }
  return 0;
}

template <bool kToBuffer>
void VekZTccbPixelsIO::Copy(unsigned char* caller, int32_t firstOffset, int32_t entryOffset) {
  const size_t B = static_cast<size_t>(m_BytesPerPixel);
  const int32_t step = m_ByteStep;
  const bool stream = kToBuffer && m_bStreamWrites != 0;
  // The run's row in its blocks, for the rows asked for ahead (row runs downwards only).
  const int32_t prefetchRow = !kToBuffer && m_bPrefetchRows != 0 && m_RunStepX == 0 && m_RunStepY == 1
                                  ? m_Y - VekZTccbFloorDiv(m_Y, m_BlockHeight) * m_BlockHeight
                                  : -1;
  const size_t blockRowBytes = static_cast<size_t>(m_BlockWidth) * B;
  auto run = [&](unsigned char* block, int32_t count) {
    if (step == static_cast<int32_t>(B)) {
      if (stream) {
        VekZStreamCopy(block, caller, count * B, m_sInlineRunCopies.load(std::memory_order_relaxed) != 0);
      } else if (kToBuffer) {
        std::memcpy(block, caller, count * B);
      } else {
        if (prefetchRow >= 0)
          PixelsIOPrefetchRows(block, prefetchRow, m_BlockHeight, blockRowBytes, kPixelsIORowsAhead, count * B);
        std::memcpy(caller, block, count * B);
      }
      caller += count * B;
      return;
    }
    // Pixels of 4 and 8 bytes move as single words (the copy of a run of another length
    // would be a call per pixel).
    if (B == 4) {
      StridedCopy<uint32_t, kToBuffer>(block, caller, count, step);
    } else if (B == 8) {
      StridedCopy<uint64_t, kToBuffer>(block, caller, count, step);
    } else {
      for (int32_t i = 0; i < count; ++i, block += step, caller += B) {
        if (kToBuffer)
          std::memcpy(block, caller, B);
        else
          std::memcpy(caller, block, B);
      }
      return;
    }
    caller += count * B;
  };
  run(m_pBlocks[0].m_pPixel + firstOffset, m_FirstCount);
  for (int32_t j = 1; j + 1 < m_BlocksPerRun; ++j) run(m_pBlocks[j].m_pPixel + entryOffset, m_MiddleCount);
  if (m_BlocksPerRun > 1) run(m_pBlocks[m_BlocksPerRun - 1].m_pPixel + entryOffset, m_LastCount);
}

int16_t VekZTccbPixelsIO::SetPixels(const void* src) {
  if (!m_bWrite || !m_pTccb) return -1;
  int32_t first = 0, entry = 0;
  int16_t st = LockPixelBlocks(&first, &entry);
  if (st) return st;
  const int64_t ex = m_X + static_cast<int64_t>(m_RunLength - 1) * m_StepX;
  const int64_t ey = m_Y + static_cast<int64_t>(m_RunLength - 1) * m_StepY;
  const _VEKZRECT run{static_cast<int32_t>(std::min<int64_t>(m_X, ex)), static_cast<int32_t>(std::min<int64_t>(m_Y, ey)),
                      static_cast<int32_t>(std::max<int64_t>(m_X, ex) + 1),
                      static_cast<int32_t>(std::max<int64_t>(m_Y, ey) + 1)};
  if (m_Touched.left >= m_Touched.right || m_Touched.top >= m_Touched.bottom) {
    m_Touched = run;
  } else {
    m_Touched.left = std::min(m_Touched.left, run.left);
    m_Touched.top = std::min(m_Touched.top, run.top);
    m_Touched.right = std::max(m_Touched.right, run.right);
    m_Touched.bottom = std::max(m_Touched.bottom, run.bottom);
  }
  if (src && BatchReady()) {
    if (m_BatchRuns == 0) {
      m_BatchFirst = first;
      m_BatchEntry = entry;
    }
    std::memcpy(m_pBatch + static_cast<size_t>(m_BatchRuns) * m_RunLength * m_BytesPerPixel, src,
                static_cast<size_t>(m_RunLength) * m_BytesPerPixel);
    if (++m_BatchRuns == m_BatchCapacity) {
      MoveBatch<true>(m_BatchRuns);
      m_BatchRuns = 0;
    }
  } else if (src) {
    if (m_BatchRuns > 0) {  // a run touched only ends the batch: the runs stay in order
      MoveBatch<true>(m_BatchRuns);
      m_BatchRuns = 0;
    }
    Copy<true>(static_cast<unsigned char*>(const_cast<void*>(src)), first, entry);
  } else if (m_BatchRuns > 0) {
    MoveBatch<true>(m_BatchRuns);
    m_BatchRuns = 0;
  }
  m_X += m_RunStepX;
  m_Y += m_RunStepY;
  return 0;
}

bool VekZTccbPixelsIO::StageBlockRows(int32_t firstOffset, int32_t entryOffset) {
  // Row runs from left to right, down a rectangle that still holds this row.
  if (m_bWrite || m_StepX != 1 || m_RunStepX != 0 || m_RunStepY != 1 || m_AccessRect.right <= m_AccessRect.left ||
      m_Y < m_AccessRect.top || m_Y >= m_AccessRect.bottom || m_HeldBlocks != m_BlocksPerRun)
    return false;
  const int32_t by = VekZTccbFloorDiv(m_Y, m_BlockHeight);
  if (m_pStage != nullptr && m_StageBlockY == by && m_Y >= m_StageTop && m_Y < m_StageTop + m_StageRows) return true;
  const size_t B = static_cast<size_t>(m_BytesPerPixel), rowBytes = static_cast<size_t>(m_RunLength) * B;
  const int32_t rows = std::min(by * m_BlockHeight + m_BlockHeight, m_AccessRect.bottom) - m_Y;
  if (rows < 2 || rowBytes * static_cast<size_t>(m_BlockHeight) > (size_t{4} << 20)) return false;
  if (m_pStage == nullptr) {
    m_pStage = new (std::nothrow) unsigned char[rowBytes * static_cast<size_t>(m_BlockHeight)];
    if (m_pStage == nullptr) return false;
  }
  // Block by block, each block's rows in the order they lie in its page.
  const size_t blockRowBytes = static_cast<size_t>(m_BlockWidth) * B;
  const bool inlineCopies = m_sInlineRunCopies.load(std::memory_order_relaxed) != 0;
  const bool inStep = m_sStagePrefetchInStep.load(std::memory_order_relaxed) != 0;
  size_t at = 0;
  for (int32_t j = 0; j < m_BlocksPerRun; ++j) {
    const int32_t count = j == 0 ? m_FirstCount : (j + 1 < m_BlocksPerRun ? m_MiddleCount : m_LastCount);
    const unsigned char* block = m_pBlocks[j].m_pPixel + (j == 0 ? firstOffset : entryOffset);
    // The next block's rows from the first kept one (its run enters it at its left edge).
    const char* next =
        j + 1 < m_BlocksPerRun ? reinterpret_cast<const char*>(m_pBlocks[j + 1].m_pPixel + entryOffset) : nullptr;
#if defined(__SSE2__)
    if (next != nullptr && !inStep) {
      const char* page = reinterpret_cast<const char*>(m_pBlocks[j + 1].m_pPixel);
      for (size_t off = 0; off < blockRowBytes * static_cast<size_t>(m_BlockHeight); off += 64)
        _mm_prefetch(page + off, _MM_HINT_T0);
    }
#endif
    const size_t bytes = static_cast<size_t>(count) * B;
    for (int32_t k = 0; k < rows; ++k) {
#if defined(__SSE2__)
      if (next != nullptr && inStep) {
        const char* ahead = next + static_cast<size_t>(k) * blockRowBytes;
        for (size_t off = 0; off < blockRowBytes; off += 64) _mm_prefetch(ahead + off, _MM_HINT_T0);
      }
#endif
      PixelsIORunCopy(m_pStage + static_cast<size_t>(k) * rowBytes + at, block + static_cast<size_t>(k) * blockRowBytes,
                      bytes, inlineCopies);
    }
    at += bytes;
  }
  m_StageBlockY = by;
  m_StageTop = m_Y;
  m_StageRows = rows;
  return true;
}

int16_t VekZTccbPixelsIO::GetPixels(void* dst) {
  if (m_bWrite || !m_pTccb) return -1;
  int16_t st = 0;
  if (dst) {
    int32_t first = 0, entry = 0;
    st = LockPixelBlocks(&first, &entry);
    if (st == 0 && BatchReady()) {
      if (m_BatchNext >= m_BatchRuns) {
        // The runs left in this block column, read ahead.
        const int32_t ox = m_X - VekZTccbFloorDiv(m_X, m_BlockWidth) * m_BlockWidth;
        m_BatchFirst = first;
        m_BatchEntry = entry;
        m_BatchRuns = std::min(m_RunStepX < 0 ? ox + 1 : m_BlockWidth - ox, m_BatchCapacity);
        m_BatchNext = 0;
        MoveBatch<false>(m_BatchRuns);
      }
      std::memcpy(dst, m_pBatch + static_cast<size_t>(m_BatchNext++) * m_RunLength * m_BytesPerPixel,
                  static_cast<size_t>(m_RunLength) * m_BytesPerPixel);
    } else if (st == 0 && m_bStageBlockRows != 0 && StageBlockRows(first, entry)) {
      const size_t rowBytes = static_cast<size_t>(m_RunLength) * static_cast<size_t>(m_BytesPerPixel);
      std::memcpy(dst, m_pStage + static_cast<size_t>(m_Y - m_StageTop) * rowBytes, rowBytes);
    } else if (st == 0) {
      Copy<false>(static_cast<unsigned char*>(dst), first, entry);
    }
  } else if (m_BatchNext < m_BatchRuns) {
    ++m_BatchNext;  // skipped, in step with the read-ahead
  }
  m_X += m_RunStepX;
  m_Y += m_RunStepY;
  return st;
}

int16_t VekZTccbPixelsIO::UnlockPixelBlocks() {
  if (m_BlocksPerRun <= 0 || !m_pBlocks) return -1;
  return ReleaseHeld(m_bWrite);
}

int16_t VekZTccbPixelsIO::EndAccess(_VEKZRECT* rect) {
  if (m_pTccb && m_pBlocks) ReleaseHeld(m_bWrite);
  m_bStreamWrites = m_bPrefetchRows = m_bStageBlockRows = 0;
  delete[] m_pStage;
  m_pStage = nullptr;
  m_StageRows = 0;
  const int16_t lost = m_LostWrites;
  m_LostWrites = 0;
  delete[] m_pBlocks;
  m_pBlocks = nullptr;
  delete[] m_pBatch;
  m_pBatch = nullptr;
  m_BatchCapacity = m_BatchRuns = m_BatchNext = 0;
  m_bBatchTried = false;
  m_BlocksPerRun = 0;
  _VEKZRECT report{0, 0, 0, 0};
  if (m_pTccb && m_bWrite && m_Touched.left < m_Touched.right && m_Touched.top < m_Touched.bottom) {
    m_pTccb->UpdateValidRect(m_Touched);
    report = m_Touched;
  }
  if (rect) *rect = report;
  m_pTccb = nullptr;
  m_bWrite = 0;
  m_bWhole = 1;
  m_AccessRect = m_Touched = m_Inside = _VEKZRECT{0, 0, 0, 0};
  m_X = m_Y = m_RunLength = m_FirstCount = m_MiddleCount = m_LastCount = 0;
  return lost;
}

_VEKZRECT VekZTccbPixelsIO::ConvertRect(const _VEKZRECT& rect, int32_t orientation, int32_t method) {
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  const bool turn = orientation >= 5 && orientation <= 8;
  const int32_t nw = turn ? h : w, nh = turn ? w : h;
  const int32_t l = method == CONVERT_ORIGIN_ZERO ? 0 : rect.left, t = method == CONVERT_ORIGIN_ZERO ? 0 : rect.top;
  return _VEKZRECT{l, t, l + nw, t + nh};
}

int16_t VekZTccbPixelsIO::TransferImage(VekZTccb* dst, VekZTccb* src, int32_t orientation, const _VEKZRECT* rect,
                                        int32_t method, uint8_t direction) {
  if (!dst || !src) return -1;
  const _VEKZRECT S = rect ? *rect : src->GetValidRect();
  const _VEKZRECT D = ConvertRect(S, orientation, method);
  VekZTccbPixelsIO reader, writer;
  int16_t st;
  int32_t runs;
  if (direction) {
    st = reader.BeginAccess(src, orientation, 0, &S, 1);
    if (!st) st = writer.BeginAccess(dst, 1, 1, &D, 1);
    runs = D.bottom - D.top;
  } else {
    st = reader.BeginAccess(src, 1, 0, &S, 1);
    if (!st) st = writer.BeginAccess(dst, orientation, 1, &D, 1);
    runs = S.bottom - S.top;
  }
  if (st) return st;
  auto* line = new (std::nothrow) unsigned char[static_cast<size_t>(reader.m_RunLength) * src->m_BytesPerPixel];
  if (!line) return -1;
  for (int32_t k = 0; st == 0 && k < runs; ++k) {
    st = reader.GetPixels(line);
    if (!st) st = writer.SetPixels(line);
  }
  delete[] line;
  reader.EndAccess(nullptr);
  // The last blocks are let go here: writes the store could not keep fail the copy.
  const int16_t end = writer.EndAccess(nullptr);
  return st ? st : end;
}
