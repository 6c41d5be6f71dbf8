// Two gain-map stages with one key on two threads share one map through the global cache; one
// that waits too long makes its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "DemosaicTestSupport.h"
#include "GainMapTestSupport.h"
#include "VekEISFilterKORVU.h"
#include "VekZCacheMan.h"
#include "VekZDebug.h"

namespace {

// Runs two stages over equal small sources while the binding holds the first one's calculation, so
// that the second meets a cache entry still being made. Each test holds the binding, starts the
// first read on its own thread and goes on only once a calculation has begun. The second stage
// then waits for the map, gives up waiting or is cancelled. Releasing the binding lets the first
// read end, and the count of calculations shows whether the second made a map of its own.
class SharedKORVUSourceForTests : public DevelopSourceForTests {
 public:
  SharedKORVUSourceForTests() : DevelopSourceForTests(VekZRect(0, 0, 4, 2), 48) {
    for (size_t i = 0; i < m_Pixels.size() / 6; ++i)
      reinterpret_cast<_VEKZPIXEL48*>(m_Pixels.data())[i] = _VEKZPIXEL48{0, static_cast<uint16_t>(i), 0};
  }
  // The constant key makes separate source objects count as the same image, which is what lets
  // their stages meet in one cache entry.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey*, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(777);
    return 0;
  }
};

// Each stage owns a source of its own; only the cache is common, and the tests declare it before
// the stages so that it outlives them.
VekZObjContainer<VekEISFilterKORVU> SharedStage(VekZCacheMan<VekEGlobalGainMapCacheElement>* cache) {
  VekZObjContainer<VekEISFilterKORVU> stage(new VekEISFilterKORVU());
  stage.PeekContents()->SetSrcISContainer(VekZObjContainer<VekEImageServer>(new SharedKORVUSourceForTests()));
  stage.PeekContents()->SetWhiteValue(8191);
  stage.PeekContents()->SetGlobalCache(cache);
  return stage;
}

// The whole map of a stage through one pull.
int16_t SharedRead(VekEISFilterKORVU* stage, std::vector<uint16_t>* out) {
  const _VEKZRECT all{0, 0, 4, 2};
  out->assign(8, 0);
  int16_t st = stage->OpenSequentialRead(&all, nullptr);
  if (st != 0) return st;
  // Stops at the first row that fails but still closes the read; the row's status then takes
  // precedence over that of the close.
  for (int y = 0; y < 2 && st == 0; ++y) st = stage->GetLine(out->data() + 4 * y);
  const int16_t closed = stage->CloseSequentialRead();
  return st != 0 ? st : closed;
}

// The second component of source pixel i is i, so the map runs from 8192 at i = 0 to 3 * 7 + 8192
// = 8213 at i = 7.
std::vector<uint16_t> SharedExpected() {
  std::vector<uint16_t> map;
  for (int i = 0; i < 8; ++i) map.push_back(static_cast<uint16_t>(3 * i + 8192));
  return map;
}

TEST(KORVUSharing, TheSecondStageWaitsAndCopiesTheFirstsMap) {
  GainMapBindingForTests binding;
  VekZCacheMan<VekEGlobalGainMapCacheElement> cache;
  VekZObjContainer<VekEISFilterKORVU> first = SharedStage(&cache), second = SharedStage(&cache);
  binding.Hold();
  std::vector<uint16_t> firstMap, secondMap;
  int16_t firstStatus = -100, secondStatus = -100;
  std::thread a([&] { firstStatus = SharedRead(first.PeekContents(), &firstMap); });
  ASSERT_TRUE(binding.WaitUntilCalculating(1));
  // The first holds the entry while it calculates: the second finds it busy and waits.
  EXPECT_FALSE(second.PeekContents()->IsMadeGainMap());
  std::thread b([&] { secondStatus = SharedRead(second.PeekContents(), &secondMap); });
  // Nothing makes the second thread reach its wait before this release; one calculation is
  // expected whether it finds the entry busy or finished.
  binding.Release();
  a.join();
  b.join();
  EXPECT_EQ(0, firstStatus);
  EXPECT_EQ(0, secondStatus);
  EXPECT_EQ(1, binding.m_Calcs) << "one map for both";
  EXPECT_EQ(SharedExpected(), firstMap);
  EXPECT_EQ(SharedExpected(), secondMap);
  EXPECT_TRUE(second.PeekContents()->IsMadeGainMap());
  // A third stage with the key finds the finished map in the cache before any open.
  VekZObjContainer<VekEISFilterKORVU> third = SharedStage(&cache);
  EXPECT_TRUE(third.PeekContents()->IsMadeGainMap());
}

TEST(KORVUSharing, AStageThatWaitsTooLongMakesItsOwnMap) {
  GainMapBindingForTests binding;
  VekZCacheMan<VekEGlobalGainMapCacheElement> cache;
  VekZObjContainer<VekEISFilterKORVU> first = SharedStage(&cache), second = SharedStage(&cache);
  binding.Hold();
  std::vector<uint16_t> firstMap, secondMap;
  int16_t firstStatus = -100;
  std::thread a([&] { firstStatus = SharedRead(first.PeekContents(), &firstMap); });
  ASSERT_TRUE(binding.WaitUntilCalculating(1));
  // 301 waits of 10 ms, reported once; then it makes its own map, whose calculation waits
  // for the first one (the binding runs one at a time).
  static std::mutex s_reportLock;
  // Static, so that the captureless handler below can reach them; s_line stays 0 until a report
  // arrives.
  static std::condition_variable s_reported;
  static int32_t s_line = 0;
  VekZDebug::SetAssertFunc([](const char*, int32_t line, const char*) {
    std::lock_guard<std::mutex> lock(s_reportLock);
    s_line = line;
    s_reported.notify_all();
    return VekZDebug::ASSERT_RET_CONTINUE;
  });
  int16_t secondStatus = -100;
  std::thread b([&] { secondStatus = SharedRead(second.PeekContents(), &secondMap); });
  {
    std::unique_lock<std::mutex> lock(s_reportLock);
    EXPECT_TRUE(s_reported.wait_for(lock, std::chrono::seconds(60), [] { return s_line != 0; }));
    // The handler receives the source line of the report, so this number moves with any edit above
    // that assertion.
    EXPECT_EQ(113, s_line);
  }
  // Released only after the report, so the first map cannot arrive while the second stage is still
  // waiting.
  binding.Release();
  a.join();
  b.join();
  VekZDebug::SetAssertFunc(nullptr);
  EXPECT_EQ(0, firstStatus);
  EXPECT_EQ(0, secondStatus);
  EXPECT_EQ(2, binding.m_Calcs);
  EXPECT_EQ(SharedExpected(), secondMap);
}

TEST(KORVUSharing, AWaitIsCancelledThroughTheProgress) {
  GainMapBindingForTests binding;
  VekZCacheMan<VekEGlobalGainMapCacheElement> cache;
  VekZObjContainer<VekEISFilterKORVU> first = SharedStage(&cache), second = SharedStage(&cache);
  binding.Hold();
  std::vector<uint16_t> firstMap;
  std::thread a([&] { SharedRead(first.PeekContents(), &firstMap); });
  ASSERT_TRUE(binding.WaitUntilCalculating(1));
  VekZProgress cancelled;
  cancelled.SetCancel(1);
  const _VEKZRECT all{0, 0, 4, 2};
  // The progress is cancelled before the open and the first calculation is still held, so the open
  // can end only through the cancel, with status 1.
  EXPECT_EQ(1, second.PeekContents()->OpenSequentialRead(&all, &cancelled));
  EXPECT_EQ(0, second.PeekContents()->m_semOpen.GetCount());
  binding.Release();
  a.join();
  EXPECT_EQ(1, binding.m_Calcs);
}

}  // namespace
