// The camera driver's user-client protocol: the 284-byte request block, the vendor command
// blocks and the user-client methods.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravik {

constexpr size_t kRequestSize = 284;
constexpr size_t kParamAreaOffset = 24;
constexpr uint32_t kMaxParamWords = 65;  // 260 bytes of parameter area
constexpr uint32_t kRequestTimeout = 15000;

// Byte 0 of the command block.
constexpr uint8_t kVendorCommand = 0xF0;
constexpr uint8_t kAllowRemovalCommand = 0x1E;
// Byte 1: the sub-opcode.
constexpr uint8_t kParamWrite = 0x4F;   // "O"
constexpr uint8_t kExecute = 0x24;      // "$"
constexpr uint8_t kStatusQuery = 0x26;  // "&"
constexpr uint8_t kResultRead = 0x49;   // "I"

// Direction of the data phase.
constexpr uint32_t kDirectionOut = 1;  // to the camera, or no data phase
constexpr uint32_t kDirectionIn = 2;   // from the camera

// User-client methods.
constexpr uint32_t kUserClientClose = 1;                      // scalar
constexpr uint32_t kVelmorBCDExecCommandWithDataOut = 2;      // structure, 12-byte reply
constexpr uint32_t kVelmorBCDExecCommandWithDataIn = 3;       // structure, data reply
constexpr uint32_t kVelmorBCDExecCommandWithImageDataIn = 4;  // structure, data in memory 10
constexpr uint32_t kClearImageBuffer = 5;                     // scalar
constexpr uint32_t kDriverMemorySize = 6;                     // scalar, one output
constexpr uint32_t kImageMemoryType = 10;

// Replies of methods 2 and 4 (not inspected).
constexpr size_t kShortReplySize = 12;
// Method-3 reply: bytes 4 to 7 the number of data bytes the driver wrote (host order), the
// data from byte 8. The driver writes at most the offered size less 8 bytes; the plug-in
// offers room for the largest read that goes through the reply.
constexpr size_t kReplyHeaderSize = 8;
constexpr uint32_t kLargestReplyRead = 9076;
constexpr size_t kDataReplySize = kReplyHeaderSize + kLargestReplyRead;
// Status reply: 8 data bytes, the last one the camera's status.
constexpr size_t kStatusDataSize = 8;
constexpr uint8_t kStatusRunning = 1;
constexpr uint8_t kLastGoodStatus = 128;

// The camera is polled every 15 ticks while a command runs.
constexpr uint32_t kStatusWaitTicks = 15;

}  // namespace dravik
