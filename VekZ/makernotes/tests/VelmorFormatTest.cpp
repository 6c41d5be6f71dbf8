// The camera maker's maker note as a format: its header, the byte order it is read in,
// where its IFD and values may lie, the VRW first-bytes check, the colour space, the dump
// names, copies, and files of other makers.
#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>

#include "MakerNoteTestSupport.h"
#include "VekZTiffExifVelmor.h"
#include "TestSkip.h"
#include "TestFiles.h"

using mntest::Bytes;
using mntest::ReadInto;
// Checks the reading and writing of one maker's note format, mostly by round trip.
// WrittenVelmorFile builds a picture file in memory in a chosen byte order, ReadInto parses it
// into a fresh object, and MakerNoteAt parses it once more to find the note's offset, so that a
// test can change single bytes and read the result again. Other tests call the header, first-bytes
// and colour space checks on bytes or tags made in place. The last one walks a directory of sample
// files and expects no maker note tags from them.
typedef VekZTiffExifVelmor Velmor;

namespace {

// A small picture's IFD0 and Exif IFD with a maker note of every kind of value, written
// in either byte order.
Bytes WrittenVelmorFile(bool big) {
  Velmor e;
  VekZTiffExifIFD ifd0, exif;
  VekZTiffExifTag t;
  // One tag object is refilled for each insertion. Make and Model must both survive this, as later
  // tests look Make up by its number and count three entries in IFD0.
  t.SetASCII(271, "VELMOR Corporation");
  ifd0.InsertTag(t, -2);
  t.SetASCII(272, "Z41R");
  ifd0.InsertTag(t, -2);
  e.InsertIFD(ifd0, -1);
  t.SetSHORT(34855, 100);
  exif.InsertTag(t, -2);
  e.InsertExifIFD(exif, -1);
  // The byte order has to be set before Write, which lays out the whole file in it.
  e.SetIndeanBig(big ? 1 : 0);
  // Model ID 52530 is body 7. An ID read in the wrong byte order would not come out as 7, which
  // the test of the mark relies on.
  e.InsertOrReplaceMakerNoteTag(mntest::LongTag(0x0005, 52530), 0);
  // The order is red, green, green, blue, with 8192 standing for 1.0: red is 16384 / 8192 = 2.0
  // and blue 12288 / 8192 = 1.5.
  e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x0201, {16384, 8192, 8192, 12288}), 0);
  // The nine values are read back in reverse, so the last one, -9, becomes element (0, 0) as -9 /
  // 8192.
  e.InsertOrReplaceMakerNoteTag(mntest::SShortTag(0x0203, {-1, 2, -3, 4, -5, 6, -7, 8, -9}), 0);
  e.InsertOrReplaceMakerNoteTag(mntest::SShortTag(0x0204, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 0);
  // These are raw bytes, the same in both byte orders: 0xFFFFFF9C is -100 as a signed big-endian
  // number, and -100 / 10000 gives the shift of -0.01.
  e.InsertOrReplaceMakerNoteTag(mntest::UndefTag(0x0052, {0xFF, 0xFF, 0xFF, 0x9C}), 0);
  e.InsertOrReplaceMakerNoteTag(mntest::ByteTag(0x0000, {'0', '1', '0', '2'}), 0);
  VekZBuffer<uint8_t> out;
  // A fatal ASSERT needs a function returning void, so a failed write is recorded here and the
  // function goes on to return what there is.
  EXPECT_EQ(0, e.Write(&out));
  return Bytes(out.GetPtr(), out.GetPtr() + out.GetCount());
}


// Where the maker note lies in a written file (from the TIFF header, which is at 0).
int32_t MakerNoteAt(const Bytes& file) {
  Velmor e;
  EXPECT_EQ(0, ReadInto(&e, file));
  VekZBuffer<uint8_t> note;
  int32_t offset = -1;
  // The offset starts at -1, which no real position can equal.
  EXPECT_EQ(0, e.GetExifMakerNote(&note, &offset));
  return offset;
}

}  // namespace

TEST(VelmorFormat, HeaderJudgement) {
  // start is where the IFD begins after a good header, 6, or -1 for a refusal. The refused rows
  // are one byte short, lack the NUL in fourth place, or differ in letter case.
  struct Row {
    Bytes bytes;
    int32_t start;
  } rows[] = {{{'R', 'X', 'Q', 0, 'M', 'M'}, 6}, {{'R', 'X', 'Q', 0, 'I', 'I', 0, 0}, 6},
              {{'R', 'X', 'Q', 0, 'M'}, -1},     {{'R', 'X', 'Q', '!', 'M', 'M'}, -1},
              {{'r', 'X', 'Q', 0, 'M', 'M'}, -1}};
  for (const Row& r : rows) {
    Velmor e;
    EXPECT_EQ(r.start, e.JudgeMakerNoteHeader(r.bytes.data(), int32_t(r.bytes.size())));
    EXPECT_EQ(r.start, Velmor::JudgeMakerNoteHeaderStatic(r.bytes.data(), int32_t(r.bytes.size())));
  }
  for (uint8_t big : {0, 1}) {
    Velmor e;
    e.SetIndeanBig(big);
    uint8_t header[6];
    ASSERT_EQ(0, e.MakeMakerNoteHeader(header));
    // memcmp with a length of 6 is needed because the header holds a NUL: a string comparison
    // would stop before the byte order mark.
    EXPECT_EQ(0, std::memcmp(header, big ? "RXQ\0MM" : "RXQ\0II", 6));
  }
  Velmor e;
  EXPECT_EQ(30, e.GetObjectType());
  EXPECT_EQ(6, e.GetMakerNoteHeaderBytes());
}

TEST(VelmorFormat, WrittenMakerNoteReadsBackInBothByteOrders) {
  for (bool big : {true, false}) {
    const Bytes file = WrittenVelmorFile(big);
    Velmor e;
    ASSERT_EQ(0, ReadInto(&e, file));
    // Six is the number of maker note tags that WrittenVelmorFile inserts; a tag added there
    // changes this count here and in the tests below.
    ASSERT_EQ(6, e.GetMakerNoteTagCount()) << big;
    const int32_t at = MakerNoteAt(file);
    EXPECT_EQ(0, std::memcmp(file.data() + at, big ? "RXQ\0MM" : "RXQ\0II", 6));
    double r, b, g;
    e.GetWhiteBalance(&r, &b, &g);
    EXPECT_EQ(2.0, r);
    _VEKZMATRIX3 m, n;
    e.GetColorMatrix(&m, &n);
    EXPECT_DOUBLE_EQ(-9 / 8192.0, VekZMatrix3(m)(0, 0));
    double shift;
    ASSERT_EQ(0, e.GetCCShift(&shift));
    EXPECT_DOUBLE_EQ(-0.01, shift);
  }
}

TEST(VelmorFormat, TheMarkIsNotConsultedInsideExif) {
  // "II" in a big-endian block: the IFD is still read big-endian.
  Bytes file = WrittenVelmorFile(true);
  const int32_t at = MakerNoteAt(file);
  // Bytes 4 and 5 follow the three letters and the NUL, so just the mark changes and the IFD stays
  // big-endian. Read as little-endian, its count of 6 would be 1536.
  file[size_t(at) + 4] = file[size_t(at) + 5] = 'I';
  Velmor e;
  ASSERT_EQ(0, ReadInto(&e, file));
  ASSERT_EQ(6, e.GetMakerNoteTagCount());
  Velmor::_VRW_KB_MODEL_NUMBER body;
  e.GetKBModelNumber(&body);
  EXPECT_EQ(7, body);
}

TEST(VelmorFormat, ForeignHeadersLeaveAnEmptyMakerNote) {
  // A fourth byte that is not NUL: a plain TIFF/Exif file with no maker-note tags.
  Bytes file = WrittenVelmorFile(true);
  file[size_t(MakerNoteAt(file)) + 3] = '!';
  Velmor e;
  EXPECT_EQ(0, ReadInto(&e, file));
  EXPECT_EQ(0, e.GetMakerNoteTagCount());
  // The three entries of IFD0 are Make, Model and the pointer to the Exif IFD, so the rest of the
  // file is still parsed.
  EXPECT_EQ(3, e.GetTagCount(0));
}

TEST(VelmorFormat, MakerNoteValuesMustLieInsideTheMakerNote) {
  // The colour matrix's value is pointed at IFD0's Make text, outside the maker note: the
  // maker note is refused as a whole.
  for (bool big : {true, false}) {
    Bytes file = WrittenVelmorFile(big);
    const int32_t at = MakerNoteAt(file);
    Velmor plain;
    ASSERT_EQ(0, ReadInto(&plain, file));
    VekZTiffExifTag make;
    ASSERT_EQ(0, plain.SearchTag(&make, 0, 271, nullptr));
    // The note's IFD starts after the 6 header bytes with a two-byte entry count in the file's
    // byte order.
    const uint8_t* ifd = file.data() + at + 6;
    const uint16_t count = big ? uint16_t(ifd[0] << 8 | ifd[1]) : uint16_t(ifd[1] << 8 | ifd[0]);
    bool patched = false;
    for (uint16_t i = 0; i < count; ++i) {
      // TIFF entries are 12 bytes long and follow the count: entry 2, for example, starts at 6 + 2
      // + 24 = 32 bytes into the note.
      uint8_t* entry = file.data() + at + 6 + 2 + 12 * i;
      const uint16_t tag = big ? uint16_t(entry[0] << 8 | entry[1]) : uint16_t(entry[1] << 8 | entry[0]);
      if (tag != 0x0203) continue;
      const uint32_t v = make.GetValueOffset();
      // The value offset fills bytes 8 to 11 of an entry. An offset of 0x4A is written as 00 00 00
      // 4A in big-endian order and as 4A 00 00 00 in little-endian.
      for (int k = 0; k < 4; ++k) entry[8 + k] = uint8_t(big ? v >> (24 - 8 * k) : v >> (8 * k));
      patched = true;
    }
    // Without this check a missing matrix entry would leave the file unpatched, and the
    // expectations below would test something else.
    ASSERT_TRUE(patched);
    Velmor e;
    // Refusing the note does not fail the read, which still returns 0.
    EXPECT_EQ(0, ReadInto(&e, file));
    EXPECT_EQ(0, e.GetMakerNoteTagCount()) << big;
  }
}

TEST(VelmorFormat, PreCheckLooksAtTheFirst512Bytes) {
  auto head = [](const char* order, size_t at, const char* text, size_t size) {
    VekZBuffer<uint8_t> b;
    b.Alloc(int32_t(size));
    std::memset(b.GetPtr(), 0, size);
    std::memcpy(b.GetPtr(), order, 2);
    // The copy is cut at the buffer's end, so a row placing its text near the end cannot write
    // past it.
    if (text) std::memcpy(b.GetPtr() + at, text, std::min(strlen(text), size - at));
    return b;
  };
  // The 18-character name is found when it starts at 493 and ends at byte 510, but not at 494,
  // where it fills the block to byte 511. Fewer than 512 bytes, an "II" file or other letter case
  // gives -1, and a second maker's name is accepted as well.
  struct Row {
    const char* order;
    size_t at;
    const char* text;
    size_t size;
    int16_t result;
  } rows[] = {
      {"MM", 493, "VELMOR Corporation", 512, 0},  {"MM", 494, "VELMOR Corporation", 512, -1},
      {"MM", 2, "TORVANE OPTICAL", 512, 0},       {"MM", 2, "VELMOR Corporation", 511, -1},
      {"II", 20, "VELMOR Corporation", 512, -1},  {"MM", 20, "VELMOR CORPORATION", 512, -1},
      {"MM", 0, nullptr, 4096, -1},               {"MM", 300, "VELMOR Corporation", 4096, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.result, Velmor::PreCheckVRW(head(r.order, r.at, r.text, r.size))) << r.at << r.text;
  }
}

TEST(VelmorFormat, ColourSpaceOfTheUsersSetting) {
  // Stored 0 gives space 1 and stored 1 gives space 2. Stored 2 leaves the choice to the Exif
  // ColorSpace tag, 40961, whose value 1 means sRGB; without that tag, or without a stored value,
  // the result is -1.
  struct Row {
    int32_t stored;  // -1: no tag
    bool exifSRGB;
    int32_t space;
  } rows[] = {{0, false, 1}, {1, false, 2}, {2, true, 1}, {2, false, -1}, {-1, false, -1}};
  for (const Row& r : rows) {
    Velmor e;
    if (r.stored >= 0) e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x0037, {uint16_t(r.stored)}), 0);
    if (r.exifSRGB) {
      VekZTiffExifIFD exif;
      exif.InsertTag(mntest::ShortTag(40961, {1}), -2);
      e.InsertExifIFD(exif, -1);
    }
    EXPECT_EQ(r.space, e.JudgeColorSpace()) << r.stored;
    EXPECT_EQ(r.space, e.GetColorSpace4Develop());
    EXPECT_EQ(r.stored, e.GetColorSpaceUserSelect());
  }
}

TEST(VelmorFormat, DumpNamesAndCopies) {
  Velmor e;
  ASSERT_EQ(0, ReadInto(&e, WrittenVelmorFile(true)));
  std::string text;
  // The lambda captures nothing, so it can serve as a plain function pointer; the string to append
  // to travels through the context argument.
  e.Dump([](const char* s, void* c) { *static_cast<std::string*>(c) += s; }, &text);
  EXPECT_NE(std::string::npos, text.find("WB Gain")) << text;
  EXPECT_NE(std::string::npos, text.find("KB ModelNUmber"));
  // The table is static because the object hands back this same pointer later and does not hold a
  // copy.
  static const VekZTiffExifTypeDefine::_TAG_STRING_TBL other[] = {{0x0201, "other"}, {0, ""}};
  VekZTiffExifWithMakerNote* base = &e;
  base->SetMakerNoteTagDumpStringTbl(other);
  EXPECT_EQ(other, e.GetMakerNoteTagDumpStringTbl());
  // A null pointer brings back the class's own table.
  base->SetMakerNoteTagDumpStringTbl(nullptr);
  EXPECT_EQ(Velmor::s_TagStringTbl, e.GetMakerNoteTagDumpStringTbl());

  VekZBuffer<uint8_t> jpeg;
  jpeg.Alloc(4);
  // These are the JPEG start and end markers, the shortest frame of a stream; the size passed
  // below is not derived from them.
  std::memcpy(jpeg.GetPtr(), "\xFF\xD8\xFF\xD9", 4);
  e.SetScreennailJPEGImage(&jpeg, 640, 480, nullptr);
  std::unique_ptr<VekZTiffExif> copy(e.Dup());
  // The type number is asserted first, so the downcast below is not reached with an object of
  // another class.
  ASSERT_EQ(30, copy->GetObjectType());
  auto* v = static_cast<Velmor*>(copy.get());
  EXPECT_EQ(6, v->GetMakerNoteTagCount());
  EXPECT_EQ(4, v->GetScreennailJPEG().GetCount());
  Velmor assigned;
  assigned = *v;
  Velmor& self = assigned;
  assigned = self;  // assigning an object to itself keeps its screennail
  EXPECT_EQ(4, assigned.GetScreennailJPEG().GetCount());
  EXPECT_EQ(6, assigned.GetMakerNoteTagCount());
}

TEST(VelmorFormat, FilesOfOtherMakers) {
  const std::string dir = mntest::RawTestDataDir();
  TAVRIN_REQUIRE_FILE(dir);
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(nullptr, d);
  int32_t files = 0;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    // Skips the dot entries and the two listing files, which are not pictures.
    if (name[0] == '.' || name == "MANIFEST.md" || name == "SHA256SUMS") continue;
    const Bytes file = tavrintest::ReadFileBytes(dir + "/" + name);
    // Shorter files cannot fill the 512-byte block copied below, and they are left out of the
    // count too.
    if (file.size() < 512) continue;
    VekZBuffer<uint8_t> first;
    first.Alloc(512);
    std::memcpy(first.GetPtr(), file.data(), 512);
    EXPECT_EQ(-1, Velmor::PreCheckVRW(first)) << name;
    Velmor e;
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    // The status is ignored, since a foreign file may or may not parse; what counts is that no
    // maker note tags appear.
    e.Read(&storage);
    EXPECT_EQ(0, e.GetMakerNoteTagCount()) << name;
    VekZStorageMemBrowse again(file.data(), uint32_t(file.size()));
    Velmor f;
    int32_t length = -1;
    EXPECT_NE(0, f.IsValidVRW(&again, &length)) << name;
    ++files;
  }
  closedir(d);
  // A directory without a usable file would otherwise pass with nothing checked.
  EXPECT_GT(files, 0);
}
