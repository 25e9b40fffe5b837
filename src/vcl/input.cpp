#include "input.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace vcl::detail {

bool isUserInput(const QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease: return true;
    default: return false;
  }
}

namespace {

class LeftClickFocus : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
      static_cast<QWidget*>(watched)->setFocus(Qt::MouseFocusReason);
    return false;
  }
};

class InputDrop : public QObject {
 public:
  explicit InputDrop(bool closesToo = false) : closesToo_(closesToo) { qApp->installEventFilter(this); }
  ~InputDrop() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Close && closesToo_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
      e->ignore();
      return true;
    }
    // A tooltip asks the program (a line's asks the process services): not
    // while a command is still inside one of their calls.
    if (e->type() == QEvent::ToolTip && closesToo_) return true;
    if (!isUserInput(e)) return false;
    // Accepted, an override stops the key from being tried as a shortcut.
    if (e->type() == QEvent::ShortcutOverride) e->accept();
    return true;
  }

 private:
  bool closesToo_;
};

}  // namespace

void focusOnLeftClickOnly(QWidget* widget) {
  widget->setFocusPolicy(Qt::TabFocus);
  widget->installEventFilter(new LeftClickFocus(widget));
}

void dropQueuedInput() {
  InputDrop drop;
  // Everything the window system holds for the program (on X11 after a round
  // trip to the server) is delivered now, and the input among it eaten.
  QGuiApplication::sync();
}

void processWithoutInput(int milliseconds) {
  InputDrop drop(true);
  QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
}

}  // namespace vcl::detail
