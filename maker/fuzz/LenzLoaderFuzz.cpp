// The lens-name store on hostile resource data, as it is after unscrambling, then every
// kind of lookup.
#include <cstddef>
#include <cstdint>

#include "CCaptureInfoUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CCaptureInfoUtil::ClearLenzInfo();
  CCaptureInfoUtil::StoreLenzRecords(data, size);
  for (int kind : {-1, 0, 1, 12, 13})
    for (int number : {-1, 0, 1, 255, 256}) {
      (void)CCaptureInfoUtil::GetLenzName(kind, number);
      (void)GetLenzname(kind, number);
    }
  return 0;
}
