// Canon and Kodak files made by tools/fixtures/make_canon.py and make_kodak.py: exiftool reads
// them without warnings, tiffdump lists the TIFF ones, and every getter equals the values the
// generator wrote beside each file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MakerNoteTestSupport.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifCanon.h"
#include "VekZTiffExifKodak.h"

using mntest::Bytes;
using mntest::Json;

namespace {

// Drives two tests from one table in which a row stands for one run of a fixture generator. The
// first test makes the file, loads the JSON written beside it and passes both to the Canon or the
// Kodak checker, which reads the file from memory and compares the getters with the JSON. A key
// absent from the JSON is mostly skipped, so the generator decides what gets checked, while a JSON
// null demands that the getter fails. The second test makes the undamaged files again and lets
// outside tools judge them. Both work in the same temporary directory.
struct FixtureRow {
  const char* generator;
  // The extension matters: it is swapped for .json to find the expected values, and for Canon
  // files it also picks the validity check.
  const char* name;
  const char* arguments;
  // False for the CRW rows, which are CIFF and not TIFF, so tiffdump is not run on them.
  bool tiff;
};

// The 204 and 203 white balance values lie on the two sides of the smallest count the getter
// accepts for model 0x80000169.
const FixtureRow kFixtures[] = {
    {"make_canon.py", "plain.CR2", "", true},
    {"make_canon.py", "model-63.CR2", "--model-id 0x80000169 --wb-values 204", true},
    {"make_canon.py", "short-wb.CR2", "--model-id 0x80000169 --wb-values 203", true},
    {"make_canon.py", "unlisted.CR2", "--model-id 0x80000170", true},
    {"make_canon.py", "bad-strip.CR2", "--strip bad", true},
    {"make_canon.py", "sraw.CR2", "--model-id 0x80000169 --sensor 41x6 --sraw", true},
    {"make_canon.py", "plain.CRW", "", false},
    {"make_canon.py", "mm.CRW", "--mm", false},
    {"make_canon.py", "foreign.CRW", "--foreign 1000", false},
    {"make_canon.py", "small.CRW", "--jpeg small", false},
    {"make_canon.py", "nojpeg.CRW", "--jpeg none", false},
    {"make_canon.py", "wrong.CRW", "--wrong-code", false},
    {"make_canon.py", "rot45.CRW", "--rotation 45", false},
    {"make_canon.py", "eos1d.TIF", "--eos1d", true},
    {"make_canon.py", "eos1d-8.TIF", "--eos1d --bits 8", true},
    {"make_canon.py", "eos1d-sensor.TIF", "--eos1d --sensor 64x16 --model-id 0x80000001", true},
    {"make_kodak.py", "plain.DCR", "", true},
    {"make_kodak.py", "lower.DCR", "--model 'dcs pro 14n' --iso 100/0 --bias=-2/3", true},
    {"make_kodak.py", "plain.KDC", "", true},
    {"make_kodak.py", "notlast.KDC", "--thumb-not-last", true},
};

std::string FixtureDir() { return mntest::TempDir("canon_kodak_fixtures"); }

// Copies the leading bytes for the signature checks. The count is cut to the file size first, so a
// short file gives a short buffer and memcpy stays inside the file.
VekZBuffer<uint8_t> First(const Bytes& file, size_t n) {
  VekZBuffer<uint8_t> b;
  n = std::min(n, file.size());
  b.Alloc(int32_t(n));
  std::memcpy(b.GetPtr(), file.data(), n);
  return b;
}

// Gives numerator and denominator of a tag's first value, unreduced, so -2/3 comes back as {-2, 3}
// and can be compared directly with a JSON list. A missing tag, another field type or an empty
// value gives an empty list, which then shows up as a mismatch.
std::vector<double> RationalOf(const VekZTiffExif& e, bool exif, uint16_t number) {
  VekZTiffExifTag t;
  const int16_t found = exif ? e.SearchExifTag(&t, 0, number, nullptr) : e.SearchTag(&t, 0, number, nullptr);
  if (found != 0) return {};
  // Field type 10 is TIFF's signed rational. It needs its own getter because values such as the
  // exposure bias can be negative.
  if (t.GetFieldType() == 10) {
    VekZBuffer<VekZTiffExifSrational> v;
    if (t.GetSRATIONAL(&v) != 0 || v.GetCount() < 1) return {};
    return {double(v[0].numerator), double(v[0].denominator)};
  }
  VekZBuffer<VekZTiffExifRational> v;
  if (t.GetRATIONAL(&v) != 0 || v.GetCount() < 1) return {};
  return {double(v[0].numerator), double(v[0].denominator)};
}

// A missing or non-ASCII tag gives a marker text, so a failed look-up cannot pass for an empty
// string.
std::string AsciiOf(const VekZTiffExif& e, bool exif, uint16_t number) {
  VekZTiffExifTag t;
  VekZString s;
  const int16_t found = exif ? e.SearchExifTag(&t, 0, number, nullptr) : e.SearchTag(&t, 0, number, nullptr);
  if (found != 0 || t.GetASCII(&s) != 0) return "<none>";
  return std::string(s);
}

// Checks one Canon file in two parts: the plain read with its getters, then the validity check on
// a fresh object. A failed ASSERT leaves this function but not the calling loop, so the next row
// is still tested.
void CheckCanon(const Bytes& file, const Json& g, const Json& valid, bool readFails, const std::string& what) {
  VekZTiffExifCanon e;
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  const int16_t read = e.Read(&storage);
  if (readFails) {
    // A big-endian CRW is not taken for CRW and is no TIFF either; a CRW with foreign bytes
    // behind it fails the plain read, which trusts the last 4 bytes.
    EXPECT_FALSE(e.IsCRW()) << what;
    EXPECT_NE(0, read) << what;
  } else {
    ASSERT_EQ(0, read) << what;
    // A JSON truth value is held in number; testing the kind as well makes a value of another kind
    // count as false.
    EXPECT_EQ(g["isCRW"].kind == Json::kBool && g["isCRW"].number != 0, e.IsCRW()) << what;
    // Compares one getter with one JSON number and skips keys the generator did not write. Double
    // holds 32-bit integers exactly, so an ID such as 0x80000169 loses nothing on the way.
    auto num = [&](const char* key, double got) {
      if (g.Has(key)) {
        EXPECT_EQ(g[key].number, got) << what << " " << key;
      }
    };
    num("objectType", e.GetObjectType());
    num("cameraID", e.GetCameraID());
    num("rawImageWidth", e.GetRawImageWidth());
    num("rawImageHeight", e.GetRawImageHeight());
    num("rawImageOffset", e.GetRawImageOffset());
    num("screennailJpegOffset", e.GetScreennailJpegOffset());
    num("thumbnailJpegOffset", e.GetThumbnailJpegOffset());
    num("rawLosslessJpegOffset", e.GetRawLosslessJpegOffset());
    num("colorSpace4Develop", e.GetColorSpace4Develop());
    num("bitsPerSample1", e.GetBitsPerSample(1));
    // A value no colour space is expected to have: if the getter reported success without writing,
    // the comparison would fail on -7.
    int32_t space = -7;
    if (g.Has("colorSpace")) {
      EXPECT_EQ(0, e.GetColorSpace(&space)) << what;
      num("colorSpace", space);
    }
    if (g.Has("makerNoteModel")) {
      EXPECT_EQ(g["makerNoteModel"].text, std::string(e.GetMakerNoteModel())) << what;
    }
    VekZString lens;
    if (g.Has("lensName")) {
      ASSERT_EQ(0, e.GetLensName(&lens)) << what;
      EXPECT_EQ(g["lensName"].text, std::string(lens)) << what;
    }
    if (g.Has("exposure")) {
      _VEKCIFF_EXPOSURE_INFO x;
      ASSERT_EQ(0, e.GetExposureInfo(&x)) << what;
      const auto want = g["exposure"].Numbers();
      // The JSON list sets how many values are compared, so it must not be longer than the array
      // in the structure.
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], x.value[i]) << what << " exposure " << i;
    }
    if (g.Has("focal")) {
      _VEKCIFF_FOCAL_INFO f;
      ASSERT_EQ(0, e.GetFocalInfo(&f)) << what;
      const auto want = g["focal"].Numbers();
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], f.value[i]) << what << " focal " << i;
    }
    if (g.Has("trimming")) {
      VekZRect r;
      ASSERT_EQ(0, e.GetTrimmingRect(&r)) << what;
      EXPECT_EQ(g["trimming"].Numbers(), (std::vector<double>{double(r.left), double(r.top), double(r.right),
                                                              double(r.bottom)}))
          << what;
    }
    if (g.Has("developParam")) {
      _VEKTIFFEXICCANON_DEV_PARAM d;
      ASSERT_EQ(0, e.GetDevelopParam(&d)) << what;
      const auto want = g["developParam"].Numbers();
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], d.value[i]) << what;
    }
    if (g.Has("wbRows")) {
      VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM> rows;
      ASSERT_EQ(0, e.GetWBParam(&rows)) << what;
      num("wbRows", rows.GetCount());
    }
    if (g.Has("colorMatrixRows")) {
      VekZBuffer<_VEKTIFFEXIFCANON_COLOR_MATRIX_PARAM> rows;
      ASSERT_EQ(0, e.GetColorMatrix(&rows)) << what;
      num("colorMatrixRows", rows.GetCount());
    }
    if (g.Has("cr2WBRow0")) {
      VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM_CR2> rows;
      const int16_t status = e.GetWBParam(&rows);
      // Null means the table has to be refused with -1; otherwise the first row is compared value
      // by value.
      if (g["cr2WBRow0"].kind == Json::kNull) {
        EXPECT_EQ(-1, status) << what;
      } else {
        ASSERT_EQ(0, status) << what;
        const auto want = g["cr2WBRow0"].Numbers();
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], rows[0].value[i]) << what;
      }
    }
    if (g.Has("splitInfo")) {
      VekZBuffer<uint16_t> split;
      ASSERT_EQ(0, e.GetCR2SplitInfo(&split)) << what;
      EXPECT_EQ(g["splitInfo"].Numbers(), (std::vector<double>{double(split[0]), double(split[1]), double(split[2])}));
    }
    if (g.Has("sRAW")) {
      EXPECT_EQ(g["sRAW"].kind == Json::kBool && g["sRAW"].number != 0, e.IssRAW()) << what;
    }
    // This one key switches on the whole group: model, date, aperture and focal length are
    // compared without a Has of their own, so a generator that writes make must write those too.
    if (g.Has("make")) {
      VekZString make;
      ASSERT_EQ(0, e.GetMake(&make, 0)) << what;
      EXPECT_EQ(g["make"].text, std::string(make)) << what;
      EXPECT_EQ(g["model"].text, AsciiOf(e, false, 272)) << what;
      EXPECT_EQ(g["dateTimeOriginal"].text, AsciiOf(e, true, 36867)) << what;
      int32_t v = 0;
      ASSERT_EQ(0, e.SearchSingleValue(&v, 0, 256));
      num("imageWidth", v);
      ASSERT_EQ(0, e.SearchSingleValue(&v, 0, 257));
      num("imageHeight", v);
      ASSERT_EQ(0, e.SearchSingleValue(&v, 0, 258));
      num("bitsPerSample", v);
      ASSERT_EQ(0, e.SearchSingleValue(&v, 0, 274));
      num("orientation", v);
      ASSERT_EQ(0, e.SearchExifSingleValue(&v, 0, 34855));
      num("iso", v);
      ASSERT_EQ(0, e.SearchExifSingleValue(&v, 0, 34850));
      num("exposureProgram", v);
      ASSERT_EQ(0, e.SearchExifSingleValue(&v, 0, 37385));
      num("flash", v);
      EXPECT_EQ(g["aperture"].Numbers(), RationalOf(e, true, 37378)) << what;
      EXPECT_EQ(g["focalLength"].Numbers(), RationalOf(e, true, 37386)) << what;
    }
    if (g.Has("preCheckCanonRawTIFF")) {
      EXPECT_EQ(g["preCheckCanonRawTIFF"].number, VekZTiffExifCanon::PreCheckCanonRawTIFF(First(file, 512)));
    }
  }
  // Also reached by files whose read had to fail, since a file can fail the plain read and still
  // have an expected validity result.
  if (!valid.Has("status")) return;
  // Takes the text from the last dot, so the caller has to pass a file name with an extension.
  // Anything other than .CR2 goes to the CRW check.
  const std::string ext = what.substr(what.rfind('.'));
  VekZTiffExifCanon check;
  VekZStorageMemBrowse again(file.data(), uint32_t(file.size()));
  int32_t length = -5;
  const int16_t status = ext == ".CR2" ? check.IsValidCR2(&again, &length) : check.IsValidCRW(&again, &length);
  // A text status accepts any non-zero result, while a number asks for exactly that code.
  if (valid["status"].kind == Json::kText) {
    EXPECT_NE(0, status) << what;
  } else {
    EXPECT_EQ(valid["status"].number, status) << what;
  }
  // The length is compared on success alone; the -5 start value shows a check that reported
  // success without setting it.
  if (status == 0) {
    EXPECT_EQ(valid["length"].number, length) << what;
  }
}

// Object type 101 selects the KDC class and anything else the base class. The same choice later
// decides which validity check runs.
void CheckKodak(const Bytes& file, const Json& g, const Json& valid, const std::string& what) {
  const bool kdc = g["objectType"].number == 101;
  std::unique_ptr<VekZTiffExifKodak> e(kdc ? new VekZTiffExifKodakKDC() : new VekZTiffExifKodak());
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  ASSERT_EQ(0, e->Read(&storage)) << what;
  auto num = [&](const char* key, double got) {
    if (g.Has(key)) {
      EXPECT_EQ(g[key].number, got) << what << " " << key;
    }
  };
  num("objectType", e->GetObjectType());
  num("makerNoteTags", e->GetMakerNoteTagCount());
  num("cameraID", e->GetCameraID());
  num("outputWidth", e->GetOutputImageWidth());
  num("outputHeight", e->GetOutputImageHeight());
  num("colorSpace4Develop", e->GetColorSpace4Develop());
  // Both signature checks see the same first 512 bytes, so the JSON can also require that one of
  // them turns the other kind down.
  num("preCheckDCR", VekZTiffExifKodak::PreCheckDCR(First(file, 512)));
  num("preCheckKDC", VekZTiffExifKodakKDC::PreCheckKDC(First(file, 512)));
  if (g.Has("iso")) {
    int32_t v = 0;
    const int16_t status = e->SearchExifSingleValue(&v, 0, 34855);
    if (g["iso"].kind == Json::kNull) {
      EXPECT_NE(0, status) << what;
    } else {
      EXPECT_EQ(0, status) << what;
      num("iso", v);
    }
  }
  if (g.Has("bias")) {
    EXPECT_EQ(g["bias"].Numbers(), RationalOf(*e, true, 37380)) << what;
  }
  if (g.Has("exposureTime")) {
    EXPECT_EQ(g["exposureTime"].Numbers(), RationalOf(*e, true, 33434)) << what;
  }
  if (g.Has("dateTimeOriginal")) {
    EXPECT_EQ(g["dateTimeOriginal"].text, AsciiOf(*e, true, 36867)) << what;
    // A single capture time has to appear in three places: Exif tags 36867 and 36868 and tag 306
    // of the main directory.
    EXPECT_EQ(g["dateTimeOriginal"].text, AsciiOf(*e, true, 36868)) << what;
    EXPECT_EQ(g["dateTimeOriginal"].text, AsciiOf(*e, false, 306)) << what;
  }
  if (g.Has("subStripOffset")) {
    VekZBuffer<uint32_t> offsets;
    // The cast holds only for the object made as KDC above, so the generator must write
    // subStripOffset for KDC files alone.
    ASSERT_EQ(0, static_cast<VekZTiffExifKodakKDC*>(e.get())->GetSubStripOffsetsKDC(&offsets));
    ASSERT_EQ(1, offsets.GetCount());
    num("subStripOffset", offsets[0]);
  }
  VekZStorageMemBrowse again(file.data(), uint32_t(file.size()));
  int32_t length = -5;
  if (kdc) {
    VekZTiffExifKodakKDC check;
    EXPECT_EQ(valid["status"].number, check.IsValidKDC(&again, &length)) << what;
    if (valid.Has("length")) {
      EXPECT_EQ(valid["length"].number, length) << what;
    }
  } else {
    VekZTiffExifKodak check;
    // The expected result for DCR is fixed here at -1; the JSON's validity entry is not consulted
    // in this branch.
    EXPECT_EQ(-1, check.IsValidDCR(&again, &length)) << what;
  }
}

}  // namespace

TEST(CanonKodakFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const std::string dir = FixtureDir();
  for (const FixtureRow& r : kFixtures) {
    ASSERT_TRUE(mntest::MakeFixtureWith(r.generator, dir, r.name, r.arguments)) << r.name;
    const std::string path = dir + "/" + r.name;
    const Bytes file = tavrintest::ReadFileBytes(path);
    Json info;
    // Rows that differ only in extension share one JSON path: plain.CR2, plain.CRW, plain.DCR and
    // plain.KDC all lead to plain.json. The values must therefore be read before the next row is
    // generated.
    const std::string stem = path.substr(0, path.rfind('.'));
    ASSERT_TRUE(mntest::ReadJson(stem + ".json", &info)) << r.name;
    if (std::string(r.generator) == "make_canon.py")
      CheckCanon(file, info["getters"], info["valid"], info["read"].text == "fail", r.name);
    else
      CheckKodak(file, info["getters"], info["valid"], r.name);
  }
}

TEST(CanonKodakFixtures, ToolsReadThemWithoutWarnings) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  TAVRIN_REQUIRE_TOOLS("exiftool", "tiffdump");
  const std::string dir = FixtureDir();
  std::string paths;
  size_t files = 0;
  for (const FixtureRow& r : kFixtures) {
    const std::string a(r.arguments);
    // The damaged forms are meant to be damaged.
    if (a.find("--wrong-code") != std::string::npos || a.find("--strip") != std::string::npos ||
        a.find("--foreign") != std::string::npos)
      continue;
    ASSERT_TRUE(mntest::MakeFixtureWith(r.generator, dir, r.name, r.arguments)) << r.name;
    const std::string path = dir + "/" + r.name;
    paths += " '" + path + "'";
    // Counts the files handed to exiftool, which must equal the number of sections in its output.
    ++files;
    // Placed after the path is collected, so CRW files skip tiffdump but still go through
    // exiftool.
    if (!r.tiff) continue;
    std::string dump;
    EXPECT_TRUE(mntest::RunCommand("tiffdump '" + path + "' 2>&1", &dump)) << r.name;
    EXPECT_NE(std::string::npos, dump.find("Directory 0")) << r.name << "\n" << dump;
  }
  // One run of the tool over every file (it starts slowly): a section per file, headed by its
  // name, and no warning or error anywhere.
  std::string out;
  // The command's own result is not used; the section count and the searched words decide.
  mntest::RunCommand("exiftool -a -warning -error" + paths + " 2>&1", &out);
  size_t sections = 0;
  for (size_t at = out.find("======== "); at != std::string::npos; at = out.find("======== ", at + 1)) ++sections;
  EXPECT_EQ(files, sections) << out;
  EXPECT_EQ(std::string::npos, out.find("Warning")) << out;
  EXPECT_EQ(std::string::npos, out.find("Error")) << out;
}
