// Edge cases of the codec's building blocks as tables: the error object and coefficient order,
// markers and bit stuffing, Huffman tables, the transforms and colour values, upsampling,
// the vector colour conversion, the image writers, scrambling.
#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "JpegFixture.h"
#include "VekBHJCoefWriter.h"
#include "VekBHJHuffman.h"
#include "VekBHJIDCT.h"
#include "VekBHJImageWriter.h"
#include "VekBHJReadBuffer.h"
#include "VekBHJSimd.h"
#include "VekBHJYCbCr422Decoder.h"
#include "VekBHXfer.h"

using namespace vekbhtest;

namespace {

// A read buffer over a copy of the bytes.
VekBHJReadSimpleBuffer* UnitBuffer(const std::vector<uint8_t>& bytes) {
  uint8_t* copy = new uint8_t[bytes.size() + 1];
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return new VekBHJReadSimpleBuffer(copy, static_cast<int32_t>(bytes.size()));
}

// The code and kind of the error the call raises; kind -1 when none.
template <class F>
std::pair<int32_t, int32_t> Raised(F f) {
  try {
    f();
  } catch (const VekBHError& e) {
    return {e.m_code, e.m_kind};
  }
  return {0, -1};
}

TEST(CodecRecords, ErrorsAndZigzag) {
  EXPECT_EQ(0xFFFFFFFFu, VekBHJXERR(4097).GetMarker());
  EXPECT_EQ(0xFFFFFFFFu, VekBHJXPROBLEM(8197).GetMarker());
  EXPECT_EQ(0xD3u, VekBHJXMARKER(0xD3).GetMarker());
  const auto thrown = Raised([] { VekBHError::Throw(VekBHJXPROBLEM(8194)); });
  EXPECT_EQ(8194, thrown.first);
  EXPECT_EQ(VekBHError::kProblem, thrown.second);
  for (int i = 63; i < 80; ++i) EXPECT_EQ(63, VekBHJZigzag[i]);
  std::vector<int> natural(VekBHJZigzag, VekBHJZigzag + 64);
  std::sort(natural.begin(), natural.end());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(i, natural[i]);
  VEKBHJPEGINFO info;
  std::memset(static_cast<void*>(&info), 0, sizeof info);
  const VEKBHJIMAGEINFO copy = info;
  const std::vector<uint8_t> zeros(sizeof copy, 0);
  EXPECT_EQ(0, std::memcmp(&copy, zeros.data(), sizeof copy));
}

TEST(CodecInput, ReadMarkerCases) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t marker;  // -1: problem 8199
  } cases[] = {{{0xFF, 0xD8}, 0xD8},
               {{0xFF, 0xFF, 0xFF, 0xD9}, 0xD9},
               {{0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xC4}, 0xC4},
               {std::vector<uint8_t>(100, 0), -2}};
  cases[3].bytes.push_back(0xFF);
  cases[3].bytes.push_back(0xD9);
  cases[3].marker = 0xD9;  // 100 garbage bytes are skipped
  for (const Case& c : cases) {
    std::unique_ptr<VekBHJReadSimpleBuffer> b(UnitBuffer(c.bytes));
    EXPECT_EQ(c.marker, b->ReadMarker());
  }
  std::vector<uint8_t> tooMuch(101, 0);
  tooMuch.push_back(0xFF);
  tooMuch.push_back(0xD9);
  std::unique_ptr<VekBHJReadSimpleBuffer> b(UnitBuffer(tooMuch));
  EXPECT_EQ(8199, Raised([&] { b->ReadMarker(); }).first);
  std::unique_ptr<VekBHJReadSimpleBuffer> pending(UnitBuffer({0xFF, 0xD8}));
  pending->m_pendingMarker = 0xD3;
  EXPECT_EQ(0xD3, pending->ReadMarker());
  EXPECT_EQ(0xD8, pending->ReadMarker());
}

TEST(CodecInput, SegmentsAndSkips) {
  std::unique_ptr<VekBHJReadSimpleBuffer> b(UnitBuffer({0x00, 0x02, 0xAA}));
  EXPECT_EQ(4098, Raised([&] { VekBHJReadMarker m(b.get()); }).first);
  std::unique_ptr<VekBHJReadSimpleBuffer> s(UnitBuffer({0x00, 0x02, 0xAA}));
  EXPECT_FALSE(VekBHJReadMarker::SkipMarker(s.get()));
  EXPECT_EQ(0xAA, s->ReadByteP());
  std::unique_ptr<VekBHJReadSimpleBuffer> ok(UnitBuffer({0x00, 0x04, 1, 2}));
  VekBHJReadMarker m(ok.get());
  EXPECT_EQ(2, m.ReadNBytes(nullptr, 2));  // exactly to the end
  EXPECT_EQ(4098, Raised([&] { m.ReadByte(); }).first);
  std::unique_ptr<VekBHJReadSimpleBuffer> shortData(UnitBuffer({0x00, 0x08, 1, 2}));
  EXPECT_EQ(8197, Raised([&] { VekBHJReadMarker m2(shortData.get()); }).first);
}

TEST(CodecInput, BitStuffingAndMarkers) {
  {
    std::unique_ptr<VekBHJReadSimpleBuffer> b(UnitBuffer({0x12, 0xFF, 0x00, 0x34, 0x56}));
    VekBHJReadBitBuffer br(b.get());
    br.FillBuffer();
    EXPECT_EQ(16, br.m_bitCount);
    EXPECT_EQ(0x12FF0000u, br.m_bits);
    br.m_bits <<= 16;
    br.m_bitCount = 0;
    br.FillBuffer();
    EXPECT_EQ(0x34560000u, br.m_bits);
    EXPECT_EQ(0, br.m_marker);
  }
  {
    std::unique_ptr<VekBHJReadSimpleBuffer> b(UnitBuffer({0x12, 0xFF, 0xD3}));
    VekBHJReadBitBuffer br(b.get());
    br.FillBuffer();
    EXPECT_EQ(8, br.m_bitCount);
    EXPECT_EQ(0x12000000u, br.m_bits);
    EXPECT_EQ(0xD3, br.m_marker);
    EXPECT_EQ(0xD3, b->m_pendingMarker);
  }
  {
    std::unique_ptr<VekBHJReadSimpleBuffer> b(UnitBuffer({0xFF, 0x00, 0xFF, 0x00}));
    VekBHJReadBitBuffer br(b.get());
    br.FillBuffer();
    EXPECT_EQ(0xFFFF0000u, br.m_bits);
  }
  {
    // EOI inside the data is dropped and reading goes on; RST2 ends it.
    std::unique_ptr<VekBHJReadSimpleBuffer> b(UnitBuffer({0xAB, 0xCD}));
    VekBHJReadBitBuffer br(b.get());
    br.m_bits = 0xC0000000u;
    br.m_bitCount = 2;
    br.m_marker = 0xD9;
    EXPECT_EQ(4, br.CheckBits(4));
    br.m_marker = 0xD2;
    br.m_bitCount = 0;
    EXPECT_EQ(std::make_pair(0xD2, 2), Raised([&] { br.CheckBits(4); }));
  }
}

VEKBHJHUFFMANTABLE UnitTable(std::initializer_list<int32_t> counts, std::initializer_list<uint8_t> values) {
  VEKBHJHUFFMANTABLE t{};
  int i = 0;
  for (int32_t c : counts) t.counts[i++] = c;
  i = 0;
  for (uint8_t v : values) t.values[i++] = v;
  return t;
}

TEST(CodecHuffman, TableExpansion) {
  VekBHJHuffDTable one;
  ASSERT_EQ(1, one.Expand(UnitTable({1}, {0})));
  EXPECT_EQ(1, one.m_maxLength);
  EXPECT_EQ(0, one.m_lookup[0]);
  // The standard DC luminance table.
  VekBHJHuffDTable dc;
  ASSERT_EQ(1, dc.Expand(UnitTable({0, 1, 5, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})));
  EXPECT_EQ(9, dc.m_maxLength);
  EXPECT_EQ(2, dc.m_codeLength[0]);
  EXPECT_EQ(9, dc.m_codeLength[11]);
  EXPECT_EQ(11, dc.m_lookup[510]);  // 111111110
  struct Bad {
    VEKBHJHUFFMANTABLE t;
    const char* why;
  } bad[] = {{UnitTable({3}, {0, 1, 2}), "three codes of length 1"},
             {UnitTable({1, 2, 2}, {0, 1, 2, 3, 4}), "more codes of length 3 than space left"},
             {UnitTable({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 300}, {}), "over 256 symbols"}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(VekBHJHuffDTable::IsValidTable(b.t)) << b.why;
    VekBHJHuffDTable t;
    EXPECT_EQ(0, t.Expand(b.t)) << b.why;
    EXPECT_FALSE(t.IsExpanded()) << b.why;
  }
}

// A complete code of one code at each length 1..15 and two of 16 bits (a 64 KB look-up), its
// 17 symbols differing with n.
VEKBHJHUFFMANTABLE LadderTable(int32_t n) {
  VEKBHJHUFFMANTABLE t{};
  for (int32_t len = 1; len <= 16; ++len) t.counts[len - 1] = len == 16 ? 2 : 1;
  for (int32_t k = 0; k < 17; ++k) t.values[k] = static_cast<uint8_t>(n + 13 * k);
  return t;
}

// Checks the look-up and code lengths against the canonical code, pattern by pattern.
void ExpectCanonical(const VekBHJHuffDTable& h, const VEKBHJHUFFMANTABLE& t, const char* what) {
  int32_t maxLength = 0, total = 0;
  for (int32_t len = 1; len <= 16; ++len) {
    if (t.counts[len - 1]) maxLength = len;
    total += t.counts[len - 1];
  }
  ASSERT_TRUE(h.IsExpanded()) << what;
  ASSERT_EQ(maxLength, h.m_maxLength) << what;
  std::vector<int32_t> want(size_t{1} << maxLength, t.values[0]);
  int32_t lengths[256] = {};
  uint32_t code = 0;
  for (int32_t len = 1, k = 0; len <= 16; ++len, code <<= 1) {
    for (int32_t i = 0; i < t.counts[len - 1]; ++i, ++code, ++k) {
      lengths[t.values[k]] = len;
      for (uint32_t p = 0; p < want.size(); ++p) {
        if ((p >> (maxLength - len)) == code) want[p] = t.values[k];
      }
    }
  }
  for (uint32_t p = 0; p < want.size(); ++p) {
    ASSERT_EQ(want[p], h.m_lookup[p]) << what << ", pattern " << p;
  }
  for (int32_t s = 0; s < 256; ++s) ASSERT_EQ(lengths[s], h.m_codeLength[s]) << what << ", symbol " << s;
  EXPECT_LE(total, 256);
}

void ExpectSameForm(const VekBHJHuffDTable& a, const VekBHJHuffDTable& b, const char* what) {
  ASSERT_EQ(a.m_maxLength, b.m_maxLength) << what;
  EXPECT_EQ(0, std::memcmp(a.m_lookup, b.m_lookup, size_t{1} << a.m_maxLength)) << what;
  EXPECT_EQ(0, std::memcmp(a.m_codeLength, b.m_codeLength, sizeof a.m_codeLength)) << what;
  EXPECT_EQ(0, std::memcmp(a.m_valueMask, b.m_valueMask, sizeof a.m_valueMask)) << what;
  EXPECT_EQ(0, std::memcmp(a.m_fastAC, b.m_fastAC, sizeof a.m_fastAC)) << what;
  ASSERT_TRUE(a.PreparePeek() && b.PreparePeek()) << what;
  const size_t n = size_t{1} << VekBHJHuffDTable::kPeekBits;
  EXPECT_EQ(0, std::memcmp(a.m_peekAC, b.m_peekAC, n * sizeof *a.m_peekAC)) << what;
  EXPECT_EQ(0, std::memcmp(a.m_skipAC, b.m_skipAC, n * sizeof *a.m_skipAC)) << what;
}

// The forms of tables expanded lately are shared: a table gets the form of its own codes (not
// of other values under the same counts), and a form still held stays as it was while others
// come and go.
TEST(CodecHuffman, SharedExpansionsAreThoseOfTheirCodes) {
  VekBHJHuffDTable first;
  ASSERT_EQ(1, first.Expand(LadderTable(0)));
  ExpectCanonical(first, LadderTable(0), "first");
  ASSERT_TRUE(first.PreparePeek());
  // Same counts, other values; more tables than are kept.
  std::vector<std::unique_ptr<VekBHJHuffDTable>> others;
  for (int32_t n = 1; n <= 20; ++n) {
    others.push_back(std::make_unique<VekBHJHuffDTable>());
    ASSERT_EQ(1, others.back()->Expand(LadderTable(n)));
    ExpectCanonical(*others.back(), LadderTable(n), "other");
    ASSERT_TRUE(others.back()->PreparePeek());
  }
  ExpectCanonical(first, LadderTable(0), "first, after the others");
  VekBHJHuffDTable again, shared;
  ASSERT_EQ(1, again.Expand(LadderTable(0)));
  ASSERT_EQ(1, shared.Expand(LadderTable(0)));
  ExpectSameForm(first, again, "made again");
  ExpectSameForm(again, shared, "shared");
  // A table expanded anew leaves the form others hold.
  ASSERT_EQ(1, shared.Expand(LadderTable(3)));
  ExpectCanonical(shared, LadderTable(3), "re-expanded");
  ExpectCanonical(again, LadderTable(0), "left");
  ExpectSameForm(*others[2], shared, "third other");
  // The standard tables decode as they did alone.
  VekBHJHuffDTable dc;
  const VEKBHJHUFFMANTABLE standardDC = UnitTable({0, 1, 5, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  ASSERT_EQ(1, dc.Expand(standardDC));
  ExpectCanonical(dc, standardDC, "standard DC");
}

// A decoder of one component over the bytes, with a DC table of one code '0' for the given
// symbol and an AC table with EOB as '0' and the given symbol as '10'.
struct UnitBlockDecoder {
  UnitBlockDecoder(const std::vector<uint8_t>& bytes, uint8_t dcSymbol, uint8_t acSymbol, int32_t ss, int32_t se,
                   int32_t ah, int32_t al)
      : buffer(UnitBuffer(bytes)), bits(buffer.get()) {
    dc.Expand(UnitTable({1}, {dcSymbol}));
    ac.Expand(UnitTable({1, 1}, {0x00, acSymbol}));
    scan = VEKBHJPEGINFO::SCANINFO{ss, se, ah, al, 1};
    huff.Configure(&bits, &scan, &dc, &ac, false);
  }
  std::unique_ptr<VekBHJReadSimpleBuffer> buffer;
  VekBHJReadBitBuffer bits;
  VekBHJHuffDTable dc, ac;
  VEKBHJPEGINFO::SCANINFO scan;
  VekBHJHuffmanDecoder huff;
};

TEST(CodecHuffman, BlockRoutines) {
  {
    // DC size 200 from a corrupt table is corrupt data, not a shift.
    UnitBlockDecoder d({0x00, 0x00, 0x00, 0x00}, 200, 0x01, 0, 63, 0, 0);
    int16_t block[64] = {};
    EXPECT_EQ(std::make_pair(8192, 1), Raised([&] { d.huff.DecodeBlock(block); }));
  }
  {
    // ZRL runs: 0xF0 four times from position 1 reaches 65: past 63.
    UnitBlockDecoder d({0x55, 0x00, 0x00, 0x00}, 0, 0xF0, 0, 63, 0, 0);
    int16_t block[64] = {};
    EXPECT_EQ(std::make_pair(8192, 1), Raised([&] { d.huff.DecodeBlock(block); }));
  }
  {
    // DC refinement sets bit Al of coefficient 0 only.
    UnitBlockDecoder d({0x80, 0x00}, 0, 0, 0, 0, 1, 3);
    int16_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = 1;
    d.huff.DecodeBlock(block);
    EXPECT_EQ(9, block[0]);
    EXPECT_EQ(1, block[1]);
  }
  {
    // First AC pass: EOB2 (0x20) with bits 01 makes a run of 4: this block and three more.
    UnitBlockDecoder d({0x90, 0x00, 0x00}, 0, 0x20, 1, 63, 0, 0);
    int16_t block[64] = {};
    d.huff.DecodeBlock(block);
    EXPECT_EQ(4, d.huff.m_eobRun);
  }
}

TEST(CodecTransform, IntegerIDCTValues) {
  int16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = 16;
  VekBHJIDCT idct;
  idct.Init(q);
  EXPECT_EQ(2048, idct.m_multiplier[0]);
  for (int dc : {10, -10}) {
    int16_t block[64] = {};
    block[0] = static_cast<int16_t>(dc);
    int32_t out[64];
    idct.IDCT(block, out, 8);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(dc * 8, out[i]);
  }
  // Quantisers above 133 at the positions of the largest scale factors: the integer form
  // follows the floating one.
  for (int16_t big : {134, 200, 255, 1000}) {
    int16_t qb[64];
    for (int i = 0; i < 64; ++i) qb[i] = big;
    VekBHJIDCT t;
    t.Init(qb);
    int16_t block[64] = {};
    block[9] = 3;
    block[1] = -2;
    int32_t out[64];
    t.IDCT(block, out, 8);
    double ref[64];
    t.IDCT(block, ref);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(ref[i], out[i], 2.0) << big << " at " << i;
  }
  // The fast transforms: DC only gives C x q / 2 everywhere.
  using Fast = VekBHJYCbCr422Decoder;
  for (auto f : {&Fast::IDCT8, &Fast::IDCT6, &Fast::IDCT4, &Fast::IDCT2}) {
    int16_t block[64] = {};
    block[0] = 10;
    int16_t out[64];
    f(idct.m_multiplier, block, out);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(80, out[i]);
  }
}

// The vector transform gives the portable transform's values exactly, and so does its former
// form (rows walked by loops): random blocks of small and extreme coefficients under
// quantisers of every size (beyond 65535 the multipliers take the portable path), DC-only
// blocks, and a pitch wider than the block.
TEST(CodecTransform, VectorIDCTEqualsPortable) {
  if (!VekBHJSimd::Available()) GTEST_SKIP() << "this processor has no AVX2: only the portable transform runs";
  std::mt19937 random(7);
  for (const int32_t q : {1, 16, 99, 255, 400, 1000, 2000, 32767}) {
    int16_t table[64];
    for (int i = 0; i < 64; ++i) table[i] = static_cast<int16_t>(std::max(1, q - (i * q) / 100));
    VekBHJIDCT idct;
    idct.Init(table);
    for (int trial = 0; trial < 300; ++trial) {
      int16_t block[64] = {};
      const int kind = trial % 4;
      const int count = kind == 0 ? 0 : 1 + static_cast<int>(random() % 64);
      const int32_t range = kind == 3 ? 32768 : (kind == 2 ? 2048 : 64);
      block[0] = static_cast<int16_t>(static_cast<int32_t>(random() % (2 * range)) - range);
      for (int i = 0; i < count; ++i) {
        block[random() % 64] = static_cast<int16_t>(static_cast<int32_t>(random() % (2 * range)) - range);
      }
      int32_t vector[8 * 11], portable[8 * 11], loops[8 * 11];
      std::fill(std::begin(vector), std::end(vector), 12345);
      std::fill(std::begin(portable), std::end(portable), 12345);
      std::fill(std::begin(loops), std::end(loops), 12345);
      idct.IDCT(block, vector, 11);
      idct.IDCTPortable(block, portable, 11);
      VekBHJSimd::IDCTLoops(block, idct.m_quant, loops, 11);
      ASSERT_TRUE(std::equal(std::begin(vector), std::end(vector), std::begin(portable)))
          << "quantiser " << q << ", trial " << trial;
      ASSERT_TRUE(std::equal(std::begin(vector), std::end(vector), std::begin(loops)))
          << "quantiser " << q << ", trial " << trial;
    }
  }
}

// A unit's six blocks of random samples: far outside the levels, near them, or small, as the
// trial's number chooses in turn.
void RandomUnitBlocks(std::mt19937& random, int trial, int32_t (&blocks)[6][64]) {
  const int32_t range = trial % 3 == 0 ? 3000 : (trial % 3 == 1 ? 520 : 40);
  for (auto& block : blocks) {
    for (int32_t& v : block) v = static_cast<int32_t>(random() % (2 * range + 1)) - range;
  }
}

// A whole 4:2:0 unit converted in one call gives the bytes of its rows converted two at a
// time: blocks of samples far outside the levels, small ones, every chroma block flat at
// each end, and random ones; rows further apart than a unit, nothing written beside them.
TEST(CodecTransform, WholeUnits420EqualRowsTwoAtATime) {
  const VekBHJSimd::YccTable* table = VekBHJSimd::ColourTable();
  if (table == nullptr) GTEST_SKIP() << "this processor has no AVX2: only the colour table runs";
  std::mt19937 random(420);
  constexpr int32_t kPitch = 16 * 3 + 7;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    int32_t blocks[6][64];
    RandomUnitBlocks(random, trial, blocks);
    if (trial < 4) {
      // Flat chroma at the lowest and highest levels.
      std::fill(std::begin(blocks[4]), std::end(blocks[4]), trial & 1 ? 508 : -512);
      std::fill(std::begin(blocks[5]), std::end(blocks[5]), trial & 2 ? 508 : -512);
    }
    std::vector<uint8_t> whole(16 * kPitch, 0xA5), pairs(whole);
    VekBHJSimd::YccUnit420(*table, blocks, whole.data(), kPitch);
    for (int32_t i = 0; i < 16; i += 2) {
      const int32_t* luma[4];
      uint8_t* dst[2];
      for (int32_t k = 0; k < 2; ++k) {
        luma[2 * k] = blocks[((i + k) >> 3) * 2] + ((i + k) & 7) * 8;
        luma[2 * k + 1] = blocks[((i + k) >> 3) * 2 + 1] + ((i + k) & 7) * 8;
        dst[k] = pairs.data() + static_cast<size_t>(i + k) * kPitch;
      }
      const int32_t* cb = blocks[4] + (i >> 1) * 8;
      const int32_t* cr = blocks[5] + (i >> 1) * 8;
      ASSERT_EQ(16, VekBHJSimd::YccRows420(*table, luma, cb, cr, 16, dst, 2));
    }
    ASSERT_TRUE(whole == pairs);
    for (int32_t r = 0; r < 16; ++r) {
      for (int32_t b = 48; b < kPitch; ++b) ASSERT_EQ(0xA5, whole[static_cast<size_t>(r) * kPitch + b]) << r;
    }
  }
}

// The whole units of four bytes a pixel and of 4:2:2 give the bytes of their rows through
// YccToBgra and YccToBgr with the chroma widened as the converters widen it, and a grey
// block the colour table's luma term in all three channels: samples far outside the levels,
// small ones and random ones; rows further apart than a unit, nothing written beside them.
TEST(CodecTransform, WholeUnitsOfFourBytesAnd422EqualTheirRows) {
  const VekBHJSimd::YccTable* table = VekBHJSimd::ColourTable();
  if (table == nullptr) GTEST_SKIP() << "this processor has no AVX2: only the colour table runs";
  std::mt19937 random(422);
  constexpr int32_t kPitch = 16 * 4 + 5;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    int32_t blocks[6][64];
    RandomUnitBlocks(random, trial, blocks);
    // Each layout: 4:2:0 (chroma blocks 4, 5, two rows a chroma row), 4:2:2 (blocks 2, 3).
    for (const bool is420 : {true, false}) {
      const int32_t rows = is420 ? 16 : 8, cbBlock = is420 ? 4 : 2;
      for (const int32_t bytes : {3, 4}) {
        if (is420 && bytes == 3) continue;  // WholeUnits420EqualRowsTwoAtATime
        std::vector<uint8_t> whole(rows * kPitch, 0xA5), byRows(whole);
        if (is420) VekBHJSimd::YccUnit420Bgra(*table, blocks, whole.data(), kPitch);
        else if (bytes == 4) VekBHJSimd::YccUnit422Bgra(*table, blocks, whole.data(), kPitch);
        else VekBHJSimd::YccUnit422(*table, blocks, whole.data(), kPitch);
        for (int32_t i = 0; i < rows; ++i) {
          int32_t luma[16], cb[16], cr[16];
          const int32_t top = is420 ? (i >> 3) * 2 : 0, row = is420 ? i >> 1 : i;
          for (int32_t x = 0; x < 16; ++x) {
            luma[x] = blocks[top + (x >> 3)][(i & 7) * 8 + (x & 7)];
            cb[x] = blocks[cbBlock][row * 8 + x / 2];
            cr[x] = blocks[cbBlock + 1][row * 8 + x / 2];
          }
          uint8_t* dst = byRows.data() + static_cast<size_t>(i) * kPitch;
          ASSERT_EQ(16, bytes == 4 ? VekBHJSimd::YccToBgra(*table, luma, cb, cr, 16, dst)
                                   : VekBHJSimd::YccToBgr(*table, luma, cb, cr, 16, dst));
        }
        ASSERT_TRUE(whole == byRows) << (is420 ? "4:2:0 " : "4:2:2 ") << bytes;
        if (is420) {
          // Rows 32-byte aligned (as in a tile) take the stores past the caches: the same bytes.
          constexpr int32_t kAligned = 96;
          alignas(32) uint8_t aligned[16 * kAligned];
          std::memset(aligned, 0xA5, sizeof(aligned));
          VekBHJSimd::YccUnit420Bgra(*table, blocks, aligned, kAligned);
          for (int32_t r = 0; r < 16; ++r) {
            ASSERT_TRUE(std::equal(aligned + r * kAligned, aligned + r * kAligned + 64, whole.data() + r * kPitch)) << r;
            for (int32_t b = 64; b < kAligned; ++b) ASSERT_EQ(0xA5, aligned[r * kAligned + b]) << r;
          }
        }
        for (int32_t r = 0; r < rows; ++r) {
          for (int32_t b = 16 * bytes; b < kPitch; ++b) ASSERT_EQ(0xA5, whole[static_cast<size_t>(r) * kPitch + b]) << r;
        }
      }
    }
    std::vector<uint8_t> grey(8 * kPitch, 0xA5);
    VekBHJSimd::GreyBlockBgra(blocks[0], grey.data(), kPitch);
    const int32_t(*t)[4096] = VekBHJCompToRGB::m_yccrgbtable;
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t x = 0; x < 8; ++x) {
        const uint8_t v = static_cast<uint8_t>(VekBHJCompToRGB::Clamp(t[0][VekBHJTableIndex(blocks[0][r * 8 + x])]));
        const uint8_t* p = grey.data() + static_cast<size_t>(r) * kPitch + 4 * x;
        ASSERT_TRUE(p[0] == v && p[1] == v && p[2] == v && p[3] == 255) << r << " " << x;
      }
      for (int32_t b = 32; b < kPitch; ++b) ASSERT_EQ(0xA5, grey[static_cast<size_t>(r) * kPitch + b]) << r;
    }
  }
}

// The vector colour conversion of decoded rows, byte for byte against its former form and
// against the colour table pixel by pixel: every pair of chroma levels at the darkest and
// brightest luma (each channel driven past both limits), random samples well outside the
// levels, small ones and flat rows, at widths that leave every tail of an eight-pixel step.
// Neither form writes past the pixels it reports. The rows of 4:2:0 units, whose chroma is
// widened in registers, against the conversion of the widened samples.
TEST(CodecTransform, VectorColourRowsEqualTheFormerFormAndTheTable) {
  const VekBHJSimd::YccTable* table = VekBHJSimd::ColourTable();
  if (table == nullptr) GTEST_SKIP() << "this processor has no AVX2: only the colour table runs";
  struct Rows {
    std::string name;
    std::vector<int32_t> y, cb, cr;
  };
  std::vector<Rows> cases;
  {
    Rows every{"every chroma pair, luma at both ends", {}, {}, {}};
    for (int32_t cb = -128; cb < 128; ++cb) {
      for (int32_t cr = -128; cr < 128; ++cr) {
        every.y.push_back((cb + cr) % 2 == 0 ? -512 : 508);
        every.cb.push_back(4 * cb);
        every.cr.push_back(4 * cr);
      }
    }
    cases.push_back(every);
  }
  std::mt19937 random(13);
  for (const int32_t n : {1, 7, 8, 9, 15, 16, 17, 33, 777}) {
    for (const int32_t kind : {0, 1, 2}) {
      Rows rows{"width " + std::to_string(n) + (kind == 0 ? ", wide samples" : kind == 1 ? ", small" : ", flat"),
                {}, {}, {}};
      const int32_t flat = static_cast<int32_t>(random() % 1024) - 512;
      for (int32_t i = 0; i < n; ++i) {
        auto sample = [&] {
          if (kind == 2) return flat;
          return kind == 0 ? static_cast<int32_t>(random() % 80001) - 40000 : static_cast<int32_t>(random() % 41) - 20;
        };
        rows.y.push_back(sample());
        rows.cb.push_back(sample());
        rows.cr.push_back(sample());
      }
      cases.push_back(rows);
    }
  }
  const int32_t(*t)[4096] = VekBHJCompToRGB::m_yccrgbtable;
  for (const Rows& rows : cases) {
    SCOPED_TRACE(rows.name);
    const auto n = static_cast<int32_t>(rows.y.size());
    // Four guard bytes past the row.
    std::vector<uint8_t> packed(static_cast<size_t>(n) * 3 + 4, 0xA5), former(packed);
    const int32_t done = VekBHJSimd::YccToBgr(*table, rows.y.data(), rows.cb.data(), rows.cr.data(), n, packed.data());
    ASSERT_EQ(n - n % 8, done);
    ASSERT_EQ(done, VekBHJSimd::YccToBgrByShifts(*table, rows.y.data(), rows.cb.data(), rows.cr.data(), n,
                                                 former.data()));
    for (size_t i = static_cast<size_t>(done) * 3; i < packed.size(); ++i) {
      ASSERT_EQ(0xA5, packed[i]) << "byte " << i << " past the converted pixels";
    }
    ASSERT_TRUE(packed == former) << "the two forms differ";
    // Rows of a 4:2:0 unit: eight chroma samples (every other one of the row's) widened to
    // two pixels each give what the conversion gives on the widened samples.
    for (int32_t k = 0; k + 8 <= n; k += 16) {
      const int32_t count = std::min(16, n - k);
      int32_t cb8[8], cr8[8], cb16[16], cr16[16], luma[16] = {};
      for (int32_t i = 0; i < 8; ++i) {
        cb8[i] = rows.cb[k + std::min(2 * i, count - 1)];
        cr8[i] = rows.cr[k + std::min(2 * i, count - 1)];
      }
      for (int32_t i = 0; i < 16; ++i) {
        cb16[i] = cb8[i / 2];
        cr16[i] = cr8[i / 2];
        if (i < count) luma[i] = rows.y[k + i];
      }
      // One row alone, and two rows (the second's luma reversed) on the same chroma.
      int32_t second[16];
      for (int32_t i = 0; i < 16; ++i) second[i] = luma[15 - i];
      const int32_t* lumaRows[4] = {luma, luma + 8, second, second + 8};
      for (const int32_t rows : {1, 2}) {
        std::vector<uint8_t> unit(2 * (16 * 3 + 4), 0x5A), widened(unit);
        uint8_t* dst[2] = {unit.data(), unit.data() + 16 * 3 + 4};
        const int32_t got = VekBHJSimd::YccRows420(*table, lumaRows, cb8, cr8, count, dst, rows);
        ASSERT_EQ(count >= 16 ? 16 : 8, got) << "at " << k;
        for (int32_t row = 0; row < rows; ++row) {
          const int32_t* y16 = row == 0 ? luma : second;
          ASSERT_EQ(got, VekBHJSimd::YccToBgr(*table, y16, cb16, cr16, got, widened.data() + row * (16 * 3 + 4)));
        }
        ASSERT_TRUE(unit == widened) << rows << " 4:2:0 rows at " << k << " differ";
      }
    }
    for (int32_t x = 0; x < done; ++x) {
      const int32_t yy = t[0][VekBHJTableIndex(rows.y[x])];
      const int32_t b = VekBHJTableIndex(rows.cb[x]), r = VekBHJTableIndex(rows.cr[x]);
      const int32_t want[3] = {VekBHJCompToRGB::Clamp(yy + t[4][b]), VekBHJCompToRGB::Clamp(yy + t[1][b] + t[2][r]),
                               VekBHJCompToRGB::Clamp(yy + t[3][r])};
      for (int c = 0; c < 3; ++c) ASSERT_EQ(want[c], packed[3 * x + c]) << "pixel " << x << " channel " << c;
    }
  }
}

// The fast decoder reading one component's blocks from a buffer, or in place from its bytes.
void UnitFastDecoderOn(VekBHJYCbCr422Decoder* d, VekBHJReadSimpleBuffer* buffer, bool memory,
                       const VekBHJHuffDTable* dc, const VekBHJHuffDTable* ac) {
  d->m_readBuffer = buffer;
  d->m_memMode = memory;
  d->m_memCur = buffer->m_cur;
  d->m_memEnd = buffer->m_end;
  d->m_dcTable[0] = dc;
  d->m_acTable[0] = ac;
  d->m_dcPred[0] = 0;
}

// The fast decoder's block decoders pass coefficients by up to the end of each block and no
// further: ZRL runs that carry the position past 63 in the skipped part end the block
// quietly, and the next block's DC starts right behind them (never at the end of block that
// follows). From the input buffer and from memory alike, at every depth that skips.
TEST(CodecHuffman, FastDecoderSkipsToTheEndOfEachBlock) {
  // DC: '0' for size 4; AC: '0' end of block, '10' ZRL. Block 1: DC 0111 (-8), four ZRL
  // (position 65); block 2: DC 1100 (+12), end of block.
  const std::vector<uint8_t> bytes = {0x3D, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  VekBHJHuffDTable dc, ac;
  ASSERT_EQ(1, dc.Expand(UnitTable({1}, {4})));
  ASSERT_EQ(1, ac.Expand(UnitTable({1, 1}, {0x00, 0xF0})));
  ASSERT_TRUE(ac.PreparePeek());  // as Configure does
  using Fast = VekBHJYCbCr422Decoder;
  const struct {
    const char* name;
    void (Fast::*decode)(int16_t*, int32_t);
    bool raises;  // all coefficients kept: the fourth ZRL is a run past 63
  } routines[] = {{"DecodeDC", &Fast::DecodeDC, false}, {"Decode2", &Fast::Decode2, false},
                  {"Decode4", &Fast::Decode4, false},   {"Decode6", &Fast::Decode6, false},
                  {"Decode8", &Fast::Decode8, true}};
  for (const auto& routine : routines) {
    for (bool memory : {false, true}) {
      SCOPED_TRACE(std::string(routine.name) + (memory ? " from memory" : " from the buffer"));
      std::unique_ptr<VekBHJReadSimpleBuffer> buffer(UnitBuffer(bytes));
      Fast d;
      UnitFastDecoderOn(&d, buffer.get(), memory, &dc, &ac);
      int16_t block[64] = {};
      if (routine.raises) {
        EXPECT_EQ(std::make_pair(8192, 1), Raised([&] { (d.*routine.decode)(block, 0); }));
        continue;
      }
      (d.*routine.decode)(block, 0);
      EXPECT_EQ(-8, block[0]);
      (d.*routine.decode)(block, 0);
      EXPECT_EQ(4, block[0]);
      // Six bits of block 2 read: 13 of the first three bytes' 24 left.
      const int32_t consumed = memory ? static_cast<int32_t>(d.m_memCur - buffer->m_cur)
                                      : static_cast<int32_t>(buffer->m_cur - buffer->m_base);
      EXPECT_EQ(19, consumed * 8 - d.m_bitCount);
    }
  }
}

// The tables of T.81 Annex K: K.3 and K.5 (luminance), K.4 and K.6 (chrominance).
VEKBHJHUFFMANTABLE UnitAnnexKTable(bool ac, int32_t table) {
  static const StandardHuffmanTables tables = LoadStandardHuffmanTables();
  return ac ? tables.ac[table] : tables.dc[table];
}

// The canonical codes of a table (T.81 Annex C): code and length of every symbol.
void UnitCanonicalCodes(const VEKBHJHUFFMANTABLE& t, uint32_t* code, int32_t* length) {
  uint32_t next = 0;
  int32_t k = 0;
  for (int32_t len = 1; len <= 16; ++len, next <<= 1) {
    for (int32_t i = 0; i < t.counts[len - 1]; ++i, ++next) {
      code[t.values[k]] = next;
      length[t.values[k]] = len;
      ++k;
    }
  }
}

// Bits packed most significant first, 0xFF stuffed with 0x00.
struct UnitBitWriter {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int32_t count = 0;
  void Put(uint32_t bits, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((bits >> i) & 1);
      if (++count == 8) {
        bytes.push_back(static_cast<uint8_t>(acc));
        if (acc == 0xFF) bytes.push_back(0);
        acc = 0;
        count = 0;
      }
    }
  }
  void Value(int32_t v, int32_t size) { Put(static_cast<uint32_t>(v < 0 ? v + (1 << size) - 1 : v), size); }
};

int32_t UnitSize(int32_t v) {
  int32_t s = 0;
  for (uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v); a; a >>= 1) ++s;
  return s;
}

// Every block routine of the fast decoder reads what a stream codes: random blocks coded with
// the Annex K tables (values of every size, long codes, runs of zeros through ZRL, blocks
// whose last coefficient is 63 and so have no end of block, blocks that are DC alone), read in
// place and through the read buffer. The kept coefficients, up to each routine's bound in
// zigzag order, are those coded; the DC predictions add up; and every block starts where the
// one before it ended.
TEST(CodecHuffman, FastBlockRoutinesReadWhatWasCoded) {
  std::mt19937 rng(55);
  constexpr int32_t kBlocks = 600;
  for (int32_t table = 0; table < 2; ++table) {
    SCOPED_TRACE(table == 0 ? "luminance tables" : "chrominance tables");
    const VEKBHJHUFFMANTABLE dcCodes = UnitAnnexKTable(false, table), acCodes = UnitAnnexKTable(true, table);
    uint32_t dcCode[256] = {}, acCode[256] = {};
    int32_t dcLength[256] = {}, acLength[256] = {};
    UnitCanonicalCodes(dcCodes, dcCode, dcLength);
    UnitCanonicalCodes(acCodes, acCode, acLength);
    // The blocks in zigzag order, coefficient 0 holding the DC difference.
    std::vector<std::array<int16_t, 64>> blocks(kBlocks);
    UnitBitWriter w;
    for (int32_t b = 0; b < kBlocks; ++b) {
      std::array<int16_t, 64>& z = blocks[b];
      z.fill(0);
      const int32_t dcSize = static_cast<int32_t>(rng() % 12);
      const int32_t density = static_cast<int32_t>(rng() % 4);  // none, sparse, half, dense
      for (int32_t k = 0; k < 64; ++k) {
        const int32_t size = k == 0 ? dcSize : 1 + static_cast<int32_t>(rng() % (rng() % 3 == 0 ? 10 : 4));
        const bool set = k == 0 ? size > 0 : density > 0 && static_cast<int32_t>(rng() % 8) < 2 * density - 1;
        if (!set) continue;
        const int32_t magnitude = (1 << (size - 1)) + static_cast<int32_t>(rng() % (1u << (size - 1)));
        z[k] = static_cast<int16_t>(rng() & 1 ? magnitude : -magnitude);
      }
      if (b % 7 == 3) z[63] = 1;  // the last coefficient coded: no end of block
      w.Put(dcCode[dcSize], dcLength[dcSize]);
      if (dcSize) w.Value(z[0], dcSize);
      int32_t run = 0;
      for (int32_t k = 1; k < 64; ++k) {
        if (z[k] == 0) {
          ++run;
          continue;
        }
        for (; run > 15; run -= 16) w.Put(acCode[0xF0], acLength[0xF0]);
        const int32_t size = UnitSize(z[k]);
        const int32_t rs = (run << 4) | size;
        w.Put(acCode[rs], acLength[rs]);
        w.Value(z[k], size);
        run = 0;
      }
      if (run) w.Put(acCode[0], acLength[0]);
    }
    // A pattern behind the last block, then one-bits to the byte's end.
    w.Put(0xA5C3, 16);
    w.Put(0x7F, (8 - w.count) % 8);
    std::vector<uint8_t> bytes = w.bytes;
    bytes.insert(bytes.end(), 16, 0);
    VekBHJHuffDTable dc, ac;
    ASSERT_EQ(1, dc.Expand(dcCodes));
    ASSERT_EQ(1, ac.Expand(acCodes));
    ASSERT_TRUE(ac.PreparePeek());
    using Fast = VekBHJYCbCr422Decoder;
    const struct {
      const char* name;
      void (Fast::*decode)(int16_t*, int32_t);
      int32_t bound;  // the last zigzag position kept
    } routines[] = {{"DecodeDC", &Fast::DecodeDC, 0},
                    {"Decode2", &Fast::Decode2, 4},
                    {"Decode4", &Fast::Decode4, 24},
                    {"Decode6", &Fast::Decode6, 46},
                    {"Decode8", &Fast::Decode8, 63}};
    for (const auto& routine : routines) {
      for (bool memory : {false, true}) {
        SCOPED_TRACE(std::string(routine.name) + (memory ? " in place" : " through the buffer"));
        std::unique_ptr<VekBHJReadSimpleBuffer> buffer(UnitBuffer(bytes));
        Fast d;
        UnitFastDecoderOn(&d, buffer.get(), memory, &dc, &ac);
        int32_t prediction = 0;
        for (int32_t b = 0; b < kBlocks; ++b) {
          int16_t block[64] = {};
          (d.*routine.decode)(block, 0);
          prediction = static_cast<int16_t>(prediction + blocks[b][0]);
          ASSERT_EQ(prediction, block[0]) << "block " << b;
          for (int32_t k = 1; k <= routine.bound; ++k) {
            ASSERT_EQ(blocks[b][k], block[VekBHJZigzag[k]]) << "block " << b << ", position " << k;
          }
        }
        // All coded bits and only those were read: the pattern is next.
        if (d.m_bitCount < 16) d.CheckBits(16);
        EXPECT_EQ(0xA5C3u, d.m_bits >> 16);
      }
    }
  }
}

// A baseline decoder of one component over its own copy of the bytes.
struct UnitSequentialDecoder {
  UnitSequentialDecoder(const std::vector<uint8_t>& bytes, const VekBHJHuffDTable* dc, const VekBHJHuffDTable* ac)
      : buffer(UnitBuffer(bytes)), bits(buffer.get()) {
    scan = VEKBHJPEGINFO::SCANINFO{0, 63, 0, 0, 1};
    huff.Configure(&bits, &scan, dc, ac, false);
  }
  std::unique_ptr<VekBHJReadSimpleBuffer> buffer;
  VekBHJReadBitBuffer bits;
  VEKBHJPEGINFO::SCANINFO scan;
  VekBHJHuffmanDecoder huff;
};

// Entropy-coded bytes of one kind: 0 random with every 0xFF stuffed, 1 the same with markers
// inside (ones that end the data and ones that do not), 0xFF fill bytes and stuffed pairs
// among them, 2 raw random bytes, 3 a few bytes only. The data ends with an end of image.
std::vector<uint8_t> UnitEntropyBytes(std::mt19937& rng, int32_t kind) {
  const size_t length = kind == 3 ? rng() % 12 : 600 + rng() % 1400;
  std::vector<uint8_t> bytes;
  // Mostly small values in some streams: long runs of zero bits reach the long codes.
  const bool sparse = rng() % 3 == 0;
  while (bytes.size() < length) {
    uint8_t b = static_cast<uint8_t>(rng());
    if (sparse && rng() % 4 != 0) b = static_cast<uint8_t>(b & 0x0F);
    bytes.push_back(b);
    if (b == 0xFF && kind != 2) bytes.push_back(0x00);
    if (kind == 1 && rng() % 150 == 0) {
      static const uint8_t kMarkers[] = {0xD0, 0xD3, 0xD7, 0xD9, 0xC4, 0xDA, 0xDB, 0xE1, 0xFE, 0x01, 0x00, 0xFF};
      const uint8_t m = kMarkers[rng() % (sizeof kMarkers)];
      bytes.push_back(0xFF);
      if (m == 0xFF) bytes.push_back(0xFF);  // a fill byte before a marker
      bytes.push_back(m == 0xFF ? 0xD1 : m);
    }
  }
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  return bytes;
}

// The baseline block routines hold the bit reader in registers for a block, the fast one
// taking two codes a look-up; each must read as the plain form through the reader's members
// does, fill for fill, on any input: the kinds of bytes above, with the Annex K tables, with
// small tables that leave patterns uncovered, give DC sizes beyond 15 and runs past 63, and
// with tables whose codes with their value bits end on either side of the pair look-up's
// width. After every block the coefficients, the DC prediction, the reader's bits, count,
// marker and position, the buffer's pending marker and the error raised are the same;
// decoding goes on after an error with the state it left.
TEST(CodecHuffman, SequentialBlockRoutineEqualsThePlainForm) {
  const struct {
    VEKBHJHUFFMANTABLE dc, ac;
    const char* name;
  } tableSets[] = {
      {UnitAnnexKTable(false, 0), UnitAnnexKTable(true, 0), "Annex K luminance"},
      {UnitAnnexKTable(false, 1), UnitAnnexKTable(true, 1), "Annex K chrominance"},
      {UnitTable({1, 1}, {3, 200}), UnitTable({1, 1, 1}, {0x00, 0x11, 0xF0}), "short codes, DC size 200, ZRL"},
      {UnitTable({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, {11, 0}),
       UnitTable({0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, {0x01, 0x3A, 0x00, 0xF0}), "long codes only"},
      // Codes of 2, 3, 5 and 7 bits with 8, 8, 8 and 9 value bits: 10, 11, 13 and 16 bits, at
      // the single look-up's width, at the pair look-up's and past both; a run without a value.
      {UnitTable({1, 1}, {0, 2}), UnitTable({0, 1, 1, 1, 1, 0, 1, 1}, {0x08, 0x18, 0x00, 0x28, 0x09, 0x30, 0xF0}),
       "long values around the look-up widths"},
      // Every symbol a value of one bit behind a two-to-four-bit code: many pairs.
      {UnitTable({1, 1}, {0, 1}), UnitTable({0, 2, 2, 2}, {0x01, 0x11, 0x00, 0x21, 0x02, 0x31}),
       "short values, pairs"},
  };
  std::mt19937 rng(81);
  using Routine = void (VekBHJHuffmanDecoder::*)(int16_t*);
  const struct {
    const char* name;
    Routine routine;
  } routines[] = {{"one code a look-up", &VekBHJHuffmanDecoder::DecodeSequencialSingle},
                  {"two codes a look-up", &VekBHJHuffmanDecoder::DecodeSequencial}};
  for (const auto& set : tableSets) {
    SCOPED_TRACE(set.name);
    VekBHJHuffDTable dc, ac;
    ASSERT_EQ(1, dc.Expand(set.dc));
    ASSERT_EQ(1, ac.Expand(set.ac));
    for (int32_t trial = 0; trial < 32; ++trial) {
      const int32_t kind = trial % 4;
      SCOPED_TRACE("trial " + std::to_string(trial) + ", bytes of kind " + std::to_string(kind));
      const std::vector<uint8_t> bytes = UnitEntropyBytes(rng, kind);
      for (const auto& routine : routines) {
        SCOPED_TRACE(routine.name);
        UnitSequentialDecoder plain(bytes, &dc, &ac), fast(bytes, &dc, &ac);
        ASSERT_TRUE(fast.huff.m_decodeBlock == &VekBHJHuffmanDecoder::DecodeSequencial);
        ASSERT_TRUE(ac.m_pairAC != nullptr);
        for (int32_t b = 0; b < 200; ++b) {
          int16_t plainBlock[64] = {}, fastBlock[64] = {};
          const auto plainRaised = Raised([&] { plain.huff.DecodeSequencialPlain(plainBlock); });
          const auto fastRaised = Raised([&] { (fast.huff.*routine.routine)(fastBlock); });
          ASSERT_EQ(plainRaised, fastRaised) << "block " << b;
          ASSERT_EQ(0, std::memcmp(plainBlock, fastBlock, sizeof plainBlock)) << "block " << b;
          ASSERT_EQ(plain.huff.m_dcPredictor, fast.huff.m_dcPredictor) << "block " << b;
          ASSERT_EQ(plain.bits.m_bits, fast.bits.m_bits) << "block " << b;
          ASSERT_EQ(plain.bits.m_bitCount, fast.bits.m_bitCount) << "block " << b;
          ASSERT_EQ(plain.bits.m_marker, fast.bits.m_marker) << "block " << b;
          ASSERT_EQ(plain.buffer->m_cur - plain.buffer->m_base, fast.buffer->m_cur - fast.buffer->m_base)
              << "block " << b;
          ASSERT_EQ(plain.buffer->m_pendingMarker, fast.buffer->m_pendingMarker) << "block " << b;
        }
      }
    }
  }
}

// The fast decoder's vector transforms give its portable values exactly, at every depth:
// random and extreme coefficients, stale values outside the corner a depth reads (the block
// decoders leave them there), quantisers of 8 and 16 bits (multipliers beyond 65535 take
// the portable path), DC-only blocks.
TEST(CodecTransform, VectorScaledIDCTEqualsPortable) {
  if (!VekBHJSimd::Available()) GTEST_SKIP() << "this processor has no AVX2: only the portable transform runs";
  using Fast = VekBHJYCbCr422Decoder;
  const struct {
    int32_t n;
    void (*transform)(const int32_t*, const int16_t*, int16_t*);
  } depths[] = {{8, &Fast::IDCT8}, {6, &Fast::IDCT6}, {4, &Fast::IDCT4}, {2, &Fast::IDCT2}};
  std::mt19937 random(13);
  for (const int32_t q : {1, 16, 99, 255, 400, 2000, 32767}) {
    int16_t table[64];
    for (int i = 0; i < 64; ++i) table[i] = static_cast<int16_t>(std::max(1, q - (i * q) / 100));
    VekBHJIDCT idct;
    idct.Init(table);
    for (const auto& depth : depths) {
      for (int trial = 0; trial < 300; ++trial) {
        int16_t block[64];
        const int kind = trial % 4;
        const int32_t range = kind == 3 ? 32768 : (kind == 2 ? 2048 : 64);
        for (int16_t& c : block) c = static_cast<int16_t>(static_cast<int32_t>(random() % (2 * range)) - range);
        if (kind == 0) {
          // The DC term alone inside the corner.
          for (int32_t r = 0; r < depth.n; ++r) {
            for (int32_t c = 0; c < depth.n; ++c) block[r * 8 + c] = r + c == 0 ? block[0] : 0;
          }
        }
        int16_t vector[64], portable[64];
        depth.transform(idct.m_multiplier, block, vector);
        Fast::IDCTPortable(depth.n, idct.m_multiplier, block, portable);
        ASSERT_TRUE(std::equal(std::begin(vector), std::end(vector), std::begin(portable)))
            << "depth " << depth.n << ", quantiser " << q << ", trial " << trial;
      }
    }
  }
}

// The bitmap writer's vector colour conversion gives the table's values exactly, for samples
// inside and beyond the table's range and rows of any length (the last pixels converted one
// by one), and writes nothing past a row.
TEST(CodecTransform, VectorColourRowsEqualTheTable) {
  VEKBHJIMAGEINFO info{};
  info.componentCount = 3;
  info.components[1].id = 1;
  info.components[2].id = 2;
  VekBHJCompToRGB table(&info);
  std::mt19937 random(11);
  for (const int32_t width : {1, 7, 8, 9, 16, 23, 40}) {
    info.width = width;
    info.height = 2;
    VekBHJDIBWriter writer(&info);
    std::vector<int32_t> planes[3];
    for (auto& p : planes) {
      p.resize(static_cast<size_t>(width) * 2);
      for (int32_t& v : p) v = static_cast<int32_t>(random() % 5000) - 2500;
    }
    const int32_t* p[4] = {planes[0].data(), planes[1].data(), planes[2].data(), nullptr};
    writer.PutImageUnit(0, 0, width, 2, p);
    for (int32_t row = 0; row < 2; ++row) {
      std::vector<uint8_t> line(static_cast<size_t>(width) * 3 + 8, 0xA5);
      ASSERT_TRUE(writer.LRead(line.data()));
      for (int32_t x = 0; x < width; ++x) {
        const size_t i = static_cast<size_t>(row) * width + x;
        const int32_t* cur[3] = {&planes[0][i], &planes[1][i], &planes[2][i]};
        table.ConvertPixel(cur);
        ASSERT_EQ(table.m_blue, line[3 * x]) << width << " " << row << " " << x;
        ASSERT_EQ(table.m_green, line[3 * x + 1]) << width << " " << row << " " << x;
        ASSERT_EQ(table.m_red, line[3 * x + 2]) << width << " " << row << " " << x;
      }
      for (size_t k = static_cast<size_t>(width) * 3; k < line.size(); ++k) ASSERT_EQ(0xA5, line[k]);
    }
  }
  // A unit written left of one already there leaves that one's pixels alone.
  info.width = 16;
  info.height = 1;
  VekBHJDIBWriter writer(&info);
  const int32_t grey[8] = {}, white[8] = {508, 508, 508, 508, 508, 508, 508, 508};
  const int32_t* right[4] = {white, grey, grey, nullptr};
  const int32_t* left[4] = {grey, grey, grey, nullptr};
  writer.PutImageUnit(8, 0, 8, 1, right);
  writer.PutImageUnit(0, 0, 8, 1, left);
  uint8_t line[48];
  ASSERT_TRUE(writer.LRead(line));
  for (int i = 0; i < 48; ++i) EXPECT_EQ(i < 24 ? 128 : 255, line[i]) << i;
}

TEST(CodecTransform, ColourValues) {
  VEKBHJIMAGEINFO info{};
  info.componentCount = 3;
  info.components[0].id = 0;
  info.components[1].id = 1;
  info.components[2].id = 2;
  VekBHJCompToRGB ycc(&info);
  EXPECT_EQ(kVekBHColorYCbCr, info.colorKind);
  struct Case {
    int32_t y, cb, cr, r, g, b;
  } cases[] = {{0, 0, 0, 128, 128, 128},
               {508, 0, 0, 255, 255, 255},
               {-512, 0, 0, 0, 0, 0},
               // An overshoot beyond the table saturates instead of wrapping to dark.
               {2100, 0, 0, 255, 255, 255},
               {-2100, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    const int32_t planes[3][1] = {{c.y}, {c.cb}, {c.cr}};
    const int32_t* cur[3] = {planes[0], planes[1], planes[2]};
    ycc.ConvertPixel(cur);
    EXPECT_EQ(c.r, ycc.m_red) << c.y;
    EXPECT_EQ(c.g, ycc.m_green) << c.y;
    EXPECT_EQ(c.b, ycc.m_blue) << c.y;
  }
  VEKBHJIMAGEINFO grey{};
  grey.componentCount = 1;
  VekBHJCompToRGB g(&grey);
  EXPECT_EQ(kVekBHColorGray, grey.colorKind);
  for (auto [s, v] : {std::pair{4, 129}, std::pair{-4, 127}}) {
    const int32_t plane[1] = {s};
    const int32_t* cur[1] = {plane};
    g.ConvertPixel(cur);
    EXPECT_EQ(v, g.m_red);
  }
}

TEST(CodecWriters, Upsampling) {
  VEKBHJPEGINFO info{};
  VekBHJDummyWriter dummy;
  VekBHJCoefWriter w(&info, &dummy);
  w.m_smooth = true;
  int32_t flat[64], out[16 * 32];
  for (int i = 0; i < 64; ++i) flat[i] = 40;
  for (auto [hf, vf] : {std::pair{2, 1}, std::pair{1, 2}, std::pair{2, 2}, std::pair{4, 1}}) {
    w.Upsample(flat, out, hf, vf, 32);
    for (int y = 0; y < 8 * vf; ++y)
      for (int x = 0; x < 8 * hf; ++x) EXPECT_EQ(40, out[y * 32 + x]) << hf << vf;
  }
  int32_t ramp[64], cols[64];
  for (int i = 0; i < 64; ++i) {
    ramp[i] = (i % 8) * 16;
    cols[i] = (i / 8) * 16;
  }
  const int32_t expect[16] = {0, 4, 12, 20, 28, 36, 44, 52, 60, 68, 76, 84, 92, 100, 108, 112};
  w.Upsample(ramp, out, 2, 1, 16);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(expect[x], out[x]);
  w.Upsample(cols, out, 2, 2, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(expect[y], out[y * 16 + x]) << y << " " << x;
  // 4:1:1 factors are replicated even with smoothing.
  w.Upsample(ramp, out, 4, 1, 32);
  for (int x = 0; x < 32; ++x) EXPECT_EQ((x / 4) * 16, out[x]);
}

// Without smoothing every factor replicates: each sample fills its hf x vf square, and
// nothing beside the upsampled area (the rest of the stride) is written; the same by the
// plain form.
TEST(CodecWriters, UpsamplingReplicatesEveryFactor) {
  VEKBHJPEGINFO info{};
  VekBHJDummyWriter dummy;
  VekBHJCoefWriter w(&info, &dummy);
  w.m_smooth = false;
  int32_t src[64];
  for (int i = 0; i < 64; ++i) src[i] = (i * 37 + 11) % 256 - 40;
  constexpr int32_t kStride = 37, kMark = -12345;
  for (auto [hf, vf] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{2, 2}, std::pair{4, 1}, std::pair{1, 4},
                        std::pair{4, 2}, std::pair{2, 4}, std::pair{4, 4}}) {
    // Upsample (the vector form for 2 x 2 where the processor has it) and the plain form.
    std::vector<int32_t> out(static_cast<size_t>(kStride) * 8 * vf, kMark), plain(out);
    w.Upsample(src, out.data(), hf, vf, kStride);
    VekBHJCoefWriter::Replicate(src, plain.data(), hf, vf, kStride);
    for (int y = 0; y < 8 * vf; ++y) {
      for (int x = 0; x < kStride; ++x) {
        const int32_t want = x < 8 * hf ? src[(y / vf) * 8 + x / hf] : kMark;
        ASSERT_EQ(want, out[static_cast<size_t>(y) * kStride + x]) << hf << "x" << vf << " at " << x << "," << y;
        ASSERT_EQ(want, plain[static_cast<size_t>(y) * kStride + x])
            << "plain " << hf << "x" << vf << " at " << x << "," << y;
      }
    }
  }
}

TEST(CodecWriters, ShrinkDCValue) {
  VEKBHJPEGINFO info{};
  info.componentCount = 1;
  info.components[0].hDivisor = info.components[0].vDivisor = 1;
  info.mcu = VEKBHJPEGINFO::MCUINFO{1, 1, 1, {1}, {1}, {1}, 1, 1};
  struct Capture : VekBHJImageWriter {
    void PutImage(int32_t, int32_t, int32_t w, int32_t h, const int32_t* const* planes) override {
      value = planes[0][0];
      size = w * h;
    }
    int32_t value = 0, size = 0;
  } capture;
  VekBHJCoefWriteShrinkBuffer shrink(&info, &capture);
  int16_t q[64] = {5};
  shrink.SetQuantizeTable(0, q);
  int16_t* blocks[1];
  shrink.PrepareMCU(&info.mcu, 0, blocks);
  blocks[0][0] = -3;
  shrink.Flush(nullptr);
  EXPECT_EQ(-7, capture.value);
  EXPECT_EQ(1, capture.size);
}

TEST(CodecWriters, LinePullWriters) {
  VEKBHJIMAGEINFO info{};
  info.width = info.outputWidth = 20;
  info.height = info.outputHeight = 20;
  info.componentCount = 1;
  info.colorKind = kVekBHColorGray;
  VekBHJDIBWriter dib(&info);
  EXPECT_EQ(100, dib.m_pitch);
  std::vector<int32_t> plane(16 * 16, 0);
  const int32_t* planes[4] = {plane.data(), nullptr, nullptr, nullptr};
  dib.PutImageUnit(0, 16, 16, 16, planes);
  dib.PutImageUnit(16, 16, 16, 16, planes);
  std::vector<uint8_t> line(60, 0xEE);
  int lines = 0;
  while (dib.IsNextLineReady()) {
    EXPECT_TRUE(dib.LRead(lines == 1 ? nullptr : line.data()));
    ++lines;
  }
  EXPECT_EQ(4, lines);
  EXPECT_FALSE(dib.LRead(line.data()));
  EXPECT_EQ(std::vector<uint8_t>(60, 128), line);

  VEKBHJIMAGEINFO ycc{};
  ycc.width = ycc.outputWidth = 16;
  ycc.height = ycc.outputHeight = 8;
  ycc.componentCount = 3;
  ycc.colorKind = kVekBHColorYCbCr;
  for (int c = 0; c < 3; ++c) ycc.components[c].hDivisor = ycc.components[c].vDivisor = 1;
  VekBHJYCbCrWriter planar(&ycc);
  VekBHJYCbCr16Writer wide(&ycc);
  std::vector<int32_t> y(16 * 8, 0), cb(16 * 8, -600), cr(16 * 8, 509);
  y[0] = -2;
  const int32_t* p3[4] = {y.data(), cb.data(), cr.data(), nullptr};
  planar.PutImageUnit(0, 0, 16, 8, p3);
  wide.PutImageUnit(0, 0, 16, 8, p3);
  std::vector<uint8_t> l8(static_cast<size_t>(planar.m_lineLength));
  ASSERT_TRUE(planar.LRead(l8.data()));
  EXPECT_EQ(128, l8[0]);
  EXPECT_EQ(0, l8[16]);
  EXPECT_EQ(255, l8[32]);
  std::vector<uint8_t> l16(16 * 6);
  ASSERT_TRUE(wide.LRead(l16.data()));
  int16_t px[3];
  std::memcpy(px, l16.data() + 6, 6);
  EXPECT_EQ(512, px[0]);
  EXPECT_EQ(-600, px[1]);
}

TEST(CodecWriters, TiledWriterPositionAndBlocks) {
  TiledStore tiles;
  VekZTccb* t = tiles.New(0x7F000000);
  VEKBHJIMAGEINFO info{};
  info.width = info.outputWidth = 200;
  info.height = info.outputHeight = 100;
  info.componentCount = 1;
  info.colorKind = kVekBHColorGray;
  std::vector<int32_t> plane(16 * 16, 4);
  const int32_t* planes[4] = {plane.data(), nullptr, nullptr, nullptr};
  {
    const _VEKZPOINT at{100, 50};
    VekBHJTccbWriter w(&info, t, nullptr, &at);
    w.PutImage(0, 0, 16, 16, planes);
    EXPECT_EQ(100, w.m_updateRect.left);
    EXPECT_EQ(50, w.m_updateRect.top);
    EXPECT_EQ(116, w.m_updateRect.right);
    EXPECT_EQ(66, w.m_updateRect.bottom);
    // Units: the block stays locked inside one tile, the next tile releases it.
    w.PutImageUnit(0, 0, 16, 16, planes);
    EXPECT_EQ(0, w.m_heldX);
    w.PutImageUnit(16, 0, 16, 16, planes);
    EXPECT_EQ(0, w.m_heldX);
    w.PutImageUnit(32, 0, 16, 16, planes);
    EXPECT_EQ(1, w.m_heldX);
    // A unit across a tile edge is written to both tiles.
    w.PutImageUnit(56, 40, 16, 16, planes);
  }
  std::vector<uint8_t> alpha;
  const Picture p = TiledStore::Read(t, 120, 70, &alpha);
  EXPECT_EQ(129, p.pixels[(0 * 120 + 0) * 3]);
  EXPECT_EQ(0x7F, alpha[0]);                      // unit path keeps the alpha of grey
  EXPECT_EQ(255, alpha[50 * 120 + 100]);          // rectangle path sets it
  EXPECT_EQ(129, p.pixels[(55 * 120 + 71) * 3]);  // the far side of the crossing unit
  EXPECT_THROW(VekBHJTccbWriter(nullptr, t), VekBHError);
  tiles.Dispose(t);
}

TEST(CodecScramble, TablesAndBlocks) {
  VekBHXferTable one;
  ASSERT_TRUE(one.Initialize("pw", 1));
  EXPECT_EQ(0, one.m_items[0]);
  VekBHXferTable t;
  ASSERT_TRUE(t.Initialize("secret", 37));
  std::vector<int32_t> sorted(t.m_items, t.m_items + 37);
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 37; ++i) EXPECT_EQ(i, sorted[i]);
  const int32_t first = t.GetRandBlockPattern();
  for (int i = 1; i < 37; ++i) t.GetRandBlockPattern();
  EXPECT_EQ(first, t.GetRandBlockPattern());
  int16_t block[64], orig[64];
  for (int i = 0; i < 64; ++i) orig[i] = static_cast<int16_t>(i * 7 - 100);
  VekBHXferTable fwd, inv;
  ASSERT_TRUE(fwd.Initialize("secret", 37));
  ASSERT_TRUE(inv.Initialize("secret", 37));
  for (int i = 0; i < 37; ++i) {
    std::memcpy(block, orig, sizeof block);
    const int32_t p = fwd.GetRandBlockPattern();
    VekBHXferTable::XferBlockData(block, p);
    EXPECT_EQ(orig[0], block[0]);
    VekBHXferTable::XferBlockData(block, inv.GetRandBlockPatternR());
    EXPECT_EQ(0, std::memcmp(block, orig, sizeof block)) << "pattern " << p;
  }
  std::unique_ptr<int32_t[]> r180(VekBHXferPixels::Rotate180(3, 2)), r90(VekBHXferPixels::Rotate90(3, 2));
  EXPECT_EQ((std::vector<int32_t>{5, 4, 3, 2, 1, 0}), std::vector<int32_t>(r180.get(), r180.get() + 6));
  EXPECT_EQ((std::vector<int32_t>{3, 0, 4, 1, 5, 2}), std::vector<int32_t>(r90.get(), r90.get() + 6));
  for (auto [x, n] : {std::pair{0, 0}, std::pair{1, 8}, std::pair{8, 8}, std::pair{-1, -8}, std::pair{-9, -16}}) {
    EXPECT_EQ(n, VekBHXferPixels::Normalize(x)) << x;
  }
  const uint8_t pw[] = "pass";
  std::unique_ptr<int32_t[]> f(VekBHXferPixels::MakeXferTable(pw, 4, 5, 4)), b(VekBHXferPixels::MakeXferTableR(pw, 4, 5, 4));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(i, b[f[i]]);
  EXPECT_EQ(nullptr, VekBHXferPixels::MakeXferTable(pw, 4, 0, 4));
  std::unique_ptr<int32_t[]> shift(VekBHXferPixels::MakeShiftTable(pw, 4, 5, 4));
  for (int i = 0; i < 20; ++i) EXPECT_LT(shift[i], 192);
}

TEST(CodecScramble, PixelExchangeBothWays) {
  TiledStore tiles;
  VekZTccb* t = tiles.New();
  const int32_t w = 40, h = 24;
  std::vector<uint32_t> pixels(w * h);
  for (int i = 0; i < w * h; ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  const _VEKZRECT r{0, 0, w, h};
  ASSERT_EQ(0, t->SetPixel(r, r, pixels.data(), _VEKZPOINT{w, h}));
  const uint8_t pw[] = "open sesame";
  VekZTccb* scrambled = VekBHXferPixels::Xfer(1, pw, 11, t, VekZRect());
  ASSERT_NE(nullptr, scrambled);
  VekZTccb* back = VekBHXferPixels::Xfer(0, pw, 11, scrambled, VekZRect(0, 0, w, h));
  ASSERT_NE(nullptr, back);
  std::vector<uint32_t> mid(w * h), got(w * h);
  scrambled->GetPixel(r, r, mid.data(), _VEKZPOINT{w, h});
  back->GetPixel(r, r, got.data(), _VEKZPOINT{w, h});
  EXPECT_NE(pixels, mid);
  for (int i = 0; i < w * h; ++i) EXPECT_EQ(pixels[i] & 0xFFFFFF, got[i] & 0xFFFFFF) << i;
  tiles.Dispose(back);
  tiles.Dispose(scrambled);
  tiles.Dispose(t);
}

}  // namespace
