// Opens a section from a fuzzed ".tcs" index over a small paged store. A section that
// opens is walked: every buffer's pixels at its valid rectangle's corners are read and one
// pixel is written, then the buffers are dropped.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TestFolders.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

const std::string& Folder() {
  static std::string folder = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/vekz-tcsfuzz-XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string tcs = Folder() + "/Fuzz.tcs";
  if (FILE* f = fopen(tcs.c_str(), "wb")) {
    if (size) fwrite(data, 1, size, f);
    fclose(f);
  }
  static VekZMemVirtualManager* manager = [] {
    auto* m = new VekZMemVirtualManager;
    m->Init(256, 8, nullptr);
    return m;
  }();
  VekZMemVirtual* store = manager->Create(4, VekZFileSpecify((Folder() + "/Store").c_str()), nullptr, 4, 16);
  if (!store) return 0;
  {
    VekZTccbSection section(store);
    if (section.Open("Fuzz", VekZFileSpecify((Folder() + "/Fuzz").c_str())) == 0) {
      for (int32_t i = 0; i < section.GetTccbNum(); ++i) {
        VekZTccb* t = section.GetTccb(i);
        unsigned char px[256];
        const _VEKZRECT v = t->m_ValidRect;
        // Only a rectangle with pixels has a last one (its right edge less one cannot wrap).
        if (v.right <= v.left || v.bottom <= v.top) continue;
        t->GetPixel(v.left, v.top, px);
        t->GetPixel(v.right - 1, v.bottom - 1, px);
        t->SetPixel(v.left, v.top, px);
      }
    }
  }
  manager->Dispose(store);
  return 0;
}
