// Developing the maker's raw files and camera DNGs through a develop manager, and developing
// an open manager's image again with other settings.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MakerLibraryTest.h"

#include "CPhotoBrowser.h"
#include "TestSizes.h"
#include "VekBHJpegTools.h"
#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEISInputBayerBase.h"
#include "VekEImageServerTccb.h"
#include "VekEInputHostServices.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorLib.h"
#include "VekEVelmorMessages.h"
#include "VekEVelmorParamHook.h"
#include "VekFTccbRotate.h"
#include "VekXTccbHost.h"
#include "VekYPathSpec.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorCIE.h"
#include "VekZFile.h"
#include "VekZMatrix3.h"
#include "VekZMemVirtual.h"
#include "VekZRect.h"
#include "VekZSize.h"
#include "VekZString.h"
#include "VekZStorage.h"
#include "VekZTccb.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifTag.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"
#include "tOSXFileSpec.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"

namespace fs = std::filesystem;

namespace {

// Why the fixture generators cannot run here, or empty.
std::string ReadTestPythonMissing() {
  return access("/usr/bin/python3", X_OK) != 0 ? "/usr/bin/python3 is absent (Debian package python3)" : std::string();
}

// Runs the generator tools/fixtures/<script> to make path; true when it did.
bool ReadTestGenerate(const char* script, const std::string& path, const std::string& arguments) {
  const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/" + script +
                              "' --out '" + path + "' " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class VelmorRead : public MakerLibraryTest {
 protected:
  VelmorRead() : MakerLibraryTest("tavrin-maker-read") {}

  void SetUp() override {
    TAVRIN_REQUIRE_NOTHING_MISSING(ReadTestPythonMissing());
    MakerLibraryTest::SetUp();
  }

  // A generator file, with its defect lists.
  std::string MakeVrw(const std::string& name, const std::string& arguments) {
    const std::string path = m_Root + "/" + name;
    return ReadTestGenerate("make_vrw.py", path, arguments) ? path : std::string();
  }

  static VekYPathSpecA PathOf(const std::string& file) {
    VekYPathSpecA path;
    path.Set(file.c_str());
    return path;
  }

  // MakeVrw, with the platform file reference of the file made.
  std::string MakeVrwWithSpec(const char* name, const std::string& arguments, tOSXFileSpec* spec) {
    spec->InitializeWithUTF8String(m_Root.c_str());
    spec->SetFileNameUTF8String(name);
    return MakeVrw(name, arguments);
  }

  static VekEVelmorImageInfo* RecordOf(VekEImageServerTccb* image) {
    VekEImageInfo* info = image->GetImageInfoPtr();
    if (info == nullptr || info->GetObjectType() != VekEVelmorImageInfo::kObjectType) return nullptr;
    return static_cast<VekEVelmorImageInfo*>(info);
  }

};

// The angle-of-view defaults of develop settings made for a file: the diagonal angle of view
// from the Exif focal length and the maker note's sensor size, the rotation shift held to
// 20 .. 125; files that do not tell the angle keep 47 for both.
TEST_F(VelmorRead, AngleOfViewDefaultsComeFromTheFile) {
  const struct {
    const char* name;
    const char* arguments;  // null: a file that is not the maker's raw file
    int16_t status;
    long angle;  // from GetShadAngDef, else left at -7
    int32_t shading, shift;
  } cases[] = {
      {"narrow.VRW", "--focal 34.8", 0, 15, 15, 20},  // default sensor 3900 x 2620 / 512 mm
      {"wide.VRW", "--focal 2.14", 0, 130, 130, 125},
      {"sensor.VRW", "--focal 20 --sensor 7168,4608", 0, 45, 45, 45},
      {"zero.VRW", "--focal 0", -1, -7, 47, 47},
      {"nofocal.VRW", "", -1, -7, 47, 47},
      {"nosensor.VRW", "--focal 34.8 --drop 0x0035", -1, -7, 47, 47},
      {"flat.VRW", "--focal 34.8 --sensor 3900,0", -1, -7, 47, 47},
      {"text.VRW", nullptr, -1, -7, 47, 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = m_Root + "/" + c.name;
    if (c.arguments != nullptr) {
      file = MakeVrw(c.name, c.arguments);
      ASSERT_FALSE(file.empty());
    } else {
      ASSERT_TRUE(tavrintest::WriteFileText(file, "not a raw file"));
    }
    VekYPathSpecA path = PathOf(file);
    long angle = -7;
    EXPECT_EQ(c.status, VekEVelmor::GetShadAngDef(&path, &angle));
    EXPECT_EQ(c.angle, angle);
    VekEVelmorDevelopParameter settings(&path);
    EXPECT_EQ(c.shading, settings.GetShadAng());
    EXPECT_EQ(c.shift, settings.GetRAShiftAng());
    settings.SetShadAng(3);
    settings.SetRAShiftAng(4);
    ASSERT_EQ(0, settings.Init(&path));
    EXPECT_EQ(c.shading, settings.GetShadAng());
    EXPECT_EQ(c.shift, settings.GetRAShiftAng());
  }
  long untouched = -7;
  EXPECT_EQ(-1, VekEVelmor::GetShadAngDef(nullptr, &untouched));
  EXPECT_EQ(-7, untouched);
}

// The camera's full-size JPEG saved from the raw file: the coded image exactly the embedded
// one (exiftool extracts it from IFD 2), the Exif block rewritten for a camera JPEG with the
// JPEG's own size and a thumbnail; kinds compare without case, an existing file is replaced.
// A raw file without its JPEG, or whose JPEG runs past the file's end, writes nothing and
// leaves an existing file as it was; other kinds are refused.
TEST_F(VelmorRead, FullSizeJpegOfTheRawFile) {
  TAVRIN_REQUIRE_TOOLS("exiftool", "djpeg", "cjpeg");
  const std::string vrw = MakeVrw("shot.VRW", "");
  ASSERT_FALSE(vrw.empty());
  const std::string embedded = m_Root + "/embedded.jpg";
  ASSERT_EQ(0, std::system(("exiftool -q -b -JpgFromRaw '" + vrw + "' > '" + embedded + "'").c_str()));
  const std::vector<uint8_t> original = tavrintest::ReadFileBytes(embedded);
  ASSERT_GT(original.size(), 100u);

  const std::string out = m_Root + "/full.JPG";
  ASSERT_TRUE(tavrintest::WriteFileText(out, std::string(3000, 'x')));
  VekYPathSpecA source = PathOf(vrw), output = PathOf(out);
  ASSERT_EQ(0, VekEVelmor::WriteFullJPEG(&output, &source));

  // Everything after the application segments is the embedded JPEG's.
  const std::vector<uint8_t> written = tavrintest::ReadFileBytes(out);
  auto tables = [](const std::vector<uint8_t>& b) {
    size_t i = 2;
    while (i + 3 < b.size() && b[i] == 0xFF && b[i + 1] >= 0xE0 && b[i + 1] <= 0xEF) i += 2 + (b[i + 2] << 8 | b[i + 3]);
    return i < b.size() ? i : b.size();
  };
  ASSERT_LT(tables(original), original.size());
  ASSERT_LT(tables(written), written.size());
  EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(tables(original)), original.end(),
                         written.begin() + static_cast<std::ptrdiff_t>(tables(written)),
                         written.end()));
  bool ok = false;
  const std::string tags = tavrintest::CommandOutput(
      "exiftool -q -s -s -s -n -Make -ExifImageWidth -ExifImageHeight -ExifVersion -ColorSpace -InteropIndex '" + out +
          "'",
      &ok);
  EXPECT_TRUE(ok);
  // The generator's shot is in the wide-gamut colour space: uncalibrated, interoperability R03.
  EXPECT_EQ("VELMOR Corporation\n640\n480\n0221\n65535\nR03\n", tags);
  EXPECT_EQ(0, std::system(("exiftool -q -b -ThumbnailImage '" + out + "' | djpeg >/dev/null 2>&1").c_str()));
  EXPECT_EQ(0, std::system(("djpeg '" + out + "' >/dev/null 2>&1").c_str()));

  struct {
    const char* what;
    const char* arguments;
  } broken[] = {{"no JPEG in IFD 2", "--preview none"}, {"the JPEG runs past the end", "--cut 200"}};
  for (const auto& c : broken) {
    SCOPED_TRACE(c.what);
    const std::string file = MakeVrw(std::string("broken-") + std::to_string(&c - broken) + ".vrw", c.arguments);
    ASSERT_FALSE(file.empty());
    const std::string kept = m_Root + "/kept.jpg";
    ASSERT_TRUE(tavrintest::WriteFileText(kept, "kept"));
    VekYPathSpecA from = PathOf(file), to = PathOf(kept);
    EXPECT_EQ(-1, VekEVelmor::WriteFullJPEG(&to, &from));
    EXPECT_EQ("kept", tavrintest::ReadFileText(kept));
  }

  const std::string never = m_Root + "/never.tif";
  VekYPathSpecA tiff = PathOf(never), text = PathOf(m_Root + "/never.txt");
  EXPECT_EQ(-1, VekEVelmor::WriteFullJPEG(&tiff, &source));
  EXPECT_EQ(-1, VekEVelmor::WriteFullJPEG(&output, &text));
  EXPECT_EQ(-1, VekEVelmor::WriteFullJPEG(nullptr, &source));
  EXPECT_EQ(-1, VekEVelmor::WriteFullJPEG(&output, nullptr));
  EXPECT_FALSE(fs::exists(never));
}

// A folder in the output's place is named as the other writers name it (the file result code
// of a folder in the way), not as an output of the wrong kind; nothing is written into the
// folder or beside it.
TEST_F(VelmorRead, AFolderInTheFullJpegOrDngOutputsPlaceIsNamed) {
  const std::string vrw = MakeVrw("folder-shot.VRW", "");
  ASSERT_FALSE(vrw.empty());
  const struct {
    const char* name;
    bool dng;
  } cases[] = {{"out.jpg", false}, {"out.JPG", false}, {"out.dng", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = m_Root + "/" + c.name;
    ASSERT_TRUE(fs::create_directory(folder));
    VekYPathSpecA source = PathOf(vrw), output = PathOf(folder);
    const int16_t status = c.dng ? VekEVelmor::WriteDNG(&output, &source, VekEVelmorDNGInfo())
                                 : VekEVelmor::WriteFullJPEG(&output, &source);
    EXPECT_EQ(-38, status);
    EXPECT_EQ("a folder is in the way", VekEVelmorFileResultCause(status));
    EXPECT_TRUE(fs::is_empty(folder));
    for (const auto& entry : fs::directory_iterator(m_Root)) {
      EXPECT_EQ(std::string::npos, entry.path().filename().string().find("vek-partial")) << entry.path();
    }
    fs::remove(folder);
  }
}

// The maker's raw file and both forms of its camera DNG develop to the frame's size, and the
// settings land in the image's record.
TEST_F(VelmorRead, DevelopsTheMakersFiles) {
  const struct {
    const char* name;
    const char* arguments;
    bool dng;
  } cases[] = {{"a.VRW", "", false}, {"b.DNG", "--dng private", true}, {"c.DNG", "--dng exif", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeVrw(c.name, c.arguments);
    ASSERT_FALSE(file.empty());
    VekEVelmorDevelopParameter settings;
    settings.Saturation(2);
    settings.SetSharpness(-1);
    VekYPathSpecA path = PathOf(file);
    VekZObjContainer<VekEDevelopISManager> manager;
    std::unique_ptr<VekEImageServerTccb> image(
        c.dng ? CPhotoBrowser::ReadDNGofVELMOR(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr,
                                               nullptr, 0, nullptr, &manager)
              : VekEVelmor::ReadVRW2(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0,
                                     nullptr, &manager, nullptr));
    ASSERT_NE(nullptr, image);
    const VekZRect valid(image->GetImageValidRect());
    EXPECT_GE(valid.Width(), 40);
    EXPECT_GE(valid.Height(), 36);
    VekEVelmorImageInfo* record = RecordOf(image.get());
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1, record->IsDevelopedFromVRW());
    EXPECT_EQ(2, record->GetDevelopSaturation());
    EXPECT_EQ(-1, record->GetDevelopSharpness());
    EXPECT_EQ(valid.Width(), record->GetImageSize().Width());
    EXPECT_EQ(valid.Height(), record->GetImageSize().Height());
    ASSERT_NE(nullptr, manager.PeekContents());

    // The open manager develops again with other settings, a part of the image when asked.
    VekEVelmorDevelopParameter again;
    again.Saturation(-3);
    const _VEKZRECT part{8, 4, 40, 36};
    std::unique_ptr<VekEImageServerTccb> second(
        c.dng ? VekEVelmor::ReadDNGofVELMORIsMan(&manager, &again, nullptr, &part, 1)
              : VekEVelmor::ReadVRW2IsMan(&manager, &again, nullptr, &part, 1, VekEImageTypeDefine::PF_32));
    ASSERT_NE(nullptr, second);
    const VekZRect secondValid(second->GetImageValidRect());
    EXPECT_EQ(32, secondValid.Width());
    EXPECT_EQ(32, secondValid.Height());
    ASSERT_NE(nullptr, RecordOf(second.get()));
    EXPECT_EQ(-3, RecordOf(second.get())->GetDevelopSaturation());
  }
}

// With a storage the maker note is read from it, and the library reads the file again from
// its start.
TEST_F(VelmorRead, ReadsFromTheCallersStorage) {
  const std::string file = MakeVrw("s.VRW", "");
  ASSERT_FALSE(file.empty());
  VekYPathSpecA path = PathOf(file);
  std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(path, 1));
  ASSERT_NE(nullptr, storage);
  ASSERT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READ));
  ASSERT_EQ(0, storage->SetMarker(100, STORAGE_FROM_BEGIN));
  VekEVelmorDevelopParameter settings;
  std::unique_ptr<VekEImageServerTccb> image(VekEVelmor::ReadVRW2(
      &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, storage.get()));
  ASSERT_NE(nullptr, image);
  EXPECT_GT(VekZRect(image->GetImageValidRect()).Width(), 0);
  storage->Close();
}

// Both raw readers take the image the flags and the settings ask for: the thumbnails before
// the settings' IFD 2 JPEG, that before the previews, else the developed main image; each
// equals what the library's reader gives for that kind.
TEST_F(VelmorRead, TheFlagsAndTheIfd2SettingChooseTheImage) {
  tOSXFileSpec spec;
  const std::string file = MakeVrwWithSpec("kinds.VRW", "", &spec);
  ASSERT_FALSE(file.empty());
  VekYPathSpecA path = PathOf(file);
  // The size of what the library reads for the kind (empty: nothing).
  const auto sizeOf = [](VekEImageServerTccb* image) {
    return image != nullptr ? VekZRect(image->GetImageValidRect()) : VekZRect();
  };
  const auto kindSize = [&](uint32_t kind) {
    std::unique_ptr<VekEImageServerTccb> image(VekE::Read(&spec, nullptr, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kind),
                                                          1, VekEImageTypeDefine::PF_32, 1, nullptr, nullptr, 0));
    return sizeOf(image.get());
  };
  const VekZRect thumbnail = kindSize(0xF00F1), ifd2 = kindSize(0x1000), preview = kindSize(0xF00700);
  // The kinds are told apart by their sizes.
  ASSERT_GT(ifd2.Width(), 0);
  ASSERT_GT(thumbnail.Width(), 0);
  ASSERT_NE(ifd2.Width(), thumbnail.Width());
  ASSERT_NE(ifd2.Width(), preview.Width());
  const struct {
    unsigned char thumbnail, ifd2, preview;
    bool main;          // the developed main image
    VekZRect expected;  // otherwise the kind's size, empty when the file has none
  } cases[] = {
      {1, 1, 1, false, thumbnail}, {0, 1, 1, false, ifd2}, {0, 1, 0, false, ifd2},
      {0, 0, 1, false, preview},   {0, 0, 0, true, VekZRect()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "thumbnail " << int{c.thumbnail} << " IFD 2 " << int{c.ifd2} << " preview "
                                    << int{c.preview});
    VekEVelmorDevelopParameter settings;
    ASSERT_EQ(0, settings.SetIFD2JPEG(c.ifd2));
    std::unique_ptr<VekEImageServerTccb> older(VekEVelmor::ReadVRW(&spec, &settings, c.thumbnail, 1,
                                                                   VekEImageTypeDefine::PF_32, 1, c.preview, nullptr,
                                                                   0, nullptr, 0));
    std::unique_ptr<VekEImageServerTccb> managed(VekEVelmor::ReadVRW2(&path, &settings, c.thumbnail, 1,
                                                                      VekEImageTypeDefine::PF_32, 1, c.preview,
                                                                      nullptr, nullptr, 0, nullptr, nullptr, nullptr));
    if (c.main) {
      // The main image, developed: the raw file's valid area, not one of the JPEG images.
      ASSERT_NE(nullptr, older);
      ASSERT_NE(nullptr, managed);
      EXPECT_EQ(48, sizeOf(older.get()).Width());
      EXPECT_EQ(48, sizeOf(managed.get()).Width());
      continue;
    }
    EXPECT_TRUE(sizeOf(older.get()) == c.expected);
    EXPECT_TRUE(sizeOf(managed.get()) == c.expected);
  }
}

// Failures give no image: no settings, no file, no manager.
TEST_F(VelmorRead, FailuresGiveNoImage) {
  VekEVelmorDevelopParameter settings;
  VekYPathSpecA none = PathOf(m_Root + "/missing.VRW");
  EXPECT_EQ(nullptr, VekEVelmor::ReadVRW2(&none, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr,
                                          0, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, VekEVelmor::ReadDNGofVELMOR(&none, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr,
                                                 nullptr, 0, nullptr, nullptr));
  const std::string file = MakeVrw("n.VRW", "");
  ASSERT_FALSE(file.empty());
  VekYPathSpecA path = PathOf(file);
  EXPECT_EQ(nullptr, VekEVelmor::ReadVRW2(&path, nullptr, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0,
                                          nullptr, nullptr, nullptr));
  VekZObjContainer<VekEDevelopISManager> empty;
  EXPECT_EQ(nullptr, VekEVelmor::ReadVRW2IsMan(&empty, &settings, nullptr, nullptr, 1, VekEImageTypeDefine::PF_32));
  EXPECT_EQ(nullptr, VekEVelmor::ReadDNGofVELMORIsMan(nullptr, &settings, nullptr, nullptr, 1));
}

// A raw file of a body the library does not support: the develop manager's raw input refuses
// the body outside the library's debug mode, and in debug mode the same file develops (so the
// refusal is the body's and nothing else). The file form reads through the older VRW input,
// whose reader knows no body list: it develops the file in both modes.
TEST_F(VelmorRead, AnUnknownBodyIsRefusedOutsideTheDebugMode) {
  tOSXFileSpec spec;
  const std::string file = MakeVrwWithSpec("unknown.VRW", "--body 0", &spec);
  ASSERT_FALSE(file.empty());
  VekYPathSpecA path = PathOf(file);
  VekEVelmorDevelopParameter settings;
  const auto readBoth = [&](bool debugMode) {
    VekEInputHostServices::SetDebugMode(debugMode);
    std::unique_ptr<VekEImageServerTccb> first(
        VekEVelmor::ReadVRW(&spec, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, 0, nullptr, 0));
    std::unique_ptr<VekEImageServerTccb> second(VekEVelmor::ReadVRW2(
        &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr));
    VekEInputHostServices::SetDebugMode(false);
    return std::make_pair(first != nullptr, second != nullptr);
  };
  EXPECT_EQ(std::make_pair(true, false), readBoth(false));
  EXPECT_EQ(std::make_pair(true, true), readBoth(true));
}

// Reads a file whole into bytes (empty when it cannot).
std::string ReadTestBytes(const std::string& path) {
  std::string bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
    fclose(f);
  }
  return bytes;
}

bool ReadTestWrite(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool whole = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && whole;
}

// A test file: what it is and its bytes.
struct ReadTestSource {
  std::string name, bytes;
};

// The generator's camera DNGs (maker note in the private data, in the Exif IFD) and another
// maker's mosaic and linear DNGs, made in root; false when one cannot be made.
bool ReadTestDngSources(const std::string& root, std::vector<ReadTestSource>* sources) {
  for (const char* arguments : {"--dng private", "--dng exif"}) {
    const std::string made = root + "/made.DNG";
    if (!ReadTestGenerate("make_vrw.py", made, arguments)) return false;
    sources->push_back({arguments, ReadTestBytes(made)});
  }
  for (const char* arguments : {"", "--photometric linear --samples 3 --bits 16"}) {
    const std::string made = root + "/other.DNG";
    if (!ReadTestGenerate("make_dng.py", made, arguments)) return false;
    sources->push_back({*arguments != 0 ? "another maker's linear DNG" : "another maker's DNG", ReadTestBytes(made)});
  }
  return true;
}

// The edits of a camera DNG's private maker note (big-endian file; the private data starts
// with the maker's 10-byte header, its IFD follows).
enum class NoteEdit { kNone, kForeignHeader, kGarbage, kCut };

bool ReadTestEditNote(std::string* bytes, NoteEdit edit) {
  const size_t at = bytes->find(std::string("VELMOR\0\x01\0\0", 10));
  // IFD0's DNGPrivateData entry: tag 50740, type BYTE, then its count.
  const size_t entry = bytes->find(std::string("\xC6\x34\x00\x01", 4));
  if (at == std::string::npos || entry == std::string::npos || entry + 8 > bytes->size()) return false;
  const uint32_t count = (uint32_t{uint8_t((*bytes)[entry + 4])} << 24) | (uint32_t{uint8_t((*bytes)[entry + 5])} << 16) |
                         (uint32_t{uint8_t((*bytes)[entry + 6])} << 8) | uint8_t((*bytes)[entry + 7]);
  if (at + count > bytes->size()) return false;
  switch (edit) {
    case NoteEdit::kNone:
      break;
    case NoteEdit::kForeignHeader:
      (*bytes)[at] = 'X';
      break;
    case NoteEdit::kGarbage:
      for (size_t i = at + 10; i < at + count; ++i) (*bytes)[i] = static_cast<char>(0xEE);
      break;
    case NoteEdit::kCut: {
      // The private data now ends inside the maker note's first entries.
      const uint32_t cut = 24;
      (*bytes)[entry + 4] = 0;
      (*bytes)[entry + 5] = 0;
      (*bytes)[entry + 6] = 0;
      (*bytes)[entry + 7] = static_cast<char>(cut);
      break;
    }
  }
  return true;
}

// A camera DNG whose maker note cannot be read, or a DNG of another maker, still develops:
// the mapping runs without the camera's calibration, whatever the settings ask.
TEST_F(VelmorRead, DngWithoutAReadableMakerNoteStillDevelops) {
  const struct {
    const char* name;
    bool otherMaker;
    NoteEdit edit;
    const char* extra;
    int32_t width, height;
  } files[] = {
      {"another maker's DNG", true, NoteEdit::kNone, "", 40, 30},
      {"foreign maker-note header", false, NoteEdit::kForeignHeader, "", 64, 48},
      {"maker note of garbage", false, NoteEdit::kGarbage, "", 64, 48},
      {"maker note cut short", false, NoteEdit::kCut, "", 64, 48},
      {"maker note without its colour space", false, NoteEdit::kNone, "--drop 0x0400,0x0401,0x0037", 64, 48},
  };
  enum class Setting { kDefault, kColourTemperature, kContrast, kAdobeRgb };
  const Setting settingsCases[] = {Setting::kDefault, Setting::kColourTemperature, Setting::kContrast,
                                   Setting::kAdobeRgb};
  int n = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string file = m_Root + "/edited" + std::to_string(n++) + ".DNG";
    if (f.otherMaker) {
      ASSERT_TRUE(ReadTestGenerate("make_dng.py", file, ""));
    } else {
      // A later --drop replaces the fixture's own list.
      const std::string made = MakeVrw("made.DNG", std::string("--dng private ") + f.extra);
      ASSERT_FALSE(made.empty());
      std::string bytes = ReadTestBytes(made);
      ASSERT_TRUE(ReadTestEditNote(&bytes, f.edit));
      ASSERT_TRUE(ReadTestWrite(file, bytes));
    }
    for (Setting s : settingsCases) {
      SCOPED_TRACE(static_cast<int>(s));
      VekEVelmorDevelopParameter settings;
      if (s == Setting::kColourTemperature) settings.SetWhiteBalanceColorTemp(6500, 0, 0);
      if (s == Setting::kContrast) settings.SetContrast(VekEVelmorDevelopParameter::CONTRAST_DEFAULT, 2);
      if (s == Setting::kAdobeRgb) settings.SetColorSpace(VekEVelmorDevelopParameter::COLORSPACE_ADOBERGB);
      VekYPathSpecA path = PathOf(file);
      VekZObjContainer<VekEDevelopISManager> manager;
      std::unique_ptr<VekEImageServerTccb> image(VekEVelmor::ReadDNGofVELMOR(
          &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, &manager));
      ASSERT_NE(nullptr, image);
      const VekZRect valid(image->GetImageValidRect());
      EXPECT_EQ(f.width, valid.Width());
      EXPECT_EQ(f.height, valid.Height());
      // The open manager develops it again the same way.
      std::unique_ptr<VekEImageServerTccb> again(
          VekEVelmor::ReadDNGofVELMORIsMan(&manager, &settings, nullptr, nullptr, 1));
      ASSERT_NE(nullptr, again);
      EXPECT_EQ(f.width, VekZRect(again->GetImageValidRect()).Width());
    }
  }
}

// The pixels of an image's valid rectangle, 4 bytes each, row by row (empty when they
// cannot be read).
std::vector<uint32_t> ReadTestPixels(VekEImageServerTccb* image) {
  const VekZRect valid(image->GetImageValidRect());
  VekZTccb* tccb = image->GetTccb();
  const int32_t width = static_cast<int32_t>(valid.Width());
  const int32_t height = static_cast<int32_t>(valid.Height());
  if (tccb == nullptr || width <= 0 || height <= 0) return {};
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  const _VEKZRECT whole{0, 0, width, height};
  if (tccb->GetPixel(valid, whole, pixels.data(), _VEKZPOINT{width, height}) != 0) return {};
  return pixels;
}

// One raw file gives one image whichever way it is read: by its path, through the caller's
// storage, and developed again through the open manager. The image is the sensor's valid
// area that the maker note records (48 x 40 of the generator's 64 x 48 frame).
TEST_F(VelmorRead, EveryReadPathGivesTheSameImage) {
  const std::string file = MakeVrw("same.VRW", "");
  ASSERT_FALSE(file.empty());
  VekEVelmorDevelopParameter settings;
  settings.Saturation(1);
  VekYPathSpecA path = PathOf(file);

  VekZObjContainer<VekEDevelopISManager> manager;
  std::unique_ptr<VekEImageServerTccb> byPath(VekEVelmor::ReadVRW2(
      &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, &manager, nullptr));
  ASSERT_NE(nullptr, byPath);

  std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(path, 1));
  ASSERT_NE(nullptr, storage);
  ASSERT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READ));
  std::unique_ptr<VekEImageServerTccb> byStorage(VekEVelmor::ReadVRW2(
      &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, storage.get()));
  storage->Close();
  ASSERT_NE(nullptr, byStorage);

  std::unique_ptr<VekEImageServerTccb> again(
      VekEVelmor::ReadVRW2IsMan(&manager, &settings, nullptr, nullptr, 1, VekEImageTypeDefine::PF_32));
  ASSERT_NE(nullptr, again);

  const std::vector<uint32_t> expected = ReadTestPixels(byPath.get());
  ASSERT_FALSE(expected.empty());
  EXPECT_NE(*std::min_element(expected.begin(), expected.end()), *std::max_element(expected.begin(), expected.end()));
  const struct {
    const char* name;
    VekEImageServerTccb* image;
  } reads[] = {{"by path", byPath.get()}, {"through a storage", byStorage.get()}, {"again through the manager", again.get()}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    const VekZRect valid(r.image->GetImageValidRect());
    EXPECT_EQ(48, valid.Width());
    EXPECT_EQ(40, valid.Height());
    EXPECT_EQ(VekZSize(48, 40), RecordOf(r.image)->GetImageSize());
    EXPECT_TRUE(ReadTestPixels(r.image) == expected);
  }
}

// The tone table's curve shared between the maker note's reader, the raw reader and the camera
// defaults (VekZCnvPolyLine::s_bShareByteTables) or made by each of them: the same image of the
// raw file and of both DNG forms, developed whole and again through the open manager, reduced
// and full size, each read twice so that the second finds the curves kept by the first.
TEST_F(VelmorRead, SharedToneTableCurvesGiveTheSameImage) {
  const struct {
    const char* name;
    const char* arguments;
    bool dng;
  } cases[] = {{"t.VRW", "", false}, {"t1.DNG", "--dng private", true}, {"t2.DNG", "--dng exif", true}};
  for (const auto& c : cases) {
    const std::string file = MakeVrw(c.name, c.arguments);
    ASSERT_FALSE(file.empty());
    for (const int32_t reduction : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << " reduction " << reduction);
      std::vector<uint32_t> images[2][2];
      for (const bool share : {false, true}) {
        VekZCnvPolyLine::s_bShareByteTables = share;
        for (int round = 0; round < 2; ++round) {
          VekEVelmorDevelopParameter settings;
          settings.SetHalfResolutionFact(reduction);
          VekYPathSpecA path = PathOf(file);
          VekZObjContainer<VekEDevelopISManager> manager;
          std::unique_ptr<VekEImageServerTccb> image(
              c.dng ? VekEVelmor::ReadDNGofVELMOR(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr,
                                                  nullptr, 0, nullptr, &manager)
                    : VekEVelmor::ReadVRW2(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr,
                                           0, nullptr, &manager, nullptr));
          ASSERT_NE(nullptr, image);
          VekEVelmorDevelopParameter again;
          again.SetHalfResolutionFact(reduction);
          again.Saturation(-2);
          std::unique_ptr<VekEImageServerTccb> second(
              c.dng ? VekEVelmor::ReadDNGofVELMORIsMan(&manager, &again, nullptr, nullptr, 1)
                    : VekEVelmor::ReadVRW2IsMan(&manager, &again, nullptr, nullptr, 1, VekEImageTypeDefine::PF_32));
          ASSERT_NE(nullptr, second);
          const std::vector<uint32_t> first = ReadTestPixels(image.get());
          const std::vector<uint32_t> next = ReadTestPixels(second.get());
          ASSERT_FALSE(first.empty());
          ASSERT_FALSE(next.empty());
          if (round == 0) {
            images[share][0] = first;
            images[share][1] = next;
          } else {
            EXPECT_TRUE(first == images[share][0]) << "share " << share;
            EXPECT_TRUE(next == images[share][1]) << "share " << share;
          }
        }
      }
      VekZCnvPolyLine::s_bShareByteTables = true;
      EXPECT_TRUE(images[1][0] == images[0][0]);
      EXPECT_TRUE(images[1][1] == images[0][1]);
    }
  }
}

// The inputs' opened records adopted (VekEImageServer::s_bAdoptOpenedRecord) or copied: the
// same image of the raw file and both DNG forms, developed and developed again through the open
// manager, with the same Exif data in the image's record.
TEST_F(VelmorRead, AdoptedOpenedRecordsGiveTheSameImage) {
  const struct {
    const char* name;
    const char* arguments;
    bool dng;
  } cases[] = {{"r.VRW", "", false}, {"r1.DNG", "--dng private", true}, {"r2.DNG", "--dng exif", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeVrw(c.name, c.arguments);
    ASSERT_FALSE(file.empty());
    std::vector<uint32_t> images[2][2];
    std::vector<uint8_t> exifs[2];
    for (const bool adopt : {false, true}) {
      VekEImageServer::s_bAdoptOpenedRecord.store(adopt);
      VekEVelmorDevelopParameter settings;
      VekYPathSpecA path = PathOf(file);
      VekZObjContainer<VekEDevelopISManager> manager;
      std::unique_ptr<VekEImageServerTccb> image(
          c.dng ? VekEVelmor::ReadDNGofVELMOR(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr,
                                              nullptr, 0, nullptr, &manager)
                : VekEVelmor::ReadVRW2(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0,
                                       nullptr, &manager, nullptr));
      ASSERT_NE(nullptr, image);
      VekEVelmorDevelopParameter again;
      again.Saturation(-2);
      std::unique_ptr<VekEImageServerTccb> second(
          c.dng ? VekEVelmor::ReadDNGofVELMORIsMan(&manager, &again, nullptr, nullptr, 1)
                : VekEVelmor::ReadVRW2IsMan(&manager, &again, nullptr, nullptr, 1, VekEImageTypeDefine::PF_32));
      VekEImageServer::s_bAdoptOpenedRecord.store(true);
      ASSERT_NE(nullptr, second);
      images[adopt][0] = ReadTestPixels(image.get());
      images[adopt][1] = ReadTestPixels(second.get());
      ASSERT_FALSE(images[adopt][0].empty());
      VekEImageInfo* info = image->GetImageInfoPtr();
      ASSERT_NE(nullptr, info);
      VekZTiffExif* exif = info->GetTiffExif();
      ASSERT_NE(nullptr, exif);
      VekZBuffer<uint8_t> bytes;
      ASSERT_EQ(0, exif->Write(&bytes));
      exifs[adopt].assign(bytes.GetPtr(), bytes.GetPtr() + bytes.GetCount());
    }
    EXPECT_TRUE(images[1][0] == images[0][0]);
    EXPECT_TRUE(images[1][1] == images[0][1]);
    EXPECT_TRUE(exifs[1] == exifs[0]);
  }
}

// The settings the maker's readers develop with (the stages the library has), mapped as the
// readers map them (the lens corrections as the settings ask), for the reference reading below.
VekBRawReadParam ReadTestManagerParam(const VekEVelmorDevelopParameter& settings, VekZTiffExifVelmor* note) {
  VekBRawReadParam param;
  EXPECT_EQ(0, VekEVelmor::CnvVRWParam2RawParam(&param, &settings, 0, 1, 1, note));
  VekEVelmorHoldToLinkedStages(&param);
  param.m_SatMethod = VekBRawReadParam::SAT_DEFAULT;
  return param;
}

// Every pixel of both servers' valid rectangles, line by line; true when the bytes agree.
::testing::AssertionResult ReadTestSamePixels(VekEImageServer& a, VekEImageServer& b) {
  const VekZRect ra(a.GetImageValidRect()), rb(b.GetImageValidRect());
  if (ra.left != rb.left || ra.top != rb.top || ra.right != rb.right || ra.bottom != rb.bottom)
    return ::testing::AssertionFailure() << "valid rectangles differ";
  if (a.GetPixelBytes() != b.GetPixelBytes() || a.GetPixelFormat() != b.GetPixelFormat())
    return ::testing::AssertionFailure() << "pixel forms differ: " << a.GetPixelBytes() << " / " << b.GetPixelBytes();
  const _VEKZPIXEL64 mina = a.GetPixelMinValue(), minb = b.GetPixelMinValue();
  const _VEKZPIXEL64 maxa = a.GetPixelMaxValue(), maxb = b.GetPixelMaxValue();
  if (std::memcmp(&mina, &minb, sizeof mina) != 0 || std::memcmp(&maxa, &maxb, sizeof maxa) != 0)
    return ::testing::AssertionFailure() << "pixel ranges differ";
  const size_t bytes = static_cast<size_t>(ra.Width()) * static_cast<size_t>(a.GetPixelBytes());
  std::vector<unsigned char> la(bytes), lb(bytes);
  const _VEKZRECT whole = ra;
  if (a.OpenSequentialRead(&whole, nullptr) != 0) return ::testing::AssertionFailure() << "first read refused";
  if (b.OpenSequentialRead(&whole, nullptr) != 0) {
    a.CloseSequentialRead();
    return ::testing::AssertionFailure() << "second read refused";
  }
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (int32_t y = ra.top; y < ra.bottom; ++y) {
    if (a.GetLine(la.data()) != 0 || b.GetLine(lb.data()) != 0) {
      result = ::testing::AssertionFailure() << "line " << y << " not read";
      break;
    }
    if (la != lb) {
      size_t at = 0;
      while (la[at] == lb[at]) ++at;
      result = ::testing::AssertionFailure() << "line " << y << " differs at byte " << at;
      break;
    }
  }
  a.CloseSequentialRead();
  b.CloseSequentialRead();
  return result;
}

// The camera-DNG reader stores in the path the kind its own read of the file shows, so that
// the develop's kind check does not read the file again
// (VekEVelmor::s_bDngKindFromFirstRead); off, the check reads it. Both ways give the same
// image or the same refusal, and the path ends with the kind the check finds, for the maker's
// DNGs, another maker's mosaic and linear ones, and the same cut, spoiled or too short.
TEST_F(VelmorRead, ADngReadKeepsTheKindItsReadShows) {
  std::vector<ReadTestSource> sources;
  ASSERT_TRUE(ReadTestDngSources(m_Root, &sources));
  struct Case {
    std::string name, bytes;
    const char* extension = ".DNG";
    int32_t stored = -1;  // the kind the path holds before the read
  };
  std::vector<Case> cases;
  for (const ReadTestSource& source : sources) {
    const std::string& whole = source.bytes;
    ASSERT_GT(whole.size(), 64u) << source.name;
    cases.push_back({std::string(source.name) + ", whole", whole});
    // A kind the path holds already is kept; a DNG under another name is judged by that name.
    cases.push_back({std::string(source.name) + ", stored linear", whole, ".DNG", 121});
    cases.push_back({std::string(source.name) + ", named TIFF", whole, ".TIF"});
    cases.push_back({std::string(source.name) + ", half", whole.substr(0, whole.size() / 2)});
    cases.push_back({std::string(source.name) + ", its IFDs alone", whole.substr(0, 64)});
    std::string spoiled = whole;
    spoiled[9] = static_cast<char>(spoiled[9] ^ 0xFF);  // IFD 0's entry count
    cases.push_back({std::string(source.name) + ", entry count spoiled", spoiled});
  }
  cases.push_back({"an empty IFD in 14 bytes", std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14)});
  cases.push_back({"no TIFF", std::string("not a TIFF file at all, just bytes")});

  struct Outcome {
    bool image = false;
    int32_t kind = -1;
    std::vector<uint32_t> pixels;
  };
  const VekEVelmorDevelopParameter settings;
  auto read = [&](const std::string& file, int32_t stored, bool fromFirstRead) {
    VekEVelmor::s_bDngKindFromFirstRead = fromFirstRead;
    VekYPathSpecA path = PathOf(file);
    path.SetAppFileKindID(stored);
    VekZObjContainer<VekEDevelopISManager> manager;
    std::unique_ptr<VekEImageServerTccb> image(VekEVelmor::ReadDNGofVELMOR(
        &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, &manager));
    VekEVelmor::s_bDngKindFromFirstRead = true;
    Outcome outcome;
    outcome.image = image != nullptr;
    outcome.kind = path.GetAppFileKindID();
    if (image) outcome.pixels = ReadTestPixels(image.get());
    return outcome;
  };
  int developed = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = m_Root + "/kind" + std::to_string(n++) + c.extension;
    ASSERT_TRUE(ReadTestWrite(file, c.bytes));
    const Outcome former = read(file, c.stored, false);
    const Outcome now = read(file, c.stored, true);
    EXPECT_EQ(former.image, now.image);
    EXPECT_EQ(former.kind, now.kind);
    EXPECT_TRUE(former.pixels == now.pixels);
    if (now.image && c.stored == -1) {
      ++developed;
      EXPECT_FALSE(now.pixels.empty());
      EXPECT_EQ(VekE::CheckFileKind(PathOf(file), 1), now.kind);
    }
  }
  EXPECT_GE(developed, static_cast<int>(sources.size()));
}

// The camera-DNG reader lends its own read of the file's container to the DNG input that its
// develop opens on the file (VekEISInputBayerBase::s_bTakeLentContainer), which then does not
// read it again; off, the input reads it. Both ways give the same image or the same refusal,
// the same Exif data in the image's record and the same record in the input (its container's
// bytes and the raw information taken from them), for the maker's DNGs, another maker's mosaic
// and linear ones, the shared camera DNGs (real, stripped and cut), and each of them cut in
// half, to its IFDs alone and with IFD 0's entry count spoiled, and for junk.
TEST_F(VelmorRead, ALentFirstReadGivesTheSameRecordAndImage) {
  std::vector<ReadTestSource> sources;
  ASSERT_TRUE(ReadTestDngSources(m_Root, &sources));
  for (const char* name : {"dng-canon-eos-350d-stripped.dng", "dng-apple-iphone-12-pro-stripped.dng",
                           "dng-blackmagic-pocket-4k-ljpeg-real.dng", "dng-canon-eos-kiss-x4-magiclantern-real.dng",
                           "dng-leica-m10-truncated.dng"}) {
    const std::string file = tavrintest::TestDataPath(std::string("raw/") + name);
    TAVRIN_REQUIRE_FILE(file);
    sources.push_back({name, ReadTestBytes(file)});
  }
  std::vector<ReadTestSource> cases;
  for (const ReadTestSource& source : sources) {
    const std::string& whole = source.bytes;
    ASSERT_GT(whole.size(), 64u) << source.name;
    cases.push_back({source.name + ", whole", whole});
    cases.push_back({source.name + ", half", whole.substr(0, whole.size() / 2)});
    cases.push_back({source.name + ", its IFDs alone", whole.substr(0, 64)});
    std::string spoiled = whole;
    spoiled[9] = static_cast<char>(spoiled[9] ^ 0xFF);  // IFD 0's entry count
    cases.push_back({source.name + ", entry count spoiled", spoiled});
  }
  cases.push_back({"an empty IFD in 14 bytes", std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14)});
  cases.push_back({"no TIFF", std::string("not a TIFF file at all, just bytes")});

  auto exifBytes = [](VekEImageInfo* info) {
    VekZTiffExif* exif = info != nullptr ? info->GetTiffExif() : nullptr;
    VekZBuffer<uint8_t> bytes;
    if (exif == nullptr || exif->Write(&bytes) != 0) return std::vector<uint8_t>();
    return std::vector<uint8_t>(bytes.GetPtr(), bytes.GetPtr() + bytes.GetCount());
  };
  struct Outcome {
    bool image = false, input = false;
    int32_t kind = -1;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> imageExif, inputExif, inputContainer;
    std::vector<double> raw;  // the input's raw information: gain, black levels, as-shot balance
    uint64_t taken = 0;       // the lent containers the develop's input took
  };
  const VekEVelmorDevelopParameter settings;
  auto read = [&](const std::string& file, bool lent) {
    const uint64_t taken = VekEISInputBayerBase::s_LentContainersTaken.load();
    VekEISInputBayerBase::s_bTakeLentContainer.store(lent);
    VekYPathSpecA path = PathOf(file);
    VekZObjContainer<VekEDevelopISManager> manager;
    std::unique_ptr<VekEImageServerTccb> image(VekEVelmor::ReadDNGofVELMOR(
        &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, &manager));
    VekEISInputBayerBase::s_bTakeLentContainer.store(true);
    Outcome outcome;
    outcome.taken = VekEISInputBayerBase::s_LentContainersTaken.load() - taken;
    outcome.image = image != nullptr;
    outcome.kind = path.GetAppFileKindID();
    if (image) {
      outcome.pixels = ReadTestPixels(image.get());
      outcome.imageExif = exifBytes(image->GetImageInfoPtr());
    }
    VekZObjContainer<VekEImageServerInput> input;
    if (manager.PeekContents() != nullptr && manager.PeekContents()->GetBayerInputIS(&input) == 0) {
      outcome.input = true;
      VekEImageInfo* info = input.PeekContents()->GetImageInfoPtr();
      outcome.inputExif = exifBytes(info);
      if (VekZTiffExif* own = input.PeekContents()->GetTiffExifPtr()) {
        VekZBuffer<uint8_t> bytes;
        if (own->Write(&bytes) == 0) outcome.inputContainer.assign(bytes.GetPtr(), bytes.GetPtr() + bytes.GetCount());
      }
      if (const VekERawInfo* raw = info != nullptr ? info->GetRawInfo() : nullptr) {
        outcome.raw = {raw->m_DevelopGain, raw->m_AsShotWB.m_GainR, raw->m_AsShotWB.m_GainB, raw->m_Sensitivity};
        for (const uint16_t level : raw->m_BlackLevel) outcome.raw.push_back(level);
      }
    }
    return outcome;
  };
  int developed = 0, refused = 0, n = 0;
  for (const ReadTestSource& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = m_Root + "/lent" + std::to_string(n++) + ".DNG";
    ASSERT_TRUE(ReadTestWrite(file, c.bytes));
    const Outcome former = read(file, false);
    const Outcome now = read(file, true);
    EXPECT_EQ(former.image, now.image);
    EXPECT_EQ(former.input, now.input);
    EXPECT_EQ(former.kind, now.kind);
    EXPECT_TRUE(former.pixels == now.pixels);
    EXPECT_TRUE(former.imageExif == now.imageExif);
    EXPECT_TRUE(former.inputExif == now.inputExif);
    EXPECT_TRUE(former.inputContainer == now.inputContainer);
    EXPECT_TRUE(former.raw == now.raw);
    // Every file the DNG input opens is opened once, on the reader's own read; off, on none.
    EXPECT_EQ(0u, former.taken);
    if (now.input) {
      EXPECT_EQ(1u, now.taken);
    }
    if (now.image) {
      ++developed;
      EXPECT_FALSE(now.pixels.empty());
      EXPECT_FALSE(now.inputExif.empty());
    } else {
      ++refused;
    }
  }
  EXPECT_GE(developed, 4);
  EXPECT_GE(refused, 2);
}

// The demosaic methods the maker's readers keep (the others develop with the bilinear one):
// each develops the maker's file.
TEST_F(VelmorRead, KeptDemosaicMethodsDevelop) {
  const std::string file = MakeVrw("methods.VRW", "");
  ASSERT_FALSE(file.empty());
  VekEVelmorDevelopParameter settings;
  VekYPathSpecA path = PathOf(file);
  std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(path, 1));
  ASSERT_NE(nullptr, storage);
  ASSERT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READ));
  VekZTiffExifVelmor note;
  ASSERT_EQ(0, note.Read(storage.get()));
  storage->Close();
  for (const int32_t method : {9, 10, 100, 101, 200, 201}) {
    SCOPED_TRACE(method);
    VekBRawReadParam param = ReadTestManagerParam(settings, &note);
    param.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(method);
    VekZObjContainer<VekEImageServer> image;
    ASSERT_EQ(0, VekE::Read(&image, &path, &param, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0), 1,
                            VekEImageTypeDefine::PF_32, 1, nullptr, nullptr,
                            static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1), 0, 1, -1, nullptr, nullptr));
    ASSERT_NE(nullptr, image.PeekContents());
    EXPECT_EQ(48, VekZRect(image.PeekContents()->GetImageValidRect()).Width());
  }
}

// The readers render the develop chain once, straight to the origin; the image is the one the
// library gives when it renders the chain where the valid area lies and then moves it to the
// origin: every form of the raw data, odd sizes, a short last strip, a part of the image, 8-
// and 16-bit pixels, a read of the description only, and both camera DNG forms.
TEST_F(VelmorRead, OneRenderToTheOriginGivesTheMovedImage) {
  const _VEKZRECT part{8, 4, 41, 37};
  const struct {
    const char* name;
    const char* arguments;
    bool dng;
    VekEImageTypeDefine::_PIXEL_FORMAT format;
    const _VEKZRECT* rect;
    unsigned char pixels;
  } cases[] = {
      {"plain.VRW", "--raw plain", false, VekEImageTypeDefine::PF_32, nullptr, 1},
      {"odd.VRW", "--raw packed --width 67 --height 51", false, VekEImageTypeDefine::PF_32, nullptr, 1},
      {"coded.VRW", "--raw coded --width 72 --height 50 --rows-per-strip 0", false, VekEImageTypeDefine::PF_32,
       nullptr, 1},
      {"strips.VRW", "--raw plain --width 66 --height 47 --rows-per-strip 5", false, VekEImageTypeDefine::PF_64,
       nullptr, 1},
      {"part.VRW", "--raw plain", false, VekEImageTypeDefine::PF_32, &part, 1},
      {"info.VRW", "--raw plain --width 65 --height 49", false, VekEImageTypeDefine::PF_32, nullptr, 0},
      {"private.DNG", "--dng private", true, VekEImageTypeDefine::PF_32, nullptr, 1},
      {"exif.DNG", "--dng exif --width 65 --height 49", true, VekEImageTypeDefine::PF_64, nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeVrw(c.name, c.arguments);
    ASSERT_FALSE(file.empty());
    VekEVelmorDevelopParameter settings;
    settings.Saturation(1);
    VekYPathSpecA path = PathOf(file);
    std::unique_ptr<VekEImageServerTccb> image(
        c.dng ? VekEVelmor::ReadDNGofVELMOR(&path, &settings, 0, 1, c.format, c.pixels, 0, nullptr, nullptr, 0,
                                            c.rect, nullptr)
              : VekEVelmor::ReadVRW2(&path, &settings, 0, 1, c.format, c.pixels, 0, nullptr, nullptr, 0, c.rect,
                                     nullptr, nullptr));
    ASSERT_NE(nullptr, image);
    const VekZRect valid(image->GetImageValidRect());
    EXPECT_EQ(0, valid.left);
    EXPECT_EQ(0, valid.top);
    if (c.rect != nullptr) {
      EXPECT_EQ(c.rect->right - c.rect->left, valid.Width());
      EXPECT_EQ(c.rect->bottom - c.rect->top, valid.Height());
    }

    // The reference: the chain rendered where it lies, then moved.
    std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(path, 1));
    ASSERT_NE(nullptr, storage);
    ASSERT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READ));
    std::unique_ptr<VekZTiffExifVelmor> note;
    if (c.dng) {
      VekZTiffExifDNG dng;
      if (dng.Read(storage.get()) == 0) note.reset(VekZTiffExifVelmor::Dup(dng));
    } else {
      note.reset(new VekZTiffExifVelmor());
      if (note->Read(storage.get()) != 0) note.reset();
    }
    storage->Close();
    VekBRawReadParam param = ReadTestManagerParam(settings, note.get());
    VekZObjContainer<VekEImageServer> where;
    ASSERT_EQ(0, VekE::Read(&where, &path, &param, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0), 1, c.format,
                            c.pixels, nullptr, c.rect, static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1), 0, 1, -1, nullptr,
                            nullptr));
    if (c.rect == nullptr && c.name[0] != 'p' && !c.dng) {
      // The raw frame's valid area does not start at the origin: the move is not a no-op.
      const VekZRect lies(where.PeekContents()->GetImageValidRect());
      EXPECT_TRUE(lies.left != 0 || lies.top != 0);
    }
    VekEImageServerTccb moved;
    ASSERT_EQ(0, moved.SetIS(where.PeekContents(), nullptr, c.pixels, nullptr, 0, 1, 1));
    if (c.pixels) {
      EXPECT_TRUE(ReadTestSamePixels(*image, moved));
    } else {
      const VekZRect described(moved.GetImageValidRect());
      EXPECT_EQ(described.Width(), valid.Width());
      EXPECT_EQ(described.Height(), valid.Height());
    }
  }
}

// The file form develops the maker's raw file through the older VRW input with the settings
// mapped onto the develop record: the image is the one the library's reader gives for that
// record without the develop graph, and every setting that changes the record changes the image.
TEST_F(VelmorRead, ReadVrwDevelopsWithTheMappedRecord) {
  tOSXFileSpec spec;
  const std::string file = MakeVrwWithSpec("older.VRW", "", &spec);
  ASSERT_FALSE(file.empty());
  VekYPathSpecA path = PathOf(file);

  enum class Change { kNone, kPlainMethod, kContrast, kExposure, kTungsten, kHalfSize };
  const struct {
    const char* name;
    Change change;
    int32_t width, height;
  } cases[] = {
      {"defaults", Change::kNone, 48, 40},          {"plain method", Change::kPlainMethod, 48, 40},
      {"contrast +2", Change::kContrast, 48, 40}, {"exposure +1 EV", Change::kExposure, 48, 40},
      {"tungsten", Change::kTungsten, 48, 40},       {"half size", Change::kHalfSize, 24, 20},
  };
  std::vector<uint32_t> defaults;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VekEVelmorDevelopParameter settings;
    if (c.change == Change::kContrast) settings.SetContrast(VekEVelmorDevelopParameter::CONTRAST_DEFAULT, 2);
    if (c.change == Change::kExposure) settings.SetExposureBias(VekEVelmorDevelopParameter::EXPOSURE_BIAS_APPLY, 1.0);
    if (c.change == Change::kTungsten) settings.SetWhiteBalanceTungsten();
    if (c.change == Change::kHalfSize) settings.SetHalfResolutionFact(2);
    const unsigned char plainMethod = c.change == Change::kPlainMethod ? 1 : 0;
    std::unique_ptr<VekEImageServerTccb> image(VekEVelmor::ReadVRW(
        &spec, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, plainMethod, nullptr, 0));
    ASSERT_NE(nullptr, image);
    const VekZRect valid(image->GetImageValidRect());
    EXPECT_EQ(c.width, valid.Width());
    EXPECT_EQ(c.height, valid.Height());
    ASSERT_NE(nullptr, RecordOf(image.get()));
    EXPECT_EQ(1, RecordOf(image.get())->IsDevelopedFromVRW());

    // The reference: the same mapping read by path without the develop graph.
    VekBRawReadParam param;
    ASSERT_EQ(0, VekEVelmor::CnvVRWParam2RawParam(&param, &settings, plainMethod, 0, 0, nullptr));
    VekZObjContainer<VekEImageServer> reference;
    ASSERT_EQ(0, VekE::Read(&reference, &path, &param, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0), 1,
                            VekEImageTypeDefine::PF_32, 1, nullptr, nullptr,
                            static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1), 0, 0, -1, nullptr, nullptr));
    EXPECT_TRUE(ReadTestSamePixels(*image, *reference.PeekContents()));

    const std::vector<uint32_t> pixels = ReadTestPixels(image.get());
    ASSERT_FALSE(pixels.empty());
    if (c.change == Change::kNone)
      defaults = pixels;
    else
      EXPECT_TRUE(pixels != defaults) << "the setting left the image as the defaults develop it";
  }

  // A maker note without its defect lists and colour space: the older reader needs the defect
  // lists and gives no image; the develop manager's road develops it without the camera's
  // calibration, whatever the settings ask.
  const std::string noSpaceFile = MakeVrw("nospace.VRW", "--drop 0x0400,0x0401,0x0037");
  ASSERT_FALSE(noSpaceFile.empty());
  tOSXFileSpec noSpace(spec);
  noSpace.SetFileNameUTF8String("nospace.VRW");
  VekYPathSpecA noSpacePath = PathOf(noSpaceFile);
  for (const bool temperature : {false, true}) {
    SCOPED_TRACE(temperature ? "colour temperature" : "as shot");
    VekEVelmorDevelopParameter settings;
    if (temperature) settings.SetWhiteBalanceColorTemp(6500, 0, 0);
    EXPECT_EQ(nullptr, std::unique_ptr<VekEImageServerTccb>(VekEVelmor::ReadVRW(
                           &noSpace, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, 0, nullptr, 0)));
    std::unique_ptr<VekEImageServerTccb> image(VekEVelmor::ReadVRW2(&noSpacePath, &settings, 0, 1,
                                                                    VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr,
                                                                    0, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(48, VekZRect(image->GetImageValidRect()).Width());
  }

  // With the maker's raw handling off the file is no raw file to the library: no image.
  VekE::SetEnableHandling(1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0);
  VekEVelmorDevelopParameter settings;
  EXPECT_EQ(nullptr, std::unique_ptr<VekEImageServerTccb>(VekEVelmor::ReadVRW(
                         &spec, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, 0, nullptr, 0)));
}

// Develops a 1200 x 900 file (600 x 450 under the sanitizers, whose image still takes more
// than half a pool of 512 pages) as the maker's reader does, and watches the default store.
class VelmorReadPool : public VelmorRead {
 protected:
  static constexpr int32_t kPercent = tavrintest::FullOrSmall(100, 50);  // of the file's sides

  // Develops the file (percent of its sides) as the maker's reader does to a tiled image
  // (null on failure).
  std::unique_ptr<VekEImageServerTccb> Develop(int32_t percent = kPercent) {
    const std::string file = MakeVrw("large.VRW", "--pattern smooth --width " + std::to_string(12 * percent) +
                                                      " --height " + std::to_string(9 * percent));
    if (file.empty()) return nullptr;
    VekEVelmorDevelopParameter settings;
    VekYPathSpecA path = PathOf(file);
    return std::unique_ptr<VekEImageServerTccb>(VekEVelmor::ReadVRW2(
        &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr));
  }
  // Writes the image as a JPEG.
  void Write(VekEImageServerTccb* image) {
    tOSXFileSpec out;
    out.InitializeWithUTF8String(m_Root.c_str());
    out.SetFileNameUTF8String("large.jpg");
    ASSERT_EQ(0, VekEVelmor::Write(&out, image, VekEVelmor::WF_JPEG, VekEImageOutputJpeg::QT_VALUE, 90, nullptr,
                                   545, VekEVelmorImageInfo::IQ_TIFF, VekEVelmorImageInfo::IR_FULL));
  }
  static VekZMemVirtual* Store() {
    return VekXTccbHost::m_pTccbSectionDefault != nullptr ? VekXTccbHost::m_pTccbSectionDefault->GetStore() : nullptr;
  }
};

// A library started while memory is short (1 MiB available, below the tile host's low mark
// of 2 MiB): its pool has 512 pages (2 MiB) and does not grow.
class VelmorReadSmallPool : public VelmorReadPool {
 protected:
  void SetUp() override {
    VekXTccbHost::SetMemoryQueries(nullptr, [] { return int64_t{1} << 20; });
    VelmorReadPool::SetUp();
  }
  void TearDown() override {
    VelmorReadPool::TearDown();
    VekXTccbHost::SetMemoryQueries(nullptr, nullptr);
  }
};

// A develop into a pool that cannot grow leaves the pool full of the image's dirty pages, as
// rendered; writing the image, larger than the pool, switches the pool to searching for clean
// pages first. The next develop takes its frames
// from them: the least recently used page written back each time, without a walk of the
// whole pool for clean pages that are not there (such a walk for every page taken made the
// next develop take twice as long). Both develops give the same image, larger than the pool
// in every build (900 x 675 under the sanitizers: their usual half would leave room).
TEST_F(VelmorReadSmallPool, ADevelopIntoAPoolFullOfDirtyPagesTakesItsFramesWithoutWalkingThePool) {
  VekZMemVirtualManager& pool = VekXTccbHost::m_TccbMan.m_VirtualManager;
  ASSERT_EQ(512u, pool.GetFrameCount());
  pool.SetCleanFirst(0);
  std::unique_ptr<VekEImageServerTccb> first = Develop(tavrintest::FullOrSmall(100, 75));
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, Store());
  EXPECT_GT(Store()->GetDirtyCount(), 256) << "the image stays in memory as it was rendered";
  Write(first.get());
  EXPECT_EQ(1, pool.IsCleanFirst()) << "the image is larger than the pool";
  const int64_t visits = pool.GetVictimVisits(), written = Store()->GetPagesWritten();
  std::unique_ptr<VekEImageServerTccb> second = Develop(tavrintest::FullOrSmall(100, 75));
  ASSERT_NE(nullptr, second);
  const int64_t taken = Store()->GetPagesWritten() - written;
  EXPECT_GT(taken, 64) << "the second develop took its frames from the first one's pages";
  // Each frame from a look at the tail and the write-back pass's first look, with room for
  // the few searches that meet a clean page read back or a page that is locked.
  EXPECT_LE(pool.GetVictimVisits() - visits, 4 * taken + 4 * 512);
  EXPECT_EQ(512u, pool.GetFrameCount()) << "memory is short: the pool keeps its size";
  EXPECT_TRUE(ReadTestSamePixels(*first, *second));
}

// A develop that fits in the memory there is leaves the page file alone: the pool has or
// takes the room for the work, nothing is written to the page file or read from it, and no
// page is written back after the render.
TEST_F(VelmorReadPool, ADevelopThatFitsInMemoryLeavesThePageFileAlone) {
  std::unique_ptr<VekEImageServerTccb> image = Develop();
  ASSERT_NE(nullptr, image);
  ASSERT_NE(nullptr, Store());
  EXPECT_GT(Store()->GetDirtyCount(), 0) << "the image stays in memory as it was rendered";
  Write(image.get());
  EXPECT_EQ(0, Store()->GetPagesWritten());
  EXPECT_EQ(0, Store()->GetPagesRead());
  EXPECT_EQ(0, VekXTccbHost::m_TccbMan.m_VirtualManager.IsCleanFirst());
}

}  // namespace

namespace {

// What a turned camera JPEG carries: the standard tags as exiftool reads them (one line each,
// "-" for a missing tag), and the maker note's size code, margins and screennail as the file
// stores them.
struct RotatedJpeg {
  std::string tags;
  std::vector<int32_t> sizeCode;
  std::vector<uint8_t> padding;
  std::vector<uint8_t> screennail;
};

RotatedJpeg ReadRotatedJpeg(const std::string& file) {
  RotatedJpeg out;
  bool ok = false;
  out.tags = tavrintest::CommandOutput("exiftool -q -f -s -s -s -n -Orientation -ExifImageWidth -ExifImageHeight "
                                       "-Software -ModifyDate -PrintIMVersion '" + file + "'",
                                       &ok);
  VekYPathSpecA path;
  path.Set(file.c_str());
  std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(path, 1));
  if (!storage || storage->Open(VekZFile::OPEN_PERM_READ) != 0) return out;
  VekZTiffExifVelmor note;
  const bool read = note.Read(storage.get()) == 0;
  storage->Close();
  if (!read) return out;
  VekZTiffExifTag tag;
  VekZBuffer<uint16_t> shorts;
  if (note.SearchMakerNoteTag(&tag, 9) == 0 && tag.GetSHORT(&shorts) == 0)
    for (int32_t i = 0; i < shorts.GetCount(); ++i) out.sizeCode.push_back(shorts[i]);
  VekZBuffer<uint8_t> padding;
  if (note.GetEmbeddingImagePadding(&padding) == 0)
    out.padding.assign(padding.GetPtr(), padding.GetPtr() + padding.GetCount());
  // The screennail's offset counts from the TIFF header, 10 bytes into the Exif APP1 segment
  // (which may follow a JFIF APP0 segment).
  const int32_t offset = note.GetScreennailJPEGOffset(), length = note.GetScreennailJPEGCodeSize();
  const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(file);
  size_t header = 2;
  while (header + 9 < bytes.size() && bytes[header] == 0xFF && bytes[header + 1] >= 0xE0 && bytes[header + 1] <= 0xEF &&
         !(bytes[header + 1] == 0xE1 && std::memcmp(&bytes[header + 4], "Exif", 4) == 0))
    header += 2 + (bytes[header + 2] << 8 | bytes[header + 3]);
  header += 10;
  if (offset > 0 && length > 0 && header + offset + length <= bytes.size())
    out.screennail.assign(bytes.begin() + static_cast<std::ptrdiff_t>(header + offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(header + offset + length));
  return out;
}

// The picture's blue top-left quarter after the turn: which quarter of the image djpeg decodes
// from the command holds the most blue (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right).
int BlueQuarter(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  int w = 0, h = 0, maxval = 0;
  std::vector<uint8_t> rgb;
  if (std::fscanf(pipe, "P6 %d %d %d", &w, &h, &maxval) == 3 && std::fgetc(pipe) != EOF && w >= 2 && h >= 2 &&
      w <= 4096 && h <= 4096 && maxval == 255) {
    rgb.resize(static_cast<size_t>(w) * h * 3);
    if (std::fread(rgb.data(), 1, rgb.size(), pipe) != rgb.size()) rgb.clear();
  }
  pclose(pipe);
  if (rgb.empty()) return -1;
  double sum[4] = {0, 0, 0, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // Blue above the other two: the black border of a fitted picture counts for nothing.
      sum[(y * 2 / h) * 2 + x * 2 / w] += std::max(0, p[2] - std::max(p[0], p[1]) / 2);
    }
  return static_cast<int>(std::max_element(sum, sum + 4) - sum);
}

}  // namespace

// The maker's JPEG turned by each right angle: the picture exactly jpegtran's turn (DCT
// identical: djpeg of both), the Exif segment describing the turned picture (exiftool):
// orientation 1, the turned pixel dimensions, the library's software name, the date given or
// kept, tag 50341 gone; the maker note's size code turned (0x13 <-> 0x8013), no margins where
// the new screennail fills its frame, a new 640 x 480 screennail and a 160 x 120 thumbnail of
// the turned picture (its blue quarter where the turn puts it).
TEST_F(VelmorRead, RotateJpegTurnsTheMakersJpeg) {
  TAVRIN_REQUIRE_TOOLS("exiftool", "djpeg", "jpegtran", "cjpeg");
  tOSXFileSpec source;
  const std::string shot = MakeVrwWithSpec("shot.jpg", "--jpeg", &source);
  ASSERT_FALSE(shot.empty());
  const RotatedJpeg before = ReadRotatedJpeg(shot);
  ASSERT_EQ((std::vector<int32_t>{0x00, 1}), before.sizeCode);
  ASSERT_FALSE(before.screennail.empty());
  const struct {
    long angle;
    const char* date;
    const char* tags;  // Orientation, ExifImageWidth, ExifImageHeight, Software, ModifyDate, PrintIM
    int32_t sizeCode;
    int blueQuarter;
  } cases[] = {
      {90, nullptr, "1\n480\n640\n%s\n2026:01:02 03:04:05\n-\n", 0x8000, 1},
      {180, "2027:03:04 05:06:07", "1\n640\n480\n%s\n2027:03:04 05:06:07\n-\n", 0x00, 3},
      {270, nullptr, "1\n480\n640\n%s\n2026:01:02 03:04:05\n-\n", 0x8000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    const std::string name = "turned" + std::to_string(c.angle) + ".jpg", out = m_Root + "/" + name;
    tOSXFileSpec target;
    target.InitializeWithUTF8String(m_Root.c_str());
    target.SetFileNameUTF8String(name.c_str());
    VekZString date(c.date != nullptr ? c.date : "");
    ASSERT_EQ(0, VekEVelmor::RotateJpeg(&source, c.angle, &target, 0, nullptr, nullptr, 0, 1,
                                        c.date != nullptr ? &date : nullptr));
    const std::string judge = m_Root + "/jpegtran.jpg";
    ASSERT_EQ(0, std::system(("jpegtran -rotate " + std::to_string(c.angle) + " '" + shot + "' > '" + judge + "'").c_str()));
    bool ok = false;
    const std::string ours = tavrintest::CommandOutput("djpeg -pnm '" + out + "' | md5sum", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(tavrintest::CommandOutput("djpeg -pnm '" + judge + "' | md5sum", &ok), ours);

    const RotatedJpeg after = ReadRotatedJpeg(out);
    char expected[256];
    std::snprintf(expected, sizeof expected, c.tags, VekE::GetSoftwareName());
    EXPECT_EQ(expected, after.tags);
    EXPECT_EQ((std::vector<int32_t>{c.sizeCode, 1}), after.sizeCode);
    // The turned picture is 4:3 or 3:4: the 3:4 one stands 360 x 480 in the middle of the
    // 640 x 480 frame (margins top, bottom, left, right).
    EXPECT_EQ((c.angle == 180 ? std::vector<uint8_t>{0, 0, 0, 0} : std::vector<uint8_t>{0, 0, 140, 140}), after.padding);
    ASSERT_FALSE(after.screennail.empty());
    EXPECT_TRUE(before.screennail != after.screennail);
    const std::string screennail = m_Root + "/screennail.jpg";
    ASSERT_TRUE(tavrintest::WriteFileBytes(screennail, after.screennail));
    EXPECT_EQ(c.blueQuarter, BlueQuarter("djpeg -pnm '" + screennail + "'"));
    EXPECT_EQ(c.blueQuarter, BlueQuarter("exiftool -q -b -ThumbnailImage '" + out + "' | djpeg -pnm"));
    EXPECT_EQ("160x120\n", tavrintest::CommandOutput("exiftool -q -b -ThumbnailImage '" + out +
                                                         "' | exiftool -q -s -s -s -ImageSize -",
                                                     &ok));
  }
}

// The Exif repair, case by case: a tag is rewritten only where the source has it; a source
// without an Exif segment is turned and left as the rotation wrote it; with an Exif block too
// large for a new screennail the old one stays, with no margins.
TEST_F(VelmorRead, RotateJpegRepairsOnlyWhatTheSourceHas) {
  TAVRIN_REQUIRE_TOOLS("exiftool", "djpeg", "cjpeg");
  const std::string software = VekE::GetSoftwareName();
  const struct {
    const char* what;
    const char* arguments;
    const char* tags;  // Orientation, ExifImageWidth, ExifImageHeight, Software, ModifyDate, PrintIM
    bool sizeCode;
    bool oldScreennail;
  } cases[] = {
      {"no orientation", "--jpeg --jpeg-drop 274", "-\n640\n480\n%s\n2030:01:01 00:00:00\n-\n", true, false},
      {"no date", "--jpeg --jpeg-drop 306", "1\n640\n480\n%s\n-\n-\n", true, false},
      {"no software", "--jpeg --jpeg-drop 305", "1\n640\n480\n-\n2030:01:01 00:00:00\n-\n", true, false},
      {"no dimensions", "--jpeg --jpeg-drop 40962,40963", "1\n-\n-\n%s\n2030:01:01 00:00:00\n-\n", true, false},
      {"no size code", "--jpeg --drop 0x0009", "1\n640\n480\n%s\n2030:01:01 00:00:00\n-\n", false, false},
      {"a large Exif block", "--jpeg --exif-filler 50000", "1\n640\n480\n%s\n2030:01:01 00:00:00\n-\n", true, true},
  };
  VekZString date("2030:01:01 00:00:00");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tOSXFileSpec source, target;
    const std::string shot = MakeVrwWithSpec("shot.jpg", c.arguments, &source);
    ASSERT_FALSE(shot.empty());
    const RotatedJpeg before = ReadRotatedJpeg(shot);
    target.InitializeWithUTF8String(m_Root.c_str());
    target.SetFileNameUTF8String("turned.jpg");
    ASSERT_EQ(0, VekEVelmor::RotateJpeg(&source, 180, &target, 0, nullptr, nullptr, 0, 1, &date));
    const RotatedJpeg after = ReadRotatedJpeg(m_Root + "/turned.jpg");
    char expected[256];
    std::snprintf(expected, sizeof expected, c.tags, software.c_str());
    EXPECT_EQ(expected, after.tags);
    EXPECT_EQ((c.sizeCode ? std::vector<int32_t>{0x00, 1} : std::vector<int32_t>{}), after.sizeCode);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), after.padding);
    ASSERT_FALSE(after.screennail.empty());
    EXPECT_EQ(c.oldScreennail, before.screennail == after.screennail) << before.screennail.size() << " bytes before, "
                                                                      << after.screennail.size() << " after";
  }

  // Without Exif: the rotation's own file, untouched.
  tOSXFileSpec plain, byRepair, byRotation;
  ASSERT_FALSE(MakeVrwWithSpec("plain.jpg", "--jpeg --no-exif", &plain).empty());
  for (tOSXFileSpec* spec : {&byRepair, &byRotation}) spec->InitializeWithUTF8String(m_Root.c_str());
  byRepair.SetFileNameUTF8String("repair.jpg");
  byRotation.SetFileNameUTF8String("rotation.jpg");
  ASSERT_EQ(0, VekEVelmor::RotateJpeg(&plain, 90, &byRepair, 0, nullptr, nullptr, 0, 1, &date));
  ASSERT_EQ(0, VekE::RotateJpeg(&plain, 90, &byRotation, 0, nullptr, nullptr, 0, 1, 2));
  EXPECT_TRUE(tavrintest::ReadFileBytes(m_Root + "/rotation.jpg") == tavrintest::ReadFileBytes(m_Root + "/repair.jpg"));
}

// Refusals and failures leave an existing destination as it was: a source that does not
// open (-1), an angle the rotation refuses (-100), a picture the turn would trim (100, with
// both sizes).
TEST_F(VelmorRead, RotateJpegFailuresKeepTheDestination) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  tOSXFileSpec shot, odd, missing, target;
  ASSERT_FALSE(MakeVrwWithSpec("shot.jpg", "--jpeg", &shot).empty());
  ASSERT_FALSE(MakeVrwWithSpec("odd.jpg", "--jpeg --width 328 --height 240", &odd).empty());
  missing.InitializeWithUTF8String(m_Root.c_str());
  missing.SetFileNameUTF8String("missing.jpg");
  target.InitializeWithUTF8String(m_Root.c_str());
  target.SetFileNameUTF8String("kept.jpg");
  const std::string kept = m_Root + "/kept.jpg";
  const struct {
    const char* what;
    tOSXFileSpec* source;
    long angle;
    int16_t status;
  } cases[] = {{"missing source", &missing, 90, -1}, {"45 degrees", &shot, 45, -100}, {"trimmed", &odd, 180, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tavrintest::WriteFileText(kept, "kept"));
    VekZSize before(0, 0), after(0, 0);
    EXPECT_EQ(c.status, VekEVelmor::RotateJpeg(c.source, c.angle, &target, 0, &before, &after, 0, 1, nullptr));
    EXPECT_TRUE(tavrintest::ReadFileText(kept) == "kept");
    if (c.status == 100) {
      EXPECT_EQ(328, before.cx);
      EXPECT_EQ(240, before.cy);
      EXPECT_EQ(320, after.cx);
      EXPECT_EQ(240, after.cy);
    }
  }
  EXPECT_EQ(-1, VekEVelmor::RotateJpeg(nullptr, 90, &target, 0, nullptr, nullptr, 0, 1, nullptr));
  EXPECT_TRUE(tavrintest::ReadFileText(kept) == "kept");
}

// With the library started, the JPEG tools turn thumbnails through the tiled rotation: any
// angle (the quarter-turn stand-in refuses 30 degrees), each byte what the tiled rotation and
// the encoder give, and unlike the unturned thumbnail.
TEST_F(VelmorRead, ThumbnailsTurnThroughTheTiledRotation) {
  struct Disposer {
    void operator()(VekZTccb* t) const { VekEImageServer::DisposeTccbLocked(t); }
  };
  std::unique_ptr<VekZTccb, Disposer> picture(VekE::CreateTccb(4, nullptr, 0));
  ASSERT_NE(nullptr, picture);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const _VEKZPIXEL32 p{static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8),
                           static_cast<uint8_t>(x < 20 && y < 15 ? 230 : 20), 255};
      ASSERT_EQ(0, picture->SetPixel(x, y, &p));
    }
  picture->UpdateValidRect(_VEKZRECT{0, 0, 40, 30});
  // The box bounds the picture before its turn.
  auto encode = [&](VekZTccb* tccb, int32_t angle, const VekZSize& box, VekZBuffer<uint8_t>* out) {
    return VekBHJpegTools::MakeThumbJpegData(tccb, out, angle, &box, 0, 1, 100, true, false, 72, 72, 75);
  };
  for (int32_t angle : {90, 30}) {
    SCOPED_TRACE(angle);
    VekZBuffer<uint8_t> turned, expected, unturned;
    ASSERT_EQ(0, encode(picture.get(), angle, VekZSize(40, 30), &turned));
    std::unique_ptr<VekZTccb, Disposer> rotated(VekE::CreateTccb(4, nullptr, 0));
    const VekZRect rect(0, 0, 30, 40);
    ASSERT_TRUE(VekFTccbRotate::Rotate(picture.get(), nullptr, 0.0, 0.0, rotated.get(), &rect, VekZPoint(0, 0),
                                       360.0 - angle, 1, nullptr, nullptr, nullptr, nullptr));
    rotated->UpdateValidRect(_VEKZRECT{0, 0, 30, 40});
    ASSERT_EQ(0, encode(rotated.get(), 0, VekZSize(30, 40), &expected));
    ASSERT_EQ(0, encode(picture.get(), 0, VekZSize(40, 30), &unturned));
    const std::vector<uint8_t> result(turned.GetPtr(), turned.GetPtr() + turned.GetCount());
    EXPECT_TRUE(std::vector<uint8_t>(expected.GetPtr(), expected.GetPtr() + expected.GetCount()) == result);
    EXPECT_TRUE(std::vector<uint8_t>(unturned.GetPtr(), unturned.GetPtr() + unturned.GetCount()) != result);
  }
}

namespace {

// Where the coded image starts: the first byte after SOI and the application segments.
size_t FullJpegScanStart(const std::vector<uint8_t>& b) {
  size_t i = 2;
  while (i + 3 < b.size() && b[i] == 0xFF && b[i + 1] >= 0xE0 && b[i + 1] <= 0xEF) i += 2 + (b[i + 2] << 8 | b[i + 3]);
  return i < b.size() ? i : b.size();
}

// True when everything after the application segments of both JPEG files is the same.
bool FullJpegSameCodedImage(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t i = FullJpegScanStart(a), j = FullJpegScanStart(b);
  return i < a.size() && j < b.size() && a.size() - i == b.size() - j && std::equal(a.begin() + i, a.end(), b.begin() + j);
}

// The numbers exiftool prints for one tag (-n), or none.
std::vector<double> ExifNumbers(const std::string& file, const char* tag) {
  bool ok = false;
  const std::string text =
      tavrintest::CommandOutput("exiftool -q -s -s -s -n -" + std::string(tag) + " '" + file + "'", &ok);
  std::vector<double> out;
  const char* p = text.c_str();
  char* end = nullptr;
  for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
    out.push_back(v);
    p = end;
  }
  return out;
}

// The 3 x 3 inverse by cofactors (row r, column c as m(r, c)).
VekZMatrix3 Inverse3(const VekZMatrix3& m) {
  VekZMatrix3 out;
  const double det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                     m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                     m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      out(r, c) = (m(r1, c1) * m(r2, c2) - m(r1, c2) * m(r2, c1)) / det;
    }
  return out;
}

}  // namespace

// The camera DNG's full-size JPEG (the first strip of sub-IFD 1) saved as a camera JPEG: the
// coded image byte for byte the embedded one, the Exif block the maker's, rewritten for a
// camera JPEG, with the private data's screennail and a thumbnail made from the DNG; kinds in
// capitals; an existing file replaced. A DNG without the JPEG, without private data to find
// the screennail by, or whose JPEG lies beyond its end writes nothing; a screennail beyond
// the end leaves the screennail out.
TEST_F(VelmorRead, FullSizeJpegOfTheCameraDng) {
  TAVRIN_REQUIRE_TOOLS("exiftool", "djpeg", "cjpeg");
  const std::string dng = MakeVrw("shot.DNG", "--dng private --dng-jpeg");
  ASSERT_FALSE(dng.empty());
  const std::string embedded = m_Root + "/embedded.jpg", privateData = m_Root + "/private.bin";
  ASSERT_EQ(0, std::system(("exiftool -q -b -SubIFD1:PreviewImage '" + dng + "' > '" + embedded + "'").c_str()));
  ASSERT_EQ(0, std::system(("exiftool -q -b -DNGPrivateData '" + dng + "' > '" + privateData + "'").c_str()));
  const std::vector<uint8_t> original = tavrintest::ReadFileBytes(embedded);
  ASSERT_GT(original.size(), 100u);
  // The generator puts the screennail (a JFIF stream) last in the private data.
  const std::vector<uint8_t> priv = tavrintest::ReadFileBytes(privateData);
  const uint8_t jfif[] = {0xFF, 0xD8, 0xFF, 0xE0};
  const auto at = std::search(priv.begin(), priv.end(), jfif, jfif + 4);
  ASSERT_NE(priv.end(), at);
  const std::vector<uint8_t> screennail(at, priv.end());

  const std::string out = m_Root + "/full.JPG";
  ASSERT_TRUE(tavrintest::WriteFileText(out, std::string(3000, 'x')));
  VekYPathSpecA source = PathOf(dng), output = PathOf(out);
  ASSERT_EQ(0, VekEVelmor::WriteFullJPEG(&output, &source));
  const std::vector<uint8_t> written = tavrintest::ReadFileBytes(out);
  EXPECT_TRUE(FullJpegSameCodedImage(original, written));
  bool ok = false;
  const std::string tags = tavrintest::CommandOutput(
      "exiftool -q -s -s -s -n -Make -ExifImageWidth -ExifImageHeight -ExifVersion -ColorSpace -InteropIndex '" + out +
          "'",
      &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ("VELMOR Corporation\n640\n480\n0221\n65535\nR03\n", tags);
  EXPECT_EQ(screennail, ReadRotatedJpeg(out).screennail);
  // The thumbnail: 160 x 120, made from the DNG's picture.
  EXPECT_EQ("P6\n160 120\n",
            tavrintest::CommandOutput("exiftool -q -b -ThumbnailImage '" + out + "' | djpeg -pnm | head -n 2", &ok));
  EXPECT_EQ(0, std::system(("djpeg '" + out + "' >/dev/null 2>&1").c_str()));

  const struct {
    const char* what;
    const char* arguments;
    int16_t status;
  } cases[] = {
      {"no JPEG in sub-IFD 1", "--dng private", -1},
      {"no private data to find the screennail by", "--dng exif --dng-jpeg", -1},
      {"the JPEG's length runs past the end", "--dng private --dng-jpeg --dng-jpeg-damage length", -1},
      {"the JPEG's offset lies past the end", "--dng private --dng-jpeg --dng-jpeg-damage offset", -1},
      {"the screennail's size runs past the end", "--dng private --dng-jpeg --dng-jpeg-damage screennail", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = MakeVrw("damaged-" + std::to_string(&c - cases) + ".dng", c.arguments);
    ASSERT_FALSE(file.empty());
    const std::string kept = m_Root + "/kept.jpg";
    ASSERT_TRUE(tavrintest::WriteFileText(kept, "kept"));
    VekYPathSpecA from = PathOf(file), to = PathOf(kept);
    EXPECT_EQ(c.status, VekEVelmor::WriteFullJPEG(&to, &from));
    if (c.status != 0) {
      EXPECT_EQ("kept", tavrintest::ReadFileText(kept));
    } else {
      EXPECT_TRUE(FullJpegSameCodedImage(original, tavrintest::ReadFileBytes(kept)));
      EXPECT_TRUE(ReadRotatedJpeg(kept).screennail.empty());
    }
  }
}

// The raw file converted into a DNG: dcraw reads the generator's mosaic from it; its colour
// description is the one the maker note gives (as-shot neutral 1/R, 1, 1/B; illuminants A and
// D65; the camera matrix reversed, scaled by the gains of 2856 K and 6500 K and described
// against the illuminants' sRGB-primaries space; the four black levels; the develop's valid
// rectangle as the crop); the raw file's large JPEG becomes sub-IFD 1. Kinds in capitals, an
// existing file replaced. A raw file without its large JPEG, other kinds and null paths
// write nothing.
TEST_F(VelmorRead, DngConversionOfTheRawFile) {
  TAVRIN_REQUIRE_TOOLS("exiftool", "dcraw", "cjpeg");
  // Larger than the 160 x 120 thumbnail, so that dcraw takes the raw frame.
  const std::string vrw = MakeVrw("shot.Vrw", "--width 240 --height 180");
  const std::string mosaic = MakeVrw("mosaic.dng", "--dng private --width 240 --height 180");
  ASSERT_FALSE(vrw.empty());
  ASSERT_FALSE(mosaic.empty());
  const std::string out = m_Root + "/converted.DNG";
  ASSERT_TRUE(tavrintest::WriteFileText(out, std::string(3000, 'x')));
  VekYPathSpecA source = PathOf(vrw), output = PathOf(out);
  ASSERT_EQ(0, VekEVelmor::WriteDNG(&output, &source, VekEVelmorDNGInfo()));
  EXPECT_EQ(VekEImageTypeDefine::ICC_EXIF, VekEVelmor::GetOutputICCMethod());

  bool ok = false;
  const std::string ours = tavrintest::CommandOutput("dcraw -D -4 -t 0 -c '" + out + "' | md5sum", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(tavrintest::CommandOutput("dcraw -D -4 -t 0 -c '" + mosaic + "' | md5sum", &ok), ours);

  // The maker note's values as the generator wrote them.
  VekZTiffExifVelmor note;
  {
    std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(source, 1));
    ASSERT_TRUE(storage && storage->Open(VekZFile::OPEN_PERM_READ) == 0);
    ASSERT_EQ(0, note.Read(storage.get()));
    storage->Close();
  }
  double red = 0, blue = 0, green = 0;
  ASSERT_EQ(0, note.GetWhiteBalance(&red, &blue, &green));
  uint16_t black[4] = {};
  ASSERT_EQ(0, note.GetOBCorrect(black));
  VekZMatrix3 camera;
  ASSERT_EQ(0, note.GetCCD2SFactor(&camera));
  VekZWBCalc calc;
  ASSERT_EQ(0, note.GetWBCalc(&calc));

  const std::vector<double> neutral = ExifNumbers(out, "AsShotNeutral");
  ASSERT_EQ(3u, neutral.size());
  EXPECT_NEAR(1.0 / red, neutral[0], 1e-4);
  EXPECT_NEAR(1.0, neutral[1], 1e-4);
  EXPECT_NEAR(1.0 / blue, neutral[2], 1e-4);
  EXPECT_EQ((std::vector<double>{17}), ExifNumbers(out, "CalibrationIlluminant1"));
  EXPECT_EQ((std::vector<double>{21}), ExifNumbers(out, "CalibrationIlluminant2"));
  EXPECT_EQ((std::vector<double>{double(black[0]), double(black[1]), double(black[2]), double(black[3])}),
            ExifNumbers(out, "BlackLevel"));

  // ColorMatrix k: (the camera matrix reversed, its first column times r_k, its third times
  // b_k) inverted, times the XYZ-to-RGB matrix of the sRGB primaries with illuminant k's white.
  _VEKZVECTOR2 prims[3], white;
  VekZColorCIE::GetsRGB(prims, &white);
  const struct {
    const char* tag;
    int32_t lightSource;
    double kelvin;
  } illuminants[] = {{"ColorMatrix1", 17, 2856.0}, {"ColorMatrix2", 21, 6500.0}};
  for (const auto& k : illuminants) {
    SCOPED_TRACE(k.tag);
    double r = 1.0, b = 1.0;
    ASSERT_EQ(0, calc.Kelvin2WB(&r, &b, k.kelvin, 0.0));
    VekZMatrix3 scaled;
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col)
        scaled(row, col) = camera(2 - row, 2 - col) * (col == 0 ? r : col == 2 ? b : 1.0);
    _VEKZVECTOR2 xy;
    ASSERT_EQ(0, VekZColorCIE::GetxyStandardIlluminant(&xy, VekZColorCIE::StandardIlluminantOfLightSource(k.lightSource)));
    _VEKZMATRIX3 space;
    ASSERT_EQ(0, VekZColorCIE::CalcXYZ2vRGBMatrix(&space, prims, xy));
    const VekZMatrix3 expected = Inverse3(scaled) * VekZMatrix3(space);
    const std::vector<double> matrix = ExifNumbers(out, k.tag);
    ASSERT_EQ(9u, matrix.size());
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(expected(i / 3, i % 3), matrix[static_cast<size_t>(i)], 1e-4) << i;
  }

  // The crop: the raw area of the maker note (tags 0x38 origin and 0x39 size).
  VekZTiffExifTag originTag, sizeTag;
  VekZBuffer<uint16_t> origin, size;
  ASSERT_EQ(0, note.SearchMakerNoteTag(&originTag, 0x38));
  ASSERT_EQ(0, note.SearchMakerNoteTag(&sizeTag, 0x39));
  ASSERT_EQ(0, originTag.GetSHORT(&origin));
  ASSERT_EQ(0, sizeTag.GetSHORT(&size));
  EXPECT_EQ((std::vector<double>{double(origin[0]), double(origin[1])}), ExifNumbers(out, "DefaultCropOrigin"));
  EXPECT_EQ((std::vector<double>{double(size[0]), double(size[1])}), ExifNumbers(out, "DefaultCropSize"));

  // The raw file's large JPEG as sub-IFD 1.
  const std::string large = m_Root + "/large.jpg", screennail = m_Root + "/screennail.jpg";
  ASSERT_EQ(0, std::system(("exiftool -q -b -JpgFromRaw '" + vrw + "' > '" + large + "'").c_str()));
  ASSERT_EQ(0, std::system(("exiftool -q -b -SubIFD1:PreviewImage '" + out + "' > '" + screennail + "'").c_str()));
  EXPECT_EQ(tavrintest::ReadFileBytes(large), tavrintest::ReadFileBytes(screennail));

  // Without the white-balance gains the as-shot neutral is 1, 1, 1.
  const std::string noGains = MakeVrw("nogains.vrw", "--width 240 --height 180 --drop 0x0201");
  ASSERT_FALSE(noGains.empty());
  VekYPathSpecA plain = PathOf(noGains), neutralOut = PathOf(m_Root + "/neutral.dng");
  ASSERT_EQ(0, VekEVelmor::WriteDNG(&neutralOut, &plain, VekEVelmorDNGInfo()));
  EXPECT_EQ((std::vector<double>{1, 1, 1}), ExifNumbers(m_Root + "/neutral.dng", "AsShotNeutral"));

  // Failures: nothing written, an existing file kept.
  const std::string withoutJpeg = MakeVrw("nojpeg.vrw", "--preview none");
  ASSERT_FALSE(withoutJpeg.empty());
  const std::string kept = m_Root + "/kept.dng";
  ASSERT_TRUE(tavrintest::WriteFileText(kept, "kept"));
  VekYPathSpecA from = PathOf(withoutJpeg), to = PathOf(kept);
  EXPECT_EQ(-1, VekEVelmor::WriteDNG(&to, &from, VekEVelmorDNGInfo()));
  EXPECT_EQ("kept", tavrintest::ReadFileText(kept));
  const std::string never = m_Root + "/never.tif";
  VekYPathSpecA tiff = PathOf(never), dngSource = PathOf(mosaic), fresh = PathOf(m_Root + "/fresh.dng");
  EXPECT_EQ(-1, VekEVelmor::WriteDNG(&tiff, &source, VekEVelmorDNGInfo()));
  EXPECT_EQ(-1, VekEVelmor::WriteDNG(&fresh, &dngSource, VekEVelmorDNGInfo()));
  EXPECT_EQ(-1, VekEVelmor::WriteDNG(nullptr, &source, VekEVelmorDNGInfo()));
  EXPECT_EQ(-1, VekEVelmor::WriteDNG(&fresh, nullptr, VekEVelmorDNGInfo()));
  EXPECT_FALSE(fs::exists(never));
  EXPECT_FALSE(fs::exists(m_Root + "/fresh.dng"));
}
