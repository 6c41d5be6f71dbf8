// The plain entry functions a host calls around its use of the library for the maker's files.
//
// initVEKLib finds the product's folder "VELMOR Tavrin" (mode 0700) in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache), else in ~/.config, else in the home folder, checks that
// its volume has at least 200 MiB free, and makes in it this process's own work folder
// ("vek-work-" and random letters, mode 0700), locked for as long as the library runs, so
// that processes can run the library side by side; the work folders that processes which
// ended without stopping the library (a kill) left behind are removed first, never a live
// one's. It then starts the platform binding and the library with the working-space profiles
// ICC/VEK-sRGB.icc and ICC/VEK-ARGB1998.icc of the application's resource folder (missing
// profiles do not stop it). 1 when started, 0 when not (nothing stays started then, and
// VekEVelmorStartFailure says why). finalizeVEKLib stops the library and the binding and
// deletes the work folder that initVEKLib made, never following a symbolic link; the
// product's folder and what else is in it (the application's own cache files) stay: 0, or a
// file result code (-43 when there is no such folder, the name then left alone).
//
// Both run once, on the host's main thread.
#pragma once

#include <cstdint>
#include <string>

int initVEKLib();
int finalizeVEKLib();

// This process's work folder (empty before initVEKLib, after a failure or after finalizeVEKLib).
const std::string& VekEVelmorWorkFolder();
// Why the last initVEKLib did not start, in words (the folder and its cause: "permission
// refused", "the disk is full" ...); empty after a start.
const std::string& VekEVelmorStartFailure();
// The BV2 developer's learned knowledge for the next initVEKLib: a knowledge file's path
// (empty: none, as an application starts). The library reads it at start-up; develop method
// 300 is available only when that succeeded.
void VekEVelmorSetBV2Knowledge(const std::string& path);
// The status of reading that file at the last start (0 also when none was named).
int16_t VekEVelmorBV2KnowledgeStatus();
// The least free byte count of the work folder's volume that lets the library start.
constexpr uint64_t kVekEVelmorMinimumFreeBytes = 0x0C800000u;
