// Sony's SR2 and ARW containers: the first-bytes checks, SR2 files with their private IFD
// and bare maker note, ARW files built byte by byte (sub maker note, displaced thumbnail,
// record block), the white balance, copies, and the real truncated ZV-E10 file.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "MakerNoteTestSupport.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifSony.h"

using mntest::AsciiTag;
using mntest::LE;
using mntest::Bytes;
using mntest::ReadInto;
using mntest::ToBuffer;

namespace {

Bytes FirstBytes(const char* a, size_t atA, const char* b, size_t atB, size_t size = 512, bool big = false) {
  Bytes f(size, 0);
  std::memcpy(f.data(), big ? "MM\0*" : "II*\0", 4);
  if (a && atA + std::strlen(a) <= size) std::memcpy(&f[atA], a, std::strlen(a));
  if (b && atB + std::strlen(b) <= size) std::memcpy(&f[atB], b, std::strlen(b));
  return f;
}

// An ARW file of the DSLR-A100's shape.
struct Arw {
  bool withSubMakerNote = true;
  uint32_t displacement = 0;  // bytes between the stated and the real thumbnail
  bool noSoi = false;
  std::vector<std::pair<std::string, Bytes>> records = {
      {std::string("\0PRD", 4), {'2', '1', '8', '7', 0, 0, 0, 0, 0xA0, 0x0E, 0xF0, 0x15, 0, 0, 0, 0}},
      {std::string("\0WBG", 4), {1, 0, 0, 2, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x08}},
      {std::string("\0RIF", 4), Bytes(6, 0x11)},
  };
  int64_t total = -1;  // -1: the records' length
  uint32_t rawLength = 64;
  size_t cut = 0;
  uint32_t lastSize = 0;  // non-zero: the last record's stated data length

  Bytes Build() const {
    LE f;
    f.PutText(0, std::string("II*\0", 4));
    f.Put32(4, 8);
    Bytes mri;
    for (size_t r = 0; r < records.size(); ++r) {
      const auto& [name, data] = records[r];
      const uint32_t size = lastSize && r + 1 == records.size() ? lastSize : uint32_t(data.size());
      mri.insert(mri.end(), name.begin(), name.end());
      for (int i = 0; i < 4; ++i) mri.push_back(uint8_t(size >> (8 * i)));
      mri.insert(mri.end(), data.begin(), data.end());
    }
    const uint32_t thumbStated = 600, thumb = thumbStated + displacement, thumbLength = 20;
    const uint32_t mriAt = thumb + thumbLength;
    const uint32_t rawAt = mriAt + 8 + uint32_t(mri.size()) + 16;
    f.PutIFD(8, {{{271, 2, 5, 200}}, {{330, 4, 1, rawAt}}, {{34665, 4, 1, 100}}}, 60);
    f.PutIFD(60, {{{513, 4, 1, thumbStated}}, {{514, 4, 1, thumbLength}}});
    f.PutIFD(100, {{{37500, 7, 42, 300}}});
    f.PutText(200, std::string("SONY\0", 5));
    f.PutText(300, std::string("SONY DSC \0\0\0", 12));
    if (withSubMakerNote)
      f.PutIFD(312, {{{0xB020, 3, 1, 1}}, {{0xB028, 4, 1, 400}}});
    else
      f.PutIFD(312, {{{0xB020, 3, 1, 1}}, {{0xB029, 4, 1, 400}}});
    f.PutIFD(400, {{{0x40, 4, 1, rawLength}}});
    if (!noSoi) {
      f.Put8(thumb, 0xFF);
      f.Put8(thumb + 1, 0xD8);
    }
    f.Put8(thumb + thumbLength - 2, 0xFF);
    f.Put8(thumb + thumbLength - 1, 0xD9);
    f.PutText(mriAt, std::string("\0MRI", 4));
    f.Put32(mriAt + 4, total >= 0 ? uint32_t(total) : uint32_t(mri.size()));
    for (size_t i = 0; i < mri.size(); ++i) f.Put8(mriAt + 8 + i, mri[i]);
    if (f.b.size() < rawAt + rawLength) f.b.resize(rawAt + rawLength, 0);
    f.b.resize(f.b.size() - cut);
    return f.b;
  }
};


}  // namespace

TEST(Sony, FirstBytesChecks) {
  struct Row {
    const char* what;
    Bytes bytes;
    int16_t sr2, arw;
  } rows[] = {
      {"SR2", FirstBytes("SONY", 100, "DSC-R1", 200), 0, -1},
      {"model before make", FirstBytes("DSC-R1", 30, "SONY", 300), 0, -1},
      {"model at 505", FirstBytes("SONY", 100, "DSC-R1", 505, 512), 0, -1},
      {"model at 506", FirstBytes("SONY", 100, "DSC-R1", 506, 512), -1, -1},
      {"make at 506", FirstBytes("SONY", 506, "DSC-R1", 20, 512), -1, -1},
      {"511 bytes", FirstBytes("SONY", 100, "DSC-R1", 200, 511), -1, -1},
      {"MM", FirstBytes("SONY", 100, "DSC-R1", 200, 512, true), -1, -1},
      {"ARW", FirstBytes("SONY", 100, "DSLR-A100", 200), -1, 0},
      {"ARW model at 502", FirstBytes("SONY", 100, "DSLR-A100", 502, 512), -1, 0},
      {"ARW model at 503", FirstBytes("SONY", 100, "DSLR-A100", 503, 512), -1, -1},
      {"model only", FirstBytes(nullptr, 0, "DSLR-A100", 200), -1, -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.sr2, VekZTiffExifSony::PreCheckSR2(ToBuffer(r.bytes))) << r.what;
    EXPECT_EQ(r.arw, VekZTiffExifSonyARW::PreCheckARW(ToBuffer(r.bytes))) << r.what;
  }
}

TEST(Sony, HeadersJudgedAndWritten) {
  VekZTiffExifSony sr2;
  EXPECT_EQ(7, sr2.JudgeMakerNoteHeader("SONY\0\0\0", 7));
  EXPECT_EQ(-1, sr2.JudgeMakerNoteHeader("SONY\0\0", 6));
  EXPECT_EQ(-1, sr2.JudgeMakerNoteHeader("SONY DSC \0\0\0", 12));
  VekZTiffExifSonyARW arw;
  EXPECT_EQ(12, arw.JudgeMakerNoteHeader("SONY DSC \0\0\0", 12));
  EXPECT_EQ(-1, arw.JudgeMakerNoteHeader("SONY DSC \0\0", 11));
  EXPECT_EQ(-1, arw.JudgeMakerNoteHeader("SONY\0\0\0\0\0\0\0\0", 12));
  uint8_t header[VekZTiffExifWithMakerNote::kMakerNoteHeaderScratchBytes] = {};
  ASSERT_EQ(0, sr2.MakeMakerNoteHeader(header));
  EXPECT_EQ(0, std::memcmp(header, "SONY\0\0\0", 7));
  ASSERT_EQ(0, arw.MakeMakerNoteHeader(header));
  EXPECT_EQ(0, std::memcmp(header, "SONY DSC \0\0\0", 12));
  EXPECT_EQ(-1, arw.GetRowsPerStrip(0));
  EXPECT_EQ(-1, arw.GetRowsPerStrip(3));
  int32_t address = 7;
  EXPECT_EQ(-1, arw.GetColorAddress(nullptr));
  EXPECT_EQ(0, arw.GetColorAddress(&address));
  EXPECT_EQ(0, address);
  double a = 0, b = 0;
  EXPECT_EQ(0, sr2.GetWhiteBalance(&a, &b));
  EXPECT_EQ(1.0, a);
  EXPECT_EQ(1.0, b);
  EXPECT_EQ(-1, arw.GetWhiteBalance(&a, &b));
}

// A record length beyond the file fails before anything is read or allocated for it.
TEST(Sony, ArwRecordBeyondTheFile) {
  Arw arw;
  arw.lastSize = 0x7FFFF000;
  arw.total = 0x7FFFFF00;
  const Bytes file = arw.Build();
  mntest::WatchedStorage storage(file.data(), uint32_t(file.size()));
  VekZTiffExifSonyARW e;
  ASSERT_EQ(0, e.Read(&storage));
  EXPECT_EQ(0, e.GetSubMakerNoteTagCount());
  EXPECT_LE(storage.m_Largest, int32_t(file.size()));
}

TEST(Sony, ArwFiles) {
  struct Row {
    const char* what;
    std::function<void(Arw*)> change;
    bool subMakerNote;
    int16_t valid;
  };
  const Row rows[] = {
      {"whole", [](Arw*) {}, true, 0},
      {"thumbnail displaced by 0x10000", [](Arw* a) { a->displacement = 0x10000; }, true, 0},
      {"thumbnail displaced by 0x20000", [](Arw* a) { a->displacement = 0x20000; }, true, 0},
      {"thumbnail displaced by 0x30000", [](Arw* a) { a->displacement = 0x30000; }, false, -1},
      {"no SOI marker", [](Arw* a) { a->noSoi = true; }, false, -1},
      {"no sub maker note", [](Arw* a) { a->withSubMakerNote = false; }, false, -1},
      {"total 8, one empty record", [](Arw* a) { a->records = {{std::string("\0RIF", 4), {}}}; }, true, -1},
      {"total 7", [](Arw* a) { a->total = 7; }, false, -1},
      {"unknown record", [](Arw* a) { a->records.insert(a->records.begin() + 1, {"\0XYZ", Bytes(4, 0)}); }, false, -1},
      {"record longer than the total", [](Arw* a) { a->total = 20; }, false, -1},
      {"record beyond the file",
       [](Arw* a) {
         a->records.back().second = Bytes(4, 0);
         a->total = 0x7FFFFFF0;
       },
       false, -1},
      {"one byte short", [](Arw* a) { a->cut = 1; }, true, -10605},
  };
  for (const Row& r : rows) {
    Arw arw;
    r.change(&arw);
    const Bytes file = arw.Build();
    VekZTiffExifSonyARW e;
    ASSERT_EQ(0, ReadInto(&e, file)) << r.what;
    EXPECT_EQ(121, e.GetObjectType());
    EXPECT_EQ(r.subMakerNote, e.GetSubMakerNoteTagCount() == 1) << r.what;
    EXPECT_EQ(r.subMakerNote ? int32_t(arw.rawLength) : -1, e.GetRawLength()) << r.what;
    int32_t length = -7;
    VekZTiffExifSonyARW check;
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    EXPECT_EQ(r.valid, check.IsValidARW(&storage, &length)) << r.what;
    EXPECT_EQ(r.valid == 0 ? int32_t(file.size()) : -7, length) << r.what;
  }
  // The displaced thumbnail's offset is corrected; the records come from behind it.
  Arw arw;
  arw.displacement = 0x10000;
  VekZTiffExifSonyARW e;
  ASSERT_EQ(0, ReadInto(&e, arw.Build()));
  EXPECT_EQ(600 + 0x10000, e.GetThumbnailJpegOffset());
  EXPECT_EQ(0x15F0, e.GetRawImageWidth());
  EXPECT_EQ(0x0EA0, e.GetRawImageHeight());
  EXPECT_EQ(0, e.GetCameraID());
  double first = 0, second = 0;
  ASSERT_EQ(0, e.GetWhiteBalance(&first, &second));
  // Levels 0x300, 0x100, 0x100, 0x800 over 64 << (1, 0, 0, 2).
  EXPECT_DOUBLE_EQ((768.0 / 128) / (256.0 / 64), first);
  EXPECT_DOUBLE_EQ((2048.0 / 256) / (256.0 / 64), second);
  EXPECT_EQ(0, e.GetRifBlock().GetCount() - 4 - 6);
  // Without a marker, tag 513 keeps its stated value.
  Arw lost;
  lost.noSoi = true;
  VekZTiffExifSonyARW l;
  ASSERT_EQ(0, ReadInto(&l, lost.Build()));
  EXPECT_EQ(600, l.GetThumbnailJpegOffset());
  // Copies are deep, and the camera id once known is kept.
  VekZTiffExifSonyARW none;
  EXPECT_EQ(-2, none.GetCameraID());
  ASSERT_EQ(0, ReadInto(&none, arw.Build()));
  EXPECT_EQ(-2, none.GetCameraID());
  std::unique_ptr<VekZTiffExif> dup(e.Dup());
  auto* copy = static_cast<VekZTiffExifSonyARW*>(dup.get());
  EXPECT_EQ(1, copy->GetSubMakerNoteTagCount());
  EXPECT_NE(e.GetPrdBlock().GetPtr(), copy->GetPrdBlock().GetPtr());
  EXPECT_EQ(0x15F0, copy->GetRawImageWidth());
  VekZTiffExifSonyARW assigned;
  assigned = e;
  EXPECT_EQ(int32_t(arw.rawLength), assigned.GetRawLength());
  int32_t value = 0;
  EXPECT_EQ(0, assigned.SearchSubMakerNoteSingleValue(&value, 0, 0x40));
  EXPECT_EQ(-1, assigned.SearchSubMakerNoteSingleValue(&value, 1, 0x40));
  std::string dump;
  e.Dump([](const char* text, void* c) { *static_cast<std::string*>(c) += text; }, &dump);
  EXPECT_NE(std::string::npos, dump.find("SubMakerNote IFD [")) << dump;
}

namespace {
// An SR2 file: IFD 0 (Make, the private-data tag, a screennail offset), IFD 1 (thumbnail
// offset), Sub IFD 0 (raw geometry), the Exif IFD with a bare maker note; the private IFD
// at the end of the file.
struct Sr2 {
  int privateCount = 4;
  uint32_t privateAt = 0;  // 0: the private IFD behind the structure
  bool withMakerNote = true;
  uint32_t bits = 14;

  Bytes Build() const {
    LE f;
    f.PutText(0, std::string("II*\0", 4));
    f.Put32(4, 8);
    const uint32_t priv = privateAt ? privateAt : 700;
    f.PutIFD(8, {{{271, 2, 5, 200}}, {{330, 4, 1, 400}}, {{513, 4, 1, 1000}}, {{34665, 4, 1, 300}},
                 {{0xC634, 1, uint32_t(privateCount), priv}}},
             100);
    f.PutIFD(100, {{{513, 4, 1, 2000}}});
    f.PutText(200, std::string("SONY\0", 5));
    if (withMakerNote)
      f.PutIFD(300, {{{0xA001, 3, 1, 1}}, {{37500, 7, 18, 600}}});
    else
      f.PutIFD(300, {{{0xA001, 3, 1, 1}}});
    f.PutIFD(400, {{{256, 3, 1, 3872}}, {{257, 3, 1, 2592}}, {{258, 3, 1, bits}}, {{278, 3, 1, 2592}},
                   {{0x828D, 3, 2, 0x00020002}}, {{0x828E, 1, 4, 0x02010100}}});
    f.PutIFD(600, {{{0xB020, 3, 1, 5}}});
    f.PutIFD(700, {{{0x7200, 4, 1, 9}}, {{0x7201, 4, 1, 10}}});
    return f.b;
  }
};
}  // namespace

TEST(Sony, Sr2Files) {
  struct Row {
    const char* what;
    std::function<void(Sr2*)> change;
    int16_t read;
    int32_t ifds;
    int32_t makerNoteTags;
    int16_t valid;
  };
  const Row rows[] = {
      {"whole", [](Sr2*) {}, 0, 3, 1, 0},
      {"three BYTE values", [](Sr2* s) { s->privateCount = 3; }, 0, 2, 1, 0},
      {"five BYTE values", [](Sr2* s) { s->privateCount = 5; }, 0, 2, 1, 0},
      {"private IFD beyond the file", [](Sr2* s) { s->privateAt = 90000; }, 0, 2, 1, 0},
      {"private IFD beyond, no maker note",
       [](Sr2* s) {
         s->privateAt = 90000;
         s->withMakerNote = false;
       },
       -1, 2, 0, -1},
      {"12-bit samples", [](Sr2* s) { s->bits = 12; }, 0, 3, 1, -1},
      {"no maker note", [](Sr2* s) { s->withMakerNote = false; }, 0, 3, 0, -1},
  };
  for (const Row& r : rows) {
    Sr2 sr2;
    r.change(&sr2);
    const Bytes file = sr2.Build();
    VekZTiffExifSony e;
    const int16_t read = ReadInto(&e, file);
    EXPECT_EQ(r.read, read < 0 ? -1 : read) << r.what;
    EXPECT_EQ(120, e.GetObjectType());
    EXPECT_EQ(r.ifds, e.GetIFDCount()) << r.what;
    EXPECT_EQ(r.makerNoteTags, e.GetMakerNoteTagCount()) << r.what;
    if (read != 0) continue;
    EXPECT_EQ(3872, e.GetRawImageWidth());
    EXPECT_EQ(2592, e.GetRawImageHeight());
    EXPECT_EQ(2592, e.GetRowsPerStrip(5));
    EXPECT_EQ(1000, e.GetScreennailJpegOffset());
    EXPECT_EQ(2000, e.GetThumbnailJpegOffset());
    EXPECT_EQ(1, e.GetColorSpace4Develop());
    VekZTiffExifSony check;
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    int32_t length = -7;
    const int16_t valid = check.IsValidSR2(&storage, &length);
    EXPECT_EQ(r.valid, valid < 0 && r.valid == -1 ? int16_t(-1) : valid) << r.what;
    if (r.valid == 0) {
      EXPECT_GT(length, 0);
      EXPECT_LE(length, int32_t(file.size()));
    }
  }
  VekZTiffExifSony none;
  EXPECT_EQ(-1, none.GetRawImageWidth());
  EXPECT_EQ(-1, none.GetRowsPerStrip(0));
}

TEST(SonyRealFile, TruncatedZvE10) {
  const std::string path = mntest::RawTestDataDir() + "/arw-sony-zv-e10-truncated.arw";
  TAVRIN_REQUIRE_FILE(path);
  const Bytes file = tavrintest::ReadFileBytes(path);
  const VekZBuffer<uint8_t> first = ToBuffer(Bytes(file.begin(), file.begin() + 512));
  EXPECT_EQ(-1, VekZTiffExifSonyARW::PreCheckARW(first));
  EXPECT_EQ(-1, VekZTiffExifSony::PreCheckSR2(first));
  VekZTiffExifSonyARW e;
  ASSERT_EQ(0, ReadInto(&e, file));
  EXPECT_EQ(0, e.GetMakerNoteTagCount());  // no "SONY DSC" header
  EXPECT_EQ(0, e.GetSubMakerNoteTagCount());
  VekZString model;
  ASSERT_EQ(0, e.GetModel(&model, 0));
  EXPECT_STREQ("ZV-E10", model);
  VekZTiffExifSonyARW check;
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  int32_t length = -7;
  EXPECT_NE(0, check.IsValidARW(&storage, &length));
  EXPECT_EQ(-7, length);
}

// Generated SR2 files of the DSC-R1: every getter equals the generator's values; exiftool
// reads the private IFD and the bare maker note with the same values and no warnings.
TEST(SonyFixtures, Sr2GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const bool judge = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("sony-fixtures");
  const mntest::FixtureRow rows[] = {{"r1-14.sr2", "sr2"}, {"r1-12.sr2", "sr2 --bits 12"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    mntest::GeneratedFixture fixture;
    VekZTiffExifSony e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    EXPECT_EQ(g["preCheckSR2"].number, VekZTiffExifSony::PreCheckSR2(ToBuffer(Bytes(file.begin(), file.begin() + 512))));
    EXPECT_EQ(g["ifds"].number, e.GetIFDCount());
    EXPECT_EQ(g["privateTags"].number, e.GetTagCount(1));
    EXPECT_EQ(g["rawWidth"].number, e.GetRawImageWidth());
    EXPECT_EQ(g["rawHeight"].number, e.GetRawImageHeight());
    EXPECT_EQ(g["rowsPerStrip"].number, e.GetRowsPerStrip(0));
    EXPECT_EQ(g["makerNoteTags"].number, e.GetMakerNoteTagCount());
    EXPECT_EQ(g["colorSpace4Develop"].number, e.GetColorSpace4Develop());
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    VekZTiffExifSony check;
    int32_t length = -1;
    const int16_t valid = check.IsValidSR2(&storage, &length);
    EXPECT_EQ(info["valid"]["status"].number, valid < 0 ? -1 : valid);
    if (valid == 0) {
      EXPECT_EQ(info["valid"]["length"].number, length);
    }

    if (!judge) continue;
    const std::string report = mntest::ExiftoolReport(path);
    EXPECT_EQ(std::string::npos, report.find("Warning")) << report;
    auto values = mntest::ExiftoolValues(path);
    EXPECT_EQ(std::to_string(e.GetRawImageWidth()), values["SubIFD/ImageWidth"]);
    EXPECT_EQ(std::to_string(e.GetRawImageHeight()), values["SubIFD/ImageHeight"]);
    VekZTiffExifTag tag;
    VekZString text;
    ASSERT_EQ(0, e.SearchMakerNoteTag(&tag, 0xB020));
    ASSERT_EQ(0, tag.GetASCII(&text));
    EXPECT_EQ(std::string(static_cast<const char*>(text)), values["Sony/CreativeStyle"]);
    int32_t temperature = 0;
    ASSERT_EQ(0, e.SearchMakerNoteSingleValue(&temperature, 0, 0xB021));
    EXPECT_EQ(std::to_string(temperature), values["Sony/ColorTemperature"]);
    int32_t first = 0;
    ASSERT_EQ(0, e.SearchSingleValue(&first, 1, 0x7200));
    EXPECT_EQ(std::to_string(first), values["SR2/SR2SubIFDOffset"]);
  }
  if (!judge) TAVRIN_REQUIRE_TOOLS("exiftool");
}

// Generated ARW files of the DSLR-A100, the thumbnail where IFD 1 says and 0x10000 bytes
// past it: every getter equals the generator's values; exiftool reads the maker note, the
// sub maker note, the raw offset and the thumbnail (adjusted as this class finds it) with
// no warnings.
TEST(SonyFixtures, ArwGettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const bool judge = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("sony-arw-fixtures");
  const mntest::FixtureRow rows[] = {{"a100.arw", "arw"}, {"a100-displaced.arw", "arw --displaced"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    mntest::GeneratedFixture fixture;
    VekZTiffExifSonyARW e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    EXPECT_EQ(g["preCheckARW"].number, VekZTiffExifSonyARW::PreCheckARW(ToBuffer(Bytes(file.begin(), file.begin() + 512))));
    EXPECT_EQ(g["cameraID"].number, e.GetCameraID());
    EXPECT_EQ(g["rawWidth"].number, e.GetRawImageWidth());
    EXPECT_EQ(g["rawHeight"].number, e.GetRawImageHeight());
    EXPECT_EQ(g["rawOffset"].number, e.GetRawOffset());
    EXPECT_EQ(g["rawLength"].number, e.GetRawLength());
    EXPECT_EQ(g["thumbnail"].number, e.GetThumbnailJpegOffset());
    EXPECT_EQ(g["subMakerNoteTags"].number, e.GetSubMakerNoteTagCount());
    int32_t address = -1;
    ASSERT_EQ(0, e.GetColorAddress(&address));
    EXPECT_EQ(g["colorAddress"].number, address);
    double first = 0, second = 0;
    ASSERT_EQ(0, e.GetWhiteBalance(&first, &second));
    EXPECT_DOUBLE_EQ(g["whiteBalance"].Numbers()[0], first);
    EXPECT_DOUBLE_EQ(g["whiteBalance"].Numbers()[1], second);
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    VekZTiffExifSonyARW check;
    int32_t length = -1;
    EXPECT_EQ(info["valid"]["status"].number, check.IsValidARW(&storage, &length));
    EXPECT_EQ(info["valid"]["length"].number, length);

    if (!judge) continue;
    const std::string report = mntest::ExiftoolReport(path);
    EXPECT_EQ(std::string::npos, report.find("Warning")) << report;
    std::string out;
    ASSERT_TRUE(mntest::RunCommand("exiftool -s3 -n -ThumbnailOffset -A100DataOffset -CompressedImageSize "
                                   "-ThumbnailImage '" + path + "'", &out));
    std::istringstream lines(out);
    std::string thumbnail, raw, compressed;
    std::getline(lines, thumbnail);
    std::getline(lines, raw);
    std::getline(lines, compressed);
    EXPECT_EQ(std::to_string(e.GetThumbnailJpegOffset()), thumbnail);
    EXPECT_EQ(std::to_string(e.GetRawOffset()), raw);
    EXPECT_EQ(std::to_string(e.GetRawLength()), compressed);
  }
  if (!judge) TAVRIN_REQUIRE_TOOLS("exiftool");
}
