// Tells the kind of hostile bytes stored as a file: the first byte chooses the extension
// (.tif, .jpg, .dng or .raw) and is not part of the file (the seeds carry it).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TestFolders.h"
#include "VekE.h"
#include "VekYPathSpec.h"

namespace {

// One folder for the whole run, removed at exit.
const std::string& KindFuzzFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-kind-fuzz-XXXXXX");
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = KindFuzzFolder();
  if (folder.empty()) return 0;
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
