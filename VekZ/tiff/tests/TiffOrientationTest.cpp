// Orientation arithmetic: composition against actual turns of a small asymmetric image,
// inverses, pairs, points and rectangles, the ini names, the container's tag, and patching
// a written stream in place (judged by cmp, exiftool and ImageMagick).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TiffTestSupport.h"
#include "VekZIniFileIO.h"
#include "VekZTypes.h"
#include "TestSkip.h"
#include "TestFiles.h"

using tifftest::Bytes;
using tifftest::Shell;

namespace {

// A W x H image of distinct pixels as rows.
typedef std::vector<std::vector<int>> Image;

// Numbers the pixels row by row, so 4 x 3 holds 0 to 11 and two images compare equal only if their
// size and the place of each pixel agree.
Image Make(int w, int h) {
  Image im(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) im[static_cast<size_t>(y)][static_cast<size_t>(x)] = y * w + x;
  return im;
}

// The shown image of a stored one: every stored pixel goes where ConvPoint says.
Image Show(const Image& im, int32_t code) {
  // The width comes from the first row, so the image needs at least one row.
  const int w = static_cast<int>(im[0].size()), h = static_cast<int>(im.size());
  // Codes 5 to 8 exchange the axes: a 4 x 3 image is shown as 3 wide and 4 high, and the output
  // must be sized that way before pixels are stored at turned positions.
  const bool swap = code >= 5;
  Image out(static_cast<size_t>(swap ? w : h), std::vector<int>(static_cast<size_t>(swap ? h : w)));
  const _VEKZRECT r = {0, 0, w, h};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // ConvPoint maps forward, from stored to shown. With code 6 on 4 x 3, pixel (0, 0) lands at
      // (2, 0).
      const _VEKZPOINT q = VekZTiffExif::ConvPoint(r, {x, y}, code, {0, 0});
      out[static_cast<size_t>(q.y)][static_cast<size_t>(q.x)] = im[static_cast<size_t>(y)][static_cast<size_t>(x)];
    }
  return out;
}

}  // namespace

TEST(TiffOrientation, CompositionEqualsTurningTwice) {
  // Unequal sides matter here: a composition that wrongly swaps the axes already differs in image
  // size.
  const Image im = Make(4, 3);
  for (int32_t a = 1; a <= 8; ++a)
    for (int32_t b = 1; b <= 8; ++b)
      EXPECT_EQ(Show(Show(im, a), b), Show(im, VekZTiffExif::AddOrientation(a, b))) << a << " then " << b;
  // Fixed sums next to the exhaustive loop. Two quarter turns make a half turn (6, 6 gives 3), 6
  // and 8 cancel, and 5 undoes itself. Order counts: 2 then 6 is 7, but 6 then 2 is 5. A code
  // outside 1 to 8 on either side gives -1.
  struct Case {
    int32_t a, b, sum;
  } cases[] = {{6, 6, 3}, {6, 8, 1}, {5, 5, 1}, {2, 6, 7}, {6, 2, 5}, {0, 1, -1}, {1, 9, -1}};
  for (const Case& c : cases) EXPECT_EQ(c.sum, VekZTiffExif::AddOrientation(c.a, c.b)) << c.a << "+" << c.b;
}

TEST(TiffOrientation, InversesAndDifferences) {
  for (int32_t a = 1; a <= 8; ++a) {
    EXPECT_EQ(1, VekZTiffExif::AddOrientation(a, VekZTiffExif::ReverseOrientation(a))) << a;
    EXPECT_EQ(1, VekZTiffExif::DiffOrientation(a, a)) << a;
    // DiffOrientation(a, b) is the step still to apply after a to arrive at b, so adding it to a
    // must return b for each of the 64 pairs.
    for (int32_t b = 1; b <= 8; ++b)
      EXPECT_EQ(b, VekZTiffExif::AddOrientation(a, VekZTiffExif::DiffOrientation(a, b))) << a << "->" << b;
  }
  // From 6 to 3 takes another 6, because 6 followed by 6 is 3.
  EXPECT_EQ(6, VekZTiffExif::DiffOrientation(6, 3));
  EXPECT_EQ(-1, VekZTiffExif::ReverseOrientation(0));
  EXPECT_EQ(-1, VekZTiffExif::DiffOrientation(9, 1));
}

TEST(TiffOrientation, AnglesMirrorsAndFallbacks) {
  for (int32_t code = 1; code <= 8; ++code) {
    int32_t angle = 0;
    uint8_t mirror = 0;
    ASSERT_EQ(0, VekZTiffExif::CalcOrientation(code, &angle, &mirror));
    // The two overloads are inverses: one splits a code into angle and mirror, the other joins
    // them again.
    EXPECT_EQ(code, VekZTiffExif::CalcOrientation(angle, mirror)) << code;
  }
  // 77 is a marker: a rejected code must leave the caller's angle as it was.
  int32_t angle = 77;
  EXPECT_EQ(-1, VekZTiffExif::CalcOrientation(9, &angle, nullptr));
  EXPECT_EQ(77, angle);
  // Angles may be negative, and 270 is taken as well as -90; an angle that is no quarter turn,
  // such as 45, gives -1.
  EXPECT_EQ(5, VekZTiffExif::CalcOrientation(-90, 1));
  EXPECT_EQ(8, VekZTiffExif::CalcOrientation(270, 0));
  EXPECT_EQ(-1, VekZTiffExif::CalcOrientation(45, 0));
  // With second argument 1 the invalid code 0 falls back to 1; with 0 the invalid code 9 gives -1.
  // The valid 7 passes through.
  EXPECT_EQ(1, VekZTiffExif::ConvOrientation(0, 1));
  EXPECT_EQ(-1, VekZTiffExif::ConvOrientation(9, 0));
  EXPECT_EQ(7, VekZTiffExif::ConvOrientation(7, 0));
}

TEST(TiffOrientation, PointsAndRectangles) {
  const _VEKZRECT r = {0, 0, 4, 3};
  // Code 6 sends (x, y) to (height - 1 - y, x), here (2, 0); code 8 below sends it to (y, width -
  // 1 - x), here (0, 3).
  _VEKZPOINT q = VekZTiffExif::ConvPoint(r, {0, 0}, 6, {0, 0});
  EXPECT_EQ(2, q.x);
  EXPECT_EQ(0, q.y);
  q = VekZTiffExif::ConvPoint(r, {0, 0}, 8, {0, 0});
  EXPECT_EQ(0, q.x);
  EXPECT_EQ(3, q.y);
  // Only the origin changes: (11, 20) less the rectangle's corner (10, 20) plus the target (5, 5)
  // is (6, 5).
  q = VekZTiffExif::ConvPoint({10, 20, 14, 23}, {11, 20}, 9, {5, 5});  // invalid: moved only
  EXPECT_EQ(6, q.x);
  EXPECT_EQ(5, q.y);
  // Right and bottom are exclusive. The corner pixel moves to (2, 0), so its rectangle becomes 2,
  // 0, 3, 1; turning the corners as if they were pixels would be off by one.
  const _VEKZRECT s = VekZTiffExif::CalcRectOnOrientationConvert({0, 0, 1, 1}, r, 6);
  EXPECT_EQ((std::vector<int32_t>{2, 0, 3, 1}), (std::vector<int32_t>{s.left, s.top, s.right, s.bottom}));
  // A one-pixel rectangle goes where its pixel goes, for every code.
  for (int32_t code = 1; code <= 8; ++code)
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const _VEKZPOINT p = VekZTiffExif::ConvPoint(r, {x, y}, code, {0, 0});
        const _VEKZRECT c = VekZTiffExif::CalcRectOnOrientationConvert({x, y, x + 1, y + 1}, r, code);
        EXPECT_EQ((std::vector<int32_t>{p.x, p.y, p.x + 1, p.y + 1}),
                  (std::vector<int32_t>{c.left, c.top, c.right, c.bottom}))
            << code;
      }
}

TEST(TiffOrientation, IniNames) {
  VekZIniFileIOSection section;
  EXPECT_EQ(-1, VekZTiffExif::WriteOrientation(nullptr, "Orientation", 6));
  EXPECT_EQ(-1, VekZTiffExif::WriteOrientation(&section, "Orientation", 9));
  // The refused writes must not leave an item behind, or the count of 1 in the loop would not
  // hold.
  EXPECT_EQ(0, section.GetItemNum());
  for (int32_t code = 1; code <= 8; ++code) {
    ASSERT_EQ(0, VekZTiffExif::WriteOrientation(&section, "Orientation", code));
    // Writing the same key again replaces the item instead of adding one.
    EXPECT_EQ(1, section.GetItemNum());
    EXPECT_EQ(code, VekZTiffExif::ReadOrientation(&section, "Orientation", -1));
  }
  VekZString value;
  // The loop ended with code 8, so its name is what the section still holds.
  section.SearchItem("Orientation", &value, nullptr);
  EXPECT_EQ("BOTTOMLEFT_TO_TOPLEFT", std::string(value));
  // Text after the comma is ignored when the name is matched, so this still reads as 6.
  section.SetItem("Other", "TOPRIGHT_TO_BOTTOMRIGHT, with a note", -1, 1);
  EXPECT_EQ(6, VekZTiffExif::ReadOrientation(&section, "Other", -1));
  // An unknown name, a missing key and a null section each return the caller's default.
  section.SetItem("Bad", "SIDEWAYS", -1, 1);
  EXPECT_EQ(3, VekZTiffExif::ReadOrientation(&section, "Bad", 3));
  EXPECT_EQ(3, VekZTiffExif::ReadOrientation(&section, "Missing", 3));
  EXPECT_EQ(3, VekZTiffExif::ReadOrientation(nullptr, "Orientation", 3));
}

TEST(TiffOrientation, ContainerTag) {
  VekZTiffExif e;
  e.InsertIFD(VekZTiffExifIFD(), -1);
  EXPECT_EQ(-1, e.GetOrientation(0));
  // Replacing does not insert: without the tag, or without an IFD 4, the result is 1 and the tag
  // count stays 0.
  EXPECT_EQ(1, e.ReplaceOrientation(6, 0));
  EXPECT_EQ(0, e.GetTagCount(0));
  EXPECT_EQ(1, e.ReplaceOrientation(6, 4));
  EXPECT_EQ(0, e.InsertOrReplaceOrientation(6, 0));
  EXPECT_EQ(6, e.GetOrientation(0));
  int32_t angle = 0;
  // Starts at 1 so that the 0 expected below shows the call has set it.
  uint8_t mirror = 1;
  EXPECT_EQ(0, e.GetOrientation(&angle, &mirror, 0));
  EXPECT_EQ(90, angle);
  EXPECT_EQ(0, mirror);
  // The code is stored without a range check. The plain getter hands back 9, while the getter that
  // needs an angle and mirror fails.
  EXPECT_EQ(0, e.ReplaceOrientation(9, 0));
  EXPECT_EQ(9, e.GetOrientation(0));
  EXPECT_EQ(-1, e.GetOrientation(&angle, &mirror, 0));
}

// --- a written stream patched in place ---

namespace {

// A 4 x 3 8-bit RGB TIFF, one strip, the pixel at (1, 0) white, all others black.
Bytes MarkedTiff(VekZTiffExif* e, uint16_t orientation) {
  VekZTiffExifIFD ifd0;
  const uint16_t bits[3] = {8, 8, 8};
  VekZTiffExifTag b;
  b.SetSHORT(258, bits, 3);
  for (auto t : {tifftest::Long(256, 4), tifftest::Long(257, 3), b, tifftest::Tag(259, 1), tifftest::Tag(262, 2),
                 tifftest::Long(273, 0), tifftest::Tag(274, orientation), tifftest::Tag(277, 3),
                 tifftest::Long(278, 3), tifftest::Long(279, 36), tifftest::Tag(284, 1)})
    ifd0.InsertTag(t, -2);
  e->InsertIFD(ifd0, -1);
  // The strip offset is first written as 0, since the stream's size is known only once the tags
  // are in. Swapping one LONG for another keeps that size, so the pixels appended behind the
  // stream start exactly at this offset.
  const int32_t size = e->CalcWriteBytes();
  e->InsertOrReplaceTag(tifftest::Long(273, static_cast<uint32_t>(size)), 0);
  Bytes file = tifftest::WriteBytes(e);
  Bytes pixels(36, 0);
  // Pixel (1, 0) takes bytes 3 to 5. A corner would tell less: codes 1 and 5 both leave (0, 0) in
  // place, but send (1, 0) to (1, 0) and (0, 1).
  pixels[3] = pixels[4] = pixels[5] = 255;
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

}  // namespace

TEST(TiffOrientation, DirectWritePatchesOnlyTheValue) {
  struct Case {
    uint16_t stored;
    int32_t code;
    uint8_t add;
    int16_t status;
    int32_t written;
  } cases[] = {{1, 6, 0, 0, 6}, {6, 6, 1, 0, 3}, {2, 6, 1, 0, 7}, {9, 6, 1, -1, -1}, {6, 0, 1, -1, -1}};
  for (const Case& c : cases) {
    VekZTiffExif e;
    Bytes file = MarkedTiff(&e, c.stored);
    const Bytes before = file;
    // The storage works on the file's own buffer, so the patch shows up in the comparison with the
    // earlier copy.
    VekZStorageMemory storage(file.data(), static_cast<uint32_t>(file.size()));
    int32_t written = -1;
    EXPECT_EQ(c.status, e.DirectWriteOrientation(&storage, c.code, c.add, &written)) << c.stored << "+" << c.code;
    EXPECT_EQ(c.written, written);
    int changed = 0;
    for (size_t i = 0; i < file.size(); ++i) changed += file[i] != before[i];
    EXPECT_EQ(c.status == 0 && c.written != c.stored ? 1 : 0, changed > 0) << c.stored << "+" << c.code;
    // The value is a SHORT, so a patch can touch two bytes at most.
    EXPECT_LE(changed, 2);
    if (c.status == 0) {
      // A successful patch also updates the tag held in memory.
      EXPECT_EQ(c.written, e.GetOrientation(0));
    }
  }
  VekZTiffExif none;
  none.InsertIFD(VekZTiffExifIFD(), -1);
  Bytes plain = tifftest::WriteBytes(&none);
  VekZStorageMemory storage(plain.data(), static_cast<uint32_t>(plain.size()));
  // With no orientation tag in the stream there is no value to patch, so the call must report
  // failure.
  EXPECT_NE(0, none.DirectWriteOrientation(&storage, 6, 0, nullptr));
}

TEST(TiffOrientation, ToolsAgreeWithConvPointAndTheDirectWrite) {
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  TIFFTEST_REQUIRE_TOOL("cmp", "diffutils");
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = tifftest::TempDir("orientation");
  auto name = [&dir](const char* kind, int32_t o) { return dir + "/" + kind + std::to_string(o) + ".tif"; };
  // exiftool is a Perl program whose start costs more than its work: one process tags all
  // eight files (-execute between them) and one reads the eight codes back.
  std::string tagging;
  for (int32_t o = 1; o <= 8; ++o) {
    VekZTiffExif e;
    tavrintest::WriteFileBytes(name("o", o), MarkedTiff(&e, 1));
    // The argument file takes one argument per line. The # makes exiftool store the number itself
    // instead of looking up a description.
    tagging += "-q\n-overwrite_original\n-Orientation#=" + std::to_string(o) + "\n" + name("o", o) + "\n-execute\n";
  }
  {
    // The inner scope closes the stream, so the arguments are on disk before exiftool starts.
    std::ofstream args(dir + "/tag.args");
    args << tagging;
  }
  Shell("exiftool -@ '" + dir + "/tag.args' 2>&1");
  std::string patchedFiles;
  for (int32_t o = 1; o <= 8; ++o) {
    const std::string path = name("o", o);
    // ImageMagick turns the image; the white pixel must be where ConvPoint says.
    const std::string txt = Shell("convert '" + path + "' -auto-orient -depth 8 txt:- 2>&1");
    const _VEKZPOINT want = VekZTiffExif::ConvPoint({0, 0, 4, 3}, {1, 0}, o, {0, 0});
    const std::string mark = std::to_string(want.x) + "," + std::to_string(want.y) + ": (255,255,255)";
    EXPECT_NE(std::string::npos, txt.find(mark)) << o << "\n" << txt;
    // Our own direct write on a copy: exactly two bytes differ and exiftool reads the code.
    VekZTiffExif mine;
    Bytes patched = tavrintest::ReadFileBytes(path);
    // exiftool has rewritten the file, so the tag's position must be read from these bytes, not
    // taken from the container that first wrote them.
    ASSERT_EQ(0, tifftest::ReadBytes(&mine, patched));
    VekZStorageMemory storage(patched.data(), static_cast<uint32_t>(patched.size()));
    // The target differs from the stored code for each o, so the patch has to change something.
    const int32_t target = o == 3 ? 6 : 3;
    int32_t written = 0;
    ASSERT_EQ(0, mine.DirectWriteOrientation(&storage, target, 0, &written)) << o;
    const std::string out = name("p", o);
    tavrintest::WriteFileBytes(out, patched);
    // cmp -l prints one line per differing byte, which makes the line count the number of changed
    // bytes.
    const std::string diff = Shell("cmp -l '" + path + "' '" + out + "' | wc -l");
    EXPECT_EQ(1, std::stoi(diff)) << o;  // a SHORT's low byte (the high byte stays 0)
    patchedFiles += " '" + out + "'";
  }
  // One line per file in the order given: its name, a tab and the code.
  std::istringstream lines(Shell("exiftool -n -T -FileName -Orientation" + patchedFiles));
  for (int32_t o = 1; o <= 8; ++o) {
    // Must follow the same rule as the target in the patching loop.
    const int32_t target = o == 3 ? 6 : 3;
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << o;
    EXPECT_EQ("p" + std::to_string(o) + ".tif\t" + std::to_string(target), line);
  }
}
