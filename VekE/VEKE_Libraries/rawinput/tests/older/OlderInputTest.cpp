// The older raw-develop inputs: on make_vrw.py and make_older_raw_brands.py files (VRW, NEF,
// ORF, MRW) and the real D30 CRW, their lines equal the host's own lines of the same file and
// record over the input's image rectangle, also when rectangles force the host's reopen; the
// valid-area trimming as a table (the ORF example at factors 1 and 2, a rectangle outside the
// image, factor 0); the ORF shading hand-over; the eight inputs without a host format; the
// object types, containers and cheap partial reads of the family; sub-images of the real CRW,
// RAF and NEF files against djpeg of what exiftool extracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekEISInputJpeg.h"
#include "VekEImageInfo.h"
#include "VekEImageServerInputOlder.h"
#include "VekZCnvPolyLine.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace olderinputtest {

using Rows = std::vector<std::vector<uint8_t>>;

// The generated files of this process (made once), or why not.
std::string Folder(std::string* why) {
  static std::string folder, failure;
  static bool made = false;
  if (!made) {
    made = true;
    failure = InputGeneratorPythonMissing();
    const std::string python = tavrintest::NumpyPythonPath();
    if (failure.empty() && python.empty()) failure = "no python3 with numpy (Debian package python3-numpy)";
    if (failure.empty()) {
      folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawinput_older_XXXXXX");
      const std::string brands = python + " '" + TAVRIN_SOURCE_DIR + "/tools/fixtures/make_older_raw_brands.py' --out '" +
                                 folder + "' >/dev/null 2>&1";
      const std::string vrw =
          InputGeneratorCommand("make_vrw.py", folder + "/frame.VRW", "--raw plain --width 96 --height 64") +
          " >/dev/null 2>&1";
      if (folder.empty() || std::system(brands.c_str()) != 0 || std::system(vrw.c_str()) != 0) {
        failure = "make_older_raw_brands.py or make_vrw.py failed";
        folder.clear();
      }
    }
  }
  *why = failure;
  return folder;
}

// The host's lines (4 bytes a pixel) of the bytes under the format code and record.
Rows HostLines(std::vector<uint8_t>& bytes, int32_t code, const VekBRawReadParam& param) {
  Rows lines;
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekBRawReadHost host;
  int32_t w = 0, h = 0;
  if (host.Open(&storage, 0, &param, code, &w, &h, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
    return lines;
  for (int32_t y = 0; y < h; ++y) {
    const auto* p = static_cast<const uint8_t*>(host.ReadLine());
    if (p == nullptr) break;
    lines.emplace_back(p, p + static_cast<size_t>(w) * 4);
  }
  host.Close();
  return lines;
}

// The rows of rect through one sequential read; fewer when a line fails.
Rows ReadRect(VekEImageServerInputStorage* input, const _VEKZRECT& rect) {
  Rows rows;
  if (input->OpenSequentialRead(&rect, nullptr) != 0) return rows;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(rect.right - rect.left) * 4);
    if (input->GetLine(row.data()) != 0) break;
    rows.push_back(std::move(row));
  }
  input->CloseSequentialRead();
  return rows;
}

void ExpectSpan(const Rows& rows, const Rows& whole, const _VEKZRECT& rect, const std::string& what) {
  ASSERT_EQ(rows.size(), static_cast<size_t>(rect.bottom - rect.top)) << what;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    const auto& row = rows[static_cast<size_t>(y - rect.top)];
    ASSERT_LE(static_cast<size_t>(rect.right) * 4, whole[static_cast<size_t>(y)].size()) << what;
    ASSERT_EQ(0, std::memcmp(row.data(), whole[static_cast<size_t>(y)].data() + size_t(rect.left) * 4, row.size()))
        << what << ": row " << y;
  }
}

class OlderInputTest : public InputEnvForTests {};

// An 8-bit P6 file as djpeg writes it.
struct Ppm8 {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> samples;
};
bool ReadPpm8(const std::string& path, Ppm8* out) {
  const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  char kind[3] = {};
  int w = 0, h = 0, maxval = 0, used = 0;
  if (std::sscanf(text.c_str(), "%2s %d %d %d%n", kind, &w, &h, &maxval, &used) != 4) return false;
  if (std::string(kind) != "P6" || maxval != 255 || w <= 0 || h <= 0 || w > 20000 || h > 20000) return false;
  const size_t start = static_cast<size_t>(used) + 1, size = static_cast<size_t>(w) * h * 3;
  if (bytes.size() < start + size) return false;
  out->width = w;
  out->height = h;
  out->samples.assign(bytes.begin() + start, bytes.begin() + start + size);
  return true;
}

struct FileCase {
  const char* what;
  std::string path;  // empty: skipped with the reason
  int32_t code;
  std::function<VekEImageServerInputRawDevelop*()> make;
  _VEKZRECT expectedRect;  // all zero: the host's whole image
};

TEST_F(OlderInputTest, LinesEqualTheHostsLinesAlsoAfterReopens) {
  std::string why;
  const std::string folder = Folder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  std::vector<FileCase> cases = {
      {"VRW", folder + "/frame.VRW", 42, [] { return new VekEImageServerInputVRW(); }, {8, 4, 88, 60}},
      {"NEF", folder + "/nef_packed_ca1.nef", 22, [] { return new VekEImageServerInputNEF(); }, {}},
      {"ORF", folder + "/orf_12.orf", 61, [] { return new VekEImageServerInputORF(); }, {}},
      {"MRW", folder + "/mrw16_ca0.mrw", 210, [] { return new VekEImageServerInputMRW(); }, {}},
  };
  const std::string d30 = tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw");
  const std::string missingD30 = tavrintest::MissingFile(d30);
  if (missingD30.empty()) cases.push_back({"CRW", d30, 220, [] { return new VekEImageServerInputCRW(); }, {}});

  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(c.path);
    ASSERT_FALSE(bytes.empty()) << c.path;
    VekBRawReadParam param;
    const Rows whole = HostLines(bytes, c.code, param);
    ASSERT_FALSE(whole.empty());
    const int32_t w = static_cast<int32_t>(whole[0].size() / 4), h = static_cast<int32_t>(whole.size());

    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZObjContainer<VekEImageServerInputRawDevelop> holder(c.make());
    VekEImageServerInputRawDevelop* input = holder.PeekContents();
    input->SetDevelopParam(&param);
    ASSERT_EQ(input->Open(&storage, VekEImageTypeDefine::PF_32), 0);
    const VekZRect rect = input->GetImageRect();
    const bool trimmed = c.expectedRect.right > 0;
    EXPECT_EQ(rect, trimmed ? VekZRect(c.expectedRect) : VekZRect(0, 0, w, h));
    ExpectSpan(ReadRect(input, rect), whole, rect, "image rectangle");
    // Behind the host (a reopen trimmed to the request, or the whole image where the reader
    // refuses trims), then a narrow strip (a cheap partial read develops less).
    const _VEKZRECT behind{rect.left + 2, rect.top + 1, rect.right - 3, rect.top + 6};
    ExpectSpan(ReadRect(input, behind), whole, behind, "behind");
    const int32_t mid = (rect.top + rect.bottom) / 2;
    const _VEKZRECT strip{rect.left + 5, mid, rect.left + 9, mid + 3};
    ExpectSpan(ReadRect(input, strip), whole, strip, "strip");
    const _VEKZRECT again{rect.left, rect.top, rect.right, rect.top + 2};
    ExpectSpan(ReadRect(input, again), whole, again, "top again");
    EXPECT_EQ(input->Close(), 0);
  }
  // The real camera file's case did not run: said, and a failure under CI.
  if (!missingD30.empty()) TAVRIN_SKIP_OR_FAIL(missingD30 + ": the real CRW case did not run");
}

TEST_F(OlderInputTest, TrimmingToTheValidArea) {
  struct Case {
    const char* what;
    _VEKZRECT area;
    int32_t factor;
    _VEKZRECT image;
    bool kept;
    _VEKZRECT result;
  };
  const Case cases[] = {
      // ORF: 3040 x 2024 with an output of 3008 x 2000, centred.
      {"ORF factor 1", {16, 12, 3024, 2012}, 1, {0, 0, 3040, 2024}, true, {16, 12, 3024, 2012}},
      {"ORF factor 2", {16, 12, 3024, 2012}, 2, {0, 0, 1520, 1012}, true, {8, 6, 1512, 1006}},
      {"factor 0 as 1", {16, 12, 3024, 2012}, 0, {0, 0, 3040, 2024}, true, {16, 12, 3024, 2012}},
      {"factor 4", {8, 4, 88, 60}, 4, {0, 0, 24, 16}, true, {2, 1, 22, 15}},
      {"outside the image", {16, 12, 3024, 2012}, 1, {0, 0, 3000, 2024}, false, {}},
      {"left before the image", {-2, 0, 10, 10}, 1, {0, 0, 40, 40}, false, {}},
      {"empty", {5, 5, 5, 9}, 1, {0, 0, 40, 40}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _VEKZRECT out{};
    EXPECT_EQ(VekEOlderTrimToValidArea(c.area, c.factor, c.image, &out), c.kept);
    if (c.kept) {
      EXPECT_EQ(VekZRect(out), VekZRect(c.result));
    }
  }
}

TEST_F(OlderInputTest, ValidAreaAtHalfResolution) {
  std::string why;
  const std::string folder = Folder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(folder + "/frame.VRW");
  VekBRawReadParam param;
  param.m_HalfResolutionFact = 2;
  const Rows whole = HostLines(bytes, 42, param);
  ASSERT_EQ(whole.size(), 32u);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekZObjContainer<VekEImageServerInputRawDevelop> holder(new VekEImageServerInputVRW());
  holder.PeekContents()->SetDevelopParam(&param);
  ASSERT_EQ(holder.PeekContents()->Open(&storage, VekEImageTypeDefine::PF_32), 0);
  const VekZRect rect = holder.PeekContents()->GetImageRect();
  EXPECT_EQ(rect, VekZRect(4, 2, 44, 30));
  ExpectSpan(ReadRect(holder.PeekContents(), rect), whole, rect, "half");
}

TEST_F(OlderInputTest, OrfShadingHandOver) {
  std::string why;
  const std::string folder = Folder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(folder + "/orf_12.orf");
  for (const bool shading : {false, true}) {
    SCOPED_TRACE(shading);
    VekBRawReadParam param;
    if (shading) {
      VekZCnvPolyLine curve;
      const _VEKZVECTOR2 points[] = {{0.0, 1.0}, {1.0, 1.2}};
      curve.AddPoint(points, 2);
      const double factor = 1.0;
      ASSERT_EQ(param.SetShading(VekBRawReadParam::SHADING_CURVES, &factor, &curve, &curve, &curve, nullptr, nullptr,
                                 nullptr),
                0);
    }
    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZObjContainer<VekEImageServerInputRawDevelop> holder(new VekEImageServerInputORF());
    holder.PeekContents()->SetDevelopParam(&param);
    ASSERT_EQ(holder.PeekContents()->Open(&storage, VekEImageTypeDefine::PF_32), 0);
    const VekEImageInfo* info = holder.PeekContents()->GetImageInfoPtr();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->IsFilteredShading(), shading ? 1 : 0);
    if (shading) {
      EXPECT_TRUE(info->GetShadingB() == nullptr || info->GetShadingB()->GetCount() == 0);
    }
  }
}

TEST_F(OlderInputTest, FamilyTable) {
  std::string why;
  const std::string folder = Folder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  std::vector<uint8_t> vrw = tavrintest::ReadFileBytes(folder + "/frame.VRW");
  struct Case {
    std::function<VekEImageServerInputRawDevelop*()> make;
    int32_t type;
    int32_t exifType;
    int32_t code;  // -1: every open fails
    bool cheap;
  };
  const Case cases[] = {
      {[] { return new VekEImageServerInputORF(); }, 1610, 20, 61, true},
      {[] { return new VekEImageServerInputVRW(); }, 1620, 30, 42, true},
      {[] { return new VekEImageServerInputNEF(); }, 1630, 50, 22, false},
      {[] { return new VekEImageServerInputMRW(); }, 1640, 60, 210, false},
      {[] { return new VekEImageServerInputRAF(); }, 1650, 70, -1, false},
      {[] { return new VekEImageServerInputCRW(); }, 1660, 80, 220, false},
      {[] { return new VekEImageServerInputMEF(); }, 1670, 40, 52, true},
      {[] { return new VekEImageServerInputCanonRawTiff(); }, 1690, 80, -1, false},
      {[] { return new VekEImageServerInputCR2(); }, 1700, 80, -1, false},
      {[] { return new VekEImageServerInputPanaRAW(); }, 1710, 110, -1, false},
      {[] { return new VekEImageServerInputSR2(); }, 1730, 120, -1, true},
      {[] { return new VekEImageServerInputARW(); }, 1740, 121, -1, true},
      {[] { return new VekEImageServerInputX3F(); }, 1750, 150, -1, true},
      {[] { return new VekEImageServerInputMOS(); }, 1760, 160, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    VekZObjContainer<VekEImageServerInputRawDevelop> holder(c.make());
    VekEImageServerInputRawDevelop* input = holder.PeekContents();
    EXPECT_EQ(input->GetObjectType(), c.type);
    ASSERT_NE(input->GetTiffExifPtr(), nullptr);
    EXPECT_EQ(input->GetTiffExifPtr()->GetObjectType(), c.exifType);
    EXPECT_EQ(VekEImageServerInputRawDevelop::FormatForObjectType(c.type), c.code);
    EXPECT_EQ(input->IsOverheadPartialGet(), !c.cheap);
    std::unique_ptr<VekEImageServerInput> copy(input->NewMySelf());
    EXPECT_EQ(copy->GetObjectType(), c.type);
    EXPECT_NE(VekEImageServerInputStorage::Cast(input), nullptr);
    if (c.code < 0) {
      // The VRW file is a TIFF every container reads: the refusal is the input's own.
      VekZStorageMemory storage(vrw.data(), static_cast<uint32_t>(vrw.size()));
      EXPECT_EQ(input->Open(&storage, VekEImageTypeDefine::PF_32), -1);
      EXPECT_EQ(input->m_bHostOpen, 0);
    }
  }
}

// Sub-images of real files: the CRW thumbnail and screennail and the RAF preview equal djpeg
// (no fancy upsampling, integer DCT) of what exiftool extracts; a NEF thumbnail comes from
// IFD 0. The PowerShot S40's stripped CRW was rewritten with a zero version word behind the
// "HEAPCCDR" signature, which the Canon container does not take for a CRW file: it gives no
// sub-image as it stands, and its thumbnail once the version word reads 1.2 as a camera's does.
TEST_F(OlderInputTest, SubImagesOfRealFiles) {
  struct Case {
    const char* file;
    std::function<VekEImageServerInputRawDevelop*()> make;
    VekEImageServerInput::_SUBIMAGE_KIND kind;
    const char* tag;  // exiftool's tag of the same image
    int32_t djpegSlack;
    bool cameraVersion;  // the CIFF version word set to a camera's (1.2) first
  };
  const Case cases[] = {
      {"raw/crw-canon-powershot-s40-stripped.crw", [] { return new VekEImageServerInputCRW(); },
       static_cast<VekEImageServerInput::_SUBIMAGE_KIND>(0xF0), "ThumbnailImage", 2, true},
      {"raw/crw-canon-eos-d30-real.crw", [] { return new VekEImageServerInputCRW(); },
       static_cast<VekEImageServerInput::_SUBIMAGE_KIND>(0x700), "JpgFromRaw", 17, false},
      {"raw/raf-fujifilm-s5pro-stripped.raf", [] { return new VekEImageServerInputRAF(); },
       static_cast<VekEImageServerInput::_SUBIMAGE_KIND>(0x700), "PreviewImage", 0, false},
  };
  TAVRIN_REQUIRE_TOOLS("exiftool", "djpeg");
  const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawinput_oldsub_XXXXXX");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = tavrintest::TestDataPath(c.file);
    TAVRIN_REQUIRE_FILE(path);
    const std::string jpeg = folder + "/" + c.tag + ".jpg";
    const std::string ppm = folder + "/" + c.tag + ".ppm";
    ASSERT_EQ(0, std::system(("exiftool -b -" + std::string(c.tag) + " '" + path + "' > '" + jpeg + "' && djpeg -nosmooth -dct int -pnm '" +
                              jpeg + "' > '" + ppm + "'")
                                 .c_str()));
    Ppm8 expected;
    ASSERT_TRUE(ReadPpm8(ppm, &expected));

    std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
    if (c.cameraVersion) {
      ASSERT_GE(bytes.size(), 18u);
      // As stored: refused whole, no sub-image.
      VekZStorageMemory stored(bytes.data(), static_cast<uint32_t>(bytes.size()));
      VekZObjContainer<VekEImageServerInputRawDevelop> refusing(c.make());
      EXPECT_EQ(refusing.PeekContents()->CreateSubImageIS(&stored, c.kind, -1).PeekContents(), nullptr);
      const uint8_t version[4] = {0x02, 0x00, 0x01, 0x00};
      std::memcpy(bytes.data() + 14, version, sizeof version);
    }
    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZObjContainer<VekEImageServerInputRawDevelop> holder(c.make());
    VekZObjContainer<VekEImageServer> sub = holder.PeekContents()->CreateSubImageIS(&storage, c.kind, -1);
    ASSERT_NE(sub.PeekContents(), nullptr);
    VekEImageServer* server = sub.PeekContents();
    const VekZRect rect = server->GetImageRect();
    ASSERT_EQ(rect.Width(), expected.width);
    ASSERT_EQ(rect.Height(), expected.height);
    ASSERT_EQ(server->GetPixelFormat(), VekEImageTypeDefine::PF_32);
    ASSERT_EQ(server->OpenSequentialRead(nullptr, nullptr), 0);
    // The library's own decode of the extracted stream (a plain JPEG input) gives the same
    // pixels: the sub-image is that stream.
    std::vector<uint8_t> stream = tavrintest::ReadFileBytes(jpeg);
    VekZStorageMemory streamStorage(stream.data(), static_cast<uint32_t>(stream.size()));
    VekZObjContainer<VekEImageServerInputJpeg> plain(new VekEImageServerInputJpeg());
    ASSERT_EQ(plain.PeekContents()->Open(&streamStorage, VekEImageTypeDefine::PF_32), 0);
    ASSERT_EQ(plain.PeekContents()->OpenSequentialRead(nullptr, nullptr), 0);
    std::vector<_VEKZPIXEL32> line(static_cast<size_t>(expected.width)), own(line.size());
    int32_t largest = 0;
    for (int32_t y = 0; y < expected.height; ++y) {
      ASSERT_EQ(server->GetLine(line.data()), 0);
      ASSERT_EQ(plain.PeekContents()->GetLine(own.data()), 0);
      ASSERT_EQ(0, std::memcmp(line.data(), own.data(), line.size() * sizeof(_VEKZPIXEL32))) << "row " << y;
      for (int32_t x = 0; x < expected.width; ++x) {
        const uint8_t* e = &expected.samples[(static_cast<size_t>(y) * expected.width + x) * 3];
        largest = std::max({largest, std::abs(line[x].r - e[0]), std::abs(line[x].g - e[1]), std::abs(line[x].b - e[2])});
      }
    }
    server->CloseSequentialRead();
    plain.PeekContents()->CloseSequentialRead();
    // djpeg: exact for the RAF preview (4:2:0 and 8 x 8); the 4:2:2 images decode apart from
    // djpeg in the library's codec (its decode, not this input's): up to 2 levels for the S40's
    // thumbnail (djpeg's own float DCT is 3 apart there), 17 for the D30's screennail.
    EXPECT_LE(largest, c.djpegSlack);
  }

  // NEF: a thumbnail kind is IFD 0 of the generated file; a screennail kind only what the
  // generic search finds.
  std::string why;
  const std::string gen = Folder(&why);
  if (gen.empty()) TAVRIN_SKIP_OR_FAIL(why);
  std::vector<uint8_t> nef = tavrintest::ReadFileBytes(gen + "/nef_packed_ca1.nef");
  VekZStorageMemory storage(nef.data(), static_cast<uint32_t>(nef.size()));
  VekZObjContainer<VekEImageServerInputRawDevelop> holder(new VekEImageServerInputNEF());
  VekZObjContainer<VekEImageServer> thumb =
      holder.PeekContents()->CreateSubImageIS(&storage, static_cast<VekEImageServerInput::_SUBIMAGE_KIND>(0xF0), -1);
  ASSERT_NE(thumb.PeekContents(), nullptr);
  EXPECT_GT(thumb.PeekContents()->GetImageRect().Width(), 0);
}

}  // namespace olderinputtest
