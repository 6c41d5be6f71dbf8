// Minolta's MRW container: the block reader, the pre-check, the geometry and raw size, the
// camera identifier, the WBG and RIF getters, the maker-note getters, the screennail read
// and written, the real DiMAGE A2 file against exiftool, and derived containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "MakerNoteTestSupport.h"
#include "VekZMapAnalize.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifMinolta.h"

using mntest::Bytes;

namespace {
// A big-endian TIFF: Make, Model and an Exif IFD whose maker note (at 200) holds the given
// entries; `data` is written at its absolute positions (from 400 on).
Bytes MinoltaTiff(const std::string& model, const std::vector<std::array<uint32_t, 4>>& note,
                  const std::vector<std::pair<uint32_t, Bytes>>& data = {}) {
  // Fixed layout: IFD0 at 8, Make at 60, Model at 100, the Exif IFD at 140, the note at 200 and
  // its values from 400. The model with its NUL must fit in the 40 bytes before 140, and the
  // note's entries in the 200 bytes before 400.
  mntest::LE f;
  f.big = true;
  f.PutText(0, "MM");
  f.Put16(2, 42);
  f.Put32(4, 8);
  // Each entry is tag, type, count and value or offset. The model's count includes the NUL, so
  // "DiMAGE A1" is written with count 10.
  f.PutIFD(8, {{271, 2, 18, 60}, {272, 2, uint32_t(model.size() + 1), 100}, {34665, 4, 1, 140}});
  f.PutText(60, std::string("KONICA MINOLTA AG") + '\0');
  f.PutText(100, model + '\0');
  f.PutIFD(200, note);
  for (const auto& [at, bytes] : data)
    for (size_t i = 0; i < bytes.size(); ++i) f.Put8(at + i, bytes[i]);
  // At least 400 bytes even without values, so that the note's byte count is at least 400 - 200 =
  // 200. The Exif IFD is put last because that count needs the final size.
  f.b.resize(std::max<size_t>(f.b.size(), 400), 0);
  // The maker note runs to the end: its values lie inside it.
  f.PutIFD(140, {{37500, 7, uint32_t(f.b.size() - 200), 200}});
  return f.b;
}

// Builds an MRW file in memory from settings that a test changes before it calls Build. With the
// defaults the file has 8 bytes of MRM header, 32 of PRD, 408 of TTW, 20 of WBG and 68 of RIF, so
// the raw data starts at 536 and the file is 586 bytes long.
struct MinoltaBlocks {
  uint16_t height = 3, width = 10;
  Bytes tiff = MinoltaTiff("DiMAGE A1", {});
  Bytes rif = Bytes(60, 0);
  // Four shift bytes, then four big-endian gains: 0x01B6 = 438, 0x0100 = 256 twice and 0x01FD =
  // 509.
  Bytes wbg = {2, 2, 3, 4, 0x01, 0xB6, 0x01, 0x00, 0x01, 0x00, 0x01, 0xFD};
  std::string order = "PTWR";  // PRD, TTW, WBG, RIF; X: an unknown block
  // Length of the raw filler. It is set on its own and not worked out from height and width, so a
  // test that changes the geometry and checks the file length must set this too.
  size_t rawBytes = 50;
  size_t cut = 0;

  Bytes Build() const {
    Bytes blocks;
    // A block is a zero byte, a three-letter name, a big-endian length and the data. The length
    // counts the data alone, so a block takes 8 bytes more than its length says.
    auto block = [&](const char* name, const Bytes& data) {
      blocks.push_back(0);
      blocks.insert(blocks.end(), name, name + 3);
      mntest::PutBE32(&blocks, uint32_t(data.size()));
      blocks.insert(blocks.end(), data.begin(), data.end());
    };
    // A letter may occur more than once, which lets a test push the TTW block further back by
    // repeating RIF.
    for (char c : order) {
      if (c == 'P') {
        Bytes prd = {'2', '7', '2', '0', '0', '0', '0', '1'};
        // The valid size is one less than the raw size in both directions, so a getter that mixes
        // up the two pairs is caught. Height comes before width in both.
        for (uint16_t v : {height, width, uint16_t(height - 1), uint16_t(width - 1)}) mntest::PutBE16(&prd, v);
        // 8 serial bytes and 8 geometry bytes are filled up to 24, the length that the dump test
        // expects as 00 00 00 18.
        prd.resize(24, 0);
        block("PRD", prd);
      } else if (c == 'T') {
        block("TTW", tiff);
      } else if (c == 'W') {
        block("WBG", wbg);
      } else if (c == 'R') {
        block("RIF", rif);
      } else {
        block("XYZ", Bytes(8, 0));
      }
    }
    Bytes file = {0, 'M', 'R', 'M'};
    // The header stores the length of the blocks without its own 8 bytes, so the raw data starts
    // at this value plus 8.
    mntest::PutBE32(&file, uint32_t(blocks.size()));
    file.insert(file.end(), blocks.begin(), blocks.end());
    // The raw data is filler of 0x5A. A value in cut shortens it at the end while the header and
    // the blocks stay as they are.
    file.resize(file.size() + rawBytes - cut, 0x5A);
    return file;
  }
};

// A dump map's ranges as (start, length, label), in the map's order.
struct MinoltaRange {
  int32_t start, length;
  std::string label;
  // Needed by std::find and by the comparison of whole vectors. Labels must match to the last
  // character, including the newline at their end.
  bool operator==(const MinoltaRange& o) const { return start == o.start && length == o.length && label == o.label; }
};
// Copies the ranges into plain structs, so that the result does not depend on the local map, and
// keeps their order because the header test compares by position. A failed mapping is recorded as
// a test failure, and the ranges found so far are still returned.
std::vector<MinoltaRange> MinoltaMap(const VekZTiffExifMinolta& e) {
  VekZMapAnalize map;
  EXPECT_EQ(0, e.MakeDumpMapping(&map));
  std::vector<MinoltaRange> out;
  for (int32_t i = 0; i < map.GetNum(); ++i) {
    const VekZMapAnalizeElement* r = map.GetValue(i);
    out.push_back({r->m_Start, r->m_Length, static_cast<const char*>(r->m_Label)});
  }
  return out;
}
// Compares the start of the label alone, for ranges whose counts or bytes the caller does not want
// to spell out.
bool MinoltaMapHas(const std::vector<MinoltaRange>& map, const std::string& prefix) {
  for (const MinoltaRange& r : map)
    if (r.label.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// Packs 32-bit values big-endian, matching the MM byte order of MinoltaTiff. Negative numbers are
// passed as their two's complement, such as 0xFFFFFFFD for -3.
Bytes MinoltaLongs(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) mntest::PutBE32(&b, v);
  return b;
}
}  // namespace

TEST(Minolta, BlocksInAnyOrderAndAPlainTiff) {
  // In these orders PRD comes first or last and TTW stands in different places, so the reader has
  // to go by block names and not by fixed offsets.
  for (const char* order : {"PTWR", "RWTP", "TPRW"}) {
    MinoltaBlocks m;
    m.order = order;
    m.rif[4] = 0x93;
    VekZTiffExifMinolta e;
    ASSERT_EQ(0, mntest::ReadInto(&e, m.Build())) << order;
    EXPECT_EQ(60, e.GetObjectType());
    EXPECT_EQ(1, e.IsMRW());
    EXPECT_EQ(3, e.GetRawImageHeight()) << order;
    EXPECT_EQ(10, e.GetRawImageWidth()) << order;
    EXPECT_EQ(2, e.GetRawValidImageHeight());
    EXPECT_EQ(9, e.GetRawValidImageWidth());
    EXPECT_EQ(1, e.IsEnableWBG());
    EXPECT_EQ(1, e.IsEnableRIF());
    // The expected offset is the file size less the raw filler, 586 - 50 = 536. It is the same for
    // the three orders because the sum of the block lengths does not change.
    EXPECT_EQ(int32_t(m.Build().size() - m.rawBytes), e.GetRawImageOffset()) << order;
    VekZBuffer<short> gain;
    ASSERT_EQ(0, e.GetWBGValueGain(&gain));
    // The first and last gains differ from each other and from the 256 in between, so a shifted or
    // swapped read shows up.
    EXPECT_EQ(438, gain[0]);
    EXPECT_EQ(509, gain[3]);
    VekZString model;
    ASSERT_EQ(0, e.GetModel(&model, 0));
    EXPECT_STREQ("DiMAGE A1", model);
  }
  // An unknown block among the first four fails the read.
  MinoltaBlocks unknown;
  unknown.order = "PXTW";
  VekZTiffExifMinolta u;
  EXPECT_EQ(-1, mntest::ReadInto(&u, unknown.Build()));
  // A plain TIFF: no MRW, the PRD getters and the block getters -1.
  VekZTiffExifMinolta plain;
  // The same TIFF that sits inside the TTW block is read here on its own, so the Minolta class
  // must accept it without any MRW header.
  ASSERT_EQ(0, mntest::ReadInto(&plain, MinoltaTiff("DiMAGE A1", {})));
  EXPECT_EQ(0, plain.IsMRW());
  EXPECT_EQ(-1, plain.GetRawImageWidth());
  EXPECT_EQ(-1, plain.GetRawImageOffset());
  VekZBuffer<uint8_t> shift;
  EXPECT_EQ(-1, plain.GetWBGValueShift(&shift));
  EXPECT_EQ(-1, plain.GetRIFISO(nullptr));
  VekZStorageMemBrowse storage(nullptr, 0);
  int32_t length = -1;
  const Bytes tiff = MinoltaTiff("DiMAGE A1", {});
  VekZStorageMemBrowse tiffStorage(tiff.data(), uint32_t(tiff.size()));
  // A well-formed TIFF is still not a valid MRW: the check asks for the container, not just for
  // readable tags.
  EXPECT_EQ(-1, plain.IsValidMRW(&tiffStorage, &length));
}

TEST(Minolta, FirstBytesCheck) {
  // Pads to the 256 bytes that the pre-check needs. Of the rows below, the one without TTW depends
  // on it: 8 + 32 + 20 + 68 + 20 + 50 = 198 bytes. The others are longer than 256 already and stay
  // as built.
  auto withTail = [](Bytes b) {
    b.resize(std::max<size_t>(b.size(), 256), 0);
    return b;
  };
  MinoltaBlocks good;
  Bytes wrongOrder = good.Build();
  // Index 48 is the sum of the MRM header, the PRD name and length, the PRD data and the TTW name
  // and length. One changed byte leaves the block structure intact, so the byte-order mark alone
  // causes the -1.
  wrongOrder[8 + 8 + 24 + 8] = 'I';  // the TIFF header behind the TTW length: "IM"
  MinoltaBlocks unknown;
  unknown.order = "PXTW";
  // The TIFF header at 252: MRM (8), PRD (32), two RIF blocks of 102 bytes, the TTW name
  // and length.
  MinoltaBlocks far;
  far.order = "PRRT";
  // 94 data bytes and 8 of name and length make the 102 bytes per RIF block: 8 + 32 + 2 * 102 + 8
  // = 252.
  far.rif.resize(94, 0);
  struct Row {
    const char* what;
    Bytes bytes;
    int16_t result;
  } rows[] = {
      {"PRD then TTW with MM", withTail(good.Build()), 0},
      {"not MM", withTail(wrongOrder), -1},
      {"unknown block", withTail(unknown.Build()), -3},
      {"TIFF beyond byte 251", withTail(far.Build()), -2},
      {"four blocks without TTW", withTail([] {
         MinoltaBlocks m;
         // Four known blocks and no TTW still give 0, so a result of 0 does not prove that a TIFF
         // header was found.
         m.order = "PWRW";
         return m.Build();
       }()),
       0},
  };
  for (const Row& r : rows) EXPECT_EQ(r.result, VekZTiffExifMinolta::PreCheckMRW(mntest::ToBuffer(r.bytes))) << r.what;
  Bytes shortBytes = withTail(good.Build());
  // The same bytes pass at full length. With 255 of them the result is -1, although the TIFF
  // header at 48 is still there: the buffer must hold at least 256 bytes.
  shortBytes.resize(255);
  EXPECT_EQ(-1, VekZTiffExifMinolta::PreCheckMRW(mntest::ToBuffer(shortBytes)));
}

TEST(Minolta, RawSizeCameraIdentifierAndValidity) {
  // One row gives the inputs that decide camera and raw size (model, maker note, geometry) and the
  // expected identifier, byte count and bits per sample. An identifier of -2 stands for a model
  // that was not recognised, and the model must match exactly: a blank at the end is enough to
  // miss it.
  struct Row {
    const char* what;
    std::string model;
    std::vector<std::array<uint32_t, 4>> note;
    std::vector<std::pair<uint32_t, Bytes>> data;
    uint16_t height, width;
    int32_t id, bytes, bits;
  } rows[] = {
      // Camera setting word 37 = 6: the 12-bit size from the PRD geometry.
      {"identifier 6", "DiMAGE A1", {{0x0003, 7, 200, 400}}, {{400, [] {
         // Word 37 starts at byte 37 * 4 = 148. In big-endian order its lowest byte is 151, so
         // setting that byte alone makes the word 6.
         Bytes record(200, 0);
         record[151] = 6;
         return record;
       }()}}, 3, 10, 6, 50, 12},
      {"identifier 100 with tag 0x0040", "DiMAGE A200", {{0x0040, 4, 1, 1000000}}, {}, 3, 10, 100, 1000000, 16},
      {"DYNAX 7D", "DYNAX 7D", {}, {}, 3, 10, 101, 50, 12},
      {"DYNAX 7D and a blank", "DYNAX 7D ", {}, {}, 3, 10, -2, 50, 12},
      {"tag 0x0040 of 0 falls back", "DYNAX 5D", {{0x0040, 4, 1, 0}}, {}, 4, 4, 102, 4 * 6, 12},
      // A geometry whose byte count does not fit in 31 bits.
      {"65535 by 65535", "DiMAGE A1", {}, {}, 65535, 65535, -2, -1, 0},
  };
  for (const Row& r : rows) {
    MinoltaBlocks m;
    m.tiff = MinoltaTiff(r.model, r.note, r.data);
    m.height = r.height;
    m.width = r.width;
    // The filler gets exactly the expected raw length, so the file ends where the raw data ends
    // and the validity check below can be tested to the byte. The row with a byte count of -1 gets
    // 10 bytes instead.
    m.rawBytes = r.bytes > 0 && r.bytes < 2000000 ? size_t(r.bytes) : 10;
    const Bytes file = m.Build();
    VekZTiffExifMinolta e;
    ASSERT_EQ(0, mntest::ReadInto(&e, file)) << r.what;
    EXPECT_EQ(r.id, e.GetCameraID()) << r.what;
    int32_t bits = 0;
    // A nonzero tag 0x0040 gives the count directly, with 16 bits. Otherwise it comes from the
    // geometry at 12 bits: 4 by 4 gives 4 rows of 6 bytes, 24 in all. For 65535 by 65535 the
    // 12-bit count is about 6.4 billion, over the limit of 2147483647, hence -1.
    EXPECT_EQ(r.bytes, e.GetRawImageBytes(&bits)) << r.what;
    EXPECT_EQ(r.bits, bits) << r.what;
    // Without a byte count there is no end of the raw data to check the file length against.
    if (r.bytes <= 0) continue;
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    VekZTiffExifMinolta check;
    int32_t length = -1;
    EXPECT_EQ(0, check.IsValidMRW(&storage, &length)) << r.what;
    // On success the reported length covers the whole file: header, blocks and raw data.
    EXPECT_EQ(int32_t(file.size()), length) << r.what;
    // One byte less than the raw data needs must already fail, which pins the limit exactly.
    const Bytes cut(file.begin(), file.end() - 1);
    VekZStorageMemBrowse shorter(cut.data(), uint32_t(cut.size()));
    VekZTiffExifMinolta checkCut;
    EXPECT_NE(0, checkCut.IsValidMRW(&shorter, &length)) << r.what;
  }
}

TEST(Minolta, RIFAndWBGValues) {
  // The white balance byte holds the preset in its low half and the fine step plus 8 in its high
  // half: 0x93 gives preset 3 and 9 - 8 = 1, and 0x0A gives -1 for the unknown preset 10 and 0 - 8
  // = -8. The colour byte holds the mode in its low half and the flag above it: 0x13 gives mode 3
  // and flag 1. Unknown presets, scenes and modes come back as -1 while the call itself returns 0.
  struct Row {
    uint8_t wb, scene, colour;
    int32_t preset, fine, sceneOut, mode, flag;
  } rows[] = {
      {0x93, 6, 0x04, 3, 1, 6, 4, 0},
      {0x0A, 0x80, 0x13, -1, -8, -1, 3, 1},
      {0x80, 7, 0x05, 0, 0, -1, -1, 0},
  };
  for (const Row& r : rows) {
    MinoltaBlocks m;
    // Every byte set here has a value of its own within the block, so a getter that reads the
    // wrong place fails. 0xFE and 0xFF check that saturation and colour filter are read as signed:
    // -2 and -1.
    m.rif[0] = 3;
    m.rif[1] = 0xFE;
    m.rif[4] = r.wb;
    m.rif[5] = r.scene;
    m.rif[6] = 43;
    m.rif[7] = r.colour;
    // Bytes 8 and 9 are the first of the twelve big-endian white balance values: 0x0116 = 278.
    m.rif[8] = 0x01;
    m.rif[9] = 0x16;
    m.rif[56] = 0xFF;
    VekZTiffExifMinolta e;
    ASSERT_EQ(0, mntest::ReadInto(&e, m.Build()));
    VekZTiffExifMinolta::_MRW_RIF_WB_PRESET preset;
    char fine = 0, c = 0;
    ASSERT_EQ(0, e.GetRIFWBPreSet(&preset, &fine));
    EXPECT_EQ(r.preset, preset) << int(r.wb);
    EXPECT_EQ(r.fine, fine) << int(r.wb);
    VekZTiffExifMinolta::_MRW_RIF_SCENE scene;
    ASSERT_EQ(0, e.GetRIFScene(&scene));
    EXPECT_EQ(r.sceneOut, scene);
    VekZTiffExifMinolta::_MRW_RIF_COLOR_MODE mode;
    // Starts at 9, a value no row expects, so a flag that was not written is noticed.
    uint8_t flag = 9;
    ASSERT_EQ(0, e.GetRIFColorMode(&mode, &flag));
    EXPECT_EQ(r.mode, mode);
    EXPECT_EQ(r.flag, flag);
    ASSERT_EQ(0, e.GetRIFISO(&c));
    EXPECT_EQ(43, c);
    ASSERT_EQ(0, e.GetRIFSaturation(&c));
    EXPECT_EQ(-2, c);
    ASSERT_EQ(0, e.GetRIFColorFilter(&c));
    EXPECT_EQ(-1, c);
    uint8_t version = 0;
    ASSERT_EQ(0, e.GetRIFVersion(&version));
    EXPECT_EQ(3, version);
    VekZBuffer<unsigned short> wb;
    ASSERT_EQ(0, e.GetRIFWBData(&wb));
    ASSERT_EQ(12, wb.GetCount());
    EXPECT_EQ(0x116, wb[0]);
    // The block is there and was just read, so this -1 comes from the null output pointer alone.
    EXPECT_EQ(-1, e.GetRIFWBData(nullptr));
  }
}

TEST(Minolta, MakerNoteGetters) {
  // Values of up to four bytes sit in the entry itself, such as the four signature bytes of tag
  // 0x0000. The pair of tag 0x0101 and the rational of tag 0x0104 need eight bytes and are placed
  // at 400 and 420.
  const Bytes tiff = MinoltaTiff("DiMAGE A1",
                                 {{0x0000, 7, 4, 0x4D4C5430},
                                  {0x0101, 4, 2, 400},
                                  {0x0102, 4, 1, 7},
                                  {0x0104, 10, 1, 420},
                                  {0x010A, 4, 1, 0xFFFFFFFF},
                                  {0x0111, 9, 1, 0xFFFFFFFE},
                                  {0x0113, 4, 1, 0x80000000}},
                                 {{400, MinoltaLongs({0x13, 0x04})}, {420, MinoltaLongs({0xFFFFFFFD, 3})}});
  VekZTiffExifMinolta e;
  ASSERT_EQ(0, mntest::ReadInto(&e, tiff));
  VekZBuffer<uint8_t> signature;
  ASSERT_EQ(0, e.GetSignature(&signature));
  EXPECT_EQ('M', signature[0]);
  VekZTiffExifMinolta::_MRW_COLOR_MODE mode = 0;
  uint8_t flag = 0;
  ASSERT_EQ(0, e.GetColorMode(&mode, &flag));
  // The first value of tag 0x0101 is 0x13 and is split like the RIF colour byte: low half 3 as the
  // mode, 1 above it as the flag. The other overload returns both values of the tag unsplit.
  EXPECT_EQ(3, mode);
  EXPECT_EQ(1, flag);
  VekZBuffer<unsigned long> all;
  ASSERT_EQ(0, e.GetColorMode(&all));
  ASSERT_EQ(2, all.GetCount());
  EXPECT_EQ(4u, all[1]);
  uint32_t quality = 0, blur = 0;
  ASSERT_EQ(0, e.GetQualityMode(&quality));
  EXPECT_EQ(7u, quality);
  ASSERT_EQ(0, e.GetBlurCor(&blur));
  // The top bit is set, so this value would turn negative if it went through a signed type.
  EXPECT_EQ(0x80000000u, blur);
  int32_t zone = 0, cc = 0;
  ASSERT_EQ(0, e.GetZoneSetting(&zone));
  // The tag is stored as an unsigned LONG of 0xFFFFFFFF and still has to come back as -1, while
  // the -2 below is stored as a signed type.
  EXPECT_EQ(-1, zone);
  ASSERT_EQ(0, e.GetCCCor(&cc));
  EXPECT_EQ(-2, cc);
  VekZTiffExifSrational flash{};
  ASSERT_EQ(0, e.GetFlashCompensation(&flash));
  EXPECT_EQ(-3, flash.numerator);
  EXPECT_EQ(3, flash.denominator);
  // The note has no tag for this getter, so the call fails, although zone is a valid output.
  EXPECT_EQ(-1, e.GetLensCode(&zone));
  EXPECT_EQ(-1, e.GetConverterType(nullptr));
}

// The screennail: embedded (first byte made 0xFF), pointed to in the file (an MRW whose TIFF
// header lies at 48, offset 1000: 5000 bytes at 1048), none.
TEST(Minolta, ScreennailReadFromTheNoteOrTheFile) {
  VekZTiffExifMinolta embedded;
  // The four bytes are 00 D8 FF E0. The getter has to replace the leading zero with 0xFF so that
  // the data starts with the JPEG marker FF D8.
  ASSERT_EQ(0, mntest::ReadInto(&embedded, MinoltaTiff("DiMAGE A1", {{0x0081, 7, 4, 0x00D8FFE0}})));
  VekZBuffer<uint8_t> jpeg;
  ASSERT_EQ(0, embedded.GetScreennailJpegImage(&jpeg));
  ASSERT_EQ(4, jpeg.GetCount());
  EXPECT_EQ(0xFF, jpeg[0]);
  EXPECT_EQ(0xD8, jpeg[1]);

  MinoltaBlocks m;
  m.order = "PTWR";
  m.tiff = MinoltaTiff("DiMAGE A1", {{0x0088, 4, 1, 1000}, {0x0089, 4, 1, 5000}});
  // The note's byte count was fixed at 200 when the TIFF was built, so the bytes added here lie
  // outside the note. The screennail can then be reached through the offset and length tags, not
  // as part of the note.
  m.tiff.resize(1000, 0);
  Bytes screennail(5000, 0x33);
  screennail[0] = 0;
  screennail[1] = 0xD8;
  m.tiff.insert(m.tiff.end(), screennail.begin(), screennail.end());
  const Bytes file = m.Build();
  // The TIFF header lies behind MRM (8), PRD (32) and the TTW name and length (8).
  ASSERT_EQ(0, file[48 + 1000]);
  ASSERT_EQ(0xD8, file[48 + 1001]);
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  VekZTiffExifMinolta e;
  ASSERT_EQ(0, e.Read(&storage));
  // The tag holds 1000, counted from the TIFF header. The getter gives the position in the file,
  // so the 48 bytes in front are added.
  EXPECT_EQ(48 + 1000, e.GetScreennailJpegOffset());
  EXPECT_EQ(5000, e.GetScreennailJpegLength());
  ASSERT_EQ(0, e.ReadScreennailJpegImage(&jpeg, &storage));
  ASSERT_EQ(5000, jpeg.GetCount());
  EXPECT_EQ(0xFF, jpeg[0]);
  EXPECT_EQ(0xD8, jpeg[1]);
  // The last byte shows that the read covers the full 5000 bytes and not just the start.
  EXPECT_EQ(0x33, jpeg[4999]);
  // Without a storage: the missing tag's search code.
  VekZTiffExifTag none;
  EXPECT_EQ(e.SearchMakerNoteTag(&none, 0x0081), e.ReadScreennailJpegImage(&jpeg, nullptr));
  // A length beyond the storage is refused before anything is read or allocated.
  const Bytes cut(file.begin(), file.begin() + 48 + 1000 + 4999);
  VekZStorageMemBrowse shorter(cut.data(), uint32_t(cut.size()));
  EXPECT_NE(0, e.ReadScreennailJpegImage(&jpeg, &shorter));
  // An empty screennail tag gives -1.
  VekZTiffExifMinolta empty;
  VekZTiffExifTag nothing;
  nothing.SetUNDEFINED(0x0081, nullptr, 0);
  empty.InsertOrReplaceMakerNoteTag(nothing, 0);
  EXPECT_EQ(-1, empty.GetScreennailJpegImage(&jpeg));
}

// The dump map of an MRW file: the header fields at their fixed places with the kept bytes,
// the TIFF structure behind the TTW name (at 48), the raw data and the screennail the maker
// note points to; a plain TIFF has none of the MRW ranges.
TEST(Minolta, DumpMappingOfTheHeaderRawDataAndScreennail) {
  MinoltaBlocks m;
  m.tiff = MinoltaTiff("DiMAGE A1", {{0x0088, 4, 1, 1000}, {0x0089, 4, 1, 5000}});
  m.tiff.resize(6000, 0);
  const Bytes file = m.Build();
  VekZTiffExifMinolta e;
  ASSERT_EQ(0, mntest::ReadInto(&e, file));
  const int32_t raw = e.GetRawImageOffset();
  ASSERT_EQ(int32_t(file.size() - m.rawBytes), raw);
  const uint32_t ttw = uint32_t(m.tiff.size());
  char offsetText[64], ttwText[64];
  // The stored field is the length of the blocks, 8 less than the raw offset. The label shows the
  // stored bytes and then the offset: 8 + 32 + 6008 + 20 + 68 = 6136 is written as 00 00 17 f0
  // (6136), since 0x17F0 is 6128.
  std::snprintf(offsetText, sizeof offsetText, "%02x %02x %02x %02x (%d)", (raw - 8) >> 24, ((raw - 8) >> 16) & 0xFF,
                ((raw - 8) >> 8) & 0xFF, (raw - 8) & 0xFF, raw);
  std::snprintf(ttwText, sizeof ttwText, "%02x %02x %02x %02x", ttw >> 24, (ttw >> 16) & 0xFF, (ttw >> 8) & 0xFF,
                ttw & 0xFF);
  const std::vector<MinoltaRange> header = {
      {0, 4, "MRWHEADER Marker : 00 4d 52 4d\n"},
      {4, 4, std::string("MRWHEADER RawImageOffset : ") + offsetText + "\n"},
      {8, 4, "MRWHEADER Marker2 : 00 50 52 44\n"},
      {12, 4, "MRWHEADER ImageSizeOffset : 00 00 00 18\n"},
      {16, 8, "MRWHEADER SerialNo : 27200001\n"},
      {24, 2, "MRWHEADER RawImageHeight : 00 03 (3)\n"},
      {26, 2, "MRWHEADER RawImageWidth : 00 0a (10)\n"},
      {28, 2, "MRWHEADER RawValidHeight : 00 02\n"},
      {30, 2, "MRWHEADER RawValidWidth : 00 09\n"},
      {32, 8, "MRWHEADER Unknown\n"},
      {40, 4, "MRWHEADER Marker3 : 00 54 54 57\n"},
      {44, 4, std::string("MRWHEADER UnknownOffset : ") + ttwText + "\n"},
  };
  const std::vector<MinoltaRange> map = MinoltaMap(e);
  ASSERT_GE(map.size(), header.size());
  // The header ranges must come first and in file order. What follows is looked up by content, so
  // its order is free.
  EXPECT_EQ(header, std::vector<MinoltaRange>(map.begin(), map.begin() + header.size()));
  auto has = [&](const MinoltaRange& r) { return std::find(map.begin(), map.end(), r) != map.end(); };
  // The length is worked out from the geometry: 60 equals 3 * 10 * 2. It is not taken from the 50
  // filler bytes in the file.
  EXPECT_TRUE(has({raw, 60, "Raw Image (Bytes = 60)\n"}));
  EXPECT_TRUE(has({48 + 1000, 5000, "Jpeg Screennail Image (Bytes = 5000)\n"}));
  // The TIFF structure counts from the TIFF header inside the TTW block.
  EXPECT_TRUE(has({48 + 8, 2, "IFD0 EntryNum(TagCount=3)\n"}));
  EXPECT_TRUE(MinoltaMapHas(map, "MakerNote IFD"));

  // Sizes from the file whose byte count passes 2^31: the header fields are listed, the raw
  // range is left out rather than given a wrapped length.
  MinoltaBlocks large;
  large.height = 0xFFFF;
  large.width = 0xFFFF;
  VekZTiffExifMinolta big;
  ASSERT_EQ(0, mntest::ReadInto(&big, large.Build()));
  const std::vector<MinoltaRange> bigMap = MinoltaMap(big);
  EXPECT_TRUE(std::find(bigMap.begin(), bigMap.end(),
                        MinoltaRange{24, 2, "MRWHEADER RawImageHeight : ff ff (65535)\n"}) != bigMap.end());
  EXPECT_FALSE(MinoltaMapHas(bigMap, "Raw Image"));
  // A byte count wrapped into 32 bits could show up as a negative length, so the whole map is
  // searched for one.
  for (const MinoltaRange& r : bigMap) EXPECT_GE(r.length, 0) << r.label;

  VekZTiffExifMinolta plain;
  // The same two screennail tags as above, but without the container, so what differs in the map
  // comes from the MRW header and not from the tags.
  ASSERT_EQ(0, mntest::ReadInto(&plain, MinoltaTiff("DiMAGE A1", {{0x0088, 4, 1, 1000}, {0x0089, 4, 1, 5000}})));
  const std::vector<MinoltaRange> plainMap = MinoltaMap(plain);
  EXPECT_TRUE(MinoltaMapHas(plainMap, "IFD0 EntryNum"));
  EXPECT_FALSE(MinoltaMapHas(plainMap, "MRWHEADER"));
  EXPECT_FALSE(MinoltaMapHas(plainMap, "Raw Image"));
  EXPECT_FALSE(MinoltaMapHas(plainMap, "Jpeg Screennail"));
}

// A held screennail written: appended behind the IFD with its offset (c + h - a), embedded
// in place of tag 0x0081, or dropped with the tags that name it.
TEST(Minolta, MakerNoteWrittenWithTheHeldScreennail) {
  const Bytes held = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
  const VekZBuffer<uint8_t> heldBuffer = mntest::ToBuffer(held);
  {
    VekZTiffExifMinolta e;
    // Tag 0x0102 has nothing to do with the screennail and must survive; tag 0x0002 is one that
    // has to go when no screennail is held.
    ASSERT_EQ(0, mntest::ReadInto(&e, MinoltaTiff("DiMAGE A1", {{0x0102, 4, 1, 7}, {0x0002, 4, 1, 1}})));
    ASSERT_EQ(0, e.SetScreennailJPEGImage(&heldBuffer, 640, 480, nullptr, 1));
    VekZBuffer<uint8_t> note;
    // The second argument is a in the formula above. With -200 the offset becomes c + 200, the
    // place in a file whose maker note starts at 200.
    ASSERT_EQ(0, e.MakeMakerNote(&note, -200));
    int32_t offset = 0, length = 0;
    // The search runs on the object and not on the new buffer: MakeMakerNote also updates the
    // object's own tags, so it has to be called before these lookups.
    ASSERT_EQ(0, e.SearchMakerNoteSingleValue(&offset, 0, 0x0088));
    ASSERT_EQ(0, e.SearchMakerNoteSingleValue(&length, 0, 0x0089));
    EXPECT_EQ(7, length);
    // The screennail is the last thing in the buffer, so what is left without its 7 bytes is the
    // size of the IFD part.
    const int32_t c = note.GetCount() - 7;
    EXPECT_EQ(c + 200, offset);
    EXPECT_EQ(0, std::memcmp(note.GetPtr() + c, held.data(), held.size()));
    // Append flag 0: the IFD only.
    ASSERT_EQ(0, e.SetScreennailJPEGImage(&heldBuffer, 640, 480, nullptr, 0));
    ASSERT_EQ(0, e.MakeMakerNote(&note, -200));
    // The size is exactly c again, so leaving out the picture does not change the size of the IFD
    // part.
    EXPECT_EQ(c, note.GetCount());
    // No screennail held: the tags that name one go.
    ASSERT_EQ(0, e.SetScreennailJPEGImage(nullptr, 0, 0, nullptr, 1));
    ASSERT_EQ(0, e.MakeMakerNote(&note, -200));
    // These checks need the MakeMakerNote call before them, since the tags are dropped while the
    // note is made.
    for (uint16_t gone : {0x0088, 0x0089, 0x0002}) {
      EXPECT_NE(0, e.SearchMakerNoteTag(nullptr, gone)) << gone;
    }
    EXPECT_EQ(0, e.SearchMakerNoteTag(nullptr, 0x0102));
  }
  {
    VekZTiffExifMinolta e;
    ASSERT_EQ(0, mntest::ReadInto(&e, MinoltaTiff("DiMAGE A1", {{0x0081, 7, 4, 0x00D8FFE0}})));
    ASSERT_EQ(0, e.SetScreennailJPEGImage(&heldBuffer, 640, 480, nullptr, 1));
    VekZBuffer<uint8_t> note;
    ASSERT_EQ(0, e.MakeMakerNote(&note, -200));
    VekZBuffer<uint8_t> jpeg;
    ASSERT_EQ(0, e.GetScreennailJpegImage(&jpeg));
    // The 4 bytes read from the file are replaced by the 7 held ones. The form of storage stays
    // embedded, so no offset tag is added.
    EXPECT_EQ(7, jpeg.GetCount());
    EXPECT_NE(0, e.SearchMakerNoteTag(nullptr, 0x0088));
  }
}

TEST(MinoltaRealFiles, DimageA2AgainstExiftool) {
  const std::string path = mntest::RawFile("mrw-minolta-dimage-a2-stripped.mrw");
  TAVRIN_REQUIRE_FILE(path);
  const Bytes file = tavrintest::ReadFileBytes(path);
  VekZTiffExifMinolta e;
  ASSERT_EQ(0, mntest::ReadInto(&e, file));
  EXPECT_EQ(2456, e.GetRawImageHeight());
  EXPECT_EQ(3272, e.GetRawImageWidth());
  EXPECT_EQ(2448, e.GetRawValidImageHeight());
  EXPECT_EQ(3264, e.GetRawValidImageWidth());
  EXPECT_EQ(2580, e.GetRawImageOffset());
  VekZBuffer<uint8_t> shift;
  VekZBuffer<short> gain;
  ASSERT_EQ(0, e.GetWBGValueShift(&shift));
  ASSERT_EQ(0, e.GetWBGValueGain(&gain));
  char iso = 0;
  ASSERT_EQ(0, e.GetRIFISO(&iso));
  VekZBuffer<unsigned short> wb;
  ASSERT_EQ(0, e.GetRIFWBData(&wb));
  // The pre-check needs no more than the first 256 bytes, so a caller can test a file before
  // reading the rest.
  EXPECT_EQ(0, VekZTiffExifMinolta::PreCheckMRW(mntest::ToBuffer(Bytes(file.begin(), file.begin() + 256))));
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  VekZTiffExifMinolta check;
  int32_t length = -1;
  // The header can be read although the file as a whole is not a valid MRW. When the check fails,
  // the length keeps the -1 it was given.
  EXPECT_NE(0, check.IsValidMRW(&storage, &length));
  EXPECT_EQ(-1, length);

  // Asked for after the checks that need nothing but the file, so those run without exiftool too.
  TAVRIN_REQUIRE_TOOLS("exiftool");
  auto values = mntest::ExiftoolValues(path);
  EXPECT_EQ(values["MinoltaRaw/SensorHeight"], std::to_string(e.GetRawImageHeight()));
  EXPECT_EQ(values["MinoltaRaw/SensorWidth"], std::to_string(e.GetRawImageWidth()));
  EXPECT_EQ(values["MinoltaRaw/ImageHeight"], std::to_string(e.GetRawValidImageHeight()));
  EXPECT_EQ(values["MinoltaRaw/ImageWidth"], std::to_string(e.GetRawValidImageWidth()));
  EXPECT_EQ("2 2 2 2", values["MinoltaRaw/WBScale"]);
  EXPECT_EQ(values["MinoltaRaw/WBScale"], std::to_string(shift[0]) + " " + std::to_string(shift[1]) + " " +
                                              std::to_string(shift[2]) + " " + std::to_string(shift[3]));
  EXPECT_EQ("438 256 256 509", values["MinoltaRaw/WB_RGGBLevels"]);
  EXPECT_EQ(values["MinoltaRaw/WB_RGGBLevels"], std::to_string(gain[0]) + " " + std::to_string(gain[1]) + " " +
                                                    std::to_string(gain[2]) + " " + std::to_string(gain[3]));
  EXPECT_EQ("43", values["MinoltaRaw/ISOSetting"]);
  EXPECT_EQ(values["MinoltaRaw/ISOSetting"], std::to_string(int(iso)));
  // The twelve values are six red and blue pairs: the first is at 0 and 1, the last at 10 and 11.
  EXPECT_EQ(values["MinoltaRaw/WB_RBLevelsTungsten"], std::to_string(wb[0]) + " " + std::to_string(wb[1]));
  EXPECT_EQ(values["MinoltaRaw/WB_RBLevelsCustom"], std::to_string(wb[10]) + " " + std::to_string(wb[11]));
  EXPECT_EQ("278", std::to_string(wb[0]));
  EXPECT_EQ("330", std::to_string(wb[11]));
  std::string offset;
  mntest::RunCommand("exiftool -s -s -s -n -MRW:RawDataOffset '" + path + "' 2>/dev/null", &offset);
  // The comparison is made when exiftool prints a value for this tag; an empty answer is not a
  // failure. The newline belongs to the printed output.
  if (!offset.empty()) {
    EXPECT_EQ(std::to_string(e.GetRawImageOffset()) + "\n", offset);
  }
}

// The DiMAGE A2's container derived for TIFF and JPEG, with a held screennail appended or not,
// written and read again: the maker-note tags stay, an appended screennail reads back through
// its offset, and exiftool reads the written TIFF without maker-note warnings.
TEST(MinoltaRealFiles, DerivedContainersKeepTheMakerNote) {
  const std::string path = mntest::RawFile("mrw-minolta-dimage-a2-stripped.mrw");
  TAVRIN_REQUIRE_FILE(path);
  VekZTiffExifMinolta source;
  ASSERT_EQ(0, mntest::ReadInto(&source, tavrintest::ReadFileBytes(path)));
  // Makes sure there is something to compare, since the tag comparison below would mean little
  // with an almost empty note.
  ASSERT_GT(source.GetMakerNoteTagCount(), 5);
  const Bytes held = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 4, 5, 0xFF, 0xD9};
  const VekZBuffer<uint8_t> heldBuffer = mntest::ToBuffer(held);
  const std::string dir = mntest::TempDir("minolta-derived");
  for (uint8_t append : {1, 0}) {
    for (bool tiff : {true, false}) {
      const std::string what = std::string(append ? "appended " : "not appended ") + (tiff ? "TIFF" : "JPEG");
      // The copy belongs to the caller, so it is held in a unique_ptr. The TIFF variant describes
      // a 64 by 48 image with 8 bits and 3 samples.
      std::unique_ptr<VekZTiffExif> copy(
          tiff ? source.DupForTIFF(64, 48, 8, 3, nullptr, nullptr, 72, 72, 0, 0, nullptr, 0, 1, 0, 0x0221, 0, nullptr)
               : source.DupForJPEG(64, 48, 72, 72, 0, 0, nullptr, 0, 1, 0, 1, 0x0221, nullptr));
      ASSERT_TRUE(copy) << what;
      // Guards the static_cast that follows: type 60 is what the Minolta class reports, and
      // another type would make the cast invalid.
      ASSERT_EQ(60, copy->GetObjectType()) << what;
      auto* out = static_cast<VekZTiffExifMinolta*>(copy.get());
      ASSERT_EQ(0, out->SetScreennailJPEGImage(&heldBuffer, 8, 8, nullptr, append));
      const Bytes file = mntest::WriteDerived(out, tiff);
      ASSERT_FALSE(file.empty()) << what;
      VekZTiffExifMinolta back;
      VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
      ASSERT_EQ(0, back.Read(&storage)) << what;
      mntest::ExpectSameMakerNoteTags(*out, back, what);
      // The length is expected for both append flags, so the tag names the held picture even when
      // its bytes were not written. That is why the bytes are read back for the appended case
      // alone.
      EXPECT_EQ(int32_t(held.size()), back.GetScreennailJpegLength()) << what;
      if (append) {
        VekZBuffer<uint8_t> jpeg;
        ASSERT_EQ(0, back.ReadScreennailJpegImage(&jpeg, &storage)) << what;
        ASSERT_EQ(int32_t(held.size()), jpeg.GetCount()) << what;
        EXPECT_EQ(0, std::memcmp(jpeg.GetPtr(), held.data(), held.size())) << what;
      }
      if (!tiff) continue;
      const std::string written = dir + "/derived-" + std::to_string(append) + ".tif";
      Bytes padded = file;
      // Adds room for the pixels that the derived TIFF describes, 64 * 48 * 3 = 9216 bytes,
      // because exiftool is asked to validate the file.
      padded.resize(padded.size() + 64 * 48 * 3, 0);
      tavrintest::WriteFileBytes(written, padded);
      TAVRIN_REQUIRE_TOOLS("exiftool");
      std::string report;
      mntest::RunCommand("exiftool -validate -warning -error -a '" + written + "' 2>&1", &report);
      // "aker note" without its first letter matches both "Maker note" and "maker note", as the
      // search is case-sensitive.
      for (const char* word : {"aker note", "MakerNote", "Minolta", "Error"})
        EXPECT_EQ(std::string::npos, report.find(word)) << what << report;
    }
  }
}

// Generated MRW files with their blocks in several orders and the screennail embedded or
// pointed to: every getter equals the generator's values, and exiftool reads the blocks and
// the maker note without warnings and with the same values.
TEST(MinoltaFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  // Without exiftool the getters are still compared with the generator's values. The missing tool
  // is reported at the very end, so it does not stop those checks.
  const bool judges = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("minolta-fixtures");
  const mntest::FixtureRow rows[] = {
      {"ptwr-pointed.mrw", "mrw"},
      {"rwtp-embedded.mrw", "mrw --order RWTP --screennail embedded"},
      {"wtrp-pointed.mrw", "mrw --order WTRP"},
  };
  for (const auto& r : rows) {
    mntest::GeneratedFixture fixture;
    VekZTiffExifMinolta e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    EXPECT_EQ(g["rawHeight"].number, e.GetRawImageHeight()) << r.name;
    EXPECT_EQ(g["rawWidth"].number, e.GetRawImageWidth()) << r.name;
    EXPECT_EQ(g["validHeight"].number, e.GetRawValidImageHeight()) << r.name;
    EXPECT_EQ(g["validWidth"].number, e.GetRawValidImageWidth()) << r.name;
    EXPECT_EQ(g["rawOffset"].number, e.GetRawImageOffset()) << r.name;
    EXPECT_EQ(g["cameraID"].number, e.GetCameraID()) << r.name;
    int32_t bits = 0;
    EXPECT_EQ(g["rawBytes"].number, e.GetRawImageBytes(&bits)) << r.name;
    EXPECT_EQ(g["bits"].number, bits) << r.name;
    VekZBuffer<uint8_t> shift;
    VekZBuffer<short> gain;
    ASSERT_EQ(0, e.GetWBGValueShift(&shift));
    ASSERT_EQ(0, e.GetWBGValueGain(&gain));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(g["wbgShift"].Numbers()[size_t(i)], shift[i]) << r.name;
      EXPECT_EQ(g["wbgGain"].Numbers()[size_t(i)], gain[i]) << r.name;
    }
    char c = 0;
    ASSERT_EQ(0, e.GetRIFISO(&c));
    EXPECT_EQ(g["rifISO"].number, c);
    VekZTiffExifMinolta::_MRW_RIF_WB_PRESET preset;
    ASSERT_EQ(0, e.GetRIFWBPreSet(&preset, &c));
    EXPECT_EQ(g["rifPreset"].number, preset);
    EXPECT_EQ(g["rifFine"].number, c);
    VekZBuffer<unsigned short> wb;
    ASSERT_EQ(0, e.GetRIFWBData(&wb));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(g["rifWB"].Numbers()[size_t(i)], wb[i]) << r.name;
    VekZTiffExifMinolta::_MRW_COLOR_MODE mode = -1;
    // The flag pointer may be null when just the mode is wanted.
    ASSERT_EQ(0, e.GetColorMode(&mode, nullptr));
    EXPECT_EQ(g["colorMode"].number, mode);
    VekZBuffer<uint8_t> jpeg;
    // One call serves both forms: the embedded picture comes from the note, the pointed one is
    // read from the storage.
    ASSERT_EQ(0, e.ReadScreennailJpegImage(&jpeg, &storage)) << r.name;
    EXPECT_EQ(g["screennailLength"].number, jpeg.GetCount()) << r.name;
    EXPECT_EQ(0xFF, jpeg[0]);
    // An embedded screennail has no offset tag to compare, so the position is checked where the
    // generator gives one.
    if (g["screennailStart"].number > 0) {
      EXPECT_EQ(g["screennailStart"].number, e.GetScreennailJpegOffset()) << r.name;
    }
    EXPECT_EQ(g["preCheckMRW"].number,
              VekZTiffExifMinolta::PreCheckMRW(mntest::ToBuffer(Bytes(file.begin(), file.begin() + 256))))
        << r.name;
    // The check runs on a new storage and a new object, so nothing left from the reads above can
    // influence it.
    VekZStorageMemBrowse again(file.data(), uint32_t(file.size()));
    VekZTiffExifMinolta check;
    int32_t valid = -1;
    EXPECT_EQ(info["valid"]["status"].number, check.IsValidMRW(&again, &valid)) << r.name;
    EXPECT_EQ(info["valid"]["length"].number, valid) << r.name;

    if (!judges) continue;
    std::string report;
    mntest::RunCommand("exiftool -validate -warning -error -a '" + path + "'", &report);
    EXPECT_EQ(std::string::npos, report.find("Warning")) << r.name << report;
    auto values = mntest::ExiftoolValues(path);
    EXPECT_EQ(std::to_string(e.GetRawImageHeight()), values["MinoltaRaw/SensorHeight"]) << r.name;
    EXPECT_EQ(std::to_string(e.GetRawValidImageWidth()), values["MinoltaRaw/ImageWidth"]) << r.name;
    // The same numbers as in the default WBG block of MinoltaBlocks and in the real DiMAGE A2
    // file.
    EXPECT_EQ("438 256 256 509", values["MinoltaRaw/WB_RGGBLevels"]) << r.name;
    EXPECT_EQ("43", values["MinoltaRaw/ISOSetting"]) << r.name;
    EXPECT_EQ("MLT0", values["Minolta/MakerNoteVersion"]) << r.name;
  }
  if (!judges) TAVRIN_REQUIRE_TOOLS("exiftool");
}
