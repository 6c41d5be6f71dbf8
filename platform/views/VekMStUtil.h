// Scoped guards of platform state: each saves or changes one item of state when made and
// restores it when it ends, on every exit path.
//
// StFileSave: the owner writes new contents to the guard's temporary file (a private file
// made beside the target) and sets the completion flag when the write succeeded; at the
// guard's end the temporary file is renamed over the target in one step (the target is
// never deleted first), or, when unfinished, only the temporary file is removed. The end
// cannot report a failed rename: an owner that must know commits first (Commit).
#pragma once

#include <cstdint>

#include "Commanders.h"
#include "PowerPlant.h"
#include "VekYMacTypes.h"

class StFileSave {
 public:
  // No target: the temporary file is made in the default folder.
  StFileSave();
  explicit StFileSave(const FSSpec& target);
  ~StFileSave();
  StFileSave(const StFileSave&) = delete;
  StFileSave& operator=(const StFileSave&) = delete;

  // Makes a new private file in the folder and names it in spec (an empty name when none
  // could be made).
  void CreateTempSpec(int16_t vRefNum, int32_t dirID, FSSpec& spec);
  const FSSpec& GetTempSpec() const { return m_tempSpec; }
  void SetComplete(bool done) { m_complete = done; }
  // Marks the save complete and replaces the target by the temporary file now, as the
  // guard's end would: noErr, after which the end does nothing; else the file result code of
  // the rename (a folder in the target's place gives -38), the target as it was and the new
  // contents still in the temporary file (the end tries the rename once more). fnfErr
  // without a temporary file, paramErr without a target (nothing is done then).
  OSErr Commit();

  bool m_complete;
  FSSpec m_tempSpec;
  FSSpec m_targetSpec;
};

// Keeps a periodical task's idling and repeating for a scope, stopping them when asked.
class StPeriodicalState : public LPeriodical {
 public:
  StPeriodicalState(LPeriodical* periodical, bool stop);
  ~StPeriodicalState() override;
  void SpendTime(const EventRecord&) override {}

 private:
  LPeriodical* m_periodical;
  bool m_wasIdling;
  bool m_wasRepeating;
};

// Drives the text service's anti-aliasing switch for a scope.
class StTextAntiAlias {
 public:
  explicit StTextAntiAlias(bool enable);
  virtual ~StTextAntiAlias();
  void Resume();
  void DisableAntiAlias();
  void EnableAntiAlias(int16_t minimumSize);

 private:
  bool m_savedEnabled;
  int16_t m_savedMinimumSize;
  bool m_supported;
};

// The menu bar belongs to the host: hiding and showing only record the state.
class StMenuBar {
 public:
  StMenuBar();
  ~StMenuBar();
  StMenuBar(const StMenuBar&) = delete;
  StMenuBar& operator=(const StMenuBar&) = delete;
  void Hide() { m_hidden = true; }
  void Show() { m_hidden = false; }
  bool IsHidden() const { return m_hidden; }
  int16_t GetBarHeight() const { return 0; }
  void SetBarHeight(int16_t) {}

 private:
  bool m_hidden;
  int16_t m_barHeight;
  RgnHandle m_region;
  Rect m_rect;
};

// Balloon help, cursors and movies have no counterpart here: these guards do nothing.
class StBalloonHelpFontState {
 public:
  StBalloonHelpFontState() = default;
  virtual ~StBalloonHelpFontState() = default;
  void Resume() {}
};

class StCursor {
 public:
  explicit StCursor(int16_t) {}
  virtual ~StCursor() = default;
};

class StEnterMovies {
 public:
  StEnterMovies() = default;
  virtual ~StEnterMovies() = default;
};

// Keeps a broadcaster's switch for a scope, switching it off when asked.
class StBroadcastingState {
 public:
  StBroadcastingState(LBroadcaster* broadcaster, bool stop);
  ~StBroadcastingState() { Resume(); }
  StBroadcastingState(const StBroadcastingState&) = delete;
  StBroadcastingState& operator=(const StBroadcastingState&) = delete;
  // Restores the saved switch at once.
  void Resume();

 private:
  LBroadcaster* m_broadcaster;
  bool m_wasBroadcasting;
};

// Keeps a listener's switch for a scope, switching it off when asked.
class StListeningState {
 public:
  StListeningState(LListener* listener, bool stop);
  ~StListeningState() { Resume(); }
  StListeningState(const StListeningState&) = delete;
  StListeningState& operator=(const StListeningState&) = delete;
  void Resume();

 private:
  LListener* m_listener;
  bool m_wasListening;
};

// Keeps the current resource file for a scope, making another current when one is given
// (-1: none).
class StResFile {
 public:
  explicit StResFile(int16_t refNum);
  virtual ~StResFile();
  StResFile(const StResFile&) = delete;
  StResFile& operator=(const StResFile&) = delete;

 private:
  int16_t m_saved;
};

// Hides a view (or the scroller around it) while it is rebuilt, so that it is drawn once at
// the end; shows again only what was visible.
class StUpdateWithScroller {
 public:
  // A null view throws 'nilP'. Without a scroller, the view's super view is taken when it is
  // a scroller.
  StUpdateWithScroller(LView* view, LView* scroller);
  ~StUpdateWithScroller();
  StUpdateWithScroller(const StUpdateWithScroller&) = delete;
  StUpdateWithScroller& operator=(const StUpdateWithScroller&) = delete;

 private:
  bool m_wasVisible = false;
  LView* m_view;
  LView* m_scroller;
};

// A contextual menu for a press of the mouse: it pops up when the button is held for the
// delay without the mouse moving, or at once with the control key.
class StContextPopup {
 public:
  StContextPopup(int16_t menuID, uint32_t delayTicks) : m_menuID(menuID), m_delay(delayTicks) {}
  virtual ~StContextPopup() = default;
  // Called while the button is down: the chosen item (0 for none), -1 when the mouse moved
  // more than a pixel first, -2 when the button was released first.
  int32_t Exec(int16_t defaultItem);

 private:
  int16_t m_menuID;
  uint32_t m_delay;
};
