/*
 * Exercises the POSIX file layer against a real file system: error translation, path splitting,
 * XDG folders, whole-file writes, and temporary files and work folders whose makers may have died.
 * The file tests share a fixture that gives each test its own empty folder and removes it
 * afterwards. Tests about dead owners fork a child that makes something and exits without cleanup;
 * the parent then checks what the next writer or an explicit sweep clears. Such a child reports
 * names through a small file, since its memory is not the parent's.
 */
#include "PosixStandIn.h"
#include "TestFiles.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Several errno values share one code, as ENOENT and ENOTDIR both give -43, so the mapping cannot
// be turned back into an errno. Zero must stay zero, because the writers tested below report
// success that way.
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

// The split is at the last slash, so "/a/b/" gives the folder "/a/b" and an empty name. The root
// keeps its slash instead of becoming an empty folder.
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
  // The folder of "/x" already ends in a slash, and the join must not add a second one: the result
  // is "/y", not "//y".
  EXPECT_EQ(sysposix::JoinPath(sysposix::FolderOf("/x"), "y"), "/y");
}

class PosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the six X characters in place, so it needs a writable
    // string, and root_ can be taken only after the call.
    std::string pattern = (fs::temp_directory_path() / "posix-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // remove_all deletes a symbolic link itself and does not follow it, so links made by a test are
  // no danger to their targets.
  void TearDown() override { fs::remove_all(root_); }

  static std::string Read(const fs::path& p) {
    return tavrintest::ReadFileText(p);
  }
  static void Write(const fs::path& p, const std::string& text) {
    tavrintest::WriteFileText(p, text);
  }
  // The order of a directory listing is unspecified, so tests that expect more than one name sort
  // the result first. Names starting with a dot are included, which is how a forgotten temporary
  // file shows up.
  std::vector<std::string> Names(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
  }

  fs::path root_;
};

// Sets an environment variable for the length of a scope, or removes it when the value is null,
// and puts the earlier state back at the end. The environment belongs to the whole process, so
// objects for the same name must nest.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = ::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1); else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::string old_;
  // Tells a variable that was not set from one set to an empty text; old_ is empty in both cases.
  bool had_ = false;
};

TEST_F(PosixFiles, XdgFoldersAndMakeFolders) {
  const std::string cache = (root_ / "cache").string();
  {
    ScopedEnv xdg("XDG_CACHE_HOME", cache.c_str());
    EXPECT_EQ(sysposix::CacheHome(), cache);
  }
  {
    // HOME points into the test folder because the fallbacks are built from it: ".cache" and
    // ".local/share" are expected beneath root_.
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
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(sysposix::MakeFolders(deep, 0700)) << "existing folders are fine";
  Write(root_ / "file", "x");
  // "file" is a regular file, so no folder can be made beneath it.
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
  // The mode is changed away from the 0644 of a new file; otherwise the check after the second
  // write could not tell kept permissions from default ones.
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
  // Only failure is asked for here, not a particular code.
  EXPECT_NE(sysposix::WriteWholeFile((root_ / "taken").string(), bytes.data(), bytes.size()), 0);
  EXPECT_EQ(Read(root_ / "taken/inside"), "keep");
  std::vector<std::string> names = Names(root_);
  std::sort(names.begin(), names.end());
  // The listing holds just what the test itself made, so none of the three failed writes left a
  // temporary file.
  EXPECT_EQ(names, (std::vector<std::string>{"plain", "taken"}));
}

TEST_F(PosixFiles, TempBesideAndCommit) {
  const fs::path target = root_ / "report.txt";
  Write(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  std::string temp;
  // Starts as nonzero so that the later check for 0 proves the call stored its result.
  int16_t error = 1;
  const int fd = sysposix::OpenTempBeside(target.string(), &temp, &error);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(error, 0);
  // The temporary file lies in the target's own folder, which keeps the final rename within one
  // file system.
  EXPECT_EQ(sysposix::FolderOf(temp), root_.string());
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(sysposix::NameOf(temp).rfind(".report.txt.", 0), 0u);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  // A rename carries the temporary file's own mode along, so the target's 0640 must be on it
  // before the commit.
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

// Runs make in a child process that then ends without tidying up, as a killed process does;
// whatever it made stays, and so does nothing of its lock.
template <typename Make>
void LeaveBehindFromDeadProcess(Make make) {
  // The child works on a copy of the memory: what make assigns to captured variables never reaches
  // the parent. _exit also skips destructors and stream flushing, so make must close its own
  // output files.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    make();
    ::_exit(0);
  }
  // Waiting until the child has ended means its descriptors are closed and its locks released
  // before the caller goes on. A status other than 0 means make could not set up its case.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Temporary files of a writer that was killed are cleared by the next writer in the folder;
// a live writer's file and everything not made in that form stay.
TEST_F(PosixFiles, OwnedTempsOfDeadWritersAreCleared) {
  const std::string target = (root_ / "w.tif").string();
  std::string dead;
  LeaveBehindFromDeadProcess([&] {
    int16_t error = 0;
    if (sysposix::OpenOwnedTempBeside(target, &dead, &error) < 0) ::_exit(1);
    // The unnamed stream is destroyed at the end of this statement, which writes the name out
    // before _exit.
    std::ofstream(root_ / "dead-name.txt") << dead;
  });
  dead = Read(root_ / "dead-name.txt");
  ASSERT_TRUE(fs::exists(dead));
  EXPECT_EQ(sysposix::NameOf(dead).rfind(".w.tif.vek-partial-", 0), 0u);

  std::string live;
  int16_t error = 1;
  // The returned descriptor holds the lock, and the file counts as live for as long as it stays
  // open.
  const int liveLock = sysposix::OpenOwnedTempBeside(target, &live, &error);
  ASSERT_GE(liveLock, 0);
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(fs::exists(dead)) << "the dead writer's file is cleared when the next one opens";

  // Look-alikes that this code never makes, a link and another user's kind of name.
  const char* others[] = {".w.tif.XXAB12", "w.tif.vek-partial-ABC123", ".w.tif.vek-partial-AB1",
                          ".w.tif.vek-partial-ABC1234", ".w.tif.vek-partial-AB_123"};
  // Each name misses the form in one way: no marker, no leading dot, three or seven characters at
  // the end instead of six, or an underscore among them.
  for (const char* name : others) Write(root_ / name, "keep");
  fs::create_directories(root_ / "elsewhere");
  Write(root_ / "elsewhere" / "keep.txt", "keep");
  // The link and the folder below have names of the right form, so only their file type can spare
  // them.
  fs::create_symlink(root_ / "elsewhere" / "keep.txt", root_ / ".l.vek-partial-ABC123");
  fs::create_directory(root_ / ".d.vek-partial-ABC123");

  EXPECT_EQ(sysposix::ClearDeadOwnedTemps(root_.string()), 0);
  EXPECT_TRUE(fs::exists(live)) << "a live writer's file is never touched";
  for (const char* name : others) EXPECT_TRUE(fs::exists(root_ / name)) << name;
  EXPECT_TRUE(fs::is_symlink(root_ / ".l.vek-partial-ABC123"));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "keep.txt"));
  EXPECT_TRUE(fs::is_directory(root_ / ".d.vek-partial-ABC123"));

  ::close(liveLock);  // as the live writer's death does
  EXPECT_EQ(sysposix::ClearDeadOwnedTemps(root_.string()), 1);
  EXPECT_FALSE(fs::exists(live));
}

// Every writer's temporary file is an owned one: what a killed writer left (here one killed
// after it opened its file) the next whole-file write in the folder clears, while the file of
// a live writer that has closed its descriptor but not yet committed stays.
TEST_F(PosixFiles, TheNextWholeFileWriteClearsAKilledWritersFile) {
  std::string dead;
  LeaveBehindFromDeadProcess([&] {
    int16_t error = 0;
    const int fd = sysposix::OpenTempBeside((root_ / "shot.VRW").string(), &dead, &error);
    // A short write counts as failed setup, since the parent needs a file that was really begun.
    if (fd < 0 || ::write(fd, "half", 4) != 4) ::_exit(1);
    std::ofstream(root_ / "dead-name.txt") << dead;
  });
  dead = Read(root_ / "dead-name.txt");
  // Removed so that the exact listings below contain only the writers' files.
  fs::remove(root_ / "dead-name.txt");
  ASSERT_TRUE(fs::exists(dead));

  std::string live;
  int16_t error = 1;
  const int fd = sysposix::OpenTempBeside((root_ / "settings.xml").string(), &live, &error);
  ASSERT_GE(fd, 0);
  int lock = -1;
  // Closes the descriptor used for writing and hands back another that keeps the lock, so the file
  // still counts as live before its commit.
  ASSERT_EQ(sysposix::CloseTempKeepingLock(fd, &lock), 0);
  ASSERT_GE(lock, 0);

  const std::string bytes = "the next shot";
  // The target differs from the dead writer's "shot.VRW": clearing goes by folder, not by target
  // name.
  ASSERT_EQ(sysposix::WriteWholeFile((root_ / "next.VRW").string(), bytes.data(), bytes.size()), 0);
  std::vector<std::string> names = Names(root_);
  std::sort(names.begin(), names.end());
  // The expected list needs no sorting, because the temporary name starts with a dot, which comes
  // before "n".
  EXPECT_EQ(names, (std::vector<std::string>{sysposix::NameOf(live), "next.VRW"}));
  // The commit comes before the lock is closed; in between, an unlocked temporary file could be
  // cleared by another writer.
  ASSERT_EQ(sysposix::CommitTempOver(live, (root_ / "settings.xml").string()), 0);
  ::close(lock);
  names = Names(root_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"next.VRW", "settings.xml"}));
}

// Work folders of processes that are gone are cleared; a live process's folder, a folder
// without its lock file and a link under such a name stay.
TEST_F(PosixFiles, OwnedFoldersOfDeadProcessesAreCleared) {
  const std::string parent = root_.string();
  LeaveBehindFromDeadProcess([&] {
    std::string path;
    int16_t error = 0;
    if (sysposix::MakeOwnedFolder(parent, "work-", &path, &error) < 0) ::_exit(1);
    // A nested file and a link to an outside folder make the clearing recurse, and show whether it
    // follows links.
    fs::create_directories(fs::path(path) / "VM");
    std::ofstream(fs::path(path) / "VM" / "page") << "page";
    fs::create_directory_symlink(root_ / "elsewhere", fs::path(path) / "link");
  });
  fs::create_directories(root_ / "elsewhere");
  Write(root_ / "elsewhere" / "keep.txt", "keep");
  Write(root_ / "cache-of-a-body.bin", "the application's own file");
  fs::create_directory(root_ / "work-NOLOCK");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "work-LINKED");

  std::string live;
  int16_t error = 1;
  const int liveLock = sysposix::MakeOwnedFolder(parent, "work-", &live, &error);
  ASSERT_GE(liveLock, 0);
  EXPECT_EQ(error, 0);
  struct stat st {};
  ASSERT_EQ(::stat(live.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The count of 1 also shows that making the live folder did not clear the dead one, unlike
  // opening a temporary file.
  EXPECT_EQ(sysposix::ClearDeadOwnedFolders(parent, "work-"), 1);
  std::vector<std::string> names = Names(root_);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"cache-of-a-body.bin", "elsewhere", sysposix::NameOf(live), "work-LINKED",
                                       "work-NOLOCK"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The dead folder held a link to "elsewhere"; the file there survives only if the link was
  // removed and not followed.
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "keep.txt"));

  ::close(liveLock);
  // The lock decides, not the process: this process still runs, yet its folder goes once the
  // descriptor is closed.
  EXPECT_EQ(sysposix::ClearDeadOwnedFolders(parent, "work-"), 1);
  EXPECT_FALSE(fs::exists(live));
}

TEST(PosixErrors, ResultCodesInWords) {
  EXPECT_EQ(sysposix::MacErrorText(sysposix::MacErrorFromErrno(ENOSPC)), "the disk is full");
  EXPECT_EQ(sysposix::MacErrorText(sysposix::MacErrorFromErrno(EACCES)), "permission refused");
  EXPECT_EQ(sysposix::MacErrorText(sysposix::MacErrorFromErrno(EISDIR)), "a folder is in the way");
  // A code without words of its own falls back to its number.
  EXPECT_EQ(sysposix::MacErrorText(-10601), "error -10601");
}

}  // namespace
