// The sepia filter's parameter object (filter id 2401): it makes a VekFSepia2.
#pragma once

#include <cstdint>

#include "VekFBaseParamClass.h"
#include "VekFSepia.h"

class VekFSepia2ParamClass : public VekFBaseParamClass {
 public:
  static constexpr int32_t kFilterID = 2401;

  VekFSepia2ParamClass() = default;
  VekFSepia2ParamClass(const VekFSepia2ParamClass& source) = default;
  ~VekFSepia2ParamClass() override = default;

  int32_t GetFilterID() const override { return kFilterID; }
  // A new VekFSepia2, owned by the caller.
  VekFBase* NewFilter() const override;
  int32_t GetParameterBytes() const override { return VekFSepia::kParamBytes; }
};
