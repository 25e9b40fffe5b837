// Message boxes and the standard error display.
#include <gtest/gtest-spi.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <stdexcept>

#include "fixture.h"
#include "vcl/qtbridge.h"

namespace vcltest {
namespace {

// Checks that message boxes and the error display look right and end properly, both as real modal
// boxes and through the answerer that records them instead. The call that shows a box returns only
// once the box is gone, so a test that wants to look at one queues its inspection on a zero timer
// first. That callback waits for the modal widget, copies what it sees into the test's locals and
// dismisses the box, after which the call returns and the expectations run. Tests that set an
// answerer get a MessageRecord and no box to dismiss.
struct SeenBox {
  QString title, text;
  // Starts true so that a check for no icon fails if the box was never inspected.
  bool hasIcon = true;
  bool okIsDefault = false;
  int labelWidth = 0;
  int cursorShape = -1;
  QPoint centre;
  int buttons = 0;
};

// Inspects the modal box as soon as it is up, then dismisses it with dismiss.
void whenBoxIsUp(SeenBox& seen, std::function<void(QWidget*)> dismiss) {
  // Must be queued before the box is shown: the callback runs in the event loop that is active
  // while the box is up. It holds seen by reference, so the caller's object has to outlive the
  // box, while dismiss is copied into the lambda.
  QTimer::singleShot(0, [&seen, dismiss] {
    // A failed ASSERT leaves only this lambda, and dismiss is then not called.
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
    QWidget* box = QApplication::activeModalWidget();
    seen.title = box->windowTitle();
    auto* label = box->findChild<QLabel*>("message");
    if (label) {
      seen.text = label->text();
      seen.labelWidth = label->width();
    }
    seen.hasIcon = false;
    for (QLabel* l : box->findChildren<QLabel*>())
      if (!l->pixmap().isNull()) seen.hasIcon = true;
    auto buttons = box->findChildren<QPushButton*>();
    seen.buttons = static_cast<int>(buttons.size());
    // The size test comes first because it guards buttons[0]; a box with two buttons gives false
    // even if one is a default OK.
    seen.okIsDefault = buttons.size() == 1 && buttons[0]->isDefault() && buttons[0]->text() == "OK";
    // -1 stands for no override cursor, since overrideCursor() is null then.
    seen.cursorShape = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1;
    seen.centre = box->frameGeometry().center();
    // Comes last because dismissing may destroy the box, so nothing may read from it afterwards.
    dismiss(box);
  });
}

TEST_F(FormTest, ShowMessageIsAPlainModalBoxWithTheApplicationTitle) {
  SeenBox seen;
  whenBoxIsUp(seen, [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); });
  ShowMessage("First line.\rSecond line");
  EXPECT_EQ(seen.title.toStdString(), Application->Title);
  EXPECT_EQ(seen.text, "First line.\nSecond line") << "a carriage return starts a new line";
  EXPECT_FALSE(seen.hasIcon);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_TRUE(seen.okIsDefault);
  QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
  // Allows for rounding when a size is odd: one pixel off in both x and y gives 1 + 1 = 2 and
  // still passes.
  EXPECT_LE((seen.centre - screenCentre).manhattanLength(), 2);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(FormTest, ShowMessageWrapsLongTextAtHalfTheScreen) {
  std::string text;
  // Ten words of 6 characters and fifty of 7, spaces included, make 410 characters without a line
  // break, so any wrapping is the box's own.
  for (int i = 0; i < 60; ++i) text += "word" + std::to_string(i) + " ";
  SeenBox seen;
  whenBoxIsUp(seen, [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
  ShowMessage(text);
  int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
  // The lower bound shows that the text is not squeezed into a narrow column: on a screen 1920
  // wide the label must be wider than 480 and at most 960.
  EXPECT_GT(seen.labelWidth, half / 2);
  EXPECT_LE(seen.labelWidth, half);
}

TEST_F(FormTest, EveryWayToDismissTheBoxEndsIt) {
  const std::pair<const char*, std::function<void(QWidget*)>> ways[] = {
      {"Enter", [](QWidget* b) { QTest::keyClick(b, Qt::Key_Return); }},
      {"Escape", [](QWidget* b) { QTest::keyClick(b, Qt::Key_Escape); }},
      {"OK button", [](QWidget* b) { QTest::mouseClick(b->findChild<QPushButton*>(), Qt::LeftButton); }},
      {"close box", [](QWidget* b) { b->close(); }},
  };
  for (const auto& [what, dismiss] : ways) {
    SeenBox seen;
    whenBoxIsUp(seen, dismiss);
    ShowMessage("Dismiss me");  // returns only once dismissed
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << what;
  }
}

TEST_F(FormTest, TheBoxShowsTheArrowAndTheHourglassComesBackAfter) {
  Screen->SetCursor(crHourGlass);
  SeenBox seen;
  whenBoxIsUp(seen, [](QWidget* b) { QTest::keyClick(b, Qt::Key_Return); });
  ShowMessage("busy");
  EXPECT_EQ(seen.cursorShape, Qt::ArrowCursor);
  // The box must only cover the hourglass for its own time; the assertion also guards the
  // dereference below.
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(FormTest, ABoxNobodyDismissesIsClosedByTheWatchdogAndFailsTheTest) {
  testsupport::ModalWatchdog quick(1);
  // The macro catches the failure raised while the box is up and passes only if there is exactly
  // one, non-fatal and with "still up" in its text.
  EXPECT_NONFATAL_FAILURE(ShowMessage("nobody answers"), "still up");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(FormTest, AnswererRecordsInsteadOfShowing) {
  std::vector<MessageRecord> seen;
  setMessageAnswerer([&](const MessageRecord& r) { seen.push_back(r); });
  ShowMessage("recorded");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, MessageRecord::Message);
  EXPECT_EQ(seen[0].text, "recorded");
  EXPECT_EQ(seen[0].caption, Application->Title);
}

TEST_F(FormTest, ExceptionFromAHandlerGoesToTheErrorDisplayAndTheLoopGoesOn) {
  std::vector<MessageRecord> seen;
  // The grab is checked inside the answerer, because only there is it known to be gone before the
  // user would see the box.
  setMessageAnswerer([&](const MessageRecord& r) {
    seen.push_back(r);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << "the capture is released before the box";
  });
  form->refreshBtn->OnClick = [this](TObject*) {
    // Leaves a mouse capture behind when the handler throws, which would keep later clicks from
    // reaching other widgets.
    vcl::widgetOf(form->list)->grabMouse();
    throw std::runtime_error("Something failed");
  };
  QTest::mouseClick(vcl::widgetOf(form->refreshBtn), Qt::LeftButton);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, MessageRecord::Error);
  // The display adds the full stop: "Something failed" was thrown without one.
  EXPECT_EQ(seen[0].text, "Something failed.");
  EXPECT_EQ(seen[0].caption, Application->Title);
  // The program goes on: the next event is handled as usual.
  QTest::mouseClick(vcl::widgetOf(form->killBtn), Qt::LeftButton);
  EXPECT_EQ(form->killClicks, 1);
}

TEST_F(FormTest, ErrorDisplayIsABoxWithTheErrorIcon) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString text, title;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The error display has to be a QMessageBox, unlike the plain box, whose label is looked up by
    // name.
    ASSERT_NE(box, nullptr);
    icon = box->icon();
    text = box->text();
    title = box->windowTitle();
    QTest::keyClick(box, Qt::Key_Return);
  });
  Application->ShowException("Access violation");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(text, "Access violation.");
  EXPECT_EQ(title.toStdString(), Application->Title);
}

TEST_F(FormTest, ErrorInOnCreateIsShownAndTheFormStillBecomesUsable) {
  std::vector<MessageRecord> seen;
  setMessageAnswerer([&](const MessageRecord& r) { seen.push_back(r); });
  struct FailingForm : TestForm {
    FailingForm() {
      // Set after the TestForm constructor has run, so the error can only arise once the form is
      // complete and CreateForm raises the event.
      OnCreate = [](TObject*) { throw std::runtime_error("no table"); };
    }
  };
  FailingForm* created = nullptr;
  Application->CreateForm(created);
  ASSERT_NE(created, nullptr) << "the form is made despite the error";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, MessageRecord::Error);
  EXPECT_EQ(seen[0].text, "no table.");
  created->Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(vcl::widgetOf(created)));
  QTest::mouseClick(vcl::widgetOf(created->refreshBtn), Qt::LeftButton);
  EXPECT_EQ(created->refreshClicks, 1) << "the form is usable";
  created->Close();
  // This form came from Application, not from SetUp, so TearDown's delete does not cover it.
  Application->ReleaseForms();
}

}  // namespace
}  // namespace vcltest
