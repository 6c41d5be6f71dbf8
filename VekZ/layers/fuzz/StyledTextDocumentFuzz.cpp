// Reads hostile bytes as the stored form of a styled-text document, into a document that
// already holds text and a selection. Reading must end with a status and never read outside
// the bytes nor allocate more than they hold; a refused form leaves the document as it was,
// and an accepted one stores again into a form that reads back to the same bytes. An accepted
// document then goes through validation, selection, styles, extraction, layout, hit tests and
// editing without fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZMapping2.h"
#include "VekZRectList.h"
#include "VekZStorageMemory.h"
#include "VekZStringList.h"
#include "VekZStyledTextDocument.h"

namespace {

std::vector<uint8_t> Stored(const VekZStyledTextDocument& doc) {
  VekZStorageMemoryWrite storage;
  if (doc.Serialize(storage) != 0) __builtin_trap();
  const unsigned char* p = storage.GetPointer();
  return p ? std::vector<uint8_t>(p, p + storage.GetLength()) : std::vector<uint8_t>();
}

// A run that measures: 7 pixels per byte, as thick as its point size (capped), so that
// layout arithmetic runs over real numbers.
class FuzzRun : public VekZStyledText {
 public:
  static VekZStyledText* Create() { return new FuzzRun(); }
  static VekZStyledText* Copy(const VekZStyledText& source) {
    auto* run = new FuzzRun();
    run->CopyFrom(source);
    return run;
  }
  Size GetSize(uint8_t vertical, uint8_t, double) const override {
    const int32_t thick = static_cast<int32_t>(GetStyle().GetPoint() % 1000);
    const int32_t length = 7 * GetByteLength();
    return vertical ? Size{thick, length} : Size{length, thick};
  }
  int32_t CharOffsetToPixelOffset(int32_t c, uint8_t, double) const override { return 7 * CharToByteLength(c + 1); }
  int32_t PixelOffsetToCharOffset(int32_t p, uint8_t, double, uint8_t* leadingEdge) const override {
    if (leadingEdge) *leadingEdge = 1;
    return ByteToCharLength(p / 7);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZStyledTextDocument doc;
  doc.SetCreatorFunc(&FuzzRun::Create, &FuzzRun::Copy);
  doc.SetCaretPosition(VekZTextPosition(0, 0, 1));
  doc.InsertString("held");
  doc.SetSelect(VekZTextPosition(0, 1, 1), VekZTextPosition(0, 3, 1));
  const std::vector<uint8_t> before = Stored(doc);
  if (doc.Reconstruction(view) != 0) {
    if (Stored(doc) != before || doc.GetState() != VekZStyledTextDocument::STATE_SELECT) __builtin_trap();
    return 0;
  }
  // A caret opens an empty typing run: the round trip is compared without it.
  doc.OptimizeCurrentEditLineAndForget();
  const std::vector<uint8_t> once = Stored(doc);
  VekZStyledTextDocument again;
  again.SetCreatorFunc(&FuzzRun::Create, &FuzzRun::Copy);
  VekZStorageMemBrowse back(once.data(), static_cast<uint32_t>(once.size()));
  if (again.Reconstruction(back) != 0) __builtin_trap();
  again.OptimizeCurrentEditLineAndForget();
  if (Stored(again) != once) __builtin_trap();

  // The stored positions may name anything: every use clamps them.
  const VekZMapping2 mapping;
  VekZStringList strings;
  VekZRectList region;
  VekZRect caret;
  for (uint8_t vertical = 0; vertical < 2; ++vertical) {
    doc.GetSelectedRegion(mapping, vertical, 100, region);
    doc.GetCaretBounds(mapping, vertical, 100, caret);
    const VekZTextPosition hit = doc.PixelToTextPosition(mapping, vertical, 100, 3, 3);
    doc.GetNextLineTextPosition(mapping, vertical, 100, hit);
    doc.GetPreviousLineTextPosition(mapping, vertical, 100, hit);
  }
  doc.GetSelectedString(strings);
  doc.GetAllString(strings);
  uint32_t point = 0;
  doc.GetPoint(point);
  doc.SetBold(1);
  doc.SetAlignment(1);
  doc.InsertString("xy");
  doc.InsertLineFeed();
  doc.Delete();
  doc.Delete();
  doc.SelectAll();
  doc.GetBold();
  doc.Delete();
  if (doc.CountStyledTextLine() != 1 || doc.GetStyledTextLine(0)->GetCharLength() != 0) __builtin_trap();
  return 0;
}
