// The file manager's view of files on this system: the icon of a file or folder, alias
// files and requests to the file manager to open or reveal an item.
//
// Here there are no icon resources in files, no desktop databases and no file-manager
// process: icons come only from the in-process resource map (where a host or a test may put
// generic suites), custom icons answer resNotFound, aliases are symbolic links (at most 10
// followed in a chain), and the open and reveal requests do nothing and answer 0.
#pragma once

#include <cstdint>

#include "IconSuites.h"
#include "VekYMacTypes.h"

// One row of the generic icon tables: a file type and its icon resource ID.
struct VekMGenericIcon {
  OSType fileType;
  int16_t iconID;
};
// The file manager's own document kinds, then the system's kinds.
extern const VekMGenericIcon gGenericFinderIcons[8];
extern const VekMGenericIcon gGenericSysIcons[17];
// The generic document icon, for any other type.
constexpr int16_t kGenericDocumentIconID = -4000;
// Custom icons: the first and (for files) the second choice.
constexpr int16_t kCustomIconID = -16455;
constexpr int16_t kCustomIconSecondID = -16496;
// The Finder flag of an item with a custom icon, and of an alias file.
constexpr uint16_t kHasCustomIconFlag = 0x0400;
constexpr uint16_t kIsAliasFlag = 0x8000;

struct ProcessSerialNumber {
  uint32_t highLongOfPSN = 0;
  uint32_t lowLongOfPSN = 0;
};

// Icon suites from the current resource map. `which` selects the members (-1: all).
OSErr Get1IconSuite(IconSuiteRef* suite, int16_t id, IconSelectorValue which);
OSErr Get1Icon(ResType iconType, Handle* icon, void* id);
OSErr CopyOneIcon(ResType iconType, Handle* icon, void* data);
OSErr CopyEachIcon(IconSuiteRef suite);
OSErr GetResourceIcons(IconSuiteRef* suite, int16_t id, IconSelectorValue which);
OSErr TestHandle(ResType iconType, Handle* icon, void* emptyFlag);
bool IsSuiteEmpty(IconSuiteRef suite);

// The icon ID of a file type: in gGenericFinderIcons (inFinder true), else gGenericSysIcons
// (false), else -4000 (false).
int16_t FindGenericIconID(OSType fileType, bool* inFinder);

// Desktop databases: none here. GetIconProc leaves the member null and answers 0.
OSErr GetIconProc(ResType iconType, Handle* icon, void* data);
bool InOneDesktop(int16_t vRefNum, OSType creator, int16_t* desktopRef);
int16_t FindDesktopDatabase(int16_t vRefNum, OSType creator);

// What the icon of a file depends on: its Finder type, creator and flags and its volume.
// Files here carry no Finder information, so type, creator and flags are 0.
struct VekMFileCatalogInfo {
  OSType fileType = 0;
  OSType creator = 0;
  uint16_t finderFlags = 0;
  int16_t vRefNum = 0;
  bool isFolder = false;
};

// Icons of items. Files have no resource forks here: custom icons answer resNotFound.
OSErr GetCustomFolderIcon(const FSSpec& folder, IconSelectorValue which, IconSuiteRef* suite);
OSErr GetCustomFileIcon(const FSSpec& file, IconSelectorValue which, IconSuiteRef* suite);
// The generic icon of the type: the file manager's own kinds answer resNotFound (no
// file-manager resource file here); other kinds get a copy of the generic suite of their ID
// from the resource map, resNotFound when it holds none.
OSErr GetNormalFileIcon(const VekMFileCatalogInfo& info, IconSelectorValue which, IconSuiteRef* suite);
// The icon of an item: *suite is cleared first; volOffLinErr (-53) for an ejected volume,
// the lookup's status for a missing item (fnfErr), a folder's custom icon, else the generic one.
OSErr GetFileIcon(const FSSpec& spec, IconSelectorValue which, IconSuiteRef* suite);
// The file manager's file name: none is recorded here, so "Finder".
void GetFinderFilename(unsigned char* name);

// Makes the alias file a symbolic link to the target's absolute path: fnfErr for a missing
// target; dupFNErr for an existing alias file unless replace is set, in which case the new
// link is renamed over it (the old one stays until the new one is whole).
OSErr FSpCreateAlias(const FSSpec& target, const FSSpec& alias, bool replace);
// Follows symbolic links from *spec (one link with resolveChains false, else to the first
// item that is not a link, at most 10): paramErr for null pointers; fnfErr when the chain
// is longer (a loop) or ends at a missing item, *spec then as given. A plain item gives
// 0 with wasAliased false and *spec unchanged. Remote volumes are never mounted here.
OSErr ResolveAliasFileMountOption(FSSpec* spec, bool resolveChains, bool* targetIsFolder, bool* wasAliased,
                                  bool mountRemoteVolumes);

// The file-manager process: none runs here (procNotFound).
OSErr FindAProcess(OSType type, OSType creator, ProcessSerialNumber* process);
// Requests to the file manager: with no such process to address they answer procNotFound,
// never a success for a request nobody received.
OSErr SendFinderOpenAE(const FSSpec& spec);
OSErr ShowByFinder(const FSSpec& spec, bool reveal);
