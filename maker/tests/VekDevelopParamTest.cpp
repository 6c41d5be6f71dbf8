// vek-develop's --param table and the develop chains it gives: the table sets the record through
// its setters (the develop method before its levels), refuses unknown names and values the
// record refuses, and the tool exits with 2 and the names then; every raw file the facade
// opens develops, and each chain's trace lists the stages its settings ask for.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DevelopTiffFiles.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekBRawReadParam.h"
#include "VekDevelopParams.h"
#include "VekEDevelopISManager.h"

namespace fs = std::filesystem;

namespace {

// The settings of "NAME=VALUE" texts, each of which must parse.
std::vector<VekDevelopParamSetting> ParamSettings(std::initializer_list<const char*> texts) {
  std::vector<VekDevelopParamSetting> settings;
  for (const char* text : texts) {
    VekDevelopParamSetting setting;
    EXPECT_EQ("", VekDevelopParamParse(text, &setting)) << text;
    settings.push_back(setting);
  }
  return settings;
}

struct ParamMethodLevels {
  int32_t method, rd, colourDiff, avg, nr, cnr, band, replicate;
  bool operator==(const ParamMethodLevels&) const = default;
};

ParamMethodLevels ParamLevelsOf(const VekBRawReadParam& param) {
  ParamMethodLevels l{};
  uint8_t colourDiff = 0;
  l.method = static_cast<int32_t>(
      param.GetDevelopMethod(&l.rd, &colourDiff, &l.avg, &l.nr, &l.cnr, &l.band, &l.replicate));
  l.colourDiff = colourDiff;
  return l;
}

TEST(VekDevelopParams, ParseRefusesUnknownNamesAndValuesOfTheWrongForm) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"metod=9", "no develop parameter is named \"metod\""},
      {"method", "is not NAME=VALUE"},
      {"method=", "is not a whole number"},
      {"method=nine", "is not a whole number"},
      {"method=9x", "is not a whole number"},
      {"method=4294967296", "is not a whole number"},
      {"colour-diff=256", "from 0 to 255"},
      {"colour-diff=-1", "from 0 to 255"},
      {"reduce=0", "is not a whole number from 1"},
      {"zoom=fast", "is not a number"},
      {"zoom=nan", "is not a number"},
      {"warning=0.1,0.9", "is not SHADOW,HIGHLIGHT,SATURATION"},
      {"warning=0.1,0.9,0.5,1", "is not SHADOW,HIGHLIGHT,SATURATION"},
      {"warning=0.1,,0.5", "is not SHADOW,HIGHLIGHT,SATURATION"},
      {"warning=0.1,0.9,inf", "is not SHADOW,HIGHLIGHT,SATURATION"},
  };
  for (const auto& c : cases) {
    VekDevelopParamSetting setting;
    const std::string refusal = VekDevelopParamParse(c.text, &setting);
    EXPECT_NE(std::string::npos, refusal.find(c.reason)) << c.text << ": " << refusal;
    EXPECT_EQ(nullptr, setting.row) << c.text;
  }
  // Every row is in the listing.
  const std::string listing = VekDevelopParamListing();
  for (const VekDevelopParamRow& row : VekDevelopParamTable())
    EXPECT_NE(std::string::npos, listing.find(std::string("  ") + row.name + " ")) << row.name;
}

TEST(VekDevelopParams, SetTheRecordThroughItsSetters) {
  const VekBRawReadParam plain;
  const ParamMethodLevels defaults = ParamLevelsOf(plain);
  struct Case {
    const char* what;
    std::vector<VekDevelopParamSetting> settings;
    ParamMethodLevels want;
  };
  const Case cases[] = {
      {"method alone keeps the levels", ParamSettings({"method=9"}),
       {9, defaults.rd, defaults.colourDiff, defaults.avg, defaults.nr, defaults.cnr, defaults.band,
        defaults.replicate}},
      {"BV10 with its levels, levels named first", ParamSettings({"colour-diff=1", "rd-level=50", "method=101"}),
       {101, 50, 1, defaults.avg, defaults.nr, defaults.cnr, defaults.band, defaults.replicate}},
      {"BV15 with its levels", ParamSettings({"method=201", "rd-level=20", "avg-level=300", "nr-level=7"}),
       {201, 20, defaults.colourDiff, 300, 7, defaults.cnr, defaults.band, defaults.replicate}},
      {"the four plain values of 203", ParamSettings({"method=203", "cnr-level=-1", "band-level=3", "replicate=64"}),
       {203, defaults.rd, defaults.colourDiff, defaults.avg, defaults.nr, -1, 3, 64}},
      {"the last of one name wins", ParamSettings({"method=100", "method=10"}),
       {10, defaults.rd, defaults.colourDiff, defaults.avg, defaults.nr, defaults.cnr, defaults.band,
        defaults.replicate}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VekBRawReadParam param;
    EXPECT_EQ("", VekDevelopParamApply(&param, c.settings));
    EXPECT_TRUE(ParamLevelsOf(param) == c.want);
  }

  VekBRawReadParam param;
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"dc=0", "reduce=4", "zoom=0.5"})));
  EXPECT_EQ(0, static_cast<int32_t>(param.m_DCMethod));
  EXPECT_EQ(4, param.m_HalfResolutionFact);
  EXPECT_DOUBLE_EQ(0.5, param.GetZoomFact());

  // TMC: off, the camera's factors, or the direction and both factors.
  int32_t direction = 0, fact = 0, factGb = 0;
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"tmc=2,4,-16384,300"})));
  EXPECT_EQ(VekBRawReadParam::TMC_EXPLICIT, param.GetTMC(&direction, &fact, &factGb));
  EXPECT_EQ(4, direction);
  EXPECT_EQ(-16384, fact);
  EXPECT_EQ(300, factGb);
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"tmc=1"})));
  EXPECT_EQ(VekBRawReadParam::TMC_DEFAULT, param.GetTMC(&direction, &fact, &factGb));
  EXPECT_EQ(0, fact);
  for (const char* refused : {"tmc=2", "tmc=3", "tmc=1,4,1,1", "tmc=2,4,1", "tmc=2,4,1,1,1", "tmc=2,4,x,1", "tmc=",
                              "tmc=0,"}) {
    VekDevelopParamSetting setting;
    EXPECT_NE("", VekDevelopParamParse(refused, &setting)) << refused;
  }

  // Hot pixels: off, or the method with the bright and dark fractions and the margin.
  double bright = 0, dark = 0, margin = 0;
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"hot-pixel=5,0.9,0.05,0.3"})));
  EXPECT_EQ(5, static_cast<int32_t>(param.GetHotPixel(&bright, &dark, &margin)));
  EXPECT_DOUBLE_EQ(0.9, bright);
  EXPECT_DOUBLE_EQ(0.05, dark);
  EXPECT_DOUBLE_EQ(0.3, margin);
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"hot-pixel=0"})));
  EXPECT_EQ(0, static_cast<int32_t>(param.GetHotPixel(nullptr, nullptr, nullptr)));
  for (const char* refused : {"hot-pixel=1", "hot-pixel=11,1,1,1", "hot-pixel=-1,1,1,1", "hot-pixel=1,1,1",
                              "hot-pixel=1,1,1,1,1", "hot-pixel=1,x,1,1", "hot-pixel="}) {
    VekDevelopParamSetting setting;
    EXPECT_NE("", VekDevelopParamParse(refused, &setting)) << refused;
  }

  // The lens corrections: distortion (polynomial), red/blue aberration (linear), rotation
  // and keystone; 0 turns each off.
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"distortion=3,0.8,0.3,0.1", "rb=3,1,0.5,2,-3",
                                                            "rotate=1,0.02,0.3,-0.2"})));
  double adopt = 0, pow3 = 0, pow5 = 0;
  VekZCnvPolyLine line;
  EXPECT_EQ(3, static_cast<int32_t>(param.GetDistortion(&adopt, &line, nullptr, nullptr, &pow3, &pow5)));
  EXPECT_EQ(0.8, adopt);
  EXPECT_EQ(0.3, pow3);
  EXPECT_EQ(0.1, pow5);
  double adoptR = 0, adoptB = 0, linearR = 0, linearB = 0;
  VekZCnvPolyLine lineR, lineB;
  EXPECT_EQ(3, static_cast<int32_t>(param.GetRBAberration(&adoptR, &adoptB, &lineR, &lineB, &linearR, &linearB)));
  EXPECT_EQ((std::vector<double>{1, 0.5, 2, -3}), (std::vector<double>{adoptR, adoptB, linearR, linearB}));
  double angle = 0, vertical = 0, horizontal = 0, shift = 0;
  EXPECT_EQ(1, static_cast<int32_t>(param.GetRotAffine(&angle, &vertical, &horizontal, &shift)));
  EXPECT_EQ((std::vector<double>{0.02, 0.3, -0.2}), (std::vector<double>{angle, vertical, horizontal}));
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"distortion=0", "rb=0", "rotate=0"})));
  EXPECT_EQ(0, static_cast<int32_t>(param.m_DistortionMethod));
  EXPECT_EQ(0, static_cast<int32_t>(param.m_RBMethod));
  EXPECT_EQ(0, static_cast<int32_t>(param.m_RotAffineMethod));
  // The dodging strength: a method without a gain takes the gain 1.0 beside it.
  struct DodgeCase {
    VekBRawReadParam::_BRIGHTNESS_METHOD before, after;
  };
  for (const DodgeCase& c : {DodgeCase{VekBRawReadParam::BRIGHTNESS_NONE, VekBRawReadParam::BRIGHTNESS_GAIN},
                             DodgeCase{VekBRawReadParam::BRIGHTNESS_CAMERA, VekBRawReadParam::BRIGHTNESS_BOTH},
                             DodgeCase{VekBRawReadParam::BRIGHTNESS_GAIN, VekBRawReadParam::BRIGHTNESS_GAIN}}) {
    VekBRawReadParam record;
    const double kept = 1.25;
    record.SetBrightness(c.before, &kept, nullptr);
    EXPECT_EQ("", VekDevelopParamApply(&record, ParamSettings({"dodge=0.5"})));
    double brightness = 0, dodge = 0;
    EXPECT_EQ(c.after, record.GetBrightness(&brightness, &dodge));
    EXPECT_EQ(0.5, dodge);
    EXPECT_EQ(c.before == VekBRawReadParam::BRIGHTNESS_GAIN ? 1.25 : 1.0, brightness);
  }
  for (const char* refused : {"dodge=-0.1", "dodge=1.5", "dodge=x", "dodge="}) {
    VekDevelopParamSetting setting;
    EXPECT_NE("", VekDevelopParamParse(refused, &setting)) << refused;
  }
  for (const char* refused : {"distortion=3", "distortion=2,1,0.5,0", "distortion=3,1,0.5", "rb=3,1,1,1",
                              "rb=1", "rotate=1,0.1", "rotate=2,0,0,0", "rotate=x", "rb=0,"}) {
    VekDevelopParamSetting setting;
    EXPECT_NE("", VekDevelopParamParse(refused, &setting)) << refused;
  }

  // Sharpness, unsharp mask and shading; 0 turns each off.
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"sharp=11,300,2.5,60,256,-128,1,3,64",
                                                            "usm=1,150,1.5,0.02", "shading=4,0.5,1.2,0.4,0.6"})));
  int32_t sf = 0, size = 0, mx = 0, nr = 0, high = 0, dot = 0, minus = 0, anti = 0;
  double mn = 0;
  uint8_t autoNoise = 0;
  EXPECT_EQ(11, static_cast<int32_t>(param.GetSharpnessF(&sf, &size, &mn, &mx, &nr, &high, &dot, &autoNoise, &minus,
                                                         &anti, nullptr)));
  EXPECT_EQ((std::vector<double>{300, 2.5, 60, 256, -128, 1, 3, 64}),
            (std::vector<double>{double(sf), mn, double(mx), double(nr), double(high), double(dot), double(minus),
                                 double(anti)}));
  int32_t amount = 0;
  double radius = 0, threshold = 0;
  EXPECT_EQ(1, static_cast<int32_t>(param.GetUSM(&amount, &radius, &threshold)));
  EXPECT_EQ(150, amount);
  EXPECT_EQ(1.5, radius);
  EXPECT_EQ(0.02, threshold);
  EXPECT_EQ(4, static_cast<int32_t>(param.m_ShadingMethod));
  EXPECT_EQ(0.5, param.m_ShadingFactor);
  EXPECT_EQ(1.2, param.m_ShadingAng);
  EXPECT_EQ(0.4, param.m_ShadingCenterFactWidth);
  EXPECT_EQ(0.6, param.m_ShadingCenterFactHeight);
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"sharp=0", "usm=0", "shading=0"})));
  EXPECT_EQ(0, static_cast<int32_t>(param.m_SharpMethod));
  EXPECT_EQ(0, static_cast<int32_t>(param.GetUSM(nullptr, nullptr, nullptr)));
  EXPECT_EQ(0, static_cast<int32_t>(param.m_ShadingMethod));
  for (const char* refused : {"sharp=2,1,1,1,1,1,1,1,1", "sharp=11,1,1", "usm=1,150,1.5", "usm=2,1,1,1",
                              "shading=2,1,1,0.5,0.5", "shading=4,1,1", "shading=x"}) {
    VekDevelopParamSetting setting;
    EXPECT_NE("", VekDevelopParamParse(refused, &setting)) << refused;
  }
}

// The fine colour control: source and target triples in the record's units, pairs in order;
// 0 turns it off; other forms and more than 16 pairs are refused.
TEST(VekDevelopParams, FineColourPairs) {
  VekBRawReadParam param;
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"fine-colour=5,10,100,7,8,100/-6,4.5,120,-6,6,110"})));
  VekZBuffer<_VEKZVECTOR3> src, dst;
  ASSERT_EQ(1, static_cast<int32_t>(param.GetFineColorControl(&src, &dst)));
  ASSERT_EQ(2, src.GetCount());
  ASSERT_EQ(2, dst.GetCount());
  EXPECT_EQ((std::vector<double>{5, 10, 100, -6, 4.5, 120}),
            (std::vector<double>{src[0].x, src[0].y, src[0].z, src[1].x, src[1].y, src[1].z}));
  EXPECT_EQ((std::vector<double>{7, 8, 100, -6, 6, 110}),
            (std::vector<double>{dst[0].x, dst[0].y, dst[0].z, dst[1].x, dst[1].y, dst[1].z}));
  EXPECT_EQ("", VekDevelopParamApply(&param, ParamSettings({"fine-colour=0"})));
  EXPECT_EQ(0, static_cast<int32_t>(param.GetFineColorControl(nullptr, nullptr)));
  std::string sixteen = "1,2,3,4,5,6";
  for (int i = 1; i < 16; ++i) sixteen += "/1,2,3,4,5,6";
  const std::string seventeen = sixteen + "/1,2,3,4,5,6";
  VekDevelopParamSetting setting;
  EXPECT_EQ("", VekDevelopParamParse("fine-colour=" + sixteen, &setting));
  for (const std::string& refused :
       {std::string("fine-colour="), std::string("fine-colour=1,2,3,4,5"), std::string("fine-colour=1,2,3,4,5,6,7"),
        std::string("fine-colour=1,2,3,4,5,6/"), std::string("fine-colour=1,2,3,4,5,x"),
        std::string("fine-colour=1,2,3,4,5,6//1,2,3,4,5,6"), std::string("fine-colour=1,2,3,4,5,nan"),
        "fine-colour=" + seventeen}) {
    VekDevelopParamSetting refusedSetting;
    EXPECT_NE("", VekDevelopParamParse(refused, &refusedSetting)) << refused;
  }
}

// What the record refuses: a level that the develop method does not keep, a zoom factor out
// of its range. The text names the setting; the record's other fields stay as they were.
TEST(VekDevelopParams, RefusalsOfTheRecordNameTheSetting) {
  const struct {
    std::vector<VekDevelopParamSetting> settings;
    const char* reason;
  } cases[] = {
      {ParamSettings({"method=0", "rd-level=50"}), "rd-level=50: develop method 0 keeps no such level"},
      {ParamSettings({"method=101", "avg-level=50"}), "avg-level=50: develop method 101 keeps no such level"},
      {ParamSettings({"method=201", "replicate=3"}), "replicate=3: develop method 201 keeps no such level"},
      {ParamSettings({"zoom=40.5"}), "zoom=40.5: the zoom factor must lie from 0.0001 to 40"},
      {ParamSettings({"zoom=0"}), "zoom=0: the zoom factor must lie"},
  };
  for (const auto& c : cases) {
    VekBRawReadParam param;
    const std::string refusal = VekDevelopParamApply(&param, c.settings);
    EXPECT_EQ(0u, refusal.find(c.reason)) << refusal;
    EXPECT_DOUBLE_EQ(1.0, param.GetZoomFact());
  }
}

// The exposure warning is the develop manager's setting: the record's pass leaves the record as
// it was, the manager's pass sets the three levels through SetWarning (the last of one name
// wins), and the record's settings never reach the manager.
TEST(VekDevelopParams, TheWarningSetsTheManager) {
  const std::vector<VekDevelopParamSetting> settings =
      ParamSettings({"warning=0.1,0.9,0.5", "method=9", "warning=-1,0.75,0.25"});
  EXPECT_TRUE(VekDevelopParamForManager(settings));
  EXPECT_FALSE(VekDevelopParamForManager(ParamSettings({"method=9", "zoom=0.5"})));
  VekBRawReadParam param;
  EXPECT_EQ("", VekDevelopParamApply(&param, settings));
  EXPECT_EQ(9, ParamLevelsOf(param).method);
  VekZObjContainer<VekEDevelopISManager> holder(new VekEDevelopISManager());
  VekEDevelopISManager* manager = holder.PeekContents();
  EXPECT_EQ("", VekDevelopParamApplyToManager(manager, ParamSettings({"method=9", "zoom=0.5"})));
  for (const double level : manager->m_WarningLevel) EXPECT_EQ(-1.0, level);
  EXPECT_EQ("", VekDevelopParamApplyToManager(manager, settings));
  EXPECT_EQ(-1.0, manager->m_WarningLevel[0]);
  EXPECT_EQ(0.75, manager->m_WarningLevel[1]);
  EXPECT_EQ(0.25, manager->m_WarningLevel[2]);
}

// The tool run with a temporary HOME, stderr and stdout kept.
class VekDevelopChains : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRIN_REQUIRE_TOOLS("/usr/bin/python3");
    char pattern[] = "/tmp/tavrin-vek-chains-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_Root.empty()) fs::remove_all(m_Root, ec);
  }

  // Runs tools/fixtures/<script> with the arguments; true when it succeeded.
  static bool Fixture(const std::string& script, const std::string& arguments) {
    const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/" +
                                script + "' " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  // The tool's exit status; its stdout and stderr.
  int Run(const std::string& arguments, std::string* out, std::string* errors) {
    const std::string command = "HOME='" + m_Root + "' XDG_CACHE_HOME= '" + std::string(TAVRIN_VEK_DEVELOP) + "' " +
                                arguments + " >'" + m_Root + "/stdout.txt' 2>'" + m_Root + "/stderr.txt' </dev/null";
    const int status = std::system(command.c_str());
    *out = tavrintest::ReadFileText(m_Root + "/stdout.txt");
    *errors = tavrintest::ReadFileText(m_Root + "/stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The stages of a trace, thread and cache stages left out (the thread presets place them).
  static std::vector<std::string> Stages(const std::string& trace) {
    std::vector<std::string> names;
    for (size_t at = trace.find("ClassName:"); at != std::string::npos; at = trace.find("ClassName:", at)) {
      at += 10;
      const std::string name = trace.substr(at, trace.find(' ', at) - at);
      if (name != "VekEISThread" && name != "VekEImageServerFilterCache") names.push_back(name);
    }
    return names;
  }

  std::string m_Root;
};

TEST_F(VekDevelopChains, ARefusedParameterExitsWithTwoAndTheNames) {
  ASSERT_TRUE(Fixture("make_vrw.py", "--out '" + m_Root + "/in.VRW'"));
  ASSERT_TRUE(Fixture("make_dng.py", "--out '" + m_Root + "/plain.dng' --width 64 --height 48"));
  const struct {
    const char* file;
    const char* arguments;
    const char* reason;
  } cases[] = {
      {"in.VRW", "--param metod=9", "no develop parameter is named \"metod\""},
      {"in.VRW", "--param colour-diff=300", "colour-diff: \"300\" is not a whole number from 0 to 255"},
      {"in.VRW", "--param", "needs NAME=VALUE"},
      // Refused by the record once the maker's settings are mapped onto it, or once the
      // record's defaults are held back for another camera's DNG.
      {"in.VRW", "--param zoom=50", "zoom=50: the zoom factor must lie"},
      {"in.VRW", "--param method=0 --param rd-level=5", "rd-level=5: develop method 0 keeps no such level"},
      {"plain.dng", "--param method=201 --param colour-diff=1", "colour-diff=1: develop method 201 keeps no such"},
      // The manager's setting needs the develop chain, which the older path has not.
      {"plain.dng", "--older --param warning=0,1,-1", "warning develops on the develop chain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string out, errors;
    EXPECT_EQ(2, Run("'" + m_Root + "/" + c.file + "' '" + m_Root + "/x.jpg' " + c.arguments, &out, &errors));
    EXPECT_NE(std::string::npos, errors.find(c.reason)) << errors;
    for (const VekDevelopParamRow& row : VekDevelopParamTable())
      EXPECT_NE(std::string::npos, errors.find(std::string("  ") + row.name + " ")) << row.name << " in " << errors;
    EXPECT_FALSE(fs::exists(m_Root + "/x.jpg"));
  }
}

// Develop method 300 without learned knowledge, or with a file that is none, exits non-zero
// naming the reason and writes nothing.
TEST_F(VekDevelopChains, MethodThreeHundredNeedsReadableKnowledge) {
  ASSERT_TRUE(Fixture("make_dng.py", "--out '" + m_Root + "/plain.dng' --width 64 --height 48"));
  tavrintest::WriteFileText(m_Root + "/short.bin", std::string(5127, '\0'));
  const struct {
    const char* arguments;
    const char* reason;
  } cases[] = {
      {"--param method=300", "develop method 300 needs learned knowledge (--bv2-knowledge FILE)"},
      {"--bv2-knowledge 'none.bin' --param method=300", "cannot read the knowledge file none.bin"},
      {"--bv2-knowledge '@/short.bin' --param method=300", "not a knowledge file of the BV2 developer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string arguments = c.arguments;
    if (const size_t at = arguments.find('@'); at != std::string::npos) arguments.replace(at, 1, m_Root);
    std::string out, errors;
    EXPECT_EQ(1, Run("'" + m_Root + "/plain.dng' '" + m_Root + "/x.jpg' " + arguments, &out, &errors));
    EXPECT_NE(std::string::npos, errors.find(c.reason)) << errors;
    EXPECT_FALSE(fs::exists(m_Root + "/x.jpg"));
  }
}

// The usage names the raw kinds the tool develops; a file of none of them is refused with it.
TEST_F(VekDevelopChains, TheUsageListsTheRawKinds) {
  tavrintest::WriteFileText(m_Root + "/notes.txt", "not an image");
  std::string out, errors;
  EXPECT_EQ(1, Run("'" + m_Root + "/notes.txt' '" + m_Root + "/x.jpg'", &out, &errors));
  for (const char* kind : {"usage:", "VRW", "DNG of any camera", "CRW, NEF", "--param NAME=VALUE", "neither"})
    EXPECT_NE(std::string::npos, errors.find(kind)) << kind << " in " << errors;
  EXPECT_FALSE(fs::exists(m_Root + "/x.jpg"));
}

// The develop chain of each file and setting, from the trace.
class VekDevelopChainTable : public VekDevelopChains {
 protected:
  struct File {
    std::string path;
    bool makers;  // the maker's raw file (else a DNG of another camera)
  };

  // The chains of every setting on each file.
  // A knowledge file of the BV2 developer (every judge pattern with the plain averages).
  std::string BV2Knowledge() const {
    const std::string path = m_Root + "/bv2.bin";
    std::ofstream f(path, std::ios::binary);
    for (const uint32_t n : {256u, 1024u}) {
      const char count[4] = {static_cast<char>(n), static_cast<char>(n >> 8), 0, 0};
      f.write(count, 4);
      f << std::string(4 * n, '\0');
    }
    return path;
  }

  void CheckChains(const std::vector<File>& files) {
    const std::string raw = "VekEISDevelopNonlinear", bl = "VekEISDevelopDemosaicBL";
    const std::vector<std::string> bv10 = {"VekEISDevelopDemosaicBV10Preprocess", "VekEISDevelopDemosaicBV10",
                                           "VekEISDevelopDemosaicBV1xBackEnd"};
    const std::vector<std::string> bv15 = {"VekEISDevelopDemosaicBV15Preprocess", "VekEISDevelopDemosaicBV15",
                                           "VekEISDevelopDemosaicBV1xBackEnd"};
    // The DC pair (and the isolated-pixel removal) between a BV1x demosaic and its back end.
    const auto withDC = [](std::vector<std::string> section, bool isolated) {
      std::vector<std::string> dc = {"VekEISDevelopDCPreprocess", "VekEISDevelopDC"};
      if (isolated) dc.push_back("VekEISDevelopRemoveIsolated");
      section.insert(section.end() - 1, dc.begin(), dc.end());
      return section;
    };
    // The high-quality demosaic with its DC pair; the chroma noise reduction after the tone
    // stage takes the place of the BV1x back end.
    const std::vector<std::string> bv16 = {"VekEISDevelopDemosaicBV16Preprocess", "VekEISDevelopDemosaicBV16",
                                           "VekEISDevelopDCPreprocess", "VekEISDevelopDC"};
    std::vector<std::string> bv16End = bv16;
    bv16End.push_back("VekEISDevelopDemosaicBV1xBackEnd");
    const std::vector<std::string> cnr = {"VekEISFilterCromaNRProprocess", "VekEISFilterCromaNRH",
                                          "VekEISFilterCromaNRV"};
    struct Setting {
      std::string params;
      std::vector<std::string> section;  // the demosaic section
      bool halfSize;                     // the half-size path (DNG inputs have no raw-side stage there)
      bool tmc = false;                  // the TMC stage ahead of the raw tone stage
      bool band = false;                 // the band noise-reduction pair ahead of the raw tone stage
      std::vector<std::string> tail = {};  // the stages between the tone stage and the back end
      bool defects = false;                // the defects stage first on the raw side
    };
    const std::vector<Setting> settings = {
        {"", {bl}, false},
        {"--param method=0", {bl}, false},
        {"--param method=9", {"VekEISDevelopDemosaic0"}, false},
        {"--param method=10", {"VekEISDevelopDemosaicNN"}, false},
        {"--param method=100 --param dc=0", bv10, false},
        {"--param method=101 --param rd-level=60 --param colour-diff=1 --param dc=0", bv10, false},
        {"--param method=200 --param dc=0", bv15, false},
        {"--param method=201 --param rd-level=60 --param avg-level=100 --param dc=0", bv15, false},
        // The record's DC setting (the maker's settings leave it at 1000) reaches the pair.
        {"--param method=200", withDC(bv15, false), false},
        {"--param method=100 --param dc=1", withDC(bv10, false), false},
        {"--param method=200 --param dc=2", withDC(bv15, false), false},
        {"--param method=201 --param rd-level=60 --param avg-level=100 --param dc=3 --remove-isolated",
         withDC(bv15, true), false},
        {"--param tmc=2,4,300,-200 --param method=200 --param dc=1000", withDC(bv15, false), false, true},
        {"--param tmc=2,4,0,0", {bl}, false},  // both factors 0: no stage
        {"--param hot-pixel=3,0.9,0.05,0.5 --param tmc=2,4,300,-200", {bl}, false, true, false, {}, true},
        {"--param hot-pixel=0", {bl}, false},
        {"--param reduce=2", {"VekEISDevelopDemosaicHalfBL"}, true},
        {"--param reduce=4", {"VekEISDevelopDemosaicHalfBL"}, true},
        // The learned-pattern demosaic with knowledge handed to the library's start-up.
        {"--bv2-knowledge '" + BV2Knowledge() + "' --param method=300", {"VekEISDevelopDemosaicBV20"}, false},
        // The chroma passes at the record's chroma level; the band pair at its band level.
        {"--param method=203 --param cnr-level=40", bv16, false, false, false, cnr},
        {"--param method=203 --param cnr-level=0", bv16End, false},
        {"--param method=203 --param cnr-level=0 --param band-level=3", bv16End, false, false, true},
        {"--param method=203 --param cnr-level=120 --param band-level=3", bv16, false, false, true, cnr},
    };
    for (const File& file : files) {
      for (const Setting& s : settings) {
        SCOPED_TRACE(fs::path(file.path).filename().string() + " " + s.params);
        std::vector<std::string> front;
        // The maker's file carries defect lists: the defects stage repairs them, except at a
        // reduction beyond 2.
        if (s.defects || (file.makers && s.params.find("reduce=4") == std::string::npos))
          front.push_back("VekEISDevelopDefects");
        if (s.tmc) front.push_back("VekEISDevelopTMC");
        if (s.band) front.insert(front.end(), {"VekEISFilterBandNRD200Preprocess", "VekEISFilterBandNRD200"});
        if (!s.halfSize || file.makers) front.push_back(raw);
        // Without a method the record's default develops: BV16 (1000), with the chroma
        // passes at the maker's own chroma level, at level 0 (the back end) elsewhere.
        const bool recordDefault = s.section == std::vector<std::string>{bl} &&
                                   std::string(s.params).find("method=") == std::string::npos;
        ExpectChain(std::string(s.params) + " '" + file.path + "'", file.makers, front,
                    recordDefault ? (file.makers ? bv16 : bv16End) : s.section, !s.halfSize,
                    recordDefault && file.makers ? cnr : s.tail);
      }
      SCOPED_TRACE(fs::path(file.path).filename().string() + " lens corrections");
      ExpectLensChain("'" + file.path + "'");
      SCOPED_TRACE(fs::path(file.path).filename().string() + " fine colour");
      ExpectFineColourChain("'" + file.path + "'");
      SCOPED_TRACE(fs::path(file.path).filename().string() + " detail stages");
      ExpectDetailChain("'" + file.path + "'");
    }
  }

  // The fine colour control develops: the 3D stage, the L*u*v* pair with the Lab transform
  // between them, ahead of the back end; the picture differs from the one without it.
  void ExpectFineColourChain(const std::string& input) {
    std::string out, errors;
    ASSERT_EQ(0, Run("--tiff16 " + input + " '" + m_Root + "/plain.tif'", &out, &errors)) << errors;
    ASSERT_EQ(0, Run("--trace --tiff16 --param fine-colour=5,10,100,7,8,100/-6,4,120,-6,6,110/2,-12,80,0,-12,84 " +
                         input + " '" + m_Root + "/fine.tif'",
                     &out, &errors))
        << errors;
    const std::vector<std::string> stages = Stages(out);
    const std::vector<std::string> group = {"VekEISFilter3DCM", "VekEISFilterUCS", "VekEISFilterLABTransform",
                                            "VekEISFilterUCS", "VekEImageServerFilterBackEnd"};
    EXPECT_NE(std::search(stages.begin(), stages.end(), group.begin(), group.end()), stages.end()) << out;
    const std::string plain = tavrintest::ReadFileText(m_Root + "/plain.tif");
    const std::string fine = tavrintest::ReadFileText(m_Root + "/fine.tif");
    EXPECT_FALSE(plain.empty());
    EXPECT_FALSE(fine.empty());
    EXPECT_NE(plain, fine);
    fs::remove(m_Root + "/plain.tif");
    fs::remove(m_Root + "/fine.tif");
  }

  // The lens corrections develop: the red/blue aberration stage ahead of the demosaic, the
  // distortion stage (curve, rotation and keystone) ahead of the back end.
  void ExpectLensChain(const std::string& input) {
    std::string out, errors;
    ASSERT_EQ(0, Run("--trace --param distortion=3,1,0.7,0.1 --param rb=3,1,1,5,-5 --param rotate=1,0.02,0.2,0 " +
                         input + " '" + m_Root + "/lens.jpg'",
                     &out, &errors))
        << errors;
    const std::vector<std::string> stages = Stages(out);
    const auto at = [&stages](const char* name) {
      return std::find(stages.begin(), stages.end(), name) - stages.begin();
    };
    const auto count = static_cast<std::ptrdiff_t>(stages.size());
    ASSERT_LT(at("VekEISFilterRB"), count) << out;
    ASSERT_LT(at("VekEISFilterDistortion"), count) << out;
    EXPECT_EQ(stages[static_cast<size_t>(at("VekEISFilterRB") + 1)].rfind("VekEISDevelopDemosaic", 0), 0u) << out;
    // The distortion stage comes last before the back end, or before the fine colour group.
    const size_t next = static_cast<size_t>(at("VekEISFilterDistortion") + 1);
    ASSERT_LT(next, stages.size()) << out;
    EXPECT_TRUE(stages[next] == "VekEImageServerFilterBackEnd" || stages[next] == "VekEISFilter3DCM") << out;
    EXPECT_LT(at("VekEISFilterDistortion"), at("VekEImageServerFilterBackEnd")) << out;
    EXPECT_TRUE(fs::exists(m_Root + "/lens.jpg"));
    fs::remove(m_Root + "/lens.jpg");
  }

  // Shading and smart sharpening develop: the shading on the raw side ahead of the demosaic,
  // the inverse Gaussian pair and the three sharpening stages ahead of the back end. The
  // unsharp mask develops inside the L*u*v* group: the forward conversion, its preprocess pair
  // and combine, the fine colour transform when the settings carry one, the backward one.
  void ExpectDetailChain(const std::string& input) {
    ExpectUnsharpMaskChain(input);
    std::string out, errors;
    ASSERT_EQ(0, Run("--trace --param shading=4,0.5,1.0,0.5,0.5 --param sharp=15,300,2.5,60,256,-128,1,3,64 " +
                         input + " '" + m_Root + "/detail.jpg'",
                     &out, &errors))
        << errors;
    const std::vector<std::string> stages = Stages(out);
    const auto at = [&stages](const char* name) { return std::find(stages.begin(), stages.end(), name) - stages.begin(); };
    const auto count = static_cast<std::ptrdiff_t>(stages.size());
    const std::ptrdiff_t shading = at("VekEISFilterShading"), first = at("VekEISFilterSmartSharp3First");
    ASSERT_LT(shading, count) << out;
    ASSERT_LT(first, count) << out;
    ASSERT_GE(first, 2) << out;
    EXPECT_EQ(stages[static_cast<size_t>(shading + 1)].rfind("VekEISDevelopDemosaic", 0), 0u) << out;
    // Method 15: the inverse Gaussian pair, then the three stages.
    EXPECT_EQ(stages[static_cast<size_t>(first - 2)], "VekEISFilterGaussianPreprocess") << out;
    EXPECT_EQ(stages[static_cast<size_t>(first - 1)], "VekEISFilterGaussianPreprocess") << out;
    ASSERT_LT(first + 3, count) << out;
    EXPECT_EQ(stages[static_cast<size_t>(first + 1)], "VekEISFilterSmartSharp3Second") << out;
    EXPECT_EQ(stages[static_cast<size_t>(first + 2)], "VekEISFilterSmartSharp3") << out;
    // Then the back end, or the fine colour group that the maker's settings carry before it.
    const std::string next = stages[static_cast<size_t>(first + 3)];
    EXPECT_TRUE(next == "VekEImageServerFilterBackEnd" || next == "VekEISFilter3DCM") << out;
    EXPECT_TRUE(fs::exists(m_Root + "/detail.jpg"));
    fs::remove(m_Root + "/detail.jpg");
  }

  void ExpectUnsharpMaskChain(const std::string& input) {
    std::string out, errors;
    ASSERT_EQ(0, Run("--tiff16 " + input + " '" + m_Root + "/unmasked.tif'", &out, &errors)) << errors;
    ASSERT_EQ(0, Run("--trace --tiff16 --param usm=1,150,1.5,0.02 " + input + " '" + m_Root + "/masked.tif'", &out,
                     &errors))
        << errors;
    const std::vector<std::string> stages = Stages(out);
    const std::vector<std::string> group = {"VekEISFilterUCS", "VekEISFilterGaussianPreprocess",
                                            "VekEISFilterGaussianPreprocess", "VekEISFilterGaussian"};
    const auto mask = std::search(stages.begin(), stages.end(), group.begin(), group.end());
    ASSERT_NE(mask, stages.end()) << out;
    auto next = mask + static_cast<std::ptrdiff_t>(group.size());
    if (next != stages.end() && *next == "VekEISFilterLABTransform") ++next;
    ASSERT_NE(next, stages.end()) << out;
    EXPECT_EQ(*next, "VekEISFilterUCS") << out;
    ASSERT_NE(next + 1, stages.end()) << out;
    EXPECT_EQ(*(next + 1), "VekEImageServerFilterBackEnd") << out;
    // The mask sharpens: the picture differs from the one developed without it.
    const std::string unmasked = tavrintest::ReadFileText(m_Root + "/unmasked.tif");
    const std::string masked = tavrintest::ReadFileText(m_Root + "/masked.tif");
    EXPECT_FALSE(unmasked.empty());
    EXPECT_FALSE(masked.empty());
    EXPECT_NE(unmasked, masked);
    fs::remove(m_Root + "/unmasked.tif");
    fs::remove(m_Root + "/masked.tif");
  }

  // The tool's trace of the arguments: the input, the raw side's stages, the demosaic section,
  // the tone stage, the stages after it, the common tail.
  // The maker's record sharpens (its sharpness reaches the three stages) wherever the image is
  // developed at full size.
  void ExpectChain(const std::string& arguments, bool makers, std::vector<std::string> want,
                   const std::vector<std::string>& section, bool sharpened,
                   const std::vector<std::string>& tail = {}) {
    want.insert(want.begin(), makers ? "VekEISInputBayerVRW" : "VekEISInputBayerDNG");
    want.insert(want.end(), section.begin(), section.end());
    want.push_back("VekEISDevelopNonlinear");
    want.insert(want.end(), tail.begin(), tail.end());
    if (sharpened) {
      for (const char* stage : {"VekEISFilterSmartSharp3First", "VekEISFilterSmartSharp3Second", "VekEISFilterSmartSharp3"})
        want.push_back(stage);
    }
    // The maker's settings carry the camera's fine colour control, which develops.
    if (makers)
      for (const char* stage : {"VekEISFilter3DCM", "VekEISFilterUCS", "VekEISFilterLABTransform", "VekEISFilterUCS"})
        want.push_back(stage);
    for (const char* stage : {"VekEImageServerFilterBackEnd", "VekEISFilterNop"}) want.push_back(stage);
    std::string out, errors;
    ASSERT_EQ(0, Run("--trace " + arguments + " '" + m_Root + "/out.jpg'", &out, &errors)) << errors;
    EXPECT_EQ(want, Stages(out)) << out;
    EXPECT_TRUE(fs::exists(m_Root + "/out.jpg"));
    fs::remove(m_Root + "/out.jpg");
  }
};

TEST_F(VekDevelopChainTable, EachSettingDevelopsItsChain) {
  const std::string vrw = m_Root + "/in.VRW", dng = m_Root + "/plain.dng", four = m_Root + "/four.dng";
  ASSERT_TRUE(Fixture("make_vrw.py", "--out '" + vrw + "'"));
  // A DNG of a camera other than the maker's; and one of a four-colour cell (address 4).
  ASSERT_TRUE(Fixture("make_dng.py", "--out '" + dng + "' --width 64 --height 48"));
  ASSERT_TRUE(Fixture("make_dng.py", "--out '" + four + "' --width 64 --height 48 --cfa 3,4,5,1"));
  TAVRIN_ASSERT_RUNS(CheckChains({{vrw, true}, {dng, false}}));

  // A four-colour cell gets the 43A stage ahead of the demosaic (the record's default, BV16);
  // the raw side's tone stage stays out of such a chain (it would act on the cell's colours
  // before they are mapped).
  TAVRIN_ASSERT_RUNS(ExpectChain("'" + four + "'", false, {"VekEISDevelopDemosaic43A"},
                                 {"VekEISDevelopDemosaicBV16Preprocess", "VekEISDevelopDemosaicBV16",
                                  "VekEISDevelopDCPreprocess", "VekEISDevelopDC", "VekEISDevelopDemosaicBV1xBackEnd"},
                                 true));
  TAVRIN_ASSERT_RUNS(ExpectChain("--param method=0 '" + four + "'", false, {"VekEISDevelopDemosaic43A"},
                                 {"VekEISDevelopDemosaicBL"}, true));
}

// The exposure warning develops last on the chain (after the back end, ahead of the output's
// Nop) and leaves the colours as they are: the TIFF's pixels equal those developed without it. Its
// marks, counted on stderr, are the warning model's (tests/model/warning_model.py of the colour
// filters) over the written pixels read back by libtiff, each channel's maximum 255.
TEST_F(VekDevelopChainTable, TheWarningMarksTheChainEnd) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  const std::string vrw = m_Root + "/in.VRW", dng = m_Root + "/plain.dng";
  ASSERT_TRUE(Fixture("make_vrw.py", "--out '" + vrw + "'"));
  ASSERT_TRUE(Fixture("make_dng.py", "--out '" + dng + "' --width 64 --height 48"));
  int64_t kinds[3] = {0, 0, 0};  // dark, bright and clipped marks over both files
  for (const std::string& input : {vrw, dng}) {
    SCOPED_TRACE(input);
    std::string out, errors;
    ASSERT_EQ(0, Run("--trace --tiff '" + input + "' '" + m_Root + "/plain.tif'", &out, &errors)) << errors;
    std::vector<std::string> want = Stages(out);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ("VekEISFilterNop", want.back()) << out;
    want.insert(want.end() - 1, "VekEISFilterWarning");
    ASSERT_EQ(0, Run("--trace --tiff --param warning=0.05,0.9,0.5 '" + input + "' '" + m_Root + "/warned.tif'", &out,
                     &errors))
        << errors;
    EXPECT_EQ(want, Stages(out)) << out;

    long long got[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const size_t at = errors.find("exposure warning: ");
    ASSERT_NE(std::string::npos, at) << errors;
    ASSERT_EQ(8, std::sscanf(errors.c_str() + at,
                             "exposure warning: %lld pixels marked, %lld dark; bright: blue %lld, green %lld, red "
                             "%lld; clipped to 0: blue %lld, green %lld, red %lld",
                             &got[0], &got[1], &got[2], &got[3], &got[4], &got[5], &got[6], &got[7]))
        << errors;

    const std::vector<unsigned char> pixels = developtiff::TiffAsBgra(m_Root + "/warned.tif");
    ASSERT_FALSE(pixels.empty());
    // The pixels, not the files: the files carry the time they were written.
    EXPECT_TRUE(pixels == developtiff::TiffAsBgra(m_Root + "/plain.tif"));
    tavrintest::WriteFileText(m_Root + "/pixels.bgra", std::string(pixels.begin(), pixels.end()));
    const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                                "/VekE/VEKE_Libraries/colorfilters/tests/model/warning_model.py' '" + m_Root +
                                "/pixels.bgra' '" + m_Root + "/marked.bgra' 255 255 255 0.05 0.9 0.5";
    ASSERT_EQ(0, std::system(command.c_str()));
    const std::string marked = tavrintest::ReadFileText(m_Root + "/marked.bgra");
    ASSERT_EQ(pixels.size(), marked.size());
    long long model[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // examined, dark, bright B G R, clipped B G R
    const int bits[8] = {0x01, 0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02};
    for (size_t i = 3; i < marked.size(); i += 4)
      for (int k = 0; k < 8; ++k)
        if (static_cast<unsigned char>(marked[i]) & bits[k]) ++model[k];
    for (int k = 0; k < 8; ++k) EXPECT_EQ(model[k], got[k]) << "count " << k << ": " << errors;
    EXPECT_EQ(static_cast<long long>(pixels.size() / 4), got[0]);
    kinds[0] += got[1];
    kinds[1] += got[2] + got[3] + got[4];
    kinds[2] += got[5] + got[6] + got[7];
  }
  // The levels mark every kind somewhere.
  for (const int64_t n : kinds) EXPECT_GT(n, 0);
}

class VekDevelopChainTableFullSize : public VekDevelopChainTable {};

// The two real camera DNGs, re-wrapped as plain CFA DNGs (a central window) through dcraw.
// The automatic dodging with the reference plug-in: the main chain reads the multiplexer; the
// exposure stage's gain map comes from a quarter-size scan on a further output of it, ending in
// the gain-map stage, enlarged by two doubling pairs.
TEST_F(VekDevelopChainTable, TheGainMapScanFeedsTheExposureStage) {
  const std::string vrw = m_Root + "/in.VRW", dng = m_Root + "/plain.dng";
  ASSERT_TRUE(Fixture("make_vrw.py", "--out '" + vrw + "'"));
  ASSERT_TRUE(Fixture("make_dng.py", "--out '" + dng + "' --width 64 --height 48"));
  for (const std::string& input : {vrw, dng}) {
    SCOPED_TRACE(input);
    std::string out, errors;
    ASSERT_EQ(0, Run("--gain-map --param dodge=0.5 --trace '" + input + "' '" + m_Root + "/dodged.jpg'", &out, &errors))
        << errors;
    EXPECT_TRUE(fs::exists(m_Root + "/dodged.jpg"));
    const std::vector<std::string> stages = Stages(out);
    const auto korvu = std::find(stages.begin(), stages.end(), "VekEISFilterKORVU");
    ASSERT_NE(korvu, stages.end()) << out;
    // The scan: from a reader of the multiplexer through the quarter-size demosaic to the map.
    const auto scanStart = std::find(stages.begin(), korvu, "VekEISFilterMultiplexer");
    ASSERT_NE(scanStart, korvu) << out;
    EXPECT_NE(std::find(scanStart, korvu, "VekEISDevelopDemosaicHalfBL"), korvu) << out;
    EXPECT_EQ((std::vector<std::string>{"VekEISFilter2xH", "VekEISFilter2xV", "VekEISFilter2xH", "VekEISFilter2xV"}),
              std::vector<std::string>(korvu + 1, std::min(korvu + 5, stages.end())))
        << out;
    // The main chain reads the multiplexer too, and the exposure stage follows it.
    const auto mainMux = std::find(korvu, stages.end(), "VekEISFilterMultiplexer");
    ASSERT_NE(mainMux, stages.end()) << out;
    EXPECT_NE(std::find(mainMux, stages.end(), "VekEISFilterPixelExposure"), stages.end()) << out;
    fs::remove(m_Root + "/dodged.jpg");
  }
  // Without --gain-map the factor is refused by nothing but has no stage to act through.
  std::string out, errors;
  ASSERT_EQ(0, Run("--param dodge=0.5 --trace '" + vrw + "' '" + m_Root + "/plain.jpg'", &out, &errors)) << errors;
  EXPECT_EQ(std::string::npos, out.find("VekEISFilterKORVU")) << out;
}

TEST_F(VekDevelopChainTableFullSize, RealCameraMosaics) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  std::vector<File> files;
  for (const char* name : {"dng-canon-eos-kiss-x4-magiclantern-real", "dng-blackmagic-pocket-4k-ljpeg-real"}) {
    const std::string source = tavrintest::TestDataPath(std::string("raw/") + name + ".dng");
    TAVRIN_REQUIRE_FILE(source);
    files.push_back({m_Root + "/" + name + ".dng", false});
    ASSERT_TRUE(Fixture("rewrap_dng.py", "'" + source + "' '" + files.back().path + "' --crop 256,192")) << name;
  }
  CheckChains(files);
}

// The real CRW and NEF develop through their own inputs with the record's defaults, the whole
// picture, upright; ours beside dcraw -w's is kept in the build folder for a person to look at.
TEST_F(VekDevelopChainTableFullSize, RealCrwAndNefDevelop) {
  TAVRIN_REQUIRE_TOOLS("dcraw", "identify", "convert");
  const struct {
    const char* name;
    const char* input;
  } cases[] = {
      {"crw-canon-eos-d30-real.crw", "VekEISInputBayerCRW"},
      {"nef-nikon-d1-uncompressed-real.nef", "VekEISInputBayerNEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = tavrintest::TestDataPath(std::string("raw/") + c.name);
    TAVRIN_REQUIRE_FILE(source);
    const std::string ours = m_Root + "/" + c.name + ".jpg";
    std::string out, errors;
    ASSERT_EQ(0, Run("--trace '" + source + "' '" + ours + "'", &out, &errors)) << errors;
    const std::vector<std::string> stages = Stages(out);
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(c.input, stages.front());
    bool ok = false;
    int ourWidth = 0, ourHeight = 0, theirWidth = 0, theirHeight = 0;
    const std::string size = tavrintest::CommandOutput("identify -format '%w %h' '" + ours + "'", &ok);
    ASSERT_TRUE(ok && std::sscanf(size.c_str(), "%d %d", &ourWidth, &ourHeight) == 2) << size;
    const std::string info = tavrintest::CommandOutput("dcraw -i -v '" + source + "'", &ok);
    const size_t at = info.find("Output size:");
    ASSERT_TRUE(ok && at != std::string::npos) << info;
    ASSERT_EQ(2, std::sscanf(info.c_str() + at, "Output size: %d x %d", &theirWidth, &theirHeight)) << info;
    // The demosaic's border margin aside, the same picture the same way up.
    EXPECT_LE(std::abs(ourWidth - theirWidth), 32) << ourWidth << " against " << theirWidth;
    EXPECT_LE(std::abs(ourHeight - theirHeight), 32) << ourHeight << " against " << theirHeight;
    const std::string sheet = std::string(TAVRIN_BINARY_DIR) + "/vek_develop_" + c.name + "_beside_dcraw.png";
    EXPECT_EQ(0, std::system(("dcraw -c -w '" + source + "' | convert '" + ours +
                              "' -resize 800x800 \\( - -resize 800x800 \\) +append '" + sheet + "'")
                                 .c_str()));
  }
}

}  // namespace
