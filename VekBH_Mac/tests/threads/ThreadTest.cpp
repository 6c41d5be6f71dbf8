// Four threads decoding from a cold start (the shared colour table is built by whichever
// thread comes first) give what one thread gives. The case runs again alone in a fresh
// process of this program, where nothing has built the table yet.
#include <unistd.h>

#include <thread>

#include "../JpegFixture.h"

using namespace vekbhtest;

namespace {

TEST(DecodeThreads, FourThreadsFromAColdStart) {
  VEKBH_REQUIRE_TOOLS();
  if (!std::getenv("VEKBH_COLD_START")) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const std::string cmd = std::string("VEKBH_COLD_START=1 '") + self +
                            "' --gtest_filter=DecodeThreads.FourThreadsFromAColdStart > /dev/null 2>&1";
    EXPECT_EQ(0, std::system(cmd.c_str())) << "the case failed in a fresh process";
    return;
  }
  ASSERT_EQ(0, VekBHJCompToRGB::m_yccrgbtable[0][1]) << "the colour table must not be built yet";
  const std::vector<uint8_t> colour = Cjpeg(PlasmaPPM(21, 160, 96), "-baseline -quality 85 -sample 2x2");
  const std::vector<uint8_t> progressive = Cjpeg(PlasmaPPM(22, 96, 64), "-quality 85 -progressive");
  ASSERT_FALSE(colour.empty());
  ASSERT_FALSE(progressive.empty());
  TiledStore tiles;
  VekZTccb* buffers[4];
  for (VekZTccb*& t : buffers) t = tiles.New();
  Picture lines[4], reduced[4];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      lines[i] = DecodeLines(i % 2 ? progressive : colour, i >= 2);
      reduced[i] = DecodeReduced(colour, 2);
      VekZStorageMemBrowse storage(colour.data(), static_cast<uint32_t>(colour.size()));
      VekBHJpegReadStorage decoder;
      if (decoder.Open(&storage, 1)) decoder.Decompress2(8, nullptr, buffers[i], 1, false);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(DecodeLines(i % 2 ? progressive : colour, i >= 2).pixels, lines[i].pixels) << i;
    EXPECT_EQ(DecodeReduced(colour, 2).pixels, reduced[i].pixels) << i;
    EXPECT_EQ(TiledStore::Read(buffers[0], 160, 96).pixels, TiledStore::Read(buffers[i], 160, 96).pixels) << i;
  }
  for (VekZTccb* t : buffers) tiles.Dispose(t);
}

}  // namespace
