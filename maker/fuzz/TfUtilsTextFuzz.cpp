// The utility class's text helpers on hostile bytes: URL decoding in place, splitting a text
// into the caller's pieces, walking the CR LF lines of a buffer and matching a name against a
// folder's ".hidden" list. The first byte chooses the separator and the room for pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "TfUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const char separator = static_cast<char>(data[0]);
  const int16_t room = static_cast<int16_t>(data[0] % 17);
  const char* text = reinterpret_cast<const char*>(data + 1);
  const uint32_t length = static_cast<uint32_t>(size - 1);

  // Exactly the input's bytes, so that a read past the length is seen.
  std::unique_ptr<char[]> url(new char[length ? length : 1]);
  std::memcpy(url.get(), text, length);
  int32_t urlLength = static_cast<int32_t>(length);
  TfUtils::DecodeURL(url.get(), &urlLength);
  if (urlLength < 0 || static_cast<uint32_t>(urlLength) > length) __builtin_trap();

  const std::string terminated(text, length);
  std::unique_ptr<LStr255[]> pieces(new LStr255[room ? room : 1]);
  int16_t count = -1;
  TfUtils::SplitString(terminated.c_str(), separator, pieces.get(), room, count);
  if (count < 0 || count > room) __builtin_trap();

  uint32_t start = 0;
  for (uint32_t lines = 0; lines <= length; ++lines) {
    uint32_t next = 0;
    char* line = nullptr;
    uint32_t lineLength = 0;
    if (!TfUtils::Get1Line(text, length, start, &next, &line, &lineLength)) __builtin_trap();
    std::unique_ptr<char[]> owned(line);
    if (start + lineLength > length) __builtin_trap();
    if (next == 0) break;
    if (next <= start || next > length) __builtin_trap();
    start = next;
  }

  // The name is the input's first line; the list is the rest.
  const void* cut = std::memchr(text, '\n', length);
  const size_t nameLength = cut ? static_cast<size_t>(static_cast<const char*>(cut) - text) : length;
  TfUtils::IsNameInHiddenList(text, length, text, nameLength);
  return 0;
}
