// Kept apart from the reader so that the maker's start-up, which sets it, links nothing else
// of the older develop path.
#include "VekBRawReadVelmorVRW.h"

int32_t VekBRawReadVelmorVRW::m_nVERSION = 1;
