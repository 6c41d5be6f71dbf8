// The two element factories: one table row per tag type.
#include <new>

#include "VekZcmsArray.h"
#include "VekZcmsCurve.h"
#include "VekZcmsDesc.h"
#include "VekZcmsElement.h"
#include "VekZcmsElementsFixed.h"
#include "VekZcmsLut.h"
#include "VekZcmsText.h"

namespace {

// Gives the constructors one common signature so that the table can hold them as function
// pointers. Null means no memory; an element that refused the bytes is still returned.
template <class E>
VekZcmsElement* Make(unsigned char* data, uint32_t size) {
  return new (std::nothrow) E(data, size);
}

struct ElementRow {
  icTagTypeSignature type;
  VekZcmsElement* (*make)(unsigned char*, uint32_t);
  bool emptyForm;  // CreateInstance makes it without bytes
};

// Find returns the first matching row, so a type signature may stand here only once. A class needs
// a constructor taking bytes and size to be listed, and one class may serve several signatures.
const ElementRow kElements[] = {
    {VekZcmsSig('X', 'Y', 'Z', ' '), Make<VekZcmsElementXYZ>, true},
    {0x07C3B10Cu, Make<VekZcmsElementXYZ>, false},
    {VekZcmsSig('b', 'f', 'd', ' '), Make<VekZcmsElementUcrBg>, false},
    {VekZcmsSig('c', 'r', 'd', 'i'), Make<VekZcmsElementCrdInfo>, false},
    {VekZcmsSig('c', 'u', 'r', 'v'), Make<VekZcmsElementCurve>, true},
    {VekZcmsSig('d', 'e', 's', 'c'), Make<VekZcmsElementTxtDesc>, false},
    {VekZcmsSig('d', 't', 'i', 'm'), Make<VekZcmsElementDateTime>, false},
    {VekZcmsSig('m', 'e', 'a', 's'), Make<VekZcmsElementMeasurement>, false},
    {VekZcmsSig('m', 'f', 't', '1'), Make<VekZcmsElementLut8>, false},
    {VekZcmsSig('m', 'f', 't', '2'), Make<VekZcmsElementLut16>, false},
    {VekZcmsSig('m', 'l', 'u', 'c'), Make<VekZcmsElementMultiUnicode>, false},
    {VekZcmsSig('n', 'c', 'l', '2'), Make<VekZcmsElementNamedColor2>, false},
    {VekZcmsSig('p', 's', 'e', 'q'), Make<VekZcmsElementProfileSequenceDesc>, false},
    {VekZcmsSig('s', 'c', 'r', 'n'), Make<VekZcmsElementScreening>, false},
    {VekZcmsSig('s', 'f', '3', '2'), Make<VekZcmsElementS15Fixed16Array>, false},
    {VekZcmsSig('s', 'i', 'g', ' '), Make<VekZcmsElementSignature>, false},
    {VekZcmsSig('t', 'e', 'x', 't'), Make<VekZcmsElementText>, true},
    {VekZcmsSig('u', 'f', '3', '2'), Make<VekZcmsElementU16Fixed16Array>, false},
    {VekZcmsSig('u', 'i', '0', '8'), Make<VekZcmsElementUI8Array>, false},
    {VekZcmsSig('u', 'i', '1', '6'), Make<VekZcmsElementUI16Array>, false},
    {VekZcmsSig('u', 'i', '3', '2'), Make<VekZcmsElementUI32Array>, false},
    {VekZcmsSig('v', 'i', 'e', 'w'), Make<VekZcmsElementView>, false},
};

const ElementRow* Find(icTagTypeSignature type) {
  for (const ElementRow& row : kElements)
    if (row.type == type) return &row;
  return nullptr;
}

}  // namespace

// The constructor gets null bytes and makes its own, as the XYZ element does with 20 zeroed bytes.
// An unknown type and a row without emptyForm both give null.
VekZcmsElement* VekZcmsElement::CreateInstance(icTagTypeSignature type) {
  const ElementRow* row = Find(type);
  return row && row->emptyForm ? row->make(nullptr, 0) : nullptr;
}

VekZcmsElement* VekZcmsElement::Attach(unsigned char* data, uint32_t size) {
  // Fewer than 4 bytes hold no type signature.
  if (!data || size < 4) return nullptr;
  // A non-null result does not mean that the bytes were taken. A 'XYZ ' tag of 32 bytes gives an
  // empty element, and a 'view' tag of 40 bytes one with 36 zeroed bytes of its own; in both cases
  // Holds is false and the caller still has to free the tag.
  const ElementRow* row = Find(TagTypeOf(data));
  return row ? row->make(data, size) : nullptr;
}
