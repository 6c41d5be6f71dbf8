// A simulated camera body behind the driver stand-in.
//
// A CameraBody is an iokit::Service of class "com_velmor_VelmorBlockCommandsDevice". Its
// user client answers the driver's request blocks (284 bytes: command block, direction,
// timeout, transfer length, parameter data) on structure methods 2, 3 and 4, the scalar
// methods 1 (close), 5 (clear the driver's image buffer) and 6 (transfer memory size), and
// memory of type 10 that holds the data of the last image-data read.
//
// The body speaks the camera command set of both models: status block, capture settings,
// custom functions, USER mode, menu items (the body number included), date and time,
// releases into a 32-slot image buffer and the block-wise transfer of a shot. Every command
// is checked against its word counts; a mismatch ends the command with kStatusBadWordCount.
//
// Tests steer faults (busy answers, a stuck status, error statuses, failing driver calls,
// removal in the middle of a command) and read the command log, whose entries carry a
// sequence number shared by every body of the process.
//
// Thread-safe: every call takes the body's one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IOKitStandIn.h"

namespace camerasim {

constexpr const char* kServiceClassName = "com_velmor_VelmorBlockCommandsDevice";

enum class Model { Z41R, Z63R };
constexpr int32_t kModelNumberZ41R = 52530;
constexpr int32_t kModelNumberZ63R = 52580;

// Status bytes of the status query.
constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusRunning = 1;
constexpr uint8_t kStatusUnknownCommand = 129;
constexpr uint8_t kStatusBusy = 130;
constexpr uint8_t kStatusBadWordCount = 131;
constexpr uint8_t kStatusBufferFull = 132;
constexpr uint8_t kStatusNoImage = 133;
constexpr uint8_t kStatusBadValue = 134;

// FailDriverCall's selector for IOConnectMapMemory.
constexpr uint32_t kMapMemorySelector = 100;

// Where the file being transferred lies in camera memory.
constexpr int32_t kFileMemoryBase = 0x00100000;

// Positions of the mode dial: the nine exposure modes, numbered as the status block reports
// them (curExposureMode), and USER, where the host chooses the exposure mode.
enum class DialPosition : int32_t {
  kGreen = 0,
  kProgram = 1,
  kSensitivityPriority = 2,
  kShutterPriority = 3,
  kAperturePriority = 4,
  kShutterAperturePriority = 5,
  kManual = 6,
  kBulb = 7,
  kXSync = 8,
  kUser = 9,
};
constexpr DialPosition kDialPositions[] = {
    DialPosition::kGreen,          DialPosition::kProgram, DialPosition::kSensitivityPriority,
    DialPosition::kShutterPriority, DialPosition::kAperturePriority, DialPosition::kShutterAperturePriority,
    DialPosition::kManual,         DialPosition::kBulb,    DialPosition::kXSync,
    DialPosition::kUser,
};

// One request the body received.
struct LoggedRequest {
  enum class Kind {
    kParamWrite,    // words: the parameter words
    kExecute,       // group, code, words: the parameter words the command consumed
    kDataRead,      // an execute with a data phase; dataLength: bytes asked for
    kStatusQuery,   // status: the byte answered
    kResultRead,    // dataLength: bytes asked for
    kAllowRemoval,
    kClose,
    kClearDriverImageBuffer,
    kMemorySize,
  };
  uint64_t sequence = 0;  // one counter for every body of the process
  uint32_t tick = 0;      // TickCount when the request arrived
  Kind kind = Kind::kExecute;
  uint32_t selector = 0;
  uint8_t group = 0;
  uint8_t code = 0;
  std::vector<int32_t> words;
  uint32_t dataLength = 0;
  uint8_t status = 0;
};

// Shot formats (the imageFormat setting) and the request formats of a transfer.
struct ShotInfo {
  int32_t imageFormat = 0;  // 0 JPEG, 1 raw, 2 raw and JPEG
  int32_t rawFileType = 0;  // 0 VRW, 1 DNG
  int32_t serial = 0;       // 1 for the body's first shot
  int32_t bulbIndex = 0;    // 1 for the body's first bulb exposure; 0: not a bulb shot
  uint32_t bulbTicks = 0;   // how long the shutter of a bulb shot was open
};

class CameraBody : public iokit::Service, public std::enable_shared_from_this<CameraBody> {
 public:
  CameraBody(Model model, int32_t bodyNumber);
  ~CameraBody() override;

  // Publishes the body in the registry; returns its service handle.
  io_service_t Publish();
  // Terminates the service (may be called from any thread, also from inside a call).
  void Remove();
  io_service_t ServiceHandle() const;

  kern_return_t Open(uint32_t type, std::shared_ptr<iokit::UserClient>* client) override;

  // ---- State a test may read or preset ----
  Model model() const;
  int32_t ModelNumber() const;
  int32_t BodyNumber() const;
  uint32_t ImageBufferFlags() const;
  uint32_t EffectiveImageBuffers() const;
  // The status block as GetInternalInformation answers it (98 or 103 words).
  std::vector<int32_t> InternalInformation() const;
  std::vector<ShotInfo> Shots() const;  // slot order, only occupied slots
  // Puts a shot of the current image format into the lowest free slot; false when full.
  bool AddShot();
  // Usable slots: the lowest `count` of 32 (default 8).
  void SetBufferCapacity(int count);
  // Bytes of one transfer block (default 65536).
  void SetTransferBlockSize(uint32_t bytes);
  // Value answered by scalar method 6 (default 655360).
  void SetDriverMemorySize(uint32_t bytes);
  // Status queries that answer "running" before each command ends (default 0).
  void SetRunningQueries(int count);
  // Shots stored by one release in continuous mode (default 3).
  void SetBurstLength(int count);
  // The white-balance measuring grid the body reports (default 9 x 6 cells, areas of 3 x 2).
  void SetMwbGrid(int32_t cellsAcross, int32_t cellsDown, int32_t areaWidth, int32_t areaHeight);
  // While set, every white-balance measurement answers 0 (failed); otherwise it answers 1
  // for a shot the buffer holds, measured whole or at an area of the grid.
  void SetMwbFailure(bool fails);
  // The file a raw request (format 0 or 1) of every shot taken in a raw format delivers,
  // byte for byte, through the usual block-wise transfer; replaces the generated stand-in
  // for the shots in the buffer and those to come. Empty bytes restore the stand-in.
  // SetRawFile reads the file whole; false (and nothing changed) when it cannot be read
  // or is empty.
  void SetRawFileBytes(std::vector<uint8_t> bytes);
  bool SetRawFile(const std::string& path);
  // Word `index` (0 USB, 1 debug, 2 DSP, 3 CPU, 4 DSP sub-state) of the status block's
  // camera status, as the status block reports it (DSP bit 3: noise reduction runs).
  void SetCameraStatusWord(int index, int32_t value);
  // Presets word `index` of the status block as GetInternalInformation answers it (the
  // words of the model's status record, in order), so that the next poll reads `value`
  // there. The image-buffer flags (word 5) follow the shots and cannot be preset; false
  // for them and for an index beyond the block.
  bool SetInternalInformationWord(int index, int32_t value);
  // Turns the mode dial, as the photographer does (a body starts at kGreen). The next status
  // block reports the position: userMode 1 at USER, else 0; curExposureMode the dial's
  // exposure mode (at USER the one the host chose there last, programme at first) with its
  // detail mode; and the metering of that mode. The host's exposure-mode command is taken in
  // any position and changes the reported mode until the dial turns again.
  void TurnModeDial(DialPosition position);
  DialPosition ModeDial() const;
  // The self-timer lamp as the last lamp command left it (1 lit, 0 dark).
  int32_t SelfTimerLight() const;
  // The bytes a transfer of the shot in `slot` delivers for a request format and size.
  std::vector<uint8_t> FileBytes(int slot, int32_t requestFormat, int32_t requestSize) const;
  // The files transfers were asked for (shots, previews and thumbnails), whole, in the
  // order of the requests, kept after the shots are cleared: the latest 256.
  std::vector<std::vector<uint8_t>> RequestedFiles() const;
  // Menu item value (0 when never set).
  int32_t MenuItem(int32_t item) const;
  bool Connected() const;      // last SetCameraConnection
  bool RemovalAllowed() const;  // an allow-removal request arrived
  bool Closed() const;          // scalar method 1 arrived
  int OpenCount() const;        // connections opened so far
  int ClosedConnections() const;  // connections ended with IOServiceClose

  // ---- Faults ----
  // The next `count` executes of (group, code) end with status 130 and change nothing.
  void SetBusyAnswers(uint8_t group, uint8_t code, int count);
  // Every status query answers 1 (running) while set.
  void SetStuckRunning(bool stuck);
  // The next `count` executes of (group, code) end with `status` (129 to 255); count < 0: always.
  void SetErrorStatus(uint8_t group, uint8_t code, uint8_t status, int count);
  // The next `count` calls of the structure or scalar method `selector` fail with `result`;
  // subOpcode 0 matches any request, else only requests with that command byte 1.
  void FailDriverCall(uint32_t selector, uint8_t subOpcode, kern_return_t result, int count);
  // The next `count` GetImageFileInfo commands after the next `after` ones end with
  // kStatusNoImage (after 1: the first block is delivered, the query after it fails).
  void FailFileInfo(int count, int after = 0);
  // While set, GetImageFileInfo of a transfer under way reports neither a block nor the end
  // (transfer state 1: not ready), as a body that stops delivering does.
  void SetTransferStalled(bool stalled);
  // The next `count` copies out of the mapped memory report 0 bytes copied.
  void SetZeroMappedCopies(int count);
  // The execute of (group, code) terminates the service from inside the call, once.
  void RemoveDuringCommand(uint8_t group, uint8_t code);

  // ---- Command log ----
  std::vector<LoggedRequest> Log() const;
  void ClearLog();
  // The execute entries only, in order.
  std::vector<LoggedRequest> Executes() const;

  // The body's state, private to its implementation.
  struct State;

 private:
  friend class BodyClient;
  std::unique_ptr<State> state_;
};

// Builds a shared body; Publish() it to make it visible to IOServiceGetMatchingServices.
std::shared_ptr<CameraBody> MakeBody(Model model, int32_t bodyNumber);

// Builds a 284-byte request block (host-order fields), as the plug-in sends it. For tests.
std::vector<uint8_t> MakeRequest(uint8_t byte0, uint8_t subOpcode, uint8_t group, uint8_t code,
                                 uint16_t lengthField, uint32_t direction,
                                 uint32_t transferLength, const std::vector<int32_t>& words);

}  // namespace camerasim
