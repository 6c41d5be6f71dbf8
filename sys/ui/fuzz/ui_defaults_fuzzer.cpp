// The user-defaults file reader on hostile bytes: the text is read as the settings file's
// loader reads it, and every value it yields is taken in each of its forms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "UiDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : ui::UserDefaults::ParseStorageText(text)) {
    (void)value.IntValue();
    (void)value.StringValue();
    (void)value.DoubleValue();
    if (key.empty()) __builtin_trap();  // a key is never empty
  }
  return 0;
}
