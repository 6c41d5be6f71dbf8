// The command set of the simulated body: one handler per command, and the table of every
// command with its word counts for both models.
#include "SimState.h"

namespace camerasim {
namespace {

using St = CameraBody::State;
using Words = std::vector<int32_t>;

// Adds to the end of out, while handlers that assign out replace what it held.
template <size_t N>
void Append(Words& out, const std::array<int32_t, N>& a) {
  out.insert(out.end(), a.begin(), a.end());
}

// Serves commands that are accepted without any effect. All handlers share this signature (state,
// command code, parameter words, result words) so that one table can hold them. They index the
// parameters without looking at their number, so the word counts in the table must hold before a
// handler runs.
uint8_t Nothing(St&, uint8_t, const Words&, Words&) { return kStatusDone; }

// ---- Group 0 ----
uint8_t Connection(St& s, uint8_t, const Words& p, Words&) {
  // Any other value leaves the connection state as it was.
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
// Serves codes 6 and 7, which differ only in the word answered.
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
// Starts a transfer from slot, request format and request size; the fourth word is not read. The
// transfer then runs as a loop: FileInfo offers a block, MemoryAddress arms the read of it, and
// ProcessResult acknowledges it so that FileInfo can offer the next.
uint8_t RequestFile(St& s, uint8_t, const Words& p, Words&) {
  std::vector<uint8_t> bytes = s.Bytes(p[0], p[1], p[2]);
  // Nothing has been changed yet, so a refused request leaves a transfer under way as it was.
  if (bytes.empty()) return kStatusNoImage;
  s.transferActive = true;
  s.transferSlot = p[0];
  // The log takes a copy, and must do so before the bytes are moved into s.file below. Beyond the
  // limit the oldest file is dropped.
  s.requestedFiles.push_back(bytes);
  if (s.requestedFiles.size() > St::kKeptRequestedFiles) s.requestedFiles.pop_front();
  s.file = std::move(bytes);
  s.fileOffset = 0;
  s.blockOut = 0;
  // An address armed for the previous file must not be used to read the new one.
  s.readArmed = false;
  return kStatusDone;
}
uint8_t RawInfo(St& s, uint8_t, const Words& p, Words& out) {
  // The range test comes first because the slot number indexes the array.
  if (p[0] < 0 || p[0] > 31 || !s.shots[p[0]].used) return kStatusNoImage;
  out = {s.shots[p[0]].info.rawFileType, s.shots[p[0]].info.imageFormat};
  return kStatusDone;
}
uint8_t ClearBuffer(St& s, uint8_t, const Words& p, Words&) {
  // 254 stands for all 32 slots; other numbers outside 0 to 31 are refused.
  if (p[0] == 254) {
    for (int i = 0; i < 32; ++i) s.ClearSlot(i);
    return kStatusDone;
  }
  if (p[0] < 0 || p[0] > 31) return kStatusBadValue;
  s.ClearSlot(p[0]);
  return kStatusDone;
}
uint8_t MwbArea(St& s, uint8_t, const Words&, Words& out) {
  out.assign(s.mwbGrid, s.mwbGrid + 4);
  return kStatusDone;
}
// 1 when the measurement could be made: a held shot, and a spot that is an area of the grid.
uint8_t MwbExecute(St& s, uint8_t, const Words& p, Words& out) {
  // A failed measurement is not an error status: the command ends with kStatusDone and the result
  // word is 0. A bad slot number gives the same 0, since the range test guards the array access.
  const bool held = p[0] >= 0 && p[0] <= 31 && s.shots[p[0]].used;
  // With p[1] 0 the shot is measured whole and the position is ignored. Otherwise the area must
  // fit in the grid: with 9 x 6 cells and areas of 3 x 2, p[2] runs from 0 to 6 and p[3] from 0 to
  // 4.
  const bool spotInGrid = p[1] == 0 || (p[2] >= 0 && p[2] <= s.mwbGrid[0] - s.mwbGrid[2] &&
                                        p[3] >= 0 && p[3] <= s.mwbGrid[1] - s.mwbGrid[3]);
  out = {held && spotInGrid && !s.mwbFails ? 1 : 0};
  return kStatusDone;
}

// ---- Group 4 ----
uint8_t FileInfo(St& s, uint8_t, const Words&, Words& out) {
  if (!s.transferActive) return kStatusNoImage;
  if (s.transferStalled) {
    s.blockOut = 0;
    out = {0, 1, 0, 0};
    return kStatusDone;
  }
  // The transfer stays active at the end, so further queries answer state 2 again.
  if (s.fileOffset >= s.file.size()) {
    s.blockOut = 0;
    out = {0, 2, 0, 0};
    return kStatusDone;
  }
  // The last block is whatever remains. A file of 150000 bytes with blocks of 65536 is offered as
  // 65536, 65536 and 18928 bytes, at offsets 0, 65536 and 131072 from kFileMemoryBase.
  s.blockOut = std::min<size_t>(s.blockSize, s.file.size() - s.fileOffset);
  out = {0, 3, kFileMemoryBase + static_cast<int32_t>(s.fileOffset),
         static_cast<int32_t>(s.blockOut)};
  return kStatusDone;
}
uint8_t ProcessResult(St& s, uint8_t, const Words& p, Words&) {
  if (!s.transferActive) return kStatusNoImage;
  // Only a result of 0 moves on to the next block; after any other value the next FileInfo offers
  // the same block again.
  if (p[0] == 0) s.fileOffset += s.blockOut;
  // Without this, a second acknowledgement of the same block would skip a block that was not
  // offered.
  s.blockOut = 0;
  return kStatusDone;
}

// ---- Group 6 ----
uint8_t MemoryAddress(St& s, uint8_t code, const Words& p, Words&) {
  if (code == 1) return kStatusDone;  // memory writes are accepted and dropped
  // 64-bit arithmetic keeps the subtraction and the sum below from overflowing for any pair of
  // parameter words. Address 0x00110000 gives start 65536.
  const int64_t start = int64_t{p[0]} - kFileMemoryBase;
  const int64_t length = p[1];
  // Disarmed before the checks, so a refused address does not leave an earlier one usable. The
  // range is checked against the whole file, not against the block FileInfo offered last.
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
// A release ends in one of three ways: with the bulb shutter open it only marks the exposure, in
// continuous mode it stores a burst, and otherwise it stores one shot.
uint8_t Release(St& s, uint8_t, const Words& p, Words&) {
  if (p[0] == 1) return kStatusDone;  // autofocus only
  if (p[0] != 2 && p[0] != 3) return kStatusBadValue;
  if (s.bulbOpen) {
    // The shot is stored when Bulb closes the shutter, because only then is its exposure time
    // known.
    s.bulbExposed = true;
    return kStatusDone;
  }
  if (s.rapid) {
    // A burst cut short by a full buffer still succeeds. With a burst length of 3 and two free
    // slots, two shots are stored and the status is done; the next release stores none and answers
    // kStatusBufferFull.
    int stored = 0;
    while (stored < s.burstLength && s.StoreShot()) ++stored;
    return stored > 0 ? kStatusDone : kStatusBufferFull;
  }
  return s.StoreShot() ? kStatusDone : kStatusBufferFull;
}
// A non-zero word opens the shutter, 0 closes it. A shot results only if a release arrived in
// between.
uint8_t Bulb(St& s, uint8_t, const Words& p, Words&) {
  if (p[0] != 0) {
    // A repeated open command keeps the first opening time, so the exposure is measured from
    // there.
    if (!s.bulbOpen) s.bulbOpenedTick = TickCount();
    s.bulbOpen = true;
    return kStatusDone;
  }
  // Taken before the flags are reset. They are reset on every close, so a full buffer loses the
  // exposure and the next one starts afresh.
  const bool exposed = s.bulbOpen && s.bulbExposed;
  s.bulbOpen = false;
  s.bulbExposed = false;
  if (!exposed) return kStatusDone;
  const int slot = s.StoreShotInSlot();
  if (slot < 0) return kStatusBufferFull;
  // Counted only once a slot is found, so an exposure lost to a full buffer uses up no number.
  s.shots[slot].info.bulbIndex = ++s.bulbShots;
  s.shots[slot].info.bulbTicks = TickCount() - s.bulbOpenedTick;
  return kStatusDone;
}
uint8_t Rapid(St& s, uint8_t, const Words& p, Words&) {
  // Any non-zero word turns continuous mode on for the releases that follow.
  s.rapid = p[0] != 0;
  return kStatusDone;
}
// Code 6 sets the lock and code 8 lifts it; the other bits of the word stay, so 13 becomes 5 when
// the lock is lifted.
uint8_t AeLock(St& s, uint8_t code, const Words&, Words&) {
  // Bit 3 of calcOtherExposureInfo shows the AE lock.
  if (code == 6) s.ae[12] |= 8;
  if (code == 8) s.ae[12] &= ~8;
  return kStatusDone;
}
uint8_t MeasuringSet(St& s, uint8_t, const Words& p, Words&) {
  // Stored without a range check and answered unchanged by MeasuringGet.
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
// Example: code 30 puts its first word in kExpansionMode and its second in kExpansionWidth. Code
// 23 takes three words but stores two. Codes 8, 9, 10, 12, 13 and 14 have no row here, so
// CaptureSetter handles them after its loop.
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
// Looks up the code's row, stores the mapped words, then updates the values that depend on them,
// so that ModeSettings and AeInfo agree with the last command.
uint8_t CaptureSetter(St& s, uint8_t code, const Words& p, Words&) {
  for (const SetterMap& m : kSetters) {
    if (m.code != code) continue;
    for (size_t i = 0; i < p.size() && i < m.words.size(); ++i) {
      const int w = m.words[i];
      // Words 54 and later exist on a Z63R only; a Z41R keeps them aside.
      if (w >= 0 && static_cast<size_t>(w) < s.mode.size()) {
        s.mode[w] = p[i];
      } else if (w >= 0) {
        // The key is the code times 8 plus the word's position. These commands have at most four
        // words, so the keys of two codes cannot meet: code 14 uses 112 and 113.
        s.otherCaptureSettings[code * 8 + static_cast<int>(i)] = p[i];
      }
    }
    // Read after the words are stored. Codes 22 and 23 do not change it, so they test the mode
    // that was already set; mode 2, sensitivity priority, is treated like the programme.
    const int32_t mode = s.mode[kCurExposureMode];
    switch (code) {
      case 1:
        // The exposure mode is the second word; the first is not stored.
        s.mode[kDetailsExposureMode] = DetailsExposureModeOf(p[1]);
        // Remembered only while the dial is at USER, so a mode sent in another position does not
        // replace the one chosen there.
        if (s.dial == DialPosition::kUser) s.userExposureMode = p[1];
        break;
      case 4: s.mode[kDecisionStroboMode] = p[0]; break;
      case 14: s.ae[kAeBracketNume] = p[0]; s.ae[kAeBracketDeno] = p[1]; break;
      // A shutter or an aperture set in the programme takes the programme over to it.
      case 22: if (mode == 1 || mode == 2) s.mode[kDetailsExposureMode] = 6; break;
      case 23: if (mode == 1 || mode == 2) s.mode[kDetailsExposureMode] = 7; break;
      // The compensation is kept twice: in the capture settings and in the exposure information
      // that AeInfo answers.
      case 24: s.ae[kAeExpCompNume] = p[0]; s.ae[kAeExpCompDeno] = p[1]; break;
      case 28: s.mode[kDecisionDriveMode] = p[0]; break;
      default: break;
    }
    // The metering follows what the body took, as its display does.
    if (code == 1 || (code >= 21 && code <= 24)) Meter(s);
    return kStatusDone;
  }
  // Release, self-timer, remote-control, multi-exposure and bracket-compensation settings
  // have no word in the capture settings.
  for (size_t i = 0; i < p.size(); ++i) s.otherCaptureSettings[code * 8 + static_cast<int>(i)] = p[i];
  // Bracket compensation also shows in the exposure information, so both of its words are copied
  // there.
  if (code == 14) {
    s.ae[kAeBracketNume] = p[0];
    s.ae[kAeBracketDeno] = p[1];
  }
  return kStatusDone;
}
uint8_t UserModeSet(St& s, uint8_t, const Words& p, Words&) {
  if (p[0] != 1) return kStatusBadValue;
  // The leading word is a selector and is not stored. The 29 or 31 words sent leave 28 or 30, the
  // number UserModeGet answers for the same model.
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
  // Key 0 cannot clash with SetupItem, whose setter codes start at 18.
  s.setupItems[0] = p[0];
  return kStatusDone;
}
uint8_t AllMenuSet(St& s, uint8_t, const Words& p, Words&) {
  // The table's count of 19 words keeps the copy within the array that AllMenuGet answers.
  std::copy(p.begin(), p.end(), s.allMenu.begin());
  return kStatusDone;
}
uint8_t AllMenuGet(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.allMenu);
  return kStatusDone;
}
// The month must be 1 to 12, since it indexes the table. Century years are leap only when
// divisible by 400: February has 29 days in 2000 but 28 in 1900.
int32_t DaysInMonth(int32_t year, int32_t month) {
  static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}
// The words are year, month, day, hour, minute and second. The month is tested before DaysInMonth
// uses it as an index. The year has no range of its own, and a refused date leaves the stored one
// unchanged.
uint8_t DateTimeSet(St& s, uint8_t, const Words& p, Words&) {
  // A date the calendar does not have (31 April, 29 February 2007) is refused as well.
  if (p[1] < 1 || p[1] > 12 || p[2] < 1 || p[2] > DaysInMonth(p[0], p[1]) || p[3] < 0 || p[3] > 23 ||
      p[4] < 0 || p[4] > 59 || p[5] < 0 || p[5] > 59) {
    return kStatusBadValue;
  }
  std::copy(p.begin(), p.end(), s.dateTime.begin());
  return kStatusDone;
}
uint8_t DateTimeGet(St& s, uint8_t, const Words&, Words& out) {
  Append(out, s.dateTime);
  return kStatusDone;
}
// Clears the menu record and the single items, but the body number has to survive. It is saved
// before the map is emptied and put back after. The two parameter words are not read.
uint8_t MenuReset(St& s, uint8_t, const Words&, Words&) {
  s.allMenu.fill(0);
  const int32_t body = s.menuItems[s.BodyNumberItem()];
  s.menuItems.clear();
  s.menuItems[s.BodyNumberItem()] = body;
  return kStatusDone;
}
uint8_t MenuSet(St& s, uint8_t, const Words& p, Words&) {
  s.menuItems[p[0]] = p[1];
  // The body number is also a word of the capture settings, so both must change together.
  if (p[0] == s.BodyNumberItem()) s.mode[kUsbId] = p[1];
  // The custom-function switch shows in the capture settings and the record's first word.
  if (p[0] == s.CustomSwitchItem()) {
    s.mode[kCustomFunctionEnabled] = p[1];
    s.customFunctions[0] = p[1];
  }
  // A Z63R's colour space (item 95; 415 while the USER position is set).
  if (!s.Z41() && (p[0] == 95 || p[0] == 415)) s.mode[kColorSpace] = p[1];
  return kStatusDone;
}
uint8_t MenuGet(St& s, uint8_t, const Words& p, Words& out) {
  // Looked up with find so that reading an item that was never set answers 0 without adding it to
  // the map.
  auto it = s.menuItems.find(p[0]);
  out = {it == s.menuItems.end() ? 0 : it->second};
  return kStatusDone;
}
uint8_t CustomSet(St& s, uint8_t, const Words& p, Words&) {
  // The record is replaced whole. It has 40 or 44 words, so the positions up to 19 read below
  // exist for both models.
  s.customFunctions = p;
  // The record's switch and steps show in the next capture settings.
  s.mode[kCustomFunctionEnabled] = p[0];
  s.mode[kExposureStep] = p[2];
  s.mode[kIsoStep] = p[3];
  s.mode[kColorTempStep] = p[19];
  // On a Z41R the colour space comes from this record; a Z63R gets it from menu items 95 and 415
  // in MenuSet, or from custom item 120.
  if (s.Z41()) s.mode[kColorSpace] = p[18];
  return kStatusDone;
}
uint8_t CustomGet(St& s, uint8_t, const Words&, Words& out) {
  out = s.customFunctions;
  return kStatusDone;
}
uint8_t FileNameSet(St& s, uint8_t, const Words& p, Words&) {
  // The name is four character codes, one to a word; apart from this test they are stored
  // unchecked.
  if (std::all_of(p.begin(), p.end(), [](int32_t c) { return c == 0; })) {
    s.fileName = {'F', 'O', 'T', 'Q'};  // four zeros: the default prefix
    return kStatusDone;
  }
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
  // These three getters have no setter here: they answer what CaptureSetter stored with codes 32,
  // 33 and 34 of group 24.
  if (code == 51 || code == 53 || code == 55) {
    out = {s.mode[code == 51 ? kSaturation : code == 53 ? kSharpness : kContrast]};
    return kStatusDone;
  }
  if (code % 2 == 0) {
    s.setupItems[code] = p[0];
    return kStatusDone;
  }
  // A getter reads the key of the setter just below it: code 25 answers what code 24 stored, or 0
  // if nothing was. This works only while each setter code is even.
  auto it = s.setupItems.find(code - 1);
  out = {it == s.setupItems.end() ? 0 : it->second};
  return kStatusDone;
}
// Custom-function items with a leading word.
uint8_t CustomItem(St& s, uint8_t code, const Words& p, Words& out) {
  if (code % 2 == 0) {
    // The key is the setter code together with the leading word, so one code holds a separate
    // value for each leading word. Code 83 with word 5 answers what code 82 stored for word 5.
    s.cfItems[{code, p[0]}] = p[1];
    if (code == 82) {
      // The exposure step follows the last value sent, whatever the leading word. On a Z41R it
      // also goes into word 2 of the record, the word CustomSet takes the step from, so that
      // CustomGet agrees.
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
  // The counts are parameter words for Z41R and Z63R, then result words for Z41R and Z63R; -1
  // marks a model without the command. Capture settings show it: code 0 answers 59 words on a
  // Z63R, code 100 answers 54 on a Z41R.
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

}  // namespace

// Searches the table first, then derives the regular set-up and custom items of group 32 from
// their codes, which saves a row for each. When it returns false, *def is left untouched.
bool FindCommand(uint8_t group, uint8_t code, CommandDef* def) {
  for (const Entry& e : kCommands) {
    if (e.group == group && e.code == code) {
      *def = e.def;
      return true;
    }
  }
  if (group != 32) return false;
  // Answered before the setter list, because these getters stand alone and have no setter code
  // below them.
  if (code == 51 || code == 53 || code == 55) {
    *def = {0, 0, 1, 1, SetupItem};
    return true;
  }
  for (uint8_t set : kSetupSetters) {
    if (code == set) {
      *def = {1, 1, 0, 0, SetupItem};
      return true;
    }
    // For setter 24, code 25 takes this branch: no parameter words and one result word.
    if (code == set + 1) {
      *def = {0, 0, 1, 1, SetupItem};
      return true;
    }
  }
  // Even codes set with a leading word and a value; odd codes take the leading word and answer one
  // value. The range starts after 79, the getter of the last set-up item, so the two families do
  // not overlap.
  if (code >= 80 && code <= 123) {
    *def = code % 2 == 0 ? CommandDef{2, 2, 0, 0, CustomItem} : CommandDef{1, 1, 1, 1, CustomItem};
    return true;
  }
  return false;
}

}  // namespace camerasim
