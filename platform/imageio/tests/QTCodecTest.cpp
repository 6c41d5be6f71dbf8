// The graphics importers' codec and its importer: every kind they read against ImageMagick's
// pixels, the file's codec type, resolution and alpha, the kinds without an importer, the
// transformation matrix against ImageMagick's rotations and flips, the codec table and its
// menus, and the importer's blocks, progress and cancel.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Controls.h"
#include "ImageIOTestSupport.h"
#include "Menus.h"
#include "VekMBmp.h"
#include "VekMPict.h"
#include "VekMQTCodec.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// EXPECT is used since ASSERT can only leave a void function; a path that gives no spec is
// reported here and the test goes on.
FSSpec CodecSpec(const std::string& path) {
  FSSpec spec;
  EXPECT_TRUE(tOSXFileSpec(path.c_str()).GetFSSpec(&spec)) << path;
  return spec;
}

// The codec with its importer in reach.
class CodecUnderTest : public VekMQTCodec {
 public:
  using VekMQTCodec::VekMQTCodec;
  // Asks the importer component itself rather than the codec, so a test sees whether SetQuality
  // reached it.
  CodecQ Quality() const {
    CodecQ q = 0;
    GraphicsImportGetQuality(m_importer, &q);
    return q;
  }
};

// Restores the importers' version whatever the test does.
struct CodecVersion {
  // saved is set before the body changes the version. The destructor also runs when a failed
  // ASSERT leaves the test early, so later tests see the old version.
  explicit CodecVersion(int32_t v) : saved(GetQuickTimeVersion()) { graphicsimport::SetVersion(v); }
  ~CodecVersion() { graphicsimport::SetVersion(saved); }
  int32_t saved;
};

// Reads the file through the codec's importer into a canvas of 8 × 8 blocks.
ExceptionCode CodecImport(const std::string& path, MemoryCanvas& canvas, VekMCallBackReceiver* receiver = nullptr) {
  // The stream is opened inside the lambda too, so a file that is missing comes back as a code,
  // fnfErr, like errors from the importer.
  return ImageIOCodeOf([&] {
    LFileStream stream(path.c_str(), fsRdPerm);
    VekMImporter_QTCodec importer(stream, canvas);
    if (receiver) importer.SetYieldFunc(receiver, 7);
    importer.Execute();
  });
}

// The world's pixels (alpha, red, green, blue) row by row.
std::vector<uint8_t> CodecWorldPixels(VekMGWorld32& world) {
  StGWorldLocker locker(world);
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < world.GetHeight(); ++y) {
    // Rows start GetRowBytes() apart, which can be more than four bytes a pixel, so only the
    // width's part is copied and padding stays out of the comparison.
    const auto* row = reinterpret_cast<const uint8_t*>(world.GetBaseAddr()) + size_t(y) * size_t(world.GetRowBytes());
    out.insert(out.end(), row, row + size_t(world.GetWidth()) * 4);
  }
  return out;
}

std::vector<uint8_t> CodecRgbOf(const std::vector<uint8_t>& argb) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 3 < argb.size(); i += 4) out.insert(out.end(), {argb[i + 1], argb[i + 2], argb[i + 3]});
  return out;
}

// A PNG made byte by byte by Python: a 5 × 3 image of 2-bit grey, no physical-size chunk.
std::string CodecPythonPng(const std::string& dir) {
  const std::string path = dir + "/grey2-python.png";
  // Each row is a filter byte of 0 and five 2-bit levels, (x + y) % 4, packed from the top bits
  // down: four in one byte, the fifth in the top of the next. Row 0 has levels 0, 1, 2, 3, 0 and
  // becomes 0x00, 0x1B, 0x00; row 1 has 1, 2, 3, 0, 1 and becomes 0x00, 0x6C, 0x40.
  const std::string script =
      "import struct,zlib,sys\n"
      "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
      "rows=b''.join(b'\\x00'+bytes([((x+y)%4)<<6|((x+y+1)%4)<<4|((x+y+2)%4)<<2]) for y in range(3) for x in [0])\n"
      "rows=b''.join(b'\\x00'+bytes([((0+y)%4)<<6|((1+y)%4)<<4|((2+y)%4)<<2|((3+y)%4), ((4+y)%4)<<6]) for y in range(3))\n"
      "png=b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',5,3,2,0,0,0,0))+"
      "chunk(b'IDAT',zlib.compress(rows))+chunk(b'IEND',b'')\n"
      "open(sys.argv[1],'wb').write(png)\n";
  // The script goes into a file so that its quotes and backslashes need no shell escaping. An
  // empty result tells the caller that it could not be run.
  ImageIOWriteFile(dir + "/grey2.py", std::vector<uint8_t>(script.begin(), script.end()));
  return ImageIORunCommand("python3 " + dir + "/grey2.py " + path) == 0 ? path : std::string();
}

// Each PNG from convert is read through the codec and compared with convert's own decoding of the
// same file, so both sides start from the same bytes.
TEST(QTCodecImport, PngsEqualImageMagicksPixels) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = ImageIOFolder("qtcodec");
  struct {
    const char* name;
    const char* make;
    const char* pngcheck;  // what pngcheck -v must report of the fixture
    bool alpha;
  } rows[] = {
      {"grey", "-size 13x11 gradient: -colorspace gray -depth 8 -define png:color-type=0", "grayscale", false},
      {"palette", "-size 17x9 plasma:fractal -colors 20 -define png:color-type=3", "palette", false},
      {"rgb16", "-size 19x10 plasma:fractal -depth 16 -define png:color-type=2", "48-bit RGB", false},
      {"interlaced", "-size 21x17 plasma:fractal -depth 8 -interlace PNG -define png:color-type=2", "RGB, interlaced", false},
      {"alpha", "-size 12x9 plasma:fractal -alpha set -channel A -fx 'i/w' +channel -depth 8 -define png:color-type=6",
       "RGB+alpha", true},
      // 8-bit alpha: ImageMagick scales a 16-bit alpha down through its opacity, rounding up.
      {"grey-alpha", "-size 10x10 gradient: -colorspace gray -alpha set -channel A -fx 'j/h' +channel -depth 8",
       "grayscale+alpha", true},
  };
  for (const auto& row : rows) {
    const std::string path = dir + "/" + row.name + ".png";
    ASSERT_EQ(ImageIORunCommand(std::string("convert ") + row.make + " " + path), 0) << row.name;
    // Confirms that convert wrote the colour type the row is about; otherwise the palette row,
    // say, could pass on a plain RGB file.
    if (tavrintest::HasTool("pngcheck")) {
      EXPECT_NE(ImageIOCapture("pngcheck -v " + path).find(row.pngcheck), std::string::npos) << row.name;
    }
    MemoryCanvas canvas;
    ASSERT_EQ(CodecImport(path, canvas), 0) << row.name;
    if (row.alpha) {
      // Canvas pixels carry the alpha first.
      std::vector<uint8_t> argb = ImageIOCaptureBytes("convert " + path + " -depth 8 rgba:-"), expected;
      // convert gives red, green, blue, alpha; the fourth byte of each group moves to the front.
      for (size_t i = 0; i + 3 < argb.size(); i += 4) expected.insert(expected.end(), {argb[i + 3], argb[i], argb[i + 1], argb[i + 2]});
      EXPECT_EQ(canvas.Pixels(), expected) << row.name;
    } else {
      EXPECT_EQ(canvas.RGB(), ImageIOCaptureBytes("convert " + path + " -depth 8 rgb:-")) << row.name;
    }
    CodecUnderTest codec(CodecSpec(path));
    EXPECT_EQ(codec.HasAlphaChannel(), row.alpha) << row.name;
  }
  // A file Python made byte by byte: 2-bit grey, its levels 0, 85, 170, 255.
  const std::string python = CodecPythonPng(dir);
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("python3 is absent");
  MemoryCanvas canvas;
  ASSERT_EQ(CodecImport(python, canvas), 0);
  std::vector<uint8_t> expected;
  for (int y = 0; y < 3; ++y) {
    // A level times 85 spreads 0 to 3 over 0 to 255: at x 2, y 0 the level 2 gives 170, three
    // times for red, green and blue.
    for (int x = 0; x < 5; ++x) expected.insert(expected.end(), 3, uint8_t(((x + y) % 4) * 85));
  }
  EXPECT_EQ(canvas.RGB(), expected);
  EXPECT_EQ(canvas.RGB(), ImageIOCaptureBytes("convert " + python + " -depth 8 rgb:-"));
  // A missing judge marks the case skipped (failed under CI) once our own checks ran.
  TAVRIN_REQUIRE_TOOLS("pngcheck");
}

TEST(QTCodecImport, EachKindGivesItsCodecTypeResolutionAndPixels) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = ImageIOFolder("qtcodec");
  // Our own exporters make the bitmap (2835 dots a metre) and the picture.
  MemoryCanvas source;
  source.Initialize(11, 7);
  source.Fill(5);
  for (auto [type, name] : {std::pair{kImageType_Bmp, "own.bmp"}, std::pair{kImageType_Pict, "own.pict"}}) {
    LDataStream out;
    std::unique_ptr<VekMExporter>(VekMExporter::CreateExporter(source, out, type, 0))->Execute();
    ImageIOWriteFile(dir + "/" + name, out.GetBytesVector());
  }
  // Resolutions are in dots per inch. 40 dots a centimetre × 2.54 are 101.6, and the bitmap's 2835
  // dots a metre × 0.0254 are 72.009.
  struct {
    const char* name;
    const char* make;  // null: made above
    CodecType type;
    double resolution;
    bool alpha;
  } rows[] = {
      {"dense.png", "-size 9x5 plasma:fractal -units PixelsPerInch -density 300", kCodecTypePng, 300, false},
      {"dense.jpg", "-size 9x5 plasma:fractal -units PixelsPerInch -density 150 -quality 95", kCodecTypeJpeg, 150, false},
      {"cm.jpg", "-size 9x5 plasma:fractal -units PixelsPerCentimeter -density 40 -quality 95", kCodecTypeJpeg, 101.6, false},
      {"dense.tif", "-size 9x5 plasma:fractal -units PixelsPerInch -density 200 -depth 8 -compress none", kCodecTypeTiff,
       200, false},
      {"alpha.tif", "-size 9x5 plasma:fractal -alpha set -channel A -fx 'i/w' +channel -depth 8 -compress none",
       kCodecTypeTiff, 72, true},
      {"own.bmp", nullptr, kCodecTypeBmp, 2835 * 0.0254, false},
      {"own.pict", nullptr, kCodecTypePict, 72, false},
  };
  for (const auto& row : rows) {
    const std::string path = dir + "/" + row.name;
    if (row.make) {
      ASSERT_EQ(ImageIORunCommand(std::string("convert ") + row.make + " " + path), 0) << row.name;
    }
    CodecUnderTest codec(CodecSpec(path));
    EXPECT_EQ(codec.GetType(), row.type) << row.name;
    // A PNG stores whole dots per metre, so 300 per inch become 11811 and read back as 299.9994;
    // an exact comparison would fail.
    EXPECT_NEAR(codec.GetHRes(), row.resolution, 0.01) << row.name;
    EXPECT_NEAR(codec.GetVRes(), row.resolution, 0.01) << row.name;
    EXPECT_EQ(codec.HasAlphaChannel(), row.alpha) << row.name;
    MemoryCanvas canvas;
    ASSERT_EQ(CodecImport(path, canvas), 0) << row.name;
    // Our own files are compared with the canvas they came from, which checks the exporter and the
    // codec as a pair; convert judges the others that have no alpha.
    if (!row.make) {
      EXPECT_EQ(canvas.RGB(), source.RGB()) << row.name;
    } else if (!row.alpha) {
      EXPECT_EQ(canvas.RGB(), ImageIOCaptureBytes("convert " + path + " -depth 8 rgb:-")) << row.name;
    }
  }
  // Without a physical-size chunk a PNG has 72 dots per inch.
  const std::string python = CodecPythonPng(dir);
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("python3 is absent");
  CodecUnderTest codec(CodecSpec(python));
  EXPECT_EQ(codec.GetHRes(), 72.0);
  EXPECT_EQ(codec.GetOrgWidth(), 5);
  EXPECT_EQ(codec.GetOrgHeight(), 3);
  // The codec table has no entry for PNG, so GetType can know the kind while the name does not.
  // The name is a Pascal string: its first byte is the length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(codec.GetCodecName() + 1), codec.GetCodecName()[0]),
            "Unknown Format");
}

TEST(QTCodecImport, KindsWithoutAnImporterAndAbsentImportersAreRefused) {
  const std::string dir = ImageIOFolder("qtcodec");
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"flashpix.fpx", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0, 0, 0}},
      {"photocd.pcd", std::vector<uint8_t>(3000, 0xFF)},
      {"gif.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 1, 0, ';'}},
      {"text.txt", {'h', 'e', 'l', 'l', 'o'}},
  };
  // The layered file needs convert, so it joins the list only where the tool exists; the others
  // are checked in any case.
  if (tavrintest::HasTool("convert")) {
    ImageIORunCommand("convert -size 4x4 xc:red " + dir + "/layers.psd");
    files.push_back({"layers.psd", tavrintest::ReadFileBytes(dir + "/layers.psd")});
  }
  for (const auto& [name, bytes] : files) {
    ImageIOWriteFile(dir + "/" + name, bytes);
    MemoryCanvas canvas;
    EXPECT_EQ(CodecImport(dir + "/" + name, canvas), kPPErrAssert) << name;
    EXPECT_EQ(canvas.initializeCount, 0) << name;
  }
  // A PNG cut short, and one whose checksum is wrong, are known kinds that cannot be read.
  if (tavrintest::HasTool("convert")) {
    ASSERT_EQ(ImageIORunCommand("convert -size 30x20 plasma:fractal " + dir + "/whole.png"), 0);
    std::vector<uint8_t> png = tavrintest::ReadFileBytes(dir + "/whole.png");
    ImageIOWriteFile(dir + "/cut.png", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)));
    // 8 signature, 4 length, 4 type and 4 width bytes come first, so byte 20 is the top byte of
    // the height: 20 rows become 0x40000014. The chunk keeps its old checksum.
    png[20] ^= 0x40;  // inside the header chunk: its checksum no longer holds
    ImageIOWriteFile(dir + "/crc.png", png);
    for (const char* name : {"cut.png", "crc.png"}) {
      MemoryCanvas canvas;
      // codecErr and not kPPErrAssert: the kind was recognised, and the reading of it failed.
      EXPECT_EQ(CodecImport(dir + "/" + name, canvas), codecErr) << name;
    }
    // The importers absent or older than 2.5: nothing is read.
    for (int32_t version : {0, 0x02408000}) {
      // Lives for one turn, so the real version is back before the next value is set.
      CodecVersion absent(version);
      EXPECT_FALSE(VekMQTCodec::IsAvailable());
      MemoryCanvas canvas;
      EXPECT_EQ(CodecImport(dir + "/whole.png", canvas), kPPErrAssert) << version;
    }
    CodecVersion v25(0x02500000);
    EXPECT_TRUE(VekMQTCodec::IsAvailable());
  }
  MemoryCanvas canvas;
  EXPECT_EQ(CodecImport(dir + "/missing.png", canvas), fnfErr);
  // The codec importer needs a file behind its stream; one in memory gives kPPErrNilP, even with
  // PNG bytes in it.
  LDataStream memory = ImageIOStream({0x89, 'P', 'N', 'G'});
  EXPECT_EQ(ImageIOCodeOf([&] { VekMImporter_QTCodec(memory, canvas).Execute(); }), kPPErrNilP);
  // A missing judge marks the case skipped (failed under CI) once our own checks ran.
  TAVRIN_REQUIRE_TOOLS("convert");
}

TEST(QTCodecMatrix, RotationsFlipsAndScalesEqualImageMagicks) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = ImageIOFolder("qtcodec");
  const std::string path = dir + "/turn.png";
  // Sides of 7 and 4 differ, so a quarter turn shows in the size as well as in the pixels.
  ASSERT_EQ(ImageIORunCommand("convert -size 7x4 plasma:fractal -depth 8 " + path), 0);
  // Angles run clockwise, as in ImageMagick, and -90 equals its 270. In the last row the flip
  // comes before the turn; turning first would give another picture.
  struct {
    int32_t degrees;
    float scale;
    bool flipH, flipV;
    const char* convert;
    int32_t width, height;
  } rows[] = {
      {0, 1, false, false, "", 7, 4},
      {90, 1, false, false, "-rotate 90", 4, 7},
      {-90, 1, false, false, "-rotate 270", 4, 7},
      {180, 1, false, false, "-rotate 180", 7, 4},
      {0, 1, true, false, "-flop", 7, 4},
      {0, 1, false, true, "-flip", 7, 4},
      {0, 2, false, false, "-scale 200%", 14, 8},
      {90, 1, true, false, "-flop -rotate 90", 4, 7},
  };
  for (const auto& row : rows) {
    CodecUnderTest codec(CodecSpec(path));
    codec.SetRotate(row.degrees, row.scale, row.flipH, row.flipV);
    EXPECT_EQ(codec.GetWidth(), row.width) << row.convert;
    EXPECT_EQ(codec.GetHeight(), row.height) << row.convert;
    Rect bounds;
    codec.GetBounds(bounds);
    EXPECT_EQ(bounds.right, row.width);
    EXPECT_EQ(bounds.bottom, row.height);
    ASSERT_EQ(codec.ReadToGWorld(), 0) << row.convert;
    EXPECT_EQ(CodecRgbOf(CodecWorldPixels(codec.GetGWorld())),
              ImageIOCaptureBytes("convert " + path + " " + row.convert + " -depth 8 rgb:-"))
        << row.convert;
    // The inverse takes the result's corner back to the image's.
    FixedPoint corner{IntToFixed(row.width), IntToFixed(row.height)};
    // A point sent through the matrix and then its inverse must come back where it began.
    // Fixed-point arithmetic rounds, hence the tolerance of 0.01.
    TransformFixedPoints(&codec.GetMatrix(), &corner, 1);
    TransformFixedPoints(&codec.GetInverseMatrix(), &corner, 1);
    EXPECT_NEAR(FixedToDouble(corner.x), row.width, 0.01);
    EXPECT_NEAR(FixedToDouble(corner.y), row.height, 0.01);
  }
}

TEST(QTCodecMatrix, StoredRotationsScaledReadsAndQuality) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = ImageIOFolder("qtcodec");
  const std::string path = dir + "/wide.png";
  ASSERT_EQ(ImageIORunCommand("convert -size 100x50 plasma:fractal -depth 8 " + path), 0);
  CodecUnderTest codec(CodecSpec(path));
  // Whole turns are dropped: 450 becomes 90 and 720 becomes 0. Negative angles then get 360 added:
  // -90 becomes 270 and -1 becomes 359. So -360, with a remainder of 0, is stored as 360 and not
  // as 0.
  struct {
    int32_t degrees, stored;
  } turns[] = {{-90, 270}, {-360, 360}, {0, 0}, {450, 90}, {-1, 359}, {720, 0}};
  for (const auto& t : turns) {
    codec.SetRotate(t.degrees, 1, false, false);
    EXPECT_EQ(codec.GetRotate(), t.stored) << t.degrees;
  }
  codec.SetRotate(90, 1, false, false);
  EXPECT_EQ(codec.GetWidth(), 50);
  EXPECT_EQ(codec.GetHeight(), 100);
  // A scaled read leaves the matrix unscaled.
  ASSERT_EQ(codec.ReadToGWorld(10, 20), 0);
  EXPECT_EQ(codec.GetGWorld().GetWidth(), 10);
  EXPECT_EQ(codec.GetGWorld().GetHeight(), 20);
  ASSERT_EQ(codec.ReadToGWorld(), 0);
  EXPECT_EQ(codec.GetGWorld().GetWidth(), 50);
  EXPECT_EQ(codec.GetGWorld().GetHeight(), 100);
  // A rectangle past the image is clipped in the caller's rectangle; the all-ones marker makes
  // every pixel opaque.
  codec.EmptyGWorld();
  // 16 × 16 asked for, at row 96 and column 40 of a result 50 wide and 100 high. What remains is
  // 10 × 4, and the codec writes the new right and bottom edges into rect.
  Rect rect{96, 40, 112, 56};  // top, left, bottom, right
  ASSERT_EQ(codec.PartialRead(rect, reinterpret_cast<unsigned char*>(~uintptr_t(0)), 0, 0), 0);
  EXPECT_EQ(rect.right, 50);
  EXPECT_EQ(rect.bottom, 100);
  const std::vector<uint8_t> world = CodecWorldPixels(codec.GetGWorld());
  for (size_t i = 0; i < world.size(); i += 4) ASSERT_EQ(world[i], 0xFF) << i;
  Rect bad{10, 10, 5, 5};
  // The bottom edge lies above the top one. Either a false result or a world without width passes.
  EXPECT_FALSE(codec.SetPartialReadSize(bad, 8) && codec.GetGWorld().GetWidth() > 0);
  // Scaled to nothing: no size to scale a read to, and no division by it.
  codec.SetRotate(0, 0.0f, false, false);
  EXPECT_EQ(codec.GetWidth(), 0);
  // A requested 10 would have to be divided by the width of 0; the codec returns code 1 instead.
  EXPECT_EQ(codec.ReadToGWorld(10, 10), 1);
  // Keeps the quality the importer started with; 0xFFFFFFFF below must bring this value back
  // instead of being stored itself.
  const CodecQ made = codec.Quality();
  codec.SetQuality(0x100);
  EXPECT_EQ(codec.Quality(), 0x100u);
  codec.SetQuality(0xFFFFFFFF);
  EXPECT_EQ(codec.Quality(), made);
}

std::string CodecPString(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

TEST(QTCodecTable, LookUpsAndMenus) {
  // A test can run alone or in any order, so it cannot rely on an earlier one having made a codec;
  // a negative count means none was made yet.
  if (VekMQTCodec::s_numTypes < 0 && tavrintest::HasTool("convert")) {
    // The table is counted by the first codec made.
    const std::string path = ImageIOFolder("qtcodec") + "/count.png";
    ImageIORunCommand("convert -size 2x2 xc:red " + path);
    VekMQTCodec codec(CodecSpec(path));
  }
  if (VekMQTCodec::s_numTypes < 0) TAVRIN_SKIP_OR_FAIL("no codec could be made: ImageMagick convert (imagemagick) is absent");
  EXPECT_EQ(VekMQTCodec::s_numTypes, 15);
  EXPECT_EQ(VekMQTCodec::CodecTypeToIndex(0x72617720), 0);  // 'raw '
  EXPECT_EQ(VekMQTCodec::CodecTypeToIndex(0x71646778), 14);  // 'qdgx'
  // A type outside the table has index -1, and CodecTypeToName then gives a fallback text.
  // IndexToCodecName, asked with an index outside 0 to 14, gives an empty string instead.
  EXPECT_EQ(VekMQTCodec::CodecTypeToIndex(kCodecTypePng), -1);
  EXPECT_EQ(CodecPString(VekMQTCodec::CodecTypeToName(kCodecTypePng)), "Unknown Format");
  EXPECT_EQ(CodecPString(VekMQTCodec::CodecTypeToName(kCodecTypeJpeg)), "JPEG");
  EXPECT_EQ(CodecPString(VekMQTCodec::IndexToCodecName(15)), "");
  EXPECT_EQ(CodecPString(VekMQTCodec::IndexToCodecName(-1)), "");
  EXPECT_EQ(VekMQTCodec::IndexToCodecType(15), 0u);
  EXPECT_EQ(VekMQTCodec::IndexToCodecType(12), 0x67696620u);  // 'gif '

  // In table order: GIF stands at index 12 and QuickDrawGX at 14, matching the look-ups above. The
  // menus must show the same order, so that a menu value less 1 is the table index.
  const std::vector<std::string> names = {"Raw",  "CinePack",     "Graphics",     "Animation", "Video",
                                          "ComponentVideo", "JPEG", "MotionJPEG-A", "MotionJPEG-B", "SGI",
                                          "Planar", "MacPaint", "GIF", "PhotoCD", "QuickDrawGX"};
  auto items = [](MenuRef menu) {
    std::vector<std::string> out;
    // Menu items count from 1. The buffer holds a length byte and up to 255 characters.
    for (int16_t i = 1; i <= CountMenuItems(menu); ++i) {
      unsigned char text[256];
      GetMenuItemText(menu, i, text);
      out.push_back(CodecPString(text));
    }
    return out;
  };
  // AppendMenu takes a semicolon as the end of an item, so this adds old and x.
  const unsigned char title[] = {0}, old[] = {5, 'o', 'l', 'd', ';', 'x'};
  MenuRef menu = NewMenu(1, title);
  AppendMenu(menu, old);  // two items, both replaced
  VekMQTCodec::MakeMenu(menu);
  EXPECT_EQ(items(menu), names);
  DisposeMenu(menu);

  struct Recorder : LListener {
    int heard = 0;
    void ListenToMessage(MessageT, void*) override { ++heard; }
  } recorder;
  LPopupButton popup(9);
  // Starts at 30 of 40, both beyond the 15 entries, so MakeMenu has to bring the range to 1 to 15
  // and the value to 1. The listener must hear nothing of this, yet broadcasting must be on
  // afterwards.
  popup.SetMaxValue(40);
  popup.SetValue(30);
  popup.AddListener(&recorder);
  VekMQTCodec::MakeMenu(&popup);
  EXPECT_EQ(items(popup.GetMacMenuHandle()), names);
  EXPECT_EQ(popup.GetMinValue(), 1);
  EXPECT_EQ(popup.GetMaxValue(), 15);
  EXPECT_EQ(popup.GetValue(), 1);
  EXPECT_TRUE(popup.IsBroadcasting());
  EXPECT_EQ(recorder.heard, 0);

  // Runs with and without the control's inner object; the maximum is read through that object, so
  // it is checked only where the button was made with one.
  for (bool withImp : {true, false}) {
    LBevelButton bevel(9, withImp);
    bevel.SetMaxValue(20);
    bevel.SetValue(5);
    bevel.AddListener(&recorder);
    VekMQTCodec::MakeMenu(&bevel);
    EXPECT_EQ(items(bevel.GetMacMenuHandle()), names);
    EXPECT_EQ(bevel.GetValue(), 1);
    if (withImp) {
      EXPECT_EQ(bevel.GetControlImp()->m_maxValue, 15);
    }
    EXPECT_TRUE(bevel.IsBroadcasting());
  }
  // The same recorder listened to the popup and both bevel buttons, so zero covers all three.
  EXPECT_EQ(recorder.heard, 0);
}

TEST(QTCodecImport, BlocksProgressAndCancel) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = ImageIOFolder("qtcodec");
  // 20 × 10 in blocks of 8: three across, two down.
  const std::string path = dir + "/blocks.png";
  ASSERT_EQ(ImageIORunCommand("convert -size 20x10 plasma:fractal -depth 8 " + path), 0);
  RecordingReceiver receiver;
  MemoryCanvas canvas;
  ASSERT_EQ(CodecImport(path, canvas, &receiver), 0);
  ASSERT_EQ(receiver.calls.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    // done counts from 0, so the last of the 6 reports says 5.
    EXPECT_EQ(receiver.calls[i].done, int32_t(i));
    EXPECT_EQ(receiver.calls[i].total, 6);
    EXPECT_EQ(receiver.calls[i].refCon, 7);
  }
  EXPECT_EQ(canvas.RGB(), ImageIOCaptureBytes("convert " + path + " -depth 8 rgb:-"));
  RecordingReceiver cancel;
  cancel.cancelAt = 2;
  MemoryCanvas cancelled;
  EXPECT_EQ(CodecImport(path, cancelled, &cancel), kPPErrAssert);
  EXPECT_EQ(cancel.calls.size(), 2u);
  // An image smaller than one block fills block 0 from a world of the block's size.
  const std::string small = dir + "/small.png";
  ASSERT_EQ(ImageIORunCommand("convert -size 5x3 plasma:fractal -depth 8 " + small), 0);
  MemoryCanvas one;
  ASSERT_EQ(CodecImport(small, one), 0);
  EXPECT_EQ(one.RGB(), ImageIOCaptureBytes("convert " + small + " -depth 8 rgb:-"));
  CodecUnderTest codec(CodecSpec(small));
  Rect block{0, 0, 8, 8};
  // The block reaches past the 5 × 3 image, yet the world keeps the full 8 × 8 instead of being
  // cut to the image.
  ASSERT_EQ(codec.PartialRead(block), 0);
  EXPECT_EQ(codec.GetGWorld().GetWidth(), 8);
  EXPECT_EQ(codec.GetGWorld().GetHeight(), 8);
}

}  // namespace
