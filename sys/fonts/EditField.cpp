/*
 * Keeps a line of bytes with a caret index into it, turns keystrokes into edits and draws the
 * result. Key presses change m_text and m_caret in place, while SetText replaces both; each such
 * change ends in Refresh, and DrawSelf paints from the members. The caret stays between 0 and the
 * text's size, which every insert and erase relies on. Becoming the target starts the idling that
 * lets SpendTime blink the caret, and losing it stops both.
 */
#include "EditField.h"

#include <algorithm>
#include <climits>

#include "Fonts.h"
#include "TextTraits.h"

namespace {

int16_t EditFieldBE16(const uint8_t* b) { return int16_t(uint16_t(b[0] << 8 | b[1])); }

}  // namespace

LEditField::LEditField(int32_t paneID, const SDimension16& size, const SPoint32& location, const char* text,
                       int16_t textTraitsID, int16_t maxChars, uint8_t attributes, uint8_t keyFilter,
                       LCommander* superCommander)
    : LPane(paneID, size, location),
      LCommander(superCommander),
      m_textTraitsID(textTraitsID),
      m_maxChars(std::max<int16_t>(maxChars, 0)),
      m_attributes(attributes),
      m_keyFilter(keyFilter) {
  // SetText cuts to m_maxChars, so it runs in the body, after the initializers have set that
  // limit.
  SetText(text ? text : "");
}

LEditField::LEditField(LStream* stream) : LPane(stream) {
  uint8_t length = 0;
  stream->ReadBlock(&length, 1);
  std::string text(length, '\0');
  if (length) stream->ReadBlock(text.data(), length);
  uint8_t b[6];
  stream->ReadBlock(b, 6);
  m_textTraitsID = EditFieldBE16(b);
  // The two bytes are signed, so FF FE reads as -2; a negative maximum becomes 0 and the field
  // then holds nothing.
  m_maxChars = std::max<int16_t>(EditFieldBE16(b + 2), 0);
  m_attributes = b[4];
  m_keyFilter = b[5];
  // Comes after the limit is read: 20 characters with a maximum of 8 leave 8, with the caret at 8.
  SetText(text);
}

LEditField::~LEditField() = default;

int32_t LEditField::GetValue() const {
  size_t i = 0;
  while (i < m_text.size() && (m_text[i] == ' ' || m_text[i] == '\t')) ++i;
  bool negative = false;
  if (i < m_text.size() && (m_text[i] == '-' || m_text[i] == '+')) negative = m_text[i++] == '-';
  int64_t v = 0;
  for (; i < m_text.size() && m_text[i] >= '0' && m_text[i] <= '9'; ++i) {
    // Capping at 2^31 on each digit keeps v from overflowing however long the text is. The cap is
    // one above INT32_MAX so that "-2147483648" keeps its value once negated; the final clamp
    // brings a positive one down to 2147483647.
    v = std::min<int64_t>(v * 10 + (m_text[i] - '0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) v = -v;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void LEditField::SetValue(int32_t value) { SetText(std::to_string(value)); }

void LEditField::SetText(const std::string& text) {
  m_text = text.substr(0, static_cast<size_t>(m_maxChars));
  m_caret = static_cast<int32_t>(m_text.size());
  Refresh();
}

void LEditField::SetTextTraitsID(int16_t id) {
  if (id == m_textTraitsID) return;
  m_textTraitsID = id;
  Refresh();
}

bool LEditField::Accepts(uint8_t c) const {
  if (c < 0x20 || c == kDeleteCharCode) return false;
  if (m_keyFilter != kIntegerFilter) return true;
  return (c >= '0' && c <= '9') || (c == '-' && m_caret == 0 && m_text.find('-') == std::string::npos);
}

bool LEditField::HandleKeyPress(const EventRecord& event) {
  const uint8_t c = static_cast<uint8_t>(event.message & 0xFF);
  const bool command = (event.modifiers & cmdKey) != 0;
  // With the command key down no edit is tried, so the key goes straight up the command chain.
  if (!command) {
    switch (c) {
      case kBackspaceCharCode:
        if (m_caret > 0) {
          m_text.erase(static_cast<size_t>(--m_caret), 1);
          Refresh();
        }
        return true;
      case kDeleteCharCode:
        if (m_caret < static_cast<int32_t>(m_text.size())) {
          m_text.erase(static_cast<size_t>(m_caret), 1);
          Refresh();
        }
        return true;
      case kLeftArrowCharCode:
        m_caret = std::max(m_caret - 1, 0);
        Refresh();
        return true;
      case kRightArrowCharCode:
        m_caret = std::min(m_caret + 1, static_cast<int32_t>(m_text.size()));
        Refresh();
        return true;
      default:
        if (Accepts(c)) {
          // A full field still answers true, so an acceptable character is swallowed instead of
          // going up the chain.
          if (static_cast<int32_t>(m_text.size()) < m_maxChars) {
            m_text.insert(static_cast<size_t>(m_caret++), 1, static_cast<char>(c));
            Refresh();
          }
          return true;
        }
        break;
    }
  }
  return LCommander::HandleKeyPress(event);
}

void LEditField::SpendTime(const EventRecord& event) {
  if (!IsTarget() || event.when < m_nextBlink) return;
  m_caretShown = !m_caretShown;
  m_nextBlink = event.when + GetCaretTime();
  Refresh();
}

void LEditField::BeTarget() {
  m_caretShown = true;
  // Zero lets the first idle event pass the time test in SpendTime, whatever its tick.
  m_nextBlink = 0;
  StartIdling();
  Refresh();
}

void LEditField::DontBeTarget() {
  m_caretShown = false;
  StopIdling();
  Refresh();
}

void LEditField::DrawSelf() {
  Rect frame;
  CalcPortFrameRect(frame);
  EraseRect(&frame);
  if (m_attributes & kBoxAttribute) FrameRect(&frame);
  TextTraitsRecord traits;
  UTextTraits::LoadTextTraits(traits, m_textTraitsID);
  UTextTraits::SetPortTextTraits(traits);
  FontInfo info;
  GetFontInfo(&info);
  // Centres ascent plus descent in the frame: for a frame from 0 to 20, ascent 12 and descent 3,
  // the baseline is (20 + 12 - 3) / 2 = 14, and the text spans 2 to 17.
  const int16_t baseline = static_cast<int16_t>(frame.top + (frame.bottom - frame.top + info.ascent - info.descent) / 2);
  MoveTo(static_cast<int16_t>(frame.left + 3), baseline);
  DrawText(m_text.data(), 0, static_cast<int16_t>(m_text.size()));
  if (m_caretShown) {
    // The caret stands after the width of the text before it, from the same 3-pixel inset as the
    // text.
    const int16_t x = static_cast<int16_t>(frame.left + 3 + TextWidth(m_text.data(), 0, static_cast<int16_t>(m_caret)));
    MoveTo(x, static_cast<int16_t>(baseline - info.ascent));
    LineTo(x, static_cast<int16_t>(baseline + info.descent));
  }
}
