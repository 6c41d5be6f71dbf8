// A private folder of container files with one session each, and helpers to write, reopen and
// reshape them (byte-order reversal of chosen fields).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "TestFolders.h"
#include "VekZFileFormat.h"

class SavedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Root = tavrintest::MakeProcessFolder("/tmp/vekz-layers-saved-XXXXXX");
    ASSERT_FALSE(m_Root.empty());
  }
  std::string Path(const char* name) const { return m_Root + "/" + name; }
  // One session of the bytes that write puts there.
  template <class W>
  std::vector<uint8_t> Write(const char* name, W write) {
    VekZFileFormat f;
    const VekZFileSpecify spec(Path(name).c_str());
    if (f.OpenForWrite(&spec) != 0) {
      EXPECT_EQ(0, f.Create(&spec));
    }
    EXPECT_EQ(0, f.BeginSession(1, 0));
    EXPECT_EQ(0, write(&f));
    EXPECT_EQ(0, f.EndSession());
    f.Close();
    return tavrintest::ReadFileBytes(Path(name));
  }
  // Opens the file at its first session's data; false when it cannot.
  bool Open(VekZFileFormat* f, const char* name) {
    const VekZFileSpecify spec(Path(name).c_str());
    return f->OpenForRead(&spec) == 0 && f->ReadSessionHeader(nullptr, nullptr, nullptr) == 0;
  }
  void Put(const char* name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(tavrintest::WriteFileBytes(Path(name), bytes));
  }
  static void Swap32(std::vector<uint8_t>& b, size_t at) {
    std::swap(b[at], b[at + 3]);
    std::swap(b[at + 1], b[at + 2]);
  }
  static void Swap64(std::vector<uint8_t>& b, size_t at) {
    for (size_t i = 0; i < 4; ++i) std::swap(b[at + i], b[at + 7 - i]);
  }
  // The container as a big-endian machine writes it: the file header's words and the session
  // headers' words at the given session starts reversed, the byte-order word 1.
  static void ToBigEndianContainer(std::vector<uint8_t>& b, const std::vector<size_t>& sessions) {
    for (size_t at : {64u, 68u, 72u}) Swap32(b, at);
    b[64 + 3] = 1;
    for (size_t s : sessions)
      for (size_t i = 0; i < 5; ++i) Swap32(b, s + 4 * i);
  }
  static constexpr size_t kData = VekZFileFormat::kFileHeaderSize + VekZFileFormat::kSessionHeaderSize;

  std::string m_Root;
};
