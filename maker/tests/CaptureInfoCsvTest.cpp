// The capture-information CSV export: the record and header lines byte for byte, the file
// read back by Python's csv module (37 fields a file, one a folder, CR LF, quotation marks
// intact, formula starts behind an apostrophe, the placeholder line of a file without a
// record), the output name and the replace question, failures reported by a status with the
// old file kept (also when a write error cuts the export short), and vek-develop --csv end to
// end.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CCaptureInfo.h"
#include "CCaptureInfoUtil.h"
#include "MakerLibraryTest.h"
#include "ShotInfoTestSupport.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "TfUtils.h"
#include "UiStrings.h"
#include "VekMFileUtil.h"

namespace fs = std::filesystem;
using shottest::Text;

namespace {

typedef std::vector<std::vector<std::string>> CsvRows;

// The rows of a CSV file as Python's csv module reads it (strict, UTF-8 strict); false when
// Python refuses the file.
bool CsvPythonRows(const std::string& root, const std::string& csvPath, CsvRows* rows) {
  const std::string script = root + "/read-csv.py";
  if (!tavrintest::WriteFileText(script,
                                 "import csv, io, sys\n"
                                 "text = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
                                 "for row in csv.reader(io.StringIO(text, newline=''), strict=True):\n"
                                 "    print(' '.join('x' + f.encode('utf-8').hex() for f in row))\n"))
    return false;
  bool ok = false;
  const std::string out = tavrintest::CommandOutput("/usr/bin/python3 -S '" + script + "' '" + csvPath + "'", &ok);
  if (!ok) return false;
  std::istringstream lines(out);
  std::string line;
  rows->clear();
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      std::string field;
      for (size_t i = 1; i + 1 < word.size(); i += 2) field += char(std::stoi(word.substr(i, 2), nullptr, 16));
      fields.push_back(field);
    }
    rows->push_back(fields);
  }
  return true;
}

// Every line ends with CR LF, and there is no other line feed or carriage return.
bool CsvLinesEndCrLf(const std::string& bytes) {
  if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
  }
  return true;
}

// Temporary files of an export left in a folder.
int CsvPartialFiles(const std::string& folder) {
  int n = 0;
  for (const auto& item : fs::directory_iterator(folder))
    if (item.path().filename().string().find(".vek-partial-") != std::string::npos) ++n;
  return n;
}

void CsvLoadKeyTable() {
  ASSERT_TRUE(ui::LoadStringsTable(std::string(TAVRIN_SOURCE_DIR) + "/app/Resources/Localizable.strings"));
}

}  // namespace

// One record line and the header, byte for byte: UTF-8 from the system encoding, quotation
// marks doubled, an apostrophe before a formula start in the file's own texts only, item 7
// refreshed from the colour temperature.
TEST(CaptureInfoCsvLine, RecordAndHeaderBytes) {
  CsvLoadKeyTable();
  CCaptureInfo info;
  info.m_FileName = LStr255("=HYPERLINK(1).jpg");
  info.setItemValue(0, LStr255("-- -- --"));       // the lens placeholder: our own text
  info.setItemValue(1, LStr255("50mm  "));
  info.setItemValue(7, LStr255("stale"));
  info.m_ColorTemperature = 5000;                   // step 10: shows 5000 K
  info.setItemValue(15, LStr255("-0.7"));          // a number of ours, not the file's text
  info.setItemValue(19, LStr255("\x83\x65\x83\x58\x83\x67"));  // "tesuto" in katakana, CP932
  info.setItemValue(33, LStr255("+SUM(A1)"));
  info.setItemValue(34, LStr255("@noon"));         // the date item is not the file's text
  info.setItemValue(35, LStr255("Z63R \"Pro\""));
  std::string expected = "\"'=HYPERLINK(1).jpg\"";
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i) {
    std::string field;
    switch (i) {
      case 0: field = "-- -- --"; break;
      case 1: field = "50mm  "; break;
      case 7: field = "5000 K"; break;
      case 15: field = "-0.7"; break;
      case 19: field = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"; break;
      case 33: field = "'+SUM(A1)"; break;
      case 34: field = "@noon"; break;
      case 35: field = "Z63R \"\"Pro\"\""; break;
      default: break;
    }
    expected += ",\"" + field + "\"";
  }
  expected += "\r\n";
  EXPECT_EQ(expected, std::string(static_cast<const char*>(info.GetCSVFileRecord())));
  EXPECT_EQ("5000 K", Text(info.getItemValue(7)));

  // A missing software or camera text stays as the builders wrote it.
  CCaptureInfo missing;
  missing.setItemValue(33, LStr255("---"));
  missing.setItemValue(35, LStr255("-Z"));
  const std::string line = static_cast<const char*>(missing.GetCSVFileRecord());
  EXPECT_NE(std::string::npos, line.find(",\"---\",\"\",\"'-Z\"\r\n")) << line;

  const std::string header = static_cast<const char*>(CCaptureInfoUtil::GetCSVFileHeader());
  EXPECT_EQ(0u, header.find(",\"Lens\",\"Focal length\",\"Shutter speed\",")) << header;
  EXPECT_EQ(header.size() - std::string(",\"Camera\"\r\n").size(), header.rfind(",\"Camera\"\r\n")) << header;
}

namespace {

class CaptureInfoCsvExport : public MakerLibraryTest {
 protected:
  CaptureInfoCsvExport() : MakerLibraryTest("capture-csv") {}
  void SetUp() override {
    MakerLibraryTest::SetUp();
    if (HasFatalFailure()) return;
    CsvLoadKeyTable();
  }
  void TearDown() override {
    TfUtils::SetOverWriteConfirmationHandler(nullptr);
    MakerLibraryTest::TearDown();
  }
  FSSpec Spec(const std::string& path) {
    FSSpec spec;
    EXPECT_EQ(noErr, UnixPathToFSSpec(path.c_str(), &spec)) << path;
    return spec;
  }
  OSErr Export(const std::string& out, std::vector<FSSpec> entries) {
    FSSpec* list = entries.data();
    return CCaptureInfoUtil::DoWriteCaptureInfoCSVFile(out, int16_t(entries.size()), &list);
  }
};

}  // namespace

TEST_F(CaptureInfoCsvExport, ReadBackByPythonsCsvModule) {
  TAVRIN_REQUIRE_TOOLS("/usr/bin/python3", "cjpeg", "exiftool");
  const std::string vrw = m_Root + "/FOTQ0001.VRW";
  ASSERT_TRUE(shottest::MakeVrw(vrw, "--body 7 --focal 50"));
  const std::string formula = m_Root + "/formula.jpg";
  ASSERT_TRUE(shottest::MakeTaggedJpeg(formula, "-Model='=1+2' -Software='Fw \"2\" beta'"));
  const std::string at = m_Root + "/@shot.jpg";
  ASSERT_TRUE(shottest::MakeTaggedJpeg(at, "-Model=Z63R"));
  ASSERT_TRUE(tavrintest::WriteFileText(m_Root + "/anim.gif", "GIF89a"));
  ASSERT_TRUE(tavrintest::WriteFileText(m_Root + "/broken.jpg", "not a picture"));
  ASSERT_TRUE(fs::create_directory(m_Root + "/sub"));
  const std::string out = m_Root + "/shots.csv";
  ASSERT_EQ(noErr, Export(out, {Spec(vrw), Spec(formula), Spec(at), Spec(m_Root + "/anim.gif"),
                                Spec(m_Root + "/broken.jpg"), Spec(m_Root + "/sub")}));
  EXPECT_EQ(0, CsvPartialFiles(m_Root));

  const std::string bytes = tavrintest::ReadFileText(out);
  EXPECT_TRUE(CsvLinesEndCrLf(bytes));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(',', bytes[0]) << "no byte-order mark, an empty first cell";
  CsvRows rows;
  ASSERT_TRUE(CsvPythonRows(m_Root, out, &rows)) << bytes;
  ASSERT_EQ(7u, rows.size()) << bytes;

  // The header: an empty cell and the 36 captions.
  CCaptureInfo captions;
  captions.init();
  ASSERT_EQ(37u, rows[0].size());
  EXPECT_EQ("", rows[0][0]);
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i) EXPECT_EQ(Text(captions.getItemName(i)), rows[0][1 + i]);

  // The VRW file: its record's 36 values, as the builders make them.
  std::unique_ptr<CCaptureInfo> record(CCaptureInfoUtil::CreateCaptureInfo(Spec(vrw)));
  ASSERT_TRUE(record);
  ASSERT_EQ(37u, rows[1].size());
  EXPECT_EQ("FOTQ0001.VRW", rows[1][0]);
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i) EXPECT_EQ(Text(record->getItemValue(i)), rows[1][1 + i]) << i;
  EXPECT_EQ("Z41R", rows[1][36]);
  EXPECT_EQ("1/125  sec", rows[1][3]);

  // The file's own texts: quotation marks intact, formula starts behind an apostrophe.
  ASSERT_EQ(37u, rows[2].size());
  EXPECT_EQ("formula.jpg", rows[2][0]);
  EXPECT_EQ("'=1+2", rows[2][36]);
  EXPECT_EQ("Fw \"2\" beta", rows[2][34]);
  ASSERT_EQ(37u, rows[3].size());
  EXPECT_EQ("'@shot.jpg", rows[3][0]);
  EXPECT_EQ("Z63R", rows[3][36]);

  // A GIF file (no record) and a file that does not read: the placeholder under their names.
  for (size_t r : {4u, 5u}) {
    ASSERT_EQ(37u, rows[r].size()) << r;
    EXPECT_EQ("-- -- --", rows[r][1]) << r;
    EXPECT_EQ("---", rows[r][2]) << r;
    EXPECT_EQ("", rows[r][12]) << r;  // item 11 stays empty in the placeholder
    EXPECT_EQ("---", rows[r][36]) << r;
  }
  EXPECT_EQ("anim.gif", rows[4][0]);
  EXPECT_EQ("broken.jpg", rows[5][0]);

  // The folder: one field, its path.
  ASSERT_EQ(1u, rows[6].size());
  EXPECT_EQ(fs::canonical(m_Root + "/sub").string(), rows[6][0]);
}

// The output's name: ".csv" added to a name without it (any case counts), and the replace
// question only for a file of the added name. An empty list gives the header alone.
TEST_F(CaptureInfoCsvExport, OutputNameAndReplaceQuestion) {
  struct Case {
    const char* chosen;
    const char* written;
    bool exists;
    bool answer;
    bool asked;
    OSErr status;
  };
  const Case cases[] = {
      {"export", "export.csv", false, false, false, noErr},
      {"export", "export.csv", true, false, true, userCanceledErr},
      {"export", "export.csv", true, true, true, noErr},
      {"export.csv", "export.csv", true, false, false, noErr},
      {"export.CSV", "export.CSV", true, false, false, noErr},
      {"data.txt", "data.txt.csv", false, false, false, noErr},
  };
  const std::string header = static_cast<const char*>(CCaptureInfoUtil::GetCSVFileHeader());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chosen) + (c.exists ? " over an existing file" : ""));
    const std::string written = m_Root + "/" + c.written;
    std::remove(written.c_str());
    if (c.exists) {
      ASSERT_TRUE(tavrintest::WriteFileText(written, "old"));
    }
    bool asked = false;
    std::string message;
    TfUtils::SetOverWriteConfirmationHandler([&](const TfUtils::OverWriteQuestion& q) {
      asked = true;
      message = q.message;
      return c.answer;
    });
    EXPECT_EQ(c.status, Export(m_Root + "/" + c.chosen, {}));
    EXPECT_EQ(c.asked, asked);
    if (c.asked) {
      EXPECT_NE(std::string::npos, message.find(c.written)) << message;
    }
    EXPECT_EQ(c.status == noErr ? header : std::string("old"), tavrintest::ReadFileText(written));
    EXPECT_EQ(0, CsvPartialFiles(m_Root));
  }
}

// Failures are reported by their status, and nothing is left behind or changed.
TEST_F(CaptureInfoCsvExport, FailuresReportAStatus) {
  EXPECT_EQ(fnfErr, Export(m_Root + "/none/out.csv", {}));
  EXPECT_FALSE(fs::exists(m_Root + "/none"));
  // A folder in the target's place stays a folder.
  ASSERT_TRUE(fs::create_directory(m_Root + "/taken.csv"));
  ASSERT_TRUE(tavrintest::WriteFileText(m_Root + "/taken.csv/kept", "x"));
  EXPECT_NE(noErr, Export(m_Root + "/taken.csv", {}));
  EXPECT_TRUE(fs::is_directory(m_Root + "/taken.csv"));
  EXPECT_EQ("x", tavrintest::ReadFileText(m_Root + "/taken.csv/kept"));
  EXPECT_EQ(0, CsvPartialFiles(m_Root));
  // Arguments the export cannot use.
  EXPECT_EQ(paramErr, Export("", {}));
  EXPECT_EQ(paramErr, CCaptureInfoUtil::DoWriteCaptureInfoCSVFile(m_Root + "/a.csv", 1, nullptr));
  EXPECT_EQ(paramErr, CCaptureInfoUtil::DoWriteCaptureInfoCSVFile(m_Root + "/a.csv", -1, nullptr));
  EXPECT_FALSE(fs::exists(m_Root + "/a.csv"));
}

// A write error half-way (the process's file-size limit, its signal ignored) fails the export
// with a status and leaves the old file whole, with no temporary file beside it.
TEST_F(CaptureInfoCsvExport, WriteErrorHalfWayKeepsTheOldFile) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "exiftool");
  const std::string jpeg = m_Root + "/tagged.jpg";
  ASSERT_TRUE(shottest::MakeTaggedJpeg(jpeg, "-Model=Z63R"));
  const std::vector<FSSpec> entries(20, Spec(jpeg));
  const std::string out = m_Root + "/out.csv";
  ASSERT_TRUE(tavrintest::WriteFileText(out, "old export\r\n"));
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;  // the header and a few lines
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const OSErr status = Export(out, entries);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_NE(noErr, status);
  EXPECT_EQ("old export\r\n", tavrintest::ReadFileText(out));
  EXPECT_EQ(0, CsvPartialFiles(m_Root));
  // Without the limit the same export goes through.
  ASSERT_EQ(noErr, Export(out, entries));
  CsvRows rows;
  if (tavrintest::HasTool("/usr/bin/python3")) {
    ASSERT_TRUE(CsvPythonRows(m_Root, out, &rows));
    EXPECT_EQ(21u, rows.size());
  }
}

namespace {

// vek-develop --csv in a folder of its own (its HOME, so that its work folder lands there).
class CaptureInfoCsvTool : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRIN_REQUIRE_TOOLS("/usr/bin/python3", "cjpeg", "exiftool");
    char pattern[] = "/tmp/tavrin-csv-tool-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
    ASSERT_TRUE(shottest::MakeVrw(m_Root + "/in.VRW", "--body 7 --focal 50"));
    ASSERT_TRUE(shottest::MakeTaggedJpeg(m_Root + "/tagged.jpg", "-Model=Z63R -FNumber=8 -ExposureTime=1/250"));
    ASSERT_TRUE(fs::create_directory(m_Root + "/sub"));
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_Root.empty()) fs::remove_all(m_Root, ec);
  }
  // Runs the tool with the arguments in the folder; its exit status, stderr in *errors.
  int Run(const std::string& arguments, std::string* errors) {
    const std::string log = m_Root + "/stderr.txt";
    const std::string command = "cd '" + m_Root + "' && HOME='" + m_Root + "' XDG_CACHE_HOME= '" +
                                std::string(TAVRIN_VEK_DEVELOP) + "' " + arguments + " 2>'" + log + "' </dev/null";
    const int status = std::system(command.c_str());
    *errors = tavrintest::ReadFileText(log);
    return status;
  }
  std::string m_Root;
};

}  // namespace

TEST_F(CaptureInfoCsvTool, ExportsTheVrwFixtureAJpegAndAFolder) {
  std::string errors;
  ASSERT_EQ(0, Run("--csv out.csv in.VRW tagged.jpg sub", &errors)) << errors;
  CsvRows rows;
  ASSERT_TRUE(CsvPythonRows(m_Root, m_Root + "/out.csv", &rows));
  ASSERT_EQ(4u, rows.size());
  ASSERT_EQ(37u, rows[0].size());
  EXPECT_EQ("", rows[0][0]);
  for (size_t i = 1; i < 37; ++i) EXPECT_FALSE(rows[0][i].empty()) << i;
  ASSERT_EQ(37u, rows[1].size());
  EXPECT_EQ("in.VRW", rows[1][0]);
  EXPECT_EQ("F5.6", rows[1][4]);
  EXPECT_EQ("Z41R", rows[1][36]);
  ASSERT_EQ(37u, rows[2].size());
  EXPECT_EQ("tagged.jpg", rows[2][0]);
  EXPECT_EQ("1/250  sec", rows[2][3]);
  EXPECT_EQ("F8.0", rows[2][4]);
  EXPECT_EQ("Z63R", rows[2][36]);
  ASSERT_EQ(1u, rows[3].size());
  EXPECT_EQ(fs::canonical(m_Root + "/sub").string(), rows[3][0]);
  EXPECT_TRUE(CsvLinesEndCrLf(tavrintest::ReadFileText(m_Root + "/out.csv")));

  // A missing entry is a failure before anything is written.
  EXPECT_NE(0, Run("--csv second.csv in.VRW gone.jpg", &errors));
  EXPECT_NE(std::string::npos, errors.find("cannot read gone.jpg")) << errors;
  EXPECT_FALSE(fs::exists(m_Root + "/second.csv"));
  // A name without ".csv" whose ".csv" file exists is not replaced.
  EXPECT_NE(0, Run("--csv out tagged.jpg", &errors));
  EXPECT_NE(std::string::npos, errors.find("not replaced")) << errors;
  const std::string kept = tavrintest::ReadFileText(m_Root + "/out.csv");
  EXPECT_EQ(4, std::count(kept.begin(), kept.end(), '\n'));
}

