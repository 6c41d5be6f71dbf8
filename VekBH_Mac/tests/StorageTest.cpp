// The storage-bound decoder: borrowing memory or reading block by block, reduced opens,
// closing, rewinding, densities.
#include "JpegFixture.h"
#include "VekZStorageMemory.h"

using namespace vekbhtest;

namespace {

TEST(DecodeStorage, OpenCloseAndReducedInfo) {
  VEKBH_REQUIRE_TOOLS();
  const std::vector<uint8_t> baseline = Cjpeg(PlasmaPPM(30, 100, 60), "-baseline -quality 80 -sample 2x2");
  const std::vector<uint8_t> progressive = Cjpeg(PlasmaPPM(30, 100, 60), "-quality 80 -progressive");
  {
    MemoryStorage storage(baseline);
    VekBHJpegReadStorage d;
    EXPECT_FALSE(d.Open(nullptr, 1));
    ASSERT_TRUE(d.Open(&storage, 1));
    EXPECT_TRUE(d.m_borrowed);  // the whole content follows the start: no copy
    EXPECT_FALSE(d.Open(&storage, 1));
    EXPECT_TRUE(d.Close());
    EXPECT_FALSE(d.Close());
  }
  {
    VekZStorageMemBrowse storage(baseline.data(), static_cast<uint32_t>(baseline.size()));
    VekBHJpegReadStorage d;
    ASSERT_TRUE(d.Open(&storage, 2));
    const int32_t marker = storage.GetMarker();
    VEKBHJIMAGEINFO info;
    ASSERT_TRUE(d.GetImageInfo(&info, false));
    EXPECT_EQ(50, info.outputWidth);
    EXPECT_EQ(30, info.outputHeight);
    EXPECT_EQ(marker, storage.GetMarker());  // answered without reading again
  }
  {
    VekZStorageMemBrowse storage(progressive.data(), static_cast<uint32_t>(progressive.size()));
    VekBHJpegReadStorage d;
    // The fast decoder takes baseline frames only: the general decoder reduces this one.
    EXPECT_TRUE(d.Open(&storage, 8));
    EXPECT_TRUE(d.Close());
    EXPECT_EQ(0, d.Rewind());
    EXPECT_TRUE(d.Open(&storage, 1));
  }
}

TEST(DecodeStorage, StreamBehindOtherBytesIsReadBlockByBlock) {
  VEKBH_REQUIRE_TOOLS();
  const std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(31, 300, 200), "-baseline -quality 80 -sample 2x1");
  // 1000 bytes before the stream, 50 behind it: the block does not match the rest.
  std::vector<uint8_t> file(1000 + jpeg.size() + 50, 0);
  std::memset(file.data(), 0x5A, 1000);
  std::memcpy(file.data() + 1000, jpeg.data(), jpeg.size());
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  storage.SetMarker(1000, STORAGE_FROM_BEGIN);
  VekBHJpegReadStorage d;
  ASSERT_TRUE(d.Open(&storage, 1));
  VEKBHJIMAGEINFO info;
  ASSERT_TRUE(d.GetImageInfo(&info, false));
  EXPECT_EQ(1, info.xDensity);  // cjpeg's JFIF aspect ratio 1:1
  EXPECT_EQ(300, info.width);
  EXPECT_EQ(0, d.Rewind());
  VekBHJDIBWriter writer(&info);
  d.SetImageWriter(&writer);
  Picture p;
  p.width = 300;
  std::vector<uint8_t> line(900);
  for (int32_t y = 0; y < 200; ++y) {
    ASSERT_TRUE(d.LRead(line.data())) << y;
    AppendBGRLine(&p, line.data(), 300);
    ++p.height;
  }
  EXPECT_EQ(1, d.GetInfo().xDensity);
  EXPECT_EQ(DecodeLines(jpeg, false).pixels, p.pixels);
  // Reduced lines through a child buffer that refills from the storage.
  VekBHJpegReadStorage r;
  storage.SetMarker(1000, STORAGE_FROM_BEGIN);
  ASSERT_TRUE(r.Open(&storage, 4));
  EXPECT_FALSE(r.m_borrowed);
  int32_t lines = 0;
  while (lines < 50 && r.LRead(line.data())) ++lines;
  EXPECT_EQ(50, lines);
}

}  // namespace
