// The cache server: hits served without the source, the store and cache modes and what decides
// between them, 128-grid widening, fragment merging, invalidation, a pixel-size change, import,
// and the global tile cache shared between chains (re-key, an entry locked elsewhere, cancel).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServerTestSupport.h"
#include "VekECacheMan.h"
#include "VekEGlobalTccbCacheElement.h"
#include "VekEImageServerFilterCache.h"
#include "VekZCacheManKey.h"
#include "VekZDebug.h"
#include "VekZGlobalFlags.h"

namespace {

// A memory source with a cache key of its own and, optionally, a second key and the
// rectangle where it differs from the chain that had that key.
class KeyedSourceForCacheTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override {
    if (!m_HasKey) return -1;
    if (key != nullptr) *key = m_Key;
    if (rectKey != nullptr && rect != nullptr) {
      *rectKey = m_SecondKey;
      *rect = m_Changed;
    }
    return 0;
  }
  bool IsOverheadPartialGet() const override { return m_Overhead; }

  bool m_HasKey = true;
  bool m_Overhead = false;
  VekZCacheManKey m_Key{0x1111};
  VekZCacheManKey m_SecondKey;
  VekZRect m_Changed{0, 0, 0, 0};
};

// A cache server that reports another kind, as the stages built on it do.
class KindedCacheForTests : public VekEImageServerFilterCache {
 public:
  explicit KindedCacheForTests(int32_t type) : m_Type(type) {}
  int32_t GetObjectType() const override { return m_Type; }
  int32_t m_Type;
};

typedef VekECacheMan<VekEGlobalTccbCacheElement> GlobalCache;
typedef VekZObjContainer<VekEGlobalTccbCacheElement> CacheTestElementHolder;

class FilterCacheTest : public ServerEnvForTests {
 protected:
  void SetUp() override {
    ServerEnvForTests::SetUp();
    VekZGlobalFlags::m_bSupportTiledCache = 0;
    m_pSource = NewSource(VekZRect{0, 0, 300, 200}, VekEImageTypeDefine::PF_32);
    m_Cache.SetSrc(m_pSource);
  }
  void TearDown() override {
    VekZGlobalFlags::m_bSupportTiledCache = 0;
    m_Cache.SetSrc(nullptr);
    m_Cache.InvalidateCacheInternal();
    m_Sources.clear();
    ServerEnvForTests::TearDown();
  }
  KeyedSourceForCacheTests* NewSource(const VekZRect& rect, VekEImageTypeDefine::_PIXEL_FORMAT format) {
    auto* source = new KeyedSourceForCacheTests(rect, format);
    source->FillPattern(static_cast<uint32_t>(m_Sources.size() + 1));
    m_Sources.emplace_back(source);
    return source;
  }
  // The rows a source delivers for rect, as the cache must deliver them.
  static std::vector<unsigned char> Expected(const KeyedSourceForCacheTests& source, const _VEKZRECT& rect) {
    const int32_t bytes = source.GetPixelBytes();
    std::vector<unsigned char> out;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x) {
        const bool inside = x >= source.m_Rect.left && x < source.m_Rect.right && y >= source.m_Rect.top &&
                            y < source.m_Rect.bottom;
        for (int32_t b = 0; b < bytes; ++b) out.push_back(inside ? source.PixelAt(x, y)[b] : 0);
      }
    return out;
  }
  // Reads rect through the server and checks the rows against the source; the status.
  int16_t ReadAndCheck(VekEImageServer* server, const KeyedSourceForCacheTests& source, const _VEKZRECT& rect) {
    std::vector<unsigned char> rows;
    const int16_t st = ReadLines(server, &rect, rect.right - rect.left, rect.bottom - rect.top, &rows);
    if (st == 0) {
      EXPECT_EQ(Expected(source, rect), rows);
    }
    return st;
  }
  static int64_t AreaOf(const VekZRectList& list) {
    int64_t sum = 0;
    for (int32_t i = 0; i < list.GetCount(); ++i) sum += VekZRect::Area(list.Get(i));
    return sum;
  }

  std::vector<VekZObjContainer<VekEImageServer>> m_Sources;
  KeyedSourceForCacheTests* m_pSource = nullptr;
  VekEImageServerFilterCache m_Cache;
};

TEST_F(FilterCacheTest, SecondReadOfTheSameAreaComesFromTheCache) {
  const _VEKZRECT r{20, 10, 220, 150};
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, r));
  EXPECT_EQ(1, m_pSource->m_Opens);
  EXPECT_EQ(140, m_pSource->m_Lines);
  EXPECT_TRUE(VekZRectList::IsInsideRect(m_Cache.m_CachedArea, r));
  EXPECT_TRUE(m_Cache.HasCachedImage());

  const _VEKZRECT inside{50, 20, 200, 100};
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, inside));
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, r));
  EXPECT_EQ(1, m_pSource->m_Opens);
  EXPECT_EQ(140, m_pSource->m_Lines);

  // A block read of a cached area needs no source either.
  _VEKZRECT out{0, 0, 0, 0};
  ASSERT_EQ(0, m_Cache.OpenTccbRead(&inside, nullptr, &out));
  EXPECT_EQ(ReadTccb(m_Cache.GetTccb(), inside), Expected(*m_pSource, inside));
  EXPECT_EQ(0, m_Cache.CloseTccbRead());
  EXPECT_EQ(1, m_pSource->m_Opens);
  EXPECT_EQ(0, m_Cache.m_CacheLock.GetCount());
}

// Which mode a read takes: store mode streams the source (one open over the request), cache
// mode fills the missing parts first and then serves the rows from the buffer.
TEST_F(FilterCacheTest, ModeFollowsTheShareAlreadyCached) {
  const struct {
    const char* name;
    _VEKZRECT cached;    // read first (empty: nothing)
    _VEKZRECT request;
    bool alwaysCache;
    bool overhead;
    int32_t wantOpens;   // source opens of the second read
    int32_t wantLines;   // source lines of the second read
    int32_t wantLeft;    // left of the rectangle the source was opened on
    int32_t wantRight;
  } cases[] = {
      {"nothing cached: store", {0, 0, 0, 0}, {0, 0, 100, 100}, false, false, 1, 100, 0, 100},
      {"no overlap: store", {200, 0, 300, 100}, {0, 0, 100, 100}, false, false, 1, 100, 0, 100},
      // 9 % of the request is cached: still streamed whole.
      {"below a tenth: store", {0, 0, 9, 100}, {0, 0, 100, 100}, false, false, 1, 100, 0, 100},
      // 10 % cached: only the missing 90 columns are read.
      {"a tenth: cache", {0, 0, 10, 100}, {0, 0, 100, 100}, false, false, 1, 100, 10, 100},
      // Whole mode fills the whole image at once.
      {"always-cache flag: cache", {0, 0, 0, 0}, {0, 0, 100, 100}, true, false, 1, 200, 0, 300},
      {"source with partial-read overhead: whole image", {0, 0, 0, 0}, {0, 0, 100, 100}, false, true, 1, 200, 0, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_Cache.InvalidateCacheInternal();
    m_Cache.m_bAlwaysCache = c.alwaysCache ? 1 : 0;
    m_pSource->m_Overhead = c.overhead;
    if (!VekZRect::IsEmpty(c.cached)) {
      m_Cache.m_bAlwaysCache = 0;
      m_pSource->m_Overhead = false;
      ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, c.cached));
      m_Cache.m_bAlwaysCache = c.alwaysCache ? 1 : 0;
      m_pSource->m_Overhead = c.overhead;
    }
    m_pSource->m_Opens = 0;
    m_pSource->m_Lines = 0;
    ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, c.request));
    EXPECT_EQ(c.wantOpens, m_pSource->m_Opens);
    EXPECT_EQ(c.wantLines, m_pSource->m_Lines);
    EXPECT_EQ(c.wantLeft, m_pSource->m_LastOpen.left);
    EXPECT_EQ(c.wantRight, m_pSource->m_LastOpen.right);
    EXPECT_TRUE(VekZRectList::IsInsideRect(m_Cache.m_CachedArea, c.request));
  }
  m_Cache.m_bAlwaysCache = 0;
  m_pSource->m_Overhead = false;
}

TEST_F(FilterCacheTest, SmallRequestsFillWholeTilesWhenTiledCachingIsOn) {
  VekZGlobalFlags::m_bSupportTiledCache = 1;
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, _VEKZRECT{130, 130, 140, 140}));
  EXPECT_EQ(1, m_pSource->m_Opens);
  // (128, 128) - (256, 256), clipped to the 300 x 200 image.
  EXPECT_EQ(128, m_pSource->m_LastOpen.left);
  EXPECT_EQ(128, m_pSource->m_LastOpen.top);
  EXPECT_EQ(256, m_pSource->m_LastOpen.right);
  EXPECT_EQ(200, m_pSource->m_LastOpen.bottom);
  EXPECT_EQ(128 * 72, AreaOf(m_Cache.m_CachedArea));
  // Another small request in the same tile is a hit.
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, _VEKZRECT{200, 140, 250, 150}));
  EXPECT_EQ(1, m_pSource->m_Opens);
}

// Missing parts: more than five, or parts filling half their bounding box, are read as the
// bounding box in one go; three small scattered parts one by one.
TEST_F(FilterCacheTest, FragmentedMissesMergeOnlyWhenWorthIt) {
  const struct {
    const char* name;
    std::vector<_VEKZRECT> holes;
    int32_t wantOpens;
  } cases[] = {
      {"six holes: one bounding read",
       {{0, 0, 10, 10}, {50, 0, 60, 10}, {100, 0, 110, 10}, {150, 0, 160, 10}, {200, 0, 210, 10}, {250, 0, 260, 10}},
       1},
      {"three small holes: read one by one", {{0, 0, 10, 10}, {100, 100, 110, 110}, {250, 150, 260, 160}}, 3},
      {"three holes filling half the box: one read", {{0, 0, 100, 60}, {100, 60, 200, 120}, {0, 120, 100, 200}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_Cache.InvalidateCacheInternal();
    const _VEKZRECT whole{0, 0, 300, 200};
    ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, whole));
    for (const _VEKZRECT& hole : c.holes) m_Cache.m_CachedArea.ExcludeRect(hole);
    m_pSource->m_Opens = 0;
    _VEKZRECT out{0, 0, 0, 0};
    ASSERT_EQ(0, m_Cache.OpenTccbRead(&whole, nullptr, &out));
    EXPECT_EQ(ReadTccb(m_Cache.GetTccb(), whole), Expected(*m_pSource, whole));
    m_Cache.CloseTccbRead();
    EXPECT_EQ(c.wantOpens, m_pSource->m_Opens);
    EXPECT_TRUE(VekZRectList::IsInsideRect(m_Cache.m_CachedArea, whole));
  }
}

TEST_F(FilterCacheTest, InvalidationShrinksOrEmptiesTheCache) {
  const _VEKZRECT whole{0, 0, 300, 200};
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, whole));
  const _VEKZRECT part{0, 0, 100, 200};
  EXPECT_EQ(0, m_Cache.InvalidateCache(&part));
  EXPECT_EQ(200 * 200, AreaOf(m_Cache.m_CachedArea));
  EXPECT_EQ(200 * 200, AreaOf(m_Cache.m_PublishedArea));
  EXPECT_NE(nullptr, m_Cache.m_Tccb.PeekContents());

  EXPECT_EQ(0, m_Cache.InvalidateCache(&whole));
  EXPECT_EQ(0, AreaOf(m_Cache.m_CachedArea));
  EXPECT_EQ(nullptr, m_Cache.m_Tccb.PeekContents());
  EXPECT_EQ(nullptr, m_Cache.m_PublishedTccb.PeekContents());
  EXPECT_FALSE(m_Cache.HasCachedImage());

  // A list, and the lock held by another thread.
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, whole));
  VekZRectList list(_VEKZRECT{0, 0, 10, 10});
  list.InsBottom(_VEKZRECT{20, 20, 30, 30});
  EXPECT_EQ(0, m_Cache.InvalidateCache(&list));
  EXPECT_EQ(300 * 200 - 200, AreaOf(m_Cache.m_CachedArea));
  std::atomic<int> step{0};
  std::thread holder([&] {
    m_Cache.m_CacheLock.Lock();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    m_Cache.m_CacheLock.Unlock();
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_EQ(-1, m_Cache.InvalidateCache(static_cast<const _VEKZRECT*>(nullptr)));
  step = 2;
  holder.join();
  EXPECT_EQ(300 * 200 - 200, AreaOf(m_Cache.m_CachedArea));
}

TEST_F(FilterCacheTest, PixelSizeChangeDiscardsTheCache) {
  const _VEKZRECT r{0, 0, 100, 50};
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, r));
  KeyedSourceForCacheTests* wide = NewSource(VekZRect{0, 0, 300, 200}, VekEImageTypeDefine::PF_64);
  m_Cache.SetSrc(wide);
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *wide, r));
  EXPECT_EQ(1, wide->m_Opens);
  EXPECT_EQ(8, m_Cache.m_CachedPixelBytes);
  EXPECT_EQ(8, m_Cache.m_Tccb.PeekContents()->m_BytesPerPixel);
}

TEST_F(FilterCacheTest, ImportTakesOverPublishedContentAndCastChecksTheKind) {
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, _VEKZRECT{0, 0, 300, 200}));
  VekEImageServerFilterCache other;
  other.SetSrc(m_pSource);
  EXPECT_EQ(-1, other.ImportCache(nullptr, 0));
  EXPECT_EQ(0, other.ImportCache(&other, 0));
  EXPECT_EQ(-1, other.ImportCache(m_pSource, 0));
  other.ImportCache(&m_Cache, 0);
  m_pSource->m_Opens = 0;
  ASSERT_EQ(0, ReadAndCheck(&other, *m_pSource, _VEKZRECT{10, 10, 290, 190}));
  EXPECT_EQ(0, m_pSource->m_Opens);

  // Cast goes by the kind: the stages built on the cache are accepted, the copy pen is not.
  for (int32_t type : {3800, 3810, 3820, 3830, 3840}) {
    KindedCacheForTests kinded(type);
    EXPECT_EQ(type != 3840 ? &kinded : nullptr, VekEImageServerFilterCache::Cast(&kinded)) << type;
  }
  EXPECT_EQ(nullptr, VekEImageServerFilterCache::Cast(static_cast<VekEImageServer*>(m_pSource)));
}

TEST_F(FilterCacheTest, SourceFailuresReachTheCallerAndShortFillsCoverWhatWasRead) {
  m_pSource->m_FailAt = 30;
  std::vector<unsigned char> rows;
  const _VEKZRECT r{0, 0, 100, 100};
  EXPECT_EQ(-7, ReadLines(&m_Cache, &r, 100, 100, &rows));
  EXPECT_EQ(0, m_Cache.m_CacheLock.GetCount());
  // A block fill that stops early covers only the rows read.
  _VEKZRECT out{0, 0, 0, 0};
  m_Cache.InvalidateCacheInternal();
  EXPECT_EQ(0, m_Cache.OpenTccbRead(&r, nullptr, &out));
  EXPECT_EQ(30, out.bottom);
  m_Cache.CloseTccbRead();
  // Without an out rectangle a fill that falls short is a failure; with nothing read at all
  // the source's own status comes back.
  m_pSource->m_FailAt = 60;
  EXPECT_EQ(-1, m_Cache.OpenTccbRead(&r, nullptr, nullptr));
  EXPECT_EQ(100 * 60, AreaOf(m_Cache.m_CachedArea));
  EXPECT_EQ(-7, m_Cache.OpenTccbRead(&r, nullptr, nullptr));
  EXPECT_EQ(0, m_Cache.m_CacheLock.GetCount());
}

// Fills write their rows a block row at a time: bands that start and end inside block rows,
// blocks a band covers in part, blocks filled in part by an earlier fill (their pages shared
// with the published copy), and a source that fails inside a block row.
TEST_F(FilterCacheTest, FillsOffTheBlockGridHoldTheSourceRows) {
  for (const auto format : {VekEImageTypeDefine::PF_48, VekEImageTypeDefine::PF_24, VekEImageTypeDefine::PF_32}) {
    KeyedSourceForCacheTests* source = NewSource(VekZRect{3, -5, 254, 258}, format);
    VekEImageServerFilterCache cache;
    cache.m_bAlwaysCache = 1;
    cache.SetSrc(source);
    const _VEKZRECT first{7, 2, 150, 101};
    ASSERT_EQ(0, ReadAndCheck(&cache, *source, first)) << format;
    // Around the first: every block at its edges is filled again in part.
    ASSERT_EQ(0, ReadAndCheck(&cache, *source, _VEKZRECT{1, -4, 251, 203})) << format;
    ASSERT_EQ(0, ReadAndCheck(&cache, *source, first)) << format;
    // A fill stopped by the source keeps the rows read before the failing one.
    cache.InvalidateCacheInternal();
    source->m_FailAt = 45;
    _VEKZRECT out{0, 0, 0, 0};
    const _VEKZRECT r{5, 10, 205, 90};
    ASSERT_EQ(0, cache.OpenTccbRead(&r, nullptr, &out)) << format;
    EXPECT_EQ(45, out.bottom) << format;
    const _VEKZRECT kept{5, 10, 205, 45};
    EXPECT_EQ(Expected(*source, kept), ReadTccb(cache.GetTccb(), kept)) << format;
    cache.CloseTccbRead();
    cache.SetSrc(nullptr);
    cache.InvalidateCacheInternal();
  }
}

// The class-wide fill switches, given back as they were.
struct FillSwitchesForTests {
  FillSwitchesForTests(int64_t streamedBytes, uint8_t plain, uint8_t inlineCopies = 1, uint8_t prefetchInStep = 1)
      : m_Bytes(VekEImageServerFilterCache::m_sStreamedFillBytes),
        m_Plain(VekEImageServerFilterCache::m_sPlainFill),
        m_Inline(VekZTccbPixelsIO::m_sInlineRunCopies),
        m_InStep(VekZTccbPixelsIO::m_sStagePrefetchInStep) {
    VekEImageServerFilterCache::m_sStreamedFillBytes = streamedBytes;
    VekEImageServerFilterCache::m_sPlainFill = plain;
    VekZTccbPixelsIO::m_sInlineRunCopies = inlineCopies;
    VekZTccbPixelsIO::m_sStagePrefetchInStep = prefetchInStep;
  }
  ~FillSwitchesForTests() {
    VekEImageServerFilterCache::m_sStreamedFillBytes = m_Bytes;
    VekEImageServerFilterCache::m_sPlainFill = m_Plain;
    VekZTccbPixelsIO::m_sInlineRunCopies = m_Inline;
    VekZTccbPixelsIO::m_sStagePrefetchInStep = m_InStep;
  }
  int64_t m_Bytes;
  uint8_t m_Plain, m_Inline, m_InStep;
};

// Fills streamed into an empty cache (every fill large enough here) hold the same bytes as the
// plain fill over every block they touch, and reads that ask for rows ahead serve the same
// rows: whole-image fills and block reads of rectangles at odd origins, one pixel wide or
// high, inside one block and across several; the streamed runs and the kept block rows moved
// in line and by a call each, the kept block rows' next block asked for in step and whole.
TEST_F(FilterCacheTest, StreamedFillsHoldTheSameBytesAsThePlainFill) {
  std::vector<_VEKZRECT> rects = {{7, 2, 100, 61}, {3, -5, 140, 100}, {40, 30, 41, 90}, {0, 63, 140, 64}, {33, 22, 60, 40}};
  // Widths 1 to 17 ending inside a block: runs of every short length, at odd starts.
  for (int32_t w = 1; w <= 17; ++w) rects.push_back(_VEKZRECT{71 - w, 3, 71, 37});
  for (const auto format : {VekEImageTypeDefine::PF_48, VekEImageTypeDefine::PF_24, VekEImageTypeDefine::PF_BAYER}) {
    KeyedSourceForCacheTests* source = NewSource(VekZRect{3, -5, 140, 100}, format);
    for (const _VEKZRECT& r : rects) {
      struct Forms {
        uint8_t always, inlineCopies, inStep;
      };
      for (const Forms& f : {Forms{0, 1, 1}, Forms{1, 1, 1}, Forms{0, 0, 1}, Forms{1, 0, 1}, Forms{0, 1, 0},
                             Forms{1, 1, 0}}) {
        const uint8_t always = f.always, inlineCopies = f.inlineCopies;
        SCOPED_TRACE(::testing::Message() << format << " rect " << r.left << "," << r.top << " always " << int{always}
                                          << " inline " << int{inlineCopies} << " in step " << int{f.inStep});
        std::vector<unsigned char> filled[2], rows[2];
        for (const uint8_t plain : {uint8_t{0}, uint8_t{1}}) {
          const FillSwitchesForTests switches(0, plain, inlineCopies, f.inStep);
          VekEImageServerFilterCache cache;
          cache.m_bAlwaysCache = always;
          cache.SetSrc(source);
          _VEKZRECT out{0, 0, 0, 0};
          ASSERT_EQ(0, cache.OpenTccbRead(&r, nullptr, &out));
          VekZTccb* tccb = cache.GetTccb();
          ASSERT_NE(nullptr, tccb);
          const _VEKZRECT valid = tccb->GetValidRect();
          const int32_t W = tccb->m_BlockWidth, H = tccb->m_BlockHeight;
          const _VEKZRECT grid{VekZTccbFloorDiv(valid.left, W) * W, VekZTccbFloorDiv(valid.top, H) * H,
                               VekZTccbCeilDiv(valid.right, W) * W, VekZTccbCeilDiv(valid.bottom, H) * H};
          filled[plain] = ReadTccb(tccb, grid);
          EXPECT_EQ(Expected(*source, r), ReadTccb(tccb, r));
          cache.CloseTccbRead();
          ASSERT_EQ(0, ReadLines(&cache, &r, r.right - r.left, r.bottom - r.top, &rows[plain]));
          EXPECT_EQ(Expected(*source, r), rows[plain]);
          cache.SetSrc(nullptr);
        }
        EXPECT_EQ(filled[1], filled[0]);
        EXPECT_EQ(rows[1], rows[0]);
      }
    }
  }
}

// Cache-mode reads whose open has just filled serve their rows from the published copy
// itself; every other open from a copy of its own. Both ways give the same statuses and rows
// over a sequence that fills, reads what is cached, fills an invalidated band again (also
// after the source changed: the band's new rows, the rest as cached), meets a source that
// fails inside the band and at its first row, and is imported, on pixels of two, three and six
// bytes; a published copy taken before a later fill keeps its rows.
TEST_F(FilterCacheTest, ReadsFromThePublishedCopyGiveTheRowsOfTheirOwnCopy) {
  struct ReadPublishedBack {
    uint8_t before = VekEImageServerFilterCache::m_sReadPublished;
    ~ReadPublishedBack() { VekEImageServerFilterCache::m_sReadPublished = before; }
  } back;
  for (const auto format : {VekEImageTypeDefine::PF_BAYER, VekEImageTypeDefine::PF_24, VekEImageTypeDefine::PF_48}) {
    std::vector<int16_t> statuses[2];
    std::vector<std::vector<unsigned char>> rows[2];
    KeyedSourceForCacheTests* source = NewSource(VekZRect{0, 0, 157, 131}, format);
    for (const uint8_t published : {uint8_t{1}, uint8_t{0}}) {
      SCOPED_TRACE(::testing::Message() << format << " published " << int{published});
      VekEImageServerFilterCache::m_sReadPublished = published;
      source->FillPattern(1);
      VekEImageServerFilterCache cache;
      cache.m_bAlwaysCache = 1;
      cache.SetSrc(source);
      // check: the rows must be the source's (not so where the source changed after a fill).
      const auto read = [&](const _VEKZRECT& r, bool check = true) {
        std::vector<unsigned char> got;
        const int16_t st = ReadLines(&cache, &r, r.right - r.left, r.bottom - r.top, &got);
        statuses[published].push_back(st);
        rows[published].push_back(st == 0 ? got : std::vector<unsigned char>{});
        if (st == 0 && check) {
          EXPECT_EQ(Expected(*source, r), got);
        }
        EXPECT_EQ(0, cache.m_CacheLock.GetCount());
      };
      read(_VEKZRECT{0, 0, 157, 131});  // the whole image, filled
      read(_VEKZRECT{3, 7, 101, 60});   // cached already: no fill
      VekZObjContainer<VekZTccb> before;
      VekZRectList beforeArea;
      ASSERT_EQ(0, cache.GetCache(&beforeArea, &before, nullptr));
      const std::vector<unsigned char> beforeRows = ReadTccb(before.PeekContents(), _VEKZRECT{0, 40, 157, 90});
      const _VEKZRECT band{0, 40, 157, 90};
      cache.InvalidateCache(&band);
      read(_VEKZRECT{0, 0, 157, 131});  // the band filled again
      EXPECT_EQ(beforeRows, ReadTccb(before.PeekContents(), band));
      before.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
      // The source changes: the band filled again takes its new rows, the rest stays cached.
      source->FillPattern(0x5A5A5A5Au);
      cache.InvalidateCache(&band);
      read(_VEKZRECT{0, 0, 157, 131}, false);
      read(band);
      read(_VEKZRECT{0, 0, 157, 40}, false);
      // A source that fails inside the missing band, then at its first row.
      cache.InvalidateCache(&band);
      source->m_FailAt = 70;
      read(_VEKZRECT{0, 0, 157, 131});
      source->m_FailAt = 40;
      cache.InvalidateCache(&band);
      read(_VEKZRECT{0, 0, 157, 131});
      source->m_FailAt = INT32_MIN;
      read(_VEKZRECT{5, 30, 150, 100}, false);
      read(_VEKZRECT{0, 0, 157, 131}, false);
      VekEImageServerFilterCache other;
      other.SetSrc(source);
      other.m_bAlwaysCache = 1;
      other.ImportCache(&cache, 0);
      const _VEKZRECT all{0, 0, 157, 131};
      std::vector<unsigned char> imported;
      EXPECT_EQ(0, ReadLines(&other, &all, 157, 131, &imported));
      EXPECT_EQ(rows[published].back(), imported);
      other.SetSrc(nullptr);
      cache.SetSrc(nullptr);
    }
    EXPECT_EQ(statuses[1], statuses[0]) << format;
    EXPECT_EQ(rows[1], rows[0]) << format;
  }
}

// A fill over rows cached before that the source stops inside a block row keeps those rows:
// it copies the old contents of every block it writes, however large it is.
TEST_F(FilterCacheTest, FillStoppedOverCachedRowsKeepsThem) {
  const FillSwitchesForTests switches(0, 0);
  for (const auto format : {VekEImageTypeDefine::PF_48, VekEImageTypeDefine::PF_32}) {
    KeyedSourceForCacheTests* source = NewSource(VekZRect{0, 0, 200, 150}, format);
    VekEImageServerFilterCache cache;
    cache.SetSrc(source);
    const _VEKZRECT first{0, 0, 200, 70};
    ASSERT_EQ(0, cache.OpenTccbRead(&first, nullptr, nullptr)) << format;
    cache.CloseTccbRead();
    source->m_FailAt = 30;
    EXPECT_EQ(-7, cache.ReadIntoCache(_VEKZRECT{0, 0, 200, 150}, source->GetPixelBytes(), nullptr, nullptr)) << format;
    EXPECT_EQ(Expected(*source, first), ReadTccb(cache.GetTccb(), first)) << format;
    source->m_FailAt = INT32_MIN;
    EXPECT_EQ(0, ReadAndCheck(&cache, *source, first)) << format;
    cache.SetSrc(nullptr);
  }
}

// ---- the global tile cache ----

class GlobalFilterCacheTest : public FilterCacheTest {
 protected:
  void SetUp() override {
    FilterCacheTest::SetUp();
    VekYPathSpecDirA folder;
    folder.Set((m_Root + "/").c_str());
    ASSERT_EQ(0, m_Global.SetFileStore("Tile", folder, 1));
    m_Cache.m_pGlobalCache = &m_Global;
    s_Reports.clear();
    VekZDebug::SetAssertFunc(&GlobalFilterCacheTest::Report);
  }
  void TearDown() override {
    VekZDebug::SetAssertFunc(nullptr);
    m_Global.DelAll();
    FilterCacheTest::TearDown();
  }
  // Every assertion report: its source file and text.
  static VekZDebug::_ASSERT_RETCODE Report(const char* path, int32_t, const char* message) {
    s_Reports.push_back(std::string(path) + " " + message);
    return VekZDebug::ASSERT_RET_CONTINUE;
  }
  GlobalCache m_Global;
  static inline std::vector<std::string> s_Reports;
};

TEST_F(GlobalFilterCacheTest, TwoChainsWithOneKeyShareThroughTheGlobalCache) {
  const _VEKZRECT left{0, 0, 150, 200};
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, left));
  EXPECT_EQ(1, m_Global.GetCount());

  // A second chain with the same key: its cache starts from the first one's content and
  // reads only what that did not cache.
  KeyedSourceForCacheTests* twin = NewSource(VekZRect{0, 0, 300, 200}, VekEImageTypeDefine::PF_32);
  twin->m_Pixels = m_pSource->m_Pixels;
  VekEImageServerFilterCache second;
  second.SetSrc(twin);
  second.m_pGlobalCache = &m_Global;
  const _VEKZRECT whole{0, 0, 300, 200};
  ASSERT_EQ(0, ReadAndCheck(&second, *twin, whole));
  EXPECT_EQ(1, twin->m_Opens);
  EXPECT_EQ(150, twin->m_LastOpen.left);

  // The entry now holds the whole image, and its file answers after the memory is gone.
  CacheTestElementHolder element;
  ASSERT_EQ(0, m_Global.Get(m_pSource->m_Key, &element, 0, nullptr));
  EXPECT_TRUE(VekZRectList::IsInsideRect(element.PeekContents()->m_ValidArea, whole));
  element.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_Global.DelAll();
  VekEImageServerFilterCache third;
  KeyedSourceForCacheTests* another = NewSource(VekZRect{0, 0, 300, 200}, VekEImageTypeDefine::PF_32);
  another->m_Pixels = m_pSource->m_Pixels;
  third.SetSrc(another);
  third.m_pGlobalCache = &m_Global;
  EXPECT_TRUE(third.HasCachedImage());
  ASSERT_EQ(0, ReadAndCheck(&third, *another, whole));
  EXPECT_EQ(0, another->m_Opens);
  second.SetSrc(nullptr);
  third.SetSrc(nullptr);
}

TEST_F(GlobalFilterCacheTest, SecondKeyReKeysTheEarlierEntryMinusTheChangedRectangle) {
  const _VEKZRECT whole{0, 0, 300, 200};
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, whole));

  KeyedSourceForCacheTests* changed = NewSource(VekZRect{0, 0, 300, 200}, VekEImageTypeDefine::PF_32);
  changed->m_Pixels = m_pSource->m_Pixels;
  changed->m_Key = VekZCacheManKey(0x2222);
  changed->m_SecondKey = m_pSource->m_Key;
  changed->m_Changed = VekZRect{100, 50, 140, 90};
  VekEImageServerFilterCache second;
  second.SetSrc(changed);
  second.m_pGlobalCache = &m_Global;
  ASSERT_EQ(0, ReadAndCheck(&second, *changed, whole));
  // Only the changed rectangle was computed again.
  EXPECT_EQ(1, changed->m_Opens);
  EXPECT_EQ(40, changed->m_Lines);

  CacheTestElementHolder element;
  EXPECT_EQ(0, m_Global.VekZCacheMan<VekEGlobalTccbCacheElement>::Get(changed->m_Key, &element, 0, nullptr));
  EXPECT_NE(0, m_Global.VekZCacheMan<VekEGlobalTccbCacheElement>::Get(m_pSource->m_Key, &element, 0, nullptr));
  EXPECT_EQ(1, m_Global.GetCount());
  second.SetSrc(nullptr);
}

TEST_F(GlobalFilterCacheTest, ChainWithoutKeyIsReportedAndReadsAlone) {
  m_pSource->m_HasKey = false;
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, _VEKZRECT{0, 0, 100, 100}));
  ASSERT_EQ(1u, s_Reports.size());
  EXPECT_EQ(0u, s_Reports[0].find("VekE/VEKE_Libraries/VekEISFilterCache VekEImageServerFilterCache::OpenSequentialRead()["));
  EXPECT_EQ(0, m_Global.GetCount());
}

TEST_F(GlobalFilterCacheTest, EntryLockedElsewhereIsWaitedForThenLeftAlone) {
  ASSERT_EQ(0, ReadAndCheck(&m_Cache, *m_pSource, _VEKZRECT{0, 0, 150, 200}));
  CacheTestElementHolder held;
  VekZObjContainer<VekEGlobalTccbCacheElement>::Modify lock;
  ASSERT_EQ(0, m_Global.Get(m_pSource->m_Key, &held, &lock, 1, 0, nullptr));
  ASSERT_NE(nullptr, lock.Get());

  // A cancel during the wait ends the open with 1 and holds nothing.
  VekEImageServerFilterCache second;
  second.SetSrc(m_pSource);
  second.m_pGlobalCache = &m_Global;
  RecordingProgressForTests cancel;
  cancel.SetCancel(1);
  const _VEKZRECT whole{0, 0, 300, 200};
  EXPECT_EQ(1, second.OpenSequentialRead(&whole, &cancel));
  EXPECT_EQ(0, second.m_CacheLock.GetCount());

  // Without a cancel: about 3 s of waits, one report, then the read works alone.
  m_pSource->m_Opens = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, ReadAndCheck(&second, *m_pSource, whole));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(2500));
  EXPECT_EQ(1, m_pSource->m_Opens);
  EXPECT_EQ(1u, s_Reports.size());
  // The entry was not touched.
  EXPECT_FALSE(VekZRectList::IsInsideRect(lock.Get()->m_ValidArea, whole));
  second.SetSrc(nullptr);
}

}  // namespace

namespace {

// Two chains with one key read at the same time: each waits for the entry while the other
// holds it, and both deliver their source's rows.
TEST_F(GlobalFilterCacheTest, TwoThreadsWithOneKeyBothReadTheirRows) {
  KeyedSourceForCacheTests* twin = NewSource(VekZRect{0, 0, 300, 200}, VekEImageTypeDefine::PF_32);
  twin->m_Pixels = m_pSource->m_Pixels;
  VekEImageServerFilterCache second;
  second.SetSrc(twin);
  second.m_pGlobalCache = &m_Global;
  const std::vector<_VEKZRECT> rects{{0, 0, 100, 200}, {50, 20, 250, 120}, {200, 0, 300, 200}, {0, 150, 300, 200}};
  std::atomic<int> failures{0};
  const auto reader = [&](VekEImageServerFilterCache* cache, const KeyedSourceForCacheTests* source, int offset) {
    for (size_t i = 0; i < rects.size() * 2; ++i) {
      const _VEKZRECT& r = rects[(i + offset) % rects.size()];
      std::vector<unsigned char> rows;
      if (ReadLines(cache, &r, r.right - r.left, r.bottom - r.top, &rows) != 0 || rows != Expected(*source, r))
        ++failures;
    }
  };
  std::thread a(reader, &m_Cache, m_pSource, 0);
  std::thread b(reader, &second, twin, 1);
  a.join();
  b.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_TRUE(s_Reports.empty());
  second.SetSrc(nullptr);
}

}  // namespace
