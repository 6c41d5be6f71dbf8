// VekZBV2: the BV2 pattern developer as the library shares it. It owns the line developer
// with its knowledge (VekZBV2Develop) and the learning scan (VekZBV2Scan), keeps the
// knowledge in step with the scan, and reads and writes the method's two file kinds
// (knowledge files and scan-result files).
//
// The facade holds one, created at start-up when the host names a knowledge file; the BV20
// demosaic stages hold references to it and call the line developer directly. Its line
// developer serialises lines (see VekZBV2Develop). Learning, reading and writing files must
// not overlap developing.
//
// File references are platform file references (tOSXFileSpec). Reading opens the file for
// reading; writing deletes and recreates it. The file is closed after the transfer whatever
// its outcome.
#pragma once

#include <cstdint>

#include "VekZBV2Develop.h"
#include "VekZBV2Scan.h"
#include "VekZObjContents.h"

class VekZTccb;
class VekZStorageFile;

class VekZBV2 : public VekZBV2BasicFunctions, public VekZObjContents {
 public:
  VekZBV2() = default;
  ~VekZBV2() override = default;

  // Judge and catalogue (null: the built-in ones; not owned) and allowances for the line
  // developer and the scan, in that order; the first non-zero status.
  int16_t SetEnvironment(const VekZBV2RawDevelop* develop, VekZBV2RawJudge* judge, int32_t judgeAllowance,
                         int32_t estimateLow, int32_t estimateHigh);
  int16_t SetDebugMode(_DEBUGMODE mode) { return m_Develop.SetDebugMode(mode); }

  // A learning cycle: BeginScan (-1 while a scan runs; clears the scan-has-data flag), scans
  // of reference images, EndScan (-1 without a running scan or without data, the knowledge
  // then unchanged; else the knowledge is built and its status returned).
  int16_t BeginScan();
  int16_t EndScan(VekZTccb* unused = nullptr, const _VEKZRECT* unusedRect = nullptr);
  // Learns every pixel of the reference's working rectangle (rect, or the valid rectangle
  // less 3 pixels on every side) as an R, GinR, GinB and B site; dst (optional) receives the
  // best developed pixels and their scores. 4 or 8 bytes per pixel. -1 without a running scan
  // or on any failure.
  int16_t ScanTccb(VekZTccb* src, const _VEKZRECT* rect, VekZTccb* dst, _COLORADDRESS ca);
  // Develops the mosaic simulated from src (ca the address of the working rectangle's first
  // pixel) into dst; with error, the root mean square of the differences beyond the scan's
  // lower allowance. -1 without valid knowledge or on any failure.
  int16_t DevelopTccb(VekZTccb* dst, VekZTccb* src, _COLORADDRESS ca, const _VEKZRECT* rect, double* error);

  // Knowledge files. Read: 0 (knowledge valid); -1 when no storage can be made; the open
  // status; or the read's status, the knowledge and its flag then as they were.
  int16_t ReadKnoledge(const void* fileRef);
  // -1 without valid knowledge (no file is made); else the create or write status.
  int16_t WriteKnoledge(const void* fileRef) const;
  // Scan-result files. Reading rebuilds the knowledge at once; the first failing status.
  int16_t ReadScanResult(const void* fileRef);
  int16_t WriteScanResult(const void* fileRef) const;

  // Text reports (CP932, CR LF). The scan report of the accumulators: 0; -1 when an
  // accumulator array is missing or a write fails. The develop histogram of the knowledge: 0
  // (a class and colour without a histogram prints "ERROR"). The file forms create or replace
  // the file.
  int16_t DumpScanResult(VekZStorage* storage) const;
  int16_t DumpScanResult(const void* fileRef) const;
  int16_t DumpDevelopHistogram(VekZStorage* storage) const;
  int16_t DumpDevelopHistogram(const void* fileRef) const;
  // How the pixel at point of a 4- or 8-byte image is judged and developed as an R, GinR, GinB
  // and B site, appended to the file (created when missing). -1 without valid knowledge or for
  // another pixel size, the file then untouched; else the first failing status.
  int16_t DevelopTccbPointForDebug(VekZTccb* image, const _VEKZPOINT& point, const void* fileRef);

  // How the pixel at point of a 4- or 8-byte image is learned at colour address ca (the
  // accumulators untouched), appended to the file. -1 for another pixel size (file untouched).
  int16_t ScanTccbPointForDebug(VekZTccb* image, _COLORADDRESS ca, const _VEKZPOINT& point, const void* fileRef);

  bool IsKnoledgeValid() const { return m_bKnoledgeValid != 0; }
  bool IsScanning() const { return m_bScanning != 0; }
  bool ScanHasData() const { return m_bScanHasData != 0; }
  const VekZBV2Scan& GetScan() const { return m_Scan; }

  // The line developer: the BV20 stage calls Begin, DevelopLine and End directly.
  VekZBV2Develop m_Develop;

 private:
  // Opens a file storage for the reference: 0 with *out set, or the failing status.
  static int16_t OpenFile(const void* fileRef, bool forWriting, VekZStorageFile** out);

  VekZBV2Scan m_Scan;
  uint8_t m_bScanning = 0;
  uint8_t m_bScanHasData = 0;
  uint8_t m_bKnoledgeValid = 0;
};
