// A number field that keeps its value between a minimum and a maximum. A typed number out
// of range shows in a second text style; after the correction delay, when the field loses
// the keyboard, or when a limit changes, it is pulled back to the nearest limit. Listeners
// hear the value (message: the pane ID, parameter: a pointer to a 32-bit copy) whenever it
// changes to a valid one, while the broadcast flag is set.
//
// View resource data after the edit field's, big-endian: minimum (4 bytes), maximum (4),
// correction delay in ticks (4, 0 = never by time), out-of-range text-traits ID (2) and the
// broadcast flag (1). The class identifier is 'LtdE'.
#pragma once

#include <cstdint>

#include "Commanders.h"
#include "EditField.h"

class VekMLimitedEditField : public LEditField, public LBroadcaster {
 public:
  enum : ClassIDT { class_ID = 0x4C746445 };  // 'LtdE'

  VekMLimitedEditField(int32_t paneID, const SDimension16& size, const SPoint32& location, int16_t textTraitsID,
                       int32_t minimum, int32_t maximum, uint32_t correctionDelay, int16_t outOfRangeTraitsID,
                       bool broadcast, LCommander* superCommander = nullptr);
  explicit VekMLimitedEditField(LStream* stream);
  // For the registrar.
  static void* CreateFromStream(LStream* stream);

  virtual void SetMinValue(int32_t value);
  virtual int32_t GetMinValue() const { return m_minimum; }
  virtual void SetMaxValue(int32_t value);
  virtual int32_t GetMaxValue() const { return m_maximum; }

  // The typed value limited to the range.
  int32_t GetValue() const override;
  // The typed value as it stands.
  int32_t GetRealValue() const { return LEditField::GetValue(); }
  // Shows the value with no range handling and no message.
  void SetRealValue(int32_t value) { LEditField::SetValue(value); }
  void SetValue(int32_t value) override;
  bool IsValidValue() const;
  void BroadcastMessageIfEnable();
  // Pulls a value out of range back to the nearest limit, in the normal style, and tells the
  // listeners. A pending correction stays pending.
  void ValidateValue();

  bool HandleKeyPress(const EventRecord& event) override;
  void SpendTime(const EventRecord& event) override;

  uint32_t GetCorrectionDeadline() const { return m_deadline; }

 protected:
  void DontBeTarget() override;

 private:
  void ValueChanged(bool validBefore);

  int32_t m_minimum;
  int32_t m_maximum;
  uint32_t m_correctionDelay;
  int16_t m_outOfRangeTraitsID;
  int16_t m_normalTraitsID;
  uint32_t m_deadline = 0;
  bool m_broadcast;
};
