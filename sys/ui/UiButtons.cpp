// The controls we draw ourselves: buttons, pop-up buttons, steppers, image views, boxes.
#include <algorithm>
#include <cmath>
#include <map>

#include <QWidget>

#include "UiControls.h"
#include "UiDraw.h"
#include "UiPrivate.h"

namespace ui {

namespace {

// Paints the controls and runs their clicks. Setters store state in the control and ask for a
// repaint where the change shows, and DrawRect paints from that state. User input runs the other
// way: a mouse event, or the method that stands in for it, updates the state first and then
// reaches Control::SendAction, so the action reads the new value. A pop-up item with an action of
// its own takes the place of that last step. Pop-up buttons also share one list of observers. The
// y axis grows upward, which the arrow shapes and the stepper's hit test rely on.
const Color kFace{0.93f, 0.93f, 0.93f, 1};
const Color kFacePressed{0.75f, 0.78f, 0.85f, 1};
const Color kEdge{0.45f, 0.45f, 0.45f, 1};
const Color kText = Color::Black();
const Color kTextDisabled{0.6f, 0.6f, 0.6f, 1};

// The low edges belong to the rectangle and the high ones do not: with x 0 and width 80, 0 is
// inside and 80 is outside. An empty rectangle contains nothing.
bool Inside(const Rect& r, Point p) { return p.x >= r.x && p.y >= r.y && p.x < r.MaxX() && p.y < r.MaxY(); }

// A picture centred in a rectangle at its own size.
void DrawCentred(DrawContext& c, const Image& image, const Rect& r, double opacity = 1) {
  // The offset is rounded down to a whole number so the picture is not smeared over half points. A
  // picture larger than the rectangle gets a negative offset and sticks out on both sides: 20 wide
  // in 15 starts at -3.
  Size s = image.GetSize();
  c.DrawImageAt(image, {r.x + std::floor((r.width - s.width) / 2), r.y + std::floor((r.height - s.height) / 2)}, opacity);
}

// Text wider than the rectangle starts at its left edge, so the beginning stays readable. The
// height has no such limit and overflows evenly above and below.
void DrawCentredText(DrawContext& c, const std::string& text, const Rect& r, double size, Color color) {
  Size s = DrawContext::MeasureText(text, size);
  c.DrawText(text, {r.x + std::max(0.0, (r.width - s.width) / 2), r.y + (r.height - s.height) / 2}, size, color);
}

}  // namespace

// ---- Control

Control::Control(Rect frame) : View(frame) {}
Control::Control(Rect frame, QWidget* native) : View(frame, native) {}
Control::~Control() = default;
void Control::SetAction(Action action) { action_ = std::move(action); }
bool Control::HasAction() const { return static_cast<bool>(action_); }

// The enabled check sits here, so callers need not repeat it before sending. False means no action
// ran; a state change the caller made beforehand stays.
bool Control::SendAction() {
  UI_ASSERT_MAIN();
  if (!IsEnabled() || !action_) return false;
  Action copy = action_;  // the action may replace itself
  copy(*this);
  return true;
}

// The int accessors go through the double ones, so a subclass that overrides the double pair gets
// both. The cast drops the fraction: 2.9 becomes 2.
int Control::IntValue() const { return static_cast<int>(DoubleValue()); }
void Control::SetIntValue(int value) { SetDoubleValue(value); }
double Control::DoubleValue() const { return 0; }
void Control::SetDoubleValue(double) {}
// IntValue is virtual, so a subclass that overrides it gets matching text here without more work.
std::string Control::StringValue() const { return std::to_string(IntValue()); }
void Control::SetStringValue(const std::string&) {}

// ---- Button

struct Button::Impl {
  std::string title;
  ButtonType type;
  Image image, alternate;
  bool bordered = true;
  int state = kOffState;
  bool highlighted = false;
};

Button::Button(Rect frame, const std::string& title, ButtonType type) : Control(frame), p_(std::make_unique<Impl>()) {
  p_->title = title;
  p_->type = type;
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header just
// declares that type. The other Impl classes do the same.
Button::~Button() = default;
std::string Button::Title() const { return p_->title; }
void Button::SetTitle(const std::string& title) {
  p_->title = title;
  SetNeedsDisplay();
}
ButtonType Button::Type() const { return p_->type; }
Image Button::GetImage() const { return p_->image; }
void Button::SetImage(const Image& image) {
  p_->image = image;
  SetNeedsDisplay();
}
Image Button::AlternateImage() const { return p_->alternate; }
void Button::SetAlternateImage(const Image& image) {
  p_->alternate = image;
  SetNeedsDisplay();
}
void Button::SetBordered(bool bordered) {
  p_->bordered = bordered;
  SetNeedsDisplay();
}
int Button::State() const { return p_->state; }
// Any int is stored unchecked, and no action is sent. CompleteClickState uses this too, leaving
// the action to PerformClick.
void Button::SetState(int state) {
  p_->state = state;
  SetNeedsDisplay();
}
bool Button::IsHighlighted() const { return p_->highlighted; }
void Button::SetHighlighted(bool highlighted) {
  p_->highlighted = highlighted;
  SetNeedsDisplay();
}

// A mixed state counts as not on, so the next click turns it on. A radio button only ever goes on
// by a click; nothing here turns off its neighbours. A momentary button keeps its state.
void Button::CompleteClickState() {
  if (p_->type == ButtonType::kPushOnPushOff || p_->type == ButtonType::kSwitch)
    SetState(p_->state == kOnState ? kOffState : kOnState);
  else if (p_->type == ButtonType::kRadio)
    SetState(kOnState);
}

// The state flips before the action goes out, so the action sees the result of the click. With no
// action set, the flip still happens.
void Button::PerformClick() {
  UI_ASSERT_MAIN();
  if (!IsEnabled()) return;
  CompleteClickState();
  SendAction();
}

void Button::MouseDown(const MouseEvent&) { SetHighlighted(true); }

// The highlight is cleared before the click is carried out, so the button does not look pressed
// while the action runs. Letting go outside clears the highlight and does nothing else, which lets
// the user back out of a click.
void Button::MouseUp(const MouseEvent& event) {
  bool inside = Inside(Bounds(), event.location);
  SetHighlighted(false);
  if (inside) PerformClick();
}

void Button::DrawRect(DrawContext& c, const Rect&) {
  Rect b = Bounds();
  // An on/off button that is on keeps the pressed look after the mouse is let go. The other kinds
  // look pressed only while highlighted.
  bool pressed = p_->highlighted || (p_->state == kOnState && p_->type == ButtonType::kPushOnPushOff);
  Color text = IsEnabled() ? kText : kTextDisabled;
  double opacity = IsEnabled() ? 1.0 : 0.5;
  if (p_->type == ButtonType::kSwitch || p_->type == ButtonType::kRadio) {
    // The mark is at most 14 points and shrinks in low buttons to leave a point above and below:
    // height 20 gives a box of 14 at y 3, height 12 gives 10 at y 1.
    double box = std::min(14.0, b.height - 2);
    Rect mark{2, (b.height - box) / 2, box, box};
    c.SetFillColor(Color::White());
    c.SetStrokeColor(kEdge);
    if (p_->type == ButtonType::kRadio) {
      c.FillEllipse(mark);
      c.StrokeEllipse(mark);
      if (p_->state == kOnState) {
        c.SetFillColor(text);
        // The dot is half as wide as the ring and inset by a quarter: in a ring of 14 it is 7
        // wide, 3.5 from the edge.
        c.FillEllipse({mark.x + box / 4, mark.y + box / 4, box / 2, box / 2});
      }
    } else {
      c.FillRect(mark);
      c.StrokeRect(mark);
      c.SetStrokeColor(text);
      c.SetLineWidth(2);
      if (p_->state == kOnState) {
        // The check mark goes down and then up. For a box of 14 at (2, 3) it runs from (5, 10) to
        // (7.6, 6) to (13, 14).
        c.StrokeLine({mark.x + 3, mark.y + box / 2}, {mark.x + box / 2.5, mark.y + 3});
        c.StrokeLine({mark.x + box / 2.5, mark.y + 3}, {mark.MaxX() - 3, mark.MaxY() - 3});
      } else if (p_->state == kMixedState) {
        c.StrokeLine({mark.x + 3, mark.y + box / 2}, {mark.MaxX() - 3, mark.y + box / 2});
      }
      // Back to the width of 1 that the other outlines are drawn with; the wider line is meant for
      // the mark alone.
      c.SetLineWidth(1);
    }
    c.DrawText(p_->title, {mark.MaxX() + 4, (b.height - DrawContext::MeasureText(p_->title).height) / 2}, 12, text);
    return;
  }
  if (p_->bordered) {
    c.SetFillColor(pressed ? kFacePressed : kFace);
    c.FillRect(b);
    c.SetStrokeColor(kEdge);
    c.StrokeRect(b);
  }
  // Without an alternate picture the normal one stays while pressed. Any picture replaces the
  // title, which is drawn only when there is none.
  const Image& picture = pressed && !p_->alternate.IsNull() ? p_->alternate : p_->image;
  if (!picture.IsNull()) DrawCentred(c, picture, b, opacity);
  else DrawCentredText(c, p_->title, b, 12, text);
}

// ---- PopUpButton

namespace {
// Ids count up from 1 and are not reused, so a late removal cannot hit a newer observer. The map
// is ordered by id, so observers are told in the order they were added.
struct PopUpObservers {
  int next = 1;
  std::map<int, std::function<void(PopUpButton&)>> all;
};
PopUpObservers& Observers() {  // main thread only
  // Never deleted, so it still exists when static objects are destroyed at exit and may remove
  // their observers.
  static auto* o = new PopUpObservers;
  return *o;
}
}  // namespace

struct PopUpButton::Impl {
  std::unique_ptr<Menu> menu = std::make_unique<Menu>();
  int selected = -1;
  bool usesItemFromMenu = true;
  bool pullsDown = false;
  bool arrowAtBottom = false;
  std::string faceTitle;
  Image faceImage;
  std::function<void(PopUpButton&)> onWillPopUp;
};

PopUpButton::PopUpButton(Rect frame, bool pullsDown) : Control(frame), p_(std::make_unique<Impl>()) {
  p_->pullsDown = pullsDown;
}

PopUpButton::~PopUpButton() = default;
Menu& PopUpButton::GetMenu() const { return *p_->menu; }

MenuItem& PopUpButton::AddItemWithTitle(const std::string& title) {
  MenuItem& item = p_->menu->AddItemWithTitle(title);
  // A pop-up with nothing selected selects its first item, even when the item just added is not
  // the first. A pull-down gets no selection this way. Items added directly through GetMenu skip
  // this step.
  if (p_->selected < 0 && !p_->pullsDown) p_->selected = 0;
  SetNeedsDisplay();
  return item;
}

void PopUpButton::RemoveAllItems() {
  p_->menu->RemoveAllItems();
  p_->selected = -1;
  SetNeedsDisplay();
}

int PopUpButton::NumberOfItems() const { return p_->menu->NumberOfItems(); }
MenuItem* PopUpButton::ItemAtIndex(int index) const { return p_->menu->ItemAtIndex(index); }
MenuItem* PopUpButton::SelectedItem() const { return p_->menu->ItemAtIndex(p_->selected); }
// The stored index can outlive its item when the menu is changed through GetMenu, so it is
// reported only while the menu still has an item there.
int PopUpButton::IndexOfSelectedItem() const { return SelectedItem() ? p_->selected : -1; }

void PopUpButton::SelectItemAtIndex(int index) {
  p_->selected = index >= 0 && index < NumberOfItems() ? index : -1;
  SetNeedsDisplay();
}

// An unknown tag leaves the selection as it was, unlike an index out of range, which clears it.
bool PopUpButton::SelectItemWithTag(int tag) {
  MenuItem* item = p_->menu->ItemWithTag(tag);
  if (!item) return false;
  SelectItemAtIndex(p_->menu->IndexOfItem(item));
  return true;
}

void PopUpButton::SetUsesItemFromMenu(bool uses) {
  p_->usesItemFromMenu = uses;
  SetNeedsDisplay();
}
bool PopUpButton::UsesItemFromMenu() const { return p_->usesItemFromMenu; }

// The face is kept even while UsesItemFromMenu is on, and shows once that is turned off.
void PopUpButton::SetFace(const std::string& title, const Image& image) {
  p_->faceTitle = title;
  p_->faceImage = image;
  SetNeedsDisplay();
}

// A pull-down shows its first item as a fixed face, whatever is selected; a pop-up shows the
// selection. An empty menu gives an empty title.
std::string PopUpButton::FaceTitle() const {
  if (!p_->usesItemFromMenu) return p_->faceTitle;
  MenuItem* item = p_->pullsDown ? ItemAtIndex(0) : SelectedItem();
  return item ? item->Title() : "";
}

Image PopUpButton::FaceImage() const {
  if (!p_->usesItemFromMenu) return p_->faceImage;
  MenuItem* item = p_->pullsDown ? ItemAtIndex(0) : SelectedItem();
  return item ? item->GetImage() : Image();
}

void PopUpButton::SetArrowAtBottom(bool bottom) {
  p_->arrowAtBottom = bottom;
  SetNeedsDisplay();
}
bool PopUpButton::PullsDown() const { return p_->pullsDown; }

void PopUpButton::SetWillPopUpHandler(std::function<void(PopUpButton&)> handler) {
  p_->onWillPopUp = std::move(handler);
}

int PopUpButton::AddWillPopUpObserver(std::function<void(PopUpButton&)> observer) {
  UI_ASSERT_MAIN();
  int id = Observers().next++;
  Observers().all[id] = std::move(observer);
  return id;
}

void PopUpButton::RemoveWillPopUpObserver(int id) {
  UI_ASSERT_MAIN();
  Observers().all.erase(id);
}

// The menu is updated last, so it takes in what the handler and the observers have just changed.
void PopUpButton::NotifyWillPopUp() {
  if (p_->onWillPopUp) p_->onWillPopUp(*this);
  // The loop runs over a copy, so adding or removing observers meanwhile does not disturb it. One
  // removed during the round is still called in that round.
  auto observers = Observers().all;  // an observer may remove itself
  for (auto& [id, observer] : observers) observer(*this);
  p_->menu->Update();
}

void PopUpButton::PopUp() {
  UI_ASSERT_MAIN();
  if (!IsEnabled()) return;
  NotifyWillPopUp();
  MenuItem* chosen = p_->menu->PopUp(*this, {0, 0});
  if (!chosen) return;
  // Selecting comes before the action, so the action can read the new selection. Closing the menu
  // without a choice has already returned and changes nothing.
  if (!p_->pullsDown) SelectItemAtIndex(p_->menu->IndexOfItem(chosen));
  if (!chosen->HasAction()) SendAction();  // an item with an action of its own sent that
}

bool PopUpButton::ChooseItemAtIndex(int index) {
  UI_ASSERT_MAIN();
  if (!IsEnabled()) return false;
  NotifyWillPopUp();
  // The item is looked up after the notices, because a handler may fill or change the menu. The
  // notices have therefore gone out even when this returns false.
  MenuItem* item = ItemAtIndex(index);
  if (!item || !item->IsEnabled() || item->IsSeparator()) return false;
  if (!p_->pullsDown) SelectItemAtIndex(index);
  if (item->HasAction()) item->Perform();
  else SendAction();
  return true;
}

void PopUpButton::MouseDown(const MouseEvent&) { PopUp(); }

void PopUpButton::DrawRect(DrawContext& c, const Rect&) {
  Rect b = Bounds();
  c.SetFillColor(kFace);
  c.FillRect(b);
  c.SetStrokeColor(kEdge);
  c.StrokeRect(b);
  // The arrow column takes 7 points plus margins. In a button 100 wide the face is 85 wide and the
  // arrow spans 89 to 96.
  double arrow = 7;
  Rect face{2, 1, b.width - arrow - 8, b.height - 2};
  Image image = FaceImage();
  if (!image.IsNull()) DrawCentred(c, image, face, IsEnabled() ? 1.0 : 0.5);
  else c.DrawText(FaceTitle(), {5, (b.height - DrawContext::MeasureText(FaceTitle()).height) / 2}, 12,
                  IsEnabled() ? kText : kTextDisabled);
  c.SetFillColor(IsEnabled() ? kText : kTextDisabled);
  double ax = b.width - arrow - 4;
  if (p_->arrowAtBottom) {
    c.FillPolygon({{ax, 7}, {ax + arrow, 7}, {ax + arrow / 2, 3}});
  } else {
    double my = b.height / 2;
    // Two triangles, apart by 2 points around the middle: at height 22 the upper one rises from 12
    // to 16 and the lower one falls from 10 to 6.
    c.FillPolygon({{ax, my + 1}, {ax + arrow, my + 1}, {ax + arrow / 2, my + 5}});
    c.FillPolygon({{ax, my - 1}, {ax + arrow, my - 1}, {ax + arrow / 2, my - 5}});
  }
}

// ---- Stepper

struct Stepper::Impl {
  double min, max, increment, value;
  bool wraps = false;
};

// The value starts at the minimum, and no action is sent for it.
Stepper::Stepper(Rect frame, double minValue, double maxValue, double increment)
    : Control(frame), p_(std::make_unique<Impl>(Impl{minValue, maxValue, increment, minValue})) {}
Stepper::~Stepper() = default;
// Setting the same value again pulls it into the new range: with a value of 5, a new minimum of 10
// makes it 10. No action is sent.
void Stepper::SetMinValue(double v) { p_->min = v; SetDoubleValue(p_->value); }
void Stepper::SetMaxValue(double v) { p_->max = v; SetDoubleValue(p_->value); }
void Stepper::SetIncrement(double v) { p_->increment = v; }
void Stepper::SetValueWraps(bool wraps) { p_->wraps = wraps; }
double Stepper::DoubleValue() const { return p_->value; }
// Rounds to the nearest whole number, where Control::IntValue cuts off, so fractional steps that
// land just under a whole number still read right.
int Stepper::IntValue() const { return static_cast<int>(std::lround(p_->value)); }
// std::clamp is undefined when the upper bound is below the lower, which happens while both ends
// are being moved. Going from 0..59 to 100..200, SetMinValue(100) briefly meets a maximum of 59;
// the bound then becomes 100 and so does the value.
void Stepper::SetDoubleValue(double v) { p_->value = std::clamp(v, p_->min, std::max(p_->min, p_->max)); }

void Stepper::StepUp() {
  if (!IsEnabled()) return;
  double v = p_->value + p_->increment;
  // Wrapping lands on the minimum and does not carry the overshoot. In 0..59 with steps of 15, 45
  // goes to 60, which becomes 0 when wrapping and 59 otherwise. The action is sent even if the
  // value was already at the end.
  p_->value = v > p_->max ? (p_->wraps ? p_->min : p_->max) : v;
  SendAction();
}

void Stepper::StepDown() {
  if (!IsEnabled()) return;
  double v = p_->value - p_->increment;
  p_->value = v < p_->min ? (p_->wraps ? p_->max : p_->min) : v;
  SendAction();
}

void Stepper::MouseDown(const MouseEvent& e) {
  // The upper half is the up arrow, matching DrawRect; a click exactly on the middle line steps
  // up.
  if (e.location.y >= Bounds().height / 2) StepUp();
  else StepDown();
}

void Stepper::DrawRect(DrawContext& c, const Rect&) {
  Rect b = Bounds();
  double h = b.height / 2;
  c.SetFillColor(kFace);
  c.FillRect(b);
  c.SetStrokeColor(kEdge);
  c.StrokeRect({0, 0, b.width, h});
  c.StrokeRect({0, h, b.width, h});
  c.SetFillColor(IsEnabled() ? kText : kTextDisabled);
  double w = b.width;
  // The up arrow lies in the upper half: with a height of 24, its base is at 15.6 and its tip at
  // 21. The down arrow mirrors it, from 8.4 to 3.
  c.FillPolygon({{w * 0.25, h + h * 0.3}, {w * 0.75, h + h * 0.3}, {w * 0.5, h + h * 0.75}});
  c.FillPolygon({{w * 0.25, h * 0.7}, {w * 0.75, h * 0.7}, {w * 0.5, h * 0.25}});
}

// ---- ImageView

struct ImageView::Impl {
  Image image;
  ImageScaling scaling = ImageScaling::kProportionallyDown;
};

ImageView::ImageView(Rect frame) : Control(frame), p_(std::make_unique<Impl>()) {}
ImageView::~ImageView() = default;
Image ImageView::GetImage() const { return p_->image; }
void ImageView::SetImage(const Image& image) {
  p_->image = image;
  SetNeedsDisplay();
}
void ImageView::SetImageScaling(ImageScaling scaling) {
  p_->scaling = scaling;
  SetNeedsDisplay();
}

Rect ImageView::ImageRect() const {
  if (p_->image.IsNull()) return {};
  Rect b = Bounds();
  Size s = p_->image.GetSize();
  double scale = 1;
  switch (p_->scaling) {
    case ImageScaling::kNone:
      break;
    case ImageScaling::kAxesIndependently:
      return b;
    case ImageScaling::kProportionallyDown:
      // The 1.0 keeps small pictures at their own size. In a view of 100 by 50, a picture of 200
      // by 200 gets the scale 0.25 and lands at (25, 0) as 50 by 50; one of 20 by 10 stays so, at
      // (40, 20).
      scale = std::min({1.0, b.width / s.width, b.height / s.height});
      break;
    case ImageScaling::kProportionallyUpOrDown:
      // The smaller ratio makes the whole picture fit, and without the cap it may grow: 20 by 10
      // in 100 by 50 is scaled by 5.
      scale = std::min(b.width / s.width, b.height / s.height);
      break;
  }
  double w = s.width * scale, h = s.height * scale;
  return {(b.width - w) / 2, (b.height - h) / 2, w, h};
}

void ImageView::DrawRect(DrawContext& c, const Rect&) { c.DrawImage(p_->image, ImageRect()); }

// ---- Box

Box::Box(Rect frame, const std::string& title) : View(frame), title_(title) {}
Box::~Box() = default;
std::string Box::Title() const { return title_; }
void Box::SetTitle(const std::string& title) {
  title_ = title;
  SetNeedsDisplay();
}
void Box::SetBordered(bool bordered) {
  bordered_ = bordered;
  SetNeedsDisplay();
}
// No colour means no background is painted here. A subclass that paints its own before calling
// Box::DrawRect needs it that way, since the fill would cover its work.
void Box::SetFillColor(std::optional<Color> color) {
  fill_ = color;
  SetNeedsDisplay();
}

void Box::DrawRect(DrawContext& c, const Rect&) {
  Rect b = Bounds();
  // The fill covers the whole bounds, so it has to come before the title and the border.
  if (fill_) {
    c.SetFillColor(*fill_);
    c.FillRect(b);
  }
  double top = b.height;
  if (!title_.empty()) {
    Size s = DrawContext::MeasureText(title_, 11);
    top = b.height - s.height / 2;
    c.DrawText(title_, {8, b.height - s.height}, 11, kText);
  }
  if (bordered_) {
    c.SetStrokeColor(kEdge);
    c.StrokeRect({0, 0, b.width, top});
  }
}

}  // namespace ui
