// Panasonic's RAW container: the maker-note header and the Make rule, the ISO copied from the
// analog gain, the white balance (single values and the table), the valid rectangle by camera,
// black levels, defects, the checks, and the real LX3 file against exiftool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "MakerNoteTestSupport.h"
#include "VekZPixelDefects.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifPanasonic.h"

using mntest::Bytes;

namespace {
// A little-endian "IIU" file: IFD 0 at 8 with the given SHORT tags (one value each), Make,
// Model, the raw strip (at 2000, rawBytes long), UNDEFINED tags written from 1200 on, and an
// Exif IFD whose maker note has the given header and a white-balance mode (tag 3) when given.
struct PanaFile {
  std::string make = "Panasonic", model = "DMC-FZ30";
  // The length 12 is passed because the text holds zero bytes: "Panasonic" is 9 characters plus 3
  // zeros, and a plain literal would end at the first zero.
  std::string header = std::string("Panasonic\0\0\0", 12);
  // Pairs of tag and value. Tests extend or replace this list, and its order has no meaning
  // because Build sorts the entries.
  std::vector<std::pair<uint16_t, uint16_t>> shorts = {{2, 3288}, {3, 2186}, {9, 4}, {0x17, 100},
                                                       {28, 15},  {29, 16},  {30, 17}};
  std::vector<std::pair<uint16_t, Bytes>> undefined;
  // A negative mode makes Build write tag 0x20 with value 0 in place of tag 3, so the maker note
  // still has one directory entry.
  int32_t wbMode = -1;
  uint32_t rawBytes = 100;

  // Blocks lie at fixed offsets and must not grow into one another: Make has 600 to 639, Model
  // starts at 640, the Exif IFD at 700, the maker note at 800, and the UNDEFINED data has the 800
  // bytes from 1200 up to the strip. Make and Model must take more than 4 bytes with their zero
  // byte, since their entries hold offsets.
  Bytes Build() const {
    mntest::LE f;
    f.PutText(0, "IIU");
    f.Put8(3, 0);
    f.Put32(4, 8);
    std::vector<std::array<uint32_t, 4>> e;
    for (const auto& [tag, v] : shorts) e.push_back({tag, 3, 1, v});
    uint32_t at = 1200;
    for (const auto& [tag, bytes] : undefined) {
      // TIFF keeps a value of up to 4 bytes in the entry itself, here with the first byte lowest:
      // '0', '2', '0', '0' becomes 0x30303230.
      if (bytes.size() <= 4) {
        uint32_t inline4 = 0;
        for (size_t i = 0; i < bytes.size(); ++i) inline4 |= uint32_t(bytes[i]) << (8 * i);
        e.push_back({tag, 7, uint32_t(bytes.size()), inline4});
        continue;
      }
      e.push_back({tag, 7, uint32_t(bytes.size()), at});
      for (size_t i = 0; i < bytes.size(); ++i) f.Put8(at + i, bytes[i]);
      // Rounds up to an even offset, as TIFF asks for: 14 bytes advance by 14, 7 bytes would
      // advance by 8.
      at += uint32_t(bytes.size() + 1) & ~1u;
    }
    e.push_back({271, 2, uint32_t(make.size() + 1), 600});
    e.push_back({272, 2, uint32_t(model.size() + 1), 640});
    e.push_back({273, 4, 1, 2000});
    e.push_back({279, 4, 1, rawBytes});
    e.push_back({34665, 4, 1, 700});
    // Arrays compare by their first element first, which is the tag, so this gives the ascending
    // tag order that TIFF requires. It must come before the IFD is written.
    std::sort(e.begin(), e.end());
    f.PutIFD(8, e);
    f.PutText(600, make + '\0');
    f.PutText(640, model + '\0');
    f.PutIFD(700, {{37500, 7, 60, 800}});
    f.PutText(800, header);
    // 812 is the note's start at 800 plus the 12 header bytes, which is why the headers used in
    // these tests are 12 bytes long.
    f.PutIFD(812, {{wbMode >= 0 ? 3u : 0x20u, 3, 1, uint32_t(std::max(wbMode, 0))}});
    // Fills whatever lies behind the last written byte, so the file ends exactly with the strip:
    // 2100 bytes by default.
    f.b.resize(2000 + rawBytes, 0x11);
    return f.b;
  }
};

// Keeps the low 16 bits of each value, low byte first: 768 (0x0300) gives the bytes 00 03.
Bytes PanaLE16s(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}
}  // namespace

// Reading succeeds by either of two ways, a known maker-note header or an exact Make.
// IsMakerNoteRecognised reports the header alone, so status 0 with recognised 0 is a normal
// result, while "Panasonic Corp" without a header fails.
TEST(Panasonic, HeaderMakeAndISO) {
  struct Row {
    const char* what;
    std::string header, make;
    int16_t status;
    uint8_t recognised;
  } rows[] = {
      {"Panasonic header", std::string("Panasonic\0\0\0", 12), "Panasonic", 0, 1},
      {"LEICA header, other make", std::string("LEICA\0\0\0\0\0\0\0", 12), "Leica Camera AG", 0, 1},
      {"no header, Make Panasonic", std::string("Matsushita\0\0", 12), "Panasonic", 0, 0},
      {"no header, Make LEICA", std::string("Matsushita\0\0", 12), "LEICA", 0, 0},
      {"no header, longer Make", std::string("Matsushita\0\0", 12), "Panasonic Corp", -1, 0},
  };
  for (const Row& r : rows) {
    PanaFile p;
    p.header = r.header;
    p.make = r.make;
    VekZTiffExifPanasonic e;
    EXPECT_EQ(r.status, mntest::ReadInto(&e, p.Build())) << r.what;
    EXPECT_EQ(r.recognised, e.IsMakerNoteRecognised()) << r.what;
    // The Exif IFD that Build writes has no ISO entry, so the 100 can come only from tag 0x17 of
    // IFD 0.
    if (r.status == 0) {
      EXPECT_EQ(100, e.GetExifISOSpeedRatings()) << r.what;
    }
  }
  // IsValidRAW takes any Make beginning with either name in any case.
  PanaFile longer;
  // Read refuses "Panasonic Corp" above, but IsValidRAW takes this still longer Make: the two
  // rules differ and must stay apart.
  longer.make = "PANASONIC Corporation";
  const Bytes file = longer.Build();
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  VekZTiffExifPanasonic valid;
  int32_t length = -1;
  EXPECT_EQ(0, valid.IsValidRAW(&storage, &length));
  // The strip's offset 2000 plus its 100 bytes.
  EXPECT_EQ(2100, length);
  // 2099 bytes, one less than the end of the strip, is enough to turn the check into a failure.
  const Bytes cut(file.begin(), file.end() - 1);
  VekZStorageMemBrowse shorter(cut.data(), uint32_t(cut.size()));
  VekZTiffExifPanasonic cutCheck;
  EXPECT_NE(0, cutCheck.IsValidRAW(&shorter, &length));
  // A gain of 0, or none, leaves the Exif IFD without ISO.
  for (bool none : {false, true}) {
    PanaFile p;
    // Replaces the default list, which carries a gain of 100.
    p.shorts = {{2, 3288}, {3, 2186}};
    if (!none) p.shorts.push_back({0x17, 0});
    VekZTiffExifPanasonic e;
    ASSERT_EQ(0, mntest::ReadInto(&e, p.Build()));
    // INT32_MIN means that the ISO is absent; a gain of 0 must not show up as ISO 0.
    EXPECT_EQ(INT32_MIN, e.GetExifISOSpeedRatings()) << none;
  }
  // The written header.
  uint8_t header[12] = {};
  VekZTiffExifPanasonic e;
  EXPECT_EQ(12, e.GetMakerNoteHeaderBytes());
  ASSERT_EQ(0, e.MakeMakerNoteHeader(header));
  // Compares the name and its zero byte; bytes 10 and 11 are left out of the comparison.
  EXPECT_EQ(0, std::memcmp(header, "Panasonic\0", 10));
  // The text matches, but 11 bytes are one short of a whole header.
  EXPECT_EQ(-1, e.JudgeMakerNoteHeader("Panasonic\0\0", 11));
}

TEST(Panasonic, WhiteBalanceFromValuesAndTable) {
  // Table of two entries: key 9 (mode 2) and key 3 (mode 4).
  const Bytes table = PanaLE16s({2, 9, 512, 768, 3, 256, 1024});
  // A table is a 2-byte count plus 6 bytes per entry, so two entries take 14 bytes. Two more bytes
  // give 16, a length that fits no number of entries.
  Bytes longer = table;
  longer.push_back(0);
  longer.push_back(0);
  struct Row {
    const char* what;
    int32_t mode;
    Bytes table;
    int16_t status;
    double first, second;
  } rows[] = {
      {"mode 2: key 9", 2, table, 0, 2.0, 3.0},
      {"mode 4: key 3", 4, table, 0, 1.0, 4.0},
      {"mode 3: key 10 absent", 3, table, -1, 0, 0},
      {"a 6n + 4 table", 2, longer, -1, 0, 0},
      {"mode 1: tags 17 and 18", 1, table, 0, 1.5, 2.5},
  };
  // Stored numbers are divided by 256. Key 9 holds 512 and 768, which give 2.0 and 3.0; key 3
  // holds 256 and 1024, which give 1.0 and 4.0. Mode 1 takes 384 and 640 from the single tags,
  // giving 1.5 and 2.5.
  for (const Row& r : rows) {
    PanaFile p;
    p.wbMode = r.mode;
    // The single values are in the file of each row, so the rows with -1 also show that a failed
    // table lookup does not fall back on them.
    p.shorts.push_back({0x11, 384});
    p.shorts.push_back({0x12, 640});
    p.undefined = {{0x13, r.table}};
    VekZTiffExifPanasonic e;
    // Reading succeeds with an unusable table too; the failure appears when the white balance is
    // asked for.
    ASSERT_EQ(0, mntest::ReadInto(&e, p.Build())) << r.what;
    double first = 0, second = 0;
    EXPECT_EQ(r.status, e.GetWhiteBalance(&first, &second)) << r.what;
    if (r.status != 0) continue;
    // Exact comparison is fine here, as dividing these numbers by 256 loses nothing in a double.
    EXPECT_EQ(r.first, first) << r.what;
    EXPECT_EQ(r.second, second) << r.what;
  }
  // The default file has neither the mode nor the single values or the table.
  PanaFile noMode;
  VekZTiffExifPanasonic e;
  ASSERT_EQ(0, mntest::ReadInto(&e, noMode.Build()));
  double first = 0, second = 0;
  EXPECT_NE(0, e.GetWhiteBalance(&first, &second));
}

TEST(Panasonic, RectangleBlackDefectsAndOtherValues) {
  struct Row {
    const char* what;
    std::string model;
    uint16_t height;
    int16_t status;
    // In the order left, top, right, bottom; the last two are coordinates, not sizes.
    _VEKZRECT rect;
  } rows[] = {
      {"FZ30 2186", "DMC-FZ30", 2186, 0, {10, 2, 3274, 2178}},
      {"FZ30 2458", "DMC-FZ30", 2458, 0, {10, 2, 3274, 2450}},
      {"FZ30 1846", "DMC-FZ30", 1846, 0, {10, 2, 3274, 1838}},
      {"FZ30 2000", "DMC-FZ30", 2000, -1, {}},
      {"LC1", "DMC-LC1", 2000, 0, {2, 4, 2562, 1924}},
      {"D-LUX2", "D-LUX2", 2000, 0, {10, 2, 3850, 2162}},
      {"unknown model: the border tags", "DMC-LX3", 2000, 0, {8, 6, 3656, 2742}},
  };
  // For the FZ30 the bottom is the height less 8, as 2186 gives 2178, and a height of 2000 fails
  // even though the border tags are present. The D-LUX2 rectangle is not clipped to the height
  // tag: its bottom is 2162 with a height of 2000.
  for (const Row& r : rows) {
    PanaFile p;
    p.model = r.model;
    // Tags 4 to 7 are top, left, bottom and right, while the rectangle starts with left: the 8 of
    // tag 5 becomes left and the 6 of tag 4 becomes top.
    p.shorts = {{2, 3724}, {3, r.height}, {4, 6}, {5, 8}, {6, 2742}, {7, 3656}};
    VekZTiffExifPanasonic e;
    ASSERT_EQ(0, mntest::ReadInto(&e, p.Build())) << r.what;
    _VEKZRECT rect = {};
    EXPECT_EQ(r.status, e.GetRawValidImageRect(&rect)) << r.what;
    if (r.status != 0) continue;
    EXPECT_EQ(r.rect.left, rect.left) << r.what;
    EXPECT_EQ(r.rect.top, rect.top) << r.what;
    EXPECT_EQ(r.rect.right, rect.right) << r.what;
    EXPECT_EQ(r.rect.bottom, rect.bottom) << r.what;
  }

  PanaFile p;
  p.model = "V-LUX 1";
  p.shorts.push_back({0x2D, 3});
  // The defect list is a count of 2 and then two words per defect, (5, 6) and (7, 8). The 4-byte
  // version goes into its entry.
  p.undefined = {{0x1F, PanaLE16s({2, 5, 6, 7, 8})}, {1, Bytes{'0', '2', '0', '0'}}};
  VekZTiffExifPanasonic e;
  ASSERT_EQ(0, mntest::ReadInto(&e, p.Build()));
  EXPECT_EQ(13, e.GetCameraID());
  VekZBuffer<unsigned short> black;
  ASSERT_EQ(0, e.GetOpticalBlack(&black, nullptr));
  ASSERT_EQ(4, black.GetCount());
  // The four levels come from tags 30, 29, 29 and 28 in that order, so the 16 of tag 29 serves
  // twice.
  EXPECT_EQ(17, black[0]);
  EXPECT_EQ(16, black[1]);
  EXPECT_EQ(16, black[2]);
  EXPECT_EQ(15, black[3]);
  int32_t address = -1;
  ASSERT_EQ(0, e.GetColorAddress(&address));
  // Tag 9 counts from 1 and the address from 0, so the default 4 gives 3.
  EXPECT_EQ(3, address);
  EXPECT_EQ(3, e.GetPackedDetail());
  EXPECT_STREQ("0200", e.GetVersion());
  EXPECT_EQ(2000, e.GetRawImageOffset());
  EXPECT_EQ(100, e.GetRawImageSize());
  EXPECT_EQ(-1, e.GetScreennailJpegOffset());
  VekZPixelDefects defects;
  ASSERT_EQ(0, e.GetPixelDefects(&defects));
  EXPECT_EQ(2, defects.GetCount());
  // A list of the wrong length registers nothing and still succeeds; no tag 45 gives 1.
  PanaFile bad;
  // A count of 3 would need six words behind it, and the list has four.
  bad.undefined = {{0x1F, PanaLE16s({3, 5, 6, 7, 8})}};
  // Tag 30 is left out, so the black levels fail as a whole although 28 and 29 are there. A 5 in
  // tag 9 is refused instead of becoming address 4.
  bad.shorts = {{2, 100}, {3, 100}, {9, 5}, {28, 1}, {29, 2}};
  VekZTiffExifPanasonic b;
  ASSERT_EQ(0, mntest::ReadInto(&b, bad.Build()));
  VekZPixelDefects none;
  EXPECT_EQ(0, b.GetPixelDefects(&none));
  EXPECT_EQ(0, none.GetCount());
  EXPECT_EQ(1, b.GetPackedDetail());
  EXPECT_EQ(-1, b.GetColorAddress(&address));
  EXPECT_EQ(-1, b.GetOpticalBlack(&black, nullptr));
  EXPECT_STREQ("", b.GetVersion());
}

// The check wants 8 bytes: "IIU", a zero and the IFD offset 8. The three refused inputs break one
// condition each: offset 24, the mark of plain TIFF, and a length of 7.
TEST(Panasonic, FirstBytesCheck) {
  EXPECT_EQ(0, VekZTiffExifPanasonic::PreCheckRAW(mntest::ToBuffer(Bytes{'I', 'I', 'U', 0, 8, 0, 0, 0})));
  EXPECT_EQ(-1, VekZTiffExifPanasonic::PreCheckRAW(mntest::ToBuffer(Bytes{'I', 'I', 'U', 0, 24, 0, 0, 0})));
  EXPECT_EQ(-1, VekZTiffExifPanasonic::PreCheckRAW(mntest::ToBuffer(Bytes{'I', 'I', '*', 0, 8, 0, 0, 0})));
  EXPECT_EQ(-1, VekZTiffExifPanasonic::PreCheckRAW(mntest::ToBuffer(Bytes{'I', 'I', 'U', 0, 8, 0, 0})));
}

TEST(PanasonicRealFiles, LX3AgainstExiftool) {
  const std::string path = mntest::RawFile("rw2-panasonic-dmc-lx3-stripped.rw2");
  TAVRIN_REQUIRE_FILE(path);
  const Bytes file = tavrintest::ReadFileBytes(path);
  VekZTiffExifPanasonic e;
  ASSERT_EQ(0, mntest::ReadInto(&e, file));
  EXPECT_EQ(110, e.GetObjectType());
  // This newer RAW keeps its maker note in the embedded JPEG's Exif block, not in the file's
  // own Exif IFD: the exact Make lets it read.
  EXPECT_EQ(0, e.IsMakerNoteRecognised());
  // This Model has no camera id, which -2 reports, and its rectangle comes from the border tags,
  // as in the DMC-LX3 row above.
  EXPECT_EQ(-2, e.GetCameraID());
  EXPECT_EQ(3724, e.GetRawImageWidth());
  EXPECT_EQ(2754, e.GetRawImageHeight());
  _VEKZRECT rect = {};
  ASSERT_EQ(0, e.GetRawValidImageRect(&rect));
  EXPECT_EQ(8, rect.left);
  EXPECT_EQ(6, rect.top);
  EXPECT_EQ(3656, rect.right);
  EXPECT_EQ(2742, rect.bottom);
  int32_t address = -1;
  ASSERT_EQ(0, e.GetColorAddress(&address));
  EXPECT_EQ(3, address);
  EXPECT_EQ(80, e.GetExifISOSpeedRatings());
  // PreCheckRAW is narrower than Read: it refuses the first 8 bytes of a file that Read has just
  // accepted.
  EXPECT_EQ(-1, VekZTiffExifPanasonic::PreCheckRAW(mntest::ToBuffer(Bytes(file.begin(), file.begin() + 8))));

  // Placed behind the checks that need no tool, so those have run before exiftool is asked for.
  TAVRIN_REQUIRE_TOOLS("exiftool");
  auto values = mntest::ExiftoolValues(path);
  EXPECT_EQ(std::to_string(e.GetRawImageWidth()), values["IFD0/SensorWidth"]);
  EXPECT_EQ(std::to_string(e.GetRawImageHeight()), values["IFD0/SensorHeight"]);
  EXPECT_EQ(std::to_string(rect.top), values["IFD0/SensorTopBorder"]);
  EXPECT_EQ(std::to_string(rect.left), values["IFD0/SensorLeftBorder"]);
  EXPECT_EQ(std::to_string(rect.bottom), values["IFD0/SensorBottomBorder"]);
  EXPECT_EQ(std::to_string(rect.right), values["IFD0/SensorRightBorder"]);
  // exiftool gives the tag as stored, counted from 1, hence the added 1.
  EXPECT_EQ(std::to_string(address + 1), values["IFD0/CFAPattern"]);
  EXPECT_EQ("80", values["IFD0/ISO"]);
  VekZBuffer<unsigned short> black;
  // Black levels are compared only if the getter finds them. Index 0 is blue and index 3 is red.
  if (e.GetOpticalBlack(&black, nullptr) == 0) {
    EXPECT_EQ(values["IFD0/BlackLevelBlue"], std::to_string(black[0]));
    EXPECT_EQ(values["IFD0/BlackLevelRed"], std::to_string(black[3]));
  }
}

// Generated FZ30 RAW files: every getter equals the generator's values, and exiftool reads
// them with the same values; its only remark is that it does not know the defect list (tag 31).
TEST(PanasonicFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  // Remembered instead of required at once, so that the getters are still compared with the
  // generator when exiftool is absent.
  const bool judges = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("panasonic-fixtures");
  const mntest::FixtureRow rows[] = {
      {"fz30-2186.raw", "panasonic"},
      {"fz30-2458-mode4.raw", "panasonic --height 2458 --wb-mode 4"},
      {"fz30-2000-leica-mode1.raw", "panasonic --height 2000 --leica --wb-mode 1"},
  };
  for (const auto& r : rows) {
    mntest::GeneratedFixture fixture;
    VekZTiffExifPanasonic e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    // These names refer into fixture, which therefore has to live as long as they are used.
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    EXPECT_EQ(1, e.IsMakerNoteRecognised()) << r.name;
    EXPECT_EQ(g["cameraID"].number, e.GetCameraID()) << r.name;
    EXPECT_EQ(g["rawWidth"].number, e.GetRawImageWidth()) << r.name;
    EXPECT_EQ(g["rawHeight"].number, e.GetRawImageHeight()) << r.name;
    _VEKZRECT rect = {};
    const int16_t rectStatus = e.GetRawValidImageRect(&rect);
    // Anything but four numbers is the generator's way of saying that no rectangle is expected,
    // and the getter must then fail.
    if (g["rect"].Numbers().size() == 4) {
      ASSERT_EQ(0, rectStatus) << r.name;
      EXPECT_EQ(g["rect"].Numbers()[0], rect.left);
      EXPECT_EQ(g["rect"].Numbers()[1], rect.top);
      EXPECT_EQ(g["rect"].Numbers()[2], rect.right);
      EXPECT_EQ(g["rect"].Numbers()[3], rect.bottom) << r.name;
    } else {
      EXPECT_EQ(-1, rectStatus) << r.name;
    }
    int32_t address = -1;
    ASSERT_EQ(0, e.GetColorAddress(&address));
    EXPECT_EQ(g["colorAddress"].number, address);
    double first = 0, second = 0;
    ASSERT_EQ(0, e.GetWhiteBalance(&first, &second)) << r.name;
    EXPECT_EQ(g["whiteBalance"].Numbers()[0], first) << r.name;
    EXPECT_EQ(g["whiteBalance"].Numbers()[1], second) << r.name;
    EXPECT_EQ(g["exifISO"].number, e.GetExifISOSpeedRatings());
    VekZBuffer<unsigned short> black;
    ASSERT_EQ(0, e.GetOpticalBlack(&black, nullptr));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g["black"].Numbers()[size_t(i)], black[i]);
    VekZPixelDefects defects;
    ASSERT_EQ(0, e.GetPixelDefects(&defects));
    EXPECT_EQ(g["defects"].number, defects.GetCount());
    EXPECT_EQ(g["packed"].number, e.GetPackedDetail());
    EXPECT_EQ(g["version"].text, std::string(e.GetVersion()));
    EXPECT_EQ(g["rawOffset"].number, e.GetRawImageOffset());
    EXPECT_EQ(g["rawSize"].number, e.GetRawImageSize());
    EXPECT_EQ(g["preCheckRAW"].number,
              VekZTiffExifPanasonic::PreCheckRAW(mntest::ToBuffer(Bytes(file.begin(), file.begin() + 8))));
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    // A fresh object, because IsValidRAW has to work without a Read before it.
    VekZTiffExifPanasonic check;
    int32_t valid = -1;
    EXPECT_EQ(info["valid"]["status"].number, check.IsValidRAW(&storage, &valid)) << r.name;
    if (info["valid"]["status"].number == 0) {
      EXPECT_EQ(info["valid"]["length"].number, valid) << r.name;
    }

    if (!judges) continue;
    std::string report;
    // The option -a keeps repeated warnings, which exiftool would otherwise fold into one. The
    // quotes hold a path with spaces together.
    mntest::RunCommand("exiftool -validate -warning -error -a '" + path + "'", &report);
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Warning", 0) == 0) {
        EXPECT_NE(std::string::npos, line.find("Unknown IFD0 tag 0x001f")) << r.name << report;
      }
    EXPECT_EQ(std::string::npos, report.find("Error")) << r.name << report;
    auto values = mntest::ExiftoolValues(path);
    EXPECT_EQ(std::to_string(e.GetRawImageWidth()), values["IFD0/SensorWidth"]) << r.name;
    EXPECT_EQ(std::to_string(e.GetRawImageHeight()), values["IFD0/SensorHeight"]) << r.name;
    EXPECT_EQ(std::to_string(address + 1), values["IFD0/CFAPattern"]) << r.name;
    EXPECT_EQ(std::to_string(e.GetExifISOSpeedRatings()), values["IFD0/ISO"]) << r.name;
    EXPECT_EQ(std::to_string(black[0]), values["IFD0/BlackLevelBlue"]) << r.name;
    EXPECT_EQ(std::to_string(black[3]), values["IFD0/BlackLevelRed"]) << r.name;
    // A fixed text, not a value from the JSON: the first table entry is the same in the three
    // files, whatever the mode.
    EXPECT_EQ("600 500", values["PanasonicRaw/WB_RBLevels1"]) << r.name;
  }
  // Asked for after the loop, when the comparisons with the generator are done.
  if (!judges) TAVRIN_REQUIRE_TOOLS("exiftool");
}
