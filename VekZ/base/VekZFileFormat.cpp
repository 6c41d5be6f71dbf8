/*
 * Writes and reads a chain of sessions behind a fixed file header, keeping the format logic apart
 * from where the bytes live. The format methods track their state in m_bOpen and m_bInSession and
 * move bytes through virtual primitives, which use an owned VekZFile or, in the second class, a
 * borrowed storage. Writing goes Create or OpenForWrite, then BeginSession, Write and EndSession
 * per session, then Close. Reading goes OpenForRead, then ReadSessionHeader and Read in turn.
 * m_SessionOffset and m_SessionHeader link these calls: together they give the place of the next
 * session.
 */
#include "VekZFileFormat.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "VekZStatus.h"
#include "VekZStorage.h"

namespace {
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr char kSignature[4] = {'V', 'E', 'K', ' '};
constexpr char kText[] = "Multi purpose file format.";
constexpr int32_t kCopyPiece = 1048576;

// Moves each byte to its mirror place: 0x11223344 gives 0x11, 0x2200, 0x330000 and 0x44000000,
// which combine to 0x44332211.
uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
}  // namespace

// Both headers are written and read as raw memory, so padding would change the format. The fields
// add up to 4 + 26 + 1 + 1 + 32 + 12 = 76 bytes here and 5 * 4 = 20 below.
static_assert(sizeof(VekZFileFormat::FileHeader) == VekZFileFormat::kFileHeaderSize);
static_assert(sizeof(VekZFileFormat::SessionHeader) == VekZFileFormat::kSessionHeaderSize);

void VekZFileFormat::SwapWords(uint32_t* words, int32_t n) {
  for (int32_t i = 0; i < n; ++i) words[i] = Swap32(words[i]);
}

// Works on m_pFile directly, because a virtual CloseFile called from here would no longer reach a
// derived class. Over a storage m_pFile stays null and nothing happens.
VekZFileFormat::~VekZFileFormat() {
  // A session in progress is not ended; the file is closed and released.
  if (m_pFile && m_pFile->IsOpen()) m_pFile->Close();
  delete m_pFile;
}

void VekZFileFormat::InitFileHeader() {
  memset(&m_FileHeader, 0, sizeof m_FileHeader);
  memcpy(m_FileHeader.signature, kSignature, 4);
  // Copies the 26 visible characters without the terminating null, which would not fit the field.
  memcpy(m_FileHeader.text, kText, 26);
  m_FileHeader.eof = 0x1A;
  m_FileHeader.zero = 0;
  m_FileHeader.byteOrder = kLittleEndian ? 0 : 1;
  m_FileHeader.version = 1;
  m_FileHeader.firstSession = kFileHeaderSize;
}

// Gives the same answer before and after the header is converted, since zero reads as zero in
// either byte order. A 1 from a big-endian writer appears as 0x01000000 on a little-endian machine
// and as 1 after the swap, nonzero both times.
bool VekZFileFormat::IsNeedLBConv() const {
  return kLittleEndian ? m_FileHeader.byteOrder != 0 : m_FileHeader.byteOrder == 0;
}

int16_t VekZFileFormat::WriteHeaderAndOpen() {
  InitFileHeader();
  // The seek matters over a storage, where an earlier attempt to read a header may have left the
  // marker beyond the container's start.
  int16_t status = SetFilePointer(0);
  if (status == 0) status = WriteFile(&m_FileHeader, kFileHeaderSize);
  if (status != 0) {
    CloseFile();
    return status;
  }
  m_bOpen = true;
  m_bInSession = false;
  // Offset 0 stands for "no session yet"; no session can start there because the file header
  // occupies it.
  m_SessionOffset = 0;
  memset(&m_SessionHeader, 0, sizeof m_SessionHeader);
  return 0;
}

int16_t VekZFileFormat::Create(const VekZFileSpecify* spec) {
  if (m_bOpen) return VEKZ_ERR_FF_CREATE;
  int16_t status = CreateFile(spec);
  return status != 0 ? status : WriteHeaderAndOpen();
}

int16_t VekZFileFormat::OpenForWrite(const VekZFileSpecify* spec) {
  if (m_bOpen) return VEKZ_ERR_FF_OPEN;
  int16_t status = OpenFileForWrite(spec);
  return status != 0 ? status : WriteHeaderAndOpen();
}

int16_t VekZFileFormat::OpenForRead(const VekZFileSpecify* spec) {
  if (m_bOpen) return VEKZ_ERR_FF_OPEN;
  int16_t status = OpenFileForRead(spec);
  if (status != 0) return status;
  // Read into a local first, so that a failed or short read leaves m_FileHeader as it was.
  FileHeader header;
  status = SetFilePointer(0);
  if (status == 0) status = ReadFile(&header, kFileHeaderSize);
  if (status != 0) {
    CloseFile();
    return status;
  }
  m_FileHeader = header;
  // Converts byteOrder, version and firstSession, which lie next to each other. This has to come
  // before the version test, or a 1 in the other byte order would be refused.
  if (IsNeedLBConv()) SwapWords(&m_FileHeader.byteOrder, 3);
  if (m_FileHeader.version != 1) {
    CloseFile();
    return VEKZ_ERR_FF_FORMAT;
  }
  m_bOpen = true;
  m_bInSession = false;
  m_SessionOffset = 0;
  memset(&m_SessionHeader, 0, sizeof m_SessionHeader);
  return 0;
}

int16_t VekZFileFormat::Close() {
  if (!m_bOpen) return VEKZ_ERR_FF_CLOSE;
  int16_t status = CloseFile();
  m_bOpen = false;
  m_bInSession = false;
  return status;
}

int16_t VekZFileFormat::Delete(const VekZFileSpecify* spec) { return DeleteFile(spec); }

int16_t VekZFileFormat::Rename(const VekZFileSpecify* spec, const VekZFileSpecify* newSpec) {
  return RenameFile(spec, newSpec);
}

int32_t VekZFileFormat::GetFileSize() {
  if (!m_pFile) return VEKZ_ERR_FF_READ;
  int32_t length;
  return m_pFile->GetLength(&length) == 0 ? length : VEKZ_ERR_FF_READ;
}

// Writes a provisional header with size 0 at the current position; EndSession fills in the size
// once it is known. The members change only after the write succeeds, so a failure does not leave
// the object in a session.
int16_t VekZFileFormat::BeginSession(uint32_t kind, uint32_t version) {
  if (!m_bOpen || m_bInSession) return VEKZ_ERR_FF_BEGIN_SESSION;
  int32_t position;
  int16_t status = GetFilePointer(&position);
  if (status != 0) return status;
  SessionHeader header = {0, 1, kind, version, kSessionHeaderSize};
  if ((status = WriteFile(&header, kSessionHeaderSize)) != 0) return status;
  m_SessionHeader = header;
  m_SessionOffset = position;
  m_bInSession = true;
  return 0;
}

int16_t VekZFileFormat::Write(const void* data, int32_t n) {
  if (!m_bOpen || !m_bInSession) return VEKZ_ERR_FF_WRITE;
  return WriteFile(data, n);
}

// Derives the size from positions: a header at 76 followed by 100 data bytes ends at 196, so the
// size is 120. The whole header is then rewritten in place.
int16_t VekZFileFormat::EndSession() {
  if (!m_bOpen || !m_bInSession) return VEKZ_ERR_FF_END_SESSION;
  int32_t end;
  int16_t status = GetFilePointer(&end);
  if (status != 0) return status;
  m_SessionHeader.size = static_cast<uint32_t>(end - m_SessionOffset);
  if ((status = SetFilePointer(m_SessionOffset)) != 0) return status;
  if ((status = WriteFile(&m_SessionHeader, kSessionHeaderSize)) != 0) return status;
  // Back to the end of the data, where the next BeginSession will put its header. The session
  // counts as ended only when this seek has succeeded too.
  if ((status = SetFilePointer(end)) != 0) return status;
  m_bInSession = false;
  return 0;
}

// Finds the next header from the previous one, not from the current position, so the caller may
// leave session data partly or wholly unread. After a session at 76 with size 120, the next header
// is looked for at 196.
int16_t VekZFileFormat::ReadSessionHeader(uint32_t* kind, uint32_t* version, int32_t* dataLength) {
  if (!m_bOpen) return VEKZ_ERR_FF_NO_SESSION;
  // Computed in 64 bits, because an offset plus an unsigned 32-bit size can exceed the 32-bit
  // range.
  int64_t offset = m_SessionOffset == 0 ? int64_t{m_FileHeader.firstSession}
                                        : int64_t{m_SessionOffset} + m_SessionHeader.size;
  // A first session inside the file header, or an offset the library cannot address, is
  // damage: refusing it keeps a reader from reading the same bytes again and again.
  if (offset < kFileHeaderSize || offset > INT32_MAX) return VEKZ_ERR_FF_BAD_SESSION;
  int16_t status = SetFilePointer(static_cast<int32_t>(offset));
  if (status != 0) return status;
  SessionHeader header;
  if ((status = ReadFile(&header, kSessionHeaderSize)) != 0) return status;
  if (IsNeedLBConv()) SwapWords(&header.size, 5);
  const int64_t length = GetContainerLength();
  m_SessionOffset = static_cast<int32_t>(offset);
  // With an unknown container length (-1) only the minimum size can be checked. When the length is
  // known, a session ending exactly at it is accepted.
  if (header.size < kSessionHeaderSize || (length >= 0 && offset + header.size > length)) {
    // Reading stops here: the next call finds the same damaged header again.
    memset(&m_SessionHeader, 0, sizeof m_SessionHeader);
    return VEKZ_ERR_FF_BAD_SESSION;
  }
  m_SessionHeader = header;
  if (kind) *kind = header.kind;
  if (version) *version = header.version;
  if (dataLength) *dataLength = static_cast<int32_t>(header.size - kSessionHeaderSize);
  return 0;
}

// Returns raw bytes without swapping them and without checking the session's end; the caller keeps
// count against dataLength.
int16_t VekZFileFormat::Read(void* buffer, int32_t n) {
  if (!m_bOpen) return VEKZ_ERR_FF_READ;
  return ReadFile(buffer, n);
}

// Setting the size to 0 makes the next offset m_SessionOffset + 0, the same header again. No seek
// is needed, as ReadSessionHeader positions itself. A second undo in a row finds size 0 and is
// refused.
int16_t VekZFileFormat::UndoReadSessionHeader() {
  if (m_SessionHeader.size == 0) return VEKZ_ERR_FF_NO_UNDO;
  m_SessionHeader.size = 0;
  return 0;
}

// Copies the data bytes unchanged, while BeginSession writes a new header in this machine's byte
// order. The source's position is put back at the end, also when copying fails.
int16_t VekZFileFormat::CopyTheSession(VekZFileFormat* source) {
  if (!source || source->m_SessionOffset == 0) return VEKZ_ERR_FF_NO_SESSION;
  int32_t remembered = 0;
  int16_t status = source->GetFilePointer(&remembered);
  if (status == 0) status = source->SetFilePointer(source->m_SessionOffset + kSessionHeaderSize);
  if (status == 0) {
    status = m_bOpen && !m_bInSession ? BeginSession(source->m_SessionHeader.kind, source->m_SessionHeader.version)
                                      : int16_t{VEKZ_ERR_FF_BEGIN_SESSION};
  }
  const int64_t total = int64_t{source->m_SessionHeader.size} - kSessionHeaderSize;
  if (status == 0 && total > 0) {
    // The buffer is never larger than the data. For 2500000 bytes the loop copies pieces of
    // 1048576, 1048576 and 402848.
    const int32_t size = total < kCopyPiece ? static_cast<int32_t>(total) : kCopyPiece;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
    if (!buffer) status = VEKZ_ERR_NO_MEMORY;
    for (int64_t left = total; status == 0 && left > 0;) {
      const int32_t piece = left < size ? static_cast<int32_t>(left) : size;
      status = source->Read(buffer.get(), piece);
      if (status == 0) status = Write(buffer.get(), piece);
      left -= piece;
    }
  }
  if (status == 0) status = EndSession();
  source->SetFilePointer(remembered);
  return status;
}

// ---- file primitives over VekZFile ----

int16_t VekZFileFormat::CreateFile(const VekZFileSpecify* spec) {
  if (m_pFile) return VEKZ_ERR_FF_CREATE;
  if (!spec) return VEKZ_ERR_BAD_ARGUMENT;
  m_pFile = new (std::nothrow) VekZFile(*spec);
  if (!m_pFile) return VEKZ_ERR_NO_MEMORY;
  return m_pFile->Create(VekZFile::OPEN_PERM_WRITE);
}

int16_t VekZFileFormat::OpenFileForWrite(const VekZFileSpecify* spec) {
  if (m_pFile) return VEKZ_ERR_FF_OPEN;
  if (!spec) return VEKZ_ERR_BAD_ARGUMENT;
  m_pFile = new (std::nothrow) VekZFile(*spec);
  if (!m_pFile) return VEKZ_ERR_NO_MEMORY;
  return m_pFile->Open(VekZFile::OPEN_PERM_WRITE);
}

int16_t VekZFileFormat::OpenFileForRead(const VekZFileSpecify* spec) {
  if (m_pFile) return VEKZ_ERR_FF_OPEN;
  if (!spec) return VEKZ_ERR_BAD_ARGUMENT;
  m_pFile = new (std::nothrow) VekZFile(*spec);
  if (!m_pFile) return VEKZ_ERR_NO_MEMORY;
  return m_pFile->Open(VekZFile::OPEN_PERM_READ);
}

int16_t VekZFileFormat::CloseFile() {
  if (!m_pFile) return VEKZ_ERR_FF_CLOSE;
  int16_t status = m_pFile->Close();
  if (status != 0) return status;
  delete m_pFile;
  m_pFile = nullptr;
  return 0;
}

int16_t VekZFileFormat::WriteFile(const void* data, int32_t n) {
  if (!m_pFile) return VEKZ_ERR_FF_WRITE;
  return m_pFile->Write(data, n, nullptr);
}

int16_t VekZFileFormat::ReadFile(void* buffer, int32_t n) {
  if (!m_pFile) return VEKZ_ERR_FF_READ;
  int32_t got = 0;
  int16_t status = m_pFile->Read(buffer, n, &got);
  // A short read counts as a failure, so callers can rely on having all n bytes when the status is
  // 0.
  if (status == 0 && got != n) status = VEKZ_ERR_FILE_EOF;
  return status;
}

// Uses a temporary VekZFile, so the file attached to this container, if there is one, is not
// involved.
int16_t VekZFileFormat::DeleteFile(const VekZFileSpecify* spec) {
  if (!spec) return VEKZ_ERR_BAD_ARGUMENT;
  VekZFile file(*spec);
  return file.Delete();
}

int16_t VekZFileFormat::RenameFile(const VekZFileSpecify* spec, const VekZFileSpecify* newSpec) {
  if (!spec || !newSpec) return VEKZ_ERR_BAD_ARGUMENT;
  VekZFile file(*spec);
  VekZFile other(*newSpec);
  return file.Rename(other);
}

int16_t VekZFileFormat::GetFilePointer(int32_t* position) {
  if (!m_pFile) return VEKZ_ERR_FF_GET_POSITION;
  return m_pFile->GetPosition(position);
}

int16_t VekZFileFormat::SetFilePointer(int32_t offset) {
  if (!m_pFile) return VEKZ_ERR_FF_SET_POSITION;
  return m_pFile->SetPosition(offset, VekZFile::SEEK_FROM_BEGIN);
}

int64_t VekZFileFormat::GetContainerLength() {
  int32_t length;
  return m_pFile && m_pFile->GetLength(&length) == 0 ? length : -1;
}

// ---- over a storage ----

VekZFileFormat_Storage::VekZFileFormat_Storage(VekZStorage* storage) : m_pStorage(storage) {
  if (m_pStorage) {
    m_Origin = m_pStorage->GetMarker();
    // The dynamic type is already this class here, so the storage primitives are used and the null
    // specification is ignored. The status is dropped on purpose of the closed state: m_bOpen
    // tells whether a header was accepted.
    OpenForRead(nullptr);
  }
}

VekZFileFormat_Storage::~VekZFileFormat_Storage() {
  // The storage is left as it is; nothing to close.
  m_bOpen = false;
}

// m_HighWater is updated only on backward seeks, so the furthest point is the larger of it and the
// current marker. The marker is therefore moved only when it lies lower.
int16_t VekZFileFormat_Storage::CloseFile() {
  if (m_pStorage && m_pStorage->GetMarker() < m_HighWater) m_pStorage->SetMarker(m_HighWater, STORAGE_FROM_BEGIN);
  return 0;
}

int16_t VekZFileFormat_Storage::WriteFile(const void* data, int32_t n) {
  if (!m_pStorage) return VEKZ_ERR_FF_WRITE;
  // The count goes in as the request and comes back as the amount done; a partial transfer becomes
  // an error.
  int32_t count = n;
  int16_t status = m_pStorage->Write(data, &count);
  if (status == 0 && count != n) status = VEKZ_ERR_STORAGE_WRITE;
  return status;
}

int16_t VekZFileFormat_Storage::ReadFile(void* buffer, int32_t n) {
  if (!m_pStorage) return VEKZ_ERR_FF_READ;
  int32_t count = n;
  int16_t status = m_pStorage->Read(buffer, &count);
  if (status == 0 && count != n) status = VEKZ_ERR_STORAGE_EOD;
  return status;
}

// Positions count from the container's start: with the origin at 100, marker 176 is position 76.
int16_t VekZFileFormat_Storage::GetFilePointer(int32_t* position) {
  if (!m_pStorage) return VEKZ_ERR_FF_GET_POSITION;
  *position = m_pStorage->GetMarker() - m_Origin;
  return 0;
}

int16_t VekZFileFormat_Storage::SetFilePointer(int32_t offset) {
  if (!m_pStorage) return VEKZ_ERR_FF_SET_POSITION;
  const int64_t target = int64_t{m_Origin} + offset;
  if (target < 0 || target > INT32_MAX) return VEKZ_ERR_STORAGE_SEEK;
  const int32_t marker = m_pStorage->GetMarker();
  // Remembers the marker before moving back. With origin 100 and marker 500, a seek to offset 76
  // goes to 176 and keeps 500 for CloseFile.
  if (target < marker && m_HighWater < marker) m_HighWater = marker;
  return m_pStorage->SetMarker(static_cast<int32_t>(target), STORAGE_FROM_BEGIN);
}

// Measured from m_Origin like the session offsets, so ReadSessionHeader can compare the two. A
// storage without the length attribute gives -1, meaning unknown.
int64_t VekZFileFormat_Storage::GetContainerLength() {
  if (!m_pStorage || !(m_pStorage->GetAttribute() & STORAGE_ATTR_LENGTH)) return -1;
  return int64_t{m_pStorage->GetLength()} - m_Origin;
}
