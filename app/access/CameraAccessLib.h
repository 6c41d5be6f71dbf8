// The application's binding of the camera plug-in "Dravik.bundle": the bundle is loaded
// from the built-in plug-ins folder at the first camera connection and its eight entry
// points are bound by name. The functions below forward to the bound entry points.
#pragma once

#include <cstdint>

#include "IOKitStandIn.h"

bool OpenBundle();
void CloseBundle();
// Loads the plug-in when needed and calls its Initialize: true (1) when that was done.
int32_t Initialize();
// Each returns the plug-in's result, or -1 when its entry point is not bound.
int32_t DoAccess(io_connect_t connect, uint32_t readCount, int32_t* resultWords,
                 uint32_t writeCount, int32_t* paramWords, uint8_t* data, uint8_t group,
                 uint8_t code);
int32_t WriteCommandParam(io_connect_t connect, uint32_t writeCount, int32_t* paramWords,
                          uint8_t group, uint8_t code);
int32_t ExecuteCommand(io_connect_t connect, uint32_t writeCount, int32_t* paramWords,
                       uint8_t group, uint8_t code);
int32_t EndCheck(io_connect_t connect);
int32_t GetDriverMemorySize(io_connect_t connect, uint32_t* size);
int32_t ClearDirverImageBuffer(io_connect_t connect);
// The plug-in's Finalize; 0 when unbound.
int32_t Finalize(io_connect_t connect, bool allowRemoval);
