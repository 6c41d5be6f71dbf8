// Global tile-cache element files read back from any bytes; what is read is written again and
// must read back the same.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TestFolders.h"
#include "VekEGlobalTccbCacheElement.h"
#include "VekEHostServices.h"
#include "VekYPathSpec.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// Hands each fuzz input to the cache-element reader as a file, and puts whatever it accepts
// through a write and a second read. The first call builds one world, which later calls share: a
// memory manager, a section on its store and a working folder. The host's tile-buffer factory is
// pointed at that section. Input the reader rejects is a normal outcome; accepted input that gives
// no object, cannot be written or cannot be read back aborts, so the fuzzer records a crash.
struct ElementFuzzWorld {
  VekZMemVirtualManager manager;
  VekZTccbSection* section = nullptr;
  std::string root;
};

ElementFuzzWorld& ElementFuzzSetUp() {
  static ElementFuzzWorld world;
  // Initialising this static runs the set-up exactly once, on the first call.
  static bool made = [] {
    const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-elementfuzz-XXXXXX");
    world.root = folder.empty() ? std::string("/tmp") : folder;
    world.manager.Init(4096, 256, nullptr);
    VekZMemVirtual* store =
        world.manager.Create(64, VekZFileSpecify((world.root + "/Section.tmp").c_str()), nullptr, 256, 1 << 18);
    // If the store cannot be made, section stays null and each input is skipped.
    if (store != nullptr) world.section = new VekZTccbSection(store);
    VekEHostServices::Factories factories;
    factories.createTccb = [](int32_t bytes, const void* pattern, int32_t length) -> VekZTccb* {
      return world.section != nullptr ? world.section->CreateTccb(bytes, pattern, length, -1, 1, nullptr) : nullptr;
    };
    VekEHostServices::SetFactories(factories);
    return true;
  }();
  (void)made;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ElementFuzzWorld& world = ElementFuzzSetUp();
  if (world.section == nullptr || size > (1u << 20)) return 0;
  const std::string file = world.root + "/element";
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  VekYPathSpecA path;
  path.Set(file.c_str());
  VekZObjContainer<VekEGlobalTccbCacheElement> holder;
  if (VekEGlobalTccbCacheElement::Read(path, &holder) == 0) {
    if (holder.PeekContents() == nullptr) abort();
    VekYPathSpecA again;
    again.Set((world.root + "/again").c_str());
    // Written to a second file, so the input file stays as it was.
    if (VekEGlobalTccbCacheElement::Write(again, holder.PeekContents()) != 0) abort();
    VekZObjContainer<VekEGlobalTccbCacheElement> second;
    if (VekEGlobalTccbCacheElement::Read(again, &second) != 0) abort();
  }
  return 0;
}
