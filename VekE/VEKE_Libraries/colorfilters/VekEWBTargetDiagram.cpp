// The white-balance target calculator's diagram: the sRGB gamut drawn in the CIE 1976 u'v'
// diagram, handed out as it is or through the host's colour transform, and the self-test
// that checks the drawing against the conversions.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "VekEISFilterCmsTransform.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageServerTccb.h"
#include "VekEWBTargetCalc.h"
#include "VekYPerformanceProfiler.h"
#include "VekZColorCIE.h"
#include "VekZMath.h"
#include "VekZBlockSemaphore.h"
#include "VekZSemaphore.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSection.h"
#include "VekZcmsTransform.h"

// Gains by squared u'v' distance from the white point: entry 0 belongs to the white point itself,
// entry 1023 to the primary farthest from it. DrawDiagram turns the table into the curve it draws
// with.
const double VekEWBTargetCalc::s_Len2GainTbl[1024] = {
#include "VekEWBTargetLen2Gain.inc"
};

namespace {

// Profiler labels are CP932 bytes: "... sRGB 色度図 (CIE 1976 UCS) 生成時間" (time to draw the
// chromaticity diagram) and "... カラーマッチング変換時間" (colour-matching conversion time).

// Ends a profiler's pass when the scope ends.
struct StWBProfilerPass {
  // Keeps Enter and Exit paired on every return path. The profiler is held by reference and must
  // outlive the pass; the function-local statics used here do.
  explicit StWBProfilerPass(VekYPerformanceProfiler& p) : profiler(p) { profiler.Enter(); }
  ~StWBProfilerPass() { profiler.Exit(); }
  // A copy would call Exit a second time for a single Enter.
  StWBProfilerPass(const StWBProfilerPass&) = delete;
  StWBProfilerPass& operator=(const StWBProfilerPass&) = delete;
  VekYPerformanceProfiler& profiler;
};

// The distance stays squared because the gain curve's axis is squared distance too, so no root is
// taken per lookup.
double WBSquared(const _VEKZVECTOR2& a, const _VEKZVECTOR2& b) {
  const double du = a.x - b.x, dv = a.y - b.y;
  return du * du + dv * dv;
}

// The sRGB primaries (red, green, blue) and white point as u'v'.
void WBsRGBuv(_VEKZVECTOR2 prims[3], _VEKZVECTOR2* white) {
  _VEKZVECTOR2 xy[3], w;
  VekZColorCIE::GetsRGB(xy, &w);
  for (int i = 0; i < 3; ++i) VekZColorCIE::xy2uv1976(&prims[i], xy[i]);
  VekZColorCIE::xy2uv1976(white, w);
}

}  // namespace

// Draws into a new 4-byte buffer and replaces m_spDisplayTccb with it. Any failure after that
// leaves the container empty. The built width and the u'v' frame are stored only at the end, so
// they describe a finished drawing.
int16_t VekEWBTargetCalc::DrawDiagram(int32_t width) {
  // The literal is split after \x90 because a hex escape takes every hex digit that follows, and
  // the F would become part of it.
  static VekYPerformanceProfiler drawing("VekEWBTargetCalc::MakeUpDisplayTccb() : sRGB \x90" "F\x93x\x90} (CIE 1976 UCS) \x90\xb6\x90\xac\x8e\x9e\x8a\xd4");
  StWBProfilerPass pass(drawing);

  _VEKZVECTOR2 prim[3], white;
  WBsRGBuv(prim, &white);
  double d2max = 0;
  // The gamut is a triangle, so its point farthest from white is a corner. The largest of the
  // three squared distances therefore covers every colour inside.
  for (const _VEKZVECTOR2& p : prim) d2max = std::max(d2max, WBSquared(p, white));
  // Green is the leftmost and topmost corner, red the rightmost and blue the lowest, so these two
  // differences are the sides of the gamut's bounding box.
  const double uSpan = prim[0].x - prim[1].x;
  const double vSpan = prim[1].y - prim[2].y;

  m_nWidth = width;
  // Keeps the box's proportions. With the standard sRGB primaries the spans are about 0.3257 and
  // 0.4046, so width 326 gives about 404.97 and 405 rows. Taking off the allowance keeps a
  // rounding error just above a whole number from adding a row.
  const double h = std::ceil(width * vSpan / uSpan - VekZMath::m_allowance);
  // Limits the value before the cast, which is undefined outside the int32_t range. The negated
  // comparison also sends NaN to the minimum.
  m_nHeight = !(h > std::numeric_limits<int32_t>::min()) ? std::numeric_limits<int32_t>::min()
              : h >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                         : static_cast<int32_t>(h);

  VekZTccb* tccb = VekEImageBasicFunctions::CreateTccb(4);
  m_spDisplayTccb.ReleaseAndSet(tccb);
  if (!tccb) return -1;

  VekZTccbPixelsIO io;
  const _VEKZRECT rect{0, 0, m_nWidth, m_nHeight};
  int16_t status = io.BeginAccess(tccb, 1, 1, &rect, 1);
  if (status != 0) {
    m_spDisplayTccb.ReleaseAndSet(static_cast<VekZTccb*>(nullptr));
    return status;
  }
  std::unique_ptr<_VEKZPIXEL32[]> line(new (std::nothrow) _VEKZPIXEL32[static_cast<size_t>(m_nWidth)]);
  // Only the status is set here, so that control still reaches EndAccess below.
  if (!line) status = -1;

  if (status == 0) {
    VekZCnvPolyLine gain;
    std::vector<_VEKZVECTOR2> points(1024);
    // Spreads the table evenly over 0 to d2max: k = 0 lies at the white point, k = 1023 exactly at
    // d2max.
    for (int k = 0; k < 1024; ++k) points[k] = {k * d2max / 1023, s_Len2GainTbl[k]};
    gain.SetPoint(points.data(), 1024, 1);
    m_Len2GainCurveHS.Set(gain);
  }
  // The counters are compared as doubles, as the rows and columns are computed.
  for (double y = 0; status == 0 && y <= m_nHeight - 1.0; ++y) {
    // Rows run downwards while v' grows upwards: row 0 has green's v', the last row blue's.
    // Dividing by the height less one puts both ends exactly on the corners.
    const double v = prim[1].y - y * vSpan / (m_nHeight - 1);
    int32_t i = 0;
    for (double x = 0; x <= m_nWidth - 1.0; ++x, ++i) {
      // Column 0 has green's u' and the last column red's. At width 326 one column is a step of
      // about 0.3257 / 325, or 0.001.
      const double u = prim[1].x + x * uSpan / (m_nWidth - 1);
      Calcuv2sRGB(_VEKZVECTOR2{u, v}, &line[i], white, m_Len2GainCurveHS);
    }
    status = io.SetPixels(line.get());
  }
  // Access is ended after a failed drawing as well, and the earlier error is the one reported.
  const int16_t ended = io.EndAccess(nullptr);
  if (status == 0) status = ended;
  if (status != 0) {
    m_spDisplayTccb.ReleaseAndSet(static_cast<VekZTccb*>(nullptr));
    return status;
  }
  m_nBuiltWidth = width;
  m_uLeft = prim[1].x;
  m_uRange = uSpan;
  m_vTop = prim[1].y;
  m_vRange = vSpan;
  m_uvWhite = white;
  return 0;
}

// Runs the kept diagram through a chain of source, filter and output, and hands out a duplicate of
// the converted buffer. A failure before the duplication leaves result as it was; a failed
// duplication empties it.
int16_t VekEWBTargetCalc::TransformDiagram(VekZObjContainer<VekZTccb>* result,
                                           const VekZObjContainer<VekZcmsTransform>& transform) {
  static VekYPerformanceProfiler matching("VekEWBTargetCalc::MakeUpDisplayTccb() : \x83J\x83\x89\x81[\x83}\x83" "b\x83`\x83\x93\x83O\x95\xcf\x8a\xb7\x8e\x9e\x8a\xd4");
  StWBProfilerPass pass(matching);

  // Destroyed in reverse order on every path: the output, the filter, then the source.
  VekEImageServerTccb source;
  VekEISFilterCmsTransform filter;
  VekEImageServerTccb output;
  int16_t status = source.SetTccb(m_spDisplayTccb.PeekContents(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
  if (status == 0) status = filter.SetCmsTransform(transform);
  if (status == 0) status = filter.SetSrc(&source);
  if (status == 0) status = output.SetIS(&filter, nullptr, 1, nullptr, 0, 1, 0);
  if (status != 0) return status;
  VekZTccb* converted = output.GetTccb();
  if (!converted) return -1;
  // The output server is destroyed on return, so the caller gets a duplicate and not the server's
  // own buffer. The inner scope drops both locks before result is changed.
  VekZTccb* dup = nullptr;
  {
    VekZTccbSection* section = converted->m_pSection;
    if (section) {
      // Section first, then the buffer (the tiled buffers' lock order).
      VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
      VekZStBlock<VekZBlockSemaphore> lock(converted->GetLock());
      dup = section->DupTccb(converted, -1, 0, nullptr);
    }
  }
  result->ReleaseAndSet(dup);
  return dup ? 0 : -1;
}

// Draws only when there is no diagram or the width differs, so repeated calls at one width reuse
// the drawing even if the transform changes.
int16_t VekEWBTargetCalc::MakeUpDisplayTccb(VekZObjContainer<VekZTccb>* result,
                                            VekZObjContainer<VekZcmsTransform> transform, int32_t width) {
  if (!result) return -1;
  // Compared with m_nBuiltWidth and not m_nWidth, which DrawDiagram sets before it can fail.
  if (!HasDiagram() || width != m_nBuiltWidth) {
    const int16_t status = DrawDiagram(width);
    if (status != 0) return status;
  }
  if (!transform.PeekContents()) {
    result->ReleaseAndSet(m_spDisplayTccb);
    return 0;
  }
  return TransformDiagram(result, transform);
}

// Takes each pixel position to a colour, on to u'v', back to a position and to a colour again.
// Both round trips must agree within the allowance, and the drawn pixel must be near the computed
// colour.
int16_t VekEWBTargetCalc::TestCode(const VekYPathSpecA& /*path*/) {
  VekZObjContainer<VekEWBTargetCalc> holder(new VekEWBTargetCalc());
  VekEWBTargetCalc* calc = holder.PeekContents();
  VekZObjContainer<VekZTccb> drawn;
  int16_t status = calc->MakeUpDisplayTccb(&drawn, VekZObjContainer<VekZcmsTransform>(), 326);
  if (status != 0) return status;
  VekZTccb* tccb = drawn.PeekContents();
  const _VEKZRECT valid = tccb->GetValidRect();
  const double tolerance = VekZMath::m_allowance;
  for (int32_t y = valid.top; y < valid.bottom; ++y) {
    for (int32_t x = valid.left; x < valid.right; ++x) {
      const _VEKZVECTOR2 at{static_cast<double>(x), static_cast<double>(y)};
      _VEKZPIXEL192F color;
      // Any nonzero status is taken as a point outside the triangle, so it skips the pixel and
      // does not fail the test.
      if (calc->GetColor(&color, at, nullptr) != 0) continue;  // outside the gamut
      _VEKZVECTOR2 uv, back;
      status = calc->CalcsRGB2uv(color, &uv);
      if (status != 0) return status;
      status = calc->GetPoint(&back, uv);
      if (status != 0) return status;
      if (std::fabs(back.x - at.x) > tolerance || std::fabs(back.y - at.y) > tolerance) return -1;
      _VEKZPIXEL192F again;
      status = calc->GetColor(&again, back, nullptr);
      if (status != 0) return status;
      if (std::fabs(again.c0 - color.c0) > tolerance || std::fabs(again.c1 - color.c1) > tolerance ||
          std::fabs(again.c2 - color.c2) > tolerance)
        return -1;
      _VEKZPIXEL32 px;
      status = tccb->GetPixel(x, y, &px);
      if (status != 0) return status;
      // Components run blue, green, red on a 0..1 scale, and the drawing may differ by less than 7
      // levels: 0.5 is 127.5, so 121 to 134 pass. The negated form makes NaN fail.
      if (!(std::fabs(px.b - 255 * color.c0) < 7) || !(std::fabs(px.g - 255 * color.c1) < 7) ||
          !(std::fabs(px.r - 255 * color.c2) < 7))
        return -1;
    }
  }
  return 0;
}
