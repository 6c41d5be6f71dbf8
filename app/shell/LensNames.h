// Lens names: the table of the camera maker's lenses, read once at launch, and the name of a
// lens by its kind and number.
//
// The table is the resource "lens.txt" of the resource folder: one lens a line,
//   <kind> <number> <name>
// with the kind 0 to 12 and the number 0 to 255 in decimal, the name the rest of the line
// (UTF-8, at most 255 bytes are kept). Blank lines and lines starting with '#' are skipped;
// a line that does not parse, or names a kind or number out of range, is skipped too.
// Thread-safe: the polling thread asks for names while the main thread may read the table.
#pragma once

#include <cstdint>
#include <string>

// Reads the resource "lens.txt" into the lens table (replacing what it held). False, and an
// empty table, when the resource is missing or cannot be read.
bool ReadLenzFile();
// Replaces the lens table by the lines of a text in the table's form; answers how many
// names it took.
int LoadLenzTableText(const std::string& text);

// The long name of the lens; "-- -- --" when the kind is outside 0 to 12, the number
// outside 0 to 255, or the table holds no name there. Callers pass the low four bits of
// the lens kind and the low eight bits of the lens number.
std::string GetLenzname(int32_t lensKind, int32_t lensNumber);
