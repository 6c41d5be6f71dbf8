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
