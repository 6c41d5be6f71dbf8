// Geometry, hit testing, cursor moves, drawing and text extraction of a styled-text document.
#include <algorithm>

#include "VekZMapping2.h"
#include "VekZRectList.h"
#include "VekZStringList.h"
#include "VekZStyledTextDocument.h"

namespace {

// Shifts both edges on each axis by the same whole-pixel offset, so the size is unchanged. It must
// be applied once, after layout and alignment are done in unmoved coordinates.
VekZRect Moved(VekZRect r, const VekZMapping2& mapping) {
  r.left += mapping.GetIntOffsetX();
  r.right += mapping.GetIntOffsetX();
  r.top += mapping.GetIntOffsetY();
  r.bottom += mapping.GetIntOffsetY();
  return r;
}

// Turns any non-zero value into 1, so the line's methods receive a plain 0 or 1.
uint8_t Flag(uint8_t vertical) { return vertical ? 1 : 0; }

// Places a line of the given length along the alignment box: centred (halves toward zero) or
// at its far end; any other alignment keeps the start at 0.
void Align(uint32_t alignment, int32_t extent, int32_t length, int32_t& start, int32_t& end) {
  if (alignment == VekZStyledTextLine::ALIGN_CENTER) {
    // With extent 100 and length 31 the line runs from 34 to 65. A line longer than the box starts
    // before 0: length 15 in a box of 10 runs from -2 to 13.
    start = (extent - length) / 2;
    end = start + length;
  } else if (alignment == VekZStyledTextLine::ALIGN_RIGHT) {
    start = extent - length;
    end = extent;
  }
}

}  // namespace

// Lines stack across the reading direction, so their thicknesses add up while the longest line
// sets the other side. Alignment plays no part here, and a document without lines gives a
// zero-sized rectangle at the mapping's offset.
VekZRect VekZStyledTextDocument::GetSize(const VekZMapping2& mapping, uint8_t vertical) const {
  const double scale = mapping.GetFactor();
  int32_t across = 0;
  int32_t along = 0;
  for (int32_t i = 0; i < CountStyledTextLine(); ++i) {
    const VekZStyledText::Size size = GetStyledTextLine(i)->GetSize(vertical, 1, scale);
    if (vertical) {
      across += size.cx;
      along = std::max(along, size.cy);
    } else {
      along = std::max(along, size.cx);
      across += size.cy;
    }
  }
  return vertical ? Moved(VekZRect(0, 0, across, along), mapping) : Moved(VekZRect(0, 0, along, across), mapping);
}

// Finds a line by adding up the sizes of those before it, then aligns it in the box and moves it
// last. The cost grows with the index, since earlier lines are measured again on each call.
VekZRect VekZStyledTextDocument::CalcLineBounds(int32_t index, const VekZMapping2& mapping, uint8_t vertical,
                                                int32_t extent) const {
  if (!IsValidStyledTextLineIndex(index)) return Moved(VekZRect(), mapping);
  const double scale = mapping.GetFactor();
  VekZRect r;
  if (!vertical) {
    int32_t t = 0;
    for (int32_t i = 0; i < index; ++i) t += GetStyledTextLine(i)->GetSize(0, 1, scale).cy;
    const VekZStyledTextLine* line = GetStyledTextLine(index);
    const VekZStyledText::Size size = line->GetSize(0, 1, scale);
    r = VekZRect(0, t, size.cx, t + size.cy);
    Align(line->GetAlignment(), extent, size.cx, r.left, r.right);
  } else {
    // The total width is wanted without the offset, because the final Moved adds it; measuring
    // with the caller's mapping would count the horizontal offset twice.
    const VekZMapping2 unmoved(scale > 0 ? scale : 1.0, _VEKZVECTOR2{0.0, 0.0});
    int32_t x = GetSize(unmoved, vertical).right;
    for (int32_t i = 0; i < index; ++i) x -= GetStyledTextLine(i)->GetSize(vertical, 1, scale).cx;
    const VekZStyledTextLine* line = GetStyledTextLine(index);
    const VekZStyledText::Size size = line->GetSize(vertical, 1, scale);
    x -= size.cx;
    r = VekZRect(x, 0, x + size.cx, size.cy);
    Align(line->GetAlignment(), extent, size.cy, r.top, r.bottom);
  }
  return Moved(r, mapping);
}

// The caret follows the anchor and is one pixel thick, spanning the full thickness of its line.
// Validation comes first because the anchor may be stale after lines were changed; without lines
// the result is a default rectangle at the offset.
void VekZStyledTextDocument::GetCaretBounds(const VekZMapping2& mapping, uint8_t vertical, int32_t extent,
                                            VekZRect& caret) const {
  const VekZTextPosition at = ValidatePosition(m_Anchor);
  if (!at.IsValid()) {
    caret = Moved(VekZRect(), mapping);
    return;
  }
  caret = CalcLineBounds(at.GetLine(), mapping, vertical, extent);
  // The pixel lookup takes the character before the caret, hence the minus one. At the start of a
  // line this passes -1, which the line maps to pixel 0.
  const int32_t p = GetStyledTextLine(at.GetLine())
                        ->CharOffsetToPixelOffset(at.GetCharOffsetWithLeadingEdge() - 1, Flag(vertical),
                                                  mapping.GetFactor());
  if (vertical) {
    caret.top += p;
    caret.bottom = caret.top + 1;
  } else {
    caret.left += p;
    caret.right = caret.left + 1;
  }
}

// Produces one rectangle per line touched, in line order: the first line from the start position
// onward, whole lines between, and the last line up to the end position. The code below needs a to
// lie on or before b once both are validated.
void VekZStyledTextDocument::GetRegion(const VekZTextPosition& start, const VekZTextPosition& end,
                                       const VekZMapping2& mapping, uint8_t vertical, int32_t extent,
                                       VekZRectList& region) const {
  region.DelAll();
  VekZTextPosition a = start;
  VekZTextPosition b = end;
  ValidatePosition(a, b);
  if (!a.IsValid()) return;
  // The end is turned into the last character included. With a at 2 and b at 5, both on leading
  // edges, ps is looked up at character 1 and pe at character 4, so characters 2 to 4 are covered;
  // with both at 5 the two lookups agree and the width is 0.
  if (b.GetLeadingEdge()) b.SetCharOffset(std::max(0, b.GetCharOffset() - 1));
  b.SetLeadingEdge(1);
  const double scale = mapping.GetFactor();
  const uint8_t flag = Flag(vertical);
  const int32_t ps =
      GetStyledTextLine(a.GetLine())->CharOffsetToPixelOffset(a.GetCharOffsetWithLeadingEdge() - 1, flag, scale);
  const int32_t pe = GetStyledTextLine(b.GetLine())->CharOffsetToPixelOffset(b.GetCharOffset(), flag, scale);
  VekZRect first = CalcLineBounds(a.GetLine(), mapping, vertical, extent);
  if (a.GetLine() == b.GetLine()) {
    if (vertical) {
      region.InsBottom(VekZRect(first.left, first.top + ps, first.right, first.top + pe));
    } else {
      region.InsBottom(VekZRect(first.left + ps, first.top, first.left + pe, first.bottom));
    }
    return;
  }
  if (vertical) {
    first.top += ps;
  } else {
    first.left += ps;
  }
  region.InsBottom(first);
  // Lines in between use their own aligned bounds, so the region follows the text and does not
  // fill the alignment box.
  for (int32_t i = a.GetLine() + 1; i < b.GetLine(); ++i) region.InsBottom(CalcLineBounds(i, mapping, vertical, extent));
  VekZRect last = CalcLineBounds(b.GetLine(), mapping, vertical, extent);
  if (vertical) {
    last.bottom = last.top + pe;
  } else {
    last.right = last.left + pe;
  }
  region.InsBottom(last);
}

void VekZStyledTextDocument::GetSelectedRegion(const VekZMapping2& mapping, uint8_t vertical, int32_t extent,
                                               VekZRectList& region) const {
  GetRegion(m_Anchor, m_SelectEnd, mapping, vertical, extent, region);
}

// Walks the lines in order and lets the first one that contains the point across the reading
// direction resolve the offset along it. The point must be in the same moved coordinates that
// CalcLineBounds returns. Points before the first line give the document start, and points past
// the last give its end.
VekZTextPosition VekZStyledTextDocument::PixelToTextPosition(const VekZMapping2& mapping, uint8_t vertical,
                                                             int32_t extent, int32_t x, int32_t y) const {
  const int32_t count = CountStyledTextLine();
  if (count == 0) return VekZTextPosition();
  const double scale = mapping.GetFactor();
  for (int32_t i = 0; i < count; ++i) {
    const VekZRect b = CalcLineBounds(i, mapping, vertical, extent);
    const VekZStyledTextLine* line = GetStyledTextLine(i);
    uint8_t leading = 1;
    if (!vertical) {
      if (y < b.top) {
        if (i == 0) return VekZTextPosition(0, 0, 1);
        continue;
      }
      // Both edges count as inside, so a pixel shared by two lines goes to the earlier one: with
      // lines at 0 to 20 and 20 to 40, y = 20 hits the first. A point left or right of the text is
      // still accepted, and the line clamps it to its start or end.
      if (y <= b.bottom) {
        const int32_t c = line->PixelOffsetToCharOffset(x - b.left, 0, scale, &leading);
        return VekZTextPosition(i, c, leading);
      }
    } else {
      // The first column is the rightmost, so a point to its right lies before the text.
      if (i == 0 && b.right < x) return VekZTextPosition(0, 0, 1);
      if (b.left <= x && x <= b.right) {
        const int32_t c = line->PixelOffsetToCharOffset(y - b.top, Flag(vertical), scale, &leading);
        return VekZTextPosition(i, c, leading);
      }
    }
  }
  return VekZTextPosition(count - 1, GetStyledTextLine(count - 1)->GetCharLength(), 1);
}

// Works on offsets alone and ignores the layout arguments. The step from the end of a line to the
// start of the next counts as one move, and at the end of the document the position comes back
// unchanged.
VekZTextPosition VekZStyledTextDocument::GetNextCharTextPosition(const VekZMapping2&, uint8_t, int32_t,
                                                                 const VekZTextPosition& position) const {
  const VekZStyledTextLine* line = GetStyledTextLine(position.GetLine());
  if (!line) return position;
  if (position.GetCharOffsetWithLeadingEdge() < line->GetCharLength()) {
    VekZTextPosition next = position;
    next.SetCharOffset(position.GetCharOffset() + 1);
    return next;
  }
  if (IsValidStyledTextLineIndex(position.GetLine() + 1)) return VekZTextPosition(position.GetLine() + 1, 0, 1);
  return position;
}

// Mirrors the forward move: from the start of a line it goes behind the last character of the line
// above, and at the document start it stays. Within a line the leading-edge flag is kept.
VekZTextPosition VekZStyledTextDocument::GetPreviousCharTextPosition(const VekZMapping2&, uint8_t, int32_t,
                                                                     const VekZTextPosition& position) const {
  if (!GetStyledTextLine(position.GetLine())) return position;
  if (position.GetCharOffsetWithLeadingEdge() != 0) {
    VekZTextPosition previous = position;
    previous.SetCharOffset(position.GetCharOffset() - 1);
    return previous;
  }
  if (position.GetLine() > 0) {
    return VekZTextPosition(position.GetLine() - 1, GetStyledTextLine(position.GetLine() - 1)->GetCharLength(), 1);
  }
  return position;
}

// Converts the position to a pixel, moves that pixel onto the target line and hit tests it there,
// so differing styles and alignments are taken into account. No column is remembered between
// calls: passing through a short line leaves the caret at that line's end for the next move.
VekZTextPosition VekZStyledTextDocument::LineMove(const VekZMapping2& mapping, uint8_t vertical, int32_t extent,
                                                  const VekZTextPosition& position, int32_t step) const {
  const VekZStyledTextLine* line = GetStyledTextLine(position.GetLine());
  const int32_t target = position.GetLine() + step;
  if (!line || !IsValidStyledTextLineIndex(target)) return position;
  const VekZRect c = CalcLineBounds(position.GetLine(), mapping, vertical, extent);
  const VekZRect n = CalcLineBounds(target, mapping, vertical, extent);
  const int32_t p =
      line->CharOffsetToPixelOffset(position.GetCharOffsetWithLeadingEdge() - 1, Flag(vertical), mapping.GetFactor());
  // Aims at the middle of the target, since a pixel on its top edge would also belong to the line
  // above and be resolved there.
  if (!vertical) return PixelToTextPosition(mapping, 0, extent, c.left + p, n.top + (n.bottom - n.top) / 2);
  return PixelToTextPosition(mapping, vertical, extent, n.left + (n.right - n.left) / 2, c.top + p);
}

VekZTextPosition VekZStyledTextDocument::GetNextLineTextPosition(const VekZMapping2& mapping, uint8_t vertical,
                                                                 int32_t extent,
                                                                 const VekZTextPosition& position) const {
  return LineMove(mapping, vertical, extent, position, 1);
}

VekZTextPosition VekZStyledTextDocument::GetPreviousLineTextPosition(const VekZMapping2& mapping, uint8_t vertical,
                                                                     int32_t extent,
                                                                     const VekZTextPosition& position) const {
  return LineMove(mapping, vertical, extent, position, -1);
}

// Each line's bounds are computed from the first line again, so drawing n lines takes on the order
// of n squared line measurements.
void VekZStyledTextDocument::Draw(const VekZMapping2& mapping, uint8_t vertical, int32_t extent, VekZTccb* tccb) const {
  for (int32_t i = 0; i < CountStyledTextLine(); ++i) {
    GetStyledTextLine(i)->Draw(CalcLineBounds(i, mapping, vertical, extent), Flag(vertical), mapping.GetFactor(), tccb);
  }
}

void VekZStyledTextDocument::Draw(const VekZMapping2& mapping, uint8_t vertical, int32_t extent,
                                  CGrafPort* port) const {
  for (int32_t i = 0; i < CountStyledTextLine(); ++i) {
    GetStyledTextLine(i)->Draw(CalcLineBounds(i, mapping, vertical, extent), Flag(vertical), mapping.GetFactor(), port);
  }
}

// Returns one string per line touched, empty ones included, so line breaks can be rebuilt from the
// list. The list is cleared first and stays empty when the document has no lines.
void VekZStyledTextDocument::GetString(const VekZTextPosition& start, const VekZTextPosition& end,
                                       VekZStringList& strings) const {
  strings.DelAll();
  VekZTextPosition a = start;
  VekZTextPosition b = end;
  ValidatePosition(a, b);
  if (!a.IsValid()) return;
  const int32_t sa = a.GetCharOffsetWithLeadingEdge();
  const int32_t sb = b.GetCharOffsetWithLeadingEdge();
  // The text stops before the character at b, as deleting the same range does.
  const VekZStyledTextLine* first = GetStyledTextLine(a.GetLine());
  if (a.GetLine() == b.GetLine()) {
    // The line's lookup includes both ends, so 2 up to 5 becomes characters 2 to 4. The comparison
    // is needed because that lookup also reorders its arguments: an empty range at 2 would ask for
    // 2 and 1 and return two characters.
    strings.InsBottom(sa < sb ? first->GetMiddleString(sa, sb - 1) : "");
    return;
  }
  strings.InsBottom(sa < first->GetCharLength() ? first->GetRightString(sa) : "");
  for (int32_t i = a.GetLine() + 1; i < b.GetLine(); ++i) strings.InsBottom(GetStyledTextLine(i)->GetString());
  // An end at offset 0 takes nothing from the last line but still adds an empty string, which
  // keeps the final line break.
  strings.InsBottom(sb > 0 ? GetStyledTextLine(b.GetLine())->GetLeftString(sb - 1) : "");
}

void VekZStyledTextDocument::GetAllString(VekZStringList& strings) const {
  GetString(VekZTextPosition(0, 0, 1), GetTailPosition(), strings);
}
