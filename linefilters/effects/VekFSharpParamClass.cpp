/*
 * Creates the filter by id through the effect filter table and converts a stored setting to a blur
 * by reading, changing and rewriting its record.
 */
#include "VekFSharpParamClass.h"

#include "VekFEffectFilterTable.h"
#include "VekZStatus.h"

VekFBase* VekFSharpParamClass::NewFilter() const { return VekFNewEffectFilter(kFilterID); }

int16_t VekFSharpParamClass::SetToBokashi(int32_t radius, int32_t strength, int32_t fixedSize, uint8_t alphaRule) {
  _VekFSharpParam record;
  // Starting from the current record keeps the fields not passed in, such as the thinning and
  // max_size; if the read fails, nothing is written.
  const int16_t st = GetParameter(&record);
  if (st != VEKZ_OK) return st;
  record.sharpen = 0;
  record.radius = radius;
  record.strength = strength;
  record.fixed_size = fixedSize;
  record.alpha_rule = alphaRule;
  return SetParameter(&record);
}
