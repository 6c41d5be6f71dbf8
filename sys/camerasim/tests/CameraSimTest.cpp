/*
 * Exercises a simulated camera body through its user client, playing the host's part with real
 * request blocks. Driver turns a command into driver calls in a fixed order: write the parameter
 * words, execute by group and code, query the status until it stops being 1, then read the result
 * words. File transfers are built on top of that from announced blocks, which are read in chunks
 * through the reply or through mapped memory. The tests compare what comes back over this path
 * with what the body object reports directly, and use the body's own switches to bring about busy,
 * stuck, failing and removed states. The body keeps its settings, shots and log between commands,
 * so the order of steps within a test matters.
 */
#include "CameraSim.h"
#include "SimJpeg.h"
#include "TestSkip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::MakeBody;
using camerasim::MakeRequest;
using camerasim::Model;

// Goes into byte 0 of the request block. The single 0x1E request in the scalar-method test is the
// one that goes without it.
constexpr uint8_t kVendor = 0xF0;

// Talks to a body's user client the way the plug-in does, without the status waits.
class Driver {
 public:
  // Checks with EXPECT because the fatal ASSERT macros return without a value, which a constructor
  // does not allow. A test that wants a refused Open calls the body directly, since the other
  // methods use client_ without checking it.
  explicit Driver(const std::shared_ptr<CameraBody>& body) {
    EXPECT_EQ(body->Open(0, &client_), kIOReturnSuccess);
  }

  // Sends one request block and hands back the reply cut to the size the body reported. Selector 2
  // carries writes and executes, 3 carries reads through the reply, and 4 leaves the data for the
  // mapping.
  kern_return_t Struct(uint32_t selector, const std::vector<uint8_t>& request,
                       std::vector<uint8_t>* reply, size_t offered) {
    // The filler 0xEE makes bytes the body did not write stand out from real zeros.
    reply->assign(offered, 0xEE);
    size_t size = offered;
    kern_return_t kr =
        client_->CallStructMethod(selector, request.data(), request.size(), reply->data(), &size);
    // The size is taken over on failure as well, so callers look at the return code before they
    // use the reply.
    reply->resize(size);
    return kr;
  }

  // Sends the parameter words ahead of an Execute. The byte count goes in twice, as length field
  // and as transfer length, and the body refuses a block where the two disagree. Two words give 8
  // and 8. The block has room for 65 words: 24 header bytes plus 260 make 284.
  kern_return_t WriteParams(const std::vector<int32_t>& words) {
    std::vector<uint8_t> reply;
    const auto n = static_cast<uint16_t>(4 * words.size());
    return Struct(2, MakeRequest(kVendor, 0x4F, 0, 0, n, 1, n, words), &reply, 12);
  }

  // Starts a command on parameters that were written before. Only their size travels here, in
  // bytes, so 2 announced words are sent as 8. A success means the call went through; the
  // command's own outcome comes from Status.
  kern_return_t Execute(uint8_t group, uint8_t code, uint16_t announcedWords) {
    std::vector<uint8_t> reply;
    return Struct(2, MakeRequest(kVendor, 0x24, group, code, 4 * announcedWords, 1, 0, {}),
                  &reply, 12);
  }

  // The status byte, or -1 when the query failed.
  int Status() {
    std::vector<uint8_t> reply;
    if (Struct(3, MakeRequest(kVendor, 0x26, 0, 0, 0, 2, 8, {}), &reply, 4096) != 0) return -1;
    // A proper reply is 8 header bytes and 8 data bytes, and the status is the last of them, at
    // index 15. The value -2 keeps a reply of the wrong shape apart from a failed call.
    if (reply.size() != 16) return -2;
    uint32_t count;
    // The byte count in the reply header is in the host's byte order, unlike the result words that
    // follow it, which come most significant byte first.
    std::memcpy(&count, reply.data() + 4, 4);
    EXPECT_EQ(count, 8u);
    return reply[15];
  }

  // Fetches the results of the last command and decodes them. On failure the vector is left empty,
  // so old words cannot pass for new ones.
  kern_return_t ReadResults(uint32_t count, std::vector<int32_t>* words) {
    std::vector<uint8_t> reply;
    const auto n = static_cast<uint16_t>(4 * count);
    kern_return_t kr = Struct(3, MakeRequest(kVendor, 0x49, 0, 0, n, 2, n, {}), &reply, 4096);
    words->clear();
    if (kr != 0) return kr;
    uint32_t bytes;
    std::memcpy(&bytes, reply.data() + 4, 4);
    // The loop follows the count the body reported, not the count asked for, so a short answer
    // shows in the size of the vector.
    for (uint32_t i = 0; i < bytes / 4; ++i) {
      const uint8_t* p = reply.data() + 8 + 4 * i;
      // The bytes are widened to unsigned before shifting, because 0xFF shifted by 24 does not fit
      // a signed int. FF FF FF FE becomes 0xFFFFFFFE and is stored as -2.
      words->push_back(static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                            (uint32_t{p[2]} << 8) | p[3]));
    }
    return kr;
  }

  // A complete command: status byte (or -1 on a failed call); results when read > 0.
  int Command(uint8_t group, uint8_t code, const std::vector<int32_t>& params, uint32_t read,
              std::vector<int32_t>* results = nullptr) {
    // With no parameters the write is left out and Execute announces 0 words.
    if (!params.empty() && WriteParams(params) != 0) return -1;
    if (Execute(group, code, static_cast<uint16_t>(params.size())) != 0) return -1;
    int status;
    // Polls without a pause or a limit, so a body set to stay running would hold the test here.
    // Tests of the running state call Execute and Status themselves.
    while ((status = Status()) == 1) {
    }
    // An error status returns before the results are read, and the caller's vector keeps its
    // former content. The same holds when no results are asked for.
    if (status != 0 || read == 0) return status;
    std::vector<int32_t> words;
    if (ReadResults(read, &words) != 0) return -1;
    if (results != nullptr) *results = words;
    return 0;
  }

  // Reads `length` bytes at `address` through group 6 (codes 0 and 2); method 3 up to
  // 9076 bytes, method 4 and the mapping above.
  int ReadMemory(int32_t address, int32_t length, std::vector<uint8_t>* data) {
    // Code 0 only announces the address and length. The bytes move with the code 2 request below,
    // whose transfer length has to repeat the announced length.
    int status = Command(6, 0, {address, length}, 0);
    if (status != 0) return status;
    const auto request = MakeRequest(kVendor, 0x24, 6, 2, 0, 2, static_cast<uint32_t>(length), {});
    std::vector<uint8_t> reply;
    // The reply needs 8 bytes more than the data, so the longest read this way offers 9084 bytes.
    // From 9077 on the data takes the mapping.
    if (length <= 9076) {
      if (Struct(3, request, &reply, 8 + static_cast<size_t>(length)) != 0) return -1;
      uint32_t count;
      std::memcpy(&count, reply.data() + 4, 4);
      // Takes as many bytes as the header counts, which can be fewer than were asked for.
      data->assign(reply.begin() + 8, reply.begin() + 8 + count);
    } else {
      // The 12-byte reply has no room for the data. It is fetched from memory type 10 afterwards.
      if (Struct(4, request, &reply, 12) != 0) return -1;
      const uint8_t* address = nullptr;
      size_t size = 0;
      if (client_->MapMemory(10, &address, &size) != 0) return -1;
      data->assign(size, 0);
      size_t copied = 0;
      client_->ReadMapped(address, size, data->data(), &copied);
      // The copied count decides how much is kept, as a copy can succeed and still report 0 bytes.
      data->resize(copied);
      EXPECT_EQ(client_->UnmapMemory(10), kIOReturnSuccess);
    }
    // The data request is a command of its own, so its status is awaited separately from that of
    // the address command.
    while ((status = Status()) == 1) {
    }
    return status;
  }

  // Transfers one file of the shot in `slot`; the status of the first failing command.
  int Transfer(int32_t slot, int32_t format, int32_t size, std::vector<uint8_t>* file) {
    // Selects the file first. Each round then asks for the next block with 4/0, reads it and
    // confirms it with 4/1. In the info words, word 1 is the kind of answer, word 2 the address
    // and word 3 the length.
    int status = Command(2, 1, {slot, format, size, 0}, 0);
    if (status != 0) return status;
    file->clear();
    // The bound turns a body that does not announce the end into the result -3 instead of an
    // endless loop.
    for (int rounds = 0; rounds < 1000; ++rounds) {
      std::vector<int32_t> info;
      status = Command(4, 0, {}, 4, &info);
      if (status != 0) return status;
      // Kind 2 marks the end of the file. It is confirmed as well, and the status of that
      // confirmation is the result of the transfer.
      if (info[1] == 2) return Command(4, 1, {0}, 0);
      if (info[1] == 3) {
        std::vector<uint8_t> block;
        for (int32_t done = 0; done < info[3];) {
          // The last chunk is whatever remains. A block of 20000 bytes in chunks of 9077 is read
          // as 9077, 9077 and 1846, and the 1846 are short enough to come through the reply.
          const int32_t chunk = std::min(info[3] - done, chunk_);
          std::vector<uint8_t> part;
          status = ReadMemory(info[2] + done, chunk, &part);
          if (status != 0) return status;
          block.insert(block.end(), part.begin(), part.end());
          done += chunk;
        }
        file->insert(file->end(), block.begin(), block.end());
      }
      // Result 0 tells the body that the block has arrived and lets it move on. Any other order
      // would lose data: a block is confirmed only after all its chunks were read.
      status = Command(4, 1, {0}, 0);
      if (status != 0) return status;
    }
    return -3;
  }

  // Chooses the route of later transfers: up to 9076 bytes chunks use the reply, above that the
  // mapping.
  void SetChunk(int32_t chunk) { chunk_ = chunk; }
  // For calls that have no wrapper here, such as the scalar methods and a mapping handled step by
  // step.
  iokit::UserClient& client() { return *client_; }

 private:
  std::shared_ptr<iokit::UserClient> client_;
  // Equal to the memory size that scalar method 6 reports for a body with default settings.
  int32_t chunk_ = 655360;
};

// The w columns count the parameter words a command takes and the r columns the result words it
// gives. The test uses the 617 pair for Z41R and the 638 pair for Z63R, and looks for the -1 mark
// in the w column alone.
struct CommandCase {
  uint8_t group, code;
  int w617, w638, r617, r638;  // -1: the model does not know the command
};

// The command set of both models, by group and code.
const CommandCase kCommandSet[] = {
    {0, 0, 1, 1, 0, 0},    {0, 1, 0, 0, 5, 5},    {0, 4, 0, 0, 2, 2},    {0, 5, 0, 0, 46, 46},
    {0, 6, 0, 0, 1, 1},    {0, 7, 0, 0, 1, 1},    {0, 8, 0, 0, 98, 103}, {0, 9, 1, 1, 0, 0},
    {2, 0, 0, 0, 1, 1},    {2, 3, 1, 1, 0, 0},    {2, 9, 0, 0, 4, 4},    {2, 10, 4, 4, 1, 1},
    {16, 0, 0, 0, 2, 2},   {16, 1, 1, 1, 2, 2},   {16, 4, 1, 1, 0, 0},   {16, 5, 1, 1, 0, 0},
    {16, 6, 0, 0, 0, 0},   {16, 7, 0, 0, 0, 0},   {16, 8, 0, 0, 0, 0},   {16, 10, 1, 1, 0, 0},
    {16, 11, 0, 0, 1, 1},  {16, 12, 1, 1, 0, 0},  {16, 13, 1, 1, 0, 0},  {16, 17, 1, 1, 0, 0},
    {16, 18, 1, 1, 0, 0},  {20, 0, 0, 0, 2, 2},   {22, 0, 0, 0, 22, 22}, {26, 0, 0, 0, 8, 8},
    {26, 1, 0, 0, 3, 3},   {24, 0, -1, 0, -1, 59}, {24, 100, 0, -1, 54, -1},
    {24, 1, 2, 2, 0, 0},   {24, 4, 1, 1, 0, 0},   {24, 7, 1, 1, 0, 0},   {24, 8, 1, 1, 0, 0},
    {24, 9, 1, 1, 0, 0},   {24, 10, 1, 1, 0, 0},  {24, 11, 4, 4, 0, 0},  {24, 12, 1, 1, 0, 0},
    {24, 13, 1, 1, 0, 0},  {24, 14, 2, 2, 0, 0},  {24, 16, 1, 1, 0, 0},  {24, 17, 3, 3, 0, 0},
    {24, 18, 2, 2, 0, 0},  {24, 19, 2, 2, 0, 0},  {24, 20, 2, 2, 0, 0},  {24, 21, 3, 3, 0, 0},
    {24, 22, 2, 2, 0, 0},  {24, 23, 3, 3, 0, 0},  {24, 24, 2, 2, 0, 0},  {24, 26, 2, 2, 0, 0},
    {24, 27, 1, 1, 0, 0},  {24, 28, 1, 1, 0, 0},  {24, 29, 1, 1, 0, 0},  {24, 30, 2, 2, 0, 0},
    {24, 31, 2, 2, 0, 0},  {24, 32, 2, 2, 0, 0},  {24, 33, 2, 2, 0, 0},  {24, 34, 2, 2, 0, 0},
    {24, 36, 2, 2, 0, 0},  {24, 37, 2, 2, 0, 0},  {24, 38, 2, 2, 0, 0},  {24, 39, 1, 1, 0, 0},
    {24, 50, 29, 31, 0, 0}, {24, 51, 1, 1, 28, 30},
    {32, 0, 1, 1, 0, 0},   {32, 2, 19, 19, 0, 0}, {32, 3, 0, 0, 19, 19}, {32, 5, 6, 6, 0, 0},
    {32, 6, 0, 0, 6, 6},   {32, 7, 2, 2, 0, 0},   {32, 8, 2, 2, 0, 0},   {32, 9, 1, 1, 1, 1},
    {32, 10, 40, 44, 0, 0}, {32, 11, 0, 0, 40, 44}, {32, 12, 4, 4, 0, 0}, {32, 13, 0, 0, 4, 4},
    {32, 18, 1, 1, 0, 0},  {32, 19, 0, 0, 1, 1},  {32, 42, 1, 1, 0, 0},  {32, 43, 0, 0, 1, 1},
    {32, 51, 0, 0, 1, 1},  {32, 53, 0, 0, 1, 1},  {32, 55, 0, 0, 1, 1},  {32, 78, 1, 1, 0, 0},
    {32, 79, 0, 0, 1, 1},  {32, 80, 2, 2, 0, 0},  {32, 81, 1, 1, 1, 1},  {32, 122, 2, 2, 0, 0},
    {32, 123, 1, 1, 1, 1},
};

// Parameter words a command accepts (the values matter for a few commands only).
std::vector<int32_t> ValidWords(const CommandCase& c, int count) {
  // The count must not be negative, so commands the model does not know are sorted out before this
  // is called. The replacements below ignore the count and must have the length the table gives:
  // 1, 6 and 1 words.
  std::vector<int32_t> words(static_cast<size_t>(count), 1);
  if (c.group == 16 && c.code == 5) words = {1};                       // autofocus only
  if (c.group == 32 && c.code == 5) words = {2026, 5, 6, 7, 8, 9};     // a valid date
  if (c.group == 2 && c.code == 3) words = {0};
  return words;
}

// Runs its tests once per model. Where the models differ in word counts or codes, a test chooses
// by GetParam().
class CommandSetTest : public ::testing::TestWithParam<Model> {};

// Walks the whole table on one body, so the state left by one command is what the next one meets.
TEST_P(CommandSetTest, EveryCommandChecksItsWordCounts) {
  const bool z41 = GetParam() == Model::Z41R;
  auto body = MakeBody(GetParam(), 7);
  Driver d(body);
  for (const CommandCase& c : kCommandSet) {
    SCOPED_TRACE(testing::Message() << "group " << int(c.group) << " code " << int(c.code));
    const int w = z41 ? c.w617 : c.w638;
    const int r = z41 ? c.r617 : c.r638;
    if (w < 0) {
      EXPECT_EQ(d.Command(c.group, c.code, {}, 0), camerasim::kStatusUnknownCommand);
      continue;
    }
    // Stays empty for a command without results, because Command then returns before reading. The
    // size check below thus holds for r = 0 too.
    std::vector<int32_t> results;
    ASSERT_EQ(d.Command(c.group, c.code, ValidWords(c, w), static_cast<uint32_t>(r), &results),
              0);
    EXPECT_EQ(results.size(), static_cast<size_t>(r));
    // One parameter word too many or too few is refused with an error status.
    EXPECT_EQ(d.Command(c.group, c.code, std::vector<int32_t>(w + 1, 0), 0),
              camerasim::kStatusBadWordCount);
    // A command without parameters has no shorter form, and w - 1 would ask for a vector of size
    // -1.
    if (w > 0) {
      EXPECT_EQ(d.Command(c.group, c.code, std::vector<int32_t>(w - 1, 0), 0),
                camerasim::kStatusBadWordCount);
    }
    // Reading one result word too many fails the driver call.
    ASSERT_EQ(d.Command(c.group, c.code, ValidWords(c, w), 0), 0);
    std::vector<int32_t> words;
    // The command was run with read = 0, so its results are still waiting in the body. With r = 2
    // this asks for 12 bytes where 8 are ready.
    EXPECT_NE(d.ReadResults(static_cast<uint32_t>(r + 1), &words), kIOReturnSuccess);
  }
  // These two pairs are in neither model's column, in contrast to 24/0 and 24/100, which one model
  // each knows.
  EXPECT_EQ(d.Command(0, 99, {}, 0), camerasim::kStatusUnknownCommand);
  EXPECT_EQ(d.Command(32, 44, {}, 0), camerasim::kStatusUnknownCommand);
}

TEST_P(CommandSetTest, PresetStatusWordsAndTheLampAreWhatTheCommandsAnswer) {
  auto body = MakeBody(GetParam(), 3);
  Driver d(body);
  // Taken from the body instead of the model, and also used as the length of the status read, so
  // the block must have the same size on both sides.
  const int words = static_cast<int>(body->InternalInformation().size());
  // Every word but the image-buffer flags (5) may be preset, and the status read shows it.
  for (int i = 0; i < words; ++i) {
    EXPECT_EQ(body->SetInternalInformationWord(i, 1000 + i), i != 5) << i;
  }
  // The first index past the end and the one before the start are both refused.
  EXPECT_FALSE(body->SetInternalInformationWord(words, 1));
  EXPECT_FALSE(body->SetInternalInformationWord(-1, 1));
  std::vector<int32_t> block;
  ASSERT_EQ(d.Command(0, 8, {}, static_cast<uint32_t>(words), &block), 0);
  ASSERT_EQ(block.size(), static_cast<size_t>(words));
  for (int i = 0; i < words; ++i) {
    if (i != 5) {
      EXPECT_EQ(block[static_cast<size_t>(i)], 1000 + i) << i;
    }
  }
  // Command 16/18 returns no words, so its effect is looked up on the body: off at the start, on
  // after 1, off after 0.
  EXPECT_EQ(body->SelfTimerLight(), 0);
  ASSERT_EQ(d.Command(16, 18, {1}, 0), 0);
  EXPECT_EQ(body->SelfTimerLight(), 1);
  ASSERT_EQ(d.Command(16, 18, {0}, 0), 0);
  EXPECT_EQ(body->SelfTimerLight(), 0);
}

TEST_P(CommandSetTest, StatusBlockShowsModelBodyNumberAndCaptureSetters) {
  const bool z41 = GetParam() == Model::Z41R;
  auto body = MakeBody(GetParam(), 12);
  Driver d(body);
  std::vector<int32_t> model;
  ASSERT_EQ(d.Command(0, 4, {}, 2, &model), 0);
  EXPECT_EQ(model[0], z41 ? 52530 : 52580);

  // The item that holds the body number has a different index in each model. Command 32/9 reads it
  // and 32/8 writes it.
  const int32_t item = z41 ? 171 : 189;
  std::vector<int32_t> number;
  ASSERT_EQ(d.Command(32, 9, {item}, 1, &number), 0);
  EXPECT_EQ(number[0], 12);
  ASSERT_EQ(d.Command(32, 8, {item, 33}, 0), 0);

  // Setter (code, words) and the word of the capture settings it changes.
  struct Setter {
    uint8_t code;
    std::vector<int32_t> words;
    // Counted from the start of the capture settings, which is word 7 of the status block. A
    // modeWord of 49 is therefore word 56 of the block.
    int modeWord;
    int32_t expected;
  };
  const Setter setters[] = {
      {1, {1, 3}, 49, 3},       {4, {2}, 1, 2},          {7, {5}, 41, 5},
      {11, {1, 1, 3, 5}, 13, 5}, {16, {4}, 20, 4},        {17, {255, -2, 3}, 21, -2},
      {18, {1, 2}, 23, 2},      {19, {1, 3}, 25, 3},     {20, {1, 2}, 24, 2},
      {21, {400, 100, 3200}, 17, 400}, {22, {1, 250}, 5, 250}, {23, {80, 10, 0}, 6, 80},
      {24, {-1, 3}, 8, -1},     {26, {-2, 3}, 2, -2},    {27, {2}, 27, 2},
      {28, {6}, 14, 6},         {29, {2}, 15, 2},        {30, {2, 3}, 16, 3},
      {31, {1, 1}, 26, 1},      {32, {255, 4}, 28, 4},   {33, {255, 5}, 29, 5},
      {34, {255, 6}, 30, 6},    {36, {0, 6500}, 53, 6500},
  };
  // The setters all run before the block is read, and no two rows share a modeWord. A setter that
  // spills into another row's word is therefore noticed.
  for (const Setter& s : setters) {
    SCOPED_TRACE(int(s.code));
    ASSERT_EQ(d.Command(24, s.code, s.words, 0), 0);
  }
  std::vector<int32_t> info;
  ASSERT_EQ(d.Command(0, 8, {}, z41 ? 98 : 103, &info), 0);
  for (const Setter& s : setters) {
    EXPECT_EQ(info[7 + s.modeWord], s.expected) << "setter code " << int(s.code);
  }
  EXPECT_EQ(info[7 + 35], 33);  // usb_ID follows the body-number item
  EXPECT_EQ(body->BodyNumber(), 33);
  // Saturation, sharpness and contrast read back through group 32.
  std::vector<int32_t> v;
  ASSERT_EQ(d.Command(32, 51, {}, 1, &v), 0);
  // Written by setter 32 above as {255, 4}. The 6 further down comes from setter 34.
  EXPECT_EQ(v[0], 4);
  ASSERT_EQ(d.Command(32, 55, {}, 1, &v), 0);
  EXPECT_EQ(v[0], 6);
  // The mode-setting read agrees with the status block.
  std::vector<int32_t> mode;
  ASSERT_EQ(d.Command(24, z41 ? 100 : 0, {}, z41 ? 54 : 59, &mode), 0);
  // Word 7 is the first to compare; the size of the read sets the end, word 60 with 54 words and
  // word 65 with 59.
  EXPECT_EQ(std::vector<int32_t>(info.begin() + 7, info.begin() + 7 + mode.size()), mode);
}

TEST_P(CommandSetTest, SettingsRoundTrip) {
  const bool z41 = GetParam() == Model::Z41R;
  auto body = MakeBody(GetParam(), 1);
  Driver d(body);
  std::vector<int32_t> cf(z41 ? 40 : 44);
  // Gives -7, -4, -1, 2 and so on. The values are all different and some are negative, so swapped
  // words and a lost sign both show.
  for (size_t i = 0; i < cf.size(); ++i) cf[i] = static_cast<int32_t>(i * 3) - 7;
  ASSERT_EQ(d.Command(32, 10, cf, 0), 0);
  std::vector<int32_t> back;
  ASSERT_EQ(d.Command(32, 11, {}, static_cast<uint32_t>(cf.size()), &back), 0);
  EXPECT_EQ(back, cf);

  // The first word has to be 1 and does not come back when read: 29 written words return as 28,
  // and 31 as 30.
  std::vector<int32_t> user(z41 ? 29 : 31);
  user[0] = 1;
  for (size_t i = 1; i < user.size(); ++i) user[i] = static_cast<int32_t>(i + 100);
  ASSERT_EQ(d.Command(24, 50, user, 0), 0);
  ASSERT_EQ(d.Command(24, 51, {1}, static_cast<uint32_t>(user.size() - 1), &back), 0);
  EXPECT_EQ(back, std::vector<int32_t>(user.begin() + 1, user.end()));
  user[0] = 0;  // the block must start with 1
  EXPECT_EQ(d.Command(24, 50, user, 0), camerasim::kStatusBadValue);

  ASSERT_EQ(d.Command(32, 5, {2027, 2, 3, 4, 5, 6}, 0), 0);
  ASSERT_EQ(d.Command(32, 6, {}, 6, &back), 0);
  EXPECT_EQ(back, (std::vector<int32_t>{2027, 2, 3, 4, 5, 6}));
  // Month 13 is refused by value; the word count is right, so the status differs from that of a
  // wrong count.
  EXPECT_EQ(d.Command(32, 5, {2027, 13, 3, 4, 5, 6}, 0), camerasim::kStatusBadValue);

  ASSERT_EQ(d.Command(32, 12, {'A', 'b', -55, '9'}, 0), 0);
  ASSERT_EQ(d.Command(32, 13, {}, 4, &back), 0);
  EXPECT_EQ(back, (std::vector<int32_t>{'A', 'b', -55, '9'}));

  ASSERT_EQ(d.Command(32, 42, {9}, 0), 0);
  ASSERT_EQ(d.Command(32, 43, {}, 1, &back), 0);
  EXPECT_EQ(back[0], 9);
  ASSERT_EQ(d.Command(32, 82, {1, 0}, 0), 0);  // exposure step, also in the status block
  // Code 83 takes a parameter word and gives one result word, while 82 took the value as its
  // second word.
  ASSERT_EQ(d.Command(32, 83, {1}, 1, &back), 0);
  EXPECT_EQ(back[0], 0);
  // The exposure step is word 32 of the capture settings, hence word 39 of the block.
  EXPECT_EQ(body->InternalInformation()[7 + 32], 0);
}

// The white-balance grid the test sets, and measurements that succeed only on a held shot
// at an area of the grid (or the whole frame), unless failure is asked for.
TEST_P(CommandSetTest, WhiteBalanceGridAndMeasurement) {
  auto body = MakeBody(GetParam(), 1);
  Driver d(body);
  std::vector<int32_t> back;
  ASSERT_EQ(d.Command(2, 9, {}, 4, &back), 0);
  // The grid a body starts with, before SetMwbGrid replaces it.
  EXPECT_EQ(back, (std::vector<int32_t>{9, 6, 3, 2}));
  body->SetMwbGrid(4, 3, 1, 1);
  ASSERT_EQ(d.Command(2, 9, {}, 4, &back), 0);
  EXPECT_EQ(back, (std::vector<int32_t>{4, 3, 1, 1}));
  ASSERT_TRUE(body->AddShot());
  struct Case {
    // The slot, then 0 for the whole frame or 1 for one area, then the area's column and row, both
    // counted from 0. The 4 by 3 grid set above ends at column 3, row 2.
    std::vector<int32_t> words;
    int32_t result;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 1},   // whole frame of the held shot
      {{1, 0, 0, 0}, 0},   // an empty slot
      {{0, 1, 3, 2}, 1},   // the last area
      {{0, 1, 4, 0}, 0},   // past the grid's right edge
      {{0, 1, 0, -1}, 0},  // above it
  };
  for (const Case& c : cases) {
    // A measurement that fails is still a command that succeeds: the status is 0 and the result
    // word tells the outcome.
    ASSERT_EQ(d.Command(2, 10, c.words, 1, &back), 0);
    EXPECT_EQ(back, std::vector<int32_t>{c.result}) << c.words[1] << c.words[2] << c.words[3];
  }
  // The same words succeeded as the first case, so the 0 comes from the switch and not from the
  // shot or the area.
  body->SetMwbFailure(true);
  ASSERT_EQ(d.Command(2, 10, {0, 0, 0, 0}, 1, &back), 0);
  EXPECT_EQ(back, std::vector<int32_t>{0});
}

// Words of the status block as the driver reads it: the capture settings from word 7, the
// metering record after them.
constexpr size_t kModeStart = 7;
// Where the metering record begins: 7 + 54 = 61 for Z41R and 7 + 59 = 66 for Z63R.
size_t AeStart(bool z41) { return kModeStart + (z41 ? 54 : 59); }

// Every position of the mode dial shows in the next status block: the USER flag, the
// exposure mode with its detail mode and which of shutter and aperture the body fixes.
TEST_P(CommandSetTest, ModeDialPositionsShowInTheStatusBlock) {
  using camerasim::DialPosition;
  const bool z41 = GetParam() == Model::Z41R;
  auto body = MakeBody(GetParam(), 1);
  Driver d(body);
  const uint32_t words = z41 ? 98 : 103;
  struct Case {
    DialPosition position;
    int32_t user, mode, details, fixedBits;  // fixedBits: 0x100 shutter, 0x200 aperture
  };
  const Case cases[] = {
      {DialPosition::kGreen, 0, 0, 0, 0x300},
      {DialPosition::kProgram, 0, 1, 1, 0},
      {DialPosition::kSensitivityPriority, 0, 2, 2, 0},
      {DialPosition::kShutterPriority, 0, 3, 4, 0},
      {DialPosition::kAperturePriority, 0, 4, 5, 0},
      {DialPosition::kShutterAperturePriority, 0, 5, 13, 0},
      {DialPosition::kManual, 0, 6, 8, 0},
      {DialPosition::kBulb, 0, 7, 10, 0x100},
      {DialPosition::kXSync, 0, 8, 10, 0x100},
      {DialPosition::kUser, 1, 1, 1, 0},  // the programme until the host chooses a mode there
  };
  // Fails when a dial position is added without a row here.
  ASSERT_EQ(std::size(cases), std::size(camerasim::kDialPositions));
  EXPECT_EQ(body->ModeDial(), DialPosition::kGreen);
  std::vector<int32_t> info;
  // The rows share one body, and kUser has to stay last: the host's mode choice after the loop
  // relies on the dial still standing there.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.position));
    body->TurnModeDial(c.position);
    EXPECT_EQ(body->ModeDial(), c.position);
    ASSERT_EQ(d.Command(0, 8, {}, words, &info), 0);
    EXPECT_EQ(info[kModeStart + 0], c.user);
    EXPECT_EQ(info[kModeStart + 49], c.mode);
    EXPECT_EQ(info[kModeStart + 36], c.details);
    // The low bits of this word carry the blink value, so the mask leaves only the two bits for
    // fixed shutter and aperture.
    EXPECT_EQ(info[AeStart(z41) + 12] & 0x300, c.fixedBits);
  }
  // At USER the host's choice holds, and comes back when the dial returns to USER.
  ASSERT_EQ(d.Command(24, 1, {1, 7}, 0), 0);
  ASSERT_EQ(d.Command(0, 8, {}, words, &info), 0);
  EXPECT_EQ(info[kModeStart + 49], 7);
  // Detail mode 10 belongs to exposure mode 7, as in the kBulb row, so a host's choice sets both
  // words.
  EXPECT_EQ(info[kModeStart + 36], 10);
  body->TurnModeDial(DialPosition::kAperturePriority);
  ASSERT_EQ(d.Command(0, 8, {}, words, &info), 0);
  EXPECT_EQ(info[kModeStart + 0], 0);
  // Away from USER the dial's own mode shows, here 4, while the body keeps the 7 for the dial's
  // return.
  EXPECT_EQ(info[kModeStart + 49], 4);
  body->TurnModeDial(DialPosition::kUser);
  ASSERT_EQ(d.Command(0, 8, {}, words, &info), 0);
  EXPECT_EQ(info[kModeStart + 0], 1);
  EXPECT_EQ(info[kModeStart + 49], 7);
  // The capture-settings read agrees with the block.
  std::vector<int32_t> mode;
  // The code and the word count of this read go together: 24/100 with 54 words on Z41R, 24/0 with
  // 59 on Z63R.
  ASSERT_EQ(d.Command(24, z41 ? 100 : 0, {}, z41 ? 54 : 59, &mode), 0);
  EXPECT_EQ(mode[49], 7);
  EXPECT_EQ(mode[0], 1);
}

// The metering record reports what the body took, in the dial's exposure mode: the set
// values where the photographer sets them, the calculated ones (nominal values of the
// exposure step, within the shutter's and the lens's range) elsewhere, the sensitivity in
// use and the meter's deviation in the metering modes. The scene meters 1/60 s at F5.6 and
// ISO 200; the lens opens to F1.4.
TEST_P(CommandSetTest, MeteringReportsWhatTheBodyTook) {
  using camerasim::DialPosition;
  const bool z41 = GetParam() == Model::Z41R;
  struct Setter {
    uint8_t code;
    std::vector<int32_t> words;
  };
  struct Case {
    const char* name;
    DialPosition dial;
    std::vector<Setter> setters;  // group 24 unless code >= 80 (group 32)
    // The meter counts tenths of an EV, so -20 is two EV under. The program word turns 6 for a
    // shutter and 7 for an aperture set in the programme. Blink is 4 when the lens and 2 when the
    // shutter cannot reach the exposure.
    int32_t shutterN, shutterD, aperture, iso, program, meter, blink;  // aperture in tenths
  };
  // ISO 800 is two EV above the scene's 200; the programme gives one to the shutter (1/60 to
  // 1/125) and one to the aperture (F5.6 to F8). Shutter priority at 1/500 is three EV shorter, so
  // F5.6 opens to F2. At 1/4000 six EV are missing and the lens has four, hence F1.4 and blink 4.
  // Half an EV over 1/30 falls between nominal times: 1/25 in the default steps, 1/20 in half
  // steps.
  const Case cases[] = {
      {"green as it starts", DialPosition::kGreen, {}, 1, 60, 56, 200, 0, 0, 0},
      {"ISO 800 in the programme", DialPosition::kProgram, {{21, {800, 100, 1600}}}, 1, 125, 80, 800, 0, 0, 0},
      {"automatic ISO takes its lower limit", DialPosition::kProgram, {{21, {0, 400, 1600}}}, 1, 100, 71, 400, 0, 0, 0},
      {"a shutter set in the programme", DialPosition::kProgram, {{22, {1, 1000}}}, 1, 1000, 14, 200, 6, 0, 0},
      {"an aperture set in the programme", DialPosition::kProgram, {{23, {80, 10, 0}}}, 1, 30, 80, 200, 7, 0, 0},
      {"sensitivity priority", DialPosition::kSensitivityPriority, {{21, {100, 100, 1600}}}, 1, 50, 50, 100, 0, 0, 0},
      {"shutter priority", DialPosition::kShutterPriority, {{22, {1, 500}}}, 1, 500, 20, 200, 0, 0, 0},
      {"shutter priority beyond the lens", DialPosition::kShutterPriority, {{22, {1, 4000}}}, 1, 4000, 14, 200, 0, 0, 4},
      {"aperture priority", DialPosition::kAperturePriority, {{23, {80, 10, 0}}}, 1, 30, 80, 200, 0, 0, 0},
      {"aperture priority, +0.5 EV", DialPosition::kAperturePriority, {{23, {80, 10, 0}}, {24, {5, 10}}},
       1, 25, 80, 200, 0, 0, 0},
      {"aperture priority in half steps", DialPosition::kAperturePriority,
       {{82, {1, 0}}, {23, {80, 10, 0}}, {24, {5, 10}}}, 1, 20, 80, 200, 0, 0, 0},
      {"aperture priority beyond the shutter", DialPosition::kAperturePriority, {{23, {14, 10, 0}}, {21, {1600, 100, 1600}}},
       1, 4000, 14, 1600, 0, 0, 2},
      {"shutter and aperture priority", DialPosition::kShutterAperturePriority, {}, 1, 125, 56, 400, 0, 0, 0},
      {"manual, two EV under", DialPosition::kManual, {{23, {80, 10, 0}}}, 1, 125, 80, 200, 0, -20, 0},
      {"X-sync", DialPosition::kXSync, {}, 1, 180, 56, 200, 0, -13, 0},
      {"bulb", DialPosition::kBulb, {{23, {110, 10, 0}}}, 1, 125, 110, 200, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new body for each row keeps the settings of one case out of the next.
    auto body = MakeBody(GetParam(), 1);
    Driver d(body);
    // The dial comes first, so the setters arrive in the mode that the row is about.
    body->TurnModeDial(c.dial);
    for (const Setter& s : c.setters) {
      ASSERT_EQ(d.Command(s.code >= 80 ? 32 : 24, s.code, s.words, 0), 0) << int(s.code);
    }
    std::vector<int32_t> info;
    ASSERT_EQ(d.Command(0, 8, {}, z41 ? 98 : 103, &info), 0);
    const size_t ae = AeStart(z41);
    EXPECT_EQ(info[ae + 0], c.shutterN);
    EXPECT_EQ(info[ae + 1], c.shutterD);
    EXPECT_EQ(info[ae + 2], c.aperture);
    // The aperture is a fraction: 56 over 10 is F5.6.
    EXPECT_EQ(info[ae + 3], 10);
    EXPECT_EQ(info[ae + 10], c.iso);
    EXPECT_EQ(info[ae + 11], c.program);
    EXPECT_EQ(info[ae + 12] & 7, c.blink);
    EXPECT_EQ(info[ae + 20], c.meter);
    // The metering record read on its own agrees with the block.
    std::vector<int32_t> record;
    ASSERT_EQ(d.Command(22, 0, {}, 22, &record), 0);
    // Compares all 22 words, including those no row states a value for.
    EXPECT_EQ(record, std::vector<int32_t>(info.begin() + static_cast<long>(ae), info.begin() + static_cast<long>(ae) + 22));
  }
}

// A preset metering word stands until the body calculates again.
TEST(CameraSimExposure, PresetMeteringHoldsUntilASettingArrives) {
  auto body = MakeBody(Model::Z41R, 1);
  Driver d(body);
  // Word 10 of the metering record, so 61 + 10 = 71 in this model's block.
  const int isoWord = static_cast<int>(AeStart(true)) + 10;
  ASSERT_TRUE(body->SetInternalInformationWord(isoWord, 1234));
  std::vector<int32_t> info;
  ASSERT_EQ(d.Command(0, 8, {}, 98, &info), 0);
  EXPECT_EQ(info[static_cast<size_t>(isoWord)], 1234);
  // A new sensitivity makes the body calculate again and replaces the 1234. The 800 then shows
  // twice: as the value in use in the metering record and as the set value in word 17 of the
  // capture settings.
  ASSERT_EQ(d.Command(24, 21, {800, 100, 1600}, 0), 0);
  ASSERT_EQ(d.Command(0, 8, {}, 98, &info), 0);
  EXPECT_EQ(info[static_cast<size_t>(isoWord)], 800);
  EXPECT_EQ(info[kModeStart + 17], 800);
}

// Settings no body would take (zero or negative fractions, the largest words) leave a
// metering record that still reads as an exposure.
TEST(CameraSimExposure, OddSettingsKeepTheMeteringSane) {
  using camerasim::DialPosition;
  // The smallest value is written as a subtraction because 2147483648 on its own is not an int
  // literal.
  constexpr int32_t kMax = 2147483647, kMin = -2147483647 - 1;
  for (DialPosition dial : camerasim::kDialPositions) {
    SCOPED_TRACE(static_cast<int>(dial));
    auto body = MakeBody(Model::Z63R, 1);
    Driver d(body);
    body->TurnModeDial(dial);
    // The body accepts these words with status 0. The protection is thus in the calculation, which
    // meets a huge aperture, a shutter of 1/0 and a compensation with denominator 0.
    ASSERT_EQ(d.Command(24, 23, {kMax, 1, 0}, 0), 0);
    ASSERT_EQ(d.Command(24, 22, {1, 0}, 0), 0);
    ASSERT_EQ(d.Command(24, 21, {-5, kMin, -1}, 0), 0);
    ASSERT_EQ(d.Command(24, 24, {kMin, 0}, 0), 0);
    std::vector<int32_t> ae;
    ASSERT_EQ(d.Command(22, 0, {}, 22, &ae), 0);
    // Both parts of the shutter and aperture fractions must be positive, so a reader can divide by
    // them and take logarithms. The meter stays within 50 tenths, or five EV, either way.
    EXPECT_GT(ae[0], 0);
    EXPECT_GT(ae[1], 0);
    EXPECT_GT(ae[2], 0);
    EXPECT_GT(ae[3], 0);
    EXPECT_GT(ae[10], 0);
    EXPECT_LE(std::abs(ae[20]), 50);
  }
}

// Covers the TEST_P cases only. The plain TEST cases below pick their model themselves.
INSTANTIATE_TEST_SUITE_P(BothModels, CommandSetTest, ::testing::Values(Model::Z41R, Model::Z63R));

// Each altered block differs from a valid status query in one point. The unaltered block goes last
// and must succeed, which shows that the alterations caused the refusals.
TEST(CameraSimProtocol, RefusesMalformedRequestBlocks) {
  auto body = MakeBody(Model::Z41R, 0);
  Driver d(body);
  std::vector<uint8_t> reply;
  auto good = MakeRequest(kVendor, 0x26, 0, 0, 0, 2, 8, {});
  auto shorter = good;
  // One byte less than the fixed size of a request block is already refused.
  shorter.pop_back();
  EXPECT_EQ(d.Struct(3, shorter, &reply, 4096), kIOReturnBadArgument);
  auto timeout = good;
  // Clears just the low byte of the timeout. From 15000, which is 0x3A98, this leaves 14848, so a
  // plausible but different timeout is refused too.
  timeout[16] = 0;
  EXPECT_EQ(d.Struct(3, timeout, &reply, 4096), kIOReturnBadArgument);
  auto dirty = good;
  // One of the bytes 6 to 9, which have to be zero.
  dirty[7] = 1;
  EXPECT_EQ(d.Struct(3, dirty, &reply, 4096), kIOReturnBadArgument);
  auto direction = good;
  // Byte 12 is the direction, 1 for writing and 2 for reading, and method 3 insists on 2.
  direction[12] = 1;
  EXPECT_EQ(d.Struct(3, direction, &reply, 4096), kIOReturnBadArgument);
  // A parameter write whose length field disagrees with its transfer length.
  EXPECT_EQ(d.Struct(2, MakeRequest(kVendor, 0x4F, 0, 0, 8, 1, 4, {1}), &reply, 12),
            kIOReturnBadArgument);
  // More than 65 words do not fit.
  EXPECT_EQ(d.Struct(2, MakeRequest(kVendor, 0x4F, 0, 0, 264, 1, 264, {}), &reply, 12),
            kIOReturnBadArgument);
  // The block itself is valid here, so the answer is about the selector alone.
  EXPECT_EQ(d.Struct(7, good, &reply, 4096), kIOReturnUnsupported);
  EXPECT_EQ(d.Struct(3, good, &reply, 4096), kIOReturnSuccess);
}

TEST(CameraSimProtocol, ParameterWordsAndResultsTravelMostSignificantByteFirst) {
  auto body = MakeBody(Model::Z63R, 0);
  Driver d(body);
  std::vector<uint8_t> reply;
  auto request = MakeRequest(kVendor, 0x4F, 0, 0, 8, 1, 8, {});
  const uint8_t words[8] = {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x01, 0x02};  // -2, 258
  // The bytes are placed by hand from offset 24, where the parameters start, so the test fixes the
  // byte order without relying on MakeRequest to produce it.
  std::memcpy(request.data() + 24, words, 8);
  ASSERT_EQ(d.Struct(2, request, &reply, 12), kIOReturnSuccess);
  ASSERT_EQ(d.Execute(24, 24, 2), kIOReturnSuccess);
  ASSERT_EQ(d.Status(), 0);
  // Run with read = 0 so that the results can be fetched as raw bytes below; ReadResults would
  // have decoded them.
  ASSERT_EQ(d.Command(22, 0, {}, 0), 0);
  ASSERT_EQ(d.Struct(3, MakeRequest(kVendor, 0x49, 0, 0, 88, 2, 88, {}), &reply, 4096),
            kIOReturnSuccess);
  // The header and 22 words of 4 bytes. Word 4 begins at byte 8 + 16 = 24, and the two
  // compensation words end at 32, the range compared next.
  ASSERT_EQ(reply.size(), 8u + 88u);
  // SAEInfo word 4 is the exposure compensation numerator.
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 8 + 16, reply.begin() + 8 + 24),
            std::vector<uint8_t>(words, words + 8));
}

TEST(CameraSimProtocol, StatusRunningBusyErrorAndStuck) {
  auto body = MakeBody(Model::Z41R, 0);
  Driver d(body);
  // The next two status queries answer 1 before the real status appears. Execute and Status are
  // called singly because Command would swallow those answers.
  body->SetRunningQueries(2);
  ASSERT_EQ(d.Execute(16, 6, 0), kIOReturnSuccess);
  EXPECT_EQ(d.Status(), 1);
  EXPECT_EQ(d.Status(), 1);
  EXPECT_EQ(d.Status(), 0);
  body->SetRunningQueries(0);

  // The first two runs of 24/4 answer 130 and the third goes through.
  body->SetBusyAnswers(24, 4, 2);
  EXPECT_EQ(d.Command(24, 4, {3}, 0), 130);
  EXPECT_EQ(d.Command(24, 4, {3}, 0), 130);
  EXPECT_EQ(body->InternalInformation()[7 + 1], 0);  // a busy answer changes nothing
  EXPECT_EQ(d.Command(24, 4, {3}, 0), 0);
  EXPECT_EQ(body->InternalInformation()[7 + 1], 3);

  body->SetErrorStatus(0, 1, 200, 1);
  EXPECT_EQ(d.Command(0, 1, {}, 5), 200);
  // The error was set for one command, so the same command now succeeds and delivers its five
  // words.
  EXPECT_EQ(d.Command(0, 1, {}, 5), 0);

  // Stays running for as long as the switch is on, however often it is asked. Once it is off, the
  // command already started finishes with 0.
  body->SetStuckRunning(true);
  ASSERT_EQ(d.Execute(16, 7, 0), kIOReturnSuccess);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(d.Status(), 1);
  body->SetStuckRunning(false);
  EXPECT_EQ(d.Status(), 0);
}

TEST(CameraSimProtocol, FailingDriverCallsAndScalarMethods) {
  auto body = MakeBody(Model::Z41R, 0);
  Driver d(body);
  // Fails one status query at the driver level. The command under way is not lost: the query after
  // it reports 0.
  body->FailDriverCall(3, 0x26, kIOReturnNotResponding, 1);
  ASSERT_EQ(d.Execute(16, 7, 0), kIOReturnSuccess);
  EXPECT_EQ(d.Status(), -1);
  EXPECT_EQ(d.Status(), 0);

  uint64_t out[2] = {};
  uint32_t count = 2;
  ASSERT_EQ(d.client().CallScalarMethod(6, nullptr, 0, out, &count), kIOReturnSuccess);
  // The count goes in as the room in the array and comes back as the number of values written.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(out[0], 655360u);
  body->SetDriverMemorySize(4096);
  ASSERT_EQ(d.client().CallScalarMethod(6, nullptr, 0, out, &count), kIOReturnSuccess);
  EXPECT_EQ(out[0], 4096u);
  // Scalar methods have no vendor operation, so the second argument is 0 here.
  body->FailDriverCall(6, 0, kIOReturnNoDevice, 1);
  EXPECT_EQ(d.client().CallScalarMethod(6, nullptr, 0, out, &count), kIOReturnNoDevice);
  EXPECT_EQ(d.client().CallScalarMethod(5, nullptr, 0, nullptr, nullptr), kIOReturnSuccess);

  std::vector<uint8_t> reply;
  // This request is what makes the body allow its removal; the scalar call to method 1 then closes
  // it.
  ASSERT_EQ(d.Struct(2, MakeRequest(0x1E, 0, 0, 0, 0, 1, 0, {}), &reply, 12), kIOReturnSuccess);
  EXPECT_TRUE(body->RemovalAllowed());
  ASSERT_EQ(d.client().CallScalarMethod(1, nullptr, 0, nullptr, nullptr), kIOReturnSuccess);
  EXPECT_TRUE(body->Closed());
  EXPECT_EQ(d.Status(), -1);  // a closed user client answers nothing
}

TEST(CameraSimImageBuffer, ReleasesFillTheLowestFreeSlot) {
  auto body = MakeBody(Model::Z63R, 0);
  Driver d(body);
  body->SetBufferCapacity(3);
  // One bit per slot, so three buffers read as binary 111.
  EXPECT_EQ(body->EffectiveImageBuffers(), 7u);
  EXPECT_EQ(d.Command(16, 5, {1}, 0), 0);  // autofocus only: no shot
  EXPECT_EQ(body->ImageBufferFlags(), 0u);
  EXPECT_EQ(d.Command(16, 5, {3}, 0), 0);
  EXPECT_EQ(d.Command(16, 5, {2}, 0), 0);
  // Release kinds 2 and 3 both take a picture, filling slots 0 and 1.
  EXPECT_EQ(body->ImageBufferFlags(), 3u);
  ASSERT_EQ(d.Command(2, 3, {0}, 0), 0);  // clear slot 0
  EXPECT_EQ(body->ImageBufferFlags(), 2u);
  EXPECT_EQ(d.Command(16, 5, {2}, 0), 0);  // slot 0 again, the lowest free one
  EXPECT_EQ(d.Command(16, 5, {2}, 0), 0);
  EXPECT_EQ(body->ImageBufferFlags(), 7u);
  // With no free slot the release is refused and the shots already held stay.
  EXPECT_EQ(d.Command(16, 5, {2}, 0), camerasim::kStatusBufferFull);
  std::vector<int32_t> info;
  ASSERT_EQ(d.Command(0, 8, {}, 103, &info), 0);
  // Word 5 holds the filled slots and word 6 the usable ones. They are equal here because the
  // buffer is full.
  EXPECT_EQ(info[5], 7);
  EXPECT_EQ(info[6], 7);
  // The value 254 clears all slots at once, where a small number clears one.
  ASSERT_EQ(d.Command(2, 3, {254}, 0), 0);
  EXPECT_EQ(body->ImageBufferFlags(), 0u);
  EXPECT_EQ(d.Command(2, 3, {40}, 0), camerasim::kStatusBadValue);
  // The release kinds used here are 1 to 3; a 9 is refused as a bad value.
  EXPECT_EQ(d.Command(16, 5, {9}, 0), camerasim::kStatusBadValue);
}

TEST(CameraSimImageBuffer, BulbAndContinuousRelease) {
  auto body = MakeBody(Model::Z41R, 0);
  Driver d(body);
  ASSERT_EQ(d.Command(16, 13, {1}, 0), 0);  // bulb open
  ASSERT_EQ(d.Command(16, 5, {2}, 0), 0);
  EXPECT_EQ(body->ImageBufferFlags(), 0u);  // exposing
  ASSERT_EQ(d.Command(16, 13, {0}, 0), 0);  // bulb closed: the shot arrives
  EXPECT_EQ(body->ImageBufferFlags(), 1u);

  body->SetBurstLength(4);
  ASSERT_EQ(d.Command(16, 12, {1}, 0), 0);
  ASSERT_EQ(d.Command(16, 5, {2}, 0), 0);
  // The bulb shot still sits in slot 0, so the four burst shots fill slots 1 to 4 and set five
  // bits. With the continuous mode off, the next release adds a single one.
  EXPECT_EQ(body->ImageBufferFlags(), 0x1Fu);
  ASSERT_EQ(d.Command(16, 12, {0}, 0), 0);
  ASSERT_EQ(d.Command(16, 5, {2}, 0), 0);
  EXPECT_EQ(body->ImageBufferFlags(), 0x3Fu);
}

// Decodes a JPEG with djpeg when it is installed; false when djpeg refuses it.
bool DjpegAccepts(const std::vector<uint8_t>& jpeg, const std::string& name) {
  // Callers must check for djpeg first: without it the shell reports an error too, and the result
  // is the same false as for a refused picture.
  const std::string dir = TAVRIN_BINARY_DIR;
  const std::string in = dir + "/" + name + ".jpg";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before djpeg opens it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                            static_cast<std::streamsize>(jpeg.size()));
  // The quotes let the directory contain spaces. Output is thrown away, as only the exit status
  // counts.
  const std::string command = "djpeg -outfile /dev/null '" + in + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(CameraSimTransfer, ShotsTravelInBlocksThroughReplyAndMapping) {
  auto body = MakeBody(Model::Z63R, 0);
  Driver d(body);
  body->SetTransferBlockSize(20000);
  d.SetChunk(9077);  // every chunk of a full block goes through the mapping
  ASSERT_EQ(d.Command(24, 18, {1, 2}, 0), 0);  // raw and JPEG
  ASSERT_EQ(d.Command(16, 5, {2}, 0), 0);
  ASSERT_EQ(body->Shots().size(), 1u);

  std::vector<uint8_t> raw;
  ASSERT_EQ(d.Transfer(0, 0, 0, &raw), 0);
  // The body's own bytes are the reference, so a lost, doubled or misplaced chunk fails the
  // comparison.
  EXPECT_EQ(raw, body->FileBytes(0, 0, 0));
  // More than 100000 bytes take at least six blocks of 20000, so the joining of blocks is really
  // tested.
  EXPECT_GT(raw.size(), 100000u);
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "VRW0");

  d.SetChunk(4000);  // through the reply
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(d.Transfer(0, 2, 0, &jpeg), 0);
  EXPECT_EQ(jpeg, body->FileBytes(0, 2, 0));
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);

  std::vector<uint8_t> preview;
  // Format 4 is the preview, with the size in the third word; format 0 is the raw file and 2 the
  // JPEG.
  ASSERT_EQ(d.Transfer(0, 4, 4, &preview), 0);
  EXPECT_NE(preview, jpeg);

  // Stands after the checks that need no tool, so those have run whether djpeg is there or not.
  TAVRIN_REQUIRE_TOOLS("djpeg");
  EXPECT_TRUE(DjpegAccepts(jpeg, "camerasim_shot"));
  EXPECT_TRUE(DjpegAccepts(preview, "camerasim_preview"));
}

// A raw file given to the body travels byte for byte, over several blocks, for shots already
// in the buffer and for later ones; JPEG requests and JPEG-only shots are untouched.
TEST(CameraSimTransfer, AGivenRawFileIsDeliveredExactly) {
  auto body = MakeBody(Model::Z63R, 0);
  Driver d(body);
  body->SetTransferBlockSize(20000);
  d.SetChunk(9077);
  ASSERT_EQ(d.Command(24, 18, {1, 2}, 0), 0);  // raw and JPEG
  ASSERT_EQ(d.Command(16, 5, {2}, 0), 0);      // slot 0, before the file is set

  // Not a multiple of the block size: the file goes out as 20000, 20000 and 5001 bytes, so the
  // short last block is covered.
  std::vector<uint8_t> file(45001);
  // The bytes change irregularly with the position, so a chunk in the wrong place would not match.
  // Byte 1 is 7919 >> 3 = 989, stored as 221.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>((i * 7919) >> 3);
  // The process number keeps test runs in parallel from sharing a file.
  const std::string path = std::string(TAVRIN_BINARY_DIR) + "/camerasim_raw_" +
                           std::to_string(::getpid()) + ".vrw";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  EXPECT_FALSE(body->SetRawFile(path + ".missing"));
  ASSERT_TRUE(body->SetRawFile(path));
  // Deleted before any transfer, so the body must have read the content when SetRawFile was
  // called.
  std::remove(path.c_str());
  ASSERT_EQ(d.Command(16, 5, {2}, 0), 0);  // slot 1, after

  for (int slot : {0, 1}) {
    std::vector<uint8_t> raw;
    ASSERT_EQ(d.Transfer(slot, 0, 0, &raw), 0) << slot;
    EXPECT_EQ(raw, file) << "slot " << slot;
  }
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(d.Transfer(0, 2, 0, &jpeg), 0);
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);

  ASSERT_EQ(d.Command(24, 18, {0, 0}, 0), 0);  // JPEG only: still no raw file
  ASSERT_EQ(d.Command(16, 5, {2}, 0), 0);
  // The third shot went to slot 2. It was taken without raw, and a given file does not add one to
  // it.
  EXPECT_EQ(d.Command(2, 1, {2, 0, 0, 0}, 0), camerasim::kStatusNoImage);

  body->SetRawFileBytes({});  // the generated stand-in again
  std::vector<uint8_t> raw;
  ASSERT_EQ(d.Transfer(0, 0, 0, &raw), 0);
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "VRW0");
}

TEST(CameraSimTransfer, RefusalsAndFaults) {
  auto body = MakeBody(Model::Z41R, 0);
  Driver d(body);
  EXPECT_EQ(d.Command(2, 1, {0, 2, 0, 0}, 0), camerasim::kStatusNoImage);  // empty slot
  ASSERT_TRUE(body->AddShot());                                            // a JPEG shot
  EXPECT_EQ(d.Command(2, 1, {0, 0, 0, 0}, 0), camerasim::kStatusNoImage);  // no raw file
  ASSERT_EQ(d.Command(2, 1, {0, 2, 0, 0}, 0), 0);
  // Fails one block query only. The selected transfer survives and the next query answers
  // normally.
  body->FailFileInfo(1);
  EXPECT_EQ(d.Command(4, 0, {}, 4), camerasim::kStatusNoImage);
  std::vector<int32_t> info;
  ASSERT_EQ(d.Command(4, 0, {}, 4, &info), 0);
  // Must hold for the rest of the test, which works with the address in word 2 and the length in
  // word 3.
  ASSERT_EQ(info[1], 3);
  // Outside the file, an empty chunk and a data read of another length are refused.
  EXPECT_EQ(d.Command(6, 0, {info[2] - 1, 10}, 0), camerasim::kStatusBadValue);
  EXPECT_EQ(d.Command(6, 0, {info[2], 0}, 0), camerasim::kStatusBadValue);
  // One byte past the end of the block; the first refusal above began one byte before it.
  EXPECT_EQ(d.Command(6, 0, {info[2], info[3] + 1}, 0), camerasim::kStatusBadValue);
  ASSERT_EQ(d.Command(6, 0, {info[2], 100}, 0), 0);
  std::vector<uint8_t> reply;
  // The driver call succeeds although 99 is not the 100 announced. The mismatch shows only in the
  // status that follows.
  ASSERT_EQ(d.Struct(3, MakeRequest(kVendor, 0x24, 6, 2, 0, 2, 99, {}), &reply, 4096), 0);
  EXPECT_EQ(d.Status(), camerasim::kStatusBadWordCount);

  // A block the host failed to take (result 1) is offered again.
  ASSERT_EQ(d.Command(4, 1, {1}, 0), 0);
  std::vector<int32_t> again;
  ASSERT_EQ(d.Command(4, 0, {}, 4, &again), 0);
  // Same address and same length, so a host can simply repeat its reads.
  EXPECT_EQ(again, info);

  // Method 3 never writes more than the offered reply can hold.
  const int32_t big = std::min<int32_t>(info[3], 9076);
  ASSERT_EQ(d.Command(6, 0, {info[2], big}, 0), 0);
  ASSERT_EQ(d.Struct(3, MakeRequest(kVendor, 0x24, 6, 2, 0, 2, static_cast<uint32_t>(big), {}),
                     &reply, 4096),
            0);
  uint32_t count;
  std::memcpy(&count, reply.data() + 4, 4);
  // The offered 4096 bytes less the 8 of the header. The cut is not an error, and the status below
  // is 0, so a host has to compare this count with what it wanted.
  EXPECT_EQ(count, 4088u);
  EXPECT_EQ(reply.size(), 4096u);
  EXPECT_EQ(d.Status(), 0);

  // The mapping copy can be told to report 0 bytes.
  body->SetZeroMappedCopies(1);
  // 9077 bytes is the shortest length that ReadMemory would send through the mapping.
  ASSERT_EQ(d.Command(6, 0, {info[2], 9077}, 0), 0);
  ASSERT_EQ(d.Struct(4, MakeRequest(kVendor, 0x24, 6, 2, 0, 2, 9077, {}), &reply, 12), 0);
  const uint8_t* address = nullptr;
  size_t size = 0;
  ASSERT_EQ(d.client().MapMemory(10, &address, &size), 0);
  EXPECT_EQ(size, 9077u);
  std::vector<uint8_t> data(size);
  // Starts at 99 so that a count the body did not write cannot pass for the expected 0.
  size_t copied = 99;
  EXPECT_EQ(d.client().ReadMapped(address, size, data.data(), &copied), KERN_SUCCESS);
  EXPECT_EQ(copied, 0u);
  // Only the address that MapMemory gave out is accepted, not one inside the mapping.
  EXPECT_EQ(d.client().ReadMapped(address + 1, size, data.data(), &copied), KERN_INVALID_ADDRESS);
  EXPECT_EQ(d.client().UnmapMemory(10), 0);

  // Clearing the slot ends the transfer, also between a read's address and its data.
  ASSERT_EQ(d.Command(6, 0, {info[2], 100}, 0), 0);
  ASSERT_EQ(d.Command(2, 3, {0}, 0), 0);
  EXPECT_EQ(d.Command(4, 0, {}, 4), camerasim::kStatusNoImage);
  ASSERT_EQ(d.Struct(3, MakeRequest(kVendor, 0x24, 6, 2, 0, 2, 100, {}), &reply, 4096), 0);
  std::memcpy(&count, reply.data() + 4, 4);
  // The data call itself still succeeds after the slot was cleared, but brings no bytes, and the
  // status turns to an error.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(d.Status(), camerasim::kStatusBadWordCount);
}

TEST(CameraSimLog, RecordsEveryRequestWithOneSequenceForAllBodies) {
  auto a = MakeBody(Model::Z41R, 1);
  auto b = MakeBody(Model::Z63R, 2);
  Driver da(a), db(b);
  ASSERT_EQ(da.WriteParams({2}), 0);
  ASSERT_EQ(db.WriteParams({3}), 0);
  ASSERT_EQ(da.Execute(16, 5, 1), 0);
  ASSERT_EQ(db.Execute(16, 5, 1), 0);
  EXPECT_EQ(da.Status(), 0);
  EXPECT_EQ(db.Status(), 0);
  auto la = a->Log();
  auto lb = b->Log();
  // The write, the execute and the status query each make one entry.
  ASSERT_EQ(la.size(), 3u);
  ASSERT_EQ(lb.size(), 3u);
  EXPECT_EQ(la[0].kind, LoggedRequest::Kind::kParamWrite);
  EXPECT_EQ(la[0].words, std::vector<int32_t>{2});
  EXPECT_EQ(la[1].kind, LoggedRequest::Kind::kExecute);
  EXPECT_EQ(la[1].group, 16);
  EXPECT_EQ(la[1].code, 5);
  // The execute entry repeats the words written before it, so a reader of the log need not pair
  // the two.
  EXPECT_EQ(lb[1].words, std::vector<int32_t>{3});
  // The calls alternated between the bodies, a before b at each step, so the numbers must rise
  // from one log to the other and back.
  EXPECT_LT(la[0].sequence, lb[0].sequence);
  EXPECT_LT(lb[0].sequence, la[1].sequence);
  EXPECT_LT(lb[1].sequence, la[2].sequence);
  EXPECT_EQ(a->Executes().size(), 1u);
  a->ClearLog();
  EXPECT_TRUE(a->Log().empty());
}

TEST(CameraSimRemoval, RemovalInsideACommandEndsTheConnection) {
  auto body = MakeBody(Model::Z63R, 4);
  body->Publish();
  Driver d(body);
  // Armed before the command, so the body disappears while 16/5 is being carried out and not
  // between two calls.
  body->RemoveDuringCommand(16, 5);
  ASSERT_EQ(d.WriteParams({2}), 0);
  EXPECT_EQ(d.Execute(16, 5, 1), kIOReturnSuccess);  // the call under way finishes
  EXPECT_EQ(d.Status(), -1);
  std::shared_ptr<iokit::UserClient> again;
  // A removed body takes no new connection, and the one already open answers nothing more.
  EXPECT_EQ(body->Open(0, &again), kIOReturnNotAttached);
}

TEST(CameraSimThreads, CommandsFromSeveralThreadsAndRemovalFromAnother) {
  auto body = MakeBody(Model::Z41R, 0);
  body->Publish();
  std::vector<std::shared_ptr<Driver>> drivers;
  // Three connections to the same body, so the threads share its state but no client.
  for (int t = 0; t < 3; ++t) drivers.push_back(std::make_shared<Driver>(body));
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The thread number is copied because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each request is whole; interleaved commands may see another's outcome.
        drivers[t]->Command(16, 5, {1}, 0);
        // Results are not checked here. After the removal the queries fail with -1, which also
        // ends the polling inside Command, so the threads finish.
        drivers[t]->Status();
        body->ImageBufferFlags();
      }
      ++done;
    });
  }
  threads.emplace_back([&] {
    while (done.load() < 1) std::this_thread::yield();
    // Comes as soon as one thread has done its 200 rounds, when the other two may be in the middle
    // of a command.
    body->Remove();
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(drivers[0]->Status(), -1);
}

TEST(SimJpegTest, KeptPicturesAreTheSameBytesAndFollowTheirArguments) {
  const std::vector<uint8_t> first = camerasim::EncodeTestJpeg(48, 32, 75, 7);
  ASSERT_GT(first.size(), 4u);
  EXPECT_EQ(first[0], 0xFF);
  EXPECT_EQ(first[1], 0xD8);
  std::vector<uint8_t> again = camerasim::EncodeTestJpeg(48, 32, 75, 7);
  EXPECT_EQ(again, first);
  // Changes the returned copy only. If the caller shared its bytes with a kept picture, the next
  // call would return the altered one.
  again[10] ^= 0xFF;  // a caller's copy is its own
  EXPECT_EQ(camerasim::EncodeTestJpeg(48, 32, 75, 7), first);
  // Each of the three comparisons changes the arguments in one respect: the seed, the quality, and
  // width against height.
  EXPECT_NE(camerasim::EncodeTestJpeg(48, 32, 75, 8), first);
  EXPECT_NE(camerasim::EncodeTestJpeg(48, 32, 60, 7), first);
  EXPECT_NE(camerasim::EncodeTestJpeg(32, 48, 75, 7), first);
  // Forty other pictures come in between, so the first one must be the same whether it is still
  // kept or is encoded again.
  for (uint32_t seed = 100; seed < 140; ++seed) camerasim::EncodeTestJpeg(16, 16, 75, seed);
  EXPECT_EQ(camerasim::EncodeTestJpeg(48, 32, 75, 7), first);
}

}  // namespace
