// The run protocol of the library's threads, against the platform's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "VekYThreadBase.h"
#include "VekZStatus.h"

namespace {

// A platform thread whose run waits at a gate until the test opens it, then answers 7.
class GatedThread : public VekYThreadBase {
 public:
  // Opens the gate before the unlimited wait; with the gate shut, Run would spin for good and the
  // wait would never return. Both happen here because the thread reads the gate, which is gone
  // once this destructor is done.
  ~GatedThread() override {
    gate.store(true);
    WaitSubThreadExit(-1);
  }
  std::atomic<bool> gate{false};

 protected:
  int16_t Run() override {
    while (!gate.load()) std::this_thread::yield();
    // Differs from the 0 that a successful wait returns, so the two cannot be confused.
    return 7;
  }
};

enum class Stage { NeverStarted, Running, Finished };
enum class Call { Create, Wait };

struct Case {
  const char* name;
  Stage stage;
  Call call;
  // Passed to CreateThread or WaitSubThreadExit, whichever the row's call selects.
  int32_t timeoutMs;
  int16_t expected;
};

const Case kCases[] = {
    {"never started: wait without limit passes", Stage::NeverStarted, Call::Wait, -1, 0},
    {"never started: a look passes", Stage::NeverStarted, Call::Wait, 0, 0},
    {"never started: a run starts", Stage::NeverStarted, Call::Create, 0, 0},
    {"running: a look times out", Stage::Running, Call::Wait, 0, VEKZ_ERR_THREAD_RUNNING},
    {"running: a negative time-out other than -1 is a look", Stage::Running, Call::Wait, -5,
     VEKZ_ERR_THREAD_RUNNING},
    {"running: a limited wait times out", Stage::Running, Call::Wait, 20, VEKZ_ERR_THREAD_RUNNING},
    {"running: a second start fails at once", Stage::Running, Call::Create, 0, VEKZ_ERR_THREAD_RUNNING},
    {"running: a negative start time-out fails at once", Stage::Running, Call::Create, -3,
     VEKZ_ERR_THREAD_RUNNING},
    {"running: a second start fails after its wait", Stage::Running, Call::Create, 20,
     VEKZ_ERR_THREAD_RUNNING},
    {"finished: a look passes", Stage::Finished, Call::Wait, 0, 0},
    {"finished: a new run starts", Stage::Finished, Call::Create, 0, 0},
};

TEST(ThreadProtocol, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GatedThread t;
    // Running and Finished rows both begin with a real run, which the closed gate holds in Run.
    if (c.stage != Stage::NeverStarted) {
      ASSERT_EQ(t.CreateThread(0), 0);
    }
    if (c.stage == Stage::Finished) {
      t.gate.store(true);
      ASSERT_EQ(t.WaitSubThreadExit(-1), 0);
      EXPECT_EQ(t.GetState(), 3);
      EXPECT_EQ(t.GetRunStatus(), 7) << "the run's status is kept";
      // Shut again so that a run started by a Finished row is held too, until the destructor opens
      // the gate.
      t.gate.store(false);
    }
    // For example, the Running row with Create and 20 asks for a second start while the first run
    // is held, and expects VEKZ_ERR_THREAD_RUNNING.
    const int16_t status =
        c.call == Call::Create ? t.CreateThread(c.timeoutMs) : t.WaitSubThreadExit(c.timeoutMs);
    EXPECT_EQ(status, c.expected);
    // The gate was never opened for these rows, so state 3, seen above after a completed run, must
    // not appear.
    if (c.stage == Stage::Running) {
      EXPECT_NE(t.GetState(), 3) << "the run is still under way";
    }
  }
}

}  // namespace
