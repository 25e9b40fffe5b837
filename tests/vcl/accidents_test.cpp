// Input the user did not mean as a command changes nothing: a wheel turned
// over the drop-down box on the way elsewhere, a right or middle click on a
// button, a held key, a click given while the program was busy.
#include <QCloseEvent>
#include <QComboBox>
#include <QHelpEvent>
#include <QListView>
#include <QPushButton>
#include <QWheelEvent>

#include "fixture.h"

namespace vcltest {
namespace {

// Turns the wheel over a widget by delta eighths of a degree (120 a notch),
// as the window system delivers it.
void turnWheel(QWidget* w, int delta) {
  QPoint at = w->rect().center();
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&e);
  QApplication::sendEvent(w, &e);
}

// How a window system delivers a held key's repeats.
enum class RepeatsAs {
  Marked,      // each a press that says it repeats (Wayland; X when Qt saw the pair at once)
  XPairsLate,  // X: a release and a press of one timestamp, each read on its own, unmarked
};

// Sends one key event to the form's window as the window system does: the
// press first as a shortcut check, then to the window, which hands it to
// the focused control.
void sendToWindow(QWidget* w, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers mods, const QString& text,
                  ulong time) {
  QWindow* window = w->window()->windowHandle();
  if (type == QEvent::KeyPress && qt_sendShortcutOverrideEvent(window, time, key, mods, text, false)) return;
  QKeyEvent e(type, key, mods, 0, 0, 0, text, false, 1);
  e.setTimestamp(time);
  QApplication::sendEvent(window, &e);
}

// A key held down: the press, then the repeats the keyboard sends, then the release.
void holdKey(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods, int repeats,
             RepeatsAs as = RepeatsAs::Marked) {
  QString text = key >= Qt::Key_A && key <= Qt::Key_Z ? QString(QChar(key)).toLower() : QString();
  if (as == RepeatsAs::Marked) {
    QTest::simulateEvent(w, true, key, mods, text, false);
    for (int i = 0; i < repeats; ++i) QTest::simulateEvent(w, true, key, mods, text, true);
    QTest::simulateEvent(w, false, key, mods, text, false);
    return;
  }
  static ulong clock = 100000;  // the server's milliseconds: later for every hold
  clock += 1000;
  sendToWindow(w, QEvent::KeyPress, key, mods, text, clock);
  for (int i = 0; i < repeats; ++i) {
    ulong at = clock + 660 + 40 * i;  // the repeat delay, then the repeat rate
    sendToWindow(w, QEvent::KeyRelease, key, mods, text, at);
    QCoreApplication::processEvents();  // the window idle between the two halves
    sendToWindow(w, QEvent::KeyPress, key, mods, text, at);
  }
  clock += 660 + 40 * repeats + 17;
  sendToWindow(w, QEvent::KeyRelease, key, mods, text, clock);
}

struct WheelCase {
  const char* name;
  bool focused;
  std::vector<int> turns;     // each one event, in eighths of a degree
  std::vector<int> expected;  // the items OnChange reported, in order
};
void PrintTo(const WheelCase& c, std::ostream* os) {
  *os << c.name;
}

class WheelOverTheDropDown : public FormTest, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(WheelOverTheDropDown, StepsOnlyWithTheFocusAndOncePerNotch) {
  const WheelCase& c = GetParam();
  form->combo->SetItemIndex(1);
  QWidget* box = vcl::widgetOf(form->combo);
  (c.focused ? form->combo : static_cast<TWinControl*>(form->list))->SetFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus() == c.focused; }));
  for (int delta : c.turns) turnWheel(box, delta);
  EXPECT_EQ(form->changes, c.expected);
  if (!c.focused) {
    EXPECT_EQ(form->combo->ItemIndex(), 1) << "the box changed without the focus";
    EXPECT_TRUE(vcl::widgetOf(form->list)->hasFocus()) << "the wheel took the focus";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WheelOverTheDropDown,
    ::testing::Values(WheelCase{"FiveNotchesDownWithoutTheFocus", false, {-120, -120, -120, -120, -120}, {}},
                      WheelCase{"FiveNotchesUpWithoutTheFocus", false, {120, 120, 120, 120, 120}, {}},
                      WheelCase{"OneNotchDownWithTheFocus", true, {-120}, {2}},
                      WheelCase{"OneNotchUpWithTheFocus", true, {120}, {0}},
                      WheelCase{"ThreeNotchesDownStopAtTheLast", true, {-120, -120, -120}, {2, 3}},
                      WheelCase{"HalfNotchesAddUpToOneStep", true, {-60, -60}, {2}},
                      WheelCase{"SmallTurnsOfATouchpad", true, {-15, -15, -15, -15, -15, -15, -15, -15}, {2}},
                      WheelCase{"TwoNotchesInOneEventAreOneStep", true, {-240}, {2}},
                      WheelCase{"HalfANotchEachWayIsNothing", true, {-60, 60}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Closed, the drop-down box changes by one step per key at most: a key
// meant for the list or a button one Tab away (a letter, Home, End, a page
// key) changes nothing, and only Up and Down step.
struct KeyInTheBox {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  std::vector<int> expected;  // the items OnChange reported, from item 1
};
void PrintTo(const KeyInTheBox& c, std::ostream* os) {
  *os << c.name;
}

class KeysInTheClosedBox : public FormTest, public ::testing::WithParamInterface<KeyInTheBox> {};

TEST_P(KeysInTheClosedBox, StepOnceOrNotAtAll) {
  const KeyInTheBox& c = GetParam();
  form->combo->SetItemIndex(1);
  auto* box = static_cast<QComboBox*>(vcl::widgetOf(form->combo));
  box->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }));
  QTest::keyClick(box, c.key, c.mods);
  EXPECT_EQ(form->changes, c.expected);
  EXPECT_EQ(form->combo->ItemIndex(), c.expected.empty() ? 1 : c.expected.back());
  EXPECT_FALSE(box->view()->isVisible()) << "the key opened the list";
  EXPECT_TRUE(box->hasFocus()) << "the key moved the focus";
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysInTheClosedBox,
                         ::testing::Values(KeyInTheBox{"Down", Qt::Key_Down, Qt::NoModifier, {2}},
                                           KeyInTheBox{"Up", Qt::Key_Up, Qt::NoModifier, {0}},
                                           KeyInTheBox{"LetterOfAnotherItem", Qt::Key_F, Qt::NoModifier, {}},
                                           KeyInTheBox{"CapitalLetter", Qt::Key_F, Qt::ShiftModifier, {}},
                                           KeyInTheBox{"LetterOfTheNextItem", Qt::Key_T, Qt::NoModifier, {}},
                                           KeyInTheBox{"Home", Qt::Key_Home, Qt::NoModifier, {}},
                                           KeyInTheBox{"End", Qt::Key_End, Qt::NoModifier, {}},
                                           KeyInTheBox{"PageUp", Qt::Key_PageUp, Qt::NoModifier, {}},
                                           KeyInTheBox{"PageDown", Qt::Key_PageDown, Qt::NoModifier, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opened, the list behind the box moves its highlight as usual, by letter
// too, and changes the class only when Enter picks.
TEST_F(FormTest, TheOpenedBoxMovesByLetterAndPicksOnEnter) {
  form->combo->SetItemIndex(1);
  auto* box = static_cast<QComboBox*>(vcl::widgetOf(form->combo));
  box->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }));
  box->showPopup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }));
  QTest::keyClick(box->view(), Qt::Key_End);
  EXPECT_EQ(box->view()->currentIndex().row(), 3);
  QTest::keyClick(box->view(), Qt::Key_Home);
  EXPECT_TRUE(form->changes.empty()) << "the highlight moving changed the item";
  EXPECT_EQ(box->view()->currentIndex().row(), 0);
  QTest::keyClick(box->view(), Qt::Key_F);
  EXPECT_EQ(box->view()->currentIndex().row(), 3);
  QTest::keyClick(box->view(), Qt::Key_Return);
  EXPECT_EQ(form->changes, std::vector<int>{3});
}

struct StrayClick {
  const char* name;
  Qt::MouseButton button;
};
void PrintTo(const StrayClick& c, std::ostream* os) {
  *os << c.name;
}

class StrayClicks : public FormTest, public ::testing::WithParamInterface<StrayClick> {};

// A right or middle click on a button presses nothing and leaves the focus
// where it was, so the button's letter alone does not act afterwards.
TEST_P(StrayClicks, OnAButtonOrTheDropDownNeitherPressNorTakeTheFocus) {
  for (TWinControl* target :
       std::initializer_list<TWinControl*>{form->closeBtn, form->refreshBtn, form->killBtn, form->combo}) {
    form->list->SetFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vcl::widgetOf(form->list)->hasFocus(); }));
    QTest::mouseClick(vcl::widgetOf(target), GetParam().button);
    EXPECT_TRUE(vcl::widgetOf(form->list)->hasFocus()) << target->Name << " took the focus";
    for (Qt::Key letter : {Qt::Key_K, Qt::Key_R, Qt::Key_C})
      QTest::keyClick(QApplication::focusWidget(), letter);
  }
  EXPECT_EQ(form->killClicks + form->refreshClicks + form->closeClicks, 0);
  EXPECT_EQ(form->closes, 0);
  EXPECT_TRUE(form->changes.empty());
  EXPECT_FALSE(QApplication::activePopupWidget()) << "a menu or the drop-down list opened";
}

INSTANTIATE_TEST_SUITE_P(Buttons, StrayClicks,
                         ::testing::Values(StrayClick{"Right", Qt::RightButton},
                                           StrayClick{"Middle", Qt::MiddleButton}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, ALeftClickStillTakesTheFocusAndPresses) {
  form->list->SetFocus();
  QTest::mouseClick(vcl::widgetOf(form->refreshBtn), Qt::LeftButton);
  EXPECT_EQ(form->refreshClicks, 1);
  EXPECT_TRUE(vcl::widgetOf(form->refreshBtn)->hasFocus());
  auto* box = static_cast<QComboBox*>(vcl::widgetOf(form->combo));
  QTest::mouseClick(box, Qt::LeftButton);  // opens its list, which has the keys while open
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }));
  box->hidePopup();
  EXPECT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }));
}

struct HeldKey {
  const char* name;
  std::function<QWidget*(TestForm&)> focus;  // where the key is held
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  std::function<int(TestForm&)> acts;  // how many times the form acted on it
};
void PrintTo(const HeldKey& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(RepeatsAs as, std::ostream* os) {
  *os << (as == RepeatsAs::Marked ? "repeats marked" : "X pairs read late");
}

class HeldKeys : public FormTest, public ::testing::WithParamInterface<std::tuple<HeldKey, RepeatsAs>> {};

TEST_P(HeldKeys, ActOnceHoweverLongTheKeyIsHeld) {
  const auto& [c, as] = GetParam();
  if (c.key == Qt::Key_Down) form->combo->SetItemIndex(0);
  QWidget* w = c.focus(*form);
  w->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); }));
  holdKey(w, c.key, c.mods, 5, as);
  EXPECT_EQ(c.acts(*form), 1);
  holdKey(w, c.key, c.mods, 0, as);
  EXPECT_EQ(c.acts(*form), 2) << "a second, deliberate press acts again";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HeldKeys,
    ::testing::Combine(
        ::testing::Values(
            HeldKey{"AltKFromTheList", [](TestForm& f) { return vcl::widgetOf(f.list); }, Qt::Key_K,
                    Qt::AltModifier, [](TestForm& f) { return f.killClicks; }},
            HeldKey{"KOnAFocusedButton", [](TestForm& f) { return vcl::widgetOf(f.refreshBtn); }, Qt::Key_K,
                    Qt::NoModifier, [](TestForm& f) { return f.killClicks; }},
            HeldKey{"EnterOnKill", [](TestForm& f) { return vcl::widgetOf(f.killBtn); }, Qt::Key_Return,
                    Qt::NoModifier, [](TestForm& f) { return f.killClicks; }},
            HeldKey{"SpaceOnKill", [](TestForm& f) { return vcl::widgetOf(f.killBtn); }, Qt::Key_Space,
                    Qt::NoModifier, [](TestForm& f) { return f.killClicks; }},
            HeldKey{"EnterOnRefresh", [](TestForm& f) { return vcl::widgetOf(f.refreshBtn); }, Qt::Key_Return,
                    Qt::NoModifier, [](TestForm& f) { return f.refreshClicks; }},
            HeldKey{"DownInTheDropDown", [](TestForm& f) { return vcl::widgetOf(f.combo); }, Qt::Key_Down,
                    Qt::NoModifier, [](TestForm& f) { return static_cast<int>(f.changes.size()); }}),
        ::testing::Values(RepeatsAs::Marked, RepeatsAs::XPairsLate)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == RepeatsAs::Marked ? "_RepeatsMarked" : "_XPairsReadLate");
    });

// Holding an arrow in the list is how a person scrolls it: the repeats move on.
TEST_F(FormTest, AHeldArrowInTheListStillMovesLineByLine) {
  form->list->SetItemIndex(0);
  QWidget* w = vcl::widgetOf(form->list);
  w->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); }));
  holdKey(w, Qt::Key_Down, Qt::NoModifier, 3, RepeatsAs::XPairsLate);
  EXPECT_EQ(form->list->ItemIndex(), 4);
}

// Input given while a command holds the hourglass waits in the queue; it is
// dropped when the hourglass goes, not replayed as a second command.
TEST_F(FormTest, InputQueuedDuringTheHourglassIsDropped) {
  QWidget* kill = vcl::widgetOf(form->killBtn);
  QPoint centre = kill->rect().center();
  auto queueClick = [&] {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(
          kill,
          new QMouseEvent(type, centre, kill->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
  };
  auto queueKey = [&](QWidget* to, Qt::Key key, Qt::KeyboardModifiers mods) {
    QCoreApplication::postEvent(to,
                                new QKeyEvent(QEvent::KeyPress, key, mods, QString(QChar(key)).toLower()));
    QCoreApplication::postEvent(to,
                                new QKeyEvent(QEvent::KeyRelease, key, mods, QString(QChar(key)).toLower()));
  };
  form->killBtn->OnClick = [&](TObject*) {
    ++form->killClicks;
    Screen->SetCursor(crHourGlass);
    queueClick();                                           // a double click on Kill
    queueKey(vcl::widgetOf(form->killBtn), Qt::Key_K, {});  // K on the focused button
    queueKey(vcl::widgetOf(form->list), Qt::Key_Down, {});  // a step in the list
    Screen->SetCursor(crDefault);
  };
  int listClicksBefore = form->listClicks;
  QTest::mouseClick(kill, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->killClicks, 1) << "input given during the hourglass acted afterwards";
  EXPECT_EQ(form->listClicks, listClicksBefore);
  QTest::mouseClick(kill, Qt::LeftButton);
  EXPECT_EQ(form->killClicks, 2) << "a click after the hourglass is gone acts";
}

// While a command waits on the user outside the window (a consent dialog),
// the window goes on painting and takes nothing: no click, no key, no close.
TEST_F(FormTest, WhileACommandWaitsTheWindowPaintsAndTakesNoInput) {
  QWidget* kill = vcl::widgetOf(form->killBtn);
  QWidget* window = vcl::widgetOf(form);
  QPoint centre = kill->rect().center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    QCoreApplication::postEvent(
        kill,
        new QMouseEvent(type, centre, kill->mapToGlobal(centre), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
  QWidget* list = vcl::widgetOf(form->list);
  QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
  QCoreApplication::postEvent(window, new QCloseEvent);
  int hintsAsked = 0;
  form->list->OnLineHint = [&](int) {
    ++hintsAsked;
    return std::string("a hint");
  };
  QWidget* listViewport = static_cast<QListView*>(list)->viewport();
  QCoreApplication::postEvent(
      listViewport, new QHelpEvent(QEvent::ToolTip, QPoint(5, 5), listViewport->mapToGlobal(QPoint(5, 5))));
  int paints = form->list->PaintCount();
  int itemBefore = form->list->ItemIndex();
  list->update();
  for (int i = 0; i < 400 && form->list->PaintCount() == paints; ++i) vcl::Application->KeepPainting();
  EXPECT_GT(form->list->PaintCount(), paints) << "the window stopped painting";
  for (int i = 0; i < 5; ++i) vcl::Application->KeepPainting();  // whatever else was queued
  EXPECT_EQ(form->killClicks, 0);
  EXPECT_EQ(form->list->ItemIndex(), itemBefore);
  EXPECT_TRUE(window->isVisible()) << "a close request ended the window inside a command";
  EXPECT_EQ(hintsAsked, 0) << "a tooltip asked the program inside a command";
  QTest::mouseClick(kill, Qt::LeftButton);
  EXPECT_EQ(form->killClicks, 1) << "input after the wait acts";
}

}  // namespace
}  // namespace vcltest
