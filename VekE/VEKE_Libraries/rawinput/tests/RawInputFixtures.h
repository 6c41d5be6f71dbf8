// The folder of this process's generated fixtures (shards of one test program run at once,
// so each makes its own files), one input over a file's bytes, dcraw's raw samples of a file,
// and the check that an input's checker entry answers as the input's own calls do.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestCommands.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEImageTypeDefine.h"
#include "VekZFileFormatChecker.h"
#include "VekZStorageMemory.h"

inline std::string RawInputFixtureDir() {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_rawinput_fixtures_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  return dir;
}

// One input over a file's bytes, closed when the holder goes.
template <class Input>
struct RawInputFile {
  std::vector<unsigned char> bytes;
  std::unique_ptr<VekZStorageMemory> storage;
  std::unique_ptr<Input> input = std::make_unique<Input>();
  int16_t Open(const std::string& path,
               VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    bytes = tavrintest::ReadFileBytes(path);
    storage = std::make_unique<VekZStorageMemory>(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return input->Open(storage.get(), format);
  }
  ~RawInputFile() {
    if (input) input->Close();
  }
};

// The raw samples of `dcraw -D -4` (unrotated) over its output area, row after row.
inline bool RawInputDcrawSamples(const std::string& path, int* width, int* height, std::vector<uint16_t>* samples) {
  tavrintest::Pnm16 pnm;
  if (!tavrintest::ReadPnm16FromCommand("dcraw -D -4 -t 0 -c '" + path + "'", &pnm) || pnm.channels != 1) return false;
  *width = pnm.width;
  *height = pnm.height;
  *samples = std::move(pnm.samples);
  return true;
}

// One file for an input's checker entry: whether the pre-check and the whole check pass
// (`full` -1: as the pre-check, or fails where it fails) and the length a passed whole check
// reports (kAnyLength: more than 0 and at most the file's size; kFileLength: the file's size).
struct CheckerRow {
  std::string path;
  bool pre;
  int full;
  int64_t length;
};
constexpr int64_t kAnyLength = -1;
constexpr int64_t kFileLength = -2;

// The checker entry an input makes (its FukkatsuNewInstance), used through a
// VekZFileFormatChecker pointer, has the input's extension and pre-check size and answers each
// file as the input's own calls do and as its row says.
template <class Input>
void ExpectCheckerAnswersAsDirectCalls(const char* extension, int32_t preCheckBytes,
                                       const std::vector<CheckerRow>& rows) {
  Input direct;
  std::unique_ptr<VekZFileFormatChecker> checker(direct.FukkatsuNewInstance());
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(checker->FukkatsuGetFileExt())), extension);
  EXPECT_EQ(checker->FukkatsuGetPreCheckBytes(), preCheckBytes);
  for (const CheckerRow& row : rows) {
    SCOPED_TRACE(row.path);
    TAVRIN_REQUIRE_FILE(row.path);
    std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(row.path);
    ASSERT_GE(bytes.size(), static_cast<size_t>(preCheckBytes));
    const bool pre = checker->FukkatsuPreCheck(bytes.data()) != 0;
    EXPECT_EQ(pre, direct.FukkatsuPreCheckSelf(bytes.data()) != 0);
    EXPECT_EQ(pre, row.pre);
    VekZStorageMemory s1(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZStorageMemory s2(bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint64_t value = 0;
    const bool full = checker->FukkatsuCheck(s1) != 0;
    EXPECT_EQ(full, direct.FukkatsuCheckSelf(s2, value) != 0);
    if (row.full >= 0) {
      EXPECT_EQ(full, row.full != 0);
    }
    if (!row.pre) {
      EXPECT_FALSE(full);
    }
    if (!full) continue;
    EXPECT_EQ(checker->GetCheckValue(), value);
    if (row.length == kFileLength) {
      EXPECT_EQ(value, bytes.size());
    } else if (row.length == kAnyLength) {
      EXPECT_GT(value, 0u);
      EXPECT_LE(value, bytes.size());
    } else {
      EXPECT_EQ(value, static_cast<uint64_t>(row.length));
    }
  }
}
