// Reads hostile bytes as a chart scan-result ini document, on a chart of 24 patches.
#include <cstddef>
#include <cstdint>
#include <string>

#include "VekZColorChart.h"
#include "VekZStorageMemory.h"

namespace {

// Built once, on the first call, and handed out const; each input reads into a copy of it instead
// of parsing the text again.
const VekZColorChart& TwentyFourPatchChart() {
  static const VekZColorChart chart = [] {
    std::string text =
        "ChartRect=0,0,700,500\nPatchCount=6,4\nPatchCenterTopLeft=50,50\nPatchCenterBottomRight=650,450\n"
        "PatchWidthHeight=20,20\n";
    // The loops must agree with PatchCount=6,4 above; the last line they add is
    // TargetColor=1,5,3,1,2,3.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 6; ++c) text += "TargetColor=1," + std::to_string(c) + "," + std::to_string(r) + ",1,2,3\n";
    VekZColorChart c;
    VekZStorageMemBrowse view(text.data(), static_cast<uint32_t>(text.size()));
    c.ReadFromTextFile(&view);
    return c;
  }();
  return chart;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZColorChart chart(TwentyFourPatchChart());
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  // A refused document does not end the run: the chart is still listed and written in whatever
  // state the read left it.
  chart.ReadScanResult(&view);
  VekZColorPatchScan scan;
  for (int32_t i = 0; i < chart.GetColorPatchScanCount(); ++i) chart.GetColorPatchScan(&scan, i);
  VekZStorageMemoryWrite out;
  chart.WriteScanResult(&out);
  return 0;
}
