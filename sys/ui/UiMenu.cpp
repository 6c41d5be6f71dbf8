// Menus over QMenu and QAction.
#include "UiMenu.h"

#include <algorithm>
#include <vector>

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QWidget>

#include "UiPrivate.h"
#include "UiView.h"

namespace ui {

// Builds menus on Qt: each MenuItem wraps a QAction and each Menu a QMenu, and both delete what
// they wrap. Choosing an item fires the action's triggered signal, which calls Perform and so the
// stored callback. Before a menu opens, aboutToShow calls Update, where the owner's handler can
// set enabling and marks; the snapshots call Update themselves. Marks and pictures both end up as
// the action's icon, and a style shared by the menus draws an icon without a title at full size.
struct MenuItem::Impl {
  QAction* action = nullptr;  // owned
  // Set by InsertItem and not owned; the parent owns this item.
  Menu* parent = nullptr;
  std::unique_ptr<Menu> submenu;
  Action onChoose;
  int tag = 0;
  // SetMark sets this along with the mark, but SetState changes only this number and leaves the
  // icon alone.
  int state = kOffState;
  MenuMark mark = MenuMark::kNone;
  bool marked = false;  // the picture is a mark
  Image image;
};

struct Menu::Impl {
  QMenu* menu = nullptr;  // owned
  // In the same order as the actions in the QMenu. Inserting and removing must change both,
  // because an index into this list also picks the action to insert before or to remove.
  std::vector<std::unique_ptr<MenuItem>> items;
  std::function<void(Menu&)> onUpdate;
  bool autoenables = true;
};

namespace {

// Draws on a transparent 12 x 12 square. kNone matches neither branch and stays blank, so an
// unmarked item takes the same room as a marked one.
QImage DrawnMark(MenuMark mark) {
  QImage pixels(12, 12, QImage::Format_ARGB32_Premultiplied);
  pixels.fill(Qt::transparent);
  QPainter p(&pixels);
  p.setRenderHint(QPainter::Antialiasing);
  if (mark == MenuMark::kCheck) {
    QPen pen(Qt::black, 2);
    p.setPen(pen);
    p.drawPolyline(QPolygonF() << QPointF(2, 6) << QPointF(5, 9.5) << QPointF(10, 2.5));
  } else if (mark == MenuMark::kCircle) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // A 6 pixel circle from (3, 3), centred on the square's middle at (6, 6).
    p.drawEllipse(QRectF(3, 3, 6, 6));
  }
  return pixels;
}

// Menus draw an item that has a picture and no title with the whole picture, at its own
// size: a picture that names a choice (a wide strip of text) would be shrunk to an
// unreadable icon. Items with titles keep the style's icons.
class PictureItemMenuStyle : public QProxyStyle {
 public:
  static constexpr int kMargin = 6;  // left and right of the picture
  static constexpr int kPad = 2;     // above and below it

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget) const override {
    QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    const QSize picture = type == CT_MenuItem ? PictureSize(option) : QSize();
    // As wide as the picture needs: no room for a title or a shortcut.
    if (picture.isValid()) {
      // An 80 x 16 picture gives a row 80 + 12 = 92 wide and at least 16 + 4 = 20 high; the
      // style's own height is kept when it is larger.
      size = QSize(picture.width() + 2 * kMargin, std::max(size.height(), picture.height() + 2 * kPad));
    }
    return size;
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const QSize picture = element == CE_MenuItem ? PictureSize(option) : QSize();
    if (!picture.isValid()) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    // The cast holds because PictureSize gives a valid size only after qstyleoption_cast has
    // accepted the option as a menu item.
    const auto* item = static_cast<const QStyleOptionMenuItem*>(option);
    QStyleOptionMenuItem row(*item);  // the row and its highlight, without the icon
    // Without this the base style would also draw the picture as a small icon beneath the
    // full-size one.
    row.icon = QIcon();
    QProxyStyle::drawControl(element, &row, painter, widget);
    const bool enabled = (item->state & State_Enabled) != 0;
    // The disabled mode lets Qt grey the picture, as it does for ordinary icons.
    const QPixmap pixels = item->icon.pixmap(picture, enabled ? QIcon::Normal : QIcon::Disabled);
    // alignedRect follows the layout direction, so in a right-to-left menu the picture sits at the
    // right edge.
    const QRect place = QStyle::alignedRect(item->direction, Qt::AlignLeft | Qt::AlignVCenter, picture,
                                            item->rect.adjusted(kMargin, 0, -kMargin, 0));
    painter->drawPixmap(place, pixels);
  }

 private:
  // The picture's own size for an item drawn as a picture; invalid for any other.
  static QSize PictureSize(const QStyleOption* option) {
    // Null for a missing option or one of another kind, which then counts as not a picture.
    // Separators and submenu rows have another item type and keep the style's drawing.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (item == nullptr || item->menuItemType != QStyleOptionMenuItem::Normal || !item->text.isEmpty() ||
        item->icon.isNull())
      return QSize();
    // IconOf builds the icon from a single pixmap, so the first size is the picture's own.
    const QList<QSize> sizes = item->icon.availableSizes();
    return sizes.isEmpty() ? QSize() : sizes.first();
  }
};

// One style serves all menus: setStyle does not take ownership, so deleting a menu leaves it in
// place.
QStyle* MenuStyle() {
  static QStyle* style = new PictureItemMenuStyle();  // lives as long as the program
  return style;
}

QIcon IconOf(const Image& image) {
  const QImage& pixels = QImageOf(image);
  // An empty picture gives a null icon, which is how SetImage clears the one on the action.
  return pixels.isNull() ? QIcon() : QIcon(QPixmap::fromImage(pixels));
}

}  // namespace

Image MarkImage(MenuMark mark) {
  const char* name = mark == MenuMark::kCheck   ? "MenuCheckImage"
                     : mark == MenuMark::kCircle ? "MenuCircleImage"
                                                 : "MenuNoneImage";
  Image image = Image::Named(name, "png");
  return image.IsNull() ? ImageFromQImage(DrawnMark(mark)) : image;
}

MenuItem::MenuItem(const std::string& title, Action action, const std::string& keyEquivalent)
    : d_(std::make_unique<Impl>()) {
  UI_ASSERT_MAIN();
  d_->action = new QAction(Q(title));
  d_->onChoose = std::move(action);
  // The key is added to "Ctrl+", so "s" becomes "Ctrl+s"; Qt reads Ctrl as the Command key on
  // macOS.
  if (!keyEquivalent.empty()) d_->action->setShortcut(QKeySequence(Q("Ctrl+" + keyEquivalent)));
  // Captures this, which holds because the item cannot be copied or moved and its destructor
  // deletes the action, ending the connection.
  QObject::connect(d_->action, &QAction::triggered, [this] { Perform(); });
}

MenuItem::~MenuItem() {
  // The submenu goes first, while the action that opens it still exists; its own destructor
  // deletes the QMenu.
  d_->submenu.reset();
  delete d_->action;
}

std::unique_ptr<MenuItem> MenuItem::Separator() {
  auto item = std::make_unique<MenuItem>();
  item->d_->action->setSeparator(true);
  return item;
}

std::string MenuItem::Title() const { return S(d_->action->text()); }
void MenuItem::SetTitle(const std::string& title) { d_->action->setText(Q(title)); }
bool MenuItem::IsSeparator() const { return d_->action->isSeparator(); }
int MenuItem::Tag() const { return d_->tag; }
void MenuItem::SetTag(int tag) { d_->tag = tag; }
bool MenuItem::IsEnabled() const { return d_->action->isEnabled(); }
void MenuItem::SetEnabled(bool enabled) { d_->action->setEnabled(enabled); }
bool MenuItem::IsHidden() const { return !d_->action->isVisible(); }
void MenuItem::SetHidden(bool hidden) { d_->action->setVisible(!hidden); }
void MenuItem::SetToolTip(const std::string& text) { d_->action->setToolTip(Q(text)); }
int MenuItem::State() const { return d_->state; }
void MenuItem::SetState(int state) { d_->state = state; }
// SetImage leaves the old mark value behind, so it counts only while marked is set.
MenuMark MenuItem::Mark() const { return d_->marked ? d_->mark : MenuMark::kNone; }

// Sets mark, state and picture together. kCheck gives kOnState, kCircle gives kMixedState and
// kNone gives kOffState with the blank picture.
void MenuItem::SetMark(MenuMark mark) {
  d_->mark = mark;
  d_->marked = true;
  d_->state = mark == MenuMark::kCheck ? kOnState : mark == MenuMark::kCircle ? kMixedState : kOffState;
  d_->image = MarkImage(mark);
  d_->action->setIcon(IconOf(d_->image));
}

Image MenuItem::GetImage() const { return d_->image; }

// Ends any mark but leaves the state: after SetMark(kCheck), State() is still kOnState here while
// Mark() turns to kNone.
void MenuItem::SetImage(const Image& image) {
  d_->marked = false;
  d_->image = image;
  d_->action->setIcon(IconOf(image));
}

void MenuItem::SetImageName(const std::string& name, const std::string& type) {
  SetImage(Image::Named(name, type));
}

void MenuItem::SetAction(Action action) { d_->onChoose = std::move(action); }
bool MenuItem::HasAction() const { return static_cast<bool>(d_->onChoose); }

bool MenuItem::Perform() {
  UI_ASSERT_MAIN();
  // Qt does not trigger a disabled action, so this test matters for code that calls Perform
  // directly.
  if (!IsEnabled() || !d_->onChoose) return false;
  Action copy = d_->onChoose;  // the action may replace itself
  copy(*this);
  return true;
}

void MenuItem::SetSubmenu(std::unique_ptr<Menu> submenu) {
  d_->submenu = std::move(submenu);
  // A null submenu takes the menu off the action, making it an ordinary item again.
  d_->action->setMenu(d_->submenu ? d_->submenu->impl().menu : static_cast<QMenu*>(nullptr));
}

Menu* MenuItem::Submenu() const { return d_->submenu.get(); }
Menu* MenuItem::ParentMenu() const { return d_->parent; }

Menu::Menu(const std::string& title) : d_(std::make_unique<Impl>()) {
  UI_ASSERT_MAIN();
  d_->menu = new QMenu(Q(title));
  d_->menu->setStyle(MenuStyle());
  QObject::connect(d_->menu, &QMenu::aboutToShow, [this] { Update(); });
}

Menu::~Menu() {
  // Items go while the QMenu still exists: each deletes its action, which then leaves the menu.
  // The QMenu does not own these actions and would not free them.
  d_->items.clear();
  delete d_->menu;
}

QMenu* QMenuOf(const Menu& menu) { return menu.impl().menu; }

Image Menu::Snapshot() {
  UI_ASSERT_MAIN();
  // grab does not open the menu, so aboutToShow is not sent and the handler has to be run here.
  Update();
  // A menu that has not been shown has no final style or size yet; both are needed before it is
  // rendered.
  d_->menu->ensurePolished();
  d_->menu->adjustSize();
  return ImageFromQImage(d_->menu->grab().toImage());
}

Image Menu::SnapshotOfItem(int index) {
  UI_ASSERT_MAIN();
  if (index < 0 || index >= NumberOfItems() || d_->items[index]->IsHidden()) return Image();
  Update();
  d_->menu->ensurePolished();
  d_->menu->adjustSize();
  // The row inside the menu's outline (drawn over the rows when the style gives no frame).
  const int frame = std::max(1, d_->menu->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, d_->menu));
  const QRect row = d_->menu->actionGeometry(d_->items[index]->impl().action) &
                    d_->menu->rect().adjusted(frame, frame, -frame, -frame);
  if (row.isEmpty()) return Image();
  return ImageFromQImage(d_->menu->grab(row).toImage());
}

std::string Menu::Title() const { return S(d_->menu->title()); }
void Menu::SetTitle(const std::string& title) { d_->menu->setTitle(Q(title)); }

MenuItem& Menu::AddItem(std::unique_ptr<MenuItem> item) { return InsertItem(std::move(item), NumberOfItems()); }

MenuItem& Menu::AddItemWithTitle(const std::string& title, MenuItem::Action action, const std::string& key) {
  return AddItem(std::make_unique<MenuItem>(title, std::move(action), key));
}

// The item must not be null. With three items, index 9 becomes 3 and appends, while -1 becomes 0
// and goes first.
MenuItem& Menu::InsertItem(std::unique_ptr<MenuItem> item, int index) {
  UI_ASSERT_MAIN();
  index = std::clamp(index, 0, NumberOfItems());
  MenuItem& ref = *item;
  ref.impl().parent = this;
  // insertAction appends when before is null, which matches inserting at the end of the list.
  QAction* before = index < NumberOfItems() ? d_->items[index]->impl().action : nullptr;
  d_->menu->insertAction(before, ref.impl().action);
  d_->items.insert(d_->items.begin() + index, std::move(item));
  return ref;
}

void Menu::RemoveItemAtIndex(int index) {
  UI_ASSERT_MAIN();
  if (index < 0 || index >= NumberOfItems()) return;
  d_->menu->removeAction(d_->items[index]->impl().action);
  // Destroys the item, its action and its submenu, so pointers to them end here. The QMenu has let
  // go of the action just above.
  d_->items.erase(d_->items.begin() + index);
}

void Menu::RemoveAllItems() {
  while (NumberOfItems() > 0) RemoveItemAtIndex(0);
}

int Menu::NumberOfItems() const { return static_cast<int>(d_->items.size()); }

MenuItem* Menu::ItemAtIndex(int index) const {
  return index >= 0 && index < NumberOfItems() ? d_->items[index].get() : nullptr;
}

// The first match in menu order; submenus are not searched. Tags start at 0, so asking for 0 can
// find an item whose tag was not set.
MenuItem* Menu::ItemWithTag(int tag) const {
  for (const auto& item : d_->items)
    if (item->Tag() == tag) return item.get();
  return nullptr;
}

MenuItem* Menu::ItemWithTitle(const std::string& title) const {
  for (const auto& item : d_->items)
    if (item->Title() == title) return item.get();
  return nullptr;
}

int Menu::IndexOfItem(const MenuItem* item) const {
  for (int i = 0; i < NumberOfItems(); ++i)
    if (d_->items[i].get() == item) return i;
  return -1;
}

void Menu::SetAutoenablesItems(bool on) { d_->autoenables = on; }
bool Menu::AutoenablesItems() const { return d_->autoenables; }
void Menu::SetNeedsUpdateHandler(std::function<void(Menu&)> handler) { d_->onUpdate = std::move(handler); }

void Menu::Update() {
  if (d_->onUpdate) d_->onUpdate(*this);
}

MenuItem* Menu::PopUp(View& view, Point at) {
  UI_ASSERT_MAIN();
  QWidget* w = view.Widget();
  // Qt counts y downwards. For a view that is not flipped, y is turned over: 30 in a view 100 high
  // becomes 70.
  QPoint local(static_cast<int>(at.x), static_cast<int>(view.IsFlipped() ? at.y : w->height() - at.y));
  // Blocks until the menu closes. A chosen item's callback has run by then, through the triggered
  // signal.
  QAction* chosen = d_->menu->exec(w->mapToGlobal(local));
  // exec gives null when the menu is dismissed; no item has a null action, so the search then
  // finds nothing.
  for (const auto& item : d_->items)
    if (item->impl().action == chosen) return item.get();
  return nullptr;
}

// The bar shows the menu's own QMenu and QAction objects and does not own them. A top-level
// separator without a submenu is left out.
void FillMenuBar(QMenuBar* bar, const Menu& menu) {
  for (int i = 0; i < menu.NumberOfItems(); ++i) {
    MenuItem* item = menu.ItemAtIndex(i);
    if (item->Submenu()) {
      QMenu* sub = QMenuOf(*item->Submenu());
      // The item's title wins over the submenu's own; an untitled item leaves that one in place.
      if (!item->Title().empty()) sub->setTitle(Q(item->Title()));
      bar->addMenu(sub);
    } else if (!item->IsSeparator()) {
      bar->addAction(item->impl().action);
    }
  }
}

}  // namespace ui
