// Many threads over two stores that share a small frame pool, and over one keyed cache.
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "../StoreFixture.h"
#include "VekZCacheMan.h"
#include "VekZStatus.h"

namespace {

// Both tests start this many threads; the store test deals them out by t % 2, so 8 gives each
// store four workers.
constexpr int kThreads = 8;

// After a Dup the same index stands in two entries, since each entry is freed on its own. The
// value is the byte that fills the whole page.
struct Entry {
  int32_t index;
  unsigned char value;
};

// One thread's pages: every entry is one holder; the thread knows what each should read.
void Worker(VekZMemVirtual* store, unsigned seed, int rounds, std::atomic<int>* faults) {
  std::mt19937 rng(seed);
  std::vector<Entry> mine;
  const uint32_t page = store->GetPageSize();
  // Stops at the first wrong byte, so one check adds at most one fault, and the break still
  // reaches the unlock.
  auto check = [&](const Entry& e) {
    const auto* p = static_cast<const unsigned char*>(store->LockForReference(e.index));
    if (!p) return;  // no frame free at the moment
    for (uint32_t i = 0; i < page; ++i) {
      if (p[i] != e.value) {
        ++*faults;
        break;
      }
    }
    store->UnlockForReference(e.index);
  };
  for (int r = 0; r < rounds; ++r) {
    const int op = static_cast<int>(rng() % 8);
    // An empty vector forces an allocation whatever op says, which also keeps the modulus below
    // from being zero.
    if (mine.empty() || op == 0) {
      int32_t index = store->Alloc();
      if (index < 0) continue;
      void* frame = store->LockForModify(index, 1);
      if (!frame) {
        // The page has no entry yet, so it must be given back here or the final allocated count
        // would not reach 0.
        store->Free(index);
        continue;
      }
      const auto value = static_cast<unsigned char>(rng());
      std::memset(frame, value, page);
      if (store->UnlockForModify(&index, frame, 1) != 0) ++*faults;
      mine.push_back({index, value});
      continue;
    }
    Entry& e = mine[rng() % mine.size()];
    switch (op) {
      case 1:
      case 2:
        check(e);
        break;
      case 3: {
        if (mine.size() > 12) break;
        if (store->Dup(e.index) != e.index) ++*faults;
        // The push may move the vector's storage and leave e dangling, so nothing may use e after
        // it in this round.
        mine.push_back(e);
        break;
      }
      // The page may have other holders through Dup, and their entries still expect the old bytes.
      // Only this entry takes the index and value that result from the write, and only once the
      // unlock has succeeded; otherwise the second unlock passes 0 and the entry stays as it was.
      case 4: {
        void* frame = store->LockForModify(e.index, 0);
        if (!frame) break;
        const auto value = static_cast<unsigned char>(rng());
        std::memset(frame, value, page);
        int32_t index = e.index;
        if (store->UnlockForModify(&index, frame, 1) != 0) {
          store->UnlockForModify(&index, frame, 0);
          break;
        }
        e.index = index;
        e.value = value;
        break;
      }
      case 5: {
        if (store->Free(e.index) != 0) ++*faults;
        // The last entry fills the gap, so removal needs no shifting; if e is itself the last, it
        // is assigned to itself and then popped.
        e = mine.back();
        mine.pop_back();
        break;
      }
      case 6:
        store->FlushDirtyBlock(2);
        break;
      default:
        store->SwapInBlock(1);
        break;
    }
  }
  // All entries are checked while every holder still exists; only then does the second loop free
  // each one once.
  for (const Entry& e : mine) check(e);
  for (const Entry& e : mine)
    if (store->Free(e.index) != 0) ++*faults;
}

TEST_F(StoreTest, EightThreadsOverTwoStoresSharingASmallPool) {
  InitManager(12);
  VekZMemVirtual* stores[2] = {NewStore(16, 16, 4096, "A"), NewStore(16, 16, 4096, "B")};
  ASSERT_NE(nullptr, stores[0]);
  ASSERT_NE(nullptr, stores[1]);
  m_Manager.SetCleanFirst(1);
  std::atomic<int> faults{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(Worker, stores[t % 2], 1000u + t, 1500, &faults);
  // The pool is resized now and then; while pages are locked it refuses, which is fine.
  std::thread resizer([&] {
    uint32_t sizes[2] = {12, 16};
    for (int i = 0; !stop.load(); ++i) {
      m_Manager.ModifyRealMem(sizes[i % 2]);
      std::this_thread::yield();
    }
  });
  // The resizer is stopped only after the workers have ended, so resizing can overlap their whole
  // run. The counts are read when no thread is left.
  for (auto& t : threads) t.join();
  stop = true;
  resizer.join();
  EXPECT_EQ(0, faults.load());
  for (VekZMemVirtual* s : stores) {
    EXPECT_EQ(0, s->GetAllocatedCount());
    EXPECT_EQ(0, s->GetDirtyCount());
  }
  EXPECT_EQ(0, m_Manager.GetResidentCount());
  EXPECT_EQ(0u, m_Manager.GetFramesInUse());
}

// The value repeats the key it is stored under, so a reader can judge a hit without knowing which
// thread stored it.
struct Thing : public VekZObjContents {
  explicit Thing(int v) : value(v) {}
  int value;
};

TEST(CacheStress, EightThreadsGetSetAndResize) {
  VekZCacheMan<Thing> cache;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(77 + t);
      for (int i = 0; i < 3000; ++i) {
        // 32 keys against a limit of 1 to 16 mean that the cache cannot keep them all, so a miss
        // is normal and not counted as a fault.
        const int v = static_cast<int>(rng() % 32);
        VekZCacheManKey key;
        key.SetINT32(v);
        switch (rng() % 4) {
          case 0:
            cache.Set(key, VekZObjContainer<Thing>(new Thing(v)));
            break;
          case 1: {
            VekZObjContainer<Thing> found;
            if (cache.Get(key, &found, 1, nullptr) == 0) {
              auto ref = found.LockForReference(0);
              if (!ref.Get() || ref->value != v) ++faults;
            }
            break;
          }
          case 2: {
            VekZObjContainer<Thing> found;
            // Declared after found, so it is destroyed first and the lock ends before its
            // container goes.
            VekZCacheMan<Thing>::ContainerModify lock;
            if (cache.Get(key, &found, &lock, 1, 1, nullptr) == 0 && lock.Get() && lock->value != v) ++faults;
            break;
          }
          default:
            cache.SetCacheMax(1 + static_cast<int32_t>(rng() % 16));
            break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, faults.load());
  EXPECT_LE(cache.GetCount(), cache.GetCacheMax());
}

}  // namespace
