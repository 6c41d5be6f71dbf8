// Plug-in bundles: a bundle is a folder "Name.bundle" that holds one shared object,
//
//   Name.bundle/Contents/Linux/Name.so
//   Name.bundle/Contents/Info          optional; a line "Executable: <file name>" names the
//                                      shared object in Contents/Linux instead of Name.so
//
// loaded at run time and searched for functions by name (a private framework "Name.framework"
// has the same inside). The application finds its bundles in its built-in plug-ins folder,
// <folder of the running program>/../PlugIns, and its private frameworks in its own library
// folder, <folder of the running program>/../lib. Code is loaded only from absolute paths,
// never through the current folder or the library search path.
//
// Objects returned by the Create and Copy calls belong to the caller, who gives them back with
// Release. The calls are thread-safe; one bundle object is not meant to be loaded and unloaded
// from two threads at once.
#pragma once

#include <string>

namespace bundle {

struct Url;
struct Bundle;

// The bundle of the running program (not owned; never released).
Bundle* MainBundle();

// The folder where the bundle keeps its built-in plug-ins, or null when it has none.
Url* CopyBuiltInPlugInsUrl(Bundle* bundle);
// The folder where the bundle keeps its private frameworks (the main bundle: the program's
// own library folder), or null when it has none.
Url* CopyPrivateFrameworksUrl(Bundle* bundle);

// A new URL with one path component appended (a plain name: no "/", not "." or ".."), or null.
Url* CreateUrlAppendingPathComponent(const Url* url, const std::string& component,
                                     bool isDirectory);
// A URL for an absolute path, or null for a relative one.
Url* CreateUrlWithPath(const std::string& path);
std::string UrlPath(const Url* url);

// The bundle at the URL, or null when it is no folder.
Bundle* CreateBundle(const Url* url);

// Loads the bundle's shared object (RTLD_NOW | RTLD_LOCAL); true when it is loaded. A second
// call on a loaded bundle changes nothing and answers true.
bool LoadExecutable(Bundle* bundle);
bool IsExecutableLoaded(const Bundle* bundle);
// Unloads the shared object; pointers found in it must not be used afterwards.
void UnloadExecutable(Bundle* bundle);
// The function of that name in the loaded shared object, or null.
void* GetFunctionPointerForName(Bundle* bundle, const char* name);
// What the last failed load of this bundle reported (empty when none).
std::string LastLoadError(const Bundle* bundle);

// Gives the object back. Releasing a bundle leaves a loaded shared object loaded.
void Release(Url* url);
void Release(Bundle* bundle);

// Tests point the main bundle's built-in plug-ins folder elsewhere (an absolute path; an empty
// one restores <folder of the program>/../PlugIns). Answers false for a relative path.
bool SetBuiltInPlugInsFolder(const std::string& folder);
// The same for the main bundle's private frameworks folder (empty: <folder of the
// program>/../lib).
bool SetPrivateFrameworksFolder(const std::string& folder);

}  // namespace bundle
