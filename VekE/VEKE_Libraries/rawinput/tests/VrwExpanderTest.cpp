// The compressed VRW form: the three decoders of the expander, the frame predictor, the
// end of the data, invalid codes and the frames the expander refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VekEVRWExpander.h"
#include "VrwTestStreams.h"

namespace {

using Table = VekZTiffExifVelmor::_VRW_RAW_COMPTABLE;

// Data in a buffer of exactly its size, so that a read past it is seen by the sanitizer.
VekZBuffer<uint8_t> ExactBuffer(const std::vector<uint8_t>& bytes) {
  VekZBuffer<uint8_t> b;
  if (!bytes.empty() && b.Alloc(static_cast<int32_t>(bytes.size()))) std::memcpy(b.GetPtr(), bytes.data(), bytes.size());
  return b;
}

enum class Decoder { Fast, Tree, Default };

// Runs one decoder over data for n differences.
int32_t RunDecoder(Decoder which, const Table& table, const VekZBuffer<uint8_t>& data, uint32_t n,
                   std::vector<int32_t>* diff) {
  VekEVRWExpander e(table);
  diff->assign(n, 0x7777);
  e.SetData(data.GetPtr(), data.GetCount());
  e.SetDiff(diff->data());
  switch (which) {
    case Decoder::Fast:
      return e.Decode2New(n, 1);
    case Decoder::Tree:
      return e.Decode2(n, 1);
    default:
      return e.Decode(n, 1);
  }
}

const Decoder kAllDecoders[] = {Decoder::Fast, Decoder::Tree, Decoder::Default};

struct BitsCase {
  const char* bits;
  int32_t difference;
};

TEST(VrwExpander, DefaultCodeDifferences) {
  // With the default code: symbol 0 is 11110, symbol 3 is 00 followed by three bits, ...
  const BitsCase cases[] = {
      {"11110", 0},     {"00011", -4},      {"00100", 4},      {"1100", -1},       {"1101", 1},
      {"10001", -2},    {"10010", 2},       {"10000", -3},     {"10011", 3},       {"00000", -7},
      {"00111", 7},     {"010000", -15},    {"011111", 15},    {"011000", 8},
      {"1111111111" "000000000000", -4095}, {"1111111111" "111111111111", 4095},
      {"1111111110" "11111111111", 2047},   {"1111111110" "01111111111", -1024},
  };
  const Table table = vrwtest::TableOf(vrwtest::kDefaultLengths);
  for (const auto& c : cases) {
    vrwtest::BitWriter w;
    w.PutBits(c.bits);
    // Padding so that every decoder has whole bytes after the code.
    w.Put(0, 8);
    const auto data = ExactBuffer(w.bytes);
    for (Decoder d : kAllDecoders) {
      std::vector<int32_t> diff;
      ASSERT_EQ(RunDecoder(d, table, data, 1, &diff), 0) << c.bits << " decoder " << static_cast<int>(d);
      EXPECT_EQ(diff[0], c.difference) << c.bits << " decoder " << static_cast<int>(d);
    }
  }
}

TEST(VrwExpander, DecodersAgreeOnRandomDifferencesForEveryTable) {
  const std::vector<std::vector<int>> tables = {
      vrwtest::kDefaultLengths,
      // symbol 12 of 10 bits: code and difference bits exceed 16 and are read apart
      {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
      // long codes up to 12 bits
      {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 12},
  };
  for (size_t ti = 0; ti < tables.size(); ++ti) {
    const Table table = vrwtest::TableOf(tables[ti]);
    vrwtest::BitWriter w;
    std::vector<int32_t> expected;
    uint32_t s = 99 + static_cast<uint32_t>(ti);
    for (int i = 0; i < 3000; ++i) {
      s = s * 1103515245u + 12345u;
      const int bits = static_cast<int>((s >> 16) % 13);
      int32_t d = bits == 0 ? 0 : static_cast<int32_t>((s >> 4) & ((1u << bits) - 1)) | (1 << (bits - 1));
      if ((s >> 30) & 1) d = -d;
      expected.push_back(d);
      vrwtest::PutDifference(w, table, d);
    }
    const auto data = ExactBuffer(w.bytes);
    const Decoder decoders[] = {Decoder::Fast, Decoder::Tree};
    for (Decoder d : decoders) {
      std::vector<int32_t> diff;
      ASSERT_EQ(RunDecoder(d, table, data, static_cast<uint32_t>(expected.size()), &diff), 0) << ti;
      EXPECT_EQ(diff, expected) << "table " << ti << " decoder " << static_cast<int>(d);
    }
    if (ti == 0) {
      std::vector<int32_t> diff;
      ASSERT_EQ(RunDecoder(Decoder::Default, table, data, static_cast<uint32_t>(expected.size()), &diff), 0);
      EXPECT_EQ(diff, expected);
    }
  }
}

struct FrameCase {
  int width;
  int height;
  uint16_t initial;
};

TEST(VrwExpander, FramesDecodeToTheirSamples) {
  const FrameCase cases[] = {{2, 2, 512}, {64, 48, 512}, {130, 6, 0}, {4, 20, 4095}, {6000, 2, 100}};
  for (const auto& c : cases) {
    const Table table = vrwtest::TableOf(vrwtest::kDefaultLengths, c.initial);
    const auto samples = vrwtest::Samples(c.width, c.height, static_cast<uint32_t>(c.width * 7 + c.height));
    const auto data = ExactBuffer(vrwtest::EncodeFrame(samples, c.width, c.height, table));
    std::vector<uint16_t> out(samples.size(), 0xAAAA);
    VekEVRWExpander e(table);
    ASSERT_EQ(e.Expand(out.data(), data, c.width, c.height), 0) << c.width << "x" << c.height;
    EXPECT_EQ(out, samples) << c.width << "x" << c.height;
  }
}

TEST(VrwExpander, AllZeroDifferencesGiveTheInitialValue) {
  const Table table = vrwtest::TableOf(vrwtest::kDefaultLengths, 777);
  vrwtest::BitWriter w;
  for (int i = 0; i < 8 * 4; ++i) w.PutBits("11110");
  const auto data = ExactBuffer(w.bytes);
  std::vector<uint16_t> out(32, 0);
  VekEVRWExpander e(table);
  ASSERT_EQ(e.Expand(out.data(), data, 8, 4), 0);
  for (uint16_t v : out) EXPECT_EQ(v, 777);
}

TEST(VrwExpander, SumsWrapInSixteenBits) {
  // Initial 0: a first difference of -1 gives 65535; then +1 from 65535 gives 0.
  const Table table = vrwtest::TableOf(vrwtest::kDefaultLengths, 0);
  const std::vector<uint16_t> samples = {65535, 1, 0, 2, 65534, 65535, 65535, 0};
  const auto data = ExactBuffer(vrwtest::EncodeFrame(samples, 4, 2, table));
  std::vector<uint16_t> out(8, 0);
  VekEVRWExpander e(table);
  ASSERT_EQ(e.Expand(out.data(), data, 4, 2), 0);
  EXPECT_EQ(out, samples);
}

TEST(VrwExpander, DataEndingInsideACodeIsShortForEveryDecoder) {
  // 1101 1101 ... : differences of +1, the last one cut inside its difference bit; and a
  // stream cut inside a code.
  const Table table = vrwtest::TableOf(vrwtest::kDefaultLengths);
  const struct {
    const char* bits;
    uint32_t count;
  } cases[] = {
      {"11011101", 3},                     // the third code is missing
      {"1101" "1101" "11110" "110", 4},    // the fourth code's difference bit is missing
      {"11110" "11110" "11110" "0", 4},    // the data ends inside the fourth code
      {"11110" "11110" "1101" "00", 4},    // symbol 3 without its three difference bits
  };
  for (const auto& c : cases) {
    vrwtest::BitWriter w;
    w.PutBits(c.bits);
    const auto data = ExactBuffer(w.bytes);
    for (Decoder d : kAllDecoders) {
      std::vector<int32_t> diff;
      EXPECT_EQ(RunDecoder(d, table, data, c.count, &diff), -1) << c.bits << " decoder " << static_cast<int>(d);
    }
  }
  // Expand writes no sample when the data runs short.
  const auto samples = vrwtest::Samples(8, 4, 5);
  auto bytes = vrwtest::EncodeFrame(samples, 8, 4, table);
  bytes.pop_back();
  const auto data = ExactBuffer(bytes);
  std::vector<uint16_t> out(32, 0xBEEF);
  VekEVRWExpander e(table);
  EXPECT_EQ(e.Expand(out.data(), data, 8, 4), -1);
  for (uint16_t v : out) EXPECT_EQ(v, 0xBEEF);
}

TEST(VrwExpander, CodesOutsideTheTableAreInvalidData) {
  // Only symbols 0 (code 0) and 1 (code 10): the pattern 11 has no code.
  std::vector<int> lengths(13, 0);
  lengths[0] = 1;
  lengths[1] = 2;
  const Table table = vrwtest::TableOf(lengths);
  vrwtest::BitWriter w;
  w.PutBits("0" "101" "11000000" "00000000");
  const auto data = ExactBuffer(w.bytes);
  for (Decoder d : {Decoder::Fast, Decoder::Tree}) {
    std::vector<int32_t> diff;
    EXPECT_EQ(RunDecoder(d, table, data, 3, &diff), 1) << static_cast<int>(d);
    EXPECT_EQ(diff[0], 0);
    EXPECT_EQ(diff[1], 1);
  }
  // The default tree has no missing child: every pattern is a code.
  std::vector<uint16_t> out(4, 0xBEEF);
  VekEVRWExpander e(table);
  EXPECT_EQ(e.Expand(out.data(), data, 2, 2), 1);
  for (uint16_t v : out) EXPECT_EQ(v, 0xBEEF);
}

TEST(VrwExpander, FramesThePredictorOrTheDataCannotHoldAreRefused) {
  const Table table = vrwtest::TableOf(vrwtest::kDefaultLengths);
  const auto samples = vrwtest::Samples(6, 6, 9);
  const auto data = ExactBuffer(vrwtest::EncodeFrame(samples, 6, 6, table));
  const struct {
    uint32_t width;
    uint32_t height;
  } cases[] = {
      {5, 6}, {6, 5}, {1, 1}, {0, 6},
      {65536, 65536},  // 2^32 samples: wraps to 0 in 32 bits
      {4096, 4096},    // far more codes than the data holds bits
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> out(64, 0xBEEF);
    VekEVRWExpander e(table);
    EXPECT_EQ(e.Expand(out.data(), data, c.width, c.height), -1) << c.width << "x" << c.height;
    EXPECT_EQ(out[0], 0xBEEF);
  }
}

// Checks every entry of the expander's look-up table against its codes: the code that the
// entry's leading bits start with, its length, and the difference bits that follow it within
// the 16 bits; bits that start no code hold no symbol.
void ExpectLookUpTableOfItsCodes(const VekEVRWExpander& e, const char* what) {
  const VekEVRWExpander::_VelmorHuffmanTableItem* table = e.GetFastTable();
  ASSERT_NE(table, nullptr) << what;
  int wrong = 0;
  for (uint32_t i = 0; i < 65536 && wrong < 5; ++i) {
    int32_t symbol = -1, length = 0;
    for (int32_t s = 0; s < VekEVRWExpander::kSymbols; ++s) {
      const auto& c = e.GetCode(s);
      if (c.length > 0 && (i >> (16 - c.length)) == c.code) symbol = s, length = c.length;
    }
    const auto& t = table[i];
    bool ok;
    if (symbol < 0) {
      ok = t.symbol == -1 && t.length > 0 && t.diffBits == 0xFFFF;
    } else {
      const uint32_t bits = length + symbol <= 16 ? (i >> (16 - length - symbol)) & ((1u << symbol) - 1u) : 0xFFFFu;
      ok = t.symbol == symbol && t.length == length && t.diffBits == bits;
    }
    if (!ok) {
      ++wrong;
      ADD_FAILURE() << what << ": entry " << i << " holds symbol " << t.symbol << " length " << t.length
                    << " bits " << t.diffBits << ", its codes give symbol " << symbol << " length " << length;
    }
  }
}

TEST(VrwExpander, LookUpTablesAreThoseOfTheirCodesWhetherSharedOrRebuilt) {
  // More tables than the process keeps, in turn, so that kept tables are found again and
  // tables no expander holds are rebuilt in place for other codes.
  const std::vector<std::vector<int>> lengths = {
      vrwtest::kDefaultLengths,
      {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
      {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 12},
      {2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 7},
      {3, 3, 3, 3, 3, 3, 4, 4, 5, 6, 7, 8, 8},
      {6, 5, 4, 3, 2, 2, 3, 4, 5, 6, 7, 8, 9},
  };
  const Table first = vrwtest::TableOf(lengths[0]);
  // An expander that lives through the others keeps its table unchanged.
  VekEVRWExpander held(first);
  const std::vector<VekEVRWExpander::_VelmorHuffmanTableItem> before(held.GetFastTable(), held.GetFastTable() + 65536);
  {
    // The same codes give the same table.
    VekEVRWExpander again(first);
    EXPECT_EQ(again.GetFastTable(), held.GetFastTable());
  }
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < lengths.size(); ++i) {
      VekEVRWExpander e(vrwtest::TableOf(lengths[i]));
      const std::string what = "round " + std::to_string(round) + " table " + std::to_string(i);
      ExpectLookUpTableOfItsCodes(e, what.c_str());
    }
  }
  ExpectLookUpTableOfItsCodes(held, "held");
  EXPECT_EQ(0, std::memcmp(before.data(), held.GetFastTable(), sizeof(before[0]) * before.size()));
}

TEST(VrwExpander, CodesAndLookUpTable) {
  const Table table = vrwtest::TableOf(vrwtest::kDefaultLengths);
  VekEVRWExpander e(table);
  // The default code written in the table reproduces the fixed tree's codes.
  const struct {
    int symbol;
    uint32_t code;
    int length;
  } codes[] = {{3, 0b00, 2}, {4, 0b01, 2}, {2, 0b100, 3}, {5, 0b101, 3}, {1, 0b110, 3}, {6, 0b1110, 4},
               {0, 0b11110, 5}, {7, 0b111110, 6}, {12, 0b1111111111, 10}};
  for (const auto& c : codes) {
    EXPECT_EQ(e.GetCode(c.symbol).code, c.code) << c.symbol;
    EXPECT_EQ(e.GetCode(c.symbol).length, c.length) << c.symbol;
  }
  EXPECT_EQ(VekEVRWExpander::SwapEndian(0x1234), 0x3412);
  // The bit-serial reader: more than 16 bits or none read nothing.
  const uint8_t bytes[] = {0xA5, 0x0F};
  e.SetData(bytes, 2);
  EXPECT_EQ(e.InputAnyBit(0), 0u);
  EXPECT_EQ(e.InputAnyBit(17), 0u);
  EXPECT_EQ(e.InputOneBit(), 1u);
  EXPECT_EQ(e.InputAnyBit(7), 0x25u);
  EXPECT_EQ(e.InputAnyBit(8), 0x0Fu);
  EXPECT_FALSE(e.HasError());
  EXPECT_EQ(e.InputOneBit(), 0u);
  EXPECT_TRUE(e.HasError());
}

}  // namespace
