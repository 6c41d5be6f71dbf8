// Reads hostile bytes as a colour chart text file. A chart that reads must hand out each
// patch, take scan records and write and read back its scan-result document.
#include <cstddef>
#include <cstdint>

#include "VekZColorChart.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZColorChart chart;
  if (chart.ReadFromTextFile(&view) != 0) return 0;
  const int32_t n = chart.GetColorPatchCount();
  VekZColorPatch patch;
  for (int32_t i = 0; i < n; ++i) chart.GetColorPatch(&patch, i);
  VekZColorPatchScan scan;
  scan.m_Count = 3;
  if (n > 0 && chart.SetColorPatchsScan(&scan, 1) == 0) {
    VekZStorageMemoryWrite out;
    if (chart.WriteScanResult(&out) == 0) {
      out.SetMarker(0, STORAGE_FROM_BEGIN);
      VekZColorChart copy(chart);
      copy.ReadScanResult(&out);
    }
  }
  return 0;
}
