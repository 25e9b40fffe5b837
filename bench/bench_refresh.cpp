// The snapshot alone and the window's whole refresh (snapshot, rebuild of the
// list, one repaint) on the live process table, beside the floor.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <vector>

#include "floor.h"
#include "platform/processapi.h"
#include "testproc.h"
#include "vcl/native.h"

static void BM_Floor(benchmark::State& state) {
  std::size_t n = 0;
  // n keeps only the last pass's count, so the counter reports one listing and not a sum over
  // iterations.
  for (auto _ : state) n = readEveryStat();
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

static void BM_FloorEveryCore(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) n = readEveryStatOnEveryCore();
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_FloorEveryCore)->Unit(benchmark::kMillisecond);

static void BM_Snapshot(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    PROCESSENTRY32 e;
    // dwSize has to be set before Process32First, which checks it. Resetting n on each pass keeps
    // the counter at one walk's entries.
    e.dwSize = sizeof e;
    n = 0;
    for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e)) ++n;
    CloseHandle(snap);
  }
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

static void BM_Refresh(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count, so
  // the form is built once, outside the timed loop, and reused. Handling the pending events here
  // keeps the work of first showing the window out of the measurement.
  if (!Form1) {
    vcl::Application->CreateForm(Form1);
    Form1->Show();
    QApplication::processEvents();
  }
  for (auto _ : state) {
    Form1->RefreshActionExecute(Form1->RefreshBtn);
    vcl::widgetOf(Form1->ListBox1)->repaint();  // the one repaint a rebuild ends with
  }
  state.counters["processes"] = static_cast<double>(Form1->ListBox1->Items()->Count());
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

// A process of 20,000 threads that only sleep, started for the class-change
// benchmarks and ended with the program: its threads, by their IDs.
constexpr int kThreads = 20000;

// Forks the process on the first call and returns the same PID and saved thread list afterwards,
// so both class-change benchmarks work on one process. A failed pipe returns 0 and leaves tids as
// it was.
static pid_t manyThreaded(std::vector<int>& tids) {
  static pid_t pid = 0;
  static std::vector<int> ids;
  if (pid == 0) {
    int ready[2];
    if (pipe(ready) != 0) return 0;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      // Small stacks keep the address space modest: 20,000 of 64 KiB reserve about 1.2 GiB, where
      // the usual 8 MiB default would need about 156 GiB.
      pthread_attr_setstacksize(&attr, 64 * 1024);
      // Starts at 1 because the child's main thread is one of the kThreads.
      for (int i = 1; i < kThreads; ++i) {
        pthread_t t;
        pthread_create(
            &t, &attr,
            [](void*) -> void* {
              for (;;) pause();
            },
            nullptr);
      }
      (void)!write(ready[1], "r", 1);
      for (;;) pause();
    }
    // Blocks until the child writes its byte, which it does only after its creation loop, so the
    // listing below does not run while threads are still being started.
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    close(ready[1]);
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    // atoi gives 0 for "." and "..", which drops them.
    while (dirent* d = readdir(dir))
      if (int tid = std::atoi(d->d_name); tid > 0) ids.push_back(tid);
    closedir(dir);
  }
  tids = ids;
  return pid;
}

// SetPriorityClass on every thread of 20,000, alternately Low and Normal.
static void BM_ClassChange20000Threads(benchmark::State& state) {
  std::vector<int> tids;
  pid_t pid = manyThreaded(tids);
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  CloseHandle(snap);
  HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(pid));
  bool low = true;
  for (auto _ : state) {
    if (!SetPriorityClass(h, low ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS))
      state.SkipWithError("refused");
    low = !low;
  }
  CloseHandle(h);
  state.counters["threads"] = static_cast<double>(tids.size());
}
// Six passes starting with Low run Low, Normal, Low, Normal, Low, Normal, so an even count leaves
// the process at Normal for the next benchmark.
BENCHMARK(BM_ClassChange20000Threads)->Unit(benchmark::kMillisecond)->Iterations(6);

// Its bare loop: the threads listed, and one setpriority each, unchecked.
static void BM_ClassChange20000ThreadsBareLoop(benchmark::State& state) {
  std::vector<int> tids;
  pid_t pid = manyThreaded(tids);
  std::string task = "/proc/" + std::to_string(pid) + "/task";
  bool low = true;
  for (auto _ : state) {
    std::vector<int> listed;
    DIR* dir = opendir(task.c_str());
    while (dirent* d = readdir(dir))
      if (int tid = std::atoi(d->d_name); tid > 0) listed.push_back(tid);
    closedir(dir);
    // On Linux, PRIO_PROCESS with a thread ID changes that thread alone, hence one call for each.
    // Nice 19 is the weakest, 0 the default.
    for (int tid : listed) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), low ? 19 : 0);
    low = !low;
  }
  state.counters["threads"] = static_cast<double>(tids.size());
}
BENCHMARK(BM_ClassChange20000ThreadsBareLoop)->Unit(benchmark::kMillisecond)->Iterations(6);

int main(int argc, char** argv) {
  // The 0 keeps a platform already set in the environment. This must come before the application
  // object, since Qt reads the variable when that is constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vcl::TApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Form1 is still null when a filter left BM_Refresh out.
  if (Form1) Form1->Close();
  return 0;
}
