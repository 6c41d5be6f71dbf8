// Safe forms of the file operations that could hurt a user's data: private work and
// temporary folders, replacing a file through a temporary file, guarded recursive erase,
// deletion to the trash, and the check of relative paths taken from data.
#pragma once

#include <string>
#include <vector>

#include "VekYMacTypes.h"

namespace vekyplatform {

// The names in a folder (without "." and ".."), from a path or an open folder descriptor
// (which stays open); false when the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>* names);
bool ListFolderAt(int folderFd, std::vector<std::string>* names);

// The product's private per-user work folder ($XDG_CACHE_HOME/Tavrin, or ~/.cache/Tavrin),
// created with mode 0700 when missing. Empty when it cannot be made.
std::string PrivateWorkFolder();
// A new private folder (mkdtemp, mode 0700) inside the work folder; empty on failure.
std::string MakePrivateTempFolder(const char* prefix);

// True when the text is a relative path that stays inside the folder it is joined to: not
// empty, not absolute, and no "." or ".." component ("\" counts as a separator).
bool IsContainedRelativePath(const std::string& path);

// True for folders a recursive erase must never touch: "/", the home folder and every
// folder that contains the home folder.
bool IsProtectedFolder(const std::string& path);

// Erases everything inside folder (and the folder itself when removeSelf), which must lie
// inside workRoot (or be it). Refuses (permErr) a protected folder, a folder outside
// workRoot and a folder given as a symbolic link. Symbolic links inside are removed as
// links, never followed, and the walk never leaves the folder (every step is relative to
// an open folder). The first failure's code is returned; what was removed stays removed.
OSErr EraseTree(const std::string& folder, bool removeSelf, const std::string& workRoot);

// Moves the item to the user's trash ($XDG_DATA_HOME/Trash, or ~/.local/share/Trash) with
// its .trashinfo record. Nothing is deleted; a failure leaves the item where it was.
OSErr MoveToTrash(const std::string& path);

// Opens a new private temporary file beside target (mkstemp in target's folder); its path
// goes to *tempPath. The descriptor, or -1 with *error set. The descriptor holds the file's
// lock, by which the next writer in the folder clears the file once this process is gone:
// keep it (or sysposix::CloseTempKeepingLock's copy) open until the commit or the removal.
int OpenTempBeside(const std::string& target, std::string* tempPath, OSErr* error);
// Renames the finished temporary file over target (the old target stays whole until then).
OSErr CommitTempOver(const std::string& tempPath, const std::string& target);

}  // namespace vekyplatform
