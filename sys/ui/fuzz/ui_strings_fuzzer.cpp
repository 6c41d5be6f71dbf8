// The strings table reader and the formatter of its texts on hostile bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "UiStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ui::SetStringsTableText(text);
  (void)ui::LocalizedString("IDS_BTN_OK");
  (void)ui::LocalizedString(text);
  // A table text is a format: it must never read past its arguments.
  (void)ui::FormatText(text, {});
  (void)ui::FormatText(text, {3, "Z63R", -2147483647});
  return 0;
}
