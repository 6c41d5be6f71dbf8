// Private helper: turns a bounded printf-style writer into a whole std::string.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// write(char* buffer, size_t size) -> int behaves like snprintf: it writes at most size bytes
// and returns the full length of its text (negative on a format error).
template <class Writer>
std::string VekZFormatToString(Writer&& write) {
  const int n = write(nullptr, 0);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  write(s.data(), s.size() + 1);
  return s;
}

// printf-style formatting into a new std::string.
template <class... Args>
std::string VekZPrintf(const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  return VekZFormatToString(
      [&](char* b, size_t n) { return std::snprintf(b, n, format, args...); });
#pragma GCC diagnostic pop
}
