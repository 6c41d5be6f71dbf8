#include "VekEVelmorMessages.h"

#include "PosixStandIn.h"
#include "VekZFile.h"

std::string VekEVelmorErrnoCause(int error) { return sysposix::MacErrorText(sysposix::MacErrorFromErrno(error)); }

std::string VekEVelmorWriteCause(int16_t status) {
  const std::string text = sysposix::MacErrorText(status);
  if (text.compare(0, 6, "error ") != 0) return text;
  const int16_t platform = VekZFile::GetLastPlatformFailure();
  const std::string number = "(status " + std::to_string(status) + ")";
  if (platform != 0) return sysposix::MacErrorText(platform) + " " + number;
  if (status == -10601) return "a write to the file failed " + number;
  return "the writer failed " + number;
}
