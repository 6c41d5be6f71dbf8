// The pixels the develop chain passes between its stages. No file holds them; each has a
// _PIXEL_FORMAT code, and its size is the answer of
// VekEImageBasicFunctions::PixelFormat2PixelBytes for that code. Fields follow each other
// without gaps, 16-bit fields in the machine's byte order. What a field means is the matter of
// the stages that write and read it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekZTypes.h"

// Format 17: one raw sample; its colour is the pixel's colour address. Stages may also read
// format 17 as plain unsigned short.
struct _VEKEPIXEL_BAYER {
  uint16_t value;
};

// Format 47: a dual-sample raw site: the sample of the pixel's colour, then R, then F.
struct _VEKEPIXEL_BAYER_SR {
  uint16_t value;
  uint16_t R;
  uint16_t F;
};

// Format 4000: the BV10 preprocess pixel: the raw sample and three structure measures (byte 5
// is neither written nor read).
struct _VEKEBV10PPIXEL {
  uint16_t value;
  uint8_t C;
  uint8_t V;
  uint8_t S;
  uint8_t reserved;
};

// Format 4001: the BV15 preprocess pixel.
struct _VEKEBV15PPIXEL {
  uint16_t B, G, R;
  uint8_t N, C, V, S;
};

// Format 4002: the BV16 to BV18 preprocess pixel: first estimates of the three colours, the
// raw sample, the flat flag N, the cross strength C and the direction factors V and S.
struct _VEKEBV16PPIXEL {
  uint16_t B, G, R;
  uint16_t value;  // the raw sample of the pixel's colour
  uint8_t N, C, V, S;
};

// Format 4003: the BV18SR preprocess pixel: a _VEKEBV16PPIXEL, then the site's two further
// dual-sample values unchanged.
struct _VEKEBV16SRPPIXEL {
  uint16_t B, G, R;
  uint16_t value;
  uint8_t N, C, V, S;
  uint16_t RawR, RawF;
};

// Format 4010: the common BV1x pixel. Its first six bytes are a _VEKZPIXEL48; the byte fields
// carry per-pixel decisions from the main stage to the later ones.
struct _VEKEBV1xPIXEL {
  uint16_t B, G, R;
  uint8_t N, C, V, S, H, V2, U, D;
};

// Format 4011: the BV1x pixel of dual-sample raw data: a _VEKEBV1xPIXEL, then V3 and F.
struct _VEKEBV1xSRPIXEL {
  uint16_t B, G, R;
  uint8_t N, C, V, S, H, V2, U, D;
  uint16_t V3;
  uint16_t F;
};

static_assert(sizeof(_VEKEPIXEL_BAYER) == 2 && sizeof(_VEKEPIXEL_BAYER_SR) == 6);
static_assert(sizeof(_VEKEBV10PPIXEL) == 6 && sizeof(_VEKEBV15PPIXEL) == 10);
static_assert(sizeof(_VEKEBV16PPIXEL) == 12 && offsetof(_VEKEBV16PPIXEL, value) == 6 && offsetof(_VEKEBV16PPIXEL, S) == 11);
static_assert(sizeof(_VEKEBV16SRPPIXEL) == 16 && offsetof(_VEKEBV16SRPPIXEL, S) == 11 && offsetof(_VEKEBV16SRPPIXEL, RawF) == 14);
static_assert(sizeof(_VEKEBV1xPIXEL) == 14 && offsetof(_VEKEBV1xPIXEL, N) == 6 && offsetof(_VEKEBV1xPIXEL, D) == 13);
static_assert(sizeof(_VEKEBV1xSRPIXEL) == 18 && offsetof(_VEKEBV1xSRPIXEL, V3) == 14 && offsetof(_VEKEBV1xSRPIXEL, F) == 16);
// A stage that needs only the colour reads a BV1x pixel's first six bytes as a 48-bit pixel.
static_assert(offsetof(_VEKEBV1xPIXEL, B) == offsetof(_VEKZPIXEL48, b) && offsetof(_VEKEBV1xPIXEL, R) == offsetof(_VEKZPIXEL48, r));

// One row per develop format: its code, its pixel size and its name.
struct VekEDevelopPixelFormat {
  int32_t format;
  int32_t bytes;
  const char* name;
};

inline constexpr VekEDevelopPixelFormat kVekEDevelopPixelFormats[] = {
    {17, static_cast<int32_t>(sizeof(_VEKEPIXEL_BAYER)), "_VEKEPIXEL_BAYER"},
    {47, static_cast<int32_t>(sizeof(_VEKEPIXEL_BAYER_SR)), "_VEKEPIXEL_BAYER_SR"},
    {48, static_cast<int32_t>(sizeof(_VEKZPIXEL48)), "_VEKZPIXEL48"},
    {4000, static_cast<int32_t>(sizeof(_VEKEBV10PPIXEL)), "_VEKEBV10PPIXEL"},
    {4001, static_cast<int32_t>(sizeof(_VEKEBV15PPIXEL)), "_VEKEBV15PPIXEL"},
    {4002, static_cast<int32_t>(sizeof(_VEKEBV16PPIXEL)), "_VEKEBV16PPIXEL"},
    {4003, static_cast<int32_t>(sizeof(_VEKEBV16SRPPIXEL)), "_VEKEBV16SRPPIXEL"},
    {4010, static_cast<int32_t>(sizeof(_VEKEBV1xPIXEL)), "_VEKEBV1xPIXEL"},
    {4011, static_cast<int32_t>(sizeof(_VEKEBV1xSRPIXEL)), "_VEKEBV1xSRPIXEL"},
};
