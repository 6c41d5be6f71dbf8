// The path family of the library: plain path texts, file names (base name plus kind),
// folder names, relative folders and files, and absolute folders and files that keep the
// platform file specification of what they name. Texts use "/" separators; folder texts end
// in "/". Statuses are signed 16-bit, 0 for success. Path objects have no lock: one object
// must not be changed by two threads at once.
//
// Relative paths (VekYPathSpecDirR, VekYPathSpecR) come from data: they are refused (-1)
// when they are absolute or hold a "." or ".." component, so that joining one to an
// absolute folder always stays inside that folder.
#pragma once

#include <cstdint>

#include "VekYMacTypes.h"
#include "VekYPathSpecFileKind.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZString.h"
#include "tOSXFileSpec.h"

class VekYPathSpecA;
class VekYPathSpecR;
class VekZStorageFile;

// The base of every path class. A path object is also a reference-counted library object
// (count 0, unmanaged, lock free when made); copying and assignment copy none of that state.
class VekYPathSpecBase : public VekYPathSpecBasicFunctions, VekZObjContents {
 public:
  VekYPathSpecBase() = default;
  VekYPathSpecBase(const VekYPathSpecBase& other)
      : VekYPathSpecBasicFunctions(other), VekZObjContents() {}
  ~VekYPathSpecBase() override = default;
  virtual VekYPathSpecBase& operator=(const VekYPathSpecBase&) { return *this; }
};

// A plain path text.
class VekYPathSpecString : public VekYPathSpecBase {
 public:
  VekYPathSpecString() = default;
  explicit VekYPathSpecString(const char* text) { SetString(text); }
  VekYPathSpecString(const VekYPathSpecString& other) : VekYPathSpecBase(other), m_text(other.m_text) {}

  using VekYPathSpecBase::operator=;
  virtual VekYPathSpecString& operator=(const VekYPathSpecString& other);
  virtual bool operator==(const VekYPathSpecString& other) const;
  virtual bool operator!=(const VekYPathSpecString& other) const { return !(*this == other); }
  virtual bool IsValid() const { return !m_text.IsEmpty(); }
  virtual VekZString GetDisplayString(int32_t maxLength) const { return m_text; }
  virtual int16_t Read(const char* text) { return SetString(text); }
  virtual int16_t Write(VekZString* out) const;

  // Null empties the text; backslashes become "/" (MakeUpSlushPathString).
  int16_t SetString(const char* text);
  // SetString, then a "/" is appended to a text that does not end in one.
  int16_t SetStringWithSlush(const char* text);
  VekZString GetString() const { return m_text; }

 protected:
  VekZString m_text;
};

// A file name: the base name in the inherited text, the extension in the kind.
class VekYPathSpecFile : public VekYPathSpecString {
 public:
  VekYPathSpecFile() = default;
  explicit VekYPathSpecFile(const char* name) { SetFileName(name); }
  VekYPathSpecFile(const VekYPathSpecFile& other) = default;

  using VekYPathSpecString::operator=;
  using VekYPathSpecString::operator==;
  VekZString GetDisplayString(int32_t maxLength) const override;
  int16_t Read(const char* text) override { return SetFileName(text); }
  int16_t Write(VekZString* out) const override;
  virtual VekYPathSpecFile& operator=(const VekYPathSpecFile& other);
  virtual bool operator==(const VekYPathSpecFile& other) const;
  // Splits at the last ".": "a.b.c" gives base "a.b" and kind ".c"; no dot, no kind.
  virtual int16_t SetFileName(const char* name);
  virtual VekZString GetFileName() const { return m_text + m_kind.GetKindString(); }
  virtual int16_t SetBaseName(const char* name) { return SetString(name); }
  virtual VekZString GetBaseName() const { return m_text; }
  virtual int16_t SetKind(const VekYPathSpecFileKind& kind) {
    m_kind = kind;
    return 0;
  }
  virtual VekYPathSpecFileKind GetKind() const { return m_kind; }
  virtual int16_t SetAppFileKindID(_APPFILEKIND_ID id) { return m_kind.SetAppFileKindID(id); }
  virtual _APPFILEKIND_ID GetAppFileKindID() const { return m_kind.GetAppFileKindID(); }
  virtual void Reset();
  virtual void ResetKind() { m_kind.Reset(); }
  virtual void MakeUpperKind() { m_kind.MakeUpper(); }
  virtual void MakeLowerKind() { m_kind.MakeLower(); }

 protected:
  VekYPathSpecFileKind m_kind;
};

// One folder name; dots are part of the name.
class VekYPathSpecFolder : public VekYPathSpecFile {
 public:
  VekYPathSpecFolder() = default;
  using VekYPathSpecFile::operator=;
  virtual int16_t Set(const char* name) { return SetString(name); }
};

// A relative folder such as "sub/inner/".
class VekYPathSpecDirR : public VekYPathSpecString {
 public:
  VekYPathSpecDirR() = default;
  using VekYPathSpecString::operator=;
  int16_t Read(const char* text) override { return Set(text); }
  // -1 (text unchanged) for a path that is absolute or holds "." or "..".
  virtual int16_t Set(const char* text);
  virtual VekYPathSpecDirR operator+(const VekYPathSpecDirR& other) const;
  virtual VekYPathSpecR operator+(const VekYPathSpecFile& file) const;
};

// An absolute folder: its text, and the folder spec of the folder when it exists.
class VekYPathSpecDirA : public VekYPathSpecString {
 public:
  VekYPathSpecDirA() = default;
  VekYPathSpecDirA(const VekYPathSpecDirA& other);

  bool operator==(const VekYPathSpecString& other) const override;
  bool IsValid() const override { return !m_text.IsEmpty() || !m_spec.IsEmpty(); }
  // Negative: the whole text; 0 to 2: empty; else the text or "..." and its tail.
  VekZString GetDisplayString(int32_t maxLength) const override;
  // Tag "0", three hex digits of the length, the text (empty text: empty result).
  int16_t Write(VekZString* out) const override;
  int16_t Read(const char* text) override;

  using VekYPathSpecString::operator=;
  using VekYPathSpecString::operator!=;
  virtual VekYPathSpecDirA& operator=(const VekYPathSpecDirA& other);
  virtual bool operator!=(const VekYPathSpecDirA& other) const { return !(*this == other); }
  virtual bool operator==(const VekYPathSpecDirA& other) const;
  // An existing folder takes the platform's own path; a missing one keeps the text.
  virtual int16_t Set(const char* text);
  virtual int16_t Set(const tOSXFileSpec& spec);
  virtual int16_t Set(const FSRef* ref);
  virtual void Reset() { m_text.Empty(); }
  // Joins a relative folder; an empty (invalid) folder when the relative text would climb
  // out of this folder.
  virtual VekYPathSpecDirA operator+(const VekYPathSpecDirR& rel) const;
  virtual VekYPathSpecA operator+(const VekYPathSpecFile& file) const;
  virtual VekYPathSpecA operator+(const VekYPathSpecR& rel) const;
  // The folder's last path component as a folder name.
  virtual operator VekYPathSpecFolder() const;
  // The backslash form of the text without a trailing separator; valid until the next
  // call or the object's end.
  virtual const char* GetFileAccessObject();
  // Creates every missing folder of the text; true when the folder exists at the end.
  virtual bool CreateDirectoryRecursive();
  virtual bool IsEmptyDirA() const { return true; }
  // Removes nothing; 0.
  virtual int16_t RemoveDirectory() {
    IsEmptyDirA();
    return 0;
  }

  // The folder spec, re-derived from the text (empty when the folder does not exist).
  const tOSXFileSpec& GetOSXFSObject();
  bool Validate();

 private:
  VekZString m_access;
  tOSXFileSpec m_spec;
};

// An absolute file path: folder, file name and the file's platform specification.
class VekYPathSpecA : public VekYPathSpecBase {
 public:
  VekYPathSpecA() = default;
  VekYPathSpecA(const VekYPathSpecA& other) = default;
  VekYPathSpecA(const VekYPathSpecDirA& folder, const VekYPathSpecR& rel);
  VekYPathSpecA(const VekYPathSpecDirA& folder, const VekYPathSpecFile& file);

  using VekYPathSpecBase::operator=;
  virtual VekYPathSpecA& operator=(const VekYPathSpecA& other);
  virtual bool operator==(const VekYPathSpecA& other) const;
  virtual bool operator!=(const VekYPathSpecA& other) const { return !(*this == other); }
  virtual int32_t CompareBaseName(const VekYPathSpecA& other);
  virtual bool IsValid() const;
  virtual VekZString GetDisplayString(int32_t maxLength) const;
  virtual int16_t Read(const char* text) { return Set(text); }
  virtual int16_t Write(VekZString* out) const;
  // An existing item is taken as the platform sees it; otherwise the text is split at its
  // last "/" (-1 without one).
  virtual int16_t Set(const char* text);
  virtual int16_t Set(const tOSXFileSpec& spec);
  // Renames the file to the target's file name; 1 when the file is missing or the name is
  // taken (an existing file is never replaced). This object is not updated.
  virtual int16_t Rename(const VekYPathSpecA& target);
  virtual void Reset();
  virtual int16_t SetFileName(const char* name);
  virtual VekZString GetFileName() const { return m_file.GetFileName(); }
  virtual int16_t SetBaseName(const char* name);
  // With the flag, the folder's backslash form, "\" and the base name.
  virtual VekZString GetBaseName(uint8_t withFolder = 0);
  virtual int16_t SetKind(const VekYPathSpecFileKind& kind);
  virtual VekYPathSpecFileKind GetKind() const { return m_file.GetKind(); }
  virtual int16_t SetAppFileKindID(_APPFILEKIND_ID id) { return m_file.SetAppFileKindID(id); }
  virtual _APPFILEKIND_ID GetAppFileKindID() const { return m_file.GetAppFileKindID(); }
  virtual void MakeUpperKind() { m_file.MakeUpperKind(); }
  virtual void MakeLowerKind() { m_file.MakeLowerKind(); }
  virtual operator VekYPathSpecFile() const { return m_file; }
  virtual operator VekYPathSpecDirA() const { return m_dir; }
  virtual const tOSXFileSpec* GetFileAccessObject() { return &GetOSXFSObject(); }
  // The modification time; false (no time) when it cannot be read.
  virtual bool GetUpdateDateTime(DateTimeRec* out);

  // A new, unopened file storage for this path, held by *holder (which releases what it
  // held). 0; -1 for a null holder or when no storage can be made. The file storages belong to
  // the image library base, which installs their maker (SetStorageFileMaker) when it is linked.
  int16_t CreateStorageFile(VekZObjContainer<VekZStorageFile>* holder) const;
  // The maker of file storages: a new storage for the path (as its VekZObjContents), or null.
  typedef ::VekZObjContents* (*StorageFileMaker)(const tOSXFileSpec* spec);
  static void SetStorageFileMaker(StorageFileMaker maker);

  // The file spec, rebuilt from the texts when its folder reference is missing or stale.
  const tOSXFileSpec& GetOSXFSObject();
  void SyncMacFileSpecObject();
  VekYPathSpecDirA& Dir() { return m_dir; }
  const VekYPathSpecFile& File() const { return m_file; }

 private:
  VekYPathSpecDirA m_dir;
  VekYPathSpecFile m_file;
  tOSXFileSpec m_spec;
};

// A relative file path: relative folder and file name.
class VekYPathSpecR : public VekYPathSpecBase {
 public:
  VekYPathSpecR() = default;
  VekYPathSpecR(const VekYPathSpecR& other) = default;
  VekYPathSpecR(const VekYPathSpecDirR& folder, const VekYPathSpecFile& file)
      : m_dir(folder), m_file(file) {}

  using VekYPathSpecBase::operator=;
  virtual VekYPathSpecR& operator=(const VekYPathSpecR& other);
  virtual bool operator==(const VekYPathSpecR& other) const;
  virtual bool IsValid() const { return !m_file.GetBaseName().IsEmpty(); }
  virtual VekZString GetDisplayString(int32_t maxLength) const;
  virtual int16_t Read(const char* text) { return Set(text); }
  virtual int16_t Write(VekZString* out) const;
  // -1 (path unchanged) for a text that is absolute or holds "." or "..".
  virtual int16_t Set(const char* text);
  virtual operator VekYPathSpecFile() const { return m_file; }
  virtual operator VekYPathSpecDirR() const { return m_dir; }

 private:
  VekYPathSpecDirR m_dir;
  VekYPathSpecFile m_file;
};
