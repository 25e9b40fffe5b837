#include "dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "display.h"
#include "forms.h"
#include "frame.h"
#include "qtbridge.h"

namespace vcl {

using namespace detail;

namespace {

std::function<void(const MessageRecord&)>& answerer() {
  static std::function<void(const MessageRecord&)> instance;
  return instance;
}

QString withLineBreaks(const std::string& text) {
  QString s = toQt(text);
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  return s;
}

// While a box is up the cursor is the normal arrow, whatever the program set.
class ArrowWhileUp {
 public:
  ArrowWhileUp() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
  ~ArrowWhileUp() { QApplication::restoreOverrideCursor(); }
};

QWidget* ownerWindow() {
  TForm* main = Application ? Application->MainForm() : nullptr;
  return main && widgetOf(main)->isVisible() ? widgetOf(main) : nullptr;
}

// The window's own face, for boxes that are windows of their own and so do
// not inherit it.
void useTheWindowsFont(QWidget* box) {
  TForm* main = Application ? Application->MainForm() : nullptr;
  if (main) box->setFont(widgetOf(main)->font());
}

// Centres the box with its frame: before it is shown the frame is not known,
// and the window manager gives it the one the main window wears.
void centreOnScreen(QWidget* w) {
  QScreen* screen = QGuiApplication::primaryScreen();
  w->adjustSize();
  QSize outer = w->size();
  if (QWidget* owner = ownerWindow()) {
    QWidget* top = owner->window();
    outer += top->frameGeometry().size() - top->geometry().size();
  }
  QRect area = screen->geometry();
  w->move(area.center() - QPoint(outer.width() / 2, outer.height() / 2));
}

}  // namespace

void setMessageAnswerer(std::function<void(const MessageRecord&)> a) {
  answerer() = std::move(a);
}

void ShowMessage(const std::string& text) {
  std::string caption = Application ? Application->Title : std::string();
  if (answerer()) {
    answerer()({MessageRecord::Message, caption, text, Screen ? Screen->Cursor() : crDefault});
    return;
  }
  QDialog box(ownerWindow(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  box.setWindowTitle(toQt(caption));
  box.setWindowModality(Qt::ApplicationModal);
  box.setObjectName("vclMessageBox");
  useTheWindowsFont(&box);

  auto* label = new QLabel(withLineBreaks(text));
  label->setObjectName("message");
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  int limit = QGuiApplication::primaryScreen()->geometry().width() / 2;
  if (label->sizeHint().width() > limit) {
    label->setWordWrap(true);
    label->setFixedWidth(limit);
  }
  auto* ok = new QPushButton("OK");
  ok->setDefault(true);
  ok->setAutoDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);

  auto* layout = new QVBoxLayout(&box);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(label);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  ok->setFocus();
  if (drawsOwnFrames()) frameWithLayout(&box);

  centreOnScreen(&box);
  ArrowWhileUp arrow;
  box.exec();  // Escape and the close box reject, Enter and OK accept: all dismiss
}

// The application's error display lives with the other boxes.
void TApplication::ShowException(const std::string& message) {
  // As the platform cancels modes before it reports: no capture, no open menu.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  const std::string text = message + ".";
  std::string caption = Title;
  if (answerer()) {
    answerer()({MessageRecord::Error, caption, text, Screen ? Screen->Cursor() : crDefault});
    return;
  }
  QMessageBox box(QMessageBox::Critical, toQt(caption), toQt(text), QMessageBox::Ok, ownerWindow());
  box.setObjectName("vclErrorBox");
  useTheWindowsFont(&box);
  if (drawsOwnFrames()) frameWithLayout(&box);
  ArrowWhileUp arrow;
  box.exec();
}

}  // namespace vcl
