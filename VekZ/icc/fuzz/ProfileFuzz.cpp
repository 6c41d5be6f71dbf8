// Opens hostile bytes as an ICC profile, makes every tag's element, asks the accessors and
// dumps of each, copies the profile, edits it and writes both: nothing may crash, hang or
// read outside the bytes, and what is written must open again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "VekZStorageMemory.h"
#include "VekZString.h"
#include "VekZcmsArray.h"
#include "VekZcmsCurve.h"
#include "VekZcmsDesc.h"
#include "VekZcmsElementsFixed.h"
#include "VekZcmsLut.h"
#include "VekZcmsProfile.h"
#include "VekZcmsText.h"

namespace {

// The casts below are unchecked and rely on the signature alone to tell the class, so a new case
// must name the class that belongs to its signature. Most answers are thrown away: the calls
// matter for the reads they make.
void Touch(const VekZcmsElement* e) {
  VekZString s;
  e->DumpTo(s);
  e->DumpDetail(s);
  switch (e->TagType()) {
    case VekZcmsSig('c', 'u', 'r', 'v'): {
      auto* c = static_cast<const VekZcmsElementCurve*>(e);
      std::unique_ptr<VekZcmsValueGamma> g(c->GetGammaTbl(256));
      if (g) {
        g->ReverseLinearInterpLUT16(g->LinearInterpLUT16(1000));
        VekZcmsValueGamma j;
        j.Join(*g, *g);
      }
      break;
    }
    case VekZcmsSig('d', 'e', 's', 'c'): {
      auto* d = static_cast<const VekZcmsElementTxtDesc*>(e);
      // The array is new and belongs to the caller; it may be null, which delete[] accepts.
      delete[] d->m_description.GetUniCode();
      d->m_description.ReferScript();
      break;
    }
    case VekZcmsSig('m', 'l', 'u', 'c'): {
      auto* m = static_cast<const VekZcmsElementMultiUnicode*>(e);
      // The count comes from the input and may claim billions of records, so the loop stops at 64
      // to keep a run short.
      for (uint32_t i = 0; i < m->GetCount() && i < 64; ++i) delete[] m->StringOf(i);
      uint32_t len = 0;
      delete[] m->GetStringFor(0x656E, &len);
      break;
    }
    case VekZcmsSig('m', 'f', 't', '1'):
    case VekZcmsSig('m', 'f', 't', '2'): {
      auto* l = static_cast<const VekZcmsElementLut*>(e);
      // The largest possible indices push the position calculation far beyond any real grid.
      l->CLUTof(0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu);
      l->OutputTableOf(0, 0);
      break;
    }
    case VekZcmsSig('p', 's', 'e', 'q'): {
      auto* p = static_cast<const VekZcmsElementProfileSequenceDesc*>(e);
      // The index runs to 16 whatever the count says, so positions without a structure are asked
      // for as well; those give null.
      for (uint32_t i = 0; i < 16; ++i)
        if (VekZcmsValueDescStruct* d = p->m_sequence.GetDesc(i)) {
          d->TechSig();
          if (d->m_pMfgDesc) d->m_pMfgDesc->ReferDesc();
          if (d->m_pModelDesc) delete[] d->m_pModelDesc->GetUniCode();
        }
      break;
    }
    case VekZcmsSig('n', 'c', 'l', '2'): {
      auto* n = static_cast<const VekZcmsElementNamedColor2*>(e);
      n->Prefix();
      for (uint32_t i = 0; i < 16; ++i) {
        n->ColorName(i);
        n->PCSCoords(i, 2);
        n->DeviceCoords(i, 3);
      }
      break;
    }
    case VekZcmsSig('c', 'r', 'd', 'i'): {
      auto* c = static_cast<const VekZcmsElementCrdInfo*>(e);
      for (uint32_t i = 0; i < 4; ++i) c->Name(i);
      break;
    }
    case VekZcmsSig('b', 'f', 'd', ' '): {
      auto* b = static_cast<const VekZcmsElementUcrBg*>(e);
      b->GetUcr(1);
      b->GetBg(1);
      b->GetDescription();
      break;
    }
    case VekZcmsSig('s', 'c', 'r', 'n'):
      static_cast<const VekZcmsElementScreening*>(e)->ScreeningData(1);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Larger inputs are passed over, which also keeps the cast of size to int32_t in range.
  if (size > (1u << 20)) return 0;
  VekZcmsProfile profile;
  // Refusing the bytes is an acceptable outcome and ends the run.
  if (!profile.Open(new VekZcmsProfileData(data, static_cast<int32_t>(size)))) return 0;
  VekZString text;
  profile.ReadTagString(VekZcmsSig('d', 'e', 's', 'c'), text);
  profile.ReadTagString(VekZcmsSig('c', 'p', 'r', 't'), text);
  for (uint32_t i = 0; i < profile.CountElement(); ++i) {
    std::unique_ptr<VekZcmsElement> e(profile.GetNthElement(static_cast<int32_t>(i)));
    if (e) Touch(e.get());
  }
  // Copied before the edit, so the loop below writes one profile with the new text and one without
  // it.
  VekZcmsProfile copy(profile);
  VekZcmsElementText cprt;
  cprt.SetText("fuzz");
  profile.SetElement(VekZcmsSig('c', 'p', 'r', 't'), &cprt);
  for (VekZcmsProfile* p : {&profile, &copy}) {
    VekZStorageMemoryWrite out;
    if (!p->WriteToStrage(out)) continue;
    VekZcmsProfile again;
    // A trap stops the run even in builds where assert is compiled out. A failed write is
    // tolerated, but written bytes must open and hold as many elements as their source.
    if (!again.Open(new VekZcmsProfileData(out.GetPointer(), out.GetLength()))) __builtin_trap();
    if (again.CountElement() != p->CountElement()) __builtin_trap();
  }
  return 0;
}
