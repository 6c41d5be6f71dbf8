// The Win32-style window and application objects. A view of the platform layer derives from
// both a pane (LPane) and CWnd; CWnd finds the pane inside the same object and gives the
// portable display code a window with a device context. A window is used on one thread.
#pragma once

#include <cstdint>

#include "CDC.h"
#include "CRect.h"
#include "PowerPlant.h"
#include "Win32Gdi.h"

class CCmdTarget : public CObject {
 public:
  ~CCmdTarget() override = default;
};

class CWinApp {
 public:
  // The current application object (set by the constructor, cleared by the destructor).
  static CWinApp* s_instance;
  CWinApp();
  virtual ~CWinApp();
};

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  virtual int32_t DealMessage(uint32_t message, uintptr_t first, intptr_t second);
  virtual bool DestroyWindow();
  virtual int32_t SendMessage(uint32_t message, uintptr_t first = 0, intptr_t second = 0);
  virtual bool PostMessage(uint32_t message, uintptr_t first = 0, intptr_t second = 0);

  bool Attach(LPane* pane);
  CWnd* GetParent() const;
  CWnd* SetParent(CWnd* parent);
  int32_t GetDlgCtrlID() const;
  void GetClientRect(tagRECT* rect) const;
  void ClientToScreen(tagPOINT* point) const;
  void ClientToScreen(tagRECT* rect) const;
  void ScreenToClient(tagPOINT* point) const;
  void ScreenToClient(tagRECT* rect) const;
  void LocalToClient(tagPOINT* point) const;
  void LocalToClient(tagRECT* rect) const;
  // The window's context, made on first use (null without a pane); each call counts a use.
  CDC* GetDC();
  // −1 for another context; else the uses left (0: the context is deleted).
  int32_t ReleaseDC(CDC* dc);
  void InvalidateRect(const tagRECT* rect, bool erase = true);
  bool RedrawWindow(const tagRECT* rect = nullptr, CRgn* region = nullptr, uint32_t flags = 0);
  int32_t GetDCUseCount() const { return m_dcUses; }
  void SetPort(CGrafPtr port) { m_port = port; }

 private:
  // The pane that is this same object; looked up on first use (a constructor cannot see
  // the derived object yet).
  LPane* Pane() const;

  CGrafPtr m_port = nullptr;
  mutable LPane* m_pane = nullptr;
  mutable bool m_paneKnown = false;
  CDC* m_dc = nullptr;
  int32_t m_dcUses = 0;
  CWnd* m_parent = nullptr;
};
