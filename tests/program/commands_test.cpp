// The priority and kill commands over the fake process calls.
#include <QComboBox>
#include <QMenu>

#include "fixture.h"

namespace programtest {
namespace {

using Op = FakeBackend::Op;

// One way to give the kill command. act gets the running test, so that a case can reach its
// widgets, as Alt+K does through listView().
struct KillWay {
  const char* name;
  std::function<void(WindowTest&)> act;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name for a failing
// case, not the bytes of the struct.
void PrintTo(const KillWay& w, std::ostream* os) {
  *os << w.name;
}
class KillByEveryWay : public WindowCases<KillWay> {};

TEST_P(KillByEveryWay, TerminatesTheSelectedProcessAndShowsTheSamePosition) {
  start();
  selectLineAsUser(2);
  vcl::TCursor cursorDuringPause = vcl::crDefault;
  // The hourglass can only be seen from inside the pause: by the time act returns, the cursor is
  // back to the default.
  fake.onSleep = [&](DWORD) { cursorDuringPause = vcl::Screen->Cursor(); };
  GetParam().act(*this);
  auto opens = fake.actingCallsOf(Op::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].pid, 30);
  EXPECT_EQ(opens[0].access, PROCESS_TERMINATE);
  auto terms = fake.callsOf(Op::Terminate);
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].pid, 30);
  EXPECT_EQ(terms[0].exitCode, 0u) << "exit code";
  EXPECT_EQ(fake.actingCallsOf(Op::Close).size(), 1u);
  ASSERT_EQ(fake.callsOf(Op::Sleep).size(), 1u);
  EXPECT_EQ(fake.callsOf(Op::Sleep)[0].milliseconds, 200u);
  EXPECT_EQ(cursorDuringPause, vcl::crHourGlass);
  EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);
  EXPECT_EQ(lines(), (std::vector<std::string>{"init", "alpha", "gamma", "delta"}));
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 2);
  EXPECT_EQ(shownPid(), "40") << "the process listed after the killed one";
  EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, KillByEveryWay,
    ::testing::Values(
        KillWay{"button",
                [](WindowTest&) { QTest::mouseClick(vcl::widgetOf(Form1->KillBtn), Qt::LeftButton); }},
        KillWay{"pop-up item", [](WindowTest&) { vcl::actionOf(Form1->mnuKill)->trigger(); }},
        KillWay{"Alt+K", [](WindowTest& t) { QTest::keyClick(t.listView(), Qt::Key_K, Qt::AltModifier); }},
        KillWay{"K on a focused button",
                [](WindowTest&) {
                  // The key goes to Refresh and carries no Alt, so the kill can only come from the
                  // window acting on the bare letter.
                  Form1->RefreshBtn->SetFocus();
                  QTest::keyClick(vcl::widgetOf(Form1->RefreshBtn), Qt::Key_K);
                }}),
    RowName());

// A double click on Kill, or Alt+K twice: the second arrives during the
// pause and would end the process the rebuild selected next. It is dropped;
// a Kill given after the hourglass is gone acts as a Kill does.
TEST_F(WindowTest, AKillGivenDuringThePauseIsDroppedNotReplayed) {
  start();
  selectLineAsUser(2);
  QWidget* kill = vcl::widgetOf(Form1->KillBtn);
  QPoint centre = kill->rect().center();
  // The events are posted, not sent: they wait in the queue during the pause, as a user's early
  // input would. Both ways of giving the command are tried, a full click and the K key.
  fake.onSleep = [&](DWORD) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(
          kill,
          new QMouseEvent(type, centre, kill->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
    QCoreApplication::postEvent(kill, new QKeyEvent(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, "k"));
  };
  QTest::mouseClick(kill, Qt::LeftButton);
  // Delivers whatever is still queued. Without this, a second kill could be waiting unseen while
  // the checks below pass.
  QCoreApplication::processEvents();
  // Reads the recorded calls anew each time, so the same lambda serves before and after the second
  // Kill.
  auto ended = [&] {
    std::vector<int> pids;
    for (const auto& call : fake.callsOf(Op::Terminate)) pids.push_back(call.pid);
    return pids;
  };
  EXPECT_EQ(ended(), std::vector<int>{30});
  EXPECT_EQ(shownPid(), "40");
  // Otherwise the next Kill would post a fresh click and key press during its own pause.
  fake.onSleep = nullptr;
  QTest::mouseClick(kill, Qt::LeftButton);
  EXPECT_EQ(ended(), (std::vector<int>{30, 40})) << "a deliberate second Kill acts on the line shown";
}

TEST_F(WindowTest, KillTheLastLineThenKillAgain) {
  start();
  selectLineAsUser(4);
  Form1->KillActionExecute(Form1->KillBtn);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1);
  EXPECT_EQ(shownPid(), "") << "the panel shows no process the list no longer has";
  EXPECT_TRUE(ProcInfoValid);
  // Forgets the first Kill, so that the counts below belong to the second alone.
  fake.calls.clear();
  Form1->KillActionExecute(Form1->KillBtn);
  EXPECT_TRUE(fake.callsOf(Op::Open).empty());
  EXPECT_TRUE(fake.callsOf(Op::Terminate).empty());
  EXPECT_EQ(fake.callsOf(Op::Sleep).size(), 1u);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 0);
  EXPECT_EQ(shownPid(), "1");
}

TEST_F(WindowTest, KillDoesNothingAtAllWhileNoProcessHasBeenShown) {
  fake.table.clear();
  start();
  ASSERT_FALSE(ProcInfoValid);
  // Gives the command something to act on: a selected line, and a table from which a rebuild would
  // show. With both empty, the checks below would prove little.
  fake.table = {record(7, "late")};
  Form1->ListBox1->Items()->AddObject("late", nullptr);
  Form1->ListBox1->SetItemIndex(0);
  Form1->KillActionExecute(Form1->KillBtn);
  EXPECT_TRUE(fake.calls.empty()) << "no open, no terminate, no pause";
  EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault) << "the hourglass was never set";
  EXPECT_EQ(Form1->ListBox1->Items()->Count(), 1) << "no rebuild";
  EXPECT_TRUE(messages.empty());
  Form1->ListBox1->Clear();
}

// Differs from the test above in that a process has been shown: here the command does run its
// pause and rebuild, and only the open and terminate are left out.
TEST_F(WindowTest, KillWithNoLineSelectedTouchesNoProcessAndShowsLineZero) {
  start();
  selectLineAsUser(3);
  Form1->ListBox1->SetItemIndex(-1);
  vcl::TCursor cursorDuringPause = vcl::crDefault;
  fake.onSleep = [&](DWORD) { cursorDuringPause = vcl::Screen->Cursor(); };
  Form1->KillActionExecute(Form1->KillBtn);
  EXPECT_TRUE(fake.callsOf(Op::Open).empty());
  EXPECT_TRUE(fake.callsOf(Op::Terminate).empty());
  EXPECT_EQ(cursorDuringPause, vcl::crHourGlass);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 0);
  EXPECT_EQ(shownPid(), "1");
}

// One way for a kill to fail, with the traces it must leave. A refused open gives no handle, so
// nothing to close; a refused terminate comes after a successful open, so its one handle must
// still be closed.
struct Refusal {
  const char* name;
  std::function<void(FakeBackend&)> arrange;
  std::size_t terminatesReachingTheSystem, closes;
  int selectedAfter;  // the same line, or none where a newcomer now holds the PID
};
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}
class KillThatTheSystemRefuses : public WindowCases<Refusal> {};

TEST_P(KillThatTheSystemRefuses, ShowsNoMessageAndKeepsTheProcessListed) {
  const Refusal& c = GetParam();
  start();
  selectLineAsUser(2);
  // Comes after start and the selection, so the list was built from the table as it stood before
  // the change. The case of the reused PID depends on this order.
  c.arrange(fake);
  Form1->KillActionExecute(Form1->KillBtn);
  EXPECT_EQ(fake.callsOf(Op::Terminate).size(), c.terminatesReachingTheSystem);
  EXPECT_EQ(fake.actingCallsOf(Op::Close).size(), c.closes);
  EXPECT_EQ(fake.openHandles(), 0);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Form1->ListBox1->Items()->Count(), 5);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), c.selectedAfter);
  EXPECT_EQ(shownPid(), c.selectedAfter == -1 ? "" : "30");
  EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);
}

// Entry 2 of the table is PID 30, the selected process. Moving its start time by one keeps the PID
// but makes it a different process, which must be neither terminated nor selected afterwards.
INSTANTIATE_TEST_SUITE_P(
    Refusals, KillThatTheSystemRefuses,
    ::testing::Values(Refusal{"open refused", [](FakeBackend& f) { f.refuseOpen = {30}; }, 0, 0, 2},
                      Refusal{"terminate refused", [](FakeBackend& f) { f.refuseTerminate = {30}; }, 1, 1, 2},
                      Refusal{"PID now another process's", [](FakeBackend& f) { f.table[2].startTime += 1; },
                              0, 0, -1}),
    RowName());

TEST_F(WindowTest, KillOnALineWithoutAnObjectReportsTheErrorAndGoesOn) {
  start();
  Form1->ListBox1->Items()->AddObject("orphan", nullptr);
  Form1->ListBox1->SetItemIndex(5);
  // Plants a stale error, code 5, so that a message reporting an earlier failure would differ from
  // the expected code 6.
  SetLastError(ERROR_ACCESS_DENIED);
  vcl::TCursor cursorAtMessage = vcl::crDefault;
  // Besides noting the cursor, this answerer has to fill messages itself, because the checks below
  // read it.
  vcl::setMessageAnswerer([&](const vcl::MessageRecord& r) {
    messages.push_back(r);
    cursorAtMessage = r.cursorWhileUp;
  });
  Form1->KillActionExecute(Form1->KillBtn);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text,
            "An error has occurred while trying to kill the selected application.\rError code :6")
      << "the error of this attempt (an invalid handle), not of an earlier call";
  EXPECT_EQ(cursorAtMessage, vcl::crHourGlass) << "the box itself shows the arrow over the hourglass";
  EXPECT_TRUE(fake.callsOf(Op::Terminate).empty());
  EXPECT_EQ(fake.callsOf(Op::Sleep).size(), 1u);
  EXPECT_EQ(Form1->ListBox1->Items()->Count(), 5);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1);
  EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);
}

TEST_F(WindowTest, TwoKillsInARowTerminateTwoProcesses) {
  start();
  selectLineAsUser(1);
  Form1->KillActionExecute(Form1->KillBtn);
  Form1->KillActionExecute(Form1->KillBtn);
  auto terms = fake.callsOf(Op::Terminate);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].pid, 20);
  EXPECT_EQ(terms[1].pid, 30);
  EXPECT_EQ(lines(), (std::vector<std::string>{"init", "gamma", "delta"}));
}

struct PriorityCase {
  const char* name;
  int line;
  DWORD priorityClass;
};
void PrintTo(const PriorityCase& c, std::ostream* os) {
  *os << c.name;
}
class EachPriorityLine : public WindowCases<PriorityCase> {};

TEST_P(EachPriorityLine, GivesItsClassAndTheComboEndsOnTheReportedOne) {
  auto [name, line, cls] = GetParam();
  start();
  selectLineAsUser(3);
  // The handler is called by hand after the index is set. The single SetPriority call expected
  // below also shows that setting the index in code gives no command of its own.
  Form1->ThePrio->SetItemIndex(line);
  Form1->ThePrioChange(Form1->ThePrio);
  auto sets = fake.callsOf(Op::SetPriority);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].pid, 40);
  EXPECT_EQ(sets[0].priorityClass, cls);
  EXPECT_EQ(fake.callsOf(Op::Open)[0].access, PROCESS_SET_INFORMATION);
  EXPECT_EQ(fake.openHandles(), 0);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 3);
  EXPECT_EQ(shownPid(), "40");
  EXPECT_EQ(Form1->ThePrio->ItemIndex(), line);
  EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, EachPriorityLine,
                         ::testing::Values(PriorityCase{"Low", 0, IDLE_PRIORITY_CLASS},
                                           PriorityCase{"Normal", 1, NORMAL_PRIORITY_CLASS},
                                           PriorityCase{"High", 2, HIGH_PRIORITY_CLASS},
                                           PriorityCase{"RealTime", 3, REALTIME_PRIORITY_CLASS}),
                         RowName());

TEST_F(WindowTest, RefusedPriorityShowsTheMessageOnceAndTheComboReturns) {
  fake.table[3].entry.pcPriClassBase = 8;
  fake.refuseSetPriority = {40};
  start();
  selectLineAsUser(3);
  ASSERT_EQ(Form1->ThePrio->ItemIndex(), 1);
  Form1->ThePrio->SetItemIndex(2);
  Form1->ThePrioChange(Form1->ThePrio);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "An error occured while trying to change process priority");
  EXPECT_EQ(Form1->ThePrio->ItemIndex(), 1);
  EXPECT_EQ(fake.openHandles(), 0);
}

TEST_F(WindowTest, PriorityWithNoLineSelectedChangesNothingAndShowsLineZero) {
  start();
  selectLineAsUser(2);
  Form1->ListBox1->SetItemIndex(-1);
  Form1->ThePrio->SetItemIndex(3);
  Form1->ThePrioChange(Form1->ThePrio);
  EXPECT_TRUE(fake.callsOf(Op::Open).empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 0);
  EXPECT_EQ(shownPid(), "1");
}

TEST_F(WindowTest, ArrowKeysOnTheComboChangeThePriorityOncePerStep) {
  start();
  selectLineAsUser(2);
  Form1->ThePrio->SetFocus();
  ASSERT_EQ(Form1->ThePrio->ItemIndex(), 1);
  QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Down);
  QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Down);
  QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Up);
  QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Up);
  std::vector<DWORD> classes;
  for (const auto& c : fake.callsOf(Op::SetPriority)) classes.push_back(c.priorityClass);
  EXPECT_EQ(classes, (std::vector<DWORD>{HIGH_PRIORITY_CLASS, REALTIME_PRIORITY_CLASS, HIGH_PRIORITY_CLASS,
                                         NORMAL_PRIORITY_CLASS}));
  EXPECT_EQ(Form1->ThePrio->ItemIndex(), 1);
  EXPECT_EQ(shownPid(), "30");
}

TEST_F(WindowTest, CloseButtonMakesOneCloseRequestAndRunsNoClickHandler) {
  start();
  int closes = 0;
  // The form's own handler is kept and called from the counting one, so the close takes its full
  // course and the check that no procObject is left still means something.
  auto original = Form1->OnClose;
  Form1->OnClose = [&](vcl::TObject* s, vcl::TCloseAction& a) {
    ++closes;
    original(s, a);
  };
  QTest::mouseClick(vcl::widgetOf(Form1->CloseBtn), Qt::LeftButton);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(procObject::Instances(), 0);
  EXPECT_FALSE(vcl::widgetOf(Form1)->isVisible());
}

}  // namespace
}  // namespace programtest
