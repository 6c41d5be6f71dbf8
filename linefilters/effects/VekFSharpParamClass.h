// The sharpen and blur filter's parameter record and its parameter object (filter id 2500).
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekFBaseParamClass.h"

// The sharpen and blur filter's record (256 bytes, stored in filter layers: a file format).
struct _VekFSharpParam {
  int32_t radius;             // kernel radius: the image's longer side x radius / 16384 pixels
  int32_t strength;           // centre weight = other kernel cells x 256 / strength
  uint8_t sharpen;            // 1 sharpen (negative ring), 0 blur (positive ring)
  uint8_t thin_blur;          // blur: every other kernel row left out from thin_blur_size on
  uint8_t thin_sharpen;       // sharpen: the same from thin_sharpen_size on
  uint8_t reserved1;          // 0
  int32_t thin_blur_size;     // kernel size from which thin_blur applies
  int32_t thin_sharpen_size;  // kernel size from which thin_sharpen applies
  int32_t max_size;           // largest kernel size (3 to 63)
  int32_t fixed_size;         // kernel size instead of the radius's; 0 or less: from the radius
  uint8_t alpha_rule;         // handed to the NxN record
  uint8_t reserved[227];      // 0
};
static_assert(sizeof(_VekFSharpParam) == 256, "the sharpen record is 256 bytes");
static_assert(offsetof(_VekFSharpParam, sharpen) == 8 && offsetof(_VekFSharpParam, thin_blur_size) == 12 &&
                  offsetof(_VekFSharpParam, fixed_size) == 24 && offsetof(_VekFSharpParam, alpha_rule) == 28,
              "the sharpen record's stored layout");

class VekFSharpParamClass : public VekFBaseParamClass {
 public:
  static constexpr int32_t kFilterID = 2500;

  VekFSharpParamClass() = default;
  VekFSharpParamClass(const VekFSharpParamClass& source) = default;
  ~VekFSharpParamClass() override = default;

  int32_t GetFilterID() const override { return kFilterID; }
  // A new VekFSharp.
  VekFBase* NewFilter() const override;
  int32_t GetParameterBytes() const override { return static_cast<int32_t>(sizeof(_VekFSharpParam)); }

  // Turns the setting into a blur: the current record (GetParameter; its failure is
  // returned) with sharpen 0 and the given radius, strength, fixed size and alpha rule.
  virtual int16_t SetToBokashi(int32_t radius, int32_t strength, int32_t fixedSize, uint8_t alphaRule);
};
