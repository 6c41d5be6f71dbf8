/*
 * Changes some fields of a stored CMY record by reading the whole record, replacing those fields
 * and storing it again, so the other fields keep their values; a failed read returns its status
 * and nothing is stored.
 */
#include "VekFCMY3ParamClass.h"

#include "VekFEffectFilterTable.h"
#include "VekZStatus.h"

VekFBase* VekFCMY3ParamClass::NewFilter() const { return VekFNewEffectFilter(kFilterID); }

int16_t VekFCMY3ParamClass::SetCMY(int32_t cyan, int32_t magenta, int32_t yellow) {
  _VekFCMYParam record;
  const int16_t st = GetParameter(&record);
  if (st != VEKZ_OK) return st;
  record.cyan = cyan;
  record.magenta = magenta;
  record.yellow = yellow;
  return SetParameter(&record);
}

int16_t VekFCMY3ParamClass::SetBC(int32_t brightness, int32_t contrast, int32_t contrastCenter) {
  _VekFCMYParam record;
  const int16_t st = GetParameter(&record);
  if (st != VEKZ_OK) return st;
  record.brightness = brightness;
  record.contrast = contrast;
  record.contrast_center = contrastCenter;
  return SetParameter(&record);
}
