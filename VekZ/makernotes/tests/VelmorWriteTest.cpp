// The camera maker's maker note written back: the screennail behind the IFD, its offset and
// padding, JPEG and TIFF files written through the maker's derivations and read back, and
// the object built from the camera's two DNG forms.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "MakerNoteTestSupport.h"
#include "VekZColorCIE.h"
#include "VekZTiffExifDNG.h"
#include "VelmorGetterTable.h"
#include "TestSkip.h"
#include "TestFiles.h"

using mntest::Bytes;
using mntest::ToBuffer;
typedef VekZTiffExifVelmor Velmor;

namespace {

// A JPEG of the given size made by cjpeg, or empty.
Bytes CjpegImage(int width, int height, const std::string& name) {
  const std::string dir = mntest::TempDir("write");
  // Test shards run at once in processes of their own: each process has its own files.
  const std::string stem = dir + "/" + name + "-" + std::to_string(getpid());
  const std::string ppm = stem + ".ppm", jpg = stem + ".jpg";
  Bytes image;
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  image.assign(head.begin(), head.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.insert(image.end(), {uint8_t(x), uint8_t(y), uint8_t(x + y)});
  tavrintest::WriteFileBytes(ppm, image);
  std::string out;
  if (!mntest::RunCommand("cjpeg -quality 50 -outfile '" + jpg + "' '" + ppm + "'", &out)) return {};
  return tavrintest::ReadFileBytes(jpg);
}

// A camera file's container: IFD0, an Exif IFD and a maker note.
void FillCameraFile(Velmor* e, bool big) {
  VekZTiffExifIFD ifd0, exif;
  VekZTiffExifTag t;
  t.SetASCII(271, "VELMOR Corporation");
  ifd0.InsertTag(t, -2);
  t.SetASCII(272, "Z41R");
  ifd0.InsertTag(t, -2);
  t.SetRATIONAL(282, 72, 1);
  ifd0.InsertTag(t, -2);
  t.SetRATIONAL(283, 72, 1);
  ifd0.InsertTag(t, -2);
  t.SetSHORT(296, 2);
  ifd0.InsertTag(t, -2);
  e->InsertIFD(ifd0, -1);
  t.SetRATIONAL(33434, 1, 125);
  exif.InsertTag(t, -2);
  t.SetUNDEFINED(36864, "0221", 4);
  exif.InsertTag(t, -2);
  t.SetUNDEFINED(40960, "0100", 4);
  exif.InsertTag(t, -2);
  t.SetSHORT(40961, 1);
  exif.InsertTag(t, -2);
  e->InsertExifIFD(exif, -1);
  e->SetIndeanBig(big ? 1 : 0);
  e->InsertOrReplaceMakerNoteTag(mntest::LongTag(0x0005, 52530), 0);
  e->InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x0201, {16384, 8192, 8192, 12288}), 0);
  e->InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x0037, {0}), 0);
  e->InsertOrReplaceMakerNoteTag(mntest::ByteTag(0x003E, {1, 2, 3, 4}), 0);
  e->InsertOrReplaceMakerNoteTag(mntest::UndefTag(0x0222, Bytes(18, 7)), 0);
}

// Every maker-note tag of a equals b's (number, type, count, value bytes).
void ExpectSameMakerNote(const Velmor& a, const Velmor& b) {
  ASSERT_EQ(a.GetMakerNoteTagCount(), b.GetMakerNoteTagCount());
  for (int32_t i = 0; i < a.GetMakerNoteTagCount(); ++i) {
    VekZTiffExifTag x, y;
    a.GetMakerNoteTag(&x, i);
    b.GetMakerNoteTag(&y, i);
    EXPECT_EQ(x.GetTagNo(), y.GetTagNo());
    EXPECT_EQ(x.GetFieldType(), y.GetFieldType()) << x.GetTagNo();
    ASSERT_EQ(x.GetValueBytes(), y.GetValueBytes()) << x.GetTagNo();
    EXPECT_EQ(0, std::memcmp(x.GetValuePtr(), y.GetValuePtr(), size_t(x.GetValueBytes()))) << x.GetTagNo();
  }
}

void ExpectExiftoolContent(const std::string& path) {
  TAVRIN_REQUIRE_TOOLS("exiftool");
  std::string out;
  mntest::RunCommand("exiftool -validate -warning -error -a '" + path + "'", &out);
  EXPECT_EQ(std::string::npos, out.find("Error")) << out;
  EXPECT_EQ(std::string::npos, out.find("offset")) << out;
  EXPECT_EQ(std::string::npos, out.find("Offset")) << out;
}

}  // namespace

TEST(VelmorWrite, ScreennailTagsAndPadding) {
  VekZBuffer<uint8_t> jpeg = ToBuffer({0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9});
  struct Row {
    bool area;
    uint16_t padding[4];
  } rows[] = {{true, {60, 60, 0, 0}}, {false, {0, 0, 0, 0}}};
  for (const Row& r : rows) {
    Velmor e;
    FillCameraFile(&e, true);
    const _VEKZRECT area = {0, 60, 640, 420};
    e.SetScreennailJPEGImage(&jpeg, 640, 480, r.area ? &area : nullptr);
    VekZBuffer<uint8_t> note;
    ASSERT_EQ(0, e.MakeMakerNote(&note, 0));
    VekZTiffExifTag t;
    VekZBuffer<uint16_t> v;
    ASSERT_EQ(0, e.SearchMakerNoteTag(&t, 0x0002));
    ASSERT_EQ(0, t.GetSHORT(&v));
    EXPECT_EQ(640, v[0]);
    EXPECT_EQ(480, v[1]);
    ASSERT_EQ(0, e.SearchMakerNoteTag(&t, 0x003E));
    ASSERT_EQ(0, t.GetSHORT(&v));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.padding[i], v[i]);
    VekZBuffer<uint8_t> padding;
    ASSERT_EQ(0, e.GetEmbeddingImagePadding(&padding));
    ASSERT_EQ(4, padding.GetCount());
    EXPECT_EQ(r.padding[0], padding[0]);
    EXPECT_EQ(7, e.GetScreennailJPEGCodeSize());
  }
  // The camera's BYTE form and the written SHORT form give the same bytes.
  Velmor camera;
  camera.InsertOrReplaceMakerNoteTag(mntest::ByteTag(0x003E, {60, 60, 0, 0}), 0);
  VekZBuffer<uint8_t> padding;
  ASSERT_EQ(0, camera.GetEmbeddingImagePadding(&padding));
  EXPECT_EQ(60, padding[1]);
  EXPECT_EQ(-1, camera.GetEmbeddingImagePadding(nullptr));
}

TEST(VelmorWrite, OffsetCountsFromTheTiffHeader) {
  // Origin -1000 with an IFD of 1200 bytes: the screennail lies at 2206 from the header, at
  // byte 1206 of the maker note.
  Velmor e;
  e.InsertOrReplaceMakerNoteTag(mntest::UndefTag(0x0222, Bytes(1126, 1)), 0);
  VekZBuffer<uint8_t> jpeg = ToBuffer({0xFF, 0xD8, 9, 0xFF, 0xD9});
  e.SetScreennailJPEGImage(&jpeg, 32, 24, nullptr);
  VekZBuffer<uint8_t> note;
  ASSERT_EQ(0, e.MakeMakerNote(&note, -1000));
  VekZTiffExifTag t;
  ASSERT_EQ(0, e.SearchMakerNoteTag(&t, 0x0004));
  ASSERT_EQ(1206 + 5, note.GetCount());
  EXPECT_EQ(2206, e.GetScreennailJPEGOffset());
  EXPECT_EQ(0xFF, note[1206]);
  EXPECT_EQ(0xD8, note[1207]);
  // Both layout passes give maker notes of one length.
  VekZBuffer<uint8_t> first;
  ASSERT_EQ(0, e.MakeMakerNote(&first, 0));
  EXPECT_EQ(note.GetCount(), first.GetCount());
  // Without a screennail the four tags go and the maker note is header and IFD.
  e.SetScreennailJPEGImage(nullptr, 0, 0, nullptr);
  ASSERT_EQ(0, e.MakeMakerNote(&note, -1000));
  for (uint16_t tag : {0x0002, 0x0003, 0x0004, 0x003E}) EXPECT_NE(0, e.SearchMakerNoteTag(&t, tag)) << tag;
  EXPECT_EQ(6 + 2 + 12 + 4 + 1126, note.GetCount());
  EXPECT_EQ(-1, e.GetScreennailJPEGOffset());
}

TEST(VelmorWrite, JpegWithScreennailReadsBack) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const Bytes screennail = CjpegImage(640, 480, "screennail");
  const Bytes main = CjpegImage(64, 48, "main");
  ASSERT_FALSE(screennail.empty());
  for (bool adobe : {false, true}) {
    Velmor source;
    FillCameraFile(&source, true);
    std::unique_ptr<VekZTiffExif> copy(source.DupForJPEG(64, 48, 72, 72, 0, 0, nullptr, 1, 0, adobe, 1, 0x0221));
    ASSERT_TRUE(copy);
    ASSERT_EQ(30, copy->GetObjectType());
    auto* out = static_cast<Velmor*>(copy.get());
    EXPECT_EQ(adobe ? 1 : 0, out->GetColorSpaceUserSelect());
    VekZBuffer<uint8_t> sn = ToBuffer(screennail);
    const _VEKZRECT area = {0, 60, 640, 420};
    out->SetScreennailJPEGImage(&sn, 640, 480, &area);
    VekZBuffer<uint8_t> stream;
    ASSERT_EQ(0, out->Write(&stream));
    // SOI, the Exif APP1, then the image's own segments.
    Bytes file = {0xFF, 0xD8, 0xFF, 0xE1};
    mntest::PutBE16(&file, uint32_t(stream.GetCount() + 8));
    file.insert(file.end(), {'E', 'x', 'i', 'f', 0, 0});
    file.insert(file.end(), stream.GetPtr(), stream.GetPtr() + stream.GetCount());
    file.insert(file.end(), main.begin() + 2, main.end());
    const std::string path = mntest::TempDir("write") + (adobe ? "/adobe.jpg" : "/srgb.jpg");
    tavrintest::WriteFileBytes(path, file);

    Velmor back;
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    ASSERT_EQ(0, back.Read(&storage));
    ExpectSameMakerNote(*out, back);
    const int64_t at = int64_t{back.GetTiffHeaderOffset()} + back.GetScreennailJPEGOffset();
    ASSERT_LT(at + 1, int64_t(file.size()));
    EXPECT_EQ(0xFF, file[size_t(at)]);
    EXPECT_EQ(0xD8, file[size_t(at) + 1]);
    EXPECT_EQ(int32_t(screennail.size()), back.GetScreennailJPEGCodeSize());
    EXPECT_EQ(0, std::memcmp(file.data() + at, screennail.data(), screennail.size()));
    ExpectExiftoolContent(path);
  }
}

TEST(VelmorWrite, TiffWithScreennailReadsBack) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const Bytes screennail = CjpegImage(640, 480, "screennail");
  ASSERT_FALSE(screennail.empty());
  Velmor source;
  FillCameraFile(&source, false);
  const Bytes icc(200, 3);
  source.SetICCProfile(icc.data(), int32_t(icc.size()));
  // The screennail is set before the derivation, whose strips then lie behind it.
  VekZBuffer<uint8_t> sn = ToBuffer(screennail);
  source.SetScreennailJPEGImage(&sn, 640, 480, nullptr);
  const int32_t width = 8, height = 4;
  std::unique_ptr<VekZTiffExif> copy(
      source.DupForTIFF(width, height, 8, 3, nullptr, nullptr, 72, 72, 0, 0, nullptr, 0, 0, 1, 0x0221));
  ASSERT_TRUE(copy);
  ASSERT_EQ(30, copy->GetObjectType());
  auto* out = static_cast<Velmor*>(copy.get());
  EXPECT_EQ(1, out->GetColorSpaceUserSelect());
  EXPECT_EQ(nullptr, out->GetICCProfile());
  VekZBuffer<uint32_t> strips;
  VekZBuffer<uint8_t> stream;
  ASSERT_EQ(0, out->Write(&stream));
  ASSERT_EQ(0, out->GetStripOffsets(&strips, 0));
  ASSERT_EQ(height, strips.GetCount());
  // The rows follow the metadata at once.
  for (int32_t i = 0; i < height; ++i) EXPECT_EQ(uint32_t(stream.GetCount() + i * width * 3), strips[i]) << i;
  Bytes file(stream.GetPtr(), stream.GetPtr() + stream.GetCount());
  for (int32_t i = 0; i < width * height * 3; ++i) file.push_back(uint8_t(i));
  const std::string path = mntest::TempDir("write") + "/written.tif";
  tavrintest::WriteFileBytes(path, file);

  Velmor back;
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  ASSERT_EQ(0, back.Read(&storage));
  ExpectSameMakerNote(*out, back);
  VekZTiffExifTag icctag;
  EXPECT_NE(0, back.SearchTag(&icctag, 0, 34675, nullptr));
  const int32_t at = back.GetScreennailJPEGOffset();
  ASSERT_GT(at, 0);
  EXPECT_EQ(0xFF, file[size_t(at)]);
  EXPECT_EQ(0xD8, file[size_t(at) + 1]);
  if (tavrintest::HasTool("tiffinfo")) {
    std::string info;
    EXPECT_TRUE(mntest::RunCommand("tiffinfo '" + path + "'", &info)) << info;
    EXPECT_NE(std::string::npos, info.find("Image Width: 8")) << info;
  }
  ExpectExiftoolContent(path);
  // A missing judge marks the case skipped (failed under CI) once our own checks ran.
  TAVRIN_REQUIRE_TOOLS("tiffinfo");
}

namespace {

struct DngCase {
  const char* name;
  const char* arguments;
  bool made;  // the object is made
};

class VelmorFromDng : public ::testing::TestWithParam<DngCase> {};

}  // namespace

TEST_P(VelmorFromDng, MakerNoteOfTheCamerasDng) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  VekZColorCIE::Init();
  const std::string dir = mntest::TempDir("dng");
  const std::string name = std::string(GetParam().name) + ".dng";
  ASSERT_TRUE(mntest::MakeFixture(dir, name, GetParam().arguments));
  mntest::Json json;
  ASSERT_TRUE(mntest::ReadJson(dir + "/" + GetParam().name + ".json", &json));
  const Bytes file = tavrintest::ReadFileBytes(dir + "/" + name);
  VekZTiffExifDNG dng;
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  ASSERT_EQ(0, dng.Read(&storage));
  if (tavrintest::HasTool("tiffdump")) {
    std::string out;
    EXPECT_TRUE(mntest::RunCommand("tiffdump '" + dir + "/" + name + "'", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Directory 0:")) << out;
  }
  if (tavrintest::HasTool("exiftool")) {
    std::string out;
    mntest::RunCommand("exiftool -validate -warning -error -a '" + dir + "/" + name + "'", &out);
    EXPECT_EQ(std::string::npos, out.find("Error")) << out;
    EXPECT_EQ(std::string::npos, out.find("ffset")) << out;
  }
  std::unique_ptr<Velmor> v(Velmor::Dup(dng));
  ASSERT_EQ(GetParam().made, v != nullptr);
  if (!v) return;
  VekZString make;
  ASSERT_EQ(0, v->GetMake(&make, 0));
  EXPECT_STREQ("VELMOR Corporation", make);
  const uint8_t saved = Velmor::m_bValidZB638;
  for (const mntest::VelmorGetterRow& row : mntest::VelmorGetters()) {
    const std::vector<double> want = json["getters"][row.name].Numbers(), got = row.get(*v);
    ASSERT_EQ(want.size(), got.size()) << row.name;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(want[i], got[i], 1e-9 * std::max(1.0, std::fabs(want[i])));
  }
  Velmor::SetValidZB638(saved);
  // A missing judge marks the case skipped (failed under CI) once our own checks ran.
  TAVRIN_REQUIRE_TOOLS("tiffdump", "exiftool");
}

INSTANTIATE_TEST_SUITE_P(Forms, VelmorFromDng,
                         ::testing::Values(DngCase{"privateData", "--body 7 --dng private", true},
                                           DngCase{"exifLittleEndian", "--body 7 --dng exif", true},
                                           DngCase{"damagedPrivate", "--body 7 --dng private --damage-private", false}),
                         [](const ::testing::TestParamInfo<DngCase>& info) { return std::string(info.param.name); });

TEST(VelmorWrite, DupRefusesWhatIsNotTheCamerasDng) {
  // Private data that does not begin with the maker's six letters, too little of it, and a
  // maker note of another maker.
  struct Row {
    Bytes privateData;
    Bytes makerNote;
  } rows[] = {{{'V', 'E', 'L', 'M', 'O', 'X', 0, 1, 0, 0, 0, 0}, {}},
              {{'V', 'E', 'L', 'M', 'O', 'R', 0, 1, 0}, {}},
              {{}, {'R', 'X', 'Q', 0, 'M'}},
              {{}, {'O', 'T', 'H', 0, 'M', 'M', 0, 0}}};
  for (const Row& r : rows) {
    VekZTiffExifDNG dng;
    VekZTiffExifIFD ifd0, exif;
    if (!r.privateData.empty()) ifd0.InsertTag(mntest::ByteTag(50740, r.privateData), -2);
    ifd0.InsertTag(mntest::LongTag(256, 1), -2);
    dng.InsertIFD(ifd0, -1);
    if (!r.makerNote.empty()) exif.InsertTag(mntest::UndefTag(37500, r.makerNote), -2);
    dng.InsertExifIFD(exif, -1);
    EXPECT_EQ(nullptr, Velmor::Dup(dng));
  }
}

namespace {

// Whether two notes hold the same maker-note IFD: tag for tag, number, type, count, value
// offset and bytes; the first difference is reported.
::testing::AssertionResult SameNoteIFD(const Velmor& a, const Velmor& b) {
  if (a.GetMakerNoteTagCount() != b.GetMakerNoteTagCount())
    return ::testing::AssertionFailure() << a.GetMakerNoteTagCount() << " tags against " << b.GetMakerNoteTagCount();
  if (a.IsMakerNoteIndeanBig() != b.IsMakerNoteIndeanBig()) return ::testing::AssertionFailure() << "byte order";
  for (int32_t i = 0; i < a.GetMakerNoteTagCount(); ++i) {
    VekZTiffExifTag x, y;
    a.GetMakerNoteTag(&x, i);
    b.GetMakerNoteTag(&y, i);
    if (x.GetTagNo() != y.GetTagNo() || x.GetFieldType() != y.GetFieldType() || x.GetCount() != y.GetCount() ||
        x.GetValueOffset() != y.GetValueOffset() || x.GetValueBytes() != y.GetValueBytes() ||
        (x.GetValueBytes() > 0 && std::memcmp(x.GetValuePtr(), y.GetValuePtr(), size_t(x.GetValueBytes())) != 0))
      return ::testing::AssertionFailure() << "tag " << i << " (number " << x.GetTagNo() << ")";
  }
  return ::testing::AssertionSuccess();
}

// A camera DNG whose private data holds a big-endian maker-note IFD: the version (four
// bytes in the entry), the model number and four shorts stored behind the IFD, then pad
// bytes.
VekZTiffExifDNG PrivateDataDng(uint32_t model, uint16_t first, size_t pad) {
  Bytes p = {'V', 'E', 'L', 'M', 'O', 'R', 0, 1, 0, 0};
  mntest::PutBE16(&p, 3);
  mntest::PutBE16(&p, 0x0000);
  mntest::PutBE16(&p, 1);
  mntest::PutBE32(&p, 4);
  p.insert(p.end(), {'0', '1', '0', '0'});
  mntest::PutBE16(&p, 0x0005);
  mntest::PutBE16(&p, 4);
  mntest::PutBE32(&p, 1);
  mntest::PutBE32(&p, model);
  mntest::PutBE16(&p, 0x0201);
  mntest::PutBE16(&p, 3);
  mntest::PutBE32(&p, 4);
  mntest::PutBE32(&p, 10 + 2 + 3 * 12 + 4);
  mntest::PutBE32(&p, 0);
  for (uint16_t v : {first, uint16_t(first + 1), uint16_t(first + 2), uint16_t(first + 3)}) mntest::PutBE16(&p, v);
  p.resize(p.size() + pad, 0x5A);
  VekZTiffExifDNG dng;
  VekZTiffExifIFD ifd0, exif;
  ifd0.InsertTag(mntest::LongTag(256, 1), -2);
  ifd0.InsertTag(mntest::ByteTag(50740, p), -2);
  dng.InsertIFD(ifd0, -1);
  dng.InsertExifIFD(exif, -1);
  return dng;
}

// A camera DNG whose Exif maker note, standing `origin` bytes after the TIFF header, holds
// one tag of four shorts stored behind its IFD at 124 bytes from the header, then more
// shorts: the same note bytes at another origin read other values.
VekZTiffExifDNG ExifNoteDng(uint32_t origin) {
  Bytes note = {'R', 'X', 'Q', 0, 'M', 'M'};
  mntest::PutBE16(&note, 1);
  mntest::PutBE16(&note, 0x0201);
  mntest::PutBE16(&note, 3);
  mntest::PutBE32(&note, 4);
  mntest::PutBE32(&note, 124);
  mntest::PutBE32(&note, 0);
  for (uint16_t v = 1; v <= 16; ++v) mntest::PutBE16(&note, v);
  VekZTiffExifDNG dng;
  VekZTiffExifIFD ifd0, exif;
  ifd0.InsertTag(mntest::LongTag(256, 1), -2);
  dng.InsertIFD(ifd0, -1);
  VekZTiffExifTag tag = mntest::UndefTag(37500, note);
  tag.SetValueOffset(origin);
  exif.InsertTag(tag, -2);
  dng.InsertExifIFD(exif, -1);
  return dng;
}

}  // namespace

TEST(VelmorWrite, DupReusesANoteReadFromTheSameBytes) {
  // Notes that differ in one value, in their length alone, one over the kept size, the same
  // note bytes at two offsets from the TIFF header, the camera's two DNG forms and a damaged
  // one, asked for in an order that hits, misses and
  // pushes kept notes out: each note is the one read with nothing kept.
  std::vector<VekZTiffExifDNG> dngs;
  dngs.push_back(PrivateDataDng(52500, 100, 0));
  dngs.push_back(PrivateDataDng(52500, 101, 0));
  dngs.push_back(PrivateDataDng(52510, 100, 0));
  dngs.push_back(PrivateDataDng(52500, 100, 8));
  dngs.push_back(PrivateDataDng(52500, 100, size_t(Velmor::kReusedNoteBytes)));
  dngs.push_back(ExifNoteDng(100));
  dngs.push_back(ExifNoteDng(92));
  const std::string missing = mntest::GeneratorMissing();
  if (missing.empty()) {
    const std::string dir = mntest::TempDir("dng");
    for (const char* form : {"private", "exif"}) {
      const std::string name = std::string("reuse-") + form + ".dng";
      ASSERT_TRUE(mntest::MakeFixture(dir, name, std::string("--body 7 --dng ") + form));
      const Bytes file = tavrintest::ReadFileBytes(dir + "/" + name);
      dngs.emplace_back();
      ASSERT_EQ(0, mntest::ReadInto(&dngs.back(), file));
    }
    const std::string name = "reuse-damaged.dng";
    ASSERT_TRUE(mntest::MakeFixture(dir, name, "--body 7 --dng private --damage-private"));
    dngs.emplace_back();
    ASSERT_EQ(0, mntest::ReadInto(&dngs.back(), tavrintest::ReadFileBytes(dir + "/" + name)));
  }
  const bool saved = Velmor::s_bReuseReadNotes;
  Velmor::s_bReuseReadNotes = false;
  std::vector<std::unique_ptr<Velmor>> former;
  for (const VekZTiffExifDNG& dng : dngs) former.emplace_back(Velmor::Dup(dng));
  Velmor::s_bReuseReadNotes = true;
  Velmor::ForgetReadNotes();
  // The hand-made notes read apart from each other.
  for (size_t i = 0; i < 7; ++i) ASSERT_NE(nullptr, former[i]) << i;
  EXPECT_FALSE(SameNoteIFD(*former[0], *former[1]));
  EXPECT_FALSE(SameNoteIFD(*former[0], *former[2]));
  EXPECT_FALSE(SameNoteIFD(*former[5], *former[6]));
  std::vector<size_t> order;
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < dngs.size(); ++i) order.push_back(round == 1 ? dngs.size() - 1 - i : i);
  order.insert(order.end(), {0, 0, 1, 0, 1, 1});
  for (size_t i : order) {
    std::unique_ptr<Velmor> got(Velmor::Dup(dngs[i]));
    ASSERT_EQ(former[i] != nullptr, got != nullptr) << i;
    if (!got) continue;
    EXPECT_TRUE(SameNoteIFD(*former[i], *got)) << i;
    uint32_t model = 0, want = 0;
    EXPECT_EQ(former[i]->GetKBModelNumberReal(&want), got->GetKBModelNumberReal(&model)) << i;
    EXPECT_EQ(want, model) << i;
    VekZString make, wantMake;
    EXPECT_EQ(former[i]->GetMake(&wantMake, 0), got->GetMake(&make, 0)) << i;
    EXPECT_STREQ(wantMake, make) << i;
  }
  // A note handed on is the caller's own: changing it leaves the kept one as read.
  {
    std::unique_ptr<Velmor> changed(Velmor::Dup(dngs[0]));
    ASSERT_NE(nullptr, changed);
    EXPECT_EQ(0, changed->DeleteMakerNoteTagAll());
    std::unique_ptr<Velmor> again(Velmor::Dup(dngs[0]));
    ASSERT_NE(nullptr, again);
    EXPECT_TRUE(SameNoteIFD(*former[0], *again));
  }
  Velmor::s_bReuseReadNotes = saved;
  Velmor::ForgetReadNotes();
  // A missing generator marks the case skipped (failed under CI) once the hand-made notes ran.
  TAVRIN_REQUIRE_NOTHING_MISSING(missing);
}
