// The effect filters that parameter objects make, by filter id.
#pragma once

#include <cstdint>

class VekFBase;

// A new, constructed, not yet initialised filter of the id, owned by the caller; null for an
// id without a filter in the table, or when it cannot be made.
VekFBase* VekFNewEffectFilter(int32_t filterID);
