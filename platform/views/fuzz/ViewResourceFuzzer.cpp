// View resource data of the list, the number field and the file hierarchy view as the
// registrar reads them, and the file hierarchy view's saved expansion state: the first byte
// picks the reader (bit 0 the number field, else bit 1 the file hierarchy view, else bit 2
// the saved state, else the list), the rest is the stream. Bad data must end in an exception.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Commanders.h"
#include "VekMFHVItem.h"
#include "VekMFileHierarchyView.h"
#include "VekMLimitedEditField.h"
#include "VekMListView.h"

namespace {

// No volumes and no desktop folder: the saved state is read against an empty hierarchy, so
// the fuzzer never walks the machine's disks.
OSErr FuzzNoVolumes(int32_t, VekMFHVVolumeInfo*) { return nsvErr; }

void FuzzSetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("XDG_DESKTOP_DIR", "/nonexistent/fuzz-desktop", 1);
  VekMFHVItem::SetVolumeSource(FuzzNoVolumes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  FuzzSetUpOnce();
  LDataStream stream(data + 1, int32_t(size - 1));
  try {
    if (data[0] & 1) {
      VekMLimitedEditField field(&stream);
      (void)field.GetValue();
    } else if (data[0] & 2) {
      VekMFileHierarchyView view(&stream);
      view.ResizeFrameBy(0, 0, false);
      view.GetDesktopItem()->Expand();
      view.SetAdjustWidthDynamic();
      LDataStream saved;
      view.Serialize(saved);
    } else if (data[0] & 4) {
      VekMFileHierarchyView view(1, SDimension16{120, 90}, SPoint32{0, 0}, 0, false);
      view.Realize(stream);
      view.UpdateList();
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
