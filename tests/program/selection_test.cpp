// Every command reaches the process the panel shows, and the selection follows
// that process across a rebuild, on a table that changes between rebuilds as
// a busy machine's does.
#include "fixture.h"

namespace programtest {
namespace {

using Op = FakeBackend::Op;

// What happens to the table after the user chose beta (PID 30, line 2) and
// before the command.
enum class Churn {
  None,
  AboveEnds,
  BelowStarts,
  SelectedEnds,
  PidReusedOtherName,
  PidReusedOtherParent,
  PidReusedSameNameAndParent,
  Reparented,
  ReparentedAndAboveEnds
};

void apply(Churn churn, FakeBackend& fake) {
  auto at = [&](int pid) {
    return std::find_if(fake.table.begin(), fake.table.end(),
                        [pid](const auto& r) { return static_cast<int>(r.entry.th32ProcessID) == pid; });
  };
  auto newcomer = [](int pid, const char* name, int ppid) {
    auto r = FakeBackend::makeRecord(pid, name, ppid);
    r.startTime += 1;  // started later than the process the snapshot saw
    return r;
  };
  switch (churn) {
    case Churn::None: break;
    case Churn::AboveEnds: fake.table.erase(at(20)); break;
    case Churn::BelowStarts: fake.table.insert(at(40), newcomer(35, "newcomer", 1)); break;
    case Churn::SelectedEnds: fake.table.erase(at(30)); break;
    case Churn::PidReusedOtherName: *at(30) = newcomer(30, "intruder", 1); break;
    case Churn::PidReusedOtherParent: *at(30) = newcomer(30, "beta", 99); break;
    case Churn::PidReusedSameNameAndParent: *at(30) = newcomer(30, "beta", 1); break;
    // Its parent ended: the same process, adopted by another.
    case Churn::Reparented: at(30)->entry.th32ParentProcessID = 99; break;
    case Churn::ReparentedAndAboveEnds:
      at(30)->entry.th32ParentProcessID = 99;
      fake.table.erase(at(20));
      break;
  }
}

enum class Command { Refresh, TwoPrioritySteps, Kill, KillRefused, KillLeavesAZombie };

// What the panel shows: "name PID/parent PID".
std::string shown() {
  int line = Form1->ListBox1->ItemIndex();
  std::string name = line < 0 ? "(none)" : Form1->ListBox1->Items()->Strings(line);
  return name + " " + Form1->TheProcID->Caption() + "/" + Form1->Theparent->Caption();
}

struct Expected {
  std::vector<int> reached;  // PIDs that a terminate or a class change was sent to
  std::string shownAfter;
  std::size_t messages = 0;
};

// One case: a command, the change the table went through before it, and what
// must follow.
struct Row {
  Command command;
  Churn churn;
  Expected expected;
};

// Where a newcomer holds the chosen PID at the chosen position, no line is
// selected: the panel shows no process and no command reaches the newcomer.
// One line per change, with what follows each kind of command; commands that
// must behave alike share a column.
std::vector<Row> rows() {
  struct ByCommand {
    Churn churn;
    Expected refresh, twoPrioritySteps, kill, killThatEndsNothing;
  };
  const ByCommand table[] = {
      // clang-format off
      {Churn::None,                       {{}, "beta 30/1"},  {{30, 30}, "beta 30/1"},  {{30}, "gamma 40/1"},    {{30}, "beta 30/1"}},
      {Churn::AboveEnds,                  {{}, "beta 30/1"},  {{30, 30}, "beta 30/1"},  {{30}, "delta 50/1"},    {{30}, "beta 30/1"}},
      {Churn::BelowStarts,                {{}, "beta 30/1"},  {{30, 30}, "beta 30/1"},  {{30}, "newcomer 35/1"}, {{30}, "beta 30/1"}},
      {Churn::SelectedEnds,               {{}, "gamma 40/1"}, {{40}, "gamma 40/1", 1},  {{}, "gamma 40/1"},      {{}, "gamma 40/1"}},
      {Churn::PidReusedOtherName,         {{}, "(none) /"},   {{}, "init 1/1", 1},      {{}, "(none) /"},        {{}, "(none) /"}},
      {Churn::PidReusedOtherParent,       {{}, "(none) /"},   {{}, "init 1/1", 1},      {{}, "(none) /"},        {{}, "(none) /"}},
      {Churn::PidReusedSameNameAndParent, {{}, "(none) /"},   {{}, "init 1/1", 1},      {{}, "(none) /"},        {{}, "(none) /"}},
      {Churn::Reparented,                 {{}, "beta 30/99"}, {{30, 30}, "beta 30/99"}, {{30}, "gamma 40/1"},    {{30}, "beta 30/99"}},
      {Churn::ReparentedAndAboveEnds,     {{}, "beta 30/99"}, {{30, 30}, "beta 30/99"}, {{30}, "delta 50/1"},    {{30}, "beta 30/99"}},
      // clang-format on
  };
  std::vector<Row> out;
  for (const ByCommand& r : table) {
    out.push_back({Command::Refresh, r.churn, r.refresh});
    out.push_back({Command::TwoPrioritySteps, r.churn, r.twoPrioritySteps});
    out.push_back({Command::Kill, r.churn, r.kill});
    out.push_back({Command::KillRefused, r.churn, r.killThatEndsNothing});
    out.push_back({Command::KillLeavesAZombie, r.churn, r.killThatEndsNothing});
  }
  return out;
}

const char* nameOf(Command c) {
  switch (c) {
    case Command::Refresh: return "Refresh";
    case Command::TwoPrioritySteps: return "TwoPrioritySteps";
    case Command::Kill: return "Kill";
    case Command::KillRefused: return "KillRefused";
    case Command::KillLeavesAZombie: return "KillLeavesAZombie";
  }
  return "";
}

const char* nameOf(Churn churn) {
  switch (churn) {
    case Churn::None: return "TableStandsStill";
    case Churn::AboveEnds: return "AProcessAboveEnds";
    case Churn::BelowStarts: return "AProcessBelowStarts";
    case Churn::SelectedEnds: return "TheSelectedOneEnds";
    case Churn::PidReusedOtherName: return "ItsPidReusedByAnotherName";
    case Churn::PidReusedOtherParent: return "ItsPidReusedUnderAnotherParent";
    case Churn::PidReusedSameNameAndParent: return "ItsPidReusedUnderTheSameNameAndParent";
    case Churn::Reparented: return "ItsParentEnded";
    case Churn::ReparentedAndAboveEnds: return "ItsParentEndedAndAProcessAboveEnds";
  }
  return "";
}

void PrintTo(const Row& row, std::ostream* os) {
  *os << nameOf(row.command) << " after " << nameOf(row.churn);
}

class SelectionFollowsTheProcess : public WindowTest, public ::testing::WithParamInterface<Row> {
 public:
  // Records the PID the panel shows as the user acts, then acts.
  void act(const std::function<void()>& userAction) {
    shownWhenActing.push_back(Form1->TheProcID->Caption());
    userAction();
  }

  std::vector<std::string> shownWhenActing;
};

TEST_P(SelectionFollowsTheProcess, CommandsReachOnlyTheShownProcess) {
  const auto& [command, churn, want] = GetParam();
  if (command == Command::KillRefused) fake.refuseTerminate = {30};
  if (command == Command::KillLeavesAZombie) fake.applyEffects = false;
  start();
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCentre(2));
  ASSERT_EQ(shown(), "beta 30/1");
  apply(churn, fake);

  switch (command) {
    case Command::Refresh:
      act([] { QTest::mouseClick(vcl::widgetOf(Form1->RefreshBtn), Qt::LeftButton); });
      break;
    case Command::TwoPrioritySteps:
      Form1->ThePrio->SetFocus();
      for (int step = 0; step < 2; ++step)
        act([] { QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Down); });
      break;
    case Command::Kill:
    case Command::KillRefused:
    case Command::KillLeavesAZombie:
      act([] { QTest::mouseClick(vcl::widgetOf(Form1->KillBtn), Qt::LeftButton); });
      break;
  }

  std::vector<int> reached;
  for (const auto& call : fake.calls)
    if (call.op == Op::Terminate || call.op == Op::SetPriority) reached.push_back(call.pid);
  EXPECT_EQ(reached, want.reached);
  // Every open that could act went to the process the panel showed; the
  // rebuild's own opens only read.
  auto opens = fake.actingCallsOf(Op::Open);
  ASSERT_LE(opens.size(), shownWhenActing.size());
  for (std::size_t i = 0; i < opens.size(); ++i)
    EXPECT_EQ(std::to_string(opens[i].pid), shownWhenActing[i])
        << "action " << i << " opened another process";
  EXPECT_EQ(shown(), want.shownAfter);
  EXPECT_EQ(messages.size(), want.messages);
  EXPECT_EQ(fake.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryCommandOnABusyTable, SelectionFollowsTheProcess, ::testing::ValuesIn(rows()),
                         [](const auto& info) {
                           return std::string(nameOf(info.param.command)) + "_" + nameOf(info.param.churn);
                         });

// A supervisor restarts the killed worker under the same PID, parent and
// name while Kill pauses: the rebuild does not take the newcomer for the
// worker, and a second Kill does not end it.
TEST_F(WindowTest, AWorkerRestartedUnderItsPidIsNotTakenForTheOneKilled) {
  start();
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCentre(2));
  ASSERT_EQ(shownPid(), "30");
  fake.onSleep = [this](DWORD) {
    if (std::none_of(fake.table.begin(), fake.table.end(),
                     [](const auto& r) { return r.entry.th32ProcessID == 30; })) {
      auto restarted = FakeBackend::makeRecord(30, "beta", 1);
      restarted.startTime += 1;
      fake.table.insert(fake.table.begin() + 2, restarted);
    }
  };
  Form1->KillActionExecute(Form1->KillBtn);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1) << "the newcomer was selected as if it were the worker";
  Form1->KillActionExecute(Form1->KillBtn);
  std::vector<int> ended;
  for (const auto& call : fake.callsOf(Op::Terminate)) ended.push_back(call.pid);
  EXPECT_EQ(ended, std::vector<int>{30}) << "the restarted worker was ended too";
  EXPECT_EQ(lines()[2], "beta");
  EXPECT_EQ(fake.openHandles(), 0);
}

// Where the system cannot tell one process from another (every open refused
// as not supported, as under a /proc of another PID namespace), the position
// decides as it always did, and no line is dropped for sharing the PID.
TEST_F(WindowTest, WhereTheSystemCannotTellThePositionDecides) {
  fake.refuseEveryOpen = true;
  start();
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCentre(2));
  ASSERT_EQ(shownPid(), "30");
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 2) << "the same process at the same place lost the selection";
  EXPECT_EQ(shownPid(), "30");
  fake.table.erase(fake.table.begin() + 1);
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 2);
  EXPECT_EQ(shownPid(), "40");
}

TEST_F(WindowTest, ALineThatMovedIsScrolledIntoView) {
  fake.table.clear();
  for (int pid = 100; pid < 400; ++pid) fake.table.push_back(record(pid, "p" + std::to_string(pid)));
  start();
  auto* view = static_cast<QListView*>(listView());
  Form1->ListBox1->SetItemIndex(250);
  Form1->ListBox1Click(Form1->ListBox1);
  ASSERT_EQ(shownPid(), "350");
  // Many processes above it end: the chosen one moves up by 200 lines.
  fake.table.erase(fake.table.begin(), fake.table.begin() + 200);
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 50);
  EXPECT_EQ(shownPid(), "350");
  QRect line = view->visualRect(view->model()->index(50, 0));
  EXPECT_TRUE(view->viewport()->rect().contains(line)) << "the selected line is off screen";
}

}  // namespace
}  // namespace programtest
