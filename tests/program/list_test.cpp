// Building, rebuilding and emptying the process list.
#include <QAccessible>
#include <QListView>
#include <cstring>

#include "fixture.h"
#include "support/failing_new.h"

namespace programtest {
namespace {

TEST_F(WindowTest, FirstBuildListsInSnapshotOrderAndSelectsLineZero) {
  start();
  EXPECT_EQ(lines(), (std::vector<std::string>{"init", "alpha", "beta", "gamma", "delta"}));
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 0);
  EXPECT_EQ(shownPid(), "1");
  EXPECT_TRUE(ProcInfoValid);
  EXPECT_EQ(procObject::Instances(), 5);
  EXPECT_TRUE(messages.empty());
}

// A panel left showing a process the list no longer has would pass for it.
TEST_F(WindowTest, SavedPositionPastTheNewEndSelectsNothingAndEmptiesThePanel) {
  start();
  Form1->ListBox1->SetItemIndex(4);
  Form1->ListBox1Click(Form1->ListBox1);
  ASSERT_EQ(shownPid(), "50");
  fake.table.pop_back();
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1);
  for (const auto& [value, caption] : panelRows()) EXPECT_EQ(value->Caption(), "") << caption->Caption();
  EXPECT_EQ(Form1->ThePrio->ItemIndex(), -1);
  // ProcInfoValid tells whether the list holds processes, not whether one is selected: it stays
  // true here with four lines and no selection.
  EXPECT_TRUE(ProcInfoValid);
  EXPECT_EQ(procObject::Instances(), 4);
}

// One way to end up with no lines. arrange runs only after a full list is on screen, so each case
// must clear old content and not merely start out empty.
struct EmptyResult {
  const char* name;
  std::function<void(FakeBackend&)> arrange;
  bool failed;  // the table could not be read, rather than held nothing
};
// GoogleTest finds this by argument type and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const EmptyResult& r, std::ostream* os) {
  *os << r.name;
}
class AnEmptyResult : public WindowCases<EmptyResult> {};

TEST_P(AnEmptyResult, ClearsProcInfoValidEmptiesThePanelAndSaysAFailure) {
  start();
  // The panel is filled with pid 30's values first; without them the empty labels checked below
  // would prove nothing.
  Form1->ListBox1->SetItemIndex(2);
  Form1->ListBox1Click(Form1->ListBox1);
  GetParam().arrange(fake);
  // The answerer adds one entry here for each message, so after this clear entry 0 belongs to the
  // refresh. messages is not cleared, so its expected size also shows that start() reported
  // nothing.
  updatesWhileShown.clear();
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_EQ(Form1->ListBox1->Items()->Count(), 0);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1);
  EXPECT_FALSE(ProcInfoValid);
  for (const auto& [value, caption] : panelRows()) EXPECT_EQ(value->Caption(), "") << caption->Caption();
  EXPECT_EQ(Form1->ThePrio->ItemIndex(), -1);
  if (GetParam().failed) {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "An error occurred while reading task information");
    EXPECT_FALSE(updatesWhileShown[0]) << "shown while repainting is still suspended";
  } else {
    EXPECT_TRUE(messages.empty());
  }
  // The five objects of the old list must go even when the new table cannot be read.
  EXPECT_EQ(procObject::Instances(), 0);
  EXPECT_EQ(fake.openHandles(), 0);
}

// All three causes leave the same empty list; only the last two are failures and must say so,
// while a table that is truly empty stays silent.
INSTANTIATE_TEST_SUITE_P(
    Causes, AnEmptyResult,
    ::testing::Values(EmptyResult{"no processes", [](FakeBackend& f) { f.table.clear(); }, false},
                      EmptyResult{"snapshot fails", [](FakeBackend& f) { f.failSnapshot = true; }, true},
                      EmptyResult{"first read fails", [](FakeBackend& f) { f.failFirstRead = true; }, true}),
    RowName());

TEST_F(WindowTest, NamesAreShownAsTheSystemGivesThem) {
  platform::ProcessRecord full = record(70, "");
  // Copying this name must stop at the array's size, since a search for the terminator would run
  // on into whatever follows; l[4] below must be exactly 260 long.
  std::memset(full.entry.szExeFile, 'x', MAX_PATH);  // 260 characters and no NUL
  fake.table = {
      record(10, ""), record(20, "same"),       record(30, "same"), record(40, "/usr/bin/with path"),
      full,           record(80, "< Unknown >")};
  start();
  auto l = lines();
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0], "< Unknown >");
  EXPECT_EQ(l[5], "<\\x20Unknown\\x20>") << "a process named as a nameless one looks like one";
  EXPECT_EQ(l[1], "same");
  EXPECT_EQ(l[2], "same");
  // Equal text must not merge lines: each keeps its own process object, so a selection can still
  // reach the right one.
  EXPECT_NE(Form1->ListBox1->Items()->Objects(1), Form1->ListBox1->Items()->Objects(2));
  EXPECT_EQ(l[3], "/usr/bin/with path");
  EXPECT_EQ(l[4], std::string(260, 'x'));
}

// A process chooses its own name: nothing in it may hide, reorder or fake
// text, on the line, in its tooltip or in what a screen reader reads.
TEST_F(WindowTest, NamesThatWouldHideOrFakeTextAreWrittenOut) {
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain", "bash", "bash"},
      {"right-to-left override", "\u202Ehsab", "\\u{202E}hsab"},
      {"zero-width space", "ba\u200Bsh", "ba\\u{200B}sh"},
      {"newline and tab", "a\nb\tc", "a\\x0Ab\\x09c"},
      {"escape sequence", "\x1b[31mred", "\\x1B[31mred"},
      {"a byte that is not UTF-8", "caf\xe9", "caf\\xE9"},
      {"a trailing space", "bash ", "bash\\x20"},
      {"a backslash that spells an escape", "ba\\x0Ash", "ba\\\\x0Ash"},
      {"accents and other scripts as they are", "caf\u00e9 \u0434\u0435\u043c\u043e\u043d",
       "caf\u00e9 \u0434\u0435\u043c\u043e\u043d"},
  };
  fake.table.clear();
  // The nine cases take pids 10 to 18, which leaves 19 for the extra process whose tooltip is
  // checked at the end.
  int pid = 10;
  for (const auto& c : cases) fake.table.push_back(record(pid++, c.name));
  // This name imitates the tooltip's own layout, a PID line followed by a path line, so unescaped
  // newlines would add a second, false identity.
  fake.table.push_back(record(pid, "sshd\nPID 1\n/usr/sbin/sshd"));
  start();
  auto l = lines();
  ASSERT_EQ(l.size(), std::size(cases) + 1);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(listView());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // A failed ASSERT returns only from this lambda, so the remaining cases still run.
    [&] {
      EXPECT_EQ(l[i], cases[i].shown) << cases[i].what;
      ASSERT_LT(static_cast<int>(i), list->childCount());
      EXPECT_EQ(list->child(static_cast<int>(i))->text(QAccessible::Name).toStdString(), cases[i].shown)
          << cases[i].what;
    }();
  }
  auto* view = static_cast<QListView*>(listView());
  std::string hint = view->model()
                         ->index(static_cast<int>(std::size(cases)), 0)
                         .data(Qt::ToolTipRole)
                         .toString()
                         .toStdString();
  EXPECT_EQ(hint, "PID 19\n/fake/bin/sshd\\x0APID 1\\x0A/usr/sbin/sshd\nUser: user")
      << "one line of path, no fake line under it";
}

// The table cannot be read past entry k, or the program cannot make the
// object for entry k: memory ran out, in the services or in the program.
struct ErrorAt {
  // entry counts from 0 and is also the number of lines that must survive: failing at entry 2
  // keeps entries 0 and 1.
  const char* name;
  enum { TableRead, ObjectMade } where;
  std::size_t entry;
};
void PrintTo(const ErrorAt& e, std::ostream* os) {
  *os << e.name;
}
// Disarms the failure before the base closes the window, in case the test was left before its own
// disarming call.
class AnErrorAtEntryK : public WindowCases<ErrorAt> {
  void TearDown() override {
    testsupport::stopFailingAllocations();
    WindowCases<ErrorAt>::TearDown();
  }
};

// Process objects are told apart by their size: few other things of the
// program or of Qt are made of exactly their 296 bytes while a list is rebuilt.
bool isProcessObject(std::size_t size) {
  return size == sizeof(procObject);
}

TEST_P(AnErrorAtEntryK, ShowsTheMessageOnceAndKeepsTheLinesBefore) {
  std::size_t k = GetParam().entry;
  start();
  Form1->ListBox1->SetItemIndex(1);
  // Armed only after start(), so the first list is built whole and the failure strikes the
  // rebuild.
  if (GetParam().where == ErrorAt::TableRead)
    fake.failAtEntry = k;
  else
    testsupport::failAllocationAt(static_cast<long>(k), isProcessObject);
  messages.clear();
  updatesWhileShown.clear();
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  // An allocation failure that was never reached must not strike the checks below instead.
  testsupport::stopFailingAllocations();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "An error occurred while reading task information");
  EXPECT_FALSE(updatesWhileShown[0]) << "shown while repainting is still suspended";
  EXPECT_EQ(Form1->ListBox1->Items()->Count(), static_cast<int>(k));
  // Exactly one object per surviving line: the old list is destroyed and nothing is left over from
  // the entry that failed.
  EXPECT_EQ(procObject::Instances(), static_cast<int>(k));
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), k > 1 ? 1 : -1);
  EXPECT_EQ(ProcInfoValid, k > 0);
  EXPECT_EQ(fake.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, AnErrorAtEntryK,
                         ::testing::Values(ErrorAt{"table_read_fails_at_first", ErrorAt::TableRead, 0},
                                           ErrorAt{"table_read_fails_at_third", ErrorAt::TableRead, 2},
                                           ErrorAt{"table_read_fails_at_fifth", ErrorAt::TableRead, 4},
                                           ErrorAt{"no_memory_for_the_first_object", ErrorAt::ObjectMade, 0},
                                           ErrorAt{"no_memory_for_the_third_object", ErrorAt::ObjectMade, 2},
                                           ErrorAt{"no_memory_for_the_fifth_object", ErrorAt::ObjectMade, 4}),
                         RowName());

TEST_F(WindowTest, ARebuildRepaintsTheListOnce) {
  fake.table.clear();
  for (int pid = 1; pid <= 3000; ++pid) fake.table.push_back(record(pid, "p" + std::to_string(pid)));
  start();
  // Every paint asked for so far is made now, so that the count below starts clean.
  QCoreApplication::processEvents();
  // Unlike update(), repaint() paints before it returns, so no paint of the window is left to be
  // counted later.
  vcl::widgetOf(Form1)->repaint();
  int before = Form1->ListBox1->PaintCount();
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  // No events have been processed by the test since the refresh, so a higher count here could only
  // come from painting inside the rebuild.
  EXPECT_EQ(Form1->ListBox1->PaintCount(), before) << "painted while the list was rebuilt";
  // The wait runs the event loop, which delivers the one paint that was put off; 3000 added lines
  // must not cost more than that.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Form1->ListBox1->PaintCount() > before; }));
  EXPECT_EQ(Form1->ListBox1->PaintCount(), before + 1);
}

}  // namespace
}  // namespace programtest
