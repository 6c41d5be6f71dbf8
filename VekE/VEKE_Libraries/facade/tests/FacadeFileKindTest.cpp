// Enable flags, the raw and group tests of kinds, the content test of files made by the
// project's generators, exiftool and tiffcp, and the list of accepted extensions.
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FacadeTestSupport.h"
#include "TestFolders.h"
#include "VekYPathSpec.h"
#include "VekZFile.h"
#include "VekZTiffExifCanon.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifIFD.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// Replaces the header of the camera maker's maker note ("RXQ", a zero byte and "MM") in the
// file by the given bytes; false when the file holds no such note.
bool PatchMakerNoteHeader(const std::string& path, const std::string& header) {
  std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
  const std::string needle("RXQ\0MM", 6);
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  if (at == bytes.end()) return false;
  std::copy(header.begin(), header.end(), at);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return true;
}

// The library's own maker-note header: the signature, byte order, 0x1234 and the IFD 8 bytes
// behind the small header.
const std::string kOwnNoteHeader = std::string("VEKMAKERNOTE000\0", 16) + std::string("MM\x12\x34\0\0\0\x08", 8);
const std::string kOlympusNoteHeader("OLYMP\0\x01\x00", 8);

// The fixture files, made once per process; empty when a tool is missing (why in Missing()).
class FacadeKindFixtures {
 public:
  static FacadeKindFixtures& Get() {
    static FacadeKindFixtures fixtures;
    return fixtures;
  }
  std::string missing;
  std::string dir, vrw, dng, linearDng, jpeg, jpegVelmor, jpegOwn, jpegOlympus, tiff, tiffVelmor, tiffOwn,
      tiffOlympus;

 private:
  FacadeKindFixtures() {
    missing = InputGeneratorPythonMissing();
    if (missing.empty()) missing = tavrintest::MissingTool({"exiftool", "tiffcp", "cjpeg"});
    if (!missing.empty()) return;
    dir = std::string(TAVRIN_BINARY_DIR) + "/veke_facade_fixtures_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    tavrintest::RemoveWhenProcessEnds(dir);
    vrw = dir + "/shot.VRW";
    dng = dir + "/cfa.dng";
    linearDng = dir + "/linear.dng";
    bool ok = FacadeRun(InputGeneratorCommand("make_vrw.py", vrw, "")) &&
              FacadeRun(InputGeneratorCommand("make_dng.py", dng, "--bits 12")) &&
              FacadeRun(InputGeneratorCommand("make_dng.py", linearDng, "--photometric linear --samples 3 --bits 16"));
    // A plain JPEG (the raw file's thumbnail) and a plain TIFF (its frame, copied by tiffcp),
    // then each with the raw file's maker note copied in by exiftool.
    jpeg = dir + "/plain.jpg";
    tiff = dir + "/plain.tif";
    jpegVelmor = dir + "/velmor.jpg";
    tiffVelmor = dir + "/velmor.tif";
    ok = ok && FacadeRun("exiftool -b -ThumbnailImage '" + vrw + "' > '" + jpeg + "'") &&
         FacadeRun("tiffcp -c none '" + vrw + "' '" + tiff + "'");
    for (const auto& [plain, noted] : {std::pair{jpeg, jpegVelmor}, std::pair{tiff, tiffVelmor}}) {
      ok = ok && FacadeRun("cp '" + plain + "' '" + noted + "'") &&
           FacadeRun("exiftool -q -overwrite_original -tagsfromfile '" + vrw + "' -makernotes '" + noted + "'");
    }
    // The same notes under the library's own and the Olympus header.
    jpegOwn = dir + "/own.jpg";
    tiffOwn = dir + "/own.tif";
    jpegOlympus = dir + "/olympus.jpg";
    tiffOlympus = dir + "/olympus.tif";
    const struct {
      std::string from, to, header;
    } patches[] = {{jpegVelmor, jpegOwn, kOwnNoteHeader},
                   {tiffVelmor, tiffOwn, kOwnNoteHeader},
                   {jpegVelmor, jpegOlympus, kOlympusNoteHeader},
                   {tiffVelmor, tiffOlympus, kOlympusNoteHeader}};
    for (const auto& p : patches) {
      ok = ok && FacadeRun("cp '" + p.from + "' '" + p.to + "'") && PatchMakerNoteHeader(p.to, p.header);
    }
    if (!ok) missing = "a fixture could not be made in " + dir;
  }
};

// A path of the file (its extension gives the extension kind).
VekYPathSpecA KindTestPathOf(const std::string& file) {
  VekYPathSpecA path;
  path.Set(file.c_str());
  return path;
}

class FacadeFileKind : public ::testing::Test {
 protected:
  void TearDown() override { FacadeResetSettingsForTests(); }
};

TEST_F(FacadeFileKind, ContentTable) {
  FacadeKindFixtures& f = FacadeKindFixtures::Get();
  TAVRIN_REQUIRE_NOTHING_MISSING(f.missing);
  const std::string raw = f.dir + "/other.raw";
  std::ofstream(raw, std::ios::binary) << "not a Panasonic file, just bytes";
  const std::string pana = f.dir + "/pana.RAW";
  // IFD 0 at 8 with one entry, Make (ASCII, 10 bytes at 26).
  const std::string panaHead("IIU\0\x08\0\0\0\x01\0\x0f\x01\x02\0\x0a\0\0\0\x1a\0\0\0\0\0\0\0", 26);
  std::ofstream(pana, std::ios::binary) << panaHead << std::string("Panasonic\0", 10);
  // The same header naming another maker: not read as Panasonic.
  const std::string otherRaw = f.dir + "/other-maker.raw";
  std::ofstream(otherRaw, std::ios::binary) << panaHead << std::string("Otherwise\0", 10);
  const std::string brokenDng = f.dir + "/broken.dng";
  std::ofstream(brokenDng, std::ios::binary) << std::string("II*\0garbage", 11);

  struct Row {
    const char* name;
    std::string file;
    bool tiffDevelop, jpegDevelop;
    int32_t kind;
  };
  const Row rows[] = {
      {"VRW", f.vrw, false, false, 242},
      {"DNG with mosaic data", f.dng, false, false, 120},
      {"linear DNG", f.linearDng, false, false, 121},
      {"unreadable DNG", brokenDng, false, false, -1},
      {"a JPEG named .dng", f.jpeg + ".dng", false, false, -1},
      {"plain JPEG", f.jpeg, false, false, 101},
      {"JPEG, camera maker's note", f.jpegVelmor, false, false, 241},
      {"JPEG, camera maker's note, JPEG develop", f.jpegVelmor, false, true, 349},
      {"JPEG, own note", f.jpegOwn, false, false, 401},
      {"JPEG, Olympus note", f.jpegOlympus, false, false, 221},
      {"plain TIFF", f.tiff, false, false, 100},
      {"plain TIFF, TIFF develop", f.tiff, true, false, 348},
      {"TIFF, camera maker's note", f.tiffVelmor, false, false, 240},
      {"TIFF, own note", f.tiffOwn, false, false, 400},
      {"TIFF, own note, TIFF develop", f.tiffOwn, true, false, 348},
      {"TIFF, own note, JPEG develop only", f.tiffOwn, false, true, 400},
      {"TIFF, Olympus note", f.tiffOlympus, false, false, 220},
      {".raw, not Panasonic", raw, false, false, 110},
      {".raw, Panasonic", pana, false, false, 312},
      {".raw, Panasonic header, other Make", otherRaw, false, false, 110},
      {"missing TIFF", f.dir + "/none.tif", false, false, 100},
      {"missing JPEG", f.dir + "/none.jpeg", false, false, 101},
      {"missing DNG", f.dir + "/none.dng", false, false, -1},
      {"kinds taken by extension", f.dir + "/none.NEF", false, false, 212},
      {".prv", f.dir + "/none.prv", false, false, 282},
      {".thm", f.dir + "/none.THM", false, false, 102},
      {"own data kind", f.dir + "/none.bvi", false, false, 510},
      {"unknown extension", f.dir + "/none.xyz", false, false, -1},
      {"no extension", f.dir + "/none", false, false, -1},
  };
  if (!FacadeRun("cp '" + f.jpeg + "' '" + f.jpeg + ".dng'")) FAIL() << "cannot copy " << f.jpeg;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VekE::SetEnableDevelop(row.tiffDevelop, row.jpegDevelop);
    VekYPathSpecA path = KindTestPathOf(row.file);
    EXPECT_EQ(row.kind, VekE::CheckFileKind(path, 0));
    EXPECT_EQ(row.kind, VekE::CheckAndModifyAppFileKindID(&path, 0));
    EXPECT_EQ(row.kind, path.GetAppFileKindID());  // stored, -1 included
  }
}

TEST_F(FacadeFileKind, AStoredKindIsKeptUnlessForced) {
  FacadeKindFixtures& f = FacadeKindFixtures::Get();
  TAVRIN_REQUIRE_NOTHING_MISSING(f.missing);
  VekYPathSpecA path = KindTestPathOf(f.jpegVelmor);
  path.SetAppFileKindID(500);
  EXPECT_EQ(500, VekE::CheckFileKind(path, 0));  // the file is not read
  EXPECT_EQ(241, VekE::CheckFileKind(path, 1));
  EXPECT_EQ(241, VekE::CheckAndModifyAppFileKindID(&path, 1));
  VekE::SetEnableDevelop(0, 1);
  EXPECT_EQ(241, VekE::CheckAndModifyAppFileKindID(&path, 0));  // stored
  EXPECT_EQ(349, VekE::CheckAndModifyAppFileKindID(&path, 1));
  EXPECT_EQ(-1, VekE::CheckAndModifyAppFileKindID(nullptr, 1));
}

// Which application kinds each preset makes raw.
TEST_F(FacadeFileKind, PresetsAndRawKinds) {
  const int32_t kinds[] = {222, 242, 212, 232, 252, 202, 203, 282, 283, 302, 272, 312, 204,
                           120, 121, 273, 322, 332, 352, 360, 370};
  struct Row {
    const char* name;
    int16_t (*apply)();
    std::set<int32_t> raw;
  };
  const std::set<int32_t> three = {222, 242, 212, 232, 252, 202, 203, 282, 283, 302,
                                   272, 312, 204, 120, 121, 273, 322, 332};
  const Row rows[] = {
      {"ORF only", &VekE::SetEnableHandlingORFOnly, {222}},
      {"VRW only", &VekE::SetEnableHandlingVRWOnly, {242}},
      {"MEF only", &VekE::SetEnableHandlingMEFOnly, {282, 283}},
      {"MRW only", &VekE::SetEnableHandlingMRWOnly, {232}},
      {"RAF only", &VekE::SetEnableHandlingRAFOnly, {252}},
      {"JPEG only", &VekE::SetEnableHandlingJPEGOnly, {}},
      {"edition 3", &VekE::SetEnableHandlingBRENVOSS3, three},
      {"edition 1000, DNG only", [] { return VekE::SetEnableHandlingBRENVOSS1000(1, 0, 0); },
       {222, 242, 212, 232, 202, 203, 302, 273, 312, 204, 322, 120, 121}},
      {"edition 1000, DCR and MEF", [] { return VekE::SetEnableHandlingBRENVOSS1000(0, 1, 1); },
       {222, 242, 212, 232, 202, 203, 302, 273, 312, 204, 322, 272, 282, 283}},
      {"the start values", [] { return VekE::SetEnableHandling(1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0); },
       {222, 242, 212, 232, 202, 203, 282, 283, 302, 272, 312, 204, 120, 121, 273, 322, 332, 352}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(0, row.apply());
    for (int32_t kind : kinds) EXPECT_EQ(row.raw.count(kind) == 1, VekE::IsRawFile(kind)) << kind;
    // The own raw kind is raw whatever the flags say; a .raw extension always is, its
    // application kind 110 never.
    EXPECT_TRUE(VekE::IsRawFile(111));
    EXPECT_FALSE(VekE::IsRawFile(110));
    EXPECT_TRUE(VekE::IsRawFile(VekE::FILEKIND_RAW));
    EXPECT_FALSE(VekE::IsRawFile(VekE::FILEKIND_BRENVOSSRAW));
  }
  // Presets leave the own-raw and develop flags alone.
  VekE::SetEnableHandlingBRENVOSSRAW(1);
  VekE::SetEnableDevelop(1, 0);
  VekE::SetEnableHandlingJPEGOnly();
  EXPECT_TRUE(VekE::m_bEnableBRENVOSSRAWHandling);
  EXPECT_TRUE(VekE::IsRawFile(348));
  EXPECT_TRUE(VekE::IsRawFile(VekE::FILEKIND_TIFF));
  EXPECT_FALSE(VekE::IsRawFile(349));
  EXPECT_FALSE(VekE::IsRawFile(VekE::FILEKIND_JPEG));
  EXPECT_TRUE(VekE::IsTiff4DevelopFile(348));
  EXPECT_FALSE(VekE::IsJpeg4DevelopFile(349));
}

TEST_F(FacadeFileKind, ExtensionAndApplicationGroups) {
  struct Row {
    int32_t appKind;
    bool tiff, jpeg, thm, psd;
  };
  const Row rows[] = {{100, true, false, false, false}, {240, true, false, false, false},
                      {400, true, false, false, false}, {241, false, true, false, false},
                      {101, false, true, false, false}, {102, false, false, true, false},
                      {150, false, false, false, true}, {203, false, false, false, false},
                      {312, false, false, false, false}, {348, false, false, false, false},
                      {349, false, false, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.appKind);
    EXPECT_EQ(row.tiff, VekE::IsTiffFile(row.appKind));
    EXPECT_EQ(row.jpeg, VekE::IsJpegFile(row.appKind));
    EXPECT_EQ(row.thm, VekE::IsThmFile(row.appKind));
    EXPECT_EQ(row.psd, VekE::IsPSDFile(row.appKind));
  }
  EXPECT_TRUE(VekE::IsTiffFile(VekE::FILEKIND_TIFF));
  EXPECT_TRUE(VekE::IsJpegFile(VekE::FILEKIND_JPEG));
  EXPECT_TRUE(VekE::IsThmFile(VekE::FILEKIND_THM));
  EXPECT_TRUE(VekE::IsPSDFile(VekE::FILEKIND_PSD));
  EXPECT_FALSE(VekE::IsTiffFile(VekE::FILEKIND_JPEG));
}

std::vector<std::string> KindTestListOf(int32_t mode, int16_t* status) {
  VekZListTemplate<VekYPathSpecFileKind> list;
  list.InsBottom(VekYPathSpecFileKind(".old"));
  *status = VekE::GetSupportedFileKindList(&list, static_cast<VekE::_GETFILEKIND_MODE>(mode));
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.GetNum(); ++i) out.emplace_back(list.GetValue(i)->GetKindString());
  return out;
}

TEST_F(FacadeFileKind, SupportedLists) {
  int16_t status = 0;
  // After the application's start-up only VRW and DNG are on.
  VekE::SetEnableHandling(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ((std::vector<std::string>{".tif", ".tiff", ".jpg", ".jpeg", ".jpe", ".vrw", ".dng"}), KindTestListOf(0x103, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(std::vector<std::string>{}, KindTestListOf(0, &status));
  EXPECT_EQ(-1, status);
  VekE::SetEnableHandlingJPEGOnly();
  EXPECT_EQ(std::vector<std::string>{}, KindTestListOf(0x100, &status));
  EXPECT_EQ(-1, status);
  VekE::SetEnableHandlingBRENVOSSRAW(1);
  EXPECT_EQ(std::vector<std::string>{".brenvossraw"}, KindTestListOf(0x100, &status));
  EXPECT_EQ(0, status);
  // Every format on: the list's own order; CRT and PH1TIF add nothing.
  VekE::SetEnableHandling(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  VekE::SetEnableHandlingBRENVOSSRAW(0);
  EXPECT_EQ((std::vector<std::string>{".orf", ".vrw", ".nef", ".mrw", ".raf", ".crw", ".mef", ".prv", ".erf", ".dcr",
                                      ".kdc", ".raw", ".cr2", ".dng", ".sr2", ".arw", ".x3f", ".mos"}),
            KindTestListOf(0x100, &status));
  EXPECT_EQ(-1, VekE::GetSupportedFileKindList(nullptr, VekE::GETFILEKIND_JPEG));
}

}  // namespace

namespace {
// A big-endian TIFF of the Canon EOS-1D family: IFD0 a small image, IFD1 the raw frame with
// the bits per sample given, and a Canon maker note naming the model and the lossless-JPEG
// raw data.
std::string CanonRawTiff(const std::string& dir, const std::string& name, const char* model, uint16_t bits) {
  VekZTiffExifCanon e;
  VekZTiffExifTag t;
  VekZTiffExifIFD ifd0;
  t.SetASCII(271, "Canon");
  ifd0.InsertTag(t, -2);
  t.SetSHORT(258, 8);
  ifd0.InsertTag(t, -2);
  e.InsertIFD(ifd0, -1);
  VekZTiffExifIFD ifd1;
  t.SetSHORT(258, bits);
  ifd1.InsertTag(t, -2);
  t.SetLONG(256, 4);
  ifd1.InsertTag(t, -2);
  e.InsertIFD(ifd1, -1);
  VekZTiffExifIFD exif;
  t.SetRATIONAL(33434, 1, 60);
  exif.InsertTag(t, -2);
  e.InsertExifIFD(exif, -1);
  e.SetIndeanBig(1);
  t.SetASCII(0x0006, model);
  e.InsertOrReplaceMakerNoteTag(t, 0);
  t.SetLONG(0x0081, 1234);
  e.InsertOrReplaceMakerNoteTag(t, 0);
  VekZBuffer<uint8_t> stream;
  if (e.Write(&stream) != 0) return "";
  const std::string path = dir + "/" + name;
  tavrintest::WriteFileBytes(path, stream.GetPtr(), static_cast<size_t>(stream.GetCount()));
  return path;
}
}  // namespace

// A TIFF whose Canon maker note names an EOS-1D model and whose IFD number 1 holds 16 bits
// per sample is a Canon raw TIFF whatever the develop flags; otherwise the TIFF rules hold.
TEST_F(FacadeFileKind, CanonRawTiffByContent) {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_facade_canon_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  struct Row {
    const char* name;
    const char* model;
    uint16_t bits;
    bool tiffDevelop;
    int32_t kind;
  } rows[] = {
      {"1d.tif", "Canon EOS-1D", 16, false, 203},
      {"1ds.tif", "CANON EOS-1Ds Mark II", 16, true, 203},
      {"eight.tif", "Canon EOS-1D", 8, false, 100},
      {"eight-develop.tif", "Canon EOS-1D", 8, true, 348},
      {"other.tif", "Canon EOS 5D", 16, false, 100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = CanonRawTiff(dir, r.name, r.model, r.bits);
    ASSERT_FALSE(file.empty());
    VekE::SetEnableDevelop(r.tiffDevelop, false);
    VekYPathSpecA path = KindTestPathOf(file);
    EXPECT_EQ(r.kind, VekE::CheckFileKind(path, 0));
  }
}

namespace {
// A little-endian TIFF by "Phase One A/S" whose MakerNote is the maker's block ("IIII", the
// signature at byte 5, an empty directory at block byte 16).
std::string PhaseOneTiff(const std::string& dir, const std::string& name, const char* signature) {
  std::vector<uint8_t> b(364, 0);
  auto put16 = [&](size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  auto entry = [&](size_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(at, tag), put16(at + 2, type), put32(at + 4, count), put32(at + 8, value);
  };
  std::memcpy(b.data(), "II*\0", 4);
  put32(4, 8);
  put16(8, 2);
  entry(10, 271, 2, 14, 200);
  entry(22, 34665, 4, 1, 100);
  put16(100, 1);
  entry(102, 37500, 7, 64, 300);
  std::memcpy(b.data() + 200, "Phase One A/S", 14);
  std::memcpy(b.data() + 300, "IIII", 4);
  std::memcpy(b.data() + 305, signature, 3);
  put32(308, 16);
  const std::string path = dir + "/" + name;
  tavrintest::WriteFileBytes(path, b.data(), b.size());
  return path;
}
}  // namespace

// A TIFF that is no Canon raw TIFF is probed with Phase One's container: its recognised
// block gives 352 whatever the develop flags; a block without the signature falls to the
// TIFF rules.
TEST_F(FacadeFileKind, PhaseOneRawTiffByContent) {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_facade_phaseone_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  const struct {
    const char* name;
    const char* signature;
    bool tiffDevelop;
    int32_t kind;
  } rows[] = {
      {"p21.tif", "waR", false, 352},
      {"p21-develop.tif", "waR", true, 352},
      {"other.tif", "xyz", false, 100},
      {"other-develop.tif", "xyz", true, 348},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    VekE::SetEnableDevelop(r.tiffDevelop, false);
    VekYPathSpecA path = KindTestPathOf(PhaseOneTiff(dir, r.name, r.signature));
    EXPECT_EQ(r.kind, VekE::CheckFileKind(path, 0));
  }
}

namespace {

// What a DNG reader that has just read the file with the plain TIFF reader can say of its
// kind (CheckDngFileKindOfRead over that read, its status and the file's first 16 bytes): -2
// when the file cannot be opened, its head is short or the helper leaves the answer to the
// check.
int32_t KindOfFirstRead(const std::string& file) {
  const VekYPathSpecA path = KindTestPathOf(file);
  std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(path, 1));
  if (!storage || storage->Open(VekZFile::OPEN_PERM_READ) != 0) return -2;
  VekZTiffExifDNG read;
  int32_t kind = -2;
  VekZBuffer<uint8_t> head;
  int32_t count = 16;
  const int16_t status = read.Read(storage.get());
  if (head.Alloc(16) && storage->SetMarker(0, STORAGE_FROM_BEGIN) == 0 && storage->Read(head.GetPtr(), &count) == 0 &&
      count == 16)
    kind = VekE::CheckDngFileKindOfRead(status, read, head);
  storage->Close();
  return kind;
}

}  // namespace

// The kind a DNG reader's own read gives, whole or failed, equals the check's own reading of
// the file, for whole, cut and damaged DNGs (the fuzzer's seeds and the generated mosaic and
// linear ones); where the helper cannot tell (short head, CRW header) it says so rather than
// guess.
TEST_F(FacadeFileKind, DngKindOfAFirstReadIsTheChecksKind) {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_facade_dngread_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> sources;
  const std::string corpus = std::string(TAVRIN_SOURCE_DIR) + "/maker/fuzz/corpus/maker_read_fuzz/";
  for (const char* seed : {"dng-reduced", "dng-again", "other-maker", "bc8bfec846c5"}) {
    std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(corpus + seed);
    ASSERT_GT(bytes.size(), 2u) << seed;
    bytes.erase(bytes.begin(), bytes.begin() + 2);  // the fuzzer's road and plan bytes
    sources.emplace_back(seed, bytes);
  }
  int answered = 0;
  auto check = [&](const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    for (const auto& [name, whole] : files) {
      std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
      cases.emplace_back("whole", whole);
      for (size_t cut :
           {size_t{8}, size_t{14}, size_t{15}, size_t{16}, size_t{17}, size_t{64}, whole.size() / 2, whole.size() - 1})
        if (cut < whole.size())
          cases.emplace_back("cut at " + std::to_string(cut),
                             std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      // IFD 0's entry count and the first entry's type spoiled, the order
      // bytes swapped.
      for (size_t at : {size_t{9}, size_t{12}, size_t{0}}) {
        std::vector<uint8_t> spoiled = whole;
        if (at < spoiled.size()) spoiled[at] ^= at == 0 ? ('I' ^ 'M') : 0xFF;
        cases.emplace_back("byte " + std::to_string(at) + " spoiled", spoiled);
      }
      for (const auto& [variant, bytes] : cases) {
        SCOPED_TRACE(name + ", " + variant);
        const std::string file = dir + "/" + name + ".dng";
        ASSERT_TRUE(tavrintest::WriteFileBytes(file, bytes.data(), bytes.size()));
        const int32_t fast = KindOfFirstRead(file);
        const int32_t former = VekE::CheckFileKind(KindTestPathOf(file), 1);
        if (fast == -2) continue;
        ++answered;
        EXPECT_EQ(former, fast);
        if (variant == "whole") {
          EXPECT_TRUE(former == 120 || former == 121) << former;
        }
      }
    }
  };
  check(sources);
  EXPECT_GE(answered, static_cast<int>(sources.size()));

  // A read that came from fewer than 16 bytes, or under a CRW header, is left
  // to the check.
  const std::string tiny = dir + "/tiny.dng";
  ASSERT_TRUE(tavrintest::WriteFileText(tiny, std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14)));
  VekZTiffExifDNG read;
  VekZBuffer<uint8_t> head;
  ASSERT_TRUE(head.Alloc(16));
  std::memcpy(head.GetPtr(), std::string("II\x1a\0\0\0HEAPCCDR\x02\0", 16).data(), 16);  // a CRW header
  EXPECT_EQ(-2, VekE::CheckDngFileKindOfRead(0, read, head));
  std::memcpy(head.GetPtr(), std::string("II*\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16).data(), 16);
  EXPECT_EQ(-1, VekE::CheckDngFileKindOfRead(0, read, head));
  ASSERT_TRUE(head.Alloc(14));
  EXPECT_EQ(-2, VekE::CheckDngFileKindOfRead(0, read, head));
  EXPECT_EQ(-2, KindOfFirstRead(tiny));

  // The generated mosaic and linear DNGs, whole, cut and spoiled the same ways.
  FacadeKindFixtures& f = FacadeKindFixtures::Get();
  TAVRIN_REQUIRE_NOTHING_MISSING(f.missing);
  answered = 0;
  check({{"mosaic", tavrintest::ReadFileBytes(f.dng)}, {"linear", tavrintest::ReadFileBytes(f.linearDng)}});
  EXPECT_GE(answered, 2);
}
