// The maker's readers on hostile files. The first byte of the input chooses the road, the rest
// is the file: 0 the raw-file reader by path, then developing again through the open manager;
// 1 the raw-file reader through a storage holding the file's bytes in memory; 2 the camera-DNG
// reader by path, then again through the manager. One road an input keeps each input's work
// and coverage to one develop. Only a small part of the image is materialised, so that a file
// claiming a huge frame stays quick.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzAllocatorOptions.h"
#include "FuzzTraceRing.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorLib.h"
#include "VekYPathSpec.h"
#include "VekZFile.h"
#include "VekZRect.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"

namespace {

// The library started once, with its work folder under a folder of this process; shut down
// and the folder removed at exit.
struct ReadFuzzLibrary {
  ReadFuzzLibrary() {
    std::string made = "/tmp/maker-read-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(made.data()) == nullptr) return;
    setenv("HOME", made.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    root = made;
    started = initVEKLib() == 1;
  }
  ~ReadFuzzLibrary() {
    if (started) finalizeVEKLib();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  ReadFuzzLibrary(const ReadFuzzLibrary&) = delete;
  ReadFuzzLibrary& operator=(const ReadFuzzLibrary&) = delete;
  std::string root;
  bool started = false;
};

bool ReadFuzzWrite(const std::string& path, const uint8_t* data, size_t size) {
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
  static ReadFuzzLibrary library;
  if (!library.started || size < 1) return 0;
  const int road = data[0] % 3;
  ++data;
  --size;
  const bool dng = road == 2;
  const std::string file = library.root + (dng ? "/f.DNG" : "/f.VRW");
  if (!ReadFuzzWrite(file, data, size)) return 0;
  VekYPathSpecA path;
  path.Set(file.c_str());
  const _VEKZRECT part{0, 0, 24, 24};
  VekEVelmorDevelopParameter settings;
  if (road == 1) {
    VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
    std::unique_ptr<VekEImageServerTccb> through(VekEVelmor::ReadVRW2(
        &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, &part, nullptr, &storage));
    return 0;
  }
  VekZObjContainer<VekEDevelopISManager> manager;
  std::unique_ptr<VekEImageServerTccb> image(
      dng ? VekEVelmor::ReadDNGofVELMOR(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0,
                                        &part, &manager)
          : VekEVelmor::ReadVRW2(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, &part,
                                 &manager, nullptr));
  if (image && manager.PeekContents()) {
    std::unique_ptr<VekEImageServerTccb> again(
        dng ? VekEVelmor::ReadDNGofVELMORIsMan(&manager, &settings, nullptr, &part, 1)
            : VekEVelmor::ReadVRW2IsMan(&manager, &settings, nullptr, &part, 1, VekEImageTypeDefine::PF_32));
  }
  return 0;
}
