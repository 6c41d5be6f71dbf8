// The demosaic frame's instances, made once for the whole library.
#include "VekEISDevelopDemosaicBaseT.h"

// Each line here pairs with an extern template in the header, which stops other sources from
// instantiating the members themselves; an entry missing here would end in unresolved symbols at
// link time.
template class VekEISDevelopDemosaicBaseT<unsigned short, 17, unsigned short, 17>;
template class VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKZPIXEL48, 48>;
template class VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKEBV10PPIXEL, 4000>;
// Stages chain where formats meet, as in 17 to 4000, 4000 to 4010, 4010 to 48: OpenSequentialRead
// returns -1 when the source's pixel size or format differs.
template class VekEISDevelopDemosaicBaseT<_VEKEBV10PPIXEL, 4000, _VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKEBV15PPIXEL, 4001>;
template class VekEISDevelopDemosaicBaseT<_VEKEBV15PPIXEL, 4001, _VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDemosaicBaseT<_VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
template class VekEISDevelopDemosaicBaseT<_VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
// Same format in and out, so such a stage fits between two others.
template class VekEISDevelopDemosaicBaseT<_VEKEBV1xPIXEL, 4010, _VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDemosaicBaseT<_VEKEBV1xPIXEL, 4010, _VEKZPIXEL48, 48>;
template class VekEISDevelopDemosaicBaseT<_VEKEBV1xSRPIXEL, 4011, _VEKEBV1xSRPIXEL, 4011>;
template class VekEISDevelopDemosaicBaseT<_VEKEPIXEL_BAYER_SR, 47, _VEKEBV16SRPPIXEL, 4003>;
template class VekEISDevelopDemosaicBaseT<_VEKEBV16SRPPIXEL, 4003, _VEKEBV1xSRPIXEL, 4011>;
