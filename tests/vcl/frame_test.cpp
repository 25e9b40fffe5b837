// The layer's own frame, as drawn where a Wayland compositor leaves the frame
// to the client: minimise and close, never maximise; closing is the form's
// decision; the form's keys still reach it.
#include <QAbstractButton>
#include <QTimer>

#include "fixture.h"
#include "vcl/dialogs.h"
#include "vcl/display.h"

namespace vcltest {
namespace {

// Checks the frame that the layer draws itself once own frames are switched on. The switch is not
// tied to one form, so SetUp sets it before building the form and TearDown resets it after
// deleting the form, leaving later tests unaffected. The form's widget then sits inside an outer
// window, frame, which carries the title and the caption buttons and is the one that becomes
// active. Tests find those buttons by accessible name, click them or send keys to the form, and
// read TestForm's counters or an OnClose handler of their own.
class OwnFrameTest : public ::testing::Test {
 public:
  void SetUp() override {
    detail::setOwnFrames(true);
    form = new TestForm;
    form->Scale();
    form->UpdateTabOrder();
    form->Show();
    // window() gives the outermost widget; only such a top-level window can become active, so the
    // wait is on it and not on the form.
    frame = widgetOf(form)->window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  }
  void TearDown() override {
    delete form;
    detail::setOwnFrames(false);
  }

  // Searches all descendants, so the parent's name is needed to pass over the form's own buttons.
  // Returns null if the caption has no such button, which is what the tests for a missing Maximize
  // rely on.
  QAbstractButton* captionButton(QWidget* window, const char* name) const {
    for (auto* b : window->findChildren<QAbstractButton*>())
      if (b->accessibleName() == name && b->parentWidget()->objectName() == "vclCaption") return b;
    return nullptr;
  }

  TestForm* form = nullptr;
  QWidget* frame = nullptr;
};

TEST_F(OwnFrameTest, TheFrameOffersMinimiseAndCloseAroundTheClientAreaAsDesigned) {
  ASSERT_NE(frame, widgetOf(form)) << "the form has no frame of its own";
  EXPECT_NE(captionButton(frame, "Close"), nullptr);
  EXPECT_NE(captionButton(frame, "Minimize"), nullptr);
  EXPECT_EQ(captionButton(frame, "Maximize"), nullptr);
  // Each comparison adds 0 or 1, so the sum also catches a caption button whose name none of the
  // lookups above would find.
  int buttons = 0;
  for (auto* b : frame->findChildren<QAbstractButton*>())
    buttons += b->parentWidget()->objectName() == "vclCaption";
  EXPECT_EQ(buttons, 2);
  // The designed client size stays 400 x 300; the frame is added around it and takes nothing from
  // it.
  EXPECT_EQ(form->ClientWidth(), 400);
  EXPECT_EQ(form->ClientHeight(), 300);
  // The form's rectangle moved into the frame's coordinates, so that the two can be compared.
  QRect client(widgetOf(form)->mapTo(frame, QPoint(0, 0)), widgetOf(form)->size());
  EXPECT_TRUE(frame->rect().contains(client)) << "the client area lies inside the frame";
  EXPECT_EQ(frame->minimumSize(), frame->maximumSize()) << "the frame is fixed: nothing to maximise";
  EXPECT_EQ(frame->windowTitle(), "Test Form");
}

TEST_F(OwnFrameTest, TheCloseBoxAsksTheFormWhichMayRefuse) {
  QAbstractButton* close = captionButton(frame, "Close");
  ASSERT_NE(close, nullptr);
  int asked = 0;
  form->OnClose = [&](TObject*, TCloseAction& action) {
    ++asked;
    action = caNone;
  };
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(frame->isVisible()) << "refused, the window stays";
  // A right click is no click: it neither closes nor asks.
  QTest::mouseClick(close, Qt::RightButton);
  EXPECT_EQ(asked, 1);
  // Counts but leaves the action alone, so this time the close goes through: asked goes from 1 to
  // 2 and the window disappears.
  form->OnClose = [&](TObject*, TCloseAction&) { ++asked; };
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(frame->isVisible());
}

TEST_F(OwnFrameTest, TheFormsKeysStillReachItThroughTheFrame) {
  form->list->SetFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return widgetOf(form->list)->hasFocus(); }));
  QTest::keyClick(widgetOf(form->list), Qt::Key_R, Qt::AltModifier);
  EXPECT_EQ(form->refreshClicks, 1);
  // QTest hands the key straight to the widget, so no window manager can act on it and the close
  // must come from the layer.
  QTest::keyClick(widgetOf(form->list), Qt::Key_F4, Qt::AltModifier);
  EXPECT_EQ(form->closes, 1) << "Alt+F4 closes a window the compositor does not frame";
}

TEST_F(OwnFrameTest, AMessageBoxWearsTheFrameAboveItsText) {
  bool framed = false, below = false;
  // Queued before ShowMessage, which does not return until the click at the end of this callback
  // closes the box.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
    QWidget* box = QApplication::activeModalWidget();
    QAbstractButton* close = captionButton(box, "Close");
    // Unlike the form's caption, which also offers Minimize, the box's has Close alone.
    framed = close && !captionButton(box, "Maximize") && !captionButton(box, "Minimize");
    QWidget* text = box->findChild<QWidget*>("message");
    below = close && text && text->geometry().top() > close->parentWidget()->geometry().bottom();
    if (close) close->click();
  });
  ShowMessage("Framed");
  EXPECT_TRUE(framed) << "the box has a caption with its close box, and no other";
  EXPECT_TRUE(below) << "the text stands below the caption";
}

}  // namespace
}  // namespace vcltest
