// The POSIX services the application and the platform layer share, one copy of each: the
// errno table of the file result codes, whole-or-nothing file replacement, the per-user
// XDG folders and the parts of a path. All functions may be called from any thread; none
// keeps state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sysposix {

// ---- Result codes -----------------------------------------------------------------------

// The file result code of an errno value (one table): 0 for 0; ENOENT and ENOTDIR -43 (not
// found: a path through a file names nothing), EEXIST -48, ENOSPC and EDQUOT -34, EROFS -44,
// EACCES and EPERM -54, ENAMETOOLONG and ELOOP -37, EINVAL -50, EBUSY, ETXTBSY and
// ENOTEMPTY -47, EISDIR -38, ENOMEM -108, EMFILE and ENFILE -42, EBADF -51, ENODEV and
// ENXIO -35; any other value -36 (I/O error).
int16_t MacErrorFromErrno(int error);
// The cause a file result code stands for, in words ("the disk is full", "permission
// refused" ...); "error " and the number for a code outside the table.
std::string MacErrorText(int16_t code);

// ---- Path parts -------------------------------------------------------------------------

// The folder part of a path: what precedes its last "/" ("/" for an item of the root
// folder such as "/x", "." for a bare name). Trailing slashes are not stripped.
std::string FolderOf(const std::string& path);
// The name part: what follows the last "/" (the whole text without one).
std::string NameOf(const std::string& path);
// folder + "/" + name, without doubling a "/" that ends the folder.
std::string JoinPath(const std::string& folder, const std::string& name);

// ---- Per-user folders -------------------------------------------------------------------

// The user's home folder: $HOME when absolute, else the password database's; empty when
// neither is known.
std::string HomeFolder();
// The XDG folder named by `variable` when it holds an absolute path, else the home folder
// followed by `fallback` (such as "/.cache"); empty without either.
std::string XdgFolder(const char* variable, const char* fallback);
// $XDG_CACHE_HOME or ~/.cache; $XDG_DATA_HOME or ~/.local/share; $XDG_CONFIG_HOME or
// ~/.config.
std::string CacheHome();
std::string DataHome();
std::string ConfigHome();
// Creates each missing folder of an absolute path with `mode`; true when the path is a
// folder afterwards.
bool MakeFolders(const std::string& path, mode_t mode);

// ---- Whole-or-nothing files -------------------------------------------------------------

// Opens a new private temporary file beside target (mkostemp in target's folder) with
// target's permissions, or 0644 when target does not exist. The file is an owned temporary
// file (below: its name is "." + target's name + ".vek-partial-" + random letters, and the
// returned descriptor holds its lock), so that what a killed writer leaves is cleared by the
// next writer in the folder. Keep the descriptor, or a copy of it (CloseTempKeepingLock),
// open until the file is committed or removed. Returns the descriptor with its path in
// *tempPath, or -1 with *error set.
int OpenTempBeside(const std::string& target, std::string* tempPath, int16_t* error);
// Closes fd, a descriptor of a temporary file from OpenTempBeside, and returns in *lock a
// copy of it that keeps the file's lock until the caller closes it after the commit (or the
// removal). 0, or the result code of the close (the temporary file is not whole then; *lock
// is set all the same when the copy was made, else -1).
int16_t CloseTempKeepingLock(int fd, int* lock);
// Renames the finished temporary file over target (the old target stays whole until
// then); on failure removes the temporary file. 0 or the result code.
int16_t CommitTempOver(const std::string& tempPath, const std::string& target);
// Writes the bytes to target through a temporary file beside it: written in full, flushed
// to disk, renamed over target, the folder flushed. Any failure removes the temporary file
// and leaves target as it was; a kill half-way leaves an owned temporary file. 0 or the
// result code of the failing call.
int16_t WriteWholeFile(const std::string& target, const void* bytes, size_t size);

// ---- Items owned by a live process -----------------------------------------------------
//
// A temporary file or work folder whose maker may be killed carries a recognisable name and
// an exclusive flock held by its maker for as long as it lives; the system drops the lock
// however the process ends. The next process that uses the folder removes such items whose
// lock it can take: only those, never a live process's item and never anything named
// otherwise. The lock descriptor must stay open until the item is committed or removed.

// Removes everything inside the open folder dirFd; links are removed, never followed. 0 or
// the errno of the first failure.
int EmptyFolderAt(int dirFd);

// OpenTempBeside: a temporary file named "." + target's name + ".vek-partial-" + random
// letters, holding the item's lock through the returned descriptor; the folder's dead
// leftovers of that form are removed first. The descriptor (or -1 with *error set).
int OpenOwnedTempBeside(const std::string& target, std::string* tempPath, int16_t* error);
// Removes the owned temporary files of folder whose writer is gone (regular files of this
// user with one link): the number removed.
int ClearDeadOwnedTemps(const std::string& folder);

// Makes a new private folder (0700) in parent, named prefix + random letters, with its lock
// on the file "lock" inside; the folder's path in *path. The lock descriptor, or -1 with
// *error set (nothing is left then).
int MakeOwnedFolder(const std::string& parent, const std::string& prefix, std::string* path, int16_t* error);
// Removes the folders prefix* of parent whose process is gone (their "lock" free), with all
// in them, links not followed: the number removed. A folder without its lock file is left.
int ClearDeadOwnedFolders(const std::string& parent, const std::string& prefix);

}  // namespace sysposix
