// The facade's progress reporter for hosts: the library reports positions with SetPos and
// asks IsCancel between steps; IsCancel passes the last position (on a scale of 100) and the
// reporter's message to the host's callback, whose zero answer cancels.
//
// Threads: one reporter per operation, called from that operation's thread. The message is
// replaced and read under its own lock; callback, user pointer and position are plain fields.
#pragma once

#include <cstdint>

#include "VekZProgress.h"
#include "VekZString.h"

class VekEProgress : public VekZProgress {
 public:
  // The host's answer: non-zero to go on, 0 to cancel.
  typedef unsigned char (*CallBackProgress)(int32_t maximum, int32_t position, void* user, VekZString* message);

  VekEProgress() = default;
  ~VekEProgress() override = default;

  // With a callback: callback(100, position, user, message), true (cancel) when it answers 0.
  // Without one: the base's cancel flag.
  uint8_t IsCancel() override;
  // Stores the position; no clamping and no call.
  void SetPos(int32_t position) override;
  // Stores callback and user pointer; a message's text is copied (null keeps the earlier
  // text).
  virtual void SetCallBackProgress(CallBackProgress callback, void* user, VekZString* message);

  int32_t GetPos() const { return m_Position2; }
  VekZString GetMessage() const { return m_Message; }

 private:
  CallBackProgress m_pCallBack = nullptr;
  void* m_pUser = nullptr;
  VekZString m_Message;
  int32_t m_Position2 = 0;  // the base keeps its own m_Position for its runs
};
