// The snapshot alone and the window's whole refresh (snapshot, rebuild of the
// list, one repaint) on the live process table, beside the floor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>

#include "floor.h"
#include "platform/processapi.h"
#include "testproc.h"
#include "vcl/native.h"

static void BM_Floor(benchmark::State& state) {
  std::size_t n = 0;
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
    e.dwSize = sizeof e;
    n = 0;
    for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e)) ++n;
    CloseHandle(snap);
  }
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

static void BM_Refresh(benchmark::State& state) {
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

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vcl::TApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (Form1) Form1->Close();
  return 0;
}
