// What the tiled fuzzers share: a private folder, a container file whose one kind-1 session
// holds the fuzzed bytes, and a small page store under a manager kept for the whole run.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "TestFolders.h"
#include "VekZFile.h"
#include "VekZFileFormat.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"

namespace tiledfuzz {

inline const std::string& Folder() {
  static const std::string folder = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/vekz-tiledfuzz-XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return folder;
}

// Writes the bytes as the data of one kind-1 session of the container at spec; false when
// the file cannot be made.
inline bool WriteSessionFile(const VekZFileSpecify& spec, const uint8_t* data, size_t size) {
  VekZFileFormat f;
  if (f.OpenForWrite(&spec) != 0 && f.Create(&spec) != 0) return false;
  if (f.BeginSession(1, 0) == 0) {
    if (size) f.Write(data, static_cast<int32_t>(size));
    f.EndSession();
  }
  f.Close();
  return true;
}

// Writes the bytes as the data of one kind-1 session of a container held in memory (no file
// per input), sized for the bytes rather than the storage's default step; false when the
// container cannot be written.
inline bool WriteSessionMemory(VekZStorageMemoryWrite* out, const uint8_t* data, size_t size) {
  // The container's header (76 bytes) and the session's (20) before the data.
  out->SetEstimateSize(static_cast<int32_t>(size) + 96);
  VekZFileFormat_Storage f(out);
  if (f.OpenForWrite(nullptr) != 0) return false;
  if (f.BeginSession(1, 0) == 0) {
    if (size) f.Write(data, static_cast<int32_t>(size));
    f.EndSession();
  }
  f.Close();
  return true;
}

// The store an input left empty, kept for the next one.
inline VekZMemVirtual*& KeptStore() {
  static VekZMemVirtual* kept = nullptr;
  return kept;
}

// A new empty page store of 16 pages (of the run's manager's 256 bytes; it may grow by 16 up
// to 4096 pages); null when none.
inline VekZMemVirtual* MakeStore() {
  static VekZMemVirtualManager* manager = [] {
    auto* m = new VekZMemVirtualManager;
    m->Init(256, 64, nullptr);
    return m;
  }();
  return manager->Create(16, VekZFileSpecify((Folder() + "/Store").c_str()), nullptr, 16, 4096);
}

// An empty store for an input: the one the last input left (making one, its page file and
// 4096 handles, costs more than most inputs), else a new one.
inline VekZMemVirtual* CreateStore() {
  if (VekZMemVirtual* kept = KeptStore()) {
    KeptStore() = nullptr;
    return kept;
  }
  return MakeStore();
}

// Gives the store back: kept when every page was freed and it did not grow (the next input
// then starts as from a new store); else disposed of, and its replacement made now, so that
// an input gives back the memory it takes (libFuzzer would take an input that leaves more
// blocks than it found for a possible leak and run it again with a full leak check).
inline void DisposeStore(VekZMemVirtual* store) {
  if (!KeptStore() && store->GetAllocatedCount() == 0 && store->GetDirtyCount() == 0 && store->GetPageCount() == 16) {
    KeptStore() = store;
    return;
  }
  store->GetManager()->Dispose(store);
  if (!KeptStore()) KeptStore() = MakeStore();
}

}  // namespace tiledfuzz
