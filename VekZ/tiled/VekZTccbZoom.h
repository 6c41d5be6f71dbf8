// Resampling helpers over tiled buffers: one pixel at a real-valued position (bilinear, or
// the real-zoom filter that takes a natural cubic spline through six samples where a line of
// samples has edges and a straight line where it is smooth), and the completion of one
// channel of a sensor mosaic held in a 4-byte buffer.
//
// A static class: no instances. Every call keeps its working storage on its own stack (the
// spline state is the thread's own `g_AreaBase` or a local one), so calls may run on any
// number of threads at once; the buffers lock themselves for each read and write.
#pragma once

#include <cstdint>

#include "VekZTccb.h"

class VekZTccbZoom {
 public:
  enum FILTERTYPE : int32_t { FILTERTYPE_BILINEAR = 0, FILTERTYPE_REALZOOM = 1 };

  VekZTccbZoom() = delete;

  // The pixel at (x, y) of the buffer's plane, pixel (i, j) lying exactly at (i, j). The
  // real-zoom filter (FILTERTYPE_REALZOOM) reads the 6 x 6 pixels around the position, any
  // other filter type the 2 x 2 bilinear neighbourhood; pixels never written read as the
  // buffer's default colour. A 4-byte buffer gives four bytes (limited to 255), an 8-byte
  // buffer four 16-bit channels (limited to 4095, as GetPixel16). 0, or 1 when the
  // neighbourhood cannot be read (a page that cannot be locked, a null buffer, another pixel
  // size), with `out` untouched. Positions beyond the 32-bit plane are held at its edge.
  static int16_t GetPixel(double x, double y, void* out, VekZTccb* tccb, FILTERTYPE type);
  // The same for buffers of 8 bytes per pixel (four 16-bit channels, treated as 12-bit
  // values); 1 for any other pixel size.
  static int16_t GetPixel16(double x, double y, void* out, VekZTccb* tccb, FILTERTYPE type);

  // Fills channel byte `channel` (0 to 3) of every position of the buffer's valid rectangle
  // where the layout `type` says it was not sampled, interpolating the sampled positions in
  // place (types 0 to 7 and the edge-guided 10, 12, 14, 15; see VekZTccbZoomCCD.cpp). Other
  // types do nothing. 0; -1 for a null buffer or a channel outside 0 to 3, -10402 for a
  // buffer of other than 4 bytes per pixel (nothing is written then). Failed single-pixel
  // reads and writes are not reported. The buffer must not change on another thread meanwhile.
  static int16_t ConvCCD2RGB(VekZTccb* tccb, int32_t channel, int32_t type);

  // 1 when the two middle samples of a six-sample window differ by more than 12, else 0.
  static int32_t IsEdge(const int32_t* samples);
  // The step pattern of three samples r0, r1, r2 (steps d1 = r1 - r0, d2 = r2 - r1; a step
  // counts when above 12): 0 flat; 1 / 2 a fall / rise before the middle only; 3 / 6 a fall
  // / rise after it only; 4, 5, 7, 8 both. When the steps' sizes differ by more than 32 only
  // the larger one counts.
  static int32_t CheckPattern(const int32_t* samples);
};

// Samples one buffer many times on one thread, as the transforms do for each destination
// pixel: the same results as VekZTccbZoom::GetPixel, with up to four blocks of the buffer
// kept locked for reading between samples instead of locking the neighbourhood's blocks anew
// each time. Belongs to one thread; End (or the destructor) releases the blocks. The buffer
// must outlive the reader; writing to its pages meanwhile copies them (the reader keeps
// reading what it locked).
class VekZTccbZoomReader {
 public:
  explicit VekZTccbZoomReader(VekZTccb* tccb) : m_pTccb(tccb) {}
  ~VekZTccbZoomReader() { End(); }
  VekZTccbZoomReader(const VekZTccbZoomReader&) = delete;
  VekZTccbZoomReader& operator=(const VekZTccbZoomReader&) = delete;

  // As VekZTccbZoom::GetPixel on the reader's buffer.
  int16_t GetPixel(double x, double y, void* out, VekZTccbZoom::FILTERTYPE type);
  // Releases the blocks held.
  void End();

  // Copies rect (at most 6 x 6 pixels) into a packed array of its size: 0, or 1 when a
  // block cannot be locked.
  int16_t Fetch(const _VEKZRECT& rect, unsigned char* out);

 private:
  struct Held {
    VekZTccbPixelBlock block;
    bool used = false;
  };
  static constexpr int32_t kHeld = 4;
  // The held slot of block (bx, by), locking it (in place of the slot given up next) when
  // it is not held; null when it cannot be locked.
  Held* Block(int32_t bx, int32_t by);
  VekZTccb* m_pTccb;
  Held m_Held[kHeld];
  int32_t m_Next = 0;  // the slot given up next
};
