// Number texts of the colour text forms, always in the C locale (as the ini layer writes
// them), whatever the process's locale.
#pragma once

#include <cstdint>
#include <string>

namespace VekZColorText {

// printf's "%*f" (six decimals, right-aligned in width characters; width 0: no padding).
void AppendFixed(std::string& out, double v, int width = 0);
// printf's "%d".
void AppendInt(std::string& out, int64_t v);

// Reads a number as scanf's "%lf" does (leading blanks skipped); advances p. False when no
// number starts there.
bool ScanDouble(const char*& p, double* out);
// Reads an integer as "%d" does, saturated to 32 bits; advances p.
bool ScanInt(const char*& p, int32_t* out);
// Skips a non-empty run of the given separator characters, as "%*[...]" does; false when
// none is there.
bool SkipSeparators(const char*& p, const char* separators);

}  // namespace VekZColorText
