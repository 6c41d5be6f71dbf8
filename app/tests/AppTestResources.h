// Pictures and texts for the tests: the source tree's app/Resources; the lens names from
// the scrambled resource the build writes into build/Resources.
#pragma once

#include <string>

#include "CCaptureInfoUtil.h"
#include "UiImage.h"

namespace apptest {

inline std::string SourceResources() { return std::string(TAVRIN_SOURCE_DIR) + "/app/Resources"; }
inline void UseSourceResources() { ui::SetResourceFolder(SourceResources()); }
inline void ReadBuiltLenzFile() {
  ui::SetResourceFolder(std::string(TAVRIN_BINARY_DIR) + "/Resources");
  ReadLenzFile();
}

}  // namespace apptest
