// For fuzzers whose every input runs through a large body of code (a whole develop): libFuzzer's
// plain schedule instead of its entropic one, unless the command line chooses. The entropic
// schedule looks each feature an input reaches up in its list of rare features, one search a
// feature; with the ten thousand features of one develop that bookkeeping took about half of the
// process's time, and the plain schedule runs twice the inputs a second to the same coverage.
// Called from LLVMFuzzerInitialize, which libFuzzer calls before it reads its options; the
// option goes in right after the program's name.
#pragma once

#include <cstring>
#include <vector>

namespace tavrinfuzz {

inline void PreferPlainSchedule(int* argc, char*** argv) {
  if (argc == nullptr || argv == nullptr || *argv == nullptr || *argc < 1) return;
  static const char kOption[] = "-entropic";
  for (int i = 1; i < *argc; ++i) {
    const char* arg = (*argv)[i];
    if (arg == nullptr) continue;
    // "-entropic=N" chooses; the entropic schedule's own tuning flags
    // ("-entropic_scale_per_exec_time", ...) only make sense with it on.
    if (std::strncmp(arg, kOption, sizeof kOption - 1) == 0) return;
  }
  // Kept for the life of the process: the caller may hold on to the array it is handed.
  static std::vector<char*> args;
  static char plain[] = "-entropic=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, plain);
  args.push_back(nullptr);
  *argv = args.data();
  *argc = static_cast<int>(args.size()) - 1;
}

}  // namespace tavrinfuzz
