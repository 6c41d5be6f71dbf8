// The finder cache-file reader on hostile bytes: the structural check, then (for bytes that
// pass it) the decode and the histogram, as the view reads a shot.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FinderImageView.h"
#include "TestFolders.h"

namespace {

// One scratch file for the whole run, removed at exit.
const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/finder_fuzz.XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    tavrintest::RemoveWhenProcessEnds(pattern);
    return pattern;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!FinderJpegLooksWhole(data, size)) return 0;
  FILE* f = std::fopen(ScratchPath().c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;
  if (std::optional<FinderShot> shot = LoadFinderShot(ScratchPath())) {
    (void)shot->histogram;
  }
  return 0;
}
