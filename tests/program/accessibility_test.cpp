// What a screen reader can read of the window, through Qt's accessibility
// interface (the same one the AT-SPI bridge serves).
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QMenu>

#include "fixture.h"

namespace programtest {
namespace {

QString nameOf(QWidget* w) {
  return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
}

TEST_F(WindowTest, EveryControlHasTheNameAScreenReaderAnnounces) {
  fake.table = {record(1234, "first", 8)};
  fake.table[0].entry.cntThreads = 3;
  start();
  const std::pair<vcl::TControl*, const char*> cases[] = {
      {Form1->ListBox1, "Process executable name"},
      {Form1->CloseBtn, "Close"},
      {Form1->RefreshBtn, "Refresh List"},
      {Form1->KillBtn, "Kill"},
      {Form1->procidlbl, "Process ID"},
      {Form1->TheProcID, "1234"},
      {Form1->TheThreads, "3"},
      {Form1->Label1, "Process executable name :"},
      {Form1->GroupBox1, "Proc Info"},
  };
  for (auto [control, name] : cases)
    EXPECT_EQ(nameOf(vcl::widgetOf(control)).toStdString(), name) << control->Name;

  // A combo box reads as its chosen item; its name comes from the label beside it.
  QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(vcl::widgetOf(Form1->ThePrio));
  QStringList labels;
  for (const auto& [other, relation] : combo->relations(QAccessible::Label))
    labels << other->text(QAccessible::Name);
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_EQ(labels.first().toStdString(), "Base Priority") << labels.join(", ").toStdString();
}

// Each value is read once, with the caption that labels it: never the caption twice.
TEST_F(WindowTest, EachValueIsLabelledByItsCaptionAndNamedByItsValue) {
  start();
  for (auto [value, caption] : panelRows()) {
    QAccessibleInterface* v = QAccessible::queryAccessibleInterface(vcl::widgetOf(value));
    EXPECT_EQ(v->text(QAccessible::Name).toStdString(), value->Caption()) << value->Name;
    QStringList labels;
    for (const auto& [other, relation] : v->relations(QAccessible::Label))
      labels << other->text(QAccessible::Name);
    EXPECT_EQ(labels, QStringList{QString::fromStdString(caption->Caption())}) << value->Name;
  }
}

TEST_F(WindowTest, TheWindowIsAFrameAndTheGroupLabelsNoneOfItsChildren) {
  start();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(vcl::widgetOf(Form1))->role(), QAccessible::Window);
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(vcl::widgetOf(Form1->GroupBox1));
  EXPECT_EQ(group->role(), QAccessible::Grouping);
  EXPECT_TRUE(group->relations(QAccessible::Labelled).isEmpty());
  QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(vcl::widgetOf(Form1->ThePrio));
  for (const auto& [other, relation] : combo->relations(QAccessible::Label))
    EXPECT_NE(other->text(QAccessible::Name), "Proc Info") << "the group does not label the combo box";
}

TEST_F(WindowTest, TheSelectedLineAndTheComboTextAreReadable) {
  start();
  Form1->ListBox1->SetItemIndex(2);
  Form1->ListBox1Click(Form1->ListBox1);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(vcl::widgetOf(Form1->ListBox1));
  QStringList selected;
  for (int i = 0; i < list->childCount(); ++i)
    if (list->child(i)->state().selected) selected << list->child(i)->text(QAccessible::Name);
  EXPECT_EQ(selected, QStringList{"beta"});
  QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(vcl::widgetOf(Form1->ThePrio));
  EXPECT_EQ(combo->text(QAccessible::Value), "Normal priority");
  // The closed box's item list marks the item it shows as selected.
  auto* box = static_cast<QComboBox*>(vcl::widgetOf(Form1->ThePrio));
  for (int line : {0, 3, 1}) {
    Form1->ThePrio->SetItemIndex(line);
    EXPECT_EQ(box->view()->selectionModel()->selectedRows(), QModelIndexList{box->model()->index(line, 0)});
  }
}

// The class the box shows is its text, wholly selected as a closed box shows
// it: so Orca reads "Normal priority" after "Base Priority combo box". (That
// each new class is told, "Low priority" after Up, needs a screen reader on
// the bus: the end-to-end test with Orca hears it.)
TEST_F(WindowTest, TheBoxReadsItsClassAsText) {
  start();
  QWidget* box = vcl::widgetOf(Form1->ThePrio);
  QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(box);
  EXPECT_EQ(combo->role(), QAccessible::ComboBox);
  QAccessibleTextInterface* text = combo->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(0, text->characterCount()), "Normal priority");
  ASSERT_EQ(text->selectionCount(), 1);
  int start = -1, end = -1;
  text->selection(0, &start, &end);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, text->characterCount()));
  EXPECT_TRUE(combo->state().expandable);
  EXPECT_TRUE(combo->state().collapsed);

  Form1->ThePrio->SetItemIndex(2);
  EXPECT_EQ(text->text(0, text->characterCount()), "High priority");
  Form1->ThePrio->SetItemIndex(-1);
  EXPECT_EQ(text->characterCount(), 0);
  EXPECT_EQ(text->selectionCount(), 0) << "nothing shown, nothing selected";
}

// The pop-up menu is a child of the window while it is open, and says so from
// both ends; its items are its actions, the first one focused when the
// keyboard opened it.
TEST_F(WindowTest, TheOpenMenuIsTheWindowsChildAndItsItemsAreItsActions) {
  start();
  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(vcl::widgetOf(Form1));
  const int closedCount = frame->childCount();
  listView()->setFocus();
  QTest::keyClick(listView(), Qt::Key_Menu);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  QAccessibleInterface* popup = QAccessible::queryAccessibleInterface(menu);
  EXPECT_EQ(popup->role(), QAccessible::PopupMenu);
  EXPECT_EQ(popup->text(QAccessible::Name), "Process executable name") << "named after the list it acts on";
  EXPECT_EQ(popup->parent(), frame);
  ASSERT_EQ(frame->childCount(), closedCount + 1);
  EXPECT_EQ(frame->indexOfChild(popup), closedCount);
  EXPECT_EQ(frame->child(closedCount), popup);

  ASSERT_EQ(popup->childCount(), 2);
  const char* names[] = {"Refresh", "Kill process"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    [&] {
      QAccessibleInterface* item = popup->child(i);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->role(), QAccessible::MenuItem);
      EXPECT_EQ(item->text(QAccessible::Name), names[i]);
      EXPECT_EQ(item->parent(), popup);
      EXPECT_EQ(popup->indexOfChild(item), i);
      EXPECT_EQ(item, popup->child(i)) << "one interface for each item";
      EXPECT_EQ(item->state().focused, i == 0) << names[i];
    }();
  }
  EXPECT_EQ(popup->focusChild(), popup->child(0));

  // Pressed through the screen reader, an item does what a click does.
  fake.table.push_back(record(60, "newcomer"));
  popup->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(lines().back(), "newcomer");
  EXPECT_EQ(frame->childCount(), closedCount) << "a closed menu is no child";
}

}  // namespace
}  // namespace programtest
