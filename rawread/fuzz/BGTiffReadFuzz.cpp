// Writes the fuzzed bytes to a private temporary file, opens it with the BG TIFF reader and
// reads up to 64 rows into a bitmap row of the size the reader states (ASan sees a row
// written past its end), then reads it with ReadFile into two tiled buffers when the first
// byte's low bit asks for it. Nothing may crash or read outside the data.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VekBGDtiff.h"
#include "VekBTiffMono16BitRead.h"
#include "VekMFileUtil.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

struct BGFuzzPlace {
  std::string folder;
  VekZMemVirtualManager manager;
  VekZMemVirtual* store = nullptr;
  BGFuzzPlace() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/rawread-bg-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) folder = pattern;
    if (!folder.empty() && manager.Init(4096, 64, nullptr) == 0)
      store = manager.Create(16, VekZFileSpecify((folder + "/Section.tmp").c_str()), nullptr, 64, 1024);
  }
  ~BGFuzzPlace() {
    manager.End();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BGFuzzPlace place;
  if (size < 1 || place.folder.empty()) return 0;
  const std::string path = place.folder + "/input.tif";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  FSSpec spec;
  UnixPathToFSSpec(path.c_str(), &spec);
  {
    VekBGDtiffv34 reader(&spec);
    int32_t w = 0, h = 0, rowBytes = 0, bits = 0;
    if (reader.Open() == 0 && reader.GetInfo(&w, &h, &rowBytes, &bits, nullptr, 0, 0) == 0 && rowBytes > 0 &&
        rowBytes <= (1 << 22) && reader.ReadBegin(0, 0) == 0) {
      std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
      for (int32_t y = 0; y < h && y < 64; ++y) {
        if (reader.Read1Line(row.data()) != 0) break;
      }
      reader.ReadEnd();
    }
    reader.Close();
  }
  if ((data[0] & 1) != 0 && place.store != nullptr) {
    VekZTccbSection section(place.store);
    VekZTccb* high = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    VekZTccb* low = section.CreateTccb(4, nullptr, 0, -1, 2, nullptr);
    int32_t w = 0, h = 0;
    // Images of a few thousand pixels at most, so that one input stays quick.
    VekBGDtiffv34 probe(&spec);
    int32_t pw = 0, ph = 0;
    if (probe.Open() == 0 && probe.GetInfo(&pw, &ph, nullptr, nullptr, nullptr, 0, 0) == 0 &&
        static_cast<int64_t>(pw) * ph <= 65536) {
      probe.Close();
      VekBTiffMono16BitRead::ReadFile(high, low, &spec, &w, &h);
    }
  }
  unlink(path.c_str());
  return 0;
}
