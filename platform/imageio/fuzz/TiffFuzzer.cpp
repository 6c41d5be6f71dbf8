// Reads arbitrary bytes as a TIFF file: a refusal or an image, never a crash or a read past
// the data.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzCanvas.h"
#include "TestFolders.h"
#include "VekMTiff.h"
#include "tOSXFileSpec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const std::string made = "/tmp/imageio_tiff_fuzz_" + std::to_string(getpid()) + ".tif";
    tavrintest::RemoveWhenProcessEnds(made);
    return made;
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  FSSpec spec;
  if (!tOSXFileSpec(path.c_str()).GetFSSpec(&spec)) return 0;
  importfuzz::FuzzCanvas canvas;
  try {
    VekMImporter_Tiff_v34 importer(spec, canvas);
    importer.Execute();
  } catch (const LException&) {
  }
  return 0;
}
