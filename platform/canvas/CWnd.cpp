/*
 * Lets a pane act as a window by passing coordinates, drawing and invalidation on to an LPane.
 * Pane finds that pane once and caches it, and the methods that depend on it do nothing or return
 * a neutral value without one. Points go from local to port to global coordinates and back, cut to
 * 16 bits on the way. GetDC and ReleaseDC share one counted context, which DestroyWindow and the
 * destructor delete whatever the count.
 */
#include "CWnd.h"

CWinApp* CWinApp::s_instance = nullptr;
CWinApp::CWinApp() { s_instance = this; }
CWinApp::~CWinApp() {
  // An older application object must not clear the entry of a newer one.
  if (s_instance == this) s_instance = nullptr;
}

CWnd::~CWnd() { delete m_dc; }

LPane* CWnd::Pane() const {
  // The flag, not a null test, marks the lookup as done, so a failed cast is remembered too.
  // Calling this from a constructor before the pane is visible would cache null.
  if (!m_paneKnown) {
    m_pane = dynamic_cast<LPane*>(const_cast<CWnd*>(this));
    m_paneKnown = true;
  }
  return m_pane;
}

int32_t CWnd::DealMessage(uint32_t, uintptr_t, intptr_t) { return 0; }
int32_t CWnd::SendMessage(uint32_t message, uintptr_t first, intptr_t second) {
  return DealMessage(message, first, second);
}
bool CWnd::PostMessage(uint32_t message, uintptr_t first, intptr_t second) {
  // Nothing is queued: the message is handled before this returns, and false means that
  // DealMessage answered 0.
  return DealMessage(message, first, second) != 0;
}

bool CWnd::Attach(LPane* pane) {
  m_pane = pane;
  m_paneKnown = true;
  m_port = nullptr;
  return true;
}

CWnd* CWnd::GetParent() const {
  // A parent set explicitly takes precedence over the pane's superview.
  if (m_parent) return m_parent;
  LPane* pane = Pane();
  return pane ? dynamic_cast<CWnd*>(pane->GetSuperView()) : nullptr;
}

CWnd* CWnd::SetParent(CWnd* parent) {
  CWnd* previous = m_parent;
  m_parent = parent;
  return previous;
}

int32_t CWnd::GetDlgCtrlID() const {
  LPane* pane = Pane();
  return pane ? pane->GetPaneID() : 0;
}

void CWnd::GetClientRect(tagRECT* rect) const {
  // The pane's frame comes first, then the port's bounds; with neither, the caller's rectangle is
  // left unchanged.
  if (LPane* pane = Pane()) {
    Rect f;
    pane->CalcLocalFrameRect(f);
    *rect = tagRECT{f.left, f.top, f.right, f.bottom};
  } else if (m_port) {
    Rect b;
    GetPortBounds(m_port, &b);
    *rect = tagRECT{b.left, b.top, b.right, b.bottom};
  }
}

namespace {
// Port to global coordinates of the pane's port (and back).
void PortPointToGlobal(CGrafPtr port, Point* pt, bool toGlobal) {
  // The conversions work on the current port, so it is switched for the call and then restored.
  GrafPtr saved;
  GetPort(&saved);
  if (port) SetPort(port);
  if (toGlobal) {
    LocalToGlobal(pt);
  } else {
    GlobalToLocal(pt);
  }
  SetPort(saved);
}
}  // namespace

void CWnd::ClientToScreen(tagPOINT* point) const {
  LPane* pane = Pane();
  if (!pane) return;
  Point pt{int16_t(point->y), int16_t(point->x)};
  pane->LocalToPortPoint(pt);
  PortPointToGlobal(pane->GetMacPort(), &pt, true);
  *point = tagPOINT{pt.h, pt.v};
}
void CWnd::ClientToScreen(tagRECT* rect) const {
  tagPOINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
  ClientToScreen(&a);
  ClientToScreen(&b);
  *rect = tagRECT{a.x, a.y, b.x, b.y};
}
void CWnd::ScreenToClient(tagPOINT* point) const {
  LPane* pane = Pane();
  if (!pane) return;
  Point pt{int16_t(point->y), int16_t(point->x)};
  PortPointToGlobal(pane->GetMacPort(), &pt, false);
  pane->PortToLocalPoint(pt);
  *point = tagPOINT{pt.h, pt.v};
}
void CWnd::ScreenToClient(tagRECT* rect) const {
  tagPOINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
  ScreenToClient(&a);
  ScreenToClient(&b);
  *rect = tagRECT{a.x, a.y, b.x, b.y};
}
void CWnd::LocalToClient(tagPOINT* point) const {
  LPane* pane = Pane();
  if (!pane) return;
  Point pt{int16_t(point->y), int16_t(point->x)};
  pane->LocalToPortPoint(pt);
  *point = tagPOINT{pt.h, pt.v};
}
void CWnd::LocalToClient(tagRECT* rect) const {
  tagPOINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
  LocalToClient(&a);
  LocalToClient(&b);
  *rect = tagRECT{a.x, a.y, b.x, b.y};
}

CDC* CWnd::GetDC() {
  LPane* pane = Pane();
  if (!m_dc) {
    if (!pane) return nullptr;
    pane->FocusDraw();
    CGrafPtr port = pane->GetMacPort();
    // A pane without a port of its own takes the one of its nearest superview that has one.
    for (LPane* p = pane->GetSuperView(); !port && p; p = p->GetSuperView()) port = p->GetMacPort();
    m_dc = new CDC(port);
    m_dc->Attach(this);
  }
  ++m_dcUses;
  return m_dc;
}

int32_t CWnd::ReleaseDC(CDC* dc) {
  if (!dc || dc != m_dc) return -1;
  // Each GetDC needs its own release: after two, the first release returns 1 and the second
  // deletes the context and returns 0.
  if (--m_dcUses > 0) return m_dcUses;
  delete m_dc;
  m_dc = nullptr;
  m_dcUses = 0;
  return 0;
}

void CWnd::InvalidateRect(const tagRECT* rect, bool) {
  LPane* pane = Pane();
  if (!pane) return;
  Rect local;
  if (rect) {
    local = Rect{int16_t(rect->top), int16_t(rect->left), int16_t(rect->bottom), int16_t(rect->right)};
  } else {
    pane->CalcLocalFrameRect(local);
  }
  Point a{local.top, local.left}, b{local.bottom, local.right};
  pane->LocalToPortPoint(a);
  pane->LocalToPortPoint(b);
  Rect port{a.v, a.h, b.v, b.h};
  pane->InvalPortRect(&port);
}

bool CWnd::RedrawWindow(const tagRECT*, CRgn*, uint32_t) {
  LPane* pane = Pane();
  if (!pane) return false;
  pane->Draw(nullptr);
  return true;
}

bool CWnd::DestroyWindow() {
  m_port = nullptr;
  m_pane = nullptr;
  // Marking the null pane as known keeps Pane from finding this object again.
  m_paneKnown = true;
  delete m_dc;
  m_dc = nullptr;
  m_dcUses = 0;
  return true;
}
