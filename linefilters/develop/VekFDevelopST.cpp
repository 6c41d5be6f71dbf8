#include "VekFDevelopST.h"

#include <cmath>
#include <vector>

#include "VekFDevelopPixel.h"
#include "VekZVector2.h"

namespace {

constexpr int32_t kRings = 32;

// Whether every active curve has finite points in ascending order and the centre is finite:
// then the segment that holds a distance is the last one starting at or below it (the first or
// the last segment beyond the ends), whichever way it is looked up.
bool ShadingCurvesPlain(const VekZCnvPolyLine* curves, const bool* active, const _VekFDevelopSTParam& param) {
  if (!std::isfinite(param.center_x) || !std::isfinite(param.center_y)) return false;
  for (int32_t word = 0; word < 3; ++word) {
    if (!active[word]) continue;
    const _VEKZVECTOR2* p = curves[word].GetPoints();
    const int32_t n = curves[word].GetCount();
    if (n < 2 || p == nullptr) return false;
    for (int32_t k = 0; k < n; ++k)
      if (!std::isfinite(p[k].x) || !std::isfinite(p[k].y) || (k > 0 && p[k - 1].x > p[k].x)) return false;
  }
  return true;
}

// The curve at x (VekZCnvPolyLine::Convert without limits) for a plain curve, the segment kept in
// *segment from one call to the next.
inline double ShadingCurveAt(const VekZCnvPolyLine& curve, double x, int32_t* segment) {
  const _VEKZVECTOR2* p = curve.GetPoints();
  const int32_t last = curve.GetCount() - 2;
  int32_t k = *segment;
  while (k > 0 && x < p[k].x) --k;
  while (k < last && x >= p[k + 1].x) ++k;
  *segment = k;
  const double dx = p[k + 1].x - p[k].x;
  return dx == 0 ? p[k].y : p[k].y + (x - p[k].x) * (p[k + 1].y - p[k].y) / dx;
}

_VekFDevelopSTPoint* Points(_VekFDevelopSTParam& p, int32_t word) {
  return word == kVekFBlue ? p.blue_points : word == kVekFGreen ? p.green_points : p.red_points;
}

int32_t& Count(_VekFDevelopSTParam& p, int32_t word) {
  return word == kVekFBlue ? p.blue_count : word == kVekFGreen ? p.green_count : p.red_count;
}

}  // namespace

int16_t VekFDevelopST::Init(_VekFInfo* info) {
  return VekFDevelopInitInfo(info, 1, static_cast<int32_t>(sizeof(_VekFDevelopSTParam)));
}

int16_t VekFDevelopST::MakeDefaultParam(void* param) {
  return MakeDefaultParamStatic(static_cast<_VekFDevelopSTParam*>(param));
}

int16_t VekFDevelopST::MakeDefaultParamStatic(_VekFDevelopSTParam* param) {
  if (param == nullptr) return 0;
  *param = _VekFDevelopSTParam{};
  param->center_x = param->center_y = -100000.0;
  return 0;
}

int16_t VekFDevelopST::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

uint8_t VekFDevelopST::IsPixelConvert() { return 0; }

int16_t VekFDevelopST::Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t) {
  if (src == nullptr || func == nullptr || param == nullptr) return -1;
  auto* p = static_cast<_VekFDevelopSTParam*>(param);
  const int32_t width = src->width > 0 ? src->width : 0;
  double radius[3][kRings] = {}, level[3][kRings] = {};
  int32_t counter[3][kRings] = {};
  const double cx = width / 2.0, cy = src->height / 2.0, r = std::sqrt(cx * cx + cy * cy);
  std::vector<_VEKZPIXEL48> line(static_cast<size_t>(width));
  int16_t status = 0;
  for (int32_t y = 0; y < src->height; ++y) {
    status = func(context, line.data());
    if (status != 0) break;
    for (int32_t x = 0; x < width; ++x) {
      const double m = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r;
      const int32_t k = static_cast<int32_t>(std::floor(m * 31 + 0.5));
      if (k < 0 || k >= kRings) continue;
      const int32_t word = VekFOwnWord(VekFSiteKind(y, x));
      radius[word][k] += m;
      level[word][k] += VekFWord(line[x], word);
      ++counter[word][k];
    }
  }
  for (int32_t word = 0; word < 3; ++word) {
    _VekFDevelopSTPoint* points = Points(*p, word);
    for (int32_t k = 0; k < _VekFDevelopSTParam::kPoints; ++k) points[k] = {0.0, 0.0};
    // Rings without samples of the colour, or without light, give no point.
    int32_t n = 0;
    double reference = 0;
    for (int32_t k = 0; k < kRings; ++k) {
      if (counter[word][k] == 0) continue;
      const double mean = level[word][k] / counter[word][k];
      if (!(mean > 0)) continue;
      if (n == 0) reference = mean;
      points[n] = {radius[word][k] / counter[word][k], n == 0 ? 1.0 : reference / mean};
      ++n;
    }
    Count(*p, word) = n;
  }
  return status;
}

int16_t VekFDevelopST::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  if (param != nullptr)
    m_param = *static_cast<const _VekFDevelopSTParam*>(param);
  else
    MakeDefaultParamStatic(&m_param);
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_getLineFunc = func;
  m_lineCount = 0;
  if (m_param.center_x <= -100000) {
    m_param.center_x = src->image_width / 2.0;
    m_param.center_y = src->image_height / 2.0;
  }
  const double hx = src->image_width / 2.0, hy = src->image_height / 2.0, h = std::sqrt(hx * hx + hy * hy);
  status = 0;
  for (int32_t word = 0; word < 3; ++word) {
    const int32_t n = Count(m_param, word);
    if (n > _VekFDevelopSTParam::kPoints) return -1;
    if (n < 2) {
      m_curve[word].SetPoint(nullptr, 0, 0);
      continue;
    }
    _VEKZVECTOR2 points[_VekFDevelopSTParam::kPoints];
    const _VekFDevelopSTPoint* table = Points(m_param, word);
    for (int32_t k = 0; k < n; ++k) {
      const double d = table[k].radius * h;
      points[k] = {d * d, table[k].gain};
    }
    status = m_curve[word].SetPoint(points, n, 1);
    if (status != 0) return -1;
  }
  return status;
}

int16_t VekFDevelopST::GetLine(void* context, void* dst) {
  const int16_t status = m_getLineFunc(context, dst);
  if (status != 0) return status;
  auto* line = static_cast<_VEKZPIXEL48*>(dst);
  const double v = static_cast<double>(m_lineCount) + m_imageInfo.top;
  const double dy2 = (v - m_param.center_y) * (v - m_param.center_y);
  const int32_t width = m_imageInfo.width;
  bool active[3];
  for (int32_t word = 0; word < 3; ++word) active[word] = Count(m_param, word) >= 2;
  if (ShadingCurvesPlain(m_curve, active, m_param)) {
    // Sorted, finite curves: each curve's segment followed along the line from the one before,
    // the same segment and the same arithmetic as the curve's own lookup.
    int32_t segment[3] = {0, 0, 0};
    for (int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) + m_imageInfo.left;
      const double d2 = (u - m_param.center_x) * (u - m_param.center_x) + dy2;
      uint16_t* words[3] = {&line[x].b, &line[x].g, &line[x].r};
      for (int32_t word = 0; word < 3; ++word) {
        if (!active[word]) continue;
        const double g = ShadingCurveAt(m_curve[word], d2, &segment[word]) * *words[word];
        *words[word] = static_cast<uint16_t>(!(g > 0) ? 0 : g >= 65535 ? 65535 : static_cast<int32_t>(g));
      }
    }
  } else {
    for (int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) + m_imageInfo.left;
      const double d2 = (u - m_param.center_x) * (u - m_param.center_x) + dy2;
      for (int32_t word = 0; word < 3; ++word) {
        if (!active[word]) continue;
        const double g = m_curve[word].Convert(d2, 0) * VekFWord(line[x], word);
        const int32_t value = !(g > 0) ? 0 : g >= 65535 ? 65535 : static_cast<int32_t>(g);
        uint16_t& w = word == kVekFBlue ? line[x].b : word == kVekFGreen ? line[x].g : line[x].r;
        w = static_cast<uint16_t>(value);
      }
    }
  }
  ++m_lineCount;
  return 0;
}

int16_t VekFDevelopST::Close() { return 0; }

int16_t VekFDevelopST::End() { return 0; }
