#include "children.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "normal_priority.h"

namespace testsupport {

namespace fs = std::filesystem;

std::string sleeperPath() {
  return SLEEPER_PATH;
}

bool waitFor(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

namespace {

// The stat line of pid after its name, or "" once it is gone.
std::string statAfterName(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  return close == std::string::npos ? "" : text.substr(close + 2);
}

unsigned long long ticksNow() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  long hz = sysconf(_SC_CLK_TCK);
  return static_cast<unsigned long long>(ts.tv_sec) * hz +
         static_cast<unsigned long long>(ts.tv_nsec) / (1000000000LL / hz);
}

}  // namespace

unsigned long long startTickOf(pid_t pid) {
  std::istringstream fields(statAfterName(pid));  // from field 3, the state
  std::string field;
  int at = 2;
  while (at < 22 && fields >> field) ++at;
  return at == 22 ? std::strtoull(field.c_str(), nullptr, 10) : 0;
}

bool waitPastStartTick(pid_t pid) {
  unsigned long long started = startTickOf(pid);
  if (started == 0) return false;
  return waitFor([&] { return ticksNow() >= started + 2; });
}

bool waitForExec(pid_t pid, const std::string& path) {
  return waitFor([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::path(path);
  });
}

bool waitUntilAsleep(const std::vector<pid_t>& pids) {
  return waitFor([&] {
    return std::all_of(pids.begin(), pids.end(), [](pid_t p) { return statAfterName(p).starts_with("S "); });
  });
}

static int taskCount(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

static std::string exeOf(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// Waits for the byte the sleeper writes once its own set-up is done; false
// when it ends or says nothing within a generous bound.
static bool readyByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, 60000);
  } while (n < 0 && errno == EINTR);
  char c;
  return n == 1 && read(fd, &c, 1) == 1;
}

Child Child::start(int threads, const std::string& path) {
  std::string program = path.empty() ? sleeperPath() : path;
  std::string count = std::to_string(threads);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int ready = dup(fds[1]);  // the one descriptor the sleeper keeps
    std::string readyFd = std::to_string(ready);
    execl(program.c_str(), program.c_str(), count.c_str(), readyFd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  Child child(pid);
  bool ready = readyByte(fds[0]);
  close(fds[0]);
  if (!ready) throw std::runtime_error("child did not start: " + program);
  // Started means exec'd into the program with every thread running, all at
  // the normal class the sleeper takes first, and its set-up over.
  auto normal = [&] {
    for (const auto& t : threadsOf(pid))
      if (t.nice != 0 || t.policy != SCHED_OTHER) return false;
    return true;
  };
  if (!waitFor([&] {
        return exeOf(pid) == fs::canonical(program).string() && taskCount(pid) == threads && normal();
      }))
    throw std::runtime_error("child did not start: " + program);
  return child;
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), reaped_(other.reaped_) {
  other.reaped_ = true;
}

Child::~Child() {
  if (reaped_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

int Child::wait() {
  int status = 0;
  // Bounded: a child that was not ended must fail the test, not hang it.
  if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
  reaped_ = true;
  return status;
}

std::string copySleeper(const std::string& fileName) {
  char dir[] = "/tmp/lp-test-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  chmod(dir, 0755);
  fs::path target = fs::path(dir) / fileName;
  fs::copy_file(sleeperPath(), target);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return target.string();
}

int runForked(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

std::string checkForked(const std::function<std::string()>& check) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe for the check's answer";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string said = check();
    (void)!write(fds[1], said.data(), said.size());
    _exit(said.empty() ? 0 : 1);
  }
  close(fds[1]);
  std::string said;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) said.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return said + "ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0 && said.empty()) return "exited " + std::to_string(WEXITSTATUS(status));
  return said;
}

std::string checkUnprivileged(const std::function<std::string()>& check) {
  return checkForked([&]() -> std::string {
    takeNormalPriority();  // while still root: nobody could not come back from the runner's nice value
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      return "could not become nobody";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    return check();
  });
}

int runUnprivileged(const std::function<int()>& fn) {
  return runForked([&] {
    takeNormalPriority();  // while still root: nobody could not come back from the runner's nice value
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 254;
    // Without consent: a machine whose system bus offers the helper would
    // otherwise grant what these tests expect refused (the consent tests
    // bring their own bus).
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    return fn();
  });
}

pid_t startThreadSpawner(uid_t uid) {
  pid_t pid = fork();
  if (pid == 0) {
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(254);
    for (int i = 0; i < 4; ++i)
      std::thread([] {
        for (;;) {
          std::thread([] { usleep(100000); }).detach();
          usleep(2000);
        }
      }).detach();
    for (;;) pause();
  }
  return pid;
}

std::vector<ThreadSched> threadsOf(pid_t pid) {
  std::vector<ThreadSched> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    int tid = std::atoi(it->path().filename().c_str());
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) continue;  // ended since it was listed: it has no class to tell
    int policy = sched_getscheduler(tid);
    if (policy < 0) continue;
    out.push_back({tid, nice, policy});
  }
  return out;
}

int openFdCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace testsupport
