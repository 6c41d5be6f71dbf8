// The main-thread queue. Work is kept in a queue of ours under a std::mutex; the main loop
// is woken through an event file descriptor that Qt watches. Nothing is allocated on one
// thread and read by Qt on the other, so the hand-over is visible to the thread sanitizer
// and never depends on Qt's internal locking.
#include "UiThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include "UiPrivate.h"

namespace ui {
namespace {

struct MainQueue {
  std::mutex m;
  std::condition_variable posted;       // wakes WaitWhilePumping
  std::deque<std::function<void()>> q;  // guarded by m
  int wakeFd = -1;                      // guarded by m; open while the Application lives
  QSocketNotifier* notifier = nullptr;  // main thread only
  bool wakePending = false;             // guarded by m: a wake-up is written and not yet read
  bool closed = false;                  // guarded by m: the Application has ended
  std::thread::id mainId;               // written once under m
  bool mainIdSet = false;               // guarded by m
};

MainQueue& Queue() {
  static MainQueue* q = new MainQueue;  // never destroyed: worker threads may outlive main
  return *q;
}

// Any thread, under the lock: one wake-up per batch of work.
void WakeLocked(MainQueue& mq) {
  if (mq.wakeFd < 0 || mq.wakePending) return;
  mq.wakePending = true;
  uint64_t one = 1;
  (void)!write(mq.wakeFd, &one, sizeof one);
}

// Runs the work queued so far, one item at a time and outside the lock. Items are taken
// from the front of the shared queue, so work that turns the loop itself (a modal run, an
// alert) lets the items queued before anything newer run first: the order of posting holds.
// Work posted meanwhile waits for the next wake-up, so the loop never starves.
void Drain() {
  MainQueue& mq = Queue();
  size_t budget;
  {
    std::lock_guard<std::mutex> lock(mq.m);
    budget = mq.q.size();
    if (mq.wakePending && mq.wakeFd >= 0) {
      uint64_t count;
      while (read(mq.wakeFd, &count, sizeof count) > 0) {
      }
    }
    mq.wakePending = false;
  }
  while (budget-- > 0) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(mq.m);
      if (mq.q.empty()) return;
      work = std::move(mq.q.front());
      mq.q.pop_front();
      // Should this work turn the loop itself, the items behind it run in that loop.
      if (!mq.q.empty()) WakeLocked(mq);
    }
    work();
    work = nullptr;  // destroy captures now, on the main thread
  }
}

// Tells the waiter of RunOnMain that its work has run or will never run. The last copy of
// the queued work owns it, so dropping the work (queue closed) also releases the waiter.
struct Call {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  bool ran = false;
};

struct CallRelease {
  std::shared_ptr<Call> call;
  ~CallRelease() {
    std::lock_guard<std::mutex> lock(call->m);
    call->finished = true;
    call->cv.notify_all();
  }
};

}  // namespace

bool IsMainThread() {
  MainQueue& mq = Queue();
  std::lock_guard<std::mutex> lock(mq.m);
  if (!mq.mainIdSet) {
    mq.mainId = std::this_thread::get_id();
    mq.mainIdSet = true;
  }
  return mq.mainId == std::this_thread::get_id();
}

namespace detail {

void OpenMainQueue() {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  auto* notifier = fd >= 0 ? new QSocketNotifier(fd, QSocketNotifier::Read) : nullptr;
  if (notifier) QObject::connect(notifier, &QSocketNotifier::activated, [] { Drain(); });
  MainQueue& mq = Queue();
  std::lock_guard<std::mutex> lock(mq.m);
  mq.mainId = std::this_thread::get_id();
  mq.mainIdSet = true;
  mq.closed = false;
  mq.wakeFd = fd;
  mq.notifier = notifier;
  mq.wakePending = false;
  if (!mq.q.empty()) WakeLocked(mq);  // work posted before the loop existed
}

void CloseMainQueue() {
  std::deque<std::function<void()>> dropped;
  QSocketNotifier* notifier;
  int fd;
  {
    MainQueue& mq = Queue();
    std::lock_guard<std::mutex> lock(mq.m);
    mq.closed = true;
    notifier = mq.notifier;
    fd = mq.wakeFd;
    mq.notifier = nullptr;
    mq.wakeFd = -1;
    dropped.swap(mq.q);
    mq.posted.notify_all();
  }
  delete notifier;
  if (fd >= 0) close(fd);
  dropped.clear();  // releases the waiters of RunOnMain whose work never ran
}

}  // namespace detail

void PostToMain(std::function<void()> work) {
  if (!work) return;
  MainQueue& mq = Queue();
  std::lock_guard<std::mutex> lock(mq.m);
  if (mq.closed) return;
  mq.q.push_back(std::move(work));
  mq.posted.notify_all();
  WakeLocked(mq);
}

bool RunOnMain(std::function<void()> work) {
  if (!work) return false;
  if (IsMainThread()) {
    work();
    return true;
  }
  {
    MainQueue& mq = Queue();
    std::lock_guard<std::mutex> lock(mq.m);
    if (mq.closed || mq.wakeFd < 0) return false;
  }
  auto call = std::make_shared<Call>();
  std::shared_ptr<CallRelease> release(new CallRelease{call});
  PostToMain([work = std::move(work), call, release]() mutable {
    work();
    std::lock_guard<std::mutex> lock(call->m);
    call->ran = true;
  });
  release.reset();  // from now on the queued work holds the last reference
  std::unique_lock<std::mutex> lock(call->m);
  call->cv.wait(lock, [&] { return call->finished; });
  return call->ran;
}

namespace {

// Turns the loop with `flags` until done() answers true or the time is up (negative: never).
bool TurnUntil(const std::function<bool()>& done, double timeoutSeconds, QEventLoop::ProcessEventsFlags flags) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    QCoreApplication::processEvents(flags);
    Drain();
    if (done()) return true;
    if (timeoutSeconds >= 0 &&
        std::chrono::duration<double>(Clock::now() - start).count() >= timeoutSeconds)
      return done();
    // Sleep until work is posted, or a few milliseconds so Qt's own timers and window
    // events keep their pace.
    MainQueue& mq = Queue();
    std::unique_lock<std::mutex> lock(mq.m);
    if (mq.q.empty()) mq.posted.wait_for(lock, std::chrono::milliseconds(4));
  }
}

}  // namespace

bool WaitWhilePumping(const std::function<bool()>& done, double timeoutSeconds) {
  UI_ASSERT_MAIN();
  return TurnUntil(done, timeoutSeconds, QEventLoop::AllEvents);
}

void RunWhileTurning(std::function<void()> work) {
  UI_ASSERT_MAIN();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([work = std::move(work), finished] {
    work();
    finished->store(true);
    PostToMain([] {});  // wakes the loop
  });
  TurnUntil([&] { return finished->load(); }, -1, QEventLoop::ExcludeUserInputEvents);
  worker.join();
}

void PumpEvents(double seconds) {
  UI_ASSERT_MAIN();
  if (seconds <= 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    Drain();
    return;
  }
  WaitWhilePumping([] { return false; }, seconds);
}

}  // namespace ui
