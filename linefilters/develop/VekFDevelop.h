// VekFDevelop: the line-by-line raw developer. A raw reader opens it on a raw image whose lines
// it reads itself and then takes the developed image one line at a time; the engine never holds
// more than a few lines. Open builds a chain of line filter stages from one _VekFDevelopParam:
//
//   raw callback -> leakage -> defects (calibrated or by table) -> shading -> level tables
//   -> resample -> raw sharpening -> raw gamma -> direction -> demosaic -> refine stages
//   -> zipper noise reduction -> 11-tap smoothing -> noise cut -> colour stage (matrix, colour
//   gamma, Y Cb Cr) -> chroma clean-up -> sharpening -> back from Y Cb Cr -> dot gain
//   -> average -> output conversion (GetLine: 32 bits, GetLine64: 64 bits)
//
// Stages the record does not ask for are not built. Every stage pulls its source lines through
// one of the engine's static adapters, called with the engine as the context (the refine stages
// with a small context of their own that names their place); only GetLineFunc_ReadRawData calls
// the caller's raw callback, with the context given to the current GetLine or GetLine64.
// With half_resolution n above 1 each output pixel takes red, the mean of the two greens and
// blue of the top-left 2 x 2 samples of an n x n block, and only the level tables and the colour
// stage run; the other stages are built but bypassed.
//
// The raw callback fills `width` x half_resolution 48-bit pixels, each sample in all three
// words, and returns 0, or -1 after the last line.
//
// Statuses: -30006 a source kind other than 0, -30001 a depth other than 48, -10003 a table or
// temporary stage that cannot be had, -1 a record the level tables cannot be built from (see
// Open), a diagnostic mode that does not exist or lacks its stage; else the first non-zero
// status of a stage or of the raw callback, unchanged.
//
// Threads: one engine serves one thread at a time; engines share only read-only tables built
// once under function-local statics.
#pragma once

#include <cstdint>
#include <memory>

#include "VekFDevelopDefect.h"
#include "VekFDevelopParam.h"
#include "VekFDevelopPixel.h"
#include "VekFPixel.h"
#include "VekZBuffer.h"
#include "VekZColorConvert.h"

class VekFDevelopTMC;
class VekFDevelopDefectVEK;
class VekFDevelopST;
class VekFDevelopRS;
class VekFDevelopStage;
class VekFDevelopRefine;
class VekFDevelopNR;
class VekFDevelopOLNoiseCut;
class VekFNoiseCut;
class VekFDevelopCC;
class VekFDevelopDGC;
class VekFDevelopAVGC;
class VekFSharp;
struct _VekFDevelopDefectVEKParam;

// Test hook: sees every stage of the chain as Open builds it and as Close deletes it, and the
// pulls of the refine stages. A non-zero status from OnStageOpen stands for the stage's Open
// failing with that status.
class VekFDevelopChainObserver {
 public:
  virtual ~VekFDevelopChainObserver() = default;
  // name: the stage's class name; src: its source record; func: its adapter; param: the record
  // handed to its Open (null: none).
  virtual int16_t OnStageOpen(const char* name, const _VekFImageInfo& src, VekFGetLineFunc func, const void* param) {
    (void)name, (void)src, (void)func, (void)param;
    return 0;
  }
  virtual void OnStageDeleted(const char* name) { (void)name; }
  // Refine stage `asking` pulls a line from refine stage `from`, or from the demosaic stage (-1).
  virtual void OnRefinePull(int32_t asking, int32_t from) { (void)asking, (void)from; }
};

class VekFDevelop : public VekFBase {
 public:
  static constexpr int32_t kMaxRefine = 5;
  static constexpr int32_t kTableEntries = 65536;

  VekFDevelop();
  ~VekFDevelop() override;

  using VekFBase::GetLine;
  using VekFBase::Open;

  // scan 1, param_bytes sizeof(_VekFDevelopParam); the colour tables; no defect record. 0.
  int16_t Init(_VekFInfo* info) override;
  // Measures red_scale and blue_scale over the raw lines of src and writes them into param (a
  // _VekFDevelopParam, required: -1 without it). -10003 when the resample stage cannot be had;
  // else the measuring pass's status.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  // Writes every default; pixel_defects is left as it is. 0.
  static int16_t MakeDefaultParamStatic(_VekFDevelopParam* param);
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override;
  // The extended Open without defect record and header.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // `width` 32-bit pixels (blue, green, red, alpha); by diag_mode. 0 or a status.
  int16_t GetLine(void* context, void* dst) override;
  // Deletes every stage, frees the tables and line stores. 0; safe at any time.
  int16_t Close() override;
  int16_t End() override;

  // Builds the chain. -1 (nothing built) for a record the tables cannot be built from:
  // point_count outside 0..32, matrix_count outside 0..16, a point x outside 0..65536,
  // equal x of the two pairs before the extension, half_resolution below 1 or odd above 1, a
  // raw, colour or output gamma that is not positive and finite.
  // A failing stage: its status, every stage built before it deleted. A null param: the
  // defaults. The defect stage gets the header copy once an Open was given a header.
  virtual int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param,
                       _VekFDevelopDefectParam* defect, const _VekFDevelopKyoceraHeader* header);
  // One measuring pass of the calibrated defect stage; its status, -10003 when it cannot be had.
  virtual int16_t ScanDefect(const _VekFImageInfo* src, VekFGetLineFunc func, void* context,
                             _VekFDevelopDefectParam* defect, int32_t pass, const _VekFDevelopKyoceraHeader* header);
  // `width` 64-bit pixels (blue, green, red, alpha); diag_mode 0 or 1, else -1.
  virtual int16_t GetLine64(void* context, void* dst);

  // The adapters (context: the engine; the refine loop: a refine context).
  static int16_t GetLineFunc_ReadRawData(void* context, void* line);
  static int16_t GetLineFunc_TMC(void* context, void* line);
  static int16_t GetLineFunc_Defect(void* context, void* line);
  static int16_t GetLineFunc_ST(void* context, void* line);
  static int16_t GetLineFunc_Resample(void* context, void* line);
  static int16_t GetLineFunc_SharpData(void* context, void* line);
  static int16_t GetLineFunc_DevelopDIR(void* context, void* line);
  static int16_t GetLineFunc_Refine(void* context, void* line);
  static int16_t GetLineFunc_RefineLoop(void* context, void* line);
  static int16_t GetLineFunc_NR(void* context, void* line);
  static int16_t GetLineFunc_OLNoiseCut(void* context, void* line);
  static int16_t GetLineFunc_NoiseCut(void* context, void* line);
  static int16_t GetLineFunc_CC(void* context, void* line);
  static int16_t GetLineFunc_AfterSharp(void* context, void* line);
  static int16_t GetLineFunc_DGC(void* context, void* line);

  // Test hook (not owned; null: none).
  void SetChainObserver(VekFDevelopChainObserver* observer) { m_Observer = observer; }
  // The level table of channel c after Open (65536 entries), or null.
  const uint16_t* LevelTable(int32_t c) const { return m_LevelTable[c].GetPtr(); }
  // The colour stage on `count` 64-bit pixels in place (what GetLineFunc_NoiseCut does after
  // its fetch); the conversion back from Y Cb Cr (GetLineFunc_AfterSharp's step).
  void ColorStage(_VEKZPIXEL64* pixels, int32_t count) const;
  static void FromYCC(_VEKZPIXEL64* pixels, int32_t count);
  // Highlight processing of one pixel (words blue, green, red) as the output conversion does it,
  // before the tone tables.
  void ClipHighlights(int32_t* bgr) const;
  int32_t RefineCount() const { return m_RefineCount; }
  // With the bilinear fill and no stage or picture that reads the direction measures, the
  // direction stage passes the raw pixels on unmeasured (the same output lines). false: it
  // measures them as ever (the former form). Set before Open.
  bool m_SkipUnreadMeasures = true;
  // GetLine64 without highlight processing takes each word through its tone and output tables
  // a line at a time (false: pixel by pixel through the highlight step, the former form; the
  // same lines).
  bool m_LineOutput = true;
  // The bilinear fill's inner columns two at a time with their kinds fixed (false: pixel by
  // pixel, the former form; the same lines). Set before Open.
  bool m_BLInnerForm = true;
  // Whether the last Open's direction stage passes the raw pixels on unmeasured.
  bool DirectionMeasuresSkipped() const { return m_MeasuresSkipped; }
  bool UsesYCC() const { return m_UseYCC != 0; }

  // The luma and chroma weights by input channel (rows blue, green, red; columns Y, Cb, Cr).
  static const double (&YCCTable())[3][3];

 private:
  struct RefineContext {
    VekFDevelop* engine;
    int32_t index;
  };
  // One owned stage and the class name the observer is told.
  struct StageSlot {
    std::unique_ptr<VekFBase> stage;
    const char* name = nullptr;
    VekFBase* get() const { return stage.get(); }
    explicit operator bool() const { return stage != nullptr; }
  };
  struct StageRecords;

  static bool IsOne(double v);
  int16_t CheckRecord() const;
  void BuildPointTables();
  void BuildCurveTables();
  int16_t BuildChain();
  int16_t OpenStage(StageSlot& slot, VekFBase* stage, const char* name, const _VekFImageInfo& src,
                    VekFGetLineFunc func, void* param, bool initialised = false);
  void DeleteStage(StageSlot& slot);
  int16_t FetchColourLine(_VEKZPIXEL64* line);
  void ApplyLevels(_VEKZPIXEL48* line, int32_t count) const;
  void ApplyRawGamma(_VEKZPIXEL48* line, int32_t count) const;
  int16_t ReadBinningSource(_VEKZPIXEL48* line);
  int16_t Binned(_VEKZPIXEL48* out);
  void HighlightAndTone(int32_t* bgr) const;

  _VekFDevelopParam m_Param;
  bool m_MeasuresSkipped = false;
  _VekFImageInfo m_SrcInfo{};
  VekFGetLineFunc m_SrcFunc = nullptr;
  void* m_SrcContext = nullptr;
  _VekFDevelopDefectParam* m_DefectParam = nullptr;
  _VekFDevelopKyoceraHeader m_KyoceraHeader{};
  bool m_HeaderGiven = false;
  std::unique_ptr<StageRecords> m_Records;

  // The stages, empty when not built.
  StageSlot m_TMC, m_Defect, m_ST, m_RS, m_RawSharp, m_Develop, m_DevelopDIR;
  StageSlot m_Refine[kMaxRefine];
  RefineContext m_RefineContext[kMaxRefine]{};
  int32_t m_RefineCount = 0;
  StageSlot m_NR, m_OLNoiseCut, m_NoiseCut, m_CC, m_Sharp, m_DGC, m_AVGC;

  // Level tables, raw and colour gamma, the colour stage's form.
  VekZBuffer<uint16_t> m_LevelTable[3];
  VekFPixel48to48Out m_RawGamma;
  uint8_t m_UseRawGamma = 0;
  VekFPixel48to48Out m_ColorGamma;
  uint8_t m_UseColorGamma = 0;
  uint8_t m_UseYCC = 0;
  int32_t m_Fixed[3][3] = {};  // K[i][j] of the fixed-point matrix

  // Output conversion.
  VekFPixel48to24 m_To24;
  VekZGammaScaleConvert m_To64[3];
  uint16_t m_To64Tbl[3][4088] = {};
  int32_t m_LineCount = 0;

  // Line stores.
  VekZBuffer<_VEKZPIXEL64> m_Line64;
  VekZBuffer<_VekFDevelopPixel> m_PixelLine;
  VekZBuffer<_VEKZPIXEL48> m_Line48;
  VekZBuffer<_VEKZPIXEL48> m_RawLine;

  VekFDevelopChainObserver* m_Observer = nullptr;
};
