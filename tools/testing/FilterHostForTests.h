// Test helper: a small effect filter with its parameter object, for the filter host and the
// parameter objects' base. The filter adds `delta` to blue, green and red of 32-bit pixels
// (limited to 255); its Open fails with `open_status` when that is not 0. Its default record is
// delta 1, open_status 0 and the bytes 1 to 16; every default made is counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "VekFBase.h"
#include "VekFBaseParamClass.h"

struct _TestAddParam {
  int32_t delta;
  int32_t open_status;
  uint8_t fill[16];
};
static_assert(sizeof(_TestAddParam) == 24, "the test record is 24 bytes");

class TestAddFilter : public VekFBase {
 public:
  static inline int32_t s_Defaults = 0;  // MakeDefaultParam calls of all test filters
  static inline int32_t s_Opens = 0;     // Open calls of all test filters

  int16_t Init(_VekFInfo* info) override {
    if (info) info->scan = 0, info->param_bytes = static_cast<int32_t>(sizeof(_TestAddParam));
    return 0;
  }
  int16_t Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) override {
    return VEKF_ERR_NOT_SUPPORTED;
  }
  int16_t MakeDefaultParam(void* param) override {
    ++s_Defaults;
    auto* p = static_cast<_TestAddParam*>(param);
    p->delta = 1;
    p->open_status = 0;
    for (int32_t i = 0; i < 16; ++i) p->fill[i] = static_cast<uint8_t>(i + 1);
    return m_DefaultStatus;
  }
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override {
    ++s_Opens;
    _TestAddParam p;
    if (param) {
      std::memcpy(&p, param, sizeof p);
    } else {
      MakeDefaultParam(&p);
    }
    if (p.open_status != 0) return static_cast<int16_t>(p.open_status);
    m_Delta = p.delta;
    m_Src = *src;
    if (dst) *dst = *src;
    m_Func = func;
    return 0;
  }
  int16_t GetLine(void* context, void* dst) override {
    const int16_t st = m_Func(context, dst);
    if (st != 0) return st;
    auto* px = static_cast<uint8_t*>(dst);
    for (int32_t i = 0; i < m_Src.width; ++i, px += 4) {
      for (int32_t c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(std::clamp(px[c] + m_Delta, 0, 255));
    }
    return 0;
  }
  int16_t Close() override { return 0; }
  int16_t End() override { return 0; }
  int16_t IsSupportedPixelBits(int32_t bits) override { return bits == 32 ? 0 : VEKF_ERR_PIXEL_BITS; }

  int16_t m_DefaultStatus = 0;
  int32_t m_Delta = 0;
  _VekFImageInfo m_Src{};
  VekFGetLineFunc m_Func = nullptr;
};

// The test filter's parameter object. `filter` false: NewFilter makes nothing; a non-zero
// `defaultStatus` makes MakeDefaultParam fail with it.
class TestAddParamClass : public VekFBaseParamClass {
 public:
  explicit TestAddParamClass(int32_t id = 7001, bool filter = true, int16_t defaultStatus = 0)
      : m_ID(id), m_bFilter(filter), m_DefaultStatus(defaultStatus) {}
  TestAddParamClass(const TestAddParamClass&) = default;

  int32_t GetFilterID() const override { return m_ID; }
  VekFBase* NewFilter() const override {
    if (!m_bFilter) return nullptr;
    auto* f = new (std::nothrow) TestAddFilter;
    if (f) f->m_DefaultStatus = m_DefaultStatus;
    return f;
  }
  int32_t GetParameterBytes() const override { return static_cast<int32_t>(sizeof(_TestAddParam)); }

  // The record as it is now (GetParameter), with delta and open status replaced.
  int16_t SetDelta(int32_t delta, int32_t openStatus = 0) {
    _TestAddParam p;
    const int16_t st = GetParameter(&p);
    if (st != 0) return st;
    p.delta = delta;
    p.open_status = openStatus;
    return SetParameter(&p);
  }

  int32_t m_ID;
  bool m_bFilter;
  int16_t m_DefaultStatus;
};
