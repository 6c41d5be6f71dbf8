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

}  // namespace tavrintest
