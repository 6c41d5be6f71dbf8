#include "VekFTccbRotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "VekZMath.h"
#include "VekZTccb.h"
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
  VekZTccbSequential* writer;
  VekFTccbProgressFunc progress;
  void* user;
  int16_t status = 0;
  bool stopped = false;
  int32_t last = 0;

  // Writes one line and reports progress: false when the line was not taken or the
  // callback stopped the run (stopped tells which).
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

bool RotateRight(RotateRun& run, int32_t angle) {
  const VekZRect& S = run.S;
  const int32_t w = int32_t(run.W.Width()), h = int32_t(run.W.Height());
  std::vector<_VEKZPIXEL32> read(static_cast<size_t>(w)), line(static_cast<size_t>(w));
  for (int32_t k = 0; k < h; ++k) {
    // Reading failures leave the buffer as it was; only a failed write ends the road.
    if (angle == 180) {
      const int32_t row = S.bottom - 1 - k;
      run.src->GetPixel(VekZRect(S.left, row, S.right, row + 1), VekZRect(0, 0, w, 1), read.data(), {w, 1});
      std::reverse_copy(read.begin(), read.end(), line.begin());
    } else {
      const int32_t col = angle == 270 ? S.left + k : S.right - 1 - k;
      run.src->GetPixel(VekZRect(col, S.top, col + 1, S.bottom), VekZRect(0, 0, 1, w), read.data(), {1, w});
      if (angle == 270)
        std::reverse_copy(read.begin(), read.end(), line.begin());
      else
        line = read;
    }
    if (!run.Put(line.data(), k)) return run.stopped;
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

bool RotateNearest(RotateRun& run, const VekZPoint& p, double cx, double cy, double angle, bool coarse,
                   const _VEKZPIXEL32* background) {
  const _VEKZPIXEL32 bg = background ? *background : _VEKZPIXEL32{255, 255, 255, 0};
  const double theta = VekFRotate::GetRadian(angle);
  const int64_t s = RotateTrunc32(std::sin(-theta) * 1024), c = RotateTrunc32(std::cos(theta) * 1024);
  const int64_t x0 = RotateTrunc64(cx * 32768), y0 = RotateTrunc64(cy * 32768);
  const VekZRect& S = run.S;
  const VekZRect& W = run.W;
  const int32_t w = int32_t(W.Width()), h = int32_t(W.Height());
  std::vector<_VEKZPIXEL32> line(size_t(w), bg);
  for (int32_t j = 0; j < h; ++j) {
    if (!coarse || j % 4 == 0) {
      const int64_t dy = int64_t{W.top} + j - p.y;
      const int64_t dx0 = int64_t{W.left} - p.x;
      // Running sums in 1/32768 pixel: a pixel step adds 32 c to x and -32 s to y.
      int64_t xs = x0 + 32 * (c * dx0 + s * dy);
      int64_t ys = y0 + 32 * (c * dy - s * dx0);
      _VEKZPIXEL32 sample = bg;
      for (int32_t i = 0; i < w; ++i, xs += 32 * c, ys -= 32 * s) {
        if (!coarse || i % 4 == 0) {
          const int64_t sx = xs / 32768, sy = ys / 32768;
          if (sx >= S.left && sx < S.right && sy >= S.top && sy < S.bottom) {
            if (run.src->GetPixel(int32_t(sx), int32_t(sy), &sample) != 0) return false;
          } else {
            sample = bg;
          }
        }
        line[size_t(i)] = sample;
      }
    }
    if (!run.Put(line.data(), j)) return run.stopped;
  }
  return true;
}

}  // namespace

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
  RotateRun run{src, S, W, writer, progress, user};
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
