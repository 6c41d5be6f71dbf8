// Opens a paged store from a fuzzed state file: the bytes are the ".vm1" file; a page file
// of N pages (N from the header when small, else from the first byte) lies beside it. A
// store that opens is walked (every page locked, one page added) and disposed of.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TestFolders.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"

namespace {

constexpr uint32_t kPage = 16;

const std::string& Folder() {
  static std::string folder = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/vekz-statefuzz-XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return folder;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string state = Folder() + "/Fuzz.vm1";
  const std::string pages = Folder() + "/Fuzz.vm0";
  WriteBytes(state, data, size);
  uint64_t count = size > 0 ? data[0] : 0;
  if (size >= 8) {
    const uint32_t n = uint32_t{data[4]} | (uint32_t{data[5]} << 8) | (uint32_t{data[6]} << 16) | (uint32_t{data[7]} << 24);
    if (n <= 4096) count = n;
  }
  {
    FILE* f = fopen(pages.c_str(), "wb");
    if (f) {
      if (count * kPage > 0) {
        fseek(f, static_cast<long>(count * kPage - 1), SEEK_SET);
        fputc(0x42, f);
      }
      fclose(f);
    }
  }
  VekZMemVirtualManager manager;
  if (manager.Init(kPage, 4, nullptr) != 0) return 0;
  VekZMemVirtual* store = manager.Open(VekZFileSpecify((Folder() + "/Fuzz").c_str()), nullptr, 2, 8192);
  if (store) {
    for (int32_t i = 0; i < store->GetPageCount(); ++i) {
      if (store->LockForReference(i)) store->UnlockForReference(i);
    }
    int32_t added = store->Alloc();
    if (added >= 0) {
      if (void* frame = store->LockForModify(added, 1)) {
        for (uint32_t i = 0; i < kPage; ++i) static_cast<uint8_t*>(frame)[i] = static_cast<uint8_t>(i);
        store->UnlockForModify(&added, frame, 1);
      }
    }
    store->FlushDirtyBlock(-1);
    manager.Dispose(store);
  }
  manager.End();
  unlink(state.c_str());
  unlink(pages.c_str());
  return 0;
}
