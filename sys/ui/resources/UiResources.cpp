// The resource folder, found without the window system.
#include "UiResources.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace ui {

namespace {

// One folder path is kept for the whole process and file paths are built from it. ResourcePath
// vets the name and asks ResourceFolder, which searches on first need and remembers the answer.
// SetResourceFolder replaces the path and raises a counter, readable without the lock, by which
// caches notice the change.
struct FolderState {
  std::mutex m;  // guards folder
  std::string folder;
  std::atomic<uint64_t> changes{0};
};

FolderState& Folder() {
  // Not deleted, so it stays usable while other statics are being destroyed at exit.
  static FolderState* state = new FolderState;
  return *state;
}

// The folder of the running program, from the link /proc/self/exe.
std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return program.parent_path().string();
}

std::string FindResourceFolder() {
  // An empty setting counts as unset; a non-empty one is taken without checking that the folder
  // exists.
  if (const char* env = std::getenv("TAVRIN_RESOURCES"); env && *env) return env;
  const std::string program = ProgramFolder();
  for (const char* rel : {"/Resources", "/../Resources"}) {
    // Lexically, as the path reads: "bin/../Resources" is "Resources" beside "bin".
    std::string candidate = std::filesystem::path(program + rel).lexically_normal().string();
    while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
    std::error_code ec;
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
  }
  return program + "/Resources";
}

}  // namespace

void SetResourceFolder(const std::string& folder) {
  FolderState& state = Folder();
  std::lock_guard<std::mutex> lock(state.m);
  state.folder = folder;
  state.changes.fetch_add(1, std::memory_order_release);
}

std::string ResourceFolder() {
  FolderState& state = Folder();
  std::lock_guard<std::mutex> lock(state.m);
  // Setting an empty folder therefore brings back the search at the next call.
  if (state.folder.empty()) state.folder = FindResourceFolder();
  return state.folder;
}

std::string ResourcePath(const std::string& name, const std::string& type) {
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos ||
      type.find('/') != std::string::npos)
    return "";
  const std::string file = type.empty() ? name : name + "." + type;
  const std::string path = ResourceFolder() + "/" + file;
  std::error_code ec;
  // A failed check gives "" as well, since the error_code form does not throw.
  return std::filesystem::is_regular_file(path, ec) ? path : "";
}

uint64_t ResourceFolderChanges() { return Folder().changes.load(std::memory_order_acquire); }

}  // namespace ui
