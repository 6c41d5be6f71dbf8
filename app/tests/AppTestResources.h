// Pictures and the lens table for the tests: the source tree's app/Resources.
#pragma once

#include <string>

#include "UiImage.h"

namespace apptest {

inline std::string SourceResources() { return std::string(TAVRIN_SOURCE_DIR) + "/app/Resources"; }
inline void UseSourceResources() { ui::SetResourceFolder(SourceResources()); }

}  // namespace apptest
