#include "forms.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "accessible.h"
#include "display.h"
#include "fonts.h"
#include "frame.h"
#include "input.h"
#include "qtbridge.h"
#include "style.h"

namespace vcl {

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

using namespace detail;

namespace detail {

void dispatch(const std::function<void()>& handler) {
  // The one place that catches every exception: what escapes a handler is
  // shown, and the message loop goes on.
  try {
    handler();
  } catch (const std::exception& e) {
    if (Application) Application->ShowException(e.what());
  } catch (...) {
    if (Application) Application->ShowException("Unknown error");
  }
}

}  // namespace detail

namespace {

class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* owner) : owner_(owner) {}
  TForm* owner() const { return owner_; }

 protected:
  void closeEvent(QCloseEvent* e) override {
    TCloseAction action = caHide;
    if (owner_->OnClose) dispatch([&] { owner_->OnClose(owner_, action); });
    if (action == caNone) {
      e->ignore();
      return;
    }
    e->accept();
    if (Application && Application->MainForm() == owner_) Application->Terminate();
  }

 private:
  TForm* owner_;
};

// Sees every key before the focused control does, for the keys the window
// platform gives a meaning across the whole form.
class KeyFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    auto* key = dynamic_cast<QKeyEvent*>(e);
    if (!key) return false;
    // A held key repeats no command: its repeats are never tried as an
    // accelerator (Alt+K held down), whichever control has the focus.
    if (e->type() == QEvent::ShortcutOverride && key->isAutoRepeat() && key->modifiers() != Qt::NoModifier) {
      e->accept();
      return true;
    }
    if (e->type() != QEvent::KeyPress) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    FormWidget* form = nullptr;
    for (QWidget* p = w; p && !form; p = p->parentWidget()) form = dynamic_cast<FormWidget*>(p);
    if (!form || QApplication::focusWidget() != w) return false;
    return form->owner()->handleKey(key->key(), static_cast<int>(key->modifiers()), key->isAutoRepeat());
  }
};

void collectControls(TWinControl* parent, std::vector<TControl*>& out) {
  for (TControl* c : parent->Controls()) {
    out.push_back(c);
    if (auto* w = dynamic_cast<TWinControl*>(c)) collectControls(w, out);
  }
}

void collectTabStops(TWinControl* parent, std::vector<QWidget*>& out) {
  std::vector<TWinControl*> children;
  for (TControl* c : parent->Controls())
    if (auto* w = dynamic_cast<TWinControl*>(c)) children.push_back(w);
  std::stable_sort(children.begin(), children.end(),
                   [](TWinControl* a, TWinControl* b) { return a->TabOrder < b->TabOrder; });
  for (TWinControl* w : children) {
    if (w->TabStop && (widgetOf(w)->focusPolicy() & Qt::TabFocus)) out.push_back(widgetOf(w));
    collectTabStops(w, out);
  }
}

// Qt asks X window managers for a resizable window's functions whatever its
// size hints say, and openbox, for one, then offers maximise (which the
// window cannot follow). A fixed window says so itself, in the Motif hints
// every X window manager reads: it moves, minimises and closes, and has a
// title, a menu and a minimise button, nothing more.
void offerNoMaximise(QWidget* top) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  static constexpr char kAtom[] = "_MOTIF_WM_HINTS";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kAtom - 1, kAtom), nullptr);
  if (!atom) return;
  enum : std::uint32_t { kFunctions = 1, kDecorations = 2 };
  enum : std::uint32_t { kMove = 4, kMinimise = 8, kClose = 32 };
  enum : std::uint32_t { kBorder = 2, kTitle = 8, kMenu = 16, kMinimiseButton = 32 };
  const std::uint32_t hints[5] = {kFunctions | kDecorations, kMove | kMinimise | kClose,
                                  kBorder | kTitle | kMenu | kMinimiseButton, 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(top->winId()), atom->atom,
                      atom->atom, 32, 5, hints);
  std::free(atom);
  xcb_flush(c);
}

int scaled(int value, double scale) {
  return static_cast<int>(std::lround(value * scale));
}

}  // namespace

// ---- TForm

TForm::TForm() : TWinControl(nullptr, new FormWidget(this)) {
  setAccessibleKind(widget(), AccessibleKind::Window);
  widget()->setAttribute(Qt::WA_DeleteOnClose, false);
  if (drawsOwnFrames()) frame_ = makeFrameFor(widget());
  SetFormFont(TFont{});
}

TForm::~TForm() {
  for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) delete *it;
  if (frame_) {
    widget()->setParent(nullptr);  // the control deletes its own widget
    delete frame_;
  }
}

QWidget* TForm::topLevel() const {
  return frame_ ? frame_ : widget();
}

TForm* TForm::formOf(const TControl* control) {
  const TControl* c = control;
  while (c && c->Parent()) c = c->Parent();
  return const_cast<TForm*>(dynamic_cast<const TForm*>(c));
}

void TForm::adopt(TObject* component) {
  owned_.push_back(component);
}

void TForm::SetCaption(const std::string& caption) {
  widget()->setWindowTitle(toQt(caption));
  if (frame_) frame_->setWindowTitle(toQt(caption));
}
std::string TForm::Caption() const {
  return fromQt(widget()->windowTitle());
}

void TForm::SetPosition(int left, int top) {
  left_ = left;
  top_ = top;
  topLevel()->move(left, top);
}

void TForm::SetClientSize(int width, int height) {
  clientWidth_ = width;
  clientHeight_ = height;
  if (fixed_)
    widget()->setFixedSize(width, height);
  else
    widget()->resize(width, height);
  if (frame_) fitFrame(frame_);
}

int TForm::ClientWidth() const {
  return widget()->width();
}
int TForm::ClientHeight() const {
  return widget()->height();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  fixed_ = style == bsSingle;
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
  if (!fixed_) flags |= Qt::WindowMaximizeButtonHint;
  topLevel()->setWindowFlags(flags);
  SetClientSize(clientWidth_, clientHeight_);
}

void TForm::SetFormFont(const TFont& font) {
  formFont_ = font;
  widget()->setFont(toQFont(formFont_, fontScale_));
}

void TForm::Scale() {
  QScreen* screen = QGuiApplication::primaryScreen();
  double dpi = screen ? screen->logicalDotsPerInchY() : PixelsPerInch;
  fontScale_ = std::abs(dpi - PixelsPerInch) < 0.5 ? 1.0 : dpi / PixelsPerInch;
  QFont font = toQFont(formFont_, fontScale_);
  widget()->setFont(font);
  int zeroHeight = textHeight(font);
  layoutScale_ = zeroHeight == TextHeight ? 1.0 : static_cast<double>(zeroHeight) / TextHeight;

  std::vector<TControl*> all;
  collectControls(this, all);
  for (TControl* c : all) {
    if (layoutScale_ != 1.0) {
      QRect r = widgetOf(c)->geometry();
      int left = scaled(r.left(), layoutScale_), top = scaled(r.top(), layoutScale_);
      int right = scaled(r.left() + r.width(), layoutScale_),
          bottom = scaled(r.top() + r.height(), layoutScale_);
      widgetOf(c)->setGeometry(left, top, right - left, bottom - top);
    }
    c->applyFont(fontScale_);
  }
  if (layoutScale_ != 1.0)
    SetClientSize(scaled(clientWidth_, layoutScale_), scaled(clientHeight_, layoutScale_));
}

void TForm::UpdateTabOrder() {
  std::vector<QWidget*> chain;
  collectTabStops(this, chain);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
}

void TForm::Show() {
  QWidget* top = topLevel();
  if (fixed_) offerNoMaximise(top);  // before it is mapped, so that no frame ever offers it
  top->show();
  if (fixed_) offerNoMaximise(top);  // and again, should mapping have written Qt's own
  // Placed again once mapped: some window managers move a window as it appears.
  top->move(left_, top_);
  // Shown with the keyboard focus: asked of the window manager too, which may
  // otherwise leave a newly mapped window unfocused.
  top->raise();
  top->activateWindow();
  if (ActiveControl) widgetOf(ActiveControl)->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm::Close() {
  topLevel()->close();
}

bool TForm::handleKey(int key, int modifiers, bool autoRepeat) {
  bool letter = (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9);
  if (!letter) return false;
  auto mods = Qt::KeyboardModifiers(modifiers) & ~Qt::KeypadModifier;
  bool withAlt = mods == Qt::AltModifier;
  if (!withAlt && mods != Qt::NoModifier) return false;
  std::vector<TControl*> all;
  collectControls(this, all);
  if (!withAlt) {
    // The letter alone is an accelerator only while a control that takes one
    // so (a button) has the focus.
    QWidget* focus = QApplication::focusWidget();
    bool taken = std::any_of(all.begin(), all.end(), [focus](TControl* c) {
      return c->takesLetterAccelerators() && widgetOf(c) == focus;
    });
    if (!taken) return false;
  }
  for (TControl* c : all)
    if (c->answerAccelerator(static_cast<char16_t>(key), withAlt, autoRepeat)) return true;
  // With Alt, a letter nothing answers is swallowed, doing nothing.
  return withAlt;
}

// ---- TApplication

std::string titleFromExecutable(const std::string& path) {
  std::string name =
      path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  name = name.substr(0, name.find('.'));
  for (std::size_t i = 1; i < name.size(); ++i)
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
  return name;
}

TApplication::TApplication(int& argc, char** argv) {
  if (!QApplication::instance()) {
    openTheDisplay(argc, argv);
    withoutAbortOnStart([&] { app_ = std::make_unique<QApplication>(argc, argv); });
  }
  // The program's icon, MAINICON, stands in every window's title bar and on the task bar.
  QIcon icon(":/icons/MAINICON.ico");
  if (!icon.isNull()) QApplication::setWindowIcon(icon);
  installAccessibility();
  detail::installLayerStyle();
  keyFilter_ = std::make_unique<KeyFilter>();
  qApp->installEventFilter(keyFilter_.get());
  detail::installHeldKeys();  // after the key filter: it runs first, and marks what the filter then sees
  Application = this;
  static TScreen screen;
  Screen = &screen;
  std::string exe = argc > 0 && argv[0] ? argv[0] : "";
  QString resolved = QCoreApplication::applicationFilePath();
  Title = titleFromExecutable(resolved.isEmpty() ? exe : fromQt(resolved));
}

TApplication::~TApplication() {
  forms_.clear();
  qApp->removeEventFilter(keyFilter_.get());
  if (Screen) Screen->SetCursor(crDefault);
  Application = nullptr;
}

void TApplication::registerForm(TForm* form) {
  forms_.emplace_back(form);
  form->Scale();
  form->UpdateTabOrder();
  fire(form->OnCreate, form);
  if (!mainForm_) mainForm_ = form;
}

int TApplication::Run() {
  if (!mainForm_) return 0;
  mainForm_->Show();
  return QApplication::exec();
}

void TApplication::ReleaseForms() {
  forms_.clear();
  mainForm_ = nullptr;
}

// Ends the message loop once the events already queued are handled; outside a
// running loop it does nothing.
void TApplication::Terminate() {
  QCoreApplication::quit();
}

void TApplication::KeepPainting(bool waiting) {
  if (!waiting) {
    if (busyShown_ && Screen) Screen->SetCursor(crDefault);  // drops what was clicked meanwhile
    busyShown_ = false;
    detail::comeForwardAfterWaiting();
    return;
  }
  // A command that shows the hourglass itself (Kill) keeps it; one that does
  // not would otherwise leave the arrow over a window that takes no input.
  if (!busyShown_ && Screen && Screen->Cursor() == crDefault) {
    Screen->SetCursor(crHourGlass);
    busyShown_ = true;
  }
  detail::processWithoutInput(15);
}

// ---- TScreen

void TScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  bool busyEnds = cursor_ == crHourGlass;
  if (cursor_ != crDefault) QApplication::restoreOverrideCursor();
  if (cursor == crHourGlass) QApplication::setOverrideCursor(Qt::WaitCursor);
  cursor_ = cursor;
  // A second click on Kill, or a key pressed again, while the hourglass was
  // up would otherwise act once it is gone, on the line the first command
  // left selected: the input given while busy is dropped.
  if (busyEnds) dropQueuedInput();
  // The handler that sets the hourglass goes on to block the event loop; the
  // request must reach the X server now for the user to see it.
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection())
    xcb_flush(x11->connection());
}

}  // namespace vcl
