// Apple events as input methods send them, and text-service documents. Events and replies
// are records of keyed parameters, each a type and bytes in the machine's own order; the host
// (standing in for the input method) fills an event and calls a handler directly. Documents
// are numbers the host can look up; activating and fixing one is recorded, and a fix asks
// the host's fix handler (the input method confirming its text). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "PowerPlant.h"

typedef uint32_t DescType;
typedef uint32_t AEKeyword;
typedef uint32_t AEEventClass;
typedef uint32_t AEEventID;

constexpr DescType typeWildCard = 0x2A2A2A2A;      // '****'
constexpr DescType typeChar = 0x54455854;          // 'TEXT'
constexpr DescType typeLongInteger = 0x6C6F6E67;   // 'long'
constexpr DescType typeShortInteger = 0x73686F72;  // 'shor'
constexpr DescType typeBoolean = 0x626F6F6C;       // 'bool'
constexpr DescType typeFixed = 0x66697864;         // 'fixd'
constexpr DescType typeQDPoint = 0x51447074;       // 'QDpt'
constexpr DescType typeTextRangeArray = 0x74726179;  // 'tray'

constexpr OSErr errAECoercionFail = -1700;
constexpr OSErr errAEDescNotFound = -1701;
constexpr OSErr errOffsetInvalid = -1800;

// A descriptor: a type and a handle of its bytes (null for no data).
struct AEDesc {
  DescType descriptorType;
  Handle dataHandle;
};

// An event or a reply: parameters in the order they were put, one per keyword.
struct AppleEvent {
  struct Param {
    AEKeyword keyword;
    DescType type;
    std::vector<uint8_t> bytes;
  };
  std::vector<Param> params;
};

typedef void (*AEEventHandlerProcPtr)(const AppleEvent* event, AppleEvent* reply, int32_t refcon);

// Replaces the keyword's parameter.
OSErr AEPutParamPtr(AppleEvent* event, AEKeyword keyword, DescType type, const void* data, int32_t size);
// Copies at most maxSize bytes of the parameter; actualSize gets its whole size. The desired
// type must be the stored one or typeWildCard (errAECoercionFail); errAEDescNotFound when the
// parameter is missing.
OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword keyword, DescType desired, DescType* actualType, void* data,
                    int32_t maxSize, int32_t* actualSize);
// The parameter as a descriptor with a new handle (the caller disposes of it with
// AEDisposeDesc).
OSErr AEGetParamDesc(const AppleEvent* event, AEKeyword keyword, DescType desired, AEDesc* result);
OSErr AEDisposeDesc(AEDesc* desc);
// No event arrives from elsewhere here: installing a handler is accepted and recorded.
OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID id, AEEventHandlerProcPtr handler, int32_t refcon,
                            Boolean isSysHandler);

// The ranges of an input method's text, in bytes, with their highlight style.
#pragma pack(push, 2)
struct TextRange {
  int32_t fStart;
  int32_t fEnd;
  int16_t fHiliteStyle;
};
#pragma pack(pop)
static_assert(sizeof(TextRange) == 10, "a text range is 10 bytes");

enum : int16_t {
  kCaretPosition = 1,
  kRawText = 2,
  kSelectedRawText = 3,
  kConvertedText = 4,
  kSelectedConvertedText = 5
};

typedef int32_t TSMDocumentID;  // 0 is none

OSErr NewTSMDocument(int16_t numOfInterface, const OSType* supportedInterfaceTypes, TSMDocumentID* id, int32_t refcon);
OSErr DeleteTSMDocument(TSMDocumentID id);
OSErr ActivateTSMDocument(TSMDocumentID id);
OSErr DeactivateTSMDocument(TSMDocumentID id);
OSErr FixTSMDocument(TSMDocumentID id);

namespace powerplant {
// The active document (0 when none) and a document's reference value (0 for an unknown one).
TSMDocumentID ActiveTSMDocument();
int32_t TSMDocumentRefCon(TSMDocumentID id);
// How often FixTSMDocument was called for the document.
int32_t TSMDocumentFixCount(TSMDocumentID id);
// Called by FixTSMDocument (the input method sends its confirming update from here).
void SetFixTSMDocumentHandler(std::function<void(TSMDocumentID)> handler);
// The handler installed for an event, or null.
AEEventHandlerProcPtr InstalledEventHandler(AEEventClass eventClass, AEEventID id);
}  // namespace powerplant
