/*
 * Tests the service registry end to end by playing both sides: a fake driver publishes services
 * through namespace iokit, and the C calls then match, open, call, map and close them. Each fake
 * service carries a tag and its user clients answer with it, so a reply shows which driver a
 * connection reached. Notifications run when a test pumps the main loop or runs the posted work by
 * hand, which makes deliveries countable. Hooks and a hold switch in the fakes place a termination
 * at an exact point inside a call or an open. The registry is shared by the whole process, so the
 * fixture resets it around each test.
 */
#include "IOKitStandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr const char* kCamera = "com_velmor_VelmorBlockCommandsDevice";

// A user client that echoes its selector, counts closes, and can hold a call until released.
class EchoClient : public iokit::UserClient {
 public:
  // Byte i of the memory holds the value i, so the first byte of a copy tells the offset it was
  // taken from.
  explicit EchoClient(uint32_t tag) : tag_(tag), memory_(64) {
    for (size_t i = 0; i < memory_.size(); ++i) {
      memory_[i] = static_cast<uint8_t>(i);
    }
  }

  // Blocks first if held, then runs the hook, then answers. The hook can therefore terminate the
  // service while this call is already under way and still has its reply to write.
  kern_return_t CallStructMethod(uint32_t selector, const void* input, size_t inputSize,
                                 void* output, size_t* outputSize) override {
    WaitIfHeld();
    if (duringCall) {
      duringCall();
    }
    // On entry *outputSize is the capacity of the caller's buffer, on success the bytes written.
    // The reply is two 32-bit words, hence 8.
    if (*outputSize < 8) {
      return kIOReturnBadArgument;
    }
    // The second word mixes selector and input size so that a test can see both arrive: selector 4
    // with 284 bytes of input gives 288.
    uint32_t words[2] = {tag_, selector + static_cast<uint32_t>(inputSize)};
    std::memcpy(output, words, sizeof words);
    *outputSize = 8;
    return kIOReturnSuccess;
  }
  kern_return_t CallScalarMethod(uint32_t selector, const uint64_t* input, uint32_t inputCount,
                                 uint64_t* output, uint32_t* outputCount) override {
    if (*outputCount < 1) {
      return kIOReturnBadArgument;
    }
    // Tag, selector and first input land in separate decimal places: tag 22, selector 6 and input
    // 5 give 22011. Without input the last term is 0, so a null input pointer is not read.
    output[0] = tag_ * 1000u + selector + (inputCount > 0 ? input[0] : 0);
    *outputCount = 1;
    return kIOReturnSuccess;
  }
  kern_return_t MapMemory(uint32_t memoryType, const uint8_t** address, size_t* size) override {
    // Type 10 is the one type with memory behind it; the mapping test asks for type 3 to see this
    // refusal come back through the registry.
    if (memoryType != 10) {
      return kIOReturnBadArgument;
    }
    *address = memory_.data();
    *size = memory_.size();
    return kIOReturnSuccess;
  }
  kern_return_t UnmapMemory(uint32_t) override {
    ++unmaps;
    return kIOReturnSuccess;
  }
  void Closed() override { ++closes; }

  // The next struct call blocks (after announcing itself) until Release.
  void HoldNextCall() {
    // Must be called before the thread that makes the call starts, or the call may run through.
    // The flag stays set until Release, so a further call that reached the client meanwhile would
    // block too.
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  void WaitUntilInCall() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes the order irrelevant: if the call got inside before this wait began, it
    // returns at once instead of missing the wake-up.
    changed_.wait(lock, [&] { return inCall_; });
  }
  void Release() {
    // The lock is held across notify_all on purpose. The blocked call may own the last reference
    // to this client, and it cannot leave its wait, and so let the client be destroyed, before the
    // mutex is free again.
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }

  // Atomic, because calls and closes for a client may come from a thread other than the one that
  // checks the counters.
  std::atomic<int> closes{0};
  std::atomic<int> unmaps{0};
  std::function<void()> duringCall;  // runs inside each structure call

 private:
  // One condition variable serves both directions: it first announces inCall_ to WaitUntilInCall,
  // then waits for Release to clear hold_. The wait gives up the mutex, which is what lets those
  // two methods take it.
  void WaitIfHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!hold_) {
      return;
    }
    inCall_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    inCall_ = false;
  }

  uint32_t tag_;
  // Not resized after construction, so the pointer that MapMemory hands out stays good for as long
  // as the client lives.
  std::vector<uint8_t> memory_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both flags are guarded by mutex_.
  bool hold_ = false;
  bool inCall_ = false;
};

// Makes a new client with the service's tag for each open and remembers the newest, so that a test
// can inspect the driver side of a connection.
class EchoService : public iokit::Service {
 public:
  explicit EchoService(uint32_t tag) : tag_(tag) {}
  kern_return_t Open(uint32_t type, std::shared_ptr<iokit::UserClient>* client) override {
    if (type != 0) {
      return kIOReturnUnsupported;
    }
    // This is a strong reference and the next Open replaces it. Tests about client lifetime must
    // reset it, and tests with several connections copy it before opening again. It has no lock,
    // so one service must not be opened from two threads at once.
    last = std::make_shared<EchoClient>(tag_);
    *client = last;
    if (duringOpen) {
      duringOpen();
    }
    return kIOReturnSuccess;
  }
  std::shared_ptr<EchoClient> last;
  std::function<void()> duringOpen;  // runs inside Open, after the client is made

 private:
  uint32_t tag_;
};

// The reset before a test removes what earlier code left in the registry. The one after it also
// drops an installed poster, whose lambda may refer to locals of the test body that are gone by
// then.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { iokit::ResetForTesting(); }
  void TearDown() override { iokit::ResetForTesting(); }

  // Empties the iterator, which also arms a notification iterator. Each object arrives with a new
  // reference that is released here, so the returned handles are plain values to compare and keep
  // no service alive.
  static std::vector<io_service_t> Drain(io_iterator_t iterator) {
    std::vector<io_service_t> seen;
    while (io_service_t s = IOIteratorNext(iterator)) {
      seen.push_back(s);
      IOObjectRelease(s);
    }
    return seen;
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed open is
  // reported and the test goes on. The caller closes the connection.
  io_connect_t Open(io_service_t service) {
    io_connect_t connect = 0;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connect), kIOReturnSuccess);
    return connect;
  }

  // Returns the tag of the driver that answered, or 0 on failure. Since 0 can also be a real tag,
  // callers that must tell the two apart pass result.
  static uint32_t EchoTag(io_connect_t connect, kern_return_t* result = nullptr) {
    uint8_t request[284] = {};
    uint32_t reply[4] = {};
    size_t size = sizeof reply;
    kern_return_t r = IOConnectCallStructMethod(connect, 3, request, sizeof request, reply, &size);
    if (result != nullptr) {
      *result = r;
    }
    return r == kIOReturnSuccess ? reply[0] : 0;
  }
};

// Records every notification delivery: which iterator, and (when asked) what it drained.
struct Deliveries {
  bool drain = true;
  std::vector<std::vector<io_service_t>> seen;

  static void Callback(void* refcon, io_iterator_t iterator) {
    auto* self = static_cast<Deliveries*>(refcon);
    std::vector<io_service_t> batch;
    if (self->drain) {
      while (io_service_t s = IOIteratorNext(iterator)) {
        batch.push_back(s);
        IOObjectRelease(s);
      }
    }
    // An empty batch is recorded as well, so seen.size() counts callbacks even when drain is off.
    self->seen.push_back(batch);
  }
};

TEST_F(Registry, MatchesPresentServicesByClassName) {
  io_service_t a = iokit::PublishService(kCamera, std::make_shared<EchoService>(1));
  iokit::PublishService("SomethingElse", std::make_shared<EchoService>(2));
  io_service_t c = iokit::PublishService(kCamera, std::make_shared<EchoService>(3));
  // A handle must not be 0, because that value ends the loop over an iterator.
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, c);

  io_iterator_t iterator = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kCamera),
                                         &iterator),
            kIOReturnSuccess);
  EXPECT_EQ(Drain(iterator), (std::vector<io_service_t>{a, c}));
  EXPECT_EQ(IOObjectRelease(iterator), KERN_SUCCESS);
  // The iterator came with a single reference, so the second release meets a handle that no longer
  // exists.
  EXPECT_EQ(IOObjectRelease(iterator), KERN_INVALID_ARGUMENT);

  iokit::TerminateService(a);
  // The first call consumed its matching object, so a new one is made here.
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kCamera),
                                         &iterator),
            kIOReturnSuccess);
  EXPECT_EQ(Drain(iterator), (std::vector<io_service_t>{c}));
  IOObjectRelease(iterator);
}

TEST_F(Registry, NotificationsArmOnlyWhenTheIteratorIsDrained) {
  io_service_t present = iokit::PublishService(kCamera, std::make_shared<EchoService>(1));
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  Deliveries matched;
  Deliveries terminated;
  io_iterator_t matchedIterator = 0;
  io_iterator_t terminatedIterator = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification,
                                             IOServiceMatching(kCamera), Deliveries::Callback,
                                             &matched, &matchedIterator),
            kIOReturnSuccess);
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification,
                                             IOServiceMatching(kCamera), Deliveries::Callback,
                                             &terminated, &terminatedIterator),
            kIOReturnSuccess);

  // Not armed yet: an arrival is queued on the iterator but nothing is posted.
  io_service_t early = iokit::PublishService(kCamera, std::make_shared<EchoService>(2));
  EXPECT_EQ(iokit::RunMainLoopPending(), 0u);
  // Draining right after arming yields the bodies already present, and arms.
  EXPECT_EQ(Drain(matchedIterator), (std::vector<io_service_t>{present, early}));
  // Nothing has terminated yet, but the drain is still needed: without it this notification would
  // stay unarmed and the termination further down would not be posted.
  EXPECT_TRUE(Drain(terminatedIterator).empty());

  io_service_t late = iokit::PublishService(kCamera, std::make_shared<EchoService>(3));
  iokit::PublishService("SomethingElse", std::make_shared<EchoService>(4));
  EXPECT_TRUE(matched.seen.empty()) << "delivered on the main loop only";
  // One item although two services were published, since the other class does not match.
  EXPECT_EQ(iokit::RunMainLoopPending(), 1u);
  ASSERT_EQ(matched.seen.size(), 1u);
  EXPECT_EQ(matched.seen[0], (std::vector<io_service_t>{late}));

  // A callback that does not drain leaves the notification disarmed: later arrivals wait
  // in the iterator until someone drains it.
  matched.drain = false;
  // The previous callback drained, so this arrival is posted. Its own callback leaves it in the
  // iterator, so the next arrival posts nothing, and the drain below finds both in order and arms
  // again.
  io_service_t a = iokit::PublishService(kCamera, std::make_shared<EchoService>(5));
  EXPECT_EQ(iokit::RunMainLoopPending(), 1u);
  io_service_t b = iokit::PublishService(kCamera, std::make_shared<EchoService>(6));
  EXPECT_EQ(iokit::RunMainLoopPending(), 0u);
  EXPECT_EQ(Drain(matchedIterator), (std::vector<io_service_t>{a, b}));

  // Removal is reported with the handle the body had from its arrival on.
  iokit::TerminateService(late);
  iokit::TerminateService(late);  // a second termination changes nothing
  EXPECT_EQ(iokit::RunMainLoopPending(), 1u);
  ASSERT_EQ(terminated.seen.size(), 1u);
  EXPECT_EQ(terminated.seen[0], (std::vector<io_service_t>{late}));

  // After the port is destroyed nothing is delivered any more.
  IONotificationPortDestroy(port);
  // The last termination callback drained its iterator, so it was armed; the zero below is due to
  // the destroyed port.
  iokit::TerminateService(a);
  EXPECT_EQ(iokit::RunMainLoopPending(), 0u);
  EXPECT_EQ(terminated.seen.size(), 1u);
  IOObjectRelease(matchedIterator);
  IOObjectRelease(terminatedIterator);
}

TEST_F(Registry, DeliveriesGoThroughTheInstalledPoster) {
  std::vector<iokit::Work> posted;
  iokit::SetMainLoopPoster([&](iokit::Work work) { posted.push_back(std::move(work)); });
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  Deliveries matched;
  io_iterator_t iterator = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification,
                                             IOServiceMatching(kCamera), Deliveries::Callback,
                                             &matched, &iterator),
            kIOReturnSuccess);
  Drain(iterator);
  io_service_t s = iokit::PublishService(kCamera, std::make_shared<EchoService>(1));
  // The installed poster replaces the default queue, so there is nothing for this call to run.
  EXPECT_EQ(iokit::RunMainLoopPending(), 0u);
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  ASSERT_EQ(matched.seen.size(), 1u);
  EXPECT_EQ(matched.seen[0], (std::vector<io_service_t>{s}));

  // Work posted for an iterator released meanwhile does nothing.
  iokit::PublishService(kCamera, std::make_shared<EchoService>(2));
  ASSERT_EQ(posted.size(), 2u);
  // Released between posting and running: the work must look the iterator up when it runs rather
  // than rely on the state at posting time.
  IOObjectRelease(iterator);
  posted[1]();
  EXPECT_EQ(matched.seen.size(), 1u);
  IONotificationPortDestroy(port);
}

TEST_F(Registry, RejectsUnknownNotificationKindsAndArguments) {
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  io_iterator_t iterator = 0;
  // An unknown kind and a missing matching object are told apart by their codes. The null refcon
  // does no harm because neither call arms a callback.
  EXPECT_EQ(IOServiceAddMatchingNotification(port, "IOServiceSomethingElse",
                                             IOServiceMatching(kCamera), Deliveries::Callback,
                                             nullptr, &iterator),
            kIOReturnUnsupported);
  EXPECT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, nullptr,
                                             Deliveries::Callback, nullptr, &iterator),
            kIOReturnBadArgument);
  EXPECT_EQ(IOIteratorNext(0x7777), 0u);
  EXPECT_EQ(IOObjectRelease(0x7777), KERN_INVALID_ARGUMENT);
  IONotificationPortDestroy(port);
}

TEST_F(Registry, OpensSeveralConnectionsAndDispatchesToTheirClients) {
  auto first = std::make_shared<EchoService>(11);
  auto second = std::make_shared<EchoService>(22);
  io_service_t s1 = iokit::PublishService(kCamera, first);
  io_service_t s2 = iokit::PublishService(kCamera, second);

  io_connect_t c1 = Open(s1);
  // Copied now, because the second open of the same service overwrites last.
  std::shared_ptr<EchoClient> client1 = first->last;
  io_connect_t c1b = Open(s1);
  io_connect_t c2 = Open(s2);
  EXPECT_NE(c1, c1b);
  EXPECT_EQ(EchoTag(c1), 11u);
  EXPECT_EQ(EchoTag(c1b), 11u);
  EXPECT_EQ(EchoTag(c2), 22u);

  // Structure and scalar methods reach the client with their arguments and sizes.
  uint8_t request[284] = {};
  uint32_t reply[4] = {};
  size_t size = sizeof reply;
  ASSERT_EQ(IOConnectCallStructMethod(c2, 4, request, sizeof request, reply, &size),
            kIOReturnSuccess);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(reply[1], 4u + 284u);
  uint64_t in = 5;
  uint64_t out = 0;
  uint32_t outCount = 1;
  ASSERT_EQ(IOConnectCallScalarMethod(c2, 6, &in, 1, &out, &outCount), kIOReturnSuccess);
  EXPECT_EQ(out, 22u * 1000u + 6u + 5u);
  EXPECT_EQ(outCount, 1u);

  io_connect_t refused = 0;
  // Type 7 is turned down by the driver and its code is passed on, whereas the unknown handle in
  // the next call gets the registry's own code.
  EXPECT_EQ(IOServiceOpen(s1, mach_task_self(), 7, &refused), kIOReturnUnsupported);
  EXPECT_EQ(IOServiceOpen(0x7777, mach_task_self(), 0, &refused), kIOReturnBadArgument);

  // Closing tells the client once; the handle is dead afterwards.
  EXPECT_EQ(IOServiceClose(c1), kIOReturnSuccess);
  EXPECT_EQ(client1->closes, 1);
  EXPECT_EQ(IOServiceClose(c1), kIOReturnBadArgument);
  kern_return_t result = 0;
  EchoTag(c1, &result);
  EXPECT_EQ(result, kIOReturnBadArgument);
  // The two connections to one service are independent: closing the first leaves the second
  // working.
  EXPECT_EQ(EchoTag(c1b), 11u);
  IOServiceClose(c1b);
  IOServiceClose(c2);
}

TEST_F(Registry, TerminationFailsFurtherCallsWithNotAttached) {
  auto service = std::make_shared<EchoService>(7);
  io_service_t s = iokit::PublishService(kCamera, service);
  io_connect_t c = Open(s);
  // With just a weak reference here and last cleared, the registry is the sole owner of the
  // client, so its expiry shows when the registry lets go.
  std::weak_ptr<EchoClient> client = service->last;
  service->last.reset();

  iokit::TerminateService(s);
  kern_return_t result = 0;
  EchoTag(c, &result);
  EXPECT_EQ(result, kIOReturnNotAttached);
  uint64_t out = 0;
  uint32_t outCount = 1;
  EXPECT_EQ(IOConnectCallScalarMethod(c, 6, nullptr, 0, &out, &outCount), kIOReturnNotAttached);
  vm_address_t at = 0;
  vm_size_t size = 0;
  EXPECT_EQ(IOConnectMapMemory(c, 10, mach_task_self(), &at, &size, kIOMapAnywhere),
            kIOReturnNotAttached);
  io_connect_t again = 0;
  // The open connection does not keep the service handle known; contrast the next test, where a
  // retained handle gives kIOReturnNotAttached instead.
  EXPECT_EQ(IOServiceOpen(s, mach_task_self(), 0, &again), kIOReturnBadArgument)
      << "a terminated service nobody holds is forgotten";

  // The owner still closes its connection; then the client goes.
  ASSERT_FALSE(client.expired());
  EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
  EXPECT_EQ(client.lock(), nullptr);
}

TEST_F(Registry, HeldServiceHandleOutlivesTerminationUntilReleased) {
  io_service_t s = iokit::PublishService(kCamera, std::make_shared<EchoService>(1));
  EXPECT_EQ(IOObjectRetain(s), KERN_SUCCESS);
  iokit::TerminateService(s);
  io_connect_t c = 0;
  EXPECT_EQ(IOServiceOpen(s, mach_task_self(), 0, &c), kIOReturnNotAttached);
  // Gives back the reference from IOObjectRetain. It was the last one after termination, so the
  // handle is then unknown and a second release fails.
  EXPECT_EQ(IOObjectRelease(s), KERN_SUCCESS);
  EXPECT_EQ(IOObjectRelease(s), KERN_INVALID_ARGUMENT);
}

TEST_F(Registry, TerminationDuringACallLetsTheCallFinish) {
  auto service = std::make_shared<EchoService>(9);
  io_service_t s = iokit::PublishService(kCamera, service);
  io_connect_t c = Open(s);
  std::shared_ptr<EchoClient> client = service->last;
  std::weak_ptr<EchoClient> watch = client;
  service->last.reset();
  client->HoldNextCall();

  uint32_t tag = 0;
  kern_return_t callResult = -1;
  // The thread writes tag and callResult, so they may be read only after the join.
  std::thread caller([&] { tag = EchoTag(c, &callResult); });
  client->WaitUntilInCall();
  iokit::TerminateService(s);
  kern_return_t later = 0;
  // The hold is still on, so this call would block for good if it reached the client. It returns
  // because the registry refuses it first.
  EchoTag(c, &later);
  EXPECT_EQ(later, kIOReturnNotAttached);

  // The owner closes while the call still runs; the running call keeps the client alive.
  EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
  // The test gives up its own strong reference, leaving the running call as the owner. The raw
  // pointer is valid just until that call ends, which Release below allows.
  EchoClient* raw = client.get();
  client.reset();
  ASSERT_FALSE(watch.expired());
  raw->Release();
  caller.join();
  EXPECT_EQ(callResult, kIOReturnSuccess);
  EXPECT_EQ(tag, 9u);
  EXPECT_TRUE(watch.expired());
}

TEST_F(Registry, DriverMayTerminateItselfFromInsideItsOwnCalls) {
  // A body removed in the middle of a command: the running call still answers.
  auto service = std::make_shared<EchoService>(4);
  io_service_t s = iokit::PublishService(kCamera, service);
  io_connect_t c = Open(s);
  // The hook runs on the calling thread in the middle of the dispatch, so a registry that held a
  // non-recursive lock across client calls would hang here.
  service->last->duringCall = [s] { iokit::TerminateService(s); };
  kern_return_t result = -1;
  EXPECT_EQ(EchoTag(c, &result), 4u);
  EXPECT_EQ(result, kIOReturnSuccess);
  EchoTag(c, &result);
  EXPECT_EQ(result, kIOReturnNotAttached);
  IOServiceClose(c);

  // A body removed while a connection to it is being opened: the open fails and the new
  // client is closed again.
  auto other = std::make_shared<EchoService>(5);
  io_service_t o = iokit::PublishService(kCamera, other);
  other->duringOpen = [o] { iokit::TerminateService(o); };
  io_connect_t refused = 0;
  EXPECT_EQ(IOServiceOpen(o, mach_task_self(), 0, &refused), kIOReturnNotAttached);
  // The driver had already made its client when the open was refused. The caller gets no
  // connection to close, so the registry must have closed the client itself.
  EXPECT_EQ(other->last->closes, 1);
}

TEST_F(Registry, ConcurrentCallsOpensAndTerminationsStayConsistent) {
  constexpr int kBodies = 4;
  std::vector<io_service_t> services;
  for (int i = 0; i < kBodies; ++i) {
    services.push_back(
        iokit::PublishService(kCamera, std::make_shared<EchoService>(static_cast<uint32_t>(i))));
  }
  std::atomic<int> wrongTags{0};
  std::vector<std::thread> callers;
  // One thread per service, which keeps EchoService::last free of concurrent writes; the threads
  // still compete for the shared registry.
  for (int i = 0; i < kBodies; ++i) {
    callers.emplace_back([&, i] {
      for (int round = 0; round < 200; ++round) {
        io_connect_t c = 0;
        // Expected for service 0 once the other thread has terminated it. Termination may also
        // fall between open and call, so a failed call is not counted as a wrong tag.
        if (IOServiceOpen(services[i], mach_task_self(), 0, &c) != kIOReturnSuccess) {
          continue;
        }
        kern_return_t result = 0;
        uint32_t tag = EchoTag(c, &result);
        if (result == kIOReturnSuccess && tag != static_cast<uint32_t>(i)) {
          ++wrongTags;
        }
        IOServiceClose(c);
      }
    });
  }
  std::thread churn([&] {
    for (int round = 0; round < 100; ++round) {
      // Tag 99 belongs to none of the callers' services, so a call routed to one of these
      // short-lived drivers would show up as a wrong tag.
      io_service_t s = iokit::PublishService(kCamera, std::make_shared<EchoService>(99));
      iokit::TerminateService(s);
    }
    iokit::TerminateService(services[0]);
  });
  for (std::thread& t : callers) {
    t.join();
  }
  churn.join();
  EXPECT_EQ(wrongTags, 0);
}

TEST_F(Registry, ReadsOnlyInsideLiveMappings) {
  auto service = std::make_shared<EchoService>(1);
  io_service_t s = iokit::PublishService(kCamera, service);
  io_connect_t c = Open(s);
  std::shared_ptr<EchoClient> client = service->last;

  vm_address_t at = 0;
  vm_size_t size = 0;
  // Three refusals in turn: options without kIOMapAnywhere, a task other than this one, and a
  // memory type that the user client itself turns down.
  EXPECT_EQ(IOConnectMapMemory(c, 10, mach_task_self(), &at, &size, 0), kIOReturnUnsupported);
  EXPECT_EQ(IOConnectMapMemory(c, 10, 0x999, &at, &size, kIOMapAnywhere), kIOReturnBadArgument);
  EXPECT_EQ(IOConnectMapMemory(c, 3, mach_task_self(), &at, &size, kIOMapAnywhere),
            kIOReturnBadArgument);
  ASSERT_EQ(IOConnectMapMemory(c, 10, mach_task_self(), &at, &size, kIOMapAnywhere),
            kIOReturnSuccess);
  ASSERT_EQ(size, 64u);

  // Larger than the 64 mapped bytes, so that even after a full copy out[64] exists and can be
  // checked for an overrun.
  uint8_t out[80] = {};
  vm_address_t to = reinterpret_cast<vm_address_t>(out);
  struct Case {
    const char* what;
    vm_address_t address;
    vm_size_t size;
    kern_return_t result;
    vm_size_t copied;
  };
  // The wrapping case catches a check that merely adds: at + 8 plus a size of 2^N - 5 (N bits in
  // an address) wraps to at + 3, which looks inside the mapping. The last case names memory the
  // process could read directly, but which no connection has mapped.
  const Case cases[] = {
      {"whole mapping", at, 64, KERN_SUCCESS, 64},
      {"tail", at + 60, 4, KERN_SUCCESS, 4},
      {"empty at the end", at + 64, 0, KERN_SUCCESS, 0},
      {"one byte past the end", at + 1, 64, KERN_INVALID_ADDRESS, 0},
      {"more than mapped", at, 65, KERN_INVALID_ADDRESS, 0},
      {"before the start", at - 1, 4, KERN_INVALID_ADDRESS, 0},
      {"size wrapping around", at + 8, ~vm_size_t{0} - 4, KERN_INVALID_ADDRESS, 0},
      {"not mapped at all", to, 4, KERN_INVALID_ADDRESS, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Refilled for each case, so bytes from an earlier copy cannot make a later check pass.
    std::memset(out, 0xEE, sizeof out);
    // Starts at a value that no case expects, which proves that a refused read sets the count to
    // 0.
    vm_size_t copied = 99;
    EXPECT_EQ(vm_read_overwrite(mach_task_self(), k.address, k.size, to, &copied), k.result);
    EXPECT_EQ(copied, k.copied);
    // The size test keeps k.size - 1 from wrapping in the empty case. For the tail at offset 60
    // the copied bytes run from 60 to 63.
    if (k.result == KERN_SUCCESS && k.size > 0) {
      EXPECT_EQ(out[0], static_cast<uint8_t>(k.address - at));
      EXPECT_EQ(out[k.size - 1], static_cast<uint8_t>(k.address - at + k.size - 1));
    }
    // For a refused read copied is 0, so this checks that the first byte was left alone.
    EXPECT_EQ(out[k.copied], 0xEE) << "nothing written past the copy";
  }

  // Unmapping ends the mapping; a second unmap of it is refused.
  EXPECT_EQ(IOConnectUnmapMemory(c, 10, mach_task_self(), at), kIOReturnSuccess);
  EXPECT_EQ(client->unmaps, 1);
  EXPECT_EQ(IOConnectUnmapMemory(c, 10, mach_task_self(), at), kIOReturnBadArgument);
  vm_size_t copied = 0;
  EXPECT_EQ(vm_read_overwrite(mach_task_self(), at, 4, to, &copied), KERN_INVALID_ADDRESS);

  // Closing a connection ends what it left mapped, and its user client hears of it, so that
  // the memory is free again for the next connection to the same driver.
  io_connect_t other = Open(s);
  vm_address_t otherAt = 0;
  ASSERT_EQ(IOConnectMapMemory(other, 10, mach_task_self(), &otherAt, &size, kIOMapAnywhere),
            kIOReturnSuccess);
  EXPECT_EQ(IOServiceClose(other), kIOReturnSuccess);
  // last is now the client of the second connection, so this count comes from the close alone; the
  // first client had its own unmap above.
  EXPECT_EQ(service->last->unmaps, 1);
  EXPECT_EQ(vm_read_overwrite(mach_task_self(), otherAt, 4, to, &copied), KERN_INVALID_ADDRESS);

  // Termination ends it too.
  ASSERT_EQ(IOConnectMapMemory(c, 10, mach_task_self(), &at, &size, kIOMapAnywhere),
            kIOReturnSuccess);
  // Shows that the new mapping works before the termination, so the failure after it has one
  // cause.
  EXPECT_EQ(vm_read_overwrite(mach_task_self(), at, 4, to, &copied), KERN_SUCCESS);
  iokit::TerminateService(s);
  EXPECT_EQ(vm_read_overwrite(mach_task_self(), at, 4, to, &copied), KERN_INVALID_ADDRESS);
  EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
}

}  // namespace
