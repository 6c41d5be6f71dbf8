// The store of shared tables: exact keys, the bound and its order of use, a clear.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VekZTableCache.h"

namespace {

VekZTableCacheKey Key(double a, double b) {
  VekZTableCacheKey key;
  key.Add(a);
  key.Add(int64_t{7});
  key.Add(&b, 1);
  return key;
}

std::shared_ptr<const std::string> Held(VekZTableCache<std::shared_ptr<const std::string>>& store,
                                        const VekZTableCacheKey& key) {
  std::shared_ptr<const std::string> out;
  return store.Find(key, &out) ? out : nullptr;
}

// Keys match value for value: a zero of the other sign, a value one step away, a longer key
// or a not-a-number are other keys (a not-a-number matches the same bits only).
TEST(TableCache, KeysMatchValueForValue) {
  VekZTableCache<std::shared_ptr<const std::string>> store(8);
  store.Put(Key(0.0, 1.5), std::make_shared<const std::string>("zero"));
  EXPECT_EQ("zero", *Held(store, Key(0.0, 1.5)));
  EXPECT_EQ(nullptr, Held(store, Key(-0.0, 1.5)));
  EXPECT_EQ(nullptr, Held(store, Key(0.0, std::nextafter(1.5, 2.0))));
  VekZTableCacheKey longer = Key(0.0, 1.5);
  longer.Add(int64_t{0});
  EXPECT_EQ(nullptr, Held(store, longer));
  store.Put(Key(NAN, 1.5), std::make_shared<const std::string>("nan"));
  EXPECT_EQ("nan", *Held(store, Key(NAN, 1.5)));
  // A second store under a key replaces the first.
  store.Put(Key(0.0, 1.5), std::make_shared<const std::string>("again"));
  EXPECT_EQ("again", *Held(store, Key(0.0, 1.5)));
  EXPECT_EQ(2u, store.Size());
}

// 16-bit values are keyed four to a word: every value and its place count, and a reserved key
// is the same key.
TEST(TableCache, SixteenBitValuesKeyEveryValue) {
  const auto key = [](std::vector<uint16_t> v, bool reserve) {
    VekZTableCacheKey k;
    if (reserve) k.Reserve(100);
    k.Add(int64_t{static_cast<int64_t>(v.size())});
    k.Add(v.data(), v.size());
    return k;
  };
  const std::vector<uint16_t> base = {1, 2, 3, 4, 65535, 0, 7};
  EXPECT_TRUE(key(base, false) == key(base, true));
  EXPECT_EQ(key(base, false).Size(), 3u);
  for (size_t i = 0; i < base.size(); ++i) {
    std::vector<uint16_t> changed = base;
    changed[i] ^= 0x8001;
    EXPECT_FALSE(key(changed, false) == key(base, false)) << i;
  }
  std::vector<uint16_t> swapped = base;
  std::swap(swapped[0], swapped[1]);
  EXPECT_FALSE(key(swapped, false) == key(base, false));
}

// A key copied onto in one step is the key lengthened first and written over, for every kind
// of value and count (none, an odd count of 16-bit values or bytes, a long run of doubles),
// with and without room reserved; and one value changed anywhere is another key.
TEST(TableCache, KeysAppendedByCopyEqualTheFormerOnes) {
  const bool saved = VekZTableCacheKey::s_bAppendByCopy.load();
  std::vector<double> run(1000);
  for (size_t i = 0; i < run.size(); ++i) run[i] = std::sin(0.01 * static_cast<double>(i));
  const std::vector<uint16_t> shorts = {1, 65535, 3, 4, 5};
  const std::vector<uint8_t> bytes = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 255};
  const auto make = [&](bool byCopy, bool reserve, size_t changed) {
    VekZTableCacheKey::s_bAppendByCopy = byCopy;
    std::vector<double> r = run;
    if (changed < r.size()) r[changed] = std::nextafter(r[changed], 2.0);
    VekZTableCacheKey k;
    if (reserve) k.Reserve(2000);
    k.Add(int64_t{-3});
    k.Add(r.data(), 0);
    k.Add(shorts.data(), shorts.size());
    k.Add(-0.0);
    k.Add(bytes.data(), bytes.size());
    k.Add(bytes.data(), 0);
    k.Add(r.data(), r.size());
    k.Add(shorts.data(), 1);
    VekZTableCacheKey::s_bAppendByCopy = saved;
    return k;
  };
  const VekZTableCacheKey former = make(false, false, run.size());
  EXPECT_EQ(former.Size(), 1u + 2u + 1u + 2u + 1000u + 1u);
  for (bool reserve : {false, true}) {
    EXPECT_TRUE(make(true, reserve, run.size()) == former) << reserve;
    EXPECT_TRUE(make(false, reserve, run.size()) == former) << reserve;
    for (size_t i : {size_t{0}, size_t{499}, size_t{999}}) {
      EXPECT_TRUE(make(true, reserve, i) == make(false, reserve, i)) << i;
      EXPECT_FALSE(make(true, reserve, i) == former) << i;
    }
  }
}

// The store keeps at most its capacity, dropping the least recently used (a find counts as a
// use); a dropped table lives on with whoever holds it; a clear drops everything.
TEST(TableCache, BoundAndOrderOfUse) {
  VekZTableCache<std::shared_ptr<const std::string>> store(3);
  EXPECT_EQ(3u, store.Capacity());
  std::shared_ptr<const std::string> first = std::make_shared<const std::string>("0");
  store.Put(Key(0, 0), first);
  for (int i = 1; i < 3; ++i) store.Put(Key(i, 0), std::make_shared<const std::string>(std::to_string(i)));
  ASSERT_NE(nullptr, Held(store, Key(0, 0)));  // 0 is now the most recent; 1 the least
  store.Put(Key(3, 0), std::make_shared<const std::string>("3"));
  EXPECT_EQ(3u, store.Size());
  EXPECT_EQ(nullptr, Held(store, Key(1, 0)));
  for (int i : {0, 2, 3}) EXPECT_NE(nullptr, Held(store, Key(i, 0))) << i;
  for (int i = 4; i < 10; ++i) store.Put(Key(i, 0), std::make_shared<const std::string>(std::to_string(i)));
  EXPECT_EQ(3u, store.Size());
  EXPECT_EQ(nullptr, Held(store, Key(0, 0)));
  EXPECT_EQ("0", *first);
  store.Clear();
  EXPECT_EQ(0u, store.Size());
  EXPECT_EQ(nullptr, Held(store, Key(9, 0)));
  VekZTableCache<int> none(0);
  EXPECT_EQ(1u, none.Capacity());
}

}  // namespace
