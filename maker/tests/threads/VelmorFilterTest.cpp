// The maker facade's post-develop filters and grey-point white balance on developed images
// of the generator's VRW file: what each group of the filter parameter does, that refused
// parameters and every filter leave the developed image's pixels as they were, and the grey
// sample's limits on a neutral development.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MakerLibraryTest.h"

#include "TestSkip.h"
#include "VekEDevelopISManager.h"
#include "VekEISFilterYCbCr.h"
#include "VekEImageInfo.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorFilterParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekYPathSpec.h"
#include "VekZColorProfile.h"
#include "VekZRect.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifTag.h"

namespace {

// The pixels of a server's valid rectangle, line after line, as bytes.
std::vector<uint8_t> FilterTestPixels(VekEImageServer* server) {
  const VekZRect valid = server->GetImageValidRect();
  const size_t lineBytes = static_cast<size_t>(valid.Width()) * static_cast<size_t>(server->GetPixelBytes());
  std::vector<uint8_t> pixels(lineBytes * static_cast<size_t>(valid.Height()));
  // An open that fails gives an empty vector, and no close follows. Once the read is open, the
  // loop has no early return, so the close is reached even when a line fails.
  if (server->OpenSequentialRead(&valid, nullptr) != 0) return {};
  for (int64_t y = 0; y < valid.Height(); ++y)
    if (server->GetLine(pixels.data() + static_cast<size_t>(y) * lineBytes) != 0) pixels.clear();
  server->CloseSequentialRead();
  return pixels;
}

// The object type is checked before the static_cast, because a server can also carry a plain
// VekEImageInfo, for which the cast would be wrong. Null comes back for a null server, no
// information or another type. Callers use the pointer in place and never free it.
VekEVelmorImageInfo* FilterTestRecord(VekEImageServer* server) {
  VekEImageInfo* info = server != nullptr ? server->GetImageInfoPtr() : nullptr;
  if (info == nullptr || info->GetObjectType() != VekEVelmorImageInfo::kObjectType) return nullptr;
  return static_cast<VekEVelmorImageInfo*>(info);
}

// Each test develops the shot itself through Develop. SetUp only prepares the library, the file
// and m_Path.
class VelmorFilter : public MakerLibraryTest {
 protected:
  VelmorFilter() : MakerLibraryTest("tavrin-maker-filter") {}

  void SetUp() override {
    TAVRIN_REQUIRE_NOTHING_MISSING(access("/usr/bin/python3", X_OK) != 0
                                       ? "/usr/bin/python3 is absent (Debian package python3)"
                                       : "");
    // The base set-up comes before m_Root is used for the file's path.
    MakerLibraryTest::SetUp();
    const std::string file = m_Root + "/shot.vrw";
    // The frame is larger than a small fixture needs because the grey-point test asks for a valid
    // width of at least 300, so that samples 256 and 257 wide both fit inside the image.
    const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                                "/tools/fixtures/make_vrw.py' --out '" + file +
                                "' --width 320 --height 240 >/dev/null 2>&1";
    // A generator that fails ends the set-up with a fatal failure, and GoogleTest then does not
    // run the test body.
    ASSERT_EQ(0, std::system(command.c_str()));
    m_Path.Set(file.c_str());
  }

  // The shot developed into format, its manager kept in m_Manager.
  std::unique_ptr<VekEImageServerTccb> Develop(VekEImageTypeDefine::_PIXEL_FORMAT format) {
    VekEVelmorDevelopParameter settings;
    // The caller owns the image returned. The manager that made it comes back through m_Manager,
    // which GreyPointOnANeutralDevelopment samples and develops from again.
    return std::unique_ptr<VekEImageServerTccb>(VekEVelmor::ReadVRW2(&m_Path, &settings, 0, 1, format, 1, 0, nullptr,
                                                                     nullptr, 0, nullptr, &m_Manager, nullptr));
  }

  VekYPathSpecA m_Path;
  // As a fixture member it outlives the images held in a test body's local variables.
  VekZObjContainer<VekEDevelopISManager> m_Manager;
};

// The order of the fields matters, since the case tables fill them by position: {0, {}, 1, 0, 2}
// is no resize, an empty rectangle, rotate group on, angle 0, mirror 2. Fields left out keep their
// defaults, so {} has every group off.
struct FilterGroups {
  unsigned char resize = 0;
  VekZRect rect;
  unsigned char rotate = 0;
  // The angle is in degrees. Mirror 1 turns the image upside down and 2 swaps left and right, and
  // both count only when rotate is set.
  int32_t angle = 0, mirror = 0;
  unsigned char ycbcr = 0;
  // Steps, not degrees or offsets: the tests use -4 to 4 as valid values and expect 5 and -5 to be
  // refused.
  int32_t hue = 0, tune = 0;
};

// The values are handed over even when their group is off. That is how "mirror without its group"
// can show that mode 2 has no effect while rotate is 0.
VekEVelmorFilterParameter FilterParam(const FilterGroups& g) {
  VekEVelmorFilterParameter p;
  p.SetReSize(g.resize, g.rect);
  p.SetRotateMirror(g.rotate, g.angle, g.mirror);
  p.SetYCbCr(g.ycbcr, g.hue, g.tune);
  return p;
}

// Geometry: sizes, turns and mirrors against the plain pass (all groups off), and the size
// recorded in the new image's record.
TEST_F(VelmorFilter, ResizeRotateAndMirrorAgainstThePlainPass) {
  std::unique_ptr<VekEImageServerTccb> src = Develop(VekEImageTypeDefine::PF_32);
  ASSERT_NE(nullptr, src);
  const std::vector<uint8_t> before = FilterTestPixels(src.get());
  ASSERT_FALSE(before.empty());
  const VekZRect valid = src->GetImageValidRect();
  const int32_t w = static_cast<int32_t>(valid.Width()), h = static_cast<int32_t>(valid.Height());

  // The pixel reference is the filter's own pass with nothing switched on, not the source, so
  // whatever the pass itself does to pixels is on both sides of the comparison.
  std::unique_ptr<VekEImageServerTccb> plain(VekEVelmor::Filter(src.get(), FilterParam({}), 0));
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ(w, plain->GetImageValidRect().Width());
  EXPECT_EQ(h, plain->GetImageValidRect().Height());
  EXPECT_EQ(src->GetPixelFormat(), plain->GetPixelFormat());
  const std::vector<uint8_t> p = FilterTestPixels(plain.get());
  ASSERT_EQ(before.size(), p.size());
  // Samples are found by byte, at 4 bytes a pixel: with w = 300, pixel (2, 1) starts at (300 + 2)
  // * 4 = 1208.
  auto at = [&](int32_t x, int32_t y, int32_t c) { return p[(static_cast<size_t>(y) * w + x) * 4 + c]; };

  // kSwapped and kSized are checked by size alone; the other kinds are also compared pixel by
  // pixel.
  enum Expect { kSame, kMirrorLR, kMirrorUD, kHalfTurn, kSwapped, kSized };
  // The first case moves the target rectangle by 5 in both directions but keeps its size, so it
  // shows that only the size of the rectangle counts. The mode 3 case adds 180 degrees, so an
  // added mirror would show as a difference from the plain half turn.
  const struct {
    const char* name;
    FilterGroups groups;
    Expect expect;
  } cases[] = {
      {"resize to the same size", {1, VekZRect(5, 5, 5 + w, 5 + h)}, kSame},
      {"mirror without its group", {0, {}, 0, 0, 2}, kSame},
      {"left-right", {0, {}, 1, 0, 2}, kMirrorLR},
      {"upside-down", {0, {}, 1, 0, 1}, kMirrorUD},
      {"mode 3 is no mirror", {0, {}, 1, 180, 3}, kHalfTurn},
      {"quarter turn", {0, {}, 1, 90, 0}, kSwapped},
      {"half size", {1, VekZRect(0, 0, w / 2, h / 2)}, kSized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VekEImageServerTccb> out(VekEVelmor::Filter(src.get(), FilterParam(c.groups), 0));
    ASSERT_NE(nullptr, out);
    const VekZRect r = out->GetImageValidRect();
    ASSERT_NE(nullptr, FilterTestRecord(out.get()));
    EXPECT_EQ(r.Width(), FilterTestRecord(out.get())->GetImageSize().Width());
    EXPECT_EQ(r.Height(), FilterTestRecord(out.get())->GetImageSize().Height());
    // Only the exchanged width and height are checked here, so a turn in either direction passes.
    if (c.expect == kSwapped) {
      EXPECT_EQ(h, r.Width());
      EXPECT_EQ(w, r.Height());
      continue;
    }
    if (c.expect == kSized) {
      EXPECT_EQ(w / 2, r.Width());
      EXPECT_EQ(h / 2, r.Height());
      continue;
    }
    // These must hold before the pixel loop, which indexes the output with w and h.
    ASSERT_EQ(w, r.Width());
    ASSERT_EQ(h, r.Height());
    const std::vector<uint8_t> q = FilterTestPixels(out.get());
    ASSERT_EQ(p.size(), q.size());
    // Differences are counted and reported once, rather than as a failure for every sample.
    int mismatches = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t ch = 0; ch < 3; ++ch) {
          // The output pixel is traced back to its origin in the plain pass: with w = 300, x = 0
          // comes from 299 in a left-right mirror. A half turn reverses both axes. The fourth byte
          // of a pixel is not compared.
          const int32_t sx = c.expect == kMirrorLR || c.expect == kHalfTurn ? w - 1 - x : x;
          const int32_t sy = c.expect == kMirrorUD || c.expect == kHalfTurn ? h - 1 - y : y;
          mismatches += q[(static_cast<size_t>(y) * w + x) * 4 + ch] != at(sx, sy, ch);
        }
    EXPECT_EQ(0, mismatches);
  }
  EXPECT_EQ(before, FilterTestPixels(src.get()));
}

// Each step pair equals the YCbCr stage set from the tables (hue in degrees as radians,
// the two offsets x 255 / 1024) followed by the plain pass; the steps are recorded in the
// source's record and the new image's.
TEST_F(VelmorFilter, YCbCrStepsFollowTheTables) {
  std::unique_ptr<VekEImageServerTccb> src = Develop(VekEImageTypeDefine::PF_32);
  ASSERT_NE(nullptr, src);
  const std::vector<uint8_t> before = FilterTestPixels(src.get());
  // A hue step is 5 degrees, so -4 gives -20. The two offsets are not symmetric about zero: tune
  // -4 gives 36 and -12, while tune 4 gives -40 and 32.
  const struct {
    int32_t hue, tune;
    double degrees, cb, cr;
  } cases[] = {{-4, 4, -20, -40, 32}, {2, -1, 10, 9, -3}, {4, -4, 20, 36, -12}, {0, 0, 0, 0, 0}};
  std::unique_ptr<VekEImageServerTccb> plain(VekEVelmor::Filter(src.get(), FilterParam({}), 0));
  ASSERT_NE(nullptr, plain);
  const std::vector<uint8_t> plainPixels = FilterTestPixels(plain.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hue << " " << c.tune);
    FilterGroups g;
    g.ycbcr = 1, g.hue = c.hue, g.tune = c.tune;
    std::unique_ptr<VekEImageServerTccb> out(VekEVelmor::Filter(src.get(), FilterParam(g), 0));
    ASSERT_NE(nullptr, out);
    ASSERT_NE(nullptr, FilterTestRecord(src.get()));
    // The filter writes the steps into the source's record too, so src carries the values of the
    // latest case while its pixels stay the same.
    EXPECT_EQ(c.hue, FilterTestRecord(src.get())->GetDevelopYCbCr_Hue());
    EXPECT_EQ(c.tune, FilterTestRecord(src.get())->GetDevelopYCbCr_TuneColor());
    EXPECT_EQ(c.hue, FilterTestRecord(out.get())->GetDevelopYCbCr_Hue());
    EXPECT_EQ(c.tune, FilterTestRecord(out.get())->GetDevelopYCbCr_TuneColor());

    VekEISFilterYCbCr stage;
    ASSERT_EQ(0, stage.SetSrc(src.get()));
    // The table's fields are doubles, so nothing is cut off in the division: 36 * 255 / 1024 is
    // about 8.96, and -20 degrees is about -0.349 radians.
    stage.SetParam(c.degrees * M_PI / 180, c.cb * 255 / 1024, c.cr * 255 / 1024);
    VekEImageServerTccb tuned;
    const VekZRect valid = src->GetImageValidRect();
    ASSERT_EQ(0, tuned.SetIS(&stage, &valid, 1, nullptr, 0, 1, 0));
    // The stage loses its source before the model is made, so tuned must already hold the finished
    // pixels by then.
    stage.SetSrc(nullptr);
    // The model takes the plain pass as well, because the filter's output went through that pass
    // after its colour step.
    std::unique_ptr<VekEImageServerTccb> model(VekEVelmor::Filter(&tuned, FilterParam({}), 0));
    ASSERT_NE(nullptr, model);
    const std::vector<uint8_t> pixels = FilterTestPixels(out.get());
    EXPECT_EQ(FilterTestPixels(model.get()), pixels);
    // Only the pair 0, 0 may equal the plain pass. Without this, steps that had no effect in both
    // the filter and the stage would go unnoticed.
    EXPECT_EQ(c.hue == 0 && c.tune == 0, pixels == plainPixels);
  }
  EXPECT_EQ(before, FilterTestPixels(src.get()));
}

// Parameters the filter cannot take give no image and change nothing in the source.
TEST_F(VelmorFilter, RefusedParametersGiveNoImage) {
  std::unique_ptr<VekEImageServerTccb> src = Develop(VekEImageTypeDefine::PF_32);
  ASSERT_NE(nullptr, src);
  VekEVelmorImageInfo* record = FilterTestRecord(src.get());
  ASSERT_NE(nullptr, record);
  // An accepted call overwrites these two values. Setting them to 1 and -1, which no case below
  // uses, reveals a refused call that wrote its steps, or zeros, before giving up.
  record->SetDevelopYCbCr_Hue(1);
  record->SetDevelopYCbCr_TuneColor(-1);
  const std::vector<uint8_t> before = FilterTestPixels(src.get());
  // Rectangles are left, top, right, bottom: (10, 10, 10, 40) has width 0 and (10, 40, 50, 10) has
  // height -30. The whole coordinate range is 4294967295 wide, which a signed 32-bit subtraction
  // cannot hold, and INT32_MIN has no positive counterpart in 32 bits.
  const struct {
    const char* name;
    FilterGroups groups;
  } cases[] = {
      {"hue step 5", {0, {}, 0, 0, 0, 1, 5, 0}},
      {"hue step -5", {0, {}, 0, 0, 0, 1, -5, 0}},
      {"tune step 5", {0, {}, 0, 0, 0, 1, 0, 5}},
      {"tune step INT32_MIN", {0, {}, 0, 0, 0, 1, 0, INT32_MIN}},
      {"empty target", {1, VekZRect(10, 10, 10, 40)}},
      {"upside-down target", {1, VekZRect(10, 40, 50, 10)}},
      {"target wider than a writer takes", {1, VekZRect(0, 0, 70000, 10)}},
      {"target of the whole coordinate range", {1, VekZRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)}},
      {"angle 45", {0, {}, 1, 45, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, VekEVelmor::Filter(src.get(), FilterParam(c.groups), 1));
    EXPECT_EQ(1, record->GetDevelopYCbCr_Hue());
    EXPECT_EQ(-1, record->GetDevelopYCbCr_TuneColor());
  }
  EXPECT_EQ(nullptr, VekEVelmor::Filter(nullptr, FilterParam({}), 0));
  EXPECT_EQ(nullptr, VekEVelmor::FilterAutoCorrect(nullptr, 1));
  EXPECT_EQ(before, FilterTestPixels(src.get()));
}

// The gamma flag's substitution of the record's profile is undone.
TEST_F(VelmorFilter, TheGammaFlagLeavesTheRecordsProfile) {
  std::unique_ptr<VekEImageServerTccb> src = Develop(VekEImageTypeDefine::PF_32);
  ASSERT_NE(nullptr, src);
  VekEVelmorImageInfo* record = FilterTestRecord(src.get());
  ASSERT_NE(nullptr, record);
  ASSERT_NE(nullptr, record->GetProfile());
  // A copy is needed: the record's own profile is the object the filter may swap, so a pointer
  // kept from before could not show a change.
  const VekZColorProfile kept(*record->GetProfile());
  FilterGroups g;
  g.rotate = 1, g.angle = 90;
  std::unique_ptr<VekEImageServerTccb> out(VekEVelmor::Filter(src.get(), FilterParam(g), 1));
  ASSERT_NE(nullptr, out);
  ASSERT_NE(nullptr, record->GetProfile());
  EXPECT_EQ(kept.m_Gamma, record->GetProfile()->m_Gamma);
  EXPECT_TRUE(kept.GetCacheManKey(1) == record->GetProfile()->GetCacheManKey(1));
}

// The automatic correction: the 8-bit way and the chain way, normal and strong; the new
// image is marked and labelled sRGB; a source without the maker's record is corrected too.
TEST_F(VelmorFilter, AutoCorrectBothWays) {
  // The pixel format selects the way taken: PF_32 the 8-bit one and PF_64 the chain.
  for (VekEImageTypeDefine::_PIXEL_FORMAT format : {VekEImageTypeDefine::PF_32, VekEImageTypeDefine::PF_64}) {
    SCOPED_TRACE(format);
    std::unique_ptr<VekEImageServerTccb> src = Develop(format);
    ASSERT_NE(nullptr, src);
    const std::vector<uint8_t> before = FilterTestPixels(src.get());
    for (int32_t strong : {0, 1}) {
      SCOPED_TRACE(strong);
      std::unique_ptr<VekEImageServerTccb> out(VekEVelmor::FilterAutoCorrect(src.get(), strong));
      ASSERT_NE(nullptr, out);
      EXPECT_EQ(src->GetImageValidRect().Width(), out->GetImageValidRect().Width());
      EXPECT_EQ(src->GetImageValidRect().Height(), out->GetImageValidRect().Height());
      EXPECT_EQ(format, out->GetPixelFormat());
      ASSERT_NE(nullptr, FilterTestRecord(out.get()));
      EXPECT_EQ(1, FilterTestRecord(out.get())->GetFilteredAutoCorrect());
      EXPECT_EQ(VekEImageTypeDefine::CS_SRGB, FilterTestRecord(out.get())->GetColorSpace());
      // The mark belongs to the new image only, so the second round, with strong set, starts from
      // a source that is still unmarked.
      EXPECT_EQ(0, FilterTestRecord(src.get())->GetFilteredAutoCorrect());
    }
    EXPECT_EQ(before, FilterTestPixels(src.get()));

    VekEImageServerTccb plain;
    ASSERT_EQ(0, plain.SetIS(src.get(), nullptr, 1, nullptr, 0, 1, 0));
    VekEImageInfo info;
    plain.SetImageInfo(&info);
    // Confirms the precondition of the next call: plain has the developed pixels, but its
    // information is not of the maker's type.
    ASSERT_EQ(nullptr, FilterTestRecord(&plain));
    std::unique_ptr<VekEImageServerTccb> out(VekEVelmor::FilterAutoCorrect(&plain, 0));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(nullptr, FilterTestRecord(out.get()));
  }
}

// An Adobe RGB record loses its white point, primaries, YCbCr coefficients and gamma tags in
// the corrected image, which is sRGB; other colour spaces keep them. The source keeps its own.
TEST_F(VelmorFilter, AutoCorrectOfAnAdobeRGBRecordDropsItsChromaticityTags) {
  std::unique_ptr<VekEImageServerTccb> src = Develop(VekEImageTypeDefine::PF_32);
  ASSERT_NE(nullptr, src);
  VekEVelmorImageInfo* record = FilterTestRecord(src.get());
  ASSERT_NE(nullptr, record);
  VekZTiffExif* exif = record->GetTiffExif();
  ASSERT_NE(nullptr, exif);
  // The gamma tag goes into Exif directory 0, which has to exist first.
  ASSERT_GE(exif->GetExifIFDCount(), 1);
  // These are the TIFF tags for white point, primary chromaticities and YCbCr coefficients. The
  // value 1/3 is arbitrary, as only the presence of each tag is tested.
  for (uint16_t number : {318, 319, 529}) {
    VekZTiffExifTag tag;
    tag.SetRATIONAL(number, 1, 3);
    ASSERT_EQ(0, exif->InsertOrReplaceTag(tag, 0));
  }
  VekZTiffExifTag gamma;
  gamma.SetRATIONAL(42240, 22, 10);
  ASSERT_EQ(0, exif->InsertOrReplaceExifTag(gamma, 0));
  // Both searches return 0 when the tag is found. The flag chooses between the Exif directory and
  // the main one, where the other three tags are.
  auto present = [](VekZTiffExif* e, bool exifIFD, uint16_t number) {
    VekZTiffExifTag found;
    int32_t position = -1;
    return (exifIFD ? e->SearchExifTag(&found, 0, number, &position) : e->SearchTag(&found, 0, number, &position)) ==
           0;
  };
  // Both rounds use the same source, Adobe RGB first. The sRGB round can only find the tags if the
  // first one removed them from the new image alone, which the checks on exif confirm.
  for (int32_t space : {VekEImageTypeDefine::CS_ADOBERGB, VekEImageTypeDefine::CS_SRGB}) {
    SCOPED_TRACE(space);
    record->SetColorSpace(space);
    std::unique_ptr<VekEImageServerTccb> out(VekEVelmor::FilterAutoCorrect(src.get(), 0));
    ASSERT_NE(nullptr, out);
    VekEVelmorImageInfo* outRecord = FilterTestRecord(out.get());
    ASSERT_NE(nullptr, outRecord);
    ASSERT_NE(nullptr, outRecord->GetTiffExif());
    const bool kept = space != VekEImageTypeDefine::CS_ADOBERGB;
    for (uint16_t number : {318, 319, 529}) {
      EXPECT_EQ(kept, present(outRecord->GetTiffExif(), false, number)) << number;
      EXPECT_TRUE(present(exif, false, number)) << number;
    }
    EXPECT_EQ(kept, present(outRecord->GetTiffExif(), true, 42240));
    EXPECT_TRUE(present(exif, true, 42240));
  }
}

// The grey sample on a neutral development: its width limit after clipping, samples outside
// the image, and the held manager's own develop left alone.
TEST_F(VelmorFilter, GreyPointOnANeutralDevelopment) {
  std::unique_ptr<VekEImageServerTccb> src = Develop(VekEImageTypeDefine::PF_32);
  ASSERT_NE(nullptr, src);
  const VekZRect valid = src->GetImageValidRect();
  // With a width of 300, a 257-wide sample at the centre lies fully inside, so its refusal comes
  // from the width limit and not from clipping.
  ASSERT_GE(valid.Width(), 300);
  const VekZPoint centre(static_cast<int32_t>(valid.left + valid.Width() / 2),
                         static_cast<int32_t>(valid.top + valid.Height() / 2));
  // The limit applies after clipping: 300 wide around left + 50 runs from -100 to 200 relative to
  // the edge, leaves 200 and is accepted. The last width would become 16 if cut to 32 bits, and 16
  // is a valid width, so it must be refused at full size.
  const struct {
    const char* name;
    VekZPoint point;
    long width, height;
    int16_t status;
  } cases[] = {
      {"256 wide inside", centre, 256, 8, 0},
      {"257 wide inside", centre, 257, 8, -1},
      {"300 wide clipped to 200 by the left edge", VekZPoint(valid.left + 50, centre.y), 300, 4, 0},
      {"tall and narrow", centre, 4, 200, 0},
      {"wholly left of the image", VekZPoint(valid.left - 100, centre.y), 20, 20, -1},
      {"wholly below the image", VekZPoint(centre.x, valid.bottom + 100), 20, 20, -1},
      {"empty", centre, 0, 8, -1},
      {"negative", centre, -16, 8, -1},
      {"wider than 32 bits hold", centre, (1L << 32) + 16, 16, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No successful measurement gives -5, since results are above 0, so finding it afterwards
    // proves that a refused call left the outputs alone.
    double red = -5, blue = -5;
    EXPECT_EQ(c.status, VekEVelmor::GrayPointToWhiteBalance2(&m_Manager, 1, c.point, &red, &blue, c.width, c.height));
    if (c.status == 0) {
      EXPECT_GT(red, 0);
      EXPECT_LE(red, 9.9);
      EXPECT_GT(blue, 0);
      EXPECT_LE(blue, 9.9);
    } else {
      EXPECT_EQ(-5, red);
      EXPECT_EQ(-5, blue);
    }
  }
  // Either result may be left out by passing null.
  EXPECT_EQ(0, VekEVelmor::GrayPointToWhiteBalance2(&m_Manager, 1, centre, nullptr, nullptr, 16, 16));
  VekZObjContainer<VekEDevelopISManager> none;
  double red = -5;
  EXPECT_EQ(-1, VekEVelmor::GrayPointToWhiteBalance2(nullptr, 1, centre, &red, nullptr, 16, 16));
  EXPECT_EQ(-1, VekEVelmor::GrayPointToWhiteBalance2(&none, 1, centre, &red, nullptr, 16, 16));
  // Cut to 32 bits, this second argument would be 1, the value the accepted calls pass.
  EXPECT_EQ(-1, VekEVelmor::GrayPointToWhiteBalance2(&m_Manager, (1L << 32) + 1, centre, &red, nullptr, 16, 16));
  EXPECT_EQ(-5, red);

  // The held manager still develops as before.
  VekEVelmorDevelopParameter settings;
  // Develops from the manager that has just served all the samples, with default settings as in
  // Develop. Equal pixels show that no sample left its own settings behind in it.
  std::unique_ptr<VekEImageServerTccb> again(
      VekEVelmor::ReadVRW2IsMan(&m_Manager, &settings, nullptr, nullptr, 1, VekEImageTypeDefine::PF_32));
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(FilterTestPixels(src.get()), FilterTestPixels(again.get()));

  // On the developed image the library's measurement answers.
  double r1 = 0, b1 = 0, r2 = 0, b2 = 0;
  const int16_t s1 = VekEVelmor::GrayPointToWhiteBalance(src.get(), centre, &r1, &b1, 16, 16);
  const int16_t s2 = VekE::GrayPointToWhiteBalance(src.get(), centre, &r2, &b2, 16, 16);
  // The facade is expected to hand on the library's answer unchanged, so status and both values
  // are compared exactly, without a tolerance.
  EXPECT_EQ(s2, s1);
  EXPECT_EQ(r2, r1);
  EXPECT_EQ(b2, b1);
}

}  // namespace
