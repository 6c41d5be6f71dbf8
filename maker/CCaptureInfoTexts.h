// The localised value texts of the capture information: 148 process-wide texts, each the
// application's text of one key, loaded once by CCaptureInfoUtil::ReadLocalizeString and
// read afterwards without a lock. The builders copy them into item values.
//
// CAPTURE_INFO_TEXTS(X) lists them as X(global, key) in their loading order.
#pragma once

#include "PowerPlant.h"

#define CAPTURE_INFO_TEXTS(X)                                                                     \
  X(tebureON, "ID_EXIF_MULTI_ON") X(tebureOFF, "ID_EXIF_MULTI_OFF")                               \
  X(tebureActive, "ID_EXIF_MULTI_Active") X(tebureInActive, "ID_EXIF_MULTI_InActive")             \
  X(DRangeON, "ID_EXIF_MULTI_ON") X(DRangeOFF, "ID_EXIF_MULTI_OFF")                               \
  X(multON, "ID_EXIF_MULTI_ON") X(multOFF, "ID_EXIF_MULTI_OFF")                                   \
  X(sa01, "ID_EXIF_TM_GREEN") X(sa02, "ID_EXIF_TM_P") X(sa03, "ID_EXIF_TM_TV")                    \
  X(sa04, "ID_EXIF_TM_AV") X(sa05, "ID_EXIF_TM_M") X(sa06, "ID_EXIF_TM_B")                        \
  X(pictr10, "ID_EXIF_TM_PIC_NORMAL") X(pictr11, "ID_EXIF_TM_PIC_HUMAN")                          \
  X(pictr12, "ID_EXIF_TM_PIC_LANDSCAPE") X(pictr13, "ID_EXIF_TM_PIC_MACRO")                       \
  X(pictr14, "ID_EXIF_TM_PIC_SPORTS") X(pictr15, "ID_EXIF_TM_PIC_NIGHTHUMAN")                     \
  X(pictr16, "ID_EXIF_TM_PIC_STROBE_OFF")                                                         \
  X(pictr17, "ID_EXIF_TM_APIC_NORMAL") X(pictr18, "ID_EXIF_TM_APIC_HUMAN")                        \
  X(pictr19, "ID_EXIF_TM_APIC_LANDSCAPE") X(pictr20, "ID_EXIF_TM_APIC_MACRO")                     \
  X(pictr21, "ID_EXIF_TM_APIC_SPORTS") X(pictr22, "ID_EXIF_TM_APIC_NightSeen")                    \
  X(pictr23, "ID_EXIF_TM_APIC_SnowSeen") X(pictr24, "ID_EXIF_TM_APIC_TextSeen")                   \
  X(pictr25, "ID_EXIF_TM_APIC_EveningSeen") X(pictr26, "ID_EXIF_TM_APIC_KidsSeen")                \
  X(pictr27, "ID_EXIF_TM_APIC_PetSeen") X(pictr28, "ID_EXIF_TM_APIC_CandleSeen")                  \
  X(pictr29, "ID_EXIF_TM_APIC_MusiamSeen")                                                        \
  X(pictr36, "ID_EXIF_TM_APIC_ProgHyp") X(pictr37, "ID_EXIF_TM_APIC_ShutterYusenHyp")             \
  X(pictr38, "ID_EXIF_TM_APIC_SiboriYusenHyp")                                                    \
  X(pictr30, "ID_EXIF_TM_APIC_KosokuYusenProg") X(pictr31, "ID_EXIF_TM_APIC_SindoYusenProg")      \
  X(pictr32, "ID_EXIF_TM_APIC_MTFYusenProg") X(pictr33, "ID_EXIF_TM_APIC_KosokuYusenProgHyp")     \
  X(pictr34, "ID_EXIF_TM_APIC_SindoYusenProgHyp") X(pictr35, "ID_EXIF_TM_APIC_MTFYusenProgHyp")   \
  X(pictr39, "ID_EXIF_TM_APIC_ShutterAndSiboriYusenHyp") X(pictr40, "ID_EXIF_TM_APIC_KandoYusenHyp") \
  X(pictr41, "ID_EXIF_TM_APIC_StrobSyncSpeed") X(pictr42, "ID_EXIF_TM_APIC_DishSeen")             \
  X(sa07, "ID_EXIF_LIGHT_AUTO")                                                                   \
  X(soku01, "ID_EXIF_MM_AVERAGE") X(soku02, "ID_EXIF_MM_CENTER") X(soku03, "ID_EXIF_MM_SPOT")     \
  X(soku04, "ID_EXIF_MM_MULTISPOT") X(soku05, "ID_EXIF_MM_PATTERN") X(soku06, "ID_EXIF_MM_PARTIAL") \
  X(wb01, "ID_EXIF_LIGHT_SUN") X(wb02, "ID_EXIF_LIGHT_SHADY") X(wb03, "ID_EXIF_LIGHT_FLUORESCENT") \
  X(wb04, "ID_EXIF_LIGHT_TUNGSTEN") X(wb05, "ID_EXIF_LIGHT_MANUAL") X(wb06, "ID_EXIF_LIGHT_DAYLIGHT") \
  X(wb07, "ID_EXIF_LIGHT_DAYTIMEWHITE") X(wb08, "ID_EXIF_LIGHT_WHITE") X(wb09, "ID_EXIF_LIGHT_FLASH") \
  X(wb10, "ID_EXIF_LIGHT_CLOUDY") X(wbGP, "ID_EXIF_LIGHT_GRAYPOINT") X(wb16, "ID_EXIF_AF_AUTO")   \
  X(wb17, "ID_INFO_LIGHT_COLOR")                                                                  \
  X(wb11, "ID_EXIF_IQ_ECONOMY") X(wb12, "ID_EXIF_IQ_FINE") X(wb13, "ID_EXIF_IQ_SFINE")            \
  X(wb14, "ID_EXIF_IQ_TIFF") X(wb15, "ID_EXIF_IQ_RAW") X(wb18, "ID_EXIF_IQ_PREMIRM")              \
  X(af07, "ID_EXIF_AFAREA_AUTO") X(af01, "ID_EXIF_AF_MACRO") X(af02, "ID_EXIF_AF_INFINITY")       \
  X(af03, "ID_EXIF_AF_MF") X(af04, "ID_EXIF_AF_SUPERMACRO") X(af05, "ID_EXIF_AF_SINGLE")          \
  X(af06, "ID_EXIF_AF_CONTINUANCE") X(af08, "ID_EXIF_AFAREA_SPOT") X(af09, "ID_EXIF_AFAREA_SELECT") \
  X(af10, "ID_EXIF_CS_sRGB") X(af11, "ID_EXIF_CS_adobeRGB")                                       \
  X(Natyulal, "ID_INFO_FINISH_NATURAL") X(azayaka, "ID_INFO_FINISH_VIVID")                        \
  X(Person, "ID_INFO_FINISH_PERSON") X(Scenery, "ID_INFO_FINISH_SCENERY")                         \
  X(Miyabi, "ID_INFO_FINISH_Miyabi") X(MonoTone, "ID_INFO_FINISH_MonoTone")                       \
  X(dis01, "ID_EXIF_MSTRONG") X(dis02, "ID_EXIF_STRONG") X(dis03, "ID_EXIF_LSTRONG")              \
  X(dis04, "ID_EXIF_NORMAL") X(dis05, "ID_EXIF_LWEAK") X(dis06, "ID_EXIF_WEAK")                   \
  X(dis07, "ID_EXIF_MWEAK") X(dis08, "ID_EXIF_SWEAK") X(dis09, "ID_EXIF_MWEAKM")                  \
  X(dis10, "ID_EXIF_MSTRONGP") X(dis11, "ID_EXIF_MWEAKM2") X(dis12, "ID_EXIF_MSTRONGP2")          \
  X(dis13, "ID_EXIF_MWEAKM3") X(dis14, "ID_EXIF_MSTRONGP3")                                       \
  X(af12, "ID_EXIF_DM_SINGLE") X(af13, "ID_EXIF_DM_CONTINUOUS") X(af14, "ID_EXIF_DM_SELF")        \
  X(drm01, "ID_EXIF_DM_REMOTE")                                                                   \
  X(srbm01, "ID_EXIF_STROBE_AUTO") X(srbm02, "ID_EXIF_STROBE_OFF") X(srbm03, "ID_EXIF_STROBE_ON") \
  X(srbm04, "ID_EXIF_STROBE_AUTO_RED") X(srbm05, "ID_EXIF_STROBE_ON_RED")                         \
  X(srbm06, "ID_EXIF_STROBE_MASTER") X(srbm07, "ID_EXIF_STROBE_CONTROL") X(srbm08, "ID_EXIF_STROBE_FP") \
  X(srbm13, "ID_EXIF_STROBE_SLOWSYNC") X(srbm14, "ID_EXIF_STROBE_SLOWSYNC_RED")                   \
  X(srbm15, "ID_EXIF_STROBE_STROBE_POSTACTSYNC")                                                  \
  X(srbm09, "ID_EXIF_EXP_AUTO") X(srbm10, "ID_EXIF_EXP_MANUAL") X(srbm11, "ID_EXIF_EXP_AUTO_PLAKET") \
  X(srbm12, "ID_EXIF_EXP_RESERVE")                                                                \
  X(s_ColorTempratureA_BLocName, "ID_WB_AB") X(s_ColorTempratureM_GLocName, "ID_WB_MG")           \
  X(s_SaturationLocName, "IIP_Saturation") X(s_SharpnessLocName, "IIP_Sharpness")                 \
  X(s_ContrastLocName, "IIP_Contrast")                                                            \
  X(s_WB_Cap_Ameber, "WB_Cap_Ameber") X(s_WB_Cap_Bulue, "WB_Cap_Bulue")                           \
  X(s_WB_Cap_Magenta, "WB_Cap_Magenta") X(s_WB_Cap_Green, "WB_Cap_Green")                         \
  X(filter01, "ID_EXIF_FILTER_NONE") X(filter02, "ID_EXIF_FILTER_GREEN")                          \
  X(filter03, "ID_EXIF_FILTER_YELLOW") X(filter04, "ID_EXIF_FILTER_ORANGE")                       \
  X(filter05, "ID_EXIF_FILTER_RED") X(filter06, "ID_EXIF_FILTER_MAZENDA")                         \
  X(filter07, "ID_EXIF_FILTER_BLUE") X(filter08, "ID_EXIF_FILTER_CYANOGEN")                       \
  X(filter09, "ID_EXIF_FILTER_IR") X(filter10, "ID_EXIF_FILTER_CAPTURESETTING")                   \
  X(str_Weak, "ID_EXIF_NOISERD_WEAK") X(str_Strong, "ID_EXIF_NOISERD_STRONG")                     \
  X(DM_Cont_HI, "ID_EXIF_DM_CONTINUOUS_HI") X(DM_Cont_LO, "ID_EXIF_DM_CONTINUOUS_LO")             \
  X(DM_Cont_HISPEED, "ID_EXIF_DM_CONTINUOUS_HISPEED") X(DM_Cont_REMOTE, "ID_EXIF_DM_CONTINUOUS_REMOTE")

// Only declares, so several source files can include this header without defining a text twice;
// the storage comes from the DEFINE expansion in CCaptureInfoTexts.cpp. The key is unused here and
// matters only to the loading expansion. A builder that shows one of these texts must call
// ReadLocalizeString first, as the image-based CreateCaptureInfo and CreateCaptureInfo2 do. The
// placeholder builder and CreateCaptureInfoTfTagInfo work with fixed texts and numbers alone, so
// they do without the load.
#define CAPTURE_INFO_TEXT_DECLARE(name, key) extern LStr255 name;
// The row X(sa06, "ID_EXIF_TM_B") turns into "extern LStr255 sa06;". The names land in the global
// namespace, so a new row must not reuse a name that an including file already has at that scope,
// and a local variable of the same name hides the text. The builders' static tables store the
// addresses of these globals, not copies, so a table may be set up before the texts are loaded and
// still gives the loaded text when it is read.
CAPTURE_INFO_TEXTS(CAPTURE_INFO_TEXT_DECLARE)
#undef CAPTURE_INFO_TEXT_DECLARE

// Set once the texts are loaded.
extern bool s_DoneLocalizeStringRead;
// The tick count at which the current file read began (CALLBACK_READ_PROGRESS).
extern uint32_t s_CurTick;
