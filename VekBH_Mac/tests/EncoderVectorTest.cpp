// The encoder's fast forms against its plain ones: the vector colour conversion, forward DCT
// and quantisers against the table and scalar code, and the bitmap reader's whole rows of
// MCUs against the block-by-block walk, byte for byte.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "EncoderFixture.h"
#include "VekBHJCoefReader.h"
#include "VekBHJFDCT.h"
#include "VekBHJSimd.h"
#include "VekBHJpegTypes.h"

using namespace vekbhenc;

namespace {

#define VEKBH_REQUIRE_VECTOR()                                                \
  do {                                                                        \
    if (!VekBHJSimd::Available()) GTEST_SKIP() << "no AVX2 on this processor"; \
  } while (0)

// Widths that leave every tail of an eight- and a sixteen-pixel step, and a long row.
const int32_t kVectorWidths[] = {1, 7, 8, 9, 15, 16, 17, 18, 24, 25, 26, 33, 777};

// Sets VekBHJSimd::s_bWideForms for a scope, then puts it back on.
struct WideFormsGuard {
  explicit WideFormsGuard(bool on) { VekBHJSimd::s_bWideForms = on; }
  ~WideFormsGuard() { VekBHJSimd::s_bWideForms = true; }
};

// Samples of a block by kind: 0 random, 1 the extremes of 8-bit samples, 2 small, 3 flat.
void FillSamples(std::mt19937& rng, int32_t kind, int32_t* s, int32_t count) {
  std::uniform_int_distribution<int32_t> any(-32768, 32767);
  const int32_t flat = any(rng);
  for (int32_t k = 0; k < count; ++k) {
    switch (kind) {
      case 0: s[k] = any(rng); break;
      case 1: s[k] = (rng() & 1) ? 32767 : -32768; break;
      case 2: s[k] = any(rng) / 256; break;
      default: s[k] = flat; break;
    }
  }
}

// The Huffman coder's vector zigzag scan against the gather it replaces: the terms in zigzag
// order, the mask of the non-zero AC terms and the flag of an AC term of -32768, for a term
// alone at each position (one of them -32768, which at the DC position is no AC term), dense,
// sparse and empty blocks, and blocks of -32768 throughout.
TEST(EncoderVector, ZigzagScanEqualsTheGatheredTerms) {
  VEKBH_REQUIRE_VECTOR();
  std::mt19937 rng(29);
  std::vector<std::vector<int16_t>> blocks;
  for (int32_t k = 0; k < 64; ++k) {
    for (const int16_t v : {int16_t{1}, int16_t{-7}, int16_t{INT16_MIN}, int16_t{32767}}) {
      std::vector<int16_t> b(64, 0);
      b[static_cast<size_t>(k)] = v;
      blocks.push_back(b);
    }
  }
  for (int32_t n = 0; n < 200; ++n) {
    std::vector<int16_t> b(64);
    for (int16_t& v : b) {
      const uint32_t kind = rng() % 4;
      v = kind == 0 ? static_cast<int16_t>(rng()) : kind == 1 && n % 2 == 0 ? static_cast<int16_t>(rng() % 9 - 4) : 0;
    }
    blocks.push_back(b);
  }
  blocks.push_back(std::vector<int16_t>(64, INT16_MIN));
  blocks.push_back(std::vector<int16_t>(64, 0));
  for (size_t n = 0; n < 2 * blocks.size(); ++n) {
    // Each block through the AVX2 form, then the AVX-512 form where the processor has it.
    const size_t i = n % blocks.size();
    const bool wide = n >= blocks.size();
    if (wide && !VekBHJSimd::WideAvailable()) break;
    WideFormsGuard guard(wide);
    // Read from an odd place: the coefficient blocks of a caller need not be aligned.
    std::vector<int16_t> held(65);
    std::memcpy(held.data() + 1, blocks[i].data(), 128);
    alignas(32) int16_t zz[64];
    bool minimum = false;
    const uint64_t mask = VekBHJSimd::ZigzagMask(held.data() + 1, zz, &minimum);
    uint64_t expectedMask = 0;
    bool expectedMinimum = false;
    for (int32_t k = 0; k < 64; ++k) {
      const int16_t v = blocks[i][static_cast<size_t>(VekBHJZigzag[k])];
      ASSERT_EQ(zz[k], v) << "block " << i << " position " << k << " wide " << wide;
      if (k > 0 && v != 0) expectedMask |= uint64_t{1} << k;
      if (k > 0 && v == INT16_MIN) expectedMinimum = true;
    }
    EXPECT_EQ(mask, expectedMask) << "block " << i << " wide " << wide;
    EXPECT_EQ(minimum, expectedMinimum) << "block " << i << " wide " << wide;
  }
}

// Every quantiser and the tables of several qualities: Transform, at a pitch other than 8,
// gives what FDCT then Quantize give, in one step and in two. (Grey pictures take this path alone: a one-component
// layout has no row form.)
TEST(EncoderVector, TransformEqualsThePlainDctAndQuantisers) {
  VEKBH_REQUIRE_VECTOR();
  std::mt19937 rng(41);
  struct Table {
    VEKBHJQUANTIZETABLE q;
  };
  std::vector<Table> tables;
  for (int32_t quality : {1, 50, 90, 100}) {
    for (int32_t base = 0; base < 2; ++base) {
      int16_t scaled[64];
      VekBHJScaleQtable(VekBHJStandardQtable(base), quality, 8, scaled);
      Table t{};
      for (int32_t k = 0; k < 64; ++k) t.q[k] = scaled[k];
      tables.push_back(t);
    }
  }
  for (int32_t mode = 0; mode < 3; ++mode) {
    for (const Table& t : tables) {
      std::unique_ptr<VekBHJFDCT> fdct;
      {
        QuantiserGuard guard(mode);
        fdct = std::make_unique<VekBHJFDCT>();
      }
      fdct->Init(t.q);
      for (int32_t trial = 0; trial < 2000; ++trial) {
        constexpr int32_t kPitch = 13;
        int32_t samples[8 * kPitch];
        FillSamples(rng, trial % 4, samples, 8 * kPitch);
        int32_t plain[64];
        for (int32_t r = 0; r < 8; ++r) std::memcpy(plain + 8 * r, samples + r * kPitch, sizeof(int32_t) * 8);
        VekBHJFDCT::FDCT(plain);
        VEKBHJCOEFBLOCK expected, got;
        fdct->Quantize(plain, expected);
        fdct->Transform(samples, kPitch, got);
        ASSERT_EQ(0, std::memcmp(expected, got, sizeof got)) << "mode " << mode << " trial " << trial;
        // Its former form, the vector transform then the vector quantiser.
        VEKBHJCOEFBLOCK former;
        VekBHJFDCT::s_bOneStep = false;
        fdct->Transform(samples, kPitch, former);
        VekBHJFDCT::s_bOneStep = true;
        ASSERT_EQ(0, std::memcmp(former, got, sizeof got)) << "mode " << mode << " trial " << trial << " two steps";
        // The one step's AVX2 form where its AVX-512 form ran above.
        VEKBHJCOEFBLOCK narrow;
        {
          WideFormsGuard guard(false);
          fdct->Transform(samples, kPitch, narrow);
        }
        ASSERT_EQ(0, std::memcmp(narrow, got, sizeof got)) << "mode " << mode << " trial " << trial << " AVX2 form";
      }
    }
  }
}

// The transform and quantiser's AVX-512 forms (one block, and rows of blocks two at a time)
// against the AVX2 form beyond the samples the colour conversion makes: samples up to +-2^22
// and over the whole 32-bit range (where the multiplies' rounded products leave 32 bits and
// both forms wrap alike), every 16-bit wrap of the coefficients, with quanta of 1 and of the
// tables of quality 50.
TEST(EncoderVector, WideTransformEqualsItsFormerFormBeyondTheSamples) {
  VEKBH_REQUIRE_VECTOR();
  if (!VekBHJSimd::WideAvailable()) GTEST_SKIP() << "no AVX-512 on this processor: the AVX2 form alone runs";
  std::mt19937 rng(47);
  VEKBHJQUANTIZETABLE ones, fifty;
  int16_t scaled[64];
  VekBHJScaleQtable(VekBHJStandardQtable(0), 50, 8, scaled);
  for (int32_t k = 0; k < 64; ++k) {
    ones[k] = 1;
    fifty[k] = scaled[k];
  }
  for (const VEKBHJQUANTIZETABLE* q : {&ones, &fifty}) {
    VekBHJFDCT fdct;
    fdct.Init(*q);
    for (int32_t trial = 0; trial < 6000; ++trial) {
      const uint32_t range = trial % 3 == 0 ? 0xFFFFFFFFu : (trial % 3 == 1 ? (1u << 23) : 65537u);
      int32_t samples[64];
      for (int32_t& v : samples) {
        v = range == 0xFFFFFFFFu ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % range) - int32_t(range / 2);
      }
      if (trial % 5 == 0) samples[trial % 64] = trial & 1 ? INT32_MIN : INT32_MAX;
      VEKBHJCOEFBLOCK wide, narrow;
      VekBHJSimd::ForwardDctQuantizeReciprocal(samples, 8, fdct.m_reciprocal, wide);
      {
        WideFormsGuard guard(false);
        VekBHJSimd::ForwardDctQuantizeReciprocal(samples, 8, fdct.m_reciprocal, narrow);
      }
      ASSERT_EQ(0, std::memcmp(wide, narrow, sizeof wide)) << "trial " << trial;
    }
    // Rows of 0 to 7 blocks side by side (two at a time, an odd one last) at a pitch past the
    // row's end, against one AVX2 call a block; nothing written past the row's blocks.
    for (int32_t count = 0; count < 8; ++count) {
      for (int32_t trial = 0; trial < 200; ++trial) {
        const int32_t pitch = 8 * count + 5;
        std::vector<int32_t> samples(static_cast<size_t>(8 * pitch));
        for (int32_t& v : samples) {
          v = trial % 2 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 65536) - 32768;
        }
        std::vector<int16_t> row(static_cast<size_t>(64 * count + 64), 7), each(static_cast<size_t>(64 * count + 64), 7);
        VekBHJSimd::ForwardDctQuantizeReciprocalRow(samples.data(), pitch, count, fdct.m_reciprocal, row.data());
        {
          WideFormsGuard guard(false);
          for (int32_t i = 0; i < count; ++i) {
            VekBHJSimd::ForwardDctQuantizeReciprocal(samples.data() + 8 * i, pitch, fdct.m_reciprocal,
                                                     each.data() + 64 * i);
          }
        }
        ASSERT_TRUE(row == each) << count << " blocks, trial " << trial;
      }
    }
  }
}

// The quantisers alone on outputs a transform of 8-bit samples can give and beyond, with
// q = 1 (the widest quotients) and every 16-bit wrap of the plain code.
TEST(EncoderVector, QuantisersEqualThePlainOnesAtTheExtremes) {
  VEKBH_REQUIRE_VECTOR();
  std::mt19937 rng(43);
  VEKBHJQUANTIZETABLE ones;
  for (int16_t& q : ones) q = 1;
  for (int32_t mode = 0; mode < 3; ++mode) {
    std::unique_ptr<VekBHJFDCT> fdct;
    {
      QuantiserGuard guard(mode);
      fdct = std::make_unique<VekBHJFDCT>();
    }
    fdct->Init(ones);
    for (int32_t trial = 0; trial < 4000; ++trial) {
      const int32_t range = trial % 3 == 0 ? (1 << 26) : (trial % 3 == 1 ? 2097152 : 4096);
      int32_t values[64];
      for (int32_t& v : values) v = static_cast<int32_t>(rng() % (2 * uint32_t(range) + 1)) - range;
      values[0] = trial & 1 ? range : -range;
      VEKBHJCOEFBLOCK expected, got;
      fdct->Quantize(values, expected);
      if (mode == 0) VekBHJSimd::QuantizeReciprocal(values, fdct->m_reciprocal, got);
      if (mode == 1) VekBHJSimd::QuantizeDivisor(values, fdct->m_divisor.GetPtr(), got);
      if (mode == 2) VekBHJSimd::QuantizeMultiplier(values, fdct->m_multiplier.GetPtr(), got);
      ASSERT_EQ(0, std::memcmp(expected, got, sizeof got)) << "mode " << mode << " trial " << trial;
    }
  }
}

// Rows of 3- and 4-byte pixels: every converted sample is the tables' sum, and no byte past
// the last pixel is read (the rows are exactly as long as their pixels, for the sanitizer).
TEST(EncoderVector, ColourRowsEqualTheTables) {
  VEKBH_REQUIRE_VECTOR();
  const VekBHJSimd::RgbFactors* table = VekBHJSimd::EncoderColourTable();
  ASSERT_NE(table, nullptr);
  std::mt19937 rng(47);
  VekBHJRGBtoYCC conv[3];
  for (int32_t c = 0; c < 3; ++c) conv[c].SelectComponent(c + 1);
  for (int32_t bytes : {3, 4}) {
    for (int32_t n : kVectorWidths) {
      for (int32_t kind = 0; kind < 3; ++kind) {
        std::unique_ptr<uint8_t[]> row(new uint8_t[static_cast<size_t>(n) * bytes]);
        for (int32_t i = 0; i < n * bytes; ++i) {
          row[i] = kind == 0 ? static_cast<uint8_t>(rng()) : (kind == 1 ? ((rng() & 1) ? 255 : 0) : 255);
        }
        // The AVX2 form, then the AVX-512 form where the processor has it: the same count.
        int32_t counts[2] = {-1, -1};
        for (int32_t wide = 0; wide < (VekBHJSimd::WideAvailable() ? 2 : 1); ++wide) {
          WideFormsGuard guard(wide == 1);
          std::vector<int32_t> y(n, 7), cb(n, 7), cr(n, 7);
          const int32_t done = VekBHJSimd::BgrToYcc(*table, row.get(), bytes, n, y.data(), cb.data(), cr.data());
          counts[wide] = done;
          ASSERT_GE(done, 0);
          ASSERT_LE(done, n);
          EXPECT_EQ(done % 8, 0);
          if (n >= 8 + (bytes == 3 ? 2 : 0)) {
            EXPECT_GT(done, 0) << n;
          }
          for (int32_t x = 0; x < done; ++x) {
            const uint8_t* p = row.get() + x * bytes;
            ASSERT_EQ(y[x], conv[0].Convert(p[2], p[1], p[0])) << bytes << " " << n << " " << x << " wide " << wide;
            ASSERT_EQ(cb[x], conv[1].Convert(p[2], p[1], p[0])) << bytes << " " << n << " " << x << " wide " << wide;
            ASSERT_EQ(cr[x], conv[2].Convert(p[2], p[1], p[0])) << bytes << " " << n << " " << x << " wide " << wide;
          }
          // The rest is left to the caller.
          for (int32_t x = done; x < n; ++x) ASSERT_EQ(y[x] + cb[x] + cr[x], 21) << "wide " << wide;
        }
        if (VekBHJSimd::WideAvailable()) {
          EXPECT_EQ(counts[0], counts[1]) << bytes << " " << n;
        }
      }
    }
  }
}

// Rows converted with the chroma reduced across by two, in the AVX2 form and (where the
// processor has it) the AVX-512 form: Y is the tables' sum, each pair's Cb and Cr the mean of
// the pair's samples truncated toward zero (centred) or its first sample, for random bytes,
// the extremes, white, and a row of every byte value; the count is the same in both forms,
// a multiple of 16, and no byte past the last pixel is read (rows exactly as long as their
// pixels, for the sanitizer), nothing past the count written.
TEST(EncoderVector, HalvedColourRowsEqualTheTablesInBothForms) {
  VEKBH_REQUIRE_VECTOR();
  const VekBHJSimd::RgbFactors* table = VekBHJSimd::EncoderColourTable();
  ASSERT_NE(table, nullptr);
  std::mt19937 rng(53);
  VekBHJRGBtoYCC conv[3];
  for (int32_t c = 0; c < 3; ++c) conv[c].SelectComponent(c + 1);
  const bool wideHere = VekBHJSimd::WideAvailable();
  if (!wideHere) std::printf("no AVX-512 on this processor: the AVX2 form alone is checked\n");
  for (int32_t bytes : {3, 4}) {
    for (int32_t n : {1, 15, 16, 17, 18, 31, 32, 34, 777, 256 * 3}) {
      for (int32_t kind = 0; kind < 4; ++kind) {
        std::unique_ptr<uint8_t[]> row(new uint8_t[static_cast<size_t>(n) * bytes]);
        for (int32_t i = 0; i < n * bytes; ++i) {
          row[i] = kind == 0   ? static_cast<uint8_t>(rng())
                   : kind == 1 ? ((rng() & 1) ? 255 : 0)
                   : kind == 2 ? 255
                               : static_cast<uint8_t>(i / bytes + 85 * (i % bytes));
        }
        for (bool centred : {false, true}) {
          int32_t counts[2] = {-1, -1};
          for (int32_t wide = 0; wide < (wideHere ? 2 : 1); ++wide) {
            VekBHJSimd::s_bWideForms = wide == 1;
            std::vector<int32_t> y(n, 7), cb(n / 2 + 1, 7), cr(n / 2 + 1, 7);
            const int32_t done =
                VekBHJSimd::BgrToYccHalves(*table, row.get(), bytes, n, centred, y.data(), cb.data(), cr.data());
            VekBHJSimd::s_bWideForms = true;
            counts[wide] = done;
            const std::string what = std::to_string(bytes) + " bytes, " + std::to_string(n) + " pixels, kind " +
                                     std::to_string(kind) + (centred ? " centred" : " co-sited") +
                                     (wide ? " AVX-512" : " AVX2");
            ASSERT_GE(done, 0) << what;
            ASSERT_LE(done, n) << what;
            EXPECT_EQ(done % 16, 0) << what;
            if (n >= 16 + (bytes == 3 ? 2 : 0)) {
              EXPECT_GT(done, 0) << what;
            }
            const auto sample = [&](int32_t c, int32_t x) {
              const uint8_t* p = row.get() + x * bytes;
              return conv[c].Convert(p[2], p[1], p[0]);
            };
            for (int32_t x = 0; x < done; ++x) ASSERT_EQ(y[x], sample(0, x)) << what << " x " << x;
            for (int32_t x = 0; x < done; x += 2) {
              for (int32_t c = 1; c < 3; ++c) {
                const int32_t expected = centred ? (sample(c, x) + sample(c, x + 1)) / 2 : sample(c, x);
                ASSERT_EQ((c == 1 ? cb : cr)[x / 2], expected) << what << " x " << x << " component " << c;
              }
            }
            for (int32_t x = done; x < n; ++x) ASSERT_EQ(y[x], 7) << what;
            for (int32_t x = done / 2; x < n / 2 + 1; ++x) ASSERT_EQ(cb[x] + cr[x], 14) << what;
          }
          if (wideHere) {
            EXPECT_EQ(counts[0], counts[1]) << bytes << " bytes, " << n << " pixels";
          }
        }
      }
    }
  }
}

// A reader that hands on only another reader's blocks: the coefficient reader walks block
// by block through it.
class BlocksOnlyReader : public VekBHJImageReader {
 public:
  explicit BlocksOnlyReader(VekBHJImageReader& inner) : m_inner(inner) {}
  void GetImage(int32_t x, int32_t y, int32_t w, int32_t h, int32_t component, int32_t* out) override {
    m_inner.GetImage(x, y, w, h, component, out);
  }
  bool GetImageInfo(VEKBHJIMAGEINFO* info) override { return m_inner.GetImageInfo(info); }
  VekBHJImageReader& m_inner;
};

std::vector<uint8_t> EncodeThrough(VekBHJImageReader& reader, VekBHJPEGEncoder::JPEG_FORMAT format, bool centred,
                                   bool standard, int32_t scanType, int32_t quality = 92) {
  VekBHJpegWriteStorage writer(reader);
  VekZStorageMemoryWrite storage;
  writer.Open(&storage);
  VekBHJpegQuality q;
  q.SetQualityValue(quality);
  const bool ok = writer.Compress2(q, scanType, true, 0, format, nullptr, nullptr, centred, standard);
  writer.Close();
  return ok ? StorageBytes(storage) : std::vector<uint8_t>{};
}

// A picture with the extremes in it: black, white, saturated primaries and noise.
Picture ExtremePicture(int32_t w, int32_t h, uint32_t seed) {
  Picture p = Pattern(w, h, seed);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    const uint32_t r = rng() % 5;
    if (r == 0) p.pixels[i] = 0;
    if (r == 1) p.pixels[i] = 255;
  }
  return p;
}

// Whole rows against the block walk: the same stream for 4:2:0, 4:2:2 and 4:4:4, centred and
// co-sited chroma, 24- and 32-bit bitmaps, every quantiser, over widths and heights that end
// inside a block, on a block and past an MCU.
TEST(EncoderVector, RowsOfMcusEqualTheBlockWalk) {
  const VekBHJPEGEncoder::JPEG_FORMAT formats[] = {VekBHJPEGEncoder::FORMAT_JFIF_420,
                                                   VekBHJPEGEncoder::FORMAT_JFIF_422,
                                                   VekBHJPEGEncoder::FORMAT_JFIF_444};
  const int32_t heights[] = {1, 8, 9, 17};
  int32_t cases = 0;
  for (int32_t mode = 0; mode < 3; ++mode) {
    QuantiserGuard guard(mode);
    for (int32_t w : kVectorWidths) {
      for (int32_t h : heights) {
        if (w == 777 && h != 17) continue;
        const Picture p = ExtremePicture(w, h, static_cast<uint32_t>(w * 31 + h));
        for (int32_t bits : {24, 32}) {
          VekZDIB dib;
          FillDIB(&dib, p, bits, (w + h) % 2 == 0);
          dib.GetHeader()->bmiHeader.biCompression = 0;  // the 32-bit bitmap's masks say plain BGRX
          for (VekBHJPEGEncoder::JPEG_FORMAT format : formats) {
            for (bool centred : {true, false}) {
              VekBHJDIBReader rows(dib.GetHeader(), dib.GetPixelPointer());
              VekBHJDIBReader inner(dib.GetHeader(), dib.GetPixelPointer());
              BlocksOnlyReader blocks(inner);
              const int32_t scanType = (w + h + bits) % 3 == 0 ? 2 : 1;
              const std::vector<uint8_t> a = EncodeThrough(rows, format, centred, mode != 1, scanType);
              const std::vector<uint8_t> b = EncodeThrough(blocks, format, centred, mode != 1, scanType);
              ASSERT_FALSE(a.empty());
              ASSERT_TRUE(a == b) << "mode " << mode << " " << w << " x " << h << " bits " << bits << " format "
                                  << format << " centred " << centred;
              ++cases;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 500);
}

// Sets the coefficient reader's halved-rows switch, and puts back what it found.
class HalvedRowsGuard {
 public:
  explicit HalvedRowsGuard(bool on) : m_was(VekBHJCoefReadBuffer::s_bHalvedRows) { VekBHJCoefReadBuffer::s_bHalvedRows = on; }
  ~HalvedRowsGuard() { VekBHJCoefReadBuffer::s_bHalvedRows = m_was; }
  HalvedRowsGuard(const HalvedRowsGuard&) = delete;
  HalvedRowsGuard& operator=(const HalvedRowsGuard&) = delete;

 private:
  bool m_was;
};

// Rows y .. y + rows - 1 read whole (GetRows) and with the chroma halved (GetRowsHalved) are
// the same samples: Y as it is, each chroma pair reduced as the coefficient reader reduces it
// (centred: the mean truncated toward zero; else the first sample). Poisoned planes show a
// sample left unwritten.
void ExpectHalvedRowsAreTheRowsReduced(VekBHJImageReader& reader, int32_t y, int32_t rows, int32_t width,
                                       const std::string& label) {
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(rows);
  std::vector<int32_t> full(3 * plane, -77777), halved(3 * plane, -88888);
  int32_t* f[3] = {full.data(), full.data() + plane, full.data() + 2 * plane};
  int32_t* h[3] = {halved.data(), halved.data() + plane, halved.data() + 2 * plane};
  ASSERT_TRUE(reader.GetRows(y, rows, width, f)) << label;
  for (bool centred : {true, false}) {
    ASSERT_TRUE(reader.GetRowsHalved(y, rows, width, centred, h)) << label;
    for (int32_t i = 0; i < rows; ++i) {
      for (int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(h[0][i * width + x], f[0][i * width + x]) << label << " Y at " << x << "," << i;
      }
      for (int32_t c = 1; c < 3; ++c) {
        for (int32_t j = 0; j < width / 2; ++j) {
          const int32_t a = f[c][i * width + 2 * j], b = f[c][i * width + 2 * j + 1];
          ASSERT_EQ(h[c][i * (width / 2) + j], centred ? (a + b) / 2 : a)
              << label << " component " << c << " pair " << j << " row " << i << " centred " << centred;
        }
      }
    }
  }
}

// The halved rows of the bitmap and band readers against their whole rows: 24- and 32-bit
// bitmaps, widths that leave every tail of the sixteen-pixel step, rows wider than the picture
// (the last column repeated) and rows past its bottom (the last row repeated); an odd width is
// refused. Then the streams with the switch on and off are the same bytes, for 4:2:2 centred
// and co-sited, through the bitmap reader (all its quantisers, one and ten scans) and the band
// reader (rows written as they come).
TEST(EncoderVector, HalvedRowsEqualTheFullRowsReduced) {
  VEKBH_REQUIRE_VECTOR();
  const int32_t widths[] = {1, 2, 15, 16, 17, 18, 31, 33, 34, 777};
  for (int32_t w : widths) {
    const Picture p = ExtremePicture(w, 11, static_cast<uint32_t>(w * 13 + 5));
    for (int32_t bits : {24, 32}) {
      VekZDIB dib;
      FillDIB(&dib, p, bits, w % 2 == 0);
      dib.GetHeader()->bmiHeader.biCompression = 0;
      VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
      for (int32_t width : {(w + 15) / 16 * 16, (w + 15) / 16 * 16 + 18}) {
        const std::string label = std::to_string(w) + " wide bits " + std::to_string(bits) + " rows of " +
                                  std::to_string(width);
        ExpectHalvedRowsAreTheRowsReduced(reader, 0, 8, width, label);
        ExpectHalvedRowsAreTheRowsReduced(reader, 8, 8, width, label + " past the bottom");
      }
      int32_t sink[3 * 8] = {};
      int32_t* planes[3] = {sink, sink + 8, sink + 16};
      EXPECT_FALSE(reader.GetRowsHalved(0, 1, 7, true, planes));
    }
    const std::vector<uint8_t> bgra = BgraPixels(p);
    VekBHJBandReader band(w, 11, 16);
    for (int32_t y = 0; y < 11; ++y) std::memcpy(band.Line(y), bgra.data() + size_t(y) * w * 4, size_t(w) * 4);
    ExpectHalvedRowsAreTheRowsReduced(band, 0, 16, (w + 15) / 16 * 16, std::to_string(w) + " wide band");
    EXPECT_EQ(0, band.GetStatus());
  }
  // Rows outside the band: zeros and the band reader's failure, as its whole rows give.
  {
    VekBHJBandReader band(20, 40, 8);
    band.SetBandTop(8);
    std::vector<int32_t> planes(3 * 32 * 8, 7);
    int32_t* rows[3] = {planes.data(), planes.data() + 256, planes.data() + 512};
    EXPECT_TRUE(band.GetRowsHalved(0, 8, 32, true, rows));
    EXPECT_EQ(-1, band.GetStatus());
    for (size_t k = 0; k < 256; ++k) ASSERT_EQ(planes[k], 0) << "Y " << k;
    for (size_t k = 0; k < 128; ++k) {
      ASSERT_EQ(planes[256 + k], 0) << "Cb " << k;
      ASSERT_EQ(planes[512 + k], 0) << "Cr " << k;
    }
  }

  int32_t cases = 0;
  for (int32_t w : {1, 17, 33, 777}) {
    for (int32_t h : {1, 9, 17}) {
      const Picture p = ExtremePicture(w, h, static_cast<uint32_t>(w * 29 + h));
      VekZDIB dib;
      FillDIB(&dib, p, 24, true);
      for (bool centred : {true, false}) {
        for (int32_t mode = 0; mode < 3; ++mode) {
          QuantiserGuard guard(mode);
          const int32_t scanType = (w + h + mode) % 2 == 0 ? 1 : 4;
          std::vector<uint8_t> streams[2];
          for (bool on : {true, false}) {
            HalvedRowsGuard halved(on);
            VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
            streams[on ? 0 : 1] = EncodeThrough(reader, VekBHJPEGEncoder::FORMAT_JFIF_422, centred, mode != 1, scanType);
          }
          ASSERT_FALSE(streams[0].empty());
          ASSERT_TRUE(streams[0] == streams[1])
              << w << " x " << h << " centred " << centred << " mode " << mode << " scans " << scanType;
          ++cases;
        }
        // The band reader, its rows of MCUs written as they come.
        const std::vector<uint8_t> bgra = BgraPixels(p);
        std::vector<uint8_t> streams[2];
        for (bool on : {true, false}) {
          HalvedRowsGuard halved(on);
          VekBHJBandReader band(w, h, 16);
          VekBHJpegWriteStorage writer(band);
          VekZStorageMemoryWrite scan;
          ASSERT_TRUE(writer.Open(&scan));
          VekBHJpegQuality q;
          q.SetQualityValue(90);
          ASSERT_TRUE(writer.BeginRows(q, 0, VekBHJPEGEncoder::FORMAT_EXIF_422, centred));
          const int32_t mh = writer.McuHeight();
          for (int32_t row = 0; row < writer.McuRows(); ++row) {
            band.SetBandTop(row * mh);
            for (int32_t y = row * mh; y < std::min(h, (row + 1) * mh); ++y)
              std::memcpy(band.Line(y), bgra.data() + size_t(y) * w * 4, size_t(w) * 4);
            ASSERT_TRUE(writer.WriteRows(1));
          }
          ASSERT_TRUE(writer.EndRows());
          writer.Close();
          EXPECT_EQ(0, band.GetStatus());
          streams[on ? 0 : 1] = StorageBytes(scan);
        }
        ASSERT_FALSE(streams[0].empty());
        ASSERT_TRUE(tavrintest::WithoutWrittenTimes(streams[0]) == tavrintest::WithoutWrittenTimes(streams[1])) << "band " << w << " x " << h << " centred " << centred;
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 4 * 3 * 2 * 4);
}

// The tiled buffer's whole rows against its blocks. Every 8 x 8 block that starts inside the
// picture, read alone, equals the rows' samples there (the right and bottom edges repeated);
// and the encoded streams through rows and through the block walk are equal. Tiles of 32 x 32
// locked in place and 8 x 8 read through the reader's copy window, a rectangle on the tile grid
// and one off it, tiles of 64 x 24 (a 16-row block there spans two tiles), and pictures that
// end inside a block, on one and past an MCU.
TEST(EncoderVector, TiledRowsEqualTheBlockWalk) {
  const VekBHJPEGEncoder::JPEG_FORMAT formats[] = {VekBHJPEGEncoder::FORMAT_JFIF_420,
                                                   VekBHJPEGEncoder::FORMAT_JFIF_422,
                                                   VekBHJPEGEncoder::FORMAT_JFIF_444};
  const int32_t sizes[][2] = {{1, 1}, {9, 17}, {33, 8}, {70, 50}, {131, 41}};
  int32_t cases = 0;
  for (uint32_t pageBytes : {4096u, 6144u, 256u}) {
    vekbhtest::TiledStore store(pageBytes);
    for (const auto& size : sizes) {
      const int32_t w = size[0], h = size[1];
      const Picture p = ExtremePicture(w, h, static_cast<uint32_t>(w * 7 + h + pageBytes));
      const std::vector<uint8_t> bgra = BgraPixels(p);
      for (bool onGrid : {true, false}) {
        VekZTccb* tccb = store.New(0x80402010u);
        ASSERT_NE(tccb, nullptr) << pageBytes;
        if (pageBytes == 6144u) {
          ASSERT_EQ(tccb->m_BlockHeight, 24);
        }
        const _VEKZRECT rect = onGrid ? _VEKZRECT{0, 0, w, h} : _VEKZRECT{13, 5, 13 + w, 5 + h};
        const _VEKZRECT from{0, 0, w, h};
        ASSERT_EQ(tccb->SetPixel(rect, from, bgra.data(), _VEKZPOINT{w, h}), 0);
        tccb->UpdateValidRect(rect);
        const std::string label = "page " + std::to_string(pageBytes) + " " + std::to_string(w) + " x " +
                                  std::to_string(h) + (onGrid ? " on the grid" : " off it");

        VekBHJTccbReader rows(tccb, &rect, false);
        VekBHJTccbReader blocks(tccb, &rect, false);
        EXPECT_EQ(rows.m_direct, onGrid && pageBytes != 256u) << label;
        const int32_t width = (w + 15) / 16 * 16 + 5, height = (h + 15) / 16 * 16;
        std::vector<int32_t> planes(static_cast<size_t>(width) * height * 3, -7);
        for (int32_t y = 0; y < height; y += 16) {
          int32_t* at[3];
          for (int32_t c = 0; c < 3; ++c)
            at[c] = planes.data() + static_cast<size_t>(c) * width * height + static_cast<size_t>(y) * width;
          ASSERT_TRUE(rows.GetRows(y, 16, width, at)) << label;
        }
        for (int32_t c = 0; c < 3; ++c) {
          for (int32_t by = 0; by < h; by += 8) {
            for (int32_t bx = 0; bx < w; bx += 8) {
              int32_t block[64];
              blocks.GetImage(bx, by, 8, 8, c, block);
              for (int32_t i = 0; i < 8; ++i) {
                for (int32_t j = 0; j < 8; ++j) {
                  const size_t k = static_cast<size_t>(c) * width * height + static_cast<size_t>(by + i) * width + bx + j;
                  ASSERT_EQ(planes[k], block[i * 8 + j])
                      << label << " component " << c << " at " << bx + j << "," << by + i;
                }
              }
            }
          }
        }
        rows.End();
        blocks.End();

        for (VekBHJPEGEncoder::JPEG_FORMAT format : formats) {
          VekBHJTccbReader direct(tccb, &rect, false);
          VekBHJTccbReader inner(tccb, &rect, false);
          BlocksOnlyReader walk(inner);
          const bool centred = (w + format) % 2 == 0;
          const std::vector<uint8_t> a = EncodeThrough(direct, format, centred, true, 1);
          const std::vector<uint8_t> b = EncodeThrough(walk, format, centred, true, 1);
          direct.End();
          inner.End();
          ASSERT_FALSE(a.empty()) << label;
          ASSERT_TRUE(a == b) << label << " format " << format;
          ++cases;
        }
        store.Dispose(tccb);
      }
    }
  }
  EXPECT_EQ(cases, 3 * 5 * 2 * 3);
}

// Tiles whose sides are not multiples of 16 (64 x 24) or of 8 (32 x 20), locked in place on
// the tile grid and copied off it: a block that spans tiles holds every tile's pixels. Each
// 8 x 8 and 16 x 16 block equals the bitmap's, and the streams through the block walk and
// through rows equal the stream from 32 x 32 tiles.
TEST(EncoderVector, BlocksAcrossOddTilesEqualTheBitmap) {
  const VekBHJPEGEncoder::JPEG_FORMAT formats[] = {VekBHJPEGEncoder::FORMAT_JFIF_420,
                                                   VekBHJPEGEncoder::FORMAT_JFIF_422,
                                                   VekBHJPEGEncoder::FORMAT_JFIF_444};
  const int32_t sizes[][2] = {{70, 50}, {131, 41}, {9, 45}};
  const struct {
    uint32_t pageBytes;
    int32_t tileWidth, tileHeight;
  } tilings[] = {{6144u, 64, 24}, {2560u, 32, 20}};
  vekbhtest::TiledStore plainStore(4096u);
  int32_t cases = 0;
  for (const auto& tiling : tilings) {
    vekbhtest::TiledStore store(tiling.pageBytes);
    for (const auto& size : sizes) {
      const int32_t w = size[0], h = size[1];
      const Picture p = ExtremePicture(w, h, static_cast<uint32_t>(w * 5 + h + tiling.pageBytes));
      const std::vector<uint8_t> bgra = BgraPixels(p);
      VekZDIB dib;
      FillDIB(&dib, p, 32, false);
      dib.GetHeader()->bmiHeader.biCompression = 0;
      VekBHJDIBReader bitmap(dib.GetHeader(), dib.GetPixelPointer());
      for (bool onGrid : {true, false}) {
        const _VEKZRECT rect = onGrid ? _VEKZRECT{0, 0, w, h} : _VEKZRECT{13, 5, 13 + w, 5 + h};
        const _VEKZRECT from{0, 0, w, h};
        VekZTccb* odd = store.New(0x80402010u);
        VekZTccb* plain = plainStore.New(0x80402010u);
        ASSERT_NE(odd, nullptr);
        ASSERT_NE(plain, nullptr);
        ASSERT_EQ(odd->m_BlockWidth, tiling.tileWidth);
        ASSERT_EQ(odd->m_BlockHeight, tiling.tileHeight);
        for (VekZTccb* t : {odd, plain}) {
          ASSERT_EQ(t->SetPixel(rect, from, bgra.data(), _VEKZPOINT{w, h}), 0);
          t->UpdateValidRect(rect);
        }
        const std::string label = "tiles " + std::to_string(tiling.tileWidth) + " x " +
                                  std::to_string(tiling.tileHeight) + ", " + std::to_string(w) + " x " +
                                  std::to_string(h) + (onGrid ? " on the grid" : " off it");

        VekBHJTccbReader blocks(odd, &rect, false);
        EXPECT_EQ(blocks.m_direct, onGrid) << label;
        for (int32_t side : {8, 16}) {
          for (int32_t c = 0; c < 3; ++c) {
            for (int32_t by = 0; by < h; by += side) {
              for (int32_t bx = 0; bx < w; bx += side) {
                int32_t got[256], want[256];
                blocks.GetImage(bx, by, side, side, c, got);
                bitmap.GetImage(bx, by, side, side, c, want);
                for (int32_t k = 0; k < side * side; ++k) {
                  ASSERT_EQ(want[k], got[k]) << label << " block " << side << " component " << c << " at "
                                             << bx + k % side << "," << by + k / side;
                }
              }
            }
          }
        }
        blocks.End();

        for (VekBHJPEGEncoder::JPEG_FORMAT format : formats) {
          const bool centred = (w + format) % 2 == 0;
          VekBHJTccbReader reference(plain, &rect, false);
          VekBHJTccbReader rows(odd, &rect, false);
          VekBHJTccbReader inner(odd, &rect, false);
          BlocksOnlyReader walk(inner);
          const std::vector<uint8_t> want = EncodeThrough(reference, format, centred, true, 1);
          const std::vector<uint8_t> byRows = EncodeThrough(rows, format, centred, true, 1);
          const std::vector<uint8_t> byBlocks = EncodeThrough(walk, format, centred, true, 1);
          reference.End();
          rows.End();
          inner.End();
          ASSERT_FALSE(want.empty()) << label;
          ASSERT_TRUE(byRows == want) << label << " format " << format << " through rows";
          ASSERT_TRUE(byBlocks == want) << label << " format " << format << " through blocks";
          ++cases;
        }
        store.Dispose(odd);
        plainStore.Dispose(plain);
      }
    }
  }
  EXPECT_EQ(cases, 2 * 3 * 2 * 3);
}

// Sets the coefficient reader's flat-block switch (and its flat masks' switch), and puts back
// what it found.
class FlatBlocksGuard {
 public:
  explicit FlatBlocksGuard(bool on, bool masks = true)
      : m_was(VekBHJCoefReadBuffer::s_bFlatBlocks), m_wasMasks(VekBHJCoefReadBuffer::s_bFlatMasks) {
    VekBHJCoefReadBuffer::s_bFlatBlocks = on;
    VekBHJCoefReadBuffer::s_bFlatMasks = masks;
  }
  ~FlatBlocksGuard() {
    VekBHJCoefReadBuffer::s_bFlatBlocks = m_was;
    VekBHJCoefReadBuffer::s_bFlatMasks = m_wasMasks;
  }
  FlatBlocksGuard(const FlatBlocksGuard&) = delete;
  FlatBlocksGuard& operator=(const FlatBlocksGuard&) = delete;

 private:
  bool m_was, m_wasMasks;
};

// The flat blocks of a row found in one pass against each block's samples compared one by one:
// rows of 0 to 64 blocks (and a count past 64, which takes 64), each block flat or with one
// sample changed in one bit (the sign bit among them) at each of its 64 places, flat blocks of
// 0, -1 and the 32-bit extremes, a row whose pitch leaves room beside it; through the AVX2 form
// and the AVX-512 form where the processor has it.
TEST(EncoderVector, FlatBlockMasksEqualTheBlocksSamples) {
  VEKBH_REQUIRE_VECTOR();
  std::mt19937 rng(41);
  const int32_t kBlocks = 72, pitch = 8 * kBlocks + 5;
  const int32_t values[] = {0, -1, INT32_MIN, INT32_MAX, 11729, -32768};
  int32_t cases = 0;
  for (int32_t round = 0; round < 200; ++round) {
    std::vector<int32_t> samples(static_cast<size_t>(pitch) * 8);
    std::vector<bool> flat(kBlocks);
    for (int32_t b = 0; b < kBlocks; ++b) {
      const int32_t value = values[rng() % 6];
      for (int32_t r = 0; r < 8; ++r)
        for (int32_t k = 0; k < 8; ++k) samples[static_cast<size_t>(r) * pitch + 8 * b + k] = value;
      // Half the blocks keep one value; the others have one sample changed in one bit.
      flat[b] = rng() % 2 == 0;
      if (!flat[b]) {
        const int32_t place = (round + 7 * b) % 64;
        samples[static_cast<size_t>(place / 8) * pitch + 8 * b + place % 8] ^= static_cast<int32_t>(1u << (rng() % 32));
      }
    }
    for (const int32_t count : {round % 65, 64, 70, 1, 2, 3}) {
      for (const int32_t start : {0, 1, kBlocks - 64}) {
        if (start + std::min(count, 64) > kBlocks) continue;
        uint64_t want = 0;
        for (int32_t b = 0; b < std::min(count, 64); ++b) want |= static_cast<uint64_t>(flat[start + b]) << b;
        for (const bool wide : {false, true}) {
          if (wide && !VekBHJSimd::WideAvailable()) continue;
          WideFormsGuard guard(wide);
          ASSERT_EQ(want, VekBHJSimd::FlatBlockMask(samples.data() + 8 * start, pitch, count))
              << "round " << round << " count " << count << " start " << start << " wide " << wide;
          ++cases;
        }
      }
    }
  }
  EXPECT_GT(cases, 200 * 6);
}

// Blocks of one value reuse the coefficients of the last such block of their component: the
// same stream as every block transformed. The picture is cells of 8 x 8 pixels, each by a table
// of kinds: one colour of a few that take turns (black, white, a grey, saturated ones, equal in
// luma but not in chroma), or such a colour with one pixel changed, that pixel moving over all
// 64 places of a cell; a second row of cells of a colour whose Y and Cb samples are equal (a
// block of another component, transformed with other tables, is no block to take from);
// widths and heights that end inside a cell (its edge repeated) and on one; 4:2:0, 4:2:2 and
// 4:4:4, centred and co-sited, every quantiser, one scan and several, two qualities (the luma
// and chroma DC quantisers equal at 92, not at 75).
TEST(EncoderVector, FlatBlocksEqualTheTransformedOnes) {
  const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {255, 0, 0},
                                {0, 0, 255}, {90, 90, 90},    {0, 0, 0},       {10, 200, 30}};
  const VekBHJPEGEncoder::JPEG_FORMAT formats[] = {VekBHJPEGEncoder::FORMAT_JFIF_420,
                                                   VekBHJPEGEncoder::FORMAT_JFIF_422,
                                                   VekBHJPEGEncoder::FORMAT_JFIF_444};
  int32_t cases = 0;
  // The last picture's rows of blocks run past the flat masks' 64 blocks a pass, with rows of
  // cells all changed among them (runs of many blocks between flat ones, odd and even).
  for (const auto& [w, h] : {std::pair{96, 64}, std::pair{93, 37}, std::pair{8, 8}, std::pair{1100, 48}}) {
    const bool runs = w > 256;
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(static_cast<size_t>(w) * h * 3);
    int32_t odd = 0;
    for (int32_t cy = 0; cy * 8 < h; ++cy) {
      for (int32_t cx = 0; cx * 8 < w; ++cx) {
        const int32_t cell = cy * 16 + cx;
        // Every third cell has one pixel changed; runs of flat cells of one colour between.
        static const uint8_t kEqualYAndCb[3] = {9, 242, 255};  // both 11729 in the samples' units
        const uint8_t* colour = cy == 1 ? kEqualYAndCb : colours[(cell / 2) % 8];
        const bool change = cy != 1 && (cell % 3 == 2 || (runs && cy % 3 == 2 && cx % 11 != 5));
        const int32_t changed = change ? (odd++ * 7) % 64 : -1;
        for (int32_t y = cy * 8; y < std::min(h, cy * 8 + 8); ++y) {
          for (int32_t x = cx * 8; x < std::min(w, cx * 8 + 8); ++x) {
            uint8_t* px = &p.pixels[(static_cast<size_t>(y) * w + x) * 3];
            std::memcpy(px, colour, 3);
            if ((y - cy * 8) * 8 + (x - cx * 8) == changed) px[(cell / 3) % 3] ^= 0x11;
          }
        }
      }
    }
    VekZDIB dib;
    FillDIB(&dib, p, 24, true);
    for (int32_t mode = 0; mode < 3; ++mode) {
      QuantiserGuard guard(mode);
      for (VekBHJPEGEncoder::JPEG_FORMAT format : formats) {
        for (bool centred : {true, false}) {
          for (int32_t quality : {92, 75}) {
            const int32_t scanType = (mode + centred) % 2 == 0 ? 1 : 4;
            // Every block transformed; the flat blocks by the masks; by each block's test.
            std::vector<uint8_t> streams[3];
            for (int32_t form = 0; form < 3; ++form) {
              FlatBlocksGuard flat(form != 0, form == 1);
              VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
              streams[form] = EncodeThrough(reader, format, centred, mode != 1, scanType, quality);
            }
            ASSERT_FALSE(streams[0].empty());
            for (int32_t form = 1; form < 3; ++form)
              ASSERT_TRUE(streams[form] == streams[0]) << w << " x " << h << " mode " << mode << " format " << format
                                                       << " centred " << centred << " scans " << scanType
                                                       << " quality " << quality << " form " << form;
            ++cases;
          }
        }
      }
    }
  }
  EXPECT_EQ(cases, 4 * 3 * 3 * 2 * 2);
}

}  // namespace
