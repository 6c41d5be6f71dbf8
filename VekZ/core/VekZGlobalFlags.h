// Library-wide one-byte switches. Each starts at 0 unless its comment says otherwise, and the
// library itself sets none of them: a host (or a test) changes one before it builds the
// chains that read it.
#pragma once

#include <cstdint>

struct VekZGlobalFlags {
  // Image servers consult their access regions (VekEImageServer::HasValidAccessRegion).
  static inline uint8_t m_bSupportVekERegion = 0;
  // The develop graph installs a test access region on the end of its chain.
  static inline uint8_t m_bSupportVekERegionTest = 0;
  // Tiled caching of the cache servers (128-pixel grid requests, partial fills).
  static inline uint8_t m_bSupportTiledCache = 0;
  // The develop graph may run the automatic-dodging (gain-map) correction and its scan pass.
  static inline uint8_t m_bSupportVekEKORVU = 0;
  // The develop graph removes isolated pixels after the DC pair of the BV1x demosaics.
  static inline uint8_t m_bRemoveIsolate = 0;
  // The develop graph crops every raw input to its active area, whatever its sensor layout.
  static inline uint8_t m_bSupportVekEActiveRect = 0;
  // The develop graph scans raw inputs for their real maximum values when they ask for it.
  static inline uint8_t m_bSupportScanMax = 0;
  // The develop graph scans two-sample raw inputs for their maximum values.
  static inline uint8_t m_bSupportScanSR = 0;
  // The develop inputs of JPEG and TIFF files choose their linearisation curves by the
  // camera model of the file's Exif.
  static inline uint8_t m_bSupportEachCameraLinearizationCurve = 0;
  // The DNG input accepts honeycomb sensor data (CFALayout 2) besides square grids.
  static inline uint8_t m_bSupportHoneycombDNG = 0;
  // The maximum scan measures the sensitivity of two-sample data by its histogram method
  // (with the S level up to which S and R stay proportional) instead of the plain sums.
  static inline uint8_t m_bSupportScanMaxSR = 0;
  // JPEG develop inputs are read in their wide-gamut (sYCC) mode.
  static inline uint8_t m_bInputJPEGsYCC = 0;
  // The develop graph's back-end profile limits the slope of its gamma near black; the one
  // switch that starts at 1.
  static inline uint8_t m_bUseLimitedGamma = 1;
  // 3D colour mappings map pixels with their normal-distribution kernel instead of the
  // trilinear one.
  static inline uint8_t m_b3DMappingNormalDistribution = 0;
  // The ORF input fills the light-source white balances from the maker note's fixed gains.
  static inline uint8_t m_bORFWBCorrection = 0;
  // The RAF input fills the light-source white balances from the playback record's levels.
  static inline uint8_t m_bRAFWBCorrection = 0;
  // Raw inputs admit cameras that were not yet released (the Panasonic DMC-L10).
  static inline uint8_t m_bSupportPreproductCamera = 0;
};
