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
    QTest::keyClick(where->widget(), Qt::Key_R, Qt::AltModifier);
    QTest::keyClick(where->widget(), Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(form->refreshClicks, 1);
    EXPECT_EQ(form->killClicks, 1);
    EXPECT_EQ(focused(), where->widget()) << "an accelerator does not move the focus";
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
    QTest::keyClick(c.focus->widget(), Qt::Key_R);
    EXPECT_EQ(form->refreshClicks, c.expectedRefreshClicks) << c.what;
  }
}

TEST_F(FormTest, LabelAcceleratorWithoutFocusControlDoesNothing) {
  form->list->SetFocus();
  form->list->SetItemIndex(2);
  QTest::keyClick(form->list->widget(), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(focused(), form->list->widget());
  EXPECT_EQ(form->list->ItemIndex(), 2);
  EXPECT_EQ(form->listClicks, 0);
  EXPECT_EQ(form->refreshClicks + form->killClicks + form->closes, 0);
}

TEST_F(FormTest, LabelAcceleratorMovesTheFocusToItsFocusControl) {
  form->label->FocusControl = form->combo;
  form->list->SetFocus();
  QTest::keyClick(form->list->widget(), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(focused(), form->combo->widget());
}

TEST_F(FormTest, EnterAndEscapeClickNothingOutsideAButton) {
  for (TWinControl* where : std::initializer_list<TWinControl*>{form->list, form->combo}) {
    where->SetFocus();
    QTest::keyClick(where->widget(), Qt::Key_Return);
    QTest::keyClick(where->widget(), Qt::Key_Escape);
  }
  form->killBtn->SetFocus();
  QTest::keyClick(form->killBtn->widget(), Qt::Key_Escape);
  EXPECT_EQ(form->refreshClicks + form->killClicks + form->closeClicks + form->closes, 0);
  EXPECT_TRUE(form->widget()->isVisible());
}

TEST_F(FormTest, TabRunsThroughTheTabOrderAndBack) {
  std::vector<QWidget*> order = {form->combo->widget(), form->closeBtn->widget(), form->refreshBtn->widget(),
                                 form->killBtn->widget(), form->list->widget()};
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
  EXPECT_EQ(focused(), form->list->widget()) << "Shift+Tab from the first goes to the last";
}

TEST_F(FormTest, LabelsAndGroupBoxesNeverTakeTheFocus) {
  EXPECT_EQ(form->group->widget()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form->label->widget()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form->caption->widget()->focusPolicy(), Qt::NoFocus);
  QTest::mouseClick(form->group->widget(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_NE(focused(), form->group->widget());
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
  EXPECT_EQ(menu, form->menu->menu());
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

TEST_F(FormTest, PopupOpensOnTheMenuKeyAtTheListsInteriorCorner) {
  form->list->SetFocus();
  QTest::keyClick(form->list->widget(), Qt::Key_Menu);
  QMenu* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->pos(), viewport()->mapToGlobal(QPoint(0, 0)));
  menu->close();
  for (auto mod : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
    QTest::keyClick(form->list->widget(), Qt::Key_Menu, mod);
    EXPECT_EQ(openMenu(), nullptr) << "with a modifier";
  }
}

TEST_F(FormTest, RightClickElsewhereOpensNothing) {
  for (TControl* where :
       std::initializer_list<TControl*>{form->group, form->killBtn, form->label, form->combo}) {
    QTest::mouseClick(where->widget(), Qt::RightButton, {}, QPoint(3, 3));
    EXPECT_EQ(openMenu(), nullptr);
  }
  QTest::mouseClick(form->widget(), Qt::RightButton, {}, QPoint(390, 5));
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
