// Text building for the element dumps (internal to this folder): printf-style pieces
// appended to a std::string, numbers in the C locale whatever the process's locale is.
#pragma once

#include <string>

// Appends the formatted text. Call it inside a VekZcmsStCLocale scope.
void VekZcmsAppendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
