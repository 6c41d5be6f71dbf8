// The lossless transcoder and the rotation tools against jpegtran, djpeg and exiftool, and
// libjpeg's own coefficients.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JpegFixture.h"
#include "VekBHJpegAppReplace.h"
#include "VekBHJpegTools.h"
#include "VekBHJpegXfer.h"
#include "VekZFile.h"
#include "VekZJpegAppContainer.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"

namespace {

using vekbhtest::Cjpeg;
using vekbhtest::Djpeg;
using vekbhtest::Jpegtran;
using vekbhtest::PlasmaPPM;
using vekbhtest::ReadFile;
using vekbhtest::WorkFolder;
using vekbhtest::WriteFile;

// Every real block of every component (width_in_blocks x height_in_blocks), as libjpeg
// reads it; empty when libjpeg refuses the stream.
struct Coefficients {
  // One inner vector for each component, in frame order. Blocks follow row by row with 64 values
  // each, so equality also demands the same number of blocks.
  std::vector<std::vector<int16_t>> components;
  bool operator==(const Coefficients& o) const { return components == o.components; }
};

// The base member must stay first: libjpeg keeps a pointer to it in cinfo.err, and the error
// handler casts that pointer back to the whole struct to reach the jump buffer.
struct TranscodeJpegError {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// Reads the quantised blocks without an inverse DCT, so two streams can be compared exactly, with
// no rounding from a pixel decoder. Two refused streams both give an empty result and would
// compare equal, so a caller has to check for emptiness where that matters.
Coefficients ReadCoefficients(const std::vector<uint8_t>& jpeg) {
  Coefficients out;
  jpeg_decompress_struct cinfo;
  TranscodeJpegError err;
  cinfo.err = jpeg_std_error(&err.base);
  // The default handler of libjpeg ends the process. This one jumps back to the setjmp below, so a
  // refused stream becomes an empty result and the test run goes on.
  err.base.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<TranscodeJpegError*>(c->err)->jump, 1); };
  // Warnings are dropped without a trace, so a stream that libjpeg merely warns about still yields
  // its coefficients.
  err.base.emit_message = [](j_common_ptr, int) {};
  // The jump target has to be set before the first libjpeg call that can fail. A jump lands here
  // with a nonzero value, and the decoder is released before leaving.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return Coefficients{};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Reads the scans to the end of the image before it returns, so progressive and multi-scan files
  // work too. The arrays belong to cinfo and must be used before it is finished or destroyed.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    std::vector<int16_t> values;
    // These block counts leave out the dummy blocks that fill up partial MCUs at the right and
    // bottom edges. Encoders may pad differently, and that must not make equal pictures differ.
    for (JDIMENSION row = 0; row < comp.height_in_blocks; ++row) {
      // Maps a single block row for reading (FALSE means it will not be written), so rows[0] is
      // the row wanted.
      JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], row, 1,
                                                          FALSE);
      for (JDIMENSION col = 0; col < comp.width_in_blocks; ++col) {
        // Natural order, dequantised so that streams with transposed tables compare.
        for (int k = 0; k < 64; ++k) values.push_back(static_cast<int16_t>(rows[0][col][k] * comp.quant_table->quantval[k]));
      }
    }
    out.components.push_back(values);
  }
  // This releases the image's memory, the coefficient arrays included, so it comes after the
  // copying above.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// Copies the written bytes out so that they outlive the storage. A null pointer gives an empty
// vector, which the tests take as proof that nothing was written.
std::vector<uint8_t> Bytes(const VekZStorageMemoryWrite& storage) {
  const uint8_t* p = storage.GetPointer();
  return p ? std::vector<uint8_t>(p, p + storage.GetLength()) : std::vector<uint8_t>{};
}

// Rotate over memory storages; the result code and the output.
int16_t RotateBytes(const std::vector<uint8_t>& jpeg, int32_t angle, std::vector<uint8_t>* out,
                    bool allowSizeChange = true, bool addExif = false, VekZSize* srcSize = nullptr,
                    VekZSize* dstSize = nullptr) {
  VekZStorageMemBrowse src(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekZStorageMemoryWrite dst;
  // The null picture, the last false and the 0 mean that no replacement thumbnail is asked for.
  const int16_t r = VekBHJpegTools::Rotate(src, dst, angle, nullptr, allowSizeChange, srcSize, dstSize, addExif, false, 0);
  *out = Bytes(dst);
  // The output has been handed over whatever the result code is, so callers can check that a
  // refused rotation left it empty.
  return r;
}

// The transcoder run directly (any type, optional password).
bool Transcode(const std::vector<uint8_t>& jpeg, VekBHJpegXferBase::VEKBHXFERTYPE type, const char* password,
               std::vector<uint8_t>* out) {
  VekZStorageMemBrowse src(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekZStorageMemoryWrite dst;
  VekBHJpegXferStorage xfer;
  VekBHJDummyWriter writer;
  // Decompress runs only after a successful Open. The decoded samples go to a dummy writer because
  // the result wanted here is the stream written to dst.
  const bool ok = xfer.Open(&src) && xfer.Decompress(writer, password, true, &dst, type, nullptr, false);
  *out = Bytes(dst);
  return ok;
}

// Writes the stream to a file of its own, sends exiftool's output to a text file beside it and
// returns that text. The exit status is ignored: a failed run shows up as a missing tag in the
// caller's check, which prints the text.
std::string Exiftool(const std::vector<uint8_t>& jpeg, const std::string& options) {
  // Numbers the files within the process, so one call does not overwrite the input or output of an
  // earlier one.
  static int counter = 0;
  const std::string in = WorkFolder() + "/x" + std::to_string(++counter) + ".jpg";
  const std::string out = in + ".txt";
  WriteFile(in, jpeg);
  vekbhtest::Run("exiftool " + options + " " + in + " > " + out + " 2>/dev/null");
  const std::vector<uint8_t> text = ReadFile(out);
  return std::string(text.begin(), text.end());
}

struct RotateCase {
  // Becomes the test's name, so it may hold only letters, digits and underscores. It also steers
  // the test: a name containing "whole" adds the check that jpegtran accepts the turn with
  // -perfect.
  const char* name;
  const char* sample;  // cjpeg -sample, empty for grey
  int32_t width;
  int32_t height;
  const char* restart;  // cjpeg -restart, empty for none
};

class RotateAgainstJpegtran : public ::testing::TestWithParam<RotateCase> {};

// Every angle: djpeg of our output equals djpeg of jpegtran's (-perfect where the MCUs are
// whole), and libjpeg reads the same coefficients from both.
TEST_P(RotateAgainstJpegtran, PixelsAndCoefficientsEqualJpegtran) {
  VEKBH_REQUIRE_TOOLS();
  const RotateCase& c = GetParam();
  std::string options = "-quality 85 ";
  if (*c.sample) options += std::string("-sample ") + c.sample + " ";
  else options += "-grayscale ";
  if (*c.restart) options += std::string("-restart ") + c.restart + " ";
  const std::vector<uint8_t> source = Cjpeg(PlasmaPPM(7, c.width, c.height), options);
  ASSERT_FALSE(source.empty());
  for (int32_t angle : {90, 180, 270}) {
    SCOPED_TRACE(angle);
    std::vector<uint8_t> ours;
    if (*c.sample) {
      ASSERT_EQ(RotateBytes(source, angle, &ours), 0);
    } else {
      // The rotation tool takes YCbCr files only; the transcoder turns grey ones alike.
      ASSERT_EQ(RotateBytes(source, angle, &ours), -7);
      // The type numbers passed are 2 for 90, 4 for 180 and 8 for 270. Dividing by 45 gives the
      // first two, but 270 / 45 would be 6, so that angle is picked separately.
      ASSERT_TRUE(Transcode(source, static_cast<VekBHJpegXferBase::VEKBHXFERTYPE>(angle == 270 ? 8 : angle / 45), nullptr, &ours));
    }
    // With -trim jpegtran drops the partial MCUs that it cannot move to a leading edge. Without it
    // they would stay as untransformed strips and the sizes would differ from ours.
    const std::vector<uint8_t> theirs = Jpegtran(source, "-rotate " + std::to_string(angle) + " -trim");
    ASSERT_FALSE(theirs.empty());
    const vekbhtest::Picture a = Djpeg(ours, ""), b = Djpeg(theirs, "");
    ASSERT_GT(a.width, 0) << "djpeg refused our output";
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_TRUE(a.pixels == b.pixels);
    const Coefficients ca = ReadCoefficients(ours), cb = ReadCoefficients(theirs);
    // Two empty results would compare equal, so a refused stream has to stop the test before the
    // comparison.
    ASSERT_FALSE(ca.components.empty());
    EXPECT_TRUE(ca == cb);
    // With -perfect jpegtran fails if any partial MCU stands in the way. Output here confirms that
    // the case is what its name says: 64 x 48 at 2x2 is exactly 4 x 3 MCUs of 16 x 16.
    if (std::string(c.name).find("whole") != std::string::npos) {
      EXPECT_FALSE(Jpegtran(source, "-rotate " + std::to_string(angle) + " -perfect").empty());
    }
  }
}

// The "part" sizes leave a remainder in both directions: 101 x 75 in 16 x 16 MCUs is 6 whole
// columns and 5 pixels by 4 whole rows and 11 pixels. A plain restart number counts MCU rows,
// while "3B" counts MCUs, so markers also fall inside a row.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RotateAgainstJpegtran,
    ::testing::Values(RotateCase{"s420whole", "2x2", 64, 48, ""}, RotateCase{"s420part", "2x2", 101, 75, ""},
                      RotateCase{"s420restart", "2x2", 101, 75, "1"}, RotateCase{"s422whole", "2x1", 64, 48, "2"},
                      RotateCase{"s422part", "2x1", 99, 61, ""}, RotateCase{"s444part", "1x1", 37, 29, "3B"},
                      RotateCase{"s440part", "1x2", 45, 50, ""}, RotateCase{"s411part", "4x1", 70, 30, ""},
                      RotateCase{"greywhole", "", 40, 32, "1"}, RotateCase{"greypart", "", 43, 21, ""}),
    [](const ::testing::TestParamInfo<RotateCase>& info) { return std::string(info.param.name); });

// The output frames of the rotations: partial MCUs of a leading edge are cut.
TEST(TranscodeGeometry, RotatedFrames) {
  VEKBH_REQUIRE_TOOLS();
  // At 2x2 an MCU is 16 x 16, so 100 x 75 holds 96 x 64 in whole MCUs. A turn by 90 brings the
  // bottom edge to the left and cuts 75 to 64; 270 brings the right edge to the top and cuts 100
  // to 96; 180 cuts both. At 2x1 the MCU is 16 x 8: 120 is 15 whole rows but 7.5 columns, so only
  // the width is cut, to 112.
  struct Row {
    const char* sample;
    int32_t w, h;
    VekBHJpegXferBase::VEKBHXFERTYPE type;
    int32_t ow, oh;
  } rows[] = {
      {"2x2", 100, 75, VekBHJpegXferBase::kXferRotate90, 64, 100},
      {"2x2", 100, 75, VekBHJpegXferBase::kXferRotate180, 96, 64},
      {"2x2", 100, 75, VekBHJpegXferBase::kXferRotate270, 75, 96},
      {"2x1", 120, 120, VekBHJpegXferBase::kXferRotate180, 112, 120},
      {"2x1", 120, 120, VekBHJpegXferBase::kXferRotate90, 120, 120},
      {"2x1", 120, 120, VekBHJpegXferBase::kXferRotate270, 120, 112},
      {"2x2", 64, 48, VekBHJpegXferBase::kXferRotate90, 48, 64},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.sample) + " " + std::to_string(r.w) + "x" + std::to_string(r.h) + " type " +
                 std::to_string(r.type));
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(3, r.w, r.h), std::string("-sample ") + r.sample);
    VekZStorageMemBrowse src(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    VekBHJpegXferStorage xfer;
    ASSERT_TRUE(xfer.Open(&src));
    VEKBHJIMAGEINFO info, rotated;
    // The output frame is known from the header once Open has succeeded; no Decompress is needed.
    // The second structure receives the size after the turn.
    ASSERT_TRUE(xfer.GetImageInfo(&info, &rotated, r.type));
    EXPECT_EQ(rotated.width, r.ow);
    EXPECT_EQ(rotated.height, r.oh);
  }
}

// 180 twice gives the source's coefficients back; 90 then 270 too.
TEST(TranscodeGeometry, InverseTurnsGiveTheSourceBack) {
  VEKBH_REQUIRE_TOOLS();
  // 96 x 64 is 6 x 4 whole MCUs at 2x2. With a partial MCU the first turn would cut an edge, and
  // the second could not bring it back.
  const std::vector<uint8_t> source = Cjpeg(PlasmaPPM(5, 96, 64), "-sample 2x2 -quality 90");
  std::vector<uint8_t> once, twice;
  ASSERT_EQ(RotateBytes(source, 180, &once), 0);
  ASSERT_EQ(RotateBytes(once, 180, &twice), 0);
  EXPECT_TRUE(ReadCoefficients(twice) == ReadCoefficients(source));
  ASSERT_EQ(RotateBytes(source, 90, &once), 0);
  ASSERT_EQ(RotateBytes(once, 270, &twice), 0);
  EXPECT_TRUE(ReadCoefficients(twice) == ReadCoefficients(source));
}

// The image writer of the decode-only mode: the first component's samples by position.
class TranscodePlaneWriter : public VekBHJImageWriter {
 public:
  // Plane 0 is packed with w values to a row, without padding. Storing by absolute position makes
  // the result independent of the order in which the pieces arrive.
  void PutImage(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) override {
    for (int32_t j = 0; j < h; ++j) {
      for (int32_t i = 0; i < w; ++i) samples[{x + i, y + j}] = planes[0][j * w + i];
    }
  }
  // Keyed by (x, y), so comparing two maps checks the area covered as well as the values.
  std::map<std::pair<int32_t, int32_t>, int32_t> samples;
};

// Scrambling with a password and decoding with it gives the source's samples; without the
// password the picture stays scrambled.
TEST(TranscodeScramble, PasswordRoundTrip) {
  VEKBH_REQUIRE_TOOLS();
  const std::vector<uint8_t> source = Cjpeg(PlasmaPPM(9, 80, 48), "-sample 2x2");
  std::vector<uint8_t> scrambled;
  ASSERT_TRUE(Transcode(source, VekBHJpegXferBase::kXferScramble, "secret", &scrambled));
  // A scrambled file must remain a JPEG that an ordinary decoder opens; only its picture is
  // changed.
  ASSERT_GT(Djpeg(scrambled, "").width, 0);
  auto decode = [](const std::vector<uint8_t>& jpeg, const char* password) {
    VekZStorageMemBrowse src(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    VekBHJpegXferStorage xfer;
    TranscodePlaneWriter writer;
    EXPECT_TRUE(xfer.Open(&src));
    EXPECT_TRUE(xfer.Decompress(writer, password, false, VekBHJpegXferBase::kXferNone, nullptr, false));
    return writer.samples;
  };
  const auto plain = decode(source, nullptr);
  // An empty map would make the equality below hold without anything having been decoded.
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(decode(scrambled, "secret"), plain);
  EXPECT_NE(decode(scrambled, nullptr), plain);
}

// Result codes of Rotate and Rotate2.
TEST(RotateTool, ResultCodes) {
  VEKBH_REQUIRE_TOOLS();
  const std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(2, 100, 75), "-sample 2x2");
  std::vector<uint8_t> out;
  // No turn to make answers 2 and leaves the output empty; the caller still has its source.
  EXPECT_EQ(RotateBytes(jpeg, 0, &out), 2);
  EXPECT_TRUE(out.empty());
  // Angles other than quarter turns are refused, and 360 is not reduced to 0.
  EXPECT_EQ(RotateBytes(jpeg, 45, &out), -1);
  EXPECT_EQ(RotateBytes(jpeg, 360, &out), -1);
  VekZSize s, d;
  // The turn would cut 100 x 75 to 64 x 100. With size changes disallowed the answer is 1 and
  // nothing is written, yet both sizes are filled in, so a caller can show the loss before trying
  // again with the change allowed.
  EXPECT_EQ(RotateBytes(jpeg, 90, &out, false, false, &s, &d), 1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(s.cx, 100);
  EXPECT_EQ(s.cy, 75);
  EXPECT_EQ(d.cx, 64);
  EXPECT_EQ(d.cy, 100);
  EXPECT_EQ(RotateBytes(jpeg, 90, &out, true, false, &s, &d), 0);
  EXPECT_EQ(d.cx, 64);
  const std::vector<uint8_t> progressive = Cjpeg(PlasmaPPM(2, 64, 48), "-progressive");
  // 64 x 48 has no partial MCUs at 2x2, so these codes come from the progressive source and not
  // from a cut. The size-change flag decides which of the two is returned.
  EXPECT_EQ(RotateBytes(progressive, 90, &out, false), -5);
  EXPECT_EQ(RotateBytes(progressive, 90, &out, true), -7);
  {
    // A destination that refuses every write.
    VekZStorageMemBrowse src(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    std::vector<uint8_t> fixed(4);
    VekZStorageMemBrowse readOnly(fixed.data(), 4);
    EXPECT_EQ(VekBHJpegTools::Rotate(src, readOnly, 90, nullptr, true, nullptr, nullptr, false, false, 0), -7);
  }
  {
    VekZStorageMemBrowse src(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    VekZStorageMemoryWrite dst;
    // A new thumbnail of kind 2 is asked for without a picture to make it from; the call fails
    // with -100 and the destination stays empty.
    EXPECT_EQ(VekBHJpegTools::Rotate(src, dst, 90, nullptr, true, nullptr, nullptr, false, true, 2), -100);
    EXPECT_EQ(dst.GetLength(), 0);
    EXPECT_EQ(VekBHJpegTools::Rotate2(src, dst, 90, nullptr, true, nullptr, nullptr, false, 3, nullptr), -1);
  }
}

// The Exif orientation added to the angle; the rewritten Exif says orientation 1 and the
// new size.
TEST(RotateTool, ExifOrientationIsAddedAndReset) {
  VEKBH_REQUIRE_TOOLS();
  TAVRIN_REQUIRE_TOOLS("exiftool");
  const std::vector<uint8_t> plain = Cjpeg(PlasmaPPM(4, 64, 48), "-sample 2x2");
  // Orientations 6, 3 and 8 count as 90, 180 and 270 degrees, and the sum is taken modulo 360. So
  // 8 with 90 is 360, no turn, result 2; 3 with 270 is 450, which leaves 90. Orientation 2 is a
  // mirror image and adds no angle.
  struct Row {
    int32_t orientation, angle, result, turned;  // turned: the rotation expected (-1 none)
  } rows[] = {{8, 90, 2, -1}, {8, 0, 0, 270}, {6, 90, 0, 180}, {3, 270, 0, 90}, {6, 0, 0, 90}, {2, 90, 0, 90}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.orientation) + " + " + std::to_string(r.angle));
    const std::string path = WorkFolder() + "/orient.jpg";
    WriteFile(path, plain);
    // The # makes exiftool take the orientation as a raw number. The two size tags are written so
    // that there is something for the rotation to update.
    ASSERT_TRUE(vekbhtest::Run("exiftool -q -overwrite_original -Orientation#=" + std::to_string(r.orientation) +
                    " -ExifImageWidth=64 -ExifImageHeight=48 " + path));
    const std::vector<uint8_t> tagged = ReadFile(path);
    std::vector<uint8_t> out;
    ASSERT_EQ(RotateBytes(tagged, r.angle, &out, true, true), r.result);
    if (r.turned < 0) continue;
    std::vector<uint8_t> expected;
    // The reference is the untagged picture turned by the summed angle directly, so a mistake in
    // adding the orientation shows up as different coefficients.
    ASSERT_EQ(RotateBytes(plain, r.turned, &expected), 0);
    EXPECT_TRUE(ReadCoefficients(out) == ReadCoefficients(expected));
    const std::string tags = Exiftool(out, "-n -s -Orientation -ExifImageWidth -ExifImageHeight");
    // The text searched for includes exiftool's column padding, so the number of spaces matters.
    EXPECT_NE(tags.find("Orientation                     : 1"), std::string::npos) << tags;
    // Quarter turns exchange the sides, so 64 x 48 becomes 48 x 64; a half turn keeps them. The
    // size is whole MCUs, so nothing is cut as well.
    const bool swap = r.turned != 180;
    const std::string w = std::to_string(swap ? 48 : 64), h = std::to_string(swap ? 64 : 48);
    EXPECT_NE(tags.find("ExifImageWidth                  : " + w), std::string::npos) << tags;
    EXPECT_NE(tags.find("ExifImageHeight                 : " + h), std::string::npos) << tags;
  }
}

// A table of 16-bit values under 90 and 270 degrees is transposed as a whole table (129
// bytes), not read as two 8-bit ones.
TEST(TranscodeMends, SixteenBitQuantisationTablesAreTransposedWhole) {
  VEKBH_REQUIRE_TOOLS();
  std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(6, 64, 48), "-sample 2x2 -quality 70");
  // Rewrite each DQT segment of 8-bit tables as 16-bit tables (libjpeg reads both).
  std::vector<uint8_t> wide;
  // Starts behind the two bytes of SOI. The loop then goes from segment to segment and stops at
  // SOS, since the coded data has no lengths to follow.
  size_t i = 2;
  wide.insert(wide.end(), jpeg.begin(), jpeg.begin() + 2);
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
    const size_t len = (jpeg[i + 2] << 8) | jpeg[i + 3];
    if (jpeg[i + 1] == 0xDB) {
      std::vector<uint8_t> payload;
      // An 8-bit table takes 65 bytes, one for precision and number and 64 for the values, and one
      // segment may carry several tables.
      for (size_t at = i + 4; at + 65 <= i + 2 + len; at += 65) {
        // The high four bits give the precision, 1 for 16-bit values; the low four keep the
        // table's number, so the components still find their tables.
        payload.push_back(static_cast<uint8_t>(0x10 | (jpeg[at] & 15)));
        // Each value becomes two bytes, high byte first. The high byte is 0, so the numbers stay
        // the same while the table grows to 129 bytes.
        for (int k = 0; k < 64; ++k) {
          payload.push_back(0);
          payload.push_back(jpeg[at + 1 + k]);
        }
      }
      wide.push_back(0xFF);
      wide.push_back(0xDB);
      // The segment length counts its own two bytes but not the marker: a single table gives 129 +
      // 2 = 131.
      wide.push_back(static_cast<uint8_t>((payload.size() + 2) >> 8));
      wide.push_back(static_cast<uint8_t>(payload.size() + 2));
      wide.insert(wide.end(), payload.begin(), payload.end());
    } else {
      wide.insert(wide.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i),
                  jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2 + len));
    }
    i += 2 + len;
  }
  wide.insert(wide.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i), jpeg.end());
  // The widened file must mean the same as the original; otherwise a difference after the turn
  // would say nothing about the rotation.
  ASSERT_TRUE(ReadCoefficients(wide) == ReadCoefficients(jpeg));
  // A half turn does not exchange rows and columns of a block, so its tables are not transposed
  // and it is left out.
  for (int32_t angle : {90, 270}) {
    std::vector<uint8_t> ours;
    ASSERT_EQ(RotateBytes(wide, angle, &ours), 0);
    EXPECT_TRUE(ReadCoefficients(ours) == ReadCoefficients(Jpegtran(jpeg, "-rotate " + std::to_string(angle))));
  }
}

// Sources the one interleaved output scan cannot carry are refused, not written corrupt:
// a baseline stream in one scan per component, and a rotation that cuts the picture away.
TEST(TranscodeMends, SourcesTheOutputCannotCarryAreRefused) {
  VEKBH_REQUIRE_TOOLS();
  const std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(8, 64, 48), "-sample 2x2");
  const std::string script = WorkFolder() + "/scans.txt";
  // The scan script puts each of the three components in a scan of its own, without making the
  // file progressive.
  WriteFile(script, std::vector<uint8_t>{'0', ';', '\n', '1', ';', '\n', '2', ';', '\n'});
  const std::vector<uint8_t> separate = Jpegtran(jpeg, "-scans " + script);
  ASSERT_FALSE(separate.empty());
  // The stream ends with EOI, so the refusal below is not due to a file cut short.
  ASSERT_EQ(separate[separate.size() - 1], 0xD9);
  std::vector<uint8_t> out;
  for (int32_t angle : {90, 180}) EXPECT_EQ(RotateBytes(separate, angle, &out), -7);
  // 12 rows are less than one 16-row MCU. A turn by 90 makes the bottom the leading edge and would
  // leave nothing of them; a turn by 270 cuts the right edge instead, 40 to 32, and still has a
  // picture to write.
  const std::vector<uint8_t> thin = Cjpeg(PlasmaPPM(8, 40, 12), "-sample 2x2");
  EXPECT_EQ(RotateBytes(thin, 90, &out), -7);
  EXPECT_EQ(RotateBytes(thin, 270, &out), 0);
}

// ---------------------------------------------------------------------------------------
// Application segment replacement.

std::vector<uint8_t> AfterFirstSOS(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return std::vector<uint8_t>(jpeg.begin() + static_cast<std::ptrdiff_t>(i), jpeg.end());
  }
  return {};
}

// The markers of a stream up to SOS.
std::vector<int> Markers(const std::vector<uint8_t>& jpeg) {
  // Follows the length fields, so bytes inside a segment are not mistaken for markers. SOS is
  // recorded too, as the last entry.
  std::vector<int> out;
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    out.push_back(jpeg[i + 1]);
    if (jpeg[i + 1] == 0xDA) break;
    i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
  }
  return out;
}

// Holds one picture in two forms, as cjpeg wrote it and with Exif added by exiftool, and a
// container filled with that Exif block. The tests put the container's block into other streams
// and look for its Make, "Replaced".
class AppReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEKBH_REQUIRE_TOOLS();
    TAVRIN_REQUIRE_TOOLS("exiftool");
    // The restart interval adds a DRI segment, which the strip test relies on for its refusal.
    jfif = Cjpeg(PlasmaPPM(11, 48, 32), "-sample 2x2 -restart 1");
    const std::string path = WorkFolder() + "/app1.jpg";
    WriteFile(path, jfif);
    ASSERT_TRUE(vekbhtest::Run("exiftool -q -overwrite_original -Make=Replaced -Model=Eleven -Artist=Someone " + path));
    tagged = ReadFile(path);
    // The new Exif block is exiftool's own APP1 payload.
    size_t i = 2;
    // The marker alone is not enough, since XMP uses APP1 as well; the first payload byte tells
    // "Exif" from XMP's "http".
    while (i + 4 <= tagged.size() && !(tagged[i + 1] == 0xE1 && tagged[i + 4] == 'E')) {
      i += 2 + ((tagged[i + 2] << 8) | tagged[i + 3]);
    }
    // The loop also ends when the segments run out. This check tells a found block from a failed
    // search before its length is read.
    ASSERT_LT(i + 4, tagged.size());
    const size_t len = (tagged[i + 2] << 8) | tagged[i + 3];
    // The payload starts after the marker and the length, at i + 4. The length field counts its
    // own two bytes, hence len - 2.
    container.SetAppData(1, tagged.data() + i + 4, static_cast<int32_t>(len - 2), nullptr);
  }
  int16_t Replace(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    VekZStorageMemBrowse src(in.data(), static_cast<uint32_t>(in.size()));
    VekZStorageMemoryWrite dst;
    VekBHJpegAppReplace replace;
    const int16_t r = replace.ReplaceApp1(src, dst, container);
    *out = Bytes(dst);
    return r;
  }
  std::vector<uint8_t> jfif, tagged;
  VekZJpegAppContainer container;
};

TEST_F(AppReplaceTest, NewExifGoesInAndTheCodedDataStays) {
  std::vector<uint8_t> out;
  ASSERT_EQ(Replace(jfif, &out), 0);
  EXPECT_EQ(AfterFirstSOS(out), AfterFirstSOS(jfif));
  const std::vector<int> m = Markers(out);
  ASSERT_GE(m.size(), 2u);
  // JFIF expects its APP0 directly after SOI, so the new Exif segment has to come second.
  EXPECT_EQ(m[0], 0xE0);
  EXPECT_EQ(m[1], 0xE1);
  const std::string tags = Exiftool(out, "-s -Make -Model -Artist");
  EXPECT_NE(tags.find("Replaced"), std::string::npos) << tags;
  EXPECT_NE(tags.find("Someone"), std::string::npos) << tags;
  // A source with an Exif segment: it is the one replaced.
  const std::string path = WorkFolder() + "/app1b.jpg";
  WriteFile(path, jfif);
  ASSERT_TRUE(vekbhtest::Run("exiftool -q -overwrite_original -Make=Older " + path));
  ASSERT_EQ(Replace(ReadFile(path), &out), 0);
  const std::string again = Exiftool(out, "-s -Make");
  EXPECT_NE(again.find("Replaced"), std::string::npos) << again;
  const std::vector<int> markers = Markers(out);
  // Exactly one APP1 remains: the old block was taken out, not joined by a second one.
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE1), 1);
}

// Mends: without SOI nothing is written and the answer is -1; an XMP APP1 before the Exif
// one is kept and the Exif one replaced.
// A source read from a file: the copy runs to the file's end, whatever is left after the
// segments (the last read is shorter than the copy's chunk and must not count as a failure).
TEST_F(AppReplaceTest, FileSourceIsCopiedToItsEnd) {
  // Larger than the reader's buffer, so that the copy reads the file itself.
  const std::vector<uint8_t> large = Cjpeg(PlasmaPPM(12, 320, 240), "-quality 95");
  ASSERT_GT(large.size(), 20000u);
  const std::string path = WorkFolder() + "/app1-file.jpg";
  WriteFile(path, large);
  VekZFileSpecify4html spec;
  spec.SetFullPathName(path.c_str());
  VekZStorageFile src(spec);
  ASSERT_EQ(0, src.Open(VekZFile::OPEN_PERM_READ));
  VekZStorageMemoryWrite dst;
  VekBHJpegAppReplace replace;
  EXPECT_EQ(0, replace.ReplaceApp1(src, dst, container));
  src.Close();
  std::vector<uint8_t> viaMemory;
  // The same bytes replaced from memory serve as the reference, so a copy from the file that stops
  // early shows as a difference.
  ASSERT_EQ(0, Replace(large, &viaMemory));
  EXPECT_TRUE(Bytes(dst) == viaMemory);
}

TEST_F(AppReplaceTest, NoSOIAndAnXmpSegmentFirst) {
  std::vector<uint8_t> garbage(2000, 0x11), out;
  EXPECT_EQ(Replace(garbage, &out), -1);
  EXPECT_TRUE(out.empty());
  const std::string path = WorkFolder() + "/xmp.jpg";
  WriteFile(path, jfif);
  ASSERT_TRUE(vekbhtest::Run("exiftool -q -overwrite_original -Make=Older -XMP-dc:Title=KeepMe " + path));
  std::vector<uint8_t> both = ReadFile(path);
  // Put the XMP APP1 before the Exif APP1.
  struct Seg {
    size_t at, len;
  };
  std::vector<Seg> app1;
  // Records each APP1 with its full length, marker included, so that the pieces can be moved
  // whole.
  for (size_t i = 2; i + 4 <= both.size() && both[i + 1] != 0xDA; i += 2 + ((both[i + 2] << 8) | both[i + 3])) {
    if (both[i + 1] == 0xE1) app1.push_back({i, static_cast<size_t>(2 + ((both[i + 2] << 8) | both[i + 3]))});
  }
  // The swap below relies on exactly two APP1 segments with the Exif one first; if exiftool
  // arranged them otherwise, the test would stop here.
  ASSERT_EQ(app1.size(), 2u);
  ASSERT_EQ(both[app1[0].at + 4], 'E');
  // The new order is the bytes up to the Exif segment, the XMP segment, the Exif segment with
  // whatever lay between the two, then the rest. Nothing is lost or repeated.
  std::vector<uint8_t> swapped(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(app1[0].at));
  swapped.insert(swapped.end(), both.begin() + static_cast<std::ptrdiff_t>(app1[1].at),
                 both.begin() + static_cast<std::ptrdiff_t>(app1[1].at + app1[1].len));
  swapped.insert(swapped.end(), both.begin() + static_cast<std::ptrdiff_t>(app1[0].at),
                 both.begin() + static_cast<std::ptrdiff_t>(app1[1].at));
  swapped.insert(swapped.end(), both.begin() + static_cast<std::ptrdiff_t>(app1[1].at + app1[1].len), both.end());
  ASSERT_EQ(Replace(swapped, &out), 0);
  const std::string tags = Exiftool(out, "-s -Make -Title");
  EXPECT_NE(tags.find("Replaced"), std::string::npos) << tags;
  EXPECT_NE(tags.find("KeepMe"), std::string::npos) << tags;
  EXPECT_EQ(AfterFirstSOS(out), AfterFirstSOS(swapped));
}

TEST_F(AppReplaceTest, StripLeavesNoApplicationSegments) {
  // Encoded without -restart, unlike the fixture's picture, because a DRI segment makes the strip
  // fail.
  const std::vector<uint8_t> plain = Cjpeg(PlasmaPPM(11, 48, 32), "-sample 2x2");
  const std::string path = WorkFolder() + "/strip.jpg";
  WriteFile(path, plain);
  ASSERT_TRUE(vekbhtest::Run("exiftool -q -overwrite_original -Make=Strip -Comment=Gone " + path));
  const std::vector<uint8_t> in = ReadFile(path);
  VekZStorageMemBrowse src(in.data(), static_cast<uint32_t>(in.size()));
  VekZStorageMemoryWrite dst;
  VekBHJpegAppReplace strip;
  ASSERT_EQ(strip.StripAppData(src, dst), 0);
  const std::vector<uint8_t> out = Bytes(dst);
  // Values from 0xE0 to 0xEF are the application segments, JFIF's APP0 among them, and 0xFE is the
  // comment.
  for (int m : Markers(out)) EXPECT_TRUE(m < 0xE0 && m != 0xFE) << std::hex << m;
  EXPECT_EQ(AfterFirstSOS(out), AfterFirstSOS(in));
  EXPECT_TRUE(Djpeg(out, "").pixels == Djpeg(in, "").pixels);
  // A DRI segment is outside the list: -1.
  VekZStorageMemBrowse src2(jfif.data(), static_cast<uint32_t>(jfif.size()));
  VekZStorageMemoryWrite dst2;
  VekBHJpegAppReplace strip2;
  EXPECT_EQ(strip2.StripAppData(src2, dst2), -1);
}

// Rotate2 with a container: the rotated stream with the container's Exif.
TEST_F(AppReplaceTest, Rotate2PutsTheContainersExifIn) {
  VekZStorageMemBrowse src(jfif.data(), static_cast<uint32_t>(jfif.size()));
  VekZStorageMemoryWrite dst;
  ASSERT_EQ(VekBHJpegTools::Rotate2(src, dst, 180, nullptr, true, nullptr, nullptr, false, 1, &container), 0);
  const std::vector<uint8_t> out = Bytes(dst);
  std::vector<uint8_t> rotated;
  // The same turn without a container is the reference: the container may change the metadata but
  // not the coefficients.
  ASSERT_EQ(RotateBytes(jfif, 180, &rotated), 0);
  EXPECT_TRUE(ReadCoefficients(out) == ReadCoefficients(rotated));
  EXPECT_NE(Exiftool(out, "-s -Make").find("Replaced"), std::string::npos);
}

}  // namespace
