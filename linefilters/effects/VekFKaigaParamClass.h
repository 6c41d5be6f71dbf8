// The painting filter's parameter object (filter id 1300).
#pragma once

#include <cstdint>

#include "VekFBaseParamClass.h"
#include "VekFKaiga.h"

class VekFKaigaParamClass : public VekFBaseParamClass {
 public:
  static constexpr int32_t kFilterID = 1300;

  VekFKaigaParamClass() = default;
  VekFKaigaParamClass(const VekFKaigaParamClass& source) = default;
  ~VekFKaigaParamClass() override = default;

  int32_t GetFilterID() const override { return kFilterID; }
  // A new VekFKaiga, owned by the caller.
  VekFBase* NewFilter() const override;
  int32_t GetParameterBytes() const override { return VekFKaiga::kParamBytes; }
};
