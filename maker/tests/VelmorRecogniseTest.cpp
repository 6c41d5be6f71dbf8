// Recognising the maker's raw files and DNG files: files of the project's generators, copies
// changed by exiftool and tiffcp, and small hand-made TIFF structures for the directory
// helpers' edge cases.
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolders.h"
#include "VekE.h"
#include "VekEVelmor.h"
#include "VekZFile.h"
#include "VekZStorage.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"

namespace {

bool RecogniseRun(const std::string& command) {
  return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

std::string RecogniseGenerator(const char* script, const std::string& out, const std::string& arguments) {
  return "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/" + script + "' --out '" + out +
         "' " + arguments;
}

// A little-endian TIFF made by hand: IFD0 at 8 with the given entries, then free data.
class HandTiff {
 public:
  HandTiff() : m_Bytes{'I', 'I', 42, 0, 8, 0, 0, 0} {}
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Writes IFD0 at 8 and pads the file to size bytes; returns the offset after the IFD.
  uint32_t SetIFD0(const std::vector<Entry>& entries, uint32_t size) {
    m_Bytes.resize(8);
    Put16(static_cast<uint16_t>(entries.size()));
    for (const Entry& e : entries) {
      Put16(e.tag);
      Put16(e.type);
      Put32(e.count);
      Put32(e.value);
    }
    Put32(0);
    const uint32_t end = static_cast<uint32_t>(m_Bytes.size());
    if (m_Bytes.size() < size) m_Bytes.resize(size, 0);
    return end;
  }
  void Place(uint32_t at, const std::string& bytes) {
    if (m_Bytes.size() < at + bytes.size()) m_Bytes.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), m_Bytes.begin() + at);
  }
  // An Exif IFD at `at` with one maker note of `noteBytes` bytes at noteAt.
  void PlaceExif(uint32_t at, uint32_t noteAt, const std::string& note) {
    std::string ifd;
    auto le16 = [&](uint32_t v) { ifd += char(v & 0xFF), ifd += char((v >> 8) & 0xFF); };
    auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
    le16(1);
    le16(37500);
    le16(7);
    le32(static_cast<uint32_t>(note.size()));
    le32(noteAt);
    le32(0);
    Place(at, ifd);
    Place(noteAt, note);
  }
  std::string Write(const std::string& path) const {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(m_Bytes.data()), m_Bytes.size());
    return path;
  }

 private:
  void Put16(uint16_t v) {
    m_Bytes.push_back(v & 0xFF);
    m_Bytes.push_back(v >> 8);
  }
  void Put32(uint32_t v) {
    Put16(v & 0xFFFF);
    Put16(v >> 16);
  }
  std::vector<uint8_t> m_Bytes;
};

// Files made once per process; `missing` says why when a tool is absent.
struct RecogniseFixtures {
  static RecogniseFixtures& Get() {
    static RecogniseFixtures fixtures;
    return fixtures;
  }
  std::string missing, dir;

 private:
  RecogniseFixtures() {
    // One folder per process: shards of this program run at once.
    dir = std::string(TAVRIN_BINARY_DIR) + "/maker_recognise_fixtures_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    tavrintest::RemoveWhenProcessEnds(dir);
    if (!RecogniseRun("/usr/bin/python3 -c 'import sys'")) {
      missing = "python3 is absent (Debian package python3-minimal)";
    } else if (!RecogniseRun("command -v cjpeg")) {
      missing = "cjpeg is absent (Debian package libjpeg-turbo-progs)";
    } else if (!RecogniseRun("command -v exiftool")) {
      missing = "exiftool is absent (Debian package libimage-exiftool-perl)";
    } else if (!RecogniseRun("command -v tiffcp")) {
      missing = "tiffcp is absent (Debian package libtiff-tools)";
    }
    if (!missing.empty()) return;
    const std::string d = dir + "/";
    bool ok = RecogniseRun(RecogniseGenerator("make_vrw.py", d + "shot.VRW", "")) &&
              RecogniseRun(RecogniseGenerator("make_vrw.py", d + "other.VRW", "--make 'OTHER Camera Works'")) &&
              RecogniseRun(RecogniseGenerator("make_vrw.py", d + "private.dng", "--dng private")) &&
              RecogniseRun(RecogniseGenerator("make_vrw.py", d + "exif.dng", "--dng exif")) &&
              RecogniseRun(RecogniseGenerator("make_vrw.py", d + "damaged.dng", "--dng private --damage-private")) &&
              RecogniseRun(RecogniseGenerator("make_dng.py", d + "plain.dng", "--bits 12")) &&
              RecogniseRun(RecogniseGenerator("make_dng.py", d + "little.dng", "--bits 12 --little"));
    // The raw file's thumbnail as a plain JPEG, its frame as a plain TIFF, then each with the
    // raw file's maker note and Make copied in, and with the maker note's signature changed.
    ok = ok && RecogniseRun("exiftool -b -ThumbnailImage '" + d + "shot.VRW' > '" + d + "plain.jpg'") &&
         RecogniseRun("tiffcp -c none '" + d + "shot.VRW' '" + d + "plain.tif'");
    for (const char* ext : {"jpg", "tif"}) {
      const std::string plain = d + "plain." + ext, noted = d + "noted." + ext;
      ok = ok && RecogniseRun("cp '" + plain + "' '" + noted + "'") &&
           RecogniseRun("exiftool -q -overwrite_original -tagsfromfile '" + d + "shot.VRW' -makernotes -make '" +
                        noted + "'");
    }
    // The noted JPEG begins with its JFIF segment; without it the Exif APP1 comes first.
    ok = ok && RecogniseRun("cp '" + d + "noted.jpg' '" + d + "exif-first.jpg'") &&
         RecogniseRun("exiftool -q -overwrite_original -JFIF:all= '" + d + "exif-first.jpg'");
    if (!ok) missing = "a fixture could not be made in " + dir;
  }
};

// The recognisers' answers for a path.
struct Answers {
  int vrw, dng;
};
Answers Recognise(const std::string& path) {
  tOSXFileSpec spec(path.c_str());
  return {VekEVelmor::IsVRW(&spec), VekEVelmor::IsDNGofVELMOR(&spec)};
}

// A copy of the file with the first "RXQ" turned into another signature.
std::string WithOtherSignature(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = bytes.find("RXQ");
  if (at != std::string::npos) bytes.replace(at, 3, "OLY");
  std::ofstream(to, std::ios::binary) << bytes;
  return to;
}

TEST(VelmorRecognise, FilesOfTheToolsAndGenerators) {
  RecogniseFixtures& f = RecogniseFixtures::Get();
  TAVRIN_REQUIRE_NOTHING_MISSING(f.missing);
  const std::string d = f.dir + "/";
  const struct {
    std::string file;
    Answers expected;
  } cases[] = {
      {d + "shot.VRW", {1, 1}},         // maker note "RXQ", Make "VELMOR ..."
      {d + "other.VRW", {1, 0}},        // another Make
      {d + "private.dng", {0, 1}},      // private data "VELMOR", no Exif maker note
      {d + "damaged.dng", {1, 1}},      // damaged private note still begins "VELMOR"
      {d + "exif.dng", {1, 1}},         // no private data: Make and Exif maker note
      {d + "plain.dng", {0, 0}},        // no Make, no private data
      {d + "little.dng", {0, 0}},
      {d + "plain.jpg", {0, 0}},        // a JPEG without Exif APP1 first
      {d + "noted.jpg", {0, 0}},        // the Exif APP1 is not the first segment
      {d + "exif-first.jpg", {1, 1}},   // exiftool copied the note and the Make in
      {d + "plain.tif", {0, 0}},        // tiffcp keeps no Exif IFD
      {d + "noted.tif", {1, 1}},
      {WithOtherSignature(d + "exif-first.jpg", d + "olympus.jpg"), {0, 1}},
      {WithOtherSignature(d + "noted.tif", d + "olympus.tif"), {0, 1}},
      {d + "missing.VRW", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Answers got = Recognise(c.file);
    EXPECT_EQ(c.expected.vrw, got.vrw);
    EXPECT_EQ(c.expected.dng, got.dng);
  }
}

TEST(VelmorRecognise, CutAndDamagedFiles) {
  RecogniseFixtures& f = RecogniseFixtures::Get();
  TAVRIN_REQUIRE_NOTHING_MISSING(f.missing);
  std::ifstream in(f.dir + "/shot.VRW", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(20), size_t(200)}) {
    SCOPED_TRACE(length);
    const std::string path = f.dir + "/cut.VRW";
    std::ofstream(path, std::ios::binary) << bytes.substr(0, length);
    const Answers got = Recognise(path);
    EXPECT_EQ(0, got.vrw);
    EXPECT_EQ(0, got.dng);
  }
}

class VelmorDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-maker-tiff-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + m_Dir + "'").c_str()); }

  // The helper's answer on IFD0 of the hand-made file.
  static int16_t Helper(const std::string& path, bool maker, uint32_t* offset) {
    tOSXFileSpec spec(path.c_str());
    std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(&spec, 1));
    if (!storage || storage->Open(VekZFile::OPEN_PERM_READ) != 0) return -2;
    return maker ? VekEVelmor::GetOffsetMaker(storage.get(), 0, 8, 0, offset)
                 : VekEVelmor::GetOffsetDNGPrivateData(storage.get(), 0, 8, 0, offset);
  }
  std::string m_Dir;
};

TEST_F(VelmorDirectory, EntryConditions) {
  const struct {
    const char* name;
    HandTiff::Entry entry;
    bool maker;
    int16_t status;
    uint32_t offset;
  } cases[] = {
      {"Make ASCII", {271, 2, 19, 100}, true, 0, 100},
      {"Make of four bytes sits in its entry", {271, 2, 4, 100}, true, 0, 8 + 2 + 12 + 8},
      {"Make count 0", {271, 2, 0, 100}, true, -1, 0},
      {"Make of type BYTE", {271, 1, 19, 100}, true, -1, 0},
      {"private data", {50740, 1, 5, 100}, false, 0, 100},
      {"private data of 4 bytes", {50740, 1, 4, 100}, false, -1, 0},
      {"private data of type UNDEFINED", {50740, 7, 20, 100}, false, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandTiff tiff;
    tiff.SetIFD0({{256, 3, 1, 4}, c.entry}, 128);
    const std::string path = tiff.Write(m_Dir + "/entry.tif");
    uint32_t offset = 0;
    EXPECT_EQ(c.status, Helper(path, c.maker, &offset));
    if (c.status == 0) {
      EXPECT_EQ(c.offset, offset);
    }
  }

  // An empty directory, and one whose entries run past the end of the file.
  HandTiff empty;
  empty.SetIFD0({}, 16);
  uint32_t offset = 0;
  EXPECT_EQ(-1, Helper(empty.Write(m_Dir + "/empty.tif"), true, &offset));
  HandTiff cut;
  cut.SetIFD0({{256, 3, 1, 4}, {271, 2, 19, 100}}, 0);
  const std::string cutPath = cut.Write(m_Dir + "/cut.tif");
  truncate(cutPath.c_str(), 8 + 2 + 12 + 6);
  EXPECT_EQ(-1, Helper(cutPath, true, &offset));
}

TEST_F(VelmorDirectory, MakeThatFitsItsEntryIsReadThere) {
  // A four-byte Make whose bytes, taken as an offset, would point at "VELMOR" elsewhere in
  // the file: the text is the entry's own four bytes, so this is no file of the maker.
  HandTiff tiff;
  const uint32_t exifAt = 64, noteAt = 96;
  tiff.SetIFD0({{271, 2, 4, 0x100}, {34665, 4, 1, exifAt}}, 300);
  tiff.PlaceExif(exifAt, noteAt, std::string("RXQ\0somenote", 12));
  tiff.Place(0x100, "VELMOR Corporation");
  EXPECT_EQ(0, Recognise(tiff.Write(m_Dir + "/inline.tif")).dng);

  // The same structure with the Make stored at its offset is one.
  tiff.SetIFD0({{271, 2, 19, 0x100}, {34665, 4, 1, exifAt}}, 300);
  tiff.PlaceExif(exifAt, noteAt, std::string("RXQ\0somenote", 12));
  tiff.Place(0x100, "VELMOR Corporation");
  const Answers answers = Recognise(tiff.Write(m_Dir + "/offset.tif"));
  EXPECT_EQ(1, answers.dng);
  EXPECT_EQ(1, answers.vrw);
}

}  // namespace
