// Timers over QTimer, kept alive by a main-thread registry while scheduled.
#include "UiTimer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include <QTimer>

#include "UiPrivate.h"

namespace ui {

struct Timer::Impl {
  QTimer* qt = nullptr;  // owned
  Action action;
  double interval = 0;
  bool repeats = false;
  bool valid = true;
  bool manual = false;  // runs on the ManualTimerClock, not on its QTimer
  int64_t due = 0;      // on the ManualTimerClock, in microseconds
  uint64_t order = 0;   // of scheduling: ties of `due` fire in this order
};

namespace {
std::set<std::shared_ptr<Timer>>& Scheduled() {  // main thread only
  static auto* s = new std::set<std::shared_ptr<Timer>>;
  return *s;
}

struct StandInClock {  // main thread only
  bool on = false;
  int64_t now = 0;  // microseconds: advances add up exactly
  uint64_t scheduled = 0;
};
int64_t Microseconds(double seconds) { return seconds > 0 ? std::llround(seconds * 1e6) : 0; }

StandInClock& Clock() {
  static StandInClock clock;
  return clock;
}
}  // namespace

Timer::Timer() : d_(std::make_unique<Impl>()) {}

Timer::~Timer() {
  UI_ASSERT_MAIN();
  delete d_->qt;
}

std::shared_ptr<Timer> Timer::Schedule(double seconds, bool repeats, Action action) {
  UI_ASSERT_MAIN();
  std::shared_ptr<Timer> timer(new Timer);
  Impl& d = *timer->d_;
  d.action = std::move(action);
  d.interval = seconds > 0 ? seconds : 0;
  d.repeats = repeats;
  d.qt = new QTimer;
  d.qt->setTimerType(Qt::PreciseTimer);
  d.qt->setSingleShot(!repeats);
  d.qt->setInterval(static_cast<int>(std::lround(d.interval * 1000)));
  Timer* raw = timer.get();
  QObject::connect(d.qt, &QTimer::timeout, [raw] { raw->Fire(); });
  Scheduled().insert(timer);
  d.order = ++Clock().scheduled;
  if (Clock().on) {
    d.manual = true;
    d.due = Clock().now + Microseconds(d.interval);
  } else {
    d.qt->start();
  }
  return timer;
}

void Timer::Invalidate() {
  UI_ASSERT_MAIN();
  if (!d_->valid) return;
  d_->valid = false;
  d_->qt->stop();
  Action released = std::move(d_->action);
  d_->action = nullptr;
  // The registry may hold the last reference: drop it only once nothing of this call
  // touches the object any more.
  for (auto it = Scheduled().begin(); it != Scheduled().end(); ++it)
    if (it->get() == this) {
      std::shared_ptr<Timer> keep = *it;
      Scheduled().erase(it);
      keep.reset();  // may destroy *this; nothing below uses it
      break;
    }
}

bool Timer::IsValid() const { return d_->valid; }
double Timer::Interval() const { return d_->interval; }
bool Timer::Repeats() const { return d_->repeats; }

void Timer::Fire() {
  UI_ASSERT_MAIN();
  if (!d_->valid) return;
  std::shared_ptr<Timer> keep;  // keeps *this alive while the action runs
  for (const auto& t : Scheduled())
    if (t.get() == this) keep = t;
  Action action = d_->action;
  if (action) action(*this);
  if (!d_->repeats) Invalidate();
  // Fire usually runs inside the QTimer's own signal: let the last reference go after it.
  if (keep && keep.use_count() == 1) PostToMain([keep = std::move(keep)] {});
}

ManualTimerClock::ManualTimerClock() {
  UI_ASSERT_MAIN();
  Clock().on = true;
}

ManualTimerClock::~ManualTimerClock() {
  UI_ASSERT_MAIN();
  Clock().on = false;
  for (const auto& t : Scheduled()) {
    if (!t->d_->manual) continue;
    t->d_->manual = false;
    t->d_->qt->start();
  }
}

void ManualTimerClock::Advance(double seconds) {
  UI_ASSERT_MAIN();
  StandInClock& clock = Clock();
  const int64_t until = clock.now + Microseconds(seconds);
  for (;;) {
    std::shared_ptr<Timer> next;
    for (const auto& t : Scheduled()) {
      const Timer::Impl& d = *t->d_;
      if (!d.manual || !d.valid || d.due > until) continue;
      if (!next || d.due < next->d_->due || (d.due == next->d_->due && d.order < next->d_->order))
        next = t;
    }
    if (!next) break;
    Timer::Impl& d = *next->d_;
    clock.now = d.due;
    // A repeating timer of no interval fires on every turn of a real loop: once a
    // millisecond here, so that an advance ends.
    if (d.repeats) d.due += std::max<int64_t>(Microseconds(d.interval), 1000);
    next->Fire();
    next.reset();
    PumpEvents();
  }
  clock.now = until;
}

namespace detail {
void InvalidateAllTimers() {
  auto timers = Scheduled();
  for (const auto& t : timers) t->Invalidate();
}
}  // namespace detail

}  // namespace ui
