#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestFolders.h"

namespace {

// Runs body in a forked child that then ends by exit(); the child's exit status.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

TEST(TestFolders, AProcessRemovesItsFoldersWithTheirFilesWhenItEnds) {
  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  const int status = InChild([&] {
    const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-testing-XXXXXX");
    std::FILE* f = std::fopen((folder + "/file").c_str(), "w");
    if (f != nullptr) std::fclose(f);
    const std::string named = folder + "-named";
    std::filesystem::create_directory(named);
    tavrintest::RemoveWhenProcessEnds(named);
    const std::string both = folder + "\n" + named + "\n";
    if (write(pipeEnds[1], both.data(), both.size()) < 0) exit(2);
  });
  close(pipeEnds[1]);
  char buffer[512] = {};
  const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer) - 1);
  close(pipeEnds[0]);
  ASSERT_EQ(0, status);
  ASSERT_GT(got, 0);
  const std::string text(buffer);
  const std::string folder = text.substr(0, text.find('\n'));
  const std::string named = folder + "-named";
  ASSERT_EQ(0u, folder.rfind("/tmp/tavrin-testing-", 0));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(std::filesystem::exists(named));
}

TEST(TestFolders, AForkedChildLeavesItsParentsFolders) {
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-testing-XXXXXX");
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(0, InChild([] {}));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // A child of a process that has folders still removes the ones it made itself.
  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  const int status = InChild([&] {
    const std::string own = tavrintest::MakeProcessFolder("/tmp/tavrin-testing-XXXXXX");
    if (own.empty() || write(pipeEnds[1], own.data(), own.size()) < 0) exit(2);
  });
  close(pipeEnds[1]);
  char buffer[512] = {};
  const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer) - 1);
  close(pipeEnds[0]);
  ASSERT_EQ(0, status);
  ASSERT_GT(got, 0);
  const std::string own(buffer);
  ASSERT_EQ(0u, own.rfind("/tmp/tavrin-testing-", 0));
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(TestFolders, ABadPatternMakesNoFolder) {
  EXPECT_EQ("", tavrintest::MakeProcessFolder("/tmp/tavrin-testing-no-pattern"));
  EXPECT_EQ("", tavrintest::MakeProcessFolder("/nonexistent-folder/x-XXXXXX"));
}

}  // namespace
