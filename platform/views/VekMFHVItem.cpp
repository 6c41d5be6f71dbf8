/*
 * Gives the rows of a file outline their contents, drawing and editing. An item keeps a volume
 * number, a parent folder ID and a name, and works out its disk path from them when asked.
 * Expanding turns the item's kind into a list of volumes or a folder number; VekMReadCatalog reads
 * the folder, CollectFolder makes items of the records, and SortAndInsertItems passes them to the
 * outline table. A rename ends in ListenToMessage, which must update the stored name so that later
 * path lookups still find the file. The owner view, when there is one, filters records, may supply
 * the items and receives the messages.
 */
#include "VekMFHVItem.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "PosixStandIn.h"
#include "VekMFileHierarchyView.h"
#include "VekMFileUtil.h"
#include "VekMFinder.h"
#include "VekMPString.h"
#include "VekYFileGuard.h"
#include "VekYFolderRegistry.h"
#include "VekYTextConvert.h"
#include "tOSXFileSpec.h"

namespace {

// Shared by all items. While it is null, expanding the desktop falls back to FhvSystemVolumes.
VekMFHVVolumeSource gFhvVolumeSource = nullptr;

// Index counts from 0. An error marks the end of the list for the caller, and info is then left
// untouched.
OSErr FhvSystemVolumes(int32_t index, VekMFHVVolumeInfo* info) {
  VekMMacDrive drive;
  OSErr err = drive.LoadDrive(index);
  if (err != noErr) return err;
  info->vRefNum = drive.GetParam().vRefNum;
  PStrCpy(info->name, drive.GetName());
  info->driveNumber = drive.GetParam().driveNumber;
  return noErr;
}

// Succeeds only for an existing folder that the registry can number; an empty path or a plain file
// gives false.
bool FhvFolderNumbersOfPath(const std::string& path, int16_t* vRefNum, int32_t* dirID) {
  FSRef ref;
  return !path.empty() && vekyplatform::MakeFSRef(path, &ref) && ref.isFolder &&
         VekYFolderRegistry::GetFolderNumbers(ref, vRefNum, dirID);
}

// The user's desktop folder: $XDG_DESKTOP_DIR, else the XDG user-dirs record, else ~/Desktop.
std::string FhvDesktopPath() {
  const char* env = std::getenv("XDG_DESKTOP_DIR");
  // Only an absolute path is taken; a relative one falls through to the record file.
  if (env != nullptr && env[0] == '/') return env;
  const std::string home = sysposix::HomeFolder();
  std::ifstream dirs(sysposix::JoinPath(sysposix::ConfigHome(), "user-dirs.dirs"));
  std::string line;
  while (std::getline(dirs, line)) {
    const std::string key = "XDG_DESKTOP_DIR=\"";
    // The key ends with the opening quote. The length test asks for one character more, so that a
    // line ending right after that quote does not have it counted as the closing one too.
    if (line.compare(0, key.size(), key) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // With the home folder /home/u, "$HOME/Desk" becomes /home/u/Desk. A value that is still not
    // absolute is passed over and the search goes on.
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return home.empty() ? std::string() : sysposix::JoinPath(home, "Desktop");
}

// The stored name bytes of a file reference (at most 63).
std::string FhvSpecName(const FSSpec& spec) {
  // Byte 0 holds the length. It is capped at 63, the most the name field can hold, so that a
  // larger length byte does not read past it.
  return std::string(reinterpret_cast<const char*>(spec.name + 1), std::min<size_t>(spec.name[0], 63));
}

// Copies a name into a 63-byte name (cut to 63 bytes).
void FhvCopyName(Str63& to, const unsigned char* name) {
  const size_t n = std::min<size_t>(name[0], 63);
  to[0] = uint8_t(n);
  std::memcpy(to + 1, name + 1, n);
}

// The item's path on disk; empty when its folder is unknown.
std::string FhvSpecPath(const FSSpec& spec) {
  tOSXFileSpec file(spec);
  if (file.IsEmpty()) return std::string();
  std::string path = file.GetFullPathUTF8String();
  // With a trailing slash, lstat would follow a symbolic link instead of describing the link
  // itself. The root path "/" keeps its only character.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Script-aware comparison of names here: ASCII letters without case first, then the bytes.
int32_t FhvCompareNames(const unsigned char* a, const unsigned char* b) {
  // The first differing letter decides, then the length, so a name precedes a longer one that it
  // begins. Only names equal up to case reach the byte comparison: "ABC" comes before "abc"
  // because 0x41 is less than 0x61. Different names thus do not compare as equal.
  const size_t n = std::min(a[0], b[0]);
  for (size_t i = 1; i <= n; ++i) {
    const int ca = std::tolower(a[i]), cb = std::tolower(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
  const int c = std::memcmp(a + 1, b + 1, n);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}


}  // namespace

// Replaces the contents of records. False means that the folder is unknown or cannot be listed,
// and the list is then empty. A single entry that cannot be read is skipped without failing the
// call.
bool VekMReadCatalog(int16_t vRefNum, int32_t dirID, std::vector<VekMCatalogRecord>* records) {
  records->clear();
  FSRef folder;
  if (!VekYFolderRegistry::GetFolderRef(vRefNum, dirID, &folder)) return false;
  std::vector<std::string> names;
  if (!vekyplatform::ListFolder(folder.path, &names)) return false;
  // Sorting by bytes makes the record order independent of the order in which the file system
  // lists its entries.
  std::sort(names.begin(), names.end());
  tTextConvert convert;
  for (const std::string& name : names) {
    const std::string path = sysposix::JoinPath(folder.path, name);
    struct stat st;
    // lstat describes a symbolic link itself, so a link to a folder is recorded as a file and
    // cannot lead the outline round in a loop.
    if (lstat(path.c_str(), &st) != 0) continue;
    VekMCatalogRecord r;
    r.vRefNum = vRefNum;
    r.parID = dirID;
    if (S_ISDIR(st.st_mode)) {
      r.attributes |= kCatFolder;
      int16_t v = 0;
      // A folder without a number could not be opened later, so it is left out. The volume number
      // found here is dropped; the record keeps the caller's.
      if (!FhvFolderNumbersOfPath(path, &v, &r.dirID)) continue;
    }
    // Locked means that owner, group and others all lack the write bit: mode 0444 is locked, 0644
    // is not.
    if ((st.st_mode & 0222) == 0) r.attributes |= kCatLocked;
    if (name[0] == '.') r.finderFlags |= kFinderInvisible;
    unsigned char pascal[256];
    convert.UTF8StringToPascalText(name, pascal);
    FhvCopyName(r.name, pascal);
    records->push_back(r);
  }
  return true;
}

// ---- VekMOutlineItem -----------------------------------------------------------------------

bool VekMOutlineItem::CalcLocalDisclosureTriangleRect(Rect& rect) {
  LOutlineTable* table = GetOutlineTable();
  const TableIndexT row = table ? table->FindRowForItem(this) : 0;
  Rect cell;
  if (row == 0 || !table->GetLocalCellRect(STableCell{row, 1}, cell)) return false;
  const int16_t centre = int16_t((cell.top + cell.bottom) / 2);
  rect = Rect{int16_t(centre - 8), int16_t(GetLeftOffset() - 16), int16_t(centre + 8), GetLeftOffset()};
  return true;
}

// An item without a parent, or whose parent has no list, counts as last, so no line is carried on
// below it.
bool VekMOutlineItem::IsLastItem() const {
  const LOutlineItem* super = GetSuperItem();
  if (!super || !super->GetSubItems()) return true;
  const std::vector<LOutlineItem*>& siblings = *super->GetSubItems();
  return !siblings.empty() && siblings.back() == this;
}

// Draws this row's share of the tree lines; the rows join up only because each one draws its own
// piece. Items whose parent is not a VekMOutlineItem get no lines.
void VekMOutlineItem::DrawVerticalLine(const STableCell&, const Rect& cellRect) {
  if (!GetSuperItem() || !dynamic_cast<VekMOutlineItem*>(GetSuperItem())) return;
  StColorPenState saved;
  StColorPenState::Normalize();
  const RGBColor grey{0x8080, 0x8080, 0x8080};
  RGBForeColor(&grey);
  const int16_t height = int16_t(cellRect.bottom - cellRect.top);
  const int16_t x = int16_t(GetLeftOffset() - 8);
  const int16_t mid = int16_t(cellRect.top + height / 2);
  MoveTo(x, mid);
  LineTo(int16_t(x + 7), mid);
  MoveTo(x, cellRect.top);
  // The last sibling's line stops at the branch; others run to the bottom of the row to meet the
  // next one. In an 18-pixel row that is top + 9 against top + 17.
  LineTo(x, int16_t(cellRect.top + (IsLastItem() ? height / 2 : height - 1)));
  // An ancestor with siblings still to come needs its line carried through this row, at that
  // ancestor's own indent. For a last sibling the line has already ended higher up.
  for (auto* a = dynamic_cast<VekMOutlineItem*>(GetSuperItem()); a; a = dynamic_cast<VekMOutlineItem*>(a->GetSuperItem())) {
    if (a->IsLastItem()) continue;
    const int16_t ax = int16_t(a->GetLeftOffset() - 8);
    MoveTo(ax, cellRect.top);
    LineTo(ax, int16_t(cellRect.bottom - 1));
  }
}

void VekMOutlineItem::DrawCell(const STableCell& cell, const Rect& cellRect) {
  DrawVerticalLine(cell, cellRect);
  LEditableOutlineItem::DrawCell(cell, cellRect);
}

// ---- VekMFHVItem -----------------------------------------------------------------------------

VekMFHVItem::VekMFHVItem(EType kind, const FSSpec& spec, int16_t driveNumber)
    : m_spec(spec), m_driveNumber(driveNumber), m_kind(kind) {
  // Other kinds, such as volumes and the desktop, do not go through the rename test.
  if (kind == kFolder || kind == kDocument) ComputeRenamable();
}

VekMFHVItem::~VekMFHVItem() = default;

void VekMFHVItem::ComputeRenamable() {
  const std::string path = FhvSpecPath(m_spec);
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0) return;  // the read failed
  if ((st.st_mode & 0222) == 0) return;                       // locked
  if (!S_ISDIR(st.st_mode)) {
    m_renamable = true;
    return;
  }
  // A folder: the user's right to change it, or renamable when the question cannot be asked.
  m_renamable = access(path.c_str(), W_OK) == 0 || (errno != EACCES && errno != EROFS && errno != EPERM);
}

// Null when the item is in no table or in a table of another class, so callers must check the
// result.
VekMFileHierarchyView* VekMFHVItem::GetOwnerView() const {
  return dynamic_cast<VekMFileHierarchyView*>(GetOutlineTable());
}

// Volume items are stored with the root folder as parent, because their contents are read from
// there. To name the volume itself, the parent is switched to the root's own parent in the
// returned copy, and m_spec stays as it is.
FSSpec VekMFHVItem::GetFSSpec() const {
  FSSpec spec = m_spec;
  switch (m_kind) {
    case kVolume:
    case kCDVolume:
    case kFloppyVolume:
    case kOfflineFloppy:
    case kOfflineCD:
    case kNetworkVolume:
      spec.parID = VekYFolderRegistry::kRootParentID;
      return spec;
    case kDesktop: {
      int16_t vRefNum = 0;
      int32_t dirID = 0;
      FSSpec desktop;
      // The desktop is looked up anew at each call, and an empty spec is returned when it cannot
      // be found.
      if (!FindDesktopFolderSpec(&vRefNum, &dirID) || VekMMakeFSSpec(vRefNum, dirID, nullptr, &desktop) != noErr) {
        return FSSpec();
      }
      return desktop;
    }
    default:
      return spec;
  }
}

// For items on disk, the name is taken from the path and converted. When the file is gone or the
// conversion fails, the stored name, at most 63 bytes, is used instead. Volumes go straight to the
// stored name.
void VekMFHVItem::GetName(Str255 name) const {
  switch (m_kind) {
    case kDesktop:
      PStrCpy(name, VekMFileHierarchyView::s_desktopName);
      return;
    case kFolder:
    case kTrash:
    case kApplication:
    case kDocument: {
      const std::string path = FhvSpecPath(m_spec);
      struct stat st;
      if (!path.empty() && lstat(path.c_str(), &st) == 0) {
        tTextConvert convert;
        if (convert.UTF8StringToPascalText(sysposix::NameOf(path), name) == 0) return;
      }
      break;
    }
    default:
      break;
  }
  const std::string stored = FhvSpecName(m_spec);
  name[0] = uint8_t(stored.size());
  std::memcpy(name + 1, stored.data(), stored.size());
}

namespace {

bool FhvIsNetworkFileSystem(long type) {
  // The mask drops sign extension: where the type field is signed, a value such as 0xFF534D42
  // would arrive negative and match no case.
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x6969ul:      // NFS
    case 0x517Bul:      // SMB
    case 0xFF534D42ul:  // CIFS
    case 0xFE534D42ul:  // SMB2
    case 0x564Cul:      // NCP
    case 0x73757245ul:  // Coda
    case 0x5346414Ful:  // AFS
    case 0x01021997ul:  // 9P
    case 0x00C36400ul:  // Ceph
      return true;
    default:
      return false;
  }
}

// A missing or unreadable file counts as no.
bool FhvReadsOne(const std::string& path) {
  std::ifstream f(path);
  char c = 0;
  return f.get(c) && c == '1';
}

// Whether the block device under the mount point (or the disk of its partition) is removable.
bool FhvIsRemovable(const std::string& mountPoint) {
  struct stat st;
  if (stat(mountPoint.c_str(), &st) != 0) return false;
  const std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  if (FhvReadsOne(dev + "/removable")) return true;
  char real[4096];
  // readlink writes no terminator, so one byte is kept back for the zero added below.
  const ssize_t n = readlink(dev.c_str(), real, sizeof(real) - 1);
  if (n <= 0) return false;
  real[n] = '\0';
  // A partition's directory lies inside that of its disk, and the flag belongs to the disk. For a
  // link ending in sdb/sdb1, the parent sdb is the one asked.
  return FhvReadsOne(sysposix::JoinPath(sysposix::FolderOf(sysposix::JoinPath("/sys/dev/block", real)), "removable"));
}

}  // namespace

// The network test comes first, so a network mount is not looked up as a block device. An unknown
// volume number counts as a plain volume.
int32_t VekMFHVItem::GetVolumeType(int16_t vRefNum) {
  std::string mount, name;
  if (!VekYFolderRegistry::GetVolume(vRefNum, &mount, &name)) return kVolume;
  struct statfs fs;
  if (statfs(mount.c_str(), &fs) == 0 && FhvIsNetworkFileSystem(long(fs.f_type))) return kNetworkVolume;
  return FhvIsRemovable(mount) ? kEjectableVolume : kVolume;
}

// The volume number is ignored: the one trash folder used is the one in the user's data folder.
bool VekMFHVItem::FindTrashFolder(int16_t, int32_t* dirID) {
  const std::string data = sysposix::DataHome();
  int16_t v = 0;
  return !data.empty() && FhvFolderNumbersOfPath(sysposix::JoinPath(data, "Trash"), &v, dirID);
}

bool VekMFHVItem::FindDesktopFolder(int16_t, int32_t* dirID) {
  int16_t v = 0;
  return FindDesktopFolderSpec(&v, dirID);
}

bool VekMFHVItem::FindDesktopFolderSpec(int16_t* vRefNum, int32_t* dirID) {
  return FhvFolderNumbersOfPath(FhvDesktopPath(), vRefNum, dirID);
}

void VekMFHVItem::SetTriangleIcons(int16_t collapsedID, int16_t expandedID, int16_t turningID) {
  IconSuiteRef suites[3] = {nullptr, nullptr, nullptr};
  const int16_t ids[3] = {collapsedID, expandedID, turningID};
  for (int i = 0; i < 3; ++i) {
    // A suite that fails to load is passed on as null, and the other two are still set.
    if (Get1IconSuite(&suites[i], ids[i], kSelectorAllAvailableData) != noErr) suites[i] = nullptr;
  }
  LOutlineItem::SetTriangleSuites(suites[0], suites[1], suites[2]);
}

void VekMFHVItem::ResetTrianbleIcons() { LOutlineItem::SetTriangleSuites(nullptr, nullptr, nullptr); }

// Takes effect the next time a desktop item is expanded; null brings back the system's own list.
void VekMFHVItem::SetVolumeSource(VekMFHVVolumeSource source) { gFhvVolumeSource = source; }

// An item outside a file view has no filter, so each record counts as visible.
bool VekMFHVItem::IsVisibleToOwner(const VekMCatalogRecord& record) const {
  VekMFileHierarchyView* owner = GetOwnerView();
  return owner == nullptr || owner->IsVisibleFile(record);
}

// m_spec names the parent folder, so the item's own number has to be found through its path. False
// when the path is not an existing folder.
bool VekMFHVItem::OwnDirID(int32_t* dirID) const {
  int16_t v = 0;
  return FhvFolderNumbersOfPath(FhvSpecPath(m_spec), &v, dirID);
}

// Tells whether the folder has at least one entry to show, stopping at the first. The desktop and
// trash folders do not count, and their numbers are compared only when the lookup succeeded. A
// folder that cannot be read gives an empty list and so false.
bool VekMFHVItem::IsFileHere(int16_t vRefNum, int32_t dirID) {
  int32_t desktopID = 0, trashID = 0;
  const bool desktop = FindDesktopFolder(vRefNum, &desktopID);
  const bool trash = FindTrashFolder(vRefNum, &trashID);
  std::vector<VekMCatalogRecord> records;
  VekMReadCatalog(vRefNum, dirID, &records);
  for (const VekMCatalogRecord& r : records) {
    const bool folder = (r.attributes & kCatFolder) != 0;
    if (folder && desktop && r.dirID == desktopID) continue;
    if (folder && trash && r.dirID == trashID) continue;
    if (IsVisibleToOwner(r)) return true;
  }
  return false;
}

bool VekMFHVItem::CanExpand() {
  // 0 means not yet known, 1 yes and 2 no. Keeping the answer spares a folder read at each redraw,
  // but files added later do not change it while it is set.
  if (m_expandability != 0) return m_expandability == 1;
  bool can = false;
  switch (m_kind) {
    case kDesktop:
      can = true;
      break;
    case kVolume:
    case kCDVolume:
    case kFloppyVolume:
    case kNetworkVolume:
      can = IsFileHere(m_spec.vRefNum, VekYFolderRegistry::kRootFolderID);
      break;
    case kFolder:
    case kTrash: {
      int32_t dirID = 0;
      can = OwnDirID(&dirID) && IsFileHere(m_spec.vRefNum, dirID);
      break;
    }
    default:
      break;
  }
  m_expandability = can ? 1 : 2;
  return can;
}

// Appends new items to the list; they belong to the caller until SortAndInsertItems passes them
// on.
void VekMFHVItem::CollectFolder(int16_t vRefNum, int32_t dirID, std::vector<VekMFHVItem*>& items) {
  int32_t trashID = 0;
  const bool trash = FindTrashFolder(vRefNum, &trashID);
  std::vector<VekMCatalogRecord> records;
  VekMReadCatalog(vRefNum, dirID, &records);
  VekMFileHierarchyView* owner = GetOwnerView();
  for (const VekMCatalogRecord& r : records) {
    const bool folder = (r.attributes & kCatFolder) != 0;
    // Hidden entries are dropped here before the owner's filter is asked, so the owner cannot
    // bring them back.
    if (r.finderFlags & kFinderInvisible) continue;
    if (folder && trash && r.dirID == trashID) continue;
    if (!IsVisibleToOwner(r)) continue;
    FSSpec spec;
    spec.vRefNum = vRefNum;
    spec.parID = dirID;
    FhvCopyName(spec.name, r.name);
    const EType kind = folder ? kFolder : kDocument;
    // The owner may supply an item of its own; a null answer, or no owner, gives a plain one.
    VekMFHVItem* item = owner ? owner->CreateItem(kind, spec, r) : nullptr;
    if (!item) item = new VekMFHVItem(kind, spec, -1);
    items.push_back(item);
  }
}

// Orders backwards: the higher kind comes first, and the names are passed swapped. For "a" against
// "b" the result is 1, so "b" is handed to the table before "a".
int32_t VekMFHVItem::ItemComparator::Compare(const VekMFHVItem* a, const VekMFHVItem* b) {
  if (a == b) return 0;
  if (a->m_kind < b->m_kind) return 1;
  if (a->m_kind > b->m_kind) return -1;
  return FhvCompareNames(b->m_spec.name, a->m_spec.name);
}

void VekMFHVItem::SortAndInsertItems(std::vector<VekMFHVItem*>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const VekMFHVItem* a, const VekMFHVItem* b) { return ItemComparator::Compare(a, b) < 0; });
  LOutlineTable* table = GetOutlineTable();
  while (!items.empty()) {
    VekMFHVItem* item = items.front();
    // The item leaves the list before it is handed over, so the list holds only items not yet
    // passed on and ends empty. Without a table nobody would take the item, so it is deleted.
    items.erase(items.begin());
    if (table) {
      table->InsertItem(item, this, nullptr, true, true);
    } else {
      delete item;
    }
  }
}

void VekMFHVItem::ExpandSelf() {
  std::vector<VekMFHVItem*> items;
  switch (m_kind) {
    case kVolume:
    case kCDVolume:
    case kFloppyVolume:
    case kNetworkVolume:
      CollectFolder(m_spec.vRefNum, VekYFolderRegistry::kRootFolderID, items);
      break;
    case kFolder:
    case kTrash: {
      int32_t dirID = 0;
      if (OwnDirID(&dirID)) CollectFolder(m_spec.vRefNum, dirID, items);
      break;
    }
    case kDesktop:
      // Anything thrown while the list is being built discards the items gathered so far. The
      // expansion then goes on with an empty list, and the owner is still told.
      try {
        VekMFileHierarchyView* owner = GetOwnerView();
        const VekMFHVVolumeSource source = gFhvVolumeSource ? gFhvVolumeSource : FhvSystemVolumes;
        VekMFHVVolumeInfo info;
        for (int32_t index = 0; source(index, &info) == noErr; ++index) {
          FSSpec spec;
          spec.vRefNum = info.vRefNum;
          spec.parID = VekYFolderRegistry::kRootFolderID;
          FhvCopyName(spec.name, info.name);
          VekMFHVItem* item = owner ? owner->CreateItem(kVolume, spec, VekMCatalogRecord()) : nullptr;
          if (!item) item = new VekMFHVItem(kVolume, spec, -1);
          // CreateItem is not given a drive number, so it is set afterwards, for the owner's items
          // and plain ones alike.
          item->SetDriveNumber(info.driveNumber);
          items.push_back(item);
        }
        // The desktop folder is the user's, whatever the volume: its entries come once, read
        // from its own volume.
        int16_t desktopVRef = 0;
        int32_t desktopID = 0;
        if (FindDesktopFolderSpec(&desktopVRef, &desktopID)) CollectFolder(desktopVRef, desktopID, items);
      } catch (...) {
        for (VekMFHVItem* item : items) delete item;
        items.clear();
      }
      break;
    default:
      break;
  }
  SortAndInsertItems(items);
  if (VekMFileHierarchyView* owner = GetOwnerView()) {
    // The width is adjusted and the message sent only after the insertion, so that both see the
    // new rows.
    owner->AdjustImageWidth();
    owner->BroadcastMessage(VekMFileHierarchyView::msg_Expanded, this);
  }
}

void VekMFHVItem::Collapse() {
  VekMOutlineItem::Collapse();
  if (VekMFileHierarchyView* owner = GetOwnerView()) owner->AdjustImageWidth();
}

void VekMFHVItem::ReCollectFolder2() {
  std::vector<VekMFHVItem*> items;
  int32_t dirID = 0;
  // An item that is not a folder on disk collects nothing, and the insertion then has no effect.
  if (OwnDirID(&dirID)) CollectFolder(m_spec.vRefNum, dirID, items);
  SortAndInsertItems(items);
}

void VekMFHVItem::ReCollectFolder() {
  ReCollectFolder2();
  Collapse();
  Expand();
}

void VekMFHVItem::GetDrawContentsSelf(const STableCell&, SOutlineDrawContents& contents) {
  // In-place editing is offered only when the rename test made at construction passed.
  contents.outCanDoInPlaceEdit = m_renamable;
  contents.outIconSuite = nullptr;
  contents.outShowSelection = true;
  contents.outHasIcon = true;
  if (VekMFileHierarchyView* owner = GetOwnerView()) contents.outTextTraits = owner->GetTextTraits();
  GetName(contents.outTextString);
}

void VekMFHVItem::RefreshSelection(const STableCell& cell) { VekMOutlineItem::RefreshSelection(cell); }

void VekMFHVItem::DrawCell(const STableCell& cell, const Rect& cellRect) {
  DrawVerticalLine(cell, cellRect);
  SOutlineDrawContents contents;
  GetDrawContents(cell, contents);
  // The first draw may read the folder to decide on the triangle; later draws use the kept answer.
  if (cell.col == 1 && CanExpand()) DrawDisclosureTriangle();
  // No icon services here: the icon frame stays empty.
  if (contents.prTextWidth <= 0) return;
  LOutlineTable* table = GetOutlineTable();
  const bool selected = contents.outShowSelection && table->CellIsSelected(cell);
  StColorPenState saved;
  // The selection is made by inverting after the text is drawn, so the ground has to be white
  // first. In an active table, black text on white turns into white text on black.
  if (selected) {
    RGBColor fore;
    GetForeColor(&fore);
    const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
    RGBForeColor(&white);
    if (table->IsActive()) {
      PaintRect(&contents.prTextFrame);
    } else {
      PenNormal();
      FrameRect(&contents.prTextFrame);
    }
    RGBForeColor(&fore);
  }
  UTextTraits::SetPortTextTraits(contents.outTextTraits);
  MoveTo(int16_t(contents.prTextFrame.left + 3), contents.prTextBaseline);
  DrawString(contents.prTruncatedString);
  if (selected) {
    PenNormal();
    InvertRect(&contents.prTextFrame);
    if (!table->IsActive()) {
      Rect inner = contents.prTextFrame;
      inner.left = int16_t(inner.left + 1), inner.top = int16_t(inner.top + 1);
      inner.right = int16_t(inner.right - 1), inner.bottom = int16_t(inner.bottom - 1);
      // Inverting the inside a second time restores it, so an inactive selection shows only a
      // one-pixel outline: the white frame drawn earlier, now black.
      InvertRect(&inner);
    }
  }
}

void VekMFHVItem::SingleClick(const STableCell& cell, const SMouseDownEvent& event,
                              const SOutlineDrawContents& contents, bool hitText) {
  VekMFileHierarchyView* owner = GetOwnerView();
  // The click is reported whatever the modifiers are. The inherited handling follows only for a
  // plain click in an owner that allows renaming.
  if (owner) owner->BroadcastMessage(VekMFileHierarchyView::msg_Click, this);
  if (event.macEvent.modifiers == 0 && owner && owner->IsRenameEnabled()) {
    VekMOutlineItem::SingleClick(cell, event, contents, hitText);
  }
}

void VekMFHVItem::DoubleClick(const STableCell&, const SMouseDownEvent&, const SOutlineDrawContents&, bool) {
  if (VekMFileHierarchyView* owner = GetOwnerView()) owner->BroadcastMessage(VekMFileHierarchyView::msg_DoubleClick, this);
}

void VekMFHVItem::StartInPlaceEdit(const STableCell& cell) {
  VekMOutlineItem::StartInPlaceEdit(cell);
  if (!m_editField) throw LException(kPPErrNilP);
  // The base call must come first, as it is what provides the edit field. Without the listener and
  // the message number, the end of the edit would not reach ListenToMessage.
  m_editField->AddListener(this);
  m_editField->SetMessage(msg_EditDone);
}

void VekMFHVItem::ListenToMessage(MessageT message, void*) {
  if (message != msg_EditDone || !m_editField) return;
  const std::string text = m_editField->GetText();
  tTextConvert convert;
  std::string utf8;
  // Text that cannot be converted is refused as a bad name before the disk is touched.
  OSErr err = convert.TextToUTF8String(text, &utf8) == 0 ? noErr : bdNamErr;
  if (err == noErr) {
    tOSXFileSpec file(m_spec);
    err = file.IsEmpty() ? dirNFErr : file.RenameFileUTF8String(utf8.c_str());
  }
  VekMFileHierarchyView* owner = GetOwnerView();
  if (err != noErr) {
    // On failure m_spec keeps the old name. The message carries the address of a local variable,
    // so a listener must copy the error code during the call.
    if (owner) owner->BroadcastMessage(VekMFileHierarchyView::msg_RenameFailed, &err);
    return;
  }
  const size_t n = std::min<size_t>(text.size(), 63);
  // The stored name follows the file only after the rename succeeded. It is set before the message
  // goes out, so that a listener asking for the path gets the new one.
  m_spec.name[0] = uint8_t(n);
  std::memcpy(m_spec.name + 1, text.data(), n);
  if (owner) owner->BroadcastMessage(VekMFileHierarchyView::msg_Renamed, this);
}
