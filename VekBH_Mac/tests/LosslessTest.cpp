// Lossless JPEG: our encoder against our decoder, dcraw and LibRaw (streams wrapped as a
// one-tile DNG), a test-side Annex H encoder (predictors 1 to 7, restarts, point
// transform), and test-side encoders of the raw layouts (VRW, Olympus, CR2, sRAW).
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JpegFixture.h"
#include "OlympusTestEncoder.h"
#include "VekBHJLossLessEncoder.h"
#include "VekBHJLossless.h"
#include "VekBHJpegTools.h"
#include "VekEJLossLessDecoder.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "TestSkip.h"

namespace {

using vekbhtest::ReadFile;
using vekbhtest::TiledStore;
using vekbhtest::WorkFolder;
using vekbhtest::WriteFile;

// A picture of 16-bit samples: `channels` per pixel, row by row.
struct Samples {
  int32_t width = 0, height = 0, channels = 1;
  std::vector<uint16_t> v;
  uint16_t& at(int32_t x, int32_t y, int32_t c = 0) { return v[(static_cast<size_t>(y) * width + x) * channels + c]; }
};

Samples LosslessPattern(const std::string& kind, int32_t w, int32_t h, int32_t channels) {
  Samples s;
  s.width = w;
  s.height = h;
  s.channels = channels;
  s.v.resize(static_cast<size_t>(w) * h * channels);
  std::mt19937 rng(42);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t c = 0; c < channels; ++c) {
        uint16_t v;
        if (kind == "random") v = static_cast<uint16_t>(rng());
        else if (kind == "ramp") v = static_cast<uint16_t>(x * 257 + y * 31 + c * 1000);
        else v = ((x + y + c) % 3 == 0) ? 65535 : 0;  // jumps between the extremes
        s.at(x, y, c) = v;
      }
    }
  }
  return s;
}

// The samples into a new tiled image of 2 (one channel) or 6 (three) bytes per pixel.
VekZTccb* ToTccb(TiledStore& store, const Samples& s) {
  VekZTccb* t = store.NewOfDepth(s.channels == 1 ? 2 : 6);
  if (!t) return nullptr;
  VekZTccbPixelsIO io;
  const _VEKZRECT rect{0, 0, s.width, s.height};
  if (io.BeginAccess(t, 1, 1, &rect, 0) != 0) return nullptr;
  for (int32_t y = 0; y < s.height; ++y) {
    io.SetPixels(s.v.data() + static_cast<size_t>(y) * s.width * s.channels);
  }
  io.EndAccess(nullptr);
  t->UpdateValidRect(rect);
  return t;
}

std::vector<uint8_t> StoreLossless(TiledStore& store, const Samples& s, int16_t* result = nullptr) {
  VekZTccb* t = ToTccb(store, s);
  VekZStorageMemoryWrite out;
  const int16_t r = VekBHJpegTools::StoreLossLessJpeg(t, out, nullptr);
  if (result) *result = r;
  store.Dispose(t);
  const uint8_t* p = out.GetPointer();
  return (r == 0 && p) ? std::vector<uint8_t>(p, p + out.GetLength()) : std::vector<uint8_t>{};
}

// Reads a stream with our decoder: `lines` output lines of `perLine` samples.
std::vector<uint16_t> DecodeOurs(const std::vector<uint8_t>& jpeg, VekBHJLossLessDecoder::DECODE_TYPE type,
                                 int32_t pixels, int32_t lines, int32_t perPixel, bool* ok) {
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJLossLessDecoder decoder;
  std::vector<uint16_t> out(static_cast<size_t>(pixels) * lines * perPixel);
  *ok = decoder.Open(&storage, type, 1);
  for (int32_t y = 0; *ok && y < lines; ++y) {
    try {
      *ok = decoder.ReadLine(out.data() + static_cast<size_t>(y) * pixels * perPixel, 0, pixels);
    } catch (const VekBHError&) {
      *ok = false;
    }
  }
  return out;
}

// A one-tile DNG (Compression 7) around a lossless stream of a w x h CFA picture.
std::string WrapAsDng(const std::vector<uint8_t>& jpeg, int32_t w, int32_t h) {
  static int counter = 0;
  const std::string path = WorkFolder() + "/tile" + std::to_string(++counter) + ".dng";
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const char model[] = "Tavrin Test";
  std::vector<Entry> e = {
      {254, 4, 1, 0},       {256, 4, 1, static_cast<uint32_t>(w)}, {257, 4, 1, static_cast<uint32_t>(h)},
      {258, 3, 1, 16},      {259, 3, 1, 7},                        {262, 3, 1, 32803},
      {271, 2, 12, 0},      {272, 2, 12, 0},                       {277, 3, 1, 1},
      {322, 4, 1, static_cast<uint32_t>(w)},                       {323, 4, 1, static_cast<uint32_t>(h)},
      {324, 4, 1, 0},       {325, 4, 1, static_cast<uint32_t>(jpeg.size())},
      {33421, 3, 2, 0x00020002}, {33422, 1, 4, 0x02010100},        {50706, 1, 4, 0x00000101},
      {50708, 2, 12, 0},
  };
  const uint32_t ifdSize = 2 + 12 * static_cast<uint32_t>(e.size()) + 4;
  const uint32_t modelAt = 8 + ifdSize, dataAt = modelAt + 12;
  for (Entry& x : e) {
    if (x.tag == 271 || x.tag == 272 || x.tag == 50708) x.value = modelAt;
    if (x.tag == 324) x.value = dataAt;
  }
  auto put16 = [&](uint32_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put16(static_cast<uint32_t>(e.size()));
  for (const Entry& x : e) {
    put16(x.tag);
    put16(x.type);
    put32(x.count);
    if (x.type == 3 && x.count == 1) {
      put16(x.value);
      put16(0);
    } else {
      put32(x.value);
    }
  }
  put32(0);
  f.insert(f.end(), model, model + 12);
  f.insert(f.end(), jpeg.begin(), jpeg.end());
  WriteFile(path, f);
  return path;
}

// A 16-bit PGM (big-endian samples).
std::vector<uint16_t> ReadPgm16(const std::string& path, int32_t* w, int32_t* h) {
  const std::vector<uint8_t> b = ReadFile(path);
  int maxval = 0;
  int consumed = 0;
  if (b.size() < 16 || std::sscanf(reinterpret_cast<const char*>(b.data()), "P5 %d %d %d%n", w, h, &maxval, &consumed) < 3) {
    return {};
  }
  std::vector<uint16_t> v;
  for (size_t i = static_cast<size_t>(consumed) + 1; i + 1 < b.size(); i += 2) v.push_back(static_cast<uint16_t>((b[i] << 8) | b[i + 1]));
  return v;
}

struct RoundTripCase {
  const char* kind;
  int32_t width, height, channels;
};

class LosslessRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Our streams read back exactly by us, and wrapped as a DNG tile by dcraw and LibRaw.
TEST_P(LosslessRoundTrip, ExactEverywhere) {
  const RoundTripCase& c = GetParam();
  TiledStore store;
  const Samples s = LosslessPattern(c.kind, c.width, c.height, c.channels);
  const std::vector<uint8_t> jpeg = StoreLossless(store, s);
  ASSERT_FALSE(jpeg.empty());
  bool ok = false;
  if (c.channels == 1) {
    const std::vector<uint16_t> back = DecodeOurs(jpeg, VekBHJLossLessDecoder::kDecodeCR2Lines, c.width, c.height, 1, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(back == s.v);
  } else {
    const std::vector<uint16_t> back = DecodeOurs(jpeg, VekBHJLossLessDecoder::kDecodeGeneric, c.width, c.height, 3, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(back == s.v);
    return;
  }
  // dcraw and LibRaw take no raw picture under 22 x 22 samples.
  if (c.width < 22 || c.height < 22) return;
  const std::string dng = WrapAsDng(jpeg, c.width, c.height);
  if (tavrintest::HasTool("dcraw")) {
    const std::string pgm = dng + ".dcraw.pgm";
    ASSERT_TRUE(vekbhtest::Run("dcraw -D -4 -c " + dng + " > " + pgm + " 2>/dev/null"));
    int32_t w = 0, h = 0;
    const std::vector<uint16_t> d = ReadPgm16(pgm, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_TRUE(d == s.v) << "dcraw reads other samples";
  }
  if (tavrintest::HasTool("unprocessed_raw")) {
    ASSERT_TRUE(vekbhtest::Run("unprocessed_raw -q " + dng + " >/dev/null 2>&1"));
    int32_t w = 0, h = 0;
    const std::vector<uint16_t> d = ReadPgm16(dng + ".pgm", &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_TRUE(d == s.v) << "LibRaw reads other samples";
  }
  // Compared with what is installed; a missing judge marks the test skipped (failed under CI).
  TAVRIN_REQUIRE_TOOLS("dcraw", "unprocessed_raw");
}

INSTANTIATE_TEST_SUITE_P(Patterns, LosslessRoundTrip,
                         ::testing::Values(RoundTripCase{"random", 64, 40, 1}, RoundTripCase{"ramp", 98, 33, 1},
                                           RoundTripCase{"jumps", 30, 24, 1}, RoundTripCase{"random", 2, 9, 1},
                                           RoundTripCase{"random", 23, 11, 3}, RoundTripCase{"jumps", 1, 5, 3},
                                           RoundTripCase{"ramp", 40, 1, 3}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.kind) + std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) + "c" + std::to_string(info.param.channels);
                         });

// Refusals of the store: an odd raw width (its last column would be lost), other depths,
// and a reader that cannot give a line.
TEST(LosslessStore, Refusals) {
  TiledStore store;
  int16_t r = 0;
  EXPECT_TRUE(StoreLossless(store, LosslessPattern("ramp", 31, 4, 1), &r).empty());
  EXPECT_EQ(r, -1);
  VekZTccb* four = store.New();
  four->UpdateValidRect(_VEKZRECT{0, 0, 8, 8});
  VekZStorageMemoryWrite out;
  EXPECT_EQ(VekBHJpegTools::StoreLossLessJpeg(four, out, nullptr), -1);
  EXPECT_EQ(out.GetLength(), 0);
  store.Dispose(four);

  struct FailingReader : VekBHJImageReader {
    void GetImage(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t*) override {}
    bool GetImageInfo(VEKBHJIMAGEINFO* info) override {
      *info = VEKBHJIMAGEINFO{};
      info->width = 4;
      info->height = 6;
      info->precision = 16;
      info->componentCount = 2;
      for (int32_t c = 0; c < 2; ++c) info->components[c] = VEKBHJCOMPONENT{c + 1, c, c, 0, 1, 1};
      return true;
    }
    int32_t GetLineData(int32_t line, void* out) override {
      if (line >= failAt) return -1;
      std::memset(out, line, 16);
      return 0;
    }
    int32_t failAt = 3;
  } reader;
  // A storage that refuses every write: the codec's error becomes -1.
  {
    VekZTccb* t = ToTccb(store, LosslessPattern("ramp", 8, 3, 1));
    std::vector<uint8_t> fixed(4);
    VekZStorageMemBrowse readOnly(fixed.data(), 4);
    EXPECT_EQ(VekBHJpegTools::StoreLossLessJpeg(t, readOnly, nullptr), -1);
    store.Dispose(t);
  }
  VekBHJLossLessEncoder encoder(reader);
  VekZStorageMemoryWrite sink;
  ASSERT_TRUE(encoder.Open(&sink));
  EXPECT_FALSE(encoder.WriteLosslessJpeg(VekBHJLossLessEncoder::kEncodePairs));
  EXPECT_EQ(sink.GetLength(), 0);
}

// ---------------------------------------------------------------------------------------
// A test-side Annex H encoder: predictors 1 to 7, restart intervals, point transform,
// written in Python from T.81 (Debian python3).

const char* kAnnexHEncoder = R"PY(
import sys, random
pred, restart, pt, w, h, nc, seed = map(int, sys.argv[1:8])
out = sys.argv[8]
rnd = random.Random(seed)
P = 16
img = [[[((x * 97 + y * 389 + c * 5000 + rnd.randint(0, 300)) & 0xFFFF) >> pt << pt for c in range(nc)] for x in range(w)] for y in range(h)]
def cat(d):
    return 0 if d == 0 else (16 if d == 32768 else abs(d).bit_length())
diffs = []
rows = [[img[y][x][c] >> pt for x in range(w)] for y in range(h) for c in range(nc)]
def px(c, x, y, reset, first):
    if reset: return 1 << (P - pt - 1)
    a = lambda xx, yy: img[yy][xx][c] >> pt
    if x == 0: return a(0, y - 1)
    if first: return a(x - 1, y)
    ra, rb, rc = a(x - 1, y), a(x, y - 1), a(x - 1, y - 1)
    return [None, ra, rb, rc, ra + rb - rc, ra + ((rb - rc) >> 1), rb + ((ra - rc) >> 1), (ra + rb) // 2][pred]
seq = []
mcu = 0
reset = True
firstline = True
for y in range(h):
    for x in range(w):
        if restart and mcu and mcu % restart == 0:
            seq.append(('rst', (mcu // restart - 1) % 8))
            reset = True
            firstline = True
        for c in range(nc):
            p = px(c, x, y, reset, firstline or y == 0)
            d = ((img[y][x][c] >> pt) - p) & 0xFFFF
            if d >= 32768: d -= 65536
            seq.append((c, d))
        reset = False
        mcu += 1
    if not (restart and mcu % restart == 0 and False):
        pass
    # A restart interval that began inside this row ends the "first line" only at its end.
    firstline = False if not (restart and (mcu - 1) // restart != (mcu - w) // restart and mcu % restart != 0 and False) else firstline
counts = [[0] * 17 for _ in range(nc)]
for s in seq:
    if s[0] != 'rst':
        counts[s[0]][cat(abs(s[1]) if s[1] != -32768 else 32768)] += 1
def table(freq):
    syms = [s for s in range(17) if freq[s]] or [0]
    if len(syms) == 1: syms.append(17 if syms[0] != 17 else 0)
    # Lengths by sorting into a complete tree of depth <= 16 (package-merge is not needed for
    # 17 symbols: use a balanced code of ceil(log2(n+1)) bits, no all-ones code).
    n = len(syms)
    L = 1
    while (1 << L) < n + 1: L += 1
    bits = [0] * 16
    bits[L - 1] = n
    return bits, syms
tables = [table(counts[c]) for c in range(nc)]
codes = []
for bits, syms in tables:
    code = 0; cm = {}; k = 0
    for l in range(1, 17):
        for i in range(bits[l - 1]):
            cm[syms[k]] = (code, l); k += 1; code += 1
        code <<= 1
    codes.append(cm)
o = bytearray(b'\xff\xd8')
o += bytes([0xff, 0xc3, 0, 8 + 3 * nc, P, h >> 8, h & 255, w >> 8, w & 255, nc])
for c in range(nc): o += bytes([c + 1, 0x11, 0])
for c, (bits, syms) in enumerate(tables):
    o += bytes([0xff, 0xc4, 0, 19 + len(syms), c]) + bytes(bits) + bytes(syms)
if restart: o += bytes([0xff, 0xdd, 0, 4, restart >> 8, restart & 255])
o += bytes([0xff, 0xda, 0, 6 + 2 * nc, nc])
for c in range(nc): o += bytes([c + 1, c << 4])
o += bytes([pred, 0, pt])
acc = 0; n = 0
def flush():
    global acc, n
    if n % 8: 
        pad = 8 - n % 8
        acc = (acc << pad) | ((1 << pad) - 1); n += pad
    while n:
        n -= 8
        b = (acc >> n) & 255
        o.append(b)
        if b == 255: o.append(0)
    acc = 0
def put(v, l):
    global acc, n
    acc = (acc << l) | (v & ((1 << l) - 1)); n += l
    while n >= 8:
        n -= 8
        b = (acc >> n) & 255
        o.append(b)
        if b == 255: o.append(0)
        acc &= (1 << n) - 1
for s in seq:
    if s[0] == 'rst':
        flush(); o += bytes([0xff, 0xd0 + s[1]]); continue
    c, d = s
    k = cat(abs(d) if d != -32768 else 32768)
    code, l = codes[c][k]
    put(code, l)
    if 0 < k < 16: put(d if d > 0 else d - 1, k)
flush()
o += b'\xff\xd9'
open(out, 'wb').write(o)
open(out + '.raw', 'wb').write(b''.join(v.to_bytes(2, 'little') for y in range(h) for x in range(w) for v in img[y][x]))
)PY";

struct AnnexHCase {
  int32_t pred, restart, pt, w, h, nc;
};

// Runs the test-side encoder; the stream and its samples (pixel by pixel, component by
// component). False when the encoder fails.
bool EncodeAnnexH(const AnnexHCase& r, std::vector<uint8_t>* jpeg, std::vector<uint16_t>* samples) {
  const std::string script = WorkFolder() + "/annexh.py";
  WriteFile(script, std::vector<uint8_t>(kAnnexHEncoder, kAnnexHEncoder + std::strlen(kAnnexHEncoder)));
  const std::string args = std::to_string(r.pred) + " " + std::to_string(r.restart) + " " + std::to_string(r.pt) +
                           " " + std::to_string(r.w) + " " + std::to_string(r.h) + " " + std::to_string(r.nc);
  std::string name = args;
  std::replace(name.begin(), name.end(), ' ', '-');
  const std::string path = WorkFolder() + "/annexh-" + name + ".jpg";
  if (!vekbhtest::Run("python3 " + script + " " + args + " 7 " + path)) return false;
  *jpeg = ReadFile(path);
  const std::vector<uint8_t> raw = ReadFile(path + ".raw");
  samples->resize(raw.size() / 2);
  for (size_t i = 0; i < samples->size(); ++i) (*samples)[i] = static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  return !jpeg->empty() && !samples->empty();
}

// Our reading of such a stream: two components as one line of 2X samples, three as three
// samples per pixel; empty when the decoder fails.
std::vector<uint16_t> DecodeAnnexH(const AnnexHCase& r, const std::vector<uint8_t>& jpeg) {
  bool ok = false;
  const std::vector<uint16_t> back = r.nc == 2
                                         ? DecodeOurs(jpeg, VekBHJLossLessDecoder::kDecodeGeneric, 2 * r.w, r.h, 1, &ok)
                                         : DecodeOurs(jpeg, VekBHJLossLessDecoder::kDecodeGeneric, r.w, r.h, 3, &ok);
  return ok ? back : std::vector<uint16_t>{};
}

std::string AnnexHTag(const AnnexHCase& r) {
  return "predictor " + std::to_string(r.pred) + " restart " + std::to_string(r.restart) + " point transform " +
         std::to_string(r.pt) + " components " + std::to_string(r.nc);
}

TEST(LosslessAnnexH, PredictorsRestartsAndPointTransform) {
  TAVRIN_REQUIRE_TOOLS("python3");
  const AnnexHCase rows[] = {{1, 0, 0, 17, 9, 2}, {2, 0, 0, 17, 9, 2}, {3, 0, 0, 12, 7, 3}, {4, 0, 0, 12, 7, 3},
                             {5, 0, 2, 15, 6, 2}, {6, 0, 0, 15, 6, 2}, {7, 0, 1, 15, 6, 3}, {1, 15, 0, 15, 6, 2},
                             {7, 30, 0, 15, 6, 2}};
  for (const AnnexHCase& r : rows) {
    SCOPED_TRACE(AnnexHTag(r));
    std::vector<uint8_t> jpeg;
    std::vector<uint16_t> expected;
    ASSERT_TRUE(EncodeAnnexH(r, &jpeg, &expected));
    EXPECT_TRUE(DecodeAnnexH(r, jpeg) == expected);
  }
}

// The same encoder's streams wrapped as a one-tile DNG of nc x w by h samples, read by
// dcraw and LibRaw as by us. Only what both tools read is compared: every predictor without
// restarts, and restart intervals of whole rows with predictor 1. They do not read
// - a point transform: their samples come out shifted right by it, never shifted back;
// - restart intervals that end inside a row: they look for markers only at row starts
//   ("Corrupt data");
// - restarts with predictors 2 to 7: the first row of a restart interval is predicted with
//   the scan's predictor from the row above instead of from the left neighbour.
TEST(LosslessAnnexH, DcrawAndLibRawReadTheStreams) {
  TAVRIN_REQUIRE_TOOLS("python3");
  const bool dcraw = tavrintest::HasTool("dcraw"), libraw = tavrintest::HasTool("unprocessed_raw");
  // Both take no raw picture under 22 x 22 samples.
  const AnnexHCase rows[] = {{1, 0, 0, 24, 24, 2}, {2, 0, 0, 24, 24, 2}, {3, 0, 0, 24, 24, 3}, {4, 0, 0, 23, 22, 2},
                             {5, 0, 0, 24, 24, 3}, {6, 0, 0, 24, 24, 2}, {7, 0, 0, 24, 25, 3}, {1, 24, 0, 24, 24, 2},
                             {1, 48, 0, 24, 24, 3}};
  for (const AnnexHCase& r : rows) {
    SCOPED_TRACE(AnnexHTag(r));
    std::vector<uint8_t> jpeg;
    std::vector<uint16_t> expected;
    ASSERT_TRUE(EncodeAnnexH(r, &jpeg, &expected));
    EXPECT_TRUE(DecodeAnnexH(r, jpeg) == expected);
    const std::string dng = WrapAsDng(jpeg, r.nc * r.w, r.h);
    if (dcraw) {
      const std::string pgm = dng + ".dcraw.pgm";
      ASSERT_TRUE(vekbhtest::Run("dcraw -D -4 -c " + dng + " > " + pgm + " 2>/dev/null"));
      int32_t w = 0, h = 0;
      EXPECT_TRUE(ReadPgm16(pgm, &w, &h) == expected) << "dcraw reads other samples";
      EXPECT_EQ(w, r.nc * r.w);
      EXPECT_EQ(h, r.h);
    }
    if (libraw) {
      ASSERT_TRUE(vekbhtest::Run("unprocessed_raw -q " + dng + " >/dev/null 2>&1"));
      int32_t w = 0, h = 0;
      EXPECT_TRUE(ReadPgm16(dng + ".pgm", &w, &h) == expected) << "LibRaw reads other samples";
      EXPECT_EQ(w, r.nc * r.w);
    }
  }
  TAVRIN_REQUIRE_TOOLS("dcraw", "unprocessed_raw");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// The DNG tile reader over a real camera file.

struct TiffField {
  std::vector<uint32_t> values;
};

// The numeric tags of IFD0 of a little-endian TIFF.
std::map<uint16_t, TiffField> ReadIfd0(const std::vector<uint8_t>& f) {
  std::map<uint16_t, TiffField> out;
  auto u16 = [&](size_t at) -> uint32_t { return at + 2 <= f.size() ? f[at] | (f[at + 1] << 8) : 0; };
  auto u32 = [&](size_t at) -> uint32_t { return at + 4 <= f.size() ? u16(at) | (u16(at + 2) << 16) : 0; };
  if (f.size() < 8 || f[0] != 'I') return out;
  const size_t ifd = u32(4);
  const uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    const uint16_t tag = static_cast<uint16_t>(u16(e)), type = static_cast<uint16_t>(u16(e + 2));
    const uint32_t count = u32(e + 4);
    const uint32_t size = type == 3 ? 2 : (type == 4 ? 4 : 0);
    if (!size) continue;
    const size_t at = size * count <= 4 ? e + 8 : u32(e + 8);
    TiffField field;
    for (uint32_t k = 0; k < count; ++k) field.values.push_back(size == 2 ? u16(at + 2 * k) : u32(at + 4 * k));
    out[tag] = field;
  }
  return out;
}

// The camera file's tiles hold lossless data (Huffman-coded differences of 12-bit samples,
// one component of 2064 x 1088 for a 1032 x 2176 tile) behind an SOF1 marker, which dcraw
// reads as lossless. The refusal rests on the marker: the lossless decoder takes SOF3
// frames only, so each tile is refused cleanly.
TEST(LosslessDngTiles, RealFileTilesAreRefusedCleanly) {
  const std::string path = tavrintest::TestDataPath("raw/dng-blackmagic-pocket-4k-ljpeg-real.dng");
  TAVRIN_REQUIRE_FILE(path);
  const std::vector<uint8_t> file = ReadFile(path);
  ASSERT_FALSE(file.empty()) << path;
  std::map<uint16_t, TiffField> tags = ReadIfd0(file);
  const int32_t tw = static_cast<int32_t>(tags[322].values.at(0)), th = static_cast<int32_t>(tags[323].values.at(0));
  const std::vector<uint32_t>& offsets = tags[324].values;
  const std::vector<uint32_t>& counts = tags[325].values;
  ASSERT_EQ(offsets.size(), 4u);
  for (size_t t = 0; t < offsets.size(); ++t) {
    ASSERT_LE(size_t{offsets[t]} + counts[t], file.size());
    for (VekBHJLossLessDecoder::DECODE_TYPE type : {VekBHJLossLessDecoder::kDecodeGeneric, VekBHJLossLessDecoder::kDecodeCR2Lines}) {
      VekZStorageMemBrowse tile(file.data() + offsets[t], counts[t]);
      VekEJLossLessDecoder decoder;
      EXPECT_EQ(decoder.Open(&tile, type, VekEJLossLessDecoder::kPixelDefault, tw, th), -1);
      EXPECT_EQ(decoder.m_pixelFormat, VekEJLossLessDecoder::kPixelNone);
    }
  }
}

// Rows of the tile reader: whole rows, the ends, and requests outside the tile.
TEST(LosslessDngTiles, RowRequests) {
  TiledStore store;
  const Samples s = LosslessPattern("ramp", 24, 5, 1);
  const std::vector<uint8_t> jpeg = StoreLossless(store, s);
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekEJLossLessDecoder decoder;
  ASSERT_EQ(decoder.Open(&storage, VekBHJLossLessDecoder::kDecodeCR2Lines, 17, 24, 5), 0);
  std::vector<uint16_t> row(32, 0xABCD);
  ASSERT_EQ(decoder.ReadLine(row.data(), 4, 0, -1), 0);
  EXPECT_TRUE(std::equal(row.begin(), row.begin() + 24, s.v.begin() + 4 * 24));
  EXPECT_EQ(decoder.ReadLine(row.data(), 5, 0, -1), -1);
  EXPECT_EQ(decoder.ReadLine(row.data(), 0, 1, 24), -1);
  EXPECT_EQ(decoder.ReadLine(row.data(), -1, 0, 1), -1);
  // A negative count from x > 0 copies to the end of the row, not past it.
  std::fill(row.begin(), row.end(), 0xABCD);
  ASSERT_EQ(decoder.ReadLine(row.data(), 2, 20, -1), 0);
  EXPECT_TRUE(std::equal(row.begin(), row.begin() + 4, s.v.begin() + 2 * 24 + 20));
  EXPECT_EQ(row[4], 0xABCD);
  // Three samples per pixel asked of a frame that has one: refused, nothing overrun.
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  EXPECT_EQ(decoder.Open(&storage, VekBHJLossLessDecoder::kDecodeGeneric, 48, 12, 5), -1);
  decoder.Close();
  EXPECT_EQ(decoder.ReadLine(row.data(), 0, 0, -1), -1);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Whole images of sliced data: the stream model of the slices, built by the test, encoded
// by our encoder and read back into a tiled buffer.

std::vector<uint16_t> ReadTccbRows(VekZTccb* t, int32_t w, int32_t h) {
  std::vector<uint16_t> out(static_cast<size_t>(w) * h);
  VekZTccbPixelsIO io;
  const _VEKZRECT rect{0, 0, w, h};
  if (io.BeginAccess(t, 1, 0, &rect, 0) != 0) return {};
  for (int32_t y = 0; y < h; ++y) io.GetPixels(out.data() + static_cast<size_t>(y) * w);
  io.EndAccess(nullptr);
  return out;
}

struct SliceRun {
  bool ok = false;
  std::vector<uint16_t> image;
  _VEKZRECT valid{0, 0, 0, 0};
};

SliceRun ReadSliced(TiledStore& store, const Samples& encoded, VekBHJLossLessDecoder::DECODE_TYPE type, int32_t S,
                    int32_t w) {
  SliceRun run;
  const std::vector<uint8_t> jpeg = StoreLossless(store, encoded);
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJLossLessDecoder decoder;
  if (!decoder.Open(&storage, type, 1)) return run;
  decoder.m_sliceCount = S;
  decoder.m_sliceWidth = w;
  VekZTccb* t = store.NewOfDepth(2);
  run.ok = decoder.ReadImage(t, nullptr);
  run.valid = t->GetValidRect();
  run.image = ReadTccbRows(t, encoded.width, encoded.height);
  store.Dispose(t);
  return run;
}

TEST(LosslessSlices, SlicesHalvesAndTheFixedLayout) {
  TiledStore store(1 << 16);  // pages large enough for lines of 5108 samples
  struct Row {
    VekBHJLossLessDecoder::DECODE_TYPE type;
    int32_t W, N, S, w;
  } rows[] = {{VekBHJLossLessDecoder::kDecodeCR2Slices, 48, 6, 3, 16},
              {VekBHJLossLessDecoder::kDecodeCR2Slices, 52, 5, 2, 22},  // rows straddle decoded lines
              {VekBHJLossLessDecoder::kDecodeCR2Slices, 40, 3, 1, 40},
              {VekBHJLossLessDecoder::kDecodeCR2Halves, 40, 6, 1, 0},
              {VekBHJLossLessDecoder::kDecodeCR2Slices, 5108, 3, 3, 1680},
              {VekBHJLossLessDecoder::kDecodeCR2Slices, 1000, 3, 1, 1000},
              {VekBHJLossLessDecoder::kDecodeCR2ThreeSlices, 5108, 3, 1, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.W) + "x" + std::to_string(r.N));
    Samples target = LosslessPattern("random", r.W, r.N, 1);
    Samples encoded = target;
    // The order in which the samples lie in the decoded stream.
    std::vector<uint16_t> stream;
    if (r.type == VekBHJLossLessDecoder::kDecodeCR2Halves) {
      const int32_t R = r.W / 2;
      for (int32_t side = 0; side < 2; ++side) {
        for (int32_t y = 0; y < r.N; ++y) {
          for (int32_t x = 0; x < R; ++x) stream.push_back(target.at(side * R + x, y));
        }
      }
    } else {
      std::vector<int32_t> widths;
      if (r.type == VekBHJLossLessDecoder::kDecodeCR2ThreeSlices) widths = {1680, 1680, r.W - 3360};
      else if (r.S == 1) widths = {r.w};
      else {
        widths.assign(static_cast<size_t>(r.S - 1), r.w);
        widths.push_back(r.W - (r.S - 1) * r.w);
      }
      int32_t left = 0;
      for (int32_t width : widths) {
        for (int32_t y = 0; y < r.N; ++y) {
          for (int32_t x = 0; x < width; ++x) stream.push_back(target.at(left + x, y));
        }
        left += width;
      }
    }
    encoded.v = stream;
    const SliceRun run = ReadSliced(store, encoded, r.type, r.S, r.w);
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(run.image == target.v);
  }
}

// Layouts that do not fit the frame are refused before anything is written: slices wider
// than the line, the fixed three-slice layout on another width, odd halves.
TEST(LosslessSlices, LayoutsThatDoNotFitAreRefused) {
  TiledStore store;
  const Samples s = LosslessPattern("ramp", 40, 4, 1);
  struct Row {
    VekBHJLossLessDecoder::DECODE_TYPE type;
    int32_t S, w;
  } rows[] = {{VekBHJLossLessDecoder::kDecodeCR2Slices, 3, 24},
              {VekBHJLossLessDecoder::kDecodeCR2Slices, 2, 40},
              {VekBHJLossLessDecoder::kDecodeCR2Slices, 1, 44},
              {VekBHJLossLessDecoder::kDecodeCR2Slices, 0, 20},
              // A hostile slice count: no list of two thousand million widths is built.
              {VekBHJLossLessDecoder::kDecodeCR2Slices, 0x7FFFFFFF, 2},
              // S - 1 slices of w overflow 32 bits.
              {VekBHJLossLessDecoder::kDecodeCR2Slices, 3, 0x40000000},
              {VekBHJLossLessDecoder::kDecodeCR2ThreeSlices, 1, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.S) + " " + std::to_string(r.w));
    const SliceRun run = ReadSliced(store, s, r.type, r.S, r.w);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.valid.right - run.valid.left, 0) << "written before the refusal";
  }
  // The fixed layout on a line of 4000 samples, which its three slices would cover.
  TiledStore wide(1 << 16);
  const SliceRun run = ReadSliced(wide, LosslessPattern("ramp", 4000, 2, 1), VekBHJLossLessDecoder::kDecodeCR2ThreeSlices, 1, 0);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.valid.right - run.valid.left, 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Raw layouts.

// The VRW generator's coded strip (tools/fixtures/make_vrw.py) with its code lengths and
// first prediction decodes to the generator's samples.
TEST(LosslessRaw, VrwGeneratorStripDecodes) {
  TAVRIN_REQUIRE_TOOLS("python3");
  const std::string out = WorkFolder() + "/vrw-strip";
  const std::string cmd = std::string("python3 -c \"import sys; sys.path.insert(0, '") + TAVRIN_SOURCE_DIR +
                          "/tools/fixtures'); import make_vrw as m; s = m.raw_samples(); "
                          "open('" + out + ".bin', 'wb').write(m.encode_coded(s, 512)); "
                          "open('" + out + ".raw', 'wb').write(b''.join(v.to_bytes(2, 'little') for r in s for v in r)); "
                          "open('" + out + ".len', 'wb').write(bytes(m.CODE_LENGTHS)); "
                          "print(m.WIDTH, m.HEIGHT)\" > " + out + ".size";
  ASSERT_TRUE(vekbhtest::Run(cmd));
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> size = ReadFile(out + ".size");
  ASSERT_EQ(std::sscanf(std::string(size.begin(), size.end()).c_str(), "%d %d", &w, &h), 2);
  const std::vector<uint8_t> strip = ReadFile(out + ".bin"), raw = ReadFile(out + ".raw"), lengths = ReadFile(out + ".len");
  ASSERT_EQ(lengths.size(), 13u);
  std::vector<uint8_t> table(53, 0);
  table[1] = 1;  // version
  table[2] = 512 >> 8;
  table[3] = 512 & 255;
  std::copy(lengths.begin(), lengths.end(), table.begin() + 40);
  VekZStorageMemBrowse storage(strip.data(), static_cast<uint32_t>(strip.size()));
  VekBHJLossLessDecoder decoder;
  ASSERT_TRUE(decoder.Open4Velmor(&storage, VekZSize(w, h), table.data(), static_cast<int32_t>(table.size())));
  EXPECT_EQ(decoder.GetImageSize(nullptr, nullptr).cx, w);
  EXPECT_EQ(decoder.GetImageSize(nullptr, nullptr).cy, h);
  std::vector<uint16_t> line(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    ASSERT_TRUE(decoder.ReadLine(line.data(), 0, w));
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = 2 * (static_cast<size_t>(y) * w + x);
      ASSERT_EQ(line[x], raw[i] | (raw[i + 1] << 8)) << x << ", " << y;
    }
  }
  // Lengths that are no prefix code, lengths 0 and 17, an odd height: refused.
  struct Row {
    int32_t index, length, height;
  } bad[] = {{0, 1, h}, {0, 0, h}, {5, 17, h}, {-1, 0, h + 1}};
  for (const Row& r : bad) {
    std::vector<uint8_t> t = table;
    if (r.index == 0 && r.length == 1) std::fill(t.begin() + 40, t.end(), 1);
    else if (r.index >= 0) t[40 + r.index] = static_cast<uint8_t>(r.length);
    VekZStorageMemBrowse s(strip.data(), static_cast<uint32_t>(strip.size()));
    VekBHJLossLessDecoder d;
    EXPECT_FALSE(d.Open4Velmor(&s, VekZSize(w, r.height), t.data(), static_cast<int32_t>(t.size())));
  }
}

// A lossless frame with one Huffman code (category 0, code "0") whose data are zero bytes:
// every sample is its first prediction. Components: (id, H, V).
std::vector<uint8_t> FlatStream(int32_t precision, int32_t width, int32_t height,
                                const std::vector<std::array<int32_t, 3>>& comps) {
  std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xC3, 0, static_cast<uint8_t>(8 + 3 * comps.size()),
                            static_cast<uint8_t>(precision), static_cast<uint8_t>(height >> 8),
                            static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                            static_cast<uint8_t>(width), static_cast<uint8_t>(comps.size())};
  for (const auto& c : comps) {
    j.push_back(static_cast<uint8_t>(c[0]));
    j.push_back(static_cast<uint8_t>((c[1] << 4) | c[2]));
    j.push_back(0);
  }
  const uint8_t dht[] = {0xFF, 0xC4, 0, 20, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  j.insert(j.end(), dht, dht + sizeof dht);
  j.insert(j.end(), {0xFF, 0xDA, 0, static_cast<uint8_t>(6 + 2 * comps.size()), static_cast<uint8_t>(comps.size())});
  for (const auto& c : comps) {
    j.push_back(static_cast<uint8_t>(c[0]));
    j.push_back(0);
  }
  j.insert(j.end(), {1, 0, 0});
  j.insert(j.end(), static_cast<size_t>(width) * height * comps.size() / 8 + 64, 0);
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

// sRAW of a width that is no multiple of its MCU: the lines of X samples are never written
// past; all three channels equal Y when Cb and Cr sit at their middle.
TEST(LosslessRaw, SrawOfAnOddWidth) {
  TiledStore store(1 << 16);
  const std::vector<uint8_t> jpeg = FlatStream(15, 5, 4, {{1, 2, 1}, {2, 1, 1}, {3, 1, 1}});
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJLossLessDecoder decoder;
  ASSERT_TRUE(decoder.Open(&storage, VekBHJLossLessDecoder::kDecodeSRAW, 1));
  EXPECT_EQ(decoder.GetImageSize(nullptr, nullptr).cx, 5);
  VekZTccb* two = store.NewOfDepth(2);
  EXPECT_FALSE(decoder.ReadImage(two, nullptr));  // three channels need 6 bytes a pixel
  store.Dispose(two);
  VekZTccb* t = store.NewOfDepth(6);
  ASSERT_TRUE(decoder.ReadImage(t, nullptr));
  std::vector<int16_t> px(5 * 4 * 3);
  VekZTccbPixelsIO io;
  const _VEKZRECT rect{0, 0, 5, 4};
  ASSERT_EQ(io.BeginAccess(t, 1, 0, &rect, 0), 0);
  for (int32_t y = 0; y < 4; ++y) io.GetPixels(px.data() + y * 15);
  io.EndAccess(nullptr);
  for (int16_t v : px) EXPECT_EQ(v, 16384);
  store.Dispose(t);
}

// The generic reading of a two-component frame gives 2X samples a line, the components
// alternating, and never a third line.
TEST(LosslessRaw, GenericTwoComponentLines) {
  const std::vector<uint8_t> jpeg = FlatStream(12, 6, 3, {{1, 1, 1}, {2, 1, 1}});
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJLossLessDecoder decoder;
  ASSERT_TRUE(decoder.Open(&storage, VekBHJLossLessDecoder::kDecodeGeneric, 1));
  EXPECT_EQ(decoder.GetImageSize(nullptr, nullptr).cx, 12);
  std::vector<uint16_t> line(40, 0xBEEF);
  ASSERT_TRUE(decoder.ReadLine(line.data(), 0, 12));
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(line[i], 2048);
  EXPECT_EQ(line[12], 0xBEEF);
}

// Open refusals: DCT frames, two frame headers, predictors 0 and 8, a component the scan
// does not name; a stream ending before its scan opens empty.
TEST(LosslessRaw, OpenRefusals) {
  const std::vector<uint8_t> good = FlatStream(12, 6, 3, {{1, 1, 1}, {2, 1, 1}});
  const size_t sof = 2;
  size_t sos = 0;
  while (sos + 1 < good.size() && !(good[sos] == 0xFF && good[sos + 1] == 0xDA)) ++sos;
  ASSERT_LT(sos + 12, good.size());
  auto opens = [](const std::vector<uint8_t>& j) {
    VekZStorageMemBrowse s(j.data(), static_cast<uint32_t>(j.size()));
    VekBHJLossLessDecoder d;
    return d.Open(&s, VekBHJLossLessDecoder::kDecodeGeneric, 1);
  };
  EXPECT_TRUE(opens(good));
  std::vector<uint8_t> j = good;
  j[sof + 1] = 0xC0;
  EXPECT_FALSE(opens(j));
  for (int32_t ss : {0, 8}) {
    j = good;
    j[sos + 9] = static_cast<uint8_t>(ss);
    EXPECT_FALSE(opens(j)) << ss;
  }
  j = good;
  j[sos + 4] = 1;  // one component in the scan
  j[sos + 3] = 8;
  j.erase(j.begin() + static_cast<std::ptrdiff_t>(sos + 7), j.begin() + static_cast<std::ptrdiff_t>(sos + 9));
  EXPECT_FALSE(opens(j));
  j = good;
  j.insert(j.begin() + static_cast<std::ptrdiff_t>(sof), good.begin() + 2, good.begin() + 2 + 14);
  EXPECT_FALSE(opens(j));
  const std::vector<uint8_t> headers{0xFF, 0xD8, 0xFF, 0xD9};
  VekZStorageMemBrowse s(headers.data(), 4);
  VekBHJLossLessDecoder d;
  EXPECT_TRUE(d.Open(&s, VekBHJLossLessDecoder::kDecodeNone, 1));
  EXPECT_FALSE(d.ReadLine(nullptr, 0, 1));
}

}  // namespace

namespace {

// The shared test-side Olympus encoder (tools/testing) over a picture of one channel.
std::vector<uint8_t> OlympusEncode(const Samples& s) { return tavrintest::OlympusEncode(s.v.data(), s.width, s.height); }

TEST(LosslessRaw, OlympusEncoderRoundTrip) {
  for (const char* kind : {"ramp", "random"}) {
    SCOPED_TRACE(kind);
    Samples s = LosslessPattern(kind, 36, 10, 1);
    for (uint16_t& v : s.v) v &= 0xFFF;  // 12-bit raw data
    const std::vector<uint8_t> coded = OlympusEncode(s);
    VekZStorageMemBrowse storage(coded.data(), static_cast<uint32_t>(coded.size()));
    VekBHJLossLessDecoder decoder;
    ASSERT_TRUE(decoder.Open4Olympus(&storage, VekZSize(s.width, s.height)));
    std::vector<uint16_t> line(static_cast<size_t>(s.width));
    for (int32_t y = 0; y < s.height; ++y) {
      ASSERT_TRUE(decoder.ReadLine(line.data(), 0, s.width)) << y;
      for (int32_t x = 0; x < s.width; ++x) ASSERT_EQ(line[x], s.v[static_cast<size_t>(y) * s.width + x]) << x << ", " << y;
    }
    EXPECT_FALSE(decoder.ReadLine(line.data(), 0, s.width));
  }
  VekBHJLossLessDecoder odd;
  std::vector<uint8_t> none(16);
  VekZStorageMemBrowse storage(none.data(), 16);
  EXPECT_FALSE(odd.Open4Olympus(&storage, VekZSize(8, 5)));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// sRAW against a numpy model: a test-side encoder of the three-component layout (luma
// sampled 2 x 1, chroma 1 x 1) written from the reconstruction rules, and the model of the
// whole-image reading (conversion to three signed channels, continuous pixel stream cut
// into slices), both in Python.

// A Python with numpy: the system's first (where the Debian package puts numpy), else the
// one on the path.
std::string LosslessNumpyPython() {
  return tavrintest::NumpyPythonPath();
}

const char* kSrawModel = R"PY(
import sys
import numpy as np
X, Y, P, restart, S, sw, seed = map(int, sys.argv[1:8])
kind, out = sys.argv[8], sys.argv[9]
rng = np.random.default_rng(seed)
R = (X + 1) // 2
top = 1 << P
if kind == 'random':
    lum = rng.integers(0, top, size=(Y, 2 * R), dtype=np.int64)
    cb = rng.integers(0, top, size=(Y, R), dtype=np.int64)
    cr = rng.integers(0, top, size=(Y, R), dtype=np.int64)
else:
    yy, xx = np.mgrid[0:Y, 0:2 * R]
    lum = (xx * 613 + yy * 1409 + 200) % top
    yy, xx = np.mgrid[0:Y, 0:R]
    cb = (top // 2 - 3000 + xx * 331 - yy * 977) % top
    cr = (top // 2 + 2500 - xx * 211 + yy * 1201) % top
planes = [lum, cb, cr]
blocks = [2, 1, 1]

# Differences in coding order, from the reconstruction rules: the first sample after the
# start or a restart takes 2^(P-1) (a second luma sample the one just stored), samples
# inside a line their left neighbour in the line (a chroma sample stands twice), the first
# sample of a line sample 0 of the line above.
seq = []
mcu = 0
reset = True
for y in range(Y):
    for k in range(R):
        if restart and mcu and mcu % restart == 0:
            seq.append(('rst', (mcu // restart - 1) % 8))
            reset = True
        for c in range(3):
            for i in range(blocks[c]):
                e = 2 * k + i
                v = int(planes[c][y, e if c == 0 else k])
                if reset:
                    p = (1 << (P - 1)) if i == 0 else int(planes[c][y, e - 1])
                elif e > 0:
                    p = int(planes[c][y, e - 1]) if c == 0 else int(planes[c][y, (e - 1) // 2])
                else:
                    p = int(planes[c][y - 1, 0])
                d = (v - p) & 0xFFFF
                seq.append((c, d - 65536 if d >= 32768 else d))
        reset = False
        mcu += 1

# All 17 categories in one table of 5-bit codes.
def cat(d):
    return 16 if d == -32768 else abs(d).bit_length()
o = bytearray(b'\xff\xd8')
o += bytes([0xff, 0xc3, 0, 17, P, Y >> 8, Y & 255, X >> 8, X & 255, 3, 1, 0x21, 0, 2, 0x11, 0, 3, 0x11, 0])
bits = [0] * 16
bits[4] = 17
for t in range(3):
    o += bytes([0xff, 0xc4, 0, 19 + 17, t]) + bytes(bits) + bytes(range(17))
if restart:
    o += bytes([0xff, 0xdd, 0, 4, restart >> 8, restart & 255])
o += bytes([0xff, 0xda, 0, 12, 3, 1, 0x00, 2, 0x10, 3, 0x20, 1, 0, 0])
acc = 0
n = 0
def put(v, l):
    global acc, n
    acc = (acc << l) | (v & ((1 << l) - 1))
    n += l
    while n >= 8:
        n -= 8
        b = (acc >> n) & 255
        o.append(b)
        if b == 255:
            o.append(0)
        acc &= (1 << n) - 1
def flush():
    if n % 8:
        put((1 << (8 - n % 8)) - 1, 8 - n % 8)
for s in seq:
    if s[0] == 'rst':
        flush()
        o += bytes([0xff, 0xd0 + s[1]])
        continue
    k = cat(s[1])
    put(k, 5)
    if 0 < k < 16:
        put(s[1] if s[1] > 0 else s[1] - 1, k)
flush()
o += b'\xff\xd9'
open(out, 'wb').write(o)

# The whole-image reading: luma, chroma repeated over two columns, each product by the
# 14-bit coefficients divided by 16384 towards zero, clamped to 16 bits signed.
half = 1 << (P - 1)
Yl = lum[:, :X]
B = np.repeat(cb, 2, axis=1)[:, :X] - half
Rd = np.repeat(cr, 2, axis=1)[:, :X] - half
def q(a):
    return np.sign(a) * (np.abs(a) // 16384)
rgb = np.stack([Yl + q(29032 * B), Yl - q(5638 * B) - q(11700 * Rd), Yl + q(22970 * Rd)], axis=-1)
rgb = np.clip(rgb, -32768, 32767).reshape(-1, 3)
d = X if S == 1 else sw // 2
widths = [d] * (S - 1) + [X - (S - 1) * d]
img = np.zeros((Y, X, 3), dtype=np.int16)
at = 0
left = 0
for w in widths:
    img[:, left:left + w, :] = rgb[at:at + Y * w].reshape(Y, w, 3)
    at += Y * w
    left += w
img.astype('<i2').tofile(out + '.model')
)PY";

// Luma and chroma of random data and ramps, odd widths, restart intervals that end inside a
// row and on its last MCU, one slice and several: every channel of every pixel as the model.
TEST(LosslessSraw, WholeImagesEqualTheModel) {
  const std::string python = LosslessNumpyPython();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian package python3-numpy)");
  const std::string script = WorkFolder() + "/sraw-model.py";
  WriteFile(script, std::vector<uint8_t>(kSrawModel, kSrawModel + std::strlen(kSrawModel)));
  struct Row {
    const char* kind;
    int32_t X, Y, P, restart, S, sliceWidth;
  } rows[] = {{"random", 7, 5, 15, 0, 1, 0},   {"ramp", 7, 5, 15, 0, 1, 0},     {"ramp", 40, 6, 15, 0, 3, 24},
              {"random", 31, 3, 15, 0, 2, 20}, {"random", 9, 4, 16, 3, 1, 0},   {"ramp", 10, 4, 15, 5, 2, 8},
              {"random", 12, 3, 12, 4, 1, 0},  {"ramp", 64, 8, 14, 0, 4, 32}};
  TiledStore store(1 << 16);
  for (const Row& r : rows) {
    const std::string tag = std::string(r.kind) + "-" + std::to_string(r.X) + "x" + std::to_string(r.Y) + "-p" +
                            std::to_string(r.P) + "-r" + std::to_string(r.restart) + "-s" + std::to_string(r.S);
    SCOPED_TRACE(tag);
    const std::string path = WorkFolder() + "/sraw-" + tag + ".jpg";
    ASSERT_TRUE(vekbhtest::Run(python + " " + script + " " + std::to_string(r.X) + " " + std::to_string(r.Y) + " " +
                               std::to_string(r.P) + " " + std::to_string(r.restart) + " " + std::to_string(r.S) + " " +
                               std::to_string(r.sliceWidth) + " 11 " + r.kind + " " + path));
    const std::vector<uint8_t> jpeg = ReadFile(path);
    const std::vector<uint8_t> model = ReadFile(path + ".model");
    ASSERT_EQ(model.size(), static_cast<size_t>(r.X) * r.Y * 6);
    VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    VekBHJLossLessDecoder decoder;
    ASSERT_TRUE(decoder.Open(&storage, VekBHJLossLessDecoder::kDecodeSRAW, 1));
    decoder.m_sliceCount = r.S;
    decoder.m_sliceWidth = r.sliceWidth;
    VekZTccb* t = store.NewOfDepth(6);
    bool ok = false;
    try {
      ok = decoder.ReadImage(t, nullptr);
    } catch (const VekBHError& e) {
      ADD_FAILURE() << "codec error " << e.m_code;
    }
    EXPECT_TRUE(ok);
    std::vector<int16_t> px(static_cast<size_t>(r.X) * r.Y * 3);
    VekZTccbPixelsIO io;
    const _VEKZRECT rect{0, 0, r.X, r.Y};
    ASSERT_EQ(io.BeginAccess(t, 1, 0, &rect, 0), 0);
    for (int32_t y = 0; y < r.Y; ++y) io.GetPixels(px.data() + static_cast<size_t>(y) * r.X * 3);
    io.EndAccess(nullptr);
    store.Dispose(t);
    int32_t mismatches = 0;
    for (size_t i = 0; i < px.size(); ++i) {
      const int16_t want = static_cast<int16_t>(model[2 * i] | (model[2 * i + 1] << 8));
      if (px[i] != want && ++mismatches <= 5) {
        ADD_FAILURE() << "pixel " << (i / 3) % r.X << ", " << i / 3 / r.X << " channel " << i % 3 << ": " << px[i]
                      << " instead of " << want;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
