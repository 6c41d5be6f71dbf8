// View resource data of the list and the number field, as the registrar reads them: the
// first byte picks the class, the rest is the stream. Bad data must end in an exception.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Commanders.h"
#include "VekMLimitedEditField.h"
#include "VekMListView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  LDataStream stream(data + 1, int32_t(size - 1));
  try {
    if (data[0] & 1) {
      VekMLimitedEditField field(&stream);
      (void)field.GetValue();
    } else {
      VekMListView view(&stream);
      view.ResizeFrameBy(0, 0, false);
      int32_t first = 0, last = 0;
      (void)view.GetDispIndex(first, last);
      (void)view.PtToIndex(Point{10, 10});
      (void)view.IndexToRect(100);
      view.ScrollByIndex(VekMListView::kLastIndex, false);
    }
  } catch (const LException&) {
  }
  return 0;
}
