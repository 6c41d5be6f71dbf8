#include "VekEISFilterBandNR.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace bandnr {

// floor(v + 0.5) saturated to the 32-bit range.
int64_t RoundSat32(double v) {
  const double r = std::floor(v + 0.5);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int64_t>(r);
}

int32_t Sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool SourceIsRGB(const VekEImageServer* src, int32_t rgbFormat) {
  return src != nullptr && src->GetPixelFormat() == rgbFormat;
}

}  // namespace bandnr

// ---- preprocess ----

int16_t VekEISFilterBandNRD200Preprocess::Set(double flat, double band) {
  m_FlatFactor = flat;
  m_BandFactor = band;
  return 0;
}

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterBandNRD200Preprocess::GetPixelFormat() const {
  return bandnr::SourceIsRGB(GetSrc(), VekEImageTypeDefine::PF_48) ? VekEImageTypeDefine::PF_PRIVATE_4032
                                                                    : VekEImageTypeDefine::PF_CNR_PRIVATE_3;
}

int32_t VekEISFilterBandNRD200Preprocess::GetPixelBytes() const {
  return bandnr::SourceIsRGB(GetSrc(), VekEImageTypeDefine::PF_48) ? 32 : 12;
}

int16_t VekEISFilterBandNRD200Preprocess::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEISFilterNxNBase::SetSrc(nullptr);  // lets the source go
  const int32_t format = src->GetPixelFormat();
  if (format != VekEImageTypeDefine::PF_BAYER && format != VekEImageTypeDefine::PF_48) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterBandNRD200Preprocess::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = 4;
  *marginY = 0;
  int32_t m = 0;
  if (const VekEImageServer* src = GetSrc()) {
    const _VEKZPIXEL64 max = src->GetPixelMaxValue();
    m = std::max({int32_t{max.b}, int32_t{max.g}, int32_t{max.r}});
  }
  // The derived limits saturate at the 32-bit range, so that no factor makes them wrap.
  const int64_t t1 = bandnr::RoundSat32(m * m_FlatFactor * 3);
  const int64_t t2 = bandnr::RoundSat32(m * m_BandFactor);
  m_FlatLimit = static_cast<int32_t>(t1);
  m_FullWeight = bandnr::Sat32(3 * t1);
  m_ActivityLimit = bandnr::Sat32(4 * t1);
  m_BandLimit = static_cast<int32_t>(t2);
  m_BandCutoff = bandnr::Sat32(2 * t2);
  return 0;
}

void VekEISFilterBandNRD200Preprocess::Estimate(int32_t e, int32_t a, int32_t b, int32_t c, int32_t d,
                                                int32_t* estimate, int32_t* weight) const {
  *estimate = 0;
  *weight = 0;
  const int32_t activity = std::abs(a - b) + std::abs(c - e) + std::abs(d - e);
  if (activity >= m_ActivityLimit) return;
  const int64_t w = activity <= m_FlatLimit ? m_FullWeight : int64_t{m_ActivityLimit} - activity;
  const int32_t h = (88 * (a + b) - 176 * e) / 256;
  const int32_t magnitude = std::abs(h);
  if (magnitude <= m_BandLimit) {
    *weight = bandnr::Sat32(w);
    *estimate = bandnr::Sat32(w * h);
  } else if (magnitude < m_BandCutoff) {
    const int64_t g = int64_t{m_BandCutoff} - magnitude;
    *estimate = bandnr::Sat32(h < 0 ? -(w * g) : w * g);
    *weight = bandnr::Sat32(w * g / m_BandLimit);
  }
}

int16_t VekEISFilterBandNRD200Preprocess::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                                        _VEKZPIXEL32* /*monitor*/, int32_t threadFlag,
                                                        int32_t threadNum) {
  if (GetPixelFormat() == VekEImageTypeDefine::PF_PRIVATE_4032) {
    const auto* in = reinterpret_cast<const uint16_t*>(rows[0]);
    auto* out = static_cast<_VEKEBANDNRPIXEL48*>(dst);
    ForEachItem(threadFlag, threadNum, [&](int32_t x) {
      _VEKEBANDNRPIXEL48& o = out[x];
      const uint16_t* e = in + 3 * static_cast<ptrdiff_t>(x);
      o.b = e[0];
      o.g = e[1];
      o.r = e[2];
      o.reserved = 0;
      for (int c = 0; c < 3; ++c)
        Estimate(e[c], e[c - 6], e[c + 6], e[c - 12], e[c + 12], &o.estimate[c], &o.weight[c]);
    });
  } else {
    const auto* in = reinterpret_cast<const uint16_t*>(rows[0]);
    auto* out = static_cast<_VEKEBANDNRBAYERPIXEL*>(dst);
    ForEachItem(threadFlag, threadNum, [&](int32_t x) {
      _VEKEBANDNRBAYERPIXEL& o = out[x];
      o.value = in[x];
      o.reserved = 0;
      Estimate(in[x], in[x - 2], in[x + 2], in[x - 4], in[x + 4], &o.estimate, &o.weight);
    });
  }
  return 0;
}

int16_t VekEISFilterBandNRD200Preprocess::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                         VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetFLT64(m_FlatFactor);
  own.SetFLT64(m_BandFactor);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 4, 0);
  return 0;
}

// ---- band ----

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterBandNRD200::GetPixelFormat() const {
  return bandnr::SourceIsRGB(GetSrc(), VekEImageTypeDefine::PF_PRIVATE_4032) ? VekEImageTypeDefine::PF_48
                                                                              : VekEImageTypeDefine::PF_BAYER;
}

int32_t VekEISFilterBandNRD200::GetPixelBytes() const {
  return bandnr::SourceIsRGB(GetSrc(), VekEImageTypeDefine::PF_PRIVATE_4032) ? 6 : 2;
}

int16_t VekEISFilterBandNRD200::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEISFilterNxNBase::SetSrc(nullptr);  // lets the source go
  const int32_t format = src->GetPixelFormat();
  if (format != VekEImageTypeDefine::PF_CNR_PRIVATE_3 && format != VekEImageTypeDefine::PF_PRIVATE_4032) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterBandNRD200::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = 0;
  *marginY = 16;
  return 0;
}

int16_t VekEISFilterBandNRD200::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                              _VEKZPIXEL32* /*monitor*/, int32_t threadFlag, int32_t threadNum) {
  static constexpr int32_t kRows[18] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 0, -2, -4, -6, -8, -10, -12, -14, -16};
  auto* out = static_cast<uint16_t*>(dst);
  if (GetPixelFormat() == VekEImageTypeDefine::PF_48) {
    ForEachItem(threadFlag, threadNum, [&](int32_t x) {
      for (int c = 0; c < 3; ++c) {
        int64_t sw = 0, sv = 0;
        for (const int32_t k : kRows) {
          const _VEKEBANDNRPIXEL48& p = reinterpret_cast<const _VEKEBANDNRPIXEL48*>(rows[k])[x];
          if (p.weight[c] <= 0) continue;
          sw += p.weight[c];
          sv += p.estimate[c];
        }
        const _VEKEBANDNRPIXEL48& centre = reinterpret_cast<const _VEKEBANDNRPIXEL48*>(rows[0])[x];
        const int64_t v = c == 0 ? centre.b : (c == 1 ? centre.g : centre.r);
        out[3 * static_cast<size_t>(x) + c] =
            static_cast<uint16_t>(sw > 0 ? std::clamp<int64_t>(v + sv / sw, 0, 65535) : v);
      }
    });
  } else {
    ForEachItem(threadFlag, threadNum, [&](int32_t x) {
      int64_t sw = 0, sv = 0;
      for (const int32_t k : kRows) {
        const _VEKEBANDNRBAYERPIXEL& p = reinterpret_cast<const _VEKEBANDNRBAYERPIXEL*>(rows[k])[x];
        if (p.weight <= 0) continue;
        sw += p.weight;
        sv += p.estimate;
      }
      const int64_t v = reinterpret_cast<const _VEKEBANDNRBAYERPIXEL*>(rows[0])[x].value;
      out[x] = static_cast<uint16_t>(sw > 0 ? std::clamp<int64_t>(v + sv / sw, 0, 65535) : v);
    });
  }
  return 0;
}

int16_t VekEISFilterBandNRD200::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 0, 16);
  return 0;
}
