// bzip2 blocks written by Python's bz2 module, decompressed by ours and judged by
// `bzip2 -dc`: both forms, exact and wrong sizes, lengths the source cannot hold; the buffer
// form's blocks decoded apart on several threads against the stream decoded as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekZBz2Decompress.h"
#include "VekZStorageMemory.h"

namespace {

typedef std::vector<uint8_t> Bz2Bytes;

class Bz2Decompress : public testing::Test {
 protected:
  // Plain bytes with some repetition (about 3 : 1), compressed by Python and judged by bzip2,
  // once for the suite.
  void SetUp() override {
    TAVRIN_REQUIRE_TOOLS("/usr/bin/python3", "bzip2");
    static std::string folder;
    static Bz2Bytes plain, block;
    if (block.empty()) {
      folder = tavrintest::MakeProcessFolder("/tmp/tavrin-bz2-XXXXXX");
      ASSERT_FALSE(folder.empty());
      std::mt19937 gen(17);
      plain.resize(200000);
      for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>("rawdata"[i % 7] + gen() % 3);
      ASSERT_TRUE(tavrintest::WriteFileBytes(folder + "/plain", plain));
      const std::string py = "/usr/bin/python3 -c \"import bz2; open('" + folder +
                             "/block','wb').write(bz2.compress(open('" + folder + "/plain','rb').read()))\"";
      ASSERT_EQ(std::system(py.c_str()), 0);
      const Bz2Bytes made = tavrintest::ReadFileBytes(folder + "/block");
      ASSERT_GT(made.size(), 100u);
      ASSERT_EQ(std::system(("bzip2 -dc '" + folder + "/block' > '" + folder + "/judged'").c_str()), 0);
      ASSERT_EQ(tavrintest::ReadFileBytes(folder + "/judged"), plain) << "bzip2 does not read the block";
      block = made;
    }
    m_Folder = folder;
    m_Plain = plain;
    m_Block = block;
  }

  std::string m_Folder;
  Bz2Bytes m_Plain;
  Bz2Bytes m_Block;
};

TEST_F(Bz2Decompress, IntoABufferOfKnownSize) {
  // The block stands behind 5 other bytes and before 3 more.
  Bz2Bytes file(5, 0x42);
  file.insert(file.end(), m_Block.begin(), m_Block.end());
  file.insert(file.end(), 3, 0x42);
  const int32_t n = static_cast<int32_t>(m_Block.size());
  const int32_t plain = static_cast<int32_t>(m_Plain.size());
  const struct {
    const char* what;
    int32_t compressed;
    int32_t destination;
    int16_t status;
  } cases[] = {
      {"exact sizes", n, plain, 0},
      {"one compressed byte short", n - 1, plain, -1},
      {"a destination one byte longer", n, plain + 1, -1},
      {"a destination one byte shorter", n, plain - 1, -1},
      {"a compressed length of 0", 0, plain, -1},
      {"a negative compressed length", -1, plain, -1},
      {"a whole block with a length past the source's end", n + 4, plain, -1},
      {"a length no source holds", INT32_MAX, plain, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VekZStorageMemBrowse source(file.data(), static_cast<uint32_t>(file.size()));
    source.SetMarker(5, STORAGE_FROM_BEGIN);
    Bz2Bytes out(static_cast<size_t>(c.destination) + 1, 0);
    EXPECT_EQ(VekZBz2Decompress::Decompress(&source, c.compressed, out.data(), c.destination), c.status);
    if (c.status == 0) {
      out.pop_back();
      EXPECT_EQ(out, m_Plain);
    }
  }
}

TEST_F(Bz2Decompress, IntoAStorage) {
  Bz2Bytes file(7, 0x42);
  file.insert(file.end(), m_Block.begin(), m_Block.end());
  for (const int32_t length : {0, static_cast<int32_t>(m_Block.size())}) {
    SCOPED_TRACE(length);
    VekZStorageMemBrowse source(file.data(), static_cast<uint32_t>(file.size()));
    source.SetMarker(7, STORAGE_FROM_BEGIN);
    VekZStorageMemoryWrite destination;
    const uint8_t head[2] = {1, 2};
    int32_t two = 2;
    ASSERT_EQ(destination.Write(head, &two), 0);
    ASSERT_EQ(VekZBz2Decompress::Decompress(&source, &destination, length), 0);
    ASSERT_EQ(destination.GetLength(), static_cast<int32_t>(m_Plain.size()) + 2);
    EXPECT_EQ(Bz2Bytes(destination.GetPointer() + 2, destination.GetPointer() + destination.GetLength()), m_Plain);
  }
  const struct {
    const char* what;
    int32_t marker;
    int32_t length;
  } refused[] = {
      {"one compressed byte short", 7, static_cast<int32_t>(m_Block.size()) - 1},
      {"a length past the source's end", 7, static_cast<int32_t>(m_Block.size()) + 1},
      {"a negative length", 7, -1},
      {"nothing left from the marker", static_cast<int32_t>(file.size()), 0},
      {"not a bzip2 block", 0, 7},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    VekZStorageMemBrowse source(file.data(), static_cast<uint32_t>(file.size()));
    source.SetMarker(c.marker, STORAGE_FROM_BEGIN);
    VekZStorageMemoryWrite destination;
    EXPECT_EQ(VekZBz2Decompress::Decompress(&source, &destination, c.length), -1);
    EXPECT_EQ(destination.GetLength(), 0) << "nothing is written after a failure";
  }
}

TEST_F(Bz2Decompress, IntoAStorageRefusesMoreThanTenTimesTheCompressedBytes) {
  const std::string py = "/usr/bin/python3 -c \"import bz2; open('" + m_Folder +
                         "/zeros','wb').write(bz2.compress(bytes(100000)))\"";
  ASSERT_EQ(std::system(py.c_str()), 0);
  const Bz2Bytes zeros = tavrintest::ReadFileBytes(m_Folder + "/zeros");
  ASSERT_LT(zeros.size() * 10, 100000u);
  VekZStorageMemBrowse source(zeros.data(), static_cast<uint32_t>(zeros.size()));
  VekZStorageMemoryWrite destination;
  EXPECT_EQ(VekZBz2Decompress::Decompress(&source, &destination, 0), -1);
  EXPECT_EQ(destination.GetLength(), 0);
  // The buffer form has no such limit.
  source.SetMarker(0, STORAGE_FROM_BEGIN);
  Bz2Bytes out(100000, 1);
  EXPECT_EQ(VekZBz2Decompress::Decompress(&source, static_cast<int32_t>(zeros.size()), out.data(), 100000), 0);
  EXPECT_EQ(out, Bz2Bytes(100000, 0));
}

// The buffer form works in slices of 64 KB in and out: results that end exactly at a slice's
// end, one byte before or after it, streams that span many slices and several 900 KB blocks,
// runs of four and more equal bytes, a block of one byte value, trailing bytes and a second
// stream behind the first (both ignored, as by one buffer-to-buffer call), and cut streams.
TEST_F(Bz2Decompress, SlicedDecompressionEdges) {
  constexpr size_t kSlice = 65536;
  std::mt19937 gen(5);
  const auto noise = [&](size_t n) {
    Bz2Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(gen());
    return b;
  };
  const auto runs = [&](size_t n) {
    // Runs of 1 to 300 equal bytes (the format codes runs of 4 and more apart).
    Bz2Bytes b;
    while (b.size() < n) b.insert(b.end(), std::min<size_t>(1 + gen() % 300, n - b.size()), static_cast<uint8_t>(gen() % 5));
    return b;
  };
  const struct {
    const char* what;
    Bz2Bytes plain;
  } cases[] = {
      {"one slice exactly", noise(kSlice)},
      {"one byte short of two slices", noise(2 * kSlice - 1)},
      {"one byte past two slices", noise(2 * kSlice + 1)},
      {"noise over three blocks (compressed over many slices)", noise(2000000)},
      {"runs of equal bytes", runs(1000003)},
      {"one byte value only", Bz2Bytes(3 * kSlice, 0x5A)},
      {"one byte", Bz2Bytes(1, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tavrintest::WriteFileBytes(m_Folder + "/edge", c.plain));
    const std::string py = "/usr/bin/python3 -c \"import bz2; open('" + m_Folder + "/edge.bz2','wb').write(bz2.compress(open('" +
                           m_Folder + "/edge','rb').read()))\"";
    ASSERT_EQ(std::system(py.c_str()), 0);
    const Bz2Bytes block = tavrintest::ReadFileBytes(m_Folder + "/edge.bz2");
    ASSERT_FALSE(block.empty());
    const int32_t n = static_cast<int32_t>(block.size()), plain = static_cast<int32_t>(c.plain.size());
    // Behind the block: garbage, or a second stream.
    Bz2Bytes file = block;
    file.insert(file.end(), m_Block.begin(), m_Block.end());
    const struct {
      const char* what;
      int32_t compressed;
      int32_t destination;
      int16_t status;
    } reads[] = {
        {"exact", n, plain, 0},
        {"a second stream behind it", n + static_cast<int32_t>(m_Block.size()), plain, 0},
        {"one byte more room", n, plain + 1, -1},
        {"one byte less room", n, plain - 1, -1},
        {"cut by one byte", n - 1, plain, -1},
        {"cut to one slice", std::min<int32_t>(n - 1, static_cast<int32_t>(kSlice)), plain, -1},
        {"cut to half", n / 2, plain, -1},
    };
    for (const auto& r : reads) {
      SCOPED_TRACE(r.what);
      if (r.destination < 0 || r.compressed < 1) continue;
      VekZStorageMemBrowse source(file.data(), static_cast<uint32_t>(file.size()));
      Bz2Bytes out(static_cast<size_t>(r.destination) + 1, 0xEE);
      EXPECT_EQ(VekZBz2Decompress::Decompress(&source, r.compressed, out.data(), r.destination), r.status);
      if (r.status == 0) {
        EXPECT_EQ(out.back(), 0xEE) << "a byte written past the destination";
        out.pop_back();
        EXPECT_TRUE(out == c.plain);
      }
    }
  }
  // A damaged byte inside the stream fails its block's check.
  ASSERT_TRUE(tavrintest::WriteFileBytes(m_Folder + "/edge", noise(3 * kSlice)));
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import bz2; open('" + m_Folder + "/edge.bz2','wb').write(bz2.compress(open('" +
                         m_Folder + "/edge','rb').read()))\"").c_str()),
            0);
  Bz2Bytes damaged = tavrintest::ReadFileBytes(m_Folder + "/edge.bz2");
  ASSERT_GT(damaged.size(), 2 * kSlice);
  damaged[damaged.size() / 2] ^= 0x10;
  VekZStorageMemBrowse source(damaged.data(), static_cast<uint32_t>(damaged.size()));
  Bz2Bytes out(3 * kSlice);
  EXPECT_EQ(VekZBz2Decompress::Decompress(&source, static_cast<int32_t>(damaged.size()), out.data(),
                                          static_cast<int32_t>(out.size())),
            -1);
}

// The buffer form with its blocks decoded apart (2 and 4 threads) against the stream decoded as
// one (1): the same status, bytes and marker on streams of many blocks, whole, cut, damaged
// byte by byte, with wrong sizes, with a second stream behind, and on random bytes.
TEST_F(Bz2Decompress, BlocksApartAgreeWithOneStream) {
  struct Restore {
    int32_t was = VekZBz2Decompress::GetBlockThreads();
    ~Restore() { VekZBz2Decompress::SetBlockThreads(was); }
  } restore;
  std::mt19937 gen(23);
  const auto compress = [&](const Bz2Bytes& plain, int level) {
    EXPECT_TRUE(tavrintest::WriteFileBytes(m_Folder + "/apart", plain));
    const std::string py = "/usr/bin/python3 -c \"import bz2; open('" + m_Folder + "/apart.bz2','wb').write(bz2.compress(open('" +
                           m_Folder + "/apart','rb').read(), " + std::to_string(level) + "))\"";
    EXPECT_EQ(std::system(py.c_str()), 0);
    return tavrintest::ReadFileBytes(m_Folder + "/apart.bz2");
  };
  Bz2Bytes noisy(700000), runs;
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<uint8_t>("sensor"[i % 6] + gen() % 7);
  // Short runs and long ones (which the format codes in a few bytes: a block's output grows to
  // many times the block's size).
  while (runs.size() < 4000000)
    runs.insert(runs.end(), gen() % 10 < 7 ? 1 + gen() % 4 : 100 + gen() % 300, static_cast<uint8_t>(gen() % 3));
  const struct {
    const char* what;
    Bz2Bytes plain;
    int level;
    bool blocks;  // more than one
  } streams[] = {{"noise, level 1", noisy, 1, true},
                 {"runs, level 1", runs, 1, true},
                 {"noise, level 9", noisy, 9, false},
                 {"one block", Bz2Bytes(5000, 3), 1, false}};
  for (const auto& st : streams) {
    SCOPED_TRACE(st.what);
    const Bz2Bytes block = compress(st.plain, st.level);
    ASSERT_GT(block.size(), 20u);
    const int32_t n = static_cast<int32_t>(block.size()), plain = static_cast<int32_t>(st.plain.size());
    struct Read {
      std::string what;
      Bz2Bytes file;
      int32_t compressed, destination;
    };
    std::vector<Read> reads = {{"whole", block, n, plain},
                               {"one byte more room", block, n, plain + 1},
                               {"one byte less room", block, n, plain - 1},
                               {"cut by one byte", block, n - 1, plain},
                               {"cut by ten bytes", block, n - 10, plain},
                               {"cut to half", block, n / 2, plain}};
    Bz2Bytes behind = block;
    behind.insert(behind.end(), m_Block.begin(), m_Block.end());
    reads.push_back({"a second stream behind", behind, static_cast<int32_t>(behind.size()), plain});
    // A byte between the header and the first block: the blocks are whole, but not where the
    // stream's first block must start.
    Bz2Bytes shifted(block.begin(), block.begin() + 4);
    shifted.push_back(0);
    shifted.insert(shifted.end(), block.begin() + 4, block.end());
    reads.push_back({"a byte before the first block", shifted, n + 1, plain});
    // Damaged bytes: the header, the first block's marker and check value, the middle, the last
    // bytes (the end marker and the stream's check value), and random places.
    std::vector<size_t> places = {3, 4, 6, 9, 12, block.size() / 2, block.size() - 1, block.size() - 3, block.size() - 7};
    for (int k = 0; k < 12; ++k) places.push_back(4 + gen() % (block.size() - 4));
    for (const size_t at : places) {
      Bz2Bytes d = block;
      d[at] ^= static_cast<uint8_t>(1u << (gen() % 8));
      reads.push_back({"damaged at " + std::to_string(at), d, n, plain});
    }
    Bz2Bytes noise = block;
    for (size_t i = 4; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(gen());
    reads.push_back({"random after the header", noise, n, plain});
    for (const Read& r : reads) {
      SCOPED_TRACE(r.what);
      int16_t status[3];
      int32_t marker[3];
      Bz2Bytes out[3];
      const int32_t threads[3] = {1, 2, 4};
      uint64_t apart[3];
      for (int f = 0; f < 3; ++f) {
        VekZBz2Decompress::SetBlockThreads(threads[f]);
        const uint64_t before = VekZBz2Decompress::GetStreamsDecodedApart();
        VekZStorageMemBrowse source(r.file.data(), static_cast<uint32_t>(r.file.size()));
        out[f].assign(static_cast<size_t>(r.destination) + 1, 0xEE);
        status[f] = VekZBz2Decompress::Decompress(&source, r.compressed, out[f].data(), r.destination);
        marker[f] = source.GetMarker();
        apart[f] = VekZBz2Decompress::GetStreamsDecodedApart() - before;
        EXPECT_EQ(out[f].back(), 0xEE) << "a byte written past the destination";
      }
      for (int f = 1; f < 3; ++f) {
        EXPECT_EQ(status[f], status[0]) << threads[f];
        EXPECT_EQ(marker[f], marker[0]) << threads[f];
        if (status[0] == 0) {
          EXPECT_TRUE(out[f] == out[0]) << threads[f];
        }
      }
      EXPECT_EQ(apart[0], 0u) << "one thread decodes the stream as one";
      if (r.what == "whole" || r.what == "a second stream behind") {
        // Streams of several blocks are decoded apart; one block is decoded as one.
        EXPECT_EQ(apart[1], st.blocks ? 1u : 0u);
        EXPECT_EQ(status[2], 0);
        out[2].pop_back();
        EXPECT_TRUE(out[2] == st.plain);
      }
    }
  }
}

// A stream of many blocks, each giving millions of bytes from a few dozen (long runs), whose
// whole output is ten times the destination: decoded apart, the blocks' buffers hold at most
// twice the destination (and a little a thread) before the stream is refused, however many
// blocks follow; the statuses and the marker are the one-stream form's.
TEST_F(Bz2Decompress, BlocksApartHoldAtMostTwiceTheDestination) {
  struct Restore {
    int32_t was = VekZBz2Decompress::GetBlockThreads();
    ~Restore() { VekZBz2Decompress::SetBlockThreads(was); }
  } restore;
  const std::string plainPath = m_Folder + "/runs", packedPath = m_Folder + "/runs.bz2";
  ASSERT_TRUE(tavrintest::WriteFileBytes(plainPath, Bz2Bytes(60000000, 0)));
  const std::string py = "/usr/bin/python3 -c \"import bz2; open('" + packedPath + "','wb').write(bz2.compress(open('" +
                         plainPath + "','rb').read(), 1))\"";
  ASSERT_EQ(std::system(py.c_str()), 0);
  const Bz2Bytes packed = tavrintest::ReadFileBytes(packedPath);
  ASSERT_GT(packed.size(), 100u);
  const int32_t destination = 6000000;
  const int32_t threads[] = {1, 2, 4};
  int16_t status[3];
  int32_t marker[3];
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(threads[f]);
    VekZBz2Decompress::SetBlockThreads(threads[f]);
    const uint64_t before = VekZBz2Decompress::GetStreamsDecodedApart();
    VekZStorageMemBrowse source(packed.data(), static_cast<uint32_t>(packed.size()));
    Bz2Bytes out(static_cast<size_t>(destination) + 1, 0xEE);
    status[f] = VekZBz2Decompress::Decompress(&source, static_cast<int32_t>(packed.size()), out.data(), destination);
    marker[f] = source.GetMarker();
    EXPECT_EQ(out.back(), 0xEE) << "a byte written past the destination";
    EXPECT_EQ(VekZBz2Decompress::GetStreamsDecodedApart(), before);
    if (threads[f] > 1) {
      const int64_t bound = 2 * int64_t{destination} + int64_t{threads[f]} * 2 * (100000 + 65536);
      EXPECT_LE(VekZBz2Decompress::GetPeakBlockBytes(), bound);
      EXPECT_GT(VekZBz2Decompress::GetPeakBlockBytes(), 0);
    }
  }
  EXPECT_NE(status[0], 0) << "ten times the destination does not fit";
  for (int f = 1; f < 3; ++f) {
    EXPECT_EQ(status[f], status[0]) << threads[f];
    EXPECT_EQ(marker[f], marker[0]) << threads[f];
  }
}

}  // namespace
