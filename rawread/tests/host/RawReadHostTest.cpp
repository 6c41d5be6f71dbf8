// The read-and-develop host: the format-code and extension tables, the trimming rectangle the
// reader receives, the resample-factor scan, the tone mode of the two parameter paths, the
// screennail mode on a make_vrw.py file, ReadTccb's lines and progress, the storage's owner,
// and a failed developer line giving no line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekZMemVirtual.h"
#include "VekZProgress.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "tOSXFileSpec.h"

namespace rawreadhosttest {

// A reader of width x height lines of one sample value (a mosaic of 1000 and 2000 by
// column) that records what the host asks of it.
class FakeReader : public VekBRawReadBase {
 public:
  // Kept outside the reader and reached by pointer, so the counts remain after the host has
  // dropped a reader and add up if it makes several.
  struct Log {
    int32_t opens = 0;
    bool trimmed = false;
    _VEKZRECT trim{};
  };
  FakeReader(Log* log, int32_t width, int32_t height, bool ownParams)
      : m_Log(log), m_Width(width), m_Height(height), m_OwnParams(ownParams), m_Line(static_cast<size_t>(width)) {
    for (int32_t x = 0; x < width; ++x) m_Line[static_cast<size_t>(x)] = static_cast<uint16_t>(x % 2 ? 2000 : 1000);
  }
  // Reports its own fixed size whatever rectangle it gets, and the rectangle's corner as left and
  // top. Tests can therefore tell the host's arithmetic on these values from the reader's. The
  // storage is not touched, so a null one will do.
  int16_t Open(VekZStorage*, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* left,
               int32_t* top) override {
    ++m_Log->opens;
    m_Log->trimmed = trim != nullptr;
    if (trim != nullptr) m_Log->trim = *trim;
    // Opening again starts from the first line. The host relies on this when it reads lines for
    // the factor scan and then opens the reader a second time.
    m_Row = 0;
    *width = m_Width;
    *height = m_Height;
    if (left != nullptr) *left = trim != nullptr ? trim->left : 0;
    if (top != nullptr) *top = trim != nullptr ? trim->top : 0;
    return 0;
  }
  int16_t Close() override { return 0; }
  // Hands out the same buffer for each line and null once the height is used up, so reading too
  // many lines is noticed.
  uint16_t* ReadLine() override {
    if (m_Row >= m_Height) return nullptr;
    ++m_Row;
    return m_Line.data();
  }
  int32_t GetType() const override { return 1000; }
  // This decides the host's parameter path: -1 sends it to the preset of the format code, while
  // success means the record's own values are used and no preset is needed.
  int16_t MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                             VekBRawReadTypeDefine::_COLORSPACE*) const override {
    if (!m_OwnParams) return -1;
    return param->SetToVekFDevelopParam(develop);
  }

 private:
  Log* m_Log;
  int32_t m_Width, m_Height;
  bool m_OwnParams;
  std::vector<uint16_t> m_Line;
  int32_t m_Row = 0;
};

// A host whose every code makes a fake reader; the code asked is recorded.
class FakeHost : public VekBRawReadHost {
 public:
  FakeHost(int32_t width, int32_t height, bool ownParams = false)
      : m_Width(width), m_Height(height), m_OwnParams(ownParams) {}
  // Destroyed before the base class part of the host, which may still hold a reader at that time.
  // The fake reader's Close must therefore not write to it.
  FakeReader::Log log;
  // The value -2 means no reader was asked for; -1 would not do, as it is the code for an unknown
  // extension.
  int32_t lastCode = -2;

 protected:
  VekBRawReadBase* CreateReader(int32_t code) override {
    lastCode = code;
    // These two codes have no reader in the real host either, as the NewForFormat test shows, so a
    // file of such a kind fails here in the same way.
    if (code == 0 || code == 230) return nullptr;
    return new FakeReader(&log, m_Width, m_Height, m_OwnParams);
  }

 private:
  int32_t m_Width, m_Height;
  bool m_OwnParams;
};

// A storage that tells when it is deleted.
class WatchedStorage : public VekZStorageMemory {
 public:
  WatchedStorage(bool* deleted) : VekZStorageMemory(m_Bytes, sizeof(m_Bytes)), m_Deleted(deleted) {}
  // The flag belongs to the test and has to outlive the storage.
  ~WatchedStorage() override { *m_Deleted = true; }

 private:
  uint8_t m_Bytes[16] = {};
  bool* m_Deleted;
};

// Made on the first call and then shared by all tests of the process, so file names must differ
// unless sharing is meant.
std::string Folder() {
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawread_host_XXXXXX");
  return folder;
}

// An existing file of a few bytes.
std::string MakeFile(const std::string& name) {
  // The content does not matter, as the fake reader ignores its storage. The file only has to
  // exist for the host to open it.
  const std::string path = Folder() + "/" + name;
  std::ofstream(path, std::ios::binary) << "0123456789abcdef";
  return path;
}

class CountingProgress : public VekZProgress {};

TEST(RawReadHost, ExtensionTable) {
  struct Case {
    const char* name;
    int32_t code;
    int32_t legacy;
  };
  // Each row has the code for the current form and for the legacy form. Letter case is ignored,
  // only the part after the last dot counts, and it must match as a whole: nefx is not nef. The
  // kodak_raw0 row gives 0, a known extension, which is not the same as -1 for an unknown one. The
  // legacy form does not know rgb and velmor_raw1.
  const Case cases[] = {
      {"a.nef", 22, 22},          {"a.NEF", 22, 22},       {"a.Orf", 61, 61},    {"a.vrw", 42, 42},
      {"a.crw", 220, 220},        {"a.mrw", 210, 210},     {"a.sr2", 230, 230},  {"a.rgb", 1000, -1},
      {"a.velmor_raw1", 41, -1},  {"a.kyocera_raw0", 70, 70}, {"a.kyocera_def_raw1", 73, 73},
      {"a.kodak_raw0", 0, 0},     {"a.b.chinon_raw1", 101, 101}, {"noext", -1, -1}, {"a.tif", -1, -1},
      {"a.", -1, -1},             {"a.nefx", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VekBRawReadHost::ExtensionToFormat(c.name, false), c.code) << c.name;
    EXPECT_EQ(VekBRawReadHost::ExtensionToFormat(c.name, true), c.legacy) << c.name;
  }
}

TEST(RawReadHost, NewForFormatKnowsEveryReaderCode) {
  const int32_t withReader[] = {21, 22, 30, 40, 41, 50, 51, 52, 53, 60, 61, 70, 72, 73, 74, 80, 90, 100, 101, 200, 210, 220, 1000};
  for (int32_t code : withReader) {
    std::unique_ptr<VekBRawReadBase> reader(VekBRawReadHost::NewForFormat(code));
    ASSERT_NE(reader, nullptr) << code;
    const int32_t type = reader->GetType();
    // Code 74 shares the reader of code 70, so GetType does not always give back the code a reader
    // was made for.
    if (code == 74) {
      EXPECT_EQ(type, 70);
    }
  }
  for (int32_t code : {-1, 0, 10, 20, 230, 999}) EXPECT_EQ(VekBRawReadHost::NewForFormat(code), nullptr) << code;
}

TEST(RawReadHost, FileFormsByExtension) {
  VekBRawReadParam param;
  struct Case {
    const char* name;
    bool legacy;
    int16_t status;
    int32_t code;  // the reader asked for; -2 none
  };
  // Two kinds of failure differ here. An extension the form does not know gives -10007 before any
  // reader is asked for, while sr2 is known as 230 and fails with -1 only when no reader can be
  // made.
  const Case cases[] = {
      {"capital.NEF", false, 0, 22},  {"noextension", false, -10007, -2}, {"sony.sr2", false, -1, 230},
      {"plain.rgb", false, 0, 1000},  {"old.velmor_raw1", false, 0, 41},  {"plain.rgb", true, -10007, -2},
      {"old.velmor_raw1", true, -10007, -2}, {"capital.NEF", true, 0, 22},
  };
  for (const Case& c : cases) {
    const std::string path = MakeFile(c.name);
    const tOSXFileSpec spec(path.c_str());
    // The reader fills in its own parameters here. Code 22 has no preset, so on the preset path
    // the NEF rows would fail for a reason that has nothing to do with the extension.
    FakeHost host(8, 8, true);
    int32_t w = 0, h = 0;
    const int16_t status = c.legacy ? host.Open(&spec, &w, &h, 1.0, 1.0, 1.0, 0, 0, nullptr, nullptr, -1, 1, 0,
                                                VekBRawReadTypeDefine::CS_SRGB, nullptr, 0, 1, 1)
                                    : host.Open(&spec, &param, -1, &w, &h, nullptr, 0, 0, nullptr, nullptr);
    EXPECT_EQ(status, c.status) << c.name << (c.legacy ? " legacy" : "");
    EXPECT_EQ(host.lastCode, c.code) << c.name;
    // After a failure neither a reader nor a storage may be left in the host.
    if (c.status != 0) {
      EXPECT_EQ(host.m_pReader, nullptr) << c.name;
      EXPECT_EQ(host.m_Storage, nullptr) << c.name;
    }
  }
  // A file that is not there: the file's status, nothing open.
  const tOSXFileSpec missing((Folder() + "/missing.nef").c_str());
  FakeHost host(8, 8);
  // Only a nonzero status is asked for, since its value comes from the file system and not from
  // the host.
  EXPECT_NE(host.Open(&missing, &param, -1, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(host.m_pReader, nullptr);
}

TEST(RawReadHost, TrimmingReachesTheReaderWithMargins) {
  struct Case {
    _VEKZRECT trim;
    int32_t factor;
    _VEKZRECT expected;
  };
  // Coordinates are multiplied by the factor and widened by 12 on each side: at factor 2, 10 * 2 -
  // 12 = 8 and 20 * 2 + 12 = 52. Left and top end on an even number, so 51 - 12 = 39 becomes 40
  // and 13 - 12 = 1 becomes 2. Right and bottom may stay odd, as in 201 + 12 = 213. The rectangle
  // is passed on even where it exceeds the 64 x 32 picture.
  const Case cases[] = {
      {{100, 51, 300, 201}, 1, {88, 40, 312, 213}},
      {{10, 10, 20, 20}, 2, {8, 8, 52, 52}},
      {{13, 13, 20, 20}, 1, {2, 2, 32, 32}},
  };
  for (const Case& c : cases) {
    FakeHost host(64, 32);
    VekBRawReadParam param;
    param.m_HalfResolutionFact = c.factor;
    int32_t w = 0, h = 0, left = -1, top = -1;
    // Start values that the scan is not expected to produce, so an unchanged factor means that it
    // was not written.
    double fr = 7.0, fb = 9.0;
    ASSERT_EQ(host.Open(nullptr, 0, &param, 1000, &w, &h, nullptr, 1, 1, &fr, &fb, &c.trim, &left, &top), 0);
    ASSERT_TRUE(host.log.trimmed);
    EXPECT_EQ(host.log.trim.left, c.expected.left);
    EXPECT_EQ(host.log.trim.top, c.expected.top);
    EXPECT_EQ(host.log.trim.right, c.expected.right);
    EXPECT_EQ(host.log.trim.bottom, c.expected.bottom);
    // The reader's values divided by the factor.
    EXPECT_EQ(w, 64 / c.factor);
    EXPECT_EQ(h, 32 / c.factor);
    EXPECT_EQ(left, c.expected.left / c.factor);
    EXPECT_EQ(top, c.expected.top / c.factor);
    if (c.factor == 2) {
      // No scan at half resolution: the factors are not written, the reader opened once.
      EXPECT_EQ(fr, 7.0);
      EXPECT_EQ(fb, 9.0);
      EXPECT_EQ(host.log.opens, 1);
    } else {
      // The scan ran, the reader was opened again with the same rectangle.
      EXPECT_NE(fr, 7.0);
      EXPECT_NE(fb, 9.0);
      EXPECT_EQ(host.log.opens, 2);
    }
    // All lines must still be there after the scan has used some, which is why the second opening
    // matters at factor 1.
    for (int32_t y = 0; y < h; ++y) ASSERT_NE(host.ReadLine(), nullptr) << y;
  }
}

TEST(RawReadHost, ToneModeByParameterPath) {
  struct Case {
    bool readerParams;
    int32_t toneMethod;
    int32_t expected;
  };
  // When the reader fills in the parameters no tone mode applies and -1 is reported. On the preset
  // path the default becomes mode 1, and for larger method numbers the last digit is the mode:
  // 10002 gives 2 and 11003 gives 3.
  const Case cases[] = {
      {true, VekBRawReadParam::TONE_DEFAULT, -1},
      {false, VekBRawReadParam::TONE_DEFAULT, 1},
      {false, 10002, 2},
      {false, 11003, 3},
      {false, 0, 0},
  };
  for (const Case& c : cases) {
    FakeHost host(16, 8, c.readerParams);
    VekBRawReadParam param;
    param.m_ToneMethod = static_cast<VekBRawReadParam::_TONE_METHOD>(c.toneMethod);
    VekBRawReadHost::_TONEMODE mode = VekBRawReadHost::TM_0;
    ASSERT_EQ(host.Open(nullptr, 0, &param, 1000, nullptr, nullptr, &mode, 0, 0, nullptr, nullptr, nullptr, nullptr,
                        nullptr),
              0);
    EXPECT_EQ(mode, c.expected) << c.toneMethod;
  }
  // A code without a preset: the tone mode is still reported, the host closed.
  FakeHost host(16, 8);
  VekBRawReadParam param;
  VekBRawReadHost::_TONEMODE mode = VekBRawReadHost::TM_0;
  EXPECT_EQ(host.Open(nullptr, 0, &param, 22, nullptr, nullptr, &mode, 0, 0, nullptr, nullptr, nullptr, nullptr,
                      nullptr),
            -1);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(host.m_pReader, nullptr);
}

TEST(RawReadHost, CorrectionsNeedCalibrationData) {
  FakeHost host(16, 8);
  VekBRawReadParam param;
  // A first Open that succeeds, so the refused ones below have something they could wrongly close.
  ASSERT_EQ(host.Open(nullptr, 0, &param, 1000, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                      nullptr),
            0);
  param.m_DarkCorrect = VekBRawReadParam::DARK_ON;
  EXPECT_EQ(host.Open(nullptr, 0, &param, 1000, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                      nullptr),
            -1);
  // The file opened before stays open.
  EXPECT_NE(host.ReadLine(), nullptr);
  param.m_DarkCorrect = VekBRawReadParam::DARK_OFF;
  param.m_StitchCorrect = VekBRawReadParam::STITCH_ON;
  EXPECT_EQ(host.Open(nullptr, 0, &param, 1000, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                      nullptr),
            -1);
  // There is no file name to take an extension from, so code -1 cannot be resolved. Stitch
  // correction is still on and would give -1, so -10007 shows that the code is checked first.
  EXPECT_EQ(host.Open(nullptr, 0, &param, -1, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                      nullptr),
            -10007);
  EXPECT_NE(host.ReadLine(), nullptr);
}

TEST(RawReadHost, StorageOwnership) {
  // Run once with the storage left to the caller and once with it handed to the host.
  for (const uint8_t own : {0, 1}) {
    bool deleted = false;
    auto* storage = new WatchedStorage(&deleted);
    {
      FakeHost host(16, 8);
      VekBRawReadParam param;
      ASSERT_EQ(host.Open(storage, own, &param, 1000, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                          nullptr, nullptr),
                0);
      // The host counts the storage as held in both cases; who owns it matters only when it is let
      // go.
      EXPECT_EQ(host.m_bStorageHeld, 1);
      // Closed explicitly, so the deletion is seen at Close and not put down to the host's
      // destructor.
      EXPECT_EQ(host.Close(), 0);
      EXPECT_EQ(host.m_bStorageHeld, 0);
      EXPECT_EQ(deleted, own != 0);
    }
    // In the unowned case the test must free the storage itself, and only after the host is gone.
    if (!deleted) delete storage;
  }
}

// The developer's 64-bit lines exist for diagnostic modes 0 and 1 only: in mode 2 GetLine64
// fails, and ReadLine64 gives no line rather than the buffer's last contents.
TEST(RawReadHost, FailedDeveloperLineGivesNoLine) {
  FakeHost host(16, 4);
  VekBRawReadParam param;
  ASSERT_EQ(host.Open(nullptr, 0, &param, 1000, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                      nullptr),
            0);
  EXPECT_NE(host.ReadLine64(), nullptr);
  param.m_DiagMode = static_cast<VekBRawReadParam::_DIAG_MODE>(2);
  // Open is called on a host that is already open; the new mode takes the place of the old without
  // a Close between.
  ASSERT_EQ(host.Open(nullptr, 0, &param, 1000, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                      nullptr),
            0);
  // Ordinary lines still work in mode 2, so the null below is about the 64-bit form and not about
  // a file that ran out of lines.
  EXPECT_NE(host.ReadLine(), nullptr);
  EXPECT_EQ(host.ReadLine64(), nullptr);
}

TEST(RawReadHost, ReadTccbLinesAndProgress) {
  const std::string path = MakeFile("twenty.rgb");
  const tOSXFileSpec spec(path.c_str());
  VekZMemVirtualManager manager;
  ASSERT_EQ(manager.Init(4096, 64, nullptr), 0);
  VekZMemVirtual* store = manager.Create(16, VekZFileSpecify((Folder() + "/Section.tmp").c_str()), nullptr, 64, 1024);
  ASSERT_NE(store, nullptr);
  {
    // The inner block ends the section before the manager that its store came from is destroyed.
    VekZTccbSection section(store);
    // The two pixel sizes that ReadTccb accepts here; the same byte count is used to create the
    // target and to read a pixel back.
    for (const int32_t bytes : {4, 8}) {
      VekZTccb* tccb = section.CreateTccb(bytes, nullptr, 0, -1, bytes, nullptr);
      ASSERT_NE(tccb, nullptr);
      FakeHost host(16, 20);
      VekBRawReadParam param;
      CountingProgress progress;
      progress.StartProgress(100);
      ASSERT_EQ(host.ReadTccb(tccb, &spec, &param, 1000, &progress, nullptr, 0, 0, nullptr, nullptr), 0);
      // The 20 lines are added to the total already started: 100 + 20 = 120. ReadTccb joins a
      // running progress and does not start it over.
      EXPECT_EQ(progress.GetTotalCount(), 120);
      EXPECT_EQ(progress.GetCount(), 24);
      // ReadTccb opens and closes by itself, so no reader may be left afterwards.
      EXPECT_EQ(host.m_pReader, nullptr);
      const _VEKZRECT valid = tccb->GetValidRect();
      EXPECT_EQ(valid.right, 16);
      EXPECT_EQ(valid.bottom, 20);
      // The mosaic's two samples developed: the pixels are not all the default zero.
      uint8_t pixel[8] = {};
      ASSERT_EQ(tccb->GetPixel(5, 10, pixel), 0);
      int32_t sum = 0;
      // Only as many bytes as the pixel has are added up; the buffer is sized for the larger kind.
      for (int32_t i = 0; i < bytes; ++i) sum += pixel[i];
      EXPECT_GT(sum, 0);
    }
    // Pixels of another size are refused before anything opens.
    VekZTccb* three = section.CreateTccb(3, nullptr, 0, -1, 3, nullptr);
    ASSERT_NE(three, nullptr);
    FakeHost host(16, 20);
    VekBRawReadParam param;
    EXPECT_EQ(host.ReadTccb(three, &spec, &param, 1000, nullptr, nullptr, 0, 0, nullptr, nullptr), -1);
    // Zero openings show that the pixel size is checked before the reader is touched.
    EXPECT_EQ(host.log.opens, 0);
  }
}

// make_vrw.py's file with the record's diagnostic mode 100: the preview's lines.
TEST(RawReadHost, ScreenNailMode) {
  const std::string path = Folder() + "/preview.VRW";
  const std::string command = std::string("python3 '") + TAVRIN_SOURCE_DIR + "/tools/fixtures/make_vrw.py' --out '" +
                              path + "' >/dev/null 2>&1";
  // A failed script skips the test or fails it, depending on the macro, since python3 and cjpeg
  // may not be installed.
  if (std::system(command.c_str()) != 0) TAVRIN_SKIP_OR_FAIL("make_vrw.py failed (needs python3 and cjpeg)");
  const tOSXFileSpec spec(path.c_str());
  // The real host is used, not the fake one, because the preview has to come out of the file
  // itself. The code is found from the extension, here in capitals.
  VekBRawReadHost host;
  VekBRawReadParam param;
  param.m_DiagMode = VekBRawReadParam::DIAG_SCREENNAIL;
  int32_t w = 0, h = 0;
  ASSERT_EQ(host.Open(&spec, &param, -1, &w, &h, nullptr, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(host.m_bScreenNail, 1);
  // Preview lines come as 32-bit pixels only, and the developer's size query has no answer in this
  // mode: the size is what Open returned.
  EXPECT_EQ(host.ReadLine64(), nullptr);
  EXPECT_EQ(host.GetSize(&w, &h), -1);
  // Counts to 480 rather than to h, since h was just passed to a call that failed.
  for (int32_t y = 0; y < 480; ++y) {
    const auto* line = static_cast<const _VEKZPIXEL32*>(host.ReadLine());
    ASSERT_NE(line, nullptr) << y;
    ASSERT_EQ(line[0].a, 255);
  }
  EXPECT_EQ(host.Close(), 0);
  EXPECT_EQ(host.m_bScreenNail, 0);
  // After Close the host must give no line, neither from the preview nor from a buffer left
  // behind.
  EXPECT_EQ(host.ReadLine(), nullptr);
}

}  // namespace rawreadhosttest
