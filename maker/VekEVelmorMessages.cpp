/*
 * Words a status by trying its own text first, then the last platform failure, then the bare
 * number; the folder check yields a code instead.
 */
#include "VekEVelmorMessages.h"

#include <sys/stat.h>

#include <cerrno>

#include "PosixStandIn.h"
#include "VekYPathSpec.h"
#include "VekZFile.h"

std::string VekEVelmorErrnoCause(int error) { return sysposix::MacErrorText(sysposix::MacErrorFromErrno(error)); }

std::string VekEVelmorFileResultCause(int16_t status) {
  if (status == 0) return std::string();
  const std::string text = sysposix::MacErrorText(status);
  // Text starting with "error " counts as no cause, so callers need only test for empty.
  return text.compare(0, 6, "error ") != 0 ? text : std::string();
}

std::string VekEVelmorStatusCause(int16_t status) {
  const std::string text = VekEVelmorFileResultCause(status);
  if (!text.empty()) return text;
  const int16_t platform = VekZFile::GetLastPlatformFailure();
  const std::string number = "status " + std::to_string(status);
  if (platform != 0) return sysposix::MacErrorText(platform) + " (" + number + ")";
  return number;
}

std::string VekEVelmorWriteCause(int16_t status) {
  // Delegates only when a cause or platform failure exists, so the bare-number ending of
  // VekEVelmorStatusCause is not reached from here.
  if (!VekEVelmorFileResultCause(status).empty() || VekZFile::GetLastPlatformFailure() != 0)
    return VekEVelmorStatusCause(status);
  const std::string number = "(status " + std::to_string(status) + ")";
  if (status == -10601) return "a write to the file failed " + number;
  return "the writer failed " + number;
}

int16_t VekEVelmorOutputFolderStatus(VekYPathSpecA* output) {
  if (output == nullptr) return 0;
  const std::string path = output->GetOSXFSObject().GetFullPathUTF8String();
  struct stat existing;
  // stat follows links, so a link to a folder counts as a folder; a path it cannot examine gives
  // 0.
  if (path.empty() || stat(path.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode)) return 0;
  return sysposix::MacErrorFromErrno(EISDIR);
}
