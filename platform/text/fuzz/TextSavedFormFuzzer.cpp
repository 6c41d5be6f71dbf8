// Reads saved runs, caret positions, lines and editors, and font family records for their
// tate shift, from arbitrary bytes (the first byte picks which); every failure is an
// exception of the class library.
#include <cstddef>
#include <cstdint>

#include "VekMTategaki.h"
#include "VekMTextEdit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  VekMTextStyle::s_newTextStyle = (data[0] & 0x80) == 0;
  if ((data[0] & 7) == 4) {
    (void)VekMTategaki::GetTateShift(data + 1, int32_t(size - 1));
    return 0;
  }
  LDataStream stream(data + 1, int32_t(size - 1));
  try {
    switch (data[0] & 3) {
      case 0: {
        VekMText run(stream);
        (void)run.GetRightFrom(1);
        break;
      }
      case 1: {
        VekMTextPos pos(stream);
        (void)pos.GetDebugStr();
        break;
      }
      case 2: {
        VekMTextLine line(stream);
        line.InsertChar('x');
        line.DeleteChars(0, 3);
        break;
      }
      default: {
        VekMTextEdit edit(stream);
        edit.InsertText("a\rb", nullptr);
        edit.Delete(nullptr);
        char buffer[64];
        int32_t n = sizeof buffer;
        edit.GetText(buffer, n);
        break;
      }
    }
  } catch (const LException&) {
  }
  VekMTextStyle::s_newTextStyle = true;
  return 0;
}
