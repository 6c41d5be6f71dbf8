/*
 * Turns file calls on a specification into platform calls and folds each failure into a library
 * status. A specification keeps a path text and a platform reference side by side, and the file
 * object opens, deletes and renames through the reference. Once OpenFork has stored the
 * descriptor, transfers, moves and length changes go straight to the POSIX calls on it, and Close
 * drops it again. The storage class sits on top: it calls the file operations, converts their
 * statuses a second time and keeps its own copy of the position. Besides the objects, two
 * per-thread values are shared: the last platform failure and a close result planted for tests.
 */
#include "VekZFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "VekZFileTesting.h"
#include "VekZStatus.h"

namespace {
// The library's own image and layer file extensions, without the dot.
const char* const kVekImageExt[] = {"daf", "vlf", "vtf", "vbf", "vif", "dci", "dlf", "dhf", "vhf", "vmf", "dgf"};
// GetVEKImageExt hands this number out with the table, so it must change whenever an entry is
// added or removed; IsVEKImageExt walks the table itself.
constexpr int32_t kVekImageExtCount = 11;

// The platform result of this thread's last failed file call (VekZFile::GetLastPlatformFailure).
thread_local OSErr t_LastPlatformFailure = noErr;
// The result the next Close of this thread reports (vekzfiletesting::FailNextClose).
thread_local OSErr t_NextCloseFailure = noErr;

// The file status of a platform result; results outside the table give otherCode. A failure
// is kept as the thread's last one.
int16_t FileStatus(OSErr result, int16_t otherCode = VEKZ_ERR_FAILED) {
  // Success leaves the kept value alone, so an earlier failure stays readable until
  // ClearLastPlatformFailure.
  if (result != noErr) t_LastPlatformFailure = result;
  switch (result) {
    case noErr: return 0;
    case -49: return VEKZ_ERR_FILE_WRITE_BUSY;
    case dupFNErr: return VEKZ_ERR_FILE_EXISTS;
    case fLckdErr: return VEKZ_ERR_FILE_LOCKED;
    case wPrErr: return VEKZ_ERR_FILE_WRITE_PROTECTED;
    case fnfErr: return VEKZ_ERR_FILE_NOT_FOUND;
    case tmfoErr: return VEKZ_ERR_FILE_TOO_MANY;
    case eofErr: return VEKZ_ERR_FILE_EOF;
    case fnOpnErr: return VEKZ_ERR_FILE_PLATFORM_NOT_OPEN;
    case bdNamErr: return VEKZ_ERR_FILE_BAD_NAME;
    case nsvErr: return VEKZ_ERR_FILE_NO_VOLUME;
    case dskFulErr: return VEKZ_ERR_FILE_DISK_FULL;
    default: return otherCode;
  }
}

// Goes through the platform code so that POSIX failures share the one table and are also kept as
// the thread's last failure.
int16_t FileStatusFromErrno(int error, int16_t otherCode) { return FileStatus(VekYMacErrorFromErrno(error), otherCode); }

// Splits at the last slash: "a/b.txt" gives "a" and "b.txt", "b.txt" gives ".", "/b.txt" gives
// "/". A path ending in a slash gives an empty name, which SetFullPathName turns down.
std::string ParentOf(const std::string& path, std::string* name) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *name = path;
    return ".";
  }
  *name = path.substr(slash + 1);
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The index of the name's last dot that starts an extension, or -1.
int32_t ExtensionDot(const VekZString& name) {
  // Position 0 does not count, so ".profile" has no extension, while "a.tar.gz" gives 5 and
  // therefore ".gz".
  int32_t dot = name.ReverseFind('.');
  return dot > 0 ? dot : -1;
}
}  // namespace

// ---- specification ----

void VekZFileSpecify::SetMacFileSpec(const tOSXFileSpec& spec) {
  m_Spec = spec;
  m_Path = m_Spec.GetFullPathUTF8String().c_str();
}

void VekZFileSpecify::SetFullPathName(const char* path) {
  // The text is stored before the reference is tried, so it survives even when the reference ends
  // up empty.
  m_Path = path;
  if (!path || !*path) {
    m_Spec.Clear();
    return;
  }
  if (m_Spec.InitializeWithUTF8String(path)) return;
  // Not there yet: its folder and its name.
  std::string name;
  FSRef parent;
  // The order matters: ParentOf fills name while the first operand is evaluated, and only then is
  // name tested.
  if (vekyplatform::MakeFSRef(ParentOf(path, &name), &parent) && !name.empty()) {
    m_Spec.InitializeWithFSRefAndUTF8Name(parent, name.c_str());
  } else {
    // With an empty reference GetName falls back to the text and Create answers
    // VEKZ_ERR_FILE_NOT_FOUND.
    m_Spec.Clear();
  }
}

void VekZFileSpecify::SetName(const char* name) {
  m_Spec.SetFileNameUTF8String(name ? name : "");
  m_Path = m_Spec.GetFullPathUTF8String().c_str();
}

VekZString VekZFileSpecify::GetName() const {
  if (!m_Spec.IsEmpty()) return VekZString(m_Spec.GetFileNameUTF8String().c_str());
  std::string name;
  ParentOf(std::string(m_Path), &name);
  return VekZString(name.c_str());
}

VekZString VekZFileSpecify::GetExtension() const {
  VekZString name = GetName();
  int32_t dot = ExtensionDot(name);
  return dot < 0 ? VekZString() : name.Mid(dot);
}

VekZString VekZFileSpecify::GetNameWithoutExtension() const {
  VekZString name = GetName();
  int32_t dot = ExtensionDot(name);
  return dot < 0 ? name : name.Left(dot);
}

// ---- file ----

VekZFile::VekZFile(const VekZFileSpecify& spec) : m_Spec(spec) { InitializeInternal(); }

VekZFile::~VekZFile() {
  // The status of this close is lost; an owner that needs to know whether closing worked calls
  // Close first.
  if (IsOpen()) Close();
}

bool VekZFile::IsExist() const { return m_Spec.GetMacFileSpec().IsExistFileOrDirectory(); }

int16_t VekZFile::Create(EOpenPerm access) {
  if (IsExist()) return VEKZ_ERR_FILE_EXISTS;
  const tOSXFileSpec& spec = m_Spec.GetMacFileSpec();
  if (spec.IsEmpty()) return VEKZ_ERR_FILE_NOT_FOUND;
  int16_t status = FileStatus(spec.CreateFile());
  if (status != 0) return status;
  // The new file stays on disk when the open fails. The exact cause is folded into VEKZ_ERR_FAILED
  // here, but a platform failure can still be read with GetLastPlatformFailure.
  return Open(access) == 0 ? 0 : VEKZ_ERR_FAILED;
}

int16_t VekZFile::CreateOpen(EOpenPerm access) {
  // Any failure of Create leads to Open, not just an existing file, and the caller then sees
  // Open's status. With OPEN_PERM_WRITE an existing file is emptied on this way.
  int16_t status = Create(access);
  return status == 0 ? 0 : Open(access);
}

int16_t VekZFile::OpenFork(EOpenPerm access) {
  int8_t permission;
  switch (access) {
    case OPEN_PERM_READ: permission = tOSXFileSpec::fsRdPerm; break;
    case OPEN_PERM_READWRITE: permission = tOSXFileSpec::fsRdWrPerm; break;
    case OPEN_PERM_WRITE: permission = tOSXFileSpec::fsWrPerm; break;
    default: permission = tOSXFileSpec::fsCurPerm; break;
  }
  int16_t fork = -1;
  int16_t status = FileStatus(m_Spec.GetMacFileSpec().OpenFork(permission, &fork));
  if (status != 0) return status;
  // Both fields are set only after success, because IsOpen judges by m_Access: a failed open
  // leaves the object closed.
  m_ForkRef = fork;
  m_Access = access;
  return 0;
}

int16_t VekZFile::Open(EOpenPerm access) {
  if (IsOpen()) return VEKZ_ERR_FILE_IS_OPEN;
  if (access == OPEN_PERM_NONE) return 0;
  if (access == OPEN_PERM_WRITE) {
    const tOSXFileSpec& spec = m_Spec.GetMacFileSpec();
    // The results of these two calls are not looked at; the status comes from OpenFork alone.
    spec.DeleteFile();
    spec.CreateFile();
  }
  return OpenFork(access);
}

int16_t VekZFile::GetLastPlatformFailure() { return t_LastPlatformFailure; }

void VekZFile::ClearLastPlatformFailure() { t_LastPlatformFailure = noErr; }

namespace vekzfiletesting {
void FailNextClose(OSErr result) { t_NextCloseFailure = result; }
}  // namespace vekzfiletesting

int16_t VekZFile::Close() {
  if (!IsOpen()) return VEKZ_ERR_FILE_NOT_OPEN;
  OSErr result = tOSXFileSpec::CloseFork(m_ForkRef);
  // A planted result replaces only a successful close, and the fork has really been closed by
  // then. It serves one Close, while a Close on an object that is not open returns earlier and
  // leaves it waiting.
  if (result == noErr && t_NextCloseFailure != noErr) result = t_NextCloseFailure;
  t_NextCloseFailure = noErr;
  // The object counts as closed even when the platform reported a failure, so neither the
  // destructor nor a second Close touches the descriptor again.
  m_ForkRef = -1;
  m_Access = OPEN_PERM_NONE;
  return FileStatus(result);
}

int16_t VekZFile::Delete() {
  if (IsOpen()) return VEKZ_ERR_FILE_IS_OPEN;
  return FileStatus(m_Spec.GetMacFileSpec().DeleteFile());
}

int16_t VekZFile::Flush() {
  if (!IsOpen()) return VEKZ_ERR_FILE_NOT_OPEN;
  return fsync(m_ForkRef) == 0 ? 0 : FileStatusFromErrno(errno, VEKZ_ERR_FILE_WRITE);
}

int16_t VekZFile::Write(const void* data, int32_t count, int32_t* written) {
  if (written) *written = 0;
  if (!IsOpen()) return VEKZ_ERR_FILE_NOT_OPEN;
  if (count < 0) return VEKZ_ERR_FILE_WRITE;
  const char* p = static_cast<const char*>(data);
  int32_t done = 0;
  int16_t status = 0;
  while (done < count) {
    // The system may take fewer bytes than asked: of 10 bytes a first call may write 6, and the
    // next one then offers the 4 at p + 6.
    ssize_t n = ::write(m_ForkRef, p + done, static_cast<size_t>(count - done));
    // A signal interrupted the call before anything was transferred; the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = FileStatusFromErrno(errno, VEKZ_ERR_FILE_WRITE);
      break;
    }
    // Without this exit a call that writes nothing and reports no error would repeat forever.
    if (n == 0) {
      status = VEKZ_ERR_FILE_WRITE;
      break;
    }
    done += static_cast<int32_t>(n);
  }
  if (written) *written = done;
  return status;
}

int16_t VekZFile::Read(void* buffer, int32_t count, int32_t* read) {
  if (read) *read = 0;
  if (!IsOpen()) return VEKZ_ERR_FILE_NOT_OPEN;
  if (count < 0) return VEKZ_ERR_FILE_READ;
  char* p = static_cast<char*>(buffer);
  int32_t done = 0;
  int16_t status = 0;
  while (done < count) {
    ssize_t n = ::read(m_ForkRef, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = FileStatusFromErrno(errno, VEKZ_ERR_FILE_READ);
      break;
    }
    // Zero bytes mean the end of the file. Asking for 100 bytes with 60 left gives
    // VEKZ_ERR_FILE_EOF and 60 in *read; asking for exactly 60 gives 0, since the loop ends before
    // it meets the end.
    if (n == 0) {
      status = VEKZ_ERR_FILE_EOF;
      break;
    }
    done += static_cast<int32_t>(n);
  }
  if (read) *read = done;
  return status;
}

int16_t VekZFile::SetPosition(int32_t offset, ESeekFrom from) {
  if (!IsOpen()) return VEKZ_ERR_FILE_NOT_OPEN;
  int whence;
  switch (from) {
    case SEEK_FROM_BEGIN: whence = SEEK_SET; break;
    case SEEK_FROM_END: whence = SEEK_END; break;
    case SEEK_FROM_CURRENT: whence = SEEK_CUR; break;
    // An unknown origin moves nothing and still counts as success.
    default: return 0;
  }
  // A move from the beginning cannot pass what the library addresses (the offset is 32-bit):
  // only the relative moves need the position to go back to.
  const off_t before = whence == SEEK_SET ? -1 : lseek(m_ForkRef, 0, SEEK_CUR);
  off_t target = lseek(m_ForkRef, offset, whence);
  if (target < 0) return FileStatusFromErrno(errno, VEKZ_ERR_FILE_POSITION);
  // The descriptor has already moved here, hence the way back: from 2,147,483,600 a relative move
  // of 100 lands on 2,147,483,700, above the limit of 2,147,483,647.
  if (target > INT32_MAX) {
    // Positions past what the library can address are refused; stay where we were.
    if (before >= 0) lseek(m_ForkRef, before, SEEK_SET);
    return VEKZ_ERR_FILE_POSITION;
  }
  return 0;
}

int16_t VekZFile::GetPosition(int32_t* position) const {
  *position = -1;
  if (!IsOpen()) return VEKZ_ERR_FILE_NOT_OPEN;
  off_t at = lseek(m_ForkRef, 0, SEEK_CUR);
  if (at < 0) return FileStatusFromErrno(errno, VEKZ_ERR_FILE_POSITION);
  if (at > INT32_MAX) return VEKZ_ERR_FILE_POSITION;
  *position = static_cast<int32_t>(at);
  return 0;
}

int16_t VekZFile::SetLength(int32_t length) {
  if (!IsOpen()) return VEKZ_ERR_FILE_NOT_OPEN;
  if (length < 0) return VEKZ_ERR_FILE_LENGTH;
  // Growing fills the new part with zero bytes. The position does not move, so after shortening it
  // can lie past the end.
  return ftruncate(m_ForkRef, length) == 0 ? 0 : FileStatusFromErrno(errno, VEKZ_ERR_FILE_LENGTH);
}

int16_t VekZFile::GetLength(int32_t* length) const {
  *length = -1;
  uint64_t size = 0;
  // An open file is measured through its descriptor, a closed one through its reference.
  if (IsOpen()) {
    struct stat st;
    if (fstat(m_ForkRef, &st) != 0) return FileStatusFromErrno(errno, VEKZ_ERR_FILE_LENGTH);
    size = static_cast<uint64_t>(st.st_size);
  } else {
    if (!IsExist()) return VEKZ_ERR_FILE_NOT_FOUND;
    int16_t status = FileStatus(m_Spec.GetMacFileSpec().GetLogicalFileLength(&size), VEKZ_ERR_FILE_LENGTH);
    if (status != 0) return status;
  }
  *length = size > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(size);
  return 0;
}

int16_t VekZFile::Rename(const VekZFile& other) {
  tOSXFileSpec spec = m_Spec.GetMacFileSpec();
  VekZString name = other.m_Spec.GetName();
  return FileStatus(spec.RenameFileUTF8String(name));
}

int16_t VekZFile::Refresh() {
  if (!IsOpen()) return VEKZ_ERR_FILE_NOT_OPEN;
  // Close resets m_Access, so the access and position have to be taken before it. A failure from
  // the close onwards can leave the object closed.
  const EOpenPerm access = m_Access;
  int32_t position = 0;
  int16_t status = GetPosition(&position);
  if (status != 0) return status;
  if ((status = Close()) != 0) return status;
  // Straight to the fork: reopening for writing must not empty the file.
  if ((status = OpenFork(access)) != 0) return status;
  return SetPosition(position, SEEK_FROM_BEGIN);
}

uint8_t VekZFile::IsVEKImageExt(const char* ext) {
  if (!ext) return 0;
  if (*ext == '.') ++ext;
  for (const char* known : kVekImageExt) {
    if (strcasecmp(ext, known) == 0) return 1;
  }
  return 0;
}

const char* const* VekZFile::GetVEKImageExt(int32_t* count) {
  if (count) *count = kVekImageExtCount;
  return kVekImageExt;
}

void VekZFile::FoldCacheManKey(VekZCacheManKey* key, const char* path) {
  // The cast fixes the sign of bytes above 127 on platforms where plain char is unsigned: byte
  // 0xC3 folds as -61 everywhere, so equal paths give equal keys. A null or empty path leaves the
  // key as it was.
  for (const char* p = path; p && *p; ++p) key->SetINT32(static_cast<signed char>(*p));
}

int16_t VekZFile::CreateCacheManKey(VekZCacheManKey* key) const {
  // The key follows the text, not the file: "a/b" and "./a/b" are folded as different sequences.
  FoldCacheManKey(key, m_Spec.GetFullPathName());
  return 0;
}

// ---- file storage ----

VekZStorageFile::VekZStorageFile(const VekZFileSpecify4html& spec) : VekZFile4html(spec) {
  // The base classes are built first, so the specification is already in place. The key is
  // computed once and not refreshed later.
  if (CreateCacheManKey(&m_Key) != 0) m_Key = VekZCacheManKey();
}

int16_t VekZStorageFile::ConvertErrorNumber(int16_t fileStatus) {
  switch (fileStatus) {
    case 0: return 0;
    case VEKZ_ERR_FILE_EOF: return VEKZ_ERR_STORAGE_EOD;
    case VEKZ_ERR_FILE_WRITE: return VEKZ_ERR_STORAGE_WRITE;
    case VEKZ_ERR_FILE_READ: return VEKZ_ERR_STORAGE_READ;
    case VEKZ_ERR_FILE_POSITION: return VEKZ_ERR_STORAGE_SEEK;
    case VEKZ_ERR_FILE_LENGTH: return VEKZ_ERR_STORAGE_MEMORY;
    default: return VEKZ_ERR_FAILED;
  }
}

int16_t VekZStorageFile::ConvertFailure(int16_t fileStatus, int16_t operationCode) {
  // Tested first because the table makes this status VEKZ_ERR_FAILED, which the last line would
  // replace with the operation's code. A full disk does take that route: it is not in the table,
  // so a write reports VEKZ_ERR_STORAGE_WRITE.
  if (fileStatus == VEKZ_ERR_FILE_NOT_OPEN) return VEKZ_ERR_FAILED;
  int16_t status = ConvertErrorNumber(fileStatus);
  return status == VEKZ_ERR_FAILED ? operationCode : status;
}

void VekZStorageFile::ReadBackMarker() {
  int32_t position;
  GetPosition(&position);  // -1 when that fails too
  m_FileMarker = position;
}

int16_t VekZStorageFile::SetMarker(int32_t offset, EStorageFrom from) {
  // Relies on m_FileMarker matching the real position. The file interface's own SetPosition, Read
  // and Write forms do not update it, so moves belong to the storage forms. Since no call is made,
  // this returns 0 for a closed file too.
  if ((from == STORAGE_FROM_BEGIN && offset == m_FileMarker) || (from == STORAGE_FROM_CURRENT && offset == 0)) return 0;
  ESeekFrom seek;
  switch (from) {
    case STORAGE_FROM_END: seek = SEEK_FROM_END; break;
    case STORAGE_FROM_CURRENT: seek = SEEK_FROM_CURRENT; break;
    default: seek = SEEK_FROM_BEGIN; break;
  }
  int16_t status = SetPosition(offset, seek);
  if (status != 0) {
    ReadBackMarker();
    return ConvertFailure(status, VEKZ_ERR_STORAGE_SEEK);
  }
  // Unknown origins were sought from the beginning by the switch above, so they must set the
  // marker in the same way.
  if (from == STORAGE_FROM_BEGIN || (from != STORAGE_FROM_END && from != STORAGE_FROM_CURRENT)) {
    m_FileMarker = offset;
  } else if (from == STORAGE_FROM_CURRENT && m_FileMarker >= 0) {
    // Marker 100 moved by 20 becomes 120 without asking the platform. The sum fits, since
    // SetPosition refuses targets above INT32_MAX.
    m_FileMarker += offset;
  } else {
    // A move from the end, or one from an unknown marker (-1), gives no position to compute from,
    // so the file is asked.
    ReadBackMarker();
  }
  return 0;
}

int16_t VekZStorageFile::SetLength(int32_t length) {
  int16_t status = VekZFile::SetLength(length);
  int32_t position;
  // Runs after a failure as well; when the position cannot be had, the marker keeps its value.
  if (GetPosition(&position) == 0) m_FileMarker = position;
  return status == 0 ? 0 : ConvertFailure(status, VEKZ_ERR_STORAGE_MEMORY);
}

int32_t VekZStorageFile::GetLength() const {
  int32_t length;
  return VekZFile::GetLength(&length) == 0 ? length : 0;
}

int16_t VekZStorageFile::Write(const void* data, int32_t* count) {
  int32_t written = 0;
  // *count is the request on entry and the bytes really written on return, also after a failure.
  int16_t status = VekZFile::Write(data, *count, &written);
  if (status == 0) {
    m_FileMarker += written;
    *count = written;
    return 0;
  }
  *count = written;
  ReadBackMarker();
  return ConvertFailure(status, VEKZ_ERR_STORAGE_WRITE);
}

int16_t VekZStorageFile::Read(void* buffer, int32_t* count) {
  int32_t got = 0;
  int16_t status = VekZFile::Read(buffer, *count, &got);
  *count = got;
  // A short read at the end still delivered exactly got bytes, so the marker can advance by them;
  // after other failures the position is asked for instead.
  if (status == 0 || status == VEKZ_ERR_FILE_EOF) {
    m_FileMarker += got;
    return status == 0 ? 0 : VEKZ_ERR_STORAGE_EOD;
  }
  ReadBackMarker();
  return ConvertFailure(status, VEKZ_ERR_STORAGE_READ);
}

int16_t VekZStorageFile::GetItsFileLocation(VekZFileSpecify4html* out) {
  if (!out) return -1;
  // Only the base part is assigned, which is everything, since the derived specification adds no
  // fields.
  static_cast<VekZFileSpecify&>(*out) = m_Spec;
  return 0;
}

int16_t VekZStorageFile::GetCacheManKey(VekZCacheManKey* key) {
  // A zero key stands for no key and is refused, leaving *key untouched.
  if (!key || m_Key.IsZero()) return -1;
  *key = m_Key;
  return 0;
}
