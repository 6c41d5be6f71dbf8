// The rows of the file hierarchy view (VekMFileHierarchyView.h): an outline item that draws
// grey tree connectors (VekMOutlineItem), and one entry of the desktop hierarchy
// (VekMFHVItem): the desktop, a volume, a folder, the trash, an application or a document.
//
// On this system: the volumes are those of the system's volume list (VekMMacDrive) unless a
// host installs another source; the desktop is the user's XDG desktop folder; the trash is
// the freedesktop trash folder of the user; an entry whose name begins with "." is invisible;
// a file is locked when nobody may write it, and a folder may be changed when the user may
// write it. Items draw no icon (there are no icon services here). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Commanders.h"
#include "Outlines.h"
#include "VekYMacTypes.h"

class VekMFileHierarchyView;

// One catalog entry of a folder, as the visibility and creation callbacks see it.
struct VekMCatalogRecord {
  int16_t vRefNum = 0;
  int32_t parID = 0;         // the folder that holds the entry
  int32_t dirID = 0;         // a folder's own number; 0 for other entries
  uint8_t attributes = 0;    // kCatLocked, kCatFolder; 0x80 is never set here
  uint16_t finderFlags = 0;  // kFinderInvisible for a name beginning with "."
  Str63 name = {};
};
constexpr uint8_t kCatLocked = 0x01, kCatFolder = 0x10, kCatHidden = 0x80;
constexpr uint16_t kFinderInvisible = 0x4000, kFinderNameLocked = 0x1000;

// A mounted volume as the desktop row lists it.
struct VekMFHVVolumeInfo {
  int16_t vRefNum = 0;
  Str255 name = {};
  int16_t driveNumber = 0;
};
// The volume at a position of the list (0 first); nsvErr past the last.
typedef OSErr (*VekMFHVVolumeSource)(int32_t index, VekMFHVVolumeInfo* info);

class VekMOutlineItem : public LEditableOutlineItem {
 public:
  // The 16 x 16 square whose right edge is the left offset, centred on the row.
  bool CalcLocalDisclosureTriangleRect(Rect& rect) override;
  // True without a super item or sub-item list above, or when last of its siblings.
  bool IsLastItem() const;
  // The connectors: a stub to the item, its own line (half height for the last sibling),
  // and the line of every ancestor that has siblings below it.
  virtual void DrawVerticalLine(const STableCell& cell, const Rect& cellRect);
  void DrawCell(const STableCell& cell, const Rect& cellRect) override;
};

class VekMFHVItem : public VekMOutlineItem, public LListener {
 public:
  enum EType : int32_t {
    kDesktop = 0,
    kVolume = 1,
    kEjectableVolume = 2,
    kCDVolume = 3,
    kFloppyVolume = 4,
    kOfflineFloppy = 5,
    kOfflineCD = 6,
    kNetworkVolume = 7,
    kFolder = 8,
    kTrash = 9,
    kApplication = 10,
    kDocument = 11,
  };
  enum : MessageT { msg_EditDone = 0x66697400 };  // 'fit' and 0

  // Orders item pointers: 0 for the same item, 1 when a's kind is lower, -1 when higher,
  // else b's stored name against a's. Sorted by it and each inserted first, the rows come
  // in ascending kind, then name.
  class ItemComparator {
   public:
    static int32_t Compare(const VekMFHVItem* a, const VekMFHVItem* b);
  };

  VekMFHVItem(EType kind, const FSSpec& spec, int16_t driveNumber);
  ~VekMFHVItem() override;

  VekMFileHierarchyView* GetOwnerView() const;
  EType GetKind() const { return m_kind; }
  int16_t GetDriveNumber() const { return m_driveNumber; }
  void SetDriveNumber(int16_t number) { m_driveNumber = number; }
  bool IsRenamable() const { return m_renamable; }
  // The cached answer of CanExpand: 0 not known yet, 1 can expand, 2 cannot.
  int32_t GetExpandability() const { return m_expandability; }
  void SetExpandability(int32_t value) { m_expandability = value; }
  // The stored file reference as it is.
  const FSSpec& GetStoredSpec() const { return m_spec; }
  // Volumes: parent ID 1; the desktop: the desktop folder's own file reference (all zero when
  // it is missing); other kinds as stored.
  FSSpec GetFSSpec() const;
  FSSpec GetRealFSSpec() const { return GetFSSpec(); }
  // The name shown: volumes their stored name, the desktop "Desktop", entries their name on
  // disk in the system encoding (up to 255 characters; the stored name when it is gone).
  void GetName(Str255 name) const;

  // 7 for a network file system, 2 for a removable device, else 1 (also when unknown).
  static int32_t GetVolumeType(int16_t vRefNum);
  // The trash and the desktop folder of the user (never created); the volume is not used,
  // the folders of the user serving every volume.
  static bool FindTrashFolder(int16_t vRefNum, int32_t* dirID);
  static bool FindDesktopFolder(int16_t vRefNum, int32_t* dirID);
  // The desktop folder with its own volume.
  static bool FindDesktopFolderSpec(int16_t* vRefNum, int32_t* dirID);
  // Loads the three icon families as the triangles' suites; Reset disposes of them.
  static void SetTriangleIcons(int16_t collapsedID, int16_t expandedID, int16_t turningID);
  static void ResetTrianbleIcons();
  // The volume list (null: the system's); for hosts and tests.
  static void SetVolumeSource(VekMFHVVolumeSource source);

  virtual bool IsFileHere(int16_t vRefNum, int32_t dirID);
  bool CanExpand() override;
  // The shown entries of a folder as new items (owned by the caller until inserted).
  void CollectFolder(int16_t vRefNum, int32_t dirID, std::vector<VekMFHVItem*>& items);
  // Sorts the items and inserts each as this item's first sub-item.
  void SortAndInsertItems(std::vector<VekMFHVItem*>& items);
  void Collapse() override;
  virtual void ReCollectFolder();
  virtual void ReCollectFolder2();

  void ListenToMessage(MessageT message, void* param) override;
  void RefreshSelection(const STableCell& cell) override;
  void DrawCell(const STableCell& cell, const Rect& cellRect) override;
  void StartInPlaceEdit(const STableCell& cell) override;

 protected:
  void GetDrawContentsSelf(const STableCell& cell, SOutlineDrawContents& contents) override;
  void ExpandSelf() override;
  void SingleClick(const STableCell& cell, const SMouseDownEvent& event, const SOutlineDrawContents& contents,
                   bool hitText) override;
  void DoubleClick(const STableCell& cell, const SMouseDownEvent& event, const SOutlineDrawContents& contents,
                   bool hitText) override;

 private:
  bool IsVisibleToOwner(const VekMCatalogRecord& record) const;
  // The entry's own folder number (kinds 8 and 9); false when it is not a folder any more.
  bool OwnDirID(int32_t* dirID) const;
  void ComputeRenamable();

  FSSpec m_spec;
  int16_t m_driveNumber;
  EType m_kind;
  int32_t m_expandability = 0;  // 0 unknown, 1 can expand, 2 cannot
  bool m_renamable = false;
};

// Reads the entries of a folder in name order; false when the folder is unknown or cannot
// be read. Entries that vanish while they are read are left out.
bool VekMReadCatalog(int16_t vRefNum, int32_t dirID, std::vector<VekMCatalogRecord>* records);
