// The priority and kill commands over the fake process calls.
#include <QComboBox>
#include <QMenu>

#include "fixture.h"

namespace programtest {
namespace {

using Op = FakeBackend::Op;

// Selects a line as the user does, so that the panel shows it.
void select(int index) {
  Form1->ListBox1->SetItemIndex(index);
  Form1->ListBox1Click(Form1->ListBox1);
}

TEST_F(WindowTest, KillByEveryWayTerminatesTheSelectedProcessAndShowsTheSamePosition) {
  const std::pair<const char*, std::function<void(WindowTest&)>> ways[] = {
      {"button", [](WindowTest&) { QTest::mouseClick(vcl::widgetOf(Form1->KillBtn), Qt::LeftButton); }},
      {"pop-up item", [](WindowTest&) { vcl::actionOf(Form1->mnuKill)->trigger(); }},
      {"Alt+K", [](WindowTest& t) { QTest::keyClick(t.listView(), Qt::Key_K, Qt::AltModifier); }},
      {"K on a focused button",
       [](WindowTest&) {
         Form1->RefreshBtn->SetFocus();
         QTest::keyClick(vcl::widgetOf(Form1->RefreshBtn), Qt::Key_K);
       }},
  };
  for (auto& [what, act] : ways) {
    SetUp();
    start();
    select(2);
    vcl::TCursor cursorDuringPause = vcl::crDefault;
    fake.onSleep = [&](DWORD) { cursorDuringPause = vcl::Screen->Cursor(); };
    act(*this);
    auto opens = fake.callsOf(Op::Open);
    ASSERT_EQ(opens.size(), 1u) << what;
    EXPECT_EQ(opens[0].pid, 30) << what;
    EXPECT_EQ(opens[0].value, PROCESS_TERMINATE) << what;
    auto terms = fake.callsOf(Op::Terminate);
    ASSERT_EQ(terms.size(), 1u) << what;
    EXPECT_EQ(terms[0].pid, 30) << what;
    EXPECT_EQ(terms[0].value, 0u) << "exit code " << what;
    EXPECT_EQ(fake.callsOf(Op::Close).size(), 1u) << what;
    ASSERT_EQ(fake.callsOf(Op::Sleep).size(), 1u) << what;
    EXPECT_EQ(fake.callsOf(Op::Sleep)[0].value, 200u) << what;
    EXPECT_EQ(cursorDuringPause, vcl::crHourGlass) << what;
    EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault) << what;
    EXPECT_EQ(lines(), (std::vector<std::string>{"init", "alpha", "gamma", "delta"})) << what;
    EXPECT_EQ(Form1->ListBox1->ItemIndex(), 2) << what;
    EXPECT_EQ(shownPid(), "40") << "the process listed after the killed one, " << what;
    EXPECT_TRUE(messages.empty()) << what;
    TearDown();
  }
}

TEST_F(WindowTest, KillTheLastLineThenKillAgain) {
  start();
  select(4);
  Form1->KillActionExecute(Form1->KillBtn);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1);
  EXPECT_EQ(shownPid(), "50") << "the panel keeps the killed process";
  EXPECT_TRUE(ProcInfoValid);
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
  fake.table = {record(7, "late")};
  Form1->ListBox1->Items()->AddObject("late", nullptr);
  Form1->ListBox1->SetItemIndex(0);
  int cursorChanges = 0;
  fake.onSleep = [&](DWORD) { ++cursorChanges; };
  Form1->KillActionExecute(Form1->KillBtn);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);
  EXPECT_EQ(Form1->ListBox1->Items()->Count(), 1) << "no rebuild";
  EXPECT_TRUE(messages.empty());
  Form1->ListBox1->Clear();
}

TEST_F(WindowTest, KillWithNoLineSelectedTouchesNoProcessAndShowsLineZero) {
  start();
  select(3);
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

TEST_F(WindowTest, KillThatTheSystemRefusesShowsNoMessageAndKeepsTheProcessListed) {
  struct Case {
    const char* what;
    std::function<void(FakeBackend&)> arrange;
    std::size_t terminatesReachingTheSystem, closes;
  } cases[] = {
      {"open refused", [](FakeBackend& f) { f.refuseOpen = {30}; }, 0, 0},
      {"terminate refused", [](FakeBackend& f) { f.refuseTerminate = {30}; }, 1, 1},
      {"PID now another process's", [](FakeBackend& f) { f.table[2].startTime += 1; }, 0, 0},
  };
  for (auto& c : cases) {
    SetUp();
    start();
    select(2);
    c.arrange(fake);
    Form1->KillActionExecute(Form1->KillBtn);
    EXPECT_EQ(fake.callsOf(Op::Terminate).size(), c.terminatesReachingTheSystem) << c.what;
    EXPECT_EQ(fake.callsOf(Op::Close).size(), c.closes) << c.what;
    EXPECT_EQ(fake.openHandles(), 0) << c.what;
    EXPECT_TRUE(messages.empty()) << c.what;
    EXPECT_EQ(Form1->ListBox1->Items()->Count(), 5) << c.what;
    EXPECT_EQ(Form1->ListBox1->ItemIndex(), 2) << c.what;
    EXPECT_EQ(shownPid(), "30") << c.what;
    EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault) << c.what;
    TearDown();
  }
}

TEST_F(WindowTest, KillOnALineWithoutAnObjectReportsTheErrorAndGoesOn) {
  start();
  Form1->ListBox1->Items()->AddObject("orphan", nullptr);
  Form1->ListBox1->SetItemIndex(5);
  SetLastError(ERROR_ACCESS_DENIED);
  vcl::TCursor cursorAtMessage = vcl::crDefault;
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
  select(1);
  Form1->KillActionExecute(Form1->KillBtn);
  Form1->KillActionExecute(Form1->KillBtn);
  auto terms = fake.callsOf(Op::Terminate);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].pid, 20);
  EXPECT_EQ(terms[1].pid, 30);
  EXPECT_EQ(lines(), (std::vector<std::string>{"init", "gamma", "delta"}));
}

TEST_F(WindowTest, EachPriorityLineGivesItsClassAndTheComboEndsOnTheReportedOne) {
  const std::pair<int, DWORD> cases[] = {{0, IDLE_PRIORITY_CLASS},
                                         {1, NORMAL_PRIORITY_CLASS},
                                         {2, HIGH_PRIORITY_CLASS},
                                         {3, REALTIME_PRIORITY_CLASS}};
  for (auto [line, cls] : cases) {
    SetUp();
    start();
    select(3);
    Form1->ThePrio->SetItemIndex(line);
    Form1->ThePrioChange(Form1->ThePrio);
    auto sets = fake.callsOf(Op::SetPriority);
    ASSERT_EQ(sets.size(), 1u) << line;
    EXPECT_EQ(sets[0].pid, 40);
    EXPECT_EQ(sets[0].value, cls);
    EXPECT_EQ(fake.callsOf(Op::Open)[0].value, PROCESS_SET_INFORMATION);
    EXPECT_EQ(fake.openHandles(), 0);
    EXPECT_EQ(Form1->ListBox1->ItemIndex(), 3);
    EXPECT_EQ(shownPid(), "40");
    EXPECT_EQ(Form1->ThePrio->ItemIndex(), line);
    EXPECT_TRUE(messages.empty());
    TearDown();
  }
}

TEST_F(WindowTest, RefusedPriorityShowsTheMessageOnceAndTheComboReturns) {
  fake.table[3].entry.pcPriClassBase = 8;
  fake.refuseSetPriority = {40};
  start();
  select(3);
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
  select(2);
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
  select(2);
  Form1->ThePrio->SetFocus();
  ASSERT_EQ(Form1->ThePrio->ItemIndex(), 1);
  QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Down);
  QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Down);
  QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Up);
  QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Up);
  std::vector<DWORD> classes;
  for (const auto& c : fake.callsOf(Op::SetPriority)) classes.push_back(c.value);
  EXPECT_EQ(classes, (std::vector<DWORD>{HIGH_PRIORITY_CLASS, REALTIME_PRIORITY_CLASS, HIGH_PRIORITY_CLASS,
                                         NORMAL_PRIORITY_CLASS}));
  EXPECT_EQ(Form1->ThePrio->ItemIndex(), 1);
  EXPECT_EQ(shownPid(), "30");
}

TEST_F(WindowTest, CloseButtonMakesOneCloseRequestAndRunsNoClickHandler) {
  start();
  int closes = 0;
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
