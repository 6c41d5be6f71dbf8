// VekFRotate: the rotate line filter. It turns an image by any angle about a centre and hands
// out the result line by line: a square of side D (by default the source's diagonal, so that
// every turn of the whole source fits), pixels without a source in the blank colour.
//
// An output line needs source pixels from all over the source, so the first line request
// (GetLine, a kernel, GetPixel) copies the whole source once per pass, into memory or into an
// attached tiled buffer (SetTccb), then samples the copy for each output pixel with one of
// four kernels, chosen by the record's flags:
//   GetLine1  bilinear, all channels alike, weights in 1/32768       (flags 8)
//   GetLine2  six-tap cubic with a linear fallback on smooth data    (flags 0)
//   GetLine3  bilinear, colours weighted by the neighbours' alpha     (flags 10, 4 channels)
//   GetLine4  six-tap cubic, alpha-aware                             (flags 2, 4 channels)
// Up to an output side of 65535 the kernels work in fixed point (positions in 1/32768 pixel,
// sine and cosine in 1/1024); beyond it in double precision.
//
// The output pixels have the source's layout (samples of the source's size), so an output
// depth other than the source's is refused. Positive angles turn the image counter-clockwise
// on the screen.
//
// Statuses: Open returns 0, the base's refusals (-1, -30001), -30001 for an output depth
// other than the source's, and -1 for a side D below 1, an output line beyond 2^31 - 1 bytes,
// or (without a tiled buffer) an in-memory copy beyond 2^31 - 1 bytes. The kernels return 0,
// or -30004 when the source cannot be copied (the copy is dropped and tried again by the
// next request; the output line does not advance).
//
// The parameter record (_VekFAreaParam) and the source record are the caller's and are kept,
// not copied. One object serves one pass on one thread. An attached tiled buffer belongs to
// the filter until it is replaced or the filter is destroyed; other threads may use it through
// its section: the filter takes its lock (section lock first) around emptying and disposing
// of it.
#pragma once

#include <cstdint>

#include "VekFAreaBase.h"
#include "VekZRect.h"

class VekZTccb;

class VekFRotate : public VekFAreaBase {
 public:
  VekFRotate();
  // Frees the in-memory copy and disposes of the tiled buffer.
  ~VekFRotate() override;
  VekFRotate(const VekFRotate&) = delete;
  VekFRotate& operator=(const VekFRotate&) = delete;

  // The base's defaults with linear interpolation (flags 8): blank white, alpha 0.
  int16_t MakeDefaultParam(void* param) override;
  // Sets up a pass: angle, centre, side D, kernel, blank samples; drops an older copy.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // One output line of D pixels through the kernel the flags chose; context is not used.
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  // One output pixel, always bilinear (the result stays valid until the next call); null
  // outside the turned source or when the source cannot be copied.
  unsigned char* GetPixel(int32_t x, int32_t y) override;
  bool IsGetPixel() override { return true; }
  // Pixel x of source line y of the copy: the in-memory line, or the tiled buffer's pixel read
  // into a member (null when that read fails). Null outside the source.
  unsigned char* GetBufferedPixel(int32_t x, int32_t y) const override;
  // A sample as an 8-bit value; with edgeMode 1 colour reads outside the source are clamped
  // to its nearest pixel; still outside: the 8-bit blank colour.
  int32_t GetElm(int32_t x, int32_t y, int32_t channel) const override;

  // Frees the in-memory copy.
  void Delete();
  // Attaches a tiled buffer of 4 or 8 bytes per pixel that will hold the copy (null: none):
  // false for any other buffer. A buffer held before is disposed of in either case.
  bool SetTccb(VekZTccb* tccb);
  // Makes the copy once per pass: true when it is complete.
  bool PreRead();
  // Stores one output sample at sample index `index`: negative -> 0, 8-bit samples at most 255.
  void SetElm(unsigned char* line, int32_t index, int32_t value) const;
  // The blank colour into one pixel of the source's layout.
  void SetBlank(unsigned char* pixel) const;

  // The kernels (context ignored): 0, or -30004 when the copy fails.
  int16_t GetLine1(void* context, void* dst);
  int16_t GetLine2(void* context, void* dst);
  int16_t GetLine3(void* context, void* dst);
  int16_t GetLine4(void* context, void* dst);

  // Degrees to radians, reduced to -pi .. pi (270 gives -pi/2, -180 gives -pi).
  static double GetRadian(double degrees);
  // ceil(sqrt(w^2 + h^2)), saturated to the 32-bit range.
  static int32_t GetDiameter(int32_t w, int32_t h);
  // r turned by angle degrees about the integer centre (cx, cy) the way the filter turns:
  // counter-clockwise on the screen (y downward), a point right of the centre moving up; as
  // pixel areas (right and bottom exclusive): exact for 0, 90, 180 and 270;
  // (0, 0, 0, 0) for any other angle. Arithmetic wraps like the 32-bit values it works on.
  static VekZRect GetUpdateRect90(const VekZRect& r, int32_t cx, int32_t cy, int32_t angle);
  // The corner pixel positions of r mapped by the turn about (cx, cy): min x, min y, max x,
  // max y into out[0..3].
  static void GetUpdateRectW(const VekZRect& r, double cx, double cy, double angle, double out[4]);
  // The pixel area that covers the mapped corner positions.
  static VekZRect GetUpdateRect(const VekZRect& r, double cx, double cy, double angle);

  // Read-only views for callers and tests.
  int32_t GetDiameterOfPass() const { return m_nDiameter; }
  bool IsLinear() const { return m_bLinear; }
  bool IsAlpha() const { return m_bAlpha; }
  bool IsFixedPoint() const { return m_bFixedPoint; }
  bool IsPreRead() const { return m_bPreRead; }
  int32_t GetDstLine() const { return m_nDstLine; }
  VekZTccb* GetTccb() const { return m_pTccb; }
  // Whether the linear kernels may take eight pixels at a time on processors that can (the
  // default); the results are the same either way.
  void SetVectorKernels(bool on) { m_bVectorKernels = on; }

 protected:
  unsigned char** m_ppSrcLines = nullptr;  // owned: the in-memory copy, one line per source line
  unsigned char* m_pCopy = nullptr;        // owned: the block that holds those lines
  int32_t m_nSrcLineCount = 0;
  bool m_bPreRead = false;
  bool m_bLinear = false;
  bool m_bFixedPoint = true;
  int32_t m_nDiameter = 0;
  double m_dAngle = 0;
  double m_dRadian = 0;
  double m_dSin = 0;  // sin(-radian)
  double m_dCos = 1;  // cos(radian)
  int32_t m_nSin10 = 0;
  int32_t m_nCos10 = 0;
  int32_t m_nSrcWidthFx = 0;
  int32_t m_nSrcHeightFx = 0;
  double m_dCenterX = 0;
  double m_dCenterY = 0;
  double m_dHalfDiameter = 0;
  int32_t m_nCenterX15 = 0;
  int32_t m_nCenterY15 = 0;
  int32_t m_nHalfDiameter5 = 0;
  int32_t m_nBlank[4] = {};
  double m_dBlank[4] = {};
  uint16_t m_Work16[4] = {};
  uint8_t m_Result8[4] = {};
  uint16_t m_Result16[4] = {};
  double m_dOffsetX = 0;
  double m_dOffsetY = 0;
  bool m_bAlpha = false;
  VekZTccb* m_pTccb = nullptr;  // owned
  mutable unsigned char m_Pixel[8] = {};
  bool m_bVectorKernels = true;

 private:
  friend struct VekFRotateKernelAccess;
  // Empties the tiled buffer (an empty duplicate replaces it): false when none could be made.
  bool EmptyTccb();
  // Disposes of the tiled buffer under its lock and forgets it.
  void ReleaseTccb();
  bool PreReadMemory();
  bool PreReadTccb();
  // The kernels' common frame, by kernel number 1 to 4.
  int16_t RunKernel(int kernel, void* dst);
};
