/*
 * Hands stored develop settings to the JPEG or TIFF develop input directly below it, then leaves
 * the pull to the filter base. The setters only fill members; OpenSequentialRead passes them on,
 * so a value set during a pull acts from the next open. GetCacheManKey reads the same members, not
 * the input, so a key may already describe settings the input has yet to receive.
 */
#include "VekEISFilterInterGrad.h"

#include "VekEISInputJpeg4Develop.h"
#include "VekEISInputTiff4Develop.h"
#include "VekZCacheManKey.h"

int16_t VekEISFilterInterGrad::SetInterGrad(uint8_t flag) {
  m_bInterGrad = flag;
  return 0;
}

int16_t VekEISFilterInterGrad::SetWideGamutMode(uint8_t flag) {
  m_bWideGamutMode = flag;
  return 0;
}

int16_t VekEISFilterInterGrad::SetInputCS(VekEImageTypeDefine::_COLORSPACE colorSpace) {
  m_InputCS = colorSpace;
  return 0;
}

int16_t VekEISFilterInterGrad::SetSrc(VekEImageServer* src) {
  // Null passes this test, so a source can be detached; a refused server returns before the base
  // is called and the present link stays.
  if (src && !VekEISInputJpeg4Develop::Cast(src) && !VekEISInputTiff4Develop::Cast(src)) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilterInterGrad::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  VekEImageServer* src = GetSrc();
  int16_t st = 0;
  if (VekEISInputJpeg4Develop* jpeg = VekEISInputJpeg4Develop::Cast(src)) {
    st = jpeg->SetInterGrad(m_bInterGrad);
    // This is a plain member write with no status of its own, so it depends on the setter before
    // it.
    if (st == 0) jpeg->m_bWideGamutMode = m_bWideGamutMode;
    if (st == 0) st = jpeg->SetInputCS(m_InputCS);
  } else if (VekEISInputTiff4Develop* tiff = VekEISInputTiff4Develop::Cast(src)) {
    // A TIFF develop input has no wide-gamut mode.
    st = tiff->SetInterGrad(m_bInterGrad);
    if (st == 0) st = tiff->SetInputCS(m_InputCS);
  } else {
    return -1;
  }
  // Leaving before the base's open means a refused setting leaves no pull to close.
  if (st != 0) return st;
  return VekEImageServerFilter::OpenSequentialRead(rect, progress);
}

int16_t VekEISFilterInterGrad::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  // Flags are reduced to 0 or 1, so 1 and 2 give the same key.
  own.SetINT32(m_bInterGrad ? 1 : 0);
  own.SetINT32(static_cast<int32_t>(m_InputCS));
  own.SetINT32(m_bWideGamutMode ? 1 : 0);
  key->SetKey(own);
  // The stage reads no pixel around another: the area stays as it is.
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return 0;
}

VekEISFilterInterGrad* VekEISFilterInterGrad::Cast(VekEImageServer* server) {
  return server && server->GetObjectType() == 3490 ? static_cast<VekEISFilterInterGrad*>(server) : nullptr;
}

const VekEISFilterInterGrad* VekEISFilterInterGrad::Cast(const VekEImageServer* server) {
  return server && server->GetObjectType() == 3490 ? static_cast<const VekEISFilterInterGrad*>(server) : nullptr;
}
