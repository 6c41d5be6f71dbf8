// The tone file's sections as a table of texts built here, a failed file after a good one,
// and the Kyocera calibration on frames of make_older_raw.py: argument checks, the tone
// file's effect, make mode's parameter file read back in calibrated mode, and the failures
// that leave no defect data.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBRawReadHost.h"
#include "VekBRawReadKyocera.h"
#include "VekBRawReadParam.h"
#include "VekZStorageMemory.h"
#include "tOSXFileSpec.h"

namespace rawreadhostkyoceratest {

// Numbers are parted by a mix of tabs, spaces and commas, so a reader must take them all. Only the
// first number of row 1 depends on the index: 0 for matrix 0, 51 for matrix 1, which tells the two
// apart after reading. The prefix is a parameter so that its letter case can vary.
std::string MatrixSection(int32_t index, const std::string& prefix = "MATRIX=") {
  std::string s = prefix + std::to_string(index) + "\n";
  s += "255,\t0 ,0\n";
  s += std::to_string(index == 0 ? 0 : 51) + " 255 0\n";
  s += "0\t0\t255\n";
  return s;
}

// 256 lines of 16 values: entry i is base + i (hexadecimal with "0x").
std::string ToneSection(int32_t index, int32_t base, int32_t values = 16, bool blankLine = false) {
  // The formula steps by 16 a line whatever the value count, so a call with 15 values gives lines
  // one value short, not a table shifted by one. The largest text, a four-digit hexadecimal number
  // with its separator, fits the 16-character buffer.
  std::string s = "TONE=" + std::to_string(index) + "\n";
  char text[16];
  for (int32_t l = 0; l < 256; ++l) {
    // The line before already ended with its own line feed, so this adds two empty lines in front
    // of the fourth: one ended by a line feed, one by carriage return and line feed.
    if (blankLine && l == 3) s += "\n\r\n";
    for (int32_t j = 0; j < values; ++j) {
      std::snprintf(text, sizeof(text), "0x%x%s", base + 16 * l + j, j + 1 < values ? ", " : "");
      s += text;
    }
    s += "\n";
  }
  return s;
}

// The storage takes a writable pointer, so it is laid over a local copy. The copy is declared
// first and so outlives the storage.
int16_t ReadTone(VekBRawReadHost* host, const std::string& text) {
  std::string copy = text;
  VekZStorageMemory storage(copy.data(), static_cast<uint32_t>(copy.size()));
  return host->ReadFromToneFile(&storage);
}

// The sections are out of index order on purpose. Tone table t starts at 100 * t, so entry i of
// table t is 100 * t + i: a table stored under the wrong index shows in its values, and entry 5 of
// table 2 is 205.
std::string WholeFile() {
  return ToneSection(3, 300) + MatrixSection(1) + ToneSection(0, 0) + ToneSection(1, 100) + MatrixSection(0) +
         ToneSection(2, 200);
}

TEST(RawReadHostTone, SectionsAsTable) {
  struct Case {
    const char* what;
    std::string text;
    int16_t status;
  };
  const std::string whole = WholeFile();
  // Several failing texts put one bad section in front of a complete file and still expect -1, so
  // later good sections do not make up for it. The same matrix index 2 fails before the six
  // sections and passes after them: once all six are read, what follows no longer changes the
  // status. Cutting 200 characters off the end removes the last line of tone table 2 and part of
  // the one before.
  const Case cases[] = {
      {"the six sections in any order", whole, 0},
      {"lower-case prefixes", ToneSection(0, 0) + ToneSection(1, 100) + ToneSection(2, 200) + ToneSection(3, 300) +
                                  MatrixSection(0, "matrix=") + MatrixSection(1, "Matrix="),
       0},
      {"lines outside sections and blank lines in a tone section",
       "junk\n" + ToneSection(0, 0, 16, true) + "more\r" + ToneSection(1, 100) + ToneSection(2, 200) +
           ToneSection(3, 300) + MatrixSection(0) + MatrixSection(1),
       0},
      {"a missing section", ToneSection(0, 0) + ToneSection(1, 100) + ToneSection(2, 200) + MatrixSection(0) +
                                MatrixSection(1),
       -1},
      {"matrix index 2 before the last section", MatrixSection(2) + whole, -1},
      {"matrix index 2 after all six", whole + MatrixSection(2), 0},
      {"a tone line of 15 values", ToneSection(0, 0, 15) + whole, -1},
      {"a matrix row of two numbers", "MATRIX=0\n1 2\n3 4 5\n6 7 8\n" + whole, -1},
      {"a section cut short", whole.substr(0, whole.size() - 200), -1},
      {"no index", "TONE=\n" + whole, -1},
  };
  for (const Case& c : cases) {
    // A new host for each case, so that the zeros expected after a failure cannot be hidden by an
    // earlier case's values.
    VekBRawReadHost host;
    EXPECT_EQ(ReadTone(&host, c.text), c.status) << c.what;
    // The flag stays clear even on success: reading the text only fills the tables and matrices.
    // The tests of InitForKyocera below expect the flag set, so that is the step which turns them
    // on.
    EXPECT_EQ(host.m_bToneTbl, 0) << c.what;
    if (c.status == 0) {
      // Entry 17 is the second value of the second line, so the lines must be joined 16 values at
      // a time.
      EXPECT_EQ(host.m_ToneTbl[0][17], 17) << c.what;
      EXPECT_EQ(host.m_ToneTbl[3][4095], 300 + 4095) << c.what;
      EXPECT_DOUBLE_EQ(host.m_ToneMatrix[0].v[0].x, 1.0) << c.what;  // row 0: 255, 0, 0
      // Numbers are divided by 255: 51 / 255 = 0.2. Matrix 0 has 0 in this place, so mixed-up
      // matrices would show here.
      EXPECT_DOUBLE_EQ(VekZMatrix3(host.m_ToneMatrix[1])(1, 0), 0.2) << c.what;  // row 1 begins 51
      EXPECT_DOUBLE_EQ(VekZMatrix3(host.m_ToneMatrix[1])(1, 1), 1.0) << c.what;
    } else {
      // Nothing of a failed file is kept.
      EXPECT_EQ(host.m_ToneTbl[0][17], 0) << c.what;
      EXPECT_DOUBLE_EQ(host.m_ToneMatrix[0].v[0].x, 0.0) << c.what;
    }
  }
  // Low 16 bits of a value.
  VekBRawReadHost host;
  std::string big = WholeFile();
  // The first match is entry 0 of tone table 0: table 3 comes earlier in the text, but its values
  // start at 300. Replacing three characters keeps the comma.
  const size_t at = big.find("0x0,");
  ASSERT_NE(at, std::string::npos);
  big.replace(at, 3, "0x1ffff");
  ASSERT_EQ(ReadTone(&host, big), 0);
  EXPECT_EQ(host.m_ToneTbl[0][0], 0xFFFF);
}

// A failed file after a good one leaves the good one's tables and matrices.
TEST(RawReadHostTone, FailedFileAfterAGoodOne) {
  VekBRawReadHost host;
  ASSERT_EQ(ReadTone(&host, WholeFile()), 0);
  // Tone table 0 is complete and starts at 1000, then matrix 1 ends after one row. If the table
  // were stored as soon as it was read, entry 17 would become 1017 instead of staying 17.
  const std::string partial = ToneSection(0, 1000) + MatrixSection(0, "MATRIX=") + "MATRIX=1\n9 9 9\n";
  std::string changed = partial;
  changed.replace(changed.find("255,"), 3, "510");
  EXPECT_EQ(ReadTone(&host, changed), -1);
  EXPECT_EQ(host.m_ToneTbl[0][17], 17);
  EXPECT_DOUBLE_EQ(host.m_ToneMatrix[0].v[0].x, 1.0);
}

// Kyocera frames, the tone file and the flaw lists, made once per process.
struct CalibrationFiles {
  // Paths only; the params file is not made with the others but written by make mode, and nothing
  // creates the missing one.
  std::string folder, dark, frame, tone, badTone, params, sFile, rFile, missing;
  // Empty when every file was made; otherwise the reason, which the tests pass on as their skip or
  // failure message.
  std::string failure;
};

// Built on the first call and shared by the tests that need frames, since the fixture script is
// run once for each of the two frames. Callers must look at the failure text before using a path.
const CalibrationFiles& Files() {
  static CalibrationFiles files;
  static bool made = false;
  if (made) return files;
  // Set before the work starts, so a failed attempt is not repeated: later tests get the same
  // failure text at once.
  made = true;
  const std::string python = tavrintest::NumpyPythonPath();
  if (python.empty()) {
    files.failure = "no python3 with numpy (Debian package python3-numpy)";
    return files;
  }
  files.folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawread_kyocal_XXXXXX");
  const std::string f = files.folder;
  files.dark = f + "/dark.kyocera_raw0";
  files.frame = f + "/frame.kyocera_raw0";
  files.tone = f + "/tone.txt";
  files.badTone = f + "/badtone.txt";
  files.params = f + "/defect.txt";
  files.sFile = f + "/s.txt";
  files.rFile = f + "/r.txt";
  files.missing = f + "/missing.kyocera_raw0";
  // The script and output paths are in single quotes for the shell, so folders with spaces work.
  const std::string make = python + " '" + TAVRIN_SOURCE_DIR + "/tools/fixtures/make_older_raw.py' --kyocera ";
  for (const std::string& command : {make + "'" + files.dark + "' --rows 2046 --values 64,66,65,63 --noise 4",
                                     make + "'" + files.frame + "' --rows 2046 --values 900,1500,1200,1000"}) {
    // The script's output is discarded, so its exit status is the only sign of failure.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      files.failure = "fixture command failed: " + command;
      return files;
    }
  }
  // Each stream is a temporary that closes at the end of its statement, so the texts are complete
  // on disk before a host opens them.
  std::ofstream(files.tone, std::ios::binary) << WholeFile();
  // One tone section without the other five, which ReadFromToneFile refuses with -1.
  std::ofstream(files.badTone, std::ios::binary) << ToneSection(0, 0);
  std::ofstream(files.sFile, std::ios::binary) << "1024, 2048\n";
  std::ofstream(files.rFile, std::ios::binary) << "R,GinR,B,GinB=1000 1000 1000 1000\n";
  return files;
}

// A reference to a file that need not exist yet: its folder and its name.
tOSXFileSpec NewFileSpec(const std::string& folder, const char* name) {
  // An FSRef can only stand for something that exists, so it is taken of the folder and the new
  // name is added beside it.
  FSRef parent{};
  tOSXFileSpec(folder.c_str()).GetFSRef(&parent);
  return tOSXFileSpec(parent, name);
}

// Mode 0 needs just the parameter file to write, the dark frame and the tone file; the flaw lists
// and the nine group frames are null. The output is the same path as the params member, which is
// where CalibratedMode looks for it.
int16_t MakeMode(VekBRawReadHost* host, const CalibrationFiles& f, const std::string& tone) {
  const tOSXFileSpec params = NewFileSpec(f.folder, "defect.txt");
  const tOSXFileSpec dark(f.dark.c_str()), toneSpec(tone.c_str());
  return host->InitForKyocera(0, &params, nullptr, nullptr, &dark, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, &toneSpec, 0, 0);
}

// Mode 1 reads the parameter file, so make mode must have written it before a call can succeed.
// One path serves for all nine group frames, and the two flags choose which groups are scanned.
int16_t CalibratedMode(VekBRawReadHost* host, const CalibrationFiles& f, const std::string& sFile, uint8_t first,
                       uint8_t second, const std::string& groupFrame) {
  const tOSXFileSpec params(f.params.c_str()), s(sFile.c_str()), r(f.rFile.c_str()), dark(f.dark.c_str()),
      frame(groupFrame.c_str()), tone(f.tone.c_str());
  return host->InitForKyocera(1, &params, &s, &r, &dark, &frame, &frame, &frame, &frame, &frame, &frame, &frame,
                              &frame, &frame, &tone, first, second);
}

// Format code 70 is given outright. Dark correction needs the host's defect data, so this Open
// shows from outside whether a calibration was kept.
int16_t OpenWithDarkCorrection(VekBRawReadHost* host, const CalibrationFiles& f) {
  VekBRawReadParam param;
  param.m_DarkCorrect = VekBRawReadParam::DARK_ON;
  const tOSXFileSpec frame(f.frame.c_str());
  return host->Open(&frame, &param, 70, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr);
}

TEST(RawReadHostKyocera, ArgumentChecks) {
  VekBRawReadHost host;
  const tOSXFileSpec any("/nonexistent/x");
  // The tone file is null here and the dark frame in the next call. The paths do not exist, so
  // getting -10007 means the arguments are checked before any file is opened.
  EXPECT_EQ(host.InitForKyocera(0, &any, nullptr, nullptr, &any, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, 0, 0),
            -10007);
  EXPECT_EQ(host.InitForKyocera(0, &any, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, &any, 0, 0),
            -10007);
  // Only the ninth group frame is null. Both group flags are 0, yet calibrated mode still demands
  // all nine references.
  EXPECT_EQ(host.InitForKyocera(1, &any, &any, &any, &any, &any, &any, &any, &any, &any, &any, &any, &any, nullptr, &any,
                                0, 0),
            -10007);
  EXPECT_EQ(host.m_pDefectParam, nullptr);
}

TEST(RawReadHostKyocera, MakeModeThenCalibratedMode) {
  const CalibrationFiles& f = Files();
  if (!f.failure.empty()) TAVRIN_SKIP_OR_FAIL(f.failure);
  VekBRawReadHost host;
  // An unreadable tone file does not stop make mode; the flags stay clear.
  ASSERT_EQ(MakeMode(&host, f, f.badTone), 0);
  EXPECT_EQ(host.m_bToneTbl, 0);
  ASSERT_NE(host.m_pDefectParam, nullptr);
  std::ifstream written(f.params);
  ASSERT_TRUE(written.good()) << "no parameter file written";
  // Calibrated mode reads it back; with both group flags clear only the dark frame is
  // scanned (the group frames do not exist).
  VekBRawReadHost second;
  ASSERT_EQ(CalibratedMode(&second, f, f.sFile, 0, 0, f.missing), 0);
  ASSERT_NE(second.m_pDefectParam, nullptr);
  EXPECT_EQ(second.m_pDefectParam->has_gain_table, 1);
  EXPECT_EQ(second.m_bToneTbl, 1);
  EXPECT_EQ(second.m_bToneMatrix, 1);
  // Table 2 starts at 200, so entry 5 is 205: this is the good tone file's data, loaded by
  // calibrated mode itself.
  EXPECT_EQ(second.m_ToneTbl[2][5], 205);
  // The first group asked for: its missing frames fail the calibration.
  VekBRawReadHost third;
  // The first flag is the only difference from the call that succeeded above, so the failure comes
  // from the frames that flag asks for.
  EXPECT_NE(CalibratedMode(&third, f, f.sFile, 1, 0, f.missing), 0);
  EXPECT_EQ(third.m_pDefectParam, nullptr);
}

// A failure leaves no defect data: dark correction then fails Open.
TEST(RawReadHostKyocera, FailureLeavesNoDefectData) {
  const CalibrationFiles& f = Files();
  if (!f.failure.empty()) TAVRIN_SKIP_OR_FAIL(f.failure);
  VekBRawReadHost host;
  // The missing path is passed for the first flaw list as well as for the group frames; with both
  // flags clear the frames are not scanned, so they are not what fails.
  EXPECT_NE(CalibratedMode(&host, f, f.missing, 0, 0, f.missing), 0);
  EXPECT_EQ(host.m_pDefectParam, nullptr);
  EXPECT_EQ(OpenWithDarkCorrection(&host, f), -1);
  // A dark frame that does not exist fails make mode the same way.
  VekBRawReadHost other;
  // The tone file is the good one here, which leaves the dark frame as the missing input.
  const tOSXFileSpec params(f.params.c_str()), dark(f.missing.c_str()), tone(f.tone.c_str());
  EXPECT_NE(other.InitForKyocera(0, &params, nullptr, nullptr, &dark, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, &tone, 0, 0),
            0);
  EXPECT_EQ(other.m_pDefectParam, nullptr);
  EXPECT_EQ(OpenWithDarkCorrection(&other, f), -1);
}

// Make mode reports a parameter file that cannot be written.
TEST(RawReadHostKyocera, MakeModeReportsAFailedWrite) {
  const CalibrationFiles& f = Files();
  if (!f.failure.empty()) TAVRIN_SKIP_OR_FAIL(f.failure);
  VekBRawReadHost host;
  // A folder where the file should be.
  const std::string blocked = f.folder + "/blocked.txt";
  // A folder of that name cannot be opened as a file for writing. The inputs are all good, so the
  // write is the step that fails.
  std::filesystem::create_directory(blocked);
  const tOSXFileSpec params = NewFileSpec(f.folder, "blocked.txt");
  const tOSXFileSpec dark(f.dark.c_str()), tone(f.tone.c_str());
  EXPECT_NE(host.InitForKyocera(0, &params, nullptr, nullptr, &dark, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, &tone, 0, 0),
            0);
  EXPECT_EQ(host.m_pDefectParam, nullptr);
  // The tone file was still read.
  EXPECT_EQ(host.m_bToneTbl, 1);
}

TEST(RawReadHostKyocera, Helpers) {
  char text[32] = {};
  // The host's function is compared with the Kyocera class rather than with fixed numbers, so the
  // two must agree for indexes outside the table's use, such as -1, as well as inside.
  for (int32_t index : {-1, 0, 5, 33, 34}) {
    EXPECT_EQ(VekBRawReadHost::Kyocera_IsoSens2ISO(index), VekBRawReadKyocera::IsoSens2ISO(index)) << index;
  }
  // The buffer starts as zeros, so a first character other than zero shows that text was written.
  EXPECT_EQ(VekBRawReadHost::Kyocera_ShutterSpeed2String(text, 0.01), 0);
  EXPECT_NE(text[0], '\0');
  EXPECT_EQ(VekBRawReadHost::Kyocera_Aperture2String(text, 4.0), 0);
  EXPECT_NE(text[0], '\0');
}

}  // namespace rawreadhostkyoceratest
