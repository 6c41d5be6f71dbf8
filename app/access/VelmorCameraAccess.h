// The application's handle on one connected camera body.
//
// CVelmorCameraAccess owns the driver connection of one body and is the only way to the
// camera plug-in: every camera operation is one of its methods, and every method ends in
// one of the transport calls below, which serialise all plug-in calls of the body under
// the body's access lock.
//
// Results (int32_t): 0 success; 130 the camera is busy; 129 to 255 another camera error
// status; a non-zero kern_return_t when a driver call failed; -1 when the plug-in entry
// point is missing; 65537 before the plug-in's Initialize. Records and result words are
// stored only when the result is 0, and never beyond the record's own word count.
//
// Threads: any thread may call any method; the access lock serialises them. A split
// command (WriteCommandParamDirect ... EndCheckDirect) holds the lock across its three
// calls; tokenOFF frees it from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "AccessSemaphore.h"
#include "CameraRecords.h"
#include "IOKitStandIn.h"

class CVelmorCameraAccess {
 public:
  static constexpr int32_t kModelZ41R = 52530;  // suffix 617
  static constexpr int32_t kModelZ63R = 52580;  // suffix 638
  static constexpr int32_t kBusy = 130;
  // Operations that repeat busy answers give up after this many ticks (10 minutes) and
  // return 130. A body stays busy while it records a shot or removes noise after a long
  // exposure, which takes as long as the exposure itself, and bulb exposures run for
  // minutes; a body still busy after ten minutes is taken as hung.
  static constexpr uint32_t kBusyRepeatLimitTicks = 10 * 60 * 60;
  // Memory reads repeat a chunk refused for want of driver memory at most this often (each
  // attempt costs two commands of at least a quarter second: about a minute in all).
  static constexpr int kNoMemoryRepeatLimit = 120;

  CVelmorCameraAccess();
  virtual ~CVelmorCameraAccess();
  CVelmorCameraAccess(const CVelmorCameraAccess&) = delete;
  CVelmorCameraAccess& operator=(const CVelmorCameraAccess&) = delete;

  // ---- Lifecycle and identity ----
  // Creates the access object of a matched camera service, or null when the plug-in cannot
  // be initialised, the service cannot be opened or the connection cannot be started (the
  // connection opened here is closed again then). The caller owns the object.
  static CVelmorCameraAccess* GetCameraAccess(io_service_t service);
  // Starts the camera connection; the result of reading the driver memory size.
  int32_t InitCameraAccess();
  // Turns the camera connection off and closes the driver connection (plug-in Finalize).
  int32_t DisConnect();
  bool IsConnect() const;
  io_service_t GetServiceObject() const;
  bool isZB617() const;
  bool isZB638() const;
  int32_t getDriverMemorySize();
  uint32_t DriverMemorySize() const { return m_DriverMemorySize; }
  io_connect_t Connection() const { return m_Connect; }

  // ---- Transport ----
  int32_t DoAccessDirect(uint32_t readCount, int32_t* resultWords, uint32_t writeCount,
                         int32_t* paramWords, uint8_t* data, uint8_t group, uint8_t code);
  // First half of a split command: takes the lock and keeps it, whatever the result.
  int32_t WriteCommandParamDirect(io_connect_t connect, uint32_t writeCount, int32_t* paramWords,
                                  uint8_t group, uint8_t code);
  // Second half: the execute alone; does not touch the lock.
  int32_t ExecuteCommandDirect(io_connect_t connect, uint32_t writeCount, int32_t* paramWords,
                               uint8_t group, uint8_t code);
  // Last step: the status loop, then the lock is released.
  int32_t EndCheckDirect();
  // Clears the busy flag and frees the lock without any plug-in call (any thread).
  int32_t tokenOFF();
  int32_t SetBulbReleaseModeWriteCommandParamDirect(int32_t mode);
  int32_t SetBulbReleaseModeExecuteCommandDirect(int32_t mode);
  int32_t SetRapidReleaseModeWriteCommandParamDirect(int32_t mode);
  int32_t SetRapidReleaseModeExecuteCommandDirect(int32_t mode);
  int32_t DoReleaseWriteCommandParamDirect(int32_t mode);
  int32_t DoReleaseExecuteCommandDirect(int32_t mode);

  // ---- Memory transfer ----
  // Reads length bytes at address in chunks of the driver memory size. *accessing (owned by
  // the caller, read from other threads) is 1 while a camera call runs. Errors: the first
  // failing result; kIOReturnBadArgument for a negative length or a range past the address
  // space; kIOReturnNoResources when the driver has no transfer memory. Bytes read before a
  // failure stay in data.
  int32_t ReadCameraMem(uint8_t* data, int32_t address, int32_t length, int32_t* ignored,
                        std::atomic<int8_t>* accessing);
  int32_t WriteCameraMem(uint8_t* data, int32_t address, int32_t length);
  int32_t StartDSPTask(int32_t mode);

  // ---- Group 0: connection and status ----
  int32_t SetCameraConnection(uint8_t on);
  int32_t GetCameraStatus(SCameraStatus* status);
  int32_t GetCameraModel(SCameraModel* model);
  int32_t GetCameraInformation(SCameraInfo* info);
  int32_t GetFirmVersionDSP(int32_t* version);
  int32_t GetFirmVersionCPU(int32_t* version);
  int32_t GetInternalInformation617(SInternalInfo617* info);
  int32_t GetInternalInformation638(SInternalInfo638* info);

  // ---- Group 2: image buffer ----
  int32_t GetImageBufferState(int32_t* state);
  int32_t RequestImageFileInfo(SRequestImageFileParam* param);
  int32_t GetRAWImageInfo(int32_t value, int32_t* first, int32_t* second);
  int32_t ClearImageBuffer(int32_t index);
  int32_t GetMWBAreaInfo(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
  int32_t MWBExecute(int32_t bufferNumber, int32_t spot, int32_t xGrid, int32_t yGrid,
                     int32_t* status);

  // ---- Group 4: image file ----
  int32_t GetImageFileInfo(SImageFileInfo* info);
  int32_t SetProcessResult(int32_t result);

  // ---- Group 16: actions ----
  int32_t GetButteryStatus(SButteryInfo* info);
  int32_t CheckButteryStatus(int32_t value, SButteryInfo* info);
  int32_t SetMeasuringRequest(int32_t request);
  int32_t DoRelease(int32_t mode);
  int32_t DoAELockButton();
  int32_t DoGreenButton();
  int32_t CancelAELock();
  int32_t SetMeasuringState(int32_t state);
  int32_t GetMeasuringState(int32_t* state);
  int32_t SetRapidReleaseMode(int32_t mode);
  int32_t SetBulbReleaseMode(int32_t mode);
  int32_t DoDustRemove();
  int32_t DoSelfTimerLight(int32_t state);

  // ---- Groups 20, 22, 26 ----
  int32_t GetAFInformation(int32_t* first, int32_t* second);
  int32_t GetAEInformation(SAEInfo* info);
  int32_t GetLensInformation(SLensInfo* info);
  int32_t GetFlashInformation(SFlashInfo* info);

  // ---- Group 24: capture settings ----
  int32_t GetModeSettingInformation617(SModeSettingInfo617* info);
  int32_t GetModeSettingInformation638(SModeSettingInfo638* info);
  int32_t SetExposureMode(int32_t first, int32_t mode);
  int32_t SetFlashMode(int32_t mode);
  int32_t SetAFArea(int32_t area);
  int32_t SetReleaseMode(int32_t mode);
  int32_t SetSelfMode(int32_t mode);
  int32_t SetRemoteControlMode(int32_t mode);
  int32_t SetBracketMode(int32_t mode, int32_t numerator, int32_t denominator, int32_t count);
  int32_t SetMultiExposureMode(int32_t mode);
  int32_t SetMultiExposureCount(int32_t count);
  int32_t SetExposureBracketComp(int32_t first, int32_t second);
  int32_t SetWhiteBalanceMode(int32_t mode);
  int32_t SetWhiteBalanceSlightValue(int32_t target, int32_t GM, int32_t BA);
  int32_t SetImageFormat(int32_t first, int32_t format);
  int32_t SetImageQuality(int32_t first, int32_t quality);
  int32_t SetImageSize(int32_t first, int32_t size);
  int32_t SetISOValue(int32_t iso, int32_t lowerLimit, int32_t upperLimit);
  int32_t SetShutterSpeed(int32_t numerator, int32_t denominator);
  int32_t SetApertureValue(int32_t numerator, int32_t denominator, int32_t option);
  int32_t SetExposureCompensation(int32_t numerator, int32_t denominator);
  int32_t SetflushLightQuantity(int32_t numerator, int32_t denominator);
  int32_t SetFinishMode(int32_t mode);
  int32_t SetDriveMode(int32_t mode);
  int32_t SetExtendBlacketMode(int32_t mode);
  int32_t SetExtendBlacketWidth(int32_t mode, int32_t width);
  int32_t SetRawType(int32_t first, int32_t type);
  int32_t SetSaturation(int32_t target, int32_t value);
  int32_t SetSharpness(int32_t target, int32_t value);
  int32_t SetContrast(int32_t target, int32_t value);
  int32_t SetColorTemp(int32_t mode, int32_t temperature);
  int32_t SetHueAndTuneColors(int32_t target, int32_t value);
  int32_t SetAdvancedSharpness(int32_t target, int32_t value);
  int32_t SetDynamicRangeExpansion(int32_t value);
  int32_t SetDRange(int32_t value);
  int32_t SetUserModeSetting617(int32_t* words);  // 29 words, word 0 is 1
  int32_t SetUserModeSetting638(int32_t* words);  // 31 words, word 0 is 1
  int32_t GetUserModeSetting617(int32_t* settings);  // 28 words
  int32_t GetUserModeSetting638(int32_t* settings);  // 30 words

  // ---- Group 32: menu data ----
  int32_t SetUserDataDistributionFlag(int32_t flag);
  int32_t SetAllMenuData(SAllMenuData* data);
  int32_t GetAllMenuData(SAllMenuData* data);
  int32_t SetDateTime(SDateTime* dateTime);
  int32_t GetDateTime(SDateTime* dateTime);
  int32_t ResetMenuData(int32_t first, int32_t second);
  int32_t SetMenuData(int32_t item, int32_t value);
  int32_t GetMenuData(int32_t item, int32_t* value);
  int32_t SetUSBID(int32_t number);
  int32_t GetUSBID(int32_t* number);
  int32_t GetLanguageFlag(int32_t item, int32_t* value);
  int32_t ResetCustomFunction(int32_t number);
  int32_t SetCustomFunctionData617(SCustomFunctionData617* data);
  int32_t SetCustomFunctionData638(SCustomFunctionData638* data);
  int32_t GetCustomFunctionData617(int32_t* words);  // 40 words
  int32_t GetCustomFunctionData638(int32_t* words);  // 44 words
  int32_t SetFileName(char c1, char c2, char c3, char c4);
  int32_t GetFileName(char* c1, char* c2, char* c3, char* c4);

  // Camera set-up items, one word each.
  int32_t SetDateTimeFlag(int32_t value);
  int32_t GetDateTimeFlag(int32_t* value);
  int32_t SetLanguageFlag(int32_t value);
  int32_t GetLanguageFlag(int32_t* value);
  int32_t SetDateStyle(int32_t value);
  int32_t GetDateStyle(int32_t* value);
  int32_t SetTimeStyle(int32_t value);
  int32_t GetTimeStyle(int32_t* value);
  int32_t SetWorldTimeState(int32_t value);
  int32_t GetWorldTimeState(int32_t* value);
  int32_t SetHomeTown(int32_t value);
  int32_t GetHomeTown(int32_t* value);
  int32_t SetTargetLocation(int32_t value);
  int32_t GetTargetLocation(int32_t* value);
  int32_t SetSummerTimeStateForHomeTown(int32_t value);
  int32_t GetSummerTimeStateForHomeTown(int32_t* value);
  int32_t SetSummerTimeStateForTargetLocation(int32_t value);
  int32_t GetSummerTimeStateForTargetLocation(int32_t* value);
  int32_t SetLanguage(int32_t value);
  int32_t GetLanguage(int32_t* value);
  int32_t SetVideoOutput(int32_t value);
  int32_t GetVideoOutput(int32_t* value);
  int32_t SetLCDBrightness(int32_t value);
  int32_t GetLCDBrightness(int32_t* value);
  int32_t GetSaturation(int32_t* value);
  int32_t GetSharpness(int32_t* value);
  int32_t GetContrast(int32_t* value);
  int32_t SetQuickViewTime(int32_t value);
  int32_t GetQuickViewTime(int32_t* value);
  int32_t SetAutoPowerOffTime(int32_t value);
  int32_t GetAutoPowerOffTime(int32_t* value);
  int32_t SetElectronicSound(int32_t value);
  int32_t GetElectronicSound(int32_t* value);
  int32_t SetFileNumberReset(int32_t value);
  int32_t GetFileNumberReset(int32_t* value);
  int32_t SetSlideShowInterval(int32_t value);
  int32_t GetSlideShowInterval(int32_t* value);
  int32_t SetCustomFunctionNumber(int32_t value);
  int32_t GetCustomFunctionNumber(int32_t* value);

  // Custom-function items: the setter writes (first, value), the getter writes first and
  // reads the value.
  int32_t SetProgramLine(int32_t first, int32_t value);
  int32_t GetProgramLine(int32_t first, int32_t* value);
  int32_t SetExposureStep(int32_t first, int32_t value);
  int32_t GetExposureStep(int32_t first, int32_t* value);
  int32_t SetNoiseReductionState(int32_t first, int32_t value);
  int32_t GetNoiseReductionState(int32_t first, int32_t* value);
  int32_t SetISOAutoCorrectionState(int32_t first, int32_t value);
  int32_t GetISOAutoCorrectionState(int32_t first, int32_t* value);
  int32_t SetSizeOfS(int32_t first, int32_t value);
  int32_t GetSizeOfS(int32_t first, int32_t* value);
  int32_t SetHyperProgramState(int32_t first, int32_t value);
  int32_t GetHyperProgramState(int32_t first, int32_t* value);
  int32_t SetIFButtonAtManual(int32_t first, int32_t value);
  int32_t GetIFButtonAtManual(int32_t first, int32_t* value);
  int32_t SetDistanceExposureRelationState(int32_t first, int32_t value);
  int32_t GetDistanceExposureRelationState(int32_t first, int32_t* value);
  int32_t SetAFStateAtHalfPosition(int32_t first, int32_t value);
  int32_t GetAFStateAtHalfPosition(int32_t first, int32_t* value);
  int32_t SetAutoBracketComp(int32_t first, int32_t value);
  int32_t GetAutoBracketComp(int32_t first, int32_t* value);
  int32_t SetReleaseStateWithoutCF(int32_t first, int32_t value);
  int32_t GetReleaseStateWithoutCF(int32_t first, int32_t* value);
  int32_t SetReleaseStateAtApertureM(int32_t first, int32_t value);
  int32_t GetReleaseStateAtApertureM(int32_t first, int32_t* value);
  int32_t SetReleaseStateAtChargingFlash(int32_t first, int32_t value);
  int32_t GetReleaseStateAtChargingFlash(int32_t first, int32_t* value);
  int32_t SetInternalFlashModeOnWireless(int32_t first, int32_t value);
  int32_t GetInternalFlashModeOnWireless(int32_t first, int32_t* value);
  int32_t SetFlashModeByOKButton(int32_t first, int32_t value);
  int32_t GetFlashModeByOKButton(int32_t first, int32_t* value);
  int32_t SetMeasuringTimerTime(int32_t first, int32_t value);
  int32_t GetMeasuringTimerTime(int32_t first, int32_t* value);
  int32_t SetSelfTimerTime(int32_t first, int32_t value);
  int32_t GetSelfTimerTime(int32_t first, int32_t* value);
  int32_t SetRemoteReleaseTime(int32_t first, int32_t value);
  int32_t GetRemoteReleaseTime(int32_t first, int32_t* value);
  int32_t SetSuperimposeState(int32_t first, int32_t value);
  int32_t GetSuperimposeState(int32_t first, int32_t* value);
  int32_t SetLCDStateOnVideoOutput(int32_t first, int32_t value);
  int32_t GetLCDStateOnVideoOutput(int32_t first, int32_t* value);
  int32_t SetColorSpace(int32_t first, int32_t value);
  int32_t GetColorSpace(int32_t first, int32_t* value);
  int32_t SetISORange(int32_t first, int32_t value);
  int32_t GetISORange(int32_t first, int32_t* value);

 private:
  // One command: writes `writeCount` words, reads `readCount` result words into `out`
  // (stored only on success).
  int32_t Command(uint8_t group, uint8_t code, uint32_t writeCount, const int32_t* params,
                  uint32_t readCount, int32_t* out);
  int32_t Write(uint8_t group, uint8_t code, std::initializer_list<int32_t> words);
  int32_t ReadWords(uint8_t group, uint8_t code, int32_t* out, uint32_t readCount,
                    std::initializer_list<int32_t> words = {});
  template <typename Record>
  int32_t ReadRecord(uint8_t group, uint8_t code, Record* record);
  template <typename Record>
  int32_t WriteRecord(uint8_t group, uint8_t code, const Record* record);
  int32_t BodyNumberItem() const;

  bool m_AllowRemoval;
  io_service_t m_ServiceObject;
  io_connect_t m_Connect;
  CBusyFlag m_Busy;  // set only by the lock holder; tokenOFF clears it from anywhere
  CAccessSemaphore m_Mutex;
  uint32_t m_DriverMemorySize;
  SCameraModel m_CameraModel;
};
