// Lookup tables for 8-bit pixel arithmetic (square roots, byte products, division by 255
// rounding up) and helpers that factor a number and divide a plane into a grid of parts.
// Init builds the tables once, from any thread, and returns only when they are whole.
#pragma once

#include <cstdint>

class VekZSpeed {
 public:
  static uint8_t m_bTblCreated;
  static uint8_t m_SqrtTbl[65026];    // floor(sqrt(i) + 1e-10)
  static uint16_t m_MulTbl[65536];    // (i << 8 | j) -> i * j
  static uint8_t m_Div255Tbl[65026];  // (x + 254) / 255

  static void Init();
  // The three tables into the given arrays (sizes as the members'): counted, each square root
  // carried on from the one before and the division by 255 by its quotient's step; else by
  // sqrt and floor for each entry and a division, the former form. The same tables.
  static void FillTables(uint8_t* sqrtTbl, uint8_t* div255Tbl, uint16_t* mulTbl, bool counted);
  // The form Init fills by (counted unless an integrator sets it false before the start).
  static inline bool s_bCountedTables = true;
  // The square root truncated to an integer (for values beyond the table).
  static int32_t SqrtBig(int32_t value);
  // Every factor pair (j, x / j), j up to the integer square root, into out as two values
  // each; the number of pairs, or -10204 when out (length values) is full first.
  static int32_t Mul2Bunkai(int32_t x, int32_t* out, int32_t length);
  // A grid of n parts for a width x height plane: the parts along the width and the height
  // that give the largest part (ties: the first found). (1, n) when nothing better exists.
  static void DivPlane(int32_t width, int32_t height, int32_t n, int32_t* cols, int32_t* rows);
  // The library's byte HSV model, on the product and division tables (Init first): blue,
  // green, red bytes to hue (0 red, 85 green, 170 blue), saturation and value, 0 to 255
  // each; and back, into bgr[0..2] as blue, green, red.
  static void BGR2HSV8(int b, int g, int r, int* h, int* s, int* v);
  static void HSV2BGR8(int h, int s, int v, unsigned char* bgr);
};
