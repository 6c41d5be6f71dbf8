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
  m_FullWeight = Sat32(3 * t1);
  m_ActivityLimit = Sat32(4 * t1);
  m_BandLimit = static_cast<int32_t>(t2);
  m_BandCutoff = Sat32(2 * t2);
  return 0;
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
  m_bSums = 0;
  return 0;
}

namespace bandnr {

// The weight (above 0, else 0), the estimate that goes with it and the sample of value i of a
// line of records (i: pixel x channels + channel).
struct BayerRecord {
  static constexpr int32_t kChannels = 1;
  static int64_t Weight(const unsigned char* row, size_t i) {
    const int32_t w = reinterpret_cast<const _VEKEBANDNRBAYERPIXEL*>(row)[i].weight;
    return w > 0 ? w : 0;
  }
  static int64_t Estimate(const unsigned char* row, size_t i) {
    const _VEKEBANDNRBAYERPIXEL& p = reinterpret_cast<const _VEKEBANDNRBAYERPIXEL*>(row)[i];
    return p.weight > 0 ? p.estimate : 0;
  }
  static int64_t Value(const unsigned char* row, size_t i) {
    return reinterpret_cast<const _VEKEBANDNRBAYERPIXEL*>(row)[i].value;
  }
};
struct RGBRecord {
  static constexpr int32_t kChannels = 3;
  static int64_t Weight(const unsigned char* row, size_t i) {
    const int32_t w = reinterpret_cast<const _VEKEBANDNRPIXEL48*>(row)[i / 3].weight[i % 3];
    return w > 0 ? w : 0;
  }
  static int64_t Estimate(const unsigned char* row, size_t i) {
    const _VEKEBANDNRPIXEL48& p = reinterpret_cast<const _VEKEBANDNRPIXEL48*>(row)[i / 3];
    return p.weight[i % 3] > 0 ? p.estimate[i % 3] : 0;
  }
  static int64_t Value(const unsigned char* row, size_t i) {
    const _VEKEBANDNRPIXEL48& p = reinterpret_cast<const _VEKEBANDNRPIXEL48*>(row)[i / 3];
    return i % 3 == 0 ? p.b : (i % 3 == 1 ? p.g : p.r);
  }
};

}  // namespace bandnr

template <class Record>
void VekEISFilterBandNRD200::CorrectLine(uint16_t* out, unsigned char** rows, int32_t count, int32_t line) {
  const size_t n = static_cast<size_t>(count) * Record::kChannels;
  const int32_t parity = line & 1;
  if (!m_bSums || line != m_NextLine || m_SumWeight[0].size() != n) {
    // From the window: this line's parity over rows -16 to +14, the other's over -15 to +15.
    for (int32_t p = 0; p < 2; ++p) {
      m_SumWeight[p].assign(n, 0);
      m_SumEstimate[p].assign(n, 0);
    }
    for (int32_t k = -16; k <= 15; ++k) {
      const int32_t p = (k & 1) ? parity ^ 1 : parity;
      int64_t* w = m_SumWeight[p].data();
      int64_t* v = m_SumEstimate[p].data();
      for (size_t i = 0; i < n; ++i) {
        w[i] += Record::Weight(rows[k], i);
        v[i] += Record::Estimate(rows[k], i);
      }
    }
    m_bSums = 1;
  }
  int64_t* sw = m_SumWeight[parity].data();
  int64_t* sv = m_SumEstimate[parity].data();
  for (size_t i = 0; i < n; ++i) {
    // Rows -16 to +16 of this parity, the current one twice.
    sw[i] += Record::Weight(rows[16], i);
    sv[i] += Record::Estimate(rows[16], i);
    const int64_t w = sw[i] + Record::Weight(rows[0], i);
    const int64_t e = sv[i] + Record::Estimate(rows[0], i);
    const int64_t value = Record::Value(rows[0], i);
    out[i] = static_cast<uint16_t>(w > 0 ? std::clamp<int64_t>(value + e / w, 0, 65535) : value);
    // Ready for the line two below.
    sw[i] -= Record::Weight(rows[-16], i);
    sv[i] -= Record::Estimate(rows[-16], i);
  }
  m_NextLine = line + 1;
}

int16_t VekEISFilterBandNRD200::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                              _VEKZPIXEL32* /*monitor*/, int32_t /*threadFlag*/, int32_t /*threadNum*/) {
  // One thread (the stage's ability is 1) and whole lines, pulled from the top: the sums run
  // down the columns.
  const int32_t line = m_CurrentY - 1;
  if (GetPixelFormat() == VekEImageTypeDefine::PF_48)
    CorrectLine<bandnr::RGBRecord>(static_cast<uint16_t*>(dst), rows, count, line);
  else
    CorrectLine<bandnr::BayerRecord>(static_cast<uint16_t*>(dst), rows, count, line);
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
