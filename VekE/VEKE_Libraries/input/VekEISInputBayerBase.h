// VekEISInputBayerBase: the base of every input that delivers undeveloped sensor data, one
// raw sample per pixel in the camera's colour filter pattern. It adds to the storage input
// the reading of the file's TIFF/Exif container with the filling of the raw information
// record from it, the rule that decides whether the develop chain must scan the real maximum
// of the raw data, the correction of the pixel maximum for cameras that apply a develop gain,
// and the format checker as a second base.
//
// A per-format Bayer input implements GetObjectType, GetImageValidRect, GetColorAddress,
// NewMySelf, OpenInternal (calling this class's OpenInternal first, then filling the image
// rectangle), GetLineInternal and CloseInternal; most also CreateSubImageISInternal and the
// checker's operations.
//
// Raw samples are 0 to 4095 unless an input says otherwise. Threads: as the storage input.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "VekEImageServerInputStorage.h"
#include "VekZFileFormatChecker.h"

class VekERawInfo;
class VekZStorage;
class VekZTiffExif;

class VekEISInputBayerBase : public VekEImageServerInputStorage, public VekZFileFormatChecker {
 public:
  VekEISInputBayerBase();
  ~VekEISInputBayerBase() override;

  // 0: square pixels.
  int32_t GetAspectType() const override;
  // false: a Bayer input reads any part without reading the rows above it.
  bool IsOverheadPartialGet() const override;
  // The scan-max flag; factor (when given) receives the factor of the last open while the
  // flag is set, else 1.0.
  uint8_t IsNeedScanMax(double* factor) const override;
  // The storage input's open, then the scan-max decision by GetPixelMaxValueStatus, with the
  // develop-gain correction of the pixel maximum (see the .cpp). The storage open's status.
  int16_t Open(VekZStorage* storage, _PIXEL_FORMAT format) override;
  // The common part of every Bayer reader's open: formats 16, 17 and 48 (-2 becomes 17, any
  // other -1); minimum 0 and maximum 4095 in every channel; the container read from the
  // storage into the image information (a failed read is not reported); the raw
  // information filled from it. The image rectangle is left to the per-format reader.
  // Returns the status of MakeUpRawInfo or SetRawInfo.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEImageServerInputStorage::OpenInternal;

  // How exact the reported maximum is: 0 exact (no scan), 1 a scan is needed and the maximum
  // stays, 2 (here) the camera's develop gain decides. factor (when given) receives 1.0.
  virtual int32_t GetPixelMaxValueStatus(double* factor) const;

  // Fills the fields every TIFF/Exif raw file provides: the develop colour space, the
  // sensitivity group (1.5, 1.2, ISO / 100 or 1.0) and the user comment. -1 for a null
  // argument; else 0.
  static int16_t MakeUpRawInfo(VekERawInfo* info, const VekZTiffExif* container);

  // A container its caller has just read from a file storage (read: its status), lent to
  // the Bayer opens of the calling thread while the lend lives. An open whose storage is the
  // same file (location, kind of storage and length) at the position the lent read began, and
  // whose own container is of the lent one's class with the customisation off, takes a copy
  // of the lent container and its status in place of reading the file's container again.
  // The lent container must outlive the lend and stay unchanged; lends nest (the innermost
  // is asked). A storage that names no file lends nothing.
  class ReadContainerLend {
   public:
    ReadContainerLend(const VekZTiffExif& read, int16_t status, VekZStorage* from, int32_t start);
    ~ReadContainerLend();
    ReadContainerLend(const ReadContainerLend&) = delete;
    ReadContainerLend& operator=(const ReadContainerLend&) = delete;

    // The innermost lend of the calling thread; null without one.
    static const ReadContainerLend* Current();
    // Whether an open reading container from storage (at its present position) may take
    // the lent container instead.
    bool Fits(const VekZTiffExif& container, VekZStorage* storage) const;
    const VekZTiffExif& GetContainer() const { return m_Read; }
    int16_t GetStatus() const { return m_Status; }

   private:
    const VekZTiffExif& m_Read;
    int16_t m_Status;
    std::string m_Location;  // empty: the storage named no file, nothing fits
    int32_t m_StorageType = 0;
    int32_t m_Length = 0;
    int32_t m_Start = 0;
    const ReadContainerLend* m_pOuter;
  };
  // On (the default), an open takes a fitting lent container (ReadContainerLend); off,
  // every open reads its container from its storage.
  static std::atomic<bool> s_bTakeLentContainer;
  // How many opens have taken a lent container, since the start.
  static std::atomic<uint64_t> s_LentContainersTaken;

  // ---- members ----
  double m_ScanMaxFactor = 1.0;   // the factor GetPixelMaxValueStatus reported at the last open
  uint8_t m_bNeedScanMax = 1;     // whether the develop chain must scan the raw maximum
};
