// Reads hostile bytes as the stored form of a styled-text line, into a line that already holds
// a run. Reading must end with a status and never read outside the bytes nor allocate more
// than they hold; a refused form leaves the line as it was, and an accepted one stores again
// into a form that reads back to the same bytes. What follows the line is read as a text
// position, a run and a style, under the same rules.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VekZStorageMemory.h"
#include "VekZStyledTextLine.h"
#include "VekZTextPosition.h"
#include "VekZTextStyle.h"

namespace {

template <class T>
std::vector<uint8_t> Stored(const T& value) {
  VekZStorageMemoryWrite storage;
  if (value.Serialize(storage) != 0) __builtin_trap();
  const unsigned char* p = storage.GetPointer();
  return p ? std::vector<uint8_t>(p, p + storage.GetLength()) : std::vector<uint8_t>();
}

template <class T>
void ReadBack(const std::vector<uint8_t>& bytes, T& target) {
  VekZStorageMemBrowse view(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (target.Reconstruction(view) != 0 || view.GetMarker() != static_cast<int32_t>(bytes.size())) __builtin_trap();
}

// Reads one value at the view's marker: unchanged on failure, stable through a store and a
// read on success.
template <class T>
bool Check(VekZStorageMemBrowse& view, T& target) {
  const std::vector<uint8_t> before = Stored(target);
  const int32_t marker = view.GetMarker();
  if (target.Reconstruction(view) != 0) {
    if (Stored(target) != before) __builtin_trap();
    return false;
  }
  if (view.GetMarker() <= marker) __builtin_trap();
  const std::vector<uint8_t> once = Stored(target);
  T again;
  ReadBack(once, again);
  if (Stored(again) != once) __builtin_trap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZStyledTextLine line;
  VekZStyledText* held = line.NewStyledText();
  held->SetString("held");
  held->GetStyle().SetFontName("Held").SetPoint(12);
  line.InsertStyledText(held, 0);
  line.SetAlignment(1);
  if (!Check(view, line)) return 0;
  // Lines run through the editing arithmetic without fault.
  const int32_t chars = line.GetCharLength();
  if (line.GetString().GetLength() < chars) __builtin_trap();
  line.Divide(chars / 2);
  line.Optimize();
  if (line.GetCharLength() != chars) __builtin_trap();
  VekZTextPosition position(3, 4, 1);
  if (!Check(view, position)) return 0;
  VekZStyledText run;
  run.SetString("held");
  if (!Check(view, run)) return 0;
  VekZTextStyle style;
  style.SetFontName("Held");
  Check(view, style);
  return 0;
}
