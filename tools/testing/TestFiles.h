// Whole files for tests, fuzzers and benchmarks: read into bytes or text, written from them. A
// file that cannot be read gives an empty result (the test's comparison or size check then
// fails); a write reports whether every byte reached the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <string>
#include <vector>

namespace tavrintest {

// The whole of a stream, read in large blocks: the test programs are built unoptimised under the
// sanitizers, where a character at a time through stream iterators took seconds a picture.
// Works for files whose size is not known ahead (pipes, /proc).
template <typename Bytes>
Bytes ReadWholeStream(std::istream& in) {
  Bytes bytes;
  constexpr size_t kBlock = size_t{1} << 20;
  while (in) {
    const size_t had = bytes.size();
    bytes.resize(had + kBlock);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(kBlock));
    bytes.resize(had + static_cast<size_t>(in.gcount()));
  }
  return bytes;
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ReadWholeStream<std::vector<uint8_t>>(in);
}

inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ReadWholeStream<std::string>(in);
}

inline bool WriteFileBytes(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return !out.fail();
}

inline bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  return WriteFileBytes(path, bytes.data(), bytes.size());
}

inline bool WriteFileText(const std::filesystem::path& path, const std::string& text) {
  return WriteFileBytes(path, text.data(), text.size());
}

// Bytes (a std::string or a std::vector<uint8_t>) with the digits of each date-and-time text
// ("YYYY:MM:DD HH:MM:SS", e.g. the moment an Exif stream was written) set to '0', so that two
// files written a second apart compare equal.
template <typename Bytes>
Bytes WithoutWrittenTimes(Bytes bytes) {
  static const char kShape[] = "dddd:dd:dd dd:dd:dd";
  const size_t n = sizeof kShape - 1;
  const auto digit = [](auto c) { return static_cast<unsigned char>(c) >= '0' && static_cast<unsigned char>(c) <= '9'; };
  for (size_t i = 0; i + n <= bytes.size(); ++i) {
    size_t k = 0;
    while (k < n && (kShape[k] == 'd' ? digit(bytes[i + k]) : static_cast<unsigned char>(bytes[i + k]) == kShape[k])) ++k;
    if (k < n) continue;
    for (size_t j = 0; j < n; ++j)
      if (kShape[j] == 'd') bytes[i + j] = '0';
  }
  return bytes;
}

}  // namespace tavrintest
