#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "TestFolders.h"

namespace {

// Whole files come back byte for byte at sizes about the reader's block (a mebibyte), empty
// files and missing ones as empty results, and streams of no known size whole.
TEST(TestFiles, ReadsWholeFilesOfEverySize) {
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-testfiles-XXXXXX");
  ASSERT_FALSE(folder.empty());
  constexpr size_t kBlock = size_t{1} << 20;
  for (const size_t size : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 7}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 251);
    const std::string path = folder + "/f.bin";
    ASSERT_TRUE(tavrintest::WriteFileBytes(path, bytes));
    EXPECT_EQ(bytes, tavrintest::ReadFileBytes(path));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), tavrintest::ReadFileText(path));
  }
  EXPECT_TRUE(tavrintest::ReadFileBytes(folder + "/missing").empty());
  EXPECT_TRUE(tavrintest::ReadFileText(folder + "/missing").empty());
  // A folder cannot be read as a file.
  EXPECT_TRUE(tavrintest::ReadFileBytes(folder).empty());
  // /proc files report no size; their text ends where the process's status ends.
  const std::string status = tavrintest::ReadFileText("/proc/self/status");
  EXPECT_EQ(0u, status.rfind("Name:", 0)) << status;
  EXPECT_NE(std::string::npos, status.find("\nPid:")) << status;
}

}  // namespace
