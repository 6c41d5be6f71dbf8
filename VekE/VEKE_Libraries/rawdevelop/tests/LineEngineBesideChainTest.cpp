// The line develop engine (VekFDevelop, the older raw develop) beside the develop chain on the
// files our raw inputs read: VRW files in their three data forms, the camera's two DNG forms
// and a 12-bit DNG of make_dng.py. A raw line callback serves the mosaic the VRW or DNG input
// delivers to the engine in its BL configuration (bilinear fill, no sharpening, no noise
// reduction, no matrix, no clipping, output gamma 1) with black 0 and the white level the input
// reports (the maker note's level for the VRW files; 4095 for the DNGs, whose input brings the
// file's range to 12 bits: the camera's DNG forms have 16-bit samples without a white level,
// so 65535); its 64-bit pixels
//   - equal the numpy model of that configuration (engine_model.py "bl") everywhere;
//   - agree inside the picture within 3 steps of 12 bits with the chain input -> tone stage at
//     unit gains -> bilinear demosaic -> back end (format 64);
//   - for the DNGs, agree inside the picture with dcraw's bilinear development in camera
//     colours (-q 0 -o 0 -4 -r 1 1 1 1 -k 0 -S <the file's white>): within 2 steps of 12 bits,
//     3 where the input's 12 bits dropped the low four bits of 16-bit samples (dcraw keeps
//     them: up to one step more).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "InputTestSupport.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISDevelopNonlinear.h"
#include "VekEISInputBayerDNG.h"
#include "VekEISInputBayerVRW.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekZStorageMemory.h"

namespace {

enum class Reader { kVrw, kDng };

struct EngineFileCase {
  const char* name;
  const char* generator;  // of tools/fixtures
  const char* arguments;
  Reader reader;
  int32_t dcrawWhite;  // the file's white level for dcraw -S; 0: not a file dcraw reads
  double dcrawSteps;   // the largest difference from dcraw allowed, in steps of 12 bits
};

const EngineFileCase kFiles[] = {
    {"vrw-plain", "make_vrw.py", "--raw plain --width 96 --height 64", Reader::kVrw, 0, 0},
    {"vrw-packed", "make_vrw.py", "--raw packed --width 96 --height 64 --rows-per-strip 5", Reader::kVrw, 0, 0},
    {"vrw-coded", "make_vrw.py", "--raw coded --width 96 --height 64", Reader::kVrw, 0, 0},
    {"dng-private", "make_vrw.py", "--dng private --width 96 --height 64", Reader::kDng, 65535, 3.0},
    {"dng-exif", "make_vrw.py", "--dng exif --width 96 --height 64", Reader::kDng, 65535, 3.0},
    {"dng-12bit", "make_dng.py", "--bits 12 --white 4095 --width 96 --height 64 --cfa 0,1,1,2 --seed 79",
     Reader::kDng, 4095, 2.0},
};

// One file read through its input, and the develop chain behind that input.
struct InputAndChain {
  std::vector<unsigned char> bytes;
  std::unique_ptr<VekZStorageMemory> storage;
  std::unique_ptr<VekEImageServerInput> input;
  VekEISDevelopNonlinear tone;
  VekEISDevelopDemosaicBL bilinear;
  VekEImageServerFilterBackEnd backEnd;

  ~InputAndChain() {
    if (input) input->Close();
  }

  // Opens the input over the file's bytes: its status.
  int16_t OpenInput(const std::string& path, Reader reader) {
    bytes = tavrintest::ReadFileBytes(path);
    if (bytes.empty()) return -9999;
    storage = std::make_unique<VekZStorageMemory>(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (reader == Reader::kVrw)
      input = std::make_unique<VekEISInputBayerVRW>();
    else
      input = std::make_unique<VekEISInputBayerDNG>();
    return input->Open(storage.get(), VekEImageTypeDefine::PF_CHOOSE);
  }

  // The input's mosaic over its image rectangle, one word a sample; empty on a failure.
  std::vector<uint16_t> Mosaic() {
    const VekZRect rect = input->GetImageRect();
    std::vector<uint16_t> out(static_cast<size_t>(rect.Area()));
    if (input->GetPixelBytes() != 2 || input->OpenSequentialRead(&rect, nullptr) != 0) return {};
    for (int32_t y = 0; y < rect.Height(); ++y)
      if (input->GetLine(&out[static_cast<size_t>(y) * rect.Width()]) != 0) out.clear();
    input->CloseSequentialRead();
    return out;
  }

  // input -> tone stage at unit gains -> bilinear demosaic -> back end in format 64; the pixels
  // over the back end's image rectangle, empty with *status on a failure.
  std::vector<_VEKZPIXEL64> Develop(int16_t* status) {
    std::vector<_VEKZPIXEL64> out;
    int16_t& st = *status;
    if ((st = tone.SetSrc(input.get())) != 0) return out;
    if ((st = tone.Set(0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0, nullptr)) != 0) return out;
    if ((st = bilinear.SetSrc(&tone)) != 0) return out;
    // Camera colours: no profile is taken over from the input's record.
    backEnd.SetAutoProfileBySrc(0);
    if ((st = backEnd.SetSrc(&bilinear)) != 0) return out;
    if ((st = backEnd.SetPixelFormat(VekEImageTypeDefine::PF_64)) != 0) return out;
    if ((st = backEnd.SetPixelMaxValue(_VEKZPIXEL64{65535, 65535, 65535, 65535})) != 0) return out;
    const VekZRect rect = backEnd.GetImageRect();
    out.resize(static_cast<size_t>(rect.Area()));
    if ((st = backEnd.OpenSequentialRead(&rect, nullptr)) != 0) return {};
    for (int32_t y = 0; y < rect.Height() && st == 0; ++y)
      st = backEnd.GetLine(&out[static_cast<size_t>(y) * rect.Width()]);
    const int16_t closed = backEnd.CloseSequentialRead();
    if (st == 0) st = closed;
    if (st != 0) out.clear();
    return out;
  }
};

// The largest difference of two w x h 64-bit images over the pixels `border` or more inside,
// in steps of 12 bits.
double WorstInside(const std::vector<_VEKZPIXEL64>& a, const _VEKZPIXEL64* b, int32_t w, int32_t h, int32_t border) {
  double worst = 0;
  for (int32_t y = border; y + border < h; ++y)
    for (int32_t x = border; x + border < w; ++x) {
      const _VEKZPIXEL64& p = a[static_cast<size_t>(y) * w + x];
      const _VEKZPIXEL64& q = b[static_cast<size_t>(y) * w + x];
      for (const int32_t d : {p.r - q.r, p.g - q.g, p.b - q.b})
        worst = std::max(worst, std::abs(d) * 4095.0 / 65535.0);
    }
  return worst;
}

class LineEngineBesideChain : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
    // make_vrw.py makes the files' preview images with cjpeg.
    TAVRIN_REQUIRE_TOOLS("cjpeg");
    if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("no python3 with numpy for the engine model");
    m_Dir = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/line_engine_chain_XXXXXX");
    ASSERT_FALSE(m_Dir.empty());
  }

  std::string Make(const EngineFileCase& c) {
    const std::string path = m_Dir + "/" + c.name + (c.reader == Reader::kVrw ? ".VRW" : ".dng");
    bool ok = false;
    const std::string out = tavrintest::CommandOutput(InputGeneratorCommand(c.generator, path, c.arguments) + " 2>&1", &ok);
    EXPECT_TRUE(ok) << out;
    return ok ? path : std::string();
  }

  std::string m_Dir;
};

TEST_F(LineEngineBesideChain, BLConfigurationOnTheInputsFiles) {
  const bool haveDcraw = tavrintest::MissingTool({"dcraw"}).empty();
  bool dcrawLeftOut = false;
  enginetest::EngineModel model("beside_chain");
  struct Developed {
    const EngineFileCase* file;
    int32_t w, h;
    size_t job;
    std::vector<_VEKZPIXEL64> engine;
  };
  std::vector<Developed> developed;
  for (const EngineFileCase& c : kFiles) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty());
    InputAndChain chain;
    ASSERT_EQ(0, chain.OpenInput(path, c.reader));
    // What the input delivers: samples up to one white level for all colours, red at the top
    // left.
    const _VEKZPIXEL64 maximum = chain.input->GetPixelMaxValue();
    const int32_t white = maximum.g;
    EXPECT_EQ(white, maximum.r);
    EXPECT_EQ(white, maximum.b);
    if (c.reader == Reader::kDng) {
      EXPECT_EQ(4095, white);
    }
    ASSERT_GT(white, 0);
    const VekZRect rect = chain.input->GetImageRect();
    ASSERT_EQ(0, rect.left % 2);
    ASSERT_EQ(0, rect.top % 2);
    const int32_t w = rect.Width(), h = rect.Height();
    enginetest::RawSource src;
    src.width = w;
    src.height = h;
    src.samples = chain.Mosaic();
    ASSERT_EQ(static_cast<size_t>(w) * h, src.samples.size());
    EXPECT_LE(*std::max_element(src.samples.begin(), src.samples.end()), 4095);

    _VekFDevelopParam p;
    enginetest::ConfigureBL(&p, white);
    int16_t status = 0;
    const std::vector<_VEKZPIXEL64> ours = enginetest::Develop64(src, w, h, p, &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(h, src.next) << "the engine read every raw line once";

    const std::vector<_VEKZPIXEL64> newer = chain.Develop(&status);
    ASSERT_EQ(0, status);
    const VekZRect outRect = chain.backEnd.GetImageRect();
    ASSERT_EQ(w, outRect.Width());
    ASSERT_EQ(h, outRect.Height());
    const double worstChain = WorstInside(ours, newer.data(), w, h, 2);
    EXPECT_LE(worstChain, 3.0) << "against the develop chain";
    std::printf("%s: BL engine against the develop chain: worst %.2f steps of 12 bits\n", c.name, worstChain);

    if (c.dcrawWhite > 0) {
      tavrintest::Pnm16 rgb;
      if (!haveDcraw) {
        dcrawLeftOut = true;  // said once the other checks have run
      } else {
        ASSERT_TRUE(tavrintest::ReadPnm16FromCommand("dcraw -c -q 0 -o 0 -4 -r 1 1 1 1 -k 0 -S " + std::to_string(c.dcrawWhite) + " '" +
                                                     path + "'",
                                                 &rgb));
        ASSERT_EQ(3, rgb.channels);
        ASSERT_EQ(w, rgb.width);
        ASSERT_EQ(h, rgb.height);
        std::vector<_VEKZPIXEL64> theirs(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < theirs.size(); ++i)
          theirs[i] = {rgb.samples[i * 3 + 2], rgb.samples[i * 3 + 1], rgb.samples[i * 3], 65535};
        const double worstDcraw = WorstInside(ours, theirs.data(), w, h, 2);
        EXPECT_LE(worstDcraw, c.dcrawSteps) << "against dcraw";
        std::printf("%s: BL engine against dcraw: worst %.2f steps of 12 bits\n", c.name, worstDcraw);
      }
    }
    const size_t job = model.Add("bl:" + std::to_string(white), w, h, 1, src.samples.data(), src.samples.size() * 2);
    developed.push_back({&c, w, h, job, ours});
  }
  ASSERT_TRUE(model.Run());
  for (const Developed& d : developed) {
    SCOPED_TRACE(d.file->name);
    const std::vector<uint16_t> want = model.Result(d.job);
    ASSERT_EQ(want.size(), d.engine.size() * 4);
    EXPECT_EQ(0, std::memcmp(want.data(), d.engine.data(), want.size() * 2)) << "the BL engine differs from its model";
  }
  if (dcrawLeftOut) TAVRIN_SKIP_OR_FAIL("dcraw (package dcraw): the DNG files were not judged against it");
}

}  // namespace
