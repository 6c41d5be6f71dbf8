/*
 * Implements a page file on positioned system calls, so a transfer names its own offset and the
 * descriptor's file position plays no part. The inner file class loops until a transfer is
 * complete and turns errno into file-layer statuses; the outer class owns one such object, and its
 * pointer being null is what "closed" means. Size and position are tracked here beside the file
 * and move only after a call has succeeded. Create or Open must come before any transfer, and
 * Create sets the first length through Expand.
 */
#include "VekZMemVirtualFileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "VekYMacTypes.h"
#include "VekZStatus.h"

namespace {

// The file-layer status of a failed system call.
int16_t StatusFromErrno(int error, int16_t otherCode) {
  // Only the four errors named here get a status of their own; the rest take the caller's code,
  // which tells what kind of operation failed.
  switch (VekYMacErrorFromErrno(error)) {
    case dskFulErr: return VEKZ_ERR_FILE_DISK_FULL;
    case fnfErr: return VEKZ_ERR_FILE_NOT_FOUND;
    case wPrErr: return VEKZ_ERR_FILE_WRITE_PROTECTED;
    case fLckdErr: return VEKZ_ERR_FILE_LOCKED;
    default: return otherCode;
  }
}

}  // namespace

// The file layer's file with transfers and lengths at 64-bit offsets.
class VekZMemVirtualFile : public VekZFile {
 public:
  using VekZFile::VekZFile;

  int16_t ReadAt(void* buffer, uint32_t count, uint64_t offset) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
      ssize_t n = pread(m_ForkRef, p, count, static_cast<off_t>(offset));
      // The signal came before any byte was moved, so the same request is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return StatusFromErrno(errno, VEKZ_ERR_FILE_READ);
      // Zero bytes with count still above 0 means end of file; bytes read by earlier rounds stay
      // in the buffer.
      if (n == 0) return VEKZ_ERR_FILE_EOF;
      p += n;
      count -= static_cast<uint32_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return 0;
  }
  int16_t WriteAt(const void* buffer, uint32_t count, uint64_t offset) {
    auto* p = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
      ssize_t n = pwrite(m_ForkRef, p, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 sets no errno and would repeat without end, so it counts as a plain write
      // error.
      if (n <= 0) return n < 0 ? StatusFromErrno(errno, VEKZ_ERR_FILE_WRITE) : int16_t{VEKZ_ERR_FILE_WRITE};
      p += n;
      count -= static_cast<uint32_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return 0;
  }
  // Writes count buffers of size bytes each from the offset with gathered writes; *whole is
  // the number of buffers, from the first, that reached the file whole.
  int16_t WriteGatherAt(const void* const* buffers, uint32_t count, uint32_t size, uint64_t offset, uint32_t* whole) {
    *whole = 0;
    // Past this point size is non-zero, which the division by size below depends on.
    if (count == 0 || size == 0) {
      *whole = count;
      return 0;
    }
    const uint64_t total = uint64_t{count} * size;  // below 2^64
    // The first test keeps the subtraction in the second from wrapping, and the subtraction avoids
    // an offset + total that could itself wrap.
    if (total > static_cast<uint64_t>(INT64_MAX) || offset > static_cast<uint64_t>(INT64_MAX) - total) {
      return VEKZ_ERR_FILE_WRITE;
    }
    constexpr uint32_t kVectors = 64;
    iovec vectors[kVectors];
    uint32_t next = 0;       // the first buffer not yet written whole
    uint32_t nextDone = 0;   // bytes of that buffer already written
    while (next < count) {
      uint32_t n = 0;
      for (uint32_t b = next; b < count && n < kVectors; ++b, ++n) {
        // Only the first vector of a round can start inside a buffer, where the last short write
        // stopped.
        const uint32_t skip = b == next ? nextDone : 0;
        vectors[n].iov_base = const_cast<unsigned char*>(static_cast<const unsigned char*>(buffers[b]) + skip);
        vectors[n].iov_len = size - skip;
      }
      const uint64_t at = offset + uint64_t{next} * size + nextDone;
      ssize_t written = pwritev(m_ForkRef, vectors, static_cast<int>(n), static_cast<off_t>(at));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        return written < 0 ? StatusFromErrno(errno, VEKZ_ERR_FILE_WRITE) : int16_t{VEKZ_ERR_FILE_WRITE};
      }
      // Counting from the start of buffer next lets one division find the new place. With size
      // 4096, nextDone 1000 and 8000 bytes written, bytes is 9000: next advances by 2 and nextDone
      // becomes 808.
      uint64_t bytes = static_cast<uint64_t>(written) + nextDone;
      next += static_cast<uint32_t>(bytes / size);
      nextDone = static_cast<uint32_t>(bytes % size);
      *whole = next;
    }
    return 0;
  }
  int16_t SetLength64(uint64_t length) {
    // off_t is signed, so a greater length would turn negative in the cast.
    if (length > static_cast<uint64_t>(INT64_MAX)) return VEKZ_ERR_FILE_LENGTH;
    return ftruncate(m_ForkRef, static_cast<off_t>(length)) == 0 ? 0 : StatusFromErrno(errno, VEKZ_ERR_FILE_LENGTH);
  }
  int16_t GetLength64(uint64_t* length) {
    struct stat st;
    if (fstat(m_ForkRef, &st) != 0) return StatusFromErrno(errno, VEKZ_ERR_FILE_LENGTH);
    *length = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  int16_t SyncData() {
    // fdatasync also brings out the metadata needed to read the data back, such as a changed
    // length, but may leave out timestamps.
    return fdatasync(m_ForkRef) == 0 ? 0 : StatusFromErrno(errno, VEKZ_ERR_FILE_WRITE);
  }
};

VekZMemVirtualFileIO::~VekZMemVirtualFileIO() { Close(); }

int16_t VekZMemVirtualFileIO::Create(const VekZFileSpecify& spec, uint64_t size) {
  if (m_pFile) return VEKZ_ERR_PAGE_FILE_OPEN;
  if ((size >> 32) != 0) return VEKZ_ERR_PAGE_FILE_TOO_LARGE;
  auto* file = new (std::nothrow) VekZMemVirtualFile(spec);
  if (!file) return VEKZ_ERR_NO_MEMORY;
  int16_t status = file->Create(VekZFile::OPEN_PERM_READWRITE);
  if (status != 0) {
    delete file;
    return status == VEKZ_ERR_FILE_EXISTS ? int16_t{VEKZ_ERR_PAGE_FILE_EXISTS} : status;
  }
  m_pFile = file;
  m_Spec = spec;
  // Expand compares with m_Size, so the size left by an earlier file must be cleared first;
  // otherwise an equal size would return 0 without setting the new file's length.
  m_Size = 0;
  m_Position = 0;
  status = Expand(size);
  if (status != 0) {
    delete m_pFile;  // closes it
    m_pFile = nullptr;
  }
  return status;
}

int16_t VekZMemVirtualFileIO::Open(const VekZFileSpecify& spec, uint64_t expectedSize) {
  if (m_pFile) return VEKZ_ERR_PAGE_FILE_OPEN;
  auto* file = new (std::nothrow) VekZMemVirtualFile(spec);
  if (!file) return VEKZ_ERR_NO_MEMORY;
  if (!file->IsExist()) {
    delete file;
    return VEKZ_ERR_PAGE_FILE_MISSING;
  }
  int16_t status = file->Open(VekZFile::OPEN_PERM_READWRITE);
  uint64_t length = 0;
  if (status == 0) status = file->GetLength64(&length);
  // All 64 bits: a page file past 4 GiB must not pass for one 4 GiB shorter.
  if (status == 0 && expectedSize != kAnySize && expectedSize != length) status = VEKZ_ERR_PAGE_FILE_LENGTH;
  // The members are assigned only below this check, so a failed open leaves the recorded file and
  // size as they were.
  if (status != 0) {
    delete file;
    return status;
  }
  m_pFile = file;
  m_Spec = spec;
  m_Size = length;
  m_Position = 0;
  return 0;
}

int16_t VekZMemVirtualFileIO::Delete(const VekZFileSpecify& spec) {
  VekZFile file(spec);
  return file.Delete();
}

int16_t VekZMemVirtualFileIO::CopyToFile(const VekZFileSpecify& spec) {
  if (!m_pFile) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  auto* buffer = new (std::nothrow) unsigned char[kCopyChunk];
  if (!buffer) return VEKZ_ERR_NO_MEMORY;
  VekZMemVirtualFileIO destination;
  // The result is ignored because there may be nothing to delete; a file that remains makes Create
  // fail.
  destination.Delete(spec);
  int16_t status = destination.Create(spec, m_Size);
  if (status == 0) {
    for (uint64_t at = 0; at < m_Size && status == 0; at += kCopyChunk) {
      // The last chunk may be short: 40000 bytes go as 16384, 16384 and 7232.
      const uint32_t n = static_cast<uint32_t>(m_Size - at < kCopyChunk ? m_Size - at : kCopyChunk);
      status = Read(buffer, n, at);
      if (status == 0) status = destination.Write(buffer, n, at);
    }
    // Closed explicitly because the destructor would drop an error from closing.
    const int16_t closed = destination.Close();
    if (status == 0) status = closed;
  }
  delete[] buffer;
  if (status != 0) destination.Delete(spec);
  return status;
}

int16_t VekZMemVirtualFileIO::Close() {
  if (!m_pFile) return VEKZ_ERR_PAGE_FILE_NOT_OPEN_CLOSE;
  // The object counts as closed even when this fails; m_Spec is kept, and Refresh relies on both.
  int16_t status = m_pFile->Close();
  delete m_pFile;
  m_pFile = nullptr;
  return status;
}

int16_t VekZMemVirtualFileIO::Read(void* buffer, uint32_t byteCount, uint64_t offset) {
  if (!m_pFile) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  if (offset == kCurrentPosition) offset = m_Position;
  int16_t status = m_pFile->ReadAt(buffer, byteCount, offset);
  // A failed read leaves the position alone, so a sequential caller can repeat it from the same
  // place.
  if (status == 0) m_Position = offset + byteCount;
  return status;
}

int16_t VekZMemVirtualFileIO::Write(const void* buffer, uint32_t byteCount, uint64_t offset) {
  if (!m_pFile) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  if (offset == kCurrentPosition) offset = m_Position;
  int16_t status = m_pFile->WriteAt(buffer, byteCount, offset);
  if (status != 0) return status;
  m_Position = offset + byteCount;
  // A write inside the file leaves the size alone; one that ends beyond it has lengthened the
  // file.
  if (m_Position > m_Size) m_Size = m_Position;
  return 0;
}

int16_t VekZMemVirtualFileIO::WriteGather(const void* const* buffers, uint32_t count, uint32_t byteCount,
                                          uint64_t offset, uint32_t* buffersWritten) {
  *buffersWritten = 0;
  if (!m_pFile) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  if (offset == kCurrentPosition) offset = m_Position;
  uint32_t whole = 0;
  const int16_t status = m_pFile->WriteGatherAt(buffers, count, byteCount, offset, &whole);
  *buffersWritten = whole;
  if (status != 0) return status;
  m_Position = offset + uint64_t{count} * byteCount;
  if (m_Position > m_Size) m_Size = m_Position;
  return 0;
}

int16_t VekZMemVirtualFileIO::Flush() {
  if (!m_pFile) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  return m_pFile->SyncData();
}

int16_t VekZMemVirtualFileIO::Expand(uint64_t size) {
  if (!m_pFile) return VEKZ_ERR_PAGE_FILE_NOT_OPEN;
  // Create with a size of 0 ends here, without a system call.
  if (size == m_Size) return 0;
  if (size < m_Size) return VEKZ_ERR_PAGE_FILE_SHRINK;
  int16_t status = m_pFile->SetLength64(size);
  if (status == 0) m_Size = size;
  return status;
}

int16_t VekZMemVirtualFileIO::Refresh() {
  // Open assigns its argument to m_Spec, so it is given a copy rather than the member itself.
  const VekZFileSpecify spec = m_Spec;
  int16_t closed = Close();
  int16_t opened = Open(spec, kAnySize);
  return closed != 0 ? closed : opened;
}
