#include "VekEISFilterS452S.h"

#include <algorithm>
#include <cstring>

#include "VekEDevelopPixel.h"
#include "VekEISFilterH2S45.h"
#include "VekYPerformanceProfiler.h"
#include "VekZCacheManKey.h"
#include "VekZPolygon2.h"

namespace s452s {

inline int32_t Hold32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
inline uint16_t Hold16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

inline bool IsAcceptedFormat(int32_t format) {
  return format == VekEImageTypeDefine::PF_48 || format == VekEImageTypeDefine::PF_BV1X ||
         format == VekEImageTypeDefine::PF_BV1XSR;
}

// Channel k (0 blue, 1 green, 2 red) of a pixel whose first three values are B, G and R.
template <class T>
inline int64_t Channel(const T& p, int32_t k) {
  return k == 0 ? p.B : (k == 1 ? p.G : p.R);
}
inline uint16_t& Channel48(_VEKZPIXEL48& p, int32_t k) { return k == 0 ? p.b : (k == 1 ? p.g : p.r); }

template <class T>
inline const T& At(T const* const* rows, int64_t c, int64_t r) {
  return rows[r][c];
}

// The first 14 bytes of a pixel with its direction vector turned by a quarter turn and the
// second-stage fields cleared.
template <class T>
inline void TurnedCopy(_VEKEBV1xPIXEL* dst, const T& src) {
  std::memcpy(dst, &src, sizeof(_VEKEBV1xPIXEL));
  dst->V = static_cast<uint8_t>((256 - int32_t{src.S}) & 0xff);
  dst->S = src.V;
  dst->H = 0;
  dst->V2 = 0;
  dst->U = 0;
  dst->D = 0;
}

// B, G and R of the pixel between the four sites of A = (c, r): the mean of all four.
template <class T>
inline void FourSiteMean(_VEKZPIXEL48* dst, int64_t c, int64_t r, T const* const* rows) {
  for (int32_t k = 0; k < 3; ++k) {
    const int64_t sum = Channel(At(rows, c, r), k) + Channel(At(rows, c + 1, r), k) + Channel(At(rows, c, r + 1), k) +
                        Channel(At(rows, c + 1, r + 1), k);
    Channel48(*dst, k) = Hold16(sum / 4);
  }
}

// The robust mean of n samples: the two lowest and the two highest G left out (a sample
// visited earlier ranks lower among equal G), the rest averaged over divisor.
template <int32_t N>
void RobustMean(_VEKEBV1xSRPIXEL* dst, const _VEKEBV1xSRPIXEL* const (&samples)[N], int64_t divisor,
                const _VEKEBV1xSRPIXEL& whole, unsigned long f) {
  int32_t order[N];
  for (int32_t i = 0; i < N; ++i) order[i] = i;
  // A stable insertion sort by G (N is 8 or 9).
  for (int32_t i = 1; i < N; ++i) {
    const int32_t v = order[i];
    int32_t j = i;
    while (j > 0 && samples[order[j - 1]]->G > samples[v]->G) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = v;
  }
  int64_t sums[3] = {0, 0, 0};
  for (int32_t i = 2; i < N - 2; ++i)
    for (int32_t k = 0; k < 3; ++k) sums[k] += Channel(*samples[order[i]], k);
  int64_t means[3];
  for (int32_t k = 0; k < 3; ++k) means[k] = std::min<int64_t>(sums[k] / divisor, 65535);
  if (f >= 256) {
    *dst = whole;
    dst->B = static_cast<uint16_t>(means[0]);
    dst->G = static_cast<uint16_t>(means[1]);
    dst->R = static_cast<uint16_t>(means[2]);
    return;
  }
  const int64_t w = static_cast<int64_t>(f);
  uint16_t* values[3] = {&dst->B, &dst->G, &dst->R};
  for (int32_t k = 0; k < 3; ++k) *values[k] = Hold16((w * means[k] + (256 - w) * int64_t{*values[k]}) / 256);
}

}  // namespace s452s

VekEISFilterS452S::~VekEISFilterS452S() = default;

VekEISFilterS452S* VekEISFilterS452S::Cast(VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == kObjectType ? static_cast<VekEISFilterS452S*>(server)
                                                                     : nullptr;
}

const VekEISFilterS452S* VekEISFilterS452S::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == kObjectType ? static_cast<const VekEISFilterS452S*>(server)
                                                                     : nullptr;
}

int16_t VekEISFilterS452S::SetSrc(VekEImageServer* src) {
  if (src != nullptr && !s452s::IsAcceptedFormat(static_cast<int32_t>(src->GetPixelFormat()))) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterS452S::GetPixelFormat() const {
  const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEISFilterNxNBase::GetPixelFormat();
  if (format == VekEImageTypeDefine::PF_BV1XSR && m_SRStrength <= 0) return VekEImageTypeDefine::PF_BV1X;
  return format;
}

int32_t VekEISFilterS452S::GetPixelBits() const {
  if (GetPixelFormat() == VekEImageTypeDefine::PF_BV1X) return 112;
  return VekEISFilterNxNBase::GetPixelBits();
}

int32_t VekEISFilterS452S::GetPixelBytes() const {
  if (GetPixelFormat() == VekEImageTypeDefine::PF_BV1X) return 14;
  return VekEISFilterNxNBase::GetPixelBytes();
}

const VekEISFilterH2S45* VekEISFilterS452S::SearchH2S45() const {
  const VekEImageServer* server = GetSrc();
  while (const VekEImageServerFilter* filter = VekEImageServerFilter::Cast(server)) {
    if (const VekEISFilterH2S45* grid = VekEISFilterH2S45::Cast(filter)) return grid;
    server = filter->GetSrc();
  }
  return nullptr;
}

VekZRect VekEISFilterS452S::OutputRectOf(bool valid) const {
  const VekEISFilterH2S45* grid = SearchH2S45();
  if (grid == nullptr) return VekZRect(0, 0, 0, 0);
  const VekZRect out = valid ? grid->GetImageValidRectInternal() : grid->GetImageRectInternal();
  const VekZRect here = valid ? VekEISFilterNxNBase::GetImageValidRect() : VekEISFilterNxNBase::GetImageRect();
  const VekZRect there = valid ? grid->GetImageValidRect() : grid->GetImageRect();
  if (here.left == there.left && here.top == there.top && here.right == there.right && here.bottom == there.bottom)
    return out;
  // A stage between them scaled the grid image.
  const auto scale = [](int32_t v, int32_t mul, int32_t div) {
    return div == 0 ? v : s452s::Hold32(int64_t{v} * mul / div);
  };
  return VekZRect(scale(out.left, here.left, there.left), scale(out.top, here.top, there.top),
                  scale(out.right, here.right, there.right), scale(out.bottom, here.bottom, there.bottom));
}

VekZRect VekEISFilterS452S::GetImageRect() const { return OutputRectOf(false); }

VekZRect VekEISFilterS452S::GetImageValidRect() const { return OutputRectOf(true); }

VekZBV2TypeDefine::_COLORADDRESS VekEISFilterS452S::GetColorAddress() const {
  const VekEISFilterH2S45* grid = SearchH2S45();
  const VekEImageServer* input = grid != nullptr ? grid->GetSrc() : nullptr;
  if (input == nullptr) return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(-1);
  return input->GetColorAddress();
}

int16_t VekEISFilterS452S::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(kObjectType);
  own.SetINT32(m_SRStrength);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return 0;
}

int16_t VekEISFilterS452S::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_H2S45 = SearchH2S45();
  if (m_H2S45 == nullptr) return -1;
  const VekEImageServer* src = GetSrc();
  if (src == nullptr || !s452s::IsAcceptedFormat(static_cast<int32_t>(src->GetPixelFormat()))) return -1;
  m_ImageRect = GetImageRect();
  m_DstRect = CalcDefaultRect(rect, 0);
  if (m_DstRect.right <= m_DstRect.left || m_DstRect.bottom <= m_DstRect.top) return -1;
  const int64_t eL = int64_t{m_DstRect.left} - 5, eT = int64_t{m_DstRect.top} - 5;
  const int64_t eR = int64_t{m_DstRect.right} + 5, eB = int64_t{m_DstRect.bottom} + 5;
  if (eL < INT32_MIN || eT < INT32_MIN || eR > INT32_MAX || eB > INT32_MAX) return -1;
  const auto grid = [&](int64_t x, int64_t y) {
    return VekEISFilterH2S45::Src2Dst(static_cast<int32_t>(x), static_cast<int32_t>(y), m_ImageRect);
  };
  const int64_t boxL = grid(eL + 1, eB - 1).x, boxT = grid(eL, eT).y;
  const int64_t boxR = int64_t{grid(eR - 1, eT + 1).x} + 1, boxB = int64_t{grid(eR - 1, eB - 1).y} + 1;
  const int64_t w = int64_t{m_DstRect.right} - m_DstRect.left, h = int64_t{m_DstRect.bottom} - m_DstRect.top;
  const int64_t dcx = m_DstRect.left + w / 2, dcy = m_DstRect.top + h / 2;
  const int64_t bcx = boxL + (boxR - boxL) / 2, bcy = boxT + (boxB - boxT) / 2;
  const int64_t sl = m_DstRect.left + (bcx - dcx), st = m_DstRect.top + (bcy - dcy);
  const int64_t sr = sl + w, sb = st + h;
  const int64_t marginX = std::max<int64_t>({sl - boxL, boxR - sr, 0}) + 3;
  const int64_t marginY = std::max<int64_t>({st - grid(eL, eT).y + 1, grid(eR, eT).y - st + 1,
                                             sb - grid(eL, eB).y + 1, grid(eR, eB).y - sb + 1}) +
                          3;
  // The window must stay addressable.
  if (sl < INT32_MIN || sr > INT32_MAX || st < INT32_MIN || sb > INT32_MAX || marginX > INT32_MAX / 4 ||
      marginY > INT32_MAX / 4)
    return -1;
  m_SrcRect = _VEKZRECT{static_cast<int32_t>(sl), static_cast<int32_t>(st), static_cast<int32_t>(sr),
                        static_cast<int32_t>(sb)};
  m_WindowMarginX = static_cast<int32_t>(marginX);
  m_WindowMarginY = static_cast<int32_t>(marginY);
  m_DstLine = m_DstRect.top;
  m_SrcLine = m_SrcRect.top;
  ProgressStart2(progress, static_cast<int32_t>(h));
  GetProgressDivide(&m_ProgressDivide);
  const int16_t status = VekEISFilterNxNBase::OpenSequentialRead(&m_SrcRect, m_ProgressDivide.PeekContents());
  if (status != 0) ProgressEnd2();
  return status;
}

int16_t VekEISFilterS452S::CloseSequentialRead() {
  m_H2S45 = nullptr;
  const int16_t status = VekEISFilterNxNBase::CloseSequentialRead();
  ProgressEnd2();
  m_ProgressDivide = VekZObjContainer<VekZProgressDivide>();
  return status;
}

int16_t VekEISFilterS452S::SetAccessRegionToSrc(int32_t /*marginX*/, int32_t /*marginY*/) {
  VekEImageServer* src = GetSrc();
  if (src == nullptr || m_H2S45 == nullptr) return -1;
  VekERegion region;
  if (HasValidAccessRegion()) {
    region = GetAccessRegion();
  } else {
    constexpr double kEdge = 0.99999999;
    VekZPolygon2 polygon;
    polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(m_DstRect.left), static_cast<double>(m_DstRect.top)});
    polygon.InsBottom(_VEKZVECTOR2{m_DstRect.right - kEdge, static_cast<double>(m_DstRect.top)});
    polygon.InsBottom(_VEKZVECTOR2{m_DstRect.right - kEdge, m_DstRect.bottom - kEdge});
    polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(m_DstRect.left), m_DstRect.bottom - kEdge});
    region = VekERegion(polygon);
  }
  const VekERegion mapped = VekEISFilterH2S45::Src2Dst(region, m_ImageRect);
  VekERegion grown;
  if (mapped.Inflate(&grown, 5.0, 5.0) != 0) return src->SetAccessRegion(nullptr);
  return src->SetAccessRegion(&grown);
}

int16_t VekEISFilterS452S::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_WindowMarginX;
  *marginY = m_WindowMarginY;
  return 0;
}

int64_t VekEISFilterS452S::SixTapMidpoint(const int64_t s[6], bool* smooth) {
  bool flat = true;
  for (int32_t i = 0; i < 5 && flat; ++i) flat = std::abs(s[i + 1] - s[i]) <= 512;
  for (int32_t i = 0; i < 4 && flat; ++i) flat = std::abs(s[i + 2] - s[i]) <= 512;
  if (smooth != nullptr) *smooth = flat;
  if (flat) return (s[2] + s[3]) / 2;
  const auto q = [](int64_t v) { return v / 4; };
  const auto half = [](int64_t v) { return v / 2; };
  const int64_t d1 = s[1] - s[0], d2 = s[2] - s[1], d3 = s[3] - s[2], d4 = s[4] - s[3], d5 = s[5] - s[4];
  const int64_t e1 = d2 - d1, e2 = d3 - d2, e3 = d4 - d3, e4 = d5 - d4;
  const int64_t f2 = e2 - q(e1), f3 = e3 - q(f2), f4 = e4 - q(f3);
  const int64_t g3 = f3 - q(f4), g2 = f2 - q(g3);
  const int64_t a = q(g2), b = q(g3);
  return s[2] + half(d3 - b - 2 * a + half(3 * a + half(b - a)));
}

template <class T>
void VekEISFilterS452S::RealZoom(_VEKZPIXEL48* dst, long c, long r, T const* const* rows) {
  for (int32_t k = 0; k < 3; ++k) {
    int64_t column[6];
    for (int32_t j = 0; j < 6; ++j) {
      const long e = r - 2 + j;
      if (j == 2 || j == 3) {
        int64_t row[6];
        for (int32_t i = 0; i < 6; ++i) row[i] = s452s::Channel(s452s::At(rows, c - 2 + i, e), k);
        column[j] = std::max<int64_t>(SixTapMidpoint(row), 0);
      } else {
        column[j] = (s452s::Channel(s452s::At(rows, c, e), k) + s452s::Channel(s452s::At(rows, c + 1, e), k)) / 2;
      }
    }
    bool smooth = false;
    int64_t value = SixTapMidpoint(column, &smooth);
    if (!smooth) {
      const int64_t a = s452s::Channel(s452s::At(rows, c, r), k), b = s452s::Channel(s452s::At(rows, c + 1, r), k);
      const int64_t d = s452s::Channel(s452s::At(rows, c, r + 1), k);
      const int64_t e = s452s::Channel(s452s::At(rows, c + 1, r + 1), k);
      value = std::clamp(value, std::min({a, b, d, e}), std::max({a, b, d, e}));
    }
    // The smooth mean of two overshooting row values may leave the 16-bit range.
    s452s::Channel48(*dst, k) = s452s::Hold16(value);
  }
}

template void VekEISFilterS452S::RealZoom<_VEKEBV1xPIXEL>(_VEKZPIXEL48*, long, long, _VEKEBV1xPIXEL const* const*);
template void VekEISFilterS452S::RealZoom<_VEKEBV1xSRPIXEL>(_VEKZPIXEL48*, long, long,
                                                             _VEKEBV1xSRPIXEL const* const*);

void VekEISFilterS452S::NRPixel(_VEKEBV1xSRPIXEL* dst, long c, long r, _VEKEBV1xSRPIXEL const* const* rows,
                                unsigned long f) {
  const _VEKEBV1xSRPIXEL* const samples[9] = {
      &rows[r - 1][c], &rows[r - 1][c + 1], &rows[r][c + 1],     &rows[r - 1][c - 1], &rows[r][c],
      &rows[r + 1][c + 1], &rows[r][c - 1], &rows[r + 1][c], &rows[r + 1][c - 1]};
  s452s::RobustMean<9>(dst, samples, 5, rows[r][c], f);
}

void VekEISFilterS452S::NRPixelOnR(_VEKEBV1xSRPIXEL* dst, long c, long r, _VEKEBV1xSRPIXEL const* const* rows,
                                   unsigned long f) {
  const _VEKEBV1xSRPIXEL* const samples[8] = {&rows[r - 1][c + 1], &rows[r][c + 1],     &rows[r + 1][c + 2],
                                              &rows[r][c],         &rows[r + 1][c + 1], &rows[r][c - 1],
                                              &rows[r + 1][c],     &rows[r + 2][c]};
  s452s::RobustMean<8>(dst, samples, 4, rows[r][c], f);
}

int16_t VekEISFilterS452S::BGRLine(unsigned char* dst, unsigned char** rows, int32_t count, int32_t p, int64_t c0,
                                   int64_t r0, bool middle) const {
  const auto* const* in = reinterpret_cast<const _VEKZPIXEL48* const*>(rows);
  auto* out = reinterpret_cast<_VEKZPIXEL48*>(dst);
  for (int32_t i = 0; i < count; ++i) {
    if ((i - p) % 2 == 0) {
      const int64_t k = (i - p) / 2;
      out[i] = in[r0 + k][c0 + k];
      continue;
    }
    const int64_t k = (i - p - 1) / 2;
    const int64_t c = c0 + k, r = r0 + k;
    const _VEKZPIXEL48* sites[4] = {&in[r][c], &in[r][c + 1], &in[r + 1][c], &in[r + 1][c + 1]};
    for (int32_t ch = 0; ch < 3; ++ch) {
      int64_t v[4];
      for (int32_t j = 0; j < 4; ++j) v[j] = s452s::Channel48(*const_cast<_VEKZPIXEL48*>(sites[j]), ch);
      const int64_t sum = v[0] + v[1] + v[2] + v[3];
      const int64_t value = middle ? (sum - std::min({v[0], v[1], v[2], v[3]}) - std::max({v[0], v[1], v[2], v[3]})) / 2
                                   : sum / 4;
      s452s::Channel48(out[i], ch) = s452s::Hold16(value);
    }
  }
  return 0;
}

template <class T>
int16_t VekEISFilterS452S::DevelopLine(unsigned char* dst, unsigned char** rows, int32_t count, int32_t p, int64_t c0,
                                       int64_t r0, bool sr) const {
  const auto* const* in = reinterpret_cast<const T* const*>(rows);
  for (int32_t i = 0; i < count; ++i) {
    const bool site = (i - p) % 2 == 0;
    const int64_t k = site ? (i - p) / 2 : (i - p - 1) / 2;
    const int64_t c = c0 + k, r = r0 + k;
    const T& a = in[r][c];
    if (!sr) {
      auto* px = reinterpret_cast<_VEKEBV1xPIXEL*>(dst) + i;
      s452s::TurnedCopy(px, a);
      if (site) continue;
      // Worked out in a colour of its own, then stored: the pixel is not read through two types.
      _VEKZPIXEL48 colour{};
      if (a.N != 0) s452s::FourSiteMean(&colour, c, r, in);
      else RealZoom<T>(&colour, static_cast<long>(c), static_cast<long>(r), in);
      px->B = colour.b;
      px->G = colour.g;
      px->R = colour.r;
      continue;
    }
    if constexpr (sizeof(T) == sizeof(_VEKEBV1xSRPIXEL)) {
      auto* px = reinterpret_cast<_VEKEBV1xSRPIXEL*>(dst) + i;
      const uint16_t f = a.F;
      if (f < 256) {
        s452s::TurnedCopy(reinterpret_cast<_VEKEBV1xPIXEL*>(px), a);
        px->V3 = 256;
        px->F = f;
        if (!site) {
          _VEKZPIXEL48 colour{};
          if (a.N != 0) {
            s452s::FourSiteMean(&colour, c, r, in);
            px->B = colour.b;
            px->G = colour.g;
            px->R = colour.r;
          } else {
            RealZoom<T>(&colour, static_cast<long>(c), static_cast<long>(r), in);
            px->B = colour.b;
            px->G = colour.g;
            px->R = colour.r;
            if (a.V3 != 256) {
              const int64_t s = int64_t{px->B} + 2 * int64_t{px->G} + px->R;
              // The product of a bright A and a large gain needs more than 32 bits.
              px->V3 = s < 16 ? uint16_t{256}
                              : s452s::Hold16((int64_t{a.B} + 2 * int64_t{a.G} + a.R) * int64_t{a.V3} / s);
            }
          }
        }
      }
      if (f != 0) {
        if (site) NRPixel(px, static_cast<long>(c), static_cast<long>(r), in, f);
        else NRPixelOnR(px, static_cast<long>(c), static_cast<long>(r), in, f);
      }
    } else {
      return -1;
    }
  }
  return 0;
}

int16_t VekEISFilterS452S::GetLine(void* dst) {
  const int16_t status = VekEISFilterNxNBase::GetLine(dst);
  // The frame moves the window past a skipped row without calling the line hook.
  if (status == 0 && dst == nullptr) {
    m_DstLine += 1;
    m_SrcLine += 1;
  }
  return status;
}

int16_t VekEISFilterS452S::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* /*monitor*/,
                                         int32_t /*threadFlag*/, int32_t /*threadNum*/) {
  static VekYPerformanceProfiler s_profile("VekEISFilterS452S::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  s_profile.Enter();
  s_profile.AddLoopCount(count);
  const auto done = [&](int16_t status) {
    s_profile.Exit();
    return status;
  };
  if (m_H2S45 == nullptr) return done(-1);
  const int64_t p64 = (int64_t{m_DstRect.left} - m_ImageRect.left + m_DstLine - m_ImageRect.top) % 2;
  const int32_t p = p64 != 0 ? 1 : 0;
  const _VEKZPOINT g = VekEISFilterH2S45::Src2Dst(m_DstRect.left + p, m_DstLine, m_ImageRect);
  const int64_t c0 = int64_t{g.x} - m_SrcRect.left, r0 = int64_t{g.y} - m_SrcLine;
  const int64_t n = count;
  if (!(c0 - 1 >= -m_WindowMarginX && c0 + n / 2 < n + m_WindowMarginX && r0 - 1 >= -m_WindowMarginY &&
        r0 + n / 2 <= m_WindowMarginY))
    return done(-1);
  // Every read of the line (the interpolation reaches two sites left and up and three right and
  // down of A) stays in the window.
  const int64_t lastK = (n - 1 - p) / 2;
  if (c0 - p - 2 < -m_WindowMarginX || c0 + lastK + 3 > n - 1 + m_WindowMarginX || r0 - p - 2 < -m_WindowMarginY ||
      r0 + lastK + 3 > m_WindowMarginY)
    return done(-1);
  auto* out = static_cast<unsigned char*>(dst);
  int16_t status = out == nullptr ? 0 : -1;
  if (out != nullptr) {
    switch (static_cast<int32_t>(VekEISFilterNxNBase::GetPixelFormat())) {
      case VekEImageTypeDefine::PF_48:
        // The rule follows the row's parity in the image, not the pull's left edge.
        status = BGRLine(out, rows, count, p, c0, r0, (int64_t{m_DstLine} - m_ImageRect.top) % 2 == 0);
        break;
      case VekEImageTypeDefine::PF_BV1X:
        status = DevelopLine<_VEKEBV1xPIXEL>(out, rows, count, p, c0, r0, false);
        break;
      case VekEImageTypeDefine::PF_BV1XSR:
        status = DevelopLine<_VEKEBV1xSRPIXEL>(out, rows, count, p, c0, r0, m_SRStrength > 0);
        break;
      default:
        break;
    }
  }
  if (status != 0) return done(status);
  m_DstLine += 1;
  m_SrcLine += 1;
  return done(0);
}
