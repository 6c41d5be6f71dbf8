// Path texts and names taken from data: the serialised folder text, relative paths, file
// names and their conversions between encodings. Nothing here writes to the disk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "VekYFileGuard.h"
#include "VekYPathSpec.h"
#include "VekYTextConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string zeroed = text.c_str();  // as the library's zero-terminated texts
  VekYPathSpecDirA folder;
  folder.Read(zeroed.c_str());
  VekZString saved;
  folder.Write(&saved);
  folder.GetDisplayString(static_cast<int32_t>(size % 64) - 8);
  VekYPathSpecR relative;
  if (relative.Set(zeroed.c_str()) == 0) {
    VekZString made;
    relative.Write(&made);
    const std::string written(static_cast<const char*>(made));
    if (!vekyplatform::IsContainedRelativePath(written) && !written.empty()) {
      __builtin_trap();  // an accepted relative path must stay inside its folder
    }
  }
  VekYPathSpecFile file(zeroed.c_str());
  file.GetKind().GetFileKindID();
  tTextConvert convert;
  std::string out;
  convert.TextToUTF8String(text, &out);
  convert.UTF8StringToText(text, &out);
  HFSUniStr255 name;
  convert.UTF8StringToHFSUniStr255(text, &name);
  convert.HFSUniStr255ToUTF8String(name, &out);
  unsigned char pascal[256];
  convert.UTF8StringToPascalText(text, pascal);
  VekMKanji::ByteToChar(zeroed.c_str(), static_cast<int32_t>(zeroed.size()));
  VekMEncoding encoding(1);
  if (!zeroed.empty()) {
    encoding.NCharacterByteType(zeroed.c_str(), static_cast<int32_t>(zeroed.size() - 1));
  }
  return 0;
}
