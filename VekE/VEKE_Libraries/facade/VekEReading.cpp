// The facade's reading entries: a file (its main image, developed for raw files, or one of
// the small images it carries) read into a tiled-buffer server the caller owns, and a JPEG
// file decoded straight into a tiled buffer.
#include <cstring>
#include <memory>
#include <string>

#include "VekBHJpegReadStorage.h"
#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEFacadeProbe.h"
#include "VekEDevelopISManager.h"
#include "VekEISInputJpeg.h"
#include "VekEISInputTccb.h"
#include "VekEImageInfo.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekEImageServerInputOlder.h"
#include "VekEImageServerInputPSD.h"
#include "VekEImageServerInputTiff.h"
#include "VekEImageServerTccb.h"
#include "VekYPathSpec.h"
#include "VekYPathSpecUtil.h"
#include "VekZFile.h"
#include "VekZProgress.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifPanasonic.h"
#include "tOSXFileSpec.h"

// The order is the order of trial for ReadDCF without a caller's list and for
// ReadDCF4ThumbnailDisplay. The first entry equals kReadKindThm, so the file found by FindTHM is
// tried first; the last is 0, the main image, so the costliest read comes only when the small
// images fail. ReadDCF repeats the length as a plain 5, so the two must change together.
const VekEImageTypeDefine::_SUBIMAGE_KIND VekE::skDefault[5] = {
    static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0x40000000),
    static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0x000F00F1),
    static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0x00F00700),
    static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0x00001000),
    static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0),
};

namespace {

typedef VekEImageTypeDefine::_SUBIMAGE_KIND ReadKind;
// Equal to skDefault[0]. ReadDCF compares against it and turns to ReadDCFTHM, so this kind does
// not reach the file's own sub-image reading from there.
constexpr ReadKind kReadKindThm = static_cast<ReadKind>(0x40000000);

// The extension of the file's name without the dot, upper-cased ASCII; empty without one.
std::string ReadExtensionOf(const void* file) {
  // The pointer is untyped, so the caller must really pass a tOSXFileSpec; the cast cannot check
  // it.
  const std::string name = static_cast<const tOSXFileSpec*>(file)->GetFileNameUTF8String();
  // The last dot counts: "a.b.tif" gives "TIF", ".jpg" gives "JPG", and "name." gives an empty
  // string, as does a name without a dot.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = name.substr(dot + 1);
  // Only the bytes a to z change, so the other bytes of a UTF-8 name stay intact and the result
  // does not depend on the locale.
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext;
}

// The source rendered into a new tiled-buffer server; the source has applied the
// orientation already. Null on failure, with the status in *status.
VekEImageServerTccb* ReadRender(VekEImageServer* source, const _VEKZRECT* rect, unsigned char readPixels,
                                VekZProgress* progress, int16_t* status) {
  // Held by a unique_ptr so that a failed SetIS frees the server; only release() on success hands
  // it to the caller, who then owns it.
  std::unique_ptr<VekEImageServerTccb> server(new VekEImageServerTccb());
  *status = server->SetIS(source, rect, readPixels, progress, 0, 1, 0);
  return *status == 0 ? server.release() : nullptr;
}

// A new tiled-buffer server over the holder's server as stored (no rectangle, the pixels,
// no progress, orientation 1); its own status is not looked at.
VekEImageServerTccb* ReadCopyOf(const VekZObjContainer<VekEImageServer>& holder) {
  // PeekContents leaves the holder's server with the holder, so the caller receives a separate
  // object and must delete it.
  auto* server = new VekEImageServerTccb();
  server->SetIS(holder.PeekContents(), nullptr, 1, nullptr, 0, 1, 0);
  return server;
}

// The older family's input a file name's extension makes, or null: a raw input only while
// its handling is enabled. Raw inputs take the caller's develop record, except the Canon raw
// TIFF input, which develops with its own defaults; a TIFF that is no Canon raw TIFF (or with
// that handling off) is read as a plain TIFF.
VekEImageServerInput* ReadNewInputByExtension(const std::string& ext, const void* file,
                                             const VekBRawReadParam* param) {
  if (ext == "TIF" || ext == "TIFF") {
    // The switch is tested first, so with the handling off the file is not probed at all.
    if (VekE::m_bEnableCRTHandling && VekEFacadeIsCanonRawTiffFile(file))
      return new VekEImageServerInputCanonRawTiff();
    return new VekEImageServerInputTiff();
  }
  if (ext == "JPG" || ext == "JPEG" || ext == "JPE" || ext == "JFIF") return new VekEImageServerInputJpeg();
  if (ext == "PSD") return new VekEImageServerInputPSD();

  // The raw inputs share this base pointer so that the develop record is set in one place at the
  // end. It stays null for an unknown extension or one whose switch is off, and null is then the
  // answer.
  VekEImageServerInputRawDevelop* raw = nullptr;
  // Each branch pairs an extension with its own switch. "RAW" alone needs more:
  // VekZTiffExifPanasonic must also read the file with status 0, which is tested last so that
  // other files are not opened for it.
  if (ext == "ORF" && VekE::m_bEnableORFHandling) raw = new VekEImageServerInputORF();
  else if (ext == "VRW" && VekE::m_bEnableVRWHandling) raw = new VekEImageServerInputVRW();
  else if (ext == "NEF" && VekE::m_bEnableNEFHandling) raw = new VekEImageServerInputNEF();
  else if (ext == "MRW" && VekE::m_bEnableMRWHandling) raw = new VekEImageServerInputMRW();
  else if (ext == "RAF" && VekE::m_bEnableRAFHandling) raw = new VekEImageServerInputRAF();
  else if (ext == "CRW" && VekE::m_bEnableCRWHandling) raw = new VekEImageServerInputCRW();
  else if (ext == "MEF" && VekE::m_bEnableMEFHandling) raw = new VekEImageServerInputMEF();
  else if (ext == "SR2" && VekE::m_bEnableSR2Handling) raw = new VekEImageServerInputSR2();
  else if (ext == "ARW" && VekE::m_bEnableARWHandling) raw = new VekEImageServerInputARW();
  else if (ext == "X3F" && VekE::m_bEnableX3FHandling) raw = new VekEImageServerInputX3F();
  else if (ext == "MOS" && VekE::m_bEnableMOSHandling) raw = new VekEImageServerInputMOS();
  else if (ext == "RAW" && VekE::m_bEnablePanaRAWHandling &&
           VekZTiffExifPanasonic().ReadFile(static_cast<const tOSXFileSpec*>(file)) == 0)
    raw = new VekEImageServerInputPanaRAW();
  if (raw != nullptr && param != nullptr) raw->SetDevelopParam(param);
  return raw;
}

}  // namespace

// The null test belongs here because ReadExtensionOf dereferences the file. The caller owns the
// returned input.
VekEImageServerInput* VekEFacadeNewInputByExtension(const void* file, const VekBRawReadParam* param) {
  return file != nullptr ? ReadNewInputByExtension(ReadExtensionOf(file), file, param) : nullptr;
}

// Builds the source that Read renders, in one of three ways. Kind 0 opens the main image; another
// kind without developGraph asks the input of the file's kind for the small image; with
// developGraph it goes through CreateSubImageISForInput2. Format and factor matter only for the
// main image, and storage and managerHolder are not used on the middle path.
int16_t VekE::CreateReadSource(VekZObjContainer<VekEImageServer>* source, VekYPathSpecA* path,
                               const VekBRawReadParam* param, VekEImageTypeDefine::_SUBIMAGE_KIND kind,
                               unsigned char useFileOrientation, VekEImageTypeDefine::_PIXEL_FORMAT format,
                               VekZTiffExifTypeDefine::_ORIENTATION orientation, int32_t factor,
                               unsigned char developGraph, int32_t automaticPyramid,
                               VekZObjContainer<VekEDevelopISManager>* managerHolder, VekZStorage* storage) {
  if (source == nullptr || path == nullptr) return -1;
  if (kind == 0) {
    // A factor below 1 means the caller left it open: 0 with a record takes the record's
    // m_HalfResolutionFact, 0 without one becomes 1, and 8 stays 8.
    if (factor < 1) factor = param != nullptr ? param->m_HalfResolutionFact : 1;
    return CreateOpenISForInput(source, path, param, factor, format, useFileOrientation, orientation, storage,
                                nullptr, developGraph, automaticPyramid, managerHolder, nullptr);
  }
  if (!developGraph) {
    // The kind is found from the file and noted in the path before the input is made, because
    // CreateISInput picks the input by it.
    const VekYPathSpecTypeDefine::_APPFILEKIND_ID fileKind = CheckFileKind(*path, 0);
    path->SetAppFileKindID(fileKind);
    VekZObjContainer<VekEImageServerInput> input;
    int16_t status = CreateISInput(&input, fileKind, nullptr);
    // The holder is looked into only after status 0, since a failed CreateISInput may have left it
    // empty. Its failure code is passed on as it is, while any failure of the sub-image step
    // becomes -1.
    if (status == 0 && input.PeekContents()->CreateSubImageISWithRotateFromFile(
                           source, path->GetFileAccessObject(), kind, automaticPyramid, useFileOrientation,
                           orientation) != 0)
      status = -1;
    return status;
  }
  return CreateSubImageISForInput2(source, path, storage, kind, automaticPyramid, param, managerHolder,
                                   useFileOrientation, orientation);
}

// Works in two steps, building the source and then rendering it into a tiled-buffer server, and
// returns the status of the step that failed. The source lives in a local holder, so the caller
// keeps only the rendered server.
int16_t VekE::Read(VekZObjContainer<VekEImageServer>* result, VekYPathSpecA* path, const VekBRawReadParam* param,
                   VekEImageTypeDefine::_SUBIMAGE_KIND kind, unsigned char useFileOrientation,
                   VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels, VekZProgress* progress,
                   const _VEKZRECT* rect, VekZTiffExifTypeDefine::_ORIENTATION orientation, int32_t factor, unsigned char developGraph,
                   int32_t automaticPyramid, VekZObjContainer<VekEDevelopISManager>* managerHolder,
                   VekZStorage* storage) {
  if (result == nullptr || path == nullptr) return -1;
  VekZObjContainer<VekEImageServer> source;
  const int16_t status = CreateReadSource(&source, path, param, kind, useFileOrientation, format, orientation, factor,
                                          developGraph, automaticPyramid, managerHolder, storage);
  if (status != 0) return status;

  int16_t rendered = 0;
  // ReadRender returns null exactly when it sets a non-zero status, so the caller's container is
  // replaced only on success and keeps its earlier contents otherwise.
  if (VekEImageServerTccb* server = ReadRender(source.PeekContents(), rect, readPixels, progress, &rendered))
    result->ReleaseAndSet(server);
  return rendered;
}

// Tries the input chosen by extension first and falls back to VekEImageServerInputX for the main
// image only. The optimise flag reaches only that fallback. The caller owns the returned server.
VekEImageServerTccb* VekE::Read(const void* file, const VekBRawReadParam* param,
                                VekEImageTypeDefine::_SUBIMAGE_KIND kind, unsigned char useFileOrientation,
                                VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels,
                                VekZProgress* progress, const _VEKZRECT* rect, unsigned char optimise) {
  if (file == nullptr) return nullptr;
  VekEImageServerTccb* result = nullptr;
  if (VekEImageServerInput* input = VekEFacadeNewInputByExtension(file, param)) {
    // The holder keeps the input alive through the read below and lets it go at the end of this
    // block, before the fallback starts.
    VekZObjContainer<VekEImageServerInput> holder(input);
    result = Read(file, input, kind, useFileOrientation, format, readPixels, progress, 0, rect,
                  VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT);
  }
  // Asked before the fallback because a cancelled read may have returned null, which would
  // otherwise start a second read of the same file.
  if (progress != nullptr && progress->IsCancel()) return result;
  // A small image has no fallback: kind 0x1000 that gave nothing ends here with null, while kind 0
  // goes on.
  if (result != nullptr || kind != 0) return result;

  // The last resort: the host's image-file reader.
  VekZObjContainer<VekEImageServerInputX> input(new VekEImageServerInputX());
  // The plain pointer stays usable down to CloseFile because input holds the object for the rest
  // of the function, even after source is changed to the turning stage.
  VekEImageServerInputX* x = input.PeekContents();
  if (x->OpenFile(file, format, optimise) != 0) return nullptr;
  VekZObjContainer<VekEImageServer> source(x);
  int32_t angle = 0;
  uint8_t mirror = 0;
  const VekEImageInfo* info = x->GetImageInfoPtr();
  VekZTiffExif* exif = info != nullptr ? const_cast<VekEImageInfo*>(info)->GetTiffExif() : nullptr;
  // The stage is added only when the orientation is wanted, can be read and changes the picture:
  // angle 0 with mirror 1 still needs it, angle 0 with mirror 0 does not. Missing image
  // information or Exif data means no turn.
  if (useFileOrientation && exif != nullptr && exif->GetOrientation(&angle, &mirror, 0) == 0 &&
      (angle != 0 || mirror != 0)) {
    auto* rotate = new VekEImageServerFilterRotateMirror();
    VekZObjContainer<VekEImageServer> stage(rotate);
    // The angle and mirror read above only decide whether a stage is needed; they are not passed
    // to it.
    rotate->SetAutoRotateMirrorBySrc(1);
    // The stage must receive the old source before source is made to name the stage; in the
    // reverse order it would be given itself as its source.
    rotate->SetSrcISContainer(source);
    source = stage;
  }
  result = new VekEImageServerTccb();
  // The orientation arguments are neutral (0 and 1) because the stage has already turned the
  // picture; asking for the file's orientation here would turn it again.
  if (result->SetIS(source.PeekContents(), rect, readPixels, progress, 0, 1, 0) != 0) {
    delete result;
    result = nullptr;
  }
  // Closed only after SetIS, which reads the pixels through the open input, and on failure as well
  // as success.
  x->CloseFile();
  return result;
}

// Reads through an input that stays the caller's. Unlike ReadRender, it passes the file's
// orientation and the extra orientation to SetIS, since nothing before it has turned the picture.
// Only kind 0 opens and closes the input here and uses origin; a small image comes from
// CreateSubImageIS and gets origin 0.
VekEImageServerTccb* VekE::Read(const void* file, VekEImageServerInput* input, VekEImageTypeDefine::_SUBIMAGE_KIND kind,
                                unsigned char useFileOrientation, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                unsigned char readPixels, VekZProgress* progress, unsigned char origin, const _VEKZRECT* rect,
                                VekZTiffExifTypeDefine::_ORIENTATION orientation) {
  if (file == nullptr || input == nullptr) return nullptr;
  VekEImageServerTccb* result = nullptr;
  if (kind == 0) {
    if (input->OpenFile(file, format, 1) != 0) return nullptr;
    result = new VekEImageServerTccb();
    if (result->SetIS(input, rect, readPixels, progress, useFileOrientation, orientation, origin) != 0) {
      delete result;
      result = nullptr;
    }
    // Reached after a failed SetIS too, so the caller's input is not left open.
    input->CloseFile();
    return result;
  }
  VekZObjContainer<VekEImageServer> sub = input->CreateSubImageIS(file, kind, -1);
  if (sub.PeekContents() == nullptr) return nullptr;
  result = new VekEImageServerTccb();
  if (result->SetIS(sub.PeekContents(), rect, readPixels, progress, useFileOrientation, orientation, 0) != 0) {
    delete result;
    result = nullptr;
  }
  return result;
}

// Reads one kind. The THM kind goes to its own reader; others are read into a local holder and
// copied out, so the caller owns the result. Every failure becomes null, which the list form takes
// as the sign to try the next kind.
VekEImageServerTccb* VekE::ReadDCF(VekYPathSpecA* path, const VekBRawReadParam* param,
                                   VekEImageTypeDefine::_SUBIMAGE_KIND kind, unsigned char useFileOrientation,
                                   VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels, VekZProgress* progress,
                                   VekZTiffExifTypeDefine::_ORIENTATION orientation, int32_t factor, unsigned char developGraph, int32_t automaticPyramid) {
  if (path == nullptr) return nullptr;
  // The caller's param, factor, developGraph and automaticPyramid are dropped here. The factor
  // goes in as 0 and, with ReadDCFTHM passing no record, CreateReadSource makes it 1, so this
  // image is read unreduced.
  if (kind == kReadKindThm)
    return ReadDCFTHM(path, useFileOrientation, format, readPixels, progress, orientation, 0, 0, -1);
  VekZObjContainer<VekEImageServer> holder;
  if (Read(&holder, path, param, kind, useFileOrientation, format, readPixels, progress, nullptr, orientation, factor,
           developGraph, automaticPyramid, nullptr, nullptr) != 0)
    return nullptr;
  return ReadCopyOf(holder);
}

// The list is an order of preference: the first kind that can be read wins. *found is written only
// with a result, so the caller must test the returned pointer before using it.
VekEImageServerTccb* VekE::ReadDCF(VekYPathSpecA* path, const VekBRawReadParam* param,
                                   const VekEImageTypeDefine::_SUBIMAGE_KIND* kinds, int32_t count,
                                   VekEImageTypeDefine::_SUBIMAGE_KIND* found, unsigned char useFileOrientation,
                                   VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels, VekZProgress* progress,
                                   VekZTiffExifTypeDefine::_ORIENTATION orientation, int32_t factor, unsigned char developGraph, int32_t automaticPyramid) {
  // Null kinds bring in the defaults whatever the count, so null with 3 still tries all five. A
  // negative count is refused only together with a list.
  if (kinds == nullptr || count == 0) {
    kinds = skDefault;
    count = 5;
  } else if (count < 0) {
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    VekEImageServerTccb* result = ReadDCF(path, param, kinds[i], useFileOrientation, format, readPixels, progress,
                                          orientation, factor, developGraph, automaticPyramid);
    if (result != nullptr) {
      if (found != nullptr) *found = kinds[i];
      return result;
    }
  }
  return nullptr;
}

VekEImageServerTccb* VekE::ReadDCFTHM(VekYPathSpecA* path, unsigned char useFileOrientation,
                                      VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char readPixels,
                                      VekZProgress* progress, VekZTiffExifTypeDefine::_ORIENTATION orientation, int32_t factor,
                                      unsigned char developGraph, int32_t automaticPyramid) {
  if (path == nullptr) return nullptr;
  VekYPathSpecA thm = VekYPathSpecUtil::FindTHM(*path);
  VekZObjContainer<VekEImageServer> holder;
  // Kind 0, because the picture wanted is the main image of the found file. The caller's path
  // object is not changed; the search result is a local copy.
  if (Read(&holder, &thm, nullptr, static_cast<ReadKind>(0), useFileOrientation, format, readPixels, progress, nullptr,
           orientation, factor, developGraph, automaticPyramid, nullptr, nullptr) != 0)
    return nullptr;
  return ReadCopyOf(holder);
}

// Tries the default kinds at factor 8, then again at 1 unless the file is raw: at most ten reads
// for a JPEG and five for a raw file. Null kinds of failure are not told apart.
VekEImageServerTccb* VekE::ReadDCF4ThumbnailDisplay(VekYPathSpecA* path, _READDCF4THUMBNAIL_MODE mode,
                                                    VekEImageTypeDefine::_SUBIMAGE_KIND* found,
                                                    unsigned char useFileOrientation,
                                                    VekEImageTypeDefine::_PIXEL_FORMAT format, VekZProgress* progress,
                                                    VekZTiffExifTypeDefine::_ORIENTATION orientation, unsigned char developGraph,
                                                    int32_t automaticPyramid) {
  if (path == nullptr) return nullptr;
  const VekYPathSpecTypeDefine::_APPFILEKIND_ID fileKind = CheckFileKind(*path, 0);
  // Done before the mode is tested, so the path carries its file kind even when another mode makes
  // the call return null.
  path->SetAppFileKindID(fileKind);
  if (mode != READDCF4THUMBNAIL_MODE_DEFAULT) return nullptr;
  // The factor changes only the last default, kind 0, because CreateReadSource ignores it for
  // small images and the THM reader fixes its own.
  for (int32_t factor : {8, 1}) {
    // A raw file is never developed at full size for a thumbnail.
    if (factor == 1 && IsRawFile(fileKind)) return nullptr;
    for (ReadKind kind : skDefault) {
      VekEImageServerTccb* result = ReadDCF(path, nullptr, kind, useFileOrientation, format, 1, progress, orientation,
                                            factor, developGraph, automaticPyramid);
      if (result != nullptr) {
        if (found != nullptr) *found = kind;
        return result;
      }
    }
  }
  return nullptr;
}

VekZTccb* VekE::ReadJpegFile(const void* file) {
  if (file == nullptr) return nullptr;
  // Declared before the reader, so it is destroyed after it; the reader works on this storage
  // through a plain pointer.
  std::unique_ptr<VekZStorageFile> storage(CreateStorageFile(file, 1));
  if (!storage || storage->Open(VekZFile::OPEN_PERM_READ) != 0) return nullptr;
  VekBHJpegReadStorage reader;
  VEKBHJIMAGEINFO info{};
  // The tests run in this order because the image information needs an opened reader. A file with
  // another colorKind is refused before a buffer is made, so there is nothing to release yet.
  if (!reader.Open(storage.get(), 1) || !reader.GetImageInfo(&info, false) || info.colorKind != 1) return nullptr;
  // Reading the image information has used the stream, so it is rewound before decoding. The
  // buffer maker is a function pointer that may be unset, hence the null test before the call.
  if (reader.Rewind() != 0 || ms_invokeFunctions.createTccb == nullptr) return nullptr;
  VekZTccb* tccb = ms_invokeFunctions.createTccb(4);
  if (tccb == nullptr) return nullptr;
  if (!reader.Decompress2(8, nullptr, tccb, 1, false)) {
    // The buffer came from the createTccb hook, so it goes back through DisposeTccbLocked and not
    // through delete.
    VekEImageServer::DisposeTccbLocked(tccb);
    return nullptr;
  }
  return tccb;
}
