/*
 * Implements the scoped guards: constructors record a state and may change it, destructors put it
 * back. The guards for periodicals, broadcasters, listeners and views keep plain pointers, so the
 * guarded object must outlive its guard. The file guard turns folder and name into a path at each
 * step and uses an empty temporary name to mean that nothing is left to do. The contextual menu at
 * the end waits out a delay and then runs the menu in one call.
 */
#include "VekMStUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CarbonStandIn.h"
#include "Fonts.h"
#include "Menus.h"
#include "VekMBase.h"
#include "VekYFolderRegistry.h"

namespace {

// The path of a specification's folder, empty when the folder is unknown.
std::string GuardFolderPath(int16_t vRefNum, int32_t dirID) {
  FSRef folder;
  if (!VekYFolderRegistry::GetFolderRef(vRefNum, dirID, &folder)) return {};
  return folder.path;
}

std::string GuardSpecPath(const FSSpec& spec) {
  std::string folder = GuardFolderPath(spec.vRefNum, spec.parID);
  // An unknown folder and an empty name both give an empty path, which the callers take as nothing
  // to work on.
  if (folder.empty() || spec.name[0] == 0) return {};
  return folder + "/" + std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

}  // namespace

// ---- StFileSave

StFileSave::StFileSave() : m_complete(false) {
  int16_t vRefNum = 0;
  int32_t dirID = 0;
  VekYFolderRegistry::GetDefaultFolder(&vRefNum, &dirID);
  CreateTempSpec(vRefNum, dirID, m_tempSpec);
}

StFileSave::StFileSave(const FSSpec& target) : m_complete(false), m_targetSpec(target) {
  CreateTempSpec(target.vRefNum, target.parID, m_tempSpec);
}

void StFileSave::CreateTempSpec(int16_t vRefNum, int32_t dirID, FSSpec& spec) {
  spec.vRefNum = vRefNum;
  spec.parID = dirID;
  // The name stays empty on each early return below, and Commit and the destructor test it before
  // they touch a file.
  spec.name[0] = 0;
  std::string folder = GuardFolderPath(vRefNum, dirID);
  if (folder.empty()) return;
  // A file of our own, made here and now, so nothing else can stand in its place.
  std::string name = "\r\r" + std::to_string(TickCount()) + "\r\r" + "XXXXXX";
  std::string path = folder + "/" + name;
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back(0);
  // mkstemp replaces the six X characters and creates the file in one step; the descriptor is
  // closed because the owner opens the file again by its specification.
  int fd = mkstemp(buffer.data());
  if (fd < 0) return;
  close(fd);
  // Skips the folder and the slash: for folder /a/b the name starts at index 5.
  std::string made(buffer.data() + folder.size() + 1);
  size_t n = std::min<size_t>(made.size(), 63);
  spec.name[0] = uint8_t(n);
  std::memcpy(spec.name + 1, made.data(), n);
}

OSErr StFileSave::Commit() {
  if (m_tempSpec.name[0] == 0) return fnfErr;
  const std::string temp = GuardSpecPath(m_tempSpec);
  if (temp.empty()) return fnfErr;
  const std::string target = GuardSpecPath(m_targetSpec);
  if (target.empty()) return paramErr;
  // Set before the rename, so that after a failure the destructor tries again and keeps the new
  // contents instead of unlinking them.
  m_complete = true;
  // One step: the target is replaced, never removed before its new contents are there.
  if (std::rename(temp.c_str(), target.c_str()) != 0) return VekYMacErrorFromErrno(errno);
  // The temporary name now names the target: the end must not touch it.
  m_tempSpec.name[0] = 0;
  return noErr;
}

StFileSave::~StFileSave() {
  if (m_tempSpec.name[0] == 0) return;
  std::string temp = GuardSpecPath(m_tempSpec);
  if (temp.empty()) return;
  std::string target = GuardSpecPath(m_targetSpec);
  // A save that is incomplete, or whose target has no path, falls through to the unlink.
  if (m_complete && !target.empty()) {
    // One step: the target is replaced, never removed before its new contents are there.
    // A failure leaves the new contents in the temporary file; only Commit can report it.
    (void)std::rename(temp.c_str(), target.c_str());
    return;
  }
  unlink(temp.c_str());
}

// ---- StPeriodicalState

StPeriodicalState::StPeriodicalState(LPeriodical* periodical, bool stop)
    : m_periodical(periodical),
      m_wasIdling(periodical && periodical->IsIdling()),
      m_wasRepeating(periodical && periodical->IsRepeating()) {
  // What was running is recorded before the stop; the destructor restarts only that, whether or
  // not stop was asked for.
  if (stop && m_periodical) {
    if (m_wasIdling) m_periodical->StopIdling();
    if (m_wasRepeating) m_periodical->StopRepeating();
  }
}

StPeriodicalState::~StPeriodicalState() {
  if (!m_periodical) return;
  if (m_wasIdling) m_periodical->StartIdling();
  if (m_wasRepeating) m_periodical->StartRepeating();
}

// ---- StTextAntiAlias

StTextAntiAlias::StTextAntiAlias(bool enable)
    : m_savedEnabled(fonts::AntiAlias()), m_savedMinimumSize(0), m_supported(true) {
  fonts::SetAntiAlias(enable);
}

StTextAntiAlias::~StTextAntiAlias() { Resume(); }

void StTextAntiAlias::Resume() {
  if (m_supported) fonts::SetAntiAlias(m_savedEnabled);
}

void StTextAntiAlias::DisableAntiAlias() {
  if (m_supported) fonts::SetAntiAlias(false);
}

void StTextAntiAlias::EnableAntiAlias(int16_t) {
  if (m_supported) fonts::SetAntiAlias(true);
}

// ---- StMenuBar

StMenuBar::StMenuBar() : m_hidden(false), m_barHeight(0), m_region(NewRgn()) {
  Rect screen;
  GetRegionBounds(GetGrayRgn(), &screen);
  SetRect(&m_rect, screen.left, screen.top, screen.right, int16_t(screen.top + m_barHeight));
  RectRgn(m_region, &m_rect);
}

StMenuBar::~StMenuBar() {
  Show();
  DisposeRgn(m_region);
}

StBroadcastingState::StBroadcastingState(LBroadcaster* broadcaster, bool stop)
    : m_broadcaster(broadcaster), m_wasBroadcasting(broadcaster && broadcaster->IsBroadcasting()) {
  if (stop && m_broadcaster) m_broadcaster->StopBroadcasting();
}

// Sets the switch to the saved state in both directions, so a change made within the scope is
// undone too. The destructor calls this again, which has no further effect if nothing changed in
// between.
void StBroadcastingState::Resume() {
  if (!m_broadcaster) return;
  if (m_wasBroadcasting) {
    m_broadcaster->StartBroadcasting();
  } else {
    m_broadcaster->StopBroadcasting();
  }
}

StListeningState::StListeningState(LListener* listener, bool stop)
    : m_listener(listener), m_wasListening(listener && listener->IsListening()) {
  if (stop && m_listener) m_listener->StopListening();
}

void StListeningState::Resume() {
  if (!m_listener) return;
  if (m_wasListening) {
    m_listener->StartListening();
  } else {
    m_listener->StopListening();
  }
}

StResFile::StResFile(int16_t refNum) : m_saved(CurResFile()) {
  // With -1 the current file stays as it is, but the destructor still returns to the saved one.
  if (refNum != -1) UseResFile(refNum);
}

StResFile::~StResFile() { UseResFile(m_saved); }

StUpdateWithScroller::StUpdateWithScroller(LView* view, LView* scroller) : m_view(view), m_scroller(scroller) {
  ThrowIfNil_(view);
  if (!m_scroller) {
    LPane* super = view->GetSuperView();
    // Only the direct super view is looked at, not views further out.
    if (dynamic_cast<LScrollerView*>(super) || dynamic_cast<LScroller*>(super)) m_scroller = static_cast<LView*>(super);
  }
  if (m_scroller) {
    m_wasVisible = m_scroller->IsVisible();
    if (m_wasVisible) m_scroller->Hide();
    // From here on the scroller alone is hidden and shown; the view inside it keeps its own state.
    m_view = nullptr;
  } else {
    m_wasVisible = m_view->IsVisible();
    if (m_wasVisible) m_view->Hide();
  }
}

StUpdateWithScroller::~StUpdateWithScroller() {
  if (!m_wasVisible) return;
  if (m_scroller) {
    m_scroller->Show();
  } else if (m_view) {
    m_view->Show();
  }
}

int32_t StContextPopup::Exec(int16_t defaultItem) {
  // Ticks are sixtieths of a second, so a delay of 30 waits half a second.
  const uint32_t deadline = TickCount() + m_delay;
  Point start;
  GetMouse(&start);
  Point last = start;
  if (!VekMBase::IsPushedKey(0x3B)) {
    while (TickCount() < deadline) {
      GetMouse(&last);
      // A move of one pixel either way is tolerated: from h = 100, 101 keeps waiting and 102
      // returns -1.
      if (std::abs(last.h - start.h) > 1 || std::abs(last.v - start.v) > 1) return -1;
      if (!StillDown()) return -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // GetMouse gave local coordinates, while PopUpMenuSelect expects global ones, top before left.
  LocalToGlobal(&last);
  MenuRef menu = GetMenu(m_menuID);
  if (!menu) return 0;
  // PopUpMenuSelect needs the menu in the menu list; -1 puts it there without a title in the menu
  // bar. It is taken out again before it is disposed of.
  InsertMenu(menu, -1);
  const int32_t chosen = PopUpMenuSelect(menu, last.v, last.h, defaultItem);
  DeleteMenu(m_menuID);
  DisposeMenu(menu);
  // The high word of the result holds the menu ID and the low word the item: 0x00800003 gives 3.
  return static_cast<int16_t>(chosen & 0xFFFF);
}
