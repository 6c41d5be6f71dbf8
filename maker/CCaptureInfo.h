// CCaptureInfo: the capture information of one shot, 36 items of a caption and a value text
// each, already formatted for display, with the shot's file name and the numbers some values
// are formed from. The builders of CCaptureInfoUtil fill it; the caller owns and deletes it.
//
// The item index is the item's identity and the order of the CSV columns:
//    0 lens name            12 high-sensitivity NR   24 contrast
//    1 focal length         13 recorded image size   25 digital filter
//    2 exposure time        14 image quality         26 colour tuning
//    3 F-number             15 exposure compensation 27 drive mode
//    4 shooting mode        16 focus mode            28 flash mode
//    5 metering             17 AF area               29 bracketing
//    6 white balance        18 colour space          30 extended bracketing
//    7 colour temperature   19 finish                31 multiple exposure
//    8 WB shift amber-blue  20 saturation            32 shake reduction
//    9 WB shift magenta-grn 21 hue                   33 firmware
//   10 ISO                  22 sharpness             34 capture date
//   11 D-range expansion    23 fine sharpness        35 camera
// Captions are keys of the application's key table ("IIP_LenzName" ...), loaded by init.
//
// Texts are length-prefixed strings of the system encoding, cut to 255 bytes. No lock: one
// caller uses a record at a time.
#pragma once

#include <cstdint>

#include "PowerPlant.h"
#include "VekEVelmor.h"
#include "VekYMacTypes.h"
#include "VekZString.h"
#include "VekZTiffExifVelmor.h"

class VekZTiffExif;

class CCaptureInfo {
 public:
  static constexpr int16_t kItemCount = 36;
  // The item the record forms itself: the colour temperature, from m_ColorTemperature.
  enum : int16_t { kItemColorTemperature = 7 };

  // A record with every text empty and every number 0.
  CCaptureInfo();
  ~CCaptureInfo() = default;
  CCaptureInfo(const CCaptureInfo&) = default;
  CCaptureInfo& operator=(const CCaptureInfo&) = default;

  // Loads the 36 captions from their keys.
  void init();
  // The caption of an item; empty outside 0 to 35.
  LStr255 getItemName(int16_t index) const;
  // The value of an item; empty outside 0 to 35. Item 7 is first refreshed from
  // m_ColorTemperature (getColorTemprature).
  LStr255 getItemValue(int16_t index);
  // Replaces the value of an item; nothing happens outside 0 to 35.
  void setItemValue(int16_t index, LStr255 value);
  // Item 7 refreshed and returned: a colour temperature equal to one of the 16 stored
  // white-balance steps shows that step's rounded value and " K"; any other keeps the
  // builder's text.
  LStr255 getColorTemprature();

  // The shooting mode of a maker note's exposure setting (tag 51) and body (tag 5): 0, or
  // the exposure setting's failure; -1 (mode untouched) without arguments or for a block
  // that is not the maker's. The mode is -1 where the table names none.
  static int16_t GetTakeMode(VekEVelmor::_TAKEMODE* mode, VekZTiffExif* exif);

  // The CSV line of the record (CaptureInfoCsv.cpp): the file name and the 36 values in item
  // order, item 7 refreshed first, in UTF-8; each field quoted, ended by CR LF.
  VekZString GetCSVFileRecord();

  // The 16 white-balance steps of 20 mired from 400 mired down to 100: the kelvin the maker
  // note stores, and the value shown for it (rounded to 10 K).
  static const double s_ColorTempTagValues[16];
  static const double s_ColorTempUIValues[16];

  double m_ColorTemperature = 0;
  LStr255 m_FileName;
  VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER m_ModelNumber = VekZTiffExifVelmor::VRW_KB_UNKNOWN;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_MODE m_ExposureMode = VekZTiffExifVelmor::_VRW_EXPOSURESET_MODE(0);
  VekZTiffExifVelmor::_VRW_EXPOSURESET_PROG m_ExposureProgram = VekZTiffExifVelmor::_VRW_EXPOSURESET_PROG(0);
  VekZTiffExifVelmor::_VRW_EXPOSURESET_STEP m_ExposureStep = VekZTiffExifVelmor::_VRW_EXPOSURESET_STEP(0);
  VekZTiffExifVelmor::_VRW_COMPLETION_PORTRAIT m_CompletionPortrait =
      VekZTiffExifVelmor::_VRW_COMPLETION_PORTRAIT(0);
  int32_t m_ColorSpace = 0;
  double m_ExposureBias = 0;
  int32_t m_SaturationLevel = 0;
  int32_t m_SharpnessLevel = 0;
  int32_t m_ContrastLevel = 0;
  int32_t m_HueLevel = 0;
  int32_t m_TuneColorLevel = 0;
  uint32_t m_FilterCode = 0;
  LStr255 m_LensNumberText;
  // Recorded height, then width.
  struct {
    uint16_t v = 0;
    uint16_t h = 0;
  } m_ImageSize;
  // Year, month, day, hour, minute, second of the capture; -1 each when unknown.
  DateTimeRec m_CaptureDateTime;
  // "12.3MB\r" or "456.7KB\r".
  LStr255 m_FileSizeText;
  int32_t m_Orientation = 0;
  uint8_t m_OrientationFlag = 0;
  int32_t m_WBShiftAB = 0;
  int32_t m_WBShiftMG = 0;

 private:
  LStr255 m_ItemName[kItemCount];
  LStr255 m_ItemValue[kItemCount];
};
