// The address sanitizer's defaults for the fuzzing build's program of every fuzzer (included by
// tools/fuzz/FuzzerChoice.cpp alone). Freed blocks wait in a quarantine of 16 MB instead of 256 MB: an input frees far
// less than that, so a use after free within an input is still caught, while the allocator hands
// out warm memory again instead of faulting in fresh pages for every block (that was most of the
// time of the allocation-heavy inputs). Free memory is not given back to the system between
// inputs either (each return was a system call and the next input's page faults). Each block
// records the ten innermost callers of its allocation and of its release instead of thirty: a
// develop allocates hundreds of blocks an input, and recording and storing the deeper stacks
// took about a twelfth of a develop-per-input fuzzer's time; every fault is still found, and
// its report names the ten callers nearest the allocation (run the input again with
// ASAN_OPTIONS=malloc_context_size=30 for more). Options given in ASAN_OPTIONS still win.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1:malloc_context_size=10";
}
#endif
#endif
