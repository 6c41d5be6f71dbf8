// The encoder's parts on their own: bit packing and staging, quality scaling, the forward
// DCT and its quantisers, Huffman coding and optimal tables, the image readers and the
// coefficient reader, the storage-bound encoder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "EncoderFixture.h"
#include "VekBHJCoefReader.h"
#include "VekBHJFDCT.h"
#include "VekBHJHuffEncoder.h"
#include "VekBHJWriteBuffer.h"

using namespace vekbhenc;

namespace {

// A sink that records every byte and every WriteNBytes call.
class RecordingSink : public VekBHJWriteBuffer {
 public:
  void WriteByte(uint32_t b) override { bytes.push_back(static_cast<uint8_t>(b)); }
  void WriteNBytes(const uint8_t* data, int32_t n) override {
    chunks.push_back(n);
    bytes.insert(bytes.end(), data, data + n);
  }
  std::vector<uint8_t> bytes;
  std::vector<int32_t> chunks;
};

TEST(EncoderBits, PackingStuffingAndPadding) {
  struct Row {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> codes;  // (code, length)
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {"seven 1-bits then a 1 is stuffed", {{0x7F, 7}, {1, 1}}, {0xFF, 0x00}},
      {"101 padded with 1-bits", {{5, 3}}, {0xBF}},
      {"seven 1-bits padded to a stuffed byte", {{0x7F, 7}}, {0xFF, 0x00}},
      {"nothing pending writes nothing", {}, {}},
      {"sixteen bits then one", {{0xABCD, 16}, {0, 1}}, {0xAB, 0xCD, 0x7F}},
  };
  for (const Row& r : rows) {
    RecordingSink sink;
    VekBHJWriteBitBuffer bits(&sink);
    for (const auto& c : r.codes) bits.WriteBits(c.first, c.second);
    bits.Flush();
    EXPECT_EQ(sink.bytes, r.bytes) << r.what;
    EXPECT_EQ(bits.m_count, 0u) << r.what;
  }
}

// The packer against the plain byte-at-a-time form: random codes, many of them all 1-bits.
TEST(EncoderBits, SameBytesAsOneByteAtATime) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 20; ++trial) {
    RecordingSink sink;
    VekBHJWriteBitBuffer bits(&sink);
    std::vector<uint8_t> plain;
    uint32_t acc = 0, count = 0;
    for (int i = 0; i < 2000; ++i) {
      const uint32_t length = rng() % 17;
      const uint32_t code = (rng() % 3 == 0) ? (1u << length) - 1 : rng() & ((1u << length) - 1);
      bits.WriteBits(code, length);
      count += length;
      acc |= length ? code << (32 - count) : 0;
      while (count >= 8) {
        const uint8_t b = static_cast<uint8_t>(acc >> 24);
        acc <<= 8;
        plain.push_back(b);
        if (b == 0xFF) plain.push_back(0);
        count -= 8;
      }
    }
    if (count) {
      const uint8_t b = static_cast<uint8_t>((acc >> 24) | (0xFFu >> count));
      plain.push_back(b);
      if (b == 0xFF) plain.push_back(0);
    }
    bits.Flush();
    ASSERT_EQ(sink.bytes, plain) << trial;
  }
}

TEST(EncoderBits, StagingBufferHandsOnWholeChunks) {
  RecordingSink sink;
  VekBHJWriteSimpleBuffer staging(&sink);
  for (int i = 0; i < 1025; ++i) staging.WriteByte(static_cast<uint32_t>(i));
  EXPECT_EQ(sink.chunks, (std::vector<int32_t>{1024}));
  staging.Flush();
  EXPECT_EQ(sink.chunks, (std::vector<int32_t>{1024, 1}));
  EXPECT_EQ(sink.bytes[1024], 0x00);  // the low byte of 1024
  staging.Flush();
  EXPECT_EQ(sink.chunks.size(), 2u);
}

TEST(EncoderQuality, ScalingTable) {
  struct Row {
    int32_t quality, precision, table, position, expected;
  };
  const Row rows[] = {
      {50, 8, 0, 0, 16},   {50, 8, 1, 63, 99},  {10, 8, 0, 0, 64},  {1, 8, 1, 63, 255}, {0, 8, 1, 63, 255},
      {100, 8, 0, 0, 1},   {100, 8, 1, 63, 1},  {101, 8, 0, 5, 1},  {1, 16, 1, 63, 4950}, {75, 8, 0, 0, 8},
      {0, 8, 0, 0, 64},    {50, 8, 0, 1, 11},
  };
  for (const Row& r : rows) {
    int16_t out[64];
    VekBHJScaleQtable(VekBHJStandardQtable(r.table), r.quality, r.precision, out);
    EXPECT_EQ(out[r.position], r.expected) << "quality " << r.quality << " precision " << r.precision << " table "
                                           << r.table << " position " << r.position;
  }
  EXPECT_EQ(VekBHJImageReader::GetStandardQtable(2), nullptr);
  EXPECT_EQ(VekBHJImageReader::GetStandardQtable(0)[63], 99);
}

TEST(EncoderQuality, RecordBuildersAndRefusals) {
  VekBHJpegQuality q;
  ASSERT_TRUE(q.SetQualityValue(80));
  for (int32_t bad : {101, -1}) {
    EXPECT_FALSE(q.SetQualityValue(bad));
    EXPECT_EQ(q.mode, 1);
    EXPECT_EQ(q.quality, 80);
  }
  VEKBHJIMAGEINFO info{};
  EXPECT_FALSE(q.SetQuantizetable(info));  // no components
  info.componentCount = 2;
  info.components[1].quantTable = 4;
  EXPECT_FALSE(q.SetQuantizetable(info));
  EXPECT_EQ(q.mode, 1);
  info.components[1].quantTable = 1;
  info.colorKind = 1;
  info.precision = 8;
  info.baseQuantTables[1][5] = 0;
  info.baseQuantTables[1][6] = 300;
  info.baseQuantTables[1][7] = -5;  // a 16-bit table entry past 32767, as a decoder keeps it
  ASSERT_TRUE(q.SetQuantizetable(info));
  EXPECT_EQ(q.mode, 2);
  EXPECT_EQ(q.quality, -1);
  EXPECT_EQ(q.tableCount, 2);

  // Applying it: zeros become 1, 8-bit tables stop at 255; mismatches are refused.
  VEKBHJPEGINFO target{};
  target.componentCount = 2;
  target.colorKind = 1;
  ASSERT_TRUE(VekBHJPEGEncoder::SetQuality(q, target));
  EXPECT_EQ(target.quantTables[1][5], 1);
  EXPECT_EQ(target.quantTables[1][6], 255);
  EXPECT_EQ(target.quantTables[1][7], 1);
  EXPECT_EQ(target.quantTableCount, 2);
  target.componentCount = 3;
  EXPECT_FALSE(VekBHJPEGEncoder::SetQuality(q, target));
  VEKBHJQUALITY other{};
  other.mode = 3;
  EXPECT_FALSE(VekBHJPEGEncoder::SetQuality(other, target));
}

TEST(EncoderTransform, ColourTables) {
  VekBHJRGBtoYCC conv;
  EXPECT_EQ(VekBHJRGBtoYCC::m_RGBtoYCCTable[0][0], 0);
  conv.SelectComponent(1);
  EXPECT_EQ(conv.Convert(128, 128, 128), 1);       // mid grey: level 0 and three roundings
  EXPECT_EQ(conv.Convert(255, 255, 255), 32512);   // 255 - 128 in 8 fractional bits
  conv.SelectComponent(2);
  EXPECT_EQ(conv.Convert(77, 77, 77), 0);
  EXPECT_EQ(conv.Convert(0, 0, 255), 32640);       // 0.5 x 255 x 256
  conv.SelectComponent(3);
  EXPECT_EQ(conv.Convert(255, 0, 0), 32640);
  conv.SelectComponent(4);                          // a fourth component is Y again
  EXPECT_EQ(conv.Convert(0, 0, 0), -32768);
}

TEST(EncoderTransform, ForwardDctAgainstTheDefinition) {
  int32_t flat[64];
  for (int32_t& v : flat) v = -3000;
  VekBHJFDCT::FDCT(flat);
  EXPECT_EQ(flat[0], -3000 * 64);
  for (int k = 1; k < 64; ++k) EXPECT_EQ(flat[k], 0) << k;

  // Output = 8 s(u) s(v) x the true coefficient, within the 12-bit constants' rounding.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> sample(-32768, 32512);
  for (int trial = 0; trial < 50; ++trial) {
    int32_t block[64];
    for (int32_t& v : block) v = sample(rng);
    int32_t copy[64];
    std::memcpy(copy, block, sizeof copy);
    VekBHJFDCT::FDCT(block);
    for (int u = 0; u < 8; ++u) {
      for (int v = 0; v < 8; ++v) {
        double sum = 0;
        for (int x = 0; x < 8; ++x) {
          for (int y = 0; y < 8; ++y) {
            sum += copy[x * 8 + y] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          }
        }
        const double cu = u ? 1 : 1 / std::sqrt(2.0), cv = v ? 1 : 1 / std::sqrt(2.0);
        const double truth = 0.25 * cu * cv * sum;
        const double want = 8 * VekBHJFDCT::scalefactor[u] * VekBHJFDCT::scalefactor[v] * truth;
        EXPECT_NEAR(block[u * 8 + v], want, 2e-3 * 64 * 32768) << u << "," << v;
      }
    }
  }
}

// The transform against the plain form of its arithmetic (64-bit products, rounding half
// away from zero with a branch), over the whole range of samples.
int32_t PlainMul(int32_t x, int32_t c) {
  const int64_t p = int64_t{x} * c;
  return p >= 0 ? static_cast<int32_t>(((p >> 11) + 1) >> 1) : -static_cast<int32_t>((((-p) >> 11) + 1) >> 1);
}

void PlainLine(int32_t* d, int32_t step) {
  int32_t v[8];
  for (int i = 0; i < 8; ++i) v[i] = d[i * step];
  const int32_t tmp0 = v[0] + v[7], tmp7 = v[0] - v[7], tmp1 = v[1] + v[6], tmp6 = v[1] - v[6];
  const int32_t tmp2 = v[2] + v[5], tmp5 = v[2] - v[5], tmp3 = v[3] + v[4], tmp4 = v[3] - v[4];
  const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  const int32_t z1 = PlainMul(tmp12 + tmp13, 2896);
  const int32_t t10 = tmp4 + tmp5, t11 = tmp5 + tmp6, t12 = tmp6 + tmp7;
  const int32_t z5 = PlainMul(t10 - t12, 1567), z2 = PlainMul(t10, 2216) + z5, z4 = PlainMul(t12, 5351) + z5;
  const int32_t z3 = PlainMul(t11, 2896), z11 = tmp7 + z3, z13 = tmp7 - z3;
  const int32_t out[8] = {tmp10 + tmp11, z11 + z4, tmp13 + z1, z13 - z2, tmp10 - tmp11, z13 + z2, tmp13 - z1, z11 - z4};
  for (int i = 0; i < 8; ++i) d[i * step] = out[i];
}

TEST(EncoderTransform, SameAsThePlainArithmetic) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int32_t> sample(-32768, 32767);
  for (int trial = 0; trial < 20000; ++trial) {
    int32_t block[64], plain[64];
    const int kind = trial % 4;
    for (int k = 0; k < 64; ++k) {
      block[k] = kind == 0 ? sample(rng) : (kind == 1 ? ((rng() & 1) ? 32767 : -32768) : sample(rng) / (kind * 64));
    }
    std::memcpy(plain, block, sizeof block);
    VekBHJFDCT::FDCT(block);
    for (int r = 0; r < 8; ++r) PlainLine(plain + r * 8, 1);
    for (int c = 0; c < 8; ++c) PlainLine(plain + c, 8);
    ASSERT_EQ(0, std::memcmp(block, plain, sizeof block)) << trial;
  }
}

TEST(EncoderTransform, ThreeQuantisers) {
  VEKBHJQUANTIZETABLE ones;
  for (int16_t& q : ones) q = 1;
  struct Row {
    int32_t mode;
    int32_t value;
    int16_t expected;
  };
  // At position (0, 0) with q = 1 each quantiser divides by 2048; modes 0 and 1 round half
  // away from zero, mode 2 half up.
  const Row rows[] = {{0, -127, 0},   {0, -2047, -1}, {1, -2047, -1}, {2, -2047, -1}, {0, 4096, 2},
                      {1, 3072, 2},   {2, 3072, 2},   {0, 3072, 2},   {1, -3072, -2}, {2, -1024, 0},
                      {0, -1024, -1}, {0, -1023, 0},  {0, 1023, 0},   {0, 1024, 1}};
  for (const Row& r : rows) {
    std::unique_ptr<VekBHJFDCT> fdct;
    {
      QuantiserGuard mode(r.mode);
      fdct = std::make_unique<VekBHJFDCT>();
    }
    fdct->Init(ones);
    int32_t values[64] = {};
    values[0] = r.value;
    VEKBHJCOEFBLOCK out;
    fdct->Quantize(values, out);
    EXPECT_EQ(out[0], r.expected) << "mode " << r.mode << " value " << r.value;
  }
  VekBHJFDCT fdct;
  EXPECT_EQ(fdct.m_mode, 0);
  fdct.Init(ones);
  EXPECT_EQ(fdct.m_reciprocal[0], 1 << 25);  // 2^36 / 2048
}

// The default quantiser puts every transform output on its nearest quantum: against the
// exact quotient (value / (q s(u) s(v) 2048) in double precision), rounded half away from
// zero, over the quality tables from 1 to 100, both standard tables and outputs of every
// size. Quotients within 1e-5 of a half may go either way.
TEST(EncoderTransform, DefaultQuantiserRoundsToTheNearestQuantum) {
  std::mt19937 rng(29);
  int64_t checked = 0;
  for (int32_t quality = 1; quality <= 100; quality += 3) {
    for (int32_t table = 0; table < 2; ++table) {
      int16_t scaled[64];
      VekBHJScaleQtable(VekBHJStandardQtable(table), quality, 8, scaled);
      VEKBHJQUANTIZETABLE q;
      for (int32_t k = 0; k < 64; ++k) q[k] = scaled[k];
      VekBHJFDCT fdct;
      ASSERT_EQ(fdct.m_mode, 0);
      fdct.Init(q);
      for (int32_t trial = 0; trial < 200; ++trial) {
        // Outputs up to the largest a block of 8-bit samples gives (64 x 32768 at DC).
        const int32_t range = trial % 3 == 0 ? 2097152 : (trial % 3 == 1 ? 65536 : 4096);
        int32_t values[64];
        for (int32_t& v : values) v = static_cast<int32_t>(rng() % (2 * uint32_t(range) + 1)) - range;
        VEKBHJCOEFBLOCK out;
        fdct.Quantize(values, out);
        for (int32_t k = 0; k < 64; ++k) {
          const double s = VekBHJFDCT::scalefactor[k / 8] * VekBHJFDCT::scalefactor[k % 8] * q[k];
          const double exact = values[k] / (s * 2048.0);
          const double frac = std::fabs(exact) - std::floor(std::fabs(exact));
          if (std::fabs(frac - 0.5) < 1e-5) continue;
          const double nearest = exact < 0 ? -std::floor(-exact + 0.5) : std::floor(exact + 0.5);
          ASSERT_EQ(out[k], nearest) << "quality " << quality << " table " << table << " k " << k << " value "
                                     << values[k];
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 800000);
}

// The Annex K tables of a bare stream, expanded.
VekBHJHuffCTable StandardCodes() {
  const vekbhtest::StandardHuffmanTables tables = vekbhtest::LoadStandardHuffmanTables();
  VekBHJHuffCTable codes;
  EXPECT_TRUE(codes.Expand(tables.dc[0], tables.ac[0]));
  return codes;
}

std::vector<uint8_t> EncodeBlocks(const VEKBHJPEGINFO::SCANINFO& scan, const std::vector<VEKBHJCOEFBLOCK*>& blocks,
                                  int16_t lastDC = 0) {
  static const VekBHJHuffCTable codes = StandardCodes();
  RecordingSink sink;
  VekBHJWriteBitBuffer bits(&sink);
  VekBHJHuffmanEncoder enc;
  enc.Configure(&bits, &scan, &codes);
  enc.m_lastDC = lastDC;
  for (VEKBHJCOEFBLOCK* b : blocks) enc.Encode(*b);
  enc.FlushEOBRUN();
  bits.Flush();
  return sink.bytes;
}

TEST(EncoderHuffman, SequentialBlocks) {
  const VEKBHJPEGINFO::SCANINFO seq{0, 63, 0, 0, -1};
  VEKBHJCOEFBLOCK zero{};
  // DC category 0 is 00, EOB is 1010: 001010 and two padding bits.
  EXPECT_EQ(EncodeBlocks(seq, {&zero}), (std::vector<uint8_t>{0x2B}));
  VEKBHJCOEFBLOCK minus{};
  minus[0] = -1;
  // Category 1 is 010, extra bit 0, EOB 1010: 0100 1010 -> 0x4A.
  EXPECT_EQ(EncodeBlocks(seq, {&minus}), (std::vector<uint8_t>{0x4A}));
  VEKBHJCOEFBLOCK plus{};
  plus[0] = 1;
  EXPECT_EQ(EncodeBlocks(seq, {&plus}), (std::vector<uint8_t>{0x5A}));
  // The difference is taken from the last DC value.
  EXPECT_EQ(EncodeBlocks(seq, {&plus}, 1), (std::vector<uint8_t>{0x2B}));
}

// An AC term of -32768 (a coefficient block taken from elsewhere) has 16 bits, one more than
// an AC symbol can say: it is coded and counted as -32767, in sequential and first AC scans,
// by both forms of the sequential coder, not as a symbol of the next run (or, after 15 zeros,
// past the end of the code table).
TEST(EncoderHuffman, AcTermOfMinus32768IsCodedAsMinus32767) {
  const VEKBHJPEGINFO::SCANINFO seq{0, 63, 0, 0, -1};
  const VEKBHJPEGINFO::SCANINFO ac{1, 63, 0, 0, 0};
  for (const int32_t at : {1, 16, 63}) {  // after no zero, 15 and 62 zeros
    VEKBHJCOEFBLOCK lowest{}, next{};
    lowest[VekBHJZigzag[at]] = INT16_MIN;
    next[VekBHJZigzag[at]] = -32767;
    for (const bool bulk : {true, false}) {
      for (const bool lanes : {true, false}) {
        VekBHJHuffmanEncoder::s_bBulkWords = bulk;
        VekBHJHuffmanEncoder::s_bVectorZigzag = lanes;
        EXPECT_EQ(EncodeBlocks(seq, {&lowest}), EncodeBlocks(seq, {&next}))
            << "at " << at << " bulk " << bulk << " vector zigzag " << lanes;
      }
    }
    VekBHJHuffmanEncoder::s_bBulkWords = true;
    VekBHJHuffmanEncoder::s_bVectorZigzag = true;
    EXPECT_EQ(EncodeBlocks(ac, {&lowest}), EncodeBlocks(ac, {&next})) << "at " << at;
    for (const VEKBHJPEGINFO::SCANINFO* scan : {&seq, &ac}) {
      VekBHJHuffmanCollector counted;
      counted.Configure(scan);
      VekBHJHuffmanCollector::VekBHWork work;
      counted.Count(lowest, &work);
      EXPECT_EQ(counted.m_acCount[(((at - 1) % 16) << 4) + 15], 1u) << "at " << at << " ss " << scan->ss;
    }
  }
}

// The sequential coder against a plain one written from T.81 F.1.2 (a bit at a time, 0xFF
// stuffed, 1-bit padding) over random blocks: every value size up to -32768, runs of 16 and
// more zeros, blocks ending at 63 and before, and codes that make 0xFF bytes.
TEST(EncoderHuffman, SequentialBlocksEqualAPlainCoder) {
  static const VekBHJHuffCTable codes = StandardCodes();
  std::mt19937 rng(59);
  std::vector<VEKBHJCOEFBLOCK*> blocks;
  std::vector<int16_t> store(3000 * 64, 0);
  for (int32_t b = 0; b < 3000; ++b) {
    VEKBHJCOEFBLOCK& block = *reinterpret_cast<VEKBHJCOEFBLOCK*>(store.data() + 64 * b);
    const int32_t kind = b % 5;
    for (int32_t k = 0; k < 64; ++k) {
      const uint32_t roll = rng() % 100;
      const int32_t size = static_cast<int32_t>(rng() % 11);  // AC values of up to 10 bits
      int32_t v = static_cast<int32_t>(rng() % (1u << size));
      if (rng() & 1) v = -v;
      if (kind == 0 && roll < 60) block[k] = static_cast<int16_t>(v);  // dense
      if (kind == 1 && roll < 5) block[k] = static_cast<int16_t>(v);   // long runs
      if (kind == 2) block[k] = k == 63 || k == 0 ? static_cast<int16_t>(v | 1) : 0;
      if (kind == 3) block[k] = static_cast<int16_t>((rng() & 1) ? 1023 : -1023);
    }
    if (kind == 4) block[0] = static_cast<int16_t>((b & 2) ? 2047 : -2047);
    blocks.push_back(&block);
  }
  // The plain coder.
  std::vector<uint8_t> expected;
  uint32_t pending = 0;
  int32_t used = 0;
  auto put = [&](uint32_t code, int32_t len) {
    for (int32_t i = len - 1; i >= 0; --i) {
      pending = pending << 1 | ((code >> i) & 1);
      if (++used == 8) {
        expected.push_back(static_cast<uint8_t>(pending));
        if (pending == 0xFF) expected.push_back(0);
        pending = 0;
        used = 0;
      }
    }
  };
  auto extra = [](int32_t v, int32_t s) { return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << s) - 1u); };
  int32_t last = 0;
  for (VEKBHJCOEFBLOCK* b : blocks) {
    const int32_t diff = static_cast<int16_t>((*b)[0] - last);
    last = (*b)[0];
    const int32_t ds = VekBHJCategory(diff);
    put(static_cast<uint32_t>(codes.m_code[0][ds]), codes.m_length[0][ds]);
    put(extra(diff, ds), ds);
    int32_t run = 0;
    for (int32_t k = 1; k < 64; ++k) {
      const int32_t c = (*b)[VekBHJZigzag[k]];
      if (c == 0) {
        ++run;
        continue;
      }
      for (; run > 15; run -= 16) put(static_cast<uint32_t>(codes.m_code[1][0xF0]), codes.m_length[1][0xF0]);
      const int32_t s = VekBHJCategory(c);
      put(static_cast<uint32_t>(codes.m_code[1][(run << 4) + s]), codes.m_length[1][(run << 4) + s]);
      put(extra(c, s), s);
      run = 0;
    }
    if (run > 0) put(static_cast<uint32_t>(codes.m_code[1][0]), codes.m_length[1][0]);
  }
  if (used > 0) put(0xFF, 8 - used);
  const VEKBHJPEGINFO::SCANINFO seq{0, 63, 0, 0, -1};
  const std::vector<uint8_t> got = EncodeBlocks(seq, blocks);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_NE(std::find(got.begin(), got.end(), 0xFF), got.end());  // stuffing was exercised
}

// The sequential coder's bulk words against its former form, code by code through the
// packer, each with the block's zigzag terms taken by vector shuffles and gathered one by
// one: the same bytes for every kind of block, from every number of pending bits, into a
// staging buffer (whose chunk ends fall anywhere in a block) and into a plain sink, with
// restart intervals (the predictor reset and the bits flushed), under the Annex K codes and
// under codes made for the blocks.
TEST(EncoderHuffman, BulkWordsEqualTheFormerCoder) {
  std::mt19937 rng(83);
  std::vector<int16_t> store;
  auto add = [&](const std::function<int16_t(int32_t)>& value) {
    for (int32_t k = 0; k < 64; ++k) store.push_back(value(k));
  };
  auto randomValue = [&](int32_t maxBits) {
    const int32_t size = static_cast<int32_t>(rng() % static_cast<uint32_t>(maxBits + 1));
    const int32_t v = static_cast<int32_t>(rng() % (1u << size));
    return static_cast<int16_t>((rng() & 1) ? -v : v);
  };
  for (int32_t b = 0; b < 600; ++b) {
    switch (b % 10) {
      case 0: add([&](int32_t) { return randomValue(10); }); break;                        // dense
      case 1: add([&](int32_t) { return rng() % 100 < 6 ? randomValue(10) : int16_t{0}; }); break;  // runs
      case 2: add([](int32_t) { return int16_t{0}; }); break;                               // all zero
      case 3: add([&](int32_t) { return static_cast<int16_t>(b & 0x7F); }); break;          // flat
      case 4: {  // one term after a run of 15..62 zeros (in zigzag order)
        const int32_t at = 16 + static_cast<int32_t>(rng() % 48);
        add([&](int32_t k) { return k == 0 || k == VekBHJZigzag[at] ? randomValue(10) : int16_t{0}; });
        break;
      }
      case 5: add([&](int32_t k) { return k == VekBHJZigzag[63] ? int16_t{-1} : int16_t{0}; }); break;
      case 6: {  // the largest values: 15-bit AC terms, 16-bit DC differences, -32768
        const int16_t big[] = {32767, -32767, 16384, -16384, -32768, 1023, -1024};
        add([&](int32_t) { return rng() % 4 == 0 ? big[rng() % 7] : int16_t{0}; });
        break;
      }
      case 7: add([&](int32_t k) { return k == 0 ? static_cast<int16_t>((b & 2) ? 32767 : -32767) : int16_t{0}; }); break;
      case 8: add([&](int32_t) { return static_cast<int16_t>((rng() & 1) ? 1023 : -1023); }); break;
      default: add([&](int32_t) { return rng() % 100 < 30 ? randomValue(4) : int16_t{0}; }); break;
    }
  }
  // DC differences of -32768 (16 bits) and of 32767, then a -32768 term after a 15-zero run.
  for (const int16_t dcValue : {16384, -16384, 16384, 0, 32767, 0, -16384, 16384}) {
    add([&](int32_t k) { return k == 0 ? dcValue : (k == 5 ? int16_t{3} : int16_t{0}); });
  }
  add([](int32_t k) { return k == VekBHJZigzag[16] ? INT16_MIN : int16_t{0}; });
  const int32_t blockCount = static_cast<int32_t>(store.size() / 64);
  auto block = [&](int32_t b) -> const VEKBHJCOEFBLOCK& {
    return *reinterpret_cast<const VEKBHJCOEFBLOCK*>(store.data() + 64 * b);
  };
  // Codes made for the blocks: their lengths differ from the Annex K ones.
  VekBHJHuffmanCollector collector;
  const VEKBHJPEGINFO::SCANINFO seq{0, 63, 0, 0, -1};
  collector.Configure(&seq);
  VekBHJHuffmanCollector::VekBHWork work;
  for (int32_t b = 0; b < blockCount; ++b) collector.Count(block(b), &work);
  VEKBHJHUFFMANTABLE dc{}, ac{};
  ASSERT_TRUE(collector.CreateTable(dc, ac));
  VekBHJHuffCTable made;
  ASSERT_TRUE(made.Expand(dc, ac));
  const VekBHJHuffCTable standard = StandardCodes();

  struct Case {
    const char* what;
    const VekBHJHuffCTable* codes;
    bool staging;
    int32_t restart;  // blocks per interval, 0 for none
  };
  const Case cases[] = {
      {"Annex K codes, staging buffer", &standard, true, 0},
      {"Annex K codes, plain sink", &standard, false, 0},
      {"made codes, staging buffer", &made, true, 0},
      {"made codes, staging buffer, restart every 7 blocks", &made, true, 7},
      {"Annex K codes, plain sink, restart every block", &standard, false, 1},
  };
  for (const Case& c : cases) {
    for (uint32_t pending = 0; pending < 32; pending += 3) {
      std::vector<uint8_t> out[4];
      for (int32_t form = 0; form < 4; ++form) {
        RecordingSink sink;
        VekBHJWriteSimpleBuffer staging(&sink);
        VekBHJWriteBuffer* output = c.staging ? static_cast<VekBHJWriteBuffer*>(&staging) : &sink;
        VekBHJWriteBitBuffer bits(output);
        // All 1-bits pending: the first words hold 0xFF bytes.
        bits.WriteBits(pending ? (1u << pending) - 1u : 0u, pending);
        VekBHJHuffmanEncoder enc;
        enc.m_bBulkWords = (form & 1) == 0;
        enc.m_bVectorZigzag = form < 2;
        enc.Configure(&bits, &seq, c.codes);
        for (int32_t b = 0; b < blockCount; ++b) {
          if (c.restart && b > 0 && b % c.restart == 0) {
            bits.Flush();
            enc.ResetDC();
          }
          enc.Encode(block(b));
        }
        bits.Flush();
        staging.Flush();
        out[form] = sink.bytes;
      }
      ASSERT_FALSE(out[3].empty());
      const char* forms[] = {"bulk words, vector zigzag", "former coder, vector zigzag", "bulk words, gathered zigzag"};
      for (int32_t form = 0; form < 3; ++form) {
        EXPECT_TRUE(out[form] == out[3]) << c.what << ", " << pending << " bits pending, " << forms[form];
      }
    }
  }
}

TEST(EncoderHuffman, FirstAcScanRunsAndPointTransform) {
  const VEKBHJPEGINFO::SCANINFO ac{1, 63, 0, 1, 0};
  VekBHJHuffmanCollector collector;
  collector.Configure(&ac);
  VekBHJHuffmanCollector::VekBHWork work;
  work.eobRun = 1;
  VEKBHJCOEFBLOCK block{};
  block[VekBHJZigzag[21]] = 1;  // after 20 zeros; 1 >> 1 is 0
  collector.Count(block, &work);
  EXPECT_EQ(collector.m_acCount[0x00], 1u);  // the pending run of one, written first
  EXPECT_EQ(collector.m_acCount[0xF0], 1u);  // one ZRL for the 20 zeros
  EXPECT_EQ(work.eobRun, 1);                 // the band then ended empty

  VekBHJHuffmanCollector runs;
  runs.Configure(&ac);
  VekBHJHuffmanCollector::VekBHWork w2;
  VEKBHJCOEFBLOCK empty{};
  for (int i = 0; i < 32767; ++i) runs.Count(empty, &w2);
  EXPECT_EQ(runs.m_acCount[0xE0], 1u);  // EOB14 for 32767 bands
  EXPECT_EQ(w2.eobRun, 0);
}

TEST(EncoderHuffman, RefinementFlushesPastTheCorrectionLimit) {
  const VEKBHJPEGINFO::SCANINFO refine{1, 63, 1, 0, 0};
  VekBHJHuffmanCollector collector;
  collector.Configure(&refine);
  VekBHJHuffmanCollector::VekBHWork work;
  VEKBHJCOEFBLOCK block;
  for (int16_t& v : block) v = 2;  // every position already non-zero: a correction bit each
  for (int i = 0; i < 14; ++i) collector.Count(block, &work);
  EXPECT_EQ(work.pendingBits, 14 * 63);
  EXPECT_EQ(work.eobRun, 14);
  collector.Count(block, &work);  // 945 > 937
  EXPECT_EQ(work.pendingBits, 0);
  EXPECT_EQ(work.eobRun, 0);
  EXPECT_EQ(collector.m_acCount[0x30], 1u);  // a run of 15 is EOB3
}

// With the Annex K tables, which have no end-of-band run codes, every empty band writes its
// own EOB.
TEST(EncoderHuffman, StandardTablesEndEveryBandInProgressiveScans) {
  const VEKBHJPEGINFO::SCANINFO ac{1, 63, 0, 0, 0};
  VEKBHJCOEFBLOCK empty{};
  // EOB (1010) three times: 1010 1010 1010 and four padding bits.
  EXPECT_EQ(EncodeBlocks(ac, {&empty, &empty, &empty}), (std::vector<uint8_t>{0xAA, 0xAF}));
}

TEST(EncoderHuffman, OptimalTables) {
  struct Row {
    const char* what;
    std::vector<std::pair<int, uint32_t>> counts;  // (symbol, count)
    std::vector<int32_t> lengths;                  // codes per length 1..
    std::vector<uint8_t> values;
  };
  const Row rows[] = {
      {"nothing counted", {}, {}, {}},
      {"one symbol gets one bit", {{7, 100}}, {1}, {7}},
      // The reserved point merges first with 2, the larger of two equal counts.
      {"ties take the larger symbol first", {{1, 5}, {2, 5}}, {1, 1}, {1, 2}},
      {"three equal counts", {{1, 5}, {2, 5}, {3, 5}}, {0, 3}, {1, 2, 3}},
      {"skewed", {{0, 1000}, {1, 10}, {2, 10}, {3, 1}}, {1, 1, 1, 1}, {0, 1, 2, 3}},
  };
  for (const Row& r : rows) {
    uint32_t counts[257] = {};
    for (const auto& c : r.counts) counts[c.first] = c.second;
    VEKBHJHUFFMANTABLE table;
    std::memset(&table, 0xAB, sizeof table);
    ASSERT_TRUE(VekBHJHuffmanCollector::CreateEachTable(counts, table)) << r.what;
    std::vector<int32_t> lengths(table.counts, table.counts + 16);
    while (!lengths.empty() && lengths.back() == 0) lengths.pop_back();
    EXPECT_EQ(lengths, r.lengths) << r.what;
    int32_t n = 0;
    for (int32_t c : table.counts) n += c;
    EXPECT_EQ(std::vector<uint8_t>(table.values, table.values + n), r.values) << r.what;
  }
  // Fibonacci counts from 1, 2 (beside the reserved point) make a tree as deep as the
  // symbols are many: 25 symbols are limited to 16 bits, 40 need more than 32 and are
  // refused with the table untouched.
  uint32_t fib[41] = {1, 2};
  for (int s = 2; s < 41; ++s) fib[s] = fib[s - 1] + fib[s - 2];
  uint32_t steep[257] = {};
  for (int s = 0; s < 25; ++s) steep[s] = fib[s];
  VEKBHJHUFFMANTABLE table;
  ASSERT_TRUE(VekBHJHuffmanCollector::CreateEachTable(steep, table));
  int32_t n = 0;
  for (int32_t c : table.counts) n += c;
  EXPECT_EQ(n, 25);
  VekBHJHuffCTable codes;
  EXPECT_TRUE(codes.Expand(table, table));
  uint32_t deep[257] = {};
  for (int s = 0; s < 40; ++s) deep[s] = fib[s];
  const VEKBHJHUFFMANTABLE before = table;
  EXPECT_FALSE(VekBHJHuffmanCollector::CreateEachTable(deep, table));
  EXPECT_EQ(std::memcmp(&before, &table, sizeof table), 0);
  VEKBHJHUFFMANTABLE tooMany{};
  tooMany.counts[15] = 257;
  EXPECT_FALSE(codes.Expand(tooMany));
}

// The table builder against its former walk over every symbol: the same table, the same
// answer and the counters left the same, for counts that tie, wrap, run deep or fill every
// symbol.
TEST(EncoderHuffman, OptimalTablesEqualTheFormerWalk) {
  struct Row {
    const char* what;
    std::vector<uint32_t> counts;  // from symbol 0; the rest 0
  };
  std::vector<Row> rows = {
      {"nothing counted", {}},
      {"one symbol", {0, 0, 0, 9}},
      {"the last value symbol", std::vector<uint32_t>(256, 0)},
      {"every symbol once", std::vector<uint32_t>(256, 1)},
      {"every symbol alike, large", std::vector<uint32_t>(256, 0x10000)},
      {"ties beside the reserved point", {1, 1, 1, 0, 1, 2, 2, 1}},
      {"sums that wrap", {0x80000000u, 0x80000000u, 3, 0xFFFFFFFFu}},
  };
  rows[2].counts[255] = 4;
  uint32_t fib[41] = {1, 2};
  for (int s = 2; s < 41; ++s) fib[s] = fib[s - 1] + fib[s - 2];
  rows.push_back({"deep, limited to 16 bits", std::vector<uint32_t>(fib, fib + 25)});
  rows.push_back({"too deep, refused", std::vector<uint32_t>(fib, fib + 40)});
  std::vector<uint32_t> falling(256);
  for (int s = 0; s < 256; ++s) falling[s] = 256 - s;
  rows.push_back({"falling counts", falling});
  std::mt19937 random(93);
  for (int r = 0; r < 24; ++r) {
    std::vector<uint32_t> counts(256);
    const uint32_t every = 1 + r % 5, range = r < 12 ? 8 : 5000;
    for (auto& c : counts) c = random() % every == 0 ? random() % range : 0;
    rows.push_back({"random", counts});
  }
  for (const Row& r : rows) {
    uint32_t fast[257] = {}, former[257] = {};
    std::copy(r.counts.begin(), r.counts.end(), fast);
    std::copy(r.counts.begin(), r.counts.end(), former);
    VEKBHJHUFFMANTABLE a, b;
    std::memset(&a, 0x5A, sizeof a);
    std::memset(&b, 0x5A, sizeof b);
    EXPECT_EQ(VekBHJHuffmanCollector::CreateEachTable(fast, a),
              VekBHJHuffmanCollector::CreateEachTableReference(former, b))
        << r.what;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << r.what;
    EXPECT_TRUE(std::equal(fast, fast + 257, former)) << r.what;
  }
}

// --- readers -----------------------------------------------------------------------------
struct BitmapSamples {
  std::vector<int32_t> samples;
};

std::vector<int32_t> ReadSamples(VekBHJImageReader& reader, int32_t x, int32_t y, int32_t w, int32_t h, int32_t c) {
  std::vector<int32_t> out(static_cast<size_t>(w) * h, 12345);
  reader.GetImage(x, y, w, h, c, out.data());
  return out;
}

TEST(EncoderReaders, BitmapPaddingAndOrientation) {
  const Picture p = Pattern(10, 10, 4);
  VekZDIB top, bottom, wide;
  FillDIB(&top, p, 24, true);
  FillDIB(&bottom, p, 24, false);
  FillDIB(&wide, p, 32, true);
  wide.GetHeader()->bmiHeader.biCompression = 0;  // the bitmap's own masks say plain BGRX
  VekBHJDIBReader a(top.GetHeader(), top.GetPixelPointer());
  VekBHJDIBReader b(bottom.GetHeader(), bottom.GetPixelPointer());
  VekBHJDIBReader c(wide.GetHeader(), wide.GetPixelPointer());
  for (int32_t comp = 0; comp < 3; ++comp) {
    const std::vector<int32_t> s = ReadSamples(a, 8, 8, 16, 16, comp);
    EXPECT_EQ(s, ReadSamples(b, 8, 8, 16, 16, comp));
    EXPECT_EQ(s, ReadSamples(c, 8, 8, 16, 16, comp));
    VekBHJRGBtoYCC conv;
    conv.SelectComponent(comp + 1);
    for (int32_t i = 0; i < 16; ++i) {
      for (int32_t j = 0; j < 16; ++j) {
        const int32_t sx = 8 + std::min(j, 1), sy = 8 + std::min(i, 1);
        const uint8_t* px = &p.pixels[(static_cast<size_t>(sy) * 10 + sx) * 3];
        ASSERT_EQ(s[i * 16 + j], conv.Convert(px[0], px[1], px[2])) << comp << " " << i << "," << j;
      }
    }
    const std::vector<int32_t> outside = ReadSamples(a, 16, 0, 8, 8, comp);
    EXPECT_EQ(outside, std::vector<int32_t>(64, 0));
  }
  EXPECT_EQ(a.m_stride, -32);
  EXPECT_EQ(b.m_stride, 32);
  VekZDIB five;
  five.Create(5, 3, 24);
  EXPECT_EQ(VekBHJDIBReader(five.GetHeader(), five.GetPixelPointer()).m_stride, 16);
}

TEST(EncoderReaders, BitmapRefusals) {
  VekZDIB dib;
  dib.Create(8, 8, 8);
  auto code = [](const tagVEK_WBITMAPINFO* h, const void* bits) {
    try {
      VekBHJDIBReader r(h, bits);
      return 0;
    } catch (const VekBHError& e) {
      return static_cast<int>(e.m_code);
    }
  };
  EXPECT_EQ(code(dib.GetHeader(), dib.GetPixelPointer()), 4097);
  VekZDIB rle;
  rle.Create(8, 8, 24);
  rle.GetHeader()->bmiHeader.biCompression = 1;
  EXPECT_EQ(code(rle.GetHeader(), rle.GetPixelPointer()), 4097);
  EXPECT_EQ(code(nullptr, dib.GetPixelPointer()), 4096);
  EXPECT_EQ(code(dib.GetHeader(), nullptr), 4096);
}

TEST(EncoderReaders, TiledRectanglesAlignedOrNot) {
  vekbhtest::TiledStore store;
  VekZTccb* aligned = store.New();
  VekZTccb* shifted = store.New();
  ASSERT_TRUE(aligned && shifted);
  const Picture p = Pattern(70, 50, 9);
  const std::vector<uint8_t> bgra = BgraPixels(p);
  const _VEKZPOINT size{p.width, p.height};
  const _VEKZRECT all{0, 0, p.width, p.height};
  const _VEKZRECT at{37, 21, 37 + p.width, 21 + p.height};
  ASSERT_EQ(aligned->SetPixel(all, all, bgra.data(), size), 0);
  ASSERT_EQ(shifted->SetPixel(at, all, bgra.data(), size), 0);
  aligned->UpdateValidRect(all);
  VekBHJTccbReader direct(aligned, &all, false);
  VekBHJTccbReader copied(shifted, &at, false);
  EXPECT_TRUE(direct.m_direct);
  EXPECT_FALSE(copied.m_direct);
  VEKBHJIMAGEINFO info{};
  direct.SetDpi(300, 100);
  direct.GetImageInfo(&info);
  EXPECT_EQ(info.width, 70);
  EXPECT_EQ(info.xDensity, 300);
  EXPECT_EQ(info.yDensity, 100);
  for (int32_t comp = 0; comp < 3; ++comp) {
    for (int32_t y = 0; y < 64; y += 16) {
      for (int32_t x = 0; x < 80; x += 16) {
        ASSERT_EQ(ReadSamples(direct, x, y, 16, 16, comp), ReadSamples(copied, x, y, 16, 16, comp)) << x << "," << y;
      }
    }
  }
  direct.End();
  copied.End();

  // Lines: 0, 1, 2 through one access, then 5 after a restart.
  VekBHJTccbReader lines(shifted, &at, true);
  std::vector<uint8_t> line(static_cast<size_t>(p.width) * 4);
  for (int32_t y : {0, 1, 2, 5}) {
    ASSERT_EQ(lines.GetLineData(y, line.data()), 0) << y;
    EXPECT_EQ(std::memcmp(line.data(), &bgra[static_cast<size_t>(y) * p.width * 4], line.size()), 0) << y;
  }
  EXPECT_EQ(lines.GetLineData(50, line.data()), -1);
  EXPECT_EQ(direct.GetLineData(0, line.data()), -1);
  lines.End();
  store.Dispose(aligned);
  store.Dispose(shifted);
}

// --- coefficient reader --------------------------------------------------------------------
TEST(EncoderCoefficients, GridOfA17x17Image) {
  const Picture p = Pattern(17, 17, 2);
  VekZDIB dib;
  FillDIB(&dib, p);
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  struct Probe : VekBHJpegWriteStorage {
    using VekBHJpegWriteStorage::VekBHJpegWriteStorage;
  };
  Probe encoder(reader);
  VekZStorageMemoryWrite storage;
  encoder.Open(&storage);
  VekBHJpegQuality q;
  q.SetQualityValue(100);
  ASSERT_TRUE(encoder.Compress2(q, 1, false, 0, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr, nullptr, true, true));
  const VEKBHJPEGINFO& info = encoder.GetInfo();
  EXPECT_EQ(info.mcu.mcusPerRow, 2);
  EXPECT_EQ(info.mcu.mcuRows, 2);
  auto* buffer = dynamic_cast<VekBHJCoefReadBuffer*>(encoder.m_coefReader);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->m_blocksPerRow[0], 4);
  EXPECT_EQ(buffer->m_blockRows[0], 4);
  EXPECT_EQ(buffer->m_blocksPerRow[1], 2);
  EXPECT_EQ(buffer->m_blockRows[2], 2);
  // Block k = 3 of MCU 3 is block (3, 3) of Y.
  VEKBHJCOEFBLOCK unused;
  buffer->SetMCUInfo(&info.mcu);
  EXPECT_EQ(buffer->GetCoef(&unused, 0, 3, 3), buffer->GetBlock(&unused, 3, 3, 0));
  // Block (2, 2) holds pixel (16, 16) and repeats it: flat, and at quality 100 its DC says
  // which value; block (3, 3) lies wholly outside and is zero.
  const int16_t* corner = buffer->GetBlock(&unused, 2, 2, 0);
  VekBHJRGBtoYCC conv;
  const uint8_t* px = &p.pixels[(16 * 17 + 16) * 3];
  EXPECT_NEAR(corner[0], conv.Convert(px[0], px[1], px[2]) * 64 / 2048, 1);
  for (int k = 1; k < 64; ++k) EXPECT_EQ(corner[k], 0) << k;
  const int16_t* outside = buffer->GetBlock(&unused, 3, 3, 0);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(outside[k], 0) << k;
}

// A single pixel gives flat blocks: only the DC terms carry it. At quality 75 (DC quantisers 8
// and 9) its Cr lies 33.78 quanta below zero: every quantiser gives the nearest, -34 (one
// that truncated toward zero would give -33, one level off in three channels of the decoded
// pixel).
TEST(EncoderCoefficients, SinglePixelDcByQuantiser) {
  Picture p;
  p.width = 1;
  p.height = 1;
  p.pixels = {103, 206, 40};
  struct Row {
    int32_t mode;
    int16_t y, cb, cr;
  };
  const Row rows[] = {{0, 28, -58, -34}, {1, 28, -58, -34}, {2, 28, -58, -34}};
  for (const Row& r : rows) {
    VekZDIB dib;
    FillDIB(&dib, p);
    VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
    struct Probe : VekBHJpegWriteStorage {
      using VekBHJpegWriteStorage::VekBHJpegWriteStorage;
    };
    Probe encoder(reader);
    VekZStorageMemoryWrite storage;
    encoder.Open(&storage);
    VekBHJpegQuality q;
    q.SetQualityValue(75);
    bool ok;
    {
      QuantiserGuard mode(r.mode);
      ok = encoder.Compress2(q, 1, false, 0, VekBHJPEGEncoder::FORMAT_JFIF_444, nullptr, nullptr, true, true);
    }
    ASSERT_TRUE(ok) << r.mode;
    VEKBHJCOEFBLOCK unused;
    const int16_t expected[3] = {r.y, r.cb, r.cr};
    for (int32_t c = 0; c < 3; ++c) {
      const int16_t* block = encoder.m_coefReader->GetBlock(&unused, 0, 0, c);
      EXPECT_EQ(block[0], expected[c]) << "mode " << r.mode << " component " << c;
      for (int k = 1; k < 64; ++k) EXPECT_EQ(block[k], 0) << "mode " << r.mode << " component " << c << " " << k;
    }
  }
}

TEST(EncoderCoefficients, Subsampling) {
  VekZDIB dib;
  dib.Create(8, 8, 24);
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  VEKBHJPEGINFO info{};
  VekBHJCoefReader coef(&info, reader, 1);
  struct Row {
    int32_t positioning, hdiv, vdiv;
    std::vector<int32_t> in;  // the first 2 x 2 (or 2 x 1, 1 x 2) samples
    int32_t expected;
  };
  const Row rows[] = {{1, 2, 2, {1, 2, 2, 2}, 1},     {1, 2, 2, {-1, -2, -2, -2}, -1}, {2, 2, 2, {1, 2, 2, 2}, 1},
                      {2, 2, 2, {-1, -2, -2, -2}, -1}, {1, 2, 1, {3, 4}, 3},           {1, 1, 2, {-3, -4}, -3},
                      {2, 2, 1, {3, 4}, 3}};
  for (const Row& r : rows) {
    coef.SetYCbCrPositioning(r.positioning);
    std::vector<int32_t> in(static_cast<size_t>(64 * r.hdiv * r.vdiv), 0);
    const int32_t w = 8 * r.hdiv;
    if (r.hdiv == 2 && r.vdiv == 2) {
      in[0] = r.in[0], in[1] = r.in[1], in[w] = r.in[2], in[w + 1] = r.in[3];
    } else if (r.hdiv == 2) {
      in[0] = r.in[0], in[1] = r.in[1];
    } else {
      in[0] = r.in[0], in[w] = r.in[1];
    }
    int32_t out[64];
    coef.Subsample(in.data(), out, r.hdiv, r.vdiv);
    EXPECT_EQ(out[0], r.expected) << r.positioning << " " << r.hdiv << "x" << r.vdiv;
  }
}

// --- storage-bound encoder -----------------------------------------------------------------
TEST(EncoderStorage, OpenCloseAndRefusedWrites) {
  VekZDIB dib;
  dib.Create(8, 8, 24);
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  VekBHJpegWriteStorage writer(reader);
  VekZStorageMemoryWrite storage;
  EXPECT_FALSE(writer.Open(nullptr));
  EXPECT_TRUE(writer.Open(&storage));
  EXPECT_FALSE(writer.Open(&storage));
  EXPECT_TRUE(writer.Close());
  EXPECT_FALSE(writer.Close());

  struct Refusing : VekZStorageMemoryWrite {
    int16_t Write(const void*, int32_t* count) override {
      *count = 0;
      return -10605;
    }
  } refusing;
  VekBHJpegWriteStorage failing(reader);
  failing.Open(&refusing);
  const uint8_t b[2] = {1, 2};
  try {
    failing.WriteNBytes(b, 2);
    ADD_FAILURE() << "no error raised";
  } catch (const VekBHError& e) {
    EXPECT_EQ(e.m_code, 8198);
    EXPECT_EQ(e.m_kind, VekBHError::kProblem);
  }
  EXPECT_EQ(failing.GetStatus(), -10605);
}

}  // namespace
