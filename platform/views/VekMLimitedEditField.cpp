/*
 * Lets the user type numbers outside the limits for a while and corrects them later. SetValue and
 * HandleKeyPress note whether the old value was valid, let the base field change it, and pass the
 * note to ValueChanged, which switches the style and then sets the deadline or broadcasts.
 * ValidateValue does the correcting, called from SpendTime, the limit setters and DontBeTarget.
 */
#include "VekMLimitedEditField.h"

#include "CarbonStandIn.h"

VekMLimitedEditField::VekMLimitedEditField(int32_t paneID, const SDimension16& size, const SPoint32& location,
                                           int16_t textTraitsID, int32_t minimum, int32_t maximum,
                                           uint32_t correctionDelay, int16_t outOfRangeTraitsID, bool broadcast,
                                           LCommander* superCommander)
    : LEditField(paneID, size, location, "", textTraitsID, 11, kBoxAttribute, kIntegerFilter, superCommander),
      m_minimum(minimum),
      m_maximum(maximum),
      m_correctionDelay(correctionDelay),
      m_outOfRangeTraitsID(outOfRangeTraitsID),
      m_normalTraitsID(textTraitsID),
      m_broadcast(broadcast) {}

// The base constructor must read its part of the stream first; the 15 bytes here follow it.
VekMLimitedEditField::VekMLimitedEditField(LStream* stream) : LEditField(stream) {
  uint8_t b[15];
  stream->ReadBlock(b, sizeof b);
  auto be32 = [&](int i) {
    return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | uint32_t(b[i + 3]);
  };
  m_minimum = static_cast<int32_t>(be32(0));
  m_maximum = static_cast<int32_t>(be32(4));
  m_correctionDelay = be32(8);
  // Joined unsigned and then made signed, so bytes FF FE give -2.
  m_outOfRangeTraitsID = static_cast<int16_t>(uint16_t(b[12] << 8 | b[13]));
  m_broadcast = b[14] != 0;
  m_normalTraitsID = GetTextTraitsID();
}

void* VekMLimitedEditField::CreateFromStream(LStream* stream) { return new VekMLimitedEditField(stream); }

// With limits 1 and 10, a typed 25 is returned as 10 while the text still shows 25.
int32_t VekMLimitedEditField::GetValue() const {
  const int32_t raw = GetRealValue();
  return raw < m_minimum ? m_minimum : (raw > m_maximum ? m_maximum : raw);
}

bool VekMLimitedEditField::IsValidValue() const {
  const int32_t raw = GetRealValue();
  return m_minimum <= raw && raw <= m_maximum;
}

void VekMLimitedEditField::BroadcastMessageIfEnable() {
  if (!m_broadcast) return;
  // Listeners get the address of this local, which is valid just during the broadcast.
  int32_t value = GetRealValue();
  BroadcastMessage(GetPaneID(), &value);
}

void VekMLimitedEditField::ValidateValue() {
  if (IsValidValue()) return;
  SetTextTraitsID(m_normalTraitsID);
  // Goes to the base setter, as the override would run ValueChanged and broadcast a second time.
  LEditField::SetValue(GetRealValue() < m_minimum ? m_minimum : m_maximum);
  BroadcastMessageIfEnable();
}

void VekMLimitedEditField::SetMinValue(int32_t value) {
  if (value == m_minimum) return;
  m_minimum = value;
  ValidateValue();
}

void VekMLimitedEditField::SetMaxValue(int32_t value) {
  if (value == m_maximum) return;
  m_maximum = value;
  ValidateValue();
}

void VekMLimitedEditField::SetValue(int32_t value) {
  // Compared with the raw value: setting 10 while 25 is shown must still change the text.
  if (value == GetRealValue()) return;
  const bool validBefore = IsValidValue();
  LEditField::SetValue(value);
  ValueChanged(validBefore);
}

bool VekMLimitedEditField::HandleKeyPress(const EventRecord& event) {
  const bool validBefore = IsValidValue();
  if (!LEditField::HandleKeyPress(event)) return false;
  ValueChanged(validBefore);
  return true;
}

void VekMLimitedEditField::ValueChanged(bool validBefore) {
  const bool valid = IsValidValue();
  if (valid != validBefore) {
    SetTextTraitsID(valid ? m_normalTraitsID : m_outOfRangeTraitsID);
    Refresh();
  }
  if (!valid) {
    // Set again at each change that leaves the value invalid, so continued typing postpones the
    // correction.
    m_deadline = TickCount() + m_correctionDelay;
  } else {
    BroadcastMessageIfEnable();
  }
}

void VekMLimitedEditField::SpendTime(const EventRecord& event) {
  LEditField::SpendTime(event);
  // A deadline of 0 means none is pending. If the value became valid meanwhile, ValidateValue
  // returns without doing anything.
  if (m_correctionDelay != 0 && m_deadline != 0 && TickCount() > m_deadline) {
    ValidateValue();
    m_deadline = 0;
  }
}

void VekMLimitedEditField::DontBeTarget() {
  // Empty text becomes 0 and is then held to the limits, so a minimum of 5 leaves 5.
  if (GetText().empty()) LEditField::SetValue(0);
  ValidateValue();
  LEditField::DontBeTarget();
}
