// The causes the maker's tools put in their messages: a file result code in its own words, a
// library status with the cause of the thread's last failed file call beside it, and a bare
// status only where nothing names a cause.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "MacResultCodes.h"
#include "VekEVelmorMessages.h"
#include "VekZFile.h"
#include "VekZFileTesting.h"
#include "VekZStorage.h"

namespace {

// Leaves the thread's last failed file call at result: a temporary file whose close reports it.
void FailAFileCall(OSErr result) {
  char path[] = "/tmp/tavrin-velmor-messages-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    VekZStorageFile storage(VekZFileSpecify4html(tOSXFileSpec(static_cast<const char*>(path))));
    ASSERT_EQ(0, storage.Open(VekZFile::OPEN_PERM_READWRITE));
    vekzfiletesting::FailNextClose(result);
    storage.Close();
    vekzfiletesting::FailNextClose(noErr);
  }
  unlink(path);
  ASSERT_EQ(result, VekZFile::GetLastPlatformFailure());
}

TEST(VelmorMessages, CausesInWords) {
  const struct {
    int16_t status;
    OSErr failedCall;  // the thread's last failed file call before the message; noErr: none
    const char* fileResult;
    const char* write;
    const char* statusCause;
  } cases[] = {
      {-38, noErr, "a folder is in the way", "a folder is in the way", "a folder is in the way"},
      {-54, noErr, "permission refused", "permission refused", "permission refused"},
      // The status's own cause wins over an earlier failed call.
      {-38, dskFulErr, "a folder is in the way", "a folder is in the way", "a folder is in the way"},
      {-10601, noErr, "", "a write to the file failed (status -10601)", "status -10601"},
      {-10601, dskFulErr, "", "the disk is full (status -10601)", "the disk is full (status -10601)"},
      {-1, noErr, "", "the writer failed (status -1)", "status -1"},
      {-1, -54, "", "permission refused (status -1)", "permission refused (status -1)"},
      {-5, noErr, "", "the writer failed (status -5)", "status -5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " after " + std::to_string(c.failedCall));
    VekZFile::ClearLastPlatformFailure();
    if (c.failedCall != noErr) FailAFileCall(c.failedCall);
    EXPECT_EQ(c.fileResult, VekEVelmorFileResultCause(c.status));
    EXPECT_EQ(c.write, VekEVelmorWriteCause(c.status));
    EXPECT_EQ(c.statusCause, VekEVelmorStatusCause(c.status));
  }
  VekZFile::ClearLastPlatformFailure();
  EXPECT_EQ("", VekEVelmorFileResultCause(0));
}

}  // namespace
