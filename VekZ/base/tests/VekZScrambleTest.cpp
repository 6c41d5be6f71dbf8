/*
 * Checks password-based scrambling from the inside out: the seed made from the password, the
 * in-place byte pass, the permutation tables, then whole storages and files. A direction argument
 * of 1 scrambles and 0 restores, and both need the same password. A scrambled storage is a
 * 256-byte header, an optional caller data block and the payload, and several tests read header
 * fields at fixed offsets. The refusal tests expect an error status and an output that stays empty
 * or unchanged. The file tests work in a temporary directory of their own and count its entries to
 * catch leftovers.
 */
#include "VekZScramble.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "VekZStorageMemory.h"
#include "tOSXFileSpec.h"
#include "TestFiles.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The standard fixes the output of mt19937, so a given size and seed yield the same bytes on every
// run and platform. Each byte is the low 8 bits of one draw.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Two lower-case digits a byte, high half first, so byte 0xcd becomes "cd" and the result can be
// compared with a golden string.
std::string ScrambleHex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Copies the bytes out, so the result outlives the storage. A null pointer gives an empty vector.
Bytes Contents(VekZStorageMemoryWrite& s) {
  const unsigned char* p = s.GetPointer();
  return p ? Bytes(p, p + s.GetLength()) : Bytes();
}

TEST(VekZScramble, SeedAndPasswordCheckAreFixed) {
  VekZScramble s;
  EXPECT_EQ(s.GetSeed(), 0u);
  s.SetPassword(nullptr);
  EXPECT_EQ(s.GetSeed(), 0u);
  s.SetPassword("");
  EXPECT_EQ(s.GetSeed(), 0u);
  // Each byte is mixed into the low end, then the seed turns left by 13 bits.
  s.SetPassword("a");
  EXPECT_EQ(s.GetSeed(), 0x61ull << 13);
  s.SetPassword("Vek");
  // Worked through: 'V' gives 0x56 << 13 = 0xac000, 'e' gives 0xac065 << 13 = 0x1580ca000, and 'k'
  // gives 0x1580ca06b << 13, this value. It also shows that a new password starts from zero rather
  // than from the seed of "a".
  EXPECT_EQ(s.GetSeed(), 0x2b01940d6000ull);
  EXPECT_EQ(s.CalcCRC16(), 0xac22);  // low 16 bits of the CRC-32 of "Vek"
}

TEST(VekZScramble, GoldenScrambledBytes) {
  // Fixes the seed rotation and the byte pass: a change here makes older files unreadable.
  VekZScramble s;
  s.SetPassword("Vek");
  unsigned char area[] = "0123456789abcdef";
  // The length is 16 although the array has 17 bytes: the string's closing zero stays out of the
  // pass.
  s.Scramble(area, 16, 1);
  EXPECT_EQ(ScrambleHex(area, 16), "cd30f80561346236c0c19b356563aec8");
  s.Scramble(area, 16, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 16), "0123456789abcdef");
}

TEST(VekZScramble, MemoryRoundTripsForLengthsUpTo70000) {
  VekZScramble s;
  s.SetPassword("round trip");
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 600; ++n) lengths.push_back(n);
  // Steps of 997 sample the longer lengths cheaply. The list below adds powers of two and their
  // neighbours, among them both sides of 65536, where a 16-bit length would wrap.
  for (uint32_t n = 601; n <= 70000; n += 997) lengths.push_back(n);
  for (uint32_t n : {1023u, 1024u, 4095u, 32768u, 65534u, 65535u, 65536u, 65537u, 70000u}) {
    lengths.push_back(n);
  }
  const Bytes source = Random(70000, 3);
  for (uint32_t n : lengths) {
    Bytes area(source.begin(), source.begin() + n);
    s.Scramble(area.data(), n, 1);
    // A block under two bytes must come through unchanged, and one of 16 or more must differ.
    // Lengths 2 to 15 are held only to the round trip.
    if (n < 2) {
      EXPECT_TRUE(std::equal(area.begin(), area.end(), source.begin())) << n;
    } else if (n >= 16) {
      EXPECT_FALSE(std::equal(area.begin(), area.end(), source.begin())) << n;
    }
    s.Scramble(area.data(), n, 0);
    ASSERT_TRUE(std::equal(area.begin(), area.end(), source.begin())) << "length " << n;
  }
}

TEST(VekZScramble, ScrambleTablesArePermutations) {
  VekZScramble s;
  s.SetPassword("blocks");
  for (int32_t count : {1, 2, 3, 64, 1000, 4096}) {
    // The filler -7 lies outside 0 to count - 1, so an entry left unwritten shows up after
    // sorting.
    std::vector<int32_t> table(size_t(count), -7);
    ASSERT_EQ(s.MakeUpScrambleTbl(table.data(), count), 0);
    std::vector<int32_t> sorted = table;
    std::sort(sorted.begin(), sorted.end());
    // Sorted entries equal to 0, 1, 2 and so on prove that each index occurs exactly once, which
    // is what makes the table reversible.
    for (int32_t k = 0; k < count; ++k) ASSERT_EQ(sorted[size_t(k)], k) << count;
    if (count >= 64) {
      EXPECT_NE(table, sorted) << "a real permutation";
    }
  }
  // A count of zero succeeds and must not touch the table.
  int32_t untouched = 5;
  EXPECT_EQ(s.MakeUpScrambleTbl(&untouched, 0), 0);
  EXPECT_EQ(untouched, 5);
}

// Scrambles `source` (and `data`) into a memory storage.
Bytes ScrambleToMemory(VekZScramble& s, const Bytes& source, const Bytes* data) {
  VekZStorageMemBrowse in(source.data(), uint32_t(source.size()));
  VekZStorageMemoryWrite out;
  VekZBuffer<unsigned char> block;
  if (data) {
    block.NewFunc(int32_t(data->size()), 1);
    std::memcpy(block.GetPtr(), data->data(), data->size());
  }
  // This is an EXPECT because a gtest ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_EQ(s.ScrambleStorage(&in, &out, 1, data ? &block : nullptr), 0);
  return Contents(out);
}

TEST(VekZScramble, StorageRoundTrips) {
  VekZScramble s;
  s.SetPassword("storage");
  const Bytes data = {'c', 'a', 'l', 'l', 'e', 'r', 0, 1, 2, 3};
  // The sizes run from a single byte to three bytes past 4 MiB, each tried with and without a
  // caller data block.
  for (size_t n : {size_t(1), size_t(2), size_t(255), size_t(70000), size_t(4194304 + 3)}) {
    for (const Bytes* d : {static_cast<const Bytes*>(nullptr), &data}) {
      const Bytes source = Random(n, uint32_t(n));
      const Bytes scrambled = ScrambleToMemory(s, source, d);
      // For example, 70000 source bytes with the 10-byte data block give 70000 + 256 + 10 = 70266.
      ASSERT_EQ(scrambled.size(), n + 256 + (d ? d->size() : 0));
      EXPECT_EQ(std::memcmp(scrambled.data(), "VEK Scramble file format.\x1A", 26), 0);
      EXPECT_EQ(scrambled[68], 1);
      EXPECT_EQ(scrambled[72], 0);
      EXPECT_EQ(scrambled[73], 1);  // header size 256
      // The password check is stored low byte first at offset 76, which lets a decoder refuse a
      // wrong password before it restores anything.
      EXPECT_EQ(scrambled[76] | scrambled[77] << 8, s.CalcCRC16());
      // Only the low byte of the data length is compared, enough for the 10 bytes used here.
      EXPECT_EQ(scrambled[80], d ? d->size() : 0);

      VekZStorageMemBrowse in(scrambled.data(), uint32_t(scrambled.size()));
      VekZStorageMemoryWrite out;
      VekZBuffer<unsigned char> restoredData;
      ASSERT_EQ(s.ScrambleStorage(&in, &out, 0, &restoredData), 0) << n;
      EXPECT_TRUE(Contents(out) == source) << n;
      if (d) {
        ASSERT_EQ(restoredData.GetCount(), int32_t(d->size()));
        EXPECT_EQ(Bytes(restoredData.GetPtr(), restoredData.GetPtr() + d->size()), *d);
      } else {
        // Without a data block the caller's buffer stays unallocated rather than becoming an empty
        // allocation.
        EXPECT_EQ(restoredData.GetPtr(), nullptr);
      }
    }
  }
}

TEST(VekZScramble, DecodeCheckLeavesTheMarkerAtThePayload) {
  VekZScramble s;
  s.SetPassword("right");
  const Bytes data = {9, 8, 7};
  const Bytes scrambled = ScrambleToMemory(s, Random(100, 1), &data);
  VekZStorageMemBrowse in(scrambled.data(), uint32_t(scrambled.size()));
  EXPECT_EQ(s.CanScrambleStorageDecode(&in, nullptr, nullptr), 0);
  // A successful check leaves the marker after the header and the 3 data bytes, at 259, even when
  // the caller asks for neither of them.
  EXPECT_EQ(in.GetMarker(), 256 + 3);

  VekZScramble wrong;
  wrong.SetPassword("wrong");
  VekZBuffer<unsigned char> out;
  unsigned char header[256];
  // The 0xEE fill makes a write into the caller's header visible after the refusal.
  std::memset(header, 0xEE, sizeof header);
  EXPECT_EQ(wrong.CanScrambleStorageDecode(&in, &out, header), -1);
  EXPECT_EQ(out.GetPtr(), nullptr) << "no out is filled";
  EXPECT_EQ(header[0], 0xEE);
  VekZStorageMemoryWrite restored;
  EXPECT_EQ(wrong.ScrambleStorage(&in, &restored, 0, nullptr), -1);
  EXPECT_EQ(restored.GetLength(), 0) << "nothing is written with a wrong password";
}

TEST(VekZScramble, CorruptHeadersAreRefused) {
  VekZScramble s;
  s.SetPassword("hdr");
  const Bytes good = ScrambleToMemory(s, Random(50, 2), nullptr);
  ASSERT_EQ(good.size(), 306u);
  // The good header with 32-bit fields replaced (offset, value pairs).
  auto with = [&](std::initializer_list<std::pair<size_t, uint32_t>> fields) {
    Bytes b = good;
    for (const auto& [offset, value] : fields) {
      // Fields are stored low byte first, and at() throws if a row names an offset beyond the 306
      // bytes.
      for (size_t i = 0; i < 4; ++i) b.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
    }
    return b;
  };
  const uint32_t check = uint32_t(good[76] | good[77] << 8);
  // The payload is 50 bytes, so a block length of 51 is the smallest that cannot fit. In the
  // wrapping row 0x80000000 + 0x80000000 is 0 in 32 bits, so a bounds check on a 32-bit sum would
  // accept it.
  struct Row {
    Bytes bytes;
    const char* fault;
  } rows[] = {
      {with({{68, 2}}), "version 2"},
      {with({{76, check ^ 1u}}), "password check off by one bit"},
      {with({{80, 51}}), "data block longer than the storage holds"},
      {with({{84, 51}}), "directory block longer than the storage holds"},
      {with({{80, 0xFFFFFFFFu}}), "data length near 4 GiB"},
      {with({{80, 0x80000000u}, {84, 0x80000000u}}), "lengths whose 32-bit sum wraps to 0"},
      {Bytes(good.begin(), good.begin() + 255), "a header cut short"},
      {Bytes(), "an empty storage"},
  };
  for (const Row& r : rows) {
    // Each row goes through both the check alone and a full restore, and neither may produce
    // output.
    VekZStorageMemBrowse in(r.bytes.data(), uint32_t(r.bytes.size()));
    VekZBuffer<unsigned char> data;
    EXPECT_NE(s.CanScrambleStorageDecode(&in, &data, nullptr), 0) << r.fault;
    EXPECT_EQ(data.GetPtr(), nullptr) << r.fault;
    VekZStorageMemoryWrite out;
    EXPECT_NE(s.ScrambleStorage(&in, &out, 0, nullptr), 0) << r.fault;
    EXPECT_EQ(out.GetLength(), 0) << r.fault;
  }
}

TEST(VekZScramble, EmptyOrSelfSourcesAreRefused) {
  VekZScramble s;
  s.SetPassword("x");
  VekZStorageMemoryWrite empty, out;
  EXPECT_EQ(s.ScrambleStorage(&empty, &out, 1, nullptr), -1);
  EXPECT_EQ(out.GetLength(), 0) << "nothing is written";
  const Bytes bytes = Random(10, 1);
  VekZStorageMemoryWrite same;
  int32_t n = 10;
  same.Write(bytes.data(), &n);
  // One storage as both source and destination is refused, unlike the same file given twice, which
  // ScrambleFileFile accepts.
  EXPECT_EQ(s.ScrambleStorage(&same, &same, 1, nullptr), -1);
  EXPECT_EQ(Contents(same), bytes) << "the source is untouched";
}

// Gives each test a fresh directory and removes it with its contents afterwards. Tests can
// therefore compare FileCount with the number of files they wrote, and any extra entry is a
// leftover.
class ScrambleFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must be a writable array, since mkdtemp replaces the X characters in place with the
    // name it made.
    char dir[] = "/tmp/vekz_scramble_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Path(const char* name) const { return m_dir + "/" + name; }
  static Bytes Read(const std::string& path) {
    return tavrintest::ReadFileBytes(path);
  }
  static void Write(const std::string& path, const Bytes& b) {
    tavrintest::WriteFileBytes(path, b);
  }
  size_t FileCount() const {
    return size_t(std::distance(std::filesystem::directory_iterator(m_dir), {}));
  }
  std::string m_dir;
};

TEST_F(ScrambleFileTest, AFileScrambledOntoItselfComesBack) {
  const Bytes original = Random(70000, 9);
  Write(Path("photo.bin"), original);
  const tOSXFileSpec spec(Path("photo.bin").c_str());
  VekZScramble s;
  s.SetPassword("file");
  // Source and destination are the same file, so the result must replace the original, now 256
  // bytes longer.
  ASSERT_EQ(s.ScrambleFileFile(&spec, &spec, 1, nullptr), 0);
  EXPECT_EQ(Read(Path("photo.bin")).size(), original.size() + 256);
  EXPECT_EQ(s.CanScrambleFileDecode(&spec, nullptr, nullptr), 0);

  VekZScramble wrong;
  wrong.SetPassword("other");
  EXPECT_EQ(wrong.ScrambleFileFile(&spec, &spec, 0, nullptr), -1);
  EXPECT_EQ(Read(Path("photo.bin")).size(), original.size() + 256) << "a failed restore keeps the file";
  EXPECT_EQ(FileCount(), 1u) << "no temporary file stays behind";

  ASSERT_EQ(s.ScrambleFileFile(&spec, &spec, 0, nullptr), 0);
  EXPECT_EQ(Read(Path("photo.bin")), original);
  EXPECT_EQ(FileCount(), 1u);
}

// A private file stays private: the scrambled result keeps the destination's permissions.
TEST_F(ScrambleFileTest, TheDestinationKeepsItsPermissions) {
  Write(Path("source.bin"), Random(3000, 4));
  Write(Path("private.bin"), Bytes{1, 2, 3});
  // The mode is set explicitly because the one a new file gets depends on the process's umask.
  ASSERT_EQ(chmod(Path("private.bin").c_str(), 0600), 0);
  const tOSXFileSpec source(Path("source.bin").c_str());
  const tOSXFileSpec destination(Path("private.bin").c_str());
  VekZScramble s;
  s.SetPassword("mode");
  ASSERT_EQ(s.ScrambleFileFile(&source, &destination, 1, nullptr), 0);
  struct stat st;
  ASSERT_EQ(stat(Path("private.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The 3-byte destination is replaced by the header and the 3000 source bytes, 3256 in all.
  EXPECT_EQ(Read(Path("private.bin")).size(), 3000u + 256);
  EXPECT_EQ(FileCount(), 2u) << "no temporary file stays behind";
}

}  // namespace
