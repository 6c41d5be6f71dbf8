// VekBRawReadHost: the older read-and-develop path. It opens a raw file or storage under a
// numeric format code, makes the brand line reader of that code, fills the line developer's
// parameter block (by the reader's own MakeUpDevelopParam or by the brand preset, then the
// develop record's settings), opens the line developer on the reader's lines and hands out
// developed lines one by one, top to bottom.
//
//   Open (any form) -> ReadLine / ReadLine64 once a line -> Close
//
// Reading cannot skip or go back: to restart, open again. Every Open that passes its first
// checks (format code, calibration data) closes what was open. The calibration data, the tone
// file's tables and matrices and the Kyocera header survive Close and later opens.
//
// Code 42 with the record's diagnostic mode 100 is screennail mode: lines come from the
// preview JPEG of the file (32-bit pixels, alpha 255); ReadLine64 and GetSize then fail.
//
// Statuses are signed 16-bit: 0, -10007 an unknown raw kind (format code -1), -1 the host's
// own failures (a code without a reader or preset, calibration data missing, ...), else the
// reader's, developer's or storage's status unchanged. ReadTccb: 1 when cancelled.
//
// After a successful Open m_WBGainR, m_WBGainB, m_DevelopBrightness, m_ReaderColorSpace and
// m_ColorProfile describe the development; the caller reads them.
//
// Threads: one thread at a time; the host takes no locks. The line callbacks run on the thread
// that calls ReadLine, ReadLine64 or Open (the resample-factor scan).
#pragma once

#include <cstdint>

#include "VekBRawReadBase.h"
#include "VekBRawReadScreenNail.h"
#include "VekBRawReadTypeDefine.h"
#include "VekFDevelopDefect.h"
#include "VekFDevelopParam.h"
#include "VekFBase.h"
#include "VekZColorProfile.h"
#include "VekZTypes.h"
#include "VekZPoint.h"
#include "VekZVector3.h"

class VekBRawReadParam;
class VekFDevelop;
class VekZProgress;
class VekZStorage;
class VekZTccb;
class tOSXFileSpec;

class VekBRawReadHost : public VekBRawReadTypeDefine {
 public:
  // Raw format codes (the file extension each is known by: see ExtensionToFormat).
  enum _FILEFORMAT : int32_t {
    FF_UNKNOWN = -1,
    FF_KODAK_RAW0 = 0,
    FF_SHARP_RAW0 = 10,
    FF_NIKON_RAW0 = 20,
    FF_NIKON_D1 = 21,
    FF_NIKON_NEF = 22,
    FF_FUJI_RAW0 = 30,
    FF_VELMOR = 40,
    FF_VELMOR_RAW1 = 41,
    FF_VELMOR_VRW = 42,
    FF_MAMIYA_RAW0 = 50,
    FF_MAMIYA_RAW1 = 51,
    FF_MAMIYA_RAW2 = 52,
    FF_MAMIYA_RAW3 = 53,
    FF_OLYMPUS_RAW0 = 60,
    FF_OLYMPUS_ORF = 61,
    FF_KYOCERA_RAW0 = 70,
    FF_KYOCERA_RAW1 = 72,
    FF_KYOCERA_DEF_RAW1 = 73,
    FF_KYOCERA_DEFECTSCAN = 74,
    FF_SANYO_RAW0 = 80,
    FF_CHEEZ_RAW0 = 90,
    FF_CHINON_RAW0 = 100,
    FF_CHINON_RAW1 = 101,
    FF_PANASONIC_RAW0 = 200,
    FF_MINOLTA_MRW = 210,
    FF_CANON_CRW = 220,
    FF_SONY_SR2 = 230,
    FF_RGB = 1000,
  };
  // Tone curve of a preset (0 .. 3); -1 when the reader made the block itself.
  enum _TONEMODE : int32_t { TM_READER = -1, TM_0 = 0, TM_1 = 1, TM_2 = 2, TM_3 = 3 };

  // Status of an unknown raw kind.
  static constexpr int16_t kUnknownKind = -10007;
  // The size of the headerless RGB reader (code 1000).
  static constexpr int32_t kRGBWidth = 352;
  static constexpr int32_t kRGBHeight = 287;

  VekBRawReadHost();
  VekBRawReadHost(const VekBRawReadHost&) = delete;
  VekBRawReadHost& operator=(const VekBRawReadHost&) = delete;
  virtual ~VekBRawReadHost();

  // The file's code by its extension (the text after the last "."; letter case ignored); -1
  // for an unknown extension or a name without ".". The legacy table lacks ".rgb" and
  // ".velmor_raw1".
  static int32_t ExtensionToFormat(const char* fileName, bool legacy);
  // A new brand reader of the code, owned by the caller; null for a code without one
  // (0, 10, 20, 230, any code not listed). The RGB reader
  // is set to 352 x 287 samples and gamma 1.0.
  static VekBRawReadBase* NewForFormat(int32_t code);

  // File specification: code -1 takes the code from the extension. A file storage is made
  // and opened for reading (its status when that fails, the storage deleted), then the
  // storage form runs with the storage owned. An exception gives -1.
  virtual int16_t Open(const tOSXFileSpec* file, const VekBRawReadParam* param, int32_t format, int32_t* width,
                       int32_t* height, _TONEMODE* toneMode, uint8_t autoRed, uint8_t autoBlue, double* factorR,
                       double* factorB);
  // Storage: with ownStorage set Close deletes the storage, otherwise the caller keeps it
  // alive until Close. trim (whole-image samples, may be null) limits the area; width,
  // height, left and top report the delivered area. autoRed / autoBlue ask for a measured
  // resample factor of red / blue (only without half resolution); the factor outputs are
  // written only when that scan ran. Null outputs are skipped.
  virtual int16_t Open(VekZStorage* storage, uint8_t ownStorage, const VekBRawReadParam* param, int32_t format,
                       int32_t* width, int32_t* height, _TONEMODE* toneMode, uint8_t autoRed, uint8_t autoBlue,
                       double* factorR, double* factorB, const _VEKZRECT* trim, int32_t* left, int32_t* top);
  // Ends reading. 0.
  virtual int16_t Close();
  // The next developed line, width pixels of _VEKZPIXEL32, valid until the next read or
  // Close; null when the developer fails (screennail mode: the preview's next line).
  virtual void* ReadLine();
  // The next developed line as _VEKZPIXEL64; null when the developer fails, and always in
  // screennail mode.
  virtual void* ReadLine64();
  // -1 without a brand reader (also in screennail mode); else 0 with the delivered size.
  virtual int16_t GetSize(int32_t* width, int32_t* height);
  // Legacy forms: a default record with the explicit values (see the .cpp), then the forms
  // above. The legacy file form knows the legacy extension table.
  virtual int16_t Open(const tOSXFileSpec* file, int32_t* width, int32_t* height, double brightness, double gainR,
                       double gainB, uint8_t autoRed, uint8_t autoBlue, double* factorR, double* factorB,
                       int32_t format, int32_t halfResolution, uint8_t darkCorrect, _COLORSPACE colorSpace,
                       _TONEMODE* toneMode, uint8_t stitchCorrect, uint8_t gainsGiven, uint8_t brightnessGiven);
  virtual int16_t Open(VekZStorage* storage, uint8_t ownStorage, int32_t format, int32_t* width, int32_t* height,
                       double brightness, double gainR, double gainB, uint8_t autoRed, uint8_t autoBlue,
                       double* factorR, double* factorB, int32_t halfResolution, uint8_t darkCorrect,
                       _COLORSPACE colorSpace, _TONEMODE* toneMode, uint8_t stitchCorrect, uint8_t gainsGiven,
                       uint8_t brightnessGiven);

  // The whole image into tccb (4-byte or 8-byte pixels) at (0, 0): 0, 1 cancelled, -1 when
  // writing cannot begin or a line fails, or the open's status. The host is closed after.
  // With a progress: h more steps announced, then 8 steps after every eighth line.
  int16_t ReadTccb(VekZTccb* tccb, const tOSXFileSpec* file, const VekBRawReadParam* param, int32_t format,
                   VekZProgress* progress, _TONEMODE* toneMode, uint8_t autoRed, uint8_t autoBlue, double* factorR,
                   double* factorB);
  int16_t ReadTccb(VekZTccb* tccb, const tOSXFileSpec* file, VekZProgress* progress, double brightness, double gainR,
                   double gainB, uint8_t autoRed, uint8_t autoBlue, double* factorR, double* factorB, int32_t format,
                   int32_t halfResolution, uint8_t darkCorrect, _COLORSPACE colorSpace, _TONEMODE* toneMode,
                   uint8_t stitchCorrect, uint8_t gainsGiven, uint8_t brightnessGiven);

  // The developer's raw callbacks (context: the host): the reader's next line as 48-bit
  // pixels, the sample in all three words; -1 after the last line.
  static int16_t GetRawLine(void* context, void* dst);
  static int16_t GetRawLineForScan(void* context, void* dst);

  // ---- develop presets by brand (VekBRawReadHostPreset.cpp) ----
  // gainR, gainB and brightness into the block, then the preset of the code. -1 for a code
  // without one (the block keeps the three values).
  int16_t SetParameter(_VekFDevelopParam* block, double brightness, double gainR, double gainB,
                       _COLORSPACE colorSpace, _TONEMODE toneMode, int32_t format);
  void SetNikonD1Param_sRGB(_VekFDevelopParam* block, double a, double r, double b);
  void SetNikonD1Param_sRGB2(_VekFDevelopParam* block, double a, double r, double b);
  void SetNikonD1Param_PM3300(_VekFDevelopParam* block, double a, double r, double b);
  void SetFujiParam_sRGB(_VekFDevelopParam* block, double a, double r, double b);
  void SetVelmorParam_sRGB(_VekFDevelopParam* block, double a, double r, double b);
  void SetVelmorParam_sRGB_OLD(_VekFDevelopParam* block, double a, double r, double b);
  void SetVelmor1Param_sRGB(_VekFDevelopParam* block, double a, double r, double b);
  void SetVelmorVRWParam(_VekFDevelopParam* block, double a, double r, double b);
  void SetMamiyaParam_sRGB(_VekFDevelopParam* block, double a, double r, double b);
  void SetMamiyaParam1(_VekFDevelopParam* block, double a, double r, double b);
  void SetMamiyaParam2(_VekFDevelopParam* block, double a, double r, double b);
  void SetOlympusParam_sRGB(_VekFDevelopParam* block, double a, double r, double b);
  void SetOlympusParam_sRGB2(_VekFDevelopParam* block, double a, double r, double b);
  void SetOlympusParam_sRGB2_ForChild(_VekFDevelopParam* block, double a, double r, double b);
  void SetOlympusORFParam(_VekFDevelopParam* block, double a, double r, double b, _TONEMODE toneMode);
  void SetKyoceraRaw0_Param(_VekFDevelopParam* block, double a, double r, double b, _COLORSPACE colorSpace,
                            _TONEMODE toneMode);
  void SetKyoceraParam1_DefectScan(_VekFDevelopParam* block, double a, double r, double b);
  void SetSanyoParam_sRGB(_VekFDevelopParam* block, double a, double r, double b);
  void SetCheezParam_sRGB(_VekFDevelopParam* block, double a, double r, double b);
  void SetChinonParam_sRGB(_VekFDevelopParam* block, double a, double r, double b);
  void SetChinonParam2_sRGB(_VekFDevelopParam* block, double a, double r, double b);
  void SetPanasonic0Param(_VekFDevelopParam* block, double a, double r, double b);

  // ---- white balance from a picked colour (VekBRawReadHostWB.cpp) ----
  // The picked colour (blue, green, red on the pixel scale: 0..255 for 32 pixel bits,
  // 0..65535 for 64) is developed back through the code's preset (gains 1) and the record;
  // the current gains (the record's m_WBR, m_WBB) are scaled by green / red and green / blue
  // of the result. -10007 for other pixel bits; the inversion's status for a singular matrix
  // (nothing written). A reversed blue or red below 1 leaves the current gains (still 0).
  int16_t WB_Detect(int32_t format, double blue, double green, double red, int32_t pixelBits,
                    const VekBRawReadParam* param, _TONEMODE toneMode, double* gainR, double* gainB);
  // The same with the current gains and the colour-space selector given, without a record.
  int16_t WB_Detect(int32_t format, double blue, double green, double red, int32_t pixelBits, double currentR,
                    double currentB, _COLORSPACE colorSpace, _TONEMODE toneMode, double* gainR, double* gainB);
  // The mean of the 6 x 6 pixels at columns x - 3 .. x + 2 and rows y - 3 .. y + 2 (pixels with
  // a channel or alpha of 0, or unreadable, left out) through the explicit form. -1 for a
  // buffer of other than 4 or 8 bytes a pixel, or no pixel counted.
  int16_t WB_DetectFromTccb(int32_t format, VekZTccb* tccb, const VekZPoint& point, double currentR,
                            double currentB, _COLORSPACE colorSpace, _TONEMODE toneMode, double* gainR,
                            double* gainB);
  // The three forms with code 70.
  int16_t WB_DetectForKyocera(double blue, double green, double red, int32_t pixelBits, const VekBRawReadParam* param,
                              _TONEMODE toneMode, double* gainR, double* gainB);
  int16_t WB_DetectForKyocera(double blue, double green, double red, int32_t pixelBits, double currentR,
                              double currentB, _COLORSPACE colorSpace, _TONEMODE toneMode, double* gainR,
                              double* gainB);
  int16_t WB_DetectForKyocera(VekZTccb* tccb, const VekZPoint& point, double currentR, double currentB,
                              _COLORSPACE colorSpace, _TONEMODE toneMode, double* gainR, double* gainB);
  // A developed colour (components 0..1, blue, green, red) back onto the raw scale 0..4087:
  // gamma, the tone tables' inverse, the inverse of matrix 0. 0, or the inversion's status.
  static int16_t ReverseConvert(const _VekFDevelopParam* block, const VekZVector3& color, VekZVector3* result);
  // The first i (0..4086) with level between entries i and i + 1 of the table (rising or
  // falling); the level itself when there is none.
  static int32_t ReverseConvertTone(const uint16_t* table, int32_t level);

  // ---- tone file and Kyocera calibration (VekBRawReadHostKyocera.cpp) ----
  // Reads the six sections (MATRIX=0, 1 and TONE=0 .. 3, any order, any letter case) from the
  // storage's marker. 0 when all six came whole; they are then stored in m_ToneMatrix and
  // m_ToneTbl. -1 otherwise, and nothing changes. The flags are the caller's.
  int16_t ReadFromToneFile(VekZStorage* storage);
  // The files, in order: defect parameter file (written in make mode through a temporary
  // file, read in calibrated mode), S-kind and R-kind flaw lists, dark frame, the second
  // group's three frames, the first group's six frames, the tone file. Make mode (calibrated
  // 0) needs the dark frame and the tone file, calibrated mode all fourteen: else -10007 and
  // nothing changes. A tone file that cannot be read only leaves the tone flags. A failure of
  // a file, frame, header, scan or of the parameter file's write: its status, and the host
  // has no defect data.
  int16_t InitForKyocera(uint8_t calibrated, const tOSXFileSpec* parameterFile, const tOSXFileSpec* sFile,
                         const tOSXFileSpec* rFile, const tOSXFileSpec* darkFrame, const tOSXFileSpec* second1,
                         const tOSXFileSpec* second2, const tOSXFileSpec* second3, const tOSXFileSpec* first1,
                         const tOSXFileSpec* first2, const tOSXFileSpec* first3, const tOSXFileSpec* first4,
                         const tOSXFileSpec* first5, const tOSXFileSpec* first6, const tOSXFileSpec* toneFile,
                         uint8_t firstGroup, uint8_t secondGroup);
  static int32_t Kyocera_IsoSens2ISO(int32_t index);
  static int16_t Kyocera_ShutterSpeed2String(char* text, double value);
  static int16_t Kyocera_Aperture2String(char* text, double value);

  // ---- public state ----
  VekBRawReadBase* m_pReader = nullptr;
  VekZStorage* m_Storage = nullptr;
  uint8_t m_bStorageHeld = 0;
  VekFDevelop* m_pDevelop = nullptr;
  uint8_t* m_pLineBuffer = nullptr;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_Left = 0;
  int32_t m_Top = 0;
  _VekFImageInfo m_SrcInfo{};
  _VekFDevelopDefectParam* m_pDefectParam = nullptr;
  uint8_t m_bOwnStorage = 0;
  _VekFDevelopKyoceraHeader m_KyoceraHeader{};
  uint16_t m_ToneTbl[4][4096] = {};
  uint8_t m_bToneTbl = 0;
  _VEKZMATRIX3 m_ToneMatrix[2] = {};
  uint8_t m_bToneMatrix = 0;
  uint16_t m_OBLevel[4] = {};
  uint8_t m_bOBLevel = 0;
  // Nothing sets it; the ORF preset's saturation.
  int32_t m_OBWhiteLevel = 4095;
  double m_WBGainR = 1.0;
  double m_WBGainB = 1.0;
  double m_DevelopBrightness = 1.0;
  VekZColorProfile m_ColorProfile;
  _COLORSPACE m_ReaderColorSpace = CS_NONE;
  VekBRawReadScreenNail m_ScreenNail;
  uint8_t m_bScreenNail = 0;

 protected:
  // The reader of a code; tests replace it.
  virtual VekBRawReadBase* CreateReader(int32_t code) { return NewForFormat(code); }

 private:
  // The black levels the presets use (zeroed when m_bOBLevel is clear).
  void PrepareOBLevel();
  // Reader and developer gone after a failure: End, reader Close, Close; the status.
  int16_t FailOpen(int16_t status, bool endDevelop);
  // Opens a calibration frame (code 74), scans it with the mode (and the frame's header
  // when asked), closes it.
  int16_t ScanCalibrationFrame(const tOSXFileSpec* frame, int32_t mode, bool withHeader);
  int16_t ReadTccbLines(VekZTccb* tccb, VekZProgress* progress, int32_t width, int32_t height);

  // Set when the storage form's Open took the storage over (past its first checks).
  uint8_t m_bStorageTaken = 0;
  // halfResolutionFact of the block the developer was opened with.
  int32_t m_HalfResolution = 1;
};
