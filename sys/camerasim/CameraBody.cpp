#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "CameraSim.h"
#include "CarbonStandIn.h"
#include "SimJpeg.h"

namespace camerasim {
namespace {

constexpr size_t kRequestSize = 284;
constexpr uint32_t kTimeout = 15000;
constexpr uint8_t kVendorCommand = 0xF0;
constexpr uint8_t kAllowRemovalCommand = 0x1E;
constexpr uint8_t kParamWrite = 0x4F;
constexpr uint8_t kExecute = 0x24;
constexpr uint8_t kStatusQuery = 0x26;
constexpr uint8_t kResultRead = 0x49;
constexpr uint32_t kDirectionOut = 1;
constexpr uint32_t kDirectionIn = 2;
constexpr size_t kMaxParamWords = 65;
constexpr uint32_t kMemoryType = 10;
constexpr size_t kReplyHeader = 8;

std::atomic<uint64_t> g_sequence{0};

// Word numbers of SModeSettingInfo.
enum ModeWord {
  kStroboMode = 1, kFlashCompNume = 2, kFlashCompDeno = 3, kShutterNume = 4, kShutterDeno = 5,
  kApertureNume = 6, kApertureDeno = 7, kExpCompNume = 8, kExpCompDeno = 9,
  kBracketMode = 10, kBracketNume = 11, kBracketDeno = 12, kBracketCount = 13, kDriveMode = 14,
  kExpansionMode = 15, kExpansionWidth = 16, kIso = 17, kIsoLow = 18, kIsoHigh = 19,
  kWhiteBalance = 20, kWbGM = 21, kWbBA = 22, kImageFormat = 23, kImageSize = 24,
  kJpegPicture = 25, kRawFileType = 26, kImageFinish = 27, kSaturation = 28, kSharpness = 29,
  kContrast = 30, kColorSpace = 31, kExposureStep = 32, kUsbId = 35, kDetailsExposureMode = 36,
  kAfSettingArea = 41, kDecisionStroboMode = 43, kDecisionDriveMode = 44, kCurExposureMode = 49,
  kColorTemp = 53, kHue = 54, kAdvancedSharpness = 55, kDynamicRange = 57,
};
// Word numbers of SAEInfo.
enum AeWord { kAeExpCompNume = 4, kAeExpCompDeno = 5, kAeBracketNume = 6, kAeBracketDeno = 7 };

uint32_t LoadHost32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StoreHost32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

int32_t LoadBig32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

void StoreBig32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u >> 24);
  p[1] = static_cast<uint8_t>(u >> 16);
  p[2] = static_cast<uint8_t>(u >> 8);
  p[3] = static_cast<uint8_t>(u);
}

// A parsed request block.
struct Request {
  uint8_t byte0 = 0;
  uint8_t sub = 0;
  uint8_t group = 0;
  uint8_t code = 0;
  uint32_t lengthField = 0;
  uint32_t direction = 0;
  uint32_t transferLength = 0;
  const uint8_t* data = nullptr;
};

bool ParseRequest(const void* input, size_t size, Request* r) {
  if (input == nullptr || size != kRequestSize) return false;
  const uint8_t* b = static_cast<const uint8_t*>(input);
  for (int i = 6; i <= 9; ++i) {
    if (b[i] != 0) return false;
  }
  if (LoadHost32(b + 16) != kTimeout) return false;
  r->byte0 = b[0];
  r->sub = b[1];
  r->group = b[2];
  r->code = b[3];
  r->lengthField = uint32_t{b[4]} | (uint32_t{b[5]} << 8);
  r->direction = LoadHost32(b + 12);
  r->transferLength = LoadHost32(b + 20);
  r->data = b + 24;
  return true;
}

struct Shot {
  bool used = false;
  ShotInfo info;
};

struct Fault {
  int count = 0;  // < 0: for ever
  uint8_t status = 0;
  bool Take() {
    if (count == 0) return false;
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

}  // namespace

// The command set: word counts per model (-1: the model does not know the command).
struct CommandDef {
  int w617, w638, r617, r638;
  uint8_t (*run)(CameraBody::State&, uint8_t code, const std::vector<int32_t>& p,
                 std::vector<int32_t>& out);
};

struct CameraBody::State {
  mutable std::mutex mutex;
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

  // Settings.
  std::vector<int32_t> customFunctions;  // 40 or 44
  std::vector<int32_t> userMode;         // 28 or 30
  std::map<int32_t, int32_t> menuItems;
  std::array<int32_t, 19> allMenu{};
  std::array<int32_t, 46> cameraInfo{};
  std::array<int32_t, 6> dateTime{2026, 1, 1, 0, 0, 0};
  std::array<int32_t, 4> fileName{'V', 'L', 'M', 'R'};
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
  bool rapid = false;
  int burstLength = 3;

  // Transfer.
  bool transferActive = false;
  int transferSlot = -1;
  std::vector<uint8_t> file;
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

  void Log(LoggedRequest entry) {
    entry.sequence = ++g_sequence;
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

  bool StoreShot() {
    for (int i = 0; i < 32; ++i) {
      if ((effective & (1u << i)) == 0 || shots[i].used) continue;
      shots[i].used = true;
      shots[i].info.imageFormat = mode[kImageFormat];
      shots[i].info.rawFileType = mode[kRawFileType];
      shots[i].info.serial = ++serial;
      return true;
    }
    return false;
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
      const size_t length = 150000 + static_cast<size_t>(s.serial) * 7;
      std::vector<uint8_t> raw(length);
      for (size_t i = 0; i < length; ++i) {
        raw[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
      }
      std::memcpy(raw.data(), format == 0 ? "VRW0" : "DNG0", 4);
      return raw;
    }
    if (format >= 2 && format <= 5) {
      if (s.imageFormat != 0 && s.imageFormat != 2) return {};
      static constexpr int kSizes[5][2] = {{640, 480}, {480, 360}, {320, 240}, {240, 180},
                                           {160, 120}};
      const int k = (size >= 0 && size <= 4) ? size : 0;
      return EncodeTestJpeg(kSizes[k][0], kSizes[k][1], 60 + format * 8, seed);
    }
    return {};
  }
};

namespace {

using St = CameraBody::State;
using Words = std::vector<int32_t>;

template <size_t N>
void Append(Words& out, const std::array<int32_t, N>& a) {
  out.insert(out.end(), a.begin(), a.end());
}

uint8_t Nothing(St&, uint8_t, const Words&, Words&) { return kStatusDone; }

// ---- Group 0 ----
uint8_t Connection(St& s, uint8_t, const Words& p, Words&) {
  if (p[0] != 0 && p[0] != 1) return kStatusBadValue;
  s.connected = p[0] == 1;
  return kStatusDone;
}
uint8_t Status(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.cameraStatus);
  return kStatusDone;
}
uint8_t ModelInfo(St& s, uint8_t, const Words&, Words& out) {
  out = {s.Z41() ? kModelNumberZ41R : kModelNumberZ63R, 1};
  return kStatusDone;
}
uint8_t CameraInformation(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.cameraInfo);
  return kStatusDone;
}
uint8_t Firmware(St&, uint8_t code, const Words&, Words& out) {
  out = {code == 6 ? 0x0102 : 0x0203};
  return kStatusDone;
}
uint8_t Internal(St& s, uint8_t, const Words&, Words& out) {
  out = s.Internal();
  return kStatusDone;
}
uint8_t DspTask(St& s, uint8_t, const Words& p, Words&) {
  s.dspMode = p[0];
  return kStatusDone;
}

// ---- Group 2 ----
uint8_t BufferState(St& s, uint8_t, const Words&, Words& out) {
  out = {static_cast<int32_t>(s.ImageFlags())};
  return kStatusDone;
}
uint8_t RequestFile(St& s, uint8_t, const Words& p, Words&) {
  std::vector<uint8_t> bytes = s.Bytes(p[0], p[1], p[2]);
  if (bytes.empty()) return kStatusNoImage;
  s.transferActive = true;
  s.transferSlot = p[0];
  s.file = std::move(bytes);
  s.fileOffset = 0;
  s.blockOut = 0;
  s.readArmed = false;
  return kStatusDone;
}
uint8_t RawInfo(St& s, uint8_t, const Words& p, Words& out) {
  if (p[0] < 0 || p[0] > 31 || !s.shots[p[0]].used) return kStatusNoImage;
  out = {s.shots[p[0]].info.rawFileType, s.shots[p[0]].info.imageFormat};
  return kStatusDone;
}
uint8_t ClearBuffer(St& s, uint8_t, const Words& p, Words&) {
  if (p[0] == 254) {
    for (int i = 0; i < 32; ++i) s.ClearSlot(i);
    return kStatusDone;
  }
  if (p[0] < 0 || p[0] > 31) return kStatusBadValue;
  s.ClearSlot(p[0]);
  return kStatusDone;
}
uint8_t MwbArea(St&, uint8_t, const Words&, Words& out) {
  out = {12, 8, 40, 30};
  return kStatusDone;
}
uint8_t MwbExecute(St& s, uint8_t, const Words& p, Words& out) {
  const bool held = p[0] >= 0 && p[0] <= 31 && s.shots[p[0]].used;
  out = {held ? 0 : 1};
  return kStatusDone;
}

// ---- Group 4 ----
uint8_t FileInfo(St& s, uint8_t, const Words&, Words& out) {
  if (!s.transferActive) return kStatusNoImage;
  if (s.fileOffset >= s.file.size()) {
    s.blockOut = 0;
    out = {0, 2, 0, 0};
    return kStatusDone;
  }
  s.blockOut = std::min<size_t>(s.blockSize, s.file.size() - s.fileOffset);
  out = {0, 3, kFileMemoryBase + static_cast<int32_t>(s.fileOffset),
         static_cast<int32_t>(s.blockOut)};
  return kStatusDone;
}
uint8_t ProcessResult(St& s, uint8_t, const Words& p, Words&) {
  if (!s.transferActive) return kStatusNoImage;
  if (p[0] == 0) s.fileOffset += s.blockOut;
  s.blockOut = 0;
  return kStatusDone;
}

// ---- Group 6 ----
uint8_t MemoryAddress(St& s, uint8_t code, const Words& p, Words&) {
  if (code == 1) return kStatusDone;  // memory writes are accepted and dropped
  const int64_t start = int64_t{p[0]} - kFileMemoryBase;
  const int64_t length = p[1];
  s.readArmed = false;
  if (!s.transferActive || start < 0 || length <= 0 ||
      start + length > static_cast<int64_t>(s.file.size())) {
    return kStatusBadValue;
  }
  s.readArmed = true;
  s.readAddress = start;
  s.readLength = length;
  return kStatusDone;
}

// ---- Group 16 ----
uint8_t Battery(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.battery);
  return kStatusDone;
}
uint8_t Release(St& s, uint8_t, const Words& p, Words&) {
  if (p[0] == 1) return kStatusDone;  // autofocus only
  if (p[0] != 2 && p[0] != 3) return kStatusBadValue;
  if (s.bulbOpen) {
    s.bulbExposed = true;
    return kStatusDone;
  }
  if (s.rapid) {
    int stored = 0;
    while (stored < s.burstLength && s.StoreShot()) ++stored;
    return stored > 0 ? kStatusDone : kStatusBufferFull;
  }
  return s.StoreShot() ? kStatusDone : kStatusBufferFull;
}
uint8_t Bulb(St& s, uint8_t, const Words& p, Words&) {
  if (p[0] != 0) {
    s.bulbOpen = true;
    return kStatusDone;
  }
  const bool exposed = s.bulbOpen && s.bulbExposed;
  s.bulbOpen = false;
  s.bulbExposed = false;
  if (exposed && !s.StoreShot()) return kStatusBufferFull;
  return kStatusDone;
}
uint8_t Rapid(St& s, uint8_t, const Words& p, Words&) {
  s.rapid = p[0] != 0;
  return kStatusDone;
}
uint8_t AeLock(St& s, uint8_t code, const Words&, Words&) {
  // Bit 3 of calcOtherExposureInfo shows the AE lock.
  if (code == 6) s.ae[12] |= 8;
  if (code == 8) s.ae[12] &= ~8;
  return kStatusDone;
}
uint8_t MeasuringSet(St& s, uint8_t, const Words& p, Words&) {
  s.measuringState = p[0];
  return kStatusDone;
}
uint8_t MeasuringGet(St& s, uint8_t, const Words&, Words& out) {
  out = {s.measuringState};
  return kStatusDone;
}
uint8_t SelfTimerLight(St& s, uint8_t, const Words& p, Words&) {
  s.selfTimerLight = p[0];
  return kStatusDone;
}

// ---- Groups 20, 22, 26 ----
uint8_t AfInfo(St& s, uint8_t, const Words&, Words& out) {
  out = {s.afCalcSelArea, s.afFocusArea};
  return kStatusDone;
}
uint8_t AeInfo(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.ae);
  return kStatusDone;
}
uint8_t LensInfo(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.lens);
  return kStatusDone;
}
uint8_t FlashInfo(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.flash);
  return kStatusDone;
}

// ---- Group 24 ----
uint8_t ModeSettings(St& s, uint8_t, const Words&, Words& out) {
  out = s.mode;
  return kStatusDone;
}
// Setters whose words land in the capture settings: the word numbers, in argument order,
// that each parameter word sets (-1: the word is not stored).
struct SetterMap {
  uint8_t code;
  std::array<int, 4> words;
};
constexpr SetterMap kSetters[] = {
    {1, {-1, kCurExposureMode, -1, -1}},
    {4, {kStroboMode, -1, -1, -1}},
    {7, {kAfSettingArea, -1, -1, -1}},
    {11, {kBracketMode, kBracketNume, kBracketDeno, kBracketCount}},
    {16, {kWhiteBalance, -1, -1, -1}},
    {17, {-1, kWbGM, kWbBA, -1}},
    {18, {-1, kImageFormat, -1, -1}},
    {19, {-1, kJpegPicture, -1, -1}},
    {20, {-1, kImageSize, -1, -1}},
    {21, {kIso, kIsoLow, kIsoHigh, -1}},
    {22, {kShutterNume, kShutterDeno, -1, -1}},
    {23, {kApertureNume, kApertureDeno, -1, -1}},
    {24, {kExpCompNume, kExpCompDeno, -1, -1}},
    {26, {kFlashCompNume, kFlashCompDeno, -1, -1}},
    {27, {kImageFinish, -1, -1, -1}},
    {28, {kDriveMode, -1, -1, -1}},
    {29, {kExpansionMode, -1, -1, -1}},
    {30, {kExpansionMode, kExpansionWidth, -1, -1}},
    {31, {-1, kRawFileType, -1, -1}},
    {32, {-1, kSaturation, -1, -1}},
    {33, {-1, kSharpness, -1, -1}},
    {34, {-1, kContrast, -1, -1}},
    {36, {-1, kColorTemp, -1, -1}},
    {37, {-1, kHue, -1, -1}},
    {38, {-1, kAdvancedSharpness, -1, -1}},
    {39, {kDynamicRange, -1, -1, -1}},
};
uint8_t CaptureSetter(St& s, uint8_t code, const Words& p, Words&) {
  for (const SetterMap& m : kSetters) {
    if (m.code != code) continue;
    for (size_t i = 0; i < p.size() && i < m.words.size(); ++i) {
      const int w = m.words[i];
      // Words 54 and later exist on a Z63R only; a Z41R keeps them aside.
      if (w >= 0 && static_cast<size_t>(w) < s.mode.size()) {
        s.mode[w] = p[i];
      } else if (w >= 0) {
        s.otherCaptureSettings[code * 8 + static_cast<int>(i)] = p[i];
      }
    }
    switch (code) {
      case 1: s.mode[kDetailsExposureMode] = p[1]; break;
      case 4: s.mode[kDecisionStroboMode] = p[0]; break;
      case 14: s.ae[kAeBracketNume] = p[0]; s.ae[kAeBracketDeno] = p[1]; break;
      case 24: s.ae[kAeExpCompNume] = p[0]; s.ae[kAeExpCompDeno] = p[1]; break;
      case 28: s.mode[kDecisionDriveMode] = p[0]; break;
      default: break;
    }
    return kStatusDone;
  }
  // Release, self-timer, remote-control, multi-exposure and bracket-compensation settings
  // have no word in the capture settings.
  for (size_t i = 0; i < p.size(); ++i) s.otherCaptureSettings[code * 8 + static_cast<int>(i)] = p[i];
  if (code == 14) {
    s.ae[kAeBracketNume] = p[0];
    s.ae[kAeBracketDeno] = p[1];
  }
  return kStatusDone;
}
uint8_t UserModeSet(St& s, uint8_t, const Words& p, Words&) {
  if (p[0] != 1) return kStatusBadValue;
  std::copy(p.begin() + 1, p.end(), s.userMode.begin());
  return kStatusDone;
}
uint8_t UserModeGet(St& s, uint8_t, const Words& p, Words& out) {
  if (p[0] != 1) return kStatusBadValue;
  out = s.userMode;
  return kStatusDone;
}

// ---- Group 32 ----
uint8_t DistributionFlag(St& s, uint8_t, const Words& p, Words&) {
  s.setupItems[0] = p[0];
  return kStatusDone;
}
uint8_t AllMenuSet(St& s, uint8_t, const Words& p, Words&) {
  std::copy(p.begin(), p.end(), s.allMenu.begin());
  return kStatusDone;
}
uint8_t AllMenuGet(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.allMenu);
  return kStatusDone;
}
uint8_t DateTimeSet(St& s, uint8_t, const Words& p, Words&) {
  if (p[1] < 1 || p[1] > 12 || p[2] < 1 || p[2] > 31 || p[3] < 0 || p[3] > 23 || p[4] < 0 ||
      p[4] > 59 || p[5] < 0 || p[5] > 59) {
    return kStatusBadValue;
  }
  std::copy(p.begin(), p.end(), s.dateTime.begin());
  return kStatusDone;
}
uint8_t DateTimeGet(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.dateTime);
  return kStatusDone;
}
uint8_t MenuReset(St& s, uint8_t, const Words&, Words&) {
  s.allMenu.fill(0);
  const int32_t body = s.menuItems[s.BodyNumberItem()];
  s.menuItems.clear();
  s.menuItems[s.BodyNumberItem()] = body;
  return kStatusDone;
}
uint8_t MenuSet(St& s, uint8_t, const Words& p, Words&) {
  s.menuItems[p[0]] = p[1];
  if (p[0] == s.BodyNumberItem()) s.mode[kUsbId] = p[1];
  return kStatusDone;
}
uint8_t MenuGet(St& s, uint8_t, const Words& p, Words& out) {
  auto it = s.menuItems.find(p[0]);
  out = {it == s.menuItems.end() ? 0 : it->second};
  return kStatusDone;
}
uint8_t CustomSet(St& s, uint8_t, const Words& p, Words&) {
  s.customFunctions = p;
  if (s.Z41()) s.mode[kExposureStep] = p[2];
  return kStatusDone;
}
uint8_t CustomGet(St& s, uint8_t, const Words&, Words& out) {
  out = s.customFunctions;
  return kStatusDone;
}
uint8_t FileNameSet(St& s, uint8_t, const Words& p, Words&) {
  std::copy(p.begin(), p.end(), s.fileName.begin());
  return kStatusDone;
}
uint8_t FileNameGet(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.fileName);
  return kStatusDone;
}
// One-word set-up items: the setter code is even, the getter the next odd code. Saturation,
// sharpness and contrast read the capture settings.
uint8_t SetupItem(St& s, uint8_t code, const Words& p, Words& out) {
  if (code == 51 || code == 53 || code == 55) {
    out = {s.mode[code == 51 ? kSaturation : code == 53 ? kSharpness : kContrast]};
    return kStatusDone;
  }
  if (code % 2 == 0) {
    s.setupItems[code] = p[0];
    return kStatusDone;
  }
  auto it = s.setupItems.find(code - 1);
  out = {it == s.setupItems.end() ? 0 : it->second};
  return kStatusDone;
}
// Custom-function items with a leading word.
uint8_t CustomItem(St& s, uint8_t code, const Words& p, Words& out) {
  if (code % 2 == 0) {
    s.cfItems[{code, p[0]}] = p[1];
    if (code == 82) {
      s.mode[kExposureStep] = p[1];
      if (s.Z41()) s.customFunctions[2] = p[1];
    }
    if (code == 120) s.mode[kColorSpace] = p[1];
    return kStatusDone;
  }
  auto it = s.cfItems.find({code - 1, p[0]});
  out = {it == s.cfItems.end() ? 0 : it->second};
  return kStatusDone;
}

struct Entry {
  uint8_t group, code;
  CommandDef def;
};

// Every command both models know, with (W617, W638, R617, R638).
const Entry kCommands[] = {
    {0, 0, {1, 1, 0, 0, Connection}},
    {0, 1, {0, 0, 5, 5, Status}},
    {0, 4, {0, 0, 2, 2, ModelInfo}},
    {0, 5, {0, 0, 46, 46, CameraInformation}},
    {0, 6, {0, 0, 1, 1, Firmware}},
    {0, 7, {0, 0, 1, 1, Firmware}},
    {0, 8, {0, 0, 98, 103, Internal}},
    {0, 9, {1, 1, 0, 0, DspTask}},
    {2, 0, {0, 0, 1, 1, BufferState}},
    {2, 1, {4, 4, 0, 0, RequestFile}},
    {2, 2, {1, 1, 2, 2, RawInfo}},
    {2, 3, {1, 1, 0, 0, ClearBuffer}},
    {2, 9, {0, 0, 4, 4, MwbArea}},
    {2, 10, {4, 4, 1, 1, MwbExecute}},
    {4, 0, {0, 0, 4, 4, FileInfo}},
    {4, 1, {1, 1, 0, 0, ProcessResult}},
    {6, 0, {2, 2, 0, 0, MemoryAddress}},
    {6, 1, {2, 2, 0, 0, MemoryAddress}},
    {6, 3, {0, 0, 0, 0, Nothing}},
    {16, 0, {0, 0, 2, 2, Battery}},
    {16, 1, {1, 1, 2, 2, Battery}},
    {16, 4, {1, 1, 0, 0, Nothing}},
    {16, 5, {1, 1, 0, 0, Release}},
    {16, 6, {0, 0, 0, 0, AeLock}},
    {16, 7, {0, 0, 0, 0, Nothing}},
    {16, 8, {0, 0, 0, 0, AeLock}},
    {16, 10, {1, 1, 0, 0, MeasuringSet}},
    {16, 11, {0, 0, 1, 1, MeasuringGet}},
    {16, 12, {1, 1, 0, 0, Rapid}},
    {16, 13, {1, 1, 0, 0, Bulb}},
    {16, 17, {1, 1, 0, 0, Nothing}},
    {16, 18, {1, 1, 0, 0, SelfTimerLight}},
    {20, 0, {0, 0, 2, 2, AfInfo}},
    {22, 0, {0, 0, 22, 22, AeInfo}},
    {26, 0, {0, 0, 8, 8, LensInfo}},
    {26, 1, {0, 0, 3, 3, FlashInfo}},
    {24, 0, {-1, 0, -1, 59, ModeSettings}},
    {24, 100, {0, -1, 54, -1, ModeSettings}},
    {24, 1, {2, 2, 0, 0, CaptureSetter}},
    {24, 4, {1, 1, 0, 0, CaptureSetter}},
    {24, 7, {1, 1, 0, 0, CaptureSetter}},
    {24, 8, {1, 1, 0, 0, CaptureSetter}},
    {24, 9, {1, 1, 0, 0, CaptureSetter}},
    {24, 10, {1, 1, 0, 0, CaptureSetter}},
    {24, 11, {4, 4, 0, 0, CaptureSetter}},
    {24, 12, {1, 1, 0, 0, CaptureSetter}},
    {24, 13, {1, 1, 0, 0, CaptureSetter}},
    {24, 14, {2, 2, 0, 0, CaptureSetter}},
    {24, 16, {1, 1, 0, 0, CaptureSetter}},
    {24, 17, {3, 3, 0, 0, CaptureSetter}},
    {24, 18, {2, 2, 0, 0, CaptureSetter}},
    {24, 19, {2, 2, 0, 0, CaptureSetter}},
    {24, 20, {2, 2, 0, 0, CaptureSetter}},
    {24, 21, {3, 3, 0, 0, CaptureSetter}},
    {24, 22, {2, 2, 0, 0, CaptureSetter}},
    {24, 23, {3, 3, 0, 0, CaptureSetter}},
    {24, 24, {2, 2, 0, 0, CaptureSetter}},
    {24, 26, {2, 2, 0, 0, CaptureSetter}},
    {24, 27, {1, 1, 0, 0, CaptureSetter}},
    {24, 28, {1, 1, 0, 0, CaptureSetter}},
    {24, 29, {1, 1, 0, 0, CaptureSetter}},
    {24, 30, {2, 2, 0, 0, CaptureSetter}},
    {24, 31, {2, 2, 0, 0, CaptureSetter}},
    {24, 32, {2, 2, 0, 0, CaptureSetter}},
    {24, 33, {2, 2, 0, 0, CaptureSetter}},
    {24, 34, {2, 2, 0, 0, CaptureSetter}},
    {24, 36, {2, 2, 0, 0, CaptureSetter}},
    {24, 37, {2, 2, 0, 0, CaptureSetter}},
    {24, 38, {2, 2, 0, 0, CaptureSetter}},
    {24, 39, {1, 1, 0, 0, CaptureSetter}},
    {24, 50, {29, 31, 0, 0, UserModeSet}},
    {24, 51, {1, 1, 28, 30, UserModeGet}},
    {32, 0, {1, 1, 0, 0, DistributionFlag}},
    {32, 2, {19, 19, 0, 0, AllMenuSet}},
    {32, 3, {0, 0, 19, 19, AllMenuGet}},
    {32, 5, {6, 6, 0, 0, DateTimeSet}},
    {32, 6, {0, 0, 6, 6, DateTimeGet}},
    {32, 7, {2, 2, 0, 0, MenuReset}},
    {32, 8, {2, 2, 0, 0, MenuSet}},
    {32, 9, {1, 1, 1, 1, MenuGet}},
    {32, 10, {40, 44, 0, 0, CustomSet}},
    {32, 11, {0, 0, 40, 44, CustomGet}},
    {32, 12, {4, 4, 0, 0, FileNameSet}},
    {32, 13, {0, 0, 4, 4, FileNameGet}},
};

// The one-word set-up items of group 32 (setter codes; the getter is code + 1).
constexpr uint8_t kSetupSetters[] = {18, 20, 24, 26, 28, 30, 32, 34, 36, 38,
                                     40, 42, 56, 58, 60, 62, 64, 78};

bool FindCommand(uint8_t group, uint8_t code, CommandDef* def) {
  for (const Entry& e : kCommands) {
    if (e.group == group && e.code == code) {
      *def = e.def;
      return true;
    }
  }
  if (group != 32) return false;
  if (code == 51 || code == 53 || code == 55) {
    *def = {0, 0, 1, 1, SetupItem};
    return true;
  }
  for (uint8_t set : kSetupSetters) {
    if (code == set) {
      *def = {1, 1, 0, 0, SetupItem};
      return true;
    }
    if (code == set + 1) {
      *def = {0, 0, 1, 1, SetupItem};
      return true;
    }
  }
  if (code >= 80 && code <= 123) {
    *def = code % 2 == 0 ? CommandDef{2, 2, 0, 0, CustomItem} : CommandDef{1, 1, 1, 1, CustomItem};
    return true;
  }
  return false;
}

}  // namespace

// ---- The user client ----------------------------------------------------------------

class BodyClient : public iokit::UserClient {
 public:
  explicit BodyClient(std::shared_ptr<CameraBody> body) : body_(std::move(body)) {}

  kern_return_t CallStructMethod(uint32_t selector, const void* input, size_t inputSize,
                                 void* output, size_t* outputSize) override;
  kern_return_t CallScalarMethod(uint32_t selector, const uint64_t* input, uint32_t inputCount,
                                 uint64_t* output, uint32_t* outputCount) override;
  kern_return_t MapMemory(uint32_t memoryType, const uint8_t** address, size_t* size) override;
  kern_return_t UnmapMemory(uint32_t memoryType) override;
  kern_return_t ReadMapped(const uint8_t* address, size_t size, uint8_t* data,
                           size_t* copied) override;
  void Closed() override;

 private:
  // Runs an execute under the lock; returns the status and whether the body is to be
  // removed once the lock is given back.
  void Execute(St& s, uint8_t group, uint8_t code, uint32_t announcedBytes, bool* removeNow);
  kern_return_t DataIn(St& s, const Request& r, void* output, size_t* outputSize,
                       bool toMemory, bool* removeNow);
  bool TakeDriverFault(St& s, uint32_t selector, uint8_t sub, kern_return_t* result);

  std::shared_ptr<CameraBody> body_;
};

bool BodyClient::TakeDriverFault(St& s, uint32_t selector, uint8_t sub, kern_return_t* result) {
  for (DriverFault& f : s.driverFaults) {
    if (f.count != 0 && f.selector == selector && (f.sub == 0 || f.sub == sub)) {
      if (f.count > 0) --f.count;
      *result = f.result;
      return true;
    }
  }
  return false;
}

void BodyClient::Execute(St& s, uint8_t group, uint8_t code, uint32_t announcedBytes,
                         bool* removeNow) {
  std::vector<int32_t> params = std::move(s.pendingParams);
  s.pendingParams.clear();
  LoggedRequest entry;
  entry.kind = LoggedRequest::Kind::kExecute;
  entry.selector = 2;
  entry.group = group;
  entry.code = code;
  entry.words = params;
  s.Log(std::move(entry));

  s.hasOutcome = true;
  s.outcomeGroup = group;
  s.outcomeCode = code;
  s.outcomeRunning = s.runningQueries;
  s.outcomeResults.clear();
  s.outcomeReadWords = 0;
  if (s.removeArmed && s.removeGroup == group && s.removeCode == code) {
    s.removeArmed = false;
    *removeNow = true;
  }
  // The execute announces the parameter bytes written for it.
  if (announcedBytes != 4 * params.size()) {
    s.outcomeStatus = kStatusBadWordCount;
    return;
  }
  CommandDef def{};
  if (!FindCommand(group, code, &def)) {
    s.outcomeStatus = kStatusUnknownCommand;
    return;
  }
  const int w = s.Z41() ? def.w617 : def.w638;
  const int r = s.Z41() ? def.r617 : def.r638;
  if (w < 0 || r < 0) {
    s.outcomeStatus = kStatusUnknownCommand;
    return;
  }
  if (static_cast<int>(params.size()) != w) {
    s.outcomeStatus = kStatusBadWordCount;
    return;
  }
  auto key = std::make_pair(int{group}, int{code});
  if (auto it = s.busy.find(key); it != s.busy.end() && it->second.Take()) {
    s.outcomeStatus = kStatusBusy;
    return;
  }
  if (auto it = s.errors.find(key); it != s.errors.end() && it->second.Take()) {
    s.outcomeStatus = it->second.status;
    return;
  }
  std::vector<int32_t> out;
  s.outcomeStatus = def.run(s, code, params, out);
  if (s.outcomeStatus == kStatusDone) {
    s.outcomeResults = std::move(out);
    s.outcomeReadWords = r;
  }
}

kern_return_t BodyClient::DataIn(St& s, const Request& r, void* output, size_t* outputSize,
                                 bool toMemory, bool* removeNow) {
  LoggedRequest entry;
  entry.kind = LoggedRequest::Kind::kDataRead;
  entry.selector = toMemory ? 4 : 3;
  entry.group = r.group;
  entry.code = r.code;
  entry.dataLength = r.transferLength;
  s.Log(std::move(entry));
  const bool hadParams = !s.pendingParams.empty();
  s.pendingParams.clear();

  s.hasOutcome = true;
  s.outcomeGroup = r.group;
  s.outcomeCode = r.code;
  s.outcomeRunning = s.runningQueries;
  s.outcomeResults.clear();
  s.outcomeReadWords = 0;
  s.outcomeStatus = kStatusDone;
  if (s.removeArmed && s.removeGroup == r.group && s.removeCode == r.code) {
    s.removeArmed = false;
    *removeNow = true;
  }
  std::vector<uint8_t> data;
  auto key = std::make_pair(int{r.group}, int{r.code});
  if (r.group != 6 || r.code != 2) {
    s.outcomeStatus = kStatusUnknownCommand;
  } else if (hadParams || r.lengthField != 0) {
    s.outcomeStatus = kStatusBadWordCount;
  } else if (auto it = s.busy.find(key); it != s.busy.end() && it->second.Take()) {
    s.outcomeStatus = kStatusBusy;
  } else if (auto e = s.errors.find(key); e != s.errors.end() && e->second.Take()) {
    s.outcomeStatus = e->second.status;
  } else if (!s.readArmed || static_cast<int64_t>(r.transferLength) != s.readLength ||
             s.readAddress + s.readLength > static_cast<int64_t>(s.file.size())) {
    s.outcomeStatus = kStatusBadWordCount;
  } else {
    const auto first = s.file.begin() + s.readAddress;
    data.assign(first, first + s.readLength);
  }
  s.readArmed = false;

  if (toMemory) {
    std::memset(output, 0, std::min<size_t>(*outputSize, 12));
    *outputSize = std::min<size_t>(*outputSize, 12);
    if (s.mappedOut) return kIOReturnNoResources;
    s.mapped = std::move(data);
    return kIOReturnSuccess;
  }
  // The reply carries at most (offered size - 8) bytes; bytes 4 to 7 say how many.
  const size_t room = *outputSize - kReplyHeader;
  const size_t n = std::min(room, data.size());
  uint8_t* reply = static_cast<uint8_t*>(output);
  std::memset(reply, 0, kReplyHeader);
  StoreHost32(reply + 4, static_cast<uint32_t>(n));
  if (n > 0) std::memcpy(reply + kReplyHeader, data.data(), n);
  *outputSize = kReplyHeader + n;
  return kIOReturnSuccess;
}

kern_return_t BodyClient::CallStructMethod(uint32_t selector, const void* input,
                                           size_t inputSize, void* output,
                                           size_t* outputSize) {
  bool removeNow = false;
  kern_return_t result = kIOReturnSuccess;
  {
    St& s = *body_->state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.removed) return kIOReturnNotAttached;
    if (s.closed) return kIOReturnNotOpen;
    Request r;
    if (!ParseRequest(input, inputSize, &r)) return kIOReturnBadArgument;
    if (TakeDriverFault(s, selector, r.sub, &result)) return result;
    if (output == nullptr || outputSize == nullptr) return kIOReturnBadArgument;

    if (selector == 2) {
      std::memset(output, 0, std::min<size_t>(*outputSize, 12));
      *outputSize = std::min<size_t>(*outputSize, 12);
      if (r.direction != kDirectionOut) return kIOReturnBadArgument;
      if (r.byte0 == kAllowRemovalCommand && r.sub == 0) {
        s.allowRemoval = true;
        LoggedRequest entry;
        entry.kind = LoggedRequest::Kind::kAllowRemoval;
        entry.selector = 2;
        s.Log(std::move(entry));
        return kIOReturnSuccess;
      }
      if (r.byte0 != kVendorCommand) return kIOReturnBadArgument;
      if (r.sub == kParamWrite) {
        if (r.group != 0 || r.code != 0 || r.transferLength != r.lengthField ||
            r.transferLength % 4 != 0 || r.transferLength / 4 > kMaxParamWords) {
          return kIOReturnBadArgument;
        }
        std::vector<int32_t> words(r.transferLength / 4);
        for (size_t i = 0; i < words.size(); ++i) words[i] = LoadBig32(r.data + 4 * i);
        LoggedRequest entry;
        entry.kind = LoggedRequest::Kind::kParamWrite;
        entry.selector = 2;
        entry.words = words;
        s.Log(std::move(entry));
        s.pendingParams = std::move(words);
        return kIOReturnSuccess;
      }
      if (r.sub == kExecute) {
        if (r.transferLength != 0) return kIOReturnBadArgument;
        Execute(s, r.group, r.code, r.lengthField, &removeNow);
      } else {
        return kIOReturnBadArgument;
      }
    } else if (selector == 3 || selector == 4) {
      if (r.byte0 != kVendorCommand || r.direction != kDirectionIn) return kIOReturnBadArgument;
      const size_t minimum = selector == 3 ? kReplyHeader : 0;
      if (*outputSize < minimum) return kIOReturnBadArgument;
      if (r.sub == kExecute) {
        if (selector == 4 && r.transferLength == 0) return kIOReturnBadArgument;
        result = DataIn(s, r, output, outputSize, selector == 4, &removeNow);
      } else if (selector == 4) {
        return kIOReturnBadArgument;
      } else if (r.sub == kStatusQuery) {
        if (r.transferLength != 8 || r.lengthField != 0) return kIOReturnBadArgument;
        uint8_t status = kStatusDone;
        if (s.stuckRunning) {
          status = kStatusRunning;
        } else if (s.hasOutcome && s.outcomeRunning > 0) {
          --s.outcomeRunning;
          status = kStatusRunning;
        } else if (s.hasOutcome) {
          status = s.outcomeStatus;
        }
        LoggedRequest entry;
        entry.kind = LoggedRequest::Kind::kStatusQuery;
        entry.selector = 3;
        entry.status = status;
        entry.group = s.outcomeGroup;
        entry.code = s.outcomeCode;
        s.Log(std::move(entry));
        uint8_t* reply = static_cast<uint8_t*>(output);
        const size_t n = std::min<size_t>(8, *outputSize - kReplyHeader);
        std::memset(reply, 0, kReplyHeader + n);
        StoreHost32(reply + 4, static_cast<uint32_t>(n));
        if (n == 8) reply[15] = status;
        *outputSize = kReplyHeader + n;
      } else if (r.sub == kResultRead) {
        LoggedRequest entry;
        entry.kind = LoggedRequest::Kind::kResultRead;
        entry.selector = 3;
        entry.group = s.outcomeGroup;
        entry.code = s.outcomeCode;
        entry.dataLength = r.transferLength;
        s.Log(std::move(entry));
        // The words read must be exactly the words the command answers.
        if (r.lengthField != r.transferLength || r.transferLength == 0 ||
            r.transferLength % 4 != 0 || !s.hasOutcome || s.outcomeStatus != kStatusDone ||
            r.transferLength != 4 * static_cast<size_t>(s.outcomeReadWords) ||
            s.outcomeResults.size() != static_cast<size_t>(s.outcomeReadWords)) {
          return kIOReturnBadArgument;
        }
        const size_t n = std::min<size_t>(r.transferLength, *outputSize - kReplyHeader) / 4;
        uint8_t* reply = static_cast<uint8_t*>(output);
        std::memset(reply, 0, kReplyHeader);
        for (size_t i = 0; i < n; ++i) StoreBig32(reply + kReplyHeader + 4 * i, s.outcomeResults[i]);
        StoreHost32(reply + 4, static_cast<uint32_t>(4 * n));
        *outputSize = kReplyHeader + 4 * n;
      } else {
        return kIOReturnBadArgument;
      }
    } else {
      return kIOReturnUnsupported;
    }
  }
  if (removeNow) body_->Remove();
  return result;
}

kern_return_t BodyClient::CallScalarMethod(uint32_t selector, const uint64_t* input,
                                           uint32_t inputCount, uint64_t* output,
                                           uint32_t* outputCount) {
  St& s = *body_->state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.removed) return kIOReturnNotAttached;
  if (s.closed) return kIOReturnNotOpen;
  kern_return_t result;
  if (TakeDriverFault(s, selector, 0, &result)) return result;
  LoggedRequest entry;
  entry.selector = selector;
  switch (selector) {
    case 1:
      entry.kind = LoggedRequest::Kind::kClose;
      s.closed = true;
      break;
    case 5:
      entry.kind = LoggedRequest::Kind::kClearDriverImageBuffer;
      if (!s.mappedOut) s.mapped.clear();
      break;
    case 6:
      if (output == nullptr || outputCount == nullptr || *outputCount < 1) {
        return kIOReturnBadArgument;
      }
      entry.kind = LoggedRequest::Kind::kMemorySize;
      output[0] = s.driverMemorySize;
      *outputCount = 1;
      break;
    default:
      return kIOReturnUnsupported;
  }
  s.Log(std::move(entry));
  return kIOReturnSuccess;
}

kern_return_t BodyClient::MapMemory(uint32_t memoryType, const uint8_t** address, size_t* size) {
  St& s = *body_->state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.removed) return kIOReturnNotAttached;
  if (memoryType != kMemoryType || address == nullptr || size == nullptr) {
    return kIOReturnBadArgument;
  }
  kern_return_t result;
  if (TakeDriverFault(s, kMapMemorySelector, 0, &result)) return result;
  if (s.mapped.empty()) return kIOReturnNoMemory;
  s.mappedOut = true;
  *address = s.mapped.data();
  *size = s.mapped.size();
  return kIOReturnSuccess;
}

kern_return_t BodyClient::UnmapMemory(uint32_t memoryType) {
  St& s = *body_->state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (memoryType != kMemoryType || !s.mappedOut) return kIOReturnBadArgument;
  s.mappedOut = false;
  return kIOReturnSuccess;
}

kern_return_t BodyClient::ReadMapped(const uint8_t* address, size_t size, uint8_t* data,
                                     size_t* copied) {
  St& s = *body_->state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (copied != nullptr) *copied = 0;
  if (!s.mappedOut || address == nullptr || data == nullptr) return KERN_INVALID_ADDRESS;
  const uint8_t* begin = s.mapped.data();
  const uint8_t* end = begin + s.mapped.size();
  if (address < begin || address > end) return KERN_INVALID_ADDRESS;
  if (s.zeroMappedCopies > 0) {
    --s.zeroMappedCopies;
    return KERN_SUCCESS;
  }
  const size_t n = std::min<size_t>(size, static_cast<size_t>(end - address));
  if (n < size) return KERN_INVALID_ADDRESS;
  std::memcpy(data, address, n);
  if (copied != nullptr) *copied = n;
  return KERN_SUCCESS;
}

void BodyClient::Closed() {
  St& s = *body_->state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.closedConnections;
}

// ---- CameraBody -----------------------------------------------------------------------

CameraBody::CameraBody(Model model, int32_t bodyNumber) : state_(std::make_unique<State>(model)) {
  state_->menuItems[state_->BodyNumberItem()] = bodyNumber;
  state_->mode[kUsbId] = bodyNumber;
}

CameraBody::~CameraBody() = default;

std::shared_ptr<CameraBody> MakeBody(Model model, int32_t bodyNumber) {
  return std::make_shared<CameraBody>(model, bodyNumber);
}

io_service_t CameraBody::Publish() {
  const io_service_t handle = iokit::PublishService(kServiceClassName, shared_from_this());
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->handle = handle;
  return handle;
}

void CameraBody::Remove() {
  io_service_t handle;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->removed) return;
    state_->removed = true;
    handle = state_->handle;
  }
  if (handle != 0) iokit::TerminateService(handle);
}

io_service_t CameraBody::ServiceHandle() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->handle;
}

kern_return_t CameraBody::Open(uint32_t type, std::shared_ptr<iokit::UserClient>* client) {
  if (client == nullptr) return kIOReturnBadArgument;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->removed) return kIOReturnNotAttached;
    state_->closed = false;
    ++state_->openCount;
  }
  *client = std::make_shared<BodyClient>(shared_from_this());
  return kIOReturnSuccess;
}

#define SIM_LOCKED std::lock_guard<std::mutex> lock(state_->mutex)

Model CameraBody::model() const { return state_->model; }
int32_t CameraBody::ModelNumber() const {
  return state_->Z41() ? kModelNumberZ41R : kModelNumberZ63R;
}
int32_t CameraBody::BodyNumber() const {
  SIM_LOCKED;
  return state_->mode[kUsbId];
}
uint32_t CameraBody::ImageBufferFlags() const {
  SIM_LOCKED;
  return state_->ImageFlags();
}
uint32_t CameraBody::EffectiveImageBuffers() const {
  SIM_LOCKED;
  return state_->effective;
}
std::vector<int32_t> CameraBody::InternalInformation() const {
  SIM_LOCKED;
  return state_->Internal();
}
std::vector<ShotInfo> CameraBody::Shots() const {
  SIM_LOCKED;
  std::vector<ShotInfo> shots;
  for (const Shot& s : state_->shots) {
    if (s.used) shots.push_back(s.info);
  }
  return shots;
}
bool CameraBody::AddShot() {
  SIM_LOCKED;
  return state_->StoreShot();
}
void CameraBody::SetBufferCapacity(int count) {
  SIM_LOCKED;
  count = std::clamp(count, 0, 32);
  state_->effective = count == 32 ? 0xFFFFFFFFu : ((1u << count) - 1);
}
void CameraBody::SetTransferBlockSize(uint32_t bytes) {
  SIM_LOCKED;
  state_->blockSize = std::max<uint32_t>(bytes, 1);
}
void CameraBody::SetDriverMemorySize(uint32_t bytes) {
  SIM_LOCKED;
  state_->driverMemorySize = bytes;
}
void CameraBody::SetRunningQueries(int count) {
  SIM_LOCKED;
  state_->runningQueries = std::max(count, 0);
}
void CameraBody::SetBurstLength(int count) {
  SIM_LOCKED;
  state_->burstLength = std::max(count, 1);
}
std::vector<uint8_t> CameraBody::FileBytes(int slot, int32_t requestFormat,
                                           int32_t requestSize) const {
  SIM_LOCKED;
  return state_->Bytes(slot, requestFormat, requestSize);
}
int32_t CameraBody::MenuItem(int32_t item) const {
  SIM_LOCKED;
  auto it = state_->menuItems.find(item);
  return it == state_->menuItems.end() ? 0 : it->second;
}
bool CameraBody::Connected() const {
  SIM_LOCKED;
  return state_->connected;
}
bool CameraBody::RemovalAllowed() const {
  SIM_LOCKED;
  return state_->allowRemoval;
}
bool CameraBody::Closed() const {
  SIM_LOCKED;
  return state_->closed;
}
int CameraBody::OpenCount() const {
  SIM_LOCKED;
  return state_->openCount;
}
int CameraBody::ClosedConnections() const {
  SIM_LOCKED;
  return state_->closedConnections;
}
void CameraBody::SetBusyAnswers(uint8_t group, uint8_t code, int count) {
  SIM_LOCKED;
  state_->busy[{group, code}] = Fault{count, kStatusBusy};
}
void CameraBody::SetStuckRunning(bool stuck) {
  SIM_LOCKED;
  state_->stuckRunning = stuck;
}
void CameraBody::SetErrorStatus(uint8_t group, uint8_t code, uint8_t status, int count) {
  SIM_LOCKED;
  state_->errors[{group, code}] = Fault{count, status};
}
void CameraBody::FailDriverCall(uint32_t selector, uint8_t subOpcode, kern_return_t result,
                                int count) {
  SIM_LOCKED;
  state_->driverFaults.push_back({selector, subOpcode, result, count});
}
void CameraBody::FailFileInfo(int count) {
  SIM_LOCKED;
  state_->errors[{4, 0}] = Fault{count, kStatusNoImage};
}
void CameraBody::SetZeroMappedCopies(int count) {
  SIM_LOCKED;
  state_->zeroMappedCopies = count;
}
void CameraBody::RemoveDuringCommand(uint8_t group, uint8_t code) {
  SIM_LOCKED;
  state_->removeArmed = true;
  state_->removeGroup = group;
  state_->removeCode = code;
}
std::vector<LoggedRequest> CameraBody::Log() const {
  SIM_LOCKED;
  return state_->log;
}
void CameraBody::ClearLog() {
  SIM_LOCKED;
  state_->log.clear();
}
std::vector<LoggedRequest> CameraBody::Executes() const {
  SIM_LOCKED;
  std::vector<LoggedRequest> out;
  for (const LoggedRequest& e : state_->log) {
    if (e.kind == LoggedRequest::Kind::kExecute || e.kind == LoggedRequest::Kind::kDataRead) {
      out.push_back(e);
    }
  }
  return out;
}

#undef SIM_LOCKED

std::vector<uint8_t> MakeRequest(uint8_t byte0, uint8_t subOpcode, uint8_t group, uint8_t code,
                                 uint16_t lengthField, uint32_t direction,
                                 uint32_t transferLength, const std::vector<int32_t>& words) {
  std::vector<uint8_t> block(kRequestSize, 0);
  block[0] = byte0;
  block[1] = subOpcode;
  block[2] = group;
  block[3] = code;
  block[4] = static_cast<uint8_t>(lengthField & 0xFF);
  block[5] = static_cast<uint8_t>(lengthField >> 8);
  StoreHost32(block.data() + 12, direction);
  StoreHost32(block.data() + 16, kTimeout);
  StoreHost32(block.data() + 20, transferLength);
  for (size_t i = 0; i < words.size() && i < kMaxParamWords; ++i) {
    StoreBig32(block.data() + 24 + 4 * i, words[i]);
  }
  return block;
}

}  // namespace camerasim
