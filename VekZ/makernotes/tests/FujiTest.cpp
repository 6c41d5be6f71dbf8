// Fuji's RAF container: the header judgement and first-bytes check, the playback blocks,
// whole RAF files built here (both header forms, camera names, damaged blocks, the valid
// length), copies, the dump map, and the real S5Pro file against exiftool.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "MakerNoteTestSupport.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekZMapAnalize.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifFuji.h"
#include "VekZTiffExifIFD.h"

using mntest::AsciiTag;
using mntest::Bytes;
using mntest::ToBuffer;
using mntest::PutBE16;
using mntest::PutBE32;
typedef _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM Playback;

namespace {


// A playback block: the count, then each record's tag, size and data.
struct Record {
  uint16_t tag;
  Bytes data;
};
// The count is passed apart from the records so that a test can state one that does not fit them.
// All fields are big-endian. One record of tag 0x100 with 1444 and 4352 gives 00 00 00 01, 01 00,
// 00 04, 05 A4 11 00: twelve bytes.
Bytes Block(uint32_t count, const std::vector<Record>& records) {
  Bytes b;
  PutBE32(&b, count);
  for (const Record& r : records) {
    PutBE16(&b, r.tag);
    PutBE16(&b, uint32_t(r.data.size()));
    b.insert(b.end(), r.data.begin(), r.data.end());
  }
  return b;
}
// The well-formed case: the count is taken from the list itself.
Bytes Block(const std::vector<Record>& records) { return Block(uint32_t(records.size()), records); }


// The embedded JPEG: SOI, an APP1 Exif block with IFD 0 (Make), an Exif IFD and the Fuji
// maker note written by the container itself, EOI.
Bytes Jpeg(const char* make, const std::vector<VekZTiffExifTag>& makerNote, const char* ioIndex = nullptr,
           int32_t colorSpace = 1) {
  // The same class that the tests examine writes the Exif stream, so a maker note here has passed
  // through its own writer before Read sees it. A null ioIndex leaves the interoperability IFD
  // out, which the colour space test needs.
  VekZTiffExifFuji e;
  VekZTiffExifIFD ifd0;
  ifd0.InsertTag(AsciiTag(271, make), -2);
  ifd0.InsertTag(AsciiTag(272, "FinePix S5Pro"), -2);
  e.InsertIFD(ifd0, -1);
  VekZTiffExifIFD exif;
  exif.InsertTag(mntest::ShortTag(0xA001, {uint16_t(colorSpace)}), -2);
  e.InsertExifIFD(exif, -1);
  if (ioIndex) {
    VekZTiffExifIFD io;
    io.InsertTag(AsciiTag(1, ioIndex), -2);
    e.InsertIOIFD(io, -1);
  }
  for (const VekZTiffExifTag& t : makerNote) e.InsertOrReplaceMakerNoteTag(t, 0);
  VekZBuffer<uint8_t> stream;
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // Bytes.
  EXPECT_EQ(0, e.Write(&stream));
  Bytes file = {0xFF, 0xD8, 0xFF, 0xE1};
  // The APP1 length counts its own two bytes and the six of "Exif\0\0", hence 8 more than the
  // stream. The marker FF E1 is not counted.
  PutBE16(&file, uint32_t(stream.GetCount() + 8));
  file.insert(file.end(), {'E', 'x', 'i', 'f', 0, 0});
  file.insert(file.end(), stream.GetPtr(), stream.GetPtr() + stream.GetCount());
  file.insert(file.end(), {0xFF, 0xD9});
  return file;
}

// A whole RAF file: the header, the playback blocks, the JPEG, then the raw areas (zero
// bytes) as far as the larger of their ends and `size`.
struct Raf {
  const char* version = "0201";
  // The two spaces at the end belong to the name: the camera lookup gives 3 with them and -1
  // without them.
  const char* camera = "FinePix S5Pro  ";
  Bytes playback = Block({{0x100, mntest::BE16s({1444, 4352})}});
  Bytes extPlayback;
  Bytes jpeg;
  uint32_t rawOffset = 0, rawLength = 64;  // rawOffset 0: behind the JPEG
  int64_t extRawOffset = -1, extRawLength = 0;  // -1: behind the first raw area
  // Overrides of the block fields.
  int64_t paramOffset = -1, paramLength = -1;
  int64_t cut = 0;  // bytes removed from the end

  // Lays the parts out one behind the other and derives the header's offsets from their sizes.
  // With the defaults the header takes 148 bytes and the playback block 12, so the empty extended
  // block and the JPEG both start at 160. An empty jpeg is replaced in the member itself, so
  // callers can use raf.jpeg.size() after the call.
  Bytes Build() {
    if (jpeg.empty()) jpeg = Jpeg("FUJIFILM", {mntest::ShortTag(0x1402, {0x200})});
    const bool extended = std::string(version) == "0201";
    // The short form ends right behind the raw length at 104. The fields from 120 to 135 exist
    // only in the long form, so writing them into a 108-byte header would run past its end.
    const uint32_t headerBytes = extended ? 148 : 108;
    Bytes f(headerBytes, 0);
    std::memcpy(&f[0], "FUJIFILMCCD-RAW ", 16);
    std::memcpy(&f[16], version, 4);
    std::memcpy(&f[20], "FF392201", 8);
    // The name field is 32 bytes long, from 28 to 59. The header is zero-filled, so a shorter name
    // ends in zeros without copying its terminator.
    std::memcpy(&f[28], camera, std::min<size_t>(32, std::strlen(camera)));
    // Writes the low 32 bits of v with the highest byte first, the byte order of the whole header.
    auto put = [&](size_t at, uint64_t v) {
      for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    const uint32_t po = headerBytes;
    const uint32_t eo = po + uint32_t(playback.size());
    const uint32_t jo = eo + uint32_t(extPlayback.size());
    const uint32_t ro = rawOffset ? rawOffset : jo + uint32_t(jpeg.size());
    put(84, jo);
    put(88, jpeg.size());
    put(92, paramOffset >= 0 ? uint64_t(paramOffset) : po);
    put(96, paramLength >= 0 ? uint64_t(paramLength) : playback.size());
    put(100, ro);
    put(104, rawLength);
    // Kept in 64 bits so that an offset near 4 GiB plus a length does not wrap to a small number.
    uint64_t end = uint64_t(ro) + rawLength;
    if (extended) {
      put(120, eo);
      put(124, extPlayback.size());
      const uint64_t xo = extRawOffset >= 0 ? uint64_t(extRawOffset) : end;
      put(128, xo);
      put(132, uint64_t(extRawLength));
      // The second area's length is added behind whichever is later, its own start or the first
      // area's end. With the first at 4000 to 4100 and the second at 4050 with 30 bytes, that is
      // 4100 + 30 = 4130, the same sum the valid length is expected to follow.
      if (extRawLength > 0) end = std::max<uint64_t>(end, std::max<uint64_t>(xo, uint64_t(ro) + rawLength) + uint64_t(extRawLength));
    }
    f.insert(f.end(), playback.begin(), playback.end());
    f.insert(f.end(), extPlayback.begin(), extPlayback.end());
    f.insert(f.end(), jpeg.begin(), jpeg.end());
    // This only grows the file. If the raw area is placed before the end of the JPEG, the bytes
    // already written stay complete.
    if (f.size() < end) f.resize(end, 0);
    // Done last, so the header still states the full lengths and the file is shorter than it
    // claims.
    f.resize(f.size() - size_t(cut));
    return f;
  }
};

// The storage is gone when this returns, so whatever the tests ask of e afterwards has to come
// from what Read kept.
int16_t ReadFuji(VekZTiffExifFuji* e, const Bytes& file) {
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  return e->Read(&storage);
}
// Uses an object of its own, which tests IsValidRAF without a Read before it.
int16_t CheckFuji(const Bytes& file, int32_t* length) {
  VekZTiffExifFuji e;
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  return e.IsValidRAF(&storage, length);
}

}  // namespace

TEST(Fuji, MakerNoteHeaderAndFirstBytes) {
  struct Row {
    const char* what;
    Bytes bytes;
    // The four bytes behind the name, lowest byte first: 3, 2, 1, 0 give 0x10203. An offset of 0
    // is returned but not kept, and a header that is too short or spelled differently gives -1.
    int32_t judged;
    int32_t kept;  // the judged header length afterwards (starting from 7)
  } rows[] = {
      {"offset 12", {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 12, 0, 0, 0}, 12, 12},
      {"offset 0x10203", {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 3, 2, 1, 0}, 0x10203, 0x10203},
      {"offset 0 keeps the length", {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 0, 0, 0, 0}, 0, 7},
      {"11 bytes", {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 12, 0, 0}, -1, 7},
      {"lower case", {'F', 'u', 'j', 'i', 'f', 'i', 'l', 'm', 12, 0, 0, 0}, -1, 7},
  };
  for (const Row& r : rows) {
    VekZTiffExifFuji e;
    // Sets a known length of 7 before the real call. A row that expects 7 afterwards proves that
    // the call left the kept length alone.
    Bytes seven = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 7, 0, 0, 0};
    ASSERT_EQ(7, e.JudgeMakerNoteHeader(seven.data(), 12));
    EXPECT_EQ(r.judged, e.JudgeMakerNoteHeader(r.bytes.data(), int32_t(r.bytes.size()))) << r.what;
    EXPECT_EQ(r.kept, e.GetJudgedMakerNoteHeaderBytes()) << r.what;
    EXPECT_EQ(r.judged, VekZTiffExifFuji::JudgeMakerNoteHeaderStatic(r.bytes.data(), int32_t(r.bytes.size())));
  }
  // The written header: "FUJIFILM" and the offset 12, whatever was judged.
  VekZTiffExifFuji e;
  EXPECT_EQ(12, e.GetMakerNoteHeaderBytes());
  uint8_t header[VekZTiffExifWithMakerNote::kMakerNoteHeaderScratchBytes] = {};
  ASSERT_EQ(0, e.MakeMakerNoteHeader(header));
  EXPECT_EQ(0, std::memcmp(header, "FUJIFILM\x0c\0\0\0", 12));
  // The maker note is little-endian although the RAF header around it is big-endian.
  EXPECT_EQ(0, e.IsMakerNoteIndeanBig());
  // The origin is the sum of both arguments, so here it is 1060.
  EXPECT_EQ(1000 + 60, e.GetMakerNoteDefineOrigin(1000, 60));

  // The count stands beside the text so that a row can pass a part of it. All 16 characters are
  // needed, including the final space: 15 are too few, and a "0" in place of the space fails.
  struct Pre {
    const char* bytes;
    size_t count;
    int16_t status;
  } pre[] = {{"FUJIFILMCCD-RAW 0201", 20, 0}, {"FUJIFILMCCD-RAW ", 16, 0}, {"FUJIFILMCCD-RAW ", 15, -1},
             {"FUJIFILMCCD-RAW0", 16, -1},     {"", 0, -1}};
  for (const Pre& p : pre)
    EXPECT_EQ(p.status, VekZTiffExifFuji::PreCheckRAF(ToBuffer(Bytes(p.bytes, p.bytes + p.count)))) << p.bytes;
}

TEST(Fuji, PlaybackBlocks) {
  const Bytes levels = mntest::BE16s({384, 601, 384, 515});
  struct Row {
    const char* what;
    Bytes block;
    int16_t status;
    // The struct's order is not the block's: tag 0x110 holds 10 and 48 and is expected as cropLeft
    // 48 and cropTop 10. Tag 0x130 is given five bytes, of which the first four become the layout.
    // Fields left out of an initializer are zero, which is also what the reader must leave for
    // records that are absent.
    Playback expected;
  } rows[] = {
      {"count 0", Block(0, {}), 0, {}},
      {"count 0 with 4 bytes only", Bytes{0, 0, 0, 0}, 0, {}},
      {"under 4 bytes", Bytes{0, 0, 1}, -1, {}},
      {"count 1 in 8 bytes", Block({{0x100, {}}, {0x5, {}}}), -1, {}},
      {"geometry and crop order",
       Block({{0x100, mntest::BE16s({1444, 4352})}, {0x110, mntest::BE16s({10, 48})}, {0x111, mntest::BE16s({1424, 4256})},
              {0x130, {1, 2, 1, 0, 9}}}),
       0,
       {1444, 4352, 48, 10, 1424, 4256, {1, 2, 1, 0}, {}, {}, {}, {}, {}, {}, {}, {}}},
      {"levels of every kind, unknown records skipped",
       Block({{0x2000, levels}, {0x9999, Bytes(7, 0xEE)}, {0x2FF0, levels}, {0x2100, levels}, {0x2200, levels},
              {0x2300, levels}, {0x2301, levels}, {0x2302, levels}, {0x2400, levels}}),
       0,
       {0, 0, 0, 0, 0, 0, {}, {384, 601, 384, 515}, {384, 601, 384, 515}, {384, 601, 384, 515}, {384, 601, 384, 515},
        {384, 601, 384, 515}, {384, 601, 384, 515}, {384, 601, 384, 515}, {384, 601, 384, 515}}},
      {"a record past the block", [] {
         Bytes b = Block({{0x100, mntest::BE16s({1, 2})}, {0x2000, mntest::BE16s({1, 2, 3, 4})}});
         // The last record states eight bytes of data but seven are left, so the whole block is
         // refused, including the good record before it.
         b.resize(b.size() - 1);
         return b;
       }(), -1, {}},
      {"a known record shorter than its values", Block({{0x2000, mntest::BE16s({7, 8, 9})}, {0x100, {0x12}}}), 0,
       {0, 0, 0, 0, 0, 0, {}, {7, 8, 9, 0}, {}, {}, {}, {}, {}, {}, {}}},
      {"count beyond the records", Block(3, {{0x100, mntest::BE16s({1, 2})}, {0x2000, levels}}), -1, {}},
      {"next record header cut to 4 bytes", [] {
         Bytes b = Block(2, {{0x100, mntest::BE16s({5, 6})}});
         // The count says two, but behind the first record there are just four bytes, a tag of
         // 0x0100 and a size of 0. The expected status is -1.
         b.insert(b.end(), {0x01, 0x00, 0x00, 0x00});
         return b;
       }(), -1, {}},
  };
  for (const Row& r : rows) {
    // Starts from zeros, so values that a short record does not supply compare as 0: three levels
    // 7, 8, 9 are expected as 7, 8, 9, 0, and a single byte for tag 0x100 leaves the height at 0.
    Playback p{};
    EXPECT_EQ(r.status, VekZTiffExifFuji::ReadPlayBackParam(&p, ToBuffer(r.block))) << r.what;
    if (r.status == 0) {
      // Comparing the whole struct also catches a value stored in a field that the row does not
      // mention. After a failure the contents are not examined.
      EXPECT_EQ(0, std::memcmp(&p, &r.expected, sizeof p)) << r.what;
    }
  }
}

TEST(Fuji, ReadsBothHeaderForms) {
  const Bytes levels = mntest::BE16s({0x2000, 384, 601, 384});
  for (const char* version : {"0200", "0201"}) {
    const bool extended = std::string(version) == "0201";
    Raf raf;
    raf.version = version;
    raf.playback = Block({{0x100, mntest::BE16s({1444, 4352})}, {0x110, mntest::BE16s({10, 48})}});
    // Set for the short form too. The bytes are then in the file, but its header has no field that
    // points to them, so the reader has to report no extended block.
    raf.extPlayback = Block({{0x2000, levels}});
    raf.extRawLength = 32;
    raf.jpeg = Jpeg("FUJIFILM", {mntest::ShortTag(0x1402, {0x201}), mntest::ShortTag(0x1403, {400}),
                                 AsciiTag(0x10, "FPX20582698 Y-1146 2007:02:19 8C0020100A84")});
    const Bytes file = raf.Build();
    VekZTiffExifFuji e;
    ASSERT_EQ(0, ReadFuji(&e, file)) << version;
    EXPECT_EQ(70, e.GetObjectType());
    EXPECT_EQ(extended, e.IsExtendedHeader());
    EXPECT_EQ(3, e.GetCameraID());
    // The header stores this code as the eight characters "FF392201", and the getter returns them
    // read as a hexadecimal number.
    EXPECT_EQ(0xFF392201u, e.GetCompatibleCodeID());
    const uint32_t jpegAt = extended ? 148 : 108;
    // The playback block has 20 bytes and the extended one 16, so the JPEG starts at 148 + 36 =
    // 184 in the long form and at 108 + 36 = 144 in the short one.
    EXPECT_EQ(int32_t(jpegAt + raf.playback.size() + raf.extPlayback.size()), e.GetScreennailJpegOffset());
    EXPECT_EQ(e.GetScreennailJpegOffset() + int32_t(raf.jpeg.size()), e.GetRawImageOffset());
    EXPECT_EQ(64, e.GetRawImageLength());
    EXPECT_EQ(0, e.GetCompressType());
    // The second area follows the 64 bytes of the first. The short form has no such field and
    // answers -1 for both offset and length.
    EXPECT_EQ(extended ? e.GetRawImageOffset() + 64 : -1, e.GetExtRawImageOffset());
    EXPECT_EQ(extended ? 32 : -1, e.GetExtRawImageLength());
    ASSERT_NE(nullptr, e.GetPlaybackParam());
    EXPECT_EQ(1444, e.GetPlaybackParam()->fullHeight);
    EXPECT_EQ(4352, e.GetPlaybackParam()->fullWidth);
    EXPECT_EQ(48, e.GetPlaybackParam()->cropLeft);
    EXPECT_EQ(10, e.GetPlaybackParam()->cropTop);
    if (extended) {
      ASSERT_NE(nullptr, e.GetExtPlaybackParam());
      EXPECT_EQ(601, e.GetExtPlaybackParam()->wbLevels2000[2]);
    } else {
      EXPECT_EQ(nullptr, e.GetExtPlaybackParam());
    }
    // The maker note, read from its own start in little-endian order.
    EXPECT_EQ(2, e.GetDynamicRangeSetting());
    EXPECT_EQ(400, e.GetDynamicRangeSettingValue());
    VekZTiffExifTag serial;
    VekZString text;
    ASSERT_EQ(0, e.SearchMakerNoteTag(&serial, 0x10));
    ASSERT_EQ(0, serial.GetASCII(&text));
    EXPECT_STREQ("FPX20582698 Y-1146 2007:02:19 8C0020100A84", text);
    EXPECT_EQ(12, e.GetJudgedMakerNoteHeaderBytes());
    int32_t length = 0;
    ASSERT_EQ(0, CheckFuji(file, &length)) << version;
    // For the long form the length includes the 32 bytes of the second area. For the short form
    // Build adds none, so the file's size is right in both cases.
    EXPECT_EQ(int32_t(file.size()), length);

    // The dump map lists the extended fields only for the extended form.
    VekZMapAnalize map;
    ASSERT_EQ(0, e.MakeDumpMapping(&map));
    std::string labels;
    // The labels are joined into one text so that the searches below do not depend on the order or
    // number of the map's entries.
    for (int32_t i = 0; i < map.GetNum(); ++i) labels += static_cast<const char*>(map.GetValue(i)->m_Label);
    EXPECT_NE(std::string::npos, labels.find("RAFHEADER Version : " + std::string(version) + "\n"));
    EXPECT_NE(std::string::npos, labels.find("RAFHEADER CameraName : FinePix S5Pro  \n"));
    EXPECT_NE(std::string::npos, labels.find("RAFHEADER RawLength : 0x00000040\n"));
    // One comparison covers both forms: the label must be present when extended is true and absent
    // when it is false.
    EXPECT_EQ(extended, labels.find("RAFHEADER ExtSegmentLength : 0x00000000\n") != std::string::npos);
    EXPECT_EQ(extended, labels.find("RAFHEADER CompressType") != std::string::npos);
  }
}

TEST(Fuji, CameraNamesAndDynamicRange) {
  // Names are compared with their trailing spaces, and these differ: "FinePixS2Pro" is known
  // without any, "FinePix S2Pro" with two is not. Two names share the id 8. An unknown name gives
  // -1 but does not make Read fail.
  struct Row {
    const char* name;
    int32_t id;
  } rows[] = {{"FinePix S3Pro  ", 0}, {"FinePix S5000  ", 8}, {"FinePix S20Pro ", 8}, {"FinePixS2Pro", 1},
              {"FinePix S2Pro  ", -1}, {"FinePix S9000  ", 11}, {"FinePix S5Pro", -1}, {"FinePix X100", -1}};
  for (const Row& r : rows) {
    Raf raf;
    raf.camera = r.name;
    raf.jpeg = Jpeg("FUJIFILM", {mntest::ShortTag(0x1402, {0x100}), mntest::ShortTag(0x1403, {200})});
    VekZTiffExifFuji e;
    ASSERT_EQ(0, ReadFuji(&e, raf.Build())) << r.name;
    EXPECT_EQ(r.id, e.GetCameraID()) << r.name;
    // Only ids 0 and 3 carry the setting; its value is read for every camera.
    EXPECT_EQ(r.id == 0 ? 3 : -1, e.GetDynamicRangeSetting()) << r.name;
    EXPECT_EQ(200, e.GetDynamicRangeSettingValue()) << r.name;
  }
  // Run with the default camera, id 3, which has the setting. 0x0F0 answers 0 just like 0, whereas
  // 0x101, which joins the values behind codes 3 and 4, answers -1. Two values in the tag also
  // give -1, even if the first alone would be valid.
  struct Setting {
    std::vector<uint16_t> values;
    int32_t code;
  } settings[] = {{{0}, 0}, {{0x200}, 1}, {{0x201}, 2}, {{0x100}, 3}, {{0x001}, 4}, {{0x0F0}, 0},
                  {{0x101}, -1}, {{0x301}, -1}, {{0x200, 0}, -1}};
  for (const Setting& s : settings) {
    Raf raf;
    raf.jpeg = Jpeg("FUJIFILM", {mntest::ShortTag(0x1402, s.values)});
    VekZTiffExifFuji e;
    ASSERT_EQ(0, ReadFuji(&e, raf.Build()));
    EXPECT_EQ(s.code, e.GetDynamicRangeSetting()) << s.values[0];
    // These files carry no tag 0x1403, so the value is -1 whatever the setting says.
    EXPECT_EQ(-1, e.GetDynamicRangeSettingValue());
  }
}

TEST(Fuji, ColourSpace) {
  // The interoperability index wins over the Exif colour space: "R98" gives 1 despite 0xFFFF, and
  // "R03" gives 2 despite 1. Without an index the tag decides: 0xFFFF gives 2, and 2 gives -1.
  struct Row {
    const char* index;
    int32_t colorSpace;
    int32_t expected;
  } rows[] = {{"R98", 0xFFFF, 1}, {"R03", 1, 2}, {"THM", 1, 1}, {nullptr, 0xFFFF, 2}, {nullptr, 2, -1}};
  for (const Row& r : rows) {
    Raf raf;
    raf.jpeg = Jpeg("FUJIFILM", {}, r.index, r.colorSpace);
    VekZTiffExifFuji e;
    ASSERT_EQ(0, ReadFuji(&e, raf.Build()));
    EXPECT_EQ(r.expected, e.GetColorSpace4Develop()) << (r.index ? r.index : "none") << " " << r.colorSpace;
  }
}

TEST(Fuji, DamagedFilesAndValidLength) {
  struct Row {
    const char* what;
    std::function<void(Raf*)> change;
    int16_t read;   // Read's status
    int16_t valid;  // IsValidRAF's status
    // A length of -2 stands for the size of the built file, which depends on the JPEG and so is
    // not written out here.
    int32_t length; // the valid length, when valid
  };
  // Read and IsValidRAF are judged apart, since a file can be readable and still not valid: a
  // missing last raw byte, a raw length of 0 or another maker fails just the second. "Fujifilm
  // Corp" is accepted as maker and "FUJI" is not, so case does not matter but the full word does.
  // A bad playback block, by contrast, fails both.
  const Row rows[] = {
      {"whole", [](Raf*) {}, 0, 0, -2},
      // The status of the one-byte read past the storage's end.
      {"one byte short", [](Raf* r) { r->cut = 1; }, 0, -10605, 0},
      {"second area inside the first",
       [](Raf* r) {
         r->rawOffset = 4000;
         r->rawLength = 100;
         r->extRawOffset = 4050;
         r->extRawLength = 30;
       },
       0, 0, 4130},
      {"second area before the first",
       [](Raf* r) {
         // The second area lies at 10, before the first. The later position is the first area's
         // end, so the result is again 4100 + 30 = 4130.
         r->rawOffset = 4000;
         r->rawLength = 100;
         r->extRawOffset = 10;
         r->extRawLength = 30;
       },
       0, 0, 4130},
      {"second area beyond",
       [](Raf* r) {
         // Here the second area's own start is the later position, so the length is 5000 + 30 =
         // 5030 and the gap between the areas counts.
         r->rawOffset = 4000;
         r->rawLength = 100;
         r->extRawOffset = 5000;
         r->extRawLength = 30;
       },
       0, 0, 5030},
      {"no raw length", [](Raf* r) { r->rawLength = 0; }, 0, -1, 0},
      {"not Fujifilm's", [](Raf* r) { r->jpeg = Jpeg("Fujifilm Corp", {}); }, 0, 0, -2},
      {"another maker", [](Raf* r) { r->jpeg = Jpeg("FUJI", {}); }, 0, -1, 0},
      {"playback block beyond the file", [](Raf* r) { r->paramLength = 0x7FFFFFF0; }, -1, -1, 0},
      {"playback block at 4 GiB", [](Raf* r) { r->paramOffset = 0xFFFFFFF0; }, -1, -1, 0},
      {"playback block of 3 bytes", [](Raf* r) { r->paramLength = 3; }, -1, -1, 0},
      {"damaged extended block", [](Raf* r) { r->extPlayback = Bytes{0, 0, 0, 1, 0}; }, -1, -1, 0},
      {"header cut", [](Raf* r) { r->jpeg = Bytes(); r->playback = Bytes(); r->rawLength = 0; r->cut = 0; }, 0, -1, 0},
  };
  for (const Row& r : rows) {
    Raf raf;
    r.change(&raf);
    Bytes file = raf.Build();
    // 120 bytes would hold the short header of 108 but not the 148 of the version written here.
    if (std::string(r.what) == "header cut") file.resize(120);
    VekZTiffExifFuji e;
    const int16_t read = ReadFuji(&e, file);
    // This row does not use the statuses in its table entry. Any failure will do, as long as no
    // playback block is left behind.
    if (std::string(r.what) == "header cut") {
      EXPECT_NE(0, read);
      EXPECT_TRUE(e.GetPlaybackParam() == nullptr);
      continue;
    }
    EXPECT_EQ(r.read, read) << r.what;
    // A marker: after a failed check -7 must still be there, so the caller's length is not written
    // unless the file is valid.
    int32_t length = -7;
    EXPECT_EQ(r.valid, CheckFuji(file, &length)) << r.what;
    EXPECT_EQ(r.valid != 0 ? -7 : r.length == -2 ? int32_t(file.size()) : r.length, length) << r.what;
  }
  // Not a RAF at all: the header getters answer -1.
  Bytes tiff = Jpeg("FUJIFILM", {});
  VekZTiffExifFuji e;
  // The bytes start with the JPEG marker, not with the RAF text. Should they be 200 or fewer, 200
  // zero bytes are used, so that the missing text and not a short header is what gets refused.
  EXPECT_EQ(-1, ReadFuji(&e, tiff.size() > 200 ? tiff : Bytes(200, 0)));
  EXPECT_EQ(-1, e.GetRawImageOffset());
  EXPECT_EQ(-1, e.GetScreennailJpegOffset());
  EXPECT_EQ(0xFFFFFFFFu, e.GetCompatibleCodeID());
  EXPECT_EQ(-1, e.GetCameraID());
}

// Block lengths beyond the file fail before anything is allocated or read for them.
TEST(Fuji, HostileBlockLengthsAreRefusedFirst) {
  // The first pass gives the ordinary playback block a huge length, the second the extended one,
  // as the two are read from different header fields.
  for (bool extended : {false, true}) {
    Raf raf;
    if (extended) {
      raf.extPlayback = Block({{0x2000, mntest::BE16s({1, 2, 3, 4})}});
    } else {
      raf.paramLength = 0x7FFFFFF0;
    }
    Bytes file = raf.Build();
    // Raf has no override for this field, so the built file is changed. The block has 16 bytes,
    // and replacing the top byte of the big-endian length turns 0x00000010 into 0x7F000010.
    if (extended) file[124] = 0x7F;  // ExtParamLength
    mntest::WatchedStorage storage(file.data(), uint32_t(file.size()));
    VekZTiffExifFuji e;
    EXPECT_EQ(-1, e.Read(&storage)) << extended;
    // The storage notes the largest request made of it. A length used before it was compared with
    // the file's size would show up here as a request of almost 2 GiB.
    EXPECT_LE(storage.m_Largest, int32_t(file.size())) << extended;
  }
}

TEST(Fuji, CopiesAreDeep) {
  Raf raf;
  raf.extPlayback = Block({{0x2400, mntest::BE16s({1, 2, 3, 4})}});
  raf.jpeg = Jpeg("FUJIFILM", {mntest::ShortTag(0x1403, {300})});
  VekZTiffExifFuji e;
  ASSERT_EQ(0, ReadFuji(&e, raf.Build()));
  // The copy is handed over as a base pointer that the caller has to delete, so it goes straight
  // into a unique_ptr.
  std::unique_ptr<VekZTiffExif> dup(e.Dup());
  // Checked with ASSERT because the static_cast below relies on the object really being the Fuji
  // class.
  ASSERT_EQ(70, dup->GetObjectType());
  VekZTiffExifFuji assigned;
  // Written apart from the declaration so that the assignment operator runs. Joined into one
  // statement it would be the copy constructor.
  assigned = e;
  const VekZTiffExifFuji* copies[] = {static_cast<const VekZTiffExifFuji*>(dup.get()), &assigned};
  for (const VekZTiffExifFuji* copy : copies) {
    ASSERT_NE(nullptr, copy->GetPlaybackParam());
    ASSERT_NE(nullptr, copy->GetExtPlaybackParam());
    // Equal contents would not prove a deep copy, so the addresses must differ as well.
    EXPECT_NE(e.GetPlaybackParam(), copy->GetPlaybackParam());
    EXPECT_EQ(0, std::memcmp(e.GetPlaybackParam(), copy->GetPlaybackParam(), sizeof(Playback)));
    EXPECT_EQ(4, copy->GetExtPlaybackParam()->wbLevels2400[3]);
    EXPECT_EQ(0, std::memcmp(e.GetRafHeader(), copy->GetRafHeader(), VekZTiffExifFuji::kExtendedHeaderBytes));
    EXPECT_EQ(3, copy->GetCameraID());
    EXPECT_EQ(300, copy->GetDynamicRangeSettingValue());
    EXPECT_EQ(e.GetRawImageLength(), copy->GetRawImageLength());
  }
  // A null table restores the brand's own.
  EXPECT_EQ(0, assigned.SetMakerNoteTagDumpStringTbl(nullptr));
  EXPECT_EQ(VekZTiffExifFuji::s_TagStringTbl, assigned.GetMakerNoteTagDumpStringTbl());
}

namespace {
// "[group] 0xNNNN Name : value" lines of exiftool -a -G1 -s -H -n -u for one group, keyed
// by tag number.
std::map<int, std::string> ExiftoolGroup(const std::string& path, const std::string& group) {
  std::string out;
  // The -n switch asks for plain numbers, -H for tag numbers in hexadecimal and -u for unknown
  // tags, so that values and numbers can be compared directly with the tags of the container.
  mntest::RunCommand("exiftool -a -G1 -s -H -n -u -" + group + ":all '" + path + "'", &out);
  std::map<int, std::string> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can match only at the start of the line, so this skips
    // lines of other groups and messages.
    if (line.rfind("[" + group + "]", 0) != 0) continue;
    const size_t colon = line.find(" : ");
    // Takes the part between "[group]" and the colon. For "FujiFilm" it starts at 8 + 2 = 10.
    // Without a colon the length is huge and substr stops at the line's end; the condition below
    // then drops the line.
    std::istringstream head(line.substr(group.size() + 2, colon - group.size() - 2));
    std::string id;
    head >> id;
    // If a tag number occurs more than once, the last line wins.
    if (id.rfind("0x", 0) == 0 && colon != std::string::npos) values[std::stoi(id, nullptr, 16)] = line.substr(colon + 3);
  }
  return values;
}
// A maker-note tag's values as exiftool -n prints them: numbers with spaces, texts without
// trailing spaces, UNDEFINED bytes as characters.
std::string TagText(const VekZTiffExifTag& t) {
  std::ostringstream out;
  const int32_t type = t.GetFieldType();
  const uint8_t* v = t.GetValuePtr();
  const uint32_t n = t.GetCount();
  if (type == VekZTiffExifTypeDefine::FT_ASCII) {
    VekZString text;
    t.GetASCII(&text);
    std::string s(static_cast<const char*>(text));
    while (!s.empty() && s.back() == ' ') s.pop_back();  // exiftool trims them
    return s;
  }
  // Built with the explicit count, so zero bytes inside the data are kept.
  if (type == VekZTiffExifTypeDefine::FT_UNDEFINED) return std::string(reinterpret_cast<const char*>(v), n);
  for (uint32_t i = 0; i < n; ++i) {
    if (i) out << ' ';
    switch (type) {
      case VekZTiffExifTypeDefine::FT_SHORT: {
        uint16_t x;
        // Copied out byte by byte, since the value pointer need not be aligned for the wider type.
        std::memcpy(&x, v + 2 * i, 2);
        out << x;
        break;
      }
      case VekZTiffExifTypeDefine::FT_LONG: {
        uint32_t x;
        std::memcpy(&x, v + 4 * i, 4);
        out << x;
        break;
      }
      case VekZTiffExifTypeDefine::FT_RATIONAL: {
        uint32_t x[2];
        std::memcpy(x, v + 8 * i, 8);
        // A denominator of 0 is printed as 0 and not divided by.
        out << (x[1] ? double(x[0]) / x[1] : 0.0);
        break;
      }
      default:
        // The remaining types are read as one byte per value. The cast makes the stream print a
        // number, as a uint8_t would come out as a character.
        out << int(v[i]);
    }
  }
  return out.str();
}
}  // namespace

TEST(FujiRealFile, S5ProAgainstExiftool) {
  const std::string path = mntest::RawTestDataDir() + "/raf-fujifilm-s5pro-stripped.raf";
  TAVRIN_REQUIRE_FILE(path);
  const Bytes file = tavrintest::ReadFileBytes(path);
  EXPECT_EQ(0, VekZTiffExifFuji::PreCheckRAF(ToBuffer(Bytes(file.begin(), file.begin() + 16))));
  VekZTiffExifFuji e;
  ASSERT_EQ(0, ReadFuji(&e, file));
  EXPECT_TRUE(e.IsExtendedHeader());
  EXPECT_EQ(3, e.GetCameraID());
  const Playback* p = e.GetPlaybackParam();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1444, p->fullHeight);
  EXPECT_EQ(4352, p->fullWidth);
  EXPECT_EQ(48, p->cropLeft);
  EXPECT_EQ(10, p->cropTop);
  EXPECT_EQ(1424, p->croppedHeight);
  EXPECT_EQ(4256, p->croppedWidth);
  const uint8_t layout[4] = {1, 2, 1, 0};
  EXPECT_EQ(0, std::memcmp(layout, p->layout, 4));
  const uint16_t levels[4] = {384, 601, 384, 515};
  EXPECT_EQ(0, std::memcmp(levels, p->wbLevels2000, sizeof levels));
  EXPECT_EQ(0, e.GetDynamicRangeSetting());
  EXPECT_EQ(-1, e.GetDynamicRangeSettingValue());
  int32_t length = 0;
  VekZTiffExifFuji check;
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  ASSERT_EQ(0, check.IsValidRAF(&storage, &length));
  EXPECT_EQ(38452, length);

  TAVRIN_REQUIRE_TOOLS("exiftool");
  const std::map<int, std::string> expected = ExiftoolGroup(path, "FujiFilm");
  ASSERT_FALSE(expected.empty());
  std::map<int, std::string> ours;
  VekZTiffExifTag t;
  for (int32_t i = 0; i < e.GetMakerNoteTagCount(); ++i) {
    ASSERT_EQ(0, e.GetMakerNoteTag(&t, i));
    // Keyed by number like exiftool's map, so a repeated tag collapses to its last value on both
    // sides and the sizes stay comparable.
    ours[t.GetTagNo()] = TagText(t);
  }
  // Equal sizes, together with the loop below that finds each expected number in ours, prove that
  // both sets of tags are the same.
  EXPECT_EQ(expected.size(), ours.size());
  for (const auto& [number, text] : expected) {
    ASSERT_TRUE(ours.count(number)) << std::hex << number;
    // exiftool shows the serial number's second half in hexadecimal.
    if (number == 0x10) continue;
    EXPECT_EQ(text, ours[number]) << std::hex << number;
  }
  // The serial number was skipped in the loop, so its first twelve characters, which both sides
  // show alike, are compared here.
  EXPECT_EQ(0u, ours[0x10].rfind("FPX20582698 ", 0));
  EXPECT_EQ(0u, expected.at(0x10).rfind("FPX20582698 ", 0));
}

// Generated RAF files in both header forms: every getter equals the generator's values;
// exiftool reads the same playback records and maker note without warnings.
TEST(FujiFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const bool judge = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("fuji-fixtures");
  // The three runs cover the short header, the long header with a dynamic range setting, and the
  // long header with another camera name.
  const mntest::FixtureRow rows[] = {{"s5pro-0200.raf", "raf"},
              {"s5pro-0201.raf", "raf --extended --dr 0x0100"},
              {"e900-0201.raf", "raf --extended --model 'FinePix E900'"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    mntest::GeneratedFixture fixture;
    VekZTiffExifFuji e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    EXPECT_EQ(g["preCheckRAF"].number, VekZTiffExifFuji::PreCheckRAF(ToBuffer(Bytes(file.begin(), file.begin() + 16))));
    EXPECT_EQ(g["extended"].number != 0, e.IsExtendedHeader());
    EXPECT_EQ(g["cameraID"].number, e.GetCameraID());
    EXPECT_EQ(g["jpegOffset"].number, e.GetScreennailJpegOffset());
    EXPECT_EQ(g["rawOffset"].number, e.GetRawImageOffset());
    EXPECT_EQ(g["rawLength"].number, e.GetRawImageLength());
    EXPECT_EQ(g["extRawOffset"].number, e.GetExtRawImageOffset());
    EXPECT_EQ(g["extRawLength"].number, e.GetExtRawImageLength());
    EXPECT_EQ(g["compatibleCode"].number, e.GetCompatibleCodeID());
    EXPECT_EQ(g["dynamicRange"].number, e.GetDynamicRangeSetting());
    EXPECT_EQ(g["dynamicRangeValue"].number, e.GetDynamicRangeSettingValue());
    EXPECT_EQ(g["makerNoteTags"].number, e.GetMakerNoteTagCount());
    const _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM* p = e.GetPlaybackParam();
    ASSERT_NE(nullptr, p);
    const mntest::Json& pb = g["playback"];
    // The struct and the generator put height before width. exiftool prints the full and cropped
    // sizes with the width first, which is why the order is turned round in the comparisons
    // further down.
    EXPECT_EQ(pb["full"].Numbers(), (std::vector<double>{double(p->fullHeight), double(p->fullWidth)}));
    EXPECT_EQ(pb["cropLeft"].number, p->cropLeft);
    EXPECT_EQ(pb["cropTop"].number, p->cropTop);
    EXPECT_EQ(pb["cropped"].Numbers(), (std::vector<double>{double(p->croppedHeight), double(p->croppedWidth)}));
    EXPECT_EQ(pb["layout"].Numbers(),
              (std::vector<double>{double(p->layout[0]), double(p->layout[1]), double(p->layout[2]), double(p->layout[3])}));
    std::vector<double> levels;
    for (uint16_t v : p->wbLevels2000) levels.push_back(v);
    EXPECT_EQ(pb["levels2000"].Numbers(), levels);
    const _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM* ext = e.GetExtPlaybackParam();
    // An extended block must exist exactly when the header is the long form. The branch below then
    // runs for those files alone.
    ASSERT_EQ(g["extended"].number != 0, ext != nullptr);
    if (ext) {
      EXPECT_EQ(g["extPlayback"]["cropped"].Numbers(),
                (std::vector<double>{double(ext->croppedHeight), double(ext->croppedWidth)}));
      EXPECT_EQ(g["extPlayback"]["levels2000"].Numbers()[0], ext->wbLevels2000[0]);
      EXPECT_EQ(g["extPlayback"]["levels2000"].Numbers()[2], ext->wbLevels2000[2]);
    }
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    // A fresh object again, so the validity check cannot lean on what reading the fixture stored
    // in e.
    VekZTiffExifFuji check;
    int32_t length = -1;
    EXPECT_EQ(info["valid"]["status"].number, check.IsValidRAF(&storage, &length));
    EXPECT_EQ(info["valid"]["length"].number, length);

    if (!judge) continue;
    const std::string report = mntest::ExiftoolReport(path);
    EXPECT_EQ(std::string::npos, report.find("Warning")) << report;
    auto values = mntest::ExiftoolValues(path);
    EXPECT_EQ(std::to_string(p->fullWidth) + " " + std::to_string(p->fullHeight), values["RAF/RawImageFullSize"]);
    EXPECT_EQ(std::to_string(p->cropTop) + " " + std::to_string(p->cropLeft), values["RAF/RawImageCropTopLeft"]);
    EXPECT_EQ(std::to_string(p->croppedWidth) + " " + std::to_string(p->croppedHeight), values["RAF/RawImageCroppedSize"]);
    EXPECT_EQ(std::to_string(p->wbLevels2000[0]) + " " + std::to_string(p->wbLevels2000[1]) + " " +
                  std::to_string(p->wbLevels2000[2]) + " " + std::to_string(p->wbLevels2000[3]),
              values["RAF/WB_GRGBLevelsAuto"]);
    EXPECT_EQ(std::to_string(e.GetDynamicRangeSettingValue()), values["FujiFilm/DevelopmentDynamicRange"]);
    int32_t setting = 0;
    // The getter translates the setting to a small code, for example 0x100 to 3. exiftool shows
    // the stored number, so the raw tag is fetched for this comparison.
    ASSERT_EQ(0, e.SearchMakerNoteSingleValue(&setting, 0, 0x1402));
    EXPECT_EQ(std::to_string(setting), values["FujiFilm/DynamicRangeSetting"]);
  }
  // Stated after the loop, so all three files have been compared with the generator's values even
  // where exiftool is not installed.
  if (!judge) TAVRIN_REQUIRE_TOOLS("exiftool");
}
