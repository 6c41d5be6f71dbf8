// vek-layers: builds layer files of images and renders layer files and bitmap-object files.
//
//   vek-layers make OUT.vlf IMAGE...
//   vek-layers render IN OUT.jpg|OUT.tif [--size WxH]
//   vek-layers thumbnail IN OUT.jpg|OUT.tif
//
// make reads each image through the library (JPEG and TIFF files, the maker's raw files and the
// other raw files the library opens, developed with the develop record's defaults), makes each a
// bitmap object at the origin and stacks them in one layer, the first image at the bottom, then
// writes the layer (with its thumbnail) as a ".vlf" file. render reads a ".vlf"/".daf" layer or
// a ".vbf" bitmap object, renders it scaled to fit and centred into WxH pixels (by default the
// layer's own bounds, unscaled) and writes a JPEG (quality 90) or, for ".tif"/".tiff", an
// 8-bit TIFF; pixels nothing covers come out white. thumbnail writes the thumbnail stored in a
// ".vlf", ".daf", ".vbf", ".vif" or ".vtf" file the same way.
// Usage errors exit with 2, any other failure with 1 and its reason in words on stderr.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorLib.h"
#include "VekEVelmorMessages.h"
#include "VekEVelmorParamHook.h"
#include "VekFBSBitmap.h"
#include "VekXTccbHost.h"
#include "VekYPathSpec.h"
#include "VekZBSBitmap.h"
#include "VekZFile.h"
#include "VekZLayer.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "tOSXFileSpec.h"

namespace {

int LayersUsage() {
  std::fputs(
      "usage: vek-layers make OUT.vlf IMAGE...\n"
      "       vek-layers render IN.vlf|IN.daf|IN.vbf OUT.jpg|OUT.tif [--size WxH]\n"
      "       vek-layers thumbnail IN OUT.jpg|OUT.tif\n",
      stderr);
  return 2;
}

// A command line the tool cannot follow: why, then the usage.
int LayersRefused(const std::string& why) {
  std::fprintf(stderr, "vek-layers: %s\n", why.c_str());
  return LayersUsage();
}

int LayersFail(const std::string& text) {
  std::fprintf(stderr, "vek-layers: %s\n", text.c_str());
  return 1;
}

// The text after the last "." of the file name, lower case.
std::string LayersExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The path with its folder made absolute (the host's files take full paths); empty with the
// reason in why when the folder cannot be found.
std::string LayersAbsolute(const std::string& path, std::string* why) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    *why = "it names no file";
    return std::string();
  }
  char* absolute = realpath(folder.c_str(), nullptr);
  if (absolute == nullptr) {
    *why = VekEVelmorErrnoCause(errno);
    return std::string();
  }
  std::string full = std::string(absolute) + (std::string(absolute) == "/" ? "" : "/") + name;
  std::free(absolute);
  return full;
}

// Stops the library on every way out.
struct LayersLibrary {
  bool started = initVEKLib() == 1;
  LayersLibrary() {
    // The raw kinds vek-develop opens besides the maker's.
    if (started) VekE::SetEnableHandling(0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0);
  }
  ~LayersLibrary() {
    if (started) finalizeVEKLib();
  }
  LayersLibrary(const LayersLibrary&) = delete;
  LayersLibrary& operator=(const LayersLibrary&) = delete;
};

// The image of a file as a tiled server of 32-bit pixels: the maker's raw files with the
// maker's settings, any other file the library opens by its kind. Null when it cannot be read.
VekEImageServer* LayersReadImage(const std::string& in, VekZObjContainer<VekEImageServer>* holder) {
  VekYPathSpecA path;
  if (path.Set(in.c_str()) != 0) return nullptr;
  const void* file = path.GetFileAccessObject();
  VekZObjContainer<VekEDevelopISManager> manager;
  if (VekEVelmor::IsVRW(file) || VekEVelmor::IsDNGofVELMOR(file)) {
    VekEVelmorDevelopParameter settings;
    VekEImageServerTccb* image =
        VekEVelmor::IsVRW(file)
            ? VekEVelmor::ReadVRW2(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0,
                                   nullptr, &manager, nullptr)
            : VekEVelmor::ReadDNGofVELMOR(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr,
                                          0, nullptr, &manager);
    holder->ReleaseAndSet(image);
    return holder->PeekContents();
  }
  VekBRawReadParam param;
  VekEVelmorHoldToLinkedStages(&param);
  if (VekE::Read(holder, &path, &param, VekEImageTypeDefine::SIK_NONE, 1, VekEImageTypeDefine::PF_32, 1, nullptr,
                 nullptr, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 1, -1, &manager, nullptr) != 0)
    return nullptr;
  return holder->PeekContents();
}

int LayersMake(const std::string& out, const std::vector<std::string>& images) {
  std::string why;
  const std::string target = LayersAbsolute(out, &why);
  if (target.empty()) return LayersFail("cannot write to " + out + ": " + why);
  VekZLayer layer;
  for (const std::string& in : images) {
    if (access(in.c_str(), R_OK) != 0) return LayersFail("cannot read " + in + ": " + VekEVelmorErrnoCause(errno));
    VekZObjContainer<VekEImageServer> image;
    VekEImageServer* server = LayersReadImage(in, &image);
    if (server == nullptr)
      return LayersFail("cannot read " + in + ": not an image the library opens, or a damaged file");
    std::unique_ptr<VekZBSBase> object(server->CreateBS(nullptr, nullptr));
    if (object == nullptr)
      return LayersFail("cannot make a layer object of " + in + ": its pixels cannot be copied into one");
    if (layer.InsertLayer(object.get(), VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr) != 0)
      return LayersFail("cannot add " + in + " to the layer");
    object.release();  // the layer owns it now
  }
  VekZFile::ClearLastPlatformFailure();
  const int16_t status = VekXTccbHost::WriteLayerFile(&layer, VekZFileSpecify(target.c_str()), 0);
  if (status != 0) return LayersFail("cannot write " + out + ": " + VekEVelmorWriteCause(status));
  return 0;
}

// Writes rect (null: the valid rectangle) of a 32-bit buffer of the default section (taken
// over) as a JPEG or an 8-bit TIFF by out's extension. 0 or the failure's exit code.
int LayersWrite(VekZTccb* rendered, const _VEKZRECT* rect, const std::string& out) {
  VekZObjContainer<VekZTccb> owned(rendered);
  const std::string ext = LayersExtension(out);
  const VekEVelmor::_WRITE_FORMAT format = ext == "tif" || ext == "tiff" ? VekEVelmor::WF_TIFF8 : VekEVelmor::WF_JPEG;
  std::string why;
  const std::string full = LayersAbsolute(out, &why);
  if (full.empty()) return LayersFail("cannot write to " + out + ": " + why);
  // The writers take the folder and the name apart.
  const size_t slash = full.rfind('/');
  tOSXFileSpec target;
  if (!target.InitializeWithUTF8String(slash == 0 ? "/" : full.substr(0, slash).c_str()))
    return LayersFail("cannot write to " + out);
  target.SetFileNameUTF8String(full.substr(slash + 1).c_str());
  // Pixels nothing covered hold the buffer's blank: the whole rectangle is the picture.
  if (rect != nullptr) rendered->UpdateValidRect(VekZRect(*rect));
  VekEImageServerTccb server;
  const VekEImageTypeDefine::_PIXEL_FORMAT pixels = VekEImageTypeDefine::PF_32;
  server.SetTccb(rendered, rect, nullptr, nullptr, &pixels, nullptr);
  if (server.GetTccb() == nullptr) return LayersFail("cannot write " + out + ": no buffer (too little memory)");
  VekZFile::ClearLastPlatformFailure();
  const int16_t status = VekEVelmor::Write(&target, &server, format, VekEImageOutputJpeg::QT_VALUE, 90, nullptr, 545,
                                           VekEVelmorImageInfo::IQ_TIFF, VekEVelmorImageInfo::IR_FULL);
  if (status != 0) return LayersFail("cannot write " + out + ": " + VekEVelmorWriteCause(status));
  return 0;
}

// "WxH" with both from 1 to 65535; false for anything else.
bool LayersParseSize(const std::string& text, int32_t* width, int32_t* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  const std::string parts[2] = {text.substr(0, x), text.substr(x + 1)};
  int32_t* values[2] = {width, height};
  for (int i = 0; i < 2; ++i) {
    if (parts[i].empty() || parts[i].size() > 5 || parts[i].find_first_not_of("0123456789") != std::string::npos)
      return false;
    const long value = std::strtol(parts[i].c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    *values[i] = static_cast<int32_t>(value);
  }
  return true;
}

int LayersRender(const std::string& in, const std::string& out, int32_t width, int32_t height) {
  const std::string ext = LayersExtension(in);
  if (access(in.c_str(), R_OK) != 0) return LayersFail("cannot read " + in + ": " + VekEVelmorErrnoCause(errno));
  std::string why;
  const std::string source = LayersAbsolute(in, &why);
  if (source.empty()) return LayersFail("cannot read " + in + ": " + why);
  const VekZFileSpecify file(source.c_str());
  const char* damaged = ": a damaged or unsupported file, or too little memory";
  VekZTccb* rendered = nullptr;
  if (ext == "vbf") {
    std::unique_ptr<VekXTccbHostBitmap> object(
        VekXTccbHost::ReadBSBitmapFile(file, 0, 255, 4, nullptr, 0, 0, nullptr, 0, 0));
    if (object == nullptr) return LayersFail("cannot read " + in + damaged);
    const VekZRect bounds = object->GetValidRectOnBS(nullptr);
    if (width == 0) {
      if (bounds.IsEmpty()) return LayersFail("cannot render " + in + ": the object is empty");
      width = static_cast<int32_t>(bounds.Width());
      height = static_cast<int32_t>(bounds.Height());
    }
    rendered = VekXTccbHost::BSRendering(object.get(), VekZRect(0, 0, width, height), VekZBSBase::kPrecisionDefault,
                                         -1, nullptr);
  } else {
    std::unique_ptr<VekZLayer> layer(VekXTccbHost::ReadLayerFile(file, 0, 255, 4, nullptr, 0, 0, nullptr, 0, 0, nullptr,
                                                                 0, 0, 0, 0, 0, nullptr));
    if (layer == nullptr) return LayersFail("cannot read " + in + damaged);
    const VekZRect bounds = layer->CalcBSValidRect(nullptr);
    if (bounds.IsEmpty()) return LayersFail("cannot render " + in + ": the layer is empty");
    if (width == 0) {
      width = static_cast<int32_t>(bounds.Width());
      height = static_cast<int32_t>(bounds.Height());
    }
    rendered = VekXTccbHost::LayerRendering(layer.get(), VekZRect(0, 0, width, height), VekZBSBase::kPrecisionDefault,
                                            &bounds, -1, nullptr);
  }
  if (rendered == nullptr) return LayersFail("cannot render " + in + ": the rendering failed (too little memory)");
  const _VEKZRECT whole{0, 0, width, height};
  return LayersWrite(rendered, &whole, out);
}

int LayersThumbnail(const std::string& in, const std::string& out) {
  if (access(in.c_str(), R_OK) != 0) return LayersFail("cannot read " + in + ": " + VekEVelmorErrnoCause(errno));
  std::string why;
  const std::string source = LayersAbsolute(in, &why);
  if (source.empty()) return LayersFail("cannot read " + in + ": " + why);
  VekZTccb* thumbnail = VekXTccbHost::ReadFileThumbnail(VekZFileSpecify(source.c_str()));
  if (thumbnail == nullptr)
    return LayersFail("cannot read the thumbnail of " + in + ": the file has none, is damaged or not a file of layers");
  return LayersWrite(thumbnail, nullptr, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return LayersUsage();
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  int32_t width = 0, height = 0;
  if (command == "make") {
    if (args.size() < 2) return LayersUsage();
    if (LayersExtension(args[0]) != "vlf") return LayersRefused("the layer file to make is named \".vlf\"");
  } else if (command == "render") {
    const std::string kind = args.empty() ? std::string() : LayersExtension(args[0]);
    if (kind != "vlf" && kind != "daf" && kind != "vbf")
      return LayersRefused("the file to render is a layer (\".vlf\", \".daf\") or a bitmap object (\".vbf\")");
    if (args.size() == 4 && args[2] == "--size") {
      if (!LayersParseSize(args[3], &width, &height)) return LayersRefused("the size is WxH, each from 1 to 65535");
    } else if (args.size() != 2) {
      return LayersUsage();
    }
  } else if (command == "thumbnail") {
    if (args.size() != 2) return LayersUsage();
  } else {
    return LayersUsage();
  }
  if (command != "make") {
    const std::string kind = LayersExtension(args[1]);
    if (kind != "jpg" && kind != "jpeg" && kind != "tif" && kind != "tiff")
      return LayersRefused("the picture to write is a \".jpg\" or a \".tif\" file");
  }

  LayersLibrary library;
  if (!library.started) return LayersFail("the library did not start: " + VekEVelmorStartFailure());
  if (command == "make") return LayersMake(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  if (command == "render") return LayersRender(args[0], args[1], width, height);
  return LayersThumbnail(args[0], args[1]);
}
