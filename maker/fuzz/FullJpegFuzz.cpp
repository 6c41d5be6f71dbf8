// Hostile raw files through the full-size JPEG writer: the first byte of the input chooses the
// source's kind (even: the maker's raw file, odd: the camera's DNG), the rest is the file. The
// JPEG is written into a folder of this process, made once, and removed for the next input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzTraceRing.h"
#include "VekEVelmor.h"
#include "VekEVelmorLib.h"
#include "VekYPathSpec.h"

namespace {

// The library started once, with its work folder under a folder of this process; shut down
// and the folder removed at exit.
struct FullJpegFuzzLibrary {
  FullJpegFuzzLibrary() {
    std::string made = "/tmp/maker-full-jpeg-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(made.data()) == nullptr) return;
    setenv("HOME", made.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    root = made;
    started = initVEKLib() == 1;
  }
  ~FullJpegFuzzLibrary() {
    if (started) finalizeVEKLib();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  FullJpegFuzzLibrary(const FullJpegFuzzLibrary&) = delete;
  FullJpegFuzzLibrary& operator=(const FullJpegFuzzLibrary&) = delete;
  std::string root;
  bool started = false;
};

bool FullJpegFuzzWrite(const std::string& path, const uint8_t* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  if (size) std::fwrite(data, 1, size, out);
  return std::fclose(out) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrinfuzz::FillTraceRing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FullJpegFuzzLibrary library;
  if (!library.started || size < 1) return 0;
  const bool dng = (data[0] & 1) != 0;
  const std::string file = library.root + (dng ? "/f.DNG" : "/f.VRW");
  const std::string jpeg = library.root + "/full.jpg";
  if (!FullJpegFuzzWrite(file, data + 1, size - 1)) return 0;
  VekYPathSpecA source, output;
  source.Set(file.c_str());
  output.Set(jpeg.c_str());
  (void)VekEVelmor::WriteFullJPEG(&output, &source);
  std::remove(jpeg.c_str());
  return 0;
}
