// The first develop chain end to end: a synthetic 12-bit DNG (white 4095) through the DNG
// input, the tone stage, the bilinear demosaic and the back end (16-bit RGBA) into the TIFF
// writer. The file is tiffcmp-equal to a numpy model of the chain
// (develop_chain_model.py), and with unit gains its interior agrees with dcraw's bilinear
// development of the same DNG within one 12-bit step. A DNG whose tiles the input cannot
// read stops the chain at its open with a status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISDevelopNonlinear.h"
#include "VekEISInputBayerDNG.h"
#include "VekEImageOutputTiff.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "WriterTestSupport.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

constexpr const char* kChainPython = "/usr/bin/python3";

std::string ChainModelScript() {
  return std::string(TAVRIN_SOURCE_DIR) + "/VekE/VEKE_Libraries/rawdevelop/tests/develop_chain_model.py";
}

// The chain over one DNG file's bytes, built in reading order.
struct DevelopChainForTests {
  std::vector<unsigned char> bytes;
  std::unique_ptr<VekZStorageMemory> storage;
  VekEISInputBayerDNG input;
  VekEISDevelopNonlinear tone;
  VekEISDevelopDemosaicBL bilinear;
  VekEImageServerFilterBackEnd backEnd;

  ~DevelopChainForTests() { input.Close(); }

  // Opens the input and links the stages; the first failing status.
  int16_t Build(const std::string& path, double gainR, double gainB) {
    bytes = tavrintest::ReadFileBytes(path);
    if (bytes.empty()) return -9999;
    storage = std::make_unique<VekZStorageMemory>(bytes.data(), static_cast<uint32_t>(bytes.size()));
    int16_t st = input.Open(storage.get(), VekEImageTypeDefine::PF_CHOOSE);
    if (st != 0) return st;
    if ((st = tone.SetSrc(&input)) != 0) return st;
    if ((st = tone.Set(0.0, 0.0, 0.0, gainR, gainB, 1.0, 0, nullptr)) != 0) return st;
    if ((st = bilinear.SetSrc(&tone)) != 0) return st;
    // The chain stays in camera colours: no profile is taken over from the input's record.
    backEnd.SetAutoProfileBySrc(0);
    if ((st = backEnd.SetSrc(&bilinear)) != 0) return st;
    if ((st = backEnd.SetPixelFormat(VekEImageTypeDefine::PF_64)) != 0) return st;
    return backEnd.SetPixelMaxValue(_VEKZPIXEL64{65535, 65535, 65535, 65535});
  }
};

class DevelopChainTest : public WriterEnvForTests {
 protected:
  void SetUp() override {
    WriterEnvForTests::SetUp();
    VekEHostServices::SetTiffExifPrototype(&m_ExifPrototype);
    TAVRIN_REQUIRE_TOOLS(kChainPython);
    char pattern[] = "/tmp/veke-develop-chain-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Dir = made;
  }
  void TearDown() override {
    if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir);
    VekEHostServices::SetTiffExifPrototype(nullptr);
    WriterEnvForTests::TearDown();
  }

  // A DNG of the generator: 12-bit samples, white 4095, the given colour pattern.
  std::string MakeDng(const std::string& name, int32_t w, int32_t h, const std::string& cfa) {
    const std::string path = m_Dir + "/" + name + ".dng";
    int status = -1;
    const std::string out = Run(std::string(kChainPython) + " -S '" + TAVRIN_SOURCE_DIR +
                                    "/tools/fixtures/make_dng.py' --out '" + path + "' --bits 12 --white 4095 --width " +
                                    std::to_string(w) + " --height " + std::to_string(h) + " --cfa " + cfa + " 2>&1",
                                &status);
    EXPECT_EQ(0, status) << out;
    return status == 0 ? path : std::string();
  }

  // The chain's TIFF of a DNG: 16 bits a sample, as the writer makes it for a 64-bit source.
  int16_t DevelopToTiff(const std::string& dng, double gainR, double gainB, const std::string& tiff) {
    DevelopChainForTests chain;
    int16_t st = chain.Build(dng, gainR, gainB);
    if (st != 0) return st;
    VekEImageOutputTiff writer;
    writer.SetSrc(&chain.backEnd);
    writer.SetPixelFormat(-2);
    writer.SetTagOutputMethod(VekEImageTypeDefine::TOM_NONE);
    writer.SetThumbnailMode(0, 160, 120);
    VekZStorageMemoryWrite storage;
    if ((st = writer.Open(&storage)) != 0) return st;
    st = writer.DoOutput(nullptr, nullptr);
    writer.Close();
    if (st != 0) return st;
    std::vector<uint8_t> bytes(static_cast<size_t>(storage.GetLength()));
    int32_t count = storage.GetLength();
    storage.SetMarker(0, STORAGE_FROM_BEGIN);
    if (count > 0) storage.Read(bytes.data(), &count);
    tavrintest::WriteFileBytes(tiff, bytes);
    return 0;
  }

  VekZTiffExif m_ExifPrototype;
  std::string m_Dir;
};

// Every colour phase, with gains that move red and blue apart from green and a size whose
// odd edges reach the window's fill on both sides.
TEST_F(DevelopChainTest, TiffEqualsTheNumpyModel) {
  TAVRIN_REQUIRE_TOOLS("tiffcmp");
  const struct {
    const char* cfa;
    double gainR, gainB;
  } cases[] = {{"0,1,1,2", 1.0, 1.0}, {"0,1,1,2", 1.5, 2.0}, {"1,0,2,1", 2.0, 1.5},
               {"1,2,0,1", 1.5, 2.0}, {"2,1,1,0", 1.25, 1.75}};
  int32_t k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cfa) + " gains " + std::to_string(c.gainR) + "/" + std::to_string(c.gainB));
    const int32_t w = 37, h = 29;
    const std::string dng = MakeDng("model" + std::to_string(k), w, h, c.cfa);
    ASSERT_FALSE(dng.empty());
    const std::string ours = m_Dir + "/ours" + std::to_string(k) + ".tif";
    const std::string model = m_Dir + "/model" + std::to_string(k) + ".tif";
    ++k;
    ASSERT_EQ(0, DevelopToTiff(dng, c.gainR, c.gainB, ours));
    int status = -1;
    std::string out = Run(std::string(kChainPython) + " '" + ChainModelScript() + "' model --out '" + model +
                              "' --width " + std::to_string(w) + " --height " + std::to_string(h) + " --cfa " + c.cfa +
                               " --gain-r " + std::to_string(c.gainR) + " --gain-b " + std::to_string(c.gainB) +
                              " --datetime-of '" + ours + "' 2>&1",
                          &status);
    ASSERT_EQ(0, status) << out;
    // tiffcmp reports a tag found in one file only but still exits with 0: it must say nothing.
    out = Run("tiffcmp '" + ours + "' '" + model + "' 2>&1", &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ("", out);
  }
}

// dcraw's bilinear development in camera colours with unit multipliers and no black: the
// interior pixels agree within one step of 12 bits.
TEST_F(DevelopChainTest, InteriorAgreesWithDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  for (const char* cfa : {"0,1,1,2", "2,1,1,0"}) {
    SCOPED_TRACE(cfa);
    const std::string name = std::string("dcraw") + cfa[0];
    const std::string dng = MakeDng(name, 64, 48, cfa);
    ASSERT_FALSE(dng.empty());
    const std::string ours = m_Dir + "/" + name + "-ours.tif";
    const std::string theirs = m_Dir + "/" + name + "-dcraw.tif";
    ASSERT_EQ(0, DevelopToTiff(dng, 1.0, 1.0, ours));
    int status = -1;
    std::string out =
        Run("dcraw -c -q 0 -o 0 -4 -r 1 1 1 1 -k 0 -S 4095 -T '" + dng + "' > '" + theirs + "' 2>&1", &status);
    ASSERT_EQ(0, status) << out;
    out = Run(std::string(kChainPython) + " '" + ChainModelScript() + "' compare '" + ours + "' '" + theirs + "' 2>&1",
              &status);
    EXPECT_EQ(0, status) << out;
    RecordProperty(std::string("worst_") + cfa[0], out);
  }
}

// The shared data's real tiled DNG holds 12-bit lossless-JPEG tiles, a layout the DNG
// input's table does not take (compressed tiles at 16 bits per sample only): the chain stops
// at the input's open with its status, and nothing downstream opens.
TEST_F(DevelopChainTest, UnreadableTilesStopTheChainAtItsOpen) {
  const std::string path = InputRawTestDataDir() + "/dng-blackmagic-pocket-4k-ljpeg-real.dng";
  TAVRIN_REQUIRE_FILE(path);
  DevelopChainForTests chain;
  EXPECT_EQ(-1, chain.Build(path, 1.0, 1.0));
  const std::string tiff = m_Dir + "/real.tif";
  EXPECT_EQ(-1, DevelopToTiff(path, 1.0, 1.0, tiff));
  EXPECT_FALSE(std::filesystem::exists(tiff));
}

}  // namespace
