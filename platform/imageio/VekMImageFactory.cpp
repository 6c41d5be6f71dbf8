// The factories: the concrete importer or exporter for an image type. They never throw.
#include <memory>

#include "VekMBmp.h"
#include "VekMGif.h"
#include "VekMJpeg.h"
#include "VekMPict.h"
#include "VekMQTCodec.h"
#include "VekMTiff.h"
#include "tOSXFileSpec.h"

// Off until some code sets it: while false, CreateImporter answers null for a GIF, whether the
// type was passed in or detected, and does not fall back to the platform codec.
bool VekMImporter::s_enableGif = false;

VekMImporter* VekMImporter::CreateQTCodecIfAvailable(LStream& stream, VekMCanvas& canvas) {
  return new VekMImporter_QTCodec(stream, canvas);
}

VekMImporter* VekMImporter::CreateImporter(LStream& stream, VekMCanvas& canvas, EImageType type) {
  try {
    // Detection must come before construction because it may move the marker: a signature found
    // 128 bytes in leaves the marker there, so the importer starts at the image itself. A type
    // passed in skips this, and the marker is used as it stands.
    if (type == kImageType_Unknown) type = GetImageType(stream);
    switch (type) {
      case kImageType_Pict: return new VekMImporter_Pict(stream, canvas);
      case kImageType_Bmp: return new VekMImporter_Bmp(stream, canvas);
      case kImageType_Jpeg: return new VekMImporter_Jpeg(stream, canvas);
      case kImageType_Tiff: {
        // The TIFF library reads the file itself.
        auto* file = dynamic_cast<LFileStream*>(&stream);
        if (!file) return nullptr;
        FSSpec spec;
        if (!tOSXFileSpec(file->GetPath().c_str()).GetFSSpec(&spec)) return nullptr;
        return new VekMImporter_Tiff_v34(spec, canvas);
      }
      case kImageType_Gif: return s_enableGif ? new VekMImporter_Gif(stream, canvas) : nullptr;
      // Photoshop, FlashPix and PhotoCD land here, as does a stream that detection could not name.
      default: return CreateQTCodecIfAvailable(stream, canvas);
    }
  } catch (...) {
    // A failed detection or constructor looks to the caller just like an unsupported type.
    return nullptr;
  }
}

VekMExporter* VekMExporter::CreateExporter(VekMCanvas& canvas, LStream& stream, EImageType type, int32_t parameter) {
  try {
    switch (type) {
      case kImageType_Pict: return new VekMExporter_Pict(canvas, stream, parameter);
      case kImageType_Bmp: return new VekMExporter_Bmp(canvas, stream, parameter);
      case kImageType_Tiff: return new VekMExporter_Tiff(canvas, stream, parameter);
      case kImageType_Jpeg: return new VekMExporter_Jpeg(canvas, stream, parameter);
      // Unlike the import side there is no platform codec to fall back on, so GIF and Unknown end
      // here.
      default: return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}
