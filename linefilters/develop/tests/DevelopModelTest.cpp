// Every stage of the demosaic group against the numpy model of tests/model, byte for byte, on
// the test mosaics: random samples, flat, hard edges, a zone plate and lines of 1 to 6 pixels.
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
