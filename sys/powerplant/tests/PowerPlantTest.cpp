/*
 * Exercises exceptions, streams, data forks, resources, events, idle tasks, arrays and controls
 * with small inputs whose results can be worked out by hand. The file tests use real temporary
 * files and remove them at the end. One test forks a child, so that the descriptor limit it lowers
 * does not reach the other tests. Resources and keys are state shared by the whole process, so the
 * tests that use them clear them first.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Controls.h"
#include "PowerPlant.h"

TEST(PowerPlantException, MessageIsCutAt255) {
  std::string longText(300, 'x');
  LException e(kPPErrAssert, longText.c_str());
  EXPECT_EQ(e.GetErrorCode(), kPPErrAssert);
  EXPECT_EQ(std::strlen(e.GetErrorString()), 255u);
  EXPECT_THROW(ThrowIfNil_(nullptr), LException);
}

// Every stream kind writes big-endian numbers and refuses to read past its end.
TEST(PowerPlantStream, KindsRoundTripAndStopAtTheEnd) {
  char path[] = "/tmp/pp_streamXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The file now exists and only its name is needed, so the descriptor is closed before the stream
  // opens the path itself.
  close(fd);
  LDataStream data;
  LHandleStream handle;
  LFileStream file(path, fsRdWrPerm);
  for (LStream* s : std::initializer_list<LStream*>{&data, &handle, &file}) {
    *s << int32_t(0x01020304) << uint32_t(0xA0B0C0D0);
    EXPECT_EQ(s->GetLength(), 8);
    s->SetMarker(0, fsFromStart);
    uint8_t first;
    s->ReadBlock(&first, 1);
    // The number 0x01020304 begins with byte 1 in big-endian order; a raw copy on a little-endian
    // machine would give 4.
    EXPECT_EQ(first, 1);
    s->SetMarker(4, fsFromStart);
    uint32_t v = 0;
    *s >> v;
    EXPECT_EQ(v, 0xA0B0C0D0u);
    int32_t n = 4;
    uint8_t buf[4];
    // The last read left the marker at 8, the end. The count goes in as the bytes wanted and comes
    // back as the bytes delivered, here 4 and then 0.
    EXPECT_EQ(s->GetBytes(buf, n), eofErr);
    EXPECT_EQ(n, 0);
    EXPECT_THROW(*s >> v, LException);
  }
  unlink(path);
}

TEST(PowerPlantFile, DataForkByReferenceNumber) {
  char path[] = "/tmp/pp_fileXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    LFile f(path);
    int16_t ref = f.OpenDataFork(fsRdWrPerm);
    int32_t n = 5;
    EXPECT_EQ(FSWrite(ref, &n, "hello"), noErr);
    EXPECT_EQ(SetFPos(ref, fsFromStart, 1), noErr);
    char buf[8] = {};
    n = 8;
    // From position 1 only 4 of the 5 bytes remain, so a request for 8 delivers "ello", sets n to
    // 4 and still reports the end of the file. The zeroed buffer supplies the terminator for the
    // string comparison.
    EXPECT_EQ(FSRead(ref, &n, buf), eofErr);
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(buf, "ello");
    EXPECT_EQ(SetFPos(ref, fsFromStart, 99), eofErr);
  }
  EXPECT_THROW(LFile("/nonexistent/x").OpenDataFork(fsRdPerm), LException);
  unlink(path);
}

// A refused open answers the system layer's result code for its cause, not a bare I/O error.
TEST(PowerPlantFile, RefusedOpensAnswerTheSystemCodeOfTheirCause) {
  char dir[] = "/tmp/pp_refusedXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string loop = std::string(dir) + "/loop";
  // A link to its own path can't be resolved, so the open fails whatever rights the user running
  // the test has.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  const std::string longName = std::string(dir) + "/" + std::string(300, 'n');
  struct Case {
    const char* what;
    std::string path;
    OSErr code;
  };
  const Case cases[] = {
      {"a folder opened for writing", dir, fnOpnErr},
      {"a link that points at itself", loop, bdNamErr},
      {"a name longer than the system takes", longName, bdNamErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both codes start as noErr, so an open that wrongly succeeds shows up as a mismatch below.
    OSErr streamCode = noErr, forkCode = noErr;
    try {
      LFileStream stream(c.path.c_str(), fsRdWrPerm);
    } catch (const LException& e) {
      streamCode = OSErr(e.GetErrorCode());
    }
    try {
      LFile(c.path.c_str()).OpenDataFork(fsWrPerm);
    } catch (const LException& e) {
      forkCode = OSErr(e.GetErrorCode());
    }
    EXPECT_EQ(streamCode, c.code);
    EXPECT_EQ(forkCode, c.code);
  }
  // The link has to go first, because rmdir removes only an empty folder.
  unlink(loop.c_str());
  rmdir(dir);
}

// With no descriptor left, an open answers "too many files open". The child process lowers
// its own descriptor limit.
TEST(PowerPlantFile, OpenWithNoDescriptorLeftAnswersTooManyFiles) {
  // A refused open here first: the undefined-behaviour checker of the sanitizer builds
  // verifies a class's type on its first use by probing memory through a pipe, which the
  // child, with no descriptor left, could not make; the child inherits the verified types.
  try {
    LFileStream warm("/nonexistent/file", fsRdPerm);
  } catch (const LException& e) {
    EXPECT_NE(e.GetErrorCode(), noErr);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it neither returns into the test runner nor
  // repeats the parent's exit work. Its exit status carries the result back.
  if (child == 0) {
    // The system hands out the lowest free number, so all below it are in use. If 0 to 2 are open,
    // dup gives 3, and a limit of 3 allows only 0 to 2, leaving none for the next open.
    const int lowestFree = dup(0);
    if (lowestFree < 0) _exit(2);
    close(lowestFree);
    const rlimit limit{rlim_t(lowestFree), rlim_t(lowestFree)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    try {
      LFileStream stream("/dev/null", fsRdPerm);
    } catch (const LException& e) {
      _exit(e.GetErrorCode() == tmfoErr ? 0 : 1);
    }
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another code, 2: the limit was not set, 3: the open succeeded";
}

TEST(PowerPlantResources, MapByTypeAndId) {
  powerplant::ClearResources();
  const ResType vers = 0x76657273;
  EXPECT_EQ(Get1Resource(vers, 1), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  Handle h = NewHandleClear(8);
  AddResource(h, vers, 1, reinterpret_cast<const unsigned char*>("\x04name"));
  EXPECT_EQ(ResError(), noErr);
  // The map answers with the very handle that was added, not with a copy.
  EXPECT_EQ(Get1Resource(vers, 1), h);
  EXPECT_TRUE(HGetState(h) & kHandleResourceBit);
  uint8_t buf[4] = {1, 2, 3, 4};
  // Offset 6 plus 4 bytes would reach 10 in a handle of 8. Offset 4 below ends exactly at 8 and is
  // accepted.
  WritePartialResource(h, 6, buf, 4);
  EXPECT_NE(ResError(), noErr);  // past the end
  WritePartialResource(h, 4, buf, 4);
  EXPECT_EQ(ResError(), noErr);
  uint8_t back[2];
  ReadPartialResource(h, 5, back, 2);
  // The bytes 1, 2, 3, 4 were written from offset 4, so offset 5 holds 2.
  EXPECT_EQ(back[0], 2);
  powerplant::ClearResources();
}

TEST(PowerPlantEvents, KeysAndPeriodicals) {
  powerplant::ClearKeys();
  powerplant::SetKeyDown(55, true);
  KeyMap keys;
  GetKeys(keys);
  // The map has one bit for each key: key 55 is bit 7 of byte 6, so that byte is 128.
  EXPECT_EQ(keys[55 / 8], 1 << (55 % 8));
  powerplant::PostKeyEvent(keyDown, 47, cmdKey);
  EventRecord e;
  EXPECT_TRUE(EventAvail(keyDownMask, &e));
  EXPECT_EQ((e.message >> 8) & 0xFF, 47u);
  powerplant::ClearKeys();
  struct Counter : LPeriodical {
    int n = 0;
    void SpendTime(const EventRecord&) override { ++n; }
  } c;
  c.StartIdling();
  EventRecord none{};
  LPeriodical::DevoteTimeToIdlers(none);
  LPeriodical::DevoteTimeToRepeaters(none);
  c.StopIdling();
  LPeriodical::DevoteTimeToIdlers(none);
  // Only the first round of idlers counts. The object was not started as a repeater, and it had
  // stopped idling before the last round.
  EXPECT_EQ(c.n, 1);
  LArray a(sizeof(int));
  int v = 7;
  // Puts two copies of 7 in from index 1, so index 2 holds 7 and index 3 is past the end.
  a.InsertItemsAt(2, 1, &v);
  int out = 0;
  EXPECT_TRUE(a.FetchItemAt(2, &out));
  EXPECT_EQ(out, 7);
  EXPECT_FALSE(a.FetchItemAt(3, &out));
}

// Controls keep their value within their limits and broadcast changes only while broadcasting.
TEST(PowerPlantControls, ValueStaysWithinLimitsAndBroadcastsChanges) {
  struct Recorder : LListener {
    std::vector<std::pair<MessageT, int32_t>> heard;
    void ListenToMessage(MessageT message, void* param) override {
      // The parameter points at the new value, which is copied during the call because the pointer
      // may not hold afterwards.
      heard.push_back({message, *static_cast<int32_t*>(param)});
    }
  } recorder;
  LPopupButton button(77);
  button.AddListener(&recorder);
  button.SetMaxValue(5);
  button.SetMinValue(1);  // the value 0 moves up to 1
  button.SetValue(9);     // clamped to 5
  button.SetValue(5);     // no change, no message
  button.StopBroadcasting();
  button.SetValue(3);
  button.StartBroadcasting();
  EXPECT_EQ(button.GetValue(), 3);
  // Raising the minimum sends 1 and the clamped 9 sends 5. The change to 3 happened while
  // broadcasting was off, and it is not sent later when broadcasting resumes.
  EXPECT_EQ(recorder.heard, (std::vector<std::pair<MessageT, int32_t>>{{77, 1}, {77, 5}}));
  EXPECT_EQ(CountMenuItems(button.GetMacMenuHandle()), 0);
  EXPECT_NE(LBevelButton().GetControlImp(), nullptr);
  EXPECT_EQ(LBevelButton(0, false).GetControlImp(), nullptr);
}
