// The zoomed draw's run walk, for reductions drawn with the 32-bit copy: the batches, block
// edges, pixels and status of the block-by-block walk (VekXTccbDispDraw.cpp), with the blocks
// taken in runs. A reduction reads a few rows and columns of many blocks, so its time goes to
// waiting on memory and to locking pages. Here a run of blocks is locked under one taking of
// the image's lock and given back the same way; only the source rows and 64-byte lines that
// are sampled are asked for from memory, a fixed number of blocks ahead and across block
// rows; and the samples are gathered eight at a time. Where the draw may write the device
// directly, the blocks before the last batch are sampled straight into it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "VekFToneLanes.h"
#include "VekX86TccbDispTools.h"
#include "VekXTccbDisp.h"
#include "VekXTccbDispEdges.h"
#include "VekZMapping2.h"
#include "VekZTccb.h"
#include "Win32Draw.h"

#if VEKF_TONE_LANES
#include <immintrin.h>
#endif

namespace {

using vekxdisp::DispCover;
using vekxdisp::DispEdge;
using vekxdisp::DispIntersect;

bool g_ZoomRunWalk = true;
bool g_ZoomRunOuterAhead = true;
bool g_ZoomRunQuarterLoads = true;

constexpr int32_t kRunBlocks = 32;  // blocks locked and given back together
constexpr int64_t kAheadBlocks = 8;  // blocks whose sampled lines are on their way from memory
static_assert(kAheadBlocks < kRunBlocks, "the lines ahead come from the next run at the farthest");

// The samples of one block extent of n destination pixels: source index i * size / n of
// destination pixel i (eight zero entries after the last, for reads of eight), and for
// columns the byte offsets of the 64-byte lines they lie in.
struct DispRunSamples {
  std::vector<int32_t> index;
  std::vector<int32_t> lines;
  bool quarter = false;  // index[i] == 4 * i: every fourth pixel from the first
};

DispRunSamples DispRunSampling(int32_t size, int32_t n) {
  DispRunSamples s;
  s.index.assign(size_t(n) + 8, 0);
  for (int32_t i = 0; i < n; ++i) {
    s.index[size_t(i)] = int32_t(int64_t(i) * size / n);
    const int32_t line = s.index[size_t(i)] * 4 & ~63;
    if (s.lines.empty() || s.lines.back() != line) s.lines.push_back(line);
  }
  s.quarter = n > 0 && int64_t(n) * 4 == size;
  return s;
}

// One drawn column or row of blocks: its block index and its samples.
struct DispRunLine {
  int32_t block;
  const DispRunSamples* samples;
};

// The drawn blocks in walk order (rows of drawn columns), kRunBlocks to a run, each run
// locked and given back in one call. At most two runs are held: the one being drawn and the
// next, which the lines ahead come from.
class DispRunLocks {
 public:
  DispRunLocks(VekZTccb* image, const std::vector<DispRunLine>& cols, const std::vector<DispRunLine>& rows)
      : m_pImage(image), m_Cols(cols), m_Rows(rows), m_Count(int64_t(cols.size()) * int64_t(rows.size())) {}
  ~DispRunLocks() {
    GiveBack(m_Runs[0], -1);
    GiveBack(m_Runs[1], -1);
  }
  DispRunLocks(const DispRunLocks&) = delete;
  DispRunLocks& operator=(const DispRunLocks&) = delete;

  int64_t Count() const { return m_Count; }
  const DispRunLine& Column(int64_t t) const { return m_Cols[size_t(t % int64_t(m_Cols.size()))]; }
  const DispRunLine& Row(int64_t t) const { return m_Rows[size_t(t / int64_t(m_Cols.size()))]; }
  // The same for a block of a run held (after Peek or Take), without dividing.
  const DispRunLine& HeldColumn(int64_t t) const { return *HeldRun(t).cols[t % kRunBlocks]; }
  const DispRunLine& HeldRow(int64_t t) const { return *HeldRun(t).rows[t % kRunBlocks]; }

  // Block t's pixels when they are locked (its run locked first when it is not held yet),
  // else null.
  const unsigned char* Peek(int64_t t) { return Hold(t).m_pPixel; }
  // Block t's pixels for drawing, or null with the lock's status. A block that could not be
  // locked with its run (the store short of frames while the run is held) is asked for again
  // in its turn, with every other block given back first.
  const unsigned char* Take(int64_t t, int16_t* status) {
    VekZTccbPixelBlock& pb = Hold(t);
    *status = 0;
    if (!pb.m_pPixel) {
      GiveBack(m_Runs[0], t);
      GiveBack(m_Runs[1], t);
      *status = m_pImage->LockPixelBlockForReference(&pb, Column(t).block, Row(t).block);
    }
    return pb.m_pPixel;
  }
  // After block t is drawn: its run is given back when t is the run's last block.
  void Done(int64_t t) {
    Run& run = m_Runs[(t / kRunBlocks) & 1];
    if (t == run.first + run.count - 1) {
      GiveBack(run, -1);
      run.first = -1, run.count = 0;
    }
  }

 private:
  struct Run {
    int64_t first = -1;
    int32_t count = 0;
    VekZTccbPixelBlock blocks[kRunBlocks];
    const DispRunLine* cols[kRunBlocks];
    const DispRunLine* rows[kRunBlocks];
  };

  const Run& HeldRun(int64_t t) const { return m_Runs[(t / kRunBlocks) & 1]; }

  VekZTccbPixelBlock& Hold(int64_t t) {
    const int64_t first = t / kRunBlocks * kRunBlocks;
    Run& run = m_Runs[(t / kRunBlocks) & 1];
    if (run.first != first) {
      GiveBack(run, -1);
      run.first = first;
      run.count = int32_t(std::min<int64_t>(kRunBlocks, m_Count - first));
      const int64_t across = int64_t(m_Cols.size());
      int64_t c = first % across, r = first / across;
      for (int32_t i = 0; i < run.count; ++i) {
        run.cols[i] = &m_Cols[size_t(c)];
        run.rows[i] = &m_Rows[size_t(r)];
        run.blocks[i].m_BlockX = run.cols[i]->block;
        run.blocks[i].m_BlockY = run.rows[i]->block;
        if (++c == across) c = 0, ++r;
      }
      // Up to the first block that cannot be had now; the rest are tried in their turn.
      m_pImage->LockPixelBlocksForReference(run.blocks, run.count);
    }
    return run.blocks[t - first];
  }
  // Gives back the run's locked blocks but block keep.
  void GiveBack(Run& run, int64_t keep) {
    if (run.first < 0) return;
    const int64_t k = keep - run.first;
    if (k < 0 || k >= run.count) {
      m_pImage->UnlockPixelBlocksForReference(run.blocks, run.count);
    } else {
      m_pImage->UnlockPixelBlocksForReference(run.blocks, int32_t(k));
      m_pImage->UnlockPixelBlocksForReference(run.blocks + k + 1, run.count - int32_t(k) - 1);
    }
  }

  VekZTccb* m_pImage;
  const std::vector<DispRunLine>& m_Cols;
  const std::vector<DispRunLine>& m_Rows;
  int64_t m_Count;
  Run m_Runs[2];
};

// Asks for the sampled lines of a block, with the given locality hint (3: into the nearest
// cache; 1: into the outer ones, which leaves the nearest cache's miss slots to the copy and
// the lock work meanwhile). Always inlined: a function whose only work is prefetching counts
// as one without effects, and its calls are dropped.
template <int Locality>
__attribute__((always_inline)) inline void DispRunAhead(const unsigned char* pixels, int32_t rowBytes,
                                                        const DispRunSamples& cols, const DispRunSamples& rows,
                                                        int32_t h) {
  const int32_t* lines = cols.lines.data();
  const int32_t count = int32_t(cols.lines.size());
  for (int32_t j = 0; j < h; ++j) {
    const unsigned char* row = pixels + int64_t(rows.index[size_t(j)]) * rowBytes;
    for (int32_t k = 0; k < count; ++k) __builtin_prefetch(row + lines[k], 0, Locality);
  }
}

// The samples of a block into the inner buffer, each pixel's four bytes reversed (tiled B, G,
// R, A to inner pad, R, G, B): the reference form.
void DispRunCopy(const unsigned char* pixels, int32_t rowBytes, const int32_t* cols, int32_t w, const int32_t* rows,
                 int32_t h, unsigned char* out, int32_t pitch) {
  for (int32_t j = 0; j < h; ++j) {
    const unsigned char* row = pixels + int64_t(rows[j]) * rowBytes;
    unsigned char* o = out + int64_t(j) * pitch;
    for (int32_t i = 0; i < w; ++i) {
      uint32_t v;
      std::memcpy(&v, row + int64_t(cols[i]) * 4, 4);
      v = __builtin_bswap32(v);
      std::memcpy(o + int64_t(i) * 4, &v, 4);
    }
  }
}

#if VEKF_TONE_LANES
// The same, eight samples a gather; the last up to seven under a mask.
__attribute__((target("avx2"))) void DispRunCopyEight(const unsigned char* pixels, int32_t rowBytes,
                                                      const int32_t* cols, int32_t w, const int32_t* rows, int32_t h,
                                                      unsigned char* out, int32_t pitch) {
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
  const int32_t whole = w & ~7, rest = w - whole;
  const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int32_t j = 0; j < h; ++j) {
    const int* row = reinterpret_cast<const int*>(pixels + int64_t(rows[j]) * rowBytes);
    unsigned char* o = out + int64_t(j) * pitch;
    for (int32_t i = 0; i < whole; i += 8) {
      const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + i));
      const __m256i v = _mm256_i32gather_epi32(row, at, 4);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + int64_t(i) * 4), _mm256_shuffle_epi8(v, reverse));
    }
    if (rest > 0) {
      const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + whole));
      const __m256i v = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), row, at, tail, 4);
      _mm256_maskstore_epi32(reinterpret_cast<int*>(o + int64_t(whole) * 4), tail, _mm256_shuffle_epi8(v, reverse));
    }
  }
}

// The same for samples every fourth pixel from the first (a quarter: cols[i] == cols[0] + 4 i):
// each eight from the 32 pixels they lie in, read as four plain loads and put in order by
// shifts, blends and one lane permute instead of a gather; the last up to seven by the gather.
__attribute__((target("avx2"))) void DispRunCopyQuarter(const unsigned char* pixels, int32_t rowBytes,
                                                        const int32_t* cols, int32_t w, const int32_t* rows,
                                                        int32_t h, unsigned char* out, int32_t pitch) {
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const int32_t whole = w & ~7;
  for (int32_t j = 0; j < h; ++j) {
    const unsigned char* row = pixels + int64_t(rows[j]) * rowBytes + int64_t(cols[0]) * 4;
    unsigned char* o = out + int64_t(j) * pitch;
    for (int32_t i = 0; i < whole; i += 8) {
      const __m256i* at = reinterpret_cast<const __m256i*>(row + int64_t(i) * 16);
      // Samples 0 and 1 are words 0 and 4 of the first load, 2 and 3 of the second, ...
      const __m256i v0 = _mm256_loadu_si256(at), v1 = _mm256_loadu_si256(at + 1);
      const __m256i v2 = _mm256_loadu_si256(at + 2), v3 = _mm256_loadu_si256(at + 3);
      const __m256i v01 = _mm256_blend_epi32(v0, _mm256_slli_si256(v1, 4), 0x22);
      const __m256i v23 = _mm256_blend_epi32(_mm256_slli_si256(v2, 8), _mm256_slli_si256(v3, 12), 0x88);
      // Low lane samples 0, 2, 4, 6; high lane 1, 3, 5, 7.
      const __m256i v = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(v01, v23, 0xCC), order);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + int64_t(i) * 4), _mm256_shuffle_epi8(v, reverse));
    }
  }
  if (whole < w) DispRunCopyEight(pixels, rowBytes, cols + whole, w - whole, rows, h, out + int64_t(whole) * 4, pitch);
}
#endif

}  // namespace

void VekXTccbDisp::SetZoomRunWalk(bool on) { g_ZoomRunWalk = on; }

bool VekXTccbDisp::GetZoomRunWalk() { return g_ZoomRunWalk; }

void VekXTccbDisp::SetZoomRunOuterAhead(bool on) { g_ZoomRunOuterAhead = on; }

bool VekXTccbDisp::GetZoomRunOuterAhead() { return g_ZoomRunOuterAhead; }

void VekXTccbDisp::SetZoomRunQuarterLoads(bool on) { g_ZoomRunQuarterLoads = on; }

bool VekXTccbDisp::GetZoomRunQuarterLoads() { return g_ZoomRunQuarterLoads; }

bool VekXTccbDisp::ZoomRunTakes(const VekZMapping2& mapping) const {
  const StretchFunc copy = MakeUpStretchBlock32to32_MAC;
  return g_ZoomRunWalk && m_pfnMakeUpStretchBlock == copy && mapping.GetFactor16() > 0 &&
         mapping.GetFactor16() < 65536;
}

int16_t VekXTccbDisp::DrawZoomedRun(CDC* dc, const VekZRect& rect, VekZTccb* image, const VekZMapping2& mapping) {
  // Directly first; a block that cannot be locked sends the whole draw back to the former
  // form, whose transfers carry what the inner buffer held for it.
  int32_t devRowBytes = 0;
  bool failed = false;
  if (uint8_t* dev = DirectTarget(dc, rect, &devRowBytes)) {
    const int16_t status = DrawZoomedRunTo(dc, rect, image, mapping, dev, devRowBytes, &failed);
    if (!failed) return status;
  }
  return DrawZoomedRunTo(dc, rect, image, mapping, nullptr, 0, &failed);
}

int16_t VekXTccbDisp::DrawZoomedRunTo(CDC* dc, const VekZRect& rect, VekZTccb* image, const VekZMapping2& mapping,
                                      uint8_t* dev, int32_t devRowBytes, bool* failed) {
  *failed = false;
  VekZRect img = mapping.Rconvert(rect);
  if (!DispCover(mapping, rect, &img)) return 0;
  const int32_t bw = image->m_BlockWidth, bh = image->m_BlockHeight;
  const int32_t fact = mapping.GetFactor16(), offX = mapping.GetIntOffsetX(), offY = mapping.GetIntOffsetY();
  const int32_t c0 = VekZTccbFloorDiv(img.left, bw), r0 = VekZTccbFloorDiv(img.top, bh);
  const int32_t c1 = VekZTccbFloorDiv(img.right - 1, bw) + 1, r1 = VekZTccbFloorDiv(img.bottom - 1, bh) + 1;
  const int64_t budget = int64_t(m_nBltWidth) * m_nBltHeight;
  const int32_t innerW = m_pGWorld->GetWidth(), innerH = m_pGWorld->GetHeight();
  const int32_t rowBytes = m_pGWorld->GetRowBytes(), blockRowBytes = bw * 4;
  unsigned char* base = reinterpret_cast<unsigned char*>(m_pGWorld->GetBaseAddr());

  // The block edges on the display, and the samples of each extent met (a few kinds).
  std::vector<int32_t> xEdge(size_t(c1 - c0) + 1), yEdge(size_t(r1 - r0) + 1);
  int32_t widest = 0, tallest = 0;
  for (int32_t k = 0; k <= c1 - c0; ++k) xEdge[size_t(k)] = DispEdge(int64_t(c0 + k) * bw, fact, offX);
  for (int32_t k = 0; k <= r1 - r0; ++k) yEdge[size_t(k)] = DispEdge(int64_t(r0 + k) * bh, fact, offY);
  for (int32_t k = 0; k < c1 - c0; ++k) widest = std::max(widest, xEdge[size_t(k) + 1] - xEdge[size_t(k)]);
  for (int32_t k = 0; k < r1 - r0; ++k) tallest = std::max(tallest, yEdge[size_t(k) + 1] - yEdge[size_t(k)]);
  std::vector<DispRunSamples> byWidth(size_t(widest) + 1), byHeight(size_t(tallest) + 1);
  std::vector<DispRunLine> cols, rows;
  for (int32_t k = 0; k < c1 - c0; ++k) {
    const int32_t w = xEdge[size_t(k) + 1] - xEdge[size_t(k)];
    if (w <= 0) continue;
    if (byWidth[size_t(w)].index.empty()) byWidth[size_t(w)] = DispRunSampling(bw, w);
    cols.push_back({c0 + k, &byWidth[size_t(w)]});
  }
  for (int32_t k = 0; k < r1 - r0; ++k) {
    const int32_t h = yEdge[size_t(k) + 1] - yEdge[size_t(k)];
    if (h <= 0) continue;
    if (byHeight[size_t(h)].index.empty()) byHeight[size_t(h)] = DispRunSampling(bh, h);
    rows.push_back({r0 + k, &byHeight[size_t(h)]});
  }

#if VEKF_TONE_LANES
  const bool eight = vekftone::HasEight();
#else
  const bool eight = false;
#endif
  DispRunLocks runs(image, cols, rows);
  const bool outer = g_ZoomRunOuterAhead, quarter = g_ZoomRunQuarterLoads;
  int64_t t = 0, ahead = 0;
  const auto askAhead = [&](int64_t until) {
    for (until = std::min(until, runs.Count()); ahead < until; ++ahead) {
      const unsigned char* pixels = runs.Peek(ahead);
      const DispRunLine& row = runs.HeldRow(ahead);
      if (!pixels) continue;
      const int32_t h = int32_t(row.samples->index.size()) - 8;
      if (outer) {
        DispRunAhead<1>(pixels, blockRowBytes, *runs.HeldColumn(ahead).samples, *row.samples, h);
      } else {
        DispRunAhead<3>(pixels, blockRowBytes, *runs.HeldColumn(ahead).samples, *row.samples, h);
      }
    }
  };

  // Written directly, the blocks before the last batch go to the device; the last batch is
  // composed and transferred as before. Where it starts: the batches placed without drawing.
  int64_t lastFrom = 0;
  if (dev) {
    int64_t n = 0;
    vekxdisp::DispBatch probe(budget, [&](int32_t, int32_t, int32_t, int32_t) { lastFrom = n; });
    for (size_t r = 0; r + 1 < yEdge.size(); ++r)
      for (size_t c = 0; c + 1 < xEdge.size(); ++c) {
        const int32_t w = xEdge[c + 1] - xEdge[c], h = yEdge[r + 1] - yEdge[r];
        int32_t ox = 0, oy = 0;
        probe.Place(xEdge[c], yEdge[r], w, h, &ox, &oy);
        if (w > 0 && h > 0) ++n;
      }
  }
  bool finishing = false;

  int16_t status = 0;
  vekxdisp::DispBatch batch(budget, [&](int32_t x, int32_t y, int32_t width, int32_t height) {
    const VekZRect shown = DispIntersect(VekZRect(x, y, x + width, y + height), rect);
    if (!shown.IsEmpty() && (!dev || finishing)) BitBltInternal(dc, shown, VekZPoint(shown.left - x, shown.top - y));
    GdiFlush();
  });
  for (int32_t row = r0; row < r1; ++row) {
    const int32_t top = yEdge[size_t(row - r0)], h = yEdge[size_t(row - r0) + 1] - top;
    for (int32_t col = c0; col < c1; ++col) {
      const int32_t left = xEdge[size_t(col - c0)], w = xEdge[size_t(col - c0) + 1] - left;
      int32_t ox = 0, oy = 0;
      batch.Place(left, top, w, h, &ox, &oy);
      if (w > 0 && h > 0) {
        askAhead(t + 1 + kAheadBlocks);
        int16_t locked = 0;
        const unsigned char* pixels = runs.Take(t, &locked);
        if (locked != 0 && dev) {
          *failed = true;
          return locked;
        }
        if (locked != 0) {
          status = -10403;
        } else {
          status = 0;
          VekX86TccbDispTools::m_nDstX = left;
          VekX86TccbDispTools::m_nDstY = top;
          const DispRunSamples& cs = *runs.HeldColumn(t).samples;
          const int32_t* sx = cs.index.data();
          const int32_t* sy = runs.HeldRow(t).samples->index.data();
          // Where the samples go: the device, only the part within rect; or the batch.
          int32_t cw = w, ch = h, pitch = rowBytes;
          unsigned char* out = nullptr;
          if (dev && t < lastFrom) {
            const VekZRect piece = DispIntersect(VekZRect(left, top, left + w, top + h), rect);
            if (!piece.IsEmpty()) {
              sx += piece.left - left, sy += piece.top - top;
              cw = piece.Width(), ch = piece.Height(), pitch = devRowBytes;
              out = dev + int64_t(piece.top - rect.top) * devRowBytes + int64_t(piece.left - rect.left) * 4;
            }
          } else if (ox >= 0 && oy >= 0 && ox + w <= innerW && oy + h <= innerH) {
            out = base + int64_t(oy) * rowBytes + int64_t(ox) * 4;
          }
          if (out) {
#if VEKF_TONE_LANES
            if (eight && quarter && cs.quarter) {
              DispRunCopyQuarter(pixels, blockRowBytes, sx, cw, sy, ch, out, pitch);
            } else if (eight) {
              DispRunCopyEight(pixels, blockRowBytes, sx, cw, sy, ch, out, pitch);
            } else
#endif
            {
              (void)eight;
              DispRunCopy(pixels, blockRowBytes, sx, cw, sy, ch, out, pitch);
            }
          }
        }
        runs.Done(t);
        ++t;
      }
    }
  }
  finishing = true;
  batch.Finish();
  return status;
}
