// Four threads decoding from a cold start (the shared colour table is built by whichever
// thread comes first) give what one thread gives. Each CTest case runs in its own process,
// so this one starts cold.
#include <thread>

#include "JpegFixture.h"

using namespace vekbhtest;

namespace {

TEST(DecodeThreads, FourThreadsFromAColdStart) {
  VEKBH_REQUIRE_TOOLS();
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
