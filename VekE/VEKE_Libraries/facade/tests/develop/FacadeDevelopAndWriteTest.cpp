// Develop-and-write of a generated VRW file: refusals before anything is opened, the thread
// priority taken and given back, the host's modifier at its two phases, the developed image
// as TIFF (8 and 16 bits, plain and LZW) with the chain's own pixels and as JPEG, and the
// raw samples as DNG read back by dcraw. The develop chain is the one the facade's opener
// gives: where it does not develop to the pixels a format needs yet, those cases say so.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FacadeTiffFiles.h"
#include "FacadeWriteTestSupport.h"
#include "InputTestSupport.h"
#include "GraphTestStandIns.h"
#include "GraphTestSupport.h"
#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServerTccb.h"
#include "VekYThreadBase.h"
#include "VekZcmsTransform.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// Drives the facade's develop-and-write call end to end on a generated raw file and judges the
// results with independent readers. The fixture builds the input file and turns its handling on.
// Each test then fills a request, and one wrapper turns that request into the long argument list.
// Expected pixels come from a second opening of the same input through the facade's own opener, or
// from the develop manager that the call hands back. The facade keeps its settings, host services
// and colour transforms in process-wide state, so what a test installs there has to be taken out
// again before the next one runs.
typedef VekEImageTypeDefine TD;

// SetUp makes the input file and TearDown undoes the process-wide settings. Between them a test
// normally fills a Request, calls DevelopAndWrite and compares the file with DevelopedLines, after
// RGBOfLines or ReadPnm has brought both sides to one flat list of samples.
class FacadeDevelopAndWriteTest : public FacadeWriteEnvForTests {
 public:
  // The request of one DevelopAndWrite call; every field has the maker facade's value.
  struct Request {
    // The formats are kept as plain integers, so a table row can also ask for a value such as 1 or
    // 49 and see it refused. The wrapper casts them to the enumerations.
    int32_t format = TD::WF_TIFF;
    int32_t pixelFormatII = TD::PFII_RGB24;
    int32_t thumbnailMode = TD::TM_NONE;
    int32_t tagOutputMethod = TD::TOM_FOR_WRITE;
    // When set, the holder receives the develop manager of the call, which lets a test look at the
    // raw input and the parameters that were really used. After a refusal it is still empty.
    VekZObjContainer<VekEDevelopISManager>* manager = nullptr;
    VekE::ISModifierFunc modifier = nullptr;
    void* context = nullptr;
    // The library's default record asks for stages it does not have yet: the linked ones.
    const VekBRawReadParam* param = &LinkedStages();
    // Zero or a negative value leaves the factor to the read parameters, and a positive one
    // overrides them, as the reduction test's table shows.
    int32_t reductionFactor = 0;
    uint8_t rotateByFile = 0;
    uint8_t keepOrientation = 0;
    int32_t addOrientation = 1;
    // -1 means that no orientation is forced. Another value is written as it stands, ahead of the
    // two flags and addOrientation.
    int32_t explicitOrientation = -1;
  };

  // The record is built once, on first use, and lives until the process ends. Requests hold its
  // address as their default, so it must not become a temporary or be changed by a test: a test
  // that needs other values copies it first.
  static const VekBRawReadParam& LinkedStages() {
    static const VekBRawReadParam param = [] {
      VekBRawReadParam p;
      GraphLinkedStagesParam(&p);
      return p;
    }();
    return param;
  }

  void SetUp() override {
    FacadeWriteEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
    // The service is given the address of a fixture member, so TearDown has to withdraw it before
    // the fixture object goes away.
    VekEHostServices::SetTiffExifPrototype(&m_ExifPrototype);
    // Both settings are static members of the facade and outlast the test. They are saved before
    // the next line switches VRW handling on, otherwise TearDown would put back the changed value.
    m_SavedVRW = VekE::m_bEnableVRWHandling;
    m_SavedPriority = VekE::m_ThreadPriority;
    VekE::m_bEnableVRWHandling = true;
    m_Input = PathFor("fixture.VRW");
    // With the defect lists: the chain repairs the listed samples.
    const std::string command = InputGeneratorCommand("make_vrw.py", m_Input, "--width 256 --height 192") +
                                " >/dev/null 2>&1";
    // A zero status means that the shell ran the generator successfully. Its output is discarded,
    // so the command itself is the failure message and can be run by hand.
    ASSERT_EQ(0, std::system(command.c_str())) << command;
  }
  // Undoes SetUp in reverse and ends with the base class. The priority observer is cleared here
  // for all tests, so the one that installs it needs no cleanup of its own, even when it stops
  // early.
  void TearDown() override {
    VekE::m_bEnableVRWHandling = m_SavedVRW;
    VekE::m_ThreadPriority = m_SavedPriority;
    VekYThreadBase::SetPriorityObserverForTesting(nullptr);
    VekEHostServices::SetTiffExifPrototype(nullptr);
    FacadeWriteEnvForTests::TearDown();
  }

  // Fields of the request vary from test to test, while the remaining arguments, such as the 93
  // after the quality type and the null rectangle, are fixed here. Tests can therefore compare two
  // outputs knowing that they differ only in what the request says.
  int16_t DevelopAndWrite(const std::string& output, const Request& r) {
    VekYPathSpecA input = PathSpec(m_Input);
    VekYPathSpecA out = PathSpec(output);
    const _VEKZRECT* whole = nullptr;
    return VekE::DevelopAndWrite(
        &input, out, r.param, r.rotateByFile, static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(r.addOrientation),
        static_cast<TD::_WRITE_FORMAT_TYPE>(r.format), static_cast<TD::_PIXEL_FORMAT_II>(r.pixelFormatII),
        static_cast<TD::_TAG_OUTPUT_METHOD>(r.tagOutputMethod), static_cast<TD::_THUMBNAIL_MODE>(r.thumbnailMode),
        VekEImageOutputJpeg::QT_VALUE, 93, 2, TD::SM_NONE, 545, whole, nullptr, r.reductionFactor, 1, r.manager,
        r.modifier, r.context, -1, nullptr, r.keepOrientation,
        static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(r.explicitOrientation),
        static_cast<VekEImageOutput::BRENVOSS_INFO_MASK>(0), nullptr, nullptr, nullptr);
  }

  // The developed chain the facade's opener gives for the fixture, read whole; false (with
  // the reason) when it does not end in the pixel format asked for.
  bool DevelopedLines(TD::_PIXEL_FORMAT format, std::vector<unsigned char>* lines, VekZRect* rect, std::string* why) {
    VekYPathSpecA input = PathSpec(m_Input);
    VekZObjContainer<VekEImageServer> chain;
    const int16_t status =
        VekE::CreateOpenISForInput(&chain, &input, &LinkedStages(), 1, format, 0, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT,
                                   nullptr, nullptr, 1, -1, nullptr, nullptr);
    VekEImageServer* end = chain.PeekContents();
    // A successful open is not enough: the chain may end in another pixel format, and its bytes
    // would then be read with the wrong pixel size. The reason names both the status and the
    // format found, with -1 for no server.
    if (status != 0 || end == nullptr || end->GetPixelFormat() != format) {
      *why = "the develop chain of the VRW fixture does not develop to pixel format " + std::to_string(format) +
             " yet (open status " + std::to_string(status) + ", chain end format " +
             std::to_string(end != nullptr ? static_cast<int32_t>(end->GetPixelFormat()) : -1) + ")";
      return false;
    }
    *rect = end->GetImageValidRect();
    return ReadLines(end, &static_cast<const _VEKZRECT&>(*rect), rect->Width(), rect->Height(), lines) == 0;
  }
  // Red, green and blue of 4- or 8-byte pixels, as libtiff reads a 3-sample file.
  static std::vector<uint16_t> RGBOfLines(const std::vector<unsigned char>& lines, bool wide) {
    std::vector<uint16_t> rgb;
    const size_t count = lines.size() / (wide ? 8 : 4);
    for (size_t i = 0; i < count; ++i)
      for (int c : {2, 1, 0})
        rgb.push_back(wide ? reinterpret_cast<const uint16_t*>(lines.data())[i * 4 + c] : lines[i * 4 + c]);
    return rgb;
  }
  // The samples of a binary PGM or PPM (8 or 16 bits, big-endian), with its size.
  static std::vector<uint16_t> ReadPnm(const std::string& pnm, int32_t* w, int32_t* h) {
    std::vector<uint16_t> out;
    char kind = 0;
    int maxval = 0, consumed = 0;
    // The count of characters read through %n is not part of sscanf's return value, so a complete
    // header gives 4: the kind, the width, the height and the largest value.
    if (std::sscanf(pnm.c_str(), "P%c %d %d %d%n", &kind, w, h, &maxval, &consumed) != 4) return out;
    const size_t channels = kind == '6' ? 3 : 1;
    const size_t bytes = maxval > 255 ? 2 : 1;
    // Exactly one whitespace character separates the largest value from the samples. Skipping more
    // could swallow a first sample that happens to look like a space or a line break.
    const size_t start = static_cast<size_t>(consumed) + 1;
    const size_t n = static_cast<size_t>(*w) * static_cast<size_t>(*h) * channels;
    if (pnm.size() < start + bytes * n) return out;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(pnm.data()) + start + bytes * i;
      // Two-byte samples have the high byte first whatever the machine: 0x12 followed by 0x34
      // gives 0x1234.
      out.push_back(bytes == 2 ? static_cast<uint16_t>((p[0] << 8) | p[1]) : p[0]);
    }
    return out;
  }

  VekZTiffExif m_ExifPrototype;
  std::string m_Input;
  bool m_SavedVRW = false;
  int32_t m_SavedPriority = 0;
};

// Records the phases a modifier saw and answers by a small script.
struct ModifierScriptForTests {
  std::vector<int32_t> phases;
  // Zero lets the call go on. Any other value ends it at the built phase and becomes its result.
  int16_t answerAtBuilt = 0;
  VekEImageServer* replacementAtRendered = nullptr;  // owned by the test
  // It is static so that it fits the facade's plain function pointer, and the script object
  // travels in the context argument. The phase is noted before anything is answered, so a phase
  // that ends the call is in the list too.
  static int16_t Call(VekE::_ISMODIFIER_PHASE phase, void* context, VekZObjContainer<VekEImageServer>* chain) {
    ModifierScriptForTests* self = static_cast<ModifierScriptForTests*>(context);
    self->phases.push_back(phase);
    if (phase == VekE::ISMODIFIER_PHASE_BUILT) return self->answerAtBuilt;
    // The chain holder is changed in place, so the caller goes on with the replacement. Without
    // one the holder is left as it was and the developed chain is written.
    if (self->replacementAtRendered != nullptr) chain->ReleaseAndSet(self->replacementAtRendered);
    return 0;
  }
};

TEST_F(FacadeDevelopAndWriteTest, RefusalsComeBeforeTheInputIsOpened) {
  struct Row {
    const char* name;
    int32_t format, pixelFormatII;
    bool vrwOn;
  } rows[] = {
      {"write format 1", 1, 25, true},
      {"write format 49", 49, 25, true},
      {"TIFF with raw samples", TD::WF_TIFF, TD::PFII_RAW16, true},
      {"LZW TIFF as the source", TD::WF_TIFF_LZW, TD::PFII_AS_SOURCE, true},
      {"VRW handling off", TD::WF_TIFF, TD::PFII_RGB24, false},
  };
  // The output file, the manager and the modifier are each checked for no trace of work. A refusal
  // that came after the opening could still return -1 and leave no file, but it would show in the
  // manager or in the recorded phases.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VekE::m_bEnableVRWHandling = row.vrwOn;
    ModifierScriptForTests script;
    VekZObjContainer<VekEDevelopISManager> manager;
    Request r;
    r.format = row.format;
    r.pixelFormatII = row.pixelFormatII;
    r.manager = &manager;
    r.modifier = &ModifierScriptForTests::Call;
    r.context = &script;
    const std::string out = PathFor("refused.tif");
    EXPECT_EQ(-1, DevelopAndWrite(out, r));
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(nullptr, manager.PeekContents());
    EXPECT_TRUE(script.phases.empty());
  }
}

// The observer is a bare function pointer with no context argument, so what it sees has to be
// collected in a global. The test clears it before each row, or one row's priorities would count
// for the next.
std::vector<int32_t> g_FacadePrioritiesSeen;
void FacadeRecordPriority(VekZThreadBase::_THREAD_PRIORITY priority) { g_FacadePrioritiesSeen.push_back(priority); }

TEST_F(FacadeDevelopAndWriteTest, ThreadPriorityIsTakenAndGivenBackOnEveryWayOut) {
  struct Row {
    int32_t priority;
    // The exact sequence the observer must report. Setting 12 gives two changes, 12 and then 13;
    // setting 0 leaves the thread alone and gives none; 9 is tried once with no second change.
    std::vector<int32_t> seen;
  } rows[] = {
      {12, {12, 13}},
      {0, {}},
      {9, {9}},  // refused: nothing to give back
  };
  VekYThreadBase::SetPriorityObserverForTesting(&FacadeRecordPriority);
  for (const Row& row : rows) {
    SCOPED_TRACE("priority " + std::to_string(row.priority));
    VekE::m_ThreadPriority = row.priority;
    g_FacadePrioritiesSeen.clear();
    Request r;
    r.format = 1;  // refused after the priority was taken
    EXPECT_EQ(-1, DevelopAndWrite(PathFor("p.tif"), r));
    EXPECT_EQ(row.seen, g_FacadePrioritiesSeen);
  }
}

TEST_F(FacadeDevelopAndWriteTest, ModifierEndsTheCallOrReplacesWhatIsWritten) {
  ModifierScriptForTests stop;
  stop.answerAtBuilt = 5;
  Request r;
  r.modifier = &ModifierScriptForTests::Call;
  r.context = &stop;
  const std::string stopped = PathFor("stopped.tif");
  EXPECT_EQ(5, DevelopAndWrite(stopped, r));
  // Phase 0 is the built phase. The missing 1 shows that the answer 5 stopped the call before the
  // rendered phase was reached.
  EXPECT_EQ(std::vector<int32_t>{0}, stop.phases);
  EXPECT_FALSE(Exists(stopped));

  // The server put into the holder at phase 1 is the one written.
  MemorySourceForTests* other = new MemorySourceForTests(VekZRect(0, 0, 9, 5), TD::PF_32);
  other->FillPattern(7);
  // The pixels are copied before the server is handed over, so the comparison does not depend on
  // what the call does with it. The 9 x 5 picture gives 135 colour values, a size the developed
  // fixture cannot be mistaken for.
  const std::vector<unsigned char> otherPixels = other->m_Pixels;
  ModifierScriptForTests replace;
  replace.replacementAtRendered = other;
  r.context = &replace;
  const std::string replaced = PathFor("replaced.tif");
  ASSERT_EQ(0, DevelopAndWrite(replaced, r));
  EXPECT_EQ((std::vector<int32_t>{0, 1}), replace.phases);
  FacadeTiffPicture picture;
  std::string why;
  ASSERT_TRUE(FacadeReadTiff(replaced, &picture, &why)) << why;
  EXPECT_EQ(9u, picture.width);
  EXPECT_EQ(5u, picture.height);
  EXPECT_EQ(RGBOfLines(otherPixels, false), picture.values);
}

TEST_F(FacadeDevelopAndWriteTest, TiffFilesHoldTheChainsPixels) {
  struct Row {
    int32_t format, pixelFormatII;
    TD::_PIXEL_FORMAT developed;
    // These are the values of the TIFF tags as read back: compression 1 is none and 5 is LZW.
    uint16_t bits, compression;
  } rows[] = {
      {TD::WF_TIFF, TD::PFII_RGB24, TD::PF_32, 8, 1},
      {TD::WF_TIFF_LZW, TD::PFII_RGB24, TD::PF_32, 8, 5},
      {TD::WF_TIFF, TD::PFII_RGB48, TD::PF_64, 16, 1},
      {TD::WF_TIFF_LZW, TD::PFII_RGB48, TD::PF_64, 16, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("format " + std::to_string(row.format) + ", pixel format II " + std::to_string(row.pixelFormatII));
    std::vector<unsigned char> lines;
    VekZRect rect;
    std::string why;
    // The reference is read before the file is written. A chain that cannot deliver the format
    // fails the case here with its reason, and not later as a confusing pixel difference.
    if (!DevelopedLines(row.developed, &lines, &rect, &why)) GTEST_FAIL() << why;
    Request r;
    r.format = row.format;
    r.pixelFormatII = row.pixelFormatII;
    // Format and bit depth together make the name unique, so the four rows never read a file left
    // by another one.
    const std::string out = PathFor("developed" + std::to_string(row.format) + "_" + std::to_string(row.bits) + ".tif");
    ASSERT_EQ(0, DevelopAndWrite(out, r));
    FacadeTiffPicture picture;
    ASSERT_TRUE(FacadeReadTiff(out, &picture, &why)) << why;
    EXPECT_EQ(static_cast<uint32_t>(rect.Width()), picture.width);
    EXPECT_EQ(static_cast<uint32_t>(rect.Height()), picture.height);
    EXPECT_EQ(row.bits, picture.bits);
    EXPECT_EQ(row.compression, picture.compression);
    EXPECT_EQ(RGBOfLines(lines, row.developed == TD::PF_64), picture.values);
    if (row.compression == 5 && tavrintest::HasTool("tiffinfo")) {
      EXPECT_NE(std::string::npos, Run("tiffinfo '" + out + "'").find("LZW"));
    }
  }
  // Our own reading ran on every file; a missing judge still ends the case as skipped (failed
  // under CI).
  TAVRIN_REQUIRE_TOOLS("tiffinfo");
}

TEST_F(FacadeDevelopAndWriteTest, JpegDecodesAndCarriesItsThumbnail) {
  TAVRIN_REQUIRE_TOOLS("djpeg", "exiftool");
  // Slow gradients: the busy pattern of the other tests is beyond what a lossy coder keeps
  // within the bound.
  m_Input = PathFor("smooth.VRW");
  const std::string command = InputGeneratorCommand("make_vrw.py", m_Input,
                                                    "--width 256 --height 192 --pattern smooth") +
                              " >/dev/null 2>&1";
  ASSERT_EQ(0, std::system(command.c_str())) << command;
  std::vector<unsigned char> lines;
  VekZRect rect;
  std::string why;
  if (!DevelopedLines(TD::PF_32, &lines, &rect, &why)) GTEST_FAIL() << why;

  Request r;
  r.format = TD::WF_JPEG;
  r.pixelFormatII = TD::PFII_JPEG422;
  r.thumbnailMode = TD::TM_MAKE;
  const std::string jpeg = PathFor("developed.jpg");
  ASSERT_EQ(0, DevelopAndWrite(jpeg, r));
  int status = -1;
  int32_t w = 0, h = 0;
  const std::vector<uint16_t> decoded = ReadPnm(Run("djpeg -pnm '" + jpeg + "' 2>/dev/null", &status), &w, &h);
  ASSERT_EQ(0, status);
  EXPECT_EQ(rect.Width(), w);
  EXPECT_EQ(rect.Height(), h);

  const std::string thumb = PathFor("thumb.jpg");
  Run("exiftool -b -ThumbnailImage '" + jpeg + "' > '" + thumb + "'");
  int32_t tw = 0, th = 0;
  const std::vector<uint16_t> thumbPixels = ReadPnm(Run("djpeg -pnm '" + thumb + "' 2>/dev/null"), &tw, &th);
  // 160 x 120 keeps the 4:3 shape of the 256 x 192 fixture: both sides are scaled by 0.625.
  EXPECT_EQ(160, tw);
  EXPECT_EQ(120, th);
  EXPECT_FALSE(thumbPixels.empty());

  // Against the 8-bit TIFF of the same chain.
  r.format = TD::WF_TIFF;
  r.pixelFormatII = TD::PFII_RGB24;
  r.thumbnailMode = TD::TM_NONE;
  const std::string tiff = PathFor("developed8.tif");
  ASSERT_EQ(0, DevelopAndWrite(tiff, r));
  FacadeTiffPicture picture;
  ASSERT_TRUE(FacadeReadTiff(tiff, &picture, &why)) << why;
  // This must stop the test on a difference, because the loop below indexes both lists with one
  // counter.
  ASSERT_EQ(picture.values.size(), decoded.size());
  double sum = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const double d = static_cast<double>(decoded[i]) - picture.values[i];
    sum += d * d;
  }
  // This is the peak signal-to-noise ratio in decibels. More than 40 means a mean squared error
  // below 65025 / 10000, about 6.5, or roughly 2.5 levels per sample. The floor of 1e-9 keeps
  // identical pictures from dividing by zero and gives them about 138 dB.
  EXPECT_GT(10.0 * std::log10(255.0 * 255.0 / std::max(sum / decoded.size(), 1e-9)), 40.0);
}

TEST_F(FacadeDevelopAndWriteTest, DngHoldsTheRawSamples) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  VekZObjContainer<VekEDevelopISManager> manager;
  Request r;
  r.format = TD::WF_DNG_CFA;
  r.pixelFormatII = TD::PFII_RAW16;
  // Asking for the manager is what makes the comparison possible: it gives access to the raw input
  // behind the written file.
  r.manager = &manager;
  const std::string dng = PathFor("raw.dng");
  ASSERT_EQ(0, DevelopAndWrite(dng, r));
  ASSERT_NE(nullptr, manager.PeekContents());

  // The raw input as the manager opened it.
  VekZObjContainer<VekEImageServerInput> input;
  ASSERT_EQ(0, manager.PeekContents()->GetBayerInputIS(&input));
  VekEImageServer* raw = input.PeekContents();
  const VekZRect rect = raw->GetImageValidRect();
  std::vector<unsigned char> lines;
  ASSERT_EQ(0, ReadLines(raw, &static_cast<const _VEKZRECT&>(rect), rect.Width(), rect.Height(), &lines));
  // Each raw sample takes two bytes, so there are half as many samples as bytes. They are copied
  // because the byte buffer is not typed as 16-bit values.
  std::vector<uint16_t> samples(lines.size() / 2);
  std::memcpy(samples.data(), lines.data(), lines.size());

  int32_t w = 0, h = 0;
  // The options make dcraw give the sensor values untouched: -D neither interpolates nor scales,
  // -4 writes 16 bits without a tone curve, and -t 0 leaves the picture unturned. The result is a
  // one-channel image that must match sample for sample.
  const std::vector<uint16_t> read = ReadPnm(Run("dcraw -D -4 -t 0 -c '" + dng + "' 2>/dev/null"), &w, &h);
  EXPECT_EQ(rect.Width(), w);
  EXPECT_EQ(rect.Height(), h);
  EXPECT_EQ(samples, read);
}

TEST_F(FacadeDevelopAndWriteTest, ReductionFactorComesFromTheParametersWhenNotGiven) {
  // A reduced develop needs the half-size demosaic, which is not in the library yet: a
  // pass-through stands in for it.
  RegisterGraphStandIns();
  struct ClearStandIns {
    ~ClearStandIns() { ClearGraphStandIns(); }
  } clearStandIns;
  // A copy, because LinkedStages returns the one record that the other tests share.
  VekBRawReadParam half = LinkedStages();
  half.SetHalfResolutionFact(2);
  struct Row {
    const char* name;
    const VekBRawReadParam* param;
    // The factor is the request's and the other number is what the manager must hold afterwards.
    // With the parameters at 2, both 0 and -3 give 2, while 4 replaces it and gives 4.
    int32_t factor, developed;
  } rows[] = {
      {"parameters at 1, factor 0", &LinkedStages(), 0, 1},
      {"parameters at 2, factor 0", &half, 0, 2},
      {"parameters at 2, factor -3", &half, -3, 2},
      {"parameters at 2, factor 4", &half, 4, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VekZObjContainer<VekEDevelopISManager> manager;
    Request r;
    r.format = TD::WF_DNG_CFA;
    r.pixelFormatII = TD::PFII_RAW16;
    r.manager = &manager;
    r.param = row.param;
    r.reductionFactor = row.factor;
    EXPECT_EQ(0, DevelopAndWrite(PathFor("factor.dng"), r));
    ASSERT_NE(nullptr, manager.PeekContents());
    EXPECT_EQ(row.developed, manager.PeekContents()->m_RawReadParam.m_HalfResolutionFact);
  }
}

TEST_F(FacadeDevelopAndWriteTest, WrittenOrientationFollowsTheFlags) {
  struct Row {
    const char* name;
    uint8_t rotateByFile, keepOrientation;
    // The value read back from the file. It is 6 only when the orientation is kept and the picture
    // is not turned by the file; turning it or not keeping the tag gives 1. An explicit 8 or 5
    // wins over both, even with the rotation flag set.
    int32_t addOrientation, explicitOrientation, written;
  } rows[] = {
      {"kept, file 1 then 6", 0, 1, 6, -1, 6},
      {"rotated by the file", 1, 1, 6, -1, 1},
      {"not kept", 0, 0, 6, -1, 1},
      {"explicit 8", 0, 1, 1, 8, 8},
      {"explicit, rotation flag counts as off", 1, 1, 3, 5, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Request r;
    r.format = TD::WF_DNG_CFA;
    r.pixelFormatII = TD::PFII_RAW16;
    r.rotateByFile = row.rotateByFile;
    r.keepOrientation = row.keepOrientation;
    r.addOrientation = row.addOrientation;
    r.explicitOrientation = row.explicitOrientation;
    const std::string out = PathFor("oriented.dng");
    ASSERT_EQ(0, DevelopAndWrite(out, r));
    std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(out);
    // The storage is built over the vector's memory, so the vector is declared first and must stay
    // unchanged until the Exif data has been read.
    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZTiffExif exif;
    ASSERT_EQ(0, exif.Read(&storage));
    EXPECT_EQ(row.written, exif.GetOrientation(0));
  }
}

// ---- the raw openers' output colour ----

class FacadeRawOpenerTransformForTests : public VekZcmsTransform {
 public:
  uint8_t TransformPixels32(const _VEKZPIXEL32*, _VEKZPIXEL32*, int32_t) override { return 0; }
  uint8_t TransformPixels48(const _VEKZPIXEL48*, _VEKZPIXEL32*, int32_t) override { return 0; }
  int16_t ConvertTccb(VekZTccb*, VekZTccb*) override { return -1; }
};

// The managers the raw openers make develop into the colour space the caller's parameters
// name; without parameters none is set.
TEST_F(FacadeDevelopAndWriteTest, RawOpenersHandTheTargetColourToTheManager) {
  auto* srgb = new FacadeRawOpenerTransformForTests();
  auto* adobe = new FacadeRawOpenerTransformForTests();
  // The two holders are static members of the facade. The plain pointers are kept beside them only
  // to recognise later which transform a manager was given.
  VekE::m_spTransformSRGB.ReleaseAndSet(srgb);
  VekE::m_spTransformAdobeRGB.ReleaseAndSet(adobe);
  VekBRawReadParam adobeParam = LinkedStages();
  // Changes the colour space alone, on a copy of the shared parameters. The rows below expect 102
  // to lead to the Adobe RGB transform.
  adobeParam.SetColorSpace(static_cast<VekBRawReadParam::_COLOR_SPACE>(102), nullptr, nullptr, nullptr, nullptr);
  struct {
    const char* name;
    const VekBRawReadParam* param;
    VekZcmsTransform* expected;
  } rows[] = {{"Adobe RGB", &adobeParam, adobe}, {"no target", &LinkedStages(), srgb}, {"no parameters", nullptr, nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VekYPathSpecA input = PathSpec(m_Input);
    VekZObjContainer<VekEDevelopISManager> manager;
    // The first argument is null because no image chain is wanted here: the open has to succeed
    // and fill the manager without one.
    ASSERT_EQ(0, VekE::CreateOpenISForInput2(nullptr, &input, row.param, 1, TD::PF_32, 0,
                                             VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, nullptr, nullptr, 0,
                                             &manager, nullptr));
    ASSERT_NE(nullptr, manager.PeekContents());
    EXPECT_EQ(row.expected, manager.PeekContents()->m_spCmsTransform.PeekContents());
  }

  // The sub-image opener: the fixture's IFD1 thumbnail, through a manager set up the same way.
  VekYPathSpecA input = PathSpec(m_Input);
  VekZObjContainer<VekEImageServer> thumbnail;
  VekZObjContainer<VekEDevelopISManager> manager;
  ASSERT_EQ(0, VekE::CreateSubImageISForInput2(&thumbnail, &input, nullptr, TD::SIK_IFD1_THUMBNAIL, -1, &adobeParam,
                                               &manager, 1, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT));
  EXPECT_NE(nullptr, thumbnail.PeekContents());
  ASSERT_NE(nullptr, manager.PeekContents());
  EXPECT_EQ(adobe, manager.PeekContents()->m_spCmsTransform.PeekContents());
  // Empties the facade's holders again, so that tests running later in this process do not develop
  // with these idle transforms.
  VekE::m_spTransformSRGB.ReleaseAndSet(static_cast<VekZcmsTransform*>(nullptr));
  VekE::m_spTransformAdobeRGB.ReleaseAndSet(static_cast<VekZcmsTransform*>(nullptr));
}

}  // namespace

namespace {

// Write format 256: the raw samples as a 16-bit RGB TIFF, each sample in the channel of its
// filter colour (the others 0), equal to what dcraw reads from the raw data of the same file.
TEST_F(FacadeDevelopAndWriteTest, TiffFromRawHoldsTheSamplesAtTheirSites) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  // The raw samples as a CFA DNG first: dcraw reads its raw data as the library's raw input has them.
  Request dngRequest;
  dngRequest.format = TD::WF_DNG_CFA;
  dngRequest.pixelFormatII = TD::PFII_RAW16;
  const std::string dng = PathFor("samples.dng");
  ASSERT_EQ(0, DevelopAndWrite(dng, dngRequest));
  int32_t w = 0, h = 0;
  const std::vector<uint16_t> raw = ReadPnm(Run("dcraw -D -4 -t 0 -c '" + dng + "' 2>/dev/null"), &w, &h);
  ASSERT_EQ(raw.size(), static_cast<size_t>(w) * h);
  const std::string pattern = Run("dcraw -i -v '" + dng + "' 2>/dev/null");
  const size_t at = pattern.find("Filter pattern: ");
  ASSERT_NE(at, std::string::npos) << pattern;
  // "RG/GB": the colours of (0, 0) and (1, 0), then of (0, 1) and (1, 1).
  std::string cfa;
  // The label is 16 characters long, so reading starts right behind it. Slashes are skipped and
  // four letters are taken, which turns "RG/GB" into "RGGB".
  for (size_t i = at + 16; i < pattern.size() && cfa.size() < 4; ++i)
    if (pattern[i] != '/') cfa += pattern[i];
  // The loop below indexes this string with 0 to 3, so a shorter pattern has to stop the test
  // here.
  ASSERT_EQ(cfa.size(), 4u);

  Request r;
  r.format = TD::WF_TIFF_FROM_RAW;
  r.pixelFormatII = TD::PFII_RGB48;
  VekZObjContainer<VekEDevelopISManager> manager;
  r.manager = &manager;
  const std::string tiff = PathFor("samples.tif");
  ASSERT_EQ(0, DevelopAndWrite(tiff, r));
  FacadeTiffPicture picture;
  std::string why;
  ASSERT_TRUE(FacadeReadTiff(tiff, &picture, &why)) << why;
  ASSERT_EQ(picture.values.size(), raw.size() * 3);
  size_t mismatches = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The low bits of y and x choose the place in the repeating 2 x 2 pattern. With "RGGB", the
      // pixel at x 4, y 7 gives 1 * 2 + 0 = 2, a green site, so its sample belongs in channel 1
      // and channels 0 and 2 must be 0.
      const char site = cfa[static_cast<size_t>((y & 1) * 2 + (x & 1))];
      const int channel = site == 'R' ? 0 : site == 'B' ? 2 : 1;
      const size_t i = static_cast<size_t>(y) * w + x;
      for (int c = 0; c < 3; ++c) {
        const double want = c == channel ? raw[i] : 0;
        // Differences are counted and checked once after the loops, since a check per value could
        // flood the log with a message for each sample of the picture.
        mismatches += picture.values[i * 3 + c] != want;
      }
    }
  EXPECT_EQ(mismatches, 0u) << cfa;
}

}  // namespace
