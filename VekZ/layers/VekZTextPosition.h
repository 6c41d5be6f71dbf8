// A place between characters of a styled-text document: line index, character offset within
// the line and a leading-edge flag (set: before the character, clear: after it), so that
// (n, clear) and (n + 1, set) name one place. Line index -1 marks the invalid position.
//
// Stored form (VekZStorage typed values, little-endian): line index (4, signed), character
// offset (4, signed), flag (1 byte as held): nine bytes. A read that fails leaves the
// position as it was.
#pragma once

#include <cstdint>

class VekZStorage;

class VekZTextPosition {
 public:
  VekZTextPosition() = default;
  VekZTextPosition(int32_t line, int32_t charOffset, uint8_t leadingEdge)
      : m_Line(line), m_CharOffset(charOffset), m_LeadingEdge(leadingEdge) {}
  // Reads the stored form; a failed read leaves the invalid position.
  explicit VekZTextPosition(VekZStorage& storage);

  VekZTextPosition& Invalidate();
  bool IsValid() const { return m_Line != -1; }

  int32_t GetLine() const { return m_Line; }
  int32_t GetCharOffset() const { return m_CharOffset; }
  uint8_t GetLeadingEdge() const { return m_LeadingEdge; }
  void SetLine(int32_t line) { m_Line = line; }
  void SetCharOffset(int32_t charOffset) { m_CharOffset = charOffset; }
  void SetLeadingEdge(uint8_t leadingEdge) { m_LeadingEdge = leadingEdge; }

  // The place as a leading-edge offset: the ordering key halved toward zero.
  int32_t GetCharOffsetWithLeadingEdge() const { return static_cast<int32_t>(Key() / 2); }

  bool EqualPos(const VekZTextPosition& other) const { return *this == other; }
  bool operator==(const VekZTextPosition& other) const { return m_Line == other.m_Line && Key() == other.Key(); }
  bool operator!=(const VekZTextPosition& other) const { return !(*this == other); }
  bool operator<(const VekZTextPosition& other) const {
    return m_Line != other.m_Line ? m_Line < other.m_Line : Key() < other.Key();
  }
  bool operator>(const VekZTextPosition& other) const { return other < *this; }
  bool operator<=(const VekZTextPosition& other) const { return !(other < *this); }
  bool operator>=(const VekZTextPosition& other) const { return !(*this < other); }

  int16_t Serialize(VekZStorage& storage) const;
  int16_t Reconstruction(VekZStorage& storage);

  static constexpr int32_t kStoredBytes = 9;

 private:
  // 2 x offset + 1, plus 2 after the character; 64-bit so that no offset overflows it.
  int64_t Key() const { return 2 * int64_t{m_CharOffset} + 1 + (m_LeadingEdge ? 0 : 2); }

  int32_t m_Line = -1;
  int32_t m_CharOffset = 0;
  uint8_t m_LeadingEdge = 0;
};
