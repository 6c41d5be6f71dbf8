// The PGE7 colour-range filter's parameter record and its parameter object (filter id 2300).
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekFBaseParamClass.h"

// The PGE7 record (2062 bytes, stored in filter layers: a file format).
struct _VekFPGE7Param {
  uint16_t strength[7];   // per colour range: 0 off, 255 full
  char config[7][256];    // per range, the path of a configuration file; empty: built in
  uint8_t reserved[256];  // 0
};
static_assert(sizeof(_VekFPGE7Param) == 2062, "the PGE7 record is 2062 bytes");
static_assert(offsetof(_VekFPGE7Param, config) == 14 && offsetof(_VekFPGE7Param, reserved) == 1806,
              "the PGE7 record's stored layout");

class VekFPGE7ParamClass : public VekFBaseParamClass {
 public:
  static constexpr int32_t kFilterID = 2300;

  VekFPGE7ParamClass() = default;
  VekFPGE7ParamClass(const VekFPGE7ParamClass& source) = default;
  ~VekFPGE7ParamClass() override = default;

  int32_t GetFilterID() const override { return kFilterID; }
  // A new VekFPGE7.
  VekFBase* NewFilter() const override;
  int32_t GetParameterBytes() const override { return static_cast<int32_t>(sizeof(_VekFPGE7Param)); }

  // Replaces the seven strengths of the current record (GetParameter; its failure is
  // returned), keeping the paths.
  virtual int16_t Set(uint16_t s0, uint16_t s1, uint16_t s2, uint16_t s3, uint16_t s4, uint16_t s5, uint16_t s6);
};
