// Controls: views that hold a value and send an action to their target.
//
// The action is a function given by the program (its "target and selector"); a control
// sends it when the user changes it, never when the program sets its value. Each control
// also has a way to act as the user would (PerformClick, ChooseItemAtIndex, TypeText ...),
// which sends the action exactly as a real click or key press does; tests use these.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UiImage.h"
#include "UiMenu.h"
#include "UiView.h"

namespace ui {

class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;
  ~Control() override;

  void SetAction(Action action);
  bool HasAction() const;
  // Sends the action now (as the control does on a user change); false when the control is
  // disabled or has no action.
  bool SendAction();

  virtual int IntValue() const;
  virtual void SetIntValue(int value);
  virtual double DoubleValue() const;
  virtual void SetDoubleValue(double value);
  virtual std::string StringValue() const;
  virtual void SetStringValue(const std::string& value);

 protected:
  explicit Control(Rect frame);
  Control(Rect frame, QWidget* native);

 private:
  Action action_;
};

enum class ButtonType { kMomentaryPush, kPushOnPushOff, kSwitch, kRadio };

// A push button, on/off button, check box or radio button, drawn by us (a subclass may draw
// it itself). A click (mouse down and up inside) flips the state of the on/off kinds and
// sends the action.
class Button : public Control {
 public:
  explicit Button(Rect frame, const std::string& title = "", ButtonType type = ButtonType::kMomentaryPush);
  ~Button() override;

  std::string Title() const;
  void SetTitle(const std::string& title);
  ButtonType Type() const;
  Image GetImage() const;
  void SetImage(const Image& image);
  Image AlternateImage() const;  // shown while pressed or on
  void SetAlternateImage(const Image& image);
  void SetBordered(bool bordered);
  int State() const;
  void SetState(int state);
  bool IsHighlighted() const;
  void SetHighlighted(bool highlighted);
  int IntValue() const override { return State(); }
  void SetIntValue(int value) override { SetState(value); }

  // A whole click as the user makes it: flips the state when the kind has one, then sends
  // the action. Nothing when disabled.
  void PerformClick();

  void DrawRect(DrawContext& context, const Rect& dirty) override;
  void MouseDown(const MouseEvent& event) override;
  void MouseUp(const MouseEvent& event) override;

 protected:
  // The platform's part of a completed click: flips the state of the on/off kinds.
  void CompleteClickState();

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

// A pop-up button: a face and a menu of items. With UsesItemFromMenu (the default) the face
// shows the selected item; without it the face shows what the program put there with
// SetFace (a title or a picture), whatever is selected.
class PopUpButton : public Control {
 public:
  explicit PopUpButton(Rect frame, bool pullsDown = false);
  ~PopUpButton() override;

  Menu& GetMenu() const;
  MenuItem& AddItemWithTitle(const std::string& title);
  void RemoveAllItems();
  int NumberOfItems() const;
  MenuItem* ItemAtIndex(int index) const;
  MenuItem* SelectedItem() const;   // null when nothing is selected
  int IndexOfSelectedItem() const;  // -1 when nothing is selected
  void SelectItemAtIndex(int index);  // -1 (or out of range) selects nothing
  bool SelectItemWithTag(int tag);
  int IntValue() const override { return IndexOfSelectedItem(); }
  void SetIntValue(int value) override { SelectItemAtIndex(value); }

  void SetUsesItemFromMenu(bool uses);
  bool UsesItemFromMenu() const;
  void SetFace(const std::string& title, const Image& image);
  std::string FaceTitle() const;  // what the face shows now
  Image FaceImage() const;
  void SetArrowAtBottom(bool bottom);
  bool PullsDown() const;

  // Told before the menu opens: this button's handler, then every observer of any pop-up.
  void SetWillPopUpHandler(std::function<void(PopUpButton&)> handler);
  static int AddWillPopUpObserver(std::function<void(PopUpButton&)> observer);
  static void RemoveWillPopUpObserver(int id);

  // Opens the menu for the user (waits for the choice).
  void PopUp();
  // As if the user opened the menu and chose the item: the will-pop-up notices go out, the
  // item is selected, and the item's own action runs or, when it has none, the button's
  // action is sent. False (nothing chosen) for a disabled or missing item.
  bool ChooseItemAtIndex(int index);

  void DrawRect(DrawContext& context, const Rect& dirty) override;
  void MouseDown(const MouseEvent& event) override;

 private:
  void NotifyWillPopUp();
  struct Impl;
  std::unique_ptr<Impl> p_;
};

class ComboBox;

class ComboBoxDataSource {
 public:
  virtual ~ComboBoxDataSource() = default;
  virtual int NumberOfItemsInComboBox(ComboBox& box) = 0;
  virtual std::string ObjectValueForItemAtIndex(ComboBox& box, int index) = 0;
};

class ComboBoxDelegate {
 public:
  virtual ~ComboBoxDelegate() = default;
  virtual void ComboBoxWillPopUp(ComboBox& box) {}
  virtual void ComboBoxWillDismiss(ComboBox& box) {}
  virtual void ComboBoxSelectionDidChange(ComboBox& box) {}
};

// A text field with a list. The list comes from its own items or from a data source
// (ReloadData asks it again; the list is also asked again each time it opens).
class ComboBox : public Control {
 public:
  explicit ComboBox(Rect frame);
  ~ComboBox() override;

  void SetUsesDataSource(bool uses);
  void SetDataSource(ComboBoxDataSource* source);  // not owned
  ComboBoxDataSource* DataSource() const;
  void SetDelegate(ComboBoxDelegate* delegate);    // not owned
  void ReloadData();
  void SetNumberOfVisibleItems(int count);
  void SetEditable(bool editable);

  void AddItemWithObjectValue(const std::string& value);  // own items
  void RemoveAllItems();
  int NumberOfItems() const;
  std::string ItemObjectValueAtIndex(int index) const;  // "" out of range
  void SelectItemAtIndex(int index);  // shows the item's text; out of range: ignored
  void DeselectAll();
  int IndexOfSelectedItem() const;    // -1 when none
  void ScrollItemAtIndexToVisible(int index);
  std::string StringValue() const override;
  void SetStringValue(const std::string& value) override;
  int IntValue() const override;

  bool IsPopUpOpen() const;
  void PopUp();    // opens the list (the delegate hears it first)
  void Dismiss();  // closes it
  // As if the user picked the item from the list: selected, text shown, delegate told,
  // action sent. False for an index out of range or a disabled box.
  bool ChooseItemAtIndex(int index);

  struct Impl;

 private:
  std::unique_ptr<Impl> p_;
};

class Slider : public Control {
 public:
  explicit Slider(Rect frame, double minValue = 0, double maxValue = 1, double value = 0);
  ~Slider() override;
  void SetMinValue(double v);
  void SetMaxValue(double v);
  double MinValue() const;
  double MaxValue() const;
  void SetNumberOfTickMarks(int count);
  int NumberOfTickMarks() const;
  void SetAllowsTickMarkValuesOnly(bool only);
  // Continuous: the action is sent while the knob moves; otherwise when it is let go.
  void SetContinuous(bool continuous);
  double DoubleValue() const override;
  void SetDoubleValue(double v) override;
  int IntValue() const override;
  void SetIntValue(int v) override { SetDoubleValue(v); }
  bool IsTracking() const;  // the user holds the knob
  // As the user: moves the knob to the value (clamped, and to a tick when only ticks are
  // allowed) and sends the action.
  void MoveTo(double value);

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

// Restricts what may be typed into a text field and turns the finished text into its value.
class Formatter {
 public:
  virtual ~Formatter() = default;
  // The text shown for a value.
  virtual std::string StringForObjectValue(const std::string& value) { return value; }
  // The value of the finished text; false (with an optional reason) refuses it.
  virtual bool GetObjectValue(std::string& value, const std::string& text, std::string* error) {
    value = text;
    return true;
  }
  // Whether the text after a key press may stay. Setting newText replaces it by that text
  // (whatever the answer); answering false without newText refuses the key press.
  virtual bool IsPartialStringValid(const std::string& partial, std::optional<std::string>& newText,
                                    std::string* error) {
    return true;
  }
};

enum class TextAlignment { kLeft, kCenter, kRight };

// An editable text field, or a label (not editable, no bezel, no background).
class TextField : public Control {
 public:
  explicit TextField(Rect frame, const std::string& text = "");
  ~TextField() override;
  static std::unique_ptr<TextField> Label(Rect frame, const std::string& text);

  void SetFormatter(Formatter* formatter);  // not owned
  Formatter* GetFormatter() const;
  void SetEditable(bool editable);
  bool IsEditable() const;
  void SetBezeled(bool bezeled);
  void SetDrawsBackground(bool draws);
  void SetAlignment(TextAlignment alignment);
  void SetFontSize(double points);
  void SetTextColor(Color color);

  std::string StringValue() const override;  // the text shown
  void SetStringValue(const std::string& value) override;  // shown through the formatter
  int IntValue() const override;
  void SetIntValue(int value) override;
  double DoubleValue() const override;
  void SetDoubleValue(double value) override;

  // As the user types: each character is one key press at the end of the text, checked by
  // the formatter (refused, replaced or kept). Returns the text afterwards.
  std::string TypeText(const std::string& characters);
  // As the user presses backspace once.
  std::string DeleteBackward();
  // As the user selects all and pastes the text (one edit, checked once).
  std::string ReplaceText(const std::string& text);
  // Told after every change the user makes to the text (typing, deleting, pasting), never
  // when the program sets it.
  void SetTextDidChangeHandler(std::function<void(TextField&)> handler);
  // As the user presses Return: the formatter's value of the text becomes the field's value,
  // shown through the formatter, and the action is sent. False when the formatter refused
  // the text (it stays as typed; no action).
  bool EndEditing();

  struct Impl;

 private:
  std::unique_ptr<Impl> p_;
};

// Two arrows that step a value up or down.
class Stepper : public Control {
 public:
  explicit Stepper(Rect frame, double minValue = 0, double maxValue = 59, double increment = 1);
  ~Stepper() override;
  void SetMinValue(double v);
  void SetMaxValue(double v);
  void SetIncrement(double v);
  void SetValueWraps(bool wraps);
  double DoubleValue() const override;
  void SetDoubleValue(double v) override;  // clamped to the range
  int IntValue() const override;
  void SetIntValue(int v) override { SetDoubleValue(v); }
  // As a click on the up or down arrow: steps (wrapping or stopping at the ends) and sends
  // the action.
  void StepUp();
  void StepDown();

  void DrawRect(DrawContext& context, const Rect& dirty) override;
  void MouseDown(const MouseEvent& event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

class TableView;

struct TableColumn {
  std::string identifier;
  std::string title;
  double width = 100;
  bool checkBox = false;  // a check box per row, changed by the user
};

class TableDataSource {
 public:
  virtual ~TableDataSource() = default;
  virtual int NumberOfRows(TableView& table) = 0;
  virtual std::string TextFor(TableView& table, const std::string& column, int row) = 0;
  virtual bool CheckFor(TableView& table, const std::string& column, int row) { return false; }
  virtual void SetCheck(TableView& table, const std::string& column, int row, bool on) {}
};

// Rows from a data source, in columns of text or check boxes. The action is sent when the
// user selects a row.
class TableView : public Control {
 public:
  explicit TableView(Rect frame);
  ~TableView() override;
  void AddColumn(const TableColumn& column);
  int NumberOfColumns() const;
  void SetDataSource(TableDataSource* source);  // not owned
  void ReloadData();
  int NumberOfRows() const;
  int SelectedRow() const;  // -1 when none
  void SelectRow(int row);  // by the program: no action
  void DeselectAll();
  std::string CellText(const std::string& column, int row) const;  // what is shown
  bool CellCheck(const std::string& column, int row) const;
  // As the user: clicks a row (selects it, sends the action), or a row's check box (the
  // data source hears the new state).
  void ClickRow(int row);
  void ClickCheck(const std::string& column, int row);

  struct Impl;

 private:
  std::unique_ptr<Impl> p_;
};

class ProgressIndicator : public Control {
 public:
  explicit ProgressIndicator(Rect frame);
  ~ProgressIndicator() override;
  void SetMinValue(double v);
  void SetMaxValue(double v);
  double DoubleValue() const override;
  void SetDoubleValue(double v) override;
  void IncrementBy(double delta);
  void SetIndeterminate(bool indeterminate);
  bool IsIndeterminate() const;
  void StartAnimation();
  void StopAnimation();
  bool IsAnimating() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

enum class ImageScaling { kNone, kProportionallyDown, kAxesIndependently, kProportionallyUpOrDown };

// Shows one picture, centred, scaled as asked. A subclass may draw over it.
class ImageView : public Control {
 public:
  explicit ImageView(Rect frame);
  ~ImageView() override;
  Image GetImage() const;
  void SetImage(const Image& image);
  void SetImageScaling(ImageScaling scaling);
  // Where the picture lands in the view's coordinates (empty without a picture).
  Rect ImageRect() const;
  void DrawRect(DrawContext& context, const Rect& dirty) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

// A group box: an optional title and border around its subviews. Subclasses paint their
// own background and call Box::DrawRect for the rest.
class Box : public View {
 public:
  explicit Box(Rect frame, const std::string& title = "");
  ~Box() override;
  std::string Title() const;
  void SetTitle(const std::string& title);
  void SetBordered(bool bordered);
  void SetFillColor(std::optional<Color> color);
  void DrawRect(DrawContext& context, const Rect& dirty) override;

 private:
  std::string title_;
  bool bordered_ = true;
  std::optional<Color> fill_;
};

}  // namespace ui
