#include "input.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <unordered_map>
#include <vector>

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

// The last release of each key, by its key code where the window system gives
// one (Alt+K and K share it), else by Qt's key.
class HeldKeys {
 public:
  // Notes a key event delivered to a window; true when it is a press (or the
  // press's shortcut check) that repeats a held key without saying so.
  bool unmarkedRepeat(const QKeyEvent* k) {
    const quint64 id =
        k->nativeScanCode() != 0 ? k->nativeScanCode() : (quint64{1} << 32) | quint32(k->key());
    if (k->type() == QEvent::KeyRelease) {
      lastRelease_[id] = k->timestamp();
      return false;
    }
    if (k->isAutoRepeat() || k->timestamp() == 0) return false;  // 0: a made-up event, no time to compare
    auto it = lastRelease_.find(id);
    return it != lastRelease_.end() && it->second == k->timestamp();
  }

 private:
  std::unordered_map<quint64, quint64> lastRelease_;
};

std::vector<QPointer<QWindow>>& steppedBack() {
  static std::vector<QPointer<QWindow>> windows;
  return windows;
}

HeldKeys& heldKeys() {
  static HeldKeys keys;
  return keys;
}

bool isKeyEvent(const QEvent* e) {
  return e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease ||
         e->type() == QEvent::ShortcutOverride;
}

// Every key reaches a window first, then its focused control: there a repeat
// is marked once for all who see the event after it.
class RepeatMarker : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (!watched->isWindowType() || !isKeyEvent(e)) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (!heldKeys().unmarkedRepeat(k)) return false;
    QKeyEvent marked(k->type(), k->key(), k->modifiers(), k->nativeScanCode(), k->nativeVirtualKey(),
                     k->nativeModifiers(), k->text(), true, k->count(), k->device());
    marked.setTimestamp(k->timestamp());
    marked.setAccepted(k->isAccepted());
    QCoreApplication::sendEvent(watched, &marked);
    e->setAccepted(marked.isAccepted());  // a shortcut check's answer goes back to the window system
    return true;
  }
};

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
    // While waiting on a dialog of another program (consent), a click on the
    // window makes the window manager raise it over that dialog, which the
    // user then cannot find: the window steps back behind it at once.
    if (closesToo_ && e->type() == QEvent::MouseButtonPress && watched->isWindowType()) {
      auto* window = static_cast<QWindow*>(watched);
      window->lower();
      steppedBack().push_back(window);
    }
    // A key dropped here still counts as held: its repeats after the command
    // must not pass for new presses.
    if (watched->isWindowType() && isKeyEvent(e)) heldKeys().unmarkedRepeat(static_cast<QKeyEvent*>(e));
    // Accepted, an override stops the key from being tried as a shortcut.
    if (e->type() == QEvent::ShortcutOverride) e->accept();
    return true;
  }

 private:
  bool closesToo_;
};

}  // namespace

void installHeldKeys() {
  static QPointer<RepeatMarker> marker;  // gone with the application that owned it
  if (marker) return;
  marker = new RepeatMarker;
  marker->setParent(qApp);
  qApp->installEventFilter(marker);
}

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

void comeForwardAfterWaiting() {
  for (QWindow* window : steppedBack())
    if (window && window->isVisible()) {
      window->raise();
      window->requestActivate();
    }
  steppedBack().clear();
}

}  // namespace vcl::detail
