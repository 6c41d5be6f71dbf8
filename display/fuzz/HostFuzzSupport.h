// The tile host started once for a fuzzer run in a private work folder, a scratch folder for
// the files each input is written to, and the check that an input leaves no buffer behind.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "TestFolders.h"
#include "VekXTccbHost.h"
#include "VekXWorkFolder.h"
#include "VekZMemVirtual.h"

namespace hostfuzz {

// The scratch folder; empty when the host could not be started.
inline const std::string& Folder() {
  static const std::string folder = []() -> std::string {
    const std::string root = tavrintest::MakeProcessFolder("/tmp/vekx-host-fuzz-XXXXXX");
    if (root.empty()) return "";
    setenv("XDG_CACHE_HOME", root.c_str(), 1);
    static VekXWorkFolder work;
    if (work.Start("") != 0) return "";
    if (VekXTccbHost::Init2(4 * 1048576, 0x4000000, work.GetVMSpec(), 1) != 0) return "";
    return root;
  }();
  return folder;
}

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Traps when an input leaves a buffer in the default section.
struct LeakCheck {
  LeakCheck() : buffers(VekXTccbHost::m_pTccbSectionDefault->GetTccbNum()) {}
  ~LeakCheck() {
    if (VekXTccbHost::m_pTccbSectionDefault->GetTccbNum() != buffers) __builtin_trap();
  }
  int32_t buffers;
};

}  // namespace hostfuzz
