// PNG files read through the wrapper into a tiled buffer of 4-byte pixels.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "TestFolders.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZX_PNG.h"

namespace {

// One paged store for the whole run, in a private folder.
VekZTccbSection* PngFuzzSection() {
  // Declared before section because the initialiser below uses it; both last for the whole run.
  static VekZMemVirtualManager manager;
  static VekZTccbSection* section = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/veke-pngfuzz-XXXXXX");
    const std::string root = made.empty() ? std::string("/tmp") : made;
    manager.Init(4096, 256, nullptr);
    VekZMemVirtual* store = manager.Create(64, VekZFileSpecify((root + "/Section.tmp").c_str()), nullptr, 256, 1 << 18);
    // A null result is kept as well, so a failed set-up is not retried and each input returns
    // early.
    return store != nullptr ? new VekZTccbSection(store) : nullptr;
  }();
  return section;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZTccbSection* section = PngFuzzSection();
  if (section == nullptr || size > (1u << 20)) return 0;
  const uint32_t zero = 0;
  VekZTccb* tccb = section->CreateTccb(4, &zero, 4, -1, 1, nullptr);
  if (tccb == nullptr) return 0;
  VekZStorageMemoryWrite storage;
  // The 1 MiB limit above keeps this cast in range.
  int32_t count = static_cast<int32_t>(size);
  if (size > 0) storage.Write(data, &count);
  // Writing leaves the position after the data, so go back to the start before reading.
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  // The status is ignored: malformed files are expected here, and only a crash or sanitizer report
  // counts.
  VekZX_PNG().Read(&storage, tccb);
  // The section outlives this call, so each input's buffer is given back.
  section->DisposeTccb(tccb);
  return 0;
}
