#include "stdctrls.h"

#include <QApplication>
#include <cstdlib>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStyleOptionGroupBox>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include "accessible.h"
#include "forms.h"
#include "input.h"
#include "listview.h"
#include "menus.h"
#include "qtbridge.h"

namespace vcl {

using namespace detail;

// ---- TLabel

TLabel::TLabel(TWinControl* parent) : TControl(parent, new QLabel) {
  auto* label = static_cast<QLabel*>(widget());
  label->setTextFormat(Qt::RichText);
  label->setFocusPolicy(Qt::NoFocus);
  label->setAutoFillBackground(false);
}

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  auto* label = static_cast<QLabel*>(widget());
  label->setText(underlinedCaption(caption));
  // A label named after another one (a value beside its caption) is read as
  // "caption: value", so the value is never announced without its meaning.
  if (!namedByOwner_)
    label->setAccessibleName(plainCaption(caption));
  else
    label->setAccessibleName(toQt(givenName_) + (caption.empty() ? QString() : ": " + plainCaption(caption)));
  label->resize(label->sizeHint().width(), label->height());
}

void TLabel::applyFont(double scale) {
  TControl::applyFont(scale);
  widget()->resize(widget()->sizeHint().width(), widget()->height());
}

void TControl::SetAccessibleLabel(TLabel* label) {
  // A buddy gives the label-for relation; the label has no accelerator, so no
  // key reaches the control through it.
  static_cast<QLabel*>(widgetOf(label))->setBuddy(widget_);
}

// ---- TGroupBox

namespace {

// A group box that draws its caption but does not hold it as Qt's title: Qt
// would make a titled group the label of every child, and a screen reader
// would then read the group's caption before each of them.
class GroupBoxWidget : public QGroupBox {
  static constexpr int kFaintest = 24;  // of 255: less is a tint, not a line

 public:
  void setCaption(const QString& caption) {
    caption_ = caption;
    update();
  }
  const QString& caption() const { return caption_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    option.text = caption_;
    option.subControls |= QStyle::SC_GroupBoxLabel;
    // Drawn from the option alone: some styles read the title off the widget,
    // which has none.
    // The frame first, without the faint tint some styles lay over a group's
    // face (Fusion: #ECECEC on #EFEFEF): the face is the window's own colour.
    QStyleOptionGroupBox frame = option;
    frame.subControls = QStyle::SC_GroupBoxFrame;
    const qreal ratio = devicePixelRatioF();
    QImage image((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
      QPainter onImage(&image);
      onImage.setFont(font());
      style()->drawComplexControl(QStyle::CC_GroupBox, &frame, &onImage, nullptr);
    }
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(line[x]) < kFaintest) line[x] = 0;
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image);
    QStyleOptionGroupBox rest = option;
    rest.subControls &= ~QStyle::SC_GroupBoxFrame;
    style()->drawComplexControl(QStyle::CC_GroupBox, &rest, &painter, nullptr);
  }

 private:
  QString caption_;
};

}  // namespace

TGroupBox::TGroupBox(TWinControl* parent) : TWinControl(parent, new GroupBoxWidget) {
  setAccessibleKind(widget(), AccessibleKind::Group);
  widget()->setFocusPolicy(Qt::NoFocus);
  TabStop = false;
}

void TGroupBox::SetCaption(const std::string& caption) {
  static_cast<GroupBoxWidget*>(widget())->setCaption(plainCaption(caption));
  widget()->setAccessibleName(plainCaption(caption));
}

std::string TGroupBox::Caption() const {
  return fromQt(static_cast<GroupBoxWidget*>(widget())->caption());
}

// ---- TComboBox

namespace {

class ComboItems : public TStrings {
 public:
  explicit ComboItems(QComboBox* box) : box_(box) {}
  int Count() const override { return box_->count(); }
  std::string Strings(int index) const override { return fromQt(box_->itemText(index)); }
  void* Objects(int) const override { return nullptr; }
  int AddObject(const std::string& text, void*) override {
    box_->addItem(toQt(text));
    if (box_->count() == 1) box_->setCurrentIndex(-1);  // no item is chosen until one is
    return box_->count() - 1;
  }
  void Clear() override { box_->clear(); }
  void BeginUpdate() override {}
  void EndUpdate() override {}

 private:
  QComboBox* box_;
};

// A drop-down list that changes its item only when the user means it: every
// change is a command (a new priority class), so a wheel turned over it on
// the way elsewhere, a held key or a stray click must not make one.
class DropDownBox : public QComboBox {
 public:
  DropDownBox() { focusOnLeftClickOnly(this); }

 protected:
  // Without the focus the wheel is not for this box: it goes on to the parent,
  // as over any other part of the window. With it, a notch is one arrow step,
  // and a high-resolution wheel's small turns add up to a notch first.
  void wheelEvent(QWheelEvent* e) override {
    if (!hasFocus()) {
      e->ignore();
      return;
    }
    e->accept();
    int delta = e->angleDelta().y();
    if (delta == 0) return;
    if ((delta > 0) != (turned_ > 0)) turned_ = 0;  // the other way starts afresh
    turned_ += delta;
    if (std::abs(turned_) < kNotch) return;
    turned_ = 0;  // one step per event, however far it turned
    QKeyEvent step(QEvent::KeyPress, delta > 0 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier);
    QComboBox::keyPressEvent(&step);
  }
  // A held key steps once: its automatic repeats change nothing.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->isAutoRepeat()) {
      e->accept();
      return;
    }
    QComboBox::keyPressEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    turned_ = 0;
    QComboBox::focusOutEvent(e);
  }

 private:
  static constexpr int kNotch = 120;  // QWheelEvent's eighths of a degree in one notch
  int turned_ = 0;
};

}  // namespace

TComboBox::TComboBox(TWinControl* parent) : TWinControl(parent, new DropDownBox) {
  auto* box = static_cast<QComboBox*>(widget());
  box->setEditable(false);
  setAccessibleKind(box, AccessibleKind::DropDown);
  items_ = std::make_unique<ComboItems>(box);
  // activated comes from the user alone, once per item reached, even when the
  // item picked is the one shown.
  QObject::connect(box, &QComboBox::activated, box, [this](int) { fire(OnChange, this); });
  // The chosen item is the selected one of the list behind the box, also while
  // it is closed, so that a screen reader can say which item the box shows.
  QObject::connect(box, &QComboBox::currentIndexChanged, box, [box](int index) {
    QItemSelectionModel* selection = box->view()->selectionModel();
    if (index < 0)
      selection->clearSelection();
    else
      selection->select(box->model()->index(index, box->modelColumn()), QItemSelectionModel::ClearAndSelect);
    dropDownShows(box, box->currentText());
  });
}

TComboBox::~TComboBox() = default;

int TComboBox::ItemIndex() const {
  return static_cast<QComboBox*>(widget())->currentIndex();
}

void TComboBox::SetItemIndex(int index) {
  auto* box = static_cast<QComboBox*>(widget());
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

std::string TComboBox::Text() const {
  return fromQt(static_cast<QComboBox*>(widget())->currentText());
}

// ---- TListBox

int ListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || updating() ? 0 : static_cast<int>(lines_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(lines_.size())) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return lines_[index.row()].text;
  if (role == Qt::ToolTipRole && owner_->OnLineHint) {
    std::string hint;
    dispatch([&] { hint = owner_->OnLineHint(index.row()); });
    return hint.empty() ? QVariant() : QVariant(toQt(hint));
  }
  // A row is one line of text in the list's own font, whatever font that is.
  if (role == Qt::SizeHintRole) return QSize(1, textHeight(widgetOf(owner_)->font()));
  return {};
}

std::string ListModel::Strings(int index) const {
  return fromQt(lines_.at(index).text);
}

void* ListModel::Objects(int index) const {
  return lines_.at(index).object;
}

int ListModel::AddObject(const std::string& text, void* object) {
  int row = static_cast<int>(lines_.size());
  if (updating()) {
    lines_.push_back({toQt(text), object});
  } else {
    beginInsertRows({}, row, row);
    lines_.push_back({toQt(text), object});
    endInsertRows();
  }
  return row;
}

void ListModel::Clear() {
  if (updating()) {
    lines_.clear();
    pendingIndex = -1;
    return;
  }
  beginResetModel();
  lines_.clear();
  endResetModel();
}

void ListModel::BeginUpdate() {
  if (updateCount_++ > 0) return;
  pendingIndex = owner_->ItemIndex();
  widgetOf(owner_)->setUpdatesEnabled(false);
  beginResetModel();
}

void ListModel::EndUpdate() {
  if (updateCount_ == 0 || --updateCount_ > 0) return;
  endResetModel();
  owner_->SetItemIndex(pendingIndex);
  widgetOf(owner_)->setUpdatesEnabled(true);
}

// Sees every right-button release of the program, so that the list's menu
// opens on a release over the list wherever the press was, and never on a
// release elsewhere after a press in the list.
class RightReleaseFilter : public QObject {
 public:
  explicit RightReleaseFilter(ListView* view) : QObject(view), view_(view) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonRelease || !watched->isWidgetType()) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::RightButton) return false;
    QPoint global = me->globalPosition().toPoint();
    if (overTheList(global)) {
      view_->rightReleasedAt(global);
      return true;
    }
    return watched == view_->viewport();  // pressed in the list, released elsewhere: nothing opens
  }

 private:
  bool overTheList(const QPoint& global) const {
    if (!view_->isVisible() || QApplication::activePopupWidget()) return false;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != view_->window()) return false;
    QWidget* under = QApplication::widgetAt(global);
    return under && (under == view_ || view_->isAncestorOf(under));
  }
  ListView* view_;
};

ListView::ListView(TListBox* owner) : owner_(owner) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTextElideMode(Qt::ElideNone);
  setWordWrap(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::PreventContextMenu);
  setFocusPolicy(Qt::StrongFocus);
  // A sunken border two pixels wide, as a list box has, so that the focus ring
  // drawn over it is two pixels wide too.
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(2);
  new RightReleaseFilter(this);
}

void ListView::paintEvent(QPaintEvent* e) {
  ++paints;
  QListView::paintEvent(e);
}

void ListView::mousePressEvent(QMouseEvent* e) {
  // The right button selects the line under the pointer, as the user's own
  // selection, so that the menu's Kill acts on the line pointed at and shown
  // in the details, never on another one. It never clears the selection.
  if (e->button() == Qt::RightButton) {
    e->accept();
    selectLineAt(e->position().toPoint());
    return;
  }
  // A press below the last line would leave no line selected.
  if (!indexAt(e->position().toPoint()).isValid()) {
    e->accept();
    setFocus(Qt::MouseFocusReason);
    return;
  }
  QListView::mousePressEvent(e);
}

void ListView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    e->accept();  // the release filter has opened the menu, or decided not to
    return;
  }
  QListView::mouseReleaseEvent(e);
}

void ListView::selectLineAt(const QPoint& inViewport) {
  QModelIndex at = indexAt(inViewport);
  if (at.isValid() && !selectionModel()->isSelected(at))
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
}

QModelIndex ListView::selectedLineInView() {
  QModelIndexList selected = selectionModel()->selectedRows();
  if (selected.isEmpty()) return {};
  scrollTo(selected.first());
  return selected.first();
}

void ListView::rightReleasedAt(const QPoint& global) {
  selectLineAt(viewport()->mapFromGlobal(global));
  // Below the last line the selection stays; it is brought into view so that
  // the menu's Kill never acts on a line the user cannot see.
  selectedLineInView();
  popupAt(global);
}

void ListView::mouseDoubleClickEvent(QMouseEvent* e) {
  QListView::mouseDoubleClickEvent(e);
  if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid())
    fire(owner_->OnDblClick, owner_);
}

void ListView::keyPressEvent(QKeyEvent* e) {
  bool menuKey = e->key() == Qt::Key_Menu && e->modifiers() == Qt::NoModifier;
  bool shiftF10 = e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier;
  if (menuKey || shiftF10) {
    e->accept();
    // Beside the selected line, brought into view, so that the user sees what
    // the menu will act on; at the list's corner when no line is selected.
    QPoint at(0, 0);
    if (QModelIndex line = selectedLineInView(); line.isValid())
      at = visualRect(line).bottomLeft() + QPoint(0, 1);
    popupAt(viewport()->mapToGlobal(at));
    // Opened from the keyboard, the menu starts on its first item, as the
    // keys that move in it expect and as a screen reader then announces.
    if (owner_->PopupMenu && !menuOf(owner_->PopupMenu)->actions().isEmpty())
      menuOf(owner_->PopupMenu)->setActiveAction(menuOf(owner_->PopupMenu)->actions().first());
    return;
  }
  QListView::keyPressEvent(e);
}

void ListView::focusInEvent(QFocusEvent* e) {
  QListView::focusInEvent(e);
  // Coming into the list, a screen reader is told which line is selected, as
  // it is when the selection moves: once it has announced the list itself.
  QTimer::singleShot(0, this, [this] {
    if (hasFocus() && currentIndex().isValid()) QListView::currentChanged(currentIndex(), currentIndex());
  });
}

void ListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Qt tells a screen reader that the list's current line has the focus even
  // when the focus is elsewhere, and the reader would leave the control the
  // user is in to read the list. Only a list that has the focus says so.
  if (hasFocus())
    QListView::currentChanged(current, previous);
  else
    QAbstractItemView::currentChanged(current, previous);
}

QItemSelectionModel::SelectionFlags ListView::selectionCommand(const QModelIndex& index,
                                                               const QEvent* e) const {
  // A line can be chosen but never unchosen by the user (Ctrl+click,
  // Ctrl+Space): the next command must not fall back to another line.
  auto flags = QListView::selectionCommand(index, e);
  if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) {
    if (index.isValid() && !selectionModel()->isSelected(index))
      return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return QItemSelectionModel::NoUpdate;
  }
  return flags;
}

void ListView::popupAt(const QPoint& global) {
  if (!owner_->PopupMenu || !owner_->PopupMenu->AutoPopup) return;
  // Named after the list it acts on, so that a screen reader's braille line
  // shows whose menu it is.
  menuOf(owner_->PopupMenu)->setAccessibleName(accessibleName());
  owner_->PopupMenu->Popup(global.x(), global.y());
}

TListBox::TListBox(TWinControl* parent) : TWinControl(parent, new ListView(this)) {
  auto* view = static_cast<ListView*>(widget());
  model_ = new ListModel(this);
  model_->setParent(view);
  view->setModel(model_);
  QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                   [this] { userSelectionChanged(); });
}

TListBox::~TListBox() = default;

TStrings* TListBox::Items() const {
  return model_;
}

int TListBox::ItemIndex() const {
  if (model_->updating()) return model_->pendingIndex;
  auto rows = static_cast<QListView*>(widget())->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TListBox::SetItemIndex(int index) {
  if (model_->updating()) {
    model_->pendingIndex = index;
    return;
  }
  auto* view = static_cast<QListView*>(widget());
  fromCode_ = true;
  if (index >= 0 && index < model_->Count()) {
    QModelIndex at = model_->index(index);
    view->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    view->scrollTo(at);
  } else {
    view->selectionModel()->clearCurrentIndex();
    view->selectionModel()->clearSelection();
  }
  fromCode_ = false;
}

void TListBox::Clear() {
  fromCode_ = true;
  model_->Clear();
  fromCode_ = false;
}

int TListBox::PaintCount() const {
  return static_cast<ListView*>(widget())->paints;
}

void TListBox::userSelectionChanged() {
  if (fromCode_ || model_->updating()) return;
  fire(OnClick, this);
}

}  // namespace vcl
