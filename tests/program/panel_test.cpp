// The details panel.
#include <QComboBox>

#include "fixture.h"

namespace programtest {
namespace {

// Each field gets a number of its own, so a label wired to another field shows a wrong value
// instead of passing by chance.
TEST_F(WindowTest, EachValueLabelShowsItsOwnField) {
  platform::ProcessRecord r = record(1234, "distinct");
  r.entry.dwFlags = 11;
  r.entry.cntUsage = 22;
  r.entry.th32DefaultHeapID = 44;
  r.entry.th32ModuleID = 55;
  r.entry.cntThreads = 66;
  r.entry.th32ParentProcessID = 77;
  fake.table = {r};
  start();
  EXPECT_EQ(Form1->TheFlags->Caption(), "11");
  EXPECT_EQ(Form1->Thecount->Caption(), "22");
  EXPECT_EQ(Form1->TheProcID->Caption(), "1234");
  EXPECT_EQ(Form1->TheHeapId->Caption(), "44");
  EXPECT_EQ(Form1->TheModID->Caption(), "55");
  EXPECT_EQ(Form1->TheThreads->Caption(), "66");
  EXPECT_EQ(Form1->Theparent->Caption(), "77");
}

// A DWORD is unsigned, but text is what the same 32 bits mean as a signed number: 0xFFFFFFFF reads
// as -1, not 4294967295.
struct SignedCase {
  const char* name;
  DWORD value;
  const char* text;
};
void PrintTo(const SignedCase& c, std::ostream* os) {
  *os << c.name;
}
class NumbersAreTheFieldReadAsSigned : public WindowCases<SignedCase> {};

TEST_P(NumbersAreTheFieldReadAsSigned, InEveryValueLabel) {
  auto [name, value, text] = GetParam();
  platform::ProcessRecord r = record(5, "n");
  // Replaces the pid 5 given above, so the process's own id goes through the same signed reading
  // as the other two fields.
  r.entry.th32ProcessID = value;
  r.entry.cntUsage = value;
  r.entry.th32ParentProcessID = value;
  fake.table = {r};
  start();
  EXPECT_EQ(Form1->TheProcID->Caption(), text);
  EXPECT_EQ(Form1->Thecount->Caption(), text);
  EXPECT_EQ(Form1->Theparent->Caption(), text);
}

// 0x7FFFFFFF and 0x80000000 are neighbours on either side of the sign change. The million shows
// that digits are not grouped by separators.
INSTANTIATE_TEST_SUITE_P(Values, NumbersAreTheFieldReadAsSigned,
                         ::testing::Values(SignedCase{"zero", 0u, "0"},
                                           SignedCase{"all bits", 0xFFFFFFFFu, "-1"},
                                           SignedCase{"top bit", 0x80000000u, "-2147483648"},
                                           SignedCase{"largest", 0x7FFFFFFFu, "2147483647"},
                                           SignedCase{"million", 1000000u, "1000000"}),
                         RowName());

struct BaseCase {
  const char* name;
  LONG base;
  int expectedLine;  // -1: the combo keeps the line it had
};
void PrintTo(const BaseCase& c, std::ostream* os) {
  *os << c.name;
}
class BasePriority : public WindowCases<BaseCase> {};

TEST_P(BasePriority, PicksItsLineByExactValue) {
  const BaseCase& c = GetParam();
  fake.table = {record(1, "first", 13), record(2, "second", c.base)};
  start();
  ASSERT_EQ(Form1->ThePrio->ItemIndex(), 2);
  Form1->ListBox1->SetItemIndex(1);
  Form1->ListBox1Click(Form1->ListBox1);
  EXPECT_EQ(Form1->ThePrio->ItemIndex(), c.expectedLine == -1 ? 2 : c.expectedLine);
  EXPECT_EQ(Form1->TheProcID->Caption(), "2");
  EXPECT_TRUE(ProcInfoValid);
}

// The last four lie between or outside the known values: 10 falls between 8 and 13 and must not be
// rounded to either, and 0 and 31 must not be clamped to the ends.
INSTANTIATE_TEST_SUITE_P(Values, BasePriority,
                         ::testing::Values(BaseCase{"4 is Low", 4, 0}, BaseCase{"8 is Normal", 8, 1},
                                           BaseCase{"13 is High", 13, 2}, BaseCase{"24 is RealTime", 24, 3},
                                           BaseCase{"6 keeps the line", 6, -1},
                                           BaseCase{"10 keeps the line", 10, -1},
                                           BaseCase{"0 keeps the line", 0, -1},
                                           BaseCase{"31 keeps the line", 31, -1}),
                         RowName());

// The counterpart of keeping the line: with no earlier process there is none to keep, so the combo
// stays at -1, and the list still counts as valid.
TEST_F(WindowTest, AnUnknownBasePriorityBeforeAnyLeavesTheComboEmpty) {
  fake.table = {record(1, "odd", 6)};
  start();
  EXPECT_EQ(Form1->ThePrio->ItemIndex(), -1);
  EXPECT_TRUE(ProcInfoValid);
}

TEST_F(WindowTest, TheKeyboardAndTheMouseShowTheSelectedProcess) {
  start();
  Form1->ListBox1->SetFocus();
  QTest::keyClick(listView(), Qt::Key_Down);
  EXPECT_EQ(shownPid(), "20");
  QTest::keyClick(listView(), Qt::Key_End);
  EXPECT_EQ(shownPid(), "50");
  // An item view receives its mouse events on the viewport, and rowCentre gives its point in the
  // viewport's coordinates.
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCentre(2));
  EXPECT_EQ(shownPid(), "30");
  QTest::mouseDClick(viewport(), Qt::LeftButton, {}, rowCentre(3));
  EXPECT_EQ(shownPid(), "40");
}

TEST_F(WindowTest, ShowingAProcessNeverChangesAPriority) {
  // The four bases take the combo through each of its lines, 0, 3, 2 and 1. Moving it from code
  // must not pass for the user choosing a class, which would act on the process.
  fake.table = {record(1, "a", 4), record(2, "b", 24), record(3, "c", 13), record(4, "d", 8)};
  start();
  Form1->ListBox1->SetFocus();
  for (int i = 0; i < 3; ++i) QTest::keyClick(listView(), Qt::Key_Down);
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_TRUE(fake.actingCallsOf(FakeBackend::Op::Open).empty());
  EXPECT_TRUE(fake.callsOf(FakeBackend::Op::SetPriority).empty());
  EXPECT_EQ(Form1->ThePrio->ItemIndex(), 1);
}

TEST_F(WindowTest, SelectingAgainShowsTheSnapshotsValuesUntilARefresh) {
  start();
  // Changes the system's table behind the list's back; the process object made at the last build
  // still holds the old count, 1.
  fake.table[0].entry.cntThreads = 99;
  Form1->ListBox1->SetFocus();
  QTest::keyClick(listView(), Qt::Key_Down);
  QTest::keyClick(listView(), Qt::Key_Up);
  EXPECT_EQ(Form1->TheThreads->Caption(), "1");
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_EQ(Form1->TheThreads->Caption(), "99");
}

TEST_F(WindowTest, RefreshByButtonMenuAndAcceleratorRebuilds) {
  start();
  // The key is sent to the list, not the button, since the accelerator must work while the list
  // has the focus.
  const std::pair<const char*, std::function<void(WindowTest&)>> ways[] = {
      {"button", [](WindowTest&) { QTest::mouseClick(vcl::widgetOf(Form1->RefreshBtn), Qt::LeftButton); }},
      {"Alt+R", [](WindowTest& t) { QTest::keyClick(t.listView(), Qt::Key_R, Qt::AltModifier); }},
      {"menu item", [](WindowTest&) { vcl::actionOf(Form1->mnuRefresh)->trigger(); }},
  };
  int pid = 100;
  for (auto& [what, act] : ways) {
    // One process is added before each way is tried, so the count must go from 5 to 6, 7 and 8; a
    // way that does nothing leaves it one short.
    fake.table.push_back(record(pid, "new"));
    act(*this);
    EXPECT_EQ(Form1->ListBox1->Items()->Count(), static_cast<int>(fake.table.size())) << what;
    ++pid;
  }
}

// Lines of the same name are told apart by their tooltips, which also say who
// each process runs as and whether it has already ended: why a Kill may ask
// for consent, or do nothing.
TEST_F(WindowTest, ALinesTooltipGivesItsPidPathUserAndWhetherItEnded) {
  fake.table = {record(10, "bash"), record(20, "bash"), record(30, "bash"), record(40, "bash")};
  fake.refuseImagePath = {30};
  // Pids 20 and 30 are not in this map, and their tooltips expect the owner "user".
  fake.ownerOfPid = {{10, 0}, {40, 4242}};  // 4242: no account of that uid
  fake.zombies = {20};
  start();
  auto* view = static_cast<QListView*>(listView());
  auto hint = [&](int row) {
    return view->model()->index(row, 0).data(Qt::ToolTipRole).toString().toStdString();
  };
  EXPECT_EQ(hint(0), "PID 10\n/fake/bin/bash\nUser: root");
  EXPECT_EQ(
      hint(1),
      "PID 20\n/fake/bin/bash\nUser: user\nEnded: waits for its parent to collect it (a zombie); Kill cannot "
      "end it again");
  // A part that cannot be found out loses its whole line, with no blank or placeholder left: here
  // the path, for pid 40 the user.
  EXPECT_EQ(hint(2), "PID 30\nUser: user") << "the system would not say the path";
  EXPECT_EQ(hint(3), "PID 40\n/fake/bin/bash") << "a user with no name is left out";
  // Building a tooltip opens the process, so the access asked for is checked on every such call,
  // and below that each handle was closed again.
  for (const auto& open : fake.callsOf(FakeBackend::Op::Open))
    EXPECT_EQ(open.access, PROCESS_QUERY_LIMITED_INFORMATION) << "a tooltip asks for nothing more";
  EXPECT_EQ(fake.openHandles(), 0);
  EXPECT_TRUE(fake.callsOf(FakeBackend::Op::Terminate).empty());
}

}  // namespace
}  // namespace programtest
