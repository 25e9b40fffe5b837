// Consent instead of refusal, against a real polkitd and the real helper on a
// private system bus (see private_system.sh): a caller without the right gets
// the act done when polkit says yes, and the refusal it always had otherwise;
// the helper acts on the process it was handed and on no other.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/testhooks.h"
#include "platform/processapi.h"
#include "platform/waiting.h"
#include "support/children.h"
#include "support/normal_priority.h"
#include "support/temp_folder.h"

namespace {

constexpr uid_t kOwner = 61010, kYes = 61011, kNo = 61012, kAsks = 61013, kSlow = 61014, kKeeps = 61015;

std::string workDir() {
  const char* dir = std::getenv("LP_CONSENT_DIR");
  return dir ? dir : "";
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string readAll(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The helper's log lines (the tests' build writes them to a file as well)
// about caller's acts on target: each decision is one.
std::vector<std::string> decisions(uid_t caller, pid_t target) {
  std::vector<std::string> found;
  std::istringstream log(readAll(workDir() + "/helper.log"));
  for (std::string line; std::getline(log, line);)
    if (line.find("caller uid " + std::to_string(caller) + " ") == 0 &&
        line.find("(PID " + std::to_string(target) + ")") != std::string::npos)
      found.push_back(line);
  return found;
}

// Runs fn in a child that is the given user and nothing more; fn's result is
// the exit code (255 on a crash).
int runAs(uid_t uid, const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(254);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// A sleeper of the given user, started by this test and ended by it.
class Target {
 public:
  // program: the sleeper under another name (a link to it), where given.
  // ownSession: in a session of its own, so alone in its autogroup.
  explicit Target(uid_t uid, int threads = 1, int nice = 0, const std::string& program = "",
                  bool ownSession = false) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(254);
      if (ownSession) setsid();
      std::string t = std::to_string(threads), fd = std::to_string(ready[1]);
      std::string sleeper = program.empty() ? testsupport::sleeperPath() : program;
      execl(sleeper.c_str(), sleeper.c_str(), t.c_str(), fd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char c;
    ready_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    // Set after its set-up, by root: the caller then finds it at this class.
    if (nice != 0)
      for (const auto& t : testsupport::threadsOf(pid_))
        setpriority(PRIO_PROCESS, static_cast<id_t>(t.tid), nice);
  }
  ~Target() { end(); }
  void end() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    reaped_ = true;
  }
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }
  // Whether it ended by SIGKILL, waiting for it as long as a loaded machine takes.
  bool killed() {
    if (reaped_) return false;
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      }
      usleep(10000);
    }
    return false;
  }
  bool running() const { return !reaped_ && kill(pid_, 0) == 0; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  bool reaped_ = false;
};

void snapshot() {
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
}

// Opens pid for right and acts; the result as a code: 0 done, otherwise the
// last error of the act, or 100 plus the last error of the open.
int act(pid_t pid, DWORD right, DWORD priorityClass = 0) {
  snapshot();
  HANDLE h = OpenProcess(right, FALSE, static_cast<DWORD>(pid));
  if (!h) return 100 + static_cast<int>(GetLastError());
  BOOL ok = right == PROCESS_TERMINATE ? TerminateProcess(h, 0) : SetPriorityClass(h, priorityClass);
  DWORD error = GetLastError();
  CloseHandle(h);
  return ok ? 0 : static_cast<int>(error);
}

bool allThreadsAt(pid_t pid, int nice) {
  auto threads = testsupport::threadsOf(pid);
  if (threads.empty()) return false;
  for (const auto& t : threads)
    if (t.nice != nice) return false;
  return true;
}

// LP_TEST_OLDER_KERNEL=1 (set by the ctest entry for it) takes the paths of
// kernels before Linux 6.9 here and in the helper, which the bus starts with
// its own environment.
class Consent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || workDir().empty())
      GTEST_SKIP() << "runs as root beside a private system bus (ctest: consent.*)";
    const char* older = std::getenv("LP_TEST_OLDER_KERNEL");
    platform::testhooks::olderKernel = older && std::string(older) == "1";
    // As root, while still allowed to: the users it forks could not raise
    // themselves back from a nice value the runner was started with.
    testsupport::takeNormalPriority();
  }
  void TearDown() override { platform::testhooks::olderKernel = false; }
};

struct Case {
  const char* name;
  uid_t caller;
  DWORD right;
  DWORD priorityClass;
  int expected;  // what act() gives
  bool acted;    // the target was ended, or has the class
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class AnotherUsersProcess : public Consent, public ::testing::WithParamInterface<Case> {};

TEST_P(AnotherUsersProcess, IsActedOnWithConsentAndRefusedWithout) {
  const Case& c = GetParam();
  Target target(kOwner, 4);
  ASSERT_TRUE(target.ready());
  int result = runAs(c.caller, [&] { return act(target.pid(), c.right, c.priorityClass); });
  EXPECT_EQ(result, c.expected);
  // One line in the log for the decision, naming the caller and the target.
  auto lines = decisions(c.caller, target.pid());
  ASSERT_EQ(lines.size(), 1u) << readAll(workDir() + "/helper.log");
  EXPECT_NE(lines[0].find(c.acted ? ": done" : ": refused"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" of lp-owner (uid 61010)"), std::string::npos) << lines[0];
  if (c.right == PROCESS_TERMINATE) {
    if (c.acted) {
      EXPECT_TRUE(target.killed());
    } else {
      EXPECT_TRUE(target.running());
    }
  } else {
    EXPECT_TRUE(target.running());
    EXPECT_EQ(allThreadsAt(target.pid(), -10), c.acted) << "every thread, or none";
    if (!c.acted) {
      EXPECT_TRUE(allThreadsAt(target.pid(), 0));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnotherUsersProcess,
    ::testing::Values(
        Case{"KillAuthorised", kYes, PROCESS_TERMINATE, 0, 0, true},
        Case{"KillDenied", kNo, PROCESS_TERMINATE, 0, static_cast<int>(ERROR_ACCESS_DENIED), false},
        Case{"KillWithNoAgentToAsk", kAsks, PROCESS_TERMINATE, 0, static_cast<int>(ERROR_ACCESS_DENIED),
             false},
        Case{"ClassAuthorisedOnEveryThread", kYes, PROCESS_SET_INFORMATION, HIGH_PRIORITY_CLASS, 0, true},
        Case{"ClassDenied", kNo, PROCESS_SET_INFORMATION, HIGH_PRIORITY_CLASS,
             static_cast<int>(ERROR_ACCESS_DENIED), false},
        Case{"ClassWithNoAgentToAsk", kAsks, PROCESS_SET_INFORMATION, HIGH_PRIORITY_CLASS,
             static_cast<int>(ERROR_ACCESS_DENIED), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Raising one's own process back from Low needs privilege on Linux.
TEST_F(Consent, OnesOwnProcessIsRaisedWithConsent) {
  for (uid_t caller : {kYes, kNo}) {
    SCOPED_TRACE(testing::Message() << "caller " << caller);
    [&] {
      Target own(caller, 3, 19);
      ASSERT_TRUE(own.ready());
      ASSERT_TRUE(allThreadsAt(own.pid(), 19));
      int result =
          runAs(caller, [&] { return act(own.pid(), PROCESS_SET_INFORMATION, NORMAL_PRIORITY_CLASS); });
      if (caller == kYes) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(allThreadsAt(own.pid(), 0));
      } else {
        EXPECT_EQ(result, static_cast<int>(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(allThreadsAt(own.pid(), 19));
      }
    }();
  }
}

// With no bus to ask, or a bus that never answers, a refusal is what it
// always was, at the open; and the wait on a silent bus is bounded, with the
// window painting meanwhile.
TEST_F(Consent, WithNoWayToAskTheOpenIsRefusedAsBefore) {
  Target target(kOwner);
  ASSERT_TRUE(target.ready());
  for (bool silentBus : {false, true}) {
    for (DWORD right : {PROCESS_TERMINATE, PROCESS_SET_INFORMATION}) {
      int result = runAs(kYes, [&] {
        std::string address = "unix:path=/nonexistent/bus";
        if (silentBus) {
          // Takes connections into its backlog and never says a word.
          std::string path = "/tmp/lp-silent-bus-" + std::to_string(getpid());
          int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un addr{};
          addr.sun_family = AF_UNIX;
          std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
          unlink(path.c_str());
          if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
              listen(listener, 8) != 0)
            return 250;
          address = "unix:path=" + path;
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        static int hookRuns = 0;
        platform::setWaitHook([](bool waiting) { hookRuns += waiting; });
        int code = act(target.pid(), right, HIGH_PRIORITY_CLASS);
        if (silentBus && hookRuns == 0) return 251;  // the window would have stood still
        return code;
      });
      EXPECT_EQ(result, 100 + static_cast<int>(ERROR_ACCESS_DENIED)) << (silentBus ? "silent bus" : "no bus");
    }
  }
  EXPECT_TRUE(target.running());
  EXPECT_TRUE(allThreadsAt(target.pid(), 0));
}

// While consent is pending the target ends and a newcomer takes its PID:
// the helper acts through the pidfd it was handed, so the newcomer is never
// reached, and the caller is told the process has ended. The window keeps
// painting meanwhile: the wait hook runs.
TEST_F(Consent, APidReusedWhileConsentIsPendingIsNeverReached) {
  for (DWORD right : {PROCESS_TERMINATE, PROCESS_SET_INFORMATION}) {
    SCOPED_TRACE(testing::Message() << "right " << right);
    [&] {
      auto target = std::make_unique<Target>(kOwner, 2);
      ASSERT_TRUE(target->ready());
      pid_t pid = target->pid();
      int pipeFds[2];
      ASSERT_EQ(pipe(pipeFds), 0);
      pid_t caller = fork();
      if (caller == 0) {
        close(pipeFds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kSlow) != 0 || setuid(kSlow) != 0) _exit(254);
        static int hookRuns = 0;
        platform::setWaitHook([](bool waiting) { hookRuns += waiting; });
        int result = act(pid, right, IDLE_PRIORITY_CLASS);
        (void)!write(pipeFds[1], &hookRuns, sizeof hookRuns);
        _exit(result == static_cast<int>(ERROR_INVALID_PARAMETER) ? 0 : 1);
      }
      close(pipeFds[1]);
      std::string gate = workDir() + "/gate";
      ASSERT_TRUE(testsupport::waitFor([&] { return exists(gate + "/pending"); }) ||
                  testsupport::waitFor([&] { return exists(gate + "/pending"); }))
          << "consent was never asked";
      // polkit ends a rule that runs for more than a few seconds: the newcomer
      // is a bare fork, which has its PID the moment it exists.
      target->end();
      std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1;
      pid_t newcomer = fork();
      if (newcomer == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kOwner) != 0 || setuid(kOwner) != 0) _exit(254);
        for (;;) pause();
      }
      bool reused = newcomer == pid;
      int fifo = open((gate + "/fifo").c_str(), O_WRONLY | O_CLOEXEC);  // meets the rule that waits on it
      ASSERT_GE(fifo, 0);
      ASSERT_EQ(write(fifo, "go\n", 3), 3);
      close(fifo);
      int status = 0;
      waitpid(caller, &status, 0);
      int hookRuns = 0;
      (void)!read(pipeFds[0], &hookRuns, sizeof hookRuns);
      close(pipeFds[0]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the caller was not told the process ended";
      EXPECT_TRUE(reused) << "the newcomer did not take the PID: the case was not forced";
      EXPECT_EQ(kill(newcomer, 0), 0) << "the newcomer was ended";
      EXPECT_TRUE(allThreadsAt(newcomer, 0)) << "the newcomer was reniced";
      kill(newcomer, SIGKILL);
      waitpid(newcomer, nullptr, 0);
      EXPECT_GT(hookRuns, 0) << "the wait hook never ran while consent was pending";
    }();
  }
}

// The window itself, run by the user: Kill on another user's child and a raise
// of an own child back from Low act after consent; refused, each does what
// it always did (Kill: nothing said; a class: the message).
TEST_F(Consent, TheWindowAsAUserActsWithConsentAndAsBeforeWithout) {
  auto asUser = [](uid_t uid, const std::string& args) {
    std::string cmd = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                      " --clear-groups " + WINDOW_AS_USER + " " + args;
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (uid_t caller : {kYes, kNo}) {
    SCOPED_TRACE(testing::Message() << "caller " << caller);
    [&] {
      Target other(kOwner, 2);
      ASSERT_TRUE(other.ready());
      EXPECT_EQ(asUser(caller, "kill " + std::to_string(other.pid())), 0) << caller;
      if (caller == kYes) {
        EXPECT_TRUE(other.killed()) << "Kill with consent did not end it";
      } else {
        EXPECT_TRUE(other.running()) << "Kill without consent ended it";
      }
      EXPECT_EQ(asUser(caller, "raise " + testsupport::sleeperPath() + (caller == kYes ? " yes" : " no")), 0)
          << caller;
    }();
  }
}

// polkit's text agent, registered for one process and answering its prompt
// as a user at a terminal would (through script, which gives it one).
class TtyAgent {
 public:
  explicit TtyAgent(pid_t forProcess) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      std::string command = "pkttyagent --process " + std::to_string(forProcess);
      execlp("script", "script", "-qfec", command.c_str(), "/dev/null", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toAgent_ = in[1];
    fromAgent_ = out[0];
  }
  ~TtyAgent() {
    close(toAgent_);
    close(fromAgent_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Waits for the password prompt, as long as a loaded machine takes: true
  // once it shows.
  bool prompted() {
    char buf[512];
    while (said_.find("Password:") == std::string::npos) {
      pollfd p{fromAgent_, POLLIN, 0};
      if (poll(&p, 1, 120000) <= 0) return false;
      ssize_t n = read(fromAgent_, buf, sizeof buf);
      if (n <= 0) return false;
      said_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  void type(const std::string& text) { (void)!write(toAgent_, text.data(), text.size()); }
  // What the agent showed: the prompt's message among it.
  const std::string& said() const { return said_; }
  // Waits for the password prompt, as long as a loaded machine takes, and
  // answers it with the administrator's password until done() says the
  // answer was taken: the agent turns echo off after it prompts, and that
  // discards whatever was typed ahead, as at a real terminal.
  bool answer(const std::function<bool()>& done) {
    if (!prompted()) return false;
    for (int tries = 0; tries < 120; ++tries) {
      if (write(toAgent_, "secret\n", 7) != 7) return false;
      if (done()) return true;
    }
    return false;
  }

 private:
  pid_t pid_;
  int toAgent_, fromAgent_;
  std::string said_;
};

// Whether polkitd has registered an agent for pid (it says so in its log).
bool agentRegisteredFor(pid_t pid) {
  std::ifstream log(workDir() + "/polkitd.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  return text.find("Authentication Agent for unix-process:" + std::to_string(pid) + ":") != std::string::npos;
}

// A caller of uid that ends `first` when told to go (once its agent is
// registered), says what that gave, and ends `second` when told to go again.
class TwoActs {
 public:
  TwoActs(uid_t uid, pid_t first, pid_t second) {
    int go[2], said[2];
    if (pipe(go) != 0 || pipe(said) != 0) std::abort();
    caller_ = fork();
    if (caller_ == 0) {
      close(go[1]);
      close(said[0]);
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(254);
      for (pid_t target : {first, second}) {
        char c;
        if (read(go[0], &c, 1) != 1) _exit(253);
        int result = act(target, PROCESS_TERMINATE);
        (void)!write(said[1], &result, sizeof result);
      }
      _exit(0);
    }
    close(go[0]);
    close(said[1]);
    go_ = go[1];
    said_ = said[0];
  }
  ~TwoActs() {
    close(go_);
    close(said_);
    kill(caller_, SIGKILL);
    waitpid(caller_, nullptr, 0);
  }
  pid_t caller() const { return caller_; }
  bool go() { return write(go_, "g", 1) == 1; }
  // Whether the act under way has returned, waiting a second at most.
  bool answered() {
    pollfd p{said_, POLLIN, 0};
    return poll(&p, 1, 1000) > 0;
  }
  // What the act under way gave, once it returns; -1 when the caller ended first.
  int result() {
    int r = -1;
    return read(said_, &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? r : -1;
  }

 private:
  pid_t caller_ = -1;
  int go_ = -1, said_ = -1;
};

// A prompt names what it is for, and a password given answers it for that
// one act: the same process's next act is asked again (with no agent left to
// ask, refused).
TEST_F(Consent, APromptNamesItsTargetAndConsentIsForOneAct) {
  Target first(kOwner), second(kOwner);
  ASSERT_TRUE(first.ready() && second.ready());
  TwoActs acts(kAsks, first.pid(), second.pid());
  int results[2] = {-1, -1};
  std::string prompt;
  {
    TtyAgent agent(acts.caller());
    ASSERT_TRUE(testsupport::waitFor([&] { return agentRegisteredFor(acts.caller()); }))
        << "pkttyagent did not register";
    ASSERT_TRUE(acts.go());
    EXPECT_TRUE(agent.answer([&] { return acts.answered(); }))
        << "no prompt came, or the answer was never taken";
    prompt = agent.said();
    results[0] = acts.result();
  }
  ASSERT_TRUE(acts.go());  // the agent is gone
  results[1] = acts.result();
  EXPECT_NE(prompt.find("Authentication is required to end \"sleeper\" (PID " + std::to_string(first.pid()) +
                        ") of lp-owner"),
            std::string::npos)
      << "the prompt does not name its target: " << prompt;
  EXPECT_EQ(results[0], 0) << "the answered prompt did not authorise";
  EXPECT_TRUE(first.killed());
  EXPECT_EQ(results[1], static_cast<int>(ERROR_ACCESS_DENIED)) << "the consent was kept for a second act";
  EXPECT_TRUE(second.running());
}

// While one user's prompt stands open and unanswered, another user is served
// at once; the first caller going away withdraws its prompt, and is logged.
// A Kill by lp-asks, whose prompt stands open in a text agent until the
// test answers it or the caller leaves.
class OpenPrompt {
 public:
  explicit OpenPrompt(pid_t target) {
    int go[2];
    if (pipe(go) != 0) std::abort();
    caller_ = fork();
    if (caller_ == 0) {
      close(go[1]);
      if (setgroups(0, nullptr) != 0 || setgid(kAsks) != 0 || setuid(kAsks) != 0) _exit(254);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(253);  // its agent is registered
      _exit(act(target, PROCESS_TERMINATE));
    }
    close(go[0]);
    go_ = go[1];
    agent_ = std::make_unique<TtyAgent>(caller_);
  }
  ~OpenPrompt() {
    close(go_);
    leave();
  }
  // True once the prompt shows.
  bool open() {
    return testsupport::waitFor([&] { return agentRegisteredFor(caller_); }) && write(go_, "g", 1) == 1 &&
           agent_->prompted();
  }
  void leave() {
    if (caller_ > 0 && !reaped_) {
      kill(caller_, SIGKILL);
      waitpid(caller_, nullptr, 0);
      reaped_ = true;
    }
  }
  pid_t caller() const { return caller_; }
  TtyAgent& agent() { return *agent_; }
  // Answers the prompt; true once the caller's act returned, with its status.
  bool answer(int& status) {
    reaped_ = agent_->answer([&] {  // a second for the agent to take each answer
      for (int i = 0; i < 10; ++i, usleep(100000))
        if (waitpid(caller_, &status, WNOHANG) == caller_) return true;
      return false;
    });
    return reaped_;
  }

 private:
  pid_t caller_ = -1;
  int go_ = -1;
  bool reaped_ = false;
  std::unique_ptr<TtyAgent> agent_;
};

TEST_F(Consent, AnOpenPromptStallsNoOtherCaller) {
  Target waitedOn(kOwner), other(kOwner);
  ASSERT_TRUE(waitedOn.ready() && other.ready());
  OpenPrompt prompt(waitedOn.pid());
  ASSERT_TRUE(prompt.open()) << "no prompt came";
  // Another user's act, while that prompt waits for a password nobody types.
  pid_t served = fork();
  if (served == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kYes) != 0 || setuid(kYes) != 0) _exit(254);
    _exit(act(other.pid(), PROCESS_TERMINATE));
  }
  int status = 0;
  bool answered = testsupport::waitFor([&] { return waitpid(served, &status, WNOHANG) == served; });
  if (!answered) {
    kill(served, SIGKILL);
    waitpid(served, nullptr, 0);
  }
  EXPECT_TRUE(answered) << "the second user waited behind the open prompt";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(other.killed());
  EXPECT_EQ(waitpid(prompt.caller(), nullptr, WNOHANG), 0)
      << "the prompt was answered by nobody, yet its act returned";
  // The first caller gives up: its prompt is withdrawn, and the helper
  // answers and logs the refusal.
  prompt.leave();
  EXPECT_TRUE(testsupport::waitFor([&] { return !decisions(kAsks, waitedOn.pid()).empty(); }))
      << "the withdrawn prompt was never decided";
  EXPECT_TRUE(waitedOn.running());
}

// A prompt unanswered past the helper's deadline is withdrawn: the act is
// refused, and a password typed afterwards grants nothing, not even to a
// user whose answers polkit would keep.
TEST_F(Consent, APromptPastTheDeadlineIsWithdrawnAndALateAnswerGrantsNothing) {
  const std::string deadline = workDir() + "/consent-within-ms";
  std::ofstream(deadline) << 3000;
  struct Removed {
    const std::string& path;
    ~Removed() { std::remove(path.c_str()); }
  } removed{deadline};  // whatever check fails, the next tests have the usual deadline
  Target first(kOwner), second(kOwner);
  ASSERT_TRUE(first.ready() && second.ready());
  TwoActs acts(kKeeps, first.pid(), second.pid());
  int results[2] = {-1, -1};
  {
    TtyAgent agent(acts.caller());
    ASSERT_TRUE(testsupport::waitFor([&] { return agentRegisteredFor(acts.caller()); }))
        << "pkttyagent did not register";
    ASSERT_TRUE(acts.go());
    ASSERT_TRUE(agent.prompted()) << "no prompt came";
    results[0] = acts.result();
    // Late: the password, once the act was refused. Had the prompt stayed,
    // polkitd would say it authenticated within the tries.
    auto authenticated = [] {
      std::string log = readAll(workDir() + "/polkitd.log");
      return log.find("successfully authenticated") != std::string::npos &&
             log.find("lp-keeps") != std::string::npos;
    };
    for (int tries = 0; tries < 5 && !authenticated(); ++tries) {
      agent.type("secret\n");
      for (int i = 0; i < 20 && !authenticated(); ++i) usleep(100000);
    }
  }
  ASSERT_TRUE(acts.go());  // the late answer was typed, the agent is gone
  results[1] = acts.result();
  EXPECT_EQ(results[0], static_cast<int>(ERROR_ACCESS_DENIED))
      << "an unanswered prompt did not end in a refusal";
  auto lines = decisions(kKeeps, first.pid());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no answer in time"), std::string::npos) << lines[0];
  EXPECT_TRUE(first.running());
  EXPECT_EQ(results[1], static_cast<int>(ERROR_ACCESS_DENIED)) << "a late answer granted the next act";
  EXPECT_TRUE(second.running());
}

// What the helper takes: a pidfd and one of the four classes, nothing else.
int callHelper(const char* method, const char* signature, int fd, std::uint32_t value, std::string& errorName,
               int second = -1) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return -1;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const char* name = "io.github.listprocesses.Helper";
  const char* path = "/io/github/listprocesses/Helper";
  const std::string shape = signature;
  int r =
      shape == "h" ? sd_bus_call_method(bus, name, path, name, method, &error, &reply, signature, fd)
      : shape == "huh"
          ? sd_bus_call_method(bus, name, path, name, method, &error, &reply, signature, fd, value, second)
          : sd_bus_call_method(bus, name, path, name, method, &error, &reply, signature, fd, value);
  errorName = error.name ? error.name : "";
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return r;
}

std::string autogroupNice(pid_t pid) {
  std::string line = readAll("/proc/" + std::to_string(pid) + "/autogroup");
  std::size_t at = line.find(" nice ");
  return at == std::string::npos ? "" : line.substr(at + 6, line.find('\n') - at - 6);
}

// A raise of the user's own process alone in its session: the helper may not
// open the group's file, so the caller passes it, and the group follows the
// class with consent; without consent neither moves. A file of another
// group is not taken for the target's.
TEST_F(Consent, OnesOwnProcessAloneInItsSessionIsRaisedWithItsGroup) {
  if (readAll("/proc/sys/kernel/sched_autogroup_enabled") != "1\n")
    GTEST_SKIP() << "this kernel has autogroup scheduling off or absent";
  for (uid_t caller : {kYes, kNo}) {
    SCOPED_TRACE(testing::Message() << "caller " << caller);
    [&] {
      Target own(caller, 3, 0, "", true);
      ASSERT_TRUE(own.ready());
      ASSERT_EQ(autogroupNice(own.pid()), "0");
      int result =
          runAs(caller, [&] { return act(own.pid(), PROCESS_SET_INFORMATION, HIGH_PRIORITY_CLASS); });
      if (caller == kYes) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(allThreadsAt(own.pid(), -10));
        EXPECT_EQ(autogroupNice(own.pid()), "-10");
      } else {
        EXPECT_EQ(result, static_cast<int>(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(allThreadsAt(own.pid(), 0));
        EXPECT_EQ(autogroupNice(own.pid()), "0");
      }
    }();
  }
  // Another group's file, of a process of the caller's alone in it too.
  Target own(kYes, 1, 0, "", true), other(kYes, 1, 0, "", true);
  ASSERT_TRUE(own.ready() && other.ready());
  int result = runAs(kYes, [&] {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, own.pid(), 0));
    int group = open(("/proc/" + std::to_string(other.pid()) + "/autogroup").c_str(), O_RDWR | O_CLOEXEC);
    if (pidfd < 0 || group < 0) return 10;
    std::string name;
    return callHelper("SetPriorityClassWithGroup", "huh", pidfd, HIGH_PRIORITY_CLASS, name, group) < 0 ? 12
                                                                                                       : 0;
  });
  EXPECT_EQ(result, 0) << "the class itself is the caller's to have with consent";
  EXPECT_TRUE(allThreadsAt(own.pid(), -10));
  EXPECT_EQ(autogroupNice(own.pid()), "0") << "the target's group moved through another group's file";
  EXPECT_EQ(autogroupNice(other.pid()), "0") << "another group moved";
}

TEST_F(Consent, TheHelperTakesOnlyAPidfdAndOneOfTheFourClasses) {
  Target target(kOwner);
  ASSERT_TRUE(target.ready());
  int result = runAs(kYes, [&] {
    int fds[2];
    if (pipe(fds) != 0) return 10;
    std::string name;
    if (callHelper("Terminate", "h", fds[0], 0, name) >= 0 ||
        name != "org.freedesktop.DBus.Error.InvalidArgs")
      return 11;  // a pipe is not a pidfd
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, target.pid(), 0));
    if (pidfd < 0) return 12;
    for (std::uint32_t cls : {0u, 0x4000u, 0x10u, 0xFFFFFFFFu})
      if (callHelper("SetPriorityClass", "hu", pidfd, cls, name) >= 0 ||
          name != "org.freedesktop.DBus.Error.InvalidArgs")
        return 13;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(target.running());
  EXPECT_TRUE(allThreadsAt(target.pid(), 0));
}

// The helper's own process, while it runs (it stays a while once idle).
pid_t helperProcess() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string comm = readAll(entry.path().string() + "/comm");
    if (comm.rfind("listprocesses-h", 0) == 0) return std::atoi(entry.path().filename().c_str());
  }
  return 0;
}

std::string statusLine(pid_t pid, const std::string& key) {
  std::istringstream status(readAll("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) {
      std::size_t at = line.find_first_not_of(" \t", key.size() + 1);
      return at == std::string::npos ? "" : line.substr(at);
    }
  return "";
}

// An ended process (a zombie its parent has not collected) is refused, as
// the process services refuse it; and the helper that says so holds no
// capability but the two its acts need, and can gain none.
TEST_F(Consent, TheHelperRefusesAnEndedProcessAndItselfAndHoldsOnlyTwoCapabilities) {
  Target target(kOwner);
  ASSERT_TRUE(target.ready());
  kill(target.pid(), SIGKILL);  // not collected: this test is its parent
  ASSERT_TRUE(testsupport::waitFor([&] { return statusLine(target.pid(), "State").rfind("Z", 0) == 0; }));
  int result = runAs(kYes, [&] {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, target.pid(), 0));
    if (pidfd < 0) return 10;
    std::string name;
    if (callHelper("Terminate", "h", pidfd, 0, name) >= 0) return 11;
    return name == "io.github.listprocesses.Helper.Error.ProcessEnded" ? 0 : 12;
  });
  EXPECT_EQ(result, 0) << "11: an ended process was ended again; 12: another error";
  pid_t helper = helperProcess();
  ASSERT_GT(helper, 0) << "the helper is not running";
  // Its own user, never root, in every uid and gid; no other group.
  EXPECT_EQ(statusLine(helper, "Uid"), "61020\t61020\t61020\t61020") << "the helper runs as root";
  EXPECT_EQ(statusLine(helper, "Gid"), "61020\t61020\t61020\t61020");
  EXPECT_EQ(statusLine(helper, "Groups"), "");
  EXPECT_EQ(statusLine(helper, "CapEff"), "0000000000800020") << "more than CAP_KILL and CAP_SYS_NICE";
  EXPECT_EQ(statusLine(helper, "CapPrm"), "0000000000800020");
  EXPECT_EQ(statusLine(helper, "CapBnd"), "0000000000800020");
  EXPECT_EQ(statusLine(helper, "NoNewPrivs"), "1");
  // Nor does it end itself for anyone.
  int self = runAs(kYes, [&] {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, helper, 0));
    std::string name;
    if (pidfd < 0 || callHelper("Terminate", "h", pidfd, 0, name) >= 0) return 20;
    return name == "io.github.listprocesses.Helper.Error.Failed" ? 0 : 21;
  });
  EXPECT_EQ(self, 0) << "asked to end itself, the helper did not refuse";
  EXPECT_EQ(helperProcess(), helper);
}

// One user floods the helper with calls while an act of theirs waits for
// consent: each is answered at once as too many, its descriptors closed, and
// another user's act goes through meanwhile.
TEST_F(Consent, AFloodFromOneUserIsAnsweredAtOnceAndWearsNothingDown) {
  Target waitedOn(kOwner), other(kOwner);
  ASSERT_TRUE(waitedOn.ready() && other.ready());
  OpenPrompt prompt(waitedOn.pid());
  ASSERT_TRUE(prompt.open()) << "no prompt came";
  constexpr int kCalls = 200;
  int busy = runAs(kAsks, [&] {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, waitedOn.pid(), 0));
    int answeredBusy = 0;
    for (int i = 0; i < kCalls; ++i) {
      std::string name;
      if (callHelper("Terminate", "h", pidfd, 0, name) < 0 &&
          name == "io.github.listprocesses.Helper.Error.Busy")
        ++answeredBusy;
    }
    return answeredBusy == kCalls ? 0 : 1;
  });
  EXPECT_EQ(busy, 0) << "not every call of the flood was answered as too many";
  pid_t helper = helperProcess();
  ASSERT_GT(helper, 0) << "the helper is not running";
  std::size_t descriptors = 0;
  for ([[maybe_unused]] const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(helper) + "/fd"))
    ++descriptors;
  EXPECT_LT(descriptors, 32u) << "the flood's descriptors were kept";
  EXPECT_EQ(runAs(kYes, [&] { return act(other.pid(), PROCESS_TERMINATE); }), 0);
  EXPECT_TRUE(other.killed());
  // The act that waited all along is answered now, and done.
  int status = 0;
  EXPECT_TRUE(prompt.answer(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the waiting act was not done";
  EXPECT_TRUE(waitedOn.killed());
  EXPECT_EQ(helperProcess(), helper) << "the helper did not survive the flood";
}

// The descriptors the helper holds now, or -1 when it does not run.
int descriptorsOf(pid_t pid) {
  std::error_code e;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", e), end;
       !e && it != end; it.increment(e))
    ++n;
  return e ? -1 : n;
}

// Floods of calls from several connections at once, each call carrying 8 to
// 16 descriptors and sent without waiting for its answer, under the soft limit
// of 1024 a system bus hands the services it starts: the helper never
// restarts, another user's open prompt stays open, and a permitted call is
// done meanwhile.
TEST_F(Consent, FloodsOfCallsWithDescriptorsReachNoLimit) {
  Target waitedOn(kOwner), other(kOwner);
  ASSERT_TRUE(waitedOn.ready() && other.ready());
  OpenPrompt prompt(waitedOn.pid());
  ASSERT_TRUE(prompt.open()) << "no prompt came";
  pid_t helper = helperProcess();
  ASSERT_GT(helper, 0);
  // Started with the soft limit of 1024 (private_system.sh), it took its hard one.
  std::istringstream limits(readAll("/proc/" + std::to_string(helper) + "/limits"));
  std::string soft, hard;
  for (std::string line; std::getline(limits, line);)
    if (line.rfind("Max open files", 0) == 0) std::istringstream(line.substr(14)) >> soft >> hard;
  EXPECT_FALSE(soft.empty());
  EXPECT_EQ(soft, hard) << "the helper kept a soft descriptor limit of " << soft;
  std::atomic<bool> flooding{true};
  std::atomic<int> peak{0};
  std::thread sampler([&] {
    while (flooding) {
      peak = std::max(peak.load(), descriptorsOf(helper));
      usleep(2000);
    }
  });
  struct Flood {
    int connections, calls, descriptors;
  };
  const Flood floods[] = {{10, 100, 8}, {4, 50, 16}, {20, 20, 16}};
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t flooder = fork();
  if (flooder == 0) {
    close(go[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNo) != 0 || setuid(kNo) != 0) _exit(254);
    rlimit limit{};  // the flood's own descriptors are not what is tried here
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, waitedOn.pid(), 0));
    if (pidfd < 0) _exit(253);
    bool told = false;
    int sent = 0, answered = 0, refused = 0;
    auto count = [](sd_bus_message*, void* n, sd_bus_error*) {
      ++*static_cast<int*>(n);
      return 0;
    };
    for (const Flood& f : floods) {
      std::vector<sd_bus*> buses(static_cast<std::size_t>(f.connections), nullptr);
      for (auto& b : buses)
        if (sd_bus_open_system(&b) < 0) _exit(252);
      for (int i = 0; i < f.calls; ++i)
        for (sd_bus* b : buses) {
          sd_bus_message* m = nullptr;
          if (sd_bus_message_new_method_call(b, &m, "io.github.listprocesses.Helper",
                                             "/io/github/listprocesses/Helper",
                                             "io.github.listprocesses.Helper", "Terminate") < 0)
            _exit(251);
          for (int d = 0; d < f.descriptors; ++d) sd_bus_message_append_basic(m, 'h', &pidfd);
          // Sent without waiting: the answers are counted once all are out.
          int e = sd_bus_call_async(b, nullptr, m, count, &answered, 60 * 1000000ULL);
          sent += e >= 0;
          if (e < 0 && !refused) refused = -e;
          sd_bus_message_unref(m);
          sd_bus_flush(b);  // out at once: written, the flood holds no descriptor of its own
        }
      if (!told) told = write(go[1], "f", 1) == 1;  // the first flood is under way
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (answered < sent && std::chrono::steady_clock::now() < until)
        for (sd_bus* b : buses) {
          while (sd_bus_process(b, nullptr) > 0) {
          }
          sd_bus_wait(b, 1000);
        }
      for (sd_bus* b : buses) sd_bus_flush_close_unref(b);
    }
    int counts[3] = {sent, answered, refused};
    _exit(write(go[1], counts, sizeof counts) == sizeof counts ? 0 : 250);
  }
  close(go[1]);
  char c;
  ASSERT_EQ(read(go[0], &c, 1), 1) << "the flood never started";
  // A permitted act while the flood goes on.
  EXPECT_EQ(runAs(kYes, [&] { return act(other.pid(), PROCESS_TERMINATE); }), 0) << "a permitted call failed";
  EXPECT_TRUE(other.killed());
  int status = 0;
  ASSERT_EQ(waitpid(flooder, &status, 0), flooder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the flood could not be sent: " << status;
  int counts[3] = {0, 0, 0};
  EXPECT_EQ(read(go[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
  close(go[0]);
  flooding = false;
  sampler.join();
  std::printf("the floods: %d calls sent, %d answered; the helper's descriptors at their peak: %d\n",
              counts[0], counts[1], peak.load());
  // The bus itself may cut a flooding connection off (ECONNRESET): its own
  // limits, not the helper's. What got out was answered, every call.
  EXPECT_GT(counts[0], (10 * 100 + 4 * 50 + 20 * 20) / 4)
      << "too little of the flood got out to try the helper: "
      << (strerrorname_np(counts[2]) ? strerrorname_np(counts[2]) : "?");
  EXPECT_EQ(counts[1], counts[0]) << "calls of the flood went unanswered";
  RecordProperty("peak_descriptors", peak.load());
  EXPECT_EQ(helperProcess(), helper) << "the helper did not survive the floods";
  EXPECT_LT(peak.load(), 1024) << "the floods took the helper to the soft limit";
  EXPECT_EQ(waitpid(prompt.caller(), nullptr, WNOHANG), 0) << "the open prompt was closed by the floods";
  EXPECT_TRUE(prompt.answer(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the act that waited was not done";
  EXPECT_TRUE(waitedOn.killed());
}

// A link to the sleeper under name, in a folder of the test's own.
class NamedProgram {
 public:
  explicit NamedProgram(const std::string& name) : path_(folder_.path() + "/" + name) {
    if (!folder_.made() || symlink(testsupport::sleeperPath().c_str(), path_.c_str()) != 0) std::abort();
  }
  const std::string& path() const { return path_; }

 private:
  testsupport::TempFolder folder_{"lp-named"};
  std::string path_;
};

// A process chooses its own name: a quote in it cannot close the prompt's
// quote and write on, in the prompt or in the log.
TEST_F(Consent, AQuoteInTheNameCannotForgeThePromptOrTheLog) {
  NamedProgram forged("cron\" (PID 1) of root");
  Target target(kOwner, 1, 0, forged.path());
  ASSERT_TRUE(target.ready());
  ASSERT_EQ(readAll("/proc/" + std::to_string(target.pid()) + "/comm"), "cron\" (PID 1) o\n");
  const std::string named = "\"cron\\\" (PID 1) o\" (PID " + std::to_string(target.pid()) + ")";
  {
    OpenPrompt prompt(target.pid());
    ASSERT_TRUE(prompt.open()) << "no prompt came";
    EXPECT_NE(prompt.agent().said().find("Authentication is required to end " + named + " of lp-owner"),
              std::string::npos)
        << "the prompt: " << prompt.agent().said();
  }  // the caller leaves: refused, and logged
  ASSERT_TRUE(testsupport::waitFor([&] { return !decisions(kAsks, target.pid()).empty(); }));
  EXPECT_NE(decisions(kAsks, target.pid())[0].find(": end " + named + " of lp-owner (uid 61010): "),
            std::string::npos)
      << decisions(kAsks, target.pid())[0];
  EXPECT_TRUE(target.running());
}

// What the prompt described is what the act is for: a target that runs a
// setuid program while its prompt is open (and so becomes root's, under
// another name) is refused when consent comes, and the log says what changed.
TEST_F(Consent, ATargetThatBecomesAnotherWhileAskedIsNotActedOn) {
  testsupport::TempFolder folder("lp-setuid");
  ASSERT_TRUE(folder.made());
  const std::string raised = folder.path() + "/setuid-sleeper";
  std::filesystem::copy_file(testsupport::sleeperPath(), raised);
  ASSERT_EQ(chown(raised.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(raised.c_str(), 04755), 0);
  // sh as the owner, which runs the setuid program when told to (SIGUSR1).
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t target = fork();
  if (target == 0) {
    close(ready[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kOwner) != 0 || setuid(kOwner) != 0) _exit(254);
    dup2(ready[1], 9);
    std::string script =
        "trap 'exec " + raised + "' USR1; echo r >&9; exec 9>&-; while :; do sleep 0.05; done";
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  struct Ended {
    pid_t pid;
    ~Ended() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } ended{target};
  OpenPrompt prompt(target);
  ASSERT_TRUE(prompt.open()) << "no prompt came";
  EXPECT_NE(prompt.agent().said().find("to end \"sh\" (PID " + std::to_string(target) + ") of lp-owner"),
            std::string::npos)
      << prompt.agent().said();
  kill(target, SIGUSR1);
  ASSERT_TRUE(testsupport::waitFor([&] {
    return statusLine(target, "Uid").find("\t0\t") != std::string::npos &&
           readAll("/proc/" + std::to_string(target) + "/comm") == "setuid-sleeper\n";
  })) << "the target did not become root's";
  int status = 0;
  ASSERT_TRUE(prompt.answer(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the act was reported done";
  EXPECT_EQ(kill(target, 0), 0) << "the helper ended a process the prompt did not describe";
  EXPECT_NE(statusLine(target, "State").rfind("Z", 0), 0u);
  auto lines = decisions(kAsks, target);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("refused: the target changed: its name \"sh\" is now \"setuid-sleeper\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("its effective uid 61010 is now 0"), std::string::npos) << lines[0];
}

// A pidfd of one thread is not a process: refused as such, whichever thread,
// the process left as it was. (Thread pidfds came with Linux 6.9.)
TEST_F(Consent, AThreadsPidfdIsRefusedAsNotAProcess) {
  Target target(kOwner, 3);
  ASSERT_TRUE(target.ready());
  auto threads = testsupport::threadsOf(target.pid());
  ASSERT_EQ(threads.size(), 3u);
  constexpr unsigned kPidfdThread = O_EXCL;
  int probe = static_cast<int>(syscall(SYS_pidfd_open, target.pid(), kPidfdThread));
  if (probe < 0) GTEST_SKIP() << "this kernel has no thread pidfds (Linux 6.9): nothing to refuse";
  close(probe);
  for (const auto& t : threads) {
    SCOPED_TRACE("thread " + std::to_string(t.tid));
    int result = runAs(kYes, [&] {
      int pidfd = static_cast<int>(syscall(SYS_pidfd_open, t.tid, kPidfdThread));
      if (pidfd < 0) return 10;
      std::string name;
      if (callHelper("Terminate", "h", pidfd, 0, name) >= 0) return 11;
      if (name != "org.freedesktop.DBus.Error.InvalidArgs") return 12;
      if (callHelper("SetPriorityClass", "hu", pidfd, IDLE_PRIORITY_CLASS, name) >= 0) return 13;
      return name == "org.freedesktop.DBus.Error.InvalidArgs" ? 0 : 14;
    });
    EXPECT_EQ(result, 0) << "11, 13: acted on; 12, 14: another error";
  }
  EXPECT_TRUE(target.running());
  EXPECT_EQ(testsupport::threadsOf(target.pid()).size(), 3u);
  EXPECT_TRUE(allThreadsAt(target.pid(), 0));
}

// Through the helper, a class reaches every thread of a process whose threads
// keep starting threads while it is changed; measured over many rounds.
TEST_F(Consent, AClassThroughTheHelperReachesThreadsStartedMeanwhile) {
  pid_t spawner = testsupport::startThreadSpawner(kOwner);
  ASSERT_TRUE(testsupport::waitFor([&] { return testsupport::threadsOf(spawner).size() > 8; }));
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  int result = runAs(kYes, [&] {
    int counts[3] = {0, 0, 0};  // rounds, rounds with a thread left behind, calls failed
    const auto started = std::chrono::steady_clock::now();
    while (counts[0] < 100 && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
      const bool low = counts[0]++ % 2 == 0;
      if (act(spawner, PROCESS_SET_INFORMATION, low ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS) != 0) {
        ++counts[2];
        continue;
      }
      for (const auto& t : testsupport::threadsOf(spawner))
        if (t.nice != (low ? 19 : 0)) {
          ++counts[1];
          break;
        }
    }
    (void)!write(said[1], counts, sizeof counts);
    return 0;
  });
  int counts[3] = {0, 0, 0};
  EXPECT_EQ(read(said[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
  close(said[0]);
  close(said[1]);
  kill(spawner, SIGKILL);
  waitpid(spawner, nullptr, 0);
  std::printf("through the helper: rounds %d, rounds with a thread left behind %d, calls failed %d\n",
              counts[0], counts[1], counts[2]);
  EXPECT_EQ(result, 0);
  EXPECT_GE(counts[0], 20) << "too few rounds to tell";
  EXPECT_EQ(counts[1], 0);
  EXPECT_LE(counts[2], counts[0] / 10) << "the helper kept failing";
}

}  // namespace
