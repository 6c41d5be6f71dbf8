// Reads saved text runs and styles from arbitrary bytes; every failure is an exception of
// the class library.
#include <cstddef>
#include <cstdint>

#include "VekMText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  for (bool newStyle : {true, false}) {
    VekMTextStyle::s_newTextStyle = newStyle;
    LDataStream stream(data, int32_t(size));
    try {
      while (stream.GetMarker() < stream.GetLength()) {
        VekMText run(stream);
        (void)run.GetCharLength();
        (void)run.GetRightFrom(1);
      }
    } catch (const LException&) {
    }
  }
  VekMTextStyle::s_newTextStyle = true;
  return 0;
}
