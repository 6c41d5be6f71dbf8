// The setting-file reader (XML and binary property lists) and its content checks on hostile
// bytes.
#include <cstddef>
#include <cstdint>

#include "SettingFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto elements = settingfile::Parse(data, size);
  if (!elements) return 0;
  for (bool z41 : {true, false}) {
    int32_t words[44] = {};
    (void)settingfile::TakeCustomFunctions(*elements, z41, words);
    settingfile::UserModeContent content;
    (void)settingfile::TakeUserMode(*elements, z41, &content);
  }
  return 0;
}
