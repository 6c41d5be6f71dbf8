#include "CVelmorUSBAccessX.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "CarbonStandIn.h"
#include "USBAccessProtocol.h"

using namespace dravik;

namespace {

// A camera that keeps answering "running" gives up after this many ticks. Nothing the program
// starts keeps one command running that long: bulb exposures are opened and closed by two
// separate commands, and the longest exposure the timer dialogs let the user set is one hour;
// a camera that runs its noise-reduction frame of the same length after it and then writes
// the shot stays well below two hours. Three hours leaves room for all of that while a body
// that never answers still cannot hold its connection forever.
constexpr uint32_t kStatusLoopLimitTicks = 3u * 60u * 60u * 60u;

// ---- Diagnostics ------------------------------------------------------------------------

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) {
    return {};
  }
  return std::string(text, std::min(static_cast<size_t>(length), sizeof text - 1));
}

// The text in the system encoding (CP932); kept as it is when it cannot be converted.
std::string ToSystemEncoding(const std::string& text) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return text;
  }
  std::string out(text.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* to = out.data();
  size_t toLeft = out.size();
  size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) {
    return text;
  }
  out.resize(out.size() - toLeft);
  return out;
}

// Length of the longest prefix of at most limit bytes that ends between two CP932 characters.
size_t WholeCharacters(const std::string& text, size_t limit) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<uint8_t>(text[i]);
    size_t step = ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) ? 2 : 1;
    if (i + step > limit) {
      break;
    }
    i += step;
  }
  return std::min(i, text.size());
}

// Hands the text to the debugger as a length-prefixed string of at most 255 bytes.
void Diagnose(const std::string& text) {
  std::string bytes = ToSystemEncoding(text);
  size_t length = WholeCharacters(bytes, 255);
  Str255 message;
  message[0] = static_cast<unsigned char>(length);
  std::memcpy(message + 1, bytes.data(), length);
  DebugStr(message);
}

// A step's diagnostic: its fixed text, the result (kernFormat), the group and the code.
void DiagnoseStep(const char* fixed, const std::string& kernResult, uint8_t group,
                  uint8_t code) {
  Diagnose(fixed + kernResult + Format("  categoryNum=%d", group) +
           Format("  commandNum=%d", code));
}

std::string Hex(kern_return_t result) {
  return Format("  kernResult=%x", static_cast<unsigned>(result));
}

std::string Decimal(kern_return_t result) { return Format("  kernResult=%d", result); }

// ---- Requests ---------------------------------------------------------------------------

struct Request {
  std::array<uint8_t, kRequestSize> bytes{};
};

Request MakeRequest(uint8_t subOpcode, uint8_t group, uint8_t code, uint32_t lengthField,
                    uint32_t direction, uint32_t transferLength) {
  Request r;
  r.bytes[0] = kVendorCommand;
  r.bytes[1] = subOpcode;
  r.bytes[2] = group;
  r.bytes[3] = code;
  r.bytes[4] = static_cast<uint8_t>(lengthField & 0xFF);
  r.bytes[5] = static_cast<uint8_t>((lengthField >> 8) & 0xFF);
  // Direction, timeout and transfer length travel in host order.
  std::memcpy(&r.bytes[12], &direction, 4);
  std::memcpy(&r.bytes[16], &kRequestTimeout, 4);
  std::memcpy(&r.bytes[20], &transferLength, 4);
  return r;
}

Request ParamWrite(uint32_t count, const int32_t* words) {
  Request r = MakeRequest(kParamWrite, 0, 0, 4 * count, kDirectionOut, 4 * count);
  // Parameter words go most significant byte first.
  for (uint32_t i = 0; i < count; ++i) {
    auto word = static_cast<uint32_t>(words[i]);
    uint8_t* at = &r.bytes[kParamAreaOffset + 4 * i];
    at[0] = static_cast<uint8_t>(word >> 24);
    at[1] = static_cast<uint8_t>(word >> 16);
    at[2] = static_cast<uint8_t>(word >> 8);
    at[3] = static_cast<uint8_t>(word);
  }
  return r;
}

Request Execute(uint8_t group, uint8_t code, uint32_t writeCount) {
  return MakeRequest(kExecute, group, code, 4 * writeCount, kDirectionOut, 0);
}

Request ExecuteReading(uint8_t group, uint8_t code, uint32_t byteCount) {
  return MakeRequest(kExecute, group, code, 0, kDirectionIn, byteCount);
}

Request StatusQuery() {
  return MakeRequest(kStatusQuery, 0, 0, 0, kDirectionIn, kStatusDataSize);
}

Request ResultRead(uint32_t wordCount) {
  return MakeRequest(kResultRead, 0, 0, 4 * wordCount, kDirectionIn, 4 * wordCount);
}

Request AllowRemoval() {
  Request r = MakeRequest(0, 0, 0, 0, kDirectionOut, 0);
  r.bytes[0] = kAllowRemovalCommand;
  return r;
}

// A request through method 2 or 4, whose 12-byte reply says nothing.
kern_return_t Send(io_connect_t connect, uint32_t selector, const Request& request) {
  uint8_t reply[kShortReplySize] = {};
  size_t replySize = sizeof reply;
  return IOConnectCallStructMethod(connect, selector, request.bytes.data(), request.bytes.size(),
                                   reply, &replySize);
}

// A request through method 3 whose reply must carry `want` data bytes, copied to out.
// kIOReturnUnderrun when it carries fewer; bytes beyond `want` are dropped.
kern_return_t Read(io_connect_t connect, const Request& request, uint8_t* out, size_t want) {
  std::array<uint8_t, kDataReplySize> reply{};
  size_t replySize = reply.size();
  kern_return_t result =
      IOConnectCallStructMethod(connect, kVelmorBCDExecCommandWithDataIn, request.bytes.data(),
                                request.bytes.size(), reply.data(), &replySize);
  if (result != kIOReturnSuccess) {
    return result;
  }
  uint32_t count = 0;
  std::memcpy(&count, &reply[4], 4);
  // Believe the count only as far as the reply really reaches.
  size_t reached = std::min(replySize, reply.size());
  size_t present = reached < kReplyHeaderSize ? 0 : reached - kReplyHeaderSize;
  if (std::min<size_t>(count, present) < want) {
    return kIOReturnUnderrun;
  }
  if (want > 0) {
    std::memcpy(out, &reply[kReplyHeaderSize], want);
  }
  return kIOReturnSuccess;
}

// Waits until the tick count exceeds its value at the start by more than `ticks`, asleep.
void WaitTicks(uint32_t ticks) { carbon::WaitTicks(ticks); }

// Queries the camera's status every 15 ticks while it answers "running". *status receives
// the final status byte; kIOReturnTimeout when the camera is still running after the limit.
kern_return_t StatusLoop(io_connect_t connect, uint8_t* status) {
  const uint32_t start = TickCount();
  for (;;) {
    WaitTicks(kStatusWaitTicks);
    uint8_t answer[kStatusDataSize];
    kern_return_t result = Read(connect, StatusQuery(), answer, sizeof answer);
    if (result != kIOReturnSuccess) {
      return result;
    }
    *status = answer[kStatusDataSize - 1];
    if (*status != kStatusRunning) {
      return kIOReturnSuccess;
    }
    if (TickCount() - start > kStatusLoopLimitTicks) {
      return kIOReturnTimeout;
    }
  }
}

// Reads count bytes of driver memory of type 10 into data: maps it, copies, unmaps. *copy
// receives the fault of the copy (0 when every byte arrived); the result is the fault of the
// mapping calls, after which the command cannot be finished.
kern_return_t ReadMappedData(io_connect_t connect, uint32_t count, uint8_t* data,
                             kern_return_t* copy, uint8_t group, uint8_t code) {
  vm_address_t address = 0;
  vm_size_t size = count;
  kern_return_t result = IOConnectMapMemory(connect, kImageMemoryType, mach_task_self(),
                                            &address, &size, kIOMapAnywhere);
  if (result != kIOReturnSuccess) {
    DiagnoseStep("[CVelmorUSBAccessX] IOConnectMapMemory ERROR;g", Hex(result), group, code);
    return result;
  }
  vm_size_t copied = 0;
  kern_return_t read = vm_read_overwrite(mach_task_self(), address, count,
                                         reinterpret_cast<vm_address_t>(data), &copied);
  if (copied == 0) {
    Diagnose("[CVelmorUSBAccessX] vm_read_overwrite actSize is 0;g");
  }
  // Stale bytes in the caller's buffer must not pass for the camera's data.
  *copy = read != KERN_SUCCESS ? read : (copied < count ? kIOReturnUnderrun : kIOReturnSuccess);
  result = IOConnectUnmapMemory(connect, kImageMemoryType, mach_task_self(), address);
  if (result != kIOReturnSuccess) {
    Diagnose("[CVelmorUSBAccessX] ERROR before Finish Command;g" + Hex(result));
  }
  return result;
}

}  // namespace

int32_t CVelmorUSBAccessX::DoAccess(io_connect_t connect, uint32_t readCount,
                                    int32_t* resultWords, uint32_t writeCount,
                                    const int32_t* paramWords, uint8_t* data, uint8_t group,
                                    uint8_t code) {
  // What cannot fit into a request or a reply is refused before anything is sent.
  if (writeCount > kMaxParamWords || (writeCount > 0 && paramWords == nullptr) ||
      (data == nullptr && readCount > kLargestReplyRead / 4)) {
    return kIOReturnBadArgument;
  }
  kern_return_t result;
  if (writeCount > 0) {
    result = Send(connect, kVelmorBCDExecCommandWithDataOut, ParamWrite(writeCount, paramWords));
    if (result != kIOReturnSuccess) {
      DiagnoseStep("[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataOut (Param Write);g",
                   Hex(result), group, code);
      return result;
    }
  }

  // A data read that fails only in its copy still lets the camera finish the command.
  kern_return_t shortfall = kIOReturnSuccess;
  if (data == nullptr) {
    result = Send(connect, kVelmorBCDExecCommandWithDataOut, Execute(group, code, writeCount));
    if (result != kIOReturnSuccess) {
      DiagnoseStep(
          "[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataOut (Command Exec);g",
          Hex(result) + Format(" kIOReturnError=%x", static_cast<unsigned>(kIOReturnError)),
          group, code);
      return result;
    }
  } else if (readCount > kLargestReplyRead) {
    result = Send(connect, kVelmorBCDExecCommandWithImageDataIn,
                  ExecuteReading(group, code, readCount));
    if (result != kIOReturnSuccess) {
      DiagnoseStep("[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithImageDataIn;g",
                   Hex(result), group, code);
      return result;
    }
    result = ReadMappedData(connect, readCount, data, &shortfall, group, code);
    if (result != kIOReturnSuccess) {
      return result;
    }
  } else {
    result = Read(connect, ExecuteReading(group, code, readCount), data, readCount);
    if (result == kIOReturnUnderrun) {
      shortfall = result;
    } else if (result != kIOReturnSuccess) {
      return result;
    }
  }

  uint8_t status = 0;
  result = StatusLoop(connect, &status);
  if (result != kIOReturnSuccess) {
    DiagnoseStep(
        "[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataIn (Command Finish);g",
        Hex(result), group, code);
    return result;
  }
  if (status > kLastGoodStatus) {
    return status;
  }
  if (shortfall != kIOReturnSuccess) {
    return shortfall;
  }
  if (readCount == 0 || data != nullptr) {
    return 0;
  }

  uint8_t bytes[kLargestReplyRead];
  result = Read(connect, ResultRead(readCount), bytes, 4 * size_t{readCount});
  if (result != kIOReturnSuccess) {
    DiagnoseStep("[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataIn (Param Read)",
                 Hex(result), group, code);
    return result;
  }
  if (resultWords != nullptr) {
    for (uint32_t i = 0; i < readCount; ++i) {
      const uint8_t* at = &bytes[4 * i];
      resultWords[i] = static_cast<int32_t>(uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 |
                                            uint32_t{at[2]} << 8 | uint32_t{at[3]});
    }
  }
  return 0;
}

int32_t CVelmorUSBAccessX::WriteCommandParam(io_connect_t connect, uint32_t writeCount,
                                             const int32_t* paramWords, uint8_t group,
                                             uint8_t code) {
  if (writeCount == 0) {
    return 0;
  }
  if (writeCount > kMaxParamWords || paramWords == nullptr) {
    return kIOReturnBadArgument;
  }
  kern_return_t result =
      Send(connect, kVelmorBCDExecCommandWithDataOut, ParamWrite(writeCount, paramWords));
  if (result != kIOReturnSuccess) {
    DiagnoseStep("[CVelmorUSBAccessX] ERROR at WriteCommandParam", Decimal(result), group, code);
  }
  return result;
}

int32_t CVelmorUSBAccessX::ExecuteCommand(io_connect_t connect, uint32_t writeCount,
                                          const int32_t* /*paramWords*/, uint8_t group,
                                          uint8_t code) {
  kern_return_t result =
      Send(connect, kVelmorBCDExecCommandWithDataOut, Execute(group, code, writeCount));
  if (result != kIOReturnSuccess) {
    DiagnoseStep("[CVelmorUSBAccessX] ERROR at ExecuteCommand",
                 Decimal(result) + Format(" kIOReturnError=%d", kIOReturnError), group, code);
  }
  return result;
}

int32_t CVelmorUSBAccessX::EndCheck(io_connect_t connect) {
  uint8_t status = 0;
  kern_return_t result = StatusLoop(connect, &status);
  if (result != kIOReturnSuccess) {
    Diagnose("[CVelmorUSBAccessX] ERROR at endchek");
    return result;
  }
  return status > kLastGoodStatus ? status : 0;
}

int32_t CVelmorUSBAccessX::GetDriverMemorySize(io_connect_t connect, uint32_t* size) {
  if (size == nullptr) {
    return kIOReturnBadArgument;
  }
  uint64_t value = 0;
  uint32_t count = 1;
  kern_return_t result =
      IOConnectCallScalarMethod(connect, kDriverMemorySize, nullptr, 0, &value, &count);
  if (result != kIOReturnSuccess) {
    return result;
  }
  if (count < 1) {
    return kIOReturnUnderrun;
  }
  if (value > UINT32_MAX) {
    return kIOReturnError;
  }
  *size = static_cast<uint32_t>(value);
  return kIOReturnSuccess;
}

int32_t CVelmorUSBAccessX::ClearImageBuffer(io_connect_t connect) {
  uint32_t none = 0;
  return IOConnectCallScalarMethod(connect, kClearImageBuffer, nullptr, 0, nullptr, &none);
}

int32_t CVelmorUSBAccessX::Finalize(io_connect_t connect, bool allowRemoval) {
  if (connect == 0) {
    return allowRemoval ? 1 : 0;
  }
  kern_return_t result;
  if (allowRemoval) {
    result = Send(connect, kVelmorBCDExecCommandWithDataOut, AllowRemoval());
    if (result != kIOReturnSuccess) {
      Diagnose(
          "[CVelmorUSBAccessX] ERROR at kVelmorBCDExecCommandWithDataOut (Enable to Eject);g" +
          Decimal(result));
    }
  }
  uint32_t none = 0;
  result = IOConnectCallScalarMethod(connect, kUserClientClose, nullptr, 0, nullptr, &none);
  if (result != kIOReturnSuccess) {
    Diagnose("[CVelmorUSBAccessX] ERROR at User Client Close in CVelmorUSBAccessX::Finalize;g" +
             Decimal(result));
  }
  result = IOServiceClose(connect);
  if (result != kIOReturnSuccess) {
    Diagnose("[CVelmorUSBAccessX] ERROR at IOServiceClose in CVelmorUSBAccessX::Finalize;g" +
             Decimal(result));
  }
  return result;
}
