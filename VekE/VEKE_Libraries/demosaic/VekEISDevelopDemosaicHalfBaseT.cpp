// The half-size frame's instance, made once for the whole library.
#include "VekEISDevelopDemosaicHalfBaseT.h"

template class VekEISDevelopDemosaicHalfBaseT<unsigned short, 17, _VEKZPIXEL48, 48>;
