// libFuzzer options that suit the fuzzers whose every input runs through a large body of code (a
// whole develop), put on the command line unless it chooses them itself. Called from
// LLVMFuzzerInitialize, which libFuzzer calls before it reads its options; each option goes in
// right after the program's name.
//
// The plain schedule instead of the entropic one: the entropic schedule looks each feature an
// input reaches up in its list of rare features, one search a feature; with the ten thousand
// features of one develop that bookkeeping took about half of the process's time, and the plain
// schedule runs twice the inputs a second to the same coverage.
//
// Edges without their hit counts: libFuzzer counts a feature for each edge and each band of the
// number of times it was taken. Through a develop, those numbers follow the pixels (how many
// pixels of a stage's part took a branch), so nearly every mutation of a file's pixel bytes
// looked new: the corpus filled with inputs that differed only there, three times the inputs at
// the same edges after 30 seconds, and the whole-size develops among them made every later input
// dearer. The edges a file's structure reaches still count.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <list>
#include <string>
#include <vector>

namespace tavrinfuzz {

// Each default ("-name=value") goes in unless an option of the command line starts with its
// name ("-name"): "-entropic=N" chooses the schedule, and the entropic schedule's own tuning
// flags ("-entropic_scale_per_exec_time", ...) only make sense with it on.
inline void PreferOptions(int* argc, char*** argv, std::initializer_list<const char*> defaults) {
  if (argc == nullptr || argv == nullptr || *argv == nullptr || *argc < 1) return;
  std::vector<const char*> missing;
  for (const char* option : defaults) {
    const size_t name = std::strcspn(option, "=");
    bool given = false;
    for (int i = 1; i < *argc && !given; ++i) {
      const char* arg = (*argv)[i];
      given = arg != nullptr && std::strncmp(arg, option, name) == 0;
    }
    if (!given) missing.push_back(option);
  }
  if (missing.empty()) return;
  // Kept for the life of the process: the caller may hold on to the array it is handed, and a
  // later call copies from the one handed out before.
  static std::list<std::string> texts;
  static std::list<std::vector<char*>> arrays;
  std::vector<char*> args(*argv, *argv + *argc);
  size_t at = 1;
  for (const char* option : missing) {
    texts.emplace_back(option);
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(at++), texts.back().data());
  }
  args.push_back(nullptr);
  arrays.push_back(std::move(args));
  *argv = arrays.back().data();
  *argc = static_cast<int>(arrays.back().size()) - 1;
}

inline void PreferPlainSchedule(int* argc, char*** argv) { PreferOptions(argc, argv, {"-entropic=0"}); }

inline void PreferEdgesWithoutCounts(int* argc, char*** argv) { PreferOptions(argc, argv, {"-use_counters=0"}); }

}  // namespace tavrinfuzz
