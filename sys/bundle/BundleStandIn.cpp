/*
 * Turns absolute folder paths into bundles and loads the one shared object inside each. A path
 * travels as a heap-allocated Url: CreateBundle checks that it names a folder and keeps a copy
 * without trailing slashes, then LoadExecutable picks the file name, builds the full path and
 * stores the dlopen handle in the bundle. Function lookup and unloading work on that handle, so
 * they do nothing before a successful load. The two override folders live in one settings object
 * behind a mutex; a bundle carries no lock of its own.
 */
#include "BundleStandIn.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <vector>

namespace bundle {

struct Url {
  std::string path;
};

// A null handle means not loaded. loadError is written by a failed load and emptied by the next
// successful one.
struct Bundle {
  std::string folder;
  bool isMain = false;
  void* handle = nullptr;
  std::string loadError;
};

namespace {

struct Settings {
  std::mutex mutex;
  std::string plugInsFolder;     // empty: the one beside the program
  std::string frameworksFolder;  // empty: the program's library folder
};

// A function-local static is built on first use, and C++ guarantees that one thread builds it
// while others wait.
Settings& TheSettings() {
  static Settings settings;
  return settings;
}

// The NUL check matters because c_str() ends at the first NUL: a longer name would be cut there
// when it reaches stat or dlopen.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder of the running program, from the kernel's link to it.
std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminator and cuts a long path silently, so a result that fills the whole
  // buffer counts as cut and is refused.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) {
    return {};
  }
  std::string path(buffer.data(), static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  // "/opt/app/bin/tool" gives "/opt/app/bin"; "/tool" gives "/" instead of an empty string.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ParentFolder(const std::string& folder) {
  size_t slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    return "/";
  }
  return folder.substr(0, slash);
}

// The shared object's file name: from the Info file when it names one, else <Name>.so.
std::string ExecutableName(const std::string& folder) {
  std::ifstream info(folder + "/Contents/Info");
  std::string line;
  const std::string key = "Executable:";
  // A missing Info file makes the loop end at once, and the default name below applies. The first
  // line that starts with the key decides; later ones are not read.
  while (std::getline(info, line)) {
    if (line.compare(0, key.size(), key) != 0) {
      continue;
    }
    std::string name = line.substr(key.size());
    size_t first = name.find_first_not_of(" \t");
    // The carriage return is trimmed too, so an Info file with CRLF line ends works.
    size_t last = name.find_last_not_of(" \t\r");
    // A key without a value gives an empty name, which LoadExecutable reports as an error; it does
    // not fall back to the default name.
    if (first == std::string::npos) {
      return {};
    }
    // A name that leaves Contents/Linux is no name.
    name = name.substr(first, last - first + 1);
    return IsPlainName(name) ? name : std::string();
  }
  std::string base = folder.substr(folder.rfind('/') + 1);
  for (const std::string suffix : {".bundle", ".framework"}) {
    // "Gain.framework" has 14 characters and loses 10, which gives "Gain.so". A folder named just
    // ".bundle" keeps its whole name.
    if (base.size() > suffix.size() &&
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
      base.resize(base.size() - suffix.size());
      break;
    }
  }
  return base + ".so";
}

}  // namespace

Bundle* MainBundle() {
  static Bundle main = [] {
    Bundle b;
    b.folder = ProgramFolder();
    b.isMain = true;
    return b;
  }();
  return &main;
}

namespace {

// The main bundle's folder of that name beside the program's folder (the override when one is
// set), or another bundle's Contents/<inside>.
Url* CopyBundleFolderUrl(Bundle* bundle, const std::string Settings::*override,
                         const char* besideProgram, const char* inside) {
  if (bundle == nullptr) {
    return nullptr;
  }
  if (bundle->isMain) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The override wins even when the program's folder could not be found. The lock is held while
    // the string is copied into the new Url.
    if (!(s.*override).empty()) {
      return new Url{s.*override};
    }
    if (bundle->folder.empty()) {
      return nullptr;
    }
    return new Url{(bundle->folder == "/" ? std::string() : ParentFolder(bundle->folder)) +
                   "/" + besideProgram};
  }
  // The path is only composed here; whether the folder exists is not checked.
  return new Url{bundle->folder + "/Contents/" + inside};
}

}  // namespace

Url* CopyBuiltInPlugInsUrl(Bundle* bundle) {
  // <folder of the program>/../PlugIns
  return CopyBundleFolderUrl(bundle, &Settings::plugInsFolder, "PlugIns", "PlugIns");
}

Url* CopyPrivateFrameworksUrl(Bundle* bundle) {
  // <folder of the program>/../lib
  return CopyBundleFolderUrl(bundle, &Settings::frameworksFolder, "lib", "Frameworks");
}

Url* CreateUrlAppendingPathComponent(const Url* url, const std::string& component,
                                     bool isDirectory) {
  if (url == nullptr || !IsPlainName(component)) {
    return nullptr;
  }
  std::string path = url->path;
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += component;
  if (isDirectory) {
    path += '/';
  }
  return new Url{path};
}

Url* CreateUrlWithPath(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    return nullptr;
  }
  return new Url{path};
}

std::string UrlPath(const Url* url) { return url == nullptr ? std::string() : url->path; }

Bundle* CreateBundle(const Url* url) {
  if (url == nullptr || url->path.empty() || url->path[0] != '/') {
    return nullptr;
  }
  std::string folder = url->path;
  // Stops at one character so that "/" stays. ExecutableName takes the text after the last slash,
  // which would be empty if a trailing slash were kept.
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  if (!IsFolder(folder)) {
    return nullptr;
  }
  auto* b = new Bundle;
  b->folder = folder;
  return b;
}

bool LoadExecutable(Bundle* bundle) {
  if (bundle == nullptr || bundle->isMain) {
    return false;
  }
  if (bundle->handle != nullptr) {
    return true;
  }
  std::string name = ExecutableName(bundle->folder);
  if (name.empty()) {
    bundle->loadError = "the bundle's Info names no usable executable";
    return false;
  }
  std::string path = bundle->folder + "/Contents/Linux/" + name;
  if (!IsFile(path)) {
    bundle->loadError = path + ": no such file";
    return false;
  }
  // An absolute path: the loader searches no folder for it.
  bundle->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror hands out its message once and may return null, so it is called once and its result is
  // checked.
  if (bundle->handle == nullptr) {
    const char* error = dlerror();
    bundle->loadError = error != nullptr ? error : "dlopen failed";
    return false;
  }
  bundle->loadError.clear();
  return true;
}

bool IsExecutableLoaded(const Bundle* bundle) {
  return bundle != nullptr && bundle->handle != nullptr;
}

void UnloadExecutable(Bundle* bundle) {
  if (bundle == nullptr || bundle->handle == nullptr) {
    return;
  }
  dlclose(bundle->handle);
  bundle->handle = nullptr;
}

void* GetFunctionPointerForName(Bundle* bundle, const char* name) {
  // With glibc a null handle equals RTLD_DEFAULT, and dlsym would then search the whole program
  // instead of this bundle.
  if (bundle == nullptr || bundle->handle == nullptr || name == nullptr) {
    return nullptr;
  }
  return dlsym(bundle->handle, name);
}

std::string LastLoadError(const Bundle* bundle) {
  return bundle == nullptr ? std::string() : bundle->loadError;
}

void Release(Url* url) { delete url; }

void Release(Bundle* bundle) {
  // The main bundle is a static object, so deleting it would be undefined behaviour.
  if (bundle != nullptr && !bundle->isMain) {
    delete bundle;
  }
}

bool SetBuiltInPlugInsFolder(const std::string& folder) {
  // A refused path returns before anything is stored, so the former override stays in force.
  if (!folder.empty() && folder[0] != '/') {
    return false;
  }
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.plugInsFolder = folder;
  return true;
}

bool SetPrivateFrameworksFolder(const std::string& folder) {
  if (!folder.empty() && folder[0] != '/') {
    return false;
  }
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.frameworksFolder = folder;
  return true;
}

}  // namespace bundle
