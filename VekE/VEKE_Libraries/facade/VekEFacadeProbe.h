// Content probes the facade's entries share.
#ifndef VEKE_FACADE_PROBE_H
#define VEKE_FACADE_PROBE_H

// Whether the file (a platform file reference) is a raw TIFF of the Canon EOS-1D family.
bool VekEFacadeIsCanonRawTiffFile(const void* file);

#endif
