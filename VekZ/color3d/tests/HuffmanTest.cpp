// The adaptive Huffman coder: golden streams, an independent Python model (byte for byte and
// by MD5 over twenty inputs up to 1 MB), round trips, the container session in either byte
// order, and hostile streams and sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Color3DTestSupport.h"
#include "TestFiles.h"
#include "TestSizes.h"
#include "TestSkip.h"
#include "VekZHuffman.h"
#include "VekZMD5.h"
#include "VekZStorageMemory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A readable storage over a copy of the bytes.
struct Source {
  explicit Source(const Bytes& b) : bytes(b), view(bytes.data(), static_cast<uint32_t>(bytes.size())) {}
  Bytes bytes;
  VekZStorageMemBrowse view;
};

Bytes Contents(const VekZStorageMemoryWrite& s) {
  return Bytes(s.GetPointer(), s.GetPointer() + s.GetLength());
}

Bytes EncodeBytes(const Bytes& in, int32_t period, int16_t* status = nullptr) {
  Source src(in);
  VekZStorageMemoryWrite out;
  VekZHuffman coder;
  const int16_t st = coder.Encode(src.view, &out, period, nullptr);
  if (status) *status = st;
  return Contents(out);
}

Bytes DecodeBytes(const Bytes& in, int32_t period, int16_t* status) {
  Source src(in);
  VekZStorageMemoryWrite out;
  VekZHuffman coder;
  *status = coder.Decode(src.view, &out, period, nullptr);
  return Contents(out);
}

// The model's test input of a size (huffman_model.py, generated).
Bytes Generated(size_t size) {
  Bytes out(size);
  uint64_t x = (static_cast<uint64_t>(size) * 2654435761u) % (uint64_t{1} << 32);
  for (size_t i = 0; i < size; ++i) {
    x = (x * 1103515245 + 12345) % (uint64_t{1} << 31);
    const uint64_t r = x >> 16;
    out[i] = static_cast<uint8_t>(r % 3 ? (r % 7) * (r % 5) : r & 255);
  }
  return out;
}

std::string Md5Hex(const Bytes& b) {
  uint8_t d[16];
  VekZMD5::Calc(b.data(), b.size(), d);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", d[i]);
  return text;
}

// Runs huffman_model.py with the arguments (IN and OUT are files of the model folder): the
// output file's bytes, or empty when the model could not run.
Bytes RunHuffmanModel(const std::string& args, const Bytes& input) {
  const std::string dir = color3dtest::ModelFolder();
  if (dir.empty() || !tavrintest::WriteFileBytes(dir + "/huff_in.bin", input)) return {};
  std::remove((dir + "/huff_out.bin").c_str());
  const std::string cmd = "/usr/bin/python3 '" TAVRIN_SOURCE_DIR "/VekZ/color3d/tests/huffman_model.py' " + args + " '" +
                          dir + "/huff_in.bin' '" + dir + "/huff_out.bin' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return tavrintest::ReadFileBytes(dir + "/huff_out.bin");
}

uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A container written by the packer: file header when asked, then the session.
Bytes Pack(const Bytes& in, uint8_t force, uint32_t kind, uint32_t version, uint8_t fileHeader, int16_t* status,
           int32_t period = 32767) {
  Source src(in);
  VekZStorageMemoryWrite out;
  *status = VekZHuffman::CompressAdaptiveHuffman(&src.view, &out, force, period, kind, version, fileHeader);
  return Contents(out);
}

}  // namespace

// The streams the coder's description fixes.
TEST(Huffman, GoldenStreams) {
  EXPECT_EQ(Bytes({0x00}), EncodeBytes({}, 32767));
  EXPECT_EQ(Bytes({0xA0, 0xC0}), EncodeBytes({0x41}, 32767));

  int16_t status = 0;
  // An empty source is stored unless forced, and a copy of no bytes is refused.
  Pack({}, 0, 302, 7, 0, &status);
  EXPECT_EQ(-1, status);
  const Bytes forced = Pack({}, 1, 302, 7, 0, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(26u, forced.size());
  EXPECT_EQ(26u, Get32(forced, 0));
  EXPECT_EQ(1u, Get32(forced, 4));
  EXPECT_EQ(302u, Get32(forced, 8));
  EXPECT_EQ(7u, Get32(forced, 12));
  EXPECT_EQ(20u, Get32(forced, 16));
  EXPECT_EQ(1, forced[20]);
  EXPECT_EQ(32767u, Get32(forced, 21));
  EXPECT_EQ(0x00, forced[25]);
}

// Twenty generated inputs of 0 bytes to 1 MB encode to the streams of the Python model (their
// MD5s, computed by huffman_model.py md5 32767 <sizes>), and decode back.
TEST(Huffman, StreamsEqualTheModel) {
  const struct {
    size_t size;
    const char* md5;
  } rows[] = {{0, "93b885adfe0da089cdf634904fd59f71"},       {1, "2d6ded4330687d288deeda7753dbd212"},
              {2, "5e03bd48e7947a17495426b7b09e7322"},       {3, "9d5f60529af05d51d4b85f2775a5a84f"},
              {5, "5e0e65a9e6d7eb558f43e38ef4b7cd8e"},       {8, "342c72d38f9340604346ca91f013944d"},
              {13, "59dad5df53bb8333da92f79fb4b0cd86"},      {100, "a2e3490f1b251144636d555102d52770"},
              {255, "31d54284289dc2a3028045c0383aa7b3"},     {256, "770f7c7d3f9267c183efaf35c18988a4"},
              {1000, "3e90a47ac00902ce9a7f7fd842db2f96"},    {4096, "767514f43fb71776ee260bc6781ac3e1"},
              {10000, "1ee591831ecee643220dbfca8d300cdc"},   {32767, "d720d3840426e5e497b748d86dbc026d"},
              {32768, "244c970fc6ed94113be49abc4679f341"},   {32769, "7ac50d34f57325723444e9f74d6740d2"},
              {65535, "367f1fba2a93a42a924ef51f4e20d915"},   {100000, "039376598275a35eee5a596b1b90d60d"},
              {400000, "a9f607206eaf18e8c4f828e8c6b4e3c0"},  {1048576, "439530861a3405ceafcc09ca9ea38232"}};
  for (const auto& row : rows) {
    if (row.size > tavrintest::FullOrSmall<size_t>(1 << 20, 70000)) continue;  // full size in the plain build
    SCOPED_TRACE(row.size);
    const Bytes in = Generated(row.size);
    int16_t status = -9;
    const Bytes stream = EncodeBytes(in, 32767, &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(row.md5, Md5Hex(stream));
    EXPECT_EQ(in, DecodeBytes(stream, 32767, &status));
    EXPECT_EQ(0, status);
  }
}

// The model run live, byte for byte, over short periods (rebuilds every few bytes, period 1
// before every update but the first) and inputs that bring all 256 values.
TEST(Huffman, ShortPeriodsEqualTheModelAndRoundTrip) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>((i * 151) & 255);
  Bytes twice = all;
  twice.insert(twice.end(), all.rbegin(), all.rend());
  for (int32_t period : {1, 2, 7, 300, 32767}) {
    for (const Bytes& in : {Generated(5000), twice}) {
      SCOPED_TRACE(testing::Message() << "period " << period << " size " << in.size());
      int16_t status = -9;
      const Bytes stream = EncodeBytes(in, period, &status);
      ASSERT_EQ(0, status);
      const Bytes model = RunHuffmanModel("stream " + std::to_string(period), in);
      if (model.empty()) TAVRIN_SKIP_OR_FAIL("python3 is needed for the coder's model");
      EXPECT_EQ(model, stream);
      EXPECT_EQ(in, DecodeBytes(stream, period, &status));
      EXPECT_EQ(0, status);
    }
  }
}

// All 256 byte values fill the 515 nodes exactly.
TEST(Huffman, AllByteValuesFillTheNodes) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(255 - i);
  Source src(all);
  VekZStorageMemoryWrite out;
  VekZHuffman coder;
  ASSERT_EQ(0, coder.Encode(src.view, &out, 32767, nullptr));
  EXPECT_EQ(VekZHuffman::kNodeCount, coder.m_NextFreeNode);
  for (int s = 0; s < 258; ++s) EXPECT_NE(-1, coder.m_Leaf[s]);
}

// The packer stores what it cannot shrink by more than 4 bytes and compresses the rest or when
// forced; every session restores its data, and the marker ends behind it.
TEST(Huffman, SessionsRoundTripInBothModes) {
  std::mt19937 rng(1);
  Bytes noise(11);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  const struct {
    const char* what;
    Bytes data;
    uint8_t force;
    uint8_t mode;
  } cases[] = {{"noise is stored", noise, 0, 0},
               {"noise forced", noise, 1, 1},
               {"compressible", Generated(70000), 0, 1},
               {"one byte stored", {0x41}, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int16_t status = -9;
    Bytes file = Pack(c.data, c.force, 302, 9, 1, &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, std::memcmp(file.data(), "VEK Multi purpose file format.\x1A", 31));
    EXPECT_EQ(0u, Get32(file, 64));
    EXPECT_EQ(1u, Get32(file, 68));
    EXPECT_EQ(76u, Get32(file, 72));
    EXPECT_EQ(c.mode, file[76 + 20]);
    EXPECT_EQ(file.size() - 76, Get32(file, 76));
    for (uint8_t tail = 1; tail <= 5; ++tail) file.push_back(tail);  // data behind the session
    Source src(file);
    VekZStorageMemoryWrite out;
    uint8_t order = 9;
    uint32_t version = 0;
    ASSERT_EQ(0, VekZHuffman::UncompressHuffman(&src.view, &out, 302, VekZHuffman::kAnyVersion, &order, &version, 1));
    EXPECT_EQ(c.data, Contents(out));
    EXPECT_EQ(0, order);
    EXPECT_EQ(9u, version);
    EXPECT_EQ(static_cast<int32_t>(file.size() - 5), src.view.GetMarker());
  }
}

// A file written by a big-endian writer (made by the model) reads with the session fields,
// the file version, the first-session offset and the period swapped; the byte-order byte
// receives 255.
TEST(Huffman, BigEndianFileFromTheModel) {
  std::mt19937 rng(2);
  Bytes noise(9);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  for (const Bytes& data : {Generated(20000), noise}) {
    const Bytes file = RunHuffmanModel("session 32767 302 12345 be", data);
    if (file.empty()) TAVRIN_SKIP_OR_FAIL("python3 is needed for the coder's model");
    EXPECT_EQ(0xFF, file[64]);
    Source src(file);
    VekZStorageMemoryWrite out;
    uint8_t order = 0;
    uint32_t version = 0;
    ASSERT_EQ(0, VekZHuffman::UncompressHuffman(&src.view, &out, 302, 12345, &order, &version, 1));
    EXPECT_EQ(255, order);
    EXPECT_EQ(12345u, version);
    EXPECT_EQ(data, Contents(out));
    // The little-endian file of the model equals the packer's own.
    const Bytes little = RunHuffmanModel("session 32767 302 12345 le", data);
    int16_t status = -9;
    EXPECT_EQ(little, Pack(data, 0, 302, 12345, 1, &status));
    EXPECT_EQ(0, status);
  }
}

// Finding sessions: by kind and version, without the file header (byte order given), and the
// failures that put the marker back where it stood.
TEST(Huffman, VersionMatchingAndMarkerRules) {
  int16_t status;
  Bytes file = Pack(Generated(300), 0, 5, 1, 1, &status);                // kind 5
  const Bytes first302 = Pack(Generated(301), 0, 302, 3, 0, &status);    // kind 302, version 3
  const Bytes second302 = Pack(Generated(302), 1, 302, 7, 0, &status);   // kind 302, version 7
  file.insert(file.end(), first302.begin(), first302.end());
  file.insert(file.end(), second302.begin(), second302.end());
  const struct {
    uint32_t kind, version;
    int16_t status;
    uint32_t found;
    size_t size;
  } rows[] = {{302, VekZHuffman::kAnyVersion, 0, 3, 301}, {302, 7, 0, 7, 302}, {302, 3, 0, 3, 301},
              {302, 9, -1, 0, 0},                         {6, VekZHuffman::kAnyVersion, -1, 0, 0},
              {5, 1, 0, 1, 300}};
  Bytes padded = file;
  padded.insert(padded.begin(), 10, 0xEE);  // the container starts at the marker, not at 0
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.kind << " " << r.version);
    Source src(padded);
    src.view.SetMarker(10, STORAGE_FROM_BEGIN);
    VekZStorageMemoryWrite out;
    uint32_t version = 0;
    EXPECT_EQ(r.status, VekZHuffman::UncompressHuffman(&src.view, &out, r.kind, r.version, nullptr, &version, 1));
    EXPECT_EQ(r.found, version);
    EXPECT_EQ(r.size, static_cast<size_t>(out.GetLength()));
    if (r.status != 0) {
      EXPECT_EQ(10, src.view.GetMarker());
    }
  }
  // Without the file header: the byte order must be given, the marker on a session header.
  Source bare(second302);
  VekZStorageMemoryWrite out;
  EXPECT_EQ(-1, VekZHuffman::UncompressHuffman(&bare.view, &out, 302, 7, nullptr, nullptr, 0));
  uint8_t little = 0;
  EXPECT_EQ(0, VekZHuffman::UncompressHuffman(&bare.view, &out, 302, 7, &little, nullptr, 0));
  EXPECT_EQ(Generated(302), Contents(out));
}

// Damaged containers: each row one fault, each refused with -1, the marker put back and
// nothing copied.
TEST(Huffman, DamagedContainersAreRefused) {
  int16_t status;
  const Bytes good = Pack(Generated(2000), 0, 302, 1, 1, &status);
  const Bytes stored = Pack({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 302, 1, 1, &status);
  ASSERT_EQ(0, stored[96]);
  Bytes noise(40000);  // more than one copy chunk, stored plain
  std::mt19937 rng(5);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  const Bytes storedLarge = Pack(noise, 0, 302, 1, 1, &status);
  ASSERT_EQ(0, storedLarge[96]);
  // Two sessions of other kinds; the second's length brings a 32-bit sum back to the first.
  Bytes looping(good.begin(), good.begin() + 76);
  for (uint32_t v : {40u, 1u, 5u, 0u, 20u, 0u, 0u, 0u, 0u, 0u, 0xFFFFFFD8u, 1u, 6u, 0u, 20u, 0u})
    for (int i = 0; i < 4; ++i) looping.push_back(static_cast<uint8_t>(v >> (8 * i)));
  const struct {
    const char* what;
    Bytes file;
  } rows[] = {
      {"wrong signature", [&] { Bytes b = good; b[3] = 'X'; return b; }()},
      {"file version 2", [&] { Bytes b = good; Put32(&b, 68, 2); return b; }()},
      {"first session beyond the end", [&] { Bytes b = good; Put32(&b, 72, 0x7FFFFFF0); return b; }()},
      {"session length below 20", [&] { Bytes b = good; Put32(&b, 84, 6); Put32(&b, 76, 12); return b; }()},
      {"session length that wraps a 32-bit sum", [&] { Bytes b = good; Put32(&b, 84, 6); Put32(&b, 76, 0xFFFFFFEC); return b; }()},
      {"compressed payload of 4 bytes", [&] { Bytes b = good; Put32(&b, 76, 24); return b; }()},
      {"unknown mode", [&] { Bytes b = good; b[96] = 2; return b; }()},
      {"period 0", [&] { Bytes b = good; Put32(&b, 97, 0); return b; }()},
      {"negative period", [&] { Bytes b = good; Put32(&b, 97, 0x80000000u); return b; }()},
      {"stream cut short", Bytes(good.begin(), good.begin() + 110)},
      {"stored payload longer than the file", [&] { Bytes b = storedLarge; Put32(&b, 76, 100000); return b; }()},
      {"session lengths whose 32-bit sum loops", looping},
      {"stored payload without data", [&] { Bytes b = stored; Put32(&b, 76, 21); return Bytes(b.begin(), b.begin() + 97); }()},
      {"header shorter than 76 bytes", Bytes(good.begin(), good.begin() + 40)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Source src(r.file);
    VekZStorageMemoryWrite out;
    uint8_t order = 0;
    EXPECT_EQ(-1, VekZHuffman::UncompressHuffman(&src.view, &out, 302, VekZHuffman::kAnyVersion, &order, nullptr, 1));
    EXPECT_EQ(0, src.view.GetMarker());
    if (std::string(r.what).find("stored") != std::string::npos) {
      EXPECT_EQ(0, out.GetLength());
    }
  }
}

// An escape that brings a byte value already in the tree is refused: a hostile stream can
// never grow the tree past its nodes.
TEST(Huffman, EscapeOfAKnownValueIsRefused) {
  // "A" (escape 1, 0x41), then the escape code of the updated tree (00) and 0x41 again.
  const Bytes stream = {0xA0, 0x88, 0x20};
  Source src(stream);
  VekZHuffman coder;
  coder.InitializeTree();
  coder.SetSrcStorage(&src.view);
  int32_t symbol = -1;
  ASSERT_EQ(0, coder.DecodeSymbol(&symbol));
  EXPECT_EQ(0x41, symbol);
  coder.UpdateTree(symbol);
  EXPECT_EQ(-1, coder.DecodeSymbol(&symbol));
  EXPECT_EQ(5, coder.m_NextFreeNode);
  // The same through Decode: the second 'A' is never written.
  int16_t status = 0;
  EXPECT_EQ(Bytes({0x41}), DecodeBytes(stream, 32767, &status));
  EXPECT_EQ(-1, status);
}

// A period of 0 or less is refused by both sides, with or without a frequency table; the
// table is never read.
TEST(Huffman, PeriodsOfZeroOrLessAreRefused) {
  VekZBuffer<int32_t> table;
  Source counted(Generated(1000));
  ASSERT_EQ(0, VekZHuffman::MakeFrequencyTable(counted.view, table));
  ASSERT_EQ(256, table.GetCount());
  int32_t total = 0;
  for (int i = 0; i < 256; ++i) total += table[i];
  EXPECT_EQ(1000, total);
  for (int32_t period : {0, -1, -32767}) {
    SCOPED_TRACE(period);
    for (VekZBuffer<int32_t>* t : {static_cast<VekZBuffer<int32_t>*>(nullptr), &table}) {
      Source src(Generated(50));
      VekZStorageMemoryWrite out;
      VekZHuffman coder;
      EXPECT_EQ(-1, coder.Encode(src.view, &out, period, t));
      // "A" coded without updates: escape 1, 0x41, end 0.
      Source stream(Bytes{0xA0, 0x80});
      EXPECT_EQ(-1, coder.Decode(stream.view, &out, period, t));
      EXPECT_EQ(0, out.GetLength());
    }
  }
}

// A source that does not stand at its start, or fails, ends encoding with -1.
TEST(Huffman, EncodeNeedsTheWholeSource) {
  Source src(Generated(100));
  src.view.SetMarker(1, STORAGE_FROM_BEGIN);
  VekZStorageMemoryWrite out;
  VekZHuffman coder;
  EXPECT_EQ(-1, coder.Encode(src.view, &out, 32767, nullptr));
}
