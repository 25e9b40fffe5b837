// The commands on real child processes that the test starts and ends itself.
// Each test first checks that the selected line shows its own child's PID.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "fixture.h"
#include "support/children.h"
#include "support/root.h"
#include "support/window_lines.h"

namespace programtest {
namespace {

using testsupport::Child;


TEST_F(RealWindowTest, KillEndsTheSelectedChildBySigkill) {
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"button", [] { QTest::mouseClick(vcl::widgetOf(Form1->KillBtn), Qt::LeftButton); }},
      {"pop-up item", [] { vcl::actionOf(Form1->mnuKill)->trigger(); }},
      {"Alt+K", [] { QTest::keyClick(vcl::widgetOf(Form1->ListBox1), Qt::Key_K, Qt::AltModifier); }},
      {"K on a focused button",
       [] {
         Form1->KillBtn->SetFocus();
         QTest::keyClick(vcl::widgetOf(Form1->KillBtn), Qt::Key_K);
       }},
  };
  start();
  for (auto& [what, act] : ways) {
    Child child = Child::start(2);
    ASSERT_TRUE(selectPid(child.pid())) << what;
    act();
    // Until its parent (this test) reaps it, the system still lists it, and the
    // selection stays on it: the same process.
    EXPECT_EQ(Form1->TheProcID->Caption(), std::to_string(child.pid())) << what;
    int zombieLine = Form1->ListBox1->ItemIndex();
    int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;
    Form1->RefreshActionExecute(Form1->RefreshBtn);
    EXPECT_FALSE(listed(child.pid())) << what;
    // Gone now: the line at its old position takes its place.
    if (zombieLine < Form1->ListBox1->Items()->Count()) {
      EXPECT_EQ(Form1->ListBox1->ItemIndex(), zombieLine) << what;
    }
    EXPECT_TRUE(messages.empty()) << what;
  }
}

// Runs the window as the unprivileged user nobody (see as_nobody.cpp).
int runWindowAsNobody(const std::string& args) {
  std::string cmd =
      "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(AS_NOBODY) + " " + args;
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RealWindowTest, KillOfAProcessTheUserMayNotEndShowsNothingAndKeepsIt) {
  REQUIRE_ROOT();
  Child child = Child::start(1);
  EXPECT_EQ(runWindowAsNobody("kill " + std::to_string(child.pid())), 0);
  EXPECT_EQ(kill(child.pid(), 0), 0);
}

TEST_F(RealWindowTest, ARefusedPriorityShowsTheMessageAndTheComboReturns) {
  REQUIRE_ROOT();
  EXPECT_EQ(runWindowAsNobody("priority " + testsupport::sleeperPath()), 0);
}

TEST_F(RealWindowTest, EachPriorityLineReachesEveryThreadAndTheComboFollows) {
  REQUIRE_ROOT();
  struct Case {
    int line;
    int policy, nice;
  } cases[] = {{2, SCHED_OTHER, -10}, {0, SCHED_OTHER, 19}, {3, SCHED_RR, 0}, {1, SCHED_OTHER, 0}};
  Child child = Child::start(4);
  start();
  for (const auto& c : cases) {
    ASSERT_TRUE(selectPid(child.pid()));
    Form1->ThePrio->SetItemIndex(c.line);
    Form1->ThePrioChange(Form1->ThePrio);
    for (const auto& t : testsupport::threadsOf(child.pid())) {
      EXPECT_EQ(t.policy, c.policy) << "line " << c.line;
      if (c.policy == SCHED_OTHER) {
        EXPECT_EQ(t.nice, c.nice) << "line " << c.line;
      }
    }
    EXPECT_EQ(Form1->TheProcID->Caption(), std::to_string(child.pid()));
    EXPECT_EQ(Form1->ThePrio->ItemIndex(), c.line);
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(RealWindowTest, ArrowStepsOnTheComboRenicesTheChildEachStep) {
  REQUIRE_ROOT();  // the steps raise the priority again
  Child child = Child::start(2);
  start();
  ASSERT_TRUE(selectPid(child.pid()));
  Form1->ThePrio->SetFocus();
  QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Up);  // Normal to Low
  for (const auto& t : testsupport::threadsOf(child.pid())) EXPECT_EQ(t.nice, 19);
  QTest::keyClick(vcl::widgetOf(Form1->ThePrio), Qt::Key_Down);  // back to Normal
  for (const auto& t : testsupport::threadsOf(child.pid())) EXPECT_EQ(t.nice, 0);
}

}  // namespace
}  // namespace programtest
