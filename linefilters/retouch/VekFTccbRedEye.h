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
class VekZString;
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

  // ---- research searches and test filters (VekFTccbRedEyeSearch.cpp, VekFTccbRedEyeFace.cpp,
  // VekFTccbRedEyeNoiseCut.cpp) ----
  // They work over the source's valid rectangle. Where they take a layer (null: none) their
  // intermediate tiles go to it as bitmap objects with captions in the system encoding;
  // otherwise they are disposed of. A valid rectangle that is empty or too large to search
  // (VekFTccbRedEyeWork.h: Workable) and a tile that cannot be made answer -1 with the
  // out-parameter null and nothing left behind; otherwise 0.

  // Red-eye candidates over the whole image: skin measured on a grid of 8 x 8 blocks, skin
  // areas described by shape and statistics, and in *out (compatible with the source) the red,
  // dark and bright non-skin pixels inside marked skin blocks.
  static int32_t FindRedEyeArea(VekZTccb* src, VekZTccb** out, VekZLayer* layer);
  // Marks the blocks of the block table (one pixel per 8 x 8 block) that lie in skin (G); the
  // mean mono value and the 10 % dark level of the marked blocks.
  static int32_t JudgeSkinArea(VekZTccb* table, int32_t* meanMono, int32_t* darkLimit);
  // Outlines and skin statistics of one skin area (its tile in block coordinates): text gets
  // the statistics (system encoding). Always 1.
  static uint8_t JudgeSkinArea2(VekZTccb* area, VekZTccb* skin, VekZString& text, VekZLayer* layer);
  // Whether a candidate spot (R >= 100, opaque) is a compact red eye ringed by skin; on
  // acceptance its outlying pixels are cleared. 1 accepted, 0 rejected.
  static uint8_t JudgeRedEye(VekZTccb* candidate, VekZTccb* skin);

  // The face search on a 20 x 20 grid of 32 x 32 blocks: appends the face skin tile, the block
  // tile and (when a face window is found) the drawing of the face rectangle to tiles and
  // names (both required); *out gets an empty tile compatible with the source.
  static int32_t FindFace1(VekZTccb* src, VekZTccb** out, VekZPtrArray* tiles, VekZStringList* names);
  // Draws the rectangle, the centres of wide skin runs per row and column and, when the rows
  // are left-right symmetric enough, the axis, into a new tile (*drawing). Always 1.
  static uint8_t JudgeFaceArea(VekZTccb* src, VekZTccb* skin, const VekZRect& rect, VekZTccb** drawing);
  // The eye search inside skin areas; hands its tiles to the layer. *out is null.
  static int32_t FindEyeArea(VekZTccb* src, VekZTccb** out, VekZLayer* layer);
  // The eye estimate on the group tile as a bitmap object (owned by the caller), or null.
  static VekZBSBitmap* CreatePart(VekZTccb* group, const VekZRect& rect);
  // One refinement step of the eye estimate (depth 0 .. 5).
  static int16_t JugdePart(VekZTccb* tccb, VekZRect& rect, VekZPoint& point, double& sc1, double& sc2,
                           int32_t depth);

  // Colour-noise test filters: a cleaned copy of the source over its valid rectangle in *out.
  // 1: saturation flattened to the least of each 2 x 2 block; 2: saturation lowered where the
  // 3 x 3 neighbourhood's saturation varies strongly; 3: colour averaged over the 9 x 9
  // neighbourhood of similar brightness, two channels per position of a 2 x 2 pattern.
  static int32_t NoiseCutTest1(VekZTccb* src, VekZTccb** out, VekZLayer* layer);
  static int32_t NoiseCutTest2(VekZTccb* src, VekZTccb** out, VekZLayer* layer);
  static int32_t NoiseCutTest3(VekZTccb* src, VekZTccb** out, VekZLayer* layer);
  // The 9 x 9 weights of NoiseCutTest3, row by row (sum 139).
  static const int32_t matrix[81];

  static const int32_t calcTable[9];
};

// The pixel getters the centre-of-gravity and histogram services take in the eye search: the
// channel of an opaque pixel (alpha 255), else -1 (left out).
int32_t VekZTccbAnalyzePixelGetRifA(const _VEKZPIXEL32& p);
int32_t VekZTccbAnalyzePixelGetGifA(const _VEKZPIXEL32& p);
int32_t VekZTccbAnalyzePixelGetBifA(const _VEKZPIXEL32& p);
