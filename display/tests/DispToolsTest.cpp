// The display's pixel converters: edge values checked directly, and every converter against
// the numpy model of tests/model/disptools_model.py on generated blocks, written into
// destinations whose rows are longer than the converted row (the rest must stay).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSkip.h"
#include "VekX86TccbDispTools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// mt19937's sequence is fixed by the standard, so a seed names the same bytes on every platform
// and a failure can be reproduced. Only the low eight bits of each draw are kept.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = uint8_t(gen());
  return b;
}

// A source block with some pixels at the edge values the converters treat apart: alpha 0,
// 1, 254 and 255, channel bytes 0, 3, 4, 7, 8 and 255.
Bytes SourceBlock(int32_t w, int32_t h, uint32_t seed) {
  // Random bytes come first; the edge values are then laid over them byte by byte, not pixel by
  // pixel, so an edge alpha meets ordinary channels and the reverse.
  Bytes b = RandomBytes(size_t(w) * size_t(h) * 4, seed);
  const uint8_t edges[] = {0, 1, 3, 4, 7, 8, 254, 255};
  // Seeding with seed + 1 keeps the choice of bytes to replace apart from the draws that made the
  // bytes; the same seed would replay them. About one byte in three is replaced.
  std::mt19937 gen(seed + 1);
  for (size_t i = 0; i < b.size(); ++i)
    if (gen() % 3 == 0) b[i] = edges[gen() % 8];
  return b;
}

// One conversion: what it was given, what we made, what the model is to make.
struct ModelJob {
  // The name is the stem of the job's files and the first word of its line in jobs.txt, so it must
  // be unique and hold no space. The args are already joined by spaces.
  std::string name, op, args;
  // An empty lut means that the job has no tables and gets no .lut file.
  Bytes src, dstBefore, lut, ours;
};

// Fixture of all the tests here. The tools keep their palette, blend mode and dither phase in
// static state, so a test sets what it depends on. RunModel is the path to the numpy model; tests
// that don't call it run without python.
class DispToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VekX86TccbDispTools::Init();
    // The "palette" job passes the same three numbers to the model, and the 8-bit jobs are
    // compared under this palette.
    VekX86TccbDispTools::CreatePalette(1.8, 1.8, 1.8);
  }

  // Runs the model over the jobs and compares: false when python3 with numpy is not there.
  static bool RunModel(std::vector<ModelJob>* jobs) {
    // A null here is the only way to the false result, which leaves it to the caller to decide
    // what a missing python means.
    const char* python = tavrintest::NumpyPython();
    if (python == nullptr) return false;
    const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/display_disptools_model";
    // Emptying the folder first keeps an .out file of an earlier run from being taken for the
    // answer to this one.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream list(folder + "/jobs.txt");
    auto write = [&](const std::string& path, const Bytes& b) {
      // The stream is a temporary, so it is flushed and closed at the end of the statement, before
      // the model starts.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    };
    for (const ModelJob& j : *jobs) {
      // One line for each job, such as "b7_index8 index8 7 5 10": the name, the operation, then
      // its arguments.
      list << j.name << ' ' << j.op << ' ' << j.args << '\n';
      write(folder + "/" + j.name + ".src", j.src);
      write(folder + "/" + j.name + ".dst", j.dstBefore);
      if (!j.lut.empty()) write(folder + "/" + j.name + ".lut", j.lut);
    }
    // The list is buffered; without this close the model could read it cut short.
    list.close();
    const std::string command =
        std::string(python) + " '" + std::string(TAVRIN_SOURCE_DIR) + "/display/tests/model/disptools_model.py' '" + folder + "'";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "the model failed: " << command;
      // The failure is already recorded, so true is returned: false would report python as
      // missing.
      return true;
    }
    for (ModelJob& j : *jobs) {
      // If the model wrote no file for a job, the read gives no bytes and the size check below
      // fails, so a missing answer can't pass as a match.
      std::ifstream f(folder + "/" + j.name + ".out", std::ios::binary);
      // The extra parentheses around the first iterator keep this line from being parsed as a
      // function declaration.
      const Bytes model((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      EXPECT_EQ(model.size(), j.ours.size()) << j.name;
      // The shorter size bounds the loop, since a size mismatch above is only an EXPECT and
      // execution goes on.
      for (size_t i = 0; i < std::min(model.size(), j.ours.size()); ++i)
        if (model[i] != j.ours[i]) {
          ADD_FAILURE() << j.name << " (" << j.op << ' ' << j.args << "): byte " << i << " is " << int(j.ours[i])
                        << ", the model has " << int(model[i]);
          // Only the first wrong byte of each job is reported; one shifted row would otherwise
          // give thousands of messages.
          break;
        }
    }
    return true;
  }
};

// Blend tables of the colour-blend tests: each channel's table a mix of d and s, weights
// k * 32897 as the blends make them.
Bytes BlendTables(uint32_t seed) {
  // Layout: three tables of 65536 bytes in the order blue, green, red, each indexed d * 256 + s,
  // then 256 weights of four bytes. For green with d = 2 and s = 10 the entry is at 65536 + 522
  // and holds 2 * 2 + 10 * 3 plus 0 to 4, so 34 to 38.
  Bytes lut(3 * 65536 + 256 * 4);
  std::mt19937 gen(seed);
  for (int c = 0; c < 3; ++c)
    for (int d = 0; d < 256; ++d)
      for (int s = 0; s < 256; ++s) lut[size_t(c * 65536 + d * 256 + s)] = uint8_t((d * (c + 1) + s * 3 + int(gen() % 5)) & 0xFF);
  // The weights run from 0 to 255 * 32897 = 8388735, just above 2^23.
  for (uint32_t a = 0; a < 256; ++a) {
    const uint32_t w = a * 32897;
    // The vector holds bytes, so each weight is copied in by memcpy, in the machine's own byte
    // order; UseBlendTables hands them on as uint32_t.
    std::memcpy(&lut[3 * 65536 + a * 4], &w, 4);
  }
  return lut;
}

// Splits one BlendTables buffer into the four pointers of SetBlendMode. The weights start at
// 196608, a multiple of 4, which keeps the cast aligned. Callers keep the buffer alive until their
// conversion is done.
void UseBlendTables(uint32_t mode, const Bytes& lut) {
  VekX86TccbDispTools::SetBlendMode(mode, lut.data(), lut.data() + 65536, lut.data() + 2 * 65536,
                                    reinterpret_cast<const uint32_t*>(lut.data() + 3 * 65536));
}

TEST_F(DispToolsTest, PaletteEndsAreBlackAndWhite) {
  const unsigned char* pal = VekX86TccbDispTools::GetPalettePointer();
  for (int c = 0; c < 4; ++c) EXPECT_EQ(0, pal[c]);
  // Index 239 is the last colour in use. Its fourth byte stays 0 even for white, and the sixteen
  // entries after it are all zero.
  EXPECT_EQ(255, pal[239 * 4 + 0]);
  EXPECT_EQ(255, pal[239 * 4 + 1]);
  EXPECT_EQ(255, pal[239 * 4 + 2]);
  EXPECT_EQ(0, pal[239 * 4 + 3]);
  for (int e = 240; e < 256; ++e) EXPECT_EQ(0, pal[e * 4] | pal[e * 4 + 1] | pal[e * 4 + 2] | pal[e * 4 + 3]);
  // The lookup is checked at both ends as well, so that the table from colour to index agrees with
  // the palette itself.
  EXPECT_EQ(0, VekX86TccbDispTools::PaletteIndex(0, 0, 0));
  EXPECT_EQ(239, VekX86TccbDispTools::PaletteIndex(255, 255, 255));
}

TEST_F(DispToolsTest, OrderedDithersKeepWhiteAndDropTheDarkestSteps) {
  // One row of four pixels in each channel: 255, 7 (4 in green for the 2 x 2 dither), 8, 0.
  const uint8_t rows[][4][4] = {
      {{255, 255, 255, 255}, {7, 3, 7, 255}, {8, 4, 8, 255}, {0, 0, 0, 255}},
  };
  uint8_t out16[8], out15[8];
  VekX86TccbDispTools::MakeUpBlock32to16D(4, 1, rows[0], out16, 8);
  VekX86TccbDispTools::MakeUpBlock32to15D(4, 1, rows[0], out15, 8);
  // Reads a 16-bit pixel with its low byte first, whatever the byte order of the machine.
  auto word = [](const uint8_t* o, int i) { return o[i * 2] | (o[i * 2 + 1] << 8); };
  EXPECT_EQ(0xFFFF, word(out16, 0));
  EXPECT_EQ(0xFFDF, word(out15, 0));  // 5-bit green leaves bit 5 clear
  // Pixel 1 is B 7, G 3, R 7: each channel is below one step of its field (8 in five bits, 4 in
  // six), so nothing may remain of it in either format.
  EXPECT_EQ(0, word(out16, 1));
  EXPECT_EQ(0, word(out15, 1));
  EXPECT_EQ(0, word(out16, 3));
  EXPECT_EQ(0, word(out15, 3));
  // 8 is one step of blue, less the dither's 1 at phase (0, 0) for remainder 0.
  EXPECT_EQ(0, word(out16, 2) & 0x1F);
}

TEST_F(DispToolsTest, ExactAlphaBlendTakesOpaqueSourceAndKeepsUnderTransparent) {
  // One opaque and one fully transparent pixel, so that each result must be exactly the source or
  // exactly the destination, with no rounding to allow for.
  uint8_t src[2 * 4] = {10, 20, 30, 255, 40, 50, 60, 0};  // B, G, R, A
  uint8_t mac[2 * 4] = {9, 1, 2, 3, 9, 4, 5, 6};          // pad, R, G, B
  MakeUpStretchBlockAlphaBlending32to32_MAC(2, 1, src, 2, 1, mac, 8);
  // The colours come out in reverse order, because the source is B, G, R and this destination R,
  // G, B. The pad byte 9 stays in both pixels.
  const uint8_t wantMac[8] = {9, 30, 20, 10, 9, 4, 5, 6};
  EXPECT_EQ(0, std::memcmp(wantMac, mac, 8));
  uint8_t bgr[2 * 4] = {1, 2, 3, 77, 4, 5, 6, 88};
  VekX86TccbDispTools::MakeUpStretchBlockAlphaBlending32to32(2, 1, src, 2, 1, bgr, 8);
  // The fourth byte stays 77 under the opaque pixel: the source's alpha of 255 is not written to
  // the destination.
  const uint8_t wantBgr[8] = {10, 20, 30, 77, 4, 5, 6, 88};
  EXPECT_EQ(0, std::memcmp(wantBgr, bgr, 8));
}

TEST_F(DispToolsTest, ColourBlendOfClassOneAtNoWeightKeepsTheDestinationAndAtFullWeightTakesTheTable) {
  const Bytes lut = BlendTables(5);
  UseBlendTables(0x1000, lut);
  Bytes src(32 * 4), dst = RandomBytes(32 * 4, 9);
  // Odd pixels get alpha 255 and even ones 0, so full weight and no weight alternate within one
  // row.
  for (int i = 0; i < 32; ++i) src[size_t(i * 4)] = uint8_t(i * 8), src[size_t(i * 4 + 1)] = uint8_t(255 - i), src[size_t(i * 4 + 2)] = uint8_t(i), src[size_t(i * 4 + 3)] = i % 2 ? 255 : 0;
  const Bytes before = dst;
  // The range is the whole 32 x 1 block at its own size, so source pixel i meets destination pixel
  // i and no stretching enters the comparison.
  MakeUpStretchRangeLUT32to32_MAC(0, 0, 32, 1, 32, 1, src.data(), 32, 1, dst.data(), 128);
  for (int i = 0; i < 32; ++i) {
    const uint8_t* b = &before[size_t(i * 4)];
    const uint8_t* o = &dst[size_t(i * 4)];
    const uint8_t* s = &src[size_t(i * 4)];
    if (i % 2 == 0) {
      EXPECT_EQ(0, std::memcmp(b + 1, o + 1, 3)) << i;
    } else {
      // The old destination value picks the row of 256 and the source value the column. The
      // channels lie in opposite order: blue is byte 3 of the destination and byte 0 of the
      // source.
      EXPECT_EQ(lut[size_t(b[3] * 256 + s[0])], o[3]) << i;                // blue
      EXPECT_EQ(lut[size_t(65536 + b[2] * 256 + s[1])], o[2]) << i;        // green
      EXPECT_EQ(lut[size_t(2 * 65536 + b[1] * 256 + s[2])], o[1]) << i;    // red
    }
  }
  // Without tables nothing changes.
  VekX86TccbDispTools::SetBlendMode(0x1000, nullptr, nullptr, nullptr, nullptr);
  // The earlier result serves as the reference, since the first conversion has already changed
  // dst.
  const Bytes kept = dst;
  MakeUpStretchRangeLUT32to32_MAC(0, 0, 32, 1, 32, 1, src.data(), 32, 1, dst.data(), 128);
  EXPECT_EQ(kept, dst);
}

TEST_F(DispToolsTest, WeightsAboveFullCountAsFull) {
  // Class 4 with a weight past full would index past the destination's row of the table.
  const Bytes lut = BlendTables(7);
  // All 256 weights are the same, so the weight is past full whichever entry a pixel picks.
  std::vector<uint32_t> heavy(256, 0xFFFFFFFFu);
  VekX86TccbDispTools::SetBlendMode(0x4000, lut.data(), lut.data() + 65536, lut.data() + 2 * 65536, heavy.data());
  Bytes src(8 * 4), dst(8 * 4);
  for (int i = 0; i < 8; ++i)
    src[size_t(i * 4)] = uint8_t(i * 30), src[size_t(i * 4 + 1)] = 7, src[size_t(i * 4 + 2)] = 200, dst[size_t(i * 4 + 3)] = 255;
  MakeUpStretchRangeLUT32to32_MAC(0, 0, 8, 1, 8, 1, src.data(), 8, 1, dst.data(), 32);
  // With the destination's blue at 255 the expected entry lies in the last row, from 65280 to
  // 65490. One row further would already be in the green table, which starts at 65536.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lut[size_t(255 * 256 + i * 30)], dst[size_t(i * 4 + 3)]) << i;
}

TEST_F(DispToolsTest, DissolveDrawsFromTheToolsOwnGeneratorSeededByInit) {
  const Bytes lut = BlendTables(6);
  Bytes src = RandomBytes(32 * 32 * 4, 3);
  for (size_t i = 3; i < src.size(); i += 4) src[i] = 128;  // every pixel a draw
  auto run = [&](bool reseedRuntime) {
    // Init restarts the generator, so both runs begin at the same draw.
    VekX86TccbDispTools::Init();
    UseBlendTables(0x5000, lut);
    Bytes dst(32 * 32 * 4, 0);
    // Moves the C runtime's generator to another state; a dissolve that drew from std::rand would
    // then differ from the first run.
    if (reseedRuntime) std::srand(12345), (void)std::rand();
    MakeUpStretchRangeLUT32to32_MAC(0, 0, 32, 32, 32, 32, src.data(), 32, 32, dst.data(), 128);
    return dst;
  };
  const Bytes first = run(false);
  EXPECT_EQ(first, run(true));
  size_t written = 0;
  // The destination starts at zero, so a pixel with any colour byte set was written. A written
  // pixel whose three table values are all 0 is not counted, which the wide limits below allow
  // for.
  for (size_t i = 0; i < first.size(); i += 4) written += first[i + 1] | first[i + 2] | first[i + 3] ? 1 : 0;
  // Alpha 128 of 255 gives about 514 of the 1024 pixels. The limits lie 212 on either side of 512,
  // some thirteen standard deviations, so a fair generator stays well within them.
  EXPECT_GT(written, 300u);  // about half of 1024
  EXPECT_LT(written, 724u);
}

TEST_F(DispToolsTest, DiffusionPassesTheRightShareOfTheFirstPixelToTheSecond) {
  // Two pixels of a grey between palette levels: the second pixel is looked up with 9/32 of
  // the first one's error added, channel by channel.
  const uint8_t row[8] = {16, 16, 16, 255, 16, 16, 16, 255};
  uint8_t plain[2], diffused[2];
  VekX86TccbDispTools::MakeUpBlock32to8(2, 1, row, plain, 2);
  VekX86TccbDispTools::MakeUpBlock32to8D(2, 1, row, diffused, 2);
  // No error has been carried yet at the first pixel, so both forms must choose the same index.
  EXPECT_EQ(plain[0], diffused[0]);
  const unsigned char* pal = VekX86TccbDispTools::GetPalettePointer();
  int32_t second[3];
  // The expected value is worked out from the palette, so this test needs no model. Were the
  // palette's channel 0, the error of 16 would pass on 16 * 9 / 32 = 4 and give 20; the integer
  // division cuts towards zero.
  for (int c = 0; c < 3; ++c) second[c] = std::clamp(16 + (16 - pal[plain[0] * 4 + c]) * 9 / 32, 0, 255);
  EXPECT_EQ(VekX86TccbDispTools::PaletteIndex(second[0], second[1], second[2]), diffused[1]);
  EXPECT_NE(plain[1], diffused[1]);  // the carry is large enough here to change the index
}

TEST_F(DispToolsTest, RangeCopyGivesTheSamePixelsThroughItsColumnCacheAndWithout) {
  const Bytes src = SourceBlock(32, 32, 11);
  // The same 64 stretched columns, once ending at 1024 (cached) and once at 1025 (direct).
  Bytes cached(64 * 4 * 2, 0xEE), direct(64 * 4 * 2, 0xEE);
  // The two ranges start one column apart, so pixel k + 1 of the cached row is pixel k of the
  // direct one. That is the 4-byte shift in the comparison, and why 63 pixels are compared and not
  // 64.
  MakeUpStretchBlock32to32_MAC(960, 5, 64, 2, 32, 32, src.data(), 2048, 2048, cached.data(), 64 * 4);
  MakeUpStretchBlock32to32_MAC(961, 5, 64, 2, 32, 32, src.data(), 2048, 2048, direct.data() , 64 * 4);
  // Columns 961..1023 are in both.
  for (int y = 0; y < 2; ++y)
    EXPECT_EQ(0, std::memcmp(&cached[size_t(y * 256 + 4)], &direct[size_t(y * 256)], 63 * 4)) << y;
}

// The short forms take whole-number reductions by stride; every other size through the
// column table. Both must give the range forms' pixels for every destination size of blocks
// with odd and even sides, into a destination wider than the row.
TEST_F(DispToolsTest, ShortStretchesGiveTheRangeFormsPixelsAtEverySize) {
  struct Side {
    int32_t w, h;
  };
  for (const Side s : {Side{32, 32}, Side{30, 21}, Side{7, 5}, Side{33, 1}, Side{1, 9}}) {
    const Bytes src = SourceBlock(s.w, s.h, uint32_t(s.w * 100 + s.h));
    for (int32_t dh = 1; dh <= s.h; ++dh)
      for (int32_t dw = 1; dw <= s.w; ++dw) {
        // Twelve spare bytes end each row. They start random and the whole buffers are compared,
        // so a form that alone writes past its row is caught.
        const int32_t pitch = dw * 4 + 12;
        const Bytes before = RandomBytes(size_t(pitch) * size_t(dh), uint32_t(dw * 64 + dh));
        Bytes shortCopy = before, rangeCopy = before, shortAlpha = before, rangeAlpha = before;
        // The short overload takes the block and the full destination size; the range overload
        // below is given the range (0, 0, dw, dh), which covers the same pixels.
        MakeUpStretchBlock32to32_MAC(s.w, s.h, src.data(), dw, dh, shortCopy.data(), pitch);
        MakeUpStretchBlock32to32_MAC(0, 0, dw, dh, s.w, s.h, src.data(), dw, dh, rangeCopy.data(), pitch);
        MakeUpStretchBlockAlphaBlending32to32_MAC(s.w, s.h, src.data(), dw, dh, shortAlpha.data(), pitch);
        MakeUpStretchBlockAlphaBlending32to32_MAC(0, 0, dw, dh, s.w, s.h, src.data(), dw, dh, rangeAlpha.data(),
                                                  pitch);
        // ASSERT ends the test at the first size that differs, as the same fault would likely
        // repeat over hundreds of sizes.
        ASSERT_EQ(shortCopy, rangeCopy) << s.w << "x" << s.h << " to " << dw << "x" << dh;
        ASSERT_EQ(shortAlpha, rangeAlpha) << s.w << "x" << s.h << " to " << dw << "x" << dh;
        // Two forms that wrote nothing would also be equal; this shows that the copy changed the
        // destination.
        ASSERT_NE(shortCopy, before) << s.w << "x" << s.h << " to " << dw << "x" << dh;
      }
  }
}

// Every conversion is done first and kept as a job; the model then runs once over all of them.
// Static settings such as the palette must therefore be right when add is called, not when the
// results are compared.
TEST_F(DispToolsTest, EveryConverterMatchesTheModel) {
  std::vector<ModelJob> jobs;
  // Makes the destination, runs the converter at once and stores the bytes. Because the call is
  // over before add returns, the lambdas may capture loop variables by reference.
  auto add = [&](const std::string& name, const std::string& op, const std::string& args, const Bytes& src,
                 size_t dstBytes, const std::function<void(uint8_t*)>& call, const Bytes& lut = {}) {
    // The destination's seed comes from the number of jobs so far, so a job inserted in the middle
    // changes the starting bytes of those after it, for the model and the converter alike.
    ModelJob j{name, op, args, src, RandomBytes(dstBytes, uint32_t(jobs.size() + 100)), lut, {}};
    // Starting from the same bytes as the model makes the gaps between rows part of the
    // comparison.
    j.ours = j.dstBefore;
    call(j.ours.data());
    jobs.push_back(std::move(j));
  };
  using T = VekX86TccbDispTools;
  const Bytes block = SourceBlock(32, 32, 1), small = SourceBlock(7, 5, 2), two = SourceBlock(2, 1, 3);
  const Bytes palette;
  {
    ModelJob j{"palette", "palette", "1.8 1.8 1.8", {}, {}, {}, {}};
    // The model's answer must hold 1792 bytes: 256 palette entries of four bytes, then the 768
    // bytes of m_Pal2Index.
    j.ours.assign(T::GetPalettePointer(), T::GetPalettePointer() + 1024);
    j.ours.insert(j.ours.end(), T::m_Pal2Index, T::m_Pal2Index + 768);
    jobs.push_back(j);
    // Three different numbers, so that channels taken in the wrong order would show.
    T::CreatePalette(2.2, 1.0, 0.7);
    ModelJob k{"palette2", "palette", "2.2 1.0 0.7", {}, {}, {}, {}};
    k.ours.assign(T::GetPalettePointer(), T::GetPalettePointer() + 1024);
    k.ours.insert(k.ours.end(), T::m_Pal2Index, T::m_Pal2Index + 768);
    jobs.push_back(k);
    // The 8-bit jobs below pass no palette numbers to the model, so the palette has to be back at
    // 1.8 before they run.
    T::CreatePalette(1.8, 1.8, 1.8);
  }
  // Block forms: a 32 x 32 block, a 7 x 5 one and a two-pixel row, rows of the destination
  // longer than the converted rows.
  struct BlockCase {
    const char* name;
    const Bytes* src;
    int32_t w, h;
  } blocks[] = {{"b32", &block, 32, 32}, {"b7", &small, 7, 5}, {"b2", &two, 2, 1}};
  for (const BlockCase& b : blocks) {
    // The trailing space lets each job append its own pitch: "7 5 " becomes "7 5 10" for the 8-bit
    // forms.
    const std::string dims = std::to_string(b.w) + ' ' + std::to_string(b.h) + ' ';
    const int32_t p8 = b.w + 3, p16 = b.w * 2 + 6;
    add(std::string(b.name) + "_index8", "index8", dims + std::to_string(p8), *b.src, size_t(p8 * b.h),
        [&](uint8_t* d) { T::MakeUpBlock32to8(b.w, b.h, b.src->data(), d, p8); });
    add(std::string(b.name) + "_diffuse8", "diffuse8", dims + std::to_string(p8), *b.src, size_t(p8 * b.h),
        [&](uint8_t* d) { T::MakeUpBlock32to8D(b.w, b.h, b.src->data(), d, p8); });
    add(std::string(b.name) + "_pack16", "pack16", dims + std::to_string(p16), *b.src, size_t(p16 * b.h),
        [&](uint8_t* d) { T::MakeUpBlock32to16(b.w, b.h, b.src->data(), d, p16); });
    add(std::string(b.name) + "_dither16", "dither16", dims + std::to_string(p16), *b.src, size_t(p16 * b.h),
        [&](uint8_t* d) { T::MakeUpBlock32to16D(b.w, b.h, b.src->data(), d, p16); });
    add(std::string(b.name) + "_dither15", "dither15", dims + std::to_string(p16), *b.src, size_t(p16 * b.h),
        [&](uint8_t* d) { T::MakeUpBlock32to15D(b.w, b.h, b.src->data(), d, p16); });
    const int32_t p24 = b.w * 3 + 5, p32 = b.w * 4 + 8;
    add(std::string(b.name) + "_block24", "block24", dims + std::to_string(p24), *b.src, size_t(p24 * b.h),
        [&](uint8_t* d) { T::MakeUpBlock32to24(b.w, b.h, b.src->data(), d, p24); });
    add(std::string(b.name) + "_block32", "block32", dims + std::to_string(p32), *b.src, size_t(p32 * b.h),
        [&](uint8_t* d) { T::MakeUpBlock32to32(b.w, b.h, b.src->data(), d, p32); });
  }
  // A one-pixel column: no error is shared.
  add("b1_diffuse8", "diffuse8", "1 5 3", SourceBlock(1, 5, 4), 15,
      [&](uint8_t* d) { T::MakeUpBlock32to8D(1, 5, SourceBlock(1, 5, 4).data(), d, 3); });
  // A row of 1030 pixels: the first 1024 are diffused.
  const Bytes wide = SourceBlock(1030, 2, 12);
  // Six pixels of each row lie past the limit, and the pitch of 1032 leaves two spare bytes after
  // them.
  add("wide_diffuse8", "diffuse8", "1030 2 1032", wide, 2 * 1032,
      [&](uint8_t* d) { T::MakeUpBlock32to8D(1030, 2, wide.data(), d, 1032); });

  // Stretches: shrinking, growing, odd sizes, and ranges around the 1024-column cache.
  struct RangeCase {
    // A range of w x h pixels at (x0, y0) within the 32 x 32 block stretched to dw x dh. Of the
    // two near column 1024, the one from 960 ends exactly there and the one from 961 ends one
    // column past it.
    int32_t x0, y0, w, h, dw, dh;
  } ranges[] = {{0, 0, 32, 32, 32, 32}, {0, 0, 13, 9, 13, 9}, {3, 2, 40, 20, 77, 50}, {960, 7, 64, 3, 2048, 300},
                {961, 7, 64, 3, 2048, 300}, {0, 1, 1, 1, 1, 2}, {100, 900, 33, 30, 777, 1000}};
  int n = 0;
  for (const RangeCase& r : ranges) {
    const std::string tag = "r" + std::to_string(n++);
    auto args = [&](int32_t pitch) {
      char s[128];
      // For the range at 960 the 32-bit forms get "960 7 64 3 32 32 2048 300 268", where the pitch
      // is 64 * 4 + 12.
      std::snprintf(s, sizeof s, "%d %d %d %d 32 32 %d %d %d", r.x0, r.y0, r.w, r.h, r.dw, r.dh, pitch);
      return std::string(s);
    };
    const int32_t p32 = r.w * 4 + 12, p24 = r.w * 3 + 5, p16 = r.w * 2 + 4;
    const size_t rows = size_t(r.h);
    add(tag + "_copymac", "copymac", args(p32), block, rows * size_t(p32), [&](uint8_t* d) {
      MakeUpStretchBlock32to32_MAC(r.x0, r.y0, r.w, r.h, 32, 32, block.data(), r.dw, r.dh, d, p32);
    });
    add(tag + "_alphamac", "alphamac", args(p32), block, rows * size_t(p32), [&](uint8_t* d) {
      MakeUpStretchBlockAlphaBlending32to32_MAC(r.x0, r.y0, r.w, r.h, 32, 32, block.data(), r.dw, r.dh, d, p32);
    });
    add(tag + "_alpha32", "alpha32", args(p32), block, rows * size_t(p32), [&](uint8_t* d) {
      T::MakeUpStretchBlockAlphaBlending32to32(r.x0, r.y0, r.w, r.h, 32, 32, block.data(), r.dw, r.dh, d, p32);
    });
    add(tag + "_alpha24", "alpha24", args(p24), block, rows * size_t(p24), [&](uint8_t* d) {
      T::MakeUpStretchBlockAlphaBlending32to24(r.x0, r.y0, r.w, r.h, 32, 32, block.data(), r.dw, r.dh, d, p24);
    });
    add(tag + "_alpha16six", "alpha16six", args(p16), block, rows * size_t(p16), [&](uint8_t* d) {
      T::MakeUpStretchBlockAlphaBlending32to16(r.x0, r.y0, r.w, r.h, 32, 32, block.data(), r.dw, r.dh, d, p16);
    });
    add(tag + "_pack16r", "pack16r", args(p16), block, rows * size_t(p16), [&](uint8_t* d) {
      T::MakeUpStretchBlock32to16(r.x0, r.y0, r.w, r.h, 32, 32, block.data(), r.dw, r.dh, d, p16);
    });
    add(tag + "_copy24", "copy24", args(p24), block, rows * size_t(p24), [&](uint8_t* d) {
      T::MakeUpStretchBlock32to24(r.x0, r.y0, r.w, r.h, 32, 32, block.data(), r.dw, r.dh, d, p24);
    });
    add(tag + "_copy32", "copy32", args(p32), block, rows * size_t(p32), [&](uint8_t* d) {
      T::MakeUpStretchBlock32to32(r.x0, r.y0, r.w, r.h, 32, 32, block.data(), r.dw, r.dh, d, p32);
    });
    // Only the 32 x 32 and 13 x 9 ranges cover their whole destination. The short forms take no
    // origin, so other ranges have no counterpart among them.
    if (r.x0 == 0 && r.y0 == 0 && r.w == r.dw && r.h == r.dh) {
      // The short forms are the whole range.
      add(tag + "_copymacshort", "copymac", args(p32), block, rows * size_t(p32), [&](uint8_t* d) {
        MakeUpStretchBlock32to32_MAC(32, 32, block.data(), r.dw, r.dh, d, p32);
      });
      add(tag + "_alphamacshort", "alphamac", args(p32), block, rows * size_t(p32), [&](uint8_t* d) {
        MakeUpStretchBlockAlphaBlending32to32_MAC(32, 32, block.data(), r.dw, r.dh, d, p32);
      });
      const int32_t p8 = r.w + 3;
      add(tag + "_index8short", "index8r", args(p8), block, rows * size_t(p8), [&](uint8_t* d) {
        T::MakeUpStretchBlock32to8(32, 32, block.data(), r.dw, r.dh, d, p8);
      });
      add(tag + "_pack16short", "pack16r", args(p16), block, rows * size_t(p16), [&](uint8_t* d) {
        T::MakeUpStretchBlock32to16(32, 32, block.data(), r.dw, r.dh, d, p16);
      });
      add(tag + "_copy24short", "copy24", args(p24), block, rows * size_t(p24), [&](uint8_t* d) {
        T::MakeUpStretchBlock32to24(32, 32, block.data(), r.dw, r.dh, d, p24);
      });
      add(tag + "_copy32short", "copy32", args(p32), block, rows * size_t(p32), [&](uint8_t* d) {
        T::MakeUpStretchBlock32to32(32, 32, block.data(), r.dw, r.dh, d, p32);
      });
      char a16[96];
      // This operation has arguments of its own, without a range: "32 32 13 9 30" for the second
      // range. The range form above is a separate operation of the model, alpha16six.
      std::snprintf(a16, sizeof a16, "32 32 %d %d %d", r.dw, r.dh, p16);
      add(tag + "_alpha16", "alpha16", a16, block, rows * size_t(p16), [&](uint8_t* d) {
        T::MakeUpStretchBlockAlphaBlending32to16(32, 32, block.data(), r.dw, r.dh, d, p16);
      });
      std::snprintf(a16, sizeof a16, "32 32 %d %d %d 5 2", r.dw, r.dh, p16);
      add(tag + "_stretchdither16", "stretchdither16", a16, block, rows * size_t(p16), [&](uint8_t* d) {
        // The dither phase is static state and must equal the "5 2" at the end of the arguments,
        // or the model would dither from another corner.
        T::m_nDstX = 5, T::m_nDstY = 2;
        T::MakeUpStretchBlock32to16D(32, 32, block.data(), r.dw, r.dh, d, p16);
      });
    }
    for (uint32_t mode : {0x1000u, 0x2000u, 0x3000u, 0x4000u, 0x5000u, 0x6000u}) {
      // A range above 2000 pixels would run in mode 0x1000 only; 32 x 32 is 1024 pixels and gets
      // all six modes.
      if (r.w * r.h > 2000 && mode != 0x1000u) continue;  // the model's blend loop is slow
      const Bytes lut = BlendTables(mode);
      char m[16];
      // The leading space makes the mode one more argument after the pitch.
      std::snprintf(m, sizeof m, " 0x%04X", mode);
      add(tag + "_lutmac" + std::to_string(mode >> 12), "lutmac", args(p32) + m, block, rows * size_t(p32),
          [&](uint8_t* d) {
            // Restarting the generator for each job makes the dissolve's draws independent of the
            // jobs before it and of their order.
            T::Init();
            UseBlendTables(mode, lut);
            MakeUpStretchRangeLUT32to32_MAC(r.x0, r.y0, r.w, r.h, 32, 32, block.data(), r.dw, r.dh, d, p32);
          },
          lut);
      // The second form gets the same source, tables and mode, but a destination with other random
      // bytes and its own operation in the model.
      add(tag + "_lutcpp" + std::to_string(mode >> 12), "lutcpp", args(p32) + m, block, rows * size_t(p32),
          [&](uint8_t* d) {
            T::Init();
            UseBlendTables(mode, lut);
            T::MakeUpStretchRangeLUT32to32_CPP(r.x0, r.y0, r.w, r.h, 32, 32, block.data(), r.dw, r.dh, d, p32);
          },
          lut);
    }
  }
  // Reached with false only when no python was found; mismatches and a failed model run have
  // already been recorded as failures.
  if (!RunModel(&jobs)) TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available for the model");
}

}  // namespace
