// The image information record: defaults, copies, the Exif data it reads and writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifTag.h"

namespace {

// Exercises the image information record from three sides: its own values and their defaults, what
// copies share or duplicate, and the data it exchanges with an Exif container. Two small
// subclasses stand in for raw information and for a maker note, so that a test can recognise the
// object it gets back. Exif data goes both ways: ModifyTiffExifForWrite puts the record's values
// into a container, and MakeUpImageInfo, called after SetTiffExif, reads them from one. The
// fixture installs a host function for the software name before a test body builds its records.
class InfoTestRawInfo : public VekERawInfo {
 public:
  explicit InfoTestRawInfo(int32_t value) : m_value(value) {}
  // The record keeps a clone instead of the caller's object, which is why the tests can pass an
  // instance that lives on the stack.
  VekERawInfo* Clone() const override { return new InfoTestRawInfo(*this); }
  int32_t m_value;
};

const char* InfoTestSoftware() { return "Tavrin 1.0"; }

class ImageInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { VekEHostServices::SetSoftwareNameFunc(InfoTestSoftware); }
  // The name function is set through a static call, so it outlives a test; clearing it stops the
  // name from reaching tests outside this fixture.
  void TearDown() override { VekEHostServices::SetSoftwareNameFunc(nullptr); }
};

TEST_F(ImageInfoTest, Defaults) {
  VekEImageInfo info;
  EXPECT_EQ(info.GetObjectType(), 0);
  EXPECT_EQ(info.GetPixelFormatII(), -2);
  EXPECT_EQ(info.GetJpegQualityType(), 1);
  EXPECT_EQ(info.GetJpegQualityValue(), 95);
  EXPECT_EQ(info.GetOrientation(), 1);
  EXPECT_EQ(info.GetThumbnailOrientation(), 1);
  EXPECT_EQ(info.GetRawOrientation(), 1);
  EXPECT_EQ(info.GetOrientationForWrite(), 1);
  EXPECT_EQ(info.GetFilteredRotate(), 1);
  EXPECT_EQ(info.GetColorSpace(), -1);
  EXPECT_EQ(info.GetOutputDpi(), -1);
  EXPECT_DOUBLE_EQ(info.GetSensorSize(), 21.6);
  EXPECT_DOUBLE_EQ(info.GetFocalLength(), 35.0);
  EXPECT_DOUBLE_EQ(info.GetFocalLength35(), 35.0);
  EXPECT_STREQ(info.GetSoftwareName(), "Tavrin 1.0");
  EXPECT_EQ(info.GetDateTimeOriginal(), nullptr);
  EXPECT_EQ(info.GetICCProfile(), nullptr);
  EXPECT_EQ(info.GetTiffExif(), nullptr);
  EXPECT_EQ(info.GetRawInfo(), nullptr);
  double a = 0, b = 0;
  EXPECT_EQ(info.GetDevelopWB(&a, nullptr), 0);
  EXPECT_EQ(info.GetDevelopWB(nullptr, &b), 0);
  EXPECT_DOUBLE_EQ(a, 1.0);
  EXPECT_DOUBLE_EQ(b, 1.0);
  // A negative argument asks for the stored curve, here still empty. The result is a valid pointer
  // even then, so callers test the count and not the pointer.
  EXPECT_EQ(info.GetDistortion(-1)->GetCount(), 0);

  // The function must be gone before the second record is constructed, because a new record takes
  // its software name from it.
  VekEHostServices::SetSoftwareNameFunc(nullptr);
  VekEImageInfo bare;
  EXPECT_EQ(bare.GetSoftwareName(), nullptr);
}

TEST_F(ImageInfoTest, JpegQualityValues) {
  const struct {
    int32_t value;
    int16_t status;
  } cases[] = {{101, -1}, {-1, -1}, {0, 0}, {100, 0}, {50, 0}};
  for (const auto& c : cases) {
    VekEImageInfo info;
    VEKBHJQUALITY q{};
    // Mode 2 and quality -1 differ from the defaults 1 and 95, so a refused value shows by leaving
    // both alone: 101 answers -1 and the type stays 2. An accepted 50 switches the type to 1 and
    // stores 50. For the value -1 only the status and the type can tell refusal from acceptance.
    q.mode = 2;
    q.quality = -1;
    info.SetJpegQuality(q);
    EXPECT_EQ(info.SetJpegQualityValue(c.value), c.status) << c.value;
    EXPECT_EQ(info.GetJpegQualityType(), c.status == 0 ? 1 : 2) << c.value;
    EXPECT_EQ(info.GetJpegQualityValue(), c.status == 0 ? c.value : -1) << c.value;
  }
}

TEST_F(ImageInfoTest, DistortionCurves) {
  VekEImageInfo info;
  const struct {
    double x, atOne;
  } cases[] = {{0.5, 0.0}, {0.0, -0.2}, {1.0, 0.2}};
  for (const auto& c : cases) {
    const VekZCnvPolyLine* curve = info.GetDistortion(c.x);
    ASSERT_EQ(curve->GetCount(), 10);
    // The end value follows 0.4 * (x - 0.5) at the three points tested, and the curve grows with
    // the square of t. For x = 1.0 the last point is 0.2 and the one at t = 0.5 is 0.2 * 0.25 =
    // 0.05.
    EXPECT_NEAR(curve->GetPoints()[9].y, c.atOne, 1e-12);
    EXPECT_NEAR(curve->GetPoints()[4].y, c.atOne * 0.25, 1e-12);  // t = 0.5
  }
  // Asking for computed curves has not filled the stored one.
  EXPECT_EQ(info.GetDistortion(-1)->GetCount(), 0);
  const _VEKZVECTOR2 points[] = {{1, 1}, {0, 0}};
  VekZCnvPolyLine stored;
  stored.SetPoint(points, 2, 0);
  info.SetDistortion(&stored);
  EXPECT_EQ(info.GetDistortion(-1)->GetPoints()[0].x, 1);  // not re-sorted
  info.SetDistortion(nullptr);
  EXPECT_EQ(info.GetDistortion(-1)->GetCount(), 0);
}

TEST_F(ImageInfoTest, SoftwareAndDateTexts) {
  VekEImageInfo info;
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would leave the list's type undeducible.
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    info.SetSoftwareName("x");
    info.SetSoftwareName(empty);
    // The host function is still installed here, so a cleared name stays null and the getter does
    // not fall back to the function.
    EXPECT_EQ(info.GetSoftwareName(), nullptr);
  }
  info.SetDateTimeOriginal("2026:12:14 01:00:00");
  EXPECT_STREQ(info.GetDateTimeOriginal(), "2026:12:14 01:00:00");
  info.SetSoftwareName("other");
  info.SetPixelFormatII(29);
  info.SetJpegQualityValue(10);
  info.SetOrientation(6);
  // Reset fetches the software name from the host again and restores the pixel format and JPEG
  // quality, but it is not a full return to the constructed state.
  EXPECT_EQ(info.Reset(), 0);
  EXPECT_STREQ(info.GetSoftwareName(), "Tavrin 1.0");
  EXPECT_EQ(info.GetPixelFormatII(), -2);
  EXPECT_EQ(info.GetJpegQualityValue(), 95);
  EXPECT_EQ(info.GetOrientation(), 6);  // kept
}

TEST_F(ImageInfoTest, DupSharesRawInfoAndCopiesTheRest) {
  VekEImageInfo info;
  InfoTestRawInfo raw(42);
  ASSERT_EQ(info.SetRawInfo(&raw), 0);
  VekERawInfo* held = info.GetRawInfo();
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, &raw);
  // The count of 1 is the record's own reference to its clone. The checks below follow this one
  // object as further records come to share it.
  EXPECT_EQ(held->GetRefCount(), 1);
  VekZTiffExif exif;
  info.SetTiffExif(&exif);
  unsigned char icc[] = {1, 2, 3, 4};
  VekZBuffer<unsigned char> iccBuffer;
  std::memcpy(iccBuffer.Alloc(4), icc, 4);
  info.SetICCProfile(&iccBuffer);
  info.SetColorSpace(1);
  info.SetOrientationForWrite(8);
  info.SetFilteredShading(1);

  // The container takes over the reference that Dup returns and adds none, so the copy's own count
  // is still 1 below.
  VekZObjContainer<VekEImageInfo> copy(info.Dup());
  const VekEImageInfo* dup = static_cast<const VekEImageInfo*>(copy.PeekContents());
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->GetRawInfo(), held);
  EXPECT_EQ(held->GetRefCount(), 2);
  EXPECT_EQ(static_cast<InfoTestRawInfo*>(dup->GetRawInfo())->m_value, 42);
  ASSERT_NE(dup->GetConstTiffExif(), nullptr);
  EXPECT_NE(dup->GetConstTiffExif(), info.GetConstTiffExif());
  ASSERT_NE(dup->GetICCProfile(), nullptr);
  // Different addresses with equal bytes show a deep copy: changing the profile of one record
  // cannot alter the other's.
  EXPECT_NE(dup->GetICCProfile()->GetPtr(), info.GetICCProfile()->GetPtr());
  EXPECT_EQ(std::memcmp(dup->GetICCProfile()->GetPtr(), icc, 4), 0);
  EXPECT_EQ(dup->GetColorSpace(), 1);
  EXPECT_EQ(dup->GetOrientationForWrite(), 8);
  EXPECT_EQ(dup->IsFilteredShading(), 1);
  EXPECT_EQ(dup->GetRefCount(), 1);

  VekEImageInfo assigned;
  assigned = info;
  EXPECT_EQ(assigned.GetRawInfo(), held);
  EXPECT_EQ(held->GetRefCount(), 3);
  EXPECT_EQ(assigned.GetColorSpace(), 1);
  // The alias makes this a self-assignment that compilers do not warn about.
  const VekEImageInfo& same = assigned;
  assigned = same;  // self-assignment leaves the record unchanged
  EXPECT_EQ(assigned.GetColorSpace(), 1);
  assigned.SetRawInfo(nullptr);
  // Dropping the raw information gives back one reference, from 3 to 2; the source record and its
  // duplicate still hold theirs.
  EXPECT_EQ(held->GetRefCount(), 2);
  info.SetICCProfile(nullptr);
  EXPECT_EQ(info.GetICCProfile(), nullptr);
}

// Two threads copying one record at once share its raw information; the count comes back.
TEST_F(ImageInfoTest, ConcurrentCopiesShareRawInfo) {
  VekEImageInfo info;
  InfoTestRawInfo raw(1);
  info.SetRawInfo(&raw);
  auto copies = [&] {
    for (int i = 0; i < 2000; ++i) {
      // Each pass takes a reference and gives it back when the copy goes out of scope. An
      // unsynchronised count could lose an update among the 4000 passes and end at something other
      // than 1.
      VekEImageInfo copy(info);
      if (copy.GetRawInfo() != info.GetRawInfo()) ADD_FAILURE();
    }
  };
  std::thread t1(copies), t2(copies);
  // Both joins must come before the count is read, since a copy still alive would raise it, and
  // before the record captured by reference is destroyed.
  t1.join();
  t2.join();
  EXPECT_EQ(info.GetRawInfo()->GetRefCount(), 1);
}

TEST_F(ImageInfoTest, ModifyTiffExifForWrite) {
  VekEImageInfo info;
  EXPECT_EQ(info.ModifyTiffExifForWrite(nullptr), -1);
  info.SetDateTimeOriginal("2026:12:14 01:02:03");
  info.SetOrientationForWrite(6);
  VekZTiffExif exif;
  ASSERT_EQ(exif.GetIFDCount(), 0);
  // An empty container gets its first IFD from this call, and the values are then read back from
  // index 0.
  EXPECT_EQ(info.ModifyTiffExifForWrite(&exif), 0);
  ASSERT_EQ(exif.GetIFDCount(), 1);
  EXPECT_STREQ(static_cast<const char*>(exif.GetSoftware(0)), "Tavrin 1.0");
  EXPECT_STREQ(static_cast<const char*>(exif.GetDateTime(0)), "2026:12:14 01:02:03");
  EXPECT_EQ(exif.GetOrientation(0), 6);

  info.SetSoftwareName(nullptr);
  // Writing again into the same container with no name removes the Software tag (305) left by the
  // first write, so the search must fail.
  EXPECT_EQ(info.ModifyTiffExifForWrite(&exif), 0);
  VekZTiffExifTag tag;
  int32_t position = 0;
  EXPECT_NE(exif.SearchTag(&tag, 0, 305, &position), 0);

  VekZObjContainer<VekZTiffExif> holder;
  EXPECT_EQ(info.CreateTiffExifForWrite(&holder), -1);  // no Exif copy
  EXPECT_EQ(holder.PeekContents(), nullptr);
  info.SetTiffExif(&exif);
  EXPECT_EQ(info.CreateTiffExifForWrite(&holder), 0);
  ASSERT_NE(holder.PeekContents(), nullptr);
  EXPECT_NE(holder.PeekContents(), info.GetTiffExif());
}

TEST_F(ImageInfoTest, MakeUpImageInfoFromExif) {
  VekZTiffExif exif;
  VekEImageInfo writer;
  writer.SetOrientationForWrite(6);
  writer.ModifyTiffExifForWrite(&exif);

  VekEImageInfo info;
  info.SetTiffExif(&exif);
  EXPECT_EQ(info.MakeUpImageInfo(), 0);
  EXPECT_EQ(info.GetOrientation(), 6);
  EXPECT_EQ(info.GetThumbnailOrientation(), 6);

  // An invalid orientation keeps the record's; a colour space already set is kept.
  VekZTiffExif bad;
  writer.SetOrientationForWrite(9);
  writer.ModifyTiffExifForWrite(&bad);
  VekEImageInfo kept;
  // Orientation 3 is not the default 1, so the check can tell a kept value from one that was
  // reset; the container's 9 lies outside the Exif range of 1 to 8.
  kept.SetOrientation(3);
  kept.SetColorSpace(1);
  kept.SetTiffExif(&bad);
  EXPECT_EQ(kept.MakeUpImageInfo(), 0);
  EXPECT_EQ(kept.GetOrientation(), 3);
  EXPECT_EQ(kept.GetColorSpace(), 1);

  VekEImageInfo none;
  // Without Exif data there is nothing to read, and that counts as success.
  EXPECT_EQ(none.MakeUpImageInfo(), 0);
}

// A maker note that records a lens-distortion curve, under the code of the class that does.
class DistortionExifForTests : public VekZTiffExif {
 public:
  using VekZTiffExif::operator=;
  explicit DistortionExifForTests(int32_t type) : m_Type(type) {}
  // A copy made through Dup keeps the type code and the GetDistortion override; without this
  // override it would be a plain container and the curve would be lost.
  VekZTiffExif* Dup() const override { return new DistortionExifForTests(*this); }
  int32_t GetObjectType() const override { return m_Type; }
  int16_t GetDistortion(VekZCnvPolyLine* curve) const override {
    const _VEKZVECTOR2 points[3] = {{0.0, 0.0}, {0.5, 0.01}, {1.0, 0.03}};
    return curve->SetPoint(points, 3, 0);
  }

 private:
  int32_t m_Type;
};

TEST_F(ImageInfoTest, MakeUpImageInfoTakesTheDistortionCurveOfItsMakerNote) {
  // The same curve is offered under both type codes, so only the code decides whether it is taken:
  // three points ending at 0.03 under the first, an empty stored curve under the second.
  for (const int32_t type : {int32_t{VekZTiffExif::OBJTYPE_OLYMPUS}, int32_t{VekZTiffExif::OBJTYPE_WITHMAKERNOTE}}) {
    DistortionExifForTests exif(type);
    VekEImageInfo info;
    info.SetTiffExif(&exif);
    EXPECT_EQ(info.MakeUpImageInfo(), 0);
    const VekZCnvPolyLine* curve = info.GetDistortion(-1.0);
    if (type == VekZTiffExif::OBJTYPE_OLYMPUS) {
      ASSERT_EQ(curve->GetCount(), 3);
      EXPECT_DOUBLE_EQ(curve->GetPoints()[2].y, 0.03);
    } else {
      EXPECT_EQ(curve->GetCount(), 0) << "only the class that records a curve is asked";
    }
  }
  // A plain container records none: the record keeps its curve.
  VekZTiffExif plain;
  VekEImageInfo info;
  const _VEKZVECTOR2 kept[2] = {{0.0, 0.0}, {1.0, 0.5}};
  VekZCnvPolyLine keptCurve;
  keptCurve.SetPoint(kept, 2, 0);
  info.SetDistortion(&keptCurve);
  info.SetTiffExif(&plain);
  EXPECT_EQ(info.MakeUpImageInfo(), 0);
  EXPECT_EQ(info.GetDistortion(-1.0)->GetCount(), 2);
}

}  // namespace
