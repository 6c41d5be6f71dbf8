// Sequential reads of raw inputs opened on one thread and ended on another (the chain may pull
// an input on a worker and close its read elsewhere): the CR2 input's decode lock and the DCR
// input's decompressor are given back whichever thread closes. Run under the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "InputTestSupport.h"
#include "../RawInputFixtures.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerCR2.h"
#include "VekEISInputBayerDCR.h"
#include "VekZStorageMemory.h"

namespace {

std::string ThreadFixture(const char* script, const std::string& name, const std::string& arguments) {
  const std::string path = RawInputFixtureDir() + "/" + name;
  const std::string command = InputGeneratorCommand(script, path, arguments) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

template <class Input>
using ThreadFile = RawInputFile<Input>;

class ReadClosedOnAnotherThread : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
    TAVRIN_REQUIRE_TOOLS("cjpeg");  // the CR2 and KDC generators' JPEG images
  }
};

// CR2, line mode and whole decoding: after a close on a second thread the decode lock is free,
// so a third thread takes it at once and another input's waiting ImportCache comes back.
TEST_F(ReadClosedOnAnotherThread, Cr2GivesBackItsDecodeLock) {
  const struct {
    const char* name;
    const char* arguments;
    int16_t imported;
  } rows[] = {{"lines.CR2", "--model-id 0x80000175 --sensor 120x32", -1},
              {"whole.CR2", "--model-id 0x80000215 --sensor 200x64 --slices 2,64", 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = ThreadFixture("make_canon.py", r.name, r.arguments);
    ASSERT_FALSE(path.empty());
    ThreadFile<VekEISInputBayerCR2> source, target;
    ASSERT_EQ(source.Open(path), 0);
    ASSERT_EQ(target.Open(path), 0);
    ASSERT_EQ(source.input->OpenSequentialRead(nullptr, nullptr), 0);
    std::vector<uint16_t> row(static_cast<size_t>(source.input->GetImageRect().Width()));
    ASSERT_EQ(source.input->GetLine(row.data()), 0);
    std::thread closer([&] { source.input->CloseSequentialRead(); });
    closer.join();
    EXPECT_EQ(source.input->m_DecodeLock.GetCount(), 0);
    std::atomic<bool> taken{false};
    std::thread other([&] {
      taken = source.input->m_DecodeLock.LockNoWait();
      if (taken) source.input->m_DecodeLock.Unlock();
    });
    other.join();
    EXPECT_TRUE(taken.load());
    std::atomic<int> imported{99};
    std::thread importer([&] {
      // Would wait for ever on a lock the closed read kept.
      if (source.input->m_DecodeLock.GetCount() == 0) imported = target.input->ImportCache(source.input.get(), 0);
    });
    importer.join();
    EXPECT_EQ(imported.load(), r.imported);
    // The opening thread reads again.
    ASSERT_EQ(source.input->OpenSequentialRead(nullptr, nullptr), 0);
    EXPECT_EQ(source.input->m_DecodeLock.GetCount(), 1);
    source.input->CloseSequentialRead();
    EXPECT_EQ(source.input->m_DecodeLock.GetCount(), 0);
  }
}

// DCR: the decompressor of a read closed on another thread is released; a new read on the
// first thread starts again at row 0.
TEST_F(ReadClosedOnAnotherThread, DcrReleasesItsDecompressor) {
  const std::string path =
      ThreadFixture("make_kodak.py", "threads.DCR", "--model 'KODAK P850 ZOOM DIGITAL CAMERA' --sensor 64x8");
  ASSERT_FALSE(path.empty());
  ThreadFile<VekEISInputBayerDCR> f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.input->OpenSequentialRead(nullptr, nullptr), 0);
  std::vector<uint16_t> first(64), again(64);
  ASSERT_EQ(f.input->GetLine(first.data()), 0);
  ASSERT_EQ(f.input->GetLine(again.data()), 0);
  std::thread closer([&] { EXPECT_EQ(f.input->CloseSequentialRead(), 0); });
  closer.join();
  EXPECT_EQ(f.input->m_pDecoder, nullptr);
  ASSERT_EQ(f.input->OpenSequentialRead(nullptr, nullptr), 0);
  ASSERT_EQ(f.input->GetLine(again.data()), 0);
  EXPECT_EQ(again, first);
  f.input->CloseSequentialRead();
}

}  // namespace
