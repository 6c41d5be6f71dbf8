/*
 * Keeps an outline of the desktop, volumes and folders in step with the disk, one row per entry
 * under a single root item. Entries are matched by file reference (volume, parent number, name)
 * when searching rows, and by a list of names when following a path down from the root. Rebuilding
 * saves the expanded rows to a stream, replaces the root and expands each saved path again, so
 * item pointers must be looked up anew afterwards while file references stay usable. User actions
 * reach the host as broadcast messages, sent after the view has changed.
 */
#include "VekMFileHierarchyView.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Fonts.h"
#include "VekMFileUtil.h"
#include "VekMStUtil.h"
#include "VekYFolderRegistry.h"
#include "VekYTextConvert.h"
#include "tOSXFileSpec.h"

namespace {

constexpr int16_t kFhViewMinRowHeight = 18;

// Such a reference stands for the desktop when its folder is missing, so AutoExpand takes it as
// the root row. Only the length byte of the name counts.
bool FhViewIsAllZero(const FSSpec& spec) { return spec.vRefNum == 0 && spec.parID == 0 && spec.name[0] == 0; }

// Names name one entry when their bytes are equal (names on this system differ by case).
bool FhViewSameName(const unsigned char* a, const unsigned char* b) {
  // The length is compared first, so memcmp stays inside both names and bytes left behind a
  // shorter name do not matter.
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

// A file reference with an empty name becomes the file reference of the folder it names.
FSSpec FhViewCanonical(const FSSpec& spec) {
  // Rows carry names, so a reference by folder number alone would match none of them. If the
  // lookup fails, the reference goes back unchanged and the search simply finds nothing.
  if (spec.name[0] != 0) return spec;
  FSSpec folder;
  return VekMMakeFSSpec(spec.vRefNum, spec.parID, nullptr, &folder) == noErr ? folder : spec;
}

// The folder number of a folder's file reference (a volume's root: parent 1); dirNFErr when
// it names no folder.
OSErr FhViewFolderOf(const FSSpec& spec, int16_t* vRefNum, int32_t* dirID) {
  // A root has no entry in a parent folder to look up, so it is recognised by parent number alone
  // and its name is not read. The two strings only serve to ask whether the volume is there.
  if (spec.parID == VekYFolderRegistry::kRootParentID) {
    std::string mount, name;
    if (!VekYFolderRegistry::GetVolume(spec.vRefNum, &mount, &name)) return nsvErr;
    *vRefNum = spec.vRefNum;
    *dirID = VekYFolderRegistry::kRootFolderID;
    return noErr;
  }
  // A missing entry gives fnfErr and an existing one that is not a folder gives dirNFErr; the
  // outputs are to be used only after noErr.
  tOSXFileSpec file(spec);
  FSRef ref;
  if (file.IsEmpty() || !file.GetFSRef(&ref)) return fnfErr;
  if (!ref.isFolder) return dirNFErr;
  return VekYFolderRegistry::GetFolderNumbers(ref, vRefNum, dirID) ? noErr : dirNFErr;
}

// Measuring and drawing off screen: a 10 x 10 world as the current port while it lives.
class FhViewMeasurePort {
 public:
  // The old port is saved before anything can fail. If the world cannot be made, the current port
  // stays as it was and IsOpen tells the caller not to measure.
  FhViewMeasurePort() {
    GetGWorld(&m_saved, &m_device);
    Rect r{0, 0, 10, 10};
    if (NewGWorld(&m_world, 32, &r, nullptr, nullptr, 8) != noErr) m_world = nullptr;
    if (m_world) SetGWorld(m_world, nullptr);
  }
  // The saved port comes back before the world is disposed of, so the current port never refers to
  // a world that is gone.
  ~FhViewMeasurePort() {
    SetGWorld(m_saved, m_device);
    if (m_world) DisposeGWorld(m_world);
  }
  FhViewMeasurePort(const FhViewMeasurePort&) = delete;
  FhViewMeasurePort& operator=(const FhViewMeasurePort&) = delete;
  bool IsOpen() const { return m_world != nullptr; }

 private:
  GWorldPtr m_world = nullptr;
  CGrafPtr m_saved = nullptr;
  GDHandle m_device = nullptr;
};

// Writes the low bytes of the value, highest first: 0x0102 in 2 bytes goes out as 01, then 02. The
// buffer limits bytes to 4.
void FhViewPut(LStream& stream, uint32_t value, int bytes) {
  uint8_t b[4];
  for (int i = 0; i < bytes; ++i) b[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
  stream.WriteBlock(b, bytes);
}

// The inverse of FhViewPut. Nothing is sign-extended: a 2-byte -1 comes back as 65535, and the
// caller's cast to int16_t makes it -1 again.
uint32_t FhViewGet(LStream& stream, int bytes) {
  uint8_t b[4];
  stream.ReadBlock(b, bytes);
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b[i];
  return v;
}

}  // namespace

// A Pascal string: the length byte 7, seven letters and the closing zero of the literal make the 9
// bytes.
const unsigned char VekMFileHierarchyView::s_desktopName[9] = "\007Desktop";

VekMFileHierarchyView::VekMFileHierarchyView(int32_t paneID, const SDimension16& size, const SPoint32& location,
                                             int16_t textTraitsID, bool singleSelection, LPane* superView)
    : LOutlineTable(paneID, size, location, textTraitsID, superView) {
  Construct(singleSelection);
}

// The base constructor must first consume the table's own data, as the single-selection byte
// follows directly behind it.
VekMFileHierarchyView::VekMFileHierarchyView(LStream* stream) : LOutlineTable(stream) {
  uint8_t single = 0;
  stream->ReadBlock(&single, 1);
  Construct(single != 0);
}

void* VekMFileHierarchyView::CreateFromStream(LStream* stream) { return new VekMFileHierarchyView(stream); }

// Periodic calls stop first, so none arrives during the teardown. The root is removed here, while
// the object is still a full view, and not left to the base destructor.
VekMFileHierarchyView::~VekMFileHierarchyView() {
  StopRepeating();
  if (m_desktopItem) RemoveItem(m_desktopItem, false, false);
  m_desktopItem = nullptr;
}

// The common part of both constructors. Text traits are loaded before the font is measured, the
// column exists before its width is set, and periodic calls start last, when the root row and key
// handlers are in place.
void VekMFileHierarchyView::Construct(bool singleSelection) {
  m_singleSelectionFlag = singleSelection;
  UTextTraits::LoadTextTraits(m_textTraits, GetTextTraitsID());
  int16_t rowHeight = kFhViewMinRowHeight;
  {
    // The inner block ends the measuring port's life before the table is changed, so those calls
    // run with the caller's port.
    FhViewMeasurePort port;
    if (port.IsOpen()) {
      UTextTraits::SetPortTextTraits(m_textTraits);
      FontInfo info;
      GetFontInfo(&info);
      // A font of 9 + 2 + 1 = 12 still gives rows of 18, while 15 + 4 + 2 gives 21.
      rowHeight = std::max<int16_t>(int16_t(info.ascent + info.descent + info.leading), kFhViewMinRowHeight);
    }
  }
  SetRowHeight(rowHeight);
  InsertCols(1, 0);
  SDimension16 size;
  GetFrameSize(size);
  SetColWidth(size.width, 1, 1);
  SetSingleSelection(singleSelection);
  m_keySelector = std::make_unique<VekMOutlineKeySelector>(singleSelection, this);
  m_keyScroll = std::make_unique<LKeyScrollAttachment>(this);
  CreateDesktopItem();
  StartRepeating();
}

// Both callbacks receive the same data value. Rows already shown are not collected again here, so
// the callbacks are best set before the first expansion.
void VekMFileHierarchyView::SetCallback(VisibleFunc visible, CreateItemFunc create, uint32_t data) {
  m_visible = visible;
  m_create = create;
  m_callbackData = data;
}

// Null without a creation callback, and whenever the callback itself returns null, so callers must
// allow for it.
VekMFHVItem* VekMFileHierarchyView::CreateItem(int32_t kind, const FSSpec& spec, const VekMCatalogRecord& record) {
  return m_create ? m_create(kind, spec, record, m_callbackData) : nullptr;
}

bool VekMFileHierarchyView::IsVisibleFile(const VekMCatalogRecord& record) {
  return m_visible ? m_visible(record, m_callbackData) : true;
}

bool VekMFileHierarchyView::IsVisibleFile_Defalt(const VekMCatalogRecord& record, uint32_t) {
  return (record.attributes & kCatHidden) == 0;
}

// A locked folder (0x11) passes, a plain file (0x00) does not.
bool VekMFileHierarchyView::IsVisibleFile_FoldersOnly(const VekMCatalogRecord& record, uint32_t) {
  return (record.attributes & kCatHidden) == 0 && (record.attributes & kCatFolder) != 0;
}

// The member is cleared before the old root is removed, so code that runs during the removal finds
// no root instead of one being taken down. The new root stores an all-zero reference and drive
// number -1.
void VekMFileHierarchyView::CreateDesktopItem() {
  if (m_desktopItem) {
    VekMFHVItem* old = m_desktopItem;
    m_desktopItem = nullptr;
    RemoveItem(old, true, true);
  }
  m_desktopItem = new VekMFHVItem(VekMFHVItem::kDesktop, FSSpec(), -1);
  InsertItem(m_desktopItem, nullptr, nullptr, true, true);
}

// Searches below the root only; the desktop item itself is never the result.
VekMFHVItem* VekMFileHierarchyView::FindItem(const FSSpec& spec) {
  return FindItemInternal(FhViewCanonical(spec), m_desktopItem);
}

// Depth first, in row order. Collapsed items are compared but not entered, so an entry inside a
// closed folder is not found even if its item exists. The parent passed in is not compared itself.
VekMFHVItem* VekMFileHierarchyView::FindItemInternal(const FSSpec& spec, VekMFHVItem* parent) {
  if (!parent || !parent->GetSubItems()) return nullptr;
  for (LOutlineItem* sub : *parent->GetSubItems()) {
    auto* item = dynamic_cast<VekMFHVItem*>(sub);
    if (!item) continue;
    const FSSpec s = item->GetFSSpec();
    if (s.vRefNum == spec.vRefNum && s.parID == spec.parID && FhViewSameName(s.name, spec.name)) return item;
    if (item->IsExpanded()) {
      if (VekMFHVItem* found = FindItemInternal(spec, item)) return found;
    }
  }
  return nullptr;
}

// Row 0 means the item has no row, which can happen even when an item was found.
bool VekMFileHierarchyView::ScrollItemToFrameTop(const FSSpec& spec, bool select) {
  VekMFHVItem* item = FindItemInternal(FhViewCanonical(spec), m_desktopItem);
  const TableIndexT row = item ? FindRowForItem(item) : 0;
  int32_t left, top, right, bottom;
  if (row == 0 || !GetImageCellBounds(STableCell{row, 1}, left, top, right, bottom)) return false;
  // From wherever the image is scrolled: the cell's image position relative to the frame's.
  SPoint32 scroll;
  GetScrollPosition(scroll);
  // With the cell at 360 and the image scrolled to 90, the step is 270. Scrolling is pinned to the
  // image, so a row near the end may stop below the frame's top and the result is still true.
  ScrollPinnedImageBy(left - scroll.h, top - scroll.v, true);
  if (select) SelectCell(STableCell{row, 1});
  return true;
}

bool VekMFileHierarchyView::CollectPathNames(const FSSpec& spec, std::vector<std::vector<uint8_t>>& names,
                                             bool& isDesktop) {
  isDesktop = false;
  int16_t desktopVRef = 0;
  int32_t desktopID = 0;
  const bool desktopFound = VekMFHVItem::FindDesktopFolderSpec(&desktopVRef, &desktopID);
  // The desktop is recognised by its folder numbers, not its name, and is reported by the flag
  // with an empty list.
  if (desktopFound && IsDirectory(spec)) {
    int16_t v = 0;
    int32_t id = 0;
    if (FhViewFolderOf(spec, &v, &id) != noErr) return false;
    if (v == desktopVRef && id == desktopID) {
      isDesktop = true;
      return true;
    }
  }
  FSSpec current = spec;
  // Each step goes one folder up; a volume's root ends the walk.
  for (int guard = 0; guard < 4096; ++guard) {
    // The length byte is copied too, so each element can be used as a Pascal string. For B inside
    // A on the desktop the list becomes B, A.
    if (current.name[0] != 0) names.emplace_back(current.name, current.name + 1 + current.name[0]);
    // Checked after the name is added: an entry directly on the desktop is the outermost name,
    // since the root row stands for the desktop folder itself. Elsewhere the walk goes on to the
    // volume's name.
    if (desktopFound && current.vRefNum == desktopVRef && current.parID == desktopID) break;
    FSSpec parent;
    if (VekMMakeFSSpec(current.vRefNum, current.parID, nullptr, &parent) != noErr) break;
    current = parent;
  }
  return true;
}

namespace {

// The first sub-item of parent whose shown or stored name is the name.
VekMFHVItem* FhViewMatchName(VekMFHVItem* parent, const std::vector<uint8_t>& name) {
  // The caller must have checked that the sub-item list exists. Both names are tried because a
  // shown name may have 255 characters, while a file reference holds at most 63.
  for (LOutlineItem* sub : *parent->GetSubItems()) {
    auto* item = dynamic_cast<VekMFHVItem*>(sub);
    if (!item) continue;
    Str255 shown;
    item->GetName(shown);
    if (FhViewSameName(shown, name.data()) || FhViewSameName(item->GetStoredSpec().name, name.data())) return item;
  }
  return nullptr;
}

}  // namespace

bool VekMFileHierarchyView::AutoExpand(const FSSpec& spec, bool scrollToTop, bool select) {
  StUpdateWithScroller guard(this, nullptr);
  if (!m_desktopItem) return false;
  if (FhViewIsAllZero(spec)) {
    m_desktopItem->Expand();
    return true;
  }
  std::vector<std::vector<uint8_t>> names;
  bool isDesktop = false;
  if (!CollectPathNames(spec, names, isDesktop)) return false;
  if (isDesktop) {
    m_desktopItem->Expand();
    return true;
  }
  if (names.empty()) return false;
  m_desktopItem->Expand();
  VekMFHVItem* parent = m_desktopItem;
  VekMFHVItem* last = nullptr;
  // The list is innermost first, so it is walked backwards, from the row under the desktop down to
  // the entry. Each level must be expanded before its sub-items can be matched.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!parent->GetSubItems()) return false;
    VekMFHVItem* match = FhViewMatchName(parent, *name);
    if (!match) return false;
    last = match;
    // An item that cannot expand, such as a document, ends the walk as a success. Otherwise the
    // target itself is expanded too, which is what lets Realize restore an open folder.
    if (!match->CanExpand()) break;
    match->Expand();
    parent = match;
  }
  if (scrollToTop) ScrollItemToFrameTop(spec, select);
  // Selects by the item the walk reached, so it also works when no scrolling was asked for or the
  // search by file reference found no row.
  if (select && last) {
    if (const TableIndexT row = FindRowForItem(last)) SelectCell(STableCell{row, 1});
  }
  return true;
}

// The same walk as AutoExpand without any Expand: a level without sub-items ends it with null. An
// all-zero reference gives null here, not the root.
VekMFHVItem* VekMFileHierarchyView::GetIVekMFHVItem(const FSSpec& spec) {
  if (FhViewIsAllZero(spec) || !m_desktopItem) return nullptr;
  std::vector<std::vector<uint8_t>> names;
  bool isDesktop = false;
  if (!CollectPathNames(spec, names, isDesktop)) return nullptr;
  if (isDesktop) return m_desktopItem;
  if (names.empty()) return nullptr;
  VekMFHVItem* parent = m_desktopItem;
  VekMFHVItem* last = nullptr;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!parent->GetSubItems()) return nullptr;
    VekMFHVItem* match = FhViewMatchName(parent, *name);
    if (!match) return nullptr;
    last = match;
    if (!match->CanExpand()) break;
    parent = match;
  }
  return last;
}

void VekMFileHierarchyView::Serialize(LStream& stream) {
  std::vector<FSSpec> expanded;
  TableIndexT rows, cols;
  GetTableSize(rows, cols);
  // Going down the rows puts each folder before the folders inside it, so Realize opens parents
  // first. The references are gathered beforehand because the count precedes them in the stream.
  for (TableIndexT row = 1; row <= rows; ++row) {
    auto* item = dynamic_cast<VekMFHVItem*>(FindItemForRow(row));
    if (item && item->IsExpanded()) expanded.push_back(item->GetFSSpec());
  }
  FhViewPut(stream, uint32_t(expanded.size()), 4);
  for (const FSSpec& spec : expanded) {
    FhViewPut(stream, uint16_t(spec.vRefNum), 2);
    FhViewPut(stream, uint32_t(spec.parID), 4);
    // A record takes 2 + 4 + 1 bytes plus the name, so a folder called Docs takes 11.
    const uint8_t length = std::min<uint8_t>(spec.name[0], 63);
    stream.WriteBlock(&length, 1);
    if (length) stream.WriteBlock(spec.name + 1, length);
  }
}

void VekMFileHierarchyView::Realize(LStream& stream) {
  // The old rows are replaced before the stream is read, so after a throw the view has a new root
  // and none of its earlier expansion.
  CreateDesktopItem();
  // Every record is read and checked before anything expands: a record takes at least 7 bytes.
  const uint32_t count = FhViewGet(stream, 4);
  const int64_t left = int64_t(stream.GetLength()) - stream.GetMarker();
  // The product is taken in 64 bits, where even the largest count times 7 fits. The check also
  // keeps a false count from reserving a huge vector below.
  if (int64_t(count) * 7 > left) throw LException(eofErr);
  std::vector<FSSpec> specs;
  specs.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    FSSpec spec;
    spec.vRefNum = int16_t(FhViewGet(stream, 2));
    spec.parID = int32_t(FhViewGet(stream, 4));
    uint8_t name[256];
    stream.ReadBlock(name, 1);
    // The whole name is read whatever its length, so the next record starts at the right byte;
    // only then is it cut to 63. The buffer of 256 fits the largest length byte, 255.
    if (name[0]) stream.ReadBlock(name + 1, name[0]);
    spec.name[0] = std::min<uint8_t>(name[0], 63);
    std::memcpy(spec.name + 1, name + 1, spec.name[0]);
    specs.push_back(spec);
  }
  // Results are ignored, so a folder that has vanished is passed over and the others still open.
  // Each call may scroll, and UpdateList puts the position back afterwards.
  for (const FSSpec& spec : specs) AutoExpand(spec, true, false);
}

// Selection and scroll position are taken before Realize, which replaces the items and scrolls.
// The selection is kept as file references, since pointers to the old items would not outlast the
// rebuild.
void VekMFileHierarchyView::UpdateList() {
  {
    StUpdateWithScroller guard(this, nullptr);
    SPoint32 scroll;
    GetScrollPosition(scroll);
    std::vector<FSSpec> selected;
    STableCell cell;
    while (GetNextSelectedCell(cell)) {
      if (auto* item = dynamic_cast<VekMFHVItem*>(FindItemForRow(cell.row))) selected.push_back(item->GetFSSpec());
    }
    LDataStream saved;
    Serialize(saved);
    // Writing left the marker at the end; reading has to begin at the start.
    saved.SetMarker(0, 1);
    Realize(saved);
    for (const FSSpec& spec : selected) {
      VekMFHVItem* item = FindItemInternal(FhViewCanonical(spec), m_desktopItem);
      if (const TableIndexT row = item ? FindRowForItem(item) : 0) SelectCell(STableCell{row, 1});
    }
    SPoint32 now;
    GetScrollPosition(now);
    // Scrolls by the difference: from 50 back to 200 is a step of 150. A list that has become
    // shorter pins the position earlier.
    ScrollPinnedImageBy(scroll.h - now.h, scroll.v - now.v, false);
  }
  // Sent after the inner block, when the guard is gone and listeners find the rebuilt rows.
  BroadcastMessage(msg_Changed, this);
}

void VekMFileHierarchyView::SpendTime(const EventRecord& event) {
  if (event.what == kDiskEvent) UpdateList();
}

void VekMFileHierarchyView::AdjustImageWidth() {
  if (!m_dynamicWidth) return;
  int32_t widest = 0;
  {
    FhViewMeasurePort port;
    UTextTraits::SetPortTextTraits(m_textTraits);
    // The first row without an item ends the loop, so no row count is needed.
    for (TableIndexT row = 1;; ++row) {
      auto* item = dynamic_cast<VekMFHVItem*>(FindItemForRow(row));
      if (!item) break;
      Str255 name;
      item->GetName(name);
      // With a left offset of 20, depth 3, indent 16 and a name 70 wide, the row needs 20 + 48 +
      // 70 = 138.
      const int32_t width = item->GetLeftOffset() + int32_t(item->GetIndentDepth()) * item->GetIndentSize() +
                            StringWidth(name);
      widest = std::max(widest, width);
    }
  }
  Rect frame;
  CalcLocalFrameRect(frame);
  // The image never becomes narrower than the frame, even when all names are short.
  const int32_t width = std::max<int32_t>(frame.right - frame.left, widest);
  SDimension32 image;
  GetImageSize(image);
  if (width == image.width) return;
  // Column widths are 16-bit, so this one stops at 32767 while the image takes the full width.
  SetColWidth(int16_t(std::min<int32_t>(width, INT16_MAX)), 1, 1);
  ResizeImageTo(width, image.height, true);
  SPoint32 unit;
  GetScrollUnit(unit);
  SetScrollUnit(SPoint32{1, unit.v});
}

void VekMFileHierarchyView::SetAdjustWidthDynamic() {
  m_dynamicWidth = true;
  AdjustImageWidth();
}

void VekMFileHierarchyView::ResizeFrameBy(int16_t widthDelta, int16_t heightDelta, Boolean refresh) {
  // The base goes first, as both branches read the frame's new size.
  LOutlineTable::ResizeFrameBy(widthDelta, heightDelta, refresh);
  if (m_dynamicWidth) {
    AdjustImageWidth();
  } else {
    TableIndexT rows, cols;
    GetTableSize(rows, cols);
    SDimension16 size;
    GetFrameSize(size);
    if (cols >= 1) SetColWidth(size.width, 1, 1);
  }
}

OSErr VekMFileHierarchyView::CreateNewFolder(const unsigned char* name, VekMFHVItem* item) {
  if (!item) {
    STableCell cell;
    // With nothing selected there is nothing to do, and noErr is returned without a folder being
    // made.
    if (!GetFirstSelectedCell(cell)) return noErr;
    item = dynamic_cast<VekMFHVItem*>(FindItemForRow(cell.row));
    if (!item) return noErr;
  }
  switch (item->GetKind()) {
    case VekMFHVItem::kOfflineFloppy:
    case VekMFHVItem::kOfflineCD:
      return nsvErr;
    case VekMFHVItem::kApplication:
    case VekMFHVItem::kDocument: {
      auto* super = dynamic_cast<VekMFHVItem*>(item->GetSuperItem());
      // A file cannot hold a folder, so the new one is placed beside it, in the folder of the row
      // above.
      return super ? CreateNewFolder(name, super) : OSErr(nsvErr);
    }
    case VekMFHVItem::kDesktop:
    case VekMFHVItem::kVolume:
    case VekMFHVItem::kCDVolume:
    case VekMFHVItem::kFloppyVolume:
    case VekMFHVItem::kNetworkVolume:
    case VekMFHVItem::kFolder:
    case VekMFHVItem::kTrash:
      break;
    default:
      return noErr;  // a kind that holds no folder: nothing to act on
  }
  int16_t vRefNum = 0;
  int32_t dirID = 0;
  OSErr err = FhViewFolderOf(item->GetFSSpec(), &vRefNum, &dirID);
  if (err != noErr) return err;
  FSSpec created;
  created.vRefNum = vRefNum;
  created.parID = dirID;
  // A name over 63 bytes is cut and a null name counts as empty. The cut name is both the one
  // created on disk and the one searched for afterwards.
  created.name[0] = std::min<uint8_t>(name ? name[0] : 0, 63);
  if (name) std::memcpy(created.name + 1, name + 1, created.name[0]);
  std::string utf8;
  tTextConvert convert;
  convert.PascalTextToUTF8String(created.name, &utf8);
  err = tOSXFileSpec(vRefNum, dirID).CreateDirectoryWithUTF8String(utf8.c_str());
  if (err != noErr) return err;

  if (item->GetKind() == VekMFHVItem::kDesktop) {
    // AutoExpand opens the root again, then reveals and selects the new folder. This path sends no
    // msg_Click.
    m_desktopItem->Collapse();
    AutoExpand(created, true, true);
    return noErr;
  }
  StUpdateWithScroller guard(this, nullptr);
  if (item->IsExpanded()) item->Collapse();
  // The cached answer may be 2, cannot expand, from when the folder was empty. It must be
  // forgotten before Expand, or the new entry could stay out of reach.
  item->SetExpandability(0);
  item->Expand();
  // The visibility callback may hide the new folder; then nothing is selected or broadcast, yet
  // the result is noErr because the folder exists.
  if (VekMFHVItem* found = FindItem(created)) {
    if (const TableIndexT row = FindRowForItem(found)) {
      SelectCell(STableCell{row, 1});
      ScrollCellIntoFrame(STableCell{row, 1});
    }
    BroadcastMessage(msg_Click, found);
  }
  return noErr;
}

// Only selected rows are examined: an edit field on one of them means a rename is still under way.
bool VekMFileHierarchyView::IsEditCompleted() {
  if (!m_rename) return true;
  STableCell cell;
  while (GetNextSelectedCell(cell)) {
    auto* item = dynamic_cast<LEditableOutlineItem*>(FindItemForRow(cell.row));
    if (item && item->GetEditField()) return false;
  }
  return true;
}

void VekMFileHierarchyView::FindCommandStatus(SCommandStatus& status) {
  // Set anew for each command, because the selector switches it off for a disabled Select All and
  // it would otherwise stay off for the commands that follow.
  m_keySelector->SetExecuteHost(true);
  m_keySelector->FindCommandStatus(status);
}

void VekMFileHierarchyView::ClickSelf(const SMouseDownEvent& event) {
  LOutlineTable::ClickSelf(event);
  // Sent after the base has handled the click, so listeners read the new selection. It is sent
  // whether or not the selection changed.
  BroadcastMessage(msg_Changed, this);
}

bool VekMFileHierarchyView::HandleKeyPress(const EventRecord& event) {
  // The scroller sees only the keys the selector leaves, and the command chain only those both
  // leave.
  if (m_keySelector->HandleKey(event) || m_keyScroll->HandleKey(event)) return true;
  return LCommander::HandleKeyPress(event);
}

// ---- VekMOutlineKeySelector ------------------------------------------------------------------

VekMOutlineKeySelector::VekMOutlineKeySelector(bool singleSelection, VekMFileHierarchyView* view)
    : LOutlineKeySelector(view), m_single(singleSelection), m_view(view) {}

void VekMOutlineKeySelector::FindCommandStatus(SCommandStatus& status) {
  if (m_single && status.command == cmd_SelectAll) {
    status.enabled = false;
    SetExecuteHost(false);
    return;
  }
  LOutlineKeySelector::FindCommandStatus(status);
}

// The message follows the move and is sent even when the selection could go no further; DownArrow
// does the same.
void VekMOutlineKeySelector::UpArrow(bool extend) {
  LOutlineKeySelector::UpArrow(extend);
  m_view->BroadcastMessage(VekMFileHierarchyView::msg_Changed, m_view);
}

void VekMOutlineKeySelector::DownArrow(bool extend) {
  LOutlineKeySelector::DownArrow(extend);
  m_view->BroadcastMessage(VekMFileHierarchyView::msg_Changed, m_view);
}
