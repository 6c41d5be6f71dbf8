// The camera driver's access object of the plug-in: each method carries one step of a camera
// command to the driver's user client as vendor block requests (see USBAccessProtocol.h).
//
// The object keeps no state: request blocks, replies and diagnostic texts live in each call,
// so calls for different connections may run at the same time. The steps of one connection
// must not overlap; the caller serialises them. Every method returns 0, a kern_return_t of
// the failing driver or mapping call, or the camera's error status (129 to 255).
#pragma once

#include <cstdint>

#include "IOKitStandIn.h"

class CVelmorUSBAccessX {
 public:
  // One complete command: parameter write (when writeCount > 0), execute, status loop, and
  // the result read of readCount words, or, with a data buffer, the read of readCount bytes.
  int32_t DoAccess(io_connect_t connect, uint32_t readCount, int32_t* resultWords,
                   uint32_t writeCount, const int32_t* paramWords, uint8_t* data, uint8_t group,
                   uint8_t code);
  // The halves of a split command.
  int32_t WriteCommandParam(io_connect_t connect, uint32_t writeCount,
                            const int32_t* paramWords, uint8_t group, uint8_t code);
  // Announces 4 x writeCount parameter bytes; the words themselves are not read.
  int32_t ExecuteCommand(io_connect_t connect, uint32_t writeCount, const int32_t* paramWords,
                         uint8_t group, uint8_t code);
  int32_t EndCheck(io_connect_t connect);
  // The size in bytes of the driver's transfer memory into *size (unchanged on failure).
  int32_t GetDriverMemorySize(io_connect_t connect, uint32_t* size);
  int32_t ClearImageBuffer(io_connect_t connect);
  // Ends the connection: the allow-removal request when asked, the user-client close and
  // IOServiceClose, each tried even when the one before failed. 0 or IOServiceClose's result.
  int32_t Finalize(io_connect_t connect, bool allowRemoval);
};
