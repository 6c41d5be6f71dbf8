/*
 * Checks QuickDraw picture files in both directions. Two exporters, picked by the recorded flag of
 * ExportPict, write a canvas; their output is compared with a byte model built in Python, read
 * back by the importer, or read by ImageMagick. The importer skips a 512-byte header only on a
 * file stream, so tests that use a memory stream pass the picture without it, unless the header is
 * the point of the test. The rest feeds the importer ImageMagick's pictures, a frame away from the
 * origin and broken frames, and cancels an export halfway.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImageIOTestSupport.h"
#include "MacMemory.h"
#include "QuickDraw.h"
#include "VekMGWorld32.h"
#include "VekMPict.h"
#include "TestSkip.h"

namespace {

std::string PictHex(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    char hex[3];
    // Lower-case digits, as Python's hex() prints them, so the two strings can be compared
    // directly.
    std::snprintf(hex, sizeof hex, "%02x", b);
    s += hex;
  }
  return s;
}

std::vector<uint8_t> ExportPict(VekMCanvas& c, bool recorded) {
  LDataStream out;
  if (recorded) {
    VekMExporter_Pict2(c, out, 0).Execute();
  } else {
    VekMExporter_Pict(c, out, 0).Execute();
  }
  return out.GetBytesVector();
}

// Reads a picture file through a file stream (its 512-byte header skipped).
ExceptionCode ImportPictFile(const std::vector<uint8_t>& bytes, MemoryCanvas& canvas, const std::string& name) {
  // The caller's name keeps the cases in separate files.
  const std::string path = ImageIOFolder("pict") + "/" + name;
  ImageIOWriteFile(path, bytes);
  LFileStream file(path.c_str(), fsRdPerm);
  return ImageIOCodeOf([&] { VekMImporter_Pict(file, canvas).Execute(); });
}

// Opaque copies of the pixels: a picture carries no alpha.
std::vector<uint8_t> RGBOf(const MemoryCanvas& c) { return c.RGB(); }

TEST(PictExport, TwoByOneFileMatchesTheTableByteForByte) {
  TAVRIN_REQUIRE_TOOLS("python3");
  MemoryCanvas c;
  c.Initialize(2, 1);
  const uint8_t px[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // The first byte of each pixel, 0x11 and 0x55, is alpha; the model expects it in the file
  // unchanged.
  c.SetPixels(0, 0, 2, px);
  const std::vector<uint8_t> ours = ExportPict(c, false);
  // An independent model: every field of the table, packed big-endian.
  const std::string model = ImageIOCapture(
      "python3 -c \"\n"
      "import struct,sys\n"
      "w,h=2,1\n"
      "r=struct.pack('>4h',0,0,h,w)\n"
      "px=bytes([0x11,0x22,0x33,0x44,0x55,0x66,0x77,0x88])\n"
      "b=bytes(512)+struct.pack('>H',0)+r+struct.pack('>HHH',0x11,0x2FF,0xC00)\n"
      "b+=struct.pack('>HHII',0xFFFE,0,0x480000,0x480000)+r+bytes(4)\n"
      "b+=struct.pack('>HHH',0x1E,1,10)+r\n"
      "b+=struct.pack('>HIH',0x8200,w*h*4+154,0)+struct.pack('>9I',0x10000,0,0,0,0x10000,0,0,0,0x40000000)\n"
      "b+=struct.pack('>I',0)+bytes(8)+struct.pack('>H',0)+r+struct.pack('>II',0x200,0)\n"
      "name=bytes([4])+b'SJIS'+bytes(27)\n"
      "d=struct.pack('>I4sIHHHH4sII',86,b'raw ',0,0,0,1,1,b'appl',0,1023)+struct.pack('>HHIIIH',w,h,0x480000,0x480000,w*h*4,1)+name+struct.pack('>hh',32,-1)\n"
      "assert len(d)==86\n"
      "b+=d+px\n"
      "b+=struct.pack('>17H',7,0xAE,0x8E,7,1,1,3,3,4,0,0xD,0xC,0x10,0x11,0x11,0x104,0x104)\n"
      "l1=bytes.fromhex('82B182CC8373834E8360838382F08CA982E982BD82DF82C982CD8141')\n"
      "l2=bytes.fromhex('8167517569636B54696D65FE81688B40945C8A6792A382C68141')\n"
      "l3=bytes.fromhex('816782C882B58168904C92A38376838D834F8389838082AA954B977682C582B78142')\n"
      "for v,l in ((1,l1),(2,l2),(0,l3)): b+=struct.pack('>HHHB',0x28,7,v,len(l))+l+bytes(1)\n"
      "b+=struct.pack('>HH',0,0xFF)\n"
      "sys.stdout.write(b.hex())\n\"");
  EXPECT_EQ(PictHex(ours), model);
  ASSERT_GT(ours.size(), 512u + 52u);
  // The compressed image's length field sits after the opcode 0x8200.
  EXPECT_EQ(ours[512 + 54], 0x82);
  // The length is 162: 2 × 1 pixels of 4 bytes are 8, and the other 154 are 68 bytes of fields
  // after the length plus the 86 of the image description. The opcode stands 54 bytes into the
  // picture: 10 for size and frame, 6 for the version and header opcodes, 24 for the header's data
  // and 14 for the clip region with its opcode.
  EXPECT_EQ((ours[512 + 56] << 24) | (ours[512 + 57] << 16) | (ours[512 + 58] << 8) | ours[512 + 59], 162);
}

TEST(PictRoundTrip, BothWritersReadBackToTheirPixels) {
  for (bool recorded : {false, true}) {
    MemoryCanvas c;
    c.Initialize(19, 11);
    // Different fills, so that one writer's file cannot pass for the other's.
    c.Fill(recorded ? 5 : 2);
    MemoryCanvas back;
    ASSERT_EQ(ImportPictFile(ExportPict(c, recorded), back, recorded ? "pict2.pict" : "pict.pict"), 0) << recorded;
    EXPECT_EQ(back.GetWidth(), 19u);
    EXPECT_EQ(back.GetHeight(), 11u);
    EXPECT_EQ(RGBOf(back), c.RGB()) << recorded;
  }
}

TEST(PictImport, ImageMagickPicturesEqualItsPixels) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = ImageIOFolder("pict_magick");
  struct {
    const char* name;
    const char* options;
  } rows[] = {
      {"direct", "-size 300x7 plasma:fractal -type truecolor"},  // DirectBitsRect, long packed rows
      // PackBitsRect; colours of 8 bits, so that no 16-bit table entry needs rounding.
      {"palette", "-size 23x9 gradient:red-blue -colors 16 -depth 8 -type palette"},
  };
  for (const auto& row : rows) {
    const std::string path = dir + "/" + row.name + ".pict";
    ASSERT_EQ(ImageIORunCommand("convert -seed 3 " + std::string(row.options) + " PICT:" + path), 0) << row.name;
    LFileStream file(path.c_str(), fsRdPerm);
    MemoryCanvas c;
    ASSERT_EQ(ImageIOCodeOf([&] { VekMImporter_Pict(file, c).Execute(); }), 0) << row.name;
    // Both sides decode the same file, so what ImageMagick lost while writing it, such as colours
    // cut to 16, does not count.
    EXPECT_EQ(c.RGB(), ImageIOCaptureBytes("convert " + path + " -depth 8 rgb:-")) << row.name;
  }
}

TEST(PictExport, ImageMagickReadsTheRecordedPicturePixelEqual) {
  TAVRIN_REQUIRE_TOOLS("convert");
  MemoryCanvas c;
  c.Initialize(17, 6);
  c.Fill(8);
  const std::string path = ImageIOFolder("pict_export") + "/pict2.pict";
  ImageIOWriteFile(path, ExportPict(c, true));
  EXPECT_EQ(ImageIOCaptureBytes("convert PICT:" + path + " -depth 8 rgb:-"), c.RGB());
}

TEST(PictImport, MemoryStreamKeepsItsFirst512Bytes) {
  MemoryCanvas c;
  c.Initialize(4, 3);
  c.Fill(1);
  const std::vector<uint8_t> file = ExportPict(c, true);
  // The picture alone in memory: nothing is skipped.
  const std::vector<uint8_t> picture(file.begin() + 512, file.end());
  LDataStream s = ImageIOStream(picture);
  MemoryCanvas back;
  ASSERT_EQ(ImageIOCodeOf([&] { VekMImporter_Pict(s, back).Execute(); }), 0);
  EXPECT_EQ(back.RGB(), c.RGB());
  // With the file header still in front, the zeros are read as the picture: no frame.
  LDataStream withHeader = ImageIOStream(file);
  MemoryCanvas none;
  EXPECT_EQ(ImageIOCodeOf([&] { VekMImporter_Pict(withHeader, none).Execute(); }), kPPErrAssert);
}

TEST(PictImport, FrameOffTheOriginLandsAtTheOrigin) {
  // A 4 x 3 world, blue with a red top-left pixel, recorded into a picture framed at
  // (top 30, left 40) - (33, 44).
  VekMGWorld32 world(4, 3, keepLocal);
  const uint8_t blue[4] = {0, 0, 0, 255}, red[4] = {0, 255, 0, 0};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) world.SetPixels(x, y, 1, x == 0 && y == 0 ? red : blue, kTransType_ARGB);
  }
  // Rect runs top, left, bottom, right. Both are 3 high and 4 wide, so CopyBits moves the pixels
  // without scaling.
  const Rect source{0, 0, 3, 4}, frame{30, 40, 33, 44};
  std::vector<uint8_t> bytes;
  {
    // CopyBits draws into the current port, so the world has to be current while the picture is
    // recorded; the block ends this before the import starts.
    StGWorldDrawing drawing(world);
    OpenCPicParams params{frame, 0x00480000, 0x00480000, -2, 0, 0};
    PicHandle pic = OpenCPicture(&params);
    ASSERT_NE(pic, nullptr);
    CopyBits(world.GetPixMap(), GetPortBitMapForCopyBits(world.GetGWorld()), &source, &frame, srcCopy, nullptr);
    ClosePicture();
    Handle h = reinterpret_cast<Handle>(pic);
    const auto* p = reinterpret_cast<const uint8_t*>(*h);
    // Copies the bytes out while the handle is alive; KillPicture frees it.
    bytes.assign(p, p + GetHandleSize(h));
    KillPicture(pic);
  }
  LDataStream s = ImageIOStream(bytes);
  MemoryCanvas c;
  ASSERT_EQ(ImageIOCodeOf([&] { VekMImporter_Pict(s, c).Execute(); }), 0);
  ASSERT_EQ(c.GetWidth(), 4u);
  ASSERT_EQ(c.GetHeight(), 3u);
  const std::vector<uint8_t> rgb = c.RGB();
  // The red pixel must come first. Placed by its frame it would lie at column 40, row 30, far
  // outside a 4 × 3 canvas.
  EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 6), (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(rgb.end() - 3, rgb.end()), (std::vector<uint8_t>{0, 0, 255}));
}

TEST(PictImport, ShortAndMalformedPicturesAreRefused) {
  // 300 bytes end inside the header; 515 leave 3 behind it, where the size and the frame need 10.
  MemoryCanvas c;
  // A file shorter than its 512-byte header.
  EXPECT_EQ(ImportPictFile(std::vector<uint8_t>(300, 0), c, "short.pict"), kPPErrAssert);
  // Header but no frame.
  EXPECT_EQ(ImportPictFile(std::vector<uint8_t>(515, 0), c, "noframe.pict"), kPPErrAssert);
  // Frames that are empty, inverted or too large for a world.
  const std::vector<std::vector<uint8_t>> frames = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 2, 0xFF, 0, 0xFF},
      {0, 0, 0, 5, 0, 5, 0, 1, 0, 1, 0, 0x11, 2, 0xFF, 0, 0xFF},
      {0, 0, 0x80, 0, 0x80, 0, 0x7F, 0xFF, 0x7F, 0xFF, 0, 0x11, 2, 0xFF, 0, 0xFF},
  };
  // The bytes behind the frame are the same in all three, so the frame alone causes the refusal.
  // The second runs from 5 back to 1 on both axes, the third from -32768 to 32767, which is 65535
  // a side.
  for (const auto& f : frames) {
    LDataStream s = ImageIOStream(f);
    MemoryCanvas d;
    EXPECT_EQ(ImageIOCodeOf([&] { VekMImporter_Pict(s, d).Execute(); }), kPPErrAssert);
    // Refused before the canvas gets a size.
    EXPECT_EQ(d.initializeCount, 0);
  }
}

TEST(PictExport, CancelKeepsTheRowsWritten) {
  MemoryCanvas c;
  c.Initialize(3, 4);
  c.Fill(0);
  LDataStream out;
  RecordingReceiver r;
  r.cancelAt = 2;
  VekMExporter_Pict exporter(c, out, 0);
  exporter.SetYieldFunc(&r, 9);
  EXPECT_EQ(ImageIOCodeOf([&] { exporter.Execute(); }), kPPErrAssert);
  // Header and opcodes (512 + 214 bytes up to the pixels), then two rows of 12 bytes.
  EXPECT_EQ(out.GetBytesVector().size(), 512u + 214u + 24u);
  // Cancelling at the second report leaves two rows in the stream, so a row is written before it
  // is reported. The reports count from 0.
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].done, 0);
  EXPECT_EQ(r.calls[1].done, 1);
  EXPECT_EQ(r.calls[1].total, 4);
}

}  // namespace
