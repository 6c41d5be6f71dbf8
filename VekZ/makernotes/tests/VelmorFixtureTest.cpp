// Generator-made VRW files of each body, with tags dropped or damaged and files cut short:
// every getter answers what the generator worked out from the stored codes, Read installs
// the tone curve and the user matrix, IsValidVRW gives the file's length; the files
// themselves are judged by tiffdump and exiftool.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <set>
#include <string>

#include "MakerNoteTestSupport.h"
#include "VekZColorCIE.h"
#include "VelmorGetterTable.h"
#include "TestSkip.h"
#include "TestFiles.h"

using mntest::Json;

namespace {

struct VrwCase {
  const char* name;
  const char* arguments;
};

// Bodies 1, 7, 8 and 9 with their flags set and clear, an unknown body, the coded raw
// form, and tags dropped or cut below what their getters need.
const VrwCase kVrwCases[] = {
    {"body1", "--body 1"},
    {"body7", "--body 7"},
    {"body7coded", "--body 7 --raw coded"},
    {"body8on", "--body 8 --flag638 1"},
    {"body8off", "--body 8 --flag638 0"},
    {"body9on", "--body 9 --flag641 1"},
    {"body9off", "--body 9 --flag641 0"},
    {"unknown", "--body 0"},
    {"body7dropped",
     "--body 7 --drop 0x0201,0x0054,0x021D,0x0221,0x0222,0x0037,0x003D,0x0402,0x0400,0x004F,0x0018,0x003F"},
    {"body7damaged",
     "--body 7 --damage 0x0000,0x0009,0x0220,0x0221,0x021A,0x021B,0x0223,0x0403,0x0404,0x003E,0x005C,0x0203"},
    {"body1damaged", "--body 1 --damage 0x0201,0x020D,0x0221,0x0035,0x0038,0x0014"},
    // The validity check: Make texts, and previews without end, start or at all.
    {"makeLowerCase", "--body 7 --make 'velmor corp'"},
    {"makeLensMaker", "--body 7 --make 'TORVANE OPTICAL'"},
    {"makeFourLetters", "--body 7 --make VELM"},
    {"previewWithoutEnd", "--body 7 --preview noeoi"},
    {"previewWithoutStart", "--body 7 --preview nosoi"},
    {"previewNone", "--body 7 --preview none"},
};

class VelmorFixture : public ::testing::TestWithParam<VrwCase> {
 protected:
  void SetUp() override {
    TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
    VekZColorCIE::Init();
    m_Dir = mntest::TempDir("fixtures");
    m_Path = m_Dir + "/" + GetParam().name + ".VRW";
    // Each case's file is made once per run.
    static std::set<std::string> made;
    if (!made.count(GetParam().name)) {
      ASSERT_TRUE(mntest::MakeFixture(m_Dir, std::string(GetParam().name) + ".VRW", GetParam().arguments));
      made.insert(GetParam().name);
    }
    ASSERT_TRUE(mntest::ReadJson(m_Dir + "/" + GetParam().name + ".json", &m_Json));
    m_Saved638 = VekZTiffExifVelmor::m_bValidZB638;
    m_Saved641 = VekZTiffExifVelmor::m_bValidZB641;
    VekZTiffExifVelmor::SetValidZB638(uint8_t(m_Json["flag638"].number));
    VekZTiffExifVelmor::SetValidZB641(uint8_t(m_Json["flag641"].number));
    m_File = tavrintest::ReadFileBytes(m_Path);
  }
  void TearDown() override {
    VekZTiffExifVelmor::SetValidZB638(m_Saved638);
    VekZTiffExifVelmor::SetValidZB641(m_Saved641);
  }

  std::string m_Dir, m_Path;
  Json m_Json;
  mntest::Bytes m_File;
  uint8_t m_Saved638 = 0, m_Saved641 = 0;
};

void ExpectNear(const std::vector<double>& want, const std::vector<double>& got, const std::string& name) {
  ASSERT_EQ(want.size(), got.size()) << name;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(want[i], got[i], 1e-9 * std::max(1.0, std::fabs(want[i]))) << name << " [" << i << "]";
}

}  // namespace

TEST_P(VelmorFixture, EveryGetterAnswersTheStoredCodes) {
  VekZTiffExifVelmor v;
  VekZStorageMemBrowse storage(m_File.data(), uint32_t(m_File.size()));
  ASSERT_EQ(0, v.Read(&storage));
  const Json& getters = m_Json["getters"];
  int32_t checked = 0;
  for (const mntest::VelmorGetterRow& row : mntest::VelmorGetters()) {
    ASSERT_TRUE(getters.Has(row.name)) << "no expected value for " << row.name;
    ExpectNear(getters[row.name].Numbers(), row.get(v), row.name);
    ++checked;
  }
  EXPECT_EQ(getters.members.size(), size_t(checked)) << "the JSON names getters the table does not call";
  VekZString lens;
  if (v.GetLensName(&lens) == 0 && !m_Json["lensName"].text.empty()) {
    EXPECT_STREQ(m_Json["lensName"].text.c_str(), lens);
  }
}

TEST_P(VelmorFixture, ReadInstallsToneCurveAndUserMatrix) {
  VekZTiffExifVelmor v;
  VekZStorageMemBrowse storage(m_File.data(), uint32_t(m_File.size()));
  ASSERT_EQ(0, v.Read(&storage));
  const VekZColorProfile& profile = v.GetProfile();
  std::vector<uint8_t> tone(4096);
  if (v.GetToneTbl(tone.data()) == 0) {
    ASSERT_EQ(4096, profile.m_Tone.GetCount());
    for (int32_t i : {0, 1, 2048, 4095}) {
      EXPECT_DOUBLE_EQ(i / 4095.0, profile.m_Tone.GetPoint(i).x);
      EXPECT_DOUBLE_EQ(tone[size_t(i)] / 255.0, profile.m_Tone.GetPoint(i).y);
    }
  } else {
    EXPECT_NE(4096, profile.m_Tone.GetCount());
  }
  const std::vector<double> user = m_Json["userMatrix"].Numbers();
  if (!user.empty()) {
    std::vector<double> after;
    mntest::AppendMatrix(&after, profile.GetAfterMatrix());
    ExpectNear(user, after, "after matrix");
  }
}

TEST_P(VelmorFixture, ValidityGivesTheWholeFile) {
  VekZTiffExifVelmor v;
  VekZStorageMemBrowse storage(m_File.data(), uint32_t(m_File.size()));
  int32_t length = -1;
  if (m_Json["valid"]["status"].text == "ok") {
    EXPECT_EQ(0, v.IsValidVRW(&storage, &length));
    EXPECT_EQ(int32_t(m_File.size()), length);
  } else {
    EXPECT_NE(0, v.IsValidVRW(&storage, &length));
    EXPECT_EQ(-1, length);
  }
  // One byte short is not a whole file.
  VekZStorageMemBrowse cut(m_File.data(), uint32_t(m_File.size() - 1));
  VekZTiffExifVelmor w;
  EXPECT_NE(0, w.IsValidVRW(&cut, &length));
  // The first bytes are the maker's when they name it.
  VekZBuffer<uint8_t> first;
  first.Alloc(512);
  std::memcpy(first.GetPtr(), m_File.data(), 512);
  const std::string head(m_File.begin(), m_File.begin() + 512);
  const bool named = head.find("VELMOR Corporation") != std::string::npos ||
                     head.find("TORVANE OPTICAL") != std::string::npos;
  EXPECT_EQ(named ? 0 : -1, VekZTiffExifVelmor::PreCheckVRW(first));
}

INSTANTIATE_TEST_SUITE_P(Bodies, VelmorFixture, ::testing::ValuesIn(kVrwCases),
                         [](const ::testing::TestParamInfo<VrwCase>& info) { return std::string(info.param.name); });

// Every case's file judged by the tools: tiffdump finds its three IFDs, and exiftool (one
// process for all the files: a Perl program, whose start costs more than a file) finds no
// error and no offset problem.
TEST(VelmorFixtureFiles, ToolsFindEveryFileSound) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  TAVRIN_REQUIRE_TOOLS("tiffdump");
  const std::string dir = mntest::TempDir("fixtures");
  std::string paths;
  for (const VrwCase& c : kVrwCases) {
    const std::string name = std::string(c.name) + ".VRW";
    ASSERT_TRUE(mntest::MakeFixture(dir, name, c.arguments)) << c.name;
    const std::string path = dir + "/" + name;
    std::string out;
    ASSERT_TRUE(mntest::RunCommand("tiffdump '" + path + "'", &out)) << out;
    for (const char* ifd : {"Directory 0:", "Directory 1:", "Directory 2:"}) {
      EXPECT_NE(std::string::npos, out.find(ifd)) << c.name << ": " << ifd;
    }
    paths += " '" + path + "'";
  }
  TAVRIN_REQUIRE_TOOLS("exiftool");
  std::string out;
  ASSERT_TRUE(mntest::RunCommand("exiftool -validate -warning -error -a" + paths, &out)) << out;
  // A section per file, headed by its name.
  size_t sections = 0;
  for (size_t at = out.find("======== "); at != std::string::npos; at = out.find("======== ", at + 1)) ++sections;
  EXPECT_EQ(std::size(kVrwCases), sections) << out;
  EXPECT_EQ(std::string::npos, out.find("Error")) << out;
  EXPECT_EQ(std::string::npos, out.find("offset")) << out;
  EXPECT_EQ(std::string::npos, out.find("Offset")) << out;
}

// A file cut short by the generator is refused, however little is missing.
TEST(VelmorFixtureCut, CutFilesAreNotValid) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const std::string dir = mntest::TempDir("cut");
  for (int cut : {1, 2, 100, 5000}) {
    const std::string name = "cut" + std::to_string(cut) + ".VRW";
    ASSERT_TRUE(mntest::MakeFixture(dir, name, "--body 7 --cut " + std::to_string(cut)));
    const mntest::Bytes file = tavrintest::ReadFileBytes(dir + "/" + name);
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    VekZTiffExifVelmor v;
    int32_t length = -1;
    EXPECT_NE(0, v.IsValidVRW(&storage, &length)) << cut;
    EXPECT_EQ(-1, length) << cut;
  }
}
