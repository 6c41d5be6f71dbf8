// Writing a shot file so that it is either whole on disk or not there at all.
//
// A shot is written to a private temporary file in its target folder, flushed to disk and
// renamed over its name. Numbered names are reserved first with an exclusive create, so
// two bodies saving into one folder at the same moment never pick the same name. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace shotfile {

// Results besides 0: the Mac codes of the failing call through the system's errno table
// (missing folder -43, file exists -48, disk full -34, read-only volume -44, permission
// -54, any other failure -36; PosixStandIn.h).
int32_t MacErrorOfErrno(int error);

// Writes `bytes` to `path` through a temporary file in the same folder; the temporary file
// is removed when anything fails. An existing file at `path` is replaced.
int32_t WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Reserves a new name in `folder`: asks `propose` (which sees the folder as it is now) for
// a name and creates it exclusively as an empty placeholder, asking again while the name is
// taken. On success *path holds the reserved path; release it with ReleaseName when no
// file is written to it.
int32_t ReserveName(const std::string& folder, const std::function<std::string()>& propose,
                    std::string* path);
// Reserves exactly `path` (an exclusive create); -48 when it exists.
int32_t ReservePath(const std::string& path);
void ReleaseName(const std::string& path);

// Whether `folder` can take a new file of `bytes` bytes now: it is a folder, its volume has
// that much room, and a file can be made in it (a private temporary file, removed again).
// 0, or the code of what stands in the way.
int32_t CanTakeFile(const std::string& folder, uint64_t bytes);

// Tests: while `error` is not 0, every file this writer creates (reservations and temporary
// files) fails with that errno, as in a folder that refuses new files (also for root).
void FailFileCreationForTesting(int error);

// `path` with its extension (after the last dot of the last component) replaced.
std::string WithExtension(const std::string& path, const std::string& extension);

}  // namespace shotfile
