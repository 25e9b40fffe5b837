// Accelerators, Enter and Escape, tab order and the pop-up menu.
#include <QMenu>

#include "fixture.h"
#include "support/row_name.h"

namespace vcltest {
namespace {

// Checks what the keyboard does on the form, namely accelerators, Enter, Escape and Tab, and how
// the list's menu opens by right button or key. Tests give a control the focus, send the key to it
// and then look at three things: the counters kept by TestForm, the widget that has the focus now,
// and the pop-up that is open, if any. The right-button cases come from a table whose rows name a
// spot to press and a spot to release, which the fixture turns into a widget and a point. A menu
// left open would receive the input that follows, so tests close it before going on.
QWidget* focused() {
  return QApplication::focusWidget();
}

TEST_F(FormTest, AltAcceleratorsClickWhereverTheFocusIsAndLeaveTheFocus) {
  // The type is spelled out because the pointers are of different classes and no common type could
  // be deduced from the braces.
  for (TWinControl* where : std::initializer_list<TWinControl*>{form->list, form->combo, form->killBtn}) {
    where->SetFocus();
    // The counters add up over the passes, so each pass starts from zero.
    form->refreshClicks = form->killClicks = 0;
    QTest::keyClick(vcl::widgetOf(where), Qt::Key_R, Qt::AltModifier);
    QTest::keyClick(vcl::widgetOf(where), Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(form->refreshClicks, 1);
    EXPECT_EQ(form->killClicks, 1);
    EXPECT_EQ(focused(), vcl::widgetOf(where)) << "an accelerator does not move the focus";
  }
}

// The letter R without Alt is the accelerator of "&Refresh List". It works from any of the three
// buttons, not just its own, while the list and the combo box keep plain letters for themselves.
TEST_F(FormTest, LetterAloneClicksOnlyWhileAButtonHasTheFocus) {
  struct Case {
    const char* what;
    TWinControl* focus;
    int expectedRefreshClicks;
  } cases[] = {
      {"Refresh button", form->refreshBtn, 1},
      {"Kill button", form->killBtn, 1},
      {"Close button", form->closeBtn, 1},
      {"list", form->list, 0},
      {"combo", form->combo, 0},
  };
  for (const auto& c : cases) {
    c.focus->SetFocus();
    form->refreshClicks = 0;
    QTest::keyClick(vcl::widgetOf(c.focus), Qt::Key_R);
    EXPECT_EQ(form->refreshClicks, c.expectedRefreshClicks) << c.what;
  }
}

TEST_F(FormTest, LabelAcceleratorWithoutFocusControlDoesNothing) {
  form->list->SetFocus();
  // A line is selected beforehand so that a change made by the key would show.
  form->list->SetItemIndex(2);
  QTest::keyClick(vcl::widgetOf(form->list), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(focused(), vcl::widgetOf(form->list));
  EXPECT_EQ(form->list->ItemIndex(), 2);
  EXPECT_EQ(form->listClicks, 0);
  // The counters only ever go up, so a sum of zero means that each of them is zero.
  EXPECT_EQ(form->refreshClicks + form->killClicks + form->closes, 0);
}

TEST_F(FormTest, LabelAcceleratorMovesTheFocusToItsFocusControl) {
  // Alt+P belongs to the label "&Process name :", which takes no focus itself and passes it on to
  // this control.
  form->label->FocusControl = form->combo;
  form->list->SetFocus();
  QTest::keyClick(vcl::widgetOf(form->list), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(focused(), vcl::widgetOf(form->combo));
}

TEST_F(FormTest, EnterAndEscapeClickNothingOutsideAButton) {
  for (TWinControl* where : std::initializer_list<TWinControl*>{form->list, form->combo}) {
    where->SetFocus();
    QTest::keyClick(vcl::widgetOf(where), Qt::Key_Return);
    QTest::keyClick(vcl::widgetOf(where), Qt::Key_Escape);
  }
  // Only Escape is tried on the button, since Enter there is a proper click.
  form->killBtn->SetFocus();
  QTest::keyClick(vcl::widgetOf(form->killBtn), Qt::Key_Escape);
  EXPECT_EQ(form->refreshClicks + form->killClicks + form->closeClicks + form->closes, 0);
  EXPECT_TRUE(vcl::widgetOf(form)->isVisible());
}

TEST_F(FormTest, TabRunsThroughTheTabOrderAndBack) {
  std::vector<QWidget*> order = {vcl::widgetOf(form->combo), vcl::widgetOf(form->closeBtn),
                                 vcl::widgetOf(form->refreshBtn), vcl::widgetOf(form->killBtn),
                                 vcl::widgetOf(form->list)};
  // Starts on the last stop, so the first Tab must wrap round to the combo box.
  form->list->SetFocus();
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Sent to whatever has the focus now, as the focus moves at every step.
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_EQ(focused(), order[i]) << "Tab step " << i;
  }
  // The focus is on order[4], the list, at this point. Step i = 4 expects order[3], and so on down
  // to i = 1, which expects order[0]; the wrap past the first is checked after the loop.
  for (std::size_t i = order.size() - 1; i > 0; --i) {
    QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), order[i - 1]) << "Shift+Tab step " << i;
  }
  QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), vcl::widgetOf(form->list)) << "Shift+Tab from the first goes to the last";
}

TEST_F(FormTest, LabelsAndGroupBoxesNeverTakeTheFocus) {
  EXPECT_EQ(vcl::widgetOf(form->group)->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(vcl::widgetOf(form->label)->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(vcl::widgetOf(form->caption)->focusPolicy(), Qt::NoFocus);
  // Near the group's corner, clear of the label and the combo box in it, so the click lands on the
  // group itself.
  QTest::mouseClick(vcl::widgetOf(form->group), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_NE(focused(), vcl::widgetOf(form->group));
}

// Null if no pop-up is open or if the open one is not a QMenu, such as a combo box's list.
QMenu* openMenu() {
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// The right button: where it is pressed and where released decide whether the
// list's menu opens, where, and which line it acts on.
enum class Spot { Line1, Line3, Line4, BelowTheLastLine, Panel, KillButton, Label, Combo, FormCorner };
// One row of the table. Where the button is released decides opens; selectedAfter can change even
// if no menu opens, because the press alone may select a line.
struct RightButton {
  const char* name;
  Spot press, release;
  int extraLines;  // added below the fixture's six, so that the list scrolls
  bool opens;
  int selectedAfter;  // from line 1
  int listClicks;     // -1: not asked
};
// GoogleTest finds this by its name and argument type and prints the row's name, not its raw
// bytes, when a case fails.
void PrintTo(const RightButton& r, std::ostream* os) {
  *os << r.name;
}

// Turns the named spots into real positions. Points on the list follow its scroll position, so the
// list must be filled and scrolled before where() is called.
class RightButtonCases : public FormTest, public ::testing::WithParamInterface<RightButton> {
 public:
  // The widget a spot lies on and the point there.
  std::pair<QWidget*, QPoint> where(Spot spot) const {
    auto* view = static_cast<QListView*>(vcl::widgetOf(form->list));
    switch (spot) {
      case Spot::Line1: return {viewport(), rowCentre(1)};
      case Spot::Line3: return {viewport(), rowCentre(3)};
      case Spot::Line4: return {viewport(), rowCentre(4)};
      // Two pixels under the last line but still on the list, where there is no line to hit.
      case Spot::BelowTheLastLine: {
        QRect last = view->visualRect(view->model()->index(form->list->Items()->Count() - 1, 0));
        return {viewport(), QPoint(5, last.bottom() + 2)};
      }
      // Bare panel: the combo box starts at x = 40 and the label ends at y = 33, so (20, 60)
      // touches neither.
      case Spot::Panel: return {vcl::widgetOf(form->group), QPoint(20, 60)};
      case Spot::KillButton: return {vcl::widgetOf(form->killBtn), QPoint(3, 3)};
      case Spot::Label: return {vcl::widgetOf(form->label), QPoint(3, 3)};
      case Spot::Combo: return {vcl::widgetOf(form->combo), QPoint(3, 3)};
      // Bare form: the list ends at x = 380 and the label above it at x = 280.
      case Spot::FormCorner: return {vcl::widgetOf(form), QPoint(390, 5)};
    }
    // Every spot has its case above, so this only satisfies the function's return type.
    return {};
  }
};

TEST_P(RightButtonCases, OpensTheListsMenuOnlyOnAReleaseOverTheList) {
  const RightButton& c = GetParam();
  auto* view = static_cast<QListView*>(vcl::widgetOf(form->list));
  for (int i = 0; i < c.extraLines; ++i) form->list->Items()->AddObject("line " + std::to_string(i), nullptr);
  form->list->SetItemIndex(1);
  view->scrollToBottom();
  // Filling and selecting from code should not count; the reset ties the count to the button
  // alone.
  form->listClicks = 0;
  auto [pressOn, pressAt] = where(c.press);
  auto [releaseOn, releaseAt] = where(c.release);
  ASSERT_TRUE(releaseOn->rect().contains(releaseAt)) << "the spot is not on its widget";
  // Taken before the press, as a screen position, because pressing may scroll or change the list.
  QPoint releaseGlobal = releaseOn->mapToGlobal(releaseAt);
  QTest::mousePress(pressOn, Qt::RightButton, {}, pressAt);
  EXPECT_EQ(openMenu(), nullptr) << "the press alone opens nothing";
  // The release goes to the widget that took the press, as on a real desktop.
  QTest::mouseRelease(pressOn, Qt::RightButton, {}, pressOn->mapFromGlobal(releaseGlobal));
  QMenu* menu = openMenu();
  EXPECT_EQ(menu != nullptr, c.opens);
  if (menu) {
    EXPECT_EQ(menu, vcl::menuOf(form->menu));
    EXPECT_EQ(menu->pos(), releaseGlobal) << "at the pointer";
    // Guards the two lookups below; if it fails, TearDown closes the menu that is still open.
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Refresh");
    EXPECT_EQ(menu->actions()[1]->text(), "Kill process");
    EXPECT_TRUE(viewport()->rect().contains(view->visualRect(view->model()->index(c.selectedAfter, 0))))
        << "the line the menu acts on is in view while it is up";
    menu->close();
  }
  EXPECT_EQ(form->list->ItemIndex(), c.selectedAfter) << "the line the menu acts on";
  // Rows with -1 release the button elsewhere than they pressed it, and the number of clicks is
  // left open for them.
  if (c.listClicks >= 0) {
    EXPECT_EQ(form->listClicks, c.listClicks) << "a line chosen so is the user's own selection";
  }
}

INSTANTIATE_TEST_SUITE_P(
    PressAndRelease, RightButtonCases,
    ::testing::Values(RightButton{"on_line_3", Spot::Line3, Spot::Line3, 0, true, 3, 1},
                      RightButton{"on_line_3_then_over_the_panel", Spot::Line3, Spot::Panel, 0, false, 3, -1},
                      RightButton{"over_the_panel_then_on_line_4", Spot::Panel, Spot::Line4, 0, true, 4, -1},
                      RightButton{"on_line_1_then_on_line_4", Spot::Line1, Spot::Line4, 0, true, 4, -1},
                      RightButton{"below_the_last_line", Spot::BelowTheLastLine, Spot::BelowTheLastLine, 0,
                                  true, 1, 0},
                      RightButton{"below_the_last_line_of_a_long_list_scrolled_to_its_end",
                                  Spot::BelowTheLastLine, Spot::BelowTheLastLine, 60, true, 1, 0},
                      RightButton{"on_the_panel", Spot::Panel, Spot::Panel, 0, false, 1, 0},
                      RightButton{"on_a_button", Spot::KillButton, Spot::KillButton, 0, false, 1, 0},
                      RightButton{"on_a_label", Spot::Label, Spot::Label, 0, false, 1, 0},
                      RightButton{"on_the_combo_box", Spot::Combo, Spot::Combo, 0, false, 1, 0},
                      RightButton{"on_the_form_itself", Spot::FormCorner, Spot::FormCorner, 0, false, 1, 0}),
    testsupport::RowName());

TEST_F(FormTest, PopupOpensOnTheMenuKeyBesideTheSelectedLine) {
  auto* view = static_cast<QListView*>(vcl::widgetOf(form->list));
  for (int i = 0; i < 60; ++i) form->list->Items()->AddObject("line " + std::to_string(i), nullptr);
  form->list->SetFocus();
  struct Case {
    const char* what;
    int selected;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  } cases[] = {
      {"menu key, line 3", 3, Qt::Key_Menu, {}},
      {"Shift+F10, a line scrolled out of view", 50, Qt::Key_F10, Qt::ShiftModifier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Run as a lambda so that a failed ASSERT ends only this case and the next one is still tried.
    [&] {
      form->list->SetItemIndex(0);  // scrolled to the top
      form->list->SetItemIndex(c.selected);
      view->scrollToTop();
      QTest::keyClick(vcl::widgetOf(form->list), c.key, c.mods);
      QMenu* menu = openMenu();
      ASSERT_NE(menu, nullptr) << c.what;
      // Read after the key, since opening the menu may have scrolled the list.
      QRect line = view->visualRect(view->model()->index(c.selected, 0));
      EXPECT_TRUE(viewport()->rect().contains(line)) << "the line is brought into view, " << c.what;
      EXPECT_EQ(menu->pos(), viewport()->mapToGlobal(line.bottomLeft() + QPoint(0, 1))) << c.what;
      EXPECT_EQ(form->list->ItemIndex(), c.selected) << c.what;
      menu->close();
    }();
  }
  form->list->SetItemIndex(-1);
  QTest::keyClick(vcl::widgetOf(form->list), Qt::Key_Menu);
  // The two lines below dereference the menu, so a missing one has to stop the test here.
  ASSERT_NE(openMenu(), nullptr);
  EXPECT_EQ(openMenu()->pos(), viewport()->mapToGlobal(QPoint(0, 0))) << "no line: the list's corner";
  openMenu()->close();
  // The menu key counts only when pressed alone; Shift belongs with F10.
  for (auto mod : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
    QTest::keyClick(vcl::widgetOf(form->list), Qt::Key_Menu, mod);
    EXPECT_EQ(openMenu(), nullptr) << "with a modifier";
  }
}

TEST_F(FormTest, TheUserCannotLeaveTheListWithNoLineSelected) {
  struct Case {
    const char* what;
    std::function<void(FormTest&)> act;
    int expectedIndex;
  } cases[] = {
      {"Ctrl+click on the selected line",
       [](FormTest& t) {
         QTest::mouseClick(t.viewport(), Qt::LeftButton, Qt::ControlModifier, t.rowCentre(2));
       },
       2},
      {"Ctrl+click on another line",
       [](FormTest& t) {
         QTest::mouseClick(t.viewport(), Qt::LeftButton, Qt::ControlModifier, t.rowCentre(4));
       },
       4},
      {"Ctrl+Space",
       [](FormTest& t) { QTest::keyClick(vcl::widgetOf(t.form->list), Qt::Key_Space, Qt::ControlModifier); },
       2},
      {"Space", [](FormTest& t) { QTest::keyClick(vcl::widgetOf(t.form->list), Qt::Key_Space); }, 2},
      {"click below the last line",
       [](FormTest& t) {
         // Three pixels above the bottom edge, where the six short lines no longer reach.
         QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, QPoint(5, t.viewport()->height() - 3));
       },
       2},
  };
  for (const auto& c : cases) {
    form->list->SetFocus();
    form->list->SetItemIndex(2);
    c.act(*this);
    EXPECT_EQ(form->list->ItemIndex(), c.expectedIndex) << c.what;
  }
}

TEST_F(FormTest, ChoosingAMenuItemFiresItsOnClick) {
  // A press and a release on the same line, which together open the menu.
  QTest::mouseClick(viewport(), Qt::RightButton, {}, rowCentre(0));
  QMenu* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  // Item 0 is Refresh. Its rectangle is in the menu's own coordinates, so the click is sent to the
  // menu widget.
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[0]).center());
  EXPECT_EQ(form->refreshItemClicks, 1);
  // Choosing an item also closes the menu.
  EXPECT_EQ(openMenu(), nullptr);
}

}  // namespace
}  // namespace vcltest
