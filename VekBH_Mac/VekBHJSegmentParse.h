// The parsing of frame, quantisation-table and Huffman-table segments, shared by the
// decoder and the lossless transcoder. Each reads one segment already held in memory into a
// stream record and raises the codec's errors for what it cannot hold.
#pragma once

#include <cstdint>

#include "VekBHJHuffman.h"
#include "VekBHJReadBuffer.h"
#include "VekBHJpegTypes.h"

// A frame header: precision, size, components with their factors and tables, the MCU
// geometry and the divisors (colorKind is the caller's). 4097 for more than 4 components or
// 3 tables, a factor 0, no component, and for DCT frames (any marker but SOF3) no picture,
// more than 10 blocks or a 10-block area per MCU, or factors that do not divide the largest.
void VekBHJParseFrame(VekBHJReadMarker& seg, VEKBHJPEGINFO& info, int32_t frameMarker);
// A DQT segment into info's tables (natural order): 4099 for Tq > 3, 4100 for Pq > 1.
void VekBHJParseDQT(VekBHJReadMarker& seg, VEKBHJPEGINFO& info);
// A DHT segment into info's tables and their decoding forms (dc, ac: four each): 4100 for
// Tc > 1 or counts that are no prefix code of at most 256 symbols, 4099 for Th > 3.
void VekBHJParseDHT(VekBHJReadMarker& seg, VEKBHJPEGINFO& info, VekBHJHuffDTable* dc, VekBHJHuffDTable* ac);
// The MCU geometry of a scan: the frame's own for a scan of every component, else that of
// the one component the scan holds (one block an MCU), written into out. 8194 for a band
// past coefficient 63, a reversed band, a point transform beyond 13 bits (they would carry
// the block routines outside the zigzag table or the 16-bit coefficients) or a scan of
// several components but not all.
const VEKBHJPEGINFO::MCUINFO* VekBHJScanMCU(const VEKBHJPEGINFO& info, const VEKBHJPEGINFO::SCANINFO& scan,
                                           VEKBHJPEGINFO::MCUINFO* out);
// A scan header into scan (the components as a bit per frame component, the band and the
// point transform) and the components' table numbers into info. 8196 for a selector that
// names no frame component; 8195 for a table number beyond the tables defined, where
// tablesRequired, or else only where some are defined. With relativeSelectors the
// selectors count from the first one (streams whose components are numbered from any base).
void VekBHJParseSOS(VekBHJReadMarker& seg, VEKBHJPEGINFO& info, VEKBHJPEGINFO::SCANINFO* scan,
                    bool relativeSelectors, bool tablesRequired);
// Whether one component of a scan finds every table it reads, before anything is decoded:
// table numbers 0 to 3; the Huffman tables that the band reads below the counts the stream
// defined (a stream that defined none has none, whatever a decoder kept from another stream)
// and expanded; the quantisation table below the frame's count. dc and ac are the four
// decoding tables of each class. band decides which Huffman tables are read (a sequential
// scan or a first DC pass the DC table, a sequential scan or any AC pass the AC table); null
// for a decoder that reads both whatever the scan's band.
bool VekBHJScanTablesDefined(const VEKBHJPEGINFO& info, const VEKBHJCOMPONENT& comp, const VekBHJHuffDTable* dc,
                             const VekBHJHuffDTable* ac, const VEKBHJPEGINFO::SCANINFO* band);
