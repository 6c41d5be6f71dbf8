// The NEF decompressor against a test encoder of its coding: the predictor rules, the curve
// and its absence, the code of ten one-bits, data that end early, and whole pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "NikonTestEncoder.h"
#include "VekZDecompressorNikon.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifNikon.h"

namespace {

typedef std::vector<uint8_t> NikonBytes;

using tavrintest::NikonTestEncoder;

// Results of one decode: status[y] and rows[y] come from the same Read call. A failed row is kept
// too, so a test can look at what Read left in it.
struct NikonDecoded {
  std::vector<int16_t> status;
  std::vector<std::vector<uint16_t>> rows;
};

// Reads the rows in order through one open decompressor, because the vertical predictors carry
// over from row to row. A null decode means no curve and predictors that start at 0. A failing
// Read does not end the loop, so both vectors get height entries.
NikonDecoded NikonDecodeAll(const NikonBytes& data, const VekZTiffExifNikonDecodeData* decode, int32_t width,
                            int32_t height) {
  NikonDecoded r;
  // The stream starts behind some other bytes of the file.
  NikonBytes file(13 + data.size(), 0x5A);
  std::copy(data.begin(), data.end(), file.begin() + 13);
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  storage.SetMarker(13, STORAGE_FROM_BEGIN);
  VekZDecompressorNikon nikon;
  EXPECT_EQ(nikon.Open(&storage, decode), 0);
  for (int32_t y = 0; y < height; ++y) {
    // The extra sample is a guard: Read is told width, so the last 0xBEEF must survive. The same
    // fill makes a sample that Read left out show up as 48879 instead of a plausible 0.
    std::vector<uint16_t> row(static_cast<size_t>(width) + 1, 0xBEEF);
    r.status.push_back(nikon.Read(row.data(), width));
    EXPECT_EQ(row.back(), 0xBEEF);
    row.pop_back();
    r.rows.push_back(row);
  }
  nikon.Close();
  return r;
}

TEST(NikonDecompressor, PredictorAndOutputRules) {
  VekZTiffExifNikonDecodeData shortCurve;  // 10 values: 100, 101, ... 109
  shortCurve.m_Curve.Alloc(10);
  for (int32_t i = 0; i < 10; ++i) shortCurve.m_Curve[i] = static_cast<unsigned short>(100 + i);
  // The first two samples of a row add their difference to a vertical predictor, later ones to the
  // sample two to the left. So {100, 200, 5, -7} at width 4 gives 100, 200, 105, 193, and without
  // a curve four times that: 400, 800, 420, 772.
  const struct {
    const char* what;
    std::vector<int32_t> diffs;  // row by row
    int32_t width;
    const VekZTiffExifNikonDecodeData* decode;
    // In the parity case six differences at width 2 make three rows. Row 1 starts from its own
    // pair, and row 2 goes back to row 0's: 10 + 1 = 11 and 20 + 2 = 22, written as 44 and 88.
    std::vector<uint16_t> want;  // row by row
  } cases[] = {
      {"the first two samples are their differences", {100, 200, 5, -7}, 4, nullptr, {400, 800, 420, 772}},
      {"rows alternate the vertical pairs by parity",
       {10, 20, 30, 40, 1, 2},
       2,
       nullptr,
       {40, 80, 120, 160, 44, 88}},
      {"a negative value is 0", {-5, 3, -1, 2}, 4, nullptr, {0, 12, 0, 20}},
      {"a negative value is curve[0]", {-5, 3}, 2, &shortCurve, {100, 103}},
      {"a value past the curve is its last entry", {50, 9}, 2, &shortCurve, {109, 109}},
      {"4095 without a curve is 16380", {4095, 2048}, 2, nullptr, {16380, 8192}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NikonTestEncoder enc;
    for (const int32_t d : c.diffs) enc.Difference(d);
    // The number of differences has to be a multiple of the width, since the division drops a
    // partial row.
    const int32_t height = static_cast<int32_t>(c.diffs.size()) / c.width;
    const NikonDecoded r = NikonDecodeAll(enc.Finish(), c.decode, c.width, height);
    std::vector<uint16_t> got;
    for (int32_t y = 0; y < height; ++y) {
      EXPECT_EQ(r.status[static_cast<size_t>(y)], 0);
      got.insert(got.end(), r.rows[static_cast<size_t>(y)].begin(), r.rows[static_cast<size_t>(y)].end());
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(NikonDecompressor, TenOneBitsAreLengthZeroWithoutDifferenceBits) {
  NikonTestEncoder enc;
  enc.Difference(5);
  enc.Raw(0x3FF, 10);  // length 0: difference 0, nothing more taken
  enc.Difference(-3);
  enc.Raw(0x3FF, 10);
  const NikonDecoded r = NikonDecodeAll(enc.Finish(), nullptr, 4, 1);
  ASSERT_EQ(r.status[0], 0);
  // The differences are 5, 0, -3, 0, so the samples are 5, 0, 5 - 3 = 2 and 0 + 0 = 0, times 4.
  // Extra bits taken after a length of 0 would shift the code of -3.
  EXPECT_EQ(r.rows[0], (std::vector<uint16_t>{20, 0, 8, 0}));
}

TEST(NikonDecompressor, PicturesRoundTripWithAndWithoutCurve) {
  const int32_t width = 160, height = 12;
  std::mt19937 gen(11);
  std::vector<int32_t> values(static_cast<size_t>(width) * height);
  // The largest possible value is 2999 + 1095 = 4094, inside the curve's 4096 entries, so clamping
  // cannot hide a wrong sample.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>((i * 7) % 3000 + gen() % 1096);
  VekZTiffExifNikonDecodeData decode;
  decode.m_PredictorStart[0] = 2048;
  decode.m_PredictorStart[1] = 100;
  decode.m_PredictorStart[2] = 4000;
  decode.m_PredictorStart[3] = 7;
  decode.m_Curve.Alloc(4096);
  for (int32_t i = 0; i < 4096; ++i) decode.m_Curve[i] = static_cast<unsigned short>(i * 3 + 1);
  const int32_t zero[4] = {0, 0, 0, 0};
  for (const bool curve : {false, true}) {
    SCOPED_TRACE(curve);
    NikonTestEncoder enc;
    // The encoder must start from the same predictors as the decoder, which are 0 when no decode
    // data is passed.
    enc.Rows(values, width, height, curve ? decode.m_PredictorStart : zero);
    const NikonDecoded r = NikonDecodeAll(enc.Finish(), curve ? &decode : nullptr, width, height);
    for (int32_t y = 0; y < height; ++y) {
      ASSERT_EQ(r.status[static_cast<size_t>(y)], 0);
      for (int32_t x = 0; x < width; ++x) {
        const int32_t v = values[static_cast<size_t>(y) * width + x];
        ASSERT_EQ(r.rows[static_cast<size_t>(y)][static_cast<size_t>(x)], curve ? v * 3 + 1 : v * 4) << y << " " << x;
      }
    }
  }
}

TEST(NikonDecompressor, DataEndingEarlyFailsTheRowItEndsIn) {
  const int32_t width = 64, height = 4;
  std::mt19937 gen(3);
  std::vector<int32_t> values(static_cast<size_t>(width) * height);
  for (auto& v : values) v = static_cast<int32_t>(gen() % 4096);
  const int32_t zero[4] = {0, 0, 0, 0};
  NikonTestEncoder whole;
  whole.Rows(values, width, height, zero);
  const NikonBytes data = whole.Finish();
  // The look-ahead past the last byte of whole data is no error.
  const NikonDecoded all = NikonDecodeAll(data, nullptr, width, height);
  for (int32_t y = 0; y < height; ++y) EXPECT_EQ(all.status[static_cast<size_t>(y)], 0);
  // Cut inside row 2.
  NikonTestEncoder two;
  two.Rows(values, width, 2, zero);
  // Twenty bytes are 160 bits, or 2.5 bits for each of row 2's 64 random samples, so the data runs
  // out inside that row.
  const size_t cut = two.Finish().size() + 20;
  const NikonDecoded r = NikonDecodeAll(NikonBytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut)),
                                        nullptr, width, height);
  EXPECT_EQ(r.status, (std::vector<int16_t>{0, 0, -1, -1}));
  EXPECT_EQ(r.rows[1][5], values[static_cast<size_t>(width) + 5] * 4);
  // Past the data's end a row is not decoded further: its rest, and the rows after it, are 0
  // (a stated width of millions of samples then costs nothing beyond the data).
  for (size_t y = 2; y < 4; ++y) {
    const std::vector<uint16_t>& row = r.rows[y];
    // The buffer held 0xBEEF before Read, so these zeros were written by the failing call itself.
    EXPECT_TRUE(std::all_of(row.end() - 16, row.end(), [](uint16_t v) { return v == 0; })) << "row " << y;
  }
}

TEST(NikonDecompressor, OpenAndReadProtocol) {
  VekZDecompressorNikon nikon;
  uint16_t row[4];
  EXPECT_EQ(nikon.Open(nullptr, nullptr), -1);
  EXPECT_EQ(nikon.Read(row, 4), -1) << "not open";
  NikonBytes data(64, 0);
  VekZStorageMemBrowse storage(data.data(), static_cast<uint32_t>(data.size()));
  ASSERT_EQ(nikon.Open(&storage, nullptr), 0);
  // A null row is refused while the decompressor is open, and Close still succeeds afterwards.
  EXPECT_EQ(nikon.Read(nullptr, 4), -1);
  EXPECT_EQ(nikon.Close(), 0);
  EXPECT_EQ(nikon.Read(row, 4), -1) << "closed";
}

}  // namespace
