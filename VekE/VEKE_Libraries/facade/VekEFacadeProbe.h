// Content probes the facade's entries share.
#ifndef VEKE_FACADE_PROBE_H
#define VEKE_FACADE_PROBE_H

// Whether the file (a platform file reference) is a raw TIFF of the Canon EOS-1D family.
bool VekEFacadeIsCanonRawTiffFile(const void* file);

class VekBRawReadParam;
class VekEImageServerInput;

// The input that reading a platform file reference makes by its name's extension (letter case
// ignored), or null: the older family's raw input while its format is enabled, given the
// develop record when there is one (the Canon raw TIFF input never), a TIFF, JPEG or PSD input.
// The caller owns it.
VekEImageServerInput* VekEFacadeNewInputByExtension(const void* file, const VekBRawReadParam* param);

#endif
