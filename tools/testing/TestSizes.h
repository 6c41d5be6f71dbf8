// Image sizes for tests that run in every build: the sanitizer builds run the same code paths
// on small images (their programs are ten and more times slower), the plain build on the full
// size. Cases that only make sense at full size go in a suite whose name ends in "FullSize",
// which the sanitizer passes leave out (cmake/Tavrin.cmake, tavrin_tests).
#pragma once

namespace tavrintest {

#if TAVRIN_SANITIZER_BUILD
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// The plain build's value, or the sanitizer builds' smaller one.
template <typename T>
constexpr T FullOrSmall(T full, T small) {
  return kSanitizerBuild ? small : full;
}

}  // namespace tavrintest
