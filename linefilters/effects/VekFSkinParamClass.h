// The skin smoothing filter's parameter object (filter id 2600).
#pragma once

#include <cstdint>

#include "VekFBaseParamClass.h"
#include "VekFSkin.h"

class VekFSkinParamClass : public VekFBaseParamClass {
 public:
  static constexpr int32_t kFilterID = 2600;

  VekFSkinParamClass() = default;
  VekFSkinParamClass(const VekFSkinParamClass& source) = default;
  ~VekFSkinParamClass() override = default;

  int32_t GetFilterID() const override { return kFilterID; }
  // A new VekFSkin, owned by the caller.
  VekFBase* NewFilter() const override;
  int32_t GetParameterBytes() const override { return VekFSkin::kParamBytes; }
};
