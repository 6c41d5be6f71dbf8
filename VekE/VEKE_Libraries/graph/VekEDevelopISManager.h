// The develop state of one input file: the input image server, the develop parameters, the
// output request, the develop settings and, for each stage of the develop chain, a holder of
// the stage and the values last handed to it. A reference-counted library object; the facade
// creates one per opened file.
//
// Locks: m_BlockSemaphore (recursive) guards the object for Init, Close, Open,
// SetDevelopParam and every query; the chain rebuild takes it and then the family lock in
// m_spSharedSemaphore, which a manager shares with every manager copied from it. The simple
// setters of the settings write their members without a lock. Statics (defaults, global
// caches) are shared by every manager of the process; each global cache has its own lock.
#pragma once

#include <atomic>
#include <cstdint>

#include <initializer_list>

#include "VekBRawReadParam.h"
#include "VekEAutoExposureCalc0.h"
#include "VekEAutoWBCalc0.h"
#include "VekEISScanAutoResult.h"
#include "VekEISScanCA.h"
#include "VekEDevelopStageFactory.h"
#include "VekEISDevelopNonlinear.h"
#include "VekZCnvPolyLine.h"
#include "VekEISThread.h"
#include "VekEImageServerFilterCache.h"
#include "VekEISFilterCmsTransform.h"
#include "VekEISFilterFullSize.h"
#include "VekEISFilterLABTransform.h"
#include "VekEISFilterNop.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekEImageServerInput.h"
#include "VekZColorProfile.h"
#include "VekEThread.h"
#include "VekZBlockSemaphore.h"
#include "VekZMatrix3.h"
#include "VekZCnvPolyLine.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZPixelCopyMgr.h"
#include "VekZPixelDefects.h"
#include "VekZRect.h"
#include "VekZSemaphore.h"
#include "VekZTypes.h"
#include "VekZVector3.h"

class VekEGlobalGainMapCacheElement;
class VekEGlobalTccbCacheElement;
class VekEImageInfo;
class VekERawInfo;
class VekYPathSpecA;
class VekZStorage;
class VekZWBCalc;
class VekZcmsTransform;
template <class T>
class VekZCacheMan;
template <class T>
class VekECacheMan;

class VekEDevelopISManager : public VekZObjContents, public VekEISScanCAManager {
 public:
  typedef VekEImageTypeDefine::_PIXEL_FORMAT _PIXEL_FORMAT;
  typedef int32_t _ORIENTATION;

  // The points where a pipeline thread stage can follow a stage.
  enum _THREAD_POSITION : int32_t {
    AFTER_BAYER_INPUT = 0,
    AFTER_TMC = 1,
    AFTER_NR = 2,
    AFTER_DEMOSAIC_PREPROCESS = 3,
    AFTER_DEMOSAIC = 4,
    AFTER_DC = 5,
    AFTER_CNR_PREPROCESS = 6,
    AFTER_CNRH = 7,
    AFTER_CNR = 8,
    AFTER_SHARP = 9,
    AFTER_2XV = 10,
  };
  // The stages that can split their lines over worker threads.
  enum _THREAD_PARALLEL_POSITION : int32_t {
    DEMOSAIC_BV15 = 0,
    DEMOSAIC_BV16 = 1,
    DEMOSAIC_BV17 = 2,
    DEMOSAIC_BV18 = 3,
    DEMOSAIC_BV20 = 4,
    CNR_PREPROCESS = 5,
    CNRH = 6,
    CNRV = 7,
    SMARTSHARP2_PREPROCESS = 8,
    SMARTSHARP2 = 9,
    DISTORTION = 10,
  };
  static constexpr int32_t kThreadPositionCount = 11;
  // 0 no cache stage, 1 a cache stage, 2 automatic (the rule of the cache point).
  // Methods of the automatic exposure: by average of the scan, by the calculator.
  enum _AE_METHOD : int32_t { AE_METHOD_AVG = 0, AE_METHOD_IR0 = 10 };
  enum _CACHE_CONTROL : int32_t { CACHE_OFF = 0, CACHE_ON = 1, CACHE_AUTO = 2 };
  // How much of a gain the raw Nonlinear stage applies: 0 all, 1 none, 2 automatic.
  enum _GAIN_CONTROL : int32_t { GAIN_ALL = 0, GAIN_NONE = 1, GAIN_AUTO = 2 };
  // 0 shading on the raw data before demosaic, 1 after demosaic behind the exposure stage.
  enum _SHADING_CONTROL : int32_t { SHADING_RAW = 0, SHADING_AFTER_EXPOSURE = 1 };

  // The reference-counted, shareable recursive lock of a manager family.
  class VekEDevelopISManagerBlockSemaphore : public VekZObjContents {
   public:
    VekZBlockSemaphore m_BlockSemaphore;
  };

  // A manager with no input, the default parameters and m_bModified 1. The first manager of
  // the process settles the automatic thread defaults before it copies them.
  VekEDevelopISManager();
  // Shares every stage, the input and the family lock of the source; copies values.
  VekEDevelopISManager(const VekEDevelopISManager& source);
  VekEDevelopISManager& operator=(const VekEDevelopISManager&) = delete;
  // Releases every holder; takes no lock and does not run Init.
  ~VekEDevelopISManager() override;

  // A new manager made by the copy constructor; the caller owns it.
  virtual VekEDevelopISManager* Dup() const;
  // Takes the source's develop parameters and output settings, rebuilds, then lets the input
  // and each cache-capable stage take over the source's cached image (the flag is handed to
  // them) and copies the automatic-calculation settings, marking the manager modified. The
  // rebuild's status; after a failed rebuild only the parameters and settings are copied.
  // Under the object lock; the source is read without its lock and must not change meanwhile.
  virtual int16_t Import(const VekEDevelopISManager& source, uint8_t flag);

  // Releases the chain and the input and forgets the output-side settings; keeps the
  // parameters and the settings. Under the object lock. 0.
  int16_t Init();
  // Init under the object lock; Init's result.
  int16_t Close();

  // ---- opening an input ----
  // Opens the input of the path (required: the kind comes from it), from the storage when
  // one is given (read from its start), else from the file. Sub-image 0 is the main image.
  // 0, or the failing step's code (-1 for a kind without input); the input is then released
  // and the parameters and settings stay. Under the object lock.
  int16_t Open(VekYPathSpecA* path, VekZStorage* storage, int32_t subImageNo);
  // Creates the input class of the path's kind into the holder: 0, or -1 (holder left as it
  // was). Static, no manager lock.
  static int16_t NewBayerInputIS(VekZObjContainer<VekEImageServerInput>* holder, VekYPathSpecA* path,
                                 const VekBRawReadParam* param);
  // Another reference to the input: 0, or -1 without input (or a null holder).
  int16_t GetBayerInputIS(VekZObjContainer<VekEImageServerInput>* out) const;
  // The first of ScanMax, Multiplexer and the cache after TMC, else the input when its CFA
  // layout is 1: 0; -1 otherwise.
  int16_t GetCachedBayerInputIS(VekZObjContainer<VekEImageServer>* out);

  // ---- develop parameters and queries ----
  // Stores the record (null: the defaults) and the output request; marks the manager
  // modified when either changed (a null record never marks). 0. Under the object lock.
  int16_t SetDevelopParam(const VekBRawReadParam* param, _PIXEL_FORMAT format, uint8_t applyOrientation,
                          _ORIENTATION orientation) override;
  // A default record (white balance, brightness, sharpness and colour space method 0) into
  // the holder: 0; -1 when it cannot be allocated (holder left empty).
  static int16_t CreateDefaultRawReadParam(VekZObjContainer<VekBRawReadParam>* holder);
  // The default record made once for the process (null when it could not be made), for
  // copying: a manager made, a null record set or a factory without a record takes a copy of
  // it instead of making a record of its own and copying that. Never changed once made.
  // Thread-safe. With s_bShareDefaultRawReadParam off (on by default), null: each caller
  // makes its own through CreateDefaultRawReadParam, as before.
  static const VekBRawReadParam* SharedDefaultRawReadParam();
  static std::atomic<bool> s_bShareDefaultRawReadParam;
  // The default record copied into *to: the shared one, or (switch off) one made for it.
  // False when none can be made (*to left as it was).
  static bool CopyDefaultRawReadParam(VekBRawReadParam* to);
  // On (the default): the back end's user tone tables of equal curves and types are made once
  // in the process (the last few settings) and their points shared. Off: made for every
  // build of the back end, as before.
  static std::atomic<bool> s_bShareUToneTables;
  // On (the default): wherever the thread position after sharpening is on, a thread stage also
  // cuts the L*u*v* group before its backward conversion, so that the stages up to the fine
  // colour transform and those from the backward conversion on (the back end, the output tail
  // and whoever reads the chain's end) run on two threads; the same pixels. Off: no such
  // stage, the former chain. Read at each rebuild of the group.
  static std::atomic<bool> s_bThreadInUCSGroup;
  // The line buffers of that stage.
  static constexpr int32_t kUCSThreadFIFOLines = 32;
  // On (the default): where the process may run on two processors or fewer and some thread
  // position is on, a stage that shares each of its lines between the reading thread and a
  // worker of its own (the chroma noise passes, the smart sharpening, the distortion) is made
  // with one thread whatever its position's count: the thread stages keep both processors busy
  // already, so the split gains no processor and costs each line a wake-up of the worker, a
  // wait for it and the line's rows read across from the other processor. The demosaics'
  // positions keep their counts (their two-thread reads hand over a band at a time, not a
  // line). Off: every stage takes its position's count, the former chain. The same pixels
  // either way. Read when such a stage is made (a held stage keeps its count).
  static inline std::atomic<bool> s_bLineSplitsAloneOnTwoProcessors{true};
  // On (the default): where the process may run on two processors or fewer and some thread
  // position is on, the high-quality demosaics' band hand-overs between their two threads sleep
  // at once instead of first spinning (their m_BandHandOverSpin 0): the chain's thread stages
  // keep both processors busy, so a thread that spins for its other half takes the processor
  // from a thread with work, and the half it waits for comes no sooner. Off: the stage's own
  // spin, the former chain. The same pixels either way. Read when such a stage is made or set.
  static inline std::atomic<bool> s_bBandHandOversSleepOnTwoProcessors{true};
  int32_t GetCFALayout() const;
  _PIXEL_FORMAT GetRAWPixelFormat() const;
  int32_t GetColorAddress() const;
  _VEKZRECT GetRAWValidRect();
  _VEKZRECT GetRAWRect();
  // Owned by the input; not to be kept across Open, Close or the manager's end.
  VekEImageInfo* GetImageInfo() const;
  int32_t GetRawOrientation() const;
  int32_t GetOrientation() const;
  VekERawInfo* GetRawInfo() const;
  uint8_t CanFastResponsePartialGet() const;

  // ---- the chain rebuild ----
  // The state of one rebuild, handed from segment to segment.
  struct _MODIFY_STATE {
    VekZObjContainer<VekEImageServer> m_ChainEnd;  // the last server of the chain so far
    uint8_t m_bRebuild = 0;                        // once 1, every later stage is built anew
    int16_t m_Status = 0;
    uint8_t m_bScanDone = 0;
    uint8_t m_bScanPass = 0;
    double m_FactKORVU = 0.0;
    int32_t m_ScanReduction = 0;
    const VekERawInfo* m_pRawInfo = nullptr;
    uint16_t m_PixelMax[4] = {0, 0, 0, 0};  // blue, green, red, fourth
    double m_RequestedBrightness = 1.0;
    double m_BrightnessGain = 1.0;
    double m_ExposureGain = 1.0;
    double m_NormalizedBrightnessGain = 1.0;
    double m_NormalizedExposureGain = 1.0;
    double m_WBGainR = 1.0, m_WBGainB = 1.0;
    int32_t m_ColorLimit[3] = {-1, -1, -1};
    double m_ColorLimitDynamicRange = 0.0;
    int32_t m_HalfResolutionFact = 1;
    bool m_b48BitInput = false;
    // ---- demosaic to sharpening ----
    uint8_t m_bStageChanged = 0;   // a stage of the current section was missing, changed or new
    uint8_t m_bH2S45 = 0;          // an H2S45 grid conversion is in the chain, no S2S placed yet
    uint8_t m_bCNRBuilt = 0;       // a chroma noise chain was placed after the demosaic
    int32_t m_CromaNRLevel = 0;    // chroma noise level handed from the demosaic section
    int32_t m_RapplicateRate = 0;  // replicate rate of the develop parameters
    uint8_t m_bDCPath = 0;         // the demosaic section ended with its DC step
    uint8_t m_bEndRun = 0;         // the run ends with status 0 before the next segment
    uint8_t m_bScanMax = 0;        // a ScanMax stage is in the chain
  };
  // The colour set-up of one rebuild, handed from the zoom segment to the back end.
  struct _COLOR_SETUP;
  // Builds or rebuilds the chain for the parameters (callers pass a copy of m_RawReadParam)
  // from the first stage whose inputs changed; the full-size flag ends the chain with a
  // full-size stage; the scan-pass flag is set only by the rebuild's own scan call. 0 (the
  // chain end in m_spLastIS), or -1. Takes m_BlockSemaphore, then the family lock.
  int16_t Modify(VekBRawReadParam param, uint8_t fullSize, uint8_t scanPass);

  // ---- the developed chain (each brings the chain up to date first) ----
  // The end of the chain into out (may be null), with a full-size end when fullSize is set.
  // 0; the rebuild's status; -1 when the chain has no end. With the library's region test
  // switched on, the end is given the diamond through the midpoints of its valid rectangle's
  // edges as its access region. Under the object lock.
  int16_t GetIS(VekZObjContainer<VekEImageServer>* out, uint8_t fullSize) override;
  // The server right after the input stages (respectively right after demosaic) into out:
  // 0; -1 for a null holder (no rebuild) or no such server; the rebuild's status.
  int16_t GetRAWInputIS(VekZObjContainer<VekEImageServer>* out);
  int16_t GetLinearRAWInputIS(VekZObjContainer<VekEImageServer>* out);
  // The image and valid rectangles of the chain's end; all zero when there is none.
  _VEKZRECT GetImageRect();
  _VEKZRECT GetImageValidRect() override;
  // Lens geometry of the chain, each after bringing the chain up to date (the rebuild's
  // status on failure) under the object lock:
  // - a point of the output mapped back through the rotation/mirror and zoom stages, through
  //   the distortion stage (towards the source, or with toCorrected towards the corrected
  //   image), and forward again; -1 for a null out (no rebuild);
  // - the rotation (radians) that levels the line through two output points: the distortion
  //   stage's search, or without one minus the angle of p1 - p2 to the nearer axis;
  // - a copy of the back end's output profile; -1 without a back end or a profile.
  int16_t CalcPointDistortion(_VEKZVECTOR2* out, const _VEKZVECTOR2& point, uint8_t toCorrected);
  int16_t CalcRotateAng(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2);
  int16_t GetBackEndProfile(VekZColorProfile* profile);
  // The half-size reduction for the larger side of the end's valid rectangle (see the static
  // form); -1 when there is no chain. Holds the object lock only while it asks for the end.
  int32_t CalcPyramidResolutionFact(int32_t minSize, const int32_t* divisor);
  // A server for a sub-image of the path's file (from the storage when given, read from its
  // start), turned upright as asked; size is the sub-image's automatic pyramid target. An
  // input without that sub-image but with an intermediate image for it has that image
  // developed by a duplicate of this manager (unit gains, no caches). 0; the input's or the
  // duplicate's status; -1 when neither exists (out left empty). Under the object lock.
  int16_t CreateSubImageIS(VekZObjContainer<VekEImageServer>* out, VekYPathSpecA* path, VekZStorage* storage,
                           VekEImageTypeDefine::_SUBIMAGE_KIND kind, int32_t size, uint8_t applyOrientation,
                           _ORIENTATION orientation) const;
  // The host's output colour transform (an empty holder removes it); marks the manager
  // modified when it is another object. 0. No manager lock.
  int16_t SetCmsTransform(VekZObjContainer<VekZcmsTransform> transform);
  // Drops the output colour transform, marking the manager modified when one was held.
  // Always 0. Takes only the holder's lock.
  int16_t ResetCmsTransform();

  // ---- automatic settings (no lock: not while another thread rebuilds this manager) ----
  // Keeps the white-balance calculator (a further reference), the matrix and weights of the
  // automatic scan and its highlight and grid numbers; marks the manager modified. 0.
  int16_t SetAutoCalcInfo(const VekZObjContainer<VekZWBCalc>& wbCalc, const _VEKZMATRIX3& matrix,
                          const _VEKZVECTOR3& ratio, int32_t highlight, int32_t grid);
  // The same back to no calculator, the identity, 0.1/0.6/0.3, 8 and 160. 0.
  int16_t SetAutoCalcInfo();
  // The default white point as a temperature with its distance from the black-body locus. 0.
  int16_t SetAutoWBDefaultKelvin(double kelvin, double tint);
  // The default white point as red and blue gains. 0.
  int16_t SetAutoWBDefaultGain(double gainR, double gainB);
  // A configured automatic white-balance calculator (normal or under water) into out: 0, or
  // -1 without a calculator from SetAutoCalcInfo (out left as it was).
  int16_t GetAutoWBCalc0(VekZObjContainer<VekEAutoWBCalc0>* out);
  int16_t GetAutoWBCalcUW0(VekZObjContainer<VekEAutoWBCalcUW0>* out);

  // ---- automatic results (one statistics scan, every result kept until FlushAutoResult,
  // Init or Import; outputs written only on success; not while this manager rebuilds on
  // another thread) ----
  // The statistics of the input, scanned once through a short chain of the manager's own.
  // 0, or the failing step's status.
  int16_t GetISScanAutoResult(VekZObjContainer<VekEISScanAutoResult>* out);
  // White-balance gains within lowest .. highest (the first call's limits hold until the
  // cache is flushed). 0; -1 without a calculator; a failing step's status.
  int16_t CalcAutoWhiteBalance(double* gainR, double* gainB, double lowest, double highest, uint8_t underWater);
  int16_t GetAutoWhiteBalanceResult(double* gainR, double* gainB, double lowest, double highest,
                                    uint8_t underWater);
  // The exposure calculator with method-0 gains (limits 0.1, 9.9) and the matrix. 0 or -1.
  int16_t GetAutoExposureCalc0(VekZObjContainer<VekEAutoExposureCalc0>* out);
  // The exposure correction in EV within lowest .. highest: by the scan's average (green
  // alone without a calculator), or by the calculator; -1 for an empty scan, a channel
  // without pixels or no white level; a failing step's status.
  int16_t CalcAutoExposureAvg(double* ev, double lowest, double highest);
  int16_t CalcAutoExposureIR0(double* ev, double lowest, double highest);
  // Either of the two by method; -1 for another method.
  int16_t GetAutoExposureResult(double* ev, double lowest, double highest, _AE_METHOD method);
  // The scan's luminance weights of blue, green and red (sum 4096) from the calculator's
  // 6500 K gains, the matrix and the weight vector: 0; -1 without a calculator or those gains
  // (the scan then keeps its own).
  int16_t CalcAutoScanWeight(int32_t weight[3]) const;
  // Forgets the scan and every automatic result (not the settings). 0.
  int16_t FlushAutoResult();
  // The smallest channel of the back end's converted maximum after a rebuild; -1 without a
  // back end or when the rebuild fails. Under the object lock.
  int32_t GetHilightValue();
  // Searches the red/blue shift in the rectangle (left -1000: in areas the search chooses)
  // by trial developments through this manager (output format 64) and writes it into param
  // as the linear red and blue factors (method 3). -1 for a null rectangle, else the search's
  // status. The manager keeps the parameters of the last trial: hand param to SetDevelopParam
  // again. Not from inside a rebuild of this manager.
  int16_t CalcAutoRB(VekBRawReadParam* param, _ORIENTATION orientation, const _VEKZRECT* rect);
  int16_t CalcAutoRBArea(VekBRawReadParam* param, _ORIENTATION orientation);

  // ---- automatic calculations (static, no lock; outputs written only on success) ----
  // The red and blue white-balance gains of the parameters' method; the raw information may
  // be null. 0, or -1 for an unknown method or a missing camera preset.
  static int16_t CalcWB(double* gainR, double* gainB, const VekBRawReadParam* param, const VekERawInfo* rawInfo);
  // Brightness gain, requested brightness and exposure gain. 0, or -1 for a method above 3.
  static int16_t CalcBrightness(double* gain, double* requested, double* exposure, const VekBRawReadParam* param,
                                const VekERawInfo* rawInfo);
  // The colour matrix (columns, acting on pixel vectors from the left), gamma and output
  // colour space; a null output is skipped. 0, or -1 for an unknown method or a required
  // camera matrix that is missing.
  static int16_t CalcMatrix(_VEKZMATRIX3* matrix, double* gamma, VekEImageTypeDefine::_COLORSPACE* colorSpace,
                            const VekBRawReadParam* param, const VekERawInfo* rawInfo);

  // ---- settings: static defaults ----
  static int16_t SetMultiThreadDefault(_THREAD_POSITION pos, uint8_t on);
  static uint8_t GetMultiThreadDefault(_THREAD_POSITION pos);
  static int16_t SetParallelThreadDefault(_THREAD_PARALLEL_POSITION pos, int32_t num,
                                          VekEThread::_MULTI_THREAD_DIV_ALGOLITHM algo);
  static int32_t GetParallelThreadNumDefault(_THREAD_PARALLEL_POSITION pos);
  static int32_t GetParallelThreadAlgoDefault(_THREAD_PARALLEL_POSITION pos);
  static void SetMultiThreadDefaultAutomatic();
  static void DisableMultiThreadDefault();
  static void SetParallelThreadDefaultAutomatic();
  static void DisableParallelThreadDefault();
  static int16_t SetCacheDefault(_CACHE_CONTROL afterTMC, _CACHE_CONTROL afterDemosaic, _CACHE_CONTROL afterSharp,
                                 _CACHE_CONTROL afterZoom);
  static int16_t SetGainControlMethodDefault(_GAIN_CONTROL brightness, _GAIN_CONTROL wb);
  static int16_t GetGainControlMethodDefault(_GAIN_CONTROL* brightness, _GAIN_CONTROL* wb);
  static int16_t SetShadingMethod(_SHADING_CONTROL mode);
  static _SHADING_CONTROL GetShadingMethod();
  // The value's name, null outside 0..10.
  static const char* GetMultiThreadString(_THREAD_POSITION pos);
  static const char* GetParallelThreadString(_THREAD_PARALLEL_POSITION pos);
  // The largest factor of the half-size demosaic's list (2, 4, ..., 16) with size / factor >=
  // minSize (and a multiple of *divisor when given); 1 when none fits.
  static int32_t CalcPyramidResolutionFact(int32_t size, int32_t minSize, const int32_t* divisor);

  // ---- settings of one manager (no lock; they mark the manager modified) ----
  int16_t SetMultiThread(_THREAD_POSITION pos, uint8_t on);
  uint8_t GetMultiThread(_THREAD_POSITION pos) const;
  int16_t SetParallelThread(_THREAD_PARALLEL_POSITION pos, int32_t num, VekEThread::_MULTI_THREAD_DIV_ALGOLITHM algo);
  int32_t GetParallelThreadNum(_THREAD_PARALLEL_POSITION pos) const;
  // The thread count a stage of the position is made with: the position's count, or 1 under
  // s_bLineSplitsAloneOnTwoProcessors. -1 outside 0..10.
  int32_t GrantedParallelThreadNum(_THREAD_PARALLEL_POSITION pos) const;
  // The microseconds a demosaic's band hand-overs spin before they sleep: the stage's own spin,
  // or 0 under s_bBandHandOversSleepOnTwoProcessors.
  int32_t GrantedBandHandOverSpin(int32_t spin) const;
  // True where the process may run on two processors or fewer and some thread position is on:
  // the chain's thread stages then keep every processor busy.
  bool ThreadStagesFillTheProcessors() const;
  int32_t GetParallelThreadAlgo(_THREAD_PARALLEL_POSITION pos) const;
  void SetMultiThreadAutomatic();
  void DisableMultiThread();
  void SetParallelThreadAutomatic();
  void DisableParallelThread();
  int16_t SetCache(_CACHE_CONTROL afterTMC, _CACHE_CONTROL afterDemosaic, _CACHE_CONTROL afterSharp,
                   _CACHE_CONTROL afterZoom);
  int16_t SetGainControlMethod(_GAIN_CONTROL brightness, _GAIN_CONTROL wb);
  int16_t GetGainControlMethod(_GAIN_CONTROL* brightness, _GAIN_CONTROL* wb) const;
  int16_t SetWarning(double level0, double level1, double level2);
  int16_t ResetWarning();
  int16_t SetSimulationJPEG(int32_t format, int32_t quality, int32_t positioning, const _VEKZPOINT* origin);
  int16_t SetDevelopParam4KORVUScan(const VekBRawReadParam& param);
  bool IsSupportPyramid(int32_t factor) const { return factor == 1 || factor == 2 || factor == 4; }
  int32_t GetScanMaxStatus() const;
  // 0 without a gain-map stage, 2 when the stage has made its gain map (IsMadeGainMap), else 1.
  int32_t GetKORVUStatus() const;
  bool IsModified() const { return m_bModified != 0; }

  // ---- thread stages ----
  // Inserts, keeps or removes the thread stage of one position (see the .cpp). 0 or -1.
  static int16_t ConnectThreadIS(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild,
                                 VekZObjContainer<VekEISThread>* holder, uint8_t on);
  // The timing record of a position's thread stage: 0, or -1 (null, outside, no stage).
  int16_t GetMultiThreadHistData(_THREAD_POSITION pos, VekEISThread::_THREAD_HISTDATA* data) const;
  // The timing record of the parallel stage of a position: 0, or -1. Under the object lock.
  int16_t GetParallelThreadHistData(_THREAD_PARALLEL_POSITION pos, VekEThread::_THREAD_HISTDATA* data) const;

  // ---- global caches ----
  static int16_t SetGlobalCache(uint32_t mask, int32_t maxCount);
  static uint32_t GetGlobalCachePos();
  // Sums entries and maxima of the selected caches; each total saturates at 2147483647.
  static int16_t GetGlobalCacheStatus(uint32_t mask, int32_t* count, int32_t* max, int32_t selector);
  static int16_t FlushGlobalCacheAll();
  int16_t FlushCache();
  int16_t FlushIntermediateCache();

  // ---- statics (constructed in one unit, in this order) ----
  static uint32_t m_GlobalCachePos;
  static VekZCacheMan<VekEGlobalTccbCacheElement> m_GlobalCacheMan4BayerInput;
  static VekZCacheMan<VekEGlobalTccbCacheElement> m_GlobalCacheMan4ScanMax;
  static VekZCacheMan<VekEGlobalTccbCacheElement> m_GlobalCacheMan4AfterTMC;
  static VekECacheMan<VekEGlobalTccbCacheElement> m_GlobalCacheMan4AfterDemosaic1;
  static VekECacheMan<VekEGlobalTccbCacheElement> m_GlobalCacheMan4AfterDemosaic2;
  static VekECacheMan<VekEGlobalTccbCacheElement> m_GlobalCacheMan4AfterDemosaic4;
  static VekZCacheMan<VekEGlobalTccbCacheElement> m_GlobalCacheMan4CopyPen;
  static VekZCacheMan<VekEGlobalTccbCacheElement> m_GlobalCacheMan4AfterSharp;
  static VekZCacheMan<VekEGlobalTccbCacheElement> m_GlobalCacheMan4AfterZoom;
  static VekZCacheMan<VekEGlobalGainMapCacheElement> m_GlobalCacheMan4KORVU;
  static VekZObjContainer<VekZPixelCopyMgr::VekZPixelCopyFastAccess> ms_spPixelCopyData;
  static VekZSemaphore ms_PixelCopyLock;

  static uint8_t m_bThreadEnableDefault[kThreadPositionCount];
  static int32_t m_UseParallelThreadNumDefault[kThreadPositionCount];
  static VekEThread::_MULTI_THREAD_DIV_ALGOLITHM m_UseParallelThreadAlgoDefault[kThreadPositionCount];
  static _CACHE_CONTROL m_ccAfterTMCDefault, m_ccAfterDemosaicDefault, m_ccAfterSharpDefault, m_ccAfterZoomDefault;
  static _GAIN_CONTROL m_gcBrightnessDefault, m_gcWBDefault;
  static _SHADING_CONTROL m_sgModeDefault;

  // ---- object, locks and parameters ----
  mutable VekZBlockSemaphore m_BlockSemaphore;
  VekZObjContainer<VekEDevelopISManagerBlockSemaphore> m_spSharedSemaphore;  // family lock, shared
  VekBRawReadParam m_RawReadParam;
  VekBRawReadParam m_RawReadParam4KORVUScan;
  uint8_t m_bRawReadParam4KORVUScan = 0;
  _PIXEL_FORMAT m_OutputPixelFormat = static_cast<_PIXEL_FORMAT>(-2);
  uint8_t m_bApplyImageOrientation = 1;
  _ORIENTATION m_Orientation = 1;
  int32_t m_IntermediateSubImageNo = 0;

  // ---- settings ----
  _CACHE_CONTROL m_ccAfterTMC, m_ccAfterDemosaic, m_ccAfterSharp, m_ccAfterZoom;
  _GAIN_CONTROL m_gcBrightness, m_gcWB;
  // On (the default), the curves the colour set-up and the back end copy share the source's
  // points until either changes; off, each copy takes its own points at once. The stages get
  // the same curves either way.
  uint8_t m_bShareCurveCopies = 1;
  VekZObjContainer<VekEISThread> m_spThreadIS[kThreadPositionCount];
  uint8_t m_bThreadEnable[kThreadPositionCount];
  int32_t m_UseParallelThreadNum[kThreadPositionCount];
  VekEThread::_MULTI_THREAD_DIV_ALGOLITHM m_UseParallelThreadAlgo[kThreadPositionCount];

  // ---- input and raw-side stages (stages whose classes come later are held as servers) ----
  VekZObjContainer<VekEImageServerInput> m_spInputIS;
  VekZObjContainer<VekEImageServer> m_spImageRect;
  VekZObjContainer<VekEImageServer> m_spInterGrad;
  uint8_t m_bInterGradLast = 0, m_bWideGamutModeLast = 0;
  int32_t m_InputCSLast = -1;
  VekZObjContainer<VekEImageServerFilterCache> m_spScanMax;
  VekZObjContainer<VekEImageServer> m_spPanaRemoveBlack;
  VekZObjContainer<VekEImageServer> m_spH2S45;
  VekZObjContainer<VekEImageServer> m_spSR2Bayer;
  _PIXEL_FORMAT m_SR2BayerPixelFormatLast = static_cast<_PIXEL_FORMAT>(-1);
  double m_SR2BayerGainLast[3] = {1.0, 1.0, 1.0};
  VekZObjContainer<VekEImageServer> m_spDefects;
  int32_t m_RemoveHotPixelLevelLast = 0;
  double m_HotPixelParamLast[3] = {-1.0, -1.0, 0.5};
  VekZObjContainer<VekEImageServer> m_spBandNRD200Preprocess;
  VekZObjContainer<VekEImageServer> m_spBandNRD200;
  int32_t m_BandNRLevelLast = 0;
  VekZObjContainer<VekEImageServer> m_spTMC;
  int32_t m_TMCFactLast = 0, m_TMCFactGbLast = 0;
  VekZObjContainer<VekEImageServer> m_spRAWInputIS;
  VekZObjContainer<VekEImageServerFilterCache> m_spMultiplexer;
  VekZObjContainer<VekEImageServerFilterCache> m_spCacheAfterTMC;
  VekZObjContainer<VekEImageServer> m_spShadingRaw;
  VekZObjContainer<VekEImageServer> m_spRB;
  VekZObjContainer<VekEImageServer> m_spNonlinear;
  double m_NonlinearBlackLast[3] = {0.0, 0.0, 0.0};
  double m_NonlinearGainR = 0.0, m_NonlinearGainB = 0.0, m_NonlinearGainG = 0.0;
  double m_NonlinearCorrectionValuesLast[5] = {100.0, 65535.0, 1.0, 1.0, 1.0};
  VekZCnvPolyLine m_NonlinearCurveLast[3];  // red, green, blue curves of the last Nonlinear step
  VekZPixelDefects m_PixelDefects;          // the defect list the held Defects stage was given
  double m_ShadingFactorLast = 0.0;
  VekZCnvPolyLine m_ShadingCurveLast[3];
  double m_ShadingSensorSizeLast = 0.0, m_ShadingFocalLengthLast = 0.0, m_ShadingFocalLength35Last = 0.0;
  double m_ShadingAngLast = 0.0, m_ShadingCenterFactWidthLast = 0.0, m_ShadingCenterFactHeightLast = 0.0;
  double m_RBAdoptFactRLast = 0.0, m_RBAdoptFactBLast = 0.0;
  VekZCnvPolyLine m_RBCurveLast[2];  // red, blue
  double m_RBLinearFactRLast = 0.0, m_RBLinearFactBLast = 0.0;
  int32_t m_RBZoomQualityLast = 0;
  // Chroma noise reduction: the first generation (RGB inputs on the raw side) and the second
  // (after demosaic); one level record for both.
  VekZObjContainer<VekEImageServer> m_spCromaNRPreprocess, m_spCromaNRH, m_spCromaNRV;
  VekZObjContainer<VekEImageServer> m_spCromaNRPreprocess2, m_spCromaNRH2, m_spCromaNRV2;
  int32_t m_CromaNRLevelLast = 0;
  VekZObjContainer<VekEImageServer> m_spPyramid;

  // ---- chain points and stages after the raw side used by the queries and caches ----
  VekZObjContainer<VekEImageServer> m_spLinearRAWInputIS;
  VekZObjContainer<VekEImageServerFilterCache> m_spCacheAfterDemosaic;
  VekZObjContainer<VekEImageServerFilterCache> m_spCopyPen;
  VekZObjContainer<VekEImageServerFilterCache> m_spCacheAfterSharp;
  VekZObjContainer<VekEImageServerFilterCache> m_spCacheAfterZoom;
  VekZObjContainer<VekEImageServer> m_spLastIS;

  // ---- demosaic (stages of classes not linked here are held as servers) ----
  VekZObjContainer<VekEImageServer> m_spDemosaicBL, m_spDemosaic0, m_spDemosaicNN;
  VekZObjContainer<VekEImageServer> m_spDemosaicBV10Preprocess, m_spDemosaicBV10;
  VekZObjContainer<VekEImageServer> m_spDemosaicBV15Preprocess, m_spDemosaicBV15;
  VekZObjContainer<VekEImageServer> m_spNR;
  VekZObjContainer<VekEImageServer> m_spDemosaicBV16Preprocess, m_spDemosaicBV16;
  VekZObjContainer<VekEImageServer> m_spDemosaicBV17Preprocess, m_spDemosaicBV17;
  VekZObjContainer<VekEImageServer> m_spDemosaicBV18Preprocess, m_spDemosaicBV18;
  VekZObjContainer<VekEImageServer> m_spDemosaicBV18SRPreprocess, m_spDemosaicBV18SR;
  VekZObjContainer<VekEImageServer> m_spDemosaicBV20;
  int32_t m_DemosaicParamLast = 0;
  uint8_t m_bDemosaicFlagLast = 0;
  int32_t m_DemosaicPreprocessParamLast = 0;
  int32_t m_NRParamLast = 0;
  VekZObjContainer<VekEImageServer> m_spDCPreprocess, m_spDC, m_spRemoveIsolated;
  VekZObjContainer<VekEImageServer> m_spDCSRPreprocess, m_spDCSR, m_spRemoveIsolatedSR;
  uint8_t m_bDCLast[2] = {0, 0};
  VekZObjContainer<VekEImageServer> m_spDemosaicHalfBL;
  int32_t m_HalfResolutionFactLast = 0;

  // ---- noise reduction and back end (the chroma noise holders are with the raw side's) ----
  VekZObjContainer<VekEImageServer> m_spBV1xBackEnd;
  VekZObjContainer<VekEISDevelopNonlinear> m_spNonlinearAfter;
  double m_NonlinearAfterGainR = 0.0, m_NonlinearAfterGainB = 0.0, m_NonlinearAfterGainG = 0.0;
  int32_t m_ColorLimitL = -1, m_ColorLimitH = -1, m_ColorLimitHighest = -1;
  double m_DynamicRangeLast = 0.0;
  VekZObjContainer<VekEImageServer> m_spS452S, m_spS452SSecond, m_spS452SBackEnd;
  int32_t m_S2SLevelLast = 0;
  VekZObjContainer<VekEImageServer> m_spDCPreprocessSR, m_spDCSRPath;

  // ---- copy pen, gain map and exposure ----
  VekZObjContainer<VekZPixelCopyMgr::VekZPixelCopyFastAccess> m_spPixelCopyData;
  VekZObjContainer<VekEImageServer> m_spKORVU;
  VekZObjContainer<VekEImageServer> m_spPixelExposure;
  double m_PixelExposureStrengthLast = 0.0;

  // ---- sharpening and distortion ----
  VekZObjContainer<VekEImageServer> m_spSmartSharp3First, m_spSmartSharp3Second, m_spSmartSharp3;
  int32_t m_SharpFactorLast = 0;
  double m_SharpMinLevelLast = 0.0;
  int32_t m_SharpMaxLevelLast = 0, m_FactorNRLast = 0, m_FactorHighLast = 0, m_DotRemoveLevelLast = 0;
  int32_t m_SharpFactorForMinusLast = 0, m_SharpAntiCromaLevelLast = 0;
  VekZObjContainer<VekEImageServer> m_spGaussianPreprocess, m_spGaussian;
  struct _GAUSSIAN_PARAM {
    double m_Radius = 0.0;
    int32_t m_AdoptiveA = 0, m_AdoptiveB = 0;
    uint8_t m_bInverse = 0;
    double m_Amount = 0.0;        // ConnectUSM's Gaussian
    int32_t m_ThresholdLevel = 0;  // ConnectUSM's Gaussian
  } m_GaussianParamLast;
  VekZObjContainer<VekEImageServer> m_sp2xV;
  int32_t m_2xVAlgorithmLast = 0;
  VekZObjContainer<VekEImageServer> m_spDistortion;
  // 0 none held, 1 the polynomial configuration, 2 the curve configuration.
  int32_t m_DistortionConfigLast = 0;
  double m_DistortionAdoptFactLast = 0.0;
  int32_t m_DistortionZoomTypeLast = 0, m_DistortionZoomQualityLast = 0;
  VekZCnvPolyLine m_DistortionCurveLast;
  double m_DistortionPow3FactLast = 0.0, m_DistortionPow5FactLast = 0.0;
  double m_RotateAngLast = 0.0, m_VerticalAffineFactLast = 0.0, m_HorizontalAffineFactLast = 0.0;
  double m_ShiftAngLast = 0.0;

  // ---- output tail settings ----
  double m_WarningLevel[3] = {-1.0, -1.0, -1.0};
  int32_t m_SimulationJPEGFormat = 0;
  int32_t m_SimulationJPEGQuality = 0;
  int32_t m_SimulationJPEGYCbCrPositioning = 2;
  _VEKZPOINT m_SimulationJPEGOrg{0, 0};
  VekZObjContainer<VekZcmsTransform> m_spCmsTransform;  // the host's output transform

  // ---- automatic settings (SetAutoCalcInfo, SetAutoWBDefault*) ----
  VekZObjContainer<VekZWBCalc> m_spWBCalc;
  _VEKZMATRIX3 m_AutoCalcMatrix{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  _VEKZVECTOR3 m_AutoCalcRatio{0.1, 0.6, 0.3};
  int32_t m_AutoCalcLimit[2] = {8, 160};  // highlight number, grid size
  double m_AutoWBDefaultGain[2] = {1.0, 1.0};
  double m_AutoWBDefaultKelvin = 5200.0;
  double m_AutoWBDefaultTint = 0.003;
  uint8_t m_bAutoWBDefaultGain = 0;  // 1: the default white point is the gains
  // Automatic results: the scan, exposures (100.0: not computed), gain pairs (-1.0: not
  // computed), normal and under water.
  VekZObjContainer<VekEISScanAutoResult> m_spScanAutoResult;
  double m_AutoExposureAvg = 100.0;
  double m_AutoExposureIR0 = 100.0;
  double m_AutoWB[2] = {-1.0, -1.0};
  double m_AutoWBUnderWater[2] = {-1.0, -1.0};

  // ---- zoom, colour set-up, L*u*v* group, back end and output tail ----
  // Values remembered at a stage's last successful build (Init resets them).
  VekZObjContainer<VekEImageServer> m_spFZoom;
  double m_ZoomFactLast = 1.0;
  VekZObjContainer<VekEImageServer> m_sp3DCM;
  int32_t m_3DCMIdLast = 0;
  _VEKZMATRIX3 m_3DCMMatrixLast{};
  VekZObjContainer<VekEImageServer> m_spUCS, m_spUCS2;
  // The thread stage before m_spUCS2 (s_bThreadInUCSGroup), empty without it.
  VekZObjContainer<VekEISThread> m_spThreadUCSIS;
  VekZObjContainer<VekEImageServer> m_spLABTransform;
  VekZObjContainer<VekEISFilterLABTransformLUT> m_spLABTransformLUT;
  int32_t m_LABTransformPointCountLast = 0;
  // The source and destination vectors of the last table build, shared by copies and
  // unshared before they are written.
  static constexpr int32_t kLABTransformPoints = 16;
  class VekELABTransformPoints : public VekZObjContents {
   public:
    _VEKZVECTOR3 m_Points[kLABTransformPoints] = {};
  };
  VekZObjContainer<VekELABTransformPoints> m_spLABTransformSrcPoints, m_spLABTransformDstPoints;
  _VEKZMATRIX3 m_UCSMetricsLast[2] = {};  // U of the backward, S of the forward conversion
  VekZObjContainer<VekEImageServer> m_spUSMAfterPreprocess, m_spUSMAfterMiddle, m_spUSMAfter;
  struct _USMAFTER_PARAM {
    double m_Radius = -1.0;
    int32_t m_Factor = 0, m_Adaptive1 = -1, m_Adaptive2 = 0, m_Threshold = 0;
  } m_USMAfterParamLast;
  // ConnectUSM's Gaussian after the Gaussian pair's two holders.
  VekZObjContainer<VekEImageServer> m_spUSM;
  VekZObjContainer<VekEImageServerFilterBackEnd> m_spBackEnd;
  VekZColorProfile m_BackEndProfile;
  struct _BACKEND_PARAM {
    int32_t m_PixelFormat = -1;
    VekZCnvPolyLine m_UTone[4];  // RGB, R, G, B
    int32_t m_UToneType[4] = {1, 1, 1, 1};
    uint16_t m_UToneBkLevel = 0;
    int32_t m_ToneOSMethod = 0;
  } m_BackEndParamLast;
  VekZObjContainer<VekEImageServerFilterRotateMirror> m_spRotateMirror;
  int32_t m_RotateMirrorLast = 1;
  VekZObjContainer<VekEImageServer> m_spJPEG;
  struct _JPEG_PARAM {
    int32_t m_Format = 0, m_Quality = 0, m_YCbCrPositioning = 2;
    _VEKZPOINT m_Org{0, 0};
  } m_JPEGParamLast;
  VekZObjContainer<VekEImageServer> m_spWarning;
  VekZObjContainer<VekEISFilterCmsTransform> m_spCmsTransformIS;
  VekZObjContainer<VekEISFilterFullSize> m_spFullSize;
  VekZObjContainer<VekEISFilterNop> m_spNop;

  // The unsharp mask on lightness inside the L*u*v* group: first preprocess, second
  // preprocess, Gaussian, each reused under the rebuild rule with *rebuild. 0 (the chain
  // end is the Gaussian; *rebuild set when it was built anew), or -1 at the first failure.
  int16_t ConnectUSMAfter(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild, double radius,
                          int32_t factor, int32_t adaptive1, int32_t adaptive2, int32_t threshold);
  // The same three stages on the Gaussian stage's holders with the general setters. 0 or -1.
  int16_t ConnectUSM(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild, double radius, double amount,
                     int32_t adaptive1, int32_t adaptive2, uint8_t flag, int32_t threshold);

  // ---- rebuild state ----
  uint8_t m_bModified = 1;
  uint8_t m_bLastModifyFlag = 0;

 private:
  void InitMembers();
  // The automatic settings back to their initial values; copied from another manager.
  void InitAutoCalcMembers();
  void CopyAutoCalcMembers(const VekEDevelopISManager& source);
  // The raw side's stages and remembered values beyond those the constructors list: copied
  // from a source manager (stages shared), or released and reset.
  void CopyRawSideRecords(const VekEDevelopISManager& source);
  void ResetRawSideRecords();
  int16_t ModifyInternal(VekBRawReadParam& param, uint8_t fullSize, uint8_t scanPass);
  int16_t PrepareModify(VekBRawReadParam& param, _MODIFY_STATE* state);
  // The segments of the chain in their order; each returns 0 or -1.
  int16_t ConnectInputStages(const VekBRawReadParam& param, _MODIFY_STATE* state);
  int16_t ConnectDefectsTMCStages(const VekBRawReadParam& param, _MODIFY_STATE* state);
  int16_t ConnectNonlinearStages(const VekBRawReadParam& param, _MODIFY_STATE* state);

  int16_t ConnectZoomColorStages(const VekBRawReadParam& param, _MODIFY_STATE* state, _COLOR_SETUP* setup);
  int16_t ConnectUCSStages(_MODIFY_STATE* state, _COLOR_SETUP* setup);
  int16_t ConnectBackEndStage(const VekBRawReadParam& param, _MODIFY_STATE* state, _COLOR_SETUP* setup);
  int16_t ConnectOutputTail(const VekBRawReadParam& param, _MODIFY_STATE* state, uint8_t fullSize);
  // Shares the output-side holders and copies their remembered values (copy constructor);
  // releases and resets them (Init).
  void CopyOutputStages(const VekEDevelopISManager& source);
  void InitOutputStages();
  // The parts of the raw side's segments.
  int16_t ConnectNonlinear(const VekBRawReadParam& param, _MODIFY_STATE* state);
  int16_t ConnectDefects(const VekBRawReadParam& param, _MODIFY_STATE* state);
  int16_t ConnectTMC(const VekBRawReadParam& param, _MODIFY_STATE* state);
  int16_t ConnectCacheAfterTMC(_MODIFY_STATE* state);
  int16_t ConnectSR(_MODIFY_STATE* state);
  int16_t ConnectBandNR(const VekBRawReadParam& param, _MODIFY_STATE* state);

 public:
  // ---- connectors of the raw side (called by the rebuild only, under its locks) ----
  // Puts the 45-degree grid conversion behind the chain end when its CFA layout is not 1;
  // *onChain says whether the stage is in the chain. 0, or -1 when it cannot be connected.
  int16_t ConnectH2S(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild, uint8_t* onChain);
  // Inserts, reuses or drops the multiplexer of the dodging scan. 0, or -1.
  int16_t ConnectMultiplexerIS(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild, uint8_t need,
                               uint8_t scanPass);
  // The two-sample to Bayer conversion with its format and gains. 0, or -1.
  int16_t ConnectSR2Bayer(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild, _PIXEL_FORMAT format,
                          const double& gainR, const double& gainG, const double& gainB, const VekERawInfo* rawInfo);
  // Shading of the raw data from m_RawReadParam's shading settings. 0, or -1 for a method
  // other than 0 to 4 and 10, or a stage that cannot be made or connected.
  int16_t ConnectShading(VekZObjContainer<VekEImageServer>* chainEnd, const VekERawInfo* rawInfo, uint8_t* rebuild);

 private:
  // The RB step: never fails the rebuild (a failed stage is released and left out).
  void ConnectRB(const VekBRawReadParam& param, _MODIFY_STATE* state);
  // Chroma noise of RGB inputs at full resolution. 0 or -1.
  int16_t ConnectRGBCromaNR(const VekBRawReadParam& param, _MODIFY_STATE* state);

 private:
  int16_t ConnectDemosaicStages(const VekBRawReadParam& param, _MODIFY_STATE* state);
  int16_t ConnectNoiseStages(const VekBRawReadParam& param, _MODIFY_STATE* state);
  int16_t ConnectCopyPenExposureStages(const VekBRawReadParam& param, _MODIFY_STATE* state);
  int16_t ConnectSharpDistortionStages(const VekBRawReadParam& param, _MODIFY_STATE* state);
  // The demosaic section's parts (VekEDevelopISManagerDemosaic.cpp).
  int16_t ConnectFullSizeDemosaic(const VekBRawReadParam& param, _MODIFY_STATE* state, bool* dcPath);
  int16_t ConnectDCStep(const VekBRawReadParam& param, _MODIFY_STATE* state);
  void ReleaseDemosaicMembers(std::initializer_list<const VekZObjContainer<VekEImageServer>*> keep);
  void ReleaseNoDemosaicMembers(bool keepFirstGenerationCNR);
  // The stages of these sections shared with a copy, and emptied by Init.
  void CopyDevelopStages(const VekEDevelopISManager& source);
  void InitDevelopStages();

 public:
  // ---- connectors of the chain sections (each returns 0 or -1 unless it says otherwise) ----
  // Places, reuses or rebuilds the after-demosaic tone stage with the gains, the colour limit
  // (L, H, Highest), the dynamic-range value and the white value. 0, the failing call's
  // status, or -1 when the stage cannot be made; a failed stage is released.
  int16_t ConnectNonlinearAfter(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild, double gainR,
                                double gainB, double gainG, int32_t limitL, int32_t limitH, int32_t limitHighest,
                                double dynamicRange, int32_t white);
  // Places the 45-degree-to-straight grid conversion with the level (negative: 0); the
  // record, when given, is compared with and takes the level.
  int16_t ConnectS2S(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild, int32_t* levelRecord,
                     int32_t level);
  // The level of the 45-degree grid conversion: the replicate rate, divided by the raw
  // information's divisor when it has a valid one (rounded half up, held to 32 bits).
  static int32_t CalcS2SLevel(int32_t replicateRate, const VekERawInfo* rawInfo);
  // The exposure (automatic dodging) stage with the strength, the chain's and the gain map's
  // half-resolution factors. 0 or -1.
  int16_t ConnectPixelExposure(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild, double strength,
                               int32_t chainFact, int32_t gainMapFact);
  // The inverse Gaussian pair (radius, adoptive values, inverse flag). 0 or -1.
  int16_t ConnectGaussian(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild, double radius,
                          int32_t adoptiveA, int32_t adoptiveB, uint8_t inverse);
  // The DC pair of the classes Pre and Main (see the .cpp): the preprocess stage is made anew
  // when missing, when *changed or force is set or flag A differs from *lastA; the main
  // stage also when flag B differs from *lastB. The records change only with a new main
  // stage. *changed is read only. 0 or -1.
  template <class Pre, class Main>
  static int16_t ConnectDC(VekZObjContainer<VekEImageServer>* chainEnd, VekZObjContainer<VekEImageServer>* pre,
                           VekZObjContainer<VekEImageServer>* main, const uint8_t* changed, uint8_t force,
                           uint8_t flagA, uint8_t* lastA, uint8_t flagB, uint8_t* lastB);

  // ---- the class-wide copy-pen table (no manager reads it during a rebuild) ----
  // The class-wide table (made empty when there is none) takes over the given table's data:
  // another reference to its stream and block table, its numbers, key and changed area; its
  // base key becomes 0. A null table changes nothing. Under ms_PixelCopyLock. 0.
  static int16_t SetPixelCopyData(const VekZPixelCopyMgr::VekZPixelCopyFastAccess* data);
  // The class-wide table's Update with the host's blocks (VekZ/copypen; the table made empty
  // when there is none). Under ms_PixelCopyLock. Update's status, or -1 without a table.
  static int16_t Update(const VekZListTemplate<VekZPixelCopyMgr::VekZPixelCopyInterface>* list);
};
