/*
 * Creates the filter for its id and changes the strengths in a parameter record by reading,
 * editing and writing it back.
 */
#include "VekFPGE7ParamClass.h"

#include <memory>
#include <new>

#include "VekFEffectFilterTable.h"
#include "VekZStatus.h"

VekFBase* VekFPGE7ParamClass::NewFilter() const { return VekFNewEffectFilter(kFilterID); }

int16_t VekFPGE7ParamClass::Set(uint16_t s0, uint16_t s1, uint16_t s2, uint16_t s3, uint16_t s4, uint16_t s5,
                                uint16_t s6) {
  std::unique_ptr<_VekFPGE7Param> record(new (std::nothrow) _VekFPGE7Param);
  if (!record) return VEKZ_ERR_NO_MEMORY;
  // Fills the still uninitialised record, so it must precede the loop, whose strengths it would
  // overwrite.
  const int16_t st = GetParameter(record.get());
  if (st != VEKZ_OK) return st;
  const uint16_t strengths[7] = {s0, s1, s2, s3, s4, s5, s6};
  for (int32_t r = 0; r < 7; ++r) record->strength[r] = strengths[r];
  return SetParameter(record.get());
}
