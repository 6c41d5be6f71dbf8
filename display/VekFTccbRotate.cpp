#include "VekFTccbRotate.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEKF_ROTATE_GATHERS 1
#else
#define VEKF_ROTATE_GATHERS 0
#endif

#include "VekZMath.h"
#include "VekZTccb.h"
#include "VekYThreadBase.h"
#include "VekZTccbSequential.h"

namespace {
constexpr int16_t kRotateNoLine = -10409;

uint32_t RotateMethod(uint32_t quality) { return quality == 1 ? 10u : 2u; }

// Pixels read around a free-angle source rectangle: what the chosen sampler reaches.
int32_t RotateMargin(bool right, uint32_t quality) { return right ? 0 : quality == 1 ? 1 : 3; }

// A double truncated toward zero, saturated to the 32-bit range; not a number gives 0.
int32_t RotateTrunc32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// The same into 64 bits (coordinates in 1/32768 pixel may exceed 32 bits).
int64_t RotateTrunc64(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min() / 2;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max() / 2;
  return static_cast<int64_t>(v);
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

VekZRect RotateIntersect(const _VEKZRECT& a, const _VEKZRECT& b) {
  VekZRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? VekZRect() : r;
}

// Reports progress after a written line: (left, last, right, last + 32) once the writer is more
// than 64 lines past the first line not yet reported. The callback's answer (0 to go on).
int16_t RotateProgress(VekFTccbProgressFunc progress, void* user, const VekZRect& w, int32_t line, int32_t* last) {
  if (!progress || int64_t{w.top} + line - *last <= 64) return 0;
  const int16_t answer = progress(user, {w.left, *last, w.right, *last + 32}, w);
  *last += 32;
  return answer;
}
}  // namespace

double VekFTccbRotate::NormalizeAngle(double angle, bool* right) {
  double a = std::fmod(angle, 360.0);
  if (a < 0) a += 360.0;
  *right = false;
  for (const double r : {90.0, 180.0, 270.0}) {
    if (std::fabs(a - r) <= VekZMath::m_allowance * r) {
      *right = true;
      return r;
    }
  }
  return a;
}

bool VekFTccbRotate::Init(VekZTccb* src, const VekZRect& srcRect, const int& diameter, double cx, double cy,
                          double angle, uint32_t quality, const _VEKZPIXEL32* background) {
  // The source is read as 32-bit lines.
  if (m_bOpen || m_pSource || m_pReader || !src || src->m_BytesPerPixel != 4 || srcRect.IsEmpty()) return false;
  m_Filter.MakeDefaultParam(&m_Param);
  if (background) std::memcpy(m_Param.blank8, background, 4);
  m_Param.centerX = (cx - srcRect.left) - double(srcRect.Width()) * 0.5;
  m_Param.centerY = (cy - srcRect.top) - double(srcRect.Height()) * 0.5;
  m_Param.dstWidth = m_Param.dstHeight = diameter;
  m_Param.context = this;
  m_Param.angle = angle;
  m_Param.flags = RotateMethod(quality);
  VekFBase::VekFImageInfoInit(&m_Record);
  m_Record.width = m_Record.image_width = int32_t(srcRect.Width());
  m_Record.height = m_Record.image_height = int32_t(srcRect.Height());
  m_Record.bits = 32;
  if (m_Filter.Open(&m_Record, nullptr, GetLineFunc, &m_Param) != 0) return false;
  m_pSource = src;
  m_pReader = src->BeginSequentialAccess(srcRect, 0, 0, 0, 0x11);
  if (!m_pReader) {
    m_Filter.Close();
    m_Filter.Delete();
    m_pSource = nullptr;
    return false;
  }
  m_bOpen = 1;
  m_SourceLineBytes = int32_t(srcRect.Width()) * 4;
  m_Diameter = diameter;
  return true;
}

bool VekFTccbRotate::GetLine(VekFTccbRotate* self, void* out) {
  // The filter itself would go on sampling below its square.
  if (!self->m_bOpen || self->m_Filter.GetDstLine() >= self->m_Filter.GetHeight()) return false;
  return self->m_Filter.GetLine(self, out) == 0;
}

int16_t VekFTccbRotate::GetLineFunc(void* self, void* out) {
  auto* r = static_cast<VekFTccbRotate*>(self);
  if (!r->m_pReader) return kRotateNoLine;
  if (!out) return r->m_pReader->SkipLine(1) == 1 ? 0 : kRotateNoLine;
  const unsigned char* line = r->m_pReader->GetLine();
  if (!line) return kRotateNoLine;
  std::memcpy(out, line, size_t(r->m_SourceLineBytes));
  return 0;
}

int32_t VekFTccbRotate::Skip(int32_t n) { return m_bOpen ? m_Filter.Skip(n) : 0; }

void VekFTccbRotate::End() {
  if (m_pReader && m_pSource) m_pSource->EndSequentialAccess(m_pReader);
  m_pReader = nullptr;
  if (m_bOpen) {
    m_Filter.Close();
    m_Filter.Delete();
  }
  m_bOpen = 0;
  m_pSource = nullptr;
  m_SourceLineBytes = 0;
  m_Diameter = 0;
}

namespace {

// The context of one Rotate call's line roads.
struct RotateRun {
  VekZTccb* src;
  VekZRect S;
  VekZRect W;
  VekZTccb* dst;
  VekZTccbSequential* writer;
  VekFTccbProgressFunc progress;
  void* user;
  int16_t status = 0;
  bool stopped = false;
  int32_t last = 0;

  // Writes one line (null: the line made in place in the writer's buffer) and reports
  // progress: false when the line was not taken or the callback stopped the run (stopped
  // tells which).
  bool Put(const void* line, int32_t index) {
    const int16_t st = writer->SetLine(line);
    if (st != 0) {
      status = st;
      return false;
    }
    const int16_t answer = RotateProgress(progress, user, W, index, &last);
    if (answer != 0) {
      status = answer;
      stopped = true;
      return false;
    }
    return true;
  }
};

// One column of S, top to bottom, into out: 0 or the read status (out then as it was).
int16_t RotateColumn(VekZTccb* src, const VekZRect& S, int32_t col, _VEKZPIXEL32* out) {
  const int32_t n = int32_t(S.Height());
  return src->GetPixel(VekZRect(col, S.top, col + 1, S.bottom), VekZRect(0, 0, 1, n), out, {1, n});
}

// rows x cols pixels at from (rows stride pixels apart) into the turned lines (w pixels long):
// column c into line c, row r to place at + r (reversed: w - 1 - at - r), pixel by pixel.
void RotateTurnPlain(const _VEKZPIXEL32* from, size_t stride, int32_t rows, int32_t cols, int32_t w, int32_t at,
                     bool reversed, _VEKZPIXEL32* turned) {
  for (int32_t c = 0; c < cols; ++c) {
    _VEKZPIXEL32* to = turned + size_t(c) * size_t(w);
    if (reversed)
      for (int32_t r = 0; r < rows; ++r) to[w - 1 - at - r] = from[size_t(r) * stride + size_t(c)];
    else
      for (int32_t r = 0; r < rows; ++r) to[at + r] = from[size_t(r) * stride + size_t(c)];
  }
}

#if defined(__SSE2__)
// The same for a square of 4 x 4 pixels, with four lane shuffles.
inline void RotateTurn4x4(const _VEKZPIXEL32* from, size_t stride, int32_t w, int32_t at, bool reversed,
                          _VEKZPIXEL32* turned) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + stride));
  const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * stride));
  const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * stride));
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
  __m128i column[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                       _mm_unpackhi_epi64(t2, t3)};
  const size_t place = reversed ? size_t(w - 4 - at) : size_t(at);
  for (int k = 0; k < 4; ++k) {
    if (reversed) column[k] = _mm_shuffle_epi32(column[k], _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(turned + size_t(k) * size_t(w) + place), column[k]);
  }
}
#endif

// The same as RotateTurnPlain in squares of 4 x 4 pixels; the rows and columns beyond the last
// whole square pixel by pixel.
void RotateTurnPiece(const _VEKZPIXEL32* from, size_t stride, int32_t rows, int32_t cols, int32_t w, int32_t at,
                     bool reversed, _VEKZPIXEL32* turned) {
#if defined(__SSE2__)
  const int32_t r4 = rows & ~3, c4 = cols & ~3;
  // Four source rows at a time, left to right: they are read in the order they lie in memory.
  for (int32_t r = 0; r < r4; r += 4)
    for (int32_t c = 0; c < c4; c += 4)
      RotateTurn4x4(from + size_t(r) * stride + size_t(c), stride, w, at + r, reversed, turned + size_t(c) * size_t(w));
#else
  const int32_t r4 = 0, c4 = 0;
#endif
  RotateTurnPlain(from + size_t(r4) * stride, stride, rows - r4, c4, w, at + r4, reversed, turned);
  RotateTurnPlain(from + size_t(c4), stride, rows, cols - c4, w, at, reversed, turned + size_t(c4) * size_t(w));
}

// Columns bandLeft .. bandRight - 1 of S, which lie in one column of blocks, as turned lines of
// S.Height() pixels (top to bottom; reversed: bottom to top), read straight from the blocks a
// block at a time; the next block is locked and its lines asked for from memory while one is
// turned. False when a block cannot be locked or given back (the lines are then not to be
// used), as the rectangle read fails.
bool RotateReadTurnedBand(VekZTccb* src, const VekZRect& S, int32_t bandLeft, int32_t bandRight, bool reversed,
                          _VEKZPIXEL32* turned) {
  const int32_t W = src->m_BlockWidth, H = src->m_BlockHeight, w = int32_t(S.Height());
  const int32_t bx = VekZTccbFloorDiv(bandLeft, W);
  const int32_t r0 = VekZTccbFloorDiv(S.top, H), r1 = VekZTccbFloorDiv(S.bottom - 1, H);
  const size_t inBlock = size_t(bandLeft - int64_t{bx} * W), rowBytes = size_t(bandRight - bandLeft) * 4;
  // The part of S in block row by: its first row and its number of rows.
  const auto part = [&](int32_t by, int64_t* t, int32_t* rows) {
    const int64_t oy = int64_t{by} * H;
    *t = std::max<int64_t>(S.top, oy);
    *rows = int32_t(std::min<int64_t>(S.bottom, oy + H) - *t);
    return (*t - oy) * int64_t{W};
  };
  VekZTccbPixelBlock block, next;
  if (src->LockPixelBlockForReference(&block, bx, r0) != 0) return false;
  for (int32_t by = r0; by <= r1; ++by) {
    if (by < r1) {
      if (src->LockPixelBlockForReference(&next, bx, by + 1) != 0) {
        src->UnlockPixelBlock(&block, 0);
        return false;
      }
      int64_t t;
      int32_t rows;
      const int64_t at = part(by + 1, &t, &rows);
      const unsigned char* first = next.m_pPixel + (size_t(at) + inBlock) * 4;
      for (int32_t r = 0; r < rows; ++r)
        for (size_t b = 0; b < rowBytes; b += 64) __builtin_prefetch(first + size_t(r) * size_t(W) * 4 + b);
    }
    int64_t t;
    int32_t rows;
    const int64_t at = part(by, &t, &rows);
    const auto* pixels = reinterpret_cast<const _VEKZPIXEL32*>(block.m_pPixel) + size_t(at) + inBlock;
    RotateTurnPiece(pixels, size_t(W), rows, bandRight - bandLeft, w, int32_t(t - S.top), reversed, turned);
    const bool given = src->UnlockPixelBlock(&block, 0) == 0;
    if (by < r1) {
      if (!given) {
        src->UnlockPixelBlock(&next, 0);
        return false;
      }
      block = next;
    } else if (!given) {
      return false;
    }
  }
  return true;
}

bool RotateRight(RotateRun& run, int32_t angle) {
  const VekZRect& S = run.S;
  const int32_t w = int32_t(run.W.Width()), h = int32_t(run.W.Height());
  std::vector<_VEKZPIXEL32> read(static_cast<size_t>(w)), line(static_cast<size_t>(w));
  // Quarter turns turn the columns of one block column of S at once, straight from the
  // blocks; a band that cannot be read whole is read column by column.
  const int32_t bw = std::max(1, run.src->m_BlockWidth);
  // Room for the widest band's lines, left unfilled: every band is turned whole before it is
  // used. Without the room every column is read on its own.
  const size_t room = angle == 180 ? 0 : size_t(std::min<int64_t>(bw, S.Width())) * size_t(w);
  std::unique_ptr<_VEKZPIXEL32[]> turned(room ? new (std::nothrow) _VEKZPIXEL32[room] : nullptr);
  int32_t bandLeft = 0, bandRight = 0;
  bool bandRead = false;
  for (int32_t k = 0; k < h; ++k) {
    const _VEKZPIXEL32* out = line.data();
    // Reading failures leave the buffer as it was; only a failed write ends the road.
    if (angle == 180) {
      const int32_t row = S.bottom - 1 - k;
      run.src->GetPixel(VekZRect(S.left, row, S.right, row + 1), VekZRect(0, 0, w, 1), read.data(), {w, 1});
      std::reverse_copy(read.begin(), read.end(), line.begin());
    } else {
      const int32_t col = angle == 270 ? S.left + k : S.right - 1 - k;
      if (col < bandLeft || col >= bandRight) {
        bandLeft = std::max(S.left, VekZTccbFloorDiv(col, bw) * bw);
        bandRight = std::min(S.right, VekZTccbFloorDiv(col, bw) * bw + bw);
        bandRead = turned && RotateReadTurnedBand(run.src, S, bandLeft, bandRight, angle == 270, turned.get());
      }
      if (bandRead) {
        out = turned.get() + size_t(col - bandLeft) * size_t(w);
      } else {
        RotateColumn(run.src, S, col, read.data());
        if (angle == 270)
          std::reverse_copy(read.begin(), read.end(), line.begin());
        else
          line = read;
      }
    }
    if (!run.Put(out, k)) return run.stopped;
  }
  return true;
}

bool RotateFilter(RotateRun& run, int32_t F, int32_t skipX, int32_t skipY, double cx, double cy, double angle,
                  uint32_t quality, const _VEKZPIXEL32* background) {
  VekFTccbRotate rotate;
  if (!rotate.Init(run.src, run.S, F, cx, cy, angle, quality, background)) return true;
  std::vector<_VEKZPIXEL32> line(static_cast<size_t>(F));
  rotate.Skip(skipY);
  bool ok = true;
  for (int32_t k = 0; k < int32_t(run.W.Height()); ++k) {
    if (!VekFTccbRotate::GetLine(&rotate, line.data())) {
      run.status = kRotateNoLine;
      ok = false;
      break;
    }
    if (!run.Put(line.data() + skipX, k)) {
      ok = run.stopped;
      break;
    }
  }
  rotate.End();
  return ok;
}

// The fixed-point nearest loop: the sampling of one Rotate call.
struct RotateNearestGrid {
  const VekZRect& S;
  const VekZRect& W;
  VekZPoint p;
  int64_t s, c, x0, y0;
  bool coarse;
  _VEKZPIXEL32 bg;

  // Running sums in 1/32768 pixel at column i of line j: a pixel step adds 32 c to x and
  // -32 s to y.
  void Start(int32_t i, int32_t j, int64_t* xs, int64_t* ys) const {
    const int64_t dy = int64_t{W.top} + j - p.y;
    const int64_t dx0 = int64_t{W.left} - p.x;
    *xs = x0 + 32 * (c * dx0 + s * dy) + int64_t{i} * 32 * c;
    *ys = y0 + 32 * (c * dy - s * dx0) - int64_t{i} * 32 * s;
  }
};

// Lines from .. to - 1, each sampled pixel by pixel through GetPixel and written: the plain
// form. false when a read or a write failed (a stop by the callback counts as done).
bool RotateNearestLines(RotateRun& run, const RotateNearestGrid& g, int32_t from, int32_t to,
                        std::vector<_VEKZPIXEL32>& line, bool* done) {
  const VekZRect& S = run.S;
  const int32_t w = int32_t(g.W.Width());
  for (int32_t j = from; j < to; ++j) {
    if (!g.coarse || j % 4 == 0) {
      int64_t xs, ys;
      g.Start(0, j, &xs, &ys);
      _VEKZPIXEL32 sample = g.bg;
      for (int32_t i = 0; i < w; ++i, xs += 32 * g.c, ys -= 32 * g.s) {
        if (!g.coarse || i % 4 == 0) {
          const int64_t sx = xs / 32768, sy = ys / 32768;
          if (sx >= S.left && sx < S.right && sy >= S.top && sy < S.bottom) {
            if (run.src->GetPixel(int32_t(sx), int32_t(sy), &sample) != 0) return false;
          } else {
            sample = g.bg;
          }
        }
        line[size_t(i)] = sample;
      }
    }
    if (!run.Put(line.data(), j)) {
      *done = run.stopped;
      return false;
    }
  }
  return true;
}

// Source pixels of S through copies of its blocks: the blocks last read, placed by the low
// bits of their column (up to 256 places, while the copies stay within 8 MiB) and of their
// row (4 places), so that a band of output lines finds most of the blocks the band above it
// read.
class RotateBlockCache {
 public:
  // The part of S that one copied block covers, its pixels as words, row after row.
  struct View {
    const uint32_t* pixels = nullptr;
    int64_t left = 0, top = 0;
    uint64_t width = 0, height = 0;
  };
  // wide false: four places for block columns.
  RotateBlockCache(VekZTccb* src, const VekZRect& S, bool wide)
      : m_pSrc(src),
        m_S(S),
        m_BW(std::max(1, src->m_BlockWidth)),
        m_BH(std::max(1, src->m_BlockHeight)),
        m_ShiftX(std::has_single_bit(uint32_t(m_BW)) ? std::countr_zero(uint32_t(m_BW)) : -1),
        m_ShiftY(std::has_single_bit(uint32_t(m_BH)) ? std::countr_zero(uint32_t(m_BH)) : -1),
        m_Cols(wide ? SlotColumns(S, m_BW, m_BH) : 4),
        m_Slots(size_t(m_Cols) * 4) {}
  // The block holding (x, y) of S into view: false when it cannot be read.
  bool Fetch(int32_t x, int32_t y, View* view) {
    // Blocks of a power of two: the shift floors as the division does.
    const int32_t bx = m_ShiftX >= 0 ? x >> m_ShiftX : VekZTccbFloorDiv(x, m_BW);
    const int32_t by = m_ShiftY >= 0 ? y >> m_ShiftY : VekZTccbFloorDiv(y, m_BH);
    Slot& slot = m_Slots[size_t(bx & (m_Cols - 1)) + size_t(m_Cols) * size_t(by & 3)];
    if (slot.view.width == 0 || slot.bx != bx || slot.by != by) {
      const int64_t l = std::max<int64_t>(m_S.left, int64_t{bx} * m_BW), t = std::max<int64_t>(m_S.top, int64_t{by} * m_BH);
      const int64_t r = std::min<int64_t>(m_S.right, int64_t{bx} * m_BW + m_BW);
      const int64_t b = std::min<int64_t>(m_S.bottom, int64_t{by} * m_BH + m_BH);
      const int32_t w = int32_t(r - l), h = int32_t(b - t);
      slot.view.width = 0;
      if (slot.pixels.empty()) slot.pixels.resize(size_t(m_BW) * size_t(m_BH));
      if (m_pSrc->GetPixel(VekZRect(int32_t(l), int32_t(t), int32_t(r), int32_t(b)), VekZRect(0, 0, w, h),
                           slot.pixels.data(), {w, h}) != 0)
        return false;
      slot.bx = bx, slot.by = by;
      slot.view = {slot.pixels.data(), l, t, uint64_t(w), uint64_t(h)};
    }
    *view = slot.view;
    return true;
  }

 private:
  struct Slot {
    std::vector<uint32_t> pixels;  // made at the first read
    int32_t bx = 0, by = 0;
    View view;  // width 0: empty
  };
  VekZTccb* m_pSrc;
  const VekZRect m_S;
  // Places for block columns: a power of two from 4 to 256, no more than S has block columns
  // (rounded up), four rows of them within 8 MiB.
  static int32_t SlotColumns(const VekZRect& S, int32_t bw, int32_t bh) {
    const int64_t columns = (int64_t{S.right} - S.left) / bw + 2;
    int64_t cols = 4;
    while (cols < 256 && cols < columns && (cols * 2) * 4 * int64_t{bw} * bh * 4 <= (int64_t{8} << 20)) cols *= 2;
    return int32_t(cols);
  }
  const int32_t m_BW, m_BH, m_ShiftX, m_ShiftY, m_Cols;
  std::vector<Slot> m_Slots;
};

bool g_NearestRuns = true;
bool g_NearestGathers = true;
bool g_NearestFillBlocks = true;
bool g_NearestPrefetch = true;

#if VEKF_ROTATE_GATHERS
// Whether the processor gathers eight words a step (AVX2).
bool RotateHasGathers() {
  static const bool s_bAVX2 = __builtin_cpu_supports("avx2") != 0;
  return s_bAVX2;
}

// n samples of a run within one block's copy (rows width words long) into to: sample k at
// column (x + k stepX) >> 15, row (y + k stepY) >> 15, both positions in 1/32768 pixel from the
// copy's corner. Every position of the run lies in the copy, so each fits 32 bits when the
// copy is below 65536 pixels each way.
void RotateRunPlain(const uint32_t* pixels, uint64_t width, int64_t x, int64_t y, int64_t stepX, int64_t stepY,
                    int64_t n, uint32_t* to) {
  for (int64_t k = 0; k < n; ++k, x += stepX, y += stepY) to[k] = pixels[uint64_t(y >> 15) * width + uint64_t(x >> 15)];
}

// The same, eight samples a gather; the last up to seven one by one. ahead (0: none): the
// words from each sample to the sample that a line further down the tile takes, whose cache
// lines each gather asks for.
__attribute__((target("avx2"))) void RotateRunEight(const uint32_t* pixels, uint64_t width, int64_t x, int64_t y,
                                                    int64_t stepX, int64_t stepY, int64_t n, uint32_t* to,
                                                    int64_t ahead) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(int32_t(x)),
                                _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(stepX))));
  __m256i ys = _mm256_add_epi32(_mm256_set1_epi32(int32_t(y)),
                                _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(stepY))));
  const __m256i stepX8 = _mm256_set1_epi32(int32_t(stepX * 8)), stepY8 = _mm256_set1_epi32(int32_t(stepY * 8));
  const __m256i w = _mm256_set1_epi32(int32_t(width));
  const int* base = reinterpret_cast<const int*>(pixels);
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(ys, 15), w), _mm256_srli_epi32(xs, 15));
    if (ahead != 0) {
      // The lines that lines further down the tile will read, asked for by the first and the
      // fifth sample; addresses only, never read here (they may lie outside the block).
      const uintptr_t from = reinterpret_cast<uintptr_t>(base) + uintptr_t(ahead) * 4;
      __builtin_prefetch(reinterpret_cast<const void*>(from + uintptr_t(int64_t{_mm256_cvtsi256_si32(at)}) * 4));
      __builtin_prefetch(reinterpret_cast<const void*>(
          from + uintptr_t(int64_t{_mm_cvtsi128_si32(_mm256_extracti128_si256(at, 1))}) * 4));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k), _mm256_i32gather_epi32(base, at, 4));
    xs = _mm256_add_epi32(xs, stepX8);
    ys = _mm256_add_epi32(ys, stepY8);
  }
  RotateRunPlain(pixels, width, x + k * stepX, y + k * stepY, stepX, stepY, n - k, to + k);
}
#endif

// n words of value into out, four a step where SSE2 is at hand.
void RotateFill(uint32_t* out, int32_t n, uint32_t value) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(int32_t(value));
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
#endif
  for (; i < n; ++i) out[i] = value;
}

// How many steps of size step (in 1/32768 pixel) from pos stay within [lo, hi): pos must lie
// there. At most limit.
int64_t RotateStepsWithin(int64_t pos, int64_t step, int64_t lo, int64_t hi, int64_t limit) {
  if (step > 0) return std::min(limit, (hi - 1 - pos) / step);
  if (step < 0) return std::min(limit, (pos - lo) / -step);
  return limit;
}

// The samples k = 0 .. cols - 1 at (xs + k stepX, ys - k stepY) (in 1/32768 pixel) whose
// truncated positions lie within S: [*first, *end), empty when *first >= *end. A position's
// source column and row move one way along the row, so each bound of S holds on a head or a
// tail of the row, and the samples within S are one stretch of it: found by halving on the
// per-sample test, without one test each.
void RotateInsideStretch(const VekZRect& S, int64_t xs, int64_t ys, int64_t stepX, int64_t stepY, int32_t cols,
                         int32_t* first, int32_t* end) {
  *first = 0, *end = cols;
  if (cols <= 0) return;
  const auto within = [&](int32_t k, int which) {
    const int64_t x = (xs + k * stepX) / 32768, y = (ys - k * stepY) / 32768;
    switch (which) {
      case 0: return x >= S.left;
      case 1: return x < S.right;
      case 2: return y >= S.top;
      default: return y < S.bottom;
    }
  };
  for (int which = 0; which < 4 && *first < *end; ++which) {
    const bool atFirst = within(0, which), atLast = within(cols - 1, which);
    if (atFirst && atLast) continue;
    if (!atFirst && !atLast) {
      *first = *end = 0;
      return;
    }
    // The first sample whose answer differs from the first one's: within (0, cols - 1].
    int32_t lo = 0, hi = cols - 1;
    while (hi - lo > 1) {
      const int32_t mid = lo + (hi - lo) / 2;
      (within(mid, which) == atFirst ? lo : hi) = mid;
    }
    if (atFirst)
      *end = std::min(*end, hi);
    else
      *first = std::max(*first, hi);
  }
}

// One row of a tile, cols pixels from column i0 of line j, through the block cache: false
// when a block cannot be read. Pixels are handled as words (a copy of the four bytes).
//
// Without the coarse mode, a sample that lies in the block at hand starts a run: the samples
// that follow it while both positions stay in that block and at or above 0 (where the
// truncating division is a shift) are copied without checking each; the rest go sample by
// sample. runs false: every sample on its own (the former form).
template <bool kCoarse>
bool RotateNearestTileRow(const RotateNearestGrid& g, RotateBlockCache& cache, RotateBlockCache::View& view,
                          int32_t i0, int32_t j, int32_t cols, uint32_t* out, bool runs) {
  const int64_t sLeft = g.S.left, sTop = g.S.top;
  const uint64_t sW = uint64_t(int64_t{g.S.right} - sLeft), sH = uint64_t(int64_t{g.S.bottom} - sTop);
  uint32_t bg;
  std::memcpy(&bg, &g.bg, 4);
  int64_t xs, ys;
  g.Start(i0, j, &xs, &ys);
  const int64_t stepX = 32 * g.c, stepY = 32 * g.s;
  uint32_t sample = bg;
  int32_t first = 0, end = cols;
  if (!kCoarse && runs && cols > 0) {
    RotateInsideStretch(g.S, xs, ys, stepX, stepY, cols, &first, &end);
    if (first >= end) {
      RotateFill(out, cols, bg);
      return true;
    }
    RotateFill(out, first, bg);
    RotateFill(out + end, cols - end, bg);
    xs += first * stepX, ys -= first * stepY;
  }
  // The view's fields in locals, so that they stay in registers between fetches.
  RotateBlockCache::View v = view;
#if VEKF_ROTATE_GATHERS
  const bool gathers = !kCoarse && runs && g_NearestGathers && RotateHasGathers();
  // kAhead lines further down, a sample lies c kAhead / 1024 rows and s kAhead / 1024
  // columns of the source further on: there, lines not read yet wait for the coming rows.
  constexpr int64_t kAhead = 4;
  const int64_t ahead = g_NearestPrefetch ? kAhead * g.c / 1024 : 0;
  const int64_t aheadX = g_NearestPrefetch ? kAhead * g.s / 1024 : 0;
#endif
  for (int32_t i = first; i < end; ++i, xs += stepX, ys -= stepY) {
    if (!kCoarse && runs) {
      // The view in 1/32768 pixel, from 0 up.
      const int64_t loX = std::max<int64_t>(v.left, 0) * 32768, hiX = (v.left + int64_t(v.width)) * 32768;
      const int64_t loY = std::max<int64_t>(v.top, 0) * 32768, hiY = (v.top + int64_t(v.height)) * 32768;
      if (xs >= loX && xs < hiX && ys >= loY && ys < hiY) {
        const int64_t last = RotateStepsWithin(ys, -stepY, loY, hiY, RotateStepsWithin(xs, stepX, loX, hiX, end - 1 - i));
#if VEKF_ROTATE_GATHERS
        if (gathers && v.width < 65536 && v.height < 65536) {
          // From the view's corner, a whole number of pixels away: the shifts stay exact.
          RotateRunEight(v.pixels, v.width, xs - v.left * 32768, ys - v.top * 32768, stepX, -stepY, last + 1, out + i,
                         ahead * int64_t(v.width) + aheadX);
          i += int32_t(last);
          xs += last * stepX, ys -= last * stepY;
          continue;
        }
#endif
        // Within the view the sample's word lies at (ys >> 15) * width + (xs >> 15) - origin.
        const uint32_t* pixels = v.pixels;
        const uint64_t width = v.width;
        const uint64_t origin = uint64_t(v.top) * width + uint64_t(v.left);
        int64_t x = xs, y = ys;
        uint32_t* to = out + i;
        for (int64_t k = 0; k <= last; ++k, x += stepX, y -= stepY)
          to[k] = pixels[uint64_t(y >> 15) * width + uint64_t(x >> 15) - origin];
        i += int32_t(last);
        // The loop's step follows: this one stands for it.
        xs = x - stepX, ys = y + stepY;
        continue;
      }
    }
    if (!kCoarse || i % 4 == 0) {
      const int64_t sx = xs / 32768, sy = ys / 32768;
      if (uint64_t(sx - sLeft) < sW && uint64_t(sy - sTop) < sH) {
        uint64_t dx = uint64_t(sx - v.left), dy = uint64_t(sy - v.top);
        if (dx >= v.width || dy >= v.height) {
          if (!cache.Fetch(int32_t(sx), int32_t(sy), &v)) {
            view = v;
            return false;
          }
          dx = uint64_t(sx - v.left), dy = uint64_t(sy - v.top);
        }
        sample = v.pixels[dy * v.width + dx];
      } else {
        sample = bg;
      }
    }
    out[i] = sample;
  }
  view = v;
  return true;
}

// The writer's geometry of block columns, as the fill marks need it: taken once, so that the
// second thread reads no member of the writer.
struct RotateWriterColumns {
  int32_t blockWidth, offset, columns;
  explicit RotateWriterColumns(const VekZTccbSequential& writer)
      : blockWidth(writer.m_BlockWidth), offset(writer.m_XOffset), columns(writer.m_BlockRight - writer.m_BlockLeft) {}
};

// In a row of the writer's blocks that holds lines j0 .. j0 + rows - 1: the block columns
// that none of those lines samples within S (before left and from right on), and the columns
// [from, to) of the lines that the other blocks cover (empty: none).
struct RotateFillColumns {
  int32_t left = 0, right = 0, from = 0, to = 0;
};

RotateFillColumns RotateFindFillColumns(const RotateNearestGrid& g, const RotateWriterColumns& wc, int32_t j0,
                                        int32_t rows) {
  const int32_t w = int32_t(g.W.Width());
  int32_t lo = w, hi = 0;
  for (int32_t j = j0; j < j0 + rows; ++j) {
    int64_t xs, ys;
    g.Start(0, j, &xs, &ys);
    int32_t f, e;
    RotateInsideStretch(g.S, xs, ys, 32 * g.c, 32 * g.s, w, &f, &e);
    if (f < e) lo = std::min(lo, f), hi = std::max(hi, e);
  }
  const int32_t bw = wc.blockWidth, off = wc.offset;
  // Block column b covers the line's columns b bw - off .. (b + 1) bw - off - 1.
  RotateFillColumns f;
  f.left = f.right = wc.columns;
  if (lo < hi) {
    f.left = (lo + off) / bw;
    f.right = (hi - 1 + off) / bw + 1;
    f.from = std::max(0, f.left * bw - off);
    f.to = std::min(w, f.right * bw - off);
  }
  return f;
}

// Marks those block columns in the writer's row as holding the background: false when the
// writer refuses the marks (the columns marked before stay true background).
bool RotateMarkFillBlocks(RotateRun& run, const RotateNearestGrid& g, const RotateFillColumns& f) {
  const unsigned char* bg = reinterpret_cast<const unsigned char*>(&g.bg);
  const int32_t columns = run.writer->m_BlockRight - run.writer->m_BlockLeft;
  return run.writer->SetFillBlocks(0, f.left, bg) == 0 && run.writer->SetFillBlocks(f.right, columns, bg) == 0;
}

// Lines j0 .. j0 + rows - 1 (lines[k] holds line j0 + k), columns from .. to - 1, in tiles of
// tileColumns through the block cache: false when a block cannot be read (the lines are then
// not to be used).
bool RotateNearestBand(const RotateNearestGrid& g, RotateBlockCache& cache, RotateBlockCache::View& view, int32_t j0,
                       int32_t rows, int32_t from, int32_t to, int32_t tileColumns, bool runs,
                       uint32_t* const* lines) {
  bool read = true;
  for (int32_t i0 = from; i0 < to && read; i0 += tileColumns) {
    const int32_t cols = std::min(tileColumns, to - i0);
    for (int32_t j = j0; j < j0 + rows && read; ++j) {
      uint32_t* out = lines[size_t(j - j0)] + size_t(i0);
      if (!g.coarse)
        read = RotateNearestTileRow<false>(g, cache, view, i0, j, cols, out, runs);
      else if (j % 4 == 0)
        read = RotateNearestTileRow<true>(g, cache, view, i0, j, cols, out, false);
      else
        std::memcpy(out, lines[size_t(j - j0 - 1)] + size_t(i0), size_t(cols) * 4);
    }
  }
  return read;
}

// The places in the writer's line buffer of the lines from j0 to the end of its row of
// blocks, into lines: false, the run's status set, when the writer refuses a place (the line
// is then counted in the valid rectangle and not taken, as when SetLine fails).
bool RotateBandPlaces(RotateRun& run, int32_t j0, std::vector<uint32_t*>& lines) {
  lines.clear();
  for (;;) {
    unsigned char* place = nullptr;
    const int16_t st = run.writer->LinePlace(int32_t(lines.size()), &place);
    if (st != 0) {
      run.dst->UpdateValidRect(_VEKZRECT{run.W.left, run.W.top + j0, run.W.right, run.W.top + j0 + 1});
      run.status = st;
      return false;
    }
    if (!place) return true;
    lines.push_back(reinterpret_cast<uint32_t*>(place));
  }
}

// How a band made in the writer's line buffer ended: written (the next band follows), a
// block that could not be read (the band is to be made again by the plain form), or the
// call's result (false, or true for a stop by the callback).
enum class RotateBandEnd { kWritten, kUnread, kFalse, kTrue };

// The right part of a band made outside the writer's buffer: line k of the band at pixels +
// k stride, its fill marks' columns and its number of lines; the columns [from, fill.to) are
// made.
struct RotateMadeBand {
  const uint32_t* pixels;
  size_t stride;  // words from a line to the next
  RotateFillColumns fill;
  int32_t rows;
  int32_t from;
};

// The lines of one band, placed in the writer's buffer: marked and made there (made null), or
// marked, made there up to made's part and copied from made from there on; then written. A
// band whose marks the writer refuses, or whose places are not made's lines, is made whole
// there.
RotateBandEnd RotateNearestPlacedBand(RotateRun& run, const RotateNearestGrid& g, const RotateWriterColumns& wc,
                                      RotateBlockCache& cache, RotateBlockCache::View& view, int32_t j0,
                                      int32_t tileColumns, bool fillBlocks, const RotateMadeBand* made,
                                      std::vector<uint32_t*>& lines, int32_t* rows) {
  if (!RotateBandPlaces(run, j0, lines)) return RotateBandEnd::kFalse;
  *rows = int32_t(lines.size());
  if (*rows == 0) return RotateBandEnd::kFalse;  // no place for a line inside the rectangle: not to happen
  const int32_t w = int32_t(run.W.Width());
  if (made && made->rows != *rows) made = nullptr;
  // The columns whose tiles are made: with fill blocks, the writer's block columns that no
  // line of the band samples within S are left unmade and marked to hold the background,
  // and the tiles cover the columns from the first other block to the last.
  RotateFillColumns f;
  f.to = w;
  if (fillBlocks) {
    f = made ? made->fill : RotateFindFillColumns(g, wc, j0, *rows);
    if (!RotateMarkFillBlocks(run, g, f)) {
      f.from = 0, f.to = w;
      made = nullptr;
    }
  }
  const int32_t mid = made ? std::clamp(made->from, f.from, f.to) : f.to;
  if (!RotateNearestBand(g, cache, view, j0, *rows, f.from, mid, tileColumns, true, lines.data()))
    return RotateBandEnd::kUnread;
  if (made && f.to > mid)
    for (int32_t k = 0; k < *rows; ++k)
      std::memcpy(lines[size_t(k)] + mid, made->pixels + size_t(k) * made->stride + size_t(mid),
                  size_t(f.to - mid) * 4);
  for (int32_t j = j0; j < j0 + *rows; ++j)
    if (!run.Put(nullptr, j)) return run.stopped ? RotateBandEnd::kTrue : RotateBandEnd::kFalse;
  return RotateBandEnd::kWritten;
}

bool g_NearestThreads = true;
int64_t g_NearestThreadsMinPixels = int64_t{1} << 20;
int32_t g_NearestThreadsShare = -1;
int32_t g_NearestWorkerRefusal = -1;
std::atomic<int32_t> g_NearestWorkerBands{0};

// The bands of the two-thread form (the rows of the writer's blocks that W's lines fall in),
// each cut at a column in two parts: the worker makes the right parts, band after band, in
// slots of its own, up to four bands ahead; the calling thread makes each left part in place
// in the writer's line buffer, copies the right part beside it and writes the band, in order.
// Where the calling thread has to wait for a right part, the cut moves right for the bands
// to come; where the worker has to wait for a free slot, it moves left. A band whose right
// part the worker could not make (a block not read, a buffer refused) is made whole by the
// calling thread, which meets what one thread would meet; the worker stops then.
class RotateBandShare {
 public:
  static constexpr int kSlots = 4;
  // The worker's part of a band, in 1/64 of the columns made.
  static constexpr int32_t kShareMin = 4, kShareMax = 60, kShareStart = 40;
  struct Slot {
    std::unique_ptr<uint32_t[]> pixels;  // bandHeight lines of w words, made at the first use
    int32_t band = -1;                   // -1: free
    bool ready = false, made = false;
    RotateMadeBand done{};
  };

  // share: the worker's part in 1/64 (0 to 64), or -1 to move the cut as the threads wait.
  RotateBandShare(const RotateRun& run, const RotateNearestGrid& g, const RotateWriterColumns& wc, bool fillBlocks,
                  int32_t tileColumns, int32_t share)
      : m_pRun(&run),
        m_G(g),
        m_WC(wc),
        m_FillBlocks(fillBlocks),
        m_TileColumns(tileColumns),
        m_Moving(share < 0),
        m_W(int32_t(run.W.Width())),
        m_H(int32_t(run.W.Height())),
        m_BandHeight(std::max(1, run.writer->m_BlockHeight)),
        m_Share(share < 0 ? kShareStart : std::min(share, 64)) {
    const int64_t top = run.W.top;
    m_FirstRows = int32_t(std::min<int64_t>(
        m_H, (int64_t{VekZTccbFloorDiv(run.W.top, m_BandHeight)} + 1) * m_BandHeight - top));
    m_Bands = 1 + (m_H - m_FirstRows + m_BandHeight - 1) / m_BandHeight;
  }
  int32_t FirstLine(int32_t b) const { return b == 0 ? 0 : m_FirstRows + (b - 1) * m_BandHeight; }
  int32_t Rows(int32_t b) const { return std::min(m_H - FirstLine(b), b == 0 ? m_FirstRows : m_BandHeight); }

  // The worker's loop: the right parts of the bands in order, until the last, a stop or a
  // part that could not be made.
  void Work() {
    struct Ended {
      RotateBandShare& share;
      ~Ended() { share.WorkerEnded(); }
    } ended{*this};
    RotateBlockCache cache(m_pRun->src, m_pRun->S, true);
    RotateBlockCache::View view;
    for (int32_t b = 0; b < m_Bands; ++b) {
      Slot* slot = nullptr;
      int32_t share;
      {
        std::unique_lock<std::mutex> hold(m_Lock);
        slot = FreeSlot();
        if (!slot && !m_Stop && m_Moving) m_Share = std::min(kShareMax, m_Share + 1);
        m_Changed.wait(hold, [&] { return m_Stop || (slot = FreeSlot()) != nullptr; });
        if (m_Stop) return;
        slot->band = b;
        slot->ready = slot->made = false;
        share = m_Share;
      }
      bool ok = false;
      if (b != g_NearestWorkerRefusal) {
        try {
          ok = Make(*slot, share, cache, view);
        } catch (...) {
          ok = false;  // as a refused buffer: the calling thread makes the band
        }
      }
      {
        std::lock_guard<std::mutex> hold(m_Lock);
        slot->ready = true;
        slot->made = ok;
        if (ok) ++m_WorkerBands;
      }
      m_Changed.notify_all();
      if (!ok) return;
    }
  }

  // The calling thread's loop: the bands written in order. Written: *line is the line from
  // which one thread goes on (W's height when every band is written); unread: *line is the
  // first line of the band that the plain form is to make again; else the call's result.
  RotateBandEnd Write(RotateRun& run, int32_t* line) {
    *line = m_H;
    RotateBlockCache cache(run.src, run.S, true);
    RotateBlockCache::View view;
    std::vector<uint32_t*> lines;
    for (int32_t b = 0; b < m_Bands; ++b) {
      Slot* ready = nullptr;
      {
        std::unique_lock<std::mutex> hold(m_Lock);
        for (bool waited = false;; waited = true) {
          Slot* s = SlotOf(b);
          if (s && s->ready) {
            ready = s;
            break;
          }
          // Without the worker the band is made whole here.
          if (m_WorkerEnded) break;
          if (!waited && m_Moving) m_Share = std::max(kShareMin, m_Share - 1);
          m_Changed.wait(hold);
        }
      }
      const int32_t j0 = FirstLine(b);
      int32_t rows = 0;
      const RotateBandEnd end =
          RotateNearestPlacedBand(run, m_G, m_WC, cache, view, j0, m_TileColumns, m_FillBlocks,
                                  ready && ready->made ? &ready->done : nullptr, lines, &rows);
      if (ready) {
        {
          std::lock_guard<std::mutex> hold(m_Lock);
          ready->band = -1;
        }
        m_Changed.notify_all();
      }
      if (end == RotateBandEnd::kUnread) *line = j0;
      if (end != RotateBandEnd::kWritten) return end;
      // The writer's rows of blocks are the bands: anything else is not to happen, and the
      // parts made ahead would not fit; one thread goes on after the lines written.
      if (rows != Rows(b)) {
        *line = j0 + rows;
        return RotateBandEnd::kWritten;
      }
    }
    return RotateBandEnd::kWritten;
  }

  // The worker has ended its loop, or never started it.
  void WorkerEnded() {
    {
      std::lock_guard<std::mutex> hold(m_Lock);
      m_WorkerEnded = true;
    }
    m_Changed.notify_all();
  }
  // Ends the worker's loop at its next band.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(m_Lock);
      m_Stop = true;
    }
    m_Changed.notify_all();
  }
  int32_t WorkerBands() {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_WorkerBands;
  }

 private:
  // Under the lock.
  Slot* FreeSlot() {
    for (Slot& s : m_Slots)
      if (s.band < 0) return &s;
    return nullptr;
  }
  Slot* SlotOf(int32_t band) {
    for (Slot& s : m_Slots)
      if (s.band == band) return &s;
    return nullptr;
  }
  // The right part of the slot's band, share / 64 of the columns that its fill marks leave
  // to be made: false when its lines cannot be had or a block cannot be read.
  bool Make(Slot& slot, int32_t share, RotateBlockCache& cache, RotateBlockCache::View& view) {
    if (!slot.pixels) slot.pixels.reset(new (std::nothrow) uint32_t[size_t(m_W) * size_t(m_BandHeight)]);
    if (!slot.pixels) return false;
    const int32_t j0 = FirstLine(slot.band), rows = Rows(slot.band);
    RotateMadeBand& d = slot.done;
    d.pixels = slot.pixels.get();
    d.stride = size_t(m_W);
    d.rows = rows;
    d.fill = RotateFillColumns{};
    d.fill.to = m_W;
    if (m_FillBlocks) d.fill = RotateFindFillColumns(m_G, m_WC, j0, rows);
    d.from = d.fill.to - int32_t(int64_t{d.fill.to - d.fill.from} * share / 64);
    if (d.fill.to <= d.fill.from) d.from = d.fill.to;
    std::vector<uint32_t*> lines(static_cast<size_t>(rows));
    for (int32_t k = 0; k < rows; ++k) lines[size_t(k)] = slot.pixels.get() + size_t(k) * size_t(m_W);
    return RotateNearestBand(m_G, cache, view, j0, rows, d.from, d.fill.to, m_TileColumns, true, lines.data());
  }

  const RotateRun* m_pRun;
  const RotateNearestGrid& m_G;
  const RotateWriterColumns m_WC;
  const bool m_FillBlocks;
  const int32_t m_TileColumns;
  const bool m_Moving;
  const int32_t m_W, m_H, m_BandHeight;
  int32_t m_FirstRows = 0, m_Bands = 0;
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  // Under m_Lock:
  Slot m_Slots[kSlots];
  int32_t m_Share;
  bool m_Stop = false;
  bool m_WorkerEnded = false;
  int32_t m_WorkerBands = 0;
};

// The worker thread of a RotateBandShare, for one call.
class RotateBandWorker : public VekYThreadBase {
 public:
  explicit RotateBandWorker(RotateBandShare& share) : m_Share(share) {}
  ~RotateBandWorker() override {
    m_Share.Stop();
    WaitSubThreadExit(-1);
  }

 protected:
  int16_t Run() override {
    m_Share.Work();
    return 0;
  }

 private:
  RotateBandShare& m_Share;
};

// The in-place bands on two threads: the same lines, progress and status as one thread.
// RotateBandShare::Write's answer and line.
RotateBandEnd RotateNearestTwoThreads(RotateRun& run, const RotateNearestGrid& g, int32_t tileColumns,
                                      bool fillBlocks, int32_t* line) {
  const RotateWriterColumns wc(*run.writer);
  RotateBandShare share(run, g, wc, fillBlocks, tileColumns, g_NearestThreadsShare);
  RotateBandEnd end;
  {
    RotateBandWorker worker(share);
    if (worker.CreateThread(0) != 0) share.WorkerEnded();
    end = share.Write(run, line);
  }
  g_NearestWorkerBands.store(share.WorkerBands(), std::memory_order_relaxed);
  return end;
}

bool RotateNearest(RotateRun& run, const VekZPoint& p, double cx, double cy, double angle, bool coarse,
                   const _VEKZPIXEL32* background) {
  const _VEKZPIXEL32 bg = background ? *background : _VEKZPIXEL32{255, 255, 255, 0};
  const double theta = VekFRotate::GetRadian(angle);
  const int64_t s = RotateTrunc32(std::sin(-theta) * 1024), c = RotateTrunc32(std::cos(theta) * 1024);
  const int64_t x0 = RotateTrunc64(cx * 32768), y0 = RotateTrunc64(cy * 32768);
  const RotateNearestGrid g{run.S, run.W, p, s, c, x0, y0, coarse, bg};
  const int32_t w = int32_t(run.W.Width()), h = int32_t(run.W.Height());
  // Bands of 32 lines made in tiles of 32 x 32, whose sources lie in a few neighbouring
  // blocks, then written line by line. The same samples as the plain form: a band that meets
  // a block it cannot read is made again by the plain form, which fails where it fails.
  // With runs, the block cache keeps more blocks and tiles are 256 columns wide; without the
  // coarse mode, a band is then the lines of one row of the writer's blocks, made in place in
  // its line buffer and taken without a copy, and a large rectangle's bands are shared with
  // a second thread.
  constexpr int32_t kTile = 32;  // a multiple of the coarse mode's 4
  const bool runs = g_NearestRuns;
  const bool inPlace = runs && !coarse;
  const bool fillBlocks = inPlace && g_NearestFillBlocks;
  // The larger cache holds the sources of tiles 256 columns wide.
  const int32_t tileColumns = runs ? 8 * kTile : kTile;
  g_NearestWorkerBands.store(0, std::memory_order_relaxed);
  // A band starts on a line that the coarse mode samples: the plain form needs no line
  // before it.
  const auto plain = [&](int32_t j0) {
    std::vector<_VEKZPIXEL32> line(size_t(w), bg);
    bool done = false;
    return RotateNearestLines(run, g, j0, h, line, &done) || done;
  };
  int32_t start = 0;
  if (inPlace && g_NearestThreads && int64_t{w} * h >= g_NearestThreadsMinPixels) {
    const RotateBandEnd end = RotateNearestTwoThreads(run, g, tileColumns, fillBlocks, &start);
    if (end == RotateBandEnd::kUnread) return plain(start);
    if (end != RotateBandEnd::kWritten) return end == RotateBandEnd::kTrue;
  }
  RotateBlockCache cache(run.src, run.S, runs);
  RotateBlockCache::View view;
  const RotateWriterColumns wc(*run.writer);
  std::vector<uint32_t> band(inPlace ? 0 : size_t(w) * kTile);
  std::vector<uint32_t*> lines;
  for (int32_t j0 = start, rows = 0; j0 < h; j0 += rows) {
    if (inPlace) {
      const RotateBandEnd end =
          RotateNearestPlacedBand(run, g, wc, cache, view, j0, tileColumns, fillBlocks, nullptr, lines, &rows);
      if (end == RotateBandEnd::kWritten) continue;
      if (end != RotateBandEnd::kUnread) return end == RotateBandEnd::kTrue;
    } else {
      lines.clear();
      for (int32_t j = j0; j < std::min(h, j0 + kTile); ++j) lines.push_back(band.data() + size_t(j - j0) * size_t(w));
      rows = int32_t(lines.size());
      if (RotateNearestBand(g, cache, view, j0, rows, 0, w, tileColumns, runs, lines.data())) {
        for (int32_t j = j0; j < j0 + rows; ++j)
          if (!run.Put(lines[size_t(j - j0)], j)) return run.stopped;
        continue;
      }
    }
    return plain(j0);
  }
  return true;
}

}  // namespace

void VekFTccbRotate::SetNearestRuns(bool on) { g_NearestRuns = on; }

void VekFTccbRotate::SetNearestThreads(bool on) { g_NearestThreads = on; }

bool VekFTccbRotate::GetNearestThreads() { return g_NearestThreads; }

void VekFTccbRotate::SetNearestThreadsMinPixels(int64_t pixels) { g_NearestThreadsMinPixels = pixels; }

int64_t VekFTccbRotate::GetNearestThreadsMinPixels() { return g_NearestThreadsMinPixels; }

void VekFTccbRotate::SetNearestThreadsForTesting(int32_t share, int32_t refuseAt) {
  g_NearestThreadsShare = share;
  g_NearestWorkerRefusal = refuseAt;
}

int32_t VekFTccbRotate::GetNearestWorkerBands() { return g_NearestWorkerBands.load(std::memory_order_relaxed); }

void VekFTccbRotate::SetNearestGathers(bool on) { g_NearestGathers = on; }

void VekFTccbRotate::SetNearestPrefetch(bool on) { g_NearestPrefetch = on; }

void VekFTccbRotate::SetNearestFillBlocks(bool on) { g_NearestFillBlocks = on; }

bool VekFTccbRotate::GetNearestFillBlocks() { return g_NearestFillBlocks; }

bool VekFTccbRotate::GetNearestGathers() { return g_NearestGathers; }

bool VekFTccbRotate::GetNearestPrefetch() { return g_NearestPrefetch; }

bool VekFTccbRotate::GetNearestRuns() { return g_NearestRuns; }

bool VekFTccbRotate::Rotate(VekZTccb* src, const VekZRect* srcRect, double cx, double cy, VekZTccb* dst,
                            const VekZRect* dstRect, VekZPoint dstPoint, double angle, uint32_t quality, void* user,
                            VekFTccbProgressFunc progress, int16_t* status, const _VEKZPIXEL32* background) {
  if (status) *status = 0;
  if (!src || !dst || src->m_BytesPerPixel != 4 || dst->m_BytesPerPixel != 4) return false;
  bool right = false;
  const double a = NormalizeAngle(angle, &right);
  const VekZRect valid = src->GetValidRect();
  VekZRect S;
  if (srcRect) {
    const int32_t m = RotateMargin(right, quality);
    const VekZRect wide(Clamp32(int64_t{srcRect->left} - m), Clamp32(int64_t{srcRect->top} - m),
                        Clamp32(int64_t{srcRect->right} + m), Clamp32(int64_t{srcRect->bottom} + m));
    S = RotateIntersect(wide, valid);
  } else {
    S = valid;
    cx = S.left + double(S.Width()) * 0.5;
    cy = S.top + double(S.Height()) * 0.5;
  }
  const int32_t F = VekFRotate::GetDiameter(int32_t(std::min<int64_t>(S.Width(), INT32_MAX)),
                                            int32_t(std::min<int64_t>(S.Height(), INT32_MAX)));
  const int32_t G = F / 2;

  VekZRect D;
  VekZPoint p = dstPoint;
  if (dstRect) {
    D = *dstRect;
  } else {
    p = VekZPoint(RotateTrunc32(cx), RotateTrunc32(cy));
    D = right ? VekFRotate::GetUpdateRect90(S, p.x, p.y, int32_t(a)) : VekFRotate::GetUpdateRect(S, cx, cy, a);
  }

  VekZRect W = D;
  int32_t skipX = 0, skipY = 0;
  if (right) {
    // The line roads fill W from whole rows or columns of S: any other size would read or
    // write past them.
    const bool quarter = a != 180;
    if (D.Width() != (quarter ? S.Height() : S.Width()) || D.Height() != (quarter ? S.Width() : S.Height()))
      return false;
  } else {
    if (p.x < D.left || p.x >= D.right || p.y < D.top || p.y >= D.bottom) return false;
    const int64_t ox = int64_t{p.x} - G, oy = int64_t{p.y} - G;
    W = VekZRect(Clamp32(std::max<int64_t>(D.left, ox)), Clamp32(std::max<int64_t>(D.top, oy)),
                 Clamp32(std::min<int64_t>(D.right, ox + F)), Clamp32(std::min<int64_t>(D.bottom, oy + F)));
    skipX = ox < D.left ? int32_t(D.left - ox) : 0;
    skipY = oy < D.top ? int32_t(D.top - oy) : 0;
  }

  VekZTccbSequential* writer = W.IsEmpty() ? nullptr : dst->BeginSequentialAccess(W, 1, 1, 0, 0x11);
  if (!writer) return false;
  RotateRun run{src, S, W, dst, writer, progress, user};
  run.last = W.top;
  bool ok;
  if (right)
    ok = RotateRight(run, int32_t(a));
  else if (quality == 0 || quality == 3)
    ok = RotateNearest(run, p, cx, cy, a, quality == 0, background);
  else
    ok = RotateFilter(run, F, skipX, skipY, cx, cy, a, quality, background);
  const int16_t end = dst->EndSequentialAccess(writer);
  if (end != 0 && run.status == 0) {
    run.status = end;
    ok = false;
  }
  if (status) *status = run.status;
  return ok;
}
