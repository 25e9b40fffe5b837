// Hours of use in a minute: many rebuilds at a large process table, with
// priority changes and kills of this program's own children, then checks that
// nothing was lost. Built with AddressSanitizer, UndefinedBehaviorSanitizer and
// LeakSanitizer, which checks for leaks at exit.
//   soak PROCESSES REBUILDS
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "process.h"
#include "support/window_lines.h"
#include "testproc.h"
#include "vcl/dialogs.h"

namespace {

// The descriptors open, each with what it is, not counting the pins the
// latest snapshot holds for processes that had only just started when it was
// taken. Qt's pooled threads (the font and icon loaders') each hold an event
// descriptor until they expire, half a minute after their last task: the
// pool is drained first, so that what is counted is the program's own.
std::map<int, std::string> openFds() {
  platform::setBackend(nullptr);
  QThreadPool::globalInstance()->waitForDone();
  std::map<int, std::string> fds;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd == dirfd(d)) continue;
    char link[256] = {};
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    fds[fd] = n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "?";
  }
  closedir(d);
  return fds;
}

// What a failing count names: the descriptors that came and went.
void printChange(const std::map<int, std::string>& before, const std::map<int, std::string>& after) {
  for (const auto& [fd, what] : after)
    if (!before.count(fd) || before.at(fd) != what) std::printf("  left open: fd %d, %s\n", fd, what.c_str());
  for (const auto& [fd, what] : before)
    if (!after.count(fd)) std::printf("  closed: fd %d, %s\n", fd, what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: soak PROCESSES REBUILDS\n");
    return 2;
  }
  int processes = std::atoi(argv[1]);
  int rebuilds = std::atoi(argv[2]);

  // Children first, before any thread exists.
  int existing = 0;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) existing += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    closedir(d);
  }
  std::vector<pid_t> children;
  // At least one child for every kill the soak makes, however busy the machine is.
  int toStart = std::max(processes - existing, rebuilds / 50 + 1);
  for (int i = 0; i < toStart; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) pause();
    }
    if (pid > 0) children.push_back(pid);
  }

  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int failures = 0;
  {
    vcl::TApplication application(argc, argv);
    int messages = 0;
    vcl::setMessageAnswerer([&](const vcl::MessageRecord&) { ++messages; });
    vcl::Application->CreateForm(Form1);
    Form1->Show();
    Form1->RefreshActionExecute(Form1->RefreshBtn);
    // By the time a user acts the program's loop has run: what its first turn
    // sets up once (the toolkit's own helpers) is not counted as lost.
    QCoreApplication::processEvents();
    std::map<int, std::string> fdsAtStart = openFds();

    std::set<pid_t> killed;
    std::size_t next = 0;
    for (int i = 1; i <= rebuilds && next < children.size(); ++i) {
      Form1->RefreshActionExecute(Form1->RefreshBtn);
      if (i % 10 == 0 && selectPid(children[next])) {
        Form1->ThePrio->SetItemIndex((i / 10) % 3);  // Low, Normal, High: no real-time on a busy machine
        Form1->ThePrioChange(Form1->ThePrio);
      }
      if (i % 50 == 0 && selectPid(children[next])) {
        Form1->KillActionExecute(Form1->KillBtn);
        waitpid(children[next], nullptr, 0);
        killed.insert(children[next]);
        ++next;
      }
    }
    Form1->Close();
    std::map<int, std::string> fdsAtEnd = openFds();
    std::printf("soak: %d processes, %d rebuilds, %zu kills, %d messages, fds %zu -> %zu, objects left %d\n",
                processes, rebuilds, killed.size(), messages, fdsAtStart.size(), fdsAtEnd.size(),
                procObject::Instances());
    if (fdsAtEnd.size() != fdsAtStart.size()) {
      printChange(fdsAtStart, fdsAtEnd);
      ++failures;
    }
    if (procObject::Instances() != 0) ++failures;
    if (messages != 0) ++failures;
    vcl::setMessageAnswerer(nullptr);
  }
  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  std::printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
