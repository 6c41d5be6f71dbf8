// vek-3dlut: makes a lattice store of a 3D colour mapping, which the develop (vek-develop
// --3d-lut STORE --param 3d-id=ID) registers and maps its colours through.
//
//   vek-3dlut --id ID [--search] [--save-transform DATA] (--pairs FILE | --transform DATA) out
//
// The mapping comes from control colours: --pairs reads a text of pairs, one a line, "R G B R' G'
// B'" (a source colour and the colour it becomes, components from 0 to 255, blanks or commas
// between them; '#' starts a comment), and builds the tetrahedral transform of those pairs
// (--search: the full mesh search); --transform reads the transform's own data file (two
// sections: the pairs, the mesh is built; five: the stored mesh is kept). The transform is
// baked into the lattice, which gets the identifier ID (1 to 2147483647, the develop record's
// range) and is written to out. --save-transform writes the transform's data file as well
// (with the mesh computed). Any failure exits 1 with its reason in words and leaves out as it
// was; a usage fault exits 2.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

#include "PosixStandIn.h"
#include "VekEVelmorMessages.h"
#include "VekZColor3DMapping.h"
#include "VekZFile.h"
#include "VekZStorageMemory.h"

namespace {

// At most this many pairs, and this many bytes of pairs text.
constexpr int32_t kLutMaxPairs = 1000;
constexpr std::streamsize kLutMaxPairsBytes = 1 << 20;

int LutUsage() {
  std::fputs("usage: vek-3dlut --id ID [--search] [--save-transform DATA] (--pairs FILE | --transform DATA) out\n"
             "  --pairs FILE      control colours, a pair a line: R G B R' G' B' (0 to 255)\n"
             "  --transform DATA  the 3D transform's data file\n"
             "  --id ID           the lattice's identifier, 1 to 2147483647 (vek-develop --param 3d-id=ID)\n",
             stderr);
  return 2;
}

int LutFail(const std::string& text) {
  std::fprintf(stderr, "vek-3dlut: %s\n", text.c_str());
  return 1;
}

// A status of the transform, the mapping or the store in words.
std::string LutStatusText(int32_t status) {
  const char* text = nullptr;
  switch (status) {
    case VekZColor3DTransForm::kErrNoSource: text = "there are no control colours"; break;
    case VekZColor3DTransForm::kErrCountMismatch: text = "the source and destination colours differ in number"; break;
    case VekZColor3DTransForm::kErrWeightOutside: text = "the control colours' centre lies outside their mesh"; break;
    case VekZColor3DTransForm::kErrFewSections: text = "the data file has fewer than two sections"; break;
    case VekZColor3DTransForm::kErrNoSection: text = "a section of the data file is missing"; break;
    case VekZColor3DTransForm::kErrSectionName: text = "a section of the data file has the wrong name"; break;
    case VekZColor3DTransForm::kErrBadKey: text = "a count or value of the data file is missing or unusable"; break;
    case VekZColor3DTransForm::kErrNoBorder:
      text = "the source colours span no volume (at least four not in one plane are needed)";
      break;
    case VekZColor3DTransForm::kErrNoMesh: text = "no mesh of the source colours was found"; break;
    case VekZColor3DTransForm::kErrNotMapped: text = "a lattice colour lies outside the transform"; break;
    default: break;
  }
  const std::string number = "(status " + std::to_string(status) + ")";
  return text != nullptr ? std::string(text) + " " + number : "failed " + number;
}

// The pairs of the text into the two lists: an empty text, or why not in words.
std::string LutReadPairs(const std::string& file, VekZListTemplate<VekZVector3>* src, VekZListTemplate<VekZVector3>* dst) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot read " + file + ": " + VekEVelmorErrnoCause(errno);
  std::string text(static_cast<size_t>(kLutMaxPairsBytes) + 1, '\0');
  in.read(&text[0], kLutMaxPairsBytes + 1);
  if (in.bad()) return "cannot read " + file;
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > static_cast<size_t>(kLutMaxPairsBytes))
    return file + " is larger than " + std::to_string(kLutMaxPairsBytes) + " bytes";
  std::istringstream lines(text);
  std::string line;
  int32_t number = 0, count = 0;
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    for (char& c : line)
      if (c == ',' || c == '\t' || c == '\r') c = ' ';
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    double v[6];
    int n = 0;
    double extra = 0;
    while (n < 6 && fields >> v[n]) ++n;
    if (n == 0 && fields.eof()) continue;  // blank or comment
    const std::string where = file + " line " + std::to_string(number);
    if (n < 6 || (fields >> extra) || !fields.eof()) return where + ": not six numbers R G B R' G' B'";
    for (const double x : v)
      if (!std::isfinite(x)) return where + ": a number that is not finite";
    if (++count > kLutMaxPairs) return file + " holds more than " + std::to_string(kLutMaxPairs) + " pairs";
    src->InsBottom(VekZVector3(v[0], v[1], v[2]));
    dst->InsBottom(VekZVector3(v[3], v[4], v[5]));
  }
  if (count == 0) return file + " holds no pairs";
  return std::string();
}

// The bytes into the file through an owned temporary file beside it (what a killed run leaves
// the next writer in that folder clears), so that a failure leaves the file as it was: an
// empty text, or why not in words.
std::string LutWriteFile(const std::string& out, const unsigned char* bytes, size_t length) {
  const int16_t status = sysposix::WriteWholeFile(out, bytes, length);
  return status == 0 ? std::string() : "cannot write " + out + ": " + VekEVelmorWriteCause(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string pairs, transform, saveTransform, out;
  long long id = 0;
  bool haveId = false;
  uint8_t search = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--id" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      id = std::strtoll(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || id < 1 || id > 2147483647)
        return LutFail("the identifier must be a number from 1 to 2147483647");
      haveId = true;
    } else if (arg == "--search") {
      search = 1;
    } else if (arg == "--pairs" && i + 1 < argc) {
      pairs = argv[++i];
    } else if (arg == "--transform" && i + 1 < argc) {
      transform = argv[++i];
    } else if (arg == "--save-transform" && i + 1 < argc) {
      saveTransform = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return LutUsage();
    } else if (out.empty()) {
      out = arg;
    } else {
      return LutUsage();
    }
  }
  if (!haveId || out.empty() || pairs.empty() == transform.empty()) return LutUsage();

  VekZObjContainer<VekZColor3DMapping> holder(new VekZColor3DMapping(4095));
  VekZColor3DMapping* mapping = holder.PeekContents();
  if (mapping->GetLut() == nullptr || !mapping->GetLut()->IsValid()) return LutFail("too little memory");
  if (!pairs.empty()) {
    VekZListTemplate<VekZVector3> src, dst;
    const std::string refusal = LutReadPairs(pairs, &src, &dst);
    if (!refusal.empty()) return LutFail(refusal);
    const int16_t status = mapping->SetMapping(src, dst, search, 1);
    if (status != 0) return LutFail("cannot map the control colours of " + pairs + ": " + LutStatusText(status));
  } else {
    if (access(transform.c_str(), R_OK) != 0) return LutFail("cannot read " + transform + ": " + VekEVelmorErrnoCause(errno));
    const int16_t status = mapping->Read3DTransFormData(transform.c_str(), 1);
    if (status != 0) return LutFail("cannot use the data file " + transform + ": " + LutStatusText(status));
  }
  mapping->GetLut()->m_ID3DLUT = static_cast<VekZColor3DTypeDefine::_ID_3DLUT>(id);
  if (!saveTransform.empty()) {
    VekZFile::ClearLastPlatformFailure();
    const int16_t status = mapping->Save3DTransFormData(saveTransform.c_str());
    if (status != 0) return LutFail("cannot write the data file " + saveTransform + ": " + VekEVelmorWriteCause(status));
  }
  VekZStorageMemoryWrite store;
  const int16_t status = mapping->SaveMappingData(&store);
  if (status != 0) return LutFail("cannot make the store: " + LutStatusText(status));
  const std::string failure = LutWriteFile(out, store.GetPointer(), static_cast<size_t>(store.GetLength()));
  if (!failure.empty()) return LutFail(failure);
  return 0;
}
