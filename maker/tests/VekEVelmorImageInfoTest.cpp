/*
 * Checks the image record VekEVelmorImageInfo, its size-code conversion and the small
 * VekEVelmorDNGInfo record. Records are filled through setters, then copied by Dup or by
 * assignment, and the copies are read back field by field. The screennail bytes get extra care
 * because they are a buffer: a copy must have its own, and self-assignment must not lose it. The
 * size codes are checked against a full table in both orientations.
 */
#include <gtest/gtest.h>

#include <memory>

#include "VekEVelmorImageInfo.h"

namespace {

// Builds a buffer of n bytes counting up from first, so any byte can be predicted from its index:
// with n = 64 and first = 10 the last byte is 10 + 63 = 73. The cast wraps values past 255.
VekZBuffer<unsigned char> ScreennailBytes(int32_t n, unsigned char first) {
  VekZBuffer<unsigned char> bytes;
  bytes.NewFunc(n, 1);
  for (int32_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

TEST(VekEVelmorImageInfo, ANewRecordHoldsTheDefaults) {
  VekEVelmorImageInfo info;
  EXPECT_EQ(info.GetObjectType(), 2);
  EXPECT_EQ(info.GetVERSION(), 1);
  EXPECT_EQ(info.GetImageQuality(), 5);
  EXPECT_EQ(info.GetImageResolution(), 0);
  EXPECT_EQ(info.GetDevelopModePrmNo(), -1);
  EXPECT_EQ(info.GetDevelopFilterEffect(), -1);
  // -1 by -1 stands for a size not set yet; CONVERT_IMAGESIZE_TO_VALUE answers 0xFFFF for it, as
  // the size test below shows.
  EXPECT_EQ(info.GetImageSize(), VekZSize(-1, -1));
  EXPECT_EQ(info.GetImageSizeRotate(), VekZSize(-1, -1));
  EXPECT_EQ(info.IsDevelopedFromVRW(), 0);
  EXPECT_EQ(info.GetFilteredAutoCorrect(), 0);
  EXPECT_EQ(info.GetTrim(), 0);
  EXPECT_EQ(info.GetScreennailForDNG(), 0);
  EXPECT_EQ(info.GetOrgFormat(), 0);
  EXPECT_EQ(info.GetDevelopWhiteBalance(), 0);
  EXPECT_EQ(info.GetDevelopExposureBiasEV(), 0.0);
  EXPECT_EQ(info.GetScreennailBytes().GetCount(), 0);
}

// Every field set through the base pointer, as the library's code does after checking the
// object type; a copy by Dup carries them all and its own screennail bytes.
TEST(VekEVelmorImageInfo, DupCopiesEveryFieldAndAnIndependentScreennail) {
  VekEVelmorImageInfo info;
  VekEImageInfo* base = &info;
  // The static_cast on the next line does no check at run time, so the object type has to be
  // confirmed as 2 first.
  ASSERT_EQ(base->GetObjectType(), 2);
  auto* velmor = static_cast<VekEVelmorImageInfo*>(base);
  velmor->SetDevelopFromVRW(1);
  velmor->SetDevelopSaturation(2);
  velmor->SetDevelopContrast(-1);
  velmor->SetDevelopSharpness(3);
  velmor->SetDevelopYCbCr_Hue(-5);
  velmor->SetDevelopYCbCr_TuneColor(4);
  velmor->SetDevelopWhiteBalance(VekEVelmorDevelopParameter::WB_COLORTEMP);
  velmor->SetDevelopExposureBiasEV(1.5);
  velmor->SetDevelopWBColorTemp(6500);
  velmor->SetDevelopWBCTShift(-10);
  velmor->SetDevelopWBCCShift(0.25);
  velmor->SetVERSION(2);
  velmor->SetFilteredAutoCorrect(1);
  velmor->SetDevelopModePrmNo(3);
  velmor->SetDevelopFilterEffect(static_cast<VekZTiffExifVelmor::_VRW_FILTER_EFFECT>(2));
  velmor->SetImageQuality(VekEVelmorImageInfo::IQ_JPEG_FINE);
  velmor->SetImageSize(VekZSize(3056, 2040));
  velmor->SetImageSizeRotate(VekZSize(2040, 3056));
  velmor->SetTrim(1);
  velmor->SetOrgFormat(VekEVelmorImageInfo::ORG_FORMAT_DNG);
  velmor->SetWBAdjustment(-2, 5);
  VekZTiffExifIFD ifd;
  velmor->SetScreennailForDNG(1, ScreennailBytes(64, 10), ifd);
  velmor->SetDevelopGain(1.25);  // a base field

  // The caller owns what Dup returns. It is deleted through the base pointer here, so
  // VekEImageInfo needs a virtual destructor.
  std::unique_ptr<VekEImageInfo> copy(base->Dup());
  ASSERT_TRUE(copy);
  // Dup called through the base must still produce the derived record, or the cast below would be
  // invalid.
  ASSERT_EQ(copy->GetObjectType(), 2);
  auto* c = static_cast<VekEVelmorImageInfo*>(copy.get());
  EXPECT_EQ(c->IsDevelopedFromVRW(), 1);
  EXPECT_EQ(c->GetDevelopSaturation(), 2);
  EXPECT_EQ(c->GetDevelopContrast(), -1);
  EXPECT_EQ(c->GetDevelopSharpness(), 3);
  EXPECT_EQ(c->GetDevelopYCbCr_Hue(), -5);
  EXPECT_EQ(c->GetDevelopYCbCr_TuneColor(), 4);
  EXPECT_EQ(c->GetDevelopWhiteBalance(), VekEVelmorDevelopParameter::WB_COLORTEMP);
  EXPECT_EQ(c->GetDevelopExposureBiasEV(), 1.5);
  EXPECT_EQ(c->GetDevelopWBColorTemp(), 6500);
  EXPECT_EQ(c->GetDevelopWBCTShift(), -10);
  EXPECT_EQ(c->GetDevelopWBCCShift(), 0.25);
  EXPECT_EQ(c->GetVERSION(), 2);
  EXPECT_EQ(c->GetFilteredAutoCorrect(), 1);
  EXPECT_EQ(c->GetDevelopModePrmNo(), 3);
  EXPECT_EQ(c->GetDevelopFilterEffect(), 2);
  EXPECT_EQ(c->GetImageQuality(), VekEVelmorImageInfo::IQ_JPEG_FINE);
  EXPECT_EQ(c->GetImageSize(), VekZSize(3056, 2040));
  EXPECT_EQ(c->GetImageSizeRotate(), VekZSize(2040, 3056));
  EXPECT_EQ(c->GetTrim(), 1);
  EXPECT_EQ(c->GetOrgFormat(), VekEVelmorImageInfo::ORG_FORMAT_DNG);
  // SetWBAdjustment takes the R value first and the B value second.
  EXPECT_EQ(c->GetWBRAdjustment(), -2);
  EXPECT_EQ(c->GetWBBAdjustment(), 5);
  EXPECT_EQ(c->GetScreennailForDNG(), 1);
  EXPECT_EQ(c->GetDevelopGain(), 1.25);

  ASSERT_EQ(c->GetScreennailBytes().GetCount(), 64);
  // Different pointers are required before the write below; with a shared buffer, that write would
  // change the source as well.
  ASSERT_NE(c->GetScreennailBytes().GetPtr(), info.GetScreennailBytes().GetPtr());
  c->GetScreennailBytes()[0] = 200;
  // The source keeps its 10 although the copy's first byte is now 200.
  EXPECT_EQ(info.GetScreennailBytes()[0], 10);
  EXPECT_EQ(info.GetScreennailBytes()[63], 73);
}

TEST(VekEVelmorImageInfo, AssignmentCopiesTheMakerFieldsAndSelfAssignmentKeepsTheScreennail) {
  VekEVelmorImageInfo a;
  VekZTiffExifIFD ifd;
  a.SetScreennailForDNG(1, ScreennailBytes(8, 1), ifd);
  a.SetDevelopContrast(3);
  // With a as both source and target, an operator= that freed the old buffer before copying would
  // destroy the bytes it is about to read.
  const VekEVelmorImageInfo& self = a;
  a = self;
  ASSERT_EQ(a.GetScreennailBytes().GetCount(), 8);
  EXPECT_EQ(a.GetScreennailBytes()[7], 8);
  // The record's own bytes given back to it.
  a.SetScreennailForDNG(1, a.GetScreennailBytes(), ifd);
  // The same danger exists in the setter: it must not let go of its buffer before it has taken the
  // bytes from the argument.
  ASSERT_EQ(a.GetScreennailBytes().GetCount(), 8);
  EXPECT_EQ(a.GetScreennailBytes()[0], 1);

  VekEVelmorImageInfo b;
  b = a;
  EXPECT_EQ(b.GetDevelopContrast(), 3);
  EXPECT_EQ(b.GetScreennailBytes().GetCount(), 8);
  // Through a base reference only the base part is copied.
  VekEVelmorImageInfo d;
  // The casts select the assignment operator of VekEImageInfo, so d keeps its default contrast of
  // 0 although a holds 3.
  static_cast<VekEImageInfo&>(d) = static_cast<const VekEImageInfo&>(a);
  EXPECT_EQ(d.GetDevelopContrast(), 0);
}

// Every size code of the maker's table, landscape and upright, and sizes outside it.
TEST(VekEVelmorImageInfo, EverySizeHasItsCode) {
  struct Case {
    int32_t width;
    int32_t height;
    unsigned short code;
  } cases[] = {
      {640, 480, 0x00},   {800, 600, 0x01},   {1024, 768, 0x02},  {1280, 960, 0x03},  {1600, 1200, 0x04},
      {2048, 1536, 0x05}, {2272, 1704, 0x07}, {2560, 1920, 0x08}, {1600, 1210, 0x10}, {2304, 1712, 0x11},
      {2240, 1680, 0x12}, {320, 240, 0x13},   {2288, 1712, 0x14}, {2592, 1944, 0x15}, {2304, 1728, 0x16},
      {3056, 2296, 0x17}, {160, 120, 0x18},   {960, 640, 0x20},   {1152, 768, 0x21},  {1536, 1024, 0x22},
      {2400, 1600, 0x23}, {3008, 2008, 0x24}, {3008, 2000, 0x25}, {640, 424, 0x40},   {1024, 680, 0x41},
      {1600, 1064, 0x42}, {2048, 1368, 0x43}, {2592, 1728, 0x44}, {3056, 2040, 0x45}, {320, 212, 0x46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    // Width and height both count: 3008 x 2008 gives 0x24, while 3008 x 2000 gives 0x25.
    EXPECT_EQ(VekEVelmorImageInfo::CONVERT_IMAGESIZE_TO_VALUE(VekZSize(c.width, c.height)), c.code);
    // An upright size has the landscape code plus 0x8000, so 2040 x 3056 gives 0x8045. The table's
    // codes all lie below 0x8000, so the addition only sets the top bit and never reaches 0xFFFF.
    EXPECT_EQ(VekEVelmorImageInfo::CONVERT_IMAGESIZE_TO_VALUE(VekZSize(c.height, c.width)), c.code + 0x8000);
  }
  // Near misses and empty sizes: 2048 x 1535 is one line short of a listed size, and 3056 x 2000
  // has a listed width only. There is no rounding to the nearest entry. 0 x 0 must not yield 0,
  // because that is the code of 640 x 480.
  const VekZSize others[] = {{3056, 2000}, {1000, 1000}, {0, 0}, {-1, -1}, {2048, 1535}, {6, 0}};
  for (const VekZSize& s : others) EXPECT_EQ(VekEVelmorImageInfo::CONVERT_IMAGESIZE_TO_VALUE(s), 0xFFFF);
}

TEST(VekEVelmorDNGInfo, OnlyTheTwoConversionKindsAreTaken) {
  VekEVelmorDNGInfo info;
  EXPECT_EQ(info.GetFlag1(), 1);
  EXPECT_EQ(info.GetVRWDNGConv(), 0);
  EXPECT_EQ(info.GetFlag2(), 0);
  EXPECT_EQ(info.SetVRWDNGConv(VekEVelmorDNGInfo::VRW_DNG_CONV_1), 0);
  // The cast forces in a value other than the two accepted kinds; the setter refuses it with -1
  // and the 1 stored before stays.
  EXPECT_EQ(info.SetVRWDNGConv(static_cast<VekEVelmorDNGInfo::_VRW_DNG_CONV>(2)), -1);
  EXPECT_EQ(info.GetVRWDNGConv(), 1);
  std::unique_ptr<VekEVelmorDNGInfo> copy(info.Dup());
  EXPECT_EQ(copy->GetVRWDNGConv(), 1);
  // The new record starts with a conversion of 0, so reading 1 afterwards proves that the
  // assignment carried it over.
  VekEVelmorDNGInfo other;
  other = info;
  EXPECT_EQ(other.GetVRWDNGConv(), 1);
  EXPECT_EQ(other.GetFlag1(), 1);
}

}  // namespace
