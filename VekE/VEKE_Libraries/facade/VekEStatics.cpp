// The facade's static state, all in one translation unit so that the holders are built in
// this order and destroyed in the reverse order at exit: the software name, the profile
// buffers and files, the BV2 developer, two unused holders, the white-balance calculator, the
// 3D colour-mapping registry, the gain-map binding, the preview cache, the two transforms.
// Plain flags and numbers are constant-initialised and need no order.
#include "VekE.h"

#include "VekE3DCMManager.h"
#include "VekEBSPreview.h"
#include "VekEKORVU.h"
#include "VekEWBTargetCalc.h"
#include "VekZBV2.h"
#include "VekZcmsTransform.h"

VekEInvokeFunctions VekE::ms_invokeFunctions;
VekEImageInfo* VekE::m_pImageInfo = nullptr;
VekZTiffExif* VekE::m_pTiffExif = nullptr;
VekYPathSpecA* VekE::m_pICCProfilePathA[3] = {nullptr, nullptr, nullptr};
bool VekE::m_bValidICCProfilePathA = false;
bool VekE::m_bKORVULoadError = false;
VekEImageTypeDefine::_ICC_OUTPUT_METHOD VekE::m_iccOutputMethod = VekEImageTypeDefine::ICC_EXIF;
int32_t VekE::m_FileAccessMethod = 3;
bool VekE::m_bDebugMode = false;
bool VekE::m_bEnableORFHandling = true;
bool VekE::m_bEnableVRWHandling = true;
bool VekE::m_bEnableNEFHandling = true;
bool VekE::m_bEnableMRWHandling = true;
bool VekE::m_bEnableRAFHandling = false;
bool VekE::m_bEnableCRWHandling = true;
bool VekE::m_bEnableCRTHandling = true;
bool VekE::m_bEnableMEFHandling = true;
bool VekE::m_bEnableERFHandling = true;
bool VekE::m_bEnableDCRHandling = true;
bool VekE::m_bEnablePanaRAWHandling = true;
bool VekE::m_bEnableCR2Handling = true;
bool VekE::m_bEnableDNGHandling = true;
bool VekE::m_bEnableKDCHandling = true;
bool VekE::m_bEnableSR2Handling = true;
bool VekE::m_bEnableARWHandling = true;
bool VekE::m_bEnablePH1TIFHandling = true;
bool VekE::m_bEnableX3FHandling = false;
bool VekE::m_bEnableMOSHandling = false;
bool VekE::m_bEnableBRENVOSSRAWHandling = false;
bool VekE::m_bEnableTIFFDevelop = false;
bool VekE::m_bEnableJPEGDevelop = false;
int32_t VekE::m_CPULoad = 100;
int32_t VekE::m_MaxOccupyTime = 50000;
VekZThreadBase::_THREAD_PRIORITY VekE::m_ThreadPriority = 0;
bool VekE::m_bBSPreviewEnableGlobalCache = false;

// Built in this order (dynamic initialisation follows the order of definition).
VekZString VekE::m_SoftwareName("Harmsel BRENVOSS(R) Image Processor Version 1.60");
VekZBuffer<unsigned char> VekE::m_ICCProfileImage[3];
VekE::ICCProfileFSSpec VekE::m_ICCProfileFSSpecs[3];
VekZObjContainer<VekZBV2> VekE::m_spDeveloperBV2;
VekZObjContainer<VekZObjContents> VekE::m_spReserved0;
VekZObjContainer<VekZObjContents> VekE::m_spReserved1;
VekZObjContainer<VekEWBTargetCalc> VekE::m_spWBTargetCalc;
VekZObjContainer<VekE3DCMManager> VekE::m_sp3DCMMan;
VekZObjContainer<VekEKORVU> VekE::m_spKORVU;
VekZCacheMan<VekZBSPreviewBaseCache> VekE::m_BSPreviewGlobalCacheMan;
namespace {
// The preview cache's maximum is set under its own lock right after it is built.
const int16_t g_facadePreviewCacheMaxSet = VekE::m_BSPreviewGlobalCacheMan.SetCacheMax(0x7fffffff);
}  // namespace
VekZObjContainer<VekZcmsTransform> VekE::m_spTransformSRGB;
VekZObjContainer<VekZcmsTransform> VekE::m_spTransformAdobeRGB;
