// Whether this processor runs the AVX2 forms of the detail filters' lines (decided once).
#pragma once

namespace detail_simd {

inline bool Avx2Available() {
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  return s_avx2;
#else
  return false;
#endif
}

}  // namespace detail_simd
