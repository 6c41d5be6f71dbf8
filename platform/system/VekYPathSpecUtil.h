// File-level services over the path specifications: existence, size, time and deletion of
// one file, the thumbnail companion of a camera file, searching folder trees by kind,
// finding and renaming files that share a base name, deleting (to the trash), copying and
// moving groups of files. No state; searches append to the caller's list.
#pragma once

#include <cstdint>

#include "VekYMacTypes.h"
#include "VekYPathSpec.h"
#include "VekZList.h"
#include "VekZString.h"

class CWnd;

class VekYPathSpecUtil : public VekYPathSpecTypeDefine {
 public:
  typedef VekZListTemplate<VekYPathSpecA> PathList;

  // Decides the application kind of a file from its content (the library facade); the
  // default hook answers the stored kind, or -1. Used by the two-list CopyMoveFiles.
  typedef int32_t (*AppKindFunc)(VekYPathSpecA* path);
  static AppKindFunc s_checkAppFileKind;
  // Whether the facade calls an application kind a raw kind; the default hook answers
  // true for 111 and the raw kinds of the file-kind table.
  typedef bool (*IsRawFunc)(int32_t appKind);
  static IsRawFunc s_isRawFile;

  static bool IsValidFile(VekYPathSpecA& path) { return IsExistFile(path); }
  static bool IsExistFile(VekYPathSpecA& path);
  // Deletes the file (tOSXFileSpec::DeleteFile); true on success.
  static bool DeleteFile(VekYPathSpecA& path);
  // The low 32 bits of the file's length, or -1.
  static int32_t GetFileSize(VekYPathSpecA& path);
  // 0 when the paths match ignoring ASCII case (two-byte characters compared as units).
  static int32_t CompFilePath(const char* a, const char* b);
  static bool IsAbsolutePath(const char*) { return false; }
  // The process's current folder; -1 when it cannot be read.
  static int16_t GetCurrentDirectoryA(VekYPathSpecDirA* folder);
  // The first "tmp=" or "temp=" entry of the environment texts that sets the folder.
  static int16_t GetTemporaryDirA(VekYPathSpecDirA* folder, const char* const* environment);
  // The path of the file's thumbnail companion (extension "thm").
  static VekYPathSpecA MakeTHM(VekYPathSpecA& path);
  // The thumbnail companion that exists beside the file: MakeTHM's name, else the same name
  // with a camera's upper-case extension ".THM"; MakeTHM's name when neither exists.
  static VekYPathSpecA FindTHM(VekYPathSpecA& path);
  // Appends the files of the folder whose kind equals one of the kinds; depth 0 searches
  // the folder only, a positive depth that many levels below, a negative depth the whole
  // tree (symbolic links to folders are not entered). True when the search failed or the
  // list is empty afterwards. The list of folders is not used.
  static bool SearchFiles(PathList* out, VekYPathSpecDirA& folder, const VekYPathSpecFileKind* kinds,
                          int32_t count, int32_t depth,
                          VekZListTemplate<VekYPathSpecDirA>* folders = nullptr);
  // Appends every file of the path's folder whose base name equals the path's (case-
  // sensitive); 0, 1 when the folder cannot be read.
  static int16_t SearchSameBaseFiles(VekYPathSpecA& path, PathList* out);
  // Renames every file sharing the path's base name to the new base: 0; 3 when a target
  // name is taken (nothing renamed); 1 when a rename failed (earlier renames stay).
  static int16_t Rename(VekYPathSpecA& path, const char* newBase, VEKYSPEC_EXT_CASE extCase);
  // Moves the listed files to the trash: 0 or -1.
  static int16_t DeleteFiles(PathList& files, CWnd* window, const VekZString& text, uint16_t value);
  // Copies (flag non-zero) or moves the files into the folder, replacing items of the same
  // name through a temporary file renamed over them: 0 or -1.
  static int16_t CopyMoveFiles(PathList& files, VekYPathSpecDirA& folder, CWnd* window,
                               const VekZString& text, uint8_t copy);
  // Sorts the sources into ordinary files and the developer product's own files (kinds
  // 500 to 503 and 510, whose folder is created first: 1 when that fails) and copies or
  // moves each group into the folder of its last destination.
  static int16_t CopyMoveFiles(PathList& sources, PathList& destinations, CWnd* window,
                               const VekZString& text, uint8_t copy);

  // The English description of an application kind ("Unknown" for others).
  static VekZString GetFileKindDescriptionString(int32_t appKind);
  // Tag, three upper-case hex digits of the length, the text; empty for an empty text or
  // one longer than 4095 bytes.
  static VekZString CreateSerializeString(char tag, const VekZString& text);
  // The modification time of the path's item; false when it cannot be read.
  static bool GetUpdateTime(VekYPathSpecA& path, DateTimeRec* out);
};
