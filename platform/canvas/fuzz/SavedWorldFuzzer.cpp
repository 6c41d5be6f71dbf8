// Reads arbitrary bytes as a saved world, from a resource and from a data fork: a refusal
// or a world, never a crash or a read past the data.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MacMemory.h"
#include "PowerPlant.h"
#include "TestFolders.h"
#include "VekMGWorld32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small heap: huge bounds are refused as the machine's heap would refuse them.
  quickdraw::SetHeapBytesAvailable(16 << 20);
  const ResType kind = 0x57726C64;
  powerplant::ClearResources();
  Handle h = NewHandle(Size(size));
  if (!h) return 0;
  if (size) std::memcpy(*h, data, size);
  AddResource(h, kind, 1, nullptr);
  try {
    VekMGWorld32 w;
    w.ReadFromResource(kind, 1);
  } catch (const LException&) {
  }
  powerplant::ClearResources();

  static const std::string path = [] {
    char name[] = "/tmp/saved_world_fuzzXXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    tavrintest::RemoveWhenProcessEnds(name);
    return std::string(name);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    LFile file(path.c_str());
    VekMGWorld32 w;
    w.ReadFromDataFork(file.OpenDataFork(fsRdPerm));
  } catch (const LException&) {
  }
  return 0;
}
