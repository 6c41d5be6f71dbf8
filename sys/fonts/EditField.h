// The class library's one-line text field: a pane that is a keyboard target (a commander)
// and a periodical task (its caret blinks while it idles). It holds up to a maximum number of
// characters, draws them in its text traits, and reads its text as a number.
//
// View resource data after the pane's (see LPane), big-endian: the text as a length byte and
// its characters, the text-traits resource ID (2 bytes), the maximum number of characters
// (2 bytes), attributes (1 byte: 1 draws a box around the field) and the key filter (1 byte:
// 0 takes any printable character, 1 only an integer's: digits, and a minus sign at the start).
#pragma once

#include <cstdint>
#include <string>

#include "Commanders.h"
#include "PowerPlant.h"

class LEditField : public LPane, public LCommander, public LPeriodical {
 public:
  enum : uint8_t { kBoxAttribute = 1 };
  enum : uint8_t { kAnyPrintable = 0, kIntegerFilter = 1 };

  LEditField(int32_t paneID, const SDimension16& size, const SPoint32& location, const char* text,
             int16_t textTraitsID, int16_t maxChars, uint8_t attributes = kBoxAttribute,
             uint8_t keyFilter = kAnyPrintable, LCommander* superCommander = nullptr);
  // From view resource data; throws eofErr when they are short.
  explicit LEditField(LStream* stream);
  ~LEditField() override;

  // The text read as a number: blanks, an optional sign, then the digits up to the first
  // other character, limited to the 32-bit range; 0 when no digit comes.
  virtual int32_t GetValue() const;
  // The number's decimal text replaces the field's; the field is drawn again.
  virtual void SetValue(int32_t value);
  const std::string& GetText() const { return m_text; }
  // Cut to the maximum number of characters; the caret goes to the end.
  void SetText(const std::string& text);
  int16_t GetTextTraitsID() const { return m_textTraitsID; }
  void SetTextTraitsID(int16_t id);
  int16_t GetMaxChars() const { return m_maxChars; }
  int32_t GetCaret() const { return m_caret; }
  bool IsCaretShown() const { return m_caretShown; }

  // Printable characters the filter takes are inserted at the caret (when there is room),
  // Backspace and Delete remove a character, the left and right arrows move the caret: each
  // answers true. Any other key goes up the command chain.
  bool HandleKeyPress(const EventRecord& event) override;
  // Blinks the caret while the field is the target, once every caret time.
  void SpendTime(const EventRecord& event) override;
  void DrawSelf() override;

 protected:
  void BeTarget() override;
  void DontBeTarget() override;

 private:
  bool Accepts(uint8_t c) const;

  std::string m_text;
  int16_t m_textTraitsID = 0;
  int16_t m_maxChars = 255;
  uint8_t m_attributes = kBoxAttribute;
  uint8_t m_keyFilter = kAnyPrintable;
  int32_t m_caret = 0;
  bool m_caretShown = false;
  uint32_t m_nextBlink = 0;
};

// Key codes of the characters the field reads from an event's message (its low byte).
constexpr uint8_t kBackspaceCharCode = 0x08, kDeleteCharCode = 0x7F, kLeftArrowCharCode = 0x1C,
                  kRightArrowCharCode = 0x1D;
