// Reads hostile bytes as a container whose first session holds a filter layer object's own
// saved form, into a filter object over a buffer of one paged section. Reading must end with a
// status, never read outside the bytes, and leave no buffer or page behind; what was read is
// written again and read back, and must give the same name and the same filter.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSection.h"
#include "VekFBSFilter.h"
#include "VekFBaseParamClass.h"
#include "VekZFileFormat.h"
#include "VekZStorageMemory.h"
#include "VekZTccbSection.h"

namespace {

std::string Describe(const VekFBSFilter& f) {
  std::string s = f.GetName() ? f.GetName() : "-";
  std::unique_ptr<VekFBaseParamClass> filter(f.GetFilter());
  s += '|' + (filter ? std::to_string(filter->GetFilterID()) : std::string("none"));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZTccbSection* section = layersfuzz::Section();
  if (!section) __builtin_trap();
  const layersfuzz::LeakCheck leakCheck(section);
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZFileFormat_Storage container(&view);
  if (container.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) return 0;
  VekFBSFilter read(section->CreateTccb(4, nullptr, 0, -1, 1, nullptr));
  if (read.ReadFrom(&container, nullptr, nullptr) != 0) return 0;

  VekZStorageMemoryWrite out;
  {
    VekZFileFormat_Storage written(&out);
    if (written.OpenForWrite(nullptr) != 0 || written.BeginSession(8, 0) != 0) return 0;
    // The paged encoding takes buffers of any pixel size that a hostile file may have given.
    if (read.WriteTo(&written, 3, nullptr, nullptr, nullptr) != 0) __builtin_trap();
    if (written.EndSession() != 0 || written.Close() != 0) __builtin_trap();
  }
  VekZStorageMemBrowse again(out.GetPointer(), static_cast<uint32_t>(out.GetLength()));
  VekZFileFormat_Storage reread(&again);
  VekFBSFilter back(section->CreateTccb(4, nullptr, 0, -1, 1, nullptr));
  if (reread.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) __builtin_trap();
  if (back.ReadFrom(&reread, nullptr, nullptr) != 0) __builtin_trap();
  if (Describe(back) != Describe(read)) __builtin_trap();
  return 0;
}
