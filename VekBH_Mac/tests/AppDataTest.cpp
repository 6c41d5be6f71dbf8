// Application segments kept by the fast path into the shared container.
#include "JpegFixture.h"
#include "VekZJpegAppContainer.h"

using namespace vekbhtest;

namespace {

TEST(DecodeAppData, KeptSegmentsReachTheContainer) {
  VEKBH_REQUIRE_TOOLS();
  std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(40, 32, 16), "-baseline -quality 80 -sample 2x2");
  ASSERT_GT(jpeg.size(), 2u);
  // An APP3 and an APP13 segment behind SOI.
  const std::vector<uint8_t> app = {0xFF, 0xE3, 0x00, 0x07, 'a', 'b', 'c', 'd', 'e',
                                    0xFF, 0xED, 0x00, 0x04, 0x01, 0x02};
  jpeg.insert(jpeg.begin() + 2, app.begin(), app.end());
  TiledStore tiles;
  VekZTccb* t = tiles.New();
  VekZJpegAppContainer* kept = nullptr;
  {
    MemoryStorage storage(jpeg);
    VekBHJpegReadStorage decoder;
    ASSERT_TRUE(decoder.Open(&storage, 1));
    decoder.SetKeepAppData(true);
    EXPECT_TRUE(decoder.Decompress2(8, nullptr, t, 1, false));
    kept = decoder.GetAppDataContainer();
  }
  ASSERT_NE(nullptr, kept);  // it outlives the decoder through the caller's reference
  EXPECT_EQ(1, kept->GetAppDataCount(3));
  EXPECT_EQ(1, kept->GetAppDataCount(13));
  EXPECT_EQ(1, kept->GetAppDataCount(0));  // cjpeg's JFIF header
  VekZBuffer<uint8_t> block;
  ASSERT_EQ(0, kept->GetAppData(3, &block, 0));
  EXPECT_EQ(std::string("abcde"), std::string(reinterpret_cast<const char*>(block.GetPtr()), 5));
  VekZObjContents::Release(kept, VekZObjContents::LockUse::Take);
  {
    // Keeping off: nothing is kept.
    MemoryStorage storage(jpeg);
    VekBHJpegReadStorage decoder;
    ASSERT_TRUE(decoder.Open(&storage, 1));
    EXPECT_TRUE(decoder.Decompress2(8, nullptr, t, 1, false));
    EXPECT_EQ(nullptr, decoder.GetAppDataContainer());
  }
  tiles.Dispose(t);
}

}  // namespace
