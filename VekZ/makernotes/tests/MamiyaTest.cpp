// Mamiya's MEF container: the two chained maker-note IFDs (and a single one), the typed
// getters and their defaults, the white-balance table and its lookup, the s15Fixed16 and
// ten-bit numbers, the colour matrices, the tone tables and the defect lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "MakerNoteTestSupport.h"
#include "VekZPixelDefects.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifMamiya.h"

using mntest::Bytes;

namespace {
// A little-endian MEF: IFD0 with a sub-IFD (width, height, orientation when given) and an Exif
// IFD whose maker note is the ICC IFD at 400 (one tag) followed, when main is set, by the main
// IFD at 600 (the given SHORT tags and UNDEFINED tags, whose values lie from 1000 on).
struct MamiyaFile {
  std::vector<std::pair<uint16_t, uint16_t>> shorts;
  std::vector<std::pair<uint16_t, Bytes>> undefined;
  bool twoIFDs = true;
  uint32_t mainAt = 600;
  int32_t orientation = -1;
  bool makerNote = true;
  bool writeMain = true;

  Bytes Build() const {
    mntest::LE f;
    f.PutText(0, "II");
    f.Put16(2, 42);
    f.Put32(4, 8);
    f.PutIFD(8, {{330, 4, 1, 100}, {34665, 4, 1, 200}});
    std::vector<std::array<uint32_t, 4>> sub = {{256, 3, 1, 40}, {257, 3, 1, 30}};
    if (orientation >= 0) sub.push_back({274, 3, 1, uint32_t(orientation)});
    f.PutIFD(100, sub);
    if (makerNote) f.PutIFD(200, {{37500, 7, 40, 400}});
    f.PutIFD(400, {{0x0081, 2, 4, uint32_t('I' | 'C' << 8 | 'C' << 16)}}, twoIFDs ? mainAt : 0);
    if (!twoIFDs) return Pad(f.b);
    std::vector<std::array<uint32_t, 4>> entries;
    uint32_t at = 1000;
    for (const auto& [tag, v] : shorts) entries.push_back({tag, 3, 1, v});
    for (const auto& [tag, bytes] : undefined) {
      const bool inline4 = bytes.size() <= 4;
      uint32_t value = at;
      if (inline4) {
        value = 0;
        for (size_t i = 0; i < bytes.size(); ++i) value |= uint32_t(bytes[i]) << (8 * i);
      }
      entries.push_back({tag, 7, uint32_t(bytes.size()), value});
      if (!inline4) {
        for (size_t i = 0; i < bytes.size(); ++i) f.Put8(at + i, bytes[i]);
        at += uint32_t(bytes.size());
      }
    }
    std::sort(entries.begin(), entries.end());
    if (writeMain) f.PutIFD(mainAt, entries);
    return Pad(f.b);
  }
  static Bytes Pad(Bytes b) {
    b.resize(std::max<size_t>(b.size(), 1100), 0);
    return b;
  }
};

// Big-endian 16-bit words as bytes, padded to at least `least` bytes.
Bytes MamiyaWords(std::initializer_list<int32_t> words, size_t least) {
  Bytes b = mntest::BE16s(words);
  b.resize(std::max(b.size(), least), 0);
  return b;
}

// Four-byte groups whose last two bytes hold a ten-bit factor v (v / 256).
Bytes MamiyaFactors(const std::vector<uint16_t>& values) {
  Bytes b;
  for (uint16_t v : values) {
    mntest::PutBE16(&b, 0xABCD);  // not read
    mntest::PutBE16(&b, v);
  }
  return b;
}

double MamiyaAt(const _VEKZMATRIX3& m, int e) { return VekZVector3Component(m.v[e / 3], e % 3); }
}  // namespace

TEST(Mamiya, TwoChainedIFDsOneIFDAndNone) {
  MamiyaFile two;
  two.shorts = {{0x0095, 400}, {0x00A2, 52}};
  VekZTiffExifMamiya e;
  ASSERT_EQ(0, mntest::ReadInto(&e, two.Build()));
  EXPECT_EQ(40, e.GetObjectType());
  EXPECT_EQ(1, e.GetMakerNoteICCTagCount());
  EXPECT_EQ(2, e.GetMakerNoteTagCount());
  uint16_t iso = 0;
  ASSERT_EQ(0, e.GetISOSpeed(&iso));
  EXPECT_EQ(400, iso);
  VekZTiffExifMamiya::_MEF_WBSET set{};
  ASSERT_EQ(0, e.GetWBSet(&set));
  EXPECT_EQ(5200, set.value);
  EXPECT_EQ(-1, e.SearchMakerNoteICCSingleValue(nullptr, 1, 0x0081));
  std::unique_ptr<VekZTiffExif> copy(e.Dup());
  ASSERT_EQ(40, copy->GetObjectType());
  EXPECT_EQ(1, static_cast<VekZTiffExifMamiya*>(copy.get())->GetMakerNoteICCTagCount());
  // The dump prints the ICC IFD only once a tag-name table is set.
  std::string dump;
  auto sink = [](const char* line, void* c) { *static_cast<std::string*>(c) += line; };
  ASSERT_EQ(0, e.Dump(sink, &dump));
  EXPECT_EQ(std::string::npos, dump.find("MakerNote ICC IFD"));
  e.SetMakerNoteTagDumpStringTbl(nullptr);
  dump.clear();
  ASSERT_EQ(0, e.Dump(sink, &dump));
  EXPECT_NE(std::string::npos, dump.find("MakerNote ICC IFD [")) << dump;
  EXPECT_NE(std::string::npos, dump.find("ProfileDescription")) << dump;

  // A single IFD: the main IFD is the ICC IFD.
  MamiyaFile one;
  one.twoIFDs = false;
  VekZTiffExifMamiya single;
  ASSERT_EQ(0, mntest::ReadInto(&single, one.Build()));
  EXPECT_EQ(1, single.GetMakerNoteICCTagCount());
  EXPECT_EQ(1, single.GetMakerNoteTagCount());
  EXPECT_EQ(0, single.SearchMakerNoteTag(nullptr, 0x0081));

  // A main IFD beyond the file: both IFDs empty, the read still succeeds.
  MamiyaFile beyond;
  beyond.mainAt = 5000000;
  beyond.writeMain = false;
  VekZTiffExifMamiya damaged;
  ASSERT_EQ(0, mntest::ReadInto(&damaged, beyond.Build()));
  EXPECT_EQ(0, damaged.GetMakerNoteICCTagCount());
  EXPECT_EQ(0, damaged.GetMakerNoteTagCount());

  // No maker note: defaults everywhere.
  MamiyaFile none;
  none.makerNote = false;
  VekZTiffExifMamiya bare;
  ASSERT_EQ(0, mntest::ReadInto(&bare, none.Build()));
  EXPECT_EQ(0, bare.GetMakerNoteICCTagCount());
  EXPECT_EQ(-1, bare.GetISOSpeed(&iso));
  VekZString text("kept");
  EXPECT_EQ(-1, bare.GetSerialNumber(&text));
  _VEKZMATRIX3 a, b, c;
  ASSERT_EQ(0, bare.GetColorSpaceMatrix(&a, &b, 0));
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(VekZTiffExifMamiya::s_FixedMatrix[k], MamiyaAt(a, k));
    EXPECT_EQ(VekZTiffExifMamiya::s_FixedMatrix[k], MamiyaAt(b, k));
  }
  ASSERT_EQ(0, bare.GetExtColorMatrix(&a, &b, &c));
  EXPECT_EQ(1.0, MamiyaAt(c, 8));
  EXPECT_EQ(0.0, MamiyaAt(c, 1));
  VekZBuffer<unsigned short> t[9];
  ASSERT_EQ(0, bare.GetExtTone(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]));
  for (auto& table : t) {
    ASSERT_EQ(4096, table.GetCount());
    EXPECT_EQ(4095, table[4095]);
    EXPECT_EQ(17, table[17]);
  }
  // The fixed answers of the older reader, and the matrix's vectors adding up to one.
  double m1 = 0, m2 = 0;
  uint16_t ob[4] = {9, 9, 9, 9}, mode = 0;
  EXPECT_EQ(0, bare.GetWhiteBalance(&m1, &m2));
  EXPECT_EQ(1.0, m1);
  EXPECT_EQ(0, bare.GetOBCorrect(ob));
  EXPECT_EQ(0, ob[3]);
  EXPECT_EQ(0, bare.GetToneMode(&mode));
  EXPECT_EQ(1, mode);
  ASSERT_EQ(0, bare.GetColorMatrix(&a));
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(1.0, MamiyaAt(a, r) + MamiyaAt(a, 3 + r) + MamiyaAt(a, 6 + r), 1e-4);
  uint16_t w = 0, h = 0;
  ASSERT_EQ(0, bare.GetRawValidImageXYSize(&w, &h));
  EXPECT_EQ(40, w);
  EXPECT_EQ(30, h);
}

TEST(Mamiya, WhiteBalanceSettingsFineStepsAndTable) {
  // The table: row k, value j = (k * 4 + j + 1) / 256 before the correction factors.
  Bytes calc;
  for (int k = 0; k < 136; ++k)
    for (int j = 0; j < 4; ++j) {
      mntest::PutBE16(&calc, 0);
      mntest::PutBE16(&calc, uint32_t(k * 4 + j + 1) & 0x3FF);
    }
  struct Row {
    uint16_t stored;
    int32_t set;
    int16_t status;
    int32_t row;
  } rows[] = {{27, 27, -1, 192}, {28, 2800, 0, 63}, {100, 10000, 0, 135}, {101, 101, -1, 710}, {5, 5, 0, 38}};
  for (const Row& r : rows) {
    MamiyaFile file;
    file.shorts = {{0x00A2, r.stored}, {0x00A3, 0}};
    file.undefined = {{0x00B2, calc}, {0x00B3, MamiyaFactors({256, 512, 256, 256})}};
    VekZTiffExifMamiya e;
    ASSERT_EQ(0, mntest::ReadInto(&e, file.Build()));
    VekZTiffExifMamiya::_MEF_WBSET set{};
    ASSERT_EQ(0, e.GetWBSet(&set));
    EXPECT_EQ(r.set, set.value) << r.stored;
    VekZBuffer<VekZTiffExifMamiya::_MEF_WBCALC_DATA> table;
    ASSERT_EQ(0, e.GetWBCalcData(&table));
    ASSERT_EQ(136, table.GetCount());
    double m1 = 0, m2 = 0, g = 0;
    EXPECT_EQ(r.status, VekZTiffExifMamiya::GetWBFromCalcData(table, set, 0, &m1, &m2, &g)) << r.stored;
    if (r.status != 0) continue;
    // Value 1 is doubled by its correction factor.
    const double v0 = (r.row * 4 + 1) / 256.0, v1 = (r.row * 4 + 2) / 256.0 * 2, v2 = (r.row * 4 + 3) / 256.0,
                 v3 = (r.row * 4 + 4) / 256.0;
    EXPECT_DOUBLE_EQ((v1 + v2) * 0.5, g) << r.stored;
    EXPECT_DOUBLE_EQ(v0 / g, m1) << r.stored;
    EXPECT_DOUBLE_EQ(v3 / g, m2) << r.stored;
  }
  // Rows of the presets: 0 with fine -3 is row 0, 8 with fine 3 row 62; -1 is refused; a
  // setting whose row overflows 32 bits is refused too.
  VekZBuffer<VekZTiffExifMamiya::_MEF_WBCALC_DATA> table;
  ASSERT_TRUE(table.Alloc(136));
  for (int k = 0; k < 136; ++k)
    for (int j = 0; j < 4; ++j) table[k].value[j] = k + 1;
  double m1 = 0, m2 = 0, g = 0;
  ASSERT_EQ(0, VekZTiffExifMamiya::GetWBFromCalcData(table, {0}, -3, &m1, &m2, &g));
  EXPECT_EQ(1.0, g);
  ASSERT_EQ(0, VekZTiffExifMamiya::GetWBFromCalcData(table, {8}, 3, &m1, &m2, &g));
  EXPECT_EQ(63.0, g);
  EXPECT_EQ(-1, VekZTiffExifMamiya::GetWBFromCalcData(table, {-1}, 0, &m1, &m2, &g));
  EXPECT_EQ(-1, VekZTiffExifMamiya::GetWBFromCalcData(table, {613566757}, 0, &m1, &m2, &g));
  EXPECT_EQ(-1, VekZTiffExifMamiya::GetWBFromCalcData(table, {0}, 0, nullptr, &m2, &g));

  // Fine steps: stored 3, 4, 5, 7 give 3, 0, -1, -3.
  const std::pair<uint16_t, int16_t> fines[] = {{3, 3}, {4, 0}, {5, -1}, {7, -3}, {0xFFFD, -1}};
  for (const auto& [stored, step] : fines) {
    MamiyaFile file;
    file.shorts = {{0x00A3, stored}};
    VekZTiffExifMamiya e;
    ASSERT_EQ(0, mntest::ReadInto(&e, file.Build()));
    int16_t got = 99;
    ASSERT_EQ(0, e.GetWBFine(&got));
    EXPECT_EQ(step, got) << stored;
  }
  // Without correction factors the table still reads, with factors of 1.0.
  MamiyaFile noFactors;
  noFactors.undefined = {{0x00B2, calc}};
  VekZTiffExifMamiya e;
  ASSERT_EQ(0, mntest::ReadInto(&e, noFactors.Build()));
  VekZTiffExifMamiya::_MEF_WBCALC_DATA factors{};
  EXPECT_EQ(-1, e.GetWBCorrectFact(&factors));
  ASSERT_EQ(0, e.GetWBCalcData(&table));
  EXPECT_DOUBLE_EQ(2 / 256.0, table[0].value[1]);
}

TEST(Mamiya, NumbersMatricesAndToneTables) {
  VekZTiffExifMamiya e;
  VekZBuffer<uint8_t> data = mntest::ToBuffer({0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x80, 0x00, 0xAA, 0x01, 0x00, 0xFF,
                                               0xFF, 0x12});
  EXPECT_EQ(1.0, e.Cnv_s15Fixed16Number(data, 0));
  EXPECT_EQ(-0.5, e.Cnv_s15Fixed16Number(data, 4));
  EXPECT_EQ(0.0, e.Cnv_s15Fixed16Number(data, 11));
  EXPECT_EQ(1.0, e.Cnv4BytesFLT64(data, 11));     // outside the data
  const VekZBuffer<uint8_t> tenBits = mntest::ToBuffer({0x12, 0x34, 0x01, 0x00, 0x56, 0x78, 0xFF, 0xFF});
  EXPECT_EQ(1.0, e.Cnv4BytesFLT64(tenBits, 0));
  EXPECT_EQ(1023 / 256.0, e.Cnv4BytesFLT64(tenBits, 4));
  EXPECT_EQ(0x12 / 128.0, e.CnvTblFLT64(tenBits, 0));
  EXPECT_EQ(1.0, e.CnvTblFLT64(tenBits, 8));

  // A 72-byte colour-space tag: group 0's first matrix from bytes 0 to 35, its second (at 144)
  // beyond the data and so zero; quality -1 is group 0, 7 is group 3 (all zero here).
  Bytes colour;
  for (int n = 0; n < 18; ++n) {
    mntest::PutBE16(&colour, uint32_t(n + 1));
    mntest::PutBE16(&colour, 0);
  }
  // Extended matrices: block i, number n = 10 * i + n.
  Bytes ext;
  for (int i = 0; i < 3; ++i)
    for (int n = 0; n < 9; ++n) {
      mntest::PutBE16(&ext, uint32_t(10 * i + n));
      mntest::PutBE16(&ext, 0);
    }
  Bytes tones;
  for (int k = 0; k < 9; ++k)
    for (int i = 0; i < 4096; ++i) mntest::PutBE16(&tones, uint32_t(k * 1000 + i % 1000));
  MamiyaFile file;
  file.undefined = {{0x0099, colour}, {0x00B0, ext}, {0x00B1, tones}};
  ASSERT_EQ(0, mntest::ReadInto(&e, file.Build()));
  _VEKZMATRIX3 a, b, c;
  ASSERT_EQ(0, e.GetColorSpaceMatrix(&a, &b, 0));
  const int place[9] = {8, 5, 2, 7, 4, 1, 6, 3, 0};
  for (int n = 0; n < 9; ++n) {
    EXPECT_EQ(n + 1, MamiyaAt(a, place[n])) << n;
    EXPECT_EQ(0.0, MamiyaAt(b, place[n])) << n;
  }
  ASSERT_EQ(0, e.GetColorSpaceMatrix(&a, &b, static_cast<VekZTiffExifMamiya::_MEF_QUALITYIMAGE>(-1)));
  EXPECT_EQ(1.0, MamiyaAt(a, 8));
  ASSERT_EQ(0, e.GetColorSpaceMatrix(&a, &b, 7));
  EXPECT_EQ(0.0, MamiyaAt(a, 8));
  ASSERT_EQ(0, e.GetColorSpaceMatrix(&a, &b, 1));
  EXPECT_EQ(10.0, MamiyaAt(a, 8));  // group 1 starts at byte 36: number 9 of the tag
  ASSERT_EQ(0, e.GetExtColorMatrix(&a, &b, &c));
  const int order[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
  for (int n = 0; n < 9; ++n) {
    EXPECT_EQ(n, MamiyaAt(a, order[n])) << n;
    EXPECT_EQ(20 + n, MamiyaAt(c, order[n])) << n;
  }
  VekZBuffer<unsigned short> t[9];
  ASSERT_EQ(0, e.GetExtTone(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]));
  const int storedOf[9] = {3, 4, 5, 0, 1, 2, 6, 7, 8};  // output parameter -> stored table
  for (int p = 0; p < 9; ++p) {
    ASSERT_EQ(4096, t[p].GetCount());
    EXPECT_EQ(storedOf[p] * 1000 + 5, t[p][5]) << p;
  }
  // A tag one byte short of nine tables: ramps.
  tones.pop_back();
  file.undefined = {{0x00B1, tones}};
  VekZTiffExifMamiya shortTones;
  ASSERT_EQ(0, mntest::ReadInto(&shortTones, file.Build()));
  ASSERT_EQ(0, shortTones.GetExtTone(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]));
  EXPECT_EQ(3000, t[8][3000]);
}

TEST(Mamiya, TypedGettersTheirTypesAndLengths) {
  MamiyaFile file;
  file.shorts = {{0x0090, 1}, {0x0098, 2}, {0x009B, 128}, {0x009C, 4000}, {0x00B4, 3}, {0x00B5, 7}};
  Bytes reserved(1024, 0);
  reserved[0] = 0x03;
  file.undefined = {{0x0097, Bytes(20, 0x11)}, {0x00A9, Bytes{'U', 'N', 'D', 0}}, {0x00AC, Bytes{1, 2, 3, 4}},
                    {0x00AD, Bytes{5, 6, 7}}, {0x00AE, reserved}, {0x00AF, Bytes{8, 9, 10, 11}}};
  VekZTiffExifMamiya e;
  ASSERT_EQ(0, mntest::ReadInto(&e, file.Build()));
  uint16_t v = 0;
  ASSERT_EQ(0, e.GetExposureMode(&v));
  EXPECT_EQ(1, v);
  ASSERT_EQ(0, e.GetQualityImage(&v));
  EXPECT_EQ(2, v);
  ASSERT_EQ(0, e.GetWTLevelLinear(&v));
  EXPECT_EQ(4000, v);
  ASSERT_EQ(0, e.GetCromaNRLevel(&v));
  EXPECT_EQ(7, v);
  EXPECT_EQ(-1, e.GetTone(&v));
  EXPECT_EQ(-1, e.GetTone(nullptr));
  VekZBuffer<uint8_t> bytes;
  ASSERT_EQ(0, e.GetLensData(&bytes));
  EXPECT_EQ(20, bytes.GetCount());
  ASSERT_EQ(0, e.GetCameraFirmwareNumber(&bytes));
  EXPECT_EQ(4, bytes[3]);
  EXPECT_EQ(-1, e.GetFirmwareNumber(&bytes));  // three bytes of the four it needs
  ASSERT_EQ(0, e.GetOmissionPixel(&bytes));
  EXPECT_EQ(11, bytes[3]);
  uint8_t check = 0;
  ASSERT_EQ(0, e.GetRTCheckTag(&check));
  EXPECT_EQ(1, check);
  // An index number stored as UNDEFINED: 0, the text unchanged.
  VekZString text("kept");
  EXPECT_EQ(0, e.GetIndexNumber(&text));
  EXPECT_STREQ("kept", text);
  EXPECT_EQ(-1, e.GetCCDNumber(&text));
}

TEST(Mamiya, DefectListsAreRegisteredWithinTheImage) {
  // Simple list: kind 0, count 3 (one outside the image); column list: kind 1, count 9 but room
  // for only (128 - 4) / 4 = 31 entries, of which the first holds a column and the rest zeros.
  Bytes simple = MamiyaWords({0, 3, 5, 6, 39, 29, 40, 2}, 16384);
  Bytes columns = MamiyaWords({1, 400, 10, 20}, 128);
  struct Row {
    const char* what;
    int32_t orientation;
    int32_t points;
  } rows[] = {
      // Orientation 6 (or none): X limit the width 40, Y limit the height 30. The point (40, 2)
      // lies outside; the column rectangles (10, 20)-(11, 30) and the 30 zero entries (0, 0)-(1, 30).
      {"orientation 6", 6, 2 + 10 + 30 * 30},
      {"no orientation", -1, 2 + 10 + 30 * 30},
      // Orientation 1: X limit 30, Y limit 40; (39, 29) now lies outside, (40, 2) too.
      {"orientation 1", 1, 1 + 20 + 30 * 40},
  };
  for (const Row& r : rows) {
    MamiyaFile file;
    file.orientation = r.orientation;
    file.undefined = {{0x00B6, simple}, {0x00B7, columns}};
    VekZTiffExifMamiya e;
    ASSERT_EQ(0, mntest::ReadInto(&e, file.Build())) << r.what;
    VekZPixelDefects defects;
    EXPECT_EQ(0, e.Get_PixelDefects(&defects)) << r.what;
    EXPECT_EQ(r.points, defects.GetCount()) << r.what;
  }
  // A list whose count claims more than its bytes hold stops at what they hold.
  VekZTiffExifMamiya e;
  VekZPixelDefects defects;
  ASSERT_EQ(0, defects.BeginRegistration(99, 99, 1000));
  const unsigned short words[] = {0, 50, 1, 1, 2, 2, 3, 3};
  EXPECT_EQ(0, e.DecodeDefects(&defects, words, int32_t(sizeof words), 100, 100, 0, 1));
  EXPECT_EQ(3, defects.GetCount());
  EXPECT_EQ(0, e.DecodeDefects(&defects, words, 3, 100, 100, 0, 1));
  // Without the lists nothing is registered.
  MamiyaFile none;
  VekZTiffExifMamiya bare;
  ASSERT_EQ(0, mntest::ReadInto(&bare, none.Build()));
  EXPECT_EQ(-1, bare.Get_PixelDefects(&defects));
  EXPECT_EQ(-1, bare.Get_PixelDefects(nullptr));
}

// Generated MEF files, chained and single-IFD, in both byte orders: every getter equals the
// generator's values, and exiftool reads the maker note without warnings and with the same
// values (it reads the first maker-note IFD only, as unknown tags).
TEST(MamiyaFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const bool judges = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("mamiya-fixtures");
  const mntest::FixtureRow rows[] = {
      {"chained-mm.mef", "mef"},
      {"single-ii.mef", "mef --single-ifd --little --wb-set 3 --wb-fine 5"},
      {"chained-ii-kelvin.mef", "mef --little --wb-set 100 --wb-fine 7"},
  };
  for (const auto& r : rows) {
    mntest::GeneratedFixture fixture;
    VekZTiffExifMamiya e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    EXPECT_EQ(g["iccTags"].number, e.GetMakerNoteICCTagCount()) << r.name;
    EXPECT_EQ(g["mainTags"].number, e.GetMakerNoteTagCount()) << r.name;
    uint16_t v = 0;
    ASSERT_EQ(0, e.GetISOSpeed(&v));
    EXPECT_EQ(g["iso"].number, v);
    ASSERT_EQ(0, e.GetQualityImage(&v));
    EXPECT_EQ(g["quality"].number, v);
    ASSERT_EQ(0, e.GetBKLevelLinear(&v));
    EXPECT_EQ(g["bkLevel"].number, v);
    ASSERT_EQ(0, e.GetWTLevelLinear(&v));
    EXPECT_EQ(g["wtLevel"].number, v);
    VekZTiffExifMamiya::_MEF_WBSET set{};
    ASSERT_EQ(0, e.GetWBSet(&set));
    EXPECT_EQ(g["wbSet"].number, set.value) << r.name;
    int16_t fine = 0;
    ASSERT_EQ(0, e.GetWBFine(&fine));
    EXPECT_EQ(g["wbFine"].number, fine) << r.name;
    VekZBuffer<VekZTiffExifMamiya::_MEF_WBCALC_DATA> table;
    ASSERT_EQ(0, e.GetWBCalcData(&table));
    double m1 = 0, m2 = 0, ref = 0;
    ASSERT_EQ(0, VekZTiffExifMamiya::GetWBFromCalcData(table, set, fine, &m1, &m2, &ref)) << r.name;
    EXPECT_DOUBLE_EQ(g["wb"]["first"].number, m1) << r.name;
    EXPECT_DOUBLE_EQ(g["wb"]["second"].number, m2) << r.name;
    EXPECT_DOUBLE_EQ(g["wb"]["reference"].number, ref) << r.name;
    _VEKZMATRIX3 a, b, c;
    ASSERT_EQ(0, e.GetColorSpaceMatrix(&a, &b, 2));
    for (int k = 0; k < 9; ++k) {
      EXPECT_DOUBLE_EQ(g["colourSpaceFirst"].Numbers()[size_t(k)], MamiyaAt(a, k)) << r.name << " " << k;
      EXPECT_DOUBLE_EQ(g["colourSpaceSecond"].Numbers()[size_t(k)], MamiyaAt(b, k)) << r.name << " " << k;
    }
    ASSERT_EQ(0, e.GetExtColorMatrix(&a, &b, &c));
    EXPECT_DOUBLE_EQ(g["extMatrix2Element3"].number, MamiyaAt(c, 3)) << r.name;  // number 1 of block 2
    VekZBuffer<unsigned short> t[9];
    ASSERT_EQ(0, e.GetExtTone(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]));
    EXPECT_EQ(g["toneOutput1At100"].number, t[0][100]) << r.name;
    EXPECT_EQ(g["toneOutput4At100"].number, t[3][100]) << r.name;
    VekZString text;
    ASSERT_EQ(0, e.GetSerialNumber(&text));
    EXPECT_EQ(g["serial"].text, std::string(text));
    ASSERT_EQ(0, e.GetIndexNumber(&text));
    EXPECT_EQ(g["index"].text, std::string(text));
    ASSERT_EQ(0, e.GetCCDNumber(&text));
    EXPECT_EQ(g["ccd"].text, std::string(text));
    VekZBuffer<uint8_t> omission;
    ASSERT_EQ(0, e.GetOmissionPixel(&omission));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g["omission"].Numbers()[size_t(k)], omission[k]);
    uint8_t check = 0;
    ASSERT_EQ(0, e.GetRTCheckTag(&check));
    EXPECT_EQ(g["rtCheck"].number, check);
    VekZPixelDefects defects;
    ASSERT_EQ(0, e.Get_PixelDefects(&defects)) << r.name;
    EXPECT_EQ(g["defects"].number, defects.GetCount()) << r.name;
    uint16_t w = 0, h = 0;
    ASSERT_EQ(0, e.GetRawValidImageXYSize(&w, &h));
    EXPECT_EQ(g["rawSize"].Numbers()[0], w);
    EXPECT_EQ(g["rawSize"].Numbers()[1], h);
    EXPECT_EQ(g["colorSpace4Develop"].number, e.GetColorSpace4Develop());

    if (!judges) continue;
    std::string report;
    mntest::RunCommand("exiftool -validate -warning -error -a '" + path + "'", &report);
    EXPECT_EQ(std::string::npos, report.find("Warning")) << r.name << report;
    std::string values;
    ASSERT_TRUE(mntest::RunCommand("exiftool -u -n -s -s -s -MakerUnknown:Unknown_0x0081 -MakerUnknown:Unknown_0x0095 "
                                   "-MakerUnknown:Unknown_0x00ab '" + path + "'",
                                   &values));
    VekZTiffExifTag profile;
    ASSERT_EQ(0, e.SearchMakerNoteICCTag(&profile, 0x0081));
    ASSERT_EQ(0, profile.GetASCII(&text));
    const std::string single = std::string(text) + "\n" + std::to_string(int(g["iso"].number)) + "\n" +
                               g["serial"].text + "\n";
    // exiftool follows no chain: the main IFD's tags are its only in the single-IFD form.
    EXPECT_EQ(g["iccTags"].number == g["mainTags"].number ? single : std::string(text) + "\n", values) << r.name;
  }
  if (!judges) TAVRIN_REQUIRE_TOOLS("exiftool");
}
