// A class and the autogroup of its process: autogroup scheduling weighs each
// session as one group, so a class meant to weigh against the whole machine
// moves the group's nice too, where the group is the process's alone.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/linux/testhooks.h"
#include "platform/processapi.h"
#include "support/children.h"
#include "support/root.h"

namespace {

// A child of this test in a session of its own, so an autogroup of its own;
// killed and reaped when the object goes.
struct SessionChild {
  pid_t pid = -1;
  SessionChild() {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setsid();
      (void)!write(ready[1], "r", 1);
      for (;;) pause();
    }
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    close(ready[1]);
  }
  ~SessionChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

std::string autogroupOf(pid_t pid) {
  std::string line;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/autogroup"), line);
  return line;
}

std::string groupId(const std::string& line) {
  return line.substr(0, line.find(' '));
}

void skipWithoutAutogroups() {
  std::string on;
  std::getline(std::ifstream("/proc/sys/kernel/sched_autogroup_enabled"), on);
  if (on != "1") GTEST_SKIP() << "this kernel has autogroup scheduling off or absent";
}

// ERROR_SUCCESS when the class was set, else the error of the call that failed.
DWORD setClass(pid_t pid, DWORD cls) {
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
  HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError();
  DWORD error = SetPriorityClass(h, cls) ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  return error;
}

TEST(Autogroup, AProcessAloneInItsGroupTakesTheGroupWithItsClass) {
  REQUIRE_ROOT();  // High is a raise
  skipWithoutAutogroups();
  SessionChild child;
  ASSERT_GT(child.pid, 0);
  const std::string group = groupId(autogroupOf(child.pid));
  ASSERT_NE(group, groupId(autogroupOf(getpid()))) << "a new session has a group of its own";
  struct Row {
    DWORD cls;
    const char* groupNice;
  } rows[] = {{IDLE_PRIORITY_CLASS, "19"},
              {HIGH_PRIORITY_CLASS, "-10"},
              {REALTIME_PRIORITY_CLASS, "0"},
              {NORMAL_PRIORITY_CLASS, "0"}};
  for (const Row& row : rows) {
    ASSERT_EQ(setClass(child.pid, row.cls), static_cast<DWORD>(ERROR_SUCCESS)) << row.cls;
    EXPECT_EQ(autogroupOf(child.pid), group + " nice " + row.groupNice) << "class " << row.cls;
  }
}

TEST(Autogroup, AGroupSharedWithAnotherProcessIsLeftAsItIs) {
  REQUIRE_ROOT();
  skipWithoutAutogroups();
  // The test's own session holds this test and the child alike.
  testsupport::Child child = testsupport::Child::start();
  const std::string before = autogroupOf(child.pid());
  ASSERT_EQ(groupId(before), groupId(autogroupOf(getpid())));
  for (DWORD cls : {IDLE_PRIORITY_CLASS, HIGH_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS}) {
    ASSERT_EQ(setClass(child.pid(), cls), static_cast<DWORD>(ERROR_SUCCESS)) << cls;
    EXPECT_EQ(autogroupOf(child.pid()), before) << "class " << cls << " moved a group others share";
  }
}

TEST(Autogroup, AClassTheThreadsRefuseLeavesTheGroupAsItWas) {
  REQUIRE_ROOT();
  skipWithoutAutogroups();
  SessionChild child;
  ASSERT_GT(child.pid, 0);
  std::ofstream("/proc/" + std::to_string(child.pid) + "/autogroup") << "5" << std::endl;
  const std::string before = autogroupOf(child.pid);
  ASSERT_EQ(before.substr(before.find(' ')), " nice 5");
  // Its thread refuses Real-time: a cpu cgroup with no real-time budget.
  const std::string cgroup = "/sys/fs/cgroup/cpu/lp-no-rt-group-" + std::to_string(getpid());
  if (mkdir(cgroup.c_str(), 0755) != 0) GTEST_SKIP() << "no cgroup v1 cpu controller to make a group in";
  struct Removed {
    std::string path;
    pid_t pid;
    ~Removed() {
      std::ofstream("/sys/fs/cgroup/cpu/tasks") << pid << std::endl;
      rmdir(path.c_str());
    }
  } removed{cgroup, child.pid};
  std::string budget;
  std::getline(std::ifstream(cgroup + "/cpu.rt_runtime_us"), budget);
  if (budget != "0") GTEST_SKIP() << "this kernel has no real-time group scheduling (cpu.rt_runtime_us)";
  std::ofstream(cgroup + "/tasks") << child.pid << std::endl;
  // In a cpu cgroup the autogroup does not weigh; its nice is still the one
  // the class would have moved.
  EXPECT_NE(setClass(child.pid, REALTIME_PRIORITY_CLASS), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(autogroupOf(child.pid), before);
}

// A group partly outside the caller's PID namespace: the init of a new
// namespace keeps the group of the session it was started from, whose leader
// (this test's child) stays outside. Seen from inside, the init is alone in
// it; the group is still left as it is, since the members that share it
// cannot be seen from there.
TEST(Autogroup, AGroupPartlyOutsideThisPidNamespaceIsLeftAsItIs) {
  REQUIRE_ROOT();
  skipWithoutAutogroups();
  std::string said = testsupport::checkForked([]() -> std::string {
    // This process leads a session, so a group, of its own; its next child
    // is the init of a new PID namespace, in that group.
    if (setsid() < 0) return "no session of its own";
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return "no namespaces to be had";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mounts not made private";
    int answer[2];
    if (pipe(answer) != 0) return "no pipe";
    pid_t init = fork();
    if (init == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      auto say = [&](const std::string& what) {
        (void)!write(answer[1], what.data(), what.size());
        _exit(0);
      };
      if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        say("no /proc of its own");
      pid_t caller = fork();
      if (caller == 0) {
        // The caller: a session of its own inside the namespace, acting on
        // the namespace's init through the namespace's /proc.
        setsid();
        platform::testhooks::forgetProcDirectory();
        std::string before = autogroupOf(1);
        DWORD e = setClass(1, IDLE_PRIORITY_CLASS);
        if (e != ERROR_SUCCESS) say("SetPriorityClass failed: " + std::to_string(e));
        if (autogroupOf(1) != before)
          say("the group moved: \"" + before + "\" is now \"" + autogroupOf(1) + "\"");
        for (const auto& t : testsupport::threadsOf(1))
          if (t.nice != 19) say("a thread of the init is not at nice 19");
        say("");
      }
      waitpid(caller, nullptr, 0);
      _exit(0);
    }
    close(answer[1]);
    std::string heard;
    char buf[256];
    ssize_t n;
    while ((n = read(answer[0], buf, sizeof buf)) > 0) heard.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(init, &status, 0);
    return heard;
  });
  EXPECT_EQ(said, "");
}

}  // namespace
