/*
 * Tests a line codec: its code table, exact encodings, round trips and the refusal of damaged
 * input. An encoded line starts with a form byte, 0 for raw or 1 for compressed. In the compressed
 * form each channel has its first value as a plain byte, then Huffman codes for differences and
 * runs, padded to whole bytes; colour lines hold four such channels, alpha lines one. The encode
 * helpers return vectors cut to the encoded length, which the decode tests pass on as the input
 * length. DecodeGuarded runs each damaged stream into an exact and an oversized buffer.
 */
#include "VekZDMH.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Line = std::vector<_VEKZPIXEL32>;

std::vector<unsigned char> EncodeLine(const Line& line) {
  // The raw form is the largest result expected: one form byte plus four bytes per pixel.
  std::vector<unsigned char> out(4 * line.size() + 1);
  int32_t length = VekZDMH::Encode(line.data(), out.data(), static_cast<int32_t>(line.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

std::vector<unsigned char> EncodeAlphaLine(const Line& line) {
  std::vector<unsigned char> out(line.size() + 1);
  int32_t length =
      VekZDMH::EncodeAlpha(line.data(), out.data(), static_cast<int32_t>(line.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

bool SameLine(const Line& a, const Line& b) {
  // The size check comes first so that memcmp stays inside both lines. The byte count assumes a
  // pixel of exactly 4 bytes.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), 4 * a.size()) == 0;
}

Line Constant(size_t n, _VEKZPIXEL32 p) { return Line(n, p); }

Line Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Line line(n);
  // Braced initialisers are evaluated left to right, so the four draws go to b, g, r and a in a
  // fixed order and a seed gives the same line on every run.
  for (auto& p : line) p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  return line;
}

// A photographic-looking line: slow ramps, flat stretches and a little noise.
Line Smooth(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Line line(n);
  int b = 40, g = 90, r = 200;
  for (size_t i = 0; i < n; ++i) {
    if (i % 50 < 20) {
      b += 1;
      g -= 1;
      r += int(rng() % 5) - 2;
    }
    // The casts wrap modulo 256, which long lines need: at 4000 pixels b has risen by 1600. Alpha
    // changes only once, from 255 to 0 at the middle.
    line[i] = {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(i < n / 2 ? 255 : 0)};
  }
  return line;
}

std::string Bits(int32_t symbol) {
  std::string s;
  // Reads the code from its highest bit down, the order in which the bits stand in the stream.
  // Going by the stored length keeps leading zeros, so symbol 0 gives 011 and not 11.
  for (int32_t b = VekZDMH::m_HuffCodeLength[symbol] - 1; b >= 0; --b) {
    s += ((VekZDMH::m_HuffCode[symbol] >> b) & 1) ? '1' : '0';
  }
  return s;
}

TEST(VekZDMHCode, CodeWordsOfSampleSymbols) {
  struct Row {
    int32_t symbol;
    const char* bits;
  } rows[] = {
      {256, "0011010110"},     {0, "011"},           {1, "1001"},
      {44, "0101110111"},      {45, "10000000100"},  {168, "10001111111"},
      {169, "10110000000"},    {200, "10110011111"}, {201, "11000100000"},
      {208, "11000100111"},    {209, "0000101000"},  {255, "1010"},
      {256 - 24, "00000000"},  {256 - 17, "11100000"},
  };
  for (const Row& row : rows) EXPECT_EQ(Bits(row.symbol), row.bits) << "symbol " << row.symbol;
}

TEST(VekZDMHCode, IsCompleteAndTheTreeFindsEverySymbol) {
  // Kraft sum of a complete prefix code is exactly 1 (in units of 2^-11).
  int64_t kraft = 0;
  for (int32_t s = 0; s < VekZDMH::kSymbolCount; ++s) {
    // The length limits are asserted before the shift below, because a length above 11 would make
    // its count negative. A 3-bit code adds 256 to the sum and an 11-bit code adds 1.
    ASSERT_GE(VekZDMH::m_HuffCodeLength[s], 3);
    ASSERT_LE(VekZDMH::m_HuffCodeLength[s], 11);
    kraft += int64_t(1) << (11 - VekZDMH::m_HuffCodeLength[s]);
  }
  EXPECT_EQ(kraft, 2048);
  for (int32_t s = 0; s < VekZDMH::kSymbolCount; ++s) {
    int32_t node = VekZDMH::kRootNode;
    for (char bit : Bits(s)) {
      // Node numbers below kSymbolCount are leaves and equal their symbol. Reaching one while bits
      // remain would mean that a shorter code is a prefix of this one, and the child tables are
      // not to be indexed with it.
      ASSERT_GE(node, VekZDMH::kSymbolCount) << "symbol " << s << " passes through a leaf";
      node = bit == '1' ? VekZDMH::m_NodeChild2[node] : VekZDMH::m_NodeChild1[node];
    }
    EXPECT_EQ(node, s);
  }
}

TEST(VekZDMHEncode, TwelveEqualPixelsGiveTheGoldenSeventeenBytes) {
  // Per channel: the value, then 011 (difference 0), 0011010110 (run marker), 1001 (count
  // symbol 1: 9 repeats) and 011 (last pixel), padded: 66 B4 B0.
  Line line = Constant(12, {0x10, 0x20, 0x30, 0x40});
  // Pixels are written b, g, r, a, but the stream holds red first and blue third. Each channel
  // covers the whole line: 1 value + 1 difference + 9 repeats + 1 last difference = 12 pixels.
  const std::vector<unsigned char> golden = {
      0x01,                    // compressed
      0x30, 0x66, 0xB4, 0xB0,  // red
      0x20, 0x66, 0xB4, 0xB0,  // green
      0x10, 0x66, 0xB4, 0xB0,  // blue
      0x40, 0x66, 0xB4, 0xB0,  // alpha
  };
  EXPECT_EQ(EncodeLine(line), golden);
  std::vector<unsigned char> alpha = {0x01, 0x40, 0x66, 0xB4, 0xB0};
  EXPECT_EQ(EncodeAlphaLine(line), alpha);
}

TEST(VekZDMHEncode, LengthsOfConstantLinesShowWhereRunsStart) {
  // Bits per channel for n equal pixels: 3 per coded difference, 10 + count code per run.
  struct Row {
    int32_t n;
    int32_t length;
    const char* why;
  } rows[] = {
      {1, 5, "one pixel is always raw"},
      {2, 9, "two pixels are always raw (compressed would need 9)"},
      {3, 9, "two difference codes share one byte per channel"},
      {10, 21, "9 single differences, 27 bits: no run"},
      {11, 17, "difference, run of 8 (count symbol 0), last: 19 bits"},
      {12, 17, "golden line: run of 9"},
      {266, 17, "run of 263 (count symbol 255, code 1010): 20 bits"},
      {267, 17, "run of 263, then a new difference code: 23 bits"},
      {268, 21, "run of 263 and two single differences: 26 bits"},
  };
  // A compressed length is 1 + 4 * (1 + code bytes). For n = 11 the ten differences take 3 + 10 +
  // 3 + 3 = 19 bits, so 3 bytes and 1 + 4 * 4 = 17. At n = 2 both forms need 9 bytes and raw wins
  // the tie.
  for (const Row& row : rows) {
    Line line = Constant(static_cast<size_t>(row.n), {1, 2, 3, 4});
    EXPECT_EQ(EncodeLine(line).size(), static_cast<size_t>(row.length))
        << "n = " << row.n << ": " << row.why;
  }
}

TEST(VekZDMHEncode, ShortLinesAndNoiseComeOutRaw) {
  for (int32_t n : {1, 2}) {
    Line line = Constant(static_cast<size_t>(n), {7, 7, 7, 7});
    auto out = EncodeLine(line);
    ASSERT_EQ(out.size(), size_t(4 * n + 1));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(std::memcmp(out.data() + 1, line.data(), 4 * size_t(n)), 0);
  }
  // Alpha lines stay raw up to three pixels, while a constant colour line of three pixels is
  // already compressed.
  for (int32_t n : {1, 2, 3}) {
    auto out = EncodeAlphaLine(Constant(static_cast<size_t>(n), {7, 7, 7, 9}));
    ASSERT_EQ(out.size(), size_t(n + 1)) << n;
    EXPECT_EQ(out[0], 0);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(out[1 + i], 9);
  }
  Line noise = Noise(500, 1);
  auto out = EncodeLine(noise);
  ASSERT_EQ(out.size(), 2001u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(EncodeAlphaLine(noise).size(), 501u);
}

TEST(VekZDMHEncode, NeverReadsPastTheLine) {
  // The encoder gets exactly n pixels; address sanitizer catches a read of pixel n.
  for (int32_t n = 1; n < 40; ++n) {
    // A separate heap block of exactly n pixels puts the sanitizer's guard zone right behind the
    // last one.
    auto* pixels = new _VEKZPIXEL32[n];
    for (int32_t i = 0; i < n; ++i) pixels[i] = {uint8_t(i), 5, uint8_t(i * i), 0};
    std::vector<unsigned char> out(4 * size_t(n) + 1);
    // These checks are not fatal, so a failure still reaches the delete below.
    EXPECT_GT(VekZDMH::Encode(pixels, out.data(), n), 0);
    EXPECT_GT(VekZDMH::EncodeAlpha(pixels, out.data(), n), 0);
    delete[] pixels;
  }
}

TEST(VekZDMHRoundTrip, DecodeGivesBackEveryByteAndTheEncodedLength) {
  std::vector<Line> lines;
  for (size_t n : {1u, 2u, 3u, 4u, 9u, 10u, 11u, 12u, 17u, 266u, 267u, 600u}) {
    lines.push_back(Constant(n, {0, 255, 128, 1}));
  }
  for (size_t n : {1u, 5u, 64u, 513u}) lines.push_back(Noise(n, uint32_t(n)));
  for (size_t n : {3u, 100u, 1024u, 4000u}) lines.push_back(Smooth(n, uint32_t(n)));
  // Runs of each length around the thresholds, between changing pixels.
  for (int32_t run = 5; run <= 270; run += (run < 12 || run > 258) ? 1 : 50) {
    Line line;
    for (int32_t i = 0; i < run + 6; ++i) {
      // Blue stays at 9 from pixel 3 on, giving run + 2 zero differences. Green and alpha climb by
      // a constant 3 and 2, so long stretches of equal nonzero differences are covered as well.
      line.push_back({uint8_t(i < 3 ? i * 40 : 9), uint8_t(i * 3), 77, uint8_t(i * 2)});
    }
    lines.push_back(line);
  }
  for (const Line& line : lines) {
    const int32_t n = static_cast<int32_t>(line.size());
    auto encoded = EncodeLine(line);
    Line decoded(line.size(), {1, 1, 1, 1});
    EXPECT_EQ(VekZDMH::Decode(decoded.data(), encoded.data(),
                              static_cast<int32_t>(encoded.size()), n),
              static_cast<int32_t>(encoded.size()))
        << "n = " << n;
    EXPECT_TRUE(SameLine(decoded, line)) << "n = " << n;

    // The alpha pair touches the alpha bytes only.
    auto alpha = EncodeAlphaLine(line);
    // Four distinct fill values show if DecodeAlpha writes a colour byte or mixes up the channels.
    Line target(line.size(), {11, 22, 33, 44});
    EXPECT_EQ(VekZDMH::DecodeAlpha(target.data(), alpha.data(),
                                   static_cast<int32_t>(alpha.size()), n),
              static_cast<int32_t>(alpha.size()));
    for (size_t i = 0; i < line.size(); ++i) {
      ASSERT_EQ(target[i].a, line[i].a) << "n = " << n << " pixel " << i;
      ASSERT_EQ(target[i].b, 11);
      ASSERT_EQ(target[i].g, 22);
      ASSERT_EQ(target[i].r, 33);
    }
  }
}

TEST(VekZDMHRoundTrip, TrailingBytesAreNotConsumed) {
  auto encoded = EncodeLine(Constant(12, {1, 2, 3, 4}));
  const int32_t length = static_cast<int32_t>(encoded.size());
  encoded.insert(encoded.end(), {0xFF, 0xFF, 0xFF});
  Line decoded(12);
  // Decode is told of 20 bytes but must return the 17 it used, so a caller can find where the next
  // data begins.
  EXPECT_EQ(VekZDMH::Decode(decoded.data(), encoded.data(),
                            static_cast<int32_t>(encoded.size()), 12),
            length);
}

// Decodes into exactly n pixels (address sanitizer guards the end) and checks that a copy
// with guard pixels behind the line keeps its guards.
int32_t DecodeGuarded(const std::vector<unsigned char>& encoded, int32_t n, bool alpha) {
  Line exact(static_cast<size_t>(n));
  // The eight extra pixels reveal an overrun even in a build without the sanitizer, which watches
  // the exact buffer.
  Line guarded(static_cast<size_t>(n) + 8, {0xA5, 0xA5, 0xA5, 0xA5});
  const int32_t length = static_cast<int32_t>(encoded.size());
  int32_t r1 = alpha ? VekZDMH::DecodeAlpha(exact.data(), encoded.data(), length, n)
                     : VekZDMH::Decode(exact.data(), encoded.data(), length, n);
  int32_t r2 = alpha ? VekZDMH::DecodeAlpha(guarded.data(), encoded.data(), length, n)
                     : VekZDMH::Decode(guarded.data(), encoded.data(), length, n);
  // gtest's fatal ASSERT macros need a function returning void, so this helper uses EXPECT and
  // still returns its result.
  EXPECT_EQ(r1, r2);
  for (size_t i = static_cast<size_t>(n); i < guarded.size(); ++i) {
    EXPECT_EQ(guarded[i].b, 0xA5);
    EXPECT_EQ(guarded[i].a, 0xA5);
  }
  return r1;
}

TEST(VekZDMHDamaged, RefusedWithoutWritingPastTheLine) {
  // A stream for n pixels: value byte 0, then the given symbols, padded.
  auto stream = [](std::initializer_list<int32_t> symbols) {
    std::string bits;
    for (int32_t s : symbols) bits += Bits(s);
    while (bits.size() % 8) bits += '0';
    // The form byte for compressed, then the first channel's value byte. The bits were padded to a
    // multiple of 8 above, so each substr below yields a full byte.
    std::vector<unsigned char> out = {0x01, 0x00};
    for (size_t i = 0; i < bits.size(); i += 8) {
      out.push_back(static_cast<unsigned char>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    }
    return out;
  };
  // Each fault lies in the form byte or the first channel, so the same bytes must fail as a colour
  // line and as an alpha line. The unknown form byte comes with five bytes for one pixel, enough
  // for a raw line, so only the form can cause the refusal.
  struct Row {
    std::vector<unsigned char> encoded;
    int32_t n;
    const char* fault;
  } rows[] = {
      {stream({0, 256, 255}), 20, "a run of 263 in a line of 20 pixels"},
      {stream({0, 256, 0}), 9, "a run of 8 ending one pixel past the line"},
      {stream({256, 0}), 12, "a run with no difference before it"},
      {stream({0, 256, 256}), 30, "a run marker as the count"},
      {{0x01}, 4, "the first channel's value byte is missing"},
      {{0x01, 0x10}, 4, "the code bits end early"},
      {{0x00, 1, 2, 3}, 4, "a raw line too short, also for its alpha"},
      {{0x02, 0, 0, 0, 0}, 1, "an unknown form byte"},
      {{}, 3, "no bytes at all"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DecodeGuarded(row.encoded, row.n, false), -1) << row.fault;
    EXPECT_EQ(DecodeGuarded(row.encoded, row.n, true), -1) << row.fault << " (alpha)";
  }
  // One alpha stream is whole where four colour streams are not.
  EXPECT_EQ(DecodeGuarded(stream({0, 256, 1, 0}), 12, true), 5);
}

TEST(VekZDMHDamaged, EveryTruncationOfAValidLineIsRefused) {
  for (const Line& line : {Smooth(300, 3), Constant(12, {9, 8, 7, 6}), Noise(20, 2)}) {
    const int32_t n = static_cast<int32_t>(line.size());
    auto encoded = EncodeLine(line);
    // The cuts run from no bytes at all to one byte short. Even the last byte matters, since
    // padding only fills up a byte that already carries code bits.
    for (size_t cut = 0; cut < encoded.size(); ++cut) {
      std::vector<unsigned char> part(encoded.begin(), encoded.begin() + long(cut));
      ASSERT_EQ(DecodeGuarded(part, n, false), -1) << "n = " << n << ", cut at " << cut;
    }
  }
}

TEST(VekZDMHArguments, EmptyOrMissingAreRefused) {
  _VEKZPIXEL32 p{1, 2, 3, 4};
  unsigned char out[8] = {};
  // Encoders report refusal as 0, which no real line can have as its length because of the form
  // byte. Decoders report -1.
  EXPECT_EQ(VekZDMH::Encode(&p, out, 0), 0);
  EXPECT_EQ(VekZDMH::Encode(nullptr, out, 1), 0);
  EXPECT_EQ(VekZDMH::EncodeAlpha(&p, nullptr, 1), 0);
  // The zeroed buffer reads as a raw line long enough for one pixel, so the refusals here come
  // from the zero count and the null target, not from the data.
  EXPECT_EQ(VekZDMH::Decode(&p, out, 8, 0), -1);
  EXPECT_EQ(VekZDMH::DecodeAlpha(nullptr, out, 8, 1), -1);
}

}  // namespace
