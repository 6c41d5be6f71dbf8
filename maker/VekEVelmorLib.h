// The plain entry functions a host calls around its use of the library for the maker's files.
//
// initVEKLib makes the work folder "VELMOR Tavrin" (mode 0700) in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache), else in ~/.config, else in the home folder, checks that
// its volume has at least 200 MiB free, and starts the platform binding and the library with
// the working-space profiles ICC/VEK-sRGB.icc and ICC/VEK-ARGB1998.icc of the application's
// resource folder (missing profiles do not stop it). 1 when started, 0 when not (nothing stays
// started then). finalizeVEKLib stops the library and the binding and deletes the work folder
// that initVEKLib made, never following a symbolic link: 0, or a file result code (-43 when
// there is no such folder, the folder then left alone).
//
// Both run once, on the host's main thread.
#pragma once

#include <cstdint>
#include <string>

int initVEKLib();
int finalizeVEKLib();

// The work folder initVEKLib chose (empty before it or after a failure).
const std::string& VekEVelmorWorkFolder();
// The least free byte count of the work folder's volume that lets the library start.
constexpr uint64_t kVekEVelmorMinimumFreeBytes = 0x0C800000u;
