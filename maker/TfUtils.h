// TfUtils: static utility functions of the maker facade without state: localised texts,
// the parts of a file name, the name of a file, dates and times as text, and the question
// whether an existing file may be replaced.
//
// Texts in and out are length-prefixed strings (LStr255) in the system encoding (CP932), at
// most 255 bytes; character positions count from 1. Localised texts come from the
// application's key table (Localizable.strings of the resource folder); a key the table
// lacks gives the key itself. Dates are formatted with strftime in the locale's short date
// ("%x") and time of day with seconds ("%X"). All functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "PowerPlant.h"
#include "VekYMacTypes.h"

class LPopupButton;
class LStaticText;
class VekZcmsProfile;

class TfUtils {
 public:
  TfUtils() = delete;

  // Writes the localised text of the key into out (cut to 255 bytes of the system encoding).
  static void GetLocalizedString(const char* key, LStr255& out);

  // The characters after the last "." of the name (without the dot), or an empty text when
  // it has none: "a.b.jpg" gives "jpg".
  static void GetExtensionName(const LStr255& name, LStr255& out);
  // The characters before the last "." of the name: "a.b.jpg" gives "a.b". A name without a
  // dot, or whose only dot is its first character, gives an empty text.
  static void GetBaseFileName(const LStr255& name, LStr255& out);
  // The name of the file or folder the reference names; out is left untouched when the item
  // cannot be reached.
  static void GetFileNameFromRef(const FSRef* file, LStr255& out);

  // The short date; empty for a negative year. Fields out of their range roll over into the
  // next field, as the calendar count of seconds does.
  static LStr255 DateToPString(const DateTimeRec* date);
  // The time of day with seconds; empty for a negative year.
  static LStr255 TimeToPString(const DateTimeRec* date);
  // The short date, one blank and the time with seconds; no test of the year.
  static LStr255 DateTimeToPString(const DateTimeRec* date);

  // What the replace question shows, in UTF-8: the message with the file's name in place of
  // the "^0" of "ReplaceAlertText", and the titles of the replace and cancel buttons.
  struct OverWriteQuestion {
    std::string message;
    std::string replaceTitle;
    std::string cancelTitle;
  };
  // The host's dialog: answers true when the user chose to replace. Installed once by the
  // host; none (the default) answers no.
  using OverWriteHandler = std::function<bool(const OverWriteQuestion&)>;
  static void SetOverWriteConfirmationHandler(OverWriteHandler handler);
  // Asks the host whether the file may be replaced; false without a handler.
  static bool DoFileOverWriteConfirmationDialog(FSSpec file);

  // --- Files, folders and volumes ---------------------------------------------------------
  // Volumes are the mounted file systems of /proc/self/mounts, in their order; the system
  // folder is the root folder of the volume mounted at "/". Statuses are platform result codes.

  // Clears both, then the volume and folder number of the system folder.
  static OSErr FindSysFolder(int16_t* vRefNum, int32_t* dirID);
  static OSErr GetSysVolume(int16_t* vRefNum);
  // The index-th volume (from 1); the reference is written in any case (0 when there is none:
  // nsvErr).
  static OSErr GetIndVolume(int16_t index, int16_t* vRefNum);
  // The folder holding the item; false when either step fails.
  static bool GetParentFolderSpec(const FSRef& item, FSSpec& folder);
  static bool GetParentFolderSpec(const FSSpec& item, FSSpec& folder);
  // True when the folder is one of the item's ancestors.
  static bool IsBelongToFolder(const FSSpec& item, const FSSpec& folder);
  // The item's colon-separated full path followed by ":" (cut to 255 bytes).
  static LStr255 FSSpecToFullPath2(const FSSpec* item);
  // Appends every plain file below the folder: its own files first (in name order), then
  // those of each folder below it, breadth first. Symbolic links to folders are not entered,
  // and no folder is listed twice. The status of the last file listing.
  static OSErr GetDirFilesIncSubDir(const FSSpec& folder, TArray<FSSpec>* list);

  // Files have no type and creator here: the file must exist, nothing else changes.
  static OSErr FSpSetFileType(const FSSpec* file, uint32_t type, uint32_t creator);
  // Locking takes every write permission away; unlocking gives the owner's back.
  static OSErr FSFileLock(const FSSpec& file);
  static OSErr FSFileUnLock(const FSSpec& file);
  // True when nobody may write the file; false on any error.
  static bool IsLock(const FSSpec* file);
  // True for a name beginning with "." and for a name listed in the folder's ".hidden".
  static bool IsInvisible(const FSSpec* item);
  static bool IsInHiddenFileList(const FSSpec* item);
  // True when a line of the text (lines end at line feeds; the last may end at the text's
  // end) is exactly the name.
  static bool IsNameInHiddenList(const char* text, size_t length, const char* name, size_t nameLength);
  // The modification time of the second less that of the first, in seconds.
  static OSErr CompareFileModifiedDate(const FSSpec& first, const FSSpec& second, int32_t& difference);
  // Creation and modification dates, each the long date, a blank and the time with seconds.
  // The international resource has no meaning here and is ignored.
  static OSErr GetFileDate(const FSSpec& file, LStr255& created, LStr255& modified, int16_t intlResource);
  static OSErr GetDirectoryDate(const FSSpec& folder, LStr255& created, LStr255& modified);
  // Shows the item's full path in the field, its middle replaced by "..." from the cut position
  // (from 1) when it is longer than the maximum; the cut is moved so that it lies in the path.
  static OSErr SetPathStringToST(const FSSpec& item, LStaticText* field, int16_t maxLength, int16_t cutPosition,
                                 uint8_t dropLastCharacter);

  // --- Text buffers and strings (buffer positions from 0) ----------------------------------
  static bool SearchFirst1ByteChar(const char* buffer, uint32_t length, char character, uint32_t& position);
  static bool SearchFirstString(const char* buffer, uint32_t length, const LStr255& pattern, uint32_t& position);
  // The line from start to the next CR LF (excluded) in a new[] block the caller deletes; the
  // next start is past the CR LF, or 0 when the line ran to the buffer's end. False (nothing
  // allocated) for a start past the buffer.
  static bool Get1Line(const char* buffer, uint32_t length, uint32_t start, uint32_t* nextStart, char** line,
                       uint32_t* lineLength);
  // The bytes from first to last inclusive (within the buffer) without blanks, cut to 255.
  static void DeleteSpace(const char* buffer, uint32_t length, uint32_t first, uint32_t last, LStr255& out);
  static void DeleteSpaceUntilFirstChar(char* buffer, uint32_t& length);
  // Removes the first start mark through the first end mark after it (or through the end).
  static void DeleteComment(char* buffer, uint32_t& length, const LStr255& startMark, const LStr255& endMark);
  // Splits the zero-terminated text at each separator into at most capacity pieces (the last
  // piece only when not empty); count is the number stored. Pieces past the capacity are
  // dropped.
  static void SplitString(const char* text, char separator, LStr255* pieces, int16_t capacity, int16_t& count);
  static void ReverseString(LStr255* text);
  static void CopyLStr255ToStr255(const LStr255* text, unsigned char** destination);
  // "+" becomes a blank, "%XY" one byte (upper-case hexadecimal digits; others count 0). A
  // "%" without two characters after it within the length stays as it is.
  static void DecodeURL(char* buffer, int32_t* length);
  static void ChangeEndian32(void* bytes);
  static void ChangeEndian16(void* bytes);
  static double MicrosecondToDouble(const UnsignedWide* value);
  static void MicrosecondDelta(const UnsignedWide* start, const UnsignedWide* end, wide* out);

  // --- User-interface and colour helpers -------------------------------------------------
  // Each item's text becomes its localised text (the key table; a missing key keeps it).
  static void PopMenuLocalize(LPopupButton* button);
  // True when the profile's description holds "sRGB"; the default without a readable one.
  static bool CheckIfProfileIs_sRGB(const VekZcmsProfile* profile, bool defaultAnswer);
  static void PoofItGood(Point where);

  // --- Other programs, events and scripts -------------------------------------------------
  // A process is named by its number (the low half is its id); {0, 0} is none, {0, 2} this
  // process. A signature names the program the host registered for it: a running process of
  // that name, or on disk that name on PATH. Programs start by posix_spawnp with an argument
  // vector, never through a shell. Events, scripts, the information window and the mail
  // application's record are not available here: they answer unimpErr (-4) and do nothing.
  struct ProcessSerialNumber {
    uint32_t highLongOfPSN = 0;
    uint32_t lowLongOfPSN = 0;
  };
  struct AEDesc {
    uint32_t descriptorType = 0;
    void* dataHandle = nullptr;
  };
  struct ICAppSpec {
    uint32_t fCreator = 0;
    Str63 name = {};
  };
  enum Sig2App_Mode : int16_t { kFindProcessOnly = 0, kFindApplication = 1, kLaunchApplication = 2 };
  static constexpr uint16_t kLaunchDontSwitch = 0x0200;

  // The program name a signature stands for (the host registers its helpers); an empty name
  // takes the signature's registration away.
  static void RegisterApplicationSignature(uint32_t signature, const std::string& programName);

  static OSErr GetApplicationDirectory(int16_t* vRefNum, int32_t* dirID);
  static OSErr FindApplicationProcess(uint32_t signature, ProcessSerialNumber* process);
  static OSErr FindRunningAppBySignature(uint32_t signature, ProcessSerialNumber* process, FSSpec* application);
  static OSErr FindApplicationOnDisk(uint32_t signature, int16_t preferredVolume, FSSpec* application);
  static OSErr LaunchApplicationC(uint32_t signature);
  static OSErr SignatureToApp(uint32_t signature, ProcessSerialNumber* process, FSSpec* application,
                              unsigned char* launched, Sig2App_Mode mode, uint16_t launchControlFlags);
  static OSErr FoundApp(FSSpec* found, Sig2App_Mode mode, uint16_t launchControlFlags, ProcessSerialNumber* process,
                        FSSpec* application, unsigned char* launched);
  // Starts the program with the documents' paths as its arguments.
  static OSErr LaunchApplicationWithDocument(FSSpec* application, FSSpec* documents, int16_t count);
  static OSErr BuildOpenDocumentEvent(const ProcessSerialNumber& target, const FSSpec* documents, int16_t count,
                                      AEDesc* event);
  static OSErr BuildOpenDocumentEvent2(const ProcessSerialNumber& target, const FSSpec* documents, int16_t count,
                                       AEDesc* event);
  static OSErr BuildOpenDocumentEventFSSpec(const ProcessSerialNumber& target, const FSSpec* documents, int16_t count,
                                            AEDesc* event);
  static OSErr BuildCustomEvent(const ProcessSerialNumber& target, const FSSpec* documents, int16_t count,
                                AEDesc* event, uint32_t eventID);
  static OSErr BuildOpenApplicationEvent(const ProcessSerialNumber& target, AEDesc* event);
  static OSErr SendOpenDocumentEventToProcess(const ProcessSerialNumber& target, const FSSpec* documents,
                                              int16_t count);
  static bool AppleScriptAvailable();
  static OSErr LowRunAppleScript(const void* script, int32_t length, AEDesc* result);
  static OSErr SimpleRunAppleScript(const char* script);
  static void OpenFileInformationWindow(FSSpec item);
  // Opens the document with the desktop's default application ("xdg-open"), waiting for
  // that opener to end: noErr, fnfErr when it finds no document, ioErr for its other failures.
  static OSErr OpenDocumentWithDefaultApp(FSSpec document);
  // Opens a page of the resource folder (location in colon form, ":Help:index.html") by its
  // percent-encoded file URL and the anchor; a location leading out of the folder opens nothing.
  static void DoOpenHelp(const LStr255& location, const LStr255& anchor);
  static ICAppSpec GetDefaultMailCreator();
};
