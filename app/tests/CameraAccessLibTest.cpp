// Binding of the camera plug-in: loading from the built-in plug-ins folder, the eight names,
// and the fixed answers of the forwarding functions when something is missing.
#include "CameraAccessLib.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "BundleStandIn.h"
#include "CarbonStandIn.h"
#include "IOKitStandIn.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a scratch folder and a start with nothing bound. The bound functions are
// program-wide state, so the bundle is closed both before and after a test.
class CameraAccessLib : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseBundle();
    std::string pattern = (fs::temp_directory_path() / "plugins-test-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so it needs the writable buffer of a
    // std::string.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override {
    // Closed first, so that a plug-in loaded from the scratch folder is let go before its file is
    // deleted.
    CloseBundle();
    bundle::SetBuiltInPlugInsFolder("");
    fs::remove_all(scratch_);
  }

  // Every forwarding function answers its unbound value.
  static void ExpectUnbound() {
    int32_t words[4] = {};
    uint32_t size = 0;
    EXPECT_EQ(DoAccess(1, 1, words, 0, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(WriteCommandParam(1, 1, words, 16, 5), -1);
    EXPECT_EQ(ExecuteCommand(1, 1, words, 16, 5), -1);
    EXPECT_EQ(EndCheck(1), -1);
    EXPECT_EQ(GetDriverMemorySize(1, &size), -1);
    EXPECT_EQ(ClearDirverImageBuffer(1), -1);
    // Finalize is the exception: unbound it answers 0, the success value, where the others answer
    // -1.
    EXPECT_EQ(Finalize(1, true), 0);
  }

  fs::path scratch_;
};

TEST_F(CameraAccessLib, MissingPlugInLeavesEverythingUnbound) {
  ASSERT_TRUE(bundle::SetBuiltInPlugInsFolder(scratch_.string()));
  EXPECT_EQ(Initialize(), 0);
  ExpectUnbound();
  EXPECT_EQ(Initialize(), 0) << "and stays so on the next camera";
}

TEST_F(CameraAccessLib, PlugInLackingOneNameBindsTheOthers) {
  ASSERT_TRUE(bundle::SetBuiltInPlugInsFolder(TAVRIN_PARTIAL_PLUGINS_DIR));
  ASSERT_EQ(Initialize(), 1);
  EXPECT_EQ(EndCheck(3), 1) << "the plug-in's Initialize ran once";

  int32_t params[1] = {7};
  int32_t words[4] = {};
  uint8_t data[2] = {};
  // The numbers passed are all different and the test plug-in writes them back, so a swapped or
  // dropped argument would show.
  EXPECT_EQ(DoAccess(9, 4, words, 1, params, data, 16, 5), 101);
  EXPECT_EQ(words[0], 9);
  EXPECT_EQ(words[1], 4);
  EXPECT_EQ(words[2], 1);
  EXPECT_EQ(words[3], 7);
  EXPECT_EQ(data[0], 16);
  EXPECT_EQ(data[1], 5);
  // The expected 2171605 lines up with the arguments: 2, the count 1, the parameter 7, then 16 and
  // 05.
  EXPECT_EQ(WriteCommandParam(2, 1, params, 16, 5), 2 * 1000000 + 100000 + 70000 + 1605);
  uint32_t size = 0;
  EXPECT_EQ(GetDriverMemorySize(21, &size), 105);
  EXPECT_EQ(size, 42u);
  EXPECT_EQ(ClearDirverImageBuffer(4), 4106);
  EXPECT_EQ(Finalize(5, false), 5107);
  // The two answers differ by 1, which shows that the flag is passed on.
  EXPECT_EQ(Finalize(5, true), 5108);
  // Only the missing name answers -1.
  EXPECT_EQ(ExecuteCommand(2, 1, params, 16, 5), -1);

  // The next camera calls the plug-in's Initialize again, without loading it anew.
  EXPECT_EQ(Initialize(), 1);
  // The count in the plug-in went from 1 to 2, so the loaded copy was kept; a fresh load would
  // have begun counting again.
  EXPECT_EQ(EndCheck(3), 2);
}

TEST_F(CameraAccessLib, LoadFailureIsRetriedFromScratch) {
  // A bundle whose executable is no shared object: the bundle object exists, nothing loads.
  fs::path linux = scratch_ / "Dravik.bundle" / "Contents" / "Linux";
  fs::create_directories(linux);
  // The folders and the name are right and just the contents are wrong, so the bundle is found and
  // the failure comes from loading its executable.
  std::ofstream(linux / "Dravik.so") << "not a shared object";
  ASSERT_TRUE(bundle::SetBuiltInPlugInsFolder(scratch_.string()));
  EXPECT_EQ(Initialize(), 0);
  ExpectUnbound();

  // Once a loadable plug-in is there, the next camera binds it.
  fs::copy_file(fs::path(TAVRIN_PARTIAL_PLUGINS_DIR) / "Dravik.bundle/Contents/Linux/Dravik.so",
                linux / "Dravik.so", fs::copy_options::overwrite_existing);
  EXPECT_EQ(Initialize(), 1);
  // A count of 1 shows that the failed try did not reach an Initialize and that this one ran it
  // once.
  EXPECT_EQ(EndCheck(0), 1);
  EXPECT_EQ(ClearDirverImageBuffer(0), 106);

  // After CloseBundle nothing is bound.
  CloseBundle();
  ExpectUnbound();
}

// A driver that finishes every command at once and has 4096 bytes of transfer memory.
class QuietCamera : public iokit::UserClient {
 public:
  kern_return_t CallStructMethod(uint32_t selector, const void*, size_t, void* output,
                                 size_t* outputSize) override {
    // Writes the 16 bytes only if the caller's buffer holds them, then reports that length; the
    // second word is 8 and the rest zero.
    if (selector == 3 && *outputSize >= 16) {
      std::memset(output, 0, 16);
      uint32_t count = 8;
      std::memcpy(static_cast<uint8_t*>(output) + 4, &count, 4);
      *outputSize = 16;
    }
    return kIOReturnSuccess;
  }
  kern_return_t CallScalarMethod(uint32_t selector, const uint64_t*, uint32_t, uint64_t* output,
                                 uint32_t* outputCount) override {
    if (selector == 6 && *outputCount >= 1) {
      output[0] = 4096;
      *outputCount = 1;
    }
    return kIOReturnSuccess;
  }
  // The test reads no camera memory, so mapping may be refused.
  kern_return_t MapMemory(uint32_t, const uint8_t**, size_t*) override {
    return kIOReturnUnsupported;
  }
  kern_return_t UnmapMemory(uint32_t) override { return kIOReturnUnsupported; }
};

class QuietService : public iokit::Service {
 public:
  kern_return_t Open(uint32_t, std::shared_ptr<iokit::UserClient>* client) override {
    *client = std::make_shared<QuietCamera>();
    return kIOReturnSuccess;
  }
};

TEST_F(CameraAccessLib, BindsTheRealPlugInBesideTheProgram) {
  iokit::ResetForTesting();
  // Waits are counted in ticks, so a faster tick clock shortens them.
  carbon::SetTickSpeedFactor(1000.0);
  io_service_t service = iokit::PublishService("com_velmor_VelmorBlockCommandsDevice",
                                               std::make_shared<QuietService>());
  io_connect_t connect = 0;
  ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connect), kIOReturnSuccess);

  ASSERT_EQ(Initialize(), 1) << "build/PlugIns/Dravik.bundle beside build/bin";
  uint32_t size = 0;
  EXPECT_EQ(GetDriverMemorySize(connect, &size), 0);
  EXPECT_EQ(size, 4096u);
  int32_t word = 1;
  EXPECT_EQ(DoAccess(connect, 0, nullptr, 1, &word, nullptr, 0, 0), 0);
  EXPECT_EQ(Finalize(connect, false), 0);
  // The handle is no longer valid after Finalize, so a caller must not close it a second time.
  EXPECT_EQ(IOServiceClose(connect), kIOReturnBadArgument) << "Finalize closed it";

  carbon::SetTickSpeedFactor(1.0);
  iokit::ResetForTesting();
}

}  // namespace
