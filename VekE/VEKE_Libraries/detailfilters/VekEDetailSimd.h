// Whether this processor runs the AVX2 (and the AVX-512 BW) forms of the detail filters' lines
// (decided once).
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

// AVX-512 F and BW beside AVX2.
inline bool Avx512BwAvailable() {
#if defined(__x86_64__)
  static const bool s_avx512 =
      Avx2Available() && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  return s_avx512;
#else
  return false;
#endif
}

// AVX-512 F, BW and VL (the mask registers on 256-bit vectors) beside AVX2.
inline bool Avx512BwVlAvailable() {
#if defined(__x86_64__)
  static const bool s_avx512vl = Avx512BwAvailable() && __builtin_cpu_supports("avx512vl") != 0;
  return s_avx512vl;
#else
  return false;
#endif
}

// AVX-512 VL and VBMI beside F and BW (256-bit vectors with 32 registers, masks and word and
// byte permutations).
inline bool Avx512VbmiAvailable() {
#if defined(__x86_64__)
  static const bool s_vbmi = Avx512BwVlAvailable() && __builtin_cpu_supports("avx512vbmi") != 0;
  return s_vbmi;
#else
  return false;
#endif
}

}  // namespace detail_simd
