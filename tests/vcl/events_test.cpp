// Events come from the user alone: what fires and what does not.
#include <QAbstractItemView>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <cctype>
#include <string>
#include <vector>

#include "fixture.h"
#include "support/row_name.h"

namespace vcltest {
namespace {

// Checks which actions raise an event and which stay silent, read from the counters and the
// changes list that TestForm's handlers fill. Selections made from code must leave these
// untouched, while a change made by simulated mouse or keys must be reported once. Two tables
// drive the parameterised tests, one of ways to select a line and one of ways to close the form,
// and each row runs on a form built anew. The last tests look at the close button's glyph and at a
// handler that refuses the close.
TEST_F(FormTest, ListSelectionFromCodeFiresNothing) {
  for (int index : {0, 3, 5, -1, 99, 2}) form->list->SetItemIndex(index);
  EXPECT_EQ(form->listClicks, 0);
  EXPECT_EQ(form->list->ItemIndex(), 2);
  form->list->SetItemIndex(6);  // past the end: no line selected
  EXPECT_EQ(form->list->ItemIndex(), -1);
  EXPECT_EQ(form->listClicks, 0);
}

// One way for the user to move the selection. Each row starts on a line other than the one it
// expects, so that act has a real change to make.
struct SelectionChange {
  const char* name;
  int start;
  std::function<void(FormTest&)> act;
  int expectedIndex;
};

class UserSelection : public FormTest, public ::testing::WithParamInterface<SelectionChange> {};

TEST_P(UserSelection, EveryUserSelectionChangeFiresOnClickOnce) {
  const SelectionChange& c = GetParam();
  form->list->SetFocus();
  // Placed from code, which must not count; the assertion below makes sure that the single click
  // found later comes from act alone.
  form->list->SetItemIndex(c.start);
  ASSERT_EQ(form->listClicks, 0) << "a selection made from code fired";
  c.act(*this);
  EXPECT_EQ(form->listClicks, 1);
  EXPECT_EQ(form->list->ItemIndex(), c.expectedIndex);
}

INSTANTIATE_TEST_SUITE_P(
    ByMouseAndKeys, UserSelection,
    ::testing::ValuesIn(std::vector<SelectionChange>{
        {"mouse click", 0,
         [](FormTest& t) { QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, t.rowCentre(2)); }, 2},
        {"Down", 1, [](FormTest& t) { QTest::keyClick(vcl::widgetOf(t.form->list), Qt::Key_Down); }, 2},
        {"Up", 3, [](FormTest& t) { QTest::keyClick(vcl::widgetOf(t.form->list), Qt::Key_Up); }, 2},
        {"End", 0, [](FormTest& t) { QTest::keyClick(vcl::widgetOf(t.form->list), Qt::Key_End); }, 5},
        {"Home", 4, [](FormTest& t) { QTest::keyClick(vcl::widgetOf(t.form->list), Qt::Key_Home); }, 0},
        {"Page Down", 0, [](FormTest& t) { QTest::keyClick(vcl::widgetOf(t.form->list), Qt::Key_PageDown); },
         5},
        {"typed letter", 0, [](FormTest& t) { QTest::keyClicks(vcl::widgetOf(t.form->list), "g"); }, 2},
    }),
    testsupport::RowName());

TEST_F(FormTest, DownFromNoSelectionSelectsALineAndFires) {
  form->list->SetItemIndex(-1);
  QTest::keyClick(vcl::widgetOf(form->list), Qt::Key_Down);
  EXPECT_EQ(form->listClicks, 1);
  // Only that some line gets selected is required, not which one.
  EXPECT_NE(form->list->ItemIndex(), -1);
}

TEST_F(FormTest, DoubleClickFiresOnDblClick) {
  QTest::mouseDClick(viewport(), Qt::LeftButton, {}, rowCentre(1));
  EXPECT_EQ(form->listDoubleClicks, 1);
  EXPECT_EQ(form->list->ItemIndex(), 1);
}

TEST_F(FormTest, ComboSelectionFromCodeFiresNothing) {
  // The four items have indexes 0 to 3 and -1 clears the choice; 2 comes last, so it is what the
  // next check must find.
  for (int index : {0, 3, -1, 2}) form->combo->SetItemIndex(index);
  EXPECT_TRUE(form->changes.empty());
  EXPECT_EQ(form->combo->ItemIndex(), 2);
  // An index past the last item clears the choice instead of keeping the old 2.
  form->combo->SetItemIndex(7);
  EXPECT_EQ(form->combo->ItemIndex(), -1);
}

// A plain QComboBox selects its first item as soon as one is added to it while empty; here the
// fixture adds four and still none may be chosen.
TEST_F(FormTest, ComboStartsWithNoItemChosen) {
  EXPECT_EQ(form->combo->ItemIndex(), -1);
  EXPECT_EQ(form->combo->Text(), "");
}

TEST_F(FormTest, ComboArrowKeysFireOncePerItemReached) {
  form->combo->SetItemIndex(0);
  form->combo->SetFocus();
  QTest::keyClick(vcl::widgetOf(form->combo), Qt::Key_Down);
  QTest::keyClick(vcl::widgetOf(form->combo), Qt::Key_Down);
  QTest::keyClick(vcl::widgetOf(form->combo), Qt::Key_Down);
  QTest::keyClick(vcl::widgetOf(form->combo), Qt::Key_Down);  // already on the last: nothing reached
  QTest::keyClick(vcl::widgetOf(form->combo), Qt::Key_Up);
  // From item 0 the first three Downs reach 1, 2 and 3, the fourth reaches nothing and adds no
  // entry, and Up returns to 2.
  EXPECT_EQ(form->changes, (std::vector<int>{1, 2, 3, 2}));
}

TEST_F(FormTest, ComboPickFromItsListFiresEvenForTheItemShown) {
  auto* box = static_cast<QComboBox*>(vcl::widgetOf(form->combo));
  form->combo->SetItemIndex(1);
  // Starting from item 1, the second 3 picks the item already shown. A handler tied to index
  // changes alone would record only 3 and 0.
  for (int pick : {3, 3, 0}) {
    box->showPopup();
    QAbstractItemView* view = box->view();
    // The item's rectangle is read only once the list is on screen and laid out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
    QRect r = view->visualRect(view->model()->index(pick, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    // The list must be gone before the next round opens it again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
  }
  EXPECT_EQ(form->changes, (std::vector<int>{3, 3, 0}));
}

TEST_F(FormTest, ComboTakesNoTypedText) {
  auto* box = static_cast<QComboBox*>(vcl::widgetOf(form->combo));
  EXPECT_FALSE(box->isEditable());
  form->combo->SetFocus();
  QTest::keyClicks(box, "zzz");
  // Still the fixture's four items, so the typed text was not added as a fifth.
  EXPECT_EQ(box->count(), 4);
  EXPECT_NE(form->combo->Text(), "zzz");
}

TEST_F(FormTest, ClickFiresOnClickOnceByMouseSpaceAndEnter) {
  QTest::mouseClick(vcl::widgetOf(form->refreshBtn), Qt::LeftButton);
  form->refreshBtn->SetFocus();
  QTest::keyClick(vcl::widgetOf(form->refreshBtn), Qt::Key_Space);
  QTest::keyClick(vcl::widgetOf(form->refreshBtn), Qt::Key_Return);
  QTest::keyClick(vcl::widgetOf(form->refreshBtn), Qt::Key_Enter, Qt::KeypadModifier);
  // One click each from the mouse, Space, the main Enter key and the keypad's Enter.
  EXPECT_EQ(form->refreshClicks, 4);
  EXPECT_EQ(form->killClicks, 0);
}

struct CloseWay {
  const char* name;
  std::function<void(FormTest&)> act;
};

class CloseKind : public FormTest, public ::testing::WithParamInterface<CloseWay> {};

// The fixture does give closeBtn an OnClick handler, so closeClicks staying at 0 shows that this
// kind of button closes the form without calling it. The fixture's OnClose counts the close and
// leaves the action alone, so the form goes away.
TEST_P(CloseKind, ClosesTheFormAndFiresNoOnClick) {
  ASSERT_TRUE(vcl::widgetOf(form)->isVisible());
  ASSERT_EQ(form->closes, 0);
  GetParam().act(*this);
  EXPECT_EQ(form->closes, 1);
  EXPECT_EQ(form->closeClicks, 0);
  EXPECT_FALSE(vcl::widgetOf(form)->isVisible());
}

// The caption is "&Close", so C is the accelerator: with Alt it works from the list, and alone it
// works while another button has the focus.
INSTANTIATE_TEST_SUITE_P(
    ByMouseAndKeys, CloseKind,
    ::testing::ValuesIn(std::vector<CloseWay>{
        {"mouse", [](FormTest& t) { QTest::mouseClick(vcl::widgetOf(t.form->closeBtn), Qt::LeftButton); }},
        {"Space",
         [](FormTest& t) {
           t.form->closeBtn->SetFocus();
           QTest::keyClick(vcl::widgetOf(t.form->closeBtn), Qt::Key_Space);
         }},
        {"Enter",
         [](FormTest& t) {
           t.form->closeBtn->SetFocus();
           QTest::keyClick(vcl::widgetOf(t.form->closeBtn), Qt::Key_Return);
         }},
        {"Alt+C from the list",
         [](FormTest& t) { QTest::keyClick(vcl::widgetOf(t.form->list), Qt::Key_C, Qt::AltModifier); }},
        {"C with a button focused",
         [](FormTest& t) {
           t.form->killBtn->SetFocus();
           QTest::keyClick(vcl::widgetOf(t.form->killBtn), Qt::Key_C);
         }},
    }),
    testsupport::RowName());

TEST_F(FormTest, CloseKindGivesItsCaptionAndGlyph) {
  EXPECT_EQ(form->closeBtn->Caption(), "&Close");
  EXPECT_EQ(form->closeBtn->Kind(), bkClose);
  QIcon glyph = static_cast<QPushButton*>(vcl::widgetOf(form->closeBtn))->icon();
  ASSERT_FALSE(glyph.isNull()) << "the stock close glyph";
  // Both states are asked for at the same size, so the comparison below tells apart their pixels
  // and not their dimensions.
  QImage normal = glyph.pixmap(18, 18, QIcon::Normal).toImage();
  QImage greyed = glyph.pixmap(18, 18, QIcon::Disabled).toImage();
  EXPECT_EQ(normal.size(), QSize(18, 18)) << "one 18 x 18 image of the two";
  // Rows run from 0 to 17, so (0, 17) is the bottom-left pixel.
  EXPECT_EQ(qAlpha(normal.pixel(0, 17)), 0) << "the bottom-left pixel's colour is drawn transparent";
  EXPECT_NE(normal, greyed) << "a second, greyed image for the disabled state";
}

TEST_F(FormTest, HandlerThatChangesTheCloseActionToNoneKeepsTheFormOpen) {
  // Replaces the fixture's counting handler, so closes stays at 0 here; the action is passed by
  // reference and the form acts on the value left in it.
  form->OnClose = [](TObject*, TCloseAction& action) { action = caNone; };
  form->Close();
  EXPECT_TRUE(vcl::widgetOf(form)->isVisible());
}

}  // namespace
}  // namespace vcltest
