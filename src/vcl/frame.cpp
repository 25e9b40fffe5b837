/*
 * Paints a raised edge and a caption bar inside a widget's own area and gives them the work of a
 * title bar. Both entry points attach a Framer, an event filter that owns no drawing surface but
 * re-places or repaints the caption as the window changes. A window with a layout is framed
 * directly, its margins pushing the content clear; fixed content is instead reparented into a
 * FrameWindow sized around it. The caption height follows from the window's bold font wherever it
 * is needed, so caption, margins and frame size agree when worked out under the same font.
 */
#include "frame.h"

#include <qdrawutil.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace vcl::detail {

namespace {

constexpr int kEdge = 3;  // the raised edge around a fixed window

QFont captionFont(const QWidget* window) {
  QFont font = window->font();
  font.setBold(true);
  return font;
}

// A bold font 16 pixels high gives 16 + 5 = 21; one 12 pixels high would give 17, so the minimum
// of 18 applies.
int captionHeight(const QWidget* window) {
  return std::max(18, QFontMetrics(captionFont(window)).height() + 5);
}

// A caption button: a raised face with its glyph, pressed by the left button
// only, never taking the focus.
class CaptionButtonWidget : public QAbstractButton {
 public:
  CaptionButtonWidget(const QString& name, bool close, QWidget* parent)
      : QAbstractButton(parent), close_(close) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(name);
    setToolTip(name);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QRect r = rect();
    qDrawWinButton(&p, r, palette(), isDown(), &palette().brush(QPalette::Button));
    p.setPen(QPen(palette().color(QPalette::ButtonText), 1.5));
    p.setRenderHint(QPainter::Antialiasing);
    // The glyph moves one pixel right and down with the pressed face, so that it seems to sink
    // with it.
    QPointF c = QRectF(r).center() + (isDown() ? QPointF(1, 1) : QPointF(0, 0));
    double s = std::min(r.width(), r.height()) * 0.22;
    if (close_) {
      p.drawLine(c + QPointF(-s, -s), c + QPointF(s, s));
      p.drawLine(c + QPointF(-s, s), c + QPointF(s, -s));
    } else {
      p.drawLine(c + QPointF(-s, s + 1), c + QPointF(s, s + 1));
    }
  }

 private:
  bool close_;
};

// The caption: icon and title; a press on it moves the window, as a title
// bar does. A double click does nothing: there is nothing to maximise.
class CaptionBar : public QWidget {
 public:
  CaptionBar(QWidget* window, bool minimize) : QWidget(window) {
    setObjectName("vclCaption");
    setAccessibleName("Caption");
    close_ = new CaptionButtonWidget("Close", true, this);
    // Going through QWidget::close, not hide, sends a close event, which the window can still
    // refuse.
    connect(close_, &QAbstractButton::clicked, window, &QWidget::close);
    if (minimize) {
      minimize_ = new CaptionButtonWidget("Minimize", false, this);
      connect(minimize_, &QAbstractButton::clicked, window, &QWidget::showMinimized);
    }
  }

  // Lays the buttons out from the right edge inwards. In a window 300 wide with a caption height
  // of 21, the bar is 294 wide, the buttons are 19 by 17, close starts at 273 and minimise at 252.
  void place() {
    QWidget* w = window();
    int h = captionHeight(w);
    setGeometry(kEdge, kEdge, w->width() - 2 * kEdge, h);
    int bh = h - 4, bw = bh + 2;
    close_->setGeometry(width() - 2 - bw, 2, bw, bh);
    if (minimize_) minimize_->setGeometry(close_->x() - 2 - bw, 2, bw, bh);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    bool active = window()->isActiveWindow();
    const QPalette& pal = palette();
    p.fillRect(rect(), active ? pal.color(QPalette::Active, QPalette::Highlight)
                              : pal.color(QPalette::Inactive, QPalette::Mid));
    int x = 2;
    QIcon icon = window()->windowIcon();
    if (!icon.isNull()) {
      int side = std::min(16, height() - 2);
      icon.paint(&p, QRect(x, (height() - side) / 2, side, side));
      x += side + 3;
    }
    int right = (minimize_ ? minimize_->x() : close_->x()) - 3;
    p.setFont(captionFont(window()));
    p.setPen(active ? pal.color(QPalette::Active, QPalette::HighlightedText)
                    : pal.color(QPalette::Inactive, QPalette::Light));
    // In a window too narrow for a title the width stops at 0 instead of going negative.
    QRect text(x, 0, std::max(0, right - x), height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, text.width()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    // The native window handle is null until the window has been created. The move itself is
    // handed to the window system.
    if (e->button() == Qt::LeftButton && window()->windowHandle())
      window()->windowHandle()->startSystemMove();
  }

 private:
  QAbstractButton* close_ = nullptr;
  QAbstractButton* minimize_ = nullptr;
};

// Keeps the caption placed and the edge painted on the window it frames.
class Framer : public QObject {
 public:
  // Parented to the window, the filter is destroyed with it, so callers keep no pointer.
  Framer(QWidget* window, bool minimize) : QObject(window), caption_(new CaptionBar(window, minimize)) {
    window->installEventFilter(this);
    caption_->place();
    // A frame's own key: where the compositor draws no frame, it may not
    // close windows on Alt+F4 either.
    auto* close = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), window);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, window, &QWidget::close);
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    auto* w = static_cast<QWidget*>(watched);
    switch (e->type()) {
      case QEvent::Resize:
      case QEvent::FontChange: caption_->place(); break;
      case QEvent::Paint: {
        QPainter p(w);
        // The filter runs before the window's own paint handler, so whatever that handler draws
        // lands on top of this edge.
        qDrawWinPanel(&p, w->rect(), w->palette(), false);
        break;
      }
      // The caption reads title, icon and active state afresh at each paint, so a repaint is
      // enough here.
      case QEvent::WindowTitleChange:
      case QEvent::WindowIconChange:
      case QEvent::ActivationChange: caption_->update(); break;
      default: break;
    }
    // The window still has to handle each of these events itself.
    return false;
  }

 private:
  CaptionBar* caption_;
};

// With a caption height of 21 the top margin is 24 and the other three are 3.
QMargins frameMargins(const QWidget* window) {
  return QMargins(kEdge, kEdge + captionHeight(window), kEdge, kEdge);
}

// The frame of a form: its closing is the form's.
class FrameWindow : public QWidget {
 public:
  explicit FrameWindow(QWidget* content) : content_(content) {
    setObjectName("vclFrame");
    content->setParent(this);
  }
  QWidget* content() const { return content_; }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The form decides: its close handler may keep it open.
    QCloseEvent asked;
    // Delivered synchronously, so the answer is known on the next line. The event starts out
    // accepted: content that does not ignore it lets the frame close.
    QApplication::sendEvent(content_, &asked);
    e->setAccepted(asked.isAccepted());
  }

 private:
  QWidget* content_;
};

}  // namespace

void frameWithLayout(QWidget* window) {
  window->setContentsMargins(frameMargins(window));
  new Framer(window, false);
}

// The frame has no parent, so its lifetime is the caller's concern. The filter is installed before
// the sizing so that the resulting resize event places the caption at the final width.
QWidget* makeFrameFor(QWidget* content) {
  auto* frame = new FrameWindow(content);
  new Framer(frame, true);
  fitFrame(frame);
  return frame;
}

void fitFrame(QWidget* frame) {
  // Null, or a window framed through its layout, is left untouched.
  auto* f = dynamic_cast<FrameWindow*>(frame);
  if (!f) return;
  QMargins m = frameMargins(f);
  f->content()->move(m.left(), m.top());
  // Content of 400 by 300 under a 21-pixel caption gives a frame of 406 by 327, which the user
  // cannot resize.
  f->setFixedSize(f->content()->width() + m.left() + m.right(),
                  f->content()->height() + m.top() + m.bottom());
}

}  // namespace vcl::detail
