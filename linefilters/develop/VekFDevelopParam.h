// _VekFDevelopParam: the one flat parameter record of the line develop engine VekFDevelop. It
// says which stages the engine builds and with which values, how raw values map onto the
// working scale 0..4087, which colour matrices apply and how the result is converted for
// output. The raw readers fill it (defaults first, then their own setters); the engine keeps a
// private copy.
//
// Channels are numbered as in _VEKZPIXEL48: 0 blue, 1 green, 2 red. Flags are one byte, 0 off.
//
// The record is a plain value apart from nonlinear and pixel_defects, which own heap memory.
// Copying (the copy constructor or assignment) copies the curves point by point, the defect
// list entry by entry with a rebuilt per-line table, and every other field by value.
// VekFDevelop::MakeDefaultParamStatic resets a constructed record; construction gives the
// same defaults.
#pragma once

#include <cstdint>

#include "VekFDevelopST.h"
#include "VekFDevelopTMC.h"
#include "VekZColorNonlinear.h"
#include "VekZMatrix3.h"
#include "VekZPixelDefects.h"

// One level point: raw x in units of white_level / 4087, y on the working scale.
struct _VekFDevelopLevelPoint {
  int32_t x;
  int32_t y;
};

struct _VekFDevelopParam {
  static constexpr int32_t kMaxPoints = 32;
  static constexpr int32_t kMaxMatrices = 16;
  static constexpr int32_t kToneEntries = 4088;

  _VekFDevelopParam();
  _VekFDevelopParam(const _VekFDevelopParam& other);
  _VekFDevelopParam& operator=(const _VekFDevelopParam& other);
  ~_VekFDevelopParam() = default;

  // Curve path of the level tables when any curve has more than one point. Only the curves
  // count: the engine evaluates them with level 100, maximum = its white value, factors 1.
  VekZColorNonlinear nonlinear;
  double red_gain;    // curve path: gain of red
  double blue_gain;   // curve path: gain of blue
  double brightness;  // curve path: gain of all channels
  int32_t black_level[3];  // raw value that maps to 0
  int32_t white_level[3];  // raw value that maps to 4087 (no points), else the points' x scale
  int32_t point_count;     // level points per channel, 0 .. 32
  _VekFDevelopLevelPoint points[3][kMaxPoints];  // ascending x
  int32_t saturation[3];   // raw clip level per channel; curve path: [0] is the white value
  _VekFDevelopTMCParam tmc;          // leakage stage, built when fact > 0
  VekZPixelDefects pixel_defects;    // defect table stage, built when it lists a pixel
  _VekFDevelopSTParam shading;       // shading stage, built when a curve has 2 points or more
  double red_scale;   // lateral colour: magnification of red about the centre
  double blue_scale;  // the same for blue; the resample stage is built when either is not 1
  int32_t raw_sharp;       // sharpening of the mosaic before demosaicing; <= 0: none
  int32_t develop_method;  // 0 RD, 3 nearest, 4 BV0, anything else bilinear
  int32_t rd_level;
  uint8_t color_diff_scale;
  int32_t avg_level;
  int32_t develop_nr_level;
  int32_t refine_count;  // refine stages, at most 5 are built
  int32_t nr_level;      // zipper noise reduction; 0: none
  uint8_t ol_noise_cut;  // separable smoothing stage
  int32_t matrix_count;  // colour matrices in use, 0 .. 16
  // M[i][j] at position 3 i + j of the nine doubles (row i = input channel b, g, r; column j
  // = output channel), which is VekZMatrix3's element (row j, column i).
  VekZMatrix3 matrices[kMaxMatrices];
  VekZMatrix3 matrix_ranges[kMaxMatrices];  // selection matrices when matrix_count >= 2
  uint8_t color_correct;  // chroma clean-up stage
  int32_t sharp_amount;   // < 0 blur, > 0 sharpen (plain when sharp_min_level < 0, else smart)
  int32_t sharp_size;
  int32_t sharp_min_level;
  int32_t sharp_max_level;
  int32_t sharp_extra[5];
  uint8_t sharp_ycc;     // the sharpening works on Y, Cb, Cr
  int32_t noise_cut[5];  // noise cut record; built when noise_cut[0] >= 1
  uint8_t dot_gain_on;
  int32_t dot_gain;      // 0 .. 255
  uint16_t tone_tables[3][kToneEntries];
  uint8_t use_tone_tables;
  double output_gamma[3];
  uint8_t color_clip;     // redistribute highlights
  uint8_t color_clip_ex;  // scaled redistribution, before color_clip
  int32_t clip_low_fact;
  int32_t clip_high_fact;
  double raw_gamma;
  double color_gamma;
  int32_t half_resolution;  // 1, or an even binning factor
  int32_t diag_mode;        // 0 developed image; 1, 2, 3, 5, 6 diagnostic pictures
};
