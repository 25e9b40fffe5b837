// The commands on real child processes that the test starts and ends itself.
// Each test first checks that the selected line shows its own child's PID.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "fixture.h"
#include "support/children.h"
#include "support/normal_priority.h"
#include "support/root.h"
#include "support/window_lines.h"

namespace programtest {
namespace {

using testsupport::Child;

// Which input reaches Kill is shown over the fake table (commands_test.cpp);
// here the button proves the wiring to a real process.
TEST_F(RealWindowTest, KillEndsTheSelectedChildBySigkill) {
  start();
  Child child = Child::start(2);
  ASSERT_TRUE(selectPid(child.pid()));
  QTest::mouseClick(vcl::widgetOf(Form1->KillBtn), Qt::LeftButton);
  // Until its parent (this test) reaps it, the system still lists it, and the
  // selection stays on it: the same process.
  EXPECT_EQ(Form1->TheProcID->Caption(), std::to_string(child.pid()));
  int zombieLine = Form1->ListBox1->ItemIndex();
  int status = child.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_FALSE(listed(child.pid()));
  // Gone now: the line at its old position takes its place.
  if (zombieLine < Form1->ListBox1->Items()->Count()) {
    EXPECT_EQ(Form1->ListBox1->ItemIndex(), zombieLine);
  }
  EXPECT_TRUE(messages.empty());
}

// A sleeper started by an intermediate process of the test's, which then
// ends: the sleeper is re-parented to this test, its subreaper.
class Orphan {
 public:
  Orphan() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string sleeper = testsupport::sleeperPath();
    parent_ = fork();
    if (parent_ == 0) {
      pid_t c = fork();
      if (c == 0) {
        execl(sleeper.c_str(), sleeper.c_str(), "1", static_cast<char*>(nullptr));
        _exit(127);
      }
      (void)!write(fds[1], &c, sizeof c);
      for (;;) pause();
    }
    close(fds[1]);
    if (read(fds[0], &pid_, sizeof pid_) != sizeof pid_) throw std::runtime_error("no grandchild");
    close(fds[0]);
    // Its parent is alive and does not reap it: the PID is the sleeper's.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    std::error_code ec;
    testsupport::waitFor([&] {
      return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) ==
             std::filesystem::canonical(sleeper);
    });
  }
  ~Orphan() {
    syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    if (parent_ > 0) endParent();
    waitpid(pid_, nullptr, 0);
    close(pidfd_);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  void endParent() {
    kill(parent_, SIGKILL);
    waitpid(parent_, nullptr, 0);
    parent_ = -1;
  }
  pid_t pid() const { return pid_; }
  pid_t parent() const { return parent_; }

 private:
  pid_t parent_ = -1, pid_ = -1;
  int pidfd_ = -1;
};

pid_t parentOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  return close == std::string::npos ? -1 : std::atoi(text.c_str() + close + 4);  // after ") S "
}

// Its parent ends and a process listed above it ends too: the lines move and
// its parent PID changes, and the selection stays on the same process.
TEST_F(RealWindowTest, TheSelectionFollowsAProcessWhoseParentEnded) {
  Child above = Child::start(1);
  Orphan orphan;
  start();
  ASSERT_TRUE(selectPid(orphan.pid()));
  ASSERT_EQ(Form1->Theparent->Caption(), std::to_string(orphan.parent()));
  ASSERT_LT(lineOfPid(above.pid()), lineOfPid(orphan.pid())) << "the process above it is listed above it";
  orphan.endParent();
  ASSERT_TRUE(testsupport::waitFor([&] { return parentOf(orphan.pid()) == getpid(); })) << "not re-parented";
  kill(above.pid(), SIGKILL);
  ASSERT_NE(above.wait(), -1);

  QTest::mouseClick(vcl::widgetOf(Form1->RefreshBtn), Qt::LeftButton);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), lineOfPid(orphan.pid()));
  EXPECT_EQ(Form1->TheProcID->Caption(), std::to_string(orphan.pid()));
  EXPECT_EQ(Form1->Theparent->Caption(), std::to_string(getpid())) << "the panel shows its new parent";
  EXPECT_TRUE(messages.empty());
}

// Runs the window as the unprivileged user nobody (see as_nobody.cpp).
int runWindowAsNobody(const std::string& args) {
  std::string cmd =
      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket "  // no consent to ask
      "setpriv --reuid=65534 --regid=65534 --clear-groups " +
      std::string(AS_NOBODY) + " " + args;
  return testsupport::runForked([&] {
    testsupport::takeNormalPriority();  // while still root: nobody could not come back from the runner's nice
                                        // value
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  });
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

// Each line's class is shown over the fake table (commands_test.cpp), and what
// a class does to every thread by the process services on both kernel paths
// (process_calls_test.cpp); here one line proves the wiring to a real process.
TEST_F(RealWindowTest, ALowerClassReachesEveryThreadOfTheChildAndTheComboFollows) {
  Child child = Child::start(4);
  for (const auto& t : testsupport::threadsOf(child.pid()))
    if (t.nice != 0)
      GTEST_SKIP() << "the child keeps nice " << t.nice
                   << ", not 0: this test runs under nice and may not lower it";
  start();
  ASSERT_TRUE(selectPid(child.pid()));
  Form1->ThePrio->SetItemIndex(0);  // Low
  Form1->ThePrioChange(Form1->ThePrio);
  for (const auto& t : testsupport::threadsOf(child.pid())) {
    EXPECT_EQ(t.policy, SCHED_OTHER) << "thread " << t.tid;
    EXPECT_EQ(t.nice, 19) << "thread " << t.tid;
  }
  EXPECT_EQ(Form1->TheProcID->Caption(), std::to_string(child.pid()));
  EXPECT_EQ(Form1->ThePrio->ItemIndex(), 0);
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace programtest
