// What a screen reader can read of the window, through Qt's accessibility
// interface (the same one the AT-SPI bridge serves).
#include <QAccessible>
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
      {Form1->TheProcID, "Process ID: 1234"},
      {Form1->TheThreads, "Thread Count: 3"},
      {Form1->Theparent, "Parent Process ID: 1"},
      {Form1->TheFlags, "Flags: 0"},
      {Form1->Thecount, "Usage Count: 0"},
      {Form1->TheHeapId, "Default Heap ID: 0"},
      {Form1->TheModID, "Module ID: 0"},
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
}

TEST_F(WindowTest, ThePopUpMenuItemsAreNamed) {
  start();
  QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(vcl::menuOf(Form1->PopupMenu1));
  ASSERT_EQ(menu->childCount(), 2);
  EXPECT_EQ(menu->child(0)->text(QAccessible::Name), "Refresh");
  EXPECT_EQ(menu->child(1)->text(QAccessible::Name), "Kill process");
}

}  // namespace
}  // namespace programtest
