// The facade's writing entry and its output colour conversions: files in every TIFF form
// read back by libtiff with the source's pixels, JPEG files decoded by djpeg, refused write
// formats that leave no file, and the 8/16-bit materialisations and colour-space labels.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FacadeTiffFiles.h"
#include "FacadeWriteTestSupport.h"
#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekZcmsTransform.h"
#include "VekZFile.h"
#include "VekZFileTesting.h"
#include "VekEImageInfo.h"
#include "VekEImageServerTccb.h"
#include "VekELineLender.h"
#include "VekFZoom.h"
#include "VekFTccbZoom.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

typedef VekEImageTypeDefine TD;

// Shared helpers for the writing tests: Gradient makes a source, WriteAs sends it through
// VekE::Write, and RGBOf gives the sample list that a faithful file must read back as. The paths,
// the folder and the command runner come from the base class.
class FacadeWriteTest : public FacadeWriteEnvForTests {
 public:
  // A smooth picture (JPEG-friendly) of 4- or 8-byte pixels, every channel different.
  static std::unique_ptr<MemorySourceForTests> Gradient(int32_t w, int32_t h, TD::_PIXEL_FORMAT format) {
    auto src = std::make_unique<MemorySourceForTests>(VekZRect(0, 0, w, h), format);
    const bool wide = format == TD::PF_64;
    // The source has to announce the 16-bit range itself, as its samples below run up to 65535 and
    // not 255.
    if (wide) src->m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t c = 0; c < 4; ++c) {
          // Blue, green and red are offset by 0, 30 and 60, so swapped channels show up. At x 10,
          // y 3 the green value is 20 + 3 + 30 = 53. The largest picture used here, 64 x 48, peaks
          // at 126 + 47 + 60 = 233, so the modulo never makes a hard edge in it.
          const uint32_t v8 = (c == 3) ? 255u : static_cast<uint32_t>((x * 2 + y + c * 30) % 256);
          const size_t at = (static_cast<size_t>(y) * w + x) * 4 + c;
          if (wide) {
            // Multiplying by 257 spreads 0..255 over 0..65535. The added x & 7 gives the colours
            // low bits that an 8-bit detour would lose: 53 at x 10 becomes 13621 + 2 = 13623.
            reinterpret_cast<uint16_t*>(src->m_Pixels.data())[at] = static_cast<uint16_t>(v8 * 257 + (x & 7));
          } else {
            src->m_Pixels[at] = static_cast<unsigned char>(v8);
          }
        }
    return src;
  }
  // Red, green and blue of every pixel of a source, as libtiff reads a 3-sample file.
  static std::vector<uint16_t> RGBOf(const MemorySourceForTests& src) {
    std::vector<uint16_t> rgb;
    const bool wide = src.GetPixelBytes() == 8;
    const size_t count = src.m_Pixels.size() / src.GetPixelBytes();
    for (size_t i = 0; i < count; ++i)
      for (int c : {2, 1, 0})
        rgb.push_back(wide ? reinterpret_cast<const uint16_t*>(src.m_Pixels.data())[i * 4 + c]
                           : src.m_Pixels[i * 4 + c]);
    return rgb;
  }
  // Holds the other arguments of VekE::Write fixed, so that a test varies only the format, the
  // pixel format and the ICC method. The formats are plain integers because the tables also pass
  // numbers that are to be refused. A null icc leaves the choice to the facade's own setting.
  int16_t WriteAs(const std::string& path, VekEImageServer* src, int32_t format, int32_t pixelFormatII,
                  TD::_ICC_OUTPUT_METHOD* icc = nullptr) {
    VekYPathSpecA spec = PathSpec(path);
    return VekE::Write(spec, src, static_cast<TD::_WRITE_FORMAT_TYPE>(format),
                       static_cast<TD::_PIXEL_FORMAT_II>(pixelFormatII), TD::TOM_FOR_WRITE, TD::TM_NONE,
                       VekEImageOutputJpeg::QT_VALUE, 93, 2, TD::SM_NONE, 545, nullptr, nullptr, nullptr,
                       static_cast<VekEImageOutput::BRENVOSS_INFO_MASK>(0), nullptr, icc);
  }
};

// Crosses the two write formats with the two depths. Compression 1 is TIFF's tag value for
// uncompressed data and 5 the one for LZW; both are lossless, so the samples must match exactly
// and no tolerance is given.
TEST_F(FacadeWriteTest, TiffFormatsKeepTheSourcePixelsExactly) {
  struct Row {
    int32_t format, pixelFormatII;
    TD::_PIXEL_FORMAT source;
    uint16_t bits, compression;
  } rows[] = {
      {0, 25, TD::PF_32, 8, 1},
      {48, 25, TD::PF_32, 8, 5},
      {0, 49, TD::PF_64, 16, 1},
      {48, 49, TD::PF_64, 16, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("format " + std::to_string(row.format) + ", pixel format II " + std::to_string(row.pixelFormatII));
    // Both sides are odd and differ, so a swapped width and height or a row padded to an even
    // length would not go unnoticed.
    auto src = Gradient(37, 23, row.source);
    const std::string path = PathFor("w" + std::to_string(row.format) + "_" + std::to_string(row.pixelFormatII) + ".tif");
    ASSERT_EQ(0, WriteAs(path, src.get(), row.format, row.pixelFormatII));
    FacadeTiffPicture picture;
    std::string why;
    // The reading must succeed before anything is compared, since a failed one leaves the picture
    // partly filled.
    ASSERT_TRUE(FacadeReadTiff(path, &picture, &why)) << why;
    EXPECT_EQ(37u, picture.width);
    EXPECT_EQ(23u, picture.height);
    EXPECT_EQ(row.bits, picture.bits);
    EXPECT_EQ(3, picture.samples);
    EXPECT_EQ(row.compression, picture.compression);
    EXPECT_EQ(RGBOf(*src), picture.values);
    // The tool gives a second opinion on the compression only where it is installed; the
    // comparisons through libtiff above do not depend on it.
    if (row.compression == 5 && tavrintest::HasTool("tiffinfo")) {
      EXPECT_NE(std::string::npos, Run("tiffinfo '" + path + "'").find("LZW"));
    }
  }
  // Our own reading ran on every file; a missing judge still ends the case as skipped (failed
  // under CI).
  TAVRIN_REQUIRE_TOOLS("tiffinfo");
}

// JPEG is lossy, so the decoded picture is judged by its signal-to-noise ratio against the source
// and not byte by byte.
TEST_F(FacadeWriteTest, JpegDecodesWithDjpegCloseToTheSource) {
  TAVRIN_REQUIRE_TOOLS("djpeg");
  auto src = Gradient(64, 48, TD::PF_32);
  const std::string path = PathFor("w17.jpg");
  ASSERT_EQ(0, WriteAs(path, src.get(), TD::WF_JPEG, TD::PFII_JPEG422));
  int status = -1;
  // The PNM output is a short text header followed by raw red, green and blue bytes, which is the
  // order RGBOf gives. It is taken whole into a string, zero bytes included, as the size check
  // below demands.
  const std::string ppm = Run("djpeg -pnm '" + path + "'", &status);
  ASSERT_EQ(0, status) << ppm;
  const std::string header = "P6\n64 48\n255\n";
  ASSERT_EQ(header, ppm.substr(0, header.size()));
  const std::vector<uint16_t> want = RGBOf(*src);
  // 64 x 48 x 3 = 9216 bytes must follow the 13 bytes of header. Checking it first keeps the
  // loop's index inside the string.
  ASSERT_EQ(want.size(), ppm.size() - header.size());
  double sum = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    // The cast to unsigned char comes first because a plain char may be signed, and samples above
    // 127 would then turn negative.
    const double d = static_cast<double>(static_cast<unsigned char>(ppm[header.size() + i])) - want[i];
    sum += d * d;
  }
  // The floor of 1e-9 keeps a perfect match from dividing by zero. The 40 dB asked for below means
  // a mean squared error under 65025 / 10000 = 6.5, or about 2.5 levels per sample.
  const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(sum / want.size(), 1e-9));
  EXPECT_GT(psnr, 40.0);
}

TEST_F(FacadeWriteTest, RefusalsLeaveNoFile) {
  auto src = Gradient(8, 8, TD::PF_32);
  // Numbers the writer must turn down, among them 1 and 49, which lie right beside the accepted 0
  // and 48, and a negative one. Each gets its own file name, so a file left by one cannot be taken
  // for another's.
  for (int32_t format : {1, 16, 49, 999, -1}) {
    SCOPED_TRACE("format " + std::to_string(format));
    const std::string path = PathFor("refused" + std::to_string(format) + ".tif");
    EXPECT_EQ(-1, WriteAs(path, src.get(), format, 25));
    EXPECT_FALSE(Exists(path));
  }
  const std::string path = PathFor("nosource.tif");
  // The format is valid here, so the missing source alone has to cause the refusal, again without
  // an empty file left behind.
  EXPECT_EQ(-1, WriteAs(path, nullptr, TD::WF_TIFF, 25));
  EXPECT_FALSE(Exists(path));
  // A folder that does not exist: the file cannot be opened.
  EXPECT_EQ(-1, WriteAs(PathFor("missing/x.tif"), src.get(), TD::WF_TIFF, 25));
}

// A file that does not close cleanly (a volume that learns of a lost write only at the close)
// is a failed write in every write format: the close's status is answered, nothing is left
// under the target's name or beside it, and an older file there stays whole.
TEST_F(FacadeWriteTest, AFailedCloseIsAFailedWrite) {
  auto src = Gradient(16, 16, TD::PF_32);
  // Contents no writer would produce, so that even a partly replaced older file differs from them.
  const std::vector<uint8_t> old(700, 'o');
  const struct {
    int32_t format, pixelFormatII;
    const char* name;
    // Whether a file already stands under the target's name before the write; it must then survive
    // byte for byte.
    bool older;
  } rows[] = {
      {TD::WF_TIFF, TD::PFII_RGB24, "new.tif", false},
      {TD::WF_TIFF, TD::PFII_RGB24, "old.tif", true},
      {TD::WF_TIFF_LZW, TD::PFII_RGB24, "old.tif", true},
      {TD::WF_JPEG, TD::PFII_JPEG422, "new.jpg", false},
      {TD::WF_JPEG, TD::PFII_JPEG422, "old.jpg", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " format " + std::to_string(row.format));
    const std::string path = PathFor(row.name);
    if (row.older) tavrintest::WriteFileBytes(path, old);
    // The last platform failure outlives a call, so it is cleared here to make the value checked
    // below come from this write.
    VekZFile::ClearLastPlatformFailure();
    // Arms one close to fail with the disk-full code. It has to come after WriteFileBytes, whose
    // own close might otherwise use up the failure.
    vekzfiletesting::FailNextClose(dskFulErr);
    const int16_t status = WriteAs(path, src.get(), row.format, row.pixelFormatII);
    // Disarms the hook before anything else closes a file, in case the write ended without
    // reaching a close.
    vekzfiletesting::FailNextClose(noErr);
    // The caller gets the library's own disk-full status, while the raw platform code stays
    // available from VekZFile.
    EXPECT_EQ(VEKZ_ERR_FILE_DISK_FULL, status);
    EXPECT_EQ(dskFulErr, VekZFile::GetLastPlatformFailure());
    if (row.older) {
      EXPECT_EQ(old, tavrintest::ReadFileBytes(path));
    } else {
      EXPECT_FALSE(Exists(path));
    }
    // Looks through the whole folder and not just at the target, because a leftover partial file
    // would have a name of its own.
    for (const auto& entry : std::filesystem::directory_iterator(m_Root))
      EXPECT_EQ(std::string::npos, entry.path().filename().string().find("vek-partial")) << entry.path();
    // The row's older file goes away so that the next row starts from its own state. Where there
    // is no file the call merely fails, which does not matter.
    std::remove(path.c_str());
  }
  // The next write closes cleanly and is whole.
  ASSERT_EQ(0, WriteAs(PathFor("after.tif"), src.get(), TD::WF_TIFF, TD::PFII_RGB24));
  // Also shows that the failure armed in the rows above does not linger into later writes.
  EXPECT_TRUE(Exists(PathFor("after.tif")));
}

// Covers who decides about embedding a profile: the method passed to the call wins, and the
// facade's static setting counts only when the call passes null.
TEST_F(FacadeWriteTest, IccMethodComesFromTheCallOrTheFacadeSetting) {
  // The setting is static and would carry over into other tests, so it is put back at the end.
  const TD::_ICC_OUTPUT_METHOD saved = VekE::m_iccOutputMethod;
  const unsigned char profileBytes[] = {11, 22, 33, 44, 55, 66, 77, 88};
  VekZBuffer<unsigned char> profile;
  std::memcpy(profile.Alloc(8), profileBytes, 8);
  VekZTiffExif exif;
  exif.InsertIFD(VekZTiffExifIFD(), -1);
  exif.SetICCProfile(&profile);
  // The call takes the method by pointer, with null meaning not given, so the two methods need
  // variables whose addresses the table can hold.
  TD::_ICC_OUTPUT_METHOD none = TD::ICC_NONE, fromExif = TD::ICC_EXIF;
  struct Row {
    const char* name;
    TD::_ICC_OUTPUT_METHOD setting;
    TD::_ICC_OUTPUT_METHOD* given;
    bool embedded;
  } rows[] = {
      {"setting: the Exif object's", TD::ICC_EXIF, nullptr, true},
      {"setting: none", TD::ICC_NONE, nullptr, false},
      {"the call's none over the setting", TD::ICC_EXIF, &none, false},
      {"the call's Exif over the setting", TD::ICC_NONE, &fromExif, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VekE::m_iccOutputMethod = row.setting;
    auto src = Gradient(8, 6, TD::PF_32);
    // The profile is offered both in the Exif object and in the image information in every row. A
    // file without one is then due to the chosen method and not to a source that had none.
    src->GetImageInfoPtr()->SetTiffExif(&exif);
    src->GetImageInfoPtr()->SetICCProfile(&profile);
    const std::string path = PathFor("icc.tif");
    ASSERT_EQ(0, WriteAs(path, src.get(), TD::WF_TIFF, TD::PFII_RGB24, row.given));
    std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
    // A TIFF file is itself a chain of IFDs, so the Exif class can parse the written file directly
    // and hand back the embedded profile.
    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZTiffExif written;
    ASSERT_EQ(0, written.Read(&storage));
    const VekZBuffer<uint8_t>* got = written.GetICCProfile();
    if (row.embedded) {
      ASSERT_NE(nullptr, got);
      ASSERT_EQ(8, got->GetCount());
      EXPECT_EQ(0, std::memcmp(profileBytes, got->GetPtr(), 8));
    } else {
      // No buffer and an empty buffer both count as no profile.
      EXPECT_TRUE(got == nullptr || got->GetCount() == 0);
    }
  }
  VekE::m_iccOutputMethod = saved;
}

// ---- output colour ----

class FacadeOutputColorTest : public FacadeWriteTest {
 public:
  // The facade's profile images are static, and a test here loads one of them, so they are emptied
  // before the base class tears down its part.
  void TearDown() override {
    for (auto& buffer : VekE::m_ICCProfileImage) buffer.Alloc(0);
    FacadeWriteTest::TearDown();
  }
  // Reads the server's whole valid rectangle as packed lines. A failed read is reported by the
  // EXPECT inside, and whatever was read is still returned, so callers compare sizes or contents
  // afterwards.
  static std::vector<unsigned char> LinesOf(VekEImageServer* server) {
    std::vector<unsigned char> lines;
    const VekZRect r = server->GetImageValidRect();
    EXPECT_EQ(0, ReadLines(server, &static_cast<const _VEKZRECT&>(r), r.Width(), r.Height(), &lines));
    return lines;
  }
};

TEST_F(FacadeOutputColorTest, ChannelConversionsScaleToTheirDepth) {
  auto wide = Gradient(20, 10, TD::PF_64);
  // The conversions return a server that the caller owns, hence the unique_ptr around each one.
  std::unique_ptr<VekEImageServerTccb> narrow(VekE::Convert08Channel(wide.get(), nullptr));
  ASSERT_NE(nullptr, narrow);
  EXPECT_EQ(TD::PF_32, narrow->GetPixelFormat());
  // The announced maximum must follow the new depth; a reader that scales by it would otherwise
  // take 255 for nearly black.
  const _VEKZPIXEL64 max8 = narrow->GetPixelMaxValue();
  EXPECT_EQ(255, max8.r);
  EXPECT_EQ(255, max8.g);
  EXPECT_EQ(255, max8.b);
  const std::vector<unsigned char> bytes = LinesOf(narrow.get());
  ASSERT_EQ(20u * 10u * 4u, bytes.size());
  const uint16_t* in = reinterpret_cast<const uint16_t*>(wide->m_Pixels.data());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only the colour samples are compared; every fourth byte is alpha.
    if (i % 4 == 3) continue;
    // Scaling by 255 / 65535 is a division by 257: 13623 gives 53.01, and 53 is expected. One
    // level of slack allows either rounding or truncation.
    ASSERT_NEAR(in[i] * 255.0 / 65535.0, bytes[i], 1.0) << "byte " << i;
  }

  // A rectangle: only that part, at its own place.
  const _VEKZRECT part{4, 2, 12, 7};
  std::unique_ptr<VekEImageServerTccb> cut(VekE::Convert08Channel(wide.get(), &part));
  ASSERT_NE(nullptr, cut);
  // The result keeps the coordinates of the source: its rectangle begins at 4, 2 and is not moved
  // to the origin.
  EXPECT_EQ(VekZRect(part), cut->GetImageRect());

  auto eight = Gradient(20, 10, TD::PF_32);
  std::unique_ptr<VekEImageServerTccb> deep(VekE::Convert16Channel(eight.get(), nullptr));
  ASSERT_NE(nullptr, deep);
  EXPECT_EQ(TD::PF_64, deep->GetPixelFormat());
  EXPECT_EQ(65535, deep->GetPixelMaxValue().g);

  // A missing source is answered with null by both conversions.
  EXPECT_EQ(nullptr, VekE::Convert08Channel(nullptr, nullptr));
  EXPECT_EQ(nullptr, VekE::Convert16Channel(nullptr, nullptr));
}

// The writers' thumbnails of deep pictures through the facade's own reductions: the picture's
// lines converted as the zoom pulls them give the thumbnail of the picture converted whole
// first, pixel for pixel, also at the picture's edges, where the zoom reads a pixel beyond.
class FacadeThumbnailLinesTest : public FacadeOutputColorTest {
 public:
  // A writer that outputs nothing. It fills in the virtual steps just so that an object can be
  // made, and the tests use only the thumbnail building it inherits.
  class Writer : public VekEImageOutputStorage {
   public:
    int16_t OpenInternal(VekZStorage*, VekEImageServer*, int32_t) override { return 0; }
    int16_t DoOutputInternal(VekZStorage*, VekEImageServerTccb*, const _VEKZRECT&, int32_t, int32_t, int32_t,
                             VekZTccb*, int32_t, VekZTccb*, const _VEKZRECT&, int32_t) override {
      return 0;
    }
    int16_t CloseInternal() override { return 0; }
  };
  // The reduction hooks pass method and quality as plain integers, so this adapter casts them back
  // to the enumerations that the zoom takes.
  static int16_t Stretch(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& rect, const VekZMapping2& mapping,
                         int32_t method, int32_t quality) {
    return VekFTccbZoom::StretchTransferEx(src, dst, VekZRect(rect), &mapping,
                                           static_cast<VekZTccbTools::_ALPHABLEND_METHOD>(method),
                                           static_cast<VekZTccbTools::_ZOOMQUALITY>(quality), nullptr);
  }
  static VekEImageServer* Convert(VekEImageServer* server, const _VEKZRECT* rect) {
    return VekE::Convert08Channel(server, rect);
  }
  // Counts its calls before passing them on. The two ways should give equal pixels, so the count
  // is what tells a test which of them ran.
  static int16_t ByLines(VekEImageServer* server, const _VEKZRECT* rect, VekZTccb* dst, const _VEKZRECT& dstRect,
                         const VekZMapping2& mapping, int32_t method, int32_t quality) {
    ++s_LineCalls;
    return VekE::StretchConverted08Channel(server, rect, dst, dstRect, mapping, method, quality);
  }
  // Routes the writers' reductions to the three functions above. The counter is static, so it is
  // set back for each test.
  void SetUp() override {
    FacadeOutputColorTest::SetUp();
    VekEHostServices::Reductions reductions;
    reductions.stretchTransferEx = &Stretch;
    reductions.convert08Channel = &Convert;
    reductions.stretchConverted08 = &ByLines;
    VekEHostServices::SetReductions(reductions);
    s_LineCalls = 0;
  }
  // A copy of what MakeUpThumbnail gives, which can still be compared after the thumbnail's own
  // buffer is disposed of.
  struct Thumbnail {
    std::vector<unsigned char> pixels;
    _VEKZRECT valid{0, 0, 0, 0}, picture{0, 0, 0, 0};
    int32_t orientation = 0;
  };
  // Builds one thumbnail. byLines 1 permits the conversion by lines and 0 asks for the whole
  // conversion first. On failure the pixels stay empty, which callers have to check, because two
  // empty results would compare as equal.
  static Thumbnail Make(uint8_t byLines, VekEImageServer* server, const _VEKZRECT* rect, int32_t w, int32_t h,
                        int32_t orientation) {
    Writer writer;
    writer.m_bThumbnailByLines = byLines;
    Thumbnail t;
    // The orientation goes in and out through the same field: the caller's value is stored first,
    // and the call may then change it.
    t.orientation = orientation;
    VekZTccb* thumb = writer.MakeUpThumbnail(server, rect, w, h, &t.picture, &t.orientation);
    EXPECT_NE(nullptr, thumb);
    if (thumb == nullptr) return t;
    t.valid = thumb->GetValidRect();
    // Pixels and rectangle are copied before the buffer is disposed of in the next step; the
    // buffer must not be touched after that.
    t.pixels = ServerEnvForTests::ReadTccb(thumb, t.valid);
    VekEImageServer::DisposeTccbLocked(thumb);
    return t;
  }
  // The thumbnail of lines as the whole form's: rectangles, orientation and every byte.
  static void ExpectSameThumbnail(const Thumbnail& whole, const Thumbnail& lines) {
    EXPECT_EQ(VekZRect(whole.valid), VekZRect(lines.valid));
    EXPECT_EQ(VekZRect(whole.picture), VekZRect(lines.picture));
    EXPECT_EQ(whole.orientation, lines.orientation);
    // Equal sizes are required first, as the loop indexes both lists by the length of one.
    ASSERT_EQ(whole.pixels.size(), lines.pixels.size());
    for (size_t i = 0; i < whole.pixels.size(); ++i)
      ASSERT_EQ(int(whole.pixels[i]), int(lines.pixels[i])) << "byte " << i << " of " << whole.pixels.size();
  }
  // Whether a box of boxWidth x boxHeight (0: the side free) reduces area: the zoom resamples.
  static bool Resamples(int32_t boxWidth, int32_t boxHeight, const VekZRect& area) {
    // The tighter side decides the scale, and a free side counts as 1048576 pixels so that it
    // never does. 97 x 61 into 16 x 12 gives min(0.165, 0.197), which reduces; 12 x 9 into the
    // same box gives 1.33, which does not.
    const double s = std::min(double(boxWidth > 0 ? boxWidth : 1 << 20) / area.Width(),
                              double(boxHeight > 0 ? boxHeight : 1 << 20) / area.Height());
    return s < 1.0;
  }
  // Static because the hooks are plain function pointers and have no fixture object to count in.
  static inline int s_LineCalls = 0;
};

// Makes each thumbnail three times from the same tiled picture: converted whole, by lines over
// shared columns, and by lines over the full width. The first is the reference for the other two.
TEST_F(FacadeThumbnailLinesTest, LinesConvertedAsPulledGiveTheThumbnailOfTheWholeConversion) {
  struct Row {
    const char* name;
    int32_t width, height;
    TD::_PIXEL_FORMAT format;
    _VEKZRECT part;  // empty: the whole picture
    int32_t boxWidth, boxHeight, orientation;
    bool resampled;  // the zoom resamples (else the whole conversion serves both forms)
  } rows[] = {
      {"landscape into a box", 97, 61, TD::PF_64, {0, 0, 0, 0}, 16, 12, 1, true},
      {"upright, turned", 61, 97, TD::PF_64, {0, 0, 0, 0}, 16, 12, -1, true},
      {"a part off the origin", 120, 80, TD::PF_64, {7, 5, 101, 66}, 20, 15, 1, true},
      {"a part at the right and bottom", 120, 80, TD::PF_64, {33, 41, 120, 80}, 9, 9, 1, true},
      {"one side given", 150, 40, TD::PF_64, {0, 0, 0, 0}, 17, 0, 1, true},
      {"one line", 200, 1, TD::PF_64, {0, 0, 0, 0}, 10, 10, 1, true},
      {"one column", 1, 90, TD::PF_64, {0, 0, 0, 0}, 10, 10, 1, true},
      {"odd scale", 131, 43, TD::PF_64, {0, 0, 0, 0}, 47, 29, 1, true},
      {"smaller than the box", 12, 9, TD::PF_64, {0, 0, 0, 0}, 16, 12, 1, false},
      {"a camera's width into the thumbnail box", 6000, 8, TD::PF_64, {0, 0, 0, 0}, 160, 120, 1, true},
      {"a part's width into the thumbnail box", 3001, 12, TD::PF_64, {1, 1, 3000, 12}, 160, 120, 1, true},
  };
  const bool saved = VekE::s_bThumbnailSharedColumns;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemorySourceForTests src(VekZRect(0, 0, row.width, row.height), row.format);
    src.m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
    // The seed depends on the size, so the pictures differ from row to row but stay the same from
    // run to run.
    src.FillPattern(static_cast<uint32_t>(row.width * 7 + row.height));
    // The extremes at the corners and along the first row.
    auto* words = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
    const size_t count = src.m_Pixels.size() / 2;
    // Sets every third sample in the first half of the top row, alternately to 0 and 65535: sample
    // 0 is 0, 3 is 65535, 6 is 0. As a pixel has four samples, a step of three moves through all
    // channels. The bound by count guards very small pictures.
    for (size_t i = 0; i < count && i < size_t(row.width) * 2; i += 3) words[i] = i % 2 ? 65535 : 0;
    words[count - 1] = 65535;
    // Deep pictures reach the writers as tiled buffers.
    VekEImageServerTccb server;
    ASSERT_EQ(0, server.SetIS(&src, nullptr, 1, nullptr, 0, 1, 0));
    // An empty rectangle in the table becomes null, which stands for the whole picture.
    const _VEKZRECT* part = VekZRect::IsEmpty(row.part) ? nullptr : &row.part;

    s_LineCalls = 0;
    const Thumbnail whole = Make(0, &server, part, row.boxWidth, row.boxHeight, row.orientation);
    // Proves that the reference did not come from the code under test.
    EXPECT_EQ(0, s_LineCalls);
    // The lines converted over the columns the zoom reads only, and over the picture's width.
    for (const bool shared : {true, false}) {
      SCOPED_TRACE(shared ? "shared columns" : "whole width");
      VekE::s_bThumbnailSharedColumns = shared;
      s_LineCalls = 0;
      const Thumbnail lines = Make(1, &server, part, row.boxWidth, row.boxHeight, row.orientation);
      // One call is expected even for the picture that is not reduced: the hook is entered there
      // too, whatever it does inside.
      EXPECT_EQ(1, s_LineCalls);
      // Guards against a comparison of two failed, empty thumbnails that would pass.
      ASSERT_FALSE(whole.pixels.empty());
      ExpectSameThumbnail(whole, lines);
      // Leaves at the first difference, as the remaining rows would only repeat the failure many
      // times.
      if (HasFatalFailure()) return;
    }
    VekE::s_bThumbnailSharedColumns = saved;
    // Each case resamples as intended (else both forms took the tools' stretch).
    EXPECT_EQ(row.resampled, Resamples(row.boxWidth, row.boxHeight, VekZRect(part ? *part : src.m_Rect)));
  }
}

TEST_F(FacadeOutputColorTest, ColorSpaceLabelsCarryTheLoadedProfileAndKeepThePixels) {
  const unsigned char srgbBytes[] = {1, 2, 3, 4, 5};
  // Slot 0 serves the sRGB label. The Adobe RGB profile is left unloaded on purpose for the second
  // row.
  std::memcpy(VekE::m_ICCProfileImage[0].Alloc(5), srgbBytes, 5);
  VekZTiffExif exif;
  struct Row {
    const char* name;
    VekEImageServerTccb* (*convert)(VekEImageServer*);
    int32_t colorSpace;
    size_t profileBytes;  // 0: no profile
  } rows[] = {
      {"sRGB", &VekE::ConvertColorMatrix_sRGB, 0, 5},
      {"Adobe RGB, none loaded", &VekE::ConvertColorMatrix_adobeRGB, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto src = Gradient(6, 4, TD::PF_32);
    VekEImageInfo* info = src->GetImageInfoPtr();
    ASSERT_NE(nullptr, info);
    info->SetTiffExif(&exif);
    // Starts from the opposite colour space, so that the expected label can only come from the
    // conversion.
    info->SetColorSpace(row.colorSpace == 0 ? 1 : 0);
    const unsigned char old[] = {9, 9};
    VekZBuffer<unsigned char> oldProfile;
    std::memcpy(oldProfile.Alloc(2), old, 2);
    // The same stale two-byte profile goes into the image information and into the Exif object,
    // since both places have to be brought in line with the new label.
    info->SetICCProfile(&oldProfile);
    info->GetTiffExif()->SetICCProfile(&oldProfile);

    std::unique_ptr<VekEImageServerTccb> labelled(row.convert(src.get()));
    ASSERT_NE(nullptr, labelled);
    VekEImageInfo* out = labelled->GetImageInfoPtr();
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(row.colorSpace, out->GetColorSpace());
    const VekZBuffer<unsigned char>* profile = out->GetICCProfile();
    const VekZBuffer<uint8_t>* exifProfile = out->GetTiffExif()->GetICCProfile();
    // With no profile loaded the stale one has to disappear: kept, it would describe a colour
    // space other than the label.
    if (row.profileBytes == 0) {
      EXPECT_TRUE(profile == nullptr || profile->GetCount() == 0);
      EXPECT_TRUE(exifProfile == nullptr || exifProfile->GetCount() == 0);
    } else {
      ASSERT_NE(nullptr, profile);
      ASSERT_NE(nullptr, exifProfile);
      EXPECT_EQ(0, std::memcmp(srgbBytes, profile->GetPtr(), 5));
      EXPECT_EQ(0, std::memcmp(srgbBytes, exifProfile->GetPtr(), 5));
    }
    // The conversion changes labels only, so all 6 x 4 x 4 = 96 bytes must come back unchanged,
    // alpha included.
    EXPECT_EQ(src->m_Pixels, LinesOf(labelled.get()));
  }

  // Without an Exif object the copy keeps its colour space and profile.
  auto plain = Gradient(6, 4, TD::PF_32);
  // A precondition of this part: a fresh source carries no Exif object.
  ASSERT_EQ(nullptr, plain->GetImageInfoPtr()->GetTiffExif());
  plain->GetImageInfoPtr()->SetColorSpace(1);
  std::unique_ptr<VekEImageServerTccb> copy(VekE::ConvertColorMatrix_sRGB(plain.get()));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(1, copy->GetImageInfoPtr()->GetColorSpace());
  EXPECT_EQ(plain->m_Pixels, LinesOf(copy.get()));
}

// A transform that only tells which one it is.
class FacadeNamedTransformForTests : public VekZcmsTransform {
 public:
  // The conversions are stubs, because the test compares only which object was chosen and never
  // converts a pixel.
  uint8_t TransformPixels32(const _VEKZPIXEL32*, _VEKZPIXEL32*, int32_t) override { return 0; }
  uint8_t TransformPixels48(const _VEKZPIXEL48*, _VEKZPIXEL32*, int32_t) override { return 0; }
  int16_t ConvertTccb(VekZTccb*, VekZTccb*) override { return -1; }
};

TEST_F(FacadeOutputColorTest, TargetColorSpaceChoosesTheSharedTransform) {
  FacadeNamedTransformForTests* srgb = new FacadeNamedTransformForTests();
  FacadeNamedTransformForTests* adobe = new FacadeNamedTransformForTests();
  // The shared pointers take the objects over, so the test does not delete them and keeps the raw
  // pointers just to compare addresses.
  VekE::m_spTransformSRGB.ReleaseAndSet(srgb);
  VekE::m_spTransformAdobeRGB.ReleaseAndSet(adobe);
  struct Row {
    int32_t code;
    VekZcmsTransform* expected;
  } rows[] = {{102, adobe}, {11, adobe}, {505, adobe}, {0, srgb}, {12, srgb}};
  for (const Row& row : rows) {
    SCOPED_TRACE("colour-space code " + std::to_string(row.code));
    // A new manager for each code, so that a transform left from the row before cannot pass for
    // the right answer.
    VekEDevelopISManager manager;
    VekBRawReadParam param;
    param.SetColorSpace(static_cast<VekBRawReadParam::_COLOR_SPACE>(row.code), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, VekE::SetCmsTransformFromTargetICCColor(&manager, &param));
    EXPECT_EQ(row.expected, manager.m_spCmsTransform.PeekContents());
  }
  // With no target colour space set the manager keeps what it had.
  VekEDevelopISManager manager;
  VekBRawReadParam param;
  ASSERT_EQ(0, VekE::SetCmsTransformFromTargetICCColor(&manager, &param));
  // Empties both shared pointers, which also keeps these stubs out of later tests. The manager is
  // still expected to hold srgb after the next call, so an empty shared transform must not replace
  // the one it has.
  VekE::m_spTransformSRGB.ReleaseAndSet(static_cast<VekZcmsTransform*>(nullptr));
  VekE::m_spTransformAdobeRGB.ReleaseAndSet(static_cast<VekZcmsTransform*>(nullptr));
  EXPECT_EQ(0, VekE::SetCmsTransformFromTargetICCColor(&manager, &param));
  EXPECT_EQ(srgb, manager.m_spCmsTransform.PeekContents());
  // A missing manager or parameter is answered with 0, the same as success.
  EXPECT_EQ(0, VekE::SetCmsTransformFromTargetICCColor(nullptr, &param));
  EXPECT_EQ(0, VekE::SetCmsTransformFromTargetICCColor(&manager, nullptr));
}

// A picture of 32-bit lines that lends each line from one line of its own, written again at
// every read (a lent line read after the next read gives other bytes), with margin pixels of
// zeros either side of it: a reader asking for more zeros beside a line gets none lent.
class LendingSourceForTests : public MemorySourceForTests, public VekELineLender {
 public:
  // The margin is the number of zero pixels kept on either side of the lent line, and so the most
  // a reader may ask for.
  LendingSourceForTests(const VekZRect& rect, int32_t margin)
      : MemorySourceForTests(rect, VekEImageTypeDefine::PF_32), m_Margin(margin) {}
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override {
    const int16_t st = MemorySourceForTests::OpenSequentialRead(rect, progress);
    // Sized after the base class has opened, because the width comes from m_LastOpen. A 97 pixel
    // line with a margin of 4 takes (97 + 8) x 4 = 420 bytes.
    m_Own.assign(size_t(m_LastOpen.Width() + 2 * m_Margin) * 4, 0);
    return st;
  }
  int16_t GetLine(void* dst) override {
    // An ordinary read spoils the line lent before it, so a reader that still holds the old
    // pointer gets 0xA5 bytes and a wrong thumbnail.
    std::fill(m_Own.begin(), m_Own.end(), static_cast<unsigned char>(0xA5));
    return MemorySourceForTests::GetLine(dst);
  }
  int16_t LendLine(const unsigned char** line, int32_t zerosBefore, int32_t zerosAfter) override {
    *line = nullptr;
    // Declining is no error: the status is 0 and the line stays null. It happens before anything
    // is read, so the same line can still be fetched with GetLine.
    if (zerosBefore > m_Margin || zerosAfter > m_Margin) return 0;
    // Clears the margins as well as the line, since an earlier GetLine may have filled the whole
    // buffer with 0xA5.
    std::fill(m_Own.begin(), m_Own.end(), static_cast<unsigned char>(0));
    unsigned char* at = m_Own.data() + size_t(m_Margin) * 4;
    // Calls the base class by name; this class's own GetLine would overwrite the zeros just
    // written on both sides.
    const int16_t st = MemorySourceForTests::GetLine(at);
    if (st != 0) return st;
    ++m_Lent;
    *line = at;
    return 0;
  }
  int32_t m_Margin;
  // Lines really lent, which lets a test tell lending from a silent fall back to GetLine.
  int32_t m_Lent = 0;
  std::vector<unsigned char> m_Own;
};

}  // namespace

// A 32-bit picture that is no tiled buffer (a streamed writer's source): its lines reduced as
// they are read, also through the zoom's columns or the whole width, or summed where its server
// lends them, give the thumbnail of the picture rendered whole first; its tiled buffer is
// reduced as it lies.
TEST_F(FacadeThumbnailLinesTest, LinesOfA32BitPictureAsTheyStandGiveTheThumbnailOfItsRendering) {
  struct Row {
    const char* name;
    int32_t width, height;
    _VEKZRECT part;  // empty: the whole picture
    int32_t boxWidth, boxHeight, orientation;
    bool resampled;
  } rows[] = {
      {"landscape into a box", 97, 61, {0, 0, 0, 0}, 16, 12, 1, true},
      {"upright, turned", 61, 97, {0, 0, 0, 0}, 16, 12, -1, true},
      {"a part off the origin", 120, 80, {7, 5, 101, 66}, 20, 15, 1, true},
      {"one side given", 150, 40, {0, 0, 0, 0}, 17, 0, 1, true},
      {"one column", 1, 90, {0, 0, 0, 0}, 10, 10, 1, true},
      {"smaller than the box", 12, 9, {0, 0, 0, 0}, 16, 12, 1, false},
      {"a camera's width into the screennail box", 6000, 40, {0, 0, 0, 0}, 640, 480, 1, true},
  };
  const bool savedColumns = VekE::s_bThumbnailSharedColumns;
  const bool savedLines = VekEImageOutputStorage::s_bThumbnail32ByLines;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemorySourceForTests src(VekZRect(0, 0, row.width, row.height), TD::PF_32);
    src.FillPattern(static_cast<uint32_t>(row.width * 5 + row.height));
    const _VEKZRECT* part = VekZRect::IsEmpty(row.part) ? nullptr : &row.part;

    // With this switch off, Make's byLines of 1 still renders the 32-bit picture whole first,
    // which gives the reference; the count of 0 below confirms it.
    VekEImageOutputStorage::s_bThumbnail32ByLines = false;
    s_LineCalls = 0;
    const Thumbnail whole = Make(1, &src, part, row.boxWidth, row.boxHeight, row.orientation);
    EXPECT_EQ(0, s_LineCalls);
    ASSERT_FALSE(whole.pixels.empty());
    VekEImageOutputStorage::s_bThumbnail32ByLines = true;
    VekEImageServerTccb server;
    ASSERT_EQ(0, server.SetIS(&src, nullptr, 1, nullptr, 0, 1, 0));
    s_LineCalls = 0;
    // The same pixels as a tiled buffer: nothing needs converting there, so the line hook must
    // stay unused although the switch is on.
    const Thumbnail buffer = Make(1, &server, part, row.boxWidth, row.boxHeight, row.orientation);
    EXPECT_EQ(0, s_LineCalls) << "a tiled buffer is reduced as it lies";
    // (A part of a whole picture's buffer has the picture around it for the zoom to read.)
    if (part == nullptr) {
      EXPECT_EQ(whole.pixels, buffer.pixels);
    }
    for (const bool shared : {true, false}) {
      SCOPED_TRACE(shared ? "shared columns" : "whole width");
      VekE::s_bThumbnailSharedColumns = shared;
      s_LineCalls = 0;
      const Thumbnail lines = Make(1, &src, part, row.boxWidth, row.boxHeight, row.orientation);
      EXPECT_EQ(1, s_LineCalls);
      ExpectSameThumbnail(whole, lines);
      if (HasFatalFailure()) return;
    }
    // Put back before the lending cases, which therefore run with the setting found at the start.
    VekE::s_bThumbnailSharedColumns = savedColumns;
    // Lines lent by the picture's server where it holds the zeros the zoom reads beside them,
    // and none lent (the switch off, a server without zeros beside a read reaching past them).
    for (const int32_t margin : {0, 4}) {
      for (const bool lentRows : {true, false}) {
        SCOPED_TRACE(testing::Message() << "lent with " << margin << " pixels of zeros, switch " << lentRows);
        LendingSourceForTests lender(VekZRect(0, 0, row.width, row.height), margin);
        // The lender takes the reference picture's pixels, so its thumbnail can be held against
        // the same whole rendering.
        lender.m_Pixels = src.m_Pixels;
        VekFZoom::s_bAlphaLentRows = lentRows;
        const Thumbnail lines = Make(1, &lender, part, row.boxWidth, row.boxHeight, row.orientation);
        // Switched back on straight after the thumbnail is made, so that the early return below
        // cannot leave it off for other tests.
        VekFZoom::s_bAlphaLentRows = true;
        ExpectSameThumbnail(whole, lines);
        if (HasFatalFailure()) return;
        // With the switch off not one line may be borrowed, even if the margin is wide enough.
        if (!lentRows) {
          EXPECT_EQ(0, lender.m_Lent);
        } else if (margin == 4 && row.resampled && row.height > 20 && row.width > row.boxWidth) {
          // Lending is demanded only where the picture is clearly reduced in width and has enough
          // lines. The single column and the picture smaller than its box are left out; for them
          // only the equal thumbnail counts.
          EXPECT_GT(lender.m_Lent, 0);
        }
      }
    }
    EXPECT_EQ(row.resampled, Resamples(row.boxWidth, row.boxHeight, VekZRect(part ? *part : src.m_Rect)));
  }
  // Static like the other switches, so the value found at the start is restored for the tests that
  // follow.
  VekEImageOutputStorage::s_bThumbnail32ByLines = savedLines;
}
