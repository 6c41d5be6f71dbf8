// File and path utilities over old-style file specifications (volume, folder number and a
// name in the system encoding): tests of files and volumes, colon- and slash-separated
// paths, unique names, copying, erasing folders, and image kinds by their first bytes.
// Folder numbers are those of VekYFolderRegistry. Results are platform result codes unless
// a function answers a flag. Names holding "/" or naming "." or ".." are refused (bdNamErr).
#pragma once

#include <cstdint>
#include <vector>

#include "VekYMacTypes.h"

// The information of one file: both date fields hold the modification date (seconds since
// 1904), then the data length, the resource length (0), the file id (its inode, low 32
// bits) and eight words of Finder information (0 here).
struct SMoreFileInfo {
  uint32_t createDate = 0;
  uint32_t modifyDate = 0;
  uint32_t dataLength = 0;
  uint32_t resourceLength = 0;
  uint32_t fileID = 0;
  uint32_t finderInfo[4] = {};
  uint32_t extFinderInfo[4] = {};
};

// Progress of CopyFile: (bytes copied so far, total, the caller's value); false cancels.
typedef bool (*VekMCopyProgressFunc)(uint32_t done, uint32_t total, int32_t userValue, void* context);

// Image kinds of CheckImageFileType.
enum : int16_t {
  kImagePICT = 0, kImageBMP = 1, kImageTIFF = 2, kImageJPEG = 3, kImagePhotoCD = 4,
  kImagePSD = 5, kImageGIF = 6, kImageFlashPix = 7,
};

// Makes the file specification of a name (system encoding, may be empty: the folder itself) in a
// folder: 0 for an existing item, fnfErr for a missing one in an existing folder (the
// spec is filled), dirNFErr when the folder is unknown.
OSErr VekMMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStr255Param name, FSSpec* out);

bool IsExistFile(const FSSpec& spec);
// True when nobody may write the file (no write bit in its mode).
bool IsFileLocked(const FSSpec& spec);
bool IsDirectory(const FSSpec& spec);
bool IsVolumeLocked(int16_t vRefNum);
bool IsVolEjected(int16_t vRefNum);
int16_t VRefNumToDrvNum(int16_t vRefNum);
int32_t GetVolumeFreeBytes(int16_t vRefNum);
OSErr FSpGetMoreFileInfo(const FSSpec& spec, SMoreFileInfo* info);
// The index-th item (1-based, in name order) of the file specification's folder; paramErr for index ≤ 0.
OSErr GetFileSpecIndex(int32_t index, FSSpec* spec, bool* isFolder);
OSErr GetDirID(int16_t vRefNum, int32_t dirID, ConstStr255Param name, int32_t* outID);

// The colon-separated path (volume name, folders, name); new[]-allocated, owned by the
// caller; null when nothing could be resolved.
char* FSSpecToFullPath(const FSSpec& spec);
// The colon-separated path of a folder ending in ":" (at most 255 bytes).
void PathNameFromDirID(int16_t vRefNum, int32_t dirID, unsigned char* path);
OSErr GetParentFolderSpec(FSSpec* spec);
OSErr FullPathToFSSpec(int16_t vRefNum, int32_t dirID, const char* path, FSSpec* out,
                       bool createFolders);
OSErr FullPathToFSSpecFromCurrentFolder(const char* path, FSSpec* out, bool createFolders);
OSErr UnixPathToFSSpec(const char* path, int16_t vRefNum, int32_t dirID, FSSpec* out);
OSErr UnixPathToFSSpec(const char* path, FSSpec* out);
// A new private temporary folder (mode 0700) of the product's work folder, as a folder
// specification with an empty name.
OSErr CreateTemporaryFileSpec(FSSpec* out);

// 0 when the file specification now names a free name (base + number [+ "." + extension], within 31
// bytes), 1 when none was found.
int16_t CreateUniqueFileName(FSSpec* spec);
// Copies the file's data into a private temporary file beside the destination and renames
// it over the destination: an existing destination stays whole until the copy is
// complete, and a cancelled (userCanceledErr) or failed copy leaves it untouched.
OSErr CopyFile(const FSSpec& source, const FSSpec& destination, uint32_t bufferSize,
               VekMCopyProgressFunc progress, int32_t userValue, void* context = nullptr);
// Erases the folder and everything in it (recursive), never following symbolic links and
// refusing "/" and the home folder (permErr). Without recursive, only files go and a folder
// holding a sub-folder stays (fBsyErr).
OSErr EraseFolder(int16_t vRefNum, int32_t dirID, bool recursive);
// The image kind by the file's first bytes; -1 for a file shorter than 8 bytes.
int16_t CheckImageFileType(const FSSpec& spec);
// The picture data after the 512-byte header of a picture file.
OSErr NewLoadPictFile(const FSSpec& spec, std::vector<uint8_t>* picture);
