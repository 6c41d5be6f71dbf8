// The lens-compensation curves of a Mamiya maker note's 20-byte lens-data block: four
// distortion curves, three lateral chromatic-aberration curves and one vignetting curve, each
// sampled at equal radius steps. Each curve is a parametric cubic spline through a few control
// points taken from the block, resampled by linear interpolation.
//
// Plain functions over doubles. Work arrays are zero-filled and freed before a function
// returns; when one cannot be had the function returns at once and writes no output. A
// condition with fewer than two points writes nothing. A vignetting quadratic whose squared
// coefficient is 0 has no vertex: its value at the aperture is taken. No shared state: any
// thread may call them.
#pragma once

#include <cstdint>

// What the caller asks for.
struct s_convertcondition {
  uint32_t circle_sel = 0;  // 0: radius 34.8506 and 34 vignetting steps; else 44.6269 and 44
  double span = 30.0;       // radius covered by the output tables
  int32_t num_points = 256;  // points of every output curve
  double aperture = 3.0;     // aperture (APEX) at which vignetting is evaluated
};

// The decoded lens-data block.
struct s_lensdata {
  int32_t dist_ratio = 0;  // distortion reference radius index: inner radius R / 2^(k/4)
  double dist[4] = {};     // distortion in percent
  int32_t chro[4] = {};    // chromatic shifts
  int32_t chro_ratio = 0;  // chromatic reference radius index
  double vign[4] = {};     // relative illumination levels
  double vign_coef[6] = {};  // two quadratics in the aperture: c0..c2 and c3..c5
};

// One spline problem (see splinecalc).
struct s_splineparameter {
  int32_t dim = 2;         // coordinates per point: 2 or 3
  int32_t start_cond = 1;  // 1 free end, 2 given tangent, 3 closed, 4 closed with reversed tangent
  int32_t end_cond = 1;    // 1 free end; else given tangent
  int32_t num_points = 0;  // control points n
  int32_t num_div = 0;     // interpolated points per segment m (m + 1 output points each)
  double* points = nullptr;    // n x dim
  double* tangents = nullptr;  // (n + 1) x dim: given end tangents in, solved tangents out
  double* curve = nullptr;     // 1 + (n - 1)(m + 1) points of dim coordinates out
};

// Work arrays of splinecalc.
struct s_spcalcwk {
  double* rhs = nullptr;     // n x dim
  double* matrix = nullptr;  // 4 x n: sub-diagonal, diagonal, super-diagonal, zero column
  double* chord = nullptr;   // n - 1 chord lengths
};

// Bytes of the lens-data block.
constexpr int32_t kMamiyaLensDataBytes = 20;
// Curves of the table get_lenscompensation_data fills (num_points (x, y) pairs each): distortion
// 0..3, chromatic 0..2, vignetting.
constexpr int32_t kMamiyaLensCurveCount = 8;

// Decodes the 20 bytes at data and fills table (8 x num_points x 2 doubles).
void get_lenscompensation_data(const s_convertcondition* cond, const uint8_t* data, double* table);
// Decodes the 20-byte block: one bit string, most significant bit of byte 0 first; signed
// fields are sign and magnitude.
void convert_val(const uint8_t* data, s_lensdata* lens);
// One curve of num_points (x, y) pairs into out: distortion type 0..3, chromatic type 0..2,
// vignetting at the condition's aperture.
void make_distortion_value(const s_convertcondition* cond, const s_lensdata* lens, int32_t type, double* out);
void make_chromatic_value(const s_convertcondition* cond, const s_lensdata* lens, int32_t type, double* out);
void make_vignette_value(const s_convertcondition* cond, const s_lensdata* lens, double* out);

// Solves the spline's tangents and samples it into param->curve. 0, or -1 without work memory
// or with fewer than two points or a dimension other than 2 or 3.
int32_t splinecalc(s_splineparameter* param);
void spline_endpoint(const s_splineparameter* param, s_spcalcwk* work);
void spline_gauss(s_splineparameter* param, s_spcalcwk* work);
// Closed curves (conditions 3 and 4). -1 when the work memory cannot be had or a pivot is 0.
int32_t spline_matrixinvert(s_splineparameter* param, s_spcalcwk* work);
// Gauss-Jordan inversion of the n x n matrix a (row by row) into inverse, pivots in order
// without row exchange. -1 on a zero pivot or without work memory.
int32_t spline_invert(const double* a, double* inverse, int32_t n);
void spline_curvegeneration(s_splineparameter* param, const s_spcalcwk* work);

// Resamplers: spline output (or a sampled curve) into num_points (x / span, y) pairs.
void dist_hokan_calc(const s_convertcondition* cond, const s_splineparameter* param, double* out);
void chro_hokan_calc(const s_convertcondition* cond, const s_splineparameter* param, double* out);
void vign_hokan_calc(const s_convertcondition* cond, const double* src, double* out, int32_t count, int32_t stride);
void spline_hokan_calc(const double* src, double* dst, double step, int32_t count, int32_t stride, int32_t n);

// The bit field of width bits starting at bit start (1 = most significant bit of p[0]) of the
// 24 bits p[0], p[1], p[2]; with sign 1 its first bit is the sign of the magnitude that follows.
double conv_nbit(const uint8_t* p, int32_t start, int32_t width, int32_t sign);
