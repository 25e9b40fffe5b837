// Labels, group boxes, combo boxes and list boxes; the list's Qt side is in
// listview.cpp.
#include "stdctrls.h"

#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionGroupBox>
#include <QWheelEvent>
#include <cstdlib>

#include "accessible.h"
#include "input.h"
#include "listview.h"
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

bool TLabel::answerAccelerator(char16_t letter, bool withAlt, bool /*autoRepeat*/) {
  if (!withAlt || acceleratorOf(caption_) != QChar(letter)) return false;
  if (FocusControl) FocusControl->SetFocus();
  return true;
}

void TLabel::SetLabelFor(TControl* control) {
  // A buddy gives the label-for relation; the accelerator goes by FocusControl alone.
  static_cast<QLabel*>(widget())->setBuddy(widgetOf(control));
}

void TLabel::applyFont(double scale) {
  TControl::applyFont(scale);
  widget()->resize(widget()->sizeHint().width(), widget()->height());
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
  // A held key steps once: its automatic repeats change nothing. Closed, the
  // box changes by one step at most per key: only Up and Down step. A letter
  // would jump to the item it starts (R for Real-time, where R alone refreshes
  // on a button one Tab away), and Home, End and the page keys to the ends.
  // Opened, the list behind the box takes the keys and only Enter picks.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->isAutoRepeat() || jumps(*e)) {
      e->accept();
      return;
    }
    QComboBox::keyPressEvent(e);
  }
  static bool jumps(const QKeyEvent& e) {
    switch (e.key()) {
      case Qt::Key_Home:
      case Qt::Key_End:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown: return true;
      default: break;
    }
    // What QComboBox would take as the start of an item's text.
    if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = e.text();
    return !text.isEmpty() && text.at(0).isPrint() && text != QStringLiteral(" ");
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
  if (model_->updating()) return heldIndex_;
  auto rows = static_cast<QListView*>(widget())->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TListBox::holdSelection() {
  heldIndex_ = ItemIndex();
}

void TListBox::releaseSelection() {
  SetItemIndex(heldIndex_);
}

void TListBox::SetItemIndex(int index) {
  if (model_->updating()) {
    heldIndex_ = index;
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
