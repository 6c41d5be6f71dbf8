// The keyed cache and the file-backed cache with its read-through, and the gain-map element.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "VekECacheMan.h"
#include "VekEGlobalGainMapCacheElement.h"
#include "VekZCacheMan.h"

namespace {

// An object that counts how many of its kind are alive.
struct Counted : public VekZObjContents {
  explicit Counted(int v) : value(v) { ++s_Alive; }
  ~Counted() override { --s_Alive; }
  int value;
  // The tests compare this with absolute numbers, so an object left alive by one test would upset
  // the counts of the later ones. It is a plain int: the threads started below create no Counted
  // and are joined before it is read again.
  static int s_Alive;

  // The file form of the file-backed cache: the value as text.
  static int s_Reads;
  // Read and Write both name the file through this function, so what one writes the other finds.
  static std::string File(const VekYPathSpecA& path) {
    VekYPathSpecA copy(path);
    return copy.GetOSXFSObject().GetFullPathUTF8String();
  }
  // A missing container is refused before the count, so s_Reads counts the attempts to open a
  // file, failed ones included. A file that is absent or holds no number gives -43.
  static int16_t Read(const VekYPathSpecA& path, VekZObjContainer<Counted>* container) {
    if (!container) return -1;
    ++s_Reads;
    std::ifstream in(File(path));
    int v = 0;
    if (!(in >> v)) return -43;
    // The object is made after the value has been parsed, so a failed read leaves the container
    // with what it held.
    container->ReleaseAndSet(new Counted(v));
    return 0;
  }
  static int16_t Write(const VekYPathSpecA& path, Counted* object) {
    // Opening truncates the file, so a shorter value leaves no digits of a longer one behind: 7
    // written over 55 reads back as 7.
    std::ofstream out(File(path));
    out << object->value;
    return out ? 0 : -1;
  }
};
int Counted::s_Alive = 0;
int Counted::s_Reads = 0;

typedef VekZCacheMan<Counted> Cache;
typedef VekZObjContainer<Counted> Holder;

VekZCacheManKey Key(int32_t v) {
  VekZCacheManKey k;
  k.SetINT32(v);
  return k;
}

// Looks an entry up by place, which leaves the order alone, so a test can check any place without
// disturbing the next check. The local holder drops its reference on return and Counted::s_Alive
// is unaffected. A result of -1 means no entry, so no test stores that value.
int ValueAt(const Cache& cache, int32_t index) {
  Holder h;
  if (cache.Get(&h, index, nullptr) != 0) return -1;
  return h.PeekContents()->value;
}

TEST(CacheMan, MissOnEmptyLeavesTheContainer) {
  Cache cache;
  Holder h(new Counted(5));
  int32_t index = 42;
  // The 5 in the container and the 42 in the index are marks: a miss must overwrite neither.
  EXPECT_EQ(-1, cache.Get(Key(1), &h, 1, &index));
  EXPECT_EQ(5, h.PeekContents()->value);
  EXPECT_EQ(42, index);
  // The largest int32_t, so a new cache evicts nothing until SetCacheMax lowers the limit.
  EXPECT_EQ(2147483647, cache.GetCacheMax());
}

TEST(CacheMan, SetReplacesEvictsAndReleases) {
  {
    Cache cache;
    // The temporary holder dies at the end of the statement, which leaves the cache with the sole
    // reference. That is why replacing the entry destroys the object holding 10.
    cache.Set(Key(1), Holder(new Counted(10)));
    cache.Set(Key(1), Holder(new Counted(11)));
    EXPECT_EQ(1, cache.GetCount());
    EXPECT_EQ(11, ValueAt(cache, 0));
    EXPECT_EQ(1, Counted::s_Alive) << "the first object lost the cache's reference";

    ASSERT_EQ(0, cache.SetCacheMax(2));
    cache.Set(Key(2), Holder(new Counted(20)));
    // The newest entry goes to the head and the tail is evicted: 2, 1 becomes 3, 2 under the limit
    // of two, and the object of key 1 is destroyed.
    cache.Set(Key(3), Holder(new Counted(30)));
    EXPECT_EQ(2, cache.GetCount());
    EXPECT_EQ(30, ValueAt(cache, 0));
    EXPECT_EQ(20, ValueAt(cache, 1));
    EXPECT_EQ(2, Counted::s_Alive);

    // Get by index returns the key too and keeps the order.
    VekZCacheManKey key;
    Holder h;
    ASSERT_EQ(0, cache.Get(&h, 1, &key));
    EXPECT_EQ(Key(2).m_Key, key.m_Key);
    // With two entries the valid places are 0 and 1.
    EXPECT_EQ(-1, cache.Get(&h, 2, &key));
    EXPECT_EQ(-1, cache.Get(&h, -1, &key));
    EXPECT_EQ(30, ValueAt(cache, 0));
  }
  // The inner scope has to close first, since both the cache and the holder h keep objects alive
  // until then.
  EXPECT_EQ(0, Counted::s_Alive) << "the cache's destruction releases everything";
}

TEST(CacheMan, MoveFlagAndIndex) {
  Cache cache;
  cache.Set(Key(2), Holder(new Counted(2)));
  cache.Set(Key(3), Holder(new Counted(3)));  // order C(3), B(2)
  Holder h;
  int32_t index = -1;
  ASSERT_EQ(0, cache.Get(Key(2), &h, 0, &index));
  EXPECT_EQ(1, index);
  EXPECT_EQ(3, ValueAt(cache, 0)) << "without the flag the order stays";
  // The index reported is the place after the move, so it is 0 here although the entry was found
  // at 1.
  ASSERT_EQ(0, cache.Get(Key(2), &h, 1, &index));
  EXPECT_EQ(0, index);
  EXPECT_EQ(2, ValueAt(cache, 0));
  EXPECT_EQ(2, h.PeekContents()->value);
  EXPECT_EQ(0, cache.Get(Key(3), nullptr, 0, nullptr)) << "no container, no index";
}

TEST(CacheMan, ReKeyKeepsTheEntryAndItsPlace) {
  Cache cache;
  cache.Set(Key(2), Holder(new Counted(2)));
  cache.Set(Key(3), Holder(new Counted(3)));  // order C(3), B(2)
  EXPECT_EQ(0, cache.ReKey(Key(2), Key(7)));
  Holder h;
  int32_t index = -1;
  EXPECT_EQ(-1, cache.Get(Key(2), &h, 0, nullptr));
  ASSERT_EQ(0, cache.Get(Key(7), &h, 0, &index));
  EXPECT_EQ(2, h.PeekContents()->value);
  EXPECT_EQ(1, index);
  // A failed ReKey adds nothing under the new key, as the count below shows.
  EXPECT_EQ(-1, cache.ReKey(Key(2), Key(8))) << "no entry has the old key";
  EXPECT_EQ(2, cache.GetCount());
}

TEST(CacheMan, SetCacheMaxAndDelAll) {
  Cache cache;
  // Each Set puts its entry at the head, so the order is 2, 1, 0 and a limit of one drops keys 1
  // and 0. The refused limits before that drop nothing.
  for (int i = 0; i < 3; ++i) cache.Set(Key(i), Holder(new Counted(i)));
  EXPECT_EQ(-1, cache.SetCacheMax(0));
  EXPECT_EQ(-1, cache.SetCacheMax(-5));
  EXPECT_EQ(3, cache.GetCount());
  EXPECT_EQ(0, cache.SetCacheMax(1));
  EXPECT_EQ(1, cache.GetCount());
  EXPECT_EQ(2, ValueAt(cache, 0)) << "only the head stays";
  EXPECT_EQ(0, cache.DelAll());
  EXPECT_EQ(0, cache.GetCount());
  EXPECT_EQ(0, Counted::s_Alive);
}

TEST(CacheMan, AnEvictedObjectLivesWhileHeld) {
  Cache cache;
  cache.SetCacheMax(1);
  Holder held(new Counted(7));
  cache.Set(Key(7), held);
  // The limit of one evicts key 7 here, but held still refers to its object, so two objects are
  // alive until held is emptied.
  cache.Set(Key(8), Holder(new Counted(8)));
  EXPECT_EQ(2, Counted::s_Alive);
  EXPECT_EQ(7, held.PeekContents()->value);
  held = Holder();
  EXPECT_EQ(1, Counted::s_Alive);
}

TEST(CacheMan, ModifyLocksWithoutWaiting) {
  Cache cache;
  cache.Set(Key(1), Holder(new Counted(1)));
  // A hit: the caller's container shares the object and the lock holds it.
  {
    Holder mine;
    // Declared after mine, so the lock is released while mine still keeps the object alive.
    Cache::ContainerModify lock;
    int32_t index = -1;
    ASSERT_EQ(0, cache.Get(Key(1), &mine, &lock, 1, 1, &index));
    ASSERT_NE(nullptr, lock.Get());
    EXPECT_EQ(1, lock->value);
    EXPECT_EQ(mine.PeekContents(), lock.Get());
    EXPECT_EQ(0, index);

    // While another thread holds the object locked, a no-wait lookup still hits, with an
    // empty lock and the container left as it was.
    std::atomic<int> result{99};
    std::atomic<bool> lockEmpty{false}, containerEmpty{false};
    std::thread other([&] {
      Holder theirs;
      Cache::ContainerModify theirLock;
      result = cache.Get(Key(1), &theirs, &theirLock, 1, 1, nullptr);
      lockEmpty = theirLock.Get() == nullptr;
      containerEmpty = theirs.PeekContents() == nullptr;
    });
    // The thread uses these locals by reference, and lock must stay held until it has finished, so
    // the join comes before the checks and before the scope ends.
    other.join();
    EXPECT_EQ(0, result.load());
    EXPECT_TRUE(lockEmpty.load());
    EXPECT_TRUE(containerEmpty.load());
  }
  // No container: the lock is opened on the entry itself.
  Cache::ContainerModify direct;
  ASSERT_EQ(0, cache.Get(Key(1), nullptr, &direct, 1, 0, nullptr));
  ASSERT_NE(nullptr, direct.Get());
  // Assigning an empty lock lets go of the entry's object before the next lookup reuses the
  // variable.
  direct = Cache::ContainerModify();
  EXPECT_EQ(-1, cache.Get(Key(2), nullptr, &direct, 1, 0, nullptr));
  EXPECT_EQ(0, cache.WriteCachedObject(1, 0)) << "the memory cache writes nothing";
}

class FileCacheTest : public ::testing::Test {
 protected:
  // Each test gets a folder of its own. mkdtemp replaces the X characters in place, hence the
  // writable array. s_Reads is static and carries over between tests, so it is reset here.
  void SetUp() override {
    char pattern[] = "/tmp/vekz-cachefiles-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    m_Folder.Set(m_Root.c_str());
    Counted::s_Reads = 0;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::filesystem::remove_all(m_Root, ec);
  }
  size_t FileCount() const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(m_Root)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  std::string m_Root;
  VekYPathSpecDirA m_Folder;
  VekECacheMan<Counted> m_Cache;
};

TEST_F(FileCacheTest, WithTheStoreOffNothingTouchesFiles) {
  Holder h;
  EXPECT_EQ(-1, m_Cache.Get(Key(1), &h, 1, nullptr));
  EXPECT_EQ(0, Counted::s_Reads);
  m_Cache.Set(Key(1), Holder(new Counted(1)));
  // The file-backed cache reports -1 when its store is off, where the plain memory cache returns 0
  // for the same call.
  EXPECT_EQ(-1, m_Cache.WriteCachedObject(1, 0));
  EXPECT_EQ(0u, FileCount());
}

TEST_F(FileCacheTest, FileNamesAreThePrefixAndTheKeyText) {
  ASSERT_EQ(0, m_Cache.SetFileStore("A", m_Folder, 1));
  // Pins the exact name: if the key text changed, files written earlier would no longer be found.
  EXPECT_EQ(m_Root + "/A2222222222223", Counted::File(m_Cache.GetFilePath(VekZCacheManKey(1))));
  EXPECT_EQ(-1, m_Cache.SetFileStore("../A", m_Folder, 1)) << "a prefix leaving the folder";
  // This refused call asks for the store to be off, so the check below would see 0 if the flag
  // were taken over before the prefix is checked.
  EXPECT_EQ(-1, m_Cache.SetFileStore("x/y", m_Folder, 0));
  EXPECT_EQ(1, m_Cache.IsUseFile()) << "a refused setting changes nothing";
}

TEST_F(FileCacheTest, WriteThenReadThrough) {
  ASSERT_EQ(0, m_Cache.SetFileStore("A", m_Folder, 1));
  m_Cache.Set(Key(5), Holder(new Counted(55)));
  EXPECT_EQ(-1, m_Cache.WriteCachedObject(1, 1)) << "an index equal to the count";
  EXPECT_EQ(0, m_Cache.WriteCachedObject(1, 0));
  ASSERT_EQ(1u, FileCount());

  m_Cache.DelAll();
  EXPECT_EQ(1u, FileCount()) << "deleting entries leaves files";
  Holder h;
  int32_t index = -1;
  // DelAll has emptied memory, so this lookup misses, reads the file through Counted::Read and
  // puts the object in as the head entry.
  EXPECT_EQ(0, m_Cache.Get(Key(5), &h, 1, &index));
  EXPECT_EQ(55, h.PeekContents()->value);
  EXPECT_EQ(0, index);
  EXPECT_EQ(1, m_Cache.GetCount()) << "the object read is the head entry";
  EXPECT_EQ(1u, FileCount()) << "the file stays";

  Holder missing(new Counted(9));
  // The -43 comes from Counted::Read and passes through Get unchanged, which sets a failed read
  // apart from the plain miss status of -1.
  EXPECT_EQ(-43, m_Cache.Get(Key(6), &missing, 1, nullptr)) << "the element's read status";
  EXPECT_EQ(9, missing.PeekContents()->value);
  EXPECT_EQ(1, m_Cache.GetCount());
  EXPECT_EQ(-1, m_Cache.Get(Key(6), nullptr, 1, nullptr)) << "no container: no file is read";

  // The modify form reads through too.
  m_Cache.DelAll();
  Cache::ContainerModify lock;
  // Here a null container does not prevent the read, unlike in the plain form above, because the
  // lock can receive the object.
  EXPECT_EQ(0, m_Cache.Get(Key(5), nullptr, &lock, 1, 1, nullptr));
  ASSERT_NE(nullptr, lock.Get());
  EXPECT_EQ(55, lock->value);
}

TEST_F(FileCacheTest, WritingABusyObjectWritesNothingAndSucceeds) {
  ASSERT_EQ(0, m_Cache.SetFileStore("B", m_Folder, 1));
  Holder held(new Counted(3));
  m_Cache.Set(Key(3), held);
  // This thread holds the lock until the test ends, so the writer thread finds the object busy.
  // The write is then skipped with status 0, which means that a 0 from WriteCachedObject does not
  // prove that a file exists.
  auto busy = held.LockForModify(0);
  std::atomic<int> result{99};
  std::thread other([&] { result = m_Cache.WriteCachedObject(1, 0); });
  other.join();
  EXPECT_EQ(0, result.load());
  EXPECT_EQ(0u, FileCount());
}

TEST(GainMapElement, TheLastReleaseFreesItsGains) {
  // Leak-checked under the address sanitizer: the gains go with the element.
  VekZCacheMan<VekEGlobalGainMapCacheElement> cache;
  {
    VekZObjContainer<VekEGlobalGainMapCacheElement> owned(new VekEGlobalGainMapCacheElement);
    ASSERT_NE(nullptr, owned.PeekContents()->m_GainBuffer.Alloc(1024));
    // Marks the last of the 1024 gains, so the check after the lookup covers the far end of the
    // buffer.
    owned.PeekContents()->m_GainBuffer[1023] = 4096;
    cache.Set(Key(1), owned);
  }
  VekZObjContainer<VekEGlobalGainMapCacheElement> found;
  ASSERT_EQ(0, cache.Get(Key(1), &found, 1, nullptr));
  EXPECT_EQ(4096, found.PeekContents()->m_GainBuffer[1023]);
  // The scope above dropped owned, leaving the references of the cache and of found. Deleting the
  // entries takes the first away, so the count is 1 and the gains stay readable until found goes.
  cache.DelAll();
  EXPECT_EQ(1, found.PeekContents()->GetRefCount());
}

}  // namespace
