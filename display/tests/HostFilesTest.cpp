// The tile host's own files: the ".rgb"/".vpr" pair (judged by ImageMagick), ".vif", ".vbf",
// ".vlf" and ".vhf" round trips with their thumbnails, the extension rules, whole-or-nothing
// writing, and the roads through the image-file hooks with a test hook.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "HostFilesTestSupport.h"
#include "TestSkip.h"
#include "VekFBSBitmap.h"
#include "VekXTccbHostFilesInternal.h"
#include "VekZBSColorBlend.h"
#include "VekZColorBlend.h"
#include "VekZFileFormat.h"
#include "VekZLayer.h"
#include "VekZLayerList.h"
#include "VekZStatus.h"

using hostfilestest::HostFilesTest;
using hostfilestest::Layer;
using hostfilestest::TestHook;
using hostfilestest::TestWriter;

namespace {

// A file that cannot be opened gives an empty string here, so a missing file shows up as a failed
// comparison in the caller and not as an error of its own.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the next line can already read the bytes back.
void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// An opaque pixel that depends on its place, so shifted, swapped or cropped images show as wrong
// colours. For (2, 1): red 2*7+1 = 15, green 13, blue 2^1 = 3, which gives 0xFF0F0D03. Each
// channel is cut to 8 bits, so larger coordinates wrap.
uint32_t FilePattern(int32_t x, int32_t y) {
  return 0xFF000000u | uint32_t((x * 7 + y) & 0xFF) << 16 | uint32_t((y * 13) & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF);
}

// The pixels of a binary PPM (P6, maxval 255) as R, G, B bytes, with its size.
bool ReadPpm(const std::string& bytes, int32_t* w, int32_t* h, std::string* rgb) {
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> *w >> *h >> maxval;
  // A header that fails to parse leaves maxval other than 255 or the magic wrong, so the sizes are
  // not used in that case.
  if (magic != "P6" || maxval != 255) return false;
  // The extraction of maxval stops before the single whitespace byte that ends the header. Without
  // this step that byte would count as the first red value and shift the pixels by one.
  in.get();
  rgb->assign(std::istreambuf_iterator<char>(in), {});
  // The product is taken in 64 bits. The length must match exactly, which lets the caller index
  // the whole image without further checks.
  return int64_t(rgb->size()) == int64_t(*w) * *h * 3;
}

}  // namespace

// ---- ".rgb" / ".vpr" ----

TEST_F(HostFilesTest, RgbPairMatchesImageMagickBothWays) {
  TAVRIN_REQUIRE_TOOLS("convert");
  // ImageMagick makes the raw pixels; we read them at the header's place.
  const std::string rgb = File("im.rgb");
  // The "rgb:" format is bare samples with no header, so 10 x 20 at 3 bytes a pixel must give 600
  // bytes. The place and size come from the ".vpr" written next.
  ASSERT_EQ(0, std::system(("convert -size 10x20 plasma:fractal -seed 7 -depth 8 rgb:" + rgb).c_str()));
  // The header's numbers are width, height, left and top, so this one stands for the rectangle
  // (100, 200)-(110, 220).
  Spit(File("im.vpr"), "  10   20  100  200");
  VekZTccb* t = NewBuffer();
  // The pair stores no alpha. The 0x80 passed here becomes the alpha of the pixels read, which is
  // why the expected words below start with 0x80.
  ASSERT_EQ(0, VekXTccbHost::ReadImageFile(t, VekZFileSpecify(rgb.c_str()), 0, 0x80, 0, 0));
  const _VEKZRECT v = t->GetValidRect();
  EXPECT_EQ(100, v.left);
  EXPECT_EQ(200, v.top);
  EXPECT_EQ(110, v.right);
  EXPECT_EQ(220, v.bottom);
  const std::string raw = Slurp(rgb);
  ASSERT_EQ(600u, raw.size());
  int bad = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const size_t i = size_t(y * 10 + x) * 3;
      // The file holds R, G, B in byte order, while the buffer's word is 0xAARRGGBB. The casts to
      // uint8_t keep a signed char above 127 from spreading its sign into the higher channels.
      const uint32_t want =
          0x80000000u | uint32_t(uint8_t(raw[i])) << 16 | uint32_t(uint8_t(raw[i + 1])) << 8 | uint8_t(raw[i + 2]);
      if (PixelAt(t, 100 + x, 200 + y) != want) ++bad;
    }
  // Mismatches are counted and checked once, so a wrong image gives one failure and not one for
  // each pixel.
  EXPECT_EQ(0, bad);

  // Written back: the same bytes, the same header; ImageMagick reads our pixels as ours.
  ASSERT_EQ(0, VekXTccbHost::WriteImageFile(t, VekZFileSpecify(File("ours.vpr").c_str()), nullptr, 0));
  // Naming either half writes both files. The header's numbers are right-aligned in four columns
  // with a space between them, and the text has no line end.
  EXPECT_EQ("  10   20  100  200", Slurp(File("ours.vpr")));
  // The buffer's alpha of 0x80 is dropped on writing, so the pixel file comes back byte for byte.
  EXPECT_EQ(raw, Slurp(File("ours.rgb")));
  // Right and bottom are exclusive: 40-3 = 37 wide and 29-4 = 25 high, the numbers the header must
  // show.
  VekZTccb* p = Image(VekZRect(3, 4, 40, 29), FilePattern);
  ASSERT_EQ(0, VekXTccbHost::WriteImageFile(p, VekZFileSpecify(File("p.rgb").c_str()), nullptr, 0));
  EXPECT_EQ("  37   25    3    4", Slurp(File("p.vpr")));
  ASSERT_EQ(0, std::system(("convert -size 37x25 -depth 8 rgb:" + File("p.rgb") + " " + File("p.ppm")).c_str()));
  int32_t w = 0, h = 0;
  std::string ppm;
  ASSERT_TRUE(ReadPpm(Slurp(File("p.ppm")), &w, &h, &ppm));
  ASSERT_EQ(37, w);
  ASSERT_EQ(25, h);
  bad = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // ImageMagick's picture starts at (0, 0), while the pattern was drawn in buffer coordinates,
      // so the rectangle's origin (3, 4) is added back.
      const uint32_t q = FilePattern(3 + x, 4 + y);
      const size_t i = size_t(y * w + x) * 3;
      if (uint8_t(ppm[i]) != uint8_t(q >> 16) || uint8_t(ppm[i + 1]) != uint8_t(q >> 8) || uint8_t(ppm[i + 2]) != uint8_t(q))
        ++bad;
    }
  EXPECT_EQ(0, bad);
  Dispose(t);
  Dispose(p);
}

// A refused pair must give -26005 and leave the buffer without a valid rectangle, so the header
// and the length have to be judged before pixels are put into the buffer.
TEST_F(HostFilesTest, PairHeadersAndLengthsThatDoNotAgreeAreRefused) {
  // Several cases agree only if the arithmetic is too narrow or the signs go unchecked. 65536 x
  // 21846 x 3 is 2^32 + 131072, which wraps to the given length. -1 x -3 x 3 is 9. 4294967396 is
  // 2^32 + 100 and would be cut to 100. A left of 2147483640 plus width 10 passes the largest
  // 32-bit coordinate.
  struct Case {
    const char* why;
    std::string header;
    size_t rgbBytes;
  } cases[] = {
      {"three numbers", "10 20 0", 600},
      {"one byte too many", "10 20 0 0", 601},
      {"one byte too few", "10 20 0 0", 599},
      {"zero width", "0 20 0 0", 0},
      {"negative sizes whose product is the file's length", "-1 -3 0 0", 9},
      {"width x height x 3 past 32 bits, 2^17 bytes in 32-bit arithmetic", "65536 21846 0 0", 131072},
      {"a rectangle past 32 bits", "10 20 2147483640 0", 600},
      {"a number past 32 bits", "10 20 4294967396 0", 600},
      {"no numbers", "width height", 600},
  };
  for (const Case& c : cases) {
    Spit(File("h.vpr"), c.header);
    Spit(File("h.rgb"), std::string(c.rgbBytes, '\x11'));
    VekZTccb* t = NewBuffer();
    EXPECT_EQ(-26005, VekXTccbHost::ReadImageFile(t, VekZFileSpecify(File("h.rgb").c_str()), 0, 255, 0, 0)) << c.why;
    EXPECT_TRUE(VekZTccb::IsEmptyValidRect(t->GetValidRect())) << c.why;
    Dispose(t);
  }
  // The text parser on its own: 64-bit length, first line only.
  vekxfiles::PairHeader h;
  ASSERT_EQ(0, vekxfiles::ParsePairHeader("  10   20  100  200\n1 1 1 1", &h));
  EXPECT_EQ(600, h.bytes);
  ASSERT_EQ(0, vekxfiles::ParsePairHeader("46341 46341 0 0", &h));
  // 46341 is the smallest number whose square passes a signed 32-bit integer. The cast on the
  // first factor makes the expected product 64-bit as well.
  EXPECT_EQ(int64_t(46341) * 46341 * 3, h.bytes);
  // The largest sizes: their length in bytes would pass 64 bits.
  EXPECT_EQ(-26005, vekxfiles::ParsePairHeader("2147483647 2147483647 0 0", &h));
  // The length here would be about 1.3e19, above the signed 64-bit limit of about 9.2e18, so the
  // parser has to detect the overflow and not merely compute in 64 bits.
  EXPECT_EQ(-26005, vekxfiles::ParsePairHeader("2127677521 2055321840 0 2", &h));
  ASSERT_EQ(0, vekxfiles::ParsePairHeader("2147483647 1431655765 0 0", &h));
  // Three times 1431655765 is 2^32 - 1, so the length is (2^31 - 1) x (2^32 - 1), just under 2^63.
  // Such a size must still be accepted.
  EXPECT_EQ(int64_t(2147483647) * 1431655765 * 3, h.bytes);
}

TEST_F(HostFilesTest, ExtensionsMatchInAnyCaseAndNameOnePair) {
  VekZTccb* p = Image(VekZRect(0, 0, 4, 3), FilePattern);
  ASSERT_EQ(0, VekXTccbHost::WriteImageFile(p, VekZFileSpecify(File("Mix.RgB").c_str()), nullptr, 0));
  // Written with the pair's own lower-case names.
  EXPECT_EQ("   4    3    0    0", Slurp(File("Mix.vpr")));
  VekZTccb* t = NewBuffer();
  EXPECT_EQ(0, VekXTccbHost::ReadImageFile(t, VekZFileSpecify(File("Mix.VPR").c_str()), 0, 255, 0, 0));
  // The pattern's alpha is 255 and the read was given 255, so the whole word can be compared, not
  // just its colour.
  EXPECT_EQ(FilePattern(2, 1), PixelAt(t, 2, 1));
  // No extension: the reader hook's road (none installed), refused by the writer.
  EXPECT_EQ(-26005, VekXTccbHost::ReadImageFile(t, VekZFileSpecify(File("plain").c_str()), 0, 255, 0, 0));
  EXPECT_EQ(-26006, VekXTccbHost::WriteImageFile(p, VekZFileSpecify(File("plain").c_str()), nullptr, 0));
  // Other kinds without hooks.
  EXPECT_EQ(-26005, VekXTccbHost::ReadImageFile(t, VekZFileSpecify(File("x.png").c_str()), 0, 255, 0, 0));
  // Reading and writing report a missing hook with different statuses: -26005 for the reader,
  // -26006 for the writer.
  EXPECT_EQ(-26006, VekXTccbHost::WriteImageFile(p, VekZFileSpecify(File("x.png").c_str()), nullptr, 0));
  Dispose(p);
  Dispose(t);
}

// ---- whole-or-nothing writing ----

TEST_F(HostFilesTest, AFailedWriteLeavesTheOldFilesWhole) {
  VekZTccb* p = Image(VekZRect(0, 0, 8, 8), FilePattern);
  // The pair: the old header stays when the pixel file cannot be replaced (a folder of its
  // name), and no temporary file is left.
  Spit(File("keep.vpr"), "   1    1    0    0");
  std::filesystem::create_directory(File("keep.rgb"));
  // The header's own replacement could succeed here, but it must not remain in place when the
  // pixel file fails, or the header would describe pixels that were not written.
  EXPECT_EQ(-26006, VekXTccbHost::WriteImageFile(p, VekZFileSpecify(File("keep.rgb").c_str()), nullptr, 0));
  EXPECT_EQ("   1    1    0    0", Slurp(File("keep.vpr")));
  // A container: a buffer the section does not hold cannot be saved; the old file stays.
  Spit(File("keep.vif"), "old image");
  // Built directly and not through the section's CreateTccb, so the section has no record of it.
  // For the same reason it is not passed to Dispose at the end.
  VekZTccb stray(VekXTccbHost::m_pTccbSectionDefault, 0, nullptr);
  EXPECT_NE(0, VekXTccbHost::WriteImageFile(&stray, VekZFileSpecify(File("keep.vif").c_str()), nullptr, 0));
  EXPECT_EQ("old image", Slurp(File("keep.vif")));
  // Listing returns sorted names and includes temporary files, so this one comparison covers
  // leftovers of both failed writes.
  const std::vector<std::string> want = {"keep.rgb", "keep.vif", "keep.vpr"};
  EXPECT_EQ(want, Listing());
  Dispose(p);
}

// ---- containers ----

TEST_F(HostFilesTest, VifRoundTripsWithItsThumbnail) {
  // The origin away from (0, 0) shows that the file keeps the buffer's place and not just its
  // size. The 4:1 shape leaves empty bands in the square thumbnail.
  VekZTccb* p = Image(VekZRect(10, 20, 410, 120), FilePattern);
  const VekZFileSpecify vif(File("a.vif").c_str());
  ASSERT_EQ(0, VekXTccbHost::WriteImageFile(p, vif, nullptr, 0));
  VekZTccb* back = VekXTccbHost::ReadImageFile(vif, 0, 255, 4, nullptr, 0, 0, nullptr, 0, 0);
  ASSERT_NE(nullptr, back);
  const _VEKZRECT v = back->GetValidRect();
  EXPECT_EQ(10, v.left);
  EXPECT_EQ(120, v.bottom);
  int bad = 0;
  // A sample of rows and columns is enough here. The loop keeps to the original coordinates, so it
  // also checks that the pixels did not move.
  for (int32_t y = 20; y < 120; y += 7)
    for (int32_t x = 10; x < 410; x += 3) bad += PixelAt(back, x, y) != FilePattern(x, y);
  EXPECT_EQ(0, bad);
  // 400 x 100 fitted into 200 x 200: (0, 75)-(200, 125).
  VekZTccb* thumb = VekXTccbHost::ReadFileThumbnail(vif);
  ASSERT_NE(nullptr, thumb);
  const _VEKZRECT tv = thumb->GetValidRect();
  EXPECT_GE(tv.left, 0);
  EXPECT_LE(tv.right, 200);
  // The section saves a thumbnail's colour through the image compressor, which this host
  // does not install: only its alpha comes back, opaque over the band the image covers.
  for (int32_t y : {0, 74, 75, 124, 125, 199})
    EXPECT_EQ(y >= 75 && y < 125 ? 255u : 0u, PixelAt(thumb, 100, y) >> 24) << y;
  // The same file under a list's name has no thumbnail to read.
  std::filesystem::copy_file(File("a.vif"), File("a.vhf"));
  EXPECT_EQ(nullptr, VekXTccbHost::ReadFileThumbnail(VekZFileSpecify(File("a.vhf").c_str())));
  EXPECT_EQ(nullptr, VekXTccbHost::ReadFileThumbnail(VekZFileSpecify(File("missing.vif").c_str())));
  Dispose(p);
  Dispose(back);
  Dispose(thumb);
}

TEST_F(HostFilesTest, VbfRoundTripsWithItsThumbnail) {
  VekZTccb* p = Image(VekZRect(0, 0, 64, 32), FilePattern);
  std::unique_ptr<VekFBSBitmap> object(VekXTccbHost::CreateBSBitmap(p, 4, nullptr, 0, 0, nullptr));
  ASSERT_NE(nullptr, object);
  object->SetName("bitmap one");
  const VekZFileSpecify vbf(File("b.vbf").c_str());
  ASSERT_EQ(0, VekXTccbHost::WriteBSBitmapFile(object.get(), vbf, nullptr, 0));
  std::unique_ptr<VekFBSBitmap> back(
      VekXTccbHost::ReadBSBitmapFile(vbf, 0, 255, 4, nullptr, 0, 0, nullptr, 0, 0));
  ASSERT_NE(nullptr, back);
  EXPECT_STREQ("bitmap one", back->GetName());
  VekZTccb* image = back->GetTccbForReference(-1);
  ASSERT_NE(nullptr, image);
  // The last pixel of the 64 x 32 image, which would be missing if the rows or the width were cut
  // short.
  EXPECT_EQ(FilePattern(63, 31), PixelAt(image, 63, 31));
  EXPECT_EQ(FilePattern(5, 9), PixelAt(image, 5, 9));
  // The thumbnail's centre traces back to the image: 100 / 3.125 = 32 across and (100 - 50) /
  // 3.125 = 16 down. The colour is compared without its alpha.
  VekZTccb* thumb = VekXTccbHost::ReadFileThumbnail(vbf);
  ASSERT_NE(nullptr, thumb);
  // 64 x 32 into 200 x 200: scale 3.125, rows 50 to 150.
  EXPECT_EQ(FilePattern(32, 16) & 0xFFFFFFu, PixelAt(thumb, 100, 100) & 0xFFFFFFu);
  // Row 20 lies above the band that starts at row 50, so it must be fully transparent.
  EXPECT_EQ(0u, PixelAt(thumb, 100, 20) >> 24);
  Dispose(thumb);
  // A ".vbf" without a bitmap session.
  {
    VekZFileFormat f;
    const VekZFileSpecify empty(File("empty.vbf").c_str());
    // Creating and closing the file gives a container with nothing stored in it. The reader must
    // return null for it and not an object without an image.
    ASSERT_EQ(0, f.Create(&empty));
    f.Close();
    EXPECT_EQ(nullptr, VekXTccbHost::ReadBSBitmapFile(empty, 0, 255, 4, nullptr, 0, 0, nullptr, 0, 0));
  }
  // Any other kind: the object's buffer as that kind; read back as a named object.
  ASSERT_EQ(0, VekXTccbHost::WriteBSBitmapFile(object.get(), VekZFileSpecify(File("b.rgb").c_str()), nullptr, 0));
  std::unique_ptr<VekFBSBitmap> raw(
      VekXTccbHost::ReadBSBitmapFile(VekZFileSpecify(File("b.rgb").c_str()), 0, 255, 4, nullptr, 0, 0, nullptr, 0, 0));
  ASSERT_NE(nullptr, raw);
  // A pair has no place for an object name, so the reader takes the file's name without its
  // folder.
  EXPECT_STREQ("b.rgb", raw->GetName());
  EXPECT_EQ(VekZBSBase::kPrecisionFine3, raw->GetRenderingPrecision());
}

TEST_F(HostFilesTest, AVbfOfAnObjectThatCannotBeRenderedHasNoThumbnailAndStillReads) {
  // 2-byte pixels: the layer rendering composes 4-byte pixels only.
  const uint16_t fill = 0x2345;
  std::unique_ptr<VekFBSBitmap> object(VekXTccbHost::CreateBSBitmap(nullptr, 2, &fill, 2, 0, nullptr));
  ASSERT_NE(nullptr, object);
  VekZTccb* image = object->GetTccbForModify(-1);
  ASSERT_NE(nullptr, image);
  const uint16_t px = 0x0102;
  // One pixel differs from the fill, so reading it back shows that stored pixels were loaded and
  // not just the fill pattern.
  ASSERT_EQ(0, image->SetPixel(3, 2, &px));
  VekZTccb* rendered = VekXTccbHost::BSRendering(object.get(), VekZRect(0, 0, 200, 200), VekZBSBase::kPrecisionDefault,
                                                 0, nullptr);
  ASSERT_EQ(nullptr, rendered) << "the premise: this object cannot be rendered";
  const VekZFileSpecify vbf(File("two.vbf").c_str());
  // The bitmap file is written with success even though no thumbnail can be made. A layer file in
  // the same position is refused, as the failing-object test below shows.
  ASSERT_EQ(0, VekXTccbHost::WriteBSBitmapFile(object.get(), vbf, nullptr, 0));
  EXPECT_EQ(nullptr, VekXTccbHost::ReadFileThumbnail(vbf));
  std::unique_ptr<VekFBSBitmap> back(VekXTccbHost::ReadBSBitmapFile(vbf, 0, 255, 2, &fill, 2, 0, nullptr, 0, 0));
  ASSERT_NE(nullptr, back);
  // Starts at a value other than the expected one, so a read that leaves it untouched cannot pass.
  uint16_t got = 0;
  ASSERT_EQ(0, back->GetTccbForReference(-1)->GetPixel(3, 2, &got));
  EXPECT_EQ(px, got);
}

// A layer object whose rendering fails, and which cannot be copied.
class HostFilesFailingObject : public VekZBSBase {
 public:
  int16_t Rendering(VekZBSRenderingResult*, const VekZRect&, const VekZMapping2*, _RENDERING_PRECISION) const override {
    return -10409;
  }
  VekZBSBase* Dup() const override { return nullptr; }
};

// A layer whose thumbnail cannot be rendered is not written: -10706, and the file that was
// there stays as it was, with no temporary file left beside it.
TEST_F(HostFilesTest, LayerFileWithoutAThumbnailIsNotWritten) {
  const std::string path = File("kept.vlf");
  {
    // The inner block closes the stream, so the old text is on disk before the layer is written to
    // the same path.
    std::ofstream out(path, std::ios::binary);
    out << "an older layer file";
  }
  VekZLayer layer("failing");
  ASSERT_EQ(0, layer.InsertLayer(new HostFilesFailingObject, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(VEKZ_ERR_FF_WRITE, VekXTccbHost::WriteLayerFile(&layer, VekZFileSpecify(path.c_str()), 0));
  // Pins the constant to its number, so changing the define is noticed even though the check above
  // would still pass.
  EXPECT_EQ(-10706, VEKZ_ERR_FF_WRITE);
  EXPECT_EQ("an older layer file", Slurp(path));
  EXPECT_EQ(std::vector<std::string>{"kept.vlf"}, Listing());
}

TEST_F(HostFilesTest, VlfRoundTripsWithItsThumbnailAndVhfListsRead) {
  VekZLayer layer("two objects");
  // The objects lie side by side, x 0 to 100 and 100 to 200. The second has the lowest blue bit
  // flipped, which tells its pixels from the first one's. Each goes in on top, so the second ends
  // at index 1.
  for (int i = 0; i < 2; ++i) {
    VekZTccb* p = Image(VekZRect(i * 100, 0, i * 100 + 100, 50), [i](int32_t x, int32_t y) {
      return FilePattern(x, y) ^ uint32_t(i);
    });
    VekFBSBitmap* object = VekXTccbHost::CreateBSBitmap(p, 4, nullptr, 0, 0, nullptr);
    ASSERT_NE(nullptr, object);
    ASSERT_EQ(0, layer.InsertLayer(object, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
  }
  const VekZFileSpecify vlf(File("c.vlf").c_str());
  ASSERT_EQ(0, VekXTccbHost::WriteLayerFile(&layer, vlf, 0));
  // The layer writer also goes by the name: an extension that belongs to bitmap objects is refused
  // with -1.
  EXPECT_EQ(-1, VekXTccbHost::WriteLayerFile(&layer, VekZFileSpecify(File("c.vbf").c_str()), 0));
  std::unique_ptr<VekZLayer> back(
      VekXTccbHost::ReadLayerFile(vlf, 0, 255, 4, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(nullptr, back);
  ASSERT_EQ(2, back->GetNum());
  EXPECT_EQ(1, back->GetCurrentIndex());
  EXPECT_STREQ("two objects", back->GetName());
  auto* top = VekZBSBitmap::Cast(back->Get(1));
  ASSERT_NE(nullptr, top);
  // (150, 20) lies in the second object, hence the flipped bit in the expected value.
  EXPECT_EQ(FilePattern(150, 20) ^ 1u, PixelAt(top->GetTccbForReference(-1), 150, 20));
  // 200 x 50 into 200 x 200: rows 75 to 125.
  VekZTccb* thumb = VekXTccbHost::ReadFileThumbnail(vlf);
  ASSERT_NE(nullptr, thumb);
  // At scale 1 the image only moves down by 75 rows, so thumbnail row 99 is image row 24. The mask
  // leaves out alpha and the lowest blue bit, the one in which the two objects differ from the
  // plain pattern.
  EXPECT_EQ(FilePattern(150, 24) & 0xFFFFFEu, PixelAt(thumb, 150, 99) & 0xFFFFFEu);
  EXPECT_EQ(0u, PixelAt(thumb, 150, 60) >> 24);
  Dispose(thumb);
  // ".daf" reads the same framing.
  std::filesystem::copy_file(File("c.vlf"), File("c.daf"));
  std::unique_ptr<VekZLayer> daf(VekXTccbHost::ReadLayerFileEx(VekZFileSpecify(File("c.daf").c_str()), 0, 255, 4,
                                                               nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0));
  ASSERT_NE(nullptr, daf);
  EXPECT_EQ(2, daf->GetNum());

  // A list of two layers as a ".vhf"; only list names are read as lists.
  {
    VekZLayerList list;
    // The layer is a local of this test, so a copy goes into the list and the original keeps its
    // own lifetime.
    ASSERT_EQ(0, list.InsBottom(layer.Dup(), 0, nullptr));
    // release() gives up the unique_ptr's hold, so the layer is not deleted a second time by back.
    // It is null from here on and must not be used below.
    ASSERT_EQ(0, list.InsBottom(back.release(), 0, nullptr));
    VekZFileFormat f;
    const VekZFileSpecify vhf(File("d.vhf").c_str());
    ASSERT_EQ(0, f.Create(&vhf));
    ASSERT_EQ(0, list.WriteTo(&f, 0, nullptr, 0, nullptr, nullptr));
    // The file is closed before it is opened again by name below and copied.
    f.Close();
  }
  std::unique_ptr<VekZLayerList> list(
      VekXTccbHost::ReadLayerListFile(VekZFileSpecify(File("d.vhf").c_str()), nullptr, 0, 0, 0));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(2, list->GetNum());
  std::filesystem::copy_file(File("d.vhf"), File("d.vlx"));
  EXPECT_EQ(nullptr, VekXTccbHost::ReadLayerListFile(VekZFileSpecify(File("d.vlx").c_str()), nullptr, 0, 0, 0));
}

TEST_F(HostFilesTest, LayerFileKindsThatAreRefusedOrReadAsOneObject) {
  // The files exist, so a null result does not come from a missing file. The upper-case names
  // check that the refusal ignores case as well.
  for (const char* name : {"a.txt", "a.wmf", "a.EMF", "a.vtf", "a.DCI"}) {
    Spit(File(name), "x");
    EXPECT_EQ(nullptr, VekXTccbHost::ReadLayerFileEx(VekZFileSpecify(File(name).c_str()), 0, 255, 4, nullptr, 0, 0,
                                                     nullptr, 0, 0, nullptr, 0, 0, 0))
        << name;
  }
  // Without a hook a ".psd" is read as one bitmap object, which needs the hook: nothing.
  EXPECT_EQ(nullptr, VekXTccbHost::ReadLayerFileEx(VekZFileSpecify(File("a.psd").c_str()), 0, 255, 4, nullptr, 0, 0,
                                                   nullptr, 0, 0, nullptr, 0, 0, 0));
  // An ".rgb" pair is one object at position 0.
  VekZTccb* p = Image(VekZRect(5, 5, 9, 9), FilePattern);
  ASSERT_EQ(0, VekXTccbHost::WriteImageFile(p, VekZFileSpecify(File("one.rgb").c_str()), nullptr, 0));
  std::unique_ptr<VekZLayer> layer(VekXTccbHost::ReadLayerFileEx(VekZFileSpecify(File("one.rgb").c_str()), 0, 255, 4,
                                                                 nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0));
  ASSERT_NE(nullptr, layer);
  EXPECT_EQ(1, layer->GetNum());
  EXPECT_EQ(0, layer->GetCurrentIndex());
  Dispose(p);
}

// ---- the hooks ----

namespace {

// The pixels are not one colour: they count up from base in row order, so a value tells its place.
// In a 5 x 2 layer, column 4 of row 1 is base + 9. A width or height of 0 gives no pixels.
Layer SolidLayer(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t base) {
  Layer l;
  l.x = x;
  l.y = y;
  l.width = w;
  l.height = h;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) l.pixels.push_back(base + uint32_t(r * w + c));
  return l;
}

}  // namespace

TEST_F(HostFilesTest, ReaderHookReadsOneLayerImages) {
  TestHook hook;
  hook.files["img.tst"] = {SolidLayer(3, 4, 5, 2, 0xFF000000u)};
  Layer sized = SolidLayer(0, 0, 6, 3, 0xFF100000u);
  // The sizes grow with their index. Under limits of 5 x 2 the first two fit and 8 x 4 does not,
  // so index 1 is chosen.
  sized.sizes = {{2, 1}, {4, 2}, {8, 4}};
  hook.files["sized.tst"] = {sized};
  Layer turned = SolidLayer(0, 0, 3, 2, 0xFF200000u);
  turned.rotate90 = 1;
  hook.files["turned.tst"] = {turned};
  hook.files["empty.tst"] = {SolidLayer(0, 0, 0, 0, 0)};
  // The host gets only a pointer to this local hook, so the hook has to outlive the reads below.
  // TearDown sets the pointer back to null.
  VekXTccbHost::m_pImageFileIORead = &hook;

  VekZTccb* t = NewBuffer();
  ASSERT_EQ(0, VekXTccbHost::ReadImageFile(t, VekZFileSpecify("img.tst"), 0, 255, 0, 0));
  EXPECT_EQ(0xFF000000u, PixelAt(t, 3, 4));
  // The layer's offset (3, 4) is its place in the buffer, so its last pixel, number 9, lands at
  // (7, 5).
  EXPECT_EQ(0xFF000009u, PixelAt(t, 7, 5));
  EXPECT_EQ(VekZRect(3, 4, 8, 6), VekZRect(t->GetValidRect()));
  // The last stored size within the limits; the full size without limits or fit.
  VekZTccb* s = NewBuffer();
  ASSERT_EQ(0, VekXTccbHost::ReadImageFile(s, VekZFileSpecify("sized.tst"), 0, 255, 5, 2));
  // The index is kept in the reader that did the reading and is not passed on to its parent, so
  // seeing it here means the installed hook itself was used and not one from CreateReader.
  EXPECT_EQ(1, hook.LastSizeIndex());
  EXPECT_EQ(VekZRect(0, 0, 4, 2), VekZRect(s->GetValidRect()));
  Dispose(s);
  ASSERT_EQ(0, VekXTccbHost::ReadImageFile(t, VekZFileSpecify("sized.tst"), 0, 255, 1, 1));
  // No stored size fits into 1 x 1, so the full size is read, which is index -1. The hook's
  // starting value is -2, so -1 cannot be mistaken for no read at all.
  EXPECT_EQ(-1, hook.LastSizeIndex());
  // Turned by 90 degrees: turned back into the target at (0, 0).
  VekZTccb* r = NewBuffer();
  ASSERT_EQ(0, VekXTccbHost::ReadImageFile(r, VekZFileSpecify("turned.tst"), 0, 255, 0, 0));
  EXPECT_EQ(VekZRect(0, 0, 2, 3), VekZRect(r->GetValidRect()));
  // A zero size reads nothing and succeeds; a file the hook cannot open gives its status.
  EXPECT_EQ(0, VekXTccbHost::ReadImageFile(r, VekZFileSpecify("empty.tst"), 0, 255, 0, 0));
  EXPECT_EQ(-43, VekXTccbHost::ReadImageFile(r, VekZFileSpecify("nothing.tst"), 0, 255, 0, 0));
  // The memory form is the default section's decompressor.
  VekZTccb* m = NewBuffer();
  // The test hook treats the "compressed data" as a name in its table, so these seven bytes stand
  // for the image.
  const std::string name = "img.tst";
  ASSERT_EQ(0, VekXTccbHost::ReadImageFile(m, name.data(), int32_t(name.size()), 10, 20, 0));
  // The position given in the call is added to the layer's own offset: 10 + 3 and 20 + 4.
  EXPECT_EQ(0xFF000000u, PixelAt(m, 13, 24));
  Dispose(t);
  Dispose(r);
  Dispose(m);
}

TEST_F(HostFilesTest, WriterHookGetsTheValidRectangleLineByLine) {
  TestWriter writer;
  VekXTccbHost::m_pImageFileIOWrite = &writer;
  VekZTccb* p = Image(VekZRect(2, 3, 7, 6), FilePattern);
  VekZImageFileIOLayerInfo given;
  // Four bytes of the caller's own information. They must reach the writer along with the size and
  // offset that the host fills in.
  given.SetMiscInfo(0, "q=90", 4);
  ASSERT_EQ(0, VekXTccbHost::WriteImageFile(p, VekZFileSpecify("out.tst"), &given, 0));
  ASSERT_EQ(3u, writer.lines.size());
  EXPECT_EQ(32, writer.bits);
  int32_t x = 0, y = 0, w = 0, h = 0;
  writer.info.GetLayerOffset(&x, &y);
  w = writer.width;
  h = writer.height;
  EXPECT_EQ(2, x);
  EXPECT_EQ(3, y);
  EXPECT_EQ(5, w);
  EXPECT_EQ(3, h);
  EXPECT_EQ(4, writer.info.GetMiscInfoBufSize(0));
  uint32_t first = 0;
  // The third line is row 3 + 2 = 5 and starts at the rectangle's left edge, x = 2, not at x = 0.
  // It is copied out because the writer keeps lines as plain bytes.
  std::memcpy(&first, writer.lines[2].data(), 4);
  EXPECT_EQ(FilePattern(2, 5), first);
  // An empty buffer writes no line and succeeds; a failing line is -26006.
  writer.lines.clear();
  VekZTccb* e = NewBuffer();
  EXPECT_EQ(0, VekXTccbHost::WriteImageFile(e, VekZFileSpecify("empty.tst"), nullptr, 0));
  EXPECT_TRUE(writer.lines.empty());
  // The writer compares this with the number of lines it holds, which was cleared above, so the
  // first line is accepted and the second fails.
  writer.failAtLine = 1;
  EXPECT_EQ(-26006, VekXTccbHost::WriteImageFile(p, VekZFileSpecify("out.tst"), nullptr, 0));
  // Switched off so that the next failure can come only from Open. The writer's -43 is turned into
  // -26006, whereas the reading side passes the hook's -43 through.
  writer.failAtLine = -1;
  writer.openStatus = -43;
  EXPECT_EQ(-26006, VekXTccbHost::WriteImageFile(p, VekZFileSpecify("out.tst"), nullptr, 0));
  Dispose(p);
  Dispose(e);
}

TEST_F(HostFilesTest, LayeredPsdAndTrpReadings) {
  TestHook hook;
  Layer bottom = SolidLayer(0, 0, 4, 4, 0xFF000000u);
  Layer top = SolidLayer(1, 1, 2, 2, 0x80000000u);
  top.psd = true;
  // Bytes 4 to 7 of the record hold the Photoshop blend key for multiply and byte 8 the opacity.
  // They come out below as mode 0x1003 and a transparency level of 128.
  std::memcpy(top.psdRecord.m_Bytes + 4, "mul ", 4);
  top.psdRecord.m_Bytes[8] = 128;
  hook.files["two.psd"] = {bottom, top};
  hook.files["two.trp"] = {bottom, top};
  VekXTccbHost::m_pImageFileIORead = &hook;

  std::unique_ptr<VekZLayer> psd(VekXTccbHost::ReadLayerFileEx(VekZFileSpecify("two.psd"), 0, 255, 4, nullptr, 0, 0,
                                                               nullptr, 0, 0, nullptr, 0, 1, 0));
  ASSERT_NE(nullptr, psd);
  ASSERT_EQ(2, psd->GetNum());
  EXPECT_EQ(1, psd->GetCurrentIndex());
  EXPECT_FALSE(psd->Get(0)->GetDisplay());
  VekZBSColorBlend* blend = psd->Get(1)->GetColorBlend();
  ASSERT_NE(nullptr, blend->m_pColorBlend);
  EXPECT_EQ(0x1003u, blend->m_pColorBlend->GetMode());
  EXPECT_EQ(128, blend->m_TransparentLevel);
  auto* topObject = VekZBSBitmap::Cast(psd->Get(1));
  ASSERT_NE(nullptr, topObject);
  // The top layer starts at (1, 1) and is 2 wide, so (2, 2) is its pixel 1*2+1 = 3. Its stored
  // alpha of 0x80 is kept, although 255 was passed to the read.
  EXPECT_EQ(0x80000003u, PixelAt(topObject->GetTccbForReference(-1), 2, 2));

  std::unique_ptr<VekZLayer> trp(VekXTccbHost::ReadLayerFileEx(VekZFileSpecify("two.trp"), 0, 255, 4, nullptr, 0, 0,
                                                               nullptr, 0, 0, nullptr, 0, 0, 0));
  ASSERT_NE(nullptr, trp);
  ASSERT_EQ(2, trp->GetNum());
  EXPECT_FALSE(trp->Get(0)->GetAlphaBlend());
  EXPECT_TRUE(trp->Get(1)->GetAlphaBlend());
  // Records: the layer with white pixels stacks lowest, loses its white and takes the mask
  // layer's content as its appendix, which becomes a grouped mask object just above it.
  auto record = [](int32_t key, int32_t kind, const char* name, int32_t appendix, int32_t transparency, int32_t type) {
    // The record starts as zeros, and these also end the name, which is copied to byte 12 without
    // its terminator.
    CTrpLayerInfo2 r{};
    r.m_Words[0] = key;
    r.m_Words[1] = kind;
    std::memcpy(reinterpret_cast<char*>(r.m_Words) + 12, name, std::strlen(name));
    r.m_Words[11] = -1;
    r.m_Words[12] = appendix;
    r.m_Words[13] = transparency;
    r.m_Words[14] = type;
    return r;
  };
  Layer back = SolidLayer(0, 0, 4, 4, 0xFF000000u);
  back.trp = true;
  back.trpRecord = record(2, 1, "back", -1, -1, 0);
  Layer whites = SolidLayer(0, 0, 2, 2, 0xFF000000u);
  whites.pixels[1] = 0xFFFFFFFFu;
  whites.trp = true;
  // The appendix value 2 is the mask layer's place in the file, counted from 0. It is not a key:
  // key 2 belongs to "back" and the mask's own key is 3. The -3 marks the layer that loses its
  // white; the others have -1.
  whites.trpRecord = record(1, 1, "top", 2, -3, 0);
  Layer mask = SolidLayer(0, 0, 4, 4, 0xFF404040u);
  mask.trp = true;
  mask.trpRecord = record(3, 1, "mask", -1, -1, 2);
  hook.files["three.trp"] = {back, whites, mask};
  std::unique_ptr<VekZLayer> three(VekXTccbHost::ReadLayerFileEx(VekZFileSpecify("three.trp"), 0, 255, 4, nullptr, 0,
                                                                 0, nullptr, 0, 0, nullptr, 0, 0, 0));
  ASSERT_NE(nullptr, three);
  // Three layers give four objects, because the appendix of "top" becomes an object of its own.
  // The order follows the keys 1, 2, 3 and not the order in the file, with the new mask object
  // right after its owner.
  ASSERT_EQ(4, three->GetNum());
  const char* names[] = {"top", "topのDマスク", "back", "mask"};
  for (int32_t i = 0; i < 4; ++i) EXPECT_STREQ(names[i], three->Get(i)->GetName()) << i;
  auto* topObject3 = VekZBSBitmap::Cast(three->Get(0));
  ASSERT_NE(nullptr, topObject3);
  // Only the alpha of the white pixel is cleared and its colour stays. The neighbour at (0, 0) is
  // not white and remains opaque.
  EXPECT_EQ(0x00FFFFFFu, PixelAt(topObject3->GetTccbForReference(-1), 1, 0));
  EXPECT_EQ(0xFF000000u, PixelAt(topObject3->GetTccbForReference(-1), 0, 0));
  // The content has moved to the separate mask object, so the owner no longer carries an appendix.
  EXPECT_EQ(nullptr, topObject3->GetTccbAppendixForReference());
  EXPECT_FALSE(topObject3->GetAlphaBlend());
  auto* maskObject = VekZBSBitmap::Cast(three->Get(1));
  ASSERT_NE(nullptr, maskObject);
  EXPECT_EQ(0x00404041u, PixelAt(maskObject->GetTccbForReference(-1), 1, 0));  // the alpha of the white pixel
  // The mask layer is 4 wide, so (1, 1) is its pixel 1*4+1 = 5. The top layer is opaque there,
  // which leaves the alpha at 0xFF.
  EXPECT_EQ(0xFF404045u, PixelAt(maskObject->GetTccbForReference(-1), 1, 1));
  EXPECT_EQ(0x1003u, maskObject->GetColorBlend()->m_pColorBlend->GetMode());
  // The owner and its mask share group 0, while "back" belongs to no group and has -1.
  EXPECT_EQ(0, three->Get(0)->GetGroupNo());
  EXPECT_EQ(0, three->Get(1)->GetGroupNo());
  EXPECT_EQ(-1, three->Get(2)->GetGroupNo());

  // A file the hook cannot open.
  EXPECT_EQ(nullptr, VekXTccbHost::ReadLayerFileEx(VekZFileSpecify("none.psd"), 0, 255, 4, nullptr, 0, 0, nullptr, 0,
                                                   0, nullptr, 0, 1, 0));
}
