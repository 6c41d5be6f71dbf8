// An outline view of the file hierarchy: one root row, the desktop, holding the mounted
// volumes and the entries of the desktop folder; volumes and folders expand into their
// entries (VekMFHVItem.h). The host chooses the entries shown and the item objects made
// through two callbacks. The view keeps its expanded folders, selection and scroll position
// when it rebuilds itself on a disk event, reveals a path by expanding to it, makes new
// folders, can widen itself to its widest row, and tells listeners what the user did.
//
// View resource data after the outline table's (see Outlines.h): the single-selection byte
// (non-zero: one row at a time). The class identifier is 'FHvw'.
//
// The saved expansion state (Serialize, Realize), big-endian: a 32-bit count, then per
// expanded row the volume (16 bits), the parent folder number (32 bits) and the name (a
// length byte and its characters, at most 63). Realize checks every record against the bytes
// left and throws eofErr for a count or a name beyond them, before expanding anything.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Commanders.h"
#include "Outlines.h"
#include "VekMFHVItem.h"

class VekMOutlineKeySelector;

class VekMFileHierarchyView : public LOutlineTable, public LCommander, public LBroadcaster, public LPeriodical {
 public:
  enum : ClassIDT { class_ID = 0x46487677 };  // 'FHvw'
  enum : MessageT {
    msg_Changed = 0x46487600,       // the view: after clicks, arrow keys and UpdateList
    msg_Click = 0x46487601,         // the item: a single click, a new folder
    msg_DoubleClick = 0x46487602,   // the item
    msg_Expanded = 0x46487603,      // the item, once it has expanded
    msg_Renamed = 0x46487604,       // the item
    msg_RenameFailed = 0x46487605,  // a pointer to the 16-bit error
  };
  static constexpr uint16_t kDiskEvent = 7;

  typedef bool (*VisibleFunc)(const VekMCatalogRecord& record, uint32_t data);
  typedef VekMFHVItem* (*CreateItemFunc)(int32_t kind, const FSSpec& spec, const VekMCatalogRecord& record,
                                         uint32_t data);

  // "Desktop": the root row's name.
  static const unsigned char s_desktopName[9];

  VekMFileHierarchyView(int32_t paneID, const SDimension16& size, const SPoint32& location, int16_t textTraitsID,
                        bool singleSelection, LPane* superView = nullptr);
  // Throws what the outline table throws and eofErr when the data are short.
  explicit VekMFileHierarchyView(LStream* stream);
  ~VekMFileHierarchyView() override;
  // For the registrar.
  static void* CreateFromStream(LStream* stream);

  // A null visibility callback shows every entry.
  void SetCallback(VisibleFunc visible, CreateItemFunc create, uint32_t data);
  VekMFHVItem* CreateItem(int32_t kind, const FSSpec& spec, const VekMCatalogRecord& record);
  bool IsVisibleFile(const VekMCatalogRecord& record);
  static bool IsVisibleFile_Defalt(const VekMCatalogRecord& record, uint32_t data);
  static bool IsVisibleFile_FoldersOnly(const VekMCatalogRecord& record, uint32_t data);

  void CreateDesktopItem();
  VekMFHVItem* GetDesktopItem() const { return m_desktopItem; }
  VekMFHVItem* FindItem(const FSSpec& spec);
  VekMFHVItem* FindItemInternal(const FSSpec& spec, VekMFHVItem* parent);
  // Scrolls the row of the item to the frame's top (from any scroll position); false when no
  // row shows the file reference.
  bool ScrollItemToFrameTop(const FSSpec& spec, bool select);
  // Expands the rows down to the entry; false when the path cannot be followed (the rows
  // expanded so far stay expanded).
  bool AutoExpand(const FSSpec& spec, bool scrollToTop, bool select);
  // The item of the entry among the rows shown, expanding nothing; null when none.
  virtual VekMFHVItem* GetIVekMFHVItem(const FSSpec& spec);

  void Serialize(LStream& stream);
  void Realize(LStream& stream);
  void UpdateList();
  void SpendTime(const EventRecord& event) override;

  void AdjustImageWidth();
  void SetAdjustWidthDynamic();
  bool IsAdjustWidthDynamic() const { return m_dynamicWidth; }
  void ResizeFrameBy(int16_t widthDelta, int16_t heightDelta, Boolean refresh) override;

  // 0, or the error of the folder lookup or creation; -35 for offline volumes and entries
  // without a folder above them.
  OSErr CreateNewFolder(const unsigned char* name, VekMFHVItem* item = nullptr);

  // In-place renaming is off until the host turns it on.
  void SetRenameEnabled(bool enabled) { m_rename = enabled; }
  bool IsRenameEnabled() const { return m_rename; }
  bool IsEditCompleted();

  const TextTraitsRecord& GetTextTraits() const { return m_textTraits; }
  bool IsSingleSelectionMode() const { return m_singleSelectionFlag; }
  VekMOutlineKeySelector* GetKeySelector() const { return m_keySelector.get(); }
  // Select All is disabled in single-selection mode.
  void FindCommandStatus(SCommandStatus& status);

  void ClickSelf(const SMouseDownEvent& event) override;
  // Arrow keys move the selection; Home, End, Page Up and Page Down scroll; other keys go
  // up the command chain.
  bool HandleKeyPress(const EventRecord& event) override;
  void ActivateSelf() override { LOutlineTable::ActivateSelf(); }

 private:
  void Construct(bool singleSelection);
  // The entry names from the file reference up to the desktop folder or the volume,
  // innermost first; false when the desktop folder's own number cannot be read.
  bool CollectPathNames(const FSSpec& spec, std::vector<std::vector<uint8_t>>& names, bool& isDesktop);

  TextTraitsRecord m_textTraits{};
  VekMFHVItem* m_desktopItem = nullptr;
  VisibleFunc m_visible = IsVisibleFile_Defalt;
  CreateItemFunc m_create = nullptr;
  uint32_t m_callbackData = 0;
  bool m_rename = false;
  bool m_dynamicWidth = false;
  bool m_singleSelectionFlag = false;
  std::unique_ptr<VekMOutlineKeySelector> m_keySelector;
  std::unique_ptr<LKeyScrollAttachment> m_keyScroll;
};

class VekMOutlineKeySelector : public LOutlineKeySelector {
 public:
  VekMOutlineKeySelector(bool singleSelection, VekMFileHierarchyView* view);
  // Single selection: Select All disabled and not passed on to the host.
  void FindCommandStatus(SCommandStatus& status) override;

 protected:
  void UpArrow(bool extend) override;
  void DownArrow(bool extend) override;

 private:
  bool m_single;
  VekMFileHierarchyView* m_view;
};
