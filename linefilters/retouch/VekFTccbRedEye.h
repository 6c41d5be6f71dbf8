// VekFTccbRedEye: red-eye correction of 32-bit tiled images (B, G, R, A), with the skin
// measures, block judges and region fills it is built from. A class without data; every
// operation but the destructor is static.
//
// Correct (three arguments) returns a corrected copy of the whole source: the pupil inside the
// rectangle the user drew around one eye is pulled towards grey and, where it is red, darkened.
// The five-argument form returns only the corrected search box and can hand its five work tiles
// (with their captions in the system encoding) to the caller.
//
// Tiles. Every work tile is made compatible with its input (VekZTccb::CreateCompatibleTccb:
// same section, pixel size and default pixel) and disposed of through its section unless it is
// handed to the caller; a tile received through an out-parameter or the debug array belongs to
// the caller, who disposes of it through its section. A tile that cannot be made is a failure:
// Correct answers -1 with the out-parameter null and every tile it made disposed of; the tile
// makers answer null.
//
// Locks: a tile's recursive lock is held only while it is duplicated, made from or disposed of;
// the pixel passes read and write without locks, so the caller keeps the source unchanged
// while a call runs. Not for one source from several threads at once.
#pragma once

#include <cstdint>

#include "VekZPoint.h"
#include "VekZRect.h"
#include "VekZTypes.h"

class VekZBSBitmap;
class VekZLayer;
class VekZPtrArray;
class VekZStringList;
class VekZTccb;

class VekFTccbRedEye {
 public:
  // GetSkinLevel's answer for a rectangle without rows or without any skin degree.
  static constexpr int32_t kNoValue = INT32_MIN;

  VekFTccbRedEye() = default;
  virtual ~VekFTccbRedEye();

  // ---- correction ----
  // A copy of the whole source with the rectangle's pupil corrected, stored through out (the
  // caller owns it). 0; -1 when a tile cannot be made (*out null, nothing left behind).
  static int16_t Correct(VekZTccb* src, const VekZRect& rect, VekZTccb** out);
  // A new tile holding corrected pixels over the search box only (valid rectangle: the box,
  // or empty). With both debugTiles and names given, the mask, HSV, skin, Table2 and Table3
  // tiles and their captions (system encoding) are appended to them and belong to the caller.
  // 0; -1 when a tile cannot be made (*out null, every tile made so far disposed of).
  static int16_t Correct(VekZTccb* src, const VekZRect& rect, VekZTccb** out, VekZPtrArray* debugTiles,
                         VekZStringList* names);
  // The three-argument Correct on the bitmap's tile, the result given back to the bitmap.
  // 0, Correct's status, or -1 without a tile.
  static int32_t Test1(VekZBSBitmap* bitmap, const VekZRect& rect);
  // Test1 on the layer's current object: -1 without a current object or without a tile.
  static int32_t Test2(VekZLayer* layer, const VekZRect& rect);

  // The pupil mask's opacity a at distance d from the centre: whole up to rr, falling linearly
  // to 0 at 2 rr.
  static int32_t FadeOpacity(int32_t a, double d, double rr);

  // ---- skin measures ----
  // ceil((3R + 6G + B) / 10).
  static int32_t Mono(const _VEKZPIXEL32& p);
  // The 8-bit HSV of a pixel (hue, saturation, value in b, g, r; alpha unchanged).
  static _VEKZPIXEL32 HSV(const _VEKZPIXEL32& p);
  // The narrow and wide skin degrees of the nearest cell (H / 8, S / 18, V / 16).
  static void NearestSkin(uint8_t h, uint8_t s, uint8_t v, int32_t* narrow, int32_t* wide);
  // The skin-weighted mean mono value of the rectangle, or kNoValue.
  static int32_t GetSkinLevel(VekZTccb* src, const VekZRect& rect);
  // The brightening offset for a skin level: 130 - level up to 130, else 0; kNoValue gives 0.
  static int32_t SkinBoost(int32_t level);

  // The tile makers: a new tile compatible with the input over the rectangle, or null when it
  // cannot be made.
  static VekZTccb* CreateHSVTccb(VekZTccb* src, const VekZRect& rect);
  static VekZTccb* CreateYUVTccb(VekZTccb* src, const VekZRect& rect);
  static VekZTccb* CreateSkinTccb(VekZTccb* src, const VekZRect& rect);
  static VekZTccb* CreateSkinGroup(VekZTccb* skin, const VekZRect& rect);
  static VekZTccb* CreateSkinGroup2(VekZTccb* skin, const VekZRect& rect);
  // Makes opaque the skin pixels (R > 96) and the gaps between two of one row or column.
  static void CheckSkinGroup2(VekZTccb* tccb);

  // Pixel predicates and getters that the analysis routines take as callbacks.
  static int32_t GetSkinValue(const _VEKZPIXEL32& p);
  static uint8_t IsValidSkinColor(const _VEKZPIXEL32& p, _VEKZPIXEL32* out, void* param);
  static uint8_t IsValidSkinArea(const _VEKZPIXEL32& p);
  static int SortINT8U(const void* a, const void* b);

  // ---- block judges ----
  static double CalcTable2(const _VEKZPIXEL32* block);   // 7 x 7
  static int32_t CalcTable3(const _VEKZPIXEL32* block);  // 7 x 7
  static int32_t CalcTable4(const _VEKZPIXEL32* block, int32_t& alpha);  // 3 x 3
  static double JudgeTable2(VekZTccb* tccb, const VekZRect& rect, double maxScore, VekZPoint* centre);
  // The tile operators read their blocks from a duplicate; when it cannot be made the tile is
  // left unchanged (the Status forms answer -1 then, 0 otherwise).
  static void JudgeTable3(VekZTccb* tccb, const VekZRect& rect);
  static void JudgeTable4(VekZTccb* tccb, const VekZRect& rect);
  static int16_t JudgeTable3Status(VekZTccb* tccb, const VekZRect& rect);
  static int16_t JudgeTable4Status(VekZTccb* tccb, const VekZRect& rect);

  // ---- region fills ----
  // Fills the four-connected pixels with R <= 128 and G <= 128 around (x, y) inside rect
  // (R = 255, B = 0): the number filled.
  static int32_t CheckTargetArea3(int32_t x, int32_t y, VekZTccb* tccb, const VekZRect& rect);
  static void CheckTargetArea(int32_t x, int32_t y, VekZTccb* tccb, const VekZRect& rect, VekZRect& box,
                              VekZTccb* marks);
  // The inside of the closed spline through eight points, from the seed, in white. 0, or -1
  // when the mark tile cannot be made.
  static int32_t CreateMaskTccb(VekZTccb* tccb, const VekZPoint& seed, const VekZPoint* points, const VekZRect& rect);
  // The window's score, or -1 when too many entries lie below the threshold (rows of 20).
  static int32_t JudgeSkinBlock(const int32_t (*table)[20], int32_t row, int32_t col, int32_t rows, int32_t cols,
                                int32_t threshold);
  static int32_t CalcMaxDimension(VekZTccb* dst, VekZTccb* mask);

  static const int32_t calcTable[9];
};
