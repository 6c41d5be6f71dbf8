// The instances of the pixel conversions that the library's servers and inputs use.
#include "VekZColorProfileConvert.h"

#include "VekZColorPixel.h"

// Compiles the bodies of the pixel conversion templates, which the header defines, for fixed pairs
// of pixel and channel type. The header declares the same instances extern, so code that includes
// it links to the ones made here. The two lists have to agree: an instance declared there but not
// made here leaves its callers with an unresolved symbol at link time. MakeAfterEntriesOfRun needs
// no entry, because the after conversions instantiate it with their own local lambda types.
template int16_t VekZColorProfile::ConvertFrontInternal<_VEKZPIXEL48, uint16_t>(_VEKZPIXEL48*, int32_t, uint16_t,
                                                                               uint8_t, uint8_t) const;
template int16_t VekZColorProfile::ConvertFrontInternal<VekZPixel48, uint16_t>(VekZPixel48*, int32_t, uint16_t,
                                                                              uint8_t, uint8_t) const;
template int16_t VekZColorProfile::ConvertFrontWithoutLimitInternal<_VEKZPIXEL48, uint16_t>(_VEKZPIXEL48*, int32_t,
                                                                                           uint16_t, uint8_t,
                                                                                           uint8_t) const;
template int16_t VekZColorProfile::ConvertFrontWithoutLimitInternal<_VEKZPIXEL64, uint16_t>(_VEKZPIXEL64*, int32_t,
                                                                                           uint16_t, uint8_t,
                                                                                           uint8_t) const;
template int16_t VekZColorProfile::ConvertFrontWithoutLimitInternal<VekZPixel48, uint16_t>(VekZPixel48*, int32_t,
                                                                                          uint16_t, uint8_t,
                                                                                          uint8_t) const;
// The one instance with a signed channel argument. It takes negative inputs through the front
// table by magnitude, and its results are stored as the int16_t with the same low 16 bits.
template int16_t VekZColorProfile::ConvertFrontSignedInternal<_VEKZPIXEL48S, int16_t>(_VEKZPIXEL48S*, int32_t, int16_t,
                                                                                     uint8_t, uint8_t) const;
template int16_t VekZColorProfile::ConvertAfterInternal<_VEKZPIXEL48, uint16_t>(_VEKZPIXEL48*, int32_t, uint16_t,
                                                                               uint8_t, int32_t, int32_t) const;
template int16_t VekZColorProfile::ConvertAfterInternal<_VEKZPIXEL64, uint16_t>(_VEKZPIXEL64*, int32_t, uint16_t,
                                                                               uint8_t, int32_t, int32_t) const;
template int16_t VekZColorProfile::ConvertAfterInternal<VekZPixel48, uint16_t>(VekZPixel48*, int32_t, uint16_t,
                                                                              uint8_t, int32_t, int32_t) const;
// The one pixel type made here for this form. Any other type would be instantiated in the file
// that calls it, from the body in the header.
template int16_t VekZColorProfile::ConvertAfterWithoutLimitInternal<_VEKZPIXEL48, uint16_t>(_VEKZPIXEL48*, int32_t,
                                                                                           uint16_t, uint8_t, int32_t,
                                                                                           int32_t) const;
