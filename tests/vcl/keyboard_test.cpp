// Accelerators, Enter and Escape, tab order and the pop-up menu.
#include <QMenu>

#include "fixture.h"

namespace vcltest {
namespace {

QWidget* focused() {
  return QApplication::focusWidget();
}

TEST_F(FormTest, AltAcceleratorsClickWhereverTheFocusIsAndLeaveTheFocus) {
  for (TWinControl* where : std::initializer_list<TWinControl*>{form->list, form->combo, form->killBtn}) {
    where->SetFocus();
    form->refreshClicks = form->killClicks = 0;
    QTest::keyClick(vcl::widgetOf(where), Qt::Key_R, Qt::AltModifier);
    QTest::keyClick(vcl::widgetOf(where), Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(form->refreshClicks, 1);
    EXPECT_EQ(form->killClicks, 1);
    EXPECT_EQ(focused(), vcl::widgetOf(where)) << "an accelerator does not move the focus";
  }
}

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
  form->list->SetItemIndex(2);
  QTest::keyClick(vcl::widgetOf(form->list), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(focused(), vcl::widgetOf(form->list));
  EXPECT_EQ(form->list->ItemIndex(), 2);
  EXPECT_EQ(form->listClicks, 0);
  EXPECT_EQ(form->refreshClicks + form->killClicks + form->closes, 0);
}

TEST_F(FormTest, LabelAcceleratorMovesTheFocusToItsFocusControl) {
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
  form->killBtn->SetFocus();
  QTest::keyClick(vcl::widgetOf(form->killBtn), Qt::Key_Escape);
  EXPECT_EQ(form->refreshClicks + form->killClicks + form->closeClicks + form->closes, 0);
  EXPECT_TRUE(vcl::widgetOf(form)->isVisible());
}

TEST_F(FormTest, TabRunsThroughTheTabOrderAndBack) {
  std::vector<QWidget*> order = {vcl::widgetOf(form->combo), vcl::widgetOf(form->closeBtn), vcl::widgetOf(form->refreshBtn),
                                 vcl::widgetOf(form->killBtn), vcl::widgetOf(form->list)};
  form->list->SetFocus();
  for (std::size_t i = 0; i < order.size(); ++i) {
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_EQ(focused(), order[i]) << "Tab step " << i;
  }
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
  QTest::mouseClick(vcl::widgetOf(form->group), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_NE(focused(), vcl::widgetOf(form->group));
}

QMenu* openMenu() {
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

TEST_F(FormTest, PopupOpensOnRightReleaseAtThePointer) {
  form->list->SetItemIndex(0);
  QPoint at = rowCentre(3);
  QTest::mousePress(viewport(), Qt::RightButton, {}, at);
  EXPECT_EQ(openMenu(), nullptr) << "the press alone opens nothing";
  EXPECT_EQ(form->list->ItemIndex(), 3);
  QTest::mouseRelease(viewport(), Qt::RightButton, {}, at);
  QMenu* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu, vcl::menuOf(form->menu));
  EXPECT_EQ(menu->pos(), viewport()->mapToGlobal(at));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Refresh");
  EXPECT_EQ(menu->actions()[1]->text(), "Kill process");
  EXPECT_EQ(form->list->ItemIndex(), 3) << "the menu acts on the line pointed at";
  EXPECT_EQ(form->listClicks, 1) << "selected as the user's own selection";
  menu->close();
}

TEST_F(FormTest, RightClickBelowTheLinesKeepsTheSelection) {
  form->list->SetItemIndex(2);
  QTest::mouseClick(viewport(), Qt::RightButton, {}, QPoint(5, viewport()->height() - 3));
  EXPECT_EQ(form->list->ItemIndex(), 2);
  EXPECT_EQ(form->listClicks, 0);
  ASSERT_NE(openMenu(), nullptr);
  openMenu()->close();
}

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
    form->list->SetItemIndex(0);  // scrolled to the top
    form->list->SetItemIndex(c.selected);
    view->scrollToTop();
    QTest::keyClick(vcl::widgetOf(form->list), c.key, c.mods);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr) << c.what;
    QRect line = view->visualRect(view->model()->index(c.selected, 0));
    EXPECT_TRUE(viewport()->rect().contains(line)) << "the line is brought into view, " << c.what;
    EXPECT_EQ(menu->pos(), viewport()->mapToGlobal(line.bottomLeft() + QPoint(0, 1))) << c.what;
    EXPECT_EQ(form->list->ItemIndex(), c.selected) << c.what;
    menu->close();
  }
  form->list->SetItemIndex(-1);
  QTest::keyClick(vcl::widgetOf(form->list), Qt::Key_Menu);
  ASSERT_NE(openMenu(), nullptr);
  EXPECT_EQ(openMenu()->pos(), viewport()->mapToGlobal(QPoint(0, 0))) << "no line: the list's corner";
  openMenu()->close();
  for (auto mod : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
    QTest::keyClick(vcl::widgetOf(form->list), Qt::Key_Menu, mod);
    EXPECT_EQ(openMenu(), nullptr) << "with a modifier";
  }
}

TEST_F(FormTest, TheMenuOpensOnAReleaseOverTheListWhereverThePressWas) {
  QWidget* group = vcl::widgetOf(form->group);
  QPoint inGroup(20, 60);
  struct Case {
    const char* what;
    QWidget* pressOn;
    QPoint pressAt;
    QWidget* releaseOn;  // the release point is given in this widget's coordinates
    QPoint releaseAt;
    bool opens;
    int selectedAfter;
  } cases[] = {
      {"press and release on line 3", viewport(), rowCentre(3), viewport(), rowCentre(3), true, 3},
      {"press on line 3, release over the panel", viewport(), rowCentre(3), group, inGroup, false, 3},
      {"press over the panel, release on line 4", group, inGroup, viewport(), rowCentre(4), true, 4},
      {"press on line 1, release on line 4", viewport(), rowCentre(1), viewport(), rowCentre(4), true, 4},
  };
  for (const auto& c : cases) {
    form->list->SetItemIndex(0);
    QPoint releaseGlobal = c.releaseOn->mapToGlobal(c.releaseAt);
    QTest::mousePress(c.pressOn, Qt::RightButton, {}, c.pressAt);
    // The release goes to the widget that took the press, as on a real desktop.
    QTest::mouseRelease(c.pressOn, Qt::RightButton, {}, c.pressOn->mapFromGlobal(releaseGlobal));
    QMenu* menu = openMenu();
    EXPECT_EQ(menu != nullptr, c.opens) << c.what;
    if (menu) {
      EXPECT_EQ(menu->pos(), releaseGlobal) << c.what;
      menu->close();
    }
    EXPECT_EQ(form->list->ItemIndex(), c.selectedAfter) << c.what;
  }
}

TEST_F(FormTest, ReleaseBelowTheLastLineKeepsTheSelectionAndBringsItIntoView) {
  auto* view = static_cast<QListView*>(vcl::widgetOf(form->list));
  for (int lines : {0, 60}) {  // room below the six lines, or a long list scrolled to its end
    for (int i = 0; i < lines; ++i) form->list->Items()->AddObject("line " + std::to_string(i), nullptr);
    form->list->SetItemIndex(1);
    view->scrollToBottom();
    QRect last = view->visualRect(view->model()->index(form->list->Items()->Count() - 1, 0));
    QPoint below(5, last.bottom() + 2);
    ASSERT_LT(below.y(), viewport()->height()) << "the list leaves no room below its last line";
    form->listClicks = 0;
    QTest::mouseClick(viewport(), Qt::RightButton, {}, below);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr) << lines;
    EXPECT_EQ(menu->pos(), viewport()->mapToGlobal(below)) << lines;
    EXPECT_EQ(form->list->ItemIndex(), 1) << lines;
    EXPECT_EQ(form->listClicks, 0) << lines;
    EXPECT_TRUE(viewport()->rect().contains(view->visualRect(view->model()->index(1, 0))))
        << "the selected line is in view while the menu is up, " << lines;
    menu->close();
  }
}

TEST_F(FormTest, TheUserCannotLeaveTheListWithNoLineSelected) {
  struct Case {
    const char* what;
    std::function<void(FormTest&)> act;
    int expectedIndex;
  } cases[] = {
      {"Ctrl+click on the selected line",
       [](FormTest& t) { QTest::mouseClick(t.viewport(), Qt::LeftButton, Qt::ControlModifier, t.rowCentre(2)); },
       2},
      {"Ctrl+click on another line",
       [](FormTest& t) { QTest::mouseClick(t.viewport(), Qt::LeftButton, Qt::ControlModifier, t.rowCentre(4)); },
       4},
      {"Ctrl+Space", [](FormTest& t) { QTest::keyClick(vcl::widgetOf(t.form->list), Qt::Key_Space, Qt::ControlModifier); },
       2},
      {"Space", [](FormTest& t) { QTest::keyClick(vcl::widgetOf(t.form->list), Qt::Key_Space); }, 2},
      {"click below the last line",
       [](FormTest& t) { QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, QPoint(5, t.viewport()->height() - 3)); },
       2},
  };
  for (const auto& c : cases) {
    form->list->SetFocus();
    form->list->SetItemIndex(2);
    c.act(*this);
    EXPECT_EQ(form->list->ItemIndex(), c.expectedIndex) << c.what;
  }
}

TEST_F(FormTest, RightClickElsewhereOpensNothing) {
  for (TControl* where :
       std::initializer_list<TControl*>{form->group, form->killBtn, form->label, form->combo}) {
    QTest::mouseClick(vcl::widgetOf(where), Qt::RightButton, {}, QPoint(3, 3));
    EXPECT_EQ(openMenu(), nullptr);
  }
  QTest::mouseClick(vcl::widgetOf(form), Qt::RightButton, {}, QPoint(390, 5));
  EXPECT_EQ(openMenu(), nullptr);
}

TEST_F(FormTest, ChoosingAMenuItemFiresItsOnClick) {
  QTest::mouseClick(viewport(), Qt::RightButton, {}, rowCentre(0));
  QMenu* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[0]).center());
  EXPECT_EQ(form->refreshItemClicks, 1);
  EXPECT_EQ(openMenu(), nullptr);
}

}  // namespace
}  // namespace vcltest
