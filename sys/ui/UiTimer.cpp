// Timers over QTimer, kept alive by a main-thread registry while scheduled.
#include "UiTimer.h"

#include <cmath>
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
};

namespace {
std::set<std::shared_ptr<Timer>>& Scheduled() {  // main thread only
  static auto* s = new std::set<std::shared_ptr<Timer>>;
  return *s;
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
  d.qt->start();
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

namespace detail {
void InvalidateAllTimers() {
  auto timers = Scheduled();
  for (const auto& t : timers) t->Invalidate();
}
}  // namespace detail

}  // namespace ui
