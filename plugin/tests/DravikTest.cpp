// The plug-in as the application uses it: the bundle loaded at run time from the built-in
// plug-ins folder, its entry points bound by name, talking to a scripted driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BundleStandIn.h"
#include "CarbonStandIn.h"
#include "FakeCamera.h"
#include "IOKitStandIn.h"
#include "TestClocks.h"

namespace {

namespace fs = std::filesystem;
using fake::Kind;

// Connect publishes the fake service under this name and also looks it up by it, so both sides
// have to use this one constant. With different names the match would come back empty and no
// connection would open.
constexpr const char* kCameraClass = "com_velmor_VelmorBlockCommandsDevice";
// Larger than a camera status can be, since a status is a single byte, so a test can tell this
// answer from a command that ran and ended with an error status.
constexpr int32_t kNotInitialized = 65537;
// 648000 ticks, which is three hours at 60 ticks per second. This is the test's own copy of the
// limit, so it has to follow the plug-in if the limit there changes.
constexpr uint32_t kStatusLoopLimitTicks = 3u * 60u * 60u * 60u;

// The entry points as an application would hold them: plain pointers that stay null until Load has
// bound them. The signatures are written out here by hand, and the cast in Bind accepts any type.
// A changed signature in the plug-in must therefore be repeated here, or calls would pass their
// arguments wrongly without a compile error.
struct Plugin {
  bundle::Bundle* bundle = nullptr;
  int32_t (*Initialize)() = nullptr;
  // The data pointer decides what the read count means. With a buffer it counts bytes, so 100
  // gives a transfer of 100. Without one it counts four-byte result words, so 3 gives a result
  // read of 12 bytes.
  int32_t (*DoAccess)(io_connect_t, uint32_t, int32_t*, uint32_t, int32_t*, uint8_t*, uint8_t,
                      uint8_t) = nullptr;
  int32_t (*WriteCommandParam)(io_connect_t, uint32_t, int32_t*, uint8_t, uint8_t) = nullptr;
  int32_t (*ExecuteCommand)(io_connect_t, uint32_t, int32_t*, uint8_t, uint8_t) = nullptr;
  int32_t (*EndCheck)(io_connect_t) = nullptr;
  int32_t (*GetDriverMemorySize)(io_connect_t, uint32_t*) = nullptr;
  int32_t (*ClearImageBuffer)(io_connect_t) = nullptr;
  int32_t (*Finalize)(io_connect_t, bool) = nullptr;

  // Fn is deduced from the member that is passed in, so the looked-up address takes that member's
  // exact pointer type. A name the bundle does not export gives null, which is stored as it is.
  template <typename Fn>
  void Bind(Fn* fn, const char* name) {
    *fn = reinterpret_cast<Fn>(bundle::GetFunctionPointerForName(bundle, name));
  }

  // Loads the bundle at the URL and binds the eight names.
  static Plugin Load(bundle::Url* url) {
    Plugin p;
    p.bundle = bundle::CreateBundle(url);
    // The code has to be loaded before names can be looked up. On failure the entry pointers stay
    // null, and callers test for that. ADD_FAILURE is used because the fatal ASSERT macros cannot
    // stand in a function that returns a value.
    if (p.bundle == nullptr || !bundle::LoadExecutable(p.bundle)) {
      ADD_FAILURE() << "cannot load " << bundle::UrlPath(url) << ": "
                    << bundle::LastLoadError(p.bundle);
      return p;
    }
    p.Bind(&p.Initialize, "Initialize");
    p.Bind(&p.DoAccess, "DoAccess");
    p.Bind(&p.WriteCommandParam, "WriteCommandParam");
    p.Bind(&p.ExecuteCommand, "ExecuteCommand");
    p.Bind(&p.EndCheck, "EndCheck");
    p.Bind(&p.GetDriverMemorySize, "GetDriverMemorySize");
    p.Bind(&p.ClearImageBuffer, "ClearImageBuffer");
    p.Bind(&p.Finalize, "Finalize");
    return p;
  }
};

// The plug-in from the program's built-in plug-ins folder, loaded once and initialised.
const Plugin& Dravik() {
  // The lambda runs at the first call, and the static keeps the plug-in loaded and initialised for
  // the rest of the process. Tests therefore share one plug-in instance. Finalize ends a
  // connection and not the initialisation, so later tests can go on using it.
  static Plugin plugin = [] {
    bundle::Url* plugIns = bundle::CopyBuiltInPlugInsUrl(bundle::MainBundle());
    bundle::Url* url = bundle::CreateUrlAppendingPathComponent(plugIns, "Dravik.bundle", true);
    // The Copy and Create calls hand over a reference under Core Foundation's naming rule, so both
    // URLs are released here. The bundle URL has to outlive Load, which also reads it for its
    // failure message.
    bundle::Release(plugIns);
    Plugin p = Plugin::Load(url);
    bundle::Release(url);
    // After a failed load the pointer is null and calling it would crash. The failure has been
    // reported already, and SetUp then stops each test at its own check.
    if (p.Initialize != nullptr) {
      p.Initialize();
    }
    return p;
  }();
  return plugin;
}

// Gives each test a new fake service with one open connection and the camera behind it. A test
// scripts the camera's fields, calls the plug-in through p, and then compares the requests, scalar
// calls and diagnostics that were recorded. Tests that need another camera call Connect again and
// take the last entry of service->cameras.
class DravikTest : public ::testing::Test {
 protected:
  void SetUp() override {
    iokit::ResetForTesting();
    // A 15-tick wait lasts 0.25 ms.
    carbon::SetTickSpeedFactor(1000.0);
    // The sink captures this fixture, while the plug-in lives on after it. TearDown must remove
    // the sink, or a later diagnostic would be written into a destroyed object.
    carbon::SetDebugStrSink([this](const std::string& text) { diagnostics.push_back(text); });
    // Finalize is bound last, so null here means the load failed or the name is missing. A fatal
    // failure in SetUp keeps the test body from running and calling null pointers.
    ASSERT_NE(Dravik().Finalize, nullptr);
    connect = Connect();
    camera = service->cameras.back();
  }
  // The sink, the tick speed and the published services are global to the process. Some tests
  // change the speed to 1 or 1e6, so it is put back here whatever the test did.
  void TearDown() override {
    carbon::SetDebugStrSink(nullptr);
    carbon::SetTickSpeedFactor(1.0);
    iokit::ResetForTesting();
  }

  // Opens one more connection along the path a real client takes: match, iterate, open. The
  // service is published on the first call alone, so later connections belong to the same service
  // while each has its own camera and its own record of requests.
  io_connect_t Connect() {
    if (!service) {
      service = std::make_shared<fake::Service>();
      iokit::PublishService(kCameraClass, service);
    }
    io_iterator_t iterator = 0;
    // IOServiceGetMatchingServices consumes the reference to the matching dictionary, so the
    // dictionary is not released here. The iterator and the service object are the caller's and
    // are released below.
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kCameraClass),
                                           &iterator),
              kIOReturnSuccess);
    io_service_t s = IOIteratorNext(iterator);
    IOObjectRelease(iterator);
    io_connect_t c = 0;
    EXPECT_EQ(IOServiceOpen(s, mach_task_self(), 0, &c), kIOReturnSuccess);
    IOObjectRelease(s);
    return c;
  }

  // Test data in which a displaced copy shows up. Since 7 is odd, the first two terms alone would
  // repeat every 256 bytes; adding i >> 8 shifts each following block by one. With seed 3, byte 0
  // is 3, byte 1 is 10 and byte 256 is 4 instead of 3 again.
  static std::vector<uint8_t> Bytes(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
  }

  // Bound while the fixture is constructed, so the first test loads and initialises the plug-in
  // before its SetUp resets the fake IOKit.
  const Plugin& p = Dravik();
  std::shared_ptr<fake::Service> service;
  std::shared_ptr<fake::Camera> camera;
  io_connect_t connect = 0;
  std::vector<std::string> diagnostics;
};

// ---- Request blocks ------------------------------------------------------------------------

TEST_F(DravikTest, EveryRequestKindHasItsBlock) {
  struct Case {
    const char* what;
    std::function<int32_t(const Plugin&, io_connect_t)> run;
    // Counted from the front, or from the back when fromEnd is set. The result read needs the
    // latter: it is the last request, after the execute and the status query.
    size_t request;  // which recorded request (from the end when negative below)
    bool fromEnd;
    std::array<uint8_t, 6> command;  // bytes 0 to 5; 6 to 11 are 0
    uint32_t direction;
    uint32_t transfer;
    uint32_t selector;
    std::vector<int32_t> words;  // expected in the parameter area, most significant byte first
  };
  // Static, so that the lambdas without captures can use the arrays. The values exercise the
  // encoding: -2 has to arrive as FF FF FF FE, and 0x01020304 shows the byte order.
  static int32_t three[3] = {1, -2, 0x01020304};
  static int32_t many[65];
  // All four bytes of a word equal its index, so word 5 is 05 05 05 05 and a misplaced word is
  // noticed. The largest, 64 * 0x01010101 = 0x40404040, still fits an int32_t.
  for (int i = 0; i < 65; ++i) many[i] = i * 0x01010101;
  uint8_t buffer[9077];
  int32_t words[3];
  // Bytes 4 and 5 of the command hold a byte count, low byte first: 65 words are 260 bytes,
  // 0x0104, and so 0x04, 0x01. The parameter words themselves go most significant byte first. An
  // execute announces the parameter bytes there although its own transfer is 0, which is why
  // ExecuteCommand can be given a null word pointer here.
  const std::vector<Case> cases = {
      {"parameter write",
       [](const Plugin& p, io_connect_t c) { return p.WriteCommandParam(c, 3, three, 16, 5); },
       0, false, {0xF0, 0x4F, 0, 0, 12, 0}, 1, 12, 2, {1, -2, 0x01020304}},
      {"parameter write of the largest size",
       [](const Plugin& p, io_connect_t c) { return p.WriteCommandParam(c, 65, many, 16, 5); },
       0, false, {0xF0, 0x4F, 0, 0, 0x04, 0x01}, 1, 260, 2,
       std::vector<int32_t>(many, many + 65)},
      {"execute without data",
       [](const Plugin& p, io_connect_t c) { return p.ExecuteCommand(c, 3, nullptr, 16, 5); },
       0, false, {0xF0, 0x24, 16, 5, 12, 0}, 1, 0, 2, {}},
      {"execute of a command without words",
       [](const Plugin& p, io_connect_t c) {
         // With a write count of 0 no parameter write goes out, so the execute is already the
         // first request.
         return p.DoAccess(c, 0, nullptr, 0, nullptr, nullptr, 0, 9);
       },
       0, false, {0xF0, 0x24, 0, 9, 0, 0}, 1, 0, 2, {}},
      {"execute reading through the reply",
       [&](const Plugin& p, io_connect_t c) {
         return p.DoAccess(c, 100, nullptr, 0, nullptr, buffer, 6, 2);
       },
       0, false, {0xF0, 0x24, 6, 2, 0, 0}, 2, 100, 3, {}},
      {"execute reading into driver memory",
       [&](const Plugin& p, io_connect_t c) {
         // One byte more than the reply can carry, so this is the smallest read that goes through
         // driver memory and method 4.
         return p.DoAccess(c, 9077, nullptr, 0, nullptr, buffer, 6, 2);
       },
       0, false, {0xF0, 0x24, 6, 2, 0, 0}, 2, 9077, 4, {}},
      {"status query", [](const Plugin& p, io_connect_t c) { return p.EndCheck(c); }, 0, false,
       {0xF0, 0x26, 0, 0, 0, 0}, 2, 8, 3, {}},
      {"result read",
       [&](const Plugin& p, io_connect_t c) {
         return p.DoAccess(c, 3, words, 0, nullptr, nullptr, 1, 2);
       },
       0, true, {0xF0, 0x49, 0, 0, 12, 0}, 2, 12, 3, {}},
      {"allow removal", [](const Plugin& p, io_connect_t c) { return p.Finalize(c, true); }, 0,
       false, {0x1E, 0, 0, 0, 0, 0}, 1, 0, 2, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new connection for each case, so that its requests are counted from an empty list.
    io_connect_t c = Connect();
    std::shared_ptr<fake::Camera> cam = service->cameras.back();
    // Enough data and result bytes for the largest case. With fewer, the reads would fail and the
    // expected 0 would not come back.
    cam->data = Bytes(9077, 3);
    cam->results = Bytes(12, 9);
    EXPECT_EQ(k.run(p, c), 0);
    ASSERT_GT(cam->requests.size(), k.request);
    const fake::Request& r =
        cam->requests[k.fromEnd ? cam->requests.size() - 1 - k.request : k.request];
    EXPECT_EQ(r.blockSize, 284u);
    EXPECT_EQ(r.selector, k.selector);
    for (size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(r.block[i], i < 6 ? k.command[i] : 0) << "command byte " << i;
    }
    EXPECT_EQ(r.Direction(), k.direction);
    EXPECT_EQ(r.Timeout(), 15000u);
    EXPECT_EQ(r.TransferLength(), k.transfer);
    for (size_t i = 0; i < k.words.size(); ++i) {
      // Unsigned, so that the shifts below work on the plain bit pattern of negative words. Word 1
      // lies at bytes 28 to 31. Cases without words skip this loop.
      auto w = static_cast<uint32_t>(k.words[i]);
      const uint8_t* at = &r.block[24 + 4 * i];
      EXPECT_EQ(at[0], w >> 24);
      EXPECT_EQ(at[1], (w >> 16) & 0xFF);
      EXPECT_EQ(at[2], (w >> 8) & 0xFF);
      EXPECT_EQ(at[3], w & 0xFF) << "word " << i;
    }
    IOServiceClose(c);
  }
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(DravikTest, CompleteCommandWritesExecutesWaitsAndReadsItsResult) {
  int32_t params[2] = {7, 8};
  // Three big-endian words: 0x00000102, 0xFFFFFFFE and 0x80000000. The last two check that the
  // sign bit survives the conversion, giving -2 and INT32_MIN.
  camera->results = {0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0, 0, 0};
  int32_t result[3] = {};
  ASSERT_EQ(p.DoAccess(connect, 3, result, 2, params, nullptr, 1, 4), 0);
  EXPECT_EQ(camera->Kinds(), (std::vector<Kind>{Kind::kParamWrite, Kind::kExecute,
                                                Kind::kStatusQuery, Kind::kResultRead}));
  EXPECT_EQ(camera->requests[1].block[4], 8) << "the execute announces the parameter bytes";
  EXPECT_EQ(result[0], 0x0102);
  EXPECT_EQ(result[1], -2);
  EXPECT_EQ(result[2], INT32_MIN);
}

TEST_F(DravikTest, ResultWordsAreReadEvenWithoutAPlaceForThem) {
  camera->results = Bytes(8, 1);
  EXPECT_EQ(p.DoAccess(connect, 2, nullptr, 0, nullptr, nullptr, 1, 2), 0);
  EXPECT_EQ(camera->Count(Kind::kResultRead), 1u);
}

// One plug-in instance serves both connections, so nothing about a command may be kept between the
// split calls except under its own connection. If it were, the second camera's write or execute
// would disturb the first camera's command.
TEST_F(DravikTest, SplitCommandsOfTwoCamerasInterleave) {
  io_connect_t other = Connect();
  std::shared_ptr<fake::Camera> second = service->cameras.back();
  int32_t word = 1;
  EXPECT_EQ(p.WriteCommandParam(connect, 1, &word, 16, 5), 0);
  EXPECT_EQ(p.WriteCommandParam(other, 1, &word, 16, 5), 0);
  EXPECT_EQ(p.ExecuteCommand(connect, 1, &word, 16, 5), 0);
  EXPECT_EQ(p.ExecuteCommand(other, 1, &word, 16, 5), 0);
  // One status is used up per query: the 1 makes EndCheck ask again and the 129 ends it as an
  // error. The first camera, left at its default, finishes after one query.
  second->statuses = {1, 129};
  EXPECT_EQ(p.EndCheck(connect), 0);
  EXPECT_EQ(p.EndCheck(other), 129);
  const std::vector<Kind> split = {Kind::kParamWrite, Kind::kExecute, Kind::kStatusQuery};
  EXPECT_EQ(camera->Kinds(), split);
  EXPECT_EQ(second->Count(Kind::kStatusQuery), 2u);
}

// The null pointer is allowed because nothing is read through it. A count of zero is a success and
// not an argument error.
TEST_F(DravikTest, ParameterWriteOfNoWordsSendsNothing) {
  EXPECT_EQ(p.WriteCommandParam(connect, 0, nullptr, 16, 5), 0);
  EXPECT_TRUE(camera->requests.empty());
}

TEST_F(DravikTest, WhatCannotFitIsRefusedBeforeAnythingIsSent) {
  int32_t words[66] = {};
  int32_t result[2270];
  EXPECT_EQ(p.WriteCommandParam(connect, 66, words, 16, 5), kIOReturnBadArgument);
  EXPECT_EQ(p.DoAccess(connect, 0, nullptr, 66, words, nullptr, 16, 5), kIOReturnBadArgument);
  // 2270 words are 9080 bytes, above the 9076 a reply can carry; 2269 words would fit exactly. The
  // check has to come before the execute, since otherwise the camera would have run a command
  // whose result could not be fetched.
  EXPECT_EQ(p.DoAccess(connect, 2270, result, 0, nullptr, nullptr, 1, 2), kIOReturnBadArgument);
  EXPECT_TRUE(camera->requests.empty());
}

// ---- Data reads --------------------------------------------------------------------------

class DataReads : public DravikTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DataReads, ChooseTheReplyUpTo9076BytesAndDriverMemoryAbove) {
  const uint32_t count = GetParam();
  const bool mapped = count > 9076;
  camera->data = Bytes(count, 11);
  // The 16 extra bytes are a guard: a copy that runs past the asked count overwrites the 0xEE
  // checked at the end.
  std::vector<uint8_t> buffer(count + 16, 0xEE);
  ASSERT_EQ(p.DoAccess(connect, count, nullptr, 0, nullptr, buffer.data(), 6, 2), 0);
  ASSERT_GE(camera->requests.size(), 2u);
  const fake::Request& execute = camera->requests[0];
  EXPECT_EQ(execute.kind(), Kind::kExecuteReading);
  EXPECT_EQ(execute.selector, mapped ? 4u : 3u);
  if (!mapped) {
    EXPECT_GE(execute.offeredReply, 8u + 9076u) << "the reply has room for every byte";
  }
  // A mapping must be matched by one unmapping, and reads that fit the reply must not map at all.
  EXPECT_EQ(camera->maps, mapped ? 1 : 0);
  EXPECT_EQ(camera->unmaps, mapped ? 1 : 0);
  EXPECT_EQ(camera->Count(Kind::kStatusQuery), 1u);
  EXPECT_TRUE(std::equal(camera->data.begin(), camera->data.end(), buffer.begin()));
  EXPECT_EQ(buffer[count], 0xEE) << "nothing past the asked bytes";
  EXPECT_TRUE(diagnostics.empty());
}

// 9076 and 9077 stand on either side of the switch from the reply to driver memory. 1 and 655360
// cover a tiny read and a large one.
INSTANTIATE_TEST_SUITE_P(Sizes, DataReads,
                         ::testing::Values(1u, 4088u, 4089u, 9076u, 9077u, 655360u));

// The buffer is sized by what the caller asked for, so the copy has to be limited by that and not
// by the driver's count. Extra data is dropped without an error. Bytes 100 and 163 are the first
// and last of the guard area.
TEST_F(DravikTest, ReplyCarryingMoreThanAskedFillsOnlyTheAskedBytes) {
  camera->data = Bytes(9076, 5);
  camera->overfill = true;
  std::vector<uint8_t> buffer(100 + 64, 0xEE);
  EXPECT_EQ(p.DoAccess(connect, 100, nullptr, 0, nullptr, buffer.data(), 6, 2), 0);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, camera->data.begin()));
  EXPECT_EQ(buffer[100], 0xEE);
  EXPECT_EQ(buffer[163], 0xEE);
}

TEST_F(DravikTest, ShortReplyIsAnErrorAfterTheCommandFinished) {
  struct Case {
    const char* what;
    size_t present;       // data bytes the driver has
    bool claim;           // bytes 4 to 7 lie
    uint32_t claimed;
  };
  // In all three cases 60 of 100 bytes are really there. The claimed count cannot be believed on
  // its own and has to be held against the reply actually received. The last value also covers
  // arithmetic: 0xFFFFFFFF plus the 8 header bytes wraps to 7 in 32 bits and would look small.
  const Case cases[] = {
      {"fewer bytes than asked", 60, false, 0},
      {"count larger than the reply", 60, true, 100},
      {"count beyond any reply", 60, true, 0xFFFFFFFF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    io_connect_t c = Connect();
    std::shared_ptr<fake::Camera> cam = service->cameras.back();
    cam->data = Bytes(k.present, 1);
    cam->claimCount = k.claim;
    cam->claimedCount = k.claimed;
    std::vector<uint8_t> buffer(100, 0xEE);
    // The short read is remembered and not returned at once. The status loop still runs, so the
    // camera is not left in the middle of a command.
    EXPECT_EQ(p.DoAccess(c, 100, nullptr, 0, nullptr, buffer.data(), 6, 2), kIOReturnUnderrun);
    EXPECT_EQ(cam->Count(Kind::kStatusQuery), 1u) << "the camera still finishes the command";
    IOServiceClose(c);
  }
  // A camera error status still wins over the short read.
  camera->data = Bytes(10, 1);
  camera->statuses = {131};
  uint8_t buffer[100];
  EXPECT_EQ(p.DoAccess(connect, 100, nullptr, 0, nullptr, buffer, 6, 2), 131);
}

TEST_F(DravikTest, MappingCopyThatFallsShortIsAnError) {
  struct Case {
    size_t limit;
    bool diagnostic;
  };
  // Both limits give the same error, but the diagnostic is written just when nothing at all was
  // copied. A partial copy of 100 bytes is reported through the result alone.
  for (const Case& k : {Case{0, true}, Case{100, false}}) {
    SCOPED_TRACE(k.limit);
    diagnostics.clear();
    io_connect_t c = Connect();
    std::shared_ptr<fake::Camera> cam = service->cameras.back();
    cam->data = Bytes(20000, 1);
    cam->copyLimit = k.limit;
    std::vector<uint8_t> buffer(20000);
    EXPECT_EQ(p.DoAccess(c, 20000, nullptr, 0, nullptr, buffer.data(), 6, 2), kIOReturnUnderrun);
    EXPECT_EQ(cam->unmaps, 1);
    EXPECT_EQ(cam->Count(Kind::kStatusQuery), 1u) << "the camera still finishes the command";
    EXPECT_EQ(diagnostics, k.diagnostic ? std::vector<std::string>{"[CVelmorUSBAccessX] "
                                                                   "vm_read_overwrite actSize "
                                                                   "is 0;g"}
                                        : std::vector<std::string>{});
    IOServiceClose(c);
  }
}

// The camera has 10000 bytes for a read of 20000. Here the copy itself fails, and its kernel
// result is returned in place of kIOReturnUnderrun. The mapping must be undone on this path too.
TEST_F(DravikTest, MappingSmallerThanTheReadIsNotReadBeyondItsEnd) {
  camera->data = Bytes(10000, 1);
  std::vector<uint8_t> buffer(20000, 0xEE);
  EXPECT_EQ(p.DoAccess(connect, 20000, nullptr, 0, nullptr, buffer.data(), 6, 2),
            KERN_INVALID_ADDRESS);
  EXPECT_EQ(diagnostics,
            std::vector<std::string>{"[CVelmorUSBAccessX] vm_read_overwrite actSize is 0;g"});
  EXPECT_EQ(camera->unmaps, 1);
}

// ---- Status loop --------------------------------------------------------------------------

TEST_F(DravikTest, StatusLoopWaitsWhileRunningAndEndsOnAnyOtherStatus) {
  struct Case {
    std::deque<uint8_t> statuses;
    int32_t result;
    size_t queries;
  };
  // Status 1 means ask again. 0 and the tested values from 2 to 128 end the loop as success, and
  // 129 and above become the result. The pair 128 and 129 pins down that border. The query count
  // equals the number of scripted answers.
  const Case cases[] = {
      {{0}, 0, 1},          {{1, 1, 1, 0}, 0, 4}, {{2}, 0, 1},     {{128}, 0, 1},
      {{129}, 129, 1},      {{1, 130}, 130, 2},   {{255}, 255, 1},
  };
  for (const Case& k : cases) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "first status " << int(k.statuses[0]) << ", "
                                        << k.statuses.size() << " answers, "
                                        << (split ? "EndCheck" : "DoAccess"));
      io_connect_t c = Connect();
      std::shared_ptr<fake::Camera> cam = service->cameras.back();
      cam->statuses = k.statuses;
      cam->results = Bytes(4, 1);
      int32_t word = 0;
      uint32_t start = TickCount();
      int32_t result = split ? p.EndCheck(c) : p.DoAccess(c, 1, &word, 0, nullptr, nullptr, 1, 2);
      uint32_t elapsed = TickCount() - start;
      EXPECT_EQ(result, k.result);
      EXPECT_EQ(cam->Count(Kind::kStatusQuery), k.queries);
      // The wait comes before the query, the first one included. Four queries therefore take more
      // than 60 ticks, and even a command that is finished at once takes more than 15.
      EXPECT_GT(elapsed, 15u * k.queries) << "each query follows a wait of more than 15 ticks";
      // The result words are fetched only by DoAccess and only after a good status. An error
      // status ends the command without a result read.
      EXPECT_EQ(cam->Count(Kind::kResultRead), !split && k.result == 0 ? 1u : 0u);
      IOServiceClose(c);
    }
  }
  EXPECT_TRUE(diagnostics.empty()) << "an error status is no transport failure";
}

// The waits between status queries sleep: a camera running for four queries at real speed
// (over a second) costs its caller almost no processor time, and the waits keep their length.
TEST_F(DravikTest, StatusWaitsSleepInsteadOfSpinning) {
  carbon::SetTickSpeedFactor(1.0);
  // No longer than a tick over, plus up to 100 ms (6 ticks) of scheduling per wait: a wait
  // that sleeps twice its length still fails. A loaded machine can hold any one call up for
  // longer, so the shortest of a few calls is judged: an oversleeping wait is late every time.
  const uint32_t bound = 4u * 16u + 2u + 4u * 6u;
  uint32_t shortest = UINT32_MAX;
  // The bound is 64 + 2 + 24 = 90 ticks. Four waits of a normal 16 ticks take 64 and pass, while
  // four of twice that length take 128 and fail. The loop stops at the first attempt that meets
  // the bound, so a quiet machine needs one.
  for (int attempt = 0; attempt < 5 && shortest > bound; ++attempt) {
    // Scripted again for each attempt, because the queries of the previous one have used the
    // statuses up.
    camera->statuses = {1, 1, 1, 0};
    camera->results = Bytes(4, 1);
    int32_t word = 0;
    const uint32_t start = TickCount();
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = tavrintest::ThreadCpuSeconds();
    ASSERT_EQ(p.DoAccess(connect, 1, &word, 0, nullptr, nullptr, 1, 2), 0);
    const double cpu = tavrintest::ThreadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const uint32_t elapsed = TickCount() - start;
    EXPECT_GT(elapsed, 4u * 15u);  // four waits of more than 15 ticks
    // Compares the processor time of the calling thread with the elapsed time. A loop that polled
    // the tick count would use nearly all of the second, far above the tenth allowed.
    EXPECT_LT(cpu, 0.1 * wall) << cpu << " s of processor time in " << wall << " s";
    shortest = std::min(shortest, elapsed);
  }
  EXPECT_LE(shortest, bound);
}

TEST_F(DravikTest, CameraThatNeverFinishesTimesOut) {
  // The answer given once the scripted statuses have run out, so the camera keeps reporting that
  // it is running.
  camera->laterStatus = 1;
  // The limit is hours of ticks; at this speed it passes in about ten milliseconds.
  carbon::SetTickSpeedFactor(1e6);
  uint32_t start = TickCount();
  EXPECT_EQ(p.EndCheck(connect), kIOReturnTimeout);
  EXPECT_GT(TickCount() - start, kStatusLoopLimitTicks);
  // The limit is counted afresh for each command. DoAccess names its group and code in the
  // diagnostic, while EndCheck has neither and writes its short text.
  EXPECT_EQ(p.DoAccess(connect, 0, nullptr, 0, nullptr, nullptr, 16, 5), kIOReturnTimeout);
  EXPECT_EQ(diagnostics,
            (std::vector<std::string>{
                "[CVelmorUSBAccessX] ERROR at endchek",
                "[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataIn (Command Finish);g"
                "  kernResult=e00002d6  categoryNum=16  commandNum=5"}));
}

// ---- Diagnostics ----------------------------------------------------------------------------

TEST_F(DravikTest, FailingStepsReturnTheirResultAndWriteTheirDiagnostic) {
  constexpr kern_return_t kFault = kIOReturnNoDevice;  // 0xE00002C0, -536870208
  // One failing step per case: arrange breaks it, run calls the entry point that reaches it, and
  // the step's own result must come back together with exactly the listed texts.
  struct Case {
    const char* what;
    std::function<void(fake::Camera&)> arrange;
    std::function<int32_t(const Plugin&, io_connect_t)> run;
    int32_t result;
    std::vector<std::string> texts;
  };
  static int32_t word = 3;
  static uint8_t buffer[20000];
  static int32_t result[2];
  // The texts are compared whole, so their wording counts as behaviour. DoAccess writes results in
  // hexadecimal and the split entry points in decimal: e00002c0 and -536870208 are the same code.
  const std::vector<Case> cases = {
      {"parameter write of a command",
       [](fake::Camera& c) { c.failRequest[Kind::kParamWrite] = kFault; },
       [](const Plugin& p, io_connect_t c) {
         return p.DoAccess(c, 0, nullptr, 1, &word, nullptr, 16, 5);
       },
       kFault,
       {"[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataOut (Param Write);g"
        "  kernResult=e00002c0  categoryNum=16  commandNum=5"}},
      {"execute of a command",
       [](fake::Camera& c) { c.failRequest[Kind::kExecute] = kFault; },
       [](const Plugin& p, io_connect_t c) {
         return p.DoAccess(c, 0, nullptr, 1, &word, nullptr, 16, 5);
       },
       kFault,
       {"[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataOut (Command Exec);g"
        "  kernResult=e00002c0 kIOReturnError=e00002bc  categoryNum=16  commandNum=5"}},
      {"execute reading into driver memory",
       [](fake::Camera& c) { c.failRequest[Kind::kExecuteReading] = kFault; },
       [](const Plugin& p, io_connect_t c) {
         return p.DoAccess(c, 20000, nullptr, 0, nullptr, buffer, 6, 2);
       },
       kFault,
       {"[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithImageDataIn;g"
        "  kernResult=e00002c0  categoryNum=6  commandNum=2"}},
      {"mapping the driver memory", [](fake::Camera& c) { c.failMap = kIOReturnNoMemory; },
       [](const Plugin& p, io_connect_t c) {
         return p.DoAccess(c, 20000, nullptr, 0, nullptr, buffer, 6, 2);
       },
       kIOReturnNoMemory,
       {"[CVelmorUSBAccessX] IOConnectMapMemory ERROR;g"
        "  kernResult=e00002bd  categoryNum=6  commandNum=2"}},
      {"unmapping the driver memory", [](fake::Camera& c) { c.failUnmap = kIOReturnError; },
       [](const Plugin& p, io_connect_t c) {
         // The data has been copied by the time the unmapping fails, yet the failure still becomes
         // the result of the call.
         return p.DoAccess(c, 20000, nullptr, 0, nullptr, buffer, 6, 2);
       },
       kIOReturnError,
       {"[CVelmorUSBAccessX] ERROR before Finish Command;g  kernResult=e00002bc"}},
      {"execute reading through the reply (no diagnostic)",
       [](fake::Camera& c) { c.failRequest[Kind::kExecuteReading] = kFault; },
       [](const Plugin& p, io_connect_t c) {
         return p.DoAccess(c, 100, nullptr, 0, nullptr, buffer, 6, 2);
       },
       kFault, {}},
      {"status query of a command",
       [](fake::Camera& c) { c.failRequest[Kind::kStatusQuery] = kFault; },
       [](const Plugin& p, io_connect_t c) {
         return p.DoAccess(c, 0, nullptr, 1, &word, nullptr, 16, 5);
       },
       kFault,
       {"[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataIn (Command Finish);g"
        "  kernResult=e00002c0  categoryNum=16  commandNum=5"}},
      {"result read", [](fake::Camera& c) { c.failRequest[Kind::kResultRead] = kFault; },
       [](const Plugin& p, io_connect_t c) {
         return p.DoAccess(c, 2, result, 0, nullptr, nullptr, 1, 2);
       },
       kFault,
       {"[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataIn (Param Read)"
        "  kernResult=e00002c0  categoryNum=1  commandNum=2"}},
      {"split parameter write", [](fake::Camera& c) { c.failRequest[Kind::kParamWrite] = kFault; },
       [](const Plugin& p, io_connect_t c) { return p.WriteCommandParam(c, 1, &word, 16, 5); },
       kFault,
       {"[CVelmorUSBAccessX] ERROR at WriteCommandParam"
        "  kernResult=-536870208  categoryNum=16  commandNum=5"}},
      {"split execute", [](fake::Camera& c) { c.failRequest[Kind::kExecute] = kFault; },
       [](const Plugin& p, io_connect_t c) { return p.ExecuteCommand(c, 1, &word, 16, 5); },
       kFault,
       {"[CVelmorUSBAccessX] ERROR at ExecuteCommand"
        "  kernResult=-536870208 kIOReturnError=-536870212  categoryNum=16  commandNum=5"}},
      {"split end check", [](fake::Camera& c) { c.failRequest[Kind::kStatusQuery] = kFault; },
       [](const Plugin& p, io_connect_t c) { return p.EndCheck(c); }, kFault,
       {"[CVelmorUSBAccessX] ERROR at endchek"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    diagnostics.clear();
    io_connect_t c = Connect();
    std::shared_ptr<fake::Camera> cam = service->cameras.back();
    cam->data = Bytes(20000, 1);
    cam->results = Bytes(8, 1);
    // Runs after the default data and results are in place, so the arranged failure is the one
    // thing that can go wrong.
    k.arrange(*cam);
    EXPECT_EQ(k.run(p, c), k.result);
    EXPECT_EQ(diagnostics, k.texts);
    IOServiceClose(c);
  }
}

TEST_F(DravikTest, DiagnosticWithTheWidestFieldsStaysWhole) {
  // The widest values of every field still fit into the 255 bytes of the message.
  camera->failRequest[Kind::kExecute] = static_cast<kern_return_t>(0xFFFFFFFF);
  // 255 is the largest group and code a uint8_t can hold, and the kernel result fills all eight
  // hexadecimal digits. Returned as a signed value, 0xFFFFFFFF is -1.
  EXPECT_EQ(p.DoAccess(connect, 0, nullptr, 0, nullptr, nullptr, 255, 255), -1);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0],
            "[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataOut (Command Exec);g"
            "  kernResult=ffffffff kIOReturnError=e00002bc  categoryNum=255  commandNum=255");
}

// ---- Housekeeping and Finalize ----------------------------------------------------------------

TEST_F(DravikTest, DriverMemorySizeAndImageBufferUseTheScalarMethods) {
  uint32_t size = 7;
  EXPECT_EQ(p.GetDriverMemorySize(connect, &size), 0);
  EXPECT_EQ(size, 0x20000u);
  // The key is the user-client method number: 6 asks for the memory size, 5 clears the image
  // buffer and 1 closes the user client.
  camera->failScalar[6] = kIOReturnNotResponding;
  size = 7;
  EXPECT_EQ(p.GetDriverMemorySize(connect, &size), kIOReturnNotResponding);
  EXPECT_EQ(size, 7u) << "left unchanged on failure";
  camera->failScalar.clear();
  // The driver answers in 64 bits but the caller's size has 32. Cut down, this value would read as
  // 0, so it has to be refused and the caller's variable left alone.
  camera->memorySize = uint64_t{1} << 32;
  EXPECT_NE(p.GetDriverMemorySize(connect, &size), 0) << "a size that does not fit";
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(p.ClearImageBuffer(connect), 0);
  camera->failScalar[5] = kIOReturnNotResponding;
  EXPECT_EQ(p.ClearImageBuffer(connect), kIOReturnNotResponding);
  // Failed calls are recorded as well: three size requests, then two clears, and no request block
  // among them.
  EXPECT_EQ(camera->scalars, (std::vector<uint32_t>{6, 6, 6, 5, 5}));
  EXPECT_TRUE(camera->requests.empty());
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(DravikTest, FinalizeClosesTheConnectionWhateverFailsBefore) {
  struct Case {
    const char* what;
    bool allowRemoval;
    bool failAllowRemoval;
    bool failClose;
    std::vector<Kind> requests;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"without allow removal", false, false, false, {}, {}},
      {"with allow removal", true, false, false, {Kind::kAllowRemoval}, {}},
      {"failing allow removal and close", true, true, true, {Kind::kAllowRemoval},
       {"[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataOut (Enable to Eject);g"
        "  kernResult=-536870208",
        "[CVelmorUSBAccessX] ERROR at User Client Close in CVelmorUSBAccessX::Finalize;g"
        "  kernResult=-536870208"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    diagnostics.clear();
    io_connect_t c = Connect();
    std::shared_ptr<fake::Camera> cam = service->cameras.back();
    if (k.failAllowRemoval) cam->failRequest[Kind::kAllowRemoval] = kIOReturnNoDevice;
    if (k.failClose) cam->failScalar[1] = kIOReturnNoDevice;
    // The result is that of IOServiceClose alone. When the allow-removal request and the
    // user-client close both fail, they are reported as diagnostics, the connection is still
    // closed and the answer stays 0.
    EXPECT_EQ(p.Finalize(c, k.allowRemoval), 0);
    EXPECT_EQ(cam->Kinds(), k.requests);
    EXPECT_EQ(cam->scalars, std::vector<uint32_t>{1});
    EXPECT_EQ(cam->closes, 1) << "the connection is closed";
    EXPECT_EQ(diagnostics, k.texts);
  }

  // A connection closed already: every step fails, each says so.
  diagnostics.clear();
  EXPECT_EQ(p.Finalize(connect, false), 0);
  // On a closed handle both the user-client close and IOServiceClose fail, so two diagnostics
  // follow, and the result of the second becomes the answer. -536870206 is kIOReturnBadArgument in
  // decimal.
  EXPECT_EQ(p.Finalize(connect, false), kIOReturnBadArgument);
  EXPECT_EQ(diagnostics,
            (std::vector<std::string>{
                "[CVelmorUSBAccessX] ERROR at User Client Close in CVelmorUSBAccessX::Finalize;g"
                "  kernResult=-536870206",
                "[CVelmorUSBAccessX] ERROR at IOServiceClose in CVelmorUSBAccessX::Finalize;g"
                "  kernResult=-536870206"}));

  // Handle 0: the argument comes back and nothing is called.
  EXPECT_EQ(p.Finalize(0, true), 1);
  EXPECT_EQ(p.Finalize(0, false), 0);
}

// ---- The bundle itself ----------------------------------------------------------------------

TEST_F(DravikTest, ExportsOnlyItsEightEntryPoints) {
  for (const char* name : {"Initialize", "DoAccess", "WriteCommandParam", "ExecuteCommand",
                           "EndCheck", "GetDriverMemorySize", "ClearImageBuffer", "Finalize"}) {
    EXPECT_NE(bundle::GetFunctionPointerForName(p.bundle, name), nullptr) << name;
  }
  // The access object's methods stay inside the bundle.
  EXPECT_EQ(bundle::GetFunctionPointerForName(p.bundle, "_ZN17CVelmorUSBAccessX8EndCheckEj"),
            nullptr);
  // A mangled name contains the parameter types; the trailing jb stands for unsigned int and bool.
  // When a method's signature changes, the name here must change with it, since an outdated name
  // is never found and the check would then prove nothing.
  EXPECT_EQ(bundle::GetFunctionPointerForName(p.bundle, "_ZN17CVelmorUSBAccessX8FinalizeEjb"),
            nullptr);
}

TEST_F(DravikTest, FreshCopyAnswers65537UntilInitialized) {
  // The plug-in is one per process: a copy under another path is a second, uninitialised one.
  std::string pattern = (fs::temp_directory_path() / "dravik-test-XXXXXX").string();
  // mkdtemp creates the folder and replaces the six X characters in the string itself, so the path
  // may be taken from pattern only after this call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path folder = pattern;
  fs::path source = fs::path(TAVRIN_BINARY_DIR) / "PlugIns" / "Dravik.bundle";
  fs::copy(source, folder / "Dravik.bundle", fs::copy_options::recursive);
  bundle::Url* url = bundle::CreateUrlWithPath((folder / "Dravik.bundle").string());
  // Load binds the names without calling Initialize, unlike Dravik(), which leaves this copy in
  // the state the test needs.
  Plugin fresh = Plugin::Load(url);
  bundle::Release(url);
  ASSERT_NE(fresh.Finalize, nullptr);
  // Different addresses prove that a second image was loaded. Had the loader returned the one
  // already in use, it would be initialised and the checks below would mean nothing.
  ASSERT_NE(fresh.DoAccess, p.DoAccess);

  int32_t word = 1;
  int32_t result[1];
  uint8_t data[16];
  uint32_t size = 7;
  EXPECT_EQ(fresh.DoAccess(connect, 1, result, 1, &word, nullptr, 1, 2), kNotInitialized);
  EXPECT_EQ(fresh.DoAccess(connect, 16, nullptr, 0, nullptr, data, 6, 2), kNotInitialized);
  EXPECT_EQ(fresh.WriteCommandParam(connect, 1, &word, 16, 5), kNotInitialized);
  EXPECT_EQ(fresh.ExecuteCommand(connect, 1, &word, 16, 5), kNotInitialized);
  EXPECT_EQ(fresh.EndCheck(connect), kNotInitialized);
  EXPECT_EQ(fresh.GetDriverMemorySize(connect, &size), kNotInitialized);
  EXPECT_EQ(fresh.ClearImageBuffer(connect), kNotInitialized);
  // Before Initialize, Finalize hands back its flag and leaves the connection alone. The close
  // count of 0 below confirms it, and the same connection is still usable afterwards.
  EXPECT_EQ(fresh.Finalize(connect, true), 1);
  EXPECT_EQ(fresh.Finalize(connect, false), 0);
  EXPECT_EQ(size, 7u);
  EXPECT_TRUE(camera->requests.empty());
  EXPECT_TRUE(camera->scalars.empty());
  EXPECT_EQ(camera->closes, 0);

  EXPECT_EQ(fresh.Initialize(), 1);
  // A second call is harmless and gives the same answer.
  EXPECT_EQ(fresh.Initialize(), 1);
  // The connection was opened by the fixture and not by this copy. It is passed in with every
  // call, so a newly initialised plug-in can use it at once.
  EXPECT_EQ(fresh.EndCheck(connect), 0);
  EXPECT_EQ(fresh.Finalize(connect, false), 0);
  EXPECT_EQ(camera->closes, 1);

  // Unloading leaves the pointers in fresh dangling, so no entry point may be called after this.
  // The folder is deleted last, once its code is no longer loaded.
  bundle::UnloadExecutable(fresh.bundle);
  bundle::Release(fresh.bundle);
  fs::remove_all(folder);
}

}  // namespace
