/*
 * Turns each camera operation into a group number, a code number and a few 32-bit words, and sends
 * it to the plug-in over one open connection. Most methods go through Write, ReadWords or a record
 * helper into Command, then DoAccessDirect, which holds the body's lock and busy flag for that one
 * exchange. The split commands instead keep the hold from their parameter write until
 * EndCheckDirect or tokenOFF. GetCameraAccess creates a connected object and DisConnect ends its
 * connection. GetCameraModel must succeed before anything that depends on the model, such as the
 * body number methods.
 */
#include "VelmorCameraAccess.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BusyRepeat.h"
#include "CameraAccessLib.h"
#include "CarbonStandIn.h"

namespace {

// The group and the code together name a command; the same code means different things in
// different groups.
constexpr uint8_t kGroupStatus = 0;
constexpr uint8_t kGroupImageBuffer = 2;
constexpr uint8_t kGroupImageFile = 4;
constexpr uint8_t kGroupMemory = 6;
constexpr uint8_t kGroupAction = 16;
constexpr uint8_t kGroupAF = 20;
constexpr uint8_t kGroupAE = 22;
constexpr uint8_t kGroupCapture = 24;
constexpr uint8_t kGroupLens = 26;
constexpr uint8_t kGroupMenu = 32;

// The menu item that holds the body number differs by model; BodyNumberItem chooses between these
// two.
constexpr int32_t kModel617MenuItem = 171;
constexpr int32_t kModel638MenuItem = 189;
// ReadCameraMem repeats a chunk refused for want of memory only with this driver size.
constexpr uint32_t kNoMemoryRetryDriverSize = 0xA0000;
// Counts the first attempt too, so at most 31 waits of 20 ticks, 620 in all, fall between the
// attempts. The time limit of the busy repeat can end it sooner.
constexpr int kRequestImageFileAttempts = 32;
// Used by SetRapidReleaseMode, which has its own loop and no time limit, so this count is what
// ends it.
constexpr int kRapidReleaseAttempts = 102;

// Waits until the tick count exceeds its value at the start by more than `ticks`, asleep.
void WaitTicks(uint32_t ticks) { carbon::WaitTicks(ticks); }

// The busy repeat (BusyRepeat.h) waiting `ticks` (if any) before each repeat.
template <typename Attempt>
int32_t RepeatWhileBusy(Attempt attempt, uint32_t ticks, int maxAttempts = 0) {
  // Each attempt takes and frees the access lock by itself, so other threads' commands can run
  // during the wait. With maxAttempts 0, only the time limit ends a camera that stays busy.
  return RepeatWhileBusyPausing(attempt, [ticks] { if (ticks > 0) WaitTicks(ticks); },
                                maxAttempts);
}

}  // namespace

// Connection 0 means not connected, and memory size 0 means not yet known; ReadCameraMem refuses
// to run in the second state. Model 0 matches neither body, so both model tests answer false until
// GetCameraModel succeeds.
CVelmorCameraAccess::CVelmorCameraAccess()
    : m_AllowRemoval(false),
      m_ServiceObject(0),
      m_Connect(0),
      m_DriverMemorySize(0),
      m_CameraModel{0, 0} {}

CVelmorCameraAccess::~CVelmorCameraAccess() {
  // Skipped after DisConnect, which zeroes the handle, and for an object whose connection was
  // never opened. The call goes straight to the plug-in without taking the access lock.
  if (m_Connect != 0) ClearDirverImageBuffer(m_Connect);
}

// ---- Lifecycle and identity ----------------------------------------------------------

CVelmorCameraAccess* CVelmorCameraAccess::GetCameraAccess(io_service_t service) {
  // The caller owns the returned object. Null means that loading the plug-in, opening the service
  // or the first exchange with the driver failed.
  auto* access = new CVelmorCameraAccess();
  // The plug-in must be loaded before the service is opened, as every later call on the connection
  // goes through its entry points.
  if (Initialize() != 1) {
    delete access;
    return nullptr;
  }
  io_connect_t connect = 0;
  // The object still has connection 0 here, so deleting it on failure sends nothing to the driver.
  if (IOServiceOpen(service, mach_task_self(), 0, &connect) != KERN_SUCCESS) {
    delete access;
    return nullptr;
  }
  // Stored before InitCameraAccess, whose commands already use the member handle.
  access->m_Connect = connect;
  access->m_ServiceObject = service;
  if (access->InitCameraAccess() == 0) return access;
  // The destructor still clears the driver's image buffer on the open connection; the
  // connection itself is closed after it, so that a refused body leaks nothing.
  delete access;
  IOServiceClose(connect);
  return nullptr;
}

int32_t CVelmorCameraAccess::InitCameraAccess() {
  // The body is told of the connection first. The answer to the memory size query is what
  // GetCameraAccess uses to accept or refuse the body.
  SetCameraConnection(1);
  return getDriverMemorySize();
}

int32_t CVelmorCameraAccess::DisConnect() {
  // Must come before Finalize, because this command still needs the open handle.
  SetCameraConnection(0);
  const int32_t result = Finalize(m_Connect, m_AllowRemoval);
  // Finalize closed the handle: it must not reach the driver again (the destructor's buffer
  // clear would otherwise go to whatever connection reuses the number).
  m_Connect = 0;
  return result;
}

// Turns false as soon as DisConnect has run, whatever Finalize answered.
bool CVelmorCameraAccess::IsConnect() const { return m_Connect != 0; }

io_service_t CVelmorCameraAccess::GetServiceObject() const { return m_ServiceObject; }

// Relies on the model kept by GetCameraModel; this test sends nothing to the camera.
bool CVelmorCameraAccess::isZB617() const { return m_CameraModel.modelNum == kModelZ41R; }

bool CVelmorCameraAccess::isZB638() const { return m_CameraModel.modelNum == kModelZ63R; }

int32_t CVelmorCameraAccess::getDriverMemorySize() {
  // The size kept here is the largest chunk ReadCameraMem asks for at once. With the entry point
  // unbound it stays as it was, 0 on a new object.
  return GetDriverMemorySize(m_Connect, &m_DriverMemorySize);
}

// ---- Transport -----------------------------------------------------------------------

int32_t CVelmorCameraAccess::DoAccessDirect(uint32_t readCount, int32_t* resultWords,
                                            uint32_t writeCount, int32_t* paramWords,
                                            uint8_t* data, uint8_t group, uint8_t code) {
  // Held until the function returns, so the plug-in's answer is in the caller's buffers before
  // another command can start. The lock is not recursive: a thread that still holds it from a
  // split command and calls this waits until some thread frees it.
  StAccessHold hold(m_Mutex, m_Busy);
  return DoAccess(m_Connect, readCount, resultWords, writeCount, paramWords, data, group, code);
}

int32_t CVelmorCameraAccess::WriteCommandParamDirect(io_connect_t connect, uint32_t writeCount,
                                                     int32_t* paramWords, uint8_t group,
                                                     uint8_t code) {
  // The lock stays taken until EndCheckDirect or tokenOFF, whatever the write answers.
  StAccessHold hold(m_Mutex, m_Busy);
  // Set before the write, so even a failed write leaves the lock and the flag taken. The caller
  // must therefore end each call with EndCheckDirect or tokenOFF, once.
  hold.Keep();
  return WriteCommandParam(connect, writeCount, paramWords, group, code);
}

int32_t CVelmorCameraAccess::ExecuteCommandDirect(io_connect_t connect, uint32_t writeCount,
                                                  int32_t* paramWords, uint8_t group,
                                                  uint8_t code) {
  // Takes no lock of its own, because it runs under the hold left by WriteCommandParamDirect. The
  // order is parameter write, execute, end check.
  return ExecuteCommand(connect, writeCount, paramWords, group, code);
}

int32_t CVelmorCameraAccess::EndCheckDirect() {
  // The check runs while the hold is still in place, and both parts are freed whatever it answers.
  // A second call for the same write could free the hold of the next command.
  const int32_t result = EndCheck(m_Connect);
  m_Busy.Clear();
  m_Mutex.Give();
  return result;
}

int32_t CVelmorCameraAccess::tokenOFF() {
  // Ends a split command without asking the plug-in for its end check. The flag goes before the
  // lock, the reverse of how they were taken, so the next holder finds it clear.
  m_Busy.Clear();
  m_Mutex.Give();
  return 0;
}

int32_t CVelmorCameraAccess::SetBulbReleaseModeWriteCommandParamDirect(int32_t mode) {
  // The write and execute halves carry the same group, code and word as SetBulbReleaseMode. The
  // address of the parameter is valid only during the call.
  return WriteCommandParamDirect(m_Connect, 1, &mode, kGroupAction, 13);
}
int32_t CVelmorCameraAccess::SetBulbReleaseModeExecuteCommandDirect(int32_t mode) {
  return ExecuteCommandDirect(m_Connect, 1, &mode, kGroupAction, 13);
}
int32_t CVelmorCameraAccess::SetRapidReleaseModeWriteCommandParamDirect(int32_t mode) {
  // Unlike SetRapidReleaseMode, the split form makes one attempt and leaves any repeat to its
  // caller, who has to free the hold first.
  return WriteCommandParamDirect(m_Connect, 1, &mode, kGroupAction, 12);
}
int32_t CVelmorCameraAccess::SetRapidReleaseModeExecuteCommandDirect(int32_t mode) {
  return ExecuteCommandDirect(m_Connect, 1, &mode, kGroupAction, 12);
}
int32_t CVelmorCameraAccess::DoReleaseWriteCommandParamDirect(int32_t mode) {
  // The split form of DoRelease: the parameter can be written ahead and the release started later
  // by the execute half, with the lock held in between.
  return WriteCommandParamDirect(m_Connect, 1, &mode, kGroupAction, 5);
}
int32_t CVelmorCameraAccess::DoReleaseExecuteCommandDirect(int32_t mode) {
  return ExecuteCommandDirect(m_Connect, 1, &mode, kGroupAction, 5);
}

// ---- Command helpers -----------------------------------------------------------------

int32_t CVelmorCameraAccess::Command(uint8_t group, uint8_t code, uint32_t writeCount,
                                     const int32_t* params, uint32_t readCount, int32_t* out) {
  // The plug-in fills a buffer of exactly the words asked for; the caller's record receives
  // them only on success.
  std::vector<int32_t> write(params, params + writeCount);
  // A null source with count 0 gives an empty vector, which is how ReadRecord sends no parameters.
  // The parameters are copied because the plug-in interface takes a non-const pointer.
  std::vector<int32_t> read(readCount, 0);
  const int32_t result = DoAccessDirect(readCount, readCount > 0 ? read.data() : nullptr,
                                        writeCount, writeCount > 0 ? write.data() : nullptr,
                                        nullptr, group, code);
  // On failure the caller's record keeps its old contents. A null out is allowed: the command
  // still runs and its words are dropped.
  if (result == 0 && out != nullptr && readCount > 0) {
    std::memcpy(out, read.data(), readCount * sizeof(int32_t));
  }
  return result;
}

int32_t CVelmorCameraAccess::Write(uint8_t group, uint8_t code,
                                   std::initializer_list<int32_t> words) {
  // The words of the list live until the call returns, and Command copies them before sending.
  return Command(group, code, static_cast<uint32_t>(words.size()), words.begin(), 0, nullptr);
}

int32_t CVelmorCameraAccess::ReadWords(uint8_t group, uint8_t code, int32_t* out,
                                       uint32_t readCount, std::initializer_list<int32_t> words) {
  // Words to send come last and may be left out; out needs room for readCount words.
  return Command(group, code, static_cast<uint32_t>(words.size()), words.begin(), readCount, out);
}

template <typename Record>
int32_t CVelmorCameraAccess::ReadRecord(uint8_t group, uint8_t code, Record* record) {
  // The record is treated as a run of words, which holds because its members are all 32-bit
  // integers. Its type sets the read count, so passing the record of the other model would ask for
  // the wrong number of words.
  return Command(group, code, 0, nullptr, kWordCount<Record>, reinterpret_cast<int32_t*>(record));
}

template <typename Record>
int32_t CVelmorCameraAccess::WriteRecord(uint8_t group, uint8_t code, const Record* record) {
  // Copied into a word array first, so the caller's record is only read. It must not be null,
  // unlike the target of ReadRecord.
  std::array<int32_t, kWordCount<Record>> words;
  std::memcpy(words.data(), record, sizeof(Record));
  return Command(group, code, kWordCount<Record>, words.data(), 0, nullptr);
}

int32_t CVelmorCameraAccess::BodyNumberItem() const {
  // Anything other than a Z41R gets the Z63R item, including a body whose model has not been read
  // yet.
  return isZB617() ? kModel617MenuItem : kModel638MenuItem;
}

// ---- Memory transfer -----------------------------------------------------------------

int32_t CVelmorCameraAccess::ReadCameraMem(uint8_t* data, int32_t address, int32_t length,
                                           int32_t* /*ignored*/, std::atomic<int8_t>* accessing) {
  // The optional flag is 1 while a command of this transfer is under way, waiting for the lock
  // included, and 0 between commands, so another thread can see when the transfer is inside one.
  auto setAccessing = [accessing](int8_t value) {
    if (accessing != nullptr) accessing->store(value);
  };
  // Added in 64 bits so that the sum itself can't overflow. It also keeps the address advance in
  // the loop within range.
  if (length < 0 || int64_t{address} + length > INT32_MAX) return kIOReturnBadArgument;
  // Tested before the buffer and the driver size, so an empty transfer succeeds even with a null
  // pointer.
  if (length == 0) return 0;
  // A driver size of 0 would make every chunk empty and the loop would never end.
  if (m_DriverMemorySize == 0 || data == nullptr) return kIOReturnNoResources;
  int32_t remaining = length;
  int noMemoryRepeats = 0;
  while (remaining > 0) {
    // With a driver size of 655360 bytes, a transfer of 1500000 is split into 655360, 655360 and
    // 189280. Comparing as unsigned lets a driver size above the signed range still be capped by
    // what remains.
    const int32_t chunk =
        static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(remaining),
                                                m_DriverMemorySize));
    setAccessing(1);
    // Tells the camera the address and length of this chunk; the next command fetches the bytes.
    int32_t result = Write(kGroupMemory, 0, {address, chunk});
    setAccessing(0);
    if (result != 0) return result;
    setAccessing(1);
    // Here the read count is in bytes, not words, and the bytes go to the data pointer while the
    // word buffer stays null.
    result = DoAccessDirect(static_cast<uint32_t>(chunk), nullptr, 0, nullptr, data,
                            kGroupMemory, 2);
    setAccessing(0);
    if (result == kIOReturnNoMemory && m_DriverMemorySize == kNoMemoryRetryDriverSize &&
        noMemoryRepeats < kNoMemoryRepeatLimit) {
      ++noMemoryRepeats;
      // Nothing has been advanced yet, so the repeat sends the same address and length again
      // before reading.
      continue;
    }
    if (result != 0) return result;
    // The limit applies to each chunk, not to the whole transfer.
    noMemoryRepeats = 0;
    address += chunk;
    data += chunk;
    remaining -= chunk;
  }
  setAccessing(0);
  return 0;
}

int32_t CVelmorCameraAccess::WriteCameraMem(uint8_t* data, int32_t address, int32_t length) {
  // Address and length go first. The data command that follows carries no count, so the buffer
  // must hold the full length, and the transfer isn't split into chunks.
  const int32_t result = Write(kGroupMemory, 1, {address, length});
  if (result != 0) return result;
  return DoAccessDirect(0, nullptr, 0, nullptr, data, kGroupMemory, 3);
}

int32_t CVelmorCameraAccess::StartDSPTask(int32_t mode) {
  // Repeats only while the answer is busy, 20 ticks apart; other errors return at once.
  return RepeatWhileBusy([&] { return Write(kGroupStatus, 9, {mode}); }, 20);
}

// ---- Group 0 -------------------------------------------------------------------------

int32_t CVelmorCameraAccess::SetCameraConnection(uint8_t on) {
  return Write(kGroupStatus, 0, {on});
}
int32_t CVelmorCameraAccess::GetCameraStatus(SCameraStatus* status) {
  return ReadRecord(kGroupStatus, 1, status);
}
int32_t CVelmorCameraAccess::GetCameraModel(SCameraModel* model) {
  // Read into a local record so that a failed read leaves the kept model as it was. The caller may
  // pass null just to refresh that model.
  SCameraModel read{};
  const int32_t result = ReadRecord(kGroupStatus, 4, &read);
  if (result == 0) {
    m_CameraModel = read;
    if (model != nullptr) *model = read;
  }
  return result;
}
int32_t CVelmorCameraAccess::GetCameraInformation(SCameraInfo* info) {
  return ReadRecord(kGroupStatus, 5, info);
}
int32_t CVelmorCameraAccess::GetFirmVersionDSP(int32_t* version) {
  return ReadWords(kGroupStatus, 6, version, 1);
}
int32_t CVelmorCameraAccess::GetFirmVersionCPU(int32_t* version) {
  return ReadWords(kGroupStatus, 7, version, 1);
}
int32_t CVelmorCameraAccess::GetInternalInformation617(SInternalInfo617* info) {
  // The same code serves both models and only the word count differs, 98 here and 103 for the
  // Z63R, so the caller must choose the method that fits the body.
  return ReadRecord(kGroupStatus, 8, info);
}
int32_t CVelmorCameraAccess::GetInternalInformation638(SInternalInfo638* info) {
  return ReadRecord(kGroupStatus, 8, info);
}

// ---- Group 2 -------------------------------------------------------------------------

int32_t CVelmorCameraAccess::GetImageBufferState(int32_t* state) {
  return ReadWords(kGroupImageBuffer, 0, state, 1);
}
int32_t CVelmorCameraAccess::RequestImageFileInfo(SRequestImageFileParam* param) {
  // Asking again is limited both by count and by time; if either runs out, the last busy answer is
  // returned. The record is read afresh for each attempt, so it must stay valid throughout.
  return RepeatWhileBusy([&] { return WriteRecord(kGroupImageBuffer, 1, param); }, 20,
                         kRequestImageFileAttempts);
}
int32_t CVelmorCameraAccess::GetRAWImageInfo(int32_t value, int32_t* first, int32_t* second) {
  // Both words are always fetched, and either pointer may be null when its value isn't wanted.
  int32_t words[2] = {};
  const int32_t result = ReadWords(kGroupImageBuffer, 2, words, 2, {value});
  if (result == 0) {
    if (first != nullptr) *first = words[0];
    if (second != nullptr) *second = words[1];
  }
  return result;
}
int32_t CVelmorCameraAccess::ClearImageBuffer(int32_t index) {
  return Write(kGroupImageBuffer, 3, {index});
}
int32_t CVelmorCameraAccess::GetMWBAreaInfo(int32_t* x, int32_t* y, int32_t* width,
                                            int32_t* height) {
  int32_t words[4] = {};
  const int32_t result = ReadWords(kGroupImageBuffer, 9, words, 4);
  if (result == 0) {
    // The order of this array ties each answer word to its output; null outputs are skipped.
    int32_t* out[4] = {x, y, width, height};
    for (int i = 0; i < 4; ++i) {
      if (out[i] != nullptr) *out[i] = words[i];
    }
  }
  return result;
}
int32_t CVelmorCameraAccess::MWBExecute(int32_t bufferNumber, int32_t spot, int32_t xGrid,
                                        int32_t yGrid, int32_t* status) {
  // Four words out and one back in a single exchange; status is written only on success.
  return ReadWords(kGroupImageBuffer, 10, status, 1, {bufferNumber, spot, xGrid, yGrid});
}

// ---- Group 4 -------------------------------------------------------------------------

// The first repeat goes out at once, every repeat is followed by a 30-tick wait.
template <typename Attempt>
static int32_t RepeatAtOnceThenEvery30(Attempt attempt) {
  // Busy, busy, done runs like this: the second attempt follows at once, 30 ticks pass, the third
  // succeeds, and 30 more ticks pass before the return. A first attempt that isn't busy returns
  // without any wait.
  bool repeated = false;
  const int32_t result = RepeatWhileBusyPausing(attempt, [&] {
    if (repeated) WaitTicks(30);
    repeated = true;
  });
  if (repeated) WaitTicks(30);  // the last repeat, too, is followed by its wait
  return result;
}

int32_t CVelmorCameraAccess::GetImageFileInfo(SImageFileInfo* info) {
  // The record changes only when an attempt succeeds, so it never holds the contents of a busy
  // answer.
  return RepeatAtOnceThenEvery30([&] { return ReadRecord(kGroupImageFile, 0, info); });
}
int32_t CVelmorCameraAccess::SetProcessResult(int32_t result) {
  return RepeatAtOnceThenEvery30([&] { return Write(kGroupImageFile, 1, {result}); });
}

// ---- Group 16 ------------------------------------------------------------------------

int32_t CVelmorCameraAccess::GetButteryStatus(SButteryInfo* info) {
  return ReadRecord(kGroupAction, 0, info);
}
int32_t CVelmorCameraAccess::CheckButteryStatus(int32_t value, SButteryInfo* info) {
  // Sends one word and reads the two-word record, unlike GetButteryStatus, which sends none.
  return ReadWords(kGroupAction, 1, reinterpret_cast<int32_t*>(info), kWordCount<SButteryInfo>,
                   {value});
}
int32_t CVelmorCameraAccess::SetMeasuringRequest(int32_t request) {
  return Write(kGroupAction, 4, {request});
}
int32_t CVelmorCameraAccess::DoRelease(int32_t mode) { return Write(kGroupAction, 5, {mode}); }
int32_t CVelmorCameraAccess::DoAELockButton() { return Write(kGroupAction, 6, {}); }
int32_t CVelmorCameraAccess::DoGreenButton() { return Write(kGroupAction, 7, {}); }
int32_t CVelmorCameraAccess::CancelAELock() { return Write(kGroupAction, 8, {}); }
int32_t CVelmorCameraAccess::SetMeasuringState(int32_t state) {
  return Write(kGroupAction, 10, {state});
}
int32_t CVelmorCameraAccess::GetMeasuringState(int32_t* state) {
  return ReadWords(kGroupAction, 11, state, 1);
}
int32_t CVelmorCameraAccess::SetRapidReleaseMode(int32_t mode) {
  // Repeats on any failure, not only on busy answers: 1 tick after each failed attempt.
  int32_t result = 0;
  // The wait also follows the last failure, so a command that never succeeds costs 102 waits
  // before its last answer is returned. Every attempt takes the lock anew.
  for (int attempt = 0; attempt < kRapidReleaseAttempts; ++attempt) {
    result = Write(kGroupAction, 12, {mode});
    if (result == 0) break;
    WaitTicks(1);
  }
  return result;
}
int32_t CVelmorCameraAccess::SetBulbReleaseMode(int32_t mode) {
  return Write(kGroupAction, 13, {mode});
}
// The word sent is always 1; the caller has no choice of mode.
int32_t CVelmorCameraAccess::DoDustRemove() { return Write(kGroupAction, 17, {1}); }
int32_t CVelmorCameraAccess::DoSelfTimerLight(int32_t state) {
  return Write(kGroupAction, 18, {state});
}

// ---- Groups 20, 22, 26 ---------------------------------------------------------------

int32_t CVelmorCameraAccess::GetAFInformation(int32_t* first, int32_t* second) {
  // Same pattern as GetRAWImageInfo: outputs change only on success, and null ones are skipped.
  int32_t words[2] = {};
  const int32_t result = ReadWords(kGroupAF, 0, words, 2);
  if (result == 0) {
    if (first != nullptr) *first = words[0];
    if (second != nullptr) *second = words[1];
  }
  return result;
}
int32_t CVelmorCameraAccess::GetAEInformation(SAEInfo* info) {
  return ReadRecord(kGroupAE, 0, info);
}
int32_t CVelmorCameraAccess::GetLensInformation(SLensInfo* info) {
  return ReadRecord(kGroupLens, 0, info);
}
int32_t CVelmorCameraAccess::GetFlashInformation(SFlashInfo* info) {
  return ReadRecord(kGroupLens, 1, info);
}

// ---- Group 24 ------------------------------------------------------------------------

int32_t CVelmorCameraAccess::GetModeSettingInformation617(SModeSettingInfo617* info) {
  // The capture settings have a different code for each model, 100 here and 0 for the Z63R,
  // besides the different lengths.
  return ReadRecord(kGroupCapture, 100, info);
}
int32_t CVelmorCameraAccess::GetModeSettingInformation638(SModeSettingInfo638* info) {
  return ReadRecord(kGroupCapture, 0, info);
}
int32_t CVelmorCameraAccess::SetExposureMode(int32_t first, int32_t mode) {
  return Write(kGroupCapture, 1, {first, mode});
}
int32_t CVelmorCameraAccess::SetFlashMode(int32_t mode) { return Write(kGroupCapture, 4, {mode}); }
int32_t CVelmorCameraAccess::SetAFArea(int32_t area) { return Write(kGroupCapture, 7, {area}); }
int32_t CVelmorCameraAccess::SetReleaseMode(int32_t mode) {
  return Write(kGroupCapture, 8, {mode});
}
int32_t CVelmorCameraAccess::SetSelfMode(int32_t mode) { return Write(kGroupCapture, 9, {mode}); }
int32_t CVelmorCameraAccess::SetRemoteControlMode(int32_t mode) {
  return Write(kGroupCapture, 10, {mode});
}
int32_t CVelmorCameraAccess::SetBracketMode(int32_t mode, int32_t numerator, int32_t denominator,
                                            int32_t count) {
  // All four words go in one command, so mode, step and count change together.
  return Write(kGroupCapture, 11, {mode, numerator, denominator, count});
}
int32_t CVelmorCameraAccess::SetMultiExposureMode(int32_t mode) {
  return Write(kGroupCapture, 12, {mode});
}
int32_t CVelmorCameraAccess::SetMultiExposureCount(int32_t count) {
  return Write(kGroupCapture, 13, {count});
}
int32_t CVelmorCameraAccess::SetExposureBracketComp(int32_t first, int32_t second) {
  return Write(kGroupCapture, 14, {first, second});
}
int32_t CVelmorCameraAccess::SetWhiteBalanceMode(int32_t mode) {
  return Write(kGroupCapture, 16, {mode});
}
int32_t CVelmorCameraAccess::SetWhiteBalanceSlightValue(int32_t target, int32_t GM, int32_t BA) {
  return Write(kGroupCapture, 17, {target, GM, BA});
}
int32_t CVelmorCameraAccess::SetImageFormat(int32_t first, int32_t format) {
  return Write(kGroupCapture, 18, {first, format});
}
int32_t CVelmorCameraAccess::SetImageQuality(int32_t first, int32_t quality) {
  return Write(kGroupCapture, 19, {first, quality});
}
int32_t CVelmorCameraAccess::SetImageSize(int32_t first, int32_t size) {
  return Write(kGroupCapture, 20, {first, size});
}
int32_t CVelmorCameraAccess::SetISOValue(int32_t iso, int32_t lowerLimit, int32_t upperLimit) {
  return Write(kGroupCapture, 21, {iso, lowerLimit, upperLimit});
}
int32_t CVelmorCameraAccess::SetShutterSpeed(int32_t numerator, int32_t denominator) {
  // 30 ticks after every attempt, the first and the last included.
  return RepeatWhileBusy(
      [&] {
        // The wait sits inside the attempt and the helper adds none, so one busy answer followed
        // by success gives two waits, 60 ticks or about a second. Even a first success costs half
        // a second.
        const int32_t result = Write(kGroupCapture, 22, {numerator, denominator});
        WaitTicks(30);
        return result;
      },
      0);
}
int32_t CVelmorCameraAccess::SetApertureValue(int32_t numerator, int32_t denominator,
                                              int32_t option) {
  return RepeatWhileBusy(
      [&] {
        // Paced like SetShutterSpeed, with a third word for the option.
        const int32_t result = Write(kGroupCapture, 23, {numerator, denominator, option});
        WaitTicks(30);
        return result;
      },
      0);
}
int32_t CVelmorCameraAccess::SetExposureCompensation(int32_t numerator, int32_t denominator) {
  return Write(kGroupCapture, 24, {numerator, denominator});
}
int32_t CVelmorCameraAccess::SetflushLightQuantity(int32_t numerator, int32_t denominator) {
  return Write(kGroupCapture, 26, {numerator, denominator});
}
int32_t CVelmorCameraAccess::SetFinishMode(int32_t mode) {
  return Write(kGroupCapture, 27, {mode});
}
int32_t CVelmorCameraAccess::SetDriveMode(int32_t mode) { return Write(kGroupCapture, 28, {mode}); }
int32_t CVelmorCameraAccess::SetExtendBlacketMode(int32_t mode) {
  return Write(kGroupCapture, 29, {mode});
}
int32_t CVelmorCameraAccess::SetExtendBlacketWidth(int32_t mode, int32_t width) {
  return Write(kGroupCapture, 30, {mode, width});
}
int32_t CVelmorCameraAccess::SetRawType(int32_t first, int32_t type) {
  return Write(kGroupCapture, 31, {first, type});
}
int32_t CVelmorCameraAccess::SetSaturation(int32_t target, int32_t value) {
  return Write(kGroupCapture, 32, {target, value});
}
int32_t CVelmorCameraAccess::SetSharpness(int32_t target, int32_t value) {
  return Write(kGroupCapture, 33, {target, value});
}
int32_t CVelmorCameraAccess::SetContrast(int32_t target, int32_t value) {
  return Write(kGroupCapture, 34, {target, value});
}
int32_t CVelmorCameraAccess::SetColorTemp(int32_t mode, int32_t temperature) {
  return Write(kGroupCapture, 36, {mode, temperature});
}
int32_t CVelmorCameraAccess::SetHueAndTuneColors(int32_t target, int32_t value) {
  return Write(kGroupCapture, 37, {target, value});
}
int32_t CVelmorCameraAccess::SetAdvancedSharpness(int32_t target, int32_t value) {
  return Write(kGroupCapture, 38, {target, value});
}
int32_t CVelmorCameraAccess::SetDynamicRangeExpansion(int32_t value) {
  return Write(kGroupCapture, 39, {value});
}
// Another name for the same command, so both send code 39.
int32_t CVelmorCameraAccess::SetDRange(int32_t value) { return SetDynamicRangeExpansion(value); }
int32_t CVelmorCameraAccess::SetUserModeSetting617(int32_t* words) {
  // Reads 29 words from the caller, one more than GetUserModeSetting617 returns, so a buffer sized
  // for the getter is too short here.
  return Command(kGroupCapture, 50, 29, words, 0, nullptr);
}
int32_t CVelmorCameraAccess::SetUserModeSetting638(int32_t* words) {
  // Takes 31 words, against the 30 that its getter returns.
  return Command(kGroupCapture, 50, 31, words, 0, nullptr);
}
int32_t CVelmorCameraAccess::GetUserModeSetting617(int32_t* settings) {
  // Sends the single word 1 and fills 28 words; the array's size can't be checked here.
  return ReadWords(kGroupCapture, 51, settings, 28, {1});
}
int32_t CVelmorCameraAccess::GetUserModeSetting638(int32_t* settings) {
  return ReadWords(kGroupCapture, 51, settings, 30, {1});
}

// ---- Group 32 ------------------------------------------------------------------------

int32_t CVelmorCameraAccess::SetUserDataDistributionFlag(int32_t flag) {
  return Write(kGroupMenu, 0, {flag});
}
int32_t CVelmorCameraAccess::SetAllMenuData(SAllMenuData* data) {
  return WriteRecord(kGroupMenu, 2, data);
}
int32_t CVelmorCameraAccess::GetAllMenuData(SAllMenuData* data) {
  return ReadRecord(kGroupMenu, 3, data);
}
int32_t CVelmorCameraAccess::SetDateTime(SDateTime* dateTime) {
  return WriteRecord(kGroupMenu, 5, dateTime);
}
int32_t CVelmorCameraAccess::GetDateTime(SDateTime* dateTime) {
  return ReadRecord(kGroupMenu, 6, dateTime);
}
int32_t CVelmorCameraAccess::ResetMenuData(int32_t first, int32_t second) {
  return Write(kGroupMenu, 7, {first, second});
}
int32_t CVelmorCameraAccess::SetMenuData(int32_t item, int32_t value) {
  // Waits out a busy camera, which SetUSBID doesn't do although it sends the same code.
  return RepeatWhileBusy([&] { return Write(kGroupMenu, 8, {item, value}); }, 20);
}
int32_t CVelmorCameraAccess::GetMenuData(int32_t item, int32_t* value) {
  return ReadWords(kGroupMenu, 9, value, 1, {item});
}
int32_t CVelmorCameraAccess::SetUSBID(int32_t number) {
  // An ordinary menu write to the item of the body's model, so the model must be known first. A
  // busy answer goes straight back to the caller.
  return Write(kGroupMenu, 8, {BodyNumberItem(), number});
}
int32_t CVelmorCameraAccess::GetUSBID(int32_t* number) {
  return ReadWords(kGroupMenu, 9, number, 1, {BodyNumberItem()});
}
int32_t CVelmorCameraAccess::GetLanguageFlag(int32_t item, int32_t* value) {
  // This overload reads any menu item by number with code 9; the one-argument GetLanguageFlag
  // generated below uses its own code, 21.
  return GetMenuData(item, value);
}
int32_t CVelmorCameraAccess::ResetCustomFunction(int32_t number) {
  return Write(kGroupMenu, 9, {number});
}
int32_t CVelmorCameraAccess::SetCustomFunctionData617(SCustomFunctionData617* data) {
  // Both models use code 10 and are told apart by length, 40 words here and 44 for the Z63R.
  return WriteRecord(kGroupMenu, 10, data);
}
int32_t CVelmorCameraAccess::SetCustomFunctionData638(SCustomFunctionData638* data) {
  return WriteRecord(kGroupMenu, 10, data);
}
int32_t CVelmorCameraAccess::GetCustomFunctionData617(int32_t* words) {
  // The caller's array must hold 40 words; it is filled only by the attempt that succeeds.
  return RepeatWhileBusy(
      [&] { return ReadWords(kGroupMenu, 11, words, kWordCount<SCustomFunctionData617>); }, 20);
}
int32_t CVelmorCameraAccess::GetCustomFunctionData638(int32_t* words) {
  return RepeatWhileBusy(
      [&] { return ReadWords(kGroupMenu, 11, words, kWordCount<SCustomFunctionData638>); }, 20);
}
int32_t CVelmorCameraAccess::SetFileName(char c1, char c2, char c3, char c4) {
  // Each character travels sign-extended, as a signed char.
  auto word = [](char c) { return static_cast<int32_t>(static_cast<signed char>(c)); };
  return Write(kGroupMenu, 12, {word(c1), word(c2), word(c3), word(c4)});
}
int32_t CVelmorCameraAccess::GetFileName(char* c1, char* c2, char* c3, char* c4) {
  int32_t words[4] = {};
  const int32_t result = ReadWords(kGroupMenu, 13, words, 4);
  if (result == 0) {
    char* out[4] = {c1, c2, c3, c4};
    for (int i = 0; i < 4; ++i) {
      // Only the low eight bits count, so the word -23 gives back the byte 0xE9 that SetFileName
      // sent.
      if (out[i] != nullptr) *out[i] = static_cast<char>(words[i] & 0xFF);
    }
  }
  return result;
}

// One-word set-up items: the setter writes the value with an even code, the getter reads
// it with the next code.
#define VELMOR_SETUP_ITEM(Name, setCode)                                   \
  int32_t CVelmorCameraAccess::Set##Name(int32_t value) {                  \
    return Write(kGroupMenu, setCode, {value});                            \
  }                                                                        \
  int32_t CVelmorCameraAccess::Get##Name(int32_t* value) {                 \
    return ReadWords(kGroupMenu, (setCode) + 1, value, 1);                 \
  }

// SetDateTimeFlag sends code 18 and GetDateTimeFlag reads with 19. Each entry thus uses two codes,
// and a new one must find both unused in this group.
VELMOR_SETUP_ITEM(DateTimeFlag, 18)
VELMOR_SETUP_ITEM(LanguageFlag, 20)
VELMOR_SETUP_ITEM(DateStyle, 24)
VELMOR_SETUP_ITEM(TimeStyle, 26)
VELMOR_SETUP_ITEM(WorldTimeState, 28)
VELMOR_SETUP_ITEM(HomeTown, 30)
VELMOR_SETUP_ITEM(TargetLocation, 32)
VELMOR_SETUP_ITEM(SummerTimeStateForHomeTown, 34)
VELMOR_SETUP_ITEM(SummerTimeStateForTargetLocation, 36)
VELMOR_SETUP_ITEM(Language, 38)
VELMOR_SETUP_ITEM(VideoOutput, 40)
VELMOR_SETUP_ITEM(LCDBrightness, 42)
VELMOR_SETUP_ITEM(QuickViewTime, 56)
VELMOR_SETUP_ITEM(AutoPowerOffTime, 58)
VELMOR_SETUP_ITEM(ElectronicSound, 60)
VELMOR_SETUP_ITEM(FileNumberReset, 62)
VELMOR_SETUP_ITEM(SlideShowInterval, 64)
VELMOR_SETUP_ITEM(CustomFunctionNumber, 78)
#undef VELMOR_SETUP_ITEM

int32_t CVelmorCameraAccess::GetSaturation(int32_t* value) {
  // A getter alone: the matching setter, SetSaturation, is a capture command in group 24 and takes
  // a target as well.
  return ReadWords(kGroupMenu, 51, value, 1);
}
int32_t CVelmorCameraAccess::GetSharpness(int32_t* value) {
  return ReadWords(kGroupMenu, 53, value, 1);
}
int32_t CVelmorCameraAccess::GetContrast(int32_t* value) {
  return ReadWords(kGroupMenu, 55, value, 1);
}

// Custom-function items: the setter writes (first, value) with an even code, the getter
// writes first and reads the value with the next code.
#define VELMOR_CUSTOM_ITEM(Name, setCode)                                  \
  int32_t CVelmorCameraAccess::Set##Name(int32_t first, int32_t value) {   \
    return Write(kGroupMenu, setCode, {first, value});                     \
  }                                                                        \
  int32_t CVelmorCameraAccess::Get##Name(int32_t first, int32_t* value) {  \
    return ReadWords(kGroupMenu, (setCode) + 1, value, 1, {first});        \
  }

// SetProgramLine sends {first, value} with code 80; GetProgramLine sends {first} with code 81 and
// reads one word. Each entry again takes two codes, up to 122 and 123 for the last.
VELMOR_CUSTOM_ITEM(ProgramLine, 80)
VELMOR_CUSTOM_ITEM(ExposureStep, 82)
VELMOR_CUSTOM_ITEM(NoiseReductionState, 84)
VELMOR_CUSTOM_ITEM(ISOAutoCorrectionState, 86)
VELMOR_CUSTOM_ITEM(SizeOfS, 88)
VELMOR_CUSTOM_ITEM(HyperProgramState, 90)
VELMOR_CUSTOM_ITEM(IFButtonAtManual, 92)
VELMOR_CUSTOM_ITEM(DistanceExposureRelationState, 94)
VELMOR_CUSTOM_ITEM(AFStateAtHalfPosition, 96)
VELMOR_CUSTOM_ITEM(AutoBracketComp, 98)
VELMOR_CUSTOM_ITEM(ReleaseStateWithoutCF, 100)
VELMOR_CUSTOM_ITEM(ReleaseStateAtApertureM, 102)
VELMOR_CUSTOM_ITEM(ReleaseStateAtChargingFlash, 104)
VELMOR_CUSTOM_ITEM(InternalFlashModeOnWireless, 106)
VELMOR_CUSTOM_ITEM(FlashModeByOKButton, 108)
VELMOR_CUSTOM_ITEM(MeasuringTimerTime, 110)
VELMOR_CUSTOM_ITEM(SelfTimerTime, 112)
VELMOR_CUSTOM_ITEM(RemoteReleaseTime, 114)
VELMOR_CUSTOM_ITEM(SuperimposeState, 116)
VELMOR_CUSTOM_ITEM(LCDStateOnVideoOutput, 118)
VELMOR_CUSTOM_ITEM(ColorSpace, 120)
VELMOR_CUSTOM_ITEM(ISORange, 122)
#undef VELMOR_CUSTOM_ITEM
