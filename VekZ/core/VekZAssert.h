// Assertions raised by the core's own classes (locks, lists). The library base installs its
// debug log as the receiver when it is linked in; until then an assertion is dropped.
#pragma once

#include <cstdint>

using VekZAssertReceiver = void (*)(int32_t cond, const char* path, int32_t line,
                                    const char* message, uint8_t countOnly);

// Installs the receiver (nullptr drops assertions again). Any thread.
void VekZSetAssertReceiver(VekZAssertReceiver receiver);

// Hands a failed condition (cond == 0) to the receiver; a true condition costs one test.
void VekZCoreAssert(int32_t cond, const char* path, int32_t line, const char* message,
                    uint8_t countOnly);
