#include "accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace vcl::detail {

namespace {

constexpr const char* kKind = "vclAccessibleKind";

// A form is a frame to a screen reader, not a filler inside one.
class WindowAccessible : public QAccessibleWidget {
 public:
  explicit WindowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}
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

QAccessibleInterface* factory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  QVariant kind = object->property(kKind);
  if (!kind.isValid()) return nullptr;
  auto* w = static_cast<QWidget*>(object);
  switch (static_cast<AccessibleKind>(kind.toInt())) {
    case AccessibleKind::Window: return new WindowAccessible(w);
    case AccessibleKind::Group: return new GroupAccessible(w);
  }
  return nullptr;
}

}  // namespace

void setAccessibleKind(QWidget* widget, AccessibleKind kind) {
  widget->setProperty(kKind, static_cast<int>(kind));
}

void installAccessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(factory);
}

}  // namespace vcl::detail
