// One running copy of the program for a user.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "AppTestSupport.h"
#include "SingleInstance.h"

namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, ASecondCopyFindsTheLockTakenUntilTheFirstEnds) {
  const fs::path folder = fs::path(apptest::TempFolder()) / "runtime";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::string error;
  auto first = SingleInstanceLock::Acquire(folder.string(), &error);
  ASSERT_NE(first, nullptr) << error;
  // Another process finds the file locked, as a second copy's Acquire does (the child makes
  // only system calls: the test program has threads).
  const std::string path = (folder / "Tavrin.lock").string();
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(SingleInstanceLock::Acquire(folder.string(), &error), nullptr);
  EXPECT_TRUE(error.empty());
  first.reset();
  EXPECT_NE(SingleInstanceLock::Acquire(folder.string(), &error), nullptr);
  // A folder that cannot be made is an error, not another copy.
  EXPECT_EQ(SingleInstanceLock::Acquire((folder / "Tavrin.lock" / "below").string(), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

// An account without the folder yet (no ~/.cache): the first copy makes it, private, and
// takes the lock, so the second copy is refused.
TEST(SingleInstance, TheFirstCopyMakesAMissingFolder) {
  const fs::path home = fs::path(apptest::TempFolder()) / "new-account";
  fs::remove_all(home);
  fs::create_directories(home);
  const fs::path folder = home / ".cache";
  std::string error;
  auto first = SingleInstanceLock::Acquire(folder.string(), &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(SingleInstanceLock::Acquire(folder.string(), &error), nullptr);
  EXPECT_TRUE(error.empty()) << error;
}

}  // namespace
