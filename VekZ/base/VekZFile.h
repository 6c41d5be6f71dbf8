// Files of the library:
// - VekZFileSpecify names a file: its UTF-8 path text together with the platform's file
//   reference (tOSXFileSpec); the file need not exist;
// - VekZFile opens, transfers and closes a file through its specification;
// - VekZStorageFile is both a storage (kind 3) and a file, so every storage reader can read
//   a file.
// Every platform failure becomes one of the file status codes -105xx (VekZStatus.h); the
// file storage turns those into storage codes -106xx. Nothing is thrown. One thread at a
// time per object.
#pragma once

#include <cstdint>

#include "VekZStorage.h"
#include "VekZString.h"
#include "tOSXFileSpec.h"

class VekZFileSpecify {
 public:
  VekZFileSpecify() = default;
  VekZFileSpecify(const VekZFileSpecify& other) = default;
  // The reference is set from the UTF-8 path (an item that does not exist yet is named by
  // its existing folder and its name); the text is kept unchanged.
  explicit VekZFileSpecify(const char* path) { SetFullPathName(path); }
  explicit VekZFileSpecify(const tOSXFileSpec& spec) { SetMacFileSpec(spec); }
  virtual ~VekZFileSpecify() = default;
  VekZFileSpecify& operator=(const VekZFileSpecify& other) = default;

  void SetMacFileSpec(const tOSXFileSpec& spec);
  void SetFullPathName(const char* path);
  // Replaces the last path element; the text becomes the new full path.
  void SetName(const char* name);

  const tOSXFileSpec& GetMacFileSpec() const { return m_Spec; }
  const char* GetFullPathName() const { return m_Path; }
  // The last path element.
  VekZString GetName() const;
  // From the name's last dot on, dot included; empty without a dot or when the only dot
  // is the first character.
  VekZString GetExtension() const;
  // The name before its last dot (the whole name by the same rule as GetExtension).
  VekZString GetNameWithoutExtension() const;

 private:
  VekZString m_Path;
  tOSXFileSpec m_Spec;
};

// A specification made from a platform reference; file storages are made from it.
class VekZFileSpecify4html : public VekZFileSpecify {
 public:
  VekZFileSpecify4html() = default;
  explicit VekZFileSpecify4html(const tOSXFileSpec& spec) : VekZFileSpecify(spec) {}
  ~VekZFileSpecify4html() override = default;
};

class VekZFile {
 public:
  enum EOpenPerm : int32_t {
    OPEN_PERM_NONE = 0,
    OPEN_PERM_READ = 1,
    OPEN_PERM_READWRITE = 2,
    // The file is emptied (deleted and created anew) before it is opened for writing.
    OPEN_PERM_WRITE = 3,
  };
  enum ESeekFrom : int32_t {
    SEEK_FROM_BEGIN = 0,
    SEEK_FROM_END = 1,  // end + offset
    SEEK_FROM_CURRENT = 2,
  };

  explicit VekZFile(const VekZFileSpecify& spec);
  virtual ~VekZFile();
  VekZFile(const VekZFile&) = delete;
  VekZFile& operator=(const VekZFile&) = delete;

  // A copy of the file specification; the caller owns it.
  virtual VekZFileSpecify* GetFileSpecify() const { return new VekZFileSpecify(m_Spec); }
  virtual EOpenPerm GetOpenPermission() const { return m_Access; }
  // -10501 when the file (or a folder of the name) exists; else creates it and opens it
  // with the access (a failing open is reported as -10001).
  virtual int16_t Create(EOpenPerm access);
  // -10502 for an open file; else deletes it.
  virtual int16_t Delete();
  // -10502 when already open; access 0 opens nothing (0).
  virtual int16_t Open(EOpenPerm access);
  // -10503 when not open.
  virtual int16_t Close();
  virtual int16_t Flush();
  // Create, and when that fails Open with the same access.
  virtual int16_t CreateOpen(EOpenPerm access);
  // All count bytes at the position: 0, or the failure with the bytes written so far in
  // *written. A write that stops early is a failure (-10511 disk full, -10515 otherwise).
  virtual int16_t Write(const void* data, int32_t count, int32_t* written);
  // Up to count bytes: -10510 with the bytes that came when the file ends first.
  virtual int16_t Read(void* buffer, int32_t count, int32_t* read);
  virtual int16_t SetPosition(int32_t offset, ESeekFrom from);
  // *position = -1 first.
  virtual int16_t GetPosition(int32_t* position) const;
  virtual int16_t SetLength(int32_t length);
  // *length = -1 first; -10504 when the file does not exist. Lengths past 2 GiB - 1 are
  // given as 2 GiB - 1.
  virtual int16_t GetLength(int32_t* length) const;
  virtual bool IsExist() const;
  // Renames the file, in its folder, to the last path element of other's specification;
  // this object's specification still names the old path.
  virtual int16_t Rename(const VekZFile& other);
  // Closes and reopens with the same access and position (a file opened for writing keeps
  // its content).
  virtual int16_t Refresh();
  virtual bool IsOpen() const { return m_Access != OPEN_PERM_NONE; }

  // 1 when the extension (one leading dot skipped) is one of the library's own image and
  // layer kinds, ASCII case ignored.
  static uint8_t IsVEKImageExt(const char* ext);
  static const char* const* GetVEKImageExt(int32_t* count);
  // Folds the full path into the key (starting from its value). 0.
  int16_t CreateCacheManKey(VekZCacheManKey* key) const;
  static void FoldCacheManKey(VekZCacheManKey* key, const char* path);

  const VekZFileSpecify& GetSpecify() const { return m_Spec; }

  // The platform's file result code (-34 disk full, -54 permission refused, ...) of the last
  // file call of this thread that failed, 0 when none did since ClearLastPlatformFailure. The
  // statuses above fold several causes into one code (a write that fails is -10601 to a
  // storage whatever stopped it); a host that tells its user why clears this before an
  // operation and reads it after a failure. Per thread: calls made on other threads (a
  // pipeline's workers) do not show here.
  static int16_t GetLastPlatformFailure();
  static void ClearLastPlatformFailure();

 protected:
  void InitializeInternal() { m_ForkRef = -1; }
  int16_t OpenFork(EOpenPerm access);

  int16_t m_ForkRef = -1;
  VekZFileSpecify m_Spec;
  EOpenPerm m_Access = OPEN_PERM_NONE;
};

class VekZFile4html : public VekZFile {
 public:
  explicit VekZFile4html(const VekZFileSpecify4html& spec) : VekZFile(spec) {}
  ~VekZFile4html() override = default;
};

class VekZStorageFile : public VekZStorage, public VekZFile4html {
 public:
  // Closed; the owner opens it through the file interface.
  explicit VekZStorageFile(const VekZFileSpecify4html& spec);
  ~VekZStorageFile() override = default;

  int32_t GetType() const override { return STORAGE_TYPE_FILE; }
  // The file's own forms stay callable beside the storage's.
  using VekZFile::GetLength;
  using VekZFile::Read;
  using VekZFile::Write;
  // From the end: end + offset. A move to where the marker stands makes no platform call.
  // -10604 when the file cannot be positioned, -10001 when it is not open.
  int16_t SetMarker(int32_t offset, EStorageFrom from) override;
  int32_t GetMarker() const override { return m_FileMarker; }
  // -10603 when the length cannot be set.
  int16_t SetLength(int32_t length) override;
  // The file's length; 0 when it cannot be had.
  int32_t GetLength() const override;
  // -10601 when a write fails or falls short, -10001 when the file is not open.
  int16_t Write(const void* data, int32_t* count) override;
  // -10605 with the bytes that came at the end of the file, -10602 when reading fails.
  int16_t Read(void* buffer, int32_t* count) override;
  int16_t GetItsFileLocation(VekZFileSpecify4html* out) override;
  // -1 for a null key or when the path gave no key.
  int16_t GetCacheManKey(VekZCacheManKey* key) override;

  // The storage status of a file status.
  static int16_t ConvertErrorNumber(int16_t fileStatus);

 private:
  // The storage status of a failed operation: the table, with failures that the table
  // leaves generic given the operation's own code.
  static int16_t ConvertFailure(int16_t fileStatus, int16_t operationCode);
  void ReadBackMarker();

  VekZCacheManKey m_Key;
  int32_t m_FileMarker = 0;
};
