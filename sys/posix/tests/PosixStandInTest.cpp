#include "PosixStandIn.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(PosixErrors, OneTableOfResultCodes) {
  const struct {
    int error;
    int16_t code;
  } rows[] = {
      {0, 0},          {ENOENT, -43},  {ENOTDIR, -43},      {EEXIST, -48},   {ENOSPC, -34},
      {EDQUOT, -34},   {EROFS, -44},   {EACCES, -54},       {EPERM, -54},    {EISDIR, -38},
      {ENAMETOOLONG, -37}, {ELOOP, -37}, {EINVAL, -50},      {EBUSY, -47},    {ENOTEMPTY, -47},
      {ENOMEM, -108},  {EMFILE, -42},  {EBADF, -51},        {ENXIO, -35},    {EIO, -36},
      {EXDEV, -36},    {EPIPE, -36},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sysposix::MacErrorFromErrno(row.error), row.code) << std::strerror(row.error);
  }
}

TEST(PosixPaths, FolderNameAndJoin) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
  } rows[] = {
      {"/x", "/", "x"},  // an item of the root folder
      {"/", "/", ""},
      {"/a/b.jpg", "/a", "b.jpg"},
      {"/a/b/", "/a/b", ""},
      {"a/b", "a", "b"},
      {"x", ".", "x"},  // a bare name lies in the current folder
      {"", ".", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sysposix::FolderOf(row.path), row.folder) << row.path;
    EXPECT_EQ(sysposix::NameOf(row.path), row.name) << row.path;
  }
  EXPECT_EQ(sysposix::JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(sysposix::JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(sysposix::JoinPath("/", "b"), "/b");
  EXPECT_EQ(sysposix::JoinPath(sysposix::FolderOf("/x"), "y"), "/y");
}

class PosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "posix-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::vector<std::string> Names(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
  }

  fs::path root_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST_F(PosixFiles, XdgFoldersAndMakeFolders) {
  const std::string cache = (root_ / "cache").string();
  {
    ScopedEnv xdg("XDG_CACHE_HOME", cache.c_str());
    EXPECT_EQ(sysposix::CacheHome(), cache);
  }
  {
    ScopedEnv home("HOME", root_.c_str());
    ScopedEnv relative("XDG_CACHE_HOME", "relative/cache");  // only absolute paths count
    EXPECT_EQ(sysposix::CacheHome(), (root_ / ".cache").string());
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(sysposix::DataHome(), (root_ / ".local/share").string());
    ScopedEnv config("XDG_CONFIG_HOME", "/etc/xdg-user");
    EXPECT_EQ(sysposix::ConfigHome(), "/etc/xdg-user");
  }
  const std::string deep = (root_ / "a/b/c").string();
  ASSERT_TRUE(sysposix::MakeFolders(deep, 0700));
  struct stat st;
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(sysposix::MakeFolders(deep, 0700)) << "existing folders are fine";
  Write(root_ / "file", "x");
  EXPECT_FALSE(sysposix::MakeFolders((root_ / "file/sub").string(), 0700));
  EXPECT_FALSE(sysposix::MakeFolders("relative", 0700));
}

TEST_F(PosixFiles, WholeFileReplacesAndKeepsPermissions) {
  const fs::path target = root_ / "shot.jpg";
  const std::string first = "first bytes";
  ASSERT_EQ(sysposix::WriteWholeFile(target.string(), first.data(), first.size()), 0);
  EXPECT_EQ(Read(target), first);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string second(100000, 'z');
  ASSERT_EQ(sysposix::WriteWholeFile(target.string(), second.data(), second.size()), 0);
  EXPECT_EQ(Read(target), second);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its permissions";
  EXPECT_EQ(Names(root_), std::vector<std::string>{"shot.jpg"}) << "no temporary file left";
}

TEST_F(PosixFiles, FailuresLeaveNothingBehind) {
  Write(root_ / "plain", "a file, not a folder");
  const std::string bytes = "shot";
  const struct {
    const char* why;
    fs::path target;
    int16_t code;
  } rows[] = {
      {"missing folder", root_ / "missing/a.jpg", -43},
      {"a file where the folder should be", root_ / "plain/a.jpg", -43},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sysposix::WriteWholeFile(row.target.string(), bytes.data(), bytes.size()), row.code)
        << row.why;
  }
  // A folder in the target's place: the rename fails, the temporary file goes, the folder
  // stays as it was.
  fs::create_directory(root_ / "taken");
  Write(root_ / "taken/inside", "keep");
  EXPECT_NE(sysposix::WriteWholeFile((root_ / "taken").string(), bytes.data(), bytes.size()), 0);
  EXPECT_EQ(Read(root_ / "taken/inside"), "keep");
  std::vector<std::string> names = Names(root_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plain", "taken"}));
}

TEST_F(PosixFiles, TempBesideAndCommit) {
  const fs::path target = root_ / "report.txt";
  Write(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  std::string temp;
  int16_t error = 1;
  const int fd = sysposix::OpenTempBeside(target.string(), &temp, &error);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(sysposix::FolderOf(temp), root_.string());
  EXPECT_EQ(sysposix::NameOf(temp).rfind(".report.txt.", 0), 0u);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(Read(target), "old") << "the old file stays whole until the commit";
  ASSERT_EQ(sysposix::CommitTempOver(temp, target.string()), 0);
  EXPECT_EQ(Read(target), "new");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(sysposix::OpenTempBeside((root_ / "no/such").string(), &temp, &error), -1);
  EXPECT_EQ(error, -43);
}

}  // namespace
