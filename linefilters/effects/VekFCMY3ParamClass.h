// The CMY colour filter's parameter record and its parameter object (filter id 1002).
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekFBaseParamClass.h"

// The CMY record (280 bytes, stored in filter layers: a file format). Shifts are 12-bit steps,
// gains in 1/256.
struct _VekFCMYParam {
  int32_t cyan;                 // lowers red in the mid-tones
  int32_t magenta;              // lowers green
  int32_t yellow;               // lowers blue
  int32_t brightness;           // tapered at both ends of the scale
  int32_t contrast;             // 256: unchanged
  int32_t contrast_center;      // the value contrast turns about
  int32_t level_offset;         // uniform shift before contrast
  int32_t black_contrast;       // shadow lift at 512 (0: off)
  int32_t black_contrast_mid;   // lift at 1536
  int32_t black_contrast_high;  // lift at 2560
  uint8_t reserved[240];        // 0
};
static_assert(sizeof(_VekFCMYParam) == 280, "the CMY record is 280 bytes");
static_assert(offsetof(_VekFCMYParam, contrast_center) == 20 && offsetof(_VekFCMYParam, black_contrast_high) == 36 &&
                  offsetof(_VekFCMYParam, reserved) == 40,
              "the CMY record's stored layout");

class VekFCMY3ParamClass : public VekFBaseParamClass {
 public:
  static constexpr int32_t kFilterID = 1002;

  VekFCMY3ParamClass() = default;
  VekFCMY3ParamClass(const VekFCMY3ParamClass& source) = default;
  ~VekFCMY3ParamClass() override = default;

  int32_t GetFilterID() const override { return kFilterID; }
  // A new VekFCMY3.
  VekFBase* NewFilter() const override;
  int32_t GetParameterBytes() const override { return static_cast<int32_t>(sizeof(_VekFCMYParam)); }

  // Replace cyan, magenta and yellow, or brightness, contrast and contrast centre, of the
  // current record (GetParameter) and store it; the first non-zero status of the two.
  virtual int16_t SetCMY(int32_t cyan, int32_t magenta, int32_t yellow);
  virtual int16_t SetBC(int32_t brightness, int32_t contrast, int32_t contrastCenter);
};
