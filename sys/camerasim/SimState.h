// The state of a simulated body and its command set, shared by the body's user client
// (CameraBody.cpp) and the command handlers (SimCommands.cpp). Not for use elsewhere.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <deque>
#include <vector>

#include "CameraSim.h"
#include "CarbonStandIn.h"
#include "SimJpeg.h"

namespace camerasim {

// Word numbers of SModeSettingInfo.
enum ModeWord {
  kUserMode = 0, kStroboMode = 1, kFlashCompNume = 2, kFlashCompDeno = 3, kShutterNume = 4, kShutterDeno = 5,
  kApertureNume = 6, kApertureDeno = 7, kExpCompNume = 8, kExpCompDeno = 9,
  kBracketMode = 10, kBracketNume = 11, kBracketDeno = 12, kBracketCount = 13, kDriveMode = 14,
  kExpansionMode = 15, kExpansionWidth = 16, kIso = 17, kIsoLow = 18, kIsoHigh = 19,
  kWhiteBalance = 20, kWbGM = 21, kWbBA = 22, kImageFormat = 23, kImageSize = 24,
  kJpegPicture = 25, kRawFileType = 26, kImageFinish = 27, kSaturation = 28, kSharpness = 29,
  kContrast = 30, kColorSpace = 31, kExposureStep = 32, kIsoStep = 33, kUsbId = 35, kDetailsExposureMode = 36,
  kAfSettingArea = 41, kDecisionStroboMode = 43, kDecisionDriveMode = 44, kCurExposureMode = 49,
  kCustomFunctionEnabled = 50, kColorTempStep = 52, kColorTemp = 53, kHue = 54, kAdvancedSharpness = 55, kDynamicRange = 57,
};
// Word numbers of SAEInfo.
enum AeWord {
  kAeCalcShutterNume = 0, kAeCalcShutterDeno = 1, kAeCalcApertureNume = 2, kAeCalcApertureDeno = 3,
  kAeExpCompNume = 4, kAeExpCompDeno = 5, kAeBracketNume = 6, kAeBracketDeno = 7, kAeCalcIso = 10,
  kAeCalcProgramMode = 11, kAeOtherInfo = 12, kAeOpenApertureNume = 14, kAeOpenApertureDeno = 15,
  kAeMinApertureNume = 16, kAeMinApertureDeno = 17, kAeMeterNume = 20, kAeMeterDeno = 21,
};

struct Shot {
  bool used = false;
  ShotInfo info;
};

struct Fault {
  int count = 0;  // < 0: for ever
  uint8_t status = 0;
  int skip = 0;   // executes that pass before the fault strikes
  bool Take() {
    if (count == 0) return false;
    if (skip > 0) {
      --skip;
      return false;
    }
    if (count > 0) --count;
    return true;
  }
};

struct DriverFault {
  uint32_t selector;
  uint8_t sub;
  kern_return_t result;
  int count;
};

// The next number of the command log, shared by every body of the process.
uint64_t NextSequence();

// The command set: word counts per model (-1: the model does not know the command).
struct CommandDef {
  int w617, w638, r617, r638;
  uint8_t (*run)(CameraBody::State&, uint8_t code, const std::vector<int32_t>& p,
                 std::vector<int32_t>& out);
};

struct CameraBody::State {
  mutable std::mutex mutex;  // guards every member below
  Model model;
  io_service_t handle = 0;
  bool removed = false;
  bool connected = false;
  bool allowRemoval = false;
  bool closed = false;
  int openCount = 0;
  int closedConnections = 0;

  // Status block.
  std::array<int32_t, 5> cameraStatus{};
  uint32_t effective = 0xFF;
  std::vector<int32_t> mode;  // 54 or 59 words
  std::array<int32_t, 22> ae{};
  int32_t afCalcSelArea = 0;
  int32_t afFocusArea = 0;
  std::array<int32_t, 2> battery{3, 200};
  std::array<int32_t, 8> lens{1, 0, 0, 5, 50, 3, 1, 45};
  std::array<int32_t, 3> flash{0, 0, 0};
  // The mode dial, and the exposure mode of its USER position (chosen by the host there).
  DialPosition dial = DialPosition::kGreen;
  int32_t userExposureMode = 1;

  // Settings.
  std::vector<int32_t> customFunctions;  // 40 or 44
  std::vector<int32_t> userMode;         // 28 or 30
  std::map<int32_t, int32_t> menuItems;
  std::array<int32_t, 19> allMenu{};
  std::array<int32_t, 46> cameraInfo{};
  std::array<int32_t, 6> dateTime{2026, 1, 1, 0, 0, 0};
  std::array<int32_t, 4> fileName{'F', 'O', 'T', 'Q'};  // the default prefix
  std::map<int, int32_t> setupItems;                       // by setter code
  std::map<std::pair<int, int32_t>, int32_t> cfItems;      // by setter code and first word
  std::map<int, int32_t> otherCaptureSettings;             // group 24 settings without a word
  int32_t measuringState = 0;
  int32_t dspMode = 0;
  int32_t selfTimerLight = 0;

  // Release and image buffer.
  std::array<Shot, 32> shots{};
  int32_t serial = 0;
  bool bulbOpen = false;
  bool bulbExposed = false;
  uint32_t bulbOpenedTick = 0;  // TickCount when the shutter opened
  int32_t bulbShots = 0;        // bulb exposures stored so far
  bool rapid = false;
  int burstLength = 3;
  // The white-balance measuring grid: cells across, cells down, area width, area height.
  int32_t mwbGrid[4] = {9, 6, 3, 2};
  bool mwbFails = false;  // every measurement answers 0
  // The raw file every raw request of a raw shot delivers; empty: the generated stand-in.
  std::vector<uint8_t> rawFile;

  // Transfer.
  bool transferActive = false;
  int transferSlot = -1;
  std::vector<uint8_t> file;
  // The latest files asked for, oldest first; a body that runs for hours keeps only these.
  static constexpr size_t kKeptRequestedFiles = 256;
  std::deque<std::vector<uint8_t>> requestedFiles;
  size_t fileOffset = 0;
  size_t blockOut = 0;
  uint32_t blockSize = 65536;
  bool readArmed = false;
  int64_t readAddress = 0;
  int64_t readLength = 0;

  // Driver.
  uint32_t driverMemorySize = 655360;
  std::vector<uint8_t> mapped;
  bool mappedOut = false;

  // Protocol state of the command under way.
  std::vector<int32_t> pendingParams;
  bool hasOutcome = false;
  uint8_t outcomeStatus = 0;
  int outcomeRunning = 0;
  uint8_t outcomeGroup = 0, outcomeCode = 0;
  int outcomeReadWords = 0;
  std::vector<int32_t> outcomeResults;
  int runningQueries = 0;

  // Faults.
  std::map<std::pair<int, int>, Fault> busy;
  std::map<std::pair<int, int>, Fault> errors;
  std::vector<DriverFault> driverFaults;
  bool stuckRunning = false;
  bool transferStalled = false;
  int zeroMappedCopies = 0;
  bool removeArmed = false;
  uint8_t removeGroup = 0, removeCode = 0;

  std::vector<LoggedRequest> log;

  explicit State(Model m) : model(m) {
    const bool z41 = m == Model::Z41R;
    mode.assign(z41 ? 54 : 59, 0);
    customFunctions.assign(z41 ? 40 : 44, 0);
    userMode.assign(z41 ? 28 : 30, 0);
    mode[kShutterNume] = 1;
    mode[kShutterDeno] = 125;
    mode[kApertureNume] = 56;
    mode[kApertureDeno] = 10;
    mode[kExpCompDeno] = 1;
    mode[kFlashCompDeno] = 1;
    mode[kBracketDeno] = 1;
    mode[kIso] = 200;
    mode[kIsoLow] = 100;
    mode[kIsoHigh] = 1600;
    mode[kExposureStep] = 1;
    mode[kColorTemp] = 5500;
    ae = {1, 60, 56, 10, 0, 1, 0, 1, 1, 4000, 200, 0, 0, 0, 14, 10, 220, 10, 0, 0, 0, 1};
    cameraInfo[0] = z41 ? kModelNumberZ41R : kModelNumberZ63R;
  }

  bool Z41() const { return model == Model::Z41R; }
  int32_t BodyNumberItem() const { return Z41() ? 171 : 189; }
  int32_t CustomSwitchItem() const { return Z41() ? 176 : 192; }

  void Log(LoggedRequest entry) {
    entry.sequence = NextSequence();
    entry.tick = TickCount();
    log.push_back(std::move(entry));
  }

  std::vector<int32_t> Internal() const {
    std::vector<int32_t> w(cameraStatus.begin(), cameraStatus.end());
    w.push_back(static_cast<int32_t>(ImageFlags()));
    w.push_back(static_cast<int32_t>(effective));
    w.insert(w.end(), mode.begin(), mode.end());
    w.insert(w.end(), ae.begin(), ae.end());
    w.push_back(afCalcSelArea);
    w.push_back(afFocusArea);
    w.insert(w.end(), battery.begin(), battery.end());
    w.insert(w.end(), lens.begin(), lens.end());
    w.insert(w.end(), flash.begin(), flash.end());
    return w;
  }

  uint32_t ImageFlags() const {
    uint32_t f = 0;
    for (int i = 0; i < 32; ++i) {
      if (shots[i].used) f |= 1u << i;
    }
    return f;
  }

  bool StoreShot() { return StoreShotInSlot() >= 0; }
  // The slot the shot went to, or -1 when the buffer is full.
  int StoreShotInSlot() {
    for (int i = 0; i < 32; ++i) {
      if ((effective & (1u << i)) == 0 || shots[i].used) continue;
      shots[i] = Shot{};
      shots[i].used = true;
      shots[i].info.imageFormat = mode[kImageFormat];
      shots[i].info.rawFileType = mode[kRawFileType];
      shots[i].info.serial = ++serial;
      return i;
    }
    return -1;
  }

  void ClearSlot(int slot) {
    shots[slot] = Shot{};
    if (transferSlot == slot) {
      transferActive = false;
      transferSlot = -1;
      file.clear();
      readArmed = false;
    }
  }

  // The bytes of one file of a shot; empty when the shot has no such file.
  std::vector<uint8_t> Bytes(int slot, int32_t format, int32_t size) const {
    if (slot < 0 || slot > 31 || !shots[slot].used) return {};
    const ShotInfo& s = shots[slot].info;
    const uint32_t seed = static_cast<uint32_t>(s.serial);
    if (format == 4 && size == 4) return EncodeTestJpeg(160, 120, 75, seed);
    if (format == 0 || format == 1) {
      if (s.imageFormat != 1 && s.imageFormat != 2) return {};
      if (!rawFile.empty()) return rawFile;
      const size_t length = 150000 + static_cast<size_t>(s.serial) * 7;
      std::vector<uint8_t> raw(length);
      for (size_t i = 0; i < length; ++i) {
        raw[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
      }
      std::memcpy(raw.data(), format == 0 ? "VRW0" : "DNG0", 4);
      return raw;
    }
    if (format >= 2 && format <= 5) {
      static constexpr int kSizes[5][2] = {{640, 480}, {480, 360}, {320, 240}, {240, 180},
                                           {160, 120}};
      const int k = (size >= 0 && size <= 4) ? size : 0;
      // A bulb exposure is developed to a JPEG whatever format it was taken in.
      if (s.bulbIndex > 0) {
        return EncodeNightSkyJpeg(kSizes[k][0], kSizes[k][1], 60 + format * 8, s.bulbIndex, s.bulbTicks);
      }
      if (s.imageFormat != 0 && s.imageFormat != 2) return {};
      return EncodeTestJpeg(kSizes[k][0], kSizes[k][1], 60 + format * 8, seed);
    }
    return {};
  }
};

// The detail exposure mode the body reports with an exposure mode: which of shutter and
// aperture the photographer sets in it.
int32_t DetailsExposureModeOf(int32_t exposureMode);
// Turns the mode dial: the USER flag, the exposure mode and its detail mode, then Meter.
void TurnModeDial(CameraBody::State& s, DialPosition position);
// Recalculates the metering words of the status block (calculated shutter, aperture and
// ISO, programme mode, blink and fixed bits, the meter's deviation) from the exposure mode
// and the capture settings; an exposure mode outside 0 to 8 leaves them as they are.
void Meter(CameraBody::State& s);

// The command (group, code): false when no model knows it.
bool FindCommand(uint8_t group, uint8_t code, CommandDef* def);

}  // namespace camerasim
