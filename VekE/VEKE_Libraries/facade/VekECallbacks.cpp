// The facade's entry points through the host callbacks, and its small factories.
#include "VekE.h"
#include "VekEBSPreview.h"
#include "VekEImageInfo.h"
#include "VekZTiffExif.h"

// Passes buffer, bitmap and image-file requests on to the host functions held in one shared table,
// which SetInvokeFunctions replaces whole. A request whose slot is empty yields null, or 0 when
// writing. The factories below hand out duplicates of held objects, or null when nothing is held.
void VekE::SetInvokeFunctions(const VekEInvokeFunctions& functions) { ms_invokeFunctions = functions; }

// Only bytesPerPixel reaches the host; the other two arguments are ignored.
VekZTccb* VekE::CreateTccb(int32_t bytesPerPixel, const void*, int32_t) {
  return ms_invokeFunctions.createTccb ? ms_invokeFunctions.createTccb(bytesPerPixel) : nullptr;
}

VekFBSBitmap* VekE::CreateBSBitmap(VekZTccb* image) {
  return ms_invokeFunctions.createBSBitmap ? ms_invokeFunctions.createBSBitmap(image) : nullptr;
}

VekZTccb* VekE::ReadImageFile(const void* file, unsigned char optimiseMode) {
  return ms_invokeFunctions.readImageFile ? ms_invokeFunctions.readImageFile(file, optimiseMode) : nullptr;
}

int16_t VekE::WriteImageFile(VekZTccb* image, const void* file) {
  return ms_invokeFunctions.writeImageFile ? ms_invokeFunctions.writeImageFile(image, file) : 0;
}

VekEImageInfo* VekE::CreateImageInfo() { return m_pImageInfo ? m_pImageInfo->Dup() : nullptr; }

VekZTiffExif* VekE::CreateTiffExif() { return m_pTiffExif ? m_pTiffExif->Dup() : nullptr; }

VekEBSPreview* VekE::CreateBSPreview() {
  auto* preview = new VekEBSPreview();
  // The preview is given the address of this facade's own cache manager, not a copy.
  if (m_bBSPreviewEnableGlobalCache) preview->SetGlobalCacheMan(&m_BSPreviewGlobalCacheMan);
  return preview;
}
