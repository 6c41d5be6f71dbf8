// The text of a library string as a std::string, for comparisons and messages in tests.
#pragma once

#include <string>

#include "VekZString.h"

inline std::string TextOf(const VekZString& s) { return static_cast<const char*>(s); }
