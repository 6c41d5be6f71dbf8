// The ARW decompressor against a test encoder of its coding: the code rules of the first
// samples, even and odd heights, the never-coded last row, data that end early or cannot
// hold the image, and rows asked from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "SonyTestEncoder.h"
#include "VekZDecompressorSonyARW.h"
#include "VekZStorageMemory.h"

namespace {

typedef std::vector<uint8_t> SonyBytes;

using tavrintest::SonyTestEncoder;

constexpr int32_t kSonyOffset = 17;

SonyBytes SonyFile(const SonyBytes& coded) {
  // Sized whole, then filled: GCC 12's bounds warning misreads an insert after a small start.
  SonyBytes f(kSonyOffset + coded.size(), 0xEE);
  std::copy(coded.begin(), coded.end(), f.begin() + kSonyOffset);
  return f;
}

// Every row of the decoded image, or empty rows where the decompressor gave null.
std::vector<std::vector<uint16_t>> SonyDecode(const SonyBytes& file, int32_t width, int32_t height) {
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekZDecompressorSonyARW arw;
  EXPECT_EQ(arw.Open(&storage, VekZSize(width, height), kSonyOffset), 0);
  std::vector<std::vector<uint16_t>> rows;
  for (int32_t y = 0; y < height; ++y) {
    const unsigned short* p = arw.GetLineDatePtr(y);
    rows.push_back(p ? std::vector<uint16_t>(p, p + width) : std::vector<uint16_t>());
  }
  EXPECT_EQ(storage.GetMarker(), kSonyOffset) << "the marker goes back to the data";
  return rows;
}

// Decompressors opened at once share one table (the first test of this decompressor, so that
// in a fresh process the two Opens race to build it); rows asked from several threads at
// once get one image.
TEST(SonyARWDecompressor, OpensAndRowsFromSeveralThreads) {
  const int32_t width = 40, height = 16;
  std::vector<uint16_t> s(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>((i * 131) % 4096);
  SonyTestEncoder enc;
  enc.Image(s, width, height);
  const SonyBytes file = SonyFile(enc.Finish());
  for (int round = 0; round < 4; ++round) {
    VekZStorageMemBrowse storage[2] = {{file.data(), static_cast<uint32_t>(file.size())},
                                       {file.data(), static_cast<uint32_t>(file.size())}};
    VekZDecompressorSonyARW arw[2];
    int16_t opened[2] = {-9, -9};
    {
      std::thread a([&] { opened[0] = arw[0].Open(&storage[0], VekZSize(width, height), kSonyOffset); });
      std::thread b([&] { opened[1] = arw[1].Open(&storage[1], VekZSize(width, height), kSonyOffset); });
      a.join();
      b.join();
    }
    ASSERT_EQ(opened[0], 0);
    ASSERT_EQ(opened[1], 0);
    std::vector<int> bad(4, 0);
    std::vector<const unsigned short*> first(4, nullptr);
    {
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
          VekZDecompressorSonyARW& mine = arw[t / 2];
          for (int32_t y = height - 2; y >= 0; --y) {
            const unsigned short* p = mine.GetLineDatePtr(y);
            if (!p) {
              ++bad[static_cast<size_t>(t)];
              continue;
            }
            if (y == 0) first[static_cast<size_t>(t)] = p;
            for (int32_t x = 0; x < width; ++x)
              if (p[x] != s[static_cast<size_t>(y) * width + x]) ++bad[static_cast<size_t>(t)];
          }
        });
      }
      for (auto& t : threads) t.join();
    }
    EXPECT_EQ(bad, std::vector<int>(4, 0));
    EXPECT_EQ(first[0], first[1]) << "one image per decompressor";
    EXPECT_EQ(first[2], first[3]);
  }
}

TEST(SonyARWDecompressor, CodeRulesOfTheRightmostColumn) {
  const struct {
    const char* what;
    const char* bits;
    int32_t height;
    std::vector<uint16_t> column;  // the rightmost column, top down
  } cases[] = {
      {"011 repeated is all zeros", "011011011011", 4, {0, 0, 0, 0}},
      {"111 111 1011 give 1, 2, 5 at rows 0, 2, 4", "1111111011011011011", 6, {1, 5, 2, 5, 5, 0}},
      {"110 first is 65535", "110011011011", 4, {65535, 65535, 65535, 0}},
      {"sixteen zeros add -1024 and take three bits",
       "0000000000000000" "1" "111111111111111" "011",  // then 13 zeros, a 1 and 15 bits: +32767
       4,
       {64512, 31743, 31743, 0}},
      {"an odd height codes the even rows only", "111111011011011", 5, {1, 0, 2, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SonyTestEncoder enc;
    enc.Text(c.bits);
    const auto rows = SonyDecode(SonyFile(enc.Finish(8)), 1, c.height);
    std::vector<uint16_t> column;
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 1u);
      column.push_back(row[0]);
    }
    EXPECT_EQ(column, c.column);
  }
}

TEST(SonyARWDecompressor, PicturesRoundTripWithTheLastRowZero) {
  for (const int32_t height : {8, 7, 2}) {
    SCOPED_TRACE(height);
    const int32_t width = 50;
    std::mt19937 gen(static_cast<uint32_t>(height));
    std::vector<uint16_t> s(static_cast<size_t>(width) * height);
    // Differences of every category up to 2^15 (longer codes differ from dcraw's reading).
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>(i % 5 == 0 ? gen() % 30000 : 1000 + gen() % 64);
    SonyTestEncoder enc;
    enc.Image(s, width, height);
    const auto rows = SonyDecode(SonyFile(enc.Finish()), width, height);
    for (int32_t y = 0; y < height; ++y) {
      ASSERT_EQ(rows[static_cast<size_t>(y)].size(), static_cast<size_t>(width)) << "row " << y;
      for (int32_t x = 0; x < width; ++x) {
        const bool coded = y < height - 1 && (height % 2 == 0 || y % 2 == 0);
        ASSERT_EQ(rows[static_cast<size_t>(y)][static_cast<size_t>(x)], coded ? s[static_cast<size_t>(y) * width + x] : 0)
            << y << " " << x;
      }
    }
  }
}

TEST(SonyARWDecompressor, RefusedSizesAndRequests) {
  SonyBytes data(64, 0x6D);
  VekZStorageMemBrowse storage(data.data(), static_cast<uint32_t>(data.size()));
  VekZDecompressorSonyARW arw;
  EXPECT_EQ(arw.GetLineDatePtr(0), nullptr) << "not open";
  const struct {
    const char* what;
    int32_t width, height, offset;
  } refused[] = {
      {"no width", 0, 4, 0},
      {"a negative height", 4, -1, 0},
      {"width x height past 32 bits", 65536, 65536, 0},
      {"width x height wrapping to a small number", 65536, 65537, 0},
      {"64 bytes cannot hold 171 codes of three bits", 1, 171 * 2, 0},
      {"an offset past the data", 1, 2, 65},
      {"a negative offset", 1, 2, -1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(arw.Open(&storage, VekZSize(c.width, c.height), c.offset), -1);
  }
  ASSERT_EQ(arw.Open(&storage, VekZSize(1, 170), 0), 0) << "170 codes of three bits fit in 64 bytes";
  EXPECT_EQ(arw.Open(&storage, VekZSize(1, 170), 0), -1) << "already open";
  EXPECT_EQ(arw.Close(), 0);
  ASSERT_EQ(arw.Open(&storage, VekZSize(1, 100), 0), 0);
  EXPECT_EQ(arw.GetLineDatePtr(-1), nullptr);
  EXPECT_EQ(arw.GetLineDatePtr(100), nullptr);
  EXPECT_NE(arw.GetLineDatePtr(99), nullptr);
  EXPECT_EQ(arw.Close(), 0);
  EXPECT_EQ(arw.Close(), -1);
  EXPECT_EQ(arw.GetLineDatePtr(0), nullptr) << "closed";
}

TEST(SonyARWDecompressor, DataEndingEarlyGivesNoRows) {
  // Long codes use up the data before the image is whole.
  SonyTestEncoder enc;
  for (int i = 0; i < 6; ++i) enc.Difference(i % 2 ? -20000 : 20000);
  SonyBytes coded = enc.Finish(0);
  const SonyBytes file = SonyFile(coded);
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekZDecompressorSonyARW arw;
  ASSERT_EQ(arw.Open(&storage, VekZSize(4, 8), kSonyOffset), 0);
  for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(arw.GetLineDatePtr(y), nullptr) << y;
  EXPECT_EQ(arw.HasError(), 1);
}

// The row-wise coding: a category by the JPEG luminance DC code continued past 11, then its
// value bits.
void SonyRowWiseDifference(SonyTestEncoder* enc, int32_t d) {
  int32_t n = 0;
  for (int32_t a = std::abs(d); a; a >>= 1) ++n;
  static const char* const kShort[] = {"00", "010", "011", "100", "101"};
  if (n <= 4) {
    enc->Text(kShort[n]);
  } else {
    enc->Text("11");
    for (int32_t k = 0; k < n - 5 && k < 12; ++k) enc->Text("1");
    if (n < 17) enc->Text("0");
  }
  if (n > 0) enc->Bits(static_cast<uint32_t>(d >= 0 ? d : d + (1 << n) - 1), n);
}

// Row-wise decoding: each row from two running values at 0, column pairs in turn; every row
// is stored; the last column of an odd width stays 0. Categories 0 to 17 all appear.
TEST(SonyARWDecompressor, RowWiseDecodingEqualsItsEncoder) {
  for (const int32_t width : {12, 9}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    const int32_t height = 5;
    std::vector<int32_t> differences;
    std::vector<uint16_t> want(static_cast<size_t>(width) * height, 0);
    SonyTestEncoder enc;
    std::mt19937 gen(11);
    int32_t category = 0;
    for (int32_t r = 0; r < height; ++r) {
      int32_t run[2] = {0, 0};
      for (int32_t c = 0; c < width / 2 * 2; ++c) {
        // Differences of every category in turn: 0, +-1, +-2..3, ... up to +-(2^17 - 1).
        const int32_t n = category++ % 18;
        int32_t d = n == 0 ? 0 : static_cast<int32_t>((1u << (n - 1)) + gen() % (1u << (n - 1)));
        if (gen() & 1) d = -d;
        SonyRowWiseDifference(&enc, d);
        run[c & 1] += d;
        want[static_cast<size_t>(r) * width + c] = static_cast<uint16_t>(run[c & 1]);
      }
    }
    const SonyBytes file = SonyFile(enc.Finish(8));
    VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
    VekZDecompressorSonyARW arw;
    ASSERT_EQ(arw.Open(&storage, VekZSize(width, height), kSonyOffset), 0);
    ASSERT_EQ(arw.CreateReadBufferTest(), 0);
    EXPECT_EQ(arw.HasError(), 0);
    EXPECT_EQ(storage.GetMarker(), kSonyOffset);
    for (int32_t y = 0; y < height; ++y) {
      const unsigned short* row = arw.GetLineDatePtr(y);
      ASSERT_NE(row, nullptr);
      for (int32_t x = 0; x < width; ++x) EXPECT_EQ(row[x], want[static_cast<size_t>(y) * width + x]) << y << "," << x;
    }
  }
}

// The codes of the row-wise table as a table: each code, its value bits and the difference.
TEST(SonyARWDecompressor, RowWiseCodes) {
  const struct {
    const char* bits;
    int32_t first;
    int32_t second;
  } cases[] = {
      {"00" "00", 0, 0},
      {"010" "1" "010" "0", 1, -1},
      {"011" "10" "100" "011", 2, -4},
      {"101" "1000" "110" "00000", 8, -31},
      {"1110" "100000" "11111111111110" "0000000000000000", 32, -65535},
      {"11111111111111" "10000000000000000" "00", 65536, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    SonyTestEncoder enc;
    enc.Text(c.bits);
    const SonyBytes file = SonyFile(enc.Finish(8));
    VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
    VekZDecompressorSonyARW arw;
    ASSERT_EQ(arw.Open(&storage, VekZSize(2, 1), kSonyOffset), 0);
    ASSERT_EQ(arw.CreateReadBufferTest(), 0);
    const unsigned short* row = arw.GetLineDatePtr(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], static_cast<uint16_t>(c.first));
    EXPECT_EQ(row[1], static_cast<uint16_t>(c.second));
  }
}

}  // namespace
