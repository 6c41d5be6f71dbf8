// vek-develop: develops one of the maker's raw files (VRW) or camera DNGs with the maker's
// default settings and writes it as a JPEG (default), an 8-bit or a 16-bit TIFF.
//
//   vek-develop [--quality N] [--tiff | --tiff16] in.vrw|in.dng out
//
// A progress bar is drawn on stderr only when stderr is a terminal. Ctrl-C, SIGTERM (as from
// `timeout`) and SIGHUP cancel the develop through the library's progress reporter; nothing is
// left at the output path then, and the library's work folder goes as on any other way out.
// Any failure exits non-zero with its reason in words on stderr. Several runs may go at
// once: each has its own work folder.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "VekEImageServerTccb.h"
#include "VekEProgress.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorLib.h"
#include "VekXWorkFolder.h"
#include "PosixStandIn.h"
#include "VekYPathSpec.h"
#include "tOSXFileSpec.h"

namespace {

volatile std::sig_atomic_t gDevelopInterrupted = 0;

void DevelopOnInterrupt(int) { gDevelopInterrupted = 1; }

struct DevelopBar {
  bool terminal = false;
  int32_t last = -1;
};

// The reporter's callback: redraws the bar when the position moved; 0 (cancel) after Ctrl-C.
unsigned char DevelopProgress(int32_t maximum, int32_t position, void* user, VekZString*) {
  auto* bar = static_cast<DevelopBar*>(user);
  if (bar->terminal && maximum > 0) {
    int32_t percent = position * 100 / maximum;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (percent != bar->last) {
      bar->last = percent;
      char line[64];
      const int filled = percent * 30 / 100;
      std::snprintf(line, sizeof line, "\r[%.*s%*s] %3d%%", filled, "##############################", 30 - filled, "",
                    static_cast<int>(percent));
      std::fputs(line, stderr);
    }
  }
  return gDevelopInterrupted ? 0 : 1;
}

int DevelopUsage() {
  std::fputs("usage: vek-develop [--quality N] [--tiff | --tiff16] in.vrw|in.dng out\n", stderr);
  return 2;
}

int DevelopFail(const std::string& text) {
  std::fprintf(stderr, "vek-develop: %s\n", text.c_str());
  return 1;
}

// The cause of a write status in words.
std::string DevelopWriteCause(int16_t status) {
  if (status == -10601) return "a write to the file failed (status -10601)";
  const std::string text = sysposix::MacErrorText(status);
  return text.compare(0, 6, "error ") == 0 ? "the writer failed (status " + std::to_string(status) + ")" : text;
}

// The output's folder and name as the writers' file reference.
bool DevelopOutputSpec(const std::string& out, tOSXFileSpec* spec) {
  const size_t slash = out.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : out.substr(0, slash);
  if (folder.empty()) folder = "/";
  const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
  if (name.empty()) return false;
  char* absolute = realpath(folder.c_str(), nullptr);
  if (absolute == nullptr) return false;
  const bool ok = spec->InitializeWithUTF8String(absolute);
  std::free(absolute);
  if (!ok) return false;
  spec->SetFileNameUTF8String(name.c_str());
  return true;
}

// Stops the library on every way out.
struct DevelopLibrary {
  bool started = initVEKLib() == 1;
  ~DevelopLibrary() {
    if (started) finalizeVEKLib();
  }
};

}  // namespace

int main(int argc, char** argv) {
  int32_t quality = 90;
  VekEVelmor::_WRITE_FORMAT format = VekEVelmor::WF_JPEG;
  std::string in, out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quality" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      const long value = std::strtol(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || value < 1 || value > 100)
        return DevelopFail("the quality must be a number from 1 to 100");
      quality = static_cast<int32_t>(value);
    } else if (arg == "--tiff") {
      format = VekEVelmor::WF_TIFF8;
    } else if (arg == "--tiff16") {
      format = VekEVelmor::WF_TIFF16;
    } else if (!arg.empty() && arg[0] == '-') {
      return DevelopUsage();
    } else if (in.empty()) {
      in = arg;
    } else if (out.empty()) {
      out = arg;
    } else {
      return DevelopUsage();
    }
  }
  if (in.empty() || out.empty()) return DevelopUsage();

  struct sigaction action {};
  action.sa_handler = &DevelopOnInterrupt;
  sigemptyset(&action.sa_mask);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
    sigaddset(&interrupt, signal);
  }
  // A signal held back by an inherited signal mask arrives now, and cancels.
  sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);

  DevelopLibrary library;
  if (!library.started) return DevelopFail("the library did not start: " + VekEVelmorStartFailure());

  VekYPathSpecA path;
  if (path.Set(in.c_str()) != 0 || access(in.c_str(), R_OK) != 0) return DevelopFail("cannot read " + in);
  tOSXFileSpec target;
  if (!DevelopOutputSpec(out, &target)) return DevelopFail("cannot write to " + out);

  DevelopBar bar;
  bar.terminal = isatty(STDERR_FILENO) != 0;
  VekEProgress progress;
  progress.SetCallBackProgress(&DevelopProgress, &bar, nullptr);

  VekEVelmorDevelopParameter settings;
  std::unique_ptr<VekEImageServerTccb> image;
  const void* file = path.GetFileAccessObject();
  if (VekEVelmor::IsVRW(file)) {
    image.reset(VekEVelmor::ReadVRW2(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, &progress, nullptr, 0,
                                     nullptr, nullptr, nullptr));
  } else if (VekEVelmor::IsDNGofVELMOR(file)) {
    image.reset(VekEVelmor::ReadDNGofVELMOR(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, &progress,
                                            nullptr, 0, nullptr, nullptr));
  } else {
    return DevelopFail(in + " is neither a VRW file nor a DNG of the maker's camera");
  }
  if (bar.terminal && bar.last >= 0) std::fputc('\n', stderr);
  if (gDevelopInterrupted) return DevelopFail("cancelled");
  if (!image) {
    uint64_t freeBytes = 0;
    if (VekXWorkFolder::GetVolumeFreeBytes(VekEVelmorWorkFolder(), &freeBytes) == 0 &&
        freeBytes < kVekEVelmorMinimumFreeBytes)
      return DevelopFail("cannot develop " + in + ": the disk is full (" + std::to_string(freeBytes >> 20) +
                         " MiB free for the work folder " + VekEVelmorWorkFolder() + ")");
    return DevelopFail("cannot develop " + in +
                       ": its image data could not be read or developed (a damaged or unsupported file, or too "
                       "little memory)");
  }

  const int16_t status = VekEVelmor::Write(&target, image.get(), format, VekEImageOutputJpeg::QT_VALUE, quality,
                                           nullptr, 545, VekEVelmorImageInfo::IQ_TIFF, VekEVelmorImageInfo::IR_FULL);
  if (gDevelopInterrupted) {
    // Only a file this run put in place goes; after a failed write the old one is untouched.
    if (status == 0) std::remove(out.c_str());
    return DevelopFail("cancelled");
  }
  if (status != 0) return DevelopFail("cannot write " + out + ": " + DevelopWriteCause(status));
  return 0;
}
