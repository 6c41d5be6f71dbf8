// The layer information record of image files and the reader's image-size query.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "VekZImageFileIO.h"
#include "VekZStatus.h"

TEST(LayerInfo, NewRecordAndIndexes) {
  VekZImageFileIOLayerInfo info;
  CTrpLayerInfo2 trp;
  CPsdLayerInfo psd;
  // A fresh record holds neither block, and asking for one reports missing data instead of filling
  // the structure.
  EXPECT_EQ(VEKZ_ERR_NO_DATA, info.GetTrpInfo(&trp));
  EXPECT_EQ(VEKZ_ERR_NO_DATA, info.GetPsdInfo(&psd));
  char buf[8];
  EXPECT_EQ(0, info.GetMiscInfoBufSize(0));
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, info.GetMiscInfo(0, buf));

  int32_t w = 0, h = 0;
  // Index -1 addresses a size that exists from the start, apart from the indexed sizes; index 0
  // fails until SetImageSizeCount has made room.
  EXPECT_EQ(0, info.SetImageSize(640, 480, -1));
  EXPECT_EQ(0, info.GetImageSize(&w, &h, -1));
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  EXPECT_EQ(VEKZ_ERR_FAILED, info.GetImageSize(&w, &h, 0));
  EXPECT_EQ(VEKZ_ERR_FAILED, info.SetImageSize(1, 1, 0));
  ASSERT_EQ(0, info.SetImageSizeCount(2));
  EXPECT_EQ(0, info.SetImageSize(30, 20, 1));
  // Either output may be of no interest: a null height is accepted and the width is still
  // delivered.
  EXPECT_EQ(0, info.GetImageSize(&w, nullptr, 1));
  EXPECT_EQ(30, w);

  const int32_t word = 0x01020304;
  // 19 is the last valid slot; 20 and -1 are refused.
  EXPECT_EQ(0, info.SetMiscInfo(19, &word, 4));
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, info.SetMiscInfo(20, &word, 4));
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, info.SetMiscInfo(-1, &word, 4));
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, info.GetMiscInfo(20, buf));
  // The size query answers 0 for a slot out of range, where GetMiscInfo reports an error.
  EXPECT_EQ(0, info.GetMiscInfoBufSize(20));
  EXPECT_EQ(VEKZ_ERR_FAILED, info.GetMiscInfo(19, nullptr));
  // A null source with a length records the size only. The slot then reports 4 bytes, but reading
  // it fails because no data is there.
  EXPECT_EQ(0, info.SetMiscInfo(2, nullptr, 4));
  EXPECT_EQ(4, info.GetMiscInfoBufSize(2));
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, info.GetMiscInfo(2, buf));
}

TEST(LayerInfo, DupIsIndependentAndAssignmentKeepsSomeFields) {
  VekZImageFileIOLayerInfo info;
  info.SetLayerOffset(3, 4);
  info.SetImageSizeCount(1);
  info.SetImageSize(10, 11, 0);
  info.SetImageSize(100, 110, -1);
  const char text[] = "params";
  // sizeof counts the closing zero, so the block can be compared as a string after it is read
  // back.
  info.SetMiscInfo(5, text, sizeof text);
  CPsdLayerInfo psd;
  memset(&psd, 7, sizeof psd);
  info.SetPsdInfo(psd);
  info.SetPCDRotate90(3);

  // The caller owns the result of Dup, so it goes straight into a unique_ptr.
  std::unique_ptr<VekZImageFileIOLayerInfo> copy(info.Dup());
  ASSERT_NE(nullptr, copy);
  // Changing the original after Dup shows that the copy has its own misc data.
  info.SetMiscInfo(5, "other", 6);
  char buf[16] = {};
  ASSERT_EQ(0, copy->GetMiscInfo(5, buf));
  EXPECT_STREQ("params", buf);
  EXPECT_EQ(3, copy->GetPCDRotate90());
  EXPECT_EQ(0, copy->GetPsdInfo(&psd));

  VekZImageFileIOLayerInfo target;
  target.SetImageSize(1, 2, -1);
  // Assignment takes over less than Dup: offset, indexed sizes and misc data arrive, but the size
  // at index -1 and the PSD block remain those of the target.
  target = *copy;
  int32_t x = 0, y = 0, w = 0, h = 0;
  target.GetLayerOffset(&x, &y);
  EXPECT_EQ(3, x);
  EXPECT_EQ(4, y);
  EXPECT_EQ(0, target.GetImageSize(&w, &h, 0));
  EXPECT_EQ(10, w);
  EXPECT_EQ(0, target.GetImageSize(&w, &h, -1));
  EXPECT_EQ(1, w) << "the image size stays";
  EXPECT_EQ(VEKZ_ERR_NO_DATA, target.GetPsdInfo(&psd)) << "the PSD block stays";
  EXPECT_EQ(0, target.GetMiscInfo(5, buf));
  EXPECT_STREQ("params", buf);
}

namespace {
// Reader without a file: openStatus and count steer what the inherited GetImageSize meets, and
// closed records that it called Close.
class FakeReader : public VekZImageFileIORead {
 public:
  int16_t openStatus = 0;
  int32_t count = 1;
  bool closed = false;
  // Made with new and released with delete in DeleteLayerInfo; the two must stay a pair.
  VekZImageFileIOLayerInfo* CreateLayerInfo() override { return new VekZImageFileIOLayerInfo; }
  void DeleteLayerInfo(VekZImageFileIOLayerInfo* info) override { delete info; }
  VekZImageFileIORead* CreateReader() override { return nullptr; }
  void DeleteReader(VekZImageFileIORead*) override {}
  int16_t Open(const char*) override { return openStatus; }
  void Close() override { closed = true; }
  // With a count of 0 no size is set, giving a record without an image.
  int16_t ReadLayerInfo(VekZImageFileIOLayerInfo* info, int32_t) override {
    info->SetImageSizeCount(count);
    if (count > 0) info->SetImageSize(3000, 2000, 0);
    return 0;
  }
  int16_t BeginReadLines(int32_t, int32_t, int32_t) override { return 0; }
  const void* ReadLine() override { return nullptr; }
  void EndReadLines() override {}
  int16_t OpenMemory(const void*, uint32_t, const char*) override { return 0; }
};
}  // namespace

TEST(ImageFileReader, GetImageSize) {
  FakeReader reader;
  int32_t w = 0, h = 0;
  ASSERT_EQ(0, reader.GetImageSize("x.psd", &w, &h));
  EXPECT_EQ(3000, w);
  EXPECT_EQ(2000, h);
  EXPECT_TRUE(reader.closed);
  reader.count = 0;
  // With no image in the file the call still returns 0 and leaves the width untouched, so a caller
  // has to preset it.
  w = h = -5;
  EXPECT_EQ(0, reader.GetImageSize("x.psd", &w, &h));
  EXPECT_EQ(-5, w);
  // A failing Open has its status passed on unchanged.
  reader.openStatus = -43;
  EXPECT_EQ(-43, reader.GetImageSize("x.psd", &w, &h));
}
