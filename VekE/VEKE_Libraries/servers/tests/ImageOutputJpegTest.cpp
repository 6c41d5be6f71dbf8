// The JPEG writer: quality and request rules, the Exif and JFIF forms and their segments,
// the IFD1 thumbnail, a server without a block, the JFIF density of a record without a
// resolution, and files judged by jpeginfo, djpeg, exiftool, exiv2, jpegtran and identify.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VekEImageOutputJpeg.h"
#include "VekEImageRowTee.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifVelmor.h"
#include "WriterTestSupport.h"
#include "TestSkip.h"

namespace {

std::vector<uint8_t> JpegTestBytes(VekZStorageMemoryWrite& storage) {
  std::vector<uint8_t> bytes(static_cast<size_t>(storage.GetLength()));
  int32_t count = storage.GetLength();
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  if (count > 0) storage.Read(bytes.data(), &count);
  return bytes;
}

// The markers from SOI up to and including SOS, with each segment's payload offset.
struct JpegTestSegment {
  int marker;
  size_t payload;
  size_t length;
};
std::vector<JpegTestSegment> JpegTestSegments(const std::vector<uint8_t>& b) {
  std::vector<JpegTestSegment> out;
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return out;
  size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    const int marker = b[at + 1];
    const size_t length = (static_cast<size_t>(b[at + 2]) << 8) | b[at + 3];
    out.push_back({marker, at + 4, length >= 2 ? length - 2 : 0});
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return out;
}
bool JpegTestHas(const std::vector<JpegTestSegment>& s, int marker) {
  for (const JpegTestSegment& seg : s)
    if (seg.marker == marker) return true;
  return false;
}

class ImageOutputJpegTest : public WriterEnvForTests {
 public:
  struct Settings {
    int32_t request = 29;
    int32_t tagMethod = 3;
    int32_t thumbMode = 2;
  };
  static int16_t WriteThrough(VekEImageOutputJpeg& writer, VekEImageServer* src, VekZStorage* storage,
                              const Settings& s) {
    writer.SetSrc(src);
    writer.SetPixelFormat(s.request);
    writer.SetTagOutputMethod(s.tagMethod);
    writer.SetThumbnailMode(s.thumbMode, 160, 120);
    int16_t st = writer.Open(storage);
    if (st != 0) return st;
    st = writer.DoOutput(nullptr, nullptr);
    writer.Close();
    return st;
  }
  // A source with gradients, an edge and noise, carrying an Exif object of two IFDs.
  static void FillPicture(MemorySourceForTests& src) {
    const int32_t w = static_cast<int32_t>(src.m_Rect.Width()), h = static_cast<int32_t>(src.m_Rect.Height());
    uint32_t noise = 12345;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        unsigned char* p = src.m_Pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
        noise = noise * 1103515245u + 12345u;
        p[0] = static_cast<unsigned char>(x * 255 / std::max(1, w - 1));
        p[1] = static_cast<unsigned char>(y * 255 / std::max(1, h - 1));
        p[2] = static_cast<unsigned char>((x < w / 2 ? 40 : 220) + ((noise >> 16) & 15));
        p[3] = 255;
      }
  }
};

TEST_F(ImageOutputJpegTest, QualityAndRequestRules) {
  VekEImageOutputJpeg writer;
  struct Row {
    int32_t value, type;
    int16_t status;
  } rows[] = {{101, 1, -3}, {-5, 0, -3}, {50, 2, -2}, {50, 3, -1}, {50, -1, -1}, {0, 1, 0}, {100, 0, 0}};
  for (const Row& row : rows) EXPECT_EQ(row.status, writer.SetQuality(row.value, row.type)) << row.value;
  EXPECT_EQ(100, writer.m_QualityValue);
  EXPECT_EQ(0, writer.m_QualityType);

  struct Open {
    int32_t request;
    VekEImageTypeDefine::_PIXEL_FORMAT source;
    int16_t status;
  } opens[] = {{-2, VekEImageTypeDefine::PF_32, 0}, {28, VekEImageTypeDefine::PF_32, 0},
               {29, VekEImageTypeDefine::PF_32, 0}, {30, VekEImageTypeDefine::PF_32, 0},
               {25, VekEImageTypeDefine::PF_32, -1}, {-1, VekEImageTypeDefine::PF_32, -1},
               {29, VekEImageTypeDefine::PF_64, -1}};
  for (const Open& row : opens) {
    MemorySourceForTests src(VekZRect(0, 0, 2, 2), row.source);
    VekEImageOutputJpeg w;
    w.SetSrc(&src);
    w.SetPixelFormat(row.request);
    VekZStorageMemoryWrite storage;
    EXPECT_EQ(row.status, w.Open(&storage)) << row.request;
  }
}

// Methods 2 and 3 write the Exif form (APP1, no APP0, no comment); 0 and 1 the JFIF form
// (APP0 and the comment, no APP1, even when method 1 has Exif data to derive).
TEST_F(ImageOutputJpegTest, ExifAndJfifForms) {
  MemorySourceForTests src(VekZRect(0, 0, 33, 17), VekEImageTypeDefine::PF_32);
  FillPicture(src);
  VekZTiffExif exif;
  exif.InsertIFD(VekZTiffExifIFD(), -1);
  src.GetImageInfoPtr()->SetTiffExif(&exif);
  for (int32_t request : {28, 29, 30})
    for (int32_t method = 0; method <= 3; ++method) {
      VekEImageOutputJpeg writer;
      VekZStorageMemoryWrite storage;
      Settings s;
      s.request = request;
      s.tagMethod = method;
      ASSERT_EQ(0, WriteThrough(writer, &src, &storage, s)) << request << " " << method;
      const std::vector<JpegTestSegment> seg = JpegTestSegments(JpegTestBytes(storage));
      const bool exifForm = method >= 2;
      EXPECT_EQ(exifForm, JpegTestHas(seg, 0xE1)) << request << " method " << method;
      EXPECT_EQ(!exifForm, JpegTestHas(seg, 0xE0)) << request << " method " << method;
      EXPECT_EQ(!exifForm, JpegTestHas(seg, 0xFE)) << request << " method " << method;
    }
}

// With the record's resolution unset (-1) the JFIF density is 72 dots per inch.
TEST_F(ImageOutputJpegTest, JfifDensityOfARecordWithoutResolution) {
  MemorySourceForTests src(VekZRect(0, 0, 8, 8), VekEImageTypeDefine::PF_32);
  FillPicture(src);
  for (int32_t dpi : {-1, 300}) {
    src.GetImageInfoPtr()->SetOutputDpi(dpi);
    VekEImageOutputJpeg writer;
    VekZStorageMemoryWrite storage;
    Settings s;
    s.tagMethod = 0;
    ASSERT_EQ(0, WriteThrough(writer, &src, &storage, s));
    const std::vector<uint8_t> b = JpegTestBytes(storage);
    const std::vector<JpegTestSegment> seg = JpegTestSegments(b);
    ASSERT_FALSE(seg.empty());
    ASSERT_EQ(0xE0, seg[0].marker);
    const size_t p = seg[0].payload;
    ASSERT_EQ(0, std::memcmp(b.data() + p, "JFIF", 5));
    EXPECT_EQ(1, b[p + 7]) << "dots per inch";
    const int32_t expect = dpi > 0 ? dpi : 72;
    EXPECT_EQ(expect, (b[p + 8] << 8) | b[p + 9]);
    EXPECT_EQ(expect, (b[p + 10] << 8) | b[p + 11]);
  }
}

TEST_F(ImageOutputJpegTest, ServerWithoutABlockIsAFailure) {
  VekEImageServerTccb server;
  const _VEKZRECT r{0, 0, 4, 4};
  const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_32;
  server.SetTccb(nullptr, &r, nullptr, nullptr, &format, nullptr);
  ASSERT_EQ(nullptr, server.GetTccb());
  VekEImageOutputJpeg writer;
  VekZStorageMemoryWrite storage;
  for (int32_t method : {0, 3})
    EXPECT_EQ(-1, writer.DoOutputInternal(&storage, &server, r, 29, method, 0, nullptr, 0, nullptr, r, 17));
  EXPECT_EQ(0, storage.GetLength());
}

TEST_F(ImageOutputJpegTest, ThumbnailModesAndOptionBit) {
  MemorySourceForTests src(VekZRect(0, 0, 30, 20), VekEImageTypeDefine::PF_32);
  FillPicture(src);
  struct Row {
    int32_t mode;
    uint32_t flags;
    int16_t status;
  } rows[] = {{5, 0, -1}, {7, 0, -1}, {8, 0, -1}, {9, 0, -1}, {2, 0, 0}, {2, 2, 0}, {4, 0, 0}};
  for (const Row& row : rows) {
    VekEImageOutputJpeg writer;
    writer.m_OutputFlags = row.flags;
    VekZStorageMemoryWrite storage;
    Settings s;
    s.thumbMode = row.mode;
    if (row.mode == 7 || row.mode == 8) {
      VekZTccb* given = MakeTccb(4, nullptr, 0);
      const unsigned char px[4] = {1, 2, 3, 255};
      given->SetPixel(0, 0, px);
      VekZObjContainer<VekZTccb> holder(given);
      writer.SetThumbTccb(&holder);
    }
    EXPECT_EQ(row.status, WriteThrough(writer, &src, &storage, s)) << "mode " << row.mode;
  }
}

// Screennail mode 2 puts a JPEG of the screennail into the camera maker's maker note of the
// Exif segment.
TEST_F(ImageOutputJpegTest, ScreennailGoesIntoTheMakersNote) {
  MemorySourceForTests src(VekZRect(0, 0, 96, 64), VekEImageTypeDefine::PF_32);
  FillPicture(src);
  VekZTiffExifVelmor velmor;
  velmor.InsertIFD(VekZTiffExifIFD(), -1);
  src.GetImageInfoPtr()->SetTiffExif(&velmor);
  for (int32_t mode : {2, 1}) {
    VekEImageOutputJpeg writer;
    writer.SetScreennailMode(mode, 48, 32);
    VekZStorageMemoryWrite storage;
    ASSERT_EQ(0, WriteThrough(writer, &src, &storage, Settings()));
    std::vector<uint8_t> file = JpegTestBytes(storage);
    VekZStorageMemory in(file.data(), static_cast<uint32_t>(file.size()));
    VekZTiffExifVelmor back;
    ASSERT_EQ(0, back.Read(&in));
    if (mode == 2) {
      EXPECT_GT(back.GetScreennailJPEGCodeSize(), 2);
    } else {
      EXPECT_LE(back.GetScreennailJPEGCodeSize(), 0);
    }
  }
}

// Exif data too large for its one APP1 segment because of the maker note is written without
// the maker note (the rest of it kept); too large for another reason, the write fails.
TEST_F(ImageOutputJpegTest, AMakerNoteTooLargeForTheExifSegmentIsLeftOut) {
  MemorySourceForTests src(VekZRect(0, 0, 24, 16), VekEImageTypeDefine::PF_32);
  FillPicture(src);
  const struct {
    int32_t noteBytes, commentBytes;
    int16_t status;
    bool noteKept;
  } cases[] = {{1000, 0, 0, true}, {65530, 0, 0, false}, {94542, 0, 0, false}, {1000, 70000, -1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.noteBytes) + " + " + std::to_string(c.commentBytes));
    VekZTiffExif exif;
    exif.InsertIFD(VekZTiffExifIFD(), -1);
    exif.InsertExifIFD(VekZTiffExifIFD(), -1);
    std::vector<uint8_t> note(static_cast<size_t>(c.noteBytes), 0x5A);
    VekZTiffExifTag tag;
    ASSERT_EQ(0, tag.SetUNDEFINED(37500, note.data(), c.noteBytes));
    ASSERT_EQ(0, exif.InsertOrReplaceExifTag(tag, 0));
    if (c.commentBytes > 0) {
      std::vector<uint8_t> comment(static_cast<size_t>(c.commentBytes), 0x20);
      ASSERT_EQ(0, tag.SetUNDEFINED(37510, comment.data(), c.commentBytes));
      ASSERT_EQ(0, exif.InsertOrReplaceExifTag(tag, 0));
    }
    ASSERT_EQ(0, exif.InsertOrReplaceMake("Maker of the test", 0));
    src.GetImageInfoPtr()->SetTiffExif(&exif);
    VekEImageOutputJpeg writer;
    VekZStorageMemoryWrite storage;
    ASSERT_EQ(c.status, WriteThrough(writer, &src, &storage, Settings()));
    if (c.status != 0) continue;
    std::vector<uint8_t> file = JpegTestBytes(storage);
    VekZStorageMemory in(file.data(), static_cast<uint32_t>(file.size()));
    VekZTiffExif back;
    ASSERT_EQ(0, back.Read(&in));
    VekZBuffer<uint8_t> read;
    int32_t offset = 0;
    EXPECT_EQ(c.noteKept, back.GetExifMakerNote(&read, &offset) == 0);
    if (c.noteKept) {
      EXPECT_EQ(c.noteBytes, read.GetCount());
    }
    VekZString make;
    ASSERT_EQ(0, back.GetMake(&make, 0));
    EXPECT_STREQ("Maker of the test", static_cast<const char*>(make));
    EXPECT_EQ(0, back.SearchExifTag(&tag, 0, 36864, nullptr));  // the written ExifVersion
  }
}

#define REQUIRE_JPEG_READERS() TAVRIN_REQUIRE_TOOLS("jpeginfo", "djpeg", "exiftool", "exiv2", "jpegtran", "identify")

struct JpegReaderRow {
  int32_t request, method, thumbMode;
};

// The files pass the independent readers: jpeginfo -c, djpeg, exiftool -validate; exiv2
// lists the Exif form's segments in order; jpegtran -copy all keeps every segment; the
// default quality is 95; the IFD1 thumbnail is 160 x 120 with the black bands of the fit.
// A file is written for each row; the rows are split over two cases, which land in different
// shards (every reader is a process of its own).
void ReadersAcceptTheFiles(ImageOutputJpegTest& test, const std::vector<JpegReaderRow>& rows) {
  MemorySourceForTests src(VekZRect(0, 0, 300, 200), VekEImageTypeDefine::PF_32);
  using T = ImageOutputJpegTest;
  T::FillPicture(src);
  VekZTiffExif exif;
  exif.InsertIFD(VekZTiffExifIFD(), -1);
  src.GetImageInfoPtr()->SetTiffExif(&exif);
  const unsigned char profile[132] = {0, 0, 0, 132};
  for (const JpegReaderRow& row : rows) {
    const std::string tag =
        std::to_string(row.request) + "_" + std::to_string(row.method) + "_" + std::to_string(row.thumbMode);
    VekEImageOutputJpeg writer;
    writer.SetOutputICC(2, profile, 132);
    const std::string path = test.PathFor("j" + tag + ".jpg");
    writer.SetSrc(&src);
    writer.SetPixelFormat(row.request);
    writer.SetTagOutputMethod(row.method);
    writer.SetThumbnailMode(row.thumbMode, 160, 120);
    ASSERT_EQ(0, writer.OpenFile(path.c_str()));
    ASSERT_EQ(0, writer.DoOutput(nullptr, nullptr)) << tag;
    ASSERT_EQ(0, writer.CloseFile());
    int status = -1;
    std::string out = T::Run("jpeginfo -c '" + path + "'", &status);
    EXPECT_EQ(0, status) << tag << ": " << out;
    out = T::Run("djpeg -pnm -outfile /dev/null '" + path + "'", &status);
    EXPECT_EQ(0, status) << tag << ": " << out;
    out = T::Run("exiftool -validate -warning -a '" + path + "'");
    EXPECT_EQ(std::string::npos, out.find("Error")) << tag << ": " << out;
    EXPECT_EQ("95", T::Run("identify -format %Q '" + path + "'")) << tag;
    const std::string copy = path + ".copy.jpg";
    T::Run("jpegtran -copy all -outfile '" + copy + "' '" + path + "'");
    // exiv2's list of segments: the third column is the marker. jpegtran rewrites the
    // tables, so only the application and comment segments are compared with its copy.
    const std::string list = "exiv2 -pS '";
    const std::string markers = "' | awk '{print $3}' | tr '\\n' ' '";
    const std::string segOurs = T::Run(list + path + markers);
    const std::string apps = "' | awk '{print $3}' | grep -E '0xffe|0xfffe' | tr '\\n' ' '";
    EXPECT_EQ(T::Run(list + path + apps), T::Run(list + copy + apps)) << tag;
    if (row.method >= 2) {
      EXPECT_NE(std::string::npos, segOurs.find("0xffd8 0xffe1 0xffe2 0xffdb")) << tag << ": " << segOurs;
    } else {
      EXPECT_NE(std::string::npos, segOurs.find("0xffd8 0xffe0 0xffe2 0xfffe 0xffdb")) << tag << ": " << segOurs;
    }
    if (row.method >= 2 && (row.thumbMode == 2 || row.thumbMode == 6 || row.thumbMode == 3)) {
      const std::string thumb = path + ".thumb.jpg";
      T::Run("(exiftool -b -ThumbnailImage '" + path + "' 2>/dev/null) > '" + thumb + "'");
      const std::string ppm = T::Run("djpeg -pnm '" + thumb + "' | head -c 15 | head -2 | tail -1");
      EXPECT_EQ("160 120\n", ppm) << tag;
      // The top band of the fit (rows 0 to 6 of a 3:2 picture) is black up to the codec's
      // noise; the picture below it is not.
      const std::string pnm = "djpeg -pnm '" + thumb + "' | convert - -crop ";
      const double top = std::atof(T::Run(pnm + "160x6+0+0 -format '%[fx:maxima]' info:").c_str());
      const double middle = std::atof(T::Run(pnm + "160x20+0+50 -format '%[fx:maxima]' info:").c_str());
      EXPECT_LT(top, 0.1) << tag;
      EXPECT_GT(middle, 0.3) << tag;
    }
  }
}

TEST_F(ImageOutputJpegTest, IndependentReadersAcceptTheFiles) {
  REQUIRE_JPEG_READERS();
  std::vector<JpegReaderRow> rows;
  for (int32_t request : {28, 29, 30})
    for (int32_t method = 0; method <= 3; ++method) rows.push_back({request, method, 2});
  ReadersAcceptTheFiles(*this, rows);
}

TEST_F(ImageOutputJpegTest, IndependentReadersAcceptEveryThumbnailMode) {
  REQUIRE_JPEG_READERS();
  std::vector<JpegReaderRow> rows;
  for (int32_t mode : {0, 1, 3, 4, 6}) rows.push_back({29, 3, mode});
  ReadersAcceptTheFiles(*this, rows);
}

}  // namespace

namespace {

// The file a JPEG writer makes of src into its own file at path (its bytes, times masked), with
// the request, tag method, thumbnail and screennail modes given.
std::vector<uint8_t> JpegTestWriteFile(VekEImageServer* src, const std::string& path, int32_t request,
                                       int32_t tagMethod, int32_t thumbMode, int32_t screennailMode,
                                       int16_t* status) {
  VekEImageOutputJpeg writer;
  writer.SetSrc(src);
  writer.SetScreennailMode(screennailMode, 640, 480);
  writer.SetPixelFormat(request);
  writer.SetTagOutputMethod(tagMethod);
  writer.SetThumbnailMode(thumbMode, 160, 120);
  writer.SetQuality(90, VekEImageOutputJpeg::QT_VALUE);
  *status = writer.OpenFile(path.c_str());
  if (*status == 0) *status = writer.DoOutput(nullptr, nullptr);
  const int16_t closed = writer.CloseFile();
  if (*status == 0) *status = closed;
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  WriterTestMaskTimes(&bytes);
  return bytes;
}

}  // namespace

// A picture of a source that is no tiled buffer is written into the writer's file as its lines
// come, a band of MCU rows at a time, in the Exif forms: the same file as rendering it first
// (one pixel, odd sides not multiples of the MCU, one row or column, taller and wider than the
// thumbnail, away from the origin; 4:2:0, 4:2:2 and 4:4:4; a made thumbnail whose reduction
// reads the whole picture or a part, none, the record's kept one, an RGB one; a record with an
// Exif object of three IFDs; a screennail asked for that no maker note keeps; one for the camera
// maker's maker note, with a thumbnail or without, of a picture larger and smaller than the
// screennail), its lines read once and no rendering made. The JFIF form (its tables made from
// the picture) is rendered as before. djpeg reads the streamed files.
TEST_F(ImageOutputJpegTest, StreamedRowsWriteTheFileOfTheRenderedPicture) {
  using TD = VekEImageTypeDefine;
  VekEHostServices::Reductions reductions = VekEHostServices::GetReductions();
  reductions.stretchConverted08 = &LineReductionForTests::Reduce;
  VekEHostServices::SetReductions(reductions);
  const struct {
    VekZRect rect;
    int32_t request;
    int32_t tagMethod;
    int32_t thumbMode;
    bool inner;
    bool exif;
    bool streams;
    int32_t screennailMode = TD::SM_NONE;
    bool velmor = false;
  } cases[] = {
      {VekZRect(0, 0, 1, 1), TD::PFII_JPEG422, TD::TOM_FOR_WRITE, TD::TM_MAKE, false, false, true},
      {VekZRect(0, 0, 45, 31), TD::PFII_JPEG422, TD::TOM_FOR_WRITE, TD::TM_MAKE, false, true, true, TD::SM_MAKERNOTE},
      {VekZRect(0, 0, 96, 64), TD::PFII_JPEG422, TD::TOM_FOR_WRITE, TD::TM_MAKE, false, false, true, TD::SM_MAKERNOTE,
       true},
      {VekZRect(3, 2, 703, 45), TD::PFII_JPEG422, TD::TOM_FOR_WRITE, TD::TM_MAKE, false, false, true,
       TD::SM_MAKERNOTE, true},
      {VekZRect(0, 0, 700, 3), TD::PFII_JPEG420, TD::TOM_FOR_WRITE, TD::TM_NONE, false, false, true, TD::SM_MAKERNOTE,
       true},
      {VekZRect(0, 0, 130, 97), TD::PFII_JPEG420, TD::TOM_FOR_WRITE, TD::TM_MAKE, false, false, true, TD::SM_MAKERNOTE,
       true},
      {VekZRect(0, 0, 61, 161), TD::PFII_JPEG422, TD::TOM_FOR_WRITE, TD::TM_MAKE, true, false, true, TD::SM_MAKERNOTE,
       true},
      {VekZRect(0, 0, 1, 1), TD::PFII_JPEG444, TD::TOM_FOR_WRITE, TD::TM_MAKE, false, false, true, TD::SM_MAKERNOTE,
       true},
      {VekZRect(0, 0, 1, 1), TD::PFII_JPEG420, TD::TOM_FRESH, TD::TM_NONE, false, false, true},
      {VekZRect(0, 0, 3, 2), TD::PFII_JPEG420, TD::TOM_FOR_WRITE, TD::TM_MAKE, true, false, true},
      {VekZRect(5, 3, 166, 124), TD::PFII_JPEG444, TD::TOM_FOR_WRITE, TD::TM_MAKE, false, true, true},
      {VekZRect(5, 3, 166, 124), TD::PFII_JPEG420, TD::TOM_FRESH, TD::TM_MAKE_RGB, true, true, true},
      {VekZRect(0, 0, 7, 301), TD::PFII_JPEG420, TD::TOM_FOR_WRITE, TD::TM_MAKE, true, false, true},
      {VekZRect(0, 0, 333, 1), TD::PFII_JPEG422, TD::TOM_FOR_WRITE, TD::TM_MAKE, false, false, true},
      {VekZRect(-4, -6, 211, 95), TD::PFII_JPEG420, TD::TOM_FOR_WRITE, TD::TM_KEEP, false, true, true},
      {VekZRect(0, 0, 97, 53), TD::PFII_JPEG420, TD::TOM_NONE, TD::TM_NONE, false, false, false},
  };
  std::vector<std::string> judged;
  for (const auto& c : cases) {
    const std::string tag = std::to_string(c.rect.left) + "," + std::to_string(c.rect.top) + " " +
                            std::to_string(c.rect.Width()) + "x" + std::to_string(c.rect.Height()) + " request " +
                            std::to_string(c.request) + " thumbnail " + std::to_string(c.thumbMode);
    SCOPED_TRACE(tag + (c.inner ? " inner" : ""));
    LineReductionForTests::s_Inner = c.inner;
    // The rendered route, the streamed one, the streamed one with the row tee's lines read into
    // its own line (the former form), and (for the maker note's screennail) the streamed one
    // with the screennail's switch off, which renders, and the streamed one with the encoder's
    // band apart from the screennail's runs (the former form), also with the tee's own line.
    std::vector<uint8_t> files[6];
    const int routes = c.velmor ? 6 : 3;
    for (int route = 0; route < routes; ++route) {
      const int streamed = route == 0 ? 0 : 1;
      const StreamRowsSwitch on(streamed != 0);
      const bool screenWas = VekEImageOutputJpeg::s_bStreamScreennail.exchange(route != 3);
      const bool sharedWas = VekEImageOutputJpeg::s_bBandInScreennailRuns.exchange(route < 4);
      VekEImageRowTee::s_bLendRows.store(route != 2 && route != 5);
      BlockCountingSourceForTests src(c.rect, VekEImageTypeDefine::PF_32);
      src.FillPattern(static_cast<uint32_t>(c.rect.Width() * 7 + c.rect.Height()));
      if (c.velmor) {
        VekZTiffExifVelmor velmor;
        velmor.InsertIFD(VekZTiffExifIFD(), -1);
        src.GetImageInfoPtr()->SetTiffExif(&velmor);
      }
      if (c.exif) {
        WriterTestGiveThreeIFDs(&src);
        if (HasFatalFailure()) return;
      }
      const std::string path =
          PathFor("j" + std::to_string(&c - cases) +
                  (route == 5   ? ".apart-unlent.jpg"
                   : route == 4 ? ".apart.jpg"
                   : route == 3 ? ".unscreened.jpg"
                   : route == 2 ? ".unlent.jpg"
                   : streamed != 0 ? ".streamed.jpg"
                                   : ".rendered.jpg"));
      int16_t status = -1;
      files[route] = JpegTestWriteFile(&src, path, c.request, c.tagMethod, c.thumbMode, c.screennailMode, &status);
      VekEImageOutputJpeg::s_bStreamScreennail.store(screenWas);
      VekEImageOutputJpeg::s_bBandInScreennailRuns.store(sharedWas);
      VekEImageRowTee::s_bLendRows.store(true);
      ASSERT_EQ(0, status);
      EXPECT_EQ(route != 0 && route != 3 && c.streams ? 0 : 1, src.m_BlockReads)
          << "the rendering of the former route";
      EXPECT_EQ(c.rect.Height(), src.m_Lines) << "each line of the source read once";
      if (route == 1 && c.streams) judged.push_back(path);
    }
    ASSERT_GT(files[0].size(), 100u);
    EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " against " << files[1].size();
    EXPECT_TRUE(files[0] == files[2]) << files[0].size() << " against " << files[2].size() << " (tee's own line)";
    for (int route = 3; route < routes; ++route)
      EXPECT_TRUE(files[0] == files[route]) << files[0].size() << " against " << files[route].size() << " route "
                                            << route;
    if (c.velmor) {
      // The picture, the thumbnail where one is made, and the maker note's screennail.
      int images = 0;
      for (size_t i = 0; i + 2 < files[1].size(); ++i)
        if (files[1][i] == 0xFF && files[1][i + 1] == 0xD8 && files[1][i + 2] == 0xFF) ++images;
      EXPECT_EQ(c.thumbMode == TD::TM_NONE ? 2 : 3, images);
    }
  }
  LineReductionForTests::s_Inner = false;
  TAVRIN_REQUIRE_TOOLS("djpeg");
  for (const std::string& path : judged) {
    const std::string out = Run("djpeg -ppm '" + path + "' 2>&1 >/dev/null; echo status $?");
    EXPECT_NE(std::string::npos, out.find("status 0")) << path << ": " << out;
    EXPECT_EQ(std::string::npos, out.find("arning")) << path << ": " << out;
  }
}

// A streamed picture whose thumbnail's reduction reads only a part of it (the row tee reads
// each line for itself): its lines read into the encoder's band and the part copied from there
// to the reduction give the file of the lines read into the tee's own line and copied to both
// (VekEImageRowTee::s_bLendRows off), with and without the maker note's screennail, for
// pictures taller and wider than an MCU row and the thumbnail.
TEST_F(ImageOutputJpegTest, StreamedRowsReadInPartGoIntoTheBandAsIntoTheTeesLine) {
  using TD = VekEImageTypeDefine;
  VekEHostServices::Reductions reductions = VekEHostServices::GetReductions();
  reductions.stretchConverted08 = &LineReductionForTests::Reduce;
  VekEHostServices::SetReductions(reductions);
  const struct {
    VekZRect rect;
    int32_t request;
    int32_t screennailMode;
    bool velmor;
  } cases[] = {
      {VekZRect(0, 0, 7, 301), TD::PFII_JPEG420, TD::SM_NONE, false},
      {VekZRect(3, 2, 703, 45), TD::PFII_JPEG422, TD::SM_MAKERNOTE, true},
      {VekZRect(0, 0, 211, 95), TD::PFII_JPEG444, TD::SM_NONE, false},
      {VekZRect(0, 0, 257, 131), TD::PFII_JPEG420, TD::SM_MAKERNOTE, true},
  };
  LineReductionForTests::s_Inner = true;
  LineReductionForTests::s_Inner32 = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.Width()) + "x" + std::to_string(c.rect.Height()));
    // The tee's own line, lent rows, and lent rows with the encoder's band apart from the
    // screennail's runs (the former form).
    std::vector<uint8_t> files[3];
    for (int lent = 0; lent < 3; ++lent) {
      const StreamRowsSwitch on(true);
      VekEImageRowTee::s_bLendRows.store(lent != 0);
      const bool sharedWas = VekEImageOutputJpeg::s_bBandInScreennailRuns.exchange(lent != 2);
      BlockCountingSourceForTests src(c.rect, VekEImageTypeDefine::PF_32);
      src.FillPattern(static_cast<uint32_t>(c.rect.Width() * 5 + c.rect.Height()));
      if (c.velmor) {
        VekZTiffExifVelmor velmor;
        velmor.InsertIFD(VekZTiffExifIFD(), -1);
        src.GetImageInfoPtr()->SetTiffExif(&velmor);
      }
      const std::string path = PathFor("part" + std::to_string(&c - cases) +
                                       (lent == 2 ? ".apart.jpg" : lent ? ".lent.jpg" : ".own.jpg"));
      int16_t status = -1;
      files[lent] = JpegTestWriteFile(&src, path, c.request, TD::TOM_FOR_WRITE, TD::TM_MAKE, c.screennailMode, &status);
      VekEImageRowTee::s_bLendRows.store(true);
      VekEImageOutputJpeg::s_bBandInScreennailRuns.store(sharedWas);
      ASSERT_EQ(0, status);
      EXPECT_EQ(0, src.m_BlockReads) << "streamed";
      EXPECT_EQ(c.rect.Height(), src.m_Lines) << "each line of the source read once";
    }
    ASSERT_GT(files[0].size(), 100u);
    EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " against " << files[1].size();
    EXPECT_TRUE(files[0] == files[2]) << files[0].size() << " against " << files[2].size() << " (band apart)";
  }
  LineReductionForTests::s_Inner = false;
  LineReductionForTests::s_Inner32 = false;
}

// The runs of lines handed to the screennail's thread kept for the writer to fill again, and the
// encoder's band lying in those runs, give the file of the rendered picture, as runs freed as
// they are read and made again and lines copied from the band into the runs do
// (VekEImageOutputJpeg::s_bKeepScreennailRuns and s_bBandInScreennailRuns off), also with the
// row tee's lines read into its own line: pictures of one run, of a few with a part run at the
// end and of many, of MCU rows 16 and 8 lines high, wider and narrower than the screennail, with
// and without a thumbnail.
TEST_F(ImageOutputJpegTest, StreamedScreennailRunsKeptAndBandInThemGiveTheFileOfTheRenderedPicture) {
  using TD = VekEImageTypeDefine;
  VekEHostServices::Reductions reductions = VekEHostServices::GetReductions();
  reductions.stretchConverted08 = &LineReductionForTests::Reduce;
  VekEHostServices::SetReductions(reductions);
  const struct {
    VekZRect rect;
    int32_t request;
    int32_t thumbMode;
  } cases[] = {
      {VekZRect(0, 0, 96, 20), TD::PFII_JPEG422, TD::TM_MAKE},
      {VekZRect(3, 2, 703, 130), TD::PFII_JPEG420, TD::TM_MAKE},
      {VekZRect(0, 0, 211, 1001), TD::PFII_JPEG444, TD::TM_NONE},
      {VekZRect(0, 0, 640, 97), TD::PFII_JPEG420, TD::TM_MAKE},
  };
  const struct {
    bool streamed, kept, band, lend;
  } forms[] = {
      {false, true, true, true}, {true, false, false, true}, {true, true, false, true},
      {true, true, true, true},  {true, false, true, true},  {true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.Width()) + "x" + std::to_string(c.rect.Height()));
    std::vector<uint8_t> files[std::size(forms)];
    for (size_t f = 0; f < std::size(forms); ++f) {
      SCOPED_TRACE(testing::Message() << "streamed " << forms[f].streamed << " kept " << forms[f].kept << " band "
                                      << forms[f].band << " lent " << forms[f].lend);
      const StreamRowsSwitch on(forms[f].streamed);
      VekEImageOutputJpeg::s_bKeepScreennailRuns.store(forms[f].kept);
      VekEImageOutputJpeg::s_bBandInScreennailRuns.store(forms[f].band);
      VekEImageRowTee::s_bLendRows.store(forms[f].lend);
      BlockCountingSourceForTests src(c.rect, VekEImageTypeDefine::PF_32);
      src.FillPattern(static_cast<uint32_t>(c.rect.Width() * 3 + c.rect.Height()));
      VekZTiffExifVelmor velmor;
      velmor.InsertIFD(VekZTiffExifIFD(), -1);
      src.GetImageInfoPtr()->SetTiffExif(&velmor);
      const std::string path = PathFor("runs" + std::to_string(&c - cases) + "." + std::to_string(f) + ".jpg");
      int16_t status = -1;
      files[f] = JpegTestWriteFile(&src, path, c.request, TD::TOM_FOR_WRITE, c.thumbMode, TD::SM_MAKERNOTE, &status);
      VekEImageOutputJpeg::s_bKeepScreennailRuns.store(true);
      VekEImageOutputJpeg::s_bBandInScreennailRuns.store(true);
      VekEImageRowTee::s_bLendRows.store(true);
      ASSERT_EQ(0, status);
      EXPECT_EQ(forms[f].streamed ? 0 : 1, src.m_BlockReads) << "streamed";
      EXPECT_EQ(c.rect.Height(), src.m_Lines) << "each line of the source read once";
      if (f > 0) {
        EXPECT_TRUE(files[0] == files[f]) << files[0].size() << " against " << files[f].size();
      }
    }
    ASSERT_GT(files[0].size(), 100u);
    int images = 0;
    for (size_t i = 0; i + 2 < files[3].size(); ++i)
      if (files[3][i] == 0xFF && files[3][i + 1] == 0xD8 && files[3][i + 2] == 0xFF) ++images;
    EXPECT_EQ(c.thumbMode == TD::TM_NONE ? 2 : 3, images) << "the picture, the thumbnail and the screennail";
  }
}

// A streamed scan with room for a byte a pixel from the start gives the file of the scan grown as
// it comes (VekEImageOutputJpeg::s_bReserveScan off): a picture whose scan stays within the room
// and pictures of noise whose scan outgrows it, with and without the maker note's screennail.
TEST_F(ImageOutputJpegTest, StreamedScanWithRoomGivesTheFileOfTheGrowingScan) {
  using TD = VekEImageTypeDefine;
  VekEHostServices::Reductions reductions = VekEHostServices::GetReductions();
  reductions.stretchConverted08 = &LineReductionForTests::Reduce;
  VekEHostServices::SetReductions(reductions);
  const struct {
    VekZRect rect;
    int32_t request;
    bool noise;
    bool velmor;
  } cases[] = {
      {VekZRect(0, 0, 300, 200), TD::PFII_JPEG420, false, true},
      {VekZRect(0, 0, 311, 97), TD::PFII_JPEG444, true, false},
      {VekZRect(2, 1, 403, 150), TD::PFII_JPEG422, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.Width()) + "x" + std::to_string(c.rect.Height()));
    std::vector<uint8_t> files[2];
    for (int room = 0; room < 2; ++room) {
      const StreamRowsSwitch on(true);
      VekEImageOutputJpeg::s_bReserveScan.store(room != 0);
      BlockCountingSourceForTests src(c.rect, VekEImageTypeDefine::PF_32);
      if (c.noise) {
        src.FillPattern(static_cast<uint32_t>(c.rect.Width() + c.rect.Height()));
      } else {
        // Smooth rows: a scan far below a byte a pixel.
        for (size_t i = 0; i < src.m_Pixels.size(); ++i)
          src.m_Pixels[i] = static_cast<unsigned char>((i / 4 / size_t(c.rect.Width())) & 0xFF);
      }
      if (c.velmor) {
        VekZTiffExifVelmor velmor;
        velmor.InsertIFD(VekZTiffExifIFD(), -1);
        src.GetImageInfoPtr()->SetTiffExif(&velmor);
      }
      const std::string path = PathFor("scan" + std::to_string(&c - cases) + (room ? ".room.jpg" : ".grown.jpg"));
      int16_t status = -1;
      files[room] = JpegTestWriteFile(&src, path, c.request, TD::TOM_FOR_WRITE, TD::TM_MAKE,
                                      c.velmor ? TD::SM_MAKERNOTE : TD::SM_NONE, &status);
      VekEImageOutputJpeg::s_bReserveScan.store(true);
      ASSERT_EQ(0, status);
      EXPECT_EQ(0, src.m_BlockReads) << "streamed";
    }
    ASSERT_GT(files[0].size(), 100u);
    EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " against " << files[1].size();
    if (c.noise) {
      EXPECT_GT(files[1].size(), size_t(c.rect.Width()) * size_t(c.rect.Height())) << "the scan outgrew its room";
    }
  }
}

// A source failing part way on the streamed route: the source's status, the failure told as the
// source's, no file at the target (an existing one stays as it was) and nothing left beside it,
// as on the former route.
TEST_F(ImageOutputJpegTest, StreamedRowsOfASourceFailingPartWayLeaveNoFile) {
  ExpectAFailingSourceLeavesNoFile<VekEImageOutputJpeg>(
      VekEImageTypeDefine::PF_32, "failing.jpg", [](VekEImageOutputJpeg& writer, MemorySourceForTests&) {
        writer.SetPixelFormat(VekEImageTypeDefine::PFII_JPEG420);
        writer.SetTagOutputMethod(VekEImageTypeDefine::TOM_FOR_WRITE);
      });
  // With the maker note's screennail reduced on its own thread from the passing lines: the
  // thread ends with the failure, as the writer does; the encoder's band in the screennail's
  // runs and apart from them (the former form).
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "band in the runs" : "band apart");
    const bool sharedWas = VekEImageOutputJpeg::s_bBandInScreennailRuns.exchange(shared);
    ExpectAFailingSourceLeavesNoFile<VekEImageOutputJpeg>(
        VekEImageTypeDefine::PF_32, "failing-screened.jpg", [](VekEImageOutputJpeg& writer, MemorySourceForTests& src) {
          writer.SetPixelFormat(VekEImageTypeDefine::PFII_JPEG422);
          writer.SetTagOutputMethod(VekEImageTypeDefine::TOM_FOR_WRITE);
          writer.SetScreennailMode(VekEImageTypeDefine::SM_MAKERNOTE, 16, 12);
          VekZTiffExifVelmor velmor;
          velmor.InsertIFD(VekZTiffExifIFD(), -1);
          src.GetImageInfoPtr()->SetTiffExif(&velmor);
        });
    VekEImageOutputJpeg::s_bBandInScreennailRuns.store(sharedWas);
  }
}

// The line-by-line reduction, throwing on any thread but the writer's.
struct ThrowingOffTheWritersThread {
  static inline std::thread::id s_Writer;
  static int16_t Reduce(VekEImageServer* server, const _VEKZRECT* rect, VekZTccb* dst, const _VEKZRECT& dstRect,
                        const VekZMapping2& mapping, int32_t method, int32_t quality) {
    if (std::this_thread::get_id() != s_Writer) throw std::bad_alloc();
    return LineReductionForTests::Reduce(server, rect, dst, dstRect, mapping, method, quality);
  }
};

// A screennail reduction for the camera maker's maker note that throws on the thread that
// reduces the passing lines (as memory running short there would): the output fails as any
// failed reduction does, no file at the target (an existing one stays), no process ended, and
// the block the reduction was drawing into goes back to the section.
TEST_F(ImageOutputJpegTest, StreamedScreennailWhoseReductionThrowsFailsTheOutput) {
  ThrowingOffTheWritersThread::s_Writer = std::this_thread::get_id();
  const VekEHostServices::Reductions was = VekEHostServices::GetReductions();
  VekEHostServices::Reductions reductions = was;
  reductions.stretchConverted08 = &ThrowingOffTheWritersThread::Reduce;
  VekEHostServices::SetReductions(reductions);
  for (int32_t thumbMode : {static_cast<int32_t>(VekEImageTypeDefine::TM_NONE),
                            static_cast<int32_t>(VekEImageTypeDefine::TM_MAKE)}) {
    SCOPED_TRACE("thumbnail " + std::to_string(thumbMode));
    const StreamRowsSwitch on(true);
    const int32_t blocks = m_pSection->GetTccbNum();
    {
      BlockCountingSourceForTests src(VekZRect(0, 0, 45, 31), VekEImageTypeDefine::PF_32);
      src.FillPattern(7);
      VekZTiffExifVelmor velmor;
      velmor.InsertIFD(VekZTiffExifIFD(), -1);
      src.GetImageInfoPtr()->SetTiffExif(&velmor);
      const std::string target = PathFor("throwing-screened.jpg");
      tavrintest::WriteFileBytes(target, std::vector<uint8_t>{'o', 'l', 'd'});
      VekEImageOutputJpeg writer;
      writer.SetSrc(&src);
      writer.SetScreennailMode(VekEImageTypeDefine::SM_MAKERNOTE, 16, 12);
      writer.SetPixelFormat(VekEImageTypeDefine::PFII_JPEG422);
      writer.SetTagOutputMethod(VekEImageTypeDefine::TOM_FOR_WRITE);
      writer.SetThumbnailMode(thumbMode, 160, 120);
      ASSERT_EQ(0, writer.OpenFile(target.c_str()));
      EXPECT_NE(0, writer.DoOutput(nullptr, nullptr));
      EXPECT_EQ(0, src.m_BlockReads) << "the lines went past as they came";
      writer.CloseFile();
      EXPECT_EQ(std::vector<uint8_t>({'o', 'l', 'd'}), tavrintest::ReadFileBytes(target));
    }
    EXPECT_EQ(blocks, m_pSection->GetTccbNum()) << "no block left behind";
  }
  VekEHostServices::SetReductions(was);
}
