// The controls over Qt's own widgets: combo boxes, sliders, text fields, tables and
// progress bars. Connections are made with functions, so no header here needs moc; each
// control cuts its connections before its widget goes.
#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTableWidget>
#include <QValidator>

#include "UiControls.h"
#include "UiDefaults.h"
#include "UiPrivate.h"

namespace ui {

// ---- ComboBox

namespace {
// Tells the owner when the list opens and closes, through two plain functions. The virtual
// overrides catch openings by the user as well as those by PopUp and Dismiss.
class ComboWidget : public QComboBox {
 public:
  std::function<void()> willPopUp, didDismiss;
  bool open = false;
  void showPopup() override {
    // Called before the list is shown, so that the items can still be refreshed for this opening.
    if (willPopUp) willPopUp();
    open = true;
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    // Qt may also hide a popup that was not showing; the flag keeps such a call from being
    // reported as a dismissal.
    if (open && didDismiss) didDismiss();
    open = false;
  }
};
}  // namespace

struct ComboBox::Impl {
  ComboWidget* w;
  bool usesDataSource = false;
  ComboBoxDataSource* source = nullptr;
  ComboBoxDelegate* delegate = nullptr;
  std::vector<std::string> own;
};

// The widget is made editable before its line edit is used below, since a combo box has no line
// edit otherwise. NoInsert keeps Return from adding the typed text to the list.
ComboBox::ComboBox(Rect frame) : Control(frame, new ComboWidget), p_(std::make_unique<Impl>()) {
  p_->w = static_cast<ComboWidget*>(Widget());
  p_->w->setEditable(true);
  p_->w->setInsertPolicy(QComboBox::NoInsert);
  // The delegate is told first, so that what it changes in its data is already in the list that
  // ReloadData fetches.
  p_->w->willPopUp = [this] {
    if (p_->delegate) p_->delegate->ComboBoxWillPopUp(*this);
    if (p_->usesDataSource) ReloadData();
  };
  p_->w->didDismiss = [this] {
    if (p_->delegate) p_->delegate->ComboBoxWillDismiss(*this);
  };
  // activated comes only from a choice by the user, not from setCurrentIndex, so selecting in code
  // sends no action from here.
  QObject::connect(p_->w, qOverload<int>(&QComboBox::activated), [this](int) {
    if (p_->delegate) p_->delegate->ComboBoxSelectionDidChange(*this);
    SendAction();
  });
  QObject::connect(p_->w->lineEdit(), &QLineEdit::returnPressed, [this] { SendAction(); });
}

// The lambdas capture this and read p_, which is destroyed before the Control base, so they are
// detached here first.
ComboBox::~ComboBox() {
  p_->w->disconnect();
  p_->w->lineEdit()->disconnect();
  p_->w->willPopUp = nullptr;
  p_->w->didDismiss = nullptr;
}

void ComboBox::SetUsesDataSource(bool uses) {
  p_->usesDataSource = uses;
  ReloadData();
}

void ComboBox::SetDataSource(ComboBoxDataSource* source) {
  p_->source = source;
  if (p_->usesDataSource) ReloadData();
}

ComboBoxDataSource* ComboBox::DataSource() const { return p_->source; }
void ComboBox::SetDelegate(ComboBoxDelegate* delegate) { p_->delegate = delegate; }

// Refills the list from the data source or from the control's own items, keeping the selected
// index and the field's text. Without a source the list is empty.
void ComboBox::ReloadData() {
  UI_ASSERT_MAIN();
  // Keeps clearing and refilling the list from being reported as changes by the user.
  QSignalBlocker block(p_->w);
  QString text = p_->w->currentText();
  int selected = p_->w->currentIndex();
  p_->w->clear();
  if (p_->usesDataSource) {
    int n = p_->source ? std::max(0, p_->source->NumberOfItemsInComboBox(*this)) : 0;
    for (int i = 0; i < n; ++i) p_->w->addItem(Q(p_->source->ObjectValueForItemAtIndex(*this, i)));
  } else {
    for (const auto& v : p_->own) p_->w->addItem(Q(v));
  }
  // Filling an empty combo box makes Qt select its first item, so the old index, or -1 if it no
  // longer exists, is set explicitly. The text comes last because changing the index overwrites
  // it.
  p_->w->setCurrentIndex(selected < p_->w->count() ? selected : -1);
  p_->w->setEditText(text);  // reloading the list never changes what the field shows
}

void ComboBox::SetNumberOfVisibleItems(int count) { p_->w->setMaxVisibleItems(std::max(1, count)); }
// Only the line edit becomes read-only. The combo box stays editable for Qt, because the rest of
// the class relies on lineEdit() being there.
void ComboBox::SetEditable(bool editable) { p_->w->lineEdit()->setReadOnly(!editable); }

void ComboBox::AddItemWithObjectValue(const std::string& value) {
  // Remembered even while a data source is in use; the item appears once the control goes back to
  // its own list.
  p_->own.push_back(value);
  if (!p_->usesDataSource) {
    QSignalBlocker block(p_->w);
    QString text = p_->w->currentText();
    p_->w->addItem(Q(value));
    // The first item added to an empty list becomes current and would fill the field, so the
    // earlier text is put back.
    p_->w->setEditText(text);
  }
}

void ComboBox::RemoveAllItems() {
  p_->own.clear();
  if (!p_->usesDataSource) ReloadData();
}

int ComboBox::NumberOfItems() const { return p_->w->count(); }

std::string ComboBox::ItemObjectValueAtIndex(int index) const {
  return index >= 0 && index < p_->w->count() ? S(p_->w->itemText(index)) : "";
}

// Selects silently: neither the delegate nor the action is told. ChooseItemAtIndex builds on this
// and adds both. An index out of range changes nothing.
void ComboBox::SelectItemAtIndex(int index) {
  UI_ASSERT_MAIN();
  if (index < 0 || index >= p_->w->count()) return;
  QSignalBlocker block(p_->w);
  p_->w->setCurrentIndex(index);
  p_->w->setEditText(p_->w->itemText(index));
}

void ComboBox::DeselectAll() {
  QSignalBlocker block(p_->w);
  QString text = p_->w->currentText();
  p_->w->setCurrentIndex(-1);
  // Setting the index to -1 clears the field, so the text is restored; only the selection goes.
  p_->w->setEditText(text);
}

int ComboBox::IndexOfSelectedItem() const { return p_->w->currentIndex(); }

void ComboBox::ScrollItemAtIndexToVisible(int index) {
  if (p_->w->view() && index >= 0 && index < p_->w->count())
    p_->w->view()->scrollTo(p_->w->model()->index(index, 0));
}

std::string ComboBox::StringValue() const { return S(p_->w->currentText()); }

void ComboBox::SetStringValue(const std::string& value) {
  QSignalBlocker block(p_->w);
  p_->w->setEditText(Q(value));
}

// Reads the field by PrefValue's rules, so "12 px" gives 12 and text without leading digits gives
// 0.
int ComboBox::IntValue() const { return PrefValue(StringValue()).IntValue(); }
bool ComboBox::IsPopUpOpen() const { return p_->w->open; }
void ComboBox::PopUp() { p_->w->showPopup(); }
void ComboBox::Dismiss() { p_->w->hidePopup(); }

// Acts like a choice by the user: select, tell the delegate, then send the action, the same order
// as the activated handler. A disabled control refuses.
bool ComboBox::ChooseItemAtIndex(int index) {
  UI_ASSERT_MAIN();
  if (!IsEnabled() || index < 0 || index >= p_->w->count()) return false;
  SelectItemAtIndex(index);
  if (p_->delegate) p_->delegate->ComboBoxSelectionDidChange(*this);
  SendAction();
  return true;
}

// ---- Slider

struct Slider::Impl {
  QSlider* w;
  // The exact value is kept here; the widget holds only the nearest step.
  double min, max, value;
  int ticks = 0;
  bool ticksOnly = false;
  bool continuous = true;
  // The widget works in steps: 1000 across the range, or one per tick.
  int Steps() const { return ticksOnly && ticks > 1 ? ticks - 1 : 1000; }
  int ToStep(double v) const {
    // An empty or reversed range would divide by zero below and break std::clamp's rule that the
    // low bound is not above the high one.
    if (max <= min) return 0;
    // For 0 to 100 with 4 steps, 30 gives 1.2 and rounds to step 1, which FromStep turns back into
    // 25.
    return static_cast<int>(std::lround((std::clamp(v, min, max) - min) / (max - min) * Steps()));
  }
  double FromStep(int s) const { return min + (max - min) * s / Steps(); }
  double Snap(double v) const {
    // The inner max keeps the bounds in order when max is below min; the result is then min.
    v = std::clamp(v, min, std::max(min, max));
    return ticksOnly && ticks > 1 ? FromStep(ToStep(v)) : v;
  }
  void Sync() {
    // Without the blocker, valueChanged would replace value with its rounded step and send an
    // action for a change made in code.
    QSignalBlocker block(w);
    w->setRange(0, Steps());
    w->setValue(ToStep(value));
    w->setTickPosition(ticks > 0 ? QSlider::TicksBelow : QSlider::NoTicks);
    // The interval is in widget steps: 5 ticks over 1000 steps give one every 250.
    w->setTickInterval(ticks > 1 ? std::max(1, Steps() / (ticks - 1)) : 0);
  }
};

// The longer side of the frame decides the direction; a square frame gives a horizontal slider.
Slider::Slider(Rect frame, double minValue, double maxValue, double value)
    : Control(frame, new QSlider(frame.width >= frame.height ? Qt::Horizontal : Qt::Vertical)),
      p_(std::make_unique<Impl>(Impl{nullptr, minValue, maxValue, value})) {
  p_->w = static_cast<QSlider*>(Widget());
  p_->value = p_->Snap(value);
  p_->Sync();
  QObject::connect(p_->w, &QSlider::valueChanged, [this](int step) {
    p_->value = p_->FromStep(step);
    // When not continuous, a drag sends nothing until sliderReleased below. Changes without a
    // drag, such as by keyboard, have no release and are sent at once.
    if (p_->continuous || !p_->w->isSliderDown()) SendAction();
  });
  QObject::connect(p_->w, &QSlider::sliderReleased, [this] {
    if (!p_->continuous) SendAction();
  });
}

Slider::~Slider() { p_->w->disconnect(); }
// A changed bound can leave the value outside the range, so it is snapped again before the widget
// is synced.
void Slider::SetMinValue(double v) { p_->min = v; p_->value = p_->Snap(p_->value); p_->Sync(); }
void Slider::SetMaxValue(double v) { p_->max = v; p_->value = p_->Snap(p_->value); p_->Sync(); }
double Slider::MinValue() const { return p_->min; }
double Slider::MaxValue() const { return p_->max; }
void Slider::SetNumberOfTickMarks(int count) { p_->ticks = std::max(0, count); p_->Sync(); }
int Slider::NumberOfTickMarks() const { return p_->ticks; }
void Slider::SetAllowsTickMarkValuesOnly(bool only) { p_->ticksOnly = only; p_->value = p_->Snap(p_->value); p_->Sync(); }
void Slider::SetContinuous(bool continuous) { p_->continuous = continuous; }
double Slider::DoubleValue() const { return p_->value; }
void Slider::SetDoubleValue(double v) { p_->value = p_->Snap(v); p_->Sync(); }
int Slider::IntValue() const { return static_cast<int>(std::lround(p_->value)); }
bool Slider::IsTracking() const { return p_->w->isSliderDown(); }

// Acts like a move by the user. SetDoubleValue blocks the widget's signal, so the action sent here
// is the only one.
void Slider::MoveTo(double value) {
  UI_ASSERT_MAIN();
  if (!IsEnabled()) return;
  SetDoubleValue(value);
  SendAction();
}

// ---- TextField

namespace {
// Passes each edit to the formatter. Invalid makes QLineEdit undo the edit; without a formatter
// everything is accepted.
class FormatterValidator : public QValidator {
 public:
  Formatter* formatter = nullptr;
  State validate(QString& input, int& pos) const override {
    if (!formatter) return Acceptable;
    std::optional<std::string> replacement;
    std::string error;
    bool ok = formatter->IsPartialStringValid(S(input), replacement, &error);
    // A replacement from the formatter takes precedence over its verdict: it becomes the field's
    // text, with the cursor at its end.
    if (replacement) {
      input = Q(*replacement);
      pos = static_cast<int>(input.size());
      return Acceptable;
    }
    return ok ? Acceptable : Invalid;
  }
};
}  // namespace

struct TextField::Impl {
  QLineEdit* w;
  // The line edit keeps only a pointer to this, so it must be detached before Impl goes, as the
  // destructor does.
  FormatterValidator validator;
  std::string value;  // the object value when editing last ended (or as set)
  std::function<void(TextField&)> didChange;  // told of every edit by the user
  bool programmatic = false;                   // the program is setting the text
};

TextField::TextField(Rect frame, const std::string& text) : Control(frame, new QLineEdit), p_(std::make_unique<Impl>()) {
  p_->w = static_cast<QLineEdit*>(Widget());
  p_->w->setValidator(&p_->validator);
  p_->w->setText(Q(text));
  p_->value = text;
  QObject::connect(p_->w, &QLineEdit::returnPressed, [this] { EndEditing(); });
  QObject::connect(p_->w, &QLineEdit::textChanged, [this](const QString&) {
    // The flag tells edits by the user from setText calls made by SetStringValue and EndEditing,
    // which are not reported.
    if (!p_->programmatic && p_->didChange) p_->didChange(*this);
  });
}

void TextField::SetTextDidChangeHandler(std::function<void(TextField&)> handler) {
  p_->didChange = std::move(handler);
}

TextField::~TextField() {
  p_->w->disconnect();
  p_->w->setValidator(nullptr);
}

std::unique_ptr<TextField> TextField::Label(Rect frame, const std::string& text) {
  auto label = std::make_unique<TextField>(frame, text);
  label->SetEditable(false);
  label->SetBezeled(false);
  label->SetDrawsBackground(false);
  return label;
}

void TextField::SetFormatter(Formatter* formatter) { p_->validator.formatter = formatter; }
Formatter* TextField::GetFormatter() const { return p_->validator.formatter; }

void TextField::SetEditable(bool editable) {
  p_->w->setReadOnly(!editable);
  // A field that cannot be edited takes no keyboard focus, so Tab passes over labels.
  p_->w->setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
}

bool TextField::IsEditable() const { return !p_->w->isReadOnly(); }
void TextField::SetBezeled(bool bezeled) { p_->w->setFrame(bezeled); }

void TextField::SetDrawsBackground(bool draws) {
  QPalette pal = p_->w->palette();
  if (!draws) pal.setColor(QPalette::Base, Qt::transparent);
  else pal.setColor(QPalette::Base, p_->w->style()->standardPalette().color(QPalette::Base));
  p_->w->setPalette(pal);
}

void TextField::SetAlignment(TextAlignment a) {
  p_->w->setAlignment((a == TextAlignment::kLeft ? Qt::AlignLeft : a == TextAlignment::kCenter ? Qt::AlignHCenter : Qt::AlignRight) |
                      Qt::AlignVCenter);
}

void TextField::SetFontSize(double points) {
  QFont font = p_->w->font();
  font.setPixelSize(std::max(1, static_cast<int>(points + 0.5)));
  p_->w->setFont(font);
}

void TextField::SetTextColor(Color color) {
  QPalette pal = p_->w->palette();
  pal.setColor(QPalette::Text, ToQColor(color));
  p_->w->setPalette(pal);
}

std::string TextField::StringValue() const { return S(p_->w->text()); }

void TextField::SetStringValue(const std::string& value) {
  UI_ASSERT_MAIN();
  p_->value = value;
  Formatter* f = p_->validator.formatter;
  p_->programmatic = true;
  // The field shows the formatter's text for the value, while the value itself is kept
  // unformatted.
  p_->w->setText(Q(f ? f->StringForObjectValue(value) : value));
  p_->programmatic = false;
}

int TextField::IntValue() const { return PrefValue(StringValue()).IntValue(); }
void TextField::SetIntValue(int value) { SetStringValue(std::to_string(value)); }
double TextField::DoubleValue() const { return PrefValue(StringValue()).DoubleValue(); }
void TextField::SetDoubleValue(double value) { SetStringValue(PrefValue(value).StringValue()); }

std::string TextField::TypeText(const std::string& characters) {
  UI_ASSERT_MAIN();
  QString chars = Q(characters);
  // Inserted one at a time at the end, so the formatter judges each intermediate text as it would
  // for real key presses. One refused character does not stop those after it.
  for (QChar ch : chars) {
    p_->w->end(false);
    p_->w->insert(QString(ch));  // checked by the validator; a refused key press is undone
  }
  return StringValue();
}

std::string TextField::DeleteBackward() {
  UI_ASSERT_MAIN();
  p_->w->end(false);
  p_->w->backspace();
  return StringValue();
}

std::string TextField::ReplaceText(const std::string& text) {
  UI_ASSERT_MAIN();
  p_->w->selectAll();
  // insert replaces the selection, so the validator sees the new text as a single edit.
  p_->w->insert(Q(text));
  return StringValue();
}

// Turns the text into a value through the formatter, shows that value in its formatted form and
// sends the action. Return does the same.
bool TextField::EndEditing() {
  UI_ASSERT_MAIN();
  std::string text = StringValue();
  Formatter* f = p_->validator.formatter;
  std::string value = text, error;
  // A refused text stays in the field for the user to correct; the value is unchanged and no
  // action is sent.
  if (f && !f->GetObjectValue(value, text, &error)) return false;
  // Value and text are settled before SendAction, so its handler reads the final state.
  p_->value = value;
  p_->programmatic = true;
  p_->w->setText(Q(f ? f->StringForObjectValue(value) : value));
  p_->programmatic = false;
  SendAction();
  return true;
}

// ---- TableView

struct TableView::Impl {
  QTableWidget* w;
  // Index i here is also column i of the widget, because AddColumn appends to both. The
  // itemChanged handler and Column depend on that.
  std::vector<TableColumn> columns;
  TableDataSource* source = nullptr;
  // Set while ReloadData fills the cells, so that its own changes are not sent back to the source
  // as ticks by the user.
  bool reloading = false;
  int Column(const std::string& id) const {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].identifier == id) return static_cast<int>(i);
    return -1;
  }
};

TableView::TableView(Rect frame) : Control(frame, new QTableWidget), p_(std::make_unique<Impl>()) {
  p_->w = static_cast<QTableWidget*>(Widget());
  p_->w->setSelectionBehavior(QAbstractItemView::SelectRows);
  p_->w->setSelectionMode(QAbstractItemView::SingleSelection);
  p_->w->setEditTriggers(QAbstractItemView::NoEditTriggers);
  p_->w->verticalHeader()->hide();
  QObject::connect(p_->w, &QTableWidget::itemChanged, [this](QTableWidgetItem* item) {
    if (p_->reloading || !p_->source) return;
    const TableColumn& col = p_->columns[item->column()];
    if (col.checkBox) p_->source->SetCheck(*this, col.identifier, item->row(), item->checkState() == Qt::Checked);
  });
  QObject::connect(p_->w, &QTableWidget::cellClicked, [this](int, int) { SendAction(); });
}

TableView::~TableView() { p_->w->disconnect(); }

void TableView::AddColumn(const TableColumn& column) {
  p_->columns.push_back(column);
  int n = static_cast<int>(p_->columns.size());
  // The column must exist before its header item can be set; the table takes ownership of that
  // item. Cells get their items from ReloadData, and until then CellText gives an empty text for
  // them.
  p_->w->setColumnCount(n);
  p_->w->setHorizontalHeaderItem(n - 1, new QTableWidgetItem(Q(column.title)));
  p_->w->setColumnWidth(n - 1, static_cast<int>(column.width));
}

int TableView::NumberOfColumns() const { return static_cast<int>(p_->columns.size()); }

void TableView::SetDataSource(TableDataSource* source) {
  p_->source = source;
  ReloadData();
}

void TableView::ReloadData() {
  UI_ASSERT_MAIN();
  p_->reloading = true;
  // Read before the row count changes, because removing rows also alters the selection.
  int selected = SelectedRow();
  int rows = p_->source ? std::max(0, p_->source->NumberOfRows(*this)) : 0;
  p_->w->setRowCount(rows);
  for (int r = 0; r < rows; ++r)
    for (size_t c = 0; c < p_->columns.size(); ++c) {
      const TableColumn& col = p_->columns[c];
      auto* item = new QTableWidgetItem;
      if (col.checkBox) {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(p_->source->CheckFor(*this, col.identifier, r) ? Qt::Checked : Qt::Unchecked);
      } else {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setText(Q(p_->source->TextFor(*this, col.identifier, r)));
      }
      // setItem takes ownership and deletes the item that was in the cell before.
      p_->w->setItem(r, static_cast<int>(c), item);
    }
  if (selected >= rows) p_->w->clearSelection();
  p_->reloading = false;
}

int TableView::NumberOfRows() const { return p_->w->rowCount(); }

int TableView::SelectedRow() const {
  auto rows = p_->w->selectionModel() ? p_->w->selectionModel()->selectedRows() : QModelIndexList();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TableView::SelectRow(int row) {
  if (row < 0 || row >= NumberOfRows()) return;
  // Selects without an action; ClickRow is the variant that acts like a click.
  p_->w->selectRow(row);
}

void TableView::DeselectAll() { p_->w->clearSelection(); }

std::string TableView::CellText(const std::string& column, int row) const {
  int c = p_->Column(column);
  // An unknown column gives -1 and is caught here; for a row out of range item() returns null, so
  // both end in an empty text.
  QTableWidgetItem* item = c < 0 ? nullptr : p_->w->item(row, c);
  return item ? S(item->text()) : "";
}

bool TableView::CellCheck(const std::string& column, int row) const {
  int c = p_->Column(column);
  QTableWidgetItem* item = c < 0 ? nullptr : p_->w->item(row, c);
  return item && item->checkState() == Qt::Checked;
}

// Sends the action itself, because selecting a row in code does not raise cellClicked.
void TableView::ClickRow(int row) {
  UI_ASSERT_MAIN();
  if (!IsEnabled() || row < 0 || row >= NumberOfRows()) return;
  SelectRow(row);
  SendAction();
}

void TableView::ClickCheck(const std::string& column, int row) {
  UI_ASSERT_MAIN();
  int c = p_->Column(column);
  QTableWidgetItem* item = c < 0 ? nullptr : p_->w->item(row, c);
  // The null test on item also covers an unknown column, so columns[c] is read only with a valid
  // index.
  if (!IsEnabled() || !item || !p_->columns[c].checkBox) return;
  item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);  // itemChanged tells the source
}

// ---- ProgressIndicator

struct ProgressIndicator::Impl {
  QProgressBar* w;
  double min = 0, max = 100, value = 0;
  bool indeterminate = false, animating = false;
  void Sync() {
    if (indeterminate) {
      // Qt shows a range of 0 to 0 as a busy bar; 0 to 1 at value 0 is a still, empty one.
      w->setRange(0, animating ? 0 : 1);  // a busy bar while animating
      w->setValue(0);
      return;
    }
    w->setRange(0, 1000);
    // Scaled to 1000 steps: 33.3 in 0 to 100 gives 333. It clamps again because a new minimum or
    // maximum can leave value outside the range; an empty range shows 0.
    w->setValue(max > min ? static_cast<int>(std::lround((std::clamp(value, min, max) - min) / (max - min) * 1000)) : 0);
  }
};

ProgressIndicator::ProgressIndicator(Rect frame) : Control(frame, new QProgressBar), p_(std::make_unique<Impl>()) {
  p_->w = static_cast<QProgressBar*>(Widget());
  p_->w->setTextVisible(false);
  p_->Sync();
}

// Nothing to disconnect, as this control connects no signals.
ProgressIndicator::~ProgressIndicator() = default;
void ProgressIndicator::SetMinValue(double v) { p_->min = v; p_->Sync(); }
void ProgressIndicator::SetMaxValue(double v) { p_->max = v; p_->Sync(); }
double ProgressIndicator::DoubleValue() const { return p_->value; }
void ProgressIndicator::SetDoubleValue(double v) { p_->value = std::clamp(v, p_->min, std::max(p_->min, p_->max)); p_->Sync(); }
// Goes through SetDoubleValue and so stops at the bounds: 95 plus 10 gives 100 in the default
// range.
void ProgressIndicator::IncrementBy(double delta) { SetDoubleValue(p_->value + delta); }
void ProgressIndicator::SetIndeterminate(bool indeterminate) { p_->indeterminate = indeterminate; p_->Sync(); }
bool ProgressIndicator::IsIndeterminate() const { return p_->indeterminate; }
void ProgressIndicator::StartAnimation() { p_->animating = true; p_->Sync(); }
void ProgressIndicator::StopAnimation() { p_->animating = false; p_->Sync(); }
bool ProgressIndicator::IsAnimating() const { return p_->animating; }

}  // namespace ui
