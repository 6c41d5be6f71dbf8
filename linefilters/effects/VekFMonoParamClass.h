// The monochrome filter's parameter object (filter id 1600).
#pragma once

#include <cstdint>

#include "VekFBaseParamClass.h"
#include "VekFMono.h"

class VekFMonoParamClass : public VekFBaseParamClass {
 public:
  static constexpr int32_t kFilterID = 1600;

  VekFMonoParamClass() = default;
  VekFMonoParamClass(const VekFMonoParamClass& source) = default;
  ~VekFMonoParamClass() override = default;

  int32_t GetFilterID() const override { return kFilterID; }
  // A new VekFMono, owned by the caller.
  VekFBase* NewFilter() const override;
  int32_t GetParameterBytes() const override { return VekFMono::kParamBytes; }
};
