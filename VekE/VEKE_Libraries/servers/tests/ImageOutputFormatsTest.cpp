// The BMP, PNG and PICT writers: their byte layouts, ImageMagick reading the files back
// pixel-equal, pngcheck, pictures whose sizes the PICT fields cannot hold, a profile carried
// as picture comments, and storage failures passed up.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekEImageOutputBMP.h"
#include "VekEImageOutputPICT.h"
#include "VekEImageOutputPNG.h"
#include "VekZStorageMemory.h"
#include "WriterTestSupport.h"
#include "TestSkip.h"

namespace {

// Runs small pictures through the BMP, PNG and PICT writers and checks the result in two ways.
// Layout tests write into memory, copy the storage out from its beginning and compare fields at
// fixed offsets; the reader test writes files and lets ImageMagick and pngcheck judge them. The
// fixture's two helpers follow the same order, source and thumbnail mode first, then open, output
// and close, and return the first failing status of open or output. A storage with a byte limit
// provokes write failures in the middle of a file.
std::vector<uint8_t> FormatsTestBytes(VekZStorageMemoryWrite& storage) {
  std::vector<uint8_t> bytes(static_cast<size_t>(storage.GetLength()));
  int32_t count = storage.GetLength();
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  if (count > 0) storage.Read(bytes.data(), &count);
  return bytes;
}

// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 does not fit a signed int. There is no bounds check: the caller makes sure that four bytes
// exist at the offset.
uint32_t FormatsTestLE32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint32_t FormatsTestBE16(const std::vector<uint8_t>& b, size_t at) { return (b[at] << 8) | b[at + 1]; }
uint32_t FormatsTestBE32(const std::vector<uint8_t>& b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// A storage that refuses every write after the first `limit` bytes.
class FailingStorageForFormatsTest : public VekZStorageMemoryWrite {
 public:
  explicit FailingStorageForFormatsTest(int32_t limit) : m_Limit(limit) {}
  // A write that would cross the limit is refused whole: the count becomes 0 and nothing is
  // stored. With a limit of 600 and 512 bytes taken, 88 more pass and 89 do not. A refusal leaves
  // m_Written as it was, so a smaller write after it can still fit.
  int16_t Write(const void* data, int32_t* count) override {
    if (m_Written + *count > m_Limit) {
      *count = 0;
      return -10601;
    }
    m_Written += *count;
    return VekZStorageMemoryWrite::Write(data, count);
  }
  int32_t m_Limit;
  // Sums the bytes of the accepted writes, not the position, so rewriting earlier bytes uses up
  // the limit too.
  int32_t m_Written = 0;
};

class ImageOutputFormatsTest : public WriterEnvForTests {
 public:
  // Writes src through the writer into storage: the DoOutput status.
  static int16_t WriteThrough(VekEImageOutputStorage& writer, VekEImageServer* src, VekZStorage* storage) {
    writer.SetSrc(src);
    writer.SetThumbnailMode(0, 0, 0);
    int16_t st = writer.Open(storage);
    if (st != 0) return st;
    st = writer.DoOutput(nullptr, nullptr);
    // The writer is closed even when the output failed, and the status returned stays that of
    // DoOutput.
    writer.Close();
    return st;
  }
  // The file written through OpenFile at path: the DoOutput status.
  static int16_t WriteFile(VekEImageOutputStorage& writer, VekEImageServer* src, const std::string& path) {
    writer.SetSrc(src);
    writer.SetThumbnailMode(0, 0, 0);
    int16_t st = writer.OpenFile(path.c_str());
    if (st != 0) return st;
    st = writer.DoOutput(nullptr, nullptr);
    // Callers hand the path to other programs as soon as this returns, so the file has to be
    // closed here.
    writer.CloseFile();
    return st;
  }
};

TEST_F(ImageOutputFormatsTest, BmpOfThreeByTwoIsTheSeventyEightByteFile) {
  MemorySourceForTests src(VekZRect(0, 0, 3, 2), VekEImageTypeDefine::PF_32);
  // Pixels lie in memory as B, G, R, A. The alphas 0 and 128 separate two cases: the third pixel
  // turns white in the file, while the fifth keeps its colour.
  const unsigned char pixels[6][4] = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 0},
                                      {10, 11, 12, 255}, {13, 14, 15, 128}, {16, 17, 18, 255}};
  std::memcpy(src.m_Pixels.data(), pixels, sizeof pixels);
  VekEImageOutputBMP writer;
  VekZStorageMemoryWrite storage;
  ASSERT_EQ(0, WriteThrough(writer, &src, &storage));
  const std::vector<uint8_t> b = FormatsTestBytes(storage);
  // 54 bytes of headers plus two rows of 12: three pixels take 9 bytes, and rows are padded to a
  // multiple of 4.
  ASSERT_EQ(78u, b.size());
  EXPECT_EQ('B', b[0]);
  EXPECT_EQ('M', b[1]);
  struct Field {
    size_t at;
    // The 32-bit fields of the 14-byte file header and the 40-byte information header. 3780 pixels
    // per metre is 96 dots per inch, and 24 at offset 34 is the size of the padded rows.
    uint32_t value;
  } fields[] = {{2, 78}, {6, 0}, {10, 54}, {14, 40}, {18, 3}, {22, 2}, {30, 0}, {34, 24}, {38, 3780}, {42, 3780},
                {46, 0}, {50, 0}};
  for (const Field& f : fields) EXPECT_EQ(f.value, FormatsTestLE32(b, f.at)) << "offset " << f.at;
  // The plane count and the bits per pixel are 16-bit fields, so they are checked apart from the
  // table.
  EXPECT_EQ(1u, b[26] | (b[27] << 8u));
  EXPECT_EQ(24u, b[28] | (b[29] << 8u));
  // Bottom row first, B, G, R, padded to 12 bytes; alpha 0 is written white.
  const std::vector<uint8_t> rows = {10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0,
                                     1,  2,  3,  4,  5,  6,  255, 255, 255, 0, 0, 0};
  EXPECT_EQ(rows, std::vector<uint8_t>(b.begin() + 54, b.end()));
}

TEST_F(ImageOutputFormatsTest, SourcesOfOtherFormatsAreRefusedAtOpen) {
  MemorySourceForTests src(VekZRect(0, 0, 3, 2), VekEImageTypeDefine::PF_64);
  VekZStorageMemoryWrite storage;
  VekEImageOutputBMP bmp;
  VekEImageOutputPNG png;
  VekEImageOutputPICT pict;
  // One storage can serve all three writers because each Open is expected to fail.
  for (VekEImageOutputStorage* w : std::vector<VekEImageOutputStorage*>{&bmp, &png, &pict}) {
    w->SetSrc(&src);
    EXPECT_EQ(-1, w->Open(&storage));
  }
}

// ImageMagick reads each file with the pixels written (PNG and PICT keep the colour under
// alpha 0; BMP makes it white). PNG files also pass pngcheck.
TEST_F(ImageOutputFormatsTest, ImageMagickReadsTheFilesPixelEqual) {
  TAVRIN_REQUIRE_TOOLS("compare", "pngcheck");
  // The widths cover different BMP row paddings: 3 pixels need 3 pad bytes, 1 and 37 need 1, and
  // 130 need 2.
  struct Size {
    int32_t w, h;
  } sizes[] = {{3, 2}, {1, 1}, {1, 23}, {37, 23}, {130, 70}};
  for (const Size& size : sizes) {
    MemorySourceForTests src(VekZRect(0, 0, size.w, size.h), VekEImageTypeDefine::PF_32);
    src.FillPattern(static_cast<uint32_t>(size.w));
    src.m_Pixels[3] = 0;  // one transparent pixel
    // The reference for the BMP comparison. It whitens every pixel of alpha 0, including any the
    // pattern itself may have made, not just the one set above.
    std::vector<unsigned char> white = src.m_Pixels;
    for (size_t i = 0; i < white.size(); i += 4)
      if (white[i + 3] == 0) white[i] = white[i + 1] = white[i + 2] = 255;
    const std::string tag = std::to_string(size.w) + "x" + std::to_string(size.h);
    const std::string ref = PathFor("ref" + tag + ".ppm");
    const std::string refWhite = PathFor("refw" + tag + ".ppm");
    WritePPM(ref, src.m_Pixels, size.w, size.h);
    WritePPM(refWhite, white, size.w, size.h);

    VekEImageOutputBMP bmp;
    const std::string bmpPath = PathFor("a" + tag + ".bmp");
    ASSERT_EQ(0, WriteFile(bmp, &src, bmpPath));
    EXPECT_EQ("0", CompareAE(bmpPath, refWhite)) << tag;

    VekEImageOutputPNG png;
    const std::string pngPath = PathFor("a" + tag + ".png");
    ASSERT_EQ(0, WriteFile(png, &src, pngPath));
    int status = -1;
    const std::string check = Run("pngcheck -v '" + pngPath + "'", &status);
    EXPECT_EQ(0, status) << check;
    EXPECT_EQ("0", CompareAE(pngPath, ref)) << tag;

    // ImageMagick reads rows of direct pixels as unpacked only when they are shorter than 8
    // bytes (it takes longer rows as packed, whatever the pack type says): one column.
    if (size.w == 1) {
      VekEImageOutputPICT pict;
      const std::string pictPath = PathFor("a" + tag + ".pict");
      ASSERT_EQ(0, WriteFile(pict, &src, pictPath));
      // The "pict:" prefix names the format outright, so ImageMagick does not have to work it out
      // from the file.
      EXPECT_EQ("0", CompareAE("pict:" + pictPath, ref)) << tag;
    }
  }
}

TEST_F(ImageOutputFormatsTest, PictOfOnePixelIsTheSixHundredFortyByteFile) {
  // The origin lies away from (0, 0) so that a frame copied straight from the source rectangle
  // would show up in the header check.
  MemorySourceForTests src(VekZRect(5, 7, 6, 8), VekEImageTypeDefine::PF_32);
  const unsigned char pixel[4] = {0x30, 0x20, 0x10, 0x00};
  std::memcpy(src.m_Pixels.data(), pixel, 4);
  VekEImageOutputPICT writer;
  VekZStorageMemoryWrite storage;
  ASSERT_EQ(0, WriteThrough(writer, &src, &storage));
  const std::vector<uint8_t> b = FormatsTestBytes(storage);
  ASSERT_EQ(640u, b.size());
  for (size_t i = 0; i < 512; ++i) ASSERT_EQ(0, b[i]);
  // The frame starts at (0, 0) whatever the image's origin.
  const std::vector<uint8_t> head = {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00};
  EXPECT_EQ(head, std::vector<uint8_t>(b.begin() + 512, b.begin() + 528));
  EXPECT_EQ(0x0001u, FormatsTestBE16(b, 552));  // clip
  EXPECT_EQ(0x009Au, FormatsTestBE16(b, 564));
  EXPECT_EQ(0x000000FFu, FormatsTestBE32(b, 566));
  // The low bits are the row length, 4 bytes for one pixel; the high bit marks a pixel map.
  EXPECT_EQ(0x8004u, FormatsTestBE16(b, 570));
  // The source bytes B, G, R, A = 30 20 10 00 come out as A, R, G, B, with the alpha written as FF
  // although the source has 0.
  const std::vector<uint8_t> argb = {0xFF, 0x10, 0x20, 0x30};
  EXPECT_EQ(argb, std::vector<uint8_t>(b.begin() + 634, b.begin() + 638));
  EXPECT_EQ(0x00FFu, FormatsTestBE16(b, 638));
}

// The profile goes out in chunks of at most 32768 bytes (selector 0, then 1), closed by a
// comment with selector 2; an odd chunk is followed by a pad byte, so that every opcode
// starts at an even offset.
TEST_F(ImageOutputFormatsTest, PictCarriesTheProfileAsComments) {
  MemorySourceForTests src(VekZRect(0, 0, 2, 2), VekEImageTypeDefine::PF_32);
  // 40000 splits into a full chunk and an even rest, 40001 into a full chunk and an odd rest, and
  // 7 is a single odd chunk.
  struct Row {
    int32_t profileBytes;
    std::vector<uint32_t> chunks;
  } rows[] = {{40000, {32768, 7232}}, {40001, {32768, 7233}}, {7, {7}}};
  for (const Row& row : rows) {
    std::vector<unsigned char> profile(static_cast<size_t>(row.profileBytes));
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<unsigned char>(i * 7);
    VekEImageOutputPICT writer;
    writer.SetOutputICC(2, profile.data(), row.profileBytes);
    VekZStorageMemoryWrite storage;
    ASSERT_EQ(0, WriteThrough(writer, &src, &storage));
    const std::vector<uint8_t> b = FormatsTestBytes(storage);
    // The profile comments begin at the offset where the clip opcode stands in a file without a
    // profile.
    size_t at = 552;
    size_t taken = 0;
    for (size_t i = 0; i < row.chunks.size(); ++i) {
      ASSERT_EQ(0u, at % 2) << "opcode at an odd offset";
      EXPECT_EQ(0x00A1u, FormatsTestBE16(b, at));
      EXPECT_EQ(0x00E0u, FormatsTestBE16(b, at + 2));
      // The size field counts the four selector bytes along with the data, so a full chunk gives
      // 32772.
      EXPECT_EQ(row.chunks[i] + 4, FormatsTestBE16(b, at + 4));
      EXPECT_EQ(i == 0 ? 0u : 1u, FormatsTestBE32(b, at + 6));
      EXPECT_EQ(0, std::memcmp(b.data() + at + 10, profile.data() + taken, row.chunks[i]));
      taken += row.chunks[i];
      // Ten bytes precede the data: opcode, kind and size of 2 bytes each and a selector of 4. An
      // odd chunk adds its pad byte, so 7233 bytes move the offset by 7244.
      at += 10 + row.chunks[i] + (row.chunks[i] & 1);
    }
    ASSERT_EQ(0u, at % 2);
    EXPECT_EQ(0x00A1u, FormatsTestBE16(b, at));
    EXPECT_EQ(4u, FormatsTestBE16(b, at + 4));
    EXPECT_EQ(2u, FormatsTestBE32(b, at + 6));
    EXPECT_EQ(0x0001u, FormatsTestBE16(b, at + 10)) << "the clip follows";
  }
}

TEST_F(ImageOutputFormatsTest, PictRefusesSizesItsFieldsCannotHold) {
  // The row length shares its 16 bits with the flag in the high bit. 8191 pixels give 32764 and
  // fit, while 8192 give 32768, which is that very bit. The height is bounded by the largest
  // signed 16-bit value, 32767.
  struct Row {
    int32_t w, h;
    int16_t status;
  } rows[] = {{8191, 1, 0}, {8192, 1, -1}, {1, 32767, 0}, {1, 32768, -1}};
  for (const Row& row : rows) {
    VekZTccb* tccb = MakeTccb(4, nullptr, 0);
    tccb->UpdateValidRect(_VEKZRECT{0, 0, row.w, row.h});
    VekEImageServerTccb server;
    const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_32;
    const _VEKZRECT r{0, 0, row.w, row.h};
    server.SetTccb(tccb, &r, nullptr, nullptr, &format, nullptr);
    VekEImageServer::DisposeTccbLocked(tccb);
    VekEImageOutputPICT writer;
    VekZStorageMemoryWrite storage;
    // A refused size must leave the storage empty, so the check has to come before the first byte
    // goes out.
    EXPECT_EQ(row.status, WriteThrough(writer, &server, &storage)) << row.w << " x " << row.h;
    if (row.status != 0) {
      EXPECT_EQ(0, storage.GetLength()) << "nothing written";
    } else {
      EXPECT_EQ(0x8000u | static_cast<uint32_t>(row.w * 4), FormatsTestBE16(FormatsTestBytes(storage), 570));
    }
  }
}

TEST_F(ImageOutputFormatsTest, StorageFailuresArePassedUp) {
  MemorySourceForTests src(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  {
    VekEImageOutputPICT writer;
    // The limits fall at different places: 600 is past the 512 leading zero bytes of a PICT, while
    // 20 is inside the BMP headers and inside the first PNG chunk. PICT hands up the storage's own
    // status; the other two report their own.
    FailingStorageForFormatsTest storage(600);
    EXPECT_EQ(-10601, WriteThrough(writer, &src, &storage));
  }
  {
    VekEImageOutputBMP writer;
    FailingStorageForFormatsTest storage(20);
    EXPECT_EQ(-1, WriteThrough(writer, &src, &storage));
  }
  {
    VekEImageOutputPNG writer;
    FailingStorageForFormatsTest storage(20);
    EXPECT_EQ(-10706, WriteThrough(writer, &src, &storage));
  }
}

TEST_F(ImageOutputFormatsTest, PictExtendedFormLayout) {
  MemorySourceForTests src(VekZRect(0, 0, 3, 2), VekEImageTypeDefine::PF_32);
  src.FillPattern();
  VekEImageServerTccb server;
  ASSERT_EQ(0, server.SetIS(&src, nullptr, 1, nullptr, 0, 1, 0));
  VekEImageOutputPICT writer;
  VekZStorageMemoryWrite storage;
  const _VEKZRECT r{0, 0, 3, 2};
  // Called directly, without Open or DoOutput, so the test has to supply the server and the
  // rectangles itself.
  writer.OutputInternal_ExtendedPict(&storage, &server, r, 0, 0, 0, nullptr, 0, nullptr, r, 0);
  const std::vector<uint8_t> b = FormatsTestBytes(storage);
  // The terms follow the order of the file: the opcode lands at 566, the image description at 640,
  // the 24 bytes of six pixels at 726, and 150 bytes close the file at 900.
  ASSERT_EQ(512u + 2 + 8 + 4 + 26 + 2 + 12 + 6 + 2 + 36 + 14 + 8 + 4 + 4 + 86 + 24 + 150, b.size());
  EXPECT_EQ(0x8200u, FormatsTestBE16(b, 566));
  // The size counts what follows it up to the end of the pixels: 2 + 36 + 14 + 8 + 4 + 4 + 86 =
  // 154 bytes of fixed parts, plus the 24 pixel bytes.
  EXPECT_EQ(24u + 154u, FormatsTestBE32(b, 568));
  const size_t desc = 572 + 2 + 36 + 14 + 8 + 4 + 4;
  EXPECT_EQ(86u, FormatsTestBE32(b, desc));
  EXPECT_EQ(0x72617720u, FormatsTestBE32(b, desc + 4));
  EXPECT_EQ(4, b[desc + 50]);
  EXPECT_EQ('S', b[desc + 51]);
  EXPECT_EQ(0xFFFFu, FormatsTestBE16(b, desc + 84));
  EXPECT_EQ(0x00FFu, FormatsTestBE16(b, b.size() - 2));

  unsigned char packed[300];
  const unsigned char row[] = {5, 5, 5, 1, 2, 3, 9, 9};
  const uint16_t n = writer.PictPackBits(row, packed, 8);
  // A run is stored as one minus its length in a signed byte, then the value: three 5s give FE 05
  // and two 9s give FF 09. A literal stretch is stored as its length less one, then the bytes: 02
  // 01 02 03.
  const std::vector<uint8_t> expect = {0xFE, 5, 2, 1, 2, 3, 0xFF, 9};
  EXPECT_EQ(expect, std::vector<uint8_t>(packed, packed + n));
}

}  // namespace
