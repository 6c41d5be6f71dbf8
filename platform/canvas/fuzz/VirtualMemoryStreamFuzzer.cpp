// Reads block memory from arbitrary bytes: a refusal, or an object whose every block can be
// locked, written back and serialised again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PowerPlant.h"
#include "VekMVirtualMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_vmPool = [] {
    VekMVirtualMemory::InstallMemoryAllocator(new VekMSimpleAllocator(16, 4));
    return true;
  }();
  (void)s_vmPool;
  LDataStream stream(data, int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
  std::unique_ptr<VekMVirtualMemory> vm;
  try {
    vm.reset(VekMVirtualMemory::CreateFromStream(stream));
  } catch (const LException&) {
    return 0;
  }
  if (!vm) return 0;
  const uint32_t count = vm->GetBlockCount() < 64 ? vm->GetBlockCount() : 64;
  for (uint32_t i = 0; i < count; ++i) {
    auto* p = static_cast<uint8_t*>(vm->Lock(i));
    if (!p) abort();
    p[0] ^= 0xFF;
    p[0] ^= 0xFF;
    vm->Dirty(i, true);
    vm->Unlock(i);
  }
  while (vm->AutoFlush()) {
  }
  LDataStream out;
  vm->Serialize(out);
  const size_t used = size_t(out.GetLength());
  if (used > size || std::memcmp(out.GetBytesVector().data(), data, used) != 0) abort();
  return 0;
}
