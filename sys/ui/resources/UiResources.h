// The resource folder: the application's pictures ("<name>.png", or "<name>.<type>") and its
// strings table. It is, in this order: the folder set with SetResourceFolder, the environment
// setting TAVRIN_RESOURCES, "Resources" beside the program, "../Resources" from the program.
//
// This part of the window layer needs no window system: command-line programs and the
// library's start-up find their resources through it alone. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

void SetResourceFolder(const std::string& folder);
std::string ResourceFolder();
// Full path of a resource file, or "" when it does not exist. A name holding "/" or
// starting with "." is refused (""): names never leave the resource folder.
std::string ResourcePath(const std::string& name, const std::string& type);
// How many times SetResourceFolder was called: what was read from the folder before is
// stale once this changes (the picture cache starts afresh).
uint64_t ResourceFolderChanges();

}  // namespace ui
