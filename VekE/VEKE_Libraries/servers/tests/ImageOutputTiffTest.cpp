// The TIFF and DNG writers: the strip layout of small files, the request and source formats
// accepted, refusals before anything is written, and files judged by libtiff's tools
// (tiffcmp against tiffcp's copy of the same pixels, tiffdump), exiftool and dcraw.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekEImageBasicFunctions.h"
#include "VekEImageOutputDNG.h"
#include "VekEImageOutputTiff.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifVelmor.h"
#include "WriterTestSupport.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

std::vector<uint8_t> TiffTestBytes(VekZStorageMemoryWrite& storage) {
  std::vector<uint8_t> bytes(static_cast<size_t>(storage.GetLength()));
  int32_t count = storage.GetLength();
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  if (count > 0) storage.Read(bytes.data(), &count);
  return bytes;
}

// The strip table of the file's IFD 0 (or of its sub-IFD 0).
void TiffTestStrips(const std::vector<uint8_t>& file, bool sub, std::vector<uint32_t>* offsets,
                    std::vector<uint32_t>* counts) {
  std::vector<uint8_t> copy = file;
  VekZStorageMemory storage(copy.data(), static_cast<uint32_t>(copy.size()));
  VekZTiffExif exif;
  ASSERT_EQ(0, exif.Read(&storage));
  VekZBuffer<uint32_t> o, c;
  if (sub) {
    ASSERT_EQ(0, exif.GetSubStripOffsets(&o, 0));
    ASSERT_EQ(0, exif.GetSubStripByteCounts(&c, 0));
  } else {
    ASSERT_EQ(0, exif.GetStripOffsets(&o, 0));
    ASSERT_EQ(0, exif.GetStripByteCounts(&c, 0));
  }
  offsets->assign(o.GetPtr(), o.GetPtr() + o.GetCount());
  counts->assign(c.GetPtr(), c.GetPtr() + c.GetCount());
}

class ImageOutputTiffTest : public WriterEnvForTests {
 public:
  struct Settings {
    int32_t request = 25;
    int32_t tagMethod = 3;
    int32_t thumbMode = 0;
    int32_t writeFormat = 0;
  };
  static int16_t WriteThrough(VekEImageOutputTiff& writer, VekEImageServer* src, VekZStorage* storage,
                              const Settings& s) {
    writer.SetSrc(src);
    writer.SetPixelFormat(s.request);
    writer.SetTagOutputMethod(s.tagMethod);
    writer.SetThumbnailMode(s.thumbMode, 160, 120);
    writer.m_WriteFormatType = s.writeFormat;
    int16_t st = writer.Open(storage);
    if (st != 0) return st;
    st = writer.DoOutput(nullptr, nullptr);
    writer.Close();
    return st;
  }
  int16_t WriteFile(VekEImageOutputTiff& writer, VekEImageServer* src, const std::string& path, const Settings& s) {
    VekZStorageMemoryWrite storage;
    const int16_t st = WriteThrough(writer, src, &storage, s);
    if (st == 0) tavrintest::WriteFileBytes(path, TiffTestBytes(storage));
    return st;
  }
};

// 3 x 2 at 8 bits: strips of 9 bytes back to back after the container, one zero byte after
// the odd last strip. With LZW each strip sits after the pad of an odd predecessor.
TEST_F(ImageOutputTiffTest, StripLayoutOfThreeByTwo) {
  MemorySourceForTests src(VekZRect(0, 0, 3, 2), VekEImageTypeDefine::PF_32);
  src.FillPattern();
  {
    VekEImageOutputTiff writer;
    VekZStorageMemoryWrite storage;
    ASSERT_EQ(0, WriteThrough(writer, &src, &storage, Settings()));
    const std::vector<uint8_t> file = TiffTestBytes(storage);
    std::vector<uint32_t> offsets, counts;
    TiffTestStrips(file, false, &offsets, &counts);
    ASSERT_EQ(2u, offsets.size());
    EXPECT_EQ(std::vector<uint32_t>({9, 9}), counts);
    const uint32_t S = offsets[0];
    EXPECT_EQ(S + 9, offsets[1]);
    ASSERT_EQ(S + 19, file.size());
    EXPECT_EQ(0, file[S + 18]);
    // R, G, B of pixel (1, 1).
    EXPECT_EQ(src.PixelAt(1, 1)[2], file[S + 9 + 3]);
    EXPECT_EQ(src.PixelAt(1, 1)[1], file[S + 9 + 4]);
    EXPECT_EQ(src.PixelAt(1, 1)[0], file[S + 9 + 5]);
  }
  {
    VekEImageOutputTiff writer;
    VekZStorageMemoryWrite storage;
    Settings s;
    s.writeFormat = 48;
    ASSERT_EQ(0, WriteThrough(writer, &src, &storage, s));
    const std::vector<uint8_t> file = TiffTestBytes(storage);
    std::vector<uint32_t> offsets, counts;
    TiffTestStrips(file, false, &offsets, &counts);
    ASSERT_EQ(2u, offsets.size());
    EXPECT_EQ(offsets[0] + counts[0] + (counts[0] & 1), offsets[1]);
    EXPECT_EQ(offsets[1] + counts[1] + (counts[1] & 1), file.size());
    EXPECT_EQ(0x80, file[offsets[0]]) << "each strip begins with the clear code";
  }
}

// A container whose IFD 0 changes after DupForTIFF has laid out the strips behind it, as a
// maker's derivation that drops or adds tags late would make it: one tag fewer leaves the
// written container 12 bytes short of the first strip, one more puts it 12 bytes past.
class ExifChangedAfterLayout : public VekZTiffExif {
 public:
  explicit ExifChangedAfterLayout(int32_t tags) : m_Tags(tags) {}
  using VekZTiffExif::operator=;
  VekZTiffExif* Dup() const override {
    auto* copy = new ExifChangedAfterLayout(m_Tags);
    *copy = *this;
    return copy;
  }
  VekZTiffExif* DupForTIFF(int32_t width, int32_t height, int32_t bits, int32_t samples, const _VEKZPIXEL64* minSample,
                           const _VEKZPIXEL64* maxSample, int32_t xRes, int32_t yRes, int32_t thumbWidth,
                           int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg,
                           uint8_t withExif, uint8_t adobeRGB, int32_t exifVersion, uint8_t deleteDNGTags,
                           const VekZTiffExifTagList* tagList) const override {
    VekZTiffExif* out = VekZTiffExif::DupForTIFF(width, height, bits, samples, minSample, maxSample, xRes, yRes,
                                                  thumbWidth, thumbHeight, thumbnail, thumbIsJpeg, withExif, adobeRGB,
                                                  exifVersion, deleteDNGTags, tagList);
    if (out == nullptr) return nullptr;
    if (m_Tags < 0) {
      EXPECT_EQ(0, out->SearchAndDeleteTag(0, 296)) << "ResolutionUnit is in IFD 0";
    } else if (m_Tags > 0) {
      VekZTiffExifTag tag;
      tag.SetSHORT(65000, 1);
      EXPECT_EQ(0, out->InsertOrReplaceTag(tag, 0));
    }
    return out;
  }

 private:
  int32_t m_Tags;
};

// Uncompressed rows lie where the strip table says, the first one too: a container written
// short of the first strip is padded with zeros up to it; one written past it is refused
// rather than saved with its rows shifted from their offsets.
TEST_F(ImageOutputTiffTest, RowsStartWhereTheStripTableSaysWhateverTheContainerWritten) {
  struct Row {
    int32_t tags;
    int32_t height;
    bool written;
  } rows[] = {{0, 2, true}, {-1, 2, true}, {-1, 1, true}, {1, 2, false}, {1, 1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "tags " << row.tags << ", height " << row.height);
    MemorySourceForTests src(VekZRect(0, 0, 3, row.height), VekEImageTypeDefine::PF_32);
    src.FillPattern();
    ExifChangedAfterLayout exif(row.tags);
    exif.InsertIFD(VekZTiffExifIFD(), -1);
    src.GetImageInfoPtr()->SetTiffExif(&exif);
    VekEImageOutputTiff writer;
    VekZStorageMemoryWrite storage;
    const int16_t st = WriteThrough(writer, &src, &storage, Settings());
    if (!row.written) {
      EXPECT_NE(0, st);
      continue;
    }
    ASSERT_EQ(0, st);
    const std::vector<uint8_t> file = TiffTestBytes(storage);
    std::vector<uint32_t> offsets, counts;
    TiffTestStrips(file, false, &offsets, &counts);
    ASSERT_EQ(static_cast<size_t>(row.height), offsets.size());
    for (int32_t y = 0; y < row.height; ++y) {
      ASSERT_LE(offsets[y] + 9, file.size());
      for (int32_t x = 0; x < 3; ++x) {
        const unsigned char* p = src.PixelAt(x, y);
        const uint8_t* q = &file[offsets[y] + 3 * x];
        EXPECT_EQ(p[2], q[0]) << "red of (" << x << ", " << y << ")";
        EXPECT_EQ(p[1], q[1]) << "green of (" << x << ", " << y << ")";
        EXPECT_EQ(p[0], q[2]) << "blue of (" << x << ", " << y << ")";
      }
    }
  }
}

// The 16-bit rows of an 8-bit source (widened through one table a channel) hold what
// ConvertPixelFormat2RGB makes of each source row: colour maxima of 255 and below (so that
// samples above them occur), every sample value 0 and 255 included.
TEST_F(ImageOutputTiffTest, SixteenBitRowsOfAnEightBitSourceAreConvertPixelFormat2RGBs) {
  const _VEKZPIXEL64 maxima[] = {{255, 255, 255, 255}, {200, 1, 31, 255}, {0, 128, 254, 255}};
  for (const _VEKZPIXEL64& max : maxima)
    for (const int32_t W : {1, 2, 3, 37})
      for (const int32_t H : {1, 2, 9}) {
        MemorySourceForTests src(VekZRect(0, 0, W, H), VekEImageTypeDefine::PF_32);
        src.m_Max = max;
        src.FillPattern(static_cast<uint32_t>(W * 131 + H));
        const size_t ends = std::min<size_t>(src.m_Pixels.size(), 8);
        std::memset(src.m_Pixels.data(), 0, ends);
        std::memset(src.m_Pixels.data() + src.m_Pixels.size() - ends, 0xff, ends);
        Settings s;
        s.request = 49;
        VekEImageOutputTiff writer;
        VekZStorageMemoryWrite storage;
        const std::string where = "maxima " + std::to_string(max.b) + ", " + std::to_string(max.g) + ", " +
                                  std::to_string(max.r) + ", " + std::to_string(W) + " x " + std::to_string(H);
        ASSERT_EQ(0, WriteThrough(writer, &src, &storage, s)) << where;
        const std::vector<uint8_t> file = TiffTestBytes(storage);
        std::vector<uint32_t> offsets, counts;
        TiffTestStrips(file, false, &offsets, &counts);
        ASSERT_EQ(static_cast<size_t>(H), offsets.size()) << where;
        std::vector<_VEKZPIXEL48> wide(static_cast<size_t>(W));
        const _VEKZPIXEL64 full{65535, 65535, 65535, 65535};
        for (int32_t y = 0; y < H; ++y) {
          VekEImageBasicFunctions::ConvertPixelFormat2RGB(reinterpret_cast<const _VEKZPIXEL32*>(src.PixelAt(0, y)),
                                                          wide.data(), W, max, full);
          std::vector<uint8_t> expected;
          for (const _VEKZPIXEL48& p : wide)
            for (const uint16_t v : {p.b, p.g, p.r}) {
              expected.push_back(static_cast<uint8_t>(v & 0xff));
              expected.push_back(static_cast<uint8_t>(v >> 8));
            }
          ASSERT_EQ(expected.size(), counts[y]) << where;
          ASSERT_LE(offsets[y] + expected.size(), file.size()) << where;
          EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + offsets[y])) << where << ", row " << y;
        }
      }
}

TEST_F(ImageOutputTiffTest, RequestsAndSourceFormatsAccepted) {
  struct Row {
    int32_t request;
    VekEImageTypeDefine::_PIXEL_FORMAT source;
    int32_t bits;  // -1 refused
  } rows[] = {{-2, VekEImageTypeDefine::PF_16, 16}, {-2, VekEImageTypeDefine::PF_BAYER, 16},
              {-2, VekEImageTypeDefine::PF_32, 8},  {-2, VekEImageTypeDefine::PF_64, 16},
              {-2, VekEImageTypeDefine::PF_48, -1}, {25, VekEImageTypeDefine::PF_32, 8},
              {25, VekEImageTypeDefine::PF_64, -1}, {49, VekEImageTypeDefine::PF_64, 16},
              {49, VekEImageTypeDefine::PF_32, 16}, {17, VekEImageTypeDefine::PF_16, 16},
              {17, VekEImageTypeDefine::PF_32, -1}, {-1, VekEImageTypeDefine::PF_32, -1},
              {28, VekEImageTypeDefine::PF_32, -1}};
  for (const Row& row : rows) {
    MemorySourceForTests src(VekZRect(0, 0, 2, 2), row.source);
    VekEImageOutputTiff writer;
    EXPECT_EQ(row.bits, writer.CalcBitsPerSample(&src, row.request)) << row.request << " on " << row.source;
    writer.SetSrc(&src);
    writer.SetPixelFormat(row.request);
    VekZStorageMemoryWrite storage;
    EXPECT_EQ(row.bits > 0 ? 0 : -1, writer.Open(&storage)) << row.request << " on " << row.source;
  }
  // -3 takes the request stored in the source's record.
  MemorySourceForTests src(VekZRect(0, 0, 2, 2), VekEImageTypeDefine::PF_32);
  src.GetImageInfoPtr()->SetPixelFormatII(49);
  VekEImageOutputTiff writer;
  writer.SetSrc(&src);
  writer.SetPixelFormat(-3);
  VekZStorageMemoryWrite storage;
  EXPECT_EQ(0, writer.Open(&storage));
}

// Refusals write nothing: a one-sample source under the three-sample tag set (its strip
// table does not describe the rows), DNG formats under methods that cannot make them,
// thumbnail mode 5, write formats 162 and 298.
TEST_F(ImageOutputTiffTest, RefusalsWriteNothing) {
  MemorySourceForTests grey(VekZRect(0, 0, 5, 3), VekEImageTypeDefine::PF_16);
  MemorySourceForTests rgb(VekZRect(0, 0, 5, 3), VekEImageTypeDefine::PF_32);
  struct Row {
    const char* what;
    MemorySourceForTests* src;
    Settings s;
  } rows[] = {{"one sample under the TIFF tag set", &grey, {-2, 3, 0, 0}},
              {"one sample, LZW", &grey, {-2, 0, 0, 48}},
              {"DNG 130 under method 2", &rgb, {25, 2, 0, 130}},
              {"DNG 130 under method 1", &rgb, {25, 1, 0, 130}},
              {"DNG 266 under method 0", &grey, {-2, 0, 0, 266}},
              {"format 162", &rgb, {25, 3, 0, 162}},
              {"format 298", &rgb, {25, 0, 0, 298}},
              {"thumbnail mode 5", &rgb, {25, 3, 5, 0}},
              {"tag method 4", &rgb, {25, 4, 0, 0}}};
  for (const Row& row : rows) {
    VekEImageOutputTiff writer;
    VekZStorageMemoryWrite storage;
    EXPECT_EQ(-1, WriteThrough(writer, row.src, &storage, row.s)) << row.what;
    EXPECT_EQ(0, storage.GetLength()) << row.what;
  }
}

// Our files equal, tag for tag and pixel for pixel as tiffcmp sees them, what tiffcp writes
// from ImageMagick's TIFF of the same pixels; LZW files after tiffcp -c none.
TEST_F(ImageOutputTiffTest, TiffcmpFindsOurFilesEqualToTiffcpsOfTheSamePixels) {
  TAVRIN_REQUIRE_TOOLS("tiffcmp", "tiffcp", "convert");
  struct Size {
    int32_t w, h;
  } sizes[] = {{3, 2}, {37, 23}, {300, 41}};
  for (const Size& size : sizes) {
    MemorySourceForTests src(VekZRect(0, 0, size.w, size.h), VekEImageTypeDefine::PF_32);
    src.FillPattern(static_cast<uint32_t>(size.h));
    const std::string tag = std::to_string(size.w) + "x" + std::to_string(size.h);
    const std::string ppm = PathFor("src" + tag + ".ppm");
    WritePPM(ppm, src.m_Pixels, size.w, size.h);
    for (int32_t depth : {8, 16}) {
      const std::string ref = PathFor("ref" + tag + "_" + std::to_string(depth) + ".tif");
      const std::string magick = PathFor("im" + tag + ".tif");
      Run("convert '" + ppm + "' -depth " + std::to_string(depth) + " -compress none '" + magick + "'");
      Run("tiffcp -c none -r 1 '" + magick + "' '" + ref + "'");
      for (int32_t format : {0, 48, 256}) {
        VekEImageOutputTiff writer;
        Settings s;
        s.request = depth == 8 ? 25 : 49;
        s.tagMethod = 0;
        s.writeFormat = format;
        const std::string ours = PathFor("ours" + tag + "_" + std::to_string(depth) + "_" + std::to_string(format) + ".tif");
        ASSERT_EQ(0, WriteFile(writer, &src, ours, s));
        std::string plain = ours;
        if (format == 48) {
          plain = ours + ".none.tif";
          Run("tiffcp -c none '" + ours + "' '" + plain + "'");
        }
        int status = -1;
        const std::string out = Run("tiffcmp '" + plain + "' '" + ref + "'", &status);
        EXPECT_EQ(0, status) << tag << " depth " << depth << " format " << format << ": " << out;
      }
    }
  }
}

TEST_F(ImageOutputTiffTest, TiffdumpShowsTheStripLayout) {
  TAVRIN_REQUIRE_TOOLS("tiffdump");
  MemorySourceForTests src(VekZRect(0, 0, 3, 2), VekEImageTypeDefine::PF_32);
  VekEImageOutputTiff writer;
  const std::string path = PathFor("layout.tif");
  Settings s;
  s.tagMethod = 0;
  ASSERT_EQ(0, WriteFile(writer, &src, path, s));
  const std::vector<uint8_t> file = tavrintest::ReadFileBytes(path);
  const uint32_t S = static_cast<uint32_t>(file.size()) - 19;
  const std::string dump = Run("tiffdump '" + path + "'");
  EXPECT_NE(std::string::npos, dump.find("StripByteCounts (279) LONG (4) 2<9 9>")) << dump;
  EXPECT_NE(std::string::npos,
            dump.find("StripOffsets (273) LONG (4) 2<" + std::to_string(S) + " " + std::to_string(S + 9) + ">"))
      << dump;
  EXPECT_NE(std::string::npos, dump.find("RowsPerStrip (278)")) << dump;
}

// exiftool reads the Exif IFD, the sample range and the Adobe RGB tags, and the IFD1
// thumbnail is 160 x 120.
TEST_F(ImageOutputTiffTest, ExiftoolReadsExifRangeAndAdobeTags) {
  TAVRIN_REQUIRE_TOOLS("exiftool");
  MemorySourceForTests src(VekZRect(0, 0, 40, 30), VekEImageTypeDefine::PF_64);
  src.FillPattern();
  for (size_t i = 1; i < src.m_Pixels.size(); i += 2) src.m_Pixels[i] &= 0x0F;  // values below 4096
  src.m_Max = _VEKZPIXEL64{4095, 4095, 4095, 4095};
  src.GetImageInfoPtr()->SetColorSpace(VekEImageTypeDefine::CS_ADOBERGB);
  VekZTiffExif exif;
  exif.InsertIFD(VekZTiffExifIFD(), -1);
  src.GetImageInfoPtr()->SetTiffExif(&exif);
  VekEImageOutputTiff writer;
  writer.SetExifVersion(545);
  const std::string path = PathFor("adobe.tif");
  Settings s;
  s.request = -2;
  s.thumbMode = 2;
  ASSERT_EQ(0, WriteFile(writer, &src, path, s));
  int status = -1;
  const std::string out = Run("exiftool -a -G1 -s '" + path + "'", &status);
  EXPECT_EQ(0, status) << out;
  for (const char* expect : {"[ExifIFD]       ColorSpace                      : Uncalibrated",
                             "[ExifIFD]       ExifVersion                     : 0221",
                             "[ExifIFD]       Gamma                           : 2.2",
                             "[IFD0]          ReferenceBlackWhite             : 0 4095 0 4095 0 4095",
                             "[IFD0]          WhitePoint                      : 0.313 0.329",
                             "[IFD0]          BitsPerSample                   : 16 16 16",
                             "[IFD1]          ImageWidth                      : 160",
                             "[IFD1]          ImageHeight                     : 120"}) {
    EXPECT_NE(std::string::npos, out.find(expect)) << expect << "\n" << out;
  }
  const std::string validate = Run("exiftool -validate -warning -a '" + path + "'");
  EXPECT_EQ(std::string::npos, validate.find("Error")) << validate;
}

// Screennail mode 2 puts a JPEG of the screennail into the camera maker's maker note when the
// written Exif object carries one; other objects get none.
TEST_F(ImageOutputTiffTest, ScreennailGoesIntoTheMakersNote) {
  MemorySourceForTests src(VekZRect(0, 0, 96, 64), VekEImageTypeDefine::PF_32);
  src.FillPattern();
  VekZTiffExifVelmor velmor;
  velmor.InsertIFD(VekZTiffExifIFD(), -1);
  src.GetImageInfoPtr()->SetTiffExif(&velmor);
  VekEImageOutputTiff writer;
  writer.SetScreennailMode(2, 48, 32);
  VekZStorageMemoryWrite storage;
  ASSERT_EQ(0, WriteThrough(writer, &src, &storage, Settings()));
  std::vector<uint8_t> file = TiffTestBytes(storage);
  VekZStorageMemory in(file.data(), static_cast<uint32_t>(file.size()));
  VekZTiffExifVelmor back;
  ASSERT_EQ(0, back.Read(&in));
  EXPECT_GT(back.GetScreennailJPEGCodeSize(), 2);
}

// A screennail is reduced only for a record whose Exif object is the camera maker's, the one
// the file can carry it in; the files are those of the writer that reduces every wanted
// screennail, byte for byte, whatever the record holds.
TEST_F(ImageOutputTiffTest, ScreennailIsReducedOnlyWhereTheFileKeepsIt) {
  class CountingWriter : public VekEImageOutputTiff {
   public:
    VekZTccb* MakeUpThumbnail(VekEImageServer* server, const _VEKZRECT* rect, int32_t width, int32_t height,
                              _VEKZRECT* pictureRect, int32_t* orientation) override {
      ++m_Reductions;
      return VekEImageOutputTiff::MakeUpThumbnail(server, rect, width, height, pictureRect, orientation);
    }
    int m_Reductions = 0;
  };
  enum Record { kNoExif, kPlainExif, kMakersExif };
  struct Row {
    const char* name;
    Record record;
    int32_t screennailMode, thumbMode, request;
    int reductions;  // by the writer that skips the screennails it would drop
  } rows[] = {
      {"no Exif object", kNoExif, 2, 2, 25, 1},
      {"a plain Exif object", kPlainExif, 2, 2, 25, 1},
      {"a plain one, 16 bits", kPlainExif, 2, 2, 49, 1},
      {"the maker's Exif object", kMakersExif, 2, 2, 25, 2},
      {"the maker's, 16 bits", kMakersExif, 2, 2, 49, 2},
      {"the maker's, no thumbnail", kMakersExif, 2, 0, 25, 1},
      {"another screennail mode", kMakersExif, 1, 2, 25, 1},
      {"a plain one, no thumbnail", kPlainExif, 2, 0, 25, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemorySourceForTests src(VekZRect(0, 0, 97, 61), VekEImageTypeDefine::PF_32);
    src.FillPattern(97 * 61);
    VekZTiffExif plain;
    VekZTiffExifVelmor velmor;
    if (row.record != kNoExif) {
      VekZTiffExif& exif = row.record == kMakersExif ? velmor : plain;
      exif.InsertIFD(VekZTiffExifIFD(), -1);
      src.GetImageInfoPtr()->SetTiffExif(&exif);
    }
    std::vector<uint8_t> files[2];
    int reductions[2] = {0, 0};
    for (uint8_t onlyWhenTaken : {0, 1}) {
      CountingWriter writer;
      writer.m_bScreennailOnlyWhenTaken = onlyWhenTaken;
      writer.SetScreennailMode(row.screennailMode, 48, 32);
      VekZStorageMemoryWrite storage;
      Settings s;
      s.thumbMode = row.thumbMode;
      s.request = row.request;
      ASSERT_EQ(0, WriteThrough(writer, &src, &storage, s)) << int(onlyWhenTaken);
      files[onlyWhenTaken] = TiffTestBytes(storage);
      reductions[onlyWhenTaken] = writer.m_Reductions;
    }
    for (std::vector<uint8_t>& file : files) WriterTestMaskTimes(&file);
    EXPECT_EQ(int(row.thumbMode != 0) + int(row.screennailMode != 0), reductions[0]);
    EXPECT_EQ(row.reductions, reductions[1]);
    ASSERT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]) << "the files differ";
  }
}

// 16-bit rows of 64-bit pixels moved by byte shuffles are the rows moved sample by sample, at
// every width the shuffles' pairs and the left-over pixels meet (first and last rows, the
// row's last pixel), and a source that fails is refused alike.
TEST_F(ImageOutputTiffTest, ShuffledSixteenBitRowsAreTheSampleBySampleOnes) {
  struct Row {
    int32_t width, height, request;
  } rows[] = {{1, 1, 49}, {2, 3, 49}, {3, 2, 49}, {4, 5, 49}, {5, 1, 49}, {7, 4, -2}, {8, 3, 49}, {97, 6, 49},
              {300, 2, -2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height << ", request " << row.request);
    MemorySourceForTests src(VekZRect(0, 0, row.width, row.height), VekEImageTypeDefine::PF_64);
    src.m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
    src.FillPattern(static_cast<uint32_t>(row.width * 31 + row.height));
    // The extremes in the last pixel of the last row.
    auto* last = reinterpret_cast<uint16_t*>(src.m_Pixels.data() + src.m_Pixels.size() - 8);
    last[0] = 65535, last[1] = 0, last[2] = 0x1234;
    std::vector<uint8_t> files[2];
    for (uint8_t shuffled : {0, 1}) {
      VekEImageOutputTiff writer;
      writer.m_bShuffledWideRows = shuffled;
      VekZStorageMemoryWrite storage;
      Settings s;
      s.request = row.request;
      ASSERT_EQ(0, WriteThrough(writer, &src, &storage, s)) << int(shuffled);
      files[shuffled] = TiffTestBytes(storage);
      WriterTestMaskTimes(&files[shuffled]);
    }
    ASSERT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]) << "the files differ";
    std::vector<uint32_t> offsets, counts;
    TiffTestStrips(files[1], false, &offsets, &counts);
    ASSERT_EQ(size_t(row.height), offsets.size());
    const size_t end = offsets.back() + size_t(row.width) * 6;
    ASSERT_LE(end, files[1].size());
    const uint8_t red[2] = {0x34, 0x12}, green[2] = {0, 0}, blue[2] = {0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(&files[1][end - 6], red, 2));
    EXPECT_EQ(0, std::memcmp(&files[1][end - 4], green, 2));
    EXPECT_EQ(0, std::memcmp(&files[1][end - 2], blue, 2));
  }
  MemorySourceForTests failing(VekZRect(0, 0, 9, 4), VekEImageTypeDefine::PF_64);
  failing.FillPattern(5);
  for (uint8_t shuffled : {0, 1}) {
    failing.m_FailAt = 2;
    VekEImageOutputTiff writer;
    writer.m_bShuffledWideRows = shuffled;
    VekZStorageMemoryWrite storage;
    Settings s;
    s.request = 49;
    EXPECT_EQ(-7, WriteThrough(writer, &failing, &storage, s)) << int(shuffled);
    EXPECT_EQ(0, storage.GetLength()) << int(shuffled);
  }
}

// Thumbnail modes: 0 writes no IFD1 image, 1 keeps the source's, 3 keeps only an
// uncompressed one (a JPEG one is replaced by a new uncompressed thumbnail), 6 writes a JPEG
// one; option bit 1 drops IFD1 whatever the mode.
TEST_F(ImageOutputTiffTest, ThumbnailModesKeepOrMakeTheIFD1Image) {
  MemorySourceForTests src(VekZRect(0, 0, 64, 48), VekEImageTypeDefine::PF_32);
  src.FillPattern();
  struct Row {
    int32_t mode;
    uint32_t flags;
    int32_t expect;  // 0 none, 1 JPEG, 2 uncompressed
    int32_t width;
  } rows[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {3, 0, 2, 160}, {2, 0, 2, 160}, {6, 0, 1, 0}, {2, 2, 0, 0}};
  for (const Row& row : rows) {
    VekZTiffExif exif;
    exif.InsertIFD(VekZTiffExifIFD(), -1);
    VekZBuffer<uint8_t> old;
    old.NewFunc(4, 1);
    const uint8_t marks[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    std::memcpy(old.GetPtr(), marks, 4);
    ASSERT_EQ(0, exif.SetIFD1JpegImage(&old, 72, 72));
    src.GetImageInfoPtr()->SetTiffExif(&exif);
    VekEImageOutputTiff writer;
    writer.m_OutputFlags = row.flags;
    VekZStorageMemoryWrite storage;
    Settings s;
    s.thumbMode = row.mode;
    ASSERT_EQ(0, WriteThrough(writer, &src, &storage, s)) << "mode " << row.mode;
    std::vector<uint8_t> file = TiffTestBytes(storage);
    VekZStorageMemory in(file.data(), static_cast<uint32_t>(file.size()));
    VekZTiffExif back;
    back.SetCustomize(1);
    ASSERT_EQ(0, back.Read(&in));
    const int32_t kind = back.IsWriteIFD1JpegImage() ? 1 : back.IsWriteIFD1UncompressedImage() ? 2 : 0;
    EXPECT_EQ(row.expect, kind) << "mode " << row.mode << " flags " << row.flags;
    if (row.width > 0) {
      EXPECT_EQ(row.width, back.GetImageWidth(1)) << "mode " << row.mode;
    }
  }
}

TEST_F(ImageOutputTiffTest, DngWriterKeepsACopyOfItsRecord) {
  VekEImageOutputDNG writer;
  EXPECT_EQ(-1, writer.SetDNGWriteInfo(nullptr));
  VekZTiffExifDNGWriteInfo info;
  info.m_BaselineExposure = 0.75;
  info.m_BlackLevels.NewFunc(4, 1);
  for (int i = 0; i < 4; ++i) info.m_BlackLevels.GetPtr()[i] = static_cast<uint16_t>(100 + i);
  ASSERT_EQ(0, writer.SetDNGWriteInfo(&info));
  info.m_BaselineExposure = 2.0;
  info.m_BlackLevels.GetPtr()[0] = 7;
  const VekZTiffExifDNGWriteInfo* held = writer.GetDNGWriteInfo();
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(0.75, held->m_BaselineExposure);
  ASSERT_EQ(4, held->m_BlackLevels.GetCount());
  EXPECT_EQ(100, held->m_BlackLevels.GetPtr()[0]);
  VekZTiffExifDNGWriteInfo empty;
  empty.m_BlackLevels.DeleteFunc();
  ASSERT_EQ(0, writer.SetDNGWriteInfo(&empty));
  EXPECT_EQ(0, writer.GetDNGWriteInfo()->m_BlackLevels.GetCount());
  VekEImageOutputTiff tiff;
  EXPECT_EQ(nullptr, tiff.GetDNGWriteInfo());
}

}  // namespace

namespace {

using TD = VekEImageTypeDefine;

}  // namespace

// A 16-bit picture of a source that is no tiled buffer is written into the writer's file as its
// lines come: the same file as rendering it first, whatever its size (one pixel, odd sides, one
// row or column, taller and wider than the thumbnail, away from the origin), with no thumbnail
// or a made one whose reduction reads the whole picture or only a part of it; the source's lines
// are read once. Into a caller's storage the picture is rendered first, as before.
TEST_F(ImageOutputTiffTest, StreamedRowsWriteTheFileOfTheRenderedPicture) {
  VekEHostServices::Reductions reductions = VekEHostServices::GetReductions();
  reductions.stretchConverted08 = &LineReductionForTests::Reduce;
  VekEHostServices::SetReductions(reductions);
  // exif: the source's record carries an Exif block of three IFDs (of which the file keeps
  // IFD 0 and 1) and a thumbnail orientation of 6 (the made thumbnail's is 1).
  const struct {
    VekZRect rect;
    int32_t thumbMode;
    bool inner;
    bool exif;
  } cases[] = {
      {VekZRect(0, 0, 1, 1), TD::TM_NONE, false, false},      {VekZRect(0, 0, 1, 1), TD::TM_MAKE, false, false},
      {VekZRect(0, 0, 3, 2), TD::TM_MAKE, true, false},       {VekZRect(5, 3, 166, 124), TD::TM_MAKE, false, false},
      {VekZRect(5, 3, 166, 124), TD::TM_MAKE, true, true},    {VekZRect(0, 0, 7, 301), TD::TM_MAKE, true, false},
      {VekZRect(0, 0, 333, 1), TD::TM_MAKE, false, false},    {VekZRect(0, 0, 1, 77), TD::TM_NONE, false, true},
      {VekZRect(-4, -6, 211, 95), TD::TM_KEEP, false, false}, {VekZRect(0, 0, 640, 3), TD::TM_MAKE, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.left) + "," + std::to_string(c.rect.top) + " " + std::to_string(c.rect.Width()) +
                 "x" + std::to_string(c.rect.Height()) + " thumbnail " + std::to_string(c.thumbMode) +
                 (c.inner ? " inner" : ""));
    LineReductionForTests::s_Inner = c.inner;
    std::vector<uint8_t> files[2];
    for (int streamed = 0; streamed < 2; ++streamed) {
      const StreamRowsSwitch on(streamed != 0);
      BlockCountingSourceForTests src(c.rect, VekEImageTypeDefine::PF_64);
      src.FillPattern(static_cast<uint32_t>(c.rect.Width() * 7 + c.rect.Height()));
      src.m_Max = {65535, 65535, 65535, 65535};
      if (c.exif) {
        WriterTestGiveThreeIFDs(&src);
        if (HasFatalFailure()) return;
      }
      VekEImageOutputTiff writer;
      writer.SetSrc(&src);
      writer.SetPixelFormat(TD::PFII_RGB48);
      writer.SetTagOutputMethod(c.exif ? TD::TOM_FOR_WRITE : TD::TOM_FRESH);
      writer.SetThumbnailMode(c.thumbMode, 160, 120);
      LineReductionForTests::s_ReducedType = 0;
      const std::string path = PathFor(streamed != 0 ? "streamed.tif" : "rendered.tif");
      ASSERT_EQ(0, writer.OpenFile(path.c_str()));
      ASSERT_EQ(0, writer.DoOutput(nullptr, nullptr));
      ASSERT_EQ(0, writer.CloseFile());
      files[streamed] = tavrintest::ReadFileBytes(path);
      WriterTestMaskTimes(&files[streamed]);
      EXPECT_EQ(streamed != 0 ? 0 : 1, src.m_BlockReads) << "the rendering of the former route";
      EXPECT_EQ(c.rect.Height(), src.m_Lines) << "each line of the source read once";
      if (c.thumbMode == TD::TM_MAKE) {
        EXPECT_EQ(streamed != 0, LineReductionForTests::s_ReducedType == 3999) << "the reduction read the passing lines";
      }
    }
    ASSERT_FALSE(files[0].empty());
    EXPECT_EQ(files[0], files[1]);
    std::vector<uint32_t> offsets, counts;
    TiffTestStrips(files[1], false, &offsets, &counts);
    ASSERT_EQ(static_cast<size_t>(c.rect.Height()), offsets.size());
    EXPECT_EQ(offsets.back() + counts.back() + (counts.back() & 1), files[1].size());
  }
  LineReductionForTests::s_Inner = false;
  BlockCountingSourceForTests src(VekZRect(0, 0, 9, 4), VekEImageTypeDefine::PF_64);
  src.FillPattern();
  VekEImageOutputTiff writer;
  VekZStorageMemoryWrite storage;
  Settings s;
  s.request = TD::PFII_RGB48;
  s.thumbMode = TD::TM_MAKE;
  ASSERT_EQ(0, WriteThrough(writer, &src, &storage, s));
  EXPECT_EQ(1, src.m_BlockReads) << "a caller's storage takes the rendered picture";
}

// A source failing part way on the streamed route: the source's status, the failure told as the
// source's, and no file at the target (nor the unfinished one beside it), as on the former route;
// an existing file there stays as it was.
TEST_F(ImageOutputTiffTest, StreamedRowsOfASourceFailingPartWayLeaveNoFile) {
  ExpectAFailingSourceLeavesNoFile<VekEImageOutputTiff>(
      VekEImageTypeDefine::PF_64, "failing.tif", [](VekEImageOutputTiff& writer, MemorySourceForTests& src) {
        src.m_Max = {65535, 65535, 65535, 65535};
        writer.SetPixelFormat(VekEImageTypeDefine::PFII_RGB48);
        writer.SetTagOutputMethod(VekEImageTypeDefine::TOM_FRESH);
      });
}

// The streamed file as libtiff and exiftool read it: 16-bit RGB of one strip a row and the IFD1
// thumbnail of 160 x 120, the pixels those of the source.
TEST_F(ImageOutputTiffTest, StreamedRowsFileIsReadByTiffinfoAndExiftool) {
  TAVRIN_REQUIRE_TOOLS("tiffinfo", "exiftool", "convert");
  VekEHostServices::Reductions reductions = VekEHostServices::GetReductions();
  reductions.stretchConverted08 = &LineReductionForTests::Reduce;
  VekEHostServices::SetReductions(reductions);
  const StreamRowsSwitch on(true);
  MemorySourceForTests src(VekZRect(0, 0, 201, 133), VekEImageTypeDefine::PF_64);
  src.FillPattern(3);
  src.m_Max = {65535, 65535, 65535, 65535};
  VekEImageOutputTiff writer;
  Settings s;
  s.request = TD::PFII_RGB48;
  s.tagMethod = TD::TOM_FRESH;
  s.thumbMode = TD::TM_MAKE;
  const std::string path = PathFor("streamed.tif");
  ASSERT_EQ(0, WriteFile(writer, &src, path, s));
  int status = -1;
  const std::string info = Run("tiffinfo '" + path + "'", &status);
  EXPECT_EQ(0, status) << info;
  EXPECT_NE(std::string::npos, info.find("Image Width: 201 Image Length: 133")) << info;
  EXPECT_NE(std::string::npos, info.find("Bits/Sample: 16")) << info;
  EXPECT_NE(std::string::npos, info.find("Rows/Strip: 1")) << info;
  EXPECT_NE(std::string::npos, info.find("Image Width: 160 Image Length: 120")) << info;
  const std::string exif =
      Run("exiftool -s -IFD1:ImageWidth -IFD1:ImageHeight -IFD0:BitsPerSample -validate -warning -a '" + path + "'");
  EXPECT_NE(std::string::npos, exif.find("ImageWidth                      : 160")) << exif;
  EXPECT_NE(std::string::npos, exif.find("ImageHeight                     : 120")) << exif;
  EXPECT_NE(std::string::npos, exif.find("BitsPerSample                   : 16 16 16")) << exif;
  EXPECT_NE(std::string::npos, exif.find("Validate                        : OK")) << exif;
  EXPECT_EQ(std::string::npos, exif.find("Warning")) << exif;
  // Pixel (57, 91) as ImageMagick reads it: the source's red, green and blue.
  const std::string pixel = Run("convert '" + path + "[0]' -format '%[fx:int(65535*u.p{57,91}.r)]' info:");
  const uint16_t* p = reinterpret_cast<const uint16_t*>(src.PixelAt(57, 91));
  EXPECT_EQ(std::to_string(p[2]), pixel);
}
