// The DNG writer: raw samples of one channel with a colour filter array (write format 266)
// and linear RGB (130), judged by dcraw (size, filter pattern, the samples as written) and
// exiftool -validate.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekEImageOutputDNG.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "WriterTestSupport.h"
#include "TestSkip.h"

namespace {

// Writes synthetic 12-bit samples through the DNG writer and has outside programs judge the files.
// The raw case compares every sample dcraw extracts with the one written, using ReadPgm16 to
// decode dcraw's output, while the RGB case checks only the picture size and the validation, for
// two tag methods. Both give the source an Exif object with one IFD, set the writer up before
// OpenFile, and call CloseFile before a reader sees the path.
class ImageOutputDngTest : public WriterEnvForTests {
 public:
  // The samples of a binary PGM (16-bit, big-endian) dcraw wrote, or empty.
  static std::vector<uint16_t> ReadPgm16(const std::string& pgm, int32_t* w, int32_t* h) {
    std::vector<uint16_t> out;
    int maxval = 0;
    int consumed = 0;
    // The %n is not counted in sscanf's result, so 3 means that all the numbers were read. A
    // maximum of 255 or less means one byte per sample, which this reader does not take.
    if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", w, h, &maxval, &consumed) != 3 || maxval <= 255) return out;
    // One whitespace byte separates the header from the samples. For "P5 256 192 65535" consumed
    // is 16, so the samples start at 17.
    const size_t start = static_cast<size_t>(consumed) + 1;
    const size_t n = static_cast<size_t>(*w) * static_cast<size_t>(*h);
    // The width and height are already set when short data is turned down here, so a caller sees
    // the size together with an empty vector.
    if (pgm.size() < start + 2 * n) return out;
    // The bytes go through uint8_t because char may be signed, and a byte of 0x80 or more would
    // otherwise spread its sign over the high bits.
    for (size_t i = 0; i < n; ++i)
      out.push_back(static_cast<uint16_t>((static_cast<uint8_t>(pgm[start + 2 * i]) << 8) |
                                          static_cast<uint8_t>(pgm[start + 2 * i + 1])));
    return out;
  }
};

TEST_F(ImageOutputDngTest, DcrawReadsTheRawSamplesWritten) {
  TAVRIN_REQUIRE_TOOLS("dcraw", "exiftool");
  const int32_t W = 256, H = 192;  // larger than the thumbnail: dcraw reads the largest image
  MemorySourceForTests src(VekZRect(0, 0, W, H), VekEImageTypeDefine::PF_BAYER);
  uint32_t noise = 99;
  std::vector<uint16_t> samples(static_cast<size_t>(W) * H);
  for (size_t i = 0; i < samples.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    // A ramp along the row plus noise from a fixed seed, cut to 12 bits so that no sample exceeds
    // the maximum of 4095 set below. The first sample is 28592 & 0x0FFF = 4016.
    samples[i] = static_cast<uint16_t>(((i % W) * 60 + (noise >> 16)) & 0x0FFF);
    std::memcpy(src.m_Pixels.data() + 2 * i, &samples[i], 2);
  }
  src.m_Max = _VEKZPIXEL64{4095, 4095, 4095, 4095};
  VekZTiffExif exif;
  exif.InsertIFD(VekZTiffExifIFD(), -1);
  src.GetImageInfoPtr()->SetTiffExif(&exif);

  // The thumbnail comes from the caller's buffer (raw samples cannot be reduced).
  VekZTccb* given = MakeTccb(4, nullptr, 0);
  const unsigned char grey[4] = {90, 90, 90, 255};
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) given->SetPixel(x, y, grey);
  VekZObjContainer<VekZTccb> holder(given);

  VekEImageOutputDNG writer;
  VekZTiffExifDNGWriteInfo info;
  ASSERT_EQ(0, writer.SetDNGWriteInfo(&info));
  writer.SetSrc(&src);
  writer.SetPixelFormat(-2);
  writer.SetTagOutputMethod(3);
  writer.SetThumbnailMode(7, 160, 120);
  ASSERT_EQ(0, writer.SetThumbTccb(&holder));
  writer.m_WriteFormatType = 266;
  const std::string path = PathFor("cfa.dng");
  ASSERT_EQ(0, writer.OpenFile(path.c_str()));
  ASSERT_EQ(0, writer.DoOutput(nullptr, nullptr));
  ASSERT_EQ(0, writer.CloseFile());

  const std::string id = Run("dcraw -i -v '" + path + "'");
  EXPECT_NE(std::string::npos, id.find("Image size:   256 x 192")) << id;
  EXPECT_NE(std::string::npos, id.find("Filter pattern: RG/GB")) << id;
  int32_t w = 0, h = 0;
  // -D gives the raw values without scaling and -4 makes them 16-bit, which ReadPgm16 needs; -t 0
  // prevents a rotation. Only then can the samples be compared for equality. Messages are dropped
  // so that they cannot mix with the binary output.
  const std::vector<uint16_t> raw = ReadPgm16(Run("dcraw -D -4 -t 0 -c '" + path + "' 2>/dev/null"), &w, &h);
  ASSERT_EQ(W, w);
  ASSERT_EQ(H, h);
  EXPECT_EQ(samples, raw);
  // Warnings are tolerated; only the word "Error" in the report fails the test.
  const std::string validate = Run("exiftool -validate -warning -a '" + path + "'");
  EXPECT_EQ(std::string::npos, validate.find("Error")) << validate;
}

TEST_F(ImageOutputDngTest, RgbDngOfThreeSamples) {
  TAVRIN_REQUIRE_TOOLS("dcraw", "exiftool");
  const int32_t W = 200, H = 150;
  MemorySourceForTests src(VekZRect(0, 0, W, H), VekEImageTypeDefine::PF_64);
  // The index is a byte offset moving one 16-bit sample at a time, so offset 2 gets 74 and offset
  // 112 gets 4144 & 0x0FFF = 48.
  for (size_t i = 0; i < src.m_Pixels.size(); i += 2) {
    const uint16_t v = static_cast<uint16_t>((i * 37) & 0x0FFF);
    std::memcpy(src.m_Pixels.data() + i, &v, 2);
  }
  src.m_Max = _VEKZPIXEL64{4095, 4095, 4095, 4095};
  VekZTiffExif exif;
  exif.InsertIFD(VekZTiffExifIFD(), -1);
  src.GetImageInfoPtr()->SetTiffExif(&exif);
  // Each method gets a new writer and a path of its own, so no setting or file carries over from
  // the first pass to the second.
  for (int32_t method : {0, 3}) {
    VekEImageOutputDNG writer;
    writer.SetSrc(&src);
    writer.SetPixelFormat(-2);
    writer.SetTagOutputMethod(method);
    writer.SetThumbnailMode(2, 160, 120);
    writer.m_WriteFormatType = 130;
    const std::string path = PathFor("rgb" + std::to_string(method) + ".dng");
    ASSERT_EQ(0, writer.OpenFile(path.c_str()));
    ASSERT_EQ(0, writer.DoOutput(nullptr, nullptr)) << "method " << method;
    ASSERT_EQ(0, writer.CloseFile());
    const std::string id = Run("dcraw -i -v '" + path + "'");
    EXPECT_NE(std::string::npos, id.find("Image size:   200 x 150")) << id;
    const std::string validate = Run("exiftool -validate -warning -a '" + path + "'");
    EXPECT_EQ(std::string::npos, validate.find("Error")) << validate;
  }
}

}  // namespace
