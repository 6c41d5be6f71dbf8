/*
 * Opens an image file, reads it whole into an off-screen world and hands back a record that can be
 * described, configured and drawn. GetGraphicsImporterForFile creates the record and passes it to
 * GraphicsImportRead, which recognises the format, runs the matching reader and notes type,
 * resolution and alpha. The readers write through GraphicsImportCanvas, a thin canvas over the
 * record's world. That world stays locked from Initialize until the read succeeds, and is locked
 * again only while GraphicsImportDraw copies from it. The caller keeps the record until
 * CloseComponent.
 */
#include "QTGraphicsImport.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "MacMemory.h"
#include "VekMBmp.h"
#include "VekMGWorld32.h"
#include "VekMImportExport.h"
#include "VekMJpeg.h"
#include "VekMPict.h"
#include "VekMPng.h"
#include "VekMTiff.h"
#include "tOSXFileSpec.h"

namespace {

std::atomic<int32_t> g_graphicsImportVersion{0x07008000};

// Sides must fit the int16_t values passed to VekMGWorld32::Init and stored in ImageDescription.
// The pixel limit applies besides: 32767 by 4096 is 134213632 pixels and passes, 32767 by 4097 is
// 134246399 and exceeds 2^27.
constexpr int32_t kGraphicsImportMaxSide = 32767;
constexpr uint64_t kGraphicsImportMaxPixels = uint64_t(1) << 27;

// A canvas of one block: the whole off-screen world the image is read into.
class GraphicsImportCanvas : public VekMCanvas {
 public:
  explicit GraphicsImportCanvas(VekMGWorld32& world) : m_world(world) {}
  using VekMCanvas::operator=;
  // Pixels are reachable only through block 0 and only while the world is locked; otherwise the
  // answer is null. The lock is taken by Initialize and released by GetGraphicsImporterForFile,
  // which is why UnlockBlock does nothing.
  void* LockBlock(uint32_t block) const override { return block == 0 && m_world.IsLocked() ? m_world.GetBaseAddr() : nullptr; }
  void UnlockBlock(uint32_t) const override {}
  void Initialize(uint32_t width, uint32_t height) override {
    if (width == 0 || height == 0 || width > uint32_t(kGraphicsImportMaxSide) || height > uint32_t(kGraphicsImportMaxSide) ||
        uint64_t(width) * height > kGraphicsImportMaxPixels) {
      throw LException(codecErr);
    }
    m_world.Init(int16_t(width), int16_t(height), keepLocal);
    m_world.Lock();
    // The world starts white; every pixel is delivered, alpha included.
    m_width = width;
    m_height = height;
  }
  void Dispose() override {
    m_world.Empty();
    m_width = m_height = 0;
  }
  bool IsEmpty() const override { return m_world.IsEmpty(); }
  void Serialize(LStream&) const override {}
  void Realize(LStream&) override {}
  uint32_t GetBlockWidth() const override { return m_width ? m_width : 1; }
  uint32_t GetBlockHeight() const override { return m_height ? m_height : 1; }
  uint32_t GetBlockCount_X() const override { return m_width ? 1 : 0; }
  uint32_t GetBlockCount_Y() const override { return m_height ? 1 : 0; }
  uint32_t GetBlockRowBytes() const override { return uint32_t(m_world.GetRowBytes()); }
  void DirtyBlock(uint32_t, bool) override {}

 private:
  VekMGWorld32& m_world;
};

// The importers' own headers, read after their Execute.
class GraphicsImportBmp : public VekMImporter_Bmp {
 public:
  using VekMImporter_Bmp::VekMImporter_Bmp;
  int32_t XPelsPerMeter() const { return m_infoHeader.xPelsPerMeter; }
  int32_t YPelsPerMeter() const { return m_infoHeader.yPelsPerMeter; }
};

class GraphicsImportTiff : public VekMImporter_Tiff_v34 {
 public:
  using VekMImporter_Tiff_v34::VekMImporter_Tiff_v34;
  // Photometric 2 is RGB, so a fourth sample is taken as alpha; four samples under another
  // photometric, such as CMYK, are not.
  bool HasAlpha() const { return m_photometric == 2 && m_samplesPerPixel == 4; }
  // Dots per inch from the resolution tags (centimetres converted); 72 without them.
  void Resolution(double& h, double& v) {
    constexpr uint32_t kXResolution = 282, kYResolution = 283, kResolutionUnit = 296;
    float x = 0, y = 0;
    // Unit 2 is the inch, which TIFF assumes when the tag is absent, and 3 is the centimetre. Any
    // other unit gives no absolute size, so h and v keep what the caller put there. 100 dots per
    // centimetre become 254 per inch.
    uint16_t unit = 2;
    m_session->GetField(kResolutionUnit, &unit);
    if (unit != 2 && unit != 3) return;
    const double scale = unit == 3 ? 2.54 : 1.0;
    if (m_session->GetField(kXResolution, &x) == 1 && x > 0) h = x * scale;
    if (m_session->GetField(kYResolution, &y) == 1 && y > 0) v = y * scale;
  }
};

// The JFIF density of a JPEG whose first segment is its APP0; 72 otherwise.
void GraphicsImportJfifResolution(LStream& stream, double& h, double& v) {
  // Eighteen bytes reach from the start marker through the APP0 header to the unit at 13 and the
  // big-endian densities at 14 and 16; bytes 0x01 0x2C give 300. The stream is left past them, so
  // the caller has to restore its marker.
  uint8_t head[18] = {};
  const int32_t n = imageio::ReadSome(stream, head, int32_t(sizeof head));
  if (n < 18 || head[2] != 0xFF || head[3] != 0xE0 || std::memcmp(head + 6, "JFIF", 5) != 0) return;
  const uint8_t unit = head[13];
  const double x = head[14] << 8 | head[15], y = head[16] << 8 | head[17];
  // Unit 0 states only a pixel aspect ratio, not a density.
  if ((unit != 1 && unit != 2) || x == 0 || y == 0) return;
  const double scale = unit == 2 ? 2.54 : 1.0;
  h = x * scale;
  v = y * scale;
}

bool GraphicsImportIsPng(LStream& stream) {
  uint8_t head[8] = {};
  const bool png = imageio::ReadSome(stream, head, 8) == 8 && std::memcmp(head, imageio::kPngSignature, 8) == 0;
  // Back to the start whether or not the signature matched, since ReadPng or GetImageType reads
  // next.
  stream.SetMarker(0, 1);
  return png;
}

}  // namespace

struct GraphicsImporterRecord {
  VekMGWorld32 image;
  CodecType type = 0;
  double hRes = 72.0;
  double vRes = 72.0;
  bool alpha = false;
  CodecQ quality = codecNormalQuality;
  MatrixRecord matrix{};
  CGrafPtr port = nullptr;
};

namespace {

// Reads the file into the record's world: its kind, resolution and alpha besides.
OSErr GraphicsImportRead(const FSSpec& file, const std::string& path, GraphicsImporterRecord& record) {
  std::unique_ptr<LFileStream> stream;
  try {
    stream = std::make_unique<LFileStream>(path.c_str(), fsRdPerm);
  } catch (const LException& e) {
    return OSErr(e.GetErrorCode());
  }
  GraphicsImportCanvas canvas(record.image);
  try {
    if (GraphicsImportIsPng(*stream)) {
      const imageio::PngFacts facts = imageio::ReadPng(*stream, canvas);
      record.type = kCodecTypePng;
      record.alpha = facts.hasAlpha;
      record.hRes = facts.hResolution;
      record.vRes = facts.vResolution;
    } else {
      switch (VekMImporter::GetImageType(*stream)) {
        case kImageType_Jpeg: {
          // The density reader moves the marker, so the position GetImageType left is put back
          // before the decoder runs.
          const int32_t start = stream->GetMarker();
          GraphicsImportJfifResolution(*stream, record.hRes, record.vRes);
          stream->SetMarker(start, 1);
          VekMImporter_Jpeg(*stream, canvas).Execute();
          record.type = kCodecTypeJpeg;
          break;
        }
        case kImageType_Tiff: {
          // The TIFF library reads the file itself, from its start.
          if (stream->GetMarker() != 0) return codecErr;
          // Closes this stream before the TIFF importer is given the file by its FSSpec; stream is
          // null from here on.
          stream.reset();
          GraphicsImportTiff tiff(file, canvas);
          tiff.Execute();
          tiff.Resolution(record.hRes, record.vRes);
          record.alpha = tiff.HasAlpha();
          record.type = kCodecTypeTiff;
          break;
        }
        case kImageType_Bmp: {
          GraphicsImportBmp bmp(*stream, canvas);
          bmp.Execute();
          // Used only when both are positive, otherwise 72 stays. 2835 pixels per metre times
          // 0.0254 gives 72.009 dots per inch.
          if (bmp.XPelsPerMeter() > 0 && bmp.YPelsPerMeter() > 0) {
            record.hRes = bmp.XPelsPerMeter() * 0.0254;
            record.vRes = bmp.YPelsPerMeter() * 0.0254;
          }
          record.type = kCodecTypeBmp;
          break;
        }
        case kImageType_Pict:
          VekMImporter_Pict(*stream, canvas).Execute();
          record.type = kCodecTypePict;
          break;
        default: return noGraphicsImporterForFileErr;
      }
    }
  } catch (const LException& e) {
    return e.GetErrorCode() == memFullErr ? memFullErr : codecErr;
  } catch (...) {
    return codecErr;
  }
  // A reader that returns normally without having sized the canvas counts as a failure too.
  if (record.image.IsEmpty() || canvas.GetWidth() == 0 || canvas.GetHeight() == 0) return codecErr;
  return noErr;
}

}  // namespace

namespace graphicsimport {
void SetVersion(int32_t version) { g_graphicsImportVersion = version; }
}  // namespace graphicsimport

int32_t GetQuickTimeVersion() { return g_graphicsImportVersion; }

OSErr GetGraphicsImporterForFile(const FSSpec* file, GraphicsImportComponent* importer) {
  if (!file || !importer) return paramErr;
  *importer = nullptr;
  const std::string path = tOSXFileSpec(*file).GetFullPathUTF8String();
  if (path.empty()) return fnfErr;
  // Held by a unique_ptr until the read succeeds, so a failure frees the record and leaves the
  // caller's pointer null.
  auto record = std::make_unique<GraphicsImporterRecord>();
  SetIdentityMatrix(&record->matrix);
  const OSErr err = GraphicsImportRead(*file, path, *record);
  if (err != noErr) return err;
  // Releases the lock taken in Initialize; GraphicsImportDraw takes its own while it copies.
  record->image.Unlock();
  *importer = record.release();
  return noErr;
}

OSErr CloseComponent(GraphicsImportComponent importer) {
  delete importer;
  return noErr;
}

OSErr GraphicsImportGetImageDescription(GraphicsImportComponent importer, ImageDescriptionHandle* description) {
  if (!importer || !description) return paramErr;
  Handle h = NewHandleClear(Size(sizeof(ImageDescription)));
  if (!h) return memFullErr;
  auto* d = reinterpret_cast<ImageDescription*>(*h);
  d->idSize = int32_t(sizeof(ImageDescription));
  d->cType = importer->type;
  // The casts cannot wrap, because Initialize refuses sides above 32767.
  d->width = int16_t(importer->image.GetWidth());
  d->height = int16_t(importer->image.GetHeight());
  d->hRes = DoubleToFixed(importer->hRes);
  d->vRes = DoubleToFixed(importer->vRes);
  d->depth = importer->alpha ? 32 : 24;
  *description = reinterpret_cast<ImageDescriptionHandle>(h);
  return noErr;
}

OSErr GraphicsImportGetQuality(GraphicsImportComponent importer, CodecQ* quality) {
  if (!importer || !quality) return paramErr;
  *quality = importer->quality;
  return noErr;
}

OSErr GraphicsImportSetQuality(GraphicsImportComponent importer, CodecQ quality) {
  if (!importer) return paramErr;
  importer->quality = quality;
  return noErr;
}

OSErr GraphicsImportGetMatrix(GraphicsImportComponent importer, MatrixRecord* matrix) {
  if (!importer || !matrix) return paramErr;
  *matrix = importer->matrix;
  return noErr;
}

// The matrix is copied, so the caller's need not outlive the call; null restores the identity.
OSErr GraphicsImportSetMatrix(GraphicsImportComponent importer, const MatrixRecord* matrix) {
  if (!importer) return paramErr;
  if (matrix) {
    importer->matrix = *matrix;
  } else {
    SetIdentityMatrix(&importer->matrix);
  }
  return noErr;
}

// Only the pointer is kept, so the port must still exist when GraphicsImportDraw runs. The device
// is ignored.
OSErr GraphicsImportSetGWorld(GraphicsImportComponent importer, CGrafPtr port, GDHandle) {
  if (!importer) return paramErr;
  importer->port = port;
  return noErr;
}

OSErr GraphicsImportDraw(GraphicsImportComponent importer) {
  if (!importer || importer->image.IsEmpty()) return paramErr;
  CGrafPtr savedPort = nullptr;
  GDHandle savedDevice = nullptr;
  // The current port is saved both as the fallback target and to be restored at the end. With
  // neither port set, paramErr is returned before anything has been changed.
  GetGWorld(&savedPort, &savedDevice);
  CGrafPtr port = importer->port ? importer->port : savedPort;
  if (!port) return paramErr;
  SetGWorld(port, nullptr);
  // The port's own matrix drawing where it has one, else the standard one.
  CQDProcs standard{};
  SetStdCProcs(&standard);
  CQDProcs* procs = GetPortGrafProcs(port);
  QDMatrixBitsProcPtr draw = procs && procs->newProc1 ? procs->newProc1 : standard.newProc1;
  {
    // The pixels must stay locked while draw reads them; the enclosing block ends the lock before
    // the earlier port comes back.
    StGWorldLocker locker(importer->image);
    const Rect source = importer->image.GetBounds();
    draw(GetGWorldPixMap(importer->image.GetGWorld()), &source, &importer->matrix, srcCopy, nullptr, nullptr, nullptr, 0);
  }
  SetGWorld(savedPort, savedDevice);
  return noErr;
}
