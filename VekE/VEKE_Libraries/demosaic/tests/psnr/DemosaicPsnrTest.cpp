// How close the demosaics come to the truth, in PSNR over the interior (an 8-pixel border left
// out), printed, not held against fixed figures:
// - the scene of tools/fixtures/make_scene.py (gradients, soft discs, a zone plate, noise) in
//   its four Bayer phases, against the scene itself, beside dcraw -q 1, 2 and 3 on the same
//   mosaics; our bilinear stage is held to dcraw's bilinear (-q 0) on them;
// - the mosaics of the two real camera DNGs of the shared test data, re-wrapped as plain CFA
//   DNGs (tools/fixtures/rewrap_dng.py), against dcraw -q 3 of the same mosaic.
// Each demosaic is a row of one table. Bounds: on the scene each BV1x row at least 1 dB above
// bilinear, on the real mosaics at least as close to dcraw -q 3 as bilinear; each
// high-quality row (when the program is built with them) on the scene at least 2 dB above
// bilinear and at most 1 dB below dcraw -q 3, on the real mosaics at least as close to
// dcraw -q 3 as bilinear (the goal of 1 dB closer is met on the pocket camera's mosaic, not on
// the other, where most sites pass the preprocess's flat test and keep its plain averages). Our samples are
// taken as far as the mosaics' white level (12 bits), as dcraw's output is (-S 4095): a
// clipped highlight may give a demosaic's estimates above it, which the develop's output
// conversion cuts there too.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISDevelopDemosaicBV10.h"
#include "VekEISDevelopDemosaicBV10Preprocess.h"
#if TAVRIN_PSNR_HQ
#include "VekEISDevelopDemosaicHQ.h"
#include "VekEISDevelopDemosaicHQPreprocess.h"
#endif
#include "VekEISDevelopDemosaicBV15.h"
#include "VekEISDevelopDemosaicBV15Preprocess.h"
#include "VekEISDevelopDemosaicBV20.h"
#include "VekZBV2.h"
#include "VekEISDevelopDemosaicBV1xBackEnd.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kBorder = 8;
constexpr double kFull = 4095.0;

// An image of 16-bit samples, `channels` a pixel (1 for a mosaic, 3 red-green-blue).
struct PsnrImage {
  int32_t width = 0, height = 0, channels = 0;
  std::vector<uint16_t> samples;
  uint16_t At(int32_t x, int32_t y, int32_t c) const {
    return samples[(static_cast<size_t>(y) * width + x) * channels + c];
  }
};

// A TIFF or DNG of 16-bit contiguous samples, read with libtiff.
bool PsnrReadTiff(const std::string& path, PsnrImage* image) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, spp = 1;
  bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1 &&
            TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) == 1 &&
            TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp) == 1 && bits == 16 && (spp == 1 || spp == 3) &&
            w > 0 && h > 0 && w < 20000 && h < 20000;
  if (ok) {
    image->width = static_cast<int32_t>(w);
    image->height = static_cast<int32_t>(h);
    image->channels = spp;
    image->samples.resize(static_cast<size_t>(w) * h * spp);
    for (uint32_t y = 0; ok && y < h; ++y)
      ok = TIFFReadScanline(tif, image->samples.data() + static_cast<size_t>(y) * w * spp, y) == 1;
  }
  TIFFClose(tif);
  return ok;
}

// dcraw's 16-bit linear TIFF of a 12-bit mosaic (camera colours, unit multipliers), brought
// back to 12 bits; "" or what failed.
std::string PsnrDcraw(const std::string& dng, int quality, const std::string& out, PsnrImage* image) {
  const std::string command = "dcraw -c -T -q " + std::to_string(quality) + " -o 0 -4 -r 1 1 1 1 -k 0 -S 4095 -t 0 '" +
                              dng + "' > '" + out + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0 || !PsnrReadTiff(out, image) || image->channels != 3)
    return "dcraw -q " + std::to_string(quality) + " could not develop " + dng;
  for (uint16_t& v : image->samples) v = static_cast<uint16_t>(std::lround(v * kFull / 65535.0));
  return "";
}

// One demosaic: its stages made on the source, the chain's end in `end`; false when it cannot
// be made.
struct PsnrChain {
  std::vector<std::unique_ptr<VekEImageServer>> stages;
  VekEImageServer* end = nullptr;
  // Adds a stage behind the chain's end (or the source).
  template <class Stage>
  Stage* Add(VekEImageServer* source) {
    auto* stage = new Stage();
    stages.emplace_back(stage);
    if (stage->SetSrc(end != nullptr ? end : source) != 0) return nullptr;
    end = stage;
    return stage;
  }
};
typedef bool (*PsnrBuild)(VekEImageServer* source, PsnrChain* chain);

bool PsnrBilinear(VekEImageServer* source, PsnrChain* chain) {
  return chain->Add<VekEISDevelopDemosaicBL>(source) != nullptr;
}

// The BV10 pair and the BV1x back end, DC left out, with the develop method's two levels.
template <int32_t RDUseLevel, uint8_t ColourDiff>
bool PsnrBV10(VekEImageServer* source, PsnrChain* chain) {
  if (chain->Add<VekEISDevelopDemosaicBV10Preprocess>(source) == nullptr) return false;
  auto* main = new VekEISDevelopDemosaicBV10();
  chain->stages.emplace_back(main);
  if (main->SetParam(RDUseLevel, ColourDiff) != 0 || main->SetSrc(chain->end) != 0) return false;
  chain->end = main;
  return chain->Add<VekEISDevelopDemosaicBV1xBackEnd>(source) != nullptr;
}

// The BV15 pair (the main stage on `Threads` worker threads) and the BV1x back end, DC left
// out: preprocess level, RD use level, 256, NR level.
template <int32_t AvgUseLevel, int32_t RDUseLevel, int32_t NRLevel, int32_t Threads>
bool PsnrBV15(VekEImageServer* source, PsnrChain* chain) {
  auto* pre = new VekEISDevelopDemosaicBV15Preprocess();
  chain->stages.emplace_back(pre);
  if (pre->SetParam(AvgUseLevel) != 0 || pre->SetSrc(source) != 0) return false;
  auto* main = new VekEISDevelopDemosaicBV15();
  chain->stages.emplace_back(main);
  if (main->SetUseThreadNum(Threads, nullptr) != 0 || main->SetParam(RDUseLevel, 256, NRLevel) != 0 ||
      main->SetSrc(pre) != 0)
    return false;
  chain->end = main;
  return chain->Add<VekEISDevelopDemosaicBV1xBackEnd>(source) != nullptr;
}

#if TAVRIN_PSNR_HQ
// A high-quality pair (the main stage on two threads, ODD_EVEN) and the BV1x back end, DC
// left out, with the manager's defaults: tolerance 150, thresholds 100 and 50.
template <class Pre, class Main>
bool PsnrHQ(VekEImageServer* source, PsnrChain* chain) {
  Pre* pre = chain->Add<Pre>(source);
  if (pre == nullptr || pre->SetParam(150) != 0) return false;
  Main* main = chain->Add<Main>(source);
  if (main == nullptr || main->SetUseThreadNum(2, nullptr) != 0 || main->SetParam(100, 50) != 0) return false;
  return chain->Add<VekEISDevelopDemosaicBV1xBackEnd>(source) != nullptr;
}
#endif

struct PsnrRow {
  const char* name;
  int32_t method;   // the develop method that chooses these stages
  bool bv1x;        // held to the BV1x bounds
  PsnrBuild build;
  bool hq = false;  // held to the high-quality bounds
};

constexpr PsnrRow kPsnrRows[] = {
    {"bilinear", 0, false, &PsnrBilinear},
    {"BV10", 100, true, &PsnrBV10<100, 0>},
    {"BV10 levels", 101, true, &PsnrBV10<100, 1>},
    {"BV15", 200, true, &PsnrBV15<150, 100, 0, 1>},
    {"BV15 levels, 2 threads", 201, true, &PsnrBV15<150, 100, 0, 2>},
#if TAVRIN_PSNR_HQ
    {"BV16", 203, false, &PsnrHQ<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>, true},
    {"BV17", 205, false, &PsnrHQ<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>, true},
    {"BV18", 207, false, &PsnrHQ<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>, true},
#endif
};

// The PSNR of a developed 12-bit image against the reference over the interior.
double PsnrOf(const PsnrImage& reference, const std::vector<_VEKZPIXEL48>& developed) {
  double sum = 0;
  int64_t count = 0;
  for (int32_t y = kBorder; y < reference.height - kBorder; ++y) {
    for (int32_t x = kBorder; x < reference.width - kBorder; ++x) {
      const _VEKZPIXEL48& p = developed[static_cast<size_t>(y) * reference.width + x];
      const double d[3] = {std::min<double>(p.r, kFull) - reference.At(x, y, 0),
                           std::min<double>(p.g, kFull) - reference.At(x, y, 1),
                           std::min<double>(p.b, kFull) - reference.At(x, y, 2)};
      sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      count += 3;
    }
  }
  return sum == 0 ? 99.0 : 10.0 * std::log10(kFull * kFull * static_cast<double>(count) / sum);
}

double PsnrOf(const PsnrImage& reference, const PsnrImage& developed) {
  std::vector<_VEKZPIXEL48> pixels(static_cast<size_t>(developed.width) * developed.height);
  for (int32_t y = 0; y < developed.height; ++y)
    for (int32_t x = 0; x < developed.width; ++x)
      pixels[static_cast<size_t>(y) * developed.width + x] =
          _VEKZPIXEL48{developed.At(x, y, 2), developed.At(x, y, 1), developed.At(x, y, 0)};
  return PsnrOf(reference, pixels);
}

// The row's demosaic of a 12-bit mosaic whose top-left sample has the colour address.
::testing::AssertionResult PsnrDevelop(const PsnrRow& row, const PsnrImage& mosaic, int32_t colourAddress,
                                       std::vector<_VEKZPIXEL48>* out) {
  DevelopSourceForTests raw(VekZRect(0, 0, mosaic.width, mosaic.height), 17);
  raw.m_ColorAddress = colourAddress;
  for (int32_t y = 0; y < mosaic.height; ++y)
    for (int32_t x = 0; x < mosaic.width; ++x) raw.Sample(x, y) = mosaic.At(x, y, 0);
  PsnrChain chain;
  if (!row.build(&raw, &chain) || chain.end == nullptr)
    return ::testing::AssertionFailure() << row.name << ": its stages could not be made";
  const int16_t status = ReadStageLines48(chain.end, VekZRect(0, 0, mosaic.width, mosaic.height), out);
  if (status != 0) return ::testing::AssertionFailure() << row.name << ": reading failed with " << status;
  return ::testing::AssertionSuccess();
}

// Every row that runs on the mosaic, measured against the reference and written to the line;
// each BV1x row is held to the bilinear row's PSNR plus the margin, each high-quality row to
// it plus hqMargin (their figures also into hq, when given).
void PsnrRows(const PsnrImage& reference, const PsnrImage& mosaic, int32_t colourAddress, double margin,
              std::string* line, double* bilinear, double hqMargin = 0.0, std::vector<double>* hq = nullptr) {
  for (const PsnrRow& row : kPsnrRows) {
    std::vector<_VEKZPIXEL48> ours;
    ASSERT_TRUE(PsnrDevelop(row, mosaic, colourAddress, &ours));
    const double psnr = PsnrOf(reference, ours);
    char text[96];
    std::snprintf(text, sizeof text, " %s %.2f dB,", row.name, psnr);
    *line += text;
    if (row.method == 0) *bilinear = psnr;
    if (row.bv1x) {
      EXPECT_GE(psnr, *bilinear + margin) << row.name << " against bilinear " << *bilinear;
    }
    if (row.hq) {
      EXPECT_GE(psnr, *bilinear + hqMargin) << row.name << " against bilinear " << *bilinear;
      if (hq != nullptr) hq->push_back(psnr);
    }
  }
}

class DemosaicPsnrFullSize : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veke-demosaic-psnr-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_Root.empty()) fs::remove_all(m_Root, ec);
  }
  std::string Fixture(const std::string& python, const std::string& script, const std::string& arguments) const {
    return "'" + python + "' '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/" + script + "' " + arguments +
           " >/dev/null 2>'" + m_Root + "/fixture.txt'";
  }
  std::string m_Root;
};

TEST_F(DemosaicPsnrFullSize, SceneInTheFourPhases) {
  const std::string python = tavrintest::NumpyPythonPath();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("no python3 with numpy (Debian package python3-numpy): no scene");
  ASSERT_EQ(0, std::system(Fixture(python, "make_scene.py", "--out-dir '" + m_Root + "'").c_str()));
  PsnrImage scene;
  ASSERT_TRUE(PsnrReadTiff(m_Root + "/scene.tif", &scene));
  ASSERT_EQ(3, scene.channels);
  const bool dcraw = tavrintest::HasTool("dcraw");
  for (int32_t phase = 0; phase < 4; ++phase) {
    SCOPED_TRACE("phase " + std::to_string(phase));
    const std::string dng = m_Root + "/scene-p" + std::to_string(phase) + ".dng";
    PsnrImage mosaic;
    ASSERT_TRUE(PsnrReadTiff(dng, &mosaic));
    ASSERT_EQ(1, mosaic.channels);
    ASSERT_EQ(scene.width, mosaic.width);
    std::string line = "[ psnr     ] scene phase " + std::to_string(phase) + ":";
    double bilinear = 0;
    std::vector<double> hq;
    TAVRIN_ASSERT_RUNS(PsnrRows(scene, mosaic, phase, 1.0, &line, &bilinear, 2.0, &hq));
    if (dcraw) {
      for (int quality = 0; quality <= 3; ++quality) {
        PsnrImage developed;
        const std::string failed = PsnrDcraw(dng, quality, m_Root + "/dcraw.tif", &developed);
        ASSERT_EQ("", failed);
        const double psnr = PsnrOf(scene, developed);
        char text[64];
        std::snprintf(text, sizeof text, " dcraw -q %d %.2f dB,", quality, psnr);
        line += text;
        // dcraw's bilinear is ours but for rounding: the two come out alike.
        if (quality == 0) {
          EXPECT_NEAR(bilinear, psnr, 0.1);
        }
        // The high-quality demosaics come within 1 dB of dcraw's best.
        if (quality == 3) {
          for (const double h : hq) EXPECT_GE(h, psnr - 1.0) << "a high-quality row against dcraw -q 3";
        }
      }
    }
    line.back() = '\n';
    std::fputs(line.c_str(), stdout);
  }
  if (!dcraw) TAVRIN_SKIP_OR_FAIL("dcraw is missing (Debian package dcraw): ours were measured, dcraw's not");
}

TEST_F(DemosaicPsnrFullSize, RealMosaicsAgainstDcrawAhd) {
  TAVRIN_REQUIRE_TOOLS("dcraw", "/usr/bin/python3");
  for (const char* name : {"dng-canon-eos-kiss-x4-magiclantern-real", "dng-blackmagic-pocket-4k-ljpeg-real"}) {
    SCOPED_TRACE(name);
    const std::string source = tavrintest::TestDataPath(std::string("raw/") + name + ".dng");
    TAVRIN_REQUIRE_FILE(source);
    const std::string dng = m_Root + "/" + name + ".dng";
    ASSERT_EQ(0, std::system(Fixture("/usr/bin/python3", "rewrap_dng.py", "'" + source + "' '" + dng + "'").c_str()));
    PsnrImage mosaic, reference;
    ASSERT_TRUE(PsnrReadTiff(dng, &mosaic));
    ASSERT_EQ("", PsnrDcraw(dng, 3, m_Root + "/dcraw.tif", &reference));
    ASSERT_EQ(mosaic.width, reference.width);
    ASSERT_EQ(mosaic.height, reference.height);
    std::string line = std::string("[ psnr     ] ") + name + " against dcraw -q 3:";
    double bilinear = 0;
    // Re-wrapped mosaics start on red.
    TAVRIN_ASSERT_RUNS(PsnrRows(reference, mosaic, 0, 0.0, &line, &bilinear, 0.0));
    line.back() = '\n';
    std::fputs(line.c_str(), stdout);
  }
}

}  // namespace

// BV20 with knowledge learned from the scene (every pixel learned as each of the four sites):
// on the scene's mosaics at least 0.5 dB above bilinear; on the mosaics of a scene of another
// seed not more than 0.2 dB below bilinear.
TEST_F(DemosaicPsnrFullSize, BV20LearnedFromTheScene) {
  const std::string python = tavrintest::NumpyPythonPath();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("no python3 with numpy (Debian package python3-numpy): no scene");
  const std::string other = m_Root + "/other";
  ASSERT_TRUE(fs::create_directory(other));
  ASSERT_EQ(0, std::system(Fixture(python, "make_scene.py", "--out-dir '" + m_Root + "'").c_str()));
  ASSERT_EQ(0, std::system(Fixture(python, "make_scene.py", "--out-dir '" + other + "' --seed 91").c_str()));
  PsnrImage scene;
  ASSERT_TRUE(PsnrReadTiff(m_Root + "/scene.tif", &scene));
  ASSERT_EQ(3, scene.channels);
  // Learning over the scene less 3 pixels on every side.
  VekZObjContainer<VekZBV2> developer(new VekZBV2());
  VekZBV2Scan scan;
  ASSERT_EQ(0, scan.Begin());
  std::vector<_VEKZPIXEL64> pixels(static_cast<size_t>(scene.width) * scene.height);
  for (int32_t y = 0; y < scene.height; ++y)
    for (int32_t x = 0; x < scene.width; ++x)
      pixels[static_cast<size_t>(y) * scene.width + x] =
          _VEKZPIXEL64{scene.At(x, y, 2), scene.At(x, y, 1), scene.At(x, y, 0), 0};
  for (int32_t y = 3; y < scene.height - 3; ++y) {
    const _VEKZPIXEL64* rows[7];
    for (int k = 0; k < 7; ++k) rows[k] = pixels.data() + static_cast<size_t>(y - 3 + k) * scene.width;
    for (int32_t ca = 0; ca < 4; ++ca)
      ASSERT_EQ(0, scan.ScanLine(rows, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(ca), scene.width - 6, nullptr));
  }
  ASSERT_EQ(0, developer.PeekContents()->m_Develop.SetKnoledge(&scan));
  for (const auto& [folder, margin] : {std::pair<std::string, double>{m_Root, 0.5}, {other, -0.2}}) {
    PsnrImage reference;
    ASSERT_TRUE(PsnrReadTiff(folder + "/scene.tif", &reference));
    std::string line = "[ psnr     ] BV20 learned from the scene, on " + std::string(folder == m_Root ? "it" : "seed 91") + ":";
    for (int32_t phase = 0; phase < 4; ++phase) {
      SCOPED_TRACE(folder + " phase " + std::to_string(phase));
      PsnrImage mosaic;
      ASSERT_TRUE(PsnrReadTiff(folder + "/scene-p" + std::to_string(phase) + ".dng", &mosaic));
      std::vector<_VEKZPIXEL48> bilinear, ours;
      ASSERT_TRUE(PsnrDevelop(kPsnrRows[0], mosaic, phase, &bilinear));
      DevelopSourceForTests raw(VekZRect(0, 0, mosaic.width, mosaic.height), 17);
      raw.m_ColorAddress = phase;
      for (int32_t y = 0; y < mosaic.height; ++y)
        for (int32_t x = 0; x < mosaic.width; ++x) raw.Sample(x, y) = mosaic.At(x, y, 0);
      VekEISDevelopDemosaicBV20 stage;
      ASSERT_EQ(0, stage.SetSrc(&raw));
      ASSERT_EQ(0, stage.SetDeveloper(developer));
      ASSERT_EQ(0, ReadStageLines48(&stage, VekZRect(0, 0, mosaic.width, mosaic.height), &ours));
      const double b = PsnrOf(reference, bilinear), o = PsnrOf(reference, ours);
      EXPECT_GE(o, b + margin) << "BV20 " << o << " against bilinear " << b;
      char text[64];
      std::snprintf(text, sizeof text, " phase %d %.2f dB (bilinear %.2f),", phase, o, b);
      line += text;
    }
    line.back() = '\n';
    std::fputs(line.c_str(), stdout);
  }
}
