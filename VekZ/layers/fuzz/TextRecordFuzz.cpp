// Reads hostile bytes as a container whose first session holds a text layer object's record,
// into an object that holds a text and a name. A refused record leaves both as they were; an
// accepted one is written again and reads back to the same bytes. The object's cache buffer
// goes with it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSection.h"
#include "VekZBSText.h"
#include "VekZFileFormat.h"
#include "VekZStorageMemory.h"
#include "VekZTccbSection.h"

namespace {

std::vector<unsigned char> Save(VekZBSText& text) {
  VekZStorageMemoryWrite out;
  VekZFileFormat_Storage file(&out);
  if (file.OpenForWrite(nullptr) != 0 || file.BeginSession(3, 0) != 0) __builtin_trap();
  if (text.WriteTo(&file, 0xFFFFFFFFu, nullptr, nullptr, nullptr, 1) != 0 || file.EndSession() != 0) __builtin_trap();
  file.Close();
  return std::vector<unsigned char>(out.GetPointer(), out.GetPointer() + out.GetLength());
}

int16_t Load(const uint8_t* data, size_t size, VekZBSText& text) {
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZFileFormat_Storage file(&view);
  if (file.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) return -1;
  return text.ReadFrom(&file, nullptr, nullptr, 1);
}

std::string TextOf(const VekZBSText& text) {
  std::vector<unsigned char> buffer(static_cast<size_t>(text.GetTextLength()) + 1);
  text.GetText(buffer.data());
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZTccbSection* section = layersfuzz::Section();
  if (!section) __builtin_trap();
  const layersfuzz::LeakCheck leakCheck(section);
  VekZBSText text(section->CreateTccb(4, nullptr, 0, -1, 1, nullptr));
  text.SetName("reader");
  text.SetText(reinterpret_cast<const unsigned char*>("mine"), 0);
  if (Load(data, size, text) != 0) {
    if (TextOf(text) != "mine" || !text.GetName() || std::strcmp(text.GetName(), "reader") != 0) __builtin_trap();
    return 0;
  }
  const std::vector<unsigned char> bytes = Save(text);
  VekZBSText back(section->CreateTccb(4, nullptr, 0, -1, 1, nullptr));
  if (Load(bytes.data(), bytes.size(), back) != 0) __builtin_trap();
  if (TextOf(back) != TextOf(text)) __builtin_trap();
  if (Save(back) != bytes) __builtin_trap();
  return 0;
}
