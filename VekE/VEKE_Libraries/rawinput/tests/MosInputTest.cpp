// The MOS input on generated files (tools/fixtures/make_makernotes.py mos --sensor): plain
// samples in both byte orders and lossless JPEG tiles against the generator's samples, lines
// of a compressed file only in order, colour addresses and model names by back and rotation,
// the embedded JPEG as sub image, refused formats and a decoder that cannot start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerMOS.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

// The generator's samples (make_makernotes.py: mos_sample).
uint16_t MosSample(int32_t x, int32_t y) { return static_cast<uint16_t>((x * 4099 + y * 257 + (x * y) % 31 * 1021) % 65536); }

// The storage is built over bytes_.data() and the input reads through that storage, so bytes_ must
// not change while an input is open.
class MosInput : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  }
  // GoogleTest runs TearDown even when SetUp or the body ended early, so input_ may still be null
  // here.
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  // Each call writes the same f.MOS and reads it back into memory, so the next call may overwrite
  // it. The generator's output is discarded; a failed run shows only as an empty vector, which
  // Open turns into -100.
  std::vector<unsigned char> Fixture(const std::string& arguments) {
    const std::string path = RawInputFixtureDir() + "/f.MOS";
    const std::string command = InputGeneratorCommand("make_makernotes.py", path, "mos " + arguments) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return tavrintest::ReadFileBytes(path);
  }
  // The old input is closed and destroyed before bytes_ is overwritten, because its storage was
  // given a pointer into that buffer. After -100 input_ is null, so a test has to assert the
  // result before it touches input_.
  int16_t Open(const std::vector<unsigned char>& bytes,
               VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    if (input_) input_->Close();
    input_.reset();
    if (bytes.empty()) return -100;
    bytes_ = bytes;
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerMOS>();
    return input_->Open(storage_.get(), format);
  }
  int16_t OpenFixture(const std::string& arguments,
                      VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    return Open(Fixture(arguments), format);
  }
  // Reads one line from column left to the right edge. The rectangle is one row high and the row
  // number travels separately, so with left 2 on a 40-column image out holds 38 samples and out[0]
  // is column 2.
  int16_t Line(int32_t line, std::vector<uint16_t>* out, int32_t left = 0) {
    const VekZRect image = input_->GetImageRect();
    out->assign(static_cast<size_t>(image.right - left), 0);
    return input_->GetLineInternal(storage_.get(), out->data(), VekEImageTypeDefine::_PIXEL_FORMAT(17), image,
                                   VekZRect(left, 0, image.right, 1), {}, {}, line);
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerMOS> input_;
};

TEST_F(MosInput, WholeImagesEqualTheSamples) {
  const struct {
    const char* arguments;
    int32_t width, height;
    bool compressed;
  } cases[] = {
      {"--sensor 40x8", 40, 8, false},
      {"--sensor 17x5 --little", 17, 5, false},
      {"--sensor 40x8 --lossless", 40, 8, true},
      {"--sensor 24x7 --lossless --little", 24, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(OpenFixture(c.arguments, VekEImageTypeDefine::_PIXEL_FORMAT(16)), 0);
    EXPECT_EQ(static_cast<int32_t>(input_->GetPixelFormat()), 17);
    // The reported maximum does not bound these samples: column 15 of row 0 is 15 * 4099 = 61485,
    // and column 16 wraps to 65584 - 65536 = 48. The comparison below expects them unclipped.
    EXPECT_EQ(input_->GetPixelMaxValue().g, 8191);
    EXPECT_EQ(input_->IsOverheadPartialGet(), c.compressed);
    const VekZRect valid = input_->GetImageValidRect();
    EXPECT_EQ(valid.right, c.width);
    EXPECT_EQ(valid.bottom, c.height);
    ASSERT_EQ(input_->GetImageRect().right, c.width);
    ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
    std::vector<uint16_t> row(static_cast<size_t>(c.width));
    // Counts every mismatch but prints only the first five, since differ++ is reached only for a
    // differing sample.
    int differ = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      ASSERT_EQ(input_->GetLine(row.data()), 0) << y;
      for (int32_t x = 0; x < c.width; ++x)
        if (row[x] != MosSample(x, y) && differ++ < 5)
          ADD_FAILURE() << x << "," << y << ": " << row[x] << " for " << MosSample(x, y);
    }
    input_->CloseSequentialRead();
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(MosInput, CompressedLinesOnlyInOrder) {
  ASSERT_EQ(OpenFixture("--sensor 40x8 --lossless"), 0);
  std::vector<uint16_t> row;
  EXPECT_EQ(Line(0, &row), -3);  // no decoder outside a sequential read
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -4);
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -4) << "the decoder stays until the read is closed";
  input_->CloseSequentialRead();
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  for (int32_t y = 0; y < 3; ++y) {
    // The line number doubles as the left column, so row[x - y] is column x.
    ASSERT_EQ(Line(y, &row, y), 0) << y;
    for (int32_t x = y; x < 40; ++x) EXPECT_EQ(row[static_cast<size_t>(x - y)], MosSample(x, y)) << x << "," << y;
  }
  ASSERT_EQ(Line(5, &row), 0);  // lines 3 and 4 skipped
  EXPECT_EQ(row[7], MosSample(7, 5));
  EXPECT_EQ(Line(3, &row), -1);
  input_->CloseSequentialRead();
  std::vector<uint16_t> none;
  // With the read closed a real buffer got -3 at the start of this test; a null buffer in the same
  // state gets -2.
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), nullptr, VekEImageTypeDefine::_PIXEL_FORMAT(17),
                                    input_->GetImageRect(), input_->GetImageRect(), {}, {}, 0),
            -2);
  EXPECT_EQ(input_->Close(), -1);  // nothing of its own to close
}

TEST_F(MosInput, DecoderThatCannotStartIsNotRetried) {
  std::vector<unsigned char> bytes = Fixture("--sensor 40x8 --lossless");
  ASSERT_FALSE(bytes.empty());
  // The frame header (SOF3) made unknown.
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC3) bytes[i + 1] = 0x01;
  // Open still succeeds on the changed data; the failure surfaces when a sequential read starts
  // the decoder. The first start gives -1 and the next -3, which is distinct from the -4 for a
  // decoder already running.
  ASSERT_EQ(Open(bytes), 0);
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -1);
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -3);
}

TEST_F(MosInput, ColourAddressAndModelByBack) {
  // Rotation alone does not settle the address: at 90 back 14 gives 0 and back 5 gives 1, at 0
  // back 7 gives 0 and back 8 gives 1. Back 10 has an address but an empty model name.
  const struct {
    int32_t back, rotation, address;
    const char* model;
  } cases[] = {
      {14, 90, 0, "Leaf Aptus 65"}, {16, 180, 1, "Leaf Aptus 65"}, {17, -90, 3, "Leaf Aptus 75"},
      {5, 90, 1, "Leaf Valeo 6"},   {7, 0, 0, "Leaf Aptus 22"},    {15, 270, 2, "Leaf Aptus 22"},
      {8, 0, 1, "Leaf Valeo 11"},   {10, 0, 1, ""},
      {13, 45, 1, "Leaf Aptus 75"},  // no address for the rotation: the constructor's 1 stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.back) + " at " + std::to_string(c.rotation));
    ASSERT_EQ(OpenFixture("--sensor 8x4 --back-type " + std::to_string(c.back) + " --rotation " +
                          std::to_string(c.rotation)),
              0);
    EXPECT_EQ(input_->GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(c.address));
    const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(static_cast<const char*>(raw->m_CameraName), c.model);
    EXPECT_TRUE(raw->m_AsShotWB.m_bValid && raw->m_bBlackLevelValid && raw->m_CM[0].m_bValid);
  }
}

// The picture's orientation is the turn from the raw data's rotation to the picture's angle,
// whichever of the two is larger; a turn that is no right angle has no orientation.
TEST_F(MosInput, OrientationIsTheTurnFromTheRawDataToThePicture) {
  // The turn is angle minus rotation, taken modulo 360: 0, 90, 180 and 270 give orientations 1, 6,
  // 3 and 8. For {0, 270} it is -270, which is 90 and so 6; for {450, 0} it is 90 again.
  const struct {
    int32_t angle, rotation, orientation;
  } cases[] = {
      {0, 0, 1},   {90, 0, 6},   {180, 0, 3},   {270, 0, 8},   {-90, 0, 8},  {90, 90, 1},
      {90, 270, 3}, {0, 270, 6}, {0, 180, 3},  {0, 90, 8},    {180, 270, 8}, {270, 90, 3},
      {450, 0, 6}, {45, 0, -1},  {0, 45, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.angle) + " against " + std::to_string(c.rotation));
    ASSERT_EQ(OpenFixture("--sensor 8x4 --angle " + std::to_string(c.angle) + " --rotation " +
                          std::to_string(c.rotation)),
              0);
    EXPECT_EQ(input_->GetImageInfoPtr()->GetOrientation(), c.orientation);
    EXPECT_EQ(input_->GetImageInfoPtr()->GetRawOrientation(), c.orientation);
  }
}

TEST_F(MosInput, EmbeddedJpegAndRefusals) {
  ASSERT_EQ(OpenFixture("--sensor 8x4"), 0);
  VekZObjContainer<VekEImageServer> sub = input_->CreateSubImageIS(VekEImageTypeDefine::_SUBIMAGE_KIND(0x1), 0);
  ASSERT_NE(sub.PeekContents(), nullptr);
  EXPECT_GT(sub.PeekContents()->GetImageRect().right, 0);  // the 16 x 8 preview at the asked scale
  EXPECT_EQ(sub.PeekContents()->GetImageRect().right, 2 * sub.PeekContents()->GetImageRect().bottom);
  // The other kind yields an empty container. This has to come before the next OpenFixture, which
  // replaces input_.
  EXPECT_EQ(input_->CreateSubImageIS(VekEImageTypeDefine::_SUBIMAGE_KIND(0x2), 0).PeekContents(), nullptr);
  EXPECT_EQ(OpenFixture("--sensor 8x4", VekEImageTypeDefine::_PIXEL_FORMAT(48)), -1);
  // The checker entry recognises nothing.
  VekEISInputBayerMOS checker;
  // Preset to an arbitrary nonzero value, so that the check below shows the call left it alone.
  uint64_t length = 7;
  EXPECT_EQ(checker.FukkatsuCheckSelf(*storage_, length), 0);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(checker.FukkatsuGetPreCheckBytesSelf(), 0);
}

}  // namespace
