// Four threads encode at once in a process whose colour tables are not built yet: each
// stream equals the one a single thread writes afterwards. Run under the thread sanitizer.
#include <thread>

#include "../EncoderFixture.h"

using namespace vekbhenc;

namespace {

TEST(EncoderColdStart, FourThreadsBuildTheTablesOnce) {
  ASSERT_EQ(VekBHJRGBtoYCC::m_RGBtoYCCTable[0][0], -1) << "the tables were built before the threads started";
  const Picture pictures[4] = {Pattern(64, 48, 1), Pattern(33, 65, 2), Pattern(80, 16, 3), Pattern(17, 17, 4)};
  std::vector<uint8_t> streams[4];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      EncodeOptions o;
      o.scanType = i == 0 ? 1 : (i == 1 ? 2 : 4);
      o.standardTables = (i & 1) != 0;
      streams[i] = EncodePicture(pictures[i], o);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EncodeOptions o;
    o.scanType = i == 0 ? 1 : (i == 1 ? 2 : 4);
    o.standardTables = (i & 1) != 0;
    EXPECT_FALSE(streams[i].empty()) << i;
    EXPECT_EQ(streams[i], EncodePicture(pictures[i], o)) << i;
  }
}

}  // namespace
