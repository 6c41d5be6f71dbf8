// The tiled rotation: turns a rectangle of one tiled buffer by any angle about a centre and
// writes the result into a rectangle of another. Right angles move rows and columns exactly;
// other angles go through the rotate line filter (the object form below opens it over a read
// access to the source) or through a nearest-sample loop in fixed point, with a coarse mode
// that samples one pixel of every 4 x 4 for quick previews.
//
// Qualities: 0 coarse nearest, 1 filter with the linear alpha-aware kernel, 3 nearest, any
// other the filter with the cubic alpha-aware kernel.
//
// Threads: one object per pass and thread; Rotate makes its own. Rotate may share a large
// nearest turn's bands with one worker thread of its own, ended before it returns.
#pragma once

#include <cstdint>

#include "VekFRotate.h"
#include "VekFTccb.h"
#include "VekZPoint.h"
#include "VekZRect.h"
#include "VekZTypes.h"

class VekZTccb;
class VekZTccbSequential;

class VekFTccbRotate {
 public:
  VekFTccbRotate() = default;
  ~VekFTccbRotate() { End(); }
  VekFTccbRotate(const VekFTccbRotate&) = delete;
  VekFTccbRotate& operator=(const VekFTccbRotate&) = delete;

  // Opens the filter so that each output line is one line of the diameter x diameter square
  // centred on (cx, cy) of the source. False when already open, when the filter refuses or
  // when the read access cannot be opened (nothing stays open).
  bool Init(VekZTccb* src, const VekZRect& srcRect, const int& diameter, double cx, double cy, double angle,
            uint32_t quality, const _VEKZPIXEL32* background);
  // The next output line into out: true when the filter delivered one (false below the
  // square's last line).
  static bool GetLine(VekFTccbRotate* self, void* out);
  // The filter's source callback: the next source line (-10409 when none is left).
  static int16_t GetLineFunc(void* self, void* out);
  static int16_t GetLineFunc(unsigned char* self, void* out) { return GetLineFunc(static_cast<void*>(self), out); }
  // Advances the output by up to n lines, never past the last: the number skipped (0 when
  // not open).
  int32_t Skip(int32_t n);
  // Ends the reader and the filter's pass; safe when not open.
  void End();

  // Turns srcRect of src (null: its valid rectangle, about its middle) by angle degrees about
  // (cx, cy) and writes the result into dstRect of dst (null: the turned rectangle, the centre
  // landing on the centre truncated), the centre landing on dstPoint. Both buffers must hold
  // 32-bit pixels. For right angles a given dstRect must have the turned size of the source
  // rectangle. False when nothing could be written (buffers, a destination point outside
  // dstRect for a free angle, no access) or a line failed. *status (may be null) gets 0, the
  // failing write's status, or the progress callback's stop value (the result then stays true
  // for the lines written).
  static bool Rotate(VekZTccb* src, const VekZRect* srcRect, double cx, double cy, VekZTccb* dst,
                     const VekZRect* dstRect, VekZPoint dstPoint, double angle, uint32_t quality, void* user,
                     VekFTccbProgressFunc progress, int16_t* status, const _VEKZPIXEL32* background);

  // The angle folded into 0 .. 360 and, when within the numeric allowance of a right angle,
  // that angle exactly (90, 180 or 270); *right tells which case it is.
  static double NormalizeAngle(double angle, bool* right);

  // Whether the nearest loop (quality 3) copies runs of samples that stay within one source
  // block without checking each, fills tile rows that lie wholly beside the source, keeps
  // more source blocks at hand and makes its lines in the writer's buffer (the default), or
  // checks every sample as it did before; both give the same pixels, progress and status.
  // For tests and measurements; main thread only.
  static void SetNearestRuns(bool on);
  static bool GetNearestRuns();
  // Whether those runs are read eight samples a gather where the processor has them (the
  // default) or sample by sample; the same pixels either way. For tests and measurements;
  // main thread only.
  static void SetNearestGathers(bool on);
  static bool GetNearestGathers();
  // Whether those gathers ask for the source lines that the tile's rows a few lines further
  // down will read (the default) or not; the same pixels either way. For tests and
  // measurements; main thread only.
  static void SetNearestPrefetch(bool on);
  static bool GetNearestPrefetch();
  // Whether, with those runs and without the coarse mode, the writer's blocks that no line
  // of their row samples within the source are left unmade and handed to the writer as
  // background blocks (the default: whole ones are then neither filled sample by sample nor
  // compared), or are made and compared like every other block; the same pixels, progress
  // and status either way. For tests and measurements; main thread only.
  static void SetNearestFillBlocks(bool on);
  static bool GetNearestFillBlocks();
  // Whether, with those runs and without the coarse mode, a turn whose written rectangle
  // holds at least the threshold's pixels (default 2^20) shares each of its bands, the rows
  // of the writer's blocks, with a second thread that makes the band's right part (the
  // default: the calling thread makes the rest, writes the bands in order, reports progress
  // and meets every failure as one thread would), or makes them all on the calling thread as
  // before; the same pixels, valid rectangle, progress and status either way. For tests and
  // measurements; main thread only.
  static void SetNearestThreads(bool on);
  static bool GetNearestThreads();
  static void SetNearestThreadsMinPixels(int64_t pixels);
  static int64_t GetNearestThreadsMinPixels();
  // Tests: share 0 to 64 fixes the second thread's part of each band (share / 64 of the
  // columns made, from the right; -1, the default, moves it as the threads wait), and
  // refuseAt >= 0 refuses the second thread's band of that number (from 0) as a refused
  // buffer would, after which the calling thread makes every band whole. While it works, the
  // second thread makes a part of every band. GetNearestWorkerBands: the bands whose part the
  // second thread made in the last turn (0 on one thread).
  static void SetNearestThreadsForTesting(int32_t share, int32_t refuseAt);
  static int32_t GetNearestWorkerBands();

  VekZTccb* m_pSource = nullptr;
  VekFRotate m_Filter;
  VekZTccbSequential* m_pReader = nullptr;
  int32_t m_SourceLineBytes = 0;
  uint8_t m_bOpen = 0;
  int32_t m_Diameter = 0;

 private:
  _VekFImageInfo m_Record{};
  _VekFAreaParam m_Param{};
};
