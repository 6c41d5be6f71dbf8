// The camera's status and setting records: plain sequences of signed 32-bit words in the
// order the camera sends them. A record travels as its first word and its word count; the
// word counts below are the read and write counts of the commands that carry them.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the polled status blocks of both models and is also read alone by GetCameraStatus, so a
// change here affects three commands.
struct SCameraStatus {
  int32_t usbStatus;
  int32_t debugInfo;
  int32_t dspState;
  int32_t cpuState;
  int32_t dspSubState;
};

// Capture settings of a Z41R (suffix 617).
struct SModeSettingInfo617 {
  // Word 0. A field's byte offset is its word index times 4, so a field inserted anywhere shifts
  // all the words after it.
  int32_t userMode;
  int32_t stroboMode;
  // Values of two words take neighbouring fields, Nume first and Deno next; the pairs below keep
  // that order.
  int32_t flushLightQuantityRevisionValueNume;
  int32_t flushLightQuantityRevisionValueDeno;
  int32_t settingShutterSpeedNume;
  int32_t settingShutterSpeedDeno;
  int32_t settingApertureValueNume;
  int32_t settingApertureValueDeno;
  int32_t exposureCompNume;
  int32_t exposureCompDeno;
  int32_t exposureBracketMode;
  int32_t expBracketCompNume;
  int32_t expBracketCompDeno;
  int32_t exposureBracketCount;
  int32_t driveMode;
  int32_t expansionBracketMode;
  int32_t expansionBracketRevisionWidth;
  int32_t isoValue;
  int32_t automaticSensitivityRevisionBottomLimit;
  int32_t automaticSensitivityRevisionUpperLimit;
  int32_t whiteBalanceMode;
  int32_t whiteBalanceFineAdjustmentValue_GM;
  int32_t whiteBalanceFineAdjustmentValue_BA;
  int32_t imageFormat;
  int32_t imageSize;
  int32_t jpegPicture;
  int32_t rawFileType;
  int32_t imageFinish;
  int32_t saturation;
  int32_t sharpness;
  int32_t contrust;
  int32_t colorSpace;
  int32_t exposureStep;
  int32_t ISOStep;
  int32_t drawplateUsing;
  // Word 35 here, and word 42 of the polled block, where seven words come before the settings.
  int32_t usb_ID;  // the body number; 0: none yet
  int32_t detailsExposureMode;
  int32_t programMode;
  int32_t PhotometryMode;
  int32_t afMode;
  int32_t afAreaMode;
  int32_t afSettingArea;
  int32_t decisionPhotometryMode;
  int32_t decisionStroboMode;
  int32_t decisionDriveMode;
  // Holds word 45 so that slantSensor and the fields after it keep their positions.
  int32_t reserved1;
  int32_t slantSensor;
  int32_t againstVibrationControl;
  int32_t currentBracketCount;
  int32_t curExposureMode;
  int32_t cutomFunctionEnabled;
  int32_t fineAdjustmentOnAWB;
  int32_t colorTempStep;
  int32_t colorTemp;
};

// Capture settings of a Z63R (suffix 638): the words of the Z41R, word 45 renamed, and five
// more.
struct SModeSettingInfo638 {
  // Words 0 to 53 have the same index as in the Z41R record; a field added to one record alone
  // ends that match.
  int32_t userMode;
  int32_t stroboMode;
  int32_t flushLightQuantityRevisionValueNume;
  int32_t flushLightQuantityRevisionValueDeno;
  int32_t settingShutterSpeedNume;
  int32_t settingShutterSpeedDeno;
  int32_t settingApertureValueNume;
  int32_t settingApertureValueDeno;
  int32_t exposureCompNume;
  int32_t exposureCompDeno;
  int32_t exposureBracketMode;
  int32_t expBracketCompNume;
  int32_t expBracketCompDeno;
  int32_t exposureBracketCount;
  int32_t driveMode;
  int32_t expansionBracketMode;
  int32_t expansionBracketRevisionWidth;
  int32_t isoValue;
  int32_t automaticSensitivityRevisionBottomLimit;
  int32_t automaticSensitivityRevisionUpperLimit;
  int32_t whiteBalanceMode;
  int32_t whiteBalanceFineAdjustmentValue_GM;
  int32_t whiteBalanceFineAdjustmentValue_BA;
  int32_t imageFormat;
  int32_t imageSize;
  int32_t jpegPicture;
  int32_t rawFileType;
  int32_t imageFinish;
  int32_t saturation;
  int32_t sharpness;
  int32_t contrust;
  int32_t colorSpace;
  int32_t exposureStep;
  int32_t ISOStep;
  int32_t drawplateUsing;
  int32_t usb_ID;
  int32_t detailsExposureMode;
  int32_t programMode;
  int32_t PhotometryMode;
  int32_t afMode;
  int32_t afAreaMode;
  int32_t afSettingArea;
  int32_t decisionPhotometryMode;
  int32_t decisionStroboMode;
  int32_t decisionDriveMode;
  // Word 45, the place that reserved1 has in the Z41R record.
  int32_t otherExposureSetUpInformation;
  int32_t slantSensor;
  int32_t againstVibrationControl;
  int32_t currentBracketCount;
  int32_t curExposureMode;
  int32_t cutomFunctionEnabled;
  int32_t fineAdjustmentOnAWB;
  int32_t colorTempStep;
  int32_t colorTemp;
  // Words 54 to 58 start here. They bring the record to 59 words and move everything behind it in
  // the polled block by five.
  int32_t hue;
  int32_t Adobansdosharpnes;
  int32_t noiseReduction;
  int32_t dynamicRangeExpansion;
  int32_t ISOUpperLimit;
};

// The metering result.
struct SAEInfo {
  // These 22 words are read alone by GetAEInformation, and also travel inside the polled block,
  // from word 61 on a Z41R and word 66 on a Z63R.
  int32_t calcShutterSpeedNume;
  int32_t calcShutterSpeedDeno;
  int32_t calcApertureNume;
  int32_t calcApertureDeno;
  int32_t exposureCompNume;
  int32_t exposureCompDeno;
  int32_t exposureBracketCompNume;
  int32_t exposureBracketCompDeno;
  int32_t calcShutterLimitHighNume;
  int32_t calcShutterLimitHighDeno;
  int32_t calcISOValue;
  int32_t calcProgramMode;
  int32_t calcOtherExposureInfo;
  int32_t eePulsCount;
  int32_t nominalOpenApertureValueNume;
  int32_t nominalOpenApertureValueDeno;
  int32_t nominalMinimumApertureValueNume;
  int32_t nominalMinimumApertureValueDeno;
  int32_t measuringMode;
  // Word 19; without it the two manualMeter words would be read one place too early.
  int32_t reserved1;
  int32_t manualMeterNume;
  int32_t manualMeterDeno;
};

// Two words used in three ways: inside the polled blocks, as the answer of GetButteryStatus, and
// as the answer of CheckButteryStatus, which sends a value first.
struct SButteryInfo {
  int32_t status;
  int32_t adValue;  // the battery's converter reading
};

// The low four bits of kind and the low eight bits of lensNumber select the lens name.
struct SLensInfo {
  // With kind 19 and lensNumber 508, for example, the name is chosen by 3 (19 & 15) and 252 (508 &
  // 255).
  int32_t kind;
  int32_t adopter;
  int32_t remoteControl;
  int32_t lensNumber;
  int32_t foculLength;
  int32_t distanceInfoNume;
  int32_t distanceInfoDeno;
  int32_t minimumDistance;
};

// The last three words of both polled blocks, also read alone by GetFlashInformation.
struct SFlashInfo {
  int32_t status;
  int32_t internalFlashQMV7Mode;
  int32_t externalFlashMode;
};

// The polled status block of a Z41R.
struct SInternalInfo617 {
  // Nested records add no padding, since every member is a 32-bit word, so the block can be filled
  // as one run of 98 words.
  SCameraStatus cameraStatus;
  int32_t imageBufferFlags;  // bit n: buffer slot n holds an image
  int32_t effectiveImageFuffer;
  SModeSettingInfo617 modeSettingInfo;
  // Word 61: 5 status words, 2 buffer words and 54 settings words come first.
  SAEInfo aeInfo;
  int32_t afCalcSelArea;
  int32_t afFocusArea;
  SButteryInfo butteryInfo;
  SLensInfo lensInfo;
  SFlashInfo flashInfo;
};

// The polled status block of a Z63R.
struct SInternalInfo638 {
  // The first seven words match the Z41R block, so the status and buffer fields have the same
  // offsets in both.
  SCameraStatus cameraStatus;
  int32_t imageBufferFlags;
  int32_t effectiveImageFuffer;
  SModeSettingInfo638 modeSettingInfo;
  // Word 66, five later than on a Z41R because the settings record is longer; the fields below are
  // shifted by the same five.
  SAEInfo aeInfo;
  int32_t afCalcSelArea;
  int32_t afFocusArea;
  SButteryInfo butteryInfo;
  SLensInfo lensInfo;
  SFlashInfo flashInfo;
};

// GetCameraModel keeps a copy of this record, and the model tests compare modelNum alone.
struct SCameraModel {
  int32_t modelNum;  // 52530 Z41R, 52580 Z63R
  int32_t cameraType;
};

// Custom functions of a Z41R.
struct SCustomFunctionData617 {
  // Word 0 of 40; the setter and the getter both carry the whole record, so a single function
  // can't be sent on its own through them.
  int32_t activeMode;
  int32_t programIn;
  int32_t exposureStep;
  int32_t isoStep;
  int32_t isoWarrning;
  int32_t measuringTimerStartTime;
  int32_t AELofAFlock;
  int32_t mdExpRelation;
  int32_t orderOfAutoBracketComp;
  int32_t interlockingMovementAutoSetting;
  int32_t flashWhiteBalance;
  int32_t autoWhiteBalanceFine;
  int32_t AFButtonFunctioin;
  int32_t afEnableAtHalfPosition;
  int32_t superimposeIndication;
  int32_t remoconAF;
  int32_t noiseReduction;
  int32_t flashModeAtWireless;
  int32_t colorSpace;
  int32_t colorTempStep;
  int32_t electronicDialOfP;
  int32_t electronicDialOfSv;
  int32_t electronicDialOfTv;
  int32_t electronicDialOfAv;
  int32_t electronicDialOfM;
  int32_t oneTuchRAWPlus;
  int32_t lcdLight;
  int32_t flashModeByOKButton;
  int32_t preViewMode;
  int32_t PossibilCaptureNumberDisplay;
  int32_t zoomPreViewRatio;
  int32_t autoImageRotate;
  int32_t autoImageRotateExifSetting;
  int32_t reserved1;
  int32_t releaseOnApertureM;
  // Words 35 to 39. They carry no named setting, but they belong to the 40 words transferred and
  // must stay.
  int32_t reserved[5];
};

// Custom functions of a Z63R: the custom-function dialog gives each word its meaning.
struct SCustomFunctionData638 {
  // GetCustomFunctionData638 fills a plain word pointer, so the buffer given to it needs room for
  // all 44 words.
  int32_t words[44];
};

// Blocks carried whole.
struct SCameraInfo {
  // Forty-six words, filled by GetCameraInformation.
  int32_t words[46];
};
// SetAllMenuData and GetAllMenuData move the same 19 words, so a block that was read can be
// written back unchanged.
struct SAllMenuData {
  int32_t words[19];
};

// Six words in this order for both setting and reading the clock; no range is checked here or when
// the record is sent.
struct SDateTime {
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
};

// Asks for one image of the camera's buffer; the finder image is format 4, size 4.
struct SRequestImageFileParam {
  // RequestImageFileInfo sends these four words in declaration order.
  int32_t bufferIndex;
  int32_t requestFormat;
  int32_t requestSize;
  int32_t infoUpdate;
};

// transferState 3: a block of blockLength bytes is ready at blockAddress; 2: complete.
struct SImageFileInfo {
  // Occupies word 0, which puts transferState at word 1 of the answer.
  int32_t reserved;
  int32_t transferState;
  int32_t blockAddress;
  int32_t blockLength;
};

// Word counts of the records, and the word positions the camera fixes.
template <typename Record>
constexpr uint32_t kWordCount = sizeof(Record) / sizeof(int32_t);

// ReadRecord and WriteRecord take their transfer counts from kWordCount, so an added or removed
// field would change the command itself. These checks stop the build instead. SModeSettingInfo617,
// for example, has 216 bytes, and 216 / 4 gives 54.
static_assert(kWordCount<SCameraStatus> == 5);
static_assert(kWordCount<SModeSettingInfo617> == 54);
static_assert(kWordCount<SModeSettingInfo638> == 59);
static_assert(kWordCount<SAEInfo> == 22);
static_assert(kWordCount<SButteryInfo> == 2);
static_assert(kWordCount<SLensInfo> == 8);
static_assert(kWordCount<SFlashInfo> == 3);
// 5 + 1 + 1 + 54 + 22 + 1 + 1 + 2 + 8 + 3 words, in member order.
static_assert(kWordCount<SInternalInfo617> == 98);
// The same sum with 59 settings words in place of 54.
static_assert(kWordCount<SInternalInfo638> == 103);
static_assert(kWordCount<SCameraModel> == 2);
static_assert(kWordCount<SCustomFunctionData617> == 40);
static_assert(kWordCount<SCustomFunctionData638> == 44);
static_assert(kWordCount<SCameraInfo> == 46);
static_assert(kWordCount<SAllMenuData> == 19);
static_assert(kWordCount<SDateTime> == 6);
static_assert(kWordCount<SRequestImageFileParam> == 4);
static_assert(kWordCount<SImageFileInfo> == 4);

// A size check passes when two fields trade places or one is added as another goes; fixing
// positions catches that. The first factor is the word index, the second the bytes in a word.
static_assert(offsetof(SModeSettingInfo617, usb_ID) == 35 * 4);
static_assert(offsetof(SModeSettingInfo617, colorTemp) == 53 * 4);
static_assert(offsetof(SModeSettingInfo638, otherExposureSetUpInformation) == 45 * 4);
static_assert(offsetof(SModeSettingInfo638, hue) == 54 * 4);
static_assert(offsetof(SModeSettingInfo638, ISOUpperLimit) == 58 * 4);
static_assert(offsetof(SAEInfo, calcOtherExposureInfo) == 12 * 4);
static_assert(offsetof(SAEInfo, manualMeterDeno) == 21 * 4);
static_assert(offsetof(SCustomFunctionData617, releaseOnApertureM) == 34 * 4);
static_assert(offsetof(SInternalInfo617, imageBufferFlags) == 5 * 4);
static_assert(offsetof(SInternalInfo617, modeSettingInfo) == 7 * 4);
static_assert(offsetof(SInternalInfo617, aeInfo) == 61 * 4);
static_assert(offsetof(SInternalInfo617, afCalcSelArea) == 83 * 4);
static_assert(offsetof(SInternalInfo617, butteryInfo) == 85 * 4);
static_assert(offsetof(SInternalInfo617, lensInfo) == 87 * 4);
static_assert(offsetof(SInternalInfo617, flashInfo) == 95 * 4);
static_assert(offsetof(SInternalInfo638, modeSettingInfo) == 7 * 4);
// 7 + 59 = 66; the offsets below it follow by adding 22, 2, 2 and 8 words.
static_assert(offsetof(SInternalInfo638, aeInfo) == 66 * 4);
static_assert(offsetof(SInternalInfo638, afCalcSelArea) == 88 * 4);
static_assert(offsetof(SInternalInfo638, butteryInfo) == 90 * 4);
static_assert(offsetof(SInternalInfo638, lensInfo) == 92 * 4);
static_assert(offsetof(SInternalInfo638, flashInfo) == 100 * 4);
