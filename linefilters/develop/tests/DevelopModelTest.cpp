// Every stage of the demosaic group against the numpy model of tests/model, byte for byte, on
// the test mosaics: random samples, flat, hard edges, a zone plate and lines of 1 to 6 pixels.
#include <cmath>

#include <gtest/gtest.h>

#include "DevelopTestSupport.h"

namespace {

using developtest::Chain;
using developtest::Model;
using developtest::Mosaic;

const char* const kChains[] = {
    "nn",
    "rddir",
    "rddir+bl",
    "rddir+rd:0:0",
    "rddir+rd:100:0",
    "rddir+rd:100000:0",
    "rddir+rd:0:1",
    "rddir+rd:100:1",
    "rddir+rd:100000:1",
    "bv0dir:0",
    "bv0dir:150",
    "bv0dir:0+bv0:200:0",
    "bv0dir:150+bv0:200:0",
    "bv0dir:0+bv0:200:8",
    "bv0dir:150+bv0:200:8",
    "bv0dir:150+bv0:0:8",
    "rddir+rd:100:0+refine",
    "rddir+rd:100:0+refine+refine",
    "bv0dir:150+bv0:200:0+refine",
    "rddir+rd:100:0+nr:0:15:15",
    "rddir+rd:100:0+nr:1:15:15",
    "rddir+rd:100:0+nr:2:15:15",
    "rddir+rd:100:0+nr:3:15:15",
    "rddir+rd:100:0+nr:1:15:2147483647",
    "rddir+rd:100:0+nr:2:15:2147483647",
    "rddir+rd:100:0+nr:3:15:2147483647",
    "rddir+nr:1:15:15",
    "rddir+nr:2:15:15",
    "rddir+nr:3:15:15",
    "bv0dir:150+nr:1:15:15",
    "bv0dir:150+bv0:200:0+nr:3:15:15",
    "rddir+nr:3:15:2147483647",
};

// Colour lines for the chroma clean-up: the mosaic's samples in three (or four) words, shifted
// against each other so that neighbours differ in colour as well as in level.
std::vector<uint16_t> ColourLines(const Mosaic& m, int32_t words) {
  std::vector<uint16_t> out;
  for (int32_t y = 0; y < m.height; ++y)
    for (int32_t x = 0; x < m.width; ++x) {
      out.push_back(static_cast<uint16_t>(m.At(x, y) * 16));
      out.push_back(static_cast<uint16_t>(m.At((x + 1) % m.width, y) * 15));
      out.push_back(static_cast<uint16_t>(m.At(x, (y + 1) % m.height) * 16 + 7));
      if (words == 4) out.push_back(static_cast<uint16_t>(x * 100 + y));
    }
  return out;
}

// Where two outputs first differ, as text.
std::string FirstDifference(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want,
                            int32_t width, int32_t pixelBytes) {
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      const size_t pixel = i / pixelBytes;
      return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + ") byte " +
             std::to_string(i % pixelBytes) + ": " + std::to_string(got[i]) + " against " + std::to_string(want[i]);
    }
  return "";
}

TEST(DevelopModel, EveryChainMatchesTheModelOnEveryMosaic) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is absent (Debian package python3-numpy)");
  Model model("chains");
  struct Job {
    std::string chain;
    const Mosaic* mosaic;
    std::vector<unsigned char> got;
    int32_t pixelBytes;
    size_t index;
  };
  const std::vector<Mosaic> mosaics = developtest::TestMosaics();
  std::vector<Job> jobs;
  for (const Mosaic& m : mosaics) {
    const std::vector<_VEKZPIXEL48> raw = developtest::RawLines(m);
    for (const char* c : kChains) {
      Chain chain(c, m.width, m.height);
      int16_t status = 0;
      std::vector<unsigned char> got = chain.Run(raw.data(), &status);
      ASSERT_EQ(0, status) << c << " on " << m.name;
      const size_t index = model.Add(c, m.width, m.height, raw.data(), raw.size() * sizeof raw[0]);
      jobs.push_back({c, &m, std::move(got), 14, index});
    }
    for (int32_t words : {3, 4}) {
      const std::vector<uint16_t> lines = ColourLines(m, words);
      const char* c = words == 3 ? "cc" : "cc64";
      Chain chain(c, m.width, m.height);
      int16_t status = 0;
      std::vector<unsigned char> got = chain.Run(lines.data(), &status);
      ASSERT_EQ(0, status) << c << " on " << m.name;
      const size_t index = model.Add(c, m.width, m.height, lines.data(), lines.size() * 2);
      jobs.push_back({c, &m, std::move(got), words * 2, index});
    }
  }
  ASSERT_TRUE(model.Run()) << "the model failed";
  for (const Job& j : jobs) {
    const std::vector<unsigned char> want = model.Result(j.index);
    EXPECT_EQ("", FirstDifference(j.got, want, j.mosaic->width, j.pixelBytes)) << j.chain << " on " << j.mosaic->name;
  }
}

}  // namespace

namespace {

// Raw lines for the mosaic corrections, which read a pixel's first word: random 12-bit samples
// with one in eight near or above saturation, or the whole 16-bit range; the second and third
// words differ from the first.
std::vector<_VEKZPIXEL48> CorrectionLines(int32_t width, int32_t height, bool wide, std::mt19937& random) {
  std::vector<_VEKZPIXEL48> out(static_cast<size_t>(width) * height);
  for (_VEKZPIXEL48& p : out) {
    uint32_t v = wide ? random() & 0xffff : (random() % 8 == 0 ? 3900 + random() % 400 : random() & 0xfff);
    p = {static_cast<uint16_t>(v), static_cast<uint16_t>(v ^ 0x5a5a), static_cast<uint16_t>(v + 77)};
  }
  return out;
}

const char* const kCorrectionChains[] = {
    "tmc:0:64:0:0",       "tmc:1:64:0:0",           "tmc:2:64:0:0",          "tmc:3:64:0:0",
    "tmc:0:256:0:0",      "tmc:1:1000:0:0",         "tmc:2:-300:0:0",        "tmc:3:1073741824:0:0",
    "tmc:4:0:0:0",        "tmc:4:0:500:1200",       "tmc:4:0:-800:3000",     "tmc:4:0:2147483647:-2147483647",
    "tmc:2:64:0:0+tmc:4:0:300:300",
    "rs:1000000:1000000",    "rs:1001000:1000000",     "rs:1000000:999000",     "rs:1002000:998000",
    "rs:900000:1100000",     "rs:1300000:700000",      "tmc:3:64:0:0+rs:1001000:999000",
};

TEST(DevelopModel, MosaicCorrectionsMatchTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is absent (Debian package python3-numpy)");
  Model model("corrections");
  struct Job {
    std::string what;
    int32_t width;
    std::vector<unsigned char> got;
    size_t index;
  };
  std::vector<Job> jobs;
  std::mt19937 random(77);
  for (int32_t width : {1, 2, 7, 64})
    for (int32_t height : {1, 2, 5})
      for (bool wide : {false, true}) {
        const std::vector<_VEKZPIXEL48> raw = CorrectionLines(width, height, wide, random);
        std::vector<std::string> chains(std::begin(kCorrectionChains), std::end(kCorrectionChains));
        // Defect tables: a quarter of the pixels listed, and three quarters (runs of defects,
        // pixels without a good neighbour), with defects beside the lines' columns and rows.
        for (uint32_t share : {1u, 3u}) {
          std::string c = "dvek:3:2";
          for (int32_t y = 0; y < height + 4; ++y)
            for (int32_t x = 0; x < width + 6; ++x)
              if (random() % 4 < share) c += ":" + std::to_string(x) + ":" + std::to_string(y);
          chains.push_back(c);
        }
        for (const std::string& c : chains) {
          Chain chain(c, width, height);
          int16_t status = 0;
          std::vector<unsigned char> got = chain.Run(raw.data(), &status);
          const std::string what = c.substr(0, 40) + " on " + std::to_string(width) + "x" + std::to_string(height) +
                                   (wide ? " 16-bit" : " 12-bit");
          ASSERT_EQ(0, status) << what;
          jobs.push_back({what, width, std::move(got), model.Add(c, width, height, raw.data(), raw.size() * sizeof raw[0])});
        }
      }
  // Shading: the tables of the measuring pass as the model writes them (count, then radius and
  // gain pairs, as doubles), and the lines corrected with them at (5, 3) of a larger image.
  std::mt19937 shadingRandom(125);
  for (int32_t width : {1, 2, 7, 64})
    for (int32_t height : {1, 2, 5, 9}) {
      const std::vector<_VEKZPIXEL48> raw = CorrectionLines(width, height, height == 9, shadingRandom);
      const _VekFDevelopSTParam param = developtest::ShadingScan(raw, width, height);
      std::vector<double> tables;
      for (const auto& [count, points] : {std::pair(param.blue_count, param.blue_points),
                                          std::pair(param.green_count, param.green_points),
                                          std::pair(param.red_count, param.red_points)}) {
        tables.push_back(count);
        for (int32_t k = 0; k < _VekFDevelopSTParam::kPoints; ++k) {
          tables.push_back(points[k].radius);
          tables.push_back(points[k].gain);
        }
      }
      const std::string size = std::to_string(width) + "x" + std::to_string(height);
      const auto* t = reinterpret_cast<const unsigned char*>(tables.data());
      jobs.push_back({"stscan on " + size, 129 * 3, std::vector<unsigned char>(t, t + tables.size() * 8),
                      model.Add("stscan", width, height, raw.data(), raw.size() * sizeof raw[0])});
      const std::vector<_VEKZPIXEL48> lines = developtest::ShadingLines(raw, width, height, param, 5, 3, width + 9, height + 4);
      const std::string chain = "st:5:3:" + std::to_string(width + 9) + ":" + std::to_string(height + 4);
      const auto* l = reinterpret_cast<const unsigned char*>(lines.data());
      jobs.push_back({chain + " on " + size, width, std::vector<unsigned char>(l, l + lines.size() * 6),
                      model.Add(chain, width, height, raw.data(), raw.size() * sizeof raw[0])});
    }
  // The resample stage's measuring pass: lines whose red and blue images are magnified a little
  // against the green one, and random lines, in widths that visit positions on both sides.
  for (int32_t width : {30, 64, 101})
    for (int32_t height : {1, 4, 7}) {
      std::vector<_VEKZPIXEL48> raw = CorrectionLines(width, height, false, shadingRandom);
      if (width == 64)
        for (int32_t y = 0; y < height; ++y)
          for (int32_t x = 0; x < width; ++x) {
            const double g = 2000 + 1500 * std::sin(x * 0.7), rb = 2000 + 1500 * std::sin((x - 32) * 0.7 * 1.0015 + 32 * 0.7);
            const uint16_t v = static_cast<uint16_t>(VekFSiteKind(y, x) == 1 || VekFSiteKind(y, x) == 2 ? g : rb);
            raw[static_cast<size_t>(y) * width + x] = {v, v, v};
          }
      VekFDevelopRS stage;
      _VekFDevelopRSParam param{0.5, 0.5, {}};
      developtest::MemoryLines lines{raw.data(), width};
      const _VekFImageInfo info = developtest::RawInfo(width, height);
      ASSERT_EQ(0, stage.Scan(&info, &developtest::MemoryLines::Pull, &lines, &param, 0));
      const auto* f = reinterpret_cast<const unsigned char*>(&param);
      jobs.push_back({"rsscan on " + std::to_string(width) + "x" + std::to_string(height), 2,
                      std::vector<unsigned char>(f, f + 16), model.Add("rsscan", width, height, raw.data(), raw.size() * 6)});
    }
  ASSERT_TRUE(model.Run()) << "the model failed";
  for (const Job& j : jobs) {
    const bool tablesJob = j.what.rfind("stscan", 0) == 0 || j.what.rfind("rsscan", 0) == 0;
    EXPECT_EQ("", FirstDifference(j.got, model.Result(j.index), j.width, tablesJob ? 8 : 6)) << j.what;
  }
}

}  // namespace
