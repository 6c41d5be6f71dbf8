// The YCbCr adjustment stage against the numpy model of its description
// (tests/model/ycbcr_model.py): identity, offsets, rotations, clamps and alpha in both formats;
// its opens and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISFilterYCbCr.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

struct YCbCrCase {
  double angle, cb, cr;
};

// Runs the model on the source's pixels; out receives the pixels, k the 12 used coefficients.
bool RunYCbCrModel(const std::string& folder, const std::vector<unsigned char>& pixels, PF format, const YCbCrCase& c,
                   std::vector<unsigned char>* out, std::vector<int32_t>* k) {
  const std::string in = folder + "/ycbcr.in", result = folder + "/ycbcr.out";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  }
  char args[200];
  std::snprintf(args, sizeof args, " %d %.17g %.17g %.17g", static_cast<int>(format), c.angle, c.cb, c.cr);
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/colorfilters/tests/model/ycbcr_model.py' '" + in + "' '" + result +
                              "'" + args;
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream f(result, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() != pixels.size() + 48) return false;
  out->assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pixels.size()));
  k->resize(12);
  std::memcpy(k->data(), bytes.data() + pixels.size(), 48);
  return true;
}

// Every case on noise, greys and the extremes, both formats, whole and partial rectangles: the
// stage's lines and integer transform equal the model's.
TEST(YCbCrStage, MatchesTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-ycbcr-model-XXXXXX");
  const YCbCrCase cases[] = {{0, 0, 0}, {0, 12.5, -30}, {0.7, 0, 0}, {-2.5, 40, 25}, {3.14159, -128, 127}};
  std::mt19937 random(104);
  for (PF format : {VekEImageTypeDefine::PF_32, VekEImageTypeDefine::PF_64}) {
    MemorySourceForTests src(VekZRect(0, 0, 37, 9), format);
    const int32_t top = format == VekEImageTypeDefine::PF_32 ? 255 : 65535;
    const size_t channels = src.m_Pixels.size() / (format == VekEImageTypeDefine::PF_32 ? 1 : 2);
    for (size_t i = 0; i < channels; ++i) {
      const size_t pixel = i / 4;
      int32_t v = static_cast<int32_t>(random() % (top + 1));
      if (pixel % 7 == 1) v = (i % 4 == 3) ? v : top / 2;  // mid grey
      if (pixel % 7 == 2) v = (i % 4 == 3) ? v : top;
      if (pixel % 7 == 3) v = (i % 4 == 3) ? v : 0;
      if (format == VekEImageTypeDefine::PF_32) {
        src.m_Pixels[i] = static_cast<unsigned char>(v);
      } else {
        const uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(&src.m_Pixels[2 * i], &s, 2);
      }
    }
    for (const YCbCrCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << format << " angle " << c.angle << " offsets " << c.cb << ", "
                                      << c.cr);
      VekEISFilterYCbCr stage;
      ASSERT_EQ(0, stage.SetSrc(&src));
      ASSERT_EQ(0, stage.SetParam(c.angle, c.cb, c.cr));
      EXPECT_EQ(format, stage.GetPixelFormat());
      EXPECT_EQ(format, stage.GetPixelBits());
      std::vector<unsigned char> got, want;
      std::vector<int32_t> k;
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 37, 9, &got));
      ASSERT_TRUE(RunYCbCrModel(folder, src.m_Pixels, format, c, &want, &k));
      EXPECT_EQ(want, got);
      for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 4; ++col) EXPECT_EQ(k[r * 4 + col], stage.m_IntTransform[r * 4 + col]) << r << col;
      if (c.angle == 0 && c.cb == 0 && c.cr == 0) {
        EXPECT_EQ(src.m_Pixels, got);  // the identity
        for (int r = 0; r < 4; ++r)
          for (int col = 0; col < 4; ++col) EXPECT_EQ(r == col ? 1024 : 0, stage.m_IntTransform[r * 4 + col]);
      }
      // A partial rectangle gives the same pixels as the whole read.
      const _VEKZRECT part{5, 2, 20, 7};
      std::vector<unsigned char> partLines;
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, &part, 15, 5, &partLines));
      const size_t bytes = static_cast<size_t>(src.GetPixelBytes());
      for (int32_t y = 0; y < 5; ++y)
        EXPECT_EQ(0, std::memcmp(&partLines[y * 15 * bytes], &got[((y + 2) * 37 + 5) * bytes], 15 * bytes)) << y;
    }
  }
}

// With no rotation, a mid grey moves by N (0, u, v, 0) only, and a rotation makes grey coloured.
TEST(YCbCrStage, OffsetsAndRotationOnGrey) {
  MemorySourceForTests src(VekZRect(0, 0, 1, 1), VekEImageTypeDefine::PF_32);
  src.m_Pixels = {128, 128, 128, 77};
  VekEISFilterYCbCr stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  std::vector<unsigned char> out;
  ASSERT_EQ(0, stage.SetParam(0, 10, 0));
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 1, 1, &out));
  // Constants of round(1024 N (0, 10, 0, 0)): blue 20663, green -4008, red -18 (the rounding of
  // the inverse's near-zero entry), each truncated after the division: 148, 124, 127.
  EXPECT_EQ(20663, stage.m_IntTransform[3]);
  EXPECT_EQ(-4008, stage.m_IntTransform[7]);
  EXPECT_EQ(-18, stage.m_IntTransform[11]);
  EXPECT_EQ(148, out[0]);
  EXPECT_EQ(124, out[1]);
  EXPECT_EQ(127, out[2]);
  EXPECT_EQ(77, out[3]);
  ASSERT_EQ(0, stage.SetParam(0.5, 0, 0));
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 1, 1, &out));
  EXPECT_FALSE(out[0] == out[1] && out[1] == out[2]);
  EXPECT_EQ(77, out[3]);
}

// Refusals: an empty open rectangle (source not opened), a line before any open or without a
// buffer; source statuses pass through; other formats are handed on untouched with status 0.
TEST(YCbCrStage, OpensAndRefusals) {
  MemorySourceForTests src(VekZRect(0, 0, 8, 4), VekEImageTypeDefine::PF_32);
  src.FillPattern(2);
  VekEISFilterYCbCr stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.SetParam(0.3, 5, 5));
  std::vector<unsigned char> line(8 * 4);
  EXPECT_EQ(-1, stage.GetLine(line.data()));
  const _VEKZRECT empty{3, 0, 3, 4};
  EXPECT_EQ(-1, stage.OpenSequentialRead(&empty, nullptr));
  EXPECT_EQ(0, src.m_Opens);
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(-1, stage.GetLine(nullptr));
  src.m_FailAt = 0;
  EXPECT_EQ(-7, stage.GetLine(line.data()));
  src.m_FailAt = INT32_MIN;
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(-1, stage.GetLine(line.data()));
  EXPECT_EQ(nullptr, stage.m_Line.GetPtr());

  MemorySourceForTests wide(VekZRect(0, 0, 4, 2), VekEImageTypeDefine::PF_48);
  wide.FillPattern(9);
  VekEISFilterYCbCr other;
  ASSERT_EQ(0, other.SetSrc(&wide));
  ASSERT_EQ(0, other.SetParam(1, 20, 20));
  std::vector<unsigned char> untouched(4 * 6, 0xA5);
  ASSERT_EQ(0, other.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, other.GetLine(untouched.data()));
  EXPECT_EQ(std::vector<unsigned char>(4 * 6, 0xA5), untouched);
  EXPECT_EQ(0, other.CloseSequentialRead());
}

}  // namespace
