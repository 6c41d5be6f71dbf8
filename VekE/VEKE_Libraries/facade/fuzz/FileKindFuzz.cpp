// Tells the kind of hostile bytes stored as a file: the first byte chooses the extension
// (.tif, .jpg, .dng or .raw) and is not part of the file (the seeds carry it).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "VekE.h"
#include "VekYPathSpec.h"

namespace {

std::string& KindFuzzFolder() {
  static std::string folder;
  return folder;
}

void KindFuzzRemoveFolder() { rmdir(KindFuzzFolder().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string& folder = KindFuzzFolder();
  if (folder.empty()) {
    char pattern[] = "/tmp/tavrin-kind-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) return 0;
    folder = pattern;
    atexit(&KindFuzzRemoveFolder);
  }
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".tif", ".jpg", ".dng", ".raw"};
  const std::string file = folder + "/input" + kExtensions[data[0] % 4];
  FILE* out = fopen(file.c_str(), "wb");
  if (!out) return 0;
  fwrite(data + 1, 1, size - 1, out);
  fclose(out);
  VekYPathSpecA path;
  path.Set(file.c_str());
  // Both develop switches, so every road of the test is taken.
  VekE::SetEnableDevelop(0, 0);
  VekE::CheckAndModifyAppFileKindID(&path, 1);
  VekE::SetEnableDevelop(1, 0);
  VekE::CheckFileKind(path, 1);
  unlink(file.c_str());
  return 0;
}
