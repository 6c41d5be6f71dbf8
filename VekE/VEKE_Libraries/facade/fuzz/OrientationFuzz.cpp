// Hostile files through the in-place orientation rewrite: the bytes as a file (the last byte
// chooses the angle, the relative and the mirror flag), rewritten in place. The rewrite never
// changes the file's length.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestFolders.h"
#include "VekE.h"
#include "VekYPathSpec.h"

namespace {

// One file per process, rewritten for each input.
const std::string& OrientationFuzzPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/veke-orientation-fuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    tavrintest::RemoveWhenProcessEnds(pattern);
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = OrientationFuzzPath();
  if (!tavrintest::WriteFileBytes(path, data, size)) return 0;
  const uint8_t choice = size > 0 ? data[size - 1] : 0;
  VekYPathSpecA spec;
  spec.Set(path.c_str());
  VekE::ModifyOrientation(spec.GetFileAccessObject(), (choice & 3) * 90, (choice >> 2) & 1, (choice >> 3) & 1);
  if (tavrintest::ReadFileBytes(path).size() != size) std::abort();
  return 0;
}
