// Real profiles (Debian's icc-profiles-free, and colord-data's version 4 profiles) and
// profiles made by lcms2's tools, judged by independent readers: lcms2 itself, its transicc,
// argyll's iccdump, and Python's hashlib for the profile IDs.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "IccTestUtil.h"
#include "VekZStorageMemory.h"
#include "VekZString.h"
#include "VekZcmsCurve.h"
#include "VekZcmsDesc.h"
#include "VekZcmsElementsFixed.h"
#include "VekZcmsLut.h"
#include "VekZcmsProfile.h"
#include "VekZcmsText.h"
#include "TestSkip.h"
#include "TestFiles.h"

#ifdef VEKZ_ICC_HAVE_LCMS2
#include <lcms2.h>
#include <lcms2_plugin.h>
#endif

namespace {

const char kFreeDir[] = "/usr/share/color/icc";
// Version 4 profiles made by lcms2 (Debian package colord-data): 'mluc' texts, tags that
// share one curve, profile IDs.
const char kV4Dir[] = "/usr/share/color/icc/colord";

// A folder of this test process for the files it makes (CTest runs the cases of this
// program in parallel processes); removed at exit.
const std::string& WorkDir() {
  struct Dir {
    std::string path;
    Dir() {
      std::string tmpl = TAVRIN_BINARY_DIR "/icc-work-XXXXXX";
      if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~Dir() {
      if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
  };
  static Dir dir;
  return dir.path;
}

// Standard output of a shell command; ok is false when it exits with a failure.
std::string Shell(const std::string& cmd, bool* ok) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *ok = false;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *ok = pclose(p) == 0;
  return out;
}

std::vector<std::string> ProfilesIn(const char* dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4) {
        std::string ext = n.substr(n.size() - 4);
        for (char& c : ext) c = static_cast<char>(tolower(c));
        if (ext == ".icc" || ext == ".icm") out.push_back(std::string(dir) + "/" + n);
      }
    }
    closedir(d);
  }
  return out;
}

std::vector<std::string> FreeProfiles() { return ProfilesIn(kFreeDir); }
std::vector<std::string> V4Profiles() { return ProfilesIn(kV4Dir); }

// The pairs of tags (by index) whose entries name one data block, leaving out tag skip.
std::set<std::pair<uint32_t, uint32_t>> SharedPairs(const Bytes& p, uint32_t skip = 0xFFFFFFFFu) {
  std::set<std::pair<uint32_t, uint32_t>> out;
  const uint32_t n = Get32(p.data() + 128);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = i + 1; j < n; ++j)
      if (i != skip && j != skip && Get32(p.data() + 140 + 12 * i) != 0 &&
          memcmp(p.data() + 136 + 12 * i, p.data() + 136 + 12 * j, 8) == 0)
        out.emplace(i, j);
  return out;
}

// Python's hashlib on the profile IDs of the files: for each path "zero" (no ID), "match"
// (the MD5 of the file with the flags, the rendering intent and the ID as zero, as ICC.1
// computes it) or "stale"; empty when Python cannot run.
std::map<std::string, std::string> JudgeProfileIds(const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  if (paths.empty() || !tavrintest::HasTool("python3")) return out;
  const std::string script = WorkDir() + "/judge_ids.py";
  {
    std::ofstream f(script);
    f << "import hashlib, sys\n"
         "for path in sys.argv[1:]:\n"
         "    b = bytearray(open(path, 'rb').read())\n"
         "    given = bytes(b[84:100])\n"
         "    b[44:48] = bytes(4); b[64:68] = bytes(4); b[84:100] = bytes(16)\n"
         "    verdict = 'zero' if given == bytes(16) else ('match' if hashlib.md5(b).digest() == given else 'stale')\n"
         "    print(verdict, path)\n";
  }
  std::string cmd = "python3 '" + script + "'";
  for (const std::string& p : paths) cmd += " '" + p + "'";
  bool ok = false;
  std::istringstream lines(Shell(cmd + " 2>/dev/null", &ok));
  std::string verdict, path;
  while (lines >> verdict && std::getline(lines >> std::ws, path)) out[path] = verdict;
  return out;
}

bool HasId(const Bytes& p) { return p.size() >= 100 && Bytes(p.begin() + 84, p.begin() + 100) != Bytes(16, 0); }

// Each written file (with whether its source had an ID) carries a matching ID or none, as
// Python judges; nothing is judged without Python (the caller requires it).
void ExpectProfileIds(const std::map<std::string, bool>& written) {
  std::vector<std::string> files;
  for (const auto& [file, id] : written) files.push_back(file);
  const std::map<std::string, std::string> verdicts = JudgeProfileIds(files);
  if (verdicts.empty()) return;
  for (const auto& [file, id] : written) {
    auto v = verdicts.find(file);
    EXPECT_EQ(v == verdicts.end() ? "not judged" : v->second, id ? "match" : "zero") << file;
  }
}

Bytes Raw(const VekZcmsProfile& p, uint32_t i) {
  uint32_t size = 0;
  std::unique_ptr<unsigned char[]> b(p.GetNthElement(static_cast<int32_t>(i), size));
  return b ? Bytes(b.get(), b.get() + size) : Bytes{};
}

std::string SigText(uint32_t s) {
  std::string t(4, ' ');
  for (int i = 0; i < 4; ++i) t[i] = static_cast<char>(s >> (24 - 8 * i));
  return t;
}

uint32_t Channels(uint32_t space) {
  switch (space) {
    case VekZcmsSig('G', 'R', 'A', 'Y'):
      return 1;
    case VekZcmsSig('C', 'M', 'Y', 'K'):
      return 4;
    default:
      return 3;
  }
}

// transicc's terse output for 20 input values, or empty when transicc cannot take the
// profile (then there is nothing to compare).
std::string Transicc(const std::string& path, const Bytes& bytes) {
  VekZcmsProfileHead head(bytes.data());
  std::string values = WorkDir() + "/values.txt";
  {
    std::ofstream f(values);
    uint32_t n = Channels(head.ColorSpace());
    for (int i = 0; i < 20; ++i) {
      for (uint32_t c = 0; c < n; ++c) f << (5 + (i * 37 + c * 23) % 90) << ' ';
      f << '\n';
    }
  }
  std::string how = head.DeviceClass() == VekZcmsSig('l', 'i', 'n', 'k') ? " -l" : " -i";
  bool ok = false;
  std::string out = Shell("transicc -n" + how + "'" + path + "' < '" + values + "' 2>/dev/null", &ok);
  return ok ? out : std::string();
}

#ifdef VEKZ_ICC_HAVE_LCMS2

struct Lcms {
  explicit Lcms(const Bytes& b) : h(cmsOpenProfileFromMem(b.data(), static_cast<cmsUInt32Number>(b.size()))) {}
  ~Lcms() {
    if (h) cmsCloseProfile(h);
  }
  cmsHPROFILE h;
};

std::string LcmsInfo(cmsHPROFILE h, cmsInfoType what) {
  char buf[1024] = {};
  cmsGetProfileInfoASCII(h, what, "en", "US", buf, sizeof buf);
  return buf;
}

// Builds the profiles made with lcms2's tools and API once; their paths.
const std::vector<std::string>& Fixtures() {
  static std::vector<std::string> made = [] {
    std::vector<std::string> out;
    std::string src = std::string(kFreeDir) + "/sRGB.icc", dst = std::string(kFreeDir) + "/compatibleWithAdobeRGB1998.icc";
    if (tavrintest::HasTool("linkicc")) {
      const std::pair<const char*, const char*> links[] = {
          {"link-v2-8bit.icc", "-r 2.1 -8"}, {"link-v2-16bit.icc", "-r 2.1"}, {"link-v4.icc", "-r 4.3"}};
      for (const auto& l : links) {
        std::string path = WorkDir() + "/" + l.first;
        std::string cmd = std::string("linkicc ") + l.second + " -o '" + path + "' '" + src + "' '" + dst +
                          "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) out.push_back(path);
      }
    }
    // A named-colour profile with four device coordinates.
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigNamedColorClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigLabData);
    cmsNAMEDCOLORLIST* list = cmsAllocNamedColorList(nullptr, 3, 4, "Pre", "Suf");
    const char* names[] = {"First colour", "Second", "Third one"};
    for (int i = 0; i < 3; ++i) {
      cmsUInt16Number pcs[3] = {static_cast<cmsUInt16Number>(1000 * i + 1), 2, static_cast<cmsUInt16Number>(65535 - i)};
      cmsUInt16Number dev[cmsMAXCHANNELS] = {static_cast<cmsUInt16Number>(i), 0x1234, 0xFFFF,
                                             static_cast<cmsUInt16Number>(0x8000 + i)};
      cmsAppendNamedColor(list, names[i], pcs, dev);
    }
    cmsWriteTag(h, cmsSigNamedColor2Tag, list);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", "Named colours of the tests");
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    Bytes b(size);
    if (cmsSaveProfileToMem(h, b.data(), &size)) {
      std::string path = WorkDir() + "/named-colours.icc";
      tavrintest::WriteFileBytes(path, b);
      out.push_back(path);
    }
    cmsMLUfree(mlu);
    cmsFreeNamedColorList(list);
    cmsCloseProfile(h);
    return out;
  }();
  return made;
}

std::vector<std::string> AllProfiles() {
  std::vector<std::string> all = FreeProfiles();
  for (const std::string& f : V4Profiles()) all.push_back(f);
  for (const std::string& f : Fixtures()) all.push_back(f);
  return all;
}

// Compares one lut tag with lcms2's pipeline of it: input curves, CLUT points, output curves.
void CompareLut(const VekZcmsElementLut& lut, const cmsPipeline* pipe, bool eight, const std::string& what) {
  const cmsStage* in = nullptr;
  const cmsStage* clut = nullptr;
  const cmsStage* out = nullptr;
  for (const cmsStage* s = cmsPipelineGetPtrToFirstStage(pipe); s; s = cmsStageNext(s)) {
    if (cmsStageType(s) == cmsSigCLutElemType)
      clut = s;
    else if (cmsStageType(s) == cmsSigCurveSetElemType)
      (clut ? out : in) = s;
  }
  ASSERT_TRUE(clut && in && out) << what;
  const uint32_t scale = eight ? 257 : 1;
  auto compareCurves = [&](const cmsStage* s, bool input) {
    if (!s) return;
    auto* d = static_cast<const _cmsStageToneCurvesData*>(cmsStageData(s));
    uint32_t channels = input ? lut.InputChannel() : lut.OutputChannel();
    uint32_t entries = input ? lut.InputEntry() : lut.OutputEntry();
    ASSERT_EQ(d->nCurves, channels) << what;
    for (uint32_t c = 0; c < channels; ++c) {
      ASSERT_EQ(cmsGetToneCurveEstimatedTableEntries(d->TheCurves[c]), entries) << what;
      const cmsUInt16Number* t = cmsGetToneCurveEstimatedTable(d->TheCurves[c]);
      for (uint32_t i = 0; i < entries; ++i) {
        uint32_t ours = input ? lut.InputTableOf(c, i) : lut.OutputTableOf(c, i);
        ASSERT_EQ(ours * scale, t[i]) << what << (input ? " input " : " output ") << c << "," << i;
      }
    }
  };
  compareCurves(in, true);
  compareCurves(out, false);
  if (lut.InputChannel() != 3) return;  // the CLUT is addressed as three grid indices
  auto* d = static_cast<const _cmsStageCLutData*>(cmsStageData(clut));
  uint32_t g = lut.ClutNum(), o = lut.OutputChannel();
  ASSERT_EQ(d->nEntries, g * g * g * o) << what;
  for (uint32_t a = 0; a < g; ++a)
    for (uint32_t b = 0; b < g; ++b)
      for (uint32_t c = 0; c < g; ++c)
        for (uint32_t l = 0; l < o; ++l) {
          uint32_t ours = eight ? (lut.CLUTof(a, b, c, l) >> 8) * 257 : lut.CLUTof(a, b, c, l);
          ASSERT_EQ(ours, d->Tab.T[((a * g + b) * g + c) * o + l]) << what << " clut " << a << b << c << l;
        }
}

// Our sequence against lcms2's. Structures whose descriptions are not 'desc' types
// (version 4 sequences) are not ours to read: only their count is compared.
void ExpectSameSequence(const VekZcmsValueProfileSequenceDesc& ours, const cmsSEQ& seq, const std::string& what) {
  ASSERT_EQ(ours.GetCount(), seq.n) << what;
  for (cmsUInt32Number k = 0; k < seq.n; ++k) {
    VekZcmsValueDescStruct* d = ours.GetDesc(k);
    if (!d || !d->IsValid()) continue;
    const cmsPSEQDESC& s = seq.seq[k];
    EXPECT_EQ(d->MfgSig(), s.deviceMfg) << what << k;
    EXPECT_EQ(d->ModelSig(), s.deviceModel) << what << k;
    EXPECT_EQ((uint64_t{d->AttribH()} << 32) | d->AttribL(), s.attributes) << what << k;
    EXPECT_EQ(d->TechSig(), static_cast<uint32_t>(s.technology)) << what << k;
    char mfg[256] = {}, model[256] = {};
    cmsMLUgetASCII(s.Manufacturer, "en", "US", mfg, sizeof mfg);
    cmsMLUgetASCII(s.Model, "en", "US", model, sizeof model);
    const char* om = d->m_pMfgDesc->ReferDesc();
    const char* od = d->m_pModelDesc->ReferDesc();
    EXPECT_EQ(std::string(om ? om : ""), mfg) << what << k;
    EXPECT_EQ(std::string(od ? od : ""), model) << what << k;
  }
}

// Every tag's elements against lcms2's reading of the same profile.
void CompareWithLcms(const std::string& path, std::set<std::string>* typesSeen) {
  SCOPED_TRACE(path);
  Bytes bytes = tavrintest::ReadFileBytes(path);
  auto ours = OpenBytes(bytes);
  ASSERT_TRUE(ours) << "does not open";
  Lcms lc(bytes);
  ASSERT_TRUE(lc.h);
  cmsInt32Number n = cmsGetTagCount(lc.h);
  ASSERT_EQ(ours->CountElement(), static_cast<uint32_t>(n));
  for (cmsInt32Number i = 0; i < n; ++i) {
    cmsTagSignature sig = cmsGetTagSignature(lc.h, static_cast<cmsUInt32Number>(i));
    ASSERT_EQ(ours->GetElementTagSignature(static_cast<uint32_t>(i)), static_cast<uint32_t>(sig));
    Bytes raw = Raw(*ours, static_cast<uint32_t>(i));
    cmsUInt32Number size = cmsReadRawTag(lc.h, sig, nullptr, 0);
    Bytes theirs(size);
    cmsReadRawTag(lc.h, sig, theirs.data(), size);
    EXPECT_EQ(raw, theirs) << SigText(sig);
  }
  for (cmsInt32Number i = 0; i < n; ++i) {
    cmsTagSignature sig = cmsGetTagSignature(lc.h, static_cast<cmsUInt32Number>(i));
    std::unique_ptr<VekZcmsElement> e(ours->GetNthElement(i));
    if (!e) continue;
    uint32_t type = e->TagType();
    typesSeen->insert(SigText(type));
    std::string what = SigText(sig);
    if (type == VekZcmsSig('X', 'Y', 'Z', ' ') && e->GetSize() == 20) {
      auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(lc.h, sig));
      ASSERT_TRUE(xyz) << what;
      auto* x = static_cast<VekZcmsElementXYZ*>(e.get());
      EXPECT_EQ(x->X(), xyz->X) << what;
      EXPECT_EQ(x->Y(), xyz->Y) << what;
      EXPECT_EQ(x->Z(), xyz->Z) << what;
    } else if (type == VekZcmsSig('c', 'u', 'r', 'v')) {
      auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(lc.h, sig));
      ASSERT_TRUE(curve) << what;
      std::unique_ptr<VekZcmsValueGamma> g(static_cast<VekZcmsElementCurve*>(e.get())->GetGammaTbl(1024));
      ASSERT_TRUE(g) << what;
      // A one-entry curve is sampled rounding down; lcms2 rounds its own table. Together
      // they may differ by 2 where lcms2 lies above the exact power and we below.
      const int slack = static_cast<VekZcmsElementCurve*>(e.get())->m_num == 1 ? 2 : 1;
      for (uint32_t k = 0; k < 256; ++k) {
        int ours16 = g->LinearInterpLUT16(static_cast<uint16_t>(257 * k));
        int theirs16 = cmsEvalToneCurve16(curve, static_cast<cmsUInt16Number>(257 * k));
        EXPECT_LE(std::abs(ours16 - theirs16), slack) << what << " at " << 257 * k;
      }
    } else if (type == VekZcmsSig('m', 'f', 't', '1') || type == VekZcmsSig('m', 'f', 't', '2')) {
      auto* pipe = static_cast<const cmsPipeline*>(cmsReadTag(lc.h, sig));
      ASSERT_TRUE(pipe) << what;
      CompareLut(*static_cast<VekZcmsElementLut*>(e.get()), pipe, type == VekZcmsSig('m', 'f', 't', '1'), what);
    } else if (type == VekZcmsSig('p', 's', 'e', 'q')) {
      // lcms2 2.14 cannot read back the version 2 sequences it writes; those are judged
      // against its reading of the same sequence in a version 4 link (SequencesMatch).
      auto* seq = static_cast<const cmsSEQ*>(cmsReadTag(lc.h, sig));
      auto& ourSeq = static_cast<VekZcmsElementProfileSequenceDesc*>(e.get())->m_sequence;
      if (seq) ExpectSameSequence(ourSeq, *seq, what);
    } else if (type == VekZcmsSig('n', 'c', 'l', '2')) {
      auto* list = static_cast<const cmsNAMEDCOLORLIST*>(cmsReadTag(lc.h, sig));
      ASSERT_TRUE(list) << what;
      auto* nc = static_cast<VekZcmsElementNamedColor2*>(e.get());
      cmsUInt32Number count = cmsNamedColorCount(list);
      ASSERT_EQ(nc->GetCount(), count);
      for (cmsUInt32Number k = 0; k < count; ++k) {
        char name[256], prefix[33], suffix[33];
        cmsUInt16Number pcs[3], dev[cmsMAXCHANNELS];
        ASSERT_TRUE(cmsNamedColorInfo(list, k, name, prefix, suffix, pcs, dev));
        EXPECT_STREQ(nc->ColorName(k), name);
        EXPECT_STREQ(nc->Prefix(), prefix);
        EXPECT_STREQ(nc->Suffix(), suffix);
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(nc->PCSCoords(k, c), pcs[c]) << k << "," << c;
        for (uint32_t c = 0; c < nc->GetDeviceCoordinates(); ++c)
          EXPECT_EQ(nc->DeviceCoords(k, c), dev[c]) << k << "," << c;
      }
    }
  }
  const std::pair<uint32_t, cmsInfoType> texts[] = {{VekZcmsSig('d', 'e', 's', 'c'), cmsInfoDescription},
                                                    {VekZcmsSig('c', 'p', 'r', 't'), cmsInfoCopyright}};
  for (const auto& t : texts) {
    VekZString s;
    std::unique_ptr<VekZcmsElement> e(ours->GetElement(t.first));
    uint32_t type = e ? e->TagType() : 0;
    bool readable = type == VekZcmsSig('d', 'e', 's', 'c') || type == VekZcmsSig('t', 'e', 'x', 't') ||
                    type == VekZcmsSig('m', 'l', 'u', 'c');
    ASSERT_EQ(ours->ReadTagString(t.first, s), readable) << SigText(t.first);
    if (readable) {
      EXPECT_EQ(std::string(s), LcmsInfo(lc.h, t.second)) << SigText(t.first);
    }
  }
}

TEST(IccRealProfiles, EveryProfileAgreesWithLcms) {
  if (FreeProfiles().empty())
    TAVRIN_SKIP_OR_FAIL(std::string("no profiles in ") + kFreeDir + " (Debian package icc-profiles-free)");
  std::set<std::string> types;
  for (const std::string& path : AllProfiles()) CompareWithLcms(path, &types);
  // The tables above were really exercised.
  for (const char* t : {"mft2", "curv", "XYZ ", "desc", "text"}) EXPECT_TRUE(types.count(t)) << t;
  if (tavrintest::HasTool("linkicc")) {
    for (const char* t : {"mft1", "pseq", "mluc", "ncl2"}) EXPECT_TRUE(types.count(t)) << t;
  }
  // The profiles lcms2's linker makes were compared too, unless it is missing.
  TAVRIN_REQUIRE_TOOLS("linkicc");
}

// Written profiles: same tags and bytes, the same tags sharing data, a profile ID that
// Python's hashlib confirms (zero where the source had none), and the same colours through
// transicc; argyll's iccdump reads them wherever it reads the original.
TEST(IccRealProfiles, UnchangedRoundTrip) {
  if (FreeProfiles().empty())
    TAVRIN_SKIP_OR_FAIL(std::string("no profiles in ") + kFreeDir + " (Debian package icc-profiles-free)");
  // Our own checks run on every profile; the judges' checks where they are installed, and a
  // missing judge ends the case as skipped (failed under CI) at its end.
  const bool transicc = tavrintest::HasTool("transicc"), iccdump = tavrintest::HasTool("iccdump");
  int comparedColours = 0;
  std::map<std::string, bool> idExpected;  // written file: whether it must carry an ID
  for (const std::string& path : AllProfiles()) {
    SCOPED_TRACE(path);
    Bytes original = tavrintest::ReadFileBytes(path);
    auto ours = OpenBytes(original);
    ASSERT_TRUE(ours);
    Bytes written = Write(*ours);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(Get32(written.data()), written.size());
    EXPECT_EQ(written.size() % 4, 0u);
    auto again = OpenBytes(written);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->CountElement(), ours->CountElement());
    for (uint32_t i = 0; i < ours->CountElement(); ++i) {
      EXPECT_EQ(again->GetElementTagSignature(i), ours->GetElementTagSignature(i));
      EXPECT_EQ(Raw(*again, i), Raw(*ours, i)) << SigText(ours->GetElementTagSignature(i));
      EXPECT_EQ(Get32(written.data() + 136 + 12 * i) % 4, 0u);
    }
    EXPECT_EQ(SharedPairs(written), SharedPairs(original)) << "tags sharing data";
    EXPECT_EQ(memcmp(written.data() + 4, original.data() + 4, 80), 0) << "header";
    EXPECT_EQ(memcmp(written.data() + 100, original.data() + 100, 28), 0) << "header";
    std::string rewritten = WorkDir() + "/rewritten-" + std::to_string(idExpected.size()) + ".icc";
    tavrintest::WriteFileBytes(rewritten, written);
    idExpected[rewritten] = HasId(original);
    if (transicc) {
      std::string before = Transicc(path, original);
      if (!before.empty()) {
        EXPECT_EQ(Transicc(rewritten, written), before);
        ++comparedColours;
      }
    }
    if (iccdump) {
      bool okOriginal = false, okWritten = false;
      Shell("iccdump -v3 '" + path + "' >/dev/null 2>&1", &okOriginal);
      Shell("iccdump -v3 '" + rewritten + "' >/dev/null 2>&1", &okWritten);
      if (okOriginal) {
        EXPECT_TRUE(okWritten) << "iccdump refuses the written profile";
      }
    }
  }
  if (transicc) {
    EXPECT_GT(comparedColours, 5);
  }
  ExpectProfileIds(idExpected);
  TAVRIN_REQUIRE_TOOLS("transicc", "iccdump", "python3");
}

// The version 4 profiles of colord-data, laid out by lcms2 in table order, come back byte for
// byte: the same size, the curve that three tags share written once, the profile ID still
// the MD5 of the bytes (lcms2's own cmsMD5computeID agrees), the description read.
TEST(IccRealProfiles, VersionFourProfilesComeBackWhole) {
  const std::vector<std::string> profiles = V4Profiles();
  if (profiles.empty())
    TAVRIN_SKIP_OR_FAIL(std::string("no profiles in ") + kV4Dir + " (Debian package colord-data)");
  int shared = 0;
  for (const std::string& path : profiles) {
    SCOPED_TRACE(path);
    const Bytes original = tavrintest::ReadFileBytes(path);
    ASSERT_EQ(original[8], 4) << "not a version 4 profile";
    auto ours = OpenBytes(original);
    ASSERT_TRUE(ours);
    const Bytes written = Write(*ours);
    EXPECT_EQ(written.size(), original.size());
    EXPECT_TRUE(written == original) << "written bytes differ";
    shared += !SharedPairs(original).empty();
    Lcms lc(written);
    ASSERT_TRUE(lc.h);
    cmsUInt8Number given[16], computed[16];
    cmsGetHeaderProfileID(lc.h, given);
    ASSERT_TRUE(cmsMD5computeID(lc.h));
    cmsGetHeaderProfileID(lc.h, computed);
    EXPECT_EQ(memcmp(given, computed, 16), 0) << "lcms2 computes another ID";
    EXPECT_TRUE(HasId(written));
    VekZString desc;
    ASSERT_TRUE(ours->ReadTagString(VekZcmsSig('d', 'e', 's', 'c'), desc));
    EXPECT_FALSE(std::string(desc).empty());
    EXPECT_EQ(std::string(desc), LcmsInfo(lc.h, cmsInfoDescription));
  }
  EXPECT_GT(shared, 0) << "no profile shares tag data";
}

// A new copyright on every profile: lcms2 reads it, every other tag keeps its bytes and its
// sharing, the profile ID follows the new bytes, the colours stay the same.
TEST(IccRealProfiles, EditCopyrightKeepsTheRest) {
  if (FreeProfiles().empty())
    TAVRIN_SKIP_OR_FAIL(std::string("no profiles in ") + kFreeDir + " (Debian package icc-profiles-free)");
  const uint32_t kCprt = VekZcmsSig('c', 'p', 'r', 't');
  const bool transicc = tavrintest::HasTool("transicc");
  std::map<std::string, bool> idExpected;  // edited file: whether it must carry an ID
  for (const std::string& path : AllProfiles()) {
    SCOPED_TRACE(path);
    Bytes original = tavrintest::ReadFileBytes(path);
    auto ours = OpenBytes(original);
    ASSERT_TRUE(ours);
    auto before = OpenBytes(original);
    uint32_t cprtAt = 0;
    while (cprtAt < ours->CountElement() && ours->GetElementTagSignature(cprtAt) != kCprt) ++cprtAt;
    VekZcmsElementText text;
    text.SetText("Edited by the tests");
    ASSERT_TRUE(ours->SetElement(kCprt, &text));
    Bytes written = Write(*ours);
    ASSERT_FALSE(written.empty());
    Lcms lc(written);
    ASSERT_TRUE(lc.h);
    EXPECT_EQ(LcmsInfo(lc.h, cmsInfoCopyright), "Edited by the tests");
    auto again = OpenBytes(written);
    ASSERT_TRUE(again);
    for (uint32_t i = 0; i < before->CountElement(); ++i) {
      uint32_t sig = before->GetElementTagSignature(i);
      if (sig == kCprt) continue;
      EXPECT_EQ(again->GetElementTagSignature(i), sig);
      EXPECT_EQ(Raw(*again, i), Raw(*before, i)) << SigText(sig);
    }
    EXPECT_EQ(SharedPairs(written, cprtAt), SharedPairs(original, cprtAt)) << "tags sharing data";
    std::string edited = WorkDir() + "/edited-" + std::to_string(idExpected.size()) + ".icc";
    tavrintest::WriteFileBytes(edited, written);
    idExpected[edited] = HasId(original);
    if (transicc) {
      std::string was = Transicc(path, original);
      if (!was.empty()) {
        EXPECT_EQ(Transicc(edited, written), was);
      }
    }
  }
  ExpectProfileIds(idExpected);
  TAVRIN_REQUIRE_TOOLS("transicc", "python3");
}

// The version 2 links' sequences read by us equal the version 4 link's read by lcms2: all
// three describe the same two profiles.
TEST(IccRealProfiles, SequencesMatch) {
  TAVRIN_REQUIRE_TOOLS("linkicc");
  const std::string dir = WorkDir();
  Fixtures();
  Bytes v4 = tavrintest::ReadFileBytes(dir + "/link-v4.icc");
  Lcms lc(v4);
  ASSERT_TRUE(lc.h);
  auto* seq = static_cast<const cmsSEQ*>(cmsReadTag(lc.h, cmsSigProfileSequenceDescTag));
  ASSERT_TRUE(seq);
  ASSERT_EQ(seq->n, 2u);
  for (const char* name : {"/link-v2-8bit.icc", "/link-v2-16bit.icc"}) {
    auto p = OpenBytes(tavrintest::ReadFileBytes(dir + name));
    ASSERT_TRUE(p) << name;
    std::unique_ptr<VekZcmsElement> e(p->GetElement(VekZcmsSig('p', 's', 'e', 'q')));
    ASSERT_TRUE(e) << name;
    auto& ours = static_cast<VekZcmsElementProfileSequenceDesc*>(e.get())->m_sequence;
    for (uint32_t k = 0; k < 2; ++k) ASSERT_TRUE(ours.GetDesc(k) && ours.GetDesc(k)->IsValid()) << name << k;
    ExpectSameSequence(ours, *seq, name);
  }
}

TEST(IccRealProfiles, FixturesCarryWhatTheyShould) {
  TAVRIN_REQUIRE_TOOLS("linkicc");
  std::map<std::string, std::set<std::string>> types;
  for (const std::string& path : Fixtures()) {
    auto p = OpenBytes(tavrintest::ReadFileBytes(path));
    ASSERT_TRUE(p) << path;
    for (uint32_t i = 0; i < p->CountElement(); ++i) {
      Bytes raw = Raw(*p, i);
      if (raw.size() >= 4) types[path.substr(path.rfind('/') + 1)].insert(SigText(Get32(raw.data())));
    }
  }
  EXPECT_TRUE(types["link-v2-8bit.icc"].count("mft1"));
  EXPECT_TRUE(types["link-v2-8bit.icc"].count("pseq"));
  EXPECT_TRUE(types["link-v2-16bit.icc"].count("mft2"));
  EXPECT_TRUE(types["link-v4.icc"].count("mluc"));
  EXPECT_TRUE(types["link-v4.icc"].count("mAB "));
  EXPECT_TRUE(types["named-colours.icc"].count("ncl2"));
}

#else

TEST(IccRealProfiles, NeedsLcms2) { TAVRIN_SKIP_OR_FAIL("lcms2 headers absent (Debian package liblcms2-dev)"); }

#endif

}  // namespace
