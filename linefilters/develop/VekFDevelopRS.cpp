#include "VekFDevelopRS.h"

#include <cmath>
#include <vector>

#include "VekZMath.h"

namespace {

bool IsOne(double v) { return v >= 1.0 - VekZMath::m_allowance && v <= 1.0 + VekZMath::m_allowance; }

uint16_t Blend(double w, int32_t a, int32_t b) {
  const double v = std::trunc((1 - w) * a + w * b);
  return static_cast<uint16_t>(!(v > 0) ? 0 : v >= 65535 ? 65535 : v);
}

void Put(_VEKZPIXEL48& p, uint16_t v) { p.b = p.g = p.r = v; }

// Resamples the sites of one parity (0 red in the red word, 1 blue in the blue word).
// Calls pick(i, l, m, w) for each site of the parity that takes a blend.
template <typename F>
void ForEachSitePick(double scale, int32_t count, int32_t parity, F pick) {
  for (int32_t i = parity; i < count; i += 2) {
    const double s = VekFDevelopRS::SourcePosition(scale, i, count, count);
    int32_t l = 0, m = 0;
    if (!VekFDevelopRS::Pair(s, parity, count, &l, &m)) continue;
    pick(i, l, m, (s - l) / 2);
  }
}

void ResampleSites(double scale, _VEKZPIXEL48* dst, const _VEKZPIXEL48* src, int32_t count, int32_t parity) {
  ForEachSitePick(scale, count, parity, [&](int32_t i, int32_t l, int32_t m, double w) {
    Put(dst[i], parity == 0 ? Blend(w, src[l].r, src[m].r) : Blend(w, src[l].b, src[m].b));
  });
}

}  // namespace

double VekFDevelopRS::SourcePosition(double scale, int32_t p, int32_t n, int32_t width) {
  const double half = n * 0.5, q = width * 0.25, c = p - half;
  double e = 1 / scale;
  if (std::fabs(c) - q > 0) e = e - (e - 1) * 0.3 * (std::fabs(c) - q) / q;
  return e * c + half;
}

bool VekFDevelopRS::Pair(double s, int32_t parity, int32_t n, int32_t* l, int32_t* m) {
  // The sites of the parity are first .. last; none in an extent too short.
  const int32_t first = parity, last = ((n - 1 - parity) & ~1) + parity;
  if (last < first) return false;
  const double f = std::floor(s + VekZMath::m_allowance);
  if (!(f > -4e9 && f < 4e9)) return false;  // beyond any line: keeps its value
  const int64_t F = static_cast<int64_t>(f);
  int64_t lo = parity == 0 ? (F & ~int64_t{1}) : ((F - 1) | 1);
  int64_t hi;
  if (lo < first) {
    lo = first;
    hi = std::min<int64_t>(first + 2, last);
  } else if (lo > last) {
    return false;
  } else {
    hi = std::min<int64_t>(lo + 2, last);
  }
  if (lo == hi) return false;
  *l = static_cast<int32_t>(lo);
  *m = static_cast<int32_t>(hi);
  return true;
}

void ResampleLineH_R(double scale, _VEKZPIXEL48* dst, const _VEKZPIXEL48* src, int32_t count) {
  ResampleSites(scale, dst, src, count, 0);
}

void ResampleLineH_B(double scale, _VEKZPIXEL48* dst, const _VEKZPIXEL48* src, int32_t count) {
  if (count <= 1) return;
  ResampleSites(scale, dst, src, count, 1);
}

int16_t VekFDevelopRS::Init(_VekFInfo* info) {
  return VekFDevelopInitInfo(info, 1, static_cast<int32_t>(sizeof(_VekFDevelopRSParam)));
}

int16_t VekFDevelopRS::MakeDefaultParam(void* param) {
  return MakeDefaultParamStatic(static_cast<_VekFDevelopRSParam*>(param));
}

int16_t VekFDevelopRS::MakeDefaultParamStatic(_VekFDevelopRSParam* param) {
  if (param == nullptr) return 0;
  *param = _VekFDevelopRSParam{};
  param->red_scale = param->blue_scale = 1.0;
  return 0;
}

int16_t VekFDevelopRS::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

uint8_t VekFDevelopRS::IsPixelConvert() { return 0; }

int16_t VekFDevelopRS::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  if (param != nullptr)
    m_Param = *static_cast<const _VekFDevelopRSParam*>(param);
  else
    MakeDefaultParamStatic(&m_Param);
  m_SrcInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_SrcFunc = func;
  m_FetchedLines = 0;
  m_OutputLines = 0;
  status = VekFBuffer::Open(src, &VekFDevelopRS::GetRSLineH, 9);
  if (status != 0) return status;
  if (m_RawLine.NewFunc(src->width, 1) == nullptr) return -1;
  // Every line's sites of a colour take the same pairs and weights.
  for (int32_t parity = 0; parity < 2; ++parity) {
    m_Picks[parity].DeleteFunc();
    m_PickCount[parity] = 0;
    const double scale = parity == 0 ? m_Param.red_scale : m_Param.blue_scale;
    if (IsOne(scale) || (parity == 1 && src->width <= 1)) continue;
    SitePick* picks = m_Picks[parity].NewFunc((src->width + 1) / 2, 1);
    if (picks == nullptr) continue;
    int32_t& n = m_PickCount[parity];
    ForEachSitePick(scale, src->width, parity, [&](int32_t i, int32_t l, int32_t m, double w) { picks[n++] = {i, l, m, w}; });
  }
  return 0;
}

int16_t VekFDevelopRS::GetRSLineH(void* stage, void* line) {
  auto* self = static_cast<VekFDevelopRS*>(stage);
  // A failing source ends the pass: its status goes back to the caller.
  const int16_t status = self->m_SrcFunc(self->m_SrcContext, self->m_RawLine.GetPtr());
  if (status != 0) return status;
  const int32_t width = self->m_SrcInfo.width;
  auto* out = static_cast<_VEKZPIXEL48*>(line);
  std::memcpy(out, self->m_RawLine.GetPtr(), static_cast<size_t>(width) * sizeof(_VEKZPIXEL48));
  const int32_t row = self->m_FetchedLines++;
  const int32_t parity = row & 1;
  const double scale = parity == 0 ? self->m_Param.red_scale : self->m_Param.blue_scale;
  if (!IsOne(scale)) {
    const _VEKZPIXEL48* src = self->m_RawLine.GetPtr();
    const SitePick* picks = self->m_Picks[parity].GetPtr();
    if (picks != nullptr) {
      const int32_t n = self->m_PickCount[parity];
      if (parity == 0)
        for (int32_t k = 0; k < n; ++k) Put(out[picks[k].i], Blend(picks[k].w, src[picks[k].l].r, src[picks[k].m].r));
      else
        for (int32_t k = 0; k < n; ++k) Put(out[picks[k].i], Blend(picks[k].w, src[picks[k].l].b, src[picks[k].m].b));
    } else if (parity == 0) {
      ResampleLineH_R(scale, out, src, width);
    } else {
      ResampleLineH_B(scale, out, src, width);
    }
  }
  return 0;
}

int16_t VekFDevelopRS::GetLine(void* context, void* dst) {
  m_SrcContext = context;
  unsigned char* window[9] = {};
  const int16_t status = VekFBuffer::GetLine(this, window);
  if (status != 0) return status;
  const int32_t width = m_SrcInfo.width, y = m_OutputLines++;
  auto* out = static_cast<_VEKZPIXEL48*>(dst);
  std::memcpy(out, window[4], static_cast<size_t>(width) * sizeof(_VEKZPIXEL48));
  const int32_t parity = y & 1;
  const double scale = parity == 0 ? m_Param.red_scale : m_Param.blue_scale;
  if (IsOne(scale)) return 0;
  // The pair of same-colour lines lies inside the image: the window's stand-ins for lines beyond
  // its edges are never read.
  const double s = SourcePosition(scale, y, m_SrcInfo.height, width);
  int32_t l = 0, m = 0;
  if (!Pair(s, parity, m_SrcInfo.height, &l, &m)) return 0;
  if (l - y + 4 < 0 || m - y + 4 > 8) return -1;
  const auto* a = reinterpret_cast<const _VEKZPIXEL48*>(window[l - y + 4]);
  const auto* b = reinterpret_cast<const _VEKZPIXEL48*>(window[m - y + 4]);
  const double w = (s - l) / 2;
  for (int32_t x = parity; x < width; x += 2)
    Put(out[x], parity == 0 ? Blend(w, a[x].r, b[x].r) : Blend(w, a[x].b, b[x].b));
  return 0;
}

int16_t VekFDevelopRS::Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t) {
  if (src == nullptr || func == nullptr || param == nullptr) return -1;
  auto* out = static_cast<_VekFDevelopRSParam*>(param);
  const int32_t width = src->width > 0 ? src->width : 0, height = src->height;
  std::vector<_VEKZPIXEL48> line(static_cast<size_t>(width)), resampled(static_cast<size_t>(width));
  const int32_t bandFirst = std::max(0, height / 2 - 200), bandLast = std::min(height - 1, height / 2 + 200);
  double sum[2] = {0, 0};
  int32_t lines[2] = {0, 0};
  for (int32_t k = 0; k < height; ++k) {
    const int16_t status = func(context, line.data());
    if (status != 0) return status;
    if (k < bandFirst || k > bandLast) continue;
    const int32_t parity = k & 1;
    double best = 1e10, winner = 1.0;
    for (int32_t c = 0; c <= 40; ++c) {
      const double f = 0.998 + c * 0.0001;
      resampled = line;
      if (parity == 0)
        ResampleLineH_R(f, resampled.data(), line.data(), width);
      else
        ResampleLineH_B(f, resampled.data(), line.data(), width);
      int64_t n = 0;
      double squares = 0, previous = 0;
      for (int32_t l = 12; l <= width - 13; ++l) {
        if (!(l <= 3 * width / 8 || l >= 5 * width / 8)) continue;
        const _VEKZPIXEL48* p = resampled.data();
        double v;
        if (parity == 0)
          v = (l & 1) ? p[l].g - (p[l - 1].r + p[l + 1].r) / 2.0 : (p[l - 1].g + p[l + 1].g) / 2.0 - p[l].r;
        else
          v = (l & 1) ? p[l].b - (p[l - 1].g + p[l + 1].g) / 2.0 : (p[l - 1].b + p[l + 1].b) / 2.0 - p[l].g;
        if (l > 12) squares += (v - previous) * (v - previous);
        previous = v;
        ++n;
      }
      if (n == 0) continue;
      const double roughness = std::sqrt(squares / static_cast<double>(n));
      if (roughness < best) {
        best = roughness;
        winner = f;
      }
    }
    sum[parity] += winner;
    ++lines[parity];
  }
  if (lines[0] > 0) out->red_scale = (sum[0] / lines[0] + 1) / 2;
  if (lines[1] > 0) out->blue_scale = (sum[1] / lines[1] + 1) / 2;
  return 0;
}

int16_t VekFDevelopRS::Close() {
  m_RawLine.DeleteFunc();
  for (auto& picks : m_Picks) picks.DeleteFunc();
  m_PickCount[0] = m_PickCount[1] = 0;
  return VekFBuffer::Close();
}

int16_t VekFDevelopRS::End() {
  m_RawLine.DeleteFunc();
  return 0;
}
