// The metal filter's parameter object (filter id 1500).
#pragma once

#include <cstdint>

#include "VekFBaseParamClass.h"
#include "VekFMetal.h"

class VekFMetalParamClass : public VekFBaseParamClass {
 public:
  static constexpr int32_t kFilterID = 1500;

  VekFMetalParamClass() = default;
  VekFMetalParamClass(const VekFMetalParamClass& source) = default;
  ~VekFMetalParamClass() override = default;

  int32_t GetFilterID() const override { return kFilterID; }
  // A new VekFMetal, owned by the caller.
  VekFBase* NewFilter() const override;
  int32_t GetParameterBytes() const override { return VekFMetal::kParamBytes; }
};
