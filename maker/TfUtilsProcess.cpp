// TfUtils on other programs: the running program's folder, processes by the program names
// that signatures stand for, programs found on PATH and started with argument vectors, the
// desktop's opener for documents and help pages. Events and scripts do not exist here.
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TfUtils.h"
#include "TfUtilsPaths.h"
#include "UiResources.h"
#include "VekYTextUtil.h"
#include "VekYFolderRegistry.h"
#include "tOSXFileSpec.h"

// Handed to posix_spawnp in Spawn, so that started programs inherit this process's environment.
extern char** environ;

namespace {

using tfutils::PathOf;
using tfutils::SpecOfPath;

constexpr uint32_t kNullDescriptor = 0x6E756C6C;  // 'null'
constexpr size_t kCommandNameLength = 15;          // what the kernel keeps of a program's name

// The table from signature to program name. lock guards names, and both functions that touch the
// map hold it while they do.
struct Signatures {
  std::mutex lock;
  std::map<uint32_t, std::string> names;
};

// A function-local static is built on first use, and by one thread only, so registration works
// even from another file's static initialisers.
Signatures& TheSignatures() {
  static Signatures signatures;
  return signatures;
}

// Returns a copy, so the caller needs no lock afterwards. An empty string means unregistered;
// RegisterApplicationSignature never stores an empty name.
std::string ProgramOf(uint32_t signature) {
  Signatures& s = TheSignatures();
  std::lock_guard<std::mutex> hold(s.lock);
  auto found = s.names.find(signature);
  return found == s.names.end() ? std::string() : found->second;
}

// The process ids of /proc in increasing order.
std::vector<pid_t> Processes() {
  std::vector<pid_t> ids;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    // Only names that are numbers to the last character count: "1234" passes, while "self" leaves
    // end at the start of the name.
    if (end != entry->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<pid_t>(id));
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A process that has ended meanwhile leaves the stream unopened and the name empty, which matches
// nothing in FindProcess.
std::string CommandName(pid_t id) {
  std::ifstream comm("/proc/" + std::to_string(id) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Walks the processes for one whose name is the signature's program; the executable's
// FSSpec when asked and readable.
OSErr FindProcess(uint32_t signature, TfUtils::ProcessSerialNumber* process, FSSpec* application) {
  const std::string program = ProgramOf(signature);
  if (program.empty()) return procNotFound;
  // Cut to the length that comm can show, or a longer name would never match: "long-program-name"
  // is looked up as "long-program-na". Programs that share their first 15 bytes are therefore not
  // told apart.
  const std::string wanted = program.substr(0, kCommandNameLength);
  for (pid_t id : Processes()) {
    if (CommandName(id) != wanted) continue;
    if (application != nullptr) {
      char target[4096];
      // readlink adds no closing zero, so the text is built from n. When the link cannot be read,
      // *application stays as it was and the process still counts as found.
      const ssize_t n = readlink(("/proc/" + std::to_string(id) + "/exe").c_str(), target, sizeof target - 1);
      FSSpec spec;
      if (n > 0 && SpecOfPath(std::string(target, static_cast<size_t>(n)), &spec)) *application = spec;
    }
    // The process id travels in the low half of the serial number, with 0 in the high half;
    // FoundApp builds it the same way. As the ids are sorted, the lowest matching one wins.
    if (process != nullptr) *process = TfUtils::ProcessSerialNumber{0, static_cast<uint32_t>(id)};
    return noErr;
  }
  return procNotFound;
}

// Ends a started program's entry when it ends, so that no finished child stays behind.
void Reap(pid_t child) {
  // The thread blocks in waitpid for as long as the child runs, and being detached it holds up
  // nobody. An interrupted wait is repeated.
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Starts the program with the arguments; waits for it when asked (its exit status then).
OSErr Spawn(const std::string& program, const std::vector<std::string>& arguments, bool wait, pid_t* started,
            int* exitStatus) {
  // argv holds pointers into program and arguments, so both must stay unchanged until posix_spawnp
  // returns. The program itself comes first and a null pointer closes the list. No shell is
  // involved, so blanks and quotes in an argument need no escaping.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // The error comes back as the return value, not in errno. A name without a slash, such as
  // "xdg-open", is searched for on PATH; a path with a slash is used as it stands.
  const int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return VekYMacErrorFromErrno(error);
  if (started != nullptr) *started = child;
  if (!wait) {
    // From here on the child belongs to the reaping thread; a second waitpid on it elsewhere would
    // compete for its status.
    Reap(child);
    return noErr;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return ioErr;
  }
  // A child ended by a signal has no exit status and is reported as -1.
  if (exitStatus != nullptr) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return noErr;
}

OSErr Launch(const FSSpec& application, const std::vector<std::string>& documents, pid_t* started) {
  const std::string path = PathOf(application);
  struct stat st;
  // Checked before spawning so that a missing program and one that may not be run give different
  // errors. The noErr of Spawn then means started, not finished.
  if (path.empty() || stat(path.c_str(), &st) != 0) return fnfErr;
  if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return permErr;
  return Spawn(path, documents, false, started, nullptr);
}

// The desktop's opener on one argument, waited for.
OSErr OpenWithDesktop(const std::string& target) {
  int exitStatus = 0;
  const OSErr err = Spawn("xdg-open", {target}, true, nullptr, &exitStatus);
  if (err != noErr) return err;
  if (exitStatus == 0) return noErr;
  // xdg-open exits with 2 when the file it was given does not exist; other failures become ioErr.
  return exitStatus == 2 ? fnfErr : ioErr;
}

// The event is set to a null descriptor before the error is returned, so the caller never holds an
// uninitialised one.
OSErr NoEvents(TfUtils::AEDesc* event) {
  if (event != nullptr) *event = TfUtils::AEDesc{kNullDescriptor, nullptr};
  return unimpErr;
}

}  // namespace

void TfUtils::RegisterApplicationSignature(uint32_t signature, const std::string& programName) {
  Signatures& s = TheSignatures();
  std::lock_guard<std::mutex> hold(s.lock);
  // An empty name removes the entry, which lets ProgramOf use the empty string for "unknown".
  if (programName.empty()) {
    s.names.erase(signature);
  } else {
    s.names[signature] = programName;
  }
}

OSErr TfUtils::GetApplicationDirectory(int16_t* vRefNum, int32_t* dirID) {
  if (vRefNum == nullptr || dirID == nullptr) return paramErr;
  char target[4096];
  const ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
  if (n <= 0) return fnfErr;
  std::string folder(target, static_cast<size_t>(n));
  // "/usr/bin/app" has its last slash at 8 and gives "/usr/bin". For "/app" the slash is at 0, and
  // the minimum of 1 keeps "/" instead of an empty string.
  folder = folder.substr(0, std::max<size_t>(folder.find_last_of('/'), 1));
  FSRef ref;
  int16_t volume = 0;
  int32_t id = 0;
  // Both numbers go through locals, so the caller's values change only when the whole lookup has
  // succeeded.
  if (!vekyplatform::MakeFSRef(folder, &ref) || !VekYFolderRegistry::GetFolderNumbers(ref, &volume, &id)) return fnfErr;
  *vRefNum = volume;
  *dirID = id;
  return noErr;
}

OSErr TfUtils::FindApplicationProcess(uint32_t signature, ProcessSerialNumber* process) {
  return FindProcess(signature, process, nullptr);
}

OSErr TfUtils::FindRunningAppBySignature(uint32_t signature, ProcessSerialNumber* process, FSSpec* application) {
  return FindProcess(signature, process, application);
}

OSErr TfUtils::FindApplicationOnDisk(uint32_t signature, int16_t, FSSpec* application) {
  const std::string program = ProgramOf(signature);
  const char* path = std::getenv("PATH");
  // A name with a slash would lead away from the folders of PATH, so it is refused.
  if (program.empty() || program.find('/') != std::string::npos || path == nullptr) return fnfErr;
  const std::string folders = path;
  size_t start = 0;
  // The test is <= so that the last folder, which no colon follows, ends the loop: for
  // "/bin:/usr/bin" (13 bytes) start runs 0, 5, 14.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;  // only absolute folders of the path
    const std::string candidate = folder + "/" + program;
    struct stat st;
    FSSpec spec;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0 &&
        SpecOfPath(candidate, &spec)) {
      if (application != nullptr) *application = spec;
      return noErr;
    }
  }
  return fnfErr;
}

// A program that is already running counts as success, and no second copy is started.
OSErr TfUtils::LaunchApplicationC(uint32_t signature) {
  ProcessSerialNumber running;
  if (FindApplicationProcess(signature, &running) == noErr) return noErr;  // no front to bring it to
  FSSpec application;
  const OSErr err = FindApplicationOnDisk(signature, 0, &application);
  if (err != noErr) return err;
  return Launch(application, {}, nullptr);
}

OSErr TfUtils::SignatureToApp(uint32_t signature, ProcessSerialNumber* process, FSSpec* application,
                              unsigned char* launched, Sig2App_Mode mode, uint16_t launchControlFlags) {
  if (launched != nullptr) *launched = 0;
  ProcessSerialNumber local;
  // The lookup gets a place for its result even when the caller wants none.
  ProcessSerialNumber* target = process != nullptr ? process : &local;
  OSErr err = FindRunningAppBySignature(signature, target, application);
  if (err == noErr) return noErr;  // found; bringing it to the front has no meaning here
  // Only the find and launch modes go on to search the disk; in another mode a program that is not
  // running is simply procNotFound.
  if (err != procNotFound || (mode != kFindApplication && mode != kLaunchApplication)) return err;
  FSSpec found;
  err = FindApplicationOnDisk(signature, 0, &found);
  if (err != noErr) return err;
  return FoundApp(&found, mode, launchControlFlags, target, application, launched);
}

OSErr TfUtils::FoundApp(FSSpec* found, Sig2App_Mode mode, uint16_t, ProcessSerialNumber* process,
                        FSSpec* application, unsigned char* launched) {
  if (found == nullptr) return paramErr;
  if (application != nullptr) *application = *found;
  // When only finding was asked for, *process is not written, as nothing runs yet.
  if (mode != kLaunchApplication) return noErr;
  if (launched != nullptr) *launched = 1;
  pid_t started = 0;
  const OSErr err = Launch(*found, {}, &started);
  if (err == noErr && process != nullptr) *process = ProcessSerialNumber{0, static_cast<uint32_t>(started)};
  return err;
}

OSErr TfUtils::LaunchApplicationWithDocument(FSSpec* application, FSSpec* documents, int16_t count) {
  // A null documents pointer is accepted when count is 0 or less; the program then starts without
  // arguments.
  if (application == nullptr || (documents == nullptr && count > 0)) return paramErr;
  std::vector<std::string> paths;
  for (int16_t i = 0; i < count; ++i) {
    const std::string path = PathOf(documents[i]);
    // One document whose folder is unknown stops the whole launch before anything is started.
    if (path.empty()) return fnfErr;
    paths.push_back(path);
  }
  return Launch(*application, paths, nullptr);
}

OSErr TfUtils::BuildOpenDocumentEvent(const ProcessSerialNumber&, const FSSpec*, int16_t, AEDesc* event) {
  return NoEvents(event);
}

OSErr TfUtils::BuildOpenDocumentEvent2(const ProcessSerialNumber&, const FSSpec*, int16_t, AEDesc* event) {
  return NoEvents(event);
}

OSErr TfUtils::BuildOpenDocumentEventFSSpec(const ProcessSerialNumber&, const FSSpec*, int16_t, AEDesc* event) {
  return NoEvents(event);
}

OSErr TfUtils::BuildCustomEvent(const ProcessSerialNumber&, const FSSpec*, int16_t, AEDesc* event, uint32_t) {
  return NoEvents(event);
}

OSErr TfUtils::BuildOpenApplicationEvent(const ProcessSerialNumber&, AEDesc* event) { return NoEvents(event); }

OSErr TfUtils::SendOpenDocumentEventToProcess(const ProcessSerialNumber&, const FSSpec*, int16_t) {
  return unimpErr;
}

bool TfUtils::AppleScriptAvailable() { return false; }

OSErr TfUtils::LowRunAppleScript(const void*, int32_t, AEDesc*) { return unimpErr; }

OSErr TfUtils::SimpleRunAppleScript(const char*) { return unimpErr; }

void TfUtils::OpenFileInformationWindow(FSSpec) {}

OSErr TfUtils::OpenDocumentWithDefaultApp(FSSpec document) {
  const std::string path = PathOf(document);
  struct stat st;
  // Tested here so that a missing document gives fnfErr without starting the opener.
  if (path.empty() || stat(path.c_str(), &st) != 0) return fnfErr;
  return OpenWithDesktop(path);
}

// Turns a colon path into a page below the resource folder and opens it: "Help:en:index.html"
// becomes "/Help/en/index.html" under that folder. Failures are silent, since nothing is returned.
void TfUtils::DoOpenHelp(const LStr255& location, const LStr255& anchor) {
  const std::string folder = ui::ResourceFolder();
  if (folder.empty()) return;
  // The colon path below the resource folder, each part a plain name.
  std::string relative;
  const std::string colon(location.TextPtr(), location.Length());
  size_t start = 0;
  while (start <= colon.size()) {
    size_t end = colon.find(':', start);
    if (end == std::string::npos) end = colon.size();
    const std::string part = colon.substr(start, end - start);
    start = end + 1;
    // Leading, closing and doubled colons give empty parts, which are passed over.
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find('/') != std::string::npos) return;
    relative += "/" + part;
  }
  if (relative.empty()) return;
  char resolved[4096];
  char base[4096];
  // Both paths are resolved, because the resource folder may itself be reached through a link and
  // the comparison below needs the same spelling on both sides.
  if (realpath((folder + relative).c_str(), resolved) == nullptr || realpath(folder.c_str(), base) == nullptr) return;
  const std::string page = resolved;
  // The closing slash makes the comparison stop at a folder boundary: without it "/res" would also
  // match "/res-old/page".
  const std::string root = std::string(base) + "/";
  if (page.compare(0, root.size(), root) != 0) return;  // a link leading out of the folder
  std::string url = "file://" + vekyplatform::PercentEncodePath(page);
  if (anchor.Length() > 0) url += "#" + vekyplatform::PercentEncodePath(std::string(anchor.TextPtr(), anchor.Length()));
  OpenWithDesktop(url);
}

TfUtils::ICAppSpec TfUtils::GetDefaultMailCreator() { return ICAppSpec{}; }
