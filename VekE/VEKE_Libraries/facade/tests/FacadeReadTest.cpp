// Reading through the facade: the input factories by file kind (inputs, orientation stages,
// develop managers, TIFF/Exif classes) and the reading entries (main images, the ".THM"
// file, candidate lists, JPEG files decoded into tiled buffers). Files come from cjpeg,
// exiftool, tiffcp and the project's raw generators.
#include <unistd.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "GraphTestSupport.h"
#include "FacadeTestSupport.h"
#include "InputTestSupport.h"
#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEBSPreview.h"
#include "VekEFacadeProbe.h"
#include "VekEDevelopISManager.h"
#include "VekEISInputJpeg.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekEImageServerInputRawDevelop.h"
#include "VekEImageServerInputTiff.h"
#include "VekEImageServerTccb.h"
#include "VekYPathSpec.h"
#include "VekZProgress.h"
#include "VekZTiffExif.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

std::string ReadTestDir() {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_facade_read_fixtures_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  return dir;
}

bool ReadTestRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }


// A binary PPM of the size with a smooth pattern; its path.
std::string ReadTestPpm(int width, int height) {
  const std::string path = ReadTestDir() + "/picture-" + std::to_string(width) + "x" + std::to_string(height) + ".ppm";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out << static_cast<char>(x * 255 / width) << static_cast<char>(y * 255 / height) << static_cast<char>(96);
  return path;
}

VekYPathSpecA ReadTestPath(const std::string& file) {
  VekYPathSpecA path;
  path.Set(file.c_str());
  return path;
}

int32_t ReadTestReaderCalls = 0;

// The facade started over the test's paged store: tiled buffers come from the test section
// through callback 1; the host's image-file reader only counts its calls.
class FacadeReadTest : public ServerEnvForTests {
 protected:
  void SetUp() override {
    ServerEnvForTests::SetUp();
    ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    VekEInvokeFunctions functions;
    functions.createTccb = [](int32_t bytes) { return ServerEnvForTests::MakeTccb(bytes, nullptr, 0); };
    functions.readImageFile = [](const void*, uint8_t) -> VekZTccb* {
      ++ReadTestReaderCalls;
      return nullptr;
    };
    VekE::SetInvokeFunctions(functions);
    ReadTestReaderCalls = 0;
  }
  void TearDown() override {
    FacadeResetSettingsForTests();
    VekE::End();
    ServerEnvForTests::TearDown();
  }

  // A cjpeg file of the size (options as given), optionally with an Exif orientation.
  static std::string Jpeg(const std::string& name, int width, int height, const std::string& options,
                          int orientation) {
    const std::string path = ReadTestDir() + "/" + name;
    if (!ReadTestRun("cjpeg " + options + " -outfile '" + path + "' '" + ReadTestPpm(width, height) + "'")) return "";
    if (orientation != 0 &&
        !ReadTestRun("exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation) + " '" + path +
                     "'"))
      return "";
    return path;
  }
  static std::string MissingJpegTools() {
    return tavrintest::MissingTool({"cjpeg", "djpeg", "exiftool"});
  }
  static VekZRect SizeOf(VekEImageServer* server) { return server->GetImageRect(); }
};

// One row per road the opener can take for a file.
TEST_F(FacadeReadTest, OpenerRoadsByFileKind) {
  TAVRIN_REQUIRE_NOTHING_MISSING(MissingJpegTools());
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  const std::string jpeg = Jpeg("opener.jpg", 64, 48, "", 0);
  const std::string vrw = ReadTestDir() + "/opener.VRW";
  const std::string dng = ReadTestDir() + "/opener.dng";
  ASSERT_TRUE(ReadTestRun(InputGeneratorCommand("make_vrw.py", vrw, "")));
  ASSERT_TRUE(ReadTestRun(InputGeneratorCommand("make_dng.py", dng, "")));
  struct {
    const char* name;
    std::string file;
    int32_t factor;
    uint8_t developGraph;
    int32_t automaticPyramid;
    int16_t status;
    int64_t width;  // of the result, when it opens
  } cases[] = {
      {"jpeg", jpeg, 1, 0, -1, 0, 64},
      {"jpegHalf", jpeg, 2, 0, -1, 0, 32},
      // The JPEG input offers 1, 2, 4 and 8: 16 is refused unless an automatic pyramid
      // size replaces that status.
      {"jpegSixteenth", jpeg, 16, 0, -1, -1, 0},
      {"jpegSixteenthAutomatic", jpeg, 16, 0, 0, 0, 8},  // target 0: the largest factor
      // Without the develop graph a raw kind opens through its older raw-develop input (the
      // VRW one trimmed to the valid area, 48 of 64 columns); DNG has none.
      {"vrwWithoutGraph", vrw, 1, 0, -1, 0, 48},
      {"dngWithoutGraph", dng, 1, 0, -1, -1, 0},
  };
  for (const auto& c : cases) {
    VekYPathSpecA path = ReadTestPath(c.file);
    VekZObjContainer<VekEImageServer> result;
    EXPECT_EQ(c.status, VekE::CreateOpenISForInput(&result, &path, nullptr, c.factor, VekEImageTypeDefine::PF_CHOOSE,
                                                   0, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, nullptr, nullptr,
                                                   c.developGraph, c.automaticPyramid, nullptr, nullptr))
        << c.name;
    if (c.status == 0 && result.PeekContents() != nullptr) {
      EXPECT_EQ(c.width, SizeOf(result.PeekContents()).Width()) << c.name;
    }
    if (c.status != 0) {
      EXPECT_EQ(nullptr, result.PeekContents()) << c.name;
    }
    EXPECT_NE(-1, path.GetAppFileKindID()) << c.name;
  }
}

TEST_F(FacadeReadTest, RawFileThroughADevelopManager) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string vrw = ReadTestDir() + "/graph.VRW";
  // The fixture's defect lists bring the defects stage into the chain.
  ASSERT_TRUE(ReadTestRun(InputGeneratorCommand("make_vrw.py", vrw, "")));
  VekYPathSpecA path = ReadTestPath(vrw);
  VekZObjContainer<VekEImageServer> result;
  VekZObjContainer<VekEImageServerInput> input;
  VekZObjContainer<VekEDevelopISManager> manager;
  // The library's default record asks for stages it does not have yet: the linked ones.
  VekBRawReadParam linked;
  GraphLinkedStagesParam(&linked);
  ASSERT_EQ(0, VekE::CreateOpenISForInput(&result, &path, &linked, 1, VekEImageTypeDefine::PF_CHOOSE, 1,
                                          VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, nullptr, &input, 1, -1,
                                          &manager, nullptr));
  EXPECT_EQ(242, path.GetAppFileKindID());
  ASSERT_NE(nullptr, result.PeekContents());
  ASSERT_NE(nullptr, input.PeekContents());
  ASSERT_NE(nullptr, manager.PeekContents());
  VekZObjContainer<VekEImageServerInput> managersInput;
  ASSERT_EQ(0, manager.PeekContents()->GetBayerInputIS(&managersInput));
  EXPECT_EQ(managersInput.PeekContents(), input.PeekContents());
  EXPECT_GT(SizeOf(result.PeekContents()).Width(), 0);

  // With the VRW flag off the file is no raw file any more, and no input reads it.
  VekE::SetEnableHandlingJPEGOnly();
  VekYPathSpecA again = ReadTestPath(vrw);
  VekZObjContainer<VekEImageServer> none;
  EXPECT_EQ(-1, VekE::CreateOpenISForInput(&none, &again, nullptr, 1, VekEImageTypeDefine::PF_CHOOSE, 1,
                                           VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, nullptr, nullptr, 1, -1,
                                           nullptr, nullptr));
}

// Without a record the manager develops with the default record (with the factor asked
// for), shared for the process or made for the call alike.
TEST_F(FacadeReadTest, RawFileWithoutARecordTakesTheDefaults) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string vrw = ReadTestDir() + "/defaults.VRW";
  ASSERT_TRUE(ReadTestRun(InputGeneratorCommand("make_vrw.py", vrw, "")));
  VekZObjContainer<VekBRawReadParam> made;
  ASSERT_EQ(0, VekEDevelopISManager::CreateDefaultRawReadParam(&made));
  VekBRawReadParam want = *made.PeekContents();
  want.SetHalfResolutionFact(2);
  const bool saved = VekEDevelopISManager::s_bShareDefaultRawReadParam.load();
  for (bool share : {true, false}) {
    VekEDevelopISManager::s_bShareDefaultRawReadParam = share;
    VekYPathSpecA path = ReadTestPath(vrw);
    VekZObjContainer<VekEImageServer> result;
    VekZObjContainer<VekEDevelopISManager> manager;
    const int16_t status = VekE::CreateOpenISForInput2(&result, &path, nullptr, 2, VekEImageTypeDefine::PF_CHOOSE, 1,
                                                       VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, nullptr, nullptr,
                                                       -1, &manager, nullptr);
    ASSERT_EQ(0, status) << share;
    ASSERT_NE(nullptr, manager.PeekContents()) << share;
    EXPECT_TRUE(manager.PeekContents()->m_RawReadParam == want) << share;
  }
  VekEDevelopISManager::s_bShareDefaultRawReadParam = saved;
}

// Sub-images of a raw file: through the raw input of a develop manager with the develop
// graph, through the kind's older raw-develop input without it.
TEST_F(FacadeReadTest, RawFileSubImages) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string vrw = ReadTestDir() + "/sub.VRW";
  ASSERT_TRUE(ReadTestRun(InputGeneratorCommand("make_vrw.py", vrw, "")));
  struct {
    int32_t kind;
    uint8_t developGraph;
    int16_t status;
  } cases[] = {
      {0x1, 1, 0},      // the IFD 1 thumbnail
      {0x1000, 1, 0},   // the IFD 2 preview
      {0x1, 0, 0},      // the older VRW input's search, no manager
      {0x10000, 1, -1}, // an intermediate image the raw input does not name
  };
  for (const auto& c : cases) {
    VekYPathSpecA path = ReadTestPath(vrw);
    VekZObjContainer<VekEImageServer> holder;
    VekZObjContainer<VekEDevelopISManager> manager;
    EXPECT_EQ(c.status, VekE::Read(&holder, &path, nullptr, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(c.kind),
                                   0, VekEImageTypeDefine::PF_CHOOSE, 1, nullptr, nullptr,
                                   VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 1, c.developGraph, -1, &manager,
                                   nullptr))
        << std::hex << c.kind << " graph " << int(c.developGraph);
    EXPECT_EQ(c.status == 0, holder.PeekContents() != nullptr) << std::hex << c.kind;
    EXPECT_EQ(c.status == 0 && c.developGraph != 0, manager.PeekContents() != nullptr) << std::hex << c.kind;
  }
  // For display the file's own thumbnail comes first.
  VekYPathSpecA path = ReadTestPath(vrw);
  auto found = static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(77);
  std::unique_ptr<VekEImageServerTccb> read(VekE::ReadDCF4ThumbnailDisplay(
      &path, VekE::READDCF4THUMBNAIL_MODE_DEFAULT, &found, 0, VekEImageTypeDefine::PF_CHOOSE, nullptr,
      VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 1, -1));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(0x000F00F1, found);
}

// The recorded orientation puts a rotate/mirror stage behind the input; the input holder
// gets the bare input either way.
TEST_F(FacadeReadTest, RecordedOrientationAddsAStage) {
  TAVRIN_REQUIRE_NOTHING_MISSING(MissingJpegTools());
  struct {
    int recorded;
    uint8_t useFileOrientation;
    VekZTiffExifTypeDefine::_ORIENTATION orientation;
    int32_t expected;  // 1: the input itself
  } cases[] = {
      {6, 1, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 6},
      {6, 0, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 1},
      {1, 1, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 1},
      {6, 1, static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(8), 1},  // 6 then 8 turns back
      {1, 1, static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(3), 3},
  };
  for (const auto& c : cases) {
    const std::string file = Jpeg("orientation-" + std::to_string(c.recorded) + ".jpg", 40, 24, "", c.recorded);
    ASSERT_FALSE(file.empty());
    VekYPathSpecA path = ReadTestPath(file);
    VekZObjContainer<VekEImageServer> result;
    VekZObjContainer<VekEImageServerInput> input;
    ASSERT_EQ(0, VekE::CreateOpenISForInput(&result, &path, nullptr, 1, VekEImageTypeDefine::PF_CHOOSE,
                                            c.useFileOrientation, c.orientation, nullptr, &input, 0, -1, nullptr,
                                            nullptr));
    ASSERT_NE(nullptr, input.PeekContents());
    if (c.expected == 1) {
      EXPECT_EQ(static_cast<VekEImageServer*>(input.PeekContents()), result.PeekContents()) << c.recorded;
      continue;
    }
    auto* stage = dynamic_cast<VekEImageServerFilterRotateMirror*>(result.PeekContents());
    ASSERT_NE(nullptr, stage) << c.recorded;
    EXPECT_EQ(c.expected, stage->GetOrientation());
    const VekZRect size = SizeOf(stage);
    EXPECT_EQ(c.expected >= 5 ? 24 : 40, size.Width());
  }
}

TEST_F(FacadeReadTest, InputAndContainerClassesByKind) {
  struct {
    int32_t kind;
    int16_t status;
    int32_t exifType;  // of the input's container; -1: no input
  } inputs[] = {
      {101, 0, 0},    {241, 0, 30},   {401, 0, 300}, {100, 0, 0}, {240, 0, 30}, {150, 0, 0}, {102, 0, 0},
      {349, -1, -1},  // no extension group, develop flag off
      {242, 0, 30},  // a raw kind: its older raw-develop input, with the maker's container
      {999, -1, -1},
  };
  for (const auto& c : inputs) {
    VekZObjContainer<VekEImageServerInput> holder;
    EXPECT_EQ(c.status, VekE::CreateISInput(&holder, c.kind, nullptr)) << c.kind;
    if (c.exifType < 0) {
      EXPECT_EQ(nullptr, holder.PeekContents()) << c.kind;
      continue;
    }
    ASSERT_NE(nullptr, holder.PeekContents()) << c.kind;
    ASSERT_NE(nullptr, holder.PeekContents()->GetTiffExifPtr()) << c.kind;
    EXPECT_EQ(c.exifType, holder.PeekContents()->GetTiffExifPtr()->GetObjectType()) << c.kind;
  }
  // With JPEG development on, 349 is a raw kind, and no older input develops it.
  VekE::SetEnableDevelop(0, 1);
  VekZObjContainer<VekEImageServerInput> holder;
  EXPECT_EQ(-1, VekE::CreateISInput(&holder, 349, nullptr));
  // The VRW kind with its flag off is no raw kind either: still no input.
  VekE::SetEnableHandlingJPEGOnly();
  EXPECT_EQ(-1, VekE::CreateISInput(&holder, 242, nullptr));
  EXPECT_EQ(nullptr, holder.PeekContents());
  VekZObjContainer<VekEImageServerInputRawDevelop> raw;
  EXPECT_EQ(-1, VekE::CreateISInputRawDevelop(&raw, 242, nullptr));
  EXPECT_EQ(nullptr, raw.PeekContents());
  // With its flag on, the kind has its older raw-develop input, with the record handed in.
  VekE::SetEnableHandlingVRWOnly();
  VekBRawReadParam record;
  record.SetHalfResolutionFact(2);
  ASSERT_EQ(0, VekE::CreateISInputRawDevelop(&raw, 242, &record));
  ASSERT_NE(nullptr, raw.PeekContents());
  EXPECT_EQ(1620, raw.PeekContents()->GetObjectType());
  VekBRawReadParam back;
  raw.PeekContents()->GetDevelopParam(&back);
  EXPECT_EQ(2, back.m_HalfResolutionFact);
  ASSERT_EQ(0, VekE::CreateISInput(&holder, 242, nullptr));
  EXPECT_EQ(1620, holder.PeekContents()->GetObjectType());
  // Every raw kind on: the table of older inputs and their containers; enabled raw kinds
  // without one (DNG, DCR, ERF, X3F, MOS, ...) have none.
  VekE::SetEnableHandling(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  struct {
    int32_t kind;
    int32_t type;      // of the input; -1 none
    int32_t exifType;  // of its container
  } older[] = {{202, 1660, 80}, {203, 1690, 80}, {204, 1700, 80}, {212, 1630, 50}, {222, 1610, 20},
               {232, 1640, 60}, {242, 1620, 30}, {252, 1650, 70}, {282, 1670, 40}, {283, 1670, 40},
               {312, 1710, 110}, {322, 1730, 120}, {332, 1740, 121}, {120, -1, 0}, {272, -1, 0},
               {302, -1, 0},     {360, -1, 0},    {370, -1, 0}};
  for (const auto& c : older) {
    VekZObjContainer<VekEImageServerInputRawDevelop> made;
    EXPECT_EQ(c.type < 0 ? -1 : 0, VekE::CreateISInputRawDevelop(&made, c.kind, nullptr)) << c.kind;
    if (c.type < 0) {
      EXPECT_EQ(nullptr, made.PeekContents()) << c.kind;
      continue;
    }
    ASSERT_NE(nullptr, made.PeekContents()) << c.kind;
    EXPECT_EQ(c.type, made.PeekContents()->GetObjectType()) << c.kind;
    ASSERT_NE(nullptr, made.PeekContents()->GetTiffExifPtr()) << c.kind;
    EXPECT_EQ(c.exifType, made.PeekContents()->GetTiffExifPtr()->GetObjectType()) << c.kind;
    EXPECT_EQ(made.PeekContents(), VekEImageServerInputRawDevelop::Cast(made.PeekContents()));
  }
  VekE::SetEnableHandlingVRWOnly();

  struct {
    int32_t kind;
    int32_t type;
  } containers[] = {{120, 130}, {121, 130}, {240, 30}, {242, 30}, {400, 300}, {401, 300}, {999, 0}, {100, 0},
                    {200, 80},  {203, 80},  {204, 80}, {270, 100}, {272, 100}, {273, 101}, {274, 0}, {205, 0},
                    {210, 50},  {212, 50},  {213, 0},  {300, 90}, {302, 90}, {220, 20}, {222, 20}, {223, 0}, {280, 40}, {283, 40}, {284, 0}, {230, 60}, {232, 60}, {233, 0}, {310, 110}, {312, 110}, {313, 0},
                    {250, 70},  {252, 70},  {253, 0},  {322, 120}, {332, 121}, {352, 122}};
  for (const auto& c : containers) {
    VekZObjContainer<VekZTiffExif> exif;
    ASSERT_EQ(0, VekE::CreateTiffExif(&exif, c.kind)) << c.kind;
    EXPECT_EQ(c.type, exif.PeekContents()->GetObjectType()) << c.kind;
  }
  EXPECT_EQ(-1, VekE::CreateTiffExif(nullptr, 100));
}

// The ".THM" file beside an image: read by the DCF entries only.
TEST_F(FacadeReadTest, ThumbnailFileBesideTheImage) {
  TAVRIN_REQUIRE_NOTHING_MISSING(MissingJpegTools());
  const std::string image = Jpeg("shot.jpg", 64, 48, "", 0);
  const std::string thm = Jpeg("shot.thm", 24, 16, "", 0);
  ASSERT_FALSE(image.empty());
  ASSERT_FALSE(thm.empty());
  const auto kThm = static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0x40000000);

  VekYPathSpecA path = ReadTestPath(image);
  std::unique_ptr<VekEImageServerTccb> read(VekE::ReadDCF(&path, nullptr, kThm, 0, VekEImageTypeDefine::PF_CHOOSE, 1,
                                                          nullptr, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 0,
                                                          -1));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(24, SizeOf(read.get()).Width());
  EXPECT_EQ(16, SizeOf(read.get()).Height());

  // The input knows no such candidate.
  VekZObjContainer<VekEImageServer> holder;
  EXPECT_NE(0, VekE::Read(&holder, &path, nullptr, kThm, 0, VekEImageTypeDefine::PF_CHOOSE, 1, nullptr, nullptr,
                          VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 0, -1, nullptr, nullptr));
  EXPECT_EQ(nullptr, holder.PeekContents());

  // Candidate lists: count 0 takes the default list, whose first candidate is the ".THM" file;
  // a negative count reads nothing and leaves the found kind alone.
  auto found = static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(77);
  const VekEImageTypeDefine::_SUBIMAGE_KIND mainOnly[1] = {static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0)};
  read.reset(VekE::ReadDCF(&path, nullptr, mainOnly, -1, &found, 0, VekEImageTypeDefine::PF_CHOOSE, 1, nullptr,
                           VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 0, -1));
  EXPECT_EQ(nullptr, read);
  EXPECT_EQ(77, found);
  read.reset(VekE::ReadDCF(&path, nullptr, mainOnly, 0, &found, 0, VekEImageTypeDefine::PF_CHOOSE, 1, nullptr,
                           VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 0, -1));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(kThm, found);
  read.reset(VekE::ReadDCF(&path, nullptr, mainOnly, 1, &found, 0, VekEImageTypeDefine::PF_CHOOSE, 1, nullptr,
                           VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 0, -1));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(0, found);
  EXPECT_EQ(64, SizeOf(read.get()).Width());

  // Display thumbnails: the ".THM" file first; mode 1 reads nothing but still sets the kind.
  VekYPathSpecA display = ReadTestPath(image);
  read.reset(VekE::ReadDCF4ThumbnailDisplay(&display, VekE::READDCF4THUMBNAIL_MODE_DEFAULT, &found, 0,
                                            VekEImageTypeDefine::PF_CHOOSE, nullptr,
                                            VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, -1));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(24, SizeOf(read.get()).Width());
  VekYPathSpecA modeOne = ReadTestPath(image);
  read.reset(VekE::ReadDCF4ThumbnailDisplay(&modeOne, static_cast<VekE::_READDCF4THUMBNAIL_MODE>(1), &found, 0,
                                            VekEImageTypeDefine::PF_CHOOSE, nullptr,
                                            VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, -1));
  EXPECT_EQ(nullptr, read);
  EXPECT_EQ(101, modeOne.GetAppFileKindID());
}

// A camera writes "X.JPG" with "X.THM" beside it: the upper-case companion is found (on a
// file system that tells cases apart too), and the lower-case name wins where both exist.
TEST_F(FacadeReadTest, CamerasUpperCaseThumbnailFile) {
  TAVRIN_REQUIRE_NOTHING_MISSING(MissingJpegTools());
  const std::string image = Jpeg("FOTQ0007.JPG", 64, 48, "", 0);
  ASSERT_FALSE(image.empty());
  ASSERT_FALSE(Jpeg("FOTQ0007.THM", 24, 16, "", 0).empty());
  const auto kThm = static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0x40000000);
  const VekZTiffExifTypeDefine::_ORIENTATION upright = static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1);
  auto thumbnailWidth = [&]() -> int64_t {
    VekYPathSpecA path = ReadTestPath(image);
    std::unique_ptr<VekEImageServerTccb> read(VekE::ReadDCF(&path, nullptr, kThm, 0, VekEImageTypeDefine::PF_CHOOSE, 1,
                                                            nullptr, upright, 0, 0, -1));
    return read ? SizeOf(read.get()).Width() : -1;
  };
  EXPECT_EQ(24, thumbnailWidth());

  VekYPathSpecA path = ReadTestPath(image);
  VekZObjContainer<VekEBSPreview> preview;
  ASSERT_EQ(0, VekE::ReadPreview(&preview, &path, 0x00010001, nullptr, 0, upright, 0,
                                 VekZObjContainer<VekZcmsTransform>(), -1.0, -1.0));
  ASSERT_NE(nullptr, preview.PeekContents());
  ASSERT_EQ(2, preview.PeekContents()->GetPyramidCount());
  EXPECT_EQ(3.0, preview.PeekContents()->GetImageServerPtr(1)->GetMappingToOrgResolution().GetFactor());

  const std::string lower = Jpeg("FOTQ0007.thm", 32, 20, "", 0);
  ASSERT_FALSE(lower.empty());
  struct stat upperStat {}, lowerStat {};
  ASSERT_EQ(0, stat(lower.c_str(), &lowerStat));
  ASSERT_EQ(0, stat((lower.substr(0, lower.size() - 3) + "THM").c_str(), &upperStat));
  if (upperStat.st_ino == lowerStat.st_ino) GTEST_SKIP() << "the file system does not tell cases apart";
  EXPECT_EQ(32, thumbnailWidth());
}

// The main image of a path: reduction factors, the file's orientation and the rectangle.
TEST_F(FacadeReadTest, MainImageOfAPath) {
  TAVRIN_REQUIRE_NOTHING_MISSING(MissingJpegTools());
  const std::string file = Jpeg("main-6.jpg", 64, 40, "", 6);
  ASSERT_FALSE(file.empty());
  struct {
    const char* name;
    uint8_t useFileOrientation;
    int32_t factor;
    int64_t width, height;
  } cases[] = {
      {"asStored", 0, 1, 64, 40},
      {"turnedByTheFile", 1, 1, 40, 64},
      {"quarter", 0, 4, 16, 10},
      {"factorFromParameters", 0, 0, 32, 20},  // the parameters' half-resolution factor 2
  };
  for (const auto& c : cases) {
    VekYPathSpecA path = ReadTestPath(file);
    VekBRawReadParam param;
    param.SetHalfResolutionFact(2);
    VekZObjContainer<VekEImageServer> holder;
    ASSERT_EQ(0, VekE::Read(&holder, &path, &param, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0),
                            c.useFileOrientation, VekEImageTypeDefine::PF_CHOOSE, 1, nullptr, nullptr,
                            VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, c.factor, 0, -1, nullptr, nullptr))
        << c.name;
    ASSERT_NE(nullptr, holder.PeekContents()) << c.name;
    EXPECT_EQ(c.width, SizeOf(holder.PeekContents()).Width()) << c.name;
    EXPECT_EQ(c.height, SizeOf(holder.PeekContents()).Height()) << c.name;
  }
  VekYPathSpecA none = ReadTestPath(ReadTestDir() + "/no-such.jpg");
  VekZObjContainer<VekEImageServer> holder;
  EXPECT_NE(0, VekE::Read(&holder, &none, nullptr, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0), 0,
                          VekEImageTypeDefine::PF_CHOOSE, 1, nullptr, nullptr,
                          VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 1, 0, -1, nullptr, nullptr));
  EXPECT_EQ(nullptr, holder.PeekContents());
}

// A platform file read by its extension: TIFF and JPEG inputs, and the host's reader as the
// last resort for a main image no input reads.
TEST_F(FacadeReadTest, PlatformFileByExtension) {
  TAVRIN_REQUIRE_NOTHING_MISSING(MissingJpegTools());
  TAVRIN_REQUIRE_TOOLS("tiffcp", "convert");
  const std::string jpeg = Jpeg("platform.JPG", 30, 20, "", 0);
  const std::string plainTiff = ReadTestDir() + "/platform-plain.tif";
  const std::string tiff = ReadTestDir() + "/platform.TIF";
  ASSERT_TRUE(ReadTestRun("convert '" + ReadTestPpm(36, 22) + "' -compress none '" + plainTiff + "'"));
  ASSERT_TRUE(ReadTestRun("tiffcp -c lzw '" + plainTiff + "' '" + tiff + "'"));
  const std::string raw = ReadTestDir() + "/platform.raw";
  ASSERT_TRUE(ReadTestRun("cp '" + jpeg + "' '" + raw + "'"));
  struct {
    std::string file;
    int64_t width;  // 0: no result
    int32_t readerCalls;
  } cases[] = {
      {jpeg, 30, 0},
      {tiff, 36, 0},  // the Canon raw TIFF test is off: the TIFF input reads it
      {raw, 0, 1},    // no Panasonic input: the main image goes to the host's reader
  };
  for (const auto& c : cases) {
    ReadTestReaderCalls = 0;
    tOSXFileSpec spec(c.file.c_str());
    std::unique_ptr<VekEImageServerTccb> read(
        VekE::Read(&spec, nullptr, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0), 0,
                   VekEImageTypeDefine::PF_CHOOSE, 1, nullptr, nullptr, 0));
    if (c.width == 0) {
      EXPECT_EQ(nullptr, read) << c.file;
    } else {
      ASSERT_NE(nullptr, read) << c.file;
      EXPECT_EQ(c.width, SizeOf(read.get()).Width()) << c.file;
    }
    EXPECT_EQ(c.readerCalls, ReadTestReaderCalls) << c.file;
  }
  // A cancelled read returns what the input gave, without the host's reader.
  ReadTestReaderCalls = 0;
  VekZProgress cancelled;
  cancelled.SetCancel(1);
  tOSXFileSpec rawSpec(raw.c_str());
  EXPECT_EQ(nullptr, VekE::Read(&rawSpec, nullptr, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0), 0,
                                VekEImageTypeDefine::PF_CHOOSE, 1, &cancelled, nullptr, 0));
  EXPECT_EQ(0, ReadTestReaderCalls);
  // A sub-image that no input reads goes nowhere either.
  EXPECT_EQ(nullptr, VekE::Read(&rawSpec, nullptr, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(1), 0,
                                VekEImageTypeDefine::PF_CHOOSE, 1, nullptr, nullptr, 0));
  EXPECT_EQ(0, ReadTestReaderCalls);
  EXPECT_EQ(nullptr, VekE::Read(static_cast<const void*>(nullptr), nullptr,
                                static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0), 0,
                                VekEImageTypeDefine::PF_CHOOSE, 1, nullptr, nullptr, 0));
}

// A TIFF name takes the Canon raw TIFF input only for a raw TIFF of the EOS-1D family with its
// handling on. The generated container's raw block holds no data that input can develop, so
// there the main image falls to the host's reader; with the handling off the TIFF input reads
// the file's first image and the host's reader is not asked.
TEST_F(FacadeReadTest, PlatformTiffNameTakesTheCanonRawTiffInputOnlyWhenEnabled) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string tif = ReadTestDir() + "/platform-eos1d.TIF";
  ASSERT_TRUE(ReadTestRun(InputGeneratorCommand("make_canon.py", tif, "--eos1d")));
  VekYPathSpecA path = ReadTestPath(tif);
  ASSERT_EQ(203, static_cast<int32_t>(VekE::CheckFileKind(path, 0)));
  tOSXFileSpec spec(tif.c_str());
  const auto read = [&] {
    return std::unique_ptr<VekEImageServerTccb>(VekE::Read(&spec, nullptr, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0),
                                                           0, VekEImageTypeDefine::PF_32, 1, nullptr, nullptr, 0));
  };
  VekE::SetEnableHandling(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  ReadTestReaderCalls = 0;
  EXPECT_EQ(nullptr, read());
  EXPECT_EQ(1, ReadTestReaderCalls);

  VekE::SetEnableHandlingVRWOnly();
  ReadTestReaderCalls = 0;
  std::unique_ptr<VekEImageServerTccb> plain = read();
  ASSERT_NE(nullptr, plain);
  EXPECT_GT(VekZRect(plain->GetImageValidRect()).Width(), 0);
  EXPECT_EQ(0, ReadTestReaderCalls);
}

// A platform file with a raw extension is developed by the older input of that extension with
// the caller's record, as a read by path without the develop graph develops it: its half-size
// factor and its method give the image, and a sub-image comes from the same input. With the
// kind's flag off the main image is left to the host's reader.
TEST_F(FacadeReadTest, PlatformRawFileDevelopsWithTheCallersRecord) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string vrw = ReadTestDir() + "/platform.VRW";
  ASSERT_TRUE(ReadTestRun(InputGeneratorCommand("make_vrw.py", vrw, "")));
  VekBRawReadParam linked;
  GraphLinkedStagesParam(&linked);
  VekBRawReadParam half = linked;
  half.SetHalfResolutionFact(2);
  VekBRawReadParam nearest = linked;
  nearest.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(10);
  struct {
    const char* name;
    const VekBRawReadParam* param;
    int32_t kind;
    int64_t width;  // 0: no result
    int32_t readerCalls;
  } cases[] = {
      {"linked stages", &linked, 0, 48, 0},
      {"half size", &half, 0, 24, 0},
      {"nearest neighbour", &nearest, 0, 48, 0},
      {"preview", &linked, 0x1000, 640, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadTestReaderCalls = 0;
    tOSXFileSpec spec(vrw.c_str());
    std::unique_ptr<VekEImageServerTccb> read(
        VekE::Read(&spec, c.param, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(c.kind), 0,
                   VekEImageTypeDefine::PF_32, 1, nullptr, nullptr, 0));
    EXPECT_EQ(c.readerCalls, ReadTestReaderCalls);
    if (c.width == 0) {
      EXPECT_EQ(nullptr, read);
      continue;
    }
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(c.width, VekZRect(read->GetImageValidRect()).Width());
    // The same record read by path gives the same pixels.
    VekYPathSpecA path = ReadTestPath(vrw);
    VekZObjContainer<VekEImageServer> byPath;
    ASSERT_EQ(0, VekE::Read(&byPath, &path, c.param, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(c.kind), 0,
                            VekEImageTypeDefine::PF_32, 1, nullptr, nullptr,
                            VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 0, -1, nullptr, nullptr));
    auto* other = static_cast<VekEImageServerTccb*>(byPath.PeekContents());
    const VekZRect valid(read->GetImageValidRect());
    ASSERT_TRUE(valid == VekZRect(other->GetImageValidRect()));
    EXPECT_TRUE(ReadTccb(read->GetTccb(), valid) == ReadTccb(other->GetTccb(), valid));
  }

  VekE::SetEnableHandlingJPEGOnly();
  ReadTestReaderCalls = 0;
  tOSXFileSpec spec(vrw.c_str());
  EXPECT_EQ(nullptr, std::unique_ptr<VekEImageServerTccb>(
                         VekE::Read(&spec, &linked, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0), 0,
                                    VekEImageTypeDefine::PF_32, 1, nullptr, nullptr, 0)));
  EXPECT_EQ(1, ReadTestReaderCalls);
}

// JPEG files decoded straight into a tiled buffer: only YCbCr frames, at full size, within a
// level of djpeg's decode.
TEST_F(FacadeReadTest, JpegFileIntoATiledBuffer) {
  TAVRIN_REQUIRE_NOTHING_MISSING(MissingJpegTools());
  for (const char* options : {"-grayscale", "-rgb"}) {
    const std::string file = Jpeg(std::string("direct") + options + ".jpg", 24, 16, options, 0);
    tOSXFileSpec spec(file.c_str());
    EXPECT_EQ(nullptr, VekE::ReadJpegFile(&spec)) << options;
  }
  const std::string file = Jpeg("direct.jpg", 48, 32, "-quality 95", 0);
  const std::string ppm = ReadTestDir() + "/direct-djpeg.ppm";
  ASSERT_TRUE(ReadTestRun("djpeg -nosmooth -outfile '" + ppm + "' '" + file + "'"));
  const std::vector<unsigned char> reference = tavrintest::ReadFileBytes(ppm);
  ASSERT_GT(reference.size(), 48u * 32u * 3u);
  const unsigned char* ref = reference.data() + reference.size() - 48 * 32 * 3;

  tOSXFileSpec spec(file.c_str());
  VekZTccb* tccb = VekE::ReadJpegFile(&spec);
  ASSERT_NE(nullptr, tccb);
  const std::vector<unsigned char> pixels = ServerEnvForTests::ReadTccb(tccb, _VEKZRECT{0, 0, 48, 32});
  VekEImageServer::DisposeTccbLocked(tccb);
  ASSERT_EQ(48u * 32u * 4u, pixels.size());
  int worst = 0;
  for (size_t i = 0; i < 48u * 32u; ++i)
    for (int c = 0; c < 3; ++c)  // blue, green, red against red, green, blue
      worst = std::max(worst, std::abs(int(pixels[i * 4 + c]) - int(ref[i * 3 + 2 - c])));
  EXPECT_LE(worst, 1);

  // Without the host's buffer callback nothing can be decoded into.
  VekE::SetInvokeFunctions(VekEInvokeFunctions());
  EXPECT_EQ(nullptr, VekE::ReadJpegFile(&spec));
  EXPECT_EQ(nullptr, VekE::ReadJpegFile(nullptr));
}

}  // namespace

namespace {

// The enable flag of each raw extension that reading a platform file knows.
struct FacadeExtensionRow {
  const char* ext;
  bool* flag;
  int32_t type;  // the input's object type
};
const FacadeExtensionRow kFacadeRawExtensions[] = {
    {"ORF", &VekE::m_bEnableORFHandling, 1610}, {"VRW", &VekE::m_bEnableVRWHandling, 1620},
    {"NEF", &VekE::m_bEnableNEFHandling, 1630}, {"MRW", &VekE::m_bEnableMRWHandling, 1640},
    {"RAF", &VekE::m_bEnableRAFHandling, 1650}, {"CRW", &VekE::m_bEnableCRWHandling, 1660},
    {"MEF", &VekE::m_bEnableMEFHandling, 1670}, {"SR2", &VekE::m_bEnableSR2Handling, 1730},
    {"ARW", &VekE::m_bEnableARWHandling, 1740}, {"X3F", &VekE::m_bEnableX3FHandling, 1750},
    {"MOS", &VekE::m_bEnableMOSHandling, 1760}, {"RAW", &VekE::m_bEnablePanaRAWHandling, 1710},
};

// The object type of the input the name makes (0: none) and, for a raw input, the half-size
// factor of the record it holds (0 otherwise).
std::pair<int32_t, int32_t> FacadeInputOfName(const std::string& file, const VekBRawReadParam* param) {
  tOSXFileSpec spec(file.c_str());
  std::unique_ptr<VekEImageServerInput> input(VekEFacadeNewInputByExtension(&spec, param));
  if (!input) return {0, 0};
  VekBRawReadParam held;
  auto* raw = dynamic_cast<VekEImageServerInputRawDevelop*>(input.get());
  const int32_t factor = raw != nullptr && raw->GetDevelopParam(&held) == 0 ? held.m_HalfResolutionFact : 0;
  return {input->GetObjectType(), factor};
}

}  // namespace

// Every row of the extension table: each raw extension (either letter case) makes its own
// input only while its own format is enabled and hands it the caller's record; "RAW" only for
// a file the Panasonic container reads; TIFF names take the Canon raw TIFF input (without the
// record) only for an EOS-1D raw TIFF with that handling on; JPEG and PSD names always make
// their inputs; other names none.
TEST_F(FacadeReadTest, EveryExtensionRowMakesItsInput) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  TAVRIN_REQUIRE_TOOLS("cjpeg", "convert");
  const std::string panasonic = tavrintest::TestDataPath("raw/rw2-panasonic-dmc-lx3-stripped.rw2");
  TAVRIN_REQUIRE_FILE(panasonic);
  const std::string dir = ReadTestDir() + "/extensions";
  mkdir(dir.c_str(), 0755);
  const std::string jpeg = Jpeg("rows.jpg", 16, 8, "", 0);
  ASSERT_FALSE(jpeg.empty());
  const std::string eos1d = dir + "/eos1d.TIF";
  ASSERT_TRUE(ReadTestRun(InputGeneratorCommand("make_canon.py", eos1d, "--eos1d")));
  const std::string plainTiff = dir + "/plain.tif";
  ASSERT_TRUE(ReadTestRun("convert '" + ReadTestPpm(12, 6) + "' -compress none '" + plainTiff + "'"));
  // A raw name's input is made by the name alone: the same bytes under every name.
  const auto named = [&](const std::string& name, const std::string& from) {
    const std::string file = dir + "/" + name;
    EXPECT_TRUE(ReadTestRun("cp '" + from + "' '" + file + "'"));
    return file;
  };
  VekBRawReadParam param;
  param.SetHalfResolutionFact(4);

  // Each raw name in both letter cases.
  std::vector<std::vector<std::string>> rawFiles;
  for (const FacadeExtensionRow& row : kFacadeRawExtensions) {
    const bool rawName = std::string(row.ext) == "RAW";
    std::string lower(row.ext);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    rawFiles.push_back({named(std::string("file.") + row.ext, rawName ? panasonic : jpeg),
                        named("file." + lower, rawName ? panasonic : jpeg)});
  }
  VekE::SetEnableHandling(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (const FacadeExtensionRow& on : kFacadeRawExtensions) {
    SCOPED_TRACE(on.ext);
    *on.flag = true;
    for (size_t r = 0; r < rawFiles.size(); ++r) {
      const FacadeExtensionRow& row = kFacadeRawExtensions[r];
      const std::pair<int32_t, int32_t> expected = &row == &on ? std::make_pair(row.type, 4) : std::make_pair(0, 0);
      for (const std::string& file : rawFiles[r]) EXPECT_EQ(expected, FacadeInputOfName(file, &param)) << file;
    }
    *on.flag = false;
  }
  // Without a record the raw input keeps its own (factor 1).
  VekE::m_bEnableORFHandling = true;
  EXPECT_EQ(std::make_pair(1610, 1), FacadeInputOfName(named("norecord.ORF", jpeg), nullptr));
  // "RAW" of a file that is no Panasonic file makes nothing, even when enabled.
  VekE::m_bEnablePanaRAWHandling = true;
  EXPECT_EQ(std::make_pair(0, 0), FacadeInputOfName(named("other.RAW", jpeg), &param));

  // TIFF, JPEG and PSD names, with the Canon raw TIFF handling off and on.
  for (const bool crt : {false, true}) {
    SCOPED_TRACE(crt ? "Canon raw TIFF on" : "Canon raw TIFF off");
    VekE::m_bEnableCRTHandling = crt;
    const struct {
      std::string file;
      std::pair<int32_t, int32_t> input;
    } rows[] = {
        {eos1d, crt ? std::make_pair(1690, 1) : std::make_pair(1110, 0)},
        {named("eos1d.tiff", eos1d), crt ? std::make_pair(1690, 1) : std::make_pair(1110, 0)},
        {plainTiff, {1110, 0}},
        {named("plain.TIFF", plainTiff), {1110, 0}},
        {named("photo.JPG", jpeg), {1210, 0}},
        {named("photo.jpeg", jpeg), {1210, 0}},
        {named("photo.Jpe", jpeg), {1210, 0}},
        {named("photo.JFIF", jpeg), {1210, 0}},
        {named("layers.psd", jpeg), {1300, 0}},
        {named("photo.png", jpeg), {0, 0}},
        {named("photo", jpeg), {0, 0}},
        {named("photo.JPG.bak", jpeg), {0, 0}},
    };
    for (const auto& r : rows) EXPECT_EQ(r.input, FacadeInputOfName(r.file, &param)) << r.file;
  }
  EXPECT_EQ(nullptr, VekEFacadeNewInputByExtension(nullptr, &param));
}

// Preview pyramids of a plain JPEG: the levels of factors 1 to 8 (the JPEG input has no
// factor 16, which ends the levels), a ".THM" file beside it as one more level, and a mode
// without a main image refused.
TEST_F(FacadeReadTest, ReadPreviewBuildsThePyramidOfAJpeg) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string file = Jpeg("pyramid.jpg", 2400, 1600, "-quality 90", 0);
  ASSERT_FALSE(file.empty());
  const VekZTiffExifTypeDefine::_ORIENTATION upright = static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1);
  VekYPathSpecA path = ReadTestPath(file);
  VekZObjContainer<VekEBSPreview> preview;
  ASSERT_EQ(0, VekE::ReadPreview(&preview, &path, 0x001F0000, nullptr, 0, upright, 0,
                                 VekZObjContainer<VekZcmsTransform>(), -1.0, -1.0));
  ASSERT_NE(nullptr, preview.PeekContents());
  ASSERT_EQ(4, preview.PeekContents()->GetPyramidCount());
  for (int32_t i = 0; i < 4; ++i) {
    VekEImageServer* level = preview.PeekContents()->GetImageServerPtr(i);
    ASSERT_NE(nullptr, level);
    EXPECT_EQ(double(1 << i), level->GetMappingToOrgResolution().GetFactor()) << i;
  }
  EXPECT_EQ(VekZRect(0, 0, 2400, 1600), preview.PeekContents()->GetImageRect());

  VekZObjContainer<VekEBSPreview> refused;
  EXPECT_EQ(-1, VekE::ReadPreview(&refused, &path, 0x00000003, nullptr, 0, upright, 0,
                                  VekZObjContainer<VekZcmsTransform>(), -1.0, -1.0));
  EXPECT_EQ(nullptr, refused.PeekContents());

  // A thumbnail file beside the image adds a level after the main image.
  ASSERT_FALSE(Jpeg("pyramid.thm", 160, 120, "", 0).empty());
  VekYPathSpecA again = ReadTestPath(file);
  VekZObjContainer<VekEBSPreview> withThumbnail;
  ASSERT_EQ(0, VekE::ReadPreview(&withThumbnail, &again, 0x00010001, nullptr, 0, upright, 0,
                                 VekZObjContainer<VekZcmsTransform>(), -1.0, -1.0));
  ASSERT_EQ(2, withThumbnail.PeekContents()->GetPyramidCount());
  EXPECT_EQ(15.0, withThumbnail.PeekContents()->GetImageServerPtr(1)->GetMappingToOrgResolution().GetFactor());
}
