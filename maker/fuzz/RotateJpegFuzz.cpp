// Hostile JPEG files through the maker's lossless rotation: the last byte of the input chooses
// the angle (90, 180 or 270), the thumbnail rebuild and the orientation flag; the bytes are the
// source file. Source and result live in a folder of this process, made once.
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
#include "VekZSize.h"
#include "VekZString.h"
#include "tOSXFileSpec.h"

namespace {

// The library started once, with its work folder under a folder of this process; shut down
// and the folder removed at exit.
struct RotateJpegFuzzLibrary {
  RotateJpegFuzzLibrary() {
    std::string made = "/tmp/maker-rotate-jpeg-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(made.data()) == nullptr) return;
    setenv("HOME", made.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    root = made;
    started = initVEKLib() == 1;
  }
  ~RotateJpegFuzzLibrary() {
    if (started) finalizeVEKLib();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  RotateJpegFuzzLibrary(const RotateJpegFuzzLibrary&) = delete;
  RotateJpegFuzzLibrary& operator=(const RotateJpegFuzzLibrary&) = delete;
  std::string root;
  bool started = false;
};

bool RotateJpegFuzzWrite(const std::string& path, const uint8_t* data, size_t size) {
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
  static RotateJpegFuzzLibrary library;
  if (!library.started || size < 1) return 0;
  const uint8_t choice = data[size - 1];
  if (!RotateJpegFuzzWrite(library.root + "/in.jpg", data, size - 1)) return 0;
  tOSXFileSpec source, target;
  source.InitializeWithUTF8String(library.root.c_str());
  source.SetFileNameUTF8String("in.jpg");
  target.InitializeWithUTF8String(library.root.c_str());
  target.SetFileNameUTF8String("out.jpg");
  VekZSize before, after;
  VekZString when("2026:01:02 03:04:05");
  (void)VekEVelmor::RotateJpeg(&source, 90 * (1 + choice % 3), &target, 0, &before, &after, (choice >> 2) & 1,
                               (choice >> 3) & 1, &when);
  std::remove((library.root + "/out.jpg").c_str());
  return 0;
}
