// The main thread and work handed to it.
//
// Widgets are touched on the main thread only (debug builds assert it). Other threads hand
// work to the main thread with PostToMain, or with RunOnMain / CallOnMain when they need
// it done (or its answer) before they go on. A main thread that waits for such a thread
// must keep its event loop turning meanwhile (WaitWhilePumping), or the two wait for each
// other for ever.
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace ui {

// True on the thread that created the Application (before that: on the first thread that
// asked, which is the program's main thread in practice).
bool IsMainThread();

// Queues work for the main thread's event loop and returns at once; callable from any
// thread, the main thread included (the work then runs at the next turn of the loop, never
// inside this call). Work posted before the Application exists waits for its loop; work
// posted after it is gone is dropped. Work runs in the order it was posted.
// Usable as the I/O registry's main-loop poster: iokit::SetMainLoopPoster(ui::PostToMain).
void PostToMain(std::function<void()> work);

// Runs work on the main thread and returns when it has run. On the main thread it runs at
// once. From another thread it is queued and the caller waits; returns false, without the
// work having run, when there is no Application or it ends before the work's turn came.
bool RunOnMain(std::function<void()> work);

// RunOnMain for work with an answer; std::nullopt when the work could not run.
template <class F>
auto CallOnMain(F&& f) -> std::optional<decltype(f())> {
  std::optional<decltype(f())> answer;
  RunOnMain([&] { answer.emplace(f()); });
  return answer;
}

// Main thread only: turns the event loop (posted work, timers, window events) until done()
// answers true or timeoutSeconds have passed (negative: no limit). done() is asked on the
// main thread after each turn and whenever work is posted. Returns the last answer of
// done(). This is how the main thread waits for a worker that may itself be waiting in
// RunOnMain.
bool WaitWhilePumping(const std::function<bool()>& done, double timeoutSeconds = -1);

// Main thread only: runs work on a thread of its own and turns the event loop until it has
// ended, for exchanges that take long. Windows repaint, timers fire and posted work runs
// (the work may use RunOnMain), but the mouse and keys wait until the work has ended, so no
// command of the user starts in the middle of it.
void RunWhileTurning(std::function<void()> work);

// Main thread only: turns the event loop for the given time (0: once, what is pending).
void PumpEvents(double seconds = 0);

}  // namespace ui
