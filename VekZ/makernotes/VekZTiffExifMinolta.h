// Minolta's container (object type 60): MRW raw files and the plain TIFF and JPEG files of
// Minolta cameras. An MRW file is a chain of blocks behind the "\0MRM" name and its length:
// PRD (raw geometry), TTW (a whole TIFF file with the Exif data and the maker note), WBG
// (white-balance gains) and RIF (capture settings), in any order; the raw data begins at
// 8 + the MRM length. The maker note has no header; its offsets count from the TIFF header
// (inside the TTW block for an MRW file). It may carry the screennail JPEG (tag 0x0081) or
// point to it (tags 0x0088 and 0x0089).
//
// An empty screennail tag gives -1 instead of a first byte set past its end. The raw byte
// count w * ((12h + 7) div 8) and the end offset + count of IsValidMRW are formed in 64 bits;
// a size beyond 2^31 - 1 is -1.
//
// Statuses: 0 success, -1 otherwise, tag, IFD and storage statuses passed up. No lock.
#pragma once

#include <cstdint>

#include "VekZTiffExifWithMakerNote.h"
#include "VekZTypes.h"

class VekZTiffExifMinolta : public VekZTiffExifWithMakerNote {
 public:
  static const _TAG_STRING_TBL s_TagStringTbl[];

  enum _MRW_RIF_WB_PRESET : int32_t { MRW_RIF_WB_PRESET_NONE = -1 };
  enum _MRW_RIF_SCENE : int32_t { MRW_RIF_SCENE_NONE = -1 };
  enum _MRW_RIF_COLOR_MODE : int32_t { MRW_RIF_COLOR_MODE_NONE = -1 };
  typedef int32_t _MRW_COLOR_MODE;
  typedef uint32_t _MRW_SCEANSELECT_MODE, _MRW_QUALITY_MODE, _MRW_CONVERTER_TYPE;
  struct _VEKZTIFFEXIFMINOLTA_CAMERA_SETTING {
    uint32_t word[50];
  };

  VekZTiffExifMinolta();
  VekZTiffExifMinolta(const VekZTiffExifMinolta& other);
  ~VekZTiffExifMinolta() override;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_MINOLTA; }
  // The MRW header fields, the TIFF structure with the maker note, the raw data and the
  // screennail the maker note points to.
  int16_t MakeDumpMapping(VekZMapAnalize* map) const override;
  // An MRW file block by block, or a plain TIFF or JPEG file, from the storage's position.
  int16_t Read(VekZStorage* storage) override;
  int32_t JudgeColorSpace() const override { return VekZTiffExif::JudgeColorSpace(); }
  // "R98" 1, "R03" 2; else Exif ColorSpace 1 gives 1, 0xFFFF 2, otherwise -1.
  int32_t GetColorSpace4Develop() const override;
  int32_t JudgeMakerNoteHeader(const void*, int32_t) override { return 0; }
  int32_t GetMakerNoteHeaderBytes() const override { return 0; }
  int16_t MakeMakerNoteHeader(void*) const override { return 0; }
  int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t) const override { return headerOffset; }
  // The maker note with the held screennail appended (or left to the file's writer).
  int16_t MakeMakerNote(VekZBuffer<uint8_t>* out, int32_t shift) override;
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;
  const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifMinolta& operator=(const VekZTiffExifMinolta& other);
  // PRD values; -1 when the last read found no MRW file.
  virtual int32_t GetRawImageWidth() const;
  virtual int32_t GetRawImageHeight() const;
  virtual int32_t GetRawImageOffset() const;
  virtual int32_t GetRawValidImageWidth() const;
  virtual int32_t GetRawValidImageHeight() const;
  virtual int16_t GetCameraSetting(_VEKZTIFFEXIFMINOLTA_CAMERA_SETTING* out) const;
  // Tag 0x0081 with its first byte set to 0xFF; -1 when it holds no byte.
  virtual int16_t GetScreennailJpegImage(VekZBuffer<uint8_t>* out) const;
  virtual int32_t GetScreennailJpegOffset() const;
  virtual int32_t GetScreennailJpegLength() const;
  // The embedded screennail, else the one the maker note points to in the storage.
  virtual int16_t ReadScreennailJpegImage(VekZBuffer<uint8_t>* out, VekZStorage* storage) const;
  virtual int16_t GetSignature(VekZBuffer<uint8_t>* out) const;
  virtual int16_t GetSceanSelectMode(_MRW_SCEANSELECT_MODE* out) const;
  virtual int16_t GetColorMode(_MRW_COLOR_MODE* mode, uint8_t* flag) const;
  virtual int16_t GetColorMode(VekZBuffer<unsigned long>* out) const;
  virtual int16_t GetQualityMode(_MRW_QUALITY_MODE* out) const;
  virtual int16_t GetFlashCompensation(VekZTiffExifSrational* out) const;
  virtual int16_t GetConverterType(_MRW_CONVERTER_TYPE* out) const;
  virtual int16_t GetZoneSetting(int32_t* out) const;
  virtual int16_t GetColorTempSetting(int32_t* out) const;
  virtual int16_t GetLensCode(int32_t* out) const;
  virtual int16_t GetCCCor(int32_t* out) const;
  virtual int16_t GetBlurCor(uint32_t* out) const;
  virtual int16_t SetScreennailJPEGImage(const VekZBuffer<uint8_t>* bytes, int32_t width, int32_t height,
                                         const _VEKZRECT* valid, uint8_t append);
  virtual uint8_t IsEnableWBG() const { return m_WBGEnabled; }
  virtual int16_t GetWBGValueShift(VekZBuffer<uint8_t>* out) const;
  virtual int16_t GetWBGValueGain(VekZBuffer<short>* out) const;
  virtual uint8_t IsEnableRIF() const { return m_RIFEnabled; }
  virtual int16_t GetRIFVersion(uint8_t* out) const;
  virtual int16_t GetRIFSaturation(char* out) const;
  virtual int16_t GetRIFContrast(char* out) const;
  virtual int16_t GetRIFSharpNess(char* out) const;
  virtual int16_t GetRIFWBPreSet(_MRW_RIF_WB_PRESET* preset, char* fine) const;
  virtual int16_t GetRIFScene(_MRW_RIF_SCENE* out) const;
  virtual int16_t GetRIFISO(char* out) const;
  virtual int16_t GetRIFColorMode(_MRW_RIF_COLOR_MODE* mode, uint8_t* flag) const;
  virtual int16_t GetRIFWBData(VekZBuffer<unsigned short>* out) const;
  virtual int16_t GetRIFColorBalanceData(VekZBuffer<unsigned short>* out) const;
  virtual int16_t GetRIFColorFilter(char* out) const;
  virtual int16_t GetRIFMonoFilter(char* out) const;
  // The raw data's byte count (16 bits from tag 0x0040, else 12 bits from the PRD size); -1.
  virtual int32_t GetRawImageBytes(int32_t* bitsPerSample) const;
  virtual int16_t IsValidMRW(VekZStorage* storage, int32_t* validLength);

  int32_t GetCameraID() const;
  int16_t GetICCDesc() const { return 0; }
  static int16_t StGetICCDesc() { return 0; }
  // 0 when the first 256 bytes look like an MRW file; -1 to -4 otherwise.
  static int16_t PreCheckMRW(const VekZBuffer<uint8_t>& bytes);
  uint8_t IsMRW() const { return m_IsMRW; }

 protected:
  uint8_t m_IsMRW = 0;
  uint8_t m_MRM[8] = {};
  uint8_t m_PRD[32] = {};
  uint8_t m_TTW[8] = {};
  uint8_t m_WBGEnabled = 0;
  uint8_t m_WBG[16] = {};
  uint8_t m_RIFEnabled = 0;
  uint8_t m_RIF[64] = {};
  mutable int32_t m_CameraID = -1;
  VekZBuffer<uint8_t> m_Screennail;
  _VEKZRECT m_ScreennailRect = {0, 0, 0, 0};
  _VEKZRECT m_ScreennailValidRect = {0, 0, 0, 0};
  uint8_t m_ScreennailAppend = 1;

 private:
  void CopyFrom(const VekZTiffExifMinolta& other);
  int32_t PRDValue(int32_t at) const;
  int16_t FirstLong(uint16_t number, uint32_t* out) const;
  int16_t RIFByte(int32_t at, char* out) const;
  int16_t RIFWords(int32_t at, VekZBuffer<unsigned short>* out) const;
};
