// The idle hook on the main thread while two worker threads write images into the default
// section: no race, and every pixel comes back as written.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "FacadeTestSupport.h"
#include "VekXTccbHost.h"
#include "VekYTccb.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace {

class FacadeIdleThreads : public FacadeCacheFolderTest {};

// One worker: makes buffers through the facade, writes a pattern of its own line by line,
// reads it back and counts the pixels that differ.
void IdleWorkerDevelops(int32_t seed, int rounds, std::atomic<int64_t>* wrong, std::atomic<int>* failures) {
  constexpr int32_t kSide = 384;
  std::vector<uint32_t> line(kSide);
  for (int round = 0; round < rounds; ++round) {
    VekZTccb* image = VekE::CreateTccb(4, nullptr, 0);
    if (!image) {
      ++*failures;
      return;
    }
    const _VEKZRECT rect{0, 0, kSide, kSide};
    auto value = [&](int32_t x, int32_t y) { return uint32_t(seed * 2654435761u + round * 40503u + y * 977u + x); };
    {
      VekZStTccbSequential<VekZTccb> writer(image, image->BeginSequentialAccess(rect, 1));
      for (int32_t y = 0; y < kSide && writer.Get(); ++y) {
        for (int32_t x = 0; x < kSide; ++x) line[x] = value(x, y);
        if (writer.Get()->SetLine(line.data()) != 0) ++*failures;
      }
    }
    {
      VekZStTccbSequential<VekZTccb> reader(image, image->BeginSequentialAccess(rect, 0));
      for (int32_t y = 0; y < kSide && reader.Get(); ++y) {
        const auto* px = reinterpret_cast<const uint32_t*>(reader.Get()->GetLine());
        if (!px) {
          ++*failures;
          break;
        }
        for (int32_t x = 0; x < kSide; ++x) *wrong += px[x] != value(x, y) ? 1 : 0;
      }
    }
    if (VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(image) != 0) ++*failures;
  }
}

TEST_F(FacadeIdleThreads, IdleFlushesWhileTwoThreadsWriteIntoTheDefaultSection) {
  VekEMacGlue::Initialize2();
  ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0));
  std::atomic<int64_t> wrong{0};
  std::atomic<int> failures{0};
  std::atomic<int> running{2};
  std::vector<std::thread> workers;
  for (int32_t seed = 1; seed <= 2; ++seed) {
    workers.emplace_back([&, seed] {
      IdleWorkerDevelops(seed, 6, &wrong, &failures);
      --running;
    });
  }
  int idles = 0;
  while (running.load() > 0) {
    EXPECT_EQ(1, VekEMacGlue::OnIdle());
    ++idles;
    std::this_thread::yield();
  }
  for (std::thread& t : workers) t.join();
  EXPECT_GT(idles, 0);
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
