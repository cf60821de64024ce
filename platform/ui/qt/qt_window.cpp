/*
 * Implements the Qt Widgets backend of Window as a QDialog. The constructor builds one widget per
 * template control, scaled from dialog units to pixels by the template font, and keeps each widget
 * in a map by id; the id is also its object name. Widget signals are wired to the DialogHandler,
 * and RunModal calls OnInitDialog before the modal loop starts. Key presses on the dialog or on
 * its push buttons go through ResolveDialogKey. Once EndDialog sets ended_, boxes, keys and close
 * events stop reaching the handler.
 */
#include "qt_window.h"

#include <algorithm>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpacerItem>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QTreeWidget>

#include "logind_inhibitor.h"
#include "platform/ui/keyboard.h"
#include "termination_signals.h"

namespace platform::ui {

namespace {

// Passes the string's explicit length, so a zero byte inside the text does not cut it short.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

// Horizontal and vertical alignment are chosen independently: kStyleCenter alone gives
// AlignHCenter|AlignTop, and no bits give AlignLeft|AlignTop.
Qt::Alignment LabelAlignment(std::uint32_t style) {
  Qt::Alignment a = (style & kStyleCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
  return a | ((style & kStyleVCenter) ? Qt::AlignVCenter : Qt::AlignTop);
}

// "Description |pattern" pairs as Qt name filters.
QStringList NameFilters(const std::string& filter) {
  QStringList filters;
  for (const auto& [description, pattern] : SplitFilter(filter)) {
    QString d = Q(description).trimmed();
    const QString p = Q(pattern).replace(';', ' ');
    // For example, ("Tar archives", "*.tar;*.tar.gz") becomes "Tar archives (*.tar *.tar.gz)". A
    // description that already ends with that parenthesised pattern is left as it is.
    if (!d.endsWith("(" + p + ")")) d += " (" + p + ")";
    filters << d;
  }
  return filters;
}

// A list view that shows no focus band before the user has picked a row: Qt
// makes the first row current when the list gets the focus, and draws it as
// if it were chosen. The arrow keys still start at the first row.
class ListView final : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QTreeWidget::focusInEvent(event);
    // NoUpdate clears only the current index and leaves the selection alone, so
    // itemSelectionChanged does not fire and the handler hears nothing.
    if (selectedItems().isEmpty() && currentIndex().isValid()) {
      selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
  }
};

// A page frame that draws itself once and then copies that picture. The
// labels and the progress bar of a running transfer lie on it and change
// several times a second; each of their repaints also repaints the frame
// behind them, which the style draws from a scaled border picture (worker
// threads) and a shaped caption every time.
class FrameBox final : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* event) override {
    // While TakePicture renders the widget, this same method runs again; no look then makes Qt
    // paint the frame normally.
    const std::optional<Look> look = drawingPicture_ ? std::nullopt : CurrentLook();
    if (!look) {
      QGroupBox::paintEvent(event);
      return;
    }
    // With no picture yet, or anything the picture depends on changed, Qt paints this time and one
    // TakePicture is queued, however many paints arrive before it runs.
    if (picture_.isNull() || !(*look == look_)) {
      // Qt draws it this time; the picture is taken once this paint is over
      // (a widget cannot render itself from inside its own paint).
      QGroupBox::paintEvent(event);
      if (!pictureQueued_) {
        pictureQueued_ = true;
        QMetaObject::invokeMethod(this, [this] { TakePicture(); }, Qt::QueuedConnection);
      }
      return;
    }
    QPainter painter(this);
    // Only the damaged region is copied, so a small label repaint costs a small blit.
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, picture_);
  }

 private:
  // What the frame's picture depends on.
  struct Look {
    QRect rect;
    QStyle::State state;
    QString text;
    // The palette and font are compared by their cache key and key string rather than as whole
    // objects.
    qint64 palette = 0;
    QString font;
    QRgb background = 0;
    qreal ratio = 1.0;
    // Compared as a pointer, so a change of widget style counts as a new look.
    const QStyle* style = nullptr;
    bool operator==(const Look&) const = default;
  };

  // Nothing when the dialog's background behind the frame is not plain: the
  // picture holds that background too.
  std::optional<Look> CurrentLook() const {
    const QWidget* under = parentWidget();
    const QBrush background = under ? under->palette().brush(under->backgroundRole()) : QBrush();
    // A gradient, texture or translucent background could not be reproduced by the plain fill in
    // TakePicture, so such frames are always painted by Qt.
    if (background.style() != Qt::SolidPattern || !background.isOpaque()) return std::nullopt;
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    return Look{option.rect,  option.state,       option.text, option.palette.cacheKey(), font().key(),
                background.color().rgba(), devicePixelRatioF(), style()};
  }

  // Qt's own painting of the frame, into the picture.
  void TakePicture() {
    // Cleared first, so a change after this point can queue another picture.
    pictureQueued_ = false;
    const std::optional<Look> look = CurrentLook();
    if (!look || size().isEmpty()) return;
    // The pixmap is in device pixels: a 200×100 frame at ratio 2 gives 400×200 pixels, which draw
    // at 200×100 logical pixels.
    picture_ = QPixmap(size() * look->ratio);
    picture_.setDevicePixelRatio(look->ratio);
    // Stands in for the parent's background, which the frame's own painting does not cover.
    picture_.fill(QColor::fromRgba(look->background));
    drawingPicture_ = true;
    // Empty render flags leave out the window background and the child widgets, so the picture
    // holds only the frame and its caption.
    render(&picture_, QPoint(), QRegion(), QWidget::RenderFlags());
    drawingPicture_ = false;
    // Stored only after rendering, so the next paint compares against the look the picture was
    // made with.
    look_ = *look;
  }

  Look look_;
  QPixmap picture_;
  bool drawingPicture_ = false;
  bool pictureQueued_ = false;
};

// The window manager draws the title in its own, often larger font with its
// buttons beside it, and cuts what does not fit: a box is made at least that
// wide (never wider than the screen).
int TitleRoom(const QString& title, const QWidget& box) {
  QFont font = QApplication::font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.25);
  const int room = QFontMetrics(font).horizontalAdvance(title) + 160;
  const QScreen* screen = box.screen();
  return screen ? std::min(room, screen->availableGeometry().width() - 40) : room;
}

// The translations of Qt's own texts (standard buttons, file dialogs) for
// the dialog's language; one for the whole program.
QTranslator*& FrameworkTranslator() {
  // One translator for the whole program, shared by every window; SetLanguage removes the old one
  // before installing another.
  static QTranslator* translator = nullptr;
  return translator;
}

}  // namespace

// One horizontal unit is baseX/4 pixels and one vertical unit is baseY/8 pixels, with integer
// division. With baseX 7 and baseY 16, x 10 gives 17 and height 14 gives 28.
QRect DialogUnits::ToPixels(const Rect& r) const {
  return QRect(r.x * baseX / 4, r.y * baseY / 8, r.width * baseX / 4, r.height * baseY / 8);
}

DialogUnits DialogUnits::ForFont(const QFont& font) {
  const QFontMetrics metrics(font);
  const int alphabet = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  DialogUnits units;
  // Average width per letter, rounded and halved: a 364-pixel alphabet gives 14 per letter and
  // (14+1)/2 = 7. Both values are at least 1.
  units.baseX = std::max(1, (alphabet / 26 + 1) / 2);
  units.baseY = std::max(1, metrics.height());
  return units;
}

QFont TemplateFont(const DialogTemplate& dialog) {
  QFont font(Q(dialog.fontName), dialog.fontPoints);
  // The sans-serif hint picks the fallback when the named face is not installed.
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QtWindow::QtWindow(const DialogTemplate& dialog, DialogHandler& handler, Artwork artwork, QWidget* parent)
    : QDialog(parent), handler_(handler), artwork_(std::move(artwork)) {
  // The font comes first, because the dialog units, the fixed size and every control's place are
  // derived from it.
  setFont(TemplateFont(dialog));
  units_ = DialogUnits::ForFont(font());
  // The dialog size is fixed at the template size; controls are placed absolutely, with no layout.
  const QRect frame = units_.ToPixels({0, 0, dialog.width, dialog.height});
  setFixedSize(frame.size());
  setWindowTitle(Q(dialog.caption));
  Build(dialog);
}

QtWindow::~QtWindow() {
  while (waitCursorDepth_ > 0) SetWaitCursor(false);
}

void QtWindow::RouteTerminationSignals() {
  signals_ = std::make_unique<TerminationSignals>([this](int) {
    // The signal number is ignored. After the dialog has ended, a signal does nothing.
    if (!ended_) handler_.OnCloseRequest(CloseRequest::TerminationSignal);
  });
}

void QtWindow::Build(const DialogTemplate& dialog) {
  for (const ControlTemplate& c : dialog.controls) {
    QWidget* widget = nullptr;
    const int id = c.id;
    switch (c.kind) {
      case ControlKind::PushButton: {
        auto* button = new QPushButton(Q(c.text), this);
        // Return and Space on a button go through the dialog's key rules.
        button->setAutoDefault(false);
        button->setDefault((c.style & kStyleDefault) != 0);
        // Routes the button's key presses to eventFilter, which knows the button's id.
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this, id] { handler_.OnCommand(id, Notify::Clicked); });
        widget = button;
        break;
      }
      case ControlKind::CheckBox: {
        auto* box = new QCheckBox(Q(c.text), this);
        // clicked fires only on a user click, not on setCheckState, so SetCheck never reaches
        // OnCommand.
        connect(box, &QCheckBox::clicked, this, [this, id] { handler_.OnCommand(id, Notify::Clicked); });
        widget = box;
        break;
      }
      case ControlKind::Static: {
        auto* label = new QLabel(Q(c.text), this);
        label->setAlignment(LabelAlignment(c.style));
        label->setWordWrap(true);
        // Plain text keeps a '<' or '&' in the text from being read as markup.
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
      }
      case ControlKind::GroupBox: {
        auto* group = new FrameBox(Q(c.text), this);
        // The frame lets mouse events through to the dialog behind it.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        widget = group;
        break;
      }
      case ControlKind::ListView: {
        auto* list = new ListView(this);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setAllColumnsShowFocus(true);
        list->setSortingEnabled(false);
        // Starts without columns; AddColumn adds them one by one.
        list->setColumnCount(0);
        list->header()->setSectionsClickable(false);
        // The stretched last section is what ColumnWidth::FillRest relies on.
        list->header()->setStretchLastSection(true);
        list->setWordWrap(false);
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this, id] { OnRowSelectionChanged(id); });
        // No row is reported as selected until OnRowSelectionChanged reports one.
        reportedRow_[id] = -1;
        widget = list;
        break;
      }
      case ControlKind::ComboBox: {
        auto* combo = new QComboBox(this);
        // activated fires only on a choice by the user, so SelectItem calls from the handler are
        // not echoed back to it.
        connect(combo, QOverload<int>::of(&QComboBox::activated), this,
                [this, id](int) { handler_.OnCommand(id, Notify::SelectionChanged); });
        widget = combo;
        break;
      }
      case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        // The same initial range as the scripted backend's ControlState.
        bar->setRange(0, 100);
        widget = bar;
        break;
      }
      case ControlKind::Bitmap: {
        auto* picture = new QLabel(this);
        picture->setAlignment(Qt::AlignCenter);
        widget = picture;
        break;
      }
    }
    QRect place = units_.ToPixels(c.rect);
    // A drop-down list's template height includes its open list.
    if (c.kind == ControlKind::ComboBox) place.setHeight(std::min(place.height(), widget->sizeHint().height()));
    widget->setGeometry(place);
    // eventFilter parses this name back into the control id.
    widget->setObjectName(QString::number(id));
    widget->setVisible((c.style & kStyleHidden) == 0);
    widget->setEnabled((c.style & kStyleDisabled) == 0);
    // Lowered so the controls placed on the frame stay in front of it.
    if (c.kind == ControlKind::GroupBox) widget->lower();  // a frame behind the controls it groups
    // A second control with the same id takes over the map entry.
    controls_[id] = widget;
  }
}

int QtWindow::RunModal() {
  handler_.OnInitDialog(*this);
  // The handler may end the dialog during initialisation; the modal loop is then skipped and that
  // result is returned.
  if (ended_) return result_;
  exec();
  return result_;
}

QWidget* QtWindow::ControlWidget(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

template <typename T>
static T* As(const std::map<int, QWidget*>& controls, int id) {
  auto it = controls.find(id);
  // Null both for an unknown id and for a widget of another kind, so the list, combo, check and
  // progress methods do nothing on the wrong control.
  return it == controls.end() ? nullptr : qobject_cast<T*>(it->second);
}

void QtWindow::SetCaption(const std::string& text) { setWindowTitle(Q(text)); }
std::string QtWindow::Caption() const { return S(windowTitle()); }

void QtWindow::SetIcon(int resourceId) {
  QIcon icon;
  // Asks the artwork for each of four sizes so the desktop can pick the best one.
  for (int size : {16, 32, 48, 256}) icon.addPixmap(artwork_(resourceId, QSize(size, size)));
  setWindowIcon(icon);
}

void QtWindow::SetText(int id, const std::string& text) {
  QWidget* w = ControlWidget(id);
  // For the OK and Cancel ids only a button's text is changed. A missing id falls through the cast
  // as null and does nothing.
  if (id == kIdOk || id == kIdCancel || w == nullptr) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(Q(text));
    return;
  }
  // Labels, buttons and group frames take text; lists, combo boxes and progress bars ignore it.
  if (auto* label = qobject_cast<QLabel*>(w)) label->setText(Q(text));
  else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(Q(text));
  else if (auto* group = qobject_cast<QGroupBox*>(w)) group->setTitle(Q(text));
}

std::string QtWindow::Text(int id) const {
  QWidget* w = ControlWidget(id);
  if (auto* label = qobject_cast<QLabel*>(w)) return S(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return S(button->text());
  if (auto* group = qobject_cast<QGroupBox*>(w)) return S(group->title());
  // For a combo box, the text of the selected item, or empty when none is selected.
  if (auto* combo = qobject_cast<QComboBox*>(w)) return S(combo->currentText());
  return {};
}

void QtWindow::Show(int id, bool visible) {
  if (QWidget* w = ControlWidget(id)) w->setVisible(visible);
}
bool QtWindow::IsVisible(int id) const {
  QWidget* w = ControlWidget(id);
  // isHidden reflects the control's own flag, so a control counts as visible even before the
  // dialog itself is shown.
  return w && !w->isHidden();
}
void QtWindow::Enable(int id, bool enabled) {
  if (QWidget* w = ControlWidget(id)) w->setEnabled(enabled);
}
bool QtWindow::IsEnabled(int id) const {
  QWidget* w = ControlWidget(id);
  return w && w->isEnabled();
}
void QtWindow::SetFocus(int id) {
  if (QWidget* w = ControlWidget(id)) w->setFocus();
}

void QtWindow::SetFont(int id, const FontSpec& params) {
  QWidget* w = ControlWidget(id);
  if (w == nullptr) return;
  QFont font(Q(params.face));
  font.setStyleHint(QFont::SansSerif);
  // The height is in pixels, not points. A weight of 700 or more becomes bold; 600 stays normal.
  font.setPixelSize(params.height);
  font.setWeight(params.weight >= 700 ? QFont::Bold : QFont::Normal);
  w->setFont(font);
}

int QtWindow::ColumnCount(int id) const {
  auto* list = As<QTreeWidget>(controls_, id);
  return list ? list->columnCount() : 0;
}

void QtWindow::AddColumn(int id, const std::string& header) {
  auto* list = As<QTreeWidget>(controls_, id);
  if (list == nullptr) return;
  QStringList headers;
  // setHeaderLabels replaces every header, so the existing ones are collected first and the new
  // one appended.
  for (int i = 0; i < list->columnCount(); ++i) headers << list->headerItem()->text(i);
  headers << Q(header);
  list->setColumnCount(static_cast<int>(headers.size()));
  list->setHeaderLabels(headers);
}

void QtWindow::SetColumnWidth(int id, int column, ColumnWidth width) {
  auto* list = As<QTreeWidget>(controls_, id);
  if (list == nullptr || column >= list->columnCount()) return;
  const QFontMetrics metrics(list->header()->font());
  // Header text width plus two average characters plus 8 pixels: a 50-pixel header with 7-pixel
  // characters gives 72, and HeaderTimes with factor 3 gives 216, capped at 0xFFFF.
  const int header = metrics.horizontalAdvance(list->headerItem()->text(column)) + 2 * metrics.averageCharWidth() + 8;
  switch (width.kind) {
    case ColumnWidth::Kind::FitHeader: list->setColumnWidth(column, header); break;
    case ColumnWidth::Kind::HeaderTimes: list->setColumnWidth(column, std::min(header * width.factor, 0xFFFF)); break;
    case ColumnWidth::Kind::FillRest: break;  // the last section stretches
  }
}

int QtWindow::RowCount(int id) const {
  auto* list = As<QTreeWidget>(controls_, id);
  return list ? list->topLevelItemCount() : 0;
}

int QtWindow::AddRow(int id, const std::vector<std::string>& cells) {
  auto* list = As<QTreeWidget>(controls_, id);
  if (list == nullptr) return -1;
  QStringList texts;
  for (const auto& cell : cells) texts << Q(cell);
  // Signals are blocked, so adding a row can never look like a selection change to the handler.
  const QSignalBlocker quiet(list);
  list->addTopLevelItem(new QTreeWidgetItem(texts));
  return list->topLevelItemCount() - 1;
}

std::string QtWindow::CellText(int id, int row, int column) const {
  auto* list = As<QTreeWidget>(controls_, id);
  QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
  return item ? S(item->text(column)) : std::string();
}

void QtWindow::DeleteAllRows(int id) {
  auto* list = As<QTreeWidget>(controls_, id);
  if (list == nullptr) return;
  // Blocked as well, so the selected row vanishes without an OnListItemChanged call; the reported
  // row is reset by hand.
  const QSignalBlocker quiet(list);
  list->clear();
  reportedRow_[id] = -1;
}

int QtWindow::SelectedRow(int id) const {
  auto it = reportedRow_.find(id);
  // Returns the last row reported to the handler, not Qt's selection, so it always agrees with the
  // notifications the handler has seen.
  return it == reportedRow_.end() ? -1 : it->second;
}

void QtWindow::OnRowSelectionChanged(int id) {
  auto* list = As<QTreeWidget>(controls_, id);
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  const int now = selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.first());
  const int old = reportedRow_[id];
  // Moving from row 2 to row 5 gives (2, false) and then (5, true). The stored row changes before
  // each call, so a handler that calls SelectedRow sees the state it is told about.
  if (now == old) return;
  // One notification per row, the old row losing its selection first.
  if (old != -1) {
    reportedRow_[id] = -1;
    handler_.OnListItemChanged(id, old, false);
  }
  if (now != -1) {
    reportedRow_[id] = now;
    handler_.OnListItemChanged(id, now, true);
  }
}

int QtWindow::AddItem(int id, const std::string& text) {
  auto* combo = As<QComboBox>(controls_, id);
  if (combo == nullptr) return -1;
  const QSignalBlocker quiet(combo);
  const int selected = combo->currentIndex();
  combo->addItem(Q(text));
  // Qt makes the first item added to an empty box current; restoring the old index keeps the
  // selection at -1.
  combo->setCurrentIndex(selected);  // adding selects nothing
  return combo->count() - 1;
}

int QtWindow::ItemCount(int id) const {
  auto* combo = As<QComboBox>(controls_, id);
  return combo ? combo->count() : 0;
}

std::string QtWindow::ItemText(int id, int index) const {
  auto* combo = As<QComboBox>(controls_, id);
  return combo && index >= 0 && index < combo->count() ? S(combo->itemText(index)) : std::string();
}

void QtWindow::SelectItem(int id, int index) {
  if (auto* combo = As<QComboBox>(controls_, id)) {
    const QSignalBlocker quiet(combo);
    // An index outside the items clears the selection.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
  }
}

int QtWindow::SelectedItem(int id) const {
  auto* combo = As<QComboBox>(controls_, id);
  return combo ? combo->currentIndex() : -1;
}

void QtWindow::ClearItems(int id) {
  if (auto* combo = As<QComboBox>(controls_, id)) {
    const QSignalBlocker quiet(combo);
    combo->clear();
  }
}

void QtWindow::SetCheck(int id, int state) {
  if (auto* box = As<QCheckBox>(controls_, id)) {
    // Any value other than kChecked or kIndeterminate unchecks the box.
    box->setCheckState(state == kChecked ? Qt::Checked : state == kIndeterminate ? Qt::PartiallyChecked
                                                                                 : Qt::Unchecked);
  }
}

int QtWindow::Check(int id) const {
  auto* box = As<QCheckBox>(controls_, id);
  if (box == nullptr) return kUnchecked;
  switch (box->checkState()) {
    case Qt::Checked: return kChecked;
    case Qt::PartiallyChecked: return kIndeterminate;
    default: return kUnchecked;
  }
}

void QtWindow::SetRange(int id, int low, int high) {
  if (auto* bar = As<QProgressBar>(controls_, id)) bar->setRange(low, high);
}
void QtWindow::SetPosition(int id, int position) {
  if (auto* bar = As<QProgressBar>(controls_, id)) bar->setValue(position);
}
int QtWindow::Position(int id) const {
  auto* bar = As<QProgressBar>(controls_, id);
  return bar ? bar->value() : 0;
}

void QtWindow::SetBitmap(int id, int resourceId) {
  auto* picture = As<QLabel>(controls_, id);
  if (picture == nullptr) return;
  picture->setPixmap(artwork_(resourceId, picture->size()));
}

Answer QtWindow::ShowMessageBox(const MessageBoxSpec& params) {
  QMessageBox box(this);
  box.setWindowTitle(Q(params.title));
  box.setText(Q(params.text));
  box.setTextFormat(Qt::PlainText);
  switch (params.icon) {
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::None: break;
  }
  switch (params.buttons) {
    case MessageButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      box.setDefaultButton(QMessageBox::Ok);
      break;
    case MessageButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      break;
    case MessageButtons::YesNo:
      // A question whose reflex answer keeps things as they are.
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      // The default and Escape buttons are both No, so Return or Escape answers No.
      box.setDefaultButton(QMessageBox::No);
      box.setEscapeButton(QMessageBox::No);
      break;
  }
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    // A spacer across the bottom row keeps the box at least as wide as TitleRoom computes for its
    // title.
    grid->addItem(new QSpacerItem(TitleRoom(box.windowTitle(), box), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.setWindowModality(params.systemModal ? Qt::ApplicationModal : Qt::WindowModal);
  if (ended_) return kAnswerFailed;
  const int answer = box.exec();
  // If the dialog ended while the box was open, CloseOpenBoxes rejected it, and its answer means
  // nothing.
  if (ended_) return kAnswerFailed;
  switch (params.buttons) {
    // An OK-only box answers OK however it was closed; with OkCancel, anything but OK counts as
    // Cancel.
    case MessageButtons::Ok: return kAnswerOk;
    case MessageButtons::OkCancel: return answer == QMessageBox::Ok ? kAnswerOk : kAnswerCancel;
    case MessageButtons::YesNo: return answer == QMessageBox::Yes ? kAnswerYes : kAnswerNo;
  }
  return kAnswerFailed;
}

std::optional<std::string> QtWindow::ShowFileDialog(const FileDialogSpec& params) {
  if (ended_) return std::nullopt;
  QFileDialog dialog(this, QString(), Q(params.startDirectory));
  // Qt's own dialog speaks the wizard's language, whatever the desktop's is.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setAcceptMode(params.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(params.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(NameFilters(params.filter));
  dialog.setDefaultSuffix(Q(params.defaultExtension));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, params.noOverwritePrompt);
  dialog.setOption(QFileDialog::ReadOnly, false);
  // A pattern as initial name only repeats the filter.
  if (!params.initialName.empty() && params.initialName.find('*') == std::string::npos) {
    dialog.selectFile(Q(params.initialName));
  }
  // Columns as wide as what they show ("Tar archive", not "Tar...ive").
  if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // At least 760×440 pixels, so content-sized columns have room.
    dialog.resize(std::max(dialog.width(), 760), std::max(dialog.height(), 440));
  }
  // Cancelling, an ended dialog or an empty selection give no answer; otherwise the first selected
  // file.
  if (dialog.exec() != QDialog::Accepted || ended_ || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return S(dialog.selectedFiles().first());
}

int QtWindow::RunChildDialog(const DialogTemplate& dialog, DialogHandler& handler) {
  // Parented to this window, so CloseOpenBoxes finds it; it shares this window's artwork.
  QtWindow child(dialog, handler, artwork_, this);
  return child.RunModal();
}

void QtWindow::StartTimer(int timerId, int periodMs) {
  QTimer*& timer = timers_[timerId];
  // One QTimer per id, created once and reused. start restarts it with the new period.
  if (timer == nullptr) {
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timerId] { handler_.OnTimer(timerId); });
  }
  timer->start(periodMs);
}

void QtWindow::StopTimer(int timerId) {
  auto it = timers_.find(timerId);
  // The timer is only stopped, so StartTimer can restart it later.
  if (it != timers_.end()) it->second->stop();
}

void QtWindow::SetWaitCursor(bool on) {
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++waitCursorDepth_;
  } else if (waitCursorDepth_ > 0) {
    QApplication::restoreOverrideCursor();
    --waitCursorDepth_;
  }
}

void QtWindow::KeepSystemAwake(bool on, const std::string& reason) {
  if (!on) {
    if (inhibitor_) inhibitor_->Release();
    return;
  }
  // The inhibitor is made on the first request. Acquire does nothing while a lock is held, so a
  // later reason is not passed on, and a failure to get a lock is ignored.
  if (!inhibitor_) inhibitor_ = std::make_unique<LogindInhibitor>(QDBusConnection::systemBus());
  inhibitor_->Acquire(windowTitle(), Q(reason));
}

void QtWindow::SetLanguage(const std::string& code) {
  QTranslator*& translator = FrameworkTranslator();
  if (translator != nullptr) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
  }
  // Set even for English, so Qt's locale-dependent texts follow the dialog's language.
  QLocale::setDefault(QLocale(Q(code)));
  if (code == "en") return;
  auto loaded = std::make_unique<QTranslator>();
  // Looks for qtbase_<language> in Qt's translation directory; if none loads, Qt's English texts
  // stay.
  if (!loaded->load(QLocale(Q(code)), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return;  // English buttons rather than none
  }
  translator = loaded.release();
  QCoreApplication::installTranslator(translator);
}

void QtWindow::AddSystemMenuItem(int commandId, const std::string& text) {
  // Desktops here draw the window frame themselves and offer programs no
  // system menu: the item goes to the dialog's context menu, and F1 opens it.
  auto* action = new QAction(Q(text), this);
  connect(action, &QAction::triggered, this, [this, commandId] { handler_.OnSystemCommand(commandId); });
  setContextMenuPolicy(Qt::CustomContextMenu);
  // A right click opens a menu holding only this item at the cursor.
  connect(this, &QWidget::customContextMenuRequested, this, [this, action](const QPoint& at) {
    QMenu menu(this);
    menu.addAction(action);
    menu.exec(mapToGlobal(at));
  });
  auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1), this);
  // F1 triggers the item's command directly, without opening the menu.
  connect(shortcut, &QShortcut::activated, action, &QAction::trigger);
}

void QtWindow::EndDialog(int result) {
  // Set before anything else, so nested box loops returning during the calls below see the dialog
  // as ended.
  ended_ = true;
  result_ = result;
  // Stopped so OnTimer no longer reaches a handler whose dialog has ended.
  for (auto& [id, timer] : timers_) timer->stop();
  CloseOpenBoxes();
  // Hides the dialog and makes exec return; result_ is what RunModal returns.
  QDialog::done(result);
}

void QtWindow::CloseOpenBoxes() {
  // A box or child dialog still open over an ended dialog would keep the
  // program waiting for an answer nobody needs.
  for (QDialog* open : findChildren<QDialog*>()) {
    if (!open->isVisible()) continue;
    if (auto* child = dynamic_cast<QtWindow*>(open)) {
      // A child QtWindow is ended through EndDialog, so its own open boxes are closed in turn and
      // its ended_ is set.
      child->EndDialog(kIdCancel);  // the About box
    } else {
      open->reject();
    }
  }
}

void QtWindow::Post(std::function<void()> work) {
  // Queued even when called on the dialog's thread, so the work never runs inside the caller's own
  // stack.
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void QtWindow::reject() {
  // Any path that would reject the dialog becomes an Escape close request, and the handler
  // decides.
  if (!ended_) handler_.OnCloseRequest(CloseRequest::EscapeKey);
}

void QtWindow::accept() {
  if (ended_) return;
  // Return with no focused push button: the first usable of the handler's Return buttons is
  // clicked through OnCommand directly.
  const KeyAction action = ResolveDialogKey(DialogKey::Return, 0, handler_.ReturnKeyButtons(),
                                            [this](int id) { return IsVisible(id) && IsEnabled(id); });
  if (action.kind == KeyAction::Kind::Click) handler_.OnCommand(action.controlId, Notify::Clicked);
}

bool QtWindow::HandleDialogKey(QKeyEvent* event, int focusedButton) {
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  // Only unmodified keys count, except that Enter on the keypad carries the keypad modifier.
  const bool plain = modifiers == Qt::NoModifier || (modifiers == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
  DialogKey key;
  if (event->matches(QKeySequence::Cancel)) {
    key = DialogKey::Escape;
  } else if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    key = DialogKey::Return;
  } else if (plain && event->key() == Qt::Key_Space && focusedButton != 0) {
    key = DialogKey::Space;
  } else {
    return false;
  }
  // The key is swallowed once the dialog has ended, and when it is a repeat, so holding a key
  // clicks at most once.
  if (ended_ || event->isAutoRepeat()) return true;
  const KeyAction action = ResolveDialogKey(key, focusedButton, handler_.ReturnKeyButtons(),
                                            [this](int id) { return IsVisible(id) && IsEnabled(id); });
  switch (action.kind) {
    case KeyAction::Kind::Click:
      // click() emits clicked, which reaches OnCommand through the connection made in Build.
      if (auto* button = As<QAbstractButton>(controls_, action.controlId)) button->click();
      break;
    case KeyAction::Kind::Close: handler_.OnCloseRequest(action.why); break;
    case KeyAction::Kind::None: break;
  }
  return true;
}

void QtWindow::keyPressEvent(QKeyEvent* event) {
  // A key on the dialog itself has no focused push button; keys it does not handle go to QDialog.
  if (!HandleDialogKey(event, 0)) QDialog::keyPressEvent(event);
}

bool QtWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    // Only this dialog's own push buttons are handled here; the id comes back from the object name
    // Build set.
    if (auto* button = qobject_cast<QPushButton*>(watched); button && button->parent() == this) {
      bool isId = false;
      const int id = button->objectName().toInt(&isId);
      if (isId && HandleDialogKey(static_cast<QKeyEvent*>(event), id)) return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void QtWindow::closeEvent(QCloseEvent* event) {
  // A close after EndDialog, or of a hidden window, goes through; only a visible, running dialog
  // asks the handler.
  if (ended_ || !isVisible()) {
    event->accept();
    return;
  }
  // The handler decides; the window goes only through EndDialog.
  event->ignore();
  handler_.OnCloseRequest(CloseRequest::CloseBox);
}

}  // namespace platform::ui
