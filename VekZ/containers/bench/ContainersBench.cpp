// Throughput of the paged store and the keyed caches, each beside its anchor measured in
// the same run (memcpy of the same bytes, plain 4096-byte writes ended by fdatasync) and
// the goal. Machines are shared and noisy: compare ratios, not times.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "VekZCacheMan.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"

namespace {

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::string g_Folder;

VekZFileSpecify Spec(const char* name) { return VekZFileSpecify((g_Folder + "/" + name).c_str()); }

// A store of `pages` pages, each written once with its own byte.
VekZMemVirtual* FilledStore(VekZMemVirtualManager& manager, const char* name, int32_t pages) {
  VekZMemVirtual* store = manager.Create(pages, Spec(name), nullptr, 0, 0);
  if (!store) return nullptr;
  for (int32_t i = 0; i < pages; ++i) {
    // The benchmarks lock pages by the numbers 0 to pages - 1, so they rely on a fresh store
    // handing out those indexes.
    int32_t index = store->Alloc();
    void* frame = store->LockForModify(index, 1);
    if (!frame) return nullptr;
    std::memset(frame, i & 0xFF, store->GetPageSize());
    store->UnlockForModify(&index, frame, 1);
  }
  return store;
}

// Times lock and unlock pairs three ways: one page over and over, eight pages in turn, and eight
// threads at once. The pool has 64 frames for 16 pages, so there is room for all of them to stay
// resident.
void LockUnlock() {
  VekZMemVirtualManager manager;
  manager.Init(4096, 64, nullptr);
  VekZMemVirtual* store = FilledStore(manager, "lock", 16);
  const int kRounds = 2000000;
  auto t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    store->LockForReference(3);
    store->UnlockForReference(3);
  }
  const double one = Seconds(t0) * 1e9 / kRounds;
  // Alternating between pages moves each to the head of the resident list.
  t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    store->LockForReference(i & 7);
    store->UnlockForReference(i & 7);
  }
  const double cycling = Seconds(t0) * 1e9 / kRounds;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const int kPerThread = kRounds / 8;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. Each thread then
    // locks a page of its own, so what they contend for is the store, not a page.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        store->LockForReference(t);
        store->UnlockForReference(t);
      }
    });
  }
  // The clock starts just before the flag is raised, so creating the threads is left out of the
  // figure.
  t0 = Clock::now();
  go = true;
  for (auto& th : threads) th.join();
  // Wall time is divided by the pairs of all threads: 0.2 s for 2,000,000 pairs prints 100 ns,
  // though each thread spent 800 ns on a pair of its own.
  const double eight = Seconds(t0) * 1e9 / (8.0 * kPerThread);
  std::printf("lock+unlock of a resident page: %.1f ns (1 thread, goal <= ~100 ns); %.1f ns cycling over 8 pages; "
              "%.1f ns per pair with 8 threads on one store\n",
              one, cycling, eight);
  manager.End();
}

void ReadResident() {
  const uint32_t page = 65536;
  const int32_t pages = 384;  // 24 MiB
  VekZMemVirtualManager manager;
  manager.Init(page, pages, nullptr);
  VekZMemVirtual* store = FilledStore(manager, "read", pages);
  std::vector<unsigned char> out(size_t{page} * pages);
  std::vector<const void*> frames;
  // The pool has a frame for each page, so these addresses are expected to hold through the run.
  // The plain copy then reads the same memory as the locked one, and the ratio shows the cost of
  // locking.
  for (int32_t i = 0; i < pages; ++i) frames.push_back(store->GetHandleInfo(i).m_pFrame);
  const int kRounds = 20;
  double best = 1e9, bestCopy = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = Clock::now();
    for (int32_t i = 0; i < pages; ++i) {
      const void* frame = store->LockForReference(i);
      std::memcpy(&out[size_t{page} * i], frame, page);
      store->UnlockForReference(i);
    }
    // The fastest round is kept, since disturbance from other processes only adds time.
    best = std::min(best, Seconds(t0));
    t0 = Clock::now();
    for (int32_t i = 0; i < pages; ++i) std::memcpy(&out[size_t{page} * i], frames[size_t(i)], page);
    bestCopy = std::min(bestCopy, Seconds(t0));
  }
  const double bytes = double(page) * pages;
  std::printf("read every resident page: %.2f GB/s, memcpy %.2f GB/s, ratio %.2f (goal >= 0.5)\n", bytes / best / 1e9,
              bytes / bestCopy / 1e9, bestCopy / best);
  manager.End();
}

// The pool holds a quarter of the pages, so frames must be reused and their pages written out
// while the stream is still running.
void Stream() {
  const uint32_t page = 4096;
  const int32_t frames = 4096;             // 16 MiB of frames
  const int32_t pages = 4 * frames;        // 64 MiB streamed
  VekZMemVirtualManager manager;
  manager.Init(page, frames, nullptr);
  VekZMemVirtual* store = manager.Create(pages, Spec("stream"), nullptr, 0, 0);
  auto t0 = Clock::now();
  for (int32_t i = 0; i < pages; ++i) {
    int32_t index = store->Alloc();
    void* frame = store->LockForModify(index, 1);
    std::memset(frame, i & 0xFF, page);
    store->UnlockForModify(&index, frame, 1);
  }
  // Pages still waiting in frames are flushed inside the timed part; otherwise the store would be
  // credited with work not yet done.
  store->FlushAll();
  const double storeSeconds = Seconds(t0);
  manager.End();

  std::vector<unsigned char> buffer(page);
  const std::string plain = g_Folder + "/plain";
  t0 = Clock::now();
  int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (int32_t i = 0; i < pages; ++i) {
    // Filling the buffer each time gives the anchor the same memset cost as the store.
    std::memset(buffer.data(), i & 0xFF, page);
    if (write(fd, buffer.data(), page) != static_cast<ssize_t>(page)) break;
  }
  fdatasync(fd);
  close(fd);
  const double plainSeconds = Seconds(t0);
  unlink(plain.c_str());
  std::printf("stream a store 4x the pool: %.0f pages/s, plain writes %.0f pages/s, ratio %.2f (goal >= 0.5)\n",
              pages / storeSeconds, pages / plainSeconds, plainSeconds / storeSeconds);
}

void AllocCleanFirst() {
  std::printf("AllocRealMem in clean-first mode (goal: flat in the resident count):");
  for (int32_t resident : {1024, 16384, 65536}) {
    // 0 leaves the pages clean after the flush: the loop below tests dirtyEvery first, which also
    // keeps it from running with a step of 0.
    for (int dirtyEvery : {0, 4}) {
      VekZMemVirtualManager manager;
      manager.Init(64, static_cast<uint32_t>(resident), nullptr);
      VekZMemVirtual* store = FilledStore(manager, "alloc", resident);
      store->FlushDirtyBlock(-1);
      // Every fourth page dirty again in the second variant: the search passes them over.
      for (int32_t i = 0; dirtyEvery && i < resident; i += dirtyEvery) {
        int32_t index = i;
        void* frame = store->LockForModify(index, 0);
        store->UnlockForModify(&index, frame, 1);
      }
      manager.SetCleanFirst(1);
      // Half the frames are asked for, fewer than the clean ones even with a quarter dirty: 512
      // out of 768 at 1024 pages.
      const int32_t calls = resident / 2;
      std::vector<void*> taken(static_cast<size_t>(calls));
      auto t0 = Clock::now();
      for (int32_t i = 0; i < calls; ++i) taken[size_t(i)] = manager.AllocRealMem();
      const double ns = Seconds(t0) * 1e9 / calls;
      // Frames go back only after the timing, so no call can be served with one just returned.
      for (void* f : taken) manager.FreeRealMem(f);
      std::printf(" %d%s %.0f ns;", resident, dirtyEvery ? " (1/4 dirty)" : "", ns);
      manager.End();
    }
  }
  std::printf("\n");
}

struct Obj : public VekZObjContents {};

void KeyLookup() {
  VekZCacheMan<Obj> cache;
  for (int i = 0; i < 10; ++i) {
    VekZCacheManKey key;
    // The values run from i * 100 to i * 100 + 19, so no two of the ten keys share one.
    for (int f = 0; f < 20; ++f) key.SetINT32(i * 100 + f);
    cache.Set(key, VekZObjContainer<Obj>(new Obj));
  }
  const int kRounds = 1000000;
  int hits = 0;
  auto t0 = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    const int i = r % 10;
    VekZCacheManKey key;
    for (int f = 0; f < 20; ++f) key.SetINT32(i * 100 + f);
    // A result of 0 counts as a hit; the printed total shows whether every lookup found its entry.
    hits += cache.Get(key, nullptr, 0, nullptr) == 0;
  }
  const double ns = Seconds(t0) * 1e9 / kRounds;
  std::printf("20 key folds + lookup among 10 entries: %.1f ns (goal <= 100 ns), %d hits\n", ns, hits);
}

}  // namespace

int main() {
  // mkdtemp writes the final name into this array, so it must be writable. g_Folder has to be set
  // before the benchmarks run, as they build their paths from it.
  char pattern[] = "/tmp/vekz-containers-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  g_Folder = made;
  LockUnlock();
  ReadResident();
  Stream();
  AllocCleanFirst();
  KeyLookup();
  std::error_code ec;
  std::filesystem::remove_all(g_Folder, ec);
  return 0;
}
