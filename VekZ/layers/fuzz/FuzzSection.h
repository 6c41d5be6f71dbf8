// The paged section the layer fuzzers read their buffers into, and the check that an input
// leaves nothing in it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "TestFolders.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccbSection.h"

namespace layersfuzz {

// One paged store for the whole run (at most 1024 pages); the buffers of each input are gone
// with its objects.
inline VekZTccbSection* Section() {
  static VekZTccbSection* section = []() -> VekZTccbSection* {
    static VekZMemVirtualManager manager;
    const std::string folder = tavrintest::MakeProcessFolder("/tmp/vekz-layers-fuzz-XXXXXX");
    if (folder.empty() || manager.Init(4096, 64, nullptr) != 0) return nullptr;
    VekZMemVirtual* store = manager.Create(16, VekZFileSpecify((folder + "/Section.tmp").c_str()), nullptr, 64, 1024);
    return store ? new VekZTccbSection(store) : nullptr;
  }();
  return section;
}

// Every buffer an input makes goes with its objects, and every page with its buffers: none may
// be left in the section or its store (shared by the whole run, it would fill). Traps, at the
// end of the input's scope, on what is left.
struct LeakCheck {
  explicit LeakCheck(VekZTccbSection* s)
      : section(s), buffers(s->GetTccbNum()), pages(s->GetStore()->GetAllocatedCount()) {}
  ~LeakCheck() {
    if (section->GetTccbNum() != buffers) __builtin_trap();
    if (section->GetStore()->GetAllocatedCount() != pages) {
      std::fprintf(stderr, "pages left allocated: %d\n", section->GetStore()->GetAllocatedCount() - pages);
      __builtin_trap();
    }
  }
  VekZTccbSection* section;
  int32_t buffers;
  int32_t pages;
};

}  // namespace layersfuzz
