// The one program of every fuzzer: the name it was started by (bin/<fuzzer> is a link to it)
// chooses the fuzzer; TAVRIN_FUZZER in the environment names one otherwise.
#include "FuzzerChoice.h"

#include "FuzzAllocatorOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const tavrinfuzz::Fuzzer* g_fuzzer = nullptr;

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

const tavrinfuzz::Fuzzer* tavrinfuzz::FindFuzzer(const char* name) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < kFuzzerCount; ++i)
    if (std::strcmp(kFuzzers[i].name, name) == 0) return &kFuzzers[i];
  return nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const char* name = (argc && argv && *argv && *argc > 0 && (*argv)[0]) ? BaseName((*argv)[0]) : "";
  g_fuzzer = tavrinfuzz::FindFuzzer(name);
  if (g_fuzzer == nullptr) g_fuzzer = tavrinfuzz::FindFuzzer(std::getenv("TAVRIN_FUZZER"));
  if (g_fuzzer == nullptr) {
    std::fprintf(stderr, "%s: no fuzzer of that name; start it as one of these (or set TAVRIN_FUZZER):\n", name);
    for (size_t i = 0; i < tavrinfuzz::kFuzzerCount; ++i) std::fprintf(stderr, "  %s\n", tavrinfuzz::kFuzzers[i].name);
    std::exit(2);
  }
  return g_fuzzer->initialize ? g_fuzzer->initialize(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return g_fuzzer->run(data, size); }
