/*
 * Reads a whole knowledge file into a fresh buffer and swaps it in only after every byte has
 * arrived.
 */
#include "VekZBV2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "PosixStandIn.h"

int16_t VekZBV2::ReadKnoledge(const char* path) {
  if (!path || !*path) return -1;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  // The errno value is translated at once, before another call can change it.
  if (fd < 0) return sysposix::MacErrorFromErrno(errno);
  struct stat st;
  int16_t status = 0;
  VekZBuffer<unsigned char> fresh;
  if (fstat(fd, &st) != 0) {
    status = sysposix::MacErrorFromErrno(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > 0x7fffffff) {
    status = -39;  // end of file: nothing (or no regular file) to learn from
  } else if (!fresh.Alloc(static_cast<int32_t>(st.st_size))) {
    status = -108;
  } else {
    size_t done = 0;
    const size_t want = static_cast<size_t>(st.st_size);
    while (done < want) {
      const ssize_t n = read(fd, fresh.GetPtr() + done, want - done);
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 means the file ended before the size fstat reported; the short count then
      // becomes -39 below.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done != want) status = -39;
  }
  close(fd);
  if (status == 0) m_Knoledge.Adopt(fresh);
  return status;
}
