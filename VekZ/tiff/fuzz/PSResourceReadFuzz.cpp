// Reads hostile bytes as a Photoshop image-resource section, plain and in the APP13 form,
// takes its IPTC record and writes the set back: statuses only, never a crash.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "VekZBuffer.h"
#include "VekZIptcRecord.h"
#include "VekZPSImageResource.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VekZPSImageResource set;
  if (set.Read(&storage, static_cast<int32_t>(size)) != 0) return 0;
  std::unique_ptr<VekZIptcRecord> record(set.GetIptcRecord());
  set.SetIptcRecord(record.get());
  VekZBuffer<uint8_t> out;
  if (set.WriteToMemoryJpeg(&out) == 0 && out.GetCount() >= 14) {
    VekZPSImageResource again;
    again.ReadFromMemory(out.GetPtr() + 14, out.GetCount() - 14);
  }
  return 0;
}
