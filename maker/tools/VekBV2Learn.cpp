// vek-bv2-learn: learns the BV2 developer's knowledge from full-colour reference images and
// writes the knowledge file that `vek-develop --bv2-knowledge` (develop method 300) reads.
//
//   vek-bv2-learn [--judge-allowance N] [--estimate-allowances LOW,HIGH] [--scan-result FILE]
//                 [--scan-report FILE] [--histogram FILE] [--evaluate IMAGE]... KNOWLEDGE [REFERENCE...]
//
// References are 8- or 16-bit TIFF or PNG images, read by the library; every pixel of
// each (less 3 on every side) is learned as each of the four sites. Without references the
// knowledge file is read instead, for --evaluate and --histogram. --scan-result writes the
// scan-result file, --scan-report the scan report and --histogram the develop histogram of the
// knowledge (texts in CP932 with CR LF). --evaluate develops the mosaic simulated from IMAGE with the
// knowledge and prints the root mean square error beyond the lower estimate allowance, one
// line "IMAGE: error E" each. Any refusal or failure exits non-zero with its reason on stderr.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VekE.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmorLib.h"
#include "VekEVelmorMessages.h"
#include "VekZBV2.h"
#include "VekZFile.h"
#include "VekZObjContainer.h"
#include "VekZTccb.h"
#include "tOSXFileSpec.h"

namespace {

int LearnUsage() {
  std::fputs("usage: vek-bv2-learn [--judge-allowance N] [--estimate-allowances LOW,HIGH] [--scan-result FILE]\n"
             "                     [--scan-report FILE] [--histogram FILE] [--evaluate IMAGE]... KNOWLEDGE "
             "[REFERENCE...]\n"
             "REFERENCE: full-colour 8- or 16-bit TIFF or PNG images to learn from; without any, KNOWLEDGE is read\n"
             "(for --evaluate and --histogram). Allowances are whole numbers of 12-bit units from 0\n"
             "(defaults 81 and 34,819).\n",
             stderr);
  return 2;
}

int LearnFail(const std::string& text, int code = 1) {
  std::fprintf(stderr, "vek-bv2-learn: %s\n", text.c_str());
  return code;
}

// A whole number from 0 to 65535, or false.
bool LearnNumber(const std::string& text, int32_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > 65535) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// A path as the library's file reference: an empty text, or why there is none in words.
std::string LearnFileSpec(const std::string& path, tOSXFileSpec* spec) {
  const size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  if (folder.empty()) folder = "/";
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return "it names no file";
  char* absolute = realpath(folder.c_str(), nullptr);
  if (absolute == nullptr)
    return "its folder " + folder + ": " + VekEVelmorErrnoCause(errno);
  const bool ok = spec->InitializeWithUTF8String(absolute);
  std::free(absolute);
  if (!ok) return "its folder " + folder + " cannot be used";
  spec->SetFileNameUTF8String(name.c_str());
  return std::string();
}

// An image read for learning or evaluating, and its buffer.
struct LearnImage {
  VekZObjContainer<VekEImageServerTccb> server;
  VekZObjContainer<VekZTccb> plain;
  VekZTccb* tccb = nullptr;
};

// Reads an image through the library: the library's own inputs at 16 bits a sample (16-bit
// TIFF), else the host's image reader at 8 bits (8-bit TIFF, PNG). Empty with the image held,
// or the reason.
std::string LearnReadImage(const std::string& path, LearnImage* image) {
  if (access(path.c_str(), R_OK) != 0) return VekEVelmorErrnoCause(errno);
  tOSXFileSpec spec;
  const std::string unusable = LearnFileSpec(path, &spec);
  if (!unusable.empty()) return unusable;
  image->server.ReleaseAndSet(
      VekE::Read(&spec, nullptr, VekEImageTypeDefine::SIK_NONE, 0, VekEImageTypeDefine::PF_64, 1, nullptr, nullptr, 0));
  if (image->server.PeekContents() != nullptr) image->tccb = image->server.PeekContents()->GetTccb();
  if (image->tccb == nullptr) {
    image->plain.ReleaseAndSet(VekE::ReadImageFile(&spec, 0));
    image->tccb = image->plain.PeekContents();
  }
  VekZTccb* tccb = image->tccb;
  if (tccb == nullptr) return "not an image the library reads (8- or 16-bit TIFF or PNG)";
  if (tccb->m_BytesPerPixel != 4 && tccb->m_BytesPerPixel != 8) return "not a full-colour image";
  const _VEKZRECT r = tccb->GetValidRect();
  if (r.right - r.left < 7 || r.bottom - r.top < 7) return "smaller than 7 x 7 pixels";
  return std::string();
}

// Stops the library on every way out.
struct LearnLibrary {
  bool started = initVEKLib() == 1;
  ~LearnLibrary() {
    if (started) finalizeVEKLib();
  }
};

struct LearnReport {
  const char* what;
  std::string path;
  int16_t (VekZBV2::*write)(const void*) const;
};

}  // namespace

int main(int argc, char** argv) {
  int32_t judgeAllowance = 81, estimateLow = 34, estimateHigh = 819;
  std::string knowledge, scanResult, scanReport, histogram;
  std::vector<std::string> references, evaluate;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--judge-allowance") {
      if (!hasValue || !LearnNumber(argv[++i], &judgeAllowance))
        return LearnFail("--judge-allowance needs a whole number from 0 to 65535", 2);
    } else if (arg == "--estimate-allowances") {
      const std::string value = hasValue ? argv[++i] : "";
      const size_t comma = value.find(',');
      if (comma == std::string::npos || !LearnNumber(value.substr(0, comma), &estimateLow) ||
          !LearnNumber(value.substr(comma + 1), &estimateHigh) || estimateLow > estimateHigh)
        return LearnFail("--estimate-allowances needs LOW,HIGH: whole numbers from 0 to 65535, LOW not above HIGH", 2);
    } else if (arg == "--scan-result" && hasValue) {
      scanResult = argv[++i];
    } else if (arg == "--scan-report" && hasValue) {
      scanReport = argv[++i];
    } else if (arg == "--histogram" && hasValue) {
      histogram = argv[++i];
    } else if (arg == "--evaluate" && hasValue) {
      evaluate.push_back(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return LearnUsage();
    } else if (knowledge.empty()) {
      knowledge = arg;
    } else {
      references.push_back(arg);
    }
  }
  if (knowledge.empty()) return LearnUsage();
  if (references.empty() && ((evaluate.empty() && histogram.empty()) || !scanResult.empty() || !scanReport.empty()))
    return LearnUsage();

  LearnLibrary library;
  if (!library.started) return LearnFail("the library did not start: " + VekEVelmorStartFailure());

  VekZObjContainer<VekZBV2> developer(new VekZBV2());
  VekZBV2* bv2 = developer.PeekContents();
  if (bv2->SetEnvironment(nullptr, nullptr, judgeAllowance, estimateLow, estimateHigh) != 0)
    return LearnFail("the allowances were refused", 2);

  tOSXFileSpec knowledgeSpec;
  const std::string unusable = LearnFileSpec(knowledge, &knowledgeSpec);
  if (!unusable.empty()) return LearnFail("cannot use the knowledge file " + knowledge + ": " + unusable);

  if (references.empty()) {
    if (access(knowledge.c_str(), R_OK) != 0)
      return LearnFail("cannot read the knowledge file " + knowledge + ": " +
                       VekEVelmorErrnoCause(errno));
    const int16_t status = bv2->ReadKnoledge(&knowledgeSpec);
    if (status != 0)
      return LearnFail("cannot read the knowledge file " + knowledge + ": not a knowledge file of the BV2 developer (" +
                       std::to_string(status) + ")");
  } else {
    if (bv2->BeginScan() != 0) return LearnFail("the learning scan did not start");
    for (const std::string& reference : references) {
      LearnImage image;
      const std::string reason = LearnReadImage(reference, &image);
      if (!reason.empty()) return LearnFail("cannot learn from " + reference + ": " + reason);
      if (bv2->ScanTccb(image.tccb, nullptr, nullptr, VekZBV2Types::CA_R) != 0)
        return LearnFail("cannot learn from " + reference + ": the scan failed (too little memory)");
    }
    if (bv2->EndScan() != 0) return LearnFail("the learned data built no knowledge");
    VekZFile::ClearLastPlatformFailure();
    int16_t status = bv2->WriteKnoledge(&knowledgeSpec);
    if (status != 0)
      return LearnFail("cannot write the knowledge file " + knowledge + ": " + VekEVelmorWriteCause(status));
    const LearnReport reports[] = {{"the scan-result file", scanResult, &VekZBV2::WriteScanResult},
                                   {"the scan report", scanReport, &VekZBV2::DumpScanResult},
                                   {"the develop histogram", histogram, &VekZBV2::DumpDevelopHistogram}};
    for (const LearnReport& report : reports) {
      if (report.path.empty()) continue;
      tOSXFileSpec spec;
      const std::string why = LearnFileSpec(report.path, &spec);
      if (!why.empty()) return LearnFail("cannot write " + std::string(report.what) + " " + report.path + ": " + why);
      VekZFile::ClearLastPlatformFailure();
      status = (bv2->*report.write)(&spec);
      if (status != 0)
        return LearnFail("cannot write " + std::string(report.what) + " " + report.path + ": " +
                         VekEVelmorWriteCause(status));
    }
  }
  if (!histogram.empty() && references.empty()) {
    tOSXFileSpec spec;
    const std::string why = LearnFileSpec(histogram, &spec);
    if (!why.empty() || bv2->DumpDevelopHistogram(&spec) != 0)
      return LearnFail("cannot write the develop histogram " + histogram);
  }

  for (const std::string& path : evaluate) {
    LearnImage image;
    const std::string reason = LearnReadImage(path, &image);
    if (!reason.empty()) return LearnFail("cannot evaluate " + path + ": " + reason);
    VekZTccb* source = image.tccb;
    VekZObjContainer<VekZTccb> developed(VekE::CreateTccb(source->m_BytesPerPixel, nullptr, 0));
    double error = 0.0;
    if (developed.PeekContents() == nullptr ||
        bv2->DevelopTccb(developed.PeekContents(), source, VekZBV2Types::CA_R, nullptr, &error) != 0)
      return LearnFail("cannot evaluate " + path + ": the develop failed (too little memory)");
    std::printf("%s: error %.4f\n", path.c_str(), error);
  }
  return 0;
}
