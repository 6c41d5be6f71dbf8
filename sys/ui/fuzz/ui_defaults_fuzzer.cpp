// The user-defaults file reader on hostile bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "UiDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char path[] = "/tmp/ui_defaults_fuzz.XXXXXX";  // a plain array: still there at exit
  static const bool made = [] {
    int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::atexit([] { std::remove(path); });
    return true;
  }();
  if (!made) return 0;
  if (FILE* f = std::fopen(path, "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  ui::UserDefaults::SetStorageFile(path);
  auto& d = ui::UserDefaults::Standard();
  for (const char* key : {"saveMode", "autoSaveFolder", "renbanKeta", "WindowFrame MainWindow"}) {
    ui::PrefValue v = d.ObjectForKey(key);
    (void)v.IntValue();
    (void)v.StringValue();
    (void)v.DoubleValue();
  }
  return 0;
}
