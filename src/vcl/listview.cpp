// The Qt side of the list box: its lines as a model, and the view that takes
// the user's choice of line and opens the list's menu.
#include "listview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include "fonts.h"
#include "menus.h"
#include "qtbridge.h"

namespace vcl {

using namespace detail;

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
    owner_->SetItemIndex(-1);
    return;
  }
  beginResetModel();
  lines_.clear();
  endResetModel();
}

void ListModel::BeginUpdate() {
  if (updateCount_ > 0) {
    ++updateCount_;
    return;
  }
  owner_->holdSelection();  // read from the view, before the update hides it
  ++updateCount_;
  widgetOf(owner_)->setUpdatesEnabled(false);
  beginResetModel();
}

void ListModel::EndUpdate() {
  if (updateCount_ == 0 || --updateCount_ > 0) return;
  endResetModel();
  owner_->releaseSelection();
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

}  // namespace vcl
