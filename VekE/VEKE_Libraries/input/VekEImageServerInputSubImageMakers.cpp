// The servers the default sub-image search opens: a TIFF input over one IFD, a JPEG input
// over a stream inside the storage, and a TIFF input over an uncompressed RGB thumbnail.
// Each is returned open, its image information carrying the orientation it was given; any
// failing step releases the server and answers null, and the search moves on.
#include <memory>
#include <new>

#include "VekEISInputJpegBase.h"
#include "VekEImageInfo.h"
#include "VekEImageServerInputStorage.h"
#include "VekEImageServerInputTiffBase.h"
#include "VekZBuffer.h"
#include "VekZStorage.h"

namespace {

// Hands an opened sub-image server to the caller with its orientation set (an open input
// always has its image information).
VekEImageServerInput* SubImageMakerFinish(VekEImageServerInput* server, VekZTiffExifTypeDefine::_ORIENTATION orientation) {
  VekEImageInfo* info = server->GetImageInfoPtr();
  if (info != nullptr) info->SetOrientation(orientation);
  return server;
}

}  // namespace

VekEImageServerInput* VekEImageServerInputStorage::CreateSubImageISFromIFD(VekZStorage* storage,
                                                                           _ORIENTATION orientation,
                                                                           const VekZTiffExifIFD* ifd,
                                                                           int32_t baseOffset, uint8_t bigEndian,
                                                                           int32_t n, _PIXEL_FORMAT format) {
  if (storage == nullptr || ifd == nullptr) return nullptr;
  std::unique_ptr<VekEImageServerInputTiffBase> server(new (std::nothrow) VekEImageServerInputTiffBase());
  if (!server) return nullptr;
  if (server->SetPyramidAutomatic(n) != 0) return nullptr;
  if (server->SetTiffInfo(ifd, baseOffset, bigEndian) != 0) return nullptr;
  // An IFD whose image is a JPEG stream (a thumbnail's JPEGInterchangeFormat, old-style JPEG
  // strips) is read by the JPEG input at the stream's position.
  if (server->m_JpegOffset >= 0) {
    if (format != VekEImageTypeDefine::PF_CHOOSE && format != VekEImageTypeDefine::PF_32) return nullptr;
    return CreateSubImageISFromJPEG(storage, orientation, server->m_JpegOffset, n);
  }
  if (server->Open(storage, format) != 0) return nullptr;
  return SubImageMakerFinish(server.release(), orientation);
}

VekEImageServerInput* VekEImageServerInputStorage::CreateSubImageISFromJPEG(VekZStorage* storage,
                                                                            _ORIENTATION orientation, int32_t offset,
                                                                            int32_t n) {
  if (storage == nullptr || offset < 0) return nullptr;
  if (storage->SetMarker(offset, STORAGE_FROM_BEGIN) != 0) return nullptr;
  std::unique_ptr<VekEImageServerInputJpegBase> server(new (std::nothrow) VekEImageServerInputJpegBase());
  if (!server) return nullptr;
  if (server->SetPyramidAutomatic(n) != 0) return nullptr;
  // Thumbnails and previews are shown as they are, whatever colour space the stream uses.
  server->SetIgnoreColorSpace(1);
  if (server->Open(storage, VekEImageTypeDefine::PF_CHOOSE) != 0) return nullptr;
  return SubImageMakerFinish(server.release(), orientation);
}

VekEImageServerInput* VekEImageServerInputStorage::CreateSubImageISFromUncompressed(VekZStorage* storage,
                                                                                    _ORIENTATION orientation,
                                                                                    int32_t width, int32_t height,
                                                                                    uint8_t bigEndian, int32_t n) {
  if (storage == nullptr || width <= 0 || height <= 0) return nullptr;
  // The storage must hold every 8-bit RGB pixel the size announces, in one strip from its start.
  if (int64_t{width} * height * 3 > storage->GetLength()) return nullptr;
  std::unique_ptr<VekEImageServerInputTiffBase> server(new (std::nothrow) VekEImageServerInputTiffBase());
  if (!server) return nullptr;
  if (server->SetPyramidAutomatic(n) != 0) return nullptr;
  VekZBuffer<uint32_t> offsets;
  if (offsets.Alloc(1) == nullptr) return nullptr;
  offsets.GetPtr()[0] = 0;
  const _VEKZPIXEL64 minimum{0, 0, 0, 0};
  const _VEKZPIXEL64 maximum{255, 255, 255, 255};
  if (server->SetTiffInfo(VekEImageTypeDefine::PF_32, VekEImageServerInputTiffBase::PF2_RGB8,
                          _VEKZRECT{0, 0, width, height}, minimum, maximum, height, offsets,
                          VekZTiffExifTypeDefine::TIFF_COMPRESSION_NONE, VekZTiffExifTypeDefine::PHOTOMETRIC_RGB,
                          bigEndian, nullptr) != 0) {
    return nullptr;
  }
  if (server->Open(storage, VekEImageTypeDefine::PF_CHOOSE) != 0) return nullptr;
  return SubImageMakerFinish(server.release(), orientation);
}
