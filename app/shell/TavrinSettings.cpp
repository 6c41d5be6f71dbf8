/*
 * Picks the settings path: a set but empty override counts as unset, and an empty configuration
 * home falls back to /tmp/.config.
 */
#include "TavrinSettings.h"

#include <cstdlib>

#include "PosixStandIn.h"

namespace tavrin {

std::string SettingsFile() {
  if (const char* file = std::getenv("TAVRIN_DEFAULTS_FILE"); file != nullptr && *file != '\0') {
    return file;
  }
  std::string config = sysposix::ConfigHome();
  if (config.empty()) config = "/tmp/.config";
  return sysposix::JoinPath(config, "VELMOR/Tavrin.conf");
}

}  // namespace tavrin
