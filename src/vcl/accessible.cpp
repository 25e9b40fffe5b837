#include "accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "qtbridge.h"

namespace vcl::detail {

namespace {

constexpr const char* kKind = "vclAccessibleKind";

// A form is a frame to a screen reader, not a filler inside one. A pop-up menu
// of the form is one of its children while it is open, as the menu itself
// names the form its parent; Qt leaves it out, and Orca then took the menu for
// a stray window, said "List Processes frame" over it and never said "menu".
class WindowAccessible : public QAccessibleWidget {
 public:
  explicit WindowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}

  int childCount() const override {
    return QAccessibleWidget::childCount() + static_cast<int>(openMenus().size());
  }
  QAccessibleInterface* child(int index) const override {
    int own = QAccessibleWidget::childCount();
    if (index < own) return QAccessibleWidget::child(index);
    QList<QMenu*> menus = openMenus();
    return index - own < menus.size() ? QAccessible::queryAccessibleInterface(menus[index - own]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    int index = QAccessibleWidget::indexOfChild(child);
    if (index >= 0 || !child) return index;
    int at = static_cast<int>(openMenus().indexOf(qobject_cast<QMenu*>(child->object())));
    return at < 0 ? -1 : QAccessibleWidget::childCount() + at;
  }

 private:
  QList<QMenu*> openMenus() const {
    QList<QMenu*> open;
    for (QMenu* m : widget()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
      if (m->isVisible()) open.append(m);
    return open;
  }
};

// A group box names its group and nothing more: Qt's own one claims to be the
// label of every child, so each child would be announced with the group's
// title before its own name.
class GroupAccessible : public QAccessibleWidget {
 public:
  explicit GroupAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Grouping) {}
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    auto all = QAccessibleWidget::relations(match);
    all.removeIf([](const auto& r) { return r.second & QAccessible::Labelled; });
    return all;
  }
};

// A drop-down box whose value a screen reader can read: Qt's own offers it
// only through the Selection interface, which this Qt's bridge to AT-SPI does
// not carry, so Orca said "Base Priority combo box" and no class. Here the
// shown item is also the box's text, wholly selected, as a closed box shows
// it; a new item is told as inserted selected text, which Orca reads out.
class DropDownAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit DropDownAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ComboBox) {}

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if ((t == QAccessible::Name && box()->accessibleName().isEmpty()) || t == QAccessible::Value)
      return box()->currentText();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = box()->view()->isVisible();
    s.collapsed = !s.expanded;
    return s;
  }
  // The list behind the box, as Qt's own drop-down box has it.
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == box()->view() ? 0 : -1;
  }
  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& name) override {
    if (name == showMenuAction() || name == pressAction()) box()->showPopup();
  }

  // The text: the shown item, read-only.
  QString text(int start, int end) const override { return box()->currentText().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(box()->currentText().size()); }
  int selectionCount() const override { return characterCount() > 0 ? 1 : 0; }
  void selection(int index, int* start, int* end) const override {
    *start = 0;
    *end = index == 0 ? characterCount() : 0;
  }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = offset;
    *end = offset;
    return {};
  }

 private:
  QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

// A pop-up menu that names the window it belongs to as its parent. Qt's own
// names the application, which does not count it among its children, so Orca
// took it for a window gone and said neither "menu" nor where it was. Its
// items are the menu's actions.
class MenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  MenuItemAccessible(QMenu* menu, QAction* action) : menu_(menu), action_(action) {}

  bool isValid() const override { return menu_ && action_; }
  QObject* object() const override { return action_; }
  QWindow* window() const override { return menu_ ? menu_->windowHandle() : nullptr; }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
    return {};
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(menu_); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return plainCaption(fromQt(action_->text()));
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    QRect r = menu_->actionGeometry(action_);
    return QRect(menu_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override {
    return action_ && action_->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) return s;
    s.focusable = !action_->isSeparator();
    s.focused = s.focusable && menu_->isVisible() && menu_->activeAction() == action_;
    s.disabled = !action_->isEnabled();
    s.invisible = !action_->isVisible() || !menu_->isVisible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name != pressAction() || !isValid()) return;
    QPointer<QAction> action = action_;
    menu_->hide();
    if (action) action->trigger();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<QMenu> menu_;
  QPointer<QAction> action_;
};

class MenuAccessible : public QAccessibleWidget {
 public:
  explicit MenuAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::PopupMenu) {}

  QAccessibleInterface* parent() const override {
    QWidget* owner = widget()->parentWidget();
    return QAccessible::queryAccessibleInterface(owner ? static_cast<QObject*>(owner->window()) : qApp);
  }
  int childCount() const override { return static_cast<int>(menu()->actions().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QAction*> actions = menu()->actions();
    return index >= 0 && index < actions.size() ? itemFor(actions[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child ? static_cast<int>(menu()->actions().indexOf(qobject_cast<QAction*>(child->object()))) : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    QAction* at = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
    return at ? itemFor(at) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    QAction* active = menu()->activeAction();
    return active ? itemFor(active) : nullptr;
  }

 private:
  QMenu* menu() const { return static_cast<QMenu*>(widget()); }
  // One interface for each action, kept by Qt's registry as Qt's own are.
  QAccessibleInterface* itemFor(QAction* action) const {
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(action);
    if (!item) {
      item = new MenuItemAccessible(menu(), action);
      QAccessible::registerAccessibleInterface(item);
    }
    return item;
  }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  QVariant kind = object->property(kKind);
  if (!kind.isValid()) return nullptr;
  auto* w = static_cast<QWidget*>(object);
  switch (static_cast<AccessibleKind>(kind.toInt())) {
    case AccessibleKind::Window: return new WindowAccessible(w);
    case AccessibleKind::Group: return new GroupAccessible(w);
    case AccessibleKind::DropDown: return new DropDownAccessible(w);
    case AccessibleKind::PopupMenu: return new MenuAccessible(w);
  }
  return nullptr;
}

}  // namespace

void setAccessibleKind(QWidget* widget, AccessibleKind kind) {
  widget->setProperty(kKind, static_cast<int>(kind));
}

void dropDownShows(QWidget* box, const QString& text) {
  if (text.isEmpty() || !QAccessible::isActive()) return;
  QAccessibleTextInsertEvent shown(box, 0, text);
  QAccessible::updateAccessibility(&shown);
}

void installAccessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(factory);
}

}  // namespace vcl::detail
