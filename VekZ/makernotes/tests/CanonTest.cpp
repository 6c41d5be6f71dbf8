// Canon's container: the real CR2 and CRW files against exiftool, the CRW conversion, the
// checks and the tables of the Canon-specific rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CiffBuilder.h"
#include "MakerNoteTestSupport.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifCanon.h"

using cifftest::Entry;
using cifftest::U16s;
using cifftest::U32s;
using mntest::Bytes;

namespace {

// Tests the Canon container in two ways: on real files, with exiftool's values as the reference,
// and on small CRW files and tag sets built in memory, where the expected numbers stand in tables.
// For the CIFF tree, the library's heaps and exiftool's verbose listing are both turned into the
// same directory structure and then into one sorted text, so the comparison does not depend on
// entry order. The later groups cover the conversion to TIFF tags, signature and validity checks,
// and copying. The real-file tests depend on files and tools being present; the others need
// neither.
std::string RawFile(const std::string& name) { return mntest::RawTestDataDir() + "/" + name; }

// The storage ends with this call while the tests go on using the container, so the getters have
// to work from what Read took over.
int16_t ReadCanon(VekZTiffExifCanon* e, const Bytes& file) {
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  return e->Read(&storage);
}

// A directory tree as text: each heap's entries sorted by (code AND 0x3FFF, size), each
// entry "code:size" followed by its sub-heap in braces.
struct Dir {
  // A null second member marks a plain entry; otherwise it owns the sub-heap.
  std::vector<std::pair<std::string, std::unique_ptr<Dir>>> entries;
};
// A sub-heap is written into its entry's text before sorting, so two entries with the same code
// and size but different contents still get a fixed order. An entry 080a of 6 bytes beside an
// empty heap 300a of 10 bytes gives "080a:6;300a:10{};".
std::string Canonical(const Dir& d) {
  std::vector<std::string> items;
  for (const auto& [entry, sub] : d.entries) items.push_back(entry + (sub ? "{" + Canonical(*sub) + "}" : ""));
  std::sort(items.begin(), items.end());
  std::string s;
  for (const std::string& i : items) s += i + ";";
  return s;
}
// Drops the top two bits of the code, so 0x5029 with 8 bytes becomes "1029:8". Both tree builders
// use this function, which keeps their texts comparable.
std::string EntryText(uint16_t code, uint32_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%u", code & 0x3FFF, size);
  return text;
}
// Walks the heaps recursively; an entry without a sub-heap gets a null pointer and is printed
// without braces.
std::unique_ptr<Dir> FromHeap(const VekZCiffIFD& heap) {
  auto d = std::make_unique<Dir>();
  for (int32_t i = 0; i < heap.GetTagCount(); ++i) {
    const VekZCiffTag* t = heap.GetTagPtr(i);
    d->entries.emplace_back(EntryText(t->GetCode(), t->GetSize()), t->GetSubIFD() ? FromHeap(*t->GetSubIFD()) : nullptr);
  }
  return d;
}
// exiftool -v2: "+ [CIFF directory with N entries]" opens the heap of the entry above it;
// "- Tag 0xNNNN (N bytes" lines are its entries; BinaryData blocks are skipped.
std::unique_ptr<Dir> FromExiftool(const std::string& text) {
  auto root = std::make_unique<Dir>();
  // The heap whose entry lines appear at a given depth. Null marks a block whose lines are to be
  // passed over.
  std::map<int, Dir*> dirAt;
  // The newest entry at a given depth, to which a following directory line attaches its sub-heap.
  // The pointer goes into a vector that may move its elements when it grows, so it is set again
  // after each append. The Dir objects themselves stay in place, being held by unique_ptr.
  std::map<int, std::pair<std::string, std::unique_ptr<Dir>>*> lastAt;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    int depth = 0;
    // Counts the bars before the text: "  | | - Tag" gives depth 2. Spaces between the bars are
    // skipped as well.
    while (line.compare(at, 2, "| ") == 0) {
      ++depth;
      at += 2;
      at = line.find_first_not_of(' ', at);
      // A line made of bars alone has no text left. Leaving here keeps the index from being used,
      // and the test after the loop drops the line.
      if (at == std::string::npos) break;
      if (line[at] != '|') break;
    }
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at);
    if (rest.rfind("+ [CIFF directory", 0) == 0) {
      Dir* d = nullptr;
      // The directory at depth 0 has no entry above it, so it is the root; deeper ones become the
      // sub-heap of the last entry.
      if (depth == 0) {
        d = root.get();
      } else if (lastAt[depth]) {
        lastAt[depth]->second = std::make_unique<Dir>();
        d = lastAt[depth]->second.get();
      }
      // Entries of the opened heap are printed one bar deeper than its heading.
      dirAt[depth + 1] = d;
    } else if (rest.rfind("+ [", 0) == 0) {
      // Entry lines below such a block then find a null heap and are ignored.
      dirAt[depth + 1] = nullptr;
    } else if (rest.rfind("- Tag 0x", 0) == 0 && dirAt[depth]) {
      // Position 6 is where "0x" starts in "- Tag 0xNNNN", and six characters cover the prefix and
      // four digits. The size follows the bracket, where stoul stops at the first character that
      // is not a digit.
      const unsigned code = std::stoul(rest.substr(6, 6), nullptr, 16);
      const unsigned size = std::stoul(rest.substr(rest.find('(') + 1));
      dirAt[depth]->entries.emplace_back(EntryText(static_cast<uint16_t>(code), size), nullptr);
      lastAt[depth] = &dirAt[depth]->entries.back();
    }
  }
  return root;
}

}  // namespace

TEST(CanonRealFiles, Cr2GettersEqualExiftool) {
  const std::string path = RawFile("cr2-canon-eos-350d-stripped.cr2");
  TAVRIN_REQUIRE_FILE(path);
  TAVRIN_REQUIRE_TOOLS("exiftool");
  const Bytes file = tavrintest::ReadFileBytes(path);
  auto values = mntest::ExiftoolValues(path);
  VekZTiffExifCanon e;
  ASSERT_EQ(0, ReadCanon(&e, file));
  EXPECT_FALSE(e.IsCRW());
  _VEKCIFF_CAMERA_INFO info;
  ASSERT_EQ(0, e.GetCameraInfo(&info));
  EXPECT_EQ(values["Canon/CanonModelID"], std::to_string(info.value[0]));
  EXPECT_EQ(values["Canon/SensorWidth"], std::to_string(e.GetRawImageWidth()));
  EXPECT_EQ(values["Canon/SensorHeight"], std::to_string(e.GetRawImageHeight()));
  EXPECT_EQ(values["Canon/CanonImageType"], std::string(e.GetMakerNoteModel()));
  int32_t space = 0;
  ASSERT_EQ(0, e.GetColorSpace(&space));
  EXPECT_EQ(values["ExifIFD/ColorSpace"], std::to_string(space));
  EXPECT_EQ(values["IFD3/StripOffsets"], std::to_string(e.GetRawImageOffset()));
  // Fixed numbers beside the tool's values, so the test does not rest on exiftool alone.
  EXPECT_EQ(3516, e.GetRawImageWidth());
  EXPECT_EQ(2328, e.GetRawImageHeight());
  // Its raw strip is cut.
  VekZTiffExifCanon check;
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  int32_t length = -1;
  EXPECT_EQ(-2, check.IsValidCR2(&storage, &length));
  // A refused file leaves the caller's length as it was.
  EXPECT_EQ(-1, length);
}

TEST(CanonRealFiles, CrwTreeRecordsAndConversionEqualExiftool) {
  const std::string path = RawFile("crw-canon-eos-300d-stripped.crw");
  TAVRIN_REQUIRE_FILE(path);
  TAVRIN_REQUIRE_TOOLS("exiftool");
  const Bytes file = tavrintest::ReadFileBytes(path);
  std::string verbose;
  ASSERT_TRUE(mntest::RunCommand("exiftool -v2 '" + path + "'", &verbose));
  auto values = mntest::ExiftoolValues(path);

  VekZCRW crw;
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  ASSERT_EQ(0, crw.Read(&storage));
  const std::string ours = Canonical(*FromHeap(crw.GetRootIFD()));
  EXPECT_EQ(Canonical(*FromExiftool(verbose)), ours);
  // Keeps the comparison from passing on two empty or flat trees: heap 0x300A with its 6142 bytes
  // must have been entered.
  EXPECT_NE(std::string::npos, ours.find("300a:6142{"));

  // The text is copied at once because setenv may change what getenv's pointer refers to. The
  // pointer itself is later used just to tell an unset variable from a set one.
  const char* saved = std::getenv("TZ");
  const std::string savedTZ = saved ? saved : "";
  // POSIX counts these offsets westward, so "UTC-12" is twelve hours ahead of UTC and "UTC+12"
  // twelve behind. A conversion that used local time would give two different capture times.
  for (const char* zone : {"UTC-12", "UTC+12"}) {
    setenv("TZ", zone, 1);
    // Makes the C library take up the changed variable before the file is converted.
    tzset();
    VekZTiffExifCanon e;
    ASSERT_EQ(0, ReadCanon(&e, file)) << zone;
    ASSERT_TRUE(e.IsCRW());
    VekZString text;
    ASSERT_EQ(0, e.GetMake(&text, 0));
    EXPECT_EQ(values["CanonRaw/Make"], std::string(text));
    VekZTiffExifTag tag;
    ASSERT_EQ(0, e.SearchTag(&tag, 0, 272, nullptr));
    ASSERT_EQ(0, tag.GetASCII(&text));
    EXPECT_EQ(values["CanonRaw/Model"], std::string(text));
    int32_t v = 0;
    ASSERT_EQ(0, e.SearchSingleValue(&v, 0, 256));
    EXPECT_EQ(values["CanonRaw/ImageWidth"], std::to_string(v));
    ASSERT_EQ(0, e.SearchSingleValue(&v, 0, 257));
    EXPECT_EQ(values["CanonRaw/ImageHeight"], std::to_string(v));
    ASSERT_EQ(0, e.SearchSingleValue(&v, 0, 258));
    EXPECT_EQ(values["CanonRaw/ComponentBitDepth"], std::to_string(v));
    EXPECT_EQ("0", values["CanonRaw/Rotation"]);
    ASSERT_EQ(0, e.SearchSingleValue(&v, 0, 274));
    // CIFF stores an angle, and TIFF orientation stores a code: 0 degrees becomes 1.
    EXPECT_EQ(1, v);
    _VEKCIFF_CAMERA_INFO info;
    ASSERT_EQ(0, e.GetCameraInfo(&info));
    EXPECT_EQ(0x80000170u, info.value[0]);
    EXPECT_EQ(values["CanonRaw/CanonModelID"], std::to_string(info.value[0]));
    for (uint16_t number : {36867, 36868}) {
      ASSERT_EQ(0, e.SearchExifTag(&tag, 0, number, nullptr)) << number;
      ASSERT_EQ(0, tag.GetASCII(&text));
      EXPECT_EQ("2003:11:10 17:39:26", std::string(text)) << zone;
      EXPECT_EQ(values["CanonRaw/DateTimeOriginal"], std::string(text)) << zone;
    }
    // The container and the bare CRW reader must agree on where the raw data starts.
    EXPECT_EQ(e.GetRawImageOffset(), crw.GetRawImageOffset());
    int32_t space = 0;
    ASSERT_EQ(0, e.GetColorSpace(&space));
    EXPECT_EQ(values["CanonRaw/ColorSpace"], std::to_string(space));
  }
  if (saved)
    setenv("TZ", savedTZ.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(CanonRealFiles, PowerShotHeaderAndOtherMakersFiles) {
  const std::string s40 = RawFile("crw-canon-powershot-s40-stripped.crw");
  const std::string nef = RawFile("nef-nikon-d70-stripped.nef");
  TAVRIN_REQUIRE_FILE(s40);
  TAVRIN_REQUIRE_FILE(nef);
  // Bytes 14 and 15 are zero: a CIFF file, but not the CRW signature the container takes.
  const Bytes file = tavrintest::ReadFileBytes(s40);
  VekZCRW crw;
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  // The bare CIFF reader accepts this header; the stricter signature test below belongs to the
  // container.
  EXPECT_EQ(0, crw.Read(&storage));
  EXPECT_STREQ("Canon", crw.GetMake());
  VekZBuffer<uint8_t> first;
  first.Alloc(16);
  std::memcpy(first.GetPtr(), file.data(), 16);
  EXPECT_EQ(-1, VekZTiffExifCanon::PreCheckCRW(first));
  VekZTiffExifCanon e;
  // The status is left open here; what counts is that the file was not taken for a CRW.
  ReadCanon(&e, file);
  EXPECT_FALSE(e.IsCRW());
  // A Nikon maker note taken for a bare IFD does not fit: the file reads without one.
  VekZTiffExifCanon n;
  ASSERT_EQ(0, ReadCanon(&n, tavrintest::ReadFileBytes(nef)));
  EXPECT_EQ(0, n.GetMakerNoteTagCount());
  EXPECT_FALSE(n.IsCRW());
}

// Derived TIFF and JPEG containers keep the maker note through writing and reading.
TEST(CanonRealFiles, DerivedContainersKeepTheMakerNote) {
  const std::string path = RawFile("cr2-canon-eos-350d-stripped.cr2");
  TAVRIN_REQUIRE_FILE(path);
  VekZTiffExifCanon source;
  ASSERT_EQ(0, ReadCanon(&source, tavrintest::ReadFileBytes(path)));
  // A maker note with more than 20 tags makes the later tag comparison meaningful; two empty notes
  // would match as well.
  ASSERT_GT(source.GetMakerNoteTagCount(), 20);
  for (bool tiff : {true, false}) {
    std::unique_ptr<VekZTiffExif> copy(
        tiff ? source.DupForTIFF(64, 48, 8, 3, nullptr, nullptr, 72, 72, 0, 0, nullptr, 0, 1, 0, 0x0221, 0, nullptr)
             : source.DupForJPEG(64, 48, 72, 72, 0, 0, nullptr, 0, 1, 0, 1, 0x0221, nullptr));
    ASSERT_TRUE(copy);
    // Both functions return the base class, so the type number is checked before the cast to the
    // Canon class.
    ASSERT_EQ(80, copy->GetObjectType());
    auto* out = static_cast<VekZTiffExifCanon*>(copy.get());
    // A TIFF's picture strip (64 x 48 x 3 bytes) lies behind the structure.
    const Bytes file = mntest::WriteDerived(out, tiff);
    ASSERT_FALSE(file.empty()) << tiff;
    VekZTiffExifCanon back;
    ASSERT_EQ(0, ReadCanon(&back, file)) << tiff;
    mntest::ExpectSameMakerNoteTags(*out, back, tiff ? "TIFF" : "JPEG");
    EXPECT_EQ(source.GetCameraID(), back.GetCameraID());
    if (tiff) {
      const std::string written = mntest::TempDir("canon") + "/derived.tif";
      Bytes padded = file;
      // Adds the 9216 zero bytes of the picture strip, so that the strip the structure describes
      // exists in the file given to exiftool.
      padded.resize(padded.size() + 64 * 48 * 3, 0);
      tavrintest::WriteFileBytes(written, padded);
      TAVRIN_REQUIRE_TOOLS("exiftool");
      std::string out2;
      mntest::RunCommand("exiftool -validate -warning -error -a '" + written + "' 2>&1", &out2);
      // Just complaints about the maker note and errors count; other warnings are let through.
      EXPECT_EQ(std::string::npos, out2.find("MakerNote")) << out2;
      EXPECT_EQ(std::string::npos, out2.find("Error")) << out2;
      std::string model;
      mntest::RunCommand("exiftool -s -s -s -CanonModelID -n '" + written + "'", &model);
      // With three -s options exiftool prints the bare value and a line break, and -n keeps it
      // numeric.
      EXPECT_EQ(std::to_string(source.GetCameraID()) + "\n", model);
    }
  }
}

TEST(Canon, WhiteBalanceIndexRows) {
  // The row depends on the model as well as the index: index 9 gives row 8 for 0x80000168 but row
  // 2 for 0x80000213. -1 means no row. Neighbouring pairs mark the last accepted index, such as 12
  // and 13 for 0x80000174, while 0x01370000 passes even 500 through unchanged and still refuses
  // -1.
  struct Row {
    int16_t index;
    uint32_t model;
    int32_t row;
  } rows[] = {
      {9, 0x80000168, 8},   {7, 0x80000168, -1},  {15, 0x01100000, -1}, {14, 0x01100000, 3},
      {0, 0x01110000, 8},   {17, 0x01400000, 8},  {18, 0x01400000, -1}, {6, 0x80000169, 15},
      {9, 0x80000213, 2},   {12, 0x80000174, 26}, {13, 0x80000174, -1}, {8, 0x80000175, 3},
      {500, 0x01370000, 500}, {6, 0x01140000, 6}, {7, 0x01140000, -1},  {7, 0x01668000, 7},
      {8, 0x01668000, -1},  {-1, 0x01370000, -1}, {0, 0x80000170, -1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.row, VekZTiffExifCanon::CnvWBIndex(r.index, r.model)) << r.index << " " << std::hex << r.model;
}

TEST(Canon, StepsOf32To72) {
  // Whole steps scale by 72/32: 160 is 5 times 32 and gives 5 times 72, 360. The rest is not
  // scaled evenly: 12 gives 24 and 20 gives 48, thirds of 72, where plain scaling would give 27
  // and 45. The other rests land on multiples of 9, such as 7 to 18. Signs are mirrored, so -44,
  // or -(32 + 12), gives -(72 + 24) = -96.
  struct Row {
    int32_t in, out;
  } rows[] = {{160, 360}, {-44, -96}, {31, 72}, {12, 24}, {20, 48}, {0, 0}, {1, 0}, {2, 9},
              {7, 18}, {14, 36}, {23, 54}, {26, 63}, {-31, -72}, {64, 144}};
  for (const Row& r : rows) EXPECT_EQ(r.out, VekZTiffExifCanon::ConvR32toR72(r.in)) << r.in;
}

namespace {
// A CRW with the records the conversion reads.
Bytes ConversionCrw(int16_t e1, int16_t e3, int16_t program, uint32_t rotation, uint16_t unit, uint16_t focal,
                    int16_t d18, int16_t d19, uint32_t seconds) {
  std::vector<uint32_t> exposure(33, 0);
  // The numbered arguments go one place behind their number: e1 to 2, e3 to 4, d18 to 19 and d19
  // to 20. The cast to 16 bits keeps the bit pattern of a negative value without spreading its
  // sign over the 32-bit element.
  exposure[2] = static_cast<uint16_t>(e1);
  exposure[4] = static_cast<uint16_t>(e3);
  exposure[19] = static_cast<uint16_t>(d18);
  exposure[20] = static_cast<uint16_t>(d19);
  std::vector<uint32_t> shot(47, 0);
  shot[20] = static_cast<uint16_t>(program);
  Bytes ex, sh;
  for (uint32_t v : exposure) cifftest::Put16(&ex, v, false);
  for (uint32_t v : shot) cifftest::Put16(&sh, v, false);
  Bytes mm = cifftest::Text("Canon");
  mm.push_back(0);
  // The records sit together in heap 0x300A. Record 0x180E with the capture time must be present
  // even when the seconds are 0, because a CRW without it fails to read.
  Entry props{0x300A, {}, {}};
  props.sub = {Entry{0x080A, mm, {}},
               Entry{0x102A, ex, {}},
               Entry{0x102D, sh, {}},
               Entry{0x5029, U16s({unit, focal, 0, 0}), {}},
               Entry{0x1810, U32s({3072, 2048, 0, rotation, 12, 36, 1}), {}},
               Entry{0x180E, U32s({seconds, 0, 0}), {}}};
  return cifftest::Crw({props});
}
}  // namespace

TEST(Canon, CrwConversionRules) {
  struct Row {
    // 32 steps of e1 double the ISO value: 128, 160 and 192 give 50, 100 and 200. The result ends
    // at 65535, as the 32767 row shows. For the aperture, e3 = 160 gives 357/72 and not the 360 of
    // the plain step conversion, while 96 gives 216/72.
    int16_t e1, e3, program;
    // Angles 0, 90 and 270 become orientations 1, 6 and 8; an angle without a code, such as 45,
    // gives 65535.
    uint32_t rotation;
    // With unit 2 the focal length is written over 32, so 1600 becomes 1600/32. With unit 0 the
    // denominator is 1.
    uint16_t unit, focal;
    // The distance is the smaller of the two values in hundredths: 300 and 250 give 250/100, 5 and
    // 9 give 5/100. When d18 is 0 no tag is written, even with d19 at 250.
    int16_t d18, d19;
    uint16_t iso, exposureProgram, orientation;
    uint32_t aperture, focalNum, focalDen;
    int32_t distance;  // -1: no tag
  } rows[] = {
      {160, 160, 3, 0, 2, 1600, 0, 250, 100, 3, 1, 357, 1600, 32, -1},
      {128, 96, -1, 90, 0, 50, 300, 250, 50, 0, 6, 216, 50, 1, 250},
      {192, 0, 6, 45, 2, 64, 0, 0, 200, 0, 65535, 0, 64, 32, -1},
      {100, 0, 0, 270, 0, 1, 5, 9, 25, 2, 8, 0, 1, 1, 5},
      {32767, 0, 0, 0, 0, 1, 0, 0, 65535, 2, 1, 0, 1, 1, -1},
  };
  for (const Row& r : rows) {
    VekZTiffExifCanon e;
    ASSERT_EQ(0, ReadCanon(&e, ConversionCrw(r.e1, r.e3, r.program, r.rotation, r.unit, r.focal, r.d18, r.d19, 0)));
    int32_t v = 0;
    ASSERT_EQ(0, e.SearchExifSingleValue(&v, 0, 34855));
    EXPECT_EQ(r.iso, v) << r.e1;
    ASSERT_EQ(0, e.SearchExifSingleValue(&v, 0, 34850));
    EXPECT_EQ(r.exposureProgram, v) << r.program;
    ASSERT_EQ(0, e.SearchSingleValue(&v, 0, 274));
    EXPECT_EQ(r.orientation, v) << r.rotation;
    VekZTiffExifTag tag;
    VekZBuffer<VekZTiffExifRational> q;
    ASSERT_EQ(0, e.SearchExifTag(&tag, 0, 37378, nullptr));
    ASSERT_EQ(0, tag.GetRATIONAL(&q));
    EXPECT_EQ(r.aperture, q[0].numerator);
    EXPECT_EQ(72u, q[0].denominator);
    ASSERT_EQ(0, e.SearchExifTag(&tag, 0, 37386, nullptr));
    ASSERT_EQ(0, tag.GetRATIONAL(&q));
    EXPECT_EQ(r.focalNum, q[0].numerator);
    EXPECT_EQ(r.focalDen, q[0].denominator);
    if (r.distance < 0) {
      EXPECT_NE(0, e.SearchExifTag(&tag, 0, 37382, nullptr));
    } else {
      ASSERT_EQ(0, e.SearchExifTag(&tag, 0, 37382, nullptr));
      ASSERT_EQ(0, tag.GetRATIONAL(&q));
      EXPECT_EQ(static_cast<uint32_t>(r.distance), q[0].numerator);
      EXPECT_EQ(100u, q[0].denominator);
    }
    VekZString text;
    ASSERT_EQ(0, e.SearchTag(&tag, 0, 306, nullptr));
    ASSERT_EQ(0, tag.GetASCII(&text));
    // The rows pass 0 seconds, so the date must be the start of Unix time.
    EXPECT_STREQ("1970:01:01 00:00:00", text);
  }
}

TEST(Canon, Cr2WhiteBalanceNeedsMoreThanStartPlus140Values) {
  for (auto [count, status] : {std::pair<int, int16_t>{203, -1}, {204, 0}}) {
    VekZTiffExifCanon e;
    std::vector<uint16_t> values(static_cast<size_t>(count));
    // Each value equals its own position, so the numbers found in the rows tell from where they
    // were read.
    for (int i = 0; i < count; ++i) values[size_t(i)] = static_cast<uint16_t>(i);
    ASSERT_EQ(0, e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x4001, values), 0));
    // Names the camera as 0x80000169, for which the rows are expected to start at value 63.
    ASSERT_EQ(0, e.InsertOrReplaceMakerNoteTag(mntest::LongTag(0x0010, 0x80000169), 0));
    VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM_CR2> rows;
    EXPECT_EQ(status, e.GetWBParam(&rows)) << count;
    if (status == 0) {
      ASSERT_EQ(28, rows.GetCount());
      EXPECT_EQ(63, rows[0].value[0]);
      // Five values per row put the last one read at 63 + 135 + 4 = 202. The limit lies further
      // on: 63 + 140 = 203 values are refused and 204 accepted.
      EXPECT_EQ(63 + 5 * 27 + 4, rows[27].value[4]);
    }
  }
}

TEST(Canon, MakerNoteGetters) {
  VekZTiffExifCanon e;
  // Without tags, the two offset getters report absence differently: the smallest 32-bit number
  // here, -1 for the raw image.
  EXPECT_EQ(static_cast<int32_t>(0x80000000u), e.GetRawLosslessJpegOffset());
  EXPECT_EQ(-1, e.GetRawImageOffset());
  ASSERT_EQ(0, e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x0004, {9}), 0));
  _VEKCIFF_EXPOSURE_INFO exposure;
  // Fills the structure with 5 beforehand, so the zeros below must come from the getter. A tag
  // with a single value still counts as success, but none of it is handed out.
  std::fill(std::begin(exposure.value), std::end(exposure.value), int16_t{5});
  ASSERT_EQ(0, e.GetExposureInfo(&exposure));
  for (int16_t v : exposure.value) EXPECT_EQ(0, v);
  // A failed camera-information look-up is remembered.
  EXPECT_EQ(-1, e.GetCameraInfo(nullptr));
  ASSERT_EQ(0, e.InsertOrReplaceMakerNoteTag(mntest::LongTag(0x0010, 0x80000169), 0));
  EXPECT_EQ(-1, e.GetCameraInfo(nullptr));
  // The model tag is present by now, yet the ID stays 0. Code that needs the ID must therefore
  // insert the tag before the first look-up.
  EXPECT_EQ(0u, e.GetCameraID());
  // The copy keeps that memory too.
  VekZTiffExifCanon copy(e);
  EXPECT_EQ(-1, copy.GetCameraInfo(nullptr));
  ASSERT_EQ(0, e.InsertOrReplaceMakerNoteTag(mntest::LongTag(0x0081, 1234), 0));
  ASSERT_EQ(0, e.InsertOrReplaceMakerNoteTag(mntest::LongTag(0x0082, 777), 0));
  // The offset getters do find tags added after an earlier miss, unlike the camera information.
  // Tag 0x0081 answers for both the lossless JPEG and the raw image.
  EXPECT_EQ(1234, e.GetRawLosslessJpegOffset());
  EXPECT_EQ(1234, e.GetRawImageOffset());
  EXPECT_EQ(777, e.GetScreennailJpegOffset());
}

TEST(Canon, FirstBytesChecks) {
  auto buffer = [](const Bytes& b) {
    VekZBuffer<uint8_t> v;
    v.Alloc(int32_t(b.size()));
    std::memcpy(v.GetPtr(), b.data(), b.size());
    return v;
  };
  const Bytes cr2 = {'I', 'I', 0x2A, 0, 0x10, 0, 0, 0, 'C', 'R'};
  EXPECT_EQ(0, VekZTiffExifCanon::PreCheckCR2(buffer(cr2)));
  // The signature runs through the tenth byte, so nine bytes are too few.
  EXPECT_EQ(-1, VekZTiffExifCanon::PreCheckCR2(buffer(Bytes(cr2.begin(), cr2.begin() + 9))));
  const Bytes crw = cifftest::Crw({Entry{0x0810, cifftest::Text("ab"), {}}});
  EXPECT_EQ(0, VekZTiffExifCanon::PreCheckCRW(buffer(Bytes(crw.begin(), crw.begin() + 16))));
  // All 16 bytes are needed; a buffer one shorter is refused.
  EXPECT_EQ(-1, VekZTiffExifCanon::PreCheckCRW(buffer(Bytes(crw.begin(), crw.begin() + 15))));
  // A big-endian CRW does not match the signature and is handed to the TIFF reader.
  const Bytes big = cifftest::Crw({Entry{0x0810, cifftest::Text("ab"), {}}}, true);
  EXPECT_EQ(-1, VekZTiffExifCanon::PreCheckCRW(buffer(Bytes(big.begin(), big.begin() + 16))));
  VekZTiffExifCanon e;
  ReadCanon(&e, big);
  EXPECT_FALSE(e.IsCRW());
  // The 12-character name may start at byte 499 of 512 at the latest. At 500 it still fits but
  // ends flush with the buffer, and that is refused. A buffer of 511 bytes fails wherever the name
  // stands.
  struct Row {
    size_t size;
    size_t at;
    int16_t status;
  } rows[] = {{512, 499, 0}, {512, 500, -1}, {512, 4, 0}, {511, 100, -1}};
  for (const Row& r : rows) {
    Bytes b(r.size, 0);
    // Two M, a zero and an asterisk, which is 42, form a big-endian TIFF header.
    b[0] = b[1] = 'M';
    b[3] = '*';
    const std::string text = "Canon EOS-1D";
    if (r.at + text.size() <= r.size) std::memcpy(&b[r.at], text.data(), text.size());
    EXPECT_EQ(r.status, VekZTiffExifCanon::PreCheckCanonRawTIFF(buffer(b))) << r.size << " " << r.at;
  }
}

namespace {
// A CRW the validity check accepts: the full-size JPEG first, the raw data, the records.
Bytes ValidCrw(const Bytes& jpeg, const std::string& make = "Canon", size_t raw = 64, bool withJpeg = true) {
  std::vector<Entry> root;
  if (withJpeg) root.push_back(Entry{0x2007, jpeg, {}});
  root.push_back(Entry{0x2005, Bytes(raw, 0x55), {}});
  root.push_back(cifftest::CameraRecords(make));
  return cifftest::Crw(root);
}
// Passes the caller's length straight through, so a test can see whether a refused file left it
// alone.
int16_t CheckCrw(const Bytes& file, int32_t* length) {
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekZTiffExifCanon e;
  return e.IsValidCRW(&storage, length);
}
}  // namespace

TEST(Canon, CrwValidityCheck) {
  const Bytes large = cifftest::FakeJpeg(640, 480);
  {
    const Bytes file = ValidCrw(large);
    int32_t length = 0;
    ASSERT_EQ(0, CheckCrw(file, &length));
    EXPECT_EQ(int32_t(file.size()), length);
    Bytes foreign = file;
    foreign.resize(file.size() + 1000, 0x5A);
    length = 0;
    EXPECT_EQ(0, CheckCrw(foreign, &length));
    // The reported length is that of the CRW itself, without the 1000 bytes added behind it.
    EXPECT_EQ(int32_t(file.size()), length);
  }
  struct Case {
    const char* what;
    Bytes file;
    int16_t status;
  };
  // One extra byte leaves the JPEG end marker within the last three bytes and the file is
  // accepted. A second one pushes the marker's first byte out of that range, and the file is
  // refused.
  Bytes tailOne = large;
  tailOne.push_back(0x00);
  Bytes tailTwo = large;
  tailTwo.push_back(0x00);
  tailTwo.push_back(0x00);
  std::vector<Case> cases = {
      {"only a 160 x 120 JPEG", ValidCrw(cifftest::FakeJpeg(160, 120)), 0},
      {"no JPEG", ValidCrw(large, "Canon", 64, false), -1},
      {"JPEG end and one byte", ValidCrw(tailOne), 0},
      {"no JPEG end in the last three bytes", ValidCrw(tailTwo), -1},
      {"CANON", ValidCrw(large, "CANON"), 0},
      {"Nikon", ValidCrw(large, "Nikon"), -1},
  };
  {
    // A table candidate inside the raw data whose pointer matches but that lists 0x1031.
    Bytes file = ValidCrw(large, "Canon", 200);
    VekZCRW crw;
    VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_EQ(0, crw.Read(&storage));
    // Rounded down to an even position. The 36 bytes written from here end at most 56 bytes into
    // the 200 bytes of raw data, so the real tables stay untouched.
    const size_t at = static_cast<size_t>(crw.GetRawImageOffset() + 20) & ~size_t{1};
    // A count of 3 followed by three entries of five 16-bit words each: the code, two words of
    // size and two of offset.
    Bytes fake = U16s({3, 0x2005, 0, 0, 0, 0, 0x1031, 0, 0, 0, 0, 0x2007, 0, 0, 0, 0});
    // Heap offsets count from the end of the file header, so this points back at the start of the
    // false table, as a genuine one would.
    const Bytes pointer = U32s({static_cast<uint32_t>(at - cifftest::kHeaderLength)});
    fake.insert(fake.end(), pointer.begin(), pointer.end());
    std::copy(fake.begin(), fake.end(), file.begin() + static_cast<long>(at));
    // The file is refused as a whole although its real root table is intact, so the scan does not
    // pass over such a candidate.
    cases.push_back({"candidate listing 0x1031", file, -1});
  }
  for (const Case& c : cases) {
    int32_t length = -5;
    EXPECT_EQ(c.status, CheckCrw(c.file, &length)) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(int32_t(c.file.size()), length) << c.what;
    } else {
      EXPECT_EQ(-5, length) << c.what;
    }
  }
}

TEST(Canon, CrwValidityCheckScansTwentyMebibytesOnly) {
  // 30,000,000 bytes whose root table lies behind byte 20,971,520.
  const Bytes file = ValidCrw(cifftest::FakeJpeg(640, 480), "Canon", 30000000 - 2000);
  ASSERT_GT(file.size(), 29000000u);
  int32_t length = 0;
  EXPECT_EQ(-1, CheckCrw(file, &length));
  VekZCRW crw;
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  // The plain reader still finds the root table, which shows that the refusal above comes from the
  // scan limit and not from a broken file.
  EXPECT_EQ(0, crw.Read(&storage));
}

// The dump: the container's own, then the CIFF tree of a CRW file; a null name table restores
// Canon's own.
TEST(Canon, DumpAndNameTable) {
  VekZTiffExifCanon e;
  // Without a capture time the conversion, and with it the read, fails.
  EXPECT_EQ(-1, ReadCanon(&e, ValidCrw(cifftest::FakeJpeg(640, 480))));
  EXPECT_FALSE(e.IsCRW());
  // The same object is read again after its failure, so a failed read must not block a later one.
  ASSERT_EQ(0, ReadCanon(&e, ConversionCrw(160, 160, 3, 0, 2, 1600, 0, 0, 0)));
  std::string dump;
  // The text arrives through a plain callback, so the target string travels as the context pointer
  // and the pieces are appended to it.
  ASSERT_EQ(0, e.Dump([](const char* text, void* context) { *static_cast<std::string*>(context) += text; }, &dump));
  // The text must match the library's output letter for letter, spelling included.
  const size_t tree = dump.find("Indean = Little\nIFD (Tag Count = 1)\n");
  ASSERT_NE(std::string::npos, tree);
  // The search starts at the tree, so a match in the container's own dump before it does not
  // count.
  EXPECT_NE(std::string::npos, dump.find("SUB-IFD: ImageProperties", tree));
  EXPECT_EQ(VekZTiffExifCanon::s_TagStringTbl, e.GetMakerNoteTagDumpStringTbl());
  // The container hands back this very address, so it keeps the pointer and the table has to
  // outlive its use; static takes care of that.
  static const VekZTiffExifTypeDefine::_TAG_STRING_TBL other[] = {{1, "x"}, {0, ""}};
  e.SetMakerNoteTagDumpStringTbl(other);
  EXPECT_EQ(other, e.GetMakerNoteTagDumpStringTbl());
  e.SetMakerNoteTagDumpStringTbl(nullptr);
  EXPECT_EQ(VekZTiffExifCanon::s_TagStringTbl, e.GetMakerNoteTagDumpStringTbl());
  // Copies hold their own tree.
  std::unique_ptr<VekZTiffExif> copy(e.Dup());
  auto* c = static_cast<VekZTiffExifCanon*>(copy.get());
  ASSERT_TRUE(c->IsCRW());
  // Addresses are compared here and not contents: equal ones would mean that both objects share
  // one tree.
  EXPECT_NE(e.GetCRW().PeekContents(), c->GetCRW().PeekContents());
  EXPECT_EQ(e.GetRawImageOffset(), c->GetRawImageOffset());
  VekZTiffExifCanon assigned;
  // Assigns from the copy and not from the original, so the tree has to survive two steps.
  assigned = *c;
  EXPECT_TRUE(assigned.IsCRW());
  EXPECT_EQ(e.GetCameraID(), assigned.GetCameraID());
}
