// The fuzzing build's fuzzers, linked into one program: each fuzzer's entry points under names
// of its own (the build renames them) in a table the build generates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrinfuzz {

struct Fuzzer {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
  int (*initialize)(int* argc, char*** argv);  // null when the fuzzer has none
};

extern const Fuzzer kFuzzers[];
extern const size_t kFuzzerCount;

// The fuzzer of that name, or null.
const Fuzzer* FindFuzzer(const char* name);

}  // namespace tavrinfuzz
