// The Bayer input base: the formats it opens with, the raw information it fills from the
// file's container, and the scan-max rule with the develop-gain correction of the maximum.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "InputTestSupport.h"
#include "VekEISInputBayerBase.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZFile.h"
#include "VekZTiffExifDNG.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// A Bayer input over any storage: 16 x 8 samples of value x + 16 y. Its develop gain and
// its maximum status can be set before the open.
class TestBayerInputForTests : public VekEISInputBayerBase {
 public:
  ~TestBayerInputForTests() override { CloseFile(); }
  int32_t GetObjectType() const override { return 2400; }
  VekEImageServerInput* NewMySelf() const override { return new TestBayerInputForTests(); }
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* rect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override {
    const int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, rect, minimum, maximum, info);
    if (st != 0) return st;
    *rect = VekZRect(0, 0, 16, 8);
    if (m_Gain > 0) {
      VekERawInfo* raw = info->GetRawInfo();
      if (raw == nullptr) return -1;
      raw->m_DevelopGain = m_Gain;
    }
    return 0;
  }
  int16_t GetLineInternal(VekZStorage*, void* dst, _PIXEL_FORMAT, const VekZRect&, const VekZRect& seq,
                          const _VEKZPIXEL64&, const _VEKZPIXEL64&, int32_t line) override {
    uint16_t* out = static_cast<uint16_t*>(dst);
    for (int32_t x = seq.left; x < seq.right; ++x) *out++ = static_cast<uint16_t>(x + 16 * line);
    return 0;
  }
  int16_t CloseInternal() override { return 0; }
  int32_t GetPixelMaxValueStatus(double* factor) const override {
    if (m_Status < 0) return VekEISInputBayerBase::GetPixelMaxValueStatus(factor);
    if (factor != nullptr) *factor = m_Factor;
    return m_Status;
  }

  double m_Gain = -1;
  int32_t m_Status = -1;
  double m_Factor = 1.0;
};

class BayerBaseTest : public InputEnvForTests {
 protected:
  unsigned char m_Junk[64] = {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'};
  VekZStorageMemBrowse m_JunkStorage{m_Junk, sizeof(m_Junk)};
};

TEST_F(BayerBaseTest, RequestedFormats) {
  const struct {
    int32_t requested;
    int16_t status;
    int32_t format;
  } rows[] = {{-2, 0, 17}, {16, 0, 16}, {17, 0, 17}, {48, 0, 48}, {24, -1, -1}, {32, -1, -1}, {47, -1, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.requested);
    TestBayerInputForTests input;
    EXPECT_EQ(row.status, input.Open(&m_JunkStorage, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(row.requested)));
    EXPECT_EQ(row.format, input.GetPixelFormat());
    if (row.status != 0) continue;
    EXPECT_EQ(4095, input.GetPixelMaxValue().g);
    EXPECT_EQ(0, input.GetPixelMinValue().b);
    EXPECT_FALSE(input.IsOverheadPartialGet());
    EXPECT_TRUE(input.CanFastResponsePartialGet());
    EXPECT_EQ(0, input.GetAspectType());
  }
}

TEST_F(BayerBaseTest, UnreadableContainerStillOpensWithDefaultRawInformation) {
  TestBayerInputForTests input;
  ASSERT_EQ(0, input.Open(&m_JunkStorage, VekEImageTypeDefine::PF_CHOOSE));
  const VekERawInfo* raw = input.GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(nullptr, raw);
  EXPECT_EQ(1, raw->m_bSensitivityValid);
  EXPECT_EQ(1.5, raw->m_SensitivityFactor1);
  EXPECT_EQ(1.2, raw->m_SensitivityFactor2);
  EXPECT_EQ(1.0, raw->m_Sensitivity);
  EXPECT_EQ(0, raw->m_bDevelopColorSpaceValid);
  EXPECT_EQ(-1, raw->m_DevelopColorSpace);
  EXPECT_EQ(-1, raw->m_UserCommentState);
  EXPECT_EQ(0, raw->m_bDevelopGainValid);
  // The record's pixel layout stays the prototype's: the container was not read.
  EXPECT_EQ(-2, input.GetImageInfoPtr()->GetPixelFormatII());
}

TEST_F(BayerBaseTest, RawInformationFromRealContainers) {
  // ISO speed and colour space as exiftool reports them for these files. The cut ARW file
  // ends inside its container: the read fails, the record does not get the container, but
  // the raw information still comes from what was read.
  const struct {
    const char* file;
    double sensitivity;
    int32_t colorSpace;
    bool containerGiven;
  } rows[] = {
      {"arw-sony-zv-e10-truncated.arw", 1.0, 0, false},
      {"cr2-canon-eos-350d-stripped.cr2", 4.0, 0, true},
  };
  const std::string dir = InputRawTestDataDir();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    TAVRIN_REQUIRE_FILE(dir + "/" + row.file);
    std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(dir + "/" + row.file);
    ASSERT_FALSE(bytes.empty());
    VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TestBayerInputForTests input;
    ASSERT_EQ(0, input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE));
    const VekEImageInfo* info = input.GetImageInfoPtr();
    EXPECT_EQ(row.containerGiven ? 17 : -2, info->GetPixelFormatII());
    EXPECT_EQ(row.containerGiven, info->GetConstTiffExif() != nullptr);
    const VekERawInfo* raw = info->GetRawInfo();
    ASSERT_NE(nullptr, raw);
    EXPECT_DOUBLE_EQ(row.sensitivity, raw->m_Sensitivity);
    EXPECT_EQ(1, raw->m_bDevelopColorSpaceValid);
    EXPECT_EQ(row.colorSpace, raw->m_DevelopColorSpace);
  }
}

TEST_F(BayerBaseTest, MakeUpRawInfoRefusesNullArguments) {
  VekERawInfo raw;
  VekZTiffExif exif;
  EXPECT_EQ(-1, VekEISInputBayerBase::MakeUpRawInfo(nullptr, &exif));
  EXPECT_EQ(-1, VekEISInputBayerBase::MakeUpRawInfo(&raw, nullptr));
  EXPECT_EQ(0, raw.m_bSensitivityValid);
}

TEST_F(BayerBaseTest, DevelopGainDecidesTheScanAndLowersTheMaximum) {
  const struct {
    double gain;
    uint8_t scan;
    uint16_t maximum;
    double storedGain;
  } rows[] = {
      {1.0, 0, 4095, 1.0},
      {1.001, 0, 4095, 1.001},
      {1.0011, 1, 4094, 1.0011 * ((1.0 / 1.0011 + 2.0) / 3.0)},
      {2.0, 1, 3481, 1.7},
      {4.0, 1, 3481, 3.4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.gain);
    TestBayerInputForTests input;
    input.m_Gain = row.gain;
    ASSERT_EQ(0, input.Open(&m_JunkStorage, VekEImageTypeDefine::PF_CHOOSE));
    double factor = 0;
    EXPECT_EQ(row.scan, input.IsNeedScanMax(&factor));
    EXPECT_EQ(1.0, factor);
    for (uint16_t channel : {input.GetPixelMaxValue().b, input.GetPixelMaxValue().g, input.GetPixelMaxValue().r,
                             input.GetPixelMaxValue().a})
      EXPECT_EQ(row.maximum, channel);
    const VekERawInfo* raw = input.GetImageInfoPtr()->GetRawInfo();
    ASSERT_NE(nullptr, raw);
    EXPECT_NEAR(row.storedGain, raw->m_DevelopGain, 1e-12);
    EXPECT_EQ(row.scan, raw->m_bDevelopGainValid);
  }
}

// What an open leaves in the record, for comparing two opens.
struct OpenedRecordForTests {
  int32_t pixelFormat = 0, orientation = 0, rawOrientation = 0, colorSpace = 0;
  std::vector<uint8_t> exif;  // the container's written bytes; empty without one
  bool raw = false;
  double sensitivity = 0, gain = 0;
  uint8_t gainValid = 0, colorSpaceValid = 0;
  int32_t developColorSpace = 0;
  uint16_t maximum[4] = {0, 0, 0, 0};
  bool operator==(const OpenedRecordForTests&) const = default;
};

OpenedRecordForTests OpenedRecordOf(VekEImageServer& input) {
  OpenedRecordForTests r;
  VekEImageInfo* info = input.GetImageInfoPtr();
  if (info == nullptr) return r;
  r.pixelFormat = info->GetPixelFormatII();
  r.orientation = info->GetOrientation();
  r.rawOrientation = info->GetRawOrientation();
  r.colorSpace = info->GetColorSpace();
  if (VekZTiffExif* exif = info->GetTiffExif()) {
    VekZBuffer<uint8_t> bytes;
    if (exif->Write(&bytes) == 0) r.exif.assign(bytes.GetPtr(), bytes.GetPtr() + bytes.GetCount());
  }
  if (const VekERawInfo* raw = info->GetRawInfo()) {
    r.raw = true;
    r.sensitivity = raw->m_Sensitivity;
    r.gain = raw->m_DevelopGain;
    r.gainValid = raw->m_bDevelopGainValid;
    r.colorSpaceValid = raw->m_bDevelopColorSpaceValid;
    r.developColorSpace = raw->m_DevelopColorSpace;
  }
  const _VEKZPIXEL64 m = input.GetPixelMaxValue();
  r.maximum[0] = m.b, r.maximum[1] = m.g, r.maximum[2] = m.r, r.maximum[3] = m.a;
  return r;
}

// The opener's record becomes the input's own (VekEImageServer::s_bAdoptOpenedRecord) or is
// copied to it and deleted: the same record either way, for real containers, a junk file, and
// develop gains that leave the maximum or lower it (a second record made by the correction).
TEST_F(BayerBaseTest, TheAdoptedRecordIsTheCopiedOne) {
  struct Case {
    std::string file;  // empty: the junk storage
    double gain;
  };
  std::vector<Case> cases = {{"", -1}, {"", 1.0}, {"", 2.0}};
  const std::string dir = InputRawTestDataDir();
  for (const char* name : {"arw-sony-zv-e10-truncated.arw", "cr2-canon-eos-350d-stripped.cr2"}) {
    TAVRIN_REQUIRE_FILE(dir + "/" + name);
    cases.push_back({dir + "/" + name, -1});
    cases.push_back({dir + "/" + name, 4.0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " gain " + std::to_string(c.gain));
    const std::vector<unsigned char> bytes =
        c.file.empty() ? std::vector<unsigned char>(m_Junk, m_Junk + sizeof(m_Junk)) : tavrintest::ReadFileBytes(c.file);
    ASSERT_FALSE(bytes.empty());
    OpenedRecordForTests records[2];
    for (const bool adopt : {false, true}) {
      VekEImageServer::s_bAdoptOpenedRecord.store(adopt);
      VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
      TestBayerInputForTests input;
      input.m_Gain = c.gain;
      const int16_t opened = input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE);
      VekEImageServer::s_bAdoptOpenedRecord.store(true);
      ASSERT_EQ(0, opened);
      records[adopt] = OpenedRecordOf(input);
      EXPECT_TRUE(records[adopt].raw);
      // Closed and opened again, the input holds the same record once more.
      ASSERT_EQ(0, input.Close());
      VekZStorageMemBrowse again(bytes.data(), static_cast<uint32_t>(bytes.size()));
      VekEImageServer::s_bAdoptOpenedRecord.store(adopt);
      const int16_t reopened = input.Open(&again, VekEImageTypeDefine::PF_CHOOSE);
      VekEImageServer::s_bAdoptOpenedRecord.store(true);
      ASSERT_EQ(0, reopened);
      EXPECT_TRUE(OpenedRecordOf(input) == records[adopt]) << "reopened, adopt " << adopt;
    }
    EXPECT_TRUE(records[1] == records[0]);
  }
}

TEST_F(BayerBaseTest, MaximumStatusOfTheReader) {
  const struct {
    int32_t status;
    double factor;
    uint8_t scan;
    double reported;
  } rows[] = {{0, 3.0, 0, 1.0}, {1, 3.0, 1, 3.0}, {1, 1.25, 1, 1.25}};
  for (const auto& row : rows) {
    TestBayerInputForTests input;
    input.m_Status = row.status;
    input.m_Factor = row.factor;
    input.m_Gain = 4.0;  // not consulted for statuses 0 and 1
    ASSERT_EQ(0, input.Open(&m_JunkStorage, VekEImageTypeDefine::PF_CHOOSE));
    double factor = 0;
    EXPECT_EQ(row.scan, input.IsNeedScanMax(&factor));
    EXPECT_EQ(row.reported, factor);
    EXPECT_EQ(4095, input.GetPixelMaxValue().r);
    // The flag and factor outlive Close.
    input.Close();
    EXPECT_EQ(row.scan, input.IsNeedScanMax(nullptr));
  }
}

TEST_F(BayerBaseTest, DefaultMaximumStatusIsTwo) {
  TestBayerInputForTests input;
  double factor = 0;
  EXPECT_EQ(2, input.GetPixelMaxValueStatus(&factor));
  EXPECT_EQ(1.0, factor);
  EXPECT_EQ(1, input.IsNeedScanMax(nullptr));  // before any open
}

TEST_F(BayerBaseTest, LinesComeThroughTheStorageInput) {
  TestBayerInputForTests input;
  ASSERT_EQ(0, input.Open(&m_JunkStorage, VekEImageTypeDefine::PF_CHOOSE));
  const VekZRect rect(3, 2, 7, 4);
  ASSERT_EQ(0, input.OpenSequentialRead(&rect, nullptr));
  uint16_t line[4];
  ASSERT_EQ(0, input.GetLine(line));
  EXPECT_EQ(3 + 32, line[0]);
  EXPECT_EQ(6 + 32, line[3]);
  EXPECT_EQ(0, input.CloseSequentialRead());
}

// The container bytes of an input's own container after its open; empty without one.
std::vector<uint8_t> OpenedContainerBytes(const VekEISInputBayerBase& input) {
  VekZTiffExif* exif = input.GetTiffExifPtr();
  VekZBuffer<uint8_t> bytes;
  if (exif == nullptr || exif->Write(&bytes) != 0) return {};
  return std::vector<uint8_t>(bytes.GetPtr(), bytes.GetPtr() + bytes.GetCount());
}

// A container read from a file is lent to the Bayer opens of its thread
// (VekEISInputBayerBase::ReadContainerLend): an open takes it only for the same file read
// from the same place into a container of the same class with the customisation off, while
// the lend lives, on the lending thread, with the switch on; nested lends give the innermost.
// The lend here claims one DNG's file but holds another DNG's container, so that the opened
// container shows which was taken.
TEST_F(BayerBaseTest, ALentContainerIsTakenOnlyForTheFileItWasReadFrom) {
  const std::string dir = InputRawTestDataDir();
  const std::string nameA = dir + "/dng-canon-eos-350d-stripped.dng", nameB = dir + "/dng-apple-iphone-12-pro-stripped.dng";
  TAVRIN_REQUIRE_FILE(nameA);
  TAVRIN_REQUIRE_FILE(nameB);
  const std::vector<unsigned char> bytesA = tavrintest::ReadFileBytes(nameA), bytesB = tavrintest::ReadFileBytes(nameB);
  ASSERT_FALSE(bytesA.empty());
  ASSERT_FALSE(bytesB.empty());
  char folder[] = "/tmp/tavrin_bayer_lend_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string fileA = std::string(folder) + "/a.dng", copyOfA = std::string(folder) + "/copy.dng";
  ASSERT_TRUE(tavrintest::WriteFileBytes(fileA, bytesA));
  ASSERT_TRUE(tavrintest::WriteFileBytes(copyOfA, bytesA));
  auto fileStorage = [](const std::string& file) {
    auto storage = std::make_unique<VekZStorageFile>(VekZFileSpecify4html(tOSXFileSpec(file.c_str())));
    EXPECT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READ));
    return storage;
  };
  VekZStorageMemBrowse memoryB(const_cast<unsigned char*>(bytesB.data()), static_cast<uint32_t>(bytesB.size()));
  VekZTiffExifDNG lent;
  ASSERT_EQ(0, lent.Read(&memoryB));
  VekZTiffExifDNG customised(lent);
  customised.SetCustomize(1);

  // What the plain reads give: a DNG input's container of A, of B, and a plain one of A.
  auto open = [&](VekZStorage* storage, bool dngContainer) {
    TestBayerInputForTests input;
    if (dngContainer) {
      const VekZTiffExifDNG prototype;
      input.SetTiffExif(&prototype);
    } else {
      const VekZTiffExif prototype;
      input.SetTiffExif(&prototype);
    }
    EXPECT_EQ(0, input.Open(storage, VekEImageTypeDefine::PF_CHOOSE));
    return OpenedContainerBytes(input);
  };
  auto openFile = [&](const std::string& file, bool dngContainer) { return open(fileStorage(file).get(), dngContainer); };
  VekZStorageMemBrowse againB(const_cast<unsigned char*>(bytesB.data()), static_cast<uint32_t>(bytesB.size()));
  const std::vector<uint8_t> ofA = openFile(fileA, true), ofB = open(&againB, true), plainOfA = openFile(fileA, false);
  ASSERT_FALSE(ofA.empty());
  ASSERT_FALSE(ofB.empty());
  ASSERT_FALSE(plainOfA.empty());
  ASSERT_TRUE(ofA != ofB);

  VekZStorageMemBrowse memoryA(const_cast<unsigned char*>(bytesA.data()), static_cast<uint32_t>(bytesA.size()));
  const struct {
    const char* name;
    const VekZTiffExifDNG* container;
    int32_t start;      // where the lent read began
    bool on;            // the switch
    std::string opened; // the file the input opens; empty: A's bytes in memory
    bool dngInput;      // the input's container class is the DNG one
    bool taken;
  } rows[] = {
      {"the same file from the same place", &lent, 0, true, fileA, true, true},
      {"the switch off", &lent, 0, false, fileA, true, false},
      {"the same bytes in another file", &lent, 0, true, copyOfA, true, false},
      {"the same bytes in memory", &lent, 0, true, "", true, false},
      {"a read that began elsewhere", &lent, 8, true, fileA, true, false},
      {"an input of the plain container", &lent, 0, true, fileA, false, false},
      {"a customised container", &customised, 0, true, fileA, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<VekZStorageFile> from = fileStorage(fileA);
    VekEISInputBayerBase::s_bTakeLentContainer.store(row.on);
    std::vector<uint8_t> got;
    {
      const VekEISInputBayerBase::ReadContainerLend lend(*row.container, 0, from.get(), row.start);
      got = row.opened.empty() ? open(&memoryA, row.dngInput) : openFile(row.opened, row.dngInput);
    }
    VekEISInputBayerBase::s_bTakeLentContainer.store(true);
    EXPECT_TRUE(got == (row.taken ? ofB : row.dngInput ? ofA : plainOfA));
  }

  {
    // The file grown since the lent read: its length tells it apart.
    const std::string grown = std::string(folder) + "/grown.dng";
    ASSERT_TRUE(tavrintest::WriteFileBytes(grown, bytesA));
    std::unique_ptr<VekZStorageFile> before = fileStorage(grown);
    const VekEISInputBayerBase::ReadContainerLend lend(lent, 0, before.get(), 0);
    before->Close();
    std::vector<unsigned char> longer = bytesA;
    longer.resize(bytesA.size() + 16, 0);
    ASSERT_TRUE(tavrintest::WriteFileBytes(grown, longer));
    EXPECT_TRUE(openFile(grown, true) == ofA);
  }

  std::unique_ptr<VekZStorageFile> from = fileStorage(fileA);
  {
    const VekEISInputBayerBase::ReadContainerLend outer(lent, 0, from.get(), 0);
    {
      // The innermost lend is asked: this one's file is another.
      std::unique_ptr<VekZStorageFile> other = fileStorage(copyOfA);
      const VekEISInputBayerBase::ReadContainerLend inner(lent, 0, other.get(), 0);
      EXPECT_TRUE(openFile(fileA, true) == ofA);
      EXPECT_TRUE(openFile(copyOfA, true) == ofB);
    }
    EXPECT_TRUE(openFile(fileA, true) == ofB);
    // Another thread has no lend.
    std::vector<uint8_t> elsewhere;
    std::thread([&] { elsewhere = openFile(fileA, true); }).join();
    EXPECT_TRUE(elsewhere == ofA);
    EXPECT_EQ(&outer, VekEISInputBayerBase::ReadContainerLend::Current());
  }
  EXPECT_EQ(nullptr, VekEISInputBayerBase::ReadContainerLend::Current());
  EXPECT_TRUE(openFile(fileA, true) == ofA);

  // A lent failure is the open's failure: the record gets no container, as when the read fails.
  {
    const VekEISInputBayerBase::ReadContainerLend failed(lent, -1, from.get(), 0);
    TestBayerInputForTests input;
    const VekZTiffExifDNG prototype;
    input.SetTiffExif(&prototype);
    std::unique_ptr<VekZStorageFile> storage = fileStorage(fileA);
    ASSERT_EQ(0, input.Open(storage.get(), VekEImageTypeDefine::PF_CHOOSE));
    EXPECT_EQ(nullptr, input.GetImageInfoPtr()->GetConstTiffExif());
    EXPECT_EQ(-2, input.GetImageInfoPtr()->GetPixelFormatII());
  }
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
